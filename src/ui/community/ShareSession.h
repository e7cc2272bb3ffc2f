#pragma once
// The share service's records of one kit share (a session) and of the folder share run,
// with the session's upload bookkeeping. Message thread only; no locks.
#include "services/community/ShareRead.h"
#include "ui/community/ShareService.h"
#include "ui/community/logic/ShareModels.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv6::ui::community {

// What the pool's kit read found, handed to the message thread.
struct KitShareRead {
    core::store::community::ShareRead meta;
    std::vector<std::string> tagSuggestions;  // the kit's own tags, cleaned
    std::string description;                  // the kit's own description, cleaned
    std::vector<std::uint8_t> art;            // empty or 64 levels
    std::vector<std::string> soundWords;      // from the library record
    std::uint32_t descriptorVersion = 0;      // 2 with a descriptor
    std::vector<float> descriptor;            // 57 values or none
};

// The sheet and the progress panel see a session as its model: it is the same object.
struct ShareService::Session : logic::ShareSheetModel {
    std::uint64_t lastProgressMs = 0;
    unsigned errorCode = 0;
    std::uint64_t noteKey = 0;  // unique in this process, for the session's notes
    std::uint64_t jobId = 0;  // 0 when no send runs
    bool resultSeen = false;
    bool kitReadOk = false;  // the kit was read without a problem
    bool fresh = true;       // false: opened for an existing share id
    std::uint8_t readStatus = 0;  // the kit read's status once read
    // An outcome handed in before the kit was read; applied when the read completes.
    std::optional<core::store::community::ShareOutcome> pendingOutcome;

    // State 2 with the upload bookkeeping reset; `lastProgressMs` = now.
    void beginSend(std::uint64_t nowMs);
    // State 6 with the reason's text; offers trying again only for causes that may pass.
    void fail(unsigned code);
    // One upload report: only a sending session takes it.
    void applyProgress(const core::store::community::ShareProgress& report, std::uint64_t nowMs);
    // From a failed (or any non-reading) state back to the form, when the kit read well.
    // False when nothing changed.
    bool tryAgain();
};

struct ShareService::FolderRun {
    logic::FolderShareModel model;
    std::uint64_t retryAt = 0;  // service clock ms; raised, never lowered
    bool runActive = false;     // the state file exists exactly while this is set
    bool creatingCollection = false;
    int listGeneration = 0;  // the newest listing; older listings and reads are dropped
    bool fresh = true;       // made for a chosen folder and not started yet
};

// The text of the editor ask card, or none when the kit is already loaded on the lane.
std::optional<std::string> editAskNotice(std::string_view kitPath, std::string_view loadedPath,
                                         std::string_view kitName, std::string_view laneName);

}  // namespace kv6::ui::community
