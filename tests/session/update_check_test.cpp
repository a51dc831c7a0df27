// The HTTP client against a loopback server, and the release check end to end.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "session/update_check.h"
#include "platform/http_curl.h"
#include "app/loopback_http_server.h"

using zktest::LoopbackHttpServer;

namespace {

// The port stays free only while nothing else takes it, so ask for it just before the connect that
// must be refused. The socket is bound but never listens.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays zero from the initialiser, which makes bind pick a free port; getsockname
    // then tells which one it was.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    // The port is held in network byte order. Without ntohs, port 8080 would read as 36895 on a
    // little-endian machine.
    return ntohs(a.sin_port);
}

}  // namespace

TEST(HttpClient, StatusBodyAndSizeCap)
{
    struct Case
    {
        int status;
        size_t bodyBytes;
        int wantStatus;
        size_t wantBody;
        const char* wantError;
    };
    // The last two rows differ by one byte. A body at the cap arrives whole, while one byte more
    // loses both status and body: the caller sees 0 and an error text, not a shortened body.
    const Case cases[] = {
        {200, 11, 200, 11, ""},
        {404, 9, 404, 9, ""},  // an HTTP error status is no client error
        {200, HttpMaxBodyBytes, 200, HttpMaxBodyBytes, ""},
        {200, HttpMaxBodyBytes + 1, 0, 0, "Response too large"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server({c.status, std::string(c.bodyBytes, 'x')});
        HttpResponse r = HttpGet(server.Url("/m.json").c_str());
        EXPECT_EQ(r.status, c.wantStatus) << c.bodyBytes;
        EXPECT_EQ(r.body.size(), c.wantBody) << c.bodyBytes;
        EXPECT_EQ(r.error, c.wantError) << c.bodyBytes;
    }
}

TEST(HttpClient, RequestLineCarriesQueryAndVerb)
{
    LoopbackHttpServer server({200, "ok"});
    EXPECT_EQ(HttpGet(server.Url("/a/b?x=1&y=2").c_str()).status, 200);
    // A non-null body makes the request a POST, where TestGet below passes null and gets a GET.
    // The two numbers are the connect and receive timeouts in milliseconds.
    EXPECT_EQ(HttpRequest(server.Url("/post").c_str(), "{\"k\":1}", 2000, 2000).status, 200);
    auto lines = server.RequestLines();
    // This must be an ASSERT, as the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET /a/b?x=1&y=2 HTTP/1.1");
    EXPECT_EQ(lines[1], "POST /post HTTP/1.1");
}

TEST(HttpClient, FailuresGiveTheirTexts)
{
    // This address is well formed and 1117 characters long, so its length alone is what gets it
    // refused.
    std::string longUrl = "http://127.0.0.1/" + std::string(1100, 'a');
    for (const std::string& bad : {longUrl, std::string("no url at all"), std::string("ftp://127.0.0.1/x"), std::string()}) {
        HttpResponse r = HttpGet(bad.c_str());
        // The message shows 40 characters at most, which keeps the long address from flooding the
        // log.
        EXPECT_EQ(r.error, "Bad URL") << bad.substr(0, 40);
        EXPECT_EQ(r.status, 0);
    }
    std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    HttpResponse r = HttpGet(refused.c_str());
    EXPECT_EQ(r.error, "Connection failed");
    EXPECT_EQ(r.status, 0);

    // The reply is held back for 5000 ms while the client waits 300 ms to receive. The bound of 4
    // seconds below lies under the delay, so it fails if the client sat the reply out.
    LoopbackHttpServer slow({200, "late", 5000});
    auto t0 = std::chrono::steady_clock::now();
    r = HttpRequest(slow.Url("/").c_str(), nullptr, 200, 300);
    EXPECT_EQ(r.error, "Request timed out");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

// ---------------------------------------------------------------------------------------------

TEST(UpdateCheck, CompareVersions)
{
    struct Case
    {
        const char* a;
        const char* b;
        int want;
    };
    // Fields compare as numbers, so 9 comes before 10 although it sorts after it as text. A
    // missing field counts as 0, which makes 2026.10 equal to 2026.10.0 and an empty version less
    // than 1. Two fields both past the limit compare equal whatever their digits.
    const Case cases[] = {
        {"2026.9", "2026.10", -1}, {"2026.10", "2026.9", 1},   {"2026.10", "2026.10", 0},
        {"2026.10", "2026.10.0", 0}, {"2026.10.1", "2026.10", 1}, {"", "", 0}, {"1", "", 1},
        // Hostile fields of more digits than a number holds stay at the limit, never wrap round.
        {"99999999999999999999999.1", "2026.10", 1}, {"2026.10", "99999999999999999999999.1", -1},
        {"99999999999999999999999.1", "200376420520689664", 1}, {"99999999999999999999999", "999999999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, ManifestReader)
{
    auto parse = [](const std::string& text, UpdateJsonValue& v) {
        // The cursor points into text and does not own it. It is local to the lambda, so only
        // success and the value are tested, not where reading stopped.
        UpdateJsonCursor c{text.data(), text.data() + text.size(), 0};
        return ParseUpdateJsonValue(c, v);
    };
    UpdateJsonValue v;
    ASSERT_TRUE(parse(R"({"s":"caf\u00e9 \ud83d\ude00 \"q\" \/","n":-1.5e1,"b":true,"z":null,"a":[1,"x"],"s":"dup"})", v));
    ASSERT_EQ(v.kind, UpdateJsonValue::Object);
    EXPECT_EQ(FindUpdateJsonMember(v, "s")->text, "caf\xC3\xA9 ?? \"q\" /");  // first of duplicate keys
    EXPECT_EQ(FindUpdateJsonMember(v, "n")->number, -15.0);
    EXPECT_TRUE(FindUpdateJsonMember(v, "b")->flag);
    EXPECT_EQ(FindUpdateJsonMember(v, "z")->kind, UpdateJsonValue::Null);
    EXPECT_EQ(FindUpdateJsonMember(v, "a")->items.size(), 2u);
    EXPECT_EQ(FindUpdateJsonMember(v, "missing"), nullptr);

    // These cover a trailing comma, input that ends too early, an unquoted key, blank input, and
    // signs that are doubled or have no number after them.
    for (const char* bad : {"{\"a\":1,}", "[1,2", "\"open", "\"\\u12\"", "{a:1}", "", "   ", "+-1", "--1", "+", "-x"})
        EXPECT_FALSE(parse(bad, v)) << bad;

    // Numbers as the C library reads them, past JSON's own forms: a leading '+' and hexadecimal.
    struct Number { const char* text; double value; };
    // Hexadecimal forms follow strtod: 0X1p3 is 1 times 2 to the power 3, and 0x1.8 is 1 + 8/16.
    // In "0x" no digit follows the prefix, so only the 0 is read.
    const Number numbers[] = {{"+1", 1.0}, {"0x10", 16.0}, {"-0X1p3", -8.0}, {"+0x1.8", 1.5}, {"0x", 0.0},
                              {"1e2", 100.0}, {"-2.5", -2.5}, {"+.5", 0.5}};
    for (const Number& n : numbers) {
        ASSERT_TRUE(parse(n.text, v)) << n.text;
        EXPECT_EQ(v.kind, UpdateJsonValue::Number) << n.text;
        EXPECT_EQ(v.number, n.value) << n.text;
    }
    ASSERT_TRUE(parse("{\"schemaVersion\":+1}", v));
    EXPECT_EQ(FindUpdateJsonMember(v, "schemaVersion")->number, 1.0);

    // 32 levels are read, 33 are not.
    EXPECT_TRUE(parse(std::string(32, '[') + std::string(32, ']'), v));
    EXPECT_FALSE(parse(std::string(33, '[') + std::string(33, ']'), v));
}

namespace {

// The HTTP hook takes nothing but the address, so a test sets its timeouts here and TestGet picks
// them up.
long g_connectTimeoutMs = 2000;
long g_receiveTimeoutMs = 2000;

HttpResponse TestGet(const char* url)
{
    return HttpRequest(url, nullptr, g_connectTimeoutMs, g_receiveTimeoutMs);
}

// Builds the JSON of one release with a page address that ends in its version. Nothing is escaped,
// and extra lands right after the files object, so it must begin with a comma.
std::string Release(const char* version, const char* platform, const char* extra = "")
{
    return std::string("{\"version\":\"") + version + "\",\"files\":{\"" + platform +
           "\":{\"url\":\"https://example.invalid/" + version + "\"}}" + extra + "}";
}

// schema is pasted in as raw JSON, which lets a test pass 1.9 or a quoted "1". extra must begin
// with a comma here too.
std::string Manifest(const std::string& schema, const std::string& releases, const std::string& extra = "")
{
    return "{\"schemaVersion\":" + schema + extra + ",\"releases\":[" + releases + "]}";
}

// Each test starts with update 2099.1 already published and the changed flag down. Check then runs
// one whole check on the calling thread, after which Changed and Pending show whether it replaced,
// cleared or kept that update.
class UpdateCheckRun : public testing::Test
{
protected:
    void SetUp() override
    {
        httpHooks.get = TestGet;
        g_receiveTimeoutMs = 2000;
        // A previously published update, to see whether a check keeps or clears it.
        PublishUpdateInfo(UpdateInfo{"2099.1", "https://old", "", {}, true});
        std::lock_guard<std::mutex> lock(UpdateMutex);
        // Lowered after the update above is published, so that Changed reports only what the check
        // under test did.
        PendingUpdateChanged = false;
    }
    void TearDown() override { httpHooks.get = nullptr; }

    // Runs one check against a server giving reply; returns what it wrote to standard error.
    std::string Check(LoopbackHttpServer::Reply reply)
    {
        LoopbackHttpServer server(std::move(reply));
        // The check appends its own path to this address, as the request line below shows. The
        // server ends with this call, so each Check sets the address anew.
        UpdateEndpoint = server.Url("");
        testing::internal::CaptureStderr();
        CheckForUpdates();
        std::string err = testing::internal::GetCapturedStderr();
        auto lines = server.RequestLines();
        // ASSERT cannot be used in a function that returns a value, hence the EXPECT and the test
        // for an empty list before indexing.
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) EXPECT_EQ(lines[0], "GET /releases/changelog.json HTTP/1.1");
        return err;
    }
    bool Changed()
    {
        std::lock_guard<std::mutex> lock(UpdateMutex);
        return PendingUpdateChanged;
    }
    // Returns a copy made under the lock, so a test can look through it without holding the mutex.
    std::optional<UpdateInfo> Pending()
    {
        std::lock_guard<std::mutex> lock(UpdateMutex);
        return PendingUpdate;
    }
};

}  // namespace

TEST_F(UpdateCheckRun, NewerReleaseIsPublishedWhateverTheOrder)
{
    // The 5 among the notes is not a string. It is left out and the notes around it are kept, so
    // "a" and "b" remain.
    const std::string newer = Release("2026.11", "linux", R"(,"date":"2026-12-01","notes":["a",5,"b"])");
    const std::string older = Release("2026.9", "linux");
    for (const std::string& list : {older + "," + newer, newer + "," + older}) {
        int64_t before = LastUpdateCheckTime.load();
        EXPECT_EQ(Check({200, Manifest("1.9", list)}), "");  // 1.9 is cut to 1
        ASSERT_TRUE(Changed());
        auto p = Pending();
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->version, "2026.11");
        EXPECT_EQ(p->url, "https://example.invalid/2026.11");
        EXPECT_EQ(p->date, "2026-12-01");
        EXPECT_EQ(p->notes, (std::vector<std::string>{"a", "b"}));
        // Equality is allowed because the clock need not move on between two quick checks.
        EXPECT_GE(LastUpdateCheckTime.load(), before);
        EXPECT_GT(LastUpdateCheckTime.load(), 0);
    }
}

// A manifest of many long notes: the update keeps the first kMaxUpdateNotes, each cut on a
// character boundary.
TEST_F(UpdateCheckRun, NotesAreBounded)
{
    std::string notes = ",\"notes\":[";
    // Each note is over the limit before its last character: note 7 is one digit,
    // kMaxUpdateNoteBytes letters and a two-byte character. The leading number shows later which
    // notes were kept and in what order.
    for (size_t i = 0; i < kMaxUpdateNotes + 20; i++)
        notes += std::string(i ? "," : "") + "\"" + std::to_string(i) + std::string(kMaxUpdateNoteBytes, 'n') + "\xc3\xa9\"";
    notes += "]";
    EXPECT_EQ(Check({200, Manifest("1", Release("2026.11", "linux", notes.c_str()))}), "");
    auto p = Pending();
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->notes.size(), kMaxUpdateNotes);
    for (size_t i = 0; i < p->notes.size(); i++) {
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(p->notes[i].rfind(std::to_string(i), 0), 0u);
        EXPECT_LE(p->notes[i].size(), kMaxUpdateNoteBytes);
        // One byte of slack is the most a cut gives up to avoid splitting a two-byte character.
        EXPECT_GE(p->notes[i].size(), kMaxUpdateNoteBytes - 1);
    }
}

// A release whose version (or date) is a text of hundreds of thousands of characters (the
// manifest's body may hold a megabyte): what the update keeps and shows is cut to a line's worth.
TEST_F(UpdateCheckRun, VersionAndDateAreBounded)
{
    const std::string version = "2027." + std::string(400000, '1');  // written twice: the page names it too
    const std::string date = std::string(100000, 'd');
    EXPECT_EQ(Check({200, Manifest("1", Release(version.c_str(), "linux", (",\"date\":\"" + date + "\"").c_str()))}), "");
    auto p = Pending();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->version, version.substr(0, kMaxUpdateVersionBytes));
    EXPECT_EQ(p->date, date.substr(0, kMaxUpdateVersionBytes));
}

TEST_F(UpdateCheckRun, PageFallsBackToChangelogAndFirstOfEqualVersionsWins)
{
    // Release a has no page of its own while b, of the same version, has one. The result must
    // carry a's notes with the manifest's changelog address, so the release is chosen first and
    // its page looked up afterwards.
    std::string a = R"({"version":"2027.1","files":{"linux":{}},"notes":["first"]})";
    std::string b = R"({"version":"2027.1","files":{"linux":{"url":"https://b"}},"notes":["second"]})";
    Check({200, Manifest("1", a + "," + b, R"(,"changelogUrl":"https://log")")});
    auto p = Pending();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->url, "https://log");
    EXPECT_EQ(p->notes, (std::vector<std::string>{"first"}));
}

TEST_F(UpdateCheckRun, NothingNewerClearsThePublishedUpdate)
{
    // 2026.9 < 2026.10: the running version is the newest.
    EXPECT_EQ(Check({200, Manifest("1", Release("2026.9", "linux") + "," + Release("2026.10", "linux"))}), "");
    // Going from an update to none counts as a change too.
    EXPECT_TRUE(Changed());
    EXPECT_FALSE(Pending().has_value());
}

TEST_F(UpdateCheckRun, MissingPlatformIsLoggedAndClears)
{
    // One release has files for another platform only and the other has no files at all. Neither
    // version is a candidate, however new, and the check still clears the old update, unlike the
    // refused manifests below.
    std::string err = Check({200, Manifest("1", Release("2030.1", "windows") + R"(,{"version":"2031.1"})")});
    EXPECT_EQ(err, "[Update] no release found for platform \"linux\".\n");
    EXPECT_TRUE(Changed());
    EXPECT_FALSE(Pending().has_value());
}

TEST_F(UpdateCheckRun, RefusedManifestsKeepTheShownState)
{
    struct Case
    {
        LoopbackHttpServer::Reply reply;
        long receiveTimeoutMs;
        const char* wantLog;
    };
    const std::string good = Manifest("1", Release("2030.1", "linux"));
    // Besides the noted rows, these are a schema that is too new, a schema given as text, a valid
    // body under status 500, a body that is no object, and an empty release list. The last is
    // refused rather than taken as nothing newer.
    const Case cases[] = {
        {{200, Manifest("2", Release("2030.1", "linux"))}, 2000, "[Update] manifest schemaVersion 2 > supported 1 - skipping.\n"},
        {{200, Manifest("\"1\"", Release("2030.1", "linux"))}, 2000, "[Update] manifest missing schemaVersion - skipping.\n"},
        {{200, good + std::string(HttpMaxBodyBytes + 1 - good.size(), ' ')}, 2000, ""},  // too large
        {{200, good, 3000}, 300, ""},                                                // time-out
        {{500, good}, 2000, ""},
        {{200, "[1,2]"}, 2000, ""},
        {{200, Manifest("1", "")}, 2000, ""},
    };
    for (const Case& c : cases) {
        g_receiveTimeoutMs = c.receiveTimeoutMs;
        // Only the time-out row, with its 300 ms, gets the short connect timeout.
        g_connectTimeoutMs = c.receiveTimeoutMs < 1000 ? 200 : 2000;
        EXPECT_EQ(Check(c.reply), c.wantLog);
        // A refused manifest changes nothing, so each row starts from the same published update as
        // the first.
        EXPECT_FALSE(Changed());
        ASSERT_TRUE(Pending().has_value());
        EXPECT_EQ(Pending()->version, "2099.1");
    }
    // A body of exactly the cap is read.
    g_receiveTimeoutMs = g_connectTimeoutMs = 2000;
    // Spaces after the manifest do no harm here, so the row above padded to one byte more is
    // refused for its size alone.
    Check({200, good + std::string(HttpMaxBodyBytes - good.size(), ' ')});
    EXPECT_TRUE(Changed());
}

namespace {

std::mutex g_gateMutex;
std::condition_variable g_gateCv;
bool g_gateOpen = false;
std::atomic<int> g_gateCalls{0};

// Holds a check inside its fetch until the test opens the gate. The call is counted before the
// wait, so a second fetch would show even while blocked, and the empty response carries no
// manifest.
HttpResponse GatedGet(const char*)
{
    ++g_gateCalls;
    std::unique_lock<std::mutex> lock(g_gateMutex);
    // The condition also covers a gate opened before this wait begins, when the notification would
    // otherwise be missed.
    g_gateCv.wait(lock, [] { return g_gateOpen; });
    return {};
}

}  // namespace

TEST(UpdateCheckStart, OneCheckAtATime)
{
    httpHooks.get = GatedGet;
    StartUpdateCheck();
    StartUpdateCheck();  // a second press while the first check fetches
    // The gate is still closed, so the first check cannot have ended yet.
    EXPECT_TRUE(UpdateCheckInProgress.load());
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_gateOpen = true;
    }
    g_gateCv.notify_all();
    // The check ends on another thread, so the flag is polled, for 500 turns of at least 5 ms,
    // about 2.5 seconds.
    for (int i = 0; i < 500 && UpdateCheckInProgress.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(UpdateCheckInProgress.load());
    // One call means the second press was dropped, not queued.
    EXPECT_EQ(g_gateCalls.load(), 1);

    // Without an HTTP client nothing starts and the flag stays down.
    httpHooks.get = nullptr;
    StartUpdateCheck();
    EXPECT_FALSE(UpdateCheckInProgress.load());
}
