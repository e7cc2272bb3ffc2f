#pragma once
// What the index hub publishes: the index records as one shared list and a
// generation. A snapshot that has been handed out is never changed; copies share
// the list.
#include "library/core/IndexRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::lib {

struct IndexSnapshot {
    // Ascending by path (bytes unsigned, a prefix first); null: no records.
    std::shared_ptr<std::vector<IndexRecord>> records;
    std::uint64_t generation = 0;

    // The list for code that builds a snapshot: made when absent, copied first when
    // another owner shares it. The owner's thread only; allocates.
    std::vector<IndexRecord>& mutableRecords()
    {
        if (records == nullptr)
            records = std::make_shared<std::vector<IndexRecord>>();
        else if (records.use_count() > 1)
            records = std::make_shared<std::vector<IndexRecord>>(*records);
        return *records;
    }
};

}  // namespace kv6::lib
