#include "DetectionScore.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::quality {

void LaneScore::add(const LaneScore& o)
{
    truths += o.truths;
    detections += o.detections;
    matched += o.matched;
    errorsMs.insert(errorsMs.end(), o.errorsMs.begin(), o.errorsMs.end());
    ghosts += o.ghosts;
    ghostsFound += o.ghostsFound;
    soft += o.soft;
    softFound += o.softFound;
    falseHits += o.falseHits;
    falseNearOther += o.falseNearOther;
    early += o.early;
    earliestSamples = std::min(earliestSamples, o.earliestSamples);
    firstHits += o.firstHits;
    firstHitsFound += o.firstHitsFound;
    played.insert(played.end(), o.played.begin(), o.played.end());
    detected.insert(detected.end(), o.detected.begin(), o.detected.end());
}

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

double LaneScore::medianError() const { return median(errorsMs); }

double LaneScore::medianAbsError() const
{
    std::vector<double> a;
    for (const double e : errorsMs)
        a.push_back(std::fabs(e));
    return median(a);
}

double LaneScore::meanError() const
{
    return errorsMs.empty() ? 0.0 : std::accumulate(errorsMs.begin(), errorsMs.end(), 0.0) / static_cast<double>(errorsMs.size());
}

double LaneScore::velocityCorrelation() const
{
    std::vector<double> x, y;
    for (std::size_t i = 0; i < played.size(); ++i)
        if (detected[i] >= 0.0) {
            x.push_back(played[i]);
            y.push_back(detected[i]);
        }
    if (x.size() < 3)
        return 0.0;
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

LaneScore scoreLane(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, int lane,
                    const std::array<std::vector<TruthHit>, kLanes>& all, double rate, double toleranceMs)
{
    LaneScore s;
    s.truths = static_cast<std::int64_t>(truth.size());
    s.detections = static_cast<std::int64_t>(detections.size());
    const auto tol = static_cast<std::int64_t>(std::llround(toleranceMs * 0.001 * rate));

    // Every pair within the tolerance, closest first.
    struct Pair {
        std::int64_t distance;
        std::size_t t, d;
    };
    std::vector<Pair> pairs;
    std::size_t first = 0;
    for (std::size_t d = 0; d < detections.size(); ++d) {
        while (first < truth.size() && truth[first].onset < detections[d].frame - tol)
            ++first;
        for (std::size_t t = first; t < truth.size() && truth[t].onset <= detections[d].frame + tol; ++t)
            pairs.push_back({std::llabs(detections[d].frame - truth[t].onset), t, d});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
    std::vector<int> truthTo(truth.size(), -1), detectionTo(detections.size(), -1);
    for (const Pair& p : pairs) {
        if (truthTo[p.t] >= 0 || detectionTo[p.d] >= 0)
            continue;
        truthTo[p.t] = static_cast<int>(p.d);
        detectionTo[p.d] = static_cast<int>(p.t);
    }

    for (std::size_t t = 0; t < truth.size(); ++t) {
        const TruthHit& h = truth[t];
        const bool found = truthTo[t] >= 0;
        if ((h.flags & kGhost) != 0) {
            ++s.ghosts;
            s.ghostsFound += found ? 1 : 0;
        }
        if (h.velocity < 0.5f) {
            ++s.soft;
            s.softFound += found ? 1 : 0;
        }
        if (found) {
            ++s.matched;
            const Detection& d = detections[static_cast<std::size_t>(truthTo[t])];
            s.errorsMs.push_back(1000.0 * static_cast<double>(d.frame - h.onset) / rate);
            s.played.push_back(h.velocity);
            s.detected.push_back(d.velocity);
        }
    }
    if (!truth.empty()) {
        s.firstHits = 1;
        s.firstFound = truthTo[0] >= 0;
        s.firstHitsFound = s.firstFound ? 1 : 0;
    }

    // Early detections: before the nearest own hit within 30 ms by more than 2 ms.
    const auto window = static_cast<std::int64_t>(0.030 * rate);
    const auto earlyLimit = static_cast<std::int64_t>(0.002 * rate);
    for (const Detection& d : detections) {
        const auto it = std::lower_bound(truth.begin(), truth.end(), d.frame,
                                         [](const TruthHit& h, std::int64_t f) { return h.onset < f; });
        std::int64_t best = INT64_MAX;
        if (it != truth.end())
            best = it->onset - d.frame;  // >= 0: the hit comes after the detection
        if (it != truth.begin() && d.frame - std::prev(it)->onset < best)
            best = -(d.frame - std::prev(it)->onset);
        if (best != INT64_MAX && std::llabs(best) <= window && best > earlyLimit) {
            ++s.early;
            s.earliestSamples = std::min(s.earliestSamples, -best);
        }
    }

    // False hits within 15 ms after (or 5 ms before) another drum's hit: bleed.
    const auto before = static_cast<std::int64_t>(0.005 * rate), after = static_cast<std::int64_t>(0.015 * rate);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        if (detectionTo[d] >= 0)
            continue;
        ++s.falseHits;
        bool near = false;
        for (int o = 0; o < kLanes && !near; ++o) {
            if (o == lane)
                continue;
            const auto& other = all[static_cast<std::size_t>(o)];
            const auto it = std::lower_bound(other.begin(), other.end(), detections[d].frame - after,
                                             [](const TruthHit& h, std::int64_t f) { return h.onset < f; });
            near = it != other.end() && it->onset <= detections[d].frame + before;
        }
        s.falseNearOther += near ? 1 : 0;
    }
    return s;
}

}  // namespace kv6::quality
