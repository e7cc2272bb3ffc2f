#pragma once
// Folder listings for the file tests.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv6::test::library {

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kv6::test::library
