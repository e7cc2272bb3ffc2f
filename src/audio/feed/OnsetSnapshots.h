#pragma once
// Onset snapshots of the analysis feed: a peak picker of the feed's own runs
// over the onset algorithm's frame summaries and marks onsets; for each, the
// 2304 analysis-rate samples that end three hops after it are published, so
// the map session gets the attack of live onsets without reading the track.
// Onsets of one contiguous run share a group number; any break (a frame gap, a
// reset, a lost snapshot) starts a new group.
#include "analysis/detect/SpectralOnset.h"

#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr std::int32_t kSnapshotLength = 2304;
inline constexpr std::int32_t kPendingOnsets = 8;
// Frames a new group waits before its onsets count: the picker needs them to settle.
inline constexpr std::int64_t kGroupSettleFrames = 8;
// The picker's threshold weight, as the whole-track scan uses it.
inline constexpr double kSnapshotPickerLambda = 0.5;

struct OnsetSnapshot {
    std::int64_t onsetFrame = 0;
    std::int64_t groupStart = 0;
    std::int32_t group = 0;
    std::uint8_t lane = 0;
    std::uint8_t complete = 0;  // the samples hold 2304 contiguous analysis samples ending at the target
    std::array<float, kSnapshotLength> samples{};
};

struct OnsetSnapshotTracker {
    detect::PeakThreshold picker{};
    std::int64_t expectedFrame = -1;
    std::int64_t groupStart = 0;  // also the smallest frame that may start a snapshot
    std::int32_t group = 0;
    std::uint8_t lost = 0;
    std::array<std::int64_t, kPendingOnsets> pending{};
    std::int32_t pendingCount = 0;
    std::array<float, kSnapshotLength> history{};  // indexed by analysis position mod 2304
    std::int64_t histEnd = -1;
    std::int64_t histFill = 0;

    // The picker's coefficients, then a reset. Preparation; wait-free.
    void prepare() noexcept;

    // Clears the picker and the pending onsets, forgets the history and starts a
    // new group. Audio thread, wait-free.
    void reset() noexcept;
};

}  // namespace kv6::render
