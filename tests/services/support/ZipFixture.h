#pragma once
// Classic ZIP archives written from a description, for the archive checks: names,
// methods, sizes declared in the directory (no data needed for the large rows), external
// attributes, flags, extra fields, a comment, bytes before or after the archive.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test {

struct ZipEntrySpec {
    std::string name;
    std::string data;                           // the member's bytes
    std::uint16_t method = 0;                   // 8 deflates the data; others are written as given
    std::optional<std::uint32_t> declaredSize;  // an uncompressed size in the directory instead
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t flags = 0;
    std::uint16_t versionNeeded = 20;
    std::string extra;  // the central header's extra field, raw
};

struct ZipSpec {
    std::vector<ZipEntrySpec> entries;
    std::string comment;
    std::string prepended;  // before the archive; its offsets are not moved
    std::string appended;   // after the record
    bool zip64Locator = false;
};

inline ZipEntrySpec zipFolder(std::string name)
{
    ZipEntrySpec e;
    e.name = std::move(name);
    e.externalAttributes = 040755u << 16;
    return e;
}

namespace zipdetail {
inline void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline std::string deflateRaw(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
}  // namespace zipdetail

inline std::string makeZip(const ZipSpec& spec)
{
    using namespace zipdetail;
    std::string body, directory;
    for (const ZipEntrySpec& e : spec.entries) {
        const std::string stored = e.method == 8 ? deflateRaw(e.data) : e.data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint32_t size = e.declaredSize.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(body.size());
        put32(body, 0x04034B50);
        put16(body, e.versionNeeded);
        put16(body, e.flags);
        put16(body, e.method);
        put32(body, 0);  // time and date
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(stored.size()));
        put32(body, size);
        put16(body, static_cast<std::uint32_t>(e.name.size()));
        put16(body, 0);
        body += e.name + stored;

        put32(directory, 0x02014B50);
        put16(directory, (3u << 8) | 20);  // made by Unix
        put16(directory, e.versionNeeded);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, static_cast<std::uint32_t>(e.extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, e.externalAttributes);
        put32(directory, offset);
        directory += e.name + e.extra;
    }
    std::string out = spec.prepended + body + directory;
    const auto directoryOffset = static_cast<std::uint32_t>(body.size());
    if (spec.zip64Locator) {
        put32(out, 0x07064B50);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 1);
    }
    const auto count = static_cast<std::uint32_t>(spec.entries.size());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(directory.size() + (spec.zip64Locator ? 20 : 0)));
    put32(out, directoryOffset);
    put16(out, static_cast<std::uint32_t>(spec.comment.size()));
    return out + spec.comment + spec.appended;
}

}  // namespace kv6::test
