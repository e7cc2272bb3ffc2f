#pragma once
// The favourites an included-library update carries over: the kits it replaced keep
// their marks, and the kits that replaced them get them too.
#include "library/core/Favorites.h"
#include "services/store/InstallFiles.h"

#include <vector>

namespace kv6::editor {

// Gives each replaced kit's favourite mark (and its settings) to the kit that replaced it,
// unless that one is a favourite already; true when the set changed. The caller saves
// the set and acknowledges the transfers only once the save succeeded. Message thread.
inline bool carryFavourites(lib::FavoriteSet& favourites, const std::vector<core::store::CompletedUpdate>& transfers)
{
    bool changed = false;
    for (const core::store::CompletedUpdate& t : transfers) {
        const lib::FavEntry old = favourites.find(t.retainedDigest);
        if (old.favorite && !favourites.find(t.targetDigest).favorite) {
            favourites.set(t.targetDigest, old);
            changed = true;
        }
    }
    return changed;
}

}  // namespace kv6::editor
