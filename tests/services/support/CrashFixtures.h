/*
 * Builds crash records as byte strings in memory and puts them on disk with a chosen age.
 * Minidump::bytes() writes its numbers through put32, which lengthens the string as needed, so
 * later offsets are taken from positions already reached. multipart() joins parts whose header
 * lines come from field() and filePart(), and plant() writes any finished string to a file before
 * setting its time. Results of the file operations are dropped, so a failed write shows only when
 * a test reads the file.
 */
#pragma once
// Small writers of crash records for the telemetry tests: minidumps in the Microsoft
// layout, crash-upload bodies in multipart form, ".ips" reports, and files planted
// with a chosen modification time.
#include <juce_core/juce_core.h>

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// Little-endian whatever the host: 0xA793 becomes 93 A7 00 00. A string that is too short is
// filled with zeros up to at + 4; a longer one keeps its length.
inline void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Correct for ASCII only, where the high byte is zero. No terminator is added, so "ab" gives 4
// bytes.
inline std::string utf16le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A minidump: header, directory, then the streams in order.
struct Minidump {
    std::uint32_t timeDateStamp = 0;
    bool exception = true;
    std::uint32_t exceptionCode = 11;
    bool misc = true;
    // miscSize is only the declared size; the stream takes 24 bytes whatever it says.
    std::uint32_t miscSize = 24, miscFlags = 3, pid = 0, createTime = 0;
    std::vector<std::string> modules;  // UTF-16LE bytes of each name
    std::string tail;                  // bytes appended after everything (paths and such)

    std::string bytes() const
    {
        // The module list is counted without a condition because it is written even when empty.
        // With all three streams, the data starts at 32 + 12 * 3 = 68.
        std::uint32_t streams = (exception ? 1u : 0u) + (misc ? 1u : 0u) + 1u;
        std::string b(32, '\0');
        b.replace(0, 4, "MDMP");
        put32(b, 4, 0xA793);
        put32(b, 8, streams);
        put32(b, 12, 32);
        put32(b, 20, timeDateStamp);
        // `dir` walks through the directory and `at` through the stream data. entry() must run
        // exactly `streams` times, or the directory would leave a gap or run into the data.
        std::size_t dir = 32, at = 32 + 12 * streams;
        b.resize(at, '\0');
        auto entry = [&](std::uint32_t type, std::uint32_t size, std::uint32_t rva) {
            put32(b, dir, type);
            put32(b, dir + 4, size);
            put32(b, dir + 8, rva);
            dir += 12;
        };
        if (exception) {
            entry(6, 168, static_cast<std::uint32_t>(at));
            b.resize(at + 168, '\0');
            put32(b, at + 8, exceptionCode);
            at += 168;
        }
        if (misc) {
            entry(15, miscSize, static_cast<std::uint32_t>(at));
            b.resize(at + 24, '\0');
            put32(b, at, miscSize);
            put32(b, at + 4, miscFlags);
            put32(b, at + 8, pid);
            put32(b, at + 12, createTime);
            at += 24;
        }
        const std::size_t list = at;
        const std::size_t listBytes = 4 + 108 * modules.size();
        // Room for all records comes first, so the names land behind the list. Two modules take 4
        // + 108 * 2 = 220 bytes.
        b.resize(list + listBytes, '\0');
        put32(b, list, static_cast<std::uint32_t>(modules.size()));
        for (std::size_t k = 0; k < modules.size(); ++k) {
            // Taken before put32 lengthens the string; the name then follows its 4-byte length
            // directly. That length counts bytes, not characters.
            const std::size_t nameAt = b.size();
            put32(b, list + 4 + 108 * k + 20, static_cast<std::uint32_t>(nameAt));
            put32(b, nameAt, static_cast<std::uint32_t>(modules[k].size()));
            b += modules[k];
        }
        entry(4, static_cast<std::uint32_t>(listBytes), static_cast<std::uint32_t>(list));
        // No directory entry covers the tail.
        return b + tail;
    }
};

// A crash-upload body: parts of (header lines, body).
inline std::string multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string out;
    for (const auto& [header, body] : parts)
        out += "--" + boundary + "\r\n" + header + "\r\n\r\n" + body + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

inline std::string field(const std::string& name) { return "Content-Disposition: form-data; name=\"" + name + "\""; }
inline std::string filePart(const std::string& name)
{
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"x.dmp\"";
}

inline void setMtimeMs(const juce::File& f, std::int64_t ms)
{
    // Access and modification time are both set: 1500 ms becomes 1 s and 500000 µs.
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    (void) ::utimes(f.getFullPathName().toRawUTF8(), times);
}

inline juce::File plant(const juce::File& f, const std::string& bytes, std::int64_t mtimeMs = 0)
{
    (void) f.getParentDirectory().createDirectory();
    if (bytes.empty())
        (void) f.replaceWithText({});  // replaceWithData deletes the file for no bytes
    else
        (void) f.replaceWithData(bytes.data(), bytes.size());
    // Has to follow the write, which would set a new time. With 0 the file keeps the time of
    // writing.
    if (mtimeMs > 0)
        setMtimeMs(f, mtimeMs);
    return f;
}

// An ".ips" report: a header line and a body document.
inline std::string ipsReport(const std::string& body, const std::string& header = R"({"app_name":"Host","bug_type":"309"})")
{
    return header + "\n" + body;
}

}  // namespace kv6::test
