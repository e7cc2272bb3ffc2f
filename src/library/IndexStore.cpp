#include "library/IndexStore.h"

#include <algorithm>
#include <iterator>

namespace kv6::lib {
namespace {

// std::string compares bytes as unsigned char, and a prefix sorts first.
bool pathLess(const IndexRecord& a, const IndexRecord& b) noexcept { return a.path < b.path; }

std::vector<IndexRecord>::iterator findSorted(std::vector<IndexRecord>& records, const std::string& path)
{
    return std::lower_bound(records.begin(), records.end(), path,
                            [](const IndexRecord& r, const std::string& p) { return r.path < p; });
}

}  // namespace

void IndexStore::upsert(IndexRecord record)
{
    ++modificationCount;
    const auto at = findSorted(sortedRecords, record.path);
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

void IndexStore::remove(const std::string& path)
{
    const auto at = findSorted(sortedRecords, path);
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
    std::sort(pendingRecords.begin(), pendingRecords.end(), pathLess);
    std::vector<IndexRecord> merged;
    merged.reserve(sortedRecords.size() + pendingRecords.size());
    // A pending record goes first only when its path is less than the sorted one's.
    std::merge(std::make_move_iterator(sortedRecords.begin()), std::make_move_iterator(sortedRecords.end()),
               std::make_move_iterator(pendingRecords.begin()), std::make_move_iterator(pendingRecords.end()),
               std::back_inserter(merged), pathLess);
    sortedRecords = std::move(merged);
    pendingRecords.clear();
    pendingIndex.clear();  // keeps its buckets
}

}  // namespace kv6::lib
