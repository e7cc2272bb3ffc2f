// The input-lane move of the single-lane modes (map data and stack entries) is
// not built yet; the apply keeps calling it.
#include "runtime/Pending.h"
#include "state/kitload/ZemLoads.h"

namespace kv6::state {

void moveInputLane(int, int)
{
    KV6_PENDING("state");
}

}  // namespace kv6::state
