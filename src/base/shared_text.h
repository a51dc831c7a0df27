#pragma once
// Immutable text behind a single pointer, shared by its copies: the text fields of records kept by
// the million (the library's files), where a std::string's 32 bytes per field and a block per
// text would cost more than the rest of the record. Reads like a const std::string (c_str(),
// size(), empty(), find, ==, <) and converts to std::string_view and std::string; a new value is
// assigned whole. Copies share the bytes (a counted reference); texts made by a SharedTextPool
// lie side by side in large blocks, each block freed when the last text in it ends.
//
// The bytes are followed by a NUL; in front of them stand their size and the distance back to the
// start of their block, whose first word counts the texts that still use it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class SharedText {
public:
    static constexpr size_t npos = std::string_view::npos;

    SharedText() = default;
    SharedText(std::string_view s) { bytes_ = MakeAlone(s); }
    SharedText(const char* s) : SharedText(s ? std::string_view(s) : std::string_view()) {}
    SharedText(const std::string& s) : SharedText(std::string_view(s)) {}
    SharedText(const SharedText& other) : bytes_(other.bytes_) { Retain(); }
    SharedText(SharedText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
    SharedText& operator=(const SharedText& other)
    {
        SharedText copy(other);
        std::swap(bytes_, copy.bytes_);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    SharedText& operator=(std::string_view s) { return *this = SharedText(s); }
    SharedText& operator=(const char* s) { return *this = SharedText(s); }
    SharedText& operator=(const std::string& s) { return *this = SharedText(s); }
    ~SharedText() { Release(); }

    size_t size() const noexcept
    {
        if (!bytes_) return 0;
        uint32_t n;
        std::memcpy(&n, bytes_ - 8, sizeof n);
        return n;
    }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return bytes_ == nullptr; }
    const char* data() const noexcept { return bytes_ ? bytes_ : ""; }
    const char* c_str() const { return data(); }
    const char* begin() const { return data(); }
    const char* end() const { return data() + size(); }
    char operator[](size_t i) const { return data()[i]; }
    char front() const { return data()[0]; }
    char back() const { return data()[size() - 1]; }
    std::string_view view() const noexcept { return std::string_view(data(), size()); }
    std::string str() const { return std::string(data(), size()); }
    // Never throws, so that hash tables keyed by a text hash it again rather than keep its hash.
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    size_t find(std::string_view s, size_t from = 0) const { return view().find(s, from); }
    size_t find(char c, size_t from = 0) const { return view().find(c, from); }
    size_t rfind(std::string_view s, size_t from = npos) const { return view().rfind(s, from); }
    size_t rfind(char c, size_t from = npos) const { return view().rfind(c, from); }
    size_t find_last_of(std::string_view s, size_t from = npos) const { return view().find_last_of(s, from); }
    size_t find_first_of(std::string_view s, size_t from = 0) const { return view().find_first_of(s, from); }
    int compare(std::string_view s) const { return view().compare(s); }
    int compare(size_t pos, size_t count, std::string_view s) const { return view().compare(pos, count, s); }
    std::string substr(size_t pos, size_t count = npos) const { return std::string(view().substr(pos, count)); }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend bool operator!=(const SharedText& a, const SharedText& b) { return a.view() != b.view(); }
    friend bool operator!=(const SharedText& a, std::string_view b) { return a.view() != b; }
    friend bool operator!=(const SharedText& a, const char* b) { return a.view() != std::string_view(b); }
    friend bool operator!=(const SharedText& a, const std::string& b) { return a.view() != std::string_view(b); }
    friend bool operator<(const SharedText& a, const SharedText& b) { return a.view() < b.view(); }
    friend std::string operator+(const SharedText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + std::string(b.view()); }
    friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.view(); }

private:
    friend class SharedTextPool;
    explicit SharedText(char* bytes) : bytes_(bytes) {}

    // The count of texts using the block these bytes lie in.
    std::atomic<uint32_t>& Uses() const
    {
        uint32_t back;
        std::memcpy(&back, bytes_ - 4, sizeof back);
        return *reinterpret_cast<std::atomic<uint32_t>*>(bytes_ - back);
    }
    void Retain()
    {
        if (bytes_) Uses().fetch_add(1, std::memory_order_relaxed);
    }
    void Release()
    {
        if (bytes_ && Uses().fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock(bytes_);
        bytes_ = nullptr;
    }
    static char* MakeAlone(std::string_view s);  // null for the empty text
    static void FreeBlock(char* bytes);

    char* bytes_ = nullptr;  // null for the empty text
};

// Makes texts side by side in large blocks (for a whole index read at once). The texts outlive
// the pool; a block is freed when the pool and every text in it have ended.
class SharedTextPool {
public:
    SharedTextPool() = default;
    SharedTextPool(const SharedTextPool&) = delete;
    SharedTextPool& operator=(const SharedTextPool&) = delete;
    ~SharedTextPool();
    SharedText Make(std::string_view s);

private:
    char* block_ = nullptr;  // the block being filled; the pool holds one use of it
    size_t used_ = 0;
    size_t capacity_ = 0;
};
