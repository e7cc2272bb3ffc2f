#pragma once
// Which known hits the audio thread must not trigger or analyse again, per
// lane: map hits without a valid stored profile (kit input with map
// suppression), or live hits without one and live hits whose analysis window is
// still waiting for the analysis thread. Each changed list is handed over as a
// new immutable record through the lane's publish slot; replaced records are
// reclaimed with every other retire list.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/ProfileStore.h"
#include "audio/sources/SlotContracts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kv6::map {

struct MapSession;

using WindowPair = std::pair<std::int64_t, std::int64_t>;  // frame, onset frame

struct SuppressedFrames {
    std::vector<std::int64_t> frames;
    std::vector<WindowPair> windows;
    std::uint8_t fromMap = 0;
};

using SuppressionSlot = PublishSlot<SuppressedFrames>;

// The lists last published per lane (the session keeps them) and the scratch
// lists the pass fills, so an unchanged lane allocates nothing.
struct SuppressionState {
    std::array<std::vector<std::int64_t>, kLaneCount> publishedFrames;
    std::array<std::vector<WindowPair>, kLaneCount> publishedWindows;
    std::array<std::uint8_t, kLaneCount> publishedFromMap {};
    std::vector<std::int64_t> frameScratch;
    std::vector<WindowPair> windowScratch;
};

// What the pass reads from the session and the render state.
struct SuppressionInputs {
    std::uint8_t kitInputMode = 0;
    std::uint8_t mapSuppression = 0;
    const MapStateRecord* committed = nullptr;  // the committed map
    const MapStateRecord* live = nullptr;       // the live hits
    const ProfileStore* profileStore = nullptr;
    std::array<std::uint8_t, kLaneCount> laneEnabled {1, 1, 1, 1, 1, 1};
    // True when the analysis queue holds the job (lane, frame, onset) at the live
    // set's rate; called under the queue's mutex by its owner. Null: nothing queued.
    std::function<bool(int lane, std::int64_t frame, std::int64_t onset)> jobQueued;
};

// The inputs as the session holds them now (no queued-job test).
// Message thread; allocates nothing.
SuppressionInputs sessionSuppressionInputs(const MapSession& session) noexcept;

// Whether a hit's stored profile is still the one it names.
// Any thread, wait-free.
bool hasValidProfile(const ProfileStore* store, const MapHit& hit, int lane) noexcept;

// Steps 4 and 5 for one lane: publishes the scratch lists when they differ from
// the lane's published copies (under the hand-over mutex) and retires the old
// record. True when a record was published.
// Message thread; locks, allocates.
bool publishSuppressedLane(SuppressionState& state, int lane, std::uint8_t fromMap, SuppressionSlot& slot,
                           std::mutex& handOverMutex);

// The whole pass over the six lanes. Returns how many lanes published.
// Message thread; locks, allocates.
int publishSuppressedFrames(SuppressionState& state, const SuppressionInputs& inputs,
                            std::array<SuppressionSlot, kLaneCount>& slots, std::mutex& handOverMutex);

}  // namespace kv6::map
