// The parts a save encodes itself: hit lists with envelopes, anchors, hit
// features, the reference pitch and the similarity references.
#include "state/save/SaveEncodings.h"

#include "audio/LogLines.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

using namespace kv6::state;

namespace {

// Compares what the save encoders produce with bytes and values written out by hand, so a change
// of field order, width or rounding shows up as a failed test. Compressed lists are unpacked with
// inflate before they are compared, and raw bytes are shown through hex. Lists go through a cache
// that is built once and reused until its input changes, while anchors, features, pitch and
// similarity references are encoded afresh on each call.
Bytes inflate(const Bytes& packed)
{
    // Reads packed in place instead of copying it, and the decompressor does not own this stream,
    // so both must outlive the read below.
    juce::MemoryInputStream in(packed.data(), packed.size(), false);
    juce::GZIPDecompressorInputStream zip(&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock out;
    zip.readIntoMemoryBlock(out);
    const auto* p = static_cast<const std::uint8_t*>(out.getData());
    return Bytes(p, p + out.getSize());
}

std::string hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t v : b) {
        // The high half of a byte comes first but bytes keep their order in memory, so a
        // little-endian 0x0a09 reads "090a".
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

}  // namespace

TEST(SaveEncodings, EnvelopeQuantisation)
{
    // The results are square roots rounded down: 16383 is one short of 128 squared and gives 127,
    // where rounding to nearest would give 128. In the same way 65535 gives 255 and still fits a
    // byte.
    const std::pair<std::uint16_t, int> cases[] = {{0, 0}, {1, 1}, {100, 10}, {16383, 127}, {65535, 255}};
    for (const auto& [sample, expected] : cases)
        EXPECT_EQ(quantiseEnvelope(sample), expected) << sample;
}

TEST(SaveEncodings, HitListBudgetEdges)
{
    struct Case {
        std::array<std::uint64_t, 12> lengths;
        std::uint8_t format;
        bool dropped, capped;
        std::array<std::uint64_t, 12> kept;
    };
    // The edges follow from the sizes: 1398101 hits of 36 bytes are 50331636 bytes and fit, one
    // more makes 50331672 and does not. Without envelopes, 2516582 hits of 20 bytes are 50331640
    // and fit, one more makes 50331660 and is cut. Lists are served in order, so after 2000000
    // hits the seventh list gets the remaining 516582.
    const Case cases[] = {
        // 36 bytes a hit still fits: envelopes kept.
        {{1398101}, 8, false, false, {1398101}},
        // one hit more: no envelopes, nothing cut.
        {{1398102}, 0, true, false, {1398102}},
        {{2516582}, 0, true, false, {2516582}},
        // 20 bytes a hit over the budget: the first list keeps what fits, later ones nothing.
        {{2516583, 0, 5}, 0, true, true, {2516582, 0, 0}},
        {{2000000, 0, 0, 0, 0, 0, 1000000}, 0, true, true, {2000000, 0, 0, 0, 0, 0, 516582}},
        // saturating sums never wrap into a small total
        {{~std::uint64_t{0}, ~std::uint64_t{0}}, 0, true, true, {2516582, 0}},
    };
    for (const Case& c : cases) {
        const CurveBudget b = budgetHitLists(c.lengths);
        EXPECT_EQ(b.format, c.format) << c.lengths[0];
        EXPECT_EQ(b.envelopesDropped, c.dropped) << c.lengths[0];
        EXPECT_EQ(b.capped, c.capped) << c.lengths[0];
        EXPECT_EQ(b.kept, c.kept) << c.lengths[0];
    }
}

TEST(SaveEncodings, HitListBytesBeforeCompression)
{
    HitListFamily f;
    // Each byte of the first and the last three fields is different, so a swapped byte or field is
    // visible in the hex text.
    f.hits[2] = {{0x04030201u, 5, 6, 7, 0x0a09, 0x0b, 0x0c}, {1, 2, 3, 4, 5, 6, 7}};
    f.envelopes[2] = {0, 1, 100, 16383, 65535};  // shorter than 32: the rest reads as 0
    Bytes raw;
    encodeHitList(raw, f.hits[2], f.envelopes[2], 2, 8);
    ASSERT_EQ(raw.size(), 2u * 36u);
    EXPECT_EQ(hex(Bytes(raw.begin(), raw.begin() + 20)), "01020304050000000600000007000000090a0b0c");
    // The envelopes follow after both 20-byte records, hence offset 40. Samples 0, 1, 100, 16383
    // and 65535 become 00, 01, 0a, 7f and ff, and the sixth is already missing and reads as 0.
    EXPECT_EQ(hex(Bytes(raw.begin() + 40, raw.begin() + 46)), "00010a7fff00");
    // Covers the missing rest of the first hit's 16 samples and all 16 of the second hit.
    EXPECT_EQ(std::count(raw.begin() + 45, raw.end(), 0), raw.end() - (raw.begin() + 45));

    HitListInput input;
    input.families = {&f, nullptr};
    input.generation = 9;
    input.rateValue = -5;
    CurveListCache cache;
    ASSERT_TRUE(buildCurveSet(cache, input));
    ASSERT_EQ(cache.part.entries.size(), 1u);
    const CurveEntry& e = cache.part.entries[0];
    EXPECT_EQ(e.mode, 0);
    EXPECT_EQ(e.lane, 2);
    EXPECT_EQ(e.pointCount, 2u);
    EXPECT_EQ(e.format, 8);
    EXPECT_EQ(e.packed, 1);
    // rawSize is the length before compression, while data holds the compressed bytes.
    EXPECT_EQ(e.rawSize, raw.size());
    EXPECT_EQ(inflate(e.data), raw);
    EXPECT_EQ(cache.part.curveRate, 0u);  // the rate value is clamped at 0
    EXPECT_EQ(cache.part.version, 2);

    // Without envelopes the list is the 20-byte records alone.
    encodeHitList(raw, f.hits[2], f.envelopes[2], 1, 0);
    EXPECT_EQ(raw.size(), 20u);
}

TEST(SaveEncodings, UnchangedListsReuseTheCacheAndLogOnce)
{
    kv6::diag::testhooks::reset();
    HitListFamily f0, f1;
    f0.hits[0].resize(3);
    f1.hits[5].resize(2);
    HitListInput input;
    input.families = {&f0, &f1};
    input.generation = 4;
    input.rateValue = 48000;
    CurveListCache cache;
    EXPECT_TRUE(buildCurveSet(cache, input));
    // A copy, so that the comparison after the second call would notice a rebuild that altered the
    // part.
    const CurveSet first = cache.part;
    EXPECT_FALSE(buildCurveSet(cache, input));
    EXPECT_EQ(cache.part, first);
    const auto lines = kv6::test::eventLines(0x0601);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 2 48000 4 0 0"), std::string::npos) << lines[0];

    // A new length, a new generation or a family left out builds again.
    f1.hits[5].resize(3);
    EXPECT_TRUE(buildCurveSet(cache, input));
    input.generation = 5;
    EXPECT_TRUE(buildCurveSet(cache, input));
    input.families[0] = nullptr;
    EXPECT_TRUE(buildCurveSet(cache, input));
    EXPECT_EQ(cache.part.entries.size(), 1u);
    // The input is the same as in the last build, so only the invalidation can make the next call
    // build again.
    cache.invalidate();
    EXPECT_TRUE(buildCurveSet(cache, input));
}

TEST(SaveEncodings, NoListsMakeAnEmptyPartWithoutAnEvent)
{
    kv6::diag::testhooks::reset();
    HitListFamily f;
    HitListInput input;
    input.families = {&f, &f};
    CurveListCache cache;
    // A fresh cache builds even when there is nothing to store; the result true means that the
    // part was built, not that it has entries.
    EXPECT_TRUE(buildCurveSet(cache, input));
    EXPECT_TRUE(cache.part.entries.empty());
    EXPECT_TRUE(kv6::test::eventLines(0x0601).empty());
}

TEST(SaveEncodings, AnchorHashAndVarints)
{
    std::vector<CurveHit> hits{{1, 2}, {3, 4}};
    EXPECT_EQ(anchorHash(hits, 0, 1), 0x5734a87du);
    // A range whose last index lies before its first covers no hit and gives the starting value of
    // the hash, as does an empty list below.
    EXPECT_EQ(anchorHash(hits, 1, 0), 0x811c9dc5u);
    EXPECT_EQ(anchorHash({}, 0, -1), 0x811c9dc5u);
    // Past the end the fields read as 0.
    std::vector<CurveHit> padded{{1, 2}, {3, 4}, {0, 0}};
    EXPECT_EQ(anchorHash(hits, 0, 2), anchorHash(padded, 0, 2));

    // Seven bits go into each byte, lowest first, with the top bit set while more follow. 300 is 2
    // * 128 + 44, so it becomes 44 with the top bit set, ac, and then 02. The largest 64-bit value
    // needs ten bytes.
    const std::pair<std::uint64_t, const char*> varints[] = {
        {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {~std::uint64_t{0}, "ffffffffffffffffff01"}};
    for (const auto& [v, expected] : varints) {
        Bytes b;
        putLeb128(b, v);
        EXPECT_EQ(hex(b), expected) << v;
    }
    Bytes small;
    putU16Small(small, 1);
    putU16Small(small, 0);
    EXPECT_EQ(hex(small), "01000000");
}

TEST(SaveEncodings, AnchorListLayoutKeepsOnlyMatchingAnchors)
{
    HitListFamily f;
    for (std::uint32_t i = 0; i < 200; ++i)
        f.hits[2].push_back({i, i * 2});
    // Makes an anchor whose check matches the hits as they are at the time of the call, so the
    // list must be filled before this is used.
    const auto good = [&](std::int64_t position, std::uint8_t window) {
        AnchorRecord a;
        a.position = position;
        a.window = window;
        a.lane = 2;
        a.value = 0x11223344;
        a.word = 0x5566;
        // The start is held at 0: position 1 with window 4 would otherwise begin at -3. The
        // encoder has to hash the same range, or it would drop a good anchor.
        a.check = anchorHash(f.hits[2], std::max<std::int64_t>(0, position - window), position + 2);
        return a;
    };
    AnchorInput in;
    in.headerWord = 0xa1b2c3d4;
    in.headerByte = 7;
    in.headerByte2 = 9;
    in.hits = &f;
    AnchorRecord stale = good(50, 1);
    // One flipped bit stands for an anchor whose hits have changed since it was made.
    stale.check ^= 1;
    AnchorRecord badLane = good(60, 1);
    badLane.lane = 6;
    // The two anchors to be dropped stand between the good ones, so the second delta shows what it
    // is measured from: 130 - 1 = 129 from the last anchor kept, not 130 - 60 = 70.
    in.lists[2] = {good(1, 4), stale, badLane, good(130, 1)};
    Bytes out;
    encodeAnchorLists(out, in);
    // u16 1, u16 0, the header, one lane; lane 2 with two anchors at 1 and 130
    // (deltas 1 and 129), each: delta, word, value, check, window.
    Bytes expected{0x01, 0x00, 0x00, 0x00, 0xd4, 0xc3, 0xb2, 0xa1, 0x07, 0x09, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00};
    for (const auto& [delta, a] : {std::pair<Bytes, AnchorRecord>{{0x01}, good(1, 4)}, {{0x81, 0x01}, good(130, 1)}}) {
        putBytes(expected, delta);
        putU16le(expected, a.word);
        putU32le(expected, a.value);
        putU32le(expected, a.check);
        putU8(expected, a.window);
    }
    EXPECT_EQ(hex(out), hex(expected));

    // Nothing that survives gives no bytes at all.
    in.lists[2] = {stale, badLane};
    // out still holds the bytes of the first call, so the encoder must clear it even when it
    // writes nothing.
    encodeAnchorLists(out, in);
    EXPECT_TRUE(out.empty());
}

TEST(SaveEncodings, HitFeatureLayout)
{
    Bytes out;
    encodeHitFeatures(out, {});
    EXPECT_TRUE(out.empty());
    HitFeatureRecord r;
    r.lane = 3;
    r.kind = 1;
    r.value = 0x01020304;
    r.first = 5;
    r.second = 6;
    r.features[0] = 1.0f;
    r.features[1725] = -2.0f;
    encodeHitFeatures(out, {r, r});
    ASSERT_EQ(out.size(), 12u + 2u * kHitFeatureRecordBytes);
    // The middle field, be060000, is 1726 in little-endian order, one more than the last feature
    // index 1725 set above; the last field is the two records.
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 12)), "01000000be06000002000000");
    // Lane and kind take one byte each, value four, and first and second eight each, which makes
    // the 22 bytes before the features.
    EXPECT_EQ(hex(Bytes(out.begin() + 12, out.begin() + 34)), "03010403020105000000000000000600000000000000");
    // The last feature closes the record: -2.0f is 0xc0000000, stored lowest byte first.
    EXPECT_EQ(hex(Bytes(out.begin() + 12 + kHitFeatureRecordBytes - 4, out.begin() + 12 + kHitFeatureRecordBytes)),
              "000000c0");
}

TEST(SaveEncodings, ReferencePitchRange)
{
    // Both limits belong to the range. NaN fails every ordered comparison, so a test written as
    // "below 68 or above 320" would let it through.
    const std::pair<float, bool> cases[] = {{68.0f, true},   {320.0f, true}, {67.9f, false},
                                            {320.1f, false}, {std::nanf(""), false},
                                            {std::numeric_limits<float>::infinity(), false}};
    for (const auto& [pitch, present] : cases) {
        const KitPitch k = kitPitchFor(pitch);
        EXPECT_EQ(k.present, present ? 1 : 0) << pitch;
        // A refused pitch is stored as 0 and not as it came in.
        EXPECT_EQ(k.pitchHz, present ? pitch : 0.0f) << pitch;
        EXPECT_EQ(k.extension, 0);
        EXPECT_TRUE(k.tail.empty());
    }
}

TEST(SaveEncodings, SimilarityReferencesFromSelections)
{
    SimilaritySource s;
    const std::vector<float> profile(2304, 0.25f);
    s.selections[0][1] = {1, 10, 3, 0.5f};   // has a profile
    s.selections[1][1] = {1, 11, 3, 0.5f};   // names a hit without a profile
    s.selections[2][1] = {1, 12, 3, 0.5f};   // profile kind negative
    s.selections[3][1] = {0, 13, 3, 0.5f};   // not selected
    s.selections[4][0] = {1, 14, 3, 0.5f};   // the other kind
    // Differs from the next record in rate, profile kind and values, so the checks below tell
    // which of the two was used.
    s.stored = {{0, 10, 1, 44100, 1, std::vector<float>(2304, 9.0f)},
                {0, 10, 1, 48000, 2, profile},  // the later one wins
                {2, 12, 1, 48000, -1, profile},
                {3, 13, 1, 48000, 1, profile},
                {4, 14, 0, 48000, 0, profile}};
    std::vector<SimilarityProfile> profiles;
    collectSelectedProfiles(profiles, s, 1);
    // Two profiles are collected but only one entry is built from them, so collecting alone does
    // not settle what is saved.
    ASSERT_EQ(profiles.size(), 2u);
    SimilarRefSet set;
    // Set beforehand to show that building resets it to 0.
    set.extension = 3;
    buildSimilarityEntries(set, profiles.data(), profiles.size(), 1);
    ASSERT_EQ(set.refs.size(), 1u);
    EXPECT_EQ(set.refs[0].lane, 0);
    EXPECT_EQ(set.refs[0].hitId, 10);
    EXPECT_EQ(set.refs[0].profileRate, 48000);
    EXPECT_EQ(set.refs[0].profileKind, 2);
    EXPECT_EQ(set.refs[0].profile, profile);
    EXPECT_EQ(set.extension, 0);

    collectSelectedProfiles(profiles, s, 0);
    // The same set is filled again and ends with one entry, so building replaces the earlier
    // references instead of adding to them.
    buildSimilarityEntries(set, profiles.data(), profiles.size(), 0);
    ASSERT_EQ(set.refs.size(), 1u);
    EXPECT_EQ(set.refs[0].lane, 4);
    // Profiles of the other kind contribute nothing.
    buildSimilarityEntries(set, profiles.data(), profiles.size(), 1);
    EXPECT_TRUE(set.refs.empty());
}
