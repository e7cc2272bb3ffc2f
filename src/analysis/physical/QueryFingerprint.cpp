/*
 * Turns raw query audio into a one-layer fingerprint: resample, find the onset, cut a window,
 * scale it to peak 1, then derive the descriptor and the fingerprint from that same window. Both
 * early returns leave the two optionals empty, with lengthMode already set.
 */
#include "analysis/physical/QueryFingerprint.h"

#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/Extraction.h"
#include "analysis/physical/LayerAnalysis.h"
#include "format/instruments/DrumType.h"

#include <algorithm>
#include <cmath>

namespace kv6::physical {

QueryFingerprint prepareQueryFingerprint(const QueryAudio& query, std::uint8_t drumType)
{
    QueryFingerprint out;
    out.lengthMode = std::clamp(query.lengthMode, 0, 2);
    const std::vector<float> resampled =
        resampleForAnalysis(query.samples.data(), query.samples.size(), static_cast<unsigned>(std::max(query.sampleRate, 0)));
    const std::size_t n = resampled.size();
    // Bounds the onset search to the start of the recording: at 44100 Hz the quotient is 2304, so
    // 2432 samples are scanned; at 48000 Hz it rounds up to 2117, so 2245.
    const double limit = std::ceil(101606400.0 / static_cast<double>(query.sampleRate)) + 128.0;
    const std::size_t scan = std::min<std::size_t>(n, static_cast<std::size_t>(limit));
    // Capping at n keeps the unsigned subtraction below from wrapping.
    const std::size_t skip = std::min(n, findOnsetOffset(resampled.data(), static_cast<int>(scan)));
    const std::size_t remaining = n - skip;
    // At 44.1 kHz these last 2 s, about 52 ms and about 24 ms; a shorter remainder is used
    // unpadded.
    static constexpr std::size_t kWindow[3] = {88200, 2304, 1058};
    if (remaining < 512)
        return out;
    std::vector<float> window(resampled.begin() + static_cast<std::ptrdiff_t>(skip),
                              resampled.begin() + static_cast<std::ptrdiff_t>(skip + std::min(remaining, kWindow[out.lengthMode])));
    float peak = 0.0f;
    for (float v : window)
        peak = std::max(peak, std::fabs(v));
    // Also keeps the division below away from a zero peak.
    if (static_cast<double>(peak) <= 1e-9)
        return out;
    for (float& v : window)
        v /= peak;

    PhysicalDescriptor descriptor{};
    describeSample(descriptor, window.data(), window.size(), drumType);
    out.descriptor = descriptor;
    out.duration = static_cast<float>(window.size()) / 44100.0f;

    Cd6 fp;
    fp.fingerprintClass = lib::fingerprintClassOf(lib::drumTypeFromInt(drumType));
    fp.descriptor = descriptor;
    const std::vector<double> x = toNormalisedDoubles(window.data(), window.size());
    const Sonogram sonogram = computeSonogram(x.data(), x.size(), fp.fingerprintClass);
    combineSonograms(sonogram, nullptr, fp);
    // A query has a single layer, so the spread is a constant, not a measurement.
    for (auto& row : fp.dynamicSpread)
        row.fill(1.5f);
    fp.layers.resize(1);
    computeLayer(fp.layers[0], x.data(), x.size(), true);
    out.fingerprint = std::move(fp);
    return out;
}

}  // namespace kv6::physical
