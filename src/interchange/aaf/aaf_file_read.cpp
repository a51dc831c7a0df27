// Loading a document from structured storage: every object storage once, both byte orders,
// with every count and length checked against the stream that holds it.

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

#include "base/text_utils.h"
#include "interchange/aaf/aaf_document.h"

namespace {

// Upper bounds, in bytes, handed to ReadStream: 16 << 20 is 16,777,216 for an object's property
// stream. Index streams and the referenced-property table get four times that.
constexpr uint64_t kMaxPropertiesStream = 16ull << 20;
constexpr uint64_t kMaxIndexStream = 64ull << 20;
constexpr size_t kMaxDropNotes = 64;  // named; the rest are only counted

// A read position over bytes that it does not own. Get checks nothing, so a caller first asks Has
// for the whole run it is about to take. Has subtracts instead of adding, so a huge k cannot wrap
// around. Bytes 01 02 read with k = 2 give 0x0102 when big is set and 0x0201 when it is not.
struct Cursor {
    const uint8_t* p;
    size_t n, at = 0;
    bool big;
    bool Has(size_t k) const { return at <= n && k <= n - at; }
    uint64_t Get(size_t k)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < k; ++i) v |= uint64_t(p[at + (big ? k - 1 - i : i)]) << (8 * i);
        at += k;
        return v;
    }
};

// Builds the object tree by recursion: ReadObject makes one object from a storage and hands each
// property to Decode, which calls ReadObject again, one level deeper, for the objects it owns.
// Failures take two routes. Note and Drop record a lost part and the load goes on, while a stream
// that Read cannot deliver sets damage, which makes LoadDocument refuse the whole file.
class StorageReader {
public:
    StorageReader(const CfbReader& cfb, AafDocument& doc) : cfb_(cfb), doc_(doc), visited_(cfb.Entries().size(), 0) {}

    // Null, with a note naming the storage, when the object cannot be read.
    AafObject* ReadObject(uint32_t entry, int depth)
    {
        const auto& entries = cfb_.Entries();
        // Comes before any indexing by entry. It returns without a note because PlaceOf would call
        // an entry outside the table "the root".
        if (entry >= entries.size()) return nullptr;
        if (depth > kAafMaxDepth) return Drop(entry, "nested too deeply");
        if (!entries[entry].isStorage) return Drop(entry, "is a stream where an object belongs");
        if (visited_[entry]) return Drop(entry, "is owned twice");
        // Set before the children are read, so a storage that leads back to itself is dropped as
        // owned twice instead of recursing.
        visited_[entry] = 1;
        int propsEntry = cfb_.FindChild(entry, u"properties");
        std::vector<uint8_t> bytes;
        if (propsEntry < 0) return Drop(entry, "has no properties");
        // No note is needed here: Read has already recorded the damage that fails the load.
        if (!Read(uint32_t(propsEntry), &bytes, kMaxPropertiesStream)) return nullptr;
        // The stream starts with a byte-order mark (0x4C little, 0x42 big), one byte that is
        // skipped and a 16-bit property count, hence the minimum of 4 and the cursor's start at 2.
        if (bytes.size() < 4 || (bytes[0] != 0x4C && bytes[0] != 0x42)) return Drop(entry, "has damaged properties");
        bool big = bytes[0] == 0x42;
        AafObject* obj = NewAafObject(doc_, entries[entry].clsid);
        obj->bigEndian = big;
        // The file's own class definitions come in through this same walk, so the class can only
        // be judged afterwards, in NoteUndefinedClasses.
        if (depth > 0 && !FindAafClass(obj->classId)) unknownClasses_.emplace_back(obj, entry);  // the root has a class of its own
        Cursor c{bytes.data(), bytes.size(), 2, big};
        uint16_t count = uint16_t(c.Get(2));
        // Each table entry takes 6 bytes, so 3 properties need 18 bytes after the first 4. If the
        // table does not fit, the object is still returned, without properties, so its owner keeps
        // the reference.
        if (!c.Has(size_t(count) * 6)) {
            Note(entry, "has damaged properties - all of them left out");
            return obj;
        }
        struct Entry { uint16_t pid, form, length; };
        std::vector<Entry> table(count);
        // Braces evaluate their items from left to right, which the three reads depend on; as
        // plain function arguments their order would not be fixed.
        for (Entry& e : table) e = {uint16_t(c.Get(2)), uint16_t(c.Get(2)), uint16_t(c.Get(2))};
        for (const Entry& e : table) {
            // A value's place follows from the lengths before it, so nothing after a cut value can
            // be located. Properties already decoded stay.
            if (!c.Has(e.length)) {
                Note(entry, "has properties cut short - the rest left out");
                break;
            }
            const uint8_t* value = bytes.data() + c.at;
            // Values lie back to back in table order: with 3 entries they start at 22, and a first
            // length of 4 puts the second at 26. The position moves on before Decode, so a
            // property that is left out does not shift the next one.
            c.at += e.length;
            AafProperty p;
            p.pid = e.pid;
            p.form = AafStoredForm(e.form);
            if (!Decode(entry, big, value, e.length, &p, depth)) continue;
            obj->properties.push_back(std::move(p));
        }
        return obj;
    }

    // Objects whose class neither this library nor the file's own class definitions know: their
    // class id is damaged, and nobody can read them as what they were.
    void NoteUndefinedClasses()
    {
        std::set<AafAuid> defined;
        // Needs doc_.metaDictionary, so LoadDocument sets that before it calls this method.
        for (const AafObject* def : AafGetStrongList(doc_.metaDictionary, aafpid::kMetaClassDefinitions)) {
            AafAuid id;
            if (AafGetAuid(def, aafpid::kMetaIdentification, &id)) defined.insert(id);
        }
        for (const auto& [obj, entry] : unknownClasses_)
            if (!defined.count(obj->classId)) Note(entry, "has a class the file does not define (" + AuidText(obj->classId) + ")");
    }

    // After 7 bytes of byte order, path count and a skipped field come 16-bit property ids, with 0
    // closing each path: 5 7 0 9 0 gives {5, 7} and {9}. Empty paths are kept too, because a weak
    // reference's tag is an index into this list. A missing stream is no damage.
    void ReadReferencedProperties(uint32_t root)
    {
        int e = cfb_.FindChild(root, u"referenced properties");
        std::vector<uint8_t> b;
        if (e < 0 || !Read(uint32_t(e), &b, kMaxIndexStream) || b.size() < 7) return;
        Cursor c{b.data(), b.size(), 1, b[0] == 0x42};
        uint16_t paths = uint16_t(c.Get(2));
        c.Get(4);
        std::vector<uint16_t> path;
        while (doc_.referencedPaths.size() < paths && c.Has(2)) {
            uint16_t pid = uint16_t(c.Get(2));
            if (pid == 0) {
                doc_.referencedPaths.push_back(path);
                path.clear();
            } else {
                path.push_back(pid);
            }
        }
    }

    // The first stream that is there but could not be read (a broken sector chain, a size past the
    // file's end); empty when every stream read.
    std::string damage;

private:
    // The storage's place in the file: the names from the root down ("Header-2/Content-3b03/...").
    std::string PlaceOf(uint32_t entry) const
    {
        // Entries list only their children, so the parent table is built once by turning those
        // lists around. The first parent found wins.
        if (parents_.empty()) {
            const auto& entries = cfb_.Entries();
            parents_.assign(entries.size(), UINT32_MAX);
            for (uint32_t i = 0; i < entries.size(); ++i)
                for (uint32_t child : entries[i].children)
                    if (child < parents_.size() && parents_[child] == UINT32_MAX) parents_[child] = i;
        }
        std::vector<uint32_t> chain;
        const uint32_t root = cfb_.RootIndex();
        // The length limit ends the climb when damaged entries form a loop of parents; an entry
        // without a parent ends it through UINT32_MAX.
        for (uint32_t at = entry; at != root && at < parents_.size() && chain.size() <= size_t(kAafMaxDepth) * 2;
             at = parents_[at])
            chain.push_back(at);
        std::string place;
        for (size_t i = chain.size(); i-- > 0;) {
            if (!place.empty()) place.push_back('/');
            place += WideToUtf8(cfb_.Entries()[chain[i]].name);
        }
        return place.empty() ? std::string("the root") : place;
    }

    void Note(uint32_t entry, const std::string& what)
    {
        // The place is worked out only for notes that are kept, so a badly damaged file costs no
        // more than a count past the limit.
        if (doc_.dropped.size() < kMaxDropNotes) doc_.dropped.push_back("\"" + PlaceOf(entry) + "\" " + what);
        else ++doc_.droppedUnnamed;
    }
    AafObject* Drop(uint32_t entry, const std::string& what)
    {
        Note(entry, what + " - left out");
        return nullptr;
    }

    static std::string AuidText(const AafAuid& id)
    {
        std::string text = FormatC("%08x-%04x-%04x-", id.data1, id.data2, id.data3);
        for (uint8_t b : id.data4) text += FormatC("%02x", b);
        return text;
    }

    bool Read(uint32_t entry, std::vector<uint8_t>* out, uint64_t maxBytes)
    {
        if (cfb_.ReadStream(entry, out, maxBytes)) return true;
        // Only the first failure is kept; later ones do not replace it.
        if (damage.empty()) damage = "the stream \"" + WideToUtf8(cfb_.Entries()[entry].name) + "\" could not be read";
        return false;
    }

    // A UTF-16 name in the value's byte order, up to its 0.
    static std::u16string Name(const uint8_t* p, size_t n, bool big)
    {
        std::u16string s;
        // A lone last byte is ignored, and a name without a closing 0 runs to the end of the
        // value.
        for (size_t i = 0; i + 1 < n; i += 2) {
            char16_t ch = big ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i] | p[i + 1] << 8);
            if (ch == 0) break;
            s.push_back(ch);
        }
        return s;
    }

    // An absent index costs only this property and leaves a note; one that is present but
    // unreadable sets damage and so fails the load.
    bool ReadIndex(uint32_t storage, const std::u16string& name, std::vector<uint8_t>* out)
    {
        int e = cfb_.FindChild(storage, name + u" index");
        if (e < 0) Note(storage, "has no \"" + WideToUtf8(name) + " index\" - all of " + WideToUtf8(name) + " left out");
        return e >= 0 && Read(uint32_t(e), out, kMaxIndexStream);
    }
    void NoteShortIndex(uint32_t storage, const std::u16string& name, uint32_t listed, uint32_t held)
    {
        Note(storage, FormatC("has a damaged \"%s index\" - %u of %u left out", WideToUtf8(name).c_str(),
                              unsigned(listed - held), unsigned(listed)));
    }

    // The suffix that ties an index entry to its element's storage: key 27 becomes "{1b}", in
    // lowercase hex without leading zeros.
    static std::u16string HexKey(uint32_t k)
    {
        char text[16];
        std::snprintf(text, sizeof text, "{%x}", k);
        return std::u16string(text, text + std::strlen(text));
    }

    // Fills p from the n value bytes at v. False tells ReadObject to leave this property out; the
    // object and its other properties remain.
    bool Decode(uint32_t storage, bool big, const uint8_t* v, size_t n, AafProperty* p, int depth)
    {
        switch (p->form) {
        case AafStoredForm::Data: p->data.assign(v, v + n); return true;
        case AafStoredForm::StrongRef: {
            const std::u16string name = Name(v, n, big);
            int child = cfb_.FindChild(storage, name);
            if (child < 0) Note(storage, "has no \"" + WideToUtf8(name) + "\" - left out");
            AafObject* o = child >= 0 ? ReadObject(uint32_t(child), depth + 1) : nullptr;
            if (!o) return false;
            p->objects.push_back(o);
            return true;
        }
        case AafStoredForm::StrongVector:
        case AafStoredForm::StrongSet: {
            bool set = p->form == AafStoredForm::StrongSet;
            std::u16string name = Name(v, n, big);
            std::vector<uint8_t> index;
            if (!ReadIndex(storage, name, &index)) return false;
            Cursor c{index.data(), index.size(), 0, big};
            // The index header is a 4-byte count and 8 skipped bytes, 12 in all; a set adds a
            // 2-byte key property and a 1-byte key size, making 15.
            if (!c.Has(set ? 15 : 12)) {
                Note(storage, "has a damaged \"" + WideToUtf8(name) + " index\" - all of " + WideToUtf8(name) + " left out");
                return false;
            }
            uint32_t count = uint32_t(c.Get(4));
            c.Get(8);
            if (set) {
                p->keyPid = uint16_t(c.Get(2));
                p->keySize = uint8_t(c.Get(1));
            }
            // A vector entry is just the 4-byte local key. A set entry adds 4 more bytes and the
            // element's key, so a key size of 16 gives 24, of which the loop reads 4 and skips 20.
            size_t per = 4 + (set ? 4 + p->keySize : 0);
            uint32_t k = 0;
            // The stored count is not relied on alone: the loop also stops where the index bytes
            // end. An element that is missing or dropped leaves the others in their stored order.
            for (; k < count && c.Has(per); ++k) {
                uint32_t key = uint32_t(c.Get(4));
                c.at += per - 4;
                int child = cfb_.FindChild(storage, name + HexKey(key));
                if (child < 0)
                    Note(storage, "has no \"" + WideToUtf8(name + HexKey(key)) + "\" its index lists - left out");
                else if (AafObject* o = ReadObject(uint32_t(child), depth + 1))
                    p->objects.push_back(o);
            }
            if (k < count) NoteShortIndex(storage, name, count, k);
            return true;
        }
        case AafStoredForm::WeakRef: {
            Cursor c{v, n, 0, big};
            if (!c.Has(5)) return false;
            p->tag = uint16_t(c.Get(2));
            p->keyPid = uint16_t(c.Get(2));
            p->keySize = uint8_t(c.Get(1));
            // With another key size, or too few bytes, the property is kept with its tag but an
            // empty keys list, so users of keys must allow for that.
            if (p->keySize != 16 || !c.Has(16)) return true;
            p->keys.push_back(Auid(v + c.at, big));
            return true;
        }
        case AafStoredForm::WeakVector:
        case AafStoredForm::WeakSet: {
            std::vector<uint8_t> index;
            const std::u16string name = Name(v, n, big);
            if (!ReadIndex(storage, name, &index)) return false;
            Cursor c{index.data(), index.size(), 0, big};
            if (!c.Has(9)) {
                Note(storage, "has a damaged \"" + WideToUtf8(name) + " index\" - all of " + WideToUtf8(name) + " left out");
                return false;
            }
            uint32_t count = uint32_t(c.Get(4));
            p->tag = uint16_t(c.Get(2));
            p->keyPid = uint16_t(c.Get(2));
            p->keySize = uint8_t(c.Get(1));
            if (p->keySize != 16) return true;
            uint32_t k = 0;
            for (; k < count && c.Has(16); ++k, c.at += 16) p->keys.push_back(Auid(index.data() + c.at, big));
            if (k < count) NoteShortIndex(storage, name, count, k);
            return true;
        }
        case AafStoredForm::DataStream: {
            // One byte-order byte and at least one UTF-16 unit. The name is read in the order
            // given by that byte, not in the object's; only the entry number is stored, and the
            // content stays in the file.
            if (n < 3) return false;
            p->streamEntry = cfb_.FindChild(storage, Name(v + 1, n - 1, v[0] == 0x42));
            return p->streamEntry >= 0;
        }
        }
        p->data.assign(v, v + n);  // a form this library does not know: kept as it stands
        return true;
    }

    // Takes exactly 16 bytes, which the caller must have checked. The first three fields follow
    // the byte order, so 01 02 03 04 gives data1 0x04030201 when little; the last 8 bytes are
    // copied unchanged.
    static AafAuid Auid(const uint8_t* p, bool big)
    {
        Cursor c{p, 16, 0, big};
        AafAuid id;
        id.data1 = uint32_t(c.Get(4));
        id.data2 = uint16_t(c.Get(2));
        id.data3 = uint16_t(c.Get(2));
        std::memcpy(id.data4.data(), p + 8, 8);
        return id;
    }

    const CfbReader& cfb_;
    AafDocument& doc_;
    std::vector<uint8_t> visited_;
    mutable std::vector<uint32_t> parents_;  // made at the first note
    // The pointers hold while the tree grows because the document keeps its objects in a deque.
    std::vector<std::pair<const AafObject*, uint32_t>> unknownClasses_;
};

bool LoadDocument(AafFile* file, std::string* error)
{
    StorageReader reader(file->storage, file->doc);
    AafObject* root = reader.ReadObject(file->storage.RootIndex(), 0);
    file->doc.metaDictionary = AafGetStrong(root, aafpid::kRootMetaDictionary);
    file->doc.header = AafGetStrong(root, aafpid::kRootHeader);
    // Runs before the damage test below, since this stream can set damage too.
    reader.ReadReferencedProperties(file->storage.RootIndex());
    reader.NoteUndefinedClasses();
    // A damaged stream drops what it held: the file is refused rather than read as if whole.
    if (!reader.damage.empty()) {
        if (error) *error = "damaged file: " + reader.damage;
        return false;
    }
    // Notes in doc.dropped do not fail the load; only a damaged stream or a missing header does.
    if (!file->doc.header || !AafIsA(file->doc.header, "Header")) {
        if (error) *error = "no AAF header in the file";
        return false;
    }
    return true;
}

}  // namespace

bool OpenAafFile(const std::string& path, AafFile* file, std::string* error)
{
    // Loading adds to file->doc without clearing it, so pass a new AafFile. Keep its storage
    // together with the document, as data streams are read from it later.
    return file->storage.OpenFile(path, error) && LoadDocument(file, error);
}

bool OpenAafMemory(const uint8_t* bytes, size_t size, AafFile* file, std::string* error)
{
    return file->storage.OpenMemory(bytes, size, error) && LoadDocument(file, error);
}

uint64_t AafStreamSize(const AafFile& file, const AafObject* obj, uint16_t pid)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    // Returns 0 for an absent property, another form or a property without a stream entry, which a
    // caller cannot tell from an empty stream.
    if (!p || p->form != AafStoredForm::DataStream || p->streamEntry < 0) return 0;
    return file.storage.Entries()[size_t(p->streamEntry)].size;
}

size_t ReadAafStream(const AafFile& file, const AafObject* obj, uint16_t pid, uint64_t offset, uint8_t* buffer,
                     size_t count)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    if (!p || p->form != AafStoredForm::DataStream || p->streamEntry < 0) return 0;
    return file.storage.ReadStreamAt(uint32_t(p->streamEntry), offset, buffer, count);
}
