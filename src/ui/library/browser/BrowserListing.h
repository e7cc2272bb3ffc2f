#pragma once
// The file browser's rows: which files and folders are listed and how each is
// classified, the plain listing of one folder, the favourites' rows, the name filter
// and the sort order, and the subtree search that reads a tree in short slices so that
// the message thread never waits on a big or slow tree.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::library {

enum class EntryKind : std::uint8_t { Folder = 0, Zem = 1, Audio = 2, None = 3 };
enum class SortKey : std::uint8_t { Name = 0, DateModified = 1, DateAdded = 2, Size = 3, Type = 4 };

struct BrowserEntry {
    std::string name, path;
    EntryKind kind = EntryKind::Folder;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0, addedMs = 0;
    std::string subfolder;  // search results: the parent folder below the walk's root
    bool missing = false;   // favourites: the file is gone
    bool regular = false;   // a regular file (only those are opened, previewed or dragged)
    bool link = false;      // a symbolic link (a linked folder is never descended)
    bool operator==(const BrowserEntry&) const = default;
};

// The kind of a file by its name's extension (ASCII lower-cased), None when not listed.
// Any thread.
EntryKind kindOfName(const std::string& name);
// The lower-cased extension after the name's last "." (empty when none). Any thread.
std::string lowerExtension(const std::string& name);

// The row of one child path, or nothing when the browser does not list it: empty path,
// nothing there (a dangling link), a name starting with ".", a plug-in or application
// bundle, or a file of no listed kind. Reads the file system (lstat, stat, statx);
// any thread, allocates.
std::optional<BrowserEntry> acceptChild(const std::string& path);

// The accepted direct children of a folder in the order the file system gives them;
// false (and no rows) when the folder cannot be read. Any thread; allocates.
bool listFolder(const std::string& folder, std::vector<BrowserEntry>& out);
// The favourites' rows: each file the rule accepts, and a missing row for a path where
// nothing exists any more (dropped when its kind would be None). Any thread; allocates.
std::vector<BrowserEntry> favouriteRows(const std::vector<std::string>& paths);

// Natural, case-insensitive order of two names over their UTF-8 bytes (Kick 2 before
// Kick 10; kick 1 equals Kick 1; a run 01 equals 1). Any thread, no allocation.
bool naturalLess(const std::string& a, const std::string& b) noexcept;
// The rows' sort order: folders first, then the key, names breaking ties. Any thread.
bool entryLess(const BrowserEntry& a, const BrowserEntry& b, SortKey key, bool ascending) noexcept;
void sortEntries(std::vector<BrowserEntry>& rows, SortKey key, bool ascending);
// The rows whose name matches the text, stable-sorted. Any thread; allocates.
std::vector<BrowserEntry> filterEntries(const std::vector<BrowserEntry>& rows, const std::string& text, SortKey key,
                                        bool ascending);

// A row's folder relative to the walk's root ("/" separators; empty directly in the
// root or outside it). Any thread; allocates.
std::string subfolderOf(const std::string& root, const std::string& path);

// One mounted file system as /proc/self/mounts gives it (octal escapes decoded).
struct Mount {
    std::string device, dir, type;
    bool operator==(const Mount&) const = default;
};
std::vector<Mount> parseMounts(const std::string& text);
// The system's mounts (/proc/self/mounts); empty when it cannot be read. Any thread.
std::vector<Mount> listMounts();
bool isNetworkFileSystem(const std::string& type);

// One search through a tree, breadth first. The folder being read stays open between
// slices. Only the pane that started it drives it; partners only read its results.
struct SubtreeWalk {
    static constexpr std::uint64_t kMaxFolders = 8000, kMaxRows = 30000;
    std::string root;
    std::deque<std::string> pending;
    std::vector<BrowserEntry> results;
    std::uint64_t foldersOpened = 0, entriesAdded = 0;
    bool folderOpen = false, stopped = false;
    // False for a plain listing: the root alone is read.
    bool descend = true;
    // Folders never descended from this root: the system's virtual trees, drives and
    // network mounts outside the root.
    std::vector<std::string> skipped;

    SubtreeWalk(std::string rootFolder, const std::vector<Mount>& mounts);
    ~SubtreeWalk();
    SubtreeWalk(const SubtreeWalk&) = delete;
    SubtreeWalk& operator=(const SubtreeWalk&) = delete;
    // Pending folders remain or a folder is open, and no limit stopped it.
    bool producing() const noexcept { return !stopped && (!pending.empty() || folderOpen); }
    void closeFolder() noexcept;
    // Reads until the work is done or `now` reaches the deadline (checked after every
    // entry, so a slice overruns by at most one entry). Message thread; allocates.
    void slice(const std::function<double()>& now, double deadlineMs);

private:
    struct Dir;
    std::unique_ptr<Dir> open;
    bool descends(const std::string& folder) const;
};

}  // namespace kv6::ui::library
