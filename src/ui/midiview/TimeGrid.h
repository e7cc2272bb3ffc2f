#pragma once
// The piano roll's musical time: bar and beat ticks over a view, the ruler's
// time-mode ticks, snap-line positions, the grid step of the grid chip, snapping of
// times (to the roll's own tempo or to the host's bars and beats) and time texts.
// Pure functions of a tempo record and a view; any thread, allocating only their lists.
#include "midi/HostTimeMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::midiview {

// The roll's recording tempo and meter, its sample rate and the host's time map when
// the host gives one.
struct TempoRecord {
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double sampleRate = 44100.0;
    std::shared_ptr<const midi::HostTimeMap> hostTimeMap;

    double samplesPerBeat() const { return sampleRate * 60.0 / bpm; }
    double samplesPerMeterBeat() const { return samplesPerBeat() * 4.0 / denominator; }
    double barSamples() const { return numerator * samplesPerMeterBeat(); }
};

// The visible span: start, zoom and grid width; it ends at start + llround(width x spp).
struct ViewSpan {
    std::int64_t start = 0;
    double samplesPerPixel = 100.0;
    int gridWidth = 800;
    std::int64_t end() const;
};

struct BarTick {
    std::int64_t time = 0;
    std::int32_t bar = 1;
    std::int32_t beat = 1;
    bool isBar = false;
    bool label = false;
};

namespace grid {

inline constexpr std::size_t kTickCap = 4096;
inline constexpr std::size_t kSnapLineCap = 8192;

// Bar and beat ticks over the view, from the fixed tempo or the host map.
std::vector<BarTick> buildBarTicks(const ViewSpan& view, const TempoRecord& tempo);
// The ruler's "Time" ticks at a sample rate (44100 when not above 0).
std::vector<BarTick> timeModeTicks(const ViewSpan& view, double rate);
// Where the snap grid lines of a snap index (chip id - 1, clamped 0..8) lie.
std::vector<std::int64_t> snapLines(const ViewSpan& view, const TempoRecord& tempo, int snapIndex);
// "%d:%d:%03d": bar, beat and tick (480 per beat).
std::string formatBarsBeats(std::int64_t time, const TempoRecord& tempo);
// "%d:%06.3f": minutes and seconds of a time at a rate (44100 when not above 0).
std::string formatMinutesSeconds(std::int64_t time, double rate);
// The record with the host map's tempo and meter at a time, without the map.
TempoRecord tempoAt(const TempoRecord& tempo, std::int64_t time);
// The AUTO step in samples: the first of 1/8, 1/4, 1/2, 1 and 2 beats at least 14 px
// wide, else a bar.
double autoStep(const TempoRecord& tempo, double samplesPerPixel);
// The grid chip's step in samples (ids 1 AUTO .. 9 1/16T; out-of-range ids clamp).
double gridStep(int chipId, const TempoRecord& tempo, double samplesPerPixel);
// The chip's division index 0..8.
int divisionIndex(int chipId);
// A time snapped to the chip's grid; unchanged when snapping is off or Command is held.
std::int64_t snapTime(std::int64_t time, bool snapOn, bool command, int chipId, const TempoRecord& tempo,
                      double samplesPerPixel);
// A time snapped to the host's bars and beats (beats not in (0, bar]: the bar), >= 0.
std::int64_t snapToHostGrid(std::int64_t time, const midi::HostTimeMap& map, double beats);

}  // namespace grid
}  // namespace kv6::ui::midiview
