// The room channel and articulation commands, the drum type, and the save-time
// clean-up.
#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/RoomSlots.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic {

namespace {

// These three selectors turn one flag into the matching list, sample field and filter. A sample
// and a filter refer to an entry by its position in the list, so an insert or erase in the middle
// must shift both.
std::vector<Def>& listOf(ZemEditModel& m, bool rooms) { return rooms ? m.layers : m.articulations; }

std::int32_t& indexOf(Sample& s, bool rooms) { return rooms ? s.layer : s.articulation; }

std::int32_t& filterOf(ZemEditModel& m, bool rooms) { return rooms ? m.layerFilter : m.articulationFilter; }

}  // namespace

bool ReorderDefsCmd::write(ZemEditViewModel& vm, const std::vector<std::uint64_t>& ids) const
{
    auto& m = vm.model;
    std::vector<Def>& list = listOf(m, roomChannels);
    if (ids.size() != list.size())
        return false;
    // Only the ids are dealt out again; the entries stay where they are, so sample indexes and
    // filters remain valid. Entries A and B with ids 10 and 20, given 20 and 10, end as A with 20
    // and B with 10.
    for (std::size_t k = 0; k < list.size(); ++k)
        list[k].id = ids[k];
    m.definitionsChanged = true;
    bumpAllBands(m);
    bumpCounters(m);
    return true;
}

bool RenameDefCmd::write(ZemEditViewModel& vm, const std::string& text) const
{
    auto& m = vm.model;
    const auto it = std::find_if(m.articulations.begin(), m.articulations.end(),
                                 [this](const Def& d) { return d.id == id; });
    if (it == m.articulations.end())
        return false;
    it->name = text;
    // Stays set whichever text is written, the former name included.
    it->nameEdited = true;
    bumpCounters(m);
    return true;
}

// ------------------------------------------------------------------- delete an entry

std::unique_ptr<DeleteDefCmd> DeleteDefCmd::make(const ZemEditModel& m, bool rooms, std::uint32_t index,
                                                 bool onlyAbove)
{
    const std::vector<Def>& list = rooms ? m.layers : m.articulations;
    if (index >= list.size())
        return nullptr;
    auto cmd = std::make_unique<DeleteDefCmd>();
    cmd->roomChannels = rooms;
    cmd->index = index;
    cmd->savedEntry = list[index];
    cmd->savedSelection = packFilter(m);
    for (std::size_t row = 0; row < m.samples.size(); ++row) {
        // Rows outside the index are left out, so neither apply nor revert touches them.
        if (!isIndexed(m, row))
            continue;
        const Sample& s = m.samples[row];
        const std::int32_t v = rooms ? s.layer : s.articulation;
        // For index 2, a sample at 1 is skipped, one at 2 is recorded with kBelongs and one at 3
        // is recorded bare, to be shifted. With onlyAbove the sample at 2 is skipped as well.
        if (v < static_cast<std::int32_t>(index) || (onlyAbove && v == static_cast<std::int32_t>(index)))
            continue;
        // Row and flag share one 64-bit value. Apply and revert read the row from the low 32 bits,
        // so kBelongs has to lie above them.
        cmd->affected.push_back(static_cast<std::uint64_t>(row) | (v == static_cast<std::int32_t>(index) ? kBelongs : 0));
    }
    return cmd;
}

bool DeleteDefCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    std::vector<Def>& list = listOf(m, roomChannels);
    if (index >= list.size())
        return false;
    for (const AffectedSample a : affected) {
        const auto row = static_cast<std::size_t>(a & 0xFFFFFFFFu);
        if (row >= m.samples.size())
            continue;
        Sample& s = m.samples[row];
        // The sample is taken out of its place under the old index and put back under the new one,
        // keeping band and serial. Changing the index in between is what keeps the two calls
        // consistent.
        m.unplaceSample(s);
        if ((a & kBelongs) == 0) {
            --indexOf(s, roomChannels);
            m.placeSample(s, s.bandId, s.serial);
        } else {
            // The row keeps the deleted index, so that undo brings it back unchanged.
            m.sampleIndex.erase(s.uid);
            m.selection.erase(s.uid);
            if (m.anchorId == s.uid)
                m.anchorId = 0;
            --m.sampleCounter;
        }
    }
    list.erase(list.begin() + index);
    std::int32_t& filter = filterOf(m, roomChannels);
    // The filter follows the entry it pointed at. After deleting index 2, a filter of 4 becomes 3,
    // a filter of 2 becomes -1 and a filter of 1 stays.
    if (filter == static_cast<std::int32_t>(index))
        filter = -1;
    else if (filter > static_cast<std::int32_t>(index))
        --filter;
    m.samplesRemoved = true;
    m.definitionsChanged = true;
    bumpAllBands(m);
    bumpCounters(m);
    return true;
}

bool DeleteDefCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    std::vector<Def>& list = listOf(m, roomChannels);
    // An index equal to the size is allowed here, unlike in apply: it is where the last entry goes
    // back.
    if (index > list.size())
        return false;
    list.insert(list.begin() + index, savedEntry);
    for (const AffectedSample a : affected) {
        const auto row = static_cast<std::size_t>(a & 0xFFFFFFFFu);
        if (row >= m.samples.size())
            continue;
        Sample& s = m.samples[row];
        if ((a & kBelongs) == 0) {
            m.unplaceSample(s);
            ++indexOf(s, roomChannels);
            m.placeSample(s, s.bandId, s.serial);
        } else if (m.sampleIndex.count(s.uid) == 0) {
            m.sampleIndex[s.uid] = static_cast<std::uint32_t>(row);
            m.placeSample(s, s.bandId, s.serial);
            ++m.sampleCounter;
        }
    }
    // A filter that fell to -1 cannot be worked out backwards, so the state packed in make is
    // restored instead.
    unpackFilter(m, savedSelection);
    m.samplesRemoved = true;
    m.definitionsChanged = true;
    bumpAllBands(m);
    bumpCounters(m);
    return true;
}

// ------------------------------------------------------------------- add an entry

bool AddDefCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    Def d;
    d.id = id;
    d.name = text;
    d.order = -1;
    if (roomChannels) {
        d.channelCode = roomSlot;
        // Slots 1 to 3 set the room flag; slot 0, slot 4 or no slot at all leaves it 0.
        d.roomFlag = roomSlot && *roomSlot >= 1 && *roomSlot <= 3 ? 1 : 0;
    } else {
        d.newMark = !numbered;
        d.preferredId = preferredNumber;
    }
    d.keepListed = 1;
    // Appending leaves the existing positions alone, so no sample index or filter needs a shift,
    // and revert can look for the entry at the end.
    listOf(m, roomChannels).push_back(std::move(d));
    bumpCounters(m);
    return true;
}

bool AddDefCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    std::vector<Def>& list = listOf(m, roomChannels);
    if (!list.empty() && list.back().id == id) {
        if (!roomChannels) {
            // A redo re-creates the articulation as it was when it was undone.
            numbered = !list.back().newMark;
            preferredNumber = list.back().preferredId;
        }
        list.pop_back();
        std::int32_t& filter = filterOf(m, roomChannels);
        // Compared after the removal: with three entries and filter 2, two remain, 2 >= 2 holds
        // and the filter is cleared. The size is cast to signed because -1 would otherwise compare
        // as a huge value and pass the test.
        if (filter >= static_cast<std::int32_t>(list.size())) {
            filter = -1;
            ++m.filterRevision;
            bumpAllBands(m);
        }
    }
    bumpCounters(m);
    return true;
}

bool ShowLayerCmd::write(ZemEditViewModel& vm, std::uint8_t shown) const
{
    auto& m = vm.model;
    if (layer >= m.layers.size())
        return false;
    m.layers[layer].keepListed = shown;
    bumpCounters(m);
    return true;
}

bool SetDrumTypeCmd::write(ZemEditViewModel& vm, std::uint8_t type) const
{
    vm.model.drumType = type;
    ++vm.model.editCount;
    return true;
}

// ------------------------------------------------------------------- clean-up at save

bool NumberArticulationsCmd::write(ZemEditViewModel& vm, bool reverting) const
{
    auto& m = vm.model;
    // The three vectors are matched to the articulations by position, so a list that has changed
    // length is refused before anything is written.
    if (m.articulations.size() != oldIds.size() || newIds.size() != oldIds.size() || wasNew.size() != oldIds.size())
        return false;
    for (std::size_t i = 0; i < m.articulations.size(); ++i) {
        Def& d = m.articulations[i];
        // With old id 900, new id 38 and the new mark set, applying gives id 38 without the mark.
        // Undoing gives 900 with the mark and 38 as the preferred number.
        d.id = reverting ? oldIds[i] : newIds[i];
        d.newMark = reverting ? wasNew[i] != 0 : false;
        // Undone, the articulation still asks for the same number next time.
        if (wasNew[i] != 0)
            d.preferredId = newIds[i];
    }
    m.definitionsChanged = true;
    bumpAllBands(m);
    bumpCounters(m);
    return true;
}

namespace {

// Live samples per band, per room channel and per articulation.
struct Usage {
    std::vector<std::int64_t> perBand, perLayer, perArticulation;
};

// Bands are summed from the live totals of their cells, the two lists by a pass over the indexed
// rows. A sample whose index is outside its list counts for no entry there.
Usage usageOf(const ZemEditModel& m)
{
    Usage u;
    u.perBand.assign(m.bands.size(), 0);
    for (std::size_t b = 0; b < m.bands.size(); ++b)
        for (const auto& [key, cell] : m.bands[b].cells)
            u.perBand[b] += cell.liveTotal;
    u.perLayer.assign(m.layers.size(), 0);
    u.perArticulation.assign(m.articulations.size(), 0);
    for (std::size_t row = 0; row < m.samples.size(); ++row) {
        if (!isIndexed(m, row))
            continue;
        const Sample& s = m.samples[row];
        if (s.layer >= 0 && static_cast<std::size_t>(s.layer) < u.perLayer.size())
            ++u.perLayer[static_cast<std::size_t>(s.layer)];
        if (s.articulation >= 0 && static_cast<std::size_t>(s.articulation) < u.perArticulation.size())
            ++u.perArticulation[static_cast<std::size_t>(s.articulation)];
    }
    return u;
}

// The group delete as the clean-up fills it: no samples to move, centres without the
// group and the boundaries they give.
std::unique_ptr<DeleteBandCmd> emptyBandDelete(const ZemEditModel& m, std::size_t b)
{
    auto cmd = std::make_unique<DeleteBandCmd>();
    cmd->index = static_cast<std::int32_t>(b);
    cmd->bandKey = m.bandOrder[b];
    // The neighbour below is named as target, or the one above for the first group: b 3 gives 2, b
    // 0 gives 1. With a single group position 1 does not exist and the key is 0. No moves are
    // filled in, so apply does not look the key up.
    const std::size_t t = b > 0 ? b - 1 : 1;
    cmd->targetBandKey = t < m.bandOrder.size() ? m.bandOrder[t] : 0;
    cmd->bandName = m.bands[b].name;
    cmd->bandCentre = m.bands[b].centre;
    cmd->bandRecord = m.bands[b].kitRecord;
    cmd->oldBounds = m.boundaries;
    cmd->oldCentres = m.centres;
    cmd->newCentres = m.centres;
    if (b < cmd->newCentres.size())
        cmd->newCentres.erase(cmd->newCentres.begin() + static_cast<std::ptrdiff_t>(b));
    cmd->newBounds = boundsFromBandCenters(cmd->newCentres);
    return cmd;
}

}  // namespace

// Counts every empty entry, including the last group, the last articulation and the Direct
// channel, which PruneEmptyGroupsCmd keeps. A true result is therefore no promise that the
// clean-up removes something.
bool hasEmptyGroups(const ZemEditModel& m)
{
    const Usage u = usageOf(m);
    const auto zero = [](std::int64_t n) { return n == 0; };
    return std::any_of(u.perBand.begin(), u.perBand.end(), zero) ||
           std::any_of(u.perLayer.begin(), u.perLayer.end(), zero) ||
           std::any_of(u.perArticulation.begin(), u.perArticulation.end(), zero);
}

bool PruneEmptyGroupsCmd::apply(ZemEditViewModel& vm)
{
    // The steps are worked out on the first apply only. A redo replays the stored ones in the same
    // order, which relies on the model being back in the state it had then.
    if (built) {
        for (auto& c : subCommands)
            c->apply(vm);
        return true;
    }
    built = true;
    auto& m = vm.model;
    // Only steps that succeeded are kept, so revert does not undo one that never took effect.
    const auto run = [this, &vm](std::unique_ptr<ZemCmd> c) {
        if (c != nullptr && c->apply(vm))
            subCommands.push_back(std::move(c));
    };
    // A kit keeps at least one group and one articulation, whatever is empty.
    for (std::size_t b = m.bands.size(); b-- > 0;)
        if (usageOf(m).perBand[b] == 0 && m.bands.size() > 1)
            run(emptyBandDelete(m, b));
    // The Direct channel stays even without samples: a kit is never written without it.
    const std::vector<std::int32_t> slots = assignRoomSlots(m, false);
    // Going from the end down, a delete shifts only entries already visited, so slots, taken once
    // before the loop, still matches at k. Usage is counted afresh each time because the lists
    // shrink.
    for (std::size_t k = m.layers.size(); k-- > 0;)
        if (usageOf(m).perLayer[k] == 0 && !(k < slots.size() && slots[k] == 0))
            run(DeleteDefCmd::make(m, true, static_cast<std::uint32_t>(k), true));
    // The size is tested at each step: of three empty articulations, 2 and then 1 are deleted and
    // 0 stays.
    for (std::size_t k = m.articulations.size(); k-- > 0;)
        if (usageOf(m).perArticulation[k] == 0 && m.articulations.size() > 1)
            run(DeleteDefCmd::make(m, false, static_cast<std::uint32_t>(k), true));
    // Numbering comes after the deletes, so its vectors have the length of the list that remains.
    if (!articulationTargets.empty() && !m.articulations.empty()) {
        auto number = std::make_unique<NumberArticulationsCmd>();
        bool differs = false;
        for (const Def& d : m.articulations) {
            const auto it = articulationTargets.find(d.id);
            // Only an articulation marked new and listed in the targets changes its id; the others
            // are recorded with their own, which keeps the vectors in step with the list.
            const std::uint64_t target = d.newMark && it != articulationTargets.end() ? it->second : d.id;
            number->oldIds.push_back(d.id);
            number->newIds.push_back(target);
            number->wasNew.push_back(d.newMark ? 1 : 0);
            differs = differs || target != d.id;
        }
        if (differs)
            run(std::move(number));
    }
    return !subCommands.empty();
}

bool PruneEmptyGroupsCmd::revert(ZemEditViewModel& vm)
{
    // Undone last to first, because each step holds positions in the lists as the steps before it
    // left them.
    for (auto it = subCommands.rbegin(); it != subCommands.rend(); ++it)
        (*it)->revert(vm);
    return true;
}

std::uint64_t PruneEmptyGroupsCmd::footprint() const
{
    std::uint64_t bytes = 64;
    for (const auto& c : subCommands)
        bytes += c->footprint();
    return bytes;
}

}  // namespace kv6::ui::zemedit::logic
