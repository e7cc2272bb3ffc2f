/*
 * Decides which installed kits to ask the catalogue about and turns the answers into row marks.
 * rescanInstalledCommunity reads versions from the files, plan picks the ids of the next request,
 * answer stores the catalogue's versions, and communityBadges compares the two. A request is known
 * by its number, with 0 for none; whoever takes a number from plan must end it with answer or
 * release, or inFlight blocks further requests.
 */
#include "ui/community/CommunityUpdates.h"

#include "services/community/KitCommunityRecord.h"
#include "ui/community/CommunityAvailability.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace kv6::ui::community {

namespace cs = core::store::community;
using Kind = cs::CommunityStatus::Kind;

UpdateCheck& UpdateCheck::shared()
{
    static UpdateCheck check;
    return check;
}

std::vector<std::string> UpdateCheck::plan(const InstalledCommunityKits& kits, bool libraryShowing,
                                           std::atomic<int>& availability, std::uint64_t& number)
{
    number = 0;
    const int known = availability.load();
    if (!libraryShowing || stopped || failed || inFlight != 0 || known == int(CommunityAvailability::checking)
        || known == int(CommunityAvailability::unavailable))
        return {};
    std::vector<std::string> ids;
    for (const auto& [id, kit] : kits) {
        // Ids come in map order, and answered ones drop out through askedIds: 250 eligible kits go
        // out as 100, 100 and 50 over three successful requests.
        if (ids.size() == 100)
            break;
        if (kit.version != 0 && cs::isPlainId(id) && askedIds.count(id) == 0)
            ids.push_back(id);
    }
    if (ids.empty())
        return {};
    number = inFlight = ++requestCounter;
    requestedIds = ids;
    // With the availability unchecked or failed, this request doubles as the probe. Storing
    // checking holds back other plan calls until answer or release settles it.
    if (known == int(CommunityAvailability::unchecked) || known == int(CommunityAvailability::failed)) {
        availability.store(int(CommunityAvailability::checking));
        probe = number;
    }
    return ids;
}

void UpdateCheck::answer(std::uint64_t n, const cs::CommunityStatus& status, const cs::CatalogPage& page,
                         std::atomic<int>& availability)
{
    // A cancelled request says nothing about the service, so its ids stay unasked and can be
    // planned again.
    if (status.kind == Kind::Cancelled) {
        release(n, availability);
        return;
    }
    if (n != 0 && n == probe) {
        probe = 0;
        availability.store(int(availabilityOf(status)));
    }
    // A late answer to a request already released matches no number and changes nothing.
    if (n == 0 || n != inFlight)
        return;
    inFlight = 0;
    if (!status.ok()) {
        (availabilityOf(status) == CommunityAvailability::unavailable ? stopped : failed) = true;
        requestedIds.clear();
        return;
    }
    for (const cs::CatalogEntry& row : page.items)
        if (row.kind == cs::CatalogEntryKind::Kit)
            catalogVersions[row.kit.id] = row.kit.version;
    // All requested ids count as asked, including those the page did not return, or plan would
    // pick them again and again.
    askedIds.insert(requestedIds.begin(), requestedIds.end());
    requestedIds.clear();
}

void UpdateCheck::release(std::uint64_t n, std::atomic<int>& availability)
{
    if (n == 0)
        return;
    if (n == probe) {
        probe = 0;
        // Goes back to unchecked just when the value is still checking, so a result stored
        // meanwhile elsewhere is kept.
        int checking = int(CommunityAvailability::checking);
        (void) availability.compare_exchange_strong(checking, int(CommunityAvailability::unchecked));
    }
    if (n == inFlight) {
        inFlight = 0;
        requestedIds.clear();
    }
}

InstalledCommunityKits rescanInstalledCommunity(const core::InstalledFileList& list, const InstalledCommunityKits& old)
{
    InstalledCommunityKits kits;
    for (const auto& [id, files] : list.items()) {
        InstalledCommunityKit kit;
        // One stat per file: the entry keeps the type and the time it read.
        for (const std::string& path : files) {
            std::error_code ec;
            const std::filesystem::directory_entry entry(std::filesystem::u8path(path), ec);
            if (path.empty() || ec || !entry.is_regular_file(ec))
                continue;
            kit.path = path;
            const auto written = entry.last_write_time(ec);
            // If the time cannot be read, the file still counts, with modifiedMs left at 0.
            if (!ec) {
                const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
                kit.modifiedMs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
            }
            break;
        }
        if (kit.path.empty())
            continue;
        const auto before = old.find(id);
        if (before != old.end() && before->second.path == kit.path && before->second.modifiedMs == kit.modifiedMs) {
            kit.version = before->second.version;
        } else {
            cs::KitCommunityRecord record;
            // A record naming another id gives version 0, so the kit is neither asked about nor
            // marked UPDATE.
            kit.version = cs::readKitCommunityRecord(kit.path, record) && record.id == id ? record.revision : 0;
        }
        kits.emplace(id, std::move(kit));
    }
    return kits;
}

std::map<std::string, KitBadge> communityBadges(const InstalledCommunityKits& kits, const UpdateCheck& check,
                                                const std::function<logic::DownloadView(const std::string&)>& progress)
{
    std::map<std::string, KitBadge> badges;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();  // once: it is a system call
    // The absolute path only for a kit that gets a mark: most get none on most ticks.
    const auto keyOf = [&cwd](const InstalledCommunityKit& kit) {
        return kit.path.empty() ? std::string() : cwd.getChildFile(kit.path).getFullPathName().toStdString();
    };
    for (const auto& [id, kit] : kits) {
        const logic::DownloadView view = progress ? progress(id) : logic::DownloadView{};
        if (view.state >= 1 && view.state <= 4) {
            // The percentage wins over UPDATE, as the continue skips the version test. A percent
            // of 137 shows as 100%.
            badges[keyOf(kit)] = {std::to_string(std::clamp(view.percent, 0, 100)) + "%", true};
            continue;
        }
        const auto known = check.catalogVersions.find(id);
        // Strictly older: version 3 against 4 is marked, 4 against 4 is not.
        if (kit.version != 0 && known != check.catalogVersions.end() && kit.version < known->second)
            badges[keyOf(kit)] = {"UPDATE", false};
    }
    return badges;
}

}  // namespace kv6::ui::community
