#pragma once
// What the details of one of the user's shares reopen: the refusal the share sheet
// explains, and whether the kit replaces the share or is shared afresh.
#include "services/community/CommunityRows.h"

#include <optional>
#include <string>

namespace kv6::ui::community {

struct DetailsPlan {
    std::optional<core::store::community::Refusal> refusal;
    bool replaces = false;
};

// A removed share: its store-samples refusal replacing it, else afresh under a bare
// "removed" refusal. Any other share: its refusal replacing it; none without one.
// Any thread; allocates.
std::optional<DetailsPlan> detailsPlan(core::store::community::ShareState state,
                                       std::optional<core::store::community::Refusal> refusal);

// "Choose the ZEM you shared as “<name>”". Any thread; allocates.
std::string sharedFileChooserTitle(const std::string& name);

}  // namespace kv6::ui::community
