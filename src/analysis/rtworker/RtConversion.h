#pragma once
// The audio thread's rate conversion around the real-time model worker, whose model
// works at 44.1 kHz: on the way into the input ring a linear-phase low-pass (above
// 44,101 Hz only) and a windowed-sinc interpolator; on the way out of the seven output
// rows the same interpolator, one tap list shared by every row. Within 1 Hz of 44.1 kHz
// nothing here runs. Every piece of this state belongs to the audio thread; other
// threads ask for a reset only by raising the worker's reset generation.
//
// The loops run on SSE2, or on AVX2 with fused multiply-adds where the processor has
// them (the sums then differ from SSE2's in their last bits). The tap weights are the
// same on both.
#include <array>
#include <cstdint>
#include <vector>

namespace kv6::kitsense {

// The interpolation kernel: T[i] = sinc(i / 99) x (0.5 + 0.5 cos(pi i / 9900)) for
// i <= 9900, then zeros up to 10,003 (so the linear step past the last point reads 0).
inline constexpr int kSincTableSize = 10004;
extern const std::array<float, kSincTableSize> kSincTable;

// The kernel weight for a distance in input samples (32-bit arithmetic): the table
// interpolated linearly at 100 |d| below 100 (T[0] at 0), nothing (0) from 100 on, times
// 100/99 so that the taps of every phase sum to 1 (the table's low-pass at 99/100 of the
// Nyquist rate sums to 0.99). Any thread.
float sincWeight(float distance) noexcept;

// Frames an interpolator keeps, and the most taps one output sample takes.
inline constexpr int kInterpolatorFrames = 200;
inline constexpr int kMaxSincTaps = 201;
// A history holds each frame twice, at its slot s and at s + 200, so that the taps of an
// output sample (slots p + h + 100 for a run of h) lie in one contiguous stretch.
inline constexpr int kMirroredFrames = 2 * kInterpolatorFrames;

// The taps of one output sample: history slots and their weights. The taps in reach are
// always one run of h, so tap k is h = first + k, in slot (p + first + 100 + k) mod 200.
// The weights have room for the vector loops' overrun past the last tap.
struct SincTapList {
    std::int32_t count = 0;
    std::int32_t first = 0;
    std::array<std::int32_t, kMaxSincTaps> slots{};
    std::array<float, kMaxSincTaps + 16> weights{};
};

// Fills the list for history position p (the oldest slot) and phase u in [0, 1): tap h
// of -100..100 reads slot (p + h + 100) mod 200 at distance 1 - u + h; taps at |d| >= 100
// are left out. Returns the number of taps. Any thread; no lock, no allocation.
std::int32_t sincTaps(SincTapList& list, std::int32_t position, float phase) noexcept;

// Tests only: 0 runs the SSE2 loops, 1 the AVX2 ones (false without AVX2 and FMA), any
// other value lets the processor choose again. Any thread; no lock.
bool forceConversionLoopsForTests(int set) noexcept;

// The input side's interpolator: one stereo history.
struct InputInterpolator {
    double phase = 1.0;
    std::array<std::array<float, kMirroredFrames>, 2> history{};  // left, then right
    std::int32_t position = 0;  // the slot written next, which is the oldest frame
    std::int32_t silentRun = kInterpolatorFrames;
    std::uint64_t silentOutputs = 0;
    SincTapList taps;

    void reset() noexcept;
    // Pushes one frame (a pair both exactly 0 extends the silent run).
    void push(float left, float right) noexcept;
};

// The output side's interpolators, one per row over one history of 16 floats a slot
// (row r in floats 2r and 2r + 1).
inline constexpr int kConvertedRows = 7;
struct RowInterpolators {
    std::array<double, kConvertedRows> phase{};
    alignas(32) std::array<std::array<float, 16>, kMirroredFrames> history{};
    std::array<std::int32_t, kConvertedRows> position{};
    std::array<std::int32_t, kConvertedRows> silentRun{};
    std::uint64_t silentOutputs = 0;
    SincTapList taps;

    RowInterpolators() noexcept { reset(); }
    void reset() noexcept;
    void push(int row, float left, float right) noexcept;
};

// I0, the modified Bessel function of order 0, as a power series of at most 31 terms
// that stops at the first term below 1e-15 of the running sum. Any thread.
double besselI0(double x) noexcept;

// The input anti-alias filter of a rate: none up to 44,101 Hz; above, a windowed sinc
// at 20 kHz under a Kaiser window (beta 7.5) with e = max(31, ceil(rate / 500)),
// half = e / 2 and 2 half + 1 taps, normalised to a sum of 1. order is e (0 without taps).
struct AntiAliasFilter {
    std::int32_t order = 0;
    std::int32_t half = 0;
    std::vector<float> taps;
};
// Any thread; allocates.
AntiAliasFilter designAntiAliasFilter(double rate);

// One channel's low-pass on the way in.
struct AntiAliasFir {
    std::vector<float> taps;     // L taps (none: the filter passes its input through)
    std::vector<float> history;  // the last L - 1 input samples, then room for one block
    std::int32_t trailingZeros = 0;
    std::uint64_t silentBlocks = 0;

    // Takes the taps and sizes the history for blocks of up to maxBlock. Allocates.
    void prepare(const std::vector<float>& newTaps, std::int32_t maxBlock);
    // History zeroed, trailingZeros = L - 1. Audio thread; no allocation.
    void reset() noexcept;
    // Filters n samples of src into dst (accumulated in double); a silent block into a
    // silent history writes zeros without the convolution. n at most the prepared
    // block. Audio thread; no lock, no allocation.
    void process(const float* src, float* dst, std::int32_t n) noexcept;
};

// The audio-side conversion state of one worker, sized by the worker's prepare.
struct RateConversion {
    std::int32_t maxBlock = 0;       // largest host block the buffers hold
    std::int32_t firHalfLength = 0;  // the low-pass's delay in session samples
    std::int32_t filterOrder = 0;    // e of the low-pass (0 without one)
    std::int32_t pendingCount = 0;   // filtered input samples waiting in pending
    InputInterpolator input;
    RowInterpolators rows;
    std::array<AntiAliasFir, 2> firs;
    std::array<std::vector<float>, 2> pending;    // maxBlock + 16 each
    std::array<std::vector<float>, 2> converted;  // c + 16 each
    std::vector<float> interleave;                // 2c + 32
    std::array<std::vector<float>, 2 * kConvertedRows> rowScratch;  // c + 16 each
    std::array<std::vector<float>, 2 * kConvertedRows> rowOutput;   // maxBlock each

    // Sizes everything for the block and rate (a rate not above 1 Hz as 44.1 kHz) and
    // builds the low-pass taps; the state is reset. Not the audio thread; allocates.
    void prepare(std::int32_t block, double rate);
    // The lazy reset's work: both interpolators, both filters, pendingCount 0. Audio
    // thread; no allocation.
    void reset() noexcept;

    // Input side: produces k frames at 44.1 kHz from the pending samples into converted
    // with step s = rate / 44,100 and returns the pending frames consumed. Audio thread.
    std::int32_t interpolateInput(std::int32_t k, double step) noexcept;

    // Output side: converts n session samples of `count` rows from `first`, reading each
    // row's available[r] frames of rowScratch and writing rowOutput; consumed[r] gets the
    // frames each row took. One tap list serves every row whose phase and position agree.
    // Audio thread; no lock, no allocation.
    void resampleRows(int first, int count, std::int32_t n, double step,
                      const std::array<std::int32_t, kConvertedRows>& available,
                      std::array<std::int32_t, kConvertedRows>& consumed) noexcept;
};

}  // namespace kv6::kitsense
