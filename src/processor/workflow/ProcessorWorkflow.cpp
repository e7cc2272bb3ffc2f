/*
 * Forwards the standalone workflow's queries and requests to the rooms held in rooms_, mostly as
 * one-line lookups, so the state stays with its owners. The optional hooks (the kit pass
 * functions, the workflow poll, the retired list) are tested before use and fall back to null,
 * false, an empty view or no action. A lane snapshot takes the callback lock itself, while
 * lockCallback and unlockCallback hand that lock to the caller. Work leaves the calling thread
 * through addPoolJob and returns to the message thread through postToMessageThread.
 */
#include "processor/workflow/ProcessorWorkflow.h"

#include "analysis/map/session/MapSession.h"
#include "audio/feed/FeedResets.h"
#include "processor/host/HostAdapters.h"
#include "processor/kitpass/KitPass.h"
#include "audio/params/ParamSlots.h"
#include "processor/poll/PollRoutines.h"
#include "processor/prepare/Preparation.h"
#include "audio/prepare/PassWiring.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "audio/snapshot/LaneFilterSettings.h"
#include "processor/shared/SharedServices.h"
#include "platform/Threads.h"
#include "services/telemetry/CrashHooks.h"

namespace kv6::standalone {

bool ProcessorWorkflowHost::isStandalone() { return rooms_.host.isStandalone(); }
bool ProcessorWorkflowHost::prepared() { return rooms_.engine.prepared.load(); }
// Reads as 0 while prepared is false, so a caller can tell an unprepared engine from a real rate;
// preparedBlockSize follows the same rule.
double ProcessorWorkflowHost::preparedSampleRate() { return rooms_.engine.prepared.load() ? rooms_.engine.sessionRate : 0.0; }
std::int32_t ProcessorWorkflowHost::preparedBlockSize() { return rooms_.engine.prepared.load() ? rooms_.engine.preparedBlockSize : 0; }
bool ProcessorWorkflowHost::araBound() { return rooms_.host.araBound; }

bool ProcessorWorkflowHost::inputModeValue(float& value)
{
    const std::atomic<float>* v = rooms_.params.inputModeValue;
    // On false, value keeps whatever the caller put there.
    if (v == nullptr)
        return false;
    value = v->load();
    return true;
}

bool ProcessorWorkflowHost::parameterValue(const char* id, float& value)
{
    // JUCE returns null for an unknown id, which becomes false here.
    const std::atomic<float>* v = rooms_.params.parameters.getRawParameterValue(juce::String(id));
    if (v == nullptr)
        return false;
    value = v->load();
    return true;
}

const std::atomic<float>* ProcessorWorkflowHost::parameterCell(const char* id)
{
    // Hands out the live atomic, so a caller can load it repeatedly without another lookup by id.
    // It belongs to the parameter tree, must not be used after the tree goes, and is null for an
    // unknown id.
    return rooms_.params.parameters.getRawParameterValue(juce::String(id));
}

// One selection serves both: the input lane in Live and Drum, the lane byte of Kit mode.
int ProcessorWorkflowHost::inputLane() { return rooms_.preparation.inputMode.inputLane; }
int ProcessorWorkflowHost::kitModeLane() { return rooms_.preparation.inputMode.inputLane; }

void ProcessorWorkflowHost::ensureRtWorker()
{
    Rsc6* w = rooms_.preparation.rtWorker.get();
    if (w == nullptr)
        return;
    const std::int32_t s = w->state.load();
    // A starting or running worker needs no second start, and a failed one is not retried from
    // here; any other state leads to a start.
    if (s != Rsc6::Starting && s != Rsc6::Running && s != Rsc6::Failed)
        rooms_.preparation.startRtWorker(*w);
}

// The kit pass holds the model worker while it streams (kitPassActive).
void ProcessorWorkflowHost::releaseRtWorkerHold()
{
    // The hook may be empty, and may also return null; in both cases there is no hold to release.
    if (kitpass::KitPassRoom* room = rooms_.kitPassRoom ? rooms_.kitPassRoom() : nullptr)
        room->releaseWorkerHold();
}

void ProcessorWorkflowHost::snapshotLaneSettings(int lane, map::StandaloneSnapshot& out)
{
    // Held for the whole copy, so the settings placed in out are not read while a holder of the
    // callback lock is part way through its work.
    const juce::ScopedLock lock(rooms_.host.callbackLock());
    rooms_.preparation.snapshotLaneSettings(lane, out);
}

void ProcessorWorkflowHost::buildLaneFilterSettings(int lane, render::LaneEffectsSettings& out)
{
    // Takes the values from the engine's parameter snapshot, not from the live tree that
    // parameterValue reads. The array is indexed by row, so every row below kParamCount is filled
    // before the builder runs.
    const params::RawValues& raw = rooms_.engine.paramSnapshot.rawValues;
    render::ParamValues values;
    for (int r = 0; r < params::kParamCount; ++r)
        values[static_cast<std::size_t>(r)] = params::readRow(raw, r);
    render::buildLaneFilterSettings(out, rooms_.engine.paramSnapshot.slots, values, lane, rooms_.host.araBound);
}

// Returned by reference: a caller's write changes filterLane in the parameter room itself.
std::int32_t& ProcessorWorkflowHost::repassLane() { return rooms_.params.filterLane; }

map::MapSession& ProcessorWorkflowHost::mapSession() { return rooms_.services.trackMap; }
void ProcessorWorkflowHost::rebuildEngine() { rooms_.services.trackMap.rebuildEngine(1, 0, 1); }

std::int64_t ProcessorWorkflowHost::lookAheadRequest()
{
    const render::RenderEngine& e = rooms_.engine.renderEngine;
    // In engine mode 1 the rate comes from lane 0's own config, otherwise from the active config.
    // The cast below drops a fraction: 44100.5 is passed on as 44100.
    const bool shortMode = e.engineMode == 1;
    const float v = shortMode ? e.lanes[0].header.config.sampleRate : e.activeConfig.sampleRate;
    return prepare::lookAheadRequest(static_cast<std::int64_t>(v), shortMode);
}

bool ProcessorWorkflowHost::serviceLanePending()
{
    return rooms_.preparation.serviceLanePending(rooms_.services.trackMap.lookAhead, rooms_.engine.renderEngine);
}

// Only bit 0 counts: a mode of 1 or 3 gives true, 2 gives false.
bool ProcessorWorkflowHost::zeroLatency() { return (rooms_.host.araLightMode & 1) != 0; }
std::int64_t ProcessorWorkflowHost::addedLatency() { return rooms_.preparation.kitRoutingLatency; }

void ProcessorWorkflowHost::setReportedLatency(int samples, int reason)
{
    rooms_.host.setReportedLatency(samples, reason, rooms_.engine.warmUp);
}

void ProcessorWorkflowHost::pollStandaloneWorkflow()
{
    if (rooms_.pollStandaloneWorkflow)
        rooms_.pollStandaloneWorkflow();
}

block::StandaloneFeed& ProcessorWorkflowHost::feed() { return rooms_.blocks.state.feed; }
prepare::ExportDeviceHold& ProcessorWorkflowHost::deviceHold() { return rooms_.preparation.exportDeviceHold; }

void ProcessorWorkflowHost::retireBuffer(std::shared_ptr<const void> buffer, std::int64_t blockStamp)
{
    // The moved pointer keeps the buffer alive for as long as its list entry exists. While no list
    // is set, the call merely drops its own reference on return.
    if (rooms_.retired != nullptr)
        rooms_.retired->push_back(poll::RetiredFeedBuffer{std::move(buffer), blockStamp, 0, -1});
}

// Each enter needs its own exit on the same thread. The lock is re-entrant, so a thread holding it
// can still call snapshotLaneSettings.
void ProcessorWorkflowHost::lockCallback() { rooms_.host.callbackLock().enter(); }
void ProcessorWorkflowHost::unlockCallback() { rooms_.host.callbackLock().exit(); }

void ProcessorWorkflowHost::resetHitTable()
{
    if (rooms_.engine.renderEngine.passWiring != nullptr)
        map::resetHitTable(rooms_.engine.renderEngine.passWiring->feed.hitTable);
}

void ProcessorWorkflowHost::addPoolJob(std::function<void()> job)
{
    // The thread is named inside the job because the call acts on the thread that runs it. Moving
    // the job into the closure keeps its captures alive until the pool lets the closure go.
    rooms_.services.standalonePool().addJob([body = std::move(job)] {
        platform::setCurrentThreadName("Kolvaren6 Standalone");
        body();
    });
}

bool ProcessorWorkflowHost::postToMessageThread(std::function<void()> call)
{
    // False means the message could not be posted and call will not run, so the caller has to
    // handle that case.
    return juce::MessageManager::callAsync(std::move(call));
}

// A running counter, not the time of day: only differences between two readings mean anything.
double ProcessorWorkflowHost::nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

KitPassView ProcessorWorkflowHost::kitPassView() { return rooms_.kitPassView ? rooms_.kitPassView() : KitPassView{}; }

void ProcessorWorkflowHost::clearKitPassForNewTrack()
{
    if (rooms_.clearKitPass)
        rooms_.clearKitPass();
}

// The kit pass's stored candidates and its match test; without a kit pass no
// lane has candidates and a changed threshold or detail invalidates the lane.
LaneKitCandidates* ProcessorWorkflowHost::kitCandidates(int lane)
{
    kitpass::KitPassRoom* room = rooms_.kitPassRoom ? rooms_.kitPassRoom() : nullptr;
    return room != nullptr ? room->kitCandidates(lane) : nullptr;
}

bool ProcessorWorkflowHost::kitPassMatches(int lane)
{
    kitpass::KitPassRoom* room = rooms_.kitPassRoom ? rooms_.kitPassRoom() : nullptr;
    return room != nullptr && room->kitPassMatches(lane);
}

// The crash reporter's tags, when the application's hook table has one running.
bool ProcessorWorkflowHost::crashTagsActive() { return telem::crashReportingActive(); }

void ProcessorWorkflowHost::setCrashTag(const char* key, const juce::String& value)
{
    // The raw pointer refers to value's own text and is valid only while that string lives
    // unchanged.
    telem::setCrashTag(key, value.toRawUTF8());
}

std::int32_t ProcessorWorkflowHost::deviceStarts() { return rooms_.host.deviceState.startCount.load(); }
// Taken from the device state, not from the engine as preparedSampleRate is, so it does not turn
// to 0 when the engine is unprepared.
double ProcessorWorkflowHost::deviceRate() { return rooms_.host.deviceState.rate; }
std::int32_t ProcessorWorkflowHost::deviceBlock() { return rooms_.host.deviceState.block; }

}  // namespace kv6::standalone
