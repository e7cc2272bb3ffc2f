/*
 * Checks the MTAD codec against literal CBOR bytes in both directions. Records are built in memory
 * or given as hex, passed through decodeMtad and encodeMtad, and compared as structs and as bytes,
 * because a value can survive as a struct and still change its encoding. The cases run from the
 * smallest record through a widely filled one to keys without a field, values dropped on writing,
 * refusals with their exact text, and the nesting limit.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "format/Cbor.h"
#include "format/Metadata.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::toHex;

namespace {

MtadRecord fullRecord() {
    MtadRecord m;
    m.aux2 = 2;
    m.authoring_tool = "Kolvaren 6.0.0";
    m.instrument_name = "Snare";
    m.drum_type = "snare";
    m.collection = "Test";
    m.description = "A snare";
    m.tags = {"wood", "dry"};
    LayerEntry direct;
    direct.id = 1;
    direct.name = "Direct";
    direct.room_channel = 0;
    direct.level = 1.0;
    direct.aux5 = false;
    LayerEntry room;
    room.id = 2;
    room.room_channel = 1;
    // Kept values are raw CBOR items, here the three-element array 1, 2, 3. Nested records carry
    // kept keys of their own, so the round trip has to restore them at their own depth and not
    // just in the outer map.
    room.kept_keys = {{9, hex("83 01 02 03")}};
    m.layers = {direct, room};
    ArticulationEntry art;
    art.id = 1;
    art.name = "Center";
    art.aux3 = 0;
    art.aux4 = 0.25;
    art.aux5 = 0.75;
    m.articulations = {art};
    DynamicsEntry dyn;
    dyn.band = 1;
    dyn.range_lo = 0.0;
    // 64/127 has no finite binary form, so narrowing the number while encoding would show up as an
    // unequal record.
    dyn.range_hi = 64.0 / 127.0;
    dyn.name = "Soft";
    dyn.kept_keys = {{5, encodeFloatItem(0.3)}};
    m.dynamics = {dyn};
    m.legacy = MtadLegacy{{'Z', 'e', 'm', '_', 'v', '3', '.', '5'}, Hash16{}, {{3, encodeUintItem(1)}}};
    m.aux21 = true;
    m.next_uid = 100;
    m.head_bytes = 70000;
    m.aux25 = MtadAuxRecord{7, {{2, encodeTextItem("a")}}};
    // Zero is not written, so equality after the round trip depends on an absent key decoding to
    // 0.
    m.hash_scheme = 0;
    // These keys fall before, between and after known ones such as 1, 23 and 24. The encoder must
    // merge them with its own keys in ascending order, since the decoder refuses a map whose keys
    // go down.
    m.kept_keys = {{0, encodeUintItem(0)}, {12, encodeTextItem("twelve")}, {15, hex("A1 01 61 78")},
                   {22, encodeBoolItem(false)}, {27, hex("A2 01 61 69 03 01")}};
    return m;
}

}  // namespace

TEST(MtadCodec, NewRecordIsThreeKeys) {
    auto enc = encodeMtad(MtadRecord{});
    ASSERT_TRUE(enc.ok());
    // a3 opens a map of three pairs: 01 01, then 17 01 for key 23, then 18 18 00 for key 24. Key
    // 24 needs two bytes because a CBOR integer fits in its first byte only up to 23.
    EXPECT_EQ(toHex(*enc), "a3010117011818" "00");
    MtadRecord m;
    m.head_bytes = 65536;
    EXPECT_EQ(toHex(*encodeMtad(m)), "a30101170118181a00010000");
    auto dec = decodeMtad(*enc);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(*dec, MtadRecord{});
}

TEST(MtadCodec, FullRecordRoundTrips) {
    const MtadRecord m = fullRecord();
    const Bytes enc = *encodeMtad(m);
    auto dec = decodeMtad(enc);
    ASSERT_TRUE(dec.ok()) << dec.message();
    EXPECT_EQ(*dec, m);
    EXPECT_EQ(*encodeMtad(*dec), enc);
}

TEST(MtadCodec, UnknownKeysAreKeptByteForByte) {
    // The last pair is key 30 (18 1E), holding an array of the half-float 1.0 and an empty byte
    // string.
    const Bytes in = hex("A4 01 01 17 01 18 18 00 18 1E 82 F9 3C00 40");
    auto dec = decodeMtad(in);
    ASSERT_TRUE(dec.ok()) << dec.message();
    ASSERT_EQ(dec->kept_keys.size(), 1u);
    EXPECT_EQ(dec->kept_keys[0].key, 30u);
    EXPECT_EQ(*encodeMtad(*dec), in);

    // Keys 0, 12 and 22 lie below and among the known keys, so appending kept keys at the end
    // would not give these bytes back.
    const Bytes low = hex("A6 00 00 01 01 0C 61 61 16 F5 17 01 18 18 00");
    auto lowKeys = decodeMtad(low);
    ASSERT_TRUE(lowKeys.ok()) << lowKeys.message();
    ASSERT_EQ(lowKeys->kept_keys.size(), 3u);
    EXPECT_EQ(lowKeys->kept_keys[2].key, 22u);
    EXPECT_EQ(*encodeMtad(*lowKeys), low);
}

TEST(MtadCodec, ValuesNotWrittenAgain) {
    // An empty tag list, a layer's key 6, an empty legacy source format and
    // hash_scheme 0 are read but not written back.
    const Bytes in = hex("A7 01 01 08 80 09 81 A2 01 01 06 F4 14 A1 01 40 17 01 18 18 00 18 1A 00");
    auto dec = decodeMtad(in);
    ASSERT_TRUE(dec.ok()) << dec.message();
    ASSERT_TRUE(dec->legacy.has_value());
    EXPECT_TRUE(dec->legacy->source_format.empty());
    // Keys 8 and 26 are gone, which takes the map from seven pairs to five, and the layer shrinks
    // from A2 to A1. The legacy map stays as 14 a0 because its presence is kept even when nothing
    // is left in it.
    EXPECT_EQ(toHex(*encodeMtad(*dec)), "a5010109" "81a10101" "14a0" "1701" "181800");

    MtadRecord five;
    five.hash_scheme = 5;
    const Bytes enc = *encodeMtad(five);
    EXPECT_EQ(toHex(enc), "a4010117011818" "00" "181a05");
    EXPECT_EQ(decodeMtad(enc)->hash_scheme, 5u);

    MtadRecord level;
    LayerEntry l;
    l.id = 3;
    l.level = 1.0;
    level.layers = {l};
    // Level 1.0 is written as the half-float f9 3c00, the shortest CBOR float that holds it
    // exactly.
    EXPECT_EQ(toHex(*encodeMtad(level)), "a4010109" "81a2010304f93c00" "17011818" "00");
}

TEST(MtadCodec, Refusals) {
    struct Case {
        const char* input;
        ErrorCode code;
        const char* message;
    };
    const char* missing = "MTAD missing a required key (1 spec_version, 23 next_uid, 24 head_bytes)";
    // The first three inputs leave out keys 1, 23 and 24 in turn and share one message. Further
    // down, a layer level given as the integer 1 is refused and not converted, key 24 placed
    // before key 23 breaks the order rule, and the last input stops right after a key.
    const Case cases[] = {
        {"A2 17 01 18 18 00", ErrorCode::ModelInvalid, missing},
        {"A3 01 01 18 18 00 18 1E 00", ErrorCode::ModelInvalid, missing},
        {"A2 01 01 17 01", ErrorCode::ModelInvalid, missing},
        {"A4 01 01 09 81 A1 02 61 61 17 01 18 18 00", ErrorCode::ModelInvalid, "layer entry missing id (key 1)"},
        {"A4 01 01 0A 81 A0 17 01 18 18 00", ErrorCode::ModelInvalid, "articulation entry missing id (key 1)"},
        {"A4 01 01 0B 81 A1 04 60 17 01 18 18 00", ErrorCode::ModelInvalid, "dynamics entry missing band (key 1)"},
        {"A4 01 01 14 A1 02 4F 000102030405060708090A0B0C0D0E 17 01 18 18 00", ErrorCode::ModelInvalid,
         "legacy orig_file_hash must be 16 bytes (got 15)"},
        {"A4 01 01 14 A1 02 51 000102030405060708090A0B0C0D0E0F10 17 01 18 18 00", ErrorCode::ModelInvalid,
         "legacy orig_file_hash must be 16 bytes (got 17)"},
        {"A3 01 01 17 01 18 18 00 00", ErrorCode::CborNonCanonical, "trailing bytes after CBOR value"},
        {"A4 01 01 09 81 A2 01 01 04 01 17 01 18 18 00", ErrorCode::CborType, "expected float"},
        {"A3 01 01 18 18 00 17 01", ErrorCode::CborNonCanonical, "map keys not in ascending order"},
        {"A4 01 01 03 01 17 01 18 18 00", ErrorCode::CborType, "expected text string"},
        {"A3 01 01 17 01 18 18", ErrorCode::CborNonCanonical, "truncated CBOR item"},
    };
    for (const auto& c : cases) {
        auto r = decodeMtad(hex(c.input));
        EXPECT_EQ(r.code(), c.code) << c.input;
        EXPECT_EQ(r.message(), c.message) << c.input;
    }
}

TEST(MtadCodec, NestingBudget) {
    // MTAD map, layer array and layer map take three of the four levels.
    const Bytes flat = hex("A4 01 01 09 81 A2 01 01 07 82 01 02 17 01 18 18 00");
    auto ok = decodeMtad(flat);
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(toHex(ok->layers[0].kept_keys[0].bytes), "820102");
    EXPECT_EQ(*encodeMtad(*ok), flat);

    // The inner array of 81 81 01 would be the fifth level. Kept values count towards the limit
    // although they are stored as raw bytes.
    auto deep = decodeMtad(hex("A4 01 01 09 81 A2 01 01 07 81 81 01 17 01 18 18 00"));
    EXPECT_EQ(deep.code(), ErrorCode::CborDepth);
    EXPECT_EQ(deep.message(), "container nesting exceeds depth 4");

    // A kept key of the MTAD map itself may nest three levels deep.
    EXPECT_TRUE(decodeMtad(hex("A4 01 01 17 01 18 18 00 18 1E 81 81 81 01")).ok());
    EXPECT_EQ(decodeMtad(hex("A4 01 01 17 01 18 18 00 18 1E 81 81 81 81 01")).code(), ErrorCode::CborDepth);
}
