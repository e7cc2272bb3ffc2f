#pragma once
// Small helpers of the state format tests: hex, digests, framing by hand.
#include "runtime/Checksums.h"
#include "state/StateBlock.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace kv6::state::test {

inline Bytes hex(std::string_view text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHex(const Bytes& b)
{
    std::string s;
    char buf[3];
    for (auto v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

inline std::string sha256Hex(const Bytes& b)
{
    const auto d = core::sha256(b.data(), b.size());
    return toHex(Bytes(d.begin(), d.end()));
}

// A chunk framed by hand around payload (padded here), with an optional
// chunk version and a CRC that can be left wrong.
inline Bytes frame(const char* tag, Bytes payload, bool padTo16 = true)
{
    if (padTo16)
        while (payload.size() % 16 != 0)
            payload.push_back(0);
    const auto* t = reinterpret_cast<const std::uint8_t*>(tag);
    Bytes c(t, t + 4);
    c.reserve(28 + payload.size());
    putU32le(c, 1);
    putU64le(c, payload.size());
    putU64le(c, 0);
    putBytes(c, payload);
    putU32le(c, fmt::crc32c(c.data(), c.size()));
    return c;
}

// Recomputes the CRC of the chunk at offset `at` of a block.
inline void refreshCrc(Bytes& block, std::size_t at)
{
    const std::size_t L = static_cast<std::size_t>(loadU64(block.data() + at + 8));
    const std::uint32_t crc = fmt::crc32c(block.data() + at, 24 + L);
    for (int i = 0; i < 4; ++i)
        block[at + 24 + L + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

inline Bytes block(const Bytes& chunks)
{
    Bytes b;
    putBytes(b, "KV6S", 4);
    putU32le(b, 3);
    putU64le(b, chunks.size());
    putBytes(b, chunks);
    return b;
}

inline StateReadResult read(const Bytes& b, PluginStateModel& target)
{
    StateReadResult r;
    readStateBlock(r, b.data(), b.size(), target);
    return r;
}

}  // namespace kv6::state::test
