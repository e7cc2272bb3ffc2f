/*
 * Brings the store's catalogue into the library's lanes as rows and keeps them current. On a tick,
 * syncLibraryStore gathers the catalogue, the installed files and the queue's records;
 * storeRowsFor turns them into rows per lane, and applyStoreRows puts those into the model, keeps
 * an open store detail on its item and calls mergeStoreRows to place them among the lane's other
 * rows. wireLibraryStore hooks this up to the model's callbacks, which also start and cancel
 * downloads. The model is refreshed only when something compared here has changed.
 */
#include "ui/store/LibraryStoreRows.h"

#include "ui/store/StoreArt.h"

#include <algorithm>

namespace kv6::ui::store {

namespace {

using library::LibraryViewModel;
using library::ZemEntry;
using core::store::PackProgress;

// The position is the lane number. The words are lower case because they are matched against
// lower-cased file names.
constexpr const char* kLaneWords[6] = {"kick", "snare", "hat", "tom", "ride", "crash"};

// The installed file a lane loads: the first whose name holds the lane's drum word, else
// the first.
std::string fileForLane(const std::vector<std::string>& files, int lane)
{
    for (const std::string& f : files) {
        // Only the file name is searched, so a folder called "snare" does not make its kick file
        // match lane 1.
        std::string name = juce::File(juce::String::fromUTF8(f.c_str())).getFileName().toLowerCase().toStdString();
        if (name.find(kLaneWords[lane]) != std::string::npos)
            return f;
    }
    return files.empty() ? std::string() : files.front();
}

bool downloading(const PackProgress& p)
{
    // A pack waiting for its next try counts too, so its row stays pending between tries.
    return p.state == PackProgress::Queued || p.state == PackProgress::Downloading || p.state == PackProgress::Waiting
           || p.state == PackProgress::Installing;
}

std::uint8_t detailStateOf(const ZemEntry& row)
{
    // 3 is available, 2 is pending with progress, 1 is pending still at 0 percent, 0 is offered. A
    // row pending at 37 percent gives 2. Available is tested first and wins.
    return row.available ? 3 : row.pending ? (row.storePercent > 0 ? 2 : 1) : 0;
}

bool sameStoreRows(const std::vector<ZemEntry>& a, const std::vector<ZemEntry>& b)
{
    // Order counts as well as content. A field that should trigger a refresh when it changes has
    // to be compared here.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZemEntry& x, const ZemEntry& y) {
        return x.storeItemId == y.storeItemId && x.name == y.name && x.path == y.path && x.available == y.available
               && x.pending == y.pending && x.storePercent == y.storePercent && x.storeStep == y.storeStep
               && x.storeRetryIn == y.storeRetryIn && x.storeNote == y.storeNote;
    });
}

}  // namespace

std::array<std::vector<ZemEntry>, 6> storeRowsFor(const std::vector<core::store::CatalogLibrary>& libraries,
                                                  const std::map<std::string, std::vector<std::string>>& installedFiles,
                                                  const std::function<PackProgress(const std::string& id)>& progress)
{
    std::array<std::vector<ZemEntry>, 6> out;
    for (const core::store::CatalogLibrary& lib : libraries) {
        if (lib.libraryId.empty())
            continue;
        const auto installed = installedFiles.find(lib.libraryId);
        // Without a progress function every pack reads as a default record.
        const PackProgress p = progress ? progress(lib.libraryId) : PackProgress{};
        // One row per lane and library, even if two of its words name the same lane.
        std::array<bool, 6> seen{};
        // A library that names no drums is listed with the snare's, as its tile is painted.
        const std::vector<std::string> snareOnly{"snare"};
        for (const std::string& word : lib.drums.empty() ? snareOnly : lib.drums) {
            // Words outside lanes 0 to 5 are skipped. The snare fallback covers only an empty word
            // list, so a library whose words are all unknown gets no row.
            const int lane = laneIndexOfDrumWord(word);
            if (lane < 0 || lane > 5 || seen[static_cast<std::size_t>(lane)])
                continue;
            seen[static_cast<std::size_t>(lane)] = true;
            ZemEntry row;
            row.name = lib.title;
            row.author = lib.publisher;
            row.subtitle = lib.categories.empty() ? std::string("STORE") : juce::String::fromUTF8(lib.categories.front().c_str()).toUpperCase().toStdString();
            row.storeItemId = lib.libraryId;
            row.secondary = lib.libraryId;
            // Together with storeItemId, this is how mergeStoreRows tells store rows from the
            // lane's own.
            row.pinned = true;
            // Files on disk win over the queue's record: an installed pack that is being
            // downloaded again stays available.
            if (installed != installedFiles.end() && !installed->second.empty()) {
                row.available = true;
                row.path = fileForLane(installed->second, lane);
            } else if (downloading(p)) {
                row.pending = true;
                row.storePercent = std::clamp<std::int32_t>(p.percent, 0, 100);
                row.storeStep = p.state;
                // The countdown and note are passed on only while waiting; in the other running
                // states the row keeps 0 and an empty note.
                row.storeRetryIn = p.state == PackProgress::Waiting ? std::max(0, p.retryInSeconds) : 0;
                if (p.state == PackProgress::Waiting)
                    row.storeNote = p.message;
            } else if (p.state == PackProgress::Failed) {
                // Offered again, with the reason the last try gave.
                row.storeStep = p.state;
                row.storeNote = p.message.empty() ? std::string("store refused the request") : p.message;
            }
            out[static_cast<std::size_t>(lane)].push_back(std::move(row));
        }
    }
    return out;
}

bool applyStoreRows(LibraryViewModel& model, std::array<std::vector<ZemEntry>, 6> rows, bool online)
{
    bool changed = model.storeOnline != online;
    model.storeOnline = online;
    if (model.storeDetailOpen) {
        // Clamped because the lane indexes both the new rows and the model's arrays.
        const std::size_t lane = static_cast<std::size_t>(std::clamp<std::int32_t>(model.storeDetailLane, 0, 5));
        const ZemEntry* shown = model.storeDetailRow();
        // The detail follows its item by id, since its index can shift: if a library ahead of it
        // leaves the catalogue, index 2 becomes 1. The id is copied before the old rows are
        // replaced below.
        const std::string id = shown != nullptr ? shown->storeItemId : std::string();
        const auto at = std::find_if(rows[lane].begin(), rows[lane].end(),
                                     [&](const ZemEntry& r) { return r.storeItemId == id; });
        const bool found = !id.empty() && at != rows[lane].end();
        // Worked out before the move, which leaves rows without usable content.
        const std::int32_t index = found ? static_cast<std::int32_t>(at - rows[lane].begin()) : -1;
        model.storeRows = std::move(rows);
        const std::uint8_t oldState = model.storeDetailState;
        const std::int32_t oldPercent = model.storeDetailPercent;
        // The item has left this lane, so the detail closes and its fields are reset instead of
        // pointing at another row.
        if (!found) {
            model.storeDetailOpen = false;
            model.storeDetailIndex = -1;
            model.storeDetailState = 0;
            model.storeDetailPercent = 0;
            changed = true;
        } else {
            const ZemEntry& row = model.storeRows[lane][static_cast<std::size_t>(index)];
            model.storeDetailIndex = index;
            // The queue records a request as it takes it: a failed or cancelled one reads
            // idle again and offers the download anew (a failed one with its reason).
            model.storeDetailState = detailStateOf(row);
            model.storeDetailPercent = row.pending ? row.storePercent : 0;
        }
        changed = changed || oldState != model.storeDetailState || oldPercent != model.storeDetailPercent;
    } else {
        model.storeRows = std::move(rows);
    }
    // Runs even when changed is already true, because this call is what puts the new rows into the
    // lists. It reads model.storeRows, so it comes after both assignments, and the ranking is
    // refreshed after it to see the merged rows.
    if (mergeStoreRows(model))
        changed = true;
    if (changed)
        model.refreshRanked();
    return changed;
}

bool mergeStoreRows(LibraryViewModel& model)
{
    // Takes out the store rows of the last merge and appends the present ones after the lane's
    // other rows, whose order is kept. Calling it again with the same storeRows therefore adds no
    // duplicates and reports no change.
    bool changed = false;
    for (std::size_t lane = 0; lane < 6; ++lane) {
        auto& list = model.rows[lane];
        const auto isStore = [](const ZemEntry& r) { return r.pinned && !r.storeItemId.empty(); };
        std::vector<ZemEntry> kept;
        kept.reserve(list.size() + model.storeRows[lane].size());
        std::vector<ZemEntry> old;
        for (ZemEntry& r : list)
            (isStore(r) ? old : kept).push_back(std::move(r));
        for (const ZemEntry& r : model.storeRows[lane])
            kept.push_back(r);
        changed = changed || !sameStoreRows(old, model.storeRows[lane]);
        // Assigned even when nothing changed, since the loop above has moved the rows out of the
        // list.
        list = std::move(kept);
    }
    if (changed)
        model.visibleDirty = true;
    return changed;
}

void syncLibraryStore(LibraryViewModel& model, const StoreSyncLinks& links)
{
    if (links.host == nullptr)
        return;
    core::store::StoreHost& host = *links.host;
    bool online = false;
    std::vector<core::store::CatalogLibrary> libraries;
    {
        // The catalogue is copied under its mutex, so the disk checks and queue calls below run
        // without holding it.
        const std::lock_guard<std::mutex> lock(host.catalogMutex);
        online = host.catalogOk;
        libraries = host.libraries;
    }
    // A pack counts as installed while one of its files is on disk, as on the store page
    // (the included library lists thousands: the first found ends the look).
    std::map<std::string, std::vector<std::string>> installed;
    if (links.installedPacks != nullptr)
        for (auto& [id, files] : links.installedPacks->items())
            for (const std::string& f : files)
                if (juce::File(juce::String::fromUTF8(f.c_str())).existsAsFile()) {
                    // One file found is enough to take over the pack's whole list, including files
                    // that were not checked.
                    installed[id] = files;
                    break;
                }
    std::map<std::string, PackProgress> progress;
    for (const core::store::CatalogLibrary& lib : libraries) {
        PackProgress p = host.downloads.snapshot(lib.libraryId);
        presentFinishedInstall(p, links);
        // A pack that has just installed loads before the list is read again.
        if (p.state == PackProgress::Installed && !p.installedPaths.empty() && installed.count(lib.libraryId) == 0)
            installed[lib.libraryId] = p.installedPaths;
        // Kept in a map so that the rows are built from the same record that was examined here,
        // not from a second, possibly newer snapshot.
        progress[lib.libraryId] = std::move(p);
    }
    applyStoreRows(model,
                   storeRowsFor(libraries, installed,
                                [&](const std::string& id) {
                                    const auto at = progress.find(id);
                                    return at != progress.end() ? at->second : PackProgress{};
                                }),
                   online);
}

void wireLibraryStore(LibraryViewModel& model, LibraryStoreWiring wiring)
{
    // The callbacks share one constant copy of the wiring, which lives as long as any of them. The
    // model is held by plain pointer and has to outlive their use.
    auto w = std::make_shared<const LibraryStoreWiring>(std::move(wiring));
    LibraryViewModel* m = &model;
    // Checked at each call, not once here: after the owner's alive token expires, the callbacks do
    // nothing.
    const auto live = [w] { return !w->alive.expired() && w->sync.host != nullptr; };
    model.onStoreRequest = [w, live](std::int32_t, std::int32_t, const ZemEntry& row) {
        if (!live())
            return false;
        w->sync.host->attachDownloads(nullptr);
        return w->sync.host->downloads.enqueue(row.storeItemId);
    };
    // The panel ticks with the display; the store is read at the editor's poll rate.
    auto lastTick = std::make_shared<std::uint32_t>(0);
    model.onStoreTick = [w, live, m, lastTick] {
        const std::uint32_t now = juce::Time::getMillisecondCounter();
        // A stored 0 means no tick yet, so the first one syncs at once, and a clock reading of 0
        // is stored as 1. The unsigned difference survives the counter's wrap: from 4294967200 to
        // 100 is 196 ms, still under 250.
        if (!live() || (*lastTick != 0 && now - *lastTick < 250))
            return;
        *lastTick = now == 0 ? 1 : now;
        syncLibraryStore(*m, w->sync);
    };
    model.onStoreCancel = [w, live, m](std::int32_t lane, std::int32_t index) {
        if (!live())
            return;
        const auto& list = m->storeRows[static_cast<std::size_t>(std::clamp<std::int32_t>(lane, 0, 5))];
        // The index may come from an older list, so it is checked against the present rows before
        // use.
        if (index >= 0 && static_cast<std::size_t>(index) < list.size())
            w->sync.host->downloads.cancel(list[static_cast<std::size_t>(index)].storeItemId);
    };
    model.onStoreDetailOpened = [w, m] {
        if (!w->alive.expired())
            library::showStoreModal(w->modalHost, *m, w->viz);
    };
    // A pinned store row the list or the map opened shows its store detail.
    model.onDetailRowChanged = [m] {
        if (!m->detailRow)
            return;
        const std::int32_t lane = m->detailRow->drumClass, index = m->detailRow->index;
        // The position is checked because the lane's rows may have changed since it was taken.
        if (lane < 0 || lane > 5 || index < 0 || static_cast<std::size_t>(index) >= m->rows[static_cast<std::size_t>(lane)].size())
            return;
        // The index counts all of the lane's rows, while the store detail needs a position in
        // storeRows, so the id links the two. With 40 kits followed by 3 store rows, index 41
        // becomes store row 1.
        const std::string id = m->rows[static_cast<std::size_t>(lane)][static_cast<std::size_t>(index)].storeItemId;
        if (id.empty())
            return;
        const auto& list = m->storeRows[static_cast<std::size_t>(lane)];
        const auto at = std::find_if(list.begin(), list.end(), [&](const ZemEntry& r) { return r.storeItemId == id; });
        if (at != list.end())
            m->openStoreDetail(lane, static_cast<std::int32_t>(at - list.begin()));
    };
}

}  // namespace kv6::ui::store
