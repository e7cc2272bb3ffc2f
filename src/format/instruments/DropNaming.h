#pragma once
// The name and drum class of a kit made from a set of dropped sample files:
// one rule for the lane drop and the library import.
#include <string>
#include <vector>

namespace kv6::core {

// The folder part all paths share byte for byte, or empty. Any thread, allocates.
std::string sharedParentFolder(const std::vector<std::string>& paths);

// The shared folder's last component, else the common stem prefix without
// trailing separators and digits, else "Dropped Samples". Any thread, allocates.
std::string dropKitName(const std::vector<std::string>& sources);

// The class most files guess; ties and no guesses go to the shared folder's
// name. Any thread, allocates.
int dropDrumClass(const std::vector<std::string>& sources);

}  // namespace kv6::core
