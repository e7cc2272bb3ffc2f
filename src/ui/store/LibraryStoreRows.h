#pragma once
// The library view's store rows: the store catalogue's libraries as rows of the lanes
// their drums name, with their download states, listed among the ranked matches as
// pinned rows that open the store panel, and the hooks through which the panel queues a
// download and follows it. Message thread only.
#include "ui/library/LibraryViewModel.h"
#include "ui/store/StoreModal.h"
#include "ui/store/StorePageSync.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::store {

// One row per library and lane its drum words name (a word naming no lane adds none, a
// lane named twice one row, no words the snare's): its title, its first category above it, its publisher; the
// files an install left on disk make it available (its path the first of them), a
// download under way makes it pending with the download's percent. Allocates.
std::array<std::vector<library::ZemEntry>, 6> storeRowsFor(
    const std::vector<core::store::CatalogLibrary>& libraries,
    const std::map<std::string, std::vector<std::string>>& installedFiles,
    const std::function<core::store::PackProgress(const std::string& id)>& progress);

// Takes new store rows: the open detail follows its row by id (a row no longer listed
// closes it), its state and percent follow the row's; the lists' pinned store rows are
// replaced by the new ones. On a change the model lists again and true is returned.
// Allocates.
bool applyStoreRows(library::LibraryViewModel& model, std::array<std::vector<library::ZemEntry>, 6> rows, bool online);

// Puts the store rows into the model's lists as pinned rows (after a feed replaced the
// lists); true when a list changed. Allocates.
bool mergeStoreRows(library::LibraryViewModel& model);

// What the library view's store side reaches; empty or null members skip their steps.
struct LibraryStoreWiring {
    std::weak_ptr<void> alive;  // expires when the editor goes
    StoreSyncLinks sync;
    library::StoreModalHost modalHost;
    viz::K6VizService* viz = nullptr;
};

// Reads the catalogue, the installed packs and the downloads into the model's store rows
// (presenting each finished install once, as the store page does). Takes the host's locks.
void syncLibraryStore(library::LibraryViewModel& model, const StoreSyncLinks& links);

// Sets the model's store hooks: a pinned row opened shows the store panel, its download
// button queues the library, the panel's tick follows it, a cancel drops the request.
void wireLibraryStore(library::LibraryViewModel& model, LibraryStoreWiring wiring);

}  // namespace kv6::ui::store
