/*
 * Loads a kit source into layers, articulations, dynamic bands and samples, and answers which
 * samples of a band the view filter shows. Samples sit in one vector, `sampleIndex` maps a uid to
 * its position there, and each band keeps cells by layer and articulation with slots sorted by
 * serial. A counting tree beside the slots gives group counts and positions without walking each
 * sample. Placing needs the uid in the index first; unplacing needs the band, layer, articulation
 * and serial the sample was placed with.
 */
#include "ui/zemedit/model/ZemEditModel.h"

#include "library/core/FloatEntry.h"
#include "library/core/Names.h"
#include "runtime/DiagLog.h"
#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/model/DataSources.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit::logic {

// ------------------------------------------------------------------- the cell index

namespace {

std::size_t lowBit(std::size_t i) { return i & (~i + 1); }

}  // namespace

// Sums the live flags of the first `count` slots by clearing the lowest set bit each round. For 6
// it adds node 6 (slots 4 and 5) and node 4 (slots 0 to 3), so the steps grow with the set bits of
// `count`.
std::int32_t Cell::prefix(std::size_t count, std::uint64_t& steps) const
{
    std::int32_t sum = 0;
    for (std::size_t i = count; i > 0; i &= i - 1) {
        sum += liveCounts[i - 1];
        ++steps;
    }
    return sum;
}

// Adds `delta` to each node that covers `slot`: for slot 4 of 8 these are nodes 5, 6 and 8.
// `liveTotal` and `live` are left to the caller.
void Cell::addAt(std::size_t slot, std::int32_t delta, std::uint64_t& steps)
{
    for (std::size_t i = slot + 1; i <= liveCounts.size(); i += lowBit(i)) {
        liveCounts[i - 1] += delta;
        ++steps;
    }
}

// Grows the tree by one node without a rebuild. The new node covers the slots from `n & (n + 1)`
// to n, so its sum is a difference of two prefixes plus the new flag. With n = 3 that is slots 0
// to 3; with n = 4 it is slot 4 alone.
void Cell::appendFlag(std::uint8_t flag, std::uint64_t& steps)
{
    const std::size_t n = liveCounts.size();
    const std::int32_t f = flag != 0 ? 1 : 0;
    liveCounts.push_back(prefix(n, steps) - prefix(n & (n + 1), steps) + f);
    liveTotal += f;
}

void Cell::rebuild(std::uint64_t& steps)
{
    liveCounts.assign(live.size(), 0);
    liveTotal = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
        const std::int32_t f = live[i] != 0 ? 1 : 0;
        liveTotal += f;
        liveCounts[i] += f;
        // By the time a node is reached, its children have already added their sums, so it can
        // pass its own total up to its parent. Node 6 hands on to node 8; a parent past the end is
        // skipped.
        const std::size_t parent = (i + 1) + lowBit(i + 1);
        if (parent <= liveCounts.size())
            liveCounts[parent - 1] += liveCounts[i];
        ++steps;
    }
}

// First slot whose serial is not below `serial`, or the slot count when all are below. It relies
// on `serials` being sorted, dead slots included.
std::size_t Cell::lowerSlot(std::uint64_t serial, std::uint64_t& steps) const
{
    std::size_t lo = 0, hi = serials.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        ++steps;
        if (serials[mid] < serial)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ------------------------------------------------------------------- kit row readers

RoomLinks readRoomLinks(const fmt::KeptKeys& extras)
{
    RoomLinks links;
    const auto it = std::find_if(extras.begin(), extras.end(), [](const fmt::CborMapEntry& e) { return e.key == 26; });
    if (it == extras.end())
        return links;
    fmt::CborReader reader(it->bytes);
    auto n = reader.enterArray();
    if (!n.ok() || *n != 3)
        return links;
    // Read into a local array so that a bad third id leaves `links` at its defaults instead of
    // half filled.
    std::array<std::uint64_t, 3> ids{};
    for (auto& id : ids) {
        auto v = reader.readUnsigned();
        if (!v.ok())
            return links;
        id = *v;
    }
    if (!reader.finish().ok())
        return links;
    links.ids = ids;
    links.ok = true;
    return links;
}

// Returns the stored measurement only when it was made for this audio: the content hash, the
// format and the play range must match the sample. Those fields of `s` must therefore be filled
// before the call.
HitStrength readStoredMeasurement(const fmt::KeptKeys& extras, const Sample& s)
{
    HitStrength none;
    if (!s.hasContentHash)
        return none;
    const auto it = std::find_if(extras.begin(), extras.end(), [](const fmt::CborMapEntry& e) { return e.key == 1002; });
    if (it == extras.end())
        return none;
    fmt::CborReader reader(it->bytes);
    auto n = reader.enterArray();
    if (!n.ok() || *n != 11)
        return none;
    auto version = reader.readUnsigned();
    if (!version.ok() || *version != 1)
        return none;
    auto flag = reader.readBool();
    auto value = flag.ok() ? reader.readFloat() : fmt::Result<double>(fmt::Error{});
    if (!flag.ok() || !value.ok() || !std::isfinite(*value))
        return none;
    auto position = reader.readUnsigned();
    if (!position.ok())
        return none;
    auto hash = reader.readBytes();
    if (!hash.ok() || hash->size() != 16 || !std::equal(hash->begin(), hash->end(), s.contentHash.begin()))
        return none;
    for (const std::uint64_t expected : {s.rate, s.bits, s.channels, s.frames, s.playStart, s.playEnd}) {
        auto v = reader.readUnsigned();
        if (!v.ok() || *v != expected)
            return none;
    }
    if (!reader.finish().ok())
        return none;
    HitStrength m;
    // A false flag means measured without a usable strength: `valid` and `strengthDb` keep their
    // defaults, and the position is kept without the range test.
    if (!*flag) {
        m.measured = true;
        m.onsetFrame = *position;
        return m;
    }
    if (*position < s.playStart || *position >= s.playEnd)
        return none;
    m.measured = true;
    m.valid = true;
    m.strengthDb = *value;
    m.onsetFrame = *position;
    return m;
}

std::uint8_t readSortLock(const fmt::KeptKeys& extras)
{
    const auto it = std::find_if(extras.begin(), extras.end(), [](const fmt::CborMapEntry& e) { return e.key == 1003; });
    if (it == extras.end())
        return 0;
    fmt::CborReader reader(it->bytes);
    auto v = reader.readBool();
    if (!v.ok() || !reader.finish().ok())
        return 0;
    return *v ? 1 : 0;
}

// ------------------------------------------------------------------- the model

void ZemEditModel::clear()
{
    kitName.clear();
    drumType = 5;
    layers.clear();
    articulations.clear();
    bands.clear();
    bandOrder.clear();
    boundaries.clear();
    centres.clear();
    samples.clear();
    acceptedRules.clear();
    pending.clear();
    predictions.clear();
    pairLinks.clear();
    partnerOverrides.clear();
    sampleIndex.clear();
    selection.clear();
    selectAll = 0;
    anchorId = 0;
    recentClicks.clear();
    bandRevisions.clear();
    changedSamples.clear();
    history.clear();
    metadataEdited = false;
    samplesRemoved = false;
    definitionsChanged = false;
    cachedRow = -1;
    // Revisions go up instead of back to 0, so a value stamped with an older revision does not
    // match the emptied model.
    ++contentRevision;
    ++samplesRevision;
    indexedRevision = kNoRevision;
    sampleCounter = 0;
    highestUid = 0;
    nextUid = 1;
    nextSerial = 1;
    layerFilter = -1;
    articulationFilter = -1;
    dropTargetBand = -1;
    draggedBoundary = -1;
    pendingBoundaries.clear();
    loaded = 0;
}

namespace {

// Velocities are 1..127, so at most 127 groups get boundaries that strictly increase.
constexpr std::size_t kMaxBands = 127;

// Order -1 sets this layer apart from those read from the kit, and second code 0 makes
// `assignRoomSlots` give it slot 0 when the maker mode is off.
Def defaultLayer()
{
    Def d;
    d.id = 1;
    d.name = "Direct";
    d.order = -1;
    d.secondCode = 0;
    return d;
}

Def defaultArticulation()
{
    Def d;
    d.id = 1;
    d.name = "CENTER";
    d.order = -1;
    return d;
}

// A missing or unknown id falls back to position 0, which exists because an empty layer or
// articulation list gets a default entry first.
std::int32_t positionOf(const std::unordered_map<std::uint64_t, std::int32_t>& ids, const std::optional<std::uint64_t>& id)
{
    if (!id)
        return 0;
    const auto it = ids.find(*id);
    return it == ids.end() ? 0 : it->second;
}

}  // namespace

void ZemEditModel::fillFromSource(const ZemEditDataSource& source)
{
    // `clear` leaves `nextBandId` as it is, so bands of a reloaded kit get ids the earlier ones
    // did not have.
    clear();
    const fmt::Zem6Model& k = source.model();
    kitName = k.mtad.instrument_name.value_or("");
    drumType = static_cast<std::uint8_t>(lib::drumTypeFromName(k.mtad.drum_type.value_or("")));

    for (const auto& row : k.mtad.layers) {
        Def d;
        d.id = row.id;
        d.name = row.name ? *row.name : "Layer " + std::to_string(row.id);
        d.order = static_cast<std::int32_t>(layers.size());
        d.channelCode = row.room_channel;
        d.recordedLevel = row.level;
        d.roomFlag = row.room_channel && *row.room_channel >= 1 && *row.room_channel <= 3 ? 1 : 0;
        layers.push_back(std::move(d));
    }
    if (layers.empty())
        layers.push_back(defaultLayer());
    for (const auto& row : k.mtad.articulations) {
        Def d;
        d.id = row.id;
        d.name = row.name ? *row.name : "Art " + std::to_string(row.id);
        d.order = static_cast<std::int32_t>(articulations.size());
        articulations.push_back(std::move(d));
    }
    if (articulations.empty())
        articulations.push_back(defaultArticulation());

    const std::size_t rows = k.mtad.dynamics.size();
    if (rows > 0) {
        const std::size_t m = std::min(rows, kMaxBands);
        if (rows > kMaxBands) {
            std::size_t dropped = 0;
            for (const auto& row : k.mtad.dynamics)
                dropped += row.band > kMaxBands ? 1 : 0;
            diag::appendLine("zem editor: kit \"" + kitName + "\" has " + std::to_string(rows) +
                             " dynamic groups; kept " + std::to_string(m) + ", dropped " + std::to_string(dropped) +
                             " numbered above " + std::to_string(kMaxBands));
        }
        // Rows are placed by their band number, not their order in the file. A number outside 1..m
        // is passed over, a repeated number keeps the last row, and a gap becomes a default band.
        std::vector<const fmt::DynamicsEntry*> slots(m, nullptr);
        for (const auto& row : k.mtad.dynamics)
            if (row.band >= 1 && row.band <= m)
                slots[row.band - 1] = &row;
        for (std::size_t slot = 0; slot < m; ++slot) {
            Band b;
            b.id = nextBandId++;
            bandOrder.push_back(b.id);
            // The middle of an even split: slot 1 of 4 gives 1.5 / 4 = 0.375.
            const double even = (static_cast<double>(slot) + 0.5) / static_cast<double>(m);
            if (const auto* row = slots[slot]) {
                b.kitRecord = *row;
                b.name = row->name ? *row->name : "Band " + std::to_string(slot + 1);
                const auto found = fmt::findFloatEntry(row->kept_keys);
                if (found.found)
                    b.centre = found.value;
                else if (row->range_lo && row->range_hi)
                    b.centre = (*row->range_lo + *row->range_hi) / 2.0;
                else
                    b.centre = even;
            } else {
                b.name = "Band " + std::to_string(slot + 1);
                b.centre = even;
            }
            bands.push_back(std::move(b));
        }
    } else {
        Band b;
        b.id = nextBandId++;
        b.name = "Full";
        b.centre = 0.5;
        bandOrder.push_back(b.id);
        bands.push_back(std::move(b));
    }
    refreshCenters();
    boundaries = boundsFromBandCenters(centres);

    std::unordered_map<std::uint64_t, std::int32_t> layerIds, articulationIds;
    // Walking backwards lets the first of several rows with the same id win, since each earlier
    // row overwrites the later one.
    for (std::size_t i = layers.size(); i-- > 0;)
        layerIds[layers[i].id] = static_cast<std::int32_t>(i);
    for (std::size_t i = articulations.size(); i-- > 0;)
        articulationIds[articulations[i].id] = static_cast<std::int32_t>(i);

    samples.reserve(k.samples.size());
    sampleIndex.reserve(k.samples.size());
    for (std::size_t i = 0; i < k.samples.size(); ++i) {
        const fmt::SmplEntry& row = k.samples[i];
        Sample s;
        s.uid = row.uid;
        s.name = row.name.value_or("");
        s.layer = positionOf(layerIds, row.layer);
        s.articulation = positionOf(articulationIds, row.articulation);
        const std::uint64_t n = row.band.value_or(0);
        // Band numbers count from 1. None or 0 goes to the first band and a number past the end to
        // the last: 9 with 3 bands gives index 2.
        const std::size_t bandAt = n == 0 ? 0 : std::min<std::uint64_t>(n, bandOrder.size()) - 1;
        s.bandId = bandOrder[bandAt];
        s.serial = nextSerial++;
        s.valueA = row.aux13 ? *row.aux13 : row.aux12.value_or(0.0);
        s.valueB = row.aux12.value_or(0.0);
        if (row.plain_hash) {
            s.contentHash = *row.plain_hash;
            s.hasContentHash = true;
        }
        s.roomPartners = readRoomLinks(row.kept_keys).ids;
        s.sortLock = readSortLock(row.kept_keys);
        s.valueC = row.aux14.value_or(0.0);
        s.valueD = row.aux15.value_or(0.0);
        s.mute = row.aux17.value_or(false) ? 1 : 0;
        s.solo = row.aux18.value_or(false) ? 1 : 0;
        s.rate = row.rate.value_or(44100);
        s.bits = row.bits.value_or(16);
        s.channels = row.channels.value_or(1);
        s.frames = row.frames.value_or(0);
        s.playStart = row.playback_start.value_or(0);
        s.playEnd = row.playback_end.value_or(s.frames);
        // Must follow the hash, format and play range above, which the stored measurement is
        // checked against.
        s.measure = readStoredMeasurement(row.kept_keys, s);
        s.kitPosition = static_cast<std::int32_t>(i);
        highestUid = std::max(highestUid, s.uid);
        const auto position = static_cast<std::uint32_t>(samples.size());
        // The index entry has to exist before `placeSample`, which looks the position up by uid
        // and otherwise stops without a slot. When two rows share a uid, the entry ends at the
        // later one.
        sampleIndex[s.uid] = position;
        samples.push_back(std::move(s));
        Sample& placed = samples.back();
        placeSample(placed, placed.bandId, placed.serial);
        ++sampleCounter;
        ++placedCounter;
    }
    // Takes the larger of the two so that the next uid lies above those in the file, even when the
    // file's own counter lags behind.
    nextUid = std::max(highestUid + 1, k.mtad.next_uid);
    loaded = 1;
    ++structureRevision;
    ++editCount;
    ++contentRevision;
    ++samplesRevision;
    dropTargetBand = -1;
    draggedBoundary = -1;
    savedCount = editCount;
}

void ZemEditModel::refreshCenters()
{
    centres.clear();
    centres.reserve(bands.size());
    for (const auto& b : bands)
        centres.push_back(b.centre);
}

std::int32_t ZemEditModel::bandPosition(std::uint32_t bandId) const
{
    // `rowLabel` and `ordinalInGroup` use the result as an index into `bands`, so both lists must
    // keep the same order.
    for (std::size_t i = 0; i < bandOrder.size(); ++i)
        if (bandOrder[i] == bandId)
            return static_cast<std::int32_t>(i);
    return -1;
}

Sample* ZemEditModel::findSample(std::uint64_t uid)
{
    const auto it = sampleIndex.find(uid);
    return it == sampleIndex.end() || it->second >= samples.size() ? nullptr : &samples[it->second];
}

const Sample* ZemEditModel::findSample(std::uint64_t uid) const
{
    return const_cast<ZemEditModel*>(this)->findSample(uid);
}

// Puts the sample into the cell of its band, layer and articulation and keeps the tree and
// `pending` in step. The band id and serial are written even when the band or index entry is
// missing.
void ZemEditModel::placeSample(Sample& s, std::uint32_t bandId, std::uint64_t serial)
{
    s.bandId = bandId;
    s.serial = serial;
    const auto band = std::find_if(bands.begin(), bands.end(), [bandId](const Band& b) { return b.id == bandId; });
    if (band == bands.end())
        return;
    const auto found = sampleIndex.find(s.uid);
    if (found == sampleIndex.end())
        return;
    const std::uint32_t position = found->second;
    Cell& cell = band->cells[cellKey(s.layer, s.articulation)];
    if (cell.serials.empty() || serial > cell.serials.back()) {
        cell.serials.push_back(serial);
        cell.positions.push_back(position);
        cell.live.push_back(1);
        cell.appendFlag(1, cellSteps);
    } else {
        const std::size_t slot = cell.lowerSlot(serial, cellSteps);
        // A removed sample left its slot behind, so bringing it back under the same serial only
        // flips the flag, without moving later slots.
        if (cell.serials[slot] == serial && cell.live[slot] == 0) {
            cell.live[slot] = 1;
            cell.positions[slot] = position;
            cell.addAt(slot, 1, cellSteps);
            ++cell.liveTotal;
        } else if (cell.serials[slot] == serial) {
            // Already live: a second slot would count the sample twice.
            jassertfalse;
            cell.positions[slot] = position;
        } else {
            // An insert shifts the later slots, and tree nodes are tied to slot numbers, so the
            // counts have to be rebuilt.
            const auto at = static_cast<std::ptrdiff_t>(slot);
            cell.serials.insert(cell.serials.begin() + at, serial);
            cell.positions.insert(cell.positions.begin() + at, position);
            cell.live.insert(cell.live.begin() + at, 1);
            cell.rebuild(cellSteps);
        }
    }
    // `shownPositions` takes this as the upper end of its search, so it must not lie below a
    // placed serial.
    band->highestSerial = std::max(band->highestSerial, serial);
    nextSerial = std::max(nextSerial, serial + 1);
    if (isMeasured(s.measure))
        pending.erase(s.uid);
    else
        pending.insert(s.uid);
    ++samplesRevision;
}

// Marks the slot dead instead of erasing it, so the other slots keep their numbers and the tree
// changes along one path. The revision rises even when no slot is found.
void ZemEditModel::unplaceSample(const Sample& s)
{
    pending.erase(s.uid);
    ++samplesRevision;
    const auto band = std::find_if(bands.begin(), bands.end(), [&s](const Band& b) { return b.id == s.bandId; });
    if (band == bands.end())
        return;
    const auto it = band->cells.find(cellKey(s.layer, s.articulation));
    if (it == band->cells.end())
        return;
    Cell& cell = it->second;
    const std::size_t slot = cell.lowerSlot(s.serial, cellSteps);
    if (slot >= cell.serials.size() || cell.serials[slot] != s.serial || cell.live[slot] == 0)
        return;
    cell.live[slot] = 0;
    cell.addAt(slot, -1, cellSteps);
    --cell.liveTotal;
}

// ------------------------------------------------------------------- labels and group order

std::string rowLabel(const ZemEditModel& model, const Sample& sample, std::int32_t ordinal)
{
    if (!sample.name.empty())
        return sample.name;
    const std::int32_t at = model.bandPosition(sample.bandId);
    const std::string base = at >= 0 && static_cast<std::size_t>(at) < model.bands.size() ? model.bands[at].name : "Sample";
    // The ordinal counts from 0 and the label from 1: 2 in band "Full" gives "Full 3". Widening
    // first keeps the largest 32-bit ordinal from overflowing.
    return base + " " + std::to_string(static_cast<std::int64_t>(ordinal) + 1);
}

bool passesFilter(const ZemEditModel& model, const Sample& s)
{
    return (model.layerFilter < 0 || s.layer == model.layerFilter) &&
           (model.articulationFilter < 0 || s.articulation == model.articulationFilter);
}

namespace {

// The key holds the layer from bit 20 up and the articulation in the low 20 bits: 2097155 is layer
// 2, articulation 3. The articulation filter is masked to the same width before comparing.
bool cellMatches(const ZemEditModel& model, std::uint64_t key)
{
    const auto layer = static_cast<std::int64_t>(key >> 20);
    const auto articulation = static_cast<std::int64_t>(key & 0xFFFFFu);
    return (model.layerFilter < 0 || layer == model.layerFilter) &&
           (model.articulationFilter < 0 || articulation == (model.articulationFilter & 0xFFFFF));
}

// The cells of a band that the view filter shows.
void matchingCells(const ZemEditModel& model, const Band& band, std::vector<const Cell*>& out)
{
    out.clear();
    for (const auto& [key, cell] : band.cells) {
        ++model.cellSteps;
        if (cellMatches(model, key))
            out.push_back(&cell);
    }
}

// Live slots with a serial below `serial`, over the cells.
std::int64_t liveBelow(const std::vector<const Cell*>& cells, std::uint64_t serial, std::uint64_t& steps)
{
    std::int64_t n = 0;
    for (const Cell* c : cells)
        n += c->prefix(c->lowerSlot(serial, steps), steps);
    return n;
}

}  // namespace

std::int32_t shownCount(const ZemEditModel& model, std::int32_t bandIndex)
{
    if (bandIndex < 0 || static_cast<std::size_t>(bandIndex) >= model.bands.size())
        return 0;
    std::int32_t n = 0;
    for (const auto& [key, cell] : model.bands[static_cast<std::size_t>(bandIndex)].cells) {
        ++model.cellSteps;
        if (cellMatches(model, key))
            n += cell.liveTotal;
    }
    return n;
}

// Appends up to `count` positions in serial order to `out`, without clearing it. Bisection finds
// the starting serial and a merge goes on from there, so a large `first` does not walk the rows
// above.
void shownPositions(const ZemEditModel& model, std::int32_t bandIndex, std::int32_t first, std::int32_t count,
                    std::vector<std::uint32_t>& out)
{
    if (bandIndex < 0 || static_cast<std::size_t>(bandIndex) >= model.bands.size() || count <= 0 || first < 0)
        return;
    const Band& band = model.bands[static_cast<std::size_t>(bandIndex)];
    std::vector<const Cell*> cells;
    matchingCells(model, band, cells);
    if (cells.empty())
        return;
    // The serial of group position `first`: the smallest s with more than `first`
    // live slots at or below it.
    std::uint64_t lo = 0, hi = band.highestSerial + 1;
    if (liveBelow(cells, hi, model.cellSteps) <= first)
        return;
    // Throughout the loop, `hi` has more than `first` live slots at or below it and `lo` has not.
    // With live serials 2, 5 and 9 and `first` = 1, the search from 0 and 10 ends at `hi` = 5.
    while (lo + 1 < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (liveBelow(cells, mid + 1, model.cellSteps) > first)
            hi = mid;
        else
            lo = mid;
    }
    // Merge the cells from that serial on.
    std::vector<std::size_t> at(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        at[i] = cells[i]->lowerSlot(hi, model.cellSteps);
    for (std::int32_t taken = 0; taken < count;) {
        std::size_t best = cells.size();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Dead slots are stepped over here, as they stay in the list after a removal. The cell
            // whose next live serial is smallest goes next.
            while (at[i] < cells[i]->serials.size() && cells[i]->live[at[i]] == 0)
                ++at[i];
            if (at[i] < cells[i]->serials.size() &&
                (best == cells.size() || cells[i]->serials[at[i]] < cells[best]->serials[at[best]]))
                best = i;
        }
        if (best == cells.size())
            return;
        out.push_back(cells[best]->positions[at[best]]);
        ++at[best];
        ++taken;
        ++model.cellSteps;
    }
}

std::uint32_t ordinalInGroup(const ZemEditModel& model, const Sample& sample)
{
    // Counts the shown live slots with a smaller serial, so the result is the zero-based row of a
    // shown sample. A band that is not found also gives 0.
    const std::int32_t at = model.bandPosition(sample.bandId);
    if (at < 0 || static_cast<std::size_t>(at) >= model.bands.size())
        return 0;
    std::vector<const Cell*> cells;
    matchingCells(model, model.bands[static_cast<std::size_t>(at)], cells);
    return static_cast<std::uint32_t>(liveBelow(cells, sample.serial, model.cellSteps));
}

bool isIndexed(const ZemEditModel& model, std::size_t position)
{
    if (position >= model.samples.size())
        return false;
    // When two rows share a uid, the index names just one of them, and the other position answers
    // false.
    const auto it = model.sampleIndex.find(model.samples[position].uid);
    return it != model.sampleIndex.end() && it->second == position;
}

}  // namespace kv6::ui::zemedit::logic
