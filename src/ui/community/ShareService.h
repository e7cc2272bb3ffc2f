#pragma once
// The editor's share service: one session per kit the user shares, read off the message
// thread, shown in the share layer, sent through the community host, and a note for the
// editor when a share ends while its sheet is closed. Message thread, except the kit read
// on the service's own pool.
#include "format/Model.h"
#include "library/core/IndexRecord.h"
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "services/community/SharePipeline.h"
#include "ui/community/logic/SharePill.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::community {

class ShareLayer;
struct KitShareRead;

inline constexpr const char* kThreadShareReads = "kv6-t31";
inline constexpr const char* kSharedListFile = "shared-community.txt";

// A share that ended while its sheet was not showing; the editor shows it and replaces an
// older note with the same key.
struct ShareNote {
    bool nothingShared = true;  // unless the share went live
    bool folder = false;        // a folder share's note
    std::string key;            // "share:" and a number unique to the session
    std::string name;           // the public name
    std::string detail;         // the live share's id
    std::string drum;
    std::vector<std::uint8_t> levels;
    std::int32_t liveCount = 0;    // folder shares: members live
    std::int32_t memberCount = 0;  // folder shares: members in the run
    bool pending = false;          // folder shares: a member still on its way
    bool seen = false;             // the editor's own flag

    friend bool operator==(const ShareNote&, const ShareNote&) = default;
};

// "<name> wasn't shared", "<name> is going live" or "<name> is live". Any thread; allocates.
std::string shareNoteText(const ShareNote& note);

// Puts a finished share's note at the front of the editor's queue: a note without a key is
// dropped, an older note with the same key replaced, and at most four are kept, newest
// first. The note enters unseen. Message thread; allocates.
void queueShareNote(std::vector<ShareNote>& queue, ShareNote note);

class ShareService : private juce::Timer {
public:
    struct Session;
    struct FolderRun;
    class FixAskCard;

    struct Env {
        std::function<core::store::community::CommunityHost*()> host;
        ShareLayer* layer = nullptr;
        std::function<void()> openSignIn;
        std::function<void(const std::string& id)> showSharedKit;
        // Plays one articulation of a kit file: its id, 0 the kit's default.
        std::function<void(const std::string& path, unsigned articulation)> previewKitSample;
        std::function<void()> onLayerClosed;
        // The sample library index's record of a file, if it has one.
        std::function<std::optional<lib::IndexRecord>(const std::string& path)> findIndexRecord;
        std::function<std::uint64_t()> msCounter;
        std::function<void()> showMyShares;
        // Runs the callback once the community terms are agreed, at once when they were.
        std::function<void(std::function<void()>)> askTerms;
        // The shared list's file; empty: "shared-community.txt" in the application data folder.
        std::string sharedListPath;
        // Plays one listed sample file of a folder share.
        std::function<void(const std::string& path)> auditionFile;
        // Lays the community pane out again, so the share pill shows or goes.
        std::function<void()> relayoutCommunity;
        // Wall-clock milliseconds since 1970 (staged names, the sweep); empty: the system's.
        std::function<std::int64_t()> wallMs;
        // The current lane's kit file and its name in capitals ("SNARE"); empty: two empty
        // strings.
        std::function<std::pair<std::string, std::string>()> currentLaneZem;
        // Opens the kit editor on a kit file with these samples selected, after loading the
        // kit onto the current lane when `loadFirst` is set.
        std::function<void(const std::string& path, std::vector<std::uint64_t> sampleIds, bool loadFirst)>
            openZemEditorOn;
        // Asks the user for one kit file under this title; `done` gets its path, empty when
        // cancelled, later on the message thread. Empty: nothing can be chosen.
        std::function<void(const std::string& title, std::function<void(const std::string& path)> done)>
            chooseKitFile;
    };

    // Loads the shared list, names the read pool. Message thread.
    explicit ShareService(Env environment);
    // Stops continuations, waits up to 4 s for kit reads, removes the sheet. Message thread.
    ~ShareService() override;
    ShareService(const ShareService&) = delete;
    ShareService& operator=(const ShareService&) = delete;

    // The clock used when the service is given none: 64-bit, so it never wraps.
    static std::uint64_t fallbackNowMs() noexcept;

    // Share a kit file: behind the terms, opens a session. Message thread; allocates.
    void shareZem(const std::string& kitPath);
    // Runs `then` once the terms are agreed, while this service lives. Message thread.
    void withTerms(std::function<void()> then);
    // A new session, read on the pool and shown at once; null when nothing opened.
    // A non-empty id makes it a new version of that share. Message thread; allocates.
    Session* openShare(const std::string& kitPath, const std::string& id);
    // Shows a session's sheet in the layer. Message thread; allocates.
    void showSession(Session& session);
    // Brings the sheet the layer shows up to date. Message thread.
    void refreshOpenSheet();
    // Sends a session's form, when it has no problem. Message thread; allocates.
    void send(Session& session);
    // Applies an upload's outcome to a session. Message thread; allocates, writes the list.
    void finish(Session& session, core::store::community::ShareOutcome outcome);
    // Asks the community for the user's handle and shares. Message thread.
    void learnHandle(Session* session, FolderRun* run);
    // Saves a typed handle. Message thread.
    void saveHandle(Session* session, FolderRun* run, const std::string& handle);

    // Folder share, all on the message thread. Behind the sign-in and the terms: a new
    // folder run for the folder, or the running one's sheet. Allocates.
    void shareFolder(const std::string& path);
    // Shows the folder run's sheet in the layer.
    void showFolder();
    // Lists the run's folder on the pool; only the newest listing is applied, never while
    // the run is active.
    void listFolder(const std::string& folder, bool includeSubfolders);
    // Reads the pending rows on the pool (length and content digest).
    void scanFolder(int generation);
    // SHARE ALL: takes the folder-share owner and lock without waiting, then runs.
    void startFolderShare();
    // Stops after the members already started.
    void stopFolderShare();
    // Ends a finished run, else creates the collection and keeps two members in flight.
    void pumpFolderRun();
    void createCollection(core::store::community::CommunityHost& host);
    // A note for the editor when the run has something to report and its sheet is hidden.
    void noteFolderRun();
    // Builds a waiting member's one-sample kit on the pool.
    void startMember(unsigned long row);
    // Uploads a built member into the collection; an empty path is a failed build.
    void sendMember(unsigned long row, const std::string& zemPath, unsigned int descriptorVersion,
                    std::vector<float> descriptor);
    // Rewrites the state file while the run is active; a failed write leaves the old file.
    void writeFolderShareState();
    // True while the layer's sheet is the folder sheet.
    bool folderSheetShown() const noexcept;
    // The pill of the folder run, else of the newest unseen session with one.
    logic::ShareStatusPill shareStatusPill() const;
    // Shows the folder sheet, else the newest unseen session's sheet with a pill.
    void showShareProgress();
    // Wall-clock milliseconds of `env.wallMs`, else the system's.
    std::int64_t wallMs() const;

    // A share's details, fixes and new versions, all on the message thread, each silent
    // when it cannot go on; a share id that is not plain does nothing.
    // Behind the sign-in and the terms: the share sheet on the share's kit file at the
    // refusal's explanation, replacing the share unless it was removed for another reason.
    // Allocates.
    void showShareDetails(const std::string& id, const std::string& name, core::store::community::ShareState state,
                          std::optional<core::store::community::Refusal> refusal);
    // The kit editor on the share's kit file, with the samples a store-samples refusal
    // names selected (matched on the read pool). Allocates.
    void fixShare(const std::string& id, const std::string& name,
                  std::optional<core::store::community::Refusal> refusal);
    // Behind the sign-in and the terms: the share sheet on the share's kit file, sending
    // a new version of the share. Allocates.
    void shareNewVersion(const std::string& id, const std::string& name);
    // Runs `then` with the share's kit file: the first recorded one that is a file, else
    // the one the user chooses, which then becomes the only recorded file of the id. Now,
    // later or never. Allocates; a choice rewrites the shared list.
    void withSharedFile(const std::string& id, const std::string& name, std::function<void(const std::string&)> then);
    // Opens the kit editor on a kit file: at once when the current lane holds it, else
    // after the question card in the layer. Allocates.
    void openEditorAsked(const std::string& kitPath, const std::string& name, std::vector<std::uint64_t> sampleIds);

    // The milliseconds of `env.msCounter`, else the fallback clock.
    std::uint64_t nowMs() const;
    // True while the session is one of this service's.
    bool owns(const Session* session) const noexcept;

    Env env;
    core::InstalledFileList sharedList;
    std::vector<std::unique_ptr<Session>> sessions;
    std::unique_ptr<FolderRun> folderRun;
    Session* openSession = nullptr;
    FolderRun* openFolderRun = nullptr;
    std::atomic<bool> stopping{false};
    std::shared_ptr<int> alive;
    juce::InterProcessLock folderLock;
    std::vector<ShareNote> notes;
    juce::ThreadPool pool;
    bool swept = false;
    bool resumeSettled = false;

private:
    void timerCallback() override;
    // One look at the state file; true when the question is settled.
    bool resumeSavedRun();
    void finishFolderRun();
    bool takeFolderOwner();
    void releaseFolderOwner();
    void applyOutcome(Session& session, const core::store::community::ShareOutcome& outcome);
    void applyRead(Session& session, KitShareRead&& read);
    std::weak_ptr<int> token() const { return alive; }
};

// The 64 levels of a kit's cover art, from the peak overview of its art sample: the first
// round robin of the lowest dynamic group's most valued articulation, two seconds from its
// playback start. Empty when the kit has no such sample or no usable peaks. Any thread.
std::vector<std::uint8_t> shareArt(const fmt::Zem6Model& model);

// The share service's kit read, as it runs on its pool: the share check, the cover art,
// the kit's own tags and description cleaned, and the sound words and descriptor of the
// kit's library record (scanned when none is given, unless `stopping` is set). Any
// thread; allocates, reads the kit.
KitShareRead readKitForShare(const std::string& kitPath, std::optional<lib::IndexRecord> record,
                             const std::atomic<bool>* stopping);

// The words of a library record's character bits: bit i the i-th word of its drum class.
// Any thread; allocates.
std::vector<std::string> soundWordsOf(const lib::IndexRecord& record);

// The failure code of a kit read status; 0 for a kit that can be shared.
unsigned failureForReadStatus(unsigned status) noexcept;

// The text shown under the handle field for a failed save. Any thread; allocates.
std::string handleSaveErrorText(const core::store::community::CommunityStatus& status);

// The folder-share lock's name, which carries the user id and the user's data folder, so two
// users (or two data folders) never block each other. Any thread; allocates.
juce::String folderShareLockName();

}  // namespace kv6::ui::community
