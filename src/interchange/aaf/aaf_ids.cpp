/*
 * Holds the fixed tables of classes, properties and types that the AAF code works from, along with
 * the byte form of mob ids and the making of new ones. The tables refer to each other by name: a
 * class names its parent, a property its class and type, a type its elements or target class.
 * Lookup functions hand out pointers into them and return null for an unknown name, id or pid. The
 * file writer follows these links to build the meta-dictionary, often without checking the result,
 * so a name used in one table must exist in the table it points to.
 */
#include "interchange/aaf/aaf_ids.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/text_utils.h"

// Lays a mob id out as 32 bytes: the 12-byte label, the length, three instance bytes and then the
// material AUID from offset 16. The multi-byte fields are placed by shifts, so the result doesn't
// depend on the byte order or struct padding of the machine. MobIdFromBytes reverses it exactly,
// so a change to one needs the same change in the other.
std::array<uint8_t, 32> MobIdBytes(const AafMobId& id)
{
    std::array<uint8_t, 32> b{};
    std::memcpy(b.data(), id.label.data(), 12);
    b[12] = id.length;
    b[13] = id.instanceHigh;
    b[14] = id.instanceMid;
    b[15] = id.instanceLow;
    const AafAuid& m = id.material;
    // The first three parts of the material go low byte first: a data1 of 0x12345678 gives 78 56
    // 34 12 at offsets 16 to 19.
    for (int i = 0; i < 4; ++i) b[16 + i] = uint8_t(m.data1 >> (8 * i));
    b[20] = uint8_t(m.data2);
    b[21] = uint8_t(m.data2 >> 8);
    b[22] = uint8_t(m.data3);
    b[23] = uint8_t(m.data3 >> 8);
    // The last eight bytes are a plain byte array and keep their order, unlike the integers before
    // them.
    std::memcpy(b.data() + 24, m.data4.data(), 8);
    return b;
}

// Reads the layout that MobIdBytes writes. The pointer must have 32 readable bytes behind it.
// Nothing is checked, neither the label nor the length, so whatever bytes come in are carried over
// and would be written back unchanged.
AafMobId MobIdFromBytes(const uint8_t* b)
{
    AafMobId id;
    std::memcpy(id.label.data(), b, 12);
    id.length = b[12];
    id.instanceHigh = b[13];
    id.instanceMid = b[14];
    id.instanceLow = b[15];
    // Each byte is widened to 32 bits before the shift. Without the cast, a byte of 0x80 or more
    // moved up by 24 would land in the sign bit of an int.
    id.material.data1 = uint32_t(b[16]) | uint32_t(b[17]) << 8 | uint32_t(b[18]) << 16 | uint32_t(b[19]) << 24;
    // The bytes are promoted to int here, which has ample room for a shift by 8, so no cast is
    // needed before it. Bytes 34 12 give 0x1234.
    id.material.data2 = uint16_t(b[20] | b[21] << 8);
    id.material.data3 = uint16_t(b[22] | b[23] << 8);
    std::memcpy(id.material.data4.data(), b + 24, 8);
    return id;
}

// Makes a new mob id from the fixed label and 16 random bytes shaped into a version 4 UUID as its
// material number. Two ids differ only through that random part, since the label and length are
// the same for each.
AafMobId NewRandomMobId()
{
    // SMPTE UMID label, material type "not identified", number creation method "UUID/UL".
    static constexpr uint8_t kLabel[12] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0F, 0x00};
    AafMobId id;
    std::memcpy(id.label.data(), kLabel, 12);
    // The length counts the bytes that follow it: three of the instance number and 16 of the
    // material make 19, or 0x13. With the 12 label bytes and the length byte itself, that gives
    // the full 32.
    id.length = 0x13;
    uint8_t r[16] = {};
    RandomBytes(r, sizeof r);
    // The random bytes are assembled in the same order as in MobIdFromBytes, so apart from the
    // version and variant bits, bytes 16 to 31 of the serialized id are exactly r.
    id.material.data1 = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    id.material.data2 = uint16_t(r[4] | r[5] << 8);
    // Keeps the low 12 random bits and puts the version into the top four: bytes CD AB form
    // 0xABCD, which becomes 0x4BCD.
    id.material.data3 = uint16_t(((r[6] | r[7] << 8) & 0x0FFF) | 0x4000);  // version 4 (random)
    std::memcpy(id.material.data4.data(), r + 8, 8);
    // Sets the top two bits to 10, the standard UUID variant, and keeps the other six: 0xFF
    // becomes 0xBF and 0x00 becomes 0x80. Together with the version this leaves 122 random bits.
    id.material.data4[0] = uint8_t((id.material.data4[0] & 0x3F) | 0x80);
    return id;
}

namespace {

// Classes: {0D010101-0101-xx00-060E-2B3402060101}; meta classes {0D010101-02xx-0000-...}.
constexpr AafAuid Cls(uint16_t a, uint16_t b) { return MakeAuid(0x0D010101, a, b, 0x06, 0x0E, 0x2B, 0x34, 0x02, 0x06, 0x01, 0x01); }
// Types: {xxxxxxxx-0000-0000-060E-2B3401040101}.
constexpr AafAuid Typ(uint32_t a) { return MakeAuid(a, 0, 0, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01); }
// Properties: {aaaaaaaa-bbbb-cccc-060E-2B34010101vv}.
constexpr AafAuid Prp(uint32_t a, uint16_t b, uint16_t c, uint8_t v)
{
    // The last byte is a parameter because it differs between properties: most rows of the table
    // use 2, but 1, 4, 5 and 7 occur too. It is part of the id, so it has to be copied with care
    // when a row is added.
    return MakeAuid(a, b, c, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, v);
}

// Each row gives a name, an id, the parent's name and whether the class is concrete. A root names
// itself as parent, which is how the upward walks know where to stop; InterchangeObject,
// MetaDefinition and MetaDictionary do so. Another parent must be a row of this table, because the
// writer uses its id without a check. The order of rows doesn't matter for inheritance, as parents
// are found by name: the meta definitions come before MetaDefinition itself. The id must be
// unique, since the lookup by id keeps one row for each.
const std::vector<AafClassInfo> kClasses = {
    {"InterchangeObject", Cls(0x0101, 0x0100), "InterchangeObject", false},
    {"Component", Cls(0x0101, 0x0200), "InterchangeObject", false},
    {"Segment", Cls(0x0101, 0x0300), "Component", false},
    {"Event", Cls(0x0101, 0x0600), "Segment", false},
    {"CommentMarker", Cls(0x0101, 0x0800), "Event", true},
    {"DescriptiveMarker", Cls(0x0101, 0x4100), "CommentMarker", true},
    {"Filler", Cls(0x0101, 0x0900), "Segment", true},
    {"OperationGroup", Cls(0x0101, 0x0A00), "Segment", true},
    {"Selector", Cls(0x0101, 0x0E00), "Segment", true},
    {"Sequence", Cls(0x0101, 0x0F00), "Segment", true},
    {"SourceReference", Cls(0x0101, 0x1000), "Segment", false},
    {"SourceClip", Cls(0x0101, 0x1100), "SourceReference", true},
    {"Timecode", Cls(0x0101, 0x1400), "Segment", true},
    {"Transition", Cls(0x0101, 0x1700), "Component", true},
    {"ContentStorage", Cls(0x0101, 0x1800), "InterchangeObject", true},
    {"ControlPoint", Cls(0x0101, 0x1900), "InterchangeObject", true},
    {"DefinitionObject", Cls(0x0101, 0x1A00), "InterchangeObject", false},
    {"DataDefinition", Cls(0x0101, 0x1B00), "DefinitionObject", true},
    {"OperationDefinition", Cls(0x0101, 0x1C00), "DefinitionObject", true},
    {"ParameterDefinition", Cls(0x0101, 0x1D00), "DefinitionObject", true},
    {"ContainerDefinition", Cls(0x0101, 0x2000), "DefinitionObject", true},
    {"InterpolationDefinition", Cls(0x0101, 0x2100), "DefinitionObject", true},
    {"Dictionary", Cls(0x0101, 0x2200), "InterchangeObject", true},
    {"EssenceData", Cls(0x0101, 0x2300), "InterchangeObject", true},
    {"EssenceDescriptor", Cls(0x0101, 0x2400), "InterchangeObject", false},
    {"FileDescriptor", Cls(0x0101, 0x2500), "EssenceDescriptor", false},
    {"AIFCDescriptor", Cls(0x0101, 0x2600), "FileDescriptor", true},
    {"WAVEDescriptor", Cls(0x0101, 0x2C00), "FileDescriptor", true},
    {"Header", Cls(0x0101, 0x2F00), "InterchangeObject", true},
    {"Identification", Cls(0x0101, 0x3000), "InterchangeObject", true},
    {"Locator", Cls(0x0101, 0x3100), "InterchangeObject", false},
    {"NetworkLocator", Cls(0x0101, 0x3200), "Locator", true},
    {"Mob", Cls(0x0101, 0x3400), "InterchangeObject", false},
    {"CompositionMob", Cls(0x0101, 0x3500), "Mob", true},
    {"MasterMob", Cls(0x0101, 0x3600), "Mob", true},
    {"SourceMob", Cls(0x0101, 0x3700), "Mob", true},
    {"MobSlot", Cls(0x0101, 0x3800), "InterchangeObject", false},
    {"EventMobSlot", Cls(0x0101, 0x3900), "MobSlot", true},
    {"TimelineMobSlot", Cls(0x0101, 0x3B00), "MobSlot", true},
    {"Parameter", Cls(0x0101, 0x3C00), "InterchangeObject", false},
    {"ConstantValue", Cls(0x0101, 0x3D00), "Parameter", true},
    {"VaryingValue", Cls(0x0101, 0x3E00), "Parameter", true},
    {"TaggedValue", Cls(0x0101, 0x3F00), "InterchangeObject", true},
    {"SoundDescriptor", Cls(0x0101, 0x4200), "FileDescriptor", true},
    {"PCMDescriptor", Cls(0x0101, 0x4800), "SoundDescriptor", true},
    {"ClassDefinition", Cls(0x0201, 0), "MetaDefinition", true},
    {"PropertyDefinition", Cls(0x0202, 0), "MetaDefinition", true},
    {"TypeDefinition", Cls(0x0203, 0), "MetaDefinition", false},
    {"TypeDefinitionInteger", Cls(0x0204, 0), "TypeDefinition", true},
    {"TypeDefinitionStrongObjectReference", Cls(0x0205, 0), "TypeDefinition", true},
    {"TypeDefinitionWeakObjectReference", Cls(0x0206, 0), "TypeDefinition", true},
    {"TypeDefinitionEnumeration", Cls(0x0207, 0), "TypeDefinition", true},
    {"TypeDefinitionFixedArray", Cls(0x0208, 0), "TypeDefinition", true},
    {"TypeDefinitionVariableArray", Cls(0x0209, 0), "TypeDefinition", true},
    {"TypeDefinitionSet", Cls(0x020A, 0), "TypeDefinition", true},
    {"TypeDefinitionString", Cls(0x020B, 0), "TypeDefinition", true},
    {"TypeDefinitionStream", Cls(0x020C, 0), "TypeDefinition", true},
    {"TypeDefinitionRecord", Cls(0x020D, 0), "TypeDefinition", true},
    {"TypeDefinitionRename", Cls(0x020E, 0), "TypeDefinition", true},
    {"TypeDefinitionExtendibleEnumeration", Cls(0x0220, 0), "TypeDefinition", true},
    {"TypeDefinitionIndirect", Cls(0x0221, 0), "TypeDefinition", true},
    {"TypeDefinitionOpaque", Cls(0x0222, 0), "TypeDefinitionIndirect", true},
    {"TypeDefinitionCharacter", Cls(0x0223, 0), "TypeDefinition", true},
    {"MetaDefinition", Cls(0x0224, 0), "MetaDefinition", false},
    {"MetaDictionary", Cls(0x0225, 0), "MetaDictionary", true},
};

// Each row gives the declaring class, the name, the local pid, the global id, the type's name, and
// whether the property is optional and whether it identifies its object uniquely. A property is
// listed once, at the class that declares it: Name of a CompositionMob is found under Mob. The pid
// must be unique across the whole table, not just within a class, because FindAafProperty searches
// by pid alone. Class and property names also serve as steps in the weak reference paths below, so
// renaming one here means changing the paths as well.
const std::vector<AafPropertyInfo> kProperties = {
    // Meta definitions
    {"MetaDefinition", "Identification", 0x0005, Prp(0x06010107, 0x1300, 0, 2), "AUID", false, true},
    {"MetaDefinition", "Name", 0x0006, Prp(0x03020401, 0x0201, 0, 2), "String", false, false},
    {"MetaDefinition", "Description", 0x0007, Prp(0x06010107, 0x1401, 0, 2), "String", true, false},
    {"ClassDefinition", "ParentClass", 0x0008, Prp(0x06010107, 0x0100, 0, 2), "ClassDefinitionWeakReference", false, false},
    {"ClassDefinition", "Properties", 0x0009, Prp(0x06010107, 0x0200, 0, 2), "PropertyDefinitionStrongReferenceSet", true, false},
    {"ClassDefinition", "IsConcrete", 0x000A, Prp(0x06010107, 0x0300, 0, 2), "Boolean", false, false},
    {"PropertyDefinition", "Type", 0x000B, Prp(0x06010107, 0x0400, 0, 2), "AUID", false, false},
    {"PropertyDefinition", "IsOptional", 0x000C, Prp(0x03010202, 0x0100, 0, 2), "Boolean", false, false},
    {"PropertyDefinition", "LocalIdentification", 0x000D, Prp(0x06010107, 0x0500, 0, 2), "UInt16", false, false},
    {"PropertyDefinition", "IsUniqueIdentifier", 0x000E, Prp(0x06010107, 0x0600, 0, 2), "Boolean", true, false},
    {"TypeDefinitionInteger", "Size", 0x000F, Prp(0x03010203, 0x0100, 0, 2), "UInt8", false, false},
    {"TypeDefinitionInteger", "IsSigned", 0x0010, Prp(0x03010203, 0x0200, 0, 2), "Boolean", false, false},
    {"TypeDefinitionStrongObjectReference", "ReferencedType", 0x0011, Prp(0x06010107, 0x0900, 0, 2), "ClassDefinitionWeakReference", false, false},
    {"TypeDefinitionWeakObjectReference", "ReferencedType", 0x0012, Prp(0x06010107, 0x0A00, 0, 2), "ClassDefinitionWeakReference", false, false},
    {"TypeDefinitionWeakObjectReference", "TargetSet", 0x0013, Prp(0x03010203, 0x0B00, 0, 2), "AUIDArray", false, false},
    {"TypeDefinitionEnumeration", "ElementType", 0x0014, Prp(0x06010107, 0x0B00, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionEnumeration", "ElementNames", 0x0015, Prp(0x03010203, 0x0400, 0, 2), "StringArray", false, false},
    {"TypeDefinitionEnumeration", "ElementValues", 0x0016, Prp(0x03010203, 0x0500, 0, 2), "Int64Array", false, false},
    {"TypeDefinitionFixedArray", "ElementType", 0x0017, Prp(0x06010107, 0x0C00, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionFixedArray", "ElementCount", 0x0018, Prp(0x03010203, 0x0300, 0, 2), "UInt32", false, false},
    {"TypeDefinitionVariableArray", "ElementType", 0x0019, Prp(0x06010107, 0x0D00, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionSet", "ElementType", 0x001A, Prp(0x06010107, 0x0E00, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionString", "ElementType", 0x001B, Prp(0x06010107, 0x0F00, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionRecord", "MemberTypes", 0x001C, Prp(0x06010107, 0x1100, 0, 2), "TypeDefinitionWeakReferenceVector", false, false},
    {"TypeDefinitionRecord", "MemberNames", 0x001D, Prp(0x03010203, 0x0600, 0, 2), "StringArray", false, false},
    {"TypeDefinitionRename", "RenamedType", 0x001E, Prp(0x06010107, 0x1200, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"TypeDefinitionExtendibleEnumeration", "ElementNames", 0x001F, Prp(0x03010203, 0x0700, 0, 2), "StringArray", false, false},
    {"TypeDefinitionExtendibleEnumeration", "ElementValues", 0x0020, Prp(0x03010203, 0x0800, 0, 2), "AUIDArray", false, false},
    {"MetaDictionary", "ClassDefinitions", 0x0003, Prp(0x06010107, 0x0700, 0, 2), "ClassDefinitionStrongReferenceSet", true, false},
    {"MetaDictionary", "TypeDefinitions", 0x0004, Prp(0x06010107, 0x0800, 0, 2), "TypeDefinitionStrongReferenceSet", true, false},
    // Components
    {"Component", "DataDefinition", 0x0201, Prp(0x04070100, 0, 0, 2), "DataDefinitionWeakReference", false, false},
    {"Component", "Length", 0x0202, Prp(0x07020201, 0x0103, 0, 2), "LengthType", true, false},
    {"Event", "Position", 0x0601, Prp(0x07020103, 0x0303, 0, 2), "PositionType", false, false},
    {"Event", "Comment", 0x0602, Prp(0x05300404, 0x0100, 0, 2), "String", true, false},
    {"OperationGroup", "Operation", 0x0B01, Prp(0x05300506, 0, 0, 2), "OperationDefinitionWeakReference", false, false},
    {"OperationGroup", "InputSegments", 0x0B02, Prp(0x06010104, 0x0602, 0, 2), "SegmentStrongReferenceVector", true, false},
    {"OperationGroup", "Parameters", 0x0B03, Prp(0x06010104, 0x060A, 0, 2), "ParameterStrongReferenceVector", true, false},
    {"OperationGroup", "BypassOverride", 0x0B04, Prp(0x0530050C, 0, 0, 2), "UInt32", true, false},
    {"Selector", "Selected", 0x0F01, Prp(0x06010104, 0x0209, 0, 2), "SegmentStrongReference", false, false},
    {"Selector", "Alternates", 0x0F02, Prp(0x06010104, 0x0608, 0, 2), "SegmentStrongReferenceVector", true, false},
    {"Sequence", "Components", 0x1001, Prp(0x06010104, 0x0609, 0, 2), "ComponentStrongReferenceVector", false, false},
    {"SourceReference", "SourceID", 0x1101, Prp(0x06010103, 0x0100, 0, 2), "MobIDType", true, false},
    {"SourceReference", "SourceMobSlotID", 0x1102, Prp(0x06010103, 0x0200, 0, 2), "UInt32", false, false},
    {"SourceClip", "StartTime", 0x1201, Prp(0x07020103, 0x0104, 0, 2), "PositionType", true, false},
    {"Timecode", "Start", 0x1501, Prp(0x07020103, 0x0105, 0, 2), "PositionType", false, false},
    {"Timecode", "FPS", 0x1502, Prp(0x04040101, 0x0206, 0, 2), "UInt16", false, false},
    {"Timecode", "Drop", 0x1503, Prp(0x04040101, 0x0500, 0, 1), "Boolean", false, false},
    {"Transition", "OperationGroup", 0x1801, Prp(0x06010104, 0x0205, 0, 2), "OperationGroupStrongReference", false, false},
    {"Transition", "CutPoint", 0x1802, Prp(0x07020103, 0x0106, 0, 2), "PositionType", false, false},
    {"ContentStorage", "Mobs", 0x1901, Prp(0x06010104, 0x0501, 0, 2), "MobStrongReferenceSet", false, false},
    {"ContentStorage", "EssenceData", 0x1902, Prp(0x06010104, 0x0502, 0, 2), "EssenceDataStrongReferenceSet", true, false},
    {"ControlPoint", "Value", 0x1A02, Prp(0x0530050D, 0, 0, 2), "Indirect", false, false},
    {"ControlPoint", "Time", 0x1A03, Prp(0x07020103, 0x1002, 0x0100, 2), "Rational", false, false},
    {"DefinitionObject", "Identification", 0x1B01, Prp(0x01011503, 0, 0, 2), "AUID", false, true},
    {"DefinitionObject", "Name", 0x1B02, Prp(0x01070102, 0x0301, 0, 2), "String", false, false},
    {"DefinitionObject", "Description", 0x1B03, Prp(0x03020301, 0x0201, 0, 2), "String", true, false},
    {"OperationDefinition", "DataDefinition", 0x1E01, Prp(0x05300509, 0, 0, 2), "DataDefinitionWeakReference", false, false},
    {"OperationDefinition", "IsTimeWarp", 0x1E02, Prp(0x05300503, 0, 0, 1), "Boolean", true, false},
    {"OperationDefinition", "NumberInputs", 0x1E07, Prp(0x05300504, 0, 0, 1), "Int32", false, false},
    {"OperationDefinition", "Bypass", 0x1E08, Prp(0x05300505, 0, 0, 1), "UInt32", true, false},
    {"OperationDefinition", "ParametersDefined", 0x1E09, Prp(0x06010104, 0x0302, 0, 2), "ParameterDefinitionWeakReferenceSet", true, false},
    {"ParameterDefinition", "Type", 0x1F01, Prp(0x06010104, 0x0106, 0, 2), "TypeDefinitionWeakReference", false, false},
    {"Dictionary", "OperationDefinitions", 0x2603, Prp(0x06010104, 0x0503, 0, 2), "OperationDefinitionStrongReferenceSet", true, false},
    {"Dictionary", "ParameterDefinitions", 0x2604, Prp(0x06010104, 0x0504, 0, 2), "ParameterDefinitionStrongReferenceSet", true, false},
    {"Dictionary", "DataDefinitions", 0x2605, Prp(0x06010104, 0x0505, 0, 2), "DataDefinitionStrongReferenceSet", true, false},
    {"ContainerDefinition", "EssenceIsIdentified", 0x2401, Prp(0x03010201, 0x0300, 0, 1), "Boolean", true, false},
    {"Dictionary", "ContainerDefinitions", 0x2608, Prp(0x06010104, 0x0508, 0, 2), "ContainerDefinitionStrongReferenceSet", true, false},
    {"Dictionary", "InterpolationDefinitions", 0x2609, Prp(0x06010104, 0x0509, 0, 2), "InterpolationDefinitionStrongReferenceSet", true, false},
    {"EssenceData", "MobID", 0x2701, Prp(0x06010106, 0x0100, 0, 2), "MobIDType", false, true},
    {"EssenceData", "Data", 0x2702, Prp(0x04070200, 0, 0, 2), "Stream", false, false},
    {"EssenceDescriptor", "Locator", 0x2F01, Prp(0x06010104, 0x0603, 0, 2), "LocatorStrongReferenceVector", true, false},
    {"FileDescriptor", "SampleRate", 0x3001, Prp(0x04060101, 0, 0, 1), "Rational", false, false},
    {"FileDescriptor", "Length", 0x3002, Prp(0x04060102, 0, 0, 1), "LengthType", false, false},
    {"FileDescriptor", "ContainerFormat", 0x3004, Prp(0x06010104, 0x0102, 0, 2), "ContainerDefinitionWeakReference", true, false},
    {"AIFCDescriptor", "Summary", 0x3101, Prp(0x03030302, 0x0200, 0, 2), "DataValue", false, false},
    {"WAVEDescriptor", "Summary", 0x3801, Prp(0x03030302, 0x0100, 0, 2), "DataValue", false, false},
    {"Header", "ByteOrder", 0x3B01, Prp(0x03010201, 0x0200, 0, 1), "Int16", false, false},
    {"Header", "LastModified", 0x3B02, Prp(0x07020110, 0x0204, 0, 2), "TimeStamp", false, false},
    {"Header", "Content", 0x3B03, Prp(0x06010104, 0x0201, 0, 2), "ContentStorageStrongReference", false, false},
    {"Header", "Dictionary", 0x3B04, Prp(0x06010104, 0x0202, 0, 2), "DictionaryStrongReference", false, false},
    {"Header", "Version", 0x3B05, Prp(0x03010201, 0x0500, 0, 2), "VersionType", false, false},
    {"Header", "IdentificationList", 0x3B06, Prp(0x06010104, 0x0604, 0, 2), "IdentificationStrongReferenceVector", false, false},
    {"Header", "ObjectModelVersion", 0x3B07, Prp(0x03010201, 0x0400, 0, 2), "UInt32", true, false},
    {"Identification", "CompanyName", 0x3C01, Prp(0x05200701, 0x0201, 0, 2), "String", false, false},
    {"Identification", "ProductName", 0x3C02, Prp(0x05200701, 0x0301, 0, 2), "String", false, false},
    {"Identification", "ProductVersion", 0x3C03, Prp(0x05200701, 0x0400, 0, 2), "ProductVersion", true, false},
    {"Identification", "ProductVersionString", 0x3C04, Prp(0x05200701, 0x0501, 0, 2), "String", false, false},
    {"Identification", "ProductID", 0x3C05, Prp(0x05200701, 0x0700, 0, 2), "AUID", false, false},
    {"Identification", "Date", 0x3C06, Prp(0x07020110, 0x0203, 0, 2), "TimeStamp", false, false},
    {"Identification", "ToolkitVersion", 0x3C07, Prp(0x05200701, 0x0A00, 0, 2), "ProductVersion", true, false},
    {"Identification", "Platform", 0x3C08, Prp(0x05200701, 0x0601, 0, 2), "String", true, false},
    {"Identification", "GenerationAUID", 0x3C09, Prp(0x05200701, 0x0100, 0, 2), "AUID", false, false},
    {"NetworkLocator", "URLString", 0x4001, Prp(0x01020101, 0x0100, 0, 1), "String", false, false},
    {"Mob", "MobID", 0x4401, Prp(0x01011510, 0, 0, 1), "MobIDType", false, true},
    {"Mob", "Name", 0x4402, Prp(0x01030302, 0x0100, 0, 1), "String", true, false},
    {"Mob", "Slots", 0x4403, Prp(0x06010104, 0x0605, 0, 2), "MobSlotStrongReferenceVector", false, false},
    {"Mob", "LastModified", 0x4404, Prp(0x07020110, 0x0205, 0, 2), "TimeStamp", false, false},
    {"Mob", "CreationTime", 0x4405, Prp(0x07020110, 0x0103, 0, 2), "TimeStamp", false, false},
    {"Mob", "UsageCode", 0x4408, Prp(0x05010108, 0, 0, 7), "UsageType", true, false},
    {"SourceMob", "EssenceDescription", 0x4701, Prp(0x06010104, 0x0203, 0, 2), "EssenceDescriptorStrongReference", false, false},
    {"MobSlot", "SlotID", 0x4801, Prp(0x01070101, 0, 0, 2), "UInt32", false, false},
    {"MobSlot", "SlotName", 0x4802, Prp(0x01070102, 0x0100, 0, 2), "String", true, false},
    {"MobSlot", "Segment", 0x4803, Prp(0x06010104, 0x0204, 0, 2), "SegmentStrongReference", false, false},
    {"MobSlot", "PhysicalTrackNumber", 0x4804, Prp(0x01040103, 0, 0, 2), "UInt32", true, false},
    {"EventMobSlot", "EditRate", 0x4901, Prp(0x05300402, 0, 0, 2), "Rational", false, false},
    {"TimelineMobSlot", "EditRate", 0x4B01, Prp(0x05300405, 0, 0, 2), "Rational", false, false},
    {"TimelineMobSlot", "Origin", 0x4B02, Prp(0x07020103, 0x0103, 0, 2), "PositionType", false, false},
    {"Parameter", "Definition", 0x4C01, Prp(0x06010104, 0x0104, 0, 2), "AUID", false, false},
    {"ConstantValue", "Value", 0x4D01, Prp(0x05300507, 0, 0, 2), "Indirect", false, false},
    {"VaryingValue", "Interpolation", 0x4E01, Prp(0x06010104, 0x0105, 0, 2), "InterpolationDefinitionWeakReference", false, false},
    {"VaryingValue", "PointList", 0x4E02, Prp(0x06010104, 0x0606, 0, 2), "ControlPointStrongReferenceVector", false, false},
    {"TaggedValue", "Name", 0x5001, Prp(0x03020102, 0x0901, 0, 2), "String", false, false},
    {"TaggedValue", "Value", 0x5003, Prp(0x03020102, 0x0A01, 0, 2), "Indirect", false, false},
    {"SoundDescriptor", "QuantizationBits", 0x3D01, Prp(0x04020303, 0x0400, 0, 4), "UInt32", false, false},
    {"SoundDescriptor", "AudioSamplingRate", 0x3D03, Prp(0x04020301, 0x0101, 0, 5), "Rational", false, false},
    {"SoundDescriptor", "Channels", 0x3D07, Prp(0x04020101, 0x0400, 0, 5), "UInt32", false, false},
    {"PCMDescriptor", "BlockAlign", 0x3D0A, Prp(0x04020302, 0x0100, 0, 5), "UInt16", false, false},
    {"PCMDescriptor", "AverageBPS", 0x3D09, Prp(0x04020303, 0x0500, 0, 5), "UInt32", false, false},
};

using K = AafTypeKind;
// A path lists the properties that lead from the root of the file to the set holding the targets.
// Steps are separated by commas, so they must not contain spaces, and each is "Class.Property" as
// spelled in the property table. The writer turns this one into the root's meta-dictionary pid
// followed by 0x0003.
const char* const kToClassDefs = "Root.MetaDictionary,MetaDictionary.ClassDefinitions";
// Differs from the class path only in its last step, pid 0x0004. That is enough to make it a
// separate entry among the referenced properties, with a tag of its own.
const char* const kToTypeDefs = "Root.MetaDictionary,MetaDictionary.TypeDefinitions";
// Definitions of the document's own dictionary are reached through the header instead of the
// meta-dictionary, which takes three steps: the root's header pid, then 0x3B04 and 0x2608.
const char* const kToContainerDefs = "Root.Header,Header.Dictionary,Dictionary.ContainerDefinitions";
// This path and the three after it share their first two steps and end in a different set of the
// dictionary; here the last pid is 0x2605.
const char* const kToDataDefs = "Root.Header,Header.Dictionary,Dictionary.DataDefinitions";
const char* const kToOpDefs = "Root.Header,Header.Dictionary,Dictionary.OperationDefinitions";
const char* const kToParamDefs = "Root.Header,Header.Dictionary,Dictionary.ParameterDefinitions";
const char* const kToInterpDefs = "Root.Header,Header.Dictionary,Dictionary.InterpolationDefinitions";

// This helper and those after it fill one row by position, so their values must keep the order of
// the fields in AafTypeInfo: name, id, kind, size, sign, element, count, names, values, target
// path. Size is in bytes, and both size and sign are used only for integers.
AafTypeInfo Int(const char* n, uint32_t a, uint8_t size, bool s) { return {n, Typ(a), K::Integer, size, s, nullptr, 0, nullptr, nullptr, nullptr}; }
// The element is the type being renamed. PositionType and LengthType are both Int64 underneath but
// keep ids of their own.
AafTypeInfo Ren(const char* n, uint32_t a, const char* t) { return {n, Typ(a), K::Rename, 0, false, t, 0, nullptr, nullptr, nullptr}; }
// Types and names are two comma-separated lists matched by position, so they need the same number
// of items. The element field, which holds one name for other kinds, holds the whole list of
// member types here.
AafTypeInfo Rec(const char* n, uint32_t a, const char* types, const char* names) { return {n, Typ(a), K::Record, 0, false, types, 0, names, nullptr, nullptr}; }
// Names and values are again parallel lists. The values are decimal text that the writer converts
// with std::stoll, which throws on an item that isn't a number.
AafTypeInfo Enm(const char* n, uint32_t a, const char* t, const char* names, const char* values) { return {n, Typ(a), K::Enumeration, 0, false, t, 0, names, values, nullptr}; }
// The count is the number of elements, not of bytes; the writer stores it next to the element
// type.
AafTypeInfo Fix(const char* n, uint32_t a, const char* t, uint32_t c) { return {n, Typ(a), K::FixedArray, 0, false, t, c, nullptr, nullptr, nullptr}; }
// An ordered collection. When the element is a weak reference type, the writer looks through the
// array to the element to find the target path.
AafTypeInfo Var(const char* n, uint32_t a, const char* t) { return {n, Typ(a), K::VariableArray, 0, false, t, 0, nullptr, nullptr, nullptr}; }
// The element must be given as a reference type, not as the class it leads to: the class is found
// one step further, through that type's own element.
AafTypeInfo Set(const char* n, uint32_t a, const char* t) { return {n, Typ(a), K::Set, 0, false, t, 0, nullptr, nullptr, nullptr}; }
// Covers the kinds that need at most an element. Without one the field stays null, which SplitList
// reads as an empty list, so the type pulls no others into the meta-dictionary.
AafTypeInfo Sim(const char* n, uint32_t a, K k, const char* t = nullptr) { return {n, Typ(a), k, 0, false, t, 0, nullptr, nullptr, nullptr}; }
// Here cls is a name from the class table, not the type table. The writer adds that class to the
// meta-dictionary along with the type, even if no object in the document uses it.
AafTypeInfo Str(const char* n, uint32_t a, const char* cls) { return {n, Typ(a), K::StrongRef, 0, false, cls, 0, nullptr, nullptr, nullptr}; }
// The path must end at the set that holds objects of cls. The class decides which property serves
// as the key of a reference, and the path decides its tag.
AafTypeInfo Wk(const char* n, uint32_t a, const char* cls, const char* path) { return {n, Typ(a), K::WeakRef, 0, false, cls, 0, nullptr, nullptr, path}; }

// Types are linked by name, and an element or member must be a row here, since the writer uses its
// id unchecked. Record members must add up to the bytes written elsewhere: AUID is 4 + 2 + 2 + 8 =
// 16, the key size of weak references, and MobIDType is 12 + 4 + 16 = 32, as in MobIdBytes.
// StringArray has Character as its element because its strings lie back to back, each with a
// terminator. UsageType has names but no values: the writer supplies the ids from its own list, in
// the same order as these names.
const std::vector<AafTypeInfo> kTypes = {
    Int("UInt8", 0x01010100, 1, false), Int("UInt16", 0x01010200, 2, false), Int("UInt32", 0x01010300, 4, false),
    Int("UInt64", 0x01010400, 8, false), Int("Int8", 0x01010500, 1, true), Int("Int16", 0x01010600, 2, true),
    Int("Int32", 0x01010700, 4, true), Int("Int64", 0x01010800, 8, true),
    Ren("PositionType", 0x01012001, "Int64"), Ren("LengthType", 0x01012002, "Int64"),
    Rec("AUID", 0x01030100, "UInt32,UInt16,UInt16,UInt8Array8", "Data1,Data2,Data3,Data4"),
    Rec("MobIDType", 0x01030200, "UInt8Array12,UInt8,UInt8,UInt8,UInt8,AUID",
        "SMPTELabel,length,instanceHigh,instanceMid,instanceLow,material"),
    Enm("Boolean", 0x01040100, "UInt8", "False,True", "0,1"),
    Sim("Character", 0x01100100, K::Character), Sim("String", 0x01100200, K::String, "Character"),
    Enm("ProductReleaseType", 0x02010101, "UInt8",
        "VersionUnknown,VersionReleased,VersionDebug,VersionPatched,VersionBeta,VersionPrivateBuild", "0,1,2,3,4,5"),
    {"UsageType", Typ(0x02020104), K::ExtEnumeration, 0, false, nullptr, 0,
     "Usage_SubClip,Usage_AdjustedClip,Usage_TopLevel,Usage_LowerLevel,Usage_Template", nullptr, nullptr},
    Rec("Rational", 0x03010100, "Int32,Int32", "Numerator,Denominator"),
    Rec("ProductVersion", 0x03010200, "UInt16,UInt16,UInt16,UInt16,ProductReleaseType",
        "major,minor,tertiary,patchLevel,type"),
    Rec("VersionType", 0x03010300, "Int8,Int8", "major,minor"),
    Rec("DateStruct", 0x03010500, "Int16,UInt8,UInt8", "year,month,day"),
    Rec("TimeStruct", 0x03010600, "UInt8,UInt8,UInt8,UInt8", "hour,minute,second,fraction"),
    Rec("TimeStamp", 0x03010700, "DateStruct,TimeStruct", "date,time"),
    Fix("UInt8Array12", 0x04010200, "UInt8", 12), Fix("UInt8Array8", 0x04010800, "UInt8", 8),
    Var("Int64Array", 0x04010400, "Int64"), Var("StringArray", 0x04010500, "Character"),
    Var("AUIDArray", 0x04010600, "AUID"), Var("DataValue", 0x04100100, "UInt8"),
    Sim("Stream", 0x04100200, K::Stream), Sim("Indirect", 0x04100300, K::Indirect),
    Wk("ClassDefinitionWeakReference", 0x05010100, "ClassDefinition", kToClassDefs),
    Wk("ContainerDefinitionWeakReference", 0x05010200, "ContainerDefinition", kToContainerDefs),
    Wk("DataDefinitionWeakReference", 0x05010300, "DataDefinition", kToDataDefs),
    Wk("InterpolationDefinitionWeakReference", 0x05010500, "InterpolationDefinition", kToInterpDefs),
    Wk("OperationDefinitionWeakReference", 0x05010700, "OperationDefinition", kToOpDefs),
    Wk("ParameterDefinitionWeakReference", 0x05010800, "ParameterDefinition", kToParamDefs),
    Wk("TypeDefinitionWeakReference", 0x05010900, "TypeDefinition", kToTypeDefs),
    Str("ContentStorageStrongReference", 0x05020100, "ContentStorage"),
    Str("DictionaryStrongReference", 0x05020200, "Dictionary"),
    Str("EssenceDescriptorStrongReference", 0x05020300, "EssenceDescriptor"),
    Str("OperationGroupStrongReference", 0x05020500, "OperationGroup"),
    Str("SegmentStrongReference", 0x05020600, "Segment"),
    Str("ClassDefinitionStrongReference", 0x05020900, "ClassDefinition"),
    Str("ComponentStrongReference", 0x05020B00, "Component"),
    Str("ContainerDefinitionStrongReference", 0x05020C00, "ContainerDefinition"),
    Str("ControlPointStrongReference", 0x05020D00, "ControlPoint"),
    Str("DataDefinitionStrongReference", 0x05020E00, "DataDefinition"),
    Str("EssenceDataStrongReference", 0x05020F00, "EssenceData"),
    Str("IdentificationStrongReference", 0x05021000, "Identification"),
    Str("InterpolationDefinitionStrongReference", 0x05021100, "InterpolationDefinition"),
    Str("LocatorStrongReference", 0x05021200, "Locator"),
    Str("MobStrongReference", 0x05021300, "Mob"),
    Str("MobSlotStrongReference", 0x05021400, "MobSlot"),
    Str("OperationDefinitionStrongReference", 0x05021500, "OperationDefinition"),
    Str("ParameterStrongReference", 0x05021600, "Parameter"),
    Str("ParameterDefinitionStrongReference", 0x05021700, "ParameterDefinition"),
    Str("PropertyDefinitionStrongReference", 0x05021900, "PropertyDefinition"),
    Str("TaggedValueStrongReference", 0x05021A00, "TaggedValue"),
    Str("TypeDefinitionStrongReference", 0x05021B00, "TypeDefinition"),
    Set("ParameterDefinitionWeakReferenceSet", 0x05030E00, "ParameterDefinitionWeakReference"),
    Var("TypeDefinitionWeakReferenceVector", 0x05040200, "TypeDefinitionWeakReference"),
    Set("ClassDefinitionStrongReferenceSet", 0x05050100, "ClassDefinitionStrongReference"),
    Set("ContainerDefinitionStrongReferenceSet", 0x05050200, "ContainerDefinitionStrongReference"),
    Set("DataDefinitionStrongReferenceSet", 0x05050400, "DataDefinitionStrongReference"),
    Set("EssenceDataStrongReferenceSet", 0x05050500, "EssenceDataStrongReference"),
    Set("InterpolationDefinitionStrongReferenceSet", 0x05050600, "InterpolationDefinitionStrongReference"),
    Set("MobStrongReferenceSet", 0x05050700, "MobStrongReference"),
    Set("OperationDefinitionStrongReferenceSet", 0x05050800, "OperationDefinitionStrongReference"),
    Set("ParameterDefinitionStrongReferenceSet", 0x05050900, "ParameterDefinitionStrongReference"),
    Set("PropertyDefinitionStrongReferenceSet", 0x05050B00, "PropertyDefinitionStrongReference"),
    Set("TypeDefinitionStrongReferenceSet", 0x05050C00, "TypeDefinitionStrongReference"),
    Var("ComponentStrongReferenceVector", 0x05060100, "ComponentStrongReference"),
    Var("ControlPointStrongReferenceVector", 0x05060200, "ControlPointStrongReference"),
    Var("IdentificationStrongReferenceVector", 0x05060300, "IdentificationStrongReference"),
    Var("LocatorStrongReferenceVector", 0x05060400, "LocatorStrongReference"),
    Var("MobSlotStrongReferenceVector", 0x05060500, "MobSlotStrongReference"),
    Var("SegmentStrongReferenceVector", 0x05060600, "SegmentStrongReference"),
    Var("TaggedValueStrongReferenceVector", 0x05060800, "TaggedValueStrongReference"),
    Var("ParameterStrongReferenceVector", 0x05060A00, "ParameterStrongReference"),
};

// Scans the list from the front and returns the first item whose key, as extracted by get, equals
// the one sought, or null. The result points into the list itself, so it stays valid as long as
// the table, which is constant, and callers must not free it.
template <typename T, typename Key, typename Get>
const T* FindIn(const std::vector<T>& list, const Key& key, Get get)
{
    for (const T& item : list)
        if (get(item) == key) return &item;
    return nullptr;
}

}  // namespace

// Gives the whole table for callers that search by class or by name, such as the writer collecting
// the properties a class declares. Rows come in table order, which is not sorted by pid.
const std::vector<AafPropertyInfo>& AafProperties() { return kProperties; }

const AafClassInfo* FindAafClass(const char* name)
{
    // Comparing as string_view compares the characters instead of the pointers, so a name built at
    // run time matches too. The match is exact, including case, and the name must not be null.
    return FindIn(kClasses, std::string_view(name), [](const AafClassInfo& c) { return std::string_view(c.name); });
}
// Finds a class by the id that objects carry. Null means the id isn't in the table; the writer
// then leaves the class out of the meta-dictionary.
const AafClassInfo* FindAafClass(const AafAuid& id)
{
    // The map is built on the first call and kept for the rest of the run; the language makes that
    // first initialization thread-safe. It is built once, so the first call must come after the
    // table above has been initialized, and not from the static initializer of another source
    // file, which could run earlier and fix an empty map.
    static const auto* byId = [] {
        auto* m = new std::map<AafAuid, const AafClassInfo*>;
        // The map stores pointers into the table rather than copies, so a search by id and one by
        // name give the same address. If two rows shared an id, the later one would win here.
        for (const AafClassInfo& c : kClasses) (*m)[c.id] = &c;
        return m;
    }();
    auto it = byId->find(id);
    return it == byId->end() ? nullptr : it->second;
}
// Finds a property by pid without regard to the class of the object, so it can't tell whether the
// property belongs there. Extension properties of a document aren't in this table; null tells the
// writer to look among those next.
const AafPropertyInfo* FindAafProperty(uint16_t pid)
{
    // Built once on first use, like the class map above, and with the same condition on when the
    // first call may come.
    static const auto* byPid = [] {
        auto* m = new std::map<uint16_t, const AafPropertyInfo*>;
        for (const AafPropertyInfo& p : kProperties) (*m)[p.pid] = &p;
        return m;
    }();
    auto it = byPid->find(pid);
    return it == byPid->end() ? nullptr : it->second;
}
// Used to follow the type names in the property table and the element names in the type table.
// Null is returned for a class name, so the element of a reference type has to go to FindAafClass
// instead.
const AafTypeInfo* FindAafType(const char* name)
{
    return FindIn(kTypes, std::string_view(name), [](const AafTypeInfo& t) { return std::string_view(t.name); });
}
const AafTypeInfo* FindAafType(const AafAuid& id)
{
    // Types have no map; this goes through the table row by row. The writer calls it for extension
    // properties, which store the id of their type and not its name.
    return FindIn(kTypes, id, [](const AafTypeInfo& t) { return t.id; });
}

// Tells whether a class is the given ancestor or descends from it; a class counts as its own
// ancestor. An id that isn't in the table gives false. CompositionMob is a Mob at the second step,
// while a test against MetaDefinition climbs on to InterchangeObject and ends there with false.
bool AafClassIsA(const AafAuid& cls, const char* ancestor)
{
    const AafClassInfo* c = FindAafClass(cls);
    // The guard bounds the walk should parents ever form a loop that the root test doesn't see.
    // The longest chain in the table, from DescriptiveMarker to InterchangeObject, has six
    // classes, well below 16.
    for (int guard = 0; c && guard < 16; ++guard) {
        if (std::strcmp(c->name, ancestor) == 0) return true;
        // A root is its own parent, so going on would only revisit it. The test comes after the
        // name comparison, otherwise a root could not match itself.
        if (std::strcmp(c->name, c->parent) == 0) break;
        c = FindAafClass(c->parent);
    }
    return false;
}
