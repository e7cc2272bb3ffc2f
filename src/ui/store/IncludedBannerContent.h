#pragma once
// What the LIBRARY page's included-library banner shows for the included library's own
// download: the controller's status and the download queue's record of the included
// library, turned into the banner's state. Plain values; any thread.
#include "services/included/IncludedLibraryController.h"
#include "services/store/DownloadCoordinator.h"
#include "ui/library/IncludedLibraryBanner.h"

#include <cstdint>

namespace kv6::ui::store {

// "1 byte", "512 bytes", "1.2 GB": the size as the banner writes it. Allocates.
juce::String bannerSizeText(std::uint64_t bytes);

// The included library's content: shown while its download runs, while it is offered or
// paused, after an install that kept edited kits, and after a failure the user asked
// about; the button RESUME when paused, else DOWNLOAD, and no button while the queue
// works on it. Allocates.
library::BannerState includedLibraryContent(const core::store::IncludedLibraryController::Status& status,
                                            const core::store::PackProgress& download);

}  // namespace kv6::ui::store
