#pragma once
// The kit library that ships with the product, downloaded from the store: one thread
// ("kv6-t14") finds out whether it is installed and intact, offers it once, starts and
// pauses its download through the download queue, finishes and repairs its updates, keeps
// the kits the user edited and hands installed files and favourite transfers to the
// library view. The view only sets requests and reads the status, under `mutex`.
#include "services/store/DownloadCoordinator.h"
#include "services/store/InstallJournal.h"
#include "services/store/StoreBackend.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv6::core::store {

inline constexpr const char* kThreadIncludedLibrary = "kv6-t14";
inline constexpr std::uint16_t kIncludedLibraryEvent = 0x0A31;
inline constexpr std::int64_t kIncludedRecheckMs = 60000;
inline constexpr const char* kIntentFileName = "included-library-intent.json";
inline constexpr const char* kInvitationFileName = "included-library-invitation.json";
inline constexpr const char* kIncludedStateFileName = "included-library.json";
inline constexpr const char* kCheckingIncluded = "Checking the included ZEM library";
inline constexpr const char* kOfferIncluded = "Download the full included ZEM library";
inline constexpr const char* kPausedIncluded = "Download paused. Your progress is saved.";
inline constexpr const char* kIncludedInstalled = "Included ZEM library installed";
inline constexpr const char* kIncludedNotWritable =
    "Could not write to the installed Zem Files folder. Check available space and permissions, or reinstall "
    "Kolvaren 6 to repair access.";
inline constexpr const char* kIncludedChanged =
    "The library changed after installation. Check it again to finish the update.";
inline constexpr const char* kIncludedOffline = "Connect to the internet to check the included ZEM library.";

class IncludedLibraryController {
public:
    using Log = std::function<void(const juce::String&)>;

    // What the library view shows; statusKind 0 checking, 1 offer or paused, 2 error,
    // 3 installed.
    struct Status {
        int statusKind = 0;
        std::string statusMessage;
        std::string publishedFolder;
        std::uint64_t totalBytes = 0;
        bool paused = false, downloading = false, needsAttention = false, offerInvitation = false;
        std::uint64_t keptEdited = 0;
    };
    struct HandOver {
        std::vector<std::string> includedPaths;
        std::string handedOverRoot;
        bool addRootToLibrary = false;
    };

    // The backend and the queue outlive the controller. No thread until start. Any thread.
    IncludedLibraryController(StoreBackend& backend, DownloadCoordinator& downloads, juce::File stateFolder,
                              juce::File installFolder, Log log, std::string libraryFolder,
                              WaitClock& clock = steadyWaitClock());
    // stop. Message thread; blocks for the thread.
    ~IncludedLibraryController();
    IncludedLibraryController(const IncludedLibraryController&) = delete;
    IncludedLibraryController& operator=(const IncludedLibraryController&) = delete;

    // Starts "kv6-t14" once. Message thread.
    void start();
    // Raises the stop flags, wakes the thread and joins it. Idempotent. Message thread; blocks.
    void stop();

    // The requests of the library view and the store page. Message thread; take the mutex
    // (the pause also the queue's, in that order).
    void requestDownload();
    void requestPause();
    void libraryFolderChanged(const std::string& folder);
    // True once when the invitation may be shown now; the thread then marks it shown.
    bool takeInvitation();
    void requestInvitation();

    // Message thread; take the mutex; allocate.
    Status status();
    // Moves the installed files out; the root and its flag are copied.
    HandOver takeHandOver();
    // The favourite transfers waiting for the library view.
    std::vector<CompletedUpdate> favoriteTransfersCopy();
    // After the favourites holding these transfers were saved: each is acknowledged once.
    void transfersApplied(const std::vector<CompletedUpdate>& applied);

    // The controller's thread; public for the tests that drive one step.
    void recordFavoriteTransfers(const InstallJournal& journal);
    void flushFavoriteAcknowledgements();

private:
    enum class CheckEnd { Done, Interrupted };
    struct Claim {
        int fd = -1;
        ~Claim();
        void release();
        bool held() const { return fd >= 0; }
    };

    void run();
    void logEvent(int code, const PackProgress* record = nullptr);
    bool writeStateFile(const char* name, const std::string& text);
    bool writeIntent(bool running);
    std::string checkWritable();
    std::string stagingRoot();
    void setStatus(int kind, const std::string& message, std::uint64_t count);
    bool tryClaim(Claim& claim);
    CheckEnd check();
    bool recover(std::string& error, bool& recoveryChanged, InstallJournal& progressJournal,
                 InstallJournal& completedJournal, bool& interrupted);
    void publishInstalled(const std::string& folder, const InstallJournal& outcome, bool handOver,
                          std::vector<std::string> paths, bool addRoot);
    std::string filePath(const char* name) const;

    StoreBackend& backend;
    DownloadCoordinator& downloads;
    const juce::File stateFolder;
    const juce::File installFolder;
    const Log log;
    WaitClock& clock;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    std::atomic<bool> cancel{false};
    std::atomic<bool> stopFlag{false};  // stopRequested, for the acknowledgement merge's waits
    std::thread thread;
    std::string libraryFolder;
    Status record;
    std::vector<std::string> includedPaths;
    std::vector<CompletedUpdate> favoriteTransfers;
    std::map<std::string, std::string> transferKeys;
    std::vector<std::pair<std::string, std::string>> pendingAcks;
    std::int64_t nextAckFlush = 0;
    std::string handedOverRoot;
    bool addRootToLibrary = false;
    std::uint64_t generation = 0;
    int request = 0;
    bool checkRequested = false, invitationRequested = false, invitationTaken = false;

    // The thread's own state between iterations.
    PackManifest known;
    std::string installedFolder;
    bool running = false, pausedMark = false, checkNow = false, awaiting = false, offerMark = false;
    bool autoCheckDue = false;
    std::int64_t nextCheckMs = 0;
};

}  // namespace kv6::core::store
