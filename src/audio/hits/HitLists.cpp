/*
 * A full list keeps what it holds; the refused entry only raises the dropped count.
 */
#include "audio/hits/HitLists.h"

namespace kv6::render {

bool OutputList::append(const detect::HitEntry& entry) noexcept
{
    if (count >= kOutputHits) {
        ++dropped;
        return false;
    }
    entries[static_cast<std::size_t>(count++)] = entry;
    return true;
}

}  // namespace kv6::render
