// One pack file into its staging file: the store API's redirect, the acceptance rule
// for where it points, and a resumable stream held to the manifest's size.
#include "services/store/StoreBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kv6::core::store {

namespace {

// Plain decimal digits, no sign, no 64-bit overflow.
bool readDecimal(const std::string& text, std::size_t from, std::size_t to, std::uint64_t& out)
{
    // An empty span is refused, so a missing number, as in "bytes -9/10", is not read as 0.
    if (from >= to)
        return false;
    out = 0;
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying. The largest value ends in 5: with 1844674407370955161 read so
        // far, a 5 still fits, while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (out > (~std::uint64_t{0} - d) / 10)
            return false;
        out = out * 10 + d;
    }
    return true;
}

bool isAcceptedHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Decides from the headers alone whether the body is exactly the missing part of the file. At
// offset 100 of 1000 bytes, only a 206 with "bytes 100-999/1000" passes, and a stated length must
// be 900. A 200 passes at offset 0 only, and without a range. With no bytes left to fetch, every
// answer is refused.
bool rangeAnswerMatches(const HttpResponse& r, std::uint64_t offset, std::uint64_t total)
{
    if (offset >= total)
        return false;
    // Offsets and lengths here count the file's own bytes, which an encoded body would not match.
    if (!r.contentEncoding.empty() && r.contentEncoding != "identity")
        return false;
    if (!r.contentLength.empty()) {
        std::uint64_t length = 0;
        if (!readDecimal(r.contentLength, 0, r.contentLength.size(), length) || length != total - offset)
            return false;
    }
    if (r.status == 200)
        return offset == 0 && r.contentRange.empty();
    if (r.status != 206)
        return false;
    const std::string& range = r.contentRange;
    if (range.rfind("bytes ", 0) != 0 || range.size() == 6)
        return false;
    const std::size_t dash = range.find('-', 6), slash = range.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return false;
    std::uint64_t start = 0, end = 0, stated = 0;
    if (!readDecimal(range, 6, dash, start) || !readDecimal(range, dash + 1, slash, end)
        || !readDecimal(range, slash + 1, range.size(), stated))
        return false;
    // The range's end is inclusive, hence `end + 1`. The largest 64-bit value is ruled out first
    // because adding 1 would wrap it to 0.
    return start == offset && end != ~std::uint64_t{0} && end + 1 == total && stated == total;
}

// Accepts two forms: a path with a single leading slash, or an https address under the API base or
// the content host. The prefix comparison is case-sensitive, and an empty configured value accepts
// nothing.
bool isAcceptedDownloadTarget(const std::string& location, const StoreAddresses& addresses)
{
    for (const char c : location) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == ' ' || c == '#' || c == '\\')
            return false;
    }
    // A second slash would turn the path into an address that names its own host, so "//x/y" is
    // refused, as is a bare "/".
    if (!location.empty() && location[0] == '/')
        return location.size() > 1 && location[1] != '/';
    if (location.rfind("https://", 0) != 0)
        return false;
    const std::size_t hostEnd = location.find_first_of("/?", 8);
    const std::string host = location.substr(8, hostEnd == std::string::npos ? std::string::npos : hostEnd - 8);
    if (host.empty())
        return false;
    for (const char c : host)
        if (!isAcceptedHostByte(c))  // also refuses '%', ':', '@', '[' and ']'
            return false;
    // The closing slash makes the prefix end at a whole name: a host that merely begins with the
    // accepted one does not match, and neither does an address that goes from the host straight to
    // '?'.
    const std::string storeRoot = addresses.apiBase + "/";
    const std::string contentRoot = "https://" + addresses.contentHost + "/";
    return (!addresses.apiBase.empty() && location.rfind(storeRoot, 0) == 0)
           || (!addresses.contentHost.empty() && location.rfind(contentRoot, 0) == 0);
}

// Each pass asks the store for a redirect and then streams from its target, with headerCheck
// opening the staging file and sink filling it. A second pass happens only when a resume was
// answered with the whole file. The staging file is never deleted here, so a caller can resume
// from what an interrupted transfer left.
StoreStatus HttpStoreBackend::downloadFile(const std::string& packId, const ManifestFile& file,
                                           const std::string& stagingPath, std::uint64_t resumeOffset,
                                           const Progress& progress, std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (!where.available())
        return notAvailableStatus();
    // An offset equal to the size passes this test, yet no partial answer can then be accepted,
    // since rangeAnswerMatches needs at least one byte left.
    if (resumeOffset > file.bytes)
        return StoreStatus::make(StoreStatus::Malformed, "resume exceeds manifest size");
    const std::string redirectPath = "/api/k6/download?packId=" + percentEncode(packId) + "&file="
                                     + percentEncode(file.name) + "&installTargets=morph";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (cancelled())
            return StoreStatus::make(StoreStatus::Canceled);
        std::optional<HttpResponse> redirect;
        // A first answer of 500 or above is dropped and asked for again, but any later answer
        // stands whatever its status. Where no answer arrives at all, up to three requests are
        // made.
        for (int tries = 0; tries < 3 && !cancelled(); ++tries) {
            redirect = transport.get(redirectPath, 0, cancel, StoreTransport::Sink{});
            if (redirect && (tries > 0 || redirect->status < 500))
                break;
            if (tries < 2)
                redirect.reset();
        }
        if (!redirect)
            return cancelled() ? StoreStatus::make(StoreStatus::Canceled) : StoreStatus::make(StoreStatus::Unreachable);
        if (redirect->status == 302) {
            if (redirect->location.empty())
                return StoreStatus::make(StoreStatus::Malformed, "download redirect missing");
            if (!isAcceptedDownloadTarget(redirect->location, where))
                return StoreStatus::make(StoreStatus::Malformed,
                                         "the store sent this download to an address this build does not accept");
        } else if (redirect->status >= 200 && redirect->status <= 399) {
            return StoreStatus::make(StoreStatus::Malformed, "download redirect missing");
        } else {
            return httpFailureStatus(*redirect, "download redirect");
        }

        // Starts at the resume offset, so progress and the final size test count the whole file
        // and not just this transfer. The flags below carry the reason for a stop out of the
        // callbacks, which can return only true or false.
        std::uint64_t received = resumeOffset;
        std::FILE* out = nullptr;
        bool accepted = false, exceeded = false, writeFailed = false, restartWanted = false;
        std::optional<StoreStatus> checkStatus;
        // The file is opened only after the answer has passed the tests above it, so a refused
        // answer neither truncates nor extends what is already staged.
        const auto headerCheck = [&](const HttpResponse& answer) {
            if (answer.status != 200 && answer.status != 206)
                return false;
            // A 200 carries the file from byte 0; appending it to the staged part would corrupt
            // the file. The outer loop asks again from 0 instead.
            if (answer.status == 200 && resumeOffset != 0) {
                restartWanted = true;
                return false;
            }
            if (!rangeAnswerMatches(answer, resumeOffset, file.bytes)) {
                checkStatus = StoreStatus::make(StoreStatus::Malformed, "download range or length does not match manifest");
                return false;
            }
            if (cancelled())
                return false;
            struct stat st {};
            if (::lstat(stagingPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                checkStatus = StoreStatus::make(StoreStatus::Refused, "download staging path is a link");
                return false;
            }
            // Opened without following a link, so a link planted after the test above is
            // refused too; the size is the opened file's own.
            const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (resumeOffset == 0 ? O_CREAT | O_TRUNC : O_APPEND);
            const int fd = ::open(stagingPath.c_str(), flags, 0644);
            // A resume opens without O_CREAT, so a staged file that has vanished shows up as
            // ENOENT instead of becoming a new file that lacks its beginning.
            if (fd < 0 && resumeOffset != 0 && errno == ENOENT) {
                checkStatus = StoreStatus::make(StoreStatus::Refused, "staged size changed before resume");
                return false;
            }
            if (fd < 0) {
                writeFailed = true;
                return false;
            }
            // Appending writes at the file's real end, not at the requested offset. With offset
            // 100 and only 80 bytes on disk, the new data would land 20 bytes too early.
            if (resumeOffset != 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
                                      || static_cast<std::uint64_t>(st.st_size) != resumeOffset)) {
                ::close(fd);
                checkStatus = StoreStatus::make(StoreStatus::Refused, "staged size changed before resume");
                return false;
            }
            // On success the stream owns the descriptor, and the fclose after the transfer closes
            // both.
            out = ::fdopen(fd, resumeOffset == 0 ? "wb" : "ab");
            if (out == nullptr) {
                ::close(fd);
                writeFailed = true;
                return false;
            }
            accepted = true;
            return true;
        };
        const auto sink = [&](const char* data, std::size_t size) {
            if (!accepted || out == nullptr || cancelled())
                return false;
            // `received` never passes `file.bytes`, so the subtraction cannot wrap. With 990 of
            // 1000 bytes received, a block of 11 is refused before any of it is written.
            if (size > file.bytes - received) {
                exceeded = true;
                return false;
            }
            if (std::fwrite(data, 1, size, out) != size) {
                writeFailed = true;
                return false;
            }
            received += size;
            if (progress)
                progress(DownloadProgress{received, file.bytes, 0});
            return true;
        };
        const std::optional<HttpResponse> answer = transport.get(redirect->location, resumeOffset, cancel, headerCheck, sink);
        // Buffered bytes may reach the disk only on closing, so a full disk can first show here;
        // ignoring the result could report a short file as complete.
        if (out != nullptr && std::fclose(out) != 0)
            writeFailed = true;
        // Cancellation and the local causes are looked at before the answer, because a transfer
        // stopped by a callback could otherwise be reported as a network failure.
        if (cancelled())
            return StoreStatus::make(StoreStatus::Canceled);
        if (exceeded)
            return StoreStatus::make(StoreStatus::ChecksumMismatch, "download exceeds manifest size");
        if (writeFailed)
            return StoreStatus::make(StoreStatus::Refused, "could not write download file");
        if (checkStatus)
            return *checkStatus;
        // The second pass starts at offset 0, where a 200 is a normal answer, so a restart cannot
        // be wanted twice.
        if (restartWanted && attempt == 0) {
            resumeOffset = 0;
            continue;
        }
        if (!answer)
            return StoreStatus::make(StoreStatus::Unreachable);
        if (answer->status == 401 || answer->status == 403 || answer->status == 410)
            return StoreStatus::make(StoreStatus::Unreachable, "download link expired; refreshing");
        if (answer->status != 200 && answer->status != 206)
            return httpFailureStatus(*answer, "download");
        // The sink has already refused any excess, so a difference here means the transfer ended
        // early.
        if (accepted)
            return received == file.bytes ? StoreStatus::make(StoreStatus::Ok)
                                          : StoreStatus::make(StoreStatus::Unreachable, "download interrupted");
        return StoreStatus::make(StoreStatus::Malformed, "download headers were not accepted");
    }
    return StoreStatus::make(StoreStatus::Malformed, "download headers were not accepted");
}

}  // namespace kv6::core::store
