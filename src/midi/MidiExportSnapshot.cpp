/*
 * Gathers tempo, meter, note map, velocity settings and detected hits from a source into one
 * snapshot. Settings are read first, so they are filled in even when no analysis is available and
 * the hit lists stay empty. Hits then come by one of two routes: a fresh analysis, whose unfixed
 * hits are refined and which can set the anchor, or the current analysis, whose hits are only
 * shifted back by their delays. The small numeric helpers bound tempo, velocity and refined
 * position on the way in.
 */
#include "midi/MidiExportSnapshot.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kv6::midi {
namespace {

constexpr std::array<std::string_view, kExportLanes> kLaneWords{"kick", "snare", "hat", "toms", "ride", "crash"};

// Joins lane word and suffix, so lane 0 with "tracking" gives "kick.tracking". The lane is not
// checked here; it must be 0..5.
std::string paramId(int lane, std::string_view suffix)
{
    std::string id(kLaneWords[static_cast<std::size_t>(lane)]);
    id += '.';
    id += suffix;
    return id;
}

}  // namespace

std::string_view exportLaneWord(int lane) noexcept
{
    return lane >= 0 && lane < kExportLanes ? kLaneWords[static_cast<std::size_t>(lane)] : std::string_view{};
}

double exportTempo(bool standalone, double standaloneBpm, double hostBpm) noexcept
{
    // A host tempo of 0 or NaN fails the comparison and becomes 120, while a standalone tempo of 0
    // is clamped to 20.
    double bpm = standalone ? standaloneBpm : (hostBpm > 0.0 ? hostBpm : 120.0);
    if (!std::isfinite(bpm))
        bpm = 120.0;
    return std::clamp(bpm, 20.0, 300.0);
}

float trackedVelocity(float tracking, float velocity) noexcept
{
    const float v = tracking * velocity + (1.0f - tracking) * 0.5f;
    // Tested before the clamp, since std::clamp would hand a NaN through.
    if (std::isnan(v))
        return 0.5f;
    return std::clamp(v, 0.0f, 1.0f);
}

std::int64_t refinedPosition(std::int64_t position, std::int32_t windowIndex, std::int64_t factor) noexcept
{
    // Index 2303 means no shift; each step below it moves the hit back by factor samples. Index
    // 2300 with factor 2 gives (2303 - 2300) x 2 = 6, so position 100 becomes 94 and position 5
    // becomes 0.
    const std::int64_t back = static_cast<std::int64_t>(2303 - std::clamp(windowIndex, 0, 2303)) * std::clamp<std::int64_t>(factor, 1, 8);
    if (position < 0)
        return 0;
    return position - back < 0 ? 0 : position - back;
}

bool MidiExportSnapshot::hasHits() const noexcept
{
    return std::any_of(hits.begin(), hits.end(), [](const auto& lane) { return !lane.empty(); });
}

int MidiExportSnapshot::exportedLane() const noexcept { return std::clamp(lane, 0, kExportLanes - 1); }

bool MidiExportSnapshot::exportsAHit() const noexcept
{
    return allLanes ? hasHits() : !hits[static_cast<std::size_t>(exportedLane())].empty();
}

void MidiExportSnapshot::collect(MidiExportSnapshot& out, const MidiExportSource& src, int lane,
                                 MidiExportAnchor* anchor)
{
    if (anchor != nullptr)
        anchor->reset();
    out = MidiExportSnapshot{};
    out.sampleRate = src.sampleRate();
    const bool standalone = src.isStandalone();
    out.bpm = exportTempo(standalone, src.standaloneBpm(), src.hostBpm());

    // Live below 0.5, Drum below 1.5, else (NaN and a missing parameter too) Kit.
    const float mode = src.parameter("input.mode").value_or(2.0f);
    const bool kit = !(mode < 1.5f);
    out.allLanes = kit;
    out.oneTrack = (src.oneTrackFlag() & 0xFF) != 0;
    out.lane = lane;
    out.noteMap = src.noteMap();
    // A standalone snapshot keeps the default 4/4 and no time map.
    if (!standalone) {
        out.meterNumerator = src.hostMeterNumerator();
        out.meterDenominator = src.hostMeterDenominator();
        out.timeMap = src.hostTimeMap();
    }

    std::array<float, kExportLanes> tracking{};
    for (int i = 0; i < kExportLanes; ++i) {
        const auto i_ = static_cast<std::size_t>(i);
        out.velocityOffsets[i_] = src.parameter(paramId(i, "midi.veloff")).value_or(0.0f);
        // Percent to 0..1. A missing parameter gives 0, which puts the lane's hits at velocity
        // 0.5.
        tracking[i_] = src.parameter(paramId(i, "tracking")).value_or(0.0f) / 100.0f;
    }

    AnalysedExportHits analysis;
    // A worker that doesn't exist does not block the fresh route; only one that exists and has
    // failed does.
    const bool fresh = kit && !(src.modelWorkerExists() && src.modelWorkerFailed());
    if (!fresh) {
        if (!src.currentAnalysis(analysis))
            return;
        for (int i = 0; i < kExportLanes; ++i) {
            const auto i_ = static_cast<std::size_t>(i);
            auto& dst = out.hits[i_];
            dst.reserve(analysis.lanes[i_].size());
            for (const auto& h : analysis.lanes[i_]) {
                std::int64_t delay = 0, pos = 0;
                // Position 1000 with delays 64 and 200 gives 736; a negative result is raised to 0
                // below.
                if (__builtin_add_overflow(static_cast<std::int64_t>(h.ownDelay), analysis.delay, &delay)
                    || __builtin_sub_overflow(h.position, delay, &pos))
                    pos = delay > 0 ? 0 : h.position;  // saturates; only a huge delay gets here
                dst.push_back({std::max<std::int64_t>(pos, 0), trackedVelocity(tracking[i_], h.velocity), h.tone,
                               h.length, h.articulation});
            }
        }
        return;
    }

    if (!src.freshAnalysis(analysis))
        return;
    const std::int64_t factor = src.decimationFactor();
    for (int i = 0; i < kExportLanes; ++i) {
        const auto i_ = static_cast<std::size_t>(i);
        auto& dst = out.hits[i_];
        dst.reserve(analysis.lanes[i_].size());
        for (const auto& h : analysis.lanes[i_]) {
            std::int64_t pos = std::max<std::int64_t>(h.position, 0);
            if (h.fixed == 0) {
                if (const auto w = src.refinementWindow(i, h.frameKey))
                    pos = refinedPosition(h.position, *w, factor);
            }
            dst.push_back({pos, trackedVelocity(tracking[i_], h.velocity), h.tone, h.length, h.articulation});
            // Lane -1 marks an unset anchor, so the first match in lane order wins, not the
            // earliest in time. The unrefined position is compared.
            if (anchor != nullptr && anchor->lane == -1 && h.fixed == 0 && h.position == h.frameKey) {
                const MapStamps stamps = src.mapStamps();
                anchor->lane = i;
                anchor->position = h.frameKey;
                anchor->tag = h.tag;
                anchor->mapRevision = stamps.mapRevision;
                anchor->sessionRate = stamps.sessionRate;
                anchor->spanRevision = stamps.spanRevision;
                anchor->mapWord = stamps.mapWord;
            }
        }
        // Refinement moves hits by differing amounts and can reorder them; the stable sort keeps
        // ties in analysis order.
        std::stable_sort(dst.begin(), dst.end(),
                         [](const ExportHit& a, const ExportHit& b) { return a.position < b.position; });
    }
}

}  // namespace kv6::midi
