#include "ui/library/LibraryLocations.h"

#include "library/core/Names.h"
#include "ui/library/FolderLabels.h"
#include "ui/library/LibraryViewModel.h"
#include "runtime/AppDataFolder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kv6::ui::library {

namespace {

std::string readSetting(const juce::PropertySet* settings, const char* key)
{
    return settings != nullptr ? settings->getValue(key).toStdString() : std::string();
}

// Undoes the escaping of encodedFolders from left to right. A name with a real backslash followed
// by n is stored as two backslashes and n, and reads back as backslash and n, not as a line break.
// A lone backslash at the end is kept, and an unknown escape yields its second character.
std::string decodeLine(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\' || i + 1 == line.size()) {
            out += c;
            continue;
        }
        const char next = line[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The known prefix ends at a folder boundary of the longer path.
bool nestedAt(const std::string& outer, const std::string& inner)
{
    // The size check comes first so that inner[outer.size()] exists. For outer /a/b, the path
    // /a/b/c has a slash at index 4 and is nested, while /a/bc has a c there and is not. Equal
    // paths do not count as nested; outer must not be empty, as back() reads its last character.
    if (outer.size() >= inner.size() || inner.compare(0, outer.size(), outer) != 0)
        return false;
    return outer.back() == '/' || inner[outer.size()] == '/';
}

}  // namespace

std::string defaultFolderPath() { return zemFilesFolder().getFullPathName().toStdString(); }

std::vector<std::string> decodeLocations(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto cut = text.find('\n', start);
        lines.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }
    std::vector<std::string> folders;
    // The first line must equal the header exactly; other text gives no folders instead of being
    // read as paths.
    if (lines.front() != kLocationsHeader)
        return folders;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string folder = decodeLine(lines[i]);
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
    return folders;
}

// Escaping line breaks and the backslash keeps one folder per line whatever its name holds. With
// no folders the header alone remains.
std::string LibraryLocations::encodedFolders() const
{
    std::string out = kLocationsHeader;
    for (const std::string& f : folders) {
        if (f.empty())
            continue;
        out += '\n';
        for (char c : f) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
    }
    return out;
}

LibraryLocations LibraryLocations::load(const juce::PropertySet* settings)
{
    LibraryLocations r;
    r.defaultFolder = defaultFolderPath();
    // A stored list wins even when it is empty, so the older single path is read only until a list
    // has been stored. That path goes through add, which needs the defaultFolder set above: a path
    // equal to, inside or around the default folder is refused and the list stays empty.
    if (settings != nullptr && settings->containsKey("ui.library.locations")) {
        r.folders = decodeLocations(readSetting(settings, "ui.library.locations"));
    } else {
        const std::string old = readSetting(settings, "ui.library.path");
        if (!old.empty())
            r.add(true, {old, std::nullopt});
    }
    r.standIn = readSetting(settings, "ui.library.standIn");
    return r;
}

void LibraryLocations::clear()
{
    defaultFolder.clear();
    defaultFolder.shrink_to_fit();
    standIn.clear();
    standIn.shrink_to_fit();
    folders.clear();
    folders.shrink_to_fit();
}

// The result is never empty, which lets remove and relink use front(): the first folder is listed
// whether or not it exists on disk. An added folder with the same key as the first is left out.
std::vector<LibraryFolder> LibraryLocations::listFolders(bool defaultExists) const
{
    const bool useStandIn = !defaultExists && !standIn.empty();
    const std::string& first = useStandIn ? standIn : defaultFolder;
    std::vector<LibraryFolder> out{{first, true, useStandIn}};
    const std::string firstKey = normalizeFolderPath(first);
    for (const std::string& f : folders)
        if (!f.empty() && normalizeFolderPath(f) != firstKey)
            out.push_back({f, false, false});
    return out;
}

LocationCheck LibraryLocations::checkNewFolder(bool defaultExists, const LocationCandidate& candidate,
                                               const std::vector<std::string>& ignore) const
{
    const std::string first = normalizeFolderPath(candidate.path);
    if (first.empty())
        return {LocationCheck::Unusable, {}};
    std::vector<std::string> forms{first};
    if (candidate.secondForm && !candidate.secondForm->empty()) {
        const std::string second = normalizeFolderPath(*candidate.secondForm);
        if (!second.empty() && second != first)
            forms.push_back(second);
    }
    struct Known {
        const std::string* stored;
        std::string key;
    };
    std::vector<Known> known;
    // The first spelling of a key wins, and its stored text, not the key, is what a refusal names.
    // The pointers lead into the members, which this const method leaves unchanged.
    const auto consider = [&](const std::string& f) {
        if (f.empty())
            return;
        std::string key = normalizeFolderPath(f);
        if (std::find(ignore.begin(), ignore.end(), key) != ignore.end())
            return;
        for (const Known& k : known)
            if (k.key == key)
                return;
        known.push_back({&f, std::move(key)});
    };
    consider(defaultFolder);
    if (!defaultExists)
        consider(standIn);
    for (const std::string& f : folders)
        consider(f);
    // Equality is settled for both forms before nesting is looked at. With /a and /a/b listed, a
    // new /a/b must be reported as a duplicate of /a/b; a single pass would meet /a first and
    // answer Inside.
    for (const std::string& form : forms)
        for (const Known& k : known)
            if (k.key == form)
                return {LocationCheck::Duplicate, *k.stored};
    for (const std::string& form : forms)
        for (const Known& k : known) {
            if (nestedAt(k.key, form))
                return {LocationCheck::Inside, *k.stored};
            if (nestedAt(form, k.key))
                return {LocationCheck::Contains, *k.stored};
        }
    return {};
}

LocationCheck LibraryLocations::add(bool defaultExists, const LocationCandidate& candidate)
{
    const LocationCheck check = checkNewFolder(defaultExists, candidate, {});
    if (check.code == LocationCheck::Ok)
        folders.push_back(candidate.path);
    return check;
}

LocationCheck LibraryLocations::remove(bool defaultExists, const std::string& path)
{
    const std::string key = normalizeFolderPath(path);
    const std::string root = normalizeFolderPath(listFolders(defaultExists).front().path);
    if (key.empty() || key == root || key == normalizeFolderPath(defaultFolder))
        return {LocationCheck::RootStays, {}};
    const auto before = folders.size();
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::string& f) { return normalizeFolderPath(f) == key; }),
                  folders.end());
    if (folders.size() == before)
        return {LocationCheck::Unusable, path};
    return {};
}

LocationCheck LibraryLocations::relink(bool defaultExists, const std::string& oldPath, const LocationCandidate& chosen,
                                       bool chosenIsFolder, int& reasonOut)
{
    const std::string oldKey = normalizeFolderPath(oldPath);
    const bool isRoot = oldKey == normalizeFolderPath(listFolders(defaultExists).front().path);
    // Set before the first return, so the caller can read it whatever the outcome: 4 for the first
    // listed folder, 3 otherwise.
    reasonOut = isRoot ? 4 : 3;
    if (!chosenIsFolder)
        return {LocationCheck::Unusable, chosen.path};
    if (!isRoot) {
        const auto entry = std::find_if(folders.begin(), folders.end(),
                                        [&](const std::string& f) { return normalizeFolderPath(f) == oldKey; });
        if (entry == folders.end())
            return {LocationCheck::Unusable, oldPath};
        // The old entry is ignored in the check, or moving /a/b to /a/b/c would be refused as
        // lying inside the folder it replaces.
        const LocationCheck check = checkNewFolder(defaultExists, chosen, {oldKey});
        if (check.code == LocationCheck::Ok)
            *entry = chosen.path;
        return check;
    }
    // The root while the default kit folder exists is that folder: it cannot move.
    if (defaultExists)
        return {LocationCheck::Duplicate, defaultFolder};
    const std::string chosenKey = normalizeFolderPath(chosen.path);
    if (chosenKey.empty())
        return {LocationCheck::Unusable, chosen.path};
    if (chosenKey == normalizeFolderPath(defaultFolder)) {
        standIn.clear();
        return {};
    }
    std::vector<std::string> ignore{chosenKey};
    if (!standIn.empty())
        ignore.push_back(normalizeFolderPath(standIn));
    const LocationCheck check = checkNewFolder(false, chosen, ignore);
    if (check.code != LocationCheck::Ok)
        return check;
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::string& f) { return normalizeFolderPath(f) == chosenKey; }),
                  folders.end());
    standIn = chosen.path;
    return {};
}

int LibraryLocations::startUpCheck(bool defaultExists, bool listStored)
{
    if (defaultExists && !standIn.empty()) {
        const std::string key = normalizeFolderPath(standIn);
        const bool known = key == normalizeFolderPath(defaultFolder) ||
                           std::any_of(folders.begin(), folders.end(),
                                       [&](const std::string& f) { return normalizeFolderPath(f) == key; });
        if (!known)
            folders.insert(folders.begin(), standIn);
        standIn.clear();
        return 5;
    }
    // With nothing migrated the absent list reads as the empty one: a first start
    // writes no settings file it did not decide on.
    return !listStored && !folders.empty() ? 6 : 0;
}

// Both keys are written even when there is nothing to hold; from then on load finds the list and
// no longer looks at the older single path.
void LibraryLocations::store(juce::PropertySet& settings) const
{
    settings.setValue("ui.library.locations", juce::String::fromUTF8(encodedFolders().c_str()));
    settings.setValue("ui.library.standIn", juce::String::fromUTF8(standIn.c_str()));
}

juce::String locationRefusalText(int code, const juce::String& label)
{
    switch (code) {
    case LocationCheck::Unusable: return "Kolvaren can't read that folder.";
    case LocationCheck::Duplicate: return "That folder is already in your sample library.";
    case LocationCheck::Inside: return "That folder is inside " + label + ", which is already in your sample library.";
    case LocationCheck::Contains: return "That folder holds " + label + ", which is already in your sample library.";
    case LocationCheck::RootStays: return "The first folder stays in your sample library.";
    default: return {};
    }
}

juce::String locationCountText(std::uint64_t kits, std::uint64_t samples)
{
    const juce::String kitPart = juce::String(formatThousands(kits)) + (kits == 1 ? " ZEM" : " ZEMs");
    const juce::String samplePart = juce::String(formatThousands(samples)) + (samples == 1 ? " sample" : " samples");
    // Zero sides are left out: 2 kits and 1 sample read "2 ZEMs and 1 sample", 2 kits alone "2
    // ZEMs".
    if (kits == 0 && samples == 0)
        return "No ZEMs";
    if (samples == 0)
        return kitPart;
    if (kits == 0)
        return samplePart;
    return kitPart + " and " + samplePart;
}

juce::String refusalLabel(const LibraryLocations& record, bool defaultExists, const std::string& named)
{
    std::vector<std::string> paths;
    for (const LibraryFolder& f : record.listFolders(defaultExists))
        paths.push_back(f.path);
    const std::string key = normalizeFolderPath(named);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) { return normalizeFolderPath(p) == key; }))
        paths.push_back(named);
    const std::vector<juce::String> labels = folderLabels(paths);
    juce::String label;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (normalizeFolderPath(paths[i]) == key)
            label = labels[i];
    return label;
}

LocationCandidate candidateFor(const std::string& folder)
{
    LocationCandidate c{folder, std::nullopt};
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and fails for a path that does not exist; then, or when the
    // result is the same text, the candidate has one form only. The second form lets
    // checkNewFolder recognise a link to a listed folder.
    if (!folder.empty() && ::realpath(folder.c_str(), resolved) != nullptr) {
        const std::string real = resolved;
        if (real != folder)
            c.secondForm = real;
    }
    return c;
}

bool defaultLibraryFolder(const juce::PropertySet* settings)
{
    return settings != nullptr && juce::File(defaultFolderPath()).isDirectory();
}

juce::String firstExistingLibraryFolder(const juce::PropertySet* settings)
{
    const LibraryLocations r = LibraryLocations::load(settings);
    const bool defaultExists = defaultLibraryFolder(settings);
    for (const LibraryFolder& f : r.listFolders(defaultExists)) {
        // Without settings defaultExists is false even if the default folder is on disk, so it is
        // passed over in that case too.
        if (f.isDefault && !f.isStandIn && !defaultExists)
            continue;
        if (!juce::File::isAbsolutePath(f.path))
            continue;
        const juce::File dir(f.path);
        if (dir.isDirectory())
            return dir.getFullPathName();
    }
    return {};
}

}  // namespace kv6::ui::library
