#include "ui/store/StorePageSync.h"

namespace kv6::ui::store {

namespace {

// A finished install is presented once under its id. What a failed attempt did install is
// presented too, under the id and its file count (ids hold no line breaks), so the kits on
// disk are never unknown to the library, and the later full install is presented again.
std::string presentationKey(const core::store::PackProgress& p)
{
    if (p.state == core::store::PackProgress::Installed)
        return p.packId;
    return p.packId + "\n" + std::to_string(p.installedPaths.size());
}

}  // namespace

void presentFinishedInstall(const core::store::PackProgress& p, const StoreSyncLinks& links)
{
    const bool finished = p.state == core::store::PackProgress::Installed
                          || p.state == core::store::PackProgress::Failed;
    if (!finished || p.installedPaths.empty() || links.presentedInstalls == nullptr
        || !links.presentedInstalls->insert(presentationKey(p)).second)
        return;
    if (links.reindex)
        for (const std::string& path : p.installedPaths)
            links.reindex(path);
    if (links.installedPacks != nullptr)
        (void) links.installedPacks->record(p.packId, p.installedPaths);
}

void syncStoreModel(logic::StorePageModel& model, const StoreSyncLinks& links)
{
    if (links.host == nullptr)
        return;
    core::store::StoreHost& host = *links.host;
    {
        const std::lock_guard<std::mutex> lock(host.catalogMutex);
        model.catalogOk = host.catalogOk;
    }
    std::vector<core::store::CatalogLibrary> rows;
    {
        const std::lock_guard<std::mutex> lock(host.catalogMutex);
        rows = host.libraries;
    }
    model.items.clear();
    model.items.reserve(rows.size());
    for (core::store::CatalogLibrary& row : rows) {
        logic::StoreItem item;
        item.installed = model.installedIds.count(row.libraryId) != 0;
        item.library = std::move(row);
        model.items.push_back(std::move(item));
    }
    model.applyFilter();
    if (links.installedPacks != nullptr) {
        model.installedIds = core::store::presentInstalls(*links.installedPacks);
        for (logic::StoreItem& item : model.items)
            item.installed = model.installedIds.count(item.library.libraryId) != 0;
    }
    for (logic::StoreItem& item : model.items) {
        core::store::PackProgress p = host.downloads.snapshot(item.library.libraryId);
        presentFinishedInstall(p, links);
        item.progress = std::move(p);
    }
}

}  // namespace kv6::ui::store
