#include "processor/workflow/Export.h"

#include "audio/Diag.h"
#include "audio/feed/FeedResets.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/OfflineLaneState.h"
#include "audio/engine/RenderEngine.h"
#include "audio/prepare/InputMode.h"
#include "audio/standalone/StandaloneTransport.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LaneFanOut.h"
#include "audio/pass/LanePass.h"
#include "standalone/OfflineRender.h"
#include "standalone/Workspace.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace kv6::standalone {

namespace {

constexpr std::uint16_t kExportStateEvent = 0x0A09;     // (1, -1, render rate) armed; (0, outcome, rate) ended
constexpr std::uint16_t kDeviceReplayedEvent = 0x0A0B;  // (kind, rate, block, deferred calls) replayed at the end
constexpr int kCallbackWaitSleeps = 20;
constexpr int kFanOutSmallestBlock = 256;
constexpr auto kCallbackWaitStep = std::chrono::milliseconds(50);

using Feed = block::StandaloneFeed;

// Moves the player's word by compare-and-swap: the change counter + 1, the new
// position and playing bit computed from the value replaced.
template <class Next>
void movePlayer(Feed& feed, Next next) noexcept
{
    block::moveStandaloneWord(feed, [&next](std::uint32_t position, bool playing) {
        return std::optional<std::pair<std::uint32_t, bool>>(next(position, playing));
    });
}

}  // namespace

struct StandaloneExport::Job {
    std::weak_ptr<StandaloneExport*> self;
    juce::File destination;
    logic::ExportSpec spec;
    std::shared_ptr<juce::AudioBuffer<float>> audio;  // outlives a reload during the job
    int blockSize = 16;
    long long latencyEstimate = 0;
    double renderRate = 44100.0;
    std::uint32_t savedPosition = 0;
    bool savedPlaying = false;
    ExportDone onDone;
    std::shared_ptr<std::atomic<bool>> cancel;
};

StandaloneExport::StandaloneExport(ExportProcessor& processor, ProcessorWorkflow& workflow)
    : processor_(processor), workflow_(workflow), rooms_(workflow.host.rooms()),
      anchor_(std::make_shared<StandaloneExport*>(this))
{
}

StandaloneExport::~StandaloneExport()
{
    std::unique_lock<std::mutex> lock(jobs_->mutex);
    if (jobs_->running > 0 && workflow_.room.sfJobCancel != nullptr)
        workflow_.room.sfJobCancel->store(true);
    jobs_->finished.wait(lock, [this] { return jobs_->running == 0; });
}

bool StandaloneExport::kitMode() const noexcept { return prepare::isFullKit(rooms_.params.inputModeValue); }

void StandaloneExport::standaloneExport(const juce::File& destination, ExportDone onDone)
{
    StandaloneWorkflow& room = workflow_.room;
    ProcessorWorkflowHost& wh = workflow_.host;
    juce::AudioProcessor& p = processor_.audioProcessor();
    const auto refuse = [&onDone](const juce::String& message) {
        if (onDone)
            onDone(ExportOutcome::Failed, message);
    };

    ExportStartFacts facts;
    facts.standalone = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    facts.exportRunning = room.sfExportRunning;
    facts.analysisRunning = room.sfAnalysisRunning;
    facts.loadedFrames = room.sfLoadedFrames;
    facts.loadedRate = room.sfLoadedRate;
    facts.prepared = wh.prepared();
    facts.preparedRate = wh.preparedSampleRate();
    facts.loadedName = room.sfLoadedName;
    // In Kit mode the track is ready once its kit pass has committed its six lanes.
    facts.ready = kitMode() ? wh.kitPassView().resultPresent : room.sfMapCommitted;
    if (room.sfLoadedAudio != nullptr) {
        facts.audioChannels = room.sfLoadedAudio->getNumChannels();
        facts.audioSamples = room.sfLoadedAudio->getNumSamples();
    }
    facts.destinationEmpty = destination.getFullPathName().isEmpty();
    facts.fileRate = room.sfFileRate;
    facts.fileChannels = room.sfFileChannels;
    if (const juce::String refusal = exportRefusal(facts); refusal.isNotEmpty()) {
        refuse(refusal);
        return;
    }
    // Hits a re-detection added play once the fill gave them their profiles: the export
    // starts when that fill has ended, or it would leave them silent.
    room.sfFillPoll();
    if (room.sfFillRunning) {
        auto previous = std::exchange(room.onFillEnded, {});
        room.onFillEnded = [previous = std::move(previous), self = std::weak_ptr<StandaloneExport*>(anchor_), destination,
                            onDone = std::move(onDone)]() mutable {
            if (previous)
                previous();
            if (const auto s = self.lock())
                (*s)->standaloneExport(destination, std::move(onDone));
            else if (onDone)
                onDone(ExportOutcome::Cancelled, {});
        };
        return;
    }

    // 1. What the export writes.
    auto job = std::make_shared<Job>();
    job->self = anchor_;
    job->destination = destination;
    job->renderRate = exportRenderRate(wh.preparedSampleRate());
    job->spec.bitsPerSample = 24;
    job->spec.sampleRate = room.sfFileRate;
    job->spec.numChannels = std::min(room.sfFileChannels, 2);
    job->spec.renderRate = job->renderRate;
    job->spec.valid = true;
    job->audio = room.sfLoadedAudio;
    job->onDone = std::move(onDone);

    // 2. One export at a time.
    room.sfExportRunning = true;
    audio::logEvent(kExportStateEvent, {1, -1, job->renderRate});
    room.writeStatusLines();

    // 3. From here on preparation and release only record themselves.
    {
        prepare::ExportDeviceHold& hold = wh.deviceHold();
        const std::lock_guard<std::mutex> lock(hold.mutex);
        hold.held = true;
        hold.pendingRequest = prepare::ExportDeviceHold::None;
        hold.deferredPrepares = 0;
        hold.deferredReleases = 0;
    }

    // 4. The job's bookkeeping.
    room.sfJobStage.store(4, std::memory_order_relaxed);
    room.sfJobProgress.store(0.0, std::memory_order_relaxed);
    room.sfJobText = destination.getFileName();
    room.sfJobStartMs = wh.nowMs();
    room.sfCancelRequested = false;
    room.sfJobCancel = std::make_shared<std::atomic<bool>>(false);
    job->cancel = room.sfJobCancel;

    // 5. The player stops; where it was comes back at the end.
    movePlayer(wh.feed(), [&job](std::uint32_t position, bool playing) {
        job->savedPosition = position;
        job->savedPlaying = playing;
        return std::pair<std::uint32_t, bool>{position, false};
    });

    // 6. The live callback stays out.
    p.suspendProcessing(true);
    p.setNonRealtime(true);

    // 7. A fresh analysis state, the session's pass, the latency it leads to.
    {
        const juce::ScopedLock lock(p.getCallbackLock());
        if (rooms_.engine.renderEngine.passWiring != nullptr)
            map::resetAnalysisState(rooms_.engine.renderEngine.passWiring->feed);
    }
    processor_.runApplyPass();
    processor_.reportMapLatency();

    // 8. Block size and latency estimate.
    job->blockSize = exportBlockSize(wh.preparedBlockSize(), p.getBlockSize());
    job->latencyEstimate = std::max(0, p.getLatencySamples());

    // 9. The job; the destructor waits for it.
    {
        const std::lock_guard<std::mutex> lock(jobs_->mutex);
        ++jobs_->running;
    }
    wh.addPoolJob([this, job, count = jobs_] {
        try {
            runExportJob(*job);
        } catch (...) {
            // runExportJob posts its own end; nothing may end the pool's thread.
        }
        const std::lock_guard<std::mutex> lock(count->mutex);
        --count->running;
        count->finished.notify_all();
    });
}

void StandaloneExport::runExportJob(Job& job)
{
    juce::String error;
    ExportOutcome outcome = ExportOutcome::Failed;
    try {
        outcome = sfRenderAndWrite(job.destination, job.spec, job.blockSize, job.latencyEstimate, job.renderRate,
                                   *job.cancel, error);
    } catch (...) {
        outcome = job.cancel->load() ? ExportOutcome::Cancelled : ExportOutcome::Failed;
        error = outcome == ExportOutcome::Failed ? juce::String("The export stopped: ") + audio::describeException(std::current_exception())
                                                 : juce::String();
    }
    // Dropped (onDone never called) when the message loop is gone or quitting.
    juce::MessageManager::callAsync([self = job.self, outcome, error, position = job.savedPosition,
                                     playing = job.savedPlaying, onDone = std::move(job.onDone)] {
        finishStandaloneExport(self, outcome, error, position, playing, onDone);
    });
}

void StandaloneExport::finishStandaloneExport(const std::weak_ptr<StandaloneExport*>& self, ExportOutcome outcome,
                                              const juce::String& message, std::uint32_t savedPosition,
                                              bool savedPlaying, const ExportDone& onDone)
{
    if (const std::shared_ptr<StandaloneExport*> anchor = self.lock(); anchor != nullptr) {
        StandaloneExport& e = **anchor;
        StandaloneWorkflow& room = e.workflow_.room;
        ProcessorWorkflowHost& wh = e.workflow_.host;
        juce::AudioProcessor& p = e.processor_.audioProcessor();
        p.setNonRealtime(false);

        // Only the last deferred device call is replayed.
        std::uint8_t kind = prepare::ExportDeviceHold::None;
        double rate = 0.0;
        std::int32_t block = 0;
        std::int32_t deferred = 0;
        {
            prepare::ExportDeviceHold& hold = wh.deviceHold();
            const std::lock_guard<std::mutex> lock(hold.mutex);
            hold.held = false;
            kind = hold.pendingRequest;
            hold.pendingRequest = prepare::ExportDeviceHold::None;
            rate = hold.pendingRate;
            block = hold.pendingBlock;
            deferred = hold.deferredPrepares + hold.deferredReleases;
            hold.deferredPrepares = 0;
            hold.deferredReleases = 0;
        }
        if (kind == prepare::ExportDeviceHold::Prepare) {
            audio::logEvent(kDeviceReplayedEvent, {1, rate, block, deferred});
            p.prepareToPlay(rate, block);
        } else if (kind == prepare::ExportDeviceHold::Release) {
            audio::logEvent(kDeviceReplayedEvent, {2, 0.0, 0, deferred});
            p.releaseResources();
        }
        p.suspendProcessing(false);

        // The player where it was; one that played resumes (from 0 when it had reached the end).
        const std::int64_t frames = room.sfLoadedFrames;
        const bool loaded = room.sfLoadedAudio != nullptr;
        movePlayer(wh.feed(), [&](std::uint32_t, bool playing) {
            std::int64_t position = frames < 1 ? 0 : std::min<std::int64_t>(savedPosition, frames);
            if (savedPlaying && loaded) {
                playing = frames > 0;
                if (position >= frames)
                    position = 0;
            }
            return std::pair<std::uint32_t, bool>{static_cast<std::uint32_t>(position), playing};
        });

        room.sfExportRunning = false;
        audio::logEvent(kExportStateEvent, {0, static_cast<int>(outcome), wh.preparedSampleRate()});
        room.writeStatusLines();
        room.sfJobStage.store(0, std::memory_order_relaxed);
        room.sfJobProgress.store(0.0, std::memory_order_relaxed);
        room.sfCancelRequested = false;
        room.sfJobText = {};
        room.sfJobStartMs = 0.0;
    }
    if (onDone)
        onDone(outcome, message);
}

ExportOutcome StandaloneExport::sfRenderAndWrite(const juce::File& destination, const logic::ExportSpec& spec,
                                                int blockSize, long long latencyEstimate, double renderRate,
                                                const std::atomic<bool>& cancel, juce::String& error)
{
    StandaloneWorkflow& room = workflow_.room;
    Feed& feed = workflow_.host.feed();
    const auto ended = [&](juce::String message) {
        discardTempDestination(destination);
        if (cancel.load())
            return ExportOutcome::Cancelled;
        error = std::move(message);
        return ExportOutcome::Failed;
    };

    // A callback already in flight finishes: the block counter stops moving.
    std::uint64_t seen = feed.blocks.load(std::memory_order_acquire);
    for (int i = 0; i < kCallbackWaitSleeps; ++i) {
        std::this_thread::sleep_for(kCallbackWaitStep);
        const std::uint64_t now = feed.blocks.load(std::memory_order_acquire);
        if (now == seen)
            break;
        seen = now;
    }
    // The loaded file stays while the export runs (a load is refused meanwhile).
    const std::int64_t frames = room.sfLoadedFrames;
    if (frames < 1)
        return ended(exporttext::nothingLoaded);

    const std::int64_t kitLatency = kitMode() ? rooms_.preparation.kitModelLatency : 0;
    WorkingSpace space = secureWorkingSpace(workingSpaceNeeded(frames, latencyEstimate, kitLatency, renderRate));
    if (!space.ok)
        return ended(space.message);

    // From here every outcome puts the lanes back.
    struct LanesBack {
        StandaloneExport& e;
        ~LanesBack() { e.flushLaneHandovers(); }
    } lanesBack{*this};

    // The lanes finish their chains side by side while the render runs.
    // Below kFanOutSmallestBlock frames a block's lanes are too little work to
    // hand to other threads: waking them costs more than it saves.
    const int helpers = blockSize < kFanOutSmallestBlock ? 0
                        : laneHelpers_ < 0                ? render::LaneFanOut::helpersForLanes()
                                                          : laneHelpers_;
    render::LaneFanOut fanOut(helpers);
    // Cleared in the record in use at the end: a rewiring may have replaced the first.
    struct FanOutOn {
        juce::AudioProcessor& p;
        render::RenderEngine& engine;
        FanOutOn(juce::AudioProcessor& processor, render::RenderEngine& e, render::LaneFanOut& out) : p(processor), engine(e)
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            if (engine.engineRecord != nullptr)
                engine.engineRecord->fanOut = out.helpers() > 0 ? &out : nullptr;
        }
        ~FanOutOn()
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            if (engine.engineRecord != nullptr)
                engine.engineRecord->fanOut = nullptr;
        }
    } fanOutOn{processor_.audioProcessor(), rooms_.engine.renderEngine, fanOut};

    // The player plays the file from its start for the render.
    movePlayer(feed, [frames](std::uint32_t, bool) {
        return std::pair<std::uint32_t, bool>{0, static_cast<std::int32_t>(frames) > 0};
    });
    const OfflineRenderResult render = renderToWorkingFile(
        space.jobFolder, {frames, blockSize, latencyEstimate, renderRate}, cancel,
        [this](juce::AudioBuffer<float>& block, bool first) { return renderOfflineBlock(block, first); },
        [&room](double fraction) { room.sfJobProgress.store(fraction, std::memory_order_relaxed); });
    movePlayer(feed, [](std::uint32_t position, bool) { return std::pair<std::uint32_t, bool>{position, false}; });

    if (render.status == OfflineRenderResult::Status::Cancelled) {
        discardTempDestination(destination);
        return ExportOutcome::Cancelled;
    }
    if (render.status == OfflineRenderResult::Status::Failed)
        return ended(render.message);

    room.sfJobStage.store(5, std::memory_order_relaxed);
    room.sfJobProgress.store(0.0, std::memory_order_relaxed);
    const ExportWriteResult written = writeDestinationWav(
        destination, spec, space.jobFolder.getChildFile(kWorkingFileName), render.written, cancel,
        [&room](double fraction) { room.sfJobProgress.store(fraction, std::memory_order_relaxed); });
    if (written.ok) {
        // A whole file, told when some of it clipped (the file keeps its samples as rendered).
        error = clippedExportWarning(written.clippedSamples);
        return ExportOutcome::Written;
    }
    if (written.cancelled || cancel.load())
        return ExportOutcome::Cancelled;
    error = written.message;
    return ExportOutcome::Failed;
}

std::int64_t StandaloneExport::renderOfflineBlock(juce::AudioBuffer<float>& block, bool first)
{
    juce::AudioProcessor& p = processor_.audioProcessor();
    const int n = block.getNumSamples();
    const int channels = std::max({2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()});
    block_.setSize(channels, n, false, false, true);
    block_.clear();
    midi_.clear();

    const juce::ScopedLock lock(p.getCallbackLock());
    if (first) {
        render::RenderEngine& re = rooms_.engine.renderEngine;
        if (re.passWiring != nullptr)
            map::resetAnalysisState(re.passWiring->feed);
        for (LaneEngine& lane : re.lanes)
            render::keepLaneStateForOfflineRender(lane);
        for (int k = 0; k < static_cast<int>(re.lanes.size()); ++k)
            resetLaneForOfflineRender(k);
        // The real-time kit model's feed, as a preparation that replaces its worker leaves it.
        if (kitMode()) {
            if (rooms_.preparation.inputMode.kitRoutingEngaged)
                rooms_.preparation.kitFeed.restart();
            else
                rooms_.preparation.kitFeed.resetIdle();
        }
    }
    p.processBlock(block_, midi_);
    for (int c = 0; c < 2; ++c)
        block.copyFrom(c, 0, block_, c, 0, n);
    return first ? processor_.renderLatency() : 0;
}

void StandaloneExport::resetLaneForOfflineRender(int lane)
{
    LaneEngine& l = rooms_.engine.renderEngine.lanes[static_cast<std::size_t>(lane)];
    // Voices silenced, running state, hand-over words and deferred settings.
    render::silenceLaneForOfflineRender(l);
    render::resetLane(l);
    render::LaneEffectsSettings settings;
    workflow_.host.buildLaneFilterSettings(lane, settings);
    const LaneOutputGains gains = offlineLaneGains(settings.levelDb, settings.pan);
    render::snapLaneForOfflineRender(l, gains.left, gains.right);
}

void StandaloneExport::flushLaneHandovers()
{
    const juce::ScopedLock lock(processor_.audioProcessor().getCallbackLock());
    for (LaneEngine& lane : rooms_.engine.renderEngine.lanes)
        render::applyPendingLaneState(lane);
}

}  // namespace kv6::standalone
