#!/usr/bin/env python3
"""Writes the built-in UCS category table (a C++ source) from the published UCS list (JSON).

Per row: CatID and CatShort as published; category and sub-category lower-cased (ASCII letters
only); the synonym text made of the words of the category, the sub-category and the published
synonyms, each multi-word entry split at anything that is not an ASCII letter or digit, every word
lower case, no word repeated within a row, no empty word, each word enclosed by "|".

usage: ucs_table_gen.py <ucs.json> <output.cpp>
"""
import json
import re
import sys


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def words(text):
    return [w for w in re.split(r"[^a-z0-9]+", ascii_lower(text)) if w]


def synonym_text(row):
    seen = []
    for entry in [row["Category"], row["SubCategory"]] + list(row["Synonyms"]):
        for word in words(entry):
            if word not in seen:
                seen.append(word)
    return "|" + "|".join(seen) + "|" if seen else ""


def c_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= byte < 127:
            out.append(c)
        else:
            out.append('\\%03o' % byte)
    out.append('"')
    return "".join(out)


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        rows = json.load(f)["rows"]
    lines = [
        "// Generated from %s by tools/ucs_table_gen.py. Do not edit." % source.replace("\\", "/").split("/")[-1],
        '#include "library/ucs_categories.h"',
        "",
        "const UcsCategory kUcsTable[] = {",
    ]
    for row in rows:
        fields = [row["CatID"], row["CatShort"], ascii_lower(row["Category"]), ascii_lower(row["SubCategory"]),
                  synonym_text(row)]
        lines.append("    {" + ", ".join(c_string(f) for f in fields) + "},")
    lines += ["};", "", "const size_t kUcsTableSize = sizeof(kUcsTable) / sizeof(kUcsTable[0]);", ""]
    text = "\n".join(lines)
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
