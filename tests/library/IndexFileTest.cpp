/*
 * Exercises the index codec, encodeIndex and decodeIndex, the record check checkIndexRecord and
 * the size-capped file reader. Expected bytes come from image() in IndexImages.h, a second writer
 * of the same layout, so a change to the layout has to be made there as well. Refusal tests take
 * valid records or a valid image, change one thing and recompute the CRC-32C trailer, because the
 * decoder judges the trailer before the fields. Refusals are compared as exact text, so reordering
 * the decoder's checks can fail a test even if the same images are refused.
 */
#include "IndexImages.h"

#include "library/core/AtomicWrite.h"
#include "library/core/IndexFile.h"
#include "library/core/IndexStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace {

using namespace kv6::test::library;
using kv6::lib::decodeIndex;
using kv6::lib::encodeIndex;
using kv6::lib::IndexRecordFault;

Bytes encoded(const std::vector<IndexRecord>& records, std::size_t* leftOut = nullptr)
{
    return encodeIndex(records.data(), records.size(), leftOut);
}

// Gives the decoder's message, or an empty string when the image decodes, so one table column can
// describe both outcomes. The error code of a refusal is checked here, and callers compare the
// text alone.
std::string decodeText(const Bytes& image)
{
    const auto r = decodeIndex(image.data(), image.size());
    if (r.ok())
        return "";
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::ModelInvalid);
    return r.message();
}

TEST(IndexFile, EmptyIndexIsTwentyFourBytes)
{
    // The 24 bytes are magic (4), version (4), descriptorVersion (8), record count (4) and the CRC
    // trailer (4). Integers go low byte first, so version 8 shows as 08000000.
    const Bytes empty = encodeIndex(nullptr, 0);
    EXPECT_EQ(hex(empty), "4b56495808000000020000000000000000000000c61fe2b0");
    const auto back = decodeIndex(empty.data(), empty.size());
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->empty());
    EXPECT_EQ(decodeText(Bytes(empty.begin(), empty.end() - 1)), "index file too small — rebuild");
}

TEST(IndexFile, RecordAndArticulationSizes)
{
    // 573 bytes with empty strings and no articulations; a one-byte path is the
    // shortest that passes (an empty path would equal the empty measurement path).
    IndexRecord r;
    r.path = "/";
    // The fixed 573 bytes include four 2-byte text lengths and the descriptor's 57 doubles (456
    // bytes). An articulation's 504 also count its empty name's length, and it must be marked as
    // default, or the encoder would leave the record out.
    EXPECT_EQ(encoded({r}).size(), 24u + 573u + 1u);
    r.articulations.push_back(IndexArticulation {});
    r.articulations[0].isDefault = true;
    EXPECT_EQ(encoded({r}).size(), 24u + 573u + 1u + 504u);
    IndexRecord empty;
    EXPECT_EQ(kv6::lib::checkIndexRecord(empty), IndexRecordFault::MeasurementSource);
}

TEST(IndexFile, BytesFollowTheLayoutAndRecordsComeBack)
{
    const std::vector<IndexRecord> records {kitRecord(), audioRecord(), kitRecord("/library/Kits/Z \xC3\xA9.zem")};
    const Bytes bytes = encoded(records);
    // Equality with image() pins field order, widths and byte order. A round trip alone would miss
    // an encoder and a decoder that both swap the same two fields.
    EXPECT_EQ(bytes, image(records));
    const auto back = decodeIndex(bytes.data(), bytes.size());
    ASSERT_TRUE(back.ok()) << back.message();
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[1].measurementPath, records[1].measurementPath);
    EXPECT_EQ((*back)[1].mtimeNanoseconds, -4999999999);
    EXPECT_EQ((*back)[0].articulations[1].fingerprintLength, 29969u);
    EXPECT_EQ((*back)[0].previewCount, 65535);
    EXPECT_EQ(encoded(*back), bytes);
}

TEST(IndexFile, LongStringsAreCutTo65535Bytes)
{
    // The path has 70000 bytes with its slash. A text's length takes 2 bytes, so without the cut
    // the prefix would hold 70000 - 65536 = 4464, and the rest of the text would be read as the
    // next fields.
    IndexRecord r = kitRecord("/" + std::string(69999, 'p'));
    r.articulations[0].name = std::string(70000, 'n');
    const Bytes bytes = encoded({r});
    const auto back = decodeIndex(bytes.data(), bytes.size());
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->at(0).path, r.path.substr(0, 65535));
    EXPECT_EQ(back->at(0).articulations[0].name.size(), 65535u);
}

TEST(IndexFile, ArticulationCountAboveTheLimit)
{
    IndexRecord r = kitRecord();
    r.articulations.clear();
    for (std::uint64_t id = 0; id < 1024; ++id)
        r.articulations.push_back(articulation(id, id == 3));
    EXPECT_EQ(encoded({r}).size(), image({r}).size());
    r.articulations.push_back(articulation(5000, false));
    // Too many articulations make the encoder throw, even with a valid record in front, whereas
    // the faulty records in DecoderRefusals are dropped and counted in leftOut.
    try {
        encoded({audioRecord(), r});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "index articulation count exceeds 1024");
    }
    EXPECT_EQ(decodeText(image({r})), "index articulation count 1025; limit 1024");
}

TEST(IndexFile, EveryByteIsCoveredByTheCrcAndItComesFirst)
{
    const Bytes valid = encoded({kitRecord()});
    // The steps begin at byte 0, inside the magic. A damaged magic must still give the CRC text,
    // which shows that the trailer is compared before the head is judged.
    for (std::size_t at = 0; at < valid.size(); at += 7) {
        Bytes b = valid;
        b[at] ^= 0x20;
        ASSERT_EQ(decodeText(b), "index file crc32c fails — rebuild") << at;
    }
}

// One field of an otherwise valid image; the decoder's text (the trailer recomputed).
TEST(IndexFile, DecoderRefusals)
{
    using Change = std::function<void(std::vector<IndexRecord>&, Raw&)>;
    // Picks the kit's first articulation: id 1, 732 bytes at offset 4096, not the default. It can
    // be replaced by another non-default one without breaking the rule of exactly one default,
    // which has a text of its own.
    const auto art = [](std::vector<IndexRecord>& r) -> IndexArticulation& { return r[0].articulations[0]; };
    struct Case {
        const char* what;
        Change change;
        const char* text;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Fingerprints are bounded by fileSize (100000) for the kit and by measurementSize (40000) for
    // the audio record. So 99268 + 732 = 100000 passes and 99269 + 732 fails, while 10031 + 29969
    // = 40000 passes although the audio file has only 200 bytes. The wrapping offset, 2^64 - 101,
    // plus 732 would come to 631 in 64 bits and seem to be in range.
    const Case cases[] = {
        {"valid", [](auto&, auto&) {}, ""},
        {"sourceKind 4", [](auto& r, auto&) { r[0].sourceKind = 4; }, "invalid audio measurement source — rebuild"},
        {"audio without a row", [](auto& r, auto&) { r[1].measurementPath.clear(); },
         "invalid audio measurement source — rebuild"},
        {"kit with a row", [](auto& r, auto&) { r[0].measurementPath = "/x.kvm"; },
         "invalid audio measurement source — rebuild"},
        {"row is the file", [](auto& r, auto&) { r[1].measurementPath = r[1].path; },
         "invalid audio measurement source — rebuild"},
        {"1024 articulations", [](auto& r, auto&) {
             r[0].articulations.clear();
             for (std::uint64_t id = 0; id < 1024; ++id)
                 r[0].articulations.push_back(articulation(id, id == 1023));
         }, ""},
        {"count field 1025", [](auto& r, Raw& raw) { r.resize(1), raw.articulationCount = 1025; },
         "index articulation count 1025; limit 1024"},
        {"count field larger than the bytes", [](auto& r, Raw& raw) { r.resize(1), raw.articulationCount = 3; },
         "invalid index articulation aggregate — rebuild"},
        {"repeated id", [art](auto& r, auto&) { r[0].articulations[1].id = art(r).id; },
         "invalid index articulation aggregate — rebuild"},
        {"isDefault byte 2", [](auto&, Raw& raw) { raw.isDefaultByte = 2; },
         "invalid index articulation aggregate — rebuild"},
        {"status 4", [art](auto& r, auto&) { art(r).status = 4; }, "invalid index articulation aggregate — rebuild"},
        {"length 15", [art](auto& r, auto&) { art(r).fingerprintLength = 15; },
         "invalid index articulation aggregate — rebuild"},
        {"length 16", [art](auto& r, auto&) { art(r).fingerprintLength = 16; }, ""},
        {"length 61440", [art](auto& r, auto&) { art(r).fingerprintLength = 61440; }, ""},
        {"length 61441", [art](auto& r, auto&) { art(r).fingerprintLength = 61441; },
         "invalid index articulation aggregate — rebuild"},
        {"ends at the file's end",
         [art](auto& r, auto&) { art(r).fingerprintOffset = 100000 - 732, art(r).fingerprintLength = 732; }, ""},
        {"ends one byte beyond fileSize",
         [art](auto& r, auto&) { art(r).fingerprintOffset = 100000 - 731, art(r).fingerprintLength = 732; },
         "invalid index articulation aggregate — rebuild"},
        {"an offset that would wrap",
         [art](auto& r, auto&) { art(r).fingerprintOffset = ~std::uint64_t {0} - 100, art(r).fingerprintLength = 732; },
         "invalid index articulation aggregate — rebuild"},
        {"audio: bounded by its row, not the file",
         [](auto& r, auto&) { r[1].articulations[0].fingerprintOffset = 40000 - 29969; }, ""},
        {"audio: beyond its row",
         [](auto& r, auto&) { r[1].articulations[0].fingerprintOffset = 40000 - 29968; },
         "invalid index articulation aggregate — rebuild"},
        {"record present, status 2", [art](auto& r, auto&) { art(r).status = 2; },
         "invalid index articulation aggregate — rebuild"},
        {"no record, offset set", [art](auto& r, auto&) { art(r) = articulation(1, false), art(r).fingerprintOffset = 9; },
         "invalid index articulation aggregate — rebuild"},
        {"no record, CRC set", [art](auto& r, auto&) { art(r) = articulation(1, false), art(r).fingerprintCrc = 9; },
         "invalid index articulation aggregate — rebuild"},
        {"articulation mapX NaN", [art](auto& r, auto&) { art(r).mapX = nan; },
         "invalid index articulation aggregate — rebuild"},
        {"articulation descriptor infinite", [art](auto& r, auto&) { art(r).descriptor[56] = -inf; },
         "invalid index articulation aggregate — rebuild"},
        {"no default", [](auto& r, auto&) { r[0].articulations[1].isDefault = false; },
         "index articulation default is ambiguous — rebuild"},
        {"two defaults", [art](auto& r, auto&) { art(r).isDefault = true; },
         "index articulation default is ambiguous — rebuild"},
        {"no articulations need no default", [](auto& r, auto&) { r[0].articulations.clear(); }, ""},
        {"mapY NaN without a descriptor", [](auto& r, auto&) { r[1].hasDescriptor = false, r[1].mapY = nan; },
         "nonfinite index measurements — rebuild"},
        {"descriptor infinite", [](auto& r, auto&) { r[0].descriptor[30] = inf; },
         "nonfinite index measurements — rebuild"},
        {"mapX infinite", [](auto& r, auto&) { r[0].mapX = -inf; }, "nonfinite index measurements — rebuild"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IndexRecord> records {kitRecord(), audioRecord()};
        Raw raw;
        c.change(records, raw);
        // A Raw count is written into each record, so the cases that set it first cut the list
        // down to the kit. Count 1025 is refused as a number although only two articulations
        // follow; count 3 fails because the third has no bytes left.
        const Bytes bytes = image(records, raw);
        EXPECT_EQ(decodeText(bytes), c.text);
        // What the decoder refuses, checkIndexRecord refuses too, and the encoder leaves out.
        std::size_t leftOut = 0;
        // Raw values exist in the image and not in the records, so the encoder would see nothing
        // wrong in those cases. In the others a single record was changed, and the untouched one
        // must still be written.
        if (raw.articulationCount < 0 && raw.isDefaultByte < 0) {
            encoded(records, &leftOut);
            EXPECT_EQ(leftOut, std::string(c.text).empty() ? 0u : 1u);
        }
    }
}

TEST(IndexFile, HeadRefusals)
{
    const Bytes valid = encoded({kitRecord()});
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        const char* text;
    };
    const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Each case but the first reseals, or the CRC text would hide the expected one. Dropping 1500
    // bytes and resealing ends the fields 1504 bytes before the old end. The trailer (4), two
    // articulations of 518 and the 27 bytes after the descriptor make 1067, so the cut falls in
    // the 456 descriptor bytes before them. Dropping 100 bytes shortens the second articulation
    // instead.
    const Case cases[] = {
        {"23 bytes", [](Bytes& b) { b.resize(23); }, "index file too small — rebuild"},
        {"magic", [](Bytes& b) { b[0] = 'k', reseal(b); }, "index file magic mismatch — rebuild"},
        {"version 7", [put32](Bytes& b) { put32(b, 4, 7), reseal(b); }, "index file version 7 != 8 — rebuild"},
        {"version 4294967295", [put32](Bytes& b) { put32(b, 4, 0xFFFFFFFFu), reseal(b); },
         "index file version 4294967295 != 8 — rebuild"},
        {"descriptorVersion 3", [](Bytes& b) { b[8] = 3, reseal(b); }, "index descriptorVersion 3 != 2 — rebuild"},
        {"descriptorVersion 2^64-1", [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0xFF), reseal(b); },
         "index descriptorVersion 18446744073709551615 != 2 — rebuild"},
        {"record cut inside its descriptor", [](Bytes& b) { b.resize(b.size() - 1500), reseal(b); },
         "index record 0 truncated — rebuild"},
        {"record cut inside an articulation", [](Bytes& b) { b.resize(b.size() - 100), reseal(b); },
         "invalid index articulation aggregate — rebuild"},
        {"a byte before the trailer", [](Bytes& b) { b.insert(b.end() - 4, 0), reseal(b); },
         "index carries trailing bytes — rebuild"},
        {"count 0 over a record", [put32](Bytes& b) { put32(b, 16, 0), reseal(b); },
         "index carries trailing bytes — rebuild"},
        // A huge count fails at the first record that comes up short and reserves nothing for the rest.
        {"count 4294967295", [put32](Bytes& b) { put32(b, 16, 0xFFFFFFFFu), reseal(b); },
         "invalid audio measurement source — rebuild"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = valid;
        c.change(b);
        EXPECT_EQ(decodeText(b), c.text);
    }
    // The second record cut short names its number.
    Bytes two = encoded({audioRecord(), kitRecord()});
    two.resize(two.size() - 1500);
    reseal(two);
    EXPECT_EQ(decodeText(two), "index record 1 truncated — rebuild");
}

// The encoder leaves out what the decoder would refuse: one bad record no longer
// makes the whole index unreadable at the next start.
TEST(IndexFile, AStoreWithOneBadRecordSavesAnIndexThatLoads)
{
    kv6::lib::IndexStore store;
    store.upsert(kitRecord("/library/a.zem"));
    IndexRecord bad = audioRecord("/library/b.wav");
    bad.mapX = std::numeric_limits<double>::quiet_NaN();
    store.upsert(bad);
    // An audio record needs a measurement path and a kit must not have one. Both values are well
    // formed alone; the pair is what gets refused.
    IndexRecord wrongPair = kitRecord("/library/c.zem");
    wrongPair.measurementPath = "/rows/c.kvm";
    store.upsert(wrongPair);
    store.upsert(audioRecord("/library/d.wav"));
    // The encoder below is handed sortedRecords alone, so a record still pending at that point
    // would be missing from the saved index.
    store.consolidate();

    std::size_t leftOut = 0;
    const Bytes bytes = encodeIndex(store.sortedRecords.data(), store.sortedRecords.size(), &leftOut);
    EXPECT_EQ(leftOut, 2u);
    const std::string path = kv6::test::makeTempDir("index") + "/library.kvidx";
    ASSERT_TRUE(kv6::core::writeFileAtomically(path, bytes.data(), bytes.size()).ok());

    const auto file = kv6::lib::readFileCapped(path, kv6::lib::kIndexFileCap);
    ASSERT_TRUE(file.ok()) << file.message();
    const auto loaded = decodeIndex(file->data(), file->size());
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].path, "/library/a.zem");
    EXPECT_EQ((*loaded)[1].path, "/library/d.wav");
}

// Growing the file with ftruncate leaves a hole that reads as zeros, so half a gigabyte needs no
// writing. The checks are EXPECT because a fatal ASSERT returns without a value and does not
// compile in a function that returns a string.
std::string sparseFile(const std::string& dir, std::uint64_t size)
{
    const std::string path = dir + "/sparse-" + std::to_string(size);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
}

TEST(IndexFile, CappedReadsTakeTheCapAndRefuseOneByteMore)
{
    const std::string dir = kv6::test::makeTempDir("capped");
    // The cap is inclusive: 512 * 1024 * 1024 = 536870912 bytes are read in full, and one more is
    // refused with a policy code instead of a read error.
    const auto atCap = kv6::lib::readFileCapped(sparseFile(dir, 536870912), 536870912);
    ASSERT_TRUE(atCap.ok()) << atCap.message();
    EXPECT_EQ(atCap->size(), 536870912u);
    const auto over = kv6::lib::readFileCapped(sparseFile(dir, 536870913), 536870912);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.code(), kv6::fmt::ErrorCode::MetadataPolicyBytes);
    EXPECT_EQ(over.message(), "cache requires 536870913 bytes; the current limit is 536870912 bytes");
    const auto empty = kv6::lib::readFileCapped(sparseFile(dir, 0), 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(IndexFile, CappedReadFailures)
{
    const std::string missing = kv6::test::makeTempDir("capped") + "/missing";
    const auto open = kv6::lib::readFileCapped(missing, 100);
    EXPECT_EQ(open.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(open.message(), "cannot open '" + missing + "'");

    // A pipe opens (its writer is alive) but has no end to seek to.
    int ends[2];
    // Both ends must stay open until the read returns. Opening a pipe for reading waits for a
    // writer, so closing ends[1] earlier could hang the test, and closing ends[0] would remove the
    // /proc path.
    ASSERT_EQ(::pipe(ends), 0);
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
    const auto size = kv6::lib::readFileCapped(pipePath, 100);
    EXPECT_EQ(size.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(size.message(), "cannot size '" + pipePath + "'");
    ::close(ends[0]);
    ::close(ends[1]);

    // sysfs files claim a page and hold a few bytes.
    const std::string shortFile = "/sys/devices/system/cpu/online";
    struct stat st {};
    // GTEST_SKIP returns from the test, so this part has to stay behind the checks that need no
    // sysfs. The cap of 1 << 20 lies above the claimed 4096, so the size passes and the failure
    // comes from the read that ends early.
    if (::stat(shortFile.c_str(), &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that claims more than it holds";
    const auto read = kv6::lib::readFileCapped(shortFile, 1 << 20);
    EXPECT_EQ(read.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(read.message(), "read failed on '" + shortFile + "'");
}

// Seeded byte flips and every truncation of a small image (the trailer
// recomputed, so the changes reach the fields): one of the decoder's texts, or
// records that encode without loss to an image that decodes to the same bytes.
TEST(IndexFile, MutatedImagesFailCleanlyOrReachAFixedPoint)
{
    IndexRecord kit = kitRecord("/k");
    kit.articulations[0].name = "ab";
    kit.name = "n";
    const Bytes valid = encoded({kit, audioRecord("/a")});
    // True for a permitted outcome. The input is not compared with the re-encoded bytes; only the
    // encoder's own output has to be stable. leftOut starts at 1, so an encoder that never sets it
    // fails too.
    const auto check = [](const Bytes& b) {
        const auto first = decodeIndex(b.data(), b.size());
        if (!first.ok()) {
            const std::string& m = first.message();
            return m.find("rebuild") != std::string::npos || m.rfind("index articulation count ", 0) == 0;
        }
        std::size_t leftOut = 1;
        const Bytes once = encodeIndex(first->data(), first->size(), &leftOut);
        const auto second = decodeIndex(once.data(), once.size());
        return leftOut == 0 && second.ok() && encodeIndex(second->data(), second->size()) == once;
    };
    for (std::size_t n = 0; n < valid.size(); ++n) {
        Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_TRUE(check(cut)) << n;
        // reseal needs four bytes to drop, so shorter prefixes are tried only as they are. A
        // longer one gives its last four bytes to the new trailer, and its fields end at n - 4.
        if (n >= 4) {
            reseal(cut);
            ASSERT_TRUE(check(cut)) << n;
        }
    }
    std::mt19937 rng(83);
    for (int i = 0; i < 6000; ++i) {
        Bytes b = valid;
        // The position stays clear of the trailer, and the mask runs from 1 to 255, never 0, so
        // the byte really changes.
        b[rng() % (b.size() - 4)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        // Every eighth image, 750 of the 6000, keeps its old trailer and so meets the CRC check
        // instead of the field checks.
        if (i % 8 != 0)
            reseal(b);
        ASSERT_TRUE(check(b)) << i;
    }
}

}  // namespace
