/*
 * Checks the two identities computed for a file, a quick digest and a cached content fingerprint.
 * Expected values come from fixed strings for the empty file, from expectedFingerprint, which
 * rebuilds the block list in memory, and from a Python script run on the same files. Other tests
 * change single bytes at chosen offsets to show which parts of a file count. The cache outlives a
 * single test, so the fixture clears it first, and the cache tests compare the number of opens
 * with a value read at their start.
 */
#include "Hex.h"

#include "library/core/FileDigests.h"
#include "runtime/Checksums.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

namespace {

using kv6::fmt::Hash16;
using kv6::lib::contentFingerprint;
using kv6::lib::quickFileDigest;
using kv6::lib::testhooks::contentFingerprintOpens;
using Bytes = std::vector<std::uint8_t>;
using kv6::test::library::hex;

constexpr std::size_t kBlock = 65536;

// The generator's output is fixed by its seed, so the same arguments give the same bytes again,
// and a longer pattern with the same seed begins with the shorter one.
Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes b(size);
    std::mt19937 rng(seed);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

void writeBytes(const std::string& path, const Bytes& b)
{
    kv6::test::writeFile(path, std::string(b.begin(), b.end()));
}

Hash16 quick(const std::string& path)
{
    const auto r = quickFileDigest(path);
    EXPECT_TRUE(r.ok()) << r.message();
    // A failure is recorded above and yields an all-zero hash, so the test goes on without reading
    // a result that holds no value.
    return r.ok() ? *r : Hash16 {};
}

// The block list of the content fingerprint, made from its definition.
Hash16 expectedFingerprint(const Bytes& file)
{
    const std::uint64_t size = file.size();
    Bytes list {'K', 'V', '6', 'C', 'O', 'P', 'Y', '1'};
    for (int i = 0; i < 8; ++i)
        list.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    // The limit itself, 128 full blocks, still counts as a whole file; the last block may be
    // shorter than the others.
    if (size <= 8388608) {
        for (std::uint64_t start = 0; start < size; start += kBlock)
            blocks.emplace_back(start, std::min<std::uint64_t>(kBlock, size - start));
    } else {
        // Multiplying before dividing puts block 63 exactly at size - 65536, so it ends with the
        // file. For 9000000 bytes block 1 starts at 8934464 / 63 = 141816, rounded down.
        for (std::uint64_t j = 0; j < 64; ++j)
            blocks.emplace_back(j * (size - kBlock) / 63, kBlock);
    }
    for (const auto& [start, length] : blocks) {
        const Hash16 d = kv6::fmt::blake2b128(file.data() + start, length);
        list.insert(list.end(), d.begin(), d.end());
    }
    return kv6::fmt::blake2b128(list.data(), list.size());
}

class FileDigests : public ::testing::Test {
protected:
    void SetUp() override { kv6::lib::testhooks::clearContentFingerprintCache(); }
    const std::string dir = kv6::test::makeTempDir("digest");
};

TEST_F(FileDigests, AnEmptyFile)
{
    const std::string path = dir + "/empty.wav";
    writeBytes(path, {});
    // With no contents, this input is just the eight zero bytes of the size, while the fingerprint
    // below also has its tag in front, so the two differ.
    EXPECT_EQ(hex(quick(path)), "c804ce198ec337e3dc762bdd1a09aece");
    const auto content = contentFingerprint(path);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(hex(*content), "080bd5150c5a6feb595706235ae087c6");
}

TEST_F(FileDigests, TheQuickDigestSeesTheFirst64KiBAndTheSize)
{
    Bytes a = pattern(200000, 1);
    Bytes b = a;
    // Offset 65536 is the first byte the quick digest leaves out; offset 65535, changed in c, is
    // the last one it covers.
    b[kBlock] ^= 1;
    b.back() ^= 1;
    Bytes c = a;
    c[kBlock - 1] ^= 1;
    Bytes d = a;
    // The first 64 KiB stay equal here, so only the size can tell d from a.
    d.push_back(0);
    writeBytes(dir + "/a", a);
    writeBytes(dir + "/b", b);
    writeBytes(dir + "/c", c);
    writeBytes(dir + "/d", d);
    EXPECT_EQ(quick(dir + "/a"), quick(dir + "/b"));
    EXPECT_NE(quick(dir + "/a"), quick(dir + "/c"));
    EXPECT_NE(quick(dir + "/a"), quick(dir + "/d"));
    // The first bytes and the whole size, little-endian.
    Bytes input(a.begin(), a.begin() + kBlock);
    // 200000 is 0x030D40, so the bytes added are 40 0d 03 and five zeros.
    for (int i = 0; i < 8; ++i)
        input.push_back(static_cast<std::uint8_t>(std::uint64_t {200000} >> (8 * i)));
    EXPECT_EQ(quick(dir + "/a"), kv6::fmt::blake2b128(input.data(), input.size()));
}

TEST_F(FileDigests, WholeFilesUpTo8MiBAndSpreadBlocksAbove)
{
    // The sizes sit on and just past both limits, one block and 8 MiB, where the block list
    // changes its shape.
    for (const std::size_t size : {std::size_t {1}, kBlock, kBlock + 1, std::size_t {8388608}, std::size_t {8388609},
                                   std::size_t {9000000}}) {
        SCOPED_TRACE(size);
        const Bytes file = pattern(size, static_cast<std::uint32_t>(size));
        const std::string path = dir + "/f" + std::to_string(size);
        writeBytes(path, file);
        const auto content = contentFingerprint(path);
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(*content, expectedFingerprint(file));
    }
    // 8 MiB is covered whole: a change anywhere shows; above it, only the 64 blocks count.
    Bytes whole = pattern(8388608, 5);
    writeBytes(dir + "/w1", whole);
    whole[3 * kBlock + 100] ^= 1;
    writeBytes(dir + "/w2", whole);
    EXPECT_NE(contentFingerprint(dir + "/w1"), contentFingerprint(dir + "/w2"));
    Bytes spread = pattern(8388609, 6);
    writeBytes(dir + "/s1", spread);
    // Block 1 starts at 8323073 / 63 = 132112 and ends before 197648, while block 2 starts at
    // 264224. The byte changed below, 197658, lies between them and is in no block.
    const std::uint64_t gapStart = (8388609 - kBlock) / 63 + kBlock;  // after block 1
    spread[gapStart + 10] ^= 1;
    writeBytes(dir + "/s2", spread);
    EXPECT_EQ(contentFingerprint(dir + "/s1"), contentFingerprint(dir + "/s2"));
    spread.back() ^= 1;  // block 63 ends at the end of the file
    writeBytes(dir + "/s3", spread);
    EXPECT_NE(contentFingerprint(dir + "/s1"), contentFingerprint(dir + "/s3"));
}

// For a file that starts with the kit magic, the content fingerprint is the quick digest, so the
// change at offset 200000 goes unseen.
TEST_F(FileDigests, AKitAndACopyDifferingAfter64KiBShareTheirFingerprint)
{
    Bytes kit = pattern(300000, 9);
    const std::uint8_t magic[8] = {'Z', 'E', 'M', '6', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(magic, magic + 8, kit.begin());
    Bytes copy = kit;
    copy[200000] ^= 0xFF;
    writeBytes(dir + "/kit.zem", kit);
    writeBytes(dir + "/copy.zem", copy);
    EXPECT_EQ(contentFingerprint(dir + "/kit.zem"), contentFingerprint(dir + "/copy.zem"));
    EXPECT_EQ(*contentFingerprint(dir + "/kit.zem"), quick(dir + "/kit.zem"));
    // Without the magic the whole file counts.
    kit[0] = 'X';
    // Both files lose the magic in the same way, so offset 200000 is still their only difference.
    copy[0] = 'X';
    writeBytes(dir + "/a.bin", kit);
    writeBytes(dir + "/b.bin", copy);
    EXPECT_NE(contentFingerprint(dir + "/a.bin"), contentFingerprint(dir + "/b.bin"));
}

// Sets access and modification time together, to the nanosecond. It returns void because ASSERT_EQ
// needs that, and a failure there leaves only this helper, not the calling test.
void setTimes(const std::string& path, long seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(FileDigests, AnUnchangedFileIsOpenedOnce)
{
    const std::string path = dir + "/hit.wav";
    writeBytes(path, pattern(1000, 3));
    setTimes(path, 1700000000, 5);
    const auto opens = contentFingerprintOpens();
    const auto first = contentFingerprint(path);
    EXPECT_EQ(contentFingerprint(path), first);
    EXPECT_EQ(contentFingerprintOpens(), opens + 1);
    // The contents stay the same, yet the new modification time alone makes the next call open the
    // file again.
    setTimes(path, 1700000000, 6);  // one nanosecond later
    EXPECT_EQ(contentFingerprint(path), first);
    EXPECT_EQ(contentFingerprintOpens(), opens + 2);
    writeBytes(path, pattern(1001, 3));
    // Puts back the time of the last call, so the size, 1001 instead of 1000, is what differs from
    // the remembered state.
    setTimes(path, 1700000000, 6);
    EXPECT_NE(contentFingerprint(path), first);
    EXPECT_EQ(contentFingerprintOpens(), opens + 3);
}

TEST_F(FileDigests, The257thPathEmptiesTheCache)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 257; ++i) {
        paths.push_back(dir + "/p" + std::to_string(i));
        writeBytes(paths.back(), pattern(10, static_cast<std::uint32_t>(i)));
    }
    const auto opens = contentFingerprintOpens();
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(contentFingerprint(paths[static_cast<std::size_t>(i)]).has_value());
    // Still answered from the cache: 256 paths fit, so the count stays at one open for each.
    ASSERT_TRUE(contentFingerprint(paths[0]).has_value());
    EXPECT_EQ(contentFingerprintOpens(), opens + 256);
    // This path finds the cache full and empties it before being stored itself. Its second call is
    // therefore a hit, while paths[0] below has to be opened again.
    ASSERT_TRUE(contentFingerprint(paths[256]).has_value());
    ASSERT_TRUE(contentFingerprint(paths[256]).has_value());
    EXPECT_EQ(contentFingerprintOpens(), opens + 257);
    ASSERT_TRUE(contentFingerprint(paths[0]).has_value());
    EXPECT_EQ(contentFingerprintOpens(), opens + 258);
}

TEST_F(FileDigests, AFileThatVanishesOrIsAFolder)
{
    const std::string path = dir + "/gone.wav";
    writeBytes(path, pattern(100, 4));
    ASSERT_TRUE(contentFingerprint(path).has_value());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The earlier success is in the cache, but a path that no longer exists must not be answered
    // from it.
    EXPECT_FALSE(contentFingerprint(path).has_value());
    const auto digest = quickFileDigest(path);
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(digest.message(), "cannot open '" + path + "'");
    EXPECT_FALSE(contentFingerprint(dir).has_value());
    // Back with other content: no stale answer.
    writeBytes(path, pattern(100, 5));
    // The new file has the old size of 100 bytes and other contents, so the size alone could not
    // reveal the change.
    EXPECT_EQ(contentFingerprint(path), expectedFingerprint(pattern(100, 5)));
}

TEST_F(FileDigests, AShortReadIsAnError)
{
    // sysfs files claim a page and hold a few bytes.
    const std::string path = "/sys/devices/system/cpu/online";
    struct stat st {};
    // The test needs a reported size of 4096 with less behind it, so it is skipped where the file
    // is missing or reports another size.
    if (::stat(path.c_str(), &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that claims more than it holds";
    // The reported size is taken as a promise: reading fewer bytes is a failure, not the digest of
    // a shorter file.
    const auto digest = quickFileDigest(path);
    EXPECT_EQ(digest.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(digest.message(), "read failed on '" + path + "'");
    EXPECT_FALSE(contentFingerprint(path).has_value());
}

// A failure is not cached: permissions change without touching size or time.
TEST_F(FileDigests, AnUnreadableFileIsAskedAgainOnceReadable)
{
    KV6_SKIP_IF_ROOT();
    const std::string path = dir + "/locked.wav";
    const Bytes content = pattern(5000, 8);
    writeBytes(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(contentFingerprint(path).has_value());
    EXPECT_EQ(quickFileDigest(path).message(), "cannot open '" + path + "'");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(contentFingerprint(path), expectedFingerprint(content));
}

// Python's hashlib computes both identities of the same files from their definitions.
TEST_F(FileDigests, PythonHashlibAgrees)
{
    // Prints one line for each argument, in argument order, with the quick digest first; the loop
    // at the end relies on that. The script starts at the left margin because Python gives meaning
    // to indentation.
    static constexpr const char* kScript = R"PY(
import hashlib, sys
def b2(data):
    return hashlib.blake2b(data, digest_size=16).hexdigest()
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    size = len(data).to_bytes(8, 'little')
    quick = b2(data[:65536] + size)
    if len(data) >= 8 and data[:8] == b'ZEM6\r\n\x1a\n':
        content = quick
    else:
        if len(data) <= 8388608:
            starts = range(0, len(data), 65536)
            blocks = [data[s:s + 65536] for s in starts]
        else:
            blocks = [data[j * (len(data) - 65536) // 63:][:65536] for j in range(64)]
        content = b2(b'KV6COPY1' + size + b''.join(hashlib.blake2b(b, digest_size=16).digest() for b in blocks))
    print(quick, content)
)PY";
    const std::string script = dir + "/digests.py";
    kv6::test::writeFile(script, kScript);
    std::vector<std::string> paths;
    // The paths reach the shell unquoted, separated by spaces, so they must not contain spaces or
    // characters special to the shell.
    std::string command = "/usr/bin/python3 " + script;
    for (const std::size_t size : {std::size_t {0}, std::size_t {7}, std::size_t {100}, kBlock, kBlock + 1,
                                   std::size_t {1 << 20}, std::size_t {8388608}, std::size_t {8388609}}) {
        paths.push_back(dir + "/py" + std::to_string(size));
        writeBytes(paths.back(), pattern(size, static_cast<std::uint32_t>(size) + 77));
        command += " " + paths.back();
    }
    // Takes the script's magic branch, and at 70000 bytes it also has contents beyond the first 64
    // KiB.
    Bytes kit = pattern(70000, 12);
    const std::uint8_t magic[8] = {'Z', 'E', 'M', '6', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(magic, magic + 8, kit.begin());
    paths.push_back(dir + "/py.zem");
    writeBytes(paths.back(), kit);
    command += " " + paths.back();

    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // fgets may hand over a line in pieces; appending them restores it. Reading to the end first
    // lets the script finish before pclose waits for it.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // pclose returns the exit status, so a script that failed ends the test before its output is
    // compared.
    ASSERT_EQ(::pclose(pipe), 0);
    std::istringstream lines(output);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string pyQuick, pyContent;
        ASSERT_TRUE(lines >> pyQuick >> pyContent);
        EXPECT_EQ(hex(quick(path)), pyQuick);
        const auto content = contentFingerprint(path);
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(hex(*content), pyContent);
    }
}

}  // namespace
