#pragma once
// The store page's model sync: the store host's catalogue, the installed packs still on
// disk and the download queue's records copied into the page model, and each finished
// install presented once (its files queued for reindexing and listed as the pack's).
#include "services/InstalledFileList.h"
#include "services/store/StoreHost.h"
#include "ui/store/StorePageModel.h"

#include <functional>
#include <set>
#include <string>

namespace kv6::ui::store {

struct StoreSyncLinks {
    core::store::StoreHost* host = nullptr;              // null: nothing to sync
    core::InstalledFileList* installedPacks = nullptr;   // null: installed state kept as is
    std::set<std::string>* presentedInstalls = nullptr;  // the editor's, shared with the banner sync
    std::function<void(const std::string& path)> reindex;  // empty without an index hub
};

// Presents a finished install once (an install that failed part way under its file
// count): its files queued for reindexing and listed as the pack's. Message thread;
// writes the installed-packs list when it presents.
void presentFinishedInstall(const core::store::PackProgress& p, const StoreSyncLinks& links);

// Message thread; takes the host's catalogue mutex twice, the list's and the queue's own
// locks; allocates; writes the installed-packs list when an install is presented.
void syncStoreModel(logic::StorePageModel& model, const StoreSyncLinks& links);

}  // namespace kv6::ui::store
