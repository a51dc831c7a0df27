#!/usr/bin/env python3
"""Holds the folders of src/ to one order, bottom to top.

A file may include headers of its own folder and of the folders below it. An include that runs
up the order fails the check unless its (from folder, to folder) pair stands in the allow-list
with a reason. A layer is a folder of src/ or a folder inside one ("ui/shell"): a file belongs to
the deepest declared layer its path lies in. The order lives in layers.txt beside this script; the
README's "Architecture" section lists the same layers in the same order, and the check holds the
two together.

  check_layers.py [--src DIR] [--readme FILE]   check (the ctest test)
  check_layers.py --counts                      the upward pairs today, with the headers behind them
  check_layers.py --suggest                     the order with the fewest upward includes
  check_layers.py --self-test                   the check run on small made-up trees
"""
import argparse
import collections
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+/[^"]*)"', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.c', '.inl')


def ReadOrder(path):
    """Folder names, bottom first; blank lines and '#' comments skipped."""
    with open(path, encoding='utf-8') as f:
        lines = [line.split('#', 1)[0].strip() for line in f]
    return [line for line in lines if line]


def ReadAllowList(path):
    """{(from, to): reason} from lines "from -> to: reason". Returns (pairs, problems)."""
    pairs, problems = {}, []
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            m = re.match(r'^([\w/]+)\s*->\s*([\w/]+)\s*:\s*(.*)$', line)
            if not m or not m.group(3).strip():
                problems.append(f'{os.path.basename(path)}:{number}: expected "from -> to: reason"')
                continue
            pair = (m.group(1), m.group(2))
            if pair in pairs:
                problems.append(f'{os.path.basename(path)}:{number}: {pair[0]} -> {pair[1]} listed twice')
            pairs[pair] = m.group(3).strip()
    return pairs, problems


def LayerOf(rel, layers):
    """The deepest declared layer a path under src/ lies in, else its top folder."""
    parts = rel.split('/')
    for depth in range(len(parts) - 1, 1, -1):
        prefix = '/'.join(parts[:depth])
        if prefix in layers:
            return prefix
    return parts[0]


def ScanIncludes(src, layers=()):
    """[(from layer, to layer, file, header)] for every include of another layer of src/."""
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}
    layers = set(layers)
    found = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            if rel.split('/', 1)[0] not in folders:
                continue
            frm = LayerOf(rel, layers)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                header = m.group(1)
                if header.split('/', 1)[0] not in folders:
                    continue
                to = LayerOf(header, layers)
                if to != frm:
                    found.append((frm, to, rel, header))
    return folders, found


def Upward(order, found):
    rank = {f: i for i, f in enumerate(order)}
    return [x for x in found if rank[x[0]] < rank[x[1]]]


def ReadmeLayers(readme):
    """Folder names listed as "- `folder/`" in the README's Architecture section, in order."""
    with open(readme, encoding='utf-8') as f:
        text = f.read()
    m = re.search(r'^## Architecture\n(.*?)(?=^## |\Z)', text, re.M | re.S)
    if not m:
        return None
    return re.findall(r'^\s*[-*]\s+`([\w/]+?)/`', m.group(1), re.M)


def Check(src, order, allowed, readme=None):
    """Problems as lines of text; empty when the tree keeps the order."""
    folders, found = ScanIncludes(src, order)
    problems = []
    for folder in sorted(folders - set(order)):
        problems.append(f'src/{folder}/ is in no layer: add it to layers.txt')
    for folder in order:
        if order.count(folder) > 1:
            problems.append(f'{folder} is declared twice in layers.txt')
    if problems:
        return problems
    up = Upward(order, found)
    running = {(frm, to) for frm, to, _, _ in up}
    for frm, to, rel, header in up:
        if (frm, to) not in allowed:
            problems.append(f'src/{rel} includes "{header}": {frm} sits below {to}')
    rank = {f: i for i, f in enumerate(order)}
    for pair in sorted(allowed):
        if pair[0] not in rank or pair[1] not in rank:
            problems.append(f'allow-list: {pair[0]} -> {pair[1]} names a folder outside layers.txt')
        elif pair not in running:
            problems.append(f'allow-list: {pair[0]} -> {pair[1]} no longer runs up: remove it')
    if readme is not None:
        listed = ReadmeLayers(readme)
        if listed != order:
            problems.append(f'README "Architecture" lists {listed}, layers.txt declares {order}')
    return problems


def Counts(src, order):
    _, found = ScanIncludes(src, order)
    up = Upward(order, found)
    per_pair = collections.defaultdict(collections.Counter)
    for frm, to, _, header in up:
        per_pair[(frm, to)][header] += 1
    down = collections.Counter((frm, to) for frm, to, _, _ in found)
    print(f'{len(per_pair)} pairs, {len(up)} includes run up the order')
    for pair, headers in sorted(per_pair.items(), key=lambda kv: -sum(kv[1].values())):
        tops = ', '.join(f'{h} {n}' for h, n in headers.most_common(4))
        print(f'{pair[0]} -> {pair[1]}: {sum(headers.values())} (down {down[(pair[1], pair[0])]}) {tops}')


def Suggest(src, order):
    """The order of the middle folders (the bottom two and top two stay) with the fewest upward
    includes, found exactly over subsets."""
    _, found = ScanIncludes(src, order)
    count = collections.Counter((frm, to) for frm, to, _, _ in found)
    low, mid, high = order[:2], order[2:-2], order[-2:]
    n = len(mid)
    best = [None] * (1 << n)
    best[0] = (0, [])
    for placed in range(1 << n):
        if best[placed] is None:
            continue
        cost, seq = best[placed]
        for x in range(n):
            if placed >> x & 1:
                continue
            add = sum(count[(mid[y], mid[x])] for y in range(n) if placed >> y & 1)
            nxt = placed | 1 << x
            if best[nxt] is None or cost + add < best[nxt][0]:
                best[nxt] = (cost + add, seq + [mid[x]])
    suggested = low + best[-1][1] + high
    print('declared :', ' '.join(order), f'({len(Upward(order, found))} upward)')
    print('suggested:', ' '.join(suggested), f'({len(Upward(suggested, found))} upward)')


def SelfTest():
    """The check on made-up trees: each case is files {path: text}, an allow-list and the
    problems expected (substrings, in order)."""
    order = ['base', 'model', 'ui/shell', 'ui']
    cases = [
        ('downward includes pass',
         {'model/a.cpp': '#include "base/x.h"\n', 'ui/b.cpp': '#include "model/a.h"\n#include "base/x.h"\n'},
         {}, []),
        ('an upward include fails, naming the file and header',
         {'base/x.cpp': '#include <vector>\n  #include "ui/panel.h"\n'},
         {}, ['src/base/x.cpp includes "ui/panel.h": base sits below ui']),
        ('an allowed pair passes',
         {'model/a.cpp': '#include "ui/panel.h"\n'}, {('model', 'ui'): 'why'}, []),
        ('an allowed pair covers only its own direction',
         {'base/x.h': '#include "model/a.h"\n'}, {('model', 'base'): 'why'},
         ['src/base/x.h includes "model/a.h"', 'allow-list: model -> base no longer runs up']),
        ('a pair that no longer runs up must leave the allow-list',
         {'model/a.cpp': '#include "base/x.h"\n'}, {('base', 'model'): 'why'},
         ['allow-list: base -> model no longer runs up']),
        ('a folder outside the order fails',
         {'extra/a.cpp': '#include "base/x.h"\n'}, {}, ['src/extra/ is in no layer']),
        ('nested folders count as their top folder; system and local includes are ignored',
         {'ui/timeline/t.cpp': '#include "ui/panels/p.h"\n#include <model/a.h>\n#include "local.h"\n'},
         {}, []),
        ('a declared inner folder is a layer of its own, below its parent',
         {'ui/panels/p.cpp': '#include "ui/shell/theme.h"\n', 'ui/shell/theme.cpp': '#include "model/a.h"\n'},
         {}, []),
        ('an inner layer that reaches its parent runs up',
         {'ui/shell/theme.cpp': '#include "ui/panels/p.h"\n'}, {}, ['src/ui/shell/theme.cpp includes "ui/panels/p.h": ui/shell sits below ui']),
        ('a lower layer that reaches an inner layer runs up',
         {'model/a.h': '#include "ui/shell/fonts.h"\n'}, {}, ['src/model/a.h includes "ui/shell/fonts.h": model sits below ui/shell']),
        ('a commented-out include is no include',
         {'base/x.cpp': '// #include "ui/panel.h"\n'}, {}, []),
    ]
    failures = 0
    for title, files, allowed, expected in cases:
        with tempfile.TemporaryDirectory() as src:
            for d in order:
                os.makedirs(os.path.join(src, d), exist_ok=True)
            for rel, text in files.items():
                path = os.path.join(src, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
            got = Check(src, order, allowed)
        ok = len(got) == len(expected) and all(e in g for e, g in zip(expected, got))
        if not ok:
            failures += 1
            print(f'FAIL {title}: expected {expected}, got {got}')
    readme_cases = [
        ('## Architecture\n- `base/` x\n- `model/` y\n- `ui/shell/` s\n- `ui/` z\n## Next\n- `app/` w\n', order),
        ('## Architecture\n- `model/` y\n- `base/` x\n', ['model', 'base']),
        ('no section\n', None),
    ]
    for text, expected in readme_cases:
        with tempfile.NamedTemporaryFile('w', suffix='.md', delete=False) as f:
            f.write(text)
        try:
            got = ReadmeLayers(f.name)
        finally:
            os.unlink(f.name)
        if got != expected:
            failures += 1
            print(f'FAIL README layers of {text!r}: expected {expected}, got {got}')
    print('self-test:', 'failed' if failures else 'passed')
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'))
    parser.add_argument('--readme', default=os.path.join(ROOT, 'README.md'))
    parser.add_argument('--order', default=os.path.join(HERE, 'layers.txt'))
    parser.add_argument('--allow', default=os.path.join(HERE, 'allowed_upward.txt'))
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument('--counts', action='store_true')
    mode.add_argument('--suggest', action='store_true')
    mode.add_argument('--self-test', action='store_true')
    args = parser.parse_args()

    if args.self_test:
        return SelfTest()
    order = ReadOrder(args.order)
    if args.counts:
        Counts(args.src, order)
        return 0
    if args.suggest:
        Suggest(args.src, order)
        return 0
    allowed, problems = ReadAllowList(args.allow)
    problems += Check(args.src, order, allowed, args.readme)
    _, found = ScanIncludes(args.src, order)
    up = Upward(order, found)
    for line in problems:
        print(line)
    print(f'layers: {" < ".join(order)}')
    print(f'allow-list: {len(allowed)} pairs, {len(up)} upward includes')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
