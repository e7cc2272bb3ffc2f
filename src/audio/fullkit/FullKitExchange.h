#pragma once
// The full-kit model exchange: each block of the full-kit path is fed to the
// real-time model worker, and the stems of an earlier block come back. The
// worker lags by its latency, so the dry input is delayed by the same amount,
// and a running debt counts the frames the worker still owes. In real time the
// audio thread waits for the worker only within a budget of at most half the
// block and 5 ms (pacing included), in 0.2 ms steps; offline it waits for
// every block (up to 10 s). Audio thread (or an offline render's thread) only.
#include "analysis/rtworker/Rsc6.h"
#include "audio/fullkit/ModelBlockLink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr int kFullKitLanes = 6;
inline constexpr std::int64_t kDebtRestartFrames = 96001;
inline constexpr std::int32_t kJumpWaitBlocks = 250;
inline constexpr std::int32_t kFastCountdownBlocks = 32;
inline constexpr std::uint64_t kRealtimeWaitCapNanos = 5000000;  // 5 ms

// The buffers of the model path, sized by preparation (the worker buffers of
// the preparation room); null until then. Stereo, the prepared block long.
struct FullKitBuffers {
    StemBuffers stems{};                                   // 0-5 the lanes' stems, 6 the seventh
    std::array<juce::AudioBuffer<float>*, kFullKitLanes> stemCopies{};
    juce::AudioBuffer<float>* scratch = nullptr;           // surplus stems are read here and dropped
    juce::AudioBuffer<float>* inputCopy = nullptr;         // the block's input as received (non-finite as 0)
    juce::AudioBuffer<float>* delayedDry = nullptr;        // the input delayed by the model latency
    std::array<juce::AudioBuffer<float>*, Rsc6::kStemRows> crossfade{};  // lane inputs while leaving
    // The dry delay line: two rings of one length and a shared write index.
    std::array<std::vector<float>*, 2> delayRings{};
    std::int32_t* delayWrite = nullptr;

    bool ready() const noexcept;
    // All seven stem buffers hold `frames`.
    bool holdsStems(std::int32_t frames) const noexcept;
};

// Clears each stem buffer (cheap when marked clear).
void clearStems(const FullKitBuffers& b) noexcept;

// Delays the pair by `delay` frames through the line into out (delay 0 passes
// it through; a delay the line cannot hold is clamped to its length - 1).
void delayDry(FullKitBuffers& b, std::int64_t delay, const juce::AudioBuffer<float>& in, std::int32_t frames) noexcept;
// Zeroes both rings of the dry delay line and its write index.
void clearDryDelay(FullKitBuffers& b) noexcept;

struct FullKitExchangeStats {
    std::atomic<std::uint64_t> waitsSatisfied{0};
    std::atomic<std::uint64_t> waitsTimedOut{0};
    std::atomic<std::uint64_t> microsWaited{0};
    std::atomic<std::uint64_t> framesDropped{0};
    std::atomic<std::uint64_t> pacingRaises{0};
    std::atomic<std::uint64_t> pacingRestarts{0};
    std::atomic<std::uint64_t> workerBlocks{0};   // blocks with the worker running
    std::atomic<std::uint64_t> restartsAsked{0};
    std::atomic<std::uint64_t> gridRestarts{0};   // streams begun again where the timeline left their grid
    std::atomic<std::uint64_t> nonFinite{0};      // input and stem samples taken as silence
    std::atomic<std::uint64_t> longestWaitNanos{0};
    std::atomic<std::uint64_t> longestBudgetNanos{0};  // the budget of the block that waited longest
    std::atomic<std::uint64_t> waitsOverBudget{0};     // waits the scheduler woke past their budget
};

struct FullKitPacing {
    std::uint64_t previousCallNanos = 0;
    std::uint8_t previousValid = 0;
    std::uint8_t active = 0;
    std::uint64_t startNanos = 0;
    double audioBefore = 0.0;  // seconds of audio before this block
    double audioAfter = 0.0;
    double lead = -1.0;        // audio ahead of the wall clock, seconds; -1 while pacing is off
    std::uint8_t resetRequested = 0;
};

struct FullKitExchange {
    std::int64_t debt = 0;
    std::int32_t debtGeneration = -1;
    std::int32_t resyncGeneration = -1;   // the last generation this step asked a resync for
    std::int32_t streamGeneration = -1;   // the worker's ring generation the last block fed
    std::int64_t latencyRemaining = 0;
    std::int32_t waitAllowance = 0;
    std::int32_t fastCountdown = 0;
    FullKitPacing pacing{};

    // The transport-jump check's memory.
    std::uint8_t previousPlaying = 0;
    std::int64_t previousPosition = -1;
    std::int32_t previousFrames = 0;
    std::uint8_t jumpPending = 0;
    std::uint8_t jumpBackward = 0;
    // The frames of this block that were still silent when its sound ended a pending jump
    // (0: none pending, or the block sounds from its first frame): the jump stays pending
    // over exactly those, wherever the host's block boundaries fall.
    std::int32_t jumpSilentFrames = 0;
    std::uint8_t jumpSilentBackward = 0;  // that jump went backward

    std::uint8_t stemsValid = 0;  // this block's
    std::uint64_t sleepLateNanos = 0;  // how late the wait's sleeps woke lately
    FullKitExchangeStats stats;
};

// Model facts preparation fixes for the rate and block.
struct FullKitModelTiming {
    std::int64_t latency = 0;        // the model latency in samples at the processing rate (the dry delay)
    double latencySeconds = 0.0;     // modelLatencySec
    double rate = 44100.0;
};

// The transport-jump check of a block (before the transition step): a block
// that starts playing, or whose position is not the previous one plus its
// length, is a jump (backward when below it). A jump raises the wait
// allowance to 250 blocks, sets the fast countdown and asks for a pacing
// reset; the pending-jump flag lasts until the first block whose input peak
// is not 0, and jumpSilentFrames says how many of that block's frames before
// firstSound (the index of its first frame that is not 0) were still silent.
// Returns true on a backward jump (the caller resets the lanes' playback).
bool checkTransportJump(FullKitExchange& x, bool playing, std::int64_t position, std::int32_t frames, float inputPeak,
                        std::int32_t firstSound = 0) noexcept;

// Copies the block's pair into the input copy (the left channel twice for a
// mono block; cleared when the block is marked clear), non-finite samples as
// 0 and counted. Returns the input peak of the copy.
float copyFullKitInput(FullKitBuffers& b, FullKitExchangeStats& stats, const juce::AudioBuffer<float>& block,
                       std::int32_t frames) noexcept;
// The index of the input copy's first frame with a sample that is not 0 (frames when
// none is, or without a copy).
std::int32_t firstSoundingFrame(const FullKitBuffers& b, std::int32_t frames) noexcept;

// One block's exchange inputs.
struct FullKitExchangeCall {
    Rsc6* worker = nullptr;
    bool disabled = false;       // the worker is not active
    bool wanted = false;         // the transition wants the exchange
    bool modelPath = false;      // the model path is in force (the wait budget needs it)
    bool aheadHold = false;      // an ahead pass in the warm-up with the planner's hold
    bool offline = false;
    std::int32_t frames = 0;
    std::int64_t position = Rsc6::kNoFeedPosition;  // the block's place on the host timeline (may lie before 0)
    std::uint64_t previousEndNanos = 0;  // when processBlock returned last (0: unknown)
    FullKitModelTiming timing{};
    ModelClock clock{};
    std::uint64_t offlineLimitNanos = 10000000000ull;
};

// Steps 1-9: feed, wait, take; leaves the stems valid or not in x.stemsValid
// and returns it. Wait-free in real time except for the bounded sleep; offline
// it waits up to the limit twice.
bool exchangeWithModel(FullKitExchange& x, FullKitBuffers& b, const FullKitExchangeCall& call) noexcept;

// The real-time wait budget of a block in nanoseconds, at most
// min(half the block, 5 ms); moves the allowance and the countdowns.
std::uint64_t fullKitWaitBudget(FullKitExchange& x, const FullKitExchangeCall& call, bool fast) noexcept;

// Step 11: copies channels 0 and 1 of stems 0-5 into the stem copies (a copy
// whose stem is marked clear is cleared).
void copyStemsAside(FullKitBuffers& b, std::int32_t frames) noexcept;

// The input lane's stem takes what no stem took of the input: the delayed dry pair less
// the seven stems. A separator that finds a drum the lane plays gives it its stem; one
// that finds nothing of it leaves the lane what it heard without a separator, instead of
// silence. Nothing for a lane outside 0..5. Audio thread; no lock, no allocation.
void giveRemainderToLane(FullKitBuffers& b, std::int32_t lane, std::int32_t frames) noexcept;
// The same for one channel: stem += input - the sum of the stems (`stem` among them; a null
// stem is silence). Any thread; no lock, no allocation.
void addRemainder(float* stem, const float* input, const float* const* stems, int count, std::int32_t frames) noexcept;

// Asks the worker for a stream restart once per restart generation.
void askRestartOnce(FullKitExchange& x, Rsc6& worker) noexcept;

// The offline drain while the full-kit path is not in force: feed the block
// and throw its stems away, so the worker's pipeline stays primed.
void drainModelOffline(FullKitExchange& x, FullKitBuffers& b, const FullKitExchangeCall& call,
                       const juce::AudioBuffer<float>& block) noexcept;

}  // namespace kv6::render
