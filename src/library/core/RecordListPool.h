#pragma once
// Record lists for published snapshots. A list whose last reader lets go comes
// back here instead of being freed, and the next publication assigns into it:
// assigning keeps every record's string buffers, so a publication of a large
// index needs no allocation per record and frees nothing, where a new list would
// allocate each path and the old one free it again. The published lists stay
// immutable: only a list that nobody holds any more is written again.
#include "library/core/IndexRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::lib {

class RecordListPool : public std::enable_shared_from_this<RecordListPool> {
public:
    // A list for a new snapshot: one that came back, else a new empty one. It
    // returns to this pool (or is freed once the pool is gone) when its last owner
    // lets go. The publishing thread; takes the pool's mutex; allocates.
    std::shared_ptr<std::vector<IndexRecord>> take();
    // A list from take() holding a copy of the records, in order. The publishing
    // thread; takes the pool's mutex; allocates only what the reused list lacks.
    std::shared_ptr<std::vector<IndexRecord>> copyOf(const std::vector<IndexRecord>& records);
    // A list from take() holding copies of the records whose flag in keep (one per
    // record) is set, in order; count is the number of set flags. As copyOf.
    std::shared_ptr<std::vector<IndexRecord>> copyOf(const std::vector<IndexRecord>& records,
                                                     const std::vector<std::uint8_t>& keep, std::size_t count);
    // Frees the list kept for reuse, if any, and frees lists that come back until
    // the next take(): an unloaded index keeps no memory. Any thread; takes the
    // pool's mutex.
    void clear();
    // Whether a list is kept for reuse. Any thread; takes the pool's mutex.
    bool holdsList();

private:
    // Keeps the list unless one is kept already or the pool is cleared; the last
    // owner's thread.
    void giveBack(std::vector<IndexRecord>* list) noexcept;

    std::mutex mutex;
    std::unique_ptr<std::vector<IndexRecord>> kept;  // under mutex
    bool keeping = true;                             // under mutex
};

}  // namespace kv6::lib
