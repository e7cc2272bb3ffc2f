#pragma once
// One HTTP(S) request on libcurl's multi interface. JUCE's WebInputStream cannot be
// cancelled from another thread without racing its own connect (its cancel frees the
// easy handle the connecting thread still reads); here a cancel only sets a flag and
// wakes the poll, and the request's own thread tears down.
#include "services/HttpHead.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::net {

// Trust and name resolution for tests: a CA file in place of the system's trust store,
// and "host:port:address:port" mappings (curl's connect-to form) so that a name without
// a port reaches a loopback server. The product passes none. Peer and name checks stay
// on either way.
struct TransportOptions {
    std::string caFile;
    std::vector<std::string> connectTo;
};

class HttpRequest {
public:
    using Headers = HttpHeaders;

    // Any thread; allocates. No redirect is ever followed (a 3xx is the answer) and only
    // http and https are spoken; https verifies the peer and its name.
    explicit HttpRequest(std::string url);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Extra header lines, "Name: value" separated by CRLF. Before perform; allocates.
    void setHeaders(const std::string& crlfLines);
    // Makes the request a POST of these bytes (copied). Before perform; allocates.
    void setPostBody(const void* data, std::size_t size);
    // Connection timeout; an answer slower than 100 B/s for as long also ends the request.
    void setTimeoutMs(int ms) noexcept { timeoutMs = ms; }
    // How much of the body to keep; 0 keeps none and ends the request once the head is
    // in (a server could dribble a body for as long as it likes).
    void setMaxBodyBytes(std::size_t bytes) noexcept { maxBody = bytes; }

    // Speaks https only (no http). Before perform.
    void setHttpsOnly(bool on) noexcept { httpsOnly = on; }
    // Test trust and host mappings. Before perform; allocates.
    void setOptions(const TransportOptions& o) { options = o; }
    // Makes the request a PUT of this file's `bytes` bytes, read from disk as they go.
    // The call ends after 21600 s in all; `idleSeconds` without progress also ends it.
    // Before perform; allocates.
    void setPutFile(std::string path, std::uint64_t bytes, int idleSeconds);
    // Called from perform's thread with bytes sent so far (uploads); returning false
    // ends the request (no answer). Before perform.
    void setProgress(std::function<bool(std::uint64_t sent)> f) { progress = std::move(f); }
    // Sees the status and headers of the final answer before its first body byte (also
    // when it has none); returning false ends the request, which still reports the
    // status, with the headers and an empty body. Before perform.
    void setHeaderCheck(std::function<bool(int status, const Headers&)> f) { headerCheck = std::move(f); }
    // Takes every body chunk in place of the buffer (the maximum then does not apply);
    // returning false ends the request with no answer, unless `keepAnswerOnStop`. Before perform.
    void setBodySink(std::function<bool(const char*, std::size_t)> f) { sink = std::move(f); }
    // A transfer that breaks off after the head (an early close, a stall, a refusing
    // sink) still reports the status: for a caller that counted what its sink took.
    void setKeepAnswerOnBreak(bool on) noexcept { keepAnswerOnBreak = on; }

    // Runs the request on the calling thread until it ends, fails or is cancelled.
    // Returns the status code, 0 for no answer or a cancel. Blocks; allocates.
    int perform();
    // The body read by perform, at most the maximum. Perform's thread.
    const std::string& body() const noexcept { return received; }
    // The final answer's headers as sent (names as written). Perform's thread.
    const Headers& headers() const noexcept { return head.headers(); }

    // Ends a perform running on another thread as soon as it polls (at once: the poll
    // is woken). Any thread while the object lives; the caller keeps it alive. No lock.
    void cancel() noexcept;

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* data, std::size_t size, std::size_t count, void* self);
    static int onTransfer(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t ulNow);
    bool headComplete();

    std::string address;
    std::string headerLines;
    std::string postBody;
    bool post = false;
    int timeoutMs = 8000;
    std::size_t maxBody = 0;
    std::string received;
    bool stoppedAtLimit = false;
    bool httpsOnly = false;
    TransportOptions options;
    std::string putPath;
    std::uint64_t putBytes = 0;
    int putIdleSeconds = 60;
    bool put = false;
    void* putFile = nullptr;  // FILE* during perform
    std::function<bool(std::uint64_t)> progress;
    std::function<bool(int, const Headers&)> headerCheck;
    std::function<bool(const char*, std::size_t)> sink;
    bool keepAnswerOnBreak = false;
    HttpHead head;
    bool headSeen = false, checkRefused = false, sinkRefused = false;
    std::atomic<bool> cancelled{false};
    void* multi = nullptr;  // CURLM*, made by the constructor so a cancel always has it
};

}  // namespace kv6::net
