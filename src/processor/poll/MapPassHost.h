#pragma once
// The processor's side of the map apply pass: the render state's transport
// and pitch values, lane 0's detection window, the pending-rebuild service,
// the lanes' detection decisions, the suppressed-frame hand-over and the
// reclamation of every retire list.
//
// Threads: message thread only (the poll and the editor).
#include "analysis/map/session/ApplyPass.h"
#include "analysis/map/session/MapRuns.h"
#include "processor/poll/PollRoom.h"
#include "audio/sources/SlotContracts.h"

#include <vector>

namespace kv6::poll {

class MapPassHost final : public map::ApplyPassHost, public map::MapRunHost {
public:
    // Message thread; no lock.
    explicit MapPassHost(PollRooms rooms) noexcept : rooms(rooms) {}

    std::uint8_t transportPlaying() const noexcept override;
    map::GlueRenderState glueRenderState() noexcept override;
    float measuredPitch() const noexcept override;
    void setAcceptedPitch(float hz) noexcept override;
    bool shortDetectionWindow() const noexcept override;
    std::int64_t detectorWindowLength() const noexcept override;
    bool servicePendingRebuild(map::PendingLookAhead& request) override;
    map::LaneDetectionState laneDetectionState(int lane) const noexcept override;
    map::MapRunHost* mapRunHost() noexcept override;
    void publishSuppressedFrames() override;

    // The map runs' side (message thread, wait-free).
    std::uint8_t mapSpanOnly() const noexcept override;
    std::uint8_t mapResultsBlocked() const noexcept override;
    map::LaneEngineView laneEngine(int lane) const noexcept override;
    void reclaimRetired() override;

    // What the last reclamation did (tests, diagnostics).
    const ReclaimResult& lastReclaim() const noexcept { return reclaimed; }

private:
    PollRooms rooms;
    std::vector<RetireSource> sources;  // reused: every retire list, in reclamation order
    ReclaimResult reclaimed{};
};

}  // namespace kv6::poll
