// Keeping the loaded file's map current: the profile fill for committed hits
// without a stored profile, and the whole-lane re-pass after the lane's
// detection-side filters changed (with its 300 ms request rule).
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "audio/snapshot/LaneFilterSettings.h"

#include <algorithm>
#include <utility>

namespace kv6::standalone {

namespace {
inline constexpr std::uint16_t kFillAttached = 0x0330;
inline constexpr std::uint16_t kFillIncomplete = 0x0303;

}  // namespace

std::vector<map::TailReference> collectReferenceHits(const map::MapSession& session, int lane, std::int64_t frames,
                                                     double rate)
{
    std::vector<map::TailReference> refs;
    const auto l = static_cast<std::size_t>(lane);
    // The range tests must come first, since they keep the profile lookup within its array.
    if (lane < 0 || lane >= map::kLaneCount || session.laneProfiles.current[l][0].valid == 1)
        return refs;
    const map::TaggedSpans& spans = session.spanSets[0].spans[l];
    const auto settled = [&spans](std::int64_t f) {
        return std::any_of(spans.begin(), spans.end(), [f](const map::TaggedSpan& s) {
            return s.tag == map::SpanTag::Settled && f >= s.start && f < s.end;
        });
    };
    std::vector<map::MapHit> hits;
    for (const map::MapHit& h : session.mapStates[0].lanes[l].hits)
        if (h.frame >= 0 && h.frame < frames && settled(h.frame))
            hits.push_back(h);
    // At 48000 Hz the gap is 7200 frames. Of hits at 0, 10000, 12000 and 30000, the two in the
    // middle are only 2000 apart and both drop out, leaving 0 and 30000.
    const auto gap = static_cast<std::int64_t>(0.15 * rate);
    const std::int64_t factor = std::max<std::int64_t>(session.analysisFactor, 1);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const bool prevFar = i == 0 || hits[i].frame - hits[i - 1].frame >= gap;
        const bool nextFar = i + 1 == hits.size() || hits[i + 1].frame - hits[i].frame >= gap;
        if (!prevFar || !nextFar)
            continue;
        map::TailReference r;
        r.frame = hits[i].frame;
        // A reference ends where the next hit's onset begins, even if that hit was itself too
        // crowded to be a reference. The last hit has no successor and so carries no limit.
        if (i + 1 < hits.size()) {
            r.limit = map::onsetFrameOf(hits[i + 1].frame, std::max(hits[i + 1].onsetIndex, 0), factor);
            r.hasLimit = 1;
        }
        refs.push_back(r);
    }
    return refs;
}

// Shared by the fill and the re-pass, and called on their jobs. A cancel that is already set marks
// the result and returns before any audio is read.
bool runWorkflowPass(const juce::AudioBuffer<float>& audio, std::uint8_t lane, const map::StandaloneSnapshot& settings,
                     bool hitListOnly, std::int64_t byteBudget, const std::atomic<bool>& cancel,
                     ara::AnalysisRunResult& result, const std::function<void(double)>* progress)
{
    if (cancel.load()) {
        result.cancelled = true;
        return false;
    }
    // Mono audio passes a null second channel.
    map::BufferPcmSource source(audio.getReadPointer(0), audio.getNumChannels() > 1 ? audio.getReadPointer(1) : nullptr,
                                audio.getNumSamples());
    return map::runAnalysisPass(source, lane, settings, hitListOnly, byteBudget, &cancel, result, progress);
}

// Both kinds of pass cover the file from frame 0. Outside kit mode the class index from the host
// is overwritten with -1.
void StandaloneWorkflow::snapshotPassSettings(int lane, map::StandaloneSnapshot& out)
{
    host_.snapshotLaneSettings(lane, out);
    out.startFrame = 0;
    if (!kitMode())
        out.classIndex = -1;
}

// The loaded file's rate comes first because hit frames count its samples; the device rate and
// then 44100 are only fallbacks.
double StandaloneWorkflow::workflowRate()
{
    if (sfLoadedRate > 0.0)
        return sfLoadedRate;
    const double prepared = host_.preparedSampleRate();
    return prepared > 0.0 ? prepared : 44100.0;
}

bool StandaloneWorkflow::fileReady() const
{
    return sfLoadedAudio != nullptr && sfLoadedAudio->getNumSamples() > 0;
}

// ------------------------------------------------------------------------------------------------
// The fill

void StandaloneWorkflow::sfFillPoll()
{
    map::MapSession& session = host_.mapSession();
    if (!host_.isStandalone() || session.prepared == 0 || !sfMapCommitted)
        return;
    // One fill runs at a time, and none starts during an analysis or export. Returning here leaves
    // the remembered values alone, so a later poll tries again.
    if (sfFillRunning || sfAnalysisRunning || sfExportRunning || kitMode())
        return;
    const int lane = std::clamp(host_.inputLane(), 0, 5);
    if (session.currentJob[static_cast<std::size_t>(lane)] != nullptr)
        return;
    const auto generation = static_cast<std::int64_t>(session.generation.load());
    // A re-detection (the hit editor's threshold line, its RE-DETECT) changes the lane's
    // hits without a commit: its new hits need their profiles too, or they never play.
    const std::int32_t revision = session.mapStates[0].revision;
    // Lane, generation and revision together identify what was last looked at, so a repeated poll
    // with nothing new costs almost nothing.
    if (lane == sfFillLastLane && generation == sfFillLastGeneration && revision == sfFillLastRevision)
        return;
    if (!fileReady())
        return;

    std::vector<std::int64_t> frames;
    session.lowerBoundHit(lane, 0, sfLoadedAudio->getNumSamples(), frames);
    // Remembered even when no frames are found, so a lane with nothing to fill is not searched
    // again until one of the three values changes.
    sfFillLastLane = lane;
    sfFillLastGeneration = generation;
    sfFillLastRevision = revision;
    if (frames.empty())
        return;

    map::StandaloneSnapshot snapshot{};
    snapshotPassSettings(lane, snapshot);
    snapshot.profilePositions = std::move(frames);
    snapshot.tailRefs = collectReferenceHits(session, lane, sfLoadedAudio->getNumSamples(), workflowRate());
    sfFillCancel = std::make_shared<std::atomic<bool>>(false);
    sfFillRunning = true;
    const double startMs = host_.nowMs();
    // Counted from the snapshot because frames has been moved from by now.
    const std::size_t asked = snapshot.profilePositions.size();

    // The job shares ownership of the audio and the cancel flag, so both outlive a newly loaded
    // file. It takes the job generation without advancing it, so a re-pass started meanwhile makes
    // this fill's result outdated.
    addJob([this, handle = handle(), jobGeneration = sfJobGeneration, lane, generation, asked, cancel = sfFillCancel,
            audio = sfLoadedAudio, snapshot = std::move(snapshot), startMs] {
        auto result = std::make_shared<ara::AnalysisRunResult>();
        const bool completed =
            runWorkflowPass(*audio, static_cast<std::uint8_t>(lane), snapshot, true, 0, *cancel, *result, nullptr);
        const double seconds = (host_.nowMs() - startMs) * 0.001;
        // The result is handed to the message thread, where session changes are made. If the
        // handle can no longer be locked, the result is dropped.
        host_.postToMessageThread([handle, jobGeneration, lane, generation, asked, result, completed, seconds] {
            if (const auto room = handle.lock())
                (*room)->finishFill(jobGeneration, lane, generation, asked, result, completed, seconds);
        });
    });
}

// The running flag is cleared before the generation check, so an outdated fill does not block
// later ones.
void StandaloneWorkflow::finishFill(std::uint64_t jobGeneration, int lane, std::int64_t generation, std::size_t asked,
                                    const std::shared_ptr<ara::AnalysisRunResult>& result, bool completed, double seconds)
{
    sfFillRunning = false;
    sfFillCancel.reset();
    // The callback is taken out before it is called, so it runs once and may itself set a new one.
    const auto ended = [this] {
        if (auto waiting = std::exchange(onFillEnded, {}))
            waiting();
    };
    // An outdated result is discarded without touching the session, but whoever waits for the fill
    // to end is still told.
    if (jobGeneration != sfJobGeneration) {
        ended();
        return;
    }
    const std::int64_t frames = sfLoadedAudio != nullptr ? sfLoadedAudio->getNumSamples() : 0;
    if (completed && result != nullptr) {
        // n decides on the rebuild: a completed pass that attached nothing leaves the engine as it
        // is.
        const int n = map::attachRunProfiles(host_.mapSession(), lane, result->output, result->profiles.get());
        audio::logEvent(kFillAttached, {lane, frames, asked, n, generation, seconds});
        if (n > 0)
            host_.rebuildEngine();
    } else {
        audio::logEvent(kFillIncomplete, {lane, frames, asked, generation, seconds});
    }
    ended();
}

// ------------------------------------------------------------------------------------------------
// The re-pass request rule and the re-pass

void StandaloneWorkflow::repassRequestRule()
{
    if (!host_.prepared())
        return;
    if (host_.araBound()) {
        repassPending = repassImmediate = false;
        return;
    }
    const int lane = std::clamp(host_.inputLane(), 0, 5);
    render::LaneEffectsSettings settings{};
    host_.buildLaneFilterSettings(lane, settings);
    // A reference into the host, so assigning to it below moves the watch to the new lane.
    std::int32_t& watched = host_.repassLane();
    if (lane == watched) {
        // Every change restarts the wait: with changes at 0 and 200 ms, the 300 ms run from the
        // second, and the re-pass starts on the first call from 500 ms on. A result of 2 skips the
        // wait.
        const int change = render::compareLaneFilterSettings(settings, repassSettings);
        if (change != 0) {
            repassSettings = settings;
            repassPending = true;
            repassRequestMs = host_.nowMs();
            if (change == 2)
                repassImmediate = true;
        }
    } else {
        // Switching lanes takes the new lane's settings as the starting point and drops the old
        // lane's request, so the switch itself does not count as a filter change.
        watched = lane;
        repassSettings = settings;
        repassPending = repassImmediate = false;
    }
    if (repassPending)
        serviceRepassRequest(lane, false);
}

// Returns true only when a re-pass has really started. With now set, the waiting time is ignored
// but the other conditions still hold.
bool StandaloneWorkflow::serviceRepassRequest(int lane, bool now)
{
    // These conditions cancel the request, while a running analysis or export below only postpones
    // it: the flags stay set for a later call.
    if (!host_.isStandalone() || kitMode() || !sfMapCommitted || host_.feed().file.load() == nullptr) {
        repassPending = repassImmediate = false;
        return false;
    }
    if (sfAnalysisRunning || sfExportRunning)
        return false;
    if (!now && !repassImmediate && host_.nowMs() - repassRequestMs < kRepassDebounceMs)
        return false;
    repassPending = repassImmediate = false;
    sfRunPreRepass(static_cast<std::uint8_t>(lane));
    // sfRunPreRepass has its own refusals and returns nothing, so the running flag tells whether
    // it started.
    return sfAnalysisRunning;
}

bool StandaloneWorkflow::runPendingRepass()
{
    if (!repassPending || !host_.prepared())
        return false;
    if (host_.araBound()) {
        repassPending = repassImmediate = false;
        return false;
    }
    return serviceRepassRequest(std::clamp(host_.inputLane(), 0, 5), true);
}

// Takes the settings, marks the lane's spans stale and builds the range request here before the
// job is queued, so the worker needs only its captured copy of the settings. finishRepass either
// commits that request or releases it.
void StandaloneWorkflow::sfRunPreRepass(std::uint8_t lane)
{
    map::MapSession& session = host_.mapSession();
    if (!host_.isStandalone() || session.prepared == 0 || sfAnalysisRunning || sfExportRunning || !fileReady()
        || !sfMapCommitted || lane > 5)
        return;
    const std::int64_t frames = sfLoadedAudio->getNumSamples();
    map::StandaloneSnapshot snapshot{};
    snapshotPassSettings(lane, snapshot);
    map::markLaneSpansStale(session, lane, frames);
    sfPendingRequest = map::makeLaneRangeRequest(session, lane, frames);
    // Advancing the generation makes results still on their way from earlier jobs, fills included,
    // fail their check on arrival.
    const std::uint64_t jobGeneration = ++sfJobGeneration;
    // Each job gets a new flag instead of a reset one, so an earlier job that still holds its flag
    // keeps its cancel.
    sfJobCancel = std::make_shared<std::atomic<bool>>(false);
    sfAnalysisRunning = true;
    sfJobText = sfLoadedName;
    sfJobStartMs = host_.nowMs();
    sfCancelRequested = false;
    sfJobProgress.store(0.0, std::memory_order_relaxed);
    sfJobStage.store(3, std::memory_order_relaxed);

    addJob([this, handle = handle(), jobGeneration, lane, cancel = sfJobCancel, audio = sfLoadedAudio,
            snapshot = std::move(snapshot)] {
        auto result = std::make_shared<ara::AnalysisRunResult>();
        const std::function<void(double)> progress = [this](double f) { sfJobProgress.store(f, std::memory_order_relaxed); };
        const bool completed =
            runWorkflowPass(*audio, lane, snapshot, false, map::kStandaloneRunBudget, *cancel, *result, &progress);
        // Read after the pass, so a cancel that came too late to stop it still prevents the
        // commit.
        const bool cancelled = cancel->load();
        host_.postToMessageThread([handle, jobGeneration, lane, result, completed, cancelled] {
            if (const auto room = handle.lock())
                (*room)->finishRepass(jobGeneration, lane, result, completed, cancelled);
        });
    });
}

void StandaloneWorkflow::finishRepass(std::uint64_t jobGeneration, std::uint8_t lane,
                                      const std::shared_ptr<ara::AnalysisRunResult>& result, bool completed, bool cancelled)
{
    // An outdated job leaves the running flag and the progress alone, because by now they may
    // belong to a newer job.
    if (jobGeneration != sfJobGeneration)
        return;
    sfAnalysisRunning = false;
    sfJobStage.store(0, std::memory_order_relaxed);
    sfJobProgress.store(0.0, std::memory_order_relaxed);
    sfJobText.clear();
    sfJobStartMs = 0.0;
    map::MapSession& session = host_.mapSession();
    // sfCancelRequested covers a cancel made after the worker read its flag but before this call
    // ran.
    if (cancelled || !completed || sfCancelRequested || result == nullptr) {
        sfCancelRequested = false;
        // Gives back the ranges requested at the start; the engine is then rebuilt from the
        // session without this pass's result.
        map::releaseLaneRanges(session, sfPendingRequest);
        sfPendingRequest = map::LaneRangeRequest{};
        host_.rebuildEngine();
        return;
    }
    sfCancelRequested = false;
    // The commit is given the next generation, but the session's counter moves only once the
    // result is in place. sfFillPoll compares that counter, so the next poll looks for hits that
    // still lack a profile.
    const auto commitGeneration = static_cast<std::int32_t>(session.generation.load() + 1);
    map::commitAnalysisResult(session, lane, result->output, sfPendingRequest, commitGeneration, result->profiles.get());
    session.generation.store(static_cast<std::uint64_t>(commitGeneration));
    finishMapChange();
    sfPendingRequest = map::LaneRangeRequest{};
}

}  // namespace kv6::standalone
