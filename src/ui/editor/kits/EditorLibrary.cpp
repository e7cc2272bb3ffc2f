// The editor's library side: lane descriptions, the reference kit, the feeds and the
// tick's library steps. The hooks behind previews, favourites and refreshes are in
// EditorLibraryHooks.cpp.
#include "ui/editor/kits/EditorLibrary.h"

#include "library/core/FileDigests.h"
#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"

#include <algorithm>

namespace kv6::editor {

namespace lib_ui = kv6::ui::library;

// Treats a raw input mode of 1.5 or more as kit mode, so 2 gives true and 1 gives false. A missing
// hook or an empty reading also counts as kit mode.
bool EditorLibrary::kitMode() const
{
    const std::optional<float> raw = links.inputModeRaw ? links.inputModeRaw() : std::nullopt;
    return !raw.has_value() || *raw >= 1.5f;
}

// An empty string covers each case without a kit: a lane out of range, no hook, or a hook with no
// value. The callers here test only for empty.
std::string EditorLibrary::laneKit(int lane) const
{
    if (lane < 0 || lane > 5 || !links.laneKitPath)
        return {};
    return links.laneKitPath(lane).value_or(std::string{});
}

// A lane out of range gives 1, but a missing hook gives 0, meaning no count is known: describeLane
// then keeps its default, and refreshLaneAfterLoad passes `a != 0` on as the flag for a known
// count.
int EditorLibrary::laneKitArticulations(int lane) const
{
    if (lane < 0 || lane > 5)
        return 1;
    return links.laneArticulations ? links.laneArticulations(lane) : 0;
}

// Collects the lane's kit path, articulation count and file digest. The range check comes first
// because the lane indexes the digest cache. The digest is computed only for a named kit with the
// shell present, and again only when the path or the token differs from the cached ones, so
// repeated calls do not keep reading the file.
LaneKitDescription EditorLibrary::describeLane(int lane)
{
    LaneKitDescription d;
    if (lane < 0 || lane > 5) {
        d.articulationCount = 1;
        return d;
    }
    d.kitPath = laneKit(lane);
    // Clamped before the cast to eight bits: 300 becomes 16 instead of wrapping to 44.
    const int count = std::clamp(laneKitArticulations(lane), 0, 16);
    if (count != 0)
        d.articulationCount = static_cast<std::uint8_t>(count);
    if (d.kitPath.empty() || !shellPresent())
        return d;
    const std::uint64_t token = links.laneKitToken ? links.laneKitToken(lane) : 0;
    DigestCacheEntry& entry = laneDigestCache[static_cast<std::size_t>(lane)];
    if (!entry.valid || entry.path != d.kitPath || entry.token != token) {
        // A failed digest is remembered too: no retry until the path or token change.
        entry.path = d.kitPath;
        entry.token = token;
        // Cleared before the attempt, so a failed digest cannot leave the previous kit's value
        // under the new path.
        entry.digest.reset();
        auto digest = lib::quickFileDigest(d.kitPath);
        if (digest)
            entry.digest = digest.value();
        entry.valid = true;
    }
    d.digest = entry.digest;
    return d;
}

// Moves the library's reference to the kit on the selected lane. With an empty `path` the call
// returns early when lane, kit and articulation count are the same as last time; a named path goes
// on even then, because the file still has to be revealed. Without a library view,
// followOnLibraryPage does the rest.
void EditorLibrary::refreshLaneAfterLoad(const std::string& path)
{
    if (!shellPresent())
        return;
    const int lane = links.selectedLane ? links.selectedLane() : 0;
    const LaneKitDescription d = describeLane(lane);
    const int a = laneKitArticulations(lane);
    if (path.empty() && hasLastReference && lane == lastReferenceLane && d.kitPath == lastReferencePath &&
        a == lastReferenceArticulations)
        return;
    // Remembered before the branches below, so a lane without a kit and the library page case also
    // count as handled at the next call.
    hasLastReference = true;
    lastReferenceLane = lane;
    lastReferencePath = d.kitPath;
    lastReferenceArticulations = a;
    lib_ui::LibraryView* view = links.libraryView;
    if (view == nullptr)
        return followOnLibraryPage(d.kitPath, path);
    const int clamped = std::clamp(lane, 0, 5);
    lib_ui::LibraryViewModel* model = view->model;
    // An empty lane drops only a reference that belongs to it; one set for another lane stays.
    if (d.kitPath.empty()) {
        if (view->laneReference && view->laneReference->lane == clamped) {
            view->laneReference.reset();
            view->rowsNeedLayout = false;
            // The lists rank without the lane's kit from the next capture on.
            rebuildListFeeds();
            view->notifyChange();
        }
        return;
    }
    lib_ui::RankedPane::Lookup row;
    if (view->rankedPane != nullptr)
        row = view->rankedPane->lookupRow(clamped, d.kitPath, a, a != 0, d.digest);
    // A ranked row decides the reference's lane when there is one: a kit on lane 1 whose row sits
    // in group 4 gives a current reference on 4, while laneReference below stays on 1.
    const lib_ui::ReferenceKit ref{row.found ? row.group : clamped, d.kitPath, a, a != 0, {}, {}, d.digest};
    // Decides whether the list feeds are rebuilt. Besides a differing reference it becomes true
    // when the search text was this kit's path, as that text is cleared below, or when a set
    // previous reference already named this kit. These tests must run before the view's fields are
    // overwritten.
    bool changed = false;
    const auto& current = view->currentReference;
    if (!current || current->lane != ref.lane || current->path != ref.path ||
        current->articulations != ref.articulations || current->hasArticulations != ref.hasArticulations ||
        !current->text.empty() || !current->secondText.empty() || current->digest != ref.digest)
        changed = true;
    else if (view->searchText == d.kitPath)
        changed = true;
    else if (view->previousReference && view->previousReferenceSet)
        changed = view->previousReference->path == d.kitPath;
    view->searchText.clear();
    view->currentReference = ref;
    view->previousReference = ref;
    view->laneReference = lib_ui::ReferenceKit{clamped, d.kitPath, a, a != 0, {}, {}, d.digest};
    // Needed only when the pane has no row to take the group from. It comes ahead of mirrorInto so
    // that the partner is mirrored with the family already switched.
    if (changed && !row.found && model != nullptr)
        model->showFamilyOf(clamped);
    view->referenceChanged = changed;
    if (model != nullptr) {
        // The rows re-rank against the new kit when the feed has captured it; the
        // partner shows the same family meanwhile.
        if (model->partner != nullptr)
            model->mirrorInto(*model->partner);
        model->reapply();
        view->rowsNeedLayout = true;
    }
    if (changed)
        rebuildListFeeds();
    view->notifyChange();
    // The file named by the caller wins over the lane's kit for the filter and the browser. The
    // ranking query further down still uses the kit, so loading a single sample reveals the sample
    // and ranks against the kit.
    const std::string file = path.empty() ? d.kitPath : path;
    const bool isFile = juce::File(juce::String::fromUTF8(file.c_str())).existsAsFile();
    // A listing filter that would hide the file is switched off. With no listingPaths hook the
    // list is empty, so the filter goes off then too.
    if (isFile && view->listingFilter) {
        const std::vector<std::string> listed = view->listingPaths ? view->listingPaths() : std::vector<std::string>{};
        if (std::find(listed.begin(), listed.end(), file) == listed.end()) {
            view->listingFilter = false;
            if (model != nullptr)
                model->refresh(false, false);
        }
    }
    if (view->rankedPane != nullptr)
        view->rankedPane->setQuery(d.kitPath, a, a != 0, d.digest, 1);
    if (isFile && view->browser != nullptr)
        view->browser->revealFile(juce::String::fromUTF8(file.c_str()));
}

void EditorLibrary::followOnLibraryPage(const std::string& kitPath, const std::string& path)
{
    // The LIBRARY page keeps its own reference: its refresh follows the selected lane
    // and the kit on it; the list feeds rank against the new kit from their rebuild on.
    if (links.libraryPage == nullptr)
        return;
    rebuildListFeeds();
    links.libraryPage->refresh();
    const std::string file = path.empty() ? kitPath : path;
    if (!file.empty() && links.pageBrowser != nullptr &&
        juce::File(juce::String::fromUTF8(file.c_str())).existsAsFile())
        links.pageBrowser->revealFile(juce::String::fromUTF8(file.c_str()));
}

// Gives a note only for a host whose name is in the list exactly, upper and lower case included.
// The version stays -1 and the text stays the bare name unless the version string starts with a
// usable number.
std::optional<EditorLibrary::HostNote> EditorLibrary::hostNote(const juce::String& hostName, const char* versionText)
{
    static const juce::StringArray listed{
        "Apple Logic",          "Fender Studio Pro",     "Reaper",                 "Steinberg Cubase 4",
        "Steinberg Cubase 5",   "Steinberg Cubase 6",    "Steinberg Cubase 7",     "Steinberg Cubase 8",
        "Steinberg Cubase 8.5", "Steinberg Cubase 9",    "Steinberg Cubase 9.5",   "Steinberg Cubase 10",
        "Steinberg Cubase 10.5", "Steinberg Cubase",     "Steinberg Nuendo 3",     "Steinberg Nuendo 4",
        "Steinberg Nuendo 5",   "Steinberg Nuendo",      "Studio One"};
    if (!listed.contains(hostName))
        return std::nullopt;
    HostNote note{hostName, -1};
    const juce::String version = versionText != nullptr ? juce::String::fromUTF8(versionText) : juce::String();
    // The leading digits only, and only a version a host can have.
    const juce::String digits = version.initialSectionContainingOnly("0123456789");
    // At most six digits keep the value within an int. "10.5.20" gives version 10 and the whole
    // string in the text; "0.9" and "beta" leave both unchanged.
    if (digits.isNotEmpty() && digits.length() <= 6 && digits.getIntValue() >= 1) {
        note.version = digits.getIntValue();
        note.text << " " << version;
    }
    return note;
}

// Rebuilds the two list feeds and leaves the maps alone, which is enough when only the reference,
// the lane matches or the session result changed. A feed whose model is not linked is skipped.
void EditorLibrary::rebuildListFeeds()
{
    if (pageListFeed != nullptr && links.pageListModel != nullptr)
        pageListFeed->rebuild(*links.pageListModel);
    if (sampleListFeed != nullptr && links.sampleListModel != nullptr)
        sampleListFeed->rebuild(*links.sampleListModel);
}

void EditorLibrary::refreshLibraryViews()
{
    if (links.libraryView != nullptr)
        links.libraryView->refresh();
    if (links.libraryPage != nullptr)
        links.libraryPage->refresh();
}

// Rebuilds lists and maps together. syncLibraryFeed calls it once when a new snapshot has cleared
// the old rows and again when a scored result arrives. The map sources read feedRows at that
// moment, so feedRows has to be set or cleared before the call.
void EditorLibrary::rebuildLibraryFeeds()
{
    if (!shellPresent())
        return;
    rebuildListFeeds();
    // The map models place the map snapshot's rows by the browse scoring.
    if (pageMapFeed != nullptr && links.pageMapModel != nullptr)
        pageMapFeed->rebuild(*links.pageMapModel);
    if (sampleMapFeed != nullptr && links.sampleMapModel != nullptr)
        sampleMapFeed->rebuild(*links.sampleMapModel);
    for (lib_ui::MapPane* map : {links.pageMap, links.sampleMap})
        if (map != nullptr)
            map->syncCommunityControls();
}

// Keeps the map feeds in step with the published rows. Each call drops what belongs to an outdated
// snapshot, requests a rebuild when the key has changed, and adopts a result once the cache holds
// one for that same key. After a new snapshot feedRows stays null until then; after a mere change
// of capture the earlier result stays shown.
void EditorLibrary::syncLibraryFeed()
{
    if (!shellPresent() || links.hub == nullptr || links.captureSource == nullptr || links.feedCache == nullptr)
        return;
    const auto published = links.hub->core->handoff->published();
    if (!feedSnapshotKey.set || published.generation != feedSnapshotKey.generation ||
        published.id != feedSnapshotKey.id) {
        // Has to be read before the key is overwritten. The first snapshot is no change of id, and
        // a new generation under the same id keeps the maps' hover.
        const bool idChanged = feedSnapshotKey.set && published.id != feedSnapshotKey.id;
        feedSnapshotKey = {published.generation, published.id, true};
        lib_ui::resetSharedCache(*links.feedCache);
        hasFeedCacheKey = false;
        feedCacheResult.reset();
        feedRows.reset();
        feedShown = false;
        if (idChanged)
            for (lib_ui::MapPane* map : {links.pageMap, links.sampleMap})
                if (map != nullptr)
                    map->forgetHover();
        rebuildLibraryFeeds();
    }
    // An open detection gesture holds back requests and results, but not the clearing above, so
    // old rows do not stay on the maps meanwhile.
    if (!published.hasRows || (links.detectionGestureOpen && links.detectionGestureOpen()))
        return;
    const bool kit = kitMode();
    const int lane = kit ? (links.laneCardLane ? links.laneCardLane() : 0) : (links.focusLane ? links.focusLane() : 0);
    lib_ui::CaptureKey capture = lib_ui::sessionCaptureKey(*links.captureSource, lane, kit ? 1 : 0);
    // captureLane keeps the lane on which this capture key first appeared. Moving the focus to a
    // lane with the same key therefore does not change the lane given to the request.
    // stepSessionFeed shares these fields under the same rule.
    if (!kit && (!hasCaptureKey || captureKey != capture.key)) {
        captureKey = capture.key;
        hasCaptureKey = true;
        captureLane = lane;
    }
    // Combines the capture, the generation and the row set. Kit mode adds the lane, so two lanes
    // with equal captures still get separate requests.
    std::uint64_t key = rt::fnv1a64Mix(rt::fnv1a64Mix(capture.key, published.generation), published.rowsId);
    if (kit)
        key = rt::fnv1a64Mix(key, static_cast<std::uint64_t>(static_cast<std::int64_t>(lane)));
    if (!hasFeedCacheKey || feedCacheKey != key) {
        feedCacheKey = key;
        hasFeedCacheKey = true;
        lib_ui::requestFeedRebuild(*links.feedCache, key, published.rows, std::move(capture.hits),
                                   kit ? lane : captureLane, published.rowsId);
    }
    std::shared_ptr<const void> result;
    bool forThis = false;
    {
        lib_ui::FeedCache& cache = *links.feedCache;
        // Only the pointer and the match test are taken under the lock; the feeds are rebuilt
        // after its release.
        const std::lock_guard<std::mutex> lock(cache.mutex);
        result = cache.result;
        forThis = cache.hasResultKey && cache.resultKey == key && cache.resultRowsId == published.rowsId;
    }
    // A result is adopted once, and only if it was made for the current key and rows, so a late
    // one for an earlier lane is passed over. feedRows is set with it to keep the scores paired
    // with the rows they were made from.
    if (result != nullptr && result != feedCacheResult && forThis) {
        feedRows = published.rows;
        feedCacheResult = std::move(result);
        feedShown = true;
        rebuildLibraryFeeds();
    }
}

// Copies changed settings of tracked lanes into their favourite entries and saves the file after a
// delay. A lane stops being tracked when its kit is gone or another one is loaded, so settings
// made for one kit do not end up in the favourite of another.
void EditorLibrary::stepFavourites(double nowMs)
{
    if (links.hub == nullptr)
        return;
    auto& favourites = links.hub->favorites;
    for (int lane = 0; lane < 6; ++lane) {
        FavouriteTrack& track = favouriteTracks[static_cast<std::size_t>(lane)];
        if (!track.tracked)
            continue;
        const std::optional<std::string> kit = links.laneKitPath ? links.laneKitPath(lane) : std::nullopt;
        if (!kit || *kit != track.kitPath) {
            track = {};
            continue;
        }
        std::vector<std::uint8_t> bytes = links.laneSettingsPayload ? links.laneSettingsPayload(lane)
                                                                    : std::vector<std::uint8_t>{};
        if (bytes == track.payload)
            continue;
        lib::FavEntry entry = favourites.find(track.id);
        if (!entry.favorite) {
            // Removed elsewhere: the lane stops following it instead of re-creating it.
            track = {};
            continue;
        }
        entry.settings = bytes;
        favourites.set(track.id, entry);
        // Must equal what was just stored, or the next step would see a difference and store it
        // again. The move is possible because entry.settings took its own copy.
        track.payload = std::move(bytes);
        // The first change of a burst sets the time: one save a second after it.
        if (!favouritesDirty)
            favouritesDueMs = nowMs + 1000.0;
        favouritesDirty = true;
    }
    // A change at 5000 ms is due at 6000, and another at 5600 does not push that back, so constant
    // editing cannot postpone the save. The flag is cleared first, and the next change sets a new
    // due time.
    if (favouritesDirty && favouritesDueMs <= nowMs) {
        favouritesDirty = false;
        saveFavourites();
    }
}

void EditorLibrary::saveFavourites()
{
    if (links.hub == nullptr)
        return;
    const auto saved = links.hub->favorites.save(links.hub->favouritesFile.getFullPathName().toStdString());
    if (!saved)
        diag::appendLine("favourites: save failed: " + saved.error().message);
}

void EditorLibrary::stepIncludedLibraryBanner()
{
    if (links.syncIncludedLibraryBanner)
        links.syncIncludedLibraryBanner();
}

// One step of the list side: accept an index snapshot, post the session feed's request, renew the
// lane-match requests, then report the lanes with new results. Finished work is recognised by
// generation counters, so a step takes what is there instead of waiting for a job. The order
// matters because both kinds of request are built on the snapshot accepted at the start.
void EditorLibrary::stepSessionFeed(double nowMs)
{
    if (links.board == nullptr || links.captureSource == nullptr || links.hub == nullptr)
        return;
    if (links.detectionGestureOpen && links.detectionGestureOpen())
        return;
    // A negative time is raised to 0 before the cast, since converting a negative double to an
    // unsigned integer is undefined.
    const std::uint64_t now = links.steadyMs ? links.steadyMs() : static_cast<std::uint64_t>(std::max(nowMs, 0.0));
    // 1. The index snapshot: a busy index hands over a new generation at most every 10 s.
    const lib::IndexSnapshot latest = links.hub->latestSnapshot();
    const bool busy = links.hub->core->isScanning();
    // The records pointer is compared too, so a replaced row set is noticed even under the same
    // generation.
    if (!hasAcceptedIndex || latest.generation != acceptedIndexGeneration || latest.records != acceptedSnapshot.records) {
        // During a scan, with the last snapshot accepted at 20000 ms, a new one is passed over at
        // 25000 and taken at 30000. The first one, and any that comes while no scan runs, is taken
        // at once.
        if (!hasAcceptedIndex || !busy || now - acceptedIndexAtMs >= 10000) {
            acceptedSnapshot = latest;
            acceptedIndexGeneration = latest.generation;
            acceptedIndexAtMs = now;
            hasAcceptedIndex = true;
        }
    }
    const std::uint64_t generation = acceptedIndexGeneration;
    const bool kit = kitMode();
    const int focus = links.focusLane ? links.focusLane() : 0;
    // 2.-4. The session feed's request.
    if (links.sessionFeed != nullptr) {
        const int lane = kit ? (links.laneCardLane ? links.laneCardLane() : 0) : focus;
        lib_ui::CaptureKey capture = lib_ui::sessionCaptureKey(*links.captureSource, lane, kit ? 1 : 0);
        std::uint64_t k = capture.key;
        if (kit)
            k = rt::fnv1a64Mix(k, static_cast<std::uint64_t>(static_cast<std::int64_t>(lane)));
        else if (!hasCaptureKey || captureKey != k) {
            captureKey = k;
            captureLane = lane;
            hasCaptureKey = true;
        }
        // Uses the accepted generation, not the latest, so the key holds still during a scan until
        // the next snapshot is accepted.
        sessionFeedKey = rt::fnv1a64Mix(rt::fnv1a64Mix(lib_ui::kFeedKeyStart, generation), k);
        hasSessionFeedKey = true;
        links.sessionFeed->post(sessionFeedKey, acceptedSnapshot, std::move(capture.hits), std::clamp(lane, 0, 5));
        std::shared_ptr<const void> result;
        bool fresh = false;
        {
            const std::lock_guard<std::mutex> lock(links.sessionFeed->mutex);
            // The counter, not the pointer, marks a new result, so a null result is taken over as
            // well. The rebuild waits until the lock is released.
            if (links.sessionFeed->resultGeneration != sessionFeedResultGeneration) {
                sessionFeedResultGeneration = links.sessionFeed->resultGeneration;
                result = links.sessionFeed->result;
                fresh = true;
            }
        }
        if (fresh) {
            sessionFeedResult = std::move(result);
            rebuildListFeeds();
        }
    }
    // 5. One lane-match request per lane.
    lib_ui::LaneMatchBoard& board = *links.board;
    // Outside kit mode the six lanes share the focus lane's capture, so it is taken once before
    // the loop; in kit mode each lane has its own.
    const lib_ui::CaptureKey focusCapture = lib_ui::sessionCaptureKey(*links.captureSource, focus, 0);
    bool wake = false;
    for (int lane = 0; lane < 6; ++lane) {
        const lib_ui::CaptureKey capture = kit ? lib_ui::sessionCaptureKey(*links.captureSource, lane, 1) : focusCapture;
        const std::string kitPath = laneKit(lane);
        const std::uint8_t settings = links.laneSettingsByte ? links.laneSettingsByte(lane) : 0;
        // The key covers what the job is built from: capture, index generation, kit path and
        // settings byte. While it stays equal, the lane's request and its result are left alone.
        std::uint64_t key = rt::fnv1a64Mix(capture.key, generation);
        key = rt::fnv1a64Bytes(key, kitPath.data(), kitPath.size());
        key = rt::fnv1a64Mix(key, settings);
        laneMatchKeys[static_cast<std::size_t>(lane)] = {key, true};
        // Locked for each lane separately, after the link hooks have been called, so those hooks
        // do not run under the board's mutex.
        const std::lock_guard<std::mutex> lock(board.mutex);
        auto& request = board.requests[static_cast<std::size_t>(lane)];
        if (request.hasKey && request.key == key)
            continue;
        request.hasKey = true;
        request.key = key;
        request.baseKey = capture.key;
        request.timeMs = static_cast<std::int64_t>(now);
        if (capture.hits.has_value() || !kitPath.empty()) {
            request.job = lib_ui::LaneMatchBoard::Job{lane, key, acceptedSnapshot, capture.hits, kitPath, settings};
            wake = true;
        } else {
            // With neither hits nor a kit there is nothing to match: a waiting job is dropped, and
            // an empty but non-null result is stored under the new key, so the request counts as
            // answered.
            request.job.reset();
            const bool hadResult = request.result != nullptr;
            request.result = std::make_shared<const lib::Psr6>();
            request.resultKey = key;
            if (!hadResult) {
                ++board.resultGeneration;
                ++request.resultGeneration;
            }
        }
    }
    // One notification serves all jobs posted in the loop and comes after the last lock has been
    // released.
    if (wake)
        board.wake.notify_one();
    // 6. The lanes whose results changed.
    struct Changed {
        int lane;
        std::uint64_t baseKey, counter;
        std::shared_ptr<const lib::Psr6> result;
    };
    std::vector<Changed> changed;
    {
        const std::lock_guard<std::mutex> lock(board.mutex);
        // The board's counter spares the look at the six lanes when nothing is new. Changed
        // results are copied out here, so the name lookup, the logging and the rebuild run without
        // the lock.
        if (board.resultGeneration == boardResultGeneration)
            return;
        boardResultGeneration = board.resultGeneration;
        for (int lane = 0; lane < 6; ++lane) {
            auto& request = board.requests[static_cast<std::size_t>(lane)];
            auto& seen = laneResultGenerations[static_cast<std::size_t>(lane)];
            if (request.resultGeneration == seen)
                continue;
            // Noted while still locked, so a result is reported once; if two arrived between
            // steps, only the later one is seen.
            seen = request.resultGeneration;
            changed.push_back({lane, request.baseKey, request.lastCounter, request.result});
        }
    }
    for (const Changed& c : changed) {
        const std::size_t matches = c.result != nullptr ? c.result->entries.size() : 0;
        std::string text;
        if (matches > 0 && acceptedSnapshot.records != nullptr) {
            const auto& rows = *acceptedSnapshot.records;
            const std::string& best = c.result->entries.front().path;
            // The binary search needs the records sorted by path. If the best match is not in the
            // accepted snapshot the text stays empty, and the line is logged all the same.
            auto it = std::lower_bound(rows.begin(), rows.end(), best,
                                       [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
            if (it != rows.end() && it->path == best)
                text = it->name;
        }
        diag::dlog(0x0351,
                   diag::EventValues{}
                       .add(c.lane)
                       .add(kit ? 1 : 0)
                       .add(static_cast<std::int64_t>(c.baseKey))
                       .add(static_cast<std::int64_t>(matches))
                       .add(static_cast<std::int64_t>(c.counter)),
                   text.c_str());
    }
    rebuildListFeeds();
}

// Rebuilds the lists and library views a single time, once the index is idle, both idle flags are
// set, the maps show the latest rows and the lane's matches are ready. Each early return leaves
// laneMatchRebuildDone false, so a later step tries again.
void EditorLibrary::stepLaneMatchRebuild(bool araIdle, bool standaloneIdle,
                                         const std::function<LaneScoutFacts(int lane)>& scoutFacts)
{
    if (laneMatchRebuildDone || !shellPresent() || links.hub == nullptr || links.board == nullptr)
        return;
    if (links.hub->core->isBusy() || !araIdle || !standaloneIdle)
        return;
    const lib::IndexSnapshot snapshot = links.hub->latestSnapshot();
    // Compared by pointer: the maps must show this very row set, not merely one with equal
    // contents.
    if (!hasFeedCacheKey || !feedShown || feedRows == nullptr || feedRows != snapshot.records)
        return;
    const int lane = std::clamp(links.laneCardLane ? links.laneCardLane() : 0, 0, 5);
    const LaneScoutFacts facts = scoutFacts ? scoutFacts(lane) : LaneScoutFacts{};
    const bool kit = kitMode();
    const int focus = links.focusLane ? links.focusLane() : 0;
    if (facts.autoLoaded)
        return;
    // Holds back only while all of these are true: the lane is empty, no kit was applied, it is
    // the focus lane or kit mode is on, the scout has not settled it, and a candidate is still on
    // offer. A lane that already has a kit passes at once.
    if (!(!laneKit(lane).empty() || facts.hadKitApplied || (!kit && lane != focus) || facts.settledByScout ||
          !facts.offersCandidate))
        return;
    std::uint64_t baseKey = 0;
    {
        const std::lock_guard<std::mutex> lock(links.board->mutex);
        // This is the capture key stored by stepSessionFeed, so readiness is asked for the capture
        // last requested on this lane.
        baseKey = links.board->requests[static_cast<std::size_t>(lane)].baseKey;
    }
    if (!lib_ui::laneMatchesReady(*links.board, lane, baseKey))
        return;
    // Set before the calls below, so a hook that leads back into this step cannot start a second
    // round.
    laneMatchRebuildDone = true;
    rebuildListFeeds();
    refreshLibraryViews();
    if (links.syncLibraryPanes)
        links.syncLibraryPanes();
}

// Builds the hooks through which a feed reads its data. They capture `this` and look at the links
// when called, so later changes to a link are seen, but the returned sources must not outlive this
// object. List feeds read the hub's latest snapshot, while map feeds read the rows adopted with
// the last scored result.
lib_ui::FeedSources EditorLibrary::feedSources(bool listFeed, bool pageList)
{
    lib_ui::FeedSources s;
    if (listFeed)
        s.snapshot = [this] { return links.hub != nullptr ? links.hub->latestSnapshot() : lib::IndexSnapshot{}; };
    else
        s.snapshot = [this] {
            lib::IndexSnapshot snapshot;
            if (feedRows != nullptr) {
                // The cast only fits the snapshot's pointer type. The rows are shared with
                // feedRows, not copied, so a feed must not write to them.
                snapshot.records = std::const_pointer_cast<std::vector<lib::IndexRecord>>(feedRows);
                snapshot.generation = feedSnapshotKey.generation;
            }
            return snapshot;
        };
    s.scoringStarted = [this, listFeed] {
        const auto& flag = listFeed ? links.scoringFlag : links.mapScoringFlag;
        return flag && flag();
    };
    s.favourite = [this](const fmt::Hash16& id) {
        return links.hub != nullptr ? links.hub->favorites.find(id) : lib::FavEntry{};
    };
    s.favouriteIds = [this]() -> std::shared_ptr<const std::vector<fmt::Hash16>> {
        if (links.hub == nullptr)
            return std::make_shared<const std::vector<fmt::Hash16>>();
        return links.hub->favorites.ids();
    };
    // Only a scoring source that exists is a hook: an empty batch hook lets the lanes'
    // own matches rank.
    if (listFeed ? static_cast<bool>(links.currentScoring) : static_cast<bool>(links.mapScoring))
        s.scoring = [this, listFeed]() -> std::shared_ptr<const lib::Bpsr6> {
            // Tested again at call time, because the link may have been emptied after the hook was
            // installed.
            const auto& result = listFeed ? links.currentScoring : links.mapScoring;
            return result ? result() : nullptr;
        };
    // The hooks below serve ranking against the lanes' own kits and matches, which map feeds do
    // not get.
    if (!listFeed)
        return s;
    s.lanePath = [this](int lane) { return laneKit(lane); };
    // The articulation the lane plays, as the rows name theirs (1 without a selection).
    s.laneArticulations = [this](int lane) -> std::uint64_t {
        if (lane < 0 || lane > 5 || !links.laneArticulationSelect)
            return 1u;
        // Clamped before the unsigned cast, so -1 becomes 1 and not a huge number.
        return static_cast<std::uint64_t>(std::clamp(links.laneArticulationSelect(lane), 1, 16));
    };
    s.laneScores = [this](int lane) -> std::shared_ptr<const lib::Psr6> {
        return lane < 0 || lane > 5 || !links.laneScores ? nullptr : links.laneScores(lane);
    };
    if (pageList)
        s.communityEntries = [this](int lane) { return communityEntriesForLane(lane); };
    return s;
}

std::vector<lib_ui::ZemEntry> EditorLibrary::communityEntriesForLane(int lane)
{
    // The local pointer keeps the scoring alive while its raw pointer is in use below.
    const auto scoring = links.currentScoring ? links.currentScoring() : nullptr;
    return lib_ui::communityEntriesForLane(links.community, scoring.get(), lane);
}

// Reports the size of list 1, first when the index has loaded and then only on a change: counts of
// 0, 120, 120 and 95 log 0 under 0x0703, then 120 and 95 under 0x0701.
void EditorLibrary::logFeedRows(lib_ui::LibraryViewModel& model)
{
    const int n = static_cast<int>(model.rows[1].size());
    if (feedRowsReported) {
        if (n == reportedFeedRows)
            return;
        diag::dlog(0x0701, diag::EventValues{}.add(n));
    } else {
        if (links.hub == nullptr || !links.hub->core->indexLoaded.load())
            return;
        diag::dlog(0x0703, diag::EventValues{}.add(n));
        feedRowsReported = true;
    }
    reportedFeedRows = n;
}

// Records the lane the sample list ranks for. The list is rebuilt only if the kit path or the
// articulation count differs, so moving between two lanes with the same kit and count costs no
// rebuild.
void EditorLibrary::onLaneChanged(int lane)
{
    const SampleLane before = sampleLane;
    sampleLane.lane = lane;
    sampleLane.kitPath = describeLane(lane).kitPath;
    sampleLane.articulations = laneKitArticulations(lane);
    // The sample list ranks against the lane's kit: a new kit is a new capture.
    if (sampleLane.kitPath != before.kitPath || sampleLane.articulations != before.articulations)
        if (sampleListFeed != nullptr && links.sampleListModel != nullptr)
            sampleListFeed->rebuild(*links.sampleListModel);
}

}  // namespace kv6::editor
