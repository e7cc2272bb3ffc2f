#pragma once
// Rational windowed-sinc resampling of one channel.
//
// Output j lies at input position j * inFactor / outFactor (the rates reduced by
// their greatest common divisor), with no delay. Each output is the dot product
// of `taps` inputs, indexes floor(pos) - taps/2 + 1 .. floor(pos) + taps/2, with
// a Kaiser-windowed sinc (beta 9) whose cut-off is the lower of the two Nyquist
// frequencies; every phase is normalised to unity gain at 0 Hz. Inputs outside
// what was appended (before the first sample, after the last) count as zeros.
// Phases are exact when outFactor <= 8192, otherwise interpolated linearly
// between 1024 phase steps. Phase tables are shared process-wide.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::core {

struct SincPhaseTable {
    std::int32_t taps = 0;
    std::int32_t rows = 0;  // outFactor when exact, else 1025
    bool exact = true;
    std::vector<float> coefficients;  // rows x taps; row r is phase r / (rows or 1024)

    const float* row(std::int32_t r) const noexcept { return coefficients.data() + static_cast<std::size_t>(r) * taps; }
};

inline constexpr std::int32_t kMaxExactPhases = 8192;
inline constexpr std::int32_t kInterpolatedPhaseSteps = 1024;
inline constexpr double kSincKaiserBeta = 9.0;

// The shared table for a reduced ratio (built on first use, under one mutex).
std::shared_ptr<const SincPhaseTable> sincPhaseTable(std::int32_t inFactor, std::int32_t outFactor, std::int32_t taps);

// The filter weight at distance x (in input samples) from the output position,
// before normalisation: cutoff * sinc(cutoff * x) * KaiserWindow(x / (taps / 2)).
double sincKernel(double x, double cutoff, std::int32_t taps) noexcept;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double z) noexcept;

// One channel's state. The fields are public: the render worker primes the input
// history and reads the counters directly.
struct SincResampler {
    std::int32_t taps = 0;
    std::int32_t halfTaps = 0;
    std::int32_t inFactor = 1;
    std::int32_t outFactor = 1;
    std::uint8_t passThrough = 1;
    std::uint8_t exactPhase = 1;
    std::uint8_t used = 0;
    std::shared_ptr<const SincPhaseTable> table;
    std::vector<float> buffered;     // input samples from inputOrigin on
    std::int64_t inputOrigin = 0;    // input index of buffered[0]; -n after priming n samples
    std::int64_t produced = 0;       // outputs rendered so far
    std::int64_t totalInput = 0;     // input samples appended by process

    // Sets up rateA -> rateB with the given taps (at least 2, rounded up to even).
    // A rate below 1, or equal rates, give a pass-through state. Clears the input
    // and the counters; `used` is 0 afterwards.
    void reset(std::int32_t rateA, std::int32_t rateB, std::int32_t taps);

    // Places n samples of history before the first input (input indexes -n .. -1).
    // Call after reset and before the first process.
    void prime(const float* history, std::size_t n);

    // Appends n inputs; out receives every output whose window is now complete
    // (a plain copy when passing through). out is replaced, not appended to.
    void process(std::vector<float>& out, const float* in, std::size_t n);

    // Appends outputs produced .. upTo-1 to out, with zeros for inputs not yet
    // appended; returns how many it produced (0 when passing through).
    std::size_t render(std::vector<float>& out, std::int64_t upTo);

    // Outputs that together cover `inputs` input samples: the smallest n with
    // floor(n * inFactor / outFactor) >= inputs.
    std::int64_t outputsCovering(std::int64_t inputs) const noexcept;

private:
    void renderRange(std::vector<float>& out, std::int64_t from, std::int64_t to);
    void discardConsumed();
};

// Resamples a whole buffer: reset, process all of it, then flush so that the
// output covers every input (ceil(count * toRate / fromRate) samples). Rates
// below 1 give an empty output.
void resampleSamples(std::vector<float>& out, const float* in, std::size_t count, std::int32_t fromRate,
                     std::int32_t toRate, std::int32_t taps);

}  // namespace kv6::core
