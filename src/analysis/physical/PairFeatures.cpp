#include "analysis/physical/PairFeatures.h"

#include "analysis/physical/ClassModels.h"
#include "analysis/physical/LayerAnalysis.h"
#include "format/ErrorCode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kv6::physical {

namespace pairfeat {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBands = 96;

// Level differences past 12 dB count a quarter, nothing past 48 dB.
template <typename T>
T compress(T x)
{
    return x <= T(12) ? x : (std::min(x, T(48)) - T(12)) * T(0.25) + T(12);
}

// min(x, cap) that keeps a NaN.
inline double capped(double x, double cap) { return x > cap ? cap : x; }

// Both NaN-aware: a NaN on either side gives NaN.
inline float nanMin(float a, float b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); }
inline float nanMax(float a, float b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); }

// Two doubles side by side. Each lane is its own sum in its own order, so a loop
// over lanes gives exactly the values of the same loop run lane by lane.
using Lanes = double __attribute__((vector_size(16)));
using LaneBits = long long __attribute__((vector_size(16)));
constexpr std::size_t kWidth = 2;

inline Lanes load(const double* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
inline Lanes splat(double x) { return Lanes{x, x}; }
inline Lanes absolute(Lanes x)
{
    return std::bit_cast<Lanes>(std::bit_cast<LaneBits>(x) & LaneBits{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
}
// min(x, cap) that keeps a NaN, as capped.
inline Lanes capped(Lanes x, Lanes cap) { return x > cap ? cap : x; }

std::vector<double> gaussian(int half, double sigma)
{
    std::vector<double> w(static_cast<std::size_t>(2 * half + 1));
    double total = 0.0;
    for (int k = -half; k <= half; ++k)
        total += (w[static_cast<std::size_t>(k + half)] = std::exp(-double(k) * k / (2.0 * sigma * sigma)));
    for (double& v : w)
        v /= total;
    return w;
}

template <std::size_t Rows>
void smoothRows(float* out, const std::array<std::array<float, 96>, Rows>& rows, int half, const std::vector<double>& w)
{
    // Each row padded with its end values, so the taps need no clamping.
    std::array<double, 96 + 2 * 20> padded{};
    const std::size_t taps = w.size();
    for (std::size_t r = 0; r < Rows; ++r) {
        for (int l = -half; l < kBands + half; ++l)
            padded[static_cast<std::size_t>(l + half)] = rows[r][static_cast<std::size_t>(std::clamp(l, 0, kBands - 1))];
        // Sixteen bands at a time, tap by tap: each band still adds its taps in order.
        for (std::size_t l0 = 0; l0 < static_cast<std::size_t>(kBands); l0 += 8 * kWidth) {
            std::array<Lanes, 8> sum{};
            for (std::size_t k = 0; k < taps; ++k) {
                const Lanes wk = splat(w[k]);
                const double* x = padded.data() + l0 + k;
#pragma GCC unroll 8
                for (std::size_t j = 0; j < 8; ++j)
                    sum[j] += wk * load(x + kWidth * j);
            }
            for (std::size_t j = 0; j < 8; ++j)
                for (std::size_t i = 0; i < kWidth; ++i)
                    out[r * kBands + l0 + kWidth * j + i] = static_cast<float>(sum[j][i]);
        }
    }
}

// The levels of a record grid: codes 0..254 of step, and the midpoints (f + g) / 2
// of two codes, which a candidate's two recordings merge to (a sum of codes rounds
// to at most three different midpoints).
class LevelGrid {
public:
    static constexpr std::size_t kLevels = 255 + 509 * 3;

    explicit LevelGrid(float step) : inverse_(1.0f / step)
    {
        values_.fill(NAN);
        for (int c = 0; c < 255; ++c)
            values_[static_cast<std::size_t>(c)] = static_cast<float>(c) * step;
        for (int c = 0; c < 255; ++c)
            for (int d = c; d < 255; ++d) {
                const float v = (static_cast<float>(c) * step + static_cast<float>(d) * step) / 2.0f;
                float* mid = &values_[255 + 3 * static_cast<std::size_t>(c + d)];
                for (int k = 0; k < 3; ++k) {
                    if (mid[k] == v)
                        break;
                    if (std::isnan(mid[k])) {
                        mid[k] = v;
                        break;
                    }
                }
            }
    }

    // v's place among the levels, or kLevels when it is none of them. Equal values
    // share a place (+0 and -0 too: they have the same powers).
    std::size_t indexOf(float v) const
    {
        const float near = v * inverse_ + 0.5f;
        if (near >= 0.0f && near < 255.0f) {
            const std::size_t code = static_cast<std::size_t>(near);
            if (values_[code] == v)
                return code;
        }
        const float twice = v * (2.0f * inverse_) + 0.5f;
        if (twice >= 0.0f && twice < 509.0f) {
            const std::size_t mid = 255 + 3 * static_cast<std::size_t>(twice);
            for (std::size_t k = mid; k < mid + 3; ++k)
                if (values_[k] == v)
                    return k;
        }
        return kLevels;
    }

    float value(std::size_t index) const { return values_[index]; }

private:
    float inverse_;
    std::array<float, kLevels> values_{};
};

const LevelGrid& bandGrid() { static const LevelGrid g(-35.0f / 127.0f); return g; }
const LevelGrid& envelopeGrid() { static const LevelGrid g(-30.0f / 127.0f); return g; }

// 10^(v / divisor) of a level: the grid's levels from a table of the same values,
// anything else computed.
class GridPowers {
public:
    GridPowers(const LevelGrid& grid, double divisor) : divisor_(divisor)
    {
        for (std::size_t i = 0; i < LevelGrid::kLevels; ++i)
            table_[i] = std::pow(10.0, double(grid.value(i)) / divisor);
    }
    // index: the grid's indexOf(v).
    double operator()(std::size_t index, float v) const
    {
        return index < LevelGrid::kLevels ? table_[index] : std::pow(10.0, double(v) / divisor_);
    }

private:
    double divisor_;
    std::array<double, LevelGrid::kLevels> table_{};
};

const GridPowers& bandPower() { static const GridPowers p(bandGrid(), 10.0); return p; }
const GridPowers& bandAmplitude() { static const GridPowers p(bandGrid(), 40.0); return p; }
const GridPowers& bandRoot() { static const GridPowers p(bandGrid(), 20.0); return p; }
const GridPowers& bandFourthRoot() { static const GridPowers p(bandGrid(), 80.0); return p; }
const GridPowers& envelopeAmplitude() { static const GridPowers p(envelopeGrid(), 20.0); return p; }
const GridPowers& envelopeRoot() { static const GridPowers p(envelopeGrid(), 40.0); return p; }

std::uint8_t classRowOf(std::uint8_t fingerprintClass)
{
    static constexpr std::uint8_t kRow[5] = {0, 1, 3, 4, 2};
    return kRow[fingerprintClass];
}

// Early (row 0) or late (row 1) spread weights of the candidate.
std::array<float, 48> spreadWeights(const Cd6& b, int row)
{
    std::array<float, 48> w{};
    for (int band = 0; band < 48; ++band) {
        const float s = b.dynamicSpread[static_cast<std::size_t>(row)][static_cast<std::size_t>(band)];
        w[static_cast<std::size_t>(band)] = 1.0f / ((s * s + 2.25f) + 2.25f);
    }
    return w;
}

bool hasLoudSlot(const Cd6& f)
{
    for (const auto& band : f.slotLevels)
        for (float v : band)
            if (v > -60.0f)
                return true;
    return false;
}

// The best shifted slot distance over slots first..first+15.
double slotDistance(const Cd6& a, const Cd6& b, int first, const std::array<float, 48>& w)
{
    std::array<float, 48 * 16> num{};
    std::array<float, 48 * 16> den{};
    double best = kInf;
    for (int shift = -2; shift <= 2; ++shift) {
        num.fill(0.0f);
        den.fill(0.0f);
        for (int band = 0; band < 48; ++band)
            for (int t = 0; t < 16; ++t) {
                const int ta = t - shift;
                if (ta < 0 || ta > 15 || !a.slotHasData[static_cast<std::size_t>(first + ta)] ||
                    !b.slotHasData[static_cast<std::size_t>(first + t)])
                    continue;
                const float va = a.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(first + ta)];
                const float vc = b.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(first + t)];
                if (!(va > -60.0f) && !(vc > -60.0f))
                    continue;
                const std::size_t cell = static_cast<std::size_t>(band * 16 + t);
                num[cell] = compress(std::fabs(va - vc)) * w[static_cast<std::size_t>(band)];
                den[cell] = w[static_cast<std::size_t>(band)];
            }
        const float n = pairwiseSumF(num.data(), num.size());
        const float d = pairwiseSumF(den.data(), den.size());
        const double dist = d > 0.0f ? std::fabs(shift) * 0.35 + static_cast<double>(n / d) : kInf;
        best = std::min(best, dist);
    }
    return best;
}

void slotFeatures(float* out, const Cd6& a, const Cd6& b)
{
    if (!hasLoudSlot(a) || !hasLoudSlot(b)) {
        std::fill(out, out + 5, static_cast<float>(kInf));
        return;
    }
    const auto early = spreadWeights(b, 0);
    const auto late = spreadWeights(b, 1);
    out[0] = static_cast<float>(slotDistance(a, b, 0, early));
    out[2] = static_cast<float>(slotDistance(a, b, 16, late));

    // Per-band mean offset over the common early slots.
    std::array<double, 48> delta{};
    int common = 0;
    for (int t = 0; t < 16; ++t)
        common += a.slotHasData[static_cast<std::size_t>(t)] && b.slotHasData[static_cast<std::size_t>(t)];
    for (int band = 0; band < 48; ++band) {
        double s = 0.0;
        for (int t = 0; t < 16; ++t)
            if (a.slotHasData[static_cast<std::size_t>(t)] && b.slotHasData[static_cast<std::size_t>(t)])
                s += double(a.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(t)]) -
                     double(b.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(t)]);
        delta[static_cast<std::size_t>(band)] = s / std::max(1, common);
    }
    if (common == 0) {
        out[1] = static_cast<float>(kInf);
    } else {
        double num = 0.0, den = 0.0;
        for (int k = 2; k < 48; ++k) {
            const double curve = std::fabs((delta[static_cast<std::size_t>(k)] - delta[static_cast<std::size_t>(k - 1)]) -
                                           (delta[static_cast<std::size_t>(k - 1)] - delta[static_cast<std::size_t>(k - 2)]));
            num += compress(curve) * double(early[static_cast<std::size_t>(k - 1)]);
            den += double(early[static_cast<std::size_t>(k - 1)]);
        }
        out[1] = static_cast<float>(num / den);
    }

    double lateSum = 0.0;
    int lateCount = 0;
    for (int j = 0; j < 16; ++j)
        if (a.lateEnvelopeValid[static_cast<std::size_t>(j)] && b.lateEnvelopeValid[static_cast<std::size_t>(j)]) {
            lateSum += compress(std::fabs(double(a.lateEnvelope[static_cast<std::size_t>(j)]) -
                                          double(b.lateEnvelope[static_cast<std::size_t>(j)])));
            ++lateCount;
        }
    out[3] = lateCount > 0 ? static_cast<float>(lateSum / lateCount) : static_cast<float>(kInf);

    std::array<double, 48 * 16> num{};
    std::array<float, 48 * 16> den{};
    for (int band = 0; band < 48; ++band)
        for (int t = 0; t < 16; ++t)
            if (a.slotHasData[static_cast<std::size_t>(t)] && b.slotHasData[static_cast<std::size_t>(t)]) {
                const std::size_t cell = static_cast<std::size_t>(band * 16 + t);
                const double d = double(a.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(t)]) -
                                 double(b.slotLevels[static_cast<std::size_t>(band)][static_cast<std::size_t>(t)]) -
                                 delta[static_cast<std::size_t>(band)];
                num[cell] = compress(std::fabs(d)) * double(early[static_cast<std::size_t>(band)]);
                den[cell] = early[static_cast<std::size_t>(band)];
            }
    const float total = pairwiseSumF(den.data(), den.size());
    out[4] = total > 0.0f ? static_cast<float>(pairwiseSum(num.data(), num.size()) / double(total)) : static_cast<float>(kInf);
}

// A layer's smoothed onset spectra and the smoothed band levels of one block.
struct Smoothed {
    std::array<float, 864> onset{};
    std::array<float, 1152> bands{};
};

// One bandLevels row's own side of every comparison it takes part in.
struct BandRow {
    bool counts = false;                     // its first value is finite
    double amplitudeSum = 0.0;               // Σ a, with a = 10^(P/40)
    double centredSquares = 0.0;             // Σ (P - row mean)²
    std::array<double, 96> amplitude{};      // a
    std::array<double, 96> hellinger{};      // 10^(P/20) / sqrt(Σ 10^(P/10))
    std::array<double, 96> amplitudeShare{};  // a / Σ a
    std::array<double, 96> squareShare{};    // a² / Σ a²
    std::array<double, 96> rootHellinger{};  // sqrt(a) / sqrt(Σ a)
    std::array<double, 96> centred{};        // P - row mean
};

// The seven length rows of one envelope kind side by side: column by column, a lane
// per row (the eighth lane unused), so one comparison runs all rows at once.
struct EnvelopeKind {
    using Row = std::array<double, 8>;
    std::array<bool, 8> counts{};        // the row's first value is finite
    Row amplitudeSum{};                  // Σ 10^(P/20)
    Row span{};                          // Σ P over columns 2..125
    std::array<Row, 5> shifted{};        // Σ P[c + lag] over columns 2..125, lags -2..2
    std::array<Row, 128> level{};        // P
    std::array<Row, 128> share{};        // 10^(P/20) / Σ 10^(P/20)
    std::array<Row, 128> root{};         // 10^(P/40)
};


// Everything one side of a layer comparison needs that does not depend on the other
// side: made once per layer and block, shared by all its comparisons.
struct LayerPrep {
    Smoothed smoothed;
    std::array<BandRow, 12> bands;
    std::array<EnvelopeKind, 4> envelopes;
};

// X[0..4]: the onset spectra and levels.
void onsetComparisons(float* x, const Cd6::Layer& p, const Cd6::Layer& q, const Smoothed& smoothP, const Smoothed& smoothQ)
{
    const auto& sp = smoothP.onset;
    const auto& sq = smoothQ.onset;
    std::array<bool, 9> counts{};
    int k = 0;
    for (int j = 0; j < 9; ++j)
        k += counts[static_cast<std::size_t>(j)] = std::isfinite(p.onsetSpectra[static_cast<std::size_t>(j)][0]) &&
                                                  std::isfinite(q.onsetSpectra[static_cast<std::size_t>(j)][0]);
    if (k == 0) {
        std::fill(x, x + 5, static_cast<float>(kInf));
        return;
    }
    std::array<std::array<double, 96>, 9> o{};
    std::array<double, 96> oMean{};
    double s0 = 0, s1 = 0, s2 = 0;
    for (int j = 0; j < 9; ++j) {
        if (!counts[static_cast<std::size_t>(j)])
            continue;
        const auto& pr = p.onsetSpectra[static_cast<std::size_t>(j)];
        const auto& qr = q.onsetSpectra[static_cast<std::size_t>(j)];
        double u = 0.0;
        for (int l = 0; l < kBands; ++l)
            u += double(pr[static_cast<std::size_t>(l)]) - double(qr[static_cast<std::size_t>(l)]);
        u /= kBands;
        for (int l = 0; l < kBands; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            const double v = double(pr[i]) - double(qr[i]) - u;
            o[static_cast<std::size_t>(j)][i] = v;
            oMean[i] += v / k;
            s0 += capped(std::fabs(v), 24.0);
            if (l <= 32)
                s1 += capped(std::fabs(v), 24.0);
            const std::size_t c = static_cast<std::size_t>(j * kBands + l);
            const double fine = std::fabs((double(pr[i]) - double(sp[c])) - (double(qr[i]) - double(sq[c])));
            s2 += capped(fine, 12.0);
        }
    }
    double s3 = 0.0, meanP = 0.0, meanQ = 0.0;
    for (int j = 0; j < 9; ++j)
        if (counts[static_cast<std::size_t>(j)]) {
            for (int l = 0; l < kBands; ++l)
                s3 += capped(std::fabs(o[static_cast<std::size_t>(j)][static_cast<std::size_t>(l)] - oMean[static_cast<std::size_t>(l)]), 12.0);
            meanP += double(p.onsetLevels[static_cast<std::size_t>(j)]) / k;
            meanQ += double(q.onsetLevels[static_cast<std::size_t>(j)]) / k;
        }
    double s4 = 0.0;
    for (int j = 0; j < 9; ++j)
        if (counts[static_cast<std::size_t>(j)])
            s4 += capped(std::fabs((double(p.onsetLevels[static_cast<std::size_t>(j)]) - meanP) -
                                   (double(q.onsetLevels[static_cast<std::size_t>(j)]) - meanQ)), 24.0);
    const double cells = double(k) * kBands;
    x[0] = static_cast<float>(s0 / cells);
    x[1] = static_cast<float>(s1 / (double(k) * 33));
    x[2] = static_cast<float>(s2 / cells);
    x[3] = static_cast<float>(s3 / cells);
    x[4] = static_cast<float>(s4 / k);
}


void prepareBandRow(BandRow& out, const std::array<float, 96>& r)
{
    out.counts = std::isfinite(r[0]);
    if (!out.counts)
        return;
    const GridPowers& power = bandPower();
    const GridPowers& root = bandRoot();
    const GridPowers& amplitude = bandAmplitude();
    const GridPowers& fourthRoot = bandFourthRoot();
    const LevelGrid& grid = bandGrid();
    // Powers p = 10^(P/10) (roots 10^(P/20)) and amplitudes a = 10^(P/40) (roots 10^(P/80), squares 10^(P/20)).
    std::array<double, 96> square{}, fourth{};
    double pSum = 0, aSum = 0, a2Sum = 0, mean = 0;
    for (std::size_t i = 0; i < 96; ++i) {
        const std::size_t level = grid.indexOf(r[i]);
        square[i] = root(level, r[i]);
        pSum += power(level, r[i]);
        out.amplitude[i] = amplitude(level, r[i]);
        fourth[i] = fourthRoot(level, r[i]);
        aSum += out.amplitude[i];
        a2Sum += square[i];
        mean += double(r[i]) / kBands;
    }
    const double pRoot = 1.0 / std::sqrt(pSum), aRoot = 1.0 / std::sqrt(aSum);
    double squares = 0.0;
    for (std::size_t i = 0; i < 96; ++i) {
        out.hellinger[i] = square[i] * pRoot;
        out.amplitudeShare[i] = out.amplitude[i] / aSum;
        out.squareShare[i] = square[i] / a2Sum;
        out.rootHellinger[i] = fourth[i] * aRoot;
        out.centred[i] = double(r[i]) - mean;
        squares += out.centred[i] * out.centred[i];
    }
    out.amplitudeSum = aSum;
    out.centredSquares = squares;
}

// X[5..22] and X[26..43]: band levels and spreads per FFT size.
void bandComparisons(float* x, const Cd6::LayerBlock& p, const Cd6::LayerBlock& q, const LayerPrep& prepP,
                     const LayerPrep& prepQ)
{
    const auto& sp = prepP.smoothed.bands;
    const auto& sq = prepQ.smoothed.bands;
    for (int f = 0; f < 3; ++f) {
        float* b = x + 5 + 6 * f;
        float* d = x + 26 + 6 * f;
        std::array<bool, 4> counts{};
        int rows = 0;
        double offset = 0.0;
        for (int r = 0; r < 4; ++r) {
            const std::size_t row = static_cast<std::size_t>(4 * f + r);
            counts[static_cast<std::size_t>(r)] = prepP.bands[row].counts && prepQ.bands[row].counts;
            if (!counts[static_cast<std::size_t>(r)])
                continue;
            ++rows;
            for (int l = 0; l < kBands; ++l)
                offset += double(p.bandLevels[row][static_cast<std::size_t>(l)]) - double(q.bandLevels[row][static_cast<std::size_t>(l)]);
        }
        if (rows == 0) {
            std::fill(b, b + 6, static_cast<float>(kInf));
            std::fill(d, d + 6, static_cast<float>(kInf));
            continue;
        }
        offset /= double(rows) * kBands;
        std::array<double, 6> sb{}, sd{};
        for (int r = 0; r < 4; ++r) {
            if (!counts[static_cast<std::size_t>(r)])
                continue;
            const std::size_t row = static_cast<std::size_t>(4 * f + r);
            const auto& pr = p.bandLevels[row];
            const auto& qr = q.bandLevels[row];
            const auto& ps = p.bandSpread[row];
            const auto& qs = q.bandSpread[row];
            const BandRow& P = prepP.bands[row];
            const BandRow& Q = prepQ.bands[row];
            double rowOffset = 0, wOff = 0;
            for (std::size_t i = 0; i < 96; ++i) {
                const double diff = double(pr[i]) - double(qr[i]);
                rowOffset += diff;
                wOff += diff * (P.amplitude[i] + Q.amplitude[i]);
            }
            rowOffset /= kBands;
            const double wSum = P.amplitudeSum + Q.amplitudeSum;
            const double weightedOffset = wOff / wSum;
            double s0 = sb[0], s1 = sb[1], s2 = sb[2], s3 = sb[3];
            double hell = 0, g0 = 0, g1 = 0, cxy = 0, cum1 = 0, run1 = 0, cum2 = 0, run2 = 0, h2 = 0;
            for (std::size_t i = 0; i < 96; ++i) {
                const std::size_t c = row * kBands + i;
                const double diff = double(pr[i]) - double(qr[i]);
                const double dd = diff - offset;
                s0 += capped(std::fabs(dd), 30.0);
                s1 += capped(std::fabs(double(sp[c]) - double(sq[c])), 16.0);
                s2 += capped(std::fabs(double(ps[i]) - double(qs[i])), 16.0);
                if (i < 32)
                    s3 += capped(std::fabs(dd), 30.0);
                const double h = P.hellinger[i] - Q.hellinger[i];
                hell += h * h;

                const double omega = (P.amplitude[i] + Q.amplitude[i]) / wSum;
                const double g = diff - weightedOffset;
                g0 += capped(std::fabs(g), 24.0) * omega;
                g1 += capped(g * g, 576.0) * omega;
                cxy += P.centred[i] * Q.centred[i];
                run1 += P.amplitudeShare[i] - Q.amplitudeShare[i];
                cum1 += std::fabs(run1);
                run2 += P.squareShare[i] - Q.squareShare[i];
                cum2 += std::fabs(run2);
                const double hs = P.rootHellinger[i] - Q.rootHellinger[i];
                h2 += hs * hs;
            }
            sb[0] = s0;
            sb[1] = s1;
            sb[2] = s2;
            sb[3] = s3;
            sb[4] += hell;
            sb[5] += std::fabs(rowOffset - offset);
            sd[0] += g0;
            sd[1] += std::sqrt(g1);
            sd[2] += 1.0 - cxy / std::max(1e-9, std::sqrt(P.centredSquares * Q.centredSquares));
            sd[3] += cum1 / kBands;
            sd[4] += cum2 / kBands;
            sd[5] += h2;
        }
        const double cells = double(rows) * kBands;
        b[0] = static_cast<float>(sb[0] / cells);
        b[1] = static_cast<float>(sb[1] / cells);
        b[2] = static_cast<float>(sb[2] / cells);
        b[3] = static_cast<float>(sb[3] / (double(rows) * 32));
        b[4] = static_cast<float>(sb[4] / rows);
        b[5] = static_cast<float>(sb[5] / rows);
        for (int c = 0; c < 6; ++c)
            d[c] = static_cast<float>(sd[static_cast<std::size_t>(c)] / rows);
    }
}

void autocorrelationComparisons(float* x, const Cd6::LayerBlock& p, const Cd6::LayerBlock& q)
{
    for (int v = 0; v < 3; ++v) {
        double s = 0.0;
        int n = 0;
        for (int r = 9 * v; r < 9 * v + 9; ++r)
            for (int i = 0; i < 83; ++i) {
                const float a = p.autocorrelation[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
                const float b = q.autocorrelation[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
                if (std::isfinite(a) && std::isfinite(b)) {
                    s += std::fabs(double(a) - double(b));
                    ++n;
                }
            }
        x[23 + v] = n > 0 ? static_cast<float>(s / n) : static_cast<float>(kInf);
    }
}

struct LagBest {
    double distance;
    int lag;
};

// Lags -6..6 of a shift search, padded to 14 lanes; rows carry room for the padding.
constexpr int kShiftLags = 13;
constexpr std::size_t kShiftLanes = 14;
using ShiftRow = std::array<double, 128 + kShiftLanes>;

// The best lag (-6..6) of p's columns [from, to] against q's shifted columns; ties
// keep the more negative lag. Every lag runs in its own lane, over the columns in order.
LagBest shiftSearch(const ShiftRow& p, const ShiftRow& q, int from, int to)
{
    constexpr std::size_t kBlocks = kShiftLanes / kWidth;
    const int n = to - from + 1;
    double pSum = 0.0;
    std::array<Lanes, kBlocks> qSums{}, dist{}, off{};
    for (int c = from; c <= to; ++c) {
        pSum += p[static_cast<std::size_t>(c)];
        const double* qc = q.data() + c - 6;
#pragma GCC unroll 8
        for (std::size_t b = 0; b < kBlocks; ++b)
            qSums[b] += load(qc + kWidth * b);
    }
    for (std::size_t b = 0; b < kBlocks; ++b)
        off[b] = (splat(pSum) - qSums[b]) / double(n);
    const Lanes cap = splat(30.0);
    for (int c = from; c <= to; ++c) {
        const Lanes pc = splat(p[static_cast<std::size_t>(c)]);
        const double* qc = q.data() + c - 6;
#pragma GCC unroll 8
        for (std::size_t b = 0; b < kBlocks; ++b)
            dist[b] += capped(absolute(pc - load(qc + kWidth * b) - off[b]), cap);
    }
    std::array<double, kShiftLanes> d{};
    for (std::size_t b = 0; b < kBlocks; ++b)
        store(d.data() + kWidth * b, dist[b]);
    LagBest best{kNaN, -6};
    for (int k = 0; k < kShiftLags; ++k) {
        const double v = d[static_cast<std::size_t>(k)] / n;
        if (k == 0 || v < best.distance)
            best = {v, k - 6};
    }
    return best;
}

void prepareEnvelopeKind(EnvelopeKind& out, const Cd6::LayerBlock& block, int kind)
{
    const GridPowers& amplitude = envelopeAmplitude();
    const GridPowers& root = envelopeRoot();
    const LevelGrid& grid = envelopeGrid();
    for (std::size_t r = 0; r < 8; ++r) {
        out.counts[r] = r < 7 && std::isfinite(block.envelopes[7 * static_cast<std::size_t>(kind) + r][0]);
        if (!out.counts[r]) {
            for (std::size_t c = 0; c < 128; ++c)
                out.level[c][r] = out.share[c][r] = out.root[c][r] = 0.0;
            continue;
        }
        const auto& v = block.envelopes[7 * static_cast<std::size_t>(kind) + r];
        std::array<double, 128> a{};
        double sum = 0.0;
        for (std::size_t c = 0; c < 128; ++c) {
            const std::size_t place = grid.indexOf(v[c]);
            sum += a[c] = amplitude(place, v[c]);
            out.root[c][r] = root(place, v[c]);
            out.level[c][r] = v[c];
        }
        const double inverse = 1.0 / sum;
        for (std::size_t c = 0; c < 128; ++c)
            out.share[c][r] = a[c] * inverse;
        out.amplitudeSum[r] = sum;
        double span = 0.0, s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (std::size_t c = 2; c <= 125; ++c) {
            span += double(v[c]);
            s0 += double(v[c - 2]);
            s1 += double(v[c - 1]);
            s2 += double(v[c]);
            s3 += double(v[c + 1]);
            s4 += double(v[c + 2]);
        }
        out.span[r] = span;
        out.shifted[0][r] = s0;
        out.shifted[1][r] = s1;
        out.shifted[2][r] = s2;
        out.shifted[3][r] = s3;
        out.shifted[4][r] = s4;
    }
}

void envelopeComparisons(float* x, const LayerPrep& prepP, const LayerPrep& prepQ)
{
    using Row = EnvelopeKind::Row;
    const Lanes cap = splat(30.0);
    for (int kind = 0; kind < 4; ++kind) {
        const EnvelopeKind& P = prepP.envelopes[static_cast<std::size_t>(kind)];
        const EnvelopeKind& Q = prepQ.envelopes[static_cast<std::size_t>(kind)];
        bool any = false;
        for (std::size_t r = 0; r < 7; ++r)
            any = any || (P.counts[r] && Q.counts[r]);
        if (!any) {
            std::fill(x + 44 + 6 * kind, x + 50 + 6 * kind, static_cast<float>(kNaN));
            continue;
        }
        Row d0{}, d1{}, dw{}, wt{}, cum{};
        std::array<Row, 5> lagDist{};
        for (std::size_t h = 0; h < 8; h += kWidth) {
            Lanes off = splat(0.0);
            for (std::size_t c = 0; c < 128; ++c)
                off += load(&P.level[c][h]) - load(&Q.level[c][h]);
            off = off / 128.0;
            Row pq{};
            for (std::size_t r = h; r < h + kWidth; ++r)
                pq[r] = 1.0 / std::sqrt(P.amplitudeSum[r] * Q.amplitudeSum[r]);
            const Lanes pqRoot = load(&pq[h]);
            Lanes s0 = splat(0.0), s1 = s0, sw = s0, st = s0, run = s0, sc = s0;
            for (std::size_t c = 0; c < 128; ++c) {
                const Lanes d = capped(absolute(load(&P.level[c][h]) - load(&Q.level[c][h]) - off), cap);
                s0 += d;
                if (c < 79)
                    s1 += d;
                const Lanes w = (load(&P.root[c][h]) * load(&Q.root[c][h])) * pqRoot;  // sqrt(p * q)
                sw += d * w;
                st += w;
                run += load(&P.share[c][h]) - load(&Q.share[c][h]);
                sc += absolute(run);
            }
            store(&d0[h], s0);
            store(&d1[h], s1);
            store(&dw[h], sw);
            store(&wt[h], st);
            store(&cum[h], sc);
            // The shift search over columns 2..125, lags -2..2: P's columns summed as they
            // are, Q's shifted by the lag.
            std::array<Lanes, 5> lagOff{}, dist{};
            for (std::size_t k = 0; k < 5; ++k)
                lagOff[k] = (load(&P.span[h]) - load(&Q.shifted[k][h])) / 124.0;
            for (std::size_t c = 2; c <= 125; ++c) {
                const Lanes pc = load(&P.level[c][h]);
#pragma GCC unroll 5
                for (std::size_t k = 0; k < 5; ++k)
                    dist[k] += capped(absolute(pc - load(&Q.level[c - 2 + k][h]) - lagOff[k]), cap);
            }
            for (std::size_t k = 0; k < 5; ++k)
                store(&lagDist[k][h], dist[k]);
        }
        std::array<double, 6> s{};
        int rows = 0;
        for (std::size_t r = 0; r < 7; ++r) {
            if (!P.counts[r] || !Q.counts[r])
                continue;
            ++rows;
            LagBest best{kNaN, -2};
            for (std::size_t k = 0; k < 5; ++k) {
                const double v = lagDist[k][r] / 124;
                if (k == 0 || v < best.distance)
                    best = {v, static_cast<int>(k) - 2};
            }
            s[0] += d0[r] / 128.0;
            s[1] += d1[r] / 79.0;
            s[2] += dw[r] / std::max(1e-12, wt[r]);
            s[3] += cum[r] / 128.0;
            s[4] += best.distance;
            s[5] += std::abs(best.lag);
        }
        for (int c = 0; c < 6; ++c)
            x[44 + 6 * kind + c] = static_cast<float>(s[static_cast<std::size_t>(c)] / rows);
    }
}

void shiftComparisons(float* x, const Cd6::LayerBlock& p, const Cd6::LayerBlock& q, const LayerPrep& prepP,
                      const LayerPrep& prepQ)
{
    constexpr double kOctavesPerColumn = 0.052313828265942885;
    std::fill(x + 68, x + 92, static_cast<float>(kNaN));
    for (int h = 0; h < 2; ++h) {
        const int base = h == 0 ? 0 : 14;
        int first = -1, last = -1;
        for (int r = base; r < base + 7; ++r)
            if (prepP.envelopes[static_cast<std::size_t>(r / 7)].counts[static_cast<std::size_t>(r % 7)] &&
                prepQ.envelopes[static_cast<std::size_t>(r / 7)].counts[static_cast<std::size_t>(r % 7)]) {
                if (first < 0)
                    first = r;
                last = r;
            }
        if (first < 0)
            continue;
        const auto& pf = p.envelopes[static_cast<std::size_t>(first)];
        const auto& pl = p.envelopes[static_cast<std::size_t>(last)];
        const auto& qf = q.envelopes[static_cast<std::size_t>(first)];
        const auto& ql = q.envelopes[static_cast<std::size_t>(last)];
        for (int cmp = 0; cmp < 3; ++cmp) {
            if (cmp == 2 && first == last)
                break;
            ShiftRow pw{}, qw{};
            for (std::size_t c = 0; c < 128; ++c) {
                pw[c] = cmp == 0 ? double(pf[c]) : cmp == 1 ? double(pl[c]) : double(pl[c]) - double(pf[c]);
                qw[c] = cmp == 0 ? double(qf[c]) : cmp == 1 ? double(ql[c]) : double(ql[c]) - double(qf[c]);
            }
            const LagBest low = shiftSearch(pw, qw, 6, 72);
            const LagBest high = shiftSearch(pw, qw, 79, 121);
            x[68 + 12 * h + 2 * cmp] = static_cast<float>(low.distance);
            x[68 + 12 * h + 2 * cmp + 1] = static_cast<float>(std::abs(low.lag) * kOctavesPerColumn);
            x[74 + 12 * h + 2 * cmp] = static_cast<float>(high.distance);
            x[74 + 12 * h + 2 * cmp + 1] = static_cast<float>(std::abs(high.lag) * kOctavesPerColumn);
        }
    }
}

inline float mergedValue(float f, float g)
{
    const bool ff = std::isfinite(f), gf = std::isfinite(g);
    const float both = (f + g) / 2.0f;
    return ff ? (gf ? both : f) : g;
}

template <typename A>
void mergeArrays(A& out, const A& f, const A& g)
{
    for (std::size_t r = 0; r < out.size(); ++r)
        for (std::size_t i = 0; i < out[r].size(); ++i)
            out[r][i] = mergedValue(f[r][i], g[r][i]);
}

}  // namespace pairfeat


float pairwiseSumF(const float* v, std::size_t n) noexcept
{
    if (n < 8) {
        float sum = -0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum += v[i];
        return sum;
    }
    if (n <= 128) {
        float r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = v[k];
        const std::size_t blocked = n - n % 8;
        for (std::size_t i = 8; i < blocked; i += 8)
            for (int k = 0; k < 8; ++k)
                r[k] += v[i + static_cast<std::size_t>(k)];
        float sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (std::size_t i = blocked; i < n; ++i)
            sum += v[i];
        return sum;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwiseSumF(v, half) + pairwiseSumF(v + half, n - half);
}

void smoothOnsetSpectra(float* out, const std::array<std::array<float, 96>, 9>& rows)
{
    static const std::vector<double> kernel = pairfeat::gaussian(12, 3.0);
    pairfeat::smoothRows(out, rows, 12, kernel);
}

void smoothBandLevels(float* out, const std::array<std::array<float, 96>, 12>& rows)
{
    static const std::vector<double> kernel = pairfeat::gaussian(20, 5.0);
    pairfeat::smoothRows(out, rows, 20, kernel);
}

namespace pairfeat {


void prepareLayer(LayerPrep& out, const Cd6::Layer& layer, std::size_t block)
{
    smoothOnsetSpectra(out.smoothed.onset.data(), layer.onsetSpectra);
    smoothBandLevels(out.smoothed.bands.data(), layer.blocks[block].bandLevels);
    for (std::size_t r = 0; r < 12; ++r)
        prepareBandRow(out.bands[r], layer.blocks[block].bandLevels[r]);
    for (int kind = 0; kind < 4; ++kind)
        prepareEnvelopeKind(out.envelopes[static_cast<std::size_t>(kind)], layer.blocks[block], kind);
}

// The last layers prepared on this thread, found again by the values the preparation
// reads. A scoring pass compares one query (or two, the recording and the stored
// one) with every candidate, so the query side is prepared once per pass, and a
// candidate compared with both at the same length only once. Eight slots hold both
// queries and a candidate's three layers at two lengths.
class PrepMemo {
public:
    // The preparation of layer's block; it stays valid until four other layers have
    // been asked for.
    const LayerPrep& get(const Cd6::Layer& layer, std::size_t block)
    {
        const Cd6::LayerBlock& b = layer.blocks[block];
        Slot* oldest = &slots_[0];
        for (Slot& s : slots_) {
            if (s.stamp != 0 && s.matches(layer, b)) {
                s.stamp = ++clock_;
                return s.prep;
            }
            if (s.stamp < oldest->stamp)
                oldest = &s;
        }
        oldest->onset = layer.onsetSpectra;
        oldest->bands = b.bandLevels;
        oldest->envelopes = b.envelopes;
        prepareLayer(oldest->prep, layer, block);
        oldest->stamp = ++clock_;
        return oldest->prep;
    }

    // Room for the candidate's merged layer, reused by every call on this thread.
    Cd6::Layer merged;

private:
    struct Slot {
        std::uint64_t stamp = 0;  // 0: empty
        std::array<std::array<float, 96>, 9> onset;
        std::array<std::array<float, 96>, 12> bands;
        std::array<std::array<float, 128>, 28> envelopes;
        LayerPrep prep;

        // Bitwise, so that a NaN matches itself and -0 does not match 0.
        bool matches(const Cd6::Layer& layer, const Cd6::LayerBlock& b) const
        {
            return std::memcmp(onset.data(), layer.onsetSpectra.data(), sizeof onset) == 0 &&
                   std::memcmp(bands.data(), b.bandLevels.data(), sizeof bands) == 0 &&
                   std::memcmp(envelopes.data(), b.envelopes.data(), sizeof envelopes) == 0;
        }
    };
    std::array<Slot, 8> slots_;
    std::uint64_t clock_ = 0;
};

PrepMemo& prepMemo()
{
    thread_local std::unique_ptr<PrepMemo> memo;
    if (!memo)
        memo = std::make_unique<PrepMemo>();
    return *memo;
}

void compareSmoothed(float* x, const Cd6::Layer& p, const Cd6::Layer& q, std::size_t l, const LayerPrep& pp,
                     const LayerPrep& pq)
{
    onsetComparisons(x, p, q, pp.smoothed, pq.smoothed);
    bandComparisons(x, p.blocks[l], q.blocks[l], pp, pq);
    autocorrelationComparisons(x, p.blocks[l], q.blocks[l]);
    envelopeComparisons(x, pp, pq);
    shiftComparisons(x, p.blocks[l], q.blocks[l], pp, pq);
}

}  // namespace pairfeat

void compareLayers(float* x, const Cd6::Layer& p, const Cd6::Layer& q, int lengthMode)
{
    const std::size_t l = static_cast<std::size_t>(std::clamp(lengthMode, 0, 2));
    pairfeat::PrepMemo& memo = pairfeat::prepMemo();
    const pairfeat::LayerPrep& pp = memo.get(p, l);
    const pairfeat::LayerPrep& pq = memo.get(q, l);
    pairfeat::compareSmoothed(x, p, q, l, pp, pq);
}

void compareFingerprints(PairFeatures& out, const Cd6& a, const Cd6& b, int lengthMode, float context)
{
    if (a.fingerprintClass > 4 || a.fingerprintClass != b.fingerprintClass || a.layers.empty() || b.layers.empty())
        throw std::runtime_error(fmt::formatErrorCode(8223));
    const int mode = std::clamp(lengthMode, 0, 2);
    out.fill(0.0f);
    pairfeat::slotFeatures(out.data(), a, b);

    const ClassModelRow& row = kClassModels[pairfeat::classRowOf(a.fingerprintClass)];
    for (std::size_t j = 0; j < kDescriptorValues; ++j) {
        const double mean = row[kMeanAt + j];
        const double s = std::fabs(row[kScaleAt + j]) < 1e-12 ? 1.0 : row[kScaleAt + j];
        out[5 + j] = static_cast<float>(std::fabs((b.descriptor[j] - mean) / s - (a.descriptor[j] - mean) / s));
    }

    const Cd6::Layer& query = a.layers.front();
    const Cd6::Layer& first = b.layers.front();
    const Cd6::Layer& last = b.layers.back();
    const std::size_t l = static_cast<std::size_t>(mode);
    pairfeat::PrepMemo& memo = pairfeat::prepMemo();
    const pairfeat::LayerPrep& pa = memo.get(query, l);
    const pairfeat::LayerPrep& pf = memo.get(first, l);
    const pairfeat::LayerPrep& pl = &first == &last ? pf : memo.get(last, l);
    std::array<float, kLayerComparisonCount> r1{}, r2{};
    pairfeat::compareSmoothed(r1.data(), query, first, l, pa, pf);
    if (&first == &last)
        r2 = r1;
    else
        pairfeat::compareSmoothed(r2.data(), query, last, l, pa, pl);
    for (std::size_t i = 0; i < kLayerComparisonCount; ++i) {
        const std::size_t base = i < 44 ? 62 + 3 * i : 68 + 3 * i;
        out[base] = pairfeat::nanMin(r1[i], r2[i]);
        out[base + 1] = (r1[i] + r2[i]) / 2.0f;
        out[base + 2] = pairfeat::nanMax(r1[i], r2[i]);
    }
    out[194 + a.fingerprintClass] = 1.0f;
    out[199] = context;

    // The candidate's recordings merged; only the compared block is read, so the
    // other blocks of the reused layer keep whatever they held.
    Cd6::Layer& merged = memo.merged;
    pairfeat::mergeArrays(merged.onsetSpectra, first.onsetSpectra, last.onsetSpectra);
    for (std::size_t j = 0; j < 9; ++j)
        merged.onsetLevels[j] = pairfeat::mergedValue(first.onsetLevels[j], last.onsetLevels[j]);
    pairfeat::mergeArrays(merged.blocks[l].bandLevels, first.blocks[l].bandLevels, last.blocks[l].bandLevels);
    pairfeat::mergeArrays(merged.blocks[l].bandSpread, first.blocks[l].bandSpread, last.blocks[l].bandSpread);
    pairfeat::mergeArrays(merged.blocks[l].autocorrelation, first.blocks[l].autocorrelation, last.blocks[l].autocorrelation);
    pairfeat::mergeArrays(merged.blocks[l].envelopes, first.blocks[l].envelopes, last.blocks[l].envelopes);
    const pairfeat::LayerPrep& pm = memo.get(merged, l);
    pairfeat::compareSmoothed(out.data() + 344, query, merged, l, pa, pm);
    pairfeat::compareSmoothed(out.data() + 436, first, last, l, pf, pl);

    for (float& v : out)
        if (!std::isfinite(v))
            v = std::numeric_limits<float>::quiet_NaN();
}

}  // namespace kv6::physical
