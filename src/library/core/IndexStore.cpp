#include "library/core/IndexStore.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace kv6::lib {
namespace {

// The first position in [first, last) whose path is not less than the given
// one (std::string compares bytes as unsigned char, and a prefix sorts first).
// In a large index each probe misses the cache twice, for the record and then
// for its path's bytes, so while one path is compared the records of both
// possible next probes are fetched.
using Iterator = std::vector<IndexRecord>::iterator;
Iterator findSorted(Iterator first, Iterator last, const std::string& path)
{
    std::ptrdiff_t length = last - first;
    while (length > 0) {
        const std::ptrdiff_t half = length / 2;
        const Iterator middle = first + half;
        __builtin_prefetch(std::to_address(first + half / 2));
        if (length - half - 1 > 0)
            __builtin_prefetch(std::to_address(middle + 1 + (length - half - 1) / 2));
        if (middle->path < path) {
            first = middle + 1;
            length -= half + 1;
        } else {
            length = half;
        }
    }
    return first;
}

// A merge whose places cannot be trusted searches for the pending records in
// path order, each a short way from the last one, so outwards from there (1, 2,
// 4, ... records) before it bisects: the records it touches are near the ones it
// moves, rather than spread over the whole index as a full binary search would
// touch them.

// The first position in [first, last) whose path is not less than the given
// one, searching forwards from first.
Iterator findSortedFrom(Iterator first, Iterator last, const std::string& path)
{
    Iterator low = first;
    for (std::ptrdiff_t step = 1; low != last; step *= 2) {
        const Iterator probe = last - low > step ? low + step : last;
        if (probe == last || !(probe[-1].path < path))
            return findSorted(low, probe, path);
        low = probe;
    }
    return last;
}

// Sorts order by the places the upserts found and tells whether every one is
// still right.
bool placesHold(const IndexStore& store, std::vector<std::uint32_t>& order)
{
    if (store.pendingPlaces.size() != store.pendingRecords.size())
        return false;
    // In place order, and in path order where places are equal: path order
    // whenever every place is right.
    std::sort(order.begin(), order.end(), [&store](std::uint32_t a, std::uint32_t b) {
        if (store.pendingPlaces[a] != store.pendingPlaces[b])
            return store.pendingPlaces[a] < store.pendingPlaces[b];
        return store.pendingRecords[a].path < store.pendingRecords[b].path;
    });
    // A place is right when the sorted record before it sorts before the pending
    // path and the one at it after; the sorted part is in path order.
    const std::uint64_t sorted = store.sortedRecords.size();
    for (const std::uint32_t j : order) {
        const std::uint64_t place = store.pendingPlaces[j];
        const std::string& path = store.pendingRecords[j].path;
        if (place > sorted || (place > 0 && !(store.sortedRecords[place - 1].path < path))
            || (place < sorted && !(path < store.sortedRecords[place].path)))
            return false;
    }
    return true;
}

}  // namespace

void IndexStore::upsert(IndexRecord record)
{
    ++modificationCount;
    const auto at = findSorted(sortedRecords.begin(), sortedRecords.end(), record.path);
    if (at != sortedRecords.end() && at->path == record.path) {
        *at = std::move(record);
        return;
    }
    if (const auto pending = pendingIndex.find(record.path); pending != pendingIndex.end()) {
        pendingRecords[pending->second] = std::move(record);
        return;
    }
    if (at == sortedRecords.end() && pendingRecords.empty()) {
        sortedRecords.push_back(std::move(record));
        return;
    }
    pendingIndex.emplace(record.path, pendingRecords.size());
    pendingPlaces.resize(pendingRecords.size());
    pendingPlaces.push_back(static_cast<std::uint64_t>(at - sortedRecords.begin()));
    pendingRecords.push_back(std::move(record));
    if (pendingRecords.size() >= kMergeAt)
        consolidate();
}

void IndexStore::replaceAll(std::vector<IndexRecord> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const IndexRecord& a, const IndexRecord& b) { return a.path < b.path; });
    // Keep the last of each run of one path: walk the runs, moving each run's last record down.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + 1 < records.size() && records[i + 1].path == records[i].path)
            continue;
        if (kept != i)
            records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
    sortedRecords = std::move(records);
    pendingRecords.clear();
    pendingIndex.clear();
    pendingPlaces.clear();
    ++modificationCount;
}

void IndexStore::remove(const std::string& path)
{
    const auto at = findSorted(sortedRecords.begin(), sortedRecords.end(), path);
    if (at != sortedRecords.end() && at->path == path) {
        const auto removed = static_cast<std::uint64_t>(at - sortedRecords.begin());
        sortedRecords.erase(at);
        for (std::uint64_t& place : pendingPlaces)
            if (place > removed)
                --place;
        ++modificationCount;
        return;
    }
    const auto pending = pendingIndex.find(path);
    if (pending == pendingIndex.end())
        return;
    const std::uint64_t k = pending->second;
    pendingIndex.erase(pending);
    if (k + 1 != pendingRecords.size()) {
        pendingRecords[k] = std::move(pendingRecords.back());
        pendingIndex[pendingRecords[k].path] = k;
        if (pendingPlaces.size() == pendingRecords.size())
            pendingPlaces[k] = pendingPlaces.back();
    }
    pendingRecords.pop_back();
    pendingPlaces.resize(std::min(pendingPlaces.size(), pendingRecords.size()));
    ++modificationCount;
}

void IndexStore::consolidate()
{
    if (pendingRecords.empty())
        return;
    // Sort positions rather than records: a record is a large value, moved once below.
    std::vector<std::uint32_t> order(pendingRecords.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Where each pending record goes: the number of sorted records before it, in
    // path order of the pending records.
    std::vector<std::uint64_t> places;
    if (!placesHold(*this, order)) {
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return pendingRecords[a].path < pendingRecords[b].path;
        });
        places.reserve(order.size());
        Iterator from = sortedRecords.begin();
        for (const std::uint32_t j : order) {
            from = findSortedFrom(from, sortedRecords.end(), pendingRecords[j].path);
            places.push_back(static_cast<std::uint64_t>(from - sortedRecords.begin()));
        }
    } else {
        places.reserve(order.size());
        for (const std::uint32_t j : order)
            places.push_back(pendingPlaces[j]);
    }
    const std::size_t total = sortedRecords.size() + order.size();
    const auto sortedAt = [this](std::uint64_t place) {
        return sortedRecords.begin() + static_cast<std::ptrdiff_t>(place);
    };
    if (total > sortedRecords.capacity()) {
        // The sorted vector must move anyway: merge front to back into a new one
        // that grows as the vector would, so each record moves once, not twice.
        // The reserve is the only allocation: a failure loses no record.
        std::vector<IndexRecord> merged;
        merged.reserve(std::max(total, 2 * sortedRecords.size()));
        Iterator from = sortedRecords.begin();
        for (std::size_t n = 0; n < order.size(); ++n) {
            const Iterator at = sortedAt(places[n]);
            merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(at));
            merged.push_back(std::move(pendingRecords[order[n]]));
            from = at;
        }
        merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(sortedRecords.end()));
        sortedRecords = std::move(merged);
    } else {
        // Merge from the back within the capacity: for each pending record,
        // largest first, the sorted records after its place move up as one run.
        // Each record moves at most once. Paths are unique across both parts.
        std::size_t i = sortedRecords.size();
        std::size_t k = total;
        sortedRecords.resize(k);
        const auto begin = sortedRecords.begin();
        for (std::size_t n = order.size(); n > 0; --n) {
            const auto at = static_cast<std::size_t>(places[n - 1]);
            const std::size_t run = i - at;
            // A run that does not overlap its new place moves front to back, which
            // streams far faster than the backward move an overlap needs.
            if (run <= k - i)
                std::move(begin + static_cast<std::ptrdiff_t>(at), begin + static_cast<std::ptrdiff_t>(i),
                          begin + static_cast<std::ptrdiff_t>(k - run));
            else
                std::move_backward(begin + static_cast<std::ptrdiff_t>(at), begin + static_cast<std::ptrdiff_t>(i),
                                   begin + static_cast<std::ptrdiff_t>(k));
            k -= run;
            i = at;
            sortedRecords[--k] = std::move(pendingRecords[order[n - 1]]);
        }
    }
    pendingRecords.clear();
    pendingIndex.clear();  // keeps its buckets
    pendingPlaces.clear();
}


}  // namespace kv6::lib
