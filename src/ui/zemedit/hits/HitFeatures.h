#pragma once
// Finds the single hits of a mono drum recording: onset, end, levels and a coarse band
// fingerprint per hit. Adding a recording splits it by these, live capture does the same,
// and the sample editor's auto-trim keeps the loudest. No state of its own: any thread.
#include <cstdint>
#include <vector>

namespace kv6::ui::zemedit::logic {

struct HitSegment {
    std::int64_t start = 0;  // onset, 0 <= start <= n - 1
    std::int64_t end = 0;    // first sample after the hit
    float peak = 0.0f;       // largest |x| over [start, end)
    float rms = 0.0f;        // over [start, end)
    std::vector<float> bandDb;   // 12 bands after the onset, NaN where nothing rises above the floor
    std::vector<float> floorDb;  // 12 background levels, +6 dB
};

// In and out for one call; made fresh by each caller.
struct HitFeatureContext {
    std::vector<float> lastFloorDb;    // the floors of the last hit measured
    std::vector<float> noiseSpectrum;  // 513 magnitudes of the quietest 1024-sample blocks
    double sampleRate = 44100.0;
};

// The hits in ascending start order; nothing (and the context untouched) for fewer than
// 4096 samples or a rate <= 0. Any thread; allocates; throws std::bad_alloc.
std::vector<HitSegment> analyzeHitFeatures(HitFeatureContext& context, const float* samples, std::uint64_t n,
                                           double rate);

// The outlier stage's band template of the listed segments: per band the median of the
// present values, NaN where fewer than half have one; zeros for no indices. Any thread.
std::vector<float> bandTemplate(const std::vector<HitSegment>& segments, const std::vector<std::size_t>& indices);

// Spectral-shape distance of a segment to a template, in dB after a level match;
// -1 when fewer than two bands are present in both. Any thread.
double bandDistance(const HitSegment& segment, const std::vector<float>& bandTemplate);

// Fills end, peak, rms, bandDb and floorDb of every segment from its start, the 5 ms RMS
// track (window win5, noise floor noiseFloor) and the context's noise spectrum. Any thread.
void measureHitSegments(std::vector<HitSegment>& segments, const float* samples, std::uint64_t n,
                        HitFeatureContext& context, const std::vector<float>& rms5, std::int64_t win5,
                        float noiseFloor);

}  // namespace kv6::ui::zemedit::logic
