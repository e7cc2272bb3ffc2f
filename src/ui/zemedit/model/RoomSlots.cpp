// The room slot numbering of a kit's layers.
#include "ui/zemedit/model/RoomSlots.h"

#include <climits>
#include <set>

namespace kv6::ui::zemedit::logic {

namespace {

// Codes too large for the signed slot type become -1, so they read as no slot instead of wrapping
// to another number.
std::int32_t slotOfCode(std::uint64_t code)
{
    return code > static_cast<std::uint64_t>(INT32_MAX) ? -1 : static_cast<std::int32_t>(code);
}

}  // namespace

// Without the maker mode, layers claim slots by their codes first and the deferred ones fill what
// is left; with it, one pass claims and a second fills each remaining -1. The result keeps the
// order of `model.layers`.
std::vector<std::int32_t> assignRoomSlots(const ZemEditModel& model, bool makerMode)
{
    const auto& layers = model.layers;
    std::vector<std::int32_t> slots(layers.size(), -1);
    std::set<std::int32_t> used;
    const auto firstFree = [&used]() -> std::int32_t {
        for (std::int32_t s = 1; s <= 3; ++s)
            if (used.count(s) == 0)
                return s;
        return -1;
    };
    if (!makerMode) {
        std::vector<std::size_t> deferredA, deferredB;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Def& d = layers[i];
            if (d.order != -1) {
                // Code 6 waits until the direct claims are all in `used`. With three such layers
                // and nothing else claimed, they end as 0, 1 and 2.
                if (d.channelCode && *d.channelCode == 6) {
                    deferredA.push_back(i);
                    continue;
                }
                slots[i] = d.channelCode ? slotOfCode(*d.channelCode) : 6;
                used.insert(slots[i]);
            } else if (d.secondCode && *d.secondCode <= 3) {
                slots[i] = static_cast<std::int32_t>(*d.secondCode);
                used.insert(slots[i]);
            } else {
                deferredB.push_back(i);
            }
        }
        for (const std::size_t i : deferredA) {
            if (used.count(0) == 0) {
                slots[i] = 0;
            } else {
                const std::int32_t s = firstFree();
                // When 0 to 3 are all taken the layer stays at 6, which several layers may share.
                slots[i] = s < 0 ? 6 : s;
            }
            used.insert(slots[i]);
        }
        for (const std::size_t i : deferredB) {
            slots[i] = firstFree();
            if (slots[i] >= 0)
                used.insert(slots[i]);
        }
        return slots;
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Def& d = layers[i];
        if (d.order != -1) {
            slots[i] = d.channelCode ? slotOfCode(*d.channelCode) : 0;
            used.insert(slots[i]);
        } else if (d.secondCode && *d.secondCode <= 3 && *d.secondCode != 0 &&
                   used.count(static_cast<std::int32_t>(*d.secondCode)) == 0) {
            slots[i] = static_cast<std::int32_t>(*d.secondCode);
            used.insert(slots[i]);
        }
    }
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (slots[i] == -1) {
            // A code that became -1 above also lands here and takes the lowest free slot of 1 to
            // 3, or stays -1 when those are gone.
            slots[i] = firstFree();
            if (slots[i] >= 0)
                used.insert(slots[i]);
        }
    return slots;
}

}  // namespace kv6::ui::zemedit::logic
