/*
 * Turns hex text into bytes and bytes into lowercase hex, so tests can write and compare encodings
 * as text.
 */
#pragma once
// Hex text <-> bytes for byte-exact expectations.
#include <cstdint>
#include <string>
#include <string_view>

#include "format/Bytes.h"

namespace kv6::fmt::testing {

inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // hi holds the first digit of a pair and -1 when none is waiting: "4F" gives 4, then 4 *
        // 16 + 15 = 79.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(std::uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

}  // namespace kv6::fmt::testing
