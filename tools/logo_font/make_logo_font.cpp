// Writes "zk_logo.ttf": a TrueType font of our own with one glyph, the Zelkora mark at U+E400.
// The GUI merges it into every text font, so the logo can sit in a line of text like a letter.
//
// The mark is an octagon with a "Z" cut out of it, drawn with straight on-curve points only.
// Usage: make_logo_font <output.ttf>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void U8(Bytes& b, uint8_t v) { b.push_back(v); }
// TrueType stores numbers with the high byte first, so 0xE400 becomes E4 00. The other writers
// build on this one.
void U16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
// The cast keeps the two's complement bits: -60 is written as FF C4.
void I16(Bytes& b, int16_t v) { U16(b, uint16_t(v)); }
void U32(Bytes& b, uint32_t v) { U16(b, uint16_t(v >> 16)); U16(b, uint16_t(v)); }
// Reads exactly four characters, so t must have at least that many.
void Tag(Bytes& b, const char* t) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(t[i])); }
void Pad4(Bytes& b) { while (b.size() % 4) b.push_back(0); }

// Adds up big-endian 32-bit words, wrapping on overflow. Missing bytes at the end count as 0, so
// padding a table does not change its sum: 01 02 03 04 05 gives 0x01020304 + 0x05000000 =
// 0x06020304.
uint32_t Checksum(const Bytes& b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; k++) w = (w << 8) | (i + k < b.size() ? b[i + k] : 0);
        sum += w;
    }
    return sum;
}

constexpr int kUnitsPerEm = 1000;
constexpr int kAscender = 800;
constexpr int kDescender = -200;
constexpr int kAdvance = 960;
constexpr uint16_t kLogoCodepoint = 0xE400;

struct Pt { int x, y; };
using Contour = std::vector<Pt>;

// Outer contours run clockwise (y up), holes counter-clockwise, so the non-zero rule cuts them out.
std::vector<Contour> LogoContours()
{
    // The octagon fills an 840-unit square with 150 cut off each corner. Its centre is (480, 360),
    // which is half of kAdvance across and also the centre of the Z.
    const int x0 = 60, x1 = 900, y0 = -60, y1 = 780, c = 150;
    Contour octagon = {{x0 + c, y1}, {x1 - c, y1}, {x1, y1 - c}, {x1, y0 + c},
                       {x1 - c, y0}, {x0 + c, y0}, {x0, y0 + c}, {x0, y1 - c}};
    // The Z: two bars joined by a diagonal of the same horizontal thickness on both edges.
    const int L = 250, R = 710, T = 590, B = 130, s = 110, k = 150;
    // The diagonal's edges run from (710, 480) to (400, 240) and from (560, 480) to (250, 240),
    // both 310 across and 240 down, so they are parallel and k = 150 apart.
    Contour z = {{L, T}, {R, T}, {R, T - s}, {L + k, B + s}, {R, B + s},
                 {R, B}, {L, B}, {L, B + s}, {R - k, T - s}, {L, T - s}};
    // z is listed clockwise like the octagon; reversing it makes it a hole.
    Contour hole(z.rbegin(), z.rend());
    return {octagon, hole};
}

struct Box { int xMin, yMin, xMax, yMax; };

Box Bounds(const std::vector<Contour>& cs)
{
    // Starts inside out so that the first point replaces all four limits. With no points this
    // inverted box is returned.
    Box b{32767, 32767, -32768, -32768};
    for (const Contour& c : cs)
        for (const Pt& p : c) {
            b.xMin = std::min(b.xMin, p.x); b.yMin = std::min(b.yMin, p.y);
            b.xMax = std::max(b.xMax, p.x); b.yMax = std::max(b.yMax, p.y);
        }
    return b;
}

Bytes GlyphData(const std::vector<Contour>& cs)
{
    const Box bb = Bounds(cs);
    Bytes g;
    I16(g, int16_t(cs.size()));
    I16(g, int16_t(bb.xMin)); I16(g, int16_t(bb.yMin)); I16(g, int16_t(bb.xMax)); I16(g, int16_t(bb.yMax));
    int end = -1;
    // Stores the index of each contour's last point, counted across contours: 7 for the octagon's
    // 8 points, then 17 after the 10 of the Z.
    for (const Contour& c : cs) { end += int(c.size()); U16(g, uint16_t(end)); }
    U16(g, 0);  // no instructions
    for (const Contour& c : cs)
        for (size_t i = 0; i < c.size(); i++) U8(g, 0x01);  // on curve, 16-bit deltas
    int last = 0;
    // All x deltas come before all y deltas, and last runs on across contours: the hole's first x,
    // 250, is stored as 190 from the octagon's last, 60.
    for (const Contour& c : cs) for (const Pt& p : c) { I16(g, int16_t(p.x - last)); last = p.x; }
    last = 0;
    for (const Contour& c : cs) for (const Pt& p : c) { I16(g, int16_t(p.y - last)); last = p.y; }
    Pad4(g);
    return g;
}

Bytes NameTable()
{
    const std::vector<std::pair<uint16_t, std::string>> names = {
        {1, "zk_logo"}, {2, "Regular"}, {3, "zk_logo 1.0"}, {4, "zk_logo"}, {5, "Version 1.0"}, {6, "zk_logo"}};
    Bytes strings;
    Bytes t;
    U16(t, 0);
    U16(t, uint16_t(names.size()));
    // Where the text starts: 6 header bytes plus six 12-byte records, 78. String offsets count
    // from there.
    U16(t, uint16_t(6 + 12 * names.size()));
    for (const auto& [id, text] : names) {
        U16(t, 3); U16(t, 1); U16(t, 0x409); U16(t, id);
        // The offset is taken before the text is appended. Records must stay in ascending id
        // order.
        U16(t, uint16_t(text.size() * 2)); U16(t, uint16_t(strings.size()));
        for (char ch : text) U16(strings, uint16_t(uint8_t(ch)));  // UTF-16BE, ASCII only
    }
    t.insert(t.end(), strings.begin(), strings.end());
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_logo_font <output.ttf>\n");
        return 2;
    }
    const std::vector<Contour> logo = LogoContours();
    const Box bb = Bounds(logo);
    size_t pointCount = 0;
    for (const Contour& c : logo) pointCount += c.size();

    Bytes glyf = GlyphData(logo);  // glyph 0 (.notdef) is empty, glyph 1 is the logo
    Bytes loca;
    // Three offsets bound two glyphs. Equal first and second values make glyph 0 empty.
    U32(loca, 0); U32(loca, 0); U32(loca, uint32_t(glyf.size()));

    Bytes head;
    U32(head, 0x00010000); U32(head, 0x00010000); U32(head, 0);  // checkSumAdjustment patched below
    U32(head, 0x5F0F3CF5); U16(head, 0x000B); U16(head, kUnitsPerEm);
    for (int i = 0; i < 16; i++) U8(head, 0);  // created, modified
    I16(head, int16_t(bb.xMin)); I16(head, int16_t(bb.yMin)); I16(head, int16_t(bb.xMax)); I16(head, int16_t(bb.yMax));
    U16(head, 0); U16(head, 8); I16(head, 2); I16(head, 1); I16(head, 0);  // long loca offsets

    Bytes hhea;
    U32(hhea, 0x00010000); I16(hhea, kAscender); I16(hhea, kDescender); I16(hhea, 0);
    U16(hhea, kAdvance); I16(hhea, 0); I16(hhea, int16_t(kAdvance - bb.xMax)); I16(hhea, int16_t(bb.xMax));
    I16(hhea, 1); I16(hhea, 0); I16(hhea, 0);
    for (int i = 0; i < 4; i++) I16(hhea, 0);
    I16(hhea, 0); U16(hhea, 2);

    Bytes hmtx;
    U16(hmtx, kAdvance); I16(hmtx, 0);
    // The left bearing equals the outline's xMin, 60, and 960 - 900 leaves the same 60 on the
    // right.
    U16(hmtx, kAdvance); I16(hmtx, int16_t(bb.xMin));

    Bytes maxp;
    U32(maxp, 0x00010000); U16(maxp, 2); U16(maxp, uint16_t(pointCount)); U16(maxp, uint16_t(logo.size()));
    U16(maxp, 0); U16(maxp, 0); U16(maxp, 2);
    for (int i = 0; i < 7; i++) U16(maxp, 0);
    U16(maxp, 0); U16(maxp, 0);

    Bytes cmap;  // one format-4 subtable (Windows, Unicode BMP): U+E400 -> glyph 1
    U16(cmap, 0); U16(cmap, 1); U16(cmap, 3); U16(cmap, 1); U32(cmap, 12);
    // 32 is the subtable's length in bytes: 16 fixed plus 8 for each of the two segments. The
    // second segment, 0xFFFF, is the closing one the format requires.
    U16(cmap, 4); U16(cmap, 32); U16(cmap, 0);
    U16(cmap, 4); U16(cmap, 4); U16(cmap, 1); U16(cmap, 0);
    U16(cmap, kLogoCodepoint); U16(cmap, 0xFFFF); U16(cmap, 0);
    U16(cmap, kLogoCodepoint); U16(cmap, 0xFFFF);
    // Deltas are added modulo 65536: 0xE400 + 0x1C01 wraps to glyph 1, and 0xFFFF + 1 wraps to
    // glyph 0.
    U16(cmap, uint16_t(1 - kLogoCodepoint)); U16(cmap, 1);
    U16(cmap, 0); U16(cmap, 0);

    Bytes os2;
    U16(os2, 4); I16(os2, kAdvance); U16(os2, 400); U16(os2, 5); U16(os2, 0);
    I16(os2, 650); I16(os2, 600); I16(os2, 0); I16(os2, 75);   // subscript
    I16(os2, 650); I16(os2, 600); I16(os2, 0); I16(os2, 350);  // superscript
    I16(os2, 50); I16(os2, 300); I16(os2, 0);                  // strikeout, family class
    for (int i = 0; i < 10; i++) U8(os2, 0);                   // panose
    // The private use area is bit 60, so it is bit 60 - 32 = 28 of the second word.
    U32(os2, 0); U32(os2, 1u << 28); U32(os2, 0); U32(os2, 0); // Unicode ranges: private use area
    Tag(os2, "ZLKR");
    U16(os2, 0x0040); U16(os2, kLogoCodepoint); U16(os2, kLogoCodepoint);
    I16(os2, kAscender); I16(os2, kDescender); I16(os2, 0);
    U16(os2, kAscender); U16(os2, uint16_t(-kDescender));
    U32(os2, 1); U32(os2, 0);                                  // code pages: Latin 1
    I16(os2, 500); I16(os2, 700); U16(os2, 0); U16(os2, 32); U16(os2, 1);

    Bytes post;
    U32(post, 0x00030000); U32(post, 0); I16(post, -100); I16(post, 50);
    for (int i = 0; i < 5; i++) U32(post, 0);

    struct Table { const char* tag; Bytes* data; };
    // Sorted by tag in byte order, capitals first, as the table directory requires. The index 8
    // used below must follow the "name" slot if the list changes.
    std::vector<Table> tables = {{"OS/2", &os2}, {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                 {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp},
                                 {"name", nullptr}, {"post", &post}};
    Bytes name = NameTable();
    tables[8].data = &name;

    const uint16_t n = uint16_t(tables.size());
    uint16_t pow2 = 1, log2 = 0;
    // Finds the largest power of two up to n for the directory's search fields: 10 tables give 8
    // and 3, so the fields are 128, 3 and 32.
    while (pow2 * 2 <= n) { pow2 *= 2; log2++; }
    Bytes font;
    U32(font, 0x00010000); U16(font, n); U16(font, uint16_t(pow2 * 16)); U16(font, log2);
    U16(font, uint16_t(n * 16 - pow2 * 16));
    uint32_t offset = 12 + 16 * n;
    size_t headOffset = 0;
    for (const Table& t : tables) {
        Tag(font, t.tag);
        U32(font, Checksum(*t.data));
        U32(font, offset);
        U32(font, uint32_t(t.data->size()));
        if (std::string(t.tag) == "head") headOffset = offset;
        // The directory keeps the true length while the offset moves by the padded one: the
        // 178-byte name table takes 180. The loop below must write in the same order with the same
        // padding.
        offset += uint32_t((t.data->size() + 3) & ~size_t(3));
    }
    for (const Table& t : tables) {
        font.insert(font.end(), t.data->begin(), t.data->end());
        Pad4(font);
    }
    // Computed over the whole file while the field in head is still 0, then written there high
    // byte first. Any later change to the bytes would make it wrong.
    const uint32_t adjust = 0xB1B0AFBAu - Checksum(font);
    for (int i = 0; i < 4; i++) font[headOffset + 8 + i] = uint8_t(adjust >> (24 - 8 * i));

    // Written beside the target and renamed, so an interrupted build never leaves half a font.
    const std::string out = argv[1];
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) { std::perror(tmp.c_str()); return 1; }
    const bool ok = std::fwrite(font.data(), 1, font.size(), f) == font.size();
    // fclose comes first so the file is closed even after a short write, and it can also report a
    // late write error. The rename happens only if both succeeded, so a failed write leaves an
    // existing font untouched.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
