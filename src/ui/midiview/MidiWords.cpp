/*
 * Computes small values from its arguments alone and keeps nothing between calls. Unusable input
 * gets a default, or an empty result, instead of reaching the caller. The one outside call is the
 * fit callback, which supplies the tom splits.
 */
#include "ui/midiview/MidiWords.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::midiview {

double clampTempo(double bpm) noexcept
{
    // The finite test comes first because std::clamp would hand a NaN straight back.
    return std::isfinite(bpm) ? std::clamp(bpm, kMinTempo, kMaxTempo) : kDefaultTempo;
}

double shownTempo(bool standalone, double standaloneBpm, double hostBpm) noexcept
{
    if (standalone)
        return clampTempo(standaloneBpm);
    // A host tempo of 0 means 120 here, while a standalone tempo of 0 is clamped to 20.
    return clampTempo(hostBpm > 0.0 ? hostBpm : kDefaultTempo);
}

double detectionRate(double sampleRate, bool decimating, double decimatorRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    double factor = 1.0;
    // Picks the smallest factor that brings the rate to 50 kHz or less, stopping at 8: 96000 gives
    // 2, 192000 gives 4.
    if (decimating && decimatorRate > 50000.0)
        factor = decimatorRate * 0.5 <= 50000.0 ? 2.0 : decimatorRate * 0.25 <= 50000.0 ? 4.0 : 8.0;
    return rate / factor;
}

std::uint32_t changeToken(std::uint32_t generation, std::int64_t sourceKey) noexcept
{
    return (generation * 0x9E3779B9u) ^ static_cast<std::uint32_t>(sourceKey);
}

LastArticulationInfo decodeLastHit(std::uint32_t w, float measure) noexcept
{
    LastArticulationInfo info;
    info.serial = static_cast<int>(w >> 8);
    info.articulation = static_cast<int>(w & 7u);
    info.fromSplits = (w & 0x80u) != 0;
    info.measure = measure;
    // For example 0x5CA decodes to serial 5, articulation 2, from the splits, detected 1.
    info.detected = (w & 0x40u) != 0 ? static_cast<int>((w >> 3) & 7u) : -1;
    return info;
}

LastArticulationInfo noLastHit() noexcept { return {}; }

tomranges::Song tomRangesSong(bool splitsEnabled, bool liveMode, const std::vector<detect::TomPitch>& records,
                              const std::function<detect::TomSplitFit(const std::vector<float>&)>& fit)
{
    tomranges::Song song;
    song.splitsEnabled = splitsEnabled;
    song.liveMode = liveMode;
    if (!splitsEnabled || liveMode)
        return song;
    std::vector<float> pitches = detect::tomPitchValues(records.data(), records.size());
    if (fit) {
        const detect::TomSplitFit result = fit(pitches);
        if (result.ok != 0) {
            song.fitValid = true;
            song.fitGroups = result.clusterCount;
            std::copy(result.splitsHz.begin(), result.splitsHz.end(), song.splits);
        }
    }
    song.pitches = std::move(pitches);
    // An empty list has no first or last record to dereference below.
    if (records.empty())
        return song;
    // Records need not be in time order; positions keep the list's order, so frames 100, 300, 200
    // give 0, 1, 0.5.
    const auto [lo, hi] = std::minmax_element(records.begin(), records.end(),
                                              [](const auto& a, const auto& b) { return a.frame < b.frame; });
    const double first = static_cast<double>(lo->frame);
    const double span = static_cast<double>(hi->frame) - first;
    song.positions.reserve(records.size());
    for (const auto& r : records)
        song.positions.push_back(span == 0.0 ? 0.5f : static_cast<float>((static_cast<double>(r.frame) - first) / span));
    return song;
}

}  // namespace kv6::ui::midiview
