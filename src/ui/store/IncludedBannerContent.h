#pragma once
// What the LIBRARY page's included-library banner shows for the included library's own
// download: the controller's status and the download queue's record of the included
// library, turned into the banner's state. Plain values; any thread.
#include "services/included/IncludedLibraryController.h"
#include "services/store/DownloadCoordinator.h"
#include "services/store/StoreBackend.h"
#include "ui/store/IncludedBannerActions.h"
#include "ui/library/IncludedLibraryBanner.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::store {

// "1 byte", "512 bytes", "1.2 GB": the size as the banner writes it. Allocates.
juce::String bannerSizeText(std::uint64_t bytes);

// The included library's content: shown while its download runs, while it is offered or
// paused, after an install that kept edited kits, and after a failure the user asked
// about; the button RESUME when paused, else DOWNLOAD, and no button while the queue
// works on it. Allocates.
library::BannerState includedLibraryContent(const core::store::IncludedLibraryController::Status& status,
                                            const core::store::PackProgress& download);

// The packs the update content offers: the catalogue's included, downloadable libraries
// with an id and no install target of their own that are not installed, the new ones
// first, each group in catalogue order; the title (else the id) and the size. Allocates.
std::vector<IncludedUpdateOffer> includedUpdateList(const std::vector<core::store::CatalogLibrary>& libraries,
                                                    const std::set<std::string>& installed);

// The started update downloads taken together: sizes (the queue's, else the offer's)
// summed, the done amount, the item the detail speaks of (the first one working, ahead
// of a merely queued one; else the first failed one) and whether any is active.
struct UpdateProgress {
    std::uint64_t done = 0, total = 0;
    int percent = 0;
    bool active = false, failed = false;
    core::store::PackProgress current;
};
// `downloads` holds one record per started offer, in order. Allocates.
UpdateProgress updateProgress(const std::vector<IncludedUpdateOffer>& started,
                              const std::vector<core::store::PackProgress>& downloads);

// The hidden ids with the installed ones removed; true when one was removed.
bool pruneHiddenIncludedKits(std::vector<std::string>& hidden, const std::set<std::string>& installed);

// The update content: shown while an offer is not hidden or an update download runs;
// at most three lines ("and n more" past three), the progress while active, else
// DOWNLOAD (RESUME when paused) with the close glyph. Allocates.
library::BannerState includedUpdatesContent(const IncludedBannerState& state, const UpdateProgress& progress,
                                            const std::vector<std::string>& hidden);

}  // namespace kv6::ui::store
