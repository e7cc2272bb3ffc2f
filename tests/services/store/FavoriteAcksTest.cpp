// Favourite transfer keys and their acknowledgement files: the key's exact form, what a
// file reads as, the merge's limit, and two processes merging into one file at once.
#include "services/store/FavoriteAcks.h"

#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

std::string hexKey(std::size_t i)
{
    static const char* const hex = "0123456789abcdef";
    std::string key(64, '0');
    for (std::size_t at = 63; i != 0; --at, i >>= 4)
        key[at] = hex[i & 15];
    return key;
}

std::string arrayOf(std::size_t count)
{
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i)
        out += std::string(i == 0 ? "" : ",") + "\"" + hexKey(i) + "\"";
    return out + "]";
}

TEST(FavoriteAcks, TransferKeys)
{
    CompletedUpdate a;
    a.targetPath = "/lib/Zem Files/Kick.zem";
    for (std::uint8_t i = 0; i < 16; ++i) {
        a.retainedDigest[i] = i;
        a.targetDigest[i] = static_cast<std::uint8_t>(0xF0 | i);
    }
    EXPECT_EQ(favoriteTransferKey(a), test::sha256Text(a.targetPath + "000102030405060708090a0b0c0d0e0f"
                                                       + "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    CompletedUpdate b = a;
    b.targetDigest[15] = 0;  // the same file updated to another identity: its own key
    EXPECT_NE(favoriteTransferKey(a), favoriteTransferKey(b));
    EXPECT_EQ(favoriteAckPath("/state", "/lib"), "/state/included-library-favorites-" + test::sha256Text("/lib") + ".json");
}

// What an acknowledgement file reads as: every 64-byte string of an array of at most
// 65,536 elements; anything else an empty set. A merge writes the keys sorted.
TEST(FavoriteAcks, FilesAsTheyRead)
{
    const fs::path dir = test::storeScratch();
    const std::string k1 = hexKey(1), k2 = hexKey(2), odd = std::string(64, 'z');
    struct Row {
        const char* what;
        std::string text;
        std::size_t keys;
    };
    const std::vector<Row> rows = {
        {"empty", "", 0},
        {"not JSON", "[\"" + k1, 0},
        {"an object", "{\"a\":\"" + k1 + "\"}", 0},
        {"text after the array", "[\"" + k1 + "\"] x", 0},
        {"space after the array", "[\"" + k1 + "\"] \r\n", 1},
        {"unsorted, odd and short entries", "[\"" + k2 + "\",5,\"" + k1.substr(1) + "\",\"" + odd + "\",\"" + k1 + "\"]", 3},
        {"65,536 keys", arrayOf(65536), 65536},
        {"65,537 keys", arrayOf(65537), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path file = dir / "acks.json";
        fs::remove(file);
        if (!row.text.empty())
            test::writeWhole(file, row.text);
        EXPECT_EQ(readFavoriteAcks(file.string()).size(), row.keys);
    }
    test::writeWhole(dir / "acks.json", "[\"" + k2 + "\",5,\"" + odd + "\"]");
    ASSERT_TRUE(mergeFavoriteAcks((dir / "acks.json").string(), {k1}, nullptr, false));
    EXPECT_EQ(test::readWhole(dir / "acks.json"), "[\"" + k1 + "\",\"" + k2 + "\",\"" + odd + "\"]");
    EXPECT_FALSE(fs::exists(dir / "link.json"));
    fs::create_directories(dir / "folder.json");
    EXPECT_TRUE(readFavoriteAcks((dir / "folder.json").string()).empty());
}

// A file already full: one more key is refused and the file stays as it was.
TEST(FavoriteAcks, FullFileIsLeftAlone)
{
    const fs::path file = test::storeScratch() / "acks.json";
    const std::string full = arrayOf(65536);
    test::writeWhole(file, full);
    EXPECT_FALSE(mergeFavoriteAcks(file.string(), {std::string(64, 'f')}, nullptr, false));
    EXPECT_EQ(test::readWhole(file), full);
}

// Two processes merge different keys into one file at once: the merge lock lets the
// second read the first's result, so the file holds both, sorted. While stopping, a
// busy lock is tried once.
TEST(FavoriteAcks, TwoProcessesMergeUnderTheLock)
{
    const fs::path file = test::storeScratch() / "acks.json";
    const std::string lockPath = file.string() + ".merge.lock";
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> never{false};
    EXPECT_FALSE(mergeFavoriteAcks(file.string(), {hexKey(9)}, &never, true));
    EXPECT_FALSE(fs::exists(file));

    std::vector<pid_t> children;
    for (const std::size_t base : {100, 200}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(held);  // the inherited copy would hold the lock for ever
            ::_exit(mergeFavoriteAcks(file.string(), {hexKey(base + 1), hexKey(base + 2)}, nullptr, false) ? 0 : 1);
        }
        children.push_back(child);
    }
    ::usleep(100000);  // both are waiting for the lock, or soon will be; either order must merge
    ::close(held);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(test::readWhole(file), "[\"" + hexKey(101) + "\",\"" + hexKey(102) + "\",\"" + hexKey(201) + "\",\""
                                         + hexKey(202) + "\"]");
    EXPECT_TRUE(fs::exists(lockPath));
}

}  // namespace
}  // namespace kv6::core::store
