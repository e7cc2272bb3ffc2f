#pragma once
// What the store page may ask of the store, as callbacks, and the editor's provider that
// fills them from the store host, its download queue, the previews and the installed
// packs. Every hook and completion checks the editor's alive token first.
#include "ui/store/StorePageSync.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace kv6::ui::store {

class StoreAudition;

// The store page's callbacks; each may be empty and is then skipped. Message thread.
struct StoreHooks {
    std::function<void()> close;
    std::function<void(const std::string& libraryId)> install;
    std::function<void(const std::string& address)> audition;
    std::function<void()> stopAudition;
    std::function<void(const std::string& libraryId)> fetchDetail;
    std::function<void()> refreshCatalog;
    std::function<void(logic::StorePageModel&)> syncModel;
};

// The open store page as the two completions reach it.
struct OpenStorePage {
    logic::StorePageModel* model = nullptr;
    std::function<void()> refresh;       // its own sync, then its chrome
    std::function<void()> updateChrome;  // pills, layout, repaint; no sync
    // A preview that failed: its play button shows PLAY again and the notice says why.
    std::function<void(const std::string& address, const juce::String& notice)> auditionFailed;
};

// The editor's members the hooks reach. Pointers are the editor's and live as long as
// `alive` does; null or empty ones skip their steps.
struct StoreWiring {
    std::weak_ptr<void> alive;  // expires when the editor goes
    core::store::StoreHost* host = nullptr;
    StoreAudition* audition = nullptr;
    core::InstalledFileList* installedPacks = nullptr;
    std::set<std::string>* presentedInstalls = nullptr;
    std::function<void(const std::string& path)> reindex;  // empty without an index hub
    std::function<void()> armAuditionWatch;                // the rendered-block mark and its deadline
    std::function<OpenStorePage()> openPage;               // model null while no store page is open
};

// A provider that returns freshly filled hooks each call (close stays empty: the shell
// sets it). Message thread; allocates.
std::function<StoreHooks()> makeStoreHooksProvider(StoreWiring wiring);

}  // namespace kv6::ui::store
