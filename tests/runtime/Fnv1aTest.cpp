#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace kv6::rt;

TEST(Fnv1a, PublishedVectors)
{
    struct Case {
        const char* text;
        std::uint64_t h64;
        std::uint32_t h32;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ull, 0x811c9dc5u},
        {"a", 0xaf63dc4c8601ec8cull, 0xe40c292cu},
        {"foobar", 0x85944171f73967e8ull, 0xbf9cf968u},
    };
    for (const Case& c : cases) {
        const std::size_t n = std::strlen(c.text);
        EXPECT_EQ(fnv1a64Bytes(kFnv1a64Basis, c.text, n), c.h64) << '"' << c.text << '"';
        EXPECT_EQ(fnv1a32Bytes(kFnv1a32Basis, c.text, n), c.h32) << '"' << c.text << '"';
        Fnv1a64 h64;
        h64.bytes(c.text, n);
        EXPECT_EQ(h64.state, c.h64) << '"' << c.text << '"';
        Fnv1a32 h32;
        h32.bytes(c.text, n);
        EXPECT_EQ(h32.state, c.h32) << '"' << c.text << '"';
    }
}

// What callers build on: names hashed in two pieces, a path's bytes fed one step
// each, and values fed as their bytes from the lowest, as records on disk were keyed.
TEST(Fnv1a, PiecesBytesAsWordsAndValuesLowestByteFirst)
{
    EXPECT_EQ(fnv1a64Bytes(fnv1a64Bytes(kFnv1a64Basis, "foo", 3), "bar", 3), 0x85944171f73967e8ull);

    std::uint64_t stepped = 0x14650fb0739d0383ull;
    for (const unsigned char c : {'f', 'o', 'o', 'b', 'a', 'r'})
        stepped = fnv1a64Mix(stepped, c);
    EXPECT_EQ(stepped, fnv1a64Bytes(0x14650fb0739d0383ull, "foobar", 6));

    const unsigned char low[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    const unsigned char minusTwo[8] = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
    Fnv1a64 w;
    w.u64(0x0102030405060708ull);
    w.i64(-2);
    w.f64(1.0);
    const std::uint64_t want =
        fnv1a64Bytes(fnv1a64Bytes(fnv1a64Bytes(kFnv1a64Basis, low, 8), minusTwo, 8), one, 8);
    EXPECT_EQ(w.state, want);

    // A kit's key: its name, then the sample count's four bytes.
    Fnv1a32 k;
    k.bytes("a", 1);
    k.i32(1);
    const unsigned char a1[5] = {'a', 1, 0, 0, 0};
    EXPECT_EQ(k.state, fnv1a32Bytes(kFnv1a32Basis, a1, 5));
    Fnv1a32 k2;
    k2.u64(0x0102030405060708ull);
    k2.f64(1.0);
    EXPECT_EQ(k2.state, fnv1a32Bytes(fnv1a32Bytes(kFnv1a32Basis, low, 8), one, 8));
}

}  // namespace
