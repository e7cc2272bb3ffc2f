// The install journal's bytes, its strict reader over damaged texts, the completed
// journal's rules, the installed library's verification with kept edits, and the safe
// text writer against a lock held by another process.
#include "services/store/InstallJournal.h"

#include "StoreFiles.h"
#include "StoreKits.h"
#include "runtime/Paths.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

// An installed library in a scratch folder that starts out intact: both kits on disk hold the
// bytes the manifest lists. The tests then change Kick.zem on disk to make it edited, outdated or
// broken. The member dir has to stay first, because staging and root are built from it during
// initialisation.
struct Library {
    fs::path dir = test::storeScratch();
    std::string staging = (dir / "Downloads").string();
    std::string root = (dir / "Zem Files").string();
    std::string kick = test::storeKitBytes(0.4), oldKick = test::storeKitBytes(0.3), edit = test::storeKitBytes(0.9);
    PackManifest manifest;

    Library()
    {
        fs::create_directories(dir / "Zem Files" / "Sub");
        fs::create_directories(staging);
        test::writeWhole(dir / "Zem Files" / "Kick.zem", kick);
        test::writeWhole(dir / "Zem Files" / "Sub" / "Snare.zem", kick);
        manifest.packId = kIncludedLibraryPackId;
        manifest.folder = "Zem Files";
        manifest.version = "2";
        manifest.files = {{"Lib.zip", 100, std::string(64, 'a')}};
        // Kick.zem alone has an earlier release on record, so the bytes of oldKick are a known
        // version for that name. Sub/Snare.zem has an empty list.
        manifest.installedFiles = {
            {"Kick.zem", kick.size(), test::sha256Text(kick), {{oldKick.size(), test::sha256Text(oldKick)}}},
            {"Sub/Snare.zem", kick.size(), test::sha256Text(kick), {}}};
    }
    // Builds a replacement record without replacing anything; nothing here creates the backup
    // path. The fill bytes make the digests easy to spot in the journal: 0xAB becomes "abab..." as
    // previousFingerprint and 0x01 becomes "0101..." as newFingerprint, 32 hex digits each.
    CompletedUpdate update(const std::string& relative) const
    {
        CompletedUpdate u;
        u.targetPath = pathJoin(root, relative);
        u.retainedPath = "/backups/original.bin";
        u.retainedDigest.fill(0xAB);
        u.targetDigest.fill(0x01);
        return u;
    }
};

TEST(InstallJournal, BytesAndRoundTrip)
{
    Library lib;
    InstallReport report;
    // These 12 bytes and this hash do not describe the Kick.zem on disk. The in-progress journal
    // is written all the same; the completed one is held against the real files, as
    // CompletedJournalsAndVerification shows.
    report.preservedFiles = {{"Kick.zem", 12, std::string(64, 'E'), {}}};
    report.completedUpdates = {lib.update("Sub/Snare.zem")};
    ASSERT_TRUE(writeInstallJournal(lib.staging, lib.manifest, lib.root, report, false, nullptr, true));
    const std::string path = installJournalPath(lib.staging, lib.root, false);
    // The file name carries the hash of the root path, so two library roots sharing one staging
    // folder get separate journals. That is why reading with root + "x" below finds nothing.
    EXPECT_EQ(path, lib.staging + "/included-library-progress-" + sha256Hex(lib.root) + ".json");
    const std::string text = test::readWhole(path);
    // The whole text is compared, so field order and spacing are part of the format. A change to
    // either fails here even if the reader would still accept the result.
    EXPECT_EQ(text, "{\"schema\":1,\"completed\":false,\"root\":" + jsonQuote(lib.root) + ",\"manifest\":"
                        + writeIncludedReceipt(lib.manifest) + ",\"preservedFiles\":[{\"relativePath\":\"Kick.zem\",\"bytes\":12,"
                        "\"sha256\":\"" + std::string(64, 'E') + "\"}],\"replacements\":[{\"absolutePath\":"
                        + jsonQuote(lib.root + "/Sub/Snare.zem") + ",\"backupPath\":\"/backups/original.bin\","
                        "\"previousFingerprint\":\"abababababababababababababababab\",\"newFingerprint\":\"01010101010101010101010101010101\"}]}");
    const InstallJournal back = readInstallJournal(lib.staging, lib.root, false);
    EXPECT_TRUE(journalMatches(back, lib.manifest, lib.root));
    // Writing the parsed journal again gives the same bytes, so no field is lost or normalised
    // between reading and writing.
    EXPECT_EQ(journalText(back), text);
    EXPECT_EQ(back.preservedFiles[0].sha256, std::string(64, 'E'));  // as written
    EXPECT_TRUE(readInstallJournal(lib.staging, lib.root, true).root.empty());  // the other kind
    EXPECT_TRUE(readInstallJournal(lib.staging, lib.root + "x", false).root.empty());
}

TEST(InstallJournal, DamagedJournalsReadAsEmpty)
{
    Library lib;
    InstallReport report;
    report.preservedFiles = {{"Kick.zem", 12, std::string(64, 'e'), {}}};
    report.completedUpdates = {lib.update("Sub/Snare.zem")};
    ASSERT_TRUE(writeInstallJournal(lib.staging, lib.manifest, lib.root, report, false, nullptr, true));
    const std::string path = installJournalPath(lib.staging, lib.root, false);
    const std::string good = test::readWhole(path);
    // Changes the first match only, so a pattern must occur first in the field the row means to
    // damage. A pattern that is not found fails the test; otherwise the row would feed the reader
    // an undamaged journal.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // Each row spoils one thing in a journal that is otherwise good. The size limits are tested
    // one past the edge: 34359738369 is 32 * 2^30 + 1 and 8388609 is 8 * 2^20 + 1. The last row
    // pads with spaces before the closing brace, which is still valid JSON, so its length is the
    // sole reason to refuse it.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"schema 2", replaced("\"schema\":1", "\"schema\":2")},
        {"no schema", replaced("\"schema\":1,", "")},
        {"a byte after the brace", good + "x"},
        {"the other kind", replaced("\"completed\":false", "\"completed\":true")},
        {"bytes 0", replaced("\"bytes\":12", "\"bytes\":0")},
        {"bytes 32 GiB + 1", replaced("\"bytes\":12", "\"bytes\":34359738369")},
        {"bytes 1.5", replaced("\"bytes\":12", "\"bytes\":1.5")},
        {"bytes missing", replaced("\"bytes\":12,", "")},
        {"a hash of 63 digits", replaced(std::string(64, 'e'), std::string(63, 'e'))},
        {"a kept file outside the inventory", replaced("{\"relativePath\":\"Kick.zem\",\"bytes\":12",
                                                       "{\"relativePath\":\"Other.zem\",\"bytes\":12")},
        {"a replacement outside the inventory", replaced("/Sub/Snare.zem", "/Sub/Other.zem")},
        {"a short fingerprint", replaced("01010101010101010101010101010101", "010101010101010101010101010101")},
        {"another root", replaced(jsonQuote(lib.root), jsonQuote(lib.root + "/x"))},
        {"a broken manifest", replaced("\"packId\":\"included-library\"", "\"packId\":\"p1\"")},
        {"not JSON", "schema 1"},
        {"8 MiB + 1", good.substr(0, good.size() - 1) + std::string(8388609 - good.size(), ' ') + "}"},
    };
    for (const auto& row : rows) {
        test::writeWhole(path, row.text);
        const InstallJournal j = readInstallJournal(lib.staging, lib.root, false);
        // Refusal is all or nothing: a damaged list must not leave a usable root or manifest
        // behind for a caller to act on.
        EXPECT_TRUE(j.root.empty() && j.manifest.packId.empty() && j.preservedFiles.empty() && j.replacements.empty())
            << row.what;
    }
    // A completed journal whose "completed" is the string "true" counts as in progress.
    test::writeWhole(installJournalPath(lib.staging, lib.root, true), replaced("\"completed\":false", "\"completed\":\"true\""));
    EXPECT_TRUE(readInstallJournal(lib.staging, lib.root, true).root.empty());
    // The good text at the same path reads again, which shows that the rows were refused for their
    // damage and not for the path or the fixture.
    test::writeWhole(path, good);
    EXPECT_FALSE(readInstallJournal(lib.staging, lib.root, false).root.empty());
}

TEST(InstallJournal, CompletedJournalsAndVerification)
{
    Library lib;
    InstallReport progress;
    // This replacement is recorded in the in-progress journal alone. The completed write below
    // gets an empty report and has to fetch it from there, or the link to the backup would be
    // lost.
    progress.completedUpdates = {lib.update("Kick.zem")};
    ASSERT_TRUE(writeInstallJournal(lib.staging, lib.manifest, lib.root, progress, false, nullptr, true));
    // The completed journal keeps the in-progress replacement its own report lacks.
    ASSERT_TRUE(writeInstallJournal(lib.staging, lib.manifest, lib.root, {}, true, nullptr, true));
    const InstallJournal done = readInstallJournal(lib.staging, lib.root, true);
    ASSERT_EQ(done.replacements.size(), 1u);
    EXPECT_EQ(done.replacements[0].targetPath, lib.root + "/Kick.zem");

    // An edited kit verifies only as a kept edit of a usable completed journal.
    test::writeWhole(lib.dir / "Zem Files" / "Kick.zem", lib.edit);
    const std::string completedPath = installJournalPath(lib.staging, lib.root, true);
    const std::string before = test::readWhole(completedPath);
    // Kick.zem now matches neither the manifest nor a kept entry, so the library cannot be
    // declared complete. The refusal must leave the earlier completed journal byte for byte as it
    // was.
    EXPECT_FALSE(writeInstallJournal(lib.staging, lib.manifest, lib.root, {}, true, nullptr, true));
    EXPECT_EQ(test::readWhole(completedPath), before);  // nothing written
    EXPECT_FALSE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, nullptr));
    InstallReport kept;
    // Size and hash are taken from the bytes on disk. With this entry the same write that was
    // refused above succeeds.
    kept.preservedFiles = {{"Kick.zem", lib.edit.size(), test::sha256Text(lib.edit), {}}};
    ASSERT_TRUE(writeInstallJournal(lib.staging, lib.manifest, lib.root, kept, true, nullptr, true));
    const InstallJournal withEdit = readInstallJournal(lib.staging, lib.root, true);
    EXPECT_TRUE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, &withEdit));
    // The same kept edit with the flag cleared: an unfinished run's list of edits does not excuse
    // a file that differs from the manifest.
    InstallJournal inProgress = withEdit;
    inProgress.completed = false;
    EXPECT_FALSE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, &inProgress));

    // A "kept edit" equal to an earlier release is no edit.
    test::writeWhole(lib.dir / "Zem Files" / "Kick.zem", lib.oldKick);
    InstallJournal old = withEdit;
    // Size and hash match the file on disk, so the refusal comes from the manifest, which lists
    // these bytes as an earlier version of Kick.zem. Accepting them would pass off a kit still
    // waiting for its update as the user's work.
    old.preservedFiles = {{"Kick.zem", lib.oldKick.size(), test::sha256Text(lib.oldKick), {}}};
    EXPECT_FALSE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, &old));
    // A kept edit that is no kit fails the deep check.
    test::writeWhole(lib.dir / "Zem Files" / "Kick.zem", "not a kit");
    InstallJournal junk = withEdit;
    // The 9 bytes and their hash are right for the file, which leaves its content as the reason to
    // fail.
    junk.preservedFiles = {{"Kick.zem", 9, test::sha256Text("not a kit"), {}}};
    EXPECT_FALSE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, &junk));
    // The kit is restored and verified without the flag first, so the false that follows can come
    // only from the stop request. A caller therefore cannot read false as proof of a damaged
    // library.
    std::atomic<bool> stop{true};
    test::writeWhole(lib.dir / "Zem Files" / "Kick.zem", lib.kick);
    EXPECT_TRUE(verifyInstalledLibrary(lib.manifest, lib.root, nullptr, nullptr));
    EXPECT_FALSE(verifyInstalledLibrary(lib.manifest, lib.root, &stop, nullptr));
}

TEST(InstallJournal, SafeTextWriter)
{
    const fs::path dir = test::storeScratch();
    // Nothing here creates the "state" folder; the first write has to make it.
    const std::string path = (dir / "state" / "included-library.json").string();
    ASSERT_TRUE(includedreceipt::writeText(path, "first", nullptr, true));
    EXPECT_EQ(test::readWhole(path), "first");
    // The lock file left by the first write does not block this one, even without waiting. What
    // counts is a lock held on the file, not the file's presence.
    ASSERT_TRUE(includedreceipt::writeText(path, "second", nullptr, false));
    EXPECT_EQ(test::readWhole(path), "second");
    EXPECT_TRUE(fs::exists(path + ".lock"));  // the lock file stays

    // Through a linked folder or onto a link: refused, nothing touched.
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    EXPECT_FALSE(includedreceipt::writeText((dir / "linked" / "x.json").string(), "x", nullptr, true));
    EXPECT_FALSE(fs::exists(dir / "real" / "x.json"));
    test::writeWhole(dir / "target.json", "kept");
    // The link sits in an ordinary folder, so this covers the last path component, where the case
    // above covers a parent. Following it would overwrite target.json.
    fs::create_symlink(dir / "target.json", dir / "state" / "link.json");
    EXPECT_FALSE(includedreceipt::writeText((dir / "state" / "link.json").string(), "x", nullptr, true));
    EXPECT_EQ(test::readWhole(dir / "target.json"), "kept");

    // Another process holds the lock: without waiting, one try and the old file stays.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = -1;
        // Locks the same ".lock" path that writeText uses for this file; the descriptor stays open
        // so that the lock lasts until the child exits.
        const bool held = lockFileExclusive(fd, path + ".lock", nullptr, {});
        (void) !write(ready[1], held ? "y" : "n", 1);
        char go = 0;
        (void) !read(release[0], &go, 1);
        // Ends the child without running the parent's exit handlers or flushing its copied output
        // buffers. The exit also closes fd and so drops the lock.
        _exit(0);
    }
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');
    EXPECT_FALSE(includedreceipt::writeText(path, "third", nullptr, false));
    EXPECT_EQ(test::readWhole(path), "second");
    // This call is allowed to wait, but the child lets go only after the byte sent below. The
    // cancel flag, already set, is what ends the wait.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(includedreceipt::writeText(path, "third", &cancel, true));
    (void) !write(release[1], "g", 1);
    int status = 0;
    // Once the child has been reaped its lock is gone, so the next write must succeed.
    waitpid(child, &status, 0);
    EXPECT_TRUE(includedreceipt::writeText(path, "third", nullptr, true));
    EXPECT_EQ(test::readWhole(path), "third");
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // Covers the successful writes as well as those refused for the link, the held lock and the
    // cancel: none may leave a temporary file beside the target.
    for (const auto& e : fs::directory_iterator(dir / "state"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace kv6::core::store
