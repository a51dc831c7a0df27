#include "library/library_index.h"
#include "library/library_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/job_step.h"
#include "base/parallel_parts.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/file_registry.h"
#include "platform/heap_settings.h"
#include "library/keyword_autocomplete.h"
#include "library/library_summary.h"
#include "library/multi_mono.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

static const char kVersionPrefix[] = "# Zelkora SFX Library v";
static const char kFolderPrefix[] = "# folder: ";
static const char kFilesPrefix[] = "# files: ";
static const char kScannedPrefix[] = "# scanned: ";
static const char kPalettePrefix[] = "# savedPalette: ";
static const char kInterpretPrefix[] = "# paletteInterpret: ";
static const char kGroupingPrefix[] = "# mmDisableGrouping: ";
static const char kPreviousNamePrefix[] = "# previousName: ";

//-----------------------------------------------------------------------------
// Number text (locale-free, as the "%g" conversion and strtol/strtod read it)
//-----------------------------------------------------------------------------

template <typename T>
static char* WriteInteger(char* out, T value)
{
    return std::to_chars(out, out + 24, value).ptr;
}

template <typename T>
static void AppendInteger(std::string& out, T value)
{
    char buf[24];
    out.append(buf, WriteInteger(buf, value));
}

// Powers of ten from 1e-40 to 1e60: every scale a finite float needs to bring its value to six
// whole digits, each the nearest double to the exact power.
static const double* PowersOfTen()
{
    static const auto table = [] {
        std::array<double, 101> p{};
        for (int k = -40; k <= 60; ++k) {
            char text[8];
            std::snprintf(text, sizeof text, "1e%d", k);
            p[static_cast<size_t>(k + 40)] = std::strtod(text, nullptr);
        }
        return p;
    }();
    return table.data();
}

// The most bytes WriteFloat writes ("-1.17549e-38", "-nan" and the like are shorter).
constexpr size_t kMaxFloatText = 16;

// General notation with 6 significant digits, exactly what "%g" writes; returns the end.
static char* WriteFloat(char* out, float value)
{
    // The value brought to six whole digits in double arithmetic is within a few units of 1e-10
    // of the exact product, so rounding it gives the digits "%g" gives unless the value lies
    // next to a halfway point; those few, and the values that are not finite, take the exact
    // (much slower) conversion.
    const double magnitude = std::fabs(static_cast<double>(value));
    if (std::isfinite(magnitude) && magnitude != 0.0) {
        // A first guess of the decimal exponent from the binary one (within one either way);
        // the scaling below settles it.
        int exponent = (std::ilogb(magnitude) * 1233) >> 12;
        const double* powers = PowersOfTen();
        double scaled = 0.0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            scaled = magnitude * powers[5 - exponent + 40];
            if (scaled >= 1e6) ++exponent;
            else if (scaled < 1e5) --exponent;
            else break;
        }
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (scaled >= 1e5 && scaled < 1e6 && std::fabs(fraction - 0.5) > 1e-6) {
            int64_t digits = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            if (digits == 1000000) {
                digits = 100000;
                ++exponent;
            }
            char text[8];
            int count = 6;
            for (int i = 5; i >= 0; --i, digits /= 10) text[i] = static_cast<char>('0' + digits % 10);
            while (count > 1 && text[count - 1] == '0') --count;
            if (value < 0) *out++ = '-';
            if (exponent < -4 || exponent >= 6) {
                *out++ = text[0];
                if (count > 1) {
                    *out++ = '.';
                    for (int i = 1; i < count; ++i) *out++ = text[i];
                }
                *out++ = 'e';
                *out++ = exponent < 0 ? '-' : '+';
                const int power = exponent < 0 ? -exponent : exponent;
                if (power < 10) *out++ = '0';
                return WriteInteger(out, power);
            }
            if (exponent >= 0) {
                const int before = exponent + 1;
                for (int i = 0; i < before; ++i) *out++ = i < count ? text[i] : '0';
                if (count > before) {
                    *out++ = '.';
                    for (int i = before; i < count; ++i) *out++ = text[i];
                }
                return out;
            }
            *out++ = '0';
            *out++ = '.';
            for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
            for (int i = 0; i < count; ++i) *out++ = text[i];
            return out;
        }
    }
    return std::to_chars(out, out + kMaxFloatText, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

static char* WriteHex16(char* out, uint64_t value)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 15];
    return out;
}

static std::string_view SkipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    return text.substr(i);
}

// The double std::from_chars reads from the start of text, where that is quick to know: at most
// 15 significant digits (exact as a double) scaled by a power of ten up to 1e22 (exact too) is one
// correctly rounded product or quotient. False for anything else, which from_chars then reads:
// the index's numbers, six digits at most, all take this way.
static bool QuickDecimal(std::string_view text, double& out)
{
    static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    bool any = false;
    auto take = [&](bool fraction) {
        for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
            any = true;
            if (mantissa != 0 || *p != '0') {
                if (++digits > 15) return false;
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            }
            if (fraction) --scale;
        }
        return true;
    };
    if (!take(false)) return false;
    if (p < end && *p == '.') {
        ++p;
        if (!take(true)) return false;
    }
    if (!any) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        if (p == end || static_cast<unsigned>(*p - '0') >= 10) return false;  // an "e" that is no exponent
        int exponent = 0;
        for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p)
            if (exponent < 10000) exponent = exponent * 10 + (*p - '0');
        scale += down ? -exponent : exponent;
    }
    double value = 0.0;
    if (mantissa != 0) {
        if (scale < -22 || scale > 22) return false;
        value = static_cast<double>(mantissa);
        value = scale < 0 ? value / kExactPowers[-scale] : value * kExactPowers[scale];
    }
    out = negative ? -value : value;
    return true;
}

float ParseIndexFloat(std::string_view text)
{
    text = SkipBlanks(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0.0;
    if (!QuickDecimal(text, value)) {
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc()) return 0.0f;
    }
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return 0.0f;
    return static_cast<float>(value);
}

// An integer with leading blanks and an optional sign; trailing text is ignored. False when there
// is no number or it does not fit T.
template <typename T>
static bool ParseIntegerField(std::string_view text, T& out)
{
    text = SkipBlanks(text);
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return false;
    }
    T value{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc()) return false;
    out = value;
    return true;
}

static int32_t ParseIntField(std::string_view text)
{
    int32_t value = 0;
    return ParseIntegerField(text, value) ? value : 0;
}

// An integer field held in a narrower type: read as int32 (0 when it is no number, as
// ParseIntField), then taken as the nearest value the type holds.
template <typename T>
static T ParseNarrowField(std::string_view text, T fallback)
{
    int32_t value = 0;
    if (!ParseIntegerField(text, value)) return fallback;
    return static_cast<T>(std::clamp<int32_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

static uint64_t ParseFingerprintField(std::string_view text)
{
    // Hex digits only (either case); anything else reads as 0.
    text = SkipBlanks(text);
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return r.ec == std::errc() ? value : 0;
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

// One file line. The numbers between the name and the id are written into a buffer on the stack
// and appended at once: appending them field by field cost more than converting them.
static void AppendFileLine(std::string& out, const LibraryFile& f, std::string_view lineEnd)
{
    // Escapes stand for single bytes: the path's pieces escape as the whole would.
    AppendEscapedTsvField(out, f.path.Folder());
    AppendEscapedTsvField(out, f.path.Leaf());
    out += '\t';
    AppendEscapedTsvField(out, f.name);
    constexpr size_t kFloatFields = 2 + kSpectralBandCount + 17;
    char numbers[kFloatFields * (kMaxFloatText + 1) + 3 * 25];
    char* p = numbers;
    auto tabFloat = [&p](float v) {
        *p++ = '\t';
        p = WriteFloat(p, v);
    };
    auto tabInteger = [&p](auto v) {
        *p++ = '\t';
        p = WriteInteger(p, v);
    };
    tabFloat(f.duration);
    tabFloat(f.sampleRate);
    tabInteger(f.channels);
    tabInteger(f.bitsPerSample);
    for (float band : f.bands) tabFloat(band);
    tabFloat(f.brightness);
    tabFloat(f.highRatio);
    tabFloat(f.weight);
    tabFloat(f.crestDb);
    tabFloat(f.peakPosition);
    tabFloat(f.zeroCrossRate);
    tabFloat(f.crestDb2);
    tabFloat(f.loudnessDb);
    tabFloat(f.temporalCentroid);
    tabFloat(f.spectralFlux);
    tabFloat(f.pitchHz);
    tabInteger(f.midiNote);
    tabFloat(f.pitchCents);
    tabFloat(f.pitchConfidence);
    tabFloat(f.flatness);
    tabFloat(f.harmonicity);
    tabFloat(f.attackPosition);
    tabFloat(f.attackTime);
    *p++ = '\t';
    out.append(numbers, p);
    char idBuffer[FileIdText::kHeldDigits];
    out += f.fileId.View(idBuffer);
    p = numbers;
    *p++ = '\t';
    p = WriteHex16(p, f.fingerprint);
    tabInteger(f.fileSize);
    tabInteger(f.modifiedTime);
    tabInteger(f.multiMonoGroup);
    tabInteger(f.layoutCode);
    tabInteger(f.interpretation);
    tabFloat(f.inharmonicity);
    *p++ = '\t';
    out.append(numbers, p);
    AppendEscapedTsvField(out, f.description);
    out += '\t';
    AppendEscapedTsvField(out, f.keywords);
    out += lineEnd;
}

// The header lines, each ended by lineEnd.
static void AppendIndexHeader(std::string& out, const SoundLibrary& library, std::string_view lineEnd)
{
    out += kVersionPrefix;
    AppendInteger(out, kLibraryIndexVersion);
    out += lineEnd;
    // Header texts stand as they are (a folder may hold any byte but "/" and NUL); only a line
    // break cannot be written, and WriteLibraryIndex refuses such a library.
    out += kFolderPrefix;
    out += library.folder;
    out += lineEnd;
    out += kFilesPrefix;
    AppendInteger(out, library.files.size());
    out += lineEnd;
    if (library.scannedTime > 0) {
        out += kScannedPrefix;
        AppendInteger(out, library.scannedTime);
        out += lineEnd;
    }
    if (library.savedPalette) {
        out += "# savedPalette: 1";
        out += lineEnd;
    }
    if (library.paletteInterpret != 0) {
        out += kInterpretPrefix;
        AppendInteger(out, library.paletteInterpret);
        out += lineEnd;
    }
    if (library.mmDisableGrouping) {
        out += "# mmDisableGrouping: 1";
        out += lineEnd;
    }
    for (const std::string& previous : library.previousNames) {
        out += kPreviousNamePrefix;
        out += previous;
        out += lineEnd;
    }
}

std::string FormatLibraryIndex(const SoundLibrary& library)
{
    std::string out;
    out.reserve(256 + library.files.size() * 320);
    AppendIndexHeader(out, library, "\n");
    for (const LibraryFile& file : library.files) AppendFileLine(out, file, "\n");
    return out;
}

bool HeaderTextWritable(std::string_view text)
{
    return text.find_first_of("\r\n") == std::string_view::npos;
}

bool WriteLibraryIndex(const SoundLibrary& library, const std::string& path)
{
    return WriteLibraryIndex(library, path, nullptr);
}

bool WriteLibraryIndex(const SoundLibrary& library, const std::string& path, const KeptIndexLine* kept)
{
    if (path.empty() || !HeaderTextWritable(library.folder)) return false;
    for (const std::string& previous : library.previousNames)
        if (!HeaderTextWritable(previous)) return false;
    // The text is made with the file's own line ends (no second pass to turn "\n" into "\r\n"),
    // in parts formatted side by side and written in order.
    constexpr size_t kFilesPerPart = 2048;
    const size_t fileCount = library.files.size();
    std::vector<std::string> parts(1 + (fileCount + kFilesPerPart - 1) / kFilesPerPart);
    AppendIndexHeader(parts[0], library, "\r\n");
    RunParallelParts(parts.size() - 1, [&](size_t part) {
        const size_t begin = part * kFilesPerPart, end = std::min(fileCount, begin + kFilesPerPart);
        std::string& out = parts[part + 1];
        out.reserve((end - begin) * 320);
        for (size_t i = begin; i < end; ++i) {
            const LibraryFile& file = library.files[i];
            if (kept && !kept[i].text.empty() && kept[i].multiMonoGroup == file.multiMonoGroup) {
                out += kept[i].text.view();
                out += "\r\n";
            } else {
                AppendFileLine(out, file, "\r\n");
            }
        }
    });
    TempFile temp;
    if (!CreateTempFile(path, temp)) return false;
    for (const std::string& part : parts) {
        if (!WriteTempFile(temp, part.data(), part.size())) {
            DiscardTempFile(temp);
            return false;
        }
    }
    return CommitTempFile(temp, path);
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

void RegisterLibraryFiles(const LibraryFile* files, size_t count)
{
    // In batches: one hold of the registry's lock per batch, short enough that other users of the
    // registry are not kept waiting by a library of a million files. The registry keeps the
    // records' own texts: a copy of every id and path would cost more than the records.
    constexpr size_t kBatch = 1024;
    FileRegistry& registry = GetFileRegistry();
    size_t ids = 0;
    for (size_t i = 0; i < count; ++i) ids += files[i].fileId.empty() ? 0 : 1;
    {
        // Room for the ids at once when they are mostly new (the first read of a library): grown
        // one entry at a time, a million entries were moved to larger tables again and again. A
        // registry that holds as many already (a library read again) grows as it needs.
        std::lock_guard<std::mutex> lock(registry.lock);
        if (registry.entries.size() < ids) {
            registry.entries.reserve(registry.entries.size() + ids);
            registry.contentIndex.reserve(registry.entries, registry.contentIndex.size() + ids);
        }
    }
    std::vector<SharedFileRef> batch;
    batch.reserve(std::min(count, kBatch));
    for (size_t i = 0; i < count; ++i) {
        const LibraryFile& file = files[i];
        if (!file.fileId.empty()) batch.push_back(SharedFileRef{file.fileId, file.path, file.fingerprint, file.fileSize});
        if (batch.size() == kBatch || (i + 1 == count && !batch.empty())) {
            RegisterSharedFiles(registry, batch);
            batch.clear();
        }
    }
}

static bool StartsWith(std::string_view line, std::string_view prefix)
{
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

// Splits a file line field by field; a missing field reads as empty text.
struct FieldCursor {
    std::string_view line;
    size_t pos = 0;
    bool ended = false;

    std::string_view Next()
    {
        if (ended) return {};
        size_t tab = line.find('\t', pos);
        std::string_view field;
        if (tab == std::string_view::npos) {
            field = line.substr(pos);
            ended = true;
        } else {
            field = line.substr(pos, tab - pos);
            pos = tab + 1;
        }
        return field;
    }
    std::string_view Rest()
    {
        if (ended) return {};
        ended = true;
        return line.substr(pos);
    }
};

// The path field of a line, its folder's text shared with the other paths of the folder.
static PathText PathField(SharedTextPool& texts, std::string_view field)
{
    if (field.find('\\') == std::string_view::npos) return texts.MakePath(field);
    return texts.MakePath(UnescapeTsvField(field));
}

// The name field of a line: the stem of the path, as nearly every name is, shares the path's
// text; any other name is a text of its own.
static StemText NameField(SharedTextPool& texts, const PathText& path, std::string_view field)
{
    std::string unescaped;
    if (field.find('\\') != std::string_view::npos) {
        unescaped = UnescapeTsvField(field);
        field = unescaped;
    }
    if (StemText::SharesPath(path.Leaf(), field)) return StemText::Of(path, field);
    return StemText(texts.Make(field));
}

// The texts of one piece of the reading: the pool they are made in, and the descriptions and
// keywords made so far, which many records of a library repeat word for word and then share.
struct IndexTexts {
    // Texts longer than this are rarely repeated; past this many, the table grows no further.
    static constexpr size_t kMaxSharedBytes = 512;
    static constexpr size_t kMaxShared = 16384;

    SharedTextPool pool;
    std::unordered_map<std::string_view, SharedText> shared;  // keys view the texts' own bytes

    SharedText Repeated(std::string_view field)
    {
        if (field.empty()) return SharedText();
        const bool escaped = field.find('\\') != std::string_view::npos;
        if (field.size() > kMaxSharedBytes) return escaped ? pool.Make(UnescapeTsvField(field)) : pool.Make(field);
        std::string unescaped;
        if (escaped) {
            unescaped = UnescapeTsvField(field);
            field = unescaped;
        }
        if (auto it = shared.find(field); it != shared.end()) return it->second;
        SharedText text = pool.Make(field);
        if (shared.size() < kMaxShared) shared.emplace(text.view(), text);
        return text;
    }
};

// Fills f, a fresh record, from one file line.
static void ParseFileLine(std::string_view line, int version, LibraryFile& f, IndexTexts& shared)
{
    SharedTextPool& texts = shared.pool;
    FieldCursor c{line};
    f.path = PathField(texts, c.Next());
    f.name = NameField(texts, f.path, c.Next());
    f.duration = ParseIndexFloat(c.Next());
    f.sampleRate = ParseIndexFloat(c.Next());
    f.channels = static_cast<int8_t>(std::clamp(ParseIntField(c.Next()), 0, 64));
    f.bitsPerSample = ParseNarrowField<int16_t>(c.Next(), 0);
    for (float& band : f.bands) band = ParseIndexFloat(c.Next());
    f.brightness = ParseIndexFloat(c.Next());
    f.highRatio = ParseIndexFloat(c.Next());
    f.weight = ParseIndexFloat(c.Next());
    f.crestDb = ParseIndexFloat(c.Next());
    f.peakPosition = ParseIndexFloat(c.Next());
    f.zeroCrossRate = ParseIndexFloat(c.Next());
    f.crestDb2 = ParseIndexFloat(c.Next());
    f.loudnessDb = ParseIndexFloat(c.Next());
    f.temporalCentroid = ParseIndexFloat(c.Next());
    f.spectralFlux = ParseIndexFloat(c.Next());
    f.pitchHz = ParseIndexFloat(c.Next());
    f.midiNote = ParseNarrowField<int8_t>(c.Next(), 0);
    f.pitchCents = ParseIndexFloat(c.Next());
    f.pitchConfidence = ParseIndexFloat(c.Next());
    f.flatness = ParseIndexFloat(c.Next());
    f.harmonicity = ParseIndexFloat(c.Next());
    f.attackPosition = ParseIndexFloat(c.Next());
    f.attackTime = ParseIndexFloat(c.Next());
    if (version >= 4) {
        f.fileId = FileIdText::Of(texts, c.Next());
        f.fingerprint = ParseFingerprintField(c.Next());
        ParseIntegerField(c.Next(), f.fileSize);
    }
    if (version >= 5) ParseIntegerField(c.Next(), f.modifiedTime);
    if (version >= 6) ParseIntegerField(c.Next(), f.multiMonoGroup);
    if (version >= 7) f.layoutCode = ParseNarrowField<int16_t>(c.Next(), f.layoutCode);
    if (version >= 8) f.interpretation = ParseNarrowField<int16_t>(c.Next(), f.interpretation);
    if (version >= 10) f.inharmonicity = ParseIndexFloat(c.Next());
    if (version >= 9) {
        f.description = shared.Repeated(c.Next());
        f.keywords = shared.Repeated(c.Rest());
    } else {
        // Before keywords existed the description was the rest of the line.
        f.description = shared.Repeated(c.Rest());
    }
}

// The folder header is written as it stands; an earlier writer of ours escaped it like a field.
// A value holding escapes is read escaped only when that is its one sensible reading: the
// library's files lie under the unescaped folder and none under the text as it stands (with no
// files: only the unescaped folder exists). Anything else, such as a folder named with a literal
// backslash sequence or a Windows folder "D:\new", reads as it stands. What this reader returns
// reads back the same once written.
static std::string ResolveFolderHeader(const std::string& raw, const std::vector<LibraryFile>& files)
{
    if (raw.find('\\') == std::string::npos) return raw;
    const std::string escaped = UnescapeTsvField(raw);
    if (escaped == raw) return raw;
    auto under = [&files](const std::string& folder) {
        for (const LibraryFile& f : files)
            if (f.path.size() > folder.size() && f.path.StartsWith(folder)) return true;
        return false;
    };
    if (!files.empty()) return under(escaped) && !under(raw) ? escaped : raw;
    std::error_code ec;
    return fs::is_directory(escaped, ec) && !fs::is_directory(raw, ec) ? escaped : raw;
}

static constexpr int kOldestLibraryIndexVersion = 3;

// The text gathered before its lines are parsed side by side.
static constexpr size_t kIndexParseGathering = size_t(8) << 20;

// Reads an index line by line into library (a fresh record); Line returns false and Finish
// false for a text that is no index of ours. Header lines are taken as they come; file lines are
// held until Flush, which parses them side by side on the worker pool, each record where it is
// kept, in the order of the lines. An allocation failure is thrown to the caller: a silently
// shortened index must not pass for the library.
enum class IndexDamage { None, ZeroBytes, LongLine };

static void ReportIndexDamage(const std::string& libraryName, const char* what, size_t filesRead);

struct IndexParser {
    static constexpr size_t kPieces = 8;  // file lines parsed side by side
    static constexpr size_t kLinesPerPiece = 256;  // at least, below which a piece is not worth its start

    struct HeldLine {
        std::string_view text;
        int version;
    };

    SoundLibrary& library;
    std::vector<KeptIndexLine>* kept = nullptr;  // one per record, when the lines are kept
    int version = 0;  // none seen yet
    IndexTexts texts[kPieces];  // the records' texts, side by side; one pool per piece
    std::vector<HeldLine> held;  // file lines waiting for Flush; their bytes stay until then
    std::string folderHeader;
    bool haveFolder = false;

    bool Line(std::string_view line)
    {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') {
            if (StartsWith(line, kVersionPrefix)) {
                // A damaged version line does not cost the library: a number that is no number
                // keeps the version read so far, and one older than the oldest format is read by
                // the oldest field list. The stated number stays, so a scan analyses afresh.
                int stated = 0;
                if (!ParseIntegerField(line.substr(sizeof(kVersionPrefix) - 1), stated))
                    stated = version == 0 ? kOldestLibraryIndexVersion : version;
                version = std::max(stated, kOldestLibraryIndexVersion);
                library.schemaVersion = stated;
            } else if (StartsWith(line, kFolderPrefix)) {
                folderHeader.assign(line.substr(sizeof(kFolderPrefix) - 1));
                haveFolder = true;
            } else if (StartsWith(line, kScannedPrefix)) {
                ParseIntegerField(line.substr(sizeof(kScannedPrefix) - 1), library.scannedTime);
            } else if (StartsWith(line, kPalettePrefix)) {
                library.savedPalette = true;
            } else if (StartsWith(line, kInterpretPrefix)) {
                ParseIntegerField(line.substr(sizeof(kInterpretPrefix) - 1), library.paletteInterpret);
            } else if (StartsWith(line, kGroupingPrefix)) {
                library.mmDisableGrouping = true;
            } else if (StartsWith(line, kPreviousNamePrefix)) {
                library.previousNames.emplace_back(line.substr(sizeof(kPreviousNamePrefix) - 1));
            }
            return true;
        }
        // A file line before any version line: not an index of ours (a sound file, random bytes),
        // unless a folder line came first, as in the oldest indexes, which carry no version.
        if (version == 0) {
            if (!haveFolder) return false;
            version = kOldestLibraryIndexVersion;
        }
        held.push_back(HeldLine{line, version});
        return true;
    }

    // Parses the held lines into records appended to the library's files. Each record is parsed
    // where it is kept: a million records built aside and moved in cost more than the parsing.
    void Flush()
    {
        const size_t count = held.size();
        if (count == 0) return;
        std::vector<LibraryFile>& files = library.files;
        const size_t first = files.size();
        files.resize(first + count);
        if (kept) kept->resize(first + count);
        static const size_t cores = static_cast<size_t>(UsableCoreCount());
        const size_t pieces = std::min({kPieces, cores, (count + kLinesPerPiece - 1) / kLinesPerPiece});
        std::atomic<bool> dropped{false};
        RunParallelParts(pieces, [&](size_t piece) {
            for (size_t i = count * piece / pieces, end = count * (piece + 1) / pieces; i < end; ++i) {
                LibraryFile& file = files[first + i];
                try {
                    ParseFileLine(held[i].text, held[i].version, file, texts[piece]);
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    file = LibraryFile();  // a line that cannot be stored is dropped; the rest still loads
                }
                if (file.path.empty()) dropped.store(true, std::memory_order_relaxed);
                else if (kept && held[i].version == kLibraryIndexVersion)
                    (*kept)[first + i] = KeptIndexLine{texts[piece].pool.Make(held[i].text), file.multiMonoGroup};
            }
        });
        held.clear();
        if (!dropped.load()) return;
        size_t to = first;
        for (size_t from = first; from < files.size(); ++from) {
            if (files[from].path.empty()) continue;
            if (to != from) {
                files[to] = std::move(files[from]);
                if (kept) (*kept)[to] = std::move((*kept)[from]);
            }
            ++to;
        }
        files.resize(to);
        if (kept) kept->resize(to);
    }

    bool Finish()
    {
        if (version == 0 && !haveFolder) return false;
        if (haveFolder) library.folder = ResolveFolderHeader(folderHeader, library.files);
        return true;
    }
};

bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why)
{
    return ReadLibraryIndex(path, library, why, nullptr);
}

bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why, std::vector<KeptIndexLine>* kept)
{
    return ReadLibraryIndex(path, library, why, kept, IndexReadWatch{});
}

static bool ReadIndexFile(const std::string& path, SoundLibrary& library, std::string* why,
                          std::vector<KeptIndexLine>* kept, const IndexReadWatch& watch, bool registerFiles);

bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why, std::vector<KeptIndexLine>* kept,
                      const IndexReadWatch& watch)
{
    return ReadIndexFile(path, library, why, kept, watch, true);
}

// The reading; the files are registered only when registerFiles is set (else the caller does).
static bool ReadIndexFile(const std::string& path, SoundLibrary& library, std::string* why,
                          std::vector<KeptIndexLine>* kept, const IndexReadWatch& watch, bool registerFiles)
{
    if (kept) kept->clear();
    bool stopped = false;
    auto stopAsked = [&] {
        if (watch.stop && watch.stop->load(std::memory_order_relaxed)) stopped = true;
        return stopped;
    };
    std::vector<KeptIndexLine> keptRead;
    // Read into a copy of the header fields, so that a refused file leaves the record as it was.
    SoundLibrary read;
    read.folder = library.folder;
    read.scannedTime = library.scannedTime;
    read.savedPalette = library.savedPalette;
    read.paletteInterpret = library.paletteInterpret;
    read.mmDisableGrouping = library.mmDisableGrouping;
    read.previousNames = library.previousNames;
    read.schemaVersion = library.schemaVersion;
    FileReadStatus status = FileReadStatus::Ok;
    bool index = true;
    try {
        // One record per line at most, made in place: growing the list a million records at a
        // time moved every record again and again. The lines are counted in a first reading,
        // which also finds where the text ends: at the start of the line that holds the first
        // zero byte (what a write cut short by a crash leaves, up to gigabytes of them) or that
        // runs on longer than any line of ours. Nothing from there on is read again.
        size_t lines = 1;
        uint64_t bytes = 0, lineStart = 0, textEnd = UINT64_MAX, zeroAt = UINT64_MAX;
        IndexDamage damage = IndexDamage::None;
        status = ReadFileInParts(path, kMaxLibraryIndexBytes, kLibraryIndexReadPart, [&](std::string_view part) {
            if (stopAsked()) return false;
            const size_t zero = part.find('\0');
            const std::string_view text = part.substr(0, zero);
            for (size_t from = 0, end; (end = text.find('\n', from)) != std::string_view::npos; from = end + 1) {
                if (bytes + end - lineStart > kMaxIndexLineBytes) break;
                lines++;
                lineStart = bytes + end + 1;
            }
            if (bytes + text.size() - lineStart > kMaxIndexLineBytes) damage = IndexDamage::LongLine;
            else if (zero != std::string_view::npos) {
                damage = IndexDamage::ZeroBytes;
                zeroAt = bytes + zero;
            }
            bytes += part.size();
            if (damage == IndexDamage::None) return true;
            textEnd = lineStart;
            bytes = lineStart;
            return false;
        });
        if (status == FileReadStatus::Ok && !stopped) {
            read.files.reserve(lines);
            // A million records are 180 MB written the first time: in 4 KB pages that was tens of
            // thousands of faults, one after the other, before a record was parsed.
            PreferHugePagesForFreshMemory(read.files.data(), lines * sizeof(LibraryFile));
            IndexParser parser{read};
            if (kept && bytes <= kMaxKeptIndexBytes) {
                keptRead.reserve(lines);
                parser.kept = &keptRead;
            }
            // Lines are gathered over several parts and parsed together: each parse waits for the
            // slowest of its pieces, which on a busy machine cost more than the parsing when it
            // came once a part.
            std::string pending;  // read, not parsed yet: whole lines, then the start of a line a part cut
            auto parsePending = [&](bool last) {
                const std::string_view text = pending;
                size_t start = 0;
                for (size_t end; index && (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
                    index = parser.Line(text.substr(start, end - start));
                if (index && last && start < text.size()) {
                    index = parser.Line(text.substr(start));
                    start = text.size();
                }
                if (index) parser.Flush();  // while the lines' bytes are still there
                pending.erase(0, start);
            };
            auto take = [&](std::string_view part) {
                pending.append(part);
                if (pending.size() >= kIndexParseGathering && part.find('\n') != std::string_view::npos)
                    parsePending(false);
                return index;
            };
            uint64_t offset = 0;
            status = ReadFileInParts(path, kMaxLibraryIndexBytes, kLibraryIndexReadPart, [&](std::string_view part) {
                if (stopAsked()) return false;
                if (watch.bytesRead) watch.bytesRead->fetch_add(part.size(), std::memory_order_relaxed);
                const uint64_t at = offset;
                offset += part.size();
                if (offset <= textEnd) return take(part);
                if (at < textEnd) take(part.substr(0, size_t(textEnd - at)));
                return false;
            });
            if (status == FileReadStatus::Ok && index) parsePending(true);
            if (status == FileReadStatus::Ok && index) index = parser.Finish();
        }
        if (stopped) {
            if (why) *why = "stopped";
            return false;
        }
        if (status == FileReadStatus::Ok && !index && zeroAt == 0) {
            LogLine("[Library] %s begins with zero bytes - skipped\n", path.c_str());
            if (why) *why = "it is damaged: it begins with zero bytes (what a write cut short leaves)";
            return false;
        }
        if (status == FileReadStatus::Ok && index && damage != IndexDamage::None) {
            const char* what = damage == IndexDamage::ZeroBytes ? "zero bytes (what a write cut short leaves)"
                                                                : "a line longer than any index line";
            LogLine("[Library] %s holds %s from byte %llu on - read the %zu files before them\n", path.c_str(), what,
                    static_cast<unsigned long long>(textEnd), read.files.size());
            ReportIndexDamage(fs::path(path).stem().string(), what, read.files.size());
        }
        if (status == FileReadStatus::Ok && !index) {
            LogLine("[Library] %s is not a library index - skipped\n", path.c_str());
            if (why) *why = "it is not a library index";
            return false;
        }
        if (status == FileReadStatus::Ok && registerFiles) RegisterLibraryFiles(read.files.data(), read.files.size());
    } catch (const std::bad_alloc&) {
        LogLine("[Library] %s is too large to load - skipped\n", path.c_str());
        if (why) *why = "there is not enough memory for it";
        return false;
    }
    switch (status) {
        case FileReadStatus::Ok: break;
        case FileReadStatus::TooLarge:
            if (why) *why = "it is larger than 4 GB";
            return false;
        case FileReadStatus::NotRegular:
            if (why) *why = "it is not a file";
            return false;
        default:
            if (why) *why = "it cannot be read";
            return false;
    }

    read.name = fs::path(path).stem().string();  // a backslash is part of a name here
    ApplyLibraryGrouping(read);
    if (read.schemaVersion > kLibraryIndexVersion)
        LogLine("[Library] %s was written by a newer version (v%d, this one writes v%d) - loading what it can\n",
                    read.name.c_str(), read.schemaVersion, kLibraryIndexVersion);
    library.files = std::move(read.files);
    library.folder = std::move(read.folder);
    library.scannedTime = read.scannedTime;
    library.savedPalette = read.savedPalette;
    library.paletteInterpret = read.paletteInterpret;
    library.mmDisableGrouping = read.mmDisableGrouping;
    library.previousNames = std::move(read.previousNames);
    library.schemaVersion = read.schemaVersion;
    library.name = std::move(read.name);
    if (kept && keptRead.size() == library.files.size()) kept->swap(keptRead);
    return !library.files.empty() || !library.folder.empty();
}

//-----------------------------------------------------------------------------
// Places and names
//-----------------------------------------------------------------------------

// Any name this system takes as a file name, less control bytes (they would break the lines of
// the preferences and the status texts that carry it).
static bool UsableAsFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 32 || u == 127) return false;
    }
    return true;
}

// Room for ".zklib.scanning" and a temporary's suffix within a file name of 255 bytes.
static constexpr size_t kMaxLibraryNameBytes = 255 - 14 - 20;

// The stem of the folder's last component, kept as the user named it: only control bytes go, and
// a name that cannot be a file name ("", ".", "..") gives none.
static std::string LibraryNameFromFolder(const std::string& folder)
{
    std::string leaf;
    if (IsWindowsStylePath(folder)) {
        leaf = PathStem(folder);
    } else {
        // On this system only "/" separates: a backslash is part of the name.
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const size_t slash = trimmed.rfind('/');
        leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        const size_t dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    }
    std::string name;
    for (char c : leaf) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) name.push_back(c);
    }
    TruncateUtf8(name, kMaxLibraryNameBytes);
    return UsableAsFileName(name) ? name : std::string();
}

std::string LibraryIndexPath(const LibraryManager& manager, std::string_view name)
{
    if (manager.libraryFolder.empty() || !UsableAsFileName(name)) return {};
    std::string path = manager.libraryFolder;
    path += '/';
    path += name;
    path += kLibraryIndexExtension;
    return path;
}

std::string ScanCheckpointPath(const LibraryManager& manager, std::string_view name)
{
    std::string path = LibraryIndexPath(manager, name);
    if (!path.empty()) path += kScanCheckpointSuffix;
    return path;
}

std::string LibraryNameForFolder(LibraryManager& manager, const std::string& folder)
{
    for (const SoundLibrary& library : manager.libraries)
        if (!library.savedPalette && SameFolderPath(library.folder, folder)) return library.name;
    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        for (const SoundLibrary& library : manager.finishedScans)
            if (SameFolderPath(library.folder, folder)) return library.name;
    }
    std::string candidate = LibraryNameFromFolder(folder);
    if (candidate.empty()) candidate = "Library";
    return MakeUniqueLibraryName(manager, candidate, -1);
}

bool LibraryNameInUse(LibraryManager& manager, std::string_view name, int exceptIndex)
{
    for (size_t i = 0; i < manager.libraries.size(); ++i)
        if (static_cast<int>(i) != exceptIndex && EqualsIgnoreCase(manager.libraries[i].name, name)) return true;
    if (exceptIndex >= 0 && static_cast<size_t>(exceptIndex) < manager.libraries.size() &&
        EqualsIgnoreCase(manager.libraries[exceptIndex].name, name))
        return false;
    if (manager.scanning.load() && EqualsIgnoreCase(manager.scanLibraryName, name)) return true;
    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        for (const SoundLibrary& library : manager.finishedScans)
            if (EqualsIgnoreCase(library.name, name)) return true;
    }
    if (manager.libraryFolder.empty()) return false;
    std::string path = LibraryIndexPath(manager, name);
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string MakeUniqueLibraryName(LibraryManager& manager, const std::string& name, int exceptIndex)
{
    if (!LibraryNameInUse(manager, name, exceptIndex)) return name;
    for (int k = 2; k <= 99; ++k) {
        std::string candidate = name + " " + std::to_string(k);
        if (!LibraryNameInUse(manager, candidate, exceptIndex)) return candidate;
    }
    return name + " " + std::to_string(static_cast<long long>(std::time(nullptr)) % 10000);
}

//-----------------------------------------------------------------------------
// Start-up
//-----------------------------------------------------------------------------

void InitLibraries(LibraryManager& manager)
{
    manager.libraryFolder = AppDataFolder();
    if (!manager.libraryFolder.empty()) {
        std::error_code ec;
        fs::create_directories(manager.libraryFolder, ec);
    }
    StartLibraryLoad(manager);
}

static constexpr int64_t kStaleCheckpointSeconds = 604800;  // 7 days

// Registers the libraries' files, in order, on a helper thread while the summaries and work run
// here: all of them only read the records (a million registrations take about a second, a
// library's summary, its keywords and its entry index a good part of one more). A library whose
// registration ran out of memory is dropped, as a failed read; true when any was.
template <typename Work>
static bool RegisterLibrariesDuring(std::vector<SoundLibrary>& libraries, Work&& work)
{
    // One flag list per thread, joined after the helper's end.
    std::vector<char> failed(libraries.size(), 0), unsummarized(libraries.size(), 0);
    auto registerFiles = [&libraries, &failed] {
        for (size_t i = 0; i < libraries.size(); ++i) {
            try {
                RegisterLibraryFiles(libraries[i].files.data(), libraries[i].files.size());
            } catch (const std::exception&) {  // out of memory: the library is skipped
                failed[i] = 1;
            }
        }
    };
    std::thread helper;
    try {
        helper = std::thread(registerFiles);
    } catch (const std::system_error&) {
        registerFiles();  // no thread to be had: one after the other
    }
    try {
        for (size_t i = 0; i < libraries.size(); ++i) {
            try {
                SummarizeLibrary(libraries[i]);
            } catch (const std::bad_alloc&) {  // skipped as well; the helper may still be reading it
                unsummarized[i] = 1;
            }
        }
        work();
    } catch (...) {
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    size_t to = 0;
    for (size_t i = 0; i < libraries.size(); ++i) {
        if (failed[i] || unsummarized[i]) {
            LogLine("[Library] %s is too large to load - skipped\n", libraries[i].name.c_str());
            ReportIndexLoadFailure(libraries[i].name, "there is not enough memory for it");
            continue;
        }
        if (to != i) libraries[to] = std::move(libraries[i]);
        ++to;
    }
    const bool dropped = to != libraries.size();
    libraries.resize(to);
    return dropped;
}

// Reads every index of the folder, in the folder's order, and drops stale checkpoints. Touches
// nothing but the files and what it returns, so that it runs on any thread; the watch's byte
// count grows by each index's size as it is read. The files are not registered yet
// (RegisterLibrariesDuring).
static std::vector<SoundLibrary> ReadLibraryFolder(const std::string& folder, const IndexReadWatch& watch)
{
    std::vector<SoundLibrary> libraries;
    if (folder.empty()) return libraries;

    std::vector<std::string> indexes, checkpoints;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        try {
            const fs::path& entryPath = it->path();
            const std::string extension = entryPath.extension().string();
            if (extension == kLibraryIndexExtension) indexes.push_back(entryPath.string());
            else if (extension == kScanCheckpointSuffix) checkpoints.push_back(entryPath.string());
        } catch (const std::exception&) {
            // An entry that cannot be handled is skipped.
        }
    }
    if (watch.bytesRead) {
        // The progress counts bytes: the total first, then each index as it is read.
        uint64_t total = 0;
        for (const std::string& index : indexes) {
            std::error_code sizeError;
            const uintmax_t size = fs::file_size(index, sizeError);
            if (!sizeError) total += size;
        }
        watch.bytesRead->store(0);
        if (watch.total) watch.total->store(total);
    }

    for (const std::string& index : indexes) {
        if (watch.stop && watch.stop->load()) return {};
        try {
            const fs::path entryPath(index);
            SoundLibrary library;
            std::string why;
            if (!ReadIndexFile(index, library, &why, nullptr, watch, false)) {
                if (watch.stop && watch.stop->load()) return {};
                ReportIndexLoadFailure(entryPath.stem().string(), why);
                continue;
            }
            library.name = entryPath.stem().string();
            libraries.push_back(std::move(library));
        } catch (const std::exception&) {
            // An index that cannot be handled is skipped.
        }
    }

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const std::string& checkpoint : checkpoints) {
        std::string stem = fs::path(checkpoint).stem().string();  // "<name>.zklib"
        const std::string_view ext = kLibraryIndexExtension;
        if (stem.size() < 7 || stem.compare(stem.size() - ext.size(), ext.size(), ext) != 0) continue;
        std::string name = stem.substr(0, stem.size() - ext.size());
        bool owned = false;
        for (const SoundLibrary& library : libraries)
            if (EqualsIgnoreCase(library.name, name)) owned = true;
        if (owned) continue;
        int64_t written = FileModifiedTime(checkpoint);
        if (written > 0 && now - written > kStaleCheckpointSeconds) {
            std::error_code rmError;
            fs::remove(checkpoint, rmError);
        }
    }
    return libraries;
}

void LoadLibraries(LibraryManager& manager)
{
    manager.libraries = ReadLibraryFolder(manager.libraryFolder, IndexReadWatch{});
    MarkLibrariesChanged(manager);
    if (RegisterLibrariesDuring(manager.libraries, [&manager] {
            TokenizeLibraryNames(manager);
            RebuildLibraryEntryIndex(manager);
        })) {
        MarkLibrariesChanged(manager);
        TokenizeLibraryNames(manager);
    }
    LoadSkippedFiles(manager);
    RebuildInterpretationMap(manager);
}

// The worker of StartLibraryLoad: the read, and the indexes derived from it, built here rather
// than on the UI thread, which would stop drawing for them.
static void LibraryLoadThread(LibraryManager* manager, std::string folder)
{
    LibraryManager::LoadedLibraries result;
    JobStep(JobKind::LibraryScan);  // the seam a scan's files pass, before the indexes are read
    try {
        LibraryManager staging;
        staging.libraries = ReadLibraryFolder(folder, IndexReadWatch{&manager->loadBytesDone, &manager->loadStop,
                                                                     &manager->loadBytesTotal});
        // Built while the files register; a stop asked meanwhile drops them with the rest.
        auto buildIndexes = [&staging, manager] {
            if (manager->loadStop.load()) return;
            TokenizeLibraryNames(staging);
            RebuildLibraryEntryIndex(staging);
        };
        MarkLibrariesChanged(staging);
        if (!manager->loadStop.load() && RegisterLibrariesDuring(staging.libraries, buildIndexes)) {
            MarkLibrariesChanged(staging);
            buildIndexes();
        }
        if (!manager->loadStop.load()) {
            result.libraries = std::move(staging.libraries);
            result.keywordIndex = std::move(staging.keywordIndex);
            result.entryIndex = std::move(staging.entryIndex);
        }
    } catch (const std::exception& e) {
        LogLine("[Library] the library indexes could not be loaded: %s\n", e.what());
        result = LibraryManager::LoadedLibraries();
    }
    std::lock_guard<std::mutex> lock(manager->resultsMutex);
    manager->loaded = std::move(result);
    manager->loadEnded = true;
}

void StartLibraryLoad(LibraryManager& manager)
{
    if (manager.loading.load()) return;
    manager.loadStop.store(false);
    manager.loadBytesDone.store(0);
    manager.loadBytesTotal.store(0);
    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        manager.loadEnded = false;
        manager.loaded = LibraryManager::LoadedLibraries();
    }
    manager.loading.store(true);
    try {
        manager.loadThread = std::thread(LibraryLoadThread, &manager, manager.libraryFolder);
        LogLine("[Library] loading the library indexes of %s\n", manager.libraryFolder.c_str());
    } catch (const std::exception& e) {
        // No worker: the read runs here, as it did before the window drew.
        LogLine("[Library] no worker for the library indexes (%s) - loading them now\n", e.what());
        manager.loading.store(false);
        const std::vector<SoundLibrary> added = std::move(manager.libraries);
        LoadLibraries(manager);
        for (const SoundLibrary& library : added) manager.libraries.push_back(library);
        MarkLibrariesChanged(manager);
    }
}

bool TakeLoadedLibraries(LibraryManager& manager)
{
    if (!manager.loading.load()) return false;
    LibraryManager::LoadedLibraries loaded;
    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        if (!manager.loadEnded) return false;
        loaded = std::move(manager.loaded);
        manager.loaded = LibraryManager::LoadedLibraries();
        manager.loadEnded = false;
    }
    if (manager.loadThread.joinable()) manager.loadThread.join();

    // Libraries added while the read ran (a palette saved meanwhile) come after the loaded ones and
    // win over a loaded one of the same name.
    std::vector<SoundLibrary> added = std::move(manager.libraries);
    manager.libraries = std::move(loaded.libraries);
    const bool unchanged = added.empty();
    for (SoundLibrary& library : added) {
        auto same = std::find_if(manager.libraries.begin(), manager.libraries.end(),
                                 [&](const SoundLibrary& l) { return EqualsIgnoreCase(l.name, library.name); });
        if (same != manager.libraries.end()) *same = std::move(library);
        else manager.libraries.push_back(std::move(library));
    }
    MarkLibrariesChanged(manager);
    if (unchanged) {
        // Built on the worker for exactly these libraries.
        manager.keywordIndex = std::move(loaded.keywordIndex);
        manager.keywordIndexDirty = false;
        manager.entryIndex = std::move(loaded.entryIndex);
        manager.entryIndexDirty = false;
    }

    // The settings the preferences read for folders that were not loaded yet: the first one of
    // a folder that is a library now applies to it; the others wait for their scans as before.
    std::vector<LibraryFolderSetting> waiting;
    std::vector<std::string> applied;
    for (const LibraryFolderSetting& setting : PendingLibraryFolders) {
        auto it = std::find_if(manager.libraries.begin(), manager.libraries.end(),
                               [&](const SoundLibrary& l) { return l.folder == setting.folder; });
        if (it == manager.libraries.end()) {
            waiting.push_back(setting);
            continue;
        }
        if (std::find(applied.begin(), applied.end(), setting.folder) != applied.end()) continue;
        applied.push_back(setting.folder);
        if (it->enabled != setting.enabled) manager.keywordIndexDirty = true;
        it->enabled = setting.enabled;
        it->prefsTag = setting.prefsTag;
    }
    PendingLibraryFolders.swap(waiting);

    LoadSkippedFiles(manager);
    RebuildInterpretationMap(manager);
    manager.loading.store(false);
    size_t files = 0;
    for (const SoundLibrary& library : manager.libraries) files += library.files.size();
    LogLine("[Library] %zu libraries loaded (%zu files)\n", manager.libraries.size(), files);
    return true;
}

void StopLibraryLoad(LibraryManager& manager)
{
    manager.loadStop.store(true);
    if (manager.loadThread.joinable()) manager.loadThread.join();
    std::lock_guard<std::mutex> lock(manager.resultsMutex);
    manager.loaded = LibraryManager::LoadedLibraries();
    manager.loadEnded = false;
    manager.loading.store(false);
}

std::string LibraryLoadStatus(const LibraryManager& manager)
{
    if (!manager.loading.load()) return std::string();
    const uint64_t total = manager.loadBytesTotal.load(), done = manager.loadBytesDone.load();
    if (total == 0) return "Loading libraries\xE2\x80\xA6";
    const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
    return FormatC("Loading libraries\xE2\x80\xA6 %d%%", percent);
}

//-----------------------------------------------------------------------------
// Changes
//-----------------------------------------------------------------------------

static std::mutex indexNoticeMutex;
static std::string indexNotice;

std::string ReportIndexWriteFailure(std::string_view libraryName, std::string_view consequence)
{
    std::string text = "Couldn't save the index for " + std::string(libraryName);
    if (!consequence.empty()) text += " - " + std::string(consequence);
    LogLine("[Library] %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(indexNoticeMutex);
    indexNotice = text;
    return text;
}

std::string ReportIndexLoadFailure(std::string_view libraryName, std::string_view why)
{
    std::string text = "Couldn't load the library " + std::string(libraryName) + " - " + std::string(why) +
                       "; its index file is left as it is";
    LogLine("[Library] %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(indexNoticeMutex);
    indexNotice = text;
    return text;
}

static void ReportIndexDamage(const std::string& libraryName, const char* what, size_t filesRead)
{
    const std::string text = "The index of the library " + libraryName + " is damaged: it ends in " + what + ". The " +
                             std::to_string(filesRead) + " files before them were loaded; a rescan writes it anew";
    std::lock_guard<std::mutex> lock(indexNoticeMutex);
    indexNotice = text;
}

std::string TakeLibraryIndexNotice()
{
    std::lock_guard<std::mutex> lock(indexNoticeMutex);
    std::string text;
    text.swap(indexNotice);
    return text;
}

bool SetFileInterpretation(LibraryManager& manager, std::string_view path, int interpretation, std::string* message)
{
    bool anyChanged = false;
    for (SoundLibrary& library : manager.libraries) {
        bool changed = false;
        for (LibraryFile& file : library.files) {
            if (file.path == path && file.interpretation != interpretation) {
                file.interpretation = interpretation;
                changed = true;
            }
        }
        if (!changed) continue;
        anyChanged = true;
        if (manager.libraryFolder.empty()) continue;
        if (!WriteLibraryIndex(library, LibraryIndexPath(manager, library.name))) {
            std::string text = ReportIndexWriteFailure(library.name, "the channel setting applies until you quit");
            if (message) *message = text;
        }
    }
    if (anyChanged) {
        RebuildInterpretationMap(manager);
        manager.entryIndexDirty = true;
        manager.weightCacheDirty = true;
    }
    return anyChanged;
}

void RemoveLibrary(LibraryManager& manager, int index, bool busy)
{
    if (busy || index < 0 || static_cast<size_t>(index) >= manager.libraries.size()) return;
    const std::string& name = manager.libraries[index].name;
    std::string indexPath = LibraryIndexPath(manager, name);
    if (!indexPath.empty()) {
        std::error_code ec;
        fs::remove(indexPath, ec);
        fs::remove(indexPath + kScanCheckpointSuffix, ec);
    }
    MarkLibrariesChanged(manager);
    manager.libraries.erase(manager.libraries.begin() + index);
    RebuildInterpretationMap(manager);
}
