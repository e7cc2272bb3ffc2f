/*
 * Packs sample ids and velocity zones into flat arrays with start offsets, which the tests read as
 * a SelectionTable. makeTable comes first; setZones then edits one column of that table in place.
 */
#pragma once
// Selection tables for the sample and column choice tests.
#include "format/instruments/Instrument.h"

#include <map>
#include <utility>
#include <vector>

namespace kv6::test {

// Bands with the given levels; cells[{band, column}] lists the sample ids of that cell.
inline SelectionTable makeTable(const std::vector<float>& levels,
                                const std::map<std::pair<int, int>, std::vector<std::int32_t>>& cells,
                                std::uint8_t alternates = 1)
{
    SelectionTable t;
    t.valid = 1;
    t.alternates = alternates;
    t.bandCount = static_cast<std::int32_t>(levels.size());
    t.bandLevels = levels;
    // The index is filled column by column within each band, and an empty cell gets an entry too.
    // With ids only in cells {1, 2} and {2, 1}, the starts run 0, 0, 1, 1 and so on to 1 at {2,
    // 1}, then 2.
    for (int b = 1; b <= t.bandCount; ++b)
        for (int c = 1; c <= kArticulationColumns; ++c) {
            t.index.push_back(static_cast<std::int32_t>(t.sampleIds.size()));
            const auto it = cells.find({b, c});
            if (it != cells.end())
                t.sampleIds.insert(t.sampleIds.end(), it->second.begin(), it->second.end());
        }
    // Closing entry: the last cell needs an end as well as a start.
    t.index.push_back(static_cast<std::int32_t>(t.sampleIds.size()));
    return t;
}

// Velocity zones of one column, sorted by level.
inline void setZones(SelectionTable& t, int column, const std::vector<SelectionTable::Zone>& zones)
{
    // All columns share one zone array, so a new length for one moves the starts of those after
    // it; hence the copy and full repack.
    std::vector<std::vector<SelectionTable::Zone>> per(kArticulationColumns);
    for (int c = 1; c <= kArticulationColumns; ++c)
        per[static_cast<std::size_t>(c - 1)].assign(t.zones.begin() + t.zoneStart[static_cast<std::size_t>(c - 1)],
                                                     t.zones.begin() + t.zoneStart[static_cast<std::size_t>(c)]);
    per[static_cast<std::size_t>(column - 1)] = zones;
    t.zones.clear();
    for (int c = 1; c <= kArticulationColumns; ++c) {
        t.zoneStart[static_cast<std::size_t>(c - 1)] = static_cast<std::int32_t>(t.zones.size());
        t.zones.insert(t.zones.end(), per[static_cast<std::size_t>(c - 1)].begin(), per[static_cast<std::size_t>(c - 1)].end());
    }
    t.zoneStart[kArticulationColumns] = static_cast<std::int32_t>(t.zones.size());
    t.hasZones = 1;
}

}  // namespace kv6::test
