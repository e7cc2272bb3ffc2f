// The upload protocol: reserve a share, get a ticket for one file and digest, PUT the
// upload copy to the storage address the ticket names, and complete the share.
#include "services/community/CommunityBackend.h"

#include "format/CommunityRecord.h"
#include "services/store/ContentAddress.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

namespace kv6::core::store::community {

namespace {

using Kind = CommunityStatus::Kind;

// Shared by requestUploadTicket, which refuses the address as it arrives (code 200), and
// putUpload, which refuses it before anything is sent (code 0).
constexpr const char* kUploadNotAccepted = "the upload address is not one this build accepts";

// Header names are case-insensitive in HTTP, so putUpload compares them in this form. Only A-Z
// change, whatever the locale.
std::string asciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Ties an address to one upload: the key left after the prefix must be the lowercase id plus
// ".zem", so an accepted host with another upload's key still fails. The id's length is checked
// first because the key is built from it; an id in capitals matches a lowercase key.
bool isIncomingUploadUrl(const std::string& address, const std::string& uploadId, const StoreAddresses& hosts)
{
    std::string key, query;
    return isHexDigits(uploadId, 32)
        && isAcceptedContentUrl(address, hosts, "community/incoming/", key, query, false)
        && key == lowerHex(uploadId) + ".zem";
}

// Checks the shape only; whether the ticket belongs to the right upload and host is for
// requestUploadTicket and putUpload to decide. After a failure `out` may hold some fields already
// read, so use it only on Ok.
StoreStatus parseUploadTicket(const JsonValue& answer, UploadTicket& out)
{
    out = UploadTicket{};
    std::string method;
    // A missing put_method is accepted and taken as PUT, while any other method fails. A missing
    // expires reads as 0.
    if (!readString(answer, "upload_id", out.uploadId, 64) || !isHexDigits(out.uploadId, 32)
        || !readString(answer, "put_url", out.putUrl, 8192) || out.putUrl.empty()
        || !readString(answer, "put_method", method, 16) || (!method.empty() && method != "PUT")
        || !readInteger(answer, "expires", out.expires, kLargestCount, false))
        return StoreStatus::make(StoreStatus::Malformed, "upload ticket shape");
    // Lowercased here so that requestUploadTicket can compare ids with a plain string comparison.
    out.uploadId = lowerHex(out.uploadId);
    const JsonValue* headers = jsonMember(answer, "put_headers", 11);
    // The header object must be present, though it may be empty here; putUpload later insists on a
    // checksum header.
    if (headers == nullptr || headers->kind != 5 || headers->members.size() > 16)
        return StoreStatus::make(StoreStatus::Malformed, "upload ticket headers");
    for (const auto& [name, value] : headers->members) {
        if (value.kind != 3 || name.empty() || name.size() > 64 || value.text.size() > 1024)
            return StoreStatus::make(StoreStatus::Malformed, "upload ticket header");
        // With letters, digits and hyphens only, a name cannot carry a colon, space or line break
        // into the request.
        for (const char c : name)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return StoreStatus::make(StoreStatus::Malformed, "upload ticket header name");
        // Refuses control characters, tab included, so a value cannot end its header line and
        // begin another. The cast matters where char is signed: a byte such as 0xC3 would
        // otherwise be negative and count as below 0x20.
        for (const char c : value.text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return StoreStatus::make(StoreStatus::Malformed, "upload ticket header value");
        out.headers.emplace_back(name, value.text);
    }
    return StoreStatus::make(StoreStatus::Ok);
}

CommunityStatus HttpCommunityBackend::reserveUpload(const UploadReserveRequest& request, UploadReservation& out,
                                                    Cancel cancel)
{
    out = UploadReservation{};
    // Both ids are optional, but one that is given must be plain; otherwise the call ends before
    // any request.
    if ((!request.zemId.empty() && !isPlainId(request.zemId))
        || (!request.collectionId.empty() && !isPlainId(request.collectionId)))
        return CommunityStatus::make(Kind::BadRequest, 0, "reserve request");
    std::string fields;
    if (!request.zemId.empty())
        fields = "\"zem_id\":" + jsonQuote(request.zemId);
    // The comma depends on whether zem_id was written: a collection alone gives one member with no
    // leading comma, and with neither id the fields stay empty.
    if (!request.collectionId.empty())
        fields += (fields.empty() ? "" : ",") + std::string("\"collection_id\":") + jsonQuote(request.collectionId);
    JsonValue answer;
    if (CommunityStatus s = postOp("upload-reserve", fields, answer, cancel); !s.ok())
        return s;
    // Version is required and must be 1 to 4294967295. The collection id and expires may be
    // absent, reading as empty and 0.
    if (!readString(answer, "upload_id", out.uploadId, 64) || !isHexDigits(out.uploadId, 32)
        || !readString(answer, "zem_id", out.zemId, 64) || !isPlainId(out.zemId)
        || !readString(answer, "handle", out.handle, 256) || !kv6::fmt::community::isValidHandle(out.handle)
        || !readInteger(answer, "version", out.version, 4294967295ULL, true) || out.version == 0
        || !readString(answer, "collection_id", out.collectionId, 64)
        || (!out.collectionId.empty() && !isPlainId(out.collectionId))
        || !readInteger(answer, "expires", out.expires, kLargestCount, false))
        return CommunityStatus::make(Kind::Malformed, 200, "upload reservation shape");
    out.uploadId = lowerHex(out.uploadId);
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::requestUploadTicket(const UploadTicketRequest& request, UploadTicket& out,
                                                          Cancel cancel)
{
    out = UploadTicket{};
    if (request.bytes == 0 || request.bytes > kLargestCommunityFile)
        return CommunityStatus::make(Kind::TooLarge, 0, "too_large");
    if (!isHexDigits(request.uploadId, 32) || !isHexDigits(request.sha256, 64))
        return CommunityStatus::make(Kind::BadRequest, 0, "ticket request");
    // One lowercase copy serves the request, the comparison with the answer and the address check,
    // so the caller's letter case never causes a mismatch.
    const std::string uploadId = lowerHex(request.uploadId);
    const std::string fields = "\"upload_id\":" + jsonQuote(uploadId) + ",\"bytes\":" + std::to_string(request.bytes)
                             + ",\"sha256\":" + jsonQuote(lowerHex(request.sha256));
    JsonValue answer;
    if (CommunityStatus s = postOp("upload-ticket", fields, answer, cancel); !s.ok())
        return s;
    if (StoreStatus p = parseUploadTicket(answer, out); !p.ok())
        return CommunityStatus::make(Kind::Malformed, 200, p.message);
    // Must follow parseUploadTicket, which lowercases the id it read. `out` is already filled when
    // this or the address check fails, so a caller must go by the status.
    if (out.uploadId != uploadId)
        return CommunityStatus::make(Kind::Malformed, 200, "the upload ticket named another upload");
    if (!isIncomingUploadUrl(out.putUrl, uploadId, hosts()))
        return CommunityStatus::make(Kind::HostRefused, 200, kUploadNotAccepted);
    return CommunityStatus::make(Kind::Ok, 200);
}

CommunityStatus HttpCommunityBackend::putUpload(const UploadTicket& ticket, const std::string& path,
                                                std::uint64_t bytes, const std::string& sha256,
                                                const UploadProgress& progress, Cancel cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    // Repeated from requestUploadTicket because the ticket comes back through the caller; the file
    // goes only to an address checked in this call.
    if (!isIncomingUploadUrl(ticket.putUrl, ticket.uploadId, hosts()))
        return CommunityStatus::make(Kind::HostRefused, 0, kUploadNotAccepted);
    if (bytes == 0 || bytes > kLargestCommunityFile)
        return CommunityStatus::make(Kind::TooLarge, 0, "too_large");
    const std::string hex = lowerHex(sha256);
    const std::vector<std::uint8_t> digest = hexDecode(hex.data(), hex.size());
    // The checksum header carries base64 of the 32 raw digest bytes, not of their hex text. A
    // digest of another length leaves this empty, which makes the checksum header below a
    // mismatch.
    const std::string checksum = digest.size() == 32 ? base64Encode(digest.data(), digest.size()) : std::string();
    StoreTransport::PutRequest put;
    put.url = ticket.putUrl;
    put.filePath = path;
    put.bytes = bytes;
    bool mismatch = false, checksumSeen = false;
    // Sorts the ticket's headers into checked, forwarded and unacceptable. Content-Length is
    // compared but not forwarded, as the size travels in put.bytes. The checksum must equal the
    // caller's digest, other x-amz- headers and Content-Type pass unchanged, and any other name
    // fails the whole ticket.
    for (const auto& [name, value] : ticket.headers) {
        const std::string lower = asciiLower(name);
        if (lower == "content-length") {
            mismatch = mismatch || value != std::to_string(bytes);
        } else if (lower == "x-amz-checksum-sha256") {
            mismatch = mismatch || checksum.empty() || value != checksum;
            checksumSeen = true;
            put.headers.emplace_back(name, value);
        } else if (lower.rfind("x-amz-", 0) == 0 || lower == "content-type") {
            put.headers.emplace_back(name, value);
        } else {
            mismatch = true;
        }
    }
    // A ticket without a checksum header is refused too, since the storage side would then have no
    // digest from it to hold the bytes against.
    if (mismatch || !checksumSeen)
        return CommunityStatus::make(Kind::Malformed, 0, "the upload ticket does not match the file");
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path fails as not a regular file. The
    // size must still equal the one the ticket's headers were checked against.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes)
        return CommunityStatus::make(Kind::Integrity, 0, "the upload copy changed");
    if (cancelled())
        return CommunityStatus::make(Kind::Cancelled, 0);
    const std::optional<HttpResponse> answer = transport.putFile(put, progress, cancel);
    // Cancellation is tested before the answer, so a cancelled call reports Cancelled even if the
    // PUT had already finished.
    if (cancelled())
        return CommunityStatus::make(Kind::Cancelled, 0);
    if (!answer)
        return CommunityStatus::make(Kind::Offline, 0);
    const int code = answer->status;
    if (code == 200 || code == 201 || code == 204)
        return CommunityStatus::make(Kind::Ok, code);
    // Only a 400 whose body names BadDigest means the bytes differ from the checksum; any other
    // 400 falls through to Refused.
    if (code == 400 && answer->body.find("BadDigest") != std::string::npos)
        return CommunityStatus::make(Kind::Integrity, 400, "the upload did not match its checksum");
    // Timeouts, throttling and server errors count as Offline with their code kept: 503 gives
    // Offline, 403 gives Refused.
    if (code == 408 || code == 429 || code >= 500)
        return CommunityStatus::make(Kind::Offline, code);
    return CommunityStatus::make(Kind::Refused, code, "upload refused (HTTP " + std::to_string(code) + ")");
}

// Ok means the answer was understood, not that the share is live: a refused share also returns Ok,
// with out.state and out.refusal telling the outcome.
CommunityStatus HttpCommunityBackend::completeUpload(const UploadCompleteRequest& request,
                                                     UploadCompleteAnswer& out, Cancel cancel)
{
    out = UploadCompleteAnswer{};
    // A descriptorVersion of 0 means no descriptor: its length is not checked and it is not sent.
    // Any other version needs exactly 57 values.
    if (!isHexDigits(request.uploadId, 32) || request.name.empty() || request.drum.empty() || request.tags.size() > 8
        || (request.descriptorVersion != 0 && request.descriptor.size() != 57))
        return CommunityStatus::make(Kind::BadRequest, 0, "share details");
    std::string fields = "\"upload_id\":" + jsonQuote(lowerHex(request.uploadId)) + ",\"name\":"
                       + jsonQuote(request.name) + ",\"drum\":" + jsonQuote(request.drum)
                       + ",\"tags\":" + jsonStringList(request.tags) + ",\"description\":"
                       + jsonQuote(request.description) + ",\"preview_art\":" + std::to_string(request.previewArt);
    if (request.descriptorVersion != 0) {
        std::vector<std::uint8_t> raw;
        raw.reserve(57 * 4);
        for (const float f : request.descriptor) {
            // NaN and infinity are refused before anything is sent.
            if (!std::isfinite(f))
                return CommunityStatus::make(Kind::BadRequest, 0, "descriptor");
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            // Shifting writes the low byte first on any host, so 1.0f (0x3F800000) becomes 00 00
            // 80 3F. The 57 floats give 228 bytes, or 304 base64 characters without padding.
            for (int k = 0; k < 4; ++k)
                raw.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
        fields += ",\"descriptor_version\":" + std::to_string(request.descriptorVersion)
                + ",\"descriptor\":" + jsonQuote(base64Encode(raw.data(), raw.size()));
    }
    JsonValue answer;
    if (CommunityStatus s = postOp("upload-complete", fields, answer, cancel); !s.ok())
        return s;
    std::string state;
    if (!readString(answer, "zem_id", out.zemId, 64) || !isPlainId(out.zemId)
        || !readInteger(answer, "version", out.version, kLargestCount, false) || !readString(answer, "state", state, 32)
        || !readRefusal(answer, out.refusal))
        return CommunityStatus::make(Kind::Malformed, 200, "upload-complete answer shape");
    out.state = shareStateFromWord(state);
    // A state word this build does not know fails the call instead of reaching the caller as Ok.
    if (out.state == ShareState::Unknown)
        return CommunityStatus::make(Kind::Malformed, 200, "upload-complete state");
    return CommunityStatus::make(Kind::Ok, 0);
}

}  // namespace kv6::core::store::community
