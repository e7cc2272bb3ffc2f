#pragma once
// The one channel through which the community pages reach the rest of the editor: the
// community host and its lanes, the installed-items list, the audition player, the lane
// loader and the browser. Every member reaches what it needs at each call and answers
// its neutral value when that is gone; a dropped completion is destroyed, never called.
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "ui/community/logic/SharePill.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::community {

namespace logic {

// The drum recognised in the recorded input.
struct RecordedDrum {
    std::int32_t drumClass = 0;
    std::array<double, 57> descriptor{};
};

// What a page needs to draw one kit's get button.
struct DownloadView {
    // 0 nothing (or stopped), 1 queued, 2 downloading, 3 waiting for another instance,
    // 4 verifying and installing, 5 installed, 6 failed.
    std::uint8_t state = 0;
    std::int32_t percent = 0;  // 0..100; 100 in states 4 and 5
    bool operator==(const DownloadView&) const = default;
};

using GetAnswer = core::store::community::GetAnswer;

}  // namespace logic

struct CommunityHooks {
    template <typename Answer>
    using Done = std::function<void(core::store::community::CommunityStatus, Answer)>;
    using StatusDone = std::function<void(core::store::community::CommunityStatus)>;
    using CommunityStatus = core::store::community::CommunityStatus;

    std::function<bool()> isSignedIn;
    std::function<std::optional<logic::RecordedDrum>()> recordedDrum;
    std::function<std::set<std::string>()> installedIds;
    std::function<std::string(const std::string&)> installedPath;
    std::function<logic::DownloadView(const std::string&)> downloadView;
    std::function<std::string()> auditionAddress;
    std::function<bool()> isPreviewPlaying;
    std::function<int()> currentLane;
    std::function<void(core::store::community::CatalogQuery, Done<core::store::community::CatalogPage>)> fetchCatalog;
    std::function<void(std::string, Done<core::store::community::ZemDetail>)> fetchZem;
    std::function<void(std::string, Done<core::store::community::CollectionPage>)> fetchCollection;
    std::function<void(std::string, unsigned int, Done<core::store::community::MatchSet>)> fetchMatchSet;
    std::function<void(std::string, bool, Done<core::store::community::LikeAnswer>)> like;
    std::function<void(std::string, int, Done<core::store::community::RateAnswer>)> rate;
    std::function<void(std::string, std::string, std::string, StatusDone)> report;
    std::function<logic::GetAnswer(const std::string&)> getZem;
    std::function<void(std::string, Done<std::vector<std::string>>)> getCollection;
    std::function<void()> showSignIn;
    std::function<void(const std::string&)> audition;
    std::function<void()> stopAudition;
    std::function<void(int, const std::string&)> loadOnLane;
    std::function<void()> chooseZemToShare;
    std::function<void()> chooseFolderToShare;
    std::function<logic::ShareStatusPill()> shareStatusPill;
    std::function<void()> showShareProgress;
    std::function<void(Done<core::store::community::MineAnswer>)> fetchMine;
    std::function<void(core::store::community::AccountList, unsigned int,
                       Done<core::store::community::AccountListPage>)>
        fetchAccountList;
    std::function<void(std::string, StatusDone)> unshare;
    std::function<void(std::string, StatusDone)> unshareCollection;
    std::function<void(std::string, StatusDone)> deleteShare;
    std::function<void(std::string, StatusDone)> deleteCollection;
    std::function<void(std::string, Done<std::string>)> setHandle;
    std::function<std::optional<unsigned long long>(const std::string&)> installedVersion;
    std::function<unsigned long long()> nowSeconds;
    std::function<void(std::string, std::string)> shareNewVersion;
    std::function<void(std::string, std::string, std::optional<core::store::community::Refusal>)> fixShare;
    std::function<void(std::string, std::string, core::store::community::ShareState,
                       std::optional<core::store::community::Refusal>)>
        showShareDetails;
    std::function<void(const std::string&)> openUrl;
};

// What the hooks reach at one call, filled by the editor from its current members. A
// null pointer or an empty function is a member the editor does not have.
struct CommunityReach {
    core::store::community::CommunityHost* host = nullptr;
    core::InstalledFileList* installed = nullptr;
    std::function<std::optional<logic::RecordedDrum>()> recordedDrum;
    std::function<bool()> previewPlaying;
    std::function<int()> selectedLane;
    // Shows the account's sign-in dialog; the hook posts before it calls this.
    std::function<void()> showSignIn;
    std::function<std::string()> auditionAddress;
    std::function<void(const std::string& address)> playPreview;
    std::function<void()> stopPreviews;
    // Loads a kit file onto a lane through the editor's row load, favourites off.
    std::function<void(int lane, const std::string& path)> loadFile;
    std::function<void()> chooseZemToShare, chooseFolderToShare, showShareProgress;
    std::function<logic::ShareStatusPill()> shareStatusPill;
    // The share service's flows on one of the user's shares, by its id and public name.
    std::function<void(std::string id, std::string name)> shareNewVersion;
    std::function<void(std::string id, std::string name, std::optional<core::store::community::Refusal>)> fixShare;
    std::function<void(std::string id, std::string name, core::store::community::ShareState,
                       std::optional<core::store::community::Refusal>)>
        showShareDetails;
};
// Fills the reach and answers true while the editor lives; false once it is gone.
using Reach = std::function<bool(CommunityReach&)>;
// Hands a call to the message thread (the product: juce::MessageManager::callAsync).
using PostToMessageThread = std::function<void(std::function<void()>)>;

// The full record over a reach; `post` defaults to the message manager. Message
// thread; allocates.
CommunityHooks makeCommunityHooks(Reach reach, PostToMessageThread post = {});

// A well-formed community preview address on an accepted content host: no query,
// three safe key segments under "community-preview/", ending in ".flac". Any thread.
bool isCommunityPreviewUrl(const std::string& address, const core::store::StoreAddresses& hosts);

// The wall-clock seconds since 1970 of a time in microseconds, via whole milliseconds.
// Any thread.
constexpr unsigned long long secondsFromMicros(std::int64_t micros) noexcept
{
    const auto seconds = static_cast<unsigned long long>(micros / 1000000);
    const auto restMicros = static_cast<unsigned long long>(micros % 1000000);
    return (seconds * 1000 + restMicros / 1000) / 1000;
}

// The first listed file of the id that exists and is no folder; empty when none. Any
// thread; takes the list's mutex for the copy.
std::string firstInstalledFile(const core::InstalledFileList& list, const std::string& id);
// The first of the files that exists and is no folder; empty when none. Any thread.
std::string firstExistingFile(const std::vector<std::string>& files);
// The download view of a coordinator record (the `downloadView` hook's answer): states 1
// to 6 with the percent clamped, 100 once unpacking or done; none otherwise. Any thread.
logic::DownloadView downloadViewOf(const core::store::PackProgress& progress);

}  // namespace kv6::ui::community
