#include "analysis/rtworker/RtConversion.h"

#include <algorithm>
#include <cmath>

namespace kv6::kitsense {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::array<float, kSincTableSize> makeSincTable() noexcept
{
    std::array<float, kSincTableSize> t{};
    for (int i = 0; i <= 9900; ++i) {
        const double x = static_cast<double>(i) / 99.0;
        const double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double window = 0.5 + 0.5 * std::cos(kPi * static_cast<double>(i) / 9900.0);
        const double v = sinc * window;
        t[static_cast<std::size_t>(i)] = std::abs(v) < 1e-16 ? 0.0f : static_cast<float>(v);
    }
    t[9900] = 0.0f;
    return t;
}

// The table index and fraction of a distance's magnitude.
inline void tableStep(float magnitude, std::int32_t& index, float& fraction) noexcept
{
    const float scaled = 100.0f * magnitude;
    index = static_cast<std::int32_t>(scaled);
    fraction = scaled - static_cast<float>(index);
}

// The table samples sinc(i / 99) at 100 points a sample: a low-pass at 99/100 of the
// converter's Nyquist rate, whose taps sum to 0.99 at every phase. Taken as it is, each
// pass would lower the level by 1 % (2 % through the worker and back); the weights are
// scaled by 100/99 so the conversion keeps it.
constexpr float kKernelGain = 100.0f / 99.0f;

inline float tableWeight(std::int32_t index, float fraction) noexcept
{
    const float a = kSincTable[static_cast<std::size_t>(index)];
    const float b = kSincTable[static_cast<std::size_t>(index) + 1];
    return kKernelGain * (a + fraction * (b - a));
}

inline void extendSilentRun(std::int32_t& run, float left, float right) noexcept
{
    run = left == 0.0f && right == 0.0f ? std::min(run + 1, kInterpolatorFrames) : 0;
}

}  // namespace

const std::array<float, kSincTableSize> kSincTable = makeSincTable();

float sincWeight(float distance) noexcept
{
    const float magnitude = std::fabs(distance);
    if (magnitude == 0.0f)
        return kKernelGain;
    if (!(magnitude < 100.0f))
        return 0.0f;
    std::int32_t j = 0;
    float f = 0.0f;
    tableStep(magnitude, j, f);
    return tableWeight(j, f);
}

std::int32_t sincTaps(SincTapList& list, std::int32_t position, float phase) noexcept
{
    std::int32_t count = 0;
    bool indexed = false;
    bool positiveSide = false;
    std::int32_t j = 0;
    float f = 0.0f;
    for (int h = -100; h <= 100; ++h) {
        const float d = 1.0f - phase + static_cast<float>(h);
        const float magnitude = std::fabs(d);
        if (!(magnitude < 100.0f))
            continue;
        // The index and fraction are taken from the distance at the first tap and again
        // at the first tap on the positive side; in between the index falls by 100 a
        // tap, after it rises by 100, the fraction staying.
        if (!indexed || (d >= 0.0f && !positiveSide)) {
            tableStep(magnitude, j, f);
            indexed = true;
            positiveSide = d >= 0.0f;
        } else {
            j += d < 0.0f ? -100 : 100;
        }
        const auto at = static_cast<std::size_t>(count);
        list.slots[at] = (position + h + 100) % kInterpolatorFrames;
        list.weights[at] = tableWeight(std::clamp<std::int32_t>(j, 0, kSincTableSize - 2), f);
        ++count;
    }
    list.count = count;
    return count;
}

void InputInterpolator::reset() noexcept
{
    phase = 1.0;
    for (auto& frame : history)
        frame = {0.0f, 0.0f};
    position = 0;
    silentRun = kInterpolatorFrames;
}

void InputInterpolator::push(float left, float right) noexcept
{
    auto& slot = history[static_cast<std::size_t>(position)];
    slot[0] = left;
    slot[1] = right;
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
    auto& slot = history[static_cast<std::size_t>(position[r])];
    slot[2 * r] = left;
    slot[2 * r + 1] = right;
    extendSilentRun(silentRun[r], left, right);
    position[r] = position[r] + 1 == kInterpolatorFrames ? 0 : position[r] + 1;
}

double besselI0(double x) noexcept
{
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
    AntiAliasFilter out;
    if (!(rate > 44101.0))
        return out;
    constexpr double kI0OfBeta = 268.16131151518937;  // I0(7.5)
    constexpr double kBeta = 7.5;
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
        const double h = n == 0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * n) / (kPi * n);
        const double r = static_cast<double>(n) / static_cast<double>(half);
        const double w = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / kI0OfBeta;
        exact[static_cast<std::size_t>(i)] = h * w;
        sum += h * w;
    }
    const bool normalise = std::abs(sum) > 1e-12;
    out.taps.resize(exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i)
        out.taps[i] = static_cast<float>(normalise ? exact[i] / sum : exact[i]);
    return out;
}

void AntiAliasFir::prepare(const std::vector<float>& newTaps, std::int32_t maxBlock)
{
    taps = newTaps;
    const std::size_t older = taps.empty() ? 0 : taps.size() - 1;
    history.assign(older + static_cast<std::size_t>(std::max(maxBlock, 1)), 0.0f);
    reset();
}

void AntiAliasFir::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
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
    n = std::min<std::int32_t>(n, static_cast<std::int32_t>(history.size()) - older);
    float* x = history.data() + older;  // x[-older .. -1] are the older samples
    std::copy_n(src, n, x);

    std::int32_t t = 0;
    while (t < n && x[n - 1 - t] == 0.0f)  // a NaN is not 0.0
        ++t;
    bool filter = true;
    if (t < n) {
        trailingZeros = std::min(t, older);
    } else {
        const std::int32_t a = trailingZeros;
        trailingZeros = std::min(a + n, older);
        if (a >= older) {
            filter = false;
            std::fill_n(dst, n, 0.0f);
            ++silentBlocks;
        }
    }
    if (filter) {
        const float* k = taps.data();
        for (std::int32_t j = 0; j < n; ++j) {
            double acc = 0.0;
            const float* xj = x + j;
            for (std::int32_t i = 0; i < L; ++i)
                acc += static_cast<double>(k[i]) * static_cast<double>(xj[-i]);
            dst[j] = static_cast<float>(acc);
        }
    }
    // The last L - 1 samples become the older part.
    std::copy(history.begin() + n, history.begin() + n + older, history.begin());
}

void RateConversion::prepare(std::int32_t block, double rate)
{
    maxBlock = std::max<std::int32_t>(block, 1);
    // A rate not above 1 Hz sizes as the model rate: dividing by 1 Hz would size the
    // vectors for 44,100 x the block.
    const double r = rate > 1.0 ? rate : 44100.0;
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
    k = std::min<std::int32_t>(k, static_cast<std::int32_t>(converted[0].size()));
    std::int32_t consumed = 0;
    double u = input.phase;
    for (std::int32_t i = 0; i < k; ++i) {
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
            const std::int32_t count = sincTaps(input.taps, input.position, static_cast<float>(u));
            float l = 0.0f;
            float r = 0.0f;
            for (std::int32_t t = 0; t < count; ++t) {
                const auto& slot = input.history[static_cast<std::size_t>(input.taps.slots[static_cast<std::size_t>(t)])];
                const float w = input.taps.weights[static_cast<std::size_t>(t)];
                l += w * slot[0];
                r += w * slot[1];
            }
            outL[i] = l;
            outR[i] = r;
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
    consumed.fill(0);
    first = std::clamp(first, 0, kConvertedRows);
    count = std::clamp(count, 0, kConvertedRows - first);
    if (count <= 0 || n <= 0)
        return;
    n = std::min<std::int32_t>(n, maxBlock);
    const int last = first + count;
    const std::int32_t need =
        static_cast<std::int32_t>(std::ceil(static_cast<double>(n) * step)) + 2;  // step = 44,100 / rate

    bool shared = true;
    for (int r = first; r < last; ++r) {
        const auto ri = static_cast<std::size_t>(r);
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
            for (int r = first; r < last; ++r)
                allSilent = allSilent && rows.silentRun[static_cast<std::size_t>(r)] >= kInterpolatorFrames;
            if (allSilent) {
                for (int r = first; r < last; ++r) {
                    rowOutput[2 * static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] = 0.0f;
                    rowOutput[2 * static_cast<std::size_t>(r) + 1][static_cast<std::size_t>(i)] = 0.0f;
                }
                ++rows.silentOutputs;
            } else {
                const std::int32_t taps = sincTaps(rows.taps, rows.position[static_cast<std::size_t>(first)], static_cast<float>(u));
                alignas(32) float acc[16] = {};
                for (std::int32_t t = 0; t < taps; ++t) {
                    const float w = rows.taps.weights[static_cast<std::size_t>(t)];
                    const float* slot = rows.history[static_cast<std::size_t>(rows.taps.slots[static_cast<std::size_t>(t)])].data();
                    for (int k = 0; k < 16; ++k)
                        acc[k] += w * slot[k];
                }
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
                const std::int32_t taps = sincTaps(rows.taps, rows.position[ri], static_cast<float>(u));
                float l = 0.0f;
                float rr = 0.0f;
                for (std::int32_t t = 0; t < taps; ++t) {
                    const float w = rows.taps.weights[static_cast<std::size_t>(t)];
                    const auto& slot = rows.history[static_cast<std::size_t>(rows.taps.slots[static_cast<std::size_t>(t)])];
                    l += w * slot[2 * ri];
                    rr += w * slot[2 * ri + 1];
                }
                outL[i] = l;
                outR[i] = rr;
            }
            u += step;
        }
        rows.phase[ri] = u;
        consumed[ri] = c;
    }
}

}  // namespace kv6::kitsense
