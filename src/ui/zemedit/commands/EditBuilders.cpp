// The view-model operations that build one kit command each and run it.
#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kv6::ui::zemedit::logic {

// Any non-zero mute byte counts as set. An unknown id or a value the sample already has returns
// false before a command is built, so a click that changes nothing leaves no undo step.
bool ZemEditViewModel::setMuted(std::uint64_t id, bool value)
{
    const Sample* s = model.findSample(id);
    if (s == nullptr || (s->mute != 0) == value)
        return false;
    return execute(std::make_unique<SetFlagCmd>(id, 'm', s->mute != 0, value));
}

bool ZemEditViewModel::setSoloed(std::uint64_t id, bool value)
{
    const Sample* s = model.findSample(id);
    if (s == nullptr || (s->solo != 0) == value)
        return false;
    // The letter picks the field SetFlagCmd writes and the label it shows in the history; mute is
    // left as it is.
    return execute(std::make_unique<SetFlagCmd>(id, 's', s->solo != 0, value));
}

bool ZemEditViewModel::setSortLock(std::uint64_t id, bool value)
{
    const Sample* s = model.findSample(id);
    if (s == nullptr || (s->sortLock != 0) == value)
        return false;
    // The old lock is stored with the new one, since undo writes back what is recorded here rather
    // than toggling.
    return execute(std::make_unique<SetSortLockCmd>(id, s->sortLock != 0, value));
}

bool ZemEditViewModel::assignField(std::uint64_t id, char field, std::uint32_t value)
{
    const Sample* s = model.findSample(id);
    if (s == nullptr || (field != 'l' && field != 'a'))
        return false;
    // The value is a position in the layer or articulation list, so with 4 layers 0 to 3 pass and
    // 4 is refused. An empty list refuses everything.
    if (value >= (field == 'l' ? model.layers.size() : model.articulations.size()))
        return false;
    const auto old = static_cast<std::uint32_t>(field == 'l' ? s->layer : s->articulation);
    if (old == value)
        return false;
    // The new stamp is drawn after the last refusal, so a rejected call uses up no number. Undo
    // puts the sample back under its old serial, which is why both stamps travel in the command.
    const std::uint64_t stamp = model.nextSerial++;
    return execute(std::make_unique<AssignFieldCmd>(id, field, old, value, s->serial, stamp));
}

bool ZemEditViewModel::moveSamples(const std::vector<std::uint64_t>& ids, std::int32_t bandIndex)
{
    // bandOrder is read with an index checked against bands, so the two lists must have the same
    // length.
    if (bandIndex < 0 || static_cast<std::size_t>(bandIndex) >= model.bands.size() ||
        model.bandOrder.size() != model.bands.size())
        return false;
    // The command stores the band's key, not its display position. With bandOrder {7, 3, 9}, index
    // 1 gives key 3.
    const std::uint32_t target = model.bandOrder[static_cast<std::size_t>(bandIndex)];
    std::vector<MoveSamplesCmd::Entry> entries;
    for (const std::uint64_t id : ids) {
        const Sample* s = model.findSample(id);
        // Samples already in the target band keep their stamp and lock. A repeated id is dropped
        // because the model has not changed yet: a second entry would record the same old state
        // again and spend another stamp.
        if (s == nullptr || s->bandId == target ||
            std::any_of(entries.begin(), entries.end(), [id](const MoveSamplesCmd::Entry& e) { return e.id == id; }))
            continue;
        MoveSamplesCmd::Entry e;
        e.id = id;
        e.fromBand = s->bandId;
        e.fromStamp = s->serial;
        e.toBand = target;
        // Stamps are handed out in the order of ids, so the moved samples follow one another in
        // that order.
        e.toStamp = model.nextSerial++;
        e.fromLocked = s->sortLock != 0;
        // A move made here also sets the sort lock. fromLocked keeps the earlier state so that
        // undo can restore it, and applyLock tells MoveSamplesCmd to write the lock at all.
        e.toLocked = true;
        e.applyLock = true;
        entries.push_back(e);
    }
    if (entries.empty())
        return false;
    return execute(std::make_unique<MoveSamplesCmd>(std::move(entries)));
}

bool ZemEditViewModel::setBounds(std::vector<std::int32_t> bounds)
{
    // Boundaries lie between neighbouring bands, so 4 bands need exactly 3. With no bands every
    // list is refused.
    if (bounds == model.boundaries || bounds.size() + 1 != model.bands.size())
        return false;
    // Values must lie in 1 to 126 and rise strictly: {20, 60, 90} passes, {20, 20, 90} fails at
    // the second entry because that band would have no width.
    for (std::size_t i = 0; i < bounds.size(); ++i)
        if (bounds[i] < 1 || bounds[i] > 126 || (i > 0 && bounds[i] <= bounds[i - 1]))
            return false;
    BandCentersResult r = bandCentersFromBounds(bounds);
    // When the centres cannot reproduce the requested bounds exactly, the bounds returned with
    // them are stored instead, so that boundaries and centres describe the same split.
    if (!r.exact && !r.boundaries.empty())
        bounds = r.boundaries;
    return execute(std::make_unique<SetBoundsCmd>(model.boundaries, std::move(bounds), model.centres,
                                                  std::move(r.centres)));
}

// The name is trimmed of spaces and tabs and its first letter raised before it is compared, so
// typing "soft" over "Soft" changes nothing. Text that is only blanks is refused.
bool ZemEditViewModel::renameBand(std::int32_t bandIndex, const std::string& text)
{
    if (bandIndex < 0 || static_cast<std::size_t>(bandIndex) >= model.bands.size())
        return false;
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    // For two blanks, "soft hit" and one blank, first is 2 and the last kept character is at 9, so
    // the length is 9 - 2 + 1 = 8.
    std::string name = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // Plain a to z only; other bytes, such as the start of a UTF-8 letter, stay untouched.
    if (name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    const Band& band = model.bands[static_cast<std::size_t>(bandIndex)];
    if (name == band.name)
        return false;
    return execute(std::make_unique<RenameBandCmd>(band.id, band.name, std::move(name)));
}

bool ZemEditViewModel::deleteBand(std::int32_t b)
{
    auto& m = model;
    // The last remaining band cannot be deleted, because its samples need a neighbour to go to.
    if (b < 0 || static_cast<std::size_t>(b) >= m.bands.size() || m.bands.size() < 2 ||
        m.bandOrder.size() != m.bands.size())
        return false;
    const auto at = static_cast<std::size_t>(b);
    // Samples go to the band below; the lowest band has none below it, so its samples go to band
    // 1.
    const std::size_t t = b > 0 ? at - 1 : 1;
    auto cmd = std::make_unique<DeleteBandCmd>();
    cmd->index = b;
    cmd->bandKey = m.bandOrder[at];
    cmd->targetBandKey = m.bandOrder[t];
    const Band& band = m.bands[at];
    cmd->bandName = band.name;
    cmd->bandCentre = band.centre;
    cmd->bandRecord = band.kitRecord;
    // Every page's samples in the band's display order: by stamp across its buckets.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> live;
    for (const auto& [key, cell] : band.cells)
        for (std::size_t k = 0; k < cell.serials.size(); ++k)
            if (cell.live[k] != 0 && cell.positions[k] < m.samples.size())
                live.emplace_back(cell.serials[k], cell.positions[k]);
    // Pairs sort by serial, then by row position. New stamps are issued in this order, so the
    // samples keep their relative order in the target band even though they came from separate
    // cells.
    std::sort(live.begin(), live.end());
    for (const auto& [serial, position] : live) {
        MoveSamplesCmd::Entry e;
        e.id = m.samples[position].uid;
        e.fromBand = cmd->bandKey;
        e.fromStamp = serial;
        e.toBand = cmd->targetBandKey;
        e.toStamp = m.nextSerial++;
        // applyLock stays false here, so deleting a band leaves each sample's sort lock alone.
        cmd->moves.entries.push_back(e);
    }
    cmd->oldBounds = m.boundaries;
    cmd->newBounds = m.boundaries;
    // The boundary shared with the target band goes. With bounds {30, 60, 90}, deleting band 2
    // drops 60 and band 1 then runs from 30 to 90; deleting band 0 drops 30.
    const std::size_t drop = b > 0 ? at - 1 : 0;
    if (drop < cmd->newBounds.size())
        cmd->newBounds.erase(cmd->newBounds.begin() + static_cast<std::ptrdiff_t>(drop));
    cmd->oldCentres = m.centres;
    BandCentersResult r = bandCentersFromBounds(cmd->newBounds);
    if (!r.exact && !r.boundaries.empty())
        cmd->newBounds = r.boundaries;
    cmd->newCentres = std::move(r.centres);
    return execute(std::move(cmd));
}

bool ZemEditViewModel::addDynamic()
{
    auto& m = model;
    auto cmd = std::make_unique<AddBandCmd>();
    cmd->oldBounds = m.boundaries;
    cmd->oldCentres = m.centres;
    if (m.bands.empty()) {
        cmd->insertPosition = 0;
        // A first band has no boundaries, so newBounds stays empty and only a centre is given.
        cmd->newCentres = {0.5};
    } else {
        const std::vector<std::int32_t>& b = m.boundaries;
        std::size_t widest = 0;
        std::int32_t lo = 0, hi = 127, width = -1;
        for (std::size_t i = 0; i <= b.size(); ++i) {
            const std::int32_t l = i == 0 ? 0 : b[i - 1];
            const std::int32_t h = i == b.size() ? 127 : b[i];
            // Strictly greater, so of equally wide bands the lowest is split. With bounds {40, 80}
            // the widths are 40, 40 and 47, and the top band wins.
            if (h - l > width) {
                width = h - l;
                widest = i;
                lo = l;
                hi = h;
            }
        }
        if (width < 12)
            return false;
        // The midpoint is rounded half up: 80 and 127 give 103.5, so 104. The bounds become {40,
        // 80, 104} and the new band goes in at position 3, above the one it splits. The minimum
        // width of 12 keeps the split clear of both edges.
        const auto split = static_cast<std::int32_t>(std::lround((lo + hi) * 0.5));
        cmd->insertPosition = static_cast<std::int32_t>(widest) + 1;
        cmd->newBounds = b;
        cmd->newBounds.insert(cmd->newBounds.begin() + static_cast<std::ptrdiff_t>(widest), split);
        BandCentersResult r = bandCentersFromBounds(cmd->newBounds);
        if (!r.exact && !r.boundaries.empty())
            cmd->newBounds = r.boundaries;
        cmd->newCentres = std::move(r.centres);
    }
    // Taken after the width check, so a refused call uses no band id.
    cmd->newId = m.nextBandId++;
    return execute(std::move(cmd));
}

bool ZemEditViewModel::setRoomPartners(
    const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>& entries)
{
    // The map keeps one request per room, the last one given, and puts the changes in ascending
    // room id.
    std::map<std::uint64_t, std::optional<std::uint64_t>> wanted;
    for (const auto& [room, partner] : entries)
        if (model.findSample(room) != nullptr)
            wanted[room] = partner;
    std::vector<SetRoomPartnersCmd::Change> changes;
    for (const auto& [room, request] : wanted) {
        const auto it = model.partnerOverrides.find(room);
        // An empty request against an existing override is recorded as a change; against a room
        // without one there is nothing to clear and it is dropped.
        if (it != model.partnerOverrides.end()) {
            if (request && *request == it->second)
                continue;
            changes.push_back({room, it->second, request});
        } else if (request) {
            changes.push_back({room, std::nullopt, request});
        }
    }
    if (changes.empty())
        return false;
    return execute(std::make_unique<SetRoomPartnersCmd>(std::move(changes)));
}

bool ZemEditViewModel::removeSamples(const std::vector<std::uint64_t>& ids)
{
    std::vector<RemoveSamplesCmd::Entry> entries;
    for (const std::uint64_t id : ids) {
        const Sample* s = model.findSample(id);
        if (s == nullptr ||
            std::any_of(entries.begin(), entries.end(), [id](const RemoveSamplesCmd::Entry& e) { return e.id == id; }))
            continue;
        // Band and serial are saved now because undo needs them to put the sample back in its
        // place.
        entries.push_back({id, s->bandId, s->serial});
    }
    if (entries.empty())
        return false;
    return execute(std::make_unique<RemoveSamplesCmd>(std::move(entries)));
}

}  // namespace kv6::ui::zemedit::logic
