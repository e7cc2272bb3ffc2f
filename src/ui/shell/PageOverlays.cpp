/*
 * Keeps the close hook and sets the store page's name and accessible title.
 */
#include "ui/shell/PageOverlays.h"

#include "runtime/Pending.h"

namespace kv6::ui::store {

StorePage::StorePage(std::function<void()> closeHook) : close(std::move(closeHook))
{
    setName("Store");
    setTitle("Store");
    KV6_PENDING("ui/store");
}

}  // namespace kv6::ui::store
