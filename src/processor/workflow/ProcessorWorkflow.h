#pragma once
// The processor's side of the standalone workflow room: WorkflowHost over the
// processor's own rooms, and the room and host together in the order their
// teardown needs (the room waits for its jobs before the host goes).
#include "standalone/Workflow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kv6 {
struct EngineCore;
class ProcessorParameters;
class SharedServices;
namespace host {
class HostAdapters;
}
namespace block {
struct BlockEngine;
}
namespace prepare {
class Preparation;
}
namespace poll {
struct RetiredFeedBuffer;
}
namespace kitpass {
class KitPassRoom;
}
}  // namespace kv6

namespace kv6::standalone {

struct ProcessorWorkflowRooms {
    EngineCore& engine;
    ProcessorParameters& params;
    host::HostAdapters& host;
    SharedServices& services;
    block::BlockEngine& blocks;
    prepare::Preparation& preparation;
    // The poll's list of retired feed buffers (sfRetiredAudio); set once the poll exists.
    std::vector<poll::RetiredFeedBuffer>* retired = nullptr;
    // The standalone workflow poll (the kit pass in Kit mode); may stay empty.
    std::function<void()> pollStandaloneWorkflow;
    // The standalone kit pass's state and its reset for a new track; may stay empty.
    std::function<KitPassView()> kitPassView;
    std::function<void()> clearKitPass;
    // The standalone kit pass's room (its stored candidates, its match test and
    // its hold of the model worker); null or empty: none.
    std::function<kitpass::KitPassRoom*()> kitPassRoom;
};

class ProcessorWorkflowHost final : public WorkflowHost {
public:
    // Message thread.
    explicit ProcessorWorkflowHost(ProcessorWorkflowRooms rooms) : rooms_(std::move(rooms)) {}

    ProcessorWorkflowRooms& rooms() noexcept { return rooms_; }

    bool isStandalone() override;
    bool prepared() override;
    double preparedSampleRate() override;
    std::int32_t preparedBlockSize() override;
    bool araBound() override;
    bool inputModeValue(float& value) override;
    bool parameterValue(const char* id, float& value) override;
    const std::atomic<float>* parameterCell(const char* id) override;
    int inputLane() override;
    int kitModeLane() override;
    void ensureRtWorker() override;
    void releaseRtWorkerHold() override;
    void snapshotLaneSettings(int lane, map::StandaloneSnapshot& out) override;
    void buildLaneFilterSettings(int lane, render::LaneEffectsSettings& out) override;
    std::int32_t& repassLane() override;
    map::MapSession& mapSession() override;
    void rebuildEngine() override;
    std::int64_t lookAheadRequest() override;
    bool serviceLanePending() override;
    bool zeroLatency() override;
    std::int64_t addedLatency() override;
    void setReportedLatency(int samples, int reason) override;
    void pollStandaloneWorkflow() override;
    block::StandaloneFeed& feed() override;
    prepare::ExportDeviceHold& deviceHold() override;
    void retireBuffer(std::shared_ptr<const void> buffer, std::int64_t blockStamp) override;
    void lockCallback() override;
    void unlockCallback() override;
    void resetHitTable() override;
    void addPoolJob(std::function<void()> job) override;
    bool postToMessageThread(std::function<void()> call) override;
    double nowMs() override;
    KitPassView kitPassView() override;
    void clearKitPassForNewTrack() override;
    LaneKitCandidates* kitCandidates(int lane) override;
    bool kitPassMatches(int lane) override;
    bool crashTagsActive() override;
    void setCrashTag(const char* key, const juce::String& value) override;
    std::int32_t deviceStarts() override;
    double deviceRate() override;
    std::int32_t deviceBlock() override;

private:
    ProcessorWorkflowRooms rooms_;
};

// The host and the room, in the order their teardown needs.
struct ProcessorWorkflow {
    // Message thread.
    explicit ProcessorWorkflow(ProcessorWorkflowRooms rooms) : host(std::move(rooms)), room(host) {}

    ProcessorWorkflowHost host;
    StandaloneWorkflow room;
};

}  // namespace kv6::standalone
