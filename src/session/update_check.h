#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Release check: fetches the release manifest on a detached thread, finds the newest release
// for this platform and hands it to the UI thread, which takes it in TakeUpdateCheckResult.

// The most notes an update keeps, and the longest note in bytes (cut on a character boundary).
inline constexpr size_t kMaxUpdateNotes = 50;
inline constexpr size_t kMaxUpdateNoteBytes = 1000;
// The version and the date are shown in a line of the window and kept in the preferences: a
// manifest's text beyond this is cut (a release version is a few dotted numbers).
inline constexpr size_t kMaxUpdateVersionBytes = 64;

struct UpdateInfo
{
    std::string version;
    std::string url;
    std::string date;
    std::vector<std::string> notes;
    bool available = false;
};

// The update the user has been told about; kept in the preferences until a check finds
// nothing newer.
struct UpdateAvailableRecord
{
    std::string version;
    std::string pageUrl;
    std::string date;
    std::vector<std::string> notes;
};

// The update shown to the user and kept in the preferences; empty when there is none.
extern std::optional<UpdateAvailableRecord> updateAvailableRecord;

// Set while a check is starting or fetching.
extern std::atomic<bool> UpdateCheckInProgress;
// Seconds since 1970 (UTC) of the last fetch; written by the check thread, read by the UI.
extern std::atomic<int64_t> LastUpdateCheckTime;
// Guards PendingUpdate and PendingUpdateChanged; nothing else is locked while it is held.
extern std::mutex UpdateMutex;
extern std::optional<UpdateInfo> PendingUpdate;
extern bool PendingUpdateChanged;

// Where the manifest lives: the endpoint followed by "/releases/changelog.json".
extern std::string UpdateEndpoint;
std::string UpdateManifestUrl();
// The origins a release page may lie on (scheme, host and closing slash), and the site whose
// "changelog/" page stands in for any other address. Deployment settings.
extern std::vector<std::string> ReleasePageOrigins;
extern std::string ChangelogSite;
// The address "View update" opens: the release page when it is clean and on an allowed origin,
// else the changelog page.
std::string ReleasePageToOpen(const std::string& pageUrl);

void StartUpdateCheck();
void UpdateCheckThread();
void CheckForUpdates();
void PublishUpdateInfo(UpdateInfo info);
// -1 when a is older than b, 0 when equal, 1 when newer (dotted decimal fields).
int CompareVersions(const char* a, const char* b);

// The manifest's own small JSON reader.
struct UpdateJsonMember;

struct UpdateJsonValue
{
    enum Kind : uint32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };
    uint32_t kind = Null;
    bool flag = false;
    double number = 0.0;
    std::string text;
    std::vector<UpdateJsonValue> items;
    std::vector<UpdateJsonMember> members;  // document order, duplicates kept
};

struct UpdateJsonMember
{
    std::string key;
    UpdateJsonValue value;
};

struct UpdateJsonCursor
{
    const char* pos = nullptr;
    const char* end = nullptr;
    int32_t depth = 0;
};

bool ParseUpdateJsonValue(UpdateJsonCursor& c, UpdateJsonValue& out);
bool ParseUpdateJsonObject(UpdateJsonCursor& c, UpdateJsonValue& out);
bool ParseUpdateJsonArray(UpdateJsonCursor& c, UpdateJsonValue& out);
bool ParseUpdateJsonString(UpdateJsonCursor& c, std::string& out);
const UpdateJsonValue* FindUpdateJsonMember(const UpdateJsonValue& node, const char* key);
