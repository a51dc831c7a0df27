#include "base/shared_text.h"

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
    if (!block_ || used_ + need > capacity_) {
        char* block = NewBlock(kPoolBlockBytes, 1);
        if (block_) SharedText(block_ + kBlockHeader + kShortHeader).Release();
        block_ = block;
        capacity_ = kPoolBlockBytes;
        // The pool's own use is held through a first, empty text at the block's start.
        PlaceText(block_, block_ + kBlockHeader, std::string_view(), true);
        used_ = kBlockHeader + kShortHeader + 1;
    }
    char* bytes = PlaceText(block_, block_ + used_, s, true);
    used_ += need;
    reinterpret_cast<std::atomic<uint32_t>*>(block_)->fetch_add(1, std::memory_order_relaxed);
    return SharedText(bytes);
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
