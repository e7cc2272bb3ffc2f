#pragma once
// Store identifiers and manifest names as file-system names: the staging files and lock
// of a pack, the folder a pack installs into, and which manifest names are safe, archives
// or morph banks. Pure functions: no file is touched.
#include "services/store/PackManifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv6::core::store {

// A file or lock name never passes this many bytes (a longer one cannot be created).
inline constexpr std::size_t kLongestFileName = 255;

// "<safe pack id>__<safe text>.part"; bytes outside 0-9, A-Z, a-z, '-', '_', '.' become '_'.
// Any thread; allocates.
std::string stagingName(const PackManifest& manifest, const std::string& text);
// "<safe pack id>__<safe file name>__<key>.part", the key a SHA-256 over the pack id,
// version, name, size and digest; at most 255 bytes (the visible part is cut, the key stays).
std::string stagedFileName(const PackManifest& manifest, const ManifestFile& file);
// "<safe pack id>__pack.part.lock", at most 255 bytes.
std::string stagingLockName(const PackManifest& manifest);
// The manifest file rule over every file; the total of their sizes on success.
bool manifestFilesAreSafe(const PackManifest& manifest, bool hasInstallTarget, std::uint64_t* totalBytes = nullptr);
bool isZipName(const std::string& name);
bool isMorphName(const std::string& name);
bool isCommunityPackId(const std::string& packId);
// The folder an ordinary pack installs into, or none when neither the folder text nor
// the pack id gives a safe one.
std::optional<std::string> packFolderName(const std::string& folderText, const std::string& packId);
// The nested folders a community pack installs into, shallowest first; none on failure.
std::optional<std::vector<std::string>> communityInstallFolders(const std::string& base, const std::string& folderText,
                                                                const PackManifest& manifest);
// One safe folder name made of `name`, or the fallback unchanged.
std::string safeFolderComponent(const std::string& name, const std::string& fallback);

}  // namespace kv6::core::store
