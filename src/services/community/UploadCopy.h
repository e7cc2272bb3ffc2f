#pragma once
// The public copy of a kit that a share uploads: the kit's audio chunks byte for byte,
// its metadata without the publisher certificate, cleaned, and with this share's
// community record. The user's kit is only read.
#include "format/CommunityRecord.h"
#include "format/Model.h"
#include "services/community/ShareRead.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::core::store::community {

inline constexpr std::uint64_t kMtadPublisherKey = 15;
inline constexpr std::uint64_t kUploadHeadBytes = 65536;
inline constexpr std::size_t kUploadMtadCap = 65444;  // superblock, chunk header, MTAD and CRC within 64 KiB

struct StagedUpload {
    std::string path;  // empty when there is none
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<CleaningNote> notes;
};

// Local failure reasons of a copy (the share outcome's own numbers).
inline constexpr std::uint8_t kCopyReady = 0, kCopyTooLarge = 5, kCopyPrivateData = 7, kCopyFailed = 9;

// Erases every metadata entry of key 15, the others keeping their order. Any thread.
void removePublisherCertificate(fmt::Zem6Model& model);

// Writes "<zem id>-v<version>.zem" into the staging folder, measures and hashes it, and
// describes it in `staged` (whose earlier copy is deleted first). 0 ready, 5 larger
// than `sizeLimit`, 7 private data left, 9 any other failure; on a failure no staged
// file is left. A destination that is the kit itself, by any spelling, is refused
// before anything is deleted. `cancel` (may be null) is seen during the rewrite and
// the hash. Worker thread; allocates, blocks on the disk.
std::uint8_t writeUploadCopy(const std::string& kitPath, const std::string& stagingFolder,
                             const fmt::community::CommunityRecord& record, StagedUpload& staged,
                             std::atomic<bool>* cancel, std::uint64_t sizeLimit = kLargestShareFile);

}  // namespace kv6::core::store::community
