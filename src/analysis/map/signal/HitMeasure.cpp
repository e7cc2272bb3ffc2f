/*
 * Turns one hit in a sample buffer into one number: a pitch in Hz for kind 3, an openness from 0
 * to 1 for kind 2, and -1 where it cannot measure. HitMeasureSetup::prepare builds the tables for
 * a rate, HitMeasure::configure attaches them, and HitMeasure::measure picks the path. Pitch goes
 * through tomPitch, a coarse bank of Goertzel bins and then a finer pass. Openness comes from the
 * decay slope alone, or, when trees are attached, from hatFeatures scored by a TreeModel. Tables
 * that do not fit the rate or length are passed over in tomPitch, which then computes the same
 * values itself.
 */
#include "analysis/map/signal/HitMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>


namespace kv6::map {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLnMicro = -13.815510557964274;  // ln(1e-6)
constexpr double kLnNano = -20.72326583694641;    // ln(1e-9)
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Size of the envelope array in decayOpenness, and so a hard cap on the frames it reads whatever
// maxFrames says.
constexpr int kMaxDecayFrames = 512;

// Sends NaN, infinite, zero and negative rates to 44,100 Hz, so that later divisions by the rate
// stay finite.
double usable(double rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
}

// The tom bank's lanes, in vectors of V (a GCC vector of 4 or 8 floats). Each
// lane runs s0 = coef s1 - s2 + x in sample order, four samples per pass over
// the lanes so that a lane's state is loaded and stored once per four steps.
// Plain multiply, subtract and add of each lane (no fused multiply-add, no
// reordering), so every width gives the same bits.
template <class V>
[[gnu::always_inline]] inline void goertzelLanes(const float* coef, const float* xw, std::uint32_t count, float* s1,
                                                 float* s2) noexcept
{
    // kTomLanes has to be a multiple of this width, or the last vector would read and write past
    // the arrays.
    constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const float x0 = xw[i], x1 = xw[i + 1], x2 = xw[i + 2], x3 = xw[i + 3];
        for (int k = 0; k < kTomLanes; k += kWidth) {
            V c, a, b;
            __builtin_memcpy(&c, coef + k, sizeof(V));
            __builtin_memcpy(&a, s1 + k, sizeof(V));
            __builtin_memcpy(&b, s2 + k, sizeof(V));
            // a and b swap roles at each step instead of being copied. After four steps a is the
            // newest value and b the one before, so they go straight back to s1 and s2.
            b = c * a - b + x0;  // b: the newest
            a = c * b - a + x1;
            b = c * a - b + x2;
            a = c * b - a + x3;
            __builtin_memcpy(s1 + k, &a, sizeof(V));
            __builtin_memcpy(s2 + k, &b, sizeof(V));
        }
    }
    // Up to three samples are left over. After a single step b is the newest and a the previous
    // value, so the two stores are crossed compared with the loop above.
    for (; i < count; ++i) {
        const float xi = xw[i];
        for (int k = 0; k < kTomLanes; k += kWidth) {
            V c, a, b;
            __builtin_memcpy(&c, coef + k, sizeof(V));
            __builtin_memcpy(&a, s1 + k, sizeof(V));
            __builtin_memcpy(&b, s2 + k, sizeof(V));
            b = c * a - b + xi;
            __builtin_memcpy(s1 + k, &b, sizeof(V));
            __builtin_memcpy(s2 + k, &a, sizeof(V));
        }
    }
}

using Float4 = float __attribute__((vector_size(16)));

void goertzelLanesPlain(const float* coef, const float* xw, std::uint32_t count, float* s1, float* s2) noexcept
{
    goertzelLanes<Float4>(coef, xw, count, s1, s2);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX__)
// Set where an x86-64 build does not already target AVX. The 8-float version is then compiled for
// AVX alone and chosen at run time.
#define KV6_TOM_AVX 1
#pragma GCC push_options
#pragma GCC target("avx")

using Float8 = float __attribute__((vector_size(32)));

// Call it only when kTomHasAvx is true; a processor without AVX would stop on an illegal
// instruction.
void goertzelLanesAvx(const float* coef, const float* xw, std::uint32_t count, float* s1, float* s2) noexcept
{
    goertzelLanes<Float8>(coef, xw, count, s1, s2);
}

#pragma GCC pop_options

// Asked once when the program loads.
const bool kTomHasAvx = [] {
    // Prepares the processor data that __builtin_cpu_supports reads, since this runs during static
    // initialization.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

// Rounds half up, for lengths of 0 or more: 2.5 ms at 44,100 Hz is 110.25 and gives 110, 46 ms is
// 2028.6 and gives 2029.
std::int32_t roundedLength(double seconds, double rate) noexcept
{
    return static_cast<std::int32_t>(seconds * rate + 0.5);
}

// Point i of the n-point Hann window of the tom pitch's first stage.
float tomWindowAt(std::uint32_t i, std::uint32_t n) noexcept
{
    return static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1)));
}

double tomRefineWindowAt(std::int64_t i, std::int64_t n) noexcept
{
    return 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
}

// ln(rms + 1e-9) of n samples.
double logRms(const float* x, std::int64_t n) noexcept
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::log(std::sqrt(sum / static_cast<double>(n)) + 1e-9);
}

// Level of the stretch just before the hit, cut short at the buffer's start. With less than one
// frame available it reports silence, so a hit at the very start counts as rising from nothing.
double preLevel(const float* samples, std::int64_t hit, std::int32_t preWindow, std::int32_t frame) noexcept
{
    const std::int64_t w = std::min<std::int64_t>(preWindow, hit);
    return w < frame ? kLnNano : logRms(samples + hit - w, w);
}

}  // namespace

// The counts are in frames of about 2.5 ms (110 samples at 44,100 Hz): the peak is sought in the
// first 20 ms, the tail starts at least 40 ms after the peak unless the decay is cut short, and
// 108 frames end the reading at about 270 ms.
DecaySettings decaySettingsFor(double rate, float threshold) noexcept
{
    DecaySettings s;
    s.rate = usable(rate);
    s.enabled = 1;
    s.frame = std::max<std::int32_t>(1, roundedLength(0.0025, s.rate));
    s.peakFrames = 8;
    s.skipFrames = 16;
    s.maxFrames = 108;
    s.tailFrames = 4;
    s.preWindow = roundedLength(0.02, s.rate);
    s.threshold = threshold;
    return s;
}

// An unusable rate returns false, yet the tables are still built, for 44,100 Hz, and prepared is
// still set. prepared stays 0 while the tables are being filled, because the readers test it
// before they use them.
bool HitMeasureSetup::prepare(double given) noexcept
{
    const bool ok = std::isfinite(given) && given > 0.0;
    prepared = 0;
    rate = usable(given);
    frame = std::max<std::int32_t>(1, roundedLength(0.0025, rate));
    preWindow = roundedLength(0.02, rate);
    shortWindow = static_cast<std::int32_t>(0.06 * rate);
    longWindow = static_cast<std::int32_t>(0.27 * rate);
    decay = decaySettingsFor(rate, 0.15f);
    for (int i = 0; i < 256; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / 255.0);
        // Reverses the eight bits of i, the loading order the transform in bandFeatures needs: 3
        // (00000011) becomes 192 (11000000).
        int r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((i >> b) & 1) << (7 - b);
        bitReverse[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(r);
    }
    for (int k = 0; k < 128; ++k) {
        // The negative angle makes these the factors of a forward transform. 128 are enough, since
        // the largest stage uses half of its 256 points.
        cosTable[static_cast<std::size_t>(k)] = std::cos(-2.0 * kPi * k / 256.0);
        sinTable[static_cast<std::size_t>(k)] = std::sin(-2.0 * kPi * k / 256.0);
    }
    for (int k = 0; k <= 128; ++k)
        binHz[static_cast<std::size_t>(k)] = k * rate / 256.0;
    const auto tomLength = static_cast<std::uint32_t>(std::max<std::int32_t>(roundedLength(0.082, rate), 1024));
    // A window too long for the fixed array is marked with length 0 and not stored; measure then
    // finds no match and tomPitch computes it piece by piece. At 44,100 Hz the length is 3616.
    tomWindowLength = tomLength <= tomWindow.size() ? tomLength : 0;
    for (std::uint32_t i = 0; i < tomWindowLength; ++i)
        tomWindow[i] = tomWindowAt(i, tomLength);
    const std::int64_t refine = tomWindowLength > 0 ? tomRefinementLength(tomWindowLength, rate) : 0;
    // At 44,100 Hz the refinement has 529 + 3616 - 2029 = 2116 samples. Below 256 tomPitch skips
    // the second stage, so no table is kept.
    tomRefineLength = refine >= 256 && refine <= static_cast<std::int64_t>(tomRefineWindow.size()) ? static_cast<std::uint32_t>(refine) : 0;
    for (std::uint32_t i = 0; i < tomRefineLength; ++i)
        tomRefineWindow[i] = tomRefineWindowAt(i, tomRefineLength);
    // The same expressions tomPitch evaluates without them, so its bits do not change.
    for (int k = 0; k < 127; ++k) {
        // The 127 bins lie 2 Hz apart, from 68 Hz at k = 0 to 320 Hz at k = 126.
        tomCoef[static_cast<std::size_t>(k)] = static_cast<float>(2.0 * std::cos(2.0 * kPi * (68.0 + 2.0 * k) / rate));
        tomRefineCoef[static_cast<std::size_t>(k)] = 2.0 * std::cos(2.0 * kPi * (2.0 * k + 68.0) / rate);
    }
    prepared = 1;
    return ok;
}

namespace {

// Follows one tree from node 0 to a leaf. A missing tree, a child index out of range or a loop
// gives 0, so a damaged tree adds nothing to the score.
double walk(const TreeRef& tree, const float* f, std::int32_t count) noexcept
{
    if (tree.nodes == nullptr || tree.nodeCount <= 0)
        return 0.0;
    std::int64_t i = 0;
    // A path without a loop visits at most nodeCount nodes, so running out of steps means a node
    // was met twice.
    for (std::int64_t steps = 0; steps <= tree.nodeCount; ++steps) {
        if (i < 0 || i >= tree.nodeCount)
            return 0.0;
        const TreeNode& node = tree.nodes[i];
        if (node.isLeaf != 0)
            return node.leafValue;
        // A feature index outside the list counts as missing, like a NaN value, and takes the
        // node's missing side. Otherwise a value equal to the split goes left.
        const float v = node.feature >= 0 && node.feature < count ? f[node.feature] : kNaN;
        if (std::isnan(v))
            i = node.missingLeft != 0 ? node.left : node.right;
        else
            i = node.split >= v ? node.left : node.right;
    }
    return 0.0;  // a cycle
}

}  // namespace

// Scores in two stages that share the 0..1 range. The first trees give a probability; below the
// threshold it alone sets a result under 0.465, and from the threshold up the second trees place
// the result between 0.465 and 1.
float TreeModel::evaluate(const float* features, std::int32_t count) const noexcept
{
    std::array<float, kTreeFeatureSlots> slots{};
    const float* f = features;
    if (remap != nullptr) {
        // remap needs an entry for each of the count features. Slots that no feature maps to stay
        // 0, which the trees read as a value and not as missing.
        for (std::int32_t i = 0; i < count; ++i)
            if (remap[i] < kTreeFeatureSlots)
                slots[remap[i]] = features[i];
        f = slots.data();
        count = kTreeFeatureSlots;
    }
    double score = bias1;
    for (std::int32_t t = 0; t < count1 && trees1 != nullptr; ++t)
        score += walk(trees1[t], f, count);
    const double p = 1.0 / (1.0 + std::exp(-score));
    if (p < threshold) {
        const double r = p / threshold;
        // The fourth power holds clear negatives near 0: at half the threshold the result is 0.465
        // / 16, about 0.029. A threshold of 0 never gets here, so the division above it has a
        // nonzero divisor.
        return static_cast<float>(0.465 * r * r * r * r);
    }
    double second = bias2;
    for (std::int32_t t = 0; t < count2 && trees2 != nullptr; ++t)
        second += walk(trees2[t], f, count);
    const double g = std::clamp(second, 0.0, 1.0) * 0.535 + 0.465;
    return static_cast<float>(std::min(g, 1.0));
}

float applyOpennessThreshold(float p, float y) noexcept
{
    if (y == 0.15f)
        return p;
    return std::clamp(1.0f - 0.15f * (1.0f - p) / y, 0.0f, 1.0f);
}

// Reads openness from how slowly the level falls after the hit's peak: the line from the peak to
// the mean of the last tail frames gives a slope, and a flat one means 1. It returns -1 when the
// buffer is too short, the hit does not stand out or the tail is empty.
float decayOpenness(const DecaySettings& s, const float* samples, std::int64_t length, std::int64_t hit) noexcept
{
    const std::int64_t F = s.frame;
    if (hit < 0 || s.enabled == 0 || samples == nullptr || F < 1 || length <= hit)
        return -1.0f;
    const std::int64_t n =
        std::min<std::int64_t>({(length - hit) / F, static_cast<std::int64_t>(s.maxFrames), kMaxDecayFrames});
    // This minimum also keeps from, computed below, at or under n, which std::clamp needs for its
    // bounds.
    if (n < static_cast<std::int64_t>(s.peakFrames) + s.skipFrames || n < 1)
        return -1.0f;
    std::array<double, kMaxDecayFrames> env{};
    for (std::int64_t j = 0; j < n; ++j)
        env[static_cast<std::size_t>(j)] = logRms(samples + hit + j * F, F);
    const double pre = preLevel(samples, hit, s.preWindow, s.frame);

    std::int64_t w = 0;
    const std::int64_t peakEnd = std::min<std::int64_t>(std::max(s.peakFrames, 1), n);
    for (std::int64_t j = 1; j < peakEnd; ++j)
        if (env[static_cast<std::size_t>(j)] > env[static_cast<std::size_t>(w)])
            w = j;
    const double peak = env[static_cast<std::size_t>(w)];
    // Levels are natural logarithms, so 1.5 asks for a peak about 4.5 times the amplitude before
    // the hit. The negated form rejects NaN as well.
    if (!(peak - pre >= 1.5))
        return -1.0f;

    const std::int64_t from = w + s.skipFrames;
    std::int64_t B = n;
    for (std::int64_t j = std::max<std::int64_t>(from, 1); j < n; ++j) {
        const double v = env[static_cast<std::size_t>(j)];
        // The usable decay ends where it sinks to within 1.0 of the level before the hit, or where
        // a frame jumps more than 0.5 over the one before it, as a new stroke would.
        if (v < pre + 1.0 || v > env[static_cast<std::size_t>(j) - 1] + 0.5) {
            B = j;
            break;
        }
    }
    B = std::clamp(B, from, n);
    // The tail is the last frames before B and starts after the peak frame at the earliest, so the
    // span below is never 0.
    const std::int64_t i0 = std::max(B - s.tailFrames, w + 1);
    if (i0 >= B)
        return -1.0f;
    double tail = 0.0;
    for (std::int64_t j = i0; j < B; ++j)
        tail += env[static_cast<std::size_t>(j)];
    tail /= static_cast<double>(B - i0);
    // With the peak in frame 2 and B at 108, the tail is frames 104 to 107 and its middle 105.5.
    // At 44,100 Hz that puts 103.5 frames, about 0.258 s, between the two levels.
    const double middle = static_cast<double>(B + i0 - 1) / 2.0;  // of the tail frames
    const double span = static_cast<double>(F) * (middle - static_cast<double>(w)) / s.rate;
    const double slope = (tail - peak) / span;
    const double threshold = std::min<double>(s.threshold, 0.99);
    // The fixed value equals 0.01 / 0.005804988662131519, so the scale holds level below a
    // threshold of 0.01 without a jump. At 0.15 the scale is about 25.84, so a fall of 12.92 per
    // second gives 0.5.
    const double scale = s.threshold < 0.01f ? 1.7226562114956323 : threshold / 0.005804988662131519;
    const double result = std::clamp(1.0 + slope / scale, 0.0, 1.0);
    return std::isfinite(result) ? static_cast<float>(result) : -1.0f;
}

// Writes nine values for the 256 samples around c: six band logs, the total's log, the centroid's
// log and the flatness. It needs a prepared setup and 128 samples on both sides of c, and leaves
// out untouched when it returns false.
bool bandFeatures(const HitMeasureSetup& S, const float* samples, std::int64_t length, std::int64_t c,
                  float* out) noexcept
{
    if (samples == nullptr || c < 128 || length < c + 128)
        return false;
    std::array<double, 256> re{};
    std::array<double, 256> im{};
    for (int i = 0; i < 256; ++i)
        re[S.bitReverse[static_cast<std::size_t>(i)]] = samples[c - 128 + i] * S.window[static_cast<std::size_t>(i)];
    // Radix-2 stages over the bit-reversed input, with spans doubling from 2 to 256. step picks
    // the stage's factors from the 256-point tables: at size 8 every 32nd entry.
    for (int size = 2; size <= 256; size *= 2) {
        const int half = size / 2;
        const int step = 256 / size;
        for (int start = 0; start < 256; start += size) {
            for (int k = 0; k < half; ++k) {
                const double wr = S.cosTable[static_cast<std::size_t>(k * step)];
                const double wi = S.sinTable[static_cast<std::size_t>(k * step)];
                const auto a = static_cast<std::size_t>(start + k);
                const auto b = a + static_cast<std::size_t>(half);
                const double tr = wr * re[b] - wi * im[b];
                const double ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    std::array<double, 129> P{};
    for (std::size_t k = 0; k <= 128; ++k)
        P[k] = re[k] * re[k] + im[k] * im[k];

    static constexpr double kBands[7] = {300, 2000, 4000, 6000, 9000, 13000, 20000};
    for (int b = 0; b < 6; ++b) {
        double sum = 0.0;
        // Bands include their lower edge and exclude the upper one, so no bin counts twice. A band
        // above the Nyquist frequency has no bins and gives ln(1e-12), about -27.6.
        for (std::size_t k = 0; k <= 128; ++k)
            if (S.binHz[k] >= kBands[b] && S.binHz[k] < kBands[b + 1])
                sum += P[k];
        out[b] = static_cast<float>(std::log(sum + 1e-12));
    }
    double e = 0.0, weighted = 0.0, logSum = 0.0, plain = 0.0;
    int flatBins = 0;
    for (std::size_t k = 0; k <= 128; ++k) {
        if (S.binHz[k] < 300.0)
            continue;
        e += P[k];
        weighted += P[k] * S.binHz[k];
        // The total and centroid run up to the last bin, while flatness stops below 20 kHz like
        // the bands.
        if (S.binHz[k] < 20000.0) {
            logSum += std::log(P[k] + 1e-12);
            plain += P[k] + 1e-12;
            ++flatBins;
        }
    }
    e += 1e-12;
    out[6] = static_cast<float>(std::log(e));
    out[7] = static_cast<float>(std::log(weighted / e + 1.0));
    // Geometric mean over arithmetic mean of the bin powers: 1 for an even spectrum, near 0 for a
    // few strong bins.
    out[8] = flatBins == 0 ? kNaN : static_cast<float>(std::exp(logSum / flatBins) / (plain / flatBins));
    return true;
}

// A width of 4 forces the plain version. Both versions give the same bits, so the choice affects
// speed and not the pitch.
void tomGoertzelRun(const float* coef, const float* xw, std::uint32_t count, float* s1, float* s2, int width) noexcept
{
#if defined(KV6_TOM_AVX)
    if (kTomHasAvx && width != 4) {
        goertzelLanesAvx(coef, xw, count, s1, s2);
        return;
    }
#endif
    goertzelLanesPlain(coef, xw, count, s1, s2);
}

void tomWindowRun(std::uint32_t from, std::uint32_t count, std::uint32_t n, float* out) noexcept
{
    // A rotation steps the cosine from point to point, restarted from the
    // library's cosine and sine every 64 points: it stays within 1e-13 of the
    // library's value (the arguments' rounding and 63 rotations of a few ulps
    // each). Where the float a point rounds to could still change within 1e-11
    // of it (near a rounding boundary, at the window's ends), that point is
    // computed the plain way.
    constexpr double kDoubt = 1e-11;
    const double step = 2.0 * kPi / (n - 1);
    const double cs = std::cos(step), sn = std::sin(step);
    double c = 1.0, s = 0.0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::uint32_t i = from + j;
        if (j == 0 || i % 64 == 0) {
            const double a = 2.0 * kPi * i / (n - 1);
            c = std::cos(a);
            s = std::sin(a);
            out[j] = tomWindowAt(i, n);
            continue;
        }
        // The new cosine waits in next because the sine's update still needs the old one.
        const double next = c * cs - s * sn;
        s = s * cs + c * sn;
        c = next;
        const double v = 0.5 - 0.5 * c;
        // If both ends of the doubt interval round to the same float, the exact value does too, so
        // the output matches tomWindowAt bit for bit.
        const auto below = static_cast<float>(v - kDoubt), above = static_cast<float>(v + kDoubt);
        out[j] = below == above ? below : tomWindowAt(i, n);
    }
}

// Runs the second stage's recurrence for kTomNear bins at once and hands back the last two states
// of each. A null window means the points are computed per sample, with the expression that fills
// the stored table.
void tomRefineRun(const double* c, const float* y, const double* window, std::int64_t length, double* a1,
                  double* a2) noexcept
{
    // Two bins to a vector, held in registers across the samples (a tenth
    // lane runs unused); each lane's multiply, subtract and add as one bin
    // alone takes them.
    using Double2 = double __attribute__((vector_size(16)));
    constexpr int kPairs = (kTomNear + 1) / 2;
    std::array<Double2, kPairs> cv{}, v1{}, v2{};
    for (int b = 0; b < kTomNear; ++b)
        cv[static_cast<std::size_t>(b / 2)][b % 2] = c[b];
    for (std::int64_t i = 0; i < length; ++i) {
        const double w = window != nullptr ? window[i] : tomRefineWindowAt(i, length);
        const double yw = y[i] * w;
        const Double2 ywv = {yw, yw};
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kPairs; ++k) {
            const Double2 v0 = cv[k] * v1[k] - v2[k] + ywv;
            v2[k] = v1[k];
            v1[k] = v0;
        }
    }
    for (int b = 0; b < kTomNear; ++b) {
        a1[b] = v1[static_cast<std::size_t>(b / 2)][b % 2];
        a2[b] = v2[static_cast<std::size_t>(b / 2)][b % 2];
    }
}

// The second stage starts 46 ms after the hit and ends where the first one does, 12 ms plus n
// samples after it. A short n can make this small or negative, so callers check it.
std::int64_t tomRefinementLength(std::uint32_t n, double rate) noexcept
{
    const std::int64_t s = roundedLength(0.012, rate);
    const std::int64_t q = roundedLength(0.046, rate);
    return s + static_cast<std::int64_t>(n) - q;
}

// Finds the strongest of 127 bins, steps down to a likely fundamental, then searches again around
// it on a later stretch, starting 46 ms after the hit. The answer is an even number of Hz from 68
// to 320, or 0 when the input is short, too quiet or not tonal enough. Each table may be null; its
// values are then computed here.
float tomPitch(const float* samples, std::int64_t length, std::int64_t hit, std::uint32_t n, double rate,
               const float* window, const double* refineWindow, const float* coefTable,
               const double* refineCoef) noexcept
{
    if (samples == nullptr || !(rate > 0.0) || !std::isfinite(rate) || n < 256 || hit < 0)
        return 0.0f;
    const std::int64_t s = roundedLength(0.012, rate);
    // The first stage skips 12 ms of attack and reads n samples after it, so those must lie inside
    // the buffer.
    if (length < hit + static_cast<std::int64_t>(n) + s)
        return 0.0f;
    const float* x = samples + hit + s;
    float energy = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i)
        energy += x[i] * x[i];
    if (!(energy >= 1e-6f))
        return 0.0f;

    // 127 Goertzel bins side by side, padded to 128 so they fill whole vectors;
    // the windowed samples taken a piece at a time.
    constexpr int kBins = 127;
    std::array<float, kTomLanes> coef{}, s1{}, s2{};
    for (int k = 0; k < kBins; ++k)
        coef[static_cast<std::size_t>(k)] = coefTable != nullptr
                                                ? coefTable[k]
                                                : static_cast<float>(2.0 * std::cos(2.0 * kPi * (68.0 + 2.0 * k) / rate));
    std::array<float, 512> piece;
    // s1 and s2 carry over from piece to piece, so the split into 512 samples gives the same
    // result as one long run.
    for (std::uint32_t from = 0; from < n; from += piece.size()) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(piece.size(), n - from));
        if (window != nullptr) {
            for (std::uint32_t j = 0; j < count; ++j)
                piece[j] = x[from + j] * window[from + j];
        } else {
            tomWindowRun(from, count, n, piece.data());
            for (std::uint32_t j = 0; j < count; ++j)
                piece[j] = x[from + j] * piece[j];
        }
        tomGoertzelRun(coef.data(), piece.data(), count, s1.data(), s2.data());
    }
    std::array<float, kBins> power{};
    int D = 0;
    for (std::size_t k = 0; k < kBins; ++k) {
        // The bin's squared magnitude from its last two states, with no complex arithmetic. On a
        // tie the lower bin stays.
        power[k] = s1[k] * s1[k] + s2[k] * s2[k] - coef[k] * s1[k] * s2[k];
        if (power[k] > power[static_cast<std::size_t>(D)])
            D = static_cast<int>(k);
    }
    const float F = power[static_cast<std::size_t>(D)];
    const int G = 2 * D + 68;

    // A harmonic may be stronger than the fundamental: look at G/3, then G/2.
    auto subharmonic = [&](double g, float share) {
        // Looks at the nearest bin and its two neighbours, kept inside 0..126. For G = 300 the
        // third is 100 Hz, bin 16, so bins 15 to 17 are tried; the strongest that reaches the
        // share of F wins.
        const int b = static_cast<int>(std::round((g - 68.0) / 2.0));
        const int lo = std::max(b, 1) - 1;
        const int hi = std::min(b, 125) + 1;
        int found = -1;
        float best = 0.0f;
        for (int k = lo; k <= hi; ++k) {
            const float p = power[static_cast<std::size_t>(k)];
            if (p >= share * F && (found < 0 || p >= best)) {
                found = k;
                best = p;
            }
        }
        return found;
    };
    // The third is tried first and must hold 62 % of the peak's power; the half needs 50 % and is
    // tried only if the third fails. Below 150 Hz the strongest bin stands.
    if (G >= 150) {
        int found = G / 3.0 >= 67.0 ? subharmonic(G / 3.0, 0.62f) : -1;
        if (found < 0 && G / 2.0 >= 67.0)
            found = subharmonic(G / 2.0, 0.5f);
        if (found >= 0)
            D = found;
    }
    // F is still the strongest bin's power even when D has moved to a subharmonic. Both sides grow
    // with the square of the level, so loudness does not decide this test.
    if (!(F > 0.35f * energy))
        return 0.0f;

    const std::int64_t q = roundedLength(0.046, rate);
    const std::int64_t L2 = s + static_cast<std::int64_t>(n) - q;
    if (L2 < 256)
        return static_cast<float>(2 * D + 68);
    const float* y = samples + hit + q;
    // Four bins either side of D, cut at the ends of the bank: nine in the middle, six for D = 1.
    // Coefficients of unused places stay 0 and their results are not read.
    const int lo = std::max(D, 4) - 4;
    const int hi = std::min(D, 122) + 4;
    // The bins near D, each its own recurrence, run side by side over the samples.
    constexpr int kNear = kTomNear;
    const int count = hi - lo + 1;
    std::array<double, kNear> c{}, a1{}, a2{};
    for (int b = 0; b < count; ++b)
        c[static_cast<std::size_t>(b)] =
            refineCoef != nullptr ? refineCoef[lo + b] : 2.0 * std::cos(2.0 * kPi * (2.0 * (lo + b) + 68.0) / rate);
    tomRefineRun(c.data(), y, refineWindow, L2, a1.data(), a2.data());
    int bestBin = lo;
    double bestPower = -1.0;
    for (int b = 0; b < count; ++b) {
        const auto k = static_cast<std::size_t>(b);
        const double p = a1[k] * a1[k] + a2[k] * a2[k] - c[k] * a1[k] * a2[k];
        if (p > bestPower) {
            bestPower = p;
            bestBin = lo + b;
        }
    }
    return static_cast<float>(2 * bestBin + 68);
}

// Keeps the two pointers without owning what they point to, so the setup and the trees must
// outlive their use here. trees must lead to two models, short then long. The tree path takes its
// frame lengths from the setup, which therefore has to be prepared for the same rate.
void HitMeasure::configure(double measureRate, float threshold, const HitMeasureSetup* useSetup,
                           const TreeModel* useTrees) noexcept
{
    rate = usable(measureRate);
    const float t = std::isnan(threshold) ? 0.15f : std::clamp(threshold, 0.01f, 0.99f);
    decay = decaySettingsFor(rate, t);
    setup = useSetup;
    trees = useTrees;
}

// Fills the feature list the trees read and returns how many are valid: 0 for none, the short
// count from about 60 ms of sound, the long count from about 270 ms. out needs room for the long
// list in either case. Features that could not be taken are NaN, which the trees treat as missing.
int HitMeasure::hatFeatures(const float* samples, std::int64_t length, std::int64_t hit, float* out) const noexcept
{
    if (setup == nullptr || setup->prepared == 0 || samples == nullptr || hit < 0)
        return 0;
    const HitMeasureSetup& S = *setup;
    const std::int64_t F = S.frame;
    const std::int64_t avail = length - hit;
    if (avail < S.shortWindow)
        return 0;
    const std::int64_t frames =
        std::max<std::int64_t>(1, std::min<std::int64_t>(std::min<std::int64_t>(avail, S.longWindow) / F, 128));
    // The short features look at frames up to 23, so fewer than 24 cannot fill them.
    if (frames < 24)
        return 0;
    std::array<double, 128> env{};
    for (std::int64_t j = 0; j < frames; ++j)
        env[static_cast<std::size_t>(j)] = logRms(samples + hit + j * F, F);
    std::int64_t L = 0;
    for (std::int64_t j = 1; j < 8; ++j)
        if (env[static_cast<std::size_t>(j)] > env[static_cast<std::size_t>(L)])
            L = j;
    const double peak = env[static_cast<std::size_t>(L)];
    if (peak < kLnMicro)
        return 0;
    const double pre = preLevel(samples, hit, S.preWindow, S.frame);

    // Mean level of two neighbouring frames, k - 1 and k after the peak, relative to the peak. The
    // peak is at frame 7 at the latest, so with a limit of 24 even a lag of 16 fits.
    auto lag = [&](std::int64_t k, std::int64_t limit) -> float {
        if (L + k >= limit)
            return kNaN;
        return static_cast<float>((env[static_cast<std::size_t>(L + k - 1)] + env[static_cast<std::size_t>(L + k)]) / 2.0
                                  - peak);
    };
    auto reattack = [&](std::int64_t limit) -> float {
        // Starts four frames after the peak, so that ripple at the peak does not count as a new
        // stroke. Frame 10 is reported as 25 ms.
        for (std::int64_t j = L + 4; j < limit; ++j)
            if (env[static_cast<std::size_t>(j)] > env[static_cast<std::size_t>(j) - 1] + 0.5)
                return static_cast<float>(2.5 * static_cast<double>(j));
        return kNaN;
    };
    auto lowest = [&](std::int64_t limit) {
        double m = env[static_cast<std::size_t>(L)];
        for (std::int64_t j = L; j < limit; ++j)
            m = std::min(m, env[static_cast<std::size_t>(j)]);
        return static_cast<float>(m - peak);
    };
    // Cuts the buffer to the window plus the stretch before the hit, so later sound cannot change
    // the result. It uses the setup's own threshold of 0.15; the configured one is applied to the
    // trees' result in measure.
    auto decayOver = [&](std::int64_t window) {
        const std::int64_t a = std::max<std::int64_t>(hit - S.preWindow, 0);
        const std::int64_t b = std::min<std::int64_t>(hit + window, length);
        return decayOpenness(S.decay, samples + a, b - a, hit - a);
    };

    out[0] = static_cast<float>(peak - pre);
    out[1] = static_cast<float>(2.5 * static_cast<double>(L));
    out[2] = decayOver(S.shortWindow);
    // These short features pass 24 as the limit even when more sound is there, so they mean the
    // same in both lists.
    const std::int64_t shortLags[5] = {3, 6, 9, 12, 16};
    for (int i = 0; i < 5; ++i)
        out[3 + i] = lag(shortLags[i], 24);
    out[8] = lowest(24);
    out[9] = reattack(24);

    // Spectral records: bands minus the window's total, the total against the first
    // window that fitted, centroid, flatness.
    bool any = false;
    float firstTotal = 0.0f;
    std::array<float, 6> firstBands{};
    // The first window that fits becomes the reference for the later totals, so the calls must run
    // from the earliest time on. Its own total difference is then 0.
    auto record = [&](std::int64_t ms, float* dst) {
        float b[9];
        const std::int64_t centre = hit + static_cast<std::int64_t>(static_cast<double>(ms) * S.rate / 1000.0);
        if (!bandFeatures(S, samples, length, centre, b)) {
            std::fill(dst, dst + 9, kNaN);
            return;
        }
        if (!any) {
            any = true;
            firstTotal = b[6];
            std::copy(b, b + 6, firstBands.begin());
        }
        for (int i = 0; i < 6; ++i)
            dst[i] = b[i] - b[6];
        dst[6] = b[6] - firstTotal;
        dst[7] = b[7];
        dst[8] = b[8];
    };
    for (int i = 0; i < 6; ++i)
        record(5 + 10 * i, out + 10 + 9 * i);
    float pre9[9];
    // This window covers 288 to 33 samples before the hit, so it ends ahead of the attack and
    // shows what was already sounding. A hit nearer than 288 samples to the buffer's start has
    // none.
    if (any && bandFeatures(S, samples, length, hit - 160, pre9)) {
        for (int i = 0; i < 6; ++i)
            out[64 + i] = pre9[i] - firstBands[static_cast<std::size_t>(i)];
    } else {
        std::fill(out + 64, out + 70, kNaN);
    }
    if (avail < S.longWindow)
        return kHatFeaturesShort;

    out[70] = decayOver(S.longWindow);
    const std::int64_t longLags[5] = {24, 36, 52, 72, 92};
    for (int i = 0; i < 5; ++i)
        out[71 + i] = lag(longLags[i], frames);
    out[76] = lowest(frames);
    out[77] = reattack(frames);
    const std::int64_t lateMs[5] = {80, 110, 150, 200, 240};
    for (int i = 0; i < 5; ++i) {
        // Without an early reference window the late ones are not measured, since the first of
        // them would otherwise become the reference.
        if (any)
            record(lateMs[i], out + 78 + 9 * i);
        else
            std::fill(out + 78 + 9 * i, out + 87 + 9 * i, kNaN);
    }
    return kHatFeaturesLong;
}

// Checks that enough sound follows the hit, then runs the path for the kind. Kinds other than 2
// and 3 give -1, while a pitch that is not found gives 0.
float HitMeasure::measure(int kind, const float* samples, std::int64_t length, std::int64_t hit) noexcept
{
    if (hit < 0 || samples == nullptr)
        return -1.0f;
    const std::int64_t skip = roundedLength(0.012, rate);
    std::int64_t needed = 0;
    // At 44,100 Hz a pitch needs 529 + 2337 = 2866 samples after the hit, and openness needs 2646.
    if (kind == 3)
        needed = skip + std::max<std::int64_t>(roundedLength(0.053, rate), 1024);
    else if (kind == 2)
        needed = std::max<std::int64_t>(roundedLength(0.06, rate),
                                        24 * std::max<std::int64_t>(roundedLength(0.0025, rate), 1));
    else
        return -1.0f;
    if (length < hit + needed)
        return -1.0f;
    if (kind == 3) {
        // Takes up to 82 ms but makes do with less near the buffer's end. The stored window fits
        // one length only, so a shortened n makes tomPitch compute its own.
        const std::int64_t n =
            std::min<std::int64_t>(length - hit - skip, std::max<std::int64_t>(roundedLength(0.082, rate), 1024));
        const bool kept = setup != nullptr && setup->prepared == 1 && setup->tomWindowLength == n;
        const bool refineKept = kept && setup->tomRefineLength != 0 &&
                                setup->tomRefineLength == tomRefinementLength(static_cast<std::uint32_t>(n), rate);
        // The coefficients depend on the rate alone: kept, a hit costs no cosines.
        const bool coefKept = setup != nullptr && setup->prepared == 1 && setup->rate == rate;
        return tomPitch(samples, length, hit, static_cast<std::uint32_t>(n), rate,
                        kept ? setup->tomWindow.data() : nullptr, refineKept ? setup->tomRefineWindow.data() : nullptr,
                        coefKept ? setup->tomCoef.data() : nullptr, coefKept ? setup->tomRefineCoef.data() : nullptr);
    }
    // With no trees or no setup, openness is the decay slope alone, already scaled by the
    // configured threshold.
    if (trees == nullptr || setup == nullptr) {
        const float x = decayOpenness(decay, samples, length, hit);
        return x < 0.0f ? -1.0f : x;
    }
    if (setup->prepared == 0 || length - hit < setup->shortWindow)
        return -1.0f;
    std::array<float, kHatFeaturesLong> features{};
    const int count = hatFeatures(samples, length, hit, features.data());
    if (count == 0)
        return -1.0f;
    ++treeRuns;
    // The two lists have their own models: the first for the short list, the second for the long
    // one.
    const float p = trees[count == kHatFeaturesShort ? 0 : 1].evaluate(features.data(), count);
    return applyOpennessThreshold(p, decay.threshold);
}

}  // namespace kv6::map
