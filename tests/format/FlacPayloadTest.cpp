/*
 * Checks the FLAC payload codec against PCM made by makePcm: what goes through encodeFlacPayload
 * must come back from decodeFlacPayload bit for bit. Between the two, the tests look into the
 * stream itself, using libFLAC directly for the frame sizes and the fixture parsers for metadata
 * blocks and seek points. Refusal tests cover bad arguments, and streams whose STREAMINFO, frame
 * headers or frame count disagree with the geometry the caller states. The last test reaches the
 * decoder through the codec registry, which knows codec 1 only after registerFlacCodec.
 */
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "format/FlacPayload.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// Passes the buffer's true size. A test that needs a byte count that differs from the buffer has
// to call encodeFlacPayload itself.
Result<Bytes> encode(const Bytes& pcm, std::uint32_t bits, std::uint32_t channels, std::uint32_t rate,
                     std::uint64_t frames) {
    return encodeFlacPayload(pcm.data(), pcm.size(), bits, channels, rate, frames);
}

Result<Bytes> decode(const Bytes& s, std::uint32_t bits, std::uint32_t channels, std::uint32_t rate,
                     std::uint64_t frames) {
    return decodeFlacPayload(s.data(), s.size(), bits, channels, rate, frames);
}

// Block sizes of the frames libFLAC finds in a stream, in stream order.
std::vector<std::uint32_t> frameSizes(const Bytes& s) {
    // The state shared by the callbacks. They are lambdas without captures, as libFLAC's C
    // function pointers require, so they reach it through the client data pointer; it has to
    // outlive the decoder.
    struct Ctx {
        const Bytes* s;
        std::size_t pos = 0;
        std::vector<std::uint32_t> sizes;
    } ctx{&s};
    auto* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(
        d,
        [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* c) {
            auto& x = *static_cast<Ctx*>(c);
            // Hands out at most what libFLAC asked for and what is left. Once nothing is left k is
            // 0, and that is reported as the end of the stream.
            const size_t k = std::min(*n, x.s->size() - x.pos);
            std::memcpy(b, x.s->data() + x.pos, k);
            x.pos += k;
            *n = k;
            return k ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        },
        nullptr, nullptr, nullptr, nullptr,
        [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const[], void* c) {
            // Keeps the block size and drops the samples, as the sample values are compared
            // elsewhere.
            static_cast<Ctx*>(c)->sizes.push_back(f->header.blocksize);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        },
        nullptr, [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &ctx);
    // The seek, tell, length and end-of-file callbacks can be null because this runs straight
    // through once. The error callback must exist, but it ignores what it is told, so a damaged
    // frame would show up merely as a wrong list of sizes.
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return ctx.sizes;
}

// A frame here is one sample for every channel, not a FLAC frame, which holds up to 4096 of them.
struct Geometry {
    std::uint32_t bits, channels, rate;
    std::uint64_t frames;
};

TEST(FlacPayload, RoundTripsAreBitExact) {
    // The lengths probe the block size: 4096 fills one block, 4097 spills a single frame into a
    // second, 10000 leaves 1808 in the third, and 1 is a lone short block. Eight channels is the
    // most the encoder takes.
    const Geometry cases[] = {
        {16, 1, 44100, 4096},  {16, 2, 48000, 10000}, {24, 1, 96000, 4097},
        {24, 2, 48000, 20000}, {24, 8, 48000, 5000},  {16, 3, 22050, 1},
    };
    for (const auto& g : cases) {
        const Bytes pcm = makePcm(g.bits, g.channels, g.frames, g.bits + g.channels);
        auto stream = encode(pcm, g.bits, g.channels, g.rate, g.frames);
        ASSERT_TRUE(stream.ok()) << stream.message();
        // Guards the comparison below from reading beyond a stream shorter than the signature.
        ASSERT_GE(stream->size(), 4u);
        EXPECT_EQ(0, std::memcmp(stream->data(), "fLaC", 4));
        auto back = decode(*stream, g.bits, g.channels, g.rate, g.frames);
        ASSERT_TRUE(back.ok()) << back.message();
        EXPECT_TRUE(*back == pcm) << g.bits << "b " << g.channels << "ch " << g.frames << "f";
    }
}

TEST(FlacPayload, ZeroFramesGiveStreaminfoOnly) {
    auto stream = encode({}, 16, 2, 48000, 0);
    ASSERT_TRUE(stream.ok()) << stream.message();
    std::size_t audio = 0;
    // flacBlocks also sets audio to the offset just past the metadata. If that equals the stream
    // size, no audio frame can follow.
    const auto blocks = flacBlocks(*stream, &audio);
    // STREAMINFO and no seek table (libFLAC adds its own vendor comment block),
    // and no audio frame after the metadata.
    ASSERT_GE(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 0);
    // Block type 0 is STREAMINFO and type 3 is SEEKTABLE.
    for (const auto& b : blocks) EXPECT_NE(b.type, 3);
    EXPECT_EQ(audio, stream->size());
    EXPECT_TRUE(frameSizes(*stream).empty());
    auto back = decode(*stream, 16, 2, 48000, 0);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_TRUE(back->empty());
}

// Frames and seek points fall on the 4096 grid, and the last frame is short.
TEST(FlacPayload, FramesAndSeekPointsFollowTheBlockGrid) {
    const struct {
        std::uint64_t frames;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {4096, {4096}},
        {4097, {4096, 1}},
        {8192, {4096, 4096}},
        {12289, {4096, 4096, 4096, 1}},
    };
    for (const auto& c : cases) {
        const Bytes pcm = makePcm(24, 2, c.frames);
        auto stream = encode(pcm, 24, 2, 48000, c.frames);
        ASSERT_TRUE(stream.ok()) << stream.message();
        EXPECT_EQ(frameSizes(*stream), c.sizes) << c.frames;
        std::size_t audio = 0;
        flacBlocks(*stream, &audio);
        const auto points = flacSeekTable(*stream);
        // One point for each block. The count has to match before the loop may use i for both
        // lists.
        ASSERT_EQ(points.size(), c.sizes.size()) << c.frames;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].sample, i * 4096) << c.frames;
            EXPECT_EQ(points[i].frameSamples, c.sizes[i]) << c.frames;
            if (i == 0) {
                EXPECT_EQ(points[i].offset, 0u);
            } else {
                EXPECT_GT(points[i].offset, points[i - 1].offset);
            }
            // Every point lands on a frame sync code.
            const std::size_t at = audio + points[i].offset;
            ASSERT_LT(at + 1, stream->size());
            EXPECT_EQ((*stream)[at], 0xFF);
            // A frame starts with 0xFF and then 0xF8 or 0xF9. The mask drops the lowest bit, which
            // tells fixed from variable block size and is no part of the sync code.
            EXPECT_EQ((*stream)[at + 1] & 0xFE, 0xF8);
        }
    }
}

struct Refusal {
    const char* name;
    std::uint32_t bits, channels, rate;
    std::uint64_t frames;
    std::int64_t lengthDelta;  // bytes added to frames*channels*bits/8
    ErrorCode code;
    std::string message;
};

TEST(FlacPayload, EncoderRefusals) {
    // The byte counts are correct except in the last two rows and for zero channels. There the
    // buffer has 20 bytes where the formula gives 0, yet the channel message is expected, so that
    // check has to come before the one on length. The short row works out as 100 * 2 * 3 - 1 =
    // 599.
    const Refusal cases[] = {
        {"float", 32, 2, 48000, 10, 0, ErrorCode::FlacError,
         "32-bit float is ALWAYS codec 0 (raw packed PCM) — the FLAC encoder refuses it (plan §6.4 container law 1)"},
        {"8 bit", 8, 2, 48000, 10, 0, ErrorCode::FlacError, "FLAC encode supports 16/24-bit packed PCM (asked for 8)"},
        {"no channels", 16, 0, 48000, 10, 0, ErrorCode::FlacError, "FLAC encode channels=0; the limit is 8"},
        {"nine channels", 16, 9, 48000, 10, 0, ErrorCode::FlacError, "FLAC encode channels=9; the limit is 8"},
        {"rate 0", 16, 2, 0, 10, 0, ErrorCode::FlacError, "FLAC encode sample_rate=0; the limit is 1000000"},
        {"rate too high", 24, 1, 1000001, 10, 0, ErrorCode::FlacError,
         "FLAC encode sample_rate=1000001; the limit is 1000000"},
        {"too many frames", 16, 1, 48000, 67108865, 0, ErrorCode::FlacError,
         "FLAC encode frames=67108865; the per-payload limit is 67108864"},
        {"one byte short", 24, 2, 48000, 100, -1, ErrorCode::FlacError,
         "FLAC encode packed byte count 599 != frames*channels*bits/8 = 600"},
        {"one byte long", 16, 1, 48000, 100, 1, ErrorCode::FlacError,
         "FLAC encode packed byte count 201 != frames*channels*bits/8 = 200"},
    };
    for (const auto& c : cases) {
        // Bytes per sample, kept at 1 or more, as the channel count is below, so that a zero in a
        // row does not shrink the buffer to nothing.
        const std::uint32_t width = c.bits / 8 ? c.bits / 8 : 1;
        const std::uint64_t frames = c.frames > 100000 ? 1 : c.frames;  // never allocate the huge one
        Bytes pcm(std::size_t(std::int64_t(frames * std::max(c.channels, 1u) * width) + c.lengthDelta));
        // For the huge case the length is what 67108865 mono 16-bit frames need, 134217730 bytes,
        // while the buffer holds 2. The frame limit is thus the rule that is broken, and the
        // encoder has to refuse before it reads any samples.
        const std::uint64_t length = c.frames > 100000 ? c.frames * 2 : pcm.size();
        auto r = encodeFlacPayload(pcm.data(), length, c.bits, c.channels, c.rate, c.frames);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

TEST(FlacPayload, DecoderRefusesGeometryBeforeDecoding) {
    // A signature with nothing after it. With a valid geometry these four bytes give "no
    // STREAMINFO", as a case in the next test shows, so a geometry message means the head was
    // checked first.
    const Bytes junk = {'f', 'L', 'a', 'C'};
    const struct {
        std::uint32_t bits, channels;
        std::uint64_t frames;
        const char* message;
    } cases[] = {
        {32, 2, 10, "codec-1 decode supports 16/24-bit (head declares 32)"},
        {8, 2, 10, "codec-1 decode supports 16/24-bit (head declares 8)"},
        {16, 0, 10, "codec-1 decode geometry out of range"},
        {24, 9, 10, "codec-1 decode geometry out of range"},
        {16, 2, 67108865, "codec-1 decode geometry out of range"},
    };
    for (const auto& c : cases) {
        auto r = decode(junk, c.bits, c.channels, 48000, c.frames);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.code(), ErrorCode::FlacError);
        EXPECT_EQ(r.message(), c.message);
    }
}

// Streams that disagree with the head they are decoded for.
TEST(FlacPayload, DecoderRefusesStreamsThatDisagreeWithTheHead) {
    const Bytes pcm = makePcm(16, 2, 8192);
    // The one valid stream all the cases start from; patched copies leave it unchanged.
    auto good = encode(pcm, 16, 2, 44100, 8192);
    ASSERT_TRUE(good.ok()) << good.message();

    Bytes longer = *good;  // says 5000 frames, holds 8192
    // The head passed for this stream also says 5000, so STREAMINFO and head agree and the surplus
    // shows only while decoding. The 10000 case works the same way and shows only at the end of
    // the stream.
    patchTotalSamples(longer, 5000);
    Bytes shorter = *good;  // says 10000 frames, holds 8192
    patchTotalSamples(shorter, 10000);
    Bytes damaged = *good;  // one audio byte flipped: the frame CRC fails
    std::size_t audio = 0;
    flacBlocks(damaged, &audio);
    // XOR with a nonzero value changes the byte whatever it was, and the metadata stays as it is,
    // so the STREAMINFO check still passes.
    damaged[audio + 100] ^= 0x55;
    const Bytes empty = {'f', 'L', 'a', 'C'};

    // The cases point at the streams above instead of copying them. In the first three, one field
    // of the head is changed and the message prints both geometries in full.
    const struct {
        const char* name;
        const Bytes* stream;
        std::uint32_t bits, channels, rate;
        std::uint64_t frames;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"rate", &*good, 16, 2, 48000, 8192, ErrorCode::GeometryMismatch,
         "FLAC STREAMINFO (2ch/16b/44100Hz/8192f) disagrees with the PCMA head (2ch/16b/48000Hz/8192f)"},
        {"channels", &*good, 16, 1, 44100, 8192, ErrorCode::GeometryMismatch,
         "FLAC STREAMINFO (2ch/16b/44100Hz/8192f) disagrees with the PCMA head (1ch/16b/44100Hz/8192f)"},
        {"bits", &*good, 24, 2, 44100, 8192, ErrorCode::GeometryMismatch,
         "FLAC STREAMINFO (2ch/16b/44100Hz/8192f) disagrees with the PCMA head (2ch/24b/44100Hz/8192f)"},
        {"too many frames", &longer, 16, 2, 44100, 5000, ErrorCode::PlainBytesMismatch,
         "FLAC stream decodes past the declared 5000 frames"},
        {"too few frames", &shorter, 16, 2, 44100, 10000, ErrorCode::PlainBytesMismatch,
         "FLAC stream decoded 8192 frames; the PCMA head declares 10000"},
        {"damaged frame", &damaged, 16, 2, 44100, 8192, ErrorCode::FlacError,
         "libFLAC error callback: FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH"},
        {"no streaminfo", &empty, 16, 2, 44100, 0, ErrorCode::FlacError, "FLAC stream carries no STREAMINFO"},
    };
    for (const auto& c : cases) {
        auto r = decode(*c.stream, c.bits, c.channels, c.rate, c.frames);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

// A frame whose geometry differs from the head: a mono stream whose STREAMINFO
// was patched to claim two channels passes the STREAMINFO check and then fails
// on the first frame.
TEST(FlacPayload, DecoderChecksEveryFrameGeometry) {
    const Bytes pcm = makePcm(16, 1, 5000);
    auto stream = encode(pcm, 16, 1, 48000, 5000);
    ASSERT_TRUE(stream.ok());
    Bytes s = *stream;
    // channels-1 sits in bits 4..6 of STREAMINFO byte 12.
    s[8 + 12] = std::uint8_t((s[8 + 12] & 0xF1) | (1 << 1));
    auto r = decode(s, 16, 2, 48000, 5000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::GeometryMismatch);
    EXPECT_EQ(r.message(), "FLAC frame geometry disagrees with the PCMA head");
}

}  // namespace

namespace {

// Each test case runs in its own process, so the registry starts without codec 1 here.
TEST(FlacPayload, RegistryDecodesCodecOneOnlyAfterRegistration) {
    const Bytes pcm = makePcm(24, 2, 5000);
    auto stream = encode(pcm, 24, 2, 48000, 5000);
    ASSERT_TRUE(stream.ok());
    // The last value is the decoded size in bytes: 5000 * 2 * 3 = 30000.
    const PayloadGeometry g{24, 2, 48000, 5000, pcm.size()};

    // Has to run before the registration below, which stays in force for the rest of the process.
    auto before = decodeCodecBytes(1, *stream, g);
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.code(), ErrorCode::CodecUnknown);

    registerFlacCodec();
    registerFlacCodec();  // a second call changes nothing
    auto after = decodeCodecBytes(1, *stream, g);
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_TRUE(*after == pcm);
    // Codec 0 still sits in its own slot.
    auto raw = decodeCodecBytes(0, pcm, g);
    ASSERT_TRUE(raw.ok());
    EXPECT_TRUE(*raw == pcm);
}

}  // namespace
