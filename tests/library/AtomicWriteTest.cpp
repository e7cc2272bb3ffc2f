/*
 * Checks that a save either replaces its target whole or leaves the old content in place, with no
 * temporary left in the folder. Each test saves into a temporary folder through
 * writeFileAtomically and then reads back what is on disk. The failure cases also compare the
 * returned message and the errno kept in the I/O failure record. That record and the sync hooks
 * outlive a single call, so the fixture clears the one before each test and restores the other
 * after it.
 */
#include "Folders.h"

#include "library/core/AtomicWrite.h"
#include "runtime/FileOps.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using kv6::core::writeFileAtomically;
using kv6::test::library::listFolder;
using Names = std::vector<std::string>;

// The pointer borrows the string's storage. With a literal, as in bytesOf("x"), the temporary
// string lives just until the end of the full call expression, so don't store the result.
const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override { kv6::core::clearIoFailureRecord(); }
    // Runs even when an ASSERT leaves the test early, so a failing sync stub can't reach the next
    // test.
    void TearDown() override { kv6::core::testhooks::setSyncOps(kv6::core::testhooks::systemSyncOps()); }
    const std::string dir = kv6::test::makeTempDir("atomic");
};

TEST_F(AtomicWrite, ReplacesTheTargetAndZeroBytesMakeAnEmptyFile)
{
    const std::string target = dir + "/library.kvidx";
    kv6::test::writeFile(target, "old content");
    const std::string text = "new";
    ASSERT_TRUE(writeFileAtomically(target, bytesOf(text), text.size()).ok());
    EXPECT_EQ(kv6::test::readFile(target), "new");
    const auto empty = writeFileAtomically(target, static_cast<const std::uint8_t*>(nullptr), 0);
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_EQ(kv6::test::readFile(target), "");
    // The lock file stays after a successful save; it's the temporary that must be gone.
    EXPECT_EQ(listFolder(dir), (Names {"library.kvidx", "library.kvidx.lock"}));
}

TEST_F(AtomicWrite, AMissingFolderCreatesNothing)
{
    const std::string target = dir + "/missing/library.kvfav";
    const auto r = writeFileAtomically(target, bytesOf("x"), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::WriteIo);
    // The writer's first file next to the target is its lock file.
    EXPECT_EQ(r.message(), "cannot create '" + target + ".lock'");
    EXPECT_EQ(kv6::core::ioFailureRecord().errorNumber, ENOENT);
    EXPECT_TRUE(listFolder(dir).empty());
}

TEST_F(AtomicWrite, ATemporaryThatCannotBeCreatedIsNamed)
{
    // Root ignores the folder's permission bits, so the 0555 below would stop nothing.
    KV6_SKIP_IF_ROOT();
    const std::string target = dir + "/library.kvidx";
    kv6::test::writeFile(target, "old");
    // With the lock file already there, the save gets past it in a read-only folder and fails at
    // the temporary instead.
    kv6::test::writeFile(target + ".lock", "");
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const auto r = writeFileAtomically(target, bytesOf("new"), 3);
    ::chmod(dir.c_str(), 0755);
    ASSERT_FALSE(r.ok());
    // The part after the process id isn't fixed, so just the start and the closing quote are
    // compared.
    const std::string prefix = "cannot create '" + target + "-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(r.message().rfind(prefix, 0), 0u) << r.message();
    EXPECT_EQ(r.message().back(), '\'');
    EXPECT_EQ(kv6::core::ioFailureRecord().errorNumber, EACCES);
    EXPECT_EQ(kv6::test::readFile(target), "old");
    EXPECT_EQ(listFolder(dir), (Names {"library.kvidx", "library.kvidx.lock"}));
}

TEST_F(AtomicWrite, AFailedRenameKeepsTheOldTargetAndNoTemporary)
{
    const std::string target = dir + "/library.kvidx";
    // A directory under the target's name makes the final rename fail, after the temporary has
    // been written.
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    kv6::test::writeFile(target + "/inside", "kept");
    const auto r = writeFileAtomically(target, bytesOf("new"), 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::WriteIo);
    EXPECT_EQ(r.message(), "write failed on '" + target + "'");
    EXPECT_NE(kv6::core::ioFailureRecord().errorNumber, 0);
    EXPECT_EQ(kv6::test::readFile(target + "/inside"), "kept");
    EXPECT_EQ(listFolder(dir), (Names {"library.kvidx", "library.kvidx.lock"}));
}

// A file system without fsync fails every save, as the index's rule says; the
// hub's back-off retries later. Failures of the sync itself fail it too.
TEST_F(AtomicWrite, ASyncThatIsUnsupportedOrFailsFailsTheSave)
{
    // Static, so the lambda can read it without a capture.
    static int syncErrno = 0;
    kv6::core::testhooks::SyncOps ops = kv6::core::testhooks::systemSyncOps();
    ops.syncDescriptor = [](int) {
        errno = syncErrno;
        return -1;
    };
    kv6::core::testhooks::setSyncOps(ops);
    const std::string target = dir + "/library.kvfav";
    kv6::test::writeFile(target, "old");
    for (const int error : {ENOTSUP, EINVAL, EIO}) {
        SCOPED_TRACE(error);
        syncErrno = error;
        // Otherwise the errno of the previous round could pass for this one.
        kv6::core::clearIoFailureRecord();
        const auto r = writeFileAtomically(target, bytesOf("new"), 3);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "write failed on '" + target + "'");
        EXPECT_EQ(kv6::core::ioFailureRecord().errorNumber, error);
        EXPECT_EQ(kv6::test::readFile(target), "old");
        EXPECT_EQ(listFolder(dir), (Names {"library.kvfav", "library.kvfav.lock"}));
    }
}

}  // namespace
