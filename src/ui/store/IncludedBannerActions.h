#pragma once
// The included-library banner's three actions: download (the included library itself, or
// the offered updates of included kits through the queue), pause, and hide, which keeps
// the offered update ids in "ui.library.includedKitsHidden".
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kv6::core::store {
class IncludedLibraryController;
class StoreHost;
}  // namespace kv6::core::store

namespace kv6::ui::store {

inline constexpr const char* kIncludedKitsHiddenKey = "ui.library.includedKitsHidden";

// One offered update: the store pack id first; the rest only the banner sync reads.
struct IncludedUpdateOffer {
    std::string packId;
    std::string text;
    std::uint64_t value = 0;
};

// The editor's banner state the actions change.
struct IncludedBannerState {
    bool includedUpdateMode = false;
    std::vector<IncludedUpdateOffer> includedUpdates;
    std::vector<IncludedUpdateOffer> startedUpdates;
    bool updatesStopped = false;
};

// Null or empty members skip the steps that need them.
struct IncludedBannerLinks {
    core::store::StoreHost* host = nullptr;
    core::store::IncludedLibraryController* controller = nullptr;
    std::set<std::string>* presentedInstalls = nullptr;
    juce::PropertySet* settings = nullptr;  // the app-wide settings
    std::function<void()> save;             // empty unless the user settings file is open
};

// The stored hidden ids: lines of 1 to 64 bytes, at most 256, in order of appearance.
// Any thread.
std::vector<std::string> readHiddenIncludedKits(const juce::String& value);

// Message thread; the controller's requests take its mutex, the queue its own; allocate.
void includedDownloadAction(IncludedBannerState& state, const IncludedBannerLinks& links);
void includedPauseAction(IncludedBannerState& state, const IncludedBannerLinks& links);
// Writes the settings key (and saves when `save` is set). Message thread.
void includedHideAction(IncludedBannerState& state, const IncludedBannerLinks& links);

}  // namespace kv6::ui::store
