/*
 * Turns the editor's wiring into the callbacks that the store page calls, and routes preview
 * failures back to the page. One shared copy of the wiring is captured by the provider, its hooks
 * and their completions, which keeps it in memory while the alive token says whether its raw
 * pointers may still be used. Requests go to the host or the audition; answers come back through
 * openPage, asked anew each time because the page may have closed or changed meanwhile.
 */
#include "ui/store/StoreHooks.h"

#include "runtime/DiagLog.h"
#include "services/store/StoreHost.h"
#include "ui/store/StoreAudition.h"

namespace kv6::ui::store {

std::function<StoreHooks()> makeStoreHooksProvider(StoreWiring wiring)
{
    auto w = std::make_shared<const StoreWiring>(std::move(wiring));
    // A failed preview is logged, and the open page stops showing it as playing and says
    // why (the audition outlives no editor: it is the editor's member).
    if (w->audition != nullptr) {
        // The weak pointer keeps this handler from prolonging the wiring's life. The failure is
        // logged before the lock, so it is recorded even when no page is left to show it.
        w->audition->onFail = [weak = std::weak_ptr<const StoreWiring>(w)](StoreAudition::FailReason reason,
                                                                          const std::string& address) {
            diag::dlog(0x0720, diag::EventValues{}.add(static_cast<int>(reason)));
            const auto wiring = weak.lock();
            if (wiring == nullptr || wiring->alive.expired() || !wiring->openPage)
                return;
            const OpenStorePage page = wiring->openPage();
            if (page.auditionFailed)
                page.auditionFailed(address, juce::String::fromUTF8(auditionFailureText(reason)));
        };
    }
    return [w] {
        // Evaluated at each call, not when the hooks are made, so hooks kept after the editor has
        // gone do nothing.
        const auto live = [w] { return !w->alive.expired(); };
        StoreHooks h;
        h.install = [w, live](const std::string& id) {
            if (!live() || w->host == nullptr)
                return;
            w->host->attachDownloads(nullptr);
            (void) w->host->downloads.enqueue(id);
        };
        h.audition = [w, live](const std::string& address) {
            if (!live() || w->audition == nullptr)
                return;
            w->audition->audition(address);
            if (w->armAuditionWatch)
                w->armAuditionWatch();
        };
        h.stopAudition = [w, live] {
            if (live() && w->audition != nullptr)
                w->audition->stop();
        };
        h.fetchDetail = [w, live](const std::string& id) {
            if (!live() || w->host == nullptr)
                return;
            // The editor can go while the request runs, hence the second live test. The chrome is
            // updated even after a failed or dropped detail.
            w->host->fetchDetail(id, [w, live](bool ok, core::store::LibraryDetail detail) {
                if (!live() || !w->openPage)
                    return;
                const OpenStorePage page = w->openPage();
                if (page.model == nullptr)
                    return;
                // A detail for a library the user has left is dropped.
                if (ok && detail.libraryId == page.model->selectedId)
                    page.model->applyDetail(detail);
                if (page.updateChrome)
                    page.updateChrome();
            });
        };
        h.refreshCatalog = [w, live] {
            if (!live() || w->host == nullptr)
                return;
            w->host->refreshCatalog([w, live] {
                if (!live() || !w->openPage)
                    return;
                const OpenStorePage page = w->openPage();
                if (page.model != nullptr && page.refresh)
                    page.refresh();
            });
        };
        // Works on the model passed in, so it needs no open page.
        h.syncModel = [w, live](logic::StorePageModel& model) {
            if (!live() || w->host == nullptr)
                return;
            syncStoreModel(model, StoreSyncLinks{w->host, w->installedPacks, w->presentedInstalls, w->reindex});
        };
        return h;
    };
}

}  // namespace kv6::ui::store
