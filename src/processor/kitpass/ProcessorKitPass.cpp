/*
 * Serves the kit pass from the processor's own rooms: it reads their state, forwards requests to
 * them and runs the pass's jobs on the shared pool. A lane's detection settings are stored when
 * its setup is snapshot and handed on with that lane's analysis result, with detectionMutex_
 * guarding the slots between the two threads. Jobs are counted as they are added, which is what
 * lets teardown wait for them. The file workflow may be absent, so each use of it starts from a
 * null check.
 */
#include "processor/kitpass/ProcessorKitPass.h"

#include "audio/prepare/PassWiring.h"

#include "analysis/map/session/MapSession.h"
#include "processor/host/HostAdapters.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/shared/SharedServices.h"
#include "standalone/SourcePass.h"
#include "standalone/Workflow.h"

namespace kv6::kitpass {

ProcessorKitPassHost::ProcessorKitPassHost(ProcessorKitPassRooms rooms) : rooms_(std::move(rooms)) {}

// Jobs may still use this host's members, so destruction blocks until they end. Nothing here
// raises their cancel flag; without that, the wait lasts as long as the job does.
ProcessorKitPassHost::~ProcessorKitPassHost() { waitForJobs(); }

void ProcessorKitPassHost::waitForJobs()
{
    // The job polls its cancel flag between short sleeps, so the wait is short.
    jobs_.waitForAll();
}

bool ProcessorKitPassHost::isStandalone() { return rooms_.host.isStandalone(); }

// On false the caller's value is left as it was.
bool ProcessorKitPassHost::inputModeValue(float& value)
{
    const std::atomic<float>* v = rooms_.params.inputModeValue;
    if (v == nullptr)
        return false;
    value = v->load();
    return true;
}

int ProcessorKitPassHost::appliedInputMode() { return rooms_.preparation.inputMode.appliedInputMode; }
int ProcessorKitPassHost::inputLane()
{
    // No wiring answers -1, the same value the stream plan uses for no remainder lane.
    const prepare::PassWiring* wiring = rooms_.engine.renderEngine.passWiring.get();
    return wiring != nullptr ? wiring->inputLane.load(std::memory_order_relaxed) : -1;
}
bool ProcessorKitPassHost::modeChangePending() { return rooms_.preparation.inputMode.inputModeReapply != 0; }

bool ProcessorKitPassHost::parameterValue(const std::string& id, float& value)
{
    // JUCE returns null for an id that names no parameter; the answer is then false and value is
    // untouched.
    const std::atomic<float>* v = rooms_.params.parameters.getRawParameterValue(juce::String(id));
    if (v == nullptr)
        return false;
    value = v->load();
    return true;
}

void ProcessorKitPassHost::snapshotLaneSettings(int lane, map::LaneScanSettings& out)
{
    {
        // The inner block releases the callback lock before detectionMutex_ is taken, so this
        // method never holds both and sets no lock order between them.
        const juce::ScopedLock lock(rooms_.host.callbackLock());
        rooms_.preparation.snapshotLaneSettings(lane, out);
    }
    // The scan settings are already filled in by now; an outside lane only skips the store, which
    // has six slots.
    if (lane < 0 || lane > 5)
        return;
    const map::LaneDetectionSettings detection = rooms_.preparation.laneDetectionSettings(lane);
    // Covers just the copy into the slot, so a job reading it in runAnalysisPass waits briefly at
    // most.
    const std::lock_guard<std::mutex> lock(detectionMutex_);
    laneDetection_[static_cast<std::size_t>(lane)] = detection;
}

// 0 says the engine is not prepared, whatever size it last held; preparedRate answers 0.0 in the
// same way. hostBlock below asks the host's processor instead and does not depend on the prepared
// flag.
int ProcessorKitPassHost::preparedBlock() { return rooms_.engine.prepared.load() ? rooms_.engine.preparedBlockSize : 0; }
double ProcessorKitPassHost::preparedRate() { return rooms_.engine.prepared.load() ? rooms_.engine.sessionRate : 0.0; }
int ProcessorKitPassHost::hostBlock() { return rooms_.host.processor().getBlockSize(); }
bool ProcessorKitPassHost::kitInputSeen() { return rooms_.preparation.inputSignalSeen.load(); }

void ProcessorKitPassHost::setKitPassActive(bool active)
{
    // Keeps the switch from falling inside other work done under this lock, such as the settings
    // snapshot above.
    const juce::ScopedLock lock(rooms_.host.callbackLock());
    rooms_.preparation.setKitPassActive(active);
}

// The preparation turns the live classifier's second stage on; the pass's lanes then get model 2.
bool ProcessorKitPassHost::secondModelWanted() { return rooms_.preparation.kitClassifier.secondStageEnabled; }

double ProcessorKitPassHost::nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The standalone file workflow's loaded track, fill job and waiting re-pass.
// The track's rate is the one its buffer holds: the load converts the file to
// the session's rate, so the file's own rate would misname the samples.
standalone::StandaloneWorkflow* ProcessorKitPassHost::workflowRoom() const
{
    // An unset callback and a missing room both come out as null, so callers have one case to
    // check. The room is looked up on each call because it can go away; do not keep the pointer.
    return rooms_.workflow ? rooms_.workflow() : nullptr;
}

StandaloneTrack ProcessorKitPassHost::loadedTrack()
{
    // No room or no loaded audio gives an empty track.
    const standalone::StandaloneWorkflow* room = workflowRoom();
    if (room == nullptr || room->sfLoadedAudio == nullptr)
        return {};
    return {room->sfLoadedAudio, room->sfLoadedRate, room->sfLoadedName};
}

bool ProcessorKitPassHost::fillJobRunning()
{
    const standalone::StandaloneWorkflow* room = workflowRoom();
    return room != nullptr && room->sfFillRunning;
}

// Only raises the flag and returns; the fill job may still be running, which fillJobRunning tells.
void ProcessorKitPassHost::cancelFillJob()
{
    standalone::StandaloneWorkflow* room = workflowRoom();
    if (room != nullptr && room->sfFillCancel != nullptr)
        room->sfFillCancel->store(true);
}

void ProcessorKitPassHost::runPendingRangeReanalysis()
{
    if (standalone::StandaloneWorkflow* room = workflowRoom())
        room->runPendingRepass();
}

// Runs one lane's pass and fills the result even when the pass stopped early, so the caller must
// look at the return value or the analysed span before using it as complete.
bool ProcessorKitPassHost::runAnalysisPass(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup,
                                           std::int64_t start, std::int64_t frameLimit, const std::atomic<bool>& cancel,
                                           KitPassLaneResult& result, const std::function<void(double)>& progress)
{
    ara::AnalysisRunResult run;
    const bool completed = standalone::runSourcePass(source, lane, setup.scan, start, frameLimit, &cancel, run, progress);
    // The seeded candidates re-measured, which the kit watch re-filters later.
    result.measured = std::move(run.output.measured);
    // These fields must be taken before finishingResultOf, which is given the whole run by move.
    result.hitsGiven = run.output.hitsGiven;
    result.curve.frames = std::move(run.output.frames);
    result.curve.frameLevels = std::move(run.output.frameLevels);
    result.curve.firstFrame = run.output.firstFrame;
    result.run = standalone::finishingResultOf(std::move(run));
    // A pass that stopped early analysed no span the commit could claim.
    const map::FrameSpan span = standalone::sourcePassSpan(source.length(), start, frameLimit);
    // An early stop reports an empty span at the same start: one that begins at 48000 becomes
    // 48000 to 48000.
    result.analysed = completed ? span : map::FrameSpan{span.start, span.start};
    if (lane >= 0 && lane < 6) {
        const std::lock_guard<std::mutex> lock(detectionMutex_);
        // The settings come from the last snapshot of this lane, not from the live parameters,
        // which may have moved since. A lane outside 0 to 5 leaves result.settings alone.
        result.settings = laneDetection_[static_cast<std::size_t>(lane)];
    }
    return completed;
}

// A borrowed pointer: the preparation keeps ownership, and null means it has no worker.
Rsc6* ProcessorKitPassHost::worker() { return rooms_.preparation.rtWorker.get(); }
void ProcessorKitPassHost::startWorker(Rsc6& worker) { rooms_.preparation.startRtWorker(worker); }

std::uint64_t ProcessorKitPassHost::classifierStreamSerial() { return rooms_.preparation.kitModelEpoch.load(); }

bool ProcessorKitPassHost::kitModelRequested() { return rooms_.preparation.modelHandedOver.load(); }

std::int32_t ProcessorKitPassHost::classifierState() { return rooms_.preparation.kitClassifier.modelState.load(); }

// Null when the classifier gives no offline copy; otherwise the caller owns the clone.
std::unique_ptr<KitPassClone> ProcessorKitPassHost::cloneClassifier(std::int32_t block, double rate)
{
    std::unique_ptr<kitsense::KitClassifier> c = rooms_.preparation.kitClassifier.cloneForOffline(block, rate);
    return c != nullptr ? std::make_unique<KitPassClone>(std::move(c)) : nullptr;
}

std::uint64_t ProcessorKitPassHost::classifierModelSetIdentity()
{
    const kitsense::KitClassifier& k = rooms_.preparation.kitClassifier;
    // 0 stands for no ready model set, so a generation left from another state is not reported.
    return k.modelState.load() == kitsense::KitClassifier::Ready ? k.generation.load() : 0;
}

std::shared_ptr<const kitsense::kitmodels::KitModelSet> ProcessorKitPassHost::classifierModelSet(KitPassClone& clone)
{
    return clone.modelSet();
}

void ProcessorKitPassHost::addPoolJob(std::function<void()> job)
{
    // Counted (the pool is shared with the file workflow): teardown waits for these only.
    rooms_.services.standalonePool().addJob(jobs_.wrap(std::move(job)));
}

bool ProcessorKitPassHost::postToMessageThread(std::function<void()> call)
{
    // False means JUCE could not queue the call and it will not run. A queued call is not among
    // the counted jobs, so waitForJobs does not wait for it.
    return juce::MessageManager::callAsync(std::move(call));
}

ArchivePtr ProcessorKitPassHost::makeArchive() { return audition::makeArchive(); }

bool ProcessorKitPassHost::archiveLaneStem(audition::Archive& archive, int stream, const float* left, const float* right,
                                           std::int64_t frames, const std::atomic<bool>* cancel)
{
    return audition::archiveLaneStem(archive, stream, left, right, frames, cancel);
}

void ProcessorKitPassHost::adoptArchive(ArchivePtr archive)
{
    // Ownership moves to the audition cache, and the caller's pointer is given up.
    audition::adoptArchive(rooms_.preparation.auditionCache, std::move(archive));
}

map::MapSession& ProcessorKitPassHost::mapSession() { return rooms_.services.trackMap; }
void ProcessorKitPassHost::rebuildEngine() { rooms_.services.trackMap.rebuildEngine(1, 0, 1); }

// One pair per lane, meant for comparing two readings: a difference in either word shows that the
// lane's engine changed in between.
std::array<std::array<std::uint64_t, 2>, 6> ProcessorKitPassHost::laneEngineRevisions()
{
    std::array<std::array<std::uint64_t, 2>, 6> out{};
    for (std::size_t lane = 0; lane < 6; ++lane) {
        const LaneEngine& e = rooms_.engine.renderEngine.lanes[lane];
        // The layer record's serial and the settings hand-over word move with every change the rebuild makes.
        out[lane] = {e.layerSettingsSerial, e.handOverWord};
    }
    return out;
}

void ProcessorKitPassHost::noteCommittedPass()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (rooms_.onCommit)
        rooms_.onCommit();
}

}  // namespace kv6::kitpass
