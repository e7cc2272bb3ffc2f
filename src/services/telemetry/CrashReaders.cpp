// Readers of crash records found on disk. Every offset is checked in 64-bit
// arithmetic against the length before a byte is read; hostile files end the read.
#include "services/telemetry/CrashReports.h"

#include <cstring>

namespace kv6::telem {
namespace {

// Little-endian, built byte by byte, so the offset need not be aligned. It checks nothing: callers
// first make sure that four bytes at `at` exist.
std::uint32_t u32At(const char* b, std::uint64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b + at);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether n bytes at `at` lie inside the data.
bool inside(std::uint64_t at, std::uint64_t n, std::uint64_t length) { return at <= length && n <= length - at; }

// A value that is not an object gives an empty image instead of being left out, so positions in
// the image list still match the frames' imageIndex.
IpsImage imageOf(const JsonValue& v)
{
    IpsImage i;
    if (v.kind != JsonValue::Kind::Object)
        return i;
    i.name = stringField(v.member("name"));
    i.path = stringField(v.member("path"));
    i.uuid = stringField(v.member("uuid"));
    i.arch = stringField(v.member("arch"));
    i.bundleId = stringField(v.member("CFBundleIdentifier"));
    i.base = unsignedField(v.member("base"));
    i.size = unsignedField(v.member("size"));
    return i;
}

IpsFrame frameOf(const JsonValue& v)
{
    IpsFrame f;
    if (v.kind != JsonValue::Kind::Object)
        return f;
    // Index 0 is a real image, so -1 stands for a missing one.
    f.imageIndex = static_cast<std::int32_t>(signedField(v.member("imageIndex"), -1));
    f.imageOffset = unsignedField(v.member("imageOffset"));
    f.symbol = stringField(v.member("symbol"));
    return f;
}

// Takes plain digits alone, no sign or blank. `value` can hold a partial number after a false
// return.
bool digitsAt(const std::string& s, std::size_t at, std::size_t n, int& value)
{
    if (at + n > s.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date (days-from-civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year. Example 2024-03-01: era 5, yoe 24, doy 0, doe 24 * 365 + 6 = 8766, and
    // 5 * 146097 + 8766 - 719468 = 19783 days.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool startsWith(const char* b, std::size_t n, const char* word)
{
    const std::size_t w = std::strlen(word);
    return n >= w && std::memcmp(b, word, w) == 0;
}

std::size_t findIn(const char* b, std::size_t n, std::size_t from, const char* word, std::size_t w)
{
    if (w == 0 || n < w)
        return std::string::npos;
    for (std::size_t i = from; i + w <= n; ++i)
        if (b[i] == word[0] && std::memcmp(b + i, word, w) == 0)
            return i;
    return std::string::npos;
}

}  // namespace

// Turns a text such as "2024-03-01 12:30:45.1234 +0200" into UTC milliseconds since 1970; that one
// gives 19783 * 86400 + 45045 - 7200 = 1709289045 seconds, thus 1709289045123. A text that does
// not fit the form gives 0.
std::int64_t ipsLaunchMs(const std::string& s)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes before the separators are indexed; 19 characters reach to the last
    // digit of the seconds.
    if (!digitsAt(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, month) || s[7] != '-'
        || !digitsAt(s, 8, 2, day) || s[10] != ' ' || !digitsAt(s, 11, 2, hour) || s[13] != ':'
        || !digitsAt(s, 14, 2, minute) || s[16] != ':' || !digitsAt(s, 17, 2, second))
        return 0;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return 0;
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t first = at;
        static constexpr int kWeights[] = {100, 10, 1};
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Weights go by position: ".5" gives 500 and ".1234" gives 123; digits past the third
            // are passed over, not rounded.
            if (at - first < 3)
                fraction += (s[at] - '0') * kWeights[at - first];
            ++at;
        }
        if (at == first)
            return 0;
    }
    int zoneHours = 0, zoneMinutes = 0;
    // Exactly six characters must remain, a blank, a sign and four digits, so text after the zone
    // fails the whole parse.
    if (at + 6 != s.size() || s[at] != ' ' || (s[at + 1] != '+' && s[at + 1] != '-')
        || !digitsAt(s, at + 2, 2, zoneHours) || !digitsAt(s, at + 4, 2, zoneMinutes))
        return 0;
    const std::int64_t sign = s[at + 1] == '-' ? -1 : 1;
    // A day past the month's end rolls into the next month.
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), 1) + day - 1;
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second
                              - sign * (zoneHours * 3600 + zoneMinutes * 60);
    return secs * 1000 + fraction;
}

// The bytes hold two JSON objects in a row, a header and then a body, so the second cursor starts
// where the first stopped. If either cannot be read, the result is a default report, not a
// half-filled one.
IpsReport readIpsReport(const char* bytes, std::size_t length)
{
    IpsReport r;
    JsonCursor first{bytes, length, 0, 0, false};
    JsonValue header = parseJsonValue(first);
    if (first.failed || header.kind != JsonValue::Kind::Object)
        return IpsReport{};
    JsonCursor second{bytes, length, first.pos, 0, false};
    JsonValue body = parseJsonValue(second);
    if (second.failed || body.kind != JsonValue::Kind::Object)
        return IpsReport{};
    r.appName = stringField(header.member("app_name"));
    r.appVersion = stringField(header.member("app_version"));
    r.osVersion = stringField(header.member("os_version"));
    r.incidentId = stringField(header.member("incident_id"));
    r.bugType = stringField(header.member("bug_type"));
    r.procName = stringField(body.member("procName"));
    r.procPath = stringField(body.member("procPath"));
    const JsonValue& exception = body.member("exception");
    r.exceptionType = stringField(exception.member("type"));
    r.exceptionSignal = stringField(exception.member("signal"));
    r.exceptionSubtype = stringField(exception.member("subtype"));
    r.captureTime = stringField(body.member("captureTime"));
    r.pid = signedField(body.member("pid"));
    r.procLaunchMs = ipsLaunchMs(stringField(body.member("procLaunch")));
    r.faultingThread = static_cast<std::int32_t>(signedField(body.member("faultingThread"), -1));
    const JsonValue& threads = body.member("threads");
    // A negative or absent faulting thread falls back to thread 0; an index past the list leaves
    // the frames empty.
    const std::size_t index = r.faultingThread < 0 ? 0 : static_cast<std::size_t>(r.faultingThread);
    if (threads.kind == JsonValue::Kind::Array && index < threads.items.size()) {
        const JsonValue& thread = threads.items[index];
        const JsonValue& frames = thread.member("frames");
        if (thread.kind == JsonValue::Kind::Object)
            for (const JsonValue& f : frames.items)
                r.frames.push_back(frameOf(f));
    }
    for (const JsonValue& i : body.member("usedImages").items)
        r.images.push_back(imageOf(i));
    // Moved last, because the fields above are read from these values, and `threads` and
    // `exception` refer into the body.
    r.header = std::move(header);
    r.body = std::move(body);
    r.ok = true;
    return r;
}

bool isOwnImage(const IpsImage& image) noexcept
{
    for (const std::string* s : {&image.path, &image.name})
        if (s->find("Kolvaren 6") != std::string::npos || s->find("kolvaren6") != std::string::npos)
            return true;
    return image.bundleId.rfind("com.quillorylabs.kolvaren6", 0) == 0;
}

// A directory entry or module list that does not fit ends the read before ok is set, and what was
// read until then stays in the result. Other stream types are passed over.
MinidumpFacts readMinidump(const char* b, std::size_t length)
{
    MinidumpFacts m;
    const std::uint64_t n = length;
    // 24 bytes cover the header fields read below, up to the time stamp at 20 to 23.
    if (n < 24 || std::memcmp(b, "MDMP", 4) != 0)
        return m;
    const std::uint32_t streams = u32At(b, 8);
    const std::uint64_t directory = u32At(b, 12);
    m.timeDateStamp = u32At(b, 20);
    if (streams > 4096)
        return m;
    for (std::uint32_t s = 0; s < streams; ++s) {
        const std::uint64_t entry = directory + 12ull * s;
        if (!inside(entry, 12, n))
            return m;
        const std::uint32_t type = u32At(b, entry);
        const std::uint32_t dataSize = u32At(b, entry + 4);
        const std::uint64_t rva = u32At(b, entry + 8);
        if (type == 6) {
            // An exception record out of range is skipped without failing the read, unlike a
            // module list out of range.
            if (inside(rva + 8, 4, n)) {
                m.hasException = true;
                m.exceptionCode = u32At(b, rva + 8);
            }
        } else if (type == 4) {
            if (!inside(rva, 4, n))
                return m;
            const std::uint32_t modules = u32At(b, rva);
            if (modules > 8192)
                return m;
            for (std::uint32_t k = 0; k < modules; ++k) {
                // Entries of 108 bytes follow a 4-byte count, with the name's offset 20 bytes in:
                // for a list at 260 the fields read are at 284, 392 and so on.
                const std::uint64_t nameRvaAt = rva + 4 + 108ull * k + 20;
                if (!inside(nameRvaAt, 4, n))
                    return m;
                const std::uint64_t nameRva = u32At(b, nameRvaAt);
                if (!inside(nameRva, 4, n))
                    return m;
                const std::uint32_t bytes = u32At(b, nameRva);
                if (bytes > 65536)
                    return m;
                std::string name;
                // A name that runs past the end stays empty but is still added, so moduleNames
                // keeps the order and number of the entries.
                if (inside(nameRva + 4, bytes, n)) {
                    const auto* p = reinterpret_cast<const unsigned char*>(b + nameRva + 4);
                    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
                        const std::uint32_t unit = p[i] | static_cast<std::uint32_t>(p[i + 1]) << 8;
                        if (p[i + 1] >= 0xD8 && p[i + 1] <= 0xDB && i + 3 < bytes) {
                            const std::uint32_t low = p[i + 2] | static_cast<std::uint32_t>(p[i + 3]) << 8;
                            // Joins a surrogate pair; the constant is 0xD800 * 1024 + 0xDC00 -
                            // 0x10000. D83D DE00 gives 55357 * 1024 + 56832 - 56613888 = 128512,
                            // which is U+1F600. The extra step of i passes the second unit.
                            appendUtf8(name, unit * 1024 + low - 56613888u);
                            i += 2;
                        } else {
                            appendUtf8(name, unit);
                        }
                    }
                }
                m.moduleNames.push_back(std::move(name));
            }
        } else if (type == 15) {
            if (dataSize >= 24 && inside(rva, 16, n)) {
                // Flag 1 says the process id is valid, flag 2 the process times; the dumps laid
                // out by prepareDump set both.
                const std::uint32_t flags = u32At(b, rva + 4) & 0xFFu;
                if ((flags & 1u) != 0)
                    m.processId = u32At(b, rva + 8);
                if ((flags & 2u) != 0)
                    m.processCreateTime = u32At(b, rva + 12);
            }
        }
    }
    m.ok = true;
    return m;
}

// Pulls a minidump and the short text fields out of a multipart form body. The boundary is taken
// from the first line, dashes included, since the function gets the bytes without a content type.
MultipartDump readMultipartDump(const char* b, std::size_t n)
{
    MultipartDump out;
    if (n < 2 || b[0] != '-' || b[1] != '-')
        return out;
    // Searching 201 bytes finds a line end up to index 200, the longest first line accepted.
    const void* lf = std::memchr(b, '\n', std::min<std::size_t>(n, 201));
    if (lf == nullptr)
        return out;
    const std::size_t firstLf = static_cast<std::size_t>(static_cast<const char*>(lf) - b);
    if (firstLf < 8 || firstLf > 200)
        return out;
    std::string boundary(b, firstLf);
    if (!boundary.empty() && boundary.back() == '\r')
        boundary.pop_back();
    std::size_t pos = firstLf + 1;
    bool taken = false;
    for (int part = 0; part < 512; ++part) {
        const std::size_t at = findIn(b, n, pos, boundary.data(), boundary.size());
        std::size_t end = at == std::string::npos ? n : at;
        // The line end before a boundary belongs to the boundary, not to the part; a dump would
        // otherwise gain one or two bytes. Without a next boundary the part runs to the end of the
        // data.
        if (end >= pos + 2 && b[end - 2] == '\r' && b[end - 1] == '\n')
            end -= 2;
        else if (end >= pos + 1 && b[end - 1] == '\n')
            end -= 1;
        const char* p = b + pos;
        const std::size_t size = end > pos ? end - pos : 0;
        std::size_t headerEnd = findIn(p, size, 0, "\r\n\r\n", 4), bodyAt = 0;
        if (headerEnd != std::string::npos) {
            bodyAt = headerEnd + 4;
        } else if ((headerEnd = findIn(p, size, 0, "\n\n", 2)) != std::string::npos) {
            bodyAt = headerEnd + 2;
        }
        if (headerEnd != std::string::npos && headerEnd >= 6) {
            const std::size_t nameAt = findIn(p, headerEnd, 0, "name=\"", 6);
            if (nameAt != std::string::npos) {
                const std::size_t from = nameAt + 6;
                const std::size_t quote = findIn(p, headerEnd, from, "\"", 1);
                const std::string name = quote == std::string::npos ? std::string() : std::string(p + from, quote - from);
                const bool hasFile = headerEnd >= 10 && findIn(p, headerEnd, 0, "filename=\"", 10) != std::string::npos;
                const char* body = p + bodyAt;
                const std::size_t bodySize = size - bodyAt;
                if (bodySize >= 4 && std::memcmp(body, "MDMP", 4) == 0) {
                    // The first dump is kept until one named upload_file_minidump comes, which
                    // replaces it.
                    if (!taken || name == "upload_file_minidump") {
                        out.dump.assign(body, bodySize);
                        taken = true;
                    }
                } else if (!hasFile && bodySize <= 4096) {
                    std::size_t keep = bodySize;
                    while (keep > 0 && (body[keep - 1] == '\r' || body[keep - 1] == '\n'))
                        --keep;
                    out.fields.emplace_back(name, std::string(body, keep));
                }
            }
        }
        if (at == std::string::npos)
            break;
        pos = at + boundary.size();
        // Two dashes right after the boundary mark the end of the form; otherwise a line end is
        // skipped and the next part begins.
        if (startsWith(b + pos, n - pos, "--"))
            break;
        if (pos < n && b[pos] == '\r')
            ++pos;
        if (pos < n && b[pos] == '\n')
            ++pos;
        if (pos >= n)
            break;
    }
    out.found = !out.dump.empty();
    return out;
}

}  // namespace kv6::telem
