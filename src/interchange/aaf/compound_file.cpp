/*
 * Writes and reads structured storage through one shared set of byte helpers and sector markers.
 * Building flattens the node tree into numbered directory entries, appends each sector chain to a
 * sector table and a byte body that grow in step, then puts the header in front. Reading starts
 * with either open call, which hands over to a common load that must succeed before lookups mean
 * anything. Stream chains and large name tables are built on first use and cached in mutable
 * members, so even const calls change shared state and concurrent callers need their own locking.
 */
#include "interchange/aaf/compound_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"

namespace {

// These values stand in sector table cells where a sector number would otherwise be. They exceed
// any real table size, so ChainOf refuses a free or table marker inside a chain with its plain
// range check.
constexpr uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Writing byte by byte keeps the stored order little-endian whatever the host's byte order, and p
// needs no alignment.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// The first three fields are stored as little-endian integers and the last eight bytes in their
// given order. GetClsid must mirror this exactly, or classes would not survive a round trip.
void PutClsid(uint8_t* p, const AafAuid& id)
{
    Put32(p, id.data1);
    Put16(p + 4, id.data2);
    Put16(p + 6, id.data3);
    std::memcpy(p + 8, id.data4.data(), 8);
}
AafAuid GetClsid(const uint8_t* p)
{
    AafAuid id;
    id.data1 = Get32(p);
    id.data2 = Get16(p + 4);
    id.data3 = Get16(p + 6);
    std::memcpy(id.data4.data(), p + 8, 8);
    return id;
}

char16_t UpperUnit(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
// The directory's order of siblings: shorter names first, then by upper-cased units.
bool NameLess(const std::u16string& a, const std::u16string& b)
{
    // Length decides before any letter does, so "Z" sorts ahead of "AA". Names that differ just in
    // a-z case compare as equal.
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
        if (x != y) return x < y;
    }
    return false;
}

// A directory entry being built. Its position in the flat vector is its entry number, and left,
// right and child hold such numbers. The node is borrowed from the caller's tree, which must
// outlive the build.
struct FlatEntry {
    const CfbWriteNode* node;
    uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    bool red = false;
    uint32_t start = kEndOfChain;
    uint64_t size = 0;
};

// Lays siblings out as a balanced tree; with median splits every empty link lies on the last
// two levels, so colouring the deepest level red keeps the tree a valid red-black tree.
uint32_t BuildSiblingTree(std::vector<FlatEntry>& flat, const std::vector<uint32_t>& sorted, size_t lo, size_t hi,
                          int depth, int redDepth)
{
    if (lo >= hi) return kNoStream;
    // With four siblings the range 0..4 picks sorted[2] as the root, sorted[1] and sorted[3] below
    // it, and sorted[0] on the third level. TreeDepth(4) is 3, so redDepth is 2 and just sorted[0]
    // turns red.
    size_t mid = lo + (hi - lo) / 2;
    uint32_t idx = sorted[mid];
    flat[idx].red = depth == redDepth;
    flat[idx].left = BuildSiblingTree(flat, sorted, lo, mid, depth + 1, redDepth);
    flat[idx].right = BuildSiblingTree(flat, sorted, mid + 1, hi, depth + 1, redDepth);
    return idx;
}

int TreeDepth(size_t n) { int d = 0; while (n) { n /= 2; ++d; } return d; }  // levels of a median-split tree
// True for 0, 1, 3, 7 and so on, where every level is full. Such a tree is left all black, which
// the caller asks for with a redDepth of -1 that no depth matches.
bool IsPerfect(size_t n) { return ((n + 1) & n) == 0; }

}  // namespace

// The returned pointer stays valid while more children are added, because a growing vector moves
// the owning pointers and not the nodes. It ends with the parent node.
CfbWriteNode* CfbWriteNode::AddStorage(std::u16string childName, const AafAuid& childClsid)
{
    auto node = std::make_unique<CfbWriteNode>();
    node->name = std::move(childName);
    node->isStorage = true;
    node->clsid = childClsid;
    children.push_back(std::move(node));
    return children.back().get();
}

CfbWriteNode* CfbWriteNode::AddStream(std::u16string childName, std::vector<uint8_t> bytes)
{
    auto node = std::make_unique<CfbWriteNode>();
    node->name = std::move(childName);
    node->data = std::move(bytes);
    children.push_back(std::move(node));
    return children.back().get();
}

std::vector<uint8_t> CfbBuildFile(const CfbWriteNode& root, const AafAuid& headerClsid, int sectorShift)
{
    const uint32_t kSector = sectorShift == 12 ? 4096 : 512;
    constexpr uint32_t kMini = 64, kCutoff = 4096;
    // Flatten the tree: entry 0 is the root.
    std::vector<FlatEntry> flat;
    flat.push_back({&root});
    // The vector grows while it is walked, which gives a breadth-first numbering. The loop works
    // by index and copies the node pointer first, since push_back may move the entries. The root
    // is expanded even if its isStorage flag was left false.
    for (size_t i = 0; i < flat.size(); ++i) {
        const CfbWriteNode* node = flat[i].node;
        if (!node->isStorage && i != 0) continue;
        std::vector<uint32_t> kids;
        for (const auto& c : node->children) {
            kids.push_back(uint32_t(flat.size()));
            flat.push_back({c.get()});
        }
        // Sorting moves the entry numbers and not the entries, so numbers already handed out stay
        // correct.
        std::sort(kids.begin(), kids.end(),
                  [&](uint32_t a, uint32_t b) { return NameLess(flat[a].node->name, flat[b].node->name); });
        int depth = TreeDepth(kids.size());
        flat[i].child = BuildSiblingTree(flat, kids, 0, kids.size(), 0, IsPerfect(kids.size()) ? -1 : depth - 1);
    }

    // Sector plan: big streams, then the mini stream, the mini FAT, the directory, the FAT.
    std::vector<uint32_t> fat;
    std::vector<uint8_t> body;  // sector contents after the header
    // Keeps the table and the body in step: sector s always has cell fat[s] and bytes from s *
    // kSector. A marker of kFree asks for a linked chain, any other value is stored in each cell.
    // For 5000 bytes and 512-byte sectors, ten cells are added; the first nine name their
    // successor and the tenth ends the chain. The resize can move the body, so pointers into it
    // must be taken after the call.
    auto allocChain = [&](size_t bytes, uint32_t marker) -> uint32_t {
        size_t count = (bytes + kSector - 1) / kSector;
        if (count == 0) return kEndOfChain;
        uint32_t first = uint32_t(fat.size());
        for (size_t k = 0; k < count; ++k) fat.push_back(marker == kFree ? (k + 1 < count ? first + uint32_t(k) + 1 : kEndOfChain) : marker);
        body.resize(fat.size() * size_t(kSector), 0);
        return first;
    };

    std::vector<uint8_t> miniStream;
    std::vector<uint32_t> miniFat;
    // Entry 0 is left out because the root's start and size describe the mini stream and are
    // filled in afterwards. Storages and empty streams keep kEndOfChain as their start.
    for (size_t i = 1; i < flat.size(); ++i) {
        const CfbWriteNode* node = flat[i].node;
        if (node->isStorage) continue;
        flat[i].size = node->data.size();
        if (node->data.empty()) continue;
        // A stream of 4095 bytes goes into the mini stream, one of 4096 gets its own sectors. The
        // reader repeats this choice from the cutoff in the header, so both must agree. For 100
        // bytes, two mini sectors are chained and the data is padded to 128 bytes.
        if (node->data.size() < kCutoff) {
            uint32_t count = uint32_t((node->data.size() + kMini - 1) / kMini);
            uint32_t first = uint32_t(miniFat.size());
            for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + k + 1 : kEndOfChain);
            miniStream.insert(miniStream.end(), node->data.begin(), node->data.end());
            // Padding to the table's size keeps mini sector k at byte k * 64, which is what the
            // next stream's start number relies on.
            miniStream.resize(miniFat.size() * size_t(kMini), 0);
            flat[i].start = first;
        } else {
            uint32_t first = allocChain(node->data.size(), kFree);
            std::memcpy(body.data() + size_t(first) * kSector, node->data.data(), node->data.size());
            flat[i].start = first;
        }
    }
    // The mini stream is itself stored as an ordinary chain of sectors, found through the root
    // entry.
    if (!miniStream.empty()) {
        uint32_t first = allocChain(miniStream.size(), kFree);
        std::memcpy(body.data() + size_t(first) * kSector, miniStream.data(), miniStream.size());
        flat[0].start = first;
        flat[0].size = miniStream.size();
    }
    uint32_t miniFatStart = kEndOfChain, miniFatCount = 0;
    if (!miniFat.empty()) {
        miniFatCount = uint32_t((miniFat.size() * 4 + kSector - 1) / kSector);
        miniFatStart = allocChain(miniFat.size() * 4, kFree);
        // Cells after the last used one are set to kFree explicitly. The body is zero-filled, and
        // a zero would read as a link to mini sector 0.
        for (size_t k = 0; k < miniFatCount * (kSector / 4); ++k)
            Put32(body.data() + size_t(miniFatStart) * kSector + k * 4, k < miniFat.size() ? miniFat[k] : kFree);
    }
    // Directory: 128 bytes per entry; unused entries link nowhere.
    const size_t perDirSector = kSector / 128;
    // Rounds up to whole sectors: five entries at four per 512-byte sector make eight, and the
    // three spare ones get empty links below. Their type byte stays 0, so Load does not take them
    // as children.
    size_t dirEntries = (flat.size() + perDirSector - 1) / perDirSector * perDirSector;
    uint32_t dirStart = allocChain(dirEntries * 128, kFree);
    for (size_t i = 0; i < dirEntries; ++i) {
        uint8_t* e = body.data() + size_t(dirStart) * kSector + i * 128;
        if (i >= flat.size()) {
            Put32(e + 68, kNoStream);
            Put32(e + 72, kNoStream);
            Put32(e + 76, kNoStream);
            continue;
        }
        const FlatEntry& f = flat[i];
        std::u16string name = i == 0 ? std::u16string(u"Root Entry") : f.node->name;
        // 31 units and the closing zero fill the 64-byte name field. The length stored after it is
        // in bytes and counts the zero, so "Root Entry" gives 22.
        if (name.size() > 31) name.resize(31);
        for (size_t k = 0; k < name.size(); ++k) Put16(e + k * 2, uint16_t(name[k]));
        Put16(e + 64, uint16_t((name.size() + 1) * 2));
        // Load tells the kinds of entries apart by the same numbers: 5 for the root, 1 for a
        // storage, 2 for a stream.
        e[66] = i == 0 ? 5 : (f.node->isStorage ? 1 : 2);
        e[67] = f.red ? 0 : 1;
        Put32(e + 68, f.left);
        Put32(e + 72, f.right);
        Put32(e + 76, f.child);
        if (i == 0 || f.node->isStorage) PutClsid(e + 80, f.node->clsid);
        Put32(e + 116, f.start);
        Put64(e + 120, f.size);
    }
    // FAT sectors cover every sector including themselves and the DIFAT sectors.
    uint32_t fatSectors = 0, difatSectors = 0;
    // The FAT has to cover its own sectors, so its size depends on itself and is repeated until it
    // settles. With 128 cells per sector and 128 sectors in use, the first pass asks for one FAT
    // sector, the second sees 129 and asks for two, the third sees 130 and stops. The counts can
    // only grow towards a fixed point.
    for (;;) {
        uint64_t total = fat.size() + fatSectors + difatSectors;
        uint32_t needFat = uint32_t((total + kSector / 4 - 1) / (kSector / 4));
        uint32_t perDifat = kSector / 4 - 1;
        // The header holds the first 109 FAT sector numbers. Each DIFAT sector holds one number
        // fewer than its cell count, as the last cell links to the next one: 237 FAT sectors leave
        // 128 over, which takes two DIFAT sectors of 127.
        uint32_t needDifat = needFat > 109 ? (needFat - 109 + perDifat - 1) / perDifat : 0;
        if (needFat == fatSectors && needDifat == difatSectors) break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    uint32_t fatStart = uint32_t(fat.size());
    for (uint32_t k = 0; k < fatSectors; ++k) fat.push_back(kFatSect);
    uint32_t difatStart = uint32_t(fat.size());
    for (uint32_t k = 0; k < difatSectors; ++k) fat.push_back(kDifSect);
    // The cells just pushed went around allocChain, so the body has to catch up before the FAT and
    // DIFAT are written into it. No sector may be added after this point, or the written FAT would
    // miss it.
    body.resize(fat.size() * size_t(kSector), 0);
    for (size_t k = 0; k < size_t(fatSectors) * (kSector / 4); ++k)
        Put32(body.data() + size_t(fatStart) * kSector + k * 4, k < fat.size() ? fat[k] : kFree);
    for (uint32_t d = 0; d < difatSectors; ++d) {
        uint8_t* s = body.data() + size_t(difatStart + d) * kSector;
        uint32_t per = kSector / 4 - 1;
        for (uint32_t k = 0; k < per; ++k) {
            // Continues the numbering where the header stops: with 512-byte sectors, DIFAT sector
            // 0 starts at FAT sector 109 and sector 1 at 236.
            uint32_t fatIndex = 109 + d * per + k;
            Put32(s + k * 4, fatIndex < fatSectors ? fatStart + fatIndex : kFree);
        }
        Put32(s + per * 4, d + 1 < difatSectors ? difatStart + d + 1 : kEndOfChain);
    }

    // The header takes up a whole sector even when that is 4096 bytes, so sector s starts at (s +
    // 1) * kSector in the finished file.
    std::vector<uint8_t> out(kSector, 0);
    std::memcpy(out.data(), kSignature, 8);
    PutClsid(out.data() + 8, headerClsid);
    Put16(out.data() + 24, 0x003E);  // minor version
    Put16(out.data() + 26, kSector == 4096 ? 4 : 3);  // major version
    Put16(out.data() + 28, 0xFFFE);                   // little-endian
    Put16(out.data() + 30, uint16_t(kSector == 4096 ? 12 : 9));
    // The directory's sector count is stored for 4096-byte sectors alone; version 3 files leave
    // this field zero.
    if (kSector == 4096) Put32(out.data() + 40, uint32_t((dirEntries * 128 + kSector - 1) / kSector));
    Put16(out.data() + 32, 6);       // 64-byte mini sectors
    Put32(out.data() + 44, fatSectors);
    Put32(out.data() + 48, dirStart);
    Put32(out.data() + 56, kCutoff);
    Put32(out.data() + 60, miniFatStart);
    Put32(out.data() + 64, miniFatCount);
    Put32(out.data() + 68, difatSectors ? difatStart : kEndOfChain);
    Put32(out.data() + 72, difatSectors);
    for (uint32_t k = 0; k < 109; ++k) Put32(out.data() + 76 + k * 4, k < fatSectors ? fatStart + k : kFree);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

//-----------------------------------------------------------------------------

CfbReader::~CfbReader()
{
    // The file handle is owned, the bytes given to OpenMemory are not.
    if (file_) std::fclose(file_);
}

bool CfbReader::OpenFile(const std::string& path, std::string* error)
{
    file_ = OpenFileUtf8(path, "rb");
    if (!file_) {
        if (error) *error = "cannot open the file";
        return false;
    }
    if (fseeko(file_, 0, SEEK_END) != 0) return false;
    // The size must be known before Load runs, because ReadAt refuses any range that reaches past
    // it.
    fileSize_ = uint64_t(ftello(file_));
    return Load(error);
}

bool CfbReader::OpenMemory(const uint8_t* bytes, size_t size, std::string* error)
{
    memory_ = bytes;
    fileSize_ = size;
    return Load(error);
}

bool CfbReader::ReadAt(uint64_t offset, void* buffer, size_t count) const
{
    // Comparing against the remaining length avoids an overflow in offset + count. A read that
    // crosses the end fails as a whole: in a file of 1000 bytes, 20 bytes from offset 990 are
    // refused.
    if (offset > fileSize_ || count > fileSize_ - offset) return false;
    if (memory_) {
        std::memcpy(buffer, memory_ + offset, count);
        return true;
    }
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, file_) == count;
}

bool CfbReader::ChainOf(uint32_t start, const std::vector<uint32_t>& table, uint64_t maxLength,
                        std::vector<uint32_t>* chain) const
{
    chain->clear();
    uint32_t s = start;
    while (s != kEndOfChain) {
        // A number outside the table, a chain longer than maxLength and a loop all end here. With
        // table {1, 0} and start 0, the chain holds 0 and 1 and is then as long as the table, so
        // it is refused. A start of kEndOfChain succeeds with an empty chain, which callers must
        // check if they need data.
        if (s >= table.size() || chain->size() >= maxLength || chain->size() >= table.size()) return false;
        chain->push_back(s);
        s = table[s];
    }
    return true;
}

bool CfbReader::Load(std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        entries_.clear();  // a half-read directory is never served
        return false;
    };
    uint8_t h[512];
    if (!ReadAt(0, h, sizeof h) || std::memcmp(h, kSignature, 8) != 0) return fail("not a structured-storage file");
    if (Get16(h + 28) != 0xFFFE) return fail("unsupported byte order mark");
    uint16_t shift = Get16(h + 30), miniShift = Get16(h + 32);
    if (shift != 9 && shift != 12) return fail("unsupported sector size");
    if (miniShift != 6) return fail("unsupported mini sector size");
    sectorSize_ = 1u << shift;
    miniSectorSize_ = 1u << miniShift;
    miniCutoff_ = Get32(h + 56);
    // Sectors after the header, with a partial last one counted: a 2000-byte file with 512-byte
    // sectors gives 1999 / 512, so 3.
    uint64_t sectorCount = fileSize_ > sectorSize_ ? (fileSize_ - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;
    uint32_t fatSectors = Get32(h + 44);
    if (fatSectors > sectorCount) return fail("damaged sector table");
    auto sectorOffset = [&](uint32_t s) { return uint64_t(s + 1) * sectorSize_; };

    // The sector numbers of the FAT: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatList;
    for (uint32_t k = 0; k < 109 && fatList.size() < fatSectors; ++k) fatList.push_back(Get32(h + 76 + k * 4));
    uint32_t difat = Get32(h + 68);
    std::vector<uint8_t> sector(sectorSize_);
    uint64_t difatGuard = 0;
    while (fatList.size() < fatSectors) {
        // A link outside the file fails the load, and the guard limits how many DIFAT sectors are
        // visited.
        if (difat >= sectorCount || ++difatGuard > sectorCount) return fail("damaged sector table");
        if (!ReadAt(sectorOffset(difat), sector.data(), sectorSize_)) return fail("damaged sector table");
        uint32_t per = sectorSize_ / 4 - 1;
        for (uint32_t k = 0; k < per && fatList.size() < fatSectors; ++k) fatList.push_back(Get32(sector.data() + k * 4));
        difat = Get32(sector.data() + per * 4);
    }
    fat_.clear();
    fat_.reserve(size_t(fatSectors) * (sectorSize_ / 4));
    for (uint32_t s : fatList) {
        if (s >= sectorCount || !ReadAt(sectorOffset(s), sector.data(), sectorSize_)) return fail("damaged sector table");
        for (uint32_t k = 0; k < sectorSize_ / 4; ++k) fat_.push_back(Get32(sector.data() + k * 4));
    }
    // Cells for sectors beyond the end of the file are cut off. From here on, ChainOf's check
    // against the table size also keeps every sector number within the file.
    if (fat_.size() > sectorCount) fat_.resize(size_t(sectorCount));

    // Directory.
    std::vector<uint32_t> dirChain;
    if (!ChainOf(Get32(h + 48), fat_, sectorCount, &dirChain) || dirChain.empty()) return fail("damaged directory");
    std::vector<uint8_t> dir(dirChain.size() * size_t(sectorSize_));
    for (size_t k = 0; k < dirChain.size(); ++k)
        if (!ReadAt(sectorOffset(dirChain[k]), dir.data() + k * sectorSize_, sectorSize_)) return fail("damaged directory");
    // The chain is not empty and a sector holds at least four entries, so entry 0 exists for the
    // root check below.
    size_t count = dir.size() / 128;
    struct Raw { uint8_t type; uint32_t left, right, child; };
    std::vector<Raw> raw(count);
    entries_.assign(count, CfbEntry{});
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = dir.data() + i * 128;
        raw[i] = {e[66], Get32(e + 68), Get32(e + 72), Get32(e + 76)};
        // The stored length is capped at the 64-byte field, so a damaged value cannot pull other
        // fields into the name.
        uint16_t nameBytes = std::min<uint16_t>(Get16(e + 64), 64);
        CfbEntry& out = entries_[i];
        for (uint16_t k = 0; k + 1 < nameBytes; k += 2) {
            char16_t c = char16_t(Get16(e + k));
            if (c == 0) break;
            out.name.push_back(c);
        }
        out.isStorage = e[66] == 1 || e[66] == 5;
        out.clsid = GetClsid(e + 80);
        out.startSector = Get32(e + 116);
        out.size = Get64(e + 120);
        if (sectorSize_ == 512) out.size &= 0xFFFFFFFFull;  // version 3 keeps only 32 bits
    }
    if (raw[0].type != 5) return fail("damaged directory");
    // Children of each storage: walk its sibling tree without recursion; an entry is placed once.
    std::vector<uint8_t> placed(count, 0);
    // Marking the root first means no link can make it a child of something else.
    placed[0] = 1;
    std::vector<uint32_t> storages{0}, stack;
    for (size_t si = 0; si < storages.size(); ++si) {
        uint32_t parent = storages[si];
        // Pushing right before left makes the left link come off first, so children are listed as
        // node, left subtree, right subtree. This is not name order, and FindChild must not assume
        // it is.
        stack.assign(1, raw[parent].child);
        while (!stack.empty()) {
            uint32_t e = stack.back();
            stack.pop_back();
            // The kNoStream link ends a branch here because it is larger than any count. The
            // placed check also stops links that lead back to an entry already seen.
            if (e >= count || placed[e] || (raw[e].type != 1 && raw[e].type != 2)) continue;
            placed[e] = 1;
            entries_[parent].children.push_back(e);
            if (raw[e].type == 1) storages.push_back(e);
            stack.push_back(raw[e].right);
            stack.push_back(raw[e].left);
        }
    }

    // Mini FAT and the mini stream.
    miniFat_.clear();
    std::vector<uint32_t> miniFatChain;
    if (Get32(h + 64) > 0 && Get32(h + 60) != kEndOfChain) {
        if (!ChainOf(Get32(h + 60), fat_, sectorCount, &miniFatChain)) return fail("damaged mini sector table");
        for (uint32_t s : miniFatChain) {
            if (!ReadAt(sectorOffset(s), sector.data(), sectorSize_)) return fail("damaged mini sector table");
            for (uint32_t k = 0; k < sectorSize_ / 4; ++k) miniFat_.push_back(Get32(sector.data() + k * 4));
        }
    }
    if (entries_[0].startSector != kEndOfChain && entries_[0].size > 0 &&
        !ChainOf(entries_[0].startSector, fat_, sectorCount, &miniStreamChain_))
        return fail("damaged mini stream");
    // A chainBuilt_ value of 0 means not tried yet, 1 a usable chain and 2 a broken one.
    chains_.assign(count, {});
    chainBuilt_.assign(count, 0);
    sortedChildren_.clear();
    sortedChildren_.resize(count);
    // The small streams are read often and in tiny pieces: keep the mini stream in memory.
    miniData_.clear();
    // The root's stated size counts just as far as its chain has sectors to back it.
    uint64_t miniSize = std::min<uint64_t>(entries_[0].size, uint64_t(miniStreamChain_.size()) * sectorSize_);
    if (miniSize <= fileSize_) {
        miniData_.resize(size_t(miniSize));
        for (size_t k = 0; k * sectorSize_ < miniSize; ++k) {
            size_t piece = size_t(std::min<uint64_t>(sectorSize_, miniSize - k * sectorSize_));
            if (!ReadAt(sectorOffset(miniStreamChain_[k]), miniData_.data() + k * sectorSize_, piece)) {
                // Whatever was read before the failure is kept; ReadStreamAt turns to the source
                // for positions beyond it.
                miniData_.resize(k * sectorSize_);
                break;
            }
        }
    }
    return true;
}

int CfbReader::FindChild(uint32_t storage, const std::u16string& name) const
{
    if (storage >= entries_.size() || storage >= sortedChildren_.size()) return -1;
    const std::vector<uint32_t>& children = entries_[storage].children;
    // Short lists are scanned directly, which spares building a sorted copy. The comparison is
    // exact, case included.
    if (children.size() <= 16) {
        for (uint32_t c : children)
            if (entries_[c].name == name) return int(c);
        return -1;
    }
    auto& sorted = sortedChildren_[storage];
    if (!sorted) {
        sorted = std::make_unique<std::vector<std::pair<std::u16string, uint32_t>>>();
        for (uint32_t c : children) sorted->emplace_back(entries_[c].name, c);
        std::sort(sorted->begin(), sorted->end());
    }
    // Index 0 in the search pair sorts before or equal to any entry with the same name, so the
    // search lands on the first match. Among duplicate names the lowest entry number is returned.
    auto it = std::lower_bound(sorted->begin(), sorted->end(), std::make_pair(name, uint32_t(0)));
    return it != sorted->end() && it->first == name ? int(it->second) : -1;
}

const std::vector<uint32_t>* CfbReader::StreamChain(uint32_t entry) const
{
    if (entry >= entries_.size() || entry >= chainBuilt_.size() || entries_[entry].isStorage) return nullptr;
    if (chainBuilt_[entry] == 1) return &chains_[entry];
    if (chainBuilt_[entry] == 2) return nullptr;
    const CfbEntry& e = entries_[entry];
    bool mini = e.size < miniCutoff_;
    uint32_t unit = mini ? miniSectorSize_ : sectorSize_;
    uint64_t needed = (e.size + unit - 1) / unit;
    // Passing the needed count as the limit refuses a chain that is too long, and the next check
    // refuses one that is too short. A 1000-byte small stream must therefore have exactly 16 mini
    // sectors. An empty stream's start is not looked at.
    bool ok = e.size == 0 || ChainOf(e.startSector, mini ? miniFat_ : fat_, needed, &chains_[entry]);
    if (ok && chains_[entry].size() < needed) ok = false;
    // A failure is remembered as well, so a broken chain is not walked again on each read.
    chainBuilt_[entry] = ok ? 1 : 2;
    return ok ? &chains_[entry] : nullptr;
}

size_t CfbReader::ReadStreamAt(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t count) const
{
    const std::vector<uint32_t>* chain = StreamChain(entry);
    if (!chain) return 0;
    const CfbEntry& e = entries_[entry];
    if (offset >= e.size) return 0;
    count = size_t(std::min<uint64_t>(count, e.size - offset));
    bool mini = e.size < miniCutoff_;
    uint32_t unit = mini ? miniSectorSize_ : sectorSize_;
    size_t done = 0;
    while (done < count) {
        uint64_t pos = offset + done;
        uint64_t index = pos / unit;
        uint32_t within = uint32_t(pos % unit);
        // A piece stops at the unit's end because the next unit may lie anywhere. With 512-byte
        // sectors, 100 bytes from offset 500 are read as 12 and then 88.
        size_t piece = std::min<size_t>(count - done, unit - within);
        if (index >= chain->size()) break;
        uint64_t fileOffset;
        if (mini) {
            uint64_t miniPos = uint64_t((*chain)[index]) * unit + within;
            if (miniPos + piece <= miniData_.size()) {
                std::memcpy(buffer + done, miniData_.data() + miniPos, piece);
                done += piece;
                continue;
            }
            // For positions outside the cached data, the place in the mini stream is mapped to its
            // big sector. A mini sector lies wholly within one, as 64 divides both sector sizes,
            // so the piece needs no further split.
            uint64_t bigIndex = miniPos / sectorSize_;
            if (bigIndex >= miniStreamChain_.size()) break;
            fileOffset = uint64_t(miniStreamChain_[bigIndex] + 1) * sectorSize_ + miniPos % sectorSize_;
        } else {
            fileOffset = uint64_t((*chain)[index] + 1) * sectorSize_ + within;
        }
        if (!ReadAt(fileOffset, buffer + done, piece)) break;
        done += piece;
    }
    return done;
}

bool CfbReader::ReadStream(uint32_t entry, std::vector<uint8_t>* out, uint64_t maxBytes) const
{
    out->clear();
    if (entry >= entries_.size() || entries_[entry].isStorage || entries_[entry].size > maxBytes) return false;
    if (entries_[entry].size > fileSize_) return false;  // cannot be real: never allocate for it
    // The size has passed both limits before memory is taken for it. On a false return the buffer
    // may be partly filled, so its contents count just on success.
    out->resize(size_t(entries_[entry].size));
    return ReadStreamAt(entry, 0, out->data(), out->size()) == out->size();
}
