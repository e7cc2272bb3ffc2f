/*
 * Streams a loaded track through the real-time worker into six stems, analyses each stem, and
 * commits the lane results to the map session. KitPassRoom lives on the message thread: its poll
 * fills a KitPassJob and hands it to the pool, where JobSteps runs the stages in order and answers
 * through a posted continuation. The two sides share the cancel flag, the progress object and a
 * mailbox for the cloned classifier; the rest travels by value or in the result. A generation
 * number, the worker's epoch and the classifier's model-set identity tie a result to the
 * conditions it was made under. The continuation checks them again before it writes to the
 * session.
 */
#include "processor/kitpass/KitPass.h"

#include "analysis/map/session/MapSession.h"
#include "processor/kitpass/KitPassCommit.h"
#include "audio/params/ParamSlots.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kv6::kitpass {

// The factor 48 is six stems times two channels times four bytes. The division drops the fraction:
// 40000000 samples need 1920000000 bytes and are reported as 1831 MB.
juce::String trackTooLongMessage(std::int64_t n)
{
    const std::int64_t megabytes = n * 48 / 1048576;
    return "the six stems would need " + juce::String(megabytes) + " MB; the limit is " + juce::String("1536") + " MB";
}

juce::String preRollMessage(std::int64_t dropped, std::int64_t latency)
{
    return "the stream's own pre-roll count (" + juce::String(dropped) + ") did not match its stated latency ("
           + juce::String(latency) + ")";
}

std::int32_t rtWorkerStatedLatency(const Rsc6& worker) noexcept
{
    return worker.latencySamples();
}

juce::String rtWorkerErrorText(const Rsc6& worker) { return worker.copyStatusText(); }

// kitPassMatches uses this narrower test on a committed pass, while sameLaneSetup decides whether
// a finished pass may be committed. A changed threshold or detail therefore does not fail this
// one.
bool sameLaneFilters(const map::LaneScanSettings& a, const map::LaneScanSettings& b) noexcept
{
    // The chain in front of detection; the post EQ, shaper, pan and level do not reach the scan.
    const dsp::LaneFilterSettings& x = a.filter;
    const dsp::LaneFilterSettings& y = b.filter;
    return x.gate == y.gate && x.preEq == y.preEq && x.preShaper == y.preShaper && a.detector.rate == b.detector.rate;
}

// Moves the lane's own values into the scan settings that the analysis reads. A null candidate
// list leaves the scan without a hit list, while a list that exists but is empty becomes an empty
// hit list, so the two cases stay distinct.
void seedKitPassScan(LaneAnalysisSettings& setup)
{
    setup.scan.peakFloor = setup.thresholdGain;
    setup.scan.strictness = setup.detail;
    if (setup.candidates == nullptr) {
        setup.scan.hitList.reset();
        return;
    }
    auto given = std::make_shared<std::vector<map::GivenHit>>();
    given->reserve(setup.candidates->size());
    for (const KitCandidateRow6& c : *setup.candidates)
        given->push_back({c.frame, c.value, c.level});
    setup.scan.hitList = std::move(given);
}

// Compares field by field what the pass started with against a fresh snapshot. Candidates and the
// second model are left out because only the job's working copy receives them. A new setting that
// changes the analysis has to be added here, or a change to it during a pass will go unnoticed and
// the old result will be committed.
bool sameLaneSetup(const LaneAnalysisSettings& a, const LaneAnalysisSettings& b) noexcept
{
    const detect::DetectorConfig& x = a.scan.detector;
    const detect::DetectorConfig& y = b.scan.detector;
    const bool detector = x.rate == y.rate && x.minLevel == y.minLevel && x.holdMs == y.holdMs
                          && x.sensitivity == y.sensitivity && x.adaptive == y.adaptive
                          && x.refineAtDecimatedRate == y.refineAtDecimatedRate && x.decimate == y.decimate
                          && x.trackPeakOdf == y.trackPeakOdf && x.fixedLambda == y.fixedLambda
                          && x.lateCandidates == y.lateCandidates && x.alignToReference == y.alignToReference
                          && x.silenceRescue == y.silenceRescue && x.quietBeforeCheck == y.quietBeforeCheck
                          && x.quietBeforeStrict == y.quietBeforeStrict;
    return detector && a.scan.measureThreshold == b.scan.measureThreshold && a.scan.refineFlag == b.scan.refineFlag
           && a.scan.refineRate == b.scan.refineRate && a.scan.classIndex == b.scan.classIndex
           && a.scan.keepLateCandidates == b.scan.keepLateCandidates && a.scan.filter == b.scan.filter
           && a.thresholdGain == b.thresholdGain && a.detail == b.detail;
}

// Runs once when a pass starts and again when a completed one returns. Both runs derive the floats
// by the same arithmetic from the same parameters, which is what lets sameLaneSetup compare them
// with plain equality.
void buildKitPassLaneSetups(std::array<LaneAnalysisSettings, 6>& out, KitPassHost& host)
{
    for (int lane = 0; lane < 6; ++lane) {
        LaneAnalysisSettings& s = out[static_cast<std::size_t>(lane)];
        s = LaneAnalysisSettings{};
        host.snapshotLaneSettings(lane, s.scan);
        s.word64 = 0;
        s.word32 = -1;
        float v = 0.0f;
        s.thresholdGain = 0.0f;
        // Converts decibels to linear gain, capped at 0 dB: -20 gives 0.1, and 0 or more gives 1.
        // At -96 or below, or when the parameter cannot be read, the gain stays 0.
        if (host.parameterValue(params::laneParamId(lane, "kit.threshold"), v) && v > -96.0f)
            s.thresholdGain = std::pow(10.0f, std::min(v, 0.0f) / 20.0f);
        s.detail = 0.0f;
        // The percentage is inverted: 25 becomes 0.75, and 0 or less becomes 1. A value of 100 or
        // more, or an unreadable parameter, leaves 0.
        if (host.parameterValue(params::laneParamId(lane, "kit.detail"), v) && v < 100.0f)
            s.detail = std::clamp(1.0f - std::max(v, 0.0f) / 100.0f, 0.0f, 1.0f);
    }
}

// The priming loop, the stream's sink and the tail loop use this test, so a pass stops soon after
// its basis changes instead of finishing a result the continuation would refuse.
bool kitPassStillValid(const std::atomic<bool>& cancel, KitPassHost& host, const KitPassResult& result)
{
    if (cancel.load(std::memory_order_acquire))
        return false;
    const Rsc6* w = host.worker();
    if (w == nullptr || w->state.load(std::memory_order_acquire) != Rsc6::Running
        || w->epoch.load(std::memory_order_acquire) != result.workerEpoch)
        return false;
    // An identity of 0 means the pass runs without a cloned classifier, so there is no model set
    // that could have changed under it.
    return result.modelSetIdentity == 0 || host.classifierModelSetIdentity() == result.modelSetIdentity;
}

bool runKitPassLane(KitPassHost& host, const juce::AudioBuffer<float>& stem, int lane, const LaneAnalysisSettings& setup,
                    const std::atomic<bool>& cancel, KitPassLaneResult& result, const std::function<void(double)>& progress)
{
    if (cancel.load(std::memory_order_acquire)) {
        result.run.cancelled = true;
        return false;
    }
    // A missing channel is passed on as a null pointer, so a stem with one channel or none does
    // not read a channel that is not there.
    const float* left = stem.getNumChannels() > 0 ? stem.getReadPointer(0) : nullptr;
    const float* right = stem.getNumChannels() > 1 ? stem.getReadPointer(1) : nullptr;
    map::BufferPcmSource source(left, right, stem.getNumSamples());
    // The scan is seeded in a local copy, which leaves the caller's setup as it was.
    LaneAnalysisSettings seeded = setup;
    seedKitPassScan(seeded);
    const bool completed = host.runAnalysisPass(source, lane, seeded, 0, kLaneFrameLimit, cancel, result, progress);
    // The flag is read once more after the analysis, so a cancel that arrives during its last
    // moments still discards the lane.
    if (!completed || cancel.load(std::memory_order_acquire)) {
        result.run.cancelled = true;
        return false;
    }
    return true;
}

namespace {

void sleepMs(KitPassHost& host, double ms) { host.waits().sleepMs(ms); }

// The job's steps; each `return` is a stop that goes straight to the finish.
class JobSteps {
public:
    // The job must already have its host and cancel flag set, since both are dereferenced here.
    // Only references are kept, so the job and the result must outlive this object.
    JobSteps(KitPassJob& j, KitPassResult& r) : job(j), host(*j.host), result(r), cancel(*j.cancel) {}

    // Runs the stages and turns each way of ending into fields of the result. No exception gets
    // out, so runKitPassJob reaches its finish whatever happened here.
    void run()
    {
        const std::int64_t n = job.track != nullptr ? job.track->getNumSamples() : 0;
        result.trackLength = n;
        result.rate = job.rate;
        if (n <= 0) {
            result.status = status::emptyTrack;
            return;
        }
        try {
            steps(n);
        } catch (const std::bad_alloc&) {
            // Running out of memory is reported as a failure, not as a cancel, because the
            // continuation drops a cancelled result without showing its status. The message is
            // emptied since an earlier stage may have left one that does not belong to this
            // failure.
            result.completed = 0;
            result.cancelled = 0;
            result.status = status::outOfMemory;
            result.message = {};
        } catch (...) {
            // Nothing leaves the pool thread: a pass that broke off otherwise
            // is dropped like a cancelled one and commits nothing.
            result.completed = 0;
            result.cancelled = 1;
        }
    }

private:
    // Besides testing the flag it marks the result as cancelled, so a caller only has to return.
    bool cancelled()
    {
        if (!cancel.load(std::memory_order_acquire))
            return false;
        result.cancelled = 1;
        return true;
    }

    void failWithWorkerText(std::uint8_t code, Rsc6& worker)
    {
        result.status = code;
        result.message = rtWorkerErrorText(worker);
    }

    // 601 attempts; a starting worker is polled every 5 ms for up to 200 ms an attempt.
    bool waitForRunningWorker(Rsc6& worker)
    {
        // A worker that keeps starting is given about 120 seconds in all, 601 attempts of 200 ms.
        // Cancel is tested once an attempt, so it can take one window of 200 ms to be noticed.
        const KitPassWaits& waits = host.waits();
        for (int attempt = 0; attempt < kWorkerAttempts; ++attempt) {
            if (cancelled())
                return false;
            std::int32_t s = worker.state.load(std::memory_order_acquire);
            if (s == Rsc6::Starting) {
                const double start = waits.nowMs();
                while (s == Rsc6::Starting && waits.nowMs() - start < kStartWindowMs) {
                    waits.sleepMs(kStartPollMs);
                    s = worker.state.load(std::memory_order_acquire);
                }
            }
            if (s == Rsc6::Running)
                return true;
            // A failed worker ends the wait at once with its own text; only the other states use
            // up the attempts.
            if (s == Rsc6::Failed) {
                failWithWorkerText(status::workerFailed, worker);
                return false;
            }
        }
        failWithWorkerText(status::workerNotRunning, worker);
        return false;
    }

    // Waits up to 10 seconds, 2000 polls of 5 ms, for the worker to clear its blocked flag. A
    // cancel only breaks the loop; the call to cancelled() after it records the cancel, before a
    // flag that is still set could be reported as a stream failure.
    bool waitForReset(Rsc6& worker)
    {
        if (cancelled())
            return false;
        for (int poll = 0; poll < kResetPolls && worker.blocked.load(std::memory_order_acquire); ++poll) {
            if (cancel.load(std::memory_order_acquire))
                break;
            sleepMs(host, kStartPollMs);
        }
        if (cancelled())
            return false;
        if (worker.blocked.load(std::memory_order_acquire)) {
            result.status = status::streamFailed;
            result.message = kResetMessage;
            return false;
        }
        return true;
    }

    // Up to 60 requests to the message thread; the job waits 200 x 5 ms for each answer and
    // asks again 50 ms later while the answer may still change.
    std::unique_ptr<KitPassClone> cloneClassifier(bool& stop)
    {
        // A null return with `stop` unset means the pass goes on without a classifier; `stop` is
        // set only for a cancel. The caller must test `stop` first, or a cancelled pass would be
        // taken for one without a kit model.
        for (int attempt = 0; attempt < kCloneAttempts; ++attempt) {
            // Each attempt gets its own mailbox, shared with the posted call. An answer that comes
            // after the job has given up lands in the old mailbox and is freed with it.
            auto mailbox = std::make_shared<SfCloneMailbox6>();
            CloneRequest request{mailbox, job.generation, job.rate, job.block, result.workerEpoch};
            // The posted call holds only a weak handle, so if the room is destroyed before the
            // message thread gets to it, the call does nothing.
            const std::weak_ptr<KitPassRoom*> room = job.room;
            const bool posted = host.postToMessageThread([room, request] {
                if (const auto r = room.lock())
                    (*r)->cloneForKitPass(request);
            });
            if (!posted)
                return nullptr;  // no message thread to answer
            bool ready = false;
            for (int poll = 0; poll < kMailboxPolls; ++poll) {
                if (cancelled()) {
                    stop = true;
                    return nullptr;
                }
                {
                    // The lock is held just long enough to read the flag and is released before
                    // the sleep, so the message thread is not kept waiting to deliver its answer.
                    const std::lock_guard<std::mutex> lock(mailbox->mutex);
                    ready = mailbox->ready;
                }
                if (ready)
                    break;
                sleepMs(host, kStartPollMs);
            }
            // No answer within a second, 200 polls of 5 ms, ends the requests altogether; the
            // retry below is for answers that arrived but were not final.
            if (!ready)
                return nullptr;
            {
                const std::lock_guard<std::mutex> lock(mailbox->mutex);
                if (mailbox->clone != nullptr)
                    return std::move(mailbox->clone);
                if (mailbox->final)
                    return nullptr;
            }
            sleepMs(host, kCloneRetryMs);
        }
        return nullptr;
    }

    // Only the last statement marks the result as completed, so each return before it leaves a
    // result that cannot be committed. The cause is then in the cancelled flag or in the status
    // and message.
    void steps(std::int64_t n)
    {
        if (n > kMaxTrackSamples) {
            result.status = status::trackTooLong;
            result.message = trackTooLongMessage(n);
            return;
        }
        Rsc6* w = host.worker();
        if (w == nullptr) {
            result.status = status::noWorker;
            return;
        }
        Rsc6& worker = *w;
        KitPassProgress6* progressState = job.progress.get();
        setPhase(progressState, 0.0, 2);

        if (!waitForRunningWorker(worker) || !waitForReset(worker))
            return;
        // The epoch is read only after the reset has finished, because a reset moves it. Read
        // earlier, it would no longer match the worker and the first validity check would stop the
        // pass.
        result.workerEpoch = worker.epoch.load(std::memory_order_acquire);

        bool stop = false;
        std::unique_ptr<KitPassClone> clone = cloneClassifier(stop);
        if (stop)
            return;
        // O is the worker's stated latency in samples and P the block size; the priming, the
        // stream plan and the tail are all laid out in these two.
        const std::int64_t O = job.latency;
        const int P = job.block;
        if (clone != nullptr) {
            result.modelSetIdentity = clone->modelSetIdentity();
            result.classifierKind = clone->kindFlag() + 1;
            result.classifierValue = clone->value();
            clone->classifier->primeLength = O;
        } else {
            // The lanes detect on their own; the pass says why.
            result.message = kitsense::kNoKitModel;
        }

        LaneCandidates candidates;
        for (auto& c : candidates)
            c = std::make_shared<KitCandidates>();
        juce::AudioBuffer<float> blockA(2, P);
        juce::AudioBuffer<float> blockB(2, P);
        juce::AudioBuffer<float> silence(2, P);
        blockA.clear();
        blockB.clear();
        silence.clear();
        const juce::AudioBuffer<float>& track = *job.track;
        // The lambda reads the result through `this` at each call, so it tests against the epoch
        // and model-set identity stored above. Both must be set before its first use.
        auto stillValid = [this] { return kitPassStillValid(cancel, host, result); };

        // Priming: the clone hears the first O samples before the stream's first block.
        if (clone != nullptr && O > 0) {
            for (std::int64_t pos = 0; pos < O; pos += P) {
                if (!stillValid()) {
                    result.cancelled = 1;
                    return;
                }
                // The last block may be shorter: with O = 1000 and P = 512 the clone gets 512
                // samples and then 488.
                const int count = static_cast<int>(std::min<std::int64_t>(O - pos, P));
                copyTrackBlock(track, n, pos, count, blockB);
                clone->pushInput(blockB.getReadPointer(0), blockB.getReadPointer(1), count);
            }
        }

        std::array<juce::AudioBuffer<float>, 6> stems;
        // The context holds plain pointers to locals of this function and to the clone. The tail
        // loop still uses its candidate part, so the clone may be released only after that loop.
        KitPassSinkContext sinkContext;
        sinkContext.stillValid = stillValid;
        sinkContext.clone = clone.get();
        sinkContext.stems = &stems;
        sinkContext.track = &track;
        sinkContext.n = n;
        sinkContext.blockA = &blockA;
        sinkContext.blockB = &blockB;
        sinkContext.latency = O;
        sinkContext.candidates = {clone.get(), n, &candidates};
        KitPassStreamOutcome outcome;
        KitPassStreamPlan plan = makeKitPassStreamPlan(n, O, P);
        // The input lane's stem also takes the part of the signal that no stem took; -1 turns this
        // off.
        plan.remainderLane = job.inputLane;
        runKitPassStream(outcome, worker, track, plan, stems, cancel,
                         [progressState](double f) {
                             if (progressState != nullptr)
                                 progressState->standaloneProgress.store(f, std::memory_order_relaxed);
                         },
                         [&sinkContext](long long pos, int count, const float* l, const float* r) {
                             return kitPassBlockSink(sinkContext, pos, count, l, r);
                         },
                         host.waits());
        // The cancel flag is tested along with the outcome, so a stream that ended normally just
        // as cancel was set still counts as cancelled.
        if (outcome.status == 1 || cancel.load(std::memory_order_acquire)) {
            result.cancelled = 1;
            return;
        }
        // Outcome 2 is reported as a worker that is not running, the remaining nonzero ones as a
        // stream failure. Outcome 4 adds the dropped count and the stated latency to its message.
        if (outcome.status != 0) {
            result.status = outcome.status == 2 ? status::workerNotRunning : status::streamFailed;
            if (outcome.status == 4)
                result.message = preRollMessage(outcome.dropped, O);
            if (result.message.isEmpty())
                result.message = rtWorkerErrorText(worker);
            return;
        }

        // Tail: silence lets the clone flush what its delay still holds.
        if (clone != nullptr) {
            // At 44100 Hz the tail is 17640 samples. The loop feeds whole blocks only, so with P =
            // 512 it runs 35 times and ends at 17920, a little past the mark.
            const std::int64_t tailEnd = n + static_cast<std::int64_t>(job.rate * kTailSeconds);
            std::array<const float*, Rsc6::kStemRows> silentRows{};
            // All stem rows point at the same silent channel, so the tail needs no further
            // buffers.
            silentRows.fill(silence.getReadPointer(0));
            for (std::int64_t pos = n; pos < tailEnd;) {
                if (!stillValid()) {
                    result.cancelled = 1;
                    return;
                }
                clone->feedBlock(silence.getReadPointer(0), silence.getReadPointer(1), silentRows.data(), silentRows.data(), P,
                                 pos, silence.getReadPointer(0), silence.getReadPointer(1));
                // The position moves on before the candidates are collected, so the collector is
                // given the end of the block just fed, not its start.
                pos += P;
                collectKitCandidates(sinkContext.candidates, pos);
            }
        }

        // Works on a copy because candidates and the second model's raw pointer are added below.
        // The job's own setups stay as the pass began with them, and those are what the
        // continuation compares and commits.
        std::array<LaneAnalysisSettings, 6> setups = job.laneSetups;
        std::shared_ptr<const kitsense::kitmodels::KitModelSet> modelSet;
        if (clone != nullptr) {
            // Lost hits would leave gaps in the lanes' candidate lists, so the pass fails here
            // rather than commit a partly covered track.
            if (clone->lostHits()) {
                result.status = status::streamFailed;
                result.message = kLostCandidatesMessage;
                return;
            }
            for (int lane = 0; lane < 6; ++lane)
                setups[static_cast<std::size_t>(lane)].candidates = candidates[static_cast<std::size_t>(lane)];
            // The shared pointer `modelSet` keeps the model alive while the setups hold it as a
            // raw pointer, so it has to last until the lane loop ends. It is obtained through the
            // clone, hence before the clone is released.
            if (host.secondModelWanted()) {
                modelSet = host.classifierModelSet(*clone);
                for (auto& s : setups)
                    s.secondModel = modelSet.get();
            }
            clone.reset();
        }

        result.archive = host.makeArchive();
        setPhase(progressState, 0.0, 3);
        for (int lane = 0; lane < 6; ++lane) {
            const auto l = static_cast<std::size_t>(lane);
            if (cancelled())
                return;
            // Maps one lane's progress onto the whole phase: lane 2 at one half gives 2.5 / 6,
            // about 0.42. The clamp keeps a lane from reaching into its neighbour's share.
            const auto laneProgress = [progressState, lane](double f) {
                if (progressState != nullptr)
                    progressState->standaloneProgress.store(std::min(1.0, (std::clamp(f, 0.0, 1.0) + lane) / 6.0),
                                                            std::memory_order_relaxed);
            };
            if (!runKitPassLane(host, stems[l], lane, setups[l], cancel, result.laneResults[l], laneProgress)) {
                result.cancelled = 1;
                return;
            }
            if (progressState != nullptr)
                progressState->standaloneProgress.store(std::min(1.0, (lane + 1) / 6.0), std::memory_order_relaxed);
            // One stem that cannot be archived drops the whole archive, and the lanes after it
            // skip this step. The pass still completes, because the continuation adopts an archive
            // only when there is one.
            if (result.archive != nullptr
                && !host.archiveLaneStem(*result.archive, lane, stems[l].getReadPointer(0), stems[l].getReadPointer(1),
                                         stems[l].getNumSamples(), &cancel))
                result.archive.reset();
            // Archiving also ends early on a cancel, which looks like a failure above; this check
            // tells the two apart.
            if (cancelled())
                return;
            // Frees the stem as soon as its lane is done. For a track at the length limit that is
            // 256 MB a lane before the next analysis begins.
            stems[l] = juce::AudioBuffer<float>();
        }
        result.completed = 1;
    }

    static void setPhase(KitPassProgress6* s, double progress, std::int32_t phase)
    {
        if (s != nullptr)
            s->set(progress, phase);
    }

    KitPassJob& job;
    KitPassHost& host;
    KitPassResult& result;
    const std::atomic<bool>& cancel;
};

}  // namespace

// Whatever the outcome, the continuation is posted, since that is where the room clears its
// running flag and gives the worker back.
void runKitPassJob(KitPassJob& job)
{
    platform::setCurrentThreadName("Kolvaren6 Standalone");
    auto result = std::make_shared<KitPassResult>();
    JobSteps(job, *result).run();
    // The finish: the setups the pass started with, the continuation posted.
    result->laneSetups = job.laneSetups;
    const std::weak_ptr<KitPassRoom*> room = job.room;
    const std::uint64_t generation = job.generation;
    // The posted call holds its own reference to the track, so the buffer's address cannot be
    // reused before the continuation compares it with the loaded one.
    const TrackPtr track = job.track;
    job.host->postToMessageThread([room, generation, result, track] {
        if (const auto r = room.lock())
            (*r)->continuation(generation, result, track);
    });
    job.track.reset();
}

// The anchor holds nothing but the room's address and does not own the room. Weak handles to it
// let posted calls find out whether the room still exists.
KitPassRoom::KitPassRoom(KitPassHost& host) : host_(host), anchor_(std::make_shared<KitPassRoom*>(this)) {}

// The destructor sets the cancel flag but does not wait for the pool job. The job keeps using the
// host until it notices the flag, so the host has to outlive it.
KitPassRoom::~KitPassRoom()
{
    state.cancel->store(true);
    anchor_.reset();
}

// Rounds the parameter to a mode: below 0.5 is 0, below 1.5 is 1, anything higher is 2. When the
// host has no value the answer is 2, which is Kit mode.
int KitPassRoom::currentMode()
{
    float v = 0.0f;
    if (!host_.inputModeValue(v))
        return 2;
    return v < 0.5f ? 0 : (v < 1.5f ? 1 : 2);
}

double KitPassRoom::sessionRate()
{
    const double r = host_.preparedRate();
    return r > 0.0 ? r : 44100.0;
}

// The serial rises with each call, even when code and text are the same as before. A nonzero code
// also keeps the poll from starting another pass.
void KitPassRoom::setStatus(std::uint8_t code, const juce::String& text)
{
    state.status = code;
    state.statusText = text;
    ++state.statusSerial;
}

// The active flag makes sure the host is told only once until releaseWorkerHold clears it. A
// worker that is not running gets no resync request here; the caller's ensureRtWorker deals with
// that case.
void KitPassRoom::beginKitPassWorkerReset()
{
    if (state.active == 0) {
        host_.setKitPassActive(true);
        state.active = 1;
    }
    if (Rsc6* w = host_.worker(); w != nullptr && w->state.load() == Rsc6::Running)
        w->requestResync(true);
}

// Leaves a starting or running worker alone. A failed one is started again only after a stem model
// has arrived, so the poll does not restart it over and over for the same failure.
void KitPassRoom::ensureRtWorker()
{
    Rsc6* w = host_.worker();
    if (w == nullptr)
        return;
    const std::int32_t s = w->state.load();
    if ((s != Rsc6::Starting && s != Rsc6::Running && s != Rsc6::Failed) || (s == Rsc6::Failed && w->stemModelArrived()))
        host_.startWorker(*w);
}

void KitPassRoom::standaloneKitPassIfWanted()
{
    if (!host_.isStandalone())
        return;
    const int mode = currentMode();
    // Comes before the early returns below, so the lanes follow a mode change even when no pass is
    // started or cancelled.
    showModeLanes(mode);
    if (mode != 2) {
        // Leaving Kit mode lifts the hold, which is how a visit to another mode allows a cancelled
        // track to be analysed again.
        state.hold = 0;
        if (state.started == 0)
            return;
        // Noted even when a cancel was already requested. The continuation then sets no hold, so
        // returning to Kit mode can start a new pass.
        state.cancelSeen = 1;
        if (state.cancelRequested != 0 || (state.running == 0 && !host_.fillJobRunning()))
            return;
        state.cancelRequested = 1;
        state.cancel->store(true);
        host_.cancelFillJob();
        host_.runPendingRangeReanalysis();
        return;
    }

    const StandaloneTrack track = host_.loadedTrack();
    Rsc6* worker = host_.worker();
    if (track.buffer == nullptr && host_.kitInputSeen())
        ensureRtWorker();
    // Only the three statuses about the worker are cleared once it runs, which lets the same poll
    // go on and start a pass. A status about the track, such as one that is too long, remains.
    if ((state.status == status::noWorker || state.status == status::workerFailed || state.status == status::workerNotRunning)
        && worker != nullptr && worker->state.load() == Rsc6::Running) {
        state.status = status::none;
        state.statusText = {};
    }
    // Each of these conditions sends the poll away until a later tick. The host must also have
    // applied the current mode, so that a pass does not start in the middle of a mode change.
    if (host_.appliedInputMode() != mode || host_.modeChangePending() || track.buffer == nullptr || state.done != 0
        || state.running != 0 || host_.fillJobRunning() || state.status != 0 || state.hold != 0)
        return;
    // Setting a status here makes the condition above return on the following polls, so the
    // failure is reported once and not on each tick.
    if (worker == nullptr) {
        setStatus(status::noWorker, {});
        return;
    }
    if (worker->state.load() == Rsc6::Failed) {
        setStatus(status::workerFailed, rtWorkerErrorText(*worker));
        return;
    }
    if (track.buffer->getNumSamples() <= 0)
        return;

    // A new generation makes the continuation and clone requests of any earlier pass count as
    // outdated.
    ++state.generation;
    // A new flag is made instead of clearing the old one. A job that still holds the old flag
    // stays cancelled and cannot be revived by this start.
    state.cancel = std::make_shared<std::atomic<bool>>(false);
    state.running = 1;
    state.sourceName = track.name;
    state.startTime = host_.nowMs();
    state.cancelRequested = 0;
    state.started = 1;
    state.cancelSeen = 0;
    state.progress->set(0.0, 2);
    state.candidates = {};

    // The hold and the reset or start are requested before the job is queued, so the job's first
    // waits meet a worker that has already been asked.
    beginKitPassWorkerReset();
    ensureRtWorker();

    auto job = std::make_shared<KitPassJob>();
    job->host = &host_;
    job->room = anchor_;
    job->generation = state.generation;
    job->cancel = state.cancel;
    job->progress = state.progress;
    job->track = track.buffer;
    // Taken here, on the message thread, because the snapshot locks and the pool job must not.
    // These are the settings the continuation later compares with the current ones.
    buildKitPassLaneSetups(job->laneSetups, host_);
    job->inputLane = host_.inputLane();
    job->latency = std::max<std::int32_t>(0, rtWorkerStatedLatency(*worker));
    // The prepared block size is preferred and the host's is the fallback, with a floor of 16: a
    // prepared size of 0 and a host size of 512 give 512, a prepared size of 8 gives 16.
    const int prepared = host_.preparedBlock();
    job->block = std::max(16, prepared > 0 ? prepared : host_.hostBlock());
    job->rate = sessionRate();
    // The lambda shares ownership of the job, which keeps it alive until the pool has run it.
    host_.addPoolJob([job] { runKitPassJob(*job); });
}

// Answers in the mailbox in every case, also when nothing fits. A misfit is not marked final, so
// the job may ask again, and it finds a cancel through its own flag.
void KitPassRoom::cloneForKitPass(const CloneRequest& request)
{
    std::unique_ptr<KitPassClone> clone;
    bool final = false;
    const StandaloneTrack track = host_.loadedTrack();
    const Rsc6* worker = host_.worker();
    // Without a loaded track, or with a file rate that is unknown, there is nothing to contradict
    // the session rate, so the rates count as matching.
    const bool rateMatches = track.buffer == nullptr || !(track.fileRate > 0.0)
                             || std::abs(sessionRate() - track.fileRate) <= 1e-6;
    const bool fits = request.generation == state.generation && state.cancelRequested == 0 && currentMode() == 2
                      && rateMatches && worker != nullptr && worker->state.load() == Rsc6::Running
                      && worker->epoch.load() == request.workerEpoch;
    if (fits) {
        // The serial tells which worker epoch the classifier was installed for. If it equals the
        // request's epoch, cloning is tried. If it is another nonzero value, the answer stays open
        // and the job may retry.
        const std::uint64_t installedFor = host_.classifierStreamSerial();
        if (installedFor == request.workerEpoch) {
            try {
                clone = host_.cloneClassifier(request.block, request.rate);
                // A null clone is final only when the classifier is ready or has failed. In any
                // other state a later request may still succeed.
                const std::int32_t s = host_.classifierState();
                final = s == kitsense::KitClassifier::Ready || s == kitsense::KitClassifier::Failed;
            } catch (...) {
                clone.reset();
                final = true;
            }
        } else {
            // Nothing installed although the poll asked this worker for its kit model: none will come.
            final = installedFor == 0 && host_.kitModelRequested();
        }
    }
    // Cloning happens before the lock is taken, so the job's polls are not held up by it. The
    // three fields change under one lock, so the job cannot see the ready flag without the clone
    // and the verdict.
    const std::lock_guard<std::mutex> lock(request.mailbox->mutex);
    request.mailbox->clone = std::move(clone);
    request.mailbox->final = final;
    request.mailbox->ready = true;
}

void KitPassRoom::continuation(std::uint64_t generation, const std::shared_ptr<KitPassResult>& result,
                               const TrackPtr& track)
{
    // Returns before touching anything, so an outdated result cannot release the worker hold or
    // clear the running flag of a newer pass.
    if (result == nullptr || generation != state.generation)
        return;
    const KitPassResult& r = *result;
    Rsc6* worker = host_.worker();
    releaseWorkerHold();
    state.running = 0;
    state.progress->set(0.0, 0);
    state.sourceName = {};
    state.startTime = 0.0;

    const StandaloneTrack loaded = host_.loadedTrack();
    const double session = sessionRate();
    // Tests for the same buffer, not equal contents: a file that was loaded again into a new
    // buffer counts as another track.
    const bool trackCurrent = loaded.buffer != nullptr && loaded.buffer == track;
    const bool fileRateFits = !(loaded.fileRate > 0.0) || std::abs(loaded.fileRate - session) <= 1e-6;
    const bool sourceValid = trackCurrent && fileRateFits && std::abs(session - r.rate) <= 1e-6 && worker != nullptr
                             && worker->state.load() == Rsc6::Running && worker->epoch.load() == r.workerEpoch
                             && (r.modelSetIdentity == 0 || host_.classifierModelSetIdentity() == r.modelSetIdentity);
    // The setups are compared only for a completed pass, since there is nothing to commit
    // otherwise. One lane that differs makes the whole pass stale.
    bool valid = sourceValid;
    if (valid && r.completed != 0) {
        std::array<LaneAnalysisSettings, 6> fresh;
        buildKitPassLaneSetups(fresh, host_);
        for (std::size_t lane = 0; lane < 6 && valid; ++lane)
            valid = sameLaneSetup(fresh[lane], r.laneSetups[lane]);
    }
    const bool kit = currentMode() == 2;
    // The flags are copied before they are reset below, because the decisions on discarding and
    // holding still need them.
    const bool seen = state.cancelSeen != 0;
    const bool requested = state.cancelRequested != 0;
    const bool discard = r.cancelled != 0 || requested || !kit || (r.completed != 0 && !valid);
    state.started = 0;
    state.cancelSeen = 0;
    state.cancelRequested = 0;

    if (discard) {
        // A completed pass that is merely stale starts again at once, unless the
        // track's own rate is not the session's: a fresh pass would meet the
        // same mismatch, so an immediate restart would loop; it is held like a
        // cancelled pass instead.
        const bool merelyStale = r.completed != 0 && r.cancelled == 0 && !requested && kit && trackCurrent && fileRateFits;
        // A user's cancel in Kit mode gives hold 1, so the poll does not start the track again. If
        // the mode had left Kit during the pass, or is not Kit now, the hold is 0.
        state.hold = merelyStale ? 0 : (kit && !seen ? 1 : 0);
        return;
    }
    // A failed pass keeps its status, and that status stops the poll from trying again at once.
    if (r.completed == 0) {
        if (r.status != 0)
            setStatus(r.status, r.message);
        host_.rebuildEngine();
        return;
    }

    if (r.archive != nullptr && r.rate > 0.0 && std::abs(r.rate - session) <= 1e-6
        && (!(loaded.fileRate > 0.0) || std::abs(loaded.fileRate - session) <= 1e-6))
        host_.adoptArchive(r.archive);
    map::MapSession& s = host_.mapSession();
    // What Drum and Live mode had stays theirs; they get it back when the mode leaves Kit.
    state.parked = parkLanes(s);
    state.kitLanesShown = 1;
    // All six lanes are written under the same new revision, which is stored in the map state only
    // after the loop.
    const std::int32_t serial = s.mapStates[0].revision + 1;
    CommittedKitPass committed;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        const KitPassLaneResult& lr = r.laneResults[l];
        committed.detections[l] = commitKitPassLane(s, lane, lr, r.trackLength, lr.run.profiles.get(), serial);
        state.candidates[l] = kitPassLaneCandidates(s, lane, lr, r.trackLength, serial);
    }
    s.mapStates[0].revision = serial;
    ++s.changeCounter;
    host_.rebuildEngine();
    state.done = 1;
    showKitLanesInEditor(true);
    host_.noteCommittedPass();

    // The stamp lets kitPassMatches decide later whether the pass still fits. The track is held
    // weakly there, so a committed pass does not keep an unloaded track in memory.
    committed.classifierKind = r.classifierKind;
    committed.classifierValue = r.classifierValue;
    committed.track = track;
    committed.rate = session;
    committed.workerEpoch = r.workerEpoch;
    committed.modelSetIdentity = r.modelSetIdentity;
    committed.workerModelId = worker != nullptr ? worker->modelGeneration.load() : 0;
    committed.laneSetups = r.laneSetups;
    // Read after the engine was rebuilt, so the stamp carries the revisions that belong to the
    // committed lanes.
    committed.laneRevisions = host_.laneEngineRevisions();
    state.committed = std::move(committed);
    state.status = status::none;
    state.statusText = r.message;  // empty, or why the classifier's candidates are missing
    if (r.message.isNotEmpty())
        ++state.statusSerial;
    state.progress->standaloneProgress.store(1.0, std::memory_order_relaxed);
}

standalone::LaneKitCandidates* KitPassRoom::kitCandidates(int lane) noexcept
{
    if (lane < 0 || lane >= 6)
        return nullptr;
    return &state.candidates[static_cast<std::size_t>(lane)];
}

// The tests on track, rate, worker and models concern the whole pass and fail for every lane
// alike. The last two look at the given lane only, so an edit there leaves the others matching.
bool KitPassRoom::kitPassMatches(int lane)
{
    if (lane < 0 || lane >= 6)
        return false;
    const auto l = static_cast<std::size_t>(lane);
    const CommittedKitPass& c = state.committed;
    const StandaloneTrack loaded = host_.loadedTrack();
    // An expired pointer means the track is gone, or that nothing was committed yet; both count as
    // no match.
    const TrackPtr stamped = c.track.lock();
    if (stamped == nullptr || stamped != loaded.buffer)
        return false;
    const double r = sessionRate();
    if ((loaded.fileRate > 0.0 && std::abs(loaded.fileRate - r) > 1e-6) || std::abs(c.rate - r) > 1e-6)
        return false;
    const Rsc6* w = host_.worker();
    // The model generation is compared rather than the epoch, because the epoch moves with each
    // reset while the model stays the same.
    if (w == nullptr || w->state.load() != Rsc6::Running || w->modelGeneration.load() != c.workerModelId)
        return false;
    const std::uint64_t models = host_.classifierModelSetIdentity();
    // A pass that ran without a classifier has identity 0 and never matches here.
    if (models == 0 || models != c.modelSetIdentity)
        return false;
    if (host_.laneEngineRevisions()[l] != c.laneRevisions[l])
        return false;
    map::LaneScanSettings now{};
    host_.snapshotLaneSettings(lane, now);
    return sameLaneFilters(now, c.laneSetups[l].scan);
}

void KitPassRoom::showModeLanes(int mode)
{
    // Once the track's pass is no longer done, both sets of lanes belong to the past, so the
    // parked ones are dropped without being swapped back.
    if (state.done == 0) {
        state.parked = {};
        state.kitLanesShown = 0;
        showKitLanesInEditor(false);
        return;
    }
    const bool kit = mode == 2;
    // The swap exchanges the shown lanes with the parked ones, so it must run exactly once per
    // change of side. Comparing the mode with the shown flag ensures that; a second swap would
    // undo the first.
    if (state.parked.present != 0 && kit != (state.kitLanesShown != 0)) {
        swapParkedLanes(host_.mapSession(), state.parked);
        state.kitLanesShown = kit ? 1 : 0;
        host_.rebuildEngine();
    }
    showKitLanesInEditor(kit && state.kitLanesShown != 0);
}

void KitPassRoom::showKitLanesInEditor(bool shown)
{
    // Kit mode's views read the kit bank (1), which the pass does not fill: its lanes live
    // in bank 0 with the committed map the MIDI file, the export and the replay read. While
    // they are shown, bank 0 is the session's bank for the views and their edits.
    std::int32_t& bank = host_.mapSession().editState.bankOverride;
    // The override is taken only when none is set, and the flag records that this code set it. On
    // the way back it is removed only if it is still 0, so an override chosen elsewhere meanwhile
    // is kept.
    if (shown && bank < 0) {
        bank = 0;
        state.editorBankSet = 1;
    } else if (!shown && state.editorBankSet != 0) {
        if (bank == 0)
            bank = -1;
        state.editorBankSet = 0;
    }
}

// The running flag stays set until the continuation arrives, so no second pass can start beside
// the one that is stopping. cancelSeen is left alone, and that is why the continuation puts the
// track on hold.
bool KitPassRoom::cancelRunningPass()
{
    if (state.running == 0 || state.cancelRequested != 0)
        return false;
    state.cancelRequested = 1;
    state.cancel->store(true);
    host_.cancelFillJob();
    return true;
}

// Can be called again without effect, since the active flag is cleared the first time. A worker
// that is still blocked already has a reset pending and is not asked for another.
void KitPassRoom::releaseWorkerHold()
{
    if (state.active == 0)
        return;
    host_.setKitPassActive(false);
    state.active = 0;
    if (Rsc6* w = host_.worker(); w != nullptr && w->state.load() == Rsc6::Running && !w->blocked.load())
        w->requestResync(false);
}

}  // namespace kv6::kitpass
