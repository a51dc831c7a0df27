#pragma once

// The AAF object layer: a document of objects (an object has a class and properties; a
// property holds a value, strong references to objects it owns, or weak references by key to
// definitions), written to and read from structured storage (compound_file.h).
//
// Writing: make objects with NewAafObject, set properties with the Set/Append helpers, then
// SaveAafFile (or BuildAafFileBytes). The meta-dictionary (definitions of every class and type
// the file uses, and the extension properties registered with RegisterAafExtension) is made at
// save time. Values are written little-endian.
//
// Reading: OpenAafFile / OpenAafMemory load the whole object tree (never the essence: data
// streams stay in the file and are read in pieces with ReadAafStream). Both byte orders are
// read; classes and properties this library does not know are kept as they stand, so a caller
// simply skips them. The reader bounds everything by the file: each storage is read once, nesting
// stops at kAafMaxDepth, and no stream larger than the file is ever allocated.
//
// One document is used by one thread at a time.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "interchange/aaf/aaf_ids.h"
#include "interchange/aaf/compound_file.h"

struct AafObject;

struct AafProperty {
    uint16_t pid = 0;
    AafStoredForm form = AafStoredForm::Data;
    std::vector<uint8_t> data;        // Data: the value; DataStream (writing): the stream's bytes
    std::vector<AafObject*> objects;  // StrongRef (one), StrongVector, StrongSet, in stored order
    uint16_t keyPid = 0;              // StrongSet: key property of the elements; weak: key property
    uint8_t keySize = 0;
    uint16_t tag = 0;                 // weak (reading): index into the referenced-property paths
    std::vector<AafAuid> keys;        // WeakRef (one), WeakVector, WeakSet
    int streamEntry = -1;             // DataStream (reading): the stream in the compound file
};

struct AafObject {
    AafAuid classId;
    bool bigEndian = false;  // byte order of its values (reading)
    std::vector<AafProperty> properties;

    const AafProperty* Find(uint16_t pid) const;
    AafProperty* Find(uint16_t pid);
    AafProperty& Slot(uint16_t pid, AafStoredForm form);  // found or appended
};

// An optional property added to a class by the writer (an attribute list).
struct AafExtensionProperty {
    AafAuid classId;
    AafAuid id;
    uint16_t pid = 0;
    std::string name;
    AafAuid typeId;
};

struct AafDocument {
    std::deque<AafObject> objects;  // owns every object; pointers stay valid
    AafObject* header = nullptr;
    AafObject* metaDictionary = nullptr;  // reading only: the writer makes its own at save time
    std::vector<AafExtensionProperty> extensions;
    std::vector<std::vector<uint16_t>> referencedPaths;  // reading only
    // Reading only: what the reader had to leave out of a damaged file, each named by its place
    // ("\"Header-2/Content-3b03/Mobs-1901{1}\" has no properties - left out"); past 64 only counted.
    std::vector<std::string> dropped;
    size_t droppedUnnamed = 0;
};

inline constexpr int kAafMaxDepth = 128;

AafObject* NewAafObject(AafDocument& doc, const AafAuid& classId);
AafObject* NewAafObject(AafDocument& doc, const char* className);
// The registered extension of that class with that identifier, or null.
const AafExtensionProperty* FindAafExtension(const AafDocument& doc, const AafAuid& classId, const AafAuid& id);
// Registers an optional property on a class (local identifiers count down from 0xFFFF) and
// returns it; a second call with the same class and identifier returns the first.
const AafExtensionProperty& RegisterAafExtension(AafDocument& doc, const AafAuid& classId, const AafAuid& id,
                                                 const std::string& name, const AafAuid& typeId);

//-----------------------------------------------------------------------------
// Setting values (writing, little-endian)
//-----------------------------------------------------------------------------

void AafSetBytes(AafObject* obj, uint16_t pid, std::vector<uint8_t> bytes);
// UTF-16 with surrogate pairs for characters above U+FFFF, 0-terminated.
void AafSetString(AafObject* obj, uint16_t pid, const std::string& utf8);
void AafSetUInt8(AafObject* obj, uint16_t pid, uint8_t v);
void AafSetUInt16(AafObject* obj, uint16_t pid, uint16_t v);
void AafSetUInt32(AafObject* obj, uint16_t pid, uint32_t v);
void AafSetInt16(AafObject* obj, uint16_t pid, int16_t v);
void AafSetInt32(AafObject* obj, uint16_t pid, int32_t v);
void AafSetInt64(AafObject* obj, uint16_t pid, int64_t v);
void AafSetBool(AafObject* obj, uint16_t pid, bool v);
void AafSetRational(AafObject* obj, uint16_t pid, int32_t num, int32_t den);
void AafSetAuid(AafObject* obj, uint16_t pid, const AafAuid& v);
void AafSetMobId(AafObject* obj, uint16_t pid, const AafMobId& v);
void AafSetTimeStampNow(AafObject* obj, uint16_t pid);
// An indirect value: byte order, the value's type and its bytes.
void AafSetIndirect(AafObject* obj, uint16_t pid, const AafAuid& type, const std::vector<uint8_t>& value);
void AafSetStrongRef(AafObject* obj, uint16_t pid, AafObject* child);
void AafAppendStrong(AafObject* obj, uint16_t pid, AafObject* child);
void AafAddToSet(AafObject* obj, uint16_t pid, AafObject* child, uint16_t keyPid, uint8_t keySize);
// A weak reference to the definition with that identifier (the key property follows the target).
void AafSetWeakRef(AafObject* obj, uint16_t pid, const AafAuid& key);
void AafAddWeakToSet(AafObject* obj, uint16_t pid, const AafAuid& key);

std::vector<uint8_t> AafRationalBytes(int32_t num, int32_t den);
std::vector<uint8_t> AafInt32Bytes(int32_t v);

//-----------------------------------------------------------------------------
// Reading values (either byte order); false or empty when absent or malformed
//-----------------------------------------------------------------------------

bool AafGetInt(const AafObject* obj, uint16_t pid, int64_t* out);  // any integer of 1, 2, 4 or 8 bytes (signed)
bool AafGetUInt(const AafObject* obj, uint16_t pid, uint64_t* out);
bool AafGetString(const AafObject* obj, uint16_t pid, std::string* utf8);
std::string AafString(const AafObject* obj, uint16_t pid);  // empty when absent
bool AafGetRational(const AafObject* obj, uint16_t pid, int32_t* num, int32_t* den);
bool AafGetAuid(const AafObject* obj, uint16_t pid, AafAuid* out);
bool AafGetMobId(const AafObject* obj, uint16_t pid, AafMobId* out);
bool AafGetBytes(const AafObject* obj, uint16_t pid, std::vector<uint8_t>* out);
// An indirect value's type and value bytes (the value keeps its stored byte order; `bigEndian`
// tells which).
bool AafGetIndirect(const AafObject* obj, uint16_t pid, AafAuid* type, std::vector<uint8_t>* value, bool* bigEndian);
AafObject* AafGetStrong(const AafObject* obj, uint16_t pid);
const std::vector<AafObject*>& AafGetStrongList(const AafObject* obj, uint16_t pid);
bool AafGetWeakKey(const AafObject* obj, uint16_t pid, AafAuid* key);
bool AafIsA(const AafObject* obj, const char* className);

// Header -> Content -> EssenceData; the essence data object of that mob or null.
AafObject* AafFindEssenceData(const AafDocument& doc, const AafMobId& mobId);
// Every mob of the content storage, in stored order.
std::vector<AafObject*> AafMobs(const AafDocument& doc);
// The dictionary's definition with that identifier in the given set (kDictDataDefs, ...).
AafObject* AafFindDefinition(const AafDocument& doc, uint16_t dictionaryPid, const AafAuid& id);
AafObject* AafDictionary(const AafDocument& doc);

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

// The complete file's bytes (meta-dictionary included, file kind in the header).
std::vector<uint8_t> BuildAafFileBytes(const AafDocument& doc);
// Writes the file through a temporary beside the target; on failure the previous file stays,
// the error text says why and the result is false.
bool SaveAafFile(const AafDocument& doc, const std::string& path, std::string* error);

struct AafFile {
    CfbReader storage;
    AafDocument doc;
};
// Loads the object tree. False with a reason when the file is not an AAF structured-storage
// file or has no header.
bool OpenAafFile(const std::string& path, AafFile* file, std::string* error);
bool OpenAafMemory(const uint8_t* bytes, size_t size, AafFile* file, std::string* error);
// A data stream property's size, and its bytes in pieces.
uint64_t AafStreamSize(const AafFile& file, const AafObject* obj, uint16_t pid);
size_t ReadAafStream(const AafFile& file, const AafObject* obj, uint16_t pid, uint64_t offset, uint8_t* buffer,
                     size_t count);

// The SDK's load step: this library is linked in, so there is nothing to load; always 0.
long AAFLoad();
