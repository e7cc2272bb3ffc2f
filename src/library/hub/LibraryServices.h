#pragma once
// Room library/hub: the process-wide library services over JUCE (the index hub, its
// environment, the import runner). Thread: the message thread calls in (some calls take
// any thread, as each says); the hub's worker and the import runner "KV6 Import" are the
// room's own threads. Includes: library/core, library/scan, runtime, format.
//
// What the processor and editors take from the sample library: the process-wide
// import runner, the index hub of the library index, and the auto-trim-on-import
// flag.
#include "format/instruments/KitsFromSamples.h"
#include "library/core/Favorites.h"
#include "library/scan/ImportJob.h"
#include "library/core/ImportSummary.h"
#include "library/core/IndexSnapshot.h"
#include "library/core/IndexStore.h"
#include "library/hub/LibraryHubEnv.h"
#include "library/core/RecordListPool.h"
#include "runtime/DetachableWorker.h"
#include "platform/Semaphore.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv6::lib {

// Read when samples are loaded or imported; set by every processor construction.
extern std::atomic<bool> autoTrimOnImport;

}  // namespace kv6::lib

namespace kv6::core {

class LibraryIndexHub;

// The import request the editor hands over.
struct ImportRequest {
    std::vector<std::string> paths;  // as dropped or chosen, in the user's order
    std::string destination;         // the library folder that receives the kits
    lib::ImportOptions options;
};

// How the runner reads and converts audio: the audio layer's reader and rate
// converter, given by whoever acquires the runner first. Empty members make each
// sample fail with "no decoder" and leave rates as read.
struct ImportAudioIo {
    std::function<fmt::Result<lib::WavData>(const std::string& path)> readAudio;
    std::function<void(lib::WavData& wav, unsigned rate)> convertRate;
};

// The import runner (thread "KV6 Import"), one per process: a one-slot request
// queue, the shared progress record the editor polls, the outcome of the last
// job and the hubs that hear of new kits. Lock order: the hub mutex before a
// hub core's mutex; the state and queue mutexes are never held together.
class ImportRunner : public juce::Thread {
public:
    using Outcome = ImportOutcome;

    struct ProgressView {
        bool running = false, scanning = false, stopRequested = false;
        std::uint64_t found = 0, done = 0, total = 0, imported = 0, failed = 0;
    };

    explicit ImportRunner(ImportAudioIo audio = {});
    // Use release(): a runner whose job does not stop in time is left to finish
    // on its own thread rather than killed.
    ~ImportRunner() override;

    // Starts a job unless one runs (then the request is dropped). Message thread;
    // takes the state's, then the queue's mutex; allocates; may start the thread.
    void startImport(ImportRequest request);
    // Asks the running job to stop at its next check. Message thread; takes the state's mutex.
    void requestStop();
    // Any thread; takes the state's mutex.
    ProgressView progress();
    // The last job's outcome, once. Message thread; takes the state's mutex.
    std::optional<Outcome> takeOutcome();
    // The number of the current (or last) job. Any thread; takes the state's mutex.
    std::uint64_t jobId();
    // New kits are queued for re-indexing at every registered hub; a hub that
    // died is skipped and dropped. True when the hub was not held yet. Message
    // thread; takes the hub mutex.
    bool registerHub(const std::shared_ptr<LibraryIndexHub>& hub);
    void unregisterHub(const std::shared_ptr<LibraryIndexHub>& hub);

    // How long release() waits for a running job to stop (60 s).
    std::atomic<int> stopWaitMs{60000};

    // Stops the thread and destroys the runner; when the job has not stopped
    // within stopWaitMs it is logged and the runner is destroyed by a helper once
    // its thread ends. The last holder's thread; takes the state's mutex.
    static void release(ImportRunner* runner);

    void run() override;

private:
    void filesCreated(const std::vector<std::string>& paths);
    void stopFlags();

    const ImportAudioIo audio;
    lib::libimport::ImportState<Outcome> state;
    std::mutex queueMutex;
    ImportRequest request;  // under queueMutex
    bool pending = false;   // under queueMutex
    std::mutex hubMutex;
    std::vector<std::weak_ptr<LibraryIndexHub>> hubs;  // under hubMutex
};

// The process-wide runner: the live one, or a new one (thread not started) with
// the given audio reader when none is alive. Any thread; allocates.
std::shared_ptr<ImportRunner> acquireImportRunner(ImportAudioIo audio = {});

// Raised once when the application's shutdown begins: a hub worker that teardown
// left running detached then leaves without saving, so nothing writes during
// static destruction (the atomic writer keeps the index whole either way). Any
// thread; no lock.
void beginProcessShutdown() noexcept;
bool processShuttingDown() noexcept;

// The hub that owns one library index file and its favourites: its worker
// "KV6 Library Scan" loads, scans, re-indexes, browses, saves and publishes;
// every open editor attaches a client and reads immutable snapshots.
class LibraryIndexHub {
public:
    struct Client;

    struct BrowseJob {
        std::string folder;  // normalised
        std::uint64_t generation = 0;
    };

    // The state shared by the hub, its clients and its worker. Lock order: the
    // core's mutex, then the hand-off's, then a client's.
    struct Core {
        // What the worker publishes, under its own mutex.
        struct Handoff {
            std::mutex mutex;
            // Every index record as of the last publication; null before it and after an unload.
            std::shared_ptr<lib::IndexSnapshot> indexSnapshot;
            // The records under the available library locations: what readers get.
            std::shared_ptr<lib::IndexSnapshot> locationSnapshot;
            // The library locations (normalised), their states (255 not probed, 0
            // missing, 1 available) and counts (kits, audio files), in step.
            std::vector<std::string> locations;
            std::vector<std::uint8_t> locationStates;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> locationCounts;
            std::uint64_t locationGeneration = 0;
            // The identity of what was published: a text naming the index and its
            // locations, and the 64-bit id of the published rows (0: none).
            std::string snapshotId;
            std::uint64_t rowsId = 0;

            // The published record as the editor's feed reads it.
            struct Published {
                std::string id;
                std::uint64_t generation = 0;
                bool hasRows = false;
                std::shared_ptr<const std::vector<lib::IndexRecord>> rows;
                std::uint64_t rowsId = 0;
            };
            // Any thread; takes the mutex.
            Published published();

            struct FolderStatus {
                std::string path;
                bool available = false;
                bool missing = false;  // probed and not found (not probed yet is neither)
                std::uint64_t kits = 0, audioFiles = 0;
            };
            // One record per location: missing states and counts read as
            // unavailable and zero. Any thread; takes the mutex; allocates.
            std::vector<FolderStatus> folderStatus();
        };

        Core(LibraryHubEnv environment, std::string index);

        LibraryHubEnv env;
        const std::string indexPath;
        lib::IndexStore store;  // the worker's alone
        platform::Semaphore wake;
        std::atomic<bool> stopping{false}, hubGone{false};
        // Raised when teardown stopped waiting for the worker.
        std::atomic<bool> workerDetached{false};
        std::atomic<std::uint64_t> locationsEpoch{0};  // raised under mutex

        std::mutex mutex;
        std::vector<std::shared_ptr<Client>> clients;  // under mutex
        std::atomic<int> clientCount{0};               // written under mutex
        std::atomic<bool> indexLoaded{false};          // written under mutex
        // Under mutex.
        bool loadPending = false;
        bool busy = false;
        std::string scanningFolder;
        bool rescanRequested = false;
        std::map<std::string, unsigned> lastScanMs;
        bool locationsChanged = false;
        std::vector<std::string> scanQueue;
        std::vector<std::string> libraryLocations;
        std::vector<std::string> reindexQueue;
        const std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
        // The lists published snapshots hold; one no reader holds any more is
        // reused by the next publication.
        const std::shared_ptr<lib::RecordListPool> recordLists = std::make_shared<lib::RecordListPool>();

        // The worker's bookkeeping.
        unsigned lastPublishMs = 0, lastPublishCostMs = 0, lastLocationsCheckMs = 0, lastSaveMs = 0;
        bool lastSaveFailed = false;
        std::uint64_t publishedModCount = 0, savedModCount = 0;
        bool publishedOnce = false, scanCompleted = false, knownPathsSent = false;
        unsigned lastMaintenanceMs = 0;

        // Queues the path for re-indexing unless an equal path is queued, then
        // wakes the worker. Any thread; takes the core's mutex; allocates.
        void requestReindex(const std::string& path);
        // Queues a folder scan; with the cooldown, nothing within 60 s of the
        // folder's last complete scan. Any thread; takes the core's mutex; allocates.
        void requestScan(const std::string& folder, bool respectCooldown);
        // Starts a browse of the folder for the client; its result arrives with the
        // client's next notification. Message thread; takes the core's mutex, then
        // the client's; allocates.
        void requestBrowse(const std::shared_ptr<Client>& client, const std::string& folder);
        // A load due, a work pass, or scans or re-indexing queued. Any thread; takes the mutex.
        bool isBusy();
        // A load due, a folder being scanned, or scans queued. Any thread; takes the mutex.
        bool isScanning();
        // Replaces the library locations (kept when the normalised list is the same)
        // and resets the editor's browse. Message thread; takes the core's, the
        // hand-off's and the client's mutexes in that order; allocates.
        void setLibraryLocations(const std::vector<std::string>& locations, const std::shared_ptr<Client>& editor);

        // The worker body. The worker's thread.
        void run(worker::StopSignal& stop);

        // The worker's steps (the worker's thread; they allocate and take the locks
        // one at a time).
        void loadIndex();
        void saveIndex(int reason);
        void sendKnownPaths();
        bool maintain();
        void publish(bool force, const std::shared_ptr<Client>& target, std::uint64_t browseGeneration,
                     const std::string& message);
        void checkLocations(const std::vector<std::string>& configured, bool force);
        void checkLocationsIfChanged();
        void reportIssue(int category, int code, const std::string& subject, const char* detail);
        // With the hand-off's mutex held.
        lib::IndexSnapshot buildLocationSnapshot(std::uint64_t generation);
        void republishLocations();
        // Posts one notification to the client unless one is pending. Any thread.
        void notifyClient(const std::shared_ptr<Client>& client);
        void notifyAllClients();

    private:
        void unload();
        void runBrowse(const std::vector<std::pair<std::shared_ptr<Client>, BrowseJob>>& batch, worker::StopSignal& stop);
        void runReindex(const std::vector<std::string>& batch, std::uint64_t epoch, worker::StopSignal& stop);
        void runScans(const std::vector<std::string>& batch, std::uint64_t epoch, worker::StopSignal& stop);
        unsigned publishInterval() const;
    };

    // One attached pane.
    struct Client {
        struct BrowseState {
            std::string folder;  // normalised
            std::uint64_t generation = 0;
            bool done = false;
            std::shared_ptr<const lib::IndexSnapshot> result;
            std::string message;

            std::uint64_t setFolder(const std::string& path);
            bool complete(std::uint64_t generation, const lib::IndexSnapshot& index, const std::string& message);
            lib::IndexSnapshot collect(const lib::IndexSnapshot& index, std::uint64_t generation) const;
        };

        std::mutex mutex;
        BrowseState browse;  // under mutex
        std::function<void(const lib::IndexSnapshot&)> callback;  // under mutex; runs on the message thread
        std::atomic<bool> notifyPending{false};
        std::atomic<std::uint64_t> requestedGeneration{0};
        std::optional<BrowseJob> pendingJob;  // under the core's mutex
    };

    LibraryIndexHub(std::string index, std::string favourites, LibraryHubEnv environment);
    // Stops the worker, waiting at most stopWaitMs; a late worker goes on detached.
    ~LibraryIndexHub();

    // Message thread; takes the core's mutex; allocates; starts the worker once.
    std::shared_ptr<Client> attach();
    // Message thread; takes the client's, then the core's mutex.
    void detach(const std::shared_ptr<Client>& client);

    // The newest published location snapshot (it shares the records), empty before
    // the first. Any thread; takes the hand-off's mutex.
    lib::IndexSnapshot latestSnapshot() const;

    const std::string favoritesPath;
    const juce::File favouritesFile;
    // The user's favourites. Message thread only (every editor's calls are serialised there).
    lib::FavoriteSet favorites;
    bool favoritesLoaded = false;
    const std::shared_ptr<Core> core;

private:
    worker::DetachableWorker worker;
};

using LibraryHubEnvFactory = std::function<LibraryHubEnv()>;

// The hub of that index path from a process-wide registry, made when missing or
// dead (only then is the factory called, under the registry's lock). Any thread.
std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(const std::string& indexPath, const std::string& favouritesPath,
                                                        const LibraryHubEnvFactory& factory = juceLibraryHubEnv);

// One editor's hold on the hub: a client attached for as long as it lives.
// Message thread (construction and destruction); takes the hub's locks.
struct HubAttachment {
    explicit HubAttachment(std::shared_ptr<LibraryIndexHub> hub);
    ~HubAttachment();
    HubAttachment(const HubAttachment&) = delete;
    HubAttachment& operator=(const HubAttachment&) = delete;

    const std::shared_ptr<LibraryIndexHub> hub;
    const std::shared_ptr<LibraryIndexHub::Client> client;
};

// One editor's hold on the import runner, with its hub registered while it lives;
// a hub that someone else registered first stays registered after it. Message
// thread; takes the runner's hub mutex.
struct ImportRunnerLink {
    ImportRunnerLink(std::shared_ptr<ImportRunner> runner, std::shared_ptr<LibraryIndexHub> hub);
    ~ImportRunnerLink();
    ImportRunnerLink(const ImportRunnerLink&) = delete;
    ImportRunnerLink& operator=(const ImportRunnerLink&) = delete;

    const std::shared_ptr<ImportRunner> runner;
    const std::shared_ptr<LibraryIndexHub> hub;
    const bool registered;
};

// "library.kvidx" and "library.kvfav" in the app data folder.
std::string libraryIndexPath();
std::string libraryFavoritesPath();

}  // namespace kv6::core
