#pragma once
// Immutable text behind a single pointer, shared by its copies: the text fields of records kept by
// the million (the library's files), where a std::string's 32 bytes per field and a block per
// text would cost more than the rest of the record. Reads like a const std::string (c_str(),
// size(), empty(), find, ==, <) and converts to std::string_view and std::string; a new value is
// assigned whole. Copies share the bytes (a counted reference); texts made by a SharedTextPool
// lie side by side in large blocks, each block freed when the last text in it ends.
//
// The bytes are followed by a NUL; in front of them stand their size and the distance back to the
// start of their block, whose first word counts the texts that still use it. A short text in a
// pool's block (the most of a library's) has both in one word of 4 bytes: its low bit clear, the
// distance in the next 20 bits (a pool's block is 1 MB), the size in the top 11. Any other text
// has 8 bytes: the size, then a word with its low bit set and the distance above it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// The reading side of a text kind whose view() gives its text: searches, comparisons and joins as a
// const std::string has them.
template <typename Text>
class TextReading {
public:
    size_t find(std::string_view s, size_t from = 0) const { return View().find(s, from); }
    size_t find(char c, size_t from = 0) const { return View().find(c, from); }
    size_t rfind(std::string_view s, size_t from = std::string_view::npos) const { return View().rfind(s, from); }
    size_t rfind(char c, size_t from = std::string_view::npos) const { return View().rfind(c, from); }
    size_t find_last_of(std::string_view s, size_t from = std::string_view::npos) const
    {
        return View().find_last_of(s, from);
    }
    size_t find_first_of(std::string_view s, size_t from = 0) const { return View().find_first_of(s, from); }
    int compare(std::string_view s) const { return View().compare(s); }
    int compare(size_t pos, size_t count, std::string_view s) const { return View().compare(pos, count, s); }
    std::string substr(size_t pos, size_t count = std::string_view::npos) const
    {
        return std::string(View().substr(pos, count));
    }

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const Text& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend bool operator!=(const Text& a, const Text& b) { return a.view() != b.view(); }
    friend bool operator!=(const Text& a, std::string_view b) { return a.view() != b; }
    friend bool operator!=(const Text& a, const char* b) { return a.view() != std::string_view(b); }
    friend bool operator!=(const Text& a, const std::string& b) { return a.view() != std::string_view(b); }
    friend bool operator<(const Text& a, const Text& b) { return a.view() < b.view(); }
    friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(std::string_view a, const Text& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const std::string& a, const Text& b) { return a + std::string(b.view()); }
    friend std::string operator+(const char* a, const Text& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

private:
    std::string_view View() const noexcept { return static_cast<const Text&>(*this).view(); }
};

class SharedText : public TextReading<SharedText> {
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

    size_t size() const noexcept { return SizeOf(bytes_); }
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


private:
    friend class SharedTextPool;
    friend class PathText;
    explicit SharedText(char* bytes) : bytes_(bytes) {}

    static constexpr unsigned kShortSizeShift = 21;  // above the flag bit and 20 bits of distance

    static size_t SizeOf(const char* bytes) noexcept
    {
        if (!bytes) return 0;
        uint32_t word;
        std::memcpy(&word, bytes - 4, sizeof word);
        if (!(word & 1)) return word >> kShortSizeShift;
        uint32_t n;
        std::memcpy(&n, bytes - 8, sizeof n);
        return n;
    }
    static std::string_view ViewOf(const char* bytes) noexcept
    {
        return bytes ? std::string_view(bytes, SizeOf(bytes)) : std::string_view();
    }
    // One more use of the text at bytes (null: none), and the end of one.
    static void RetainBytes(char* bytes)
    {
        SharedText t(bytes);
        t.Retain();
        t.bytes_ = nullptr;
    }
    static void ReleaseBytes(char* bytes) { SharedText(bytes).Release(); }
    // A text of its own over the bytes, one more use of them.
    static SharedText Share(char* bytes)
    {
        SharedText t(bytes);
        t.Retain();
        return t;
    }

    // The word just in front of the bytes.
    uint32_t Word() const noexcept
    {
        uint32_t word;
        std::memcpy(&word, bytes_ - 4, sizeof word);
        return word;
    }
    // The distance from the start of the block to the bytes.
    static uint32_t Back(uint32_t word) noexcept { return word & 1 ? word >> 1 : (word >> 1) & 0xFFFFFu; }
    // The count of texts using the block these bytes lie in.
    std::atomic<uint32_t>& Uses() const
    {
        return *reinterpret_cast<std::atomic<uint32_t>*>(bytes_ - Back(Word()));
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

// A file path as the library's records and the file registry hold it by the million. A path read
// from an index (SharedTextPool::MakePath) shares its folder's text with the other paths of that
// folder in the pool's block and holds only its leaf (from the last separator on): a million
// paths under a few hundred folders were most of a library's texts. Any other path is one text.
// Either reads back as the very text it was given; equal texts compare equal whatever their form.
//
// A shared folder makes a path no one piece of text: there is no c_str() or view(). A caller
// reads it whole through View (into its own buffer when needed) or str(), or piece by piece
// (Folder, Leaf), as the comparisons here do.
class PathText {
public:
    static constexpr size_t npos = std::string_view::npos;

    PathText() = default;
    PathText(std::string_view s) : PathText(SharedText(s)) {}
    PathText(const char* s) : PathText(s ? std::string_view(s) : std::string_view()) {}
    PathText(const std::string& s) : PathText(std::string_view(s)) {}
    PathText(const SharedText& s) : word_(reinterpret_cast<uintptr_t>(s.bytes_)) { SharedText::RetainBytes(s.bytes_); }
    PathText(const PathText& other) : word_(other.word_) { SharedText::RetainBytes(Bytes()); }
    PathText(PathText&& other) noexcept : word_(other.word_) { other.word_ = 0; }
    PathText& operator=(const PathText& other)
    {
        PathText copy(other);
        std::swap(word_, copy.word_);
        return *this;
    }
    PathText& operator=(PathText&& other) noexcept
    {
        std::swap(word_, other.word_);
        return *this;
    }
    PathText& operator=(std::string_view s) { return *this = PathText(s); }
    PathText& operator=(const char* s) { return *this = PathText(s); }
    PathText& operator=(const std::string& s) { return *this = PathText(s); }
    PathText& operator=(const SharedText& s) { return *this = PathText(s); }
    ~PathText() { SharedText::ReleaseBytes(Bytes()); }

    bool empty() const noexcept { return word_ == 0; }
    size_t size() const noexcept { return Folder().size() + Leaf().size(); }
    size_t length() const noexcept { return size(); }
    // The shared folder (empty for a path of one text) and the rest: the path is the one, then the other.
    std::string_view Folder() const noexcept;
    std::string_view Leaf() const noexcept { return SharedText::ViewOf(Bytes()); }
    // The text a name that is the path's stem shares: the leaf, which holds the last separator.
    SharedText LeafText() const { return SharedText::Share(Bytes()); }
    // The whole path: its own bytes when it is one text, else spelled into buffer (valid while
    // both last).
    std::string_view View(std::string& buffer) const;
    std::string str() const;
    operator std::string() const { return str(); }
    // The path written after out's text.
    void AppendTo(std::string& out) const
    {
        out.append(Folder());
        out.append(Leaf());
    }

    char front() const noexcept { return Folder().empty() ? Leaf().front() : Folder().front(); }
    char back() const noexcept { return Leaf().back(); }
    size_t find(std::string_view s, size_t from = 0) const { return str().find(s, from); }
    size_t find(char c, size_t from = 0) const { return str().find(c, from); }
    size_t rfind(std::string_view s, size_t from = npos) const { return str().rfind(s, from); }
    size_t rfind(char c, size_t from = npos) const { return str().rfind(c, from); }
    size_t find_last_of(std::string_view s, size_t from = npos) const { return str().find_last_of(s, from); }
    size_t find_first_of(std::string_view s, size_t from = 0) const { return str().find_first_of(s, from); }
    std::string substr(size_t pos, size_t count = npos) const { return str().substr(pos, count); }

    bool StartsWith(std::string_view prefix) const noexcept
    {
        const std::string_view f = Folder();
        if (prefix.size() <= f.size()) return f.substr(0, prefix.size()) == prefix;
        return prefix.substr(0, f.size()) == f && Leaf().substr(0, prefix.size() - f.size()) == prefix.substr(f.size());
    }
    // As std::string_view::compare, piece by piece.
    int compare(std::string_view s) const noexcept;
    int compare(const std::string& s) const noexcept { return compare(std::string_view(s)); }
    int compare(const char* s) const { return compare(std::string_view(s)); }
    int compare(const PathText& other) const noexcept;

    friend bool operator==(const PathText& a, std::string_view b) noexcept
    {
        const std::string_view f = a.Folder();
        return b.size() == f.size() + a.Leaf().size() && b.substr(0, f.size()) == f && b.substr(f.size()) == a.Leaf();
    }
    friend bool operator==(const PathText& a, const PathText& b) noexcept
    {
        return a.word_ == b.word_ || (a.size() == b.size() && a.compare(b) == 0);
    }
    friend bool operator==(const PathText& a, const char* b) { return a == std::string_view(b); }
    friend bool operator==(const PathText& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator==(const PathText& a, const SharedText& b) { return a == b.view(); }
    friend bool operator!=(const PathText& a, const PathText& b) noexcept { return !(a == b); }
    friend bool operator!=(const PathText& a, std::string_view b) noexcept { return !(a == b); }
    friend bool operator!=(const PathText& a, const char* b) { return !(a == b); }
    friend bool operator!=(const PathText& a, const std::string& b) { return !(a == b); }
    friend bool operator!=(const PathText& a, const SharedText& b) { return !(a == b); }
    friend bool operator<(const PathText& a, const PathText& b) noexcept { return a.compare(b) < 0; }
    friend std::string operator+(const PathText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(std::string_view a, const PathText& b)
    {
        std::string out(a);
        b.AppendTo(out);
        return out;
    }
    friend std::string operator+(const std::string& a, const PathText& b) { return std::string_view(a) + b; }
    friend std::string operator+(const char* a, const PathText& b) { return std::string_view(a) + b; }
    friend std::ostream& operator<<(std::ostream& os, const PathText& t) { return os << t.Folder() << t.Leaf(); }

private:
    friend class SharedTextPool;
    static constexpr uintptr_t kShared = uintptr_t(1) << 63;  // the leaf of a shared folder
    char* Bytes() const noexcept { return reinterpret_cast<char*>(word_ & ~kShared); }

    uintptr_t word_ = 0;  // a text's bytes; with kShared, a leaf's, its folder's distance in front of its header
};

// The stem of a path: its last component (after the last "/" or "\") less the extension (from
// the component's last "." unless that is its first byte). A view into the path's own bytes.
std::string_view PathStemView(std::string_view path) noexcept;

// A file's name as a library record holds it: most names are the stem of the record's path, and
// a million names beside a million paths were a third of the library's texts. Such a name shares
// the path's text and shows its stem; any other name is a text of its own. Reads like a
// SharedText, but a stem is no NUL-ended text: there is no c_str().
//
// Which of the two the held text is follows from the text itself: a text holding a path separator
// is a path, whose stem is the name (a stem holds no separator); else it is the name. A name of
// its own that holds a separator, or ends in a NUL, is held with a NUL after it, which the reading
// takes off again; a path ending in a NUL is never shared.
class StemText : public TextReading<StemText> {
public:
    static constexpr size_t npos = std::string_view::npos;

    StemText() = default;
    StemText(std::string_view s) : text_(OwnForm(s)) {}
    StemText(const char* s) : StemText(s ? std::string_view(s) : std::string_view()) {}
    StemText(const std::string& s) : StemText(std::string_view(s)) {}
    StemText(const SharedText& s) : text_(NeedsMark(s.view()) ? SharedText(OwnForm(s.view())) : s) {}
    StemText& operator=(std::string_view s) { return *this = StemText(s); }
    StemText& operator=(const char* s) { return *this = StemText(s); }
    StemText& operator=(const std::string& s) { return *this = StemText(s); }
    StemText& operator=(const SharedText& s) { return *this = StemText(s); }

    // The name, sharing the path's text when it is that path's stem; else a text of its own.
    static StemText Of(const SharedText& path, std::string_view name)
    {
        StemText t;
        if (SharesPath(path.view(), name)) t.text_ = path;
        else t = StemText(name);
        return t;
    }
    // The same for a path that may share its folder: the name shares the path's leaf.
    static StemText Of(const PathText& path, std::string_view name)
    {
        return SharesPath(path.Leaf(), name) ? Of(path.LeafText(), name) : StemText(name);
    }
    // True when a name made by Of from that path and name shares the path's text.
    static bool SharesPath(std::string_view path, std::string_view name) noexcept
    {
        return HasSeparator(path) && !Marked(path) && PathStemView(path) == name;
    }
    // True when this name shares a path's text rather than holding its own.
    bool IsStem() const noexcept { return !Marked(text_.view()) && HasSeparator(text_.view()); }

    std::string_view view() const noexcept
    {
        const std::string_view t = text_.view();
        if (Marked(t)) return t.substr(0, t.size() - 1);
        return HasSeparator(t) ? PathStemView(t) : t;
    }
    size_t size() const noexcept { return view().size(); }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return view().empty(); }
    const char* data() const noexcept { return view().data(); }
    const char* begin() const { return data(); }
    const char* end() const { return data() + size(); }
    char operator[](size_t i) const { return view()[i]; }
    char front() const { return view().front(); }
    char back() const { return view().back(); }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }


private:
    // Looked for char by char: find_first_of calls memchr for every byte, and a name is read often.
    static bool HasSeparator(std::string_view t) noexcept
    {
        for (const char c : t)
            if (c == '/' || c == '\\') return true;
        return false;
    }
    static bool Marked(std::string_view t) noexcept { return !t.empty() && t.back() == '\0'; }
    static bool NeedsMark(std::string_view name) noexcept { return HasSeparator(name) || Marked(name); }
    static SharedText OwnForm(std::string_view name)
    {
        if (!NeedsMark(name)) return SharedText(name);
        std::string marked(name);
        marked.push_back('\0');
        return SharedText(marked);
    }

    SharedText text_;
};

class SharedTextPool;

// A file id as the library's records and the file registry hold it by the million: an id of the
// registry's own form (16 lower-case hexadecimal digits) is held as the 8 bytes it spells rather
// than as a text of 21 bytes; any other id is a SharedText. Either reads back as the very text it
// was given. There is no view(): a held id spells its text only into a buffer (View) or a string.
//
// Which of the two the 8 bytes hold follows from their top byte: a text's pointer has it clear
// (no process address reaches 2^56), a held id has it set. An id whose first two digits are "00"
// is therefore kept as text, as is one in upper case or of another length.
class FileIdText {
public:
    static constexpr size_t kHeldDigits = 16;

    FileIdText() noexcept { NewText(SharedText()); }
    FileIdText(std::string_view s);
    FileIdText(const char* s) : FileIdText(s ? std::string_view(s) : std::string_view()) {}
    FileIdText(const std::string& s) : FileIdText(std::string_view(s)) {}
    // Shares s when it is kept as text.
    FileIdText(const SharedText& s);
    FileIdText(const FileIdText& other)
    {
        if (other.Held()) std::memcpy(raw_, other.raw_, sizeof raw_);
        else NewText(other.Text());
    }
    FileIdText(FileIdText&& other) noexcept
    {
        std::memcpy(raw_, other.raw_, sizeof raw_);  // a text's pointer moves over
        other.NewText(SharedText());
    }
    FileIdText& operator=(const FileIdText& other)
    {
        FileIdText copy(other);
        Swap(copy);
        return *this;
    }
    FileIdText& operator=(FileIdText&& other) noexcept
    {
        Swap(other);
        return *this;
    }
    ~FileIdText()
    {
        if (!Held()) Text().~SharedText();
    }
    // The id, its text made in the pool when it is kept as text.
    static FileIdText Of(SharedTextPool& pool, std::string_view s);

    bool empty() const noexcept { return Word() == 0; }
    size_t size() const noexcept { return Held() ? kHeldDigits : Text().size(); }
    // The text, spelled into buffer when the id is held: valid while both last.
    std::string_view View(char (&buffer)[kHeldDigits]) const noexcept;
    std::string str() const
    {
        char buffer[kHeldDigits];
        return std::string(View(buffer));
    }
    operator std::string() const { return str(); }

    friend bool operator==(const FileIdText& a, const FileIdText& b) noexcept
    {
        // Every id of the held form is held, so a held id never equals a text.
        if (a.Held() || b.Held()) return a.Word() == b.Word();
        return a.Text().view() == b.Text().view();
    }
    friend bool operator==(const FileIdText& a, std::string_view b) noexcept
    {
        char buffer[kHeldDigits];
        return a.View(buffer) == b;
    }
    friend bool operator==(const FileIdText& a, const char* b) { return a == std::string_view(b); }
    friend bool operator==(const FileIdText& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator!=(const FileIdText& a, const FileIdText& b) noexcept { return !(a == b); }
    friend bool operator!=(const FileIdText& a, std::string_view b) noexcept { return !(a == b); }
    friend bool operator!=(const FileIdText& a, const char* b) { return !(a == b); }
    friend bool operator!=(const FileIdText& a, const std::string& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& os, const FileIdText& id)
    {
        char buffer[kHeldDigits];
        return os << id.View(buffer);
    }

private:
    uint64_t Word() const noexcept
    {
        uint64_t word;
        std::memcpy(&word, raw_, sizeof word);
        return word;
    }
    bool Held() const noexcept { return (Word() >> 56) != 0; }
    const SharedText& Text() const noexcept { return *std::launder(reinterpret_cast<const SharedText*>(raw_)); }
    SharedText& Text() noexcept { return *std::launder(reinterpret_cast<SharedText*>(raw_)); }
    void NewText(const SharedText& text) noexcept { new (raw_) SharedText(text); }
    void NewText(SharedText&& text) noexcept { new (raw_) SharedText(std::move(text)); }
    void Set(const SharedText& text);  // a text, or the held id it spells
    void Swap(FileIdText& other) noexcept
    {
        unsigned char t[sizeof raw_];
        std::memcpy(t, raw_, sizeof raw_);
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memcpy(other.raw_, t, sizeof raw_);
    }

    alignas(uint64_t) unsigned char raw_[sizeof(uint64_t)];  // a held id, or a SharedText
};
static_assert(sizeof(SharedText) == sizeof(uint64_t));

// Makes texts side by side in large blocks (for a whole index read at once). The texts outlive
// the pool; a block is freed when the pool and every text in it have ended.
class SharedTextPool {
public:
    SharedTextPool() = default;
    SharedTextPool(const SharedTextPool&) = delete;
    SharedTextPool& operator=(const SharedTextPool&) = delete;
    ~SharedTextPool();
    SharedText Make(std::string_view s);
    // A path whose folder's text the pool's other paths of that folder in the block share.
    PathText MakePath(std::string_view path);

private:
    void StartBlock();

    char* block_ = nullptr;  // the block being filled; the pool holds one use of it
    size_t used_ = 0;
    size_t capacity_ = 0;
    std::unordered_map<std::string_view, uint32_t> folders_;  // the block's folders: where their bytes lie
    const char* lastFolder_ = nullptr;  // the block's folder made or found last
};
