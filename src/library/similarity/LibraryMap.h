#pragma once
// The library similarity map of one browse job: every indexed articulation with a
// descriptor as a dot near its drum category's anchor, the query among them, and
// the most similar dots of each category moved closest to the query.
#include "analysis/physical/FixedCategoryMap.h"
#include "analysis/physical/ScoringResults.h"
#include "library/core/IndexSnapshot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv6::lib {

using MapKey = std::pair<std::string, std::uint64_t>;

// A (path, id) key viewing a path held by the snapshot or a scoring result.
struct MapKeyView {
    std::string_view path;
    std::uint64_t id = 0;
    bool operator==(const MapKeyView&) const = default;
};

// The hash of a key from its path's hash, so the articulations of one record hash
// their shared path once. Any thread; no allocation.
inline std::uint64_t mapPathHash(std::string_view path) noexcept { return std::hash<std::string_view>{}(path); }
inline std::uint64_t mapKeyHash(std::uint64_t pathHash, std::uint64_t id) noexcept
{
    return pathHash ^ (id * 0x9E3779B97F4A7C15ull);
}

// Items found by their hash, open addressing in one array of (hash, item) pairs:
// a map over a whole library costs no allocation per key, and a probe touches 16
// bytes. The caller's predicate tells whether a stored item has the key sought;
// the first item of a key stays. Item is a pointer or an index, Item{} meaning an
// empty slot. One thread at a time; insert and reserve allocate.
template <class Item>
class MapKeyTable {
public:
    void reserve(std::size_t keys)
    {
        std::size_t want = 16;
        while (want < keys * 2)
            want *= 2;
        if (want > slots_.size())
            rehash(want);
    }

    template <class Same>
    Item find(std::uint64_t hash, const Same& same) const
    {
        if (slots_.empty())
            return Item{};
        for (std::size_t i = indexOf(hash);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.item == Item{})
                return Item{};
            if (s.hash == hash && same(s.item))
                return s.item;
        }
    }

    // Hints that the hash's slot will be probed soon. No effect on the contents.
    void prefetch(std::uint64_t hash) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[indexOf(hash)]);
    }
    // The item in the hash's first slot when its hash matches, else Item{}: for
    // prefetching what a find will read, never an answer.
    Item peek(std::uint64_t hash) const
    {
        if (slots_.empty())
            return Item{};
        const Slot& s = slots_[indexOf(hash)];
        return s.hash == hash ? s.item : Item{};
    }

    // False when an item with the same key was present already (and stays).
    template <class Same>
    bool insert(std::uint64_t hash, Item item, const Same& same)
    {
        if ((size_ + 1) * 2 > slots_.size())
            rehash(std::max<std::size_t>(16, slots_.size() * 2));
        for (std::size_t i = indexOf(hash);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.item == Item{}) {
                s = Slot{hash, item};
                ++size_;
                return true;
            }
            if (s.hash == hash && same(s.item))
                return false;
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        Item item{};
    };

    std::size_t indexOf(std::uint64_t hash) const
    {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void rehash(std::size_t count)
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(count, Slot{});
        mask_ = count - 1;
        shift_ = 64;
        for (std::size_t c = count; c > 1; c /= 2)
            --shift_;
        size_ = 0;
        // Keys were unique already: each goes to its first free slot.
        for (const Slot& s : old)
            if (s.item != Item{})
                insert(s.hash, s.item, [](Item) { return false; });
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

// One admitted articulation; path and descriptor are the snapshot's own, which
// outlives the map stage.
struct MapCandidate {
    std::string_view path;
    std::uint64_t articulationId = 0;
    const IndexDescriptor* descriptor = nullptr;
    double similarity = 0.0;
    std::array<double, 2> projection{};
    std::int32_t score = -1;
    std::uint8_t drumType = 5;
};

// What addMapCandidate reads and fills while the candidates of one snapshot are admitted.
struct MapCandidateContext {
    const IndexRecord* record = nullptr;
    std::uint64_t recordPathHash = 0;  // mapPathHash of record->path
    bool hasQuery = false;
    const Bpsr6* browse = nullptr;
    std::uint8_t laneType = 0;
    const double* classRow = nullptr;
    std::array<MapKeyTable<const Psr6::Entry*>, 5> lookup;
    MapKeyTable<std::size_t> admitted;  // 1 + the index of the candidate
    std::vector<MapCandidate> candidates;
};

// The projection of a descriptor under the pooled row; (0, 0) when it is not finite.
// Any thread; no allocation.
std::array<double, 2> projectDescriptor(const IndexDescriptor& descriptor);

// Admits one articulation of context.record when its descriptor is finite and
// its similarity is consistent (see buildLibraryMap). Browse worker; allocates.
void addMapCandidate(MapCandidateContext& context, const IndexDescriptor* descriptor, std::uint64_t articulationId);

// Completes browse (its perLane and queryDescriptor filled) with the map of the
// snapshot for lane 0..5; false when it is not to be published (cancelled, a query
// descriptor that is not finite, or a layout failure). The browse worker; allocates.
bool buildLibraryMap(const IndexSnapshot& snapshot, Bpsr6& browse, int lane, const std::function<bool()>& cancel);

}  // namespace kv6::lib
