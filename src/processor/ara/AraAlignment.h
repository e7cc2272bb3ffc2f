#pragma once
// The live-input alignment of a track-bound ARA instance, and the verdicts of
// the comparison of live input and rendered audio. The audio path writes the
// block rings and the verdict counters; the message thread's report estimates
// the delay of the live input against the document audio of the same timeline
// position and publishes it, and classifies the verdicts.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::araside {

inline constexpr int kAlignBlock = 64;  // samples per ring block

// Per 64-sample block: its timeline position, the RMS of the live input and
// of the rendered audio at that position. Written by the audio thread only
// (push), read by the message thread (the block counter says how far).
struct AlignmentRings {
    static constexpr std::uint32_t kCapacity = 16384;  // enough for 192 kHz

    std::array<std::atomic<std::int64_t>, kCapacity> positions{};
    std::array<std::atomic<float>, kCapacity> liveRms{};
    std::array<std::atomic<float>, kCapacity> renderedRms{};
    std::atomic<std::uint64_t> blocks{0};  // blocks written

    // The estimate the audio path follows: an offset in samples and whether it
    // settled, as one word (offset x 2 + settled).
    std::atomic<std::int64_t> published{0};

    // Appends one block. Audio thread; wait-free.
    void push(std::int64_t position, float live, float rendered) noexcept
    {
        const std::uint64_t n = blocks.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(n % kCapacity);
        positions[at].store(position, std::memory_order_relaxed);
        liveRms[at].store(live, std::memory_order_relaxed);
        renderedRms[at].store(rendered, std::memory_order_relaxed);
        blocks.store(n + 1, std::memory_order_release);
    }

    // The published pair. Any thread; wait-free.
    void publish(std::int64_t offset, bool settled) noexcept
    {
        published.store(offset * 2 + (settled ? 1 : 0), std::memory_order_release);
    }
    std::int64_t publishedOffset() const noexcept
    {
        const std::int64_t w = published.load(std::memory_order_acquire);
        return (w - (w & 1)) / 2;
    }
    bool publishedSettled() const noexcept { return (published.load(std::memory_order_acquire) & 1) != 0; }
};

// The estimator's memory between runs. Message thread.
struct AlignmentEstimate {
    bool ran = false;
    double lastRunMs = 0.0;
    bool hasPreviousLag = false;
    std::int32_t previousLag = 0;  // blocks
    std::int64_t offset = 0;       // samples
    bool settled = false;
    double correlation = -2.0;  // of the last run; -2: no estimate
    std::int32_t lag = 0;       // of the last run, blocks
    std::vector<std::int64_t> positionScratch;
    std::vector<double> liveScratch;
    std::vector<double> renderedScratch;
};

// One run of the estimator, at most every 500 ms of nowMs: over a window of
// 1.5 s of reference (live input) and lags of up to 0.1 s either way, the
// lag of the best Pearson correlation of the live RMS with the rendered RMS.
// Two agreeing runs (correlation >= 0.8, lags within one block) settle the
// offset at the newer lag; a clearly uncorrelated run (below 0.5) settles it
// as it is. Blocks whose positions are not consecutive (a timeline jump) stop
// the run without a change. True when the offset or the settled flag changed;
// both are then published. Message thread; allocates (its scratch, once).
bool runAlignment(AlignmentEstimate& estimate, AlignmentRings& rings, double sampleRate, double nowMs);

// Frames the audio path compared, and those with verdict 1 or 2.
struct VerdictCounters {
    std::atomic<std::uint64_t> compared{0};
    std::atomic<std::uint64_t> verdict1{0};
    std::atomic<std::uint64_t> verdict2{0};
    std::atomic<std::uint8_t> class2{0};  // published: the last class was 2
};

struct VerdictState {
    std::uint64_t compared = 0;  // the counters at the last classification
    std::uint64_t verdict1 = 0;
    std::uint64_t verdict2 = 0;
    std::int32_t verdictClass = 0;  // 0 none yet, 1 or 2
    bool class2 = false;
};

// Classifies the frames compared since the last classification once there
// are at least 2 x rate of them: class 2 when verdict 2 holds 80 % or more and
// verdict 1 at most 10 %, else class 1 when verdict 1 holds half or more, else
// no decision. A counter below its stored value (a reset) restarts from zero.
// True when a decided class differs from the stored one; it is then stored
// and its class-2 flag published. Message thread; wait-free.
bool classifyVerdicts(VerdictState& state, VerdictCounters& counters, double sampleRate) noexcept;

}  // namespace kv6::araside
