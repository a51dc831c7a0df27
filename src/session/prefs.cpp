// The preferences file. Reading is lenient (unknown keys are ignored, values are clamped to their
// ranges), but a value that is not a number where one belongs keeps the setting's default and is
// reported, never read as 0 (the bottom of its range, written back on the next save); writing always produces the whole file in one fixed key order, through a temporary
// that replaces the previous file only when it was written completely.
#include "session/prefs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/atomic_file.h"
#include "ui/shell/file_dialogs.h"
#include "ui/shell/fonts.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "session/update_check.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/live_voice.h"
#include "audio/monitor_format.h"
#include "build/build_settings.h"
#include "export/export_state.h"
#include "imgui.h"
#include "ledger/provenance_switches.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/picture_output.h"
#include "presets/preset_services.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

// Ties each setting, held in globals such as appState, liveMixEngine and prefsTuning, to one entry
// of a key table with a reader and a writer. ReadPrefsText splits the text into lines and hands
// each value to its key's reader, while PrefsReadNotes collects what can't be settled line by
// line: refused values, library folders and the older spatial keys. LoadPrefs then acts on those
// notes, opens the audio output and prunes the recent projects. Saving goes the other way:
// FormatPrefsText runs the writers in table order and SavePrefs puts the result on disk.
// TakeUpdateCheckResult moves a finished update check into the state and saves it.
PrefsTuningBlock prefsTuning;

namespace {

// ---------------------------------------------------------------------------------------------
// Value reading, as the C library's atoi / atoll / atof read them (but independent of the locale)

int64_t ReadInt64(const char* v)
{
    // Text without leading digits gives 0 and an out-of-range number gives the nearest int64
    // limit, with no error either way. The strict readers below exist for settings where that 0
    // would be mistaken for a real value.
    return static_cast<int64_t>(std::strtoll(v, nullptr, 10));
}

int ReadInt(const char* v)
{
    // Clamped before narrowing, so 3000000000 becomes 2147483647 rather than wrapping to a
    // negative number.
    int64_t x = ReadInt64(v);
    return static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
}

bool OnlySpacesFrom(const char* p)
{
    while (*p == ' ' || *p == '\t') p++;
    // Only blanks and tabs may follow a number; reaching the terminator means the whole value was
    // used. "48 " passes, "48k" does not.
    return *p == '\0';
}

// The number the whole value holds (spaces around it aside); false for anything else ("loud",
// "1xyz", "nan", an empty value).
bool ParseNumber(const char* v, double& out)
{
    char* end = nullptr;
    const double d = StrToDoubleC(v, &end);
    // An end equal to the start means no digits were read, and the finite check refuses infinities
    // as well as nan. The output is written only past this line, so a refused value leaves the
    // caller's variable untouched.
    if (!end || end == v || !OnlySpacesFrom(end) || !std::isfinite(d)) return false;
    out = d;
    return true;
}

// An integer value, exact beyond a double's precision; a decimal value counts by its whole part.
bool ParseInteger(const char* v, int64_t& out)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // make a good value look out of range.
    errno = 0;
    const long long x = std::strtoll(v, &end, 10);
    // Plain integers end here without passing through a double, which is exact only up to 2^53.
    // "2.7" stops at the point and an over-long number sets errno, so both go on to the decimal
    // reading below.
    if (end && end != v && OnlySpacesFrom(end) && errno == 0) {
        out = x;
        return true;
    }
    double d = 0.0;
    if (!ParseNumber(v, d)) return false;
    // Converting a double outside the int64 range is undefined, so large values are pinned first:
    // 99999999999999999999 gives INT64_MAX. Otherwise the cast drops the fraction towards zero, so
    // "2.7" gives 2, "-2.7" gives -2 and "1e3" gives 1000.
    out = d >= 9.0e18 ? INT64_MAX : d <= -9.0e18 ? INT64_MIN : static_cast<int64_t>(d);
    return true;
}

// A value of the wrong kind is noted under its key and leaves the setting as it is (its default,
// at start-up), so that the load can say which settings it did not take.
bool Number(const char* key, const char* v, PrefsReadNotes& notes, double& out)
{
    if (ParseNumber(v, out)) return true;
    // Kept in the form "key=value", because ReportUnreadSettings prints the whole entry in the log
    // and cuts it at the '=' for the footer.
    notes.notNumbers.push_back(std::string(key) + "=" + v);
    return false;
}

// Goes through 64 bits and clamps, so a number too large for an int arrives as the int limit and
// the key's own range then applies. Too large is not an error; only text that isn't a number is
// noted.
bool Integer(const char* key, const char* v, PrefsReadNotes& notes, int& out)
{
    int64_t x = 0;
    if (!ParseInteger(v, x)) {
        notes.notNumbers.push_back(std::string(key) + "=" + v);
        return false;
    }
    out = static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
    return true;
}

// For the settings that need more than an int: the memory budget and the time of the last update
// check. No range is applied here, so the caller has to limit the value itself.
bool Integer64(const char* key, const char* v, PrefsReadNotes& notes, int64_t& out)
{
    if (ParseInteger(v, out)) return true;
    notes.notNumbers.push_back(std::string(key) + "=" + v);
    return false;
}

// A switch: a number (0 off, any other on), or "true" / "false".
bool Switch(const char* key, const char* v, PrefsReadNotes& notes, bool& out)
{
    // The words are tried first, since the integer reader would note them as unreadable. Anything
    // else must be a number, of which the whole part counts: "2" is on, "0.5" is off, and "yes" is
    // noted and changes nothing.
    const std::string word = TrimWhitespace(v);
    if (EqualsIgnoreCase(word, "true") || EqualsIgnoreCase(word, "false")) {
        out = EqualsIgnoreCase(word, "true");
        return true;
    }
    int x = 0;
    if (!Integer(key, v, notes, x)) return false;
    out = x != 0;
    return true;
}

float ClampF(float x, float lo, float hi)
{
    // std::clamp returns a NaN unchanged because all comparisons with it are false, so it is
    // caught first and becomes the lower bound.
    if (std::isnan(x)) return lo;
    return std::clamp(x, lo, hi);
}

bool ReadSwitch(const char* v)
{
    // The lenient switch, used for the library entries and the old "spatialEnhanced" key: a word
    // such as "true" counts as 0, so off, and nothing is noted.
    return ReadInt(v) != 0;
}

// What would break a line (CR, LF, NUL) becomes a space; everything else, TAB included, is part
// of a path or name and stays.
std::string LineSafe(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return text;
}

// The texts of an update notice come from the network: every byte below 32 and the byte 127
// become a space.
std::string Filtered(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return text;
}

// Reads "#RRGGBB"; the output is assigned only after all six digits were accepted, so a half-valid
// colour leaves the old one whole.
bool ReadColour(const char* v, WeightColor& out)
{
    if (v[0] != '#') return false;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        int hi = ParseHexDigit(v[1 + 2 * i]);
        // The low digit is not looked at once the high one has failed. A value that is too short
        // therefore stops at its terminator instead of being read past the end.
        int lo = hi < 0 ? -1 : ParseHexDigit(v[2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        // Two hex digits make one byte: in "#FF8000" the pairs give 15*16+15 = 255, 8*16+0 = 128
        // and 0. The file holds no alpha, so the colour is made opaque.
        rgb[i] = hi * 16 + lo;
    }
    out = WeightColor{static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]), 255};
    return true;
}

// "folder|enabled|index". The last two bars separate the fields, so a folder name holding a bar
// reads back whole.
LibraryFolderSetting ReadLibrarySetting(const std::string& value)
{
    LibraryFolderSetting s;
    // Searched from the right: "A|B|1|3" has its last bar before the 3 and the one before it ahead
    // of the 1, which leaves folder "A|B", enabled on and index 3. With no bar at all the whole
    // value is the folder and the other fields keep their defaults.
    size_t last = value.rfind('|');
    if (last == std::string::npos) {
        s.folder = value;
        return s;
    }
    // With the last bar at position 0, last - 1 would wrap round to the largest size_t and rfind
    // would search the whole text again, so that case counts as having one bar.
    size_t before = last == 0 ? std::string::npos : value.rfind('|', last - 1);
    if (before == std::string::npos) {
        s.folder = value.substr(0, last);  // one bar: enabled on, index -1
        return s;
    }
    s.folder = value.substr(0, before);
    s.enabled = ReadSwitch(value.substr(before + 1, last - before - 1).c_str());
    s.prefsTag = ReadInt(value.c_str() + last + 1);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The key table: every key with its reader and its writer, in the order the file is written.

using Reader = std::function<void(const char* value, PrefsReadNotes& notes)>;
using Writer = std::function<void(std::string& out)>;

// One entry of the table. An empty reader marks an entry that is only written (the channel maps),
// an empty writer a key that is only read (the older names), so both are tested before they are
// called. The name is a std::string because some keys are built at run time.
struct PrefKey
{
    std::string key;
    Reader read;
    Writer write;
};

// Neither the key nor the value is checked here. A line break in either would start a new line in
// the file, so text that can hold one has to pass through LineSafe or Filtered, or be skipped, by
// the writer that calls this.
void Line(std::string& out, const std::string& key, const std::string& value)
{
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

// The lambdas keep the key as a bare pointer, so it must outlive the table: pass a string literal,
// not the text of a temporary. The range is applied on reading only; the writer prints whatever
// the getter returns, in the given format.
PrefKey FloatKey(const char* key, std::function<float()> get, std::function<void(float)> set, float lo, float hi,
                 const char* fmt)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                double x = 0.0;
                if (Number(key, v, notes, x)) set(ClampF(static_cast<float>(x), lo, hi));
            },
            [=](std::string& out) { Line(out, key, FormatC(fmt, get())); }};
}

PrefKey FloatKey(const char* key, float* p, float lo, float hi, const char* fmt)
{
    return FloatKey(key, [p] { return *p; }, [p](float x) { *p = x; }, lo, hi, fmt);
}

// For values held in a Relaxed wrapper: each read and write goes through load and store, never
// through a plain float pointer.
PrefKey RelaxedFloatKey(const char* key, Relaxed<float>* p, float lo, float hi, const char* fmt)
{
    return FloatKey(key, [p] { return p->load(); }, [p](float x) { p->store(x); }, lo, hi, fmt);
}

// A number outside the range is pulled to the nearer end without being noted, so with the range 1
// to 999 a stored 5000 becomes 999.
PrefKey IntKey(const char* key, int32_t* p, int lo, int hi)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                int x = 0;
                if (Integer(key, v, notes, x)) *p = std::clamp(x, lo, hi);
            },
            [=](std::string& out) { Line(out, key, FormatC("%d", *p)); }};
}

// The getter and setter form is for switches that must update something else too, or that aren't
// stored as a plain bool. It writes "1" or "0", though reading also takes the words.
PrefKey BoolKey(const char* key, std::function<bool()> get, std::function<void(bool)> set)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                bool x = false;
                if (Switch(key, v, notes, x)) set(x);
            },
            [=](std::string& out) { Line(out, key, get() ? "1" : "0"); }};
}

PrefKey BoolKey(const char* key, bool* p)
{
    return BoolKey(key, [p] { return *p; }, [p](bool x) { *p = x; });
}

// A finite-only float of the tuning block, written only while the block is valid.
PrefKey TuningFloat(std::string key, float* p)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                double x = 0.0;
                // Checked again after narrowing: a number such as 1e39 is finite as a double but
                // too large for a float. Such a value is dropped without a note and the field
                // keeps what it had.
                if (Number(key.c_str(), v, notes, x) && std::isfinite(static_cast<float>(x))) *p = static_cast<float>(x);
            },
            [=](std::string& out) {
                if (prefsTuning.valid) Line(out, key, FormatC("%.6f", *p));
            }};
}

// Counts below 1 are read as 0, so a negative count can't get into the block. The key is captured
// as a std::string copy, which is why these two makers can take a name built by FormatC.
PrefKey TuningCount(std::string key, int* p)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                int x = 0;
                if (Integer(key.c_str(), v, notes, x)) *p = x < 1 ? 0 : x;
            },
            [=](std::string& out) {
                if (prefsTuning.valid) Line(out, key, FormatC("%d", *p));
            }};
}

PrefKey ColourKey(const char* key, WeightColor* c)
{
    return {key, [=](const char* v, PrefsReadNotes& notes) {
                // The value is trimmed because the '#' must be its first character. Despite the
                // list's name, an unreadable colour is reported there too.
                if (!ReadColour(TrimWhitespace(v).c_str(), *c)) notes.notNumbers.push_back(std::string(key) + "=" + v);
            },
            [=](std::string& out) { Line(out, key, FormatC("#%02X%02X%02X", c->r, c->g, c->b)); }};
}

// Returns the update notice, creating an empty one when there is none. The update keys can thus
// come in any order in the file, and the first one met brings the record into being.
UpdateAvailableRecord& UpdateRecord()
{
    if (!updateAvailableRecord) updateAvailableRecord.emplace();
    return *updateAvailableRecord;
}

// Built once, on first use, and not changed afterwards: KeyIndex keeps pointers to its elements.
// Most entries point straight at fields of global objects, so those objects must stay where they
// are for the life of the program. To add a setting, push an entry at the place where its line
// should stand in the file.
const std::vector<PrefKey>& Keys()
{
    static const std::vector<PrefKey> keys = [] {
        std::vector<PrefKey> k;
        k.push_back(FloatKey("handleDuration", &appState.handleDuration, 0.01f, 60.0f, "%.2f"));
        k.push_back(BoolKey("handleFullSource", &appState.handleFullSource));
        k.push_back(FloatKey("avSyncOffsetMs", &appState.avSyncOffsetMs, -500.0f, 500.0f, "%.2f"));
        k.push_back(BoolKey("pictureExternal", &pictureOutputPrefs.pictureExternal));
        k.push_back({"pictureDisplayId", [](const char* v, PrefsReadNotes& notes) {
                         char* end = nullptr;
                         // Has its own unsigned parse because the id may use all 64 bits; the
                         // shared integer reader would cut anything above INT64_MAX down to that
                         // limit.
                         const unsigned long long id = std::strtoull(v, &end, 10);
                         if (end != v && OnlySpacesFrom(end)) pictureOutputPrefs.pictureDisplayId = id;
                         else notes.notNumbers.push_back(std::string("pictureDisplayId=") + v);
                     },
                     [](std::string& out) {
                         Line(out, "pictureDisplayId", FormatC("%llu", static_cast<unsigned long long>(pictureOutputPrefs.pictureDisplayId)));
                     }});
        k.push_back(IntKey("pictureQuality", &pictureOutputPrefs.pictureQuality, 0, 1));
        k.push_back(FloatKey("pictureOutputOffsetMs", &pictureOutputPrefs.pictureOutputOffsetMs, -250.0f, 250.0f, "%.2f"));
        // Written only while it is on, so a file without the line leaves the switch as it started.
        k.push_back({"pictureEngineDisabled", [](const char* v, PrefsReadNotes& notes) {
                         bool x = false;
                         if (Switch("pictureEngineDisabled", v, notes, x)) pictureOutputPrefs.pictureEngineDisabled = x;
                     },
                     [](std::string& out) {
                         if (pictureOutputPrefs.pictureEngineDisabled) Line(out, "pictureEngineDisabled", "1");
                     }});
        // Only "builtin" is written: the desktop's chooser is the default.
        k.push_back({"fileDialog", [](const char* v, PrefsReadNotes&) { fileDialogBuiltin = EqualsIgnoreCase(TrimWhitespace(v), "builtin"); },
                     [](std::string& out) {
                         if (fileDialogBuiltin) Line(out, "fileDialog", "builtin");
                     }});
        k.push_back(FloatKey("fadeInDuration", &appState.fadeInDuration, 0.0f, 30.0f, "%.3f"));
        k.push_back(FloatKey("fadeOutDuration", &appState.fadeOutDuration, 0.0f, 30.0f, "%.3f"));
        k.push_back(BoolKey("exportAAFMarkers", &appState.exportAAFMarkers));
        k.push_back(BoolKey("exportAAFVolAuto", &appState.exportAAFVolAuto));
        k.push_back(BoolKey("exportAAFSourceChannels", &appState.exportAAFSourceChannels));
        k.push_back(BoolKey("exportAAFMultichannelTracks", &appState.exportAAFMultichannelTracks));
        k.push_back(BoolKey("exportFormatAAF", &appState.exportFormatAAF));
        k.push_back(BoolKey("exportFormatWAV", &appState.exportFormatWAV));
        k.push_back(BoolKey("exportWavMixdown", &appState.exportWavMixdown));
        k.push_back(BoolKey("exportWavStems", &appState.exportWavStems));
        k.push_back(IntKey("exportWavLayout", &appState.exportWavLayout, 0, 3));
        k.push_back(IntKey("exportWavLUFSIndex", &appState.exportWavLUFSIndex, 0, 4));
        k.push_back({"exportSpatialMode",
                     [](const char* v, PrefsReadNotes& n) {
                         // The mode goes into the notes rather than the state, as it matters only
                         // for files without "spatialDiffuse"; LoadPrefs decides that once all
                         // lines are read.
                         int x = 0;
                         if (Integer("exportSpatialMode", v, n, x)) n.exportSpatialMode = std::clamp(x, 0, 2);
                     },
                     [](std::string& out) {
                         // The mode is worked out from the two live amounts, not stored: diffuse
                         // 0.3 writes 2, amount 0.5 with diffuse 0 writes 1, and both at 0 write
                         // 0.
                         int mode = appState.spatialDiffuse > 0.0001f ? 2 : appState.spatialAmount > 0.0001f ? 1 : 0;
                         Line(out, "exportSpatialMode", FormatC("%d", mode));
                     }});
        k.push_back(FloatKey("spatialAmount", &appState.spatialAmount, 0.0f, 1.0f, "%.4f"));
        PrefKey diffuse = FloatKey("spatialDiffuse", &appState.spatialDiffuse, 0.0f, 1.0f, "%.4f");
        // A copy of the plain reader is taken before it is replaced, and the new reader calls that
        // copy. Calling diffuse.read from inside would not reach the original.
        Reader readDiffuse = diffuse.read;
        diffuse.read = [readDiffuse](const char* v, PrefsReadNotes& n) {
            // Set before the value is parsed, so the key's mere presence marks the newer format. A
            // file with an unreadable value here is not treated as an old one.
            n.sawSpatialDiffuse = true;
            readDiffuse(v, n);
        };
        k.push_back(diffuse);
        auto deviceText = [](const char* key, std::string* s) {
            return PrefKey{key, [s](const char* v, PrefsReadNotes&) { *s = v; },
                           [key, s](std::string& out) {
                               // A name holding '=' or a line break is left out rather than
                               // altered, since an altered name would no longer match the device.
                               // An empty name writes no line.
                               if (!s->empty() && s->find_first_of("=\r\n") == std::string::npos) Line(out, key, LineSafe(*s));
                           }};
        };
        k.push_back(deviceText("audioApi", &appState.audioApi));
        k.push_back(deviceText("audioDevice", &appState.audioDevice));
        k.push_back({"audioBufferFrames", [](const char* v, PrefsReadNotes& notes) {
                         int x = 0;
                         if (Integer("audioBufferFrames", v, notes, x)) appState.audioBufferFrames = SnapBufferSize(x);
                     },
                     [](std::string& out) { Line(out, "audioBufferFrames", FormatC("%d", appState.audioBufferFrames)); }});
        k.push_back(IntKey("monitorLayout", &appState.monitorLayout, 0, 2));
        k.push_back(BoolKey("monitorBinaural", &appState.monitorBinaural));
        k.push_back(RelaxedFloatKey("monitorGain", &liveMixEngine.monitorGain, 0.0f, 10.0f, "%.4f"));
        // "chmap.<device>": read by prefix (see ReadPrefsText); written one line per device.
        k.push_back({"chmap.", nullptr, [](std::string& out) {
                         for (const auto& [device, channels] : appState.savedChannelMaps) {
                             // The reader cuts each line at its first '=', so a device name
                             // containing one would come back shortened, with the rest of the name
                             // mixed into the channel list. Such a device is skipped.
                             if (device.find_first_of("=\n") != std::string::npos) continue;
                             std::string list;
                             for (size_t i = 0; i < channels.size(); ++i) list += (i ? "," : "") + FormatC("%d", channels[i]);
                             Line(out, "chmap." + LineSafe(device), list);
                         }
                     }});
        k.push_back(BoolKey("exportWavTracks", &appState.exportWavTracks));
        k.push_back(BoolKey("exportWavClips", &appState.exportWavClips));
        k.push_back(BoolKey("exportReverbStem", &appState.exportReverbStem));
        k.push_back(IntKey("varCount", &appState.varCount, 1, 999));
        // For settings with a few valid values. A number that isn't in the list becomes the
        // fallback, which need not be listed itself: varBitDepth takes 16 and turns everything
        // else, 24 included, into 24. Text that isn't a number changes nothing and is noted.
        auto oneOf = [](const char* key, int32_t* p, std::vector<int> allowed, int fallback) {
            return PrefKey{key, [=](const char* v, PrefsReadNotes& notes) {
                               int x = 0;
                               if (!Integer(key, v, notes, x)) return;
                               *p = std::find(allowed.begin(), allowed.end(), x) != allowed.end() ? x : fallback;
                           },
                           [=](std::string& out) { Line(out, key, FormatC("%d", *p)); }};
        };
        k.push_back(oneOf("varChannels", &appState.varChannels, {2}, 1));
        k.push_back(oneOf("varSampleRate", &appState.varSampleRate, {44100, 48000, 88200, 96000}, 48000));
        k.push_back(oneOf("varBitDepth", &appState.varBitDepth, {16}, 24));
        k.push_back(BoolKey("varReverb", &appState.varReverb));
        k.push_back(BoolKey("varShowAdvanced", &appState.varShowAdvanced));
        k.push_back(oneOf("varNameStyle", &appState.varNameStyle, {1}, 0));
        k.push_back(BoolKey("varNormalize", &appState.varNormalize));
        k.push_back(IntKey("varNormalizeDb", &appState.varNormalizeDb, -24, 0));
        k.push_back({"projectSampleRate", [](const char* v, PrefsReadNotes& notes) {
                         int x = 0;
                         if (!Integer("projectSampleRate", v, notes, x)) return;
                         // An unsupported rate is ignored and the current one kept, unlike
                         // varSampleRate, which falls back to 48000.
                         if (x == 44100 || x == 48000 || x == 88200 || x == 96000) appState.projectSampleRate = x;
                     },
                     [](std::string& out) { Line(out, "projectSampleRate", FormatC("%d", appState.projectSampleRate)); }});
        k.push_back(FloatKey("maxEventDuration", &activeProject.maxEventDuration, 0.1f, 600.0f, "%.1f"));
        k.push_back(BoolKey("protectSilence", &appState.protectSilence));
        k.push_back(BoolKey("destructiveEQ", &appState.destructiveEQ));
        k.push_back(BoolKey("chainsImportAsGroup", &appState.chainsImportAsGroup));
        k.push_back(BoolKey("embedPrintToken", &appState.embedPrintToken));
        k.push_back(BoolKey("writeProvenanceFile", &appState.writeProvenanceFile));
        // One stored switch drives three flags: turning confidential delivery on turns off both
        // the identity fields and the provenance blocks, and turning it off turns both on. Code
        // that changes the state field alone must keep the other two in step.
        k.push_back(BoolKey("confidentialDelivery", [] { return appState.confidentialDelivery; }, [](bool x) {
            appState.confidentialDelivery = x;
            writeIdentityFields = !x;
            embedProvenanceBlocks = !x;
        }));
        // The bare name in the second assignment is the global switch, not the field of appState.
        // Both are set so that they agree from the moment the line is read.
        k.push_back(BoolKey("extendShortSources", [] { return appState.extendShortSources; }, [](bool x) {
            appState.extendShortSources = x;
            extendShortSources = x;
        }));
        k.push_back({"channelOrderFallback", [](const char* v, PrefsReadNotes& notes) {
                         int x = 0;
                         if (!Integer("channelOrderFallback", v, notes, x)) return;
                         // The clamped value goes to the state, which the writer reads, and then
                         // to the separate atomic of the same name, so the two can't differ after
                         // a load.
                         appState.channelOrderFallback = std::clamp(x, 0, 2);
                         channelOrderFallback.store(appState.channelOrderFallback);
                     },
                     [](std::string& out) { Line(out, "channelOrderFallback", FormatC("%d", appState.channelOrderFallback)); }});
        k.push_back(BoolKey("showSpectralHeatmap", &appState.showSpectralHeatmap));
        k.push_back(IntKey("scaleType", &activeProject.scaleType, 0, 16));
        k.push_back(IntKey("scaleRoot", &activeProject.scaleRoot, 0, 11));
        k.push_back(IntKey("pitchShiftProb", &activeProject.pitchShiftProb, 0, 100));
        k.push_back(IntKey("freqShiftIntensity", &activeProject.freqShiftIntensity, 0, 100));
        k.push_back(IntKey("reverseProb", &activeProject.reverseProb, 0, 100));
        // The font state lives with the fonts; the application state keeps a copy.
        k.push_back({"fontSizePreset", [](const char* v, PrefsReadNotes& notes) {
                         int x = 0;
                         if (Integer("fontSizePreset", v, notes, x)) ApplyFontSizePreset(appState.fonts, std::clamp(x, 0, 2));
                     },
                     [](std::string& out) { Line(out, "fontSizePreset", FormatC("%d", appState.fonts.fontSizePreset)); }});
        k.push_back(BoolKey("fontSizeAuto", [] { return appState.fonts.fontSizeAuto; }, [](bool x) {
            appState.fonts.fontSizeAuto = x;
        }));
        k.push_back(BoolKey("boldFonts", [] { return appState.fonts.boldFonts; }, [](bool x) {
            // The preset is applied again after the flag is set, so that the call sees the new
            // weight of the fonts.
            appState.fonts.boldFonts = x;
            ApplyFontSizePreset(appState.fonts, appState.fonts.fontSizePreset);
        }));
        k.push_back({"theme", [](const char* v, PrefsReadNotes& notes) {
                         int x = 0;
                         if (!Integer("theme", v, notes, x)) return;
                         SetThemeColors(std::clamp(x, 0, 6));
                         // Preferences can be read before ImGui has a context. The colours are
                         // chosen either way, but the style is touched only when there is a
                         // context to hold it.
                         if (ImGui::GetCurrentContext()) ApplyTheme();
                     },
                     [](std::string& out) { Line(out, "theme", FormatC("%d", themeIndex)); }});
        k.push_back(BoolKey("colorByWeight", &appState.colorByWeight));
        k.push_back(BoolKey("showAdvancedInspector", &appState.showAdvancedInspector));
        k.push_back(IntKey("lastIntensityMode", &appState.lastIntensityMode, 0, 2));
        k.push_back(BoolKey("autoSaveEnabled", &appState.autoSaveEnabled));
        k.push_back(BoolKey("audioFocusLatched", &appState.audioFocusLatched));
        k.push_back(FloatKey("autoSaveInterval", &appState.autoSaveInterval, 30.0f, 3600.0f, "%.0f"));
        k.push_back(ColourKey("weightColorLow", &appState.weightColorLow));
        k.push_back(ColourKey("weightColorMid", &appState.weightColorMid));
        k.push_back(ColourKey("weightColorHigh", &appState.weightColorHigh));
        k.push_back(BoolKey("reverbEnabled", [] { return liveMixEngine.reverbSettings.enabled.load() != 0; }, [](bool x) { liveMixEngine.reverbSettings.enabled.store(x ? 1 : 0); }));
        k.push_back(RelaxedFloatKey("reverbSize", &liveMixEngine.reverbSettings.size, 0.0f, 1.0f, "%.3f"));
        k.push_back(RelaxedFloatKey("reverbDecay", &liveMixEngine.reverbSettings.decay, 0.0f, 1.0f, "%.3f"));
        k.push_back(RelaxedFloatKey("reverbDamping", &liveMixEngine.reverbSettings.damping, 0.0f, 1.0f, "%.3f"));
        k.push_back(RelaxedFloatKey("reverbPreDelay", &liveMixEngine.reverbSettings.preDelay, 0.0f, 0.2f, "%.4f"));
        k.push_back(RelaxedFloatKey("reverbDiffusion", &liveMixEngine.reverbSettings.diffusion, 0.0f, 1.0f, "%.3f"));
        k.push_back(RelaxedFloatKey("reverbModulation", &liveMixEngine.reverbSettings.modulation, 0.0f, 1.0f, "%.3f"));
        k.push_back(RelaxedFloatKey("reverbMacro", &liveMixEngine.reverbSettings.macro, 0.0f, 1.0f, "%.3f"));
        // The three names are spelled out as literals because FloatKey keeps only the pointer; a
        // name made by FormatC would be gone by the time the key is used.
        for (int i = 0; i < 3; ++i)
            k.push_back(RelaxedFloatKey(i == 0 ? "reverbSend0" : i == 1 ? "reverbSend1" : "reverbSend2", &liveMixEngine.reverbSettings.sends[i], 0.0f,
                                        1.0f, "%.3f"));

        // The rendered-audio budget in MB; 0 or absent: a quarter of the memory the process may use (not written).
        k.push_back({"audioMemoryBudgetMB", [](const char* v, PrefsReadNotes& notes) {
                         int64_t mb = 0;
                         if (!Integer64("audioMemoryBudgetMB", v, notes, mb)) return;
                         // Megabytes become bytes by the shift of 20. Positive values are held
                         // between 256 MB and 1048576 MB, so 100 is raised to 256 and stored as
                         // 268435456 bytes; zero and negative values store 0.
                         liveMixEngine.audioBudget = mb <= 0 ? 0 : (uint64_t)std::clamp<int64_t>(mb, 256, int64_t(1) << 20) << 20;
                     },
                     [](std::string& out) {
                         // Loaded once, so that the value tested is also the value written. The
                         // shift back gives whole megabytes.
                         const uint64_t set = liveMixEngine.audioBudget.load();
                         if (set > 0) Line(out, "audioMemoryBudgetMB", FormatC("%llu", (unsigned long long)(set >> 20)));
                     }});
        // This line is written even when it is 0, while the tuning lines after it appear only when
        // it is 1. A block that isn't valid therefore leaves just "tm_valid=0" in the file.
        k.push_back(BoolKey("tm_valid", &prefsTuning.valid));
        k.push_back(TuningCount("tm_totalSpots", &prefsTuning.totalSpots));
        for (int i = 0; i < 5; ++i) k.push_back(TuningFloat(FormatC("tm_w%d", i), &prefsTuning.w[i]));
        k.push_back(TuningFloat("tm_defaultCompositeMean", &prefsTuning.defaultCompositeMean));
        k.push_back(TuningFloat("tm_thresholdScale", &prefsTuning.thresholdScale));
        k.push_back(TuningFloat("tm_subtleScale", &prefsTuning.subtleScale));
        k.push_back(TuningFloat("tm_spotCutoff", &prefsTuning.spotCutoff));
        k.push_back(TuningFloat("tm_gainA", &prefsTuning.gainA));
        k.push_back(TuningFloat("tm_gainB", &prefsTuning.gainB));
        k.push_back(TuningFloat("tm_weightBias", &prefsTuning.weightBias));
        k.push_back(TuningFloat("tm_spotDurScale", &prefsTuning.spotDurScale));
        k.push_back(TuningFloat("tm_sweepDurScale", &prefsTuning.sweepDurScale));
        k.push_back(TuningFloat("tm_minGap", &prefsTuning.minGap));
        k.push_back(TuningCount("tm_posCount", &prefsTuning.posCount));
        for (int i = 0; i < 5; ++i) k.push_back(TuningFloat(FormatC("tm_posMean%d", i), &prefsTuning.posMean[i]));
        k.push_back(TuningCount("tm_negCount", &prefsTuning.negCount));
        for (int i = 0; i < 5; ++i) k.push_back(TuningFloat(FormatC("tm_negMean%d", i), &prefsTuning.negMean[i]));

        k.push_back(BoolKey("showLauncherOnStartup", &appState.showLauncherOnStartup));
        k.push_back(BoolKey("updateCheckEnabled", &appState.updateCheckEnabled));
        k.push_back({"dismissedUpdateVersion", [](const char* v, PrefsReadNotes&) { appState.dismissedUpdateVersion = v; },
                     [](std::string& out) {
                         if (!appState.dismissedUpdateVersion.empty())
                             Line(out, "dismissedUpdateVersion", Filtered(appState.dismissedUpdateVersion));
                     }});
        k.push_back({"lastUpdateCheck", [](const char* v, PrefsReadNotes& notes) {
                         int64_t when = 0;
                         if (Integer64("lastUpdateCheck", v, notes, when)) LastUpdateCheckTime.store(when);
                     },
                     [](std::string& out) {
                         Line(out, "lastUpdateCheck", FormatC("%lld", static_cast<long long>(LastUpdateCheckTime.load())));
                     }});
        // The version line is written whenever a record exists, even with an empty version, so the
        // record is found again on the next load. The page, date and notes are left out when
        // empty.
        k.push_back({"updateAvailableVersion", [](const char* v, PrefsReadNotes&) { UpdateRecord().version = v; },
                     [](std::string& out) {
                         if (updateAvailableRecord) Line(out, "updateAvailableVersion", Filtered(updateAvailableRecord->version));
                     }});
        k.push_back({"updateAvailablePageUrl", [](const char* v, PrefsReadNotes&) { UpdateRecord().pageUrl = v; },
                     [](std::string& out) {
                         if (updateAvailableRecord && !updateAvailableRecord->pageUrl.empty())
                             Line(out, "updateAvailablePageUrl", Filtered(updateAvailableRecord->pageUrl));
                     }});
        k.push_back({"updateAvailableDate", [](const char* v, PrefsReadNotes&) { UpdateRecord().date = v; },
                     [](std::string& out) {
                         if (updateAvailableRecord && !updateAvailableRecord->date.empty())
                             Line(out, "updateAvailableDate", Filtered(updateAvailableRecord->date));
                     }});
        // The key repeats, one line per note. Reading appends, so the notes keep their order in
        // the file.
        k.push_back({"updateAvailableNote", [](const char* v, PrefsReadNotes&) { UpdateRecord().notes.push_back(v); },
                     [](std::string& out) {
                         if (updateAvailableRecord)
                             for (const std::string& n : updateAvailableRecord->notes) Line(out, "updateAvailableNote", Filtered(n));
                     }});
        // Another repeated key: each line is appended, so the order in the file is the order of
        // the list. Entries without a path separator are dropped on reading and on writing,
        // because a bare name doesn't say where the project lies.
        k.push_back({"recentProject", [](const char* v, PrefsReadNotes&) {
                         if (HasPathSeparator(v)) appState.recentProjects.push_back(v);
                     },
                     [](std::string& out) {
                         for (size_t i = 0; i < appState.recentProjects.size(); ++i) {
                             if (!HasPathSeparator(appState.recentProjects[i])) {
                                 LogLine("[SavePrefs] Skipping unusable recent project entry %d\n", static_cast<int>(i));
                                 continue;
                             }
                             Line(out, "recentProject", LineSafe(appState.recentProjects[i]));
                         }
                     }});
        k.push_back({"recentsRepaired", [](const char* v, PrefsReadNotes&) { appState.recentsRepaired = v[0] == '1'; },
                     [](std::string& out) {
                         if (appState.recentsRepaired) Line(out, "recentsRepaired", "1");
                     }});
        k.push_back({"libraryEx", [](const char* v, PrefsReadNotes& n) { n.libraries.push_back(ReadLibrarySetting(v)); },
                     [](std::string& out) {
                         // The two numeric fields come last and are always written, which is what
                         // lets ReadLibrarySetting split from the right even when the folder holds
                         // a bar.
                         for (const SoundLibrary& lib : libraryManager.libraries)
                             Line(out, "libraryEx",
                                  LineSafe(lib.folder) + FormatC("|%d|%d", lib.enabled ? 1 : 0, lib.prefsTag));
                         // While the indexes load, the settings read at start wait for them: they
                         // are kept as read, or a save meanwhile would forget every library's.
                         if (libraryManager.loading.load())
                             for (const LibraryFolderSetting& setting : PendingLibraryFolders)
                                 Line(out, "libraryEx",
                                      LineSafe(setting.folder) +
                                          FormatC("|%d|%d", setting.enabled ? 1 : 0, setting.prefsTag));
                     }});
        // Read only: the older form of "libraryEx" and the switch the spatial migration reads.
        k.push_back({"library", [](const char* v, PrefsReadNotes& n) { n.libraries.push_back(LibraryFolderSetting{v, true, -1}); },
                     nullptr});
        k.push_back({"spatialEnhanced", [](const char* v, PrefsReadNotes& n) { n.spatialEnhanced = ReadSwitch(v); }, nullptr});
        return k;
    }();
    return keys;
}

// Maps a key to its table entry, so that a line costs one lookup instead of a walk through the
// table. The pointers stay valid because the vector behind Keys is static and not changed after it
// is built. If a name were entered twice, emplace would keep the first entry.
const std::unordered_map<std::string, const PrefKey*>& KeyIndex()
{
    static const std::unordered_map<std::string, const PrefKey*> index = [] {
        std::unordered_map<std::string, const PrefKey*> m;
        // Entries without a reader stay out, since calling an empty std::function throws. "chmap."
        // is one of them and is handled by its prefix instead.
        for (const PrefKey& k : Keys())
            if (k.read) m.emplace(k.key, &k);
        return m;
    }();
    return index;
}

// Reads a comma-separated channel list for one device and replaces the list stored for it. Empty
// pieces are skipped, so "0,1,,5" gives 0, 1, 5, and a piece that isn't a number counts as 0. A
// value with no pieces at all leaves the stored map alone.
void ReadChannelMapLine(const std::string& device, const char* value)
{
    std::vector<int32_t> channels;
    const char* p = value;
    while (*p) {
        const char* comma = std::strchr(p, ',');
        std::string piece = comma ? std::string(p, comma) : std::string(p);
        if (!piece.empty()) channels.push_back(ReadInt(piece.c_str()));
        if (!comma) break;
        p = comma + 1;
    }
    if (channels.empty()) return;
    // A file that names ever more devices is not followed past the bound.
    auto& maps = appState.savedChannelMaps;
    // At the bound a device already in the map can still be updated; only new names are turned
    // away.
    if (maps.size() >= kMaxSavedChannelMaps && maps.find(device) == maps.end()) return;
    maps[device] = std::move(channels);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ReadPrefsText(const std::string& text, PrefsReadNotes& notes)
{
    size_t pos = 0;
    std::string_view view;
    while (NextLine(text, pos, view)) {
        if (view.size() > PrefsMaxLineBytes) continue;  // dropped whole, never read as two lines
        // The first '=' ends the key, so the value may contain more of them, as a path or an
        // address can. Lines without one are passed over.
        size_t eq = view.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string line(view);  // the readers take the value as a terminated text
        std::string key = line.substr(0, eq);
        // Points into the local line, so it is good only for this turn of the loop; a reader that
        // keeps the text has to copy it.
        const char* value = line.c_str() + eq + 1;
        // Tested before the table lookup, because the rest of this key is a device name and could
        // not be found there. The 6 is the length of "chmap.".
        if (key.compare(0, 6, "chmap.") == 0) {
            ReadChannelMapLine(key.substr(6), value);
            continue;
        }
        auto it = KeyIndex().find(key);
        // A single-valued key that appears twice is simply read twice, so the later line wins,
        // while the list keys collect each line.
        if (it != KeyIndex().end()) it->second->read(value, notes);
    }
}

// The writers end their lines with a bare LF, and the second pass turns each one into CR LF. This
// relies on no writer putting out a CR of its own. The extra sixteenth in the reserve only saves
// regrowth; a file of very short lines still comes out right.
std::string FormatPrefsText()
{
    std::string lf;
    for (const PrefKey& k : Keys())
        if (k.write) k.write(lf);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Writes the complete current state, not just what changed, so whatever the globals hold at this
// moment goes into the file. It returns nothing: without a path or a temporary it gives up
// quietly, and later failures go to the log.
void SavePrefs()
{
    std::string path = PrefsFilePath();
    if (path.empty()) return;
    std::string text = FormatPrefsText();
    // A temporary of this save's own: two running instances save side by side, and a reader never
    // sees a half-written file under the real name.
    TempFile temp;
    if (!CreateTempFile(path, temp)) return;
    if (!WriteTempFile(temp, text.data(), text.size())) {
        // The incomplete temporary is dropped before anything touches the real name, so a full
        // disk costs this save but not the settings already stored.
        DiscardTempFile(temp);
        LogLine("[SavePrefs] write failed - kept the previous prefs file\n");
        return;
    }
    if (!CommitTempFile(temp, path)) LogLine("[SavePrefs] could not replace the prefs file - kept the previous one\n");
}

// Takes over the result of an update check, if there is a new one. The changed flag is separate
// from the result because an empty result also means something: the check found no update, so the
// old notice is removed. Without a change nothing is touched or saved.
void TakeUpdateCheckResult()
{
    {
        std::lock_guard<std::mutex> lock(UpdateMutex);
        if (!PendingUpdateChanged) return;
        if (PendingUpdate) {
            UpdateAvailableRecord& r = UpdateRecord();
            // The strings are moved out while the lock is held, and the emptied result is then
            // reset so that it can't be taken a second time.
            r.version = std::move(PendingUpdate->version);
            r.pageUrl = std::move(PendingUpdate->url);
            r.date = std::move(PendingUpdate->date);
            r.notes = std::move(PendingUpdate->notes);
            PendingUpdate.reset();
        } else {
            updateAvailableRecord.reset();
        }
        PendingUpdateChanged = false;
    }
    // Saved after the inner block has released the mutex, so that a slow disk doesn't hold up
    // whoever wants to hand over the next result.
    SavePrefs();
}

// ---------------------------------------------------------------------------------------------
// Loading, and what is applied after it

namespace {

// Reopens the current device with the requested channel count, keeping playback as it was. A
// stream already open with those channels is left running: the start opened it, and a reopen would
// hold up the first frame for the sound server's round trips.
void ReopenForMonitorFormat(AudioDeviceManager& dm)
{
    // The stream must be open, actually running and have the wanted channel count. A request for 0
    // or 1 channels is compared as 2, so a stereo stream satisfies it.
    if (dm.streamOpen && dm.backend && dm.backend->IsStreamRunning() &&
        dm.streamChannels == std::max<uint32_t>(dm.requestedChannels, 2))
        return;
    // Playback is stopped in one atomic step that also tells whether it was on. It is switched
    // back on afterwards even when the reopening failed, in which case the device message says so.
    bool wasPlaying = liveMixEngine.playing.exchange(0) != 0;
    if (!OpenStreamGuarded(dm, dm.deviceId, dm.requestedSampleRate))
        dm.message = "Could not reopen the audio device for this monitor format";
    if (wasPlaying) liveMixEngine.playing.store(1);
}

// Said in the log, line by line, and in the footer, so that a setting the file held in a form the
// program does not read is not replaced by its default without a word.
void ReportUnreadSettings(const std::string& path, const std::vector<std::string>& lines)
{
    if (lines.empty()) return;
    std::string keys;
    for (size_t i = 0; i < lines.size(); ++i) {
        LogLine("[Prefs] %s holds \"%s\", which is not a value of that setting - its default is used\n", path.c_str(),
                Filtered(lines[i]).c_str());
        // The footer names at most three settings, without their values, and counts the rest: five
        // unreadable lines give "a, b, c and 2 more". The log gets all of them in full.
        if (i < 3) keys += (i ? ", " : "") + lines[i].substr(0, lines[i].find('='));
    }
    if (lines.size() > 3) keys += FormatC(" and %d more", static_cast<int>(lines.size() - 3));
    SetStatusMessage("Preferences: " + Filtered(keys) + (lines.size() == 1 ? " was" : " were") +
                         " not readable - default used (see the log)", 10.0f);
}

// Opens the stored device and sets up monitoring for it. The order matters: the device is opened
// first, the state is then updated from what opened, and the channel count and monitor format
// follow from the device now in use.
void ApplyAudioSettings()
{
    AudioDeviceManager& dm = audioDeviceManager;
    AppState& a = appState;
    OpenPreferredOutput(dm, a.audioApi, a.audioDevice);
    if (dm.backend) SetOutputBufferSize(dm, a.audioBufferFrames);

    // Record what is in use, so the file names the device that actually opened. Without any
    // audio back-end nothing opened, and the user's choice is kept for the next run.
    if (dm.backend) {
        a.audioApi = AudioApiText(dm.api);
        a.audioDevice = CurrentDeviceName(dm);
        a.audioBufferFrames = (int32_t)dm.requestedBufferFrames;
    } else {
        // With no back-end the wanted buffer size is still put into the manager, snapped to a
        // usable size, so that it is there if a device is opened later.
        dm.requestedBufferFrames = (uint32_t)SnapBufferSize(a.audioBufferFrames);
    }

    int deviceChannels = 2;
    // The index is checked at both ends because it is negative when no listed device is in use;
    // two channels are then assumed.
    if (dm.currentDeviceIndex >= 0 && dm.currentDeviceIndex < static_cast<int>(dm.devices.size()))
        deviceChannels = (int)dm.devices[static_cast<size_t>(dm.currentDeviceIndex)].outputChannels;
    // Mono counts as stereo and more than 12 channels are cut to 12, the widest layout used here:
    // 1 gives 2, 8 stays 8 and 32 gives 12.
    if (deviceChannels < 3) deviceChannels = 2;
    deviceChannels = std::min(deviceChannels, 12);
    uint32_t rate = sessionSampleRate.load() ? sessionSampleRate.load() : 48000;
    liveSpatialAmount = a.spatialAmount;
    liveSpatialDiffuse = a.spatialDiffuse;

    // Binaural takes precedence over a stored surround layout. The stream is opened with the
    // device's own channel count, not with a layout's 6 or 12.
    if (a.monitorBinaural) {
        SetMonitorFormat(liveMixEngine, MonitorFormat_Binaural, rate);
        dm.requestedChannels = (uint32_t)deviceChannels;
        ReopenForMonitorFormat(dm);
    } else if (a.monitorLayout == 1 || a.monitorLayout == 2) {
        // Here the stream is reopened before the format is set, the reverse of the other two
        // branches, because the channels actually obtained decide whether the layout can be kept.
        dm.requestedChannels = a.monitorLayout == 1 ? 6 : 12;
        ReopenForMonitorFormat(dm);
        // A device that runs with at most two channels sends the format back to stereo.
        if (dm.streamChannels <= 2) a.monitorLayout = 0;
        SetMonitorFormat(liveMixEngine, a.monitorLayout, rate);
    } else {
        SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, rate);
        dm.requestedChannels = (uint32_t)deviceChannels;
        ReopenForMonitorFormat(dm);
    }
    // Comes last because the stream may just have been reopened with a different number of
    // channels.
    ApplyOutputChannelMap(dm);
}

}  // namespace

// Loads the preferences at start-up and applies them. The two template steps run first and don't
// depend on the preferences file; everything after them needs one that could be read. Without it
// the function returns early and the settings keep their initial values.
void LoadPrefs()
{
    LoadBusTemplates();
    MigrateDeliveryTemplates();

    std::string path = PrefsFilePath();
    if (path.empty()) return;
    // Regular files of a sane size only: a pipe under the name must not hold up the start.
    std::string text;
    if (ReadFileBytes(path, text, kMaxPrefsFileBytes) != FileReadStatus::Ok) return;

    PrefsReadNotes notes;
    ReadPrefsText(text, notes);
    AppState& a = appState;
    ReportUnreadSettings(path, notes.notNumbers);

    // Older files carried a spatial mode and an "enhanced" switch in place of the two values.
    if (!notes.sawSpatialDiffuse) {
        // An old file with mode 2 or the enhanced switch gets full diffusion, any other gets none.
        // If its mode was on but no amount was stored, the amount becomes 0.9, so mode 1 alone
        // gives amount 0.9 and diffusion 0.
        a.spatialDiffuse = notes.spatialEnhanced || notes.exportSpatialMode == 2 ? 1.0f : 0.0f;
        if (notes.exportSpatialMode > 0 && a.spatialAmount <= 0.0001f) a.spatialAmount = 0.9f;
    }
    // Called for new and old files alike, once both values are final, and before the audio set-up,
    // which reads them from the state.
    SetSpatialSettings(a, a.spatialAmount, a.spatialDiffuse);

    ApplyAudioSettings();

    // With automatic sizing the detected preset replaces the stored one, whichever order the font
    // lines had in the file.
    if (a.fonts.fontSizeAuto) ApplyFontSizePreset(a.fonts, a.fonts.autoFontPreset);

    // Recent projects whose files are gone leave the list. An entry whose presence cannot be
    // determined (a folder we may not read) stays.
    size_t before = a.recentProjects.size();
    a.recentProjects.erase(std::remove_if(a.recentProjects.begin(), a.recentProjects.end(),
                                          [](const std::string& p) {
                                              std::error_code ec;
                                              // The error_code form doesn't throw. It reports
                                              // not_found for a missing file, but another type
                                              // when the lookup itself failed, so a project behind
                                              // a refused folder is kept.
                                              fs::file_status s = fs::status(p, ec);
                                              return s.type() == fs::file_type::not_found;
                                          }),
                           a.recentProjects.end());
    // The file is rewritten only when entries were removed; an ordinary start leaves it as it is.
    if (a.recentProjects.size() != before) SavePrefs();

    // Never carried across a restart, although the file keeps them.
    a.destructiveEQ = false;
    a.showSpectralHeatmap = false;

    // Folders are matched by their exact text. A library already in the manager takes its settings
    // at once; the others wait in PendingLibraryFolders. If a listed folder appears twice in the
    // file, the later line wins.
    for (const LibraryFolderSetting& s : notes.libraries) {
        auto it = std::find_if(libraryManager.libraries.begin(), libraryManager.libraries.end(),
                               [&](const SoundLibrary& l) { return l.folder == s.folder; });
        if (it != libraryManager.libraries.end()) {
            it->enabled = s.enabled;
            it->prefsTag = s.prefsTag;
        } else {
            PendingLibraryFolders.push_back(s);
        }
    }
}

void LoadPrefsStep()
{
    LoadPrefs();
}
