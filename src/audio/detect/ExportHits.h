#pragma once
// The lane analysis read as the MIDI export's hits, and the export's own
// fresh analysis of the committed map (Kit mode, where the analysis the
// engine plays is the model's and not the map's).
//
// A map hit's trigger sits where the map keeps the hit: at the end of its
// 2304-step profile window. The hit itself lies (2303 - w) x d before that,
// w being the onset's index inside the window and d the map's decimation;
// that lag is the export hit's own delay. A hit the user added carries its
// onset as its frame and is fixed.
#include "audio/detect/LaneAnalysis.h"
#include "midi/MidiExportSnapshot.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kv6::detect {

// The onset index (0..2303) that places a committed hit of `frameKey`: the
// lane's committed hit's own, else the lane's frame-to-onset map's; none when
// neither holds a valid one (or the lane is outside 0..5).
// Message thread (the committed map's owner), wait-free.
std::optional<std::int32_t> exportOnsetIndex(const map::MapStateRecord& committed, int lane, std::int64_t frameKey) noexcept;

// Appends the analysis's triggers (then its pending triggers that are not
// copies of one) to the six lanes of `out`, each lane in the analysis's own
// order; the own delays come from `committed`. The analysis's delay is 0: map
// frames are on the input's own timeline. Message thread; allocates.
void readExportHits(const map::LaneAnalysis& analysis, const map::MapStateRecord& committed,
                    midi::AnalysedExportHits& out);

// What a fresh export analysis takes besides the map: the six lanes' trigger
// settings records, the map session's rate and the first lane's detector key.
struct ExportBuildInputs {
    std::array<render::TriggerFrontEnd, map::kLaneCount> laneSettings{};
    std::int32_t sessionRate = 44100;
    Al6Key detectorKey{};
};

// Runs the lane detectors over the committed map, without kits,
// profiles or edits still to apply (the map's own removal marks count), and
// reads the result into `out`. False, with `out` untouched, when the map holds
// no hit in any lane. Message thread; allocates.
bool freshExportAnalysis(const map::MapStateRecord& committed, const ExportBuildInputs& in,
                         midi::AnalysedExportHits& out);

}  // namespace kv6::detect
