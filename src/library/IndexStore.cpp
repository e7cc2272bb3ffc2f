#include "library/IndexStore.h"

#include <algorithm>
#include <iterator>

namespace kv6::lib {
namespace {

// std::string compares bytes as unsigned char, and a prefix sorts first.
using Iterator = std::vector<IndexRecord>::iterator;
Iterator findSorted(Iterator first, Iterator last, const std::string& path)
{
    return std::lower_bound(first, last, path, [](const IndexRecord& r, const std::string& p) { return r.path < p; });
}

// The merge places pending records in path order, each a short way from the
// last one, so it searches outwards from there (1, 2, 4, ... records) before it
// bisects: the records it touches are near the ones it moves, rather than spread
// over the whole index as a full binary search would touch them.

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

// The same position, searching backwards from last.
Iterator findSortedBefore(Iterator first, Iterator last, const std::string& path)
{
    Iterator high = last;
    for (std::ptrdiff_t step = 1; high != first; step *= 2) {
        const Iterator probe = high - first > step ? high - step : first;
        if (probe->path < path)
            return findSorted(probe + 1, high, path);
        high = probe;
    }
    return first;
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
    ++modificationCount;
}

void IndexStore::remove(const std::string& path)
{
    const auto at = findSorted(sortedRecords.begin(), sortedRecords.end(), path);
    if (at != sortedRecords.end() && at->path == path) {
        sortedRecords.erase(at);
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
    }
    pendingRecords.pop_back();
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
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        return pendingRecords[a].path < pendingRecords[b].path;
    });
    const std::size_t total = sortedRecords.size() + order.size();
    if (total > sortedRecords.capacity()) {
        // The sorted vector must move anyway: merge front to back into a new one
        // that grows as the vector would, so each record moves once, not twice.
        // The reserve is the only allocation: a failure loses no record.
        std::vector<IndexRecord> merged;
        merged.reserve(std::max(total, 2 * sortedRecords.size()));
        Iterator from = sortedRecords.begin();
        for (const std::uint32_t j : order) {
            IndexRecord& pending = pendingRecords[j];
            const Iterator at = findSortedFrom(from, sortedRecords.end(), pending.path);
            merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(at));
            merged.push_back(std::move(pending));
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
        for (std::size_t j = order.size(); j > 0; --j) {
            IndexRecord& pending = pendingRecords[order[j - 1]];
            const std::size_t at = static_cast<std::size_t>(
                findSortedBefore(begin, begin + static_cast<std::ptrdiff_t>(i), pending.path) - begin);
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
            sortedRecords[--k] = std::move(pending);
        }
    }
    pendingRecords.clear();
    pendingIndex.clear();  // keeps its buckets
}

}  // namespace kv6::lib
