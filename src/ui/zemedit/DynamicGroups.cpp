/*
 * Decides which dynamic group each sample belongs to from its measured hit strength, and reports a
 * result per sample without changing the input. assignDynamicGroups checks the uids, links room
 * samples to the direct samples that name them, and splits the rest into sets by room, channel and
 * articulation. A set with a saved placement goes to fitSet, which uses the saved groups as
 * reference; any other set goes to clusterSet, which spreads the strengths over the velocity
 * range. Pairing is applied last, because it builds on the direct samples' results. Wherever the
 * evidence is thin, the sample keeps its current group and is left undecided.
 */
#include "ui/zemedit/DynamicGroups.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kv6::ui::zemedit::logic {

bool isMeasured(const HitStrength& s) { return s.kind == 1 && s.measured && !s.failed; }

// The finite test matters beyond this check: a NaN strength would break the ordering that the
// sorts rely on and spoil the medians.
bool isUsable(const HitStrength& s) { return isMeasured(s) && s.valid && std::isfinite(s.strengthDb); }

namespace {

constexpr double kClusterWidthDb = 1.0;
constexpr double kEdgeDb = 0.75;
// Turns a median absolute deviation into an estimate of the standard deviation for normally
// distributed values.
constexpr double kMadScale = 1.4826;
constexpr int kMaxPasses = 8;

// Takes a copy because it sorts. The input must not be empty, which the callers ensure; an even
// count averages the middle pair, so 1, 4, 9, 10 gives 6.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Maps group numbers to velocity spans. Boundaries 40 and 80 make three groups, 0 to 40, 40 to 80
// and 80 to 127, with centres 20, 60 and 103.5. It holds a reference, so the boundary list must
// outlive it.
struct Scale {
    const std::vector<std::int32_t>& b;
    std::int64_t groups() const { return static_cast<std::int64_t>(b.size()) + 1; }
    double lower(std::int64_t g) const { return g == 0 ? 0.0 : b[static_cast<std::size_t>(g - 1)]; }
    double upper(std::int64_t g) const { return g == groups() - 1 ? 127.0 : b[static_cast<std::size_t>(g)]; }
    double centre(std::int64_t g) const { return (lower(g) + upper(g)) / 2.0; }
};

bool boundariesUsable(const std::vector<std::int32_t>& b)
{
    // Testing the two ends is enough for the range, because the loop below demands strictly rising
    // values in between.
    if (b.empty() || b.front() < 1 || b.back() > 126)
        return false;
    for (std::size_t i = 1; i < b.size(); ++i)
        if (b[i] <= b[i - 1])
            return false;
    return true;
}

GroupingResult defaultResult(const GroupingSample& s) { return {s.group, 0.0, false, false}; }

// No saved placement in the set: clusters by strength, spread over the velocity range.
void clusterSet(const std::vector<GroupingSample>& in, const std::vector<std::size_t>& set, const Scale& scale,
                std::vector<GroupingResult>& out)
{
    std::vector<std::size_t> sorted;
    for (const std::size_t i : set)
        if (isUsable(in[i].strength))
            sorted.push_back(i);
    std::sort(sorted.begin(), sorted.end(), [&in](std::size_t a, std::size_t b) {
        // Equal strengths fall back to the uid, which is unique here, so the order does not depend
        // on the order of the input.
        if (in[a].strength.strengthDb != in[b].strength.strengthDb)
            return in[a].strength.strengthDb < in[b].strength.strengthDb;
        return in[a].uid < in[b].uid;
    });
    struct Cluster {
        std::size_t first, last;
        double centre, width;
    };
    std::vector<Cluster> clusters;
    for (std::size_t k = 0; k < sorted.size();) {
        const double start = in[sorted[k]].strength.strengthDb;
        std::size_t end = k;
        // The width is measured from the cluster's weakest hit, not from neighbour to neighbour,
        // so a long chain of close values cannot merge. Of -20, -19.5, -19.1 and -18.7 the first
        // three join, with centre -19.55 and width 0.9; the last starts a new cluster.
        while (end + 1 < sorted.size() && in[sorted[end + 1]].strength.strengthDb <= start + kClusterWidthDb)
            ++end;
        const double last = in[sorted[end]].strength.strengthDb;
        clusters.push_back({k, end, (start + last) / 2.0, last - start});
        k = end + 1;
    }
    const std::size_t n = clusters.size();
    if (n < 2)
        return;
    std::size_t low = 0, high = n - 1;
    // A lone extreme cluster would stretch the scale, so with five or more an end is left out if
    // its gap exceeds three times the median inner gap, and 12 dB. Centres -60, -30, -26, -21,
    // -16, -12 have inner gaps 4, 5, 5, so the limit is 15 and the 30 dB gap drops -60 from the
    // scale.
    if (n >= 5) {
        std::vector<double> inner;
        for (std::size_t i = 1; i + 2 < n; ++i)
            inner.push_back(clusters[i + 1].centre - clusters[i].centre);
        const double limit = std::max(3.0 * median(inner), 12.0);
        if (clusters[1].centre - clusters[0].centre > limit)
            low = 1;
        if (clusters[n - 1].centre - clusters[n - 2].centre > limit)
            high = n - 2;
    }
    const double span = clusters[high].centre - clusters[low].centre;
    // Under 6 dB between the ends, stretching to 0..127 would magnify small differences, so the
    // set keeps its defaults.
    if (!(span >= 6.0))
        return;
    const auto m = static_cast<std::int64_t>(scale.b.size());
    for (const Cluster& c : clusters) {
        // Linear from the low end at 0 to the high end at 127. With ends -30 and -12, a centre of
        // -21 gives 63.5; clusters left out of the scale clamp to 0 or 127.
        const double v = std::clamp((c.centre - clusters[low].centre) * 127.0 / span, 0.0, 127.0);
        // Picks the first boundary at or above v, so a value equal to a boundary belongs to the
        // lower group, and one above them all to the last.
        std::int64_t z = m;
        for (std::int64_t k = 0; k < m; ++k)
            if (scale.b[static_cast<std::size_t>(k)] >= v) {
                z = k;
                break;
            }
        // Half the cluster's width plus the edge allowance, converted to velocity units. A width
        // of 0.9 over an 18 dB span gives about 8.5, so 63.5 is clear of 40 and 80. The outer ends
        // of the range need no margin.
        const double margin = (c.width / 2.0 + kEdgeDb) * 127.0 / span;
        const bool confident =
            (z == 0 || margin < v - scale.lower(z)) && (z == m || margin < scale.upper(z) - v);
        for (std::size_t k = c.first; k <= c.last; ++k) {
            const std::size_t i = sorted[k];
            // The velocity is reported even if the sample is locked or too near a boundary; only
            // the group stays as it was.
            out[i].velocity = v;
            if (!confident || in[i].sortLock)
                continue;
            out[i].group = z;
            out[i].decided = true;
            out[i].moved = z != in[i].group;
        }
    }
}

// Saved placements in the set: the saved groups' medians are the reference.
void fitSet(const std::vector<GroupingSample>& in, const std::vector<std::size_t>& set, const Scale& scale,
            std::vector<GroupingResult>& out)
{
    const std::int64_t groups = scale.groups();
    const auto inRange = [groups](std::int64_t g) { return g >= 0 && g < groups; };
    std::vector<std::int64_t> current(set.size());
    for (std::size_t k = 0; k < set.size(); ++k)
        current[k] = in[set[k]].group;
    std::vector<GroupingResult> pass(set.size());
    bool settled = false;
    for (int round = 0; round < kMaxPasses && !settled; ++round) {
        for (std::size_t k = 0; k < set.size(); ++k)
            pass[k] = {current[k], 0.0, false, false};
        const auto g = static_cast<std::size_t>(groups);
        std::vector<std::vector<double>> values(g);
        for (std::size_t k = 0; k < set.size(); ++k) {
            const GroupingSample& s = in[set[k]];
            // Only saved placements shape the medians; unsaved samples are judged by them but
            // never shift them. A locked saved sample still counts here, though it cannot move.
            if (s.savedPlacement && isUsable(s.strength) && inRange(current[k]))
                values[static_cast<std::size_t>(current[k])].push_back(s.strength.strengthDb);
        }
        std::vector<double> med(g, 0.0), spread(g, 0.0);
        std::vector<bool> solid(g, false), usable(g, true);
        for (std::size_t h = 0; h < g; ++h) {
            if (values[h].empty())
                continue;
            med[h] = median(values[h]);
            std::vector<double> deviations;
            for (const double x : values[h])
                deviations.push_back(std::abs(x - med[h]));
            // For -20, -19 and -17 the median is -19, the deviations are 1, 0 and 2, and the
            // spread is 1.4826. Three values are the least for a group to count as solid.
            spread[h] = kMadScale * median(deviations);
            solid[h] = values[h].size() >= 3;
        }
        for (std::size_t a = 0; a < g; ++a)
            for (std::size_t b = a + 1; b < g; ++b)
                if (solid[a] && solid[b] && med[b] + kEdgeDb < med[a])
                    usable[a] = usable[b] = false;
        // The floor of 1.25 dB lets a group of identical strengths, whose spread is 0, still
        // accept close ones.
        const auto tolerance = [&spread](std::size_t h) { return std::max(2.5 * spread[h], 1.25); };

        bool anyMoved = false;
        for (std::size_t k = 0; k < set.size(); ++k) {
            const GroupingSample& s = in[set[k]];
            if (s.sortLock || !isUsable(s.strength) || !inRange(current[k]))
                continue;
            const auto own = static_cast<std::size_t>(current[k]);
            const double x = s.strength.strengthDb;
            pass[k].velocity = scale.centre(current[k]);
            if (s.savedPlacement) {
                if (!solid[own] || !usable[own])
                    continue;
                // Staying is easier than joining: a spread of 1.4826 lets a saved sample stay
                // within about 6.7 dB of its median, while joining another group needs about 3.7.
                // This keeps saved placements from drifting.
                if (std::abs(x - med[own]) <= std::max(4.0 * spread[own], 3.0) + kEdgeDb) {
                    pass[k].decided = true;
                    continue;
                }
            }
            // The value g stands for no candidate. Exactly one group may match; a second match
            // makes the case ambiguous and leaves the sample undecided.
            std::size_t candidate = g;
            bool ambiguous = false;
            for (std::size_t h = 0; h < g && !ambiguous; ++h) {
                if (values[h].empty() || std::abs(x - med[h]) > tolerance(h))
                    continue;
                if (candidate != g)
                    ambiguous = true;
                else
                    candidate = h;
            }
            if (ambiguous || candidate == g || !usable[candidate])
                continue;
            const std::size_t c = candidate;
            // One or two saved samples are weak evidence. Such a group accepts only an unsaved
            // sample within 0.75 dB of its median, and only if the other medians are in order
            // around it and at least one lies 6 dB or more away.
            if (!solid[c]) {
                if (s.savedPlacement || std::abs(x - med[c]) > kEdgeDb)
                    continue;
                bool ordered = true, spreadEnough = false;
                for (std::size_t h = 0; h < g; ++h) {
                    if (h == c || values[h].empty())
                        continue;
                    if (h < c && med[h] > med[c] + kEdgeDb)
                        ordered = false;
                    if (h > c && med[h] < med[c] - kEdgeDb)
                        ordered = false;
                    if (std::abs(med[h] - med[c]) >= 6.0)
                        spreadEnough = true;
                }
                if (!ordered || !spreadEnough)
                    continue;
            }
            if (c == own) {
                pass[k].decided = true;
                continue;
            }
            // A saved sample moves only if the two groups' tolerance bands are clearly separate:
            // with both at 1.25 dB, the medians must differ by more than 3.25 dB.
            const bool apart = tolerance(c) + tolerance(own) + kEdgeDb < std::abs(med[c] - med[own]);
            if (s.savedPlacement && !apart)
                continue;
            pass[k] = {static_cast<std::int64_t>(c), scale.centre(static_cast<std::int64_t>(c)), true, true};
            anyMoved = true;
        }
        // Moves are applied after the whole set has been judged, so every sample in a round sees
        // the same medians and their order does not matter.
        for (std::size_t k = 0; k < set.size(); ++k)
            if (pass[k].moved)
                current[k] = pass[k].group;
        settled = !anyMoved;
    }
    if (!settled)
        return;  // still moving after the last pass: the set keeps its defaults
    // A sample that moved in an earlier round must be confirmed by the last one; if a single one
    // is not, the whole set keeps its defaults.
    for (std::size_t k = 0; k < set.size(); ++k)
        if (current[k] != in[set[k]].group && !pass[k].decided)
            return;
    for (std::size_t k = 0; k < set.size(); ++k) {
        GroupingResult r = pass[k];
        r.group = current[k];
        // Compared with the input group, because the last round by definition moved nothing.
        r.moved = current[k] != in[set[k]].group;
        out[set[k]] = r;
    }
}

}  // namespace

// Returns one result per input sample, in input order. The list comes back empty if the input is
// empty or a uid is 0 or occurs twice, since partners could not be looked up reliably.
std::vector<GroupingResult> assignDynamicGroups(const std::vector<GroupingSample>& in,
                                                const std::vector<std::int32_t>& boundaries)
{
    if (in.empty())
        return {};
    std::map<std::uint64_t, std::size_t> byUid;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i].uid == 0 || !byUid.emplace(in[i].uid, i).second)
            return {};

    std::vector<GroupingResult> out;
    out.reserve(in.size());
    for (const GroupingSample& s : in)
        out.push_back(defaultResult(s));

    // Room samples and the direct samples that name them.
    std::vector<std::vector<std::size_t>> directsOf(in.size()), links(in.size());
    for (std::size_t d = 0; d < in.size(); ++d) {
        if (in[d].isRoom)
            continue;
        for (const std::uint64_t partner : in[d].partners) {
            const auto it = partner == 0 ? byUid.end() : byUid.find(partner);
            if (it == byUid.end() || !in[it->second].isRoom)
                continue;
            const std::size_t r = it->second;
            if (std::find(directsOf[r].begin(), directsOf[r].end(), d) == directsOf[r].end()) {
                directsOf[r].push_back(d);
                links[r].push_back(d);
                links[d].push_back(r);
            }
        }
    }

    // With unusable boundaries no set is placed, so every sample keeps its group, undecided, and
    // the pairing steps below find nothing to follow.
    if (boundariesUsable(boundaries)) {
        // Pools keyed (room, channel): the direct pool first, then each room channel's
        // unpaired samples; each split by articulation, ascending.
        std::map<std::pair<int, std::uint32_t>, std::map<std::uint32_t, std::vector<std::size_t>>> pools;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (!in[i].isRoom)
                pools[{0, 0u}][in[i].articulation].push_back(i);
            else if (directsOf[i].empty())
                pools[{1, in[i].channel}][in[i].articulation].push_back(i);
        }
        const Scale scale{boundaries};
        for (const auto& [key, sets] : pools)
            for (const auto& [articulation, set] : sets) {
                const bool saved = std::any_of(set.begin(), set.end(), [&in](std::size_t i) { return in[i].savedPlacement; });
                if (saved)
                    fitSet(in, set, scale, out);
                else
                    clusterSet(in, set, scale, out);
            }
    }

    // A locked room sample whose partner would move holds its whole pairing web in place.
    std::vector<bool> reset(in.size(), false);
    for (std::size_t r = 0; r < in.size(); ++r) {
        if (!in[r].isRoom || !in[r].sortLock || directsOf[r].empty())
            continue;
        // Compares the partner's result with the group the room sample is locked in, so a partner
        // that stays put in a different group triggers this too.
        const bool partnerMoves = std::any_of(directsOf[r].begin(), directsOf[r].end(),
                                              [&](std::size_t d) { return out[d].group != in[r].group; });
        if (!partnerMoves)
            continue;
        // Walks everything connected through links: if another direct sample of this room also
        // names a second room, that room is reset as well. seen stops the walk from circling.
        std::vector<std::size_t> stack{r};
        std::vector<bool> seen(in.size(), false);
        seen[r] = true;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            out[i] = defaultResult(in[i]);
            reset[i] = true;
            for (const std::size_t j : links[i])
                if (!seen[j]) {
                    seen[j] = true;
                    stack.push_back(j);
                }
        }
    }
    // Paired room samples follow their direct partners when those agree.
    for (std::size_t r = 0; r < in.size(); ++r) {
        if (!in[r].isRoom || directsOf[r].empty() || reset[r] || in[r].sortLock)
            continue;
        const std::vector<std::size_t>& ds = directsOf[r];
        const std::int64_t x = out[ds.front()].group;
        // One undecided partner, or one in another group, is enough to leave the room sample where
        // it is.
        const bool agree =
            std::all_of(ds.begin(), ds.end(), [&](std::size_t d) { return out[d].decided && out[d].group == x; });
        if (!agree)
            continue;
        // The velocity comes from the first partner; the partners share a group, but not
        // necessarily a velocity.
        out[r] = {x, out[ds.front()].velocity, true, x != in[r].group};
    }
    return out;
}

}  // namespace kv6::ui::zemedit::logic
