/*
 * Converts one channel between two rates with a table of windowed-sinc filters, one per output
 * phase. reset reduces the ratio and fetches the table, process appends input and renders the
 * outputs whose windows are complete, and render forces out the rest against zeros. Both render
 * through renderRange and then let discardConsumed drop the inputs no later output needs.
 * Positions are absolute integer indexes, so the block sizes fed to process do not shift the
 * phase.
 */
#include "audio/sources/SincResampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>

namespace kv6::core {

double besselI0(double z) noexcept
{
    const double half = z / 2.0;
    double term = 1.0;
    double sum = 1.0;
    for (int m = 1; m < 60; ++m) {
        // Term m of the series is ((z/2)^m / m!)^2, built from the one before it. The loop stops
        // once a term is too small to change a double sum.
        term *= (half / m) * (half / m);
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

double sincKernel(double x, double cutoff, std::int32_t taps) noexcept
{
    const double half = taps / 2;
    const double r = x / half;
    // The window ends here, and the early return keeps 1 - r * r positive for the square root
    // below.
    if (r <= -1.0 || r >= 1.0)
        return 0.0;
    const double a = cutoff * x;
    // At the centre the quotient would be 0/0, so its limit 1 is used.
    const double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(M_PI * a) / (M_PI * a);
    // Dividing by the value at the centre makes the window exactly 1 at x = 0.
    const double window = besselI0(kSincKaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kSincKaiserBeta);
    return cutoff * sinc * window;
}

namespace {

std::shared_ptr<const SincPhaseTable> buildTable(std::int32_t inFactor, std::int32_t outFactor, std::int32_t taps)
{
    auto table = std::make_shared<SincPhaseTable>();
    table->taps = taps;
    table->exact = outFactor <= kMaxExactPhases;
    // The extra row is phase 1.0. Interpolation reads rows q and q + 1, and q can reach 1023.
    table->rows = table->exact ? outFactor : kInterpolatedPhaseSteps + 1;
    const double steps = table->exact ? outFactor : kInterpolatedPhaseSteps;
    // Downsampling lowers the cut-off to the target's Nyquist frequency.
    const double cutoff = outFactor < inFactor ? static_cast<double>(outFactor) / inFactor : 1.0;
    const std::int32_t h = taps / 2;
    table->coefficients.resize(static_cast<std::size_t>(table->rows) * taps);
    std::vector<double> row(static_cast<std::size_t>(taps));
    for (std::int32_t r = 0; r < table->rows; ++r) {
        const double frac = r / steps;
        double sum = 0.0;
        for (std::int32_t k = 0; k < taps; ++k) {
            // Tap k holds input floor(pos) - h + 1 + k, so this is its signed distance from the
            // output position. With 64 taps and frac 0, tap 31 lies at distance 0.
            row[k] = sincKernel(k - h + 1 - frac, cutoff, taps);
            sum += row[k];
        }
        float* dst = table->coefficients.data() + static_cast<std::size_t>(r) * taps;
        // Dividing by the row's sum gives each phase the same gain. Without it the level would
        // vary slightly from one output to the next.
        for (std::int32_t k = 0; k < taps; ++k)
            dst[k] = static_cast<float>(sum != 0.0 ? row[k] / sum : 0.0);
    }
    return table;
}

// Written with independent partial sums so the compiler can vectorise it.
inline float dot(const float* a, const float* b, std::int32_t n) noexcept
{
    float acc[8] = {};
    std::int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        for (int u = 0; u < 8; ++u)
            acc[u] += a[k + u] * b[k + u];
    float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; k < n; ++k)
        s += a[k] * b[k];
    return s;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    // C++ division rounds toward zero, so a negative inexact quotient needs one less: -1 / 3 gives
    // 0, but the floor is -1.
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::shared_ptr<const SincPhaseTable> sincPhaseTable(std::int32_t inFactor, std::int32_t outFactor, std::int32_t taps)
{
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, bool>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<const SincPhaseTable>> cache;
    const Key key {inFactor, outFactor, taps, outFactor <= kMaxExactPhases};
    // Held through the build, so two threads that ask for the same ratio build its table once.
    // Other lookups wait meanwhile.
    std::lock_guard lock(mutex);
    auto& slot = cache[key];
    if (!slot)
        slot = buildTable(inFactor, outFactor, taps);
    return slot;
}

void SincResampler::reset(std::int32_t rateA, std::int32_t rateB, std::int32_t wantedTaps)
{
    // An even count puts the same number of taps on each side of the position, so 63 becomes 64.
    taps = std::max<std::int32_t>(2, wantedTaps + (wantedTaps & 1));
    halfTaps = taps / 2;
    if (rateA < 1 || rateB < 1) {
        inFactor = outFactor = 1;
    } else {
        // 48000 to 44100 has the divisor 300 and becomes 160 / 147, which needs only 147 phases.
        const std::int32_t g = std::gcd(rateA, rateB);
        inFactor = rateA / g;
        outFactor = rateB / g;
    }
    passThrough = (inFactor == 1 && outFactor == 1) ? 1 : 0;
    exactPhase = outFactor <= kMaxExactPhases ? 1 : 0;
    // A pass-through state has no table, and renderRange dereferences it. process and render
    // therefore return before reaching it in that state.
    table = passThrough ? nullptr : sincPhaseTable(inFactor, outFactor, taps);
    used = 0;
    buffered.clear();
    inputOrigin = 0;
    produced = 0;
    totalInput = 0;
}

void SincResampler::prime(const float* history, std::size_t n)
{
    buffered.assign(history, history + n);
    // Negative indexes leave output 0 at input 0, so the history only fills the left side of the
    // first windows.
    inputOrigin = -static_cast<std::int64_t>(n);
}

// At 160 / 147, 100 inputs need (14700 + 159) / 160 = 92 outputs.
std::int64_t SincResampler::outputsCovering(std::int64_t inputs) const noexcept
{
    if (inputs <= 0)
        return 0;
    // smallest n with n * inFactor >= inputs * outFactor
    return (inputs * outFactor + inFactor - 1) / inFactor;
}

void SincResampler::renderRange(std::vector<float>& out, std::int64_t from, std::int64_t to)
{
    if (to <= from)
        return;
    const std::int64_t end = inputOrigin + static_cast<std::int64_t>(buffered.size());
    const std::int32_t h = halfTaps;
    const SincPhaseTable& t = *table;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(to - from));
    float* dst = out.data() + base;
    // Windows that reach past the buffered input are gathered here with zeros;
    // common tap counts need no allocation.
    float small[256];
    std::vector<float> large;
    float* scratch = small;
    if (taps > 256) {
        large.resize(static_cast<std::size_t>(taps));
        scratch = large.data();
    }

    for (std::int64_t j = from; j < to; ++j) {
        // Computed from j each time, so no rounding error builds up. At 160 / 147, output 100 has
        // num = 16000, which gives input 108 and phase 124.
        const std::int64_t num = j * inFactor;
        const std::int64_t i = num / outFactor;
        const std::int64_t r = num % outFactor;
        const std::int64_t first = i - h + 1;  // input index of tap 0
        const float* x;
        // A window wholly inside the buffer is read in place. Only windows at the edges pay for
        // the copy.
        if (first >= inputOrigin && first + taps <= end) {
            x = buffered.data() + (first - inputOrigin);
        } else {
            // Window reaches past what was appended: zeros there.
            for (std::int32_t k = 0; k < taps; ++k) {
                const std::int64_t idx = first + k;
                scratch[k] = (idx >= inputOrigin && idx < end) ? buffered[static_cast<std::size_t>(idx - inputOrigin)]
                                                               : 0.0f;
            }
            x = scratch;
        }
        float y;
        if (t.exact) {
            y = dot(t.row(static_cast<std::int32_t>(r)), x, taps);
        } else {
            // Places the phase between two table rows. For outFactor 10007 and r = 5000, scaled is
            // 5120000, so q = 511 and the weight w toward row 512 is about 0.64.
            const std::int64_t scaled = r * kInterpolatedPhaseSteps;
            const auto q = static_cast<std::int32_t>(scaled / outFactor);
            const float w = static_cast<float>(static_cast<double>(scaled % outFactor) / outFactor);
            const float a = dot(t.row(q), x, taps);
            const float b = dot(t.row(q + 1), x, taps);
            y = a + (b - a) * w;
        }
        *dst++ = y;
    }
    produced = to;
}

void SincResampler::discardConsumed()
{
    // The first input the next output needs. After 147 outputs at 160 / 147 with 64 taps this is
    // 160 - 32 + 1 = 129, so inputs below 129 can go.
    const std::int64_t nextFirst = floorDiv(produced * inFactor, outFactor) - halfTaps + 1;
    // Strong downsampling can put the next window beyond everything buffered. Dropping no more
    // than is held keeps inputOrigin in step with the next sample appended.
    const std::int64_t drop = std::min<std::int64_t>(static_cast<std::int64_t>(buffered.size()),
                                                      std::max<std::int64_t>(0, nextFirst - inputOrigin));
    if (drop > 0) {
        buffered.erase(buffered.begin(), buffered.begin() + drop);
        inputOrigin += drop;
    }
}

void SincResampler::process(std::vector<float>& out, const float* in, std::size_t n)
{
    used = 1;
    out.clear();
    if (passThrough) {
        out.assign(in, in + n);
        totalInput += static_cast<std::int64_t>(n);
        produced += static_cast<std::int64_t>(n);
        return;
    }
    buffered.insert(buffered.end(), in, in + n);
    totalInput += static_cast<std::int64_t>(n);
    const std::int64_t end = inputOrigin + static_cast<std::int64_t>(buffered.size());
    // Output j is complete when its last tap, floor(j*M/L) + taps/2, has arrived.
    const std::int64_t limit = end - halfTaps;
    // Counts the outputs whose position, rounded down, is below limit. With 1000 inputs, 64 taps
    // and 160 / 147, limit is 968 and 890 outputs are ready.
    const std::int64_t upTo = limit > 0 ? (limit * outFactor + inFactor - 1) / inFactor : 0;
    if (upTo > produced)
        renderRange(out, produced, upTo);
    discardConsumed();
}

std::size_t SincResampler::render(std::vector<float>& out, std::int64_t upTo)
{
    // In pass-through process has already delivered everything, so there is nothing to flush.
    if (passThrough || upTo <= produced)
        return 0;
    const std::int64_t from = produced;
    renderRange(out, from, upTo);
    discardConsumed();
    return static_cast<std::size_t>(upTo - from);
}

void resampleSamples(std::vector<float>& out, const float* in, std::size_t count, std::int32_t fromRate,
                     std::int32_t toRate, std::int32_t taps)
{
    out.clear();
    if (fromRate < 1 || toRate < 1)
        return;
    SincResampler rs;
    rs.reset(fromRate, toRate, taps);
    rs.process(out, in, count);
    if (rs.passThrough)
        return;
    // process holds back the outputs whose windows reach past the end. For 1000 inputs at 160 /
    // 147 with 64 taps it yields 890 of the 919 needed, and render appends the other 29.
    const std::int64_t total = std::max(rs.produced, rs.outputsCovering(static_cast<std::int64_t>(count)));
    rs.render(out, total);
}

}  // namespace kv6::core
