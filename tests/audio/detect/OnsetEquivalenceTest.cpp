// The onset estimators' loops are tuned for speed; the kit analysis must not
// change by a bit for it. These are the straightforward forms they replaced,
// run side by side with the tuned ones on the same input.
#include "audio/detect/OnsetEstimators.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kv6::detect {
namespace {

namespace reference {

// The first index i with i > 0.3 m.
std::uint32_t afterThirty(std::uint32_t m) noexcept
{
    // The cast truncates to at most `lo`, so the loop steps past it even when 0.3 m is a whole
    // number: m = 10 gives lo = 3 and returns 4, m = 11 gives 3.3 and also 4.
    const double lo = 0.3 * static_cast<double>(m);
    auto i = static_cast<std::uint32_t>(lo);
    while (!(static_cast<double>(i) > lo))
        ++i;
    return i;
}

// Index of the largest of v over 0.3 m < i < m, the first on ties; 0 when no value is above 0.
std::uint32_t lateMaximum(const float* v, std::uint32_t m) noexcept
{
    // The strict comparison keeps the first of equal values and skips NaN. For m = 1 the range is
    // empty and the answer is 0.
    std::uint32_t at = 0;
    float best = 0.0f;
    for (std::uint32_t i = afterThirty(m); i < m; ++i)
        if (v[i] > best) {
            best = v[i];
            at = i;
        }
    return at;
}

// k / (0.25 d), at most 1; 0 when d is 0, so silence gives a flat zero curve instead of 0/0.
float ramp(std::uint32_t k, std::uint32_t d) noexcept
{
    // With d = 400 the curve reaches 0.5 at k = 50 and stays at 1 from k = 100 on, which holds
    // down contrasts right at the start.
    if (d == 0)
        return 0.0f;
    return std::min(static_cast<float>(k) / (0.25f * static_cast<float>(d)), 1.0f);
}

// The median-based threshold shared by the envelope and flux measures.
float medianThreshold(float med, float top) noexcept
{
    // For a usable median this is the geometric mean of median and top, kept between 0.3 and 0.9
    // of the top: 0.25 and 1 give 0.5, while 0.01 and 1 give 0.1, raised to 0.3. A zero or
    // negative median takes the other branch, which avoids the division and the root.
    float t = med > 1e-10f ? med * std::sqrt(top / med) : med * 10.0f;
    t = std::max(t, 0.3f * top);
    return std::min(t, 0.9f * top);
}

float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// Finds the point where the level after it most exceeds the level before it, moves to an earlier
// sharp point if there is one, then walks back down the rise. Work buffers 0, 1 and 3 keep
// magnitude, slope and contrast for the test to compare; buffer 2 is reused on the way.
std::uint32_t envelopeOnsetRef(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence) noexcept
{
    const std::uint32_t m = std::min(n, kScratchLength);
    // With nothing to measure or no scratch space, the answer is index 0 at full confidence.
    if (m == 0 || x == nullptr || a.scratch[3].size() < kScratchLength) {
        if (confidence != nullptr)
            *confidence = 1.0f;
        return 0;
    }
    float* mag = a.work(0);
    float* slope = a.work(1);
    float* suffix = a.work(2);
    float* contrast = a.work(3);
    for (std::uint32_t i = 0; i < m; ++i) {
        mag[i] = std::fabs(x[i]);
        slope[i] = i == 0 ? 0.0f : std::fabs(x[i] - x[i - 1]);
    }
    const std::uint32_t b = lateMaximum(mag, m);

    // Mean magnitude from k to the end, built backwards in one pass: magnitudes 1, 2, 3 give 2,
    // 2.5, 3. The sum is kept in double and in this order because another order may round
    // differently and break the bit comparison.
    double acc = 0.0;
    for (std::uint32_t k = m; k-- > 0;) {
        acc += mag[k];
        suffix[k] = static_cast<float>(acc / static_cast<double>(m - k));
    }
    const std::uint32_t last = std::min(m - 1, b);
    // Twice the mean from k on, less the means of magnitude and slope up to k. For the input 0, 0,
    // 1, 1, 1 the peak is at 2 and the curve is 0, 1.5, 1.33, so the sample just before the step
    // wins.
    double pm = 0.0, ps = 0.0;
    for (std::uint32_t k = 0; k <= last; ++k) {
        pm += mag[k];
        ps += slope[k];
        const double count = static_cast<double>(k) + 1.0;
        contrast[k] = ramp(k, b) * static_cast<float>(2.0 * suffix[k] - pm / count - ps / count);
    }
    // The test compares the curve over all m samples, so the part past the peak needs a defined
    // value too.
    for (std::uint32_t k = last + 1; k < m; ++k)
        contrast[k] = 0.0f;

    // If no contrast is above 0, `c` stays at 0 and the later searches have nothing to move.
    std::uint32_t c = 0;
    float best = 0.0f;
    for (std::uint32_t k = 0; k <= last; ++k)
        if (contrast[k] > best) {
            best = contrast[k];
            c = k;
        }

    // The background is taken from the first quarter of the stretch before the peak or the best
    // contrast, whichever is shorter: b = 4000 and c = 3600 give 900 samples. At least 2 are used,
    // unless the input itself is shorter.
    std::uint32_t g = std::clamp<std::uint32_t>(std::min(b / 4, c / 4), 2, kScratchLength);
    g = std::min(g, m);
    float* work = suffix;  // the suffix means are no longer needed
    // The median works on a copy, since the contrast curve is still needed in its original order.
    std::memcpy(work, contrast, std::size_t{g} * sizeof(float));
    const float med = partialMedian(work, g, g / 2);
    float top = 0.0f;
    for (std::uint32_t k = 0; k < b && k < m; ++k)
        top = std::max(top, contrast[k]);
    const float threshold = medianThreshold(med, top);

    // c <= b < m, so k + 1 stays inside the curve.
    for (std::uint32_t k = 1; k < c; ++k)
        if (contrast[k] > threshold && contrast[k] > 1.005f * (contrast[k - 1] + contrast[k + 1]) / 2.0f) {
            // The earliest point that clears the threshold and stands 0.5 % above the mean of its
            // neighbours replaces the global maximum. With neighbours 0.40 and 0.42 it must exceed
            // 0.41205.
            c = k;
            break;
        }

    std::uint32_t u = c;
    // Steps back while the rise into `u` is less than two thirds of the rise after it. Magnitudes
    // 0.1, 0.2, 0.5 give 1.5 * 0.1 < 0.3, so `u` moves to the 0.2's predecessor. A fall or a NaN
    // ends the walk, and the bounds keep both neighbours inside the buffer.
    while (u > 1 && u + 1 < m) {
        const float d0 = mag[u] - mag[u - 1];
        if (!(d0 >= 0.0f && 1.5f * d0 < mag[u + 1] - mag[u]))
            break;
        --u;
    }

    if (confidence != nullptr) {
        // The contrast at the onset is set against the median of the first half of what precedes
        // it: 0.6 over 0.1 gives 0.6, and a ratio of 10 or more gives 1. With fewer than two
        // samples before the onset, or a median near zero, the confidence is 1.
        float v = 0.0f;
        if (u >= 2) {
            const std::uint32_t count = std::min(u / 2, kScratchLength);
            std::memcpy(work, contrast, std::size_t{count} * sizeof(float));
            v = partialMedian(work, count, count / 2);
        }
        *confidence = v > 1e-4f ? finiteOr(std::min(contrast[u] / v / 10.0f, 1.0f), 0.0f) : 1.0f;
    }
    return u;
}

// Same idea as the envelope measure, but working in the sample store's own buffers, with a fade of
// whatever precedes the attack and a list of candidate anchors as by-products. The return value is
// the onset; `peak` and `candidateCount` are set to 0 first, so an early return leaves them
// defined.
std::uint32_t attackOnsetRef(Al6SampleStore& s, const float* x, std::uint32_t n, std::uint32_t& peak,
                          std::uint32_t& candidateCount) noexcept
{
    peak = 0;
    candidateCount = 0;
    const std::uint32_t m = std::min({n, s.capacity, static_cast<std::uint32_t>(s.contrast.size())});
    if (m == 0 || x == nullptr)
        return 0;
    float* mag = s.magnitude.data();
    float* slope = s.slope.data();
    for (std::uint32_t i = 0; i < m; ++i) {
        mag[i] = std::fabs(x[i]);
        slope[i] = i == 0 ? 0.0f : std::fabs(x[i] - x[i - 1]);
    }
    // Located before the fade below changes the magnitudes, so the fade cannot move the peak.
    const std::uint32_t a = lateMaximum(mag, m);

    // Suppress what precedes the attack: fit a two-segment rise and a linear decay
    // to the block peaks and fade in everything before the knee.
    if (n > 100) {
        float* bp = s.blockPeaks.data();
        std::uint32_t blocks = 0;
        std::uint32_t u = 0;
        float record = 0.0f;
        const double lo = 0.3 * static_cast<double>(m);
        // Blocks of 100 samples start every 50, so neighbours overlap by half. With m = 10000 the
        // last start is v = 197, giving 198 blocks.
        for (std::uint32_t v = 0; 50u * v + 100u < m; ++v) {
            float running = 0.0f;
            const std::uint32_t end = std::min(50u * v + 100u, m);
            for (std::uint32_t i = 50u * v; i < end; ++i) {
                running = std::max(running, mag[i]);
                // Only samples in the late 70 % can move the attack block, and only with a rise of
                // more than 20 % over the record: after 0.5 the next must exceed 0.6. Small
                // wobbles after the attack therefore leave `u` alone.
                if (static_cast<double>(i) > lo && running > 1.2f * record) {
                    record = running;
                    u = v;
                }
            }
            bp[v] = running;
            blocks = v + 1;
        }
        // Zero stands for no knee. If the attack is in the first block there is nothing ahead of
        // it to fit.
        std::uint32_t C = 0;
        if (u > 0 && u < blocks) {
            // Fall per block after the attack: from 0.9 to 0.1 with blocks - u = 80 is 0.01.
            // Dividing by blocks - u keeps the divisor at 1 or more even when the attack is the
            // last block.
            const double tailSlope = (static_cast<double>(bp[u]) - bp[blocks - 1]) / static_cast<double>(blocks - u);
            double meanB = 0.0;
            for (std::uint32_t v = 0; v < blocks; ++v)
                meanB += bp[v];
            meanB /= blocks;
            double bestCorr = -std::numeric_limits<double>::infinity();
            // Tries each knee from the block before the attack down to 0. K < u keeps the division
            // by u - K valid, and the strict comparison below leaves ties with the later knee.
            for (std::uint32_t K = u; K-- > 0;) {
                // Two straight rises through the knee, then the linear fall. With 0.1 at block 0,
                // 0.2 at K = 10 and 1.0 at u = 20, block 5 gives 0.15 and block 15 gives 0.6. K =
                // 0 has no first rise and would divide by zero.
                auto model = [&](std::uint32_t v) {
                    if (v <= K)
                        return K == 0 ? static_cast<double>(bp[0])
                                      : bp[0] + (static_cast<double>(bp[K]) - bp[0]) * v / K;
                    if (v <= u)
                        return bp[K] + (static_cast<double>(bp[u]) - bp[K]) * (v - K) / (u - K);
                    return bp[u] - tailSlope * (v - u);
                };
                double meanM = 0.0;
                for (std::uint32_t v = 0; v < blocks; ++v)
                    meanM += model(v);
                meanM /= blocks;
                // Plain correlation between model and block peaks, so the shape of the fit counts
                // and not its level.
                double smm = 0.0, sbb = 0.0, smb = 0.0;
                for (std::uint32_t v = 0; v < blocks; ++v) {
                    const double dm = model(v) - meanM, db = bp[v] - meanB;
                    smm += dm * dm;
                    sbb += db * db;
                    smb += dm * db;
                }
                // A nearly flat model or input, or a non-finite result, scores 0. That still beats
                // the initial minus infinity, so the first knee tried is accepted.
                double r = 0.0;
                if (smm > 1e-6 && sbb > 1e-6) {
                    r = smb / std::sqrt(smm * sbb);
                    if (!std::isfinite(r))
                        r = 0.0;
                }
                if (r > bestCorr) {
                    bestCorr = r;
                    C = K;
                }
            }
        }
        if (C > 0) {
            // The fade ends with the knee's block. For C = 10, L is 600: sample 300 is scaled by
            // 0.25 squared = 0.0625, sample 599 by almost 0.25, and from 600 on nothing changes.
            // Magnitude and slope get the same factor, and the steps below all read the faded
            // values.
            const std::uint32_t L = 50 * C + 100;
            for (std::uint32_t i = 0; i < L && i < m; ++i) {
                const float f = 0.5f * static_cast<float>(i) / static_cast<float>(L);
                mag[i] *= f * f;
                slope[i] *= f * f;
            }
        }
    }

    // Candidate anchors at the stride of the rate class.
    const std::uint32_t o = std::max<std::uint32_t>(s.rateClass, 1);
    // One limit for both lists, so neither can be written past its end; entries beyond it are
    // dropped.
    const std::uint32_t cap = std::min(static_cast<std::uint32_t>(s.candidates.size()),
                                       static_cast<std::uint32_t>(s.crossings.size()));
    std::uint32_t nc = 0, nx = 0;
    if (2 * o < m)
        for (std::uint32_t p = 0; p + 3 * o < m; p += o) {
            const std::uint32_t t = p + o;
            // Looks at three points one stride apart and records the middle one when the signal
            // goes from negative to positive across them. An exact zero at either end does not
            // count.
            if (x[p + 2 * o] > 0.0f && x[p] < 0.0f) {
                if (nx < cap)
                    s.crossings[nx++] = t;
                if (nc < cap)
                    s.candidates[nc++] = t;
            }
            // A local magnitude maximum is also a candidate. One that sits on a crossing is listed
            // twice, so the tuned form must produce both entries to match.
            if (mag[t] > mag[p] && mag[t] > mag[p + 2 * o] && nc < cap)
                s.candidates[nc++] = t;
        }
    candidateCount = nc;

    float* pm = s.prefixMagnitude.data();
    float* psl = s.prefixSlope.data();
    float* sm = s.suffixMagnitude.data();
    float* ssl = s.suffixSlope.data();
    double am = 0.0, as = 0.0;
    // Sample w belongs to both its prefix mean and its suffix mean. The sums run in double and are
    // rounded to float only when stored.
    for (std::uint32_t w = 0; w < m; ++w) {
        am += mag[w];
        as += slope[w];
        pm[w] = static_cast<float>(am / (w + 1.0));
        psl[w] = static_cast<float>(as / (w + 1.0));
    }
    am = as = 0.0;
    for (std::uint32_t w = m; w-- > 0;) {
        am += mag[w];
        as += slope[w];
        sm[w] = static_cast<float>(am / static_cast<double>(m - w));
        ssl[w] = static_cast<float>(as / static_cast<double>(m - w));
    }

    float* contrast = s.contrast.data();
    std::uint32_t r = 0;
    float top = 0.0f;
    // The curve is written only up to the peak. Later entries keep what an earlier signal left, so
    // the two stores compare equal only if they have seen the same signals in the same order.
    for (std::uint32_t w = 0; w <= a; ++w) {
        contrast[w] = ramp(w, a) * ((ssl[w] - psl[w]) + (sm[w] - pm[w]));
        if (contrast[w] > top) {
            top = contrast[w];
            r = w;
        }
    }
    for (std::uint32_t j = 1; j < r; ++j)
        if (contrast[j] > 0.75f * top && contrast[j] > 1.005f * (contrast[j - 1] + contrast[j + 1]) / 2.0f) {
            // Takes the first sharp point above three quarters of the top, such as one over 0.6
            // when the top is 0.8, so an earlier strong edge beats a slightly higher later one.
            r = j;
            break;
        }
    // Walks back while the next rise is more than twice the current one: 0.1, 0.2, 0.5 gives 0.3 >
    // 0.2 and moves. Unlike the envelope measure, a fall into `r` does not stop it. Each turn
    // lowers `r`, so the loop ends.
    for (std::uint32_t steps = 0; steps <= m && r > 1 && r + 1 < m; ++steps) {
        if (!(mag[r + 1] - mag[r] > 2.0f * (mag[r] - mag[r - 1])))
            break;
        --r;
    }
    peak = a;
    return r;
}

// Picks the frame whose spectrum grows most over the previous frame, prefers an earlier clear
// peak, then refines the position in samples with the envelope measure. Input too short for two
// frames gives index 0 and confidence 0.
std::uint32_t spectralFluxOnsetRef(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence) noexcept
{
    const std::uint32_t hop = a.hopSize;
    auto none = [confidence] {
        if (confidence != nullptr)
            *confidence = 0.0f;
        return 0u;
    };
    if (hop == 0 || x == nullptr || n < hop + kSmallFftSize || a.fftSmall.size != kSmallFftSize)
        return none();
    // F whole hops fit behind the first frame, so F + 1 frames can be read and the last one still
    // ends inside the input. The length check above makes F at least 1.
    const std::uint32_t F = (n - kSmallFftSize) / hop;
    if (F == 0)
        return none();
    const std::uint32_t frames = std::min(F + 1, kScratchLength);
    float* flux = a.work(3);
    float* work = a.work(2);
    float* frame = a.fftSmall.work.data();
    float* mags = a.magnitudes.data();
    float* prev = a.previousMagnitudes.data();
    // The first frame is compared with silence, so its flux is the sum of its whole spectrum.
    std::fill(prev, prev + kSmallFftBins, 0.0f);

    std::uint32_t e = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* in = x + std::size_t{f} * hop;
        for (std::uint32_t i = 0; i < kSmallFftSize; ++i)
            frame[i] = in[i] * a.window[i];
        a.fftSmall.forward();
        // The transform is packed: the first and last values are the purely real end bins, and the
        // bins between are pairs of real and imaginary parts at 2k - 1 and 2k.
        mags[0] = std::fabs(frame[0]);
        for (std::uint32_t k = 1; k < kSmallFftBins - 1; ++k)
            mags[k] = std::hypot(frame[2 * k - 1], frame[2 * k]);
        mags[kSmallFftBins - 1] = std::fabs(frame[kSmallFftSize - 1]);
        // Only growth counts: bins going from 0.2 to 0.5 and from 0.6 to 0.1 give 0.3. With 0 as
        // the first argument, std::max returns 0 for a NaN difference, so the order of the
        // arguments matters for non-finite input.
        double sum = 0.0;
        for (std::uint32_t k = 0; k < kSmallFftBins; ++k) {
            sum += std::max(0.0f, mags[k] - prev[k]);
            prev[k] = mags[k];
        }
        flux[f] = static_cast<float>(sum);
        if (flux[f] > best) {
            best = flux[f];
            e = f;
        }
    }
    if (frames != 2) {
        // Three-point smoothing in place. `before` holds the unsmoothed left neighbour, since
        // flux[f - 1] is already overwritten; 3, 6, 0 turns the middle into 3. Both ends stay as
        // measured, and `e` still marks the unsmoothed maximum.
        float before = flux[0];
        for (std::uint32_t f = 1; f + 1 < frames; ++f) {
            const float here = flux[f];
            flux[f] = (before + here + flux[f + 1]) / 3.0f;
            before = here;
        }
    }

    const std::uint32_t g = std::max(std::min(frames / 4, e / 4), 2u);
    std::memcpy(work, flux, std::size_t{g} * sizeof(float));
    const float med = partialMedian(work, g, g / 2);
    float top = flux[0];
    for (std::uint32_t f = 1; f < frames; ++f)
        top = std::max(top, flux[f]);
    const float threshold = medianThreshold(med, top);
    for (std::uint32_t l = 1; l < e && l + 1 < frames; ++l)
        if (flux[l] > threshold && flux[l] > flux[l - 1] && flux[l] > flux[l + 1]) {
            // The earliest smoothed peak above the threshold is preferred to the largest frame.
            e = l;
            break;
        }

    // The confidence reads the flux, which the envelope refinement below overwrites.
    if (confidence != nullptr) {
        // Without two frames before the onset, or with a negligible median there, the confidence
        // is a neutral 0.5, not the 1 the envelope measure gives.
        float c = 0.5f;
        if (e >= 2) {
            const std::uint32_t count = std::min(e / 2, kScratchLength);
            std::memcpy(work, flux, std::size_t{count} * sizeof(float));
            const float med2 = partialMedian(work, count, count / 2);
            if (med2 > 1e-4f)
                c = finiteOr(std::min(flux[e] / med2 / 10.0f, 1.0f), 0.0f);
        }
        *confidence = c;
    }

    // A frame stands for its middle, so half a frame is added to its start.
    std::uint64_t r = std::uint64_t{e} * hop + kSmallFftSize / 2;
    // Refines within one hop on either side, if that stretch lies inside the input. The local
    // result counts from r - hop, so a local onset equal to `hop` leaves `r` unchanged.
    if (hop < r && r + hop < n) {
        const std::uint32_t local = envelopeOnsetRef(a, x + (r - hop), 2 * hop, nullptr);
        r = r + local - hop;
    }
    return static_cast<std::uint32_t>(r);
}

// Splits the input into three bands, runs the envelope measure on each and averages the three
// onsets, weighted by confidence and energy share.
void threeBandOnsetRef(ThreeBandOnset& out, Al6Analysis& a, const float* x, std::uint32_t n) noexcept
{
    out = {};
    const std::uint32_t m = std::min(n, kScratchLength);
    if (a.scratch[6].size() < kScratchLength)
        return;
    // Filter state left by the previous signal would leak into this one's first samples.
    for (auto& s : a.bands)
        s.clear();
    // The bands sit in buffers 4 to 6 because the envelope measure overwrites 0 to 3 on each of
    // its three calls.
    float* low = a.work(4);
    float* mid = a.work(5);
    float* high = a.work(6);
    auto& f = a.bands;
    double el = 0.0, em = 0.0, eh = 0.0;
    for (std::uint32_t i = 0; i < m; ++i) {
        const float v = x[i];
        // Each band passes through its filters in series. They carry state from sample to sample,
        // so each must run exactly once per sample and in this order.
        low[i] = f[kLow200B].run(f[kLow200A].run(v));
        high[i] = f[kHigh2kB].run(f[kHigh2kA].run(v));
        mid[i] = f[kLow2kB].run(f[kLow2kA].run(f[kHigh200B].run(f[kHigh200A].run(v))));
        el += static_cast<double>(low[i]) * low[i];
        em += static_cast<double>(mid[i]) * mid[i];
        eh += static_cast<double>(high[i]) * high[i];
    }
    float cl = 0.0f, cm = 0.0f, ch = 0.0f;
    out.low = envelopeOnsetRef(a, low, m, &cl);
    out.mid = envelopeOnsetRef(a, mid, m, &cm);
    out.high = envelopeOnsetRef(a, high, m, &ch);
    const double e = el + em + eh;
    // Equal shares stand in when the energy is zero or not finite, which avoids dividing by it.
    double sl = 1.0 / 3.0, sm = 1.0 / 3.0, sh = 1.0 / 3.0;
    if (e > 0.0 && std::isfinite(e)) {
        sl = el / e;
        sm = em / e;
        sh = eh / e;
    }
    // The energy share moves a weight only between half and all of the confidence, and the high
    // band counts one and a half times. With confidences of 1 and shares 0.6, 0.3, 0.1 the weights
    // are 0.8, 0.65 and 0.825; onsets 100, 120, 140 then average 120.2, truncated to 120.
    const double wl = cl * (0.5 * sl + 0.5);
    const double wm = cm * (0.5 * sm + 0.5);
    const double wh = 1.5 * ch * (0.5 * sh + 0.5);
    const double w = wl + wm + wh;
    if (w > 0.0) {
        out.combined = static_cast<std::uint32_t>((out.low * wl + out.mid * wm + out.high * wh) / w);
        out.confidence = (cl + cm + ch) / 3.0f;
    } else {
        // With no usable weight, the high band's onset is taken at a fixed low confidence.
        out.combined = out.high;
        out.confidence = 0.3f;
    }
}

}  // namespace reference

bool sameBits(const float* a, const float* b, std::size_t n)
{
    // Compares bytes, not values: identical NaNs match, which == would refuse, and -0 differs from
    // +0, which == would accept.
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}
bool sameBits(float a, float b) { return sameBits(&a, &b, 1); }

struct Signal {
    const char* name;
    std::vector<float> x;
};

// Hits with and without something before the attack (so the knee fit runs),
// tones, silence, non-finite samples, and lengths around every limit.
std::vector<Signal> signals()
{
    std::vector<Signal> out;
    out.push_back({"burst", test::noiseBurst(10000, 4000)});
    out.push_back({"slow rise", test::noiseBurst(10000, 4000, 0.8f, 900.0, 2, 700)});
    out.push_back({"late hit", test::noiseBurst(10000, 8500, 0.5f, 200.0, 3)});
    out.push_back({"sine", test::dampedSine(10000, 4321.5, 0.013)});
    out.push_back({"ramp", test::rampHit(9000, 4100)});
    std::vector<float> bleed = test::noiseBurst(10000, 4000, 0.9f, 600.0, 4, 30);
    const std::vector<float> floor = test::noiseBurst(10000, 0, 0.02f, 1e9, 5);
    // The noise floor grows with the index, from 0.01 at sample 2000 to 0.02 at the hit and 0.05
    // at the end.
    for (std::size_t i = 0; i < bleed.size(); ++i)
        bleed[i] += floor[i] * static_cast<float>(i) / 4000.0f;
    out.push_back({"rising bleed", bleed});
    // The weaker stroke comes first, 1200 samples ahead of the louder one, so the largest peak and
    // the earliest attack are different points.
    std::vector<float> twice = test::noiseBurst(10000, 4000, 0.3f, 300.0, 6);
    const std::vector<float> second = test::noiseBurst(10000, 5200, 0.9f, 800.0, 7);
    for (std::size_t i = 0; i < twice.size(); ++i)
        twice[i] += second[i];
    out.push_back({"flam", twice});
    // A swell that grows into the hit: the knee lands well before the peak.
    for (const std::size_t start : {3100u, 4500u}) {
        std::vector<float> swell = test::noiseBurst(10000, 0, 0.3f, 1e9, 10);
        const std::vector<float> hit = test::noiseBurst(10000, 7000, 0.9f, 500.0, 11);
        for (std::size_t i = 0; i < swell.size(); ++i) {
            // The gain is squared, so the swell stays low for long: for start 3100 the halfway
            // point, 5050, has g = 0.5 and a level of 0.3 * 0.25 = 0.075.
            const double g = i < start ? 0.0 : std::min(1.0, static_cast<double>(i - start) / (7000.0 - start));
            swell[i] = static_cast<float>(swell[i] * g * g) + hit[i];
        }
        out.push_back({"swell", swell});
    }
    out.push_back({"silence", std::vector<float>(10000, 0.0f)});
    // A kit sample as the kit analysis measures it: 4000 zeros, then the sample.
    std::vector<float> kit(4000, 0.0f);
    const std::vector<float> sample = test::noiseBurst(6000, 40, 0.7f, 900.0, 12, 25);
    kit.insert(kit.end(), sample.begin(), sample.end());
    out.push_back({"kit sample", kit});
    // Leads that are zero in value but not +0, or not quite zero: the measures
    // must not take them for the +0 run a kit sample starts with.
    std::vector<float> signedZeros = kit, denormals = kit;
    for (std::size_t i = 0; i < 4000; i += 2)
        signedZeros[i] = -0.0f;
    // 1e-40 is below the smallest normal float, so these samples are tiny but not zero.
    for (std::size_t i = 1000; i < 4000; i += 7)
        denormals[i] = 1e-40f;
    out.push_back({"signed zero lead", signedZeros});
    out.push_back({"denormal lead", denormals});
    std::vector<float> nan = test::noiseBurst(10000, 4000);
    // Placed after the attack at 4000, so the NaN enters the running sums partway through.
    nan[5000] = std::numeric_limits<float>::quiet_NaN();
    out.push_back({"nan", nan});
    std::vector<float> inf = test::noiseBurst(10000, 4000);
    inf[6000] = std::numeric_limits<float>::infinity();
    out.push_back({"inf", inf});
    out.push_back({"long", test::noiseBurst(20000, 9000, 0.7f, 3000.0, 8)});
    // 50 samples skip the block fit, which needs more than 100; 101 and 150 enter it with a single
    // block.
    for (const std::size_t n : {1u, 50u, 101u, 150u, 2600u, 3100u})
        out.push_back({"short", test::noiseBurst(n, n / 3, 0.8f, 100.0, 9)});
    return out;
}

// Two separately initialised objects with the same key, so neither form sees the other's buffers.
// Each keeps its state from signal to signal, and the tests feed both in the same order.
class OnsetEquivalence : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tuned.init(test::keyAt(44100.0f), 2).ok());
        ASSERT_TRUE(plain.init(test::keyAt(44100.0f), 2).ok());
    }
    Al6 tuned;
    Al6 plain;
};

TEST_F(OnsetEquivalence, EnvelopeAndFluxMatchBitForBit)
{
    for (const Signal& sig : signals()) {
        const auto n = static_cast<std::uint32_t>(sig.x.size());
        const std::uint32_t m = std::min(n, kScratchLength);
        // The different starting values make the comparison fail if either form leaves its
        // confidence unwritten.
        float ct = -1.0f, cp = -2.0f;
        EXPECT_EQ(envelopeOnset(tuned.analysis, sig.x.data(), n, &ct),
                  reference::envelopeOnsetRef(plain.analysis, sig.x.data(), n, &cp))
            << sig.name << ' ' << n;
        EXPECT_TRUE(sameBits(ct, cp)) << sig.name << ' ' << ct << ' ' << cp;
        // Buffer 2 is left out because the reference reuses it for the medians, so its contents
        // are no result.
        for (int w : {0, 1, 3})
            EXPECT_TRUE(sameBits(tuned.analysis.work(w), plain.analysis.work(w), m)) << sig.name << " work " << w;

        ct = -1.0f;
        cp = -2.0f;
        EXPECT_EQ(spectralFluxOnset(tuned.analysis, sig.x.data(), n, &ct),
                  reference::spectralFluxOnsetRef(plain.analysis, sig.x.data(), n, &cp))
            << sig.name << ' ' << n;
        EXPECT_TRUE(sameBits(ct, cp)) << sig.name << ' ' << ct << ' ' << cp;
        EXPECT_TRUE(sameBits(tuned.analysis.magnitudes.data(), plain.analysis.magnitudes.data(), kSmallFftBins))
            << sig.name;
    }
}

TEST_F(OnsetEquivalence, ThreeBandMatchesBitForBit)
{
    for (const Signal& sig : signals()) {
        const auto n = static_cast<std::uint32_t>(sig.x.size());
        const std::uint32_t m = std::min(n, kScratchLength);
        ThreeBandOnset t, p;
        threeBandOnset(t, tuned.analysis, sig.x.data(), n);
        reference::threeBandOnsetRef(p, plain.analysis, sig.x.data(), n);
        EXPECT_EQ(t.low, p.low) << sig.name;
        EXPECT_EQ(t.mid, p.mid) << sig.name;
        EXPECT_EQ(t.high, p.high) << sig.name;
        EXPECT_EQ(t.combined, p.combined) << sig.name;
        EXPECT_TRUE(sameBits(t.confidence, p.confidence)) << sig.name << ' ' << t.confidence << ' ' << p.confidence;
        // The filtered bands are compared as well, so a filter difference shows even when the
        // onsets agree.
        for (int w : {4, 5, 6})
            EXPECT_TRUE(sameBits(tuned.analysis.work(w), plain.analysis.work(w), m)) << sig.name << " band " << w;
    }
}

TEST_F(OnsetEquivalence, AttackMatchesBitForBit)
{
    for (const Signal& sig : signals()) {
        const auto n = static_cast<std::uint32_t>(sig.x.size());
        // Four different starting values, so an output that one form forgets to set cannot match
        // by chance.
        std::uint32_t pt = 1, pp = 2, nt = 3, np = 4;
        EXPECT_EQ(attackOnset(tuned.store, sig.x.data(), n, pt, nt),
                  reference::attackOnsetRef(plain.store, sig.x.data(), n, pp, np))
            << sig.name << ' ' << n;
        EXPECT_EQ(pt, pp) << sig.name;
        // Stops the test on a mismatch, because the candidate comparison below uses this count as
        // the length for both lists.
        ASSERT_EQ(nt, np) << sig.name;
        const std::uint32_t m = std::min(n, kStoreCapacity);
        const Al6SampleStore& a = tuned.store;
        const Al6SampleStore& b = plain.store;
        for (const auto& [x, y] : {std::pair{&a.magnitude, &b.magnitude}, std::pair{&a.slope, &b.slope},
                                   std::pair{&a.prefixMagnitude, &b.prefixMagnitude},
                                   std::pair{&a.suffixSlope, &b.suffixSlope}, std::pair{&a.contrast, &b.contrast},
                                   std::pair{&a.blockPeaks, &b.blockPeaks}})
            EXPECT_TRUE(sameBits(x->data(), y->data(), m)) << sig.name;
        EXPECT_TRUE(std::equal(a.candidates.begin(), a.candidates.begin() + nt, b.candidates.begin())) << sig.name;
    }
}

}  // namespace
}  // namespace kv6::detect
