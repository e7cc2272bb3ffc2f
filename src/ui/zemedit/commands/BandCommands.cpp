// The band commands: boundaries, rename, delete and add a dynamic group; and the
// manual room partners.
#include "ui/zemedit/commands/ZemCommands.h"

#include "ui/zemedit/model/ZemEditViewModel.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic {

// Shared by the boundary, delete and add commands in both directions. It does not raise editCount:
// SetBoundsCmd does so itself and DeleteBandCmd through structureTouched, so a new caller has to
// see to it too.
void ZemEditViewModel::applyBounds(const std::vector<std::int32_t>& bounds, const std::vector<double>& centres)
{
    model.boundaries = bounds;
    // Centres are matched to bands by position, so a command that inserts or erases a band must do
    // that first. With 3 bands and 2 centres, the third band keeps the centre it had.
    for (std::size_t i = 0; i < model.bands.size() && i < centres.size(); ++i)
        model.bands[i].centre = centres[i];
    model.refreshCenters();
    model.metadataEdited = true;
    ++model.samplesRevision;
    bumpAllBands(model);
}

bool SetBoundsCmd::apply(ZemEditViewModel& vm)
{
    vm.applyBounds(newBounds, newCentres);
    ++vm.model.editCount;
    return true;
}

bool SetBoundsCmd::revert(ZemEditViewModel& vm)
{
    vm.applyBounds(oldBounds, oldCentres);
    ++vm.model.editCount;
    return true;
}

// The band is found by id rather than position, so a rename still hits the right one after bands
// were added or removed. An unknown id returns false with nothing changed.
bool RenameBandCmd::write(ZemEditViewModel& vm, const std::string& text) const
{
    auto& m = vm.model;
    const auto band = std::find_if(m.bands.begin(), m.bands.end(), [this](const Band& b) { return b.id == bandKey; });
    if (band == m.bands.end())
        return false;
    band->name = text;
    bumpBand(m, bandKey);
    ++m.editCount;
    m.metadataEdited = true;
    return true;
}

// ------------------------------------------------------------------- delete a group

namespace {

// The drop target and the dragged boundary go back to -1 because a band has just appeared or
// vanished, and either could refer to the old layout.
void structureTouched(ZemEditModel& m)
{
    ++m.structureRevision;
    ++m.editCount;
    ++m.contentRevision;
    ++m.samplesRevision;
    m.dropTargetBand = -1;
    m.draggedBoundary = -1;
}

}  // namespace

bool DeleteBandCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    // Both keys are looked up before anything moves: a missing one refuses with the
    // kit untouched, so no change is left without its undo step.
    const auto at = std::find(m.bandOrder.begin(), m.bandOrder.end(), bandKey);
    // bands and bandOrder run in parallel: the position found in one is used to erase from the
    // other, so unequal lengths are refused.
    if (at == m.bandOrder.end() || m.bandOrder.size() != m.bands.size())
        return false;
    // The target only matters when samples move. With no moves its key is not looked up, which
    // lets the clean-up delete a group that has no neighbour to name.
    if (!moves.entries.empty() &&
        (targetBandKey == bandKey || std::find(m.bandOrder.begin(), m.bandOrder.end(), targetBandKey) == m.bandOrder.end()))
        return false;
    // Samples leave while their band still exists; erasing it comes after. With bandOrder 5, 7, 9
    // and bandKey 7, p is 1 and entry 1 goes from both lists.
    moves.apply(vm);
    const auto p = static_cast<std::size_t>(std::find(m.bandOrder.begin(), m.bandOrder.end(), bandKey) - m.bandOrder.begin());
    m.bands.erase(m.bands.begin() + static_cast<std::ptrdiff_t>(p));
    m.bandOrder.erase(m.bandOrder.begin() + static_cast<std::ptrdiff_t>(p));
    vm.applyBounds(newBounds, newCentres);
    structureTouched(m);
    return true;
}

bool DeleteBandCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    // An index equal to the size is valid and appends, as when the last band was deleted. A key
    // already present is refused, so no band id occurs twice.
    if (index < 0 || static_cast<std::size_t>(index) > m.bands.size() ||
        std::find(m.bandOrder.begin(), m.bandOrder.end(), bandKey) != m.bandOrder.end())
        return false;
    Band b;
    b.id = bandKey;
    b.name = bandName;
    b.centre = bandCentre;
    b.kitRecord = bandRecord;
    m.bands.insert(m.bands.begin() + index, std::move(b));
    m.bandOrder.insert(m.bandOrder.begin() + index, bandKey);
    // The band has to be back in both lists before its samples return to it, and the old centres
    // are applied once the positions match again.
    moves.revert(vm);
    vm.applyBounds(oldBounds, oldCentres);
    structureTouched(m);
    return true;
}

// ------------------------------------------------------------------- add a group

bool AddBandCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    if (insertPosition < 0 || static_cast<std::size_t>(insertPosition) > m.bands.size() ||
        std::find(m.bandOrder.begin(), m.bandOrder.end(), newId) != m.bandOrder.end())
        return false;
    Band b;
    b.id = newId;
    b.name = bandName;
    m.bands.insert(m.bands.begin() + insertPosition, std::move(b));
    m.bandOrder.insert(m.bandOrder.begin() + insertPosition, newId);
    // Keeps the next free id above the one just used: with nextBandId 4 and newId 6 it becomes 7,
    // while 9 stays 9. Undo does not lower it, so the id is not handed out again while a redo may
    // still need it.
    m.nextBandId = std::max(m.nextBandId, newId + 1);
    vm.applyBounds(newBounds, newCentres);
    bumpCounters(m);
    return true;
}

bool AddBandCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    const auto at = std::find(m.bandOrder.begin(), m.bandOrder.end(), newId);
    if (at == m.bandOrder.end())
        return false;
    const auto p = at - m.bandOrder.begin();
    m.bands.erase(m.bands.begin() + p);
    // The iterator is still good here, since only bands was changed after the search.
    m.bandOrder.erase(at);
    vm.applyBounds(oldBounds, oldCentres);
    bumpCounters(m);
    return true;
}

// ------------------------------------------------------------------- room partners

bool SetRoomPartnersCmd::write(ZemEditViewModel& vm, bool forward) const
{
    auto& m = vm.model;
    for (const Change& c : changes) {
        // An empty value means the room had no manual partner on that side of the change, so its
        // override is erased rather than set to some default.
        const std::optional<std::uint64_t>& value = forward ? c.after : c.before;
        if (value)
            m.partnerOverrides[c.roomId] = *value;
        else
            m.partnerOverrides.erase(c.roomId);
        touchSample(m, c.roomId);
        // The former and the new partner are touched along with the room sample, whichever
        // direction runs, as both gain or lose a link.
        if (c.before)
            touchSample(m, *c.before);
        if (c.after)
            touchSample(m, *c.after);
    }
    ++m.editCount;
    return true;
}

}  // namespace kv6::ui::zemedit::logic
