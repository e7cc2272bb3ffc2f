#pragma once
// The one HTTP layer under the store and community clients: a resumable GET that can
// check the answer's head before any body byte, a POST of JSON, and a PUT of a file
// that never follows a redirect. Every request can be cancelled through the caller's
// flag, and the whole transport can be shut down. Answers are never interpreted here.
#include "services/HttpRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::core::store {

struct HttpResponse {
    std::int32_t status = 0;
    std::string body;  // a buffered read only; a PUT keeps at most its first 1 MiB
    std::string location, contentRange, contentLength, contentEncoding;  // raw, empty when absent
};

class StoreTransport {
public:
    struct PutRequest {
        std::string url;  // must begin with "https://"
        std::vector<std::pair<std::string, std::string>> headers;
        std::string filePath;
        std::uint64_t bytes = 0;  // the file's exact size, above 0
    };
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    using HeaderCheck = std::function<bool(const HttpResponse&)>;
    using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

    virtual ~StoreTransport() = default;
    // `url` is an absolute "https://" address or a path on the store API. Each call
    // blocks its thread and allocates; any thread. No answer, a cancel or a refusing
    // sink give nothing; an HTTP error status is an answer.
    virtual std::optional<HttpResponse> get(const std::string& url, std::uint64_t rangeStart, std::atomic<bool>* cancel,
                                            const Sink& sink)
    {
        return get(url, rangeStart, cancel, HeaderCheck{}, sink);
    }
    virtual std::optional<HttpResponse> get(const std::string& url, std::uint64_t rangeStart, std::atomic<bool>* cancel,
                                            const HeaderCheck& headerCheck, const Sink& sink) = 0;
    // `path` is always appended to the store API base, even when it looks absolute.
    virtual std::optional<HttpResponse> postJson(const std::string& path, const std::string& jsonBody,
                                                 std::atomic<bool>* cancel) = 0;
    virtual std::optional<HttpResponse> putFile(const PutRequest& request, const UploadProgress& progress,
                                                std::atomic<bool>* cancel) = 0;
};

// Over libcurl (kv6::net::HttpRequest): https only, peer and name always verified, no
// redirect, no cookie, 8000 ms to connect. The name is the store's; JUCE's own streams
// take neither a CA file nor a host mapping, which the loopback tests need.
class JuceStoreTransport final : public StoreTransport {
public:
    // `apiBase`: an https origin without a trailing '/', or empty (then only absolute
    // addresses go anywhere). Any thread; allocates.
    explicit JuceStoreTransport(std::string apiBase, net::TransportOptions options = {});
    ~JuceStoreTransport() override;

    using StoreTransport::get;
    std::optional<HttpResponse> get(const std::string& url, std::uint64_t rangeStart, std::atomic<bool>* cancel,
                                    const HeaderCheck& headerCheck, const Sink& sink) override;
    std::optional<HttpResponse> postJson(const std::string& path, const std::string& jsonBody,
                                         std::atomic<bool>* cancel) override;
    std::optional<HttpResponse> putFile(const PutRequest& request, const UploadProgress& progress,
                                        std::atomic<bool>* cancel) override;

    // Refuses every later request and cancels every open one. For good. Any thread;
    // takes the transport mutex (never held while a request connects or reads).
    void shutdown();

    const std::string& base() const noexcept { return apiBase; }

    static constexpr std::size_t kLargestBufferedBody = 16777216;
    static constexpr std::size_t kPutAnswerKept = 1048576;

private:
    std::optional<HttpResponse> readResponse(const std::shared_ptr<net::HttpRequest>& request,
                                             std::atomic<bool>* cancel, const HeaderCheck& headerCheck,
                                             const Sink& sink);
    bool isShutDown();
    // Adds a request to the open list; false once shut down. Takes the mutex.
    bool track(const std::shared_ptr<net::HttpRequest>& request);
    void untrack(const std::shared_ptr<net::HttpRequest>& request);

    const std::string apiBase;
    const net::TransportOptions options;
    std::mutex mutex;
    std::vector<std::shared_ptr<net::HttpRequest>> open;  // under mutex
    bool shutDown = false;                // under mutex
};

}  // namespace kv6::core::store
