#pragma once

// The one JSON document reader. Every JSON file and block the program reads (project files,
// recipes and chains, bus templates, trace files, embedded manifests, print records) goes through
// it. The parser is lenient: it never fails and never reports an error; it returns whatever it
// could read. The accessors never fail either: a missing element or member, or a value of another
// kind, gives the shared null value or the caller's default.
//
//   JsonValue root = ParseJson(text);
//   float gain = JsonAsNumber(JsonMember(root, "masterGain"), 1.0f);
//   const JsonValue& events = JsonMember(root, "events");
//   for (int i = 0; i < JsonArraySize(events); i++) ReadEvent(JsonArrayAt(events, i));
//   std::string name = JsonMember(root, "name").text;  // empty unless a string

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class JsonKind : uint32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

// Memory for the nodes of one parsed document: handed out from large blocks while a parse into
// it runs, and given back all at once when the arena ends, so that a large document costs no
// allocation or release per node. The tree must end before its arena.
class JsonArena {
public:
    JsonArena() = default;
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;
    ~JsonArena();
    // 16-byte aligned; throws std::bad_alloc when no memory is left.
    void* Allocate(size_t bytes);
    // The size of the next block to take (at least), for a document of about this many bytes.
    void Expect(size_t bytes) { nextBlock_ = bytes > nextBlock_ ? bytes : nextBlock_; }

private:
    std::vector<void*> blocks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlock_ = size_t(64) << 10;
};

// Storage for a node's text or list: from the arena of the parse running on this thread, if any
// (fromArena set), else from the heap.
void* JsonAllocateNode(size_t bytes, bool& fromArena);

// The text of a string value or of a member key: owned UTF-8 bytes reached through a single
// pointer (the size is kept in front of the bytes, a NUL after them; the lowest bit of the size
// word says the bytes lie in an arena and are not freed one by one). Reads like a const
// std::string: c_str(), size(), empty(), ==, and it converts to std::string and std::string_view.
class JsonText {
public:
    JsonText() = default;
    JsonText(std::string_view s) { Assign(s); }
    JsonText(const char* s) { Assign(s ? std::string_view(s) : std::string_view()); }
    JsonText(const std::string& s) { Assign(s); }
    JsonText(const JsonText& other) { Assign(other.view()); }
    JsonText(JsonText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    JsonText& operator=(const JsonText& other)
    {
        if (this != &other) {
            JsonText copy(other);
            std::swap(block_, copy.block_);
        }
        return *this;
    }
    JsonText& operator=(JsonText&& other) noexcept
    {
        std::swap(block_, other.block_);
        return *this;
    }
    ~JsonText()
    {
        if (!OwnsNothing()) ::operator delete(block_);
    }

    size_t size() const { return block_ ? *reinterpret_cast<const size_t*>(block_) >> 1 : 0; }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    const char* data() const { return block_ ? block_ + sizeof(size_t) : ""; }
    const char* c_str() const { return data(); }
    const char* begin() const { return data(); }
    const char* end() const { return data() + size(); }
    char operator[](size_t i) const { return data()[i]; }
    std::string_view view() const { return std::string_view(data(), size()); }
    std::string str() const { return std::string(data(), size()); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }

    friend bool operator==(const JsonText& a, const JsonText& b) { return a.view() == b.view(); }
    friend bool operator==(const JsonText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const JsonText& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const JsonText& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& os, const JsonText& t) { return os << t.view(); }

    // The same bytes without a copy when the text is held by an arena (which must outlive the
    // result) or empty; any other text is copied.
    static JsonText Share(const JsonText& text)
    {
        JsonText out;
        if (text.OwnsNothing()) out.block_ = text.block_;
        else out.Assign(text.view());
        return out;
    }

    // Nothing to free: empty, or held by an arena.
    bool OwnsNothing() const { return !block_ || (*reinterpret_cast<const size_t*>(block_) & 1) != 0; }

private:
    void Assign(std::string_view s)
    {
        if (s.empty()) return;
        bool fromArena = false;
        block_ = static_cast<char*>(JsonAllocateNode(sizeof(size_t) + s.size() + 1, fromArena));
        *reinterpret_cast<size_t*>(block_) = s.size() << 1 | (fromArena ? 1 : 0);
        std::memcpy(block_ + sizeof(size_t), s.data(), s.size());
        block_[sizeof(size_t) + s.size()] = '\0';
    }

    char* block_ = nullptr;  // null for the empty text
};

// Whether an element owns nothing that must be freed (it holds nothing, or only what an arena
// holds), so that freeing a list of such elements needs no destructor calls (specialised for
// JsonValue and members below).
template <typename T>
struct JsonListLeaf {
    static bool Is(const T&) { return false; }
};

// The items of an array or the members of an object: an owned, contiguous list reached through a
// single pointer, so that the nodes of a large, curve-heavy document stay small. Reads like a
// std::vector (size, [], range-for); copies are deep. A list built by the parser remembers when
// none of its elements owns anything (numbers, flags, nulls, or nodes held by an arena), which
// makes freeing a curve one call and a list in an arena none; any mutable access forgets it.
template <typename T>
class JsonList {
public:
    JsonList() = default;
    JsonList(const JsonList& other)
    {
        reserve(other.size());
        for (const T& item : other) emplace_back(item);
        if (!block_) return;
        bool leaves = true;
        for (const T& item : *this) leaves = leaves && JsonListLeaf<T>::Is(item);
        block_->leavesOnly = leaves;
    }
    JsonList(JsonList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    JsonList& operator=(const JsonList& other)
    {
        if (this != &other) {
            JsonList copy(other);
            std::swap(block_, copy.block_);
        }
        return *this;
    }
    JsonList& operator=(JsonList&& other) noexcept
    {
        if (this != &other) {
            Release();
            block_ = other.block_;
            other.block_ = nullptr;
        }
        return *this;
    }
    ~JsonList() { Release(); }

    size_t size() const { return block_ ? block_->size : 0; }
    size_t capacity() const { return block_ ? block_->capacity : 0; }
    bool empty() const { return size() == 0; }
    const T* data() const { return block_ ? Items() : nullptr; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    const T& operator[](size_t i) const { return Items()[i]; }
    const T& front() const { return Items()[0]; }
    const T& back() const { return Items()[size() - 1]; }
    T* data() { return block_ ? Mutable() : nullptr; }
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    T& operator[](size_t i) { return Mutable()[i]; }
    T& front() { return Mutable()[0]; }
    T& back() { return Mutable()[size() - 1]; }

    void reserve(size_t count)
    {
        if (count <= capacity()) return;
        bool fromArena = false;
        Header* grown = static_cast<Header*>(JsonAllocateNode(sizeof(Header) + count * sizeof(T), fromArena));
        grown->size = size();
        grown->capacity = count;
        grown->leavesOnly = block_ ? block_->leavesOnly : true;
        grown->arena = fromArena;
        grown->alike = false;
        T* to = reinterpret_cast<T*>(grown + 1);
        for (size_t i = 0; i < size(); i++) {
            new (to + i) T(std::move(Items()[i]));
            Items()[i].~T();
        }
        if (block_ && !block_->arena) ::operator delete(block_);
        block_ = grown;
    }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (size() == capacity()) reserve(capacity() ? capacity() * 2 : 4);
        T* slot = new (Items() + block_->size) T(std::forward<Args>(args)...);
        block_->size++;
        block_->leavesOnly = false;
        block_->alike = false;
        return *slot;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void pop_back()
    {
        Items()[size() - 1].~T();
        block_->size--;
    }
    void clear() { Release(); }
    // Replaces the list by `count` elements moved out of `first`, in one allocation.
    void assign_moved(T* first, size_t count)
    {
        Release();
        if (count == 0) return;
        reserve(count);
        T* to = Items();
        bool leaves = true;
        for (size_t i = 0; i < count; i++) {
            leaves = leaves && JsonListLeaf<T>::Is(first[i]);
            new (to + i) T(std::move(first[i]));
        }
        block_->size = count;
        block_->leavesOnly = leaves;
    }
    // Replaces the list by `count` elements that make(slot, index) constructs in place, in one
    // allocation; `leaves` says that none of them owns anything, `alike` that all are of one kind.
    template <typename Make>
    void assign_made(size_t count, bool leaves, bool alike, Make make)
    {
        Release();
        if (count == 0) return;
        reserve(count);
        T* to = Items();
        for (size_t i = 0; i < count; i++) make(to + i, i);
        block_->size = count;
        block_->leavesOnly = leaves;
        block_->alike = alike;
    }
    // All elements are of one kind, as their maker said, and none has been reached for a change
    // since: a reader may judge the whole list by its first element.
    bool Alike() const { return block_ && block_->alike; }
    // Nothing to free: empty, or held by an arena with elements that own nothing either.
    bool OwnsNothing() const { return !block_ || (block_->arena && block_->leavesOnly); }

private:
    struct Header {
        size_t size;
        size_t capacity : 61;
        size_t leavesOnly : 1;
        size_t arena : 1;  // the block lies in an arena: not freed on its own
        size_t alike : 1;  // see Alike()
    };
    static_assert(sizeof(Header) % 16 == 0, "items must stay aligned after the header");

    T* Items() const { return reinterpret_cast<T*>(block_ + 1); }
    T* Mutable()
    {
        block_->leavesOnly = false;  // the caller may give an element something to own
        block_->alike = false;       // or another kind
        return Items();
    }
    void Release()
    {
        if (!block_) return;
        if (!block_->leavesOnly)
            for (size_t i = 0; i < block_->size; i++) Items()[i].~T();
        if (!block_->arena) ::operator delete(block_);
        block_ = nullptr;
    }

    Header* block_ = nullptr;
};

// One node of the tree. Every node has all fields; those that do not belong to its kind are zero
// or empty. A node owns its items and members; the tree is freed with its root.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    JsonText text;                                      // UTF-8
    JsonList<JsonValue> items;                          // array elements in document order
    JsonList<std::pair<JsonText, JsonValue>> members;   // document order, duplicates kept
};

template <>
struct JsonListLeaf<JsonValue> {
    static bool Is(const JsonValue& v) { return v.text.OwnsNothing() && v.items.OwnsNothing() && v.members.OwnsNothing(); }
};

template <>
struct JsonListLeaf<std::pair<JsonText, JsonValue>> {
    static bool Is(const std::pair<JsonText, JsonValue>& m)
    {
        return m.first.OwnsNothing() && JsonListLeaf<JsonValue>::Is(m.second);
    }
};

// Containers nest at most this many levels below the root; anything deeper reads as null.
inline constexpr int kJsonMaxDepth = 64;

// Parses the text up to its first NUL (or its end); whatever follows the first value is ignored.
JsonValue ParseJson(const char* text);
JsonValue ParseJson(const std::string& text);

// The parser's parts. The cursor points into NUL-terminated text and is left after what was read.
JsonValue ParseJsonValue(const char*& cursor, int depth);
double ParseJsonNumber(const char*& cursor);
std::string ParseJsonString(const char*& cursor);

// Where the text first breaks the JSON grammar outside strings (a letter in a number, "tru",
// NaN, a single-quoted key, a missing comma), or npos when it is exactly one JSON value with white
// space around it. The parser above reads past such errors; a file that must not be read in part
// is checked with this first. Strings are taken as they stand up to their closing quote.
size_t JsonSyntaxErrorAt(std::string_view text);

// A parse that is also the syntax check: the tree ParseJson gives and the verdict
// JsonSyntaxErrorAt would give, from one pass over the text. The text must end in a NUL just past
// its end; a NUL before that is an error like any other (so a Sound text holds none). Broken: the
// parse stopped at the first error, so the tree is partial. Unsure (values nested too deep, or a \u escape running into a quote): the tree is
// complete and the verdict is JsonSyntaxErrorAt's to give. Given an arena, the tree is built in
// it (and must end before it).
enum class JsonSyntax { Sound, Broken, Unsure };

// Counts the elements of chosen lists while a checked parse runs, and stops the parse (Broken,
// exceeded set) once their weighted sum passes the limit, so that a document of millions of empty
// elements is not built into a tree first. A list is a member of the root object, or of an object
// that is itself a member of the root (parent), with this key and an array as its value;
// duplicates of either key count as often as they stand. After a sound parse, total is the sum
// over every element of every such list.
struct JsonListWatch {
    struct List {
        std::string_view parent;  // empty: a member of the root object
        std::string_view key;
        size_t weight;
    };
    const List* lists = nullptr;
    size_t count = 0;
    size_t limit = SIZE_MAX;
    size_t total = 0;
    bool exceeded = false;
};

JsonValue ParseJsonChecked(std::string_view text, JsonSyntax& verdict, JsonArena* arena = nullptr,
                           JsonListWatch* watch = nullptr);

// The immutable null value that stands for every missing element or member.
const JsonValue& JsonSharedNull();

// Element `index` of an array, or the shared null value (any kind may be asked).
const JsonValue& JsonArrayAt(const JsonValue& value, int32_t index);
// The first member with exactly these bytes as key (document order), or the shared null value.
const JsonValue& JsonMember(const JsonValue& value, std::string_view key);
// For a record read member by member: out[k] is JsonMember(value, keys[k]) for each of the count
// distinct keys, found in one pass over the members. Keys listed in the order a writer writes
// them cost one comparison per member, and a few more where the writer left members out.
void JsonMembersByKey(const JsonValue& value, const std::string_view* keys, size_t count, const JsonValue** out);
// Number of items; 0 for every kind but array.
int32_t JsonArraySize(const JsonValue& value);

// A flag only from true/false, a number only from a number; otherwise the default.
bool JsonAsBool(const JsonValue& value, bool defaultValue);
float JsonAsNumber(const JsonValue& value, float defaultValue);
// Truncated toward zero; a number outside the 32-bit range, or NaN, gives INT32_MIN.
int32_t JsonAsInt(const JsonValue& value, int32_t defaultValue);
