#pragma once
// Room library/core: the library's files and in-memory index without JUCE (the index file
// and store, favourites, file digests, folder listing, copies, import naming and summaries).
// Thread: the caller's; each object belongs to one owner at a time (the hub's worker or
// the job it was handed to). Includes: platform, runtime, format and this room only.
//
// The in-memory library index: records keyed by path, built for many single
// changes during a scan followed by whole, sorted reads. New paths that do not
// sort last wait in a pending part with a hash index and are merged in at 4096
// or on demand, so a scan never shifts the large sorted vector per insertion.
// Each pending record keeps the place its upsert's search found for it, so a
// merge need not search the sorted part again.
// No lock: the owner serialises every call (the hub's worker, or the job that
// was handed the store); every operation may allocate.
#include "library/core/IndexRecord.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv6::lib {

struct IndexStore {
    // The pending part is merged once it holds this many records.
    static constexpr std::size_t kMergeAt = 4096;

    // Ascending by path (bytes compared unsigned, a prefix first); paths unique.
    std::vector<IndexRecord> sortedRecords;
    // Added since the last consolidation, in arrival order; their paths are in
    // neither sortedRecords nor twice here.
    std::vector<IndexRecord> pendingRecords;
    // Path to position in pendingRecords, one entry per pending record.
    std::unordered_map<std::string, std::uint64_t> pendingIndex;
    // Raised by every upsert and every removal that removed something; the hub
    // compares it with the value of its last save.
    std::uint64_t modificationCount = 0;
    // For each pending record, in the same order, the number of sorted records
    // whose paths sort before its own. A merge checks each place against its two
    // neighbours before it trusts them, and searches when one is wrong.
    std::vector<std::uint64_t> pendingPlaces;

    // Inserts the record, or replaces the one with its path. Allocates; a failed
    // allocation may leave a replaced record moved-from.
    void upsert(IndexRecord record);
    // Removes the record with this path, if any.
    void remove(const std::string& path);
    // Replaces the whole store with the records of an index file: sorted by path and,
    // of records that share a path, only the last in file order kept (as upserts in file
    // order would keep it), so a file cannot break the one-record-per-path rule. Empties
    // the pending part; raises modificationCount once.
    void replaceAll(std::vector<IndexRecord> records);
    // Merges the pending records into the sorted ones; afterwards sortedRecords is
    // the whole index in path order. Does not change modificationCount.
    void consolidate();
};

}  // namespace kv6::lib
