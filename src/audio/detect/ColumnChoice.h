#pragma once
// Which articulation column of an instrument a hit plays: by the hit's explicit
// position (a hi-hat position) or by a per-hit measure (a tom's pitch) against
// the lane's trigger thresholds, with fallbacks to an ordered list of usable
// columns split by percentages. Pure functions of their arguments.
#include "audio/snapshot/LaneSettings.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>

namespace kv6::detect {

struct ColumnList {
    std::array<std::uint8_t, kArticulationColumns> columns {};
    std::int32_t count = 0;
};

// The highest used column (2..16), or 1 when the table is not valid, has no band
// or uses no column above 1. A column is used when some band has samples for it.
// Any thread, wait-free.
std::int32_t checkSelectionTable(const SelectionTable& table) noexcept;

// Whether column c (1..16) is used in a valid table.
// Any thread, wait-free.
bool columnUsed(const SelectionTable& table, std::int32_t column) noexcept;

// The fallback list: the settings' explicit column order (first occurrences of
// used columns 1..16), else the used columns of the settings' mask, else every
// used column, ascending. Columns whose bit is set in `exclude` are left out.
// Any thread, wait-free.
void usableColumns(ColumnList& out, const render::TriggerSettings& settings, const SelectionTable& table,
                   std::uint16_t exclude = 0) noexcept;

// The column for an explicit position (0..2 in mode 1, 0..3 in mode 2); the
// fallback when the settings are off, the position is out of range or nothing
// fits. An exclusion that would leave no column is ignored.
// Any thread, wait-free.
// Not selectLayerByPosition: that picks a velocity layer (chooseLayerForHit); this
// picks an articulation column.
std::uint32_t selectColumnByPosition(const render::TriggerSettings& settings, std::uint32_t position,
                                     const SelectionTable& table, std::int32_t fallback,
                                     std::uint16_t exclusionMask) noexcept;

// The column for a measure (a pitch; negative or not finite: none) compared
// with the thresholds.
// Any thread, wait-free.
std::uint32_t selectColumnByPitch(const render::TriggerSettings& settings, const SelectionTable& table,
                                  std::int32_t fallback, std::uint16_t exclusionMask, float measure) noexcept;

}  // namespace kv6::detect
