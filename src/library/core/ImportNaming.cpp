/*
 * Chooses where imported units go and what their kits are called. placeUnit picks the folder,
 * settling one name per root and remembering it for later units; uniqueKitName then turns the
 * placed base name into a free kit name. Names are tested against the disk and against those
 * reserved so far, since a reserved name may have no file yet. Units of one import must therefore
 * share one object.
 */
#include "library/core/ImportNaming.h"

#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <sys/stat.h>

namespace kv6::lib::libimport {

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string numbered(const std::string& name, int n) { return name + " " + std::to_string(n); }

}  // namespace

std::string sanitizeFileName(const std::string& name)
{
    std::string s = name;
    for (char& ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '*' || b == '/' || b == ':' || b == '<' || b == '>' || b == '?' || b == '\\' || b == '|'
            || b == 127 || (b >= 1 && b <= 31))
            ch = '-';
    }
    // Counts UTF-16 units: a 4-byte UTF-8 sequence costs 2, others 1. keep moves by whole
    // sequences, so the cut does not split a character.
    std::size_t units = 0, keep = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const std::size_t cost = len == 4 ? 2 : 1;
        if (units + cost > 245)
            break;
        units += cost;
        i = std::min(s.size(), i + len);
        keep = i;
    }
    s.resize(keep);
    // Runs after the cut, which can leave a dot or space at the end.
    while (!s.empty() && (s.back() == '.' || s.back() == ' '))
        s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && (s[lead] == ' ' || s[lead] == '.'))
        ++lead;
    s.erase(0, lead);
    // Windows reserves these device names whatever their case or extension, so the part before the
    // first dot is compared in capitals: "nul.tar.gz" becomes "nul-.tar.gz" and "com1" becomes
    // "com1-", while "COM0" stays.
    const std::size_t dot = s.find('.');
    std::string device = s.substr(0, dot);
    while (!device.empty() && device.back() == ' ')
        device.pop_back();
    for (char& ch : device)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    const bool numberedDevice = device.size() == 4 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "LPT") == 0)
                             && device[3] >= '1' && device[3] <= '9';
    if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL" || numberedDevice)
        s.insert(dot == std::string::npos ? s.size() : dot, "-");
    return s.empty() ? "Imported Samples" : s;
}

bool ImportNaming::isReserved(const std::string& folder, const std::string& name) const
{
    // Sanitised names contain no newline, so the separator keeps folder and name apart.
    return reserved.count(folder + "\n" + name) > 0;
}

void ImportNaming::reserve(const std::string& folder, const std::string& name) { reserved.insert(folder + "\n" + name); }

bool ImportNaming::free(const std::string& folder, const std::string& name) const
{
    return !isReserved(folder, name) && !exists(core::pathJoin(folder, name));
}

ImportNaming::Place ImportNaming::placeUnit(const ImportUnit& unit)
{
    Place place;
    place.baseName = unit.kind == 1 ? unit.name : core::pathStem(unit.files.empty() ? std::string() : unit.files[0]);
    if (unit.rootIndex < 0) {
        place.folder = destination;
        return place;
    }
    auto chosen = rootFolders.find(unit.rootIndex);
    if (chosen == rootFolders.end()) {
        const std::string base = sanitizeFileName(
            static_cast<std::size_t>(unit.rootIndex) < rootNames.size() ? rootNames[static_cast<std::size_t>(unit.rootIndex)] : std::string());
        // A folder that exists is only ever added to, so the last number may stand unchecked.
        std::string candidate = base;
        // Folder and kit name are tested together because a unit of kind 1 without relParts
        // becomes a kit named like the root's folder.
        for (int n = 2; !(free(destination, candidate) && free(destination, candidate + ".zem")) && n <= kLastNumber; ++n)
            candidate = numbered(base, n);
        reserve(destination, candidate);
        reserve(destination, candidate + ".zem");
        chosen = rootFolders.emplace(unit.rootIndex, candidate).first;
    }
    std::vector<std::string> parts = unit.relParts;
    if (unit.kind == 1 && parts.empty()) {
        place.folder = destination;
        place.baseName = chosen->second;
        place.nameTaken = true;
        return place;
    }
    // With relParts "Drums", "Kick", kind 1 gives the subfolder Drums and the base name Kick;
    // other kinds keep both parts as folders and the first file's stem as the name.
    if (unit.kind == 1) {
        place.baseName = parts.back();
        parts.pop_back();
    }
    std::string folder = core::pathJoin(destination, chosen->second);
    bool made = core::makeDirectory(folder);
    for (const auto& part : parts) {
        if (!made)
            break;
        folder = core::pathJoin(folder, sanitizeFileName(part));
        made = core::makeDirectory(folder);
    }
    if (!made) {
        core::recordAppError(8401);
        return place;
    }
    place.folder = folder;
    return place;
}

std::string ImportNaming::uniqueKitName(const std::string& folder, const std::string& baseName, bool nameTaken)
{
    // placeUnit has already reserved this name with ".zem", so testing it again would find it
    // taken.
    if (nameTaken)
        return baseName;
    const std::string name = sanitizeFileName(baseName);
    const std::string key = folder + "\n" + name;
    // A new key starts at 0, so numbering begins at 2. If "Kick" is taken, one call tries "Kick 2"
    // and the next starts at 3, without testing earlier numbers again.
    const int start = std::max(2, nextSuffix[key]);
    std::string taken;
    if (free(folder, name + ".zem")) {
        taken = name;
    } else {
        for (int n = start; n <= kLastNumber; ++n) {
            nextSuffix[key] = n + 1;
            if (free(folder, numbered(name, n) + ".zem")) {
                taken = numbered(name, n);
                break;
            }
        }
    }
    // No number up to kLastNumber was free; the empty result says so, and nothing is reserved.
    if (taken.empty())
        return {};
    reserve(folder, taken + ".zem");
    return taken;
}

}  // namespace kv6::lib::libimport
