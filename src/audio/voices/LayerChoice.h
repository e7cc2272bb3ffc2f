#pragma once
// Which layer (1..16) of the kit a hit plays and which sample within it, with linked layer
// engines of a lane playing the same sample for the same hit; and where a hit ranks among the
// kit's layers for the lane's voice layers (chokes release the voices of higher layers).
#include "audio/voices/LayerEngine.h"

#include <array>
#include <cstdint>
#include <utility>

namespace kv6::render {

using SampleChoice = detect::SampleChoice;  // band is the row, position the cell position
using LayerList = detect::ColumnList;

// The layer engines of one lane as the link and polarity callbacks see them: the inline
// engine first, then the stacked ones in slot order; `fixedLink` is the link whose hits keep
// their own preset sample.
struct LinkedLayers {
    std::array<const LayerEngine*, 65> engines{};
    std::int32_t count = 0;
    std::int32_t fixedLink = 0;
};

// The kit's tables that articulation reads, as a view of a layer's instrument. Cell (r, l)
// (both 1-based) is [cellStarts[(r - 1) x 16 + (l - 1)], cellStarts[(r - 1) x 16 + l]) of
// the sample-index table.
struct KitCellTable {
    std::int32_t sampleCount = 0;
    std::uint8_t cellTableInUse = 0;
    std::int32_t rows = 0;
    const SelectionTable* selection = nullptr;
    const std::uint8_t* sampleLayers = nullptr;
    std::size_t sampleLayerCount = 0;
    std::uint16_t selectionValue = 0;  // the excluded-layers mask
    std::uint8_t randomCells = 0;

    // The sample numbers of cell (row, layer); empty (null pair) when out of range or when
    // the starts fall outside the sample-index table. Any thread, wait-free.
    std::pair<const std::int32_t*, const std::int32_t*> cell(std::int32_t row, std::int32_t layer) const noexcept;
    // The layer byte of sample s, 0 when unknown. Any thread, wait-free.
    std::uint8_t layerOf(std::int32_t sample) const noexcept;
};

// The cell table of an instrument (empty without a selection table). Any thread, wait-free.
KitCellTable kitCellTableOf(const VoiceInstrument& instrument) noexcept;

// The 1-based position of sample s in cell (row, layer), 0 when it is not there.
// Any thread, wait-free.
std::int32_t cellPositionOf(const KitCellTable& kit, std::int32_t row, std::int32_t layer, std::int32_t sample) noexcept;

// The layer (1..16) a hit plays: by its forced position, else its second position, else its
// layer level, among min(layerLimit, the table's layer count) layers (1 when the limit is 0
// or less). Audio thread, wait-free.
// selectLayerByVelocity and selectLayerByPosition, as the lane engine's services name
// them, are the two branches of this choice (a level's category, or the hit's
// articulation position), kept in one function with the fallback they share.
std::int32_t chooseLayerForHit(const LayerEngine& engine, const VoiceHit& hit) noexcept;

// The sample a hit plays in layer k by the layer's choice state; with linking on (linkEnabled,
// a callback and a non-zero linkId) a linked layer's answer for the same hit replaces it.
// Records the choice among the recent ones. Sample 0 when the instrument has no selection
// table. Audio thread, wait-free.
SampleChoice chooseSampleForHit(SampleChoice& result, LayerEngine& engine, const VoiceHit& hit,
                                std::int32_t layer) noexcept;

// Advances the choice state's elapsed count to position, then chooses layer and sample.
// Audio thread, wait-free.
SampleChoice chooseForHit(LayerEngine& engine, const VoiceHit& hit, std::int64_t position) noexcept;

// The layers the settings admit (the explicit list, else the layer mask) that are not
// excluded and have a non-empty cell in some row. Any thread, wait-free.
// What the lane engine's services call layerRangeOf: the layer choice's own name for it.
void maskedLayerList(LayerList& out, const LayerChoiceSettings& settings, const SelectionTable& table,
                     std::uint16_t excluded) noexcept;

// The position of sample s among the available layers (0-based), -1 when none.
// Audio thread, wait-free.
std::int32_t voiceLayerOfSample(const LayerEngine& engine, std::int32_t sample) noexcept;

// The voice layer of a hit on a lane whose primary layer engine is `primary`: -1 without an
// instrument, with voice layers off or a layer mode other than 1. Audio thread, wait-free.
std::int32_t voiceLayerFor(const LayerEngine& primary, std::uint8_t voiceLayersOn, const VoiceHit& hit) noexcept;

// The link callback: the fixed link's preset sample, else the newest choice another engine of
// the lane with the same linkId made for the same hit, when that sample is in this engine's
// cell (row, layer). `context` is the lane's LinkedLayers. Audio thread, wait-free.
bool findLinkedChoice(void* context, const LayerEngine& engine, const VoiceHit& hit, std::int32_t row,
                      std::int32_t layer, std::int32_t& sample, std::int32_t& cellPosition) noexcept;

}  // namespace kv6::render
