/*
 * Turns folders on disk into browser rows and orders them. One rule, acceptChild, decides what
 * becomes a row, and listFolder, favouriteRows and SubtreeWalk all go through it, so the three
 * agree on hidden names, bundles and file types. Sorting and filtering then work on finished rows
 * without touching the disk. The walk searches a whole subtree in time slices and keeps its queue
 * and open folder between calls; the mount table tells it which network trees to leave out.
 */
#include "ui/library/browser/BrowserListing.h"

#include "ui/library/LibraryViewModel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kv6::ui::library {

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 character pass
// through unchanged.
unsigned char lowerByte(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(lowerByte(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so tail must be given in lower case or it can never match a name with
// letters.
bool endsWithNoCase(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && lowerAscii(s.substr(s.size() - n)) == tail;
}

// Nanoseconds are cut down, not rounded: 2 s and 345678901 ns give 2345.
std::int64_t millisOf(const struct timespec& t) noexcept
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inside or equal: "/a/b" is within "/a" (and everything is within "/").
bool within(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    // The slash after the prefix is what keeps "/ab" from counting as inside "/a".
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

// "Kick.WAV" gives "wav"; "kick." and a dot that belongs to a folder, as in "a.b/kick", give an
// empty string.
std::string lowerExtension(const std::string& name)
{
    const auto dot = name.find_last_of('.');
    const auto slash = name.find_last_of('/');
    if (dot == std::string::npos || dot + 1 >= name.size() || (slash != std::string::npos && dot < slash))
        return {};
    return lowerAscii(name.substr(dot + 1));
}

EntryKind kindOfName(const std::string& name)
{
    static const std::array<const char*, 11> audio{"wav", "aif", "mp3", "ogg", "m4a", "aac",
                                                   "caf", "wave", "aiff", "aifc", "flac"};
    const std::string ext = lowerExtension(name);
    if (ext == "zem")
        return EntryKind::Zem;
    for (const char* a : audio)
        if (ext == a)
            return EntryKind::Audio;
    return EntryKind::None;
}

// Makes a row from a path, or nothing when the name is hidden, the target cannot be reached, the
// folder is a bundle or the file type is not listed. Files are judged by extension alone; their
// contents are never opened.
std::optional<BrowserEntry> acceptChild(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    BrowserEntry e;
    e.path = path;
    e.name = nameOf(path);
    if (e.name.empty() || e.name[0] == '.')
        return std::nullopt;
    // lstat looks at the link itself and stat at its target. Both are needed: the row takes kind,
    // size and date from the target, yet still records that it is a link, which the walk relies
    // on.
    struct stat ls {};
    if (::lstat(path.c_str(), &ls) != 0)
        return std::nullopt;
    e.link = S_ISLNK(ls.st_mode);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;  // a dangling link
    if (S_ISDIR(st.st_mode)) {
        // Bundles are directories on disk. Refusing them here keeps them out of listings and also
        // keeps the walk from entering them.
        for (const char* bundle : {".app", ".bundle", ".vst3", ".component", ".framework"})
            if (endsWithNoCase(e.name, bundle))
                return std::nullopt;
        e.kind = EntryKind::Folder;
    } else {
        e.kind = kindOfName(e.name);
        if (e.kind == EntryKind::None)
            return std::nullopt;
        e.regular = S_ISREG(st.st_mode);
        e.sizeBytes = e.regular ? static_cast<std::int64_t>(st.st_size) : 0;
    }
    e.modifiedMs = millisOf(st.st_mtim);
    // The modification time stands in when the file system reports no creation time; the mask bit
    // tells whether it did, since statx can succeed without it.
    e.addedMs = e.modifiedMs;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        e.addedMs = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    return e;
}

// Appends to out without clearing it, in the order the directory yields. False means the folder
// could not be opened; an empty folder gives true.
bool listFolder(const std::string& folder, std::vector<BrowserEntry>& out)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    // The root becomes an empty base, so its children read "/x" and not "//x".
    const std::string base = folder == "/" ? std::string() : folder;
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        if (auto e = acceptChild(base + "/" + d->d_name))
            out.push_back(std::move(*e));
    }
    ::closedir(dir);
    return true;
}

// Rows come in the order of the given paths, and a favourite that is gone still gets a row, marked
// missing.
std::vector<BrowserEntry> favouriteRows(const std::vector<std::string>& paths)
{
    std::vector<BrowserEntry> rows;
    for (const std::string& p : paths) {
        if (p.empty())
            continue;
        if (auto e = acceptChild(p)) {
            rows.push_back(std::move(*e));
            continue;
        }
        struct stat ls {};
        // access follows links while lstat does not, so a dangling link passes the first test,
        // fails the second and is shown as missing.
        if (::lstat(p.c_str(), &ls) == 0 && ::access(p.c_str(), F_OK) == 0)
            continue;  // there, but refused by the rule
        BrowserEntry m;
        m.path = p;
        m.name = nameOf(p);
        m.kind = kindOfName(m.name);
        m.missing = true;
        // With nothing on disk, the name is the only evidence of a type. A vanished favourite
        // without a known extension, such as a plain folder, is dropped.
        if (m.kind != EntryKind::None)
            rows.push_back(std::move(m));
    }
    return rows;
}

// Compares names without regard to ASCII case and takes digit runs as numbers, so "kick2" comes
// before "Kick10". Names such as "a7" and "a007" count as equal, and the stable sort leaves those
// in their given order.
bool naturalLess(const std::string& a, const std::string& b) noexcept
{
    if (a.empty() || b.empty())
        return a.size() < b.size();
    std::size_t i = 0, j = 0;
    const std::size_t n = a.size(), m = b.size();
    while (i < n && j < m) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (!(isDigit(ca) && isDigit(cb))) {
            const unsigned char la = lowerByte(ca), lb = lowerByte(cb);
            if (la != lb)
                return la < lb;
            ++i;
            ++j;
            continue;
        }
        std::size_t ei = i, ej = j;
        while (ei < n && isDigit(static_cast<unsigned char>(a[ei])))
            ++ei;
        while (ej < m && isDigit(static_cast<unsigned char>(b[ej])))
            ++ej;
        // Leading zeros do not count, but a run's last digit always does.
        std::size_t si = i, sj = j;
        // Stopping one short of the end leaves a run of zeros with a single "0", so it still
        // compares as a one-digit number.
        while (si + 1 < ei && a[si] == '0')
            ++si;
        while (sj + 1 < ej && b[sj] == '0')
            ++sj;
        // Without leading zeros, the longer run is the larger number. Runs of equal length are
        // decided digit by digit, so no run is converted to an integer and none can overflow.
        if (ei - si != ej - sj)
            return ei - si < ej - sj;
        for (; si < ei; ++si, ++sj)
            if (a[si] != b[sj])
                return static_cast<unsigned char>(a[si]) < static_cast<unsigned char>(b[sj]);
        i = ei;
        j = ej;
    }
    // At least one name is used up here, so this is true only when a ended first: "kick" goes
    // before "kick 2".
    return n - i < m - j;
}

// Folders lead in both directions. Descending order swaps the operands instead of negating the
// result, because equal rows must compare false both ways for std::stable_sort to work.
bool entryLess(const BrowserEntry& a, const BrowserEntry& b, SortKey key, bool ascending) noexcept
{
    const bool fa = a.kind == EntryKind::Folder, fb = b.kind == EntryKind::Folder;
    if (fa != fb)
        return fa;
    if (key == SortKey::Name)
        return ascending ? naturalLess(a.name, b.name) : naturalLess(b.name, a.name);
    auto decide = [&](auto x, auto y) -> std::optional<bool> {
        if (x == y)
            return std::nullopt;
        return ascending ? x < y : y < x;
    };
    std::optional<bool> r;
    switch (key) {
        case SortKey::DateModified: r = decide(a.modifiedMs, b.modifiedMs); break;
        case SortKey::DateAdded: r = decide(a.addedMs, b.addedMs); break;
        case SortKey::Size: r = decide(a.sizeBytes, b.sizeBytes); break;
        case SortKey::Type:
            // Folders only meet folders at this point, so their empty types tie and the name
            // decides.
            r = decide(fa ? std::string() : lowerExtension(a.name), fb ? std::string() : lowerExtension(b.name));
            break;
        default: break;
    }
    // Ties fall back to the name in ascending order, even when the chosen key runs descending.
    return r ? *r : naturalLess(a.name, b.name);
}

namespace {
// The stable order of the chosen rows, sorted as indices so that the merge moves
// integers rather than whole rows.
std::vector<std::uint32_t> sortedOrder(const std::vector<BrowserEntry>& rows, std::vector<std::uint32_t> order, SortKey key,
                                       bool ascending)
{
    std::stable_sort(order.begin(), order.end(), [&rows, key, ascending](std::uint32_t a, std::uint32_t b) {
        return entryLess(rows[a], rows[b], key, ascending);
    });
    return order;
}
}  // namespace

void sortEntries(std::vector<BrowserEntry>& rows, SortKey key, bool ascending)
{
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The order names each row exactly once, which is why the loop below can move rows out without
    // reading an emptied one.
    order = sortedOrder(rows, std::move(order), key, ascending);
    std::vector<BrowserEntry> out;
    out.reserve(rows.size());
    for (std::uint32_t i : order)
        out.push_back(std::move(rows[i]));
    rows = std::move(out);
}

// The given rows stay as they are and matches are copied, so the same list can be filtered again
// with another text.
std::vector<BrowserEntry> filterEntries(const std::vector<BrowserEntry>& rows, const std::string& text, SortKey key,
                                        bool ascending)
{
    std::vector<std::uint32_t> order;
    order.reserve(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i)
        if (matchesSearch(rows[i].name, text))
            order.push_back(i);
    order = sortedOrder(rows, std::move(order), key, ascending);
    std::vector<BrowserEntry> out;
    out.reserve(order.size());
    for (std::uint32_t i : order)
        out.push_back(rows[i]);
    return out;
}

// The folders between root and the file: root "/a/" and path "/a/b/c.wav" give "b". A direct child
// and a path outside root both give an empty string.
std::string subfolderOf(const std::string& rootIn, const std::string& path)
{
    std::string root = rootIn;
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    std::size_t start = 0;
    if (root == "/" || root == "\\")
        start = 1;
    else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
             (path[root.size()] == '/' || path[root.size()] == '\\'))
        start = root.size() + 1;
    else
        return {};
    const auto last = path.find_last_of("/\\");
    // For a direct child the last slash lies before start; without this test the unsigned
    // subtraction below would wrap around.
    if (last == std::string::npos || last < start)
        return {};
    std::string sub = path.substr(start, last - start);
    std::replace(sub.begin(), sub.end(), '\\', '/');
    return sub;
}

// --- mounts -----------------------------------------------------------------------------------

namespace {
std::string unescapeMountField(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            // Three octal digits make one byte: "\040" is 0 * 64 + 4 * 8 + 0 = 32, a space.
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}
}  // namespace

std::vector<Mount> parseMounts(const std::string& text)
{
    std::vector<Mount> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Mount m;
        if (!(fields >> m.device >> m.dir >> m.type))
            continue;
        // Unescaping has to follow the split into fields, or a space in a folder name would cut
        // the field in two.
        m.device = unescapeMountField(m.device);
        m.dir = unescapeMountField(m.dir);
        if (!m.dir.empty() && m.dir[0] == '/')
            out.push_back(std::move(m));
    }
    return out;
}

std::vector<Mount> listMounts()
{
    std::ifstream in("/proc/self/mounts");
    // An unreadable table gives an empty list, the same as having no mounts.
    if (!in)
        return {};
    std::stringstream text;
    text << in.rdbuf();
    return parseMounts(text.str());
}

bool isNetworkFileSystem(const std::string& type)
{
    for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "afs", "9p", "ncpfs", "davfs",
                          "fuse.davfs2", "glusterfs", "ceph"})
        if (type == t)
            return true;
    return false;
}

// --- the walk ---------------------------------------------------------------------------------

struct SubtreeWalk::Dir {
    DIR* dir = nullptr;
    std::string path;
    ~Dir()
    {
        // The handle is null when opendir failed. Otherwise this closes it, also when a walk is
        // destroyed in the middle of a folder.
        if (dir != nullptr)
            ::closedir(dir);
    }
};

SubtreeWalk::SubtreeWalk(std::string rootFolder, const std::vector<Mount>& mounts) : root(std::move(rootFolder))
{
    // Uses the member, since the parameter has already been moved from.
    pending.push_back(root);
    // Virtual and system trees; drives and network mounts are searched only from inside.
    for (const char* p : {"/proc", "/sys", "/dev", "/run", "/media", "/mnt", "/Volumes", "/Network", "/net",
                          "/System/Volumes"})
        if (!within(root, p))
            skipped.emplace_back(p);
    // A network mount is skipped only when the walk starts outside it; a root on the mount itself,
    // or below it, is searched normally.
    for (const Mount& m : mounts)
        if (isNetworkFileSystem(m.type) && m.dir != "/" && !within(root, m.dir))
            skipped.push_back(m.dir);
}

SubtreeWalk::~SubtreeWalk() = default;

void SubtreeWalk::closeFolder() noexcept
{
    open.reset();
    folderOpen = false;
}

bool SubtreeWalk::descends(const std::string& folder) const
{
    // An exact match is enough: the walk reaches a tree through its top folder, so leaving out
    // "/mnt" leaves out everything below it.
    return std::find(skipped.begin(), skipped.end(), folder) == skipped.end();
}

// Works until the deadline and picks up where the last call stopped; a call made after its
// deadline does nothing. The walk is over when stopped is set, or when no folder is pending or
// open. Folders queue at the back and are taken from the front, so nearer ones are read before
// deeper ones.
void SubtreeWalk::slice(const std::function<double()>& now, double deadlineMs)
{
    while (!stopped && (!pending.empty() || folderOpen) && now() < deadlineMs) {
        if (!folderOpen) {
            if (foldersOpened >= kMaxFolders || results.size() >= kMaxRows) {
                stopped = true;
                break;
            }
            auto d = std::make_unique<Dir>();
            d->path = pending.front();
            pending.pop_front();
            // Counted before the attempt to open, so unreadable folders use up the limit as well.
            ++foldersOpened;
            d->dir = ::opendir(d->path.c_str());
            if (d->dir == nullptr)
                continue;  // unreadable: on with the next folder
            open = std::move(d);
            folderOpen = true;
        }
        const std::string base = open->path == "/" ? std::string() : open->path;
        bool ended = false;
        while (true) {
            const dirent* d = ::readdir(open->dir);
            if (d == nullptr) {
                ended = true;
                break;
            }
            if (d->d_name[0] != '.') {
                if (auto e = acceptChild(base + "/" + d->d_name)) {
                    // Tested only once a further row turns up, so a walk that ends with exactly
                    // kMaxRows rows is not marked as stopped.
                    if (results.size() >= kMaxRows) {
                        stopped = true;
                        ended = true;
                        break;
                    }
                    e->subfolder = subfolderOf(root, e->path);
                    // Linked folders are listed but not entered, because a link to a parent would
                    // lead the walk round in a circle. The path is queued before the row is moved
                    // away below.
                    if (descend && e->kind == EntryKind::Folder && !e->link && descends(e->path))
                        pending.push_back(e->path);
                    results.push_back(std::move(*e));
                    ++entriesAdded;
                }
            }
            // Leaving here keeps the folder open, and the next slice goes on with the entry after
            // this one. The clock is read after each entry, so one huge folder cannot hold up the
            // caller for long.
            if (now() >= deadlineMs)
                break;
        }
        if (ended)
            closeFolder();
    }
}

}  // namespace kv6::ui::library
