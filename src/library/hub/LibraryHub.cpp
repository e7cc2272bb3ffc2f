/*
 * Runs the library index behind a worker thread that loads, scans, publishes and saves it. Callers
 * queue work under the core mutex and wake the worker, which takes the queues in one step and
 * changes the store without a lock because no other thread touches it. Results leave as snapshots
 * in the shared handoff, and each client is told through a posted callback. Where locks nest, the
 * core mutex comes first, then the handoff's, then a client's. Generations and an epoch let
 * running work notice that it has been superseded.
 */
#include "library/core/DirList.h"
#include "library/core/IndexFile.h"
#include "library/hub/LibraryServices.h"
#include "library/core/Names.h"
#include "library/core/AtomicWrite.h"
#include "runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace kv6::core {

namespace {

using ui::library::normalizeFolderPath;
using Client = LibraryIndexHub::Client;

// Process-wide: once set, a worker that its hub has left behind skips the final save in run().
std::atomic<bool> shuttingDown{false};

// Unsigned subtraction stays right when the millisecond counter wraps: with 32 bits, now 5 and
// then 4294967290 give 11.
unsigned since(unsigned now, unsigned then) { return now - then; }

// A failed stat answers false, so a volume that is not mounted looks the same as a folder that was
// deleted.
bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Records equal in count and pairwise; null is empty and one vector equals itself.
bool sameRecords(const std::shared_ptr<std::vector<lib::IndexRecord>>& a,
                 const std::shared_ptr<const std::vector<lib::IndexRecord>>& b)
{
    // Worth testing first: a location snapshot may share the index's own list, and then no record
    // need be compared.
    if (a.get() == b.get())
        return true;
    const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb)
        return false;
    for (std::size_t i = 0; i < na; ++i)
        if (!((*a)[i] == (*b)[i]))
            return false;
    return true;
}

// The closing slash keeps "/kits" from matching "/kits2/a.wav"; the root "/" already ends in one
// and is left alone.
std::string withSlash(const std::string& folder) { return !folder.empty() && folder.back() == '/' ? folder : folder + "/"; }

// The strict size test means a folder does not lie under itself.
bool isUnder(std::string_view normalisedPath, const std::string& prefix)
{
    return normalisedPath.size() > prefix.size() && normalisedPath.compare(0, prefix.size(), prefix) == 0;
}

// The path's normal form: the path itself when it is in that form already (the
// index keeps its paths so, and a pass over a large index then copies none),
// else scratch holding the normalised text.
std::string_view normalisedPath(const std::string& path, std::string& scratch)
{
    // The view returned points into path or into scratch, so it holds only until either changes.
    // Callers reuse one scratch for a whole pass and finish with each view before the next call.
    if (ui::library::isNormalFolderPath(path))
        return path;
    scratch = normalizeFolderPath(path);
    return scratch;
}

// The audio layer's list of decodable extensions; the library sits below it.
bool hasAudioExtension(const std::string& path)
{
    static constexpr std::string_view kKnown[] = {".wav", ".aif", ".mp3", ".ogg", ".m4a", ".aac",
                                                  ".caf", ".wave", ".aiff", ".aifc", ".flac"};
    const std::string extension = pathExtension(path);
    return std::find(std::begin(kKnown), std::end(kKnown), extension) != std::end(kKnown);
}

bool inList(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

void beginProcessShutdown() noexcept { shuttingDown.store(true, std::memory_order_release); }
bool processShuttingDown() noexcept { return shuttingDown.load(std::memory_order_acquire); }

// ---- Client browse state ----

std::uint64_t LibraryIndexHub::Client::BrowseState::setFolder(const std::string& path)
{
    // The argument may be this object's own folder, as in publish(): the normalised copy is
    // complete before the assignment. Raising the generation makes a job still running for the
    // previous folder stale.
    folder = normalizeFolderPath(path);
    ++generation;
    done = false;
    result.reset();
    message.clear();
    return generation;
}

bool LibraryIndexHub::Client::BrowseState::complete(std::uint64_t g, const lib::IndexSnapshot& index,
                                                    const std::string& text)
{
    // Only the first answer for the current generation counts; a late one for a folder the client
    // has left is refused.
    if (g != generation || done)
        return false;
    // A failure still yields a result, an empty one with the job's generation, so a finished
    // browse has both a result and the message that explains it.
    if (!text.empty()) {
        lib::IndexSnapshot empty;
        empty.generation = g;
        result = std::make_shared<const lib::IndexSnapshot>(std::move(empty));
    } else {
        result = std::make_shared<const lib::IndexSnapshot>(collect(index, g));
    }
    message = text;
    done = true;
    return true;
}

lib::IndexSnapshot LibraryIndexHub::Client::BrowseState::collect(const lib::IndexSnapshot& index, std::uint64_t g) const
{
    lib::IndexSnapshot out;
    out.generation = g;
    if (folder.empty() || index.records == nullptr)
        return out;
    const std::string prefix = withSlash(folder);
    std::string scratch;
    // Records are copied out of the index, and the list is made on the first match; with no match
    // it stays null, which readers treat as no records.
    for (const auto& record : *index.records)
        if (!record.path.empty() && isUnder(normalisedPath(record.path, scratch), prefix))
            out.mutableRecords().push_back(record);
    return out;
}

// ---- Core: requests ----

LibraryIndexHub::Core::Core(LibraryHubEnv environment, std::string index)
    : env(std::move(environment)), indexPath(std::move(index))
{
}

void LibraryIndexHub::Core::requestReindex(const std::string& path)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Duplicates are found by exact spelling, so two spellings of one file are both queued.
        if (!inList(reindexQueue, path))
            reindexQueue.push_back(path);
    }
    // Signalled after the mutex is released, so the woken worker does not run straight into it.
    wake.signal();
}

void LibraryIndexHub::Core::requestScan(const std::string& folder, bool respectCooldown)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::string key = normalizeFolderPath(folder);
        // Only scans that ran to the end set this time. After one that ended at 100000 ms, a
        // request at 130000 is dropped and one at 160000 goes through.
        if (respectCooldown) {
            const auto last = lastScanMs.find(key);
            if (last != lastScanMs.end() && since(env.nowMs(), last->second) < 60000)
                return;
        }
        // The running scan may already have passed the files that changed, so a forced request
        // makes runScans queue the folder once more afterwards. A request that respects the
        // cooldown is content with the running scan.
        if (key == scanningFolder) {
            if (!respectCooldown)
                rescanRequested = true;
        } else if (std::none_of(scanQueue.begin(), scanQueue.end(),
                                [&key](const std::string& q) { return normalizeFolderPath(q) == key; })) {
            // Queued as the caller spelled it, but one folder only once.
            scanQueue.push_back(folder);
        }
    }
    wake.signal();
}

// Replaces a job the worker has not taken yet, so of several quick folder changes only the last is
// scanned. The generation is also stored in an atomic, which lets a running browse see without a
// lock that it is out of date.
void LibraryIndexHub::Core::requestBrowse(const std::shared_ptr<Client>& client, const std::string& folder)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::lock_guard<std::mutex> clientLock(client->mutex);
        const std::uint64_t g = client->browse.setFolder(folder);
        client->requestedGeneration.store(g);
        client->pendingJob = BrowseJob{client->browse.folder, g};
    }
    // Told before the work starts, so the client can show the cleared browse state at once.
    notifyClient(client);
    wake.signal();
}

// Browse jobs do not count as busy; loading, scans and reindexing do.
bool LibraryIndexHub::Core::isBusy()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return loadPending || busy || !scanQueue.empty() || !reindexQueue.empty();
}

bool LibraryIndexHub::Core::isScanning()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return loadPending || !scanningFolder.empty() || !scanQueue.empty();
}

// The worker can outlive the hub, so the environment's callbacks are used only while hubGone is
// unset.
void LibraryIndexHub::Core::reportIssue(int category, int code, const std::string& subject, const char* detail)
{
    if (env.logIssue && !hubGone.load())
        env.logIssue(category, code, subject, detail);
}

// ---- Core: publication ----

lib::IndexSnapshot LibraryIndexHub::Core::buildLocationSnapshot(std::uint64_t generation)
{
    // The caller holds the handoff mutex: this function reads the locations and their states and
    // rewrites their counts. position is the index in the full location list, needed because
    // unavailable locations are skipped here.
    struct Available {
        std::size_t position;
        std::string prefix;
        std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
    };
    // Only state 1 takes part. A location that is missing (0) or not yet checked (255) contributes
    // no records, though the index keeps them.
    std::vector<Available> available;
    for (std::size_t i = 0; i < handoff->locations.size(); ++i)
        if (i < handoff->locationStates.size() && handoff->locationStates[i] == 1)
            available.push_back({i, withSlash(handoff->locations[i])});
    const std::shared_ptr<lib::IndexSnapshot> index = handoff->indexSnapshot;
    lib::IndexSnapshot out;
    out.generation = generation;
    if (!available.empty() && index != nullptr && index->records != nullptr) {
        const auto& records = *index->records;
        constexpr std::uint32_t kNone = ~std::uint32_t{0};
        // For each record, the index in available of the location that owns it, or kNone when it
        // lies under none.
        std::vector<std::uint32_t> owners(records.size(), kNone);
        // Owned records with a digest, for the merge of one file found in two locations.
        std::vector<std::uint32_t> digested;
        std::size_t owned = 0;
        std::string scratch;
        for (std::size_t r = 0; r < records.size(); ++r) {
            const auto& record = records[r];
            if (record.path.empty())
                continue;
            const std::string_view path = normalisedPath(record.path, scratch);
            // The first location that contains the record owns it. With "/a" listed before "/a/b",
            // the file "/a/b/x.wav" counts for "/a" alone.
            for (std::size_t a = 0; a < available.size(); ++a) {
                if (!isUnder(path, available[a].prefix))
                    continue;
                owners[r] = static_cast<std::uint32_t>(a);
                ++owned;
                (record.sourceKind == 3 ? available[a].counts.second : available[a].counts.first) += 1;
                // Records that still have the default digest stay out, otherwise unrelated files
                // without one could be merged as duplicates.
                if (available.size() > 1 && record.digest != fmt::Hash16{})
                    digested.push_back(static_cast<std::uint32_t>(r));
                break;
            }
        }
        // A file (digest and size) listed under an earlier location is left out of
        // the later ones. With one location nothing can be, and nothing is sorted.
        std::vector<std::uint8_t> keep(records.size());
        for (std::size_t r = 0; r < records.size(); ++r)
            keep[r] = owners[r] != kNone ? 1 : 0;
        std::size_t kept = owned;
        if (!digested.empty()) {
            const auto key = [&records](std::uint32_t r) { return std::tie(records[r].digest, records[r].fileSize); };
            // Sorting by digest, size and then owner puts the earliest location first in each
            // group. With owners 0, 0 and 1 for one file, both copies in location 0 stay and the
            // one in location 1 is dropped, so kept falls from 3 to 2.
            std::sort(digested.begin(), digested.end(), [&](std::uint32_t x, std::uint32_t y) {
                if (key(x) != key(y))
                    return key(x) < key(y);
                return owners[x] < owners[y];
            });
            for (std::size_t i = 0; i < digested.size();) {
                const std::uint32_t first = digested[i];  // the group's smallest owner
                for (++i; i < digested.size() && key(digested[i]) == key(first); ++i)
                    if (owners[first] < owners[digested[i]]) {
                        keep[digested[i]] = 0;
                        --kept;
                    }
            }
        }
        // Every record listed: the index's own list serves, shared and unchanged.
        if (kept == records.size())
            out.records = index->records;
        else if (kept > 0)
            out.records = recordLists->copyOf(records, keep, kept);
    }
    // Every location gets an entry, with zeros for those not available. The counts are taken
    // before duplicates are dropped, so together they can exceed the length of the list.
    handoff->locationCounts.assign(handoff->locations.size(), {0, 0});
    for (const auto& a : available)
        handoff->locationCounts[a.position] = a.counts;
    return out;
}

// The caller holds the handoff mutex. A new snapshot object takes the old one's place, because
// readers may still hold the old one.
void LibraryIndexHub::Core::republishLocations()
{
    ++handoff->locationGeneration;
    handoff->locationSnapshot =
        std::make_shared<lib::IndexSnapshot>(buildLocationSnapshot(handoff->locationGeneration));
}

void LibraryIndexHub::Core::notifyClient(const std::shared_ptr<Client>& client)
{
    if (client == nullptr || !env.post || hubGone.load())
        return;
    // At most one notification per client is waiting at a time; further changes before it runs are
    // covered by it, since it reads the newest snapshot.
    if (client->notifyPending.exchange(true))
        return;
    // The lambda shares ownership of the client and the handoff, not of the hub, so it can still
    // run after the hub is destroyed.
    env.post([client, h = handoff] {
        // Cleared before the snapshot is read: a change published after the read then posts again.
        // Cleared afterwards, such a change could go unannounced.
        client->notifyPending.store(false);
        std::shared_ptr<lib::IndexSnapshot> snapshot;
        {
            const std::lock_guard<std::mutex> lock(h->mutex);
            snapshot = h->locationSnapshot;
        }
        // The callback is copied and called with no lock held here, so it may call back into the
        // hub, for instance to browse or detach, without a deadlock.
        std::function<void(const lib::IndexSnapshot&)> callback;
        {
            const std::lock_guard<std::mutex> lock(client->mutex);
            callback = client->callback;
        }
        if (callback && snapshot != nullptr)
            callback(*snapshot);
    });
}

void LibraryIndexHub::Core::notifyAllClients()
{
    // The list is copied so that env.post is called without the core mutex held.
    std::vector<std::shared_ptr<Client>> copy;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        copy = clients;
    }
    for (const auto& client : copy)
        notifyClient(client);
}

// Runs on the worker, as it reads the store without a lock. Unless forced, it returns at once when
// the store has not changed since the last publication; loading and browse jobs force it because
// clients wait for an answer even then.
void LibraryIndexHub::Core::publish(bool force, const std::shared_ptr<Client>& target, std::uint64_t browseGeneration,
                                    const std::string& message)
{
    if (!force && publishedOnce && store.modificationCount == publishedModCount)
        return;
    const unsigned start = env.nowMs();
    // Merges pending records so sortedRecords is the whole index. This leaves modificationCount
    // alone, so the comparisons with it below still hold.
    store.consolidate();
    std::shared_ptr<lib::IndexSnapshot> all;
    // A local that hides the member of the same name, which instead asks for a check of the
    // location folders.
    bool locationsChanged = false;
    {
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        // An unchanged store gives the same records: the published copy serves
        // again, and the location snapshot (rebuilt whenever the locations change)
        // stays as it is.
        if (publishedOnce && handoff->indexSnapshot != nullptr && handoff->locationSnapshot != nullptr
            && handoff->indexSnapshot->generation == store.modificationCount)
            all = handoff->indexSnapshot;
    }
    const bool storeChanged = all == nullptr;
    if (storeChanged) {
        all = std::make_shared<lib::IndexSnapshot>();
        all->generation = store.modificationCount;
        if (!store.sortedRecords.empty())
            all->records = recordLists->copyOf(store.sortedRecords);
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->indexSnapshot = all;
        // Built with the next generation number, which is used up only if the records differ. A
        // change outside every location therefore leaves the location snapshot and its generation
        // as they were.
        lib::IndexSnapshot view = buildLocationSnapshot(handoff->locationGeneration + 1);
        if (handoff->locationSnapshot == nullptr || !sameRecords(view.records, handoff->locationSnapshot->records)) {
            view.generation = ++handoff->locationGeneration;
            handoff->locationSnapshot = std::make_shared<lib::IndexSnapshot>(std::move(view));
            locationsChanged = true;
        }
    }
    std::vector<std::shared_ptr<Client>> copy;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        copy = clients;
    }
    for (const auto& client : copy) {
        bool delivered = false;
        {
            const std::lock_guard<std::mutex> lock(client->mutex);
            auto& browse = client->browse;
            // The client whose job this is gets its answer here, whether or not the store changed.
            // Other clients with a successfully finished browse are refreshed below when the store
            // did change.
            if (client == target && browseGeneration != 0) {
                delivered = browse.complete(browseGeneration, *all, message);
            } else if (storeChanged && browse.done && browse.result != nullptr && browse.message.empty()) {
                const lib::IndexSnapshot fresh = browse.collect(*all, browse.generation);
                if (!sameRecords(fresh.records, browse.result->records)) {
                    // Fresh records go out under a new generation, so a client can tell them from
                    // the previous result.
                    const std::uint64_t g = browse.setFolder(browse.folder);
                    delivered = browse.complete(g, *all, {});
                    // Keeps the atomic in step with the browse state; otherwise the two would
                    // disagree on which generation is current.
                    if (delivered)
                        client->requestedGeneration.store(g);
                }
            }
        }
        if (delivered || locationsChanged || !publishedOnce)
            notifyClient(client);
    }
    publishedModCount = store.modificationCount;
    publishedOnce = true;
    // The time this publication took sets the pause before the next one; see publishInterval().
    lastPublishMs = env.nowMs();
    lastPublishCostMs = since(lastPublishMs, start);
}

void LibraryIndexHub::Core::checkLocations(const std::vector<std::string>& configured, bool force)
{
    struct Probe {
        std::string configured, normalised;
        std::uint8_t state;
    };
    std::vector<Probe> probes;
    // The folders are probed before the handoff mutex is taken, so a slow or sleeping volume does
    // not hold up those who read the snapshots.
    for (const auto& location : configured) {
        std::string normalised = normalizeFolderPath(location);
        if (!normalised.empty())
            probes.push_back({location, std::move(normalised), static_cast<std::uint8_t>(isFolder(location) ? 1 : 0)});
    }
    std::vector<std::string> rescan;
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        if (handoff->locations.empty() || probes.empty())
            return;
        for (std::size_t i = 0; i < handoff->locations.size(); ++i) {
            for (const auto& probe : probes) {
                if (probe.normalised != handoff->locations[i] || i >= handoff->locationStates.size()
                    || handoff->locationStates[i] == probe.state)
                    continue;
                const std::uint8_t old = handoff->locationStates[i];
                handoff->locationStates[i] = probe.state;
                changed = true;
                // A location that becomes available is queued for a scan, except when a forced
                // check sees it for the first time. So 0 to 1 queues a scan, as does 255 to 1 in
                // the periodic check, while 255 to 1 in a forced check only shows the records
                // already indexed.
                if (probe.state == 1 && !(force && old == 255))
                    for (const auto& other : probes)
                        if (other.normalised == handoff->locations[i] && !inList(rescan, other.configured))
                            rescan.push_back(other.configured);
            }
        }
        if (changed)
            republishLocations();
    }
    if (!changed)
        return;
    notifyAllClients();
    // Taken only after the handoff mutex is released: setLibraryLocations locks the two in the
    // opposite order. No wake is needed, since the worker itself runs this and looks at the queue
    // on its next turn.
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& folder : rescan)
        if (!inList(scanQueue, folder))
            scanQueue.push_back(folder);
}

// The flag is set when the first client attaches and when the location list changes. The list is
// copied so that the folder probes run outside the core mutex.
void LibraryIndexHub::Core::checkLocationsIfChanged()
{
    std::vector<std::string> copy;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!locationsChanged)
            return;
        locationsChanged = false;
        copy = libraryLocations;
    }
    checkLocations(copy, true);
}

void LibraryIndexHub::Core::setLibraryLocations(const std::vector<std::string>& configured,
                                                const std::shared_ptr<Client>& editor)
{
    // Two parallel lists: the normal forms for comparing, and the first spelling given for each,
    // which is what gets probed and scanned.
    std::vector<std::string> normalised, kept;
    for (const auto& location : configured) {
        std::string n = normalizeFolderPath(location);
        if (!n.empty() && !inList(normalised, n)) {
            normalised.push_back(std::move(n));
            kept.push_back(location);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::lock_guard<std::mutex> handoffLock(handoff->mutex);
        // Order counts as a difference, because it decides which location owns a file found in two
        // of them.
        if (normalised == handoff->locations)
            return;
        std::vector<std::uint8_t> states;
        // Locations that remain keep their known state, so their records do not vanish from view.
        // A new one starts at 255 and shows nothing until the worker has checked it.
        for (const auto& n : normalised) {
            const auto old = std::find(handoff->locations.begin(), handoff->locations.end(), n);
            const auto at = static_cast<std::size_t>(old - handoff->locations.begin());
            states.push_back(old != handoff->locations.end() && at < handoff->locationStates.size()
                                 ? handoff->locationStates[at]
                                 : std::uint8_t{255});
        }
        // Raising the epoch makes scan and reindex batches already taken by the worker stop;
        // clearing the queues drops those it has not taken.
        locationsEpoch.fetch_add(1);
        scanQueue.clear();
        reindexQueue.clear();
        // The editor's own browse is closed as well: the empty folder raises its generation, which
        // cancels a browse still running for it.
        if (editor != nullptr) {
            editor->pendingJob.reset();
            const std::lock_guard<std::mutex> clientLock(editor->mutex);
            editor->requestedGeneration.store(editor->browse.setFolder({}));
        }
        handoff->locations = std::move(normalised);
        handoff->locationStates = std::move(states);
        libraryLocations = std::move(kept);
        locationsChanged = true;
        republishLocations();
    }
    notifyAllClients();
    wake.signal();
}

// ---- Core: persistence and upkeep ----

void LibraryIndexHub::Core::loadIndex()
{
    const unsigned start = env.nowMs();
    // 0 means loaded, 1 that the file could not be read, 2 any other failure, such as contents
    // that do not decode or too little memory. On failure the store stays as it was and later
    // scans fill it.
    int status = 2;
    try {
        auto bytes = lib::readFileCapped(indexPath, lib::kIndexFileCap);
        if (!bytes.ok()) {
            status = bytes.code() == fmt::ErrorCode::ReadIo ? 1 : 2;
        } else {
            auto decoded = lib::decodeIndex(bytes->data(), bytes->size());
            if (decoded.ok()) {
                store.replaceAll(std::move(decoded.value()));
                status = 0;
            }
        }
    } catch (const std::bad_alloc&) {
        status = 2;
    } catch (const std::length_error&) {
        status = 2;
    }
    store.consolidate();
    if (env.logLoadStats && !hubGone.load()) {
        int snares = 0;
        for (const auto& record : store.sortedRecords)
            snares += record.drumType == lib::DrumType::Snare ? 1 : 0;
        env.logLoadStats(static_cast<int>(store.sortedRecords.size()), snares,
                         static_cast<int>(since(env.nowMs(), start)), status);
    }
    // Removes temporary files next to the index whose names start with its name and ".tmp-". Those
    // changed within the last hour stay, as one may still be in the middle of being written.
    const auto cut = indexPath.find_last_of("/\\");
    if (cut != std::string::npos) {
        const std::string folder = indexPath.substr(0, cut);
        const std::string stem = indexPath.substr(cut + 1) + ".tmp-";
        const std::time_t now = std::time(nullptr);
        for (const auto& entry : listDirectory(folder)) {
            if (entry.isDirectory || entry.name.compare(0, stem.size(), stem) != 0)
                continue;
            const std::string path = folder + "/" + entry.name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || st.st_mtime < now - 3600)
                ::unlink(path.c_str());
        }
    }
    // replaceAll raised the count, so it is noted as saved here; otherwise an index just read
    // would be written straight back.
    savedModCount = store.modificationCount;
    lastSaveMs = env.nowMs();
    // Both flags change under the mutex, so attach() cannot see an unloaded index and set
    // loadPending after the load has finished.
    const std::lock_guard<std::mutex> lock(mutex);
    indexLoaded.store(true);
    loadPending = false;
}

// The reason is 1 during a scan, 2 after each scanned folder, 3 from the worker's main loop and 4
// for the last save before unloading or stopping.
void LibraryIndexHub::Core::saveIndex(int reason)
{
    if (!indexLoaded.load() || store.modificationCount == savedModCount)
        return;
    // After a failed write, further attempts wait 30 seconds. Reason 4 does not wait, since the
    // records in memory are about to go.
    if (reason != 4 && lastSaveFailed && since(env.nowMs(), lastSaveMs) < 30000)
        return;
    const unsigned start = env.nowMs();
    bool written = false;
    try {
        store.consolidate();
        std::size_t leftOut = 0;
        const fmt::Bytes image = lib::encodeIndex(store.sortedRecords.data(), store.sortedRecords.size(), &leftOut);
        // The encoder gives only a count, so the records are checked again one by one to name
        // those it left out.
        if (leftOut > 0)
            for (const auto& record : store.sortedRecords)
                if (lib::checkIndexRecord(record) != lib::IndexRecordFault::None)
                    reportIssue(2, 1, record.path, "left out of the index file");
        written = writeFileAtomically(indexPath, image.data(), image.size()).ok();
    } catch (const std::exception&) {
        written = false;
    }
    // After a failure the old count stays, so the store still counts as unsaved and a later call
    // tries again.
    if (written)
        savedModCount = store.modificationCount;
    lastSaveFailed = !written;
    lastSaveMs = env.nowMs();
    if (env.logSaveStats && !hubGone.load())
        env.logSaveStats(static_cast<int>(store.sortedRecords.size()), static_cast<int>(since(lastSaveMs, start)),
                         reason, written);
}

// Sends the paths once per load; unload() clears the flag so that the next load sends them again.
void LibraryIndexHub::Core::sendKnownPaths()
{
    if (knownPathsSent || !indexLoaded.load() || !env.noteLibraryPaths || hubGone.load())
        return;
    knownPathsSent = true;
    store.consolidate();
    std::vector<std::string> paths;
    paths.reserve(store.sortedRecords.size());
    for (const auto& record : store.sortedRecords)
        paths.push_back(record.path);
    env.noteLibraryPaths(paths);
}

bool LibraryIndexHub::Core::maintain()
{
    sendKnownPaths();
    // True means the audio cache has more to retire, and the idle worker then comes back after 20
    // ms instead of 500.
    const bool more = env.retireAudioCache && !hubGone.load() && !stopping.load() && env.retireAudioCache();
    // Measurement rows are tidied only after a completed scan, with the index loaded. An index not
    // yet loaded refers to no rows, and all of them would look orphaned.
    if (scanCompleted && indexLoaded.load() && !env.measurementDir.empty()) {
        scanCompleted = false;
        store.consolidate();
        std::vector<std::string> referenced;
        for (const auto& record : store.sortedRecords)
            if (!record.measurementPath.empty())
                referenced.push_back(record.measurementPath);
        std::sort(referenced.begin(), referenced.end());
        const std::time_t now = std::time(nullptr);
        for (const auto& entry : listDirectory(env.measurementDir)) {
            if (entry.isDirectory)
                continue;
            // Compared as text with the paths in the records, so it must be spelled as they are:
            // absolute.
            const std::string path = pathAbsolute(pathJoin(env.measurementDir, entry.name));
            const std::string extension = pathExtension(path);
            if (extension == ".kvm" && std::binary_search(referenced.begin(), referenced.end(), path))
                continue;
            if (extension != ".kvm" && extension != ".tmp")
                continue;
            struct stat st {};
            // Ages are whole seconds, so more than 604799 means seven full days or older. The
            // margin spares a row whose record has not reached the index yet.
            if (::stat(path.c_str(), &st) == 0 && st.st_mtime < now - 604799)
                ::unlink(path.c_str());
        }
    }
    return more;
}

// ---- Core: the worker ----

unsigned LibraryIndexHub::Core::publishInterval() const
{
    // Waiting twenty times the last cost keeps publishing to a small share of a scan's time: 5 ms
    // gives 100, raised to 250; 50 ms gives 1000; 300 ms gives 6000, cut to 4000. The wide type
    // keeps the product from overflowing.
    const unsigned long long interval = 20ull * lastPublishCostMs;
    return static_cast<unsigned>(std::clamp<unsigned long long>(interval, 250, 4000));
}

void LibraryIndexHub::Core::unload()
{
    // Must come first: it needs the records and the loaded flag, and both are gone further down.
    saveIndex(4);
    store = lib::IndexStore{};
    // The new store counts from 0 again, so an old published count could match by chance and
    // suppress a publication.
    publishedOnce = false;
    knownPathsSent = false;
    {
        const std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->indexSnapshot.reset();
        // Clients read an empty snapshot with a new generation rather than null, so they can tell
        // that the records are gone.
        auto empty = std::make_shared<lib::IndexSnapshot>();
        empty->generation = ++handoff->locationGeneration;
        handoff->locationSnapshot = std::move(empty);
    }
    recordLists->clear();
    const std::lock_guard<std::mutex> lock(mutex);
    indexLoaded.store(false);
    // A client that attached during the unload still saw the index as loaded and did not ask for a
    // load, so it is asked for here.
    if (clientCount.load() > 0)
        loadPending = true;
}

void LibraryIndexHub::Core::runBrowse(const std::vector<std::pair<std::shared_ptr<Client>, BrowseJob>>& batch,
                                      worker::StopSignal& stop)
{
    for (const auto& [client, job] : batch) {
        // Also true once the client has asked for another folder or detached, as both change
        // requestedGeneration.
        const auto cancelled = [&, c = client.get(), g = job.generation] {
            return stop.requested() || stopping.load() || c->requestedGeneration.load() != g;
        };
        int status = 1;
        std::string message;
        // A job without a folder visits nothing, but still reaches publish() and completes with an
        // empty result.
        if (!job.folder.empty()) {
            if (!isFolder(job.folder)) {
                status = 3;
                message = "The sample folder is unavailable.";
            } else if (env.canRead && !env.canRead(job.folder)) {
                status = 4;
                message = "The sample folder cannot be read.";
            } else {
                try {
                    // Scans into the shared store, so what a browse finds joins the index for all
                    // clients, even if the job is cancelled before it publishes.
                    lib::ScanCore::visitPath(job.folder, store, {}, true, env.measureAudio, cancelled);
                } catch (const std::exception& e) {
                    message = e.what();
                } catch (...) {
                    status = 2;
                    message = "The sample folder could not be scanned.";
                }
            }
        }
        if (cancelled())
            continue;
        if (!message.empty())
            reportIssue(1, status, job.folder, message.c_str());
        publish(true, client, job.generation, message);
    }
}

void LibraryIndexHub::Core::runReindex(const std::vector<std::string>& batch, std::uint64_t epoch,
                                       worker::StopSignal& stop)
{
    const auto abandoned = [&] { return stopping.load() || locationsEpoch.load() != epoch || clientCount.load() == 0; };
    bool publishedLast = false;
    for (const auto& path : batch) {
        if (abandoned())
            break;
        // Reset only once this path is really going to be handled. If the batch is abandoned just
        // above, the value still tells whether the previous path's change was published.
        publishedLast = false;
        try {
            struct stat st {};
            // A path that is gone, or is now a folder, loses its record.
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                store.remove(path);
            } else {
                auto record = lib::ScanCore::scanFile(path, nullptr, env.measureAudio);
                // Measuring a file can take long, so the batch is checked again before the result
                // is stored; a late result is dropped.
                if (!stop.requested() && !abandoned()) {
                    // An audio file that can no longer be scanned loses its record, while any
                    // other file that fails keeps the one it had.
                    if (record.ok())
                        store.upsert(std::move(record.value()));
                    else if (hasAudioExtension(path))
                        store.remove(path);
                }
            }
        } catch (const std::exception& e) {
            reportIssue(2, 1, path, e.what());
        } catch (...) {
            reportIssue(2, 2, path, nullptr);
        }
        if (since(env.nowMs(), lastPublishMs) >= publishInterval()) {
            publish(false, nullptr, 0, {});
            publishedLast = true;
        }
        if (stop.requested())
            break;
    }
    // Covers changes made since the last timed publication, also when the loop ended early.
    if (!publishedLast)
        publish(false, nullptr, 0, {});
}

void LibraryIndexHub::Core::runScans(const std::vector<std::string>& batch, std::uint64_t epoch,
                                     worker::StopSignal& stop)
{
    const auto cancelled = [&] {
        return stop.requested() || stopping.load() || locationsEpoch.load() != epoch || clientCount.load() == 0;
    };
    // Called on the worker during a scan, so it may use the store: it publishes at the current
    // interval, saves about every 30 seconds and does upkeep about once a second.
    const auto progress = [&](const lib::ScanProgress& p) {
        if (p.finished || since(env.nowMs(), lastPublishMs) >= publishInterval())
            publish(false, nullptr, 0, {});
        if (since(env.nowMs(), lastSaveMs) >= 30000)
            saveIndex(1);
        if (since(env.nowMs(), lastMaintenanceMs) >= 1000) {
            lastMaintenanceMs = env.nowMs();
            maintain();
        }
    };
    for (const auto& folder : batch) {
        if (cancelled())
            break;
        // A missing folder is skipped rather than scanned, so its records stay in the index.
        if (!isFolder(folder))
            continue;
        {
            // From here on a forced request for this folder sets rescanRequested instead of
            // joining the queue.
            const std::lock_guard<std::mutex> lock(mutex);
            scanningFolder = normalizeFolderPath(folder);
            rescanRequested = false;
        }
        lib::ScanCore::FolderReport report;
        try {
            report = lib::ScanCore::visitPath(folder, store, progress, true, env.measureAudio, cancelled);
        } catch (const std::exception& e) {
            reportIssue(4, 1, folder, e.what());
            report = {};
        } catch (...) {
            reportIssue(4, 2, folder, nullptr);
            report = {};
        }
        // Also reached after an abort or an exception, since the records found up to then are
        // already in the store.
        publish(false, nullptr, 0, {});
        saveIndex(2);
        if (!report.aborted)
            scanCompleted = true;
        // Only a scan that ran to the end starts the cooldown, so an aborted folder can be
        // requested again at once.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!report.aborted)
            lastScanMs[scanningFolder] = env.nowMs();
        if (rescanRequested && !inList(scanQueue, folder))
            scanQueue.push_back(folder);
        scanningFolder.clear();
        rescanRequested = false;
    }
}

void LibraryIndexHub::Core::run(worker::StopSignal& stop)
{
    for (;;) {
        // Tested before any other work, so a stop leads directly to the final save.
        if (stop.requested() || stopping.load()) {
            // A worker left behind at process exit writes nothing more.
            if (!(workerDetached.load() && processShuttingDown()))
                saveIndex(4);
            return;
        }
        // Without clients the index is saved and its memory given back, while the thread stays and
        // looks again at least every half second.
        if (clientCount.load() == 0) {
            if (indexLoaded.load())
                unload();
            wake.waitFor(500);
            continue;
        }
        if (!indexLoaded.load()) {
            // The locations are checked between loading and the forced publication, so the first
            // snapshot already shows the records of the folders that are present.
            loadIndex();
            checkLocationsIfChanged();
            publish(true, nullptr, 0, {});
        }
        sendKnownPaths();
        checkLocationsIfChanged();
        std::uint64_t epoch = 0;
        std::vector<std::string> scans, reindex;
        std::vector<std::pair<std::shared_ptr<Client>, BrowseJob>> browses;
        bool working = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Read under the same lock that empties the queues: a change of locations after this
            // point raises the epoch, and the batch taken here stops.
            epoch = locationsEpoch.load();
            scans.swap(scanQueue);
            reindex.swap(reindexQueue);
            for (const auto& client : clients)
                if (client->pendingJob) {
                    browses.emplace_back(client, *client->pendingJob);
                    client->pendingJob.reset();
                }
            // Set before the lock is released, so isBusy() never sees an empty queue without the
            // work that came from it.
            busy = working = !scans.empty() || !reindex.empty();
        }
        if (browses.empty() && !working) {
            // With nothing to do, the folders are probed every 3 seconds, which is how a drive
            // that is plugged in or pulled out gets noticed.
            if (since(env.nowMs(), lastLocationsCheckMs) >= 3000) {
                lastLocationsCheckMs = env.nowMs();
                std::vector<std::string> copy;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    copy = libraryLocations;
                }
                if (!copy.empty())
                    checkLocations(copy, false);
            }
            saveIndex(3);
            wake.waitFor(maintain() ? 20 : 500);
            continue;
        }
        // Browses go ahead of the reindexing and scans, which can take much longer.
        runBrowse(browses, stop);
        if (!reindex.empty())
            runReindex(reindex, epoch, stop);
        runScans(scans, epoch, stop);
        saveIndex(3);
        const std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }
}

// ---- The hub ----

LibraryIndexHub::LibraryIndexHub(std::string index, std::string favourites, LibraryHubEnv environment)
    : favoritesPath(std::move(favourites)),
      favouritesFile(juce::String(favoritesPath)),
      core(std::make_shared<Core>(std::move(environment), std::move(index)))
{
}

// hubGone is set first, so a worker that runs on stops using the callbacks. It shares ownership of
// the core, so a worker that does not stop in time still has valid data; the flag set last lets it
// skip saving at process exit.
LibraryIndexHub::~LibraryIndexHub()
{
    core->hubGone.store(true);
    core->stopping.store(true);
    core->wake.signal();
    if (worker.stop(static_cast<int>(std::min<unsigned>(core->env.stopWaitMs, 0x7fffffff))) == 2)
        core->workerDetached.store(true);
}

std::shared_ptr<LibraryIndexHub::Client> LibraryIndexHub::attach()
{
    auto client = std::make_shared<Client>();
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        first = core->clients.empty();
        core->clients.push_back(client);
        core->clientCount.store(static_cast<int>(core->clients.size()));
        // Makes isBusy() and isScanning() true as soon as the client is attached, before the
        // worker has woken to load the index.
        if (!core->indexLoaded.load())
            core->loadPending = true;
        if (first)
            core->locationsChanged = true;
    }
    // Read again whenever a first client arrives, which picks up changes made to the favourites
    // file while nobody was attached.
    if (first || !favoritesLoaded) {
        favorites = lib::FavoriteSet{};
        favorites.load(favoritesPath);
        favoritesLoaded = true;
    }
    // Started by the first attach and kept running when the last client leaves; the lambda holds
    // the core, not the hub.
    if (!worker.running())
        worker.start("KV6 Library Scan", false, [c = core](worker::StopSignal& stop) { c->run(stop); },
                     worker::DetachableWorker::kNoLimit);
    core->wake.signal();
    return client;
}

void LibraryIndexHub::detach(const std::shared_ptr<Client>& client)
{
    if (client == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        // A notification already posted finds no callback and does nothing, and the raised
        // generation cancels a browse in progress.
        client->callback = nullptr;
        client->requestedGeneration.fetch_add(1);
    }
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        client->pendingJob.reset();
        core->clients.erase(std::remove(core->clients.begin(), core->clients.end(), client), core->clients.end());
        // At zero, running scans and reindexing stop at their next check and the worker then
        // unloads the index.
        core->clientCount.store(static_cast<int>(core->clients.size()));
    }
    core->wake.signal();
}

}  // namespace kv6::core
