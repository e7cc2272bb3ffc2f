#include "state/restore/StoredFeatures.h"

#include "runtime/Pending.h"

namespace kv6::state {

int lookupStoredFeatures(const StoredFeatures*, int, std::int64_t, std::int32_t, float*, std::size_t, std::int64_t&)
{
    // Features saved with a state come with the restore of the hit feature records.
    KV6_PENDING("state/restore");
    return 0;
}

}  // namespace kv6::state
