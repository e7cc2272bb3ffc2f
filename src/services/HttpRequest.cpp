#include "services/HttpRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace kv6::net {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpRequest::HttpRequest(std::string url) : address(std::move(url))
{
    initialiseCurlOnce();
    multi = curl_multi_init();
}

HttpRequest::~HttpRequest()
{
    if (multi != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void HttpRequest::setHeaders(const std::string& crlfLines)
{
    headerLines = crlfLines;
}

void HttpRequest::setPostBody(const void* data, std::size_t size)
{
    postBody.assign(static_cast<const char*>(data), size);
    post = true;
}

void HttpRequest::cancel() noexcept
{
    cancelled.store(true, std::memory_order_release);
    if (multi != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

std::size_t HttpRequest::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& r = *static_cast<HttpRequest*>(self);
    const std::size_t bytes = size * count;
    const std::size_t room = r.maxBody - std::min(r.maxBody, r.received.size());
    r.received.append(data, std::min(bytes, room));
    if (bytes > room) {
        // Anything short of the whole chunk ends the transfer: that is the point.
        r.stoppedAtLimit = true;
        return 0;
    }
    return bytes;
}

int HttpRequest::perform()
{
    received.clear();
    stoppedAtLimit = false;
    if (multi == nullptr || address.empty() || cancelled.load(std::memory_order_acquire))
        return 0;
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return 0;
    curl_slist* headers = nullptr;
    std::size_t from = 0;
    while (from < headerLines.size()) {
        std::size_t end = headerLines.find("\r\n", from);
        if (end == std::string::npos)
            end = headerLines.size();
        if (end > from)
            headers = curl_slist_append(headers, headerLines.substr(from, end - from).c_str());
        from = end + 2;
    }
    const long timeoutSecs = std::max(1L, (static_cast<long>(timeoutMs) + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kolvaren6");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, timeoutMs)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSecs);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (headers != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
    }

    auto* m = static_cast<CURLM*>(multi);
    int status = 0;
    if (curl_multi_add_handle(m, easy) == CURLM_OK) {
        int running = 1;
        while (!cancelled.load(std::memory_order_acquire)) {
            if (curl_multi_perform(m, &running) != CURLM_OK || running == 0)
                break;
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
        CURLcode result = CURLE_ABORTED_BY_CALLBACK;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                result = msg->data.result;
        const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && stoppedAtLimit);
        if (answered && !cancelled.load(std::memory_order_acquire)) {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
        }
        curl_multi_remove_handle(m, easy);
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (status == 0)
        received.clear();
    return status;
}

}  // namespace kv6::net
