#include "analysis/rsc/KitClassifier.h"

#include "runtime/Pending.h"

namespace kv6::kitsense {

void KitClassifier::setRealtimeThreadRunning(bool)
{
    KV6_PENDING("analysis");
}

}  // namespace kv6::kitsense
