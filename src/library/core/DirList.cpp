/*
 * Reads a folder in one pass and returns each entry's name with two type flags, asking for the
 * type separately where the directory read leaves it unknown.
 */
#include "library/core/DirList.h"

#include <dirent.h>
#include <sys/stat.h>

namespace kv6::core {

std::vector<DirEntry> listDirectory(const std::string& folder)
{
    std::vector<DirEntry> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        DirEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..")
            continue;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            // If lstat fails, the entry is still listed, with both flags false.
            if (::lstat((folder + "/" + entry.name).c_str(), &st) == 0) {
                entry.isDirectory = S_ISDIR(st.st_mode);
                entry.isSymlink = S_ISLNK(st.st_mode);
            }
        } else {
            // A link to a folder sets isSymlink alone, as in the lstat branch.
            entry.isDirectory = e->d_type == DT_DIR;
            entry.isSymlink = e->d_type == DT_LNK;
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

}  // namespace kv6::core
