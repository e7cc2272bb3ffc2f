#pragma once
// What a folder share keeps on disk and the texts its members end with: the state file
// that lets a run resume after a restart, the staging folder of the members' kits and its
// sweep, and the reasons a member was not shared.
#include "services/community/CommunityStatus.h"
#include "ui/community/logic/ShareModels.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv6::ui::community {

inline constexpr std::uint64_t kMostStateFileBytes = 8388608;
inline constexpr std::int64_t kStaleUploadMs = 3600000;

// "<app data>/Community Uploads/folder-share.json". Any thread; allocates.
std::string folderShareStateFile();
// "<app data>/Community Uploads/Folder", where the members' kits are built. Any thread.
std::string folderStagingFolder();

// The state file's one-line text for a running model: the collection, the normalised
// description (the text that is sent) and one entry per member. Any thread; allocates.
std::string folderShareStateText(const logic::FolderShareModel& model);

// The saved run of a state file's text, rows holding only its members; none when the file
// breaks a rule (it is then deleted). A member outside the saved folder, or without an
// audio extension, refuses the file: the file is outside input that steers what is
// published. Any thread; allocates.
std::optional<logic::FolderShareModel> readFolderShareState(const std::string& text);

// Writes the text through a temporary sibling, synced before the rename, so a failed
// write leaves the previous file whole. Any thread; blocks on the disk.
bool writeFolderShareStateText(const std::string& path, const std::string& text);

// "member-<row>-<wall ms in lower hex>". Any thread; allocates.
std::string memberStem(std::size_t row, std::uint64_t wallMs);

// Deletes "without-*.zem" in "Community Uploads" and, without a state file, "member-*.zem"
// in the staging folder, when older than an hour before `wallMs` (a time that cannot be
// read counts as old). Message thread; touches the disk.
void sweepFolderUploads(std::int64_t wallMs);

// The reason of a member refused by the service ("duplicate" names the first sharer).
std::string memberRefusalReason(const std::string& code, const std::string& firstHandle);
// The reason of a failed member by the pipeline's stage (0: by the status).
std::string memberStageReason(unsigned stage, core::store::community::CommunityStatus::Kind kind);
// The reason of a service status, empty for success. Any thread; allocates.
std::string memberStatusReason(core::store::community::CommunityStatus::Kind kind);

// A member's upload percent, none when nothing is known yet (0 of 0).
std::optional<int> memberPercent(std::uint64_t done, std::uint64_t total) noexcept;

}  // namespace kv6::ui::community
