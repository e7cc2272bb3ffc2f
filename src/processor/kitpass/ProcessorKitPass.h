#pragma once
// The processor's standalone kit pass: the pass's room over the processor's
// own rooms. Its job runs on the standalone pool "Kolvaren6 Standalone" of
// the shared services, which the standalone file's finishing jobs use too.
//
// The loaded track, the fill job and the waiting re-pass are the standalone
// file workflow's; the host reaches its room on the message thread only. The
// kit pass goes before the workflow room in the processor's teardown.
#include "processor/kitpass/KitPass.h"
#include "runtime/CountedJobs.h"

#include <juce_core/juce_core.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kv6 {
struct EngineCore;
class ProcessorParameters;
class SharedServices;
namespace host {
class HostAdapters;
}
namespace prepare {
class Preparation;
}
namespace standalone {
class StandaloneWorkflow;
}
}  // namespace kv6

namespace kv6::kitpass {

struct ProcessorKitPassRooms {
    EngineCore& engine;
    ProcessorParameters& params;
    host::HostAdapters& host;
    SharedServices& services;
    prepare::Preparation& preparation;
    std::function<void()> onCommit;  // a pass was committed (the MIDI export's pass counter)
    // The standalone file workflow's room, null while there is none (before
    // the processor makes it and from its teardown on). Message thread.
    std::function<standalone::StandaloneWorkflow*()> workflow;
};

class ProcessorKitPassHost : public KitPassHost {
public:
    // Message thread.
    explicit ProcessorKitPassHost(ProcessorKitPassRooms rooms);
    // Waits for the pass's jobs (the caller cancelled them first). Message thread; blocks.
    ~ProcessorKitPassHost() override;

    // Waits until no job this host added is queued or running. Message thread; blocks.
    void waitForJobs();

    bool isStandalone() override;
    bool inputModeValue(float& value) override;
    int appliedInputMode() override;
    int inputLane() override;
    bool modeChangePending() override;
    bool parameterValue(const std::string& id, float& value) override;
    void snapshotLaneSettings(int lane, map::LaneScanSettings& out) override;
    int preparedBlock() override;
    double preparedRate() override;
    int hostBlock() override;
    bool kitInputSeen() override;
    void setKitPassActive(bool active) override;
    bool secondModelWanted() override;
    double nowMs() override;
    StandaloneTrack loadedTrack() override;
    bool fillJobRunning() override;
    void cancelFillJob() override;
    void runPendingRangeReanalysis() override;
    bool runAnalysisPass(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, std::int64_t start,
                         std::int64_t frameLimit, const std::atomic<bool>& cancel, KitPassLaneResult& result,
                         const std::function<void(double)>& progress) override;
    Rsc6* worker() override;
    void startWorker(Rsc6& worker) override;
    std::uint64_t classifierStreamSerial() override;
    bool kitModelRequested() override;
    std::int32_t classifierState() override;
    std::unique_ptr<KitPassClone> cloneClassifier(std::int32_t block, double rate) override;
    std::uint64_t classifierModelSetIdentity() override;
    std::shared_ptr<const kitsense::kitmodels::KitModelSet> classifierModelSet(KitPassClone& clone) override;
    void addPoolJob(std::function<void()> job) override;
    bool postToMessageThread(std::function<void()> call) override;
    const KitPassWaits& waits() override { return waits_; }
    ArchivePtr makeArchive() override;
    bool archiveLaneStem(audition::Archive& archive, int stream, const float* left, const float* right,
                         std::int64_t frames, const std::atomic<bool>* cancel) override;
    void adoptArchive(ArchivePtr archive) override;
    map::MapSession& mapSession() override;
    void rebuildEngine() override;
    std::array<std::array<std::uint64_t, 2>, 6> laneEngineRevisions() override;
    void noteCommittedPass() override;

private:
    // The file workflow's room, null while there is none. Message thread.
    standalone::StandaloneWorkflow* workflowRoom() const;

    ProcessorKitPassRooms rooms_;
    KitPassWaits waits_ = KitPassWaits::system();
    // Each lane's detection settings as its last setup snapshot found them: the
    // pass's job hands them on with the lane's result. The message thread
    // writes, the job reads.
    std::mutex detectionMutex_;
    std::array<map::LaneDetectionSettings, 6> laneDetection_{};
    // The jobs added and not finished; the pool is shared, so teardown waits for these only.
    core::CountedJobs jobs_;
};

// The host and the room, in the order their teardown needs.
struct StandaloneKitPass {
    // Message thread.
    explicit StandaloneKitPass(ProcessorKitPassRooms rooms) : host(std::move(rooms)), room(host) {}
    // Cancels a running pass and waits for its job before the room goes.
    // Message thread; blocks.
    ~StandaloneKitPass()
    {
        room.state.cancel->store(true);
        host.waitForJobs();
    }

    ProcessorKitPassHost host;
    KitPassRoom room;
};

}  // namespace kv6::kitpass
