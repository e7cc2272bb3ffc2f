#pragma once
// The processor as the map finishing jobs see it (finishing::FinishHost): its
// wrapper and ARA binding, preparation, input mode, lane settings, the session
// rate, the audition archive, the message thread, the standalone pool and the
// standalone file workflow's loaded file, and the ARA room: its document's
// spans are the planned segments, read by its analysis runner. The hi-hat
// model record belongs to parts of the processor not built yet: there the
// binding answers that it is absent.
//
// Threads: as FinishHost says; made and destroyed on the message thread by the
// preparation, which outlives every job (the pools stop first). A span job
// holds the loaded buffer itself, never the workflow room.
#include "audio/finish/MapFinishing.h"
#include "processor/ara/AraSegmentJob.h"
#include "processor/ara/AraSegments.h"

#include <functional>
#include <memory>

namespace kv6 {
namespace standalone {
class StandaloneWorkflow;
}
class SharedServices;
struct EngineCore;
class ProcessorParameters;
namespace host {
class HostAdapters;
}
namespace araside {
class AraInstanceRoom;
}
}  // namespace kv6

namespace kv6::prepare {

class Preparation;

class MapFinishBinding final : public finishing::FinishHost {
public:
    // Message thread; no lock.
    MapFinishBinding(Preparation& preparation, EngineCore& engine, host::HostAdapters& host,
                     ProcessorParameters& params, SharedServices& services) noexcept;

    bool boundToAra() const override;
    bool standaloneWrapper() const override;
    bool prepared() const override;
    float inputModeValue() const override;
    void snapshotLaneSettings(int lane, map::LaneScanSettings& out) const override;
    std::int32_t sessionRate() const override;
    std::int32_t decimationFactor() const override;
    std::array<std::uint8_t, map::kLaneCount> laneActiveFlags() const override;
    OriginalAuditionCache& auditionCache() override;
    void postToMessageThread(std::function<void()> job) override;

    finishing::StandaloneTrack standaloneTrack() const override;
    void addStandaloneJob(std::function<void()> job) override;
    bool runAnalysisPass(map::PcmSource& source, int lane, const map::LaneScanSettings& settings, std::int64_t start,
                         std::int64_t frameLimit, const std::atomic<bool>* cancel, finishing::AnalysisRunResult& out,
                         const std::function<void(double)>& progress) override;

    bool araReady() const override;
    bool araHasDocument() const override;
    std::vector<finishing::AraSource> araCollectSources() override;
    std::vector<finishing::AraSpanEntry> araDocumentSpans(
        const std::vector<finishing::AraSource>& sources,
        const std::array<std::uint8_t, map::kLaneCount>& laneActive) override;
    finishing::AraSpanDescriptor araSpanDescriptor(const finishing::AraSpanEntry& entry,
                                                   const finishing::AraSource& source) const override;
    std::optional<std::uint64_t> araChangeCounter(const finishing::AraSource& source) const override;
    bool araSpanStillCurrent(const finishing::AraSpanDescriptor& descriptor) override;
    bool araPrepareRead(finishing::AraReadJob& job, const finishing::AraSource& source,
                        const finishing::AraSource* companion) override;
    void araEnqueue(finishing::AraReadJob job, std::function<void(finishing::AraAnalysisResult)> completion,
                    bool toFront) override;
    bool hostIsCubaseOrNuendo() const override;
    std::atomic<const void*>* araReadSourceSlot() override;
    void raiseAraRerun() override;

    std::shared_ptr<finishing::HatModelRecord> hatModel() const override;
    float autoHatThreshold() const override;

    // The standalone file workflow's room, null while there is none (the
    // processor sets it once the room exists and clears it before the room
    // goes). Message thread.
    std::function<standalone::StandaloneWorkflow*()> workflowRoom;
    // The processor's ARA room, null while there is none (set at construction,
    // cleared before the room goes). Message thread.
    araside::AraInstanceRoom* araRoom = nullptr;
    // Sets araRoom and gives its document pass the processor's input mode,
    // lane settings, look-ahead service and latency report. Message thread.
    void bindAraRoom(araside::AraInstanceRoom* room);

private:
    // The segment check with this instance's binding, preparation, mode,
    // scope, rate and lane switches. Message thread; allocates.
    ara::SegmentCheck segmentCheck() const;
    // The document's sources, validated: the one of handle, or null when it
    // has left the document. Message thread.
    const ara::AraAudioSource6* documentSource(const void* handle) const;
    // The job araPrepareRead opened, taken by the araEnqueue that follows it.
    std::unique_ptr<araside::AraSegmentJob> preparedRead;
    finishing::AraSpanEntry preparedEntry;

    Preparation& preparation;
    EngineCore& engine;
    host::HostAdapters& host;
    ProcessorParameters& params;
    SharedServices& services;
};

}  // namespace kv6::prepare
