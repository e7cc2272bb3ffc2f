#pragma once
// Where an import puts its kits: one file-name component made safe, the folder a
// unit lands in (mirroring the dropped folder), and kit names that never replace
// an existing kit or one the same job has taken.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kv6::lib::libimport {

// One work unit: a kit file (kind 0) or a set of audio samples (kind 1).
struct ImportUnit {
    int kind = 0;
    std::string name;
    std::vector<std::string> files;
    int rootIndex = -1;  // the dropped folder it came from; -1 for loose files
    std::vector<std::string> relParts;
};

// The name as one safe file-name component: reserved characters and control
// bytes become "-", at most 245 UTF-16 units, no leading or trailing dots and
// spaces, device names get a "-", empty becomes "Imported Samples". ".." and
// separators never survive. Any thread; allocates.
std::string sanitizeFileName(const std::string& name);

struct ImportNaming {
    static constexpr int kLastNumber = 99999;

    std::string destination;
    std::vector<std::string> rootNames;
    std::map<int, std::string> rootFolders;
    std::set<std::string> reserved;  // folder + "\n" + name
    std::map<std::string, int> nextSuffix;

    struct Place {
        std::string folder;  // empty: the folder could not be made (8401 recorded)
        std::string baseName;
        bool nameTaken = false;
    };

    // The folder and base name of the unit, its folders made. The job's thread; allocates.
    Place placeUnit(const ImportUnit& unit);
    // The kit's file name without ".zem", reserved; empty when every numbered name
    // up to 99,999 is taken, so the unit fails rather than replace a kit.
    std::string uniqueKitName(const std::string& folder, const std::string& baseName, bool nameTaken);
    bool isReserved(const std::string& folder, const std::string& name) const;
    void reserve(const std::string& folder, const std::string& name);

private:
    bool free(const std::string& folder, const std::string& name) const;
};

}  // namespace kv6::lib::libimport
