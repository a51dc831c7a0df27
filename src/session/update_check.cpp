// Release check. Failures stay quiet: at most one log line on standard error, never a message
// to the user, and a failed fetch leaves the previously published state alone.
#include "session/update_check.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/http_client.h"
#include "base/text_utils.h"
#include "platform/thread_runners.h"
#include "base/version.h"
#include "base/session_log.h"

std::optional<UpdateAvailableRecord> updateAvailableRecord;
std::atomic<bool> UpdateCheckInProgress{false};
std::atomic<int64_t> LastUpdateCheckTime{0};
// Guards PendingUpdate and PendingUpdateChanged, which the check thread writes in
// PublishUpdateInfo.
std::mutex UpdateMutex;
std::optional<UpdateInfo> PendingUpdate;
bool PendingUpdateChanged = false;
std::string UpdateEndpoint = "https://updates.zelkora.app";
// Each entry ends in "/", which ReleasePageToOpen depends on: without it, a longer host name that
// merely begins with an allowed one would match as well.
std::vector<std::string> ReleasePageOrigins = {"https://zelkora.app/", "https://www.zelkora.app/",
                                               "https://updates.zelkora.app/"};
std::string ChangelogSite = "https://zelkora.app/";

std::string ReleasePageToOpen(const std::string& pageUrl)
{
    // The address is returned unchanged or not at all. A control character, a backslash or an
    // origin outside the list leads to the changelog page instead.
    bool clean = !pageUrl.empty();
    for (unsigned char c : pageUrl)
        if (c < 0x20 || c == 0x7F || c == '\\') clean = false;
    if (clean)
        for (const std::string& origin : ReleasePageOrigins)
            if (pageUrl.compare(0, origin.size(), origin) == 0) return pageUrl;
    return ChangelogSite + "changelog/";
}

namespace {

constexpr int kSupportedSchema = 1;
constexpr int32_t kMaxJsonDepth = 32;

// True on a check thread until its check has released UpdateCheckInProgress: the flag is
// cleared exactly once, by the check that set it, never under a check started later.
thread_local bool t_holdsProgress = false;

void ReleaseInProgress()
{
    // Does nothing on a thread that does not hold the flag, so calling it twice is harmless. The
    // second call from UpdateCheckThread therefore cannot clear the flag of a check started in
    // between.
    if (t_holdsProgress) {
        t_holdsProgress = false;
        UpdateCheckInProgress.store(false);
    }
}

void SkipWhite(UpdateJsonCursor& c)
{
    while (c.pos < c.end && (*c.pos == ' ' || *c.pos == '\t' || *c.pos == '\n' || *c.pos == '\r')) ++c.pos;
}

bool HasWord(const UpdateJsonCursor& c, const char* word)
{
    // The length is compared first because the body is bounded by end and need not hold a whole
    // word there.
    size_t n = std::strlen(word);
    return static_cast<size_t>(c.end - c.pos) >= n && std::memcmp(c.pos, word, n) == 0;
}

const UpdateJsonValue* MemberOfKind(const UpdateJsonValue& node, const char* key, uint32_t kind)
{
    // A member of the wrong kind is treated as absent, so callers need only one null test.
    const UpdateJsonValue* v = FindUpdateJsonMember(node, key);
    return v && v->kind == kind ? v : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Manifest reader

bool ParseUpdateJsonString(UpdateJsonCursor& c, std::string& out)
{
    // Reads from the opening quote to just past the closing one. Bytes outside escapes are copied
    // as they are, and a text that ends before its closing quote fails.
    if (c.pos >= c.end || *c.pos != '"') return false;
    ++c.pos;
    out.clear();
    while (c.pos < c.end) {
        char ch = *c.pos++;
        if (ch == '"') return true;
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (c.pos >= c.end) return false;
        char esc = *c.pos++;
        switch (esc) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (c.end - c.pos < 4) return false;
            unsigned cp = 0;
            for (int i = 0; i < 4; ++i) {
                int d = ParseHexDigit(c.pos[i]);
                if (d < 0) return false;
                cp = cp * 16 + static_cast<unsigned>(d);
            }
            c.pos += 4;
            if (cp >= 0xD800 && cp <= 0xDFFF) out += '?';  // surrogate pairs are not combined
            else AppendUtf8CodePoint(out, cp);
            break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves; an unknown
        // escape is read the same way, without its backslash.
        default: out += esc; break;
        }
    }
    return false;
}

bool ParseUpdateJsonObject(UpdateJsonCursor& c, UpdateJsonValue& out)
{
    out = UpdateJsonValue{};
    out.kind = UpdateJsonValue::Object;
    // The caller has already seen the brace at pos, so it is skipped without a test.
    ++c.pos;  // '{'
    SkipWhite(c);
    if (c.pos < c.end && *c.pos == '}') {
        ++c.pos;
        return true;
    }
    for (;;) {
        std::string key;
        // After a comma another key must follow: in {"a":1,} the closing brace is not a quote, and
        // the whole object is refused.
        if (!ParseUpdateJsonString(c, key)) return false;
        SkipWhite(c);
        if (c.pos >= c.end || *c.pos != ':') return false;
        ++c.pos;
        UpdateJsonValue value;
        if (!ParseUpdateJsonValue(c, value)) return false;
        // Repeated keys are all kept in order; FindUpdateJsonMember then returns the first of
        // them.
        out.members.push_back(UpdateJsonMember{std::move(key), std::move(value)});
        SkipWhite(c);
        if (c.pos >= c.end) return false;
        char ch = *c.pos++;
        if (ch == '}') return true;
        if (ch != ',') return false;
        SkipWhite(c);
    }
}

bool ParseUpdateJsonArray(UpdateJsonCursor& c, UpdateJsonValue& out)
{
    out = UpdateJsonValue{};
    out.kind = UpdateJsonValue::Array;
    ++c.pos;  // '['
    SkipWhite(c);
    if (c.pos < c.end && *c.pos == ']') {
        ++c.pos;
        return true;
    }
    for (;;) {
        UpdateJsonValue value;
        // The value reader skips leading white space itself, so nothing is skipped after a comma.
        // A comma right before the closing bracket fails here, since a bracket starts no value.
        if (!ParseUpdateJsonValue(c, value)) return false;
        out.items.push_back(std::move(value));
        SkipWhite(c);
        if (c.pos >= c.end) return false;
        char ch = *c.pos++;
        if (ch == ']') return true;
        if (ch != ',') return false;
    }
}

bool ParseUpdateJsonValue(UpdateJsonCursor& c, UpdateJsonValue& out)
{
    // Objects and arrays come back here for what they hold, so this count bounds the recursion.
    // The outermost value is level 1, level 32 is still read and level 33 fails. Each way out
    // lowers the count again, which lets siblings start from the same depth.
    if (++c.depth > kMaxJsonDepth) {
        --c.depth;
        return false;
    }
    bool ok = false;
    SkipWhite(c);
    if (c.pos < c.end) {
        out = UpdateJsonValue{};
        char ch = *c.pos;
        if (ch == '{') {
            ok = ParseUpdateJsonObject(c, out);
        } else if (ch == '[') {
            ok = ParseUpdateJsonArray(c, out);
        } else if (ch == '"') {
            out.kind = UpdateJsonValue::String;
            ok = ParseUpdateJsonString(c, out.text);
        } else if (HasWord(c, "true")) {
            out.kind = UpdateJsonValue::Bool;
            out.flag = true;
            c.pos += 4;
            ok = true;
        } else if (HasWord(c, "false")) {
            out.kind = UpdateJsonValue::Bool;
            c.pos += 5;
            ok = true;
        } else if (HasWord(c, "null")) {
            // No kind is set: a null keeps the fresh value's defaults, and so matches no member
            // that is asked for as another kind.
            c.pos += 4;
            ok = true;
        } else {
            // Locale-independent and bounded by the end of the body. The forms a hand-written
            // manifest may hold beyond JSON's own are read too: a leading '+' and hexadecimal.
            const char* p = c.pos;
            const bool negative = p < c.end && *p == '-';
            // The sign is taken off by hand because std::from_chars accepts no leading plus. For
            // "-12.5" it reads 12.5 and the sign is put back below.
            if (p < c.end && (*p == '+' || *p == '-')) ++p;
            double v = 0.0;
            std::from_chars_result read{p, std::errc::invalid_argument};
            if (c.end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
                // Starts behind the "0x", which from_chars does not accept in hexadecimal form;
                // "0x1F" gives 31. If no digits follow, only the "0" is consumed and the "x" is
                // left for the caller to meet.
                read = std::from_chars(p + 2, c.end, v, std::chars_format::hex);
                if (read.ec != std::errc() || read.ptr == p + 2) read = {p + 1, std::errc()};  // "0x" alone reads as 0
                if (read.ptr == p + 1) v = 0.0;
            } else if (p < c.end && *p != '+' && *p != '-') {
                read = std::from_chars(p, c.end, v);
            }
            // A number too large for a double reports an error code, so it fails the parse and
            // does not turn into infinity.
            if (read.ec == std::errc() && read.ptr > p) {
                out.kind = UpdateJsonValue::Number;
                out.number = negative ? -v : v;
                c.pos = read.ptr;
                ok = true;
            }
        }
    }
    --c.depth;
    return ok;
}

const UpdateJsonValue* FindUpdateJsonMember(const UpdateJsonValue& node, const char* key)
{
    if (node.kind != UpdateJsonValue::Object || !key) return nullptr;
    size_t n = std::strlen(key);
    for (const auto& [k, v] : node.members)
        if (k.size() == n && std::memcmp(k.data(), key, n) == 0) return &v;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Versions

int CompareVersions(const char* a, const char* b)
{
    for (;;) {
        // Both texts must be used up for a tie. A field missing from the shorter one reads as 0,
        // so "1.2" equals "1.2.0", while "1.10" beats "1.9" because 10 and 9 are compared as
        // numbers.
        if (!*a && !*b) return 0;
        // A field of more digits than any release has stays at the limit instead of overflowing.
        auto field = [](const char*& p) {
            constexpr long long kLimit = 1'000'000'000'000'000'000;
            long long v = 0;
            while (*p && *p != '.') {
                const int digit = *p++ - 48;
                // The limit is applied before multiplying, so the product cannot overflow. Up to
                // 18 digits are read exactly; one more sets the field to the limit, where it
                // stays, and two such fields compare as equal.
                v = v >= kLimit / 10 ? kLimit : v <= -kLimit / 10 ? -kLimit : v * 10 + digit;
            }
            if (*p == '.') ++p;
            return v;
        };
        long long fa = field(a), fb = field(b);
        if (fa < fb) return -1;
        if (fa > fb) return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// The check

std::string UpdateManifestUrl()
{
    return UpdateEndpoint + "/releases/changelog.json";
}

void PublishUpdateInfo(UpdateInfo info)
{
    // Publishing without an available update is meaningful too: it removes what an earlier check
    // left. The changed mark is set in both cases, so the reader learns of a removal as well.
    std::lock_guard<std::mutex> lock(UpdateMutex);
    if (info.available) {
        info.available = false;
        PendingUpdate = std::move(info);
    } else {
        PendingUpdate.reset();
    }
    PendingUpdateChanged = true;
}

// Fetches the manifest, picks the highest release with files for this platform and publishes it if
// it is newer than the running version. Returns before the release search publish nothing and so
// keep the earlier state; a search that finds nothing newer publishes an empty info, which clears
// it.
void CheckForUpdates()
{
    HttpResponse (*get)(const char*) = httpHooks.get;
    HttpResponse r;
    if (get) r = get(UpdateManifestUrl().c_str());
    // Stored for failed fetches too, so this is the time of the last attempt and not of the last
    // success.
    LastUpdateCheckTime.store(static_cast<int64_t>(std::time(nullptr)));
    // The flag covers the fetch only. From here on a new check may start while this one still
    // parses, and PublishUpdateInfo's lock keeps their results apart.
    ReleaseInProgress();
    if (r.status < 200 || r.status > 299 || !r.error.empty() || r.body.empty()) return;

    // The cursor points into r.body, which has to stay unchanged while parsing; the parsed values
    // own their texts.
    UpdateJsonCursor c{r.body.data(), r.body.data() + r.body.size(), 0};
    UpdateJsonValue root;
    if (!ParseUpdateJsonValue(c, root) || root.kind != UpdateJsonValue::Object) return;

    const UpdateJsonValue* schema = MemberOfKind(root, "schemaVersion", UpdateJsonValue::Number);
    if (!schema) {
        LogLineTo(stderr, "[Update] manifest missing schemaVersion - skipping.\n");
        return;
    }
    double s = schema->number;
    // Limited before the cast, because converting a double outside the range of int is undefined.
    // 1.9 becomes 1 and is accepted, 3e9 becomes 2147483647 and is skipped as too new.
    int schemaInt = s >= 2147483647.0 ? 2147483647 : s <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(s);
    if (s != s) schemaInt = 0;  // NaN reads as 0
    if (schemaInt > kSupportedSchema) {
        LogLineTo(stderr, "[Update] manifest schemaVersion %d > supported %d - skipping.\n", schemaInt, kSupportedSchema);
        return;
    }

    const UpdateJsonValue* changelogUrl = MemberOfKind(root, "changelogUrl", UpdateJsonValue::String);
    const UpdateJsonValue* releases = MemberOfKind(root, "releases", UpdateJsonValue::Array);
    if (!releases || releases->items.empty()) return;

    // These point into root, which is not changed after parsing, so they hold until the function
    // ends.
    const UpdateJsonValue* best = nullptr;
    const UpdateJsonValue* bestEntry = nullptr;
    const std::string* bestVersion = nullptr;
    for (const UpdateJsonValue& rel : releases->items) {
        if (rel.kind != UpdateJsonValue::Object) continue;
        const UpdateJsonValue* version = MemberOfKind(rel, "version", UpdateJsonValue::String);
        const UpdateJsonValue* files = MemberOfKind(rel, "files", UpdateJsonValue::Object);
        const UpdateJsonValue* entry = files ? MemberOfKind(*files, AppPlatform, UpdateJsonValue::Object) : nullptr;
        if (!version || !entry) continue;
        // Only a strictly higher version replaces the best, so the order of the list does not
        // matter except that the first of two equal versions wins. From "1.9", "1.10" and "1.2" it
        // ends with "1.10".
        if (!best || CompareVersions(version->text.c_str(), bestVersion->c_str()) == 1) {
            best = &rel;
            bestEntry = entry;
            bestVersion = &version->text;
        }
    }
    if (!best) {
        LogLineTo(stderr, "[Update] no release found for platform \"%s\".\n", AppPlatform);
        PublishUpdateInfo(UpdateInfo{});
        return;
    }
    // Running the newest release, or one newer than the manifest lists, clears any update
    // announced before.
    if (CompareVersions(bestVersion->c_str(), AppVersion) != 1) {
        PublishUpdateInfo(UpdateInfo{});
        return;
    }

    UpdateInfo info;
    info.available = true;
    info.version = *bestVersion;
    // Shortened only after the comparisons, which used the full text.
    TruncateUtf8(info.version, kMaxUpdateVersionBytes);
    if (const UpdateJsonValue* url = MemberOfKind(*bestEntry, "url", UpdateJsonValue::String)) info.url = url->text;
    // The manifest's changelog address stands in when the platform entry has no address or an
    // empty one.
    if (info.url.empty() && changelogUrl) info.url = changelogUrl->text;
    if (const UpdateJsonValue* date = MemberOfKind(*best, "date", UpdateJsonValue::String)) {
        info.date = date->text;
        TruncateUtf8(info.date, kMaxUpdateVersionBytes);
    }
    if (const UpdateJsonValue* notes = MemberOfKind(*best, "notes", UpdateJsonValue::Array))
        for (const UpdateJsonValue& n : notes->items) {
            // The notes go into the preferences and onto the Settings page: a manifest's worth of
            // them is cut to what a person reads.
            if (info.notes.size() >= kMaxUpdateNotes) break;
            // Entries that are not text are passed over without counting towards the limit, which
            // looks at the notes kept.
            if (n.kind != UpdateJsonValue::String) continue;
            info.notes.push_back(n.text);
            TruncateUtf8(info.notes.back(), kMaxUpdateNoteBytes);
        }
    PublishUpdateInfo(std::move(info));
}

void UpdateCheckThread()
{
    // StartUpdateCheck has already set the shared flag; this marks the new thread as the one that
    // must clear it.
    t_holdsProgress = true;
    RunThreadGuarded("update check", [] { CheckForUpdates(); });
    // Covers a check that ended before reaching its own release; after a normal run it does
    // nothing.
    ReleaseInProgress();
}

void StartUpdateCheck()
{
    bool expected = false;
    // Compare and set happen in one step, so of several callers at once only one goes on and the
    // others return.
    if (!UpdateCheckInProgress.compare_exchange_strong(expected, true)) return;
    if (!httpHooks.get) {
        // Cleared directly here and in the catch below: ReleaseInProgress would do nothing, as
        // t_holdsProgress is set on the check thread and not on this one.
        UpdateCheckInProgress.store(false);
        return;
    }
    try {
        // Detached, so nobody waits for it; what it finds is handed over through the globals
        // above.
        std::thread(UpdateCheckThread).detach();
    } catch (...) {
        UpdateCheckInProgress.store(false);
    }
}
