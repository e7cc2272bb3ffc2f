#pragma once
// The live lane's input filter chain as the lane stage runs it: the lane's
// gate, pre-equaliser and pre-shaper (the same chain the map analyses with),
// run in place on the stage's copies of the lane input, with the largest
// magnitude of each stage raised per analysis window so the mixer can show
// where the chain cut or lifted a hit.
#include "analysis/dsp/LaneFilterChain.h"

#include <array>
#include <cstdint>

namespace kv6::map {

inline constexpr std::int32_t kPeakChannels = 7;
inline constexpr std::int32_t kSegmentWindows = 1024;

// The peak channels of one analysis window.
enum PeakChannel : std::int32_t {
    InputPeak = 0,      // the lane input, either channel
    AfterGatePeak = 1,  // after the gate
    AfterEqPeak = 2,    // after the pre-equaliser
    OutputPeak = 3,     // the chain output
    GateOpenPeak = 4,   // the gate's envelope, 0 closed to 1 open (0 while the gate is off)
    ShaperLiftPeak = 5, // largest shaper gain above 1
    ShaperCutPeak = 6,  // largest shaper gain below 1, as 1 - gain
};

// How one segment falls on the analysis windows: window 0 is the window left
// open by the previous segment (openFill samples of it already passed), so
// segment sample i lies in window (openFill + i) / windowLength. Only the
// first `windows` windows are raised; samples past them are not looked at.
struct WindowPeaks {
    std::array<float*, kPeakChannels> channels{};  // kSegmentWindows floats each
    std::int32_t windowLength = 0;
    std::int32_t openFill = 0;
    std::int32_t windows = 0;
};

// The magnitude key of a sample: its bits without the sign, NaN as 0, so the
// largest key is the largest magnitude and infinity still wins. Any thread, wait-free.
std::uint32_t magnitudeKey(float x) noexcept;

// Raises peaks[w] of every touched window to the largest magnitude of a and b
// (b may be null) over the window's samples; keys compare as unsigned bit
// patterns. Audio thread, wait-free.
void raiseWindowPeaks(float* peaks, const WindowPeaks& layout, const float* a, const float* b, std::int32_t n) noexcept;

// How a gain signal is read for its peaks: as it is, as its lift above 1
// (gain - 1) or its cut below 1 (1 - gain).
enum class GainReading : std::uint8_t { Value, Lift, Cut };

// Raises peaks[w] to the largest reading of the gain signal over the window's
// samples; readings at or below the peak (NaN included) leave it.
// Audio thread, wait-free.
void raiseGainPeaks(float* peaks, const WindowPeaks& layout, const float* gain, GainReading reading,
                    std::int32_t n) noexcept;

// The scope focus kinds that tap a stage: 1 after the gate, 2 after the
// pre-equaliser, 3 after the pre-shaper.
struct LaneInputChain {
    dsp::LaneFilterChain& chain;

    // Runs gate, pre-equaliser and pre-shaper in place on left/right (the
    // stage's copies of the lane input), writes the mono mid of the result
    // into `output`, copies the stage `focusKind` selects into the focus pair
    // (when both are given) and raises the peak channels 1, 2, 4, 5 and 6 of
    // `peaks`; the caller raises 0 and 3. Non-finite input samples become 0
    // first (one would stay in every filter state) and are returned as a
    // count. gateWork and shaperWork hold n floats each. A chain refused its
    // rate passes the copies through untouched. Audio thread, wait-free.
    std::uint64_t process(float* left, float* right, float* output, float* focusLeft, float* focusRight,
                          std::uint8_t focusKind, float* gateWork, float* shaperWork, std::int32_t n,
                          const WindowPeaks& peaks) noexcept;
};

}  // namespace kv6::map
