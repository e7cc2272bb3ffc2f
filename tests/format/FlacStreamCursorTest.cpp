/*
 * Tests FlacStreamCursor, which reads frame ranges from a FLAC stream through a FlacPayloadSource
 * without decoding the whole payload. The parameterised fixture encodes known PCM, opens a cursor
 * over a counting source and compares each read with the matching slice. The cursor's counters
 * then show which path a read took: decoding onward, returning to a frame start it has learned, or
 * seeking. The remaining tests cover open and damaged streams, and the rule that a cursor, once
 * failed, repeats its first error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "AudioFixtures.h"
#include "format/FlacPayload.h"
#include "format/FlacStreamCursor.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// A memory stream that counts its reads and can be told to fail from some offset on.
class CountingSource final : public FlacPayloadSource {
public:
    explicit CountingSource(const Bytes& s) : stream_(s) {}
    Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
        ++reads;
        // A read fails whole if any part of it lies beyond failFrom. Reads that start at or after
        // the end of the stream are let through to the memory source. With the default UINT64_MAX
        // the sum cannot be larger, so nothing fails.
        if (offset + bytes.size() > failFrom && offset < stream_.size())
            return Error(ErrorCode::ReadIo, "test source: read failed");
        return MemoryFlacSource(stream_).read(offset, bytes);
    }
    std::uint64_t size() const override { return stream_.size(); }

    int reads = 0;
    std::uint64_t failFrom = UINT64_MAX;

private:
    const Bytes& stream_;
};

// Describes the payload as the encoder would have produced it; tests then change single fields to
// create a mismatch.
PayloadHead flacHead(std::uint32_t bits, std::uint32_t channels, std::uint32_t rate, std::uint64_t frames) {
    PayloadHead h;
    h.codec = 1;
    h.bits = static_cast<std::uint16_t>(bits);
    h.channels = static_cast<std::uint16_t>(channels);
    h.sample_rate = rate;
    h.frames = frames;
    // The size after decoding, not of the FLAC stream: 150,000 frames of 24-bit stereo are 900,000
    // bytes.
    h.plain_bytes = frames * channels * (bits / 8);
    h.max_blocksize = 4096;
    return h;
}

// PCM, its encoding and the matching head kept together, so that a test can compare decoded frames
// with their origin.
struct Stream {
    std::uint32_t bits, channels;
    std::uint64_t frames;
    Bytes pcm, flac;
    PayloadHead head;

    Stream(std::uint32_t b, std::uint32_t c, std::uint64_t f) : bits(b), channels(c), frames(f) {
        pcm = makePcm(b, c, f, 11);
        auto s = encodeFlacPayload(pcm.data(), pcm.size(), b, c, 48000, f);
        // An ASSERT cannot be used in a constructor, as it returns from the function with a
        // statement that is not allowed there.
        EXPECT_TRUE(s.ok()) << s.message();
        flac = std::move(*s);
        head = flacHead(b, c, 48000, f);
    }
    // Bytes for one frame over all channels: 2 for 16-bit mono, 6 for 24-bit stereo.
    std::size_t bpf() const { return std::size_t(bits / 8) * channels; }
    Bytes slice(std::uint64_t first, std::uint64_t count) const {
        return Bytes(pcm.begin() + first * bpf(), pcm.begin() + (first + count) * bpf());
    }
};

class Cursor : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    // 150,000 frames make 36 full blocks of 4096 and a last one of 2544. The source refers to
    // s.flac, so s has to be declared, and thereby built, before it.
    Cursor() : s(GetParam().first, GetParam().second, 150'000), source(s.flac) {}

    void SetUp() override {
        auto r = FlacStreamCursor::open(cursor, source, s.head);
        ASSERT_TRUE(r.ok()) << r.message();
    }

    // Reads and checks the frames against the PCM the stream was made from.
    void expectRead(std::uint64_t frame, std::uint32_t count, std::uint32_t expected) {
        // A fatal failure in here leaves this helper but not the test that called it; a test with
        // a long loop has to ask HasFatalFailure itself.
        auto r = cursor->read(frame, count, out);
        ASSERT_TRUE(r.ok()) << r.message();
        ASSERT_EQ(*r, expected) << "at " << frame;
        ASSERT_EQ(out.size(), expected * s.bpf());
        ASSERT_TRUE(out == s.slice(frame, expected)) << "frames differ at " << frame;
    }

    Stream s;
    CountingSource source;
    // Declared after the source it reads from, so it is destroyed first.
    std::unique_ptr<FlacStreamCursor> cursor;
    Bytes out;
};

INSTANTIATE_TEST_SUITE_P(Geometries, Cursor, ::testing::Values(std::make_pair(16, 1), std::make_pair(24, 2)),
                         [](const auto& p) {
                             return std::to_string(p.param.first) + "bit" + std::to_string(p.param.second) + "ch";
                         });

TEST_P(Cursor, SequentialReadsNeverSeek) {
    // 1000 does not divide 4096, so some reads end inside a block and others cross into the next.
    // Leftover frames have to be kept from one call to the next.
    for (std::uint64_t f = 0; f < s.frames; f += 1000) expectRead(f, 1000, 1000);
    EXPECT_EQ(cursor->counters().seeks, 0u);
    EXPECT_EQ(cursor->counters().resyncs, 0u);
    // Every frame was decoded exactly once.
    EXPECT_EQ(cursor->counters().framesDecoded, (s.frames + 4095) / 4096);
}

TEST_P(Cursor, EndOfPayloadCutsReadsShort) {
    // Reading at or past the end is not an error. The result is the number of frames that were
    // left, down to 0, and out is sized to match.
    expectRead(s.frames - 40, 100, 40);
    expectRead(s.frames, 100, 0);
    expectRead(s.frames + 5000, 1, 0);
    expectRead(17, 0, 0);
}

TEST_P(Cursor, ReadStraddlingTwoFlacFramesCopiesFromBoth) {
    // Six frames come from the first block, 4090 to 4095, and four from the second.
    expectRead(4090, 10, 10);
    EXPECT_EQ(cursor->counters().framesDecoded, 2u);
}

TEST_P(Cursor, LongJumpSeeksToTheBlockBelowTheTarget) {
    expectRead(0, 1000, 1000);
    // 101,000 lies in the block that starts at 24 * 4096 = 98,304, and the 500 frames end before
    // the next block at 102,400. After the first read the cursor stands at 4096, too far away to
    // decode forward.
    const std::uint64_t target = 101'000;
    expectRead(target, 500, 500);
    EXPECT_EQ(cursor->counters().seeks, 1u);
    // The frame that holds the target starts at the multiple of 4096 below it
    // and is now buffered: reading from there decodes nothing new.
    const auto decoded = cursor->counters().framesDecoded;
    const std::uint64_t blockStart = target - target % 4096;
    expectRead(blockStart, std::uint32_t(target - blockStart), std::uint32_t(target - blockStart));
    EXPECT_EQ(cursor->counters().framesDecoded, decoded);
    EXPECT_EQ(cursor->counters().seeks, 1u);
}

TEST_P(Cursor, ShortJumpAheadDecodesForward) {
    expectRead(0, 100, 100);
    // 30,000 - 4096 = 25,904 frames ahead, less than 8 * 4096 = 32,768, so decoding the blocks
    // between is preferred to a seek.
    expectRead(30'000, 100, 100);  // within eight frames of the next one
    EXPECT_EQ(cursor->counters().seeks, 0u);
}

TEST_P(Cursor, GoingBackUsesALearnedResyncPoint) {
    for (std::uint64_t f = 0; f < 50'000; f += 1000) expectRead(f, 1000, 1000);
    // Frame 10,000 is in the block starting at 8192, whose position was noted when the loop
    // decoded it. That known byte offset makes a libFLAC seek unnecessary.
    expectRead(10'000, 300, 300);
    EXPECT_EQ(cursor->counters().seeks, 0u);
    EXPECT_EQ(cursor->counters().resyncs, 1u);
    // And on from there without another jump.
    expectRead(10'300, 5000, 5000);
    EXPECT_EQ(cursor->counters().resyncs, 1u);
    EXPECT_EQ(cursor->counters().seeks, 0u);
}

// The remembered frame starts are the stream's own frame offsets (those the
// encoder put in the seek table).
TEST_P(Cursor, LearnedPointsMatchTheStreamsSeekTable) {
    expectRead(0, 20'000, 20'000);
    std::size_t audio = 0;
    flacBlocks(s.flac, &audio);
    const auto table = flacSeekTable(s.flac);
    const auto& learned = cursor->seekIndex();
    // 20,000 frames touch the blocks starting at 0, 4096, 8192, 12,288 and 16,384, hence five
    // points.
    ASSERT_GE(learned.size(), 5u);
    for (std::size_t i = 0; i < learned.size(); ++i) {
        EXPECT_EQ(learned[i].frame, table[i].sample);
        // Learned offsets count from the start of the stream and table offsets from the first
        // audio frame; audio is the difference.
        EXPECT_EQ(learned[i].byte_offset, audio + table[i].offset);
    }
}

TEST_P(Cursor, RandomAccessDeliversTheRightFrames) {
    std::mt19937 rng(5);
    // Reaches 100 frames past the end so that empty reads occur as well. Lengths up to 9000 can
    // span several blocks.
    std::uniform_int_distribution<std::uint64_t> at(0, s.frames + 100);
    std::uniform_int_distribution<std::uint32_t> len(0, 9000);
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t f = at(rng);
        const std::uint32_t n = len(rng);
        // The comparison comes first because s.frames - f is unsigned and would wrap for a start
        // past the end.
        const std::uint32_t expected = f >= s.frames ? 0 : std::uint32_t(std::min<std::uint64_t>(n, s.frames - f));
        expectRead(f, n, expected);
        if (HasFatalFailure()) return;
    }
    // Shows that the random reads really used both kinds of jump and not just forward decoding.
    EXPECT_GT(cursor->counters().seeks, 0u);
    EXPECT_GT(cursor->counters().resyncs, 0u);
}

TEST_P(Cursor, ErrorsAreSticky) {
    expectRead(0, 100, 100);
    // The cursor is already open and has read the beginning, so the failure hits in the middle of
    // its use, on the way to the last frames.
    source.failFrom = s.flac.size() / 2;
    auto r = cursor->read(s.frames - 10, 10, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::ReadIo);
    EXPECT_EQ(r.message(), "test source: read failed");
    EXPECT_TRUE(cursor->failed());

    source.failFrom = UINT64_MAX;  // the source is fine again, the cursor stays failed
    const int reads = source.reads;
    // Frames 0 and 50 were delivered by the first read, yet they are refused now as well.
    for (std::uint64_t f : {std::uint64_t{0}, std::uint64_t{50}, s.frames - 10}) {
        auto again = cursor->read(f, 10, out);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.code(), ErrorCode::ReadIo);
        EXPECT_EQ(again.message(), "test source: read failed");
    }
    // The stored error is returned without asking the source again.
    EXPECT_EQ(source.reads, reads);
}

TEST(CursorOpen, RefusesWhatIsNotAMatchingFlacStream) {
    Stream s(16, 2, 5000);
    std::unique_ptr<FlacStreamCursor> slot;
    MemoryFlacSource src(s.flac);

    // Codec 0: refused, and the slot keeps what it held.
    ASSERT_TRUE(FlacStreamCursor::open(slot, src, s.head).ok());
    // Remembers the address so that the check below can tell the old cursor from a replacement.
    FlacStreamCursor* before = slot.get();
    PayloadHead raw = s.head;
    raw.codec = 0;
    raw.max_blocksize = 0;
    auto r = FlacStreamCursor::open(slot, src, raw);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::CodecUnknown);
    EXPECT_EQ(r.message(), "FlacStreamCursor over a codec-0 payload");
    EXPECT_EQ(slot.get(), before);

    // STREAMINFO that disagrees with the head.
    PayloadHead other = s.head;
    other.sample_rate = 44100;
    r = FlacStreamCursor::open(slot, src, other);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::GeometryMismatch);
    EXPECT_EQ(r.message(), "FLAC STREAMINFO disagrees with the PCMA head");
    // Unlike the codec refusal, this one comes after the new cursor has taken the slot. Code that
    // ignores the result of open gets the same error from its first read.
    ASSERT_NE(slot, nullptr);  // the failed cursor stays in the slot
    Bytes scratch;
    auto read = slot->read(0, 10, scratch);
    EXPECT_EQ(read.message(), "FLAC STREAMINFO disagrees with the PCMA head");

    // A stream whose only metadata block is padding.
    const Bytes padding = {'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0};
    MemoryFlacSource padSrc(padding);
    r = FlacStreamCursor::open(slot, padSrc, s.head);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::FlacError);
    EXPECT_EQ(r.message(), "FLAC stream carries no STREAMINFO");
}

TEST(CursorOpen, ReadBeforeOpenIsRefused) {
    Bytes out;
    // This form of read takes the cursor as a pointer, so an empty slot yields an error instead of
    // a call through null.
    auto r = FlacStreamCursor::read(nullptr, 0, 10, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::FlacError);
    EXPECT_EQ(r.message(), "FlacStreamCursor used before open");
}

TEST(CursorRead, FrameGeometryAndDamageAreErrors) {
    // A mono stream whose STREAMINFO claims stereo: the first frame is refused.
    Stream mono(16, 1, 9000);
    Bytes lying = mono.flac;
    lying[8 + 12] = std::uint8_t((lying[8 + 12] & 0xF1) | (1 << 1));
    MemoryFlacSource lyingSrc(lying);
    std::unique_ptr<FlacStreamCursor> c;
    // Succeeds because open compares the head with STREAMINFO, and both now say two channels. The
    // lie surfaces when a frame is decoded.
    ASSERT_TRUE(FlacStreamCursor::open(c, lyingSrc, flacHead(16, 2, 48000, 9000)).ok());
    Bytes out;
    auto r = c->read(0, 10, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::GeometryMismatch);
    EXPECT_EQ(r.message(), "FLAC frame geometry disagrees with the PCMA head");

    // A damaged second frame fails its CRC when the read reaches it.
    Bytes damaged = mono.flac;
    std::size_t audio = 0;
    flacBlocks(damaged, &audio);
    const auto table = flacSeekTable(damaged);
    // Table entry 1 is the block starting at frame 4096. The byte lies 40 bytes into it, so the
    // first block is untouched.
    damaged[audio + table[1].offset + 40] ^= 0x5A;
    MemoryFlacSource damagedSrc(damaged);
    ASSERT_TRUE(FlacStreamCursor::open(c, damagedSrc, mono.head).ok());
    // Takes exactly the first block. It must succeed, which means the cursor may not decode ahead
    // into the damaged one. Opening into the same slot has also replaced the failed cursor from
    // above.
    r = c->read(0, 4096, out);
    ASSERT_TRUE(r.ok()) << r.message();
    r = c->read(4096, 10, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), ErrorCode::FlacError);
    EXPECT_EQ(r.message(),
              "libFLAC error callback (streamed read): FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH");
}

}  // namespace
