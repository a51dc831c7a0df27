#!/usr/bin/env python3
"""Independent structure check of the AAF files the writer makes.

Runs the interchange test executable with ZK_AAF_CHECK_DIR set (the composition tests then
keep each written file with the track lines they expect), then reads every file with olefile
and a walker of its own: the container and its file kind, every "properties" stream (entries and
values filling it exactly), every collection index, every strong reference, every weak reference
resolved through the "referenced properties" paths, every stored property defined for its class
by the file's own meta-dictionary, and every property type defined there. The composition is
dumped in the tests' notation and compared with the expected lines; `gsf list` must list the
same tree of storages and streams as olefile. Every file must also carry the fields real
exporters always write (a top-level usage code and the session's name on the composition, track
numbers on its slots, a container format on every WAVE descriptor, one locator, an absolute file URL,
mob names without ".wav", the product's version and identifier) and write markers as descriptive
markers on an event slot of descriptive metadata.

With "--files PATH..." it checks files written elsewhere (the first-session scenario's delivery)
the same way, without an expected dump, and prints each composition.
"""
import os
import struct
import subprocess
import sys
import tempfile

import olefile

FILE_KIND = "42464141-000D-4D4F-060E-2B34010101FF"
ROOT_CLASS = "B3B398A5-1C90-11D4-8053-080036210804"


def cls(code):
    return "0D010101-0101-%04X-060E-2B3402060101" % code


SEQUENCE, FILLER, TRANSITION, SOURCE_CLIP = cls(0x0F00), cls(0x0900), cls(0x1700), cls(0x1100)
OPERATION_GROUP, TIMECODE, COMPOSITION_MOB = cls(0x0A00), cls(0x1400), cls(0x3500)
EVENT_SLOT, CONSTANT_VALUE, VARYING_VALUE = cls(0x3900), cls(0x3D00), cls(0x3E00)
COMBINER = "6B46DD7A-132D-4856-AB21-8B751D8462EC"
TIMELINE_SLOT, SOURCE_MOB, MASTER_MOB, WAVE_DESCRIPTOR = cls(0x3B00), cls(0x3700), cls(0x3600), cls(0x2C00)
DESCRIPTIVE_MARKER = cls(0x4100)
TOP_LEVEL = "0D010102-0101-0700-060E-2B3404010101"
DESCRIPTIVE_METADATA = "01030201-1000-0000-060E-2B3404010101"
NIL = "00000000-0000-0000-0000-000000000000"


class Fail(Exception):
    pass


def guid_text(b, big=False):
    d1, d2, d3 = struct.unpack(">IHH" if big else "<IHH", b[:8])
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, b[8:10].hex().upper(), b[10:16].hex().upper())


class Obj:
    def __init__(self, path, clsid, big):
        self.path, self.clsid, self.big, self.props = path, clsid, big, {}

    def int(self, pid):
        v = self.props.get(pid)
        if v is None or v[0] != 0x82:
            return None
        return int.from_bytes(v[1], "big" if self.big else "little", signed=True)

    def text(self, pid):
        v = self.props.get(pid)
        if v is None:
            return ""
        return v[1].decode("utf-16-be" if self.big else "utf-16-le").split("\0")[0]

    def strong(self, pid):
        v = self.props.get(pid)
        return v[1] if v and v[0] == 0x22 else None

    def strong_list(self, pid):
        v = self.props.get(pid)
        return v[1] if v and v[0] in (0x32, 0x3A) else []

    def weak_key(self, pid):
        v = self.props.get(pid)
        return v[1] if v and v[0] == 0x02 else b""

    def raw(self, pid):
        v = self.props.get(pid)
        return v[1] if v and v[0] == 0x82 else b""


class Walker:
    def __init__(self, path):
        self.ole = olefile.OleFileIO(path)
        self.weak = []  # (object, pid, tag, keypid, key)
        self.objects = []

    def stream(self, parts):
        if not self.ole.exists("/".join(parts)):
            raise Fail("missing stream %s" % "/".join(parts))
        return self.ole.openstream(parts).read()

    def read(self, parts, clsid):
        data = self.stream(parts + ["properties"])
        if data[0] not in (0x4C, 0x42):
            raise Fail("bad byte order in %s" % "/".join(parts))
        big = data[0] == 0x42
        e = ">" if big else "<"
        count = struct.unpack(e + "H", data[2:4])[0]
        pos = 4 + count * 6
        obj = Obj("/".join(parts), clsid, big)
        self.objects.append(obj)
        entries = [struct.unpack(e + "HHH", data[4 + i * 6:10 + i * 6]) for i in range(count)]
        for pid, form, length in entries:
            value = data[pos:pos + length]
            if len(value) != length:
                raise Fail("value past the stream end in %s" % obj.path)
            pos += length
            obj.props[pid] = (form, self.decode(obj, parts, pid, form, value, e))
        if pos != len(data):
            raise Fail("properties stream of %s not filled exactly (%d of %d)" % (obj.path, pos, len(data)))
        return obj

    def child_clsid(self, parts):
        return self.ole.getclsid("/".join(parts)).upper()

    def decode(self, obj, parts, pid, form, value, e):
        enc = "utf-16-be" if e == ">" else "utf-16-le"
        if form == 0x82:
            return value
        if form == 0x22:
            name = value.decode(enc).rstrip("\0")
            if self.ole.get_type("/".join(parts + [name])) != olefile.STGTY_STORAGE:
                raise Fail("strong reference %s of %s has no storage" % (name, obj.path))
            return self.read(parts + [name], self.child_clsid(parts + [name]))
        if form in (0x32, 0x3A):
            name = value.decode(enc).rstrip("\0")
            index = self.stream(parts + [name + " index"])
            count, _first, _last = struct.unpack(e + "III", index[:12])
            at = 12
            keypid, keysize = 0, 0
            if form == 0x3A:
                keypid, keysize = struct.unpack(e + "HB", index[12:15])
                at = 15
            items = []
            for _ in range(count):
                local = struct.unpack(e + "I", index[at:at + 4])[0]
                at += 4
                key = None
                if form == 0x3A:
                    at += 4
                    key = index[at:at + keysize]
                    at += keysize
                elem = parts + ["%s{%x}" % (name, local)]
                child = self.read(elem, self.child_clsid(elem))
                if key is not None and child.raw(keypid) != key:
                    raise Fail("set key of %s differs from its key property" % child.path)
                items.append(child)
            if at != len(index):
                raise Fail("index of %s/%s not filled exactly" % (obj.path, name))
            return items
        if form == 0x02:
            tag, keypid, keysize = struct.unpack(e + "HHB", value[:5])
            if keysize != 16 or len(value) != 21:
                raise Fail("weak reference of %s: bad key size" % obj.path)
            self.weak.append((obj, pid, tag, keypid, value[5:]))
            return value[5:]
        if form in (0x12, 0x1A):
            name = value.decode(enc).rstrip("\0")
            index = self.stream(parts + [name + " index"])
            count, tag, keypid, keysize = struct.unpack(e + "IHHB", index[:9])
            keys = [index[9 + i * keysize:9 + (i + 1) * keysize] for i in range(count)]
            if 9 + count * keysize != len(index):
                raise Fail("weak index of %s not filled exactly" % obj.path)
            for k in keys:
                self.weak.append((obj, pid, tag, keypid, k))
            return keys
        if form == 0x42:
            name = value[1:].decode(enc).rstrip("\0")
            self.stream(parts + [name])
            return name
        raise Fail("unknown stored form 0x%x in %s" % (form, obj.path))


def check_file(path):
    with open(path, "rb") as f:
        head = f.read(512)
    if guid_text(head[8:24]) != FILE_KIND:
        raise Fail("header class is not the AAF 512-byte file kind")
    w = Walker(path)
    if w.ole.sector_size != 512 or w.ole.root.clsid.upper() != ROOT_CLASS:
        raise Fail("container: sector size %d, root class %s" % (w.ole.sector_size, w.ole.root.clsid))
    root = w.read([], ROOT_CLASS)
    meta, header = root.strong(0x0001), root.strong(0x0002)
    if meta is None or header is None:
        raise Fail("root lacks the meta-dictionary or the header")

    # Referenced-property paths.
    rp = w.stream(["referenced properties"])
    e = ">" if rp[0] == 0x42 else "<"
    npaths, npids = struct.unpack(e + "HI", rp[1:7])
    pids = list(struct.unpack(e + "%dH" % npids, rp[7:7 + npids * 2]))
    if 7 + npids * 2 != len(rp):
        raise Fail("referenced properties stream not filled exactly")
    paths, cur = [], []
    for p in pids:
        if p == 0:
            paths.append(cur)
            cur = []
        else:
            cur.append(p)
    if len(paths) != npaths:
        raise Fail("referenced properties: %d paths announced, %d found" % (npaths, len(paths)))

    # Every weak reference resolves inside its target set.
    for obj, pid, tag, keypid, key in w.weak:
        if tag >= len(paths):
            raise Fail("weak reference of %s has tag %d beyond the paths" % (obj.path, tag))
        target = root
        for step in paths[tag][:-1]:
            target = target.strong(step)
            if target is None:
                raise Fail("weak reference path of %s breaks" % obj.path)
        if not any(m.raw(keypid) == key for m in target.strong_list(paths[tag][-1])):
            raise Fail("weak reference 0x%04x of %s to %s does not resolve" % (pid, obj.path, guid_text(key)))

    # The meta-dictionary defines every class, stored property and property type.
    classes = {}
    for cd in meta.strong_list(0x0003):
        cid = guid_text(cd.raw(0x0005))
        props = {}
        for pd in cd.strong_list(0x0009):
            props[pd.int(0x000D) & 0xFFFF] = guid_text(pd.raw(0x000B))
        classes[cid] = (guid_text(cd.weak_key(0x0008)), props)
    types = {guid_text(td.raw(0x0005)) for td in meta.strong_list(0x0004)}
    for cid, (_parent, props) in classes.items():
        for pid, tid in props.items():
            if tid not in types:
                raise Fail("type %s of property 0x%04x of class %s is not defined" % (tid, pid, cid))
    for obj in w.objects:
        if obj is root:
            continue
        defined, c, guard = set(), obj.clsid, 0
        if c not in classes:
            raise Fail("class %s of %s is not defined" % (c, obj.path))
        while c in classes and guard < 32:
            defined |= set(classes[c][1])
            parent = classes[c][0]
            if parent == c:
                break
            c, guard = parent, guard + 1
        for pid in obj.props:
            if pid not in defined:
                raise Fail("property 0x%04x of %s is not defined for its class" % (pid, obj.path))
    check_exporter_fields(header)
    return w, header


def check_exporter_fields(header):
    """The fields every real exporter writes, and the markers' form."""
    for ident in header.strong_list(0x3B06):
        if guid_text(ident.raw(0x3C05)) == NIL:
            raise Fail("identification without a product ID")
        if ident.text(0x3C04) in ("", "Unknown version") or not any(ident.raw(0x3C03)[:8]):
            raise Fail("identification without the product's version")
    mobs = header.strong(0x3B03).strong_list(0x1901)
    comp = next(m for m in mobs if m.clsid == COMPOSITION_MOB)
    if guid_text(comp.raw(0x4408)) != TOP_LEVEL:
        raise Fail("the composition is not marked top-level")
    if comp.text(0x4402) in ("", "Zelkora Timeline"):
        raise Fail("the composition does not carry the session's name")
    for slot in comp.strong_list(0x4403):
        if slot.clsid == TIMELINE_SLOT and slot.int(0x4804) is None:
            raise Fail("slot %d has no track number" % slot.int(0x4801))
        if slot.clsid == EVENT_SLOT:
            seq = slot.strong(0x4803)
            if guid_text(seq.weak_key(0x0201)) != DESCRIPTIVE_METADATA:
                raise Fail("the marker slot's sequence is not descriptive metadata")
            for m in seq.strong_list(0x1001):
                if m.clsid != DESCRIPTIVE_MARKER or guid_text(m.weak_key(0x0201)) != DESCRIPTIVE_METADATA:
                    raise Fail("a marker is not a descriptive marker of descriptive metadata")
    for mob in mobs:
        if mob.clsid in (SOURCE_MOB, MASTER_MOB) and mob.text(0x4402).lower().endswith(".wav"):
            raise Fail("mob name %r ends in .wav" % mob.text(0x4402))
        desc = mob.strong(0x4701) if mob.clsid == SOURCE_MOB else None
        if desc is not None and desc.clsid == WAVE_DESCRIPTOR:
            if not desc.weak_key(0x3004):
                raise Fail("WAVE descriptor of %r without a container format" % mob.text(0x4402))
            locators = desc.strong_list(0x2F01)
            if len(locators) != 1 or not locators[0].text(0x4001).startswith("file://"):
                raise Fail("the locators of %r are not one absolute file URL" % mob.text(0x4402))


def describe(seg, mob_names):
    c = seg.clsid
    if c == SEQUENCE:
        return " ".join(describe(x, mob_names) for x in seg.strong_list(0x1001))
    if c == FILLER:
        return "F%d" % seg.int(0x0202)
    if c == TRANSITION:
        return "T%d/%d" % (seg.int(0x0202), seg.int(0x1802))
    if c == SOURCE_CLIP:
        return "%s@%d+%d" % (mob_names.get(seg.raw(0x1101), ""), seg.int(0x1201), seg.int(0x0202))
    if c == OPERATION_GROUP:
        inputs = ",".join(describe(x, mob_names) for x in seg.strong_list(0x0B02))
        if guid_text(seg.weak_key(0x0B01)) == COMBINER:
            return "M[%s]" % inputs
        params = ""
        for p in seg.strong_list(0x0B03):
            if p.clsid == CONSTANT_VALUE:
                v = p.raw(0x4D01)
                num, den = struct.unpack("<ii", v[17:25])
                params += "=%d/%d" % (num, den)
            elif p.clsid == VARYING_VALUE:
                params += "~%d" % len(p.strong_list(0x4E02))
        return "G%s(%s)" % (params, inputs)
    return "? " + c


def dump(header):
    mobs = header.strong(0x3B03).strong_list(0x1901)
    names = {m.raw(0x4401): m.text(0x4402) for m in mobs}
    comp = next(m for m in mobs if m.clsid == COMPOSITION_MOB)
    lines = []
    for slot in comp.strong_list(0x4403):
        seg = slot.strong(0x4803)
        line = str(slot.int(0x4801))
        if seg.clsid == TIMECODE:
            line += " TC"
        elif slot.clsid == EVENT_SLOT:
            line += " events:" + "".join(" %d:%s" % (m.int(0x0601), m.text(0x0602)) for m in seg.strong_list(0x1001))
        else:
            line += " %s: %s" % (slot.text(0x4802), describe(seg, names))
        lines.append(line)
    return lines


def gsf_tree(path):
    out = subprocess.run(["gsf", "list", path], capture_output=True, text=True, check=True).stdout
    tree = set()
    for line in out.splitlines()[1:]:
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[2] != "*root*":
            tree.add(parts[2])
    return tree


def check_delivered(paths):
    """Checks files a program run delivered (no expected dump): the structure and gsf's tree;
    prints each composition."""
    failures = 0
    for path in paths:
        try:
            w, header = check_file(path)
            ole_tree = {"/".join(p) for p in w.ole.listdir(streams=True, storages=True)}
            if gsf_tree(path) != ole_tree:
                raise Fail("gsf list and olefile list different trees")
            print("ok   %s (%d objects)" % (os.path.basename(path), len(w.objects)))
            for line in dump(header):
                print("     " + line)
        except Fail as err:
            failures += 1
            print("FAIL %s: %s" % (path, err))
    return 1 if failures or not paths else 0


def main():
    if sys.argv[1] == "--files":
        return check_delivered(sys.argv[2:])
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, ZK_AAF_CHECK_DIR=tmp)
        subprocess.run([exe, "--gtest_filter=AafComposition.*:AafMarkers.*:ExportAAF.*"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        files = sorted(f for f in os.listdir(tmp) if f.endswith(".aaf"))
        if len(files) < 10:
            print("too few files written: %s" % files)
            return 1
        failures = 0
        for name in files:
            path = os.path.join(tmp, name)
            try:
                w, header = check_file(path)
                with open(path[:-4] + ".expect", encoding="utf-8") as f:
                    expected = f.read().splitlines()
                got = dump(header)
                if got != expected:
                    raise Fail("dump differs:\n  got      %s\n  expected %s" % (got, expected))
                ole_tree = {"/".join(p) for p in w.ole.listdir(streams=True, storages=True)}
                if gsf_tree(path) != ole_tree:
                    raise Fail("gsf list and olefile list different trees")
                print("ok   %s (%d objects)" % (name, len(w.objects)))
            except Fail as err:
                failures += 1
                print("FAIL %s: %s" % (name, err))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
