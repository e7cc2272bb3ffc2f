/*
 * Tests the binary table that stores one entry per articulation, each with an optional fingerprint
 * record, and the CBOR summary that states the number of entries. Input for the parser is laid out
 * byte by byte without the writer, so a test can spoil one field and expect one error text. The
 * writer is then tested for its own refusals and for those it passes on from the parser. The
 * closing tests join the two: whatever the parser accepts must be written back as the same bytes.
 */
#include "Fingerprints.h"

#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"

#include <gtest/gtest.h>

namespace {

using namespace kv6::test::physical;
using kv6::fmt::ErrorCode;
using kv6::lib::DrumType;
using kv6::physical::ArticulationFingerprint;
using kv6::physical::encodeFingerprintTable;
using kv6::physical::encodeKvpf;
using kv6::physical::parseFingerprintTable;
using kv6::physical::readFingerprintTableCount;
using Bytes = std::vector<std::uint8_t>;

// Writes the lowest byte first and drops whatever lies above `bytes`: 1025 in four bytes becomes
// 01 04 00 00.
void put(Bytes& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A table written field by field, so that any field can be wrong.
struct RawEntry {
    // Has to stay the first member, because RawEntry {9} sets the id by position.
    std::uint64_t id = 0;
    // With the other defaults this makes a valid entry: status 2, no uids and no record. A test
    // therefore needs to set just the field it wants to spoil.
    std::uint8_t status = 2;
    std::uint8_t uidCount = 0;
    std::uint16_t reserved = 0;
    std::uint64_t uid0 = 0;
    std::uint64_t uid1 = 0;
    Bytes record;
    std::int64_t lengthField = -1;  // the record's length unless set
};

// The head takes 4 + 4 + 4 = 12 bytes. Each entry adds 8 + 1 + 1 + 2 + 4 + 8 + 8 = 32 bytes and
// then its record, so the first record starts at byte 44. A negative `count` stands for the real
// number of entries; other values are written as given, even when they are wrong.
Bytes rawTable(const std::vector<RawEntry>& entries, std::int64_t count = -1, std::uint32_t version = 1)
{
    Bytes t {'K', 'V', 'A', 'M'};
    put(t, version, 4);
    put(t, count < 0 ? entries.size() : static_cast<std::uint64_t>(count), 4);
    for (const RawEntry& e : entries) {
        put(t, e.id, 8);
        t.push_back(e.status);
        t.push_back(e.uidCount);
        put(t, e.reserved, 2);
        put(t, e.lengthField < 0 ? e.record.size() : static_cast<std::uint64_t>(e.lengthField), 4);
        put(t, e.uid0, 8);
        put(t, e.uid1, 8);
        t.insert(t.end(), e.record.begin(), e.record.end());
    }
    return t;
}

Bytes recordOf(std::uint8_t fingerprintClass, int layers)
{
    Cd6 fp = randomCd6(60 + fingerprintClass, layers, 0.02);
    // Set before encoding, so that the record's checksum covers the class.
    fp.fingerprintClass = fingerprintClass;
    return encodeKvpf(fp);
}

// Builds an entry that passes every check. The uid count equals the number of layers and the
// second uid is 0 for a single layer, as the parser demands. Id 3 with two layers gets the uids
// 1003 and 2003.
RawEntry withRecord(std::uint64_t id, std::uint8_t fingerprintClass = 0, int layers = 1)
{
    RawEntry e;
    e.id = id;
    e.status = 0;
    e.uidCount = static_cast<std::uint8_t>(layers);
    e.uid0 = 1000 + id;
    e.uid1 = layers == 2 ? 2000 + id : 0;
    e.record = recordOf(fingerprintClass, layers);
    return e;
}

TEST(FingerprintTable, OneStatusTwoEntryIsFortyFourBytes)
{
    const Bytes table = rawTable({RawEntry {}});
    Bytes expected {'K', 'V', 'A', 'M', 1, 0, 0, 0, 1, 0, 0, 0};
    expected.resize(44, 0);
    // The status byte follows the 12 bytes of the head and the 8 bytes of the id. Apart from it,
    // the entry is all zeros.
    expected[12 + 8] = 2;
    EXPECT_EQ(table, expected);
    const auto parsed = parseFingerprintTable(table.data(), table.size());
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    ASSERT_EQ(parsed->size(), 1u);
    const auto& e = parsed->front();
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.drumType, DrumType::None);
    EXPECT_TRUE(e.sampleUids.empty());
    EXPECT_EQ(e.descriptor, kv6::physical::PhysicalDescriptor {});
    // An entry without a record reports offset, length and CRC as 0, not the place where a record
    // would have been.
    EXPECT_EQ(e.recordOffset, 0u);
    EXPECT_EQ(e.recordLength, 0u);
    EXPECT_EQ(e.recordCrc, 0u);
}

TEST(FingerprintTable, EntriesTellWhereTheirRecordsLie)
{
    const Bytes table = rawTable({withRecord(7, 4, 1), RawEntry {9}, withRecord(3, 2, 2)});
    const auto parsed = parseFingerprintTable(table.data(), table.size());
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    ASSERT_EQ(parsed->size(), 3u);
    const auto& first = (*parsed)[0];
    const auto& last = (*parsed)[2];
    // Class 4 (hi-hat) is drum type 2; class 2 (toms) is drum type 3.
    EXPECT_EQ(first.drumType, DrumType::Hat);
    EXPECT_EQ(last.drumType, DrumType::Tom);
    // Offsets count from the start of the table, not from the entry: 12 bytes of head and 32 of
    // the entry come first.
    EXPECT_EQ(first.recordOffset, 12u + 32u);
    EXPECT_EQ(last.sampleUids, (std::vector<std::uint64_t> {1003, 2003}));
    for (const auto& e : {first, last}) {
        const Bytes record(table.begin() + e.recordOffset, table.begin() + e.recordOffset + e.recordLength);
        Cd6 fp;
        kv6::physical::parseKvpf(fp, record.data(), record.size());
        EXPECT_EQ(e.descriptor, fp.descriptor);
        // The record keeps its own CRC in bytes 12 to 15, lowest byte first, and the entry repeats
        // that value.
        EXPECT_EQ(e.recordCrc, kv6::core::readLe32(record.data() + 12));
    }
}

// Each case breaks one rule and names the text it must yield. Where a table breaks several rules,
// the text also fixes the order of the checks, so moving a check in the parser can change the
// expected result.
TEST(FingerprintTable, ParserRefusals)
{
    struct Case {
        const char* what;
        Bytes table;
        const char* text;
    };
    RawEntry stray;
    stray.uid0 = 5;
    RawEntry oneUidNoneGiven;
    oneUidNoneGiven.uidCount = 1;
    RawEntry oneUidSecondSet = withRecord(1);
    oneUidSecondSet.uid1 = 9;
    RawEntry twoEqual = withRecord(1, 0, 2);
    twoEqual.uid1 = twoEqual.uid0;
    // Starts from a valid pair and clears the second uid; a count of 2 needs two different uids
    // that are not 0.
    RawEntry twoOneZero = withRecord(1, 0, 2);
    twoOneZero.uid1 = 0;
    RawEntry statusFour;
    statusFour.status = 4;
    RawEntry threeUids;
    threeUids.uidCount = 3;
    RawEntry reserved;
    reserved.reserved = 1;
    RawEntry tooLong;
    // One byte above the longest allowed record. No record bytes follow, and a length that runs
    // past the end gives the same text.
    tooLong.lengthField = 61441;
    tooLong.status = 0;
    RawEntry pastEnd = withRecord(1);
    pastEnd.lengthField = static_cast<std::int64_t>(pastEnd.record.size()) + 1;
    RawEntry statusZeroNoRecord;
    statusZeroNoRecord.status = 0;
    RawEntry statusTwoWithRecord = withRecord(1);
    statusTwoWithRecord.status = 2;
    RawEntry uidsWithoutRecord;
    uidsWithoutRecord.uidCount = 1;
    uidsWithoutRecord.uid0 = 4;
    RawEntry badCrc = withRecord(1);
    // Byte 12 is the first byte of the stored CRC, so the contents stay intact and only the
    // checksum is wrong.
    badCrc.record[12] ^= 1;
    // The uid fields are made consistent for a count of 1. What remains wrong is that the record
    // holds two layers, so this check is reached and not one of the uid checks.
    RawEntry kindTwoOneUid = withRecord(1, 0, 2);
    kindTwoOneUid.uidCount = 1;
    kindTwoOneUid.uid1 = 0;
    const Bytes single = rawTable({RawEntry {}});
    Bytes trailing = single;
    trailing.push_back(0);
    Bytes atLimit = rawTable({RawEntry {}});
    // 16777216 is 16 * 1024 * 1024, the largest accepted size. The zeros that fill it up are then
    // refused as bytes after the last entry, which shows that the size check let the table
    // through.
    atLimit.resize(16777216, 0);
    Bytes overLimit = atLimit;
    overLimit.push_back(0);

    // The two tables with count 3 fail at different points. Two bare entries make 12 + 2 * 32 = 76
    // bytes, less than the 108 that three entry heads need, so the count itself is refused. With
    // two records there are bytes enough for that check, and the failure comes when the third
    // entry is read.
    const Case cases[] = {
        {"11 bytes", Bytes(single.begin(), single.begin() + 11), "E8234"},
        {"above 16 MiB", overLimit, "E8234"},
        {"exactly 16 MiB passes the size check", atLimit, "E8246"},
        {"magic", [] { Bytes t = rawTable({RawEntry {}}); t[0] = 'X'; return t; }(), "E8235"},
        {"version 2", rawTable({RawEntry {}}, -1, 2), "E8235"},
        {"count 0", rawTable({}, 0), "E8236"},
        {"count 1025", rawTable({RawEntry {}}, 1025), "E8236"},
        {"count 3 where the size holds 2 heads", rawTable({RawEntry {1}, RawEntry {2}}, 3), "E8236"},
        {"count 3 with two entries' bytes", rawTable({withRecord(1), withRecord(2)}, 3), "E8237"},
        {"duplicate id, both valid", rawTable({withRecord(5), withRecord(5)}), "E8238"},
        {"status 4", rawTable({statusFour}), "E8238"},
        {"three uids", rawTable({threeUids}), "E8238"},
        {"reserved field", rawTable({reserved}), "E8238"},
        {"a uid where none is allowed", rawTable({stray}), "E8240"},
        {"one uid, zero", rawTable({oneUidNoneGiven}), "E8239"},
        {"one uid, second set", rawTable({oneUidSecondSet}), "E8240"},
        {"two equal uids", rawTable({twoEqual}), "E8239"},
        {"two uids, one zero", rawTable({twoOneZero}), "E8239"},
        {"record length 61441", rawTable({tooLong}), "E8241"},
        {"record past the end", rawTable({pastEnd}), "E8241"},
        {"status 0 without a record", rawTable({statusZeroNoRecord}), "E8242"},
        {"status 2 with a record", rawTable({statusTwoWithRecord}), "E8242"},
        {"uids without a record", rawTable({uidsWithoutRecord}), "E8245"},
        {"record with a bad CRC", rawTable({badCrc}), "E8244"},
        {"kind 2 under one uid", rawTable({kindTwoOneUid}), "E8243"},
        {"a byte after the last entry", trailing, "E8246"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = parseFingerprintTable(c.table.data(), c.table.size());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), c.text);
        // Only the refusal of zero or equal uids has its own error code.
        EXPECT_EQ(r.code(), std::string(c.text) == "E8239" ? ErrorCode::UidLaw : ErrorCode::ModelInvalid);
    }
}

// Encodes the numbers as one CBOR array, the form in which the summary stores its pair.
kv6::fmt::Bytes cbor(const std::vector<std::uint64_t>& items)
{
    kv6::fmt::CborWriter w;
    w.beginArray(items.size());
    for (const auto v : items)
        w.writeUnsigned(v);
    return w.takeBytes();
}

TEST(FingerprintTable, SummaryKeySixteenHoldsOneAndTheCount)
{
    using Keys = kv6::fmt::KeptKeys;
    // A missing key 16 is no error: the call succeeds with an empty optional, and other keys are
    // passed over.
    const auto none = readFingerprintTableCount(Keys {{9, cbor({1, 5})}});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    struct Case {
        kv6::fmt::Bytes value;
        std::int64_t count;  // -1: "E8247"
    };
    // A complete array with one byte left over, which must be refused although the pair itself is
    // valid.
    auto withTail = cbor({1, 5});
    withTail.push_back(0);
    // The pair has to be 1 and then a count from 1 to 1024, with nothing more. The single byte
    // 0x05 is the CBOR number 5 and not an array.
    const Case cases[] = {
        {cbor({1, 1}), 1},       {cbor({1, 1024}), 1024}, {cbor({1, 5}), 5},       {cbor({1, 0}), -1},
        {cbor({2, 5}), -1},      {cbor({1, 1025}), -1},   {cbor({1, 5, 0}), -1},   {cbor({1}), -1},
        {{0x05}, -1},            {withTail, -1},
    };
    for (const Case& c : cases) {
        // Key 16 appears twice and the first value decides. The valid {1, 7} behind it neither
        // replaces a good value nor rescues a bad one.
        const auto r = readFingerprintTableCount(Keys {{3, cbor({2, 2})}, {16, c.value}, {16, cbor({1, 7})}});
        if (c.count < 0) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.message(), "E8247");
            EXPECT_EQ(r.code(), ErrorCode::ModelInvalid);
        } else {
            ASSERT_TRUE(r.ok()) << r.message();
            EXPECT_EQ(r->value(), static_cast<std::uint32_t>(c.count));
        }
    }
}

ArticulationFingerprint fingerprint(std::uint64_t id, std::uint8_t status, std::vector<std::uint64_t> uids, Bytes record)
{
    ArticulationFingerprint f;
    f.articulation = id;
    f.status = status;
    f.sampleUids = std::move(uids);
    f.record = std::move(record);
    return f;
}

// An empty string means that the table was written, which lets accepted and refused cases share
// one list.
std::string writeText(const std::vector<ArticulationFingerprint>& entries)
{
    const auto r = encodeFingerprintTable(entries.data(), entries.size());
    return r.ok() ? "" : r.message();
}

TEST(FingerprintTable, WriterRefusesWhatTheParserWould)
{
    const Bytes one = recordOf(1, 1);
    const Bytes two = recordOf(3, 2);
    // Only the ids are set. The first two cases with many entries rely on the default status being
    // one that needs no record.
    std::vector<ArticulationFingerprint> many(1024);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].articulation = i;
    auto tooMany = many;
    // Id 5000 is not among 0 to 1023, so the number of entries is the one rule broken.
    tooMany.push_back(fingerprint(5000, 2, {}, {}));
    // 300 records of 61440 bytes make 18432000 bytes, above the limit of 16777216, while each
    // record alone has an allowed length. The records are just zeros, so the size has to be
    // checked before their contents to give E8233.
    std::vector<ArticulationFingerprint> huge;
    for (std::uint64_t i = 0; i < 300; ++i)
        huge.push_back(fingerprint(i, 0, {i + 1}, Bytes(61440, 0)));

    struct Case {
        const char* what;
        std::vector<ArticulationFingerprint> entries;
        const char* text;
    };
    // E8230 to E8233 are the writer's own checks on count, entry, record and size. Ids need not
    // ascend, as the last case shows with 0, 9 and 3, but none may repeat.
    const Case cases[] = {
        {"no entry", {}, "E8230"},
        {"1024 entries", many, ""},
        {"1025 entries", tooMany, "E8230"},
        {"repeated articulation", {fingerprint(1, 2, {}, {}), fingerprint(1, 2, {}, {})}, "E8231"},
        {"status 4", {fingerprint(1, 4, {}, {})}, "E8231"},
        {"three uids", {fingerprint(1, 0, {1, 2, 3}, one)}, "E8231"},
        {"record with status 2", {fingerprint(1, 2, {4}, one)}, "E8232"},
        {"no record with status 0", {fingerprint(1, 0, {}, {})}, "E8232"},
        {"record of 61441 bytes", {fingerprint(1, 0, {4}, Bytes(61441, 0))}, "E8233"},
        {"table above 16 MiB", huge, "E8233"},
        // Checks the parser makes: the writer returns its text.
        {"kind 2 record under one uid", {fingerprint(1, 0, {4}, two)}, "E8243"},
        {"equal uids", {fingerprint(1, 0, {4, 4}, two)}, "E8239"},
        {"uids without a record", {fingerprint(1, 3, {4}, {})}, "E8245"},
        {"a broken record", {fingerprint(1, 0, {4}, Bytes(one.begin(), one.end() - 1))}, "E8244"},
        {"mixed and valid", {fingerprint(0, 2, {}, {}), fingerprint(9, 0, {4}, one), fingerprint(3, 0, {5, 6}, two)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writeText(c.entries), c.text);
    }
}

TEST(FingerprintTable, WrittenTablesParseToTheirEntries)
{
    // The ids are out of order on purpose, since the table must keep the order it is given. The
    // last one needs all 32 bits of an unsigned int, and its status 1 is, like 2, stored without a
    // record.
    const std::vector<ArticulationFingerprint> entries {
        fingerprint(0, 2, {}, {}), fingerprint(9, 0, {4}, recordOf(4, 1)), fingerprint(3, 0, {5, 6}, recordOf(0, 2)),
        fingerprint(1u << 31, 1, {}, {})};
    const auto table = encodeFingerprintTable(entries.data(), entries.size());
    ASSERT_TRUE(table.ok()) << table.message();
    const auto parsed = parseFingerprintTable(table->data(), table->size());
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = (*parsed)[i];
        EXPECT_EQ(e.articulation, entries[i].articulation);
        EXPECT_EQ(e.status, entries[i].status);
        EXPECT_EQ(e.sampleUids, entries[i].sampleUids);
        // For an entry without a record both ends are the start of the table, so the slice is
        // empty and equals the empty input.
        EXPECT_EQ(Bytes(table->begin() + e.recordOffset, table->begin() + e.recordOffset + e.recordLength),
                  entries[i].record);
    }
    EXPECT_EQ((*parsed)[1].drumType, DrumType::Hat);
    EXPECT_EQ((*parsed)[2].drumType, DrumType::Kick);
}

// Seeded byte flips and every truncation of a small table: an error text, or
// entries that the writer turns back into exactly the same bytes.
TEST(FingerprintTable, MutatedTablesFailCleanlyOrReencodeExactly)
{
    // Built with the same arguments as the first entry of `valid`; used below for its size.
    const Bytes record = withRecord(4, 3, 1).record;
    const Bytes valid = rawTable({withRecord(4, 3, 1), RawEntry {8}});
    // Accepts two outcomes: a refusal with one of the table's own five-character texts, or a parse
    // whose entries encode to the same bytes. The second would expose a field that the parser
    // reads past without checking, because the writer could not restore its changed value.
    const auto check = [](const Bytes& t) {
        const auto parsed = parseFingerprintTable(t.data(), t.size());
        if (!parsed.ok())
            return parsed.message().size() == 5 && parsed.message().rfind("E82", 0) == 0;
        std::vector<ArticulationFingerprint> entries;
        for (const auto& e : *parsed)
            entries.push_back(fingerprint(e.articulation, e.status, e.sampleUids,
                                          Bytes(t.begin() + e.recordOffset,
                                                t.begin() + e.recordOffset + e.recordLength)));
        const auto again = encodeFingerprintTable(entries.data(), entries.size());
        return again.ok() && *again == t;
    };
    // Runs up to and including the full length, so the last round checks the untouched table.
    for (std::size_t n = 0; n <= valid.size(); ++n)
        ASSERT_TRUE(check(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
    // A fixed seed, and mt19937 gives the same numbers on every platform, so a failing round can
    // be repeated from its printed index.
    std::mt19937 rng(61);
    for (int i = 0; i < 3000; ++i) {
        Bytes t = valid;
        const std::size_t at = rng() % t.size();
        // The mask lies between 1 and 255 and is never 0, so each round really changes a byte.
        t[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        // Keep the record's own CRC right half the time, so the flips reach its fields.
        if (i % 2 == 0 && at >= 44 + 16 && at < 44 + record.size()) {
            Bytes changed(t.begin() + 44, t.begin() + 44 + static_cast<std::ptrdiff_t>(record.size()));
            resealRecord(changed);
            // Takes over just the four CRC bytes; the flipped byte is already in `t`.
            std::copy(changed.begin() + 12, changed.begin() + 16, t.begin() + 44 + 12);
        }
        ASSERT_TRUE(check(t)) << i;
    }
}

}  // namespace
