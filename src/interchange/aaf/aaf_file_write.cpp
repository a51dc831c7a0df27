// Saving a document: the meta-dictionary of the classes and types it uses, then one storage per
// object with its "properties" stream, collection indexes and element storages.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/atomic_file.h"
#include "interchange/aaf/aaf_document.h"

namespace fs = std::filesystem;

namespace {

// Splits a comma-separated table string into its items, in order; "Int32,Int32" gives two equal
// entries. Null or empty text gives an empty list, so callers can pass a table field that is unset
// without checking it first.
std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> out;
    if (!text || !*text) return out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(item);
    return out;
}

// Names the meta class that describes a kind of type. BuildMetaDictionary uses it twice, first to
// add that class to the classes to write and later to create the definition object, so each name
// returned here must be an entry in the class table.
const char* TypeDefClassOf(AafTypeKind kind)
{
    switch (kind) {
    case AafTypeKind::Integer: return "TypeDefinitionInteger";
    case AafTypeKind::Enumeration: return "TypeDefinitionEnumeration";
    case AafTypeKind::Record: return "TypeDefinitionRecord";
    case AafTypeKind::FixedArray: return "TypeDefinitionFixedArray";
    case AafTypeKind::VariableArray: return "TypeDefinitionVariableArray";
    case AafTypeKind::Set: return "TypeDefinitionSet";
    case AafTypeKind::String: return "TypeDefinitionString";
    case AafTypeKind::Character: return "TypeDefinitionCharacter";
    case AafTypeKind::Rename: return "TypeDefinitionRename";
    case AafTypeKind::Indirect: return "TypeDefinitionIndirect";
    case AafTypeKind::Opaque: return "TypeDefinitionOpaque";
    case AafTypeKind::Stream: return "TypeDefinitionStream";
    case AafTypeKind::StrongRef: return "TypeDefinitionStrongObjectReference";
    case AafTypeKind::WeakRef: return "TypeDefinitionWeakObjectReference";
    case AafTypeKind::ExtEnumeration: return "TypeDefinitionExtendibleEnumeration";
    }
    return "TypeDefinition";
}

// "Class.Property" of a weak reference's target path -> local pid and property AUID.
bool PathStep(const std::string& step, uint16_t* pid, AafAuid* id)
{
    // The two root properties belong to no class in the property table, so they are matched here
    // by hand.
    if (step == "Root.MetaDictionary") { *pid = aafpid::kRootMetaDictionary; *id = aafid::kRootMetaDictionaryProperty; return true; }
    if (step == "Root.Header") { *pid = aafpid::kRootHeader; *id = aafid::kRootHeaderProperty; return true; }
    size_t dot = step.find('.');
    if (dot == std::string::npos) return false;
    std::string cls = step.substr(0, dot), name = step.substr(dot + 1);
    // Other steps are resolved by exact class and property name: "Header.Dictionary" gives pid
    // 0x3B04. When nothing matches, the outputs stay unset and the callers leave the step out of
    // the path.
    for (const AafPropertyInfo& p : AafProperties())
        if (cls == p.className && name == p.name) { *pid = p.pid; *id = p.id; return true; }
    return false;
}

// Widens each character to a two-byte unit, low byte first, and ends with a zero unit: "AB"
// becomes 41 00 42 00 00 00. Because the high byte is fixed at zero, this is right only for ASCII
// text.
std::vector<uint8_t> Utf16Z(const std::string& ascii)
{
    std::vector<uint8_t> b;
    for (char c : ascii) { b.push_back(uint8_t(c)); b.push_back(0); }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The meta-dictionary of every class the document's objects use (with their ancestors and the
// meta classes themselves) and every type their properties need.
AafObject* BuildMetaDictionary(AafDocument& meta, const AafDocument& doc)
{
    std::set<std::string> classes, types;
    auto addClass = [&](const char* name) {
        // Walks from the class up through its parents. It stops at a class already in the set,
        // whose ancestors went in with it, or at a root, which names itself as parent. An unknown
        // name adds nothing.
        for (const AafClassInfo* c = FindAafClass(name); c; c = FindAafClass(c->parent)) {
            if (!classes.insert(c->name).second || std::strcmp(c->name, c->parent) == 0) break;
        }
    };
    for (const AafObject& o : doc.objects)
        if (const AafClassInfo* c = FindAafClass(o.classId)) addClass(c->name);
    // These three are needed whatever the document holds, because the meta-dictionary itself is
    // made of them.
    for (const char* c : {"MetaDictionary", "ClassDefinition", "PropertyDefinition"}) addClass(c);
    for (const AafExtensionProperty& e : doc.extensions)
        if (const AafTypeInfo* t = FindAafType(e.typeId)) types.insert(t->name);
    // Fixpoint: the types of the classes' properties, the types those types name, and the
    // type-definition classes that describe them.
    for (size_t before = 0; before != classes.size() + types.size();) {
        // Both sets only grow and draw on fixed tables, so the loop ends after the first pass that
        // adds nothing. One pass isn't enough: a Mob brings in UsageType, which brings in
        // TypeDefinitionExtendibleEnumeration, whose own properties bring in further types.
        before = classes.size() + types.size();
        for (const AafPropertyInfo& p : AafProperties())
            if (classes.count(p.className)) types.insert(p.typeName);
        // Iterating over a copy limits the pass to the types known when it starts; those inserted
        // below get their turn on the next one.
        for (const std::string& name : std::set<std::string>(types)) {
            const AafTypeInfo* t = FindAafType(name.c_str());
            if (!t) continue;
            addClass(TypeDefClassOf(t->kind));
            // For a reference type, element names a class rather than a type, so it goes into the
            // class set and must not reach the split below.
            if (t->kind == AafTypeKind::StrongRef || t->kind == AafTypeKind::WeakRef) {
                addClass(t->element);
                continue;
            }
            for (const std::string& e : SplitList(t->element)) types.insert(e);
        }
    }

    // Definitions are keyed in their sets by their own Identification, an AUID of 16 bytes. The
    // writer reads this property back from each element to fill the set's index.
    constexpr uint16_t kKey = aafpid::kMetaIdentification;
    AafObject* dict = NewAafObject(meta, "MetaDictionary");
    for (const std::string& name : classes) {
        const AafClassInfo* c = FindAafClass(name.c_str());
        AafObject* def = NewAafObject(meta, "ClassDefinition");
        AafSetAuid(def, aafpid::kMetaIdentification, c->id);
        AafSetString(def, aafpid::kMetaName, c->name);
        // A root class gets its own id as parent. The lookup result is used unchecked, so each
        // parent named in the class table has to be an entry there too.
        AafSetWeakRef(def, aafpid::kClassParent, FindAafClass(c->parent)->id);
        auto addProperty = [&](const AafAuid& id, const std::string& pname, const AafAuid& type, bool optional,
                               uint16_t pid, bool unique) {
            AafObject* pd = NewAafObject(meta, "PropertyDefinition");
            AafSetAuid(pd, aafpid::kMetaIdentification, id);
            AafSetString(pd, aafpid::kMetaName, pname);
            AafSetAuid(pd, aafpid::kPropType, type);
            AafSetBool(pd, aafpid::kPropIsOptional, optional);
            AafSetUInt16(pd, aafpid::kPropLocalId, pid);
            // The flag is written only when true; the property table marks it as optional.
            if (unique) AafSetBool(pd, aafpid::kPropIsUniqueId, true);
            AafAddToSet(def, aafpid::kClassProperties, pd, kKey, 16);
        };
        // Only properties declared by this very class are listed. Inherited ones sit in the
        // ancestor's definition, which addClass has made sure is present.
        for (const AafPropertyInfo& p : AafProperties())
            if (name == p.className) addProperty(p.id, p.name, FindAafType(p.typeName)->id, p.optional, p.pid, p.uniqueId);
        // Extension properties are matched by class id and are declared optional and not unique.
        for (const AafExtensionProperty& e : doc.extensions)
            if (e.classId == c->id) addProperty(e.id, e.name, e.typeId, true, e.pid, false);
        AafSetBool(def, aafpid::kClassIsConcrete, c->concrete);
        AafAddToSet(dict, aafpid::kMetaClassDefinitions, def, kKey, 16);
    }
    for (const std::string& name : types) {
        const AafTypeInfo* t = FindAafType(name.c_str());
        if (!t) continue;
        AafObject* def = NewAafObject(meta, TypeDefClassOf(t->kind));
        AafSetAuid(def, aafpid::kMetaIdentification, t->id);
        AafSetString(def, aafpid::kMetaName, t->name);
        // Dereferences the lookup directly, so a type name used as an element or record member
        // must exist in the type table.
        auto typeId = [](const std::string& n) { return FindAafType(n.c_str())->id; };
        switch (t->kind) {
        case AafTypeKind::Integer:
            AafSetUInt8(def, aafpid::kTypeIntSize, t->size);
            AafSetBool(def, aafpid::kTypeIntSigned, t->isSigned);
            break;
        case AafTypeKind::Enumeration: {
            AafSetWeakRef(def, aafpid::kTypeEnumElement, typeId(t->element));
            std::vector<uint8_t> names, values;
            // Names are stored back to back, each with its own terminator: "False,True" takes 12 +
            // 10 = 22 bytes.
            for (const std::string& n : SplitList(t->names)) { auto b = Utf16Z(n); names.insert(names.end(), b.begin(), b.end()); }
            for (const std::string& v : SplitList(t->values)) {
                int64_t x = std::stoll(v);
                // Values are written as 64-bit integers, low byte first, whatever the size of the
                // element type. The cast to unsigned keeps the two's-complement bytes of a
                // negative value.
                for (int i = 0; i < 8; ++i) values.push_back(uint8_t(uint64_t(x) >> (8 * i)));
            }
            AafSetBytes(def, aafpid::kTypeEnumNames, names);
            AafSetBytes(def, aafpid::kTypeEnumValues, values);
            break;
        }
        case AafTypeKind::Record: {
            // Member types form a vector, not a set, because position pairs each one with its name
            // and a type may repeat: Rational has Int32 twice, for Numerator and Denominator.
            AafProperty& members = def->Slot(aafpid::kTypeRecordMembers, AafStoredForm::WeakVector);
            members.keySize = 16;
            for (const std::string& m : SplitList(t->element)) members.keys.push_back(typeId(m));
            std::vector<uint8_t> names;
            for (const std::string& n : SplitList(t->names)) { auto b = Utf16Z(n); names.insert(names.end(), b.begin(), b.end()); }
            AafSetBytes(def, aafpid::kTypeRecordNames, names);
            break;
        }
        case AafTypeKind::FixedArray:
            AafSetWeakRef(def, aafpid::kTypeFixedElement, typeId(t->element));
            AafSetUInt32(def, aafpid::kTypeFixedCount, t->count);
            break;
        case AafTypeKind::VariableArray: AafSetWeakRef(def, aafpid::kTypeVarElement, typeId(t->element)); break;
        case AafTypeKind::Set: AafSetWeakRef(def, aafpid::kTypeSetElement, typeId(t->element)); break;
        case AafTypeKind::String: AafSetWeakRef(def, aafpid::kTypeStringElement, typeId(t->element)); break;
        case AafTypeKind::Rename: AafSetWeakRef(def, aafpid::kTypeRenamed, typeId(t->element)); break;
        // The element of a reference type is a class name, so the id comes from the class table.
        case AafTypeKind::StrongRef: AafSetWeakRef(def, aafpid::kTypeStrongRefTarget, FindAafClass(t->element)->id); break;
        case AafTypeKind::WeakRef: {
            AafSetWeakRef(def, aafpid::kTypeWeakRefTarget, FindAafClass(t->element)->id);
            std::vector<uint8_t> ids;
            // Stores the property AUIDs along the path to the target set, 16 bytes a step, so a
            // two-step path gives 32 bytes. TagOf walks the same path but collects the pids.
            for (const std::string& step : SplitList(t->targetPath)) {
                uint16_t pid;
                AafAuid id;
                if (!PathStep(step, &pid, &id)) continue;
                // A scratch object serves to get the serialized bytes of an AUID; its pid 1 is not
                // written to the file.
                AafObject tmp;
                AafSetAuid(&tmp, 1, id);
                ids.insert(ids.end(), tmp.properties[0].data.begin(), tmp.properties[0].data.end());
            }
            AafSetBytes(def, aafpid::kTypeWeakRefTargetSet, ids);
            break;
        }
        case AafTypeKind::ExtEnumeration: {
            // The only extendible enumeration written is the usage code of a composition.
            static const AafAuid kUsages[] = {aafid::kUsageSubClip, aafid::kUsageAdjustedClip, aafid::kUsageTopLevel,
                                              aafid::kUsageLowerLevel, aafid::kUsageTemplate};
            std::vector<uint8_t> names, values;
            for (const std::string& n : SplitList(t->names)) { auto b = Utf16Z(n); names.insert(names.end(), b.begin(), b.end()); }
            // The ids must stay in the order of the names in the UsageType table entry, since a
            // name and its value are matched by position.
            for (const AafAuid& id : kUsages) {
                AafObject tmp;
                AafSetAuid(&tmp, 1, id);
                values.insert(values.end(), tmp.properties[0].data.begin(), tmp.properties[0].data.end());
            }
            AafSetBytes(def, aafpid::kTypeExtEnumNames, names);
            AafSetBytes(def, aafpid::kTypeExtEnumValues, values);
            break;
        }
        // The remaining kinds, such as Character, Stream and Indirect, are described fully by
        // their id and name.
        default: break;
        }
        AafAddToSet(dict, aafpid::kMetaTypeDefinitions, def, kKey, 16);
    }
    return dict;
}

// The property type behind a pid of an object (table or extension); null when unknown.
const AafTypeInfo* TypeOfProperty(const AafDocument& doc, uint16_t pid)
{
    // The property table is asked first, so an extension with the same pid as a table entry would
    // not be found.
    if (const AafPropertyInfo* p = FindAafProperty(pid)) return FindAafType(p->typeName);
    for (const AafExtensionProperty& e : doc.extensions)
        if (e.pid == pid) return FindAafType(e.typeId);
    return nullptr;
}

std::string PropertyName(const AafDocument& doc, uint16_t pid)
{
    if (pid == aafpid::kRootMetaDictionary) return "MetaDictionary";
    if (pid == aafpid::kRootHeader) return "Header";
    if (const AafPropertyInfo* p = FindAafProperty(pid)) return p->name;
    for (const AafExtensionProperty& e : doc.extensions)
        if (e.pid == pid) return e.name;
    // A pid known nowhere still gets a usable name; StorageName appends the pid, which keeps such
    // names apart within one object.
    return "Property";
}

// Writes an object tree into compound file storages. While it writes, it collects the distinct
// paths of the weak references, which ReferencedPropertiesStream then puts out, so that method
// must be called after WriteObject. The document is held by reference and has to outlive the
// writer.
class StorageWriter {
public:
    explicit StorageWriter(const AafDocument& doc) : doc_(doc) {}

    void WriteObject(CfbWriteNode* storage, const AafObject& obj, int depth)
    {
        // Entries and values are gathered separately because the stream holds all entries first
        // and then the values in the same order. Two properties with values of 4 and 16 bytes give
        // 4 + 2 * 6 + 20 = 36 bytes.
        std::vector<uint8_t> head{0x4C, 0x20}, values;
        Put16(head, uint16_t(obj.properties.size()));
        for (const AafProperty& p : obj.properties) {
            // Besides returning the inline value, ValueOf adds the child storages and streams of
            // the property to this storage, and recurses into owned objects.
            std::vector<uint8_t> value = ValueOf(storage, obj, p, depth);
            Put16(head, p.pid);
            Put16(head, uint16_t(p.form));
            // The size field has 16 bits, so an inline value can hold at most 65535 bytes. In the
            // DataStream form only the stream's name counts here.
            Put16(head, uint16_t(value.size()));
            values.insert(values.end(), value.begin(), value.end());
        }
        head.insert(head.end(), values.begin(), values.end());
        storage->AddStream(u"properties", std::move(head));
    }

    std::vector<uint8_t> ReferencedPropertiesStream() const
    {
        std::vector<uint8_t> b{0x4C};
        uint32_t pidCount = 0;
        // The count includes the zero that closes each path, so a path of two pids counts as
        // three.
        for (const auto& path : paths_) pidCount += uint32_t(path.size() + 1);
        Put16(b, uint16_t(paths_.size()));
        Put32(b, pidCount);
        // Paths go out in the order they were registered, because a reference's tag is the index
        // of its path in this list.
        for (const auto& path : paths_) {
            for (uint16_t pid : path) Put16(b, pid);
            Put16(b, 0);
        }
        return b;
    }

private:
    static void Put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    static void Put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }

    static std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    // Property name + "-" + pid in hex, the name part shortened to keep within the limit.
    std::string StorageName(uint16_t pid, size_t limit) const
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "-%x", pid);
        std::string name = PropertyName(doc_, pid);
        // Only the name part is cut, so the full pid keeps the result unique.
        // InterpolationDefinitions with pid 0x2609 and limit 21 becomes "InterpolationDef-2609".
        if (name.size() + std::strlen(hex) > limit) name.resize(limit - std::strlen(hex));
        return name + hex;
    }

    // Returns the index of the target path for a weak reference type or a collection of them,
    // adding the path on first use. References with the same target set share one tag. A type that
    // is null or not a weak reference maps to an empty path.
    uint16_t TagOf(const AafTypeInfo* type)
    {
        std::vector<uint16_t> path;
        const AafTypeInfo* ref = type;
        if (type && (type->kind == AafTypeKind::Set || type->kind == AafTypeKind::VariableArray) && type->element)
            ref = FindAafType(type->element);
        if (ref && ref->kind == AafTypeKind::WeakRef)
            for (const std::string& step : SplitList(ref->targetPath)) {
                uint16_t pid;
                AafAuid id;
                if (PathStep(step, &pid, &id)) path.push_back(pid);
            }
        for (size_t i = 0; i < paths_.size(); ++i)
            if (paths_[i] == path) return uint16_t(i);
        paths_.push_back(path);
        return uint16_t(paths_.size() - 1);
    }

    // Picks the property that identifies the target: meta definitions have their own
    // Identification, other definitions use that of DefinitionObject. The element is looked up as
    // a class and used unchecked, so the type must be a weak reference or a collection of them;
    // null gives the second choice.
    uint16_t KeyPidOf(const AafTypeInfo* type) const
    {
        const AafTypeInfo* ref = type;
        if (type && (type->kind == AafTypeKind::Set || type->kind == AafTypeKind::VariableArray) && type->element)
            ref = FindAafType(type->element);
        const char* target = ref ? ref->element : nullptr;
        if (target && (AafClassIsA(FindAafClass(target)->id, "MetaDefinition") ||
                       std::strcmp(target, "TypeDefinition") == 0 || std::strcmp(target, "ClassDefinition") == 0))
            return aafpid::kMetaIdentification;
        return aafpid::kDefIdentification;
    }

    std::vector<uint8_t> ValueOf(CfbWriteNode* storage, const AafObject& obj, const AafProperty& p, int depth)
    {
        std::vector<uint8_t> v;
        switch (p.form) {
        case AafStoredForm::Data: return p.data;
        case AafStoredForm::StrongRef: {
            // Compound file names hold at most 31 characters, and this one gets no suffix.
            std::string name = StorageName(p.pid, 31);
            if (!p.objects.empty() && p.objects[0]) {
                CfbWriteNode* child = storage->AddStorage(Wide(name), p.objects[0]->classId);
                WriteObject(child, *p.objects[0], depth + 1);
            }
            std::vector<uint8_t> b = NameBytes(name);
            return b;
        }
        case AafStoredForm::StrongVector:
        case AafStoredForm::StrongSet: {
            bool set = p.form == AafStoredForm::StrongSet;
            // The limit of 21 leaves ten characters for " index" or for a braced element number of
            // up to eight hex digits.
            std::string name = StorageName(p.pid, 21);
            std::vector<uint8_t> index;
            Put32(index, uint32_t(p.objects.size()));
            // Elements get the keys 0 to count - 1, so the next free key equals the count.
            Put32(index, uint32_t(p.objects.size()));  // first free key
            Put32(index, 0xFFFFFFFF);                  // last free key
            if (set) {
                Put16(index, p.keyPid);
                index.push_back(p.keySize);
            }
            for (size_t k = 0; k < p.objects.size(); ++k) {
                char suffix[24];
                // The number in the storage name is the key k in hex, the same key the index
                // stores; the eleventh element is "{a}".
                std::snprintf(suffix, sizeof suffix, "{%zx}", k);
                CfbWriteNode* child = storage->AddStorage(Wide(name + suffix), p.objects[k]->classId);
                WriteObject(child, *p.objects[k], depth + 1);
                Put32(index, uint32_t(k));
                if (set) {
                    Put32(index, 1);  // reference count
                    // The key is copied from the element itself. A missing key gives zeros, and
                    // the resize gives each entry the length declared in the index header. A set
                    // of two with 16-byte keys takes 15 + 2 * 24 = 63 bytes.
                    const AafProperty* key = p.objects[k]->Find(p.keyPid);
                    std::vector<uint8_t> keyBytes = key ? key->data : std::vector<uint8_t>();
                    keyBytes.resize(p.keySize, 0);
                    index.insert(index.end(), keyBytes.begin(), keyBytes.end());
                }
            }
            storage->AddStream(Wide(name + " index"), std::move(index));
            return NameBytes(name);
        }
        case AafStoredForm::WeakRef: {
            const AafTypeInfo* type = TypeOfProperty(doc_, p.pid);
            // A single weak reference is stored inline in 21 bytes: tag, key pid, key size and the
            // target's AUID.
            Put16(v, TagOf(type));
            Put16(v, KeyPidOf(type));
            v.push_back(16);
            AafObject tmp;
            AafSetAuid(&tmp, 1, p.keys.empty() ? AafAuid{} : p.keys[0]);
            v.insert(v.end(), tmp.properties[0].data.begin(), tmp.properties[0].data.end());
            return v;
        }
        case AafStoredForm::WeakVector:
        case AafStoredForm::WeakSet: {
            const AafTypeInfo* type = TypeOfProperty(doc_, p.pid);
            std::string name = StorageName(p.pid, 21);
            std::vector<uint8_t> index;
            // A weak collection has no element storages, only this index: a header of 9 bytes and
            // 16 per key, so three references take 57 bytes.
            Put32(index, uint32_t(p.keys.size()));
            Put16(index, TagOf(type));
            Put16(index, KeyPidOf(type));
            index.push_back(16);
            for (const AafAuid& key : p.keys) {
                AafObject tmp;
                AafSetAuid(&tmp, 1, key);
                index.insert(index.end(), tmp.properties[0].data.begin(), tmp.properties[0].data.end());
            }
            storage->AddStream(Wide(name + " index"), std::move(index));
            return NameBytes(name);
        }
        case AafStoredForm::DataStream: {
            std::string name = StorageName(p.pid, 31);
            storage->AddStream(Wide(name), p.data);
            v.push_back(0x4C);
            std::vector<uint8_t> n = NameBytes(name);
            v.insert(v.end(), n.begin(), n.end());
            return v;
        }
        }
        return v;
    }

    static std::vector<uint8_t> NameBytes(const std::string& ascii) { return Utf16Z(ascii); }

    const AafDocument& doc_;
    // The position of a path is the tag already written into values, so entries may be appended
    // but not reordered or removed.
    std::vector<std::vector<uint16_t>> paths_;
};

}  // namespace

// Builds the whole file in memory from a root object that owns the meta-dictionary and the header.
// The definitions live in a local document, so the caller's one stays unchanged. SaveAafFile
// refuses a document without a header before calling this; there is no such check here.
std::vector<uint8_t> BuildAafFileBytes(const AafDocument& doc)
{
    AafDocument meta;
    AafObject* metaDictionary = BuildMetaDictionary(meta, doc);
    CfbWriteNode root;
    root.isStorage = true;
    root.clsid = aafid::kRootClass;
    AafObject rootObject;
    rootObject.classId = aafid::kRootClass;
    AafSetStrongRef(&rootObject, aafpid::kRootMetaDictionary, metaDictionary);
    AafSetStrongRef(&rootObject, aafpid::kRootHeader, doc.header);
    // The meta-dictionary's weak references resolve against its own definitions, and the
    // document's extensions name their properties.
    StorageWriter writer(doc);
    writer.WriteObject(&root, rootObject, 0);
    // Must follow WriteObject, which fills the list of paths while it assigns the tags.
    root.AddStream(u"referenced properties", writer.ReferencedPropertiesStream());
    return CfbBuildFile(root, aafid::kFileKind512);
}

namespace {

// "<session>.aaf.tmp<digits>_<digits>": the temporaries SaveAafFile writes (MakeTempPath's names);
// target gets "<session>.aaf".
bool IsAafTemporaryName(const std::string& name, std::string& target)
{
    const size_t tmp = name.rfind(".tmp");
    // At least one character must precede the extension, so ".aaf.tmp1_2" is refused, while
    // "a.aaf.tmp12_3" passes with the target "a.aaf".
    if (tmp == std::string::npos || tmp < 5) return false;
    const std::string extension = name.substr(tmp - 4, 4);
    if (extension != ".aaf" && extension != ".AAF") return false;
    size_t i = tmp + 4, digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    if (digits == 0 || i >= name.size() || name[i] != '_') return false;
    ++i;
    digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i, ++digits;
    // The second run of digits must reach the end of the name, so "a.aaf.tmp12_3.bak" is left
    // alone.
    if (digits == 0 || i != name.size()) return false;
    target = name.substr(0, tmp);
    return true;
}

// An export killed while it wrote leaves its temporary under its own session's name, which the
// next export into the folder may never use: each save looks for every such name in its folder.
// RemoveStaleTempFiles deletes only files of this user that no writer holds (a writer locks its
// temporary from creation to commit) and that are not brand new.
void RemoveStaleAafTemporaries(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // A path without a folder means the current directory. A listing error just ends the search,
    // since cleaning up must not stop the save.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
    std::set<std::string> targets;
    for (; !ec && it != end; it.increment(ec)) {
        std::string target;
        if (IsAafTemporaryName(it->path().filename().string(), target)) targets.insert(target);
    }
    // Deleting waits until the listing is done, and the set makes several leftovers of one session
    // cost a single call.
    for (const std::string& target : targets) RemoveStaleTempFiles((folder / target).string());
}

}  // namespace

// Writes the document to a temporary and commits it to the path only once all bytes are written,
// so a failed write doesn't touch an existing file there. On failure it returns false and, if
// error is not null, sets a message.
bool SaveAafFile(const AafDocument& doc, const std::string& path, std::string* error)
{
    if (!doc.header) {
        if (error) *error = "no header";
        return false;
    }
    std::vector<uint8_t> bytes = BuildAafFileBytes(doc);
    // Runs before this save creates its own temporary, so the search can't come across it.
    RemoveStaleAafTemporaries(path);
    TempFile temp;
    if (!CreateTempFile(path, temp)) {
        if (error) *error = "cannot create a temporary beside " + path;
        return false;
    }
    if (!WriteTempFile(temp, bytes.data(), bytes.size())) {
        DiscardTempFile(temp);
        if (error) *error = "write failed (disk full?)";
        return false;
    }
    if (!CommitTempFile(temp, path)) {
        if (error) *error = "cannot replace " + path;
        return false;
    }
    return true;
}
