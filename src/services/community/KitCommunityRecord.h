#pragma once
// The community record a kit file carries of its share, read from the file on disk: what
// a community pack's install checks against the manifest before anything is installed.
#include "services/community/CommunityRows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::core::store::community {

struct KitCommunityRecord {
    std::string id;
    std::uint64_t revision = 0;
};

// True with the record when the file opens as a kit whose metadata carries a valid
// community record. Any thread but the audio thread; reads the file; allocates.
bool readKitCommunityRecord(const std::string& path, KitCommunityRecord& out);

// The ids of the kit's samples that the refusal names, in the kit's order: a sample row
// matches an entry by its articulation, its dynamic group and its round-robin position,
// which counts the earlier rows of the same articulation and group from 0. Empty when
// the kit cannot be read. Any thread but the audio thread; reads the file; allocates.
std::vector<std::uint64_t> matchRefusedSamples(const std::string& kitPath, const Refusal& refusal);

}  // namespace kv6::core::store::community
