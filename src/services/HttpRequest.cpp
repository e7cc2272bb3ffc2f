/*
 * Runs one HTTP transfer at a time and reports it as a status code, with 0 for no usable answer.
 * The setters only store values; perform builds a curl easy handle from them and drives it on a
 * multi handle that lives as long as the object, so that cancel can wake the wait. While it runs,
 * curl calls back into onHeader, onBody, onRead and onTransfer, which stop it through their return
 * values and leave flags behind. Afterwards perform weighs those flags against curl's result to
 * decide whether an early end still counts as an answer.
 */
#include "services/HttpRequest.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

namespace kv6::net {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    // Requests constructed at the same moment on several threads wait here until the one global
    // set-up has finished.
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
    // Copies the bytes, so the caller's buffer may go after this call.
    postBody.assign(static_cast<const char*>(data), size);
    post = true;
}

void HttpRequest::setPutFile(std::string path, std::uint64_t bytes, int idleSeconds)
{
    putPath = std::move(path);
    putBytes = bytes;
    // Values below 5 are raised: 2 becomes 5. A zero would switch curl's idle check off.
    putIdleSeconds = std::max(5, idleSeconds);
    put = true;
}

void HttpRequest::cancel() noexcept
{
    // The flag is set before the wake-up, so the loop in perform finds it when its poll returns.
    // perform does not clear it: a later call returns 0 at once.
    cancelled.store(true, std::memory_order_release);
    if (multi != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool HttpRequest::headComplete()
{
    // Set before the check runs, so headerCheck is asked at most once per transfer, whatever it
    // answers.
    headSeen = true;
    if (headerCheck && !headerCheck(head.status(), head.headers())) {
        checkRefused = true;
        return false;
    }
    return true;
}

std::size_t HttpRequest::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& r = *static_cast<HttpRequest*>(self);
    const std::size_t bytes = size * count;
    switch (r.head.take(std::string_view(data, bytes))) {
    case HttpHead::Line::refused:
        // Taking fewer bytes than offered makes curl fail with a write error. No flag is set here,
        // so this error alone does not count as an answer.
        return 0;
    case HttpHead::Line::end:
        // The end of a 100 head passes without a check; the 200 head after it is the one
        // headerCheck sees.
        if (r.head.status() >= 200 && !r.headSeen && !r.headComplete())
            return 0;
        return bytes;
    case HttpHead::Line::taken:
        break;
    }
    return bytes;
}

std::size_t HttpRequest::onRead(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& r = *static_cast<HttpRequest*>(self);
    if (r.cancelled.load(std::memory_order_acquire))
        return CURL_READFUNC_ABORT;
    const std::size_t got = std::fread(data, 1, size * count, static_cast<std::FILE*>(r.putFile));
    // fread gives 0 at the end of the file and on an error. Without ferror a failed read would
    // look like the end of the upload.
    if (got == 0 && std::ferror(static_cast<std::FILE*>(r.putFile)))
        return CURL_READFUNC_ABORT;
    return got;
}

int HttpRequest::onTransfer(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t ulNow)
{
    auto& r = *static_cast<HttpRequest*>(self);
    if (r.cancelled.load(std::memory_order_acquire))
        return 1;
    // Clamped before the cast, since a negative count would become a huge unsigned one. A non-zero
    // return makes curl abort.
    if (r.progress && !r.progress(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ulNow))))
        return 1;
    return 0;
}

std::size_t HttpRequest::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& r = *static_cast<HttpRequest*>(self);
    const std::size_t bytes = size * count;
    // Makes sure that headerCheck has been asked before any body byte is handed on.
    if (!r.headSeen && !r.headComplete())
        return 0;
    if (r.sink) {
        // A sink gets every chunk directly; received stays empty and maxBody does not apply.
        if (!r.sink(data, bytes)) {
            r.sinkRefused = true;
            return 0;
        }
        return bytes;
    }
    // The inner min keeps the unsigned subtraction from wrapping. With maxBody 10, 8 bytes
    // received and a chunk of 5, room is 2: two bytes are appended and the transfer stops. A chunk
    // of exactly 2 would pass.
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
    // Cleared before the early returns, so a call that cannot start does not show the previous
    // answer.
    received.clear();
    head.clear();
    stoppedAtLimit = headSeen = checkRefused = sinkRefused = false;
    if (multi == nullptr || address.empty() || cancelled.load(std::memory_order_acquire))
        return 0;
    std::FILE* upload = nullptr;
    if (put) {
        // The size is checked on the open file, so a file swapped after the caller's
        // check is not sent either.
        upload = std::fopen(putPath.c_str(), "rb");
        struct stat st {};
        if (upload == nullptr || fstat(fileno(upload), &st) != 0 || !S_ISREG(st.st_mode)
            || static_cast<std::uint64_t>(st.st_size) != putBytes || putBytes == 0) {
            if (upload != nullptr)
                std::fclose(upload);
            return 0;
        }
        putFile = upload;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        if (upload != nullptr)
            std::fclose(upload);
        return 0;
    }
    curl_slist* headers = nullptr;
    std::size_t from = 0;
    // Empty lines are skipped and a last line without CR LF still counts: "A: 1\r\n\r\nB: 2" gives
    // two headers. The list copies each string, so the temporary may go.
    while (from < headerLines.size()) {
        std::size_t end = headerLines.find("\r\n", from);
        if (end == std::string::npos)
            end = headerLines.size();
        if (end > from)
            headers = curl_slist_append(headers, headerLines.substr(from, end - from).c_str());
        from = end + 2;
    }
    curl_slist* connectTo = nullptr;
    for (const std::string& mapping : options.connectTo)
        connectTo = curl_slist_append(connectTo, mapping.c_str());
    // Whole seconds, rounded up: 1500 ms gives 2. The minimum of 1 matters because 0 would turn
    // the low-speed check off; widening to long comes before the addition.
    const long timeoutSecs = std::max(1L, (static_cast<long>(timeoutMs) + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    if (connectTo != nullptr)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpRequest::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Progress reports are off by default, and with them onTransfer would not be called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpRequest::onTransfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // A redirect is returned as the answer itself, with its 3xx status and headers, for the caller
    // to judge.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals, which are not fit for a program with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kolvaren6");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, timeoutMs)));
    if (put) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpRequest::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(putBytes));
        // An upload ends when it stays below 1 byte a second for putIdleSeconds, or after 21600
        // seconds (6 hours) in total.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(putIdleSeconds));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 21600L);
    } else {
        // Other requests have no total limit: a long download goes on while it keeps above 100
        // bytes a second.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSecs);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (headers != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying, so postBody must not change until the transfer
        // is over. The explicit size lets the body contain zero bytes.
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
            // Returns early on socket activity or on cancel's wake-up, otherwise after at most a
            // second.
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
        // Stays in place when the loop ends before curl reports the transfer as done, as after a
        // cancel.
        CURLcode result = CURLE_ABORTED_BY_CALLBACK;
        int left = 0;
        // Read before the handle is removed, because removal discards its messages.
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                result = msg->data.result;
        const bool broke = headSeen && keepAnswerOnBreak && result != CURLE_OK;
        // A write error counts as an answer if the body limit or headerCheck caused it: a 200 cut
        // off at maxBody still returns 200 with the part received. keepAnswerOnBreak extends this
        // to any failure after the head.
        const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && (stoppedAtLimit || checkRefused))
                              || broke;
        // A cancel wins even over a transfer that has just completed.
        if (answered && !cancelled.load(std::memory_order_acquire)) {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
            if (status == 0 && headSeen)
                status = head.status();
        }
        if (sinkRefused && !keepAnswerOnBreak)
            status = 0;
        // The caller still gets the status and headers of an answer it refused, but no body.
        if (checkRefused)
            received.clear();
        curl_multi_remove_handle(m, easy);
    }
    // The easy handle goes first, since it refers to both lists until then; it has already left
    // the multi handle, which stays for the next call.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    if (upload != nullptr)
        std::fclose(upload);
    putFile = nullptr;
    // Zero leaves nothing half received behind: body, status and headers are emptied together.
    if (status == 0) {
        received.clear();
        head.clear();
    }
    return status;
}

}  // namespace kv6::net
