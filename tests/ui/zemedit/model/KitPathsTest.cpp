// Path keys and the save-folder check against real folders, and the commit of a
// temporary kit file with the disk's answers scripted: whatever fails, the target
// keeps its bytes.
#include "runtime/FileOps.h"
#include "support/TestEnv.h"
#include "ui/zemedit/model/KitPaths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6::test {
namespace {

using namespace ui::zemedit::logic;

// Paths are compared by a normalised key: backslashes become slashes, trailing separators go, and
// a relative path is put under the working directory.
TEST(KitPaths, SamePathByKey)
{
    // Read at run time, so the relative case holds wherever the tests are started.
    const std::string cwd = juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString();
    EXPECT_EQ(pathKey("/kits/a/"), "/kits/a");
    EXPECT_EQ(pathKey("/kits\\a\\\\"), "/kits/a");
    // Trimming has to stop at the root, whose key would otherwise be empty.
    EXPECT_EQ(pathKey("/"), "/");
    EXPECT_EQ(pathKey("rel/k.zem"), cwd + "/rel/k.zem");
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // An empty path is the same as nothing, not even another empty path, so two unset paths never
    // count as one file.
    const Case cases[] = {
        {"/kits/Kick.zem", "/kits/Kick.zem", true},
        {"/kits/a", "/kits/a/", true},
        {"/kits/a", "/kits/a///", true},
        {"/kits\\a", "/kits/a", true},
        {"/kits/./b/../a", "/kits/a", true},
        // Two files on this file system: a save over one never touches the other.
        {"/kits/Kick.zem", "/kits/kick.zem", false},
        {"/KITS/a", "/kits/a", false},
        {"/kits/a", "/kits/ab", false},
        {"", "", false},
        {"/kits/a", "", false},
        {"", "/kits/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSamePath(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(KitPaths, InsideAFolder)
{
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // Containment goes by whole path components, not by leading characters. The root rows matter
    // because its path already ends in a slash: appending another before comparing would look for
    // "//" and miss /anything.
    const Case cases[] = {
        {"/kits/a", "/kits/a", true},       // the folder itself
        {"/kits/a/k.zem", "/kits/a", true}, // a file in it
        {"/kits/a/b/c/k.zem", "/kits/a/", true},
        {"/kits\\a\\k.zem", "/kits/a", true},
        {"/kits/ab", "/kits/a", false},     // a name that merely starts the same
        {"/kits/ab/k.zem", "/kits/a", false},
        {"/kits", "/kits/a", false},
        {"/kits/A/k.zem", "/kits/a", false},
        {"/anything", "/", true},
        {"/", "/", true},
        {"", "/kits", false},
        {"/kits/a", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameOrInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// The first argument is a root that is refused together with all below it, the second the folder
// asked about. That folder must exist and be a directory.
TEST(KitPaths, UsableSaveFolders)
{
    const std::string dir = makeTempDir("save");
    const std::string unsaved = dir + "/Unsaved";
    ASSERT_EQ(::mkdir(unsaved.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((unsaved + "/one").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/Unsaved kits").c_str(), 0755), 0);
    writeFile(dir + "/file.zem", "x");
    EXPECT_TRUE(isUsableSaveFolder(unsaved, dir));
    EXPECT_TRUE(isUsableSaveFolder(unsaved, dir + "/"));
    EXPECT_TRUE(isUsableSaveFolder(unsaved, dir + "/Unsaved kits"));  // beside it, not inside
    EXPECT_TRUE(isUsableSaveFolder("", dir));                         // no refused root
    EXPECT_FALSE(isUsableSaveFolder(unsaved, unsaved));
    EXPECT_FALSE(isUsableSaveFolder(unsaved, unsaved + "/one"));
    EXPECT_FALSE(isUsableSaveFolder(unsaved, dir + "/file.zem"));  // a file
    EXPECT_FALSE(isUsableSaveFolder(unsaved, dir + "/missing"));
    EXPECT_FALSE(isUsableSaveFolder(unsaved, ""));
}

TEST(KitPaths, ReadOnlyFolderIsNotUsable)
{
    // Root can write whatever the permission bits say, so the folder would count as usable and the
    // check would fail.
    KV6_SKIP_IF_ROOT();
    const std::string dir = makeTempDir("readonly");
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    // EXPECT rather than ASSERT, so the write permission is given back even when this fails.
    EXPECT_FALSE(isUsableSaveFolder("", dir));
    ::chmod(dir.c_str(), 0755);
}

// The disk's answers for the temporary file: its open fails, or its sync stays busy.
struct Disk {
    // Static, because the functions handed to the hooks have no object to read from. The values
    // outlive a test, so SetUp clears them.
    static inline std::string failOpen, busy;
    // No mode is passed on, so this can only stand in for opens without O_CREAT.
    static int open(const char* path, int flags)
    {
        if (failOpen == path) {
            errno = EIO;
            return -1;
        }
        return ::open(path, flags);
    }
    // A sync gets only a descriptor, so the path is recovered from the link the kernel keeps under
    // /proc/self/fd.
    static int sync(int fd)
    {
        char link[64];
        char target[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink adds no terminator; the returned length bounds the string built from it. The
        // link holds the resolved path, so busy matches only if it is absolute and free of
        // symlinks.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && busy == std::string(target, static_cast<std::size_t>(n))) {
            errno = EBUSY;
            return -1;
        }
        return ::fsync(fd);
    }
    // Returns at once, so retries on a busy disk cost the test no time.
    static void sleep(unsigned) {}
};

// The two files start with different bytes, so reading the target tells whether the commit took
// place. They share a folder, which keeps the rename within one file system.
class CommitTempFile : public ::testing::Test {
protected:
    std::string dir, temp, target;
    void SetUp() override
    {
        dir = makeTempDir("commit");
        temp = dir + "/Kick.zem.kv6tmp";
        target = dir + "/Kick.zem";
        writeFile(target, "old kit");
        writeFile(temp, "new kit");
        Disk::failOpen.clear();
        Disk::busy.clear();
        core::testhooks::setSyncOps({&Disk::open, &Disk::sync, &Disk::sleep});
    }
    // The hooks are global to the process; left in place they would reach later tests.
    void TearDown() override { core::testhooks::setSyncOps(core::testhooks::systemSyncOps()); }
};

TEST_F(CommitTempFile, ReplacesTheTarget)
{
    {
        // The owner is destroyed before the checks below, which shows that its cleanup leaves the
        // renamed file alone.
        ScopedTempFile owner(temp);
        const auto r = commitTempFile(temp, target);
        ASSERT_TRUE(r.ok()) << r.message();
    }
    EXPECT_EQ(readFile(target), "new kit");
    EXPECT_FALSE(juce::File(temp).exists());
    // A file system that stays busy still gets the rename.
    writeFile(temp, "newer kit");
    // Each sync of the temporary file now answers EBUSY, however often it is tried.
    Disk::busy = temp;
    ASSERT_TRUE(commitTempFile(temp, target).ok());
    EXPECT_EQ(readFile(target), "newer kit");
}

TEST_F(CommitTempFile, FailuresLeaveTheTargetAlone)
{
    // A failed open and a missing file give this same text, which names both paths.
    const std::string syncText = "sync of '" + temp + "' failed; '" + target + "' is unchanged";
    {
        ScopedTempFile owner(temp);
        Disk::failOpen = temp;
        const auto r = commitTempFile(temp, target);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.code(), fmt::ErrorCode::WriteIo);
        EXPECT_EQ(r.message(), syncText);
        EXPECT_EQ(readFile(target), "old kit");
        EXPECT_TRUE(juce::File(temp).exists());  // the commit leaves it to its owner
    }
    // The owner's destructor has run by now and removed the file the commit left behind.
    EXPECT_FALSE(juce::File(temp).exists());
    // With the scripted failure off, the next commit meets a file that is really missing.
    Disk::failOpen.clear();

    // The temporary file vanished before the commit.
    const auto gone = commitTempFile(temp, target);
    EXPECT_EQ(gone.message(), syncText);
    EXPECT_EQ(readFile(target), "old kit");

    // The rename fails: the target is a folder with something in it.
    const std::string folder = dir + "/Snare.zem";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/inside", "x");
    writeFile(temp, "new kit");
    // The sync succeeds here, so the message is the rename's and names only the target.
    const auto renamed = commitTempFile(temp, folder);
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.code(), fmt::ErrorCode::WriteIo);
    EXPECT_EQ(renamed.message(), "rename to '" + folder + "' failed");
    EXPECT_EQ(readFile(folder + "/inside"), "x");
}

TEST(KitPaths, UserZemsIsInsideTheUsersKitFolder)
{
    const juce::File zems = ui::zemedit::userZemsFolder();
    EXPECT_EQ(zems.getFileName(), "User Zems");
    EXPECT_EQ(zems.getParentDirectory().getFileName(), "Zem Files");
    // Holds only where the home folder used by the tests has no such folder yet.
    EXPECT_FALSE(zems.exists());  // reading it creates nothing
}

}  // namespace
}  // namespace kv6::test
