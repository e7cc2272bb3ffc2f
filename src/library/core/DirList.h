#pragma once
// One folder's entries as the file system lists them.
#include <string>
#include <vector>

namespace kv6::core {

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    bool isSymlink = false;
};

// The entries of the folder without "." and "..", in the file system's order;
// an entry type the read does not report is taken from lstat (no link followed).
// A folder that cannot be opened gives none. Any thread; allocates.
std::vector<DirEntry> listDirectory(const std::string& folder);

}  // namespace kv6::core
