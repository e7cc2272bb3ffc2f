#pragma once
// The library's folders: the default kit folder (or the folder standing in for it
// while it is missing) and the user's further folders, stored in the settings as
// "ui.library.locations" and "ui.library.standIn". Nothing here keeps state; every
// operation reads the settings afresh. Any thread that may read the settings (the
// message thread in the application); no locks; the operations allocate.
#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::library {

inline constexpr const char* kLocationsHeader = "kv6-locations-1";

struct LibraryFolder {
    std::string path;
    bool isDefault = false;
    bool isStandIn = false;
    bool operator==(const LibraryFolder&) const = default;
};

struct LocationCheck {
    enum Code { Ok = 0, Unusable = 1, Duplicate = 2, Inside = 3, Contains = 4, RootStays = 5 };
    int code = Ok;
    std::string conflict;  // the known folder, as stored
    bool operator==(const LocationCheck&) const = default;
};

// A folder the user picked, and its symbolic link's target when that differs.
struct LocationCandidate {
    std::string path;
    std::optional<std::string> secondForm;
};

// The candidate for a folder on disk: its second form is its real path when that
// differs (a symbolic link, or one on the way).
LocationCandidate candidateFor(const std::string& folder);

struct LibraryLocations {
    std::string defaultFolder;
    std::string standIn;
    std::vector<std::string> folders;

    // Reads the record (migrating the older "ui.library.path" when there is no list).
    // A null settings object gives the default folder alone.
    static LibraryLocations load(const juce::PropertySet* settings);
    void clear();
    std::vector<LibraryFolder> listFolders(bool defaultExists) const;
    LocationCheck checkNewFolder(bool defaultExists, const LocationCandidate& candidate,
                                 const std::vector<std::string>& ignore) const;
    // On Ok appends the candidate's path as given; saves nothing.
    LocationCheck add(bool defaultExists, const LocationCandidate& candidate);
    // Takes out every extra folder that normalises like the path. Refused with RootStays
    // for an empty path, the root folder or the default kit folder, with Unusable naming
    // the path when no folder matched; saves nothing.
    LocationCheck remove(bool defaultExists, const std::string& path);
    // Points the folder at oldPath (the root or an extra folder) at the chosen folder,
    // which must be an existing directory (chosenIsFolder). reasonOut gets the save
    // reason: 4 for the root, 3 for an extra folder. Saves nothing.
    LocationCheck relink(bool defaultExists, const std::string& oldPath, const LocationCandidate& chosen,
                         bool chosenIsFolder, int& reasonOut);
    // The start-up mend: with the default folder back, a stand-in becomes the first extra
    // folder (unless it is the default or already listed) and the reason is 5; otherwise
    // a list not stored yet that holds the migrated "ui.library.path" gives 6; else 0.
    int startUpCheck(bool defaultExists, bool listStored);
    // Writes the folders and the stand-in into the settings (no file save).
    void store(juce::PropertySet& settings) const;
    // The "ui.library.locations" text of the folders.
    std::string encodedFolders() const;
};

// The notice of a refused change (codes 1-5; others and 0 give ""): label is the
// display name of the folder the refusal names. Any thread; allocates.
juce::String locationRefusalText(int code, const juce::String& label);

// A location row's status: "No ZEMs", "1 ZEM", "2 ZEMs", "1 sample", "1,000 samples", or
// the kit part, " and ", the sample part. Any thread; allocates.
juce::String locationCountText(std::uint64_t kits, std::uint64_t samples);

// The display label of a folder a refusal names, among the record's folders (the named
// one appended when none normalises like it). Any thread; allocates.
juce::String refusalLabel(const LibraryLocations& record, bool defaultExists, const std::string& named);

// The text format: the header line, then one escaped folder per line.
std::vector<std::string> decodeLocations(const std::string& text);

// The default kit folder ("Zem Files" in the per-user data folder).
std::string defaultFolderPath();

// False without settings; else whether the default folder exists as a directory.
bool defaultLibraryFolder(const juce::PropertySet* settings);

// The first library folder that exists as a directory, or "".
juce::String firstExistingLibraryFolder(const juce::PropertySet* settings);

}  // namespace kv6::ui::library
