/*
 * Checks that compareId16 orders 16-byte ids like unsigned numbers read from the first byte on,
 * returning exactly -1, 0 or 1.
 */
#include "library/core/Ids.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(CompareId16, UnsignedBytesAndTheFirstDifferenceDecide)
{
    using Id = std::array<std::uint8_t, 16>;
    Id low{}, high{};
    low[0] = 0x7F;
    // As a signed byte 0x80 would be -128 and sort below 0x7F.
    high[0] = 0x80;
    EXPECT_EQ(kv6::lib::compareId16(high.data(), low.data()), 1);
    EXPECT_EQ(kv6::lib::compareId16(low.data(), high.data()), -1);
    Id a{}, b{};
    a[3] = 1;
    b[3] = 2;
    a[15] = 0xFF;  // a later difference does not count
    EXPECT_EQ(kv6::lib::compareId16(a.data(), b.data()), -1);
    b = a;
    EXPECT_EQ(kv6::lib::compareId16(a.data(), b.data()), 0);
    b[15] = 0xFE;
    EXPECT_EQ(kv6::lib::compareId16(a.data(), b.data()), 1);
}

}  // namespace
