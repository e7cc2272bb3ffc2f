#pragma once
// What a kit hand-over redoes for the new kit off the message thread and what
// the lane apply carries on from it: the detector build over the snapshot (new
// class fields for the target lane's hits, the lanes' polarity decisions, the
// lane's detector configuration), the hit-analysis state the lane's next
// re-analysis starts from, and the latency the apply reports.
#include "analysis/map/lane/LaneDetectionSettings.h"
#include "analysis/map/session/Reanalysis.h"
#include "audio/detect/Al6.h"
#include "audio/detect/LaneAnalysis.h"
#include "state/kitload/ZemLoads.h"

#include <cstdint>
#include <memory>

namespace kv6::map {
class MapSession;
}

namespace kv6::state {

// The class fields of a hit the build aligned, written as the map's hit
// re-analysis writes them: the offset in input samples, the fraction's bits,
// and the 1-based sample row with the flags (bit 31: analysed inverted, bit 30:
// the state option).
struct HitClassFields {
    std::int32_t class1 = 0;
    std::int32_t class2 = 0;
    std::uint64_t class3 = 0;
};

// From the build's alignment cache entry of a hit; `lead` is the build's window
// step (the key's decimation). Any thread, wait-free.
HitClassFields classFieldsOf(const detect::HitCacheEntry& entry, std::int32_t lead, bool inverted,
                             bool stateOption) noexcept;

// Runs the detector build over the snapshot's map state with the snapshot's
// inputs, pointed at its own profile store and detector-configuration slot for
// the run only. Every hit of the target lane the build aligned takes new class
// fields; `buildResult` takes their count and, per lane, the polarity the
// lane's vote decided (undecided when the vote did not run or had too few
// hits). The lane analysis the build makes is dropped. A snapshot whose target
// lane is outside 0..5 is left as it is. Runs on the kit-load pool.
// Any thread; locks (the instrument's configuration cache), allocates;
// std::bad_alloc passes on.
void runHandoverBuild(Ga6& snapshot);

// A lane's hit-analysis state over its own copy of a detector configuration:
// what the map's re-analysis runs a lane's hits through. Used by one thread at
// a time; its functions: any thread, wait-free.
class DetectorHitState final : public map::HitAnalysisState {
public:
    explicit DetectorHitState(detect::Al6 config) : al6(std::move(config)) {}
    map::HitAnalysisOutcome analyse(const float* samples, std::size_t count, std::int32_t row,
                                    std::int64_t frame) noexcept override;
    void notePreviousHit() noexcept override;
    void resetContext() noexcept override;
    void setOption(std::uint8_t on) noexcept override { al6.setSimpleAlign(on); }

private:
    detect::Al6 al6;
    std::int64_t lastFrame = 0;
};

// A lane's detector configuration shared with the re-analysis: immutable, each
// state takes its own copy.
class DetectorLaneConfig final : public map::LaneAnalysisConfig {
public:
    explicit DetectorLaneConfig(std::shared_ptr<const detect::Al6> built) : al6(std::move(built)) {}
    // Any thread, wait-free.
    bool usable() const noexcept override { return al6 != nullptr && al6->ready == 1; }
    // Any thread, allocates.
    std::shared_ptr<map::HitAnalysisState> makeState(const map::AnalysisConfig& config) const override;

private:
    std::shared_ptr<const detect::Al6> al6;
};

// The session's hand-over state made from the snapshot's configuration; null
// when there is none or it is not ready. Message thread; allocates.
std::shared_ptr<map::HitAnalysisState> makeHandoverState(std::unique_ptr<detect::Al6> config);

// The latency a kit apply reports: the map's look-ahead (negative counts as 0)
// plus the processor's extra latency; 0 when that is not positive or the
// zero-latency flag is set. Clamped to int. Any thread, wait-free.
int kitLoadLatency(std::int64_t lookAhead, std::int64_t extra, bool zeroLatency) noexcept;

// What the map's re-analysis asks of the processor, answered from the lanes'
// cells and detectors and the road's hooks. Message thread; collectLaneInputs
// locks (the engine mutex) and allocates, the others are wait-free.
class LaneReanalysisHost final : public map::ReanalysisHost {
public:
    LaneReanalysisHost(voices::InstallSite& site, const KitLoadHooks& hooks) : site(site), hooks(hooks) {}
    void collectLaneInputs(map::RebuildInputs& out, const map::MapSession& session) override;
    const Instrument* laneInstrument(int lane) const noexcept override;
    bool blockActive() const noexcept override;
    void setLanePolarity(int lane, std::uint8_t invert) noexcept override;
    void rebuildEngine(map::MapSession& session, std::uint8_t force, std::uint8_t windows,
                       std::uint8_t mode) override;

private:
    voices::InstallSite& site;
    const KitLoadHooks& hooks;
};

}  // namespace kv6::state
