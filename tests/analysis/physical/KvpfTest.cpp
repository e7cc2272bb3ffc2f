/*
 * Checks the Kvpf writer and reader against each other, against a second writer that works from
 * the layout alone, and against zlib's CRC-32. Valid fingerprints from randomCd6 or minimalCd6 go
 * through encodeKvpf and parseKvpf and are compared with NaN-aware equality. The refusal tests
 * change a valid fingerprint or record and compare the thrown text, where an empty text means
 * acceptance. An edit of a record's body has to be followed by resealRecord, or the size or CRC
 * check answers before the check under test is reached.
 */
#include "Fingerprints.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace kv6::test::physical;
using kv6::physical::encodeKvpf;
using kv6::physical::parseKvpf;

// Lets a refusal escape as an exception, which fails the test, so it suits only records that must
// parse; readText turns the refusal into text instead.
Cd6 parsed(const std::vector<std::uint8_t>& record)
{
    Cd6 fp;
    parseKvpf(fp, record.data(), record.size());
    return fp;
}

std::string readText(const std::vector<std::uint8_t>& record)
{
    return thrownText([&] {
        Cd6 fp;
        parseKvpf(fp, record.data(), record.size());
    });
}

std::string writeText(const Cd6& fp)
{
    return thrownText([&] { static_cast<void>(encodeKvpf(fp)); });
}

// Overwrites four bytes in place and never grows r, so at + 4 must not exceed its size. The CRC is
// left stale on purpose: callers decide whether to reseal.
void putLe32(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets in the smallest record (one layer, every mask 0 but dynamicSpread's).
constexpr std::size_t kSlotMask = 472;
// kSlotMask (16 head bytes + 57 doubles of 8) holds for larger records too. This offset and the
// next two hold only while the slot mask is 0, because each present slot row would push them back
// by 96 bytes.
constexpr std::size_t kSpreadMask = 476;
// The spread codes start at 480, right after their mask, and a row is 48 codes of 2 bytes.
constexpr std::size_t kSpreadRow1 = 480 + 96;
// Spread row 1 ends at 672; the empty lateEnvelope, onsetSpectra, onsetLevels, bandLevels and
// bandSpread blocks then leave 4 mask bytes each: 672 + 5 * 4 = 692.
constexpr std::size_t kFirstAutocorrelationMask = 692;

TEST(Kvpf, SizesOfTheLargestOneLayerAndSmallestRecords)
{
    // A full layer takes 26189 bytes. Before it come 472 bytes of head and descriptor, then slots
    // 3076, dynamicSpread 196 and lateEnvelope 36, together 3780. So one layer gives 29969 and two
    // give 56158. The smallest record keeps the 472 and 196 bytes plus 16 empty masks: 732.
    EXPECT_EQ(encodeKvpf(randomCd6(1, 2)).size(), 56158u);
    EXPECT_EQ(encodeKvpf(randomCd6(2, 1)).size(), 29969u);
    EXPECT_EQ(encodeKvpf(minimalCd6()).size(), 732u);
}

TEST(Kvpf, BytesFollowTheLayoutAndValuesComeBack)
{
    // Present and absent rows and missing values in present rows, both layer counts.
    struct Case {
        std::uint32_t seed;
        int layers;
        double present;
        double missing;
    };
    // The last case has no present row outside dynamicSpread, which randomCd6 fills whatever the
    // share.
    for (const Case c : {Case {11, 1, 1.0, 0.0}, Case {12, 2, 1.0, 0.0}, Case {13, 1, 0.5, 0.2},
                         Case {14, 2, 0.3, 0.5}, Case {15, 2, 0.9, 0.01}, Case {16, 1, 0.0, 0.0}}) {
        SCOPED_TRACE(c.seed);
        const Cd6 fp = randomCd6(c.seed, c.layers, c.present, c.missing);
        const auto record = encodeKvpf(fp);
        EXPECT_EQ(record, referenceRecord(fp));
        const Cd6 back = parsed(record);
        EXPECT_TRUE(sameFingerprint(fp, back));
        // The record has no bytes of its own for slotHasData and lateEnvelopeValid, so the reader
        // must derive them from the values. A slot counts as having data when at least one of its
        // 48 bands is finite.
        for (int slot = 0; slot < 32; ++slot) {
            bool any = false;
            for (int band = 0; band < 48; ++band)
                any = any || std::isfinite(fp.slotLevels[band][slot]);
            EXPECT_EQ(back.slotHasData[slot], any ? 1 : 0);
        }
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(back.lateEnvelopeValid[i], std::isfinite(fp.lateEnvelope[i]) ? 1 : 0);
        // A second cycle gives the same bytes.
        EXPECT_EQ(encodeKvpf(back), record);
    }
}

TEST(Kvpf, TheCrcIsZlibsAsPythonComputesIt)
{
    const auto record = encodeKvpf(randomCd6(21, 1, 0.4, 0.1));
    const std::string path = kv6::test::makeTempDir("kvpf") + "/record.kvpf";
    // The iterator pair keeps zero bytes in the binary record, where a C string would stop at the
    // first one.
    kv6::test::writeFile(path, std::string(record.begin(), record.end()));
    // Python computes the CRC over everything after the 16-byte head and prints it beside the
    // little-endian field stored at bytes 12 to 15.
    const std::string command = "/usr/bin/python3 -c \"import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                                "print('%08x %08x' % (zlib.crc32(d[16:]), int.from_bytes(d[12:16], 'little')))\" "
                                + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ASSERT_EQ(::pclose(pipe), 0);
    // The start values differ, so they could not pass as a match by themselves.
    unsigned zlibCrc = 0, stored = 1;
    ASSERT_EQ(std::sscanf(line, "%x %x", &zlibCrc, &stored), 2);
    EXPECT_EQ(zlibCrc, stored);
}

TEST(Kvpf, OnlyDynamicSpreadPresentReadsBackAsNaN)
{
    const auto record = encodeKvpf(minimalCd6());
    ASSERT_EQ(record.size(), 732u);
    const Cd6 fp = parsed(record);
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ(fp.slotHasData[slot], 0);
    for (const auto& band : fp.slotLevels)
        for (const float v : band)
            EXPECT_TRUE(std::isnan(v));
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(std::isnan(fp.lateEnvelope[i]));
        EXPECT_EQ(fp.lateEnvelopeValid[i], 0);
    }
    // The third block's envelopes are the last block of a one-layer record, so this also shows
    // that the reader got through all the empty masks before it.
    for (const auto& row : fp.layers.at(0).blocks[2].envelopes)
        for (const float v : row)
            EXPECT_TRUE(std::isnan(v));
}

TEST(Kvpf, ANanOnlyRowIsLeftOutAndMinusZeroComesBackPlusZero)
{
    // randomCd6 puts a 0 into a present row that came out all missing, so a row of NaN alone has
    // to be made by hand.
    Cd6 fp = randomCd6(31, 1);
    for (int band = 0; band < 48; ++band)
        fp.slotLevels[band][3] = kNaN;
    fp.slotLevels[7][4] = -0.0f;
    fp.dynamicSpread[1][47] = -0.0f;
    const auto record = encodeKvpf(fp);
    // Slot 3 is bit 3 of the mask's lowest byte, and leaving the row out saves its 48 two-byte
    // codes.
    EXPECT_EQ(record[kSlotMask] & 0x08, 0);
    EXPECT_EQ(record.size(), 29969u - 48 * 2);
    const Cd6 back = parsed(record);
    EXPECT_EQ(back.slotHasData[3], 0);
    EXPECT_EQ(back.slotHasData[4], 1);
    EXPECT_EQ(back.slotLevels[7][4], 0.0f);
    // EXPECT_EQ treats -0 and +0 as equal, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(back.slotLevels[7][4]));
    EXPECT_FALSE(std::signbit(back.dynamicSpread[1][47]));
}

// One value changed in a valid fingerprint; the writer's text.
TEST(Kvpf, WriterRefusals)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float level = kv6::physical::kBandLevelScale;
    struct Case {
        const char* what;
        std::function<void(Cd6&)> change;
        const char* text;
    };
    // Band level codes step by -35/127 dB: code 254 is -70 dB, the lowest level, and 255 is
    // reserved for a missing value, as -32768 and -128 are in the signed widths. -70.5 dB is about
    // code 255.8, off the grid as well as out of range, yet the range text is expected. 0.3 / 0.25
    // = 1.2 is in range but no whole code.
    const Case cases[] = {
        {"class 5 is the last one", [](Cd6& f) { f.fingerprintClass = 5; }, ""},
        {"class 6", [](Cd6& f) { f.fingerprintClass = 6; }, "E8215"},
        {"no layer", [](Cd6& f) { f.layers.clear(); }, "E8215"},
        {"three layers", [](Cd6& f) { const auto layer = f.layers[0]; f.layers.push_back(layer), f.layers.push_back(layer); }, "E8215"},
        {"descriptor NaN", [](Cd6& f) { f.descriptor[56] = std::nan(""); }, "E8216"},
        {"descriptor infinity", [](Cd6& f) { f.descriptor[0] = -HUGE_VAL; }, "E8216"},
        {"spread -0.25", [](Cd6& f) { f.dynamicSpread[0][3] = -0.25f; }, "E8217"},
        {"spread NaN", [](Cd6& f) { f.dynamicSpread[1][0] = kNaN; }, "E8217"},
        {"spread infinity", [](Cd6& f) { f.dynamicSpread[1][47] = inf; }, "E8217"},
        {"spread -0 is allowed", [](Cd6& f) { f.dynamicSpread[0][0] = -0.0f; }, ""},
        {"1.0 and +inf in one row", [inf](Cd6& f) { f.slotLevels[0][5] = 1.0f, f.slotLevels[1][5] = inf; }, "E8214"},
        {"only infinities: the row is absent", [inf](Cd6& f) { for (auto& b : f.slotLevels) b[6] = inf; }, ""},
        {"0.3 at scale 0.25", [](Cd6& f) { f.lateEnvelope[2] = 0.3f; }, "E8213"},
        {"-70.5 dB band level", [](Cd6& f) { f.layers[0].blocks[1].bandLevels[4][9] = -70.5f; }, "E8212"},
        {"band level code 254", [level](Cd6& f) { f.layers[0].blocks[0].bandLevels[0][0] = 254.0f * level; }, ""},
        {"band level code 255", [level](Cd6& f) { f.layers[0].blocks[0].bandLevels[0][0] = 255.0f * level; }, "E8212"},
        {"positive band level", [](Cd6& f) { f.layers[0].blocks[0].bandLevels[0][0] = 0.5f; }, "E8212"},
        {"16-bit code 32767", [](Cd6& f) { f.layers[0].onsetLevels[8] = 32767 * 0.25f; }, ""},
        {"16-bit code 32768", [](Cd6& f) { f.layers[0].onsetLevels[8] = 32768 * 0.25f; }, "E8212"},
        {"16-bit code -32767", [](Cd6& f) { f.layers[0].onsetSpectra[8][95] = -32767 * 0.25f; }, ""},
        {"16-bit code -32768", [](Cd6& f) { f.layers[0].onsetSpectra[8][95] = -32768 * 0.25f; }, "E8212"},
        {"8-bit code 127", [](Cd6& f) { f.layers[0].blocks[2].autocorrelation[26][82] = 127.0f / 127.0f; }, ""},
        {"8-bit code 128", [](Cd6& f) { f.layers[0].blocks[2].autocorrelation[26][82] = 128.0f / 127.0f; }, "E8212"},
        {"8-bit code -128", [](Cd6& f) { f.layers[0].blocks[2].autocorrelation[0][0] = -128.0f / 127.0f; }, "E8212"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new fingerprint with every value present and on its grid, so the
        // change is the only possible reason for a refusal.
        Cd6 fp = randomCd6(41, 1);
        c.change(fp);
        EXPECT_EQ(writeText(fp), c.text);
    }
}

TEST(Kvpf, SupportingOperationsRefuseWhatTheRecordCannotHold)
{
    using namespace kv6::physical;
    // The limit is 61440 bytes, and the largest two-layer record needs 56158, so encodeKvpf cannot
    // reach it; the helpers are called directly instead.
    std::vector<std::uint8_t> out(61439);
    putLE(out, 0xAB, 1);
    EXPECT_EQ(out.size(), 61440u);
    EXPECT_EQ(thrownText([&] { putLE(out, 0, 1); }), "E8210");
    out.resize(61439);
    EXPECT_EQ(thrownText([&] { putLE(out, 0, 2); }), "E8210");

    const float values[6] = {0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> block;
    // The value count must equal rows times row length, here 2 * 3 = 6; 5 is refused on writing
    // and 7 on reading.
    EXPECT_EQ(thrownText([&] { putQuantisedRows(block, values, 5, 2, 3, CodeWidth::Signed16, 0.25f); }), "E8211");
    putQuantisedRows(block, values, 6, 2, 3, CodeWidth::Signed16, 0.25f);
    float back[6];
    ByteReader reader(block.data(), block.size());
    EXPECT_EQ(thrownText([&] { getQuantisedRows(reader, back, 7, 2, 3, CodeWidth::Signed16, 0.25f); }), "E8202");

    // The 16-byte head counts towards the limit: 61424 + 16 = 61440 still fits.
    EXPECT_EQ(finishKvpf(0, 1, std::vector<std::uint8_t>(61424)).size(), 61440u);
    EXPECT_EQ(thrownText([&] { finishKvpf(0, 1, std::vector<std::uint8_t>(61425)); }), "E8218");
}

// One field of a valid record changed; the reader's text.
TEST(Kvpf, ReaderRefusals)
{
    using Record = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        std::function<void(Record&)> change;
        const char* text;
    };
    // Cases without a reseal test the head, size and CRC checks; resealed ones get past those to
    // the body. The case with size 731 also damages a body byte and still expects the size text,
    // which pins the order of the two checks. The NaN case sets the top two bytes of the first
    // little-endian double to 0x7FF8.
    const Case cases[] = {
        {"15 bytes", [](Record& r) { r.resize(15); }, "E8203"},
        {"16 bytes: the head alone", [](Record& r) { r.resize(16), resealRecord(r); }, "E8200"},
        {"61441 bytes", [](Record& r) { r.resize(61441); }, "E8203"},
        {"magic", [](Record& r) { r[3] = 'X'; }, "E8204"},
        {"version 2", [](Record& r) { r[4] = 2; }, "E8204"},
        {"class 6", [](Record& r) { r[6] = 6; }, "E8205"},
        {"kind 0", [](Record& r) { r[7] = 0; }, "E8205"},
        {"kind 3", [](Record& r) { r[7] = 3; }, "E8205"},
        {"size field one more", [](Record& r) { putLe32(r, 8, 733); }, "E8205"},
        {"size field, before the CRC", [](Record& r) { putLe32(r, 8, 731), r[500] ^= 1; }, "E8205"},
        {"a body byte", [](Record& r) { r[700] ^= 0x10; }, "E8206"},
        {"the CRC field", [](Record& r) { r[15] ^= 0x80; }, "E8206"},
        {"descriptor NaN", [](Record& r) { r[16 + 7] = 0x7F, r[16 + 6] = 0xF8, resealRecord(r); }, "E8207"},
        {"spread row 1 absent",
         [](Record& r) {
             putLe32(r, kSpreadMask, 1);
             // The row's bytes go together with its mask bit, so the blocks behind it still line
             // up and only the absent row can be refused.
             r.erase(r.begin() + kSpreadRow1, r.begin() + kSpreadRow1 + 96);
             resealRecord(r);
         },
         "E8208"},
        {"spread code -1", [](Record& r) { r[480] = 0xFF, r[481] = 0xFF, resealRecord(r); }, "E8208"},
        {"spread missing code", [](Record& r) { r[482] = 0x00, r[483] = 0x80, resealRecord(r); }, "E8208"},
        {"mask bit 27 of a 27-row block",
         [](Record& r) { putLe32(r, kFirstAutocorrelationMask, 1u << 27), resealRecord(r); }, "E8201"},
        {"bit 31 of the 32-row slot block, with its codes",
         [](Record& r) {
             putLe32(r, kSlotMask, 1u << 31);
             // Bit 31 is a legal row here, and its 48 zero codes must follow the mask, or the
             // reader would take the next blocks' bytes for them.
             r.insert(r.begin() + kSlotMask + 4, 96, 0);
             resealRecord(r);
         },
         ""},
        {"ends inside a block", [](Record& r) { r.resize(700), resealRecord(r); }, "E8200"},
        {"one byte appended", [](Record& r) { r.push_back(0), resealRecord(r); }, "E8209"},
    };
    const Record valid = encodeKvpf(minimalCd6());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = valid;
        c.change(r);
        EXPECT_EQ(readText(r), c.text);
    }
}

TEST(Kvpf, EveryByteFromOffset16OnIsCoveredByTheCrc)
{
    const auto valid = encodeKvpf(minimalCd6());
    // No reseal follows, so even a flip in a mask or descriptor must give the CRC text, which
    // requires the CRC check to come before the body is interpreted.
    for (std::size_t at = 16; at < valid.size(); ++at) {
        auto r = valid;
        r[at] ^= 0x01;
        ASSERT_EQ(readText(r), "E8206") << at;
    }
}

TEST(Kvpf, RandomOnGridValuesRoundTrip)
{
    for (std::uint32_t seed = 100; seed < 140; ++seed) {
        SCOPED_TRACE(seed);
        // The shares run from 0 to 1 for present rows and from 0 to 0.5 for missing values; seed
        // 104, for example, gives one layer, 1.0 and 0.5.
        const Cd6 fp = randomCd6(seed, 1 + static_cast<int>(seed % 2), (seed % 7) / 6.0, (seed % 5) / 8.0);
        const auto record = encodeKvpf(fp);
        ASSERT_TRUE(sameFingerprint(fp, parsed(record)));
    }
}

// Seeded byte flips and every truncation of a small record: each ends in an
// error text or in a value that encodes to a record parsing to the same value.
TEST(Kvpf, MutatedRecordsFailCleanlyOrReachAFixedPoint)
{
    const auto valid = encodeKvpf(randomCd6(51, 1, 0.04, 0.3));
    // Every prefix is copied and parsed below, so the work grows with the square of the size.
    ASSERT_LT(valid.size(), 6000u);
    const auto check = [](const std::vector<std::uint8_t>& r) {
        Cd6 fp;
        try {
            parseKvpf(fp, r.data(), r.size());
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // Only the reader's own texts, E8200 to E8209, count as a clean failure.
            return text.size() == 5 && text.rfind("E820", 0) == 0;
        }
        // This stands outside the try, so a value the reader accepts but the writer refuses fails
        // the test. The re-encoded bytes are compared with a further cycle, not with the mutated
        // input.
        const auto again = encodeKvpf(fp);
        return sameFingerprint(fp, parsed(again)) && encodeKvpf(parsed(again)) == again;
    };
    for (std::size_t n = 0; n < valid.size(); ++n) {
        std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_TRUE(check(cut)) << n;
        // resealRecord writes bytes 8 to 15 and needs a whole head. The plain cut exercises the
        // length and size checks, the resealed one the running out of data inside the body.
        if (n >= 16) {
            resealRecord(cut);
            ASSERT_TRUE(check(cut)) << n;
        }
    }
    std::mt19937 rng(52);
    for (int i = 0; i < 4000; ++i) {
        auto r = valid;
        const int flips = 1 + static_cast<int>(rng() % 3);
        // The XOR value is 1 to 255, never 0, so each single flip changes its byte.
        for (int k = 0; k < flips; ++k)
            r[rng() % r.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        // Three of four mutants get a matching size and CRC and so reach the body checks; the rest
        // keep the damage visible to the head checks.
        if (i % 4 != 0)
            resealRecord(r);
        ASSERT_TRUE(check(r)) << i;
    }
}

}  // namespace
