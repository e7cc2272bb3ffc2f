#pragma once
// The session backend's helpers that serve single operations: the hit-feature
// lookup and queue test, a lane's analysis audio, a kit sample's gain in a lane,
// the next hit after a position, a kit path's stem, the analysed and covered spans
// of a lane, and holding the lanes' analysis. Message thread unless a function says
// otherwise.
#include "analysis/map/session/MapSession.h"
#include "ui/edit/model/EditBackend.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace kv6 {
class Instrument;
}
namespace kv6::render {
class RenderEngine;
}

namespace kv6::ui::edit {

struct LaneGainSettings;

// A hit's analysis window in analysis samples, and the frame that means "no end".
inline constexpr std::int64_t kProfileWindow = map::kProfileLength;
inline constexpr std::int64_t kNoFrame = std::numeric_limits<std::int64_t>::max();

// Bank 0's detection parameters as the session stores them, sanitised. Wait-free.
DetectionParams sessionDetection(const map::MapSession& session) noexcept;

// The block key of a hit frame: the block of its profile window when the frame ends
// one (frame / d = 767 + 256 k gives k), else -1. Wait-free.
std::int64_t profileBlockKey(std::int64_t frame, std::int64_t decimation) noexcept;

// 32-bit FNV-1a over the bit patterns of the first two floats of frames from..to
// (a negative from starts at 0; frames past the end feed two zeros). Wait-free.
std::uint32_t frameHash(const std::vector<map::FrameFeature>& frames, std::int64_t from, std::int64_t to) noexcept;

// The hit-feature key of a hit: lane, kit bank (the key keeps the lane itself),
// hit frame, window start and rate.
map::AnalysisKey hitFeatureKey(std::uint8_t lane, bool kitBank, std::int64_t frame, std::int64_t windowStart,
                               std::int32_t rate) noexcept;

// The hit-feature cache's answer for a key: 0 absent, 1 pending, 2 copied into out,
// 3 failed. 0 for a lane above 5 or an out of fewer than map::kHitPayloadFloats floats.
// Locks the cache's mutex.
std::int32_t lookupHitFeatures(map::AnalysisQueue& cache, const map::AnalysisKey& key, float* out,
                               std::size_t capacity);

// Whether the hit-feature cache takes another job now (not stopped, fewer than 128
// waiting). Locks the cache's mutex.
bool featureQueueOpen(map::AnalysisQueue& cache);

// The largest enabled engine delay, at least 0; 0 without an engine. Any thread, wait-free.
std::int64_t maxEngineDelay(const render::RenderEngine* engine) noexcept;

// The session's analysis is on and the lane's map source exists with no run going.
bool laneAnalysisIdle(const map::MapSession& session, int lane);

// Reads [start, start + count) of the lane through its map source as the mean of each
// stereo pair: 1 filled, anything else the source's own answer (0 when there is no
// source or the read had the wrong length). out is emptied first. Allocates.
std::int32_t readLaneAnalysisAudio(const map::MapSession& session, int lane, std::int64_t start, std::int64_t count,
                                   std::vector<float>& out);

// The gain the lane applies to a kit sample: 1 without an instrument or for a sample
// number outside 1..sampleCount; signed by the lane's polarity against the engine's.
// Any thread, wait-free.
float sampleGain(const LaneGainSettings& lane, const Instrument* instrument, std::int32_t sampleNumber, bool usePeak,
                 float velocity, float altLevel) noexcept;

// The smallest refined position of the lane's other hits above `position` that differs
// from the hit's own; -1 when none. kitModeFrames (may be null) are skipped.
// Wait-free.
std::int64_t nextHitAfter(const HitMap& map, std::int64_t decimation, const std::set<std::int64_t>* kitModeFrames,
                          const HitKey& key, std::int64_t position) noexcept;

// The file name of a path without its last extension: "/kits/Big Room.live.zem" gives
// "Big Room.live"; a name whose only dot is its first character stays whole; a path
// ending in a separator gives "". Any thread; allocates.
std::string fileStem(const std::string& path);

// The lane's analysed frame ranges in session samples (x 256 x decimation,
// saturating), sorted by start. Allocates.
std::vector<CoverageSpan> analysedSpans(const std::array<map::SpanList, map::kLaneCount>& covered, int lane,
                                        std::int64_t decimation);

// The lane's settled spans intersected with the analysed spans, with the lane's
// pending windows added, normalised. Allocates.
std::vector<CoverageSpan> coveredSpans(const map::LaneSpanSet& record, int lane, const std::vector<CoverageSpan>& analysed);

// Holds the lanes' map runs (running ones are cancelled) or lets them resume (lanes
// with pending input start a run with bank 0's detection settings). Nothing when the
// session already is in that state. Allocates.
void holdLaneAnalysis(map::MapSession& session, bool hold);

}  // namespace kv6::ui::edit
