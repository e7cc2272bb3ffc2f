#include "library/FloatEntry.h"

#include "runtime/Pending.h"

namespace kv6::fmt {

FoundFloat findFloatEntry(const KeptKeys&)
{
    KV6_PENDING("library");  // the library index's reader of kept float entries
    return {};
}

}  // namespace kv6::fmt
