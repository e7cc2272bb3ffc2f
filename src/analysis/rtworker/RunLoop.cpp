// The body of "Kolvaren 6 Worker": the loading step and the warm-up, then one step per
// iteration (exit, resync, replay, a chunk of input, or the idle step), with the
// history and peaks a resync replays from, the silence gate, the keep-warm call, the
// timing of each model call and the thread governor.
#include "analysis/rtworker/RunLoop.h"

#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/StemSeparator.h"
#include "analysis/nnrt/WorkerPool.h"
#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace {

// Silent hops in a row before processChunk may skip the model call. From then on
// kSilenceRefreshHops sets how often a real call is still made.
constexpr std::int32_t kDeepSilenceHops = 400;
constexpr std::int32_t kSilenceRefreshHops = 86;
// Idle steps per keep-warm call. Each step waits up to kIdleWaitMs, so with no notification a call
// comes about every 200 ms.
constexpr std::int32_t kKeepWarmSteps = 100;
constexpr int kIdleWaitMs = 2;
constexpr float kReplayPeak = 1e-6f;

// Null when any link of the chain is missing. Callers then leave the thread count alone and treat
// the engine as single-threaded.
kv6::nnrt::WorkerPool* enginePool(const Rsc6::ModelHolder& m) noexcept
{
    return m.separator != nullptr && m.separator->engine != nullptr ? m.separator->engine->pool.get() : nullptr;
}

}  // namespace

// Sizes are twice the frame counts because the audio is interleaved stereo. Each size is held to
// at least 1 because it later serves as a divisor or modulus, and the vectors must not be empty.
void Rsc6::RunLoop::allocate()
{
    chunkFrames = std::max(1, w.hopsPerChunk) * std::max(1, w.hopFrames);
    chunk.reserve(std::max<std::size_t>(10240, 2 * static_cast<std::size_t>(chunkFrames)));
    idle.assign(2 * static_cast<std::size_t>(std::max(1, w.idleBlockFrames)), 0.0f);
    history.assign(2 * static_cast<std::size_t>(std::max(1, w.historyFrames)), 0.0f);
    peaks.assign(static_cast<std::size_t>(std::max(1, w.historyHops)), 0.0f);
    hop.assign(2 * static_cast<std::size_t>(std::max(1, w.hopFrames)), 0.0f);
    // placeOnGrid hands this buffer straight to the separator, so it must hold the whole pad.
    // writeSilence loops over it and can write any length.
    zeros.assign(std::max<std::size_t>(71680, 2 * static_cast<std::size_t>(chunkFrames)), 0.0f);
    replayDepth = w.historyHops;
}

// Whole hops still in the history ring: the count grows with the input until the ring is full,
// then stays at historyHops.
std::int32_t Rsc6::RunLoop::hopsHeld() const noexcept
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(historyWritten / std::max(1, w.hopFrames), w.historyHops));
}

// An excess of 300 sets discardFrames to 300 and writes nothing; an excess of -200 leaves nothing
// to drop and puts 200 silent frames into each row. The clamp comes before the narrowing to 32
// bits.
void Rsc6::RunLoop::alignOutput(std::int64_t excess) noexcept
{
    discardFrames = static_cast<std::int32_t>(std::clamp<std::int64_t>(excess, 0, 1 << 30));
    const auto lead = static_cast<std::int32_t>(std::clamp<std::int64_t>(-excess, 0, 1 << 30));
    if (lead > 0 && roomInEveryRow(lead))
        for (int row = 0; row < kStemRows; ++row)
            writeSilence(row, lead);
}

// Only records the excess. The grid pad depends on streamAnchor, which the audio side supplies, so
// the alignment waits until a full chunk of input has arrived.
void Rsc6::RunLoop::beginStream(std::int64_t excess) noexcept
{
    discardFrames = 0;
    alignPending = true;
    pendingExcess = excess;
}

void Rsc6::RunLoop::placeOnGrid() noexcept
{
    if (!alignPending)
        return;
    alignPending = false;
    // The pad comes from the anchor less the replayed frames, and the second modulo keeps a
    // negative difference in range. With a hop of 1024, an anchor of 1500 and 2048 replayed
    // frames, -548 becomes a pad of 476 zeros.
    const std::int64_t hop = w.separatorHop();
    std::int32_t pad = 0;
    // Replayed hops went in first; a stream the audio side did not place keeps no grid.
    if (hop > 1 && w.anchorGeneration.load(std::memory_order_acquire) == w.ringResetGeneration.load())
        pad = static_cast<std::int32_t>(((w.streamAnchor.load(std::memory_order_relaxed) - replayIn) % hop + hop) % hop);
    // Must come before the zeros are separated, so that emit already drops their output. Adding
    // the pad to the excess first lets a negative excess cancel against it instead of writing
    // silence and then dropping frames.
    alignOutput(pendingExcess + pad);
    if (pad > 0)
        emit(w.separate(zeros.data(), pad));
}

// With 700 frames to drop and 512 produced per call, the first call writes nothing and leaves 188;
// the second skips 188 and writes 324.
void Rsc6::RunLoop::emit(std::int32_t produced) noexcept
{
    if (produced <= 0)
        return;
    const std::int32_t skip = std::min(produced, discardFrames);
    writeSources(w.separatorOutput(), skip, produced - skip);
    discardFrames -= skip;
}

// Raises the same two counters as an audio-side xrun, plus modelXruns, which counts the worker's
// share alone.
void Rsc6::RunLoop::countModelXrun() noexcept
{
    w.xrunsSinceCheck.fetch_add(1);
    w.xrunTotal.fetch_add(1);
    w.modelXruns.fetch_add(1, std::memory_order_relaxed);
}

// Room for frames in every row, else nothing is written and an xrun counted: rows
// written apart would put the lanes' stems out of step.
bool Rsc6::RunLoop::roomInEveryRow(std::int32_t frames) noexcept
{
    for (const auto& c : w.rowCursors)
        if (c != nullptr && c->free() < frames) {
            countModelXrun();
            return false;
        }
    return true;
}

// The caller checks the room first with roomInEveryRow. The zeros are passed as a single source
// with two channels.
void Rsc6::RunLoop::writeSilence(int row, std::int32_t frames) noexcept
{
    const auto piece = static_cast<std::int32_t>(zeros.size() / 2);
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(piece, frames - done);
        w.writeOutputRow(row, zeros.data(), 0, 1, 2, n);
        done += n;
    }
}

// Frames [skip, skip + frames) of the separator's output into the rows.
void Rsc6::RunLoop::writeSources(const float* out, std::int32_t skip, std::int32_t frames) noexcept
{
    if (frames <= 0 || !roomInEveryRow(frames))
        return;
    const std::int32_t sources = w.separatorSources();
    const std::int32_t channels = w.separatorChannels();
    std::array<bool, kStemRows> written{};
    if (out != nullptr && sources > 0) {
        // The output is interleaved by channel and source within each frame, so skipping 188
        // frames of 4 stereo sources moves 1504 floats on.
        const float* from = out + static_cast<std::size_t>(skip) * static_cast<std::size_t>(sources)
                * static_cast<std::size_t>(std::max(channels, 0));
        for (std::int32_t s = 0; s < sources && s < kStemRows; ++s) {
            const std::int32_t row = w.sourceRows[static_cast<std::size_t>(s)];
            // When two sources map to the same row, the first one wins. Writing both would fill
            // that row twice and put it ahead of the others.
            if (row < 0 || row >= kStemRows || written[static_cast<std::size_t>(row)])
                continue;
            w.writeOutputRow(row, from, s, sources, channels, frames);
            written[static_cast<std::size_t>(row)] = true;
        }
    }
    // A model with fewer sources than rows: the others carry silence, so every row
    // keeps the same fill.
    for (int row = 0; row < kStemRows; ++row)
        if (!written[static_cast<std::size_t>(row)])
            writeSilence(row, frames);
}

// Writes at historyWritten, which the caller advances afterwards. With a ring of 1000 frames and a
// position of 900, 300 frames go in as 100 at the end and 200 at the start.
void Rsc6::RunLoop::copyIntoHistory(const float* frames2, std::int32_t frames) noexcept
{
    const std::int64_t total = std::max(1, w.historyFrames);
    std::int64_t at = historyWritten % total;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, total - at));
        std::memcpy(history.data() + 2 * at, frames2 + 2 * static_cast<std::size_t>(done), 2 * static_cast<std::size_t>(n) * sizeof(float));
        done += n;
        at = (at + n) % total;
    }
}

// Takes an absolute frame number on the same scale as historyWritten. The frames must still be in
// the ring; resync ensures this by limiting the replay to hopsHeld.
void Rsc6::RunLoop::copyFromHistory(std::int64_t startFrame, float* dest, std::int32_t frames) noexcept
{
    const std::int64_t total = std::max(1, w.historyFrames);
    std::int64_t at = ((startFrame % total) + total) % total;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, total - at));
        std::memcpy(dest + 2 * static_cast<std::size_t>(done), history.data() + 2 * at, 2 * static_cast<std::size_t>(n) * sizeof(float));
        done += n;
        at = (at + n) % total;
    }
}

// Input goes into the history before the gate and the model call, so a chunk whose output is
// skipped or dropped can still be replayed. The generation read first tells later whether a resync
// was requested meanwhile.
void Rsc6::RunLoop::processChunk()
{
    const std::int32_t g = w.resyncGeneration.load();
    placeOnGrid();
    w.readInputChunk(chunk, chunkFrames);

    const std::int32_t hopFrames = std::max(1, w.hopFrames);
    const std::int32_t hops = chunkFrames / hopFrames;
    for (std::int32_t h = 0; h < hops; ++h) {
        const float* src = chunk.data() + 2 * static_cast<std::size_t>(h) * static_cast<std::size_t>(hopFrames);
        copyIntoHistory(src, hopFrames);
        float peak = 0.0f;
        for (std::int32_t i = 0; i < 2 * hopFrames; ++i)
            peak = std::max(peak, std::fabs(src[i]));
        // The index uses historyWritten before it advances, which gives the number of the hop just
        // copied. resync finds the peak by the same modulo.
        peaks[static_cast<std::size_t>((historyWritten / hopFrames) % std::max(1, w.historyHops))] = peak;
        historyWritten += hopFrames;
    }

    // The silence gate: exactly 0.0 everywhere (a NaN is sound).
    bool silent = true;
    for (const float v : chunk)
        if (!(v == 0.0f)) {
            silent = false;
            break;
        }
    if (!silent) {
        w.silentHops = 0;
        w.silenceSkipCount = 0;
        w.deepSilence.store(false);
    } else {
        // With 2 hops per chunk, the 200th silent chunk reaches 400 and sets deepSilence but still
        // runs the model. After it, 42 chunks are skipped and the 43rd brings k to 86, which
        // clears the count and runs the model again.
        const std::int32_t p = w.silentHops;
        w.silentHops = std::min(p + w.hopsPerChunk, kDeepSilenceHops);
        if (p < kDeepSilenceHops) {
            w.deepSilence.store(w.silentHops >= kDeepSilenceHops);
        } else {
            const std::int32_t k = w.silenceSkipCount + w.hopsPerChunk;
            w.silenceSkipCount = k < kSilenceRefreshHops ? k : 0;
            w.deepSilence.store(true);
            // Skipping writes one output frame per input frame, which is right only once nothing
            // is left to drop. With discardFrames above zero the model must run, so that emit can
            // use it up.
            if (k < kSilenceRefreshHops && discardFrames == 0 && w.resyncGeneration.load() == g) {
                if (roomInEveryRow(chunkFrames))
                    for (int row = 0; row < kStemRows; ++row)
                        writeSilence(row, chunkFrames);
                w.silentChunks.fetch_add(1, std::memory_order_relaxed);
                w.chunksSinceReset.fetch_add(1);
                return;
            }
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t produced = w.separate(chunk.data(), chunkFrames);
    const auto t1 = std::chrono::steady_clock::now();
    w.engineRuns.fetch_add(1, std::memory_order_relaxed);

    const double elapsedMicros =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000.0;
    const double budgetMicros = static_cast<double>(chunkFrames) * 1.0e6 / kModelRate;
    // Thousandths of real time: 5 ms spent on 20 ms of audio gives 250. The floor of 1 keeps a
    // measured value apart from 0, which the average reads as not yet measured.
    const auto rtf = static_cast<std::int32_t>(std::max<long long>(1, std::llround(elapsedMicros * 1000.0 / budgetMicros)));

    const std::int32_t next = w.governor.update(elapsedMicros / budgetMicros, budgetMicros / 1.0e6);
    // The pool's limit is one more than its worker count, and at least one thread remains whatever
    // the governor returns.
    if (kv6::nnrt::WorkerPool* pool = enginePool(w.model); pool != nullptr && next != pool->threadCount)
        pool->threadCount = std::max(1, std::min(pool->workerCount + 1, next));
    w.currentThreads.store(next);

    // The first measurement is taken whole; later ones weigh 3 parts in 10. An average of 300 and
    // a new value of 500 give 360.
    const std::int32_t average = w.rtfAveragePermille.load();
    w.rtfAveragePermille.store(average == 0 ? rtf : (7 * average + 3 * rtf) / 10);
    std::int32_t peak = w.rtfPeakPermille.load();
    // A failed exchange reloads peak, so a larger value stored by another thread in the meantime
    // is kept.
    while (rtf > peak && !w.rtfPeakPermille.compare_exchange_weak(peak, rtf)) {
    }
    w.timedChunks.fetch_add(1);

    if (w.resyncGeneration.load() != g)
        return;  // computed across a resync request: dropped
    emit(produced);
    w.chunksSinceReset.fetch_add(1);
}

// Shuts the audio side out, clears the rings and the separator, then plans how much history to
// replay so the separator regains its context. The replay itself runs one hop per loop pass, which
// lets an exit or a new resync cut in.
void Rsc6::RunLoop::resync()
{
    w.blocked.store(true);
    w.resyncsStarted.fetch_add(1, std::memory_order_relaxed);
    // An audio-side ring operation that began before `blocked` rose ends first.
    w.quiesceAudioSide();
    // Forgetting the history makes hopsHeld zero, so no replay follows. Clearing
    // replayHopsRemaining also keeps the depth from being halved below.
    if (w.fullResetRequested.exchange(false)) {
        std::fill(peaks.begin(), peaks.end(), 0.0f);
        replayDepth = w.historyHops;
        w.fullResets.fetch_add(1, std::memory_order_relaxed);
        replayHopsRemaining = 0;
        historyWritten = 0;
    }
    w.resetRingPositions();
    w.resetSeparator();
    w.silentHops = 0;
    w.silenceSkipCount = 0;
    w.deepSilence.store(false);
    // Hops left over mean the last replay was cut short, so the next one is made shorter. From 64,
    // two interruptions give 32 and then 16; a completed replay doubles the depth again.
    if (replayHopsRemaining > 0)
        replayDepth = std::max(1, replayDepth / 2);

    const std::int32_t hopFrames = std::max(1, w.hopFrames);
    const std::int32_t n = hopsHeld();
    const std::int64_t newest = historyWritten / hopFrames;  // one past the newest hop
    std::int32_t m = 0;
    // Scans from the oldest hop held, so m reaches back to the first audible one and leading
    // silence is not replayed. With newest at 100 and hop 70 the first above the threshold, m is
    // 30; if none is, m stays 0.
    for (std::int64_t i = newest - n; i < newest; ++i)
        if (peaks[static_cast<std::size_t>(i % std::max(1, w.historyHops))] > kReplayPeak) {
            m = static_cast<std::int32_t>(newest - i);
            break;
        }
    // The replay may take half the play time of the primed frames. With 8192 primed, an average of
    // 250 and hops of 512, 4096 frames of time cover 16384 frames of audio, or 32 hops.
    const std::int32_t d = w.primedFrames();
    const std::int32_t budgetHops = ((d / 2) * 1000 / std::max(w.rtfAveragePermille.load(), 1)) / hopFrames;
    replayHopsRemaining = std::min({budgetHops, w.historyHops, replayDepth, m});

    // The new generation and the primed rows must be in place before blocked falls, since the
    // audio side may read and feed at once. If another resync is already requested, blocked stays
    // up for it.
    w.ringResetGeneration.fetch_add(1);
    w.primeOutputRings();
    if (!w.resyncRequested.load())
        w.blocked.store(false);
    ++w.resyncsDone;
    replayBase = historyWritten;
    replayIn = 0;
    replayOut = 0;
    discardFrames = 0;
    // With nothing to replay the stream starts here; otherwise the last replayStep starts it, once
    // the replay's frame counts are known.
    if (replayHopsRemaining == 0)
        beginStream(w.separatorShift());
    idleCount = 0;
}

// Replayed output is counted but never written to the rows; the call serves only to rebuild the
// separator's state.
void Rsc6::RunLoop::replayStep()
{
    const std::int32_t hopFrames = std::max(1, w.hopFrames);
    // Goes from oldest to newest: with a base of 51200, hops of 512 and 3 remaining, the steps
    // start at 49664, 50176 and 50688.
    copyFromHistory(replayBase - static_cast<std::int64_t>(replayHopsRemaining) * hopFrames, hop.data(), hopFrames);
    const std::int32_t out = w.separate(hop.data(), hopFrames);
    w.engineRuns.fetch_add(1, std::memory_order_relaxed);
    w.replayedHops.fetch_add(1, std::memory_order_relaxed);
    // Input less output is what the separator still owes from the replay: 1536 in and 1024 out
    // leave 512 frames to drop, plus its shift.
    replayOut += out;
    replayIn += hopFrames;
    if (--replayHopsRemaining == 0) {
        // What the separator still holds of the replayed audio, and its own delay.
        beginStream(static_cast<std::int64_t>(replayIn) - replayOut + w.separatorShift());
        replayDepth = std::min(2 * replayDepth, w.historyHops);
    }
}

void Rsc6::RunLoop::idleStep()
{
    // The keep-warm call ends in a separator reset, so it is made only while no stream has begun;
    // later it would wipe the context of the audio already fed.
    if (w.inputFill() == 0 && w.chunksSinceReset.load() == 0 && historyWritten == 0) {
        if (idleCount < kKeepWarmSteps - 1) {
            ++idleCount;
        } else {
            w.separate(idle.data(), w.idleBlockFrames);
            w.engineRuns.fetch_add(1, std::memory_order_relaxed);
            w.resetSeparator();
            idleCount = 0;
        }
    } else {
        idleCount = 0;
    }
    w.waitForNotify(kIdleWaitMs);
}

void Rsc6::RunLoop::loop()
{
    for (;;) {
        if (w.threadShouldExit())
            return;
        // The request is cleared before resync runs, so one that arrives during it is kept for the
        // next pass.
        if (w.resyncRequested.exchange(false)) {
            resync();
            continue;
        }
        if (replayHopsRemaining > 0) {
            replayStep();
            continue;
        }
        // Replay is tested before input, so new audio waits in the ring until the separator has
        // its context back. Less than a full chunk also stays there.
        if (w.inputFill() >= chunkFrames) {
            processChunk();
            continue;
        }
        if (w.active.load()) {
            idleStep();
        } else {
            w.sleeps.fetch_add(1, std::memory_order_relaxed);
            w.waitForNotify(-1);
        }
    }
}

void Rsc6::run()
{
    kv6::platform::setCurrentThreadName(kThreadName);
    phase.store(1);
    bool released = false;
    try {
        const int code = loadModel();
        if (code != 0) {
            // The old holder goes; the worker says why and stays Failed until a start.
            {
                const std::lock_guard<std::mutex> lock(modelLock);
                releaseModel();
            }
            released = true;
            const juce::String text = code == kModelOutOfMemory ? juce::String("model damaged: out of memory")
                                                                : "model damaged: E" + juce::String(code);
            // The state moves to Failed only from Starting. If another thread has changed it
            // meanwhile, that state and its status text stand.
            std::int32_t expected = Starting;
            if (state.compare_exchange_strong(expected, Failed))
                setStatusText(text);
            kv6::diag::EventValues v;
            v.add(code);
            kv6::diag::dlog(kv6::kitsense::event::modelDamaged, v, text.toRawUTF8());
            phase.store(5);
            return;
        }

        if (!threadShouldExit()) {
            phase.store(3);
            if (separatorReady()) {
                // The first model calls are made here, before the stream starts; their output is
                // ignored and the reset removes their trace from the separator.
                const std::vector<float> silence(2 * static_cast<std::size_t>(std::max(1, hopFrames)), 0.0f);
                for (std::int32_t i = 0; i < warmUpRuns && !threadShouldExit(); ++i)
                    separate(silence.data(), hopFrames);
                resetSeparator();
            }
        }

        if (!threadShouldExit()) {
            kv6::nnrt::WorkerPool* pool = enginePool(model);
            const std::int32_t workers = pool != nullptr ? pool->workerCount : 0;
            // 12 workers give a ceiling of 8 threads and a start of 4; 2 workers give 3 for both;
            // no pool gives 1.
            const std::int32_t most = pool != nullptr ? std::clamp(workers, 0, 7) + 1 : 1;
            const std::int32_t initial = workers < 4 ? most : 4;
            governor.reset(most);
            if (pool != nullptr)
                pool->threadCount = std::max(1, std::min(workers + 1, initial));
            maxThreads.store(most);
            currentThreads.store(initial);
            engineKernelLevel.store(model.separator != nullptr && model.separator->engine != nullptr
                                        ? model.separator->engine->kernelLevel
                                        : 0);

            RunLoop loop(*this);
            loop.allocate();
            // Priming and the stream's start come before the state becomes Running, because
            // passesData lets the audio side at the rings from that moment.
            primeOutputRings();
            loop.beginStream(separatorShift());
            std::int32_t expected = Starting;
            if (state.compare_exchange_strong(expected, Running)) {
                phase.store(4);
                loop.loop();
            }
        }
    } catch (const std::exception& e) {
        // A model call that throws ends the worker: it says so instead of running on
        // with rows that never fill.
        const int code = kv6::kitsense::codeFromError(e);
        const juce::String text = "model failed: E" + juce::String(code);
        std::int32_t s = state.load();
        while ((s == Starting || s == Running) && !state.compare_exchange_weak(s, Failed)) {
        }
        // A successful exchange leaves s at the old value, so this holds only when this thread
        // made the change to Failed.
        if (s == Starting || s == Running)
            setStatusText(text);
        kv6::diag::EventValues v;
        v.add(code);
        kv6::diag::dlog(kv6::kitsense::event::modelDamaged, v, text.toRawUTF8());
        phase.store(5);
        const std::lock_guard<std::mutex> lock(modelLock);
        releaseModel();
        return;
    }
    if (!released && (threadShouldExit() || state.load() == Idle)) {
        phase.store(5);
        const std::lock_guard<std::mutex> lock(modelLock);
        releaseModel();
    }
}
