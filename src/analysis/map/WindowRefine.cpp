/*
 * Accepts a window record without reading it, reaching only the KV6_PENDING marker.
 */
#include "analysis/map/WindowRefine.h"

#include "analysis/map/MapSession.h"
#include "runtime/Pending.h"

namespace kv6::map {

void MapSession::takeWindowRecord(const WindowRecordView&)
{
    KV6_PENDING("analysis");
}

}  // namespace kv6::map
