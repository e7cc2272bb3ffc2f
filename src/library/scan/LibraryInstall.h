#pragma once
// One finished kit file moved from a staging file into a library folder, checked
// on the way, and entered in an index store when the caller hands one over.
#include "library/core/IndexStore.h"

#include <string>

namespace kv6::lib {

struct InstallResult {
    std::string installedPath;
    bool success = false;
    // Why the install failed; after a success, why the kit is not in the index
    // (empty when it is, or when no index was given).
    std::string message;
};

// Installs the staging kit into destFolder as fileName ('/', ':' and '\' made
// '-'; an empty name or one starting with '.' is refused). The copy goes through
// the hidden sibling "." + name + ".kv6install.tmp", is verified and then renamed
// over the target, so the target never holds a partial or unreadable kit; every
// failure removes the temporary file and leaves the target as it was. With an
// index, the installed kit is scanned and its record added or replaced; a failed
// scan leaves the index as it was and the install a success. The staging file is
// left alone. The caller's thread (the index's owner); allocates, reads and writes files.
InstallResult installIntoLibrary(const std::string& staging, const std::string& destFolder,
                                 const std::string& fileName, IndexStore* index);

}  // namespace kv6::lib
