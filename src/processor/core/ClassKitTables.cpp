/*
 * Keeps the current hat and tom tables and records why a lane has to act on new ones. Landings and
 * a changed tom fit leave a reason in the lane's request, while refresh copies the tables without
 * raising one.
 */
#include "processor/core/ClassKitTables.h"

namespace kv6 {

void ClassKitRoom::kitLanded(int lane, std::uint8_t reason, const ClassKitTables& now) noexcept
{
    if (lane == 2) {
        current.hatLadder = now.hatLadder;
        ++current.hatKitLandings;
        hatRequest = reason;
    } else if (lane == 3) {
        current.tomRoutes = now.tomRoutes;
        current.tomSplits = now.tomSplits;
        ++current.tomKitLandings;
        tomRequest = reason;
    }
}

void ClassKitRoom::tomSplitsFitted(std::uint8_t reason, const ClassKitTables& now) noexcept
{
    // Compared before the copy below, which would make both sides equal and hide the change.
    const bool moved = now.tomRoutes != current.tomRoutes || now.tomSplits != current.tomSplits;
    current.tomRoutes = now.tomRoutes;
    current.tomSplits = now.tomSplits;
    if (moved)
        tomRequest = reason;
}

void ClassKitRoom::refresh(const ClassKitTables& now) noexcept
{
    current.hatLadder = now.hatLadder;
    current.tomRoutes = now.tomRoutes;
    current.tomSplits = now.tomSplits;
}

}  // namespace kv6
