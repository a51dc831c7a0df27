#include "base/shared_text.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

// A block starts with its use count; each text in it is its size, the distance back to the
// block's start, its bytes and a NUL.
constexpr size_t kBlockHeader = 8;
constexpr size_t kTextHeader = 8;
constexpr size_t kPoolBlockBytes = size_t(1) << 20;

// Writes a text at `at` inside `block` and returns where its bytes begin.
char* PlaceText(char* block, char* at, std::string_view s)
{
    const uint32_t size = uint32_t(s.size());
    const uint32_t back = uint32_t(at + kTextHeader - block);
    std::memcpy(at, &size, sizeof size);
    std::memcpy(at + 4, &back, sizeof back);
    char* bytes = at + kTextHeader;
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
    const size_t slash = path.find_last_of("/\\");
    std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    if (dot != std::string_view::npos && dot > 0) leaf = leaf.substr(0, dot);
    return leaf;
}

char* SharedText::MakeAlone(std::string_view s)
{
    if (s.empty()) return nullptr;
    if (s.size() > std::numeric_limits<uint32_t>::max() - 64) throw std::bad_alloc();
    char* block = NewBlock(kBlockHeader + kTextHeader + s.size() + 1, 1);
    return PlaceText(block, block + kBlockHeader, s);
}

void SharedText::FreeBlock(char* bytes)
{
    uint32_t back;
    std::memcpy(&back, bytes - 4, sizeof back);
    std::free(bytes - back);
}

SharedTextPool::~SharedTextPool()
{
    if (block_) SharedText(block_ + kBlockHeader + kTextHeader).Release();  // the pool's own use
}

SharedText SharedTextPool::Make(std::string_view s)
{
    if (s.empty()) return SharedText();
    const size_t need = kTextHeader + s.size() + 1;
    // A text longer than a block's share stands alone.
    if (need > kPoolBlockBytes / 8) return SharedText(s);
    if (!block_ || used_ + need > capacity_) {
        char* block = NewBlock(kPoolBlockBytes, 1);
        if (block_) SharedText(block_ + kBlockHeader + kTextHeader).Release();
        block_ = block;
        capacity_ = kPoolBlockBytes;
        // The pool's own use is held through a first, empty text at the block's start.
        PlaceText(block_, block_ + kBlockHeader, std::string_view());
        used_ = kBlockHeader + kTextHeader + 1;
    }
    char* bytes = PlaceText(block_, block_ + used_, s);
    used_ += need;
    reinterpret_cast<std::atomic<uint32_t>*>(block_)->fetch_add(1, std::memory_order_relaxed);
    return SharedText(bytes);
}
