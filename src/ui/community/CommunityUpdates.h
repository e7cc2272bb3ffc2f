#pragma once
// Update and download marks of installed community kits: the cache of what each
// installed id's kit file says its version is, the one update check of the process
// (each id asked once, at most one request of 100 ids in flight) and the marks ("UPDATE",
// or the download's percentage) keyed by the kit's absolute path. Message thread.
#include "services/InstalledFileList.h"
#include "services/community/CommunityBackend.h"
#include "ui/community/CommunityHooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::community {

struct InstalledCommunityKit {
    std::string path;
    std::int64_t modifiedMs = 0;
    std::uint64_t version = 0;
    bool operator==(const InstalledCommunityKit&) const = default;
};
using InstalledCommunityKits = std::map<std::string, InstalledCommunityKit>;

// A row's mark in the library view: "UPDATE", or "<percent>%" while downloading.
struct KitBadge {
    std::string text;
    bool downloading = false;
    bool operator==(const KitBadge&) const = default;
};

struct UpdateCheck {
    std::map<std::string, std::uint64_t> catalogVersions;
    std::set<std::string> askedIds;
    std::vector<std::string> requestedIds;
    std::uint64_t requestCounter = 0;
    std::uint64_t inFlight = 0;
    std::uint64_t probe = 0;
    bool failed = false;
    bool stopped = false;

    // The process's one check, made on first use. Message thread.
    static UpdateCheck& shared();
    // An id just installed is never asked about in this process.
    void markAsked(const std::string& id) { askedIds.insert(id); }
    // The next request's ids, when one is due: the library view showing, nothing in
    // flight, not stopped or failed, the availability neither checking nor unavailable.
    // Sets the request in flight (and the probe, when the availability is unknown) and
    // answers its number in `number`; an empty list asks nothing.
    std::vector<std::string> plan(const InstalledCommunityKits& kits, bool libraryShowing,
                                  std::atomic<int>& availability, std::uint64_t& number);
    // Request n's answer: versions learnt, ids asked, the probe's availability set.
    void answer(std::uint64_t n, const core::store::community::CommunityStatus& status,
                const core::store::community::CatalogPage& page, std::atomic<int>& availability);
    // An editor closing with request n still in flight hands it back.
    void release(std::uint64_t n, std::atomic<int>& availability);
};

// The cache rebuilt from the list: each present id's first existing file, its version
// read again only when the path or modification time changed. Any thread but audio;
// reads files.
InstalledCommunityKits rescanInstalledCommunity(const core::InstalledFileList& list, const InstalledCommunityKits& old);

// The marks by absolute kit path: a download under way (states 1-4) shows its percent,
// clamped to 0..100; otherwise a newer catalogue version shows "UPDATE". Message thread.
std::map<std::string, KitBadge> communityBadges(const InstalledCommunityKits& kits, const UpdateCheck& check,
                                                const std::function<logic::DownloadView(const std::string& id)>& progress);

}  // namespace kv6::ui::community
