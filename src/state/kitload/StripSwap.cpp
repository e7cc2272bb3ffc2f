// A lane and a parked strip slot trade their kits when the input mode moves
// between the Kit family and the Live/Drum family; a kit carried from one lane to
// another goes through such a slot.
#include "state/kitload/ZemLoads.h"

namespace kv6::state {

void KitLoadRoad::swapLaneWithStripSlot(StripExchange& exchange, int lane, StripSlot& slot)
{
    refreshSite();
    std::unique_ptr<Instrument> incoming = std::move(slot.instrument);
    StripSlot transfer;
    if (static_cast<unsigned>(lane) > 5u) {
        // No lane takes it. It may have sat in a cell before it was parked, so
        // it leaves through the retire lists like every instrument of a cell.
        if (incoming != nullptr)
            voices::retireInstrument(slot.retireSite != nullptr ? *slot.retireSite : site, slot.retireLane,
                                     std::move(incoming));
    } else {
        const auto l = static_cast<std::size_t>(lane);
        // The lane's previous instrument comes back unretired: the slot keeps it
        // alive while the audio thread may still read it.
        transfer.instrument = exchangeLaneInstrument(site, static_cast<unsigned>(lane), std::move(incoming));
        transfer.retireSite = &site;
        transfer.retireLane = lane;
        LaneKitRecord& kit = kits[l];
        transfer.path = kit.hasPath ? kit.path : std::string{};
        transfer.kitInfo = kit.kitInfo;
        transfer.analysis = kit.analysis;
        const ParkedLoadState& captured = exchange.captured[l];
        transfer.loadPending = captured.pending;
        transfer.loadToken = captured.token;
        transfer.loadFlag = captured.flag;

        kit.kitInfo = slot.kitInfo;
        kit.analysis = slot.analysis;
        kit.hasPath = !slot.path.empty();
        kit.path = slot.path;
        laneClaimed[l] = slot.path.empty() ? 0 : 1;

        const bool empty = site.instruments.lanes[l].load() == nullptr;
        kit.status = empty ? 0 : (slot.loadFlag != 0 ? 3 : 5);
        LaneLoadMark& mark = loadMarks[l];
        // A load still pending for the parked kit follows it into the empty lane.
        if (empty && slot.loadToken != 0 && slot.loadPending != 0 && !slot.path.empty())
            mark = LaneLoadMark{slot.loadToken, loads[l].loadGeneration.load(),
                                static_cast<std::uint8_t>(exchange.toKit ? 1 : 0), slot.loadFlag, slot.path};
        else
            mark = LaneLoadMark{};
        mark.epoch = mark.token != 0 ? laneSwitchEpoch[l].load() : 0;
        if (hooks.refreshLayerGains)
            hooks.refreshLayerGains(lane);
    }
    slot = std::move(transfer);
    ++exchange.exchanged;
}

void KitLoadRoad::carryLaneKit(int from, int to)
{
    if (static_cast<unsigned>(from) > 5u || static_cast<unsigned>(to) > 5u || from == to)
        return;
    bool toKit = false;
    int exchanged = 0;
    StripExchange exchange{{}, toKit, exchanged};
    StripSlot carried;
    swapLaneWithStripSlot(exchange, from, carried);  // lane from empty, its kit in the slot
    swapLaneWithStripSlot(exchange, to, carried);    // lane to's former kit in the slot
    // The slot retires that one when it goes (the audio thread may still read it).
}

}  // namespace kv6::state
