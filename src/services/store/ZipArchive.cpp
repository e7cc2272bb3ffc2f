/*
 * Decides whether a downloaded ZIP may be unpacked and lists the members to take from it, without
 * extracting any. isClassicZip reads the raw end record and central directory and refuses ZIP64,
 * encrypted or split archives and directories whose sizes do not add up. readArchiveMembers calls
 * it before giving the file to juce::ZipFile, then checks each entry's type, name and size. The
 * included library must match the manifest's inventory exactly, while other packs must be flat
 * sets of .zem files. The first broken rule ends the call with an error text.
 */
#include "services/store/ZipArchive.h"

#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>

namespace kv6::core::store {

namespace {

// One below 0xFFFFFFFF, the value that ZIP64 archives put in 32-bit fields to say the real number
// is elsewhere.
constexpr std::uint64_t kLargestArchive = 4294967294ULL;  // 0xFFFFFFFE
constexpr std::size_t kLargestTail = 65557;               // 65,535 bytes of comment and the record

std::uint32_t le16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

// Built byte by byte, so neither alignment nor the machine's byte order matters: 50 4B 05 06 gives
// 0x06054B50.
std::uint32_t le32(const unsigned char* p)
{
    return le16(p) | (le16(p + 2) << 16);
}

bool readAt(std::FILE* f, std::uint64_t at, unsigned char* out, std::size_t n)
{
    return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

bool refuse(std::string& error, const char* text)
{
    error = text;
    return false;
}

// Used for comparison only: names differing just in case would be one file on a case-insensitive
// volume, so they count as duplicates.
std::string unicodeLower(const std::string& name)
{
    return juce::String::fromUTF8(name.data(), static_cast<int>(name.size())).toLowerCase().toStdString();
}

// Every proper ancestor of a '/' path ('a/b/k.zem': 'a/b' and 'a').
std::vector<std::string> ancestorsOf(const std::string& path)
{
    std::vector<std::string> out;
    // The slash > 0 test keeps slash - 1 from wrapping round and yields no empty ancestor for a
    // leading '/'. The nearest folder comes first.
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
        out.push_back(path.substr(0, slash));
    return out;
}

bool endsWithZemFolded(const std::string& name)
{
    return name.size() >= 4 && toLowerAscii(name.substr(name.size() - 4)) == ".zem";
}

}  // namespace

// entries stays 0 unless the whole check succeeds.
bool isClassicZip(const std::string& path, int& entries)
{
    entries = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // 22 bytes is the end record without a comment, so the smaller sizes cannot hold one. It also
    // keeps tailSize - 22 below from wrapping.
    if (size < 22 || size > kLargestArchive)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLargestTail));
    std::vector<unsigned char> tail(tailSize);
    bool ok = readAt(f, size - tailSize, tail.data(), tailSize);
    // The record: the last place whose comment runs exactly to the end of the file.
    std::size_t at = std::string::npos;
    // Searches backwards from the last possible place. With a 1,000-byte file, p starts at 978,
    // where the comment length must be 0; a 10-byte comment puts the record at 968. Requiring the
    // exact length rejects a signature that merely occurs inside a comment.
    for (std::size_t p = tailSize - 22 + 1; ok && p-- > 0;)
        if (le32(&tail[p]) == 0x06054B50 && le16(&tail[p + 20]) == tailSize - p - 22) {
            at = p;
            break;
        }
    ok = ok && at != std::string::npos;
    std::uint64_t recordPos = 0, dirOffset = 0, dirSize = 0;
    std::uint32_t total = 0;
    if (ok) {
        const unsigned char* r = &tail[at];
        recordPos = size - tailSize + at;
        total = le16(r + 10);
        dirSize = le32(r + 12);
        dirOffset = le32(r + 16);
        // Both disk numbers must be 0 and both entry counts equal, which rules out split archives.
        // The directory must end exactly where the record begins; the sum is taken in 64 bits, so
        // it cannot wrap.
        ok = le16(r + 4) == 0 && le16(r + 6) == 0 && le16(r + 8) == total && total >= 1 && total <= kMostArchiveEntries
             && dirSize != 0xFFFFFFFF && dirOffset != 0xFFFFFFFF && dirOffset + dirSize == recordPos;
        if (ok && at >= 20 && le32(&tail[at - 20]) == 0x07064B50)
            ok = false;  // a ZIP64 locator
    }
    std::uint64_t pos = dirOffset;
    std::vector<unsigned char> extra;
    for (std::uint32_t i = 0; ok && i < total; ++i) {
        unsigned char h[46];
        // A header must fit before the end record, so a false count cannot make the walk read past
        // the directory.
        if (pos + 46 > recordPos || !readAt(f, pos, h, 46)) {
            ok = false;
            break;
        }
        const std::uint32_t nameLength = le16(h + 28), extraLength = le16(h + 30), commentLength = le16(h + 32);
        // Version needed above 44 means ZIP64 (4.5) or later features, flag bit 0 means
        // encryption, and methods 0 and 8 are stored and deflated. The member's local header must
        // lie before the directory.
        ok = le32(h) == 0x02014B50 && le16(h + 6) <= 44 && (le16(h + 8) & 1) == 0
             && (le16(h + 10) == 0 || le16(h + 10) == 8) && le32(h + 20) != 0xFFFFFFFF && le32(h + 24) != 0xFFFFFFFF
             && nameLength >= 1 && nameLength <= 2048 && le16(h + 34) == 0 && le32(h + 42) < dirOffset;
        pos += 46 + nameLength;
        extra.resize(extraLength);
        if (ok && extraLength > 0)
            ok = pos + extraLength <= recordPos && readAt(f, pos, extra.data(), extraLength);
        // Extra data is a run of fields, each with a 2-byte id, a 2-byte length and its content.
        // Id 1 is the ZIP64 field. The fields must fill the space exactly: with 9 bytes, a field
        // of length 5 fits, while one of length 3 leaves 2 stray bytes and is refused.
        for (std::size_t e = 0; ok && e < extraLength;) {
            if (extraLength - e < 4) {
                ok = false;
                break;
            }
            const std::uint32_t id = le16(&extra[e]), length = le16(&extra[e + 2]);
            if (id == 0x0001 || length > extraLength - e - 4)
                ok = false;
            e += 4 + length;
        }
        pos += extraLength + commentLength;
        ok = ok && pos <= recordPos;
    }
    std::fclose(f);
    // The headers must use up the directory exactly. Two entries with 10-byte names and no extra
    // data or comments take 2 * (46 + 10) = 112 bytes; any other directory size is refused.
    if (!ok || pos != recordPos)
        return false;
    entries = static_cast<int>(total);
    return true;
}

// Results are valid only when this returns true, as a refusal can leave zip open and members
// partly filled. For the included library the members point into manifest.installedFiles, so the
// manifest must outlive them. cancel may be null.
bool readArchiveMembers(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                        std::atomic<bool>* cancel, std::unique_ptr<juce::ZipFile>& zip,
                        std::vector<ArchiveMember>& members, std::string& error)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    members.clear();
    zip.reset();
    const bool included = manifest.packId == kIncludedLibraryPackId;
    if (cancelled())
        return refuse(error, "download stopped");
    const juce::File archiveFile(juce::String::fromUTF8(archive.c_str()));
    const juce::File destinationFile(juce::String::fromUTF8(destination.c_str()));
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0 || S_ISDIR(st.st_mode)
        || !isLinkFreeWithin(archiveFile, archiveFile.getParentDirectory())
        || !isLinkFreeWithin(destinationFile, destinationFile.getParentDirectory()))
        return refuse(error, "unsafe archive or destination path");
    int total = 0;
    if (!isClassicZip(archive, total))
        return refuse(error, "unsupported or malformed archive (classic ZIP required)");
    // The ZipFile takes ownership of the input source. Its entry count must equal the one
    // isClassicZip found, so that both readers agree on the directory before its entries are used.
    zip = std::make_unique<juce::ZipFile>(new juce::FileInputSource(archiveFile));
    if (zip->getNumEntries() != total)
        return refuse(error, "archive directory entry count mismatch");

    std::map<std::string, const InstalledFile*> inventory;
    std::set<std::string> folders, seen, met;
    if (included) {
        if (manifest.folder != "Zem Files" || manifest.version.empty() || manifest.installedFiles.empty())
            return refuse(error, "included library inventory missing");
        folders.insert("Zem Files");
        for (const InstalledFile& entry : manifest.installedFiles) {
            if (!isSafeRelativePath(entry.relativePath) || entry.bytes == 0 || !isSha256Hex(entry.sha256)
                || !seen.insert(unicodeLower(entry.relativePath)).second)
                return refuse(error, "unsafe or duplicate inventory path");
            if (entry.previousVersions.size() > 8)
                return refuse(error, "too many official library predecessors");
            // The set starts with the current digest, so a predecessor equal to the current
            // version is refused like a repeated one. Lower case makes the spelling of the hex
            // digits irrelevant.
            std::set<std::string> digests{toLowerAscii(entry.sha256)};
            for (const PreviousVersion& p : entry.previousVersions)
                if (p.bytes == 0 || !isSha256Hex(p.sha256) || !digests.insert(toLowerAscii(p.sha256)).second)
                    return refuse(error, "invalid official library predecessor");
            // Archive names carry the folder that inventory paths leave out: "a/b.zem" is looked
            // up as "Zem Files/a/b.zem", and "Zem Files/a" and "Zem Files" become permitted
            // folders.
            const std::string key = "Zem Files/" + entry.relativePath;
            inventory[key] = &entry;
            for (const std::string& folder : ancestorsOf(key))
                folders.insert(folder);
        }
        // The set held inventory paths so far; from here it collects the archive's own names.
        seen.clear();
    }

    for (int i = 0; i < total; ++i) {
        if (cancelled())
            return refuse(error, "download stopped");
        const juce::ZipFile::ZipEntry* entry = zip->getEntry(i);
        if (entry == nullptr)
            return refuse(error, "archive entry missing");
        std::string name = entry->filename.toStdString();
        const bool isFolder = !name.empty() && name.back() == '/';
        // The top four bits of a Unix mode give the file type: 8 is a regular file, 4 a folder, 0
        // none recorded. A symbolic link with mode 0120777 gives 0xA and is refused.
        const std::uint32_t type = entry->externalFileAttributes >> 28;
        if ((type != 0x0 && type != 0x8 && type != 0x4) || (type == 0x4 && !isFolder)
            || (isFolder && entry->uncompressedSize != 0))
            return refuse(error, "archive contains a link or special file");
        // Without its '/', a folder "a/" and a file "A" become the same key, so the duplicate
        // check below catches that clash too.
        if (isFolder)
            name.pop_back();
        if (!isSafeRelativePath(name) || !seen.insert(unicodeLower(name)).second)
            return refuse(error, "archive contains an unsafe or duplicate path");
        if (isFolder) {
            if (included && folders.count(name) == 0)
                return refuse(error, "archive directory is absent from inventory");
            if (!included && name.find('/') != std::string::npos)
                return refuse(error, "store archive paths must be flat");
            continue;
        }
        if (included) {
            const auto found = inventory.find(name);
            if (found == inventory.end())
                return refuse(error, "archive member is absent from inventory");
            // Only the declared size is compared here; no content is read and no digest computed.
            if (static_cast<std::uint64_t>(entry->uncompressedSize) != found->second->bytes)
                return refuse(error, "archive member size does not match inventory");
            met.insert(name);
            members.push_back({i, found->second->relativePath, found->second});
        } else {
            if (name.find('/') != std::string::npos || !endsWithZemFolded(name) || entry->uncompressedSize < 1
                || static_cast<std::uint64_t>(entry->uncompressedSize) > kLargestPackMember)
                return refuse(error, "store archive contains an unsupported member");
            members.push_back({i, name, nullptr});
        }
    }
    // Names in met are distinct and all come from the inventory, so equal counts mean that no
    // inventory file is absent. An archive of folders alone has no members and is refused.
    if (members.empty() || (included && met.size() != inventory.size()))
        return refuse(error, "archive inventory incomplete");
    // A path cannot be both a file and a folder: with members "Kit" and "kit/a.zem", the ancestor
    // "kit" matches the first name once case is folded. All names are collected first, so the
    // order in the archive does not matter.
    std::set<std::string> names;
    for (const ArchiveMember& m : members)
        names.insert(unicodeLower(m.name));
    for (const ArchiveMember& m : members)
        for (const std::string& folder : ancestorsOf(m.name))
            if (names.count(unicodeLower(folder)) != 0)
                return refuse(error, "archive has a file/directory collision");
    return true;
}

}  // namespace kv6::core::store
