/*
 * Checks the 64-byte payload head, the building of payloads from a head and codec bytes, and the
 * codec table that decodes them. PayloadHead is written, parsed and validated, with attention to
 * which of several errors is reported first. The decoding tests go through decodeCodecBytes, whose
 * table is shared state: registerPayloadCodec changes it for later calls in the same process. The
 * registry test therefore comes last, because it replaces codec 0 and does not put the earlier
 * decoder back.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "format/Payload.h"
#include "runtime/Checksums.h"

using namespace kv6::fmt;
using kv6::fmt::testing::toHex;

namespace {

// Gives a head that passes validation, for tests that then change a field or two. A frame is 2
// channels of 3 bytes, so plain_bytes is frames * 6. Role, first_frame and max_blocksize keep
// their defaults, which suit codec 0; a switch to codec 1 also needs max_blocksize 4096.
PayloadHead stereo24(std::uint64_t frames) {
    PayloadHead h;
    h.codec = 0;
    h.bits = 24;
    h.sample_rate = 48000;
    h.channels = 2;
    h.frames = frames;
    h.plain_bytes = frames * 6;
    return h;
}

}  // namespace

TEST(PayloadHeadCodec, FieldOffsets) {
    PayloadHead h;
    h.codec = 1;
    h.bits = 24;
    h.sample_rate = 44100;
    h.channels = 2;
    // Role 2 is a tail, which must start after frame 0. The first_frame of 0x10 below meets that
    // rule, and without it the parse at the end would refuse the head.
    h.role = 2;
    h.flags = 1;
    h.first_frame = 0x10;
    h.frames = 0x20;
    h.plain_bytes = 0x20 * 6;
    for (int i = 0; i < 16; ++i) h.plain_hash[i] = std::uint8_t(0xF0 + i);
    h.max_blocksize = 4096;
    const auto b = PayloadHead::write(h);
    // Integers are little-endian: 44100 is 0xAC44 and appears as 44ac0000, and 0x20 * 6 = 192
    // appears as c0. The groups add up to 64 bytes, with codec at offset 4, the hash at 40,
    // max_blocksize at 60 and the reserved field at 62.
    EXPECT_EQ(toHex(b),
              "50434d41" "0100" "1800" "44ac0000" "0200" "02" "01" "1000000000000000" "2000000000000000"
              "c000000000000000" "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff" "00000000" "0010" "0000");
    auto back = PayloadHead::parse(b.data());
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, h);
}

TEST(PayloadHeadCodec, ValidationOrderAndMessages) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(PayloadHead&);
        ErrorCode code;
        const char* message;
    };
    // Several rows break more than one rule on purpose, so they fix the order of the checks as
    // well as the text. "codec first" also has bad bits and channels, yet the codec is reported.
    // "frames" sets plain_bytes to 0, yet the frame limit is reported. In "flags" the value 3 has
    // the known bit 0 and the unknown bit 1, and the message shows just the unknown part, 0x2.
    const Case cases[] = {
        {"codec first", [](PayloadHead& h) { h.codec = 7; h.bits = 8; h.channels = 0; }, ErrorCode::CodecUnknown,
         "payload head declares codec 7 (known: 0 raw packed PCM, 1 FLAC)"},
        {"bits", [](PayloadHead& h) { h.bits = 8; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares bits=8 (legal: 16, 24, 32)"},
        {"float is codec 0", [](PayloadHead& h) { h.codec = 1; h.bits = 32; }, ErrorCode::PayloadHeadInvalid,
         "32-bit float is ALWAYS codec 0 (raw packed PCM) \xE2\x80\x94 head declares codec 1"},
        {"rate 0", [](PayloadHead& h) { h.sample_rate = 0; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares sample_rate=0; the limit is 1000000"},
        {"rate high", [](PayloadHead& h) { h.sample_rate = 1000001; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares sample_rate=1000001; the limit is 1000000"},
        {"channels", [](PayloadHead& h) { h.channels = 9; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares channels=9; the limit is 8"},
        {"role", [](PayloadHead& h) { h.role = 3; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares role=3 (legal: 0 whole, 1 head, 2 tail)"},
        {"flags", [](PayloadHead& h) { h.flags = 3; }, ErrorCode::PayloadHeadInvalid,
         "payload head carries unknown flag bits 0x2"},
        {"tail at 0", [](PayloadHead& h) { h.role = 2; }, ErrorCode::PayloadHeadInvalid,
         "tail payload must have first_frame > 0"},
        {"head at 5", [](PayloadHead& h) { h.role = 1; h.first_frame = 5; }, ErrorCode::PayloadHeadInvalid,
         "whole/head payload must have first_frame 0 (declares 5)"},
        {"frames", [](PayloadHead& h) { h.frames = 67108865; h.plain_bytes = 0; }, ErrorCode::PayloadHeadInvalid,
         "payload head declares 67108865 frames; the per-payload limit is 67108864"},
        {"plain bytes", [](PayloadHead& h) { h.plain_bytes = 6001; }, ErrorCode::PayloadHeadInvalid,
         "payload head plain_bytes=6001 but frames*channels*bits/8=6000"},
        {"codec 1 block", [](PayloadHead& h) { h.codec = 1; }, ErrorCode::PayloadHeadInvalid,
         "codec-1 payload must declare max_blocksize 4096 (declares 0)"},
        {"codec 0 block", [](PayloadHead& h) { h.max_blocksize = 4096; }, ErrorCode::PayloadHeadInvalid,
         "codec-0 payload must declare max_blocksize 0 (declares 4096)"},
    };
    for (const auto& c : cases) {
        // A fresh head for each row keeps one edit from leaking into the next.
        PayloadHead h = stereo24(1000);
        c.edit(h);
        auto r = PayloadHead::validate(h);
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

TEST(PayloadHeadCodec, AcceptedEdges) {
    PayloadHead h = stereo24(1000);
    EXPECT_TRUE(PayloadHead::validate(h).ok());
    h.flags = 0;
    EXPECT_TRUE(PayloadHead::validate(h).ok());
    // 67108864 frames is exactly the limit; the refusal table uses one more. Zero frames is legal
    // too, even for a tail, as long as first_frame is above 0.
    h = stereo24(67108864);
    EXPECT_TRUE(PayloadHead::validate(h).ok());
    h = stereo24(0);
    EXPECT_TRUE(PayloadHead::validate(h).ok());
    h.role = 2;
    h.first_frame = 1;
    EXPECT_TRUE(PayloadHead::validate(h).ok());
    h = stereo24(4);
    h.codec = 1;
    h.max_blocksize = 4096;
    EXPECT_TRUE(PayloadHead::validate(h).ok());
}

TEST(PayloadHeadCodec, ParseChecksMagicThenReservedBeforeFields) {
    auto b = PayloadHead::write(stereo24(10));
    b[0] = 'p';
    auto r = PayloadHead::parse(b.data());
    EXPECT_EQ(r.code(), ErrorCode::PayloadHeadInvalid);
    EXPECT_EQ(r.message(), "payload head magic is not 'PCMA'");

    b = PayloadHead::write(stereo24(10));
    b[62] = 1;
    // Byte 4 is the low byte of the codec field.
    b[4] = 9;  // an unknown codec too: the reserved field is checked first
    r = PayloadHead::parse(b.data());
    EXPECT_EQ(r.code(), ErrorCode::PayloadHeadInvalid);
    EXPECT_EQ(r.message(), "payload head reserved field must be 0 (is 1)");

    b = PayloadHead::write(stereo24(10));
    b[4] = 9;
    EXPECT_EQ(PayloadHead::parse(b.data()).code(), ErrorCode::CodecUnknown);
}

TEST(PayloadBuild, HeadPlusCodecBytes) {
    Bytes pcm(60);
    // The products pass 255 and wrap, giving a varied pattern in which a shifted or dropped byte
    // would be seen.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::uint8_t(i * 7);
    PayloadHead h = stereo24(10);
    h.plain_hash = blake2b128(pcm.data(), pcm.size());
    auto p = buildPayload(h, pcm);
    ASSERT_TRUE(p.ok()) << p.message();
    ASSERT_EQ(p->size(), 64u + 60u);
    auto back = PayloadHead::parse(p->data());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, h);
    EXPECT_EQ(Bytes(p->begin() + 64, p->end()), pcm);

    // The head is valid by itself; the fault lies between it and the 59 bytes that come with it,
    // which validate cannot see.
    auto wrongCount = buildPayload(h, ByteView(pcm.data(), 59));
    EXPECT_EQ(wrongCount.code(), ErrorCode::PayloadHeadInvalid);
    EXPECT_EQ(wrongCount.message(), "codec-0 payload carries 59 codec bytes but plain_bytes=60");

    PayloadHead f = h;
    f.codec = 1;
    f.max_blocksize = 4096;
    const std::uint8_t three[] = {'f', 'L', 'a'};
    auto shortFlac = buildPayload(f, three);
    EXPECT_EQ(shortFlac.code(), ErrorCode::PayloadHeadInvalid);
    EXPECT_EQ(shortFlac.message(), "codec-1 payload does not start with a FLAC stream ('fLaC')");
    // Five bytes cannot hold the 60 plain bytes that the head declares, yet the build accepts
    // them. For codec 1 it looks at the 'fLaC' marker and does not decode the stream, so a wrong
    // length or hash has to be found when decoding.
    const std::uint8_t flac[] = {'f', 'L', 'a', 'C', 0};
    EXPECT_TRUE(buildPayload(f, flac).ok());

    PayloadHead bad = h;
    bad.channels = 0;
    EXPECT_EQ(buildPayload(bad, pcm).message(), "payload head declares channels=0; the limit is 8");
}

TEST(PayloadCodecs, RawPcmDecoder) {
    const Bytes pcm = {1, 2, 3, 4, 5, 6};
    // The geometry reads as bits, channels, rate, frames and plain bytes. Here 3 frames of one
    // 2-byte channel give the 6 bytes declared.
    auto r = decodeCodecBytes(0, pcm, PayloadGeometry{16, 1, 48000, 3, 6});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, pcm);
    EXPECT_TRUE(decodeRawPcm({}, PayloadGeometry{16, 2, 48000, 0, 0})->empty());

    // Six frames of one byte match plain_bytes, so the bit depth is the one thing wrong. The next
    // two cases single out a geometry that disagrees with itself (3 * 1 * 3 = 9, not 6) and an
    // input shorter than a correct geometry.
    auto bits = decodeRawPcm(pcm, PayloadGeometry{8, 1, 48000, 6, 6});
    EXPECT_EQ(bits.code(), ErrorCode::GeometryMismatch);
    EXPECT_EQ(bits.message(), "codec 0: bits must be 16/24/32 (got 8)");
    auto geometry = decodeRawPcm(pcm, PayloadGeometry{24, 1, 48000, 3, 6});
    EXPECT_EQ(geometry.code(), ErrorCode::GeometryMismatch);
    EXPECT_EQ(geometry.message(), "codec 0: frames*channels*bytes = 9 but plain_bytes = 6");
    auto count = decodeRawPcm(ByteView(pcm.data(), 4), PayloadGeometry{16, 1, 48000, 3, 6});
    EXPECT_EQ(count.code(), ErrorCode::PlainBytesMismatch);
    EXPECT_EQ(count.message(), "codec 0: payload holds 4 bytes but plain_bytes = 6");
}

TEST(PayloadCodecs, UnregisteredCodecIsRefusedNeverSkipped) {
    // Rests on codec 1 not having been registered in this process before the test runs.
    auto r = decodeCodecBytes(1, Bytes{'f', 'L', 'a', 'C'}, PayloadGeometry{16, 1, 48000, 0, 0});
    EXPECT_EQ(r.code(), ErrorCode::CodecUnknown);
    EXPECT_EQ(r.message(), "unknown payload codec id 1 (known: 0 raw PCM, 1 FLAC) \xE2\x80\x94 refusing, never skipping");
}

namespace {
// The two fakes ignore their input and return different bytes, so the result tells which one the
// table called.
Result<Bytes> fakeA(ByteView, const PayloadGeometry&) { return Bytes{0xA}; }
Result<Bytes> fakeB(ByteView, const PayloadGeometry&) { return Bytes{0xB}; }
}  // namespace

TEST(PayloadCodecs, RegistryReplacesAndFillsEightSlots) {
    const PayloadGeometry g{16, 1, 48000, 0, 0};
    registerPayloadCodec(20, fakeA);
    EXPECT_EQ(*decodeCodecBytes(20, {}, g), Bytes{0xA});
    registerPayloadCodec(20, fakeB);
    EXPECT_EQ(*decodeCodecBytes(20, {}, g), Bytes{0xB});
    // Ids 20 to 26 take seven slots and codec 0 holds the eighth. Registering 27 then has no
    // effect and reports nothing; it shows up later as CodecUnknown.
    for (std::uint16_t id = 21; id < 27; ++id) registerPayloadCodec(id, fakeA);  // slots now full
    registerPayloadCodec(27, fakeA);
    EXPECT_EQ(decodeCodecBytes(27, {}, g).code(), ErrorCode::CodecUnknown);
    EXPECT_EQ(*decodeCodecBytes(26, {}, g), Bytes{0xA});
    // Replacing an id that is already in the table needs no free slot, so it works while the table
    // is full.
    registerPayloadCodec(0, fakeB);  // codec 0 can be replaced in place
    EXPECT_EQ(*decodeCodecBytes(0, Bytes{1, 2}, PayloadGeometry{16, 1, 48000, 1, 2}), Bytes{0xB});
}
