/*
 * Exercises the file layer on real files in a temporary folder: opening for writing with its
 * fall-backs, exclusive creation, syncing, renaming, locking, and the atomic write that builds on
 * such steps. Results are read from the returned value or code, from the files left in the folder,
 * and from a per-thread failure record that keeps the first error until it is cleared. Sync errors
 * are scripted through replaceable system calls, which the fixture puts back after a test. Waiting
 * for a lock and killed writers are tested with forked children, kept in step by bytes sent
 * through pipes.
 */
#include "runtime/FileOps.h"
#include "runtime/LeftoverTemporaries.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace kv6::core;

std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileOps : public ::testing::Test {
protected:
    // The record keeps its first failure and belongs to the thread, and the tests share a thread,
    // so an old error would hide the next one without this clearing.
    void SetUp() override { clearIoFailureRecord(); dir = kv6::test::makeTempDir("files"); }
    void TearDown() override { kv6::core::testhooks::setSyncOps(kv6::core::testhooks::systemSyncOps()); }
    std::string dir;
};

TEST_F(FileOps, MakeDirectory)
{
    EXPECT_TRUE(makeDirectory(dir + "/new"));
    // A folder that already exists counts as success and leaves the record at 0.
    EXPECT_TRUE(makeDirectory(dir + "/new"));
    EXPECT_EQ(ioFailureRecord().errorNumber, 0);

    EXPECT_FALSE(makeDirectory(dir + "/missing/child"));  // parents are not created
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
    EXPECT_EQ(ioFailureRecord().directoryFlag, 1);

    // Without this the earlier ENOENT would stay in the record and EEXIST would not be seen.
    // EEXIST is a failure here because a file, not a folder, has the name.
    clearIoFailureRecord();
    kv6::test::writeFile(dir + "/file", "x");
    EXPECT_FALSE(makeDirectory(dir + "/file"));
    EXPECT_EQ(ioFailureRecord().errorNumber, EEXIST);
    EXPECT_EQ(ioFailureRecord().directoryFlag, 1);
    EXPECT_EQ(ioFailureRecord().pathLength, utf16Length(dir + "/file"));
}

TEST_F(FileOps, FirstFailureWinsAndPathLengthCountsUtf16Units)
{
    recordIoFailure(0, "ignored");
    EXPECT_EQ(ioFailureRecord().errorNumber, 0);
    // The three characters take 1 + 3 + 4 bytes but 1 + 1 + 2 UTF-16 units, so the length is 4.
    // The EACCES that follows changes neither number, length nor folder flag.
    recordIoFailure(ENOENT, "a\xE2\x82\xAC\xF0\x9F\x98\x80");  // a, euro sign, one astral character
    recordIoFailure(EACCES, "longer path", true);
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
    EXPECT_EQ(ioFailureRecord().pathLength, 4u);
    EXPECT_EQ(ioFailureRecord().directoryFlag, 0);
    // Application errors have a slot of their own with the same first-wins rule: 8401 is taken
    // although ENOENT is already recorded, and 8251 is not.
    recordAppError(8401);
    recordAppError(8251);
    EXPECT_EQ(ioFailureRecord().appErrorNumber, 8401u);
}

TEST_F(FileOps, RecordIsPerThread)
{
    recordIoFailure(EIO, "x");
    int seen = -1;
    std::thread([&] { seen = ioFailureRecord().errorNumber; }).join();
    EXPECT_EQ(seen, 0);
}

TEST_F(FileOps, OpenForWritingTruncatesDirectly)
{
    std::string path = dir + "/a.tmp";
    kv6::test::writeFile(path, "old content");
    int status = -1;
    FileHandle f = openForWriting(path, &status);
    ASSERT_TRUE(f);
    EXPECT_EQ(status, 0);
    std::fputs("new", f.get());
    f.reset();
    EXPECT_EQ(kv6::test::readFile(path), "new");
}

TEST_F(FileOps, OpenForWritingMakesReadOnlyFileOwnerWritable)
{
    KV6_SKIP_IF_ROOT();
    std::string path = dir + "/ro.tmp";
    kv6::test::writeFile(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    int status = -1;
    FileHandle f = openForWriting(path, &status);
    ASSERT_TRUE(f);
    // Status 1 marks the way in by a changed mode: 0444 becomes 0644, with the owner's write bit
    // added and the rest kept. Root could open the file as it is, so the test is skipped for root.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(ioFailureRecord().errorNumber, 0);  // the fall-back worked: nothing is left behind
}

TEST_F(FileOps, OpenForWritingFallsBackToAUniqueSibling)
{
    // A folder in the way cannot be opened, made writable or removed as a file.
    std::string path = dir + "/blocked";
    ASSERT_TRUE(makeDirectory(path));
    // openForWriting changes path to the name it really opened, so the wanted name has to be
    // copied first for the pattern.
    const std::string original = path;
    int status = -1;
    FileHandle f = openForWriting(path, &status);
    ASSERT_TRUE(f);
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(std::regex_match(path, std::regex(original + "-" + std::to_string(getpid()) + "-[0-9a-f]+-[0-9]+")))
        << path;
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(ioFailureRecord().errorNumber, 0);
}

TEST_F(FileOps, OpenForWritingReportsFirstFailureWhenNothingWorks)
{
    std::string path = dir + "/missing/x.tmp";
    int status = -1;
    EXPECT_FALSE(openForWriting(path, &status));
    EXPECT_EQ(path, dir + "/missing/x.tmp");
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
}

// The exclusive form: what is at the wanted name decides the code, and nothing
// already there is ever opened, truncated or followed.
TEST_F(FileOps, ExclusiveOpenForWritingCodes)
{
    enum class InTheWay { Nothing, RegularFile, Folder, Link };
    struct Case {
        const char* name;
        InTheWay inTheWay;
        int mode;
        int code;
        mode_t permissions;
    };
    // A free name gives code 0, a leftover regular file gives way to new content under the same
    // name with code 2, and a folder or link is left alone while a unique sibling is opened with
    // code 3. Independently of that, mode 1 gives 0644 and mode 0 gives 0600.
    const Case cases[] = {
        {"free", InTheWay::Nothing, 1, 0, 0644},
        {"leftover", InTheWay::RegularFile, 0, 2, 0600},
        {"folder", InTheWay::Folder, 1, 3, 0644},
        {"link", InTheWay::Link, 0, 3, 0600},
    };
    // Fixes the process umask, so that the 0644 expected for mode 1 does not depend on the shell
    // that started the tests.
    umask(022);
    const std::string victim = dir + "/victim";
    kv6::test::writeFile(victim, "keep me");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wanted = dir + "/" + c.name + ".kv6export.tmp";
        if (c.inTheWay == InTheWay::RegularFile)
            kv6::test::writeFile(wanted, "stale");
        if (c.inTheWay == InTheWay::Folder) {
            ASSERT_TRUE(makeDirectory(wanted));
        }
        if (c.inTheWay == InTheWay::Link) {
            ASSERT_EQ(symlink(victim.c_str(), wanted.c_str()), 0);
        }

        std::string path = wanted;
        int code = -1;
        FileHandle f = openForWriting(path, &code, c.mode);
        ASSERT_TRUE(f);
        EXPECT_EQ(code, c.code);
        if (c.code == 3)
            EXPECT_TRUE(std::regex_match(path, std::regex(wanted + "-" + std::to_string(getpid()) + "-[0-9a-f]+-[0-9]+")))
                << path;
        else
            EXPECT_EQ(path, wanted);
        std::fputs("new", f.get());
        f.reset();
        EXPECT_EQ(kv6::test::readFile(path), "new");
        EXPECT_EQ(modeOf(path), c.permissions);
        EXPECT_EQ(ioFailureRecord().errorNumber, 0);  // the abandoned attempts left nothing behind
    }
    // The link and what it points at are as they were.
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/link.kv6export.tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(kv6::test::readFile(victim), "keep me");

    // A failure recorded before the call is kept through a success.
    recordIoFailure(EIO, "earlier");
    // The loop's first case left this file behind, so the call takes the leftover way and returns
    // 2 while EIO stays recorded.
    std::string again = dir + "/free.kv6export.tmp";
    int code = -1;
    EXPECT_TRUE(openForWriting(again, &code, 1));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(ioFailureRecord().errorNumber, EIO);

    // Nothing can be made in a folder that does not exist: code 4, and the path and
    // the first failure tell what was asked.
    clearIoFailureRecord();
    std::string missing = dir + "/missing/x.kv6export.tmp";
    EXPECT_FALSE(openForWriting(missing, &code, 1));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(missing, dir + "/missing/x.kv6export.tmp");
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
    EXPECT_FALSE(openForWriting(missing, nullptr, 0));  // the code is optional
}

TEST_F(FileOps, ExclusiveOpenForWritingInAReadOnlyFolderTriesOneUniqueName)
{
    KV6_SKIP_IF_ROOT();
    const std::string folder = dir + "/readonly";
    ASSERT_TRUE(makeDirectory(folder));
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    std::string path = folder + "/Take 3.kv6export.tmp";
    const std::regex form(".*-([0-9]+)");
    // smatch keeps iterators into the matched string, which is why first and second are named
    // variables that live as long as the matches are read.
    std::smatch before, after;
    const std::string first = uniqueSiblingName("n");
    int code = -1;
    EXPECT_FALSE(openForWriting(path, &code, 1));
    // uniqueSiblingName and openForWriting draw from one counter. If first got 7, the single
    // attempt takes 8 and this call gets 9; a further attempt would make the difference 3.
    const std::string second = uniqueSiblingName("n");
    ASSERT_TRUE(std::regex_match(first, before, form));
    ASSERT_TRUE(std::regex_match(second, after, form));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(path, folder + "/Take 3.kv6export.tmp");
    EXPECT_EQ(ioFailureRecord().errorNumber, EACCES);
    // Its failure is not "exists", so the attempts stop after the first unique name.
    EXPECT_EQ(std::stoul(after[1]), std::stoul(before[1]) + 2);
    EXPECT_TRUE(listFolder(folder).empty());
    chmod(folder.c_str(), 0755);
}

TEST_F(FileOps, UniqueSiblingNamesDifferAndCount)
{
    const std::regex form("base-([0-9]+)-([0-9a-f]+)-([0-9]+)");
    std::smatch a, b;
    const std::string n1 = uniqueSiblingName("base"), n2 = uniqueSiblingName("base");
    ASSERT_TRUE(std::regex_match(n1, a, form)) << n1;
    ASSERT_TRUE(std::regex_match(n2, b, form)) << n2;
    EXPECT_EQ(a[1], std::to_string(getpid()));
    EXPECT_EQ(std::stoul(b[3]), std::stoul(a[3]) + 1);
}

TEST_F(FileOps, CreateExclusiveNeverOpensAnExistingNameOrLink)
{
    const std::string victim = dir + "/victim";
    kv6::test::writeFile(victim, "keep me");
    const std::string link = dir + "/planted";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);

    EXPECT_FALSE(createExclusive(victim, 0));
    EXPECT_EQ(ioFailureRecord().errorNumber, EEXIST);
    // An exclusive create fails on the link itself and does not go on to the file behind it, so
    // victim keeps its text.
    EXPECT_FALSE(createExclusive(link, 0));
    EXPECT_EQ(kv6::test::readFile(victim), "keep me");

    umask(022);
    EXPECT_TRUE(createExclusive(dir + "/private", 0));
    EXPECT_TRUE(createExclusive(dir + "/shared", 1));
    EXPECT_EQ(modeOf(dir + "/private"), 0600u);
    EXPECT_EQ(modeOf(dir + "/shared"), 0644u);

    // The descriptor is not inherited by programs started later.
    FileHandle f = createExclusive(dir + "/cloexec", 0);
    ASSERT_TRUE(f);
    EXPECT_TRUE(fcntl(fileno(f.get()), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileOps, RenamePathRecordsTheLongerPath)
{
    // The source is the longer path here, so the recorded length is its own and not the target's.
    const std::string from = dir + "/missing-source-with-a-long-name";
    EXPECT_FALSE(renamePath(from, dir + "/t"));
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
    EXPECT_EQ(ioFailureRecord().pathLength, from.size());
}

// Scripted answers for the sync system calls.
struct Script {
    static inline std::vector<int> syncErrors;  // per call: 0 succeeds, else errno
    static inline int openError = 0;            // for every open: 0 opens for real
    static inline std::vector<std::string> opened;
    static inline std::vector<unsigned> sleeps;

    static void reset()
    {
        syncErrors.clear();
        openError = 0;
        opened.clear();
        sleeps.clear();
    }
    static int open(const char* path, int flags)
    {
        opened.emplace_back(path);
        if (openError != 0) {
            errno = openError;
            return -1;
        }
        return ::open(path, flags);
    }
    static int sync(int)
    {
        // Once the list is used up, later syncs succeed, so a test scripts just the first answers
        // and must fill the list again before the next failure.
        if (syncErrors.empty())
            return 0;
        const int e = syncErrors.front();
        syncErrors.erase(syncErrors.begin());
        errno = e;
        return e == 0 ? 0 : -1;
    }
    static void sleep(unsigned ms) { sleeps.push_back(ms); }
    static void install()
    {
        reset();
        kv6::core::testhooks::setSyncOps({ &Script::open, &Script::sync, &Script::sleep });
    }
};

TEST_F(FileOps, FsyncFileClassifiesBySymbolicErrno)
{
    Script::install();
    const std::string path = dir + "/f";
    FileHandle f = createExclusive(path, 0);
    ASSERT_TRUE(f);
    // Result 1 stands for a sync that is not supported, 2 for a real failure. Both leave their
    // errno in the record, so it must be cleared before the next case or the first error would
    // stay.
    const struct {
        int error;
        int result;
    } cases[] = { { 0, 0 }, { EOPNOTSUPP, 1 }, { ENOTSUP, 1 }, { ENOSYS, 1 }, { EINVAL, 1 },
                  { EIO, 2 }, { ENETRESET, 2 } /* Darwin's EOPNOTSUPP number */, { ENOSPC, 2 } };
    for (const auto& c : cases) {
        clearIoFailureRecord();
        Script::syncErrors = { c.error };
        EXPECT_EQ(fsyncFile(f.get(), path), c.result) << c.error;
        EXPECT_EQ(ioFailureRecord().errorNumber, c.error);
    }
}

TEST_F(FileOps, SyncFileToDiskRetriesWhileBusy)
{
    const std::string path = dir + "/f";
    kv6::test::writeFile(path, "x");
    Script::install();

    Script::syncErrors = { EBUSY, EBUSY, 0 };
    EXPECT_EQ(syncFileToDisk(path), 0);
    EXPECT_EQ(Script::sleeps, (std::vector<unsigned> { 100, 100 }));

    Script::reset();
    // Five tries with four waits between them, then it gives up with 3; the sixth answer is not
    // reached.
    Script::syncErrors = { EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, 0 };
    EXPECT_EQ(syncFileToDisk(path), 3);
    EXPECT_EQ(Script::opened.size(), 5u);
    EXPECT_EQ(Script::sleeps.size(), 4u);  // about 400 ms in all

    Script::reset();
    Script::openError = EBUSY;
    EXPECT_EQ(syncFileToDisk(path), 3);

    Script::reset();
    Script::syncErrors = { EBUSY, ENOSYS };
    EXPECT_EQ(syncFileToDisk(path), 1);
    // ENOSYS can stand here just because the busy tries above recorded nothing: with the first
    // failure winning, an EBUSY from them would still be in the record.
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOSYS);

    clearIoFailureRecord();
    Script::reset();
    Script::syncErrors = { EIO };
    EXPECT_EQ(syncFileToDisk(path), 2);
}

TEST_F(FileOps, SyncFileToDiskWithRealCalls)
{
    kv6::test::writeFile(dir + "/f", "x");
    EXPECT_EQ(syncFileToDisk(dir + "/f"), 0);
    EXPECT_EQ(syncFileToDisk(dir + "/missing"), 2);
    EXPECT_EQ(ioFailureRecord().errorNumber, ENOENT);
}

TEST_F(FileOps, ReplaceFileRenamesAndSyncsTheFolder)
{
    Script::install();
    kv6::test::writeFile(dir + "/t.tmp", "new");
    kv6::test::writeFile(dir + "/t", "old");
    EXPECT_TRUE(replaceFile(dir + "/t.tmp", dir + "/t"));
    EXPECT_EQ(kv6::test::readFile(dir + "/t"), "new");
    // A rename is sure to outlast a crash once its folder is synced, so the folder is the one path
    // opened here.
    EXPECT_EQ(Script::opened, (std::vector<std::string> { dir }));

    // The names below are relative, hence the chdir. A target without a separator means the folder
    // ".", and a backslash ends the folder part as a slash would, so sub must exist for the real
    // open behind the script.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const struct {
        std::string target;
        std::string folder;
    } cases[] = { { "plain", "." }, { "sub\\inner", "sub" } };
    ASSERT_TRUE(makeDirectory("sub"));
    for (const auto& c : cases) {
        kv6::test::writeFile("x.tmp", "1");
        Script::reset();
        EXPECT_TRUE(replaceFile("x.tmp", c.target));
        EXPECT_EQ(Script::opened, (std::vector<std::string> { c.folder })) << c.target;
    }

    Script::reset();
    EXPECT_FALSE(replaceFile(dir + "/absent.tmp", dir + "/t"));
    EXPECT_TRUE(Script::opened.empty());
    EXPECT_EQ(kv6::test::readFile(dir + "/t"), "new");
}

TEST(FileNames, IdentifierToFileName)
{
    // Letters, digits, dot, dash and underscore pass; another byte becomes one underscore, so a
    // two-byte character gives two. With its separators gone, "../../etc/passwd" is a single name.
    // "." and ".." would name folders and lose their dots, while "..." is an ordinary name and
    // stays. Empty text gives "_", so that some name results.
    const struct {
        std::string id;
        std::string name;
    } cases[] = {
        { "Kit-01_v2.zem", "Kit-01_v2.zem" },
        { "a/b\\c:d e", "a_b_c_d_e" },
        { "../../etc/passwd", ".._.._etc_passwd" },
        { "..", "__" },
        { ".", "_" },
        { "", "_" },
        { "...", "..." },
        { "Caf\xC3\xA9", "Caf__" },  // every byte outside the set
        { std::string("nul\0x", 5), "nul_x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileNameFromIdentifier(c.id), c.name) << c.id;
}

// Runs body in a child process; returns its exit status.
template <typename F>
pid_t forkChild(F body)
{
    // The parent gets the pid for waitChild. The child leaves by _exit, so that it does not run
    // exit handlers or flush buffered output copied from the parent.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileOps, LockWaitsForAnotherProcess)
{
    const std::string lockPath = dir + "/index.lock";
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = forkChild([&] {
        FileLock lock = FileLock::acquire(lockPath);
        // The byte tells the parent that the lock is held, and the read then keeps the child alive
        // with it until the parent answers. Without the first step the parent might try before the
        // child had the lock.
        char c = lock.held() ? 'L' : 'F';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1)
            return 2;
        return 0;  // exiting releases the lock
    });
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    // Both tries happen while the child holds the lock: one runs out of its limit of 60, the other
    // finds cancel already set.
    EXPECT_FALSE(FileLock::acquire(lockPath, nullptr, 60).held());
    std::atomic<bool> cancel { true };
    EXPECT_FALSE(FileLock::acquire(lockPath, &cancel).held());

    // Let the child go while this process waits without a time limit.
    std::thread release([&] {
        char go = 'g';
        EXPECT_EQ(write(toChild[1], &go, 1), 1);
    });
    FileLock lock = FileLock::acquire(lockPath);
    release.join();
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(waitChild(child), 0);
}

TEST_F(FileOps, LockRefusesASymbolicLink)
{
    kv6::test::writeFile(dir + "/elsewhere", "");
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/t.lock").c_str()), 0);
    // ELOOP is what open reports when told not to follow a link at the end of the path. The file
    // behind the link exists, so the link alone is the cause.
    EXPECT_FALSE(FileLock::acquire(dir + "/t.lock").held());
    EXPECT_EQ(ioFailureRecord().errorNumber, ELOOP);
}

TEST_F(FileOps, ConcurrentAtomicWritersNeverLeaveAMixedOrPartialFile)
{
    const std::string target = dir + "/favourites.json";
    // The two contents differ in letter and length, so a mix or a cut file equals neither. The
    // child writes b while the parent writes a, 25 times each.
    const std::string a(64 * 1024, 'a'), b(48 * 1024, 'b');
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 25; ++i)
            if (!writeFileAtomically(target, content.data(), content.size()))
                return 1;
        return 0;
    };
    const pid_t child = forkChild([&] { return writer(b); });
    EXPECT_EQ(writer(a), 0);
    EXPECT_EQ(waitChild(child), 0);
    const std::string result = kv6::test::readFile(target);
    EXPECT_TRUE(result == a || result == b) << result.size();
    // Only the target and its lock file remain: no temporary file is left behind.
    auto names = listFolder(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "favourites.json", "favourites.json.lock" }));
}

// A writer killed between its temporary's creation and the rename leaves the temporary;
// the next start removes it, never one whose writer still lives or holds the lock, and
// never anything not of the writer's own naming.
TEST_F(FileOps, AKilledWritersTemporaryGoesAtTheNextStartAndNothingElse)
{
    const std::string target = dir + "/library.kvidx";
    kv6::test::writeFile(target, "saved before");
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    // Stops right before its rename, holding the lock and the written temporary.
    const auto stoppedWriter = [&] {
        return forkChild([&] {
            AtomicWriteOptions options;
            // The hook runs with the lock held and the temporary written. The child reports
            // through the pipe and then sleeps until it is killed; the loop is there because pause
            // returns after a handled signal.
            options.beforeRename = [&](const std::string&) {
                const char c = 'T';
                if (write(toParent[1], &c, 1) != 1)
                    _exit(2);
                for (;;)
                    pause();
                return true;
            };
            return writeFileAtomically(target, "never renamed", 13, options) ? 0 : 1;
        });
    };
    const auto temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& name : listFolder(dir))
            if (name.rfind("library.kvidx-", 0) == 0)
                out.push_back(name);
        return out;
    };
    const pid_t first = stoppedWriter();
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(temporaries().size(), 1u);
    const std::string left = temporaries()[0];
    // The temporary's name carries its writer's pid, which lets a dead writer's file be told from
    // a living one's.
    EXPECT_EQ(left.rfind("library.kvidx-" + std::to_string(first) + "-", 0), 0u) << left;

    // Its writer lives and holds the lock: left alone.
    EXPECT_EQ(removeDeadWriterTemporaries(target), 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // Reaping the child matters as well as killing it: until then its pid still exists for the
    // system.
    EXPECT_EQ(waitChild(first), -1);
    EXPECT_EQ(temporaries(), std::vector<std::string>{left});

    // Beside it: names of the writer's form that are no file, or its own process's, or
    // near misses of the form, all from the dead pid.
    const std::string dead = std::to_string(first);
    ASSERT_EQ(mkdir((dir + "/library.kvidx-" + dead + "-ab-2").c_str(), 0755), 0);
    kv6::test::writeFile(dir + "/elsewhere", "kept");
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/library.kvidx-" + dead + "-ab-3").c_str()), 0);
    // Each name misses in one way: the first has this living process's pid, the next lacks the
    // counter, xy is not hex, .bak trails the counter, -6 lacks the hex part, and the last two
    // belong to other targets.
    for (const std::string& name : {"library.kvidx-" + std::to_string(getpid()) + "-ab-4", "library.kvidx-" + dead + "-ab-",
                                    "library.kvidx-" + dead + "-xy-5", "library.kvidx-" + dead + "-ab-6.bak",
                                    "library.kvidx-" + dead + "-6", "library.kvidxx-" + dead + "-ab-7",
                                    "library.kvfav-" + dead + "-ab-8"})
        kv6::test::writeFile(dir + "/" + name, "kept");
    // Counts 8 entries: left, the folder, the link and the five files that share the prefix
    // library.kvidx-. The second writer makes it 9, and 7 remain after both killed writers' files
    // are gone.
    const auto before = temporaries().size();

    // A second writer of the same file, alive and holding the lock: nothing goes yet.
    const pid_t second = stoppedWriter();
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    // left belongs to a dead writer by now, but the second writer has the lock, and while it is
    // held nothing is removed.
    EXPECT_EQ(removeDeadWriterTemporaries(target), 0);
    EXPECT_EQ(temporaries().size(), before + 1);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    EXPECT_EQ(waitChild(second), -1);

    // The next start: both killed writers' temporaries go, the rest stays.
    EXPECT_EQ(removeDeadWriterTemporaries(target), 2);
    const std::vector<std::string> kept = temporaries();
    EXPECT_EQ(kept.size(), before - 1);
    for (const auto& name : kept)
        EXPECT_EQ(name.find("-" + std::to_string(second) + "-"), std::string::npos) << name;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), left), 0);
    EXPECT_EQ(kv6::test::readFile(target), "saved before");
    EXPECT_EQ(kv6::test::readFile(dir + "/elsewhere"), "kept");
    EXPECT_EQ(removeDeadWriterTemporaries(target), 0);
    close(toParent[0]);
    close(toParent[1]);
}

TEST_F(FileOps, AtomicWriteKeepsTheTargetsPermissionsAndCleansUpOnFailure)
{
    const std::string target = dir + "/secret";
    kv6::test::writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The rename puts a new file in the target's place, so the 0600 has to be carried over or the
    // content could become readable to others.
    EXPECT_TRUE(writeFileAtomically(target, "new", 3));
    EXPECT_EQ(kv6::test::readFile(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);

    // A failed sync leaves the old content and no temporary file.
    Script::install();
    Script::syncErrors = { EIO };
    EXPECT_FALSE(writeFileAtomically(target, "newer", 5));
    EXPECT_EQ(kv6::test::readFile(target), "new");
    EXPECT_EQ(ioFailureRecord().errorNumber, EIO);
    EXPECT_EQ(listFolder(dir).size(), 2u);

    EXPECT_FALSE(writeFileAtomically(dir + "/missing/x", "1", 1));
}

}  // namespace

namespace {

// A file system that cannot sync still gets the rename, unless the caller
// insists on the sync; a failed call tells which step failed and on which file.
TEST_F(FileOps, AtomicWriteReportsItsFailedStepAndCanInsistOnTheSync)
{
    const std::string target = dir + "/index";
    kv6::test::writeFile(target, "old");
    Script::install();
    Script::syncErrors = {ENOTSUP};
    EXPECT_TRUE(writeFileAtomically(target, "new", 3));
    EXPECT_EQ(kv6::test::readFile(target), "new");

    AtomicWriteReport report;
    AtomicWriteOptions strict;
    strict.requireSync = true;
    strict.report = &report;
    Script::syncErrors = {ENOTSUP};
    EXPECT_FALSE(writeFileAtomically(target, "newer", 5, strict));
    EXPECT_EQ(report.failed, AtomicWriteReport::Step::Write);
    // The failed sync counts as part of the Write step, and the reported file is the temporary
    // beside the target, not the target.
    EXPECT_EQ(report.file.rfind(target + "-", 0), 0u) << report.file;
    EXPECT_EQ(kv6::test::readFile(target), "new");
    EXPECT_EQ(listFolder(dir).size(), 2u);

    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    kv6::test::writeFile(dir + "/folder/inside", "");
    // A file cannot be renamed over a folder, so the write and its sync succeed and the rename
    // fails.
    EXPECT_FALSE(writeFileAtomically(dir + "/folder", "x", 1, strict));
    EXPECT_EQ(report.failed, AtomicWriteReport::Step::Rename);

    EXPECT_FALSE(writeFileAtomically(dir + "/missing/x", "1", 1, strict));
    EXPECT_EQ(report.failed, AtomicWriteReport::Step::Lock);
    // The lock file lies beside the target and is made before the temporary, so a missing folder
    // already fails there.
    EXPECT_EQ(report.file, dir + "/missing/x.lock");

    AtomicWriteOptions unlocked = strict;
    // With waitForLock off the same missing folder is reported one step later, when the temporary
    // is created. unlocked is a copy of strict and so fills the same report.
    unlocked.waitForLock = false;
    EXPECT_FALSE(writeFileAtomically(dir + "/missing/x", "1", 1, unlocked));
    EXPECT_EQ(report.failed, AtomicWriteReport::Step::Create);
    EXPECT_EQ(report.file.rfind(dir + "/missing/x-", 0), 0u) << report.file;
}

}  // namespace
