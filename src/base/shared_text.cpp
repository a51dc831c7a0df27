#include "base/shared_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// A block starts with its use count; each text in it is its header (4 bytes for a short text in a
// pool's block, else 8), its bytes and a NUL.
constexpr size_t kBlockHeader = 8;
constexpr size_t kLongHeader = 8;
constexpr size_t kShortHeader = 4;
constexpr size_t kPoolBlockBytes = size_t(1) << 20;
constexpr size_t kMaxShortSize = (size_t(1) << 11) - 1;
// In front of a path's leaf whose folder is shared: the distance from the leaf's bytes back to the
// folder's.
constexpr size_t kFolderLink = 4;

size_t HeaderBytes(size_t size, bool pooled) { return pooled && size <= kMaxShortSize ? kShortHeader : kLongHeader; }

// Writes a text at `at` inside `block` and returns where its bytes begin.
char* PlaceText(char* block, char* at, std::string_view s, bool pooled)
{
    const size_t header = HeaderBytes(s.size(), pooled);
    char* bytes = at + header;
    const uint32_t back = uint32_t(bytes - block);
    if (header == kShortHeader) {
        const uint32_t word = (uint32_t(s.size()) << 21) | (back << 1);
        std::memcpy(at, &word, sizeof word);
    } else {
        const uint32_t size = uint32_t(s.size());
        const uint32_t word = (back << 1) | 1u;
        std::memcpy(at, &size, sizeof size);
        std::memcpy(at + 4, &word, sizeof word);
    }
    if (!s.empty()) std::memcpy(bytes, s.data(), s.size());  // an empty view may hold no pointer
    bytes[s.size()] = '\0';
    return bytes;
}

char* NewBlock(size_t bytes, uint32_t uses)
{
    char* block = static_cast<char*>(std::malloc(bytes));
    if (!block) throw std::bad_alloc();
    new (block) std::atomic<uint32_t>(uses);
    return block;
}

}  // namespace

std::string_view PathStemView(std::string_view path) noexcept
{
    // From the end, char by char: find_last_of calls memchr for every byte of the leaf.
    size_t start = path.size(), dot = std::string_view::npos;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') {
        --start;
        if (path[start] == '.' && dot == std::string_view::npos) dot = start;
    }
    const size_t end = dot != std::string_view::npos && dot > start ? dot : path.size();
    return path.substr(start, end - start);
}

char* SharedText::MakeAlone(std::string_view s)
{
    if (s.empty()) return nullptr;
    if (s.size() > std::numeric_limits<uint32_t>::max() - 64) throw std::bad_alloc();
    char* block = NewBlock(kBlockHeader + kLongHeader + s.size() + 1, 1);
    return PlaceText(block, block + kBlockHeader, s, false);
}

void SharedText::FreeBlock(char* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes - 4, sizeof word);
    std::free(bytes - Back(word));
}

SharedTextPool::~SharedTextPool()
{
    if (block_) SharedText(block_ + kBlockHeader + kShortHeader).Release();  // the pool's own use
}

SharedText SharedTextPool::Make(std::string_view s)
{
    if (s.empty()) return SharedText();
    const size_t need = HeaderBytes(s.size(), true) + s.size() + 1;
    // A text longer than a block's share stands alone.
    if (need > kPoolBlockBytes / 8) return SharedText(s);
    if (!block_ || used_ + need > capacity_) StartBlock();
    char* bytes = PlaceText(block_, block_ + used_, s, true);
    used_ += need;
    reinterpret_cast<std::atomic<uint32_t>*>(block_)->fetch_add(1, std::memory_order_relaxed);
    return SharedText(bytes);
}

void SharedTextPool::StartBlock()
{
    char* block = NewBlock(kPoolBlockBytes, 1);
    if (block_) SharedText(block_ + kBlockHeader + kShortHeader).Release();
    block_ = block;
    capacity_ = kPoolBlockBytes;
    // A leaf links only to a folder in its own block.
    folders_.clear();
    lastFolder_ = nullptr;
    // The pool's own use is held through a first, empty text at the block's start.
    PlaceText(block_, block_ + kBlockHeader, std::string_view(), true);
    used_ = kBlockHeader + kShortHeader + 1;
}

PathText SharedTextPool::MakePath(std::string_view path)
{
    // The leaf starts at the last separator, so that a name sharing it still finds its stem there.
    size_t leafStart = path.size();
    while (leafStart > 0 && path[leafStart - 1] != '/' && path[leafStart - 1] != '\\') --leafStart;
    if (leafStart <= 1 || path.size() - (leafStart - 1) > kMaxShortSize) return PathText(Make(path));
    --leafStart;
    const std::string_view folder = path.substr(0, leafStart), leaf = path.substr(leafStart);
    const size_t folderNeed = HeaderBytes(folder.size(), true) + folder.size() + 1;
    const size_t leafNeed = kFolderLink + kShortHeader + leaf.size() + 1;
    if (folderNeed + leafNeed > kPoolBlockBytes / 8) return PathText(Make(path));
    // Consecutive lines mostly lie in one folder: the last one is tried before the table.
    const char* folderBytes = nullptr;
    if (block_) {
        if (lastFolder_ && SharedText::ViewOf(lastFolder_) == folder) folderBytes = lastFolder_;
        else if (auto it = folders_.find(folder); it != folders_.end()) folderBytes = block_ + it->second;
    }
    if (!block_ || used_ + leafNeed + (folderBytes ? 0 : folderNeed) > capacity_) {
        StartBlock();
        folderBytes = nullptr;
    }
    if (!folderBytes) {
        // The folder holds no use of the block: it lies there as long as any leaf that links to it.
        char* bytes = PlaceText(block_, block_ + used_, folder, true);
        used_ += folderNeed;
        folders_.emplace(std::string_view(bytes, folder.size()), uint32_t(bytes - block_));
        folderBytes = bytes;
    }
    lastFolder_ = folderBytes;
    char* at = block_ + used_;
    char* bytes = PlaceText(block_, at + kFolderLink, leaf, true);
    const uint32_t link = uint32_t(bytes - folderBytes);
    std::memcpy(at, &link, sizeof link);
    used_ += leafNeed;
    reinterpret_cast<std::atomic<uint32_t>*>(block_)->fetch_add(1, std::memory_order_relaxed);
    PathText made;
    made.word_ = reinterpret_cast<uintptr_t>(bytes) | PathText::kShared;
    return made;
}

namespace {

// Compares the text a0 a1 with the text b0 b1, as std::string_view::compare does.
int ComparePieces(std::string_view a0, std::string_view a1, std::string_view b0, std::string_view b1) noexcept
{
    for (;;) {
        if (a0.empty()) std::swap(a0, a1);
        if (b0.empty()) std::swap(b0, b1);
        if (a0.empty() || b0.empty()) return a0.empty() ? (b0.empty() ? 0 : -1) : 1;
        const size_t n = std::min(a0.size(), b0.size());
        if (const int c = std::memcmp(a0.data(), b0.data(), n)) return c < 0 ? -1 : 1;
        a0.remove_prefix(n);
        b0.remove_prefix(n);
    }
}

}  // namespace

std::string_view PathText::Folder() const noexcept
{
    if (!(word_ & kShared)) return {};
    const char* leaf = Bytes();
    uint32_t link;
    std::memcpy(&link, leaf - kShortHeader - kFolderLink, sizeof link);
    return SharedText::ViewOf(leaf - link);
}

std::string_view PathText::View(std::string& buffer) const
{
    if (!(word_ & kShared)) return Leaf();
    buffer.assign(Folder());
    buffer.append(Leaf());
    return buffer;
}

std::string PathText::str() const
{
    std::string s;
    s.reserve(size());
    AppendTo(s);
    return s;
}

int PathText::compare(std::string_view s) const noexcept { return ComparePieces(Folder(), Leaf(), s, {}); }

int PathText::compare(const PathText& other) const noexcept
{
    return ComparePieces(Folder(), Leaf(), other.Folder(), other.Leaf());
}

namespace {

// The value a text of the held form spells; false for any other text.
bool HeldIdValue(std::string_view s, uint64_t& value) noexcept
{
    if (s.size() != FileIdText::kHeldDigits) return false;
    uint64_t v = 0;
    for (const char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else return false;
        v = (v << 4) | digit;
    }
    if ((v >> 56) == 0) return false;  // that top byte marks a text's pointer
    value = v;
    return true;
}

}  // namespace

FileIdText::FileIdText(std::string_view s)
{
    uint64_t value;
    if (HeldIdValue(s, value)) std::memcpy(raw_, &value, sizeof value);
    else Set(SharedText(s));
}

FileIdText::FileIdText(const SharedText& s)
{
    uint64_t value;
    if (HeldIdValue(s.view(), value)) std::memcpy(raw_, &value, sizeof value);
    else Set(s);
}

FileIdText FileIdText::Of(SharedTextPool& pool, std::string_view s)
{
    uint64_t value;
    if (HeldIdValue(s, value)) return FileIdText(s);
    return FileIdText(pool.Make(s));
}

void FileIdText::Set(const SharedText& text)
{
    NewText(text);
    // A pointer with its top byte set would read as a held id; no platform of ours hands one out.
    if (Held()) std::abort();
}

std::string_view FileIdText::View(char (&buffer)[kHeldDigits]) const noexcept
{
    if (!Held()) return Text().view();
    static constexpr char kDigits[] = "0123456789abcdef";
    const uint64_t value = Word();
    for (size_t i = 0; i < kHeldDigits; ++i) buffer[i] = kDigits[(value >> (60 - 4 * i)) & 15];
    return std::string_view(buffer, kHeldDigits);
}
