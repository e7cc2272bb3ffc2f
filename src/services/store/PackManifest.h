#pragma once
// What one store pack consists of, as the store's manifest says, read with every check
// the installer relies on; and its one-line JSON form, the included library's receipt.
#include "services/store/StoreJson.h"
#include "services/store/StoreStatus.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::core::store {

struct ManifestFile {
    std::string name;  // a plain file name
    std::uint64_t bytes = 0;
    std::string sha256;  // as received, either case
};

struct PreviousVersion {
    std::uint64_t bytes = 0;
    std::string sha256;  // lower case
};

struct InstalledFile {
    std::string relativePath;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::vector<PreviousVersion> previousVersions;  // at most 8
};

struct PackManifest {
    std::string packId, folder;
    std::vector<ManifestFile> files;
    std::string version;
    std::vector<InstalledFile> installedFiles;  // the included library only
    std::string installTarget;                  // never written to the receipt
};

inline constexpr const char* kIncludedLibraryPackId = "included-library";
inline constexpr std::uint64_t kLargestCount = 9007199254740991ULL;  // 2^53 - 1

// Validates a parsed manifest answer for the requested pack id. The output is cleared
// first and filled only on Ok; every failure is Malformed with its text. Any thread.
StoreStatus readPackManifest(const std::string& packId, const JsonValue& root, PackManifest& out);
// One line of JSON without spaces; two manifests are the same exactly when these texts
// are byte-equal. Any thread; allocates.
std::string writeIncludedReceipt(const PackManifest& manifest);
// Whether the file at the path is the expected installed file: no link up to the root,
// its size and SHA-256, and with `deep` every audio chunk of the kit proven. Any thread
// but the audio thread; blocks on the disk.
bool verifyInstalledFile(const std::string& path, std::uint64_t bytes, const std::string& sha256,
                         std::atomic<bool>* cancel, bool deep, const std::string& root);
// The whole of a small regular file (1 byte to 8 MiB, not a link), else "". Blocks.
std::string readWholeFile(const std::string& path);

// The string of the first member `key` when it is a string, else the fallback.
std::string jsonStringMember(const JsonValue& value, const char* key, const std::string& fallback = {});
// The first member "bytes" as a whole number 0 to 2^53-1. A missing member stores 0 and
// fails; an unusable one fails and leaves `out` alone.
bool readByteCount(const JsonValue& value, std::uint64_t& out);
// A count member by the same rule, under any key; absent reads 0 and passes.
bool readCountField(const JsonValue& value, const char* key, std::uint64_t& out);

}  // namespace kv6::core::store
