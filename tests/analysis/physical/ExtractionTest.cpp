/*
 * Drives the fingerprinting of drum kits from the choice of rows to the encoded record, using
 * seeded noise hits in place of real samples. Kits are built in memory, a loader callback turns a
 * row index into audio, and an encoder callback either keeps the fingerprint for inspection or
 * passes it to the real record codec. Between the whole-kit tests, the single stages are checked
 * alone: onset search, normalisation, sonogram and the merging of two sonograms. The closing test
 * compares six generated kits with a stored reference file, so a change to the hit generator or to
 * the list of kits also changes what that file must hold.
 */
#include "analysis/physical/Extraction.h"

#include "analysis/physical/Kvpf.h"
#include "analysis/physical/LayerAnalysis.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv6::physical;
using kv6::fmt::SmplEntry;
using kv6::fmt::Zem6Model;
using kv6::lib::DrumType;

// Gives `silence` zero samples, then a sine with noise that decays with a time constant of 0.12 s.
// The seed sets both the noise and the pitch: seed 1 gives 80 + 40 = 120 Hz. Time is counted at
// 44100 Hz whatever rate a loader later states. With `silence` at or above `n` the result is all
// zeros. The values drawn by std::normal_distribution depend on the standard library, and the
// recorded reference rests on them.
std::vector<float> drumHit(std::size_t n, unsigned seed, std::size_t silence = 400)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.25f);
    std::vector<float> x(n, 0.0f);
    for (std::size_t i = silence; i < n; ++i) {
        const double t = double(i - silence) / 44100.0;
        x[i] = static_cast<float>((0.5 * std::sin(2.0 * M_PI * (80.0 + 40.0 * seed) * t) + d(rng)) * std::exp(-t / 0.12));
    }
    return x;
}

// Arguments left out stay unset in the entry, which differs from a stored 0. `order` lands in
// aux6, the "key 6" that sorts the rows of a group.
SmplEntry row(std::uint64_t uid, std::optional<std::uint64_t> articulation = {}, std::optional<std::uint64_t> band = {},
              std::optional<std::uint64_t> order = {})
{
    SmplEntry e;
    e.uid = uid;
    e.articulation = articulation;
    e.band = band;
    e.aux6 = order;
    return e;
}

// A loader of generated hits that notes the rows asked for.
struct Loader {
    // Indexes into the kit's samples in the order of the calls; these are not uids.
    std::vector<unsigned long> asked;
    std::size_t length = 22050;
    unsigned rate = 44100;

    // The callback holds a pointer to this Loader, so the Loader must outlive it. Length and rate
    // are read when a sample is requested, not when the callback is made.
    SampleLoader function()
    {
        return [this](unsigned long index) -> kv6::fmt::Result<kv6::lib::Pa6> {
            asked.push_back(index);
            kv6::lib::Pa6 audio;
            // The seed comes from the row index, so a row sounds the same on each load and rows 0
            // and 5 sound alike. Repeated and parallel runs over one kit can therefore be compared
            // byte for byte.
            audio.samples = drumHit(length, static_cast<unsigned>(index % 5));
            audio.rate = rate;
            return audio;
        };
    }
};

// Keeps each finished fingerprint instead of encoding it.
struct Captured {
    std::vector<std::shared_ptr<Cd6>> fingerprints;

    // Returns the number of fingerprints kept so far as a one-byte record. The record is thus
    // never empty, and its value tells which call produced it: the first gives {1}.
    RecordEncoder encoder()
    {
        return [this](const Cd6& fp) {
            fingerprints.push_back(std::make_shared<Cd6>(fp));
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(fingerprints.size())};
        };
    }
};

kv6::fmt::Result<std::vector<ArticulationFingerprint>> run(const Zem6Model& kit, Loader& loader, Captured& captured,
                                                          DrumType type = DrumType::Kick)
{
    return fingerprintKit(kit, type, loader.function(), captured.encoder());
}

TEST(FingerprintKit, RowsWithoutAnArticulationAreArticulationZero)
{
    Zem6Model kit;
    kit.samples = {row(10), row(11)};
    Loader loader;
    Captured captured;
    const auto result = run(kit, loader, captured);
    ASSERT_TRUE(result.ok()) << result.message();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].articulation, 0u);
    EXPECT_EQ((*result)[0].fingerprintStatus, kFingerprintMade);
    EXPECT_EQ((*result)[0].sampleUids, (std::vector<std::uint64_t>{10}));  // two rows: one window
    EXPECT_EQ((*result)[0].record, (std::vector<std::uint8_t>{1}));
    ASSERT_EQ(captured.fingerprints.size(), 1u);
    EXPECT_EQ(captured.fingerprints[0]->fingerprintClass, 0u);
    EXPECT_EQ(captured.fingerprints[0]->layers.size(), 1u);
}

// Six rows in six articulations, each with a different reason to be used or left out. An
// articulation whose rows are all left out still appears in the result, with status 2 and neither
// uids nor a record.
TEST(FingerprintKit, ExcludedRowsLeaveTheirArticulationWithoutARecording)
{
    Zem6Model kit;
    kit.mtad.layers.resize(3);
    kit.mtad.layers[0].id = 2;
    kit.mtad.layers[0].room_channel = 0;
    kit.mtad.layers[1].id = 2;
    kit.mtad.layers[1].room_channel = 2;  // the last row of id 2 decides: a room channel
    kit.mtad.layers[2].id = 4;            // no kind: counts as 6, usable
    SmplEntry partnered = row(1, 1);
    partnered.partner_uid = 7;            // key 21
    SmplEntry excluded = row(2, 2);
    excluded.aux17 = true;                // key 17
    SmplEntry kept = row(3, 3);
    // A stored false does not exclude: the value of key 17 counts, not its presence.
    kept.aux17 = false;
    SmplEntry room = row(4, 4);
    room.layer = 2;
    SmplEntry unlisted = row(5, 5);
    unlisted.layer = 3;                   // not in the list and not 1
    SmplEntry listed = row(6, 6);
    listed.layer = 4;
    kit.samples = {partnered, excluded, kept, room, unlisted, listed};
    Loader loader;
    Captured captured;
    const auto result = run(kit, loader, captured);
    ASSERT_TRUE(result.ok()) << result.message();
    ASSERT_EQ(result->size(), 6u);
    const std::uint8_t expected[6] = {2, 2, 0, 2, 2, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ((*result)[i].articulation, i + 1);
        EXPECT_EQ((*result)[i].fingerprintStatus, expected[i]) << i + 1;
        EXPECT_EQ((*result)[i].sampleUids.empty(), expected[i] == 2) << i + 1;
        EXPECT_EQ((*result)[i].record.empty(), expected[i] == 2) << i + 1;
    }
    // Rows 3 and 6 have the indexes 2 and 5. The four others are ruled out from the kit's data
    // alone, so their audio is never requested.
    EXPECT_EQ(loader.asked, (std::vector<unsigned long>{2, 5}));
}

TEST(FingerprintKit, TheMiddleDynamicGroupAndTheStridePicks)
{
    struct Case {
        std::vector<std::uint64_t> groups;
        std::uint64_t chosen;
    };
    // The group is the one at position size / 2 of the sorted values: 1, 2, 3, 4 gives position 2,
    // so group 3. An even count takes the upper of the two middle groups, hence 2 from {2, 1}.
    for (const Case& c : {Case{{4, 2, 1, 3}, 3}, Case{{2, 1}, 2}, Case{{5}, 5}}) {
        Zem6Model kit;
        for (std::size_t i = 0; i < c.groups.size(); ++i)
            kit.samples.push_back(row(100 + i, 0, c.groups[i]));
        Loader loader;
        Captured captured;
        const auto result = run(kit, loader, captured);
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(loader.asked.size(), 1u);
        // The kit has one row per group, so the index that was asked for reveals the chosen group.
        EXPECT_EQ(kit.samples[loader.asked[0]].band.value_or(0), c.chosen);
    }
    // Nine rows, ordered by key 6 then uid: positions 0 and 3 (stride 3).
    struct Picks {
        std::size_t rows;
        std::vector<std::uint64_t> uids;
    };
    // The second pick lies a third of the rows further on, in whole numbers: 6 / 3 = 2 and 9 / 3 =
    // 3. One or two rows give a stride of 0 and a single pick.
    for (const Picks& p : {Picks{1, {0}}, Picks{2, {0}}, Picks{3, {0, 1}}, Picks{6, {0, 2}}, Picks{9, {0, 3}}}) {
        Zem6Model kit;
        for (std::size_t i = 0; i < p.rows; ++i) {
            // Stored in reverse order; key 6 sorts them, equal keys fall back to the uid.
            const std::uint64_t position = p.rows - 1 - i;
            // Halving the position gives neighbours the same key 6. With three rows the keys of
            // positions 0, 1 and 2 are 0, 0 and 1, so the order of the first two rests on the uid.
            kit.samples.push_back(row(1000 + position, 0, 1, position / 2));
        }
        Loader loader;
        Captured captured;
        const auto result = run(kit, loader, captured);
        ASSERT_TRUE(result.ok());
        std::vector<std::uint64_t> uids;
        for (std::uint64_t uid : (*result)[0].sampleUids)
            uids.push_back(uid - 1000);
        EXPECT_EQ(uids, p.uids) << p.rows << " rows";
        // Each picked recording becomes one layer of the fingerprint.
        EXPECT_EQ(captured.fingerprints.at(0)->layers.size(), p.uids.size());
    }
}

// A recording that can't be used leads to status 2 for its articulation, while the call as a whole
// still succeeds. A loader that returns an error is another matter and ends the call.
TEST(FingerprintKit, UnusableRecordingsAreSkipped)
{
    struct Case {
        std::size_t length;
        std::size_t silence;
        bool silent;
        std::uint8_t status;
    };
    // Silence; too short once the lead-in is dropped; just long enough.
    for (const Case& c : {Case{20000, 400, true, 2}, Case{1500, 1000, false, 2}, Case{3000, 400, false, 0}}) {
        Zem6Model kit;
        kit.samples = {row(1)};
        Captured captured;
        SampleLoader loader = [&](unsigned long) -> kv6::fmt::Result<kv6::lib::Pa6> {
            // The rate is not set, so these recordings carry the default of Pa6.
            kv6::lib::Pa6 audio;
            audio.samples = c.silent ? std::vector<float>(c.length, 0.0f) : drumHit(c.length, 1, c.silence);
            return audio;
        };
        const auto result = fingerprintKit(kit, DrumType::Snare, loader, captured.encoder());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ((*result)[0].fingerprintStatus, c.status) << c.length;
    }
    // The empty audio of an unreadable sample is no recording either.
    Zem6Model kit;
    kit.samples = {row(1)};
    Captured captured;
    const auto empty = fingerprintKit(
        kit, DrumType::Hat, [](unsigned long) -> kv6::fmt::Result<kv6::lib::Pa6> { return kv6::lib::Pa6{}; },
        captured.encoder());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)[0].fingerprintStatus, 2u);
}

TEST(FingerprintKit, RefusalsAndErrors)
{
    Loader loader;
    Captured captured;
    Zem6Model none;
    // A kit without rows is refused with the same text as one with too many articulations.
    auto r = run(none, loader, captured);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::ModelInvalid);
    EXPECT_EQ(r.message(), "E8250");

    // 1024 articulations are fine, 1025 are refused (before any sample is read).
    Zem6Model many;
    for (std::uint64_t a = 0; a < 1025; ++a) {
        SmplEntry e = row(a, a);
        // Excluded rows still count as articulations but need no audio. This keeps the loader out
        // of the accepted run of 1024 as well, so the check for an empty `asked` covers all three
        // runs.
        e.aux17 = true;
        many.samples.push_back(e);
    }
    r = run(many, loader, captured);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "E8250");
    // Drops articulation 1024 and leaves 0 to 1023, exactly the limit.
    many.samples.pop_back();
    r = run(many, loader, captured);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 1024u);
    EXPECT_TRUE(loader.asked.empty());

    // A loader error comes back as it is; a resampling failure as ModelInvalid with its text.
    Zem6Model kit;
    // Two articulations, so that a failure has to end the whole call instead of marking one entry.
    kit.samples = {row(1, 0), row(2, 1)};
    r = fingerprintKit(
        kit, DrumType::Kick,
        [](unsigned long) -> kv6::fmt::Result<kv6::lib::Pa6> {
            return kv6::fmt::makeError(kv6::fmt::ErrorCode::ReadIo, "payload unreadable");
        },
        captured.encoder());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::ReadIo);
    EXPECT_EQ(r.message(), "payload unreadable");
    // One below the lowest accepted rate of 1000.
    loader.rate = 999;
    r = run(kit, loader, captured);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), kv6::fmt::ErrorCode::ModelInvalid);
    EXPECT_EQ(r.message(), "analysis sample rate outside 1000..384000");
}

// The search works in blocks of 22 samples and steps back four blocks from the attack, so that the
// start of the hit is kept. A step at sample 1000 lies in block 1000 / 22 = 45, and (45 - 4) * 22
// = 902.
TEST(FindOnsetOffset, TheAttackBlockLessFourBlocks)
{
    std::vector<float> x(2000, 0.0f);
    EXPECT_EQ(findOnsetOffset(x.data(), 87), 0u);
    // 88 samples are exactly four blocks and 87 fall just short of them; silence gives 0 for both.
    EXPECT_EQ(findOnsetOffset(x.data(), 88), 0u);
    for (std::size_t i = 1000; i < x.size(); ++i)
        x[i] = 1.0f;
    EXPECT_EQ(findOnsetOffset(x.data(), 2000), 902u);  // attack block 45
    // An attack in block 4 or earlier starts at 0; NaN never wins.
    std::vector<float> early(500, 0.0f);
    // Sample 88 opens block 4, so stepping back four blocks lands exactly on 0.
    for (std::size_t i = 88; i < early.size(); ++i)
        early[i] = 1.0f;
    EXPECT_EQ(findOnsetOffset(early.data(), 500), 0u);
    // The NaN sits in block 22, well before the attack. Comparisons with NaN are false, so that
    // block can't be taken for the strongest and the result stays at 902.
    x[500] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(findOnsetOffset(x.data(), 2000), 902u);
}

TEST(ToNormalisedDoubles, LimitsAndPeak)
{
    // Returns the text of the refusal, or an empty string when the call succeeds. Exceptions of
    // other types are not caught here and fail the test.
    auto code = [](const std::vector<float>& w, std::size_t count) -> std::string {
        try {
            (void) toNormalisedDoubles(w.data(), count);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    };
    // Holds one sample more than the limit, so the refused count of 88201 still describes memory
    // that exists.
    std::vector<float> w(88201, 0.25f);
    EXPECT_EQ(code(w, 0), "E8219");
    EXPECT_EQ(code(w, 88201), "E8219");
    EXPECT_EQ(code(w, 88200), "");
    // Index 3 lies inside the ten samples passed next, so the bad value is seen.
    w[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(code(w, 10), "E8220");
    // The peak is 0.5, so each sample is divided by it: 0.5 becomes 1.0 and -0.25 becomes -0.5.
    const std::vector<float> v = {0.5f, -0.25f};
    EXPECT_EQ(toNormalisedDoubles(v.data(), 2), (std::vector<double>{1.0, -0.5}));
    // With a peak of just 5e-10 the samples are widened to double but not scaled. The expected
    // values are written as double(1e-10f) because the literal 1e-10 is a slightly different
    // double.
    const std::vector<float> tiny = {1e-10f, -5e-10f};
    EXPECT_EQ(toNormalisedDoubles(tiny.data(), 2), (std::vector<double>{double(1e-10f), double(-5e-10f)}));
}

// A slot without a frame has flag 0 and NaN in all 48 bands. Later stages depend on this pairing,
// since NaN stands for "no level" and 0 would be a real level.
TEST(Sonogram, FramesFallIntoTheirSlots)
{
    // 1024 samples: 9 frames at 5.8 .. 17.4 ms, in slots 1 to 5.
    const std::vector<float> hit = drumHit(1024, 2, 0);
    const std::vector<double> x = toNormalisedDoubles(hit.data(), hit.size());
    const Sonogram s = computeSonogram(x.data(), x.size(), 0);
    for (int slot = 0; slot < 32; ++slot) {
        EXPECT_EQ(s.slotFlags[slot], (slot >= 1 && slot <= 5) ? 1 : 0) << slot;
        for (int band = 0; band < 48; ++band)
            EXPECT_EQ(std::isnan(s.levels[band][slot]), !s.slotFlags[slot]) << band << " " << slot;
    }
    // 200 samples: one frame at 5.8 ms, dropped because slot 1 ends at 6 ms, after the signal.
    const Sonogram tiny = computeSonogram(x.data(), 200, 0);
    for (int slot = 0; slot < 32; ++slot) {
        EXPECT_EQ(tiny.slotFlags[slot], 0);
        for (int band = 0; band < 48; ++band)
            EXPECT_TRUE(std::isnan(tiny.levels[band][slot]));
    }
    for (double v : tiny.lateEnvelope)
        EXPECT_TRUE(std::isnan(v));
    // A 300 ms kick window leaves the slots that end after 300 ms empty.
    const std::vector<float> kick = drumHit(13230, 1, 0);
    const std::vector<double> k = toNormalisedDoubles(kick.data(), kick.size());
    const Sonogram ks = computeSonogram(k.data(), k.size(), 0);
    // Each bound is the end of its slot in ms, and the argument selects the time scale. It has to
    // match the last argument of computeSonogram above, or the flags would be compared with the
    // wrong limits.
    const auto bounds = slotBounds(0);
    EXPECT_EQ(ks.slotFlags[0], 0u);  // no frame is centred before 3 ms
    for (int slot = 1; slot < 32; ++slot)
        EXPECT_EQ(ks.slotFlags[slot] == 1, bounds[slot] <= 300.0) << slot << " " << bounds[slot];
    EXPECT_NEAR(bounds[31], 600.0, 1e-9);
    EXPECT_NEAR(slotBounds(1)[31], 400.0, 1e-9);
    EXPECT_NEAR(slotBounds(5)[31], 1200.0, 1e-9);
    // Slots 0 to 15 thus cover the first 48 ms. This is the border between the early and the late
    // range, which the dynamic spread treats separately.
    EXPECT_EQ(bounds[15], 48.0);
}

// Index 0 of the dynamic spread covers the slots 0 to 15, index 1 the slots 16 to 31.
TEST(CombineSonograms, DynamicSpreadOfOneAndTwoRecordings)
{
    const std::vector<float> hit = drumHit(8000, 3, 0);  // 181 ms: slots up to 48 ms only for late slots
    const std::vector<double> x = toNormalisedDoubles(hit.data(), hit.size());
    const Sonogram a = computeSonogram(x.data(), x.size(), 1);
    auto fp = std::make_unique<Cd6>();
    // Without a second sonogram there is nothing to differ from, so the spread is 0 in both
    // ranges.
    combineSonograms(a, nullptr, *fp);
    // Makes sure that the late range holds levels; otherwise the zeros expected there would say
    // nothing about a recording with data.
    bool lateFilled = false;
    for (int slot = 16; slot < 32; ++slot)
        lateFilled = lateFilled || a.slotFlags[slot];
    ASSERT_TRUE(lateFilled);
    for (int band = 0; band < 48; ++band) {
        EXPECT_EQ(fp->dynamicSpread[0][band], 0.0f);
        EXPECT_EQ(fp->dynamicSpread[1][band], 0.0f);
    }
    for (int slot = 0; slot < 32; ++slot)
        for (int band = 0; band < 48; ++band) {
            const float v = fp->slotLevels[band][slot];
            EXPECT_EQ(std::isnan(v), !a.slotFlags[slot]);
            if (!std::isnan(v)) {
                // A level times four must be a whole number, which means that levels lie on a grid
                // of 0.25.
                EXPECT_EQ(v * 4.0f, std::nearbyint(v * 4.0f));
            }
        }

    // Two made-up sonograms: 2 dB apart in every early slot, one of them alone in slot 16.
    Sonogram p, q;
    // Every level starts as NaN, so that just the values set below count as measured.
    for (auto& band : p.levels)
        band.fill(std::numeric_limits<double>::quiet_NaN());
    for (auto& band : q.levels)
        band.fill(std::numeric_limits<double>::quiet_NaN());
    p.lateEnvelope.fill(std::numeric_limits<double>::quiet_NaN());
    q.lateEnvelope.fill(-6.1);
    for (int slot = 0; slot < 16; ++slot) {
        // The mean of -10 and -12 is -11, the merged level expected below. Each recording lies 1
        // dB from that mean, which gives the spread of 1.0.
        p.levels[0][slot] = -10.0;
        q.levels[0][slot] = -12.0;
    }
    p.levels[0][16] = -20.0;
    // Only p flags slot 16. One flagged recording is enough for slotHasData, and its level of -20
    // passes through without being averaged.
    p.slotFlags[16] = 1;
    combineSonograms(p, &q, *fp);
    EXPECT_EQ(fp->dynamicSpread[0][0], 1.0f);
    EXPECT_EQ(fp->dynamicSpread[1][0], 0.0f);  // only one recording has slot 16
    EXPECT_EQ(fp->dynamicSpread[0][1], 3.0f);  // no level at all in the range
    EXPECT_EQ(fp->slotLevels[0][0], -11.0f);
    EXPECT_EQ(fp->slotLevels[0][16], -20.0f);
    // -6.1 * 4 = -24.4 rounds to -24, and -24 / 4 = -6.0.
    EXPECT_EQ(fp->lateEnvelope[0], -6.0f);     // the finite one, on the 0.25 grid
    EXPECT_EQ(fp->lateEnvelopeValid[0], 1u);
    EXPECT_EQ(fp->slotHasData[16], 1u);
    EXPECT_EQ(fp->slotHasData[17], 0u);
}

TEST(FingerprintKit, EveryValueLiesOnItsGridAndThreadsAgree)
{
    // Two windows of a 48 kHz hat: the record encoder accepts every value (it refuses any
    // value off its grid), and the record reads back as the fingerprint that was encoded.
    Zem6Model kit;
    // Four rows of one group give the stride 4 / 3 = 1, so rows 0 and 1 are picked and the
    // fingerprint has two layers.
    for (std::uint64_t i = 0; i < 4; ++i)
        kit.samples.push_back(row(i, 0, 1, i));
    Loader loader;
    loader.length = 60000;
    loader.rate = 48000;
    Captured captured;
    std::vector<std::uint8_t> encoded;
    // This encoder keeps the fingerprint and also runs the real codec, so one run yields both the
    // values before encoding and their bytes.
    const auto seen = fingerprintKit(kit, DrumType::Hat, loader.function(), [&](const Cd6& fp) {
        captured.fingerprints.push_back(std::make_shared<Cd6>(fp));
        encoded = encodeKvpf(fp);
        return encoded;
    });
    ASSERT_TRUE(seen.ok()) << seen.message();
    ASSERT_EQ(captured.fingerprints.size(), 1u);
    const Cd6& fp = *captured.fingerprints[0];
    EXPECT_EQ(fp.fingerprintClass, 4u);
    ASSERT_EQ(fp.layers.size(), 2u);
    EXPECT_EQ(encoded.size() > 29969u, true);  // more than one layer's worth
    auto back = std::make_unique<Cd6>();
    parseKvpf(*back, encoded.data(), encoded.size());
    // The descriptor is compared bit by bit: the record must hold its doubles without any
    // rounding.
    EXPECT_EQ(std::memcmp(back->descriptor.data(), fp.descriptor.data(), sizeof fp.descriptor), 0);
    // Treats two NaNs as equal, which == does not. Empty slots hold NaN, so a plain comparison
    // would fail on correct data.
    auto sameFloats = [](const float* a, const float* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
                return false;
        return true;
    };
    EXPECT_TRUE(sameFloats(&back->slotLevels[0][0], &fp.slotLevels[0][0], 48 * 32));
    EXPECT_TRUE(sameFloats(&back->dynamicSpread[0][0], &fp.dynamicSpread[0][0], 96));
    EXPECT_TRUE(sameFloats(back->lateEnvelope.data(), fp.lateEnvelope.data(), 16));
    EXPECT_EQ(back->slotHasData, fp.slotHasData);
    EXPECT_EQ(back->lateEnvelopeValid, fp.lateEnvelopeValid);
    ASSERT_EQ(back->layers.size(), 2u);
    // Reads the whole Layer as one run of floats that starts at onsetSpectra. That member has to
    // stay first, and every other member has to consist of floats, or the comparison would start
    // or end in the wrong place.
    for (int l = 0; l < 2; ++l)
        EXPECT_TRUE(sameFloats(&back->layers[l].onsetSpectra[0][0], &fp.layers[l].onsetSpectra[0][0],
                               sizeof(Cd6::Layer) / sizeof(float)));

    // The same kit on four threads at once: the same records, byte for byte.
    std::vector<std::vector<std::uint8_t>> records(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread needs its own Loader because the callback appends to `asked`. The kit is
            // shared, but it is only read.
            Loader own;
            own.length = loader.length;
            own.rate = loader.rate;
            auto r = fingerprintKit(kit, DrumType::Hat, own.function());
            // A failed run leaves its record empty, which then differs from `encoded` in the check
            // after the join.
            if (r.ok())
                records[t] = r->at(0).record;
        });
    for (auto& th : threads)
        th.join();
    for (const auto& r : records)
        EXPECT_EQ(r, encoded);
}

// Generated kits: every class, one and two layers, several rates and lengths.
struct GeneratedKit {
    DrumType type;
    std::size_t rows, length;
    unsigned rate;

    // All rows share articulation 7 and group 2, so the result has a single entry and the number
    // of rows alone decides between one layer and two.
    Zem6Model kit() const
    {
        Zem6Model k;
        for (std::uint64_t i = 0; i < rows; ++i)
            k.samples.push_back(row(i + 1, 7, 2, i));
        return k;
    }
    Loader loader() const
    {
        Loader l;
        l.length = length;
        l.rate = rate;
        return l;
    }
};

// The row counts 1, 3, 2, 5, 1 and 4 give 1, 2, 1, 2, 1 and 2 layers. The reference file is
// matched to this list by position, so adding, moving or changing an entry calls for a newly
// written file.
constexpr GeneratedKit kGeneratedKits[] = {
    {DrumType::Kick, 1, 30000, 44100},   {DrumType::Snare, 3, 20000, 22050}, {DrumType::Tom, 2, 200000, 96000},
    {DrumType::Cymbal, 5, 100000, 48000}, {DrumType::None, 1, 5000, 8000},   {DrumType::Hat, 4, 60000, 48000},
};

TEST(FingerprintKit, GeneratedKitsGiveRecordsTheCodecAccepts)
{
    // fingerprintKit encodes with the record codec, which refuses any value off its grid.
    for (const GeneratedKit& c : kGeneratedKits) {
        const Zem6Model kit = c.kit();
        Loader loader = c.loader();
        const auto r = fingerprintKit(kit, c.type, loader.function());
        ASSERT_TRUE(r.ok()) << r.message();
        const ArticulationFingerprint& a = r->at(0);
        ASSERT_EQ(a.fingerprintStatus, kFingerprintMade) << int(c.type);
        auto fp = std::make_unique<Cd6>();
        parseKvpf(*fp, a.record.data(), a.record.size());
        EXPECT_EQ(fp->fingerprintClass, kv6::lib::fingerprintClassOf(c.type));
        // One uid is stored for each layer, which the fingerprint table later demands of its
        // entries.
        EXPECT_EQ(fp->layers.size(), a.sampleUids.size());
    }
}

// Outputs of fingerprintKit on the generated kits, recorded from the plain form of the
// analysis (hypot per bin, one sincos per envelope term, one log per bin). Faster forms
// may move descriptor values in their last bits, within a relative 1e-9; every
// quantised value must stay the same, so each quantised block is kept as a digest of
// its bit patterns (any NaN as one pattern). KV6_WRITE_FINGERPRINT_REFERENCE=<file>
// writes the current lines, to record them again after a deliberate change.
std::uint64_t blockDigest(const float* v, std::size_t n)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
        // NaN has many bit patterns, and which one a calculation yields may vary. Without this
        // step equal blocks could give different digests. 0.0 and -0.0 are not merged and do count
        // as a difference.
        const float f = std::isnan(v[i]) ? std::numeric_limits<float>::quiet_NaN() : v[i];
        h = kv6::rt::fnv1a64Bytes(h, &f, sizeof f);
    }
    return h;
}

// One line per kit: the 57 descriptor values, then the digests of the slot levels,
// the dynamic spread, the late envelope and each layer's quantised rows.
std::string referenceLine(const Cd6& fp)
{
    std::string line;
    char text[64];
    for (double v : fp.descriptor) {
        // 17 significant digits are enough to read back exactly the same double.
        std::snprintf(text, sizeof text, "%.17g ", v);
        line += text;
    }
    auto digest = [&](const float* v, std::size_t n) {
        std::snprintf(text, sizeof text, "%016llx ", static_cast<unsigned long long>(blockDigest(v, n)));
        line += text;
    };
    digest(&fp.slotLevels[0][0], 48 * 32);
    digest(&fp.dynamicSpread[0][0], 96);
    digest(fp.lateEnvelope.data(), 16);
    // Takes in the entire Layer, under the same rule on its memory layout as the comparison in the
    // thread test.
    for (const auto& layer : fp.layers)
        digest(&layer.onsetSpectra[0][0], sizeof(Cd6::Layer) / sizeof(float));
    line.pop_back();
    return line;
}

std::vector<std::string> referenceLines()
{
    std::vector<std::string> lines;
    for (const GeneratedKit& c : kGeneratedKits) {
        const Zem6Model kit = c.kit();
        Loader loader = c.loader();
        Captured captured;
        const auto r = fingerprintKit(kit, c.type, loader.function(), captured.encoder());
        // The ASSERT macros need a function that returns void, so a failure is reported by an
        // exception here.
        if (!r.ok() || captured.fingerprints.size() != 1)
            throw std::runtime_error("reference kit gave no fingerprint");
        lines.push_back(referenceLine(*captured.fingerprints[0]));
    }
    return lines;
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // After the last word find() returns npos, and the minimum turns that into the end of the
        // line. For "a b" the words are [0, 1) and [2, 3), then `at` is 4 and the loop ends. Two
        // spaces in a row would give an empty word and shift all later indexes.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

TEST(FingerprintKit, OutputsMatchTheRecordedReference)
{
    const std::string path = std::string(KV6_SOURCE_DIR) + "/tests/analysis/physical/data/fingerprint-reference.txt";
    const std::vector<std::string> now = referenceLines();
    // Writing does not replace the comparison below. If the variable names the reference file
    // itself, the test goes on to read the lines it has just written.
    if (const char* out = std::getenv("KV6_WRITE_FINGERPRINT_REFERENCE")) {
        std::FILE* f = std::fopen(out, "w");
        ASSERT_NE(f, nullptr);
        for (const auto& l : now)
            std::fprintf(f, "%s\n", l.c_str());
        std::fclose(f);
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    std::vector<std::string> recorded;
    // A line has to fit, or fgets would deliver it in two pieces that count as two kits. 57 values
    // of up to 25 characters and five digests of 17 come to about 1510.
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string l(buffer);
        // Removing '\r' as well lets a file with Windows line ends match; otherwise the last
        // digest would carry an extra character.
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        recorded.push_back(l);
    }
    std::fclose(f);
    ASSERT_EQ(recorded.size(), now.size());
    constexpr double kRelative = 1e-9;
    for (std::size_t k = 0; k < now.size(); ++k) {
        const auto want = splitWords(recorded[k]);
        const auto got = splitWords(now[k]);
        // A kit with another number of layers has another number of words and stops here, before
        // any index is used.
        ASSERT_EQ(want.size(), got.size()) << "kit " << k;
        for (std::size_t i = 0; i < kDescriptorValues; ++i) {
            const double a = std::stod(want[i]), b = std::stod(got[i]);
            // The tolerance follows the recorded value: 200 may differ by 2e-7. The floor of
            // 1e-300 matters for a recorded 0, which in effect must be met exactly. A NaN on
            // either side fails, since the comparison is then false.
            EXPECT_LE(std::fabs(a - b), kRelative * std::max(std::fabs(a), 1e-300)) << "kit " << k << " value " << i;
        }
        // Digests are compared as text. Block 0 is the slot levels, 1 the dynamic spread, 2 the
        // late envelope, and from 3 on come the layers.
        for (std::size_t i = kDescriptorValues; i < want.size(); ++i)
            EXPECT_EQ(want[i], got[i]) << "kit " << k << " quantised block " << i - kDescriptorValues;
    }
}

}  // namespace
