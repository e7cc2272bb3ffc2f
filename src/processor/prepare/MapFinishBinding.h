#pragma once
// The processor as the map finishing jobs see it (finishing::FinishHost): its
// wrapper and ARA binding, preparation, input mode, lane settings, the session
// rate, the audition archive, the message thread, the standalone pool and the
// standalone file workflow's loaded file. The ARA analysis runner and the
// hi-hat model record belong to parts of the processor not built yet: there
// the binding answers that they are absent.
//
// Threads: as FinishHost says; made and destroyed on the message thread by the
// preparation, which outlives every job (the pools stop first). A span job
// holds the loaded buffer itself, never the workflow room.
#include "audio/finish/MapFinishing.h"

#include <functional>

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
    // Whether the bound ARA document gives this instance work (the ARA room's
    // araHasDocument); empty while there is no ARA side. Message thread.
    std::function<bool()> araDocumentWork;

private:
    Preparation& preparation;
    EngineCore& engine;
    host::HostAdapters& host;
    ProcessorParameters& params;
    SharedServices& services;
};

}  // namespace kv6::prepare
