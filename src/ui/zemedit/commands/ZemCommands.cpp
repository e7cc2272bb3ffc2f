// The shared steps and the sample commands: add, replace audio, move, reassign, flags,
// sort lock, delete, and the room channel level.
#include "ui/zemedit/commands/ZemCommands.h"

#include "ui/zemedit/model/ZemEditViewModel.h"

#include <algorithm>
#include <numeric>

namespace kv6::ui::zemedit::logic {

void bumpBand(ZemEditModel& m, std::uint32_t bandKey)
{
    // A key that has left bandOrder is skipped, so a deleted band gets no revision.
    if (std::find(m.bandOrder.begin(), m.bandOrder.end(), bandKey) != m.bandOrder.end())
        ++m.bandRevisions[bandKey];
}

void bumpAllBands(ZemEditModel& m)
{
    for (const std::uint32_t key : m.bandOrder)
        ++m.bandRevisions[key];
}

void touchSample(ZemEditModel& m, std::uint64_t id)
{
    // Id 0 stands for no sample. Repeated ids are appended again, not merged.
    if (id != 0)
        m.changedSamples.push_back(id);
}

void bumpCounters(ZemEditModel& m)
{
    ++m.structureRevision;
    ++m.editCount;
    ++m.contentRevision;
    ++m.samplesRevision;
    m.cachedRow = -1;
}

// Each half goes through uint32 first, because widening a negative filter directly would fill the
// upper half with ones. Layer -1 with articulation 2 packs to 0x00000002FFFFFFFF.
std::uint64_t packFilter(const ZemEditModel& m)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.layerFilter)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.articulationFilter)) << 32);
}

void unpackFilter(ZemEditModel& m, std::uint64_t packed)
{
    // The way back through uint32 to int32 turns 0xFFFFFFFF into -1 again.
    m.layerFilter = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed & 0xFFFFFFFFu));
    m.articulationFilter = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32));
}

namespace {

// Used whenever a sample leaves the kit, so neither the selection nor the anchor names an id that
// sampleIndex no longer has. Bringing the sample back does not select it again.
void forgetSelected(ZemEditModel& m, std::uint64_t id)
{
    m.selection.erase(id);
    if (m.anchorId == id)
        m.anchorId = 0;
}

// Reads the measure stored in the row, so call it after that has been written.
void markMeasured(ZemEditModel& m, const Sample& s)
{
    if (isMeasured(s.measure))
        m.pending.erase(s.uid);
    else
        m.pending.insert(s.uid);
}

}  // namespace

// ------------------------------------------------------------------- room channel level

bool SetChannelLevelCmd::write(ZemEditViewModel& vm, double level) const
{
    auto& m = vm.model;
    // The layer is kept as a position, so it is checked against the list as it stands now, on undo
    // as well as on apply.
    if (layer >= m.layers.size())
        return false;
    m.layers[layer].defaultLevel = level;
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- add sample

bool AddSampleCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    // An id that is already live is refused, so the same add cannot be applied twice in a row.
    if (row.uid == 0 || m.sampleIndex.count(row.uid) != 0)
        return false;
    // The first apply appends the row and remembers its slot. Undo leaves the row in samples, so a
    // redo reuses the slot: with 10 rows the sample gets slot 10, and slot 10 again after undo and
    // redo.
    if (rowIndex < 0) {
        rowIndex = static_cast<std::int64_t>(m.samples.size());
        row.kitPosition = static_cast<std::int32_t>(rowIndex);
        m.samples.push_back(row);
    }
    const auto at = static_cast<std::size_t>(rowIndex);
    if (at >= m.samples.size())
        return false;
    m.sampleIndex[row.uid] = static_cast<std::uint32_t>(at);
    // The saved row is written back before placing, because a redo must bring back what revert
    // copied into it and placeSample works on the stored row.
    m.samples[at] = row;
    m.placeSample(m.samples[at], row.bandId, row.serial);
    ++m.sampleCounter;
    // Keeps later ids clear of this one: uid 12 raises a nextUid of 10 to 13. Undo does not lower
    // it, so the id is not handed out again while a redo may still need it.
    m.nextUid = std::max(m.nextUid, row.uid + 1);
    if (audio != nullptr)
        vm.addedAudio[row.uid] = audio;
    bumpBand(m, row.bandId);
    ++m.contentRevision;
    ++m.editCount;
    return true;
}

bool AddSampleCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    Sample* s = m.findSample(row.uid);
    if (s == nullptr)
        return false;
    // A measurement or a save made after the add goes with a redo.
    row.measure = s->measure;
    row.saved = s->saved;
    row.kitPosition = s->kitPosition;
    row.savedAudioIndex = s->savedAudioIndex;
    // The sample leaves its place and the index, but its row stays in the list, so the positions
    // of other rows do not shift.
    m.unplaceSample(*s);
    m.sampleIndex.erase(row.uid);
    forgetSelected(m, row.uid);
    --m.sampleCounter;
    if (audio != nullptr)
        vm.addedAudio.erase(row.uid);
    bumpBand(m, row.bandId);
    ++m.contentRevision;
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- replace audio

ReplaceAudioCmd::AudioState ReplaceAudioCmd::stateOf(const Sample& s)
{
    // level and peak live in the row as valueA and valueB. This copy and write mirror each other
    // field by field; a field added to one has to be added to the other, or undo would lose it.
    AudioState a;
    a.rate = s.rate;
    a.bits = s.bits;
    a.channels = s.channels;
    a.frames = s.frames;
    a.level = s.valueA;
    a.editedAudioIndex = s.editedAudioIndex;
    a.playStart = s.playStart;
    a.playEnd = s.playEnd;
    a.contentHash = s.contentHash;
    a.hasContentHash = s.hasContentHash;
    a.measure = s.measure;
    a.peak = s.valueB;
    return a;
}

bool ReplaceAudioCmd::apply(ZemEditViewModel& vm)
{
    // A measurement taken while a state was in force goes with that state.
    if (const Sample* s = vm.model.findSample(id))
        before.measure = s->measure;
    return write(vm, after);
}

bool ReplaceAudioCmd::revert(ZemEditViewModel& vm)
{
    if (const Sample* s = vm.model.findSample(id))
        after.measure = s->measure;
    return write(vm, before);
}

bool ReplaceAudioCmd::write(ZemEditViewModel& vm, const AudioState& a)
{
    auto& m = vm.model;
    Sample* s = m.findSample(id);
    if (s == nullptr)
        return false;
    s->rate = a.rate;
    s->bits = a.bits;
    s->channels = a.channels;
    s->frames = a.frames;
    s->valueA = a.level;
    s->editedAudioIndex = a.editedAudioIndex;
    // Has to come before the two assignments below, which overwrite the old play range it compares
    // with.
    s->trimEdited = s->trimEdited || s->playStart != a.playStart || s->playEnd != a.playEnd;
    s->playStart = a.playStart;
    s->playEnd = a.playEnd;
    s->contentHash = a.contentHash;
    s->hasContentHash = a.hasContentHash;
    s->measure = a.measure;
    s->valueB = a.peak;
    // An unmeasured state puts the sample back in pending and a measured one takes it out, so undo
    // and redo keep the set in step with the row.
    markMeasured(m, *s);
    ++m.contentRevision;
    ++m.samplesRevision;
    bumpBand(m, s->bandId);
    touchSample(m, id);
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- move samples

bool MoveSamplesCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    for (const Entry& e : entries) {
        Sample* s = m.findSample(e.id);
        // A sample that is gone is passed over and the others still move; the command reports
        // success either way.
        if (s == nullptr)
            continue;
        // The sample is taken out while it still carries its old band and stamp, then placed under
        // the new ones.
        m.unplaceSample(*s);
        m.placeSample(*s, e.toBand, e.toStamp);
        if (e.applyLock)
            s->sortLock = e.toLocked ? 1 : 0;
    }
    // Entries may come from several bands, so every band is bumped once instead of tracking which
    // ones changed.
    bumpAllBands(m);
    ++m.editCount;
    return true;
}

bool MoveSamplesCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    // Old stamps go back in ascending order, so each lands in its old slot order.
    std::vector<std::size_t> order(entries.size());
    // Positions are sorted rather than the entries, which a redo needs in their original order.
    // Old stamps {9, 4, 6} are visited as 1, 2, 0.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return entries[a].fromStamp < entries[b].fromStamp; });
    for (const std::size_t k : order) {
        const Entry& e = entries[k];
        Sample* s = m.findSample(e.id);
        if (s == nullptr)
            continue;
        m.unplaceSample(*s);
        m.placeSample(*s, e.fromBand, e.fromStamp);
        if (e.applyLock)
            s->sortLock = e.fromLocked ? 1 : 0;
    }
    bumpAllBands(m);
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- reassign

bool AssignFieldCmd::write(ZemEditViewModel& vm, std::uint32_t value, std::uint64_t stamp) const
{
    auto& m = vm.model;
    Sample* s = m.findSample(id);
    if (s == nullptr || (field != 'l' && field != 'a'))
        return false;
    // Checked again here because the lists can differ from when the command was built, and the
    // same write serves undo.
    if (value >= (field == 'l' ? m.layers.size() : m.articulations.size()))
        return false;
    // The sample must be unplaced before its layer or articulation changes, so that it is taken
    // out under the values it was placed with. It then returns to the same band with the given
    // stamp.
    m.unplaceSample(*s);
    if (field == 'l')
        s->layer = static_cast<std::int32_t>(value);
    else
        s->articulation = static_cast<std::int32_t>(value);
    m.placeSample(*s, s->bandId, stamp);
    bumpBand(m, s->bandId);
    touchSample(m, id);
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- flags and lock

bool SetFlagCmd::write(ZemEditViewModel& vm, bool value) const
{
    auto& m = vm.model;
    Sample* s = m.findSample(id);
    if (s == nullptr || (field != 'm' && field != 's'))
        return false;
    (field == 'm' ? s->mute : s->solo) = value ? 1 : 0;
    // A flag does not affect placement, so no band or placement revision is bumped; the touched id
    // carries the change.
    touchSample(m, id);
    ++m.editCount;
    return true;
}

bool SetSortLockCmd::write(ZemEditViewModel& vm, bool value) const
{
    auto& m = vm.model;
    Sample* s = m.findSample(id);
    if (s == nullptr)
        return false;
    s->sortLock = value ? 1 : 0;
    // Unlike mute and solo, the lock bumps the placement revision, which re-indexing watches.
    ++m.samplesRevision;
    touchSample(m, id);
    ++m.editCount;
    return true;
}

// ------------------------------------------------------------------- delete samples

bool RemoveSamplesCmd::apply(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    m.samplesRemoved = true;
    for (const Entry& e : entries) {
        Sample* s = m.findSample(e.id);
        if (s == nullptr)
            continue;
        m.unplaceSample(*s);
        // Only the index entry goes. The row stays in samples, which keeps other rows' positions
        // valid and leaves revert something to find.
        m.sampleIndex.erase(e.id);
        forgetSelected(m, e.id);
        --m.sampleCounter;
        bumpBand(m, e.bandKey);
    }
    ++m.contentRevision;
    ++m.editCount;
    return true;
}

bool RemoveSamplesCmd::revert(ZemEditViewModel& vm)
{
    auto& m = vm.model;
    for (const Entry& e : entries) {
        // A sample that is already live is skipped, otherwise it would be placed and counted
        // twice.
        if (m.sampleIndex.count(e.id) != 0)
            continue;
        // findSample is no help once the index entry is gone, so the rows are searched by uid. The
        // offset found becomes the index entry again: the row at offset 37 is indexed as 37.
        const auto row = std::find_if(m.samples.begin(), m.samples.end(),
                                      [&e](const Sample& s) { return s.uid == e.id; });
        if (row == m.samples.end())
            continue;
        m.sampleIndex[e.id] = static_cast<std::uint32_t>(row - m.samples.begin());
        // The recorded band and stamp are used, so the sample returns to its old place rather than
        // to the end.
        m.placeSample(*row, e.bandKey, e.stamp);
        ++m.sampleCounter;
        bumpBand(m, e.bandKey);
    }
    ++m.contentRevision;
    ++m.editCount;
    return true;
}

}  // namespace kv6::ui::zemedit::logic
