/*
 * Runs the host's audio callback around the block render, both normal and bypassed, and gives the
 * message thread its preparation and polling calls. A normal block enters at processBlock, which
 * may wrap a mono host buffer into a stereo pair, and then goes through runBlock and runSteps:
 * stamps, input, transport, ARA role, model wait, render, direct outs, closing step. The local
 * Block record carries one block's findings between those steps, while BlockState keeps what
 * outlives a block and is shared with other threads through atomics. prepareBlockEntry has to run
 * before the first block because it sizes the wrap buffer and the bypass lines. It also raises the
 * preparation number, by which a block that gave up the callback lock learns that it must be
 * abandoned.
 */
#include "processor/block/BlockEntry.h"
#include "audio/prepare/InputMode.h"
#include "analysis/kitsense/KitClassifier.h"
#include "audio/pass/KitClassifierLink.h"
#include "audio/prepare/PassWiring.h"
#include "audio/standalone/StandaloneTransport.h"

#include "processor/block/BlockRender.h"
#include "processor/block/CallbackLockRelease.h"
#include "processor/block/DirectOuts.h"
#include "audio/stream/RenderWorker.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>

namespace kv6::block {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// Size of monoWrap's pointer array. The stereo view needs one channel more than the host's buffer,
// so 13 host channels still fit and 14 are refused.
constexpr int kMaxWrapChannels = 14;

std::int64_t nowMicros() noexcept { return static_cast<std::int64_t>(platform::monotonicNanos() / 1000u); }

std::uint64_t systemNowMs() noexcept { return platform::monotonicNanos() / 1000000u; }

// Splits the time into whole seconds and the rest in nanoseconds: 1,500 ms becomes 1 s and
// 500,000,000 ns. nanosleep writes the remaining time back into `t` when a signal interrupts it,
// so the loop sleeps only the remainder and not the full time again.
void systemSleepMs(std::uint32_t ms) noexcept
{
    timespec t{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Raises an atomic maximum without a lock. A failed exchange reloads `seen`, so the loop ends
// either when the candidate is stored or when another thread has stored something at least as
// large. A NaN candidate compares false and changes nothing.
template <class T>
void raiseTo(std::atomic<T>& value, T candidate) noexcept
{
    T seen = value.load(relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, relaxed)) {
    }
}

// Wait-free: against the id the message thread recorded (noteMessageThread).
bool onMessageThread(const BlockState& s) noexcept
{
    const juce::Thread::ThreadID id = s.messageThread.load(std::memory_order_acquire);
    return id != nullptr && id == juce::Thread::getCurrentThreadId();
}

// Read once per thread: the name comes from /proc, and hosts name their threads when they start them.
bool isAnticipativeThread() noexcept
{
    // -1 means this thread has not been asked yet; afterwards 0 or 1 is kept for the thread's
    // lifetime. A failed name query counts as 0 and is not repeated.
    thread_local std::int8_t known = -1;
    if (known < 0) {
        char name[64] = {};
        // The compared prefix is 15 characters, which is the longest name Linux keeps for a
        // thread, so a longer name set by the host arrives here already cut and still matches.
        known = pthread_getname_np(pthread_self(), name, sizeof(name)) == 0 && std::strncmp(name, "reaper/mediaafx", 15) == 0 ? 1 : 0;
    }
    return known == 1;
}

// Returns 0 for a channel the buffer does not have, an empty buffer, or one JUCE has flagged as
// cleared, so callers can ask for channel 1 of a mono buffer.
float channelPeak(const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel >= buffer.getNumChannels() || buffer.getNumSamples() == 0 || buffer.hasBeenCleared())
        return 0.0f;
    return buffer.getMagnitude(channel, 0, buffer.getNumSamples());
}

// The first sample of channel 0 above silence, or -1.
int firstNonZero(const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0 || buffer.hasBeenCleared())
        return -1;
    const float* d = buffer.getReadPointer(0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (d[i] != 0.0f)
            return i;
    return -1;
}

// Appends to a ring of 256 notes that overwrites the oldest: write count 300 lands in entry 44.
// The entry is filled before the count moves with release order, so a reader that acquires the
// count sees the finished note. The count itself is read relaxed, which relies on a single writing
// thread.
void noteTransport(BlockState& s, std::int64_t time, std::uint32_t flags, std::int32_t numSamples, std::int32_t regions,
                   std::int64_t regionStart, std::int64_t regionEnd) noexcept
{
    const std::uint32_t w = s.transportNoteWrite.load(relaxed);
    s.transportNotes[w & 255u] = TransportNote{time, flags, numSamples, regions, regionStart, regionEnd};
    s.transportNoteWrite.store(w + 1, std::memory_order_release);
}

// The first region's sample range, or {-1, -1} without one.
std::pair<std::int64_t, std::int64_t> firstRegionRange(const ara::AraRenderer6* renderer, double rate) noexcept
{
    if (renderer == nullptr || renderer->regions.empty() || renderer->regions.front() == nullptr)
        return {-1, -1};
    std::int64_t start = -1;
    std::int64_t end = -1;
    if (!ara::regionSampleRange(*renderer->regions.front(), rate, start, end))
        return {-1, -1};
    return {start, end};
}

// Everything one block needs to carry from step to step.
struct Block {
    // The members up to `preparation` are filled by position in runBlock and processBlockBypassed,
    // so their order here must match those two initialisers. The references tie the record to one
    // callback; it must not outlive it.
    BlockEngine& e;
    BlockState& s;
    juce::AudioBuffer<float>& buffer;
    juce::MidiBuffer& midi;
    const int n;
    const double rate;
    // The preparation number read when the block began. preparationChanged compares it with the
    // current one after each stretch in which the callback lock may have been given up.
    const std::uint64_t preparation;
    int inputMode = 2;
    bool fileInstalled = false;
    std::int64_t feedPosition = 0;
    bool fed = false;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position{};
    // Handed to finishBlock as the kind of ending: 0 after a failure, 1 after a block an ARA role
    // handled alone, 3 for bypass, and otherwise whatever renderBlock returned.
    int finishMode = 0;
    // True while this block is inside the document controller. failBlock reads it to leave a
    // controller that was still entered when a step threw, so a path that leaves by itself has to
    // reset it or the controller would be left twice.
    bool controllerEntered = false;
    bool abandoned = false;  // preparation changed while the callback lock was released
    bool failed = false;     // the render failed
};

// Marks the block abandoned when a preparation ran since it started, counts it and queues an event
// with the old number, the new number and the count. Once it returns true, buffers and sizes the
// block looked at earlier may have been replaced, so the remaining steps are skipped.
bool preparationChanged(Block& b) noexcept
{
    const std::uint64_t now = b.s.preparation.load(std::memory_order_acquire);
    if (now == b.preparation)
        return false;
    b.abandoned = true;
    const std::uint64_t count = b.s.counters.abandoned.fetch_add(1, relaxed) + 1;
    b.s.events.push(event::blockAbandoned,
        {static_cast<std::int64_t>(b.preparation), static_cast<std::int64_t>(now), static_cast<std::int64_t>(count)});
    return true;
}

// Step 6: hands streaming to the audio side before the first offline block and
// back to "kv6-t01" after the last.
void offlineHandshake(Block& b) noexcept
{
    const bool nonRealtime = b.e.host.isNonRealtime();
    // The worker is switched for an editor pair in AAX even when the host reports real time. The
    // mirror and the classifier below follow the host's own flag instead, so the two values can
    // differ.
    const bool offline = nonRealtime || (b.s.editorPair && b.e.host.wrapperType() == juce::AudioProcessor::wrapperType_AAX);
    switchRenderWorker(b.s, b.e.engine.renderEngine.worker, offline);
    b.s.nonRealtimeMirror = nonRealtime ? 1 : 0;
    // Offline the kit classifier runs its steps in the block, never on its thread: its hits
    // then reach the lanes at the same block every render.
    if (const render::KitClassifierLink* link = b.e.engine.renderEngine.kitClassifierLink;
        link != nullptr && link->classifier != nullptr)
        link->classifier->offline.store(nonRealtime, relaxed);
}

// Step 8: the loaded file replaces the input while it plays.
void feedStandaloneFile(Block& b) noexcept
{
    StandaloneFeed& f = b.s.feed;
    const juce::AudioBuffer<float>* file = f.file.load(std::memory_order_acquire);
    if (file == nullptr)
        return;
    b.fileInstalled = true;
    // Counted on every block that finds a file installed, including blocks that then stay silent.
    // The count moves before the file pointer is read a second time below.
    f.blocks.fetch_add(1, std::memory_order_acq_rel);
    // Play flag and position share one word, so a single load gives a matching pair. The same word
    // goes to advanceStandalonePlay later, which lets it tell whether the message thread changed
    // the state while the block was copying.
    std::uint64_t word = f.word.load(std::memory_order_acquire);
    const auto position = static_cast<std::int64_t>(word & StandaloneFeed::kPositionMask);
    const bool playing = (word & StandaloneFeed::kPlayingBit) != 0;
    b.feedPosition = position;
    juce::AudioBuffer<float>& buffer = b.buffer;
    if (b.n == 0 || buffer.getNumChannels() == 0) {
        b.fed = playing;
        return;
    }
    // A file exchanged since the first load, or one that is not playing, gives silence. An
    // installed but stopped file therefore still mutes the live input instead of letting it
    // through.
    if (f.file.load(std::memory_order_acquire) != file || !playing) {
        buffer.clear();
        b.fed = false;
        return;
    }
    const std::int64_t length = std::max(file->getNumSamples(), 0);
    const int fileChannels = file->getNumChannels();
    for (int c = 0; c < buffer.getNumChannels(); ++c) {
        float* out = buffer.getWritePointer(c);
        if (fileChannels <= 0) {
            std::fill(out, out + b.n, 0.0f);
            continue;
        }
        // A buffer with more channels than the file repeats the file's last channel, so a mono
        // file reaches all of them.
        const float* in = file->getReadPointer(std::min(c, fileChannels - 1));
        // Limits the copy to what the file still holds. With a length of 1,000, position 900 and a
        // block of 256, 100 samples are copied and 156 are zeroed; a position past the end gives 0
        // and a fully silent block.
        const std::int64_t available = std::clamp<std::int64_t>(length - position, 0, b.n);
        std::copy(in + position, in + position + available, out);
        std::fill(out + available, out + b.n, 0.0f);
    }
    // The message thread may have moved or stopped the file meanwhile: its word stands.
    advanceStandalonePlay(f, word, std::min<std::int64_t>(position + b.n, length), length);
    b.fed = true;
}

// Step 9: the standalone application notes the first live input it sees.
void probeLiveInput(Block& b) noexcept
{
    if (b.fileInstalled || b.inputMode != 2 || b.s.inputSignalSeen.load(relaxed) != 0 || b.buffer.hasBeenCleared())
        return;
    for (int ch = 0; ch < b.buffer.getNumChannels(); ++ch) {
        const auto range = b.buffer.findMinMax(ch, 0, b.n);
        if (std::max(std::fabs(range.getStart()), std::fabs(range.getEnd())) > 1e-6f) {
            b.s.inputSignalSeen.store(1, relaxed);
            return;
        }
    }
}

// Steps 11 and 12.
void trackTransport(Block& b, std::int64_t micros) noexcept
{
    // The standalone application has no host playhead to follow, so its position comes from the
    // file feed; otherwise the playhead's answer is stored in the block, where noteBlockCall and
    // the render read it later. Both ways end in the same feed, which trackTransportStart then
    // examines.
    const bool standalone = b.e.host.isStandalone();
    render::HostPositionFeed& feed = b.s.hostFeed;
    if (standalone) {
        render::feedFilePosition(feed, b.fed, b.feedPosition, micros);
    } else {
        if (auto* head = b.e.host.processor().getPlayHead())
            b.position = head->getPosition();
        if (render::feedHostPosition(feed, b.position, b.rate, b.n, micros) && b.e.host.araBound && b.s.araController != nullptr) {
            b.s.araController->lastPosition.store(feed.transportPosition, relaxed);
            b.s.araController->lastPlaying.store(feed.transportPlaying ? 1 : 0, relaxed);
        }
    }
    render::StartWindowInput in;
    in.sampleRate = b.rate;
    in.latency = b.e.host.audioLatency.load(relaxed);
    in.standalone = standalone;
    in.reaper = b.e.host.hostIsReaper;
    in.anticipativeThread = b.s.anticipativeThread;
    in.reaperTiming = b.s.reaperTiming;
    render::trackTransportStart(feed, in, b.n, micros);
}

// Step 13: the diagnostic feeds of the host flags.
void updateHostFlags(Block& b) noexcept
{
    const bool logging = b.s.diagLoggingOn.load(relaxed) != 0;
    b.s.capture.logging = logging ? 1 : 0;
    // Sees the switch-off too, to disarm; the lane engines' trace flags follow it.
    updateCaptureSwitch(b.s.capture, b.buffer, captureLanesOf(b.e.engine.renderEngine));
    if (!logging)
        return;
    b.s.counters.loggedBlocks.fetch_add(1, relaxed);
    // Keeps the highest peaks of the first two channels until another place resets them. This runs
    // before the render, so they are input levels, or the file's when one is playing.
    for (int ch = 0; ch < 2; ++ch)
        raiseTo(b.s.inputPeaks[static_cast<std::size_t>(ch)], channelPeak(b.buffer, ch));
}

// The call record of this block. The message thread is compared with the copy
// the message thread stored, never asked of JUCE: that check locks.
void noteBlockCall(Block& b, bool bypassStyle) noexcept
{
    // -1 stands for an unknown position, but the valid flag decides: a host may report negative
    // times before the project start, which the number alone could not tell apart.
    std::int64_t position = -1;
    std::uint32_t flags = 0;
    if (b.position.hasValue()) {
        if (const auto samples = b.position->getTimeInSamples(); samples.hasValue()) {
            position = *samples;
            flags |= kCallPositionValid;
        }
        if (b.position->getIsPlaying())
            flags |= kCallPlaying;
    }
    // The platform's thread id is fetched once per thread and then reused, with 0 meaning not
    // fetched yet.
    static thread_local std::uint64_t threadId = 0;
    if (threadId == 0)
        threadId = platform::currentThreadId();
    CallContext context;
    context.threadId = threadId;
    const juce::Thread::ThreadID message = b.s.messageThread.load(std::memory_order_acquire);
    context.onMessageThread = message != nullptr && message == juce::Thread::getCurrentThreadId();
    context.bypassStyle = bypassStyle;
    b.s.calls.note(position, flags, b.n, -1, -1, -1, context);
}

// The bounded waits release the callback lock: a preparation may run meanwhile.

// Step 15's wait for the real-time model worker in non-realtime renders.
void modelCatchUpWait(Block& b) noexcept
{
    BlockState& s = b.s;
    ModelCatchUp* model = s.model;
    const bool nonRealtime = b.e.host.isNonRealtime();
    if (!nonRealtime || s.araRole == 3)
        s.waitTimeoutLatched = false;
    if (model == nullptr)
        return;
    if (model->engineEnabled() && model->caughtUp())
        s.waitTimeoutLatched = false;

    // The full set of conditions, evaluated while the callback lock is held. It includes the
    // prepared block size and the input mode, which the shorter check inside the wait leaves out.
    const auto holds = [&] {
        return s.araRole != 3 && b.e.host.isNonRealtime() && b.n > 0 && b.n <= b.e.engine.preparedBlockSize && b.inputMode == 2
            && model->inputActive() && s.catchUpWaitEnabled && !model->waitInhibited();
    };
    if (!holds() || s.waitTimeoutLatched || onMessageThread(s))
        return;

    s.waiting.store(1, relaxed);
    model->setWaiting(true);
    // Clock and limit are copied while the lock is still held, so the loop below does not read
    // them from the state during the release.
    const WaitClock clock = s.clock;
    const std::uint64_t limit = s.waitLimitMs;
    const std::uint64_t start = clock.nowMs();
    {
        // Without the lock only what is safe to read concurrently is checked
        // again; a preparation meanwhile ends the wait at once.
        const CallbackLockRelease release(b.e.host.callbackLock());
        const auto stillHolds = [&] {
            return b.e.host.isNonRealtime() && model->inputActive() && !model->waitInhibited()
                && s.preparation.load(std::memory_order_acquire) == b.preparation;
        };
        while (!model->caughtUp() && stillHolds()) {
            if (clock.nowMs() - start >= limit) {
                s.waitTimeoutLatched = true;
                const std::uint32_t count = s.counters.modelWaitTimeouts.fetch_add(1, relaxed) + 1;
                s.events.push(event::modelWaitTimeout, {static_cast<std::int64_t>(clock.nowMs() - start), count});
                break;
            }
            clock.sleepMs(1);
        }
    }
    s.waiting.store(0, relaxed);
    model->setWaiting(false);
    s.counters.modelWaits.fetch_add(1, relaxed);
    // Capped at 4,000,000,000 ms so that the cast to 32 bits, whose highest value is
    // 4,294,967,295, cannot wrap to a small number and hide a long wait.
    const std::uint64_t waited = std::min<std::uint64_t>(clock.nowMs() - start, 4000000000ull);
    raiseTo(s.counters.longestModelWaitMs, static_cast<std::uint32_t>(waited));
    // Has to follow the wait directly. runSteps looks at the abandoned flag next and must not
    // render with sizes read before a preparation.
    preparationChanged(b);
}

// Role 3's wait for the document analysis in non-realtime renders.
void analysisWait(Block& b) noexcept
{
    BlockState& s = b.s;
    ara::AraDocumentController6* c = s.araController;
    if (!b.e.host.isNonRealtime() || !s.trackBoundHost || c == nullptr)
        return;
    const bool aax = b.e.host.wrapperType() == juce::AudioProcessor::wrapperType_AAX;
    // Outside AAX the wait is skipped on the message thread and after an earlier timeout, so one
    // stalled analysis costs a render 5 seconds once. In AAX neither exception applies, and every
    // block that finds the analysis pending may wait up to the limit.
    if (!aax && (onMessageThread(s) || s.araStats.waitTimedOut))
        return;
    // Once an analysis has started, only its done flag counts. Before that the wait is worthwhile
    // only when the renderer holds regions and there is no result yet; a track without regions
    // does not hold up the render.
    const auto pending = [&] {
        if (c->analysisStarted.load(relaxed) != 0)
            return c->analysisDone.load(relaxed) == 0;
        const bool holdsRegions = s.playbackRenderer != nullptr && !s.playbackRenderer->regions.empty();
        return holdsRegions && c->analysisResult.load(relaxed) == 0;
    };
    if (!pending())
        return;
    const WaitClock clock = s.clock;
    const std::uint64_t start = clock.nowMs();
    {
        const CallbackLockRelease release(b.e.host.callbackLock());
        // The preparation number is checked in every round because a preparation may run while the
        // lock is released, and the 5 second limit ends a wait for an analysis that never
        // finishes.
        while (pending() && s.preparation.load(std::memory_order_acquire) == b.preparation) {
            if (clock.nowMs() - start >= 5000) {
                s.araStats.waitTimedOut = true;
                s.araStats.waitTimeouts.fetch_add(1, relaxed);
                break;
            }
            clock.sleepMs(2);
        }
    }
    s.araStats.waits.fetch_add(1, relaxed);
    raiseTo(s.araStats.longestWaitMs, static_cast<float>(clock.nowMs() - start));
    preparationChanged(b);
}

// Role 1: the regions go straight to the output.
void roleRegionsToOutput(Block& b, bool playing, std::int64_t time) noexcept
{
    BlockState& s = b.s;
    AraPlaybackStats& st = s.araStats;
    b.midi.clear();
    // Taken before the buffer is cleared, so this is the level of what the host delivered, not of
    // the regions rendered further down.
    const float peak = channelPeak(b.buffer, 0);
    if (!playing) {
        noteTransport(s, time, 0, b.n, -1, -1, -1);
        st.stoppedBlocks.fetch_add(1, relaxed);
        raiseTo(st.stoppedPeak, peak);
        st.wasPlaying = false;
    } else {
        // The first playing block after a stop resets the counters, so they describe the current
        // run of playback only. The stopped branch clears `wasPlaying` to arm this again.
        if (!st.wasPlaying) {
            st.wasPlaying = true;
            st.rendererBlocks.store(0, relaxed);
            st.noRendererBlocks.store(0, relaxed);
            st.silentBlocks.store(0, relaxed);
            st.nonRealtimeBlocks.store(0, relaxed);
            st.playedSamples.store(0, relaxed);
            st.firstAudible.store(-1, relaxed);
            st.playingPeak.store(0.0f, relaxed);
            st.startMs.store(static_cast<std::uint64_t>(juce::Time::getMillisecondCounter()), relaxed);
        }
        raiseTo(st.playingPeak, peak);
        if (b.e.host.isNonRealtime())
            st.nonRealtimeBlocks.fetch_add(1, relaxed);
        st.playedSamples.fetch_add(b.n, relaxed);
    }

    ara::AraRenderer6* renderer = s.playbackRenderer;
    ara::AraDocumentController6* c = s.araController;
    // The controller is entered before the regions are touched and left after the last access. A
    // refused entry, an inactive renderer or a missing controller leads to the silent branch, so
    // the host's input does not leak into the output.
    if (renderer != nullptr && renderer->active.load(relaxed) && c != nullptr && c->enter()) {
        b.controllerEntered = true;
        const auto [start, end] = firstRegionRange(renderer, b.rate);
        noteTransport(s, time, playing ? 1u : 0u, b.n, static_cast<std::int32_t>(renderer->regions.size()), start, end);
        b.buffer.clear();
        const std::int64_t position = time >= 0 ? time : 0;
        if (ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(renderer)) {
            playback->renderRegions(b.buffer, position, b.n, !b.e.host.isNonRealtime(), true, false);
            // Asks for the two seconds from the block's start, 96,000 samples at 48 kHz. A missing
            // time, passed in as -1, is treated as position 0 here.
            playback->primeAhead(position, position + static_cast<std::int64_t>(2.0 * b.rate));
            playback->lastHostPosition.store(position + b.n, relaxed);  // the poll's warm-up starts there
        }
        if (playing) {
            st.rendererBlocks.fetch_add(1, relaxed);
            const int first = firstNonZero(b.buffer);
            // `firstAudible` is set once per run, to the position of the first non-zero sample: a
            // block at 48,000 whose sample 10 is the first sound stores 48,010. The reset at play
            // start puts it back to -1.
            if (first >= 0 && st.firstAudible.load(relaxed) < 0)
                st.firstAudible.store(position + first, relaxed);
            else if (first < 0)
                st.silentBlocks.fetch_add(1, relaxed);
        }
        c->leave();
        b.controllerEntered = false;
    } else {
        st.noRendererBlocks.fetch_add(1, relaxed);
        b.buffer.clear();
    }
}

// Role 2: the regions become the input of the block render.
void roleRegionsAsInput(Block& b, bool playing, std::int64_t time)
{
    BlockState& s = b.s;
    ara::AraDocumentController6* c = s.araController;
    if (!playing || c == nullptr || !c->enter())
        return;
    b.controllerEntered = true;
    // The table araRefreshSourceReaders built on the message thread: nothing
    // is collected or grown here.
    if (ara::AraReaderTable* table = s.readerTable) {
        const std::int64_t position = time >= 0 ? time : 0;
        if (table->render(*c, b.buffer, position, b.n, !b.e.host.isNonRealtime(), b.rate))
            table->prime(*c, position, position + static_cast<std::int64_t>(2.0 * b.rate), b.rate);
    }
    c->leave();
    b.controllerEntered = false;
}

// Role 4: transport only; the buffer stays as it is.
void roleTransportOnly(Block& b, bool playing, bool hasTime, std::int64_t time) noexcept
{
    BlockState& s = b.s;
    b.midi.clear();
    const auto [loopStart, loopEnd] = b.e.host.hostLoop();
    if (ara::AraDocumentController6* c = s.araController) {
        c->loopStart.store(loopStart, relaxed);
        c->loopEnd.store(loopEnd, relaxed);
        if (playing) {
            const bool loopValid = loopStart >= 0 && loopStart < loopEnd;
            // Counts a wrap when both this block and the previous one were playing, the time went
            // backwards and it lies inside the loop. With a loop from 1,000 to 5,000, a block at
            // 4,800 followed by one at 1,100 adds one. Stopping sets the count back to 0.
            if (hasTime && loopValid && time >= loopStart && time < loopEnd && s.role4Playing && time < s.role4Position)
                c->loopWraps.fetch_add(1, relaxed);
        } else {
            c->loopWraps.store(0, relaxed);
        }
    }
    // Stored after the comparison above, which needs the previous block's values. -1 for a missing
    // time keeps the next block from being taken for a wrap.
    s.role4Position = hasTime ? time : -1;
    s.role4Playing = playing;
    // The buffer stays as the host gave it, lane pairs included.
    render::markDirectOutsDone(b.e);
}

// The engine's own look-ahead plus the model's latency while its engine is enabled; a negative
// latency counts as 0. roleEditorPair reads the regions this many samples ahead of the host
// position.
std::int64_t engineLookAhead(const Block& b) noexcept
{
    std::int64_t l = b.e.engine.renderEngine.derived.lookAhead;
    if (const ModelCatchUp* m = b.s.model; m != nullptr && m->engineEnabled())
        l += std::max<std::int64_t>(0, m->latency());
    return l;
}

std::int64_t aheadLead(const Block& b) noexcept { return aheadLeadOf(b.e.engine, b.s); }

// A stopped-start warm-up is obsolete once the host plays, renders offline or
// in AAX, no warmed start is recorded, or a block comes back soon at the mark.
void advanceTransportEpoch(BlockState& s, bool playing, bool aax, bool nonRealtime, std::int64_t position,
                           std::int64_t nowMs) noexcept
{
    AraWarmUpRecord& w = s.warmUp;
    // The exchange stores this block's time and returns the last one in a single step. A negative
    // value means there was no earlier block, which never counts as soon.
    const std::int64_t previous = w.epochBlockMs.exchange(nowMs, relaxed);
    const bool soon = previous >= 0 && nowMs - previous < 1000;
    if (playing || aax || nonRealtime || w.araWarmStartPosition.load(relaxed) < 0
        || (soon && position == w.araWarmStartMark.load(relaxed)))
        w.araTransportEpoch.fetch_add(1, relaxed);
}

// The next host block continues what this one rendered.
void keepContinuity(BlockState& s, std::int64_t next, std::int64_t lead, const render::LoopRange& loop, int n) noexcept
{
    // The valid flag is stored last, after the fields it covers, but with relaxed order, so it
    // does not by itself publish those fields to another thread.
    AraWarmUpRecord& w = s.warmUp;
    w.aheadNextPosition.store(next, relaxed);
    w.aheadLatency.store(lead, relaxed);
    w.aheadLoopStart.store(loop.start, relaxed);
    w.aheadLoopEnd.store(loop.end, relaxed);
    w.aheadLastBlock.store(n, relaxed);
    w.aheadValid.store(1, relaxed);
}

// A block at the warmed start, or at the continuation a warm-up published,
// plays on from the rendered state: no jump and no pre-roll of its own.
bool adoptWarmStart(BlockState& s, std::int64_t position, std::int64_t lead, const render::LoopRange& loop) noexcept
{
    AraWarmUpRecord& w = s.warmUp;
    const bool warmed = w.araWarmStartReady.load(relaxed) != 0 && w.araWarmStartPosition.load(relaxed) == position
        && w.araWarmStartLatency.load(relaxed) == lead;
    // A last block length of 0 singles out a continuation that a warm-up published: keepContinuity
    // stores the length of the block just played, so after an ordinary non-empty block this test
    // fails. Position, lead and both loop ends must match too, since a state rendered for another
    // loop does not continue this one.
    const bool continued = w.aheadValid.load(relaxed) != 0 && w.aheadLastBlock.load(relaxed) == 0
        && w.aheadNextPosition.load(relaxed) == position && w.aheadLatency.load(relaxed) == lead
        && w.aheadLoopStart.load(relaxed) == loop.start && w.aheadLoopEnd.load(relaxed) == loop.end;
    // The ready flag is consumed whether or not it matched, so a warmed state serves at most one
    // start.
    w.araWarmStartReady.store(0, relaxed);
    return position >= 0 && (warmed || continued);
}

// Renders the next part of the ahead window; true once it is complete.
bool advanceAheadWindow(Block& b, std::int64_t position) noexcept
{
    AheadWindow& w = b.s.ahead;
    // Renders at most one block length per call, which spreads the pre-roll over the stopped
    // callbacks. In a finished window the count is 0 and nothing is rendered.
    const std::int64_t count = std::min<std::int64_t>(b.n, w.to - w.from);
    // The render reads the document's regions: only as a reader of the
    // document, which a document being edited refuses (the part waits a block).
    ara::AraDocumentController6* c = b.s.araController;
    if (count > 0 && c != nullptr && c->enter()) {
        render::renderAhead(b.e, w.from, static_cast<int>(count), -1, -1, false);
        c->leave();
        // Rendering moved the engine's state away from any warmed start, so that start may no
        // longer be adopted.
        b.s.warmUp.araWarmStartReady.store(0, relaxed);
        w.from += count;
    }
    if (w.from >= w.to && !w.done) {
        w.done = true;
        // As if playback had reached the position.
        b.s.pair.expected = render::ExpectedBlock{position - b.n, b.n, true};
        b.s.araStats.aheadDone.fetch_add(1, relaxed);
    }
    return w.done;
}

// Role 3: rendered playback with look-ahead.
void roleEditorPair(Block& b, bool playing, bool hasTime, std::int64_t time)
{
    BlockState& s = b.s;
    EditorPairState& pair = s.pair;
    AraPlaybackStats& st = s.araStats;
    // Comes first because it may release the callback lock. Everything below reads the state only
    // after the abandoned flag has been checked.
    analysisWait(b);
    if (b.abandoned)
        return;
    b.midi.clear();
    const std::int64_t position = hasTime ? time : -1;
    const auto nowMs = static_cast<std::int64_t>(s.clock.nowMs());
    const std::int64_t previousCall = pair.previousCallMs;
    pair.previousCallMs = nowMs;

    const bool aax = b.e.host.wrapperType() == juce::AudioProcessor::wrapperType_AAX;
    const bool nonRealtime = b.e.host.isNonRealtime();
    const bool realtimeOutsideAax = !aax && !nonRealtime;
    const bool warmUpRecorded = s.warmUp.araWarmStartPosition.load(relaxed) >= 0;
    advanceTransportEpoch(s, playing, aax, nonRealtime, position, nowMs);
    // True when the re-arm road saw this position less than a second ago. A stopped block at
    // 48,000 stores it and is silent; the next one at 48,000 10 ms later counts as resumed and
    // takes the normal road.
    const bool resumed = previousCall >= 0 && nowMs - previousCall < 1000 && position == pair.rearmPosition;
    ara::AraRenderer6* renderer = s.playbackRenderer;
    ara::AraDocumentController6* c = s.araController;
    const bool fits = b.n <= b.e.engine.preparedBlockSize && b.buffer.getNumChannels() >= 2;

    // Only a stopped real-time block outside AAX, with a warmed start on record and no recent
    // block at the same position, goes to the re-arm road at the end. It waits one block there, so
    // a single stray callback does not discard the warmed state.
    if (playing || aax || nonRealtime || !warmUpRecorded || resumed) {
        // Normal road.
        st.normalBlocks.fetch_add(1, relaxed);
        if (playing && renderer != nullptr && renderer->active.load(relaxed) && fits && c != nullptr && c->enter()) {
            b.controllerEntered = true;
            s.ahead = AheadWindow{};
            const auto [rs, re] = firstRegionRange(renderer, b.rate);
            noteTransport(s, time, 1, b.n, static_cast<std::int32_t>(renderer->regions.size()), rs, re);
            const std::int64_t lookAhead = engineLookAhead(b);
            pair.displayLookAhead.store(lookAhead, relaxed);
            auto [loopStart, loopEnd] = b.e.host.hostLoop();
            // A loop the position lies outside of is dropped, as playback from there does not wrap
            // at its end. From here on -1 for both ends means no loop.
            if (!(loopStart >= 0 && loopStart < loopEnd && position >= loopStart && position < loopEnd))
                loopStart = loopEnd = -1;
            const render::LoopRange loop{loopStart, loopEnd};
            const bool loopValid = loopStart >= 0;
            const std::int64_t lead = aheadLead(b);
            // Playing uses (or drops) whatever was rendered ahead.
            s.warmUp.aheadHold.store(0, relaxed);
            if (adoptWarmStart(s, position, lead, loop)) {
                // Continue as if the previous block had ended here.
                st.aheadHits.fetch_add(1, relaxed);
                // The warmed state already contains the material up to `position`, so the tracker
                // is reset and look-ahead and loop are set to the current values. Were any of them
                // left different, the code below would plan a jump and discard the warm-up.
                pair.expected = render::ExpectedBlock{position - b.n, b.n, true};
                pair.tracker = render::OffsetTracker{};
                pair.jumpPending = false;
                pair.lookAhead = lookAhead;
                pair.loop = loop;
            }
            const std::int64_t expectedStart = pair.expected.position >= 0 ? pair.expected.position + pair.expected.numSamples : -1;
            std::int64_t renderPosition = position;

            // A planned loop wrap is not a discontinuity. With a loop from 0 to 96,000 and a
            // previous block of 512 at 95,488, the expected start is 96,000, and a block at 0 is
            // accepted without a jump. Look-ahead and loop must be unchanged, since the material
            // past the loop end was rendered for exactly those values.
            const bool expectedWrap = !pair.jumpPending && lookAhead == pair.lookAhead && loop.start == pair.loop.start
                && loop.end == pair.loop.end && pair.expected.playing && loopValid && expectedStart == loopEnd
                && position == loopStart;
            if (expectedWrap) {
                st.expectedWraps.fetch_add(1, relaxed);
            } else {
                // 3 stands for a discontinuity and is kept when a jump is already pending. On 1
                // the block is rendered from the expected start instead of the host's jittering
                // position, on 2 the shift is recorded and the host's position is used.
                int answer = 3;
                if (!pair.jumpPending)
                    answer = render::classifyBlockJitter(pair.expected, pair.tracker, realtimeOutsideAax, playing, position, b.n);
                if (answer == 1) {
                    renderPosition = expectedStart;
                    st.jitterShifts.fetch_add(1, relaxed);
                } else if (answer == 2) {
                    pair.shiftExpected = expectedStart + lookAhead;
                    pair.shiftPosition = position + lookAhead;
                    st.jitterSettled.fetch_add(1, relaxed);
                }
                // A discontinuity, a changed look-ahead or a pending jump: the lanes react.
                if (answer == 3 || lookAhead != pair.lookAhead || pair.jumpPending) {
                    if (pair.expected.playing && pair.loop.start >= 0 && pair.expected.position >= pair.loop.start
                        && pair.expected.position < pair.loop.end) {
                        st.loopReentries.fetch_add(1, relaxed);
                        pair.reentryPosition = position;
                        pair.reentryExpected = expectedStart;
                    }
                    // Has to come before renderAraBlock so that the lanes know of the new position
                    // when they render it. The pending flag is cleared only after the jump has
                    // been planned.
                    render::planTransportJump(b.e, position, lookAhead, loop.start, loop.end, c->wrapConfirmed.load(relaxed) != 0);
                    pair.jumpPending = false;
                    s.warmUp.araWarmHandoffs.fetch_add(1, relaxed);
                }
            }
            pair.lookAhead = lookAhead;
            pair.loop = loop;
            // Takes the host's input before the clear below wipes it; runAlignmentSteps works
            // after the render, when the buffer already holds the output.
            if (s.alignEnabled && realtimeOutsideAax)
                render::captureInputMono(b.e, b.buffer);
            b.buffer.clear();
            if (!render::renderAraBlock(b.e, *renderer, b.buffer, b.midi, renderPosition + lookAhead, b.n, loop.start, loop.end)) {
                // After a failed render the engine state does not continue anything. The
                // controller is left and its flag reset here, so failBlock, which runs next, does
                // not leave it again.
                s.warmUp.aheadValid.store(0, relaxed);
                c->leave();
                b.controllerEntered = false;
                b.failed = true;
                return;
            }
            keepContinuity(s, position + b.n, lead, loop, b.n);
            if (s.alignEnabled && realtimeOutsideAax)
                render::runAlignmentSteps(b.e, b.buffer, position, lookAhead);
            if (realtimeOutsideAax) {
                // The first sample after what this block has just read. One second from there is
                // requested ahead, in real time only.
                const std::int64_t from = position + lookAhead + b.n;
                if (ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(renderer))
                    playback->primeAhead(from, from + static_cast<std::int64_t>(b.rate));
            }
            const float peak = channelPeak(b.buffer, 0);
            raiseTo(st.playingPeak, peak);
            if (peak == 0.0f)
                st.silentBlocks.fetch_add(1, relaxed);
            std::int64_t display = position + lookAhead;
            // Folds the look-ahead position back into the loop. With a loop from 1,000 to 5,000
            // and a position of 6,200, 5,200 % 4,000 is 1,200, which shows 2,200. The remainder
            // also covers loops shorter than the look-ahead, which would need several wraps.
            if (loopValid && loopEnd <= display)
                display = loopStart + (display - loopStart) % (loopEnd - loopStart);
            pair.displayPosition.store(display, relaxed);
            c->leave();
            b.controllerEntered = false;
        } else {
            noteTransport(s, time, playing ? 1u : 0u, b.n, -1, -1, -1);
            b.buffer.clear();
            // Nothing rendered while playing: what a warm-up left no longer continues.
            if (playing)
                s.warmUp.aheadValid.store(0, relaxed);
        }

        // Ahead of playback, after the normal road's silent stopped block.
        const bool aheadRoad = !playing && !nonRealtime && !aax && renderer != nullptr && renderer->active.load(relaxed)
            && fits && c != nullptr && b.inputMode == 2 && s.model != nullptr && s.model->running() && position >= 0;
        if (aheadRoad) {
            const std::int64_t lead = aheadLead(b);
            AheadWindow& w = s.ahead;
            bool complete = false;
            s.warmUp.startLatency.store(lead, relaxed);
            s.warmUp.startOffset.store(position, relaxed);
            // Same position and same lead as the open window: go on with its next part. A moved
            // cursor or a changed latency falls through and starts a new window.
            if (w.armed && w.position == position && w.lead == lead) {
                complete = advanceAheadWindow(b, position);
            } else if (s.warmUp.araWarmStartReady.load(relaxed) != 0
                       && s.warmUp.araWarmStartPosition.load(relaxed) == position
                       && s.warmUp.araWarmStartLatency.load(relaxed) == lead) {
                // The warmed start already covers this position, so the window is entered as
                // finished, with equal ends and nothing left to render.
                w = AheadWindow{position, lead, position + lead, position + lead, true, true};
                st.aheadHits.fetch_add(1, relaxed);
                complete = true;
            } else {
                pair.loop = render::LoopRange{-1, -1};
                // The road's own pre-roll replaces whatever a warm-up left.
                s.warmUp.aheadValid.store(0, relaxed);
                s.warmUp.araWarmHandoffs.fetch_add(1, relaxed);
                // The pre-roll is the planned range plus a quarter second. At 48 kHz with a
                // planned range of 10,000, a lead of 2,048 and position 96,000, the length is
                // 22,000 and the window runs from 76,048 to 98,048. Blocks of 512 fill it in 43
                // calls, the last with 496 samples.
                const std::int64_t length = std::max<std::int64_t>(0, render::planAheadRange(b.e, lead, true, -1))
                    + static_cast<std::int64_t>(0.25 * b.rate);
                w = AheadWindow{position, lead, position + lead - length, position + lead, false, true};
                complete = advanceAheadWindow(b, position);
            }
            s.warmUp.araWarmStartPosition.store(-1, relaxed);
            s.warmUp.araWarmStartReady.store(0, relaxed);
            pair.rearmPosition = -1;
            // Returning here keeps the expected block that advanceAheadWindow stored. The last
            // line of the method would replace it with a stopped one, and the next start would
            // look like a jump.
            if (complete)
                return;
        } else {
            s.ahead = AheadWindow{};
            s.warmUp.araWarmStartPosition.store(-1, relaxed);
            s.warmUp.araWarmStartReady.store(0, relaxed);
            pair.rearmPosition = -1;
        }
    } else {
        // Re-arm road: wait for the next block at the same position.
        pair.rearmPosition = position;
        noteTransport(s, time, 0, b.n, -1, -1, -1);
        b.buffer.clear();
        st.rearmBlocks.fetch_add(1, relaxed);
        return;
    }
    // What the next block is compared with. Without a host time the position is -1, from which no
    // expected start is derived.
    pair.expected = render::ExpectedBlock{hasTime ? position : -1, b.n, playing};
}

enum class AraPath { render, skipRender };

// Step 14.
AraPath araDispatch(Block& b)
{
    // Roles 1, 3 and 4 fill or keep the buffer themselves and skip the block render; role 2 only
    // replaces the input and lets the render follow. Without an ARA binding, or in role 0, the
    // normal render runs.
    BlockState& s = b.s;
    if (!b.e.host.araBound || s.araRole == 0)
        return AraPath::render;
    // The warm-ups see the audio callback at work and give up their range.
    // High resolution: two blocks inside one millisecond must still differ.
    s.warmUp.lastBlockMs.store(static_cast<double>(platform::monotonicNanos()) * 1e-6, relaxed);
    s.warmUp.araBridgeProgress.store(-1, relaxed);
    bool playing = false;
    bool hasTime = false;
    std::int64_t time = 0;
    if (auto* head = b.e.host.processor().getPlayHead()) {
        if (const auto pos = head->getPosition(); pos.hasValue()) {
            playing = pos->getIsPlaying();
            if (const auto t = pos->getTimeInSamples(); t.hasValue()) {
                hasTime = true;
                time = *t;
            }
        }
    }
    switch (s.araRole) {
    case 1:
        roleRegionsToOutput(b, playing, hasTime ? time : -1);
        return AraPath::skipRender;
    case 2:
        roleRegionsAsInput(b, playing, hasTime ? time : -1);
        return AraPath::render;
    case 3:
        roleEditorPair(b, playing, hasTime, time);
        return AraPath::skipRender;
    case 4:
        roleTransportOnly(b, playing, hasTime, time);
        return AraPath::skipRender;
    default:
        return AraPath::render;
    }
}

// Step 17.
void writeDirectOuts(Block& b) noexcept
{
    render::finishDirectOuts(b.e, b.buffer, b.n);
}

// Stage 6: what follows the render; the load meter closes it.
void closeStage(BlockState& s) noexcept
{
    s.stage.mark(kBlockStages - 1, platform::monotonicNanos());
}

// Notes the audio thread, stamps the block's start and raises the in-block count.
std::int64_t beginBlockStamps(BlockState& s, int n, double rate) noexcept
{
    rt::noteAudioThread();
    const std::int64_t micros = nowMicros();
    s.audioAliveMicros.store(micros, relaxed);
    s.inBlock.fetch_add(1, std::memory_order_acq_rel);
    // A block of 512 at 48 kHz gives 10,666 microseconds. An empty block or an unknown rate leaves
    // the previous duration in place rather than storing 0 or dividing by it.
    if (n >= 1 && rate > 0.0)
        s.blockDurationMicros.store(static_cast<std::int64_t>(n * 1e6 / rate), relaxed);
    s.blockStartMicros.store(micros, relaxed);
    return micros;
}

// The end stamp over the start stamp; the in-block count lowered.
void endBlockStamps(BlockState& s) noexcept
{
    s.blockStartMicros.store(nowMicros(), relaxed);
    s.inBlock.fetch_sub(1, std::memory_order_acq_rel);
}

// The steps between the block's start and its closing steps. May throw (the
// block render); the caller closes the block either way.
void runSteps(Block& b)
{
    BlockState& s = b.s;
    BlockEngine& e = b.e;

    const std::int64_t micros = beginBlockStamps(s, b.n, b.rate);  // 3, 4

    // 5: a mono input feeds both main channels.
    if (e.host.processor().getTotalNumInputChannels() == 1 && b.buffer.getNumChannels() >= 2 && b.n >= 1 && !b.buffer.hasBeenCleared())
        b.buffer.copyFrom(1, 0, b.buffer, 0, 0, b.n);

    offlineHandshake(b);  // 6

    // 7
    b.inputMode = prepare::inputModeOf(e.params.inputModeValue);
    // One input-lane value: the pass's, which the input move and the kit road write.
    const prepare::PassWiring* wiring = e.engine.renderEngine.passWiring.get();
    const std::int32_t inputLane = wiring != nullptr ? wiring->inputLane.load(relaxed) : -1;
    // Passes on lanes 0 to 5 and only in the two input modes below 2; any other value becomes -1,
    // so later readers need no range check of their own.
    s.engineInputLane = b.inputMode < 2 && inputLane >= 0 && inputLane <= 5 ? inputLane : -1;

    feedStandaloneFile(b);  // 8
    if (e.host.isStandalone())
        probeLiveInput(b);  // 9
    if (e.host.hostIsReaper)
        s.anticipativeThread = isAnticipativeThread();  // 10
    trackTransport(b, micros);  // 11, 12
    noteBlockCall(b, false);
    updateHostFlags(b);         // 13

    if (araDispatch(b) == AraPath::skipRender) {  // 14
        // A failed block leaves without closing the stage or finishing, because runBlock then
        // calls failBlock, which does both.
        if (b.failed)
            return;
        if (!b.abandoned) {
            // A role that handled the block alone still gets the preview mixed in and goes through
            // direct outs and finishBlock below. An abandoned block gets none of this.
            b.finishMode = 1;
            render::mixPreviewIntoOutput(e, b.buffer);
        }
    } else {
        modelCatchUpWait(b);  // 15
        if (!b.abandoned) {
            s.counters.renders.fetch_add(1, relaxed);
            render::RenderInput in;
            in.fileInstalled = b.fileInstalled;
            in.feedPosition = b.feedPosition;
            in.fed = b.fed;
            in.editorPair = s.editorPair;
            in.position = &b.position;
            in.preparation = b.preparation;
            b.finishMode = render::renderBlock(e, b.buffer, b.midi, in);
            if (b.finishMode == render::kRenderFailed) {
                b.failed = true;
                return;
            }
            if (b.finishMode == render::kRenderAbandoned) {
                // renderBlock gave up because of a preparation; preparationChanged compares the
                // numbers again and sets the abandoned flag that ends the steps below.
                b.finishMode = 0;
                preparationChanged(b);
            }
        }
    }
    closeStage(s);  // 16
    if (b.abandoned)
        return;
    writeDirectOuts(b);                    // 17
    finishBlock(e, b.buffer, b.finishMode);  // 18
}

// A render that failed: count it and go silent; the poll logs it and later
// blocks pass the input through. Nothing here allocates.
void failBlock(Block& b) noexcept
{
    BlockState& s = b.s;
    // An exception can leave a role between enter and leave. Without this the document would stay
    // entered after the block.
    if (b.controllerEntered && s.araController != nullptr) {
        s.araController->leave();
        b.controllerEntered = false;
    }
    b.e.engine.audioExceptions.fetch_add(1, relaxed);
    b.e.engine.renderFailed.store(true, relaxed);
    s.events.push(event::callbackFailed, {3}, "processBlock");
    closeStage(s);
    // An abandoned block inside a mono wrap is left alone: its view points into the wrap buffer,
    // which a preparation may have replaced. monoWrap then silences the host's buffer itself.
    if (!b.abandoned || s.wrapDepth == 0)
        b.buffer.clear();
    finishBlock(b.e, b.buffer, 0);
}

void stampReturn(BlockState& s) noexcept
{
    s.lastReturnNanos.store(static_cast<std::int64_t>(platform::monotonicNanos()), relaxed);
    s.returned.store(1, std::memory_order_release);
}

// Steps 1-23 of one block (the inner call of a mono wrap).
void runBlock(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    BlockState& s = e.state;
    // 1
    s.fineStartMs = s.araRole == 3 ? platform::millisecondCounterHiRes() : -1.0;
    s.stage.open(platform::monotonicNanos());
    // The preparation number is read here, before the first step that can release the callback
    // lock, so any later preparation shows up as a difference.
    Block b{e, s, buffer, midi, buffer.getNumSamples(), e.engine.sessionRate, s.preparation.load(std::memory_order_acquire)};
    {
        // 2: denormals flush to zero (FTZ and DAZ, MXCSR 0x8040) for the whole
        // block; the host's mode comes back at step 20 on every path.
        const juce::ScopedNoDenormals noDenormals;
        try {
            runSteps(b);
        } catch (...) {
            // Our render reports failure instead of throwing; this catches what
            // foreign code (the host, JUCE) may throw.
            b.failed = true;
        }
        // Failure is handled inside the scope, so the stamps are closed and the in-block count is
        // lowered on the failed path just as on the normal one.
        if (b.failed)
            failBlock(b);
        if (b.abandoned && s.wrapDepth == 0)
            buffer.clear();  // the block was cut short: silence rather than half-rendered audio

        endBlockStamps(s);  // 19
    }  // 20
    // 21, 22
    const std::uint64_t end = platform::monotonicNanos();
    s.stage.mark(s.stage.stage, end);  // the open stage's time up to the end
    s.loadMeter.endBlock(s.stage, end, static_cast<std::int64_t>(s.counters.loggedBlocks.load(relaxed)), b.n,
        s.hostFeed.transportPlaying, b.inputMode, b.rate);
    if (s.fineStartMs >= 0.0)
        raiseTo(s.peakBlockMs, static_cast<float>(platform::millisecondCounterHiRes() - s.fineStartMs));
    // 23
    stampReturn(s);
}

// Step 0: a mono input and mono main output give the lanes a stereo pair.
void monoWrap(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    BlockState& s = e.state;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels == 0 || n == 0)
        return;
    // The wrap buffer is not grown here, as that would allocate on the audio thread. A block
    // longer than prepared is refused, counted and reported instead.
    if (n > s.wrapBuffer.getNumSamples() || s.wrapBuffer.getNumChannels() < 2 || channels >= kMaxWrapChannels) {
        // No room for the stereo pair: silence, never the input passed off as processed.
        buffer.clear();
        const std::uint64_t count = s.counters.refused.fetch_add(1, relaxed) + 1;
        s.events.push(event::blockRefused, {channels, n, static_cast<std::int64_t>(count)});
        return;
    }
    float* w0 = s.wrapBuffer.getWritePointer(0);
    float* w1 = s.wrapBuffer.getWritePointer(1);
    if (buffer.hasBeenCleared()) {
        std::fill(w0, w0 + n, 0.0f);
        std::fill(w1, w1 + n, 0.0f);
    } else {
        const float* in = buffer.getReadPointer(0);
        std::copy(in, in + n, w0);
        std::copy(in, in + n, w1);
    }
    std::array<float*, kMaxWrapChannels> pointers{};
    pointers[0] = w0;
    pointers[1] = w1;
    // Host channel 0 is replaced by the pair, so the copying of pointers starts at 1. Three host
    // channels give a view of four: left, right, then host channels 1 and 2, which the render
    // writes in place.
    for (int ch = 1; ch < channels; ++ch)
        pointers[static_cast<std::size_t>(ch + 1)] = buffer.getWritePointer(ch);
    juce::AudioBuffer<float> view(pointers.data(), channels + 1, n);  // refers, never allocates below 32 channels

    const std::uint64_t abandonedBefore = s.counters.abandoned.load(relaxed);
    // Lets the nested processBlock pass straight to runBlock. Without it the call would wrap again
    // and count the same callback twice. The three fields are reset right after the call, before
    // any return.
    s.wrapReentry = true;
    s.wrapDepth = 1;
    s.directOutChannelOffset = 1;  // the view's channel c + 1 is the host's channel c
    processBlock(e, view, midi);
    s.directOutChannelOffset = 0;
    s.wrapReentry = false;
    s.wrapDepth = 0;

    // Checked before `w0` and `w1` are read again, because after a preparation they may point to
    // freed memory.
    if (s.counters.abandoned.load(relaxed) != abandonedBefore) {
        // The wrap buffer may have been replaced while the lock was released.
        buffer.clear();
        return;
    }
    // The mean of both sides, so a signal that is equal left and right comes back at its own
    // level: 0.4 and 0.4 give 0.4.
    float* out = buffer.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        out[i] = 0.5f * (w0[i] + w1[i]);
}

}  // namespace

WaitClock systemWaitClock() noexcept { return WaitClock{&systemNowMs, &systemSleepMs}; }

// Acts only when the wanted mode differs from the worker's current one, so calling it on every
// block is cheap. Returns false only if the worker did not park in time on the way to offline;
// that case is counted and reported.
bool switchRenderWorker(BlockState& s, render::RenderWorkerContext& ctx, bool offline) noexcept
{
    bool parked = true;
    if (offline != (ctx.synchronous.load(std::memory_order_acquire) != 0)) {
        if (offline) {
            const render::OfflineSwitch result = render::enterOfflineRendering(ctx);
            if (result == render::OfflineSwitch::parkTimedOut) {
                parked = false;
                const std::uint32_t count = s.counters.parkTimeouts.fetch_add(1, relaxed) + 1;
                s.events.push(event::offlineSwitch, {1, 1, count});
            } else {
                s.events.push(event::offlineSwitch, {1, 0, s.counters.parkTimeouts.load(relaxed)});
            }
        } else {
            render::leaveOfflineRendering(ctx);
            s.events.push(event::offlineSwitch, {0, 0, s.counters.parkTimeouts.load(relaxed)});
        }
    }
    // Read back from the worker instead of copied from `offline`, so the mirror shows the mode
    // that is really in force.
    s.offlineMirror = ctx.synchronous.load(std::memory_order_acquire);
    return parked;
}

BlockState::BlockState() : clock(systemWaitClock()) {}

// The longest reported latency, not the sum, plus the model's latency while its engine is enabled.
// Reported lengths of 512 and 2,048 with a model latency of 1,024 give 3,072. Warm-up and playback
// must both use this value, since adoptWarmStart compares the leads for equality.
std::int64_t aheadLeadOf(const EngineCore& engine, const BlockState& state) noexcept
{
    std::int64_t lead = 0;
    for (const auto& slot : engine.renderEngine.latencyTable)
        if (slot.reported != 0)
            lead = std::max(lead, slot.length);
    if (const ModelCatchUp* m = state.model; m != nullptr && m->engineEnabled())
        lead += std::max<std::int64_t>(0, m->latency());
    return lead;
}

void noteMessageThread(BlockState& state) noexcept
{
    // A call from another thread changes nothing, so the recorded id can only be that of the
    // message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        state.messageThread.store(juce::Thread::getCurrentThreadId(), std::memory_order_release);
}

// Sizes everything the callback later uses without allocating, and resets what refers to the old
// stream. It must not run at the same time as a block that holds the callback lock.
void prepareBlockEntry(BlockState& state, double sampleRate, int maximumBlock, bool monoInput, int channels)
{
    noteMessageThread(state);
    const int b16 = std::max(16, maximumBlock);
    state.monoInput = monoInput;
    state.wrapBuffer.setSize(2, b16, false, true, true);
    state.wrapBuffer.clear();
    const int r = sampleRate > 0.0 ? static_cast<int>(std::lround(sampleRate)) : 44100;
    // Room for one second plus one block and one sample: 48,513 entries for 48 kHz and blocks of
    // 512. A longer latency is clamped to this capacity less one in the bypass.
    const auto capacity = static_cast<std::size_t>(b16) + static_cast<std::size_t>(r) + 1;
    for (auto& line : state.bypassDelay)
        line.assign(capacity, 0.0f);
    state.bypassWrite = 0;
    // No real delay equals -1, so the first delayed bypass block clears the lines and starts at
    // index 0.
    state.bypassLastDelay = -1;
    state.stage = BlockStageRecord{};
    state.catchUpWaitEnabled = true;
    prepareMonoCapture(state.monoCapture, r + 1);
    prepareAnalysisWait(state.analysisWait);
    render::prepareMidiOutput(state.midiOut, sampleRate);
    state.midiWasPlaying = false;
    state.splitMidi.piece.ensureSize(SplitMidi::kReserveBytes);
    state.splitMidi.joined.ensureSize(SplitMidi::kReserveBytes);
    render::prepareAhead(state.aheadRender, channels, b16);
    render::prepareAlignment(state.liveCapture, sampleRate, maximumBlock);
    // Full-kit segments and the pre-render: an empty transport history, the
    // pre-render buffer.
    render::prepareFullKitSegments(state.fullKitSegments);
    render::preparePreRender(state.preRender, maximumBlock);
    state.fullKit.preRenderReady = state.preRender.ready != 0;
    // Raised last, after all buffers are in place. A waiting block that sees the new number with
    // acquire order therefore also sees the finished preparation, and abandons itself.
    state.preparation.fetch_add(1, std::memory_order_acq_rel);
}

void processBlock(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    BlockState& s = e.state;
    // The call from monoWrap arrives with the flag set and goes straight to runBlock, so each host
    // callback is counted once.
    if (!s.wrapReentry) {
        s.counters.calls.fetch_add(1, relaxed);
        if (s.monoInput) {
            monoWrap(e, buffer, midi);
            stampReturn(s);
            return;
        }
    }
    runBlock(e, buffer, midi);
}

void processBlockBypassed(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    // MIDI passes through unchanged. The block render and the ARA roles are not run either, yet
    // the stamps, the call record, the load meter and finishBlock are, so the poll sees bypassed
    // blocks like the others.
    juce::ignoreUnused(midi);
    BlockState& s = e.state;
    s.counters.calls.fetch_add(1, relaxed);
    s.counters.bypassed.fetch_add(1, relaxed);
    const int n = buffer.getNumSamples();
    const double rate = e.engine.sessionRate;

    s.stage.open(platform::monotonicNanos());
    beginBlockStamps(s, n, rate);

    if (!s.monoInput && e.host.processor().getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2 && n >= 1 && !buffer.hasBeenCleared())
        buffer.copyFrom(1, 0, buffer, 0, 0, n);

    Block b{e, s, buffer, midi, n, rate, s.preparation.load(relaxed)};
    if (auto* head = e.host.processor().getPlayHead(); head != nullptr && !e.host.isStandalone())
        b.position = head->getPosition();
    noteBlockCall(b, true);
    updateHostFlags(b);
    // Cleared because the flag may still be set from an earlier block, and writeDirectOuts has to
    // see that this block's outs are not written yet.
    s.directOutsDone = 0;
    writeDirectOuts(b);

    // The input, delayed by the reported latency.
    const auto capacity = static_cast<std::int32_t>(s.bypassDelay[0].size());
    const std::int32_t latency = e.host.audioLatency.load(relaxed);
    // Kept below the capacity, so the read index can never meet the write index from the wrong
    // side and return the sample just written.
    const std::int32_t delay = capacity < 2 ? 0 : std::clamp(latency, 0, capacity - 1);
    if (n > 0 && capacity > 0 && delay > 0) {
        // A changed delay starts from silence: the lines hold audio placed for the old delay, and
        // reading them at a new distance would repeat or skip part of it.
        if (delay != s.bypassLastDelay) {
            for (auto& line : s.bypassDelay)
                std::fill(line.begin(), line.end(), 0.0f);
            s.bypassWrite = 0;
        }
        s.bypassLastDelay = delay;
        const int channels = std::min(2, buffer.getNumChannels());
        std::int32_t write = s.bypassWrite;
        for (int ch = 0; ch < channels; ++ch) {
            float* line = s.bypassDelay[static_cast<std::size_t>(ch)].data();
            float* d = buffer.getWritePointer(ch);
            // Each channel starts from the same stored index, and the index is advanced once,
            // after the loop. Moving it inside would shift the right channel against the left.
            std::int32_t w = s.bypassWrite;
            for (int i = 0; i < n; ++i) {
                line[w] = d[i];
                // The sample is written before the delayed one is read. With a capacity of 100, a
                // delay of 10 and write index 3, the read index is -7, which wraps to 93.
                std::int32_t r = w - delay;
                if (r < 0)
                    r += capacity;
                d[i] = line[r];
                if (++w == capacity)
                    w = 0;
            }
            write = w;
        }
        s.bypassWrite = write;
    } else {
        // With no delay the lines are not fed. Storing 0 here makes a later delay count as
        // changed, which clears their outdated contents. An empty block also ends up here.
        s.bypassLastDelay = delay;
    }

    finishBlock(e, buffer, 3);
    endBlockStamps(s);
    s.loadMeter.endBlock(s.stage, platform::monotonicNanos(), static_cast<std::int64_t>(s.counters.loggedBlocks.load(relaxed)),
        n, s.hostFeed.transportPlaying, prepare::inputModeOf(e.params.inputModeValue), rate);
    stampReturn(s);
}

void pollBlockEvents(BlockEngine& e)
{
    BlockState& s = e.state;
    // Refreshes the id on every tick, which covers a state whose preparation ran on another
    // thread.
    noteMessageThread(s);
    // The poll's diagnostics step read the log's switch this tick: one reading serves both.
    const bool logging = s.diagLoggingOn.load(relaxed) != 0;

    s.events.drainToLog();

    if (logging) {
        DiagRecord d;
        // At most one ring's worth per tick, so an audio thread that keeps writing cannot hold the
        // message thread in this loop.
        for (std::uint32_t i = 0; i < BlockCapture::kRingSize && readDiagRecord(s.capture, d); ++i) {
            const char* text = "";
            const diag::EventValues v = diagRecordValues(d, s.capture.droppedRecords.load(relaxed), text);
            diag::dlog(event::blockCapture, v, text);
        }
    }

    LoadMeterRecord r;
    for (int i = 0; i < static_cast<int>(LoadMeter::kRingSize) && s.loadMeter.read(r); ++i) {
        // Records are read, and so removed, even with logging off, but only those with at least
        // one block over 100 percent load are logged then.
        if (!logging && r.over100 < 1)
            continue;
        const std::uint64_t drops = s.loadMeter.drops();
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&e.host.processor())));
        v.add(r.blocks).addReal(r.sampleRate).add(r.longestBlock).addReal(r.averageLoad).addReal(r.peakLoad);
        v.add(r.over50).add(r.over100).add(r.measuredAtPeak).add(r.blockAtPeak);
        for (const double ms : r.peakStagesMs)
            v.addReal(ms);
        v.addReal(r.peakIntervalLoad).add(r.over100Total).add(r.playing).add(r.mode);
        // The drops since the last logged record, not the running total. A record skipped above
        // leaves `loadDropsSeen` alone, so its drops are reported with the next one that is
        // logged.
        v.add(static_cast<std::int64_t>(drops - s.loadDropsSeen));
        s.loadDropsSeen = drops;
        diag::dlog(event::loadMeter, v);
    }
}

}  // namespace kv6::block
