/*
 * Turns bytes into text and computes the checksum that the file tests put into their own images
 * and compare with.
 */
#pragma once
// Lower-case hexadecimal of bytes and a bitwise CRC-32C, for the file tests.
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::test::library {

inline std::string hex(const std::uint8_t* b, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += {digits[b[i] >> 4], digits[b[i] & 15]};
    return s;
}

// Works for anything with data() and size() over bytes, such as a vector or a hash.
template <typename Container>
std::string hex(const Container& c)
{
    return hex(c.data(), c.size());
}

// Bits go in lowest first. Without input the two inversions cancel and the result is 0.
inline std::uint32_t crc32cOf(const std::vector<std::uint8_t>& b)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t x : b) {
        c ^= x;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1u) != 0 ? 0x82F63B78u : 0u);
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kv6::test::library
