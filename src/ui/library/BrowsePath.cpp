/*
 * Checks a folder, then passes it on in a fixed order: the setting, the browsers, the index hub
 * and last the feed callback.
 */
#include "ui/library/BrowsePath.h"

#include "library/core/Names.h"
#include "ui/library/LibraryLocations.h"

namespace kv6::ui::library {

bool isPseudoFileSystem(const juce::File& folder)
{
    for (const char* root : {"/proc", "/sys", "/dev"}) {
        const juce::File r(root);
        // Matches whole path components, so /device is not taken for a child of /dev.
        if (folder == r || folder.isAChildOf(r))
            return true;
    }
    return false;
}

void setBrowsePath(BrowseTargets& t, const juce::String& path, bool rescan)
{
    if (t.running || path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    const juce::File folder(path);
    if (!folder.isDirectory() || isPseudoFileSystem(folder))
        return;
    // Set before any browser moves, so a callback into setBrowsePath returns at once; Restore
    // clears it on every way out.
    t.running = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{t.running};
    if (t.settings != nullptr)
        t.settings->setValue("ui.library.browsePath", path);
    for (auto* browser : t.browsers)
        if (browser != nullptr && browser->folder != path)
            browser->setFolder(path);
    if (t.hub != nullptr && t.client != nullptr) {
        // Both sides are normalized, so different spellings of one folder still match. The scan
        // gets the location's own spelling.
        const std::string key = normalizeFolderPath(path.toStdString());
        if (rescan) {
            const LibraryLocations locations = LibraryLocations::load(t.settings);
            for (const LibraryFolder& f : locations.listFolders(defaultLibraryFolder(t.settings)))
                if (normalizeFolderPath(f.path) == key)
                    t.hub->requestScan(f.path, false);
        }
        t.hub->requestBrowse(t.client, path.toStdString());
    }
    if (t.syncLibraryFeed)
        t.syncLibraryFeed();
}

}  // namespace kv6::ui::library
