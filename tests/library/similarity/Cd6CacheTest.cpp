// The workers' fingerprint cache over real measurement rows: staleness checks,
// byte ranges, damaged records, shared results, and the LRU bound.
#include "IndexedSamples.h"

#include "library/similarity/Cd6Cache.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace kv6;
using physical::Cd6Cache;
using physical::loadCd6;
using test::physical::synthHit;
using test::similarity::indexAudio;

// Returns the whole file as bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates and rewrites in place, so the inode stays the same and hard links to the file see the
// new bytes. The rewrite test depends on this.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file holding its own fingerprints (as a kit does): copies of one KVPF record
// after a 100-byte head, described by one articulation per copy.
lib::IndexRecord selfContained(const std::string& path, const std::vector<std::uint8_t>& kvpf, int copies,
                               lib::DrumType type, std::size_t tail = 0)
{
    // The row path of this record stays empty, which makes the cache look for fingerprints in the
    // file itself. The head puts the first copy at offset 100 instead of 0.
    std::vector<std::uint8_t> bytes(100, 0x5A);
    lib::IndexRecord r;
    r.path = path;
    r.drumType = type;
    for (int i = 0; i < copies; ++i) {
        lib::IndexArticulation a;
        a.id = static_cast<std::uint64_t>(i + 1);
        a.status = 0;
        // Taken before the copy is appended, so it is where the copy will start. With a record of
        // 3000 bytes the copies start at 100, 3100 and 6100.
        a.fingerprintOffset = bytes.size();
        a.fingerprintLength = static_cast<std::uint32_t>(kvpf.size());
        // The record's CRC is stored in its bytes 12 to 15, lowest byte first: 01 02 00 00 reads
        // as 513. Copying it from the record makes index and file agree, even when the caller
        // passes damaged bytes.
        a.fingerprintCrc = std::uint32_t(kvpf[12]) | std::uint32_t(kvpf[13]) << 8 | std::uint32_t(kvpf[14]) << 16 |
                           std::uint32_t(kvpf[15]) << 24;
        r.articulations.push_back(a);
        bytes.insert(bytes.end(), kvpf.begin(), kvpf.end());
    }
    // Filler after the last copy lets a test ask for a longer range that still lies inside the
    // file.
    bytes.insert(bytes.end(), tail, 0x11);
    writeFile(path, bytes);
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Size, seconds and digest are read back from the finished file, so they must follow the
    // write. Otherwise the cache would refuse the record as stale before it reached the
    // fingerprint.
    r.fileSize = static_cast<std::uint64_t>(st.st_size);
    r.mtimeSeconds = st.st_mtim.tv_sec;
    // Zero stands for nanoseconds that were not recorded, so the cache compares whole seconds.
    r.mtimeNanoseconds = 0;
    r.digest = lib::quickFileDigest(path).value();
    return r;
}

// Each test gets its own folders and one indexed kick with a real row. `kick` must stay declared
// after `dir` and `rows`, because members are initialised in that order and its initialiser uses
// both.
struct Cd6CacheTest : ::testing::Test {
    std::string dir = test::makeTempDir("lib");
    std::string rows = test::makeTempDir("rows");
    lib::IndexRecord kick = indexAudio(core::pathJoin(dir, "kick 01.wav"), synthHit(0, 0, 0), rows);

    // The kick's KVPF record as its row stores it.
    std::vector<std::uint8_t> kickRecord() const
    {
        // Cuts the record out by the offset and length in the index, the same range the cache
        // reads.
        const auto row = readFile(kick.measurementPath);
        const auto& a = kick.articulations.at(0);
        return {row.begin() + static_cast<std::ptrdiff_t>(a.fingerprintOffset),
                row.begin() + static_cast<std::ptrdiff_t>(a.fingerprintOffset + a.fingerprintLength)};
    }
};

// Turns a result into one string, so that a single comparison covers success and the expected
// error code, and a failing test prints the code it got.
std::string messageOf(const fmt::Result<std::shared_ptr<const physical::Cd6>>& r)
{
    return r.ok() ? "ok" : r.error().message;
}

// The second request must be a hit: the same object comes back, and the entry and its charge are
// counted once. The tick still moves to 2, since a hit also counts as a use.
TEST_F(Cd6CacheTest, ASecondRequestSharesTheFirstResult)
{
    ASSERT_EQ(kick.drumType, lib::DrumType::Kick);
    ASSERT_EQ(kick.articulations.size(), 1u);
    Cd6Cache cache;
    auto first = loadCd6(cache, kick, kick.articulations[0]);
    ASSERT_TRUE(first.ok()) << messageOf(first);
    EXPECT_EQ(first.value()->fingerprintClass, 0);
    auto second = loadCd6(cache, kick, kick.articulations[0]);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first.value().get(), second.value().get());
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.tick, 2u);
    EXPECT_EQ(cache.totalCharge, physical::cd6Charge(*first.value()));
    // Spells the charge out as the fixed object plus its layers, so a change to the formula shows
    // up here and not just as a different eviction point.
    EXPECT_EQ(cache.totalCharge, sizeof(physical::Cd6) + first.value()->layers.size() * sizeof(physical::Cd6::Layer));
}

// Edits one field of a good record at a time and expects the matching refusal. Files that no
// longer fit the record give ReadIo, while a record that contradicts itself or its fingerprint
// gives ModelInvalid.
TEST_F(Cd6CacheTest, StaleRecordsAreRefused)
{
    // The offset cases test both ends of the range check. An offset of `~0ull - 10` plus any
    // length above 10 wraps round to a small number, so a check on the plain sum would let it
    // through.
    struct Case {
        const char* what;
        void (*edit)(lib::IndexRecord&);
        fmt::ErrorCode code;
        const char* message;
    } cases[] = {
        {"file size", [](lib::IndexRecord& r) { r.fileSize += 1; }, fmt::ErrorCode::ReadIo, "E8260"},
        {"file seconds", [](lib::IndexRecord& r) { r.mtimeSeconds -= 1; }, fmt::ErrorCode::ReadIo, "E8260"},
        {"file nanoseconds", [](lib::IndexRecord& r) { r.mtimeNanoseconds += 1; }, fmt::ErrorCode::ReadIo, "E8260"},
        {"missing file", [](lib::IndexRecord& r) { r.path += ".gone"; }, fmt::ErrorCode::ReadIo, "E8260"},
        {"row size", [](lib::IndexRecord& r) { r.measurementSize -= 1; }, fmt::ErrorCode::ReadIo, "E8261"},
        {"row seconds", [](lib::IndexRecord& r) { r.measurementMtimeSeconds += 1; }, fmt::ErrorCode::ReadIo, "E8261"},
        {"missing row", [](lib::IndexRecord& r) { r.measurementPath += ".gone"; }, fmt::ErrorCode::ReadIo, "E8261"},
        {"file digest", [](lib::IndexRecord& r) { r.digest[3] ^= 1; }, fmt::ErrorCode::ReadIo, "E8263"},
        {"row digest", [](lib::IndexRecord& r) { r.measurementDigest[0] ^= 1; }, fmt::ErrorCode::ReadIo, "E8264"},
        {"no fingerprint", [](lib::IndexRecord& r) { r.articulations[0].status = 1; }, fmt::ErrorCode::ModelInvalid, "E8262"},
        {"past the row", [](lib::IndexRecord& r) { r.articulations[0].fingerprintOffset = r.measurementSize; },
         fmt::ErrorCode::ModelInvalid, "E8262"},
        {"huge offset", [](lib::IndexRecord& r) { r.articulations[0].fingerprintOffset = ~0ull - 10; },
         fmt::ErrorCode::ModelInvalid, "E8262"},
        {"head CRC", [](lib::IndexRecord& r) { r.articulations[0].fingerprintCrc ^= 1; }, fmt::ErrorCode::ModelInvalid, "E8267"},
        {"class of another drum", [](lib::IndexRecord& r) { r.drumType = lib::DrumType::Snare; },
         fmt::ErrorCode::ModelInvalid, "E8267"},
    };
    for (const Case& c : cases) {
        // A fresh cache for each case keeps an earlier result from answering, and the edit is made
        // on a copy so that `kick` stays valid for the next case.
        Cd6Cache cache;
        lib::IndexRecord r = kick;
        c.edit(r);
        auto got = loadCd6(cache, r, r.articulations[0]);
        ASSERT_FALSE(got.ok()) << c.what;
        EXPECT_EQ(got.error().code, c.code) << c.what;
        EXPECT_EQ(got.error().message, c.message) << c.what;
        // A refusal leaves nothing behind, neither an entry nor a charge, so a later request with
        // a corrected record is judged anew.
        EXPECT_TRUE(cache.entries.empty()) << c.what;
        EXPECT_EQ(cache.totalCharge, 0u);
    }
}

// Touches the file without changing its bytes, so its size and digest still match and the
// nanoseconds alone decide.
TEST_F(Cd6CacheTest, RecordedNanosecondsZeroAcceptsAnyTouchOfTheSameSecond)
{
    struct stat st {};
    ASSERT_EQ(::stat(kick.path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Moves the time by one nanosecond but stays in the same second: 999999999 becomes 0 and the
    // seconds are left alone. A carry into the seconds would make the second half of the test
    // fail.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, kick.path.c_str(), times, 0), 0);
    Cd6Cache cache;
    EXPECT_EQ(messageOf(loadCd6(cache, kick, kick.articulations[0])), "E8260");
    lib::IndexRecord unrecorded = kick;
    unrecorded.mtimeNanoseconds = 0;
    EXPECT_EQ(messageOf(loadCd6(cache, unrecorded, unrecorded.articulations[0])), "ok");
}

// With no row path the fingerprint comes from the file itself, and it must parse to the same
// descriptor as the copy in the row.
TEST_F(Cd6CacheTest, AFileWithoutRowHoldsItsOwnFingerprints)
{
    const auto kvpf = kickRecord();
    // The record ends exactly at the file's last byte.
    lib::IndexRecord own = selfContained(core::pathJoin(dir, "kit.zem"), kvpf, 1, lib::DrumType::Kick);
    Cd6Cache cache;
    auto got = loadCd6(cache, own, own.articulations[0]);
    ASSERT_TRUE(got.ok()) << messageOf(got);
    auto fromRow = loadCd6(cache, kick, kick.articulations[0]);
    ASSERT_TRUE(fromRow.ok());
    // Compares contents and not pointers, because the two records read different files.
    EXPECT_EQ(got.value()->descriptor, fromRow.value()->descriptor);
    // One byte more is past the end.
    lib::IndexArticulation longer = own.articulations[0];
    // The file is 100 bytes plus the record, so a range that starts at 100 and is one byte longer
    // ends one past the last byte.
    longer.fingerprintLength += 1;
    EXPECT_EQ(messageOf(loadCd6(cache, own, longer)), "E8262");
}

// Lengths from 16 to 61440 bytes pass the range check, and the values on either side of both
// limits are tried.
TEST_F(Cd6CacheTest, LengthBounds)
{
    // The 70000 bytes of tail keep the longest range inside the file: 100 + 61441 is 61541. The
    // refusal at 61441 therefore comes from the length limit and not from the file's end.
    lib::IndexRecord own = selfContained(core::pathJoin(dir, "big.zem"), kickRecord(), 1, lib::DrumType::Kick, 70000);
    struct Case {
        std::uint32_t length;
        bool inRange;
    } cases[] = {{15, false}, {16, true}, {61440, true}, {61441, false}};
    for (const Case& c : cases) {
        Cd6Cache cache;
        lib::IndexArticulation a = own.articulations[0];
        a.fingerprintLength = c.length;
        auto got = loadCd6(cache, own, a);
        ASSERT_FALSE(got.ok());  // a cut or padded record does not parse
        if (c.inRange) {
            // A length within the limits must get past the range check and fail later, on the
            // record's contents, which is why any ModelInvalid text other than E8262 will do.
            EXPECT_NE(got.error().message, "E8262") << c.length;
            EXPECT_EQ(got.error().code, fmt::ErrorCode::ModelInvalid) << c.length;
        } else {
            EXPECT_EQ(got.error().message, "E8262") << c.length;
        }
    }
}

// Flips one bit in the middle of the record before the file is built. The file's digest and the
// CRC copied into the index thus match the damaged bytes, and finding the damage is left to the
// parser.
TEST_F(Cd6CacheTest, ADamagedRecordGivesTheParsersText)
{
    auto kvpf = kickRecord();
    kvpf[kvpf.size() / 2] ^= 0x40;
    lib::IndexRecord own = selfContained(core::pathJoin(dir, "bad.zem"), kvpf, 1, lib::DrumType::Kick);
    Cd6Cache cache;
    auto got = loadCd6(cache, own, own.articulations[0]);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, fmt::ErrorCode::ModelInvalid);
    // `rfind` with position 0 can match only at the start, so this tests for a prefix. The exact
    // code depends on which part of the record the flipped byte falls in.
    EXPECT_EQ(got.error().message.rfind("E82", 0), 0u) << got.error().message;
    EXPECT_TRUE(cache.entries.empty());
}

// Fills the cache to its bound with copies of one record, which differ in offset but cost the
// same, then checks which entries give way.
TEST_F(Cd6CacheTest, EvictsTheLeastRecentlyUsedPastItsBound)
{
    const auto kvpf = kickRecord();
    Cd6Cache probe;
    const std::uint64_t charge = physical::cd6Charge(*loadCd6(probe, kick, kick.articulations[0]).value());
    // Rounds down to the entries that fit. With a bound of 1000 and a charge of 300 that would be
    // 3, since a fourth would reach 1200. The file holds two copies more, one for each eviction
    // below.
    const int capacity = static_cast<int>(Cd6Cache::kMaxCharge / charge);
    lib::IndexRecord own = selfContained(core::pathJoin(dir, "many.zem"), kvpf, capacity + 2, lib::DrumType::Kick);
    Cd6Cache cache;
    const auto load = [&](int i) { return loadCd6(cache, own, own.articulations[static_cast<std::size_t>(i)]); };
    for (int i = 0; i < capacity; ++i)
        ASSERT_TRUE(load(i).ok()) << i;
    EXPECT_EQ(cache.entries.size(), static_cast<std::size_t>(capacity));
    const auto firstObject = load(0).value();  // a hit refreshes entry 0
    static_cast<void>(load(capacity));         // evicts entry 1, the oldest now
    EXPECT_EQ(cache.entries.size(), static_cast<std::size_t>(capacity));
    EXPECT_LE(cache.totalCharge, Cd6Cache::kMaxCharge);
    // Looks through the keys and does not call `loadCd6`, which would refresh the entry or load it
    // again and so change the order under test. The newline and slash around the offset keep 100
    // from matching inside 1100 or 1000.
    const auto has = [&](int i) {
        const auto& a = own.articulations[static_cast<std::size_t>(i)];
        for (const auto& [key, e] : cache.entries)
            if (key.find("\n" + std::to_string(a.fingerprintOffset) + "/") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(0));
    EXPECT_FALSE(has(1));
    EXPECT_TRUE(has(2));
    // After the first eviction the order of use, oldest first, is 2, 3 and so on, then 0 and
    // `capacity`. The next load therefore drops 2 and spares 0.
    static_cast<void>(load(capacity + 1));  // then entry 2
    EXPECT_FALSE(has(2));
    // Entry 0 is still cached, so this is a hit that returns the object already held and not a
    // newly parsed one.
    EXPECT_EQ(load(0).value().get(), firstObject.get());
    // An evicted fingerprint held elsewhere stays alive.
    EXPECT_EQ(firstObject->fingerprintClass, 0);
}

// Records that read the same bytes of the same unchanged row (hard links of one
// sample, as a library copied with links has): each is its own entry, checked
// against its own record, but the row's digest and the record's bytes are read once.
TEST_F(Cd6CacheTest, RecordsReadingTheSameBytesShareOneParsedFingerprint)
{
    std::vector<lib::IndexRecord> links;
    // The links are all made before the first load, because adding a link moves the inode's change
    // time. The three loads then see one unchanged file under three paths.
    for (int i = 0; i < 3; ++i) {
        lib::IndexRecord r = kick;
        r.path = core::pathJoin(dir, "link " + std::to_string(i) + ".wav");
        ASSERT_EQ(::link(kick.path.c_str(), r.path.c_str()), 0);
        links.push_back(r);
    }
    Cd6Cache cache;
    std::vector<std::shared_ptr<const physical::Cd6>> got;
    for (const auto& r : links) {
        auto one = loadCd6(cache, r, r.articulations[0]);
        ASSERT_TRUE(one.ok()) << messageOf(one);
        got.push_back(one.value());
    }
    EXPECT_EQ(cache.entries.size(), 3u);
    // Three misses with one parse show the two levels: a new path is a new key, but the parsed
    // object behind it is reused.
    EXPECT_EQ(cache.misses, 3u);
    EXPECT_EQ(cache.parses, 1u);
    EXPECT_EQ(got[0].get(), got[2].get());
    // Charged per entry all the same: the bound counts keys, not distinct objects.
    EXPECT_EQ(cache.totalCharge, 3 * physical::cd6Charge(*got[0]));
    // The audio digest (one inode) and the row digest once each, the record once.
    const std::uint64_t rowBytes = std::min<std::uint64_t>(kick.measurementSize, 65536);
    // A digest reads at most 65536 bytes of a file. For an audio file of 200000 bytes, a row of
    // 31000 and a record of 29969 the sum is 65536 + 31000 + 29969 = 126505.
    EXPECT_EQ(cache.bytesRead, std::min<std::uint64_t>(kick.fileSize, 65536) + rowBytes +
                                   kick.articulations[0].fingerprintLength);

    // A record of another drum reading the same bytes is still refused by class.
    lib::IndexRecord snare = links[0];
    // The class check belongs to the requesting record, so it has to run even when the parsed
    // object is taken from another entry.
    snare.drumType = lib::DrumType::Snare;
    snare.path = core::pathJoin(dir, "link snare.wav");
    ASSERT_EQ(::link(kick.path.c_str(), snare.path.c_str()), 0);
    EXPECT_EQ(messageOf(loadCd6(cache, snare, snare.articulations[0])), "E8267");
    // A record whose stored CRC differs is not handed the shared one.
    lib::IndexRecord otherCrc = links[1];
    otherCrc.path = core::pathJoin(dir, "link crc.wav");
    ASSERT_EQ(::link(kick.path.c_str(), otherCrc.path.c_str()), 0);
    // The stored CRC is part of what a record claims about its bytes, so sharing by file and range
    // alone would hide this mismatch.
    otherCrc.articulations[0].fingerprintCrc ^= 1;
    EXPECT_EQ(messageOf(loadCd6(cache, otherCrc, otherCrc.articulations[0])), "E8267");
}

// A file rewritten in place with its size and recorded times put back is caught by
// its digest even after the unchanged file's digest was seen: the change time moved.
TEST_F(Cd6CacheTest, AFileRewrittenUnderItsOldTimesIsCaughtByItsDigest)
{
    // The first load makes the cache see both digests while the files are intact. Without it the
    // cases below would not show that a remembered digest is dropped.
    Cd6Cache cache;
    ASSERT_TRUE(loadCd6(cache, kick, kick.articulations[0]).ok());
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    } cases[] = {{"audio", kick.path, "E8263"}, {"row", kick.measurementPath, "E8264"}};
    for (const Case& c : cases) {
        const auto original = readFile(c.path);
        auto changed = original;
        // Keeps the changed byte within the first 60000, since the digest does not read all of a
        // large file. A file of 30000 bytes is changed at 15000, one of 200000 at 1000.
        changed[changed.size() / 2 < 60000 ? changed.size() / 2 : 1000] ^= 0x01;
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        // Both times are saved before the write and put back after it, so size and modification
        // time match the record again. The change time cannot be set this way and still gives the
        // rewrite away.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        writeFile(c.path, changed);
        ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), times, 0), 0);
        // Another key (a link) for the same files, so the miss runs the digests.
        lib::IndexRecord other = kick;
        // The case's name goes into the path because `link` fails if the target already exists.
        other.path = core::pathJoin(dir, std::string("relinked ") + c.what + ".wav");
        ASSERT_EQ(::link(kick.path.c_str(), other.path.c_str()), 0);
        EXPECT_EQ(messageOf(loadCd6(cache, other, other.articulations[0])), c.message) << c.what;
        // Puts the bytes back so that the same record loads again, which shows that the refusal
        // was not remembered. The row case also needs the audio intact, or its own error would not
        // be the one reported.
        writeFile(c.path, original);
        ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), times, 0), 0);
        EXPECT_EQ(messageOf(loadCd6(cache, other, other.articulations[0])), "ok") << c.what;
    }
}

// Fixes the key's layout: path, row path, then offset, length, CRC and the two numbers passed in.
// The eviction test searches for the offset between its newline and slash, so a new layout must be
// matched there.
TEST_F(Cd6CacheTest, KeyText)
{
    lib::IndexArticulation a;
    a.fingerprintOffset = 64;
    a.fingerprintLength = 29969;
    a.fingerprintCrc = 7;
    lib::IndexRecord r;
    r.path = "/lib/kick.wav";
    r.measurementPath = "/rows/x.kvm";
    EXPECT_EQ(physical::cacheKey(r, a, 11, 22), "/lib/kick.wav\n/rows/x.kvm\n64/29969/7/11/22");
    // Without a row the file stands in for it: its path is repeated and the first number fills
    // both places, so the 22 does not appear.
    r.measurementPath.clear();
    EXPECT_EQ(physical::cacheKey(r, a, 11, 22), "/lib/kick.wav\n/lib/kick.wav\n64/29969/7/11/11");
}

}  // namespace
