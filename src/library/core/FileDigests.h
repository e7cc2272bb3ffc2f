#pragma once
// The two 16-byte identities of library files, both unkeyed BLAKE2b-128:
// - the quick digest: the first min(size, 64 KiB) bytes followed by the u64 size;
//   the index keeps it per file and favourites are keyed by it;
// - the content fingerprint: for a kit (first 8 bytes the Zem6 magic) its quick
//   digest; for any other file a digest of "KV6COPY1", the u64 size and the
//   digests of its 64 KiB blocks (all of them up to 8 MiB, 64 spread blocks above).
#include "format/Bytes.h"
#include "format/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv6::lib {

// ReadIo "cannot open '<path>'" or "read failed on '<path>'" (fewer bytes than
// the size promised). Reads at most 64 KiB. Any thread; no shared state.
fmt::Result<fmt::Hash16> quickFileDigest(const std::string& path);

// Empty when the file cannot be stat'ed, is a folder, or cannot be opened or
// read. Successful results are kept in a process-wide cache of at most 256
// paths (emptied whole when full), keyed by size and nanosecond modification
// time, so an unchanged file is not opened again. A failure is not kept: its
// cause (permissions, a file being replaced) can pass without the size or the
// time changing. Any thread; takes the cache's mutex for the look-up and the
// update only.
std::optional<fmt::Hash16> contentFingerprint(const std::string& path);

namespace testhooks {
// How many files contentFingerprint has opened in this process.
std::uint64_t contentFingerprintOpens() noexcept;
// Empties the cache, so that a test starts from a known state.
void clearContentFingerprintCache();
}  // namespace testhooks

}  // namespace kv6::lib
