#pragma once
// A downloaded, verified reverb morph bank moved into a pack's folder: through a hidden
// temporary copy, held to 320 MiB and to the morph bank container, then renamed in.
#include "services/store/PackManifest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv6::core::store {

inline constexpr std::uint64_t kLargestMorphBank = 335544320;  // 320 MiB

// Whether bytes form a morph bank container (the state layer's reader, handed in by the
// store's owner; an empty check refuses every bank).
using MorphContainerCheck = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

// The installed path, or "" on any failure (the temporary file is then removed and an
// existing bank of that name is untouched). The caller's thread; blocks on the disk.
std::string installMorphBank(const std::string& staging, const std::string& folder, const ManifestFile& file,
                             const MorphContainerCheck& isMorphContainer);
// 0 copied; 1 the source failed; 2 the destination failed. `code` goes to the exclusive
// openForWriting, whose generated sibling name, when it needs one, replaces `to`.
int copyFileForInstall(const std::string& from, std::string& to, int* code);

}  // namespace kv6::core::store
