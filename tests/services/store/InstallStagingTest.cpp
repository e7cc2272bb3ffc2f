// The private install staging: creation, ownership, adoption, links, the recovery
// storage, the update record names, and two processes contending for "install.lock".
#include "services/store/InstallStaging.h"

#include "StoreFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

// Runs prepareInstallStaging against real folders below a scratch directory and checks both the
// answer and what is left on disk. The helper prepare makes one attempt and hands back copies of
// the results, and withPredecessor supplies a manifest that records an earlier version of its
// file. The tests lay out folders, markers or links first and then call these, so a refusal is
// judged by its error text and by the files it did not touch. In the contention test a forked
// child keeps the lock while the parent waits, steered by one-byte messages over two pipes.
juce::File fileOf(const fs::path& p)
{
    return juce::File(juce::String(p.string()));
}

// Outlives the InstallStaging it came from. locked keeps the order in which the folders were
// listed, which RecoveryStorage checks by index.
struct Prepared {
    bool ok;
    std::string error;
    std::vector<juce::File> locked;
};

// The InstallStaging is local and ends with the call, so the same root can be prepared again at
// once. Keeping it alive here would leave later calls waiting for its lock. With a null cancel
// nothing can cut that wait short.
Prepared prepare(const fs::path& root, bool create, const PackManifest& manifest = {}, std::atomic<bool>* cancel = nullptr)
{
    InstallStaging staging;
    std::string error;
    const bool ok = prepareInstallStaging(fileOf(root), manifest, cancel, create, staging, error);
    return {ok, error, staging.lockedFolders};
}

// One installed file of 10 bytes with one previous version of 5 bytes. The two hashes differ,
// because the pair of them goes into the name of the update record folder.
PackManifest withPredecessor()
{
    PackManifest m;
    m.packId = "included-library";
    m.installedFiles = {{"Sub/K.zem", 10, std::string(64, 'a'), {{5, std::string(64, 'b')}}}};
    return m;
}

TEST(InstallStaging, CreatesOwnsAndAdopts)
{
    const fs::path dir = test::storeScratch();
    const fs::path root = dir / "Zem Files";
    const fs::path staging = root / ".kv6-install";

    // Without create a missing staging folder is no error: the call succeeds, locks nothing and
    // makes nothing.
    const Prepared none = prepare(root, false);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.locked.empty());
    EXPECT_FALSE(fs::exists(staging));

    const Prepared fresh = prepare(root, true);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    ASSERT_EQ(fresh.locked.size(), 1u);
    EXPECT_EQ(fresh.locked[0].getFullPathName().toStdString(), staging.string());
    EXPECT_EQ(test::readWhole(staging / "owner.txt"), std::string(kOwnerMarkerText) + "\r\n");
    // The marker text is 43 bytes and CR LF adds two. The literal size catches a change to the
    // constant itself, which the comparison above would follow unnoticed.
    EXPECT_EQ(fs::file_size(staging / "owner.txt"), 45u);
    EXPECT_EQ(fs::file_size(staging / "install.lock"), 0u);
    EXPECT_TRUE(prepare(root, false).ok);  // owned: used again, with or without create

    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes (no marker unless listed)
        bool ok;
        const char* error;
        bool markerWritten;
    };
    // Without a marker, a folder is adopted only if it holds nothing but an empty install.lock or
    // an unfinished owner.txt.tmp; one hidden file or one byte in the lock is enough to refuse it.
    // With a valid marker other contents such as member.bin do not matter, and blanks or a bare LF
    // after the text are accepted.
    const std::vector<Row> rows = {
        {"only an empty lock", {{"install.lock", ""}}, true, "", true},
        {"empty folder", {}, true, "", true},
        {"a marker write cut off", {{"install.lock", ""}, {"owner.txt.tmp", "Kolvaren 6 priv"}}, true, "", true},
        {"a stray hidden file", {{"install.lock", ""}, {".x", ""}}, false, "install staging is not owned by Kolvaren", false},
        {"a lock that is not empty", {{"install.lock", "x"}}, false, "install staging is not owned by Kolvaren", false},
        {"marker with trailing blanks", {{"owner.txt", std::string(kOwnerMarkerText) + "  \t"}}, true, "", false},
        {"marker with LF", {{"owner.txt", std::string(kOwnerMarkerText) + "\n"}, {"member.bin", "x"}}, true, "", false},
        {"marker with other text",
         {{"owner.txt", "Kolvaren 6 private store install staging v2\r\n"}},
         false,
         "install staging is not owned by Kolvaren",
         false},
    };
    for (const Row& row : rows) {
        // The row's text doubles as its folder name, so it must be unique and contain no slash.
        const fs::path r = dir / "rows" / row.what;
        fs::create_directories(r / ".kv6-install");
        for (const auto& [name, bytes] : row.files)
            test::writeWhole(r / ".kv6-install" / name, bytes);
        // Taken before the call, so that an accepted marker with a bare LF is also shown to keep
        // its bytes and not be rewritten with CR LF.
        const std::string before = fs::exists(r / ".kv6-install" / "owner.txt") ? test::readWhole(r / ".kv6-install" / "owner.txt") : "";
        const Prepared p = prepare(r, true);
        EXPECT_EQ(p.ok, row.ok) << row.what;
        EXPECT_EQ(p.error, row.error) << row.what;
        const std::string after = fs::exists(r / ".kv6-install" / "owner.txt") ? test::readWhole(r / ".kv6-install" / "owner.txt") : "";
        if (row.markerWritten) {
            EXPECT_EQ(after, std::string(kOwnerMarkerText) + "\r\n") << row.what;
            EXPECT_FALSE(fs::exists(r / ".kv6-install" / "owner.txt.tmp")) << row.what;
        } else {
            EXPECT_EQ(after, before) << row.what;  // refused folders are left untouched
        }
    }
}

TEST(InstallStaging, LinksAndUnsafeRoots)
{
    const fs::path dir = test::storeScratch();
    EXPECT_EQ(prepare("/", true).error, "unsafe library recovery path");

    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    EXPECT_EQ(prepare(dir / "linked", true).error, "unsafe library recovery path");
    EXPECT_FALSE(fs::exists(dir / "real" / ".kv6-install"));

    fs::create_directories(dir / "lib1");
    fs::create_directories(dir / "elsewhere");
    // Here the root is a real folder and only the staging folder is a link; following it would put
    // the lock or the marker into elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", dir / "lib1" / ".kv6-install");
    EXPECT_EQ(prepare(dir / "lib1", true).error, "unsafe library recovery path");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    fs::create_directories(dir / "lib2" / ".kv6-install");
    test::writeWhole(dir / "lib2" / ".kv6-install" / "owner.txt", std::string(kOwnerMarkerText) + "\r\n");
    // The link dangles: opening it with creation allowed would make target.lock, so the absence of
    // that file proves the link was not followed. The marker is valid, which leaves the lock as
    // the only reason to refuse.
    fs::create_symlink(dir / "target.lock", dir / "lib2" / ".kv6-install" / "install.lock");
    EXPECT_EQ(prepare(dir / "lib2", true).error, "could not reserve install staging");
    EXPECT_FALSE(fs::exists(dir / "target.lock"));
}

TEST(InstallStaging, RecoveryStorage)
{
    const fs::path dir = test::storeScratch();
    const PackManifest manifest = withPredecessor();
    const juce::File record =
        updateRecordFolder(fileOf(dir / ".Lib.kv6-install"), manifest.installedFiles[0], manifest.installedFiles[0].previousVersions[0]);

    fs::create_directories(dir / "Lib");
    // The folder "other" is not the record name derived from this manifest, so the storage beside
    // the library holds nothing that this install would need.
    fs::create_directories(dir / ".Lib.kv6-install" / "updates" / "other");
    const Prepared ignored = prepare(dir / "Lib", true, manifest);
    ASSERT_TRUE(ignored.ok) << ignored.error;
    EXPECT_EQ(ignored.locked.size(), 1u);  // an unowned storage is not used

    // Now the very record of this manifest exists in a storage without a marker. Passing it over
    // would ignore recovery data, so the whole call fails.
    ASSERT_TRUE(record.createDirectory());
    EXPECT_EQ(prepare(dir / "Lib", true, manifest).error, "library recovery storage is not owned by Kolvaren");

    test::writeWhole(dir / ".Lib.kv6-install" / "owner.txt", std::string(kOwnerMarkerText) + "\r\n");
    const Prepared owned = prepare(dir / "Lib", true, manifest);
    ASSERT_TRUE(owned.ok) << owned.error;
    ASSERT_EQ(owned.locked.size(), 2u);
    EXPECT_EQ(owned.locked[0].getFileName(), ".Lib.kv6-install");  // the recovery storage first
    EXPECT_EQ(owned.locked[1].getFileName(), ".kv6-install");
}

TEST(InstallStaging, UpdateRecordNames)
{
    const juce::File base("/x/.kv6-install");
    const InstalledFile lower{"Sub/Kick.zem", 10, std::string(64, 'a'), {}};
    const InstalledFile upper{"Sub/Kick.zem", 10, std::string(64, 'A'), {}};
    const InstalledFile otherCase{"sub/kick.zem", 10, std::string(64, 'a'), {}};
    const PreviousVersion previous{5, std::string(64, 'b')};
    const juce::File record = updateRecordFolder(base, lower, previous);
    EXPECT_EQ(record.getParentDirectory().getFullPathName(), "/x/.kv6-install/updates");
    // Each part is preceded by its length: "Sub/Kick.zem" has 12 characters, each hash 64. The
    // sizes 10 and 5 are not part of the name. Hashes count the same in either letter case, while
    // the path keeps its case.
    const std::string expected =
        test::sha256Text("12:Sub/Kick.zem64:" + std::string(64, 'a') + "64:" + std::string(64, 'b'));
    EXPECT_EQ(record.getFileName().toStdString(), expected);
    EXPECT_EQ(updateRecordFolder(base, upper, PreviousVersion{5, std::string(64, 'B')}), record);
    EXPECT_NE(updateRecordFolder(base, otherCase, previous), record);
}

// A second process holding "install.lock": this run waits, a cancel ends its wait, and
// it proceeds once the other lets go.
TEST(InstallStaging, TwoProcessesContendForTheLock)
{
    const fs::path root = test::storeScratch() / "Zem Files";
    ASSERT_TRUE(prepare(root, true).ok);
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // Forked before this test starts any thread, so the child begins with a complete copy of a
    // single-threaded test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must stay in scope until _exit: the child then blocks in read with the lock held, and
        // the end of the process lets it go.
        InstallStaging held;
        std::string error;
        const bool ok = prepareInstallStaging(fileOf(root), {}, nullptr, true, held, error);
        const char said = ok ? 'y' : 'n';
        (void) !write(fromChild[1], &said, 1);
        char go = 0;
        (void) !read(toChild[0], &go, 1);
        // Leaves without returning into the test runner, which would otherwise go on running in
        // two processes.
        _exit(ok ? 0 : 1);
    }
    char said = 0;
    // Blocks until the child has reported, so the lock is known to be held before the parent tries
    // it.
    ASSERT_EQ(read(fromChild[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');

    int waits = 0, fd = -1;
    std::atomic<bool> cancel{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    // The wait lasts about 200 ms, yet the callback is expected once: it announces the start of
    // waiting, not each new try.
    EXPECT_FALSE(lockFileExclusive(fd, (root / ".kv6-install" / "install.lock").string(), &cancel, [&] { ++waits; }));
    raiser.join();
    EXPECT_EQ(waits, 1);
    EXPECT_GE(fd, 0);  // opened, so its owner closes it
    ::close(fd);
    cancel = true;
    EXPECT_EQ(prepare(root, true, {}, &cancel).error, "could not reserve install staging");

    // The main thread is about to block in prepare, so the byte that frees the child has to come
    // from another thread.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void) !write(toChild[1], "g", 1);
    });
    const Prepared after = prepare(root, true);  // waits for the other process
    releaser.join();
    EXPECT_TRUE(after.ok) << after.error;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fdToClose : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        ::close(fdToClose);
}

// Root reads any folder; the unprivileged rerun of this case checks the refusal.
TEST(InstallStaging, UnreadableStagingIsNotAdopted)
{
    KV6_SKIP_IF_ROOT();
    const fs::path root = test::storeScratch() / "Zem Files";
    // Mode 0300 allows creating files but not listing them. The marker could therefore be written,
    // and its absence shows a decision, not a failed write.
    fs::create_directories(root / ".kv6-install");
    ::chmod((root / ".kv6-install").c_str(), 0300);
    const Prepared p = prepare(root, true);
    ::chmod((root / ".kv6-install").c_str(), 0700);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "install staging is not owned by Kolvaren");
    EXPECT_FALSE(fs::exists(root / ".kv6-install" / "owner.txt"));
}

}  // namespace
}  // namespace kv6::core::store
