/*
 * Tests the checksum and hash functions, and the little-endian helpers, against known answers and
 * against themselves. CRC-32C and SHA-256 each have a portable and a hardware path, so their
 * fixtures force one path, run the same vectors on it, and return to automatic choice through a
 * guard. Further tests compare the two paths directly and feed one message in pieces, which must
 * give the one-shot result. The forced path outlives a single call, so a test that forces one
 * needs a guard in scope.
 */
#include "runtime/Bytes.h"
#include "runtime/Checksums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using kv6::fmt::Crc32cPath;

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes)
{
    std::string s;
    // Two hex digits and the terminating zero. Bytes below 0x10 keep their leading zero, so {0x0a,
    // 0xff} gives "0aff".
    char b[3];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Byte i is i * mul modulo 256: with mul 7, index 37 gives 259, stored as 3. The multipliers used
// here are odd, so 256 successive bytes are all different and a misplaced byte shows up. With mul
// 1 the result is a plain ramp.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned mul = 7)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * mul);
    return v;
}

// Restores automatic dispatch after a test forced a path.
struct Crc32cPathGuard {
    // Running in a destructor, the reset also happens when a fatal assertion or a skip leaves the
    // test early.
    ~Crc32cPathGuard() { kv6::fmt::forceCrc32cPath(Crc32cPath::Auto); }
};

class Crc32cPaths : public ::testing::TestWithParam<Crc32cPath> {
protected:
    void SetUp() override
    {
        // A false result means the path cannot run here. Skipping inside SetUp keeps the test body
        // from running, so the other path is not tested under the wrong name.
        if (!kv6::fmt::forceCrc32cPath(GetParam()))
            GTEST_SKIP() << "this processor has no SSE4.2 CRC-32C instruction";
    }
    Crc32cPathGuard guard;
};

TEST_P(Crc32cPaths, StandardVectors)
{
    const std::string digits = "123456789";
    EXPECT_EQ(kv6::fmt::crc32c(digits.data(), digits.size()), 0xE3069283u);
    // Empty input leaves the starting value of all ones unchanged, and the final inversion turns
    // it into 0.
    EXPECT_EQ(kv6::fmt::crc32c(nullptr, 0), 0u);

    // iSCSI vectors (32-byte blocks).
    std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF), ramp = pattern(32, 1);
    EXPECT_EQ(kv6::fmt::crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
    EXPECT_EQ(kv6::fmt::crc32c(ones.data(), ones.size()), 0x62A8AB43u);
    EXPECT_EQ(kv6::fmt::crc32c(ramp.data(), ramp.size()), 0x46DD794Eu);
}

TEST_P(Crc32cPaths, SplitAtEveryPointEqualsOneShot)
{
    const auto data = pattern(77, 13);
    const std::uint32_t whole = kv6::fmt::crc32c(data.data(), data.size());
    // Cuts at 0 and at 77 are included, so one of the two updates gets no bytes and must hand the
    // running value on unchanged.
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        // The update function works on the raw state: the caller supplies the all-ones start and
        // inverts the result at the end, as the comparison with ~running shows. Inverting between
        // the pieces would break the chain.
        std::uint32_t running = 0xFFFFFFFFu;
        running = kv6::fmt::crc32cUpdate(running, data.data(), cut);
        running = kv6::fmt::crc32cUpdate(running, data.data() + cut, data.size() - cut);
        EXPECT_EQ(~running, whole) << "cut at " << cut;
    }
}

// The lambda supplies the last part of the test name, as in
// BothPaths/Crc32cPaths.StandardVectors/Table, so a failure tells which path it came from.
INSTANTIATE_TEST_SUITE_P(BothPaths, Crc32cPaths, ::testing::Values(Crc32cPath::Table, Crc32cPath::Hardware),
                         [](const ::testing::TestParamInfo<Crc32cPath>& p) { return p.param == Crc32cPath::Table ? "Table" : "Hardware"; });

TEST(Crc32c, HardwareAndTableAgreeOnEveryLengthAndAlignment)
{
    // The loops below call the hardware function by name instead of going through the dispatcher,
    // so its availability has to be checked first.
    if (!kv6::fmt::crc32cHardwareAvailable())
        GTEST_SKIP() << "this processor has no SSE4.2 CRC-32C instruction";
    const auto data = pattern(300, 151);
    // Short, exactly 8, 8n+7 and long inputs, at odd start offsets too.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t len = 0; len + offset <= data.size(); ++len) {
            const auto* p = data.data() + offset;
            ASSERT_EQ(kv6::fmt::crc32cUpdateTable(0x12345678u, p, len),
                      kv6::fmt::crc32cUpdateHardware(0x12345678u, p, len))
                << "offset " << offset << " length " << len;
        }
}

TEST(Crc32Ieee, StandardVectorAndIncremental)
{
    const std::string digits = "123456789";
    EXPECT_EQ(kv6::fmt::crc32Ieee(digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(kv6::fmt::crc32Ieee(nullptr, 0), 0u);
    const auto data = pattern(45);
    // Same raw-state convention as for CRC-32C. The 45 bytes are cut into 17 and 28, so neither
    // piece is a multiple of 8.
    std::uint32_t running = kv6::fmt::crc32IeeeUpdate(0xFFFFFFFFu, data.data(), 17);
    running = kv6::fmt::crc32IeeeUpdate(running, data.data() + 17, data.size() - 17);
    EXPECT_EQ(~running, kv6::fmt::crc32Ieee(data.data(), data.size()));
}

// Expected digests are from an independent BLAKE2b implementation (RFC 7693
// parameter block with the digest size, no key).
TEST(Blake2b, UnkeyedDigestsOfSixteenAndThirtyTwoBytes)
{
    struct Case {
        std::vector<std::uint8_t> input;
        const char* d16;
        const char* d32;
    };
    // 256 bytes are exactly two BLAKE2b blocks of 128. The last one must be compressed with the
    // final flag, so an implementation that handles full blocks as soon as they arrive fails on
    // this case.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    const Case cases[] = {
        { {}, "cae66941d9efbd404e4d88758ea67670",
          "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8" },
        { { 'a', 'b', 'c' }, "cf4ab791c62b8d2b2109c90275287816",
          "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319" },
        { all, "c2472c0ac37a8dbdb25f05ada0d82643",
          "39a7eb9fedc19aabc83425c6755dd90e6f9d0c804964a1f4aaeea3b9fb599835" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(kv6::fmt::blake2b128(c.input.data(), c.input.size())), c.d16);
        EXPECT_EQ(hex(kv6::fmt::blake2b256(c.input.data(), c.input.size())), c.d32);
    }
    // The digest size is part of the parameter block: not a prefix of BLAKE2b-512("").
    EXPECT_NE(hex(kv6::fmt::blake2b128(nullptr, 0)), "786a02f742015903c6c6fd852552d272");
}

using kv6::core::Sha256Path;

// Restores automatic dispatch after a test forced a SHA-256 path.
struct Sha256PathGuard {
    ~Sha256PathGuard() { kv6::core::forceSha256Path(Sha256Path::Auto); }
};

class Sha256Paths : public ::testing::TestWithParam<Sha256Path> {
protected:
    void SetUp() override
    {
        // Same contract as in the CRC fixture: an unavailable path is skipped, and the guard
        // member restores the automatic choice when the fixture is destroyed.
        if (!kv6::core::forceSha256Path(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    Sha256PathGuard guard;
};

TEST_P(Sha256Paths, FipsVectors)
{
    // One million bytes are 15625 blocks of 64 with nothing left over, so the padding takes up a
    // block of its own.
    const std::string million(1000000, 'a');
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(kv6::core::sha256(c.input.data(), c.input.size())), c.digest) << c.input.size();
}

TEST_P(Sha256Paths, PaddingBoundariesAndPiecewiseAbsorb)
{
    // Lengths around the 56-byte padding limit and the block size; bytes i*7.
    const struct {
        std::size_t n;
        const char* digest;
    } cases[] = {
        { 55, "576a1bf8d4478657e6dc4af9398544765c2a92cde28478b019235cfed315fc09" },
        { 56, "9b20501dfd1d99161c257950f3444f3e49230c351c5c8e0943ef369f85f5205d" },
        { 63, "30b345906b493f06f69444b6521113511c242f30e29840462950035043682f1e" },
        { 64, "d8bc63b4fc1156e5e7d95a418b9bf54cd3174bedbc2db40f74895349b229b3c0" },
        { 65, "1ee23b0fbcaecc1aff4a9e8f1645f35ab2c8e13609cd73b68df8b5e3f63ce073" },
        { 119, "7a6589821178918ca8d9edaba5abfc1e9b2669564f4469b66885379c1530b2c8" },
        { 120, "655250427d56b1b0eeb8497d21428704273458a01772d6881b65c0abac0f8a98" },
    };
    // Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 still fits one block, while
    // 56 + 9 = 65 needs a second; likewise 119 ends exactly at two blocks and 120 needs a third.
    for (const auto& c : cases) {
        const auto data = pattern(c.n);
        EXPECT_EQ(hex(kv6::core::sha256(data.data(), data.size())), c.digest) << c.n;
        // Odd piece sizes cross the block buffer at every position.
        kv6::core::Sha256 s;
        // Piece sizes run from 1 to 9 and start over, and min() shortens the last one. For 56
        // bytes the position reaches 55 with step 5, so the final piece is 1 byte.
        for (std::size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step % 9 + 1)
            s.update(data.data() + pos, std::min(step, data.size() - pos));
        EXPECT_EQ(hex(s.finish()), c.digest) << c.n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Sha256Paths, ::testing::Values(Sha256Path::Software, Sha256Path::Hardware),
                         [](const ::testing::TestParamInfo<Sha256Path>& p) {
                             return p.param == Sha256Path::Software ? "Software" : "Hardware";
                         });

// Leaves the path forced on return, so the caller must hold a Sha256PathGuard. The result of
// forcing is not looked at, so hardware support has to be established before the call.
std::array<std::uint8_t, 32> sha256On(Sha256Path path, const std::uint8_t* p, std::size_t n)
{
    kv6::core::forceSha256Path(path);
    return kv6::core::sha256(p, n);
}

// The hardware path against the software one: every length up to 300 at odd start
// offsets (unaligned loads), then every way to cut a message into three updates.
TEST(Sha256, HardwareAndSoftwareAgreeOnEveryLengthAndSplit)
{
    if (!kv6::core::sha256HardwareAvailable())
        GTEST_SKIP() << "this processor has no SHA extensions";
    Sha256PathGuard guard;
    // The fixed seed gives the same bytes on every run, so a reported length or cut can be
    // reproduced.
    std::mt19937 random(20270101u);
    // 308 bytes leave room for the longest length, 300, behind the largest offset, 7.
    std::vector<std::uint8_t> data(308);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    for (std::size_t len = 0; len <= 300; ++len) {
        // The start offset follows the length: length 9 starts at 1 and length 300 at 4, so all
        // eight offsets come up many times.
        const auto* p = data.data() + len % 8;
        ASSERT_EQ(hex(sha256On(Sha256Path::Hardware, p, len)), hex(sha256On(Sha256Path::Software, p, len)))
            << "length " << len;
    }

    const std::size_t n = 200;
    const auto whole = sha256On(Sha256Path::Software, data.data(), n);
    for (const Sha256Path path : {Sha256Path::Software, Sha256Path::Hardware}) {
        // Needed on both rounds, because the reference digest above left the software path forced.
        kv6::core::forceSha256Path(path);
        // With a <= b <= 200, any of the three pieces may be empty, alone or together with
        // another. That makes 20301 pairs of cuts for each path, and ASSERT stops at the first
        // mismatch instead of reporting thousands.
        for (std::size_t a = 0; a <= n; ++a)
            for (std::size_t b = a; b <= n; ++b) {
                kv6::core::Sha256 s;
                s.update(data.data(), a);
                s.update(data.data() + a, b - a);
                s.update(data.data() + b, n - b);
                ASSERT_EQ(s.finish(), whole) << (path == Sha256Path::Hardware ? "hardware" : "software")
                                             << " cuts at " << a << " and " << b;
            }
    }
}

TEST(Bytes, LittleEndianReadersAndWriters)
{
    std::vector<std::uint8_t> out;
    kv6::core::appendLe(out, 0x01020304u);
    EXPECT_EQ(out, (std::vector<std::uint8_t> { 0x04, 0x03, 0x02, 0x01 }));
    kv6::core::appendLe16(out, 0xA1B2);
    kv6::core::appendLe64(out, 0x1122334455667788ull);
    const std::vector<std::uint8_t> expected { 0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x88, 0x77,
                                               0x66, 0x55, 0x44, 0x33, 0x22, 0x11 };
    EXPECT_EQ(out, expected);
    EXPECT_EQ(kv6::core::readLe32(out.data()), 0x01020304u);
    EXPECT_EQ(kv6::core::readLe16(out.data() + 4), 0xA1B2u);
    // The 64-bit value starts at offset 6, behind 4 + 2 bytes, so the reader also has to cope with
    // a position that is no multiple of its size.
    EXPECT_EQ(kv6::core::readLe64(out.data() + 6), 0x1122334455667788ull);

    // Sign and float round trips, and the high bit of each byte.
    std::uint8_t b[8];
    kv6::core::writeLe16(b, 0x8001);
    // The high bit must become the sign: 0x8001 is 32769, and 32769 - 65536 = -32767.
    EXPECT_EQ(kv6::core::readLeI16(b), -32767);
    kv6::core::writeLe32(b, 0xFFFFFFFEu);
    EXPECT_EQ(kv6::core::readLeI32(b), -2);
    kv6::core::writeLe64(b, 0x8000000000000000ull);
    EXPECT_EQ(kv6::core::readLeI64(b), INT64_MIN);
    kv6::core::writeLeF32(b, -1.5f);
    // -1.5f has the bit pattern 0xBFC00000, and its top byte comes last in little-endian order.
    EXPECT_EQ(b[3], 0xBF);
    EXPECT_EQ(kv6::core::readLeF32(b), -1.5f);
    kv6::core::writeLeF64(b, 0.1);
    // 0.1 has no exact binary form, but the bits are only copied, so exact equality is the right
    // check.
    EXPECT_EQ(kv6::core::readLeF64(b), 0.1);
}

}  // namespace
