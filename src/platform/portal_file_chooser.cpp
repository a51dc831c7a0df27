/*
 * Asks the desktop portal over D-Bus for a file or folder and turns its reply into local paths.
 * AskFileChooserPortal opens its own session bus connection, listens for the Response signal,
 * sends the call and then polls. sd_bus_process runs OnReply and OnResponse on the calling thread,
 * so the RequestState they fill needs no lock. The call's reply only names a request object; the
 * user's choice comes later in a signal, which FindTheRequestsResponse picks out and ReadResponse
 * decodes through FileUriToPath.
 */
#include "platform/portal_file_chooser.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/text_utils.h"

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus()
    {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// Releasing the slot also ends its match or pending call, so its callback cannot run afterwards. A
// null slot is fine to release.
struct Slot {
    sd_bus_slot* slot = nullptr;
    ~Slot() { sd_bus_slot_unref(slot); }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

// What the bus has told us so far about one request.
struct RequestState {
    // True after an error reply too; failure tells the two apart.
    bool replied = false;
    std::string failure;       // the call's error; empty when it was answered
    std::string handle;        // the request object the portal made
    std::string portalSender;  // the portal's unique name, from its reply
    std::vector<sd_bus_message*> responses;  // Response signals, held until they are checked
    // Borrowed from responses, which keeps the reference; valid as long as this state lives.
    sd_bus_message* response = nullptr;       // the one that is the request's
    ~RequestState()
    {
        for (sd_bus_message* m : responses) sd_bus_message_unref(m);
    }
};

// ":1.42" -> "1_42": the sender's part of a request object's path.
std::string SenderPathElement(const char* unique)
{
    // Object path elements may hold only letters, digits and underscores, hence the replaced dots.
    std::string s = unique ? unique : "";
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// The process id and a counter keep tokens apart between processes and between calls: process 4711
// gets "zelkora4711_1", then "zelkora4711_2". The token becomes an element of an object path, so
// it must keep to letters, digits and underscores.
std::string NewToken()
{
    static std::atomic<unsigned> counter{0};
    return "zelkora" + std::to_string(unsigned(getpid())) + "_" + std::to_string(++counter);
}

int OnReply(sd_bus_message* m, void* user, sd_bus_error*)
{
    auto* st = static_cast<RequestState*>(user);
    st->replied = true;
    // sd-bus also reports a call that timed out as an error message here, so a silent portal ends
    // up in failure as well.
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        st->failure = e && e->name ? e->name : "error";
        if (e && e->message) st->failure += std::string(": ") + e->message;
        return 0;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0 || !path) {
        st->failure = "the portal's reply holds no request";
        return 0;
    }
    st->handle = path;
    // The reply carries the sender's unique name, not kPortalName. Signals carry the same form, so
    // the two can be compared.
    const char* sender = sd_bus_message_get_sender(m);
    st->portalSender = sender ? sender : "";
    return 0;
}

int OnResponse(sd_bus_message* m, void* user, sd_bus_error*)
{
    // sd-bus drops its own reference after the callback, so one is taken here to keep the message;
    // RequestState or FindTheRequestsResponse gives it back.
    static_cast<RequestState*>(user)->responses.push_back(sd_bus_message_ref(m));
    return 0;
}

// A held Response counts only once the reply named its request, and only from the portal that
// made it: anyone on the bus can send a signal with our request's path.
bool FindTheRequestsResponse(RequestState& st)
{
    // Before the reply there is no handle to compare with, so the held signals stay for a later
    // call.
    if (!st.replied || !st.failure.empty()) return false;
    for (sd_bus_message* m : st.responses) {
        const char* sender = sd_bus_message_get_sender(m);
        const char* path = sd_bus_message_get_path(m);
        if (sender && path && st.portalSender == sender && st.handle == path) {
            st.response = m;
            return true;
        }
    }
    // The handle and sender are known by now, so signals that failed the check can never match and
    // are let go.
    for (sd_bus_message* m : st.responses) sd_bus_message_unref(m);
    st.responses.clear();
    return false;
}

// Adds one "filters" entry holding a single filter. For "wav" and "aaf" its name is "Files
// (*.wav;*.aaf)" and its patterns are *.wav, *.WAV, *.aaf and *.AAF. The first failure stops
// further appending and is returned.
int AppendFilters(sd_bus_message* m, const std::vector<std::string>& extensions)
{
    std::string name = "Files (";
    for (size_t i = 0; i < extensions.size(); i++) name += (i ? ";*." : "*.") + extensions[i];
    name += ")";
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
    if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
    for (const std::string& e : extensions) {
        // Glob patterns are matched by case; sound files come in both.
        std::string lower = e, upper = e;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, ("*." + lower).c_str());
        // An extension without letters is the same in both cases and is added once.
        if (r >= 0 && upper != lower) r = sd_bus_message_append(m, "(us)", 0u, ("*." + upper).c_str());
    }
    // Closes the five containers still open, innermost first: pattern array, filter struct, filter
    // array, variant and dictionary entry. A container added above changes this count.
    for (int i = 0; i < 5 && r >= 0; i++) r = sd_bus_message_close_container(m);
    return r;
}

// The folder goes as bytes because a D-Bus string must be UTF-8 and a Linux path need not be.
// "/tmp" is sent as 5 bytes.
int AppendFolder(sd_bus_message* m, const std::string& folder)
{
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);  // with its NUL
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int AppendOptions(sd_bus_message* m, const PortalFileRequest& q, const std::string& token)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
    // "b" reads an int from the variable arguments, so 1 is passed rather than a bool.
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
    if (!q.save && q.directory && r >= 0) r = sd_bus_message_append(m, "{sv}", "directory", "b", 1);
    if (q.save && !q.currentName.empty() && r >= 0)
        r = sd_bus_message_append(m, "{sv}", "current_name", "s", q.currentName.c_str());
    // A folder choice gets no filters, as they apply to file names.
    if (!q.extensions.empty() && !q.directory && r >= 0) r = AppendFilters(m, q.extensions);
    if (!q.currentFolder.empty() && r >= 0) r = AppendFolder(m, q.currentFolder);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Reads (u response, a{sv} results) into the answer.
void ReadResponse(sd_bus_message* m, PortalFileAnswer& answer)
{
    uint32_t code = 2;
    if (sd_bus_message_read(m, "u", &code) < 0 || code != 0) {
        answer.outcome = PortalOutcome::Cancelled;  // 1: the user cancelled; 2: ended otherwise
        return;
    }
    // Stands until a path has been read, so a malformed or empty result counts as a cancel.
    answer.outcome = PortalOutcome::Cancelled;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) return;
        if (std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                const char* uri = nullptr;
                while (sd_bus_message_read(m, "s", &uri) > 0) {
                    const std::string path = FileUriToPath(uri ? uri : "");
                    if (!path.empty()) answer.paths.push_back(path);
                }
                sd_bus_message_exit_container(m);
            }
            // A container can be left only when its contents are used up, which is why other keys
            // have their value skipped below.
            sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return;
        }
        sd_bus_message_exit_container(m);
    }
    if (!answer.paths.empty()) answer.outcome = PortalOutcome::Chosen;
}

PortalFileAnswer Unavailable(const std::string& why)
{
    PortalFileAnswer a;
    a.outcome = PortalOutcome::Unavailable;
    a.detail = why;
    return a;
}

}  // namespace

std::string FileUriToPath(const std::string& uri)
{
    constexpr std::string_view scheme = "file://";
    if (uri.size() <= scheme.size() || uri.compare(0, scheme.size(), scheme) != 0) return {};
    size_t start = scheme.size();
    const size_t slash = uri.find('/', start);
    if (slash == std::string::npos) return {};
    const std::string host = uri.substr(start, slash - start);
    if (!host.empty() && host != "localhost") return {};  // another machine's file
    std::string path;
    path.reserve(uri.size() - slash);
    for (size_t i = slash; i < uri.size(); i++) {
        // A query or fragment is not part of the path. Such characters in a file name arrive as
        // %3F and %23 and are decoded below.
        if (uri[i] == '?' || uri[i] == '#') break;
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        if (i + 2 >= uri.size()) return {};
        const int hi = ParseHexDigit(uri[i + 1]), lo = ParseHexDigit(uri[i + 2]);
        // %00 is refused too, since a NUL would cut the path short when used as a C string.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return {};
        path += char(hi * 16 + lo);
        // Skips the two digits; the loop steps over the last one. "%20" gives 2 * 16 + 0 = 32, a
        // blank. Decoded text is not decoded again, so "%2525" becomes "%25".
        i += 2;
    }
    return path;
}

PortalFileAnswer AskFileChooserPortal(const PortalFileRequest& request, int firstCallTimeoutMs,
                                      bool (*idle)(void* user), void* user)
{
    Bus b;
    int r = sd_bus_open_user(&b.bus);
    if (r < 0) return Unavailable(std::string("no session bus: ") + std::strerror(-r));
    const char* unique = nullptr;
    // Waits until the connection is set up, because the bus assigns the name then.
    r = sd_bus_get_unique_name(b.bus, &unique);
    if (r < 0 || !unique) return Unavailable(std::string("session bus not reachable: ") + std::strerror(-r));

    // Declared after the bus and before the slots: the callbacks hold its address, so the slots
    // must go first, and the bus closes last.
    RequestState st;
    const std::string token = NewToken();
    const std::string expected =
        std::string(kPortalPath) + "/request/" + SenderPathElement(unique) + "/" + token;
    // Listen before calling: a quick portal may answer before its reply reaches us.
    Slot match, match2, call;
    // No sender is asked for, as the portal's unique name is known only from its reply;
    // FindTheRequestsResponse checks it then.
    r = sd_bus_match_signal(b.bus, &match.slot, nullptr, expected.c_str(), kRequestInterface, "Response",
                            OnResponse, &st);
    if (r < 0) return Unavailable(std::string("cannot listen on the session bus: ") + std::strerror(-r));

    Message m;
    r = sd_bus_message_new_method_call(b.bus, &m.m, kPortalName, kPortalPath, kChooserInterface,
                                       request.save ? "SaveFile" : "OpenFile");
    // The call takes the parent window, the title and the options, in this order.
    if (r >= 0) r = sd_bus_message_append(m.m, "ss", request.parentWindow.c_str(), request.title.c_str());
    if (r >= 0) r = AppendOptions(m.m, request, token);
    if (r >= 0)
        r = sd_bus_call_async(b.bus, &call.slot, m.m, OnReply, &st,
                              uint64_t(firstCallTimeoutMs > 0 ? firstCallTimeoutMs : 1) * 1000);
    if (r < 0) return Unavailable(std::string("cannot ask the portal: ") + std::strerror(-r));

    using Clock = std::chrono::steady_clock;
    // Limits the wait for the call's reply only; once replied is set it is no longer looked at.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(firstCallTimeoutMs);
    bool matchedHandle = false;
    for (;;) {
        // Handles everything that is queued; 0 means nothing is left to do for now.
        while ((r = sd_bus_process(b.bus, nullptr)) > 0) {
        }
        if (r < 0) return Unavailable(std::string("session bus lost: ") + std::strerror(-r));
        if (st.replied && !st.failure.empty()) return Unavailable(st.failure);
        if (!st.replied && Clock::now() > deadline) return Unavailable("the portal did not answer");
        // Older portals name the request object themselves: listen there too.
        if (st.replied && !matchedHandle && st.handle != expected) {
            matchedHandle = true;
            sd_bus_match_signal(b.bus, &match2.slot, nullptr, st.handle.c_str(), kRequestInterface, "Response",
                                OnResponse, &st);
            // Goes back to process the bus with the new match in place before held signals are
            // judged.
            continue;
        }
        // Comes before idle, so an answer that has already arrived wins over a closing window.
        if (FindTheRequestsResponse(st)) break;
        if (idle && !idle(user)) {
            // In microseconds: the Close call below may block for 2 s at most, so a stuck portal
            // cannot hold up a closing window for long.
            sd_bus_set_method_call_timeout(b.bus, 2000000);
            if (st.replied)
                sd_bus_call_method(b.bus, kPortalName, st.handle.c_str(), kRequestInterface, "Close", nullptr,
                                   nullptr, "");
            PortalFileAnswer a;
            a.outcome = PortalOutcome::Cancelled;
            return a;
        }
        // Sleeps for up to 15 ms, less when the bus has something to process, and so sets the pace
        // of idle.
        sd_bus_wait(b.bus, 15000);
    }
    PortalFileAnswer answer;
    ReadResponse(st.response, answer);
    return answer;
}
