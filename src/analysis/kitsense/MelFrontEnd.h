#pragma once
// The kit classifier's features: 84 log-mel band energies of a 2,048-sample frame at
// 44,100 Hz (periodic Hann window, real FFT, power spectrum, triangular HTK mel bands from
// 20 Hz to 22,050 Hz normalised to unit sum, log10 with a floor of 1e-8).
#include "analysis/dsp/RealFft.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::kitsense {

struct MelBand {
    std::int32_t firstBin = 0;
    std::int32_t endBin = 0;     // one past the last bin
    std::vector<float> weights;  // bins firstBin ... endBin - 1
};

class MelFrontEnd {
public:
    static constexpr int kFrame = 2048;
    static constexpr int kBins = kFrame / 2 + 1;
    static constexpr int kBands = 84;

    // Builds the window, the band table and the FFT plan. Throws E7370 when the plan cannot
    // be made. The building thread; allocates.
    MelFrontEnd();

    // The 84 log band energies of frame (2,048 samples) into out. One thread at a time (it
    // uses the scratch arrays); no lock; no allocation.
    void logBands(const float* frame, float* out) noexcept;

    std::vector<float> window;
    std::vector<MelBand> bands;
    std::vector<float> windowed;  // scratch
    std::vector<float> power;     // bins 0 (0 Hz) ... 1,024 (22,050 Hz)

    // The transform's work block, for the owner's wipe before its memory goes back.
    // The owning thread; no lock.
    std::vector<float>& transformBlock() noexcept { return spectrum_; }

private:
    std::shared_ptr<const dsp::RealFftPlan> plan_;
    std::vector<float> spectrum_;  // the transform's (re, im) pairs, kBins of them
};

}  // namespace kv6::kitsense
