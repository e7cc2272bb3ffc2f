#include "ui/zemedit/sampleedit/EditRender.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv6::ui::zemedit {

namespace {

constexpr double kPi = 3.141592653589793;

// What channel k of a frame reads after the channel operation, and the mean it loses.
// Hoisted out of the per-sample loops; each sample is still computed as
// float(double(x[c]) - mean(c)), and the mono mix as the same left-to-right double sum.
// N is the channel count when known at compile time (mono, stereo), 0 otherwise.
template <int N>
struct Channels {
    template <typename T>
    using Store = std::conditional_t<N == 0, std::vector<T>, std::array<T, static_cast<std::size_t>(N ? N : 1)>>;

    int n = 0;
    bool mono = false;
    Store<int> source{};
    Store<double> mean{};

    Channels(const PcmView& pcm, const std::array<double, 8>& dc, ChannelMode mode)
        : n(N ? N : pcm.channels), mono(mode == ChannelMode::sumToMono)
    {
        if constexpr (N == 0) {
            source.resize(static_cast<std::size_t>(n));
            mean.resize(static_cast<std::size_t>(n));
        }
        for (int k = 0; k < n; ++k) {
            const int c = mode == ChannelMode::swapLR && n >= 2 && k < 2 ? 1 - k : k;
            source[static_cast<std::size_t>(k)] = c;
            mean[static_cast<std::size_t>(k)] = c < 8 ? dc[static_cast<std::size_t>(c)] : 0.0;
        }
    }

    int count() const { return N ? N : n; }

    // The one value every channel of a mono-summed frame carries.
    float monoOf(const float* x) const
    {
        const int m = count();
        if (m == 1)
            return static_cast<float>(static_cast<double>(x[0]) - mean[0]);
        double sum = 0.0;
        for (int c = 0; c < m; ++c)
            sum += static_cast<double>(x[c]) - mean[static_cast<std::size_t>(c)];  // no swap when mono
        return static_cast<float>(sum / m);
    }

    float at(const float* x, int k) const
    {
        const auto i = static_cast<std::size_t>(k);
        return static_cast<float>(static_cast<double>(x[source[i]]) - mean[i]);
    }
};

// Calls f with the channel count as a compile-time constant for mono and stereo, 0 else.
template <typename F>
decltype(auto) byChannels(int channels, F&& f)
{
    switch (channels) {
    case 1:
        return f(std::integral_constant<int, 1>{});
    case 2:
        return f(std::integral_constant<int, 2>{});
    default:
        return f(std::integral_constant<int, 0>{});
    }
}

#if defined(__SSE2__)
inline __m128d loadPair(const float* x)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
}

inline __m128d throughFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
#endif

bool hasAvx2() noexcept
{
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// stereoLevel's loops four frames (mono) or two frames at a time: the largest |value| into
// peak (kept against a NaN) and the squares into four sums, folded to two lanes each;
// returns how many frames it read. Only 128-bit values cross the call.
template <bool Squares>
__attribute__((target("avx2"))) std::int64_t stereoLevelAvx2(const double own[2], bool mono, const float* x,
                                                               std::int64_t count, __m128d& peak, __m128d& squares)
{
    const __m256d m = _mm256_set_pd(own[1], own[0], own[1], own[0]);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d p = _mm256_setzero_pd(), q = _mm256_setzero_pd();
    std::int64_t j = 0;
    if (mono) {
        const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
        for (; j + 4 <= count; j += 4, x += 8) {
            const __m256d a = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x)), m);
            const __m256d b = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + 4)), m);
            // Frames 0, 2, 1, 3: neither a maximum nor the sums depend on the order.
            const __m256d mix = _mm256_add_pd(_mm256_add_pd(zero, _mm256_unpacklo_pd(a, b)), _mm256_unpackhi_pd(a, b));
            const __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(mix, half)));
            p = _mm256_max_pd(_mm256_and_pd(v, magnitude), p);
            if constexpr (Squares)
                q = _mm256_add_pd(q, _mm256_mul_pd(_mm256_mul_pd(v, v), two));
        }
    } else {
        for (; j + 2 <= count; j += 2, x += 4) {
            const __m256d u = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x)), m)));
            p = _mm256_max_pd(_mm256_and_pd(u, magnitude), p);
            if constexpr (Squares)
                q = _mm256_add_pd(q, _mm256_mul_pd(u, u));
        }
    }
    peak = _mm_max_pd(_mm256_extractf128_pd(p, 1), _mm256_castpd256_pd128(p));
    squares = _mm_add_pd(_mm256_extractf128_pd(q, 1), _mm256_castpd256_pd128(q));
    return j;
}
#endif

// The largest |value| of count stereo frames from x (and with Squares their sum of
// squares, as the per-sample form weighs them, added to sum), two samples at a time as
// the per-sample form makes them; done says how many frames it read (none without SSE2,
// for the caller to read them itself). The maximum keeps its earlier value against a
// NaN, as std::max does.
template <bool Squares, typename Ch>
float stereoLevel(const Ch& ch, const float* x, std::int64_t count, std::int64_t& done, double& sum)
{
    done = 0;
#if defined(__SSE2__)
    const __m128d m = _mm_set_pd(ch.mean[1], ch.mean[0]);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d p0 = _mm_setzero_pd(), p1 = _mm_setzero_pd(), q0 = _mm_setzero_pd(), q1 = _mm_setzero_pd();
    std::int64_t j = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        // Each source channel less its own mean: a swap only changes which lane is which.
        const bool swapped = !ch.mono && ch.source[0] == 1;
        const double own[2] = {ch.mean[swapped ? 1 : 0], ch.mean[swapped ? 0 : 1]};
        j = stereoLevelAvx2<Squares>(own, ch.mono, x, count, p1, q1);
        x += 2 * j;
    }
#endif
    if (ch.mono) {
        const __m128d zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5);  // x / 2 is x * 0.5 exactly
        for (; j + 2 <= count; j += 2, x += 4) {
            const __m128d a = _mm_sub_pd(loadPair(x), m), b = _mm_sub_pd(loadPair(x + 2), m);
            const __m128d mix = _mm_add_pd(_mm_add_pd(zero, _mm_unpacklo_pd(a, b)), _mm_unpackhi_pd(a, b));
            const __m128d v = throughFloat(_mm_mul_pd(mix, half));
            p0 = _mm_max_pd(_mm_and_pd(v, magnitude), p0);
            if constexpr (Squares)
                q0 = _mm_add_pd(q0, _mm_mul_pd(_mm_mul_pd(v, v), _mm_set1_pd(2.0)));
        }
    } else {
        // Each source channel less its own mean: a swap only changes which lane is which.
        const __m128d own = ch.source[0] == 1 ? _mm_shuffle_pd(m, m, 1) : m;
        for (; j + 2 <= count; j += 2, x += 4) {
            const __m128d u = throughFloat(_mm_sub_pd(loadPair(x), own));
            const __m128d w = throughFloat(_mm_sub_pd(loadPair(x + 2), own));
            p0 = _mm_max_pd(_mm_and_pd(u, magnitude), p0);
            p1 = _mm_max_pd(_mm_and_pd(w, magnitude), p1);
            if constexpr (Squares) {
                q0 = _mm_add_pd(q0, _mm_mul_pd(u, u));
                q1 = _mm_add_pd(q1, _mm_mul_pd(w, w));
            }
        }
    }
    done = j;
    if constexpr (Squares) {
        const __m128d q = _mm_add_pd(q0, q1);
        sum += _mm_cvtsd_f64(q) + _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
    }
    const __m128d p = _mm_max_pd(p1, p0);
    return static_cast<float>(std::max(_mm_cvtsd_f64(p), _mm_cvtsd_f64(_mm_unpackhi_pd(p, p))));
#else
    (void)ch, (void)x, (void)count, (void)sum;
    return 0.0f;
#endif
}

template <int N>
RegionLevel measureLoop(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc)
{
    RegionLevel level;
    const Channels<N> ch(pcm, dc, state.channelMode);
    const int n = ch.count();
    // Reversing maps the trim onto itself, so the frames read are the trim's frames inside
    // the audio in any order: the frames are read forward into four sums of squares and
    // four maxima, each its own chain. A maximum does not depend on the order; the sum
    // of non-negative squares differs from the one-chain sum by under n ulps, far below
    // the tenth of a dB the readout shows.
    const std::int64_t a = std::max<std::int64_t>(state.trimStart, 0);
    const std::int64_t b = std::min(state.trimEnd, pcm.frames);
    std::array<double, 4> squares{};
    std::array<float, 4> peak{};
    const auto frame = [&](const float* x, std::size_t lane) {
        double& q = squares[lane];
        float& p = peak[lane];
        if (ch.mono) {
            const float v = ch.monoOf(x);
            p = std::max(p, std::abs(v));
            q += static_cast<double>(v) * v * n;
            return;
        }
        for (int k = 0; k < n; ++k) {
            const float v = ch.at(x, k);
            p = std::max(p, std::abs(v));
            q += static_cast<double>(v) * v;
        }
    };
    bool plain = !ch.mono;
    for (int k = 0; k < n; ++k)
        plain = plain && ch.mean[static_cast<std::size_t>(k)] == 0.0;
    if (plain && a < b) {  // x - 0.0 is x exactly, and the lanes' order does not matter
        const float* x = pcm.samples + a * n;
        const float* const end = pcm.samples + b * n;
        for (; x + 4 <= end; x += 4)
            for (std::size_t l = 0; l < 4; ++l) {
                peak[l] = std::max(peak[l], std::abs(x[l]));
                squares[l] += static_cast<double>(x[l]) * x[l];
            }
        for (; x < end; ++x) {
            peak[0] = std::max(peak[0], std::abs(*x));
            squares[0] += static_cast<double>(*x) * *x;
        }
    }
    std::int64_t r = plain ? b : a;
    if constexpr (N == 2) {
        if (r < b) {
            std::int64_t done = 0;
            peak[0] = stereoLevel<true>(ch, pcm.samples + r * n, b - r, done, squares[0]);
            r += done;
        }
    }
    for (; r + 4 <= b; r += 4) {
        const float* x = pcm.samples + r * n;
        frame(x, 0);
        frame(x + n, 1);
        frame(x + 2 * n, 2);
        frame(x + 3 * n, 3);
    }
    for (; r < b; ++r)
        frame(pcm.samples + r * n, static_cast<std::size_t>(r - a) & 3);
    level.peak = std::max({peak[0], peak[1], peak[2], peak[3]});
    const double sum = (squares[0] + squares[1]) + (squares[2] + squares[3]);
    level.rms = std::sqrt(sum / (static_cast<double>(state.trimEnd - state.trimStart) * pcm.channels));
    return level;
}

// measureLoop's peak alone, for the normalize factor. A maximum does not depend on the
// order (a NaN never wins a comparison), so the frames are read forward into four
// independent maxima instead of one chain.
template <int N>
float peakLoop(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc)
{
    const Channels<N> ch(pcm, dc, state.channelMode);
    const int n = ch.count();
    const std::int64_t a = std::max<std::int64_t>(state.trimStart, 0);
    const std::int64_t b = std::min(state.trimEnd, pcm.frames);
    std::array<float, 4> peak{};
    std::int64_t r = a;
    if constexpr (N == 2) {
        if (a < b) {
            std::int64_t done = 0;
            double unused = 0.0;
            peak[0] = stereoLevel<false>(ch, pcm.samples + a * n, b - a, done, unused);
            r += done;
        }
    }
    for (; r < b; ++r) {
        const float* x = pcm.samples + r * n;
        float& p = peak[static_cast<std::size_t>(r & 3)];
        if (ch.mono) {
            p = std::max(p, std::abs(ch.monoOf(x)));
            continue;
        }
        for (int k = 0; k < n; ++k)
            p = std::max(p, std::abs(ch.at(x, k)));
    }
    return std::max({peak[0], peak[1], peak[2], peak[3]});
}

float peakWith(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc)
{
    if (pcm.samples == nullptr || pcm.channels < 1 || state.trimStart >= state.trimEnd)
        return 0.0f;
    return byChannels(pcm.channels, [&](auto n) { return peakLoop<n()>(state, pcm, dc); });
}

RegionLevel measureWith(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc)
{
    if (pcm.samples == nullptr || pcm.channels < 1 || state.trimStart >= state.trimEnd)
        return {};
    return byChannels(pcm.channels, [&](auto n) { return measureLoop<n()>(state, pcm, dc); });
}

std::int64_t fadeFrames(double ms, std::int32_t rate, bool in)
{
    return in ? std::llround(ms * 0.001 * rate) : std::llround(0.001 * ms * rate);
}

}  // namespace

double fadeShapeAt(FadeShape shape, double t)
{
    switch (shape) {
    case FadeShape::linear:
        return t;
    case FadeShape::exponential:
        return t * t;
    default:
        return 0.5 - 0.5 * std::cos(kPi * t);
    }
}

std::array<double, 8> dcOffsets(const SampleEditState& state, const PcmView& pcm)
{
    std::array<double, 8> dc{};
    if (!state.removeDc || pcm.samples == nullptr || pcm.channels <= 0)
        return dc;
    const std::int64_t a = std::max<std::int64_t>(state.trimStart, 0);
    const std::int64_t b = std::min(state.trimEnd, pcm.frames);
    if (a >= b)
        return dc;
    // One pass over the frames for every channel; each channel's sum keeps its order.
    const int n = pcm.channels;
    const float* x = pcm.samples + a * n;
    const auto count = static_cast<double>(b - a);
    if (n == 2) {  // the common case, with the sums in registers
        double l = 0.0, r = 0.0;
        for (std::int64_t f = a; f < b; ++f, x += 2) {
            l += static_cast<double>(x[0]);
            r += static_cast<double>(x[1]);
        }
        dc[0] = l / count;
        dc[1] = r / count;
        return dc;
    }
    const int used = std::min(n, 8);
    std::array<double, 8> sum{};
    for (std::int64_t f = a; f < b; ++f, x += n)
        for (int c = 0; c < used; ++c)
            sum[static_cast<std::size_t>(c)] += static_cast<double>(x[c]);
    for (int c = 0; c < used; ++c)
        dc[static_cast<std::size_t>(c)] = sum[static_cast<std::size_t>(c)] / count;
    return dc;
}

RegionLevel measureRegion(const SampleEditState& state, const PcmView& pcm)
{
    return measureWith(state, pcm, dcOffsets(state, pcm));
}

RegionLevel measureRegion(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc)
{
    return measureWith(state, pcm, dc);
}

RegionMeasure RegionMeasure::of(const SampleEditState& state, const PcmView& pcm)
{
    RegionMeasure m;
    m.dc = dcOffsets(state, pcm);
    m.level = measureWith(state, pcm, m.dc);
    return m;
}

bool RegionMeasure::sameInputs(const SampleEditState& a, const SampleEditState& b)
{
    // Gain, fades and normalize never enter; reverse reads the same frames, and neither a
    // maximum nor the level's sums depend on the order they are read in.
    return a.trimStart == b.trimStart && a.trimEnd == b.trimEnd && a.removeDc == b.removeDc &&
           a.channelMode == b.channelMode;
}

double baseGain(const SampleEditState& state, float peak)
{
    if (state.normalize && peak > 1e-9f)
        return kNormalizePeak / peak;
    return std::pow(10.0, state.gainDb / 20.0);
}

namespace {

#if defined(__x86_64__)
// The curve's rotation and the envelope's products four at a time: the same operations in
// the same order on each value (no fused multiply-add). Each returns how many it made; the
// caller makes the rest.
__attribute__((target("avx2"))) std::int64_t rotatedAvx2(double* out, const double* cd, const double* sd, double ca,
                                                           double sa, std::int64_t count)
{
    const __m256d c = _mm256_set1_pd(ca), s = _mm256_set1_pd(sa), half = _mm256_set1_pd(0.5);
    std::int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d r = _mm256_sub_pd(_mm256_mul_pd(c, _mm256_loadu_pd(cd + k)), _mm256_mul_pd(s, _mm256_loadu_pd(sd + k)));
        _mm256_storeu_pd(out + k, _mm256_sub_pd(half, _mm256_mul_pd(half, r)));
    }
    return k;
}

// out[i] = from[i] * g, or with `reversed` g * from[-i].
__attribute__((target("avx2"))) std::int64_t scaledAvx2(double* out, const double* from, double g, bool reversed,
                                                          std::int64_t count)
{
    const __m256d gv = _mm256_set1_pd(g);
    std::int64_t i = 0;
    if (reversed)
        for (; i + 4 <= count; i += 4)
            _mm256_storeu_pd(out + i, _mm256_mul_pd(gv, _mm256_permute4x64_pd(_mm256_loadu_pd(from - i - 3),
                                                                               _MM_SHUFFLE(0, 1, 2, 3))));
    else
        for (; i + 4 <= count; i += 4)
            _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_loadu_pd(from + i), gv));
    return i;
}
#endif

// A fade's curve, shape((i + 1) / (count + 1)) for i below count. The raised cosine past
// the first kExactHead values comes from a rotation: cos(a + d) = cos a cos d - sin a sin d
// with a exact every kBlock values and d from a table of kBlock angles, about 2 (kBlock +
// count / kBlock) libm calls instead of count. Those values lie within kCosTolerance of
// libm's cosine of the rounded argument (libm within 1 ulp, two argument roundings and
// four products of values at most 1: under 3.1e-15); the render checks every sample
// made with them and takes libm's value where the rounding to float could differ.
struct FadeCurve {
    static constexpr std::int64_t kExactHead = 64, kBlock = 128;
    static constexpr double kCosTolerance = 1e-14;
    // Every value is written below: no zeroing pass first.
    std::unique_ptr<double[]> values;
    std::int64_t exactUpTo = 0;  // values below this index are the libm form's

    FadeCurve(FadeShape shape, std::int64_t count)
        : values(new double[static_cast<std::size_t>(std::max<std::int64_t>(count, 0))])
    {
        const auto argument = [count](std::int64_t i) {
            return std::clamp(static_cast<double>(i + 1) / static_cast<double>(count + 1), 0.0, 1.0);
        };
        const bool rotate = shape != FadeShape::linear && shape != FadeShape::exponential && count > kExactHead;
        exactUpTo = rotate ? kExactHead : count;
        for (std::int64_t i = 0; i < exactUpTo; ++i)
            values[static_cast<std::size_t>(i)] = fadeShapeAt(shape, argument(i));
        if (!rotate)
            return;
        std::array<double, kBlock> cd{}, sd{};
        for (std::int64_t k = 0; k < kBlock; ++k) {
            const double d = kPi * (static_cast<double>(k) / static_cast<double>(count + 1));
            cd[static_cast<std::size_t>(k)] = std::cos(d);
            sd[static_cast<std::size_t>(k)] = std::sin(d);
        }
        for (std::int64_t b = kExactHead; b < count; b += kBlock) {
            const double a = kPi * argument(b);
            const double ca = std::cos(a), sa = std::sin(a);
            const std::int64_t end = std::min(count, b + kBlock);
            std::int64_t i = b;
#if defined(__x86_64__)
            if (hasAvx2())
                i += rotatedAvx2(values.get() + b, cd.data(), sd.data(), ca, sa, end - b);
#endif
            for (; i < end; ++i) {
                const auto k = static_cast<std::size_t>(i - b);
                values[static_cast<std::size_t>(i)] = 0.5 - 0.5 * (ca * cd[k] - sa * sd[k]);
            }
        }
    }

    bool exact(std::int64_t i) const { return i < exactUpTo; }
};

// Whether float(v * e) is float(v * e') for every e within tolerance of e': the product
// made with e' and the interval it may lie in round to the same float (bits compared, so
// that zeros of both signs and non-finite values take the exact path).
inline bool roundsAlike(float v, double product, double tolerance)
{
    const double d = std::abs(static_cast<double>(v)) * tolerance + std::abs(product) * 1e-15;
    return std::bit_cast<std::uint32_t>(static_cast<float>(product - d)) ==
           std::bit_cast<std::uint32_t>(static_cast<float>(product + d));
}

// Stereo frames two samples at a time, in the per-sample form's order of operations (the
// mono mix as 0 + (x0 - m0) + (x1 - m1), halved), so bit for bit its results. Returns how
// many of the count frames it made: it stops before the first pair of frames (mono) or
// frame whose products a check does not clear, which the caller makes alone. Without
// SSE2 it makes none.
#if defined(__SSE2__)
// roundsAlike for both lanes.
inline bool pairRoundsAlike(__m128d v, __m128d p, double tolerance)
{
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d d = _mm_add_pd(_mm_mul_pd(_mm_and_pd(v, magnitude), _mm_set1_pd(tolerance)),
                                 _mm_mul_pd(_mm_and_pd(p, magnitude), _mm_set1_pd(1e-15)));
    const __m128i lo = _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(p, d)));
    const __m128i hi = _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(p, d)));
    return _mm_cvtsi128_si64(lo) == _mm_cvtsi128_si64(hi);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256d throughFloat4(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// pairRoundsAlike for four lanes.
__attribute__((target("avx2"))) inline bool quadRoundsAlike(__m256d v, __m256d p, __m256d tolerance)
{
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_and_pd(v, magnitude), tolerance),
                                    _mm256_mul_pd(_mm256_and_pd(p, magnitude), _mm256_set1_pd(1e-15)));
    const __m128i lo = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_sub_pd(p, d)));
    const __m128i hi = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_add_pd(p, d)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(lo, hi)) == 0xFFFF;
}

// Four stereo frames from x on, as doubles: forward frames 0, 1 in `lo` and 2, 3 in `hi`;
// reversed (frame k at x - 2k) frames 1, 0 in `lo` and 3, 2 in `hi`.
template <bool Reverse>
__attribute__((target("avx2"))) inline void loadFour(const float* x, __m256d& lo, __m256d& hi)
{
    lo = _mm256_cvtps_pd(_mm_loadu_ps(Reverse ? x - 2 : x));
    hi = _mm256_cvtps_pd(_mm_loadu_ps(Reverse ? x - 6 : x + 4));
}

// stereoFrames' loops four frames (mono) or two frames at a time, with the same operations
// in the same order on each value (no fused multiply-add). Stops at the first group a check
// does not clear; the two-sample loop goes on from there and finds the frame.
template <bool Reverse>
__attribute__((target("avx2"))) std::int64_t stereoFramesAvx2(const double mean[2], bool swap, bool mono,
                                                                bool checking, double tolerance, const float* x,
                                                                float* y, const double* e, std::int64_t count)
{
    constexpr std::int64_t step = Reverse ? -2 : 2;
    const __m256d m = _mm256_set_pd(mean[1], mean[0], mean[1], mean[0]);
    const __m256d tol = _mm256_set1_pd(tolerance);
    std::int64_t j = 0;
    if (mono) {
        const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
        for (; j + 4 <= count; j += 4, x += 4 * step, y += 8, e += 4) {
            __m256d lo, hi;
            loadFour<Reverse>(x, lo, hi);
            const __m256d a = _mm256_sub_pd(lo, m), b = _mm256_sub_pd(hi, m);
            // 0 + (l - m0) + (r - m1) per frame; lanes hold frames 0, 2, 1, 3 (reversed: 1, 3, 0, 2).
            const __m256d mixed = _mm256_add_pd(_mm256_add_pd(zero, _mm256_unpacklo_pd(a, b)), _mm256_unpackhi_pd(a, b));
            const __m256d sum = _mm256_permute4x64_pd(mixed, Reverse ? _MM_SHUFFLE(1, 3, 0, 2) : _MM_SHUFFLE(3, 1, 2, 0));
            const __m256d v = throughFloat4(_mm256_mul_pd(sum, half));
            const __m256d p = _mm256_mul_pd(v, _mm256_loadu_pd(e));
            if (checking && !quadRoundsAlike(v, p, tol))
                break;
            const __m128 f = _mm256_cvtpd_ps(p);
            _mm_storeu_ps(y, _mm_unpacklo_ps(f, f));
            _mm_storeu_ps(y + 4, _mm_unpackhi_ps(f, f));
        }
        return j;
    }
    for (; j + 2 <= count; j += 2, x += 2 * step, y += 4, e += 2) {
        __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(Reverse ? x - 2 : x));
        if constexpr (Reverse)
            d = _mm256_permute4x64_pd(d, _MM_SHUFFLE(1, 0, 3, 2));  // frame 0 first
        if (swap)
            d = _mm256_permute_pd(d, 0x5);
        const __m256d v = throughFloat4(_mm256_sub_pd(d, m));
        const __m256d p = _mm256_mul_pd(v, _mm256_set_m128d(_mm_set1_pd(e[1]), _mm_set1_pd(e[0])));
        if (checking && !quadRoundsAlike(v, p, tol))
            break;
        _mm_storeu_ps(y, _mm256_cvtpd_ps(p));
    }
    return j;
}
#endif

template <typename Ch>
std::int64_t stereoFrames(const Ch& ch, bool mono, bool checking, double tolerance, const float* x, std::int64_t step,
                          float* y, const double* e, std::int64_t count)
{
#if defined(__SSE2__)
    const __m128d m = _mm_set_pd(ch.mean[1], ch.mean[0]);
    std::int64_t j = 0;
#if defined(__x86_64__)
    if (hasAvx2()) {
        const double mean[2] = {ch.mean[0], ch.mean[1]};
        const bool swap = ch.source[0] == 1;
        j = step < 0 ? stereoFramesAvx2<true>(mean, swap, mono, checking, tolerance, x, y, e, count)
                     : stereoFramesAvx2<false>(mean, swap, mono, checking, tolerance, x, y, e, count);
        x += j * step;
        y += 2 * j;
        e += j;
    }
#endif
    if (mono) {
        const __m128d zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5);  // x / 2 is x * 0.5 exactly
        for (; j + 2 <= count; j += 2, x += 2 * step, y += 4, e += 2) {
            const __m128d a = _mm_sub_pd(loadPair(x), m), b = _mm_sub_pd(loadPair(x + step), m);
            const __m128d sum = _mm_add_pd(_mm_add_pd(zero, _mm_unpacklo_pd(a, b)), _mm_unpackhi_pd(a, b));
            const __m128d v = throughFloat(_mm_mul_pd(sum, half));
            const __m128d p = _mm_mul_pd(v, _mm_loadu_pd(e));
            if (checking && !pairRoundsAlike(v, p, tolerance))
                break;
            const __m128 f = _mm_cvtpd_ps(p);
            _mm_storeu_ps(y, _mm_unpacklo_ps(f, f));
        }
        return j;
    }
    const bool swap = ch.source[0] == 1;
    for (; j < count; ++j, x += step, y += 2, ++e) {
        __m128d d = loadPair(x);
        if (swap)
            d = _mm_shuffle_pd(d, d, 1);
        const __m128d v = throughFloat(_mm_sub_pd(d, m));
        const __m128d p = _mm_mul_pd(v, _mm_set1_pd(*e));
        if (checking && !pairRoundsAlike(v, p, tolerance))
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y), _mm_castps_si128(_mm_cvtpd_ps(p)));
    }
    return j;
#else
    (void)ch, (void)mono, (void)checking, (void)tolerance, (void)x, (void)step, (void)y, (void)e, (void)count;
    return 0;
#endif
}

// The region, (trimEnd - trimStart) frames of `channels`, handed to `emit` a block at a
// time in order; frames whose source lies outside the audio are zeros. The envelope is
// envelopeAt's product with each fade's curve taken once per fade frame (an equally long
// fade-out shares the fade-in's values); the result is the per-sample form's, bit for bit.
// Fade-in and fade-out never overlap: each is at most half the region.
template <int N, typename Emit>
void renderLoop(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc,
                const float* regionPeak, Emit&& emit)
{
    const std::int64_t len = state.trimEnd - state.trimStart;
    const Channels<N> ch(pcm, dc, state.channelMode);
    const int n = ch.count();
    const float peak = !state.normalize ? 0.0f : regionPeak != nullptr ? *regionPeak : peakWith(state, pcm, dc);
    const double g0 = baseGain(state, peak);
    const std::int64_t half = len / 2;
    const std::int64_t fadeIn = std::min(fadeFrames(state.fadeInMs, pcm.sampleRate, true), half);
    const std::int64_t fadeOut = std::min(fadeFrames(state.fadeOutMs, pcm.sampleRate, false), half);
    const FadeCurve in(state.fadeShape, fadeIn);
    const FadeCurve outOwn(state.fadeShape, fadeOut == fadeIn ? 0 : fadeOut);
    const FadeCurve& out = fadeOut == fadeIn ? in : outOwn;
    // The envelope's distance from the per-sample form's for a rotated curve value: half
    // the cosine's, one rounding of the shape and two of the products.
    const double tolerance = std::abs(g0) * (0.5 * FadeCurve::kCosTolerance + 1e-15);
    const auto exactEnvelope = [&](std::int64_t j) {
        if (j < fadeIn)
            return fadeShapeAt(state.fadeShape,
                               std::min(1.0, static_cast<double>(j + 1) / static_cast<double>(fadeIn + 1))) * g0;
        if (len - 1 - j < fadeOut)
            return g0 * fadeShapeAt(state.fadeShape,
                                    std::clamp(static_cast<double>(len - j) / static_cast<double>(fadeOut + 1), 0.0, 1.0));
        return g0;
    };
    // The output frames whose read frame lies inside the source; the others are zeros.
    const std::int64_t validFrom = state.reverse ? std::max<std::int64_t>(state.trimEnd - pcm.frames, 0)
                                                 : std::max<std::int64_t>(-state.trimStart, 0);
    const std::int64_t validTo = state.reverse ? std::min(len, state.trimEnd) : std::min(len, pcm.frames - state.trimStart);
    constexpr std::int64_t kBlockFrames = 1024;
    [[maybe_unused]] const bool avx2 = hasAvx2();
    std::vector<float> block(static_cast<std::size_t>(std::min(len, kBlockFrames) * n));
    std::array<double, kBlockFrames> env{};
    for (std::int64_t j0 = 0; j0 < len; j0 += kBlockFrames) {
        const std::int64_t j1 = std::min(len, j0 + kBlockFrames);
        // The block's envelope first; checked when a rotated curve value is among it.
        // In three runs: the fade-in's frames, the untouched ones, the fade-out's.
        const std::int64_t inEnd = std::clamp(fadeIn, j0, j1), outStart = std::clamp(len - fadeOut, inEnd, j1);
        double* const ev = env.data() - j0;
        std::int64_t j = j0;
#if defined(__x86_64__)
        if (avx2) {
            j += scaledAvx2(ev + j0, in.values.get() + j0, g0, false, inEnd - j0);
        }
#endif
        for (; j < inEnd; ++j)
            ev[j] = in.values[static_cast<std::size_t>(j)] * g0;
        std::fill(ev + inEnd, ev + outStart, g0);
        j = outStart;
#if defined(__x86_64__)
        if (avx2 && outStart < j1)
            j += scaledAvx2(ev + outStart, out.values.get() + (len - 1 - outStart), g0, true, j1 - outStart);
#endif
        for (; j < j1; ++j)
            ev[j] = g0 * out.values[static_cast<std::size_t>(len - 1 - j)];
        const bool checked = (inEnd > j0 && !in.exact(inEnd - 1)) || (outStart < j1 && !out.exact(len - 1 - outStart));
        const std::int64_t a = std::clamp(validFrom, j0, j1), b = std::clamp(validTo, a, j1);
        std::fill(block.data(), block.data() + (a - j0) * n, 0.0f);
        std::fill(block.data() + (b - j0) * n, block.data() + (j1 - j0) * n, 0.0f);
        const std::int64_t step = state.reverse ? -n : n;
        const float* x = a < b ? pcm.samples + (state.reverse ? state.trimEnd - 1 - a : state.trimStart + a) * n : nullptr;
        float* y = block.data() + (a - j0) * n;
        const double* ej = env.data() + (a - j0);
        // One frame in the per-sample form's order (libm's envelope where a product made
        // with a rotated curve value might round otherwise).
        const auto one = [&](std::int64_t frame, const float* xf, float* yf, double e, auto checking, auto mono) {
            if (mono()) {  // one mix for every channel
                const float v = ch.monoOf(xf);
                double p = static_cast<double>(v) * e;
                if (checking() && !roundsAlike(v, p, tolerance))
                    p = static_cast<double>(v) * exactEnvelope(frame);
                for (int k = 0; k < n; ++k)
                    yf[k] = static_cast<float>(p);
                return;
            }
            bool alike = true;
            for (int k = 0; k < n; ++k) {
                const float v = ch.at(xf, k);
                const double p = static_cast<double>(v) * e;
                if (checking())
                    alike = roundsAlike(v, p, tolerance) && alike;
                yf[k] = static_cast<float>(p);
            }
            if (checking() && !alike) {
                const double exact = exactEnvelope(frame);
                for (int k = 0; k < n; ++k)
                    yf[k] = static_cast<float>(static_cast<double>(ch.at(xf, k)) * exact);
            }
        };
        const auto frames = [&](auto checking, auto mono) {
            for (std::int64_t f = a; f < b; ++f) {
                if constexpr (N == 2)  // up to the first frame a check does not clear
                    f += stereoFrames(ch, mono(), checking(), tolerance, x + (f - a) * step, step, y + (f - a) * n,
                                      ej + (f - a), b - f);
                if (f < b)
                    one(f, x + (f - a) * step, y + (f - a) * n, ej[f - a], checking, mono);
            }
        };
        const auto yes = [] { return true; };
        const auto no = [] { return false; };
        if (a < b) {
            if (checked)
                ch.mono ? frames(yes, yes) : frames(yes, no);
            else
                ch.mono ? frames(no, yes) : frames(no, no);
        }
        emit(block.data(), static_cast<std::size_t>((j1 - j0) * n));
    }
}

// regionPeak, when given, is measureRegion's peak for this state, source and dc.
template <typename Emit>
void renderBlocks(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc,
                  const float* regionPeak, Emit&& emit)
{
    byChannels(pcm.channels, [&](auto n) { renderLoop<n()>(state, pcm, dc, regionPeak, emit); });
}

std::vector<float> renderWith(const SampleEditState& state, const PcmView& pcm, const std::array<double, 8>& dc,
                              const float* regionPeak)
{
    if (pcm.samples == nullptr || pcm.channels <= 0 || state.trimEnd <= state.trimStart)
        return {};
    // Filled block by block: no zeroing pass over the whole region first.
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>((state.trimEnd - state.trimStart) * pcm.channels));
    renderBlocks(state, pcm, dc, regionPeak,
                 [&out](const float* p, std::size_t count) { out.insert(out.end(), p, p + count); });
    return out;
}

}  // namespace

std::vector<float> renderEdit(const SampleEditState& state, const PcmView& pcm)
{
    if (pcm.samples == nullptr || pcm.channels <= 0 || state.trimEnd <= state.trimStart)
        return {};
    return renderWith(state, pcm, dcOffsets(state, pcm), nullptr);
}

std::vector<float> renderEdit(const SampleEditState& state, const PcmView& pcm, const RegionMeasure& kept)
{
    return renderWith(state, pcm, kept.dc, &kept.level.peak);
}

namespace {

std::vector<float> composeWith(const SampleEditState& s, const PcmView& pcm, const RegionMeasure* kept)
{
    const bool edits = s.fadeInMs != 0.0 || s.fadeOutMs != 0.0 || s.gainDb != 0.0 || s.normalize || s.reverse ||
                       s.removeDc || s.channelMode != ChannelMode::none;
    if (!edits || pcm.samples == nullptr || pcm.frames <= 0 || pcm.channels <= 0 || s.trimStart < 0 ||
        s.trimEnd > pcm.frames || s.trimStart >= s.trimEnd)
        return {};
    // The trim lies inside the audio here: the render overwrites the region of the copy.
    std::vector<float> all(pcm.samples, pcm.samples + pcm.frames * pcm.channels);
    float* region = all.data() + s.trimStart * pcm.channels;
    renderBlocks(s, pcm, kept != nullptr ? kept->dc : dcOffsets(s, pcm), kept != nullptr ? &kept->level.peak : nullptr,
                 [&region](const float* p, std::size_t count) { region = std::copy(p, p + count, region); });
    return all;
}

}  // namespace

std::vector<float> composeAppliedAudio(const SampleEditState& s, const PcmView& pcm)
{
    return composeWith(s, pcm, nullptr);
}

std::vector<float> composeAppliedAudio(const SampleEditState& s, const PcmView& pcm, const RegionMeasure& kept)
{
    return composeWith(s, pcm, &kept);
}

SampleEditState clampEditState(SampleEditState next, std::int64_t frames)
{
    next.trimStart = std::clamp<std::int64_t>(next.trimStart, 0, std::max<std::int64_t>(frames - 1, 0));
    next.trimEnd = next.trimEnd > next.trimStart ? std::min(next.trimEnd, frames) : next.trimStart + 1;
    if (next.trimEnd <= next.trimStart)
        next.trimEnd = next.trimStart + 1;
    next.fadeInMs = std::clamp(next.fadeInMs, 0.0, kMaxFadeMs);
    next.fadeOutMs = std::clamp(next.fadeOutMs, 0.0, kMaxFadeMs);
    return next;
}

std::pair<std::int64_t, std::int64_t> silenceBounds(const PcmView& pcm, double threshold)
{
    const std::int64_t frames = std::max<std::int64_t>(pcm.frames, 0);
    if (pcm.samples == nullptr || pcm.channels < 1 || frames == 0)
        return {0, frames};
    const auto loud = [&](std::int64_t f) {
        for (int c = 0; c < pcm.channels; ++c)
            if (std::abs(pcm.samples[f * pcm.channels + c]) >= threshold)
                return true;
        return false;
    };
    std::int64_t first = 0;
    while (first < frames && !loud(first))
        ++first;
    if (first == frames)
        return {0, frames};
    std::int64_t last = frames - 1;
    while (last > first && !loud(last))
        --last;
    const std::int64_t start = first;
    std::int64_t end = std::min<std::int64_t>(last + 1 + std::llround(pcm.sampleRate * 0.01), frames);
    if (end <= start)
        end = std::min(start + 1, frames);
    return {start, end};
}

double envelopeAt(const SampleEditState& s, const PcmView& pcm, float regionPeak, std::int64_t frame)
{
    if (frame < s.trimStart || frame >= s.trimEnd)
        return 1.0;
    const std::int64_t len = s.trimEnd - s.trimStart;
    if (len <= 0)
        return 0.0;
    const std::int64_t j = frame - s.trimStart;
    const std::int64_t half = len / 2;
    const std::int64_t fadeIn = std::min(fadeFrames(s.fadeInMs, pcm.sampleRate, true), half);
    const std::int64_t fadeOut = std::min(fadeFrames(s.fadeOutMs, pcm.sampleRate, false), half);
    const double g0 = baseGain(s, regionPeak);
    double e = g0;
    if (j < fadeIn)
        e = fadeShapeAt(s.fadeShape, std::min(1.0, static_cast<double>(j + 1) / static_cast<double>(fadeIn + 1))) * g0;
    if (len - 1 - j < fadeOut)
        e *= fadeShapeAt(s.fadeShape, std::clamp(static_cast<double>(len - j) / static_cast<double>(fadeOut + 1), 0.0, 1.0));
    return e;
}

juce::String formatDb(double linear)
{
    if (linear <= 1e-9)
        return juce::String::fromUTF8("\xe2\x88\x92\xe2\x88\x9e dB");
    const double db = 20.0 * std::log10(linear);
    return (db < 0.0 ? juce::String::fromUTF8("\xe2\x88\x92") : juce::String("+")) + juce::String(std::abs(db), 1) +
           " dB";
}

juce::String factsLine(std::int32_t rate, std::int32_t bits, std::int32_t channels, std::int64_t frames,
                       const juce::String& detail)
{
    const juce::String dot = juce::String::fromUTF8("  \xc2\xb7  ");
    juce::String s = rate % 1000 != 0 ? juce::String(rate / 1000.0, 1) : juce::String(rate / 1000);
    s << " kHz" << dot << bits << "-bit" << dot;
    s << (channels == 1 ? juce::String("mono") : channels == 2 ? juce::String("stereo") : juce::String(channels) + " ch");
    const double ms = rate > 0 ? static_cast<double>(frames) / rate * 1000.0 : 0.0;
    s << dot << juce::String(ms, 1) << " ms";
    if (detail.isNotEmpty())
        s << dot << detail;
    return s;
}

juce::String readoutLine(const SampleEditState& state, std::int32_t rate, RegionLevel level, double factor,
                         bool& clips)
{
    const double r = rate < 2 ? 1.0 : rate;
    const auto ms = [r](std::int64_t f) { return juce::String(static_cast<double>(f) * 1000.0 / r, 1); };
    const std::int64_t length = state.trimEnd - state.trimStart;
    juce::String s = "START " + ms(state.trimStart) + " ms   END " + ms(state.trimEnd) + " ms   LENGTH " + ms(length) +
                     " ms (" + juce::String(length) + " smp)";
    s << "   PEAK " << formatDb(level.peak * factor) << "   RMS " << formatDb(level.rms * factor);
    clips = level.peak * factor > 1.0;
    if (clips)
        s << "   CLIPS";
    juce::StringArray tags;
    if (state.reverse)
        tags.add("REVERSED");
    if (state.removeDc)
        tags.add("DC REMOVED");
    if (state.channelMode == ChannelMode::swapLR)
        tags.add("L/R SWAPPED");
    if (state.channelMode == ChannelMode::sumToMono)
        tags.add("MONO");
    if (!tags.isEmpty())
        s << "   " << tags.joinIntoString(juce::String::fromUTF8(" \xc2\xb7 "));
    return s;
}

double readTypedNumber(const juce::String& text, bool allowNegative)
{
    juce::String t = text.trim();
    bool negative = false;
    if (allowNegative && (t.startsWithChar('-') || t.startsWithChar(static_cast<juce::juce_wchar>(0x2212)))) {
        negative = true;
        t = t.substring(1);
    }
    const juce::String kept = t.retainCharacters("0123456789.");
    // The leading number: digits with at most one point.
    int end = 0;
    bool point = false;
    while (end < kept.length() && (juce::CharacterFunctions::isDigit(kept[end]) || (kept[end] == '.' && !point))) {
        point = point || kept[end] == '.';
        ++end;
    }
    const double v = kept.substring(0, end).getDoubleValue();
    return negative ? -v : v;
}

ViewRange limitView(double start, double length, std::int64_t frames, int waveWidth)
{
    const double lower = std::max(16.0, 0.125 * waveWidth);
    const double upper = std::max<double>(static_cast<double>(frames), 1.0);
    length = std::max(std::min(length, upper), lower);
    if (!std::isfinite(length))
        length = upper;
    if (!std::isfinite(start))
        start = 0.0;
    start = std::clamp(start, 0.0, std::max(static_cast<double>(frames) - length, 0.0));
    return {start, length};
}

namespace {
double frameX(double frame, ViewRange v, int w) { return (frame - v.start) / v.length * w; }
}  // namespace

double fadeTabX(const SampleEditState& s, std::int32_t rate, ViewRange view, int w, bool in)
{
    const std::int64_t f = in ? std::min(s.trimStart + fadeFrames(s.fadeInMs, rate, true), s.trimEnd)
                              : std::max(s.trimEnd - fadeFrames(s.fadeOutMs, rate, false), s.trimStart);
    double x = frameX(static_cast<double>(f), view, w);
    if (x >= 0.0 && x <= w)
        x = std::clamp(x, 14.0, std::max(14.0, w - 14.0));
    return x;
}

WaveZone zoneAt(const SampleEditState& s, std::int32_t rate, ViewRange view, int w, int x, int y)
{
    if (y >= 18) {
        const double ds = std::abs(x - frameX(static_cast<double>(s.trimStart), view, w));
        const double de = std::abs(x - frameX(static_cast<double>(s.trimEnd), view, w));
        if (ds <= 7.0 && ds <= de)
            return WaveZone::startHandle;
        if (de <= 7.0)
            return WaveZone::endHandle;
        return WaveZone::pan;
    }
    if (std::abs(x - fadeTabX(s, rate, view, w, true)) <= 7.0)
        return WaveZone::fadeInTab;
    if (std::abs(x - fadeTabX(s, rate, view, w, false)) <= 7.0)
        return WaveZone::fadeOutTab;
    return WaveZone::pan;
}

std::int64_t snapToZeroCrossing(const PcmView& pcm, std::int64_t t, double viewLength, int w)
{
    if (pcm.samples == nullptr || pcm.channels < 1 || pcm.frames < 2)
        return t;
    const auto radius = static_cast<std::int64_t>(
        std::max(std::min(pcm.sampleRate * 0.002, 2.0 * viewLength / std::max(w, 1)), 1.0));
    const auto sum = [&pcm](std::int64_t f) {
        float v = 0.0f;
        for (int c = 0; c < pcm.channels; ++c)
            v += pcm.samples[f * pcm.channels + c];
        return v;
    };
    for (std::int64_t i = 0; i <= radius; ++i)
        for (const std::int64_t u : {t - i, t + i})
            if (u > 0 && u < pcm.frames && ((sum(u - 1) <= 0.0f) != (sum(u) <= 0.0f)))
                return u;
    return t;
}

double tickStepMs(double msPerPixel)
{
    for (const double step : {0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0})
        if (step / msPerPixel >= 72.0)
            return step;
    return 10000.0;
}

std::pair<std::int64_t, std::int64_t> overviewColumn(int x, int width, std::int64_t frames)
{
    const double n = static_cast<double>(std::max<std::int64_t>(frames, 1));
    const double w = std::max(width, 1);
    const auto a = static_cast<std::int64_t>(x / w * n);
    auto b = std::max(static_cast<std::int64_t>((x + 1) / w * n), a + 1);
    b = std::min(b, std::max<std::int64_t>(frames, 0));
    return {a, b};
}

// The reverse maps the trim onto itself and a maximum ignores order, so each stretch is
// one forward read of the source; without a mono sum the lanes read every channel once.
float overviewPeak(const SampleEditState& s, const PcmView& view, const std::array<double, 8>& dc, std::int64_t a,
                   std::int64_t b)
{
    const int n = view.channels;
    const float* pcm = view.samples;
    if (pcm == nullptr || n < 1)
        return 0.0f;
    const auto m = [&dc](int c) { return c < 8 ? dc[static_cast<std::size_t>(c)] : 0.0; };
    bool plain = true;
    for (int c = 0; c < std::min(n, 8); ++c)
        plain = plain && m(c) == 0.0;
    float peak = 0.0f;
    const auto stretch = [&](std::int64_t p, std::int64_t q) {
        if (p >= q)
            return;
        if (s.channelMode == ChannelMode::sumToMono) {
            for (std::int64_t f = p; f < q; ++f) {
                const float* x = pcm + f * n;
                double sum = 0.0;
                for (int c = 0; c < n; ++c)
                    sum += static_cast<double>(x[c]) - m(c);
                peak = std::max(peak, std::abs(static_cast<float>(sum / n)));
            }
        } else if (plain) {  // x - 0.0 is x exactly
            for (const float* x = pcm + p * n; x < pcm + q * n; ++x)
                peak = std::max(peak, std::abs(*x));
        } else {
            for (std::int64_t f = p; f < q; ++f)
                for (int c = 0; c < n; ++c)
                    peak = std::max(peak, std::abs(static_cast<float>(static_cast<double>(pcm[f * n + c]) - m(c))));
        }
    };
    const std::int64_t ts = s.trimStart, te = s.trimEnd;
    const std::int64_t p = std::clamp(ts, a, b), q = std::clamp(te, p, b);
    stretch(a, p);
    if (s.reverse)
        stretch(ts + te - q, ts + te - p);
    else
        stretch(p, q);
    stretch(q, b);
    return peak;
}

}  // namespace kv6::ui::zemedit
