#pragma once
// The live loudness track: the block input is cut into 1024-sample frames on
// the timeline, each reduced to one word (loudness, peak and rough pitch codes
// and a quiet bit) for the map session. With a reference analysis of the same
// track, completed frames inside analysed spans are compared with the
// reference's words; runs of mismatching frames become mismatch events, so the
// map session notices that the audio playing is not the audio it analysed.
#include "audio/feed/FeedRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kFeedFrameLength = 1024;
inline constexpr std::int32_t kFeedLaneCount = 6;
inline constexpr std::uint32_t kFrameQuietBit = 0x01000000u;

// One frame of the track. word: bits 0-7 rms code, 8-15 pitch code (semitones
// above 20 Hz), 16-23 peak code, 24 quiet.
struct FeedFrame {
    std::int64_t frameIndex = 0;  // frame start / 1024
    std::uint32_t word = 0;
};

// A run of frames that did not match the reference. The samples are the first
// mismatching frames of the run that opened the event.
struct FeedMismatch {
    std::int64_t start = 0;   // first position of the first mismatching frame
    std::int64_t end = 0;     // one past the last mismatching frame
    std::int32_t frames = 0;  // frames spanned so far
    std::int32_t mismatchedFrames = 0;
    std::int32_t sampleCount = 0;  // 0..3
    std::array<std::int64_t, 3> samplePositions{};
    std::array<std::uint32_t, 3> referenceWords{};
    std::array<std::uint32_t, 3> liveWords{};
};

// The map session's published analysis of the playing track: frame words in
// the FeedFrame format and, per lane, the analysed spans (start, end) sorted by
// start. Immutable while published.
struct ReferenceAnalysis {
    std::vector<std::uint32_t> frameWords;
    std::int64_t frameOrigin = 0;
    std::int32_t frameHop = 0;  // samples per word
    std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, kFeedLaneCount> spans;
};

// Half-decibel code from -120 dBFS: 2 x (dBFS + 120), rounded half away from
// zero, clamped to 0..255; 0 for a level of 0 or below. Any thread, wait-free.
std::uint8_t feedLevelCode(double level) noexcept;

// The word of one 1024-sample frame of a stereo pair, measured in double
// precision; rate is the session rate in Hz. Any thread, wait-free.
std::uint32_t measureFrameWord(const float* left, const float* right, std::int32_t rate) noexcept;

// True when a live word w does not match the reference word r (loudness apart
// by more than 12 dB, else crest by more than 3 dB when both are loud, else
// pitch by 7 or more semitones when both are louder still). Any thread, wait-free.
bool frameWordsMismatch(std::uint32_t reference, std::uint32_t live) noexcept;

// The frame collector and reference check of the analysis feed. Lives inside
// the feed object for the life of the processor; its buffers are preallocated.
class FrameTrack {
public:
    // Collects the block input (n frames from blockStart); publishes every
    // completed frame and compares it with the reference when one is given.
    // Does nothing when either channel is null. Audio thread, wait-free.
    void run(const float* left, const float* right, std::int32_t n, std::int64_t blockStart,
             std::int32_t rate, const ReferenceAnalysis* reference) noexcept;

    // Empties both rings (the map session's reset). Only while the audio
    // thread does not run the feed. Any thread, wait-free.
    void resetRings() noexcept {
        frameRing.resetCounts();
        mismatchRing.resetCounts();
    }

    // Mismatch records lost because mismatchRing was full. Any thread, wait-free.
    std::uint64_t droppedMismatchCount() const noexcept {
        return droppedMismatches.load(std::memory_order_relaxed);
    }

    FeedRing<FeedFrame, 1024> frameRing;        // full: dropped silently
    FeedRing<FeedMismatch, 16> mismatchRing;    // full: counted in droppedMismatches
    std::atomic<std::uint64_t> droppedMismatches{0};

private:
    void publishFrame(std::int32_t rate, const ReferenceAnalysis* reference) noexcept;
    void checkFrame(std::int64_t start, std::uint32_t live, const ReferenceAnalysis& reference) noexcept;

    std::array<float, kFeedFrameLength> frameLeft_{};
    std::array<float, kFeedFrameLength> frameRight_{};
    std::int32_t frameFill_ = 0;
    bool frameValid_ = false;
    std::int64_t frameStart_ = 0;
    std::int64_t frameExpected_ = 0;

    std::int32_t mismatchRun_ = 0;
    std::int32_t matchRun_ = 0;
    bool inMismatch_ = false;
    std::int64_t runStartPos_ = 0;
    FeedMismatch run_{};    // the sample set of the current run
    FeedMismatch open_{};   // the open event
    std::array<FeedMismatch, 8> staging_{};
    std::uint32_t stagingWrite_ = 0;
    std::uint32_t stagingRead_ = 0;
};

}  // namespace kv6::render
