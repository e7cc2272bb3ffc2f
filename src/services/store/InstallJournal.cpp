/*
 * Records what an install of the included library kept and replaced, and decides whether the
 * library on disk is still the one recorded. A progress journal and a completed journal exist side
 * by side for each library folder. Writing either one first takes over replacements from a
 * matching progress journal, and a completed one is written only after every file has been
 * verified against it. Reading is strict: a journal with one bad entry counts as none.
 */
#include "services/store/InstallJournal.h"

#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"

#include <cmath>
#include <set>

namespace kv6::core::store {

namespace {

constexpr std::uint64_t kLargestPreservedFile = 34359738368ULL;  // 32 GiB

// Leaves the output untouched unless the text decodes to exactly the wanted number of bytes.
bool hexInto(const std::string& text, std::uint8_t* out, std::size_t bytes)
{
    const auto decoded = hexDecode(text.data(), text.size());
    if (decoded.size() != bytes)
        return false;
    std::copy(decoded.begin(), decoded.end(), out);
    return true;
}

std::string folderOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// Hashing the root gives every library folder its own pair of files in the shared staging folder,
// whatever characters its path contains.
std::string installJournalPath(const std::string& stagingRoot, const std::string& root, bool completed)
{
    return pathJoin(stagingRoot, std::string(completed ? "included-library-completed-" : "included-library-progress-")
                                     + sha256Hex(root) + ".json");
}

std::string journalText(const InstallJournal& j)
{
    std::string out = std::string("{\"schema\":1,\"completed\":") + (j.completed ? "true" : "false") + ",\"root\":"
                      + jsonQuote(j.root) + ",\"manifest\":" + writeIncludedReceipt(j.manifest) + ",\"preservedFiles\":[";
    for (std::size_t i = 0; i < j.preservedFiles.size(); ++i) {
        const InstalledFile& p = j.preservedFiles[i];
        out += (i > 0 ? ",{\"relativePath\":" : "{\"relativePath\":") + jsonQuote(p.relativePath) + ",\"bytes\":"
               + std::to_string(p.bytes) + ",\"sha256\":" + jsonQuote(p.sha256) + "}";
    }
    out += "],\"replacements\":[";
    for (std::size_t i = 0; i < j.replacements.size(); ++i) {
        const CompletedUpdate& u = j.replacements[i];
        out += (i > 0 ? ",{\"absolutePath\":" : "{\"absolutePath\":") + jsonQuote(u.targetPath) + ",\"backupPath\":"
               + jsonQuote(u.retainedPath) + ",\"previousFingerprint\":"
               + jsonQuote(lowerHex(u.retainedDigest.data(), u.retainedDigest.size())) + ",\"newFingerprint\":"
               + jsonQuote(lowerHex(u.targetDigest.data(), u.targetDigest.size())) + "}";
    }
    return out + "]}";
}

// Manifests are compared through their receipt text, so a difference in anything the receipt
// writes makes the journal belong to another release.
bool journalMatches(const InstallJournal& journal, const PackManifest& manifest, const std::string& root)
{
    return journal.root == root && journal.manifest.packId == kIncludedLibraryPackId
           && writeIncludedReceipt(journal.manifest) == writeIncludedReceipt(manifest);
}

// Every failure returns a default-constructed journal, never a partly filled one. Callers tell it
// apart with journalMatches, which requires the pack id and the same root and manifest.
InstallJournal readInstallJournal(const std::string& stagingRoot, const std::string& root, bool completed)
{
    const std::string text = readWholeFile(installJournalPath(stagingRoot, root, completed));
    JsonValue v;
    if (text.empty() || !parseJsonObject(text, v))
        return {};
    const JsonValue* schema = jsonMember(v, "schema");
    const JsonValue* kind = jsonMember(v, "completed");
    // A "completed" member that is missing or not a boolean reads as false, so such a file can
    // still pass as a progress journal but never as a completed one.
    if (schema == nullptr || schema->kind != 2 || schema->number != 1.0 || jsonStringMember(v, "root") != root
        || (kind != nullptr && kind->kind == 1 && kind->boolValue) != completed)
        return {};
    InstallJournal j;
    const JsonValue* manifest = jsonMember(v, "manifest");
    if (manifest == nullptr || !readPackManifest(kIncludedLibraryPackId, *manifest, j.manifest).ok())
        return {};
    j.root = root;
    j.completed = completed;
    const JsonValue* preserved = jsonMember(v, "preservedFiles");
    const JsonValue* replacements = jsonMember(v, "replacements");
    // Each entry must name a different file of the manifest, so neither list can be longer than
    // the manifest's own.
    const std::size_t most = j.manifest.installedFiles.size();
    if (preserved == nullptr || replacements == nullptr || preserved->kind != 4 || replacements->kind != 4
        || preserved->items.size() > most || replacements->items.size() > most)
        return {};
    // Preserved files are named relative to the root and replacements by full path, hence the two
    // sets. `seen` catches duplicates within one list.
    std::set<std::string> paths, targets, seen;
    for (const InstalledFile& f : j.manifest.installedFiles) {
        paths.insert(f.relativePath);
        targets.insert(pathJoin(root, f.relativePath));
    }
    for (const JsonValue& e : preserved->items) {
        InstalledFile p;
        p.relativePath = jsonStringMember(e, "relativePath");
        p.sha256 = jsonStringMember(e, "sha256");
        std::uint8_t digest[32];
        // insert reports false in `.second` for a path already seen, so a file listed twice
        // rejects the whole journal. The digest is decoded only to prove that the 64 characters
        // are hex; the text itself is what gets stored.
        if (paths.count(p.relativePath) == 0 || !seen.insert(p.relativePath).second || !readByteCount(e, p.bytes)
            || p.bytes < 1 || p.bytes > kLargestPreservedFile || p.sha256.size() != 64 || !hexInto(p.sha256, digest, 32))
            return {};
        j.preservedFiles.push_back(std::move(p));
    }
    // The second list has its own duplicates to catch, and its keys are full paths.
    seen.clear();
    for (const JsonValue& e : replacements->items) {
        CompletedUpdate u;
        u.targetPath = jsonStringMember(e, "absolutePath");
        u.retainedPath = jsonStringMember(e, "backupPath");
        if (targets.count(u.targetPath) == 0 || !seen.insert(u.targetPath).second
            || !hexInto(jsonStringMember(e, "previousFingerprint"), u.retainedDigest.data(), 16)
            || !hexInto(jsonStringMember(e, "newFingerprint"), u.targetDigest.data(), 16))
            return {};
        j.replacements.push_back(std::move(u));
    }
    return j;
}

// A file passes if it matches the manifest, or if a completed journal for the same manifest and
// root lists it as preserved and it still matches that entry. Without such a journal, the first
// file that differs fails the library.
bool verifyInstalledLibrary(const PackManifest& manifest, const std::string& root, std::atomic<bool>* cancel,
                            const InstallJournal* journal)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (root.empty() || manifest.installedFiles.empty() || !noLinkBetween(root, ""))
        return false;
    const bool usable = journal != nullptr && journal->completed && journalMatches(*journal, manifest, root);
    for (const InstalledFile& f : manifest.installedFiles) {
        const std::string path = pathJoin(root, f.relativePath);
        if (verifyInstalledFile(path, f.bytes, f.sha256, cancel, false, root))
            continue;
        // A check stopped by cancellation also lands here, and it must not be taken for an edited
        // file.
        if (cancelled() || !usable)
            return false;
        const InstalledFile* kept = nullptr;
        for (const InstalledFile& q : journal->preservedFiles)
            if (q.relativePath == f.relativePath) {
                kept = &q;
                break;
            }
        if (kept == nullptr)
            return false;
        // A file equal to an earlier release is no edit.
        for (const PreviousVersion& v : f.previousVersions)
            if (v.bytes == kept->bytes && toLowerAscii(v.sha256) == toLowerAscii(kept->sha256))
                return false;
        // The journal's word is not enough: the file is measured again, so an edit made after the
        // journal was written fails the check.
        if (!verifyInstalledFile(path, kept->bytes, kept->sha256, cancel, true, root))
            return false;
    }
    return !cancelled();
}

// Builds the journal from the report and the replacements an earlier, interrupted attempt had
// recorded. False means the library did not verify, the check was cancelled or the write failed.
bool writeInstallJournal(const std::string& stagingRoot, const PackManifest& manifest, const std::string& root,
                         const InstallReport& report, bool completed, std::atomic<bool>* cancel, bool waitForLock)
{
    InstallJournal j;
    j.manifest = manifest;
    j.root = root;
    j.preservedFiles = report.preservedFiles;
    j.replacements = report.completedUpdates;
    j.completed = completed;
    // The progress journal is read even when the completed one is being written, since it holds
    // the replacements finished before a restart.
    const InstallJournal progress = readInstallJournal(stagingRoot, root, false);
    if (journalMatches(progress, manifest, root))
        for (const CompletedUpdate& u : progress.replacements) {
            // The report wins for a file listed in both. If the progress journal has A and B and
            // the report has B and C, the result is B and C from the report, then A.
            bool known = false;
            for (const CompletedUpdate& have : j.replacements)
                known = known || have.targetPath == u.targetPath;
            if (!known)
                j.replacements.push_back(u);
        }
    // The journal under construction is its own evidence here, so `completed` and the preserved
    // files must be set before this call. A progress journal skips the check because its install
    // may be only half done.
    if (completed && !verifyInstalledLibrary(manifest, root, cancel, &j))
        return false;
    return includedreceipt::writeText(installJournalPath(stagingRoot, root, completed), journalText(j), cancel,
                                      waitForLock);
}

namespace includedreceipt {

bool writeText(const std::string& path, const std::string& text, std::atomic<bool>* cancel, bool waitForLock)
{
    const std::string folder = folderOf(path);
    // The folder's path is checked before it is created, so that no folder is made through a link.
    if (!noLinkBetween(folder, "") || !makeDirectory(folder) || !noLinkBetween(path, ""))
        return false;
    AtomicWriteOptions o;
    o.waitForLock = true;
    // Without waiting, a busy lock is given up after one try and one 20 ms pause.
    o.cancel = waitForLock ? cancel : nullptr;
    o.lockTimeoutMs = waitForLock ? -1 : 20;
    o.requireSync = true;
    // The paths are checked again just before the rename, because a link may have appeared while
    // the lock was awaited or the text written.
    o.beforeRename = [&path](const std::string& temporary) {
        return noLinkBetween(path, "") && noLinkBetween(temporary, "");
    };
    return writeFileAtomically(path, text.data(), text.size(), o);
}

}  // namespace includedreceipt

}  // namespace kv6::core::store
