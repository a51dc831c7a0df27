// HTTP(S) requests through libcurl. Errors become the client's fixed texts; nothing is logged
// here, the caller decides what to report.
#include "platform/http_curl.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Lengths in bytes without the terminator: a URL of 1023 passes, one of 1024 is refused. Each part
// is held to its own limit as well, so a 255-byte query fails even in a short URL.
constexpr size_t kMaxUrlBytes = 1023;
constexpr size_t kMaxHostBytes = 254;
constexpr size_t kMaxPathBytes = 766;
constexpr size_t kMaxQueryBytes = 254;

struct BodySink
{
    std::string* body = nullptr;
    // Tells a refused body from other write failures, which curl reports with the same result
    // code.
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    size_t n = size * count;
    // Checked before appending, so the body never grows past the limit: with 1048000 bytes held, a
    // chunk of 576 still fits and one of 577 is refused.
    if (sink->body->size() + n > HttpMaxBodyBytes) {
        sink->tooLarge = true;
        return 0;  // makes curl abort the transfer
    }
    sink->body->append(data, n);
    return n;
}

// Splits the URL the way the request needs it and refuses what does not fit: no scheme other
// than http and https, and host, path and query within their limits.
bool UrlAcceptable(const char* url, bool& https)
{
    if (!url || !*url || std::strlen(url) > kMaxUrlBytes) return false;
    CURLU* u = curl_url();
    if (!u) return false;
    // With no flags set, curl refuses a URL that lacks a scheme instead of guessing one.
    bool ok = curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK;
    auto partLength = [&](CURLUPart part, size_t& len) {
        char* text = nullptr;
        CURLUcode rc = curl_url_get(u, part, &text, 0);
        len = text ? std::strlen(text) : 0;
        // Set only by the call for the scheme; the request later uses it to limit where redirects
        // may lead.
        if (part == CURLUPART_SCHEME && text) https = std::strcmp(text, "https") == 0;
        bool http = part != CURLUPART_SCHEME || (text && (std::strcmp(text, "http") == 0 || std::strcmp(text, "https") == 0));
        curl_free(text);
        // A URL without a query passes, with length 0.
        return (rc == CURLUE_OK || rc == CURLUE_NO_QUERY) && http;
    };
    size_t scheme = 0, host = 0, path = 0, query = 0;
    ok = ok && partLength(CURLUPART_SCHEME, scheme) && partLength(CURLUPART_HOST, host) &&
         partLength(CURLUPART_PATH, path) && partLength(CURLUPART_QUERY, query);
    curl_url_cleanup(u);
    return ok && host > 0 && host <= kMaxHostBytes && path <= kMaxPathBytes && query <= kMaxQueryBytes;
}

}  // namespace

HttpResponse HttpRequest(const char* url, const char* body, long connectTimeoutMs, long receiveTimeoutMs)
{
    HttpResponse r;
    static std::once_flag curlInit;
    // The global set-up has to run once before a handle is made, even when several threads make
    // their first request together.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    bool https = false;
    if (!UrlAcceptable(url, https)) {
        r.error = "Bad URL";
        return r;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.error = "HTTP session could not be opened";
        return r;
    }

    BodySink sink{&r.body};
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zelkora/1.0");
    // Keeps curl from using signals for its time-outs, since those act on the whole process and
    // not just on this thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Follow redirects like the system client did, but never from https down to http.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // Covers the whole transfer, redirects included: HttpGet gives 5000 + 10000 = 15000 ms.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, connectTimeoutMs + receiveTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Makes the request a POST. curl keeps only the pointer, so body must stay valid until the
        // transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
    }

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    // Tested first: the abort can leave a status and a partial body, which the branch for
    // broken-off answers would otherwise keep.
    if (sink.tooLarge) {
        r.body.clear();
        r.status = 0;
        r.error = "Response too large";
    } else if (rc == CURLE_OK) {
        // An HTTP error status counts as success here: a 404 keeps its status and body, and error
        // stays empty.
        r.status = static_cast<int>(status);
    } else if (status > 0 && !r.body.empty() && rc != CURLE_OPERATION_TIMEDOUT) {
        // The answer arrived but reading its body broke off: keep what came.
        r.status = static_cast<int>(status);
    } else {
        r.body.clear();
        switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: r.error = "Request timed out"; break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: r.error = "Connection failed"; break;
        default: {
            char text[48];
            std::snprintf(text, sizeof text, "Network error %d", static_cast<int>(rc));
            r.error = text;
        }
        }
    }
    // curl does not copy the header list, so it may be freed only once the transfer is over.
    if (headers) curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return r;
}

HttpResponse HttpGet(const char* url)
{
    return HttpRequest(url, nullptr, 5000, 10000);
}
