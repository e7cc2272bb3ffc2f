/*
 * Compares what the lanes and their slots hold now with the remembered entries in a single pass. A
 * decided polarity is written to the memory, while an undecided one whose kit matches its entry
 * becomes a restore, which the caller has to apply.
 */
#include "processor/poll/PolarityMemory.h"

#include <algorithm>

namespace kv6::poll {

std::vector<PolarityRestore> rememberPolarity(PolarityMemory& memory, const std::array<PolarityLaneView, 6>& lanes)
{
    std::vector<PolarityRestore> restores;
    for (int lane = 0; lane < 6; ++lane) {
        const PolarityLaneView& v = lanes[static_cast<std::size_t>(lane)];
        PolarityMemory::LaneEntry& e = memory.lanes[static_cast<std::size_t>(lane)];
        // An undecided lane without a kit gets past this test: it records and restores nothing
        // itself, but its slots are still examined.
        if (v.kitId == 0 && v.decided)
            continue;
        const std::uint8_t bit = v.inverted ? 1 : 0;
        if (v.decided) {
            // Polls that repeat a known decision leave the dirty byte alone. Nothing here clears
            // it.
            if (e.kitId != v.kitId || e.inverted != bit || e.valid == 0) {
                e = {v.kitId, 1, bit};
                memory.laneDirty = 1;
            }
        } else if (v.kitId != 0 && e.valid != 0 && e.kitId == v.kitId) {
            restores.push_back({lane, -1, e.inverted != 0});
        }

        for (const PolaritySlotView& s : v.slots) {
            if (s.kitId == 0)
                continue;
            // The kit is left out of the search, so a new kit's decision overwrites the pair's
            // entry and the list keeps one per pair.
            auto it = std::find_if(memory.slots.begin(), memory.slots.end(), [&](const PolarityMemory::SlotEntry& x) {
                return x.lane == lane && x.slot == s.slot;
            });
            const std::uint8_t sbit = s.inverted ? 1 : 0;
            if (s.decided) {
                if (it == memory.slots.end()) {
                    memory.slots.push_back({static_cast<std::uint8_t>(lane), s.slot, s.kitId, sbit});
                    memory.slotDirty = 1;
                } else if (it->kitId != s.kitId || it->inverted != sbit) {
                    it->kitId = s.kitId;
                    it->inverted = sbit;
                    memory.slotDirty = 1;
                }
            } else if (it != memory.slots.end() && it->kitId == s.kitId) {
                restores.push_back({lane, s.slot, it->inverted != 0});
            }
        }
    }
    return restores;
}

}  // namespace kv6::poll
