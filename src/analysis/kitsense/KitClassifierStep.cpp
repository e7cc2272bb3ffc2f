// The kit classifier's audio feed, its thread "kv6-t06" and its step.
//
// Concurrency: the step runs on exactly one thread at a time, "kv6-t06" for queued events or
// the audio thread inline; the pending discipline keeps the two apart. Every step holds one
// count of busy and looks at pause and modelState after raising it, so a load or reset that
// raises pause and then sees busy at 0 knows no step is inside the model.
#include "analysis/kitsense/KitClassifier.h"

#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kv6::kitsense {

namespace {


// Averages two channels into one. A null right stands for a mono source: left is then added to
// itself and halved, so the level is unchanged. With left 0.5 and right 0.1 the result is 0.3, and
// with right null it is 0.5.
void monoOf(float* out, const float* left, const float* right, std::int32_t n) noexcept
{
    const float* r = right != nullptr ? right : left;
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = (left[i] + r[i]) * 0.5f;
}

// The busy count a step holds; released when the scope ends.
class BusyHold {
public:
    // The sequentially consistent increment has to come before the holder reads pause. A weaker
    // order could let the holder miss a raised pause while the other side still reads busy as 0.
    explicit BusyHold(std::atomic<std::int32_t>& busy) noexcept : busy_(busy) { busy_.fetch_add(1); }
    ~BusyHold() { busy_.fetch_sub(1); }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

private:
    std::atomic<std::int32_t>& busy_;
};

// The group's main value, its divisor and its model-2 output index.
float groupMain(int g, const FrameRecord& e) noexcept
{
    // Groups 0 to 3 each take the lane of the same number, while group 4 covers lanes 4 and 5 and
    // takes the larger. Entries 0 to 5 of a FrameRecord are the network's probabilities; the
    // second stage's outputs follow from entry 6.
    return g < 4 ? e[static_cast<std::size_t>(g)] : std::max(e[4], e[5]);
}
constexpr float kMainDivisor[kGroups] = {0.65f, 0.65f, 0.7f, 0.65f, 0.7f};
// Indexes into the five second-stage outputs; add 6 to reach the value inside a FrameRecord. Group
// 1, for example, reads entry 6 + 3 = 9.
constexpr int kSecondaryOutput[kGroups] = {2, 3, 1, 4, 0};
// Frames that must lie strictly between the last tree acceptance and the next. With 2, an
// acceptance at frame 10 blocks frames 11 and 12, and frame 13 can pass again.
constexpr int kGateLookBack[kGroups] = {2, 2, 3, 3, 3};
// Indexed by lane, not by group, hence six values against the five of the tables above.
constexpr double kStrongThreshold[6] = {0.68, 0.60, 0.62, 0.64, 0.73, 0.65};

}  // namespace

// ---- Feed -------------------------------------------------------------------------------------

void KitClassifier::resetMarkers() noexcept
{
    for (LaneHitFifo& f : laneFifos)
        f.clear();
    // With -1 here the next block is taken as a fresh start, so the feed does not count it as
    // another discontinuity.
    lastFedBlock = expectedNextBlock = -1;
    consumerHorizon = kNoConsumerHorizon;
    // Results still in flight carry the old epoch as their tag, and moveResults drops them once
    // this number has moved on.
    ++epoch;
    // While pending is false the thread has no queued steps, so the state can be reset right here.
    // Otherwise the thread may be inside the model, and the reset has to travel through the event
    // ring behind the audio already queued.
    if (!pending.load()) {
        resyncPending = false;
        resetState();
        return;
    }
    const std::uint64_t w = eventWrite.load(std::memory_order_relaxed);
    // True when at least one slot is free. The event is written before eventWrite is released, so
    // the thread never reads a half-filled marker.
    if (w - eventRead.load(std::memory_order_acquire) <= kEventSlots - 1) {
        KitFeedEvent& e = events[static_cast<std::size_t>(w % kEventSlots)];
        e = {writePosition, 0, 0, epoch, 1, 0, 0};
        eventWrite.store(w + 1, std::memory_order_release);
        resyncPending = false;
    } else {
        // The ring is full, so the marker is owed. It is paid by the next postEvents, ahead of any
        // new audio, or by drainResults once the thread has caught up.
        resyncPending = true;
    }
}

// Cuts a block from blockBuffers into pieces of at most hop samples, copies each into the input
// rings and publishes one event per piece. Room for the whole block is checked first, so a block
// is never half queued. Returns false when nothing was queued. It is the one producer of the ring,
// which is why it may read eventWrite relaxed.
bool KitClassifier::postEvents(std::int32_t n, std::int64_t hostPosition, bool hasMono, bool monoOnly,
                              std::int64_t shift) noexcept
{
    if (hop <= 0)
        return false;
    std::uint64_t w = eventWrite.load(std::memory_order_relaxed);
    // The owed marker must precede this block's audio. Without it the thread would run the new
    // epoch's samples on state left over from before the gap.
    if (resyncPending) {
        if (w - eventRead.load(std::memory_order_acquire) >= kEventSlots) {
            ++eventRingFull;
            return false;
        }
        events[static_cast<std::size_t>(w % kEventSlots)] = {writePosition, hostPosition, 0, epoch, 1, 0, 0};
        eventWrite.store(++w, std::memory_order_release);
        resyncPending = false;
    }
    // Rounds up: 1000 samples at a hop of 480 make (1000 + 479) / 480 = 3 pieces, of 480, 480 and
    // 40 samples.
    const std::int64_t pieces = (n + hop - 1) / hop;
    if (static_cast<std::int64_t>(w + static_cast<std::uint64_t>(pieces) - eventRead.load(std::memory_order_acquire)) >
            kEventSlots ||
        writePosition + n - consumedPosition.load(std::memory_order_acquire) > ringSize) {
        ++eventRingFull;
        // Losing a block leaves a hole in the stream, so the state is restarted instead of joining
        // audio that is not contiguous. This also clears the lanes' waiting hits and changes the
        // epoch.
        resetMarkers();
        return false;
    }
    // Channel 0 is the main mix, 1 to 7 the stems and 8 the second stage's mono. A mono-only post
    // leaves rings 0 to 7 untouched at these positions, so its event must not make the thread read
    // them.
    const int firstChannel = monoOnly ? 8 : 0;
    const int endChannel = hasMono ? 9 : 8;
    for (std::int32_t o = 0; o < n; o += hop) {
        const std::int32_t len = std::min(hop, n - o);
        const auto at = static_cast<std::int32_t>(writePosition % ringSize);
        // Samples that fit before the ring's end. With ringSize 4096, at 4000 and len 200, 96 go
        // to the end and the other 104 to the start.
        const std::int32_t first = std::min(len, ringSize - at);
        for (int c = firstChannel; c < endChannel; ++c) {
            const float* src = blockBuffers[static_cast<std::size_t>(c)].data() + o;
            float* ring = inputRings[static_cast<std::size_t>(c)].data();
            std::memcpy(ring + at, src, sizeof(float) * static_cast<std::size_t>(first));
            if (first < len)
                std::memcpy(ring, src + first, sizeof(float) * static_cast<std::size_t>(len - first));
        }
        if (w - eventRead.load(std::memory_order_acquire) < kEventSlots) {
            events[static_cast<std::size_t>(w % kEventSlots)] = {
                writePosition, hostPosition + o, len, epoch, 0, static_cast<std::uint8_t>(hasMono ? 1 : 0),
                static_cast<std::uint8_t>(monoOnly ? 1 : 0), shift};
            // The release store comes after the copies, so a thread that sees the new count also
            // sees the samples behind it.
            eventWrite.store(++w, std::memory_order_release);
        }
        writePosition += len;
    }
    // From here on the thread owns the model until drainResults clears pending. A mono-only post
    // leaves the flag alone; mixToMono makes one only while pending is already set.
    if (!monoOnly)
        pending.store(true);
    return true;
}

// Runs on the feeding side. Takes over what the thread has published so far, without waiting, and
// files it in the lane FIFOs; the thread itself never touches those.
void KitClassifier::moveResults() noexcept
{
    const std::uint64_t w = resultWrite.load(std::memory_order_acquire);
    for (std::uint64_t r = resultRead.load(std::memory_order_relaxed); r < w; ++r) {
        const KitResultRecord& rec = results[static_cast<std::size_t>(r % kResultSlots)];
        // A tag from an earlier epoch belongs to audio before a reset. Its hit is skipped, but its
        // slot is still given back below.
        if (static_cast<std::uint32_t>(rec.tag) != epoch || rec.lane < 0 || rec.lane >= kKitLanes)
            continue;
        insertHit(rec.lane, {rec.position, rec.score, rec.velocity, rec.hat, rec.extra, rec.flag});
    }
    // Frees the slots only after all records have been read; releasing earlier would let the
    // thread overwrite one during the copy.
    resultRead.store(w, std::memory_order_release);
    // The thread counts into atomics of its own, and exchange folds them in here so that no count
    // is lost or added twice.
    netHitOverflows += threadNetHitOverflows.exchange(0);
    resultsDropped += resultsDroppedByThread.exchange(0);
}

// Hands the model back to the inline path. The caller must first have seen eventRead equal to
// eventWrite: the thread advances eventRead after its step, so equality means that step is over
// and its results are visible. An owed reset can then be done directly.
void KitClassifier::drainResults() noexcept
{
    moveResults();
    pending.store(false);
    if (resyncPending) {
        resetState();
        resyncPending = false;
    }
}

// Blocks the caller by polling every 100 microseconds, which is why the feeds call it only when
// offline. It also gives up when running turns false, so the caller must still compare the two
// counters afterwards.
void KitClassifier::waitForDrain() noexcept
{
    while (eventRead.load(std::memory_order_acquire) != eventWrite.load(std::memory_order_relaxed) && running.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Circular store of the second stage's mono. historyTotal counts all samples ever written and is
// not wrapped, so sample s lives at s % size while it is among the newest size samples. Whichever
// side owns the model writes here.
void KitClassifier::writeHistory(const float* samples, std::int32_t n) noexcept
{
    if (history.empty())
        return;
    const auto len = static_cast<std::int64_t>(history.size());
    for (std::int32_t i = 0; i < n; ++i)
        history[static_cast<std::size_t>((historyTotal + i) % len)] = samples[i];
    historyTotal += n;
}

void feedClassifier(KitClassifier& k, const float* mainL, const float* mainR, const float* const* stemsL,
                    const float* const* stemsR, std::int32_t n, std::int64_t hostPosition, const float* monoL,
                    const float* monoR, std::int64_t timeline) noexcept
{
    // Cheap relaxed tests before busy is touched. blockBuffers bounds the block length; a longer
    // block is refused whole, not cut.
    if (k.modelState.load(std::memory_order_relaxed) != KitClassifier::Ready || n <= 0 || !k.rateValid ||
        k.blockBuffers[0].size() < static_cast<std::size_t>(n) || mainL == nullptr || stemsL == nullptr)
        return;
    for (int s = 0; s < 7; ++s)
        if (stemsL[s] == nullptr)
            return;
    // A reload may be rebuilding the model: hold busy, then look again.
    BusyHold hold(k.busy);
    if (k.pause.load() || k.modelState.load() != KitClassifier::Ready)
        return;

    // After a block of 512 at position 1000, the next has to start at 1512. A seek, a loop or a
    // refused block in between breaks that and restarts the stream. A negative expectation means
    // no block has been accepted since the last reset.
    if (k.expectedNextBlock >= 0 && hostPosition != k.expectedNextBlock) {
        ++k.discontinuities;
        k.resetMarkers();
    }
    // Kept as a difference so that step can recover the timeline position as hostPosition +
    // gridShift for any piece of the block, while hits are still reported in the feed's own
    // positions.
    const std::int64_t shift = timeline != kNoTimeline ? timeline - hostPosition : 0;
    monoOf(k.blockBuffers[0].data(), mainL, mainR, n);
    for (int s = 0; s < 7; ++s)
        monoOf(k.blockBuffers[static_cast<std::size_t>(s + 1)].data(), stemsL[s],
               stemsR != nullptr ? stemsR[s] : nullptr, n);
    // Mono is optional. Without it the block still goes to the network, but the second stage has
    // no new samples to frame.
    bool hasMono = false;
    if (k.secondStageEnabled && monoL != nullptr && (k.secondStageReady.load(std::memory_order_relaxed) & 1) != 0 &&
        !k.history.empty() && k.blockBuffers[8].size() >= static_cast<std::size_t>(n)) {
        monoOf(k.blockBuffers[8].data(), monoL, monoR, n);
        hasMono = true;
    }

    bool accepted = false;
    // Queueing is for real time with blocks of at most one hop. Offline or larger blocks are
    // stepped inline, provided the thread has finished with the model.
    if (k.hop > 0 && k.running.load(std::memory_order_relaxed) && !k.offline.load(std::memory_order_relaxed) &&
        n <= k.hop) {
        accepted = k.postEvents(n, hostPosition, hasMono, false, shift);
    } else {
        bool inlineStep = true;
        // Earlier blocks may still be with the thread. Offline waits for them; real time merely
        // looks. If they are done, ownership comes back and this block runs inline; if not, it
        // queues behind them, since stepping now would enter the model from two threads and out of
        // order.
        if (k.pending.load()) {
            if (k.offline.load(std::memory_order_relaxed))
                k.waitForDrain();
            if (k.eventRead.load(std::memory_order_acquire) == k.eventWrite.load(std::memory_order_relaxed))
                k.drainResults();
            if (k.pending.load()) {
                accepted = k.postEvents(n, hostPosition, hasMono, false, shift);
                inlineStep = false;
            }
        }
        if (inlineStep) {
            const float* channels[8];
            for (int c = 0; c < 8; ++c)
                channels[c] = k.blockBuffers[static_cast<std::size_t>(c)].data();
            k.gridShift = shift;
            accepted = k.step(channels, n, hostPosition, false, 0, hasMono ? k.blockBuffers[8].data() : nullptr);
        }
    }
    // Collects hits from earlier queued blocks. Inline steps need no such call, because they put
    // their hits into the FIFOs directly.
    if (k.pending.load())
        k.moveResults();
    // A refused block leaves the expectation where it was, so the next block shows up as a gap
    // unless a reset has already cleared it.
    if (accepted) {
        k.lastFedBlock = hostPosition;
        k.expectedNextBlock = hostPosition + n;
        ++k.blocksAccepted;
    }
}

// Feeds the second stage's history alone, with no network step and no change to the expected block
// position. This keeps recent mono at hand for priming the next stream.
void mixToMono(KitClassifier& k, const float* monoL, const float* monoR, std::int32_t n) noexcept
{
    if (!k.secondStageEnabled || (k.secondStageReady.load(std::memory_order_relaxed) & 1) == 0 ||
        k.modelState.load(std::memory_order_relaxed) != KitClassifier::Ready || n <= 0 || !k.rateValid ||
        k.blockBuffers[0].size() < static_cast<std::size_t>(n) || monoL == nullptr || k.history.empty() ||
        k.blockBuffers[8].size() < static_cast<std::size_t>(n))
        return;
    BusyHold hold(k.busy);
    if (k.pause.load() || k.modelState.load() != KitClassifier::Ready)
        return;
    monoOf(k.blockBuffers[8].data(), monoL, monoR, n);
    if (k.pending.load()) {
        if (k.offline.load(std::memory_order_relaxed))
            k.waitForDrain();
        if (k.eventRead.load(std::memory_order_acquire) == k.eventWrite.load(std::memory_order_relaxed))
            k.drainResults();
    }
    // The history must stay in time order. While the thread still has audio queued, the mono goes
    // behind it as an event; a direct write would overtake it and race with the thread's own
    // writes. The 0 stands in for a host position that mono-only events do not use.
    if (k.pending.load())
        k.postEvents(n, 0, true, true);
    else
        k.writeHistory(k.blockBuffers[8].data(), n);
}

// ---- "kv6-t06" --------------------------------------------------------------------------------

void KitClassifier::classifierThread() noexcept
{
    platform::setCurrentThreadName("kv6-t06");
    std::int32_t idle = 0;
    for (;;) {
        // A stop without drain leaves at once. With drain the thread works on until it has passed
        // drainTarget.
        if (stop.load() && (!drain.load() || eventRead.load() >= drainTarget.load()))
            break;
        // Raised before pause is read, as in BusyHold. If pause is up, busy is dropped again
        // before the sleep, so whoever waits for 0 gets there.
        busy.fetch_add(1);
        if (pause.load()) {
            busy.fetch_sub(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::int32_t handled = 0;
        bool yielded = false;
        while (eventRead.load(std::memory_order_relaxed) != eventWrite.load(std::memory_order_acquire)) {
            const std::uint64_t r = eventRead.load(std::memory_order_relaxed);
            const KitFeedEvent e = events[static_cast<std::size_t>(r % kEventSlots)];
            // With no model ready, events are still consumed, so that the audio side's ring space
            // and slots come free.
            if (modelState.load() == Ready) {
                if (e.reset != 0) {
                    resetState();
                } else {
                    const bool carries = e.monoOnly == 0 || e.hasMono != 0;
                    if (carries) {
                        const int first = e.monoOnly != 0 ? 8 : 0;
                        const int end = e.hasMono != 0 ? 9 : 8;
                        const auto at = static_cast<std::int32_t>(e.ringPosition % ringSize);
                        // Undoes the wrap made in postEvents, so the step sees each piece as one
                        // contiguous run.
                        const std::int32_t part = std::min(e.count, ringSize - at);
                        for (int c = first; c < end; ++c) {
                            const float* ring = inputRings[static_cast<std::size_t>(c)].data();
                            float* dst = hopBuffers[static_cast<std::size_t>(c)].data();
                            std::memcpy(dst, ring + at, sizeof(float) * static_cast<std::size_t>(part));
                            if (part < e.count)
                                std::memcpy(dst + part, ring, sizeof(float) * static_cast<std::size_t>(e.count - part));
                        }
                    }
                    if (e.monoOnly != 0) {
                        if (e.hasMono != 0)
                            writeHistory(hopBuffers[8].data(), e.count);
                        consumedPosition.store(e.ringPosition + e.count, std::memory_order_release);
                    } else {
                        const float* channels[8];
                        for (int c = 0; c < 8; ++c)
                            channels[c] = hopBuffers[static_cast<std::size_t>(c)].data();
                        // The piece now lives in hopBuffers, so its ring space is given back
                        // before the long step and not after it.
                        consumedPosition.store(e.ringPosition + e.count, std::memory_order_release);
                        gridShift = e.gridShift;
                        // The epoch goes along as the tag of every hit found, so moveResults can
                        // tell whether a reset has come since.
                        step(channels, e.count, e.hostPosition, true, static_cast<std::int32_t>(e.epoch),
                             e.hasMono != 0 ? hopBuffers[8].data() : nullptr);
                    }
                }
            } else if (e.reset == 0) {
                consumedPosition.store(e.ringPosition + e.count, std::memory_order_release);
            }
            // Must follow the step. The audio thread takes an empty ring as proof that the model
            // is free, so advancing earlier would let an inline step start beside this one.
            eventRead.store(r + 1, std::memory_order_release);
            // After 64 events busy is let go for a moment even if more wait; otherwise a steady
            // stream could keep a pausing load from ever seeing 0.
            if (++handled >= 64) {
                yielded = true;
                break;
            }
        }
        busy.fetch_sub(1);
        if (handled > 0 || yielded) {
            idle = 0;
            continue;
        }
        // The first 1999 empty rounds sleep 0.5 ms each, about a second in all; after that the
        // thread polls every 5 ms. Any handled event returns it to the short sleep.
        const int us = idle < 1999 ? 500 : 5000;
        lastIdleSleepMicros.store(us, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        idle = std::min(idle, 99999) + 1;
    }
}

// ---- Step -------------------------------------------------------------------------------------

void KitClassifier::resetState() noexcept
{
    // Prefers a copy of the warmed-up state, and falls back to zeroed state if the copy fails and
    // a model is loaded. The caller must own the model.
    if (modelState.load() == Ready && !liveRuntime.copyStateFrom(warmRuntime) && liveRuntime.model != nullptr)
        liveRuntime.zeroRunningState();
    // Makes the next step line up with the frame grid again, prime the second stage and note a new
    // firstHostPosition. The mono history is deliberately not cleared, since priming reads it.
    started = false;
    firstHostPosition = 0;
    preFill = 0;
    inputTrimmed = 0;
    samplesMade = 0;
    for (auto& b : preBuffers)
        std::fill(b.begin(), b.end(), 0.0f);
    primed = false;
    queueHead = queuePending = 0;
}

// Resamples mono for the second model and lets it write its frames into secondaryOutputs, moving
// newestSecondaryFrame on. A short piece may yield no output yet; the resampler then holds it for
// later calls.
void KitClassifier::frameMono(const float* samples, std::int32_t n) noexcept
{
    if (!modelSet || secondaryEngine.model == nullptr)
        return;
    const std::int32_t k = monoResampler.push(samples, n);
    if (k <= 0)
        return;
    SecondarySink sink{secondaryOutputs.data(), &newestSecondaryFrame, modelSet->outputIndex};
    secondaryEngine.frameSamples(monoResampler.output.data(), k, &sink);
}

// Runs one block through the network and, if ready, the second stage. The order matters: align,
// prime, feed the network, feed mono, then verify the frames that both stages have reached.
// Returns false only when the resampler's input buffer cannot take the block. Hits go to the
// result ring when fromThread is set, else straight to the FIFOs.
bool KitClassifier::step(const float* const* channels, std::int32_t n, std::int64_t hostPosition, bool fromThread,
                         std::int32_t tag, const float* mono) noexcept
{
    const auto t0 = std::chrono::steady_clock::now();
    const bool second = secondStageEnabled && (secondStageReady.load(std::memory_order_relaxed) & 1) != 0;

    // 1. A stream starts on the frame grid of the host's timeline (hostPosition + gridShift):
    // the network places a hit by the frame it falls in, so a stream begun elsewhere (real time
    // starts where the separator came up, offline after its warm-up) would put it up to half a
    // frame off.
    // What comes before the grid goes only to the second stage's history.
    if (!started && frameGrid > 1) {
        // Distance to the next multiple of frameGrid, kept non-negative for either sign. At
        // timeline position 1000 with a grid of 512, -1000 % 512 is -488, and adding 512 gives a
        // lead of 24, reaching 1024.
        const std::int64_t lead = ((-(hostPosition + gridShift)) % frameGrid + frameGrid) % frameGrid;
        if (lead > 0) {
            const auto skip = static_cast<std::int32_t>(std::min<std::int64_t>(lead, n));
            if (second && mono != nullptr)
                writeHistory(mono, skip);
            // The whole block lies before the grid. It counts as accepted, and started stays
            // false, so the next block carries on looking for the grid.
            if (skip == n)
                return true;
            const float* rest[8];
            for (int c = 0; c < 8; ++c)
                rest[c] = channels[c] + skip;
            // The shifted position is on the grid, so the inner call finds a lead of 0 and
            // recurses no further.
            return step(rest, n - skip, hostPosition + skip, fromThread, tag, mono != nullptr ? mono + skip : nullptr);
        }
    }

    // 2. Priming, once per reset.
    if (second && !started) {
        queueHead = queuePending = 0;
        frameRecordValid.fill(0);
        for (auto& row : preRollRows)
            row.fill(0.0f);
        preRollMask = 0;
        newestSecondaryFrame = -1;
        const std::int64_t L = primeLength;
        // Priming needs mono now and at least L samples of history still unoverwritten. Without
        // them the stream runs unprimed, and the network's own hits are reported without
        // verification.
        if (mono == nullptr || L < 1 || L + 1 >= static_cast<std::int64_t>(history.size()) || historyTotal < L) {
            primed = false;
            primingsSkipped.fetch_add(1);
        } else {
            primed = true;
            secondaryEngine.copyStateFrom(secondaryEngineSnapshot);
            monoResampler.restart();
            verifier.reset();
            vetoedSeen = 0;
            const auto len = static_cast<std::int64_t>(history.size());
            const auto piece = static_cast<std::int64_t>(chunk.size());
            // Replays the last L samples before the stream, in pieces of the chunk buffer's size.
            // This block's mono is not in the history yet, so the replay ends exactly where the
            // stream begins; an earlier write would feed that mono twice.
            for (std::int64_t s = historyTotal - L; s < historyTotal && piece > 0;) {
                const auto m = static_cast<std::int32_t>(std::min(piece, historyTotal - s));
                for (std::int32_t i = 0; i < m; ++i)
                    chunk[static_cast<std::size_t>(i)] = history[static_cast<std::size_t>((s + i) % len)];
                frameMono(chunk.data(), m);
                s += m;
            }
            primingsDone.fetch_add(1);
        }
    }

    // 3.
    if (resample && preFill + n > static_cast<std::int32_t>(preBuffers[0].size()))
        return false;
    (fromThread ? threadSteps : inlineSteps).fetch_add(1, std::memory_order_relaxed);
    if (!started) {
        firstHostPosition = hostPosition;
        started = true;
    }

    // 6. Network input.
    if (resample) {
        for (int c = 0; c < 8; ++c)
            std::memcpy(preBuffers[static_cast<std::size_t>(c)].data() + preFill, channels[c],
                        sizeof(float) * static_cast<std::size_t>(n));
        preFill += n;
        // The filter reaches to both sides of the read position, so output stops 24 samples short
        // of the newest input. The rest waits for the next block.
        const std::int32_t limit = preFill - 24;
        const auto outLen = static_cast<std::int32_t>(outBuffers[0].size());
        std::int32_t K = 0;
        while (K < outLen) {
            const double v = readPosition(K);
            const double mFloor = std::floor(v);
            if (mFloor >= limit)
                break;
            const auto m = static_cast<std::int32_t>(mFloor);
            // The table holds 64 phases per sample, and taps are interpolated between neighbouring
            // rows. Read position 100.3 gives m = 100, f = 19.2, row p = 19 and mu = 0.2, so 80%
            // of row 19 and 20% of row 20. Phase 63 reads row 64, so the table needs 65 rows.
            const double f = (v - mFloor) * 64.0;
            const auto p = static_cast<std::int32_t>(std::floor(f));
            const auto mu = static_cast<float>(f - p);
            const float* lo = sincTable.data() + p * kSincTaps;
            const float* hi = lo + kSincTaps;
            for (int c = 0; c < 8; ++c) {
                // The window starts 24 samples before m, so m must never fall below 24.
                const float* x = preBuffers[static_cast<std::size_t>(c)].data() + (m - 24);
                float sum = 0.0f;
                for (int j = 0; j < kSincTaps; ++j)
                    sum += (lo[j] + mu * (hi[j] - lo[j])) * x[j];
                outBuffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(K)] = sum;
            }
            ++K;
        }
        if (K > 0) {
            const float* out[8];
            for (int c = 0; c < 8; ++c)
                out[c] = outBuffers[static_cast<std::size_t>(c)].data();
            liveRuntime.pushSamples(out, K);
            if (second)
                levelMonitor.update(out[0], out[7], K);
            samplesMade += K;
        }
        const auto g = static_cast<std::int64_t>(std::floor(readPosition()));
        if (g >= 26) {
            // Drops input that no later output needs. The sample at g moves to index 25, so its
            // window starts at index 1 and stays inside the buffer.
            const auto d = static_cast<std::int32_t>(std::min<std::int64_t>(g - 25, preFill));
            for (auto& b : preBuffers)
                std::memmove(b.data(), b.data() + d, sizeof(float) * static_cast<std::size_t>(preFill - d));
            preFill -= d;
            inputTrimmed += d;
        }
    } else {
        liveRuntime.pushSamples(channels, n);
        if (second)
            levelMonitor.update(channels[0], channels[7], n);
    }

    // 7. Second stage.
    if (second) {
        if (mono != nullptr) {
            // History is written even when unprimed, so that a later reset can prime from it.
            // Framing has to come before the verification below, which waits for the second
            // model's frames.
            writeHistory(mono, n);
            if (primed)
                frameMono(mono, n);
        }
        if (primed)
            verifyQueuedFrames(fromThread, tag);
        else
            queueHead = queuePending = 0;
    }

    // 8. The network's own hits.
    const std::int32_t k = std::min(liveRuntime.hitCount, NetRuntime::kMaxHits);
    std::array<NetHit, NetRuntime::kMaxHits> hits;
    std::copy_n(liveRuntime.hits.begin(), k, hits.begin());
    // The hits are copied and the count cleared on primed streams as well, where the verifier
    // reports hits instead; otherwise old ones would remain in the runtime.
    liveRuntime.hitCount = 0;
    if (liveRuntime.hitOverflow != 0) {
        liveRuntime.hitOverflow = 0;
        if (fromThread)
            threadNetHitOverflows.fetch_add(1);
        else
            ++netHitOverflows;
    }
    if (k > 0 && !primed) {
        for (std::int32_t i = 0; i < k; ++i) {
            const NetHit& h = hits[static_cast<std::size_t>(i)];
            if (h.lane < 0 || h.lane > 5)
                continue;
            // Takes off the network's warm-up, so 0 is the stream's first sample. Anything earlier
            // belongs to the warm-up and is no hit of this stream.
            std::int64_t p = h.position - warmupSamples;
            if (p < 0)
                continue;
            if (resample) {
                // Converts network samples to host samples, with the 24 samples at which the
                // filter starts. At ratio 2, p = 1000 becomes 2024; with firstHostPosition 10000
                // the hit lands at 12024.
                p = std::llround(static_cast<double>(p) * ratio + 24.0);
                if (p <= 0)
                    p = 0;
            }
            p += firstHostPosition;
            const float hat = h.lane == 2 ? h.hatOpenness : -1.0f;
            if (fromThread) {
                const std::uint64_t w = resultWrite.load(std::memory_order_relaxed);
                // The thread never waits for the audio side. With the ring full the new hit is
                // lost and counted, while the older ones stay.
                if (w - resultRead.load(std::memory_order_acquire) >= kResultSlots) {
                    resultsDroppedByThread.fetch_add(1);
                    continue;
                }
                results[static_cast<std::size_t>(w % kResultSlots)] = {p, h.probability, h.velocity, hat, -1.0f, 0,
                                                                         h.lane, tag};
                resultWrite.store(w + 1, std::memory_order_release);
            } else {
                insertHit(h.lane, {p, h.probability, h.velocity, hat, -1.0f, 0});
            }
        }
    }

    // Includes the time of any priming, so the first step after a reset can be much longer than
    // the rest.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    stepMicros.fetch_add(static_cast<std::uint64_t>(us.count()), std::memory_order_relaxed);
    return true;
}

// ---- Frame verification -----------------------------------------------------------------------

void KitClassifier::verifyQueuedFrames(bool fromThread, std::int32_t tag) noexcept
{
    // Pairs each queued network frame with the second model's frame of the same number and runs
    // the verifier on the pair. Frames leave the queue strictly in order, since the verifier
    // compares neighbours.
    const EmitSink sink{this, fromThread, tag};
    while (queuePending > 0) {
        const NetFrameRecord& R = frameQueue[static_cast<std::size_t>(queueHead)];
        const std::int64_t f = R.frame;
        // The second stage has not reached this frame yet. It stays at the head of the queue, and
        // a later step resumes here.
        if (f > newestSecondaryFrame)
            return;
        FrameRecord entry{};
        const SecondaryRecord& s = secondaryOutputs[static_cast<std::size_t>(f % kSecondaryRecords)];
        for (int i = 0; i < 6; ++i)
            entry[static_cast<std::size_t>(i)] = R.probability[static_cast<std::size_t>(i)];
        for (int i = 0; i < 5; ++i)
            entry[static_cast<std::size_t>(6 + i)] = s[static_cast<std::size_t>(i)];
        for (int i = 0; i < 6; ++i)
            verifier.thresholds[static_cast<std::size_t>(i)] =
                static_cast<float>(liveRuntime.thresholds[static_cast<std::size_t>(i)]);
        if (f == 0)
            verifier.preRoll = preRollRows;
        verifier.groupEnabled = levelMonitor.enabled;

        if (verifier.trees != nullptr) {
            VerifierState& v = verifier;
            const std::int64_t c = v.frameCount;
            // Four slots are enough, because a decision about frame E looks only at E - 1, E and E
            // + 1.
            v.frames[static_cast<std::size_t>(c & 3)] = entry;
            std::int32_t lanes[6];
            std::int32_t n = 0;
            bool verify = true;
            // Frame 0 has nothing before it, so it merely seeds the state. If the last pre-roll
            // row was already a peak, it is noted as a candidate at -1, so later picks can keep
            // their distance from it.
            if (c == 0) {
                for (int l = 0; l < 6; ++l) {
                    const auto li = static_cast<std::size_t>(l);
                    const float p1 = v.preRoll[1][li];
                    if (p1 >= v.thresholds[li] && p1 > v.preRoll[0][li] && p1 >= entry[li])
                        v.lastCandidate[li] = -1;
                }
                for (int g = 0; g < kGroups; ++g) {
                    GroupState& gs = v.groups[static_cast<std::size_t>(g)];
                    const float a = groupMain(g, entry) / kMainDivisor[g];
                    const float b = entry[static_cast<std::size_t>(6 + kSecondaryOutput[g])] / 0.9f;
                    gs.mainRing[0] = a;
                    gs.secondaryRing[0] = b;
                    // Filling all three entries with the same value lets frame 0 pass as a gate
                    // peak if frame 1 is no higher.
                    gs.gateHistory.fill(std::max(a, b));
                }
                verify = false;
            } else {
                // Decisions run one frame late, because a peak is known only once the following
                // frame has been seen.
                const std::int64_t E = c - 1;
                if (c >= 2) {
                    const FrameRecord& before = v.record(E - 1);
                    const FrameRecord& at = v.record(E);
                    const FrameRecord& after = v.record(E + 1);
                    for (int l = 0; l < 6; ++l) {
                        const auto li = static_cast<std::size_t>(l);
                        // Strictly above the frame before but only level with the one after, so a
                        // plateau counts once, at its first frame. On lane 0 the values 0.5, 0.7,
                        // 0.7 make a strong peak at the middle frame. Two peaks of a lane are at
                        // least 2 frames apart.
                        if (static_cast<double>(at[li]) >= kStrongThreshold[l] && at[li] > before[li] &&
                            at[li] >= after[li] && E - v.lastStrong[li] >= 2) {
                            v.lastStrong[li] = E;
                            v.groups[static_cast<std::size_t>(groupOfLane(l))].strongPeaks.push(E);
                        }
                    }
                    n = v.pickCandidates(E, lanes);
                    // Groups 1 and 4 also collect peaks from the second model alone, at outputs 3
                    // and 0, the same ones kSecondaryOutput gives them.
                    const int auxGroup[2] = {1, 4};
                    const int auxIndex[2] = {6 + 3, 6 + 0};
                    for (int a = 0; a < 2; ++a) {
                        GroupState& gs = v.groups[static_cast<std::size_t>(auxGroup[a])];
                        const auto ix = static_cast<std::size_t>(auxIndex[a]);
                        if (static_cast<double>(at[ix]) >= 0.8 && at[ix] > before[ix] && at[ix] >= after[ix] &&
                            E - gs.lastAux >= 2) {
                            gs.lastAux = E;
                            gs.auxPeaks.push(E);
                        }
                    }
                } else {
                    n = v.pickCandidates(0, lanes);
                }
                // The tree gate per group.
                for (int g = 0; g < kGroups; ++g) {
                    GroupState& gs = v.groups[static_cast<std::size_t>(g)];
                    // Both models are scaled so that 1 means their own reference level. In group
                    // 0, a main value of 0.65 gives 1.0 and a second-stage value of 0.45 gives
                    // 0.5; the gate follows the larger.
                    const float a = groupMain(g, entry) / kMainDivisor[g];
                    const float b = entry[static_cast<std::size_t>(6 + kSecondaryOutput[g])] / 0.9f;
                    gs.mainRing[static_cast<std::size_t>(c % kGroupRing)] = a;
                    gs.secondaryRing[static_cast<std::size_t>(c % kGroupRing)] = b;
                    const float m = std::max(a, b);
                    const float h0 = gs.gateHistory[0];
                    const float h1 = gs.gateHistory[1];
                    const float h2 = gs.gateHistory[2];
                    // h2 belongs to frame E and m to the frame after it. Ties are allowed, so a
                    // plateau would qualify repeatedly; gateBusy lets only its first frame reach
                    // the trees.
                    const bool peak = h2 >= 0.3f && h2 >= h0 && h2 >= h1 && h2 >= m;
                    if (peak && gs.gateBusy == 0 && v.trees[g] != nullptr) {
                        float x[33];
                        v.groupFeatures(g, E, x);
                        const kitmodels::TreeEnsemble& ens = *v.trees[g];
                        const double P = scoreEnsemble(ens, x);
                        const float level = g < 4 ? x[11 + g] : (x[16] > x[15] ? x[16] : x[15]);
                        // A veto level of 0 switches this off. Below the level the score is not
                        // stored and cannot be accepted, and it counts as a veto only if the trees
                        // would have passed it.
                        if (v.gateVetoLevel > 0.0f && v.gateVetoLevel > level) {
                            if (P >= ens.threshold)
                                ++v.gateVetoes;
                        } else {
                            // Keeps the last three scores with their frames, including those below
                            // the threshold.
                            const auto slot = static_cast<std::size_t>(gs.scoreCounter % 3);
                            gs.scoreFrames[slot] = E;
                            gs.scores[slot] = P;
                            ++gs.scoreCounter;
                            // kNever is tested on its own, so the first acceptance does not depend
                            // on a distance to a frame that never was.
                            if (P >= ens.threshold &&
                                (gs.lastTreeAccept == kNever || E - gs.lastTreeAccept > kGateLookBack[g])) {
                                gs.lastTreeAccept = E;
                                gs.treePending = 1;
                                gs.treePendingFrame = E;
                                gs.treePendingScore = P;
                            }
                        }
                    }
                    gs.gateHistory = {h1, h2, m};
                    gs.gateBusy = peak ? 1 : 0;
                }
            }
            // Runs after the gate has been updated for all groups, so every group is judged with
            // this frame's tree results in place.
            if (verify)
                for (int g = 0; g < kGroups; ++g)
                    v.verifyGroup(g, c - 1, lanes, n, sink);
            ++v.frameCount;
        }
        // The verifier's count is its own running total, so only the growth since the last look is
        // added to the shared counter.
        if (verifier.gateVetoes != vetoedSeen) {
            vetoedHits.fetch_add(verifier.gateVetoes - vetoedSeen);
            vetoedSeen = verifier.gateVetoes;
        }
        // Keeps the last eight verified frames by number. The copy must be made before the queue
        // moves on, since R refers to the slot that is about to be freed.
        frameRecords[static_cast<std::size_t>(f % 8)] = R;
        frameRecordValid[static_cast<std::size_t>(f % 8)] = 1;
        queueHead = (queueHead + 1) % kFrameQueue;
        --queuePending;
    }
}

}  // namespace kv6::kitsense
