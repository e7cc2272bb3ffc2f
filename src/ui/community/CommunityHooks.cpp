/*
 * Builds the record of callbacks that the community pages call, most of them wired to the editor
 * through a Reach function that is asked again at the time of the call. Such a hook has a fresh
 * CommunityReach filled, then uses the host, the installed list or an editor function found there,
 * so a page may keep its hooks after the editor has gone. Service requests go through onHost,
 * plain reads through fromReach and simple editor actions through actOnReach. The free functions
 * check files and addresses and shape download progress for these hooks.
 */
#include "ui/community/CommunityHooks.h"

#include "services/community/KitCommunityRecord.h"
#include "services/store/ContentAddress.h"
#include "ui/community/service/OpenUrl.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace kv6::ui::community {

namespace cs = core::store::community;

namespace {

// The host of a live reach, or null.
cs::CommunityHost* hostOf(const Reach& reach, CommunityReach& r) { return reach && reach(r) ? r.host : nullptr; }

// A *later* member: forwarded to the host operation while there is a host; otherwise the
// completion is destroyed without a call.
template <typename Operation>
auto onHost(Reach reach, Operation operation)
{
    // Without a host the arguments, the completion among them, are dropped when the call returns,
    // so a page must not wait for an answer as its only way out of a busy state. The host pointer
    // is used within this call and not kept.
    return [reach = std::move(reach), operation](auto&&... args) {
        CommunityReach r;
        if (cs::CommunityHost* host = hostOf(reach, r))
            operation(*host, std::forward<decltype(args)>(args)...);
    };
}

// An *at once* member that reads an editor function of the reach: its answer, or the
// neutral value.
template <typename Result, typename Member, typename... Args>
Result fromReach(const Reach& reach, Member CommunityReach::*member, Result neutral, Args&&... args)
{
    CommunityReach r;
    // The order matters: reach(r) fills the record, so the member can be tested for an empty
    // function only after it.
    if (!reach || !reach(r) || !(r.*member))
        return neutral;
    return (r.*member)(std::forward<Args>(args)...);
}

// An action member that calls an editor function of the reach, when there is one.
template <typename Member>
auto actOnReach(Reach reach, Member CommunityReach::*member)
{
    // The call runs directly on the caller's stack, unlike showSignIn, which posts.
    return [reach = std::move(reach), member](auto&&... args) {
        CommunityReach r;
        if (reach && reach(r) && (r.*member))
            (r.*member)(std::forward<decltype(args)>(args)...);
    };
}


std::int64_t modifiedMs(const juce::File& file)
{
    const std::int64_t ms = file.getLastModificationTime().toMilliseconds();
    // A time that is missing or before 1970 becomes 0, a value installedVersion has to tell apart
    // from a new cache entry.
    return ms > 0 ? ms : 0;
}

}  // namespace

logic::DownloadView downloadViewOf(const core::store::PackProgress& p)
{
    logic::DownloadView v;
    // A state outside 1 to 6 gives the default view, state 0 and percent 0, whatever percent the
    // record carries.
    if (p.state < 1 || p.state > 6)
        return v;
    v.state = p.state;
    // State 4 at 37 percent shows 100, while state 2 at 130 shows 100 and state 6 at -5 shows 0
    // through the clamp.
    v.percent = (p.state == 4 || p.state == 5) ? 100 : std::clamp(p.percent, 0, 100);
    return v;
}

std::string firstExistingFile(const std::vector<std::string>& files)
{
    // List order decides which file wins. juce::File expects an absolute path, so empty and
    // relative entries are skipped before one is built.
    for (const std::string& path : files)
        if (!path.empty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
            return path;
    return {};
}

std::string firstInstalledFile(const core::InstalledFileList& list, const std::string& id)
{
    // The items are a copy, so the disk checks below run without holding the list's mutex.
    const auto items = list.items();
    const auto it = items.find(id);
    return it == items.end() ? std::string() : firstExistingFile(it->second);
}

bool isCommunityPreviewUrl(const std::string& address, const core::store::StoreAddresses& hosts)
{
    std::string key, query;
    if (!core::store::isAcceptedContentUrl(address, hosts, "community-preview/", key, query, true))
        return false;
    // A bare "?" at the end can leave the query empty, so the address itself is searched for the
    // mark as well.
    if (!query.empty() || address.find('?') != std::string::npos)
        return false;
    // Walks the key one segment at a time: "a/b/c.flac" counts to 3 and leaves the loop at the
    // missing slash, while "a/b/c/d.flac" is refused on reaching its fourth segment.
    std::size_t start = 0;
    int segments = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string::npos ? key.size() : slash;
        if (++segments > 3 || !core::store::isSafeKeySegment(key.data() + start, end - start))
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Fewer than three segments fail here. The size test comes before the subtraction, which would
    // wrap on a shorter key, and also refuses a key that is just the ending. The comparison is
    // case-sensitive, so ".FLAC" does not pass.
    return segments == 3 && key.size() > 5 && key.compare(key.size() - 5, 5, ".flac") == 0;
}

CommunityHooks makeCommunityHooks(Reach reach, PostToMessageThread post)
{
    // Replaced before showSignIn copies it below; calling an empty std::function would throw.
    if (!post)
        post = cs::postThroughMessageManager;
    CommunityHooks h;
    h.isSignedIn = [reach] {
        CommunityReach r;
        cs::CommunityHost* host = hostOf(reach, r);
        return host != nullptr && host->signedIn();
    };
    h.recordedDrum = [reach] {
        return fromReach(reach, &CommunityReach::recordedDrum, std::optional<logic::RecordedDrum>());
    };
    // Checks the disk on each call, going through an id's files until one exists, so the cost
    // grows with the list.
    h.installedIds = [reach] {
        CommunityReach r;
        if (!reach || !reach(r) || r.installed == nullptr)
            return std::set<std::string>();
        // The rule of installedPath: a listed folder is no installed kit.
        std::set<std::string> ids;
        for (const auto& [id, files] : r.installed->items())
            if (!firstExistingFile(files).empty())
                ids.insert(id);
        return ids;
    };
    h.installedPath = [reach](const std::string& id) {
        CommunityReach r;
        if (!reach || !reach(r) || r.installed == nullptr)
            return std::string();
        return firstInstalledFile(*r.installed, id);
    };
    h.downloadView = [reach](const std::string& id) {
        CommunityReach r;
        cs::CommunityHost* host = hostOf(reach, r);
        // An empty id would ask the coordinator for the bare prefix, which names no kit.
        if (host == nullptr || id.empty())
            return logic::DownloadView{};
        return downloadViewOf(host->coordinator.snapshot(cs::kCommunityPackPrefix + id));
    };
    h.auditionAddress = [reach] { return fromReach(reach, &CommunityReach::auditionAddress, std::string()); };
    h.isPreviewPlaying = [reach] { return fromReach(reach, &CommunityReach::previewPlaying, false); };
    // Lane 1 is the neutral answer, so a page gets a valid lane index even when the editor is
    // gone.
    h.currentLane = [reach] { return fromReach(reach, &CommunityReach::selectedLane, 1); };
    h.fetchCatalog = onHost(reach, [](cs::CommunityHost& host, cs::CatalogQuery q, auto done) {
        host.fetchCatalog(std::move(q), std::move(done));
    });
    h.fetchZem = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.fetchZem(std::move(id), std::move(done));
    });
    h.fetchCollection = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.fetchCollection(std::move(id), std::move(done));
    });
    h.fetchMatchSet = onHost(reach, [](cs::CommunityHost& host, std::string drum, unsigned version, auto done) {
        host.fetchMatchSet(std::move(drum), version, std::move(done));
    });
    h.like = onHost(reach, [](cs::CommunityHost& host, std::string id, bool on, auto done) {
        host.like(std::move(id), on, std::move(done));
    });
    h.rate = onHost(reach, [](cs::CommunityHost& host, std::string id, int stars, auto done) {
        host.rate(std::move(id), stars, std::move(done));
    });
    h.report = onHost(reach, [](cs::CommunityHost& host, std::string id, std::string reason, std::string note,
                                auto done) { host.report(std::move(id), std::move(reason), std::move(note), std::move(done)); });
    h.getZem = [reach](const std::string& id) {
        CommunityReach r;
        cs::CommunityHost* host = hostOf(reach, r);
        return host != nullptr ? host->getZem(id) : logic::GetAnswer::notQueued;
    };
    h.getCollection = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.getCollection(std::move(id), std::move(done));
    });
    // Deferred: the caller may be inside a click handler that the dialog would re-enter.
    h.showSignIn = [reach, post] {
        // The posted call captures the reach and not a filled record: the editor may close before
        // the message runs, and asking again then turns the call into nothing.
        post([reach] {
            CommunityReach r;
            if (reach && reach(r) && r.showSignIn)
                r.showSignIn();
        });
    };
    h.audition = [reach](const std::string& address) {
        CommunityReach r;
        cs::CommunityHost* host = hostOf(reach, r);
        // The address is checked against the content hosts of the live backend, so a preview needs
        // the community host as well as the player.
        if (host != nullptr && r.playPreview && isCommunityPreviewUrl(address, host->backend.hosts()))
            r.playPreview(address);
    };
    h.stopAudition = actOnReach(reach, &CommunityReach::stopPreviews);
    // A lane out of range still loads, on the nearest end: 9 becomes 5 and -2 becomes 0. An empty
    // path loads nothing.
    h.loadOnLane = [reach](int lane, const std::string& path) {
        CommunityReach r;
        if (path.empty() || !reach || !reach(r) || !r.loadFile)
            return;
        // The lane comes from a page: outside 0..5 it would index past the lanes.
        r.loadFile(std::clamp(lane, 0, 5), path);
    };
    h.chooseZemToShare = actOnReach(reach, &CommunityReach::chooseZemToShare);
    h.chooseFolderToShare = actOnReach(reach, &CommunityReach::chooseFolderToShare);
    h.shareStatusPill = [reach] { return fromReach(reach, &CommunityReach::shareStatusPill, logic::ShareStatusPill{}); };
    h.showShareProgress = actOnReach(reach, &CommunityReach::showShareProgress);
    h.fetchMine = onHost(reach, [](cs::CommunityHost& host, auto done) { host.fetchMine(std::move(done)); });
    h.fetchAccountList = onHost(reach, [](cs::CommunityHost& host, cs::AccountList list, unsigned page, auto done) {
        // The page size is fixed at 40 here; callers choose just the list and the page number.
        host.fetchAccountList(list, page, 40, std::move(done));
    });
    h.unshare = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.unshare(std::move(id), std::move(done));
    });
    h.unshareCollection = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.unshareCollection(std::move(id), std::move(done));
    });
    h.deleteShare = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.deleteShare(std::move(id), std::move(done));
    });
    h.deleteCollection = onHost(reach, [](cs::CommunityHost& host, std::string id, auto done) {
        host.deleteCollection(std::move(id), std::move(done));
    });
    h.setHandle = onHost(reach, [](cs::CommunityHost& host, std::string handle, auto done) {
        host.setHandle(std::move(handle), std::move(done));
    });
    // Path to (modification time, version read then); shared by every copy, message thread only.
    auto versions = std::make_shared<std::map<std::string, std::pair<std::int64_t, unsigned long long>>>();
    // No value means that no listed file exists; 0 means that a file is there but gave no matching
    // record.
    h.installedVersion = [reach, versions](const std::string& id) -> std::optional<unsigned long long> {
        CommunityReach r;
        if (!reach || !reach(r) || r.installed == nullptr)
            return std::nullopt;
        const std::string path = firstInstalledFile(*r.installed, id);
        if (path.empty())
            return std::nullopt;
        const std::int64_t mtime = modifiedMs(juce::File(path));
        auto [it, added] = versions->try_emplace(path, 0, 0ULL);
        // A new entry starts with time 0, which equals the time of a file whose date cannot be
        // read. Testing added as well makes sure such a file is read once.
        if (added || it->second.first != mtime) {
            cs::KitCommunityRecord record;
            const bool read = cs::readKitCommunityRecord(path, record) && record.id == id;
            // A failed read, or a record with another id, is stored as 0 too, so the file is not
            // opened again on each call until its modification time changes.
            it->second = {mtime, read ? record.revision : 0ULL};
        }
        return it->second.second;
    };
    h.nowSeconds = [] {
        // The clock's tick length differs between platforms, so the time is cast to microseconds
        // before the conversion.
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return secondsFromMicros(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    };
    h.shareNewVersion = actOnReach(reach, &CommunityReach::shareNewVersion);
    h.fixShare = actOnReach(reach, &CommunityReach::fixShare);
    h.showShareDetails = actOnReach(reach, &CommunityReach::showShareDetails);
    // Service answers could name file: URIs or custom handlers: only https and the
    // support mail link go out, never through a shell.
    h.openUrl = [](const std::string& address) { (void) openUrl(address); };
    return h;
}

}  // namespace kv6::ui::community
