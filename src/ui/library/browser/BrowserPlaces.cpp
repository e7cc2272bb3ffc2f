/*
 * Turns mount tables, user folders and folder paths into what the browser shows as places, crumbs,
 * sizes and dates. The functions share no state: each takes its input by value or reference and
 * returns a fresh result. The mount list feeds both the drive rows and the choice of a crumb
 * trail's volume, and one prefix test decides in both cases what counts as a drive. A trail is
 * first built from the root down and then cut to the part below home or below the drive. Its
 * layout is a separate step that knows only the number of segments and a callback for their text
 * widths.
 */
#include "ui/library/browser/BrowserPlaces.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kv6::ui::library {

namespace {

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// Trailing slashes go first, so "/media/USB/" gives "USB". The root "/" keeps its slash in the
// loop and ends as an empty string, which driveRows skips.
std::string lastComponent(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/media/X", "/media/<user>/X", "/run/media/<user>/X" and "/mnt/X" are drives.
bool isDrivePoint(const std::string& dir)
{
    // The numbers 7, 11 and 5 are the prefix lengths, so the bare parent folders do not count.
    // Below /run/media a second slash is needed: "/run/media/ann" is only the user's folder,
    // "/run/media/ann/USB" is a drive.
    return (startsWith(dir, "/media/") && dir.size() > 7) || (startsWith(dir, "/run/media/") && dir.size() > 11 &&
                                                              dir.find('/', 11) != std::string::npos) ||
           (startsWith(dir, "/mnt/") && dir.size() > 5);
}

// XDG_<NAME>_DIR from ~/.config/user-dirs.dirs ("$HOME/..." or an absolute path).
juce::String xdgUserDir(const juce::String& home, const char* key)
{
    const juce::File config = juce::File(home).getChildFile(".config/user-dirs.dirs");
    juce::StringArray lines;
    config.readLines(lines);
    for (const juce::String& raw : lines) {
        const juce::String line = raw.trim();
        // The "=" belongs to the match, so a longer key with the same beginning is not taken and
        // commented lines fall through.
        if (!line.startsWith(juce::String(key) + "="))
            continue;
        juce::String v = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        // Cutting the five characters of "$HOME" leaves the slash that joins the rest to the home
        // path. A value that is still relative is passed over and the scan goes on.
        if (v.startsWith("$HOME"))
            v = home + v.substring(5);
        if (juce::File::isAbsolutePath(v))
            return v;
    }
    return {};
}

}  // namespace

HomeFolders HomeFolders::ofUser()
{
    HomeFolders h;
    h.home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    h.desktop = juce::File::getSpecialLocation(juce::File::userDesktopDirectory).getFullPathName();
    h.documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
    h.music = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName();
    h.downloads = xdgUserDir(h.home, "XDG_DOWNLOAD_DIR");
    // An unreadable file, a missing key or a relative value all arrive here as an empty string.
    if (h.downloads.isEmpty())
        h.downloads = juce::File(h.home).getChildFile("Downloads").getFullPathName();
    return h;
}

std::vector<Place> driveRows(const std::vector<Mount>& mounts)
{
    std::vector<Place> rows;
    for (const Mount& m : mounts) {
        if (m.dir == "/") {
            rows.push_back({"Computer", "/", false, false});
            continue;
        }
        if (!isDrivePoint(m.dir))
            continue;
        const std::string name = lastComponent(m.dir);
        if (name.empty() || name[0] == '.')
            continue;
        rows.push_back({juce::String::fromUTF8(name.c_str()), juce::String::fromUTF8(m.dir.c_str()), false, false});
    }
    return rows;
}

// Row order matters beyond display: the pane turns a click's height or a menu id straight into an
// index of this list, headers included.
std::vector<Place> buildPlaceRows(const std::vector<Location>& locations, const HomeFolders& home,
                                  const std::vector<Mount>& mounts)
{
    std::vector<Place> rows;
    rows.push_back({"PLACES", {}, true, false});
    rows.push_back({"Favorites", {}, false, true});
    for (const Location& l : locations)
        if (l.inPlaces)
            rows.push_back({l.name, l.path, false, false});
    rows.push_back({"Home", home.home, false, false});
    rows.push_back({"Desktop", home.desktop, false, false});
    rows.push_back({"Documents", home.documents, false, false});
    rows.push_back({"Music", home.music, false, false});
    rows.push_back({"Downloads", home.downloads, false, false});
    rows.push_back({"DRIVES", {}, true, false});
    for (Place& p : driveRows(mounts))
        rows.push_back(std::move(p));
    return rows;
}

Trail buildTrail(const std::string& folder, bool favourites, const std::string& home, const std::vector<Mount>& mounts)
{
    Trail t;
    if (favourites) {
        t.segments.push_back({"Favorites", {}});
        return t;
    }
    // The volume: the deepest drive mount holding the folder.
    std::string volume = "Computer", drive;
    // The slash after the mount point keeps "/mnt/data2" from matching a drive at "/mnt/data". The
    // longest match wins, so a drive mounted inside another is preferred.
    for (const Mount& m : mounts)
        if (isDrivePoint(m.dir) && (folder == m.dir || startsWith(folder, m.dir + "/")) && m.dir.size() > drive.size()) {
            drive = m.dir;
            volume = lastComponent(m.dir);
        }
    t.segments.push_back({volume, "/"});
    std::string acc;
    std::size_t i = 1;
    while (i < folder.size()) {
        const auto next = folder.find('/', i);
        const std::string part = folder.substr(i, next == std::string::npos ? std::string::npos : next - i);
        // Doubled slashes give empty parts, which are dropped: "/a//b" yields the paths "/a" and
        // "/a/b".
        if (!part.empty()) {
            acc += "/" + part;
            t.segments.push_back({part, acc});
        }
        if (next == std::string::npos)
            break;
        i = next + 1;
    }
    std::string h = home;
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    // Home is tested before the drive, so a home folder on a mounted drive still starts with
    // "Home". A home of "/" is excluded because every absolute folder would lie below it.
    if (!h.empty() && h != "/" && (folder == h || startsWith(folder, h + "/"))) {
        Trail homeTrail;
        homeTrail.firstGlyph = 3;
        homeTrail.segments.push_back({"Home", h});
        for (const CrumbSegment& s : t.segments)
            if (s.path.size() > h.size() && startsWith(s.path, h + "/"))
                homeTrail.segments.push_back(s);
        return homeTrail;
    }
    if (!drive.empty()) {
        Trail driveTrail;
        // For "/media/ann/USB/Kicks" on a drive at "/media/ann/USB" this drops the root, "media"
        // and "ann" and keeps "USB" and "Kicks".
        for (const CrumbSegment& s : t.segments)
            if (s.path == drive || startsWith(s.path, drive + "/"))
                driveTrail.segments.push_back(s);
        if (!driveTrail.segments.empty())
            return driveTrail;
    }
    return t;
}

std::vector<CrumbBox> layoutCrumbs(int n, int area, const std::function<int(int, bool)>& widthOf)
{
    std::vector<CrumbBox> out;
    if (n <= 0)
        return out;
    std::vector<int> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] = widthOf(i, i == n - 1);
    const int w0 = w[0], wl = w[static_cast<std::size_t>(n - 1)];
    int collapsedTo = 0;  // segments 1..collapsedTo collapse
    if (n >= 3) {
        int acc = w0 + wl + 56;
        // Middle segments are taken from the deepest up, and the first that does not fit collapses
        // together with all shallower ones. Each costs its text plus 28; while shallower ones
        // remain, 38 more is reserved for the collapsed crumb. With widths 40, 50, 50, 60 and area
        // 300, segment 2 needs 272 and fits, segment 1 needs 312 and collapses.
        for (int i = n - 2; i >= 1; --i) {
            const int need = acc + (i == 1 ? 28 : 66) + w[static_cast<std::size_t>(i)];
            if (area < need) {
                collapsedTo = i;
                break;
            }
            acc += 28 + w[static_cast<std::size_t>(i)];
        }
    }
    int lastW = wl + 12 + (n == 1 ? 16 : 0);
    if (n > 1) {
        int middle = 0;
        for (int i = collapsedTo + 1; i < n - 1; ++i)
            middle += w[static_cast<std::size_t>(i)] + 28;
        // The last crumb shrinks to the space left over, but its 40 px minimum wins even when that
        // runs past the area. A single crumb is not limited at all.
        lastW = std::max(40, std::min(lastW, area - w0 - middle - (collapsedTo > 0 ? 82 : 44)));
    }
    int x = 14;
    out.push_back({x, n == 1 ? lastW : w0 + 28, 0, {}});
    x += out.back().width + 16;
    if (collapsedTo > 0) {
        CrumbBox c{x, 22, -1, {}};
        for (int i = 1; i <= collapsedTo; ++i)
            c.hidden.push_back(i);
        out.push_back(std::move(c));
        x += 38;
    }
    for (int i = collapsedTo + 1; i < n; ++i) {
        const int width = i == n - 1 ? lastW : w[static_cast<std::size_t>(i)] + 12;
        out.push_back({x, width, i, {}});
        x += width + 16;
    }
    return out;
}

// The unit is chosen before rounding, so 1048575 bytes stay below the MB limit and print as "1024
// KB".
std::string formatBrowserSize(std::int64_t bytes)
{
    char text[32];
    const double n = static_cast<double>(bytes);
    if (n < 1024.0)
        std::snprintf(text, sizeof text, "%.0f B", n);
    else if (n < 1048576.0)
        std::snprintf(text, sizeof text, "%.0f KB", n / 1024.0);
    else if (n < 1073741824.0)
        std::snprintf(text, sizeof text, "%.1f MB", n / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.1f GB", n / 1073741824.0);
    return text;
}

std::string formatBrowserDate(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    // localtime_r fills this local struct instead of a shared static one, which keeps the function
    // usable from several threads.
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string parentFolder(const std::string& folder)
{
    std::string f = folder;
    if (f.size() > 1 && f.back() == '/')
        f.pop_back();
    const auto slash = f.find_last_of('/');
    // No slash at all and a slash only at the start both mean the top: "" and "/a" give "/", while
    // "/a/b/" gives "/a".
    if (slash == std::string::npos || slash == 0)
        return "/";
    return f.substr(0, slash);
}

}  // namespace kv6::ui::library
