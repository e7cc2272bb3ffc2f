/*
 * Picks the layer and sample a hit plays and ranks the hit among the kit's layers for choking. A
 * hit first advances the engine's elapsed count, then gets a layer, then a sample from that
 * layer's cells. The choice state stays in the engine from one hit to the next, so hits must
 * arrive in playing order. With linking on, the engine also keeps its last eight choices in a
 * ring; the first engine to choose for a hit leads, and engines that choose later look for its
 * answer.
 */
#include "audio/voices/LayerChoice.h"

#include "audio/voices/VoiceLayer.h"

#include <algorithm>

namespace kv6::render {

namespace {

// The excluded-layers list when the settings use the mask and it gives a layer, else the
// layer range.
void availableLayers(LayerList& out, const LayerChoiceSettings& settings, const SelectionTable& table) noexcept
{
    // If the mask leaves no layer, the list is built again with nothing excluded, so a kit whose
    // layers are all masked can still be ranked.
    if (table.excludedColumns != 0 && settings.honourExclusions != 0) {
        maskedLayerList(out, settings, table, table.excludedColumns);
        if (out.count > 0)
            return;
    }
    detect::usableColumns(out, settings, table, 0);
}

}  // namespace

std::pair<const std::int32_t*, const std::int32_t*> KitCellTable::cell(std::int32_t row, std::int32_t layer) const noexcept
{
    if (selection == nullptr || cellTableInUse == 0 || row < 1 || row > rows)
        return {nullptr, nullptr};
    return selection->range(row, layer);
}

std::uint8_t KitCellTable::layerOf(std::int32_t sample) const noexcept
{
    // Bounded by the length of sampleLayers, which may be shorter than sampleCount. With 3
    // entries, sample 3 reads index 2 and sample 4 gives 0.
    if (sampleLayers == nullptr || sample < 1 || static_cast<std::size_t>(sample) > sampleLayerCount)
        return 0;
    return sampleLayers[static_cast<std::size_t>(sample - 1)];
}

// The view borrows pointers, so it must not outlive the instrument, its table or a resize of
// sampleLayers. Without a table rows stays 0 and cell() gives a null pair.
KitCellTable kitCellTableOf(const VoiceInstrument& instrument) noexcept
{
    KitCellTable kit;
    kit.sampleCount = instrument.sampleCount;
    kit.sampleLayers = instrument.sampleLayers.data();
    kit.sampleLayerCount = instrument.sampleLayers.size();
    if (const SelectionTable* t = instrument.selection; t != nullptr) {
        kit.selection = t;
        kit.cellTableInUse = t->valid == 1 ? 1 : 0;
        kit.rows = t->bandCount;
        kit.selectionValue = t->excludedColumns;
        kit.randomCells = t->alternates;
    }
    return kit;
}

std::int32_t cellPositionOf(const KitCellTable& kit, std::int32_t row, std::int32_t layer, std::int32_t sample) noexcept
{
    if (sample < 1)
        return 0;
    const auto [first, last] = kit.cell(row, layer);
    // The first match wins: in a cell holding 7, 9, 7, sample 7 gives 1 and sample 9 gives 2.
    for (const std::int32_t* p = first; p != nullptr && p < last; ++p)
        if (*p == sample)
            return static_cast<std::int32_t>(p - first) + 1;
    return 0;
}

std::int32_t chooseLayerForHit(const LayerEngine& engine, const VoiceHit& hit) noexcept
{
    const VoiceInstrument* inst = engine.instrument;
    if (inst == nullptr || inst->selection == nullptr)
        return 1;
    const SelectionTable& table = *inst->selection;
    const SampleChoiceSettings& s = engine.choiceSettings;
    const std::int32_t n = s.layerLimit > 0 ? std::min(s.layerLimit, detect::checkSelectionTable(table)) : 1;
    const std::uint16_t excluded = table.excludedColumns;
    std::int32_t layer = 0;
    // A position counts only from 0 up, so a forced one of -1 falls through to the second
    // position, and then to the level.
    if (hit.forcedPositionOn == 1 && hit.forcedPosition >= 0)
        layer = static_cast<std::int32_t>(detect::selectColumnByPosition(
            s.layerChoice, static_cast<std::uint32_t>(hit.forcedPosition), table, n, excluded));
    else if (hit.secondPosition >= 0)
        layer = static_cast<std::int32_t>(detect::selectColumnByPosition(
            s.layerChoice, static_cast<std::uint32_t>(hit.secondPosition), table, n, excluded));
    else
        layer = static_cast<std::int32_t>(
            detect::selectColumnByPitch(s.layerChoice, table, n, excluded, hit.layerLevel));
    return std::clamp(layer, 1, kArticulationColumns);
}

SampleChoice chooseSampleForHit(SampleChoice& result, LayerEngine& engine, const VoiceHit& hit,
                                std::int32_t layer) noexcept
{
    result = SampleChoice{};
    const VoiceInstrument* inst = engine.instrument;
    if (inst == nullptr || inst->selection == nullptr)
        return result;
    const SelectionTable& table = *inst->selection;
    const auto column = static_cast<std::uint32_t>(std::clamp(layer, 1, kArticulationColumns));
    const detect::LaneChoiceSettings& front = engine.choiceSettings.sampleChoice;
    if (engine.linkEnabled == 0 || engine.linkCallback == nullptr || engine.linkId == 0) {
        detect::chooseSample(result, table, front, engine.choiceState, column, hit.sampleLevel);
        return result;
    }

    // The own choice runs on a copy because a linked answer may replace it, and then its changes
    // to the state must not stay. It still has to come first, since it supplies the row the link
    // callback searches.
    detect::RoundRobinState copy = engine.choiceState;
    detect::chooseSample(result, table, front, copy, column, hit.sampleLevel);
    std::int32_t s = 0;
    std::int32_t p = 0;
    if (result.sample >= 1 && result.sample <= inst->sampleCount &&
        engine.linkCallback(engine.linkContext, engine, hit, result.band, layer, s, p)) {
        result.position = p;
        result.sample = s;
        detect::RoundRobinState& state = engine.choiceState;
        // The state is set as if the engine had picked the linked sample itself. Only the hand
        // comes from its own choice, and the copy is dropped.
        state.elapsed = 0;
        state.hand = result.hand;
        state.chosenSample = s;
        state.chosenPosition = p;
        const auto [first, last] = table.range(result.band, static_cast<std::int32_t>(column));
        if (engine.choiceSettings.rowMemory == 1 && inst->selectionRowMemory == 1 && first != nullptr && first < last)
            state.lastSample = s;
        ++engine.linkedChoices;
    } else {
        engine.choiceState = copy;
        ++engine.ownChoices;
    }
    // Only linked engines get this far. After slot 7 the write index returns to 0 and the count
    // stays at 8. Both hit positions are stored because findLinkedChoice matches on the pair.
    const auto w = static_cast<std::size_t>(std::clamp(engine.recentWrite, 0, 7));
    engine.recentChoices[w] = {hit.hitPosition, hit.hostPosition, result.sample};
    engine.recentWrite = static_cast<std::int32_t>((w + 1) % 8);
    engine.recentCount = std::min(engine.recentCount + 1, 8);
    return result;
}

SampleChoice chooseForHit(LayerEngine& engine, const VoiceHit& hit, std::int64_t position) noexcept
{
    // A jump back adds nothing but still becomes the new reference point. The step is capped
    // before it is added, so a very long gap cannot overflow the sum.
    const std::int64_t passed = std::max<std::int64_t>(0, position - engine.choiceLastPosition);
    engine.choiceState.elapsed = std::min(engine.choiceState.elapsed + std::min(passed, detect::kMaxElapsed),
                                          detect::kMaxElapsed);
    engine.choiceLastPosition = position;
    SampleChoice choice;
    chooseSampleForHit(choice, engine, hit, chooseLayerForHit(engine, hit));
    return choice;
}

void maskedLayerList(LayerList& out, const LayerChoiceSettings& settings, const SelectionTable& table,
                     std::uint16_t excluded) noexcept
{
    detect::usableColumns(out, settings, table, excluded);
}

// Looks for the sample's own layer in the list first: with layers 2, 5, 9, a sample in layer 5
// gives 1. If it is not listed, modes 1 and 2 try the layers assigned to categories.
std::int32_t voiceLayerOfSample(const LayerEngine& engine, std::int32_t sample) noexcept
{
    const VoiceInstrument* inst = engine.instrument;
    if (inst == nullptr || inst->selection == nullptr || sample < 1 || sample > inst->sampleCount)
        return -1;
    const KitCellTable kit = kitCellTableOf(*inst);
    const std::int32_t c = kit.layerOf(sample);
    const LayerChoiceSettings& s = engine.choiceSettings.layerChoice;
    LayerList list;
    if (s.positionMode == 1)
        availableLayers(list, s, *inst->selection);
    else
        detect::usableColumns(list, s, *inst->selection, 0);
    for (std::int32_t i = 0; i < list.count; ++i)
        if (list.columns[static_cast<std::size_t>(i)] == c)
            return i;
    if (s.positionMode != 1 && s.positionMode != 2)
        return -1;
    // The lowest category that names the layer wins, out of three in mode 1 or four in mode 2. An
    // unknown layer, 0, must not match an entry that is also 0.
    std::int32_t category = -1;
    for (std::int32_t i = 0; i < (s.positionMode == 2 ? 4 : 3) && category < 0; ++i)
        if (c != 0 && s.positionColumns[static_cast<std::size_t>(i)] == c)
            category = i;
    if (category < 0)
        return -1;
    if (list.count < 2)
        return category;
    // The category becomes a level so that it is ranked by the same split as a measured one.
    // Categories 2 and 3 both become 1.
    const float v = category == 0 ? 0.0f
                    : category == 1 ? categoryLevel(1, s.threshold1, s.threshold2)
                                    : 1.0f;
    return voiceLayerForLevel(v, list.count, s.threshold1, s.threshold2, s.splitPercents);
}

std::int32_t voiceLayerFor(const LayerEngine& primary, std::uint8_t voiceLayersOn, const VoiceHit& hit) noexcept
{
    const VoiceInstrument* inst = primary.instrument;
    const LayerChoiceSettings& s = primary.choiceSettings.layerChoice;
    if (inst == nullptr || voiceLayersOn != 1 || s.positionMode != 1)
        return -1;
    float v = 0.0f;
    // An edited position overrides the measured values. Without one the level comes first, then
    // the class, and last the hit's sample, whose result is already a rank and is returned as it
    // is.
    if (hit.choicePosition < 0) {
        if (hit.articulationLevel >= 0.0f)
            v = hit.articulationLevel;
        else if (hit.articulationClass >= 0)
            v = categoryLevel(hit.articulationClass, s.threshold1, s.threshold2);
        else
            return voiceLayerOfSample(primary, hit.sample);
    } else if (hit.choicePosition == 0) {
        v = 0.0f;
    } else if (hit.choicePosition == 1) {
        v = categoryLevel(1, s.threshold1, s.threshold2);
    } else {
        v = 1.0f;
    }
    std::int32_t n = 0;
    if (inst->selection != nullptr) {
        LayerList list;
        availableLayers(list, s, *inst->selection);
        n = list.count;
    }
    return voiceLayerForLevel(v, n, s.threshold1, s.threshold2, s.splitPercents);
}

bool findLinkedChoice(void* context, const LayerEngine& engine, const VoiceHit& hit, std::int32_t row,
                      std::int32_t layer, std::int32_t& sample, std::int32_t& cellPosition) noexcept
{
    cellPosition = 0;
    const auto* lane = static_cast<const LinkedLayers*>(context);
    if (lane == nullptr || engine.linkId == 0 || engine.instrument == nullptr)
        return false;
    const KitCellTable kit = kitCellTableOf(*engine.instrument);
    // On the fixed link the hit's own sample comes first, but if it is not in this cell the other
    // engines are still searched.
    if (engine.linkId == lane->fixedLink && row > 0) {
        if (const std::int32_t p = cellPositionOf(kit, row, layer, hit.sample); p > 0) {
            sample = hit.sample;
            cellPosition = p;
            return true;
        }
    }
    const std::int32_t count = std::clamp(lane->count, 0, static_cast<std::int32_t>(lane->engines.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        const LayerEngine* other = lane->engines[static_cast<std::size_t>(i)];
        if (other == nullptr || other == &engine || other->linkId != engine.linkId || other->instrument == nullptr)
            continue;
        const std::int32_t held = std::clamp(other->recentCount, 0, 8);
        for (std::int32_t k = 1; k <= held; ++k) {
            // Goes from newest to oldest. Adding 16 keeps the index from going negative for k up
            // to 8: with recentWrite 2, k = 3 reads slot 7.
            const RecentChoice& r = other->recentChoices[static_cast<std::size_t>((other->recentWrite - k + 16) % 8)];
            if (r.hitPosition != hit.hitPosition || r.hostPosition != hit.hostPosition)
                continue;
            // The sample is looked up again in this engine's cell, because its position in the
            // other engine's table may differ.
            if (const std::int32_t p = cellPositionOf(kit, row, layer, r.sample); p > 0) {
                sample = r.sample;
                cellPosition = p;
                return true;
            }
            break;  // this engine's newest choice for the hit is not in our cell
        }
    }
    return false;
}

bool LayerEngine::linkedPolarity(void* lane, const LayerEngine& engine, std::uint8_t& polarity) noexcept
{
    const auto* layers = static_cast<const LinkedLayers*>(lane);
    if (layers == nullptr || engine.linkGroup == 0)
        return false;
    const std::int32_t count = std::clamp(layers->count, 0, static_cast<std::int32_t>(layers->engines.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        const LayerEngine* e = layers->engines[static_cast<std::size_t>(i)];
        // The asking engine is not skipped, so its own decision can be the answer. The output is
        // left untouched when none is found.
        if (e != nullptr && e->linkGroup == engine.linkGroup && e->polarityDecided != 0) {
            polarity = e->polarityBit;
            return true;
        }
    }
    return false;
}

}  // namespace kv6::render
