/*
 * Proposes a dynamic group for each sample from its measured strength, leaving a sample at its
 * default wherever the evidence is weak. Samples are pooled by direct or room channel and split by
 * articulation; a set with a saved placement is fitted to the saved groups, any other is clustered
 * and spread over the velocity range. Room samples named by a direct sample skip the pools. They
 * are handled last, because they depend on their partners' finished results: first locked rooms
 * pull their linked samples back to the defaults, then the remaining paired rooms follow their
 * partners.
 */
#include "ui/zemedit/model/DynamicGroups.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace kv6::ui::zemedit::logic {

bool isMeasured(const HitStrength& s) { return s.kind == 1 && s.measured && !s.failed; }

// Gate for each value that enters a cluster or a median. The finite test matters because an unset
// strength is minus infinity, which would spoil every difference taken from it.
bool isUsable(const HitStrength& s) { return isMeasured(s) && s.valid && std::isfinite(s.strengthDb); }

namespace {

constexpr double kClusterWidthDb = 1.0;
constexpr double kEdgeDb = 0.75;
// Scales a median absolute deviation so that it estimates the standard deviation of normally
// distributed values.
constexpr double kMadScale = 1.4826;
constexpr int kMaxPasses = 8;

// The middle value; of an even count the mean of the two middle ones. Reorders v.
double median(std::vector<double>& v)
{
    // v must not be empty, since mid is dereferenced; the callers see to that.
    const std::size_t n = v.size();
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (n % 2 == 1)
        return *mid;
    // nth_element leaves nothing larger before mid, so the largest value there is the lower middle
    // one: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    return (*std::max_element(v.begin(), mid) + *mid) / 2.0;
}

struct Scale {
    // Held by reference, so the boundaries must outlive the Scale. With {40, 80} the groups span
    // 0..40, 40..80 and 80..127, and their centres are 20, 60 and 103.5.
    const std::vector<std::int32_t>& b;
    std::int64_t groups() const { return static_cast<std::int64_t>(b.size()) + 1; }
    double lower(std::int64_t g) const { return g == 0 ? 0.0 : b[static_cast<std::size_t>(g - 1)]; }
    double upper(std::int64_t g) const { return g == groups() - 1 ? 127.0 : b[static_cast<std::size_t>(g)]; }
    double centre(std::int64_t g) const { return (lower(g) + upper(g)) / 2.0; }
};

bool boundariesUsable(const std::vector<std::int32_t>& b)
{
    if (b.empty() || b.front() < 1 || b.back() > 126)
        return false;
    // With the two ends checked above, a strict rise also proves that the values between them lie
    // in 1..126.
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
    // (strength, uid, sample) so that the sort reads no sample.
    struct Entry {
        double db;
        std::uint64_t uid;
        std::size_t index;
    };
    std::vector<Entry> entries;
    for (const std::size_t i : set)
        if (isUsable(in[i].strength))
            entries.push_back({in[i].strength.strengthDb, in[i].uid, i});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The uid breaks ties, so equal strengths sort the same way whatever the row order.
        return a.db != b.db ? a.db < b.db : a.uid < b.uid;
    });
    std::vector<std::size_t> sorted(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        sorted[k] = entries[k].index;
    struct Cluster {
        std::size_t first, last;
        double centre, width;
    };
    std::vector<Cluster> clusters;
    for (std::size_t k = 0; k < sorted.size();) {
        const double start = entries[k].db;
        std::size_t end = k;
        // The width is measured from the cluster's weakest sample, not from neighbour to
        // neighbour, so a long run cannot chain together: 10.0, 10.8, 11.6 gives {10.0, 10.8} and
        // {11.6}.
        while (end + 1 < entries.size() && entries[end + 1].db <= start + kClusterWidthDb)
            ++end;
        const double last = entries[end].db;
        clusters.push_back({k, end, (start + last) / 2.0, last - start});
        k = end + 1;
    }
    const std::size_t n = clusters.size();
    if (n < 2)
        return;
    std::size_t low = 0, high = n - 1;
    // A lone cluster far out at either end would squeeze the others into a few groups, so it is
    // left out of the span. The gaps at both ends are kept out of the median they are judged by.
    // Centres -60, -30, -27, -24, -21 have inner gaps 3 and 3, so the limit is max(9, 12) = 12;
    // the first gap of 30 exceeds it and low becomes 1.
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
    // Under 6 dB between the reference ends there is too little contrast to spread, and the whole
    // set keeps its defaults.
    if (!(span >= 6.0))
        return;
    const auto m = static_cast<std::int64_t>(scale.b.size());
    for (const Cluster& c : clusters) {
        // The clamp puts an excluded end cluster at 0 or 127. In the example above the span is 9
        // dB, so centre -24 maps to 6 * 127 / 9 = 84.7.
        const double v = std::clamp((c.centre - clusters[low].centre) * 127.0 / span, 0.0, 127.0);
        // A velocity equal to a boundary belongs to the group below it; above all boundaries the
        // last group, m, stands.
        std::int64_t z = m;
        for (std::int64_t k = 0; k < m; ++k)
            if (scale.b[static_cast<std::size_t>(k)] >= v) {
                z = k;
                break;
            }
        // Half the cluster's width plus the edge allowance, turned from dB into velocity units:
        // width 0.4 over a 30 dB span gives 0.95 * 127 / 30 = 4.0. The cluster must clear its
        // inner boundaries by more than that; the outer ends of the scale need no margin.
        const double margin = (c.width / 2.0 + kEdgeDb) * 127.0 / span;
        const bool confident =
            (z == 0 || margin < v - scale.lower(z)) && (z == m || margin < scale.upper(z) - v);
        for (std::size_t k = c.first; k <= c.last; ++k) {
            const std::size_t i = sorted[k];
            // The velocity is reported even when the group stays undecided or the sample is
            // locked.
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
    // A sample's group may lie outside the boundaries' range; such a sample is neither counted nor
    // moved, and the test guards every index built from current.
    const auto inRange = [groups](std::int64_t g) { return g >= 0 && g < groups; };
    // What the passes read, packed: the samples themselves are large.
    struct Item {
        double x;
        bool usable, saved, locked;
    };
    std::vector<Item> items(set.size());
    std::vector<std::int64_t> current(set.size());
    for (std::size_t k = 0; k < set.size(); ++k) {
        const GroupingSample& s = in[set[k]];
        items[k] = {s.strength.strengthDb, isUsable(s.strength), s.savedPlacement, s.sortLock};
        current[k] = s.group;
    }
    std::vector<GroupingResult> pass(set.size());
    std::vector<double> deviations;
    const auto g = static_cast<std::size_t>(groups);
    std::vector<std::vector<double>> values(g);
    std::vector<double> med(g, 0.0), spread(g, 0.0);
    std::vector<bool> solid(g, false), usable(g, true);
    // The statistics follow the saved samples only: a pass that moved none keeps them.
    bool statsStale = true;
    const auto computeStats = [&] {
        for (auto& v : values)
            v.clear();
        // Only saved, usable samples shape the reference, so an unsaved sample cannot shift the
        // medians it is compared with.
        for (std::size_t k = 0; k < set.size(); ++k)
            if (items[k].saved && items[k].usable && inRange(current[k]))
                values[static_cast<std::size_t>(current[k])].push_back(items[k].x);
        std::fill(med.begin(), med.end(), 0.0);
        std::fill(spread.begin(), spread.end(), 0.0);
        std::fill(solid.begin(), solid.end(), false);
        std::fill(usable.begin(), usable.end(), true);
        for (std::size_t h = 0; h < g; ++h) {
            if (values[h].empty())
                continue;
            med[h] = median(values[h]);
            deviations.clear();
            for (const double x : values[h])
                deviations.push_back(std::abs(x - med[h]));
            // Values -20, -19, -15 have median -19 and deviations 1, 0, 4, so the spread is 1.4826
            // * 1. A single stray value hardly widens it.
            spread[h] = kMadScale * median(deviations);
            solid[h] = values[h].size() >= 3;
        }
        // A higher group that is clearly quieter than a lower one contradicts the scale. Neither
        // can be trusted as a reference, so both are barred; groups with fewer than three values
        // never trigger this.
        for (std::size_t a = 0; a < g; ++a)
            for (std::size_t b = a + 1; b < g; ++b)
                if (solid[a] && solid[b] && med[b] + kEdgeDb < med[a])
                    usable[a] = usable[b] = false;
    };
    bool settled = false;
    for (int round = 0; round < kMaxPasses && !settled; ++round) {
        // Decisions start afresh each pass; only current carries over, so the final flags reflect
        // the last statistics.
        for (std::size_t k = 0; k < set.size(); ++k)
            pass[k] = {current[k], 0.0, false, false};
        if (statsStale) {
            computeStats();
            statsStale = false;
        }
        // How far from a group's median a sample may lie and still match it: a spread of 1.48
        // allows 3.7 dB, and a tight group still allows 1.25.
        const auto tolerance = [&spread](std::size_t h) { return std::max(2.5 * spread[h], 1.25); };

        bool anyMoved = false;
        for (std::size_t k = 0; k < set.size(); ++k) {
            const Item& s = items[k];
            if (s.locked || !s.usable || !inRange(current[k]))
                continue;
            const auto own = static_cast<std::size_t>(current[k]);
            const double x = s.x;
            pass[k].velocity = scale.centre(current[k]);
            if (s.saved) {
                if (!solid[own] || !usable[own])
                    continue;
                // A saved sample gets a wider band around its own group than a newcomer would, so
                // it leaves only when clearly out of place: a spread of 1.48 holds it within about
                // 6.7 dB.
                if (std::abs(x - med[own]) <= std::max(4.0 * spread[own], 3.0) + kEdgeDb) {
                    pass[k].decided = true;
                    continue;
                }
            }
            std::size_t candidate = g;
            bool ambiguous = false;
            // Exactly one group must match; a second match makes the sample ambiguous and leaves
            // it undecided.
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
            // With one or two saved values the spread says little, so the group takes only unsaved
            // samples within 0.75 dB of its median. The other medians must also be in order around
            // it, and one of them at least 6 dB away to show real contrast.
            if (!solid[c]) {
                if (s.saved || std::abs(x - med[c]) > kEdgeDb)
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
            // A saved sample changes group only if the two tolerance bands are separated by more
            // than the edge allowance. The value is read for saved samples alone, whose own group
            // is known to be solid by now.
            const bool apart = tolerance(c) + tolerance(own) + kEdgeDb < std::abs(med[c] - med[own]);
            if (s.saved && !apart)
                continue;
            pass[k] = {static_cast<std::int64_t>(c), scale.centre(static_cast<std::int64_t>(c)), true, true};
            anyMoved = true;
        }
        // Moves take effect after the whole pass, so every sample is judged against the same
        // statistics and the order within the set does not matter.
        for (std::size_t k = 0; k < set.size(); ++k)
            if (pass[k].moved) {
                current[k] = pass[k].group;
                statsStale = statsStale || (items[k].saved && items[k].usable);
            }
        settled = !anyMoved;
    }
    if (!settled)
        return;  // still moving after the last pass: the set keeps its defaults
    // A sample moved in an earlier pass must still be confirmed by the quiet last one; a single
    // unconfirmed move drops the proposals for the entire set.
    for (std::size_t k = 0; k < set.size(); ++k)
        if (current[k] != in[set[k]].group && !pass[k].decided)
            return;
    for (std::size_t k = 0; k < set.size(); ++k) {
        GroupingResult r = pass[k];
        r.group = current[k];
        // The last pass moved nothing, so its own flags are all false; the comparison with the
        // input group gives the net move, and a sample that went and came back counts as unmoved.
        r.moved = current[k] != in[set[k]].group;
        out[set[k]] = r;
    }
}

}  // namespace

std::vector<GroupingResult> assignDynamicGroups(const std::vector<GroupingSample>& in,
                                                const std::vector<std::int32_t>& boundaries)
{
    if (in.empty())
        return {};
    // The samples by uid; a zero or repeated uid gives no proposal.
    std::vector<std::pair<std::uint64_t, std::size_t>> byUid;
    byUid.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i].uid == 0)
            return {};
        byUid.emplace_back(in[i].uid, i);
    }
    if (!std::is_sorted(byUid.begin(), byUid.end()))
        std::sort(byUid.begin(), byUid.end());
    for (std::size_t i = 1; i < byUid.size(); ++i)
        if (byUid[i].first == byUid[i - 1].first)
            return {};
    const auto indexOf = [&byUid](std::uint64_t uid) -> std::optional<std::size_t> {
        // Index 0 is the smallest possible second part, so the search lands on the uid's entry
        // whatever its index.
        const auto it = std::lower_bound(byUid.begin(), byUid.end(), std::make_pair(uid, std::size_t{0}));
        if (it == byUid.end() || it->first != uid)
            return std::nullopt;
        return it->second;
    };

    std::vector<GroupingResult> out;
    out.reserve(in.size());
    for (const GroupingSample& s : in)
        out.push_back(defaultResult(s));

    // Room samples and the direct samples that name them.
    std::vector<std::vector<std::size_t>> directsOf(in.size()), links(in.size());
    std::vector<std::size_t> rooms;
    for (std::size_t d = 0; d < in.size(); ++d) {
        if (in[d].isRoom) {
            rooms.push_back(d);
            continue;
        }
        for (const std::uint64_t partner : in[d].partners) {
            const auto found = partner == 0 ? std::nullopt : indexOf(partner);
            if (!found || !in[*found].isRoom)
                continue;
            const std::size_t r = *found;
            // A direct sample may name the same room twice; it is linked once. links runs both
            // ways for the walk below, while directsOf lists a room's partners only.
            if (std::find(directsOf[r].begin(), directsOf[r].end(), d) == directsOf[r].end()) {
                directsOf[r].push_back(d);
                links[r].push_back(d);
                links[d].push_back(r);
            }
        }
    }

    // With unusable boundaries nothing is decided, and the room steps below then leave every
    // sample at its default.
    if (boundariesUsable(boundaries)) {
        // Pools keyed (room, channel): the direct pool first, then each room channel's
        // unpaired samples; each split by articulation, ascending.
        std::map<std::pair<int, std::uint32_t>, std::map<std::uint32_t, std::vector<std::size_t>>> pools;
        // The reference stays valid while room pools are added, because inserting into a std::map
        // does not move its other elements.
        auto& direct = pools[{0, 0u}];
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (!in[i].isRoom)
                direct[in[i].articulation].push_back(i);
            else if (directsOf[i].empty())
                pools[{1, in[i].channel}][in[i].articulation].push_back(i);
        }
        const Scale scale{boundaries};
        for (const auto& [key, sets] : pools)
            for (const auto& [articulation, set] : sets) {
                // One saved sample is enough to fit the whole set to saved groups instead of
                // clustering it.
                const bool saved = std::any_of(set.begin(), set.end(), [&in](std::size_t i) { return in[i].savedPlacement; });
                if (saved)
                    fitSet(in, set, scale, out);
                else
                    clusterSet(in, set, scale, out);
            }
    }

    // A locked room sample whose partner would move holds its whole pairing web in place.
    std::vector<bool> reset(in.size(), false);
    for (const std::size_t r : rooms) {
        if (!in[r].sortLock || directsOf[r].empty())
            continue;
        // The partners' proposals are compared with the room's input group, so a partner that
        // already sat in another group counts too.
        const bool partnerMoves = std::any_of(directsOf[r].begin(), directsOf[r].end(),
                                              [&](std::size_t d) { return out[d].group != in[r].group; });
        if (!partnerMoves)
            continue;
        std::vector<std::size_t> stack{r};
        // Links run both ways, so without this mark the walk would never end. It spreads from the
        // room to its direct samples, on to their other rooms, and so on through the web.
        std::vector<bool> seen(in.size(), false);
        seen[r] = true;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            out[i] = defaultResult(in[i]);
            // Stops the next loop from moving a room that was just put back.
            reset[i] = true;
            for (const std::size_t j : links[i])
                if (!seen[j]) {
                    seen[j] = true;
                    stack.push_back(j);
                }
        }
    }
    // Paired room samples follow their direct partners when those agree.
    for (const std::size_t r : rooms) {
        if (directsOf[r].empty() || reset[r] || in[r].sortLock)
            continue;
        const std::vector<std::size_t>& ds = directsOf[r];
        const std::int64_t x = out[ds.front()].group;
        // Every partner must be decided, not merely share a group by default. Only direct results
        // are read here, so the order of the rooms is irrelevant.
        const bool agree =
            std::all_of(ds.begin(), ds.end(), [&](std::size_t d) { return out[d].decided && out[d].group == x; });
        if (!agree)
            continue;
        out[r] = {x, out[ds.front()].velocity, true, x != in[r].group};
    }
    return out;
}

}  // namespace kv6::ui::zemedit::logic
