/*
 * Picks the articulation to play by testing which columns of a selection table hold entries, with
 * a fallback to 1.
 */
#include "audio/voices/StackViews.h"

namespace kv6::voices {

int chooseArticulation(const SelectionTable& table, int requested, bool hatLane, bool autoOrigin) noexcept
{
    const int rows = table.bandCount;
    const bool usable = table.valid != 0 && rows > 0 &&
                        table.index.size() >= static_cast<std::size_t>(rows) * kArticulationColumns + 1;
    auto present = [&](int k) {
        for (int r = 0; r < rows; ++r) {
            const std::size_t base = static_cast<std::size_t>(r) * kArticulationColumns;
            // The index holds running bounds, so a column has entries in a row when its bound
            // exceeds the one before; bounds 4, 4, 7 mean an empty column, then three entries.
            if (table.index[base + static_cast<std::size_t>(k) - 1] < table.index[base + static_cast<std::size_t>(k)])
                return true;
        }
        return false;
    };
    auto flagged = [&](int k) { return (table.excludedColumns >> (k - 1) & 1u) != 0; };
    if (!usable)
        return 1;
    bool someUnflagged = false;
    for (int k = 1; k <= kArticulationColumns; ++k)
        someUnflagged = someUnflagged || (present(k) && !flagged(k));
    // Flags count only if an unflagged column exists; otherwise flagged ones stay eligible.
    const bool preferUnflagged = hatLane && someUnflagged;
    if (requested >= 1 && requested <= kArticulationColumns && present(requested) &&
        !(preferUnflagged && autoOrigin && flagged(requested)))
        return requested;
    for (int k = 1; k <= kArticulationColumns; ++k)
        if (present(k) && !(preferUnflagged && flagged(k)))
            return k;
    return 1;
}

}  // namespace kv6::voices
