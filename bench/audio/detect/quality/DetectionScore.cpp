/*
 * Matches one lane's detections to its true hits and explains what is left over. scoreLane() first
 * builds a one-to-one pairing, held in two index tables where -1 means unpaired, and the later
 * steps read those tables to count matches, timing errors, early detections and the cause of each
 * miss and false hit. The steps run in that order because the miss and false-hit causes share a
 * second pairing made from the leftovers. add() pools the scores of several runs, and the
 * statistics are computed on demand from the pooled lists.
 */
#include "DetectionScore.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::quality {

// Counts are summed and lists appended, so a median taken afterwards is that of the pooled errors,
// not a mean of medians. played and detected grow together, which keeps index i the same hit in
// both. firstFound describes a single run and is not merged; firstHitsFound carries that over
// several.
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
    // Stored as zero or a negative offset, so the minimum is the earliest one: -200 and -150 give
    // -200, and 0 means no early detection.
    earliestSamples = std::min(earliestSamples, o.earliestSamples);
    firstHits += o.firstHits;
    firstHitsFound += o.firstHitsFound;
    played.insert(played.end(), o.played.begin(), o.played.end());
    detected.insert(detected.end(), o.detected.begin(), o.detected.end());
    missLate += o.missLate;
    missEarly += o.missEarly;
    missBelowFloor += o.missBelowFloor;
    missMasked += o.missMasked;
    missOther += o.missOther;
    falsePlaced += o.falsePlaced;
    falseBleed += o.falseBleed;
    falseOwn += o.falseOwn;
    falseOther += o.falseOther;
}

namespace {

// Takes its argument by value because it sorts it; the caller's list keeps its order. An even
// count averages the two middle values: 1, 2, 4, 9 gives 3.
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

// The sign is dropped before the median, so early and late errors cannot cancel: -4, 1, 3 has a
// signed median of 1 but gives 3 here.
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

// Pearson correlation between played and detected velocity. Pairs whose detected velocity is
// negative carry no reading and are left out, and fewer than three remaining pairs give 0.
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
    // A constant velocity on either side has no spread and would divide by zero, so it yields 0.
    return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

// Both truth and detections must be in ascending time order, as must each list in `all`: the
// moving start indices and the binary searches rely on it. `all` is indexed by lane, and the entry
// at `lane` itself is skipped.
LaneScore scoreLane(const std::vector<TruthHit>& truth, const std::vector<Detection>& detections, int lane,
                    const std::array<std::vector<TruthHit>, kLanes>& all, double rate, double toleranceMs,
                    const LaneInput& input)
{
    LaneScore s;
    s.truths = static_cast<std::int64_t>(truth.size());
    s.detections = static_cast<std::int64_t>(detections.size());
    // Tolerance in frames: 10 ms at 48000 Hz is 480.
    const auto tol = static_cast<std::int64_t>(std::llround(toleranceMs * 0.001 * rate));

    // Every pair within the tolerance, closest first.
    struct Pair {
        std::int64_t distance;
        std::size_t t, d;
    };
    std::vector<Pair> pairs;
    // Moves forward only. A truth too early for this detection is too early for the later ones as
    // well, so the scan need not restart.
    std::size_t first = 0;
    for (std::size_t d = 0; d < detections.size(); ++d) {
        while (first < truth.size() && truth[first].onset < detections[d].frame - tol)
            ++first;
        for (std::size_t t = first; t < truth.size() && truth[t].onset <= detections[d].frame + tol; ++t)
            pairs.push_back({std::llabs(detections[d].frame - truth[t].onset), t, d});
    }
    // The stable sort keeps equally distant pairs in the order they were collected, earlier
    // detection first, so ties resolve the same way on each run.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
    std::vector<int> truthTo(truth.size(), -1), detectionTo(detections.size(), -1);
    // Greedy assignment: the closest pair claims both its ends and later pairs touching either are
    // dropped. With truths at 1000 and 1300 and one detection at 1200, the distances are 200 and
    // 100, so 1300 is matched and 1000 stays a miss.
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
            // Positive means detected late: 48 frames after the onset at 48000 Hz is 1 ms.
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
        // Signed distance to the nearest own hit, positive when the hit is still to come.
        // INT64_MAX remains only when the lane has no truth. The strict comparison below lets the
        // coming hit win a tie.
        std::int64_t best = INT64_MAX;
        if (it != truth.end())
            best = it->onset - d.frame;  // >= 0: the hit comes after the detection
        if (it != truth.begin() && d.frame - std::prev(it)->onset < best)
            best = -(d.frame - std::prev(it)->onset);
        // At 48000 Hz the limits are 1440 and 96 frames: a detection at 1000 with its nearest hit
        // at 1200 is 200 frames early and is recorded as -200. Matched detections count here too.
        if (best != INT64_MAX && std::llabs(best) <= window && best > earlyLimit) {
            ++s.early;
            s.earliestSamples = std::min(s.earliestSamples, -best);
        }
    }

    // A miss heard but placed beyond the tolerance: the closest false hit
    // within 30 ms, each false hit serving one miss.
    const auto reach = static_cast<std::int64_t>(0.030 * rate);
    std::vector<int> placedWith(truth.size(), -1), placedFor(detections.size(), -1);
    {
        // Both ends must still be free after the first pass. That pass would have taken a free
        // pair within the tolerance, so what is found here lies beyond it.
        std::vector<Pair> near;
        std::size_t from = 0;
        for (std::size_t d = 0; d < detections.size(); ++d) {
            if (detectionTo[d] >= 0)
                continue;
            while (from < truth.size() && truth[from].onset < detections[d].frame - reach)
                ++from;
            for (std::size_t t = from; t < truth.size() && truth[t].onset <= detections[d].frame + reach; ++t)
                if (truthTo[t] < 0)
                    near.push_back({std::llabs(detections[d].frame - truth[t].onset), t, d});
        }
        std::stable_sort(near.begin(), near.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
        for (const Pair& p : near) {
            if (placedWith[p.t] >= 0 || placedFor[p.d] >= 0)
                continue;
            placedWith[p.t] = static_cast<int>(p.d);
            placedFor[p.d] = static_cast<int>(p.t);
        }
    }
    const auto w10 = static_cast<std::int64_t>(0.010 * rate), masking = static_cast<std::int64_t>(0.300 * rate);
    for (std::size_t t = 0; t < truth.size(); ++t) {
        if (truthTo[t] >= 0)
            continue;
        if (placedWith[t] >= 0) {
            if (detections[static_cast<std::size_t>(placedWith[t])].frame > truth[t].onset)
                ++s.missLate;
            else
                ++s.missEarly;
            continue;
        }
        // Without a mic or with a negative floor this cause is skipped and the miss falls through
        // to the next test.
        if (input.mic != nullptr && input.floor >= 0.0f) {
            const auto& mic = *input.mic;
            float peak = 0.0f;
            // Bounded by the mic's length; an onset past its end leaves the peak at 0.
            const auto end = std::min<std::int64_t>(truth[t].onset + w10, static_cast<std::int64_t>(mic.size()));
            for (std::int64_t k = std::max<std::int64_t>(0, truth[t].onset); k < end; ++k)
                peak = std::max(peak, std::fabs(mic[static_cast<std::size_t>(k)]));
            if (peak < input.floor) {
                ++s.missBelowFloor;
                continue;
            }
        }
        // The previous hit counts whether or not it was detected itself.
        if (t > 0 && truth[t].onset - truth[t - 1].onset <= masking)
            ++s.missMasked;
        else
            ++s.missOther;
    }

    // False hits within 15 ms after (or 5 ms before) another drum's hit: bleed.
    const auto before = static_cast<std::int64_t>(0.005 * rate), after = static_cast<std::int64_t>(0.015 * rate);
    const auto ownFrom = static_cast<std::int64_t>(0.025 * rate), ownTo = static_cast<std::int64_t>(1.0 * rate);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        if (detectionTo[d] >= 0)
            continue;
        ++s.falseHits;
        bool near = false;
        for (int o = 0; o < kLanes && !near; ++o) {
            if (o == lane)
                continue;
            const auto& other = all[static_cast<std::size_t>(o)];
            // The search starts 15 ms back, so the first hit found decides. At 48000 Hz a false
            // hit at 10000 is near another drum's hit anywhere from 9280 to 10240.
            const auto it = std::lower_bound(other.begin(), other.end(), detections[d].frame - after,
                                             [](const TruthHit& h, std::int64_t f) { return h.onset < f; });
            near = it != other.end() && it->onset <= detections[d].frame + before;
        }
        s.falseNearOther += near ? 1 : 0;
        // The lane's last hit before the false one.
        const auto it = std::lower_bound(truth.begin(), truth.end(), detections[d].frame,
                                         [](const TruthHit& h, std::int64_t f) { return h.onset < f; });
        // -1 stands for no earlier own hit, and fails the ownFrom test below.
        const std::int64_t sinceOwn = it != truth.begin() ? detections[d].frame - std::prev(it)->onset : -1;
        // One cause per false hit, so the four counts add up to falseHits. Placement is tested
        // before bleed, so falseNearOther can exceed falseBleed.
        if (placedFor[d] >= 0)
            ++s.falsePlaced;
        else if (near)
            ++s.falseBleed;
        else if (sinceOwn >= ownFrom && sinceOwn <= ownTo)
            ++s.falseOwn;
        else
            ++s.falseOther;
    }
    return s;
}

}  // namespace kv6::quality
