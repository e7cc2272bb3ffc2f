#include "services/store/StoreTransport.h"

#include "platform/Threads.h"
#include "services/store/StoreJson.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace kv6::core::store {

namespace {

constexpr int kConnectTimeoutMs = 8000;
constexpr int kPutIdleSeconds = 60;

bool isHttps(const std::string& url)
{
    return url.rfind("https://", 0) == 0;
}

void fillHeaders(HttpResponse& r, const net::HttpRequest::Headers& headers)
{
    r.location.clear();
    r.contentRange.clear();
    r.contentLength.clear();
    r.contentEncoding.clear();
    for (const auto& [name, value] : headers) {
        const std::string lower = toLowerAscii(name);
        if (lower == "location")
            r.location = value;
        else if (lower == "content-range")
            r.contentRange = value;
        else if (lower == "content-length")
            r.contentLength = value;
        else if (lower == "content-encoding")
            r.contentEncoding = value;
    }
}

bool isHeaderText(const std::string& text)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// The cancel watcher of one request ("kv6-t15"): polls the caller's flag every 10 ms
// and cancels the request, which wakes a blocking connect or read at once. Joined by
// the destructor, so it never outlives the request.
class CancelWatcher {
public:
    CancelWatcher(std::shared_ptr<net::HttpRequest> request, std::atomic<bool>* flag)
    {
        if (flag == nullptr)
            return;
        thread = std::thread([this, request = std::move(request), flag] {
            platform::setCurrentThreadName("kv6-t15");
            std::unique_lock<std::mutex> lock(mutex);
            while (!done) {
                if (flag->load(std::memory_order_acquire)) {
                    lock.unlock();
                    request->cancel();
                    return;
                }
                wake.wait_for(lock, std::chrono::milliseconds(10));
            }
        });
    }
    ~CancelWatcher()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    CancelWatcher(const CancelWatcher&) = delete;
    CancelWatcher& operator=(const CancelWatcher&) = delete;

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

}  // namespace

JuceStoreTransport::JuceStoreTransport(std::string base, net::TransportOptions o)
    : apiBase(std::move(base)), options(std::move(o))
{
}

JuceStoreTransport::~JuceStoreTransport() = default;

bool JuceStoreTransport::isShutDown()
{
    std::lock_guard<std::mutex> lock(mutex);
    return shutDown;
}

void JuceStoreTransport::shutdown()
{
    std::vector<std::shared_ptr<net::HttpRequest>> copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        shutDown = true;
        copy = open;
    }
    for (const auto& request : copy)
        request->cancel();
}

std::optional<HttpResponse> JuceStoreTransport::get(const std::string& url, std::uint64_t rangeStart,
                                                    std::atomic<bool>* cancel, const HeaderCheck& headerCheck,
                                                    const Sink& sink)
{
    const std::string target = isHttps(url) ? url : apiBase + url;
    if (!isHttps(target))
        return std::nullopt;
    auto request = std::make_shared<net::HttpRequest>(target);
    std::string headers = "Accept: application/json\r\nAccept-Encoding: identity\r\n";
    if (rangeStart > 0)
        headers += "Range: bytes=" + std::to_string(rangeStart) + "-\r\n";
    request->setHeaders(headers);
    return readResponse(request, cancel, headerCheck, sink);
}

std::optional<HttpResponse> JuceStoreTransport::postJson(const std::string& path, const std::string& jsonBody,
                                                         std::atomic<bool>* cancel)
{
    const std::string target = apiBase + path;
    if (!isHttps(target))
        return std::nullopt;
    auto request = std::make_shared<net::HttpRequest>(target);
    request->setHeaders("Content-Type: application/json\r\n");
    request->setPostBody(jsonBody.data(), jsonBody.size());
    return readResponse(request, cancel, HeaderCheck{}, Sink{});
}

bool JuceStoreTransport::track(const std::shared_ptr<net::HttpRequest>& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (shutDown)
        return false;
    open.push_back(request);
    return true;
}

void JuceStoreTransport::untrack(const std::shared_ptr<net::HttpRequest>& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = open.begin(); it != open.end(); ++it)
        if (*it == request) {
            open.erase(it);
            return;
        }
}

std::optional<HttpResponse> JuceStoreTransport::readResponse(const std::shared_ptr<net::HttpRequest>& request,
                                                             std::atomic<bool>* cancel, const HeaderCheck& headerCheck,
                                                             const Sink& sink)
{
    if (!track(request))
        return std::nullopt;
    std::optional<HttpResponse> result;
    {
        CancelWatcher watcher(request, cancel);
        const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
        if (!cancelled()) {
            HttpResponse response;
            bool streaming = false, refused = false, overflow = false;
            request->setHttpsOnly(true);
            request->setOptions(options);
            request->setTimeoutMs(kConnectTimeoutMs);
            request->setHeaderCheck([&](int status, const net::HttpRequest::Headers& headers) {
                response.status = status;
                fillHeaders(response, headers);
                streaming = sink && (status == 200 || status == 206);
                // A stream that breaks off after its head still answers: the caller's
                // sink counted what arrived. A buffered answer that breaks off is none.
                request->setKeepAnswerOnBreak(streaming);
                return !headerCheck || headerCheck(response);
            });
            request->setBodySink([&](const char* data, std::size_t size) {
                if (cancelled())
                    return false;
                if (streaming) {
                    if (!sink(data, size)) {
                        refused = true;
                        return false;
                    }
                    return true;
                }
                if (response.body.size() + size > kLargestBufferedBody) {
                    overflow = true;
                    return false;
                }
                response.body.append(data, size);
                return true;
            });
            const int status = request->perform();
            if (status != 0 && !refused && !overflow && !cancelled()) {
                response.status = status;
                result = std::move(response);
            }
        }
    }
    untrack(request);
    return result;
}

std::optional<HttpResponse> JuceStoreTransport::putFile(const PutRequest& put, const UploadProgress& progress,
                                                        std::atomic<bool>* cancel)
{
    const auto cancelTest = [this, cancel] {
        return (cancel != nullptr && cancel->load(std::memory_order_acquire)) || isShutDown();
    };
    struct stat st {};
    if (!isHttps(put.url) || put.bytes == 0 || cancelTest() || ::stat(put.filePath.c_str(), &st) != 0
        || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != put.bytes)
        return std::nullopt;
    std::string headers;
    for (const auto& [name, value] : put.headers) {
        // A line break in a caller's header would smuggle in headers of its own.
        if (name.empty() || !isHeaderText(name) || !isHeaderText(value))
            return std::nullopt;
        if (toLowerAscii(name) == "content-length")
            continue;
        headers += name + ": " + value + "\r\n";
    }
    auto request = std::make_shared<net::HttpRequest>(put.url);
    request->setHeaders(headers);
    request->setHttpsOnly(true);
    request->setOptions(options);
    request->setTimeoutMs(kConnectTimeoutMs);
    request->setPutFile(put.filePath, put.bytes, kPutIdleSeconds);
    request->setMaxBodyBytes(kPutAnswerKept);
    std::uint64_t lastReported = ~std::uint64_t{0};
    const auto report = [&](std::uint64_t sent) {
        sent = std::min(sent, put.bytes);
        if (progress && sent != lastReported)
            progress(sent, put.bytes);
        lastReported = sent;
    };
    request->setProgress([&](std::uint64_t sent) {
        if (cancelTest())
            return false;
        report(sent);
        return true;
    });
    if (!track(request))
        return std::nullopt;
    std::optional<HttpResponse> result;
    {
        CancelWatcher watcher(request, cancel);
        const int status = request->perform();
        if (status != 0 && !cancelTest()) {
            report(put.bytes);
            HttpResponse response;
            response.status = status;
            response.body = request->body();
            result = std::move(response);
        }
    }
    untrack(request);
    return result;
}

}  // namespace kv6::core::store
