#pragma once
// Whether a published lane analysis already covers the block about to be
// rendered: an offline render waits while frames near the block are still
// being analysed, or while a lane's polarity changed since the analysis was
// built and its triggers near the block have not been moved yet.
#include "audio/block/BlockTransport.h"
#include "audio/detect/LaneAnalysis.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// One byte per lane: the polarity flag the lane's render state holds now.
using LanePolarityFlags = std::array<std::uint8_t, map::kLaneCount>;

// True while the analysis still lacks the block [position, position + frames)
// of the transport (converted to analysis frames), or the same length from the
// loop start when the loop is valid. No analysis: false. No valid position
// while something is pending: true. `polarity` may be null.
// Any thread, wait-free (the analysis is immutable once published).
bool planLacksRange(const map::LaneAnalysis* analysis, const TransportRecord& transport, std::int64_t frames,
                    const LanePolarityFlags* polarity) noexcept;

// True when some lane has a deferred frame in [a - lookAhead, b + lookAhead).
// Any thread, wait-free.
bool planHasPendingRange(const map::LaneAnalysis& analysis, std::int64_t a, std::int64_t b) noexcept;

// True when some lane whose polarity flag differs from the analysis' has a
// trigger whose start key lies in [a - lookAhead, b + lookAhead); false without
// flags or when the analysis does not keep unmoved triggers.
// Any thread, wait-free.
bool planHasPendingLaneHits(const map::LaneAnalysis& analysis, std::int64_t a, std::int64_t b,
                            const LanePolarityFlags* polarity) noexcept;

}  // namespace kv6::render
