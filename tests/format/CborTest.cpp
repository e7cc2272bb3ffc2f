/*
 * Checks that the CBOR reader accepts just the canonical form of a restricted profile and that the
 * writer produces it. Hex strings are decoded to bytes, read through typed calls or validated as
 * one raw item, and the result, error code and message are compared. The reader is stateful: map
 * keys and values must be asked for in turn, and finish succeeds only once every container is
 * closed and the input is used up. The randomized tests at the end tie both sides together, since
 * whatever validates must re-encode to the same bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Hex.h"
#include "fuzz/FuzzChecks.h"
#include "format/Cbor.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::toHex;

namespace {

// One input and the exact error it must give; the message is compared whole, so rewording an error
// in the reader breaks these rows.
struct Refusal {
    const char* input;
    ErrorCode code;
    const char* message;
};

// Reads the whole input as one item, the way readRawItem validates it.
Result<ByteView> validate(const Bytes& b) {
    // An error inside the item is returned before finish runs, so a message about trailing bytes
    // implies that the item itself was accepted.
    CborReader r(b);
    auto raw = r.readRawItem();
    if (!raw) return raw;
    auto fin = r.finish();
    if (!fin) return std::move(fin).error();
    return raw;
}

// A failed re-encode is recorded and yields empty bytes. An encoded item has at least one byte, so
// the caller's comparison then fails too.
Bytes reencode(ByteView item) {
    auto again = fuzz::reencode(item);
    EXPECT_TRUE(again.has_value());
    return again.value_or(Bytes{});
}

}  // namespace

TEST(CborReader, IntegerHeads) {
    {
        // 23 is the largest value that fits in the head byte itself.
        Bytes b = hex("17");
        CborReader r(b);
        EXPECT_EQ(*r.readUnsigned(), 23u);
        EXPECT_TRUE(r.finish().ok());
    }
    {
        Bytes b = hex("1B FFFFFFFFFFFFFFFF");
        CborReader r(b);
        EXPECT_EQ(*r.readUnsigned(), std::numeric_limits<std::uint64_t>::max());
    }
    // The first four hold the largest value of the next shorter form: 23, 255, 65535 and 2^32 - 1.
    // The last shows that the rule covers lengths as well: a 5-byte string whose length is put in
    // an extra byte.
    for (const char* in : {"18 17", "19 00FF", "1A 0000FFFF", "1B 00000000FFFFFFFF", "58 05 0102030405"}) {
        Bytes b = hex(in);
        CborReader r(b);
        auto v = r.readRawItem();
        EXPECT_EQ(v.code(), ErrorCode::CborNonCanonical) << in;
        EXPECT_EQ(v.message(), "integer/length not in shortest form") << in;
    }
}

TEST(CborReader, RefusalTable) {
    // The double 1.0 is reported as fitting single although it would fit half too, so the message
    // names the next smaller width, not the smallest. The rows with five containers end in an
    // empty one, which shows that opening it is already too deep. A2 01 00 01 00 repeats a key and
    // A2 02 00 01 00 steps back, and the two get different codes.
    const Refusal cases[] = {
        {"", ErrorCode::CborNonCanonical, "truncated CBOR item"},
        {"C0 00", ErrorCode::CborTag,
         "CBOR tag encountered \xE2\x80\x94 the restricted profile's tag allowlist is empty"},
        {"1C", ErrorCode::CborType, "reserved CBOR additional-info value"},
        {"5E", ErrorCode::CborType, "reserved CBOR additional-info value"},
        {"5F", ErrorCode::CborNonCanonical, "indefinite-length item (definite-length only)"},
        {"FF", ErrorCode::CborNonCanonical, "indefinite-length item (definite-length only)"},
        {"F8 20", ErrorCode::CborType, "extended simple value (profile allows false/true only)"},
        {"F6", ErrorCode::CborType, "unsupported simple value (profile allows false/true only)"},
        {"F7", ErrorCode::CborType, "unsupported simple value (profile allows false/true only)"},
        {"E0", ErrorCode::CborType, "unsupported simple value (profile allows false/true only)"},
        {"19 01", ErrorCode::CborNonCanonical, "truncated CBOR item"},
        {"18", ErrorCode::CborNonCanonical, "truncated CBOR item"},
        {"43 0102", ErrorCode::CborNonCanonical, "truncated CBOR item"},
        {"FA 3F800000", ErrorCode::CborNonCanonical, "float not in shortest form (fits half)"},
        {"FB 3FF0000000000000", ErrorCode::CborNonCanonical, "float not in shortest form (fits single)"},
        {"F9 7E01", ErrorCode::CborNonCanonical, "non-canonical NaN (must be f9 7e00)"},
        {"F9 FE00", ErrorCode::CborNonCanonical, "non-canonical NaN (must be f9 7e00)"},
        {"FA 7FC00000", ErrorCode::CborNonCanonical, "non-canonical NaN (must be f9 7e00)"},
        {"FB 7FF8000000000000", ErrorCode::CborNonCanonical, "non-canonical NaN (must be f9 7e00)"},
        {"A2 01 00 01 00", ErrorCode::CborDuplicateKey, "duplicate map key"},
        {"A2 02 00 01 00", ErrorCode::CborNonCanonical, "map keys not in ascending order"},
        {"A1 61 61 00", ErrorCode::CborType, "map keys must be unsigned integers"},
        {"A1 20 00", ErrorCode::CborType, "map keys must be unsigned integers"},
        {"81 81 81 81 80", ErrorCode::CborDepth, "container nesting exceeds depth 4"},
        {"81 81 81 81 A0", ErrorCode::CborDepth, "container nesting exceeds depth 4"},
        {"82 01", ErrorCode::CborNonCanonical, "truncated CBOR item"},
    };
    for (const auto& c : cases) {
        // The bytes get a named variable because the reader works on them and must not outlive
        // them.
        Bytes b = hex(c.input);
        auto v = validate(b);
        ASSERT_FALSE(v.ok()) << c.input;
        EXPECT_EQ(v.code(), c.code) << c.input;
        EXPECT_EQ(v.message(), c.message) << c.input;
    }
}

TEST(CborReader, TypedReadsRefuseOtherTypes) {
    struct TypeCase {
        const char* input;
        int op;  // 0 unsigned, 1 bool, 2 float, 3 bytes, 4 text, 5 array, 6 map
        const char* message;
    };
    // Apart from the null row, each input is well formed and merely of another type than the one
    // asked for. 20 is the integer -1, which readUnsigned must refuse rather than convert.
    const TypeCase cases[] = {
        {"61 61", 0, "expected unsigned integer"}, {"01", 1, "expected boolean"},
        {"01", 2, "expected float"},               {"F4", 2, "expected float"},
        {"60", 3, "expected byte string"},         {"40", 4, "expected text string"},
        {"A0", 5, "expected array"},               {"80", 6, "expected map"},
        {"20", 0, "expected unsigned integer"},
        // The head decoder refuses null before any type check.
        {"F6", 1, "unsupported simple value (profile allows false/true only)"},
    };
    for (const auto& c : cases) {
        Bytes b = hex(c.input);
        CborReader r(b);
        Error e;
        // The reads return results of different types, so each branch keeps only the error, which
        // they have in common.
        switch (c.op) {
            case 0: e = r.readUnsigned().error(); break;
            case 1: e = r.readBool().error(); break;
            case 2: e = r.readFloat().error(); break;
            case 3: e = r.readBytes().error(); break;
            case 4: e = r.readText().error(); break;
            case 5: e = r.enterArray().error(); break;
            default: e = r.enterMap().error(); break;
        }
        EXPECT_EQ(e.message, c.message) << c.input;
        EXPECT_EQ(e.code, ErrorCode::CborType) << c.input;
    }
}

TEST(CborReader, FloatsAndBooleans) {
    // 85 opens an array of five: 1.0 and NaN as halves, true, 100000 as a single and 0.1 as a
    // double, each in its shortest exact form.
    Bytes b = hex("85 F93C00 F97E00 F5 FA47C35000 FB3FB999999999999A");
    CborReader r(b);
    EXPECT_EQ(*r.enterArray(), 5u);
    EXPECT_EQ(*r.readFloat(), 1.0);
    EXPECT_TRUE(std::isnan(*r.readFloat()));
    EXPECT_TRUE(*r.readBool());
    EXPECT_EQ(*r.readFloat(), 100000.0);
    EXPECT_EQ(*r.readFloat(), 0.1);
    // No call closes the array; reading its fifth element does.
    EXPECT_TRUE(r.finish().ok());
}

TEST(CborWriter, CanonicalFloats) {
    // The rows sit at the edges of each width. 65504 is the largest finite half, so 65536 needs a
    // single. 2^-14 is the smallest normal half and 2^-24 the smallest subnormal, so 2^-25 needs a
    // single as well. 0.1 has no exact single and stays a double. Both NaN signs collapse to
    // f97e00, while -0.0 keeps its sign.
    const std::pair<double, const char*> cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {1.0, "f93c00"},
        {1.5, "f93e00"},
        {65504.0, "f97bff"},
        {65536.0, "fa47800000"},
        {100000.0, "fa47c35000"},
        {0.1, "fb3fb999999999999a"},
        {std::ldexp(1.0, -24), "f90001"},
        {std::ldexp(1.0, -14), "f90400"},
        {std::ldexp(1.0, -25), "fa33000000"},
        {std::numeric_limits<double>::infinity(), "f97c00"},
        {-std::numeric_limits<double>::infinity(), "f9fc00"},
        {std::numeric_limits<double>::quiet_NaN(), "f97e00"},
        {-std::numeric_limits<double>::quiet_NaN(), "f97e00"},
        {1e300, "fb7e37e43c8800759c"},
    };
    for (auto [value, expected] : cases) {
        const Bytes b = encodeFloatItem(value);
        EXPECT_EQ(toHex(b), expected) << value;
        // Every written float reads back to the same value and the same bytes.
        CborReader r(b);
        auto back = r.readFloat();
        ASSERT_TRUE(back.ok()) << expected << " " << back.message();
        // The sign is not compared for NaN, because the encoding drops it.
        if (!std::isnan(value)) {
            EXPECT_EQ(std::signbit(*back), std::signbit(value));
        }
        // Comparing bytes instead of doubles also works for NaN, which is unequal to itself.
        EXPECT_EQ(encodeFloatItem(*back), b);
    }
}

TEST(CborWriter, HeadsInShortestForm) {
    // Values on both sides of each step: 23 is the last one inside the head byte, then 255, 65535
    // and 2^32 - 1 are the last to fit one, two and four extra bytes.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00"},         {23, "17"},           {24, "1818"},        {255, "18ff"},
        {256, "190100"},   {65535, "19ffff"},    {65536, "1a00010000"}, {0xFFFFFFFFull, "1affffffff"},
        {0x100000000ull, "1b0000000100000000"},
    };
    for (auto [v, expected] : cases) EXPECT_EQ(toHex(encodeUintItem(v)), expected);
    EXPECT_EQ(toHex(encodeTextItem("ab")), "626162");
    EXPECT_EQ(toHex(encodeBoolItem(false)), "f4");
    // 82 opens two items, 61 61 is "a", and the empty string is the lone head 60.
    EXPECT_EQ(toHex(encodeTextArray({"a", ""})), "82616160");
    const std::uint8_t raw[] = {1, 2};
    EXPECT_EQ(toHex(encodeBytesItem(raw, 2)), "420102");
}

TEST(CborWriter, ClosesContainersAsTheirLastItemCompletes) {
    CborWriter w;
    w.beginMap(2);
    w.writeUnsigned(1);
    w.beginArray(2);
    w.writeUnsigned(5);
    // An empty map is complete as soon as it begins. It is the second item of the array, so it
    // closes the array, and that completes the value of key 1.
    w.beginMap(0);
    // One pair of the outer map is still to come; key 7 and its value finish it.
    EXPECT_FALSE(w.complete());
    w.writeUnsigned(7);
    w.writeBool(true);
    EXPECT_TRUE(w.complete());
    EXPECT_EQ(toHex(w.bytes()), "a2018205a007f5");
}

TEST(CborMaps, KeysEmptyContainersAndPairs) {
    {
        // The second key is 2^63, which would turn negative if keys passed through a signed type.
        Bytes b = hex("A2 05 00 1B 8000000000000000 01");
        EXPECT_TRUE(validate(b).ok());
        CborReader r(b);
        ASSERT_EQ(*r.enterMap(), 2u);
        // Two dereferences: the outer one takes the successful result, the inner one the key,
        // which is absent at the end of the map.
        EXPECT_EQ(**r.nextMapKey(), 5u);
        EXPECT_EQ(*r.readUnsigned(), 0u);
        EXPECT_EQ(**r.nextMapKey(), 1ull << 63);
        EXPECT_EQ(*r.readUnsigned(), 1u);
        EXPECT_FALSE(r.nextMapKey()->has_value());
        EXPECT_TRUE(r.finish().ok());
    }
    {
        Bytes b = hex("A0");
        CborReader r(b);
        EXPECT_EQ(*r.enterMap(), 0u);
        // Unlike an array, an empty map stays open until nextMapKey has reported its end. The
        // failed finish in between leaves the reader usable.
        EXPECT_EQ(r.openContainers(), 1u);
        EXPECT_FALSE(r.finish().ok());
        EXPECT_FALSE(r.nextMapKey()->has_value());
        EXPECT_TRUE(r.finish().ok());
    }
    {
        Bytes b = hex("80");
        CborReader r(b);
        EXPECT_EQ(*r.enterArray(), 0u);
        // An empty array has no end to ask for, so it is closed on entry.
        EXPECT_EQ(r.openContainers(), 0u);
        EXPECT_TRUE(r.finish().ok());
    }
}

TEST(CborMaps, CallOrderIsEnforced) {
    Bytes b = hex("A1 01 02");
    CborReader r(b);
    ASSERT_TRUE(r.enterMap().ok());
    // A refused call consumes nothing: after three wrong calls the key can still be read with
    // nextMapKey.
    auto early = r.readUnsigned();
    EXPECT_EQ(early.code(), ErrorCode::CborType);
    EXPECT_EQ(early.message(), "map key expected (use nextMapKey)");
    EXPECT_EQ(r.readRawItem().message(), "map key expected (use nextMapKey)");
    EXPECT_EQ(r.enterArray().message(), "map key expected (use nextMapKey)");
    ASSERT_TRUE(r.nextMapKey().ok());
    auto twice = r.nextMapKey();
    EXPECT_EQ(twice.code(), ErrorCode::CborType);
    EXPECT_EQ(twice.message(), "map value expected, not a key");

    Bytes a = hex("81 01");
    CborReader ra(a);
    // Refused at the top level and, after enterArray, inside an array too.
    EXPECT_EQ(ra.nextMapKey().message(), "nextMapKey outside a map");
    ASSERT_TRUE(ra.enterArray().ok());
    EXPECT_EQ(ra.nextMapKey().message(), "nextMapKey outside a map");
}

TEST(CborDepth, FourLevelsAndNoMore) {
    Bytes deep = hex("81 81 81 81 80");
    // The fifth array is empty, yet entering it fails: the limit counts open containers, not their
    // contents.
    CborReader r(deep);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.enterArray().ok());
    auto fifth = r.enterArray();
    EXPECT_EQ(fifth.code(), ErrorCode::CborDepth);
    EXPECT_EQ(fifth.message(), "container nesting exceeds depth 4");

    // A plain value inside the fourth array is still allowed, both for raw validation and for
    // typed reads.
    Bytes ok = hex("81 81 81 81 01");
    EXPECT_TRUE(validate(ok).ok());
    CborReader r2(ok);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(r2.enterArray().ok());
    EXPECT_EQ(*r2.readUnsigned(), 1u);
    EXPECT_TRUE(r2.finish().ok());

    // Raw items count the containers already open.
    Bytes nested = hex("A1 01 81 81 81 80");
    // The raw value is four arrays deep and would pass alone, but the map already open makes the
    // innermost one the fifth level.
    CborReader r3(nested);
    ASSERT_TRUE(r3.enterMap().ok());
    ASSERT_TRUE(r3.nextMapKey().ok());
    EXPECT_EQ(r3.readRawItem().code(), ErrorCode::CborDepth);
}

TEST(CborFinish, TrailingAndUnterminated) {
    Bytes b = hex("01 00");
    CborReader r(b);
    ASSERT_TRUE(r.readUnsigned().ok());
    auto f = r.finish();
    EXPECT_EQ(f.code(), ErrorCode::CborNonCanonical);
    EXPECT_EQ(f.message(), "trailing bytes after CBOR value");

    Bytes open = hex("82 01 02");
    CborReader r2(open);
    ASSERT_TRUE(r2.enterArray().ok());
    ASSERT_TRUE(r2.readUnsigned().ok());
    // One element is unread, so a byte is left over as well; the open container is what gets
    // reported.
    EXPECT_EQ(r2.finish().message(), "unterminated container");
}

TEST(CborSortedMap, SortsKeysAndRoundTrips) {
    EXPECT_EQ(toHex(encodeSortedMap({})), "a0");
    // Keys go in as 3, 1 and come out as 1, 3, each still with its own value.
    const Bytes m = encodeSortedMap({{3, encodeTextItem("c")}, {1, encodeFloatItem(1.0)}});
    EXPECT_EQ(toHex(m), "a201f93c00036163");
    EXPECT_EQ(reencode(m), m);

    // The kept list stays sorted by key and holds each key once. Adding 9, 2, 9 leaves 2 then 9,
    // and the later bytes replace the earlier ones for 9.
    KeptKeys kept;
    putKeptKey(kept, {9, encodeUintItem(1)});
    putKeptKey(kept, {2, encodeUintItem(2)});
    putKeptKey(kept, {9, encodeUintItem(3)});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].key, 2u);
    EXPECT_EQ(kept[1].bytes, encodeUintItem(3));
}

TEST(CborReader, KeepUnknownKeyCopiesExactBytes) {
    Bytes b = hex("A2 01 82 F93C00 43 010203 1B FFFFFFFFFFFFFFFF 39 0100");
    CborReader r(b);
    ASSERT_TRUE(r.enterMap().ok());
    auto k = r.nextMapKey();
    // Takes the key already read and copies the value that follows it. The key must be read first,
    // or the reader would refuse the value.
    auto kept = keepUnknownKey(r, **k);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(toHex(kept->bytes), "82f93c0043010203");
    k = r.nextMapKey();
    kept = keepUnknownKey(r, **k);
    ASSERT_TRUE(kept.ok());
    // 39 0100 encodes -1 - 256 = -257; there is no typed read for it in these tests, but its bytes
    // are preserved.
    EXPECT_EQ(toHex(kept->bytes), "390100");  // negative integers pass validation
    EXPECT_FALSE(r.nextMapKey()->has_value());
    EXPECT_TRUE(r.finish().ok());
    // The input is used up, so the read error itself comes through rather than the wrong-length
    // error of the next test.
    EXPECT_EQ(readHash16(r, "x").code(), ErrorCode::CborNonCanonical);
}

TEST(CborReader, Hash16NamesItsLabel) {
    // 4F heads a string of 15 bytes with all 15 present. The CBOR is valid, so the refusal comes
    // from the length check and carries the caller's label.
    Bytes b = hex("4F 000102030405060708090A0B0C0D0E");
    CborReader r(b);
    auto h = readHash16(r, "legacy orig_file_hash");
    EXPECT_EQ(h.code(), ErrorCode::ModelInvalid);
    EXPECT_EQ(h.message(), "legacy orig_file_hash must be 16 bytes (got 15)");
}

// ---------------------------------------------------------------- randomized

namespace {

// Writes a random canonical item tree; containers never nest past four levels.
void randomItem(std::mt19937_64& rng, CborWriter& w, int depth) {
    // Kinds 0 to 5 are plain values and 6 to 8 containers. At depth 4 only plain values can be
    // drawn, which ends the recursion and keeps the tree within the reader's limit.
    const int kind = int(rng() % (depth < 4 ? 9 : 6));
    auto randomArgument = [&]() -> std::uint64_t {
        // Picks the width first, then a value in it. A plain 64-bit draw would almost never give a
        // short head.
        switch (rng() % 5) {
            case 0: return rng() % 24;
            case 1: return 24 + rng() % 232;
            case 2: return 256 + rng() % 65280;
            case 3: return rng() & 0xFFFFFFFFull;
            default: return rng();
        }
    };
    switch (kind) {
        case 0: w.writeUnsigned(randomArgument()); break;
        case 1: {
            Bytes b(rng() % 40);
            for (auto& x : b) x = std::uint8_t(rng());
            w.writeBytes(b);
            break;
        }
        case 2: w.writeText(std::string(rng() % 30, char('a' + rng() % 26))); break;
        case 3: w.writeBool(rng() & 1); break;
        case 4: {
            // The four sources are multiples of 1/8 from -256 to 255.875, arbitrary single and
            // double bit patterns including NaN and infinity, and small integers scaled down by up
            // to 2^39, which reach the subnormal halves and go below them.
            switch (rng() % 4) {
                case 0: w.writeFloat(double(std::int64_t(rng() % 4096) - 2048) / 8.0); break;
                case 1: w.writeFloat(std::bit_cast<float>(std::uint32_t(rng()))); break;
                case 2: w.writeFloat(std::bit_cast<double>(rng())); break;
                default: w.writeFloat(std::ldexp(double(rng() % 2048), -int(rng() % 40))); break;
            }
            break;
        }
        case 5: {  // negative integer, written as a raw head
            // Head type 1 is a negative integer. It is built in a writer of its own and added raw,
            // which counts as one finished item in the enclosing container.
            CborWriter neg;
            neg.writeHead(1, randomArgument());
            w.writeRaw(neg.bytes());
            break;
        }
        case 6:
        case 7: {
            const std::uint64_t n = rng() % 5;
            w.beginArray(n);
            for (std::uint64_t i = 0; i < n; ++i) randomItem(rng, w, depth + 1);
            break;
        }
        default: {
            const std::uint64_t n = rng() % 5;
            w.beginMap(n);
            // Each key exceeds the last by 1 to 300, so the map has neither duplicates nor keys
            // out of order, both of which the reader refuses.
            std::uint64_t key = rng() % 3;
            for (std::uint64_t i = 0; i < n; ++i) {
                w.writeUnsigned(key);
                key += 1 + rng() % 300;
                randomItem(rng, w, depth + 1);
            }
        }
    }
}

}  // namespace

TEST(CborRandomized, WrittenTreesAreAcceptedAndReencodeIdentically) {
    // The fixed seed lets a failing tree turn up again on the next run.
    std::mt19937_64 rng(0x6b763663626f72ull);
    for (int i = 0; i < 3000; ++i) {
        CborWriter w;
        randomItem(rng, w, 0);
        ASSERT_TRUE(w.complete());
        const Bytes b = w.bytes();
        auto v = validate(b);
        ASSERT_TRUE(v.ok()) << toHex(b) << ": " << v.message();
        ASSERT_EQ(reencode(b), b) << toHex(b);
    }
}

// Damaged input may be refused or still be valid. If it is accepted, it must re-encode to itself,
// so a non-canonical form that slips through the reader shows up as a byte difference.
TEST(CborRandomized, MutatedInputsAreRefusedOrReencodeIdentically) {
    std::mt19937_64 rng(20240611);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        CborWriter w;
        randomItem(rng, w, 0);
        Bytes b = w.bytes();
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: b[rng() % b.size()] = std::uint8_t(rng()); break;
                case 1: b[rng() % b.size()] ^= std::uint8_t(1u << (rng() % 8)); break;
                // Cuts to a length from 0 to size - 1, so the result can be empty.
                case 2: if (b.size() > 1) b.resize(rng() % b.size()); break;
                default: b.push_back(std::uint8_t(rng())); break;
            }
            // Keeps one byte for the next edit, as rng() % b.size() would otherwise divide by
            // zero.
            if (b.empty()) b.push_back(0);
        }
        if (!validate(b).ok()) continue;
        ++accepted;
        ASSERT_EQ(reencode(b), b) << toHex(b);
    }
    // Guards against an empty test: if nearly every input were refused, the comparison above would
    // hardly run.
    EXPECT_GT(accepted, 1000);
}
