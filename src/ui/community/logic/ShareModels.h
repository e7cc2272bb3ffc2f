#pragma once
// The state of a one-kit share and of a folder share, as their sheets show and edit it,
// and the hooks through which the sheets ask the share service to act. Plain records:
// message thread only, no locks.
#include "services/community/SharePipeline.h"
#include "ui/community/logic/ShareRules.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::community {

namespace logic {

// One change the scrub of the kit's public texts made before sending.
struct PrivacyNote {
    std::string label;
    std::uint8_t kind = 0;  // 0 path cut or user name scrubbed, 1 e-mail removed, 2 legacy import details

    friend bool operator==(const PrivacyNote&, const PrivacyNote&) = default;
};

struct KitArticulation {
    std::uint32_t id = 0;
    std::string name;  // may be empty
};

// What the share service read from the kit; the sheets only read it.
struct KitInfo {
    std::string kitName;  // instrument name, else the file name without ".zem"
    std::uint64_t fileBytes = 0;
    std::uint32_t sampleCount = 0;
    std::vector<std::uint8_t> levels;
    std::vector<KitArticulation> articulations;
    std::vector<std::string> suggestions;
    std::array<float, 57> descriptor{};
    bool descriptorComplete = false;
    std::vector<PrivacyNote> privacyNotes;
};

class ShareSheetModel : public HandleState {
public:
    std::string kitPath;
    std::string previousId;  // not empty: a new version of that share
    std::string folderName;  // the last folder of the kit's path; may be empty
    std::uint8_t state = 0;  // 0 reading, 1 form, 2 sending, 3 live, 5 duplicate, 6 failed
    KitInfo kitInfo;
    std::string name;
    std::string drum;
    std::string description;
    std::string tagProblem;
    std::vector<std::string> tags;
    std::uint32_t articulation = 0;
    bool rightsConfirmed = false;
    std::optional<core::store::community::ShareOutcome> outcome;
    std::uint8_t errorAction = 0;  // 0 none, 1 try again, 3 sign in
    // The send as the progress panel shows it; the share service keeps them.
    std::uint8_t phase = 0;  // last upload phase of this send, 0 to 6
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t uploadStartMs = 0;  // first phase-3 report of this send; 0 before
    bool slow = false;
    std::string errorText;
    std::string duplicateOfName;

    // 0 when the kit can be sent, else the first problem code (1-6).
    std::uint8_t sendProblem() const;
    // The footer text of a problem code; empty for 0, 1 and 6.
    static const char* sendProblemText(std::uint8_t code) noexcept;
    // The tag commit with the one-kit limit; true when the tag is (now) in `tags`.
    bool addTag(std::string_view piece);
    // Up to three suggestion chips, in the order of `kitInfo.suggestions`.
    std::vector<std::string> suggestedTags() const;
    // The typed name tidied, or the kit's own name when that leaves nothing.
    std::string displayName() const;
};

struct FolderShareRow {
    std::string path;
    std::string rel;
    std::string name;
    std::string guessedDrum;
    std::string drum;
    bool audio = false;
    std::uint8_t skip = 0;  // 0 none, 1 not audio, 2 unreadable, 3 repeat, 4 past the file limit
    std::size_t sameAs = 0;
    bool read = false;
    double seconds = 0.0;
    std::array<std::uint8_t, 16> contentHash{};
    std::uint8_t state = 0;  // 0 waiting .. 6 sent
    int percent = 0;
    std::string zemId;
    std::string reason;

    bool shareable() const noexcept { return audio && skip == 0 && read; }
    bool pending() const noexcept { return audio && skip != 4 && !read; }
    // Live, not shared, stopped or sent.
    bool final() const noexcept { return state >= 3; }
};

class FolderShareModel : public HandleState {
public:
    std::uint8_t phase = 0;  // 0 editing, 1 running, 2 finished
    std::string folder;
    bool includeSubfolders = false;
    std::vector<FolderShareRow> rows;
    std::string name;
    std::string description;
    std::string drum;
    std::string tagProblem;
    std::vector<std::string> tags;
    bool rightsConfirmed = false;
    std::vector<std::size_t> members;
    std::string collectionId;
    bool stopRequested = false;
    bool seen = false;

    std::uint8_t validate() const;
    static const char* validateText(std::uint8_t code) noexcept;
    std::vector<std::size_t> pendingRows() const;
    std::size_t shareableCount() const;
    bool addTag(std::string_view piece);
    // Running while a member is still pending (waiting, converting, sending), else finished;
    // the form (phase 0) is left alone.
    void recomputePhase();
};

// The row's own drum, else the one its name suggested, else the folder's.
const std::string& effectiveDrum(const FolderShareModel& model, const FolderShareRow& row) noexcept;

}  // namespace logic

struct ShareSheetHooks {
    std::function<void()> send;
    std::function<void()> close;
    std::function<void(const std::string&)> saveHandle;
    std::function<void(unsigned)> audition;
    std::function<void()> tryAgain;
    std::function<void()> signIn;
    std::function<void(const std::string&)> openKit;
    std::function<std::uint64_t()> now;
    std::function<void()> viewMyShares;  // empty when My Shares cannot be opened
};

struct FolderShareHooks {
    std::function<void()> shareAll;
    std::function<void()> close;
    std::function<void()> stopAfterThese;
    std::function<void(const std::string&)> saveHandle;
    std::function<void(bool)> setIncludeSubfolders;
    std::function<void(const std::string&)> audition;
};

}  // namespace kv6::ui::community
