/*
 * Fits three split frequencies that divide a map's tom hits by pitch. Hits and the user's edits
 * become a list of pitches, which are turned into semitones above 60 Hz, sorted and smoothed into
 * a density over fine bins. Six or more pitches are clustered by density peaks, fewer by the gaps
 * between them; both ways yield clusters as index ranges into the sorted pitches, with one valley
 * bin between each neighbouring pair. Boundaries are then placed between the clusters, and a
 * separate step hands a successful fit to the target's callbacks.
 */
#include "analysis/map/signal/TomSplitFit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv6::detect {
namespace {

constexpr double kBinWidth = 0.05;         // semitones per histogram bin
constexpr double kLowest = 2.6687090560373763;   // 70 Hz in semitones above 60 Hz
constexpr double kHighest = 28.980449991346127;  // 320 Hz
// Kernel reach in bins: 32 * 0.05 = 1.6 semitones to each side, four times the 0.4 semitone spread
// used in fitTomSplits.
constexpr int kKernelHalf = 32;

// Bin 0 stands for -2 semitones, so bin 184 is 184 * 0.05 - 2 = 7.2 semitones above 60 Hz. binOf
// is the inverse, rounded to the nearest bin and held inside the table.
double semitoneOfBin(std::int32_t bin) noexcept { return bin * kBinWidth - 2.0; }

std::int32_t binOf(double semitones) noexcept
{
    const long b = std::lround((semitones + 2.0) / kBinWidth);
    return static_cast<std::int32_t>(std::clamp<long>(b, 0, kTomBins - 1));
}

// A pitch passes when it is positive and finite and, with a reference, lies
// more than 1.5 semitones from it (float arithmetic).
bool passesReference(float pitch, float reference) noexcept
{
    // Written as a negated comparison so that NaN is turned away too. With a reference of 100 Hz,
    // 105 Hz lies 0.84 semitones off and fails, while 110 Hz at 1.65 passes; a reference of 0 or
    // less lets every valid pitch through.
    if (!(pitch > 0.0f) || !std::isfinite(pitch))
        return false;
    return !(reference > 0.0f) || std::fabs(12.0f * std::log2(pitch / reference)) > 1.5f;
}

std::size_t lowerIndex(const std::vector<double>& s, double value) noexcept
{
    return static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), value) - s.begin());
}

// Counts the pitches within one semitone of the peak, both ends included. This measures a
// cluster's strength and can differ from end - start, since the window ignores cluster borders.
std::int32_t countNear(const std::vector<double>& s, std::int32_t peakBin) noexcept
{
    const double v = semitoneOfBin(peakBin);
    const auto lo = std::lower_bound(s.begin(), s.end(), v - 1.0);
    const auto hi = std::upper_bound(s.begin(), s.end(), v + 1.0);
    return static_cast<std::int32_t>(hi - lo);
}

// The middle of the first run of smallest density among bins [from, to].
std::int32_t valleyBetween(const TomDensity& d, std::int32_t from, std::int32_t to) noexcept
{
    // The strict comparison keeps the first minimum, and the run is then followed to its end:
    // equal lowest bins 40..43 give 41.
    std::int32_t m = from;
    for (std::int32_t b = from + 1; b <= to; ++b)
        if (d[static_cast<std::size_t>(b)] < d[static_cast<std::size_t>(m)])
            m = b;
    std::int32_t e = m;
    while (e + 1 <= to && d[static_cast<std::size_t>(e + 1)] == d[static_cast<std::size_t>(m)])
        ++e;
    return (m + e) / 2;
}

// Cluster m takes over cluster m + 1 (and the stronger peak); valley m goes.
void mergePair(std::vector<TomCluster>& c, std::vector<std::int32_t>& valleys, const std::vector<double>& s,
               std::size_t m) noexcept
{
    // Needs m + 1 to be a valid cluster and one valley fewer than clusters, and keeps that
    // relation by erasing one of each. Everything wanted from the right cluster is copied before
    // the erase, which invalidates that reference. On equal density the left peak stays.
    TomCluster& left = c[m];
    const TomCluster& right = c[m + 1];
    left.end = right.end;
    if (right.density > left.density) {
        left.peakBin = right.peakBin;
        left.density = right.density;
    }
    left.nearCount = countNear(s, left.peakBin);
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(m) + 1);
    valleys.erase(valleys.begin() + static_cast<std::ptrdiff_t>(m));
}

// The adjacent pair with the smallest peak distance in bins (the first on ties).
std::pair<std::size_t, std::int32_t> closestPair(const std::vector<TomCluster>& c) noexcept
{
    // Needs at least two clusters. Peaks ascend with the index, so the differences need no
    // absolute value.
    std::size_t best = 0;
    std::int32_t distance = c[1].peakBin - c[0].peakBin;
    for (std::size_t m = 1; m + 1 < c.size(); ++m) {
        const std::int32_t dm = c[m + 1].peakBin - c[m].peakBin;
        if (dm < distance) {
            distance = dm;
            best = m;
        }
    }
    return {best, distance};
}

// A lone close pair of a small set: two near pitches at most 0.75 semitone
// apart with nothing else within 1.5 semitones of them. Pruning keeps it.
bool isLonePair(const std::vector<double>& s, const TomCluster& c) noexcept
{
    // Meant for a cluster whose nearCount is 2: the first pitch at or above v - 1 and the one
    // after it are then the two near ones.
    const double v = semitoneOfBin(c.peakBin);
    const std::size_t lo = lowerIndex(s, v - 1.0);
    const std::size_t hi = lo + 1;  // the two near pitches are s[lo], s[hi]
    if (hi >= s.size() || s[hi] - s[lo] > 0.75)
        return false;
    if (lo > 0 && s[lo - 1] >= s[lo] - 1.5)
        return false;
    return !(hi + 1 < s.size() && s[hi + 1] <= s[hi] + 1.5);
}

// Builds clusters from the density's peaks, then merges them until each is strong enough, far
// enough from its neighbours and at most four remain. With fewer than two peaks both lists stay
// empty, which the caller takes as no fit. The passes run in this order because each one judges
// the clusters left by the one before.
void peakPath(std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys, const std::vector<double>& s,
              const TomDensity& d)
{
    const auto n = static_cast<std::int32_t>(s.size());
    std::vector<std::int32_t> peaks;
    for (std::int32_t b = 0; b < kTomBins;) {
        // A run of equal bins counts as one candidate, a peak when both neighbours are lower;
        // outside the table the density counts as 0. A plateau over bins 5..6 gives its middle, 5.
        std::int32_t e = b;
        while (e + 1 < kTomBins && d[static_cast<std::size_t>(e + 1)] == d[static_cast<std::size_t>(b)])
            ++e;
        const double v = d[static_cast<std::size_t>(b)];
        const double left = b == 0 ? 0.0 : d[static_cast<std::size_t>(b - 1)];
        const double right = e == kTomBins - 1 ? 0.0 : d[static_cast<std::size_t>(e + 1)];
        if (v > 0.0 && v > left && v > right)
            peaks.push_back((b + e) / 2);
        b = e + 1;
    }
    if (peaks.size() < 2)
        return;
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i) {
        const std::int32_t p = peaks[i];
        const std::int32_t q = peaks[i + 1];
        valleys.push_back(q - p < 2 ? p + 1 : valleyBetween(d, p + 1, q - 1));
    }
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        TomCluster c;
        c.peakBin = peaks[i];
        c.density = d[static_cast<std::size_t>(peaks[i])];
        // Each cluster starts where the one before it ends, as both use the same valley, so
        // together they cover all n pitches. A pitch exactly on a valley goes to the right-hand
        // cluster.
        c.start = i == 0 ? 0 : static_cast<std::int32_t>(lowerIndex(s, semitoneOfBin(valleys[i - 1])));
        c.end = i + 1 == peaks.size() ? n : static_cast<std::int32_t>(lowerIndex(s, semitoneOfBin(valleys[i])));
        c.nearCount = countNear(s, c.peakBin);
        clusters.push_back(c);
    }

    // Small clusters go first.
    const std::int32_t small = std::max(3, static_cast<std::int32_t>(std::ceil(0.06 * n)));
    // Only the weakest cluster is merged per round, the first on ties, because a merge changes the
    // peak and the count of the cluster that takes it in. Every round removes one cluster, so the
    // loop ends.
    while (clusters.size() >= 2) {
        std::size_t pick = clusters.size();
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const TomCluster& c = clusters[i];
            if (c.nearCount >= small || (n <= 12 && c.nearCount == 2 && isLonePair(s, c)))
                continue;
            if (pick == clusters.size() || c.nearCount < clusters[pick].nearCount)
                pick = i;
        }
        if (pick == clusters.size())
            break;
        mergeTomCluster(clusters, valleys, s, d, pick);
    }

    // Octave ghosts: a weak cluster an octave from a strong one.
    while (clusters.size() >= 2) {
        std::size_t pick = clusters.size();
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            bool ghost = false;
            for (std::size_t o = 0; o < clusters.size() && !ghost; ++o) {
                if (o == i)
                    continue;
                const double apart =
                    std::fabs(semitoneOfBin(clusters[i].peakBin) - semitoneOfBin(clusters[o].peakBin));
                // The weak cluster may lie above or below the strong one. With 12 pitches near the
                // strong peak, a peak 11.5 to 12.5 semitones away counts as a ghost when it has 3
                // or fewer.
                ghost = std::fabs(apart - 12.0) <= 0.5 && 0.25 * clusters[o].nearCount >= clusters[i].nearCount;
            }
            if (ghost && (pick == clusters.size() || clusters[i].nearCount < clusters[pick].nearCount))
                pick = i;
        }
        if (pick == clusters.size())
            break;
        // The ghost's pitches are not dropped. They join a direct neighbour, which need not be the
        // strong cluster an octave away.
        mergeTomCluster(clusters, valleys, s, d, pick);
    }

    // Peaks less than a semitone apart are one tom (20 bins = 1 semitone).
    while (clusters.size() >= 2) {
        const auto [m, distance] = closestPair(clusters);
        if (distance >= 20)
            break;
        mergePair(clusters, valleys, s, m);
    }
    // Three splits can separate four clusters at most, and placeTomSplits turns down more.
    while (clusters.size() > 4)
        mergePair(clusters, valleys, s, closestPair(clusters).first);
}

// Groups a handful of sorted pitches, starting a new group wherever a neighbour is 1.5 semitones
// or more higher. Semitones 5, 5.4 and 9 give the groups {5, 5.4} and {9}. The list must not be
// empty, as s[0] is read at once; a single group leaves the outputs empty.
void gapPath(std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys, const std::vector<double>& s,
             const TomDensity& d)
{
    struct Group {
        std::int32_t start;
        std::int32_t end;
        double sum;
        double mean() const { return sum / (end - start); }
    };
    std::vector<Group> groups{{0, 1, s[0]}};
    for (std::size_t j = 1; j < s.size(); ++j) {
        // A new group starts empty and receives its first pitch from the two lines below, so mean
        // never divides by zero.
        if (s[j] - s[j - 1] >= 1.5)
            groups.push_back({static_cast<std::int32_t>(j), static_cast<std::int32_t>(j), 0.0});
        groups.back().end = static_cast<std::int32_t>(j) + 1;
        groups.back().sum += s[j];
    }
    // Adjacent groups with the closest means are joined, the first such pair on ties, until four
    // are left.
    while (groups.size() > 4) {
        std::size_t best = 0;
        for (std::size_t m = 1; m + 1 < groups.size(); ++m)
            if (groups[m + 1].mean() - groups[m].mean() < groups[best + 1].mean() - groups[best].mean())
                best = m;
        groups[best].end = groups[best + 1].end;
        groups[best].sum += groups[best + 1].sum;
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    if (groups.size() < 2)
        return;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        TomCluster c;
        // The peak is the bin of the group's mean, not a density maximum, and the near count is
        // simply the group's size.
        c.peakBin = binOf(g.mean());
        c.density = d[static_cast<std::size_t>(c.peakBin)];
        c.start = g.start;
        c.end = g.end;
        c.nearCount = g.end - g.start;
        clusters.push_back(c);
        if (i + 1 < groups.size()) {
            // The valley is sought strictly between the last pitch of this group and the first of
            // the next. For 5.4 and 9 semitones these are bins 148 and 220; the density is zero
            // over 181..187, so the valley is bin 184, or 7.2 semitones. The midpoint serves when
            // no bin lies between.
            const std::int32_t kl = binOf(s[static_cast<std::size_t>(g.end - 1)]);
            const std::int32_t kr = binOf(s[static_cast<std::size_t>(groups[i + 1].start)]);
            valleys.push_back(kl + 1 < kr ? valleyBetween(d, kl + 1, kr - 1) : (kl + kr) / 2);
        }
    }
}

}  // namespace

// Gathers the tom lane's pitches by frame: mapped hits that survive the edits and filters, then
// hits the user added. The excluded frames must be sorted ascending, since they are searched by
// bisection. Exclusion and minLevel apply to mapped hits only, while the reference test applies to
// both.
void collectTomPitches(std::vector<TomPitch>& out, const map::MapStateRecord& hits, const std::int64_t* excluded,
                       std::size_t excludedCount, float minLevel, float referencePitch)
{
    out.clear();
    if (hits.lanePresent[kTomLane] != 1)
        return;
    // 30 ms in frames: 1323 at a rate of 44,100.
    const std::int64_t near = static_cast<std::int64_t>(hits.rate) * 30 / 1000;

    struct Added {
        TomPitch pitch;
        bool removed = false;
    };
    std::vector<Added> added;
    std::vector<std::int64_t> removeNear;
    std::vector<std::int64_t> removedFrames;
    std::vector<std::pair<std::int64_t, float>> levels;
    // Marks only hits added by earlier events, so event order matters: an add that follows a
    // removal at the same frame survives.
    const auto removeAddedAt = [&added](std::int64_t frame) {
        for (Added& a : added)
            if (a.pitch.frame == frame)
                a.removed = true;
    };
    for (const map::HitEditEvent& e : hits.events) {
        if (e.lane != kTomLane || e.marked != 0)
            continue;
        switch (e.kind) {
        case 0:
            // Kind 0 drops mapped hits within 30 ms of its frame, but added hits only at exactly
            // that frame.
            removeNear.push_back(e.frame);
            removeAddedAt(e.frame);
            break;
        case 1:
            // For an added hit the confidence field is read as its pitch in Hz.
            if (passesReference(e.confidence, referencePitch))
                added.push_back({{e.frame, e.confidence}, false});
            break;
        case 3:
            if (e.resolvedFrame != -1)
                levels.emplace_back(e.resolvedFrame, std::max(0.0f, e.level));
            break;
        case 6:
            // Without a resolved frame, kind 6 can only refer to an added hit; with one, it drops
            // the mapped hit at exactly that frame.
            if (e.resolvedFrame == -1)
                removeAddedAt(e.frame);
            else
                removedFrames.push_back(e.resolvedFrame);
            break;
        default:
            break;
        }
    }
    std::sort(removeNear.begin(), removeNear.end());
    std::sort(removedFrames.begin(), removedFrames.end());
    // A stable sort keeps edits of one frame in event order, so the lookup below finds the latest:
    // levels 0.3 and then 0.8 for the same frame give 0.8.
    std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const std::int64_t* excludedEnd = excluded != nullptr ? excluded + excludedCount : nullptr;
    for (const map::MapHit& h : hits.lanes[kTomLane].hits) {
        const std::int64_t f = h.frame;
        if (!passesReference(h.measure, referencePitch) || (h.flags & map::kHitRemovedByUser) != 0)
            continue;
        if (excluded != nullptr && std::binary_search(excluded, excludedEnd, f))
            continue;
        if (std::binary_search(removedFrames.begin(), removedFrames.end(), f))
            continue;
        // The first removal at or after f - near decides. If it lies beyond f + near, no other can
        // be inside the window.
        const auto nearby = std::lower_bound(removeNear.begin(), removeNear.end(), f - near);
        if (nearby != removeNear.end() && *nearby <= f + near)
            continue;
        float level = h.level;
        const auto over = std::upper_bound(levels.begin(), levels.end(), f,
                                           [](std::int64_t frame, const auto& l) { return frame < l.first; });
        if (over != levels.begin() && std::prev(over)->first == f)
            level = std::prev(over)->second;
        if (!(level < minLevel))
            out.push_back({f, h.measure});
    }
    for (const Added& a : added)
        if (!a.removed)
            out.push_back(a.pitch);
    // At equal frames a mapped hit stays ahead of an added one, and both are kept.
    std::stable_sort(out.begin(), out.end(), [](const TomPitch& a, const TomPitch& b) { return a.frame < b.frame; });
}

std::vector<float> tomPitchValues(const TomPitch* records, std::size_t count)
{
    std::vector<float> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(records[i].pitchHz);
    return out;
}

void mergeTomCluster(std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys,
                     const std::vector<double>& sorted, const TomDensity& density, std::size_t index)
{
    if (clusters.size() < 2 || index >= clusters.size())
        return;
    // pair is the left index of the two clusters to join. An outer cluster has one neighbour; an
    // inner one goes across the valley with the higher density, where the separation is weaker,
    // and to the left on a tie. With valley densities of 0.2 on the left and 0.5 on the right,
    // cluster 2 joins cluster 3.
    std::size_t pair = 0;
    if (index == 0)
        pair = 0;
    else if (index + 1 == clusters.size())
        pair = index - 1;
    else
        pair = density[static_cast<std::size_t>(valleys[index])] > density[static_cast<std::size_t>(valleys[index - 1])]
                   ? index
                   : index - 1;
    mergePair(clusters, valleys, sorted, pair);
}

// Places three splits between two to four clusters and sets ok only after all checks have passed;
// on an early return out is left as it came. Clusters must be ordered, must not overlap and must
// index into sorted, with one valley per neighbouring pair. Both lists may be changed here.
void placeTomSplits(TomSplitFit& out, std::vector<TomCluster>& clusters, std::vector<std::int32_t>& valleys,
                    const std::vector<double>& sorted, const TomDensity& density)
{
    const auto n = static_cast<std::int32_t>(sorted.size());
    if (valleys.size() + 1 != clusters.size())
        return;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const TomCluster& c = clusters[i];
        if (c.start < 0 || c.end > n || c.start > c.end || (i > 0 && c.start < clusters[i - 1].end))
            return;
        if (i + 1 < clusters.size() && (valleys[i] < 0 || valleys[i] >= kTomBins))
            return;
    }
    // A cluster without pitches has no highest or lowest pitch to set a boundary by.
    for (std::size_t i = 0; i < clusters.size() && clusters.size() >= 2;) {
        if (clusters[i].start >= clusters[i].end)
            mergeTomCluster(clusters, valleys, sorted, density, i);
        else
            ++i;
    }
    const std::size_t count = clusters.size();
    if (count < 2 || count > 4 || clusters[0].start >= clusters[0].end)
        return;

    // Row count - 2 gives the first of the four zones each cluster takes; the splits from
    // starts[m] up to starts[m + 1] - 1 lie between clusters m and m + 1. Two clusters put all
    // three splits into their one gap, three put two and then one, four put one in each.
    static constexpr std::array<std::array<std::int32_t, 4>, 3> kSplitStart{{{0, 3, 0, 0}, {0, 2, 3, 0}, {0, 1, 2, 3}}};
    const std::array<std::int32_t, 4>& starts = kSplitStart[count - 2];
    std::array<double, 3> split{};
    for (std::size_t m = 0; m + 1 < count; ++m) {
        const std::int32_t k = starts[m + 1] - starts[m];
        // The highest pitch on the left and the lowest on the right bound the gap, cut to 70..320
        // Hz. That cut alone can leave a >= b, for instance when the right cluster's lowest pitch
        // is under 70 Hz.
        const double a = std::max(sorted[static_cast<std::size_t>(clusters[m].end - 1)], kLowest);
        const double b = std::min(sorted[static_cast<std::size_t>(clusters[m + 1].start)], kHighest);
        const double v = semitoneOfBin(valleys[m]);
        for (std::int32_t j = 0; j < k; ++j) {
            double x = 0.0;
            if (a < b) {
                const double g = b - a;
                // A lone split sits on the valley but keeps a quarter of the gap, at most 0.05
                // semitones, from either pitch. Between 5 and 9 a valley at 7.2 stays, and one at
                // 8.99 becomes 8.95.
                if (k == 1) {
                    const double c = std::min(0.25 * g, 0.05);
                    x = std::clamp(v, a + c, b - c);
                } else {
                    // Several splits divide the gap evenly: between 4 and 8 semitones three of
                    // them fall on 5, 6 and 7.
                    x = a + (j + 1) * g / (k + 1);
                }
            } else {
                // With no gap to divide, splits stand 0.3 semitones apart around the valley: v -
                // 0.3, v and v + 0.3 for three.
                x = v + (j - (k - 1) / 2.0) * 0.3;
            }
            split[static_cast<std::size_t>(starts[m] + j)] = x;
        }
    }
    // Each split is pushed at least 0.001 semitones above the one before. This can carry it past
    // the upper limit, which the last clamp in Hz takes back, so splits that meet at 320 Hz come
    // out equal.
    const double s1 = std::clamp(split[0], kLowest, kHighest);
    const double s2 = std::max(s1 + 0.001, std::clamp(split[1], kLowest, kHighest));
    const double s3 = std::max(s2 + 0.001, std::clamp(split[2], kLowest, kHighest));

    out.ok = 1;
    out.clusterCount = static_cast<std::int32_t>(count);
    out.splitStart = starts;
    for (std::size_t i = 0; i < count; ++i) {
        out.clusterHz[i] = static_cast<float>(60.0 * std::exp2(semitoneOfBin(clusters[i].peakBin) / 12.0));
        out.clusterSizes[i] = clusters[i].end - clusters[i].start;
    }
    const std::array<double, 3> s{s1, s2, s3};
    for (std::size_t i = 0; i < 3; ++i)
        out.splitsHz[i] = std::clamp(static_cast<float>(60.0 * std::exp2(s[i] / 12.0)), 70.0f, 320.0f);
}

// Uses the whole map: no excluded frames, no reference pitch and a lowest level of 0. Frame order
// no longer matters here, since the fit sorts the pitches itself.
TomSplitFit fitMapTomSplits(const map::MapStateRecord& hits)
{
    std::vector<TomPitch> records;
    collectTomPitches(records, hits, nullptr, 0, 0.0f, 0.0f);
    const std::vector<float> pitches = tomPitchValues(records.data(), records.size());
    TomSplitFit fit;
    fitTomSplits(fit, pitches.data(), pitches.size());
    return fit;
}

// The result is reset first, so a fit that stops early still reports its pitch count with default
// values elsewhere. Pitches outside 68..320 Hz and non-finite ones are ignored and not counted.
void fitTomSplits(TomSplitFit& out, const float* pitches, std::size_t count)
{
    out = TomSplitFit{};
    std::vector<double> s;
    s.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float f = pitches[i];
        if (std::isfinite(f) && f >= 68.0f && f <= 320.0f)
            s.push_back(12.0 * std::log2(static_cast<double>(f) / 60.0));
    }
    std::sort(s.begin(), s.end());
    out.pitchCount = static_cast<std::int32_t>(s.size());
    if (s.size() <= 1)
        return;

    std::array<double, kTomBins> h{};
    for (double x : s)
        h[static_cast<std::size_t>(binOf(x))] += 1.0;
    std::array<double, 2 * kKernelHalf + 1> g{};
    for (int k = -kKernelHalf; k <= kKernelHalf; ++k) {
        // A Gaussian with a spread of 0.4 semitones, or 8 bins. It is not scaled to unit area: a
        // lone pitch gives density 1 at its bin, and two pitches 8 bins apart give 1 + 0.61 at
        // each.
        const double z = k * kBinWidth / 0.4;
        g[static_cast<std::size_t>(k + kKernelHalf)] = std::exp(-0.5 * z * z);
    }
    TomDensity d{};
    for (int b = 0; b < kTomBins; ++b) {
        if (h[static_cast<std::size_t>(b)] == 0.0)
            continue;
        for (int k = -kKernelHalf; k <= kKernelHalf; ++k)
            if (b + k >= 0 && b + k < kTomBins)
                d[static_cast<std::size_t>(b + k)] += g[static_cast<std::size_t>(k + kKernelHalf)] * h[static_cast<std::size_t>(b)];
    }

    std::vector<TomCluster> clusters;
    std::vector<std::int32_t> valleys;
    if (s.size() >= 6)
        peakPath(clusters, valleys, s, d);
    else
        gapPath(clusters, valleys, s, d);
    if (clusters.size() < 2)
        return;
    placeTomSplits(out, clusters, valleys, s, d);
}

// Returns true only when the fit was applied. The callbacks are optional and run in a set order:
// parameters are written, the splits are applied and read back into the mirror, then trigger
// inputs and lanes follow, so those later steps run after the mirror is updated.
bool applyTomSplitFit(const TomSplitFit& fit, std::int32_t reason, const TomSplitTarget& target)
{
    if (fit.ok != 1 || target.mirror == nullptr)
        return false;
    std::array<float, 3>& mirror = *target.mirror;
    bool moved = false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!(std::fabs(fit.splitsHz[i] - mirror[i]) <= 0.5f))
            moved = true;
    if (!moved)
        return false;

    static const char* const ids[3] = {"toms.split1", "toms.split2", "toms.split3"};
    if (target.setIfChanged)
        for (std::size_t i = 0; i < 3; ++i)
            target.setIfChanged(ids[i], fit.splitsHz[i]);
    if (target.applyTomSplits) {
        std::array<float, 3> read = target.applyTomSplits();
        // NaN is replaced before sorting because it has no place in the order std::sort relies on,
        // and clamp would let it through.
        for (float& v : read)
            v = std::isnan(v) ? 70.0f : std::clamp(v, 70.0f, 320.0f);
        std::sort(read.begin(), read.end());
        mirror = read;
    }
    if (target.publishTriggerInputs)
        target.publishTriggerInputs();
    if (target.syncLaneParameters)
        for (int lane = 0; lane < map::kLaneCount; ++lane)
            target.syncLaneParameters(lane);

    // The event holds the cluster count, the reason, the three mirror values and the pitch count,
    // in that order; the splits are those in the mirror, not the fit's own.
    diag::EventValues values;
    values.add(fit.clusterCount).add(reason);
    for (float v : mirror)
        values.addReal(v);
    values.add(fit.pitchCount);
    if (target.log)
        target.log(kEventTomSplitFit, values);
    else
        diag::dlog(kEventTomSplitFit, values);
    return true;
}

}  // namespace kv6::detect
