/*
 * Checks the export workspace partly through tables of pure function cases and partly on the real
 * file system. The tables fix how byte counts read, how much space an export asks for, and which
 * folder names and owner stamps are accepted. The disk tests build folders, stamps, links or a
 * blocking file under workspaceFolder(), call the sweep, the removal or secureWorkingSpace, and
 * then look at what is left. They share that one location, and the last test replaces it with a
 * plain file, so a disk test has to set up what it needs itself.
 */
#include "standalone/Workspace.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>

using namespace kv6::standalone;

namespace {

// Above the largest process id Linux hands out (2^22), so signal 0 always
// answers "no such process".
constexpr std::int64_t kGonePid = 2000000000;
const std::string kHex32 = "0123456789abcdef0123456789abcdef";

// Joins pid and id with a dash, the form jobFolderPid takes apart. Passing another id gives
// several folders for the same pid.
std::string jobName(std::int64_t pid, const std::string& id = kHex32) { return std::to_string(pid) + "-" + id; }

// A null stamp leaves the folder unstamped, which is a case of its own for the sweep. The stamp
// text is written unchecked, so malformed ones can be planted too.
juce::File makeJobFolder(const std::string& name, const std::string* stamp = nullptr)
{
    const juce::File folder = workspaceFolder().getChildFile(juce::String(name));
    EXPECT_TRUE(folder.createDirectory());
    if (stamp != nullptr)
        kv6::test::writeFile(folder.getChildFile(kOwnerStampName).getFullPathName().toStdString(), *stamp);
    return folder;
}

}  // namespace

// Units step by 1000 and show one decimal. The unit is chosen before rounding, so 999999 reads
// 1000.0 KB and not 1.0 MB. PB is the unit for the largest 64-bit value, and a negative count has
// no number at all.
TEST(ExportWorkspace, ByteCountsForMessages)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1049, "1.0 KB"},
        {1050, "1.1 KB"},  // half a tenth goes up
        {999999, "1000.0 KB"},
        {1000000, "1.0 MB"},
        {1234567, "1.2 MB"},
        {86632960, "86.6 MB"},
        {999950000000, "1000.0 GB"},
        {std::numeric_limits<std::int64_t>::max(), "9223.4 PB"},
        {-1, "an unknown amount"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatByteCount(c.bytes), juce::String(c.text)) << c.bytes;
}

// Worked through for the first case: 30 s at 48000 is 1,440,000 frames, so 8 x (1,000,000 + 512 +
// 1,440,000) = 19,524,096, and 64 MiB (67,108,864) on top gives 86,632,960.
TEST(ExportWorkspace, TheSpaceEstimate)
{
    // 48 kHz, 1,000,000 frames and 512 of latency: 8 x (frames + latency + 30 s) + 64 MiB.
    EXPECT_EQ(workingSpaceNeeded(1000000, 512, 0, 48000.0), 86632960);
    EXPECT_EQ(formatByteCount(workingSpaceNeeded(1000000, 512, 0, 48000.0)), "86.6 MB");
    EXPECT_EQ(workingSpaceNeeded(1000000, 512, 2048, 48000.0), 86632960 + 8 * 2048);
    // A negative third argument counts as 0, so it cannot shrink the estimate.
    EXPECT_EQ(workingSpaceNeeded(1000000, 512, -300, 48000.0), 86632960);
    EXPECT_EQ(workingSpaceNeeded(0, 0, 0, 44100.5), 8 * 1323015 + 67108864);  // the tail is truncated
}

// -1 means the name is not a job folder, while 0 is a valid pid. At most 18 digits are taken, and
// any 18-digit number fits in 64 bits, so the conversion cannot overflow. The id must be exactly
// 32 lower-case hex digits.
TEST(ExportWorkspace, JobFolderNames)
{
    const struct {
        std::string name;
        std::int64_t pid;
    } cases[] = {
        {jobName(123), 123},
        {"0-" + kHex32, 0},
        {std::string(18, '9') + "-" + kHex32, 999999999999999999},
        {std::string(19, '1') + "-" + kHex32, -1},  // 19 digits
        {"0123-" + kHex32, -1},                    // a leading 0
        {"123-0123456789ABCDEF0123456789abcdef", -1},
        {"123-" + kHex32.substr(1), -1},  // 31 hex digits
        {"123-" + kHex32 + "0", -1},
        {"-" + kHex32, -1},
        {"12a-" + kHex32, -1},
        {"123_" + kHex32, -1},
        {"123-0123456789abcdef-123456789abcdef", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jobFolderPid(c.name), c.pid) << c.name;
}

// One space separates key and value, and the value must fill the rest of the line, apart from a
// carriage return. A malformed first match ends the search, so a later "pid 5" is not used in its
// place.
TEST(ExportWorkspace, StampValuesAreReadStrictly)
{
    const struct {
        const char* text;
        const char* key;
        bool found;
        std::int64_t value;
    } cases[] = {
        {"kv6-workspace 1\npid 42\ncreated 1700000000123\n", "pid", true, 42},
        {"kv6-workspace 1\npid 42\ncreated 1700000000123\n", "created", true, 1700000000123},
        {"kv6-workspace 1\npid 42", "pid", true, 42},
        {"kv6-workspace 1\npid 42\r\n", "pid", true, 42},
        {"kv6-workspace 1\npid -7\n", "pid", true, -7},
        {"kv6-workspace 1\npid 999999999999999999\n", "pid", true, 999999999999999999},
        {"kv6-workspace 1\npid 1234567890123456789\n", "pid", false, 0},  // 19 digits
        {"kv6-workspace 1\npid 12x\n", "pid", false, 0},
        {"kv6-workspace 1\npid \n", "pid", false, 0},
        {"kv6-workspace 1\npid -\n", "pid", false, 0},
        {"kv6-workspace 1\npid  42\n", "pid", false, 0},
        {"pid 42\n", "pid", false, 0},  // the key must follow a line break
        {"kv6-workspace 1\npid x\npid 5\n", "pid", false, 0},  // only the first occurrence counts
        {"kv6-workspace 1\npidx 5\n", "pid", false, 0},
        {"", "pid", false, 0},
    };
    for (const auto& c : cases) {
        // -99 stands for "untouched": when the read fails, the output variable must keep what it
        // held.
        std::int64_t value = -99;
        EXPECT_EQ(readStampValue(c.text, c.key, value), c.found) << c.text;
        EXPECT_EQ(value, c.found ? c.value : -99) << c.text;
    }
    const std::string stamp = ownerStampText(77, 1700000000123);
    EXPECT_EQ(stamp, "kv6-workspace 1\npid 77\ncreated 1700000000123\n");
}

// The name decides first: it must parse, and its process must be gone. A readable stamp can then
// only protect the folder, by naming another pid, as 456 does here. A missing, incomplete or
// foreign stamp leaves the decision to the name. Process 1 exists even where the user running the
// test may not signal it, so its folder stays.
TEST(ExportWorkspace, TheSweepRemovesOnlyFoldersOfGoneProcesses)
{
    ASSERT_TRUE(workspaceFolder().createDirectory());
    const std::int64_t own = getpid();
    const std::string goneStamp = ownerStampText(kGonePid, 1);
    const std::string otherStamp = ownerStampText(456, 1);
    const std::string garbage = "kv6-workspace 2\npid 2000000000\ncreated 1\n";
    const std::string noCreated = "kv6-workspace 1\npid 2000000000\n";

    const struct {
        std::string name;
        const std::string* stamp;
        bool removed;
    } cases[] = {
        {jobName(kGonePid), &goneStamp, true},
        {jobName(kGonePid, "1123456789abcdef0123456789abcdef"), &otherStamp, false},  // names another owner
        {jobName(kGonePid, "2123456789abcdef0123456789abcdef"), &garbage, true},
        {jobName(kGonePid, "3123456789abcdef0123456789abcdef"), &noCreated, true},
        {jobName(kGonePid, "4123456789abcdef0123456789abcdef"), nullptr, true},
        {jobName(own), nullptr, false},  // this process's own
        {jobName(1), nullptr, false},    // a process that exists
        {"0" + jobName(kGonePid), nullptr, false},
        {jobName(kGonePid, "0123456789ABCDEF0123456789ABCDEF"), nullptr, false},
        {jobName(kGonePid, kHex32.substr(1)), nullptr, false},
        {"2147483648-" + kHex32, nullptr, false},  // beyond any process id
        {"1234567890123456789-" + kHex32, nullptr, false},
        {"Kit exports", nullptr, false},
    };
    for (const auto& c : cases)
        makeJobFolder(c.name, c.stamp);
    // A plain file with a job name, and a job-named link to a folder outside.
    const juce::File plain = workspaceFolder().getChildFile(juce::String(jobName(kGonePid, "5123456789abcdef0123456789abcdef")));
    kv6::test::writeFile(plain.getFullPathName().toStdString(), "not a folder");
    const std::string outside = kv6::test::makeTempDir("outside");
    kv6::test::writeFile(outside + "/keep.txt", "keep");
    const juce::File link = workspaceFolder().getChildFile(juce::String(jobName(kGonePid, "6123456789abcdef0123456789abcdef")));
    ASSERT_EQ(symlink(outside.c_str(), link.getFullPathName().toRawUTF8()), 0);

    // Four folders from the table and the link make 5; the plain file is not counted.
    EXPECT_EQ(sweepWorkspace(own), 5);
    for (const auto& c : cases)
        EXPECT_EQ(workspaceFolder().getChildFile(juce::String(c.name)).isDirectory(), !c.removed) << c.name;
    EXPECT_TRUE(plain.existsAsFile());
    struct stat st {};
    // lstat looks at the link itself. A check that follows links would test the outside folder,
    // which must still be there with its content.
    EXPECT_NE(lstat(link.getFullPathName().toRawUTF8(), &st), 0);  // the link went, as a link
    EXPECT_EQ(kv6::test::readFile(outside + "/keep.txt"), "keep");
}

// Deletion is recursive, so a path qualifies only as a direct child of the workspace with a valid
// job name. The three folders each break one of these conditions.
TEST(ExportWorkspace, RemoveJobFolderRefusesAnythingElse)
{
    ASSERT_TRUE(workspaceFolder().createDirectory());
    const std::string elsewhere = kv6::test::makeTempDir("elsewhere");
    const juce::File outside = juce::File(juce::String(elsewhere)).getChildFile(juce::String(jobName(kGonePid)));
    ASSERT_TRUE(outside.createDirectory());
    // The name is right here but the folder lies one level too deep.
    const juce::File nested = workspaceFolder().getChildFile("inner").getChildFile(juce::String(jobName(kGonePid)));
    ASSERT_TRUE(nested.createDirectory());
    const juce::File badName = workspaceFolder().getChildFile("123-abc");
    ASSERT_TRUE(badName.createDirectory());
    for (const juce::File& f : {outside, nested, badName, workspaceFolder(), juce::File()})
        EXPECT_FALSE(removeJobFolder(f)) << f.getFullPathName();
    EXPECT_TRUE(outside.isDirectory());
    EXPECT_TRUE(nested.isDirectory());
    EXPECT_TRUE(badName.isDirectory());

    // No stamp is needed for removal: place and name are enough, and the files inside go along
    // with the folder.
    const juce::File job = makeJobFolder(jobName(42));
    kv6::test::writeFile(job.getChildFile("export.f32.wav").getFullPathName().toStdString(), "x");
    EXPECT_TRUE(removeJobFolder(job));
    EXPECT_FALSE(job.exists());
}

TEST(ExportWorkspace, SecuringSpaceMakesAStampedJobFolderThatTheGuardRemoves)
{
    // Taken before the folder is made, so the stamp's creation time cannot be earlier.
    const std::int64_t before = juce::Time::currentTimeMillis();
    WorkingSpace space = secureWorkingSpace(1024);
    ASSERT_TRUE(space.ok) << space.message;
    EXPECT_EQ(space.neededBytes, 1024);
    EXPECT_GE(space.freeBytes, 1024);
    EXPECT_EQ(space.jobFolder.getParentDirectory(), workspaceFolder());
    EXPECT_EQ(jobFolderPid(space.jobFolder.getFileName().toStdString()), getpid());
    // std::smatch keeps iterators into the matched string, so the stamp needs a named variable
    // that outlives m.
    const std::string stamp = kv6::test::readFile(space.jobFolder.getChildFile(kOwnerStampName).getFullPathName().toStdString());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stamp, m, std::regex("kv6-workspace 1\npid " + std::to_string(getpid()) + "\ncreated ([0-9]+)\n")))
        << stamp;
    EXPECT_GE(std::stoll(m[1]), before);
    EXPECT_EQ(stampOwnerPid(space.jobFolder), getpid());

    // A second export of the same process gets a folder of its own; the sweep leaves both.
    WorkingSpace second = secureWorkingSpace(1024);
    ASSERT_TRUE(second.ok);
    // Both names carry the same pid, so the difference has to come from the id.
    EXPECT_NE(second.jobFolder, space.jobFolder);
    EXPECT_TRUE(space.jobFolder.isDirectory());

    // Moving the guard hands the folder over; releasing it removes the folder.
    JobFolderGuard held = std::move(space.guard);
    // space.jobFolder is only a path and still names the folder after the move; ownership now lies
    // with held alone.
    EXPECT_FALSE(space.guard.holds());
    EXPECT_TRUE(space.jobFolder.isDirectory());
    held.release();
    EXPECT_FALSE(space.jobFolder.exists());
    // Copied first, because the move below may leave second.jobFolder empty.
    const juce::File secondFolder = second.jobFolder;
    { WorkingSpace gone = std::move(second); }
    EXPECT_FALSE(secondFolder.exists());
}

TEST(ExportWorkspace, RefusalsWhenSpaceCannotBeSecured)
{
    ASSERT_TRUE(workspaceFolder().createDirectory());
    const int folders = workspaceFolder().getNumberOfChildFiles(juce::File::findDirectories);
    // No volume has this much free, so the refusal does not depend on the machine running the
    // test.
    WorkingSpace full = secureWorkingSpace(std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.status, 2);
    const juce::String tail = " free. Nothing was written. Free some space on that volume, then export again.";
    // The free amount differs between machines, so the expected text takes it from the result
    // itself.
    EXPECT_EQ(full.message, "This export needs 9223.4 PB of working space; the volume has " + formatByteCount(full.freeBytes) + tail);
    // A negative need is refused as well. The 35 characters compared end right after "amount",
    // before the part that varies.
    EXPECT_EQ(secureWorkingSpace(-1).message.substring(0, 35), "This export needs an unknown amount");
    EXPECT_EQ(workspaceFolder().getNumberOfChildFiles(juce::File::findDirectories), folders);  // no job folder made

    // A file where Workspace belongs.
    ASSERT_TRUE(workspaceFolder().deleteRecursively());
    // A directory cannot be created over an existing file, which forces the failure even for a
    // user whom permissions would not stop.
    kv6::test::writeFile(workspaceFolder().getFullPathName().toStdString(), "in the way");
    WorkingSpace blocked = secureWorkingSpace(1024);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.status, 3);
    EXPECT_EQ(blocked.message, "Kolvaren could not create its working folder, so nothing was written. Check that the "
                               "data folder exists and can be written to.");
    // With no folder to list, the sweep returns 0 and must leave the file alone.
    EXPECT_EQ(sweepWorkspace(getpid()), 0);
    EXPECT_EQ(kv6::test::readFile(workspaceFolder().getFullPathName().toStdString()), "in the way");
}
