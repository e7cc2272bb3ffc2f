/*
 * Checks how a set of favourites is written to its file and read back, against images built byte
 * by byte. rawFile lays out header, entries and checksum, with a count and lengths that can be
 * made to disagree with the contents, and the fixture writes such an image to a path in a
 * temporary folder. A test then loads it into a FavoriteSet and looks at the entries, the bytes of
 * the next save and the folder listing, since a refused file is renamed and a save leaves a lock
 * file. The last test leaves the disk out and drives decodeFavorites and encodeFavorites directly.
 */
#include "Folders.h"
#include "Hex.h"

#include "library/core/Favorites.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace {

using kv6::lib::decodeFavorites;
using kv6::lib::encodeFavorites;
using kv6::lib::FavEntry;
using kv6::lib::FavoriteSet;
using kv6::test::library::crc32cOf;
using kv6::test::library::hex;
using kv6::test::library::listFolder;
using Bytes = std::vector<std::uint8_t>;
using Id = kv6::fmt::Hash16;
using Names = std::vector<std::string>;

// Bytes 1 to 14 stay zero, so two ids can differ in the first byte or in the last one alone: id(4)
// sorts before id(4, 1).
Id id(std::uint8_t first, std::uint8_t last = 0)
{
    Id i {};
    i[0] = first;
    i[15] = last;
    return i;
}

// Appends the low n bytes of v, least significant first: put(b, 3, 4) adds 03 00 00 00.
void put(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct RawEntry {
    Id id {};
    std::uint8_t flag = 1;
    Bytes settings;
    // A negative value means the true size of settings; any other is written as it stands, so an
    // entry can claim 10 bytes and hold none.
    std::int64_t lengthField = -1;
};

// A favourites image written field by field; the CRC is appended unless told otherwise.
Bytes rawFile(std::uint32_t version, const std::vector<RawEntry>& entries, std::int64_t count = -1,
              const Bytes& beforeCrc = {})
{
    Bytes b {'K', 'V', 'F', 'V'};
    put(b, version, 4);
    // A count given by the caller replaces the real one, so the header can promise more entries
    // than follow.
    put(b, count < 0 ? entries.size() : static_cast<std::uint64_t>(count), 4);
    for (const RawEntry& e : entries) {
        b.insert(b.end(), e.id.begin(), e.id.end());
        b.push_back(e.flag);
        // Only version 3 gives an entry a length and settings; otherwise it ends after its flag,
        // at 17 bytes.
        if (version == 3) {
            put(b, e.lengthField < 0 ? e.settings.size() : static_cast<std::uint64_t>(e.lengthField), 4);
            b.insert(b.end(), e.settings.begin(), e.settings.end());
        }
    }
    // Extra bytes go in before the checksum is taken, so a refusal is due to the surplus and not
    // to a wrong CRC.
    b.insert(b.end(), beforeCrc.begin(), beforeCrc.end());
    put(b, crc32cOf(b), 4);
    return b;
}

Bytes fileBytes(const std::string& path)
{
    const std::string s = kv6::test::readFile(path);
    return Bytes(s.begin(), s.end());
}

class Favorites : public ::testing::Test {
protected:
    void write(const Bytes& b) { kv6::test::writeFile(path, std::string(b.begin(), b.end())); }
    // Must stay declared before path, which is built from it: members are initialised in
    // declaration order.
    const std::string dir = kv6::test::makeTempDir("fav");
    const std::string path = dir + "/library.kvfav";
};

TEST_F(Favorites, AnEmptySetIsTheSmallestFile)
{
    FavoriteSet set;
    ASSERT_TRUE(set.save(path).ok());
    EXPECT_EQ(hex(fileBytes(path)), "4b56465603000000000000005e9fe800");
    // The version-2 form the reader accepts.
    EXPECT_EQ(hex(rawFile(2, {})), "4b564656020000000000000079e2d449");
    write(rawFile(2, {}));
    // An entry set beforehand shows that load replaces the contents instead of adding to them.
    set.set(id(1), FavEntry {true, {}});
    set.load(path);
    EXPECT_TRUE(set.entries.empty());
    // The lock file comes from the save above; the tests below that only load find none.
    EXPECT_EQ(listFolder(dir), (Names {"library.kvfav", "library.kvfav.lock"}));
}

TEST_F(Favorites, AMissingFileIsNoFailure)
{
    FavoriteSet set;
    set.set(id(1), FavEntry {true, {}});
    set.load(path);
    EXPECT_TRUE(set.entries.empty());
    EXPECT_TRUE(listFolder(dir).empty());
}

// Every refusal leaves the set empty and keeps the refused file aside as
// "library.kvfav.damaged", replacing an older one, before a save can overwrite it.
TEST_F(Favorites, ARefusedFileIsKeptAsideAndTheSetIsEmpty)
{
    const RawEntry good {id(3), 1, {1, 2, 3}};
    Bytes badCrc = rawFile(3, {good});
    badCrc.back() ^= 1;
    Bytes magic = rawFile(3, {good});
    magic[0] = 'k';
    // The old CRC is dropped and a new one computed, which leaves the magic as the only thing
    // wrong with the image.
    magic.resize(magic.size() - 4);
    put(magic, crc32cOf(magic), 4);
    const Bytes emptyFile = rawFile(3, {});
    // One byte over the 4096 allowed, with a true length and all the bytes present.
    RawEntry longSettings {id(4), 1, Bytes(4097, 7)};
    // Claims 10 bytes where only the 4 of the CRC are left.
    RawEntry pastEnd {id(5), 1, {}, 10};
    struct Case {
        const char* what;
        Bytes file;
    };
    // The smallest valid image has 16 bytes, 12 of header and 4 of CRC, so the first case is one
    // byte short.
    const Case cases[] = {
        {"15 bytes", Bytes(emptyFile.begin(), emptyFile.begin() + 15)},
        {"wrong CRC", badCrc},
        {"magic", magic},
        {"version 1", rawFile(1, {})},
        {"version 4", rawFile(4, {})},
        {"count 2, one entry", rawFile(3, {good}, 2)},
        {"a version-2 entry cut", rawFile(2, {RawEntry {id(1)}}, 2)},
        {"settings of 4097 bytes", rawFile(3, {longSettings})},
        {"settings past the end", rawFile(3, {pastEnd})},
        {"a byte before the CRC", rawFile(3, {good}, -1, {0})},
    };
    kv6::test::writeFile(path + ".damaged", "older damaged file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file);
        FavoriteSet set;
        set.set(id(9), FavEntry {true, {}});
        set.load(path);
        EXPECT_TRUE(set.entries.empty());
        EXPECT_TRUE(set.ids()->empty());
        EXPECT_EQ(listFolder(dir), (Names {"library.kvfav.damaged"}));
        EXPECT_EQ(fileBytes(path + ".damaged"), c.file);
    }
}

TEST_F(Favorites, AFileLargerThanTheCapIsKeptAside)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One byte over 512 MiB. ftruncate sets the length without any data being written, so the test
    // needs no such buffer.
    ASSERT_EQ(::ftruncate(fd, 536870913), 0);
    ::close(fd);
    FavoriteSet set;
    set.load(path);
    EXPECT_TRUE(set.entries.empty());
    EXPECT_EQ(listFolder(dir), (Names {"library.kvfav.damaged"}));
}

TEST_F(Favorites, AnUnreadableFileIsKeptAside)
{
    // Root may open a file whatever its mode, so the refusal could not be provoked.
    KV6_SKIP_IF_ROOT();
    write(rawFile(3, {RawEntry {id(3)}}));
    // Mode 0 stops the file from being opened, but a rename depends on the permissions of the
    // folder, so it can still be moved aside.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    FavoriteSet set;
    set.load(path);
    EXPECT_TRUE(set.entries.empty());
    EXPECT_EQ(listFolder(dir), (Names {"library.kvfav.damaged"}));
}

// The fault the rename mends: a damaged file, one toggle, one save.
TEST_F(Favorites, ASaveAfterARefusedLoadLeavesTheOldFavouritesRecoverable)
{
    Bytes original = rawFile(3, {RawEntry {id(1)}, RawEntry {id(2)}});
    // Offset 20 is byte 8 of the first id, which starts after the 12-byte header. The CRC is left
    // as it was and no longer fits.
    original[20] ^= 0x40;
    write(original);
    FavoriteSet set;
    set.load(path);
    set.set(id(7), FavEntry {true, {}});
    ASSERT_TRUE(set.save(path).ok());
    EXPECT_EQ(fileBytes(path + ".damaged"), original);
    FavoriteSet again;
    again.load(path);
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_EQ(again.entries[0].id, id(7));
}

TEST_F(Favorites, VersionTwoReadsWithoutSettingsAndSavesAsThree)
{
    write(rawFile(2, {RawEntry {id(5)}, RawEntry {id(2), 0}}));
    FavoriteSet set;
    set.load(path);
    ASSERT_EQ(set.entries.size(), 2u);
    // The file lists 5 before 2, so the load has put the entries in id order; the save below
    // writes them in that order too.
    EXPECT_EQ(set.entries[0].id, id(2));
    EXPECT_TRUE(set.entries[1].entry.settings.empty());
    ASSERT_TRUE(set.save(path).ok());
    const Bytes saved = fileBytes(path);
    EXPECT_EQ(saved[4], 3);
    EXPECT_EQ(saved.size(), 16u + 2u * (16u + 1u + 4u));
    EXPECT_EQ(saved, rawFile(3, {RawEntry {id(2), 0}, RawEntry {id(5)}}));
}

TEST_F(Favorites, SettingsAreCutTo4096Bytes)
{
    Bytes settings(5000);
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i] = static_cast<std::uint8_t>(i * 7);
    FavoriteSet set;
    set.set(id(1), FavEntry {true, settings});
    // The set keeps all 5000 bytes in memory; the cut shows only after a save and a load.
    EXPECT_EQ(set.find(id(1)).settings.size(), 5000u);
    ASSERT_TRUE(set.save(path).ok());
    FavoriteSet back;
    back.load(path);
    // The first 4096 bytes are the ones kept. The last 4096 would begin with 184 (904 * 7, modulo
    // 256) instead of 0, so the fill tells the two ends apart.
    EXPECT_EQ(back.find(id(1)).settings, Bytes(settings.begin(), settings.begin() + 4096));
    // 4096 itself is kept whole.
    write(rawFile(3, {RawEntry {id(2), 1, Bytes(4096, 1)}}));
    back.load(path);
    EXPECT_EQ(back.find(id(2)).settings.size(), 4096u);
}

TEST_F(Favorites, UnmarkedEntriesFromAFileAreKeptButNotListed)
{
    write(rawFile(3, {RawEntry {id(1), 0, {9, 9}}, RawEntry {id(2), 5}}));
    FavoriteSet set;
    set.load(path);
    const FavEntry unmarked = set.find(id(1));
    EXPECT_FALSE(unmarked.favorite);
    EXPECT_EQ(unmarked.settings, (Bytes {9, 9}));
    EXPECT_TRUE(set.find(id(2)).favorite);  // any non-zero byte
    EXPECT_EQ(*set.ids(), std::vector<Id> {id(2)});
    ASSERT_TRUE(set.save(path).ok());
    // The flag 5 was read as true and is written back as 1, while the unmarked entry returns with
    // its settings unchanged.
    EXPECT_EQ(fileBytes(path), rawFile(3, {RawEntry {id(1), 0, {9, 9}}, RawEntry {id(2), 1}}));
}

TEST_F(Favorites, SetMarksChangesAndRemoves)
{
    FavoriteSet set;
    // Unmarking an id that is not in the set adds nothing, even when settings come with it.
    set.set(id(4), FavEntry {false, {1}});
    EXPECT_TRUE(set.entries.empty());
    set.set(id(0xFF), FavEntry {true, {1}});
    set.set(id(4), FavEntry {true, {2}});
    set.set(id(4, 1), FavEntry {true, {}});
    set.set(id(0x80), FavEntry {true, {}});
    const auto list = set.ids();
    // Ids sort as unsigned bytes, whatever the order of insertion: 0x80 comes after 4, and the
    // last byte decides between the two ids that begin with 4.
    EXPECT_EQ(*list, (std::vector<Id> {id(4), id(4, 1), id(0x80), id(0xFF)}));
    // Compares the two pointers, not the lists they point to.
    EXPECT_EQ(set.ids(), list);  // shared until the next change
    set.set(id(4), FavEntry {true, {3, 3}});
    EXPECT_EQ(set.find(id(4)).settings, (Bytes {3, 3}));
    set.set(id(0x80), FavEntry {false, {}});
    const FavEntry gone = set.find(id(0x80));
    EXPECT_FALSE(gone.favorite);
    EXPECT_TRUE(gone.settings.empty());
    EXPECT_EQ(*set.ids(), (std::vector<Id> {id(4), id(4, 1), id(0xFF)}));
    // A list handed out earlier never changes.
    EXPECT_EQ(list->size(), 4u);
}

TEST_F(Favorites, ARepeatedIdLoadsBothAndFindAndSetSeeOne)
{
    write(rawFile(3, {RawEntry {id(6), 1, {1}}, RawEntry {id(3)}, RawEntry {id(6), 1, {1}}}));
    FavoriteSet set;
    set.load(path);
    ASSERT_EQ(set.entries.size(), 3u);
    // Both copies hold the same settings, so the result does not depend on which of them find
    // picks.
    EXPECT_EQ(set.find(id(6)).settings, (Bytes {1}));
    // Each call takes out one copy, so the entries go from 3 to 2 to 1 and only id(3) is left.
    set.set(id(6), FavEntry {false, {}});
    EXPECT_EQ(set.entries.size(), 2u);
    set.set(id(6), FavEntry {false, {}});
    EXPECT_EQ(set.entries.size(), 1u);
}

TEST_F(Favorites, SaveThenLoadGivesTheSameEntries)
{
    FavoriteSet set;
    // The multiplier scrambles the insertion order: i = 7 gives 259, stored as 3, which sorts
    // between the 0 and 37 of the first two. Settings run from no bytes to 39.
    for (std::uint8_t i = 0; i < 40; ++i)
        set.set(id(static_cast<std::uint8_t>(i * 37), i), FavEntry {true, Bytes(i, i)});
    ASSERT_TRUE(set.save(path).ok());
    FavoriteSet back;
    back.load(path);
    ASSERT_EQ(back.entries.size(), set.entries.size());
    for (std::size_t i = 0; i < set.entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].id, set.entries[i].id);
        EXPECT_EQ(back.entries[i].entry.settings, set.entries[i].entry.settings);
    }
    EXPECT_EQ(listFolder(dir), (Names {"library.kvfav", "library.kvfav.lock"}));
}

// Seeded flips (CRC recomputed) and every truncation of a small file: refused,
// or entries that encode to a file decoding to the same entries.
TEST_F(Favorites, MutatedFilesAreRefusedOrReachAFixedPoint)
{
    const Bytes valid = rawFile(3, {RawEntry {id(1), 1, {1, 2, 3}}, RawEntry {id(2), 0}});
    // A refusal passes. Otherwise the comparison starts from the first encoding and not from the
    // input, because encoding may normalise: a flag of 5 becomes 1 and version 2 becomes 3.
    const auto check = [](const Bytes& b) {
        const auto first = decodeFavorites(b.data(), b.size());
        if (!first)
            return true;
        const Bytes once = encodeFavorites(*first);
        const auto second = decodeFavorites(once.data(), once.size());
        return second && encodeFavorites(*second) == once;
    };
    for (std::size_t n = 0; n < valid.size(); ++n) {
        Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_FALSE(decodeFavorites(cut.data(), cut.size()).has_value()) << n;
        // Gives the cut its n bytes again, the last 4 now a CRC that fits, so that decoding gets
        // past the checksum to the header and entry bounds.
        if (n >= 4) {
            cut.resize(n - 4);
            put(cut, crc32cOf(cut), 4);
            ASSERT_TRUE(check(cut)) << n;
        }
    }
    // The fixed seed repeats the same mutations on each run, so the index printed on a failure is
    // enough to find the input again.
    std::mt19937 rng(311);
    for (int i = 0; i < 3000; ++i) {
        Bytes b = valid;
        // The mask lies between 1 and 255, so the byte really changes. The last 4 bytes are left
        // out of the draw because the CRC is rewritten below.
        b[rng() % (b.size() - 4)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        b.resize(b.size() - 4);
        put(b, crc32cOf(b), 4);
        ASSERT_TRUE(check(b)) << i;
    }
}

}  // namespace
