/*
 * Converts stereo audio to and from the model's rate by weighing history frames with a
 * windowed-sinc kernel read from one table. prepare sizes the buffers and must come before any
 * processing. Filtered samples then go from pending through interpolateInput into converted, and
 * the rows' frames go from rowScratch through resampleRows into rowOutput. Each interpolator adds
 * the step to a fractional phase, pushes one history frame per whole unit and sums the taps around
 * what remains. loops() picks the SSE2 or AVX2 inner loops, and runs of exact zeros are counted so
 * that a wholly silent history skips the sums.
 */
#include "analysis/rtworker/RtConversion.h"

#include "analysis/kitsense/VectorOps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace kv6::kitsense {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fills entries 0 to 9900; those from 9901 to 10,003 stay 0 from the value initialisation. The
// sinc crosses zero at every multiple of 99.
std::array<float, kSincTableSize> makeSincTable() noexcept
{
    std::array<float, kSincTableSize> t{};
    for (int i = 0; i <= 9900; ++i) {
        const double x = static_cast<double>(i) / 99.0;
        const double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double window = 0.5 + 0.5 * std::cos(kPi * static_cast<double>(i) / 9900.0);
        const double v = sinc * window;
        // At a zero crossing the sine leaves a rounding residue: for i = 99, sin(pi) comes out
        // near 1.2e-16 and the quotient near 3.9e-17, so the entry is stored as a plain 0.
        t[static_cast<std::size_t>(i)] = std::abs(v) < 1e-16 ? 0.0f : static_cast<float>(v);
    }
    t[9900] = 0.0f;
    return t;
}

// The table index and fraction of a distance's magnitude.
inline void tableStep(float magnitude, std::int32_t& index, float& fraction) noexcept
{
    // The cast truncates, which equals a floor only because the magnitude is not negative. A
    // magnitude of 2.125 gives 212.5, so index 212 and fraction 0.5.
    const float scaled = 100.0f * magnitude;
    index = static_cast<std::int32_t>(scaled);
    fraction = scaled - static_cast<float>(index);
}

// The table samples sinc(i / 99) at 100 points a sample: a low-pass at 99/100 of the
// converter's Nyquist rate, whose taps sum to 0.99 at every phase. Taken as it is, each
// pass would lower the level by 1 % (2 % through the worker and back); the weights are
// scaled by 100/99 so the conversion keeps it.
constexpr float kKernelGain = 100.0f / 99.0f;

// Reads two neighbouring entries, so the index must lie in 0 to 10,002. Index 212 with fraction
// 0.5 gives the midpoint of T[212] and T[213], times the gain.
inline float tableWeight(std::int32_t index, float fraction) noexcept
{
    const float a = kSincTable[static_cast<std::size_t>(index)];
    const float b = kSincTable[static_cast<std::size_t>(index) + 1];
    return kKernelGain * (a + fraction * (b - a));
}

inline void extendSilentRun(std::int32_t& run, float left, float right) noexcept
{
    // Minus zero counts as silent, while a NaN compares unequal and restarts the run. The run
    // stops at 200, the number of frames kept, so 200 means that the whole history is zero, and
    // the count cannot overflow.
    run = left == 0.0f && right == 0.0f ? std::min(run + 1, kInterpolatorFrames) : 0;
}

// The kernel table in the order the tap loops read it. A tap list's indices step by 100
// at one fraction, so row q holds T[q], T[100 + q], ..., T[10,000 + q] (value) and the
// steps to the next entries (slope, T[j + 1] - T[j] as the kernel weight takes it); the
// "down" rows hold the same backwards, for the taps before d = 0 whose index falls.
// Entries past the table are 0, and the rows are padded for the vector loops' overrun.
struct StridedKernel {
    // 101 columns carry entries (m = 0 to 100); the last 11 stay 0.
    static constexpr int kColumns = 112;
    using Row = std::array<float, kColumns>;
    std::array<Row, 100> value{};
    std::array<Row, 100> slope{};
    std::array<Row, 100> valueDown{};
    std::array<Row, 100> slopeDown{};

    StridedKernel() noexcept
    {
        for (int q = 0; q < 100; ++q)
            for (int m = 0; m <= 100; ++m) {
                const int j = 100 * m + q;
                // j reaches 10,099 at m = 100, beyond the last entry 10,003, so each of the two
                // reads has its own bounds test.
                const float a = j < kSincTableSize ? kSincTable[static_cast<std::size_t>(j)] : 0.0f;
                const float b = j + 1 < kSincTableSize ? kSincTable[static_cast<std::size_t>(j) + 1] : 0.0f;
                const auto qi = static_cast<std::size_t>(q);
                value[qi][static_cast<std::size_t>(m)] = a;
                slope[qi][static_cast<std::size_t>(m)] = b - a;
                // Column 100 - m reverses the row: for q = 25, column 1 holds T[9925], column 2
                // T[9825] and column 100 T[25], so a forward read follows a falling index.
                valueDown[qi][static_cast<std::size_t>(100 - m)] = a;
                slopeDown[qi][static_cast<std::size_t>(100 - m)] = b - a;
            }
    }
};

// Built on first use; RateConversion::prepare touches it, so the audio thread never
// builds it.
const StridedKernel& stridedKernel() noexcept
{
    // A function-local static is built once, even when first calls race. It copies kSincTable, so
    // that table must already be initialised: a call from another file's static initialiser could
    // capture zeros for good.
    static const StridedKernel kernel;
    return kernel;
}

// The tap list's weights in the Part's own loop over every h, for any phase: the table
// index and fraction are taken from the distance at the first tap and again at the
// first tap on the positive side; in between the index falls by 100 a tap, after it
// rises by 100, the fraction staying.
std::int32_t generalTaps(SincTapList& list, float phase) noexcept
{
    // Traced for phase 0.25: h = -100 has d = -99.25, so j starts at 9925 and falls to 25 at h =
    // -1. At h = 0, d = 0.75 and j is taken afresh as 75, then rises to 9975 at h = 99. That makes
    // 200 taps with first = -100.
    std::int32_t count = 0;
    bool positiveSide = false;
    std::int32_t j = 0;
    float f = 0.0f;
    list.first = 0;
    for (int h = -100; h <= 100; ++h) {
        const float d = 1.0f - phase + static_cast<float>(h);
        const float magnitude = std::fabs(d);
        // The negated comparison also skips a NaN, so a NaN phase yields no taps. At phase 0, h =
        // 99 lies at distance 100 and drops out, which leaves 199 taps.
        if (!(magnitude < 100.0f))
            continue;
        // The positive side needs its own lookup because the fraction is mirrored there: at phase
        // 0.253 the negative side sits near 25.3 and the positive side near 74.7.
        if (count == 0 || (d >= 0.0f && !positiveSide)) {
            tableStep(magnitude, j, f);
            positiveSide = d >= 0.0f;
            if (count == 0)
                list.first = h;
        } else {
            j += d < 0.0f ? -100 : 100;
        }
        // The stepped index is not recomputed from the distance, so the clamp keeps both it and
        // its successor inside the table whatever the rounding did.
        list.weights[static_cast<std::size_t>(count)] = tableWeight(std::clamp<std::int32_t>(j, 0, kSincTableSize - 2), f);
        ++count;
    }
    return count;
}

// The conversion's loops of one instruction set.
struct LoopSet {
    // Fills list.first and the weights and returns the tap count, which the callers pass on to the
    // summing loops.
    std::int32_t (*weights)(SincTapList& list, float phase) noexcept;
    // Sums all 16 floats of each slot in one pass; acc therefore needs room for 16 even when fewer
    // rows are wanted.
    void (*slots)(const float* slots, const float* w, std::int32_t count, float* acc) noexcept;
    // Sums one row out of the same 16-float slots, so slots points at that row's left sample in
    // the first slot.
    void (*rowPair)(const float* slots, const float* w, std::int32_t count, float& left, float& right) noexcept;
    // Takes left and right from two separate contiguous histories.
    void (*pair)(const float* left, const float* right, const float* w, std::int32_t count, float& outLeft,
                 float& outRight) noexcept;
    // x points at the first sample of the block, and the L - 1 samples before it must be readable.
    void (*lowPass)(const float* taps, std::int32_t L, const float* x, float* dst, std::int32_t n) noexcept;
};

struct Sse2Doubles {
    using V = __m128d;
    static constexpr int W = 2;
    static V zero() { return _mm_setzero_pd(); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    // Loads exactly two floats (8 bytes), so nothing beyond the pair is touched; narrow likewise
    // stores only two.
    static V widen(const float* p)
    {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void narrow(float* p, V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v))); }
};

namespace convSse2 {
using Ops = kv6::kitsense::Sse2Ops;
using Wide = Sse2Doubles;
#include "analysis/rtworker/RtConversionBody.inc"
}  // namespace convSse2

// The AVX2 code up to the closing macro is reached through convAvx2::kLoops, which loops() hands
// out only after the processor check or a forced 1, itself refused without AVX2.
KV6_AVX2_BEGIN
struct Avx2Doubles {
    using V = __m256d;
    static constexpr int W = 4;
    static V zero() { return _mm256_setzero_pd(); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void narrow(float* p, V v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
};

namespace convAvx2 {
using Ops = kv6::kitsense::Avx2Ops;
using Wide = Avx2Doubles;
#include "analysis/rtworker/RtConversionBody.inc"
}  // namespace convAvx2
KV6_AVX2_END

std::atomic<int> forcedLoops{-1};

const LoopSet& loops() noexcept
{
    // Relaxed order is enough because the value stands alone and publishes no other data.
    const int forced = forcedLoops.load(std::memory_order_relaxed);
    const bool avx2 = forced >= 0 ? forced == 1 : processorHasAvx2();
    return avx2 ? convAvx2::kLoops : convSse2::kLoops;
}

// The first history slot, in the mirrored history, of a tap list at a position.
inline std::size_t firstSlot(std::int32_t position, const SincTapList& list) noexcept
{
    // No wrap is needed thanks to the mirrored copy: position 150 with first = -100 starts at slot
    // 150 and 200 taps end at 349. The extreme, position 199 with h = 100, is slot 399, the last
    // one.
    return static_cast<std::size_t>(position + list.first + 100);
}

}  // namespace

// Filled at run time during static initialisation, since the sine and cosine are ordinary library
// calls.
const std::array<float, kSincTableSize> kSincTable = makeSincTable();

float sincWeight(float distance) noexcept
{
    const float magnitude = std::fabs(distance);
    if (magnitude == 0.0f)
        return kKernelGain;
    // A NaN distance also ends here and weighs 0, before it could reach the integer cast in
    // tableStep.
    if (!(magnitude < 100.0f))
        return 0.0f;
    std::int32_t j = 0;
    float f = 0.0f;
    tableStep(magnitude, j, f);
    return tableWeight(j, f);
}

std::int32_t sincTaps(SincTapList& list, std::int32_t position, float phase) noexcept
{
    const std::int32_t count = loops().weights(list, phase);
    // The remainder of a negative number is negative in C++, so 200 is added and the remainder
    // taken again. Position 150 with first = -100 gives slot 150; later taps wrap from 199 to 0.
    std::int32_t slot = ((position + list.first + 100) % kInterpolatorFrames + kInterpolatorFrames) % kInterpolatorFrames;
    for (std::int32_t k = 0; k < count; ++k) {
        list.slots[static_cast<std::size_t>(k)] = slot;
        slot = slot + 1 == kInterpolatorFrames ? 0 : slot + 1;
    }
    return count;
}

bool forceConversionLoopsForTests(int set) noexcept
{
    // A refused request leaves the earlier choice in force.
    if (set == 1 && !processorHasAvx2())
        return false;
    forcedLoops.store(set == 0 || set == 1 ? set : -1, std::memory_order_relaxed);
    return true;
}

void InputInterpolator::reset() noexcept
{
    // A phase of 1 makes the first output pull in a frame before it is computed. silentOutputs is
    // left alone, so it keeps counting across resets.
    phase = 1.0;
    for (auto& channel : history)
        channel.fill(0.0f);
    position = 0;
    // An all-zero history is by definition a full silent run, so output stays on the short path
    // until a non-zero frame arrives.
    silentRun = kInterpolatorFrames;
}

void InputInterpolator::push(float left, float right) noexcept
{
    // Overwrites the oldest frame and its copy 200 slots on; both must be written, or a tap run
    // crossing slot 200 would mix old and new audio. Position then names the new oldest frame.
    const auto at = static_cast<std::size_t>(position);
    history[0][at] = left;
    history[0][at + kInterpolatorFrames] = left;
    history[1][at] = right;
    history[1][at + kInterpolatorFrames] = right;
    extendSilentRun(silentRun, left, right);
    position = position + 1 == kInterpolatorFrames ? 0 : position + 1;
}

void RowInterpolators::reset() noexcept
{
    phase.fill(1.0);
    for (auto& slot : history)
        slot.fill(0.0f);
    position.fill(0);
    silentRun.fill(kInterpolatorFrames);
}

void RowInterpolators::push(int row, float left, float right) noexcept
{
    const auto r = static_cast<std::size_t>(row);
    const auto at = static_cast<std::size_t>(position[r]);
    // Each row advances its own position, so rows may write to different slots of the shared
    // history. Only this row's two floats change.
    for (const std::size_t s : {at, at + kInterpolatorFrames}) {
        history[s][2 * r] = left;
        history[s][2 * r + 1] = right;
    }
    extendSilentRun(silentRun[r], left, right);
    position[r] = position[r] + 1 == kInterpolatorFrames ? 0 : position[r] + 1;
}

double besselI0(double x) noexcept
{
    // Term k is (x^2 / 4)^k / (k!)^2, built from the one before. For x = 2 the terms are 1, 1,
    // 0.25, 0.0278, already summing to about 2.278.
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 31; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        if (term < 1e-15 * sum)
            break;
        sum += term;
    }
    return sum;
}

AntiAliasFilter designAntiAliasFilter(double rate)
{
    // The negated test also returns the empty filter for a NaN rate.
    AntiAliasFilter out;
    if (!(rate > 44101.0))
        return out;
    constexpr double kI0OfBeta = 268.16131151518937;  // I0(7.5)
    constexpr double kBeta = 7.5;
    // At 48,000 Hz the order is 96, half is 48 and there are 97 taps. An odd order such as 177 at
    // 88,200 Hz halves to 88 and still gives 177 taps, so the count is odd and the filter has a
    // centre tap.
    const auto order = static_cast<std::int32_t>(std::max(31.0, std::ceil(rate / 500.0)));
    const std::int32_t half = order / 2;
    const std::int32_t count = 2 * half + 1;
    const double fc = 20000.0 / rate;
    out.order = order;
    out.half = half;
    std::vector<double> exact(static_cast<std::size_t>(count));
    double sum = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t n = i - half;
        // The centre tap is the limit of the quotient, which would otherwise be 0 / 0. Taps at n
        // and -n are equal, hence the constant delay of half samples.
        const double h = n == 0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * n) / (kPi * n);
        const double r = static_cast<double>(n) / static_cast<double>(half);
        // At the two ends r * r is 1, and the max keeps a rounding error from putting a negative
        // number under the root.
        const double w = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / kI0OfBeta;
        exact[static_cast<std::size_t>(i)] = h * w;
        sum += h * w;
    }
    const bool normalise = std::abs(sum) > 1e-12;
    out.taps.resize(exact.size());
    // The division happens in double before rounding to float, and is skipped when the sum is too
    // near 0 to divide by.
    for (std::size_t i = 0; i < exact.size(); ++i)
        out.taps[i] = static_cast<float>(normalise ? exact[i] / sum : exact[i]);
    return out;
}

void AntiAliasFir::prepare(const std::vector<float>& newTaps, std::int32_t maxBlock)
{
    taps = newTaps;
    const std::size_t older = taps.empty() ? 0 : taps.size() - 1;
    // A block of at least 1 keeps room for one new sample behind the L - 1 older ones.
    history.assign(older + static_cast<std::size_t>(std::max(maxBlock, 1)), 0.0f);
    reset();
}

void AntiAliasFir::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    // Counts the zeros at the end of the older samples, up to L - 1; at that cap they are all
    // zero.
    trailingZeros = taps.empty() ? 0 : static_cast<std::int32_t>(taps.size()) - 1;
}

void AntiAliasFir::process(const float* src, float* dst, std::int32_t n) noexcept
{
    if (n <= 0)
        return;
    if (taps.empty()) {
        if (src != dst)
            std::copy_n(src, n, dst);
        return;
    }
    const auto L = static_cast<std::int32_t>(taps.size());
    const std::int32_t older = L - 1;
    // Samples beyond the prepared block are neither filtered nor written to dst.
    n = std::min<std::int32_t>(n, static_cast<std::int32_t>(history.size()) - older);
    float* x = history.data() + older;  // x[-older .. -1] are the older samples
    // Copying the input first lets src and dst be the same buffer.
    std::copy_n(src, n, x);

    std::int32_t t = 0;
    while (t < n && x[n - 1 - t] == 0.0f)  // a NaN is not 0.0
        ++t;
    bool filter = true;
    if (t < n) {
        trailingZeros = std::min(t, older);
    } else {
        // The count from before this block decides, because the filter still rings while older
        // samples are non-zero. With 97 taps and zero blocks of 64 after a loud sample, the count
        // goes 0, 64, 96: two blocks are filtered and the third is skipped.
        const std::int32_t a = trailingZeros;
        trailingZeros = std::min(a + n, older);
        if (a >= older) {
            filter = false;
            std::fill_n(dst, n, 0.0f);
            ++silentBlocks;
        }
    }
    // The history shift that follows runs on the silent path too, so the older samples and
    // trailingZeros keep describing the same signal.
    if (filter)
        loops().lowPass(taps.data(), L, x, dst, n);
    // The last L - 1 samples become the older part.
    std::copy(history.begin() + n, history.begin() + n + older, history.begin());
}

void RateConversion::prepare(std::int32_t block, double rate)
{
    maxBlock = std::max<std::int32_t>(block, 1);
    // A rate not above 1 Hz sizes as the model rate: dividing by 1 Hz would size the
    // vectors for 44,100 x the block.
    const double r = rate > 1.0 ? rate : 44100.0;
    // The most model-rate frames one block can span, rounded up: 512 samples at 48,000 Hz make
    // 470.4, so 471.
    const auto c = static_cast<std::size_t>(std::ceil(static_cast<double>(maxBlock) * 44100.0 / r));
    const auto b = static_cast<std::size_t>(maxBlock);
    for (auto& v : pending)
        v.assign(b + 16, 0.0f);
    for (auto& v : converted)
        v.assign(c + 16, 0.0f);
    interleave.assign(2 * c + 32, 0.0f);
    for (auto& v : rowScratch)
        v.assign(c + 16, 0.0f);
    for (auto& v : rowOutput)
        v.assign(b, 0.0f);
    const AntiAliasFilter filter = designAntiAliasFilter(rate);
    for (auto& fir : firs)
        fir.prepare(filter.taps, maxBlock);
    firHalfLength = filter.half;
    filterOrder = filter.order;
    // The result is ignored; the call is there for its side effect of building the tables.
    stridedKernel();
    reset();
}

void RateConversion::reset() noexcept
{
    input.reset();
    rows.reset();
    for (auto& fir : firs)
        fir.reset();
    pendingCount = 0;
}

std::int32_t RateConversion::interpolateInput(std::int32_t k, double step) noexcept
{
    const float* inL = pending[0].data();
    const float* inR = pending[1].data();
    float* outL = converted[0].data();
    float* outR = converted[1].data();
    // Asks for more frames than converted holds are cut short, so only that many are written.
    k = std::min<std::int32_t>(k, static_cast<std::int32_t>(converted[0].size()));
    const LoopSet& set = loops();
    std::int32_t consumed = 0;
    double u = input.phase;
    for (std::int32_t i = 0; i < k; ++i) {
        // At step 1.0884 the phase runs 1, 0 after the first push, 1.0884, then 0.0884 after the
        // second. If the pending samples run out, the phase stays at 1 or more and the owed frames
        // are pushed once more arrive. pendingCount itself is not changed here.
        while (u >= 1.0 && consumed < pendingCount) {
            input.push(inL[consumed], inR[consumed]);
            ++consumed;
            u -= 1.0;
        }
        if (input.silentRun >= kInterpolatorFrames) {
            outL[i] = 0.0f;
            outR[i] = 0.0f;
            ++input.silentOutputs;
        } else {
            // At phase 0 the kernel's peak falls on h = -1, slot p + 99, while the newest frame is
            // in slot p + 199, so output trails the newest input by 100 frames.
            const std::int32_t count = set.weights(input.taps, static_cast<float>(u));
            const std::size_t at = firstSlot(input.position, input.taps);
            set.pair(input.history[0].data() + at, input.history[1].data() + at, input.taps.weights.data(), count,
                     outL[i], outR[i]);
        }
        u += step;
    }
    input.phase = u;
    return consumed;
}

void RateConversion::resampleRows(int first, int count, std::int32_t n, double step,
                                  const std::array<std::int32_t, kConvertedRows>& available,
                                  std::array<std::int32_t, kConvertedRows>& consumed) noexcept
{
    // Rows outside the range, and every row on an early return, report 0 frames taken.
    consumed.fill(0);
    first = std::clamp(first, 0, kConvertedRows);
    count = std::clamp(count, 0, kConvertedRows - first);
    if (count <= 0 || n <= 0)
        return;
    n = std::min<std::int32_t>(n, maxBlock);
    const int last = first + count;
    const LoopSet& set = loops();
    // An upper bound on the frames a row can use: n = 512 at step 0.91875 gives 471 + 2 = 473,
    // within the 471 + 16 that rowScratch holds.
    const std::int32_t need =
        static_cast<std::int32_t>(std::ceil(static_cast<double>(n) * step)) + 2;  // step = 44,100 / rate

    bool shared = true;
    for (int r = first; r < last; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        // Exact comparison of doubles works because rows given the same steps go through identical
        // arithmetic. One row that differs or is short of frames sends the whole call to the
        // separate loops.
        if (rows.phase[ri] != rows.phase[static_cast<std::size_t>(first)]
            || rows.position[ri] != rows.position[static_cast<std::size_t>(first)] || available[ri] < need)
            shared = false;
    }

    if (shared) {
        // The rows move in step: one tap list per output sample for all of them.
        double u = rows.phase[static_cast<std::size_t>(first)];
        std::int32_t c = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            while (u >= 1.0 && c < need) {
                for (int r = first; r < last; ++r) {
                    const auto ri = static_cast<std::size_t>(r);
                    rows.push(r, rowScratch[2 * ri][static_cast<std::size_t>(c)], rowScratch[2 * ri + 1][static_cast<std::size_t>(c)]);
                }
                ++c;
                u -= 1.0;
            }
            bool allSilent = true;
            // Skipping needs every row silent; a silent row beside a loud one is summed with it
            // and still gives 0.
            for (int r = first; r < last; ++r)
                allSilent = allSilent && rows.silentRun[static_cast<std::size_t>(r)] >= kInterpolatorFrames;
            if (allSilent) {
                for (int r = first; r < last; ++r) {
                    rowOutput[2 * static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] = 0.0f;
                    rowOutput[2 * static_cast<std::size_t>(r) + 1][static_cast<std::size_t>(i)] = 0.0f;
                }
                // Counted once per output sample here, but once per row and sample in the separate
                // loops.
                ++rows.silentOutputs;
            } else {
                const std::int32_t taps = set.weights(rows.taps, static_cast<float>(u));
                alignas(32) float acc[16];
                // The first row's position stands for the others, which the shared test has shown
                // equal. Sums for rows outside the range land in acc as well but are not copied
                // out.
                set.slots(rows.history[firstSlot(rows.position[static_cast<std::size_t>(first)], rows.taps)].data(),
                          rows.taps.weights.data(), taps, acc);
                for (int r = first; r < last; ++r) {
                    rowOutput[2 * static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] = acc[2 * r];
                    rowOutput[2 * static_cast<std::size_t>(r) + 1][static_cast<std::size_t>(i)] = acc[2 * r + 1];
                }
            }
            u += step;
        }
        for (int r = first; r < last; ++r) {
            const auto ri = static_cast<std::size_t>(r);
            rows.phase[ri] = u;
            consumed[ri] = c;
        }
        // The positions moved together in the pushes.
        return;
    }

    for (int r = first; r < last; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        double u = rows.phase[ri];
        std::int32_t c = 0;
        float* outL = rowOutput[2 * ri].data();
        float* outR = rowOutput[2 * ri + 1].data();
        for (std::int32_t i = 0; i < n; ++i) {
            // Each row stops at its own supply. One that runs short keeps a phase of 1 or more,
            // which stops it sharing with rows that did not until it catches up.
            while (u >= 1.0 && c < available[ri]) {
                rows.push(r, rowScratch[2 * ri][static_cast<std::size_t>(c)], rowScratch[2 * ri + 1][static_cast<std::size_t>(c)]);
                ++c;
                u -= 1.0;
            }
            if (rows.silentRun[ri] >= kInterpolatorFrames) {
                outL[i] = 0.0f;
                outR[i] = 0.0f;
                ++rows.silentOutputs;
            } else {
                const std::int32_t taps = set.weights(rows.taps, static_cast<float>(u));
                set.rowPair(rows.history[firstSlot(rows.position[ri], rows.taps)].data() + 2 * ri,
                            rows.taps.weights.data(), taps, outL[i], outR[i]);
            }
            u += step;
        }
        rows.phase[ri] = u;
        consumed[ri] = c;
    }
}

}  // namespace kv6::kitsense
