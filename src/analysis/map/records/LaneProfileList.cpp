/*
 * Stores whole lane profiles in order of arrival and trims them to a budget of entries and sample
 * bytes. A new profile is checked against the lane's current reference and the stored entry of the
 * same identity, then a second list is built, trimmed and swapped in. References and pins are only
 * read here, to decide what eviction may take.
 */
#include "analysis/map/records/LaneProfileList.h"

#include <algorithm>

namespace kv6::map {
namespace {

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))  // a NaN never compares equal
            return false;
    return true;
}

std::uint64_t bytesOf(const LaneProfile& p) noexcept { return p.samples.size() * sizeof(float); }

}  // namespace

bool LaneProfileList::isPinned(std::size_t lane, std::int64_t key) const noexcept
{
    if (lane >= kLaneCount)
        return false;
    const Pinned& p = pinned[lane];
    // Clamping keeps the search inside the four keys. Slots past the count are skipped, so their
    // default 0 cannot match a hit at frame 0.
    const auto n = static_cast<std::size_t>(std::clamp(p.count, 0, 4));
    return std::find(p.keys.begin(), p.keys.begin() + static_cast<std::ptrdiff_t>(n), key) !=
           p.keys.begin() + static_cast<std::ptrdiff_t>(n);
}

void storeLaneProfile(LaneProfileList& list, LaneProfile e)
{
    if (e.lane >= kLaneCount || e.variant > 1)
        return;
    const LaneProfileList::Reference& ref = list.current[e.lane][e.variant];
    if (ref.valid == 1 && ref.key == e.key)
        return;
    const auto same = [&e](const LaneProfile& p) { return p.lane == e.lane && p.key == e.key && p.variant == e.variant; };
    for (auto it = list.entries.rbegin(); it != list.entries.rend(); ++it) {
        if (!same(*it))
            continue;
        if (it->rate == e.rate && it->source == e.source && sameSamples(it->samples, e.samples))
            return;
        break;
    }

    // The new list is built aside: the only allocation happens before anything
    // changes, and every step after it cannot fail.
    std::vector<LaneProfile> next;
    next.reserve(list.entries.size() + 1);
    for (LaneProfile& p : list.entries)
        if (!same(p))
            next.push_back(std::move(p));
    e.sequence = list.counter + 1;
    next.push_back(std::move(e));

    std::size_t count = 0;
    std::uint64_t bytes = 0;
    for (const LaneProfile& p : next) {
        // Pinned entries of variant 1 are outside the budget. The test agrees with evictable
        // below, so each victim was counted and the subtractions cannot wrap.
        if (p.variant == 1 && p.lane < kLaneCount && list.isPinned(p.lane, p.key))
            continue;
        ++count;
        bytes += bytesOf(p);
    }
    // 128 profiles of 2304 floats (9216 bytes each) need 1179648 bytes, so at that length the
    // entry limit is reached first.
    while (count > LaneProfileList::kMaxEntries || bytes > LaneProfileList::kMaxBytes) {
        const auto evictable = [&list](const LaneProfile& p) {
            if (p.lane < kLaneCount) {
                const LaneProfileList::Reference& r = list.current[p.lane][std::min<std::uint8_t>(p.variant, 1)];
                if (r.valid == 1 && r.key == p.key)
                    return false;
            }
            if (p.lane >= kLaneCount || p.variant == 0)
                return true;
            return !list.isPinned(p.lane, p.key);
        };
        // The search starts at the oldest entry; the new one is last and goes only when nothing
        // older can. With no victim left the list stays over budget.
        const auto victim = std::find_if(next.begin(), next.end(), evictable);
        if (victim == next.end())
            break;
        --count;
        bytes -= bytesOf(*victim);
        next.erase(victim);
    }
    list.entries.swap(next);
    ++list.counter;
}

}  // namespace kv6::map
