#include "audio/fullkit/FullKitExchange.h"

#include "runtime/FiniteCopy.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

bool stereoHolds(const juce::AudioBuffer<float>* b, std::int32_t frames) noexcept
{
    return b != nullptr && b->getNumChannels() >= 2 && b->getNumSamples() >= frames;
}

void raiseTo(std::atomic<std::uint64_t>& value, std::uint64_t v) noexcept
{
    std::uint64_t seen = value.load(relaxed);
    while (v > seen && !value.compare_exchange_weak(seen, v, relaxed)) {
    }
}

// Non-finite samples of the first frames of both channels become 0; returns how many.
std::uint64_t cleanPair(juce::AudioBuffer<float>& b, std::int32_t frames) noexcept
{
    if (b.hasBeenCleared())
        return 0;
    std::uint64_t bad = 0;
    for (int ch = 0; ch < 2; ++ch) {
        float* p = b.getWritePointer(ch);
        for (std::int32_t i = 0; i < frames; ++i)
            if (!std::isfinite(p[i])) {
                p[i] = 0.0f;
                ++bad;
            }
    }
    return bad;
}

StemBuffers allInto(juce::AudioBuffer<float>* one) noexcept
{
    StemBuffers s{};
    s.fill(one);
    return s;
}

void lowerCountdown(Rsc6& worker, std::int32_t frames) noexcept
{
    std::int32_t c = worker.preRollRemaining.load(relaxed);
    // The worker may set it anew meanwhile: then its value stands.
    if (c > 0)
        worker.preRollRemaining.compare_exchange_strong(c, std::max<std::int32_t>(0, c - frames), relaxed);
}

// The block's host position for the feeds inside its scope: a stream the block begins
// starts on the host timeline's grid there. Set only around the block's own feeds: while
// the kit pass holds the worker, the pass's stream is not placed by the blocks.
class FeedAt {
public:
    FeedAt(Rsc6& w, std::int64_t position) noexcept : worker_(w) { worker_.feedPosition.store(position, relaxed); }
    ~FeedAt() { worker_.feedPosition.store(Rsc6::kNoFeedPosition, relaxed); }
    FeedAt(const FeedAt&) = delete;
    FeedAt& operator=(const FeedAt&) = delete;

private:
    Rsc6& worker_;
};

}  // namespace

bool FullKitBuffers::ready() const noexcept
{
    for (const auto* s : stems)
        if (s == nullptr)
            return false;
    for (const auto* s : stemCopies)
        if (s == nullptr)
            return false;
    return scratch != nullptr && inputCopy != nullptr && delayedDry != nullptr && delayRings[0] != nullptr
        && delayRings[1] != nullptr && delayWrite != nullptr;
}

bool FullKitBuffers::holdsStems(std::int32_t frames) const noexcept
{
    for (const auto* s : stems)
        if (!stereoHolds(s, frames))
            return false;
    return true;
}

void clearStems(const FullKitBuffers& b) noexcept
{
    for (auto* s : b.stems)
        if (s != nullptr)
            s->clear();
}

void clearDryDelay(FullKitBuffers& b) noexcept
{
    for (auto* ring : b.delayRings)
        if (ring != nullptr)
            std::fill(ring->begin(), ring->end(), 0.0f);
    if (b.delayWrite != nullptr)
        *b.delayWrite = 0;
}

void delayDry(FullKitBuffers& b, std::int64_t delay, const juce::AudioBuffer<float>& in, std::int32_t frames) noexcept
{
    if (!stereoHolds(b.delayedDry, frames) || in.getNumChannels() < 2 || in.getNumSamples() < frames)
        return;
    juce::AudioBuffer<float>& out = *b.delayedDry;
    const bool haveLine = b.delayRings[0] != nullptr && b.delayRings[1] != nullptr && b.delayWrite != nullptr
        && !b.delayRings[0]->empty() && b.delayRings[0]->size() == b.delayRings[1]->size();
    if (delay <= 0 || !haveLine) {
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, 0, in, ch, 0, frames);
        return;
    }
    const auto length = static_cast<std::int64_t>(b.delayRings[0]->size());
    const std::int64_t d = std::min(delay, length - 1);
    std::int64_t w = std::clamp<std::int64_t>(*b.delayWrite, 0, length - 1);
    float* ringL = b.delayRings[0]->data();
    float* ringR = b.delayRings[1]->data();
    const float* inL = in.getReadPointer(0);
    const float* inR = in.getReadPointer(1);
    float* outL = out.getWritePointer(0);
    float* outR = out.getWritePointer(1);
    for (std::int32_t i = 0; i < frames; ++i) {
        ringL[w] = inL[i];
        ringR[w] = inR[i];
        std::int64_t r = w - d;
        if (r < 0)
            r += length;
        outL[i] = ringL[r];
        outR[i] = ringR[r];
        if (++w == length)
            w = 0;
    }
    *b.delayWrite = static_cast<std::int32_t>(w);
}

bool checkTransportJump(FullKitExchange& x, bool playing, std::int64_t position, std::int32_t frames, float inputPeak,
                        std::int32_t firstSound) noexcept
{
    x.jumpSilentFrames = 0;
    bool jump = false;
    bool backward = false;
    if (playing) {
        const std::int64_t expected = x.previousPosition + x.previousFrames;
        if (x.previousPlaying == 0) {
            jump = true;
        } else if (position >= 0 && x.previousPosition >= 0 && position != expected) {
            jump = true;
            backward = position < expected;
        }
    }
    if (jump) {
        x.jumpPending = 1;
        x.jumpBackward = backward ? 1 : 0;
        x.waitAllowance = std::max(x.waitAllowance, kJumpWaitBlocks);
        x.fastCountdown = kFastCountdownBlocks;
        x.pacing.resetRequested = 1;
    }
    if (inputPeak != 0.0f) {
        if (x.jumpPending != 0) {
            x.jumpSilentFrames = std::clamp(firstSound, 0, std::max(0, frames));
            x.jumpSilentBackward = x.jumpBackward;
        }
        x.jumpPending = 0;
        x.jumpBackward = 0;
    }
    x.previousPlaying = playing ? 1 : 0;
    x.previousPosition = position;
    x.previousFrames = frames;
    return jump && backward;
}

float copyFullKitInput(FullKitBuffers& b, FullKitExchangeStats& stats, const juce::AudioBuffer<float>& block,
                       std::int32_t frames) noexcept
{
    if (!stereoHolds(b.inputCopy, frames) || block.getNumChannels() < 1 || block.getNumSamples() < frames)
        return 0.0f;
    juce::AudioBuffer<float>& copy = *b.inputCopy;
    if (block.hasBeenCleared()) {
        copy.clear();
        return 0.0f;
    }
    const float* inL = block.getReadPointer(0);
    const float* inR = block.getNumChannels() > 1 ? block.getReadPointer(1) : inL;
    const std::uint64_t bad = rt::copyFinitePair(inL, inR, copy.getWritePointer(0), copy.getWritePointer(1), frames);
    if (bad != 0)
        stats.nonFinite.fetch_add(bad, relaxed);
    return std::max(copy.getMagnitude(0, 0, frames), copy.getMagnitude(1, 0, frames));
}

std::int32_t firstSoundingFrame(const FullKitBuffers& b, std::int32_t frames) noexcept
{
    if (!stereoHolds(b.inputCopy, frames) || b.inputCopy->hasBeenCleared())
        return std::max(0, frames);
    const float* l = b.inputCopy->getReadPointer(0);
    const float* r = b.inputCopy->getReadPointer(1);
    std::int32_t i = 0;
    while (i < frames && l[i] == 0.0f && r[i] == 0.0f)
        ++i;
    return i;
}

void askRestartOnce(FullKitExchange& x, Rsc6& worker) noexcept
{
    if (worker.resyncGeneration.load(relaxed) == x.resyncGeneration)
        return;
    worker.requestResync(false);
    x.resyncGeneration = worker.resyncGeneration.load(relaxed);
    x.stats.restartsAsked.fetch_add(1, relaxed);
}

// The bound of every real-time wait: half the block, at most 5 ms (0 with no rate).
std::uint64_t realtimeWaitBound(const FullKitExchangeCall& call) noexcept
{
    const double rate = call.timing.rate;
    if (!(rate > 0.0))
        return 0;
    const auto halfBlock = static_cast<std::uint64_t>(static_cast<double>(call.frames) * 5.0e8 / rate);
    return std::min(halfBlock, kRealtimeWaitCapNanos);
}

std::uint64_t fullKitWaitBudget(FullKitExchange& x, const FullKitExchangeCall& call, bool fast) noexcept
{
    const bool recent = x.fastCountdown > 0;
    x.fastCountdown = fast ? kFastCountdownBlocks : std::max(0, x.fastCountdown - 1);
    if (!call.modelPath || x.waitAllowance <= 0)
        return 0;
    --x.waitAllowance;
    const std::uint64_t cap = realtimeWaitBound(call);
    if (cap == 0)
        return 0;
    std::uint64_t budget = 0;
    if (call.frames >= 256 && (fast || (recent && x.debt >= 1)))
        budget = cap;
    const FullKitPacing& p = x.pacing;
    if (p.active != 0 && p.audioBefore > 0.05 && p.lead > 0.025) {
        const double seconds = std::min(p.lead - 0.025, call.timing.latencySeconds);
        const auto pacing = static_cast<std::uint64_t>(std::max(0.0, seconds) * 1.0e9);
        if (pacing > budget) {
            budget = std::min(pacing, cap);
            x.stats.pacingRaises.fetch_add(1, relaxed);
        }
    }
    return budget;
}

namespace {

// Step 4: whether this callback came fast, and the pacing record.
bool followPacing(FullKitExchange& x, const FullKitExchangeCall& call, std::uint64_t now) noexcept
{
    FullKitPacing& p = x.pacing;
    const double rate = call.timing.rate;
    const double blockNanos = rate > 0.0 ? static_cast<double>(call.frames) * 1.0e9 / rate : 0.0;
    const bool fast = p.previousValid != 0 && now >= p.previousCallNanos
        && 2.0 * static_cast<double>(now - p.previousCallNanos) < blockNanos;
    p.previousCallNanos = now;
    p.previousValid = 1;

    if (p.resetRequested != 0) {
        p.resetRequested = 0;
        p.active = 0;
        if (rate > 0.0 && call.timing.latencySeconds > 0.0) {
            p.active = 1;
            p.startNanos = now;
            p.audioBefore = p.audioAfter = 0.0;
            x.stats.pacingRestarts.fetch_add(1, relaxed);
        }
    } else if (p.active != 0) {
        const double limit = std::min(blockNanos / 4.0, 1.0e6);
        const bool stamped = call.previousEndNanos != 0 && now >= call.previousEndNanos;
        p.active = call.timing.latencySeconds > 0.0 && stamped
                && static_cast<double>(now - call.previousEndNanos) < limit
            ? 1
            : 0;
    }
    p.lead = -1.0;
    if (p.active != 0) {
        p.audioBefore = p.audioAfter;
        p.audioAfter += rate > 0.0 ? static_cast<double>(call.frames) / rate : 0.0;
        p.lead = p.audioBefore - static_cast<double>(now - p.startNanos) * 1.0e-9;
        if (p.audioBefore > 0.0 && p.lead <= 0.0)
            p.active = 0;
    }
    return fast;
}

// Sleeps in 0.2 ms steps until done() or gone(), or until the deadline; true
// when done. A sleep wakes late by the scheduler's latency, so none is begun
// unless the slack after it covers the lateness seen lately (at least a step).
template <class Done, class Gone>
bool sleepUntil(FullKitExchange& x, const ModelClock& clock, std::uint64_t deadline, Done done, Gone gone) noexcept
{
    for (;;) {
        if (done())
            return true;
        if (gone())
            return false;
        const std::uint64_t now = clock.now();
        const std::uint64_t slack = std::max(kModelWaitStepNanos, x.sleepLateNanos);
        if (now >= deadline || deadline - now < kModelWaitStepNanos + slack)
            return false;
        clock.sleep(kModelWaitStepNanos);
        const std::uint64_t slept = clock.now() - now;
        const std::uint64_t late = slept > kModelWaitStepNanos ? slept - kModelWaitStepNanos : 0;
        x.sleepLateNanos = std::max(late, x.sleepLateNanos - x.sleepLateNanos / 16);
    }
}

// Step 6's wait: until the fill reaches target, the budget has passed, or the
// worker stops passing data; as measured it stays inside the budget.
void waitForFill(FullKitExchange& x, Rsc6& worker, const ModelClock& clock, std::uint64_t budget, std::int64_t target) noexcept
{
    const std::uint64_t start = clock.now();
    const bool satisfied = sleepUntil(
        x, clock, start + budget, [&] { return kitsense::ringsReady(worker) >= target; },
        [&] { return !kitsense::passesData(worker); });
    const std::uint64_t end = clock.now();
    const std::uint64_t waited = end > start ? end - start : 0;
    (satisfied ? x.stats.waitsSatisfied : x.stats.waitsTimedOut).fetch_add(1, relaxed);
    if (waited > budget)
        x.stats.waitsOverBudget.fetch_add(1, relaxed);
    x.stats.microsWaited.fetch_add(waited / 1000, relaxed);
    if (waited > x.stats.longestWaitNanos.load(relaxed)) {
        raiseTo(x.stats.longestWaitNanos, waited);
        x.stats.longestBudgetNanos.store(budget, relaxed);
    }
}

// The restart when the timeline moved off the stream's grid (a play start after the
// frames heard while stopped, a seek): the worker begins a clean stream, which this block's
// feed places here, so it frames the audio as a render begun here does. Real time, the
// block waits for the restart in 0.2 ms steps, at most the bound of every real-time wait;
// past it the block's input is not taken (the next block's feed places the stream).
void restartOffTheGrid(FullKitExchange& x, Rsc6& worker, const FullKitExchangeCall& call, bool realtime) noexcept
{
    worker.requestResync(true);
    x.resyncGeneration = worker.resyncGeneration.load(relaxed);
    x.stats.gridRestarts.fetch_add(1, relaxed);
    const std::uint64_t bound = realtime ? realtimeWaitBound(call) : 0;
    if (bound == 0)
        return;
    const ModelClock& clock = call.clock;
    sleepUntil(
        x, clock, clock.now() + bound, [&] { return !worker.blocked.load(std::memory_order_acquire); },
        [&] { return worker.state.load(relaxed) != Rsc6::Running; });
}

// Reads frames of all seven stems into the stem buffers; on a short read the
// stems are cleared and the worker asked once for a restart.
bool takeStems(FullKitExchange& x, FullKitBuffers& b, Rsc6& worker, std::int32_t frames) noexcept
{
    if (fetchModelStems(worker, b.stems, frames) == Rsc6::kStemRows)
        return true;
    clearStems(b);
    askRestartOnce(x, worker);
    return false;
}

}  // namespace

bool exchangeWithModel(FullKitExchange& x, FullKitBuffers& b, const FullKitExchangeCall& call) noexcept
{
    x.stemsValid = 0;
    Rsc6* const w = call.worker;
    const std::int32_t n = call.frames;
    if (w == nullptr || !b.ready() || !b.holdsStems(n) || !stereoHolds(b.inputCopy, n) || n <= 0)
        return false;
    Rsc6& worker = *w;
    // 1
    clearStems(b);
    const bool running = worker.state.load(std::memory_order_acquire) == Rsc6::Running;
    // 2
    if (call.disabled || !call.wanted || call.aheadHold) {
        if (running)
            x.latencyRemaining = call.timing.latency;
        return false;
    }

    bool allRead = false;
    std::int64_t consumed = 0;  // frames read or thrown away
    if (call.offline) {
        // 3
        if (!running) {
            x.latencyRemaining = call.timing.latency;
            return false;
        }
        if (!worker.keepsStreamGrid(call.position))
            restartOffTheGrid(x, worker, call, false);
        const FeedAt at(worker, call.position);
        ModelWait wait;
        wait.realtime = false;
        wait.limitNanos = call.offlineLimitNanos;
        wait.clock = call.clock;
        if (pushModelInputWaiting(worker, *b.inputCopy, n, wait) && awaitModelOutput(worker, n, wait)) {
            allRead = takeStems(x, b, worker, n);
            if (allRead)
                consumed = n;
        }
    } else {
        // 4, 5
        const bool fast = followPacing(x, call, call.clock.now());
        const std::uint64_t budget = fullKitWaitBudget(x, call, fast);
        // 6
        if (running)
            x.stats.workerBlocks.fetch_add(1, relaxed);
        if (running && !worker.blocked.load(std::memory_order_acquire) && !worker.keepsStreamGrid(call.position))
            restartOffTheGrid(x, worker, call, true);
        const std::int32_t generation = worker.resyncGeneration.load(relaxed);
        if (generation != x.debtGeneration) {
            x.debtGeneration = generation;
            x.debt = 0;
            x.latencyRemaining = 0;
        }
        // The block may read stems only from the stream its input went into: a block whose
        // feed the worker refused (a restart pending) and which then found the restarted
        // rows primed, or whose input a restart threw away after the feed, would take frames
        // of no input of its own, and every stem after it would come a block early.
        const std::int32_t streamBefore = worker.ringResetGeneration.load(std::memory_order_acquire);
        const FeedAt at(worker, call.position);
        worker.feedCalls.fetch_add(1, relaxed);
        const bool fed = kitsense::feedMainRing(worker, *b.inputCopy, n, true);
        const std::int32_t stream = worker.ringResetGeneration.load(std::memory_order_acquire);
        if (stream != x.streamGeneration) {
            x.streamGeneration = stream;
            x.debt = 0;
        }
        if (fed && stream != streamBefore)
            askRestartOnce(x, worker);  // which stream took the block is unknown: start a clean one
        if (budget > 0 && fed && kitsense::ringsReady(worker) < 2LL * n + x.debt)
            waitForFill(x, worker, call.clock, budget, 2LL * n + x.debt);
        // 7
        if (worker.blocked.load(std::memory_order_acquire)
            || worker.ringResetGeneration.load(std::memory_order_acquire) != stream) {
            x.debt = 0;
        } else if (!fed) {
            // The stream holds nothing of this block, so it owes it nothing either.
            if (kitsense::passesData(worker))
                askRestartOnce(x, worker);  // the input ring was full: the worker is far behind
        } else {
            std::int64_t fill = kitsense::ringsReady(worker);
            const std::int64_t scratchFrames = b.scratch->getNumSamples();
            while (x.debt >= 1 && fill > n) {
                const std::int64_t k = std::min({fill - n, x.debt, scratchFrames});
                if (k <= 0 || fetchModelStems(worker, allInto(b.scratch), static_cast<std::int32_t>(k)) != Rsc6::kStemRows)
                    break;
                x.stats.framesDropped.fetch_add(static_cast<std::uint64_t>(k), relaxed);
                x.debt -= k;
                fill -= k;
                consumed += k;
            }
            if (x.debt > 0 || fill < n) {
                x.debt += n;
                if (kitsense::passesData(worker) && fill < n) {
                    worker.xrunsSinceCheck.fetch_add(1, relaxed);
                    worker.xrunTotal.fetch_add(1, relaxed);
                }
                if (x.debt >= kDebtRestartFrames) {
                    askRestartOnce(x, worker);
                    x.debt = 0;
                }
            } else if (worker.preRollRemaining.load(relaxed) > 0) {
                // Output from before the start-up ends is thrown away, never heard.
                if (fetchModelStems(worker, allInto(b.scratch), n) == Rsc6::kStemRows)
                    consumed += n;
            } else {
                allRead = takeStems(x, b, worker, n);
                if (allRead)
                    consumed += n;
            }
        }
    }

    // 8
    const bool countingDown = worker.preRollRemaining.load(relaxed) > 0;
    if (countingDown)
        lowerCountdown(worker, n);
    x.latencyRemaining = std::max<std::int64_t>(0, x.latencyRemaining - consumed);
    const bool valid = allRead && !countingDown;
    if (!valid) {
        if (allRead)
            clearStems(b);
        return false;
    }
    std::uint64_t bad = 0;
    for (auto* stem : b.stems)
        bad += cleanPair(*stem, n);
    if (bad != 0)
        x.stats.nonFinite.fetch_add(bad, relaxed);
    x.stemsValid = 1;
    return true;
}

void copyStemsAside(FullKitBuffers& b, std::int32_t frames) noexcept
{
    for (int k = 0; k < kFullKitLanes; ++k) {
        juce::AudioBuffer<float>* stem = b.stems[static_cast<std::size_t>(k)];
        juce::AudioBuffer<float>* copy = b.stemCopies[static_cast<std::size_t>(k)];
        if (!stereoHolds(stem, frames) || !stereoHolds(copy, frames))
            continue;
        if (stem->hasBeenCleared()) {
            copy->clear();
            continue;
        }
        for (int ch = 0; ch < 2; ++ch)
            copy->copyFrom(ch, 0, *stem, ch, 0, frames);
    }
}

void giveRemainderToLane(FullKitBuffers& b, std::int32_t lane, std::int32_t frames) noexcept
{
    if (lane < 0 || lane >= kFullKitLanes || !b.holdsStems(frames) || !stereoHolds(b.delayedDry, frames))
        return;
    juce::AudioBuffer<float>& mine = *b.stems[static_cast<std::size_t>(lane)];
    for (int ch = 0; ch < 2; ++ch) {
        std::array<const float*, Rsc6::kStemRows> rows{};
        for (std::size_t r = 0; r < rows.size(); ++r)
            rows[r] = b.stems[r]->hasBeenCleared() ? nullptr : b.stems[r]->getReadPointer(ch);
        // After the reads: a cleared stem reads as silence, and its write pointer clears the mark.
        float* out = mine.getWritePointer(ch);
        rows[static_cast<std::size_t>(lane)] = out;
        addRemainder(out, b.delayedDry->getReadPointer(ch), rows.data(), Rsc6::kStemRows, frames);
    }
}

void addRemainder(float* stem, const float* input, const float* const* stems, int count, std::int32_t frames) noexcept
{
    if (stem == nullptr || input == nullptr)
        return;
    for (std::int32_t i = 0; i < frames; ++i) {
        float taken = 0.0f;
        for (int r = 0; r < count; ++r)
            if (stems[r] != nullptr)
                taken += stems[r][i];
        stem[i] += input[i] - taken;
    }
}

void drainModelOffline(FullKitExchange& x, FullKitBuffers& b, const FullKitExchangeCall& call,
                       const juce::AudioBuffer<float>& block) noexcept
{
    Rsc6* const w = call.worker;
    const std::int32_t n = call.frames;
    if (w == nullptr || !stereoHolds(b.scratch, n) || !stereoHolds(b.inputCopy, n))
        return;
    copyFullKitInput(b, x.stats, block, n);
    const FeedAt at(*w, call.position);
    ModelWait wait;
    wait.realtime = false;
    wait.limitNanos = call.offlineLimitNanos;
    wait.clock = call.clock;
    if (pushModelInputWaiting(*w, *b.inputCopy, n, wait) && awaitModelOutput(*w, n, wait)) {
        fetchModelStems(*w, allInto(b.scratch), n);
        x.latencyRemaining = std::max<std::int64_t>(0, x.latencyRemaining - n);
    } else {
        x.latencyRemaining = call.timing.latency;
    }
}

}  // namespace kv6::render
