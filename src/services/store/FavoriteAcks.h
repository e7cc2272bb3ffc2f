#pragma once
// The favourite transfers of included-library updates as keys, and the per-folder files
// that acknowledge each handled transfer once across restarts and instances: read, and
// merged under the folder's merge lock.
#include "services/store/InstallFiles.h"

#include <atomic>
#include <cstddef>
#include <set>
#include <string>

namespace kv6::core::store {

inline constexpr std::size_t kMostFavoriteAcks = 65536;

// SHA-256 (64 lower-case hex digits) of the target path, the previous and the new
// identity as 32 lower-case hex digits each. Any thread.
std::string favoriteTransferKey(const CompletedUpdate& update);
// stateFolder/"included-library-favorites-<sha256 of the folder's path>.json". Any thread.
std::string favoriteAckPath(const std::string& stateFolder, const std::string& libraryFolder);
// Every 64-byte string of the file's JSON array (at most 65,536 elements); an empty set
// for a file that is missing, a link, too large or anything else. Any thread; reads a file.
std::set<std::string> readFavoriteAcks(const std::string& path);
// The keys as one JSON array without spaces, in ascending byte order.
std::string favoriteAckText(const std::set<std::string>& keys);
// Adds the keys to the file under path + ".merge.lock": read again under the lock, the
// union written whole through includedreceipt::writeText. While `stopping` the lock is
// tried once and the write neither waits nor is cancelled; otherwise both wait until
// free or `stopRequested` is set. False (nothing changed) when the union would pass
// 65,536 keys, the lock was not taken or the write failed: the caller queues the keys
// again. The controller's thread; blocks on the disk and the locks.
bool mergeFavoriteAcks(const std::string& path, const std::set<std::string>& keys, std::atomic<bool>* stopRequested,
                       bool stopping);

}  // namespace kv6::core::store
