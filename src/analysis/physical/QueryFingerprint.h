#pragma once
// The fingerprint of a query recording (for example the hits captured on a lane),
// made the way one layer of a kit fingerprint is made, over the window of the
// query's length mode.
#include "analysis/physical/Cd6.h"
#include "analysis/physical/ScoreTables.h"

#include <cstdint>
#include <optional>

namespace kv6::physical {

struct QueryFingerprint {
    std::optional<PhysicalDescriptor> descriptor;  // absent when the recording is too short or silent
    std::optional<Cd6> fingerprint;                 // present with the descriptor
    int lengthMode = 0;                             // clamped to 0..2
    float duration = 0.0f;                          // the window's length in seconds
};

// Resamples to 44.1 kHz, trims before the onset, takes the window of the length
// mode (88200, 2304 or 1058 samples), peak-normalises it and fingerprints it for
// drum type 0..4. Fewer than 512 samples after the trim or a silent window give
// nothing. Throws the resampler's and the stages' std::exceptions (a rate over
// 384 kHz, more than five seconds, a sample that is not finite).
// Any thread (per-thread FFT plans); allocates.
QueryFingerprint prepareQueryFingerprint(const QueryAudio& query, std::uint8_t drumType);

}  // namespace kv6::physical
