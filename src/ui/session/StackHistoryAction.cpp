#include "ui/session/StackHistoryAction.h"

#include "format/instruments/Instrument.h"
#include "runtime/Pending.h"

namespace kv6::core {

std::vector<StackHistoryAction::StackEntry> StackHistoryAction::readStack(const state::kit::LaneStack& entries,
                                                                          const voices::LaneInstruments& cells,
                                                                          int lane)
{
    std::vector<StackEntry> out;
    if (lane < 0 || lane > 5)
        return out;
    for (std::size_t r = 0; r < entries.size(); ++r) {
        const state::kit::StackEntry& e = entries[r];
        if (e.present == 0 || e.isClassEntry())
            continue;
        const Instrument* loaded = cells.stacks[static_cast<std::size_t>(lane)][r].load();
        out.push_back({loaded != nullptr ? loaded->serial : 0, e.path, e.data.value});
    }
    return out;
}

bool StackHistoryAction::perform()
{
    KV6_PENDING("ui/session");
    return false;
}

bool StackHistoryAction::undo()
{
    KV6_PENDING("ui/session");
    return false;
}

}  // namespace kv6::core
