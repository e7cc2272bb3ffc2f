#pragma once
// The community record a kit file carries of its share, read from the file on disk: what
// a community pack's install checks against the manifest before anything is installed.
#include <cstdint>
#include <string>

namespace kv6::core::store::community {

struct KitCommunityRecord {
    std::string id;
    std::uint64_t revision = 0;
};

// True with the record when the file opens as a kit whose metadata carries a valid
// community record. Any thread but the audio thread; reads the file; allocates.
bool readKitCommunityRecord(const std::string& path, KitCommunityRecord& out);

}  // namespace kv6::core::store::community
