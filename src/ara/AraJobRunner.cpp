/*
 * Runs queued analysis jobs one at a time on a background thread and posts their results to the
 * message thread. submit and cancelQueued change the queue under the mutex; run takes the front
 * item, and runJob checks it, measures the lead-in and calls the job's own analyse. During that
 * call AraJobRun carries stop requests, progress and the reading gate, which compares the last ARA
 * render with the job's start so that reading gives way to playback. prepareJobReaders must
 * succeed first, since runJob refuses a job without an open reader.
 */
#include "ara/AraJobRunner.h"

#include "ara/AraDocument6.h"
#include "ara/RegionRender.h"
#include "ara/SourceReaders.h"
#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace kv6::ara {

namespace {

constexpr std::uint16_t kCallbackFailed = 0x0106;
constexpr std::int64_t kCallbackAnalysisCompletion = 12;
// Milliseconds that must have passed since the last ARA render before a gated job may start
// reading.
constexpr double kPlaybackQuietMs = 250.0;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Session-rate frames for source frames, rounded to nearest (ratio 1 without a source rate).
std::int64_t toSessionFrames(std::int64_t frames, const AraAnalysisJob6& job)
{
    const double ratio = job.sourceSampleRate > 0.0 ? job.sessionRate / job.sourceSampleRate : 1.0;
    return static_cast<std::int64_t>(std::llround(static_cast<double>(frames) * ratio));
}

}  // namespace

double AraProgressMeter::now() const { return clock != nullptr ? clock(clockContext) : steadySeconds(); }

void AraProgressMeter::credit(std::int64_t frames)
{
    const double t = now();
    // lastUpdate starts at 0, so a stamp() must come before the first credit, or the clock's whole
    // reading would count as busy time; continueCheck does it before it allows a load. The max
    // keeps a clock that steps back from reducing the sum.
    busySeconds += std::max(0.0, t - lastUpdate);
    lastUpdate = t;
    const std::int64_t done = framesDone.fetch_add(std::max<std::int64_t>(0, frames)) + std::max<std::int64_t>(0, frames);
    if (!firstReported) {
        firstFrames = done;
        firstBusySeconds = busySeconds;
        firstReported = true;
    }
}

AraJobRun::AraJobRun(AraAnalysisJob6& j, const std::atomic<bool>& cancel) : job(j), cancelCurrent(cancel)
{
    gate = job.cancelFlag != nullptr && static_cast<bool>(job.readingCallback);
}

bool AraJobRun::playbackSince() const noexcept
{
    const double last = lastAraRenderMs.load();
    return last > 0.0 && last >= startMs;
}

void AraJobRun::tell(bool holding)
{
    held = holding;
    job.readingCallback(holding);
}

bool AraJobRun::stopCheck()
{
    bool stop = cancelCurrent.load();
    // Playback stops the run only while the host's audio is held; a render between two holds
    // leaves the flag alone. Once set, stopFlag is not cleared again here.
    if (gate)
        stop = stop || job.cancelFlag->load() || (held && playbackSince());
    if (stop)
        stopFlag.store(true);
    return stopFlag.load();
}

bool AraJobRun::continueCheck()
{
    if (stopCheck())
        return false;
    if (gate) {
        if (held) {
            if (playbackSince())
                return false;
        } else if (started) {
            // Takes the hold back after it was released. Playback may have begun just before the
            // host was told, so the render time is read again afterwards; on a hit the hold is
            // given up and the load refused without setting stopFlag, so the caller must heed the
            // false.
            tell(true);
            if (playbackSince()) {
                tell(false);
                return false;
            }
        }
    }
    if (job.progress != nullptr)
        job.progress->stamp();
    return true;
}

void AraJobRun::afterLoad(bool ok, std::int64_t frames)
{
    // A range that does not fit gives the hold back after each block, and the next continueCheck
    // takes it again; one that fits keeps it until letGo or the end of the run.
    if (gate && !fits && held)
        tell(false);
    if (!ok) {
        readFailed = true;
        stopFlag.store(true);
    }
    loaded += std::max<std::int64_t>(0, frames);
    // Converts the running sum rather than each block, so that roundings do not add up: from 44100
    // to 48000 Hz two blocks of 8192 frames make 17833, where rounding each to 8916 would give
    // 17832.
    const std::int64_t now = toSessionFrames(loaded, job);
    if (job.progress != nullptr && now > reported)
        job.progress->credit(now - reported);
    reported = std::max(reported, now);
    stopCheck();
}

void AraJobRun::progress(double f)
{
    // Loading and analysis share the reported mark, and only frames beyond it are credited: with
    // total 48000 and 30000 already reported by loads, f = 0.5 gives 24000 and adds nothing, while
    // f = 0.75 gives 36000 and adds 6000.
    const std::int64_t w = std::min(total, static_cast<std::int64_t>(static_cast<double>(total) * f));
    if (w > reported) {
        if (job.progress != nullptr)
            job.progress->credit(w - reported);
        reported = w;
    }
    stopCheck();
}

bool prepareJobReaders(AraAnalysisJob6& job, const AraAudioSource6* source, const AraAudioSource6* previous)
{
    job.sideReader.reset();
    job.sameSource = false;
    job.source = source;
    job.readerOpen = false;
    if (source == nullptr || job.srcStart >= job.srcEnd)
        return false;
    job.sourceSampleRate = source->sampleRate;
    if (!(job.sourceSampleRate > 0.0) || source->channelCount <= 0)
        return false;
    job.reader = std::make_unique<SourceReader>(*source);
    job.readerOpen = true;
    if (previous != nullptr && job.prevSourceIndex >= 0) {
        if (previous == source)
            job.sameSource = true;
        else if (previous->sampleRate > 0.0 && previous->channelCount >= 1)
            job.sideReader = std::make_unique<SourceReader>(*previous);
    }
    return true;
}

AraJobRunner::AraJobRunner(AraDocumentController6* c) : juce::Thread("Kolvaren6 ARA Analysis"), controller(c)
{
    startThread(juce::Thread::Priority::normal);
}

AraJobRunner::~AraJobRunner()
{
    cancelCurrent.store(true);
    {
        // Every job's flag, so that producers waiting on a queued one see it end too.
        const juce::ScopedLock lock(mutex);
        if (running != nullptr && running->cancelFlag != nullptr)
            running->cancelFlag->store(true);
        for (const Item& item : queue)
            if (item.job->cancelFlag != nullptr)
                item.job->cancelFlag->store(true);
    }
    signalThreadShouldExit();
    notify();
    // No kill: every read and block load of a job checks cancelCurrent.
    waitForThreadToExit(-1);
    std::deque<Item> left;
    {
        const juce::ScopedLock lock(mutex);
        left.swap(queue);
    }
}

void AraJobRunner::submit(std::unique_ptr<AraAnalysisJob6> job, Completion done, bool urgent, bool publishSource)
{
    if (job == nullptr)
        return;
    {
        const juce::ScopedLock lock(mutex);
        Item item{std::move(job), std::move(done), urgent, publishSource};
        // Of two waiting urgent jobs the later one runs first. Neither interrupts the job already
        // running.
        if (urgent)
            queue.push_front(std::move(item));
        else
            queue.push_back(std::move(item));
    }
    notify();
}

void AraJobRunner::cancelQueued()
{
    std::vector<Item> dropped;
    {
        const juce::ScopedLock lock(mutex);
        std::deque<Item> kept;
        for (Item& item : queue) {
            if (item.urgent)
                kept.push_back(std::move(item));
            else
                dropped.push_back(std::move(item));
        }
        queue.swap(kept);
        // Both steps stay inside the mutex: run clears cancelCurrent under it while taking an
        // item, so this cancel reaches the job taken before and not the urgent ones still waiting.
        // An urgent job that is running sees the stop too, but its completion is still called.
        generation.fetch_add(1);
        cancelCurrent.store(true);
    }
    dropped.clear();  // their jobs and completions go outside the mutex
}

std::size_t AraJobRunner::queued() const
{
    const juce::ScopedLock lock(mutex);
    return queue.size();
}

void AraJobRunner::run()
{
    platform::setCurrentThreadName("Kolvaren6 ARA Analysis");
    while (!threadShouldExit()) {
        std::shared_ptr<Item> item;
        {
            const juce::ScopedLock lock(mutex);
            if (!queue.empty()) {
                item = std::make_shared<Item>(std::move(queue.front()));
                queue.pop_front();
                running = item->job.get();
            }
            cancelCurrent.store(false);
        }
        if (item == nullptr) {
            wait(50);
            continue;
        }
        const std::int64_t gen0 = generation.load();
        if (item->publishSource && controller != nullptr)
            controller->analysingSource.exchange(item->job->source);
        auto result = std::make_shared<AraAnalysisJob6::Result>();
        try {
            runJob(*item->job, *result);
        } catch (...) {
            // An allocation failure inside the analysis: the request comes back as cancelled.
            *result = AraAnalysisJob6::Result{};
            result->status = 2;
        }
        if (item->publishSource && controller != nullptr)
            controller->analysingSource.exchange(nullptr);
        {
            const juce::ScopedLock lock(mutex);
            running = nullptr;
        }
        if (threadShouldExit()) {
            // On exit the completion is not called; the message only keeps the item alive until
            // the message thread lets go of it.
            juce::MessageManager::callAsync([item] {});
            break;
        }
        // With generation 4 at the start and 5 after a cancelQueued, a normal job's result is
        // dropped without calling its completion. Urgent results are never stale.
        const bool stale = !item->urgent && generation.load() != gen0;
        juce::MessageManager::callAsync([item, result, stale]() mutable {
            try {
                if (!stale && item->done)
                    item->done(std::move(*result));
            } catch (...) {
                try {
                    diag::EventValues values;
                    values.add(kCallbackAnalysisCompletion).add(1);
                    diag::dlog(kCallbackFailed, values, "analysis completion failed");
                } catch (...) {
                }
            }
            item.reset();
        });
    }
}

void AraJobRunner::leadIn(AraAnalysisJob6& job, AraJobRun& run, bool& stopped)
{
    const auto eighth = static_cast<std::int64_t>(std::ceil(job.sessionRate * 0.125));
    std::int64_t from = 0;
    std::int64_t to = 0;
    if (job.prevSourceIndex >= 0 && job.prevSrcEnd > job.prevSrcStart && eighth > job.gapBefore) {
        // Source frames to look back so that gap and pre-roll together cover an eighth of a
        // second. At 48000 Hz eighth is 6000; with gapBefore 1000, prevRatio 1 and prevSrcEnd
        // 96000, back is 5000 and from 90999, so 5001 frames are read, one more than back.
        const double back = std::ceil(static_cast<double>(eighth - job.gapBefore) * job.prevRatio);
        from = std::max(job.prevSrcStart,
                        job.prevSrcEnd - 1 - static_cast<std::int64_t>(std::isfinite(back) ? back : 0.0));
        to = job.prevSrcEnd;
    }
    std::int64_t trailing = -1;
    juce::AudioFormatReader* reader = job.sameSource ? job.reader.get() : job.sideReader.get();
    if (from < to && reader != nullptr) {
        juce::AudioBuffer<float> buffer;
        ++job.preRollReads;
        const bool ok = readInChunks(*reader, from, to - from, buffer, &run.stopFlag,
                                     [&run](std::int64_t) { run.stopCheck(); }, static_cast<int>(run.chunk));
        // A read that fails without a stop request does not end the job: trailing stays -1, and
        // the lead-in is left unknown unless the piece is the first in the timeline.
        if (!ok && run.stopFlag.load()) {
            stopped = true;
            return;
        }
        if (ok) {
            const int channels = buffer.getNumChannels();
            const int frames = static_cast<int>(to - from);
            trailing = channels == 0 ? frames : 0;
            if (channels > 0)
                for (int i = frames - 1; i >= 0; --i) {
                    bool silent = true;
                    for (int c = 0; c < channels && silent; ++c)
                        silent = buffer.getSample(c, i) == 0.0f;  // NaN counts as sound
                    if (!silent)
                        break;
                    ++trailing;
                }
        }
    }
    run.leadInKnown = false;
    run.leadInAtTimelineStart = false;
    run.leadInFrames = 0;
    if (job.firstInTimeline != 0) {
        run.leadInKnown = run.leadInAtTimelineStart = true;
        run.leadInFrames = job.gapBefore;
    } else if (job.gapBefore >= eighth) {
        run.leadInKnown = true;
        run.leadInFrames = job.gapBefore;
    } else if (trailing >= 0 && job.prevSourceIndex >= 0) {
        const double ratio = job.prevRatio > 0.0 ? job.prevRatio : 1.0;
        const std::int64_t candidate = job.gapBefore + static_cast<std::int64_t>(std::floor(trailing / ratio));
        const bool allSilentToStart = trailing == to - from && from == job.prevSrcStart;
        // Silence that reaches the start of the previous piece but stays short of an eighth says
        // nothing about what came before, so the lead-in stays unknown. With the numbers above,
        // 2000 silent frames after a sound give 3000, known; 5001 silent frames give 6001, known;
        // a previous piece starting at 93000 and silent throughout gives 4000, unknown.
        if (!(candidate < eighth && allSilentToStart)) {
            run.leadInKnown = true;
            run.leadInFrames = candidate;
        }
    }
}

void AraJobRunner::runJob(AraAnalysisJob6& job, AraAnalysisJob6::Result& result)
{
    if (!job.readerOpen || job.reader == nullptr) {
        result.status = 1;
        return;
    }
    if (job.mode == 2 && !job.hitListOnly) {
        result.status = 4;
        return;
    }
    if (job.srcStart < 0 || job.srcEnd <= job.srcStart) {
        result.status = 5;
        return;
    }
    const double t0 = araNowMs();
    const std::int64_t len = job.srcEnd - job.srcStart;
    AraJobRun run(job, cancelCurrent);
    if (cancelCurrent.load() || (job.cancelFlag != nullptr && job.cancelFlag->load())) {
        result.status = 2;
        return;
    }
    const auto interrupted = [&run] { return run.gate && run.started && run.playbackSince(); };
    const int readerChannels = static_cast<int>(job.reader->numChannels);
    if (run.gate) {
        const double now = araNowMs();
        const double last = lastAraRenderMs.load();
        if (last > 0.0 && now - last < kPlaybackQuietMs) {
            result.status = 2;
            result.playbackInterrupted = true;
            return;
        }
        run.startMs = now;
        run.tell(true);
        // Read again because a render may have slipped in before the host was told of the hold.
        // One stamped after startMs makes the difference negative, which also counts as playback.
        const double again = lastAraRenderMs.load();
        if (again > 0.0 && run.startMs - again < kPlaybackQuietMs) {
            run.tell(false);
            result.status = 2;
            result.playbackInterrupted = true;
            return;
        }
        run.started = true;
        run.chunk = 8192;
        // Both limits come to 67108864 samples, as more than two channels count as two here. A
        // stereo source at 48000 Hz fits up to about 699 seconds.
        run.fits = len <= (readerChannels >= 2 ? std::int64_t{33554432} : std::int64_t{67108864});
    } else {
        run.chunk = 65536;
        run.fits = false;
    }
    run.channels = readerChannels >= 2 ? 2 : 1;
    bool stopped = false;
    leadIn(job, run, stopped);
    if (stopped) {
        if (run.held)
            run.tell(false);
        result.status = 2;
        result.playbackInterrupted = interrupted();
        return;
    }
    if (run.gate && !run.fits && run.held)
        run.tell(false);
    run.total = toSessionFrames(len, job);
    const AraAnalysisJob6::Outcome outcome = job.analyse(run, result);
    if (run.gate && run.held)
        run.tell(false);
    const bool askedToStop = cancelCurrent.load() || (job.cancelFlag != nullptr && job.cancelFlag->load());
    if (!run.readFailed && !outcome.cacheStopped && outcome.passed) {
        if (job.progress != nullptr && run.total - run.reported > 0)
            job.progress->credit(run.total - run.reported);
        result.elapsedSeconds = (araNowMs() - t0) / 1000.0;
        result.ok = 1;
        result.status = 0;
        return;
    }
    result.output.reset();
    // A failed read is reported as such only if no cancel and, with the gate, no render since the
    // start can account for it; otherwise the job ends as status 2.
    if (run.readFailed && !askedToStop && !(run.gate && run.playbackSince()))
        result.status = 3;
    else
        result.status = 2;
    result.playbackInterrupted = interrupted();
}

}  // namespace kv6::ara
