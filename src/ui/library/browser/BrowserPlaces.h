#pragma once
// The browser's places (favourites, library locations, the home folder's usual folders
// and the mounted drives), its crumb trail and the trail's layout, and the texts of
// sizes and dates. Any thread unless said; all of it allocates.
#include "ui/library/browser/BrowserListing.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace kv6::ui::library {

struct Place {
    juce::String label, path;
    bool isHeader = false, isFavorites = false;
    bool operator==(const Place&) const = default;
};

struct Location {
    juce::String name, path;
    bool inPlaces = true;
    bool available = true;  // the library index can reach the folder
    bool operator==(const Location&) const = default;
};

// The home folder's usual places: Home, Desktop, Documents, Music and Downloads, by the
// XDG user folders where set.
struct HomeFolders {
    juce::String home, desktop, documents, music, downloads;
    static HomeFolders ofUser();
};

// The drives among the mounts: "Computer" for "/", then every mount point under
// "/media/", "/run/media/<user>/" or "/mnt/" labelled by its last component (names
// starting with "." left out).
std::vector<Place> driveRows(const std::vector<Mount>& mounts);
// PLACES, Favorites, the locations marked for the places, Home … Downloads, DRIVES and
// the drives.
std::vector<Place> buildPlaceRows(const std::vector<Location>& locations, const HomeFolders& home,
                                  const std::vector<Mount>& mounts);

// One folder of the crumb trail.
struct CrumbSegment {
    std::string label, path;
    bool operator==(const CrumbSegment&) const = default;
};
struct Trail {
    std::vector<CrumbSegment> segments;
    int firstGlyph = 4;  // 3 house, 4 drive
};
// The trail of a folder: the favourites alone; else the volume label (the drive that
// holds the folder, else "Computer") and one segment per component; under home "Home"
// and what lies below it; on a removable drive only the drive's own folders.
Trail buildTrail(const std::string& folder, bool favourites, const std::string& home, const std::vector<Mount>& mounts);

struct CrumbBox {
    int x = 0, width = 0;
    int segment = -1;           // the trail segment shown, -1 the collapsed crumb
    std::vector<int> hidden;    // the collapsed crumb's segments, shallowest first
};
// Lays the trail out from x 14 in `area` px; `widthOf(i, last)` is the text width of
// segment i (in the last crumb's font when last). Middle segments that do not fit
// collapse into one crumb; the last keeps at least 40 px.
std::vector<CrumbBox> layoutCrumbs(int segments, int area, const std::function<int(int, bool)>& widthOf);

// "1023 B", "1 KB", "1024 KB", "1.0 MB", "1.0 GB".
std::string formatBrowserSize(std::int64_t bytes);
// "%Y-%m-%d %H:%M" in local time.
std::string formatBrowserDate(std::int64_t ms);
// The parent folder for the up button: one trailing "/" dropped, then cut before the
// last "/"; "/" at the top.
std::string parentFolder(const std::string& folder);
// UTF-8 bytes as a juce::String.
inline juce::String browserText(const std::string& s) { return juce::String::fromUTF8(s.c_str(), static_cast<int>(s.size())); }
// An absolute path naming an existing folder.
inline bool isBrowsableFolder(const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

}  // namespace kv6::ui::library
