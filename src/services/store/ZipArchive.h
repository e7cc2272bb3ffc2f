#pragma once
// The first phase of a pack archive's install: the archive's own central directory read
// and held to a narrow classic ZIP form, then every entry compared with what the
// manifest allows. Nothing on disk changes; the result is the list of members to install.
#include "services/store/InstallFiles.h"
#include "services/store/PackManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kv6::core::store {

struct ArchiveMember {
    int index = 0;       // position in the central directory
    std::string name;    // pack mode: the entry name; included library: the inventory path
    const InstalledFile* file = nullptr;  // included library: its inventory entry
};

inline constexpr std::uint64_t kLargestPackMember = 536870912;  // 512 MiB
inline constexpr int kMostArchiveEntries = 20000;

// Checks the archive at `archive` for installing into `destination` under `manifest`
// (included-library mode for pack id "included-library"). On success `zip` is the open
// archive and `members` its members in directory order; on failure `error` holds the
// reason. The caller's thread; reads the archive's tail and central directory only.
bool readArchiveMembers(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                        std::atomic<bool>* cancel, std::unique_ptr<juce::ZipFile>& zip,
                        std::vector<ArchiveMember>& members, std::string& error);

// Checks the archive (readArchiveMembers) and puts every member in place below
// `destination` under the locks of the private staging: each is staged privately, proven
// (inventory size and SHA-256, kit checksums), and given its name only by a hard link or,
// for a previous official version, the durable update; a file the user edited stays and
// is reported as kept. `installed` gets the full path of each member installed or already
// current. Before anything is unpacked the members' total size must fit the volume's free
// space. With a report, both its lists are emptied first. The caller's thread; blocks on
// the disk and on another install's locks.
bool extractZipArchive(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                       std::atomic<bool>* cancel, std::vector<std::string>& installed, std::string& error,
                       InstallReport* report = nullptr);

// Whether the bytes at `path` are a classic single-disk ZIP without ZIP64 or encryption,
// methods 0 and 8, 1 to 20,000 entries (their count in `entries`). Reads the disk.
bool isClassicZip(const std::string& path, int& entries);

}  // namespace kv6::core::store
