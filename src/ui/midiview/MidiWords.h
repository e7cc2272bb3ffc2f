#pragma once
// The plain values behind the MIDI page's hooks: the tempo it shows, the preview
// request word, the detection rate, the page's change token, the decoded last live
// hit and the tom ranges' song data. Any thread; no lock; only tomRangesSong allocates.
#include "ui/midiview/MidiViewHooks.h"

#include "analysis/map/signal/TomSplitFit.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::ui::midiview {

inline constexpr double kMinTempo = 20.0;
inline constexpr double kMaxTempo = 300.0;
inline constexpr double kDefaultTempo = 120.0;

// A tempo the page may show: 120 when not finite, else clamped to 20..300 bpm.
double clampTempo(double bpm) noexcept;
// The page's tempo: the standalone tempo in the standalone application, else the
// host's last tempo when above 0, else 120; then clampTempo.
double shownTempo(bool standalone, double standaloneBpm, double hostBpm) noexcept;

// The rate the detector runs at: the processor's rate (48000 when 0 or less) over the
// front end's decimation factor (2, 4 or 8 when decimating a rate above 50 kHz).
double detectionRate(double sampleRate, bool decimating, double decimatorRate) noexcept;

// (generation x 0x9E3779B9) XOR the low 32 bits of the source key.
std::uint32_t changeToken(std::uint32_t generation, std::int64_t sourceKey) noexcept;

// A lane's packed last-hit word: serial w >> 8, articulation w & 7, bit 7 from the
// splits, detected (w >> 3) & 7 when bit 6 is set, else -1.
LastArticulationInfo decodeLastHit(std::uint32_t word, float measure) noexcept;
// What lastArticulation answers for a lane without a live classification.
LastArticulationInfo noLastHit() noexcept;

// The tom ranges' data from the collected records: positions over the song (0.5 when
// all records share one time) and the fit of their pitches when `fit` gives one.
// Splits off or the LIVE input mode give an empty song with the default splits.
tomranges::Song tomRangesSong(bool splitsEnabled, bool liveMode, const std::vector<detect::TomPitch>& records,
                              const std::function<detect::TomSplitFit(const std::vector<float>&)>& fit);

}  // namespace kv6::ui::midiview
