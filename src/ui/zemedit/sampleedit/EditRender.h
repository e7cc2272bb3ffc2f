#pragma once
// The sample editor's document and what it makes of the source audio: the render of the
// trimmed region, its level, the applied full-length audio, the silence bounds, the
// readout texts and the geometry of the wave and overview. Free functions without state:
// any thread, they allocate only where a result is a buffer or a text (the render also
// takes its fade curves and one block of scratch).
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit {

enum class FadeShape : std::uint8_t { smooth = 0, linear = 1, exponential = 2 };
enum class ChannelMode : std::uint8_t { none = 0, swapLR = 1, sumToMono = 2 };

// The undoable document of one edited sample; copied by value, compared field by field.
struct SampleEditState {
    std::int64_t trimStart = 0;
    std::int64_t trimEnd = 0;  // exclusive
    double fadeInMs = 0.0;
    double fadeOutMs = 0.0;
    FadeShape fadeShape = FadeShape::smooth;
    double gainDb = 0.0;
    bool normalize = false;
    bool reverse = false;
    bool removeDc = false;
    ChannelMode channelMode = ChannelMode::none;

    bool operator==(const SampleEditState&) const = default;
};

// Read-only interleaved source audio.
struct PcmView {
    const float* samples = nullptr;
    std::int64_t frames = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
};

struct RegionLevel {
    float peak = 0.0f;
    double rms = 0.0;
};

inline constexpr double kNormalizePeak = 0.9660508789898133;  // -0.3 dBFS
inline constexpr double kMaxFadeMs = 2000.0;

// The fade curve at t in [0, 1].
double fadeShapeAt(FadeShape shape, double t);
// The means of the first eight channels over the trimmed region; zeros without removeDc.
std::array<double, 8> dcOffsets(const SampleEditState& state, const PcmView& pcm);
// Peak and RMS of the processed region before gain and fades.
RegionLevel measureRegion(const SampleEditState& state, const PcmView& pcm);
// The same with the region's DC offsets (dcOffsets of this state and source) already known.
RegionLevel measureRegion(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc);

// A region's DC offsets and level for one source, kept while the inputs they depend on
// stay the same (the source never changes while the editor is open).
struct RegionMeasure {
    std::array<double, 8> dc{};
    RegionLevel level;
    // Two passes over the region: the offsets, then the level.
    static RegionMeasure of(const SampleEditState& state, const PcmView& pcm);
    // Whether a measure made for state a is also state b's.
    static bool sameInputs(const SampleEditState& a, const SampleEditState& b);
};

// The edited trimmed region, (trimEnd - trimStart) frames of `channels`; empty when there
// is nothing to render.
std::vector<float> renderEdit(const SampleEditState& state, const PcmView& pcm);
// The same render, bit for bit, with the measure of this state and source already made:
// one pass over the region instead of up to three.
std::vector<float> renderEdit(const SampleEditState& state, const PcmView& pcm, const RegionMeasure& kept);
// The envelope's base: the dB gain, or the normalize factor when the region is not silent.
double baseGain(const SampleEditState& state, float peak);
// The full-length audio the Apply answer hands over: the source with the region
// rendered in place; empty when only the bounds (or the fade shape) changed.
std::vector<float> composeAppliedAudio(const SampleEditState& state, const PcmView& pcm);
std::vector<float> composeAppliedAudio(const SampleEditState& state, const PcmView& pcm, const RegionMeasure& kept);
// The document's limits: start inside the audio, end above it, fades 0..2000 ms.
SampleEditState clampEditState(SampleEditState next, std::int64_t frames);
// [start, end) from the first frame at or above `threshold` to 10 ms past the last.
std::pair<std::int64_t, std::int64_t> silenceBounds(const PcmView& pcm, double threshold);
// The render's factor at a source frame: 1 outside the trim.
double envelopeAt(const SampleEditState& state, const PcmView& pcm, float regionPeak, std::int64_t frame);

// "−6.0 dB", "+1.5 dB", "−∞ dB" at or below 1e-9.
juce::String formatDb(double linear);
// "44.1 kHz  ·  24-bit  ·  stereo  ·  850.3 ms", then "  ·  " and the detail when given.
juce::String factsLine(std::int32_t rate, std::int32_t bits, std::int32_t channels, std::int64_t frames,
                       const juce::String& detail);
// START, END, LENGTH, PEAK, RMS, CLIPS and the processing tags; clips set when the
// scaled peak is above full scale.
juce::String readoutLine(const SampleEditState& state, std::int32_t rate, RegionLevel level, double factor,
                         bool& clips);
// A typed number: keeps `allowed` characters, a leading minus (ASCII or U+2212) when
// negatives are allowed, and reads the leading number (0 when there is none).
double readTypedNumber(const juce::String& text, bool allowNegative);

// The visible part of the sample after the view limits.
struct ViewRange {
    double start = 0.0;
    double length = 1.0;
};
ViewRange limitView(double start, double length, std::int64_t frames, int waveWidth);

enum class WaveZone : std::uint8_t { none = 0, startHandle, endHandle, fadeInTab, fadeOutTab, pan };
// What the pointer at (x, y) of a w px wide wave is over.
WaveZone zoneAt(const SampleEditState& state, std::int32_t rate, ViewRange view, int w, int x, int y);
// The x of a fade tab (fade-in when `in`), clamped into [14, w - 14] when on screen.
double fadeTabX(const SampleEditState& state, std::int32_t rate, ViewRange view, int w, bool in);
// The nearest zero crossing within 2 ms and 2 px of frame t, else t.
std::int64_t snapToZeroCrossing(const PcmView& pcm, std::int64_t t, double viewLength, int w);
// The ruler's major step in ms for this many ms per pixel.
double tickStepMs(double msPerPixel);
// The frames [a, b) one overview column of a W px strip covers.
std::pair<std::int64_t, std::int64_t> overviewColumn(int x, int width, std::int64_t frames);
// The largest processed |sample| of frames [a, b) over every lane, as the overview column
// draws it: the wave's reading of the source (reverse inside the trim, DC, channel mode).
float overviewPeak(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc,
                   std::int64_t a, std::int64_t b);

}  // namespace kv6::ui::zemedit
