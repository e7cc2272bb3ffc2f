#pragma once
// The resets of the analysis feed: closing what the feed has half-collected,
// clearing the hit table, and the request word through which other threads
// ask the audio thread for either at its next block (so no reset ever writes
// to the rings while the feed does).
#include "audio/feed/AnalysisFeed.h"

#include <cstdint>

namespace kv6::map {

// Closes what the feed has half-collected into its rings (a full ring drops
// and counts), clears the hit table and captures, and moves the pending and
// staged invalidations into the render engine's invalidation ring (a full or
// missing ring loses and counts them).
// Only as the rings' producer: audio thread, wait-free (or while no block runs).
void resetAnalysisState(kv6::render::AnalysisFeed& feed) noexcept;

// Clears every lane's control record and every entry's valid byte; the rate
// and the word stay. Audio thread, wait-free (or while no block runs).
void resetHitTable(kv6::render::HitTable& table) noexcept;

// Asks the audio thread for resets (kResetHitTable, kResetAnalysis) at its
// next block. Any thread, wait-free.
void requestAnalysisReset(kv6::render::AnalysisFeed& feed, std::uint32_t bits) noexcept;

// Runs the requested resets; returns the bits it ran. Audio thread, wait-free.
std::uint32_t takeAnalysisResetRequests(kv6::render::AnalysisFeed& feed) noexcept;

}  // namespace kv6::map
