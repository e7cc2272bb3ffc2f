#pragma once
// The library's form of the durable file replacement: the runtime writer (a
// ".lock" beside the target, a new temporary sibling, flush, fsync, rename,
// folder sync) with the index and favourites texts. A file system that cannot
// sync fails the save: the hub retries later rather than trust an unsynced index.
#include "format/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv6::core {

// WriteIo on failure: "cannot create '<file>'" when the lock file or the
// temporary cannot be created (naming that file), else "write failed on
// '<path>'" (short write, flush, sync, close or rename), the temporary removed.
// The target is left exactly as it was on every failure; errno lands in the
// thread's IoFailureRecord. Any thread; allocates; waits while another writer
// holds the target's lock.
fmt::Result<fmt::Unit> writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t size);

}  // namespace kv6::core
