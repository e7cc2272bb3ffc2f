// The overlay's structure: band columns and boundary editors rebuilt from the working
// model, the derived sample maps, and the view filter after added audio.
#include "ui/zemedit/ZemEditOverlay.h"

#include <algorithm>
#include <unordered_map>

namespace kv6::ui::zemedit {

// The callbacks capture the overlay itself, so a column must not outlive it. Groups are passed by
// index and samples by id; pairing information is offered only in maker mode.
void ZemEditOverlay::wireColumn(BandColumn& column)
{
    column.onDeleteGroup = [this](std::int32_t g) { confirmDeleteBand(g); };
    column.onGroupMenu = [this](std::int32_t g, juce::Point<int> screen) { showBandMenu(g, screen); };
    column.onRenameGroup = [this](std::int32_t g, const juce::String& name) { renameGroup(g, name); };
    column.onChipClick = [this](std::uint64_t id, juce::ModifierKeys mods) { selectByClick(id, mods); };
    column.onChipAudition = [this](std::uint64_t id) { auditionSample(id); };
    column.onChipMuteToggle = [this](std::uint64_t id, bool muted) { setSampleMuted(id, muted); };
    column.onChipDragMove = [this](std::uint64_t id, juce::Point<int> screen) { dragChip(id, screen); };
    column.onChipDragEnd = [this](std::uint64_t id, bool commit) { endChipDrag(id, commit); };
    column.onChipMenu = [this](std::uint64_t id, juce::Point<int> screen) { showChipMenu(id, screen); };
    column.onBackgroundClick = [this] { clearSelection(); };
    column.onChipDoubleClick = [this](std::uint64_t id) { openSampleEditor(id); };
    if (makerMode)
        column.pairingOf = [this](std::uint64_t id) { return pairingOfSample(id); };
}

// Throws away the columns and editors and builds them again from the model. Pointers to old ones
// are invalid afterwards, so a callback that leads here must not touch its column again.
void ZemEditOverlay::rebuildStructure()
{
    auto& m = viewModel.model;
    reindexSamples(m);
    while (!bandColumns.empty())
        bandColumns.pop_back();
    bandColumns.shrink_to_fit();
    while (!boundaryEditors.empty())
        boundaryEditors.pop_back();
    boundaryEditors.shrink_to_fit();
    // The counts stay at zero until the new components exist, and remain so when no kit is loaded.
    structureSignature = {m.structureRevision, 0, 0};
    if (!viewModel.isLoaded()) {
        // A failed load leaves the previous kit in the model: nothing of it is shown.
        caption = CaptionRecord{};
        captionPanel.repaint();
        updateHeader();
        refreshFilterStrips();
        refreshLevelButton();
        resized();
        repaint();
        return;
    }
    for (std::size_t g = 0; g < m.bands.size(); ++g) {
        auto column = std::make_unique<BandColumn>();
        column->groupIndex = static_cast<std::int32_t>(g);
        column->accent = accent;
        column->triggers = &triggers;
        wireColumn(*column);
        bandContent.addAndMakeVisible(*column);
        bandColumns.push_back(std::move(column));
    }
    // Editors are added after the columns, so they lie in front of them and receive the mouse
    // first. Each carries its position in the boundary list, which the drag callbacks hand back.
    for (std::size_t k = 0; k < m.boundaries.size(); ++k) {
        auto editor = std::make_unique<BoundaryEditor>(static_cast<int>(k));
        editor->velocityAtX = [this](float x) { return velocityAtX(x); };
        editor->onDragStart = [this](int i) { beginBoundaryDrag(i); };
        editor->onDrag = [this](int i, int v) { dragBoundary(i, v); };
        editor->onDragEnd = [this](int i) { commitBoundaryDrag(i); };
        bandContent.addAndMakeVisible(*editor);
        boundaryEditors.push_back(std::move(editor));
    }
    structureSignature = {m.structureRevision, bandColumns.size(), boundaryEditors.size()};
    updateHeader();
    refreshFilterStrips();
    // The new components have no bounds until this layout, so it comes before the refresh.
    resized();
    refreshFromModel();
}

// Rebuilds two maps keyed by sample id: the predicted group placement and the pair set's
// representative. Both are left empty while a measure is pending or when the grouping function is
// absent or returns a result of the wrong length.
void ZemEditOverlay::reindexSamples(logic::ZemEditModel& m)
{
    // Only samplesRevision is compared, so a change to the samples that does not move it leaves
    // the maps as they were.
    if (m.indexedRevision == m.samplesRevision)
        return;
    m.indexedRevision = m.samplesRevision;
    const auto none = [&m] {
        m.predictions.clear();
        m.pairLinks.clear();
    };
    // One unmeasured sample is enough to empty both maps.
    if (!m.pending.empty())
        return none();

    std::unordered_map<std::uint32_t, std::uint64_t> groupOf;
    for (std::size_t i = 0; i < m.bandOrder.size(); ++i)
        groupOf.emplace(m.bandOrder[i], i);
    std::vector<logic::GroupingSample> records;
    std::vector<std::uint8_t> roomFlags;
    // Record position per sample-list position; -1 for samples without a record.
    std::vector<std::int64_t> recordAt(m.samples.size(), -1);
    records.reserve(m.samples.size());
    roomFlags.reserve(m.samples.size());
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        const logic::Sample& s = m.samples[i];
        const auto group = groupOf.find(s.bandId);
        if (!logic::isIndexed(m, i) || group == groupOf.end())
            continue;
        logic::GroupingSample r;
        r.uid = s.uid;
        r.articulation = static_cast<std::uint32_t>(s.articulation);
        r.group = static_cast<std::int64_t>(group->second);
        r.strength = s.measure;
        r.sortLock = s.sortLock != 0;
        r.savedPlacement = s.saved;
        r.channel = static_cast<std::uint32_t>(s.layer);
        // A layer index outside the list counts as flag 0, a direct sample.
        const std::uint8_t roomFlag = s.layer >= 0 && static_cast<std::size_t>(s.layer) < m.layers.size()
                                          ? m.layers[static_cast<std::size_t>(s.layer)].roomFlag
                                          : 0;
        r.isRoom = roomFlag != 0;
        r.partners = s.roomPartners;
        recordAt[i] = static_cast<std::int64_t>(records.size());
        records.push_back(r);
        roomFlags.push_back(roomFlag);
    }
    if (!ops.assignDynamicGroups)
        return none();
    const std::vector<logic::GroupingResult> placements = ops.assignDynamicGroups(records, m.boundaries);
    // Placements are matched to records by position, so a different length makes them unusable.
    if (placements.size() != records.size())
        return none();

    // Pair sets by union-find over the records: a direct sample joins the sets of the
    // room samples it names.
    std::vector<std::size_t> parent(records.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    const auto find = [&parent](std::size_t i) {
        while (parent[i] != i) {
            // Each step points a record at its grandparent, which shortens the chain for later
            // lookups.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (roomFlags[i] != 0)
            continue;
        for (const std::uint64_t partner : records[i].partners) {
            // A partner of 0, an id no longer in the kit, or a sample without a record is passed
            // over.
            const auto at = partner == 0 ? m.sampleIndex.end() : m.sampleIndex.find(partner);
            if (at == m.sampleIndex.end() || at->second >= recordAt.size() || recordAt[at->second] < 0)
                continue;
            const auto j = static_cast<std::size_t>(recordAt[at->second]);
            // Any nonzero flag marks a record as room, but only flag 1 can be joined as a partner.
            if (roomFlags[j] != 1)
                continue;
            // The room's set goes under the direct sample's root. If direct record 0 names rooms 1
            // and 2, both point to 0; if direct record 3 then names room 1, root 0 moves under 3
            // and all four share record 3.
            parent[find(j)] = find(i);
        }
    }
    // Entries are overwritten in place: after most edits the same samples are indexed
    // again, and the maps keep their nodes.
    m.predictions.reserve(records.size());
    m.pairLinks.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        m.predictions[records[i].uid] = placements[i];
        // A sample with no pair is its own root and links to its own id.
        m.pairLinks[records[i].uid] = records[find(i)].uid;
    }
    // A size above the record count means entries remain from samples no longer indexed: 12
    // entries for 10 records leaves 2 to erase. Both maps are filled with the same keys, so one
    // comparison serves for both.
    if (m.predictions.size() != records.size()) {
        const auto stale = [&m, &recordAt](std::uint64_t uid) {
            const auto at = m.sampleIndex.find(uid);
            return at == m.sampleIndex.end() || at->second >= recordAt.size() || recordAt[at->second] < 0;
        };
        std::erase_if(m.predictions, [&stale](const auto& e) { return stale(e.first); });
        std::erase_if(m.pairLinks, [&stale](const auto& e) { return stale(e.first); });
    }
}

// Brings the filters back to values the model can show, and touches no revision when they already
// are.
void ZemEditOverlay::clampSelection()
{
    auto& m = viewModel.model;
    const std::int32_t c = m.layerFilter;
    const std::int32_t a = m.articulationFilter;
    const auto n = static_cast<std::int32_t>(m.articulations.size());
    // Negative values pass through. With 5 articulations, 4 stays and 5 becomes -1.
    std::int32_t art = a < 0 || a < n ? a : -1;
    // With no articulations, a filter of 0 is kept rather than reset.
    if (n == 0 && a == 0)
        art = 0;
    // Any positive layer filter falls back to -1; 0 and negative values are kept.
    const std::int32_t layer = c > 0 ? -1 : c;
    if (c <= 0 && art == a)
        return;
    m.layerFilter = layer;
    m.articulationFilter = art;
    ++m.filterRevision;
    // Every band gets a new revision, because a filter change can affect the samples shown in each
    // one.
    for (const std::uint32_t id : m.bandOrder)
        ++m.bandRevisions[id];
}

}  // namespace kv6::ui::zemedit
