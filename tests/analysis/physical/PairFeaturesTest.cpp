// The pair features of two fingerprints: identities, refusals, the layout of the
// layer features, and the slot and descriptor features against an independent
// numpy implementation.
#include "SimilarityFixtures.h"

#include "analysis/physical/ClassModels.h"
#include "analysis/physical/PairFeatures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace kv6::physical;
using kv6::test::physical::kitPrint;
using kv6::test::physical::queryPrint;
using kv6::test::physical::synthHit;

// Returns the features by value from a zeroed array. The defaults, mode 0 and context 2, serve the
// tests that don't depend on either.
PairFeatures features(const Cd6& a, const Cd6& b, int mode = 0, float context = 2.0f)
{
    PairFeatures f{};
    compareFingerprints(f, a, b, mode, context);
    return f;
}

TEST(PairFeatures, FingerprintAgainstItselfHasNoSlotOrDescriptorDifference)
{
    for (int type : {0, 1, 2, 3, 4}) {
        const Cd6 fp = kitPrint(synthHit(type, 1, 0), synthHit(type, 1, 1), type);
        for (int mode : {0, 1, 2}) {
            const PairFeatures f = features(fp, fp, mode);
            // The first 62 features are those of the slots and the descriptor. Exact comparison
            // with 0 also fails on NaN, so this demands that each one was measured and came out
            // without rounding residue.
            for (int i = 0; i < 62; ++i)
                EXPECT_EQ(f[static_cast<std::size_t>(i)], 0.0f) << "type " << type << " mode " << mode << " feature " << i;
        }
    }
}

TEST(PairFeatures, RefusesUnknownOrMixedClassesAndMissingLayers)
{
    const Cd6 kick = queryPrint(synthHit(0, 0, 0), 0);
    const Cd6 snare = queryPrint(synthHit(1, 0, 0), 1);
    Cd6 unknown = kick;
    // Classes run from 0 to 4, so 5 is the first unknown one. This print is compared with itself,
    // which leaves the unknown class, not a mismatch, as the cause of the refusal.
    unknown.fingerprintClass = 5;
    Cd6 bare = kick;
    bare.layers.clear();
    struct Case {
        const Cd6* a;
        const Cd6* b;
    } cases[] = {{&unknown, &unknown}, {&kick, &snare}, {&kick, &bare}, {&bare, &kick}};
    for (const Case& c : cases) {
        PairFeatures f{};
        // Written out by hand instead of with EXPECT_THROW because the message has to be checked
        // as well as the type.
        try {
            compareFingerprints(f, *c.a, *c.b, 0, 2.0f);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "E8223");
        }
    }
}

TEST(PairFeatures, OneCandidateLayerGivesEqualMinimumMeanAndMaximum)
{
    const Cd6 a = queryPrint(synthHit(1, 0, 0), 1);
    const Cd6 b = queryPrint(synthHit(1, 2, 1), 1);
    const PairFeatures f = features(a, b, 1);
    for (std::size_t i = 0; i < kLayerComparisonCount; ++i) {
        // Each layer comparison takes three neighbouring places: minimum, mean, maximum. The first
        // 44 fill 62 to 193, then six places hold the class flags and the context, and the rest
        // resume at 68 + 3 * 44 = 200.
        const std::size_t base = i < 44 ? 62 + 3 * i : 68 + 3 * i;
        if (std::isnan(f[base])) {
            EXPECT_TRUE(std::isnan(f[base + 1]) && std::isnan(f[base + 2])) << i;
            continue;
        }
        EXPECT_EQ(f[base], f[base + 1]) << i;
        EXPECT_EQ(f[base], f[base + 2]) << i;
    }
}

TEST(PairFeatures, QuietSlotMapsGiveNoSlotFeatures)
{
    const Cd6 a = queryPrint(synthHit(3, 0, 0), 3);
    Cd6 quiet = queryPrint(synthHit(3, 1, 0), 3);
    for (auto& band : quiet.slotLevels)
        band.fill(-60.0f);
    using Pair = std::pair<const Cd6*, const Cd6*>;
    // Both orders are tried, because a quiet map on either side alone is enough to leave the slot
    // features unmeasured.
    for (const auto& [x, y] : {Pair{&a, &quiet}, Pair{&quiet, &a}}) {
        const PairFeatures f = features(*x, *y);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(std::isnan(f[static_cast<std::size_t>(i)])) << i;
        // Feature 5 starts a group that doesn't depend on the slot levels, so it remains a number.
        EXPECT_FALSE(std::isnan(f[5]));
    }
}

TEST(PairFeatures, ContextClassAndLayerLayout)
{
    const Cd6 a = queryPrint(synthHit(4, 0, 0), 4);
    const Cd6 b = kitPrint(synthHit(4, 1, 0), synthHit(4, 3, 2), 4);
    for (float context : {2.0f, 0.0239f}) {
        const PairFeatures f = features(a, b, 2, context);
        // The context is passed through unchanged, so exact equality is right even for a value
        // such as 0.0239 that has no exact binary form.
        EXPECT_EQ(f[199], context);
        // The class is spread over five flags with a single 1: class 4 sets feature 198 and leaves
        // 194 to 197 at 0.
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(f[static_cast<std::size_t>(194 + c)], c == a.fingerprintClass ? 1.0f : 0.0f);

        // The expected values are rebuilt from direct compareLayers calls: the query against each
        // candidate layer, then the two candidate layers against each other. The argument order
        // matches the one the features are expected to use.
        std::array<float, 92> r1{}, r2{}, own{};
        compareLayers(r1.data(), a.layers[0], b.layers[0], 2);
        compareLayers(r2.data(), a.layers[0], b.layers[1], 2);
        compareLayers(own.data(), b.layers[0], b.layers[1], 2);
        const auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
        int differing = 0;
        for (std::size_t i = 0; i < 92; ++i) {
            const std::size_t base = i < 44 ? 62 + 3 * i : 68 + 3 * i;
            // std::min and std::max give a result that depends on argument order when one side is
            // NaN, so NaN is chosen explicitly here. The mean needs no such care, as NaN carries
            // through the addition.
            const bool nan = std::isnan(r1[i]) || std::isnan(r2[i]);
            EXPECT_TRUE(same(f[base], nan ? NAN : std::min(r1[i], r2[i]))) << i;
            EXPECT_TRUE(same(f[base + 1], (r1[i] + r2[i]) / 2.0f)) << i;
            EXPECT_TRUE(same(f[base + 2], nan ? NAN : std::max(r1[i], r2[i]))) << i;
            // The comparison of the candidate's own two layers sits in one run from 436 to 527, a
            // single value each instead of three.
            EXPECT_TRUE(same(f[436 + i], own[i])) << i;
            differing += r1[i] != r2[i];
        }
        // Guards the test itself: if both layers compared alike, minimum, mean and maximum would
        // coincide and a mix-up between them would pass unnoticed.
        EXPECT_GT(differing, 40) << "the two layers should compare differently";
    }
}

TEST(PairFeatures, LayerComparisonOfALayerWithItselfIsZeroWhereItMeasuresDifferences)
{
    const Cd6 a = kitPrint(synthHit(0, 2, 0), synthHit(0, 2, 3), 0);
    std::array<float, 92> x{};
    compareLayers(x.data(), a.layers[0], a.layers[0], 0);
    // Every distance is 0; correlation 1 - r is 0 within rounding.
    for (std::size_t i = 0; i < 92; ++i) {
        if (std::isnan(x[i]))
            continue;
        EXPECT_NEAR(x[i], 0.0f, 1e-5f) << i;
    }
    // The kick's envelopes are present, so the envelope and shift groups are measured.
    EXPECT_FALSE(std::isnan(x[44]));
    EXPECT_FALSE(std::isnan(x[68]));
}

TEST(PairFeatures, NoFeatureIsInfinite)
{
    const Cd6 a = queryPrint(synthHit(2, 0, 0, 3000), 2, 2);
    Cd6 b = kitPrint(synthHit(2, 1, 0), synthHit(2, 1, 1), 2);
    for (auto& row : b.layers[1].blocks[2].bandLevels)
        row.fill(NAN);  // a group without counting rows
    const PairFeatures f = features(a, b, 2);
    // NaN is allowed, as the mark of a feature that could not be measured; only an infinity fails.
    for (float v : f)
        EXPECT_FALSE(std::isinf(v));
}

TEST(PairFeatures, SmoothingKeepsAFlatRowAndSpreadsAnImpulseByItsKernel)
{
    std::array<std::array<float, 96>, 9> onset{};
    for (auto& r : onset)
        r.fill(-12.5f);
    onset[4][50] = 0.0f;
    std::array<float, 864> out{};
    smoothOnsetSpectra(out.data(), onset);
    // Row 0 holds no impulse, so it must come back flat: smoothing runs along the bands of one
    // row, never across rows, and repeats the end values at the edges.
    EXPECT_NEAR(out[0], -12.5f, 1e-5f);
    double total = 0.0;
    // A Gaussian of width 3 (2 * 3 * 3 = 18) cut at 12 bands either side. The impulse stands 12.5
    // above its row and its centre weight is 1 / total, about 1 / 7.52, so the peak comes out near
    // -10.84.
    for (int k = -12; k <= 12; ++k)
        total += std::exp(-k * k / 18.0);
    EXPECT_NEAR(out[4 * 96 + 50], -12.5 + 12.5 / total, 1e-5);

    std::array<std::array<float, 96>, 12> bands{};
    for (auto& r : bands)
        r.fill(-3.0f);
    bands[11][0] = 7.0f;  // at the edge: the clamped end repeats it
    std::array<float, 1152> b{};
    smoothBandLevels(b.data(), bands);
    double w = 0.0, edge = 0.0;
    // Width 5 here, cut at 20. For band 0 each tap with k <= 0 reads the raised end value, which
    // is 54 percent of the weight, so a step of 10 lifts -3 to about 2.4.
    for (int k = -20; k <= 20; ++k) {
        w += std::exp(-k * k / 50.0);
        if (k <= 0)
            edge += std::exp(-k * k / 50.0);
    }
    EXPECT_NEAR(b[11 * 96], -3.0 + 10.0 * edge / w, 1e-5);
    EXPECT_NEAR(b[5 * 96 + 40], -3.0f, 1e-5f);
}

TEST(PairFeatures, SinglePrecisionPairwiseSum)
{
    EXPECT_TRUE(std::signbit(pairwiseSumF(nullptr, 0)));
    // Sixteen values run in eight lanes: lane 0 cancels 1e8 against -1e8 before the
    // ones join, so none of them is lost (added in order, 1e8 would swallow them).
    std::vector<float> v(16, 1.0f);
    v[0] = 1e8f;
    v[8] = -1e8f;
    EXPECT_EQ(pairwiseSumF(v.data(), v.size()), 14.0f);
    std::vector<float> many(1000);
    double exact = 0.0;
    // The assignment yields the value already rounded to float, so the double sum adds exactly
    // what pairwiseSumF gets. The difference then measures the summation alone, not the
    // conversion.
    for (std::size_t i = 0; i < many.size(); ++i)
        exact += many[i] = static_cast<float>(std::sin(double(i)) * 3.0 + 1.0);
    EXPECT_NEAR(pairwiseSumF(many.data(), many.size()), exact, 1e-3);
}

// Nine significant digits are enough to read back the same float, so the text file adds no error
// to the comparison.
void dumpRow(std::ofstream& out, const float* v, std::size_t n)
{
    char buf[48];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.9g", i ? " " : "", static_cast<double>(v[i]));
        out << buf;
    }
    out << '\n';
}

// Doubles need 17 significant digits for the same exact round trip.
void dumpDoubles(std::ofstream& out, const double* v, std::size_t n)
{
    char buf[48];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.17g", i ? " " : "", v[i]);
        out << buf;
    }
    out << '\n';
}

// Writes six lines per print: slot levels, slot flags, late envelope, its valid flags, both
// dynamic spreads joined, and the descriptor. The lines carry no labels, so their order and
// lengths are an agreement with the Python script; change both together.
void dumpPrint(std::ofstream& out, const Cd6& fp)
{
    std::vector<float> slots;
    for (const auto& band : fp.slotLevels)
        slots.insert(slots.end(), band.begin(), band.end());
    dumpRow(out, slots.data(), slots.size());
    // The flags are widened to float so that they go through the same row writer as the levels.
    std::vector<float> flags(fp.slotHasData.begin(), fp.slotHasData.end());
    dumpRow(out, flags.data(), flags.size());
    dumpRow(out, fp.lateEnvelope.data(), 16);
    std::vector<float> late(fp.lateEnvelopeValid.begin(), fp.lateEnvelopeValid.end());
    dumpRow(out, late.data(), late.size());
    std::vector<float> spread(fp.dynamicSpread[0].begin(), fp.dynamicSpread[0].end());
    spread.insert(spread.end(), fp.dynamicSpread[1].begin(), fp.dynamicSpread[1].end());
    dumpRow(out, spread.data(), spread.size());
    dumpDoubles(out, fp.descriptor.data(), 57);
}

TEST(PairFeatures, SlotAndDescriptorFeaturesAgreeWithNumpy)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/pair-features.txt";
    struct Pair {
        Cd6 a, b;
    };
    std::vector<Pair> pairs;
    pairs.push_back({queryPrint(synthHit(0, 0, 0), 0), kitPrint(synthHit(0, 0, 1), synthHit(0, 0, 2), 0)});
    pairs.push_back({queryPrint(synthHit(1, 1, 0), 1, 1), kitPrint(synthHit(1, 3, 1), synthHit(1, 2, 2), 1)});
    // Lone slots, two neighbouring slots and one late envelope value are marked as having no data,
    // so that the masked paths are compared with numpy too.
    Cd6 gappy = kitPrint(synthHit(4, 2, 1), synthHit(4, 0, 2), 4);
    for (int t : {3, 7, 20, 21})
        gappy.slotHasData[static_cast<std::size_t>(t)] = 0;
    gappy.lateEnvelopeValid[5] = 0;
    pairs.push_back({queryPrint(synthHit(4, 1, 0), 4), gappy});
    {
        // The inner scope closes the file before the script starts; otherwise buffered lines could
        // still be missing when it reads.
        std::ofstream out(path);
        out << pairs.size() << '\n';
        for (const Pair& p : pairs) {
            const PairFeatures f = features(p.a, p.b);
            // Model rows are not in class order: class 4 uses row 2, and classes 2 and 3 use rows
            // 3 and 4. The script receives the row's means and scales already picked.
            const std::uint8_t row[5] = {0, 1, 3, 4, 2};
            const ClassModelRow& m = kClassModels[row[p.a.fingerprintClass]];
            dumpPrint(out, p.a);
            dumpPrint(out, p.b);
            dumpDoubles(out, m.data() + kMeanAt, 57);
            dumpDoubles(out, m.data() + kScaleAt, 57);
            dumpRow(out, f.data(), 62);
        }
    }
    const std::string command = std::string(KV6_SYSTEM_PYTHON " -B '") + KV6_TEST_SOURCE_DIR + "/pair_features_reference.py' '" + path + "'";
    const int rc = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be unpacked first. 77 is the
    // script's signal that numpy is absent; any other non-zero status fails the test.
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77)
        GTEST_SKIP() << "python3 with numpy is not installed";
    EXPECT_EQ(rc, 0) << command;
}

// A thread keeps the work of the layers it compared last. A layer changed in place
// (same address, new values) or compared at another length must never be served
// from it: every result equals the one a thread that never saw the layer computes.
TEST(PairFeatures, KeptLayerWorkNeverOutlivesTheLayersValues)
{
    Cd6 a = queryPrint(synthHit(1, 0, 0), 1);
    Cd6 b = kitPrint(synthHit(1, 2, 0), synthHit(1, 2, 1), 1);
    // A new thread starts without kept work, so its result is the reference. It is joined before
    // the return because the lambda writes into f by reference.
    const auto fresh = [](const Cd6& x, const Cd6& y, int mode) {
        PairFeatures f{};
        std::thread([&] { compareFingerprints(f, x, y, mode, 2.0f); }).join();
        return f;
    };
    // The rows that are present at the compared length (the short ones lack some).
    const auto present = [](auto& rows) -> auto& {
        for (auto& r : rows)
            if (std::isfinite(r[0]))
                return r;
        return rows.back();
    };
    struct Change {
        const char* what;
        std::function<void(Cd6::Layer&, std::size_t block)> apply;
    } changes[] = {
        {"onset spectrum", [](Cd6::Layer& l, std::size_t) { l.onsetSpectra[3][40] -= 2.0f; }},
        {"band level", [&](Cd6::Layer& l, std::size_t m) { present(l.blocks[m].bandLevels)[10] -= 3.0f; }},
        {"envelope", [&](Cd6::Layer& l, std::size_t m) { present(l.blocks[m].envelopes)[60] -= 4.0f; }},
        {"envelope row gone", [&](Cd6::Layer& l, std::size_t m) { present(l.blocks[m].envelopes)[0] = NAN; }},
    };
    // Changes pile up and are never undone, so each round computes its own starting point. Once a
    // row's first value has been set to NaN, the next envelope change moves on to a later row.
    for (Cd6* changed : {&a, &b})
        for (int mode : {0, 2})
            for (const Change& c : changes) {
                // The order is the point of the test: this call makes the thread keep the layers'
                // work, the change follows at the same address, and the next call must notice it.
                const PairFeatures before = features(a, b, mode);
                // The mode number doubles as the block index, so the edit lands in a block that
                // this comparison reads.
                c.apply(changed->layers.back(), static_cast<std::size_t>(mode));
                const PairFeatures kept = features(a, b, mode);
                const PairFeatures unseen = fresh(a, b, mode);
                EXPECT_NE(std::memcmp(before.data(), kept.data(), sizeof before), 0) << (changed == &a ? "query " : "candidate ") << c.what << " mode " << mode << ": the change shows";
                // Equal bits pass, and so do two NaNs with different payloads, since only being
                // missing matters there.
                for (std::size_t i = 0; i < kPairFeatureCount; ++i)
                    EXPECT_TRUE(std::memcmp(&kept[i], &unseen[i], sizeof(float)) == 0 || (std::isnan(kept[i]) && std::isnan(unseen[i])))
                        << (changed == &a ? "query " : "candidate ") << c.what << " mode " << mode << " feature " << i;
            }
}

}  // namespace
