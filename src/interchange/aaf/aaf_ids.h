#pragma once

// Identifiers of the AAF object format: 16-byte AUIDs (SMPTE labels and GUIDs), 32-byte mob
// identifiers, and the one table of the classes, properties and types this library knows.
// The identifiers are facts of the published object format; the table holds only what the
// program writes or reads (and what their definitions need).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// An AUID in its structured form; stored as Data1 (32 bits), Data2, Data3 (16 bits each) in the
// byte order of the stream that holds it, then the eight bytes of Data4 as they stand.
struct AafAuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const AafAuid&) const = default;
    auto operator<=>(const AafAuid&) const = default;
    bool IsNil() const { return *this == AafAuid{}; }
};

constexpr AafAuid MakeAuid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                           uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
{
    return AafAuid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// A 32-byte mob identifier (an SMPTE UMID): 12 label bytes, length, three instance bytes and the
// material number as an AUID.
struct AafMobId {
    std::array<uint8_t, 12> label{};
    uint8_t length = 0, instanceHigh = 0, instanceMid = 0, instanceLow = 0;
    AafAuid material;
    bool operator==(const AafMobId&) const = default;
    auto operator<=>(const AafMobId&) const = default;
    bool IsNil() const { return *this == AafMobId{}; }
};
// The 32 bytes in file order (little-endian material fields).
std::array<uint8_t, 32> MobIdBytes(const AafMobId& id);
AafMobId MobIdFromBytes(const uint8_t* bytes);
// A new unique UMID: the SMPTE UMID label, length 0x13, a random material number.
AafMobId NewRandomMobId();

//-----------------------------------------------------------------------------
// The object model table
//-----------------------------------------------------------------------------

// How a property's value is stored in its object's "properties" stream.
enum class AafStoredForm : uint16_t {
    Data = 0x82,
    StrongRef = 0x22,
    StrongVector = 0x32,
    StrongSet = 0x3A,
    WeakRef = 0x02,
    WeakVector = 0x12,
    WeakSet = 0x1A,
    DataStream = 0x42,
};

enum class AafTypeKind : uint8_t {
    Integer, Enumeration, Record, FixedArray, VariableArray, Set, String, Character, Rename,
    Indirect, Opaque, Stream, StrongRef, WeakRef, ExtEnumeration,
};

struct AafClassInfo {
    const char* name;
    AafAuid id;
    const char* parent;  // the class itself for the roots of the hierarchy
    bool concrete;
};

struct AafPropertyInfo {
    const char* className;  // the class that defines it
    const char* name;
    uint16_t pid;
    AafAuid id;
    const char* typeName;
    bool optional;
    bool uniqueId;
};

struct AafTypeInfo {
    const char* name;
    AafAuid id;
    AafTypeKind kind;
    uint8_t size;             // Integer: bytes
    bool isSigned;            // Integer
    const char* element;      // element / renamed / record member types ("A,B"), referenced class
    uint32_t count;           // FixedArray element count
    const char* names;        // Record member names / enumeration names ("False,True")
    const char* values;       // Enumeration values ("0,1")
    const char* targetPath;   // WeakRef: property path from the root ("Root.Header,Header.Dictionary,...")
};

const std::vector<AafPropertyInfo>& AafProperties();

const AafClassInfo* FindAafClass(const char* name);
const AafClassInfo* FindAafClass(const AafAuid& id);
const AafPropertyInfo* FindAafProperty(uint16_t pid);
const AafTypeInfo* FindAafType(const char* name);
const AafTypeInfo* FindAafType(const AafAuid& id);
// True when `cls` is `ancestor` or derives from it (by the table's parents).
bool AafClassIsA(const AafAuid& cls, const char* ancestor);

// The AUIDs the program names, kept here so that every file takes them from one place.
namespace aafid {
// The root storage's class and the file kind of 512-byte-sector structured storage.
inline constexpr AafAuid kRootClass = MakeAuid(0xB3B398A5, 0x1C90, 0x11D4, 0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04);
inline constexpr AafAuid kFileKind512 = MakeAuid(0x42464141, 0x000D, 0x4D4F, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0xFF);
inline constexpr AafAuid kRootMetaDictionaryProperty = MakeAuid(0x0D010301, 0x0101, 0x0100, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02);
inline constexpr AafAuid kRootHeaderProperty = MakeAuid(0x0D010301, 0x0102, 0x0100, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02);
// Data definitions.
inline constexpr AafAuid kDataDefSound = MakeAuid(0x01030202, 0x0200, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kDataDefTimecode = MakeAuid(0x01030201, 0x0100, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kDataDefDescriptiveMetadata = MakeAuid(0x01030201, 0x1000, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
// Composition usage codes: the session itself, and what other compositions of a file may be.
inline constexpr AafAuid kUsageSubClip = MakeAuid(0x0D010102, 0x0101, 0x0500, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kUsageAdjustedClip = MakeAuid(0x0D010102, 0x0101, 0x0600, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kUsageTopLevel = MakeAuid(0x0D010102, 0x0101, 0x0700, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kUsageLowerLevel = MakeAuid(0x0D010102, 0x0101, 0x0800, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
inline constexpr AafAuid kUsageTemplate = MakeAuid(0x0D010102, 0x0101, 0x0900, 0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01);
// Essence kept outside the AAF file (the written WAV files).
inline constexpr AafAuid kContainerExternal = MakeAuid(0x4313B572, 0xD8BA, 0x11D2, 0x80, 0x9B, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F);
// Operation, parameter and interpolation definitions the writer registers.
inline constexpr AafAuid kParamLevel = MakeAuid(0xE4962320, 0x2267, 0x11D3, 0x8A, 0x4C, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
inline constexpr AafAuid kParamAmplitude = MakeAuid(0xE4962321, 0x2267, 0x11D3, 0x8A, 0x4C, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
inline constexpr AafAuid kOpMonoAudioDissolve = MakeAuid(0x0C3BEA41, 0xFC05, 0x11D2, 0x8A, 0x29, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
inline constexpr AafAuid kOpMonoAudioGain = MakeAuid(0x9D2EA894, 0x0968, 0x11D3, 0x8A, 0x38, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
inline constexpr AafAuid kOpAudioChannelCombiner = MakeAuid(0x6B46DD7A, 0x132D, 0x4856, 0xAB, 0x21, 0x8B, 0x75, 0x1D, 0x84, 0x62, 0xEC);
inline constexpr AafAuid kInterpLinear = MakeAuid(0x5B6C85A4, 0x0EDE, 0x11D3, 0x80, 0xA9, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F);
// The two attribute lists the writer registers as optional properties.
inline constexpr AafAuid kComponentAttributeList = MakeAuid(0x60958184, 0x47B1, 0x11D4, 0xA0, 0x1C, 0x00, 0x04, 0xAC, 0x96, 0x9F, 0x50);
inline constexpr AafAuid kTimelineMobAttributeList = MakeAuid(0x107F8331, 0x1914, 0x4234, 0xB2, 0xC4, 0x5A, 0x3E, 0xB7, 0x55, 0xB7, 0xCA);
// Types named by the writer.
inline constexpr AafAuid kTypeRational = MakeAuid(0x03010100, 0x0000, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01);
inline constexpr AafAuid kTypeInt32 = MakeAuid(0x01010700, 0x0000, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01);
inline constexpr AafAuid kTypeTaggedValueVector = MakeAuid(0x05060800, 0x0000, 0x0000, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01);
}  // namespace aafid

// Property identifiers (local pids) of the baseline properties used by the program.
namespace aafpid {
inline constexpr uint16_t kRootMetaDictionary = 0x0001, kRootHeader = 0x0002;
inline constexpr uint16_t kMetaClassDefinitions = 0x0003, kMetaTypeDefinitions = 0x0004;
inline constexpr uint16_t kMetaIdentification = 0x0005, kMetaName = 0x0006, kMetaDescription = 0x0007;
inline constexpr uint16_t kClassParent = 0x0008, kClassProperties = 0x0009, kClassIsConcrete = 0x000A;
inline constexpr uint16_t kPropType = 0x000B, kPropIsOptional = 0x000C, kPropLocalId = 0x000D, kPropIsUniqueId = 0x000E;
inline constexpr uint16_t kTypeIntSize = 0x000F, kTypeIntSigned = 0x0010, kTypeStrongRefTarget = 0x0011;
inline constexpr uint16_t kTypeWeakRefTarget = 0x0012, kTypeWeakRefTargetSet = 0x0013;
inline constexpr uint16_t kTypeEnumElement = 0x0014, kTypeEnumNames = 0x0015, kTypeEnumValues = 0x0016;
inline constexpr uint16_t kTypeFixedElement = 0x0017, kTypeFixedCount = 0x0018, kTypeVarElement = 0x0019;
inline constexpr uint16_t kTypeSetElement = 0x001A, kTypeStringElement = 0x001B;
inline constexpr uint16_t kTypeRecordMembers = 0x001C, kTypeRecordNames = 0x001D, kTypeRenamed = 0x001E;
inline constexpr uint16_t kTypeExtEnumNames = 0x001F, kTypeExtEnumValues = 0x0020;
inline constexpr uint16_t kComponentDataDef = 0x0201, kComponentLength = 0x0202;
inline constexpr uint16_t kEventPosition = 0x0601, kEventComment = 0x0602;
inline constexpr uint16_t kSelectorSelected = 0x0F01, kSelectorAlternates = 0x0F02;
inline constexpr uint16_t kOpGroupOperation = 0x0B01, kOpGroupInputs = 0x0B02, kOpGroupParameters = 0x0B03;
inline constexpr uint16_t kSequenceComponents = 0x1001;
inline constexpr uint16_t kSourceId = 0x1101, kSourceMobSlotId = 0x1102, kSourceClipStartTime = 0x1201;
inline constexpr uint16_t kTimecodeStart = 0x1501, kTimecodeFps = 0x1502, kTimecodeDrop = 0x1503;
inline constexpr uint16_t kTransitionOpGroup = 0x1801, kTransitionCutPoint = 0x1802;
inline constexpr uint16_t kContentMobs = 0x1901, kContentEssenceData = 0x1902;
inline constexpr uint16_t kControlPointValue = 0x1A02, kControlPointTime = 0x1A03;
inline constexpr uint16_t kDefIdentification = 0x1B01, kDefName = 0x1B02, kDefDescription = 0x1B03;
inline constexpr uint16_t kOpDefDataDef = 0x1E01, kOpDefIsTimeWarp = 0x1E02, kOpDefNumberInputs = 0x1E07;
inline constexpr uint16_t kOpDefBypass = 0x1E08, kOpDefParameters = 0x1E09;
inline constexpr uint16_t kParamDefType = 0x1F01;
inline constexpr uint16_t kDictOperationDefs = 0x2603, kDictParameterDefs = 0x2604, kDictDataDefs = 0x2605;
inline constexpr uint16_t kDictInterpolationDefs = 0x2609, kDictContainerDefs = 0x2608;
inline constexpr uint16_t kEssenceDataMobId = 0x2701, kEssenceDataData = 0x2702;
inline constexpr uint16_t kDescriptorLocators = 0x2F01, kFileDescSampleRate = 0x3001, kFileDescLength = 0x3002;
inline constexpr uint16_t kFileDescContainerFormat = 0x3004, kAifcSummary = 0x3101, kWaveSummary = 0x3801;
inline constexpr uint16_t kHeaderByteOrder = 0x3B01, kHeaderLastModified = 0x3B02, kHeaderContent = 0x3B03;
inline constexpr uint16_t kHeaderDictionary = 0x3B04, kHeaderVersion = 0x3B05, kHeaderIdentifications = 0x3B06;
inline constexpr uint16_t kHeaderObjectModelVersion = 0x3B07;
inline constexpr uint16_t kIdentCompany = 0x3C01, kIdentProduct = 0x3C02, kIdentProductVersion = 0x3C03;
inline constexpr uint16_t kIdentVersionString = 0x3C04, kIdentProductId = 0x3C05, kIdentDate = 0x3C06;
inline constexpr uint16_t kIdentToolkitVersion = 0x3C07, kIdentGeneration = 0x3C09;
inline constexpr uint16_t kSoundQuantizationBits = 0x3D01, kSoundSamplingRate = 0x3D03, kSoundChannels = 0x3D07;
inline constexpr uint16_t kLocatorUrl = 0x4001;
inline constexpr uint16_t kMobId = 0x4401, kMobName = 0x4402, kMobSlots = 0x4403;
inline constexpr uint16_t kMobLastModified = 0x4404, kMobCreationTime = 0x4405, kMobUsageCode = 0x4408;
inline constexpr uint16_t kSourceMobDescriptor = 0x4701;
inline constexpr uint16_t kSlotId = 0x4801, kSlotName = 0x4802, kSlotSegment = 0x4803, kSlotPhysicalTrack = 0x4804;
inline constexpr uint16_t kEventSlotEditRate = 0x4901, kTimelineSlotEditRate = 0x4B01, kTimelineSlotOrigin = 0x4B02;
inline constexpr uint16_t kParameterDefinition = 0x4C01, kConstantValueValue = 0x4D01;
inline constexpr uint16_t kVaryingInterpolation = 0x4E01, kVaryingPoints = 0x4E02;
inline constexpr uint16_t kTaggedName = 0x5001, kTaggedValue = 0x5003;
// Extension properties get local identifiers from the top down, as registered.
inline constexpr uint16_t kFirstDynamic = 0xFFFF;
}  // namespace aafpid
