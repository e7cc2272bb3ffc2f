/*
 * Measures 1024-sample frames into packed 32-bit words, compares such words, and follows runs of
 * mismatches against a reference. The first tests check measureFrameWord and frameWordsMismatch on
 * their own. The later ones push blocks through FrameTrack::run, which cuts frames on an absolute
 * sample grid and puts frames and finished mismatch events into rings that the helpers empty.
 * Blocks must follow each other without gaps for a frame to complete.
 */
#include "audio/feed/FrameTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kv6::render {
namespace {

// The phase comes from the absolute index from + i, so pieces made with adjoining offsets join
// without a step.
std::vector<float> sine(double frequency, double amplitude, std::int32_t rate, std::size_t length,
                        std::int64_t from = 0) {
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                         static_cast<double>(from + static_cast<std::int64_t>(i)) / rate));
    return out;
}

// Popping empties the ring, so each call returns only the frames finished since the last one.
std::vector<FeedFrame> drainFrames(FrameTrack& track) {
    std::vector<FeedFrame> out;
    FeedFrame f;
    while (track.frameRing.pop(f)) out.push_back(f);
    return out;
}

std::vector<FeedMismatch> drainMismatches(FrameTrack& track) {
    std::vector<FeedMismatch> out;
    FeedMismatch m;
    while (track.mismatchRing.pop(m)) out.push_back(m);
    return out;
}

TEST(FrameWord, MeasuresLevelPeakAndPitch) {
    struct Case {
        const char* name;
        double frequency;
        double amplitude;
        std::int32_t rate;
        std::uint32_t rms, peak, pitch, quiet;
    };
    // A level code is 2 x (dB + 120), rounded. Half scale is -6.02 dBFS, so its peak is 227.96 ->
    // 228, and the rms 3.01 dB lower gives 222. Its pitch is 12 log2(500/20) = 55.7 -> 56. An
    // amplitude of 1e-5 gives a peak of 40 and an rms of 34.
    const Case cases[] = {
        // 20 log10(0.7071) = -3.01 dB: (116.99) x 2 = 233.98 -> 234; 12 log2(1000/20) = 67.7 -> 68.
        {"full-scale 1 kHz at 48 kHz", 1000.0, 1.0, 48000, 234, 240, 68, 0},
        {"silence", 0.0, 0.0, 48000, 0, 0, 0, 1},
        // -100 dBFS peak: loud enough for codes, too quiet for a pitch.
        {"below -90 dBFS", 1000.0, 1e-5, 48000, 34, 40, 0, 1},
        {"half scale 500 Hz at 44.1 kHz", 500.0, 0.5, 44100, 222, 228, 56, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto left = sine(c.frequency, c.amplitude, c.rate, kFeedFrameLength);
        const std::uint32_t word = measureFrameWord(left.data(), left.data(), c.rate);
        // Rms sits in bits 0 to 7, pitch in 8 to 15, peak in 16 to 23 and the quiet flag in bit
        // 24. The last check also requires the bits above 24 to be clear.
        EXPECT_EQ(word & 0xFFu, c.rms);
        EXPECT_EQ((word >> 8) & 0xFFu, c.pitch);
        EXPECT_EQ((word >> 16) & 0xFFu, c.peak);
        EXPECT_EQ(word >> 24, c.quiet);
    }
    const std::vector<float> zero(kFeedFrameLength, 0.0f);
    // Silence is not the word 0, which in a reference means that the frame is not compared.
    EXPECT_EQ(measureFrameWord(zero.data(), zero.data(), 48000), 0x01000000u);
}

// The word is measured on the average of the two channels. Opposite channels cancel to exact zero,
// so two loud inputs read as silence.
TEST(FrameWord, MidSignalCancelsOppositeChannels) {
    const auto left = sine(1000.0, 1.0, 48000, kFeedFrameLength);
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) right[i] = -left[i];
    EXPECT_EQ(measureFrameWord(left.data(), right.data(), 48000), kFrameQuietBit);
}

// Zero and negative amplitudes have no logarithm and must give 0. At +7.5 dBFS the formula gives 2
// x 127.5 = 255, the highest code that fits in the byte.
TEST(FrameWord, LevelCodesClampAndRound) {
    EXPECT_EQ(feedLevelCode(0.0), 0);
    EXPECT_EQ(feedLevelCode(-1.0), 0);
    EXPECT_EQ(feedLevelCode(1e-9), 0);        // -180 dBFS clamps to 0
    EXPECT_EQ(feedLevelCode(1.0), 240);
    EXPECT_EQ(feedLevelCode(100.0), 255);     // +40 dBFS clamps to 255
    EXPECT_EQ(feedLevelCode(std::pow(10.0, 7.5 / 20.0)), 255);
}

// Two codes make one decibel, so the limits are 24 codes for loudness and 6 for crest, which is
// peak minus rms. For example, 106 - 100 = 6 against 113 - 100 = 13 differs by 7 and mismatches. A
// quiet frame counts as loudness 60 whatever its rms: 70 against a quiet 40 is compared as 70
// against 60 and passes, where the raw gap of 30 would fail.
TEST(FrameWord, MismatchRules) {
    auto word = [](std::uint32_t rms, std::uint32_t peak, std::uint32_t pitch, bool quiet) {
        return rms | (pitch << 8) | (peak << 16) | (quiet ? kFrameQuietBit : 0u);
    };
    struct Case {
        const char* name;
        std::uint32_t reference, live;
        bool mismatch;
    };
    const Case cases[] = {
        {"-85 dBFS against a quiet -100 dBFS: floors 70 and 60", word(70, 76, 0, false), word(40, 46, 0, true), false},
        {"loudness 12 dB apart is allowed", word(100, 106, 0, false), word(124, 130, 0, false), false},
        {"loudness more than 12 dB apart", word(100, 106, 0, false), word(125, 131, 0, false), true},
        {"crest 3 dB apart is allowed", word(100, 106, 0, false), word(100, 112, 0, false), false},
        {"crest more than 3 dB apart", word(100, 106, 0, false), word(100, 113, 0, false), true},
        {"crest ignored below the loudness floor", word(84, 90, 0, false), word(84, 120, 0, false), false},
        {"pitch 6 apart is allowed", word(200, 206, 60, false), word(200, 206, 66, false), false},
        {"pitch 7 apart", word(200, 206, 60, false), word(200, 206, 67, false), true},
        {"pitch ignored below the pitch floor", word(159, 165, 60, false), word(159, 165, 90, false), false},
        {"quiet bit floors the code", word(200, 206, 0, true), word(60, 60, 0, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameWordsMismatch(c.reference, c.live), c.mismatch);
        // The order of reference and live must not change the verdict.
        EXPECT_EQ(frameWordsMismatch(c.live, c.reference), c.mismatch);
    }
}

TEST(FrameTrack, CollectsFramesOnTheTimeline) {
    auto track = std::make_unique<FrameTrack>();
    const std::int32_t rate = 48000;
    const auto signal = sine(1000.0, 1.0, rate, 8192);
    // Takes the audio at its own timeline position, so samples and positions passed to run()
    // agree.
    auto at = [&](std::int64_t pos) { return signal.data() + pos; };

    // A block that ends before the first boundary collects nothing.
    track->run(at(1000), at(1000), 100, 1000, rate, nullptr);
    EXPECT_TRUE(drainFrames(*track).empty());
    // The next block continues: collection starts at 1024 and frame 1 ends at 2048.
    track->run(at(1100), at(1100), 900, 1100, rate, nullptr);
    EXPECT_TRUE(drainFrames(*track).empty());
    track->run(at(2000), at(2000), 100, 2000, rate, nullptr);
    auto frames = drainFrames(*track);
    ASSERT_EQ(frames.size(), 1u);
    // The index is the frame's start divided by 1024, not a count of frames seen: the first
    // complete frame here is number 1.
    EXPECT_EQ(frames[0].frameIndex, 1);
    EXPECT_EQ(frames[0].word, 234u | (68u << 8) | (240u << 16));

    // A gap drops the frame in progress and restarts at the next boundary.
    track->run(at(2300), at(2300), 2000, 2300, rate, nullptr);  // 2048..2099 was collected before the gap
    frames = drainFrames(*track);
    // The jump from 2100 to 2300 loses frame 2. Collection resumes at 3072, the next multiple of
    // 1024.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frameIndex, 3);  // 3072..4095; 4096.. still in progress

    // A missing channel changes nothing, not even the expected position.
    track->run(nullptr, at(4300), 100, 4300, rate, nullptr);
    track->run(at(4300), at(4300), 8192 - 4300, 4300, rate, nullptr);
    frames = drainFrames(*track);
    ASSERT_EQ(frames.size(), 4u);  // a restart would have lost frame 4
    EXPECT_EQ(frames.front().frameIndex, 4);
    EXPECT_EQ(frames.back().frameIndex, 7);
}

// Frames of 1024 samples fed one per block, each either matching the
// reference ('=') or silent against a loud reference ('x').
class ReferenceRuns : public ::testing::Test {
protected:
    static constexpr std::int32_t rate = 48000;

    // One test also calls this directly to get a fresh track and an unspoiled reference. It does
    // not touch next, which such a caller must reset itself.
    void SetUp() override {
        track = std::make_unique<FrameTrack>();
        loud = sine(1000.0, 0.5, rate, kFeedFrameLength);
        silence.assign(kFeedFrameLength, 0.0f);
        reference.frameHop = kFeedFrameLength;
        reference.frameOrigin = 0;
        reference.frameWords.assign(256, measureFrameWord(loud.data(), loud.data(), rate));
        reference.spans[3] = {{0, 256 * kFeedFrameLength}};
    }

    // next carries over between calls, so several calls behave like one long pattern with no gap.
    void feed(const std::string& pattern) {
        for (char c : pattern) {
            const float* p = c == 'x' ? silence.data() : loud.data();
            track->run(p, p, kFeedFrameLength, next, rate, &reference);
            next += kFeedFrameLength;
        }
    }

    std::unique_ptr<FrameTrack> track;
    std::vector<float> loud, silence;
    ReferenceAnalysis reference;
    std::int64_t next = 0;
};

// The frames run from 0 to 12 over the four calls, and the event opens with frames 4, 5 and 6.
// Frame 9 mismatches again, so only the matches at 10, 11 and 12 close it. The event's end follows
// the last mismatch, while its frame count includes the closing matches.
TEST_F(ReferenceRuns, EventsOpenAfterThreeMismatchesAndCloseAfterThreeMatches) {
    feed("=xx=");  // two mismatches then a match: no event
    feed("xxx==");
    EXPECT_TRUE(drainMismatches(*track).empty());  // still open
    feed("x==");   // a mismatch inside the event; the match count restarts
    EXPECT_TRUE(drainMismatches(*track).empty());
    feed("=");
    const auto events = drainMismatches(*track);
    ASSERT_EQ(events.size(), 1u);
    const FeedMismatch& e = events[0];
    EXPECT_EQ(e.start, 4 * kFeedFrameLength);
    EXPECT_EQ(e.end, 10 * kFeedFrameLength);  // one past the frame at 9
    EXPECT_EQ(e.frames, 9);                   // 3 opening + 2 + 1 + 3 closing
    EXPECT_EQ(e.mismatchedFrames, 4);
    // Four frames mismatch but three samples are kept, namely the ones that opened the event.
    ASSERT_EQ(e.sampleCount, 3);
    EXPECT_EQ(e.samplePositions[0], 4 * kFeedFrameLength);
    EXPECT_EQ(e.samplePositions[2], 6 * kFeedFrameLength);
    EXPECT_EQ(e.referenceWords[0], reference.frameWords[0]);
    EXPECT_EQ(e.liveWords[1], kFrameQuietBit);
}

// A frame that cannot be compared counts neither as a match nor as a mismatch. With frame 2
// spoiled, frames 0, 1 and 3 form the opening run and frames 4 to 6 close it.
TEST_F(ReferenceRuns, FramesWithoutAReferenceLeaveTheRunAlone) {
    struct Case {
        const char* name;
        void (*spoil)(ReferenceAnalysis&, std::size_t frame);
    };
    const Case cases[] = {
        {"reference word 0", [](ReferenceAnalysis& r, std::size_t f) { r.frameWords[f] = 0; }},
        {"outside every span", [](ReferenceAnalysis& r, std::size_t f) {
             // Splits the span around frame f, leaving exactly that frame uncovered: for f = 2 the
             // hole runs from 2048 to 3072.
             r.spans[3] = {{0, static_cast<std::int64_t>(f) * kFeedFrameLength},
                           {static_cast<std::int64_t>(f + 1) * kFeedFrameLength, 1 << 20}};
         }},
        {"past the reference's words", [](ReferenceAnalysis& r, std::size_t f) { r.frameWords.resize(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        next = 0;
        // Frame 2 is not compared: the two mismatches around it still make a run of three with frame 3.
        c.spoil(reference, 2);
        // Only the case that cuts the reference short leaves two words. Two comparable frames
        // cannot make a run of three, so no event opens.
        if (reference.frameWords.size() == 2) {
            feed("xxx");  // nothing past frame 1 is compared at all
            EXPECT_TRUE(drainMismatches(*track).empty());
            continue;
        }
        feed("xxxx===");
        const auto events = drainMismatches(*track);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].start, 0);
        EXPECT_EQ(events[0].mismatchedFrames, 3);
        EXPECT_EQ(events[0].samplePositions[2], 3 * kFeedFrameLength);
    }
}

// Lane 5 covers frames 0 to 39 and lane 0 takes over at frame 40, so events continue across the
// change only if the spans of all lanes count.
TEST_F(ReferenceRuns, SpanOfAnyLaneCountsAndFullRingCountsDrops) {
    reference.spans[3].clear();
    reference.spans[0] = {{0, 100}, {40 * kFeedFrameLength, 200 * kFeedFrameLength}};
    reference.spans[5] = {{0, 40 * kFeedFrameLength}};
    // 20 events of 3 mismatches and 3 matches; the ring holds 16.
    for (int i = 0; i < 20; ++i) feed("xxx===");
    EXPECT_EQ(drainMismatches(*track).size(), 16u);
    EXPECT_EQ(track->droppedMismatchCount(), 4u);
    // Once the ring is drained, the next event is stored again, so the earlier drops did not upset
    // the tracking of runs.
    feed("xxx===");
    EXPECT_EQ(drainMismatches(*track).size(), 1u);
}

}  // namespace
}  // namespace kv6::render
