#pragma once
// One HTTP(S) request on libcurl's multi interface. JUCE's WebInputStream cannot be
// cancelled from another thread without racing its own connect (its cancel frees the
// easy handle the connecting thread still reads); here a cancel only sets a flag and
// wakes the poll, and the request's own thread tears down.
#include <atomic>
#include <cstddef>
#include <string>

namespace kv6::net {

class HttpRequest {
public:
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

    // Runs the request on the calling thread until it ends, fails or is cancelled.
    // Returns the status code, 0 for no answer or a cancel. Blocks; allocates.
    int perform();
    // The body read by perform, at most the maximum. Perform's thread.
    const std::string& body() const noexcept { return received; }

    // Ends a perform running on another thread as soon as it polls (at once: the poll
    // is woken). Any thread while the object lives; the caller keeps it alive. No lock.
    void cancel() noexcept;

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    std::string address;
    std::string headerLines;
    std::string postBody;
    bool post = false;
    int timeoutMs = 8000;
    std::size_t maxBody = 0;
    std::string received;
    bool stoppedAtLimit = false;
    std::atomic<bool> cancelled{false};
    void* multi = nullptr;  // CURLM*, made by the constructor so a cancel always has it
};

}  // namespace kv6::net
