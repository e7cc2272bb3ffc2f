/*
 * Pins the byte layout of the SMPL, PEAK, SUMM and LGCY codecs and the exact errors they give for
 * malformed input. Inputs and expectations are written as hex text, and round trips compare both
 * the decoded record and the bytes encoded from it again. Changing a key, a default or a message
 * in a codec therefore breaks a test here.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "format/Cbor.h"
#include "format/Metadata.h"

using namespace kv6::fmt;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::toHex;

namespace {

// The items are already encoded, so they are copied in as they are after the array header that
// gives their count.
Bytes array(std::initializer_list<Bytes> items) {
    CborWriter w;
    w.beginArray(items.size());
    for (const auto& i : items) w.writeRaw(i);
    return w.takeBytes();
}

SmplEntry fullRow() {
    SmplEntry r;
    r.uid = 5;
    r.name = "Kick 01";
    r.layer = 1;
    r.articulation = 2;
    r.band = 3;
    r.aux6 = 4;
    r.rate = 96000;
    r.bits = 24;
    r.channels = 2;
    r.frames = 123456;
    r.aux12 = 0.5;
    r.aux13 = -3.25;
    r.aux14 = 0.1;
    r.aux15 = 1e10;
    r.aux17 = true;
    r.aux18 = false;
    r.audi_uid = 6;
    r.plain_hash = Hash16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    r.partner_uid = 9;
    r.codec = 1;
    r.aux23 = 0;
    r.audt_uid = 7;
    r.head_frames = 4096;
    r.playback_start = 10;
    r.playback_end = 123000;
    // Kept keys carry raw CBOR values and stand in ascending key order, the order a decoded row
    // gives them back in.
    r.kept_keys = {{26, array({encodeUintItem(11), encodeUintItem(0), encodeUintItem(12)})},
                   {1002, encodeTextItem("editor")}};
    return r;
}

}  // namespace

TEST(SmplCodec, EmptyTableAndMinimalRow) {
    auto empty = decodeSmpl(hex("80"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // 81 is an array of one row and A2 a map of two pairs: key 1 with uid 5, and key 13 hex, which
    // is 19, with audi_uid 6.
    const Bytes minimal = hex("81 A2 01 05 13 06");
    auto rows = decodeSmpl(minimal);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 1u);
    SmplEntry expected;
    expected.uid = 5;
    expected.audi_uid = 6;
    EXPECT_EQ((*rows)[0], expected);
    // Fields that are not set write no key, so the same six bytes come back.
    EXPECT_EQ(*encodeSmpl(*rows), minimal);
}

TEST(SmplCodec, EveryFieldAndKeptKeysRoundTrip) {
    // Both rows have the same uid, so the codec must pass duplicates through.
    const Bytes payload = *encodeSmpl({fullRow(), fullRow()});
    auto rows = decodeSmpl(payload);
    ASSERT_TRUE(rows.ok()) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], fullRow());
    EXPECT_EQ(*encodeSmpl(*rows), payload);
}

// The input map A6 holds keys 1, 7, 16, 19, 26 and 40. Keys above 23 take two bytes, so 18 1A is
// 26 and 18 28 is 40.
TEST(SmplCodec, RetiredKeysAreDroppedUnknownKeysKept) {
    // Keys 7 and 16 are read and dropped; 26 and 40 are kept in key order.
    const Bytes in = hex("81 A6 01 05 07 82 01 F5 10 A1 01 00 13 06 18 1A 83 01 02 03 18 28 62 6869");
    auto rows = decodeSmpl(in);
    ASSERT_TRUE(rows.ok()) << rows.message();
    const SmplEntry& r = (*rows)[0];
    ASSERT_EQ(r.kept_keys.size(), 2u);
    EXPECT_EQ(r.kept_keys[0].key, 26u);
    EXPECT_EQ(toHex(r.kept_keys[0].bytes), "83010203");
    EXPECT_EQ(r.kept_keys[1].key, 40u);
    // Two of six keys are gone, so the map header falls from A6 to A4; the kept values return byte
    // for byte.
    EXPECT_EQ(toHex(*encodeSmpl(*rows)), "81a40105130618" "1a83010203" "18286268" "69");
}

TEST(SmplCodec, Refusals) {
    struct Case {
        const char* input;
        ErrorCode code;
        const char* message;
    };
    // A key that is dropped still has its value checked: null (F6) under key 7 is refused. Types
    // are strict as well, so the integer 1 under key 12 does not pass for a float. The order case
    // puts key 3 after key 19.
    const Case cases[] = {
        {"81 A3 01 05 13 06 14 4F 000102030405060708090A0B0C0D0E", ErrorCode::ModelInvalid,
         "SMPL plain_hash must be 16 bytes (got 15)"},
        {"81 A1 13 06", ErrorCode::ModelInvalid, "SMPL entry missing uid (key 1)"},
        {"81 A1 01 09", ErrorCode::ModelInvalid, "SMPL entry uid 9 missing audi_uid (key 19)"},
        {"81 A3 01 05 13 06 03 01", ErrorCode::CborNonCanonical, "map keys not in ascending order"},
        {"81 A2 01 05 13 06 00", ErrorCode::CborNonCanonical, "trailing bytes after CBOR value"},
        {"81 A3 01 05 0C 01 13 06", ErrorCode::CborType, "expected float"},
        {"81 A3 01 05 07 F6 13 06", ErrorCode::CborType, "unsupported simple value (profile allows false/true only)"},
        {"A0", ErrorCode::CborType, "expected array"},
    };
    for (const auto& c : cases) {
        auto r = decodeSmpl(hex(c.input));
        EXPECT_EQ(r.code(), c.code) << c.input;
        EXPECT_EQ(r.message(), c.message) << c.input;
    }
}

TEST(PeakCodec, LayoutAndChecks) {
    PeakPart p;
    // Two points take 2 * 2 = 4 bytes per sample, so these eight bytes cover two samples. In the
    // header the point count is little-endian, 0200 for 2, followed by a zero reserved field.
    p.points_per_sample = 2;
    p.data = {1, 0xFF, 2, 0xFE, 3, 0xFD, 4, 0xFC};
    auto enc = encodePeak(p);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(toHex(*enc), "504b5631" "0200" "0000" "01ff02fe03fd04fc");
    EXPECT_EQ(*decodePeak(*enc), p);

    // The header alone is valid: 0002 is 512 little-endian, with no rows after it.
    auto zeroRows = decodePeak(hex("504b5631 0002 0000"));
    ASSERT_TRUE(zeroRows.ok());
    EXPECT_EQ(zeroRows->points_per_sample, 512);
    EXPECT_TRUE(zeroRows->data.empty());

    Bytes odd = hex("504b5631 0002 0000");
    // 512 points give a stride of 1024, so a body of 1023 bytes is one short of a row.
    odd.resize(8 + 1023);
    struct Case {
        Bytes input;
        const char* message;
    };
    // The third case also has a nonzero reserved field, so its message shows that the point count
    // is checked first.
    const Case cases[] = {
        {hex("504b5631 0002 00"), "PEAK payload shorter than 8 bytes"},
        {hex("504b5632 0002 0000"), "PEAK magic mismatch (want 'PKV1')"},
        {hex("504b5631 0000 0100"), "PEAK points_per_sample is 0"},
        {hex("504b5631 0100 0100"), "PEAK reserved field must be 0"},
        {odd, "PEAK body 1023 bytes is not a multiple of the per-sample stride 1024"},
    };
    for (const auto& c : cases) {
        auto r = decodePeak(c.input);
        EXPECT_EQ(r.code(), ErrorCode::ModelInvalid);
        EXPECT_EQ(r.message(), c.message);
    }

    // The encoder refuses what the decoder would: no points, or a partial row, here 9 bytes
    // against a stride of 4 * 2 = 8.
    PeakPart none;
    none.points_per_sample = 0;
    EXPECT_EQ(encodePeak(none).message(), "PEAK points_per_sample must be nonzero");
    PeakPart ragged;
    ragged.points_per_sample = 4;
    ragged.data.resize(9);
    EXPECT_EQ(encodePeak(ragged).message(), "PEAK data size 9 is not a multiple of the per-sample stride 8");
}

TEST(SummCodec, EmptyRecordWritesFourKeys) {
    auto enc = encodeSumm(SummRecord{});
    ASSERT_TRUE(enc.ok());
    // Keys 1, 8, 13 and 14 are written even when zero; empty lists and an empty thumbnail are left
    // out.
    EXPECT_EQ(toHex(*enc), "a4010008000d000e00");
    auto dec = decodeSumm(*enc);
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec->present);
}

TEST(SummCodec, FullRecordAndKeptKeyRoundTrip) {
    SummRecord s;
    // decodeSumm sets present itself, so the record needs it for the comparison to hold.
    s.present = true;
    s.sample_count = 3;
    s.band_histogram = {{1, 2}, {2, 1}};
    s.articulation_histogram = {{1, 3}};
    s.layer_histogram = {{0, 2}, {1, 1}};
    s.rates = {44100, 48000};
    s.bit_depths = {24};
    s.channel_counts = {1, 2};
    s.total_frames = 1'000'000;
    s.thumbnail.assign(256, 0x80);
    s.extra13 = 13;
    s.extra14 = 14;
    s.kept_keys = {{9, hex("A1 01 82 01 02")}, {30, encodeTextItem("x")}};
    const Bytes enc = *encodeSumm(s);
    auto dec = decodeSumm(enc);
    ASSERT_TRUE(dec.ok()) << dec.message();
    EXPECT_EQ(*dec, s);
    EXPECT_EQ(*encodeSumm(*dec), enc);
    // Key 9 is written back right after key 8.
    const Bytes tail = hex("08 1A 000F4240 09 A1 01 82 01 02 0C");
    // 08 1A 000F4240 is key 8 with 1,000,000, and 0C is key 12. Kept keys are thus merged in
    // order, not appended, as ascending keys require.
    EXPECT_NE(std::search(enc.begin(), enc.end(), tail.begin(), tail.end()), enc.end());
}

TEST(SummCodec, Refusals) {
    SummRecord s;
    s.thumbnail.resize(255);
    auto enc = encodeSumm(s);
    EXPECT_EQ(enc.code(), ErrorCode::ModelInvalid);
    EXPECT_EQ(enc.message(), "SUMM thumbnail must be exactly 256 bytes (128 int8 min/max pairs); got 255");

    struct Case {
        const char* input;
        ErrorCode code;
        const char* message;
    };
    // A thumbnail may be absent, but one that is present and empty (40) is refused. In the last
    // case A2 promises two pairs and only one follows.
    const Case cases[] = {
        {"A1 0C 40", ErrorCode::ModelInvalid, "SUMM thumbnail must be exactly 256 bytes; got 0"},
        {"A1 02 81 81 03", ErrorCode::ModelInvalid, "SUMM band_histogram entries must be [id,count] pairs"},
        {"A1 03 81 03", ErrorCode::ModelInvalid, "SUMM articulation_histogram entries must be [id,count] pairs"},
        {"A1 04 81 83 01 02 03", ErrorCode::ModelInvalid, "SUMM layer_histogram entries must be [id,count] pairs"},
        {"A1 02 81 82 01 F4", ErrorCode::CborType, "expected unsigned integer"},
        {"A1 02 01", ErrorCode::CborType, "expected array"},
        {"A1 05 81 F93C00", ErrorCode::CborType, "expected unsigned integer"},
        {"A1 01 00 00", ErrorCode::CborNonCanonical, "trailing bytes after CBOR value"},
        {"A2 01 00", ErrorCode::CborNonCanonical, "truncated CBOR item"},
    };
    for (const auto& c : cases) {
        auto r = decodeSumm(hex(c.input));
        EXPECT_EQ(r.code(), c.code) << c.input;
        EXPECT_EQ(r.message(), c.message) << c.input;
    }
}

TEST(LgcyCodec, EmptyAndFullRoundTrips) {
    auto empty = encodeLgcy(LgcyRecord{});
    ASSERT_TRUE(empty.ok());
    // Keys 1 and 2 are written even as empty byte strings (40); the hash and notes are left out
    // when unset.
    EXPECT_EQ(toHex(*empty), "a2014002" "40");
    EXPECT_EQ(*decodeLgcy(*empty), LgcyRecord{});

    LgcyRecord l;
    l.source_format = {'Z', 'e', 'm', '_', 'v', '4', '.', '0'};
    l.source_header = Bytes(40, 0x33);
    l.source_file_blake2b128 = Hash16{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    l.notes = {"velocity 200 out of range; stored as 0", "room link dropped"};
    l.kept_keys = {{7, encodeBoolItem(true)}};
    const Bytes enc = *encodeLgcy(l);
    auto dec = decodeLgcy(enc);
    ASSERT_TRUE(dec.ok()) << dec.message();
    EXPECT_EQ(*dec, l);
    EXPECT_EQ(*encodeLgcy(*dec), enc);

    // 54 announces a byte string of 20, which the resize supplies, so the input is well-formed
    // CBOR and only the length is wrong for a hash.
    Bytes bad = hex("A1 03 54");
    bad.resize(bad.size() + 20, 1);
    auto r = decodeLgcy(bad);
    EXPECT_EQ(r.code(), ErrorCode::ModelInvalid);
    EXPECT_EQ(r.message(), "LGCY source_file_blake2b128 must be 16 bytes (got 20)");
    EXPECT_EQ(decodeLgcy(hex("A1 04 81 01")).message(), "expected text string");
    EXPECT_EQ(decodeLgcy(hex("A1 01 40 00")).message(), "trailing bytes after CBOR value");
}
