// The model's articulation readers: the hi-hat ladder and tom route proposals, the
// drum-choice row of the selected hit, and the lane card's routing models.
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/EditViewModel.h"

#include <algorithm>

namespace kv6::ui::edit {

namespace {

constexpr int kHatLane = 2;
constexpr int kTomLane = 3;

int clampLane(int lane) { return std::clamp(lane, 0, kEditLanes - 1); }

// The entries of both analyses: each in-use articulation (at most 16).
std::vector<ArticulationEntry> entriesOf(const EditViewModel::LaneArticulation& art)
{
    // Numbers are one above the index, so the first name is articulation 1. The measure starts at
    // -1 for not measured. The entries refer to the names in the argument, which must outlive
    // them.
    std::vector<ArticulationEntry> entries;
    for (std::size_t i = 0; i < art.names.size() && i < kMaxArticulations; ++i)
        if (art.inUse[i])
            entries.push_back({static_cast<std::int32_t>(i + 1), art.names[i], -1.0f});
    return entries;
}

void setMeasures(std::vector<ArticulationEntry>& entries, const std::vector<float>& measures)
{
    for (auto& e : entries) {
        // Measures are listed by articulation number, not by position among the entries: with 1
        // and 4 in use, the second entry reads index 3. A list that is too short leaves -1.
        const auto i = static_cast<std::size_t>(e.number - 1);
        e.measure = i < measures.size() ? measures[i] : -1.0f;
    }
}

// Performs a proposal: recorded as one step, or silently inside one batch.
void applyProposal(EditViewModel& model, std::unique_ptr<EditCmdBase> command, bool asCommand, bool newTransaction,
                   const char* name)
{
    if (asCommand) {
        model.run(command, newTransaction, name);
        return;
    }
    model.beginBatch();
    // The batch must be closed even if the command throws; otherwise the model would stay inside
    // it and hold back its notifications.
    try {
        command->perform(model);
    } catch (...) {
        model.endBatch();
        throw;
    }
    model.endBatch();
}

}  // namespace

// --- lane articulations -----------------------------------------------------------------

EditViewModel::LaneArticulation EditViewModel::laneArticulation(int lane)
{
    const auto l = static_cast<std::uint8_t>(clampLane(lane));
    LaneArticulation art;
    art.names = backend->articulationNames(l);
    art.inUse = backend->articulationPresence(l);
    // Presence flags are fitted to the names. With five names and three flags, articulations 4 and
    // 5 count as in use; surplus flags are dropped.
    art.inUse.resize(art.names.size(), true);
    art.claimedMask = backend->pedalArticulationMask(l);
    return art;
}

bool EditViewModel::laneHasArticulations(int lane)
{
    if (lane != kHatLane && lane != kTomLane)
        return false;
    // An unset callback counts as enabled; only one that answers false turns the articulations
    // off.
    if (stackingEnabled && !stackingEnabled())
        return false;
    return !backend->articulationNames(static_cast<std::uint8_t>(lane)).empty();
}

ArticulationMap EditViewModel::articulationMap(int lane)
{
    // A lane out of range reads lane 0, unlike clampLane, which would turn a too large lane into
    // the last one. Callers that want the nearest lane clamp first.
    const LaneDetectionView v = backend->laneDetectionView(static_cast<std::uint8_t>(lane >= 0 && lane < kEditLanes ? lane : 0));
    ArticulationMap map;
    map.kind = v.classKind;
    map.enabled = v.classOn;
    map.midWhenUnmeasured = v.midWhenUnmeasured;
    map.excludeClaimed = v.excludeClaimed;
    map.thresholds = v.thresholds;
    map.bandSample = v.bandSample;
    map.allowedMask = v.allowedMask;
    map.ladderSplits = v.ladderSplits;
    map.ladderOrder = v.ladderOrder;
    return map;
}

// Proposes a routing of the tom bands to the lane's sounds and applies it only where the lane has
// no routes yet, so a routing already set is not overwritten. An outcome not marked applied means
// nothing was changed.
AutoRouteOutcome EditViewModel::setTomRoutes(std::uint8_t reason, bool oldAuto, bool newAuto,
                                             const std::array<float, 3>& splits, bool newTransaction, bool asCommand)
{
    AutoRouteOutcome outcome;
    outcome.reason = reason;
    if (!laneHasArticulations(kTomLane))
        return outcome;
    // The panel state is refreshed before the routes are read, since the decision and the undo
    // values both rest on them.
    refreshPanelState();
    const auto oldRoutes = panels.lanes[kTomLane].zoneArticulation;
    const bool noRoutes = oldRoutes == std::array<std::uint8_t, 4>{};
    const auto art = laneArticulation(kTomLane);  // the entries point into its names
    auto entries = entriesOf(art);
    const bool enough = entries.size() >= 2;
    // Reason 1 needs the automatic switch to go from off to on; reasons 2 to 5 only need it on.
    // Any other reason does nothing, and all need two usable sounds and four zero routes.
    const bool proceed = reason == 1 ? !oldAuto && newAuto && enough && noRoutes
                                     : reason >= 2 && reason <= 5 && newAuto && enough && noRoutes;
    if (!proceed)
        return outcome;

    std::array<std::int32_t, 4> bandCounts{};
    const auto suppressed = backend->laneSuppressedFrames(kTomLane);
    for (const auto& hit : backend->hitMap().hits[kTomLane].hits) {
        // The binary search needs the suppressed frames in ascending order. The negated comparison
        // also drops a measure that is not a number, which would otherwise land in band 3.
        if (std::binary_search(suppressed.begin(), suppressed.end(), hit.frame) || !(hit.measure > 0.0f))
            continue;
        const float p = hit.measure;
        // A split belongs to the band above it: with splits 100, 150 and 200, a measure of 150
        // counts in band 2 and one of 99 in band 0.
        ++bandCounts[p < splits[0] ? 0 : p < splits[1] ? 1 : p < splits[2] ? 2 : 3];
    }
    TomRouteOrder result = orderTomArticulations(entries.data(), entries.size());
    assignTomRoutes(result, bandCounts);
    // The first ordering had no measures to go by. Only when it does not come out as source 1 is
    // the backend asked for pitches and the ordering and routing done again.
    if (result.source != 1) {
        setMeasures(entries, backend->tomArticulationPitches(kTomLane));
        result = orderTomArticulations(entries.data(), entries.size());
        assignTomRoutes(result, bandCounts);
    }
    // The result is reported even when the checks below find nothing to apply.
    outcome.tom = result;
    if (result.count < 2 || result.routes == oldRoutes)
        return outcome;
    auto command = std::make_unique<cmds::TomAutoRoutesCmd>();
    command->lane = kTomLane;
    command->routesBefore = oldRoutes;
    command->routesAfter = result.routes;
    applyProposal(*this, std::move(command), asCommand, newTransaction, "Tom sounds");
    outcome.applied = true;
    return outcome;
}

// Works like the tom proposal, but on the order of the hi-hat ladder. It stands back as soon as
// the lane has an order or a ladder word of its own.
AutoRouteOutcome EditViewModel::applyHatLadder(std::uint8_t reason, bool oldAuto, bool newAuto, bool newTransaction,
                                               bool asCommand)
{
    AutoRouteOutcome outcome;
    outcome.reason = reason;
    if (!laneHasArticulations(kHatLane))
        return outcome;
    refreshPanelState();
    const auto art = laneArticulation(kHatLane);
    auto entries = entriesOf(art);
    const bool enough = entries.size() >= 2;
    bool proceed = false;
    if (reason == 1)
        proceed = !oldAuto && newAuto && enough;
    else if (reason == 2 || reason == 4)
        proceed = newAuto && enough;
    else if (reason == 3 || reason == 5)
        proceed = !asCommand && newAuto && enough;
    const auto& record = panels.lanes[kHatLane];
    if (!proceed || record.ladderOrder != std::array<std::uint8_t, 16>{} || record.ladderWord != 0)
        return outcome;

    const bool excludeClaimed = articulationMap(kHatLane).excludeClaimed != 0;
    HatLadderOrder result = assignHatArticulations(entries.data(), entries.size(), excludeClaimed, art.claimedMask);
    // As with the toms, openness is fetched only when the first attempt does not come out as
    // source 1.
    if (result.source != 1) {
        setMeasures(entries, backend->hatArticulationOpenness(kHatLane));
        result = assignHatArticulations(entries.data(), entries.size(), excludeClaimed, art.claimedMask);
    }
    outcome.hat = result;
    if (result.reordered != 1 || result.order == record.ladderOrder)
        return outcome;
    auto command = std::make_unique<cmds::HatLadderCmd>();
    command->lane = kHatLane;
    // Only the sample order changes. Mask and cuts get the same value before and after, so neither
    // perform nor undo has a different one to set.
    command->maskBefore = command->maskAfter = record.ladderWord;
    command->splitsBefore = command->splitsAfter = record.ladderCuts;
    command->samplesBefore = record.ladderOrder;
    command->samplesAfter = result.order;
    applyProposal(*this, std::move(command), asCommand, newTransaction, "Reorder ladder");
    outcome.applied = true;
    return outcome;
}

// --- the drum-choice row ----------------------------------------------------------------

std::string EditViewModel::bandLabel(int lane, int band)
{
    // Lanes other than hi-hat and tom have no bands, so any band number gives an empty label
    // there.
    const int bands = lane == kHatLane ? 3 : lane == kTomLane ? 4 : 0;
    if (band < 0 || band >= bands || !laneHasArticulations(lane))
        return {};
    const auto slot = backend->classSlot(static_cast<std::uint8_t>(lane), band);
    // Only a band with a ZEM of its own has a label here; the callers fall back to sample or band
    // names when it is empty.
    return slot.found ? ownZemDisplayName(slot) : std::string();
}

std::string EditViewModel::laneSampleName(int lane, int n)
{
    const auto names = backend->articulationNames(static_cast<std::uint8_t>(clampLane(lane)));
    // Sample numbers start at 1, so 0 and numbers past the list give an empty name.
    if (n < 1 || static_cast<std::size_t>(n) > names.size())
        return {};
    return names[static_cast<std::size_t>(n - 1)];
}

int EditViewModel::defaultSample(int lane, std::size_t nameCount)
{
    const int count = static_cast<int>(std::min<std::size_t>(nameCount, 16));
    // The upper bound is kept at 1 or more so that the clamp stays valid without names: an empty
    // list gives 1. With 20 names and a current sample of 18 the result is 16.
    return std::clamp(backend->currentArticulation(static_cast<std::uint8_t>(clampLane(lane))), 1, std::max(1, count));
}

// Tries the band's own sample first, then for kind 1 the ladder, and last the lane's current
// sample. A band sample that is not usable is passed over, not played.
int EditViewModel::resolveBandSample(int lane, float level)
{
    const auto art = laneArticulation(lane);
    const int fallback = defaultSample(lane, art.names.size());
    const ArticulationMap map = articulationMap(clampLane(lane));
    // A negative level means the hit was not measured. Kind 2 can then use the sample of band 2,
    // if the lane asks for it; otherwise the fallback applies.
    if (level < 0.0f) {
        if (map.enabled == 1 && map.midWhenUnmeasured == 1 && map.kind == 2 && usableSample(map.bandSample[2], art.inUse))
            return map.bandSample[2];
        return fallback;
    }
    if (level >= 0.0f && map.kind != 0 && map.enabled != 0) {
        const int band = measuredBand(map, level);
        if (band >= 0 && band < 4 && usableSample(map.bandSample[static_cast<std::size_t>(band)], art.inUse))
            return map.bandSample[static_cast<std::size_t>(band)];
        if (map.kind == 1)
            if (const int n = ladderPick(map, std::min(static_cast<double>(level), 1.0),
                                         hatFallbackCandidates(map, art.inUse, art.claimedMask));
                n != 0)
                return n;
    }
    return fallback;
}

DrumChoiceRow EditViewModel::drumChoiceRow()
{
    DrumChoiceRow row;
    // Each early return hands back the row before it is marked visible.
    if (!selection || viewMode == 2)
        return row;
    const LaneHit* found = findHit(*selection);
    if (found == nullptr)
        return row;
    const LaneHit hit = *found;  // later reads may rebuild the cache
    const int lane = hit.key.lane;
    if (hitEditsLocked() || kitMode || !laneHasArticulations(lane))
        return row;
    const ArticulationMap map = articulationMap(lane);
    // The lane and the map's kind must agree, hi-hat with 1 and tom with 2; the band names below
    // are chosen by kind.
    const std::uint8_t expected = lane == kHatLane ? 1 : lane == kTomLane ? 2 : 0;
    if (map.enabled != 1 || map.kind != expected || map.kind == 0)
        return row;
    row.kind = map.kind;
    row.visible = true;

    const std::int64_t sourceTime = hit.start - hit.leadIn;
    std::optional<ClassifiedHit> record;
    for (const auto& c : backend->laneClassifiedHits(static_cast<std::uint8_t>(lane)))
        if (c.lane == lane && c.frame == hit.key.frame && c.triggerFrame == sourceTime) {
            record = c;
            break;
        }
    // The stored byte is read as signed: 255 becomes -1 for no override, and 0 to 3 stay as they
    // are.
    const int override = static_cast<std::int8_t>(hit.sampleOverride);
    std::string label = bandLabel(lane, record ? record->zone : override);
    if (label.empty()) {
        // Without a band ZEM the label names the sample in the classified record; only without a
        // record does it fall back to the plain name of the overriding band.
        if (record)
            label = laneSampleName(lane, record->articulation);
        else if (override >= 0)
            label = bandName(row.kind, override);
    }
    row.label = label;
    row.buttonText = drumChoiceButtonText(row.kind, label);

    const int measured = measuredBand(map, hit.level);
    // Starts as the measured band and becomes band 2 for an unmeasured tom when the lane plays
    // those in the middle. Only the sound's name uses it; the option text still gets the measured
    // band.
    int unmeasured = measured;
    if (hit.level < 0.0f && map.midWhenUnmeasured == 1 && map.enabled == 1 && map.kind == 2)
        unmeasured = 2;

    bool usePlayed = false;
    if (record && override < 0) {
        const HitEvent* last = nullptr;
        for (const auto& e : backend->hitMap().events)
            if (e.kind == static_cast<std::uint8_t>(HitEventKind::drum) && e.lane == lane && e.frame == hit.key.frame)
                last = &e;
        // The classified sample describes the automatic choice only if the last drum event does
        // not name a sample itself. This can be true only with a record, so the access to it below
        // is valid.
        usePlayed = last == nullptr || last->value < 1;
    }
    std::string plays = bandLabel(lane, unmeasured);
    if (plays.empty())
        plays = laneSampleName(lane, usePlayed ? record->articulation : resolveBandSample(lane, hit.level));

    int first = -1;
    bool mixed = false, any = false;
    // The row speaks for all selected hits of this lane, and hits of other lanes are skipped. Two
    // hits on drum 1 mark option 1; drums 1 and 2 count as mixed and mark none.
    for (const auto& key : selectedHits()) {
        const LaneHit* h = findHit(key);
        if (h == nullptr || h->key.lane != lane)
            continue;
        const int v = static_cast<std::int8_t>(h->sampleOverride);
        if (!any) {
            first = v;
            any = true;
        } else if (v != first) {
            mixed = true;
        }
    }
    // The automatic choice carries -1 and comes first, ahead of the bands numbered from 0.
    row.options.push_back({-1, autoChoiceText(row.kind, measured, plays), !mixed && (!any || first < 0)});

    const auto art = laneArticulation(lane);
    for (int i = 0; i < bandCount(row.kind); ++i) {
        std::string name = bandLabel(lane, i);
        if (name.empty() && !art.names.empty()) {
            // A band without a ZEM shows the sample it would resolve to, with the lane's current
            // sample as the last resort. The number is checked against the names before it is used
            // as an index.
            const int n = pickBandSample(map, i, art.inUse, defaultSample(lane, art.names.size()), art.claimedMask);
            if (n >= 1 && static_cast<std::size_t>(n) <= art.names.size())
                name = art.names[static_cast<std::size_t>(n - 1)];
        }
        std::string text = bandName(row.kind, i);
        if (!name.empty())
            text += " \xC2\xB7 " + name;
        row.options.push_back({i, text, any && !mixed && i == first});
    }
    return row;
}

// --- the lane card's routing models -----------------------------------------------------

RouteChipModel EditViewModel::routeChipModel(int lane, int chip, RouteMode mode, const std::array<float, 2>& hatSplits,
                                             const std::string& laneKitName, int activeSample)
{
    lane = clampLane(lane);
    RouteChipModel chipModel;
    const int chips = routeChipCount(mode);
    std::optional<EditBackend::ClassSlotInfo> own;
    // Only chips the mode has can carry their own ZEM. When one is found it decides the chip's
    // items below, whatever sample is worked out in between.
    if (laneHasArticulations(lane) && chip < chips)
        if (auto z = backend->classSlot(static_cast<std::uint8_t>(lane), chip); z.found)
            own = z;

    const auto art = laneArticulation(lane);
    std::vector<int> inUse;
    for (std::size_t i = 0; i < art.inUse.size() && i < 16; ++i)
        if (art.inUse[i])
            inUse.push_back(static_cast<int>(i) + 1);
    const auto isInUse = [&inUse](int n) { return std::find(inUse.begin(), inUse.end(), n) != inUse.end(); };
    const auto& record = panels.lanes[static_cast<std::size_t>(lane)];
    const auto band = static_cast<std::size_t>(std::clamp(chip, 0, 3));

    int c = 0;
    if (mode == RouteMode::hatAuto && !art.names.empty()) {
        // The map is put together from the panel's record and the splits passed in, so the chip
        // shows those settings; only the exclusion flag comes from the backend's view.
        ArticulationMap map;
        map.kind = 1;
        map.enabled = 1;
        map.excludeClaimed = articulationMap(lane).excludeClaimed;
        map.thresholds = {hatSplits[0], hatSplits[1], 0.0f};
        map.bandSample = record.zoneArticulation;
        map.allowedMask = record.ladderWord;
        for (std::size_t i = 0; i < map.ladderSplits.size(); ++i)
            map.ladderSplits[i] = static_cast<std::int8_t>(record.ladderCuts[i]);
        map.ladderOrder = record.ladderOrder;
        const int current = backend->currentArticulation(static_cast<std::uint8_t>(lane));
        const int fallback = current > 0 ? std::clamp(current, 1, std::max(1, static_cast<int>(std::min<std::size_t>(art.names.size(), 16)))) : 1;
        c = pickBandSample(map, chip, art.inUse, fallback, art.claimedMask);
    }
    // The hi-hat's automatic mode also ends here when no sample could be picked.
    if (mode != RouteMode::hatAuto || c < 1) {
        const int routed = record.zoneArticulation[band];
        // A route to a sample that is not in use, or no route at all, shows the active sample.
        c = isInUse(routed) ? routed : activeSample;
    }
    const auto nameOf = [&art](int n) {
        return n >= 1 && static_cast<std::size_t>(n) <= art.names.size() ? art.names[static_cast<std::size_t>(n - 1)]
                                                                          : std::string();
    };
    const std::string chooseText = "CHOOSE A ZEM\xE2\x80\xA6";
    if (own) {
        const std::string ownName = ownZemDisplayName(*own);
        chipModel.items.push_back({kChipOwnZem, upperAscii(ownName), false});
        chipModel.items.push_back({kChipUseLaneZem, "USE " + upperAscii(laneKitName), true});
        chipModel.items.push_back({kChipChooseZem, chooseText, false});
        chipModel.selected = kChipOwnZem;
        chipModel.tooltip =
            "Plays " + ownName + ", its own ZEM. Choose another ZEM, or use " + laneKitName + " again.";
    } else if (mode == RouteMode::hatAuto) {
        chipModel.items.push_back({kChipRungSample, upperAscii(nameOf(c)), false});
        chipModel.items.push_back({kChipChooseZem, chooseText, true});
        chipModel.selected = kChipRungSample;
        chipModel.tooltip = "Plays " + nameOf(c) + ". Choose a ZEM to give these hits a sound of their own.";
    } else {
        std::vector<int> numbers = inUse;
        // The sample shown must be in the list even when it is not in use, or the selection would
        // point at no item. It goes in at its sorted place: 1 and 4 with sample 3 give 1, 3, 4.
        if (!isInUse(c))
            numbers.insert(std::upper_bound(numbers.begin(), numbers.end(), c), c);
        for (const int n : numbers)
            chipModel.items.push_back({n + 1, upperAscii(nameOf(n)), false});
        chipModel.items.push_back({kChipChooseZem, chooseText, true});
        chipModel.selected = c + 1;
        chipModel.tooltip = inUse.size() <= 1
                                ? "Plays " + nameOf(c) + ". Choose a ZEM to give this tom its own sound."
                                : "Plays " + nameOf(c) + ". Choose which sound this tom plays, or a ZEM of its own.";
    }
    return chipModel;
}

RibbonModel EditViewModel::ribbonModel(int lane)
{
    lane = clampLane(lane);
    const auto art = laneArticulation(lane);
    // Claimed samples are held back from the rungs only if the lane excludes them; otherwise the
    // mask is empty.
    const std::uint16_t claimed = articulationMap(lane).excludeClaimed != 0 ? art.claimedMask : 0;
    const auto& record = panels.lanes[static_cast<std::size_t>(lane)];
    RibbonModel ribbon;
    ribbon.rungs = ladderRungs(record.ladderOrder, record.ladderWord, art.inUse, claimed);
    for (const int n : ribbon.rungs)
        ribbon.rungNames.push_back(static_cast<std::size_t>(n) <= art.names.size() ? art.names[static_cast<std::size_t>(n - 1)]
                                                                                   : std::string());
    const std::size_t rungs = ribbon.rungs.size();
    // A cut lies between two neighbouring rungs, so four rungs have three cuts, and a single rung
    // has none.
    for (std::size_t i = 0; rungs >= 2 && i + 1 < rungs; ++i) {
        // Only the first 15 positions are read from the record; a cut beyond them counts as not
        // set.
        const int byte = i <= 14 ? record.ladderCuts[i] : 0;
        const bool set = byte >= 1 && byte <= 99;
        // A set cut is stored in hundredths, 40 meaning 0.40. One that is not set gets an even
        // place: with four rungs these are about 0.17, 0.50 and 0.83.
        ribbon.cuts.push_back(set ? static_cast<float>(byte / 100.0)
                                  : static_cast<float>((static_cast<double>(i) + 0.5) / static_cast<double>(rungs - 1)));
        // Kept beside the position so that a default place can be told from a stored cut of the
        // same value.
        ribbon.cutSet.push_back(set);
    }
    return ribbon;
}

std::vector<int> EditViewModel::rungCandidates(int lane)
{
    const auto art = laneArticulation(lane);
    const bool exclude = articulationMap(clampLane(lane)).excludeClaimed != 0;
    std::vector<int> all, unclaimed;
    for (std::size_t i = 0; i < art.inUse.size() && i <= 15; ++i) {
        if (!art.inUse[i])
            continue;
        all.push_back(static_cast<int>(i) + 1);
        // Bit i of the mask belongs to sample i + 1. With samples 1 to 3 in use and bits 0 and 2
        // claimed, only sample 2 is left.
        if (!exclude || (art.claimedMask & (1u << i)) == 0)
            unclaimed.push_back(static_cast<int>(i) + 1);
    }
    // When every sample in use is claimed, all of them are offered, so the list is empty only if
    // none is in use.
    return unclaimed.empty() ? all : unclaimed;
}

}  // namespace kv6::ui::edit
