/*
 * Carries out the banner's buttons on the state and links the caller hands in. Outside update
 * mode, download and pause just forward to the controller; in update mode they drive the download
 * queue, and startedUpdates carries the accepted offers from a download to a later pause. Hide
 * merges the offered ids into a newline-separated setting, which readHiddenIncludedKits splits
 * again.
 */
#include "ui/store/IncludedBannerActions.h"

#include "services/included/IncludedLibraryController.h"
#include "services/store/StoreHost.h"

namespace kv6::ui::store {

std::vector<std::string> readHiddenIncludedKits(const juce::String& value)
{
    std::vector<std::string> out;
    const std::string text = value.toStdString();
    std::size_t from = 0;
    // With <=, text ending in a newline gets one last pass over an empty rest, which the length
    // test drops. "a\n\nb" gives "a" and "b".
    while (from <= text.size() && out.size() < 256) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t length = end - from;
        if (length >= 1 && length <= 64)
            out.push_back(text.substr(from, length));
        from = end + 1;
    }
    return out;
}

void includedDownloadAction(IncludedBannerState& state, const IncludedBannerLinks& links)
{
    if (!state.includedUpdateMode) {
        if (links.controller != nullptr)
            links.controller->requestDownload();
        return;
    }
    if (links.host == nullptr || state.includedUpdates.empty())
        return;
    links.host->attachDownloads(nullptr);
    state.startedUpdates.clear();
    for (const IncludedUpdateOffer& offer : state.includedUpdates) {
        // An offer the queue refuses stays out of startedUpdates, so pause cancels just what was
        // accepted here.
        if (!links.host->downloads.enqueue(offer.packId))
            continue;
        // Its next finished install is presented again by the page sync.
        if (links.presentedInstalls != nullptr)
            links.presentedInstalls->erase(offer.packId);
        state.startedUpdates.push_back(offer);
    }
    state.updatesStopped = false;
}

void includedPauseAction(IncludedBannerState& state, const IncludedBannerLinks& links)
{
    if (!state.includedUpdateMode) {
        if (links.controller != nullptr)
            links.controller->requestPause();
        return;
    }
    if (links.host == nullptr)
        return;
    for (const IncludedUpdateOffer& offer : state.startedUpdates)
        links.host->downloads.cancel(offer.packId);
    // startedUpdates is kept, since the banner goes on listing those packs while updatesStopped is
    // set.
    state.updatesStopped = true;
}

void includedHideAction(IncludedBannerState& state, const IncludedBannerLinks& links)
{
    if (links.settings != nullptr) {
        const std::vector<std::string> stored = readHiddenIncludedKits(links.settings->getValue(kIncludedKitsHiddenKey));
        // The set merges stored and new ids without duplicates and writes them back in byte order,
        // not in the order they were hidden.
        std::set<std::string> ids(stored.begin(), stored.end());
        for (const IncludedUpdateOffer& offer : state.includedUpdates)
            ids.insert(offer.packId);
        std::string joined;
        bool first = true;
        for (const std::string& id : ids) {
            joined += first ? id : "\n" + id;
            first = false;
        }
        links.settings->setValue(kIncludedKitsHiddenKey, juce::String::fromUTF8(joined.c_str()));
        if (links.save)
            links.save();
    }
    state.updatesStopped = false;
    state.startedUpdates.clear();
}

}  // namespace kv6::ui::store
