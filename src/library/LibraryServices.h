#pragma once
// What the processor takes from the sample library at construction: the
// process-wide import runner, the index hub of the library index, and the
// auto-trim-on-import flag. Scanning, indexing and importing come with the
// library work.
#include "library/Favorites.h"
#include "library/IndexSnapshot.h"
#include "platform/Semaphore.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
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

// The import runner (thread "KV6 Import"), one per process.
class ImportRunner {
public:
    ImportRunner();
    ~ImportRunner();
};

// The process-wide runner: the live one, or a new one when none is alive.
std::shared_ptr<ImportRunner> acquireImportRunner();

// The hub that owns one library index file and its favourites. Its worker (scans,
// re-indexing, publication) comes with the library index work; what is here is the
// shared state the editor reads and the requests it queues.
class LibraryIndexHub {
public:
    using Environment = std::function<juce::String(const juce::String& key)>;

    // The state shared by the hub's worker and its readers.
    struct Core {
        // What the worker publishes, under its own mutex (taken after the core's).
        struct Handoff {
            std::mutex mutex;
            // Every index record as of the last publication; null before it.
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
                std::uint64_t kits = 0, audioFiles = 0;
            };
            // One record per location: missing states and counts read as
            // unavailable and zero. Any thread; takes the mutex; allocates.
            std::vector<FolderStatus> folderStatus();
        };

        std::mutex mutex;
        std::atomic<bool> indexLoaded{false};  // written under mutex
        // Under mutex: a load is due, a work pass runs, the folder being scanned,
        // the folders queued for a scan and the paths queued for re-indexing.
        bool loadPending = false;
        bool busy = false;
        std::string scanningFolder;
        std::vector<std::string> scanQueue;
        std::vector<std::string> reindexQueue;
        const std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
        // Wakes the worker; every request signals it once.
        platform::Semaphore wake;

        // Queues the path for re-indexing unless an equal path is queued, then
        // wakes the worker (in both cases, after the mutex is released). Any
        // thread; takes the core's mutex; allocates.
        void requestReindex(const std::string& path);
        // A load due, a work pass, or scans or re-indexing queued. Any thread; takes the mutex.
        bool isBusy();
        // A load due, a folder being scanned, or scans queued. Any thread; takes the mutex.
        bool isScanning();
    };

    LibraryIndexHub(juce::File index, juce::File favourites, Environment environment);

    // The newest published snapshot (it shares the records), empty before the first.
    // Any thread; takes the hand-off's mutex.
    lib::IndexSnapshot latestSnapshot() const;

    const juce::File indexFile;
    const juce::File favouritesFile;
    const std::shared_ptr<Core> core = std::make_shared<Core>();
    // The user's favourites. Message thread only (every editor's calls are serialised there).
    lib::FavoriteSet favorites;

private:
    Environment environment;
};

// The hub of that index path from a process-wide map, made when missing.
std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(
    const juce::File& indexPath, const juce::File& favouritesPath, LibraryIndexHub::Environment environment);

// The hub's default environment: the process environment variables.
LibraryIndexHub::Environment defaultHubEnvironment();

// "library.kvidx" and "library.kvfav" in the app data folder.
juce::File libraryIndexPath();
juce::File libraryFavoritesPath();

}  // namespace kv6::core
