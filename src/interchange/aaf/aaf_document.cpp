/*
 * Builds and reads the in-memory object graph of an AAF document. Each object carries properties
 * found by pid, and a property's stored form tells whether its content is raw bytes, child objects
 * or weak keys. The setters go through Slot and encode values as little-endian bytes; the getters
 * check form and size, decode in the byte order the object is marked with, and return false, null
 * or an empty result when something does not fit. Lookups of mobs, essence data and definitions
 * start from the document's header and follow strong references.
 */
#include "interchange/aaf/aaf_document.h"

#include <cstring>
#include <ctime>

#include "base/text_utils.h"

const AafProperty* AafObject::Find(uint16_t pid) const
{
    for (const AafProperty& p : properties)
        if (p.pid == pid) return &p;
    return nullptr;
}

AafProperty* AafObject::Find(uint16_t pid)
{
    for (AafProperty& p : properties)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Finds or creates the property, so repeated setting of one pid never adds a second entry. Only
// the form is changed on an existing property: the caller replaces or extends the content that
// belongs to that form.
AafProperty& AafObject::Slot(uint16_t pid, AafStoredForm form)
{
    AafProperty* p = Find(pid);
    if (!p) {
        properties.push_back({});
        p = &properties.back();
        p->pid = pid;
    }
    p->form = form;
    return *p;
}

// The document owns the object, while callers and reference properties hold plain pointers to it.
// The objects container must therefore keep its elements in place as it grows.
AafObject* NewAafObject(AafDocument& doc, const AafAuid& classId)
{
    doc.objects.emplace_back();
    doc.objects.back().classId = classId;
    return &doc.objects.back();
}

AafObject* NewAafObject(AafDocument& doc, const char* className)
{
    const AafClassInfo* c = FindAafClass(className);
    // An unknown class name still yields an object, with a default class id, so the result is not
    // null.
    return NewAafObject(doc, c ? c->id : AafAuid{});
}

const AafExtensionProperty* FindAafExtension(const AafDocument& doc, const AafAuid& classId, const AafAuid& id)
{
    for (const AafExtensionProperty& e : doc.extensions)
        if (e.classId == classId && e.id == id) return &e;
    return nullptr;
}

// Registering the same class and id again returns the first entry unchanged, ignoring the new name
// and type.
const AafExtensionProperty& RegisterAafExtension(AafDocument& doc, const AafAuid& classId, const AafAuid& id,
                                                 const std::string& name, const AafAuid& typeId)
{
    if (const AafExtensionProperty* e = FindAafExtension(doc, classId, id)) return *e;
    AafExtensionProperty e;
    e.classId = classId;
    e.id = id;
    // Pids are handed out downwards: the first extension gets kFirstDynamic, the second
    // kFirstDynamic - 1. They stay distinct only while entries are never removed from the list.
    e.pid = uint16_t(aafpid::kFirstDynamic - doc.extensions.size());
    e.name = name;
    e.typeId = typeId;
    doc.extensions.push_back(e);
    return doc.extensions.back();
}

namespace {

// The conversion to uint64_t extends the sign, so the low n bytes are the two's complement form:
// -2 in 2 bytes becomes FE FF. n may be at most 8.
template <typename T>
std::vector<uint8_t> LittleEndian(T v, size_t n)
{
    std::vector<uint8_t> b(n);
    uint64_t u = uint64_t(v);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(u >> (8 * i));
    return b;
}

// Takes the bytes from least to most significant, starting at the far end for big-endian data: 01
// 02 reads as 258 when big is set and as 513 otherwise. n may be at most 8.
uint64_t ReadUnsigned(const uint8_t* p, size_t n, bool big)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[big ? n - 1 - i : i]) << (8 * i);
    return v;
}

// Gives 16 bytes: the three integer fields are little-endian, while data4 is a plain byte sequence
// with no byte order, which is why AuidFrom copies it unswapped too.
std::vector<uint8_t> AuidBytes(const AafAuid& id)
{
    std::vector<uint8_t> b = LittleEndian(id.data1, 4);
    auto d2 = LittleEndian(id.data2, 2), d3 = LittleEndian(id.data3, 2);
    b.insert(b.end(), d2.begin(), d2.end());
    b.insert(b.end(), d3.begin(), d3.end());
    b.insert(b.end(), id.data4.begin(), id.data4.end());
    return b;
}

AafAuid AuidFrom(const uint8_t* p, bool big)
{
    AafAuid id;
    id.data1 = uint32_t(ReadUnsigned(p, 4, big));
    id.data2 = uint16_t(ReadUnsigned(p + 4, 2, big));
    id.data3 = uint16_t(ReadUnsigned(p + 6, 2, big));
    std::memcpy(id.data4.data(), p + 8, 8);
    return id;
}

// Lets AafGetStrongList return a reference even when there is no list.
const std::vector<AafObject*> kNoObjects;

}  // namespace

void AafSetBytes(AafObject* obj, uint16_t pid, std::vector<uint8_t> bytes)
{
    obj->Slot(pid, AafStoredForm::Data).data = std::move(bytes);
}

// Stored as UTF-16 code units, low byte first, with a terminating zero unit: "Hi" becomes 48 00 69
// 00 00 00.
void AafSetString(AafObject* obj, uint16_t pid, const std::string& utf8)
{
    std::u16string wide = Utf8ToWide(utf8);
    std::vector<uint8_t> b;
    b.reserve(wide.size() * 2 + 2);
    for (char16_t c : wide) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    AafSetBytes(obj, pid, std::move(b));
}

void AafSetUInt8(AafObject* obj, uint16_t pid, uint8_t v) { AafSetBytes(obj, pid, {v}); }
void AafSetUInt16(AafObject* obj, uint16_t pid, uint16_t v) { AafSetBytes(obj, pid, LittleEndian(v, 2)); }
void AafSetUInt32(AafObject* obj, uint16_t pid, uint32_t v) { AafSetBytes(obj, pid, LittleEndian(v, 4)); }
void AafSetInt16(AafObject* obj, uint16_t pid, int16_t v) { AafSetBytes(obj, pid, LittleEndian(v, 2)); }
void AafSetInt32(AafObject* obj, uint16_t pid, int32_t v) { AafSetBytes(obj, pid, LittleEndian(v, 4)); }
void AafSetInt64(AafObject* obj, uint16_t pid, int64_t v) { AafSetBytes(obj, pid, LittleEndian(v, 8)); }
void AafSetBool(AafObject* obj, uint16_t pid, bool v) { AafSetBytes(obj, pid, {uint8_t(v ? 1 : 0)}); }
std::vector<uint8_t> AafInt32Bytes(int32_t v) { return LittleEndian(v, 4); }
// Numerator first, then denominator, 8 bytes together; AafGetRational accepts no other length. The
// fraction is stored as given, without reduction.
std::vector<uint8_t> AafRationalBytes(int32_t num, int32_t den)
{
    std::vector<uint8_t> b = LittleEndian(num, 4), d = LittleEndian(den, 4);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}
void AafSetRational(AafObject* obj, uint16_t pid, int32_t num, int32_t den) { AafSetBytes(obj, pid, AafRationalBytes(num, den)); }
void AafSetAuid(AafObject* obj, uint16_t pid, const AafAuid& v) { AafSetBytes(obj, pid, AuidBytes(v)); }
void AafSetMobId(AafObject* obj, uint16_t pid, const AafMobId& v)
{
    auto b = MobIdBytes(v);
    AafSetBytes(obj, pid, std::vector<uint8_t>(b.begin(), b.end()));
}

// Writes 8 bytes in UTC: a 2-byte year, then month, day, hour, minute, second and a zero fraction.
// The additions are needed because tm_year counts from 1900 and tm_mon from 0.
void AafSetTimeStampNow(AafObject* obj, uint16_t pid)
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    std::vector<uint8_t> b = LittleEndian(int16_t(t.tm_year + 1900), 2);
    for (int v : {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0}) b.push_back(uint8_t(v));
    AafSetBytes(obj, pid, std::move(b));
}

// Layout is one byte-order mark, the 16-byte type id, then the value. The mark 0x4C declares
// little-endian, so value must already be in that order, as AafInt32Bytes and AafRationalBytes
// deliver it.
void AafSetIndirect(AafObject* obj, uint16_t pid, const AafAuid& type, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> b{0x4C};
    auto t = AuidBytes(type);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), value.begin(), value.end());
    AafSetBytes(obj, pid, std::move(b));
}

// Replaces an earlier child, which is merely no longer referenced here and stays in the document's
// object list.
void AafSetStrongRef(AafObject* obj, uint16_t pid, AafObject* child)
{
    AafProperty& p = obj->Slot(pid, AafStoredForm::StrongRef);
    p.objects.assign(1, child);
}

void AafAppendStrong(AafObject* obj, uint16_t pid, AafObject* child)
{
    obj->Slot(pid, AafStoredForm::StrongVector).objects.push_back(child);
}

// The key pid and size belong to the whole set and are overwritten by each call, so every member
// must be added with the same pair. Members are not compared; keeping their keys unique is up to
// the caller.
void AafAddToSet(AafObject* obj, uint16_t pid, AafObject* child, uint16_t keyPid, uint8_t keySize)
{
    AafProperty& p = obj->Slot(pid, AafStoredForm::StrongSet);
    p.keyPid = keyPid;
    p.keySize = keySize;
    p.objects.push_back(child);
}

void AafSetWeakRef(AafObject* obj, uint16_t pid, const AafAuid& key)
{
    AafProperty& p = obj->Slot(pid, AafStoredForm::WeakRef);
    // The key is an AUID, which takes 16 bytes when encoded.
    p.keySize = 16;
    p.keys.assign(1, key);
}

void AafAddWeakToSet(AafObject* obj, uint16_t pid, const AafAuid& key)
{
    AafProperty& p = obj->Slot(pid, AafStoredForm::WeakSet);
    p.keySize = 16;
    p.keys.push_back(key);
}

//-----------------------------------------------------------------------------

namespace {
// Accepts a null object, so the result of a failed lookup can be passed straight to a getter. A
// non-null result also proves obj is non-null, which is why the getters may then read
// obj->bigEndian.
const std::vector<uint8_t>* DataOf(const AafObject* obj, uint16_t pid)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    return p && p->form == AafStoredForm::Data ? &p->data : nullptr;
}
}  // namespace

bool AafGetUInt(const AafObject* obj, uint16_t pid, uint64_t* out)
{
    const auto* d = DataOf(obj, pid);
    // The width comes from the stored data, not from the caller, so a 2-byte property reads just
    // as well as an 8-byte one.
    if (!d || (d->size() != 1 && d->size() != 2 && d->size() != 4 && d->size() != 8)) return false;
    *out = ReadUnsigned(d->data(), d->size(), obj->bigEndian);
    return true;
}

bool AafGetInt(const AafObject* obj, uint16_t pid, int64_t* out)
{
    uint64_t u;
    if (!AafGetUInt(obj, pid, &u)) return false;
    size_t bits = DataOf(obj, pid)->size() * 8;
    // Extends the sign from the stored width: bytes FE FF read as 0xFFFE, bit 15 is set, and
    // filling the bits above gives -2. Eight-byte values are left out because they need no
    // extension and a shift by 64 is undefined.
    if (bits < 64 && (u >> (bits - 1)) & 1) u |= ~uint64_t(0) << bits;
    *out = int64_t(u);
    return true;
}

bool AafGetString(const AafObject* obj, uint16_t pid, std::string* utf8)
{
    const auto* d = DataOf(obj, pid);
    if (!d) return false;
    std::u16string wide;
    // Stops at the first zero unit or at the end of the data, so a missing terminator is accepted
    // and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < d->size(); i += 2) {
        char16_t c = char16_t(ReadUnsigned(d->data() + i, 2, obj->bigEndian));
        if (c == 0) break;
        wide.push_back(c);
    }
    *utf8 = WideToUtf8(wide);
    return true;
}

// A missing property and an empty string both come back empty; use AafGetString where the
// difference matters.
std::string AafString(const AafObject* obj, uint16_t pid)
{
    std::string s;
    AafGetString(obj, pid, &s);
    return s;
}

bool AafGetRational(const AafObject* obj, uint16_t pid, int32_t* num, int32_t* den)
{
    const auto* d = DataOf(obj, pid);
    if (!d || d->size() != 8) return false;
    *num = int32_t(ReadUnsigned(d->data(), 4, obj->bigEndian));
    *den = int32_t(ReadUnsigned(d->data() + 4, 4, obj->bigEndian));
    return true;
}

bool AafGetAuid(const AafObject* obj, uint16_t pid, AafAuid* out)
{
    const auto* d = DataOf(obj, pid);
    if (!d || d->size() != 16) return false;
    *out = AuidFrom(d->data(), obj->bigEndian);
    return true;
}

bool AafGetMobId(const AafObject* obj, uint16_t pid, AafMobId* out)
{
    const auto* d = DataOf(obj, pid);
    if (!d || d->size() != 32) return false;
    *out = MobIdFromBytes(d->data());
    // Only the material id in the second 16 bytes is decoded again for big-endian objects; the
    // rest stays as MobIdFromBytes read it.
    if (obj->bigEndian) out->material = AuidFrom(d->data() + 16, true);
    return true;
}

bool AafGetBytes(const AafObject* obj, uint16_t pid, std::vector<uint8_t>* out)
{
    const auto* d = DataOf(obj, pid);
    if (!d) return false;
    *out = *d;
    return true;
}

// The byte order comes from the value's own first byte, 0x4C little or 0x42 big, and not from the
// object. The value bytes are returned undecoded, so a caller needs bigEndian to interpret them;
// it may be null if not wanted. Exactly 17 bytes means an empty value.
bool AafGetIndirect(const AafObject* obj, uint16_t pid, AafAuid* type, std::vector<uint8_t>* value, bool* bigEndian)
{
    const auto* d = DataOf(obj, pid);
    if (!d || d->size() < 17 || ((*d)[0] != 0x4C && (*d)[0] != 0x42)) return false;
    bool big = (*d)[0] == 0x42;
    *type = AuidFrom(d->data() + 1, big);
    value->assign(d->begin() + 17, d->end());
    if (bigEndian) *bigEndian = big;
    return true;
}

AafObject* AafGetStrong(const AafObject* obj, uint16_t pid)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    return p && p->form == AafStoredForm::StrongRef && p->objects.size() == 1 ? p->objects[0] : nullptr;
}

// The reference points into the object itself, so do not append to the same property while
// iterating over it.
const std::vector<AafObject*>& AafGetStrongList(const AafObject* obj, uint16_t pid)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    if (p && (p->form == AafStoredForm::StrongVector || p->form == AafStoredForm::StrongSet)) return p->objects;
    return kNoObjects;
}

bool AafGetWeakKey(const AafObject* obj, uint16_t pid, AafAuid* key)
{
    const AafProperty* p = obj ? obj->Find(pid) : nullptr;
    if (!p || p->form != AafStoredForm::WeakRef || p->keys.size() != 1) return false;
    *key = p->keys[0];
    return true;
}

bool AafIsA(const AafObject* obj, const char* className) { return obj && AafClassIsA(obj->classId, className); }

AafObject* AafDictionary(const AafDocument& doc) { return AafGetStrong(doc.header, aafpid::kHeaderDictionary); }

// Returns a copy of the list, so mobs can be added to the document while the caller walks the
// result.
std::vector<AafObject*> AafMobs(const AafDocument& doc)
{
    return AafGetStrongList(AafGetStrong(doc.header, aafpid::kHeaderContent), aafpid::kContentMobs);
}

// Entries whose mob id is missing or has the wrong size are passed over, and the first match wins.
AafObject* AafFindEssenceData(const AafDocument& doc, const AafMobId& mobId)
{
    for (AafObject* e : AafGetStrongList(AafGetStrong(doc.header, aafpid::kHeaderContent), aafpid::kContentEssenceData)) {
        AafMobId m;
        if (AafGetMobId(e, aafpid::kEssenceDataMobId, &m) && m == mobId) return e;
    }
    return nullptr;
}

// dictionaryPid selects which of the dictionary's lists is searched. Without a header or
// dictionary the list is empty and the result null.
AafObject* AafFindDefinition(const AafDocument& doc, uint16_t dictionaryPid, const AafAuid& id)
{
    for (AafObject* def : AafGetStrongList(AafDictionary(doc), dictionaryPid)) {
        AafAuid a;
        if (AafGetAuid(def, aafpid::kDefIdentification, &a) && a == id) return def;
    }
    return nullptr;
}

long AAFLoad() { return 0; }
