// The class scoring pass over real index records and measurement rows: query
// preparation limits, stored-only queries, the id rule, cancellation, load
// failures as problem lines, and the sort order.
#include "IndexedSamples.h"

#include "analysis/physical/TreeModels.h"
#include "library/similarity/ScoreClass.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace kv6;
using physical::QueryAudio;
using physical::scoreClass;
using test::physical::synthHit;
using test::similarity::indexAudio;

// GoogleTest makes a new fixture for each test, so a test may change the snapshot or delete a file
// without touching the others, and the cache starts empty.
struct ScoreClassTest : ::testing::Test {
    std::string dir = test::makeTempDir("lib");
    std::string rows = test::makeTempDir("rows");
    lib::IndexSnapshot snapshot;
    physical::Cd6Cache cache;

    void SetUp() override
    {
        auto& records = snapshot.mutableRecords();
        // The order b, a, c is deliberately not path order, which the sorting test relies on.
        // name[5] is the letter, so "kick b" is family 1 at position 0, "kick a" family 0 at
        // position 1.
        for (const char* name : {"kick b.wav", "kick a.wav", "kick c.wav"})
            records.push_back(indexAudio(core::pathJoin(dir, name), synthHit(0, name[5] - 'a', 0), rows));
        records.push_back(indexAudio(core::pathJoin(dir, "snare.wav"), synthHit(1, 0, 0), rows));
        // Any value but 0 would do: it lets a copied generation be told from the 0 a cancelled
        // pass leaves.
        snapshot.generation = 41;
        // The tests read articulations[0] and expect fixed positions, so a fatal failure here
        // keeps their bodies from running.
        for (const auto& r : records)
            ASSERT_EQ(r.articulations.size(), 1u) << r.path;
        ASSERT_EQ(records[0].drumType, lib::DrumType::Kick);
        ASSERT_EQ(records[3].drumType, lib::DrumType::Snare);
    }

    // An empty path stands for no stored query. The result is new on each call, while the cache
    // carries over between calls within a test.
    lib::Psr6 run(std::uint8_t drumClass, const std::optional<QueryAudio>& q, const std::string& path = {},
                  std::uint64_t id = 1, const std::function<bool()>& cancel = {})
    {
        lib::Psr6 out;
        scoreClass(out, cache, snapshot, drumClass, q, path, id, cancel);
        return out;
    }

    static QueryAudio audio(std::vector<float> samples, int rate = 44100, int mode = 0)
    {
        QueryAudio q;
        q.samples = std::move(samples);
        q.sampleRate = rate;
        q.lengthMode = mode;
        return q;
    }

    // The problems apart from the line saying the models are not installed.
    static std::vector<std::string> ownProblems(const lib::Psr6& r)
    {
        // Filtering that one line lets the tests give the same verdict with and without the
        // models.
        std::vector<std::string> out;
        for (const auto& p : r.problems)
            if (p != physical::treeModelsProblemLine())
                out.push_back(p);
        return out;
    }
};

TEST_F(ScoreClassTest, AQueryRecordingScoresEveryArticulationOfItsClass)
{
    // Take 3 is not in the library, which holds take 0 of each family, so no distance may be
    // exactly zero.
    const lib::Psr6 r = run(0, audio(synthHit(0, 1, 3)));
    EXPECT_EQ(r.generation, 41u);
    ASSERT_TRUE(r.queryDescriptor.has_value());
    ASSERT_EQ(r.entries.size(), 3u);
    for (const auto& e : r.entries) {
        EXPECT_NE(e.path.find("kick"), std::string::npos);
        EXPECT_TRUE(std::isfinite(e.distance) && e.distance > 0.0) << e.path;
        EXPECT_EQ(e.percent, physical::scorePercent(static_cast<float>(e.distance)));
        // second belongs to the stored query, and none was given.
        EXPECT_EQ(e.second, -1);
    }
    EXPECT_TRUE(ownProblems(r).empty());
    const bool modelLine = std::count(r.problems.begin(), r.problems.end(), physical::treeModelsProblemLine()) == 1;
    EXPECT_EQ(modelLine, !physical::kTreeModels().loaded);
}

TEST_F(ScoreClassTest, ShortOrSilentQueriesGiveNothingAndNoProblem)
{
    // 400 samples are about 9 ms at 44100 Hz and count as too short. The third query is not zero,
    // but at 1e-10 it is treated as silence too.
    for (const QueryAudio& q : {audio(std::vector<float>(400, 0.3f)), audio(std::vector<float>(20000, 0.0f)),
                                audio(std::vector<float>(20000, 1e-10f))}) {
        const lib::Psr6 r = run(0, q);
        EXPECT_FALSE(r.queryDescriptor.has_value());
        EXPECT_TRUE(r.entries.empty());
        // The unfiltered list is checked, so even the line about the models must be absent.
        EXPECT_TRUE(r.problems.empty());
        EXPECT_EQ(r.generation, 41u);
    }
}

TEST_F(ScoreClassTest, OtherRatesAreResampledAndBadAudioIsAProblemLine)
{
    for (int rate : {8000, 192000}) {
        // Half a second at either rate: 4000 samples at 8000 Hz, 96000 at 192000 Hz.
        std::vector<float> x = synthHit(0, 2, 0, static_cast<std::size_t>(rate / 2));
        const lib::Psr6 r = run(0, audio(x, rate));
        EXPECT_TRUE(r.queryDescriptor.has_value()) << rate;
        EXPECT_EQ(r.entries.size(), 3u) << rate;
        EXPECT_TRUE(ownProblems(r).empty()) << rate;
    }
    std::vector<float> nan = synthHit(0, 2, 0);
    nan[900] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        QueryAudio q;
        const char* problem;
    } cases[] = {{audio(synthHit(0, 2, 0), 400000), "analysis sample rate outside 1000..384000"},
                 {audio(std::vector<float>(44100 * 5 + 1, 0.1f)), "analysis resampling input exceeds five seconds"},
                 {audio(nan), "nonfinite analysis input"}};
    const std::string stored = snapshot.records->at(1).path;
    for (const Case& c : cases) {
        // Both kinds of query are passed, so the refused recording must cost its own scores and
        // nothing else.
        const lib::Psr6 r = run(0, c.q, stored, 1);
        EXPECT_EQ(ownProblems(r), std::vector<std::string>{c.problem});
        EXPECT_FALSE(r.queryDescriptor.has_value());
        // The stored query is still used.
        ASSERT_EQ(r.entries.size(), 3u) << c.problem;
        // percent comes from the recording and stays -1; second comes from the stored query.
        for (const auto& e : r.entries) {
            EXPECT_EQ(e.percent, -1);
            EXPECT_GE(e.second, 0);
        }
    }
}

TEST_F(ScoreClassTest, AStoredQueryAloneGivesZeroDistancesInPathOrder)
{
    const std::string stored = snapshot.records->at(2).path;
    const lib::Psr6 r = run(0, std::nullopt, stored, snapshot.records->at(2).articulations[0].id);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_FALSE(r.queryDescriptor.has_value());
    // With every distance at 0.0 the path decides the order, so the records kept as b, a, c must
    // come out as a, b, c.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.entries[i].distance, 0.0);
        EXPECT_EQ(r.entries[i].percent, -1);
        EXPECT_GE(r.entries[i].second, 0);
        if (i > 0) {
            EXPECT_LT(r.entries[i - 1].path, r.entries[i].path);
        }
    }
    // The stored query of a snare is not a kick query.
    EXPECT_TRUE(run(0, std::nullopt, snapshot.records->at(3).path, 1).entries.empty());
}

TEST_F(ScoreClassTest, QueryIdOneAlsoMatchesIdZero)
{
    auto& records = snapshot.mutableRecords();
    records[0].articulations[0].id = 0;
    const std::string path = records[0].path;
    EXPECT_EQ(run(0, std::nullopt, path, 1).entries.size(), 3u);
    EXPECT_EQ(run(0, std::nullopt, path, 0).entries.size(), 3u);
    // Id 2 matches nothing, and without a recording there is then no query at all, hence no
    // entries.
    EXPECT_TRUE(run(0, std::nullopt, path, 2).entries.empty());
    records[0].articulations[0].status = 1;  // never matches, and is not scored
    EXPECT_TRUE(run(0, std::nullopt, path, 1).entries.empty());
    // A recording needs no stored match, so the other two kicks are scored and the one with status
    // 1 is skipped.
    EXPECT_EQ(run(0, audio(synthHit(0, 0, 1))).entries.size(), 2u);
}

TEST_F(ScoreClassTest, UnknownClassGivesTheGenerationOnly)
{
    // Both classes lie outside 0 to 4. A usable recording and a valid stored path are passed, so
    // only the class can be the reason for the empty result.
    for (std::uint8_t c : {5, 9}) {
        const lib::Psr6 r = run(c, audio(synthHit(0, 0, 1)), snapshot.records->at(0).path);
        EXPECT_EQ(r.generation, 41u);
        EXPECT_TRUE(r.entries.empty() && r.problems.empty() && !r.queryDescriptor);
    }
    snapshot.records.reset();  // no list: nothing to score
    EXPECT_TRUE(run(0, audio(synthHit(0, 0, 1))).entries.empty());
}

TEST_F(ScoreClassTest, ACancelMidPassEmptiesTheResult)
{
    int polls = 0;
    // True is returned on the second poll only. The count of 2 shows that the pass stops asking
    // after one true, and a third poll would have told it to go on.
    const lib::Psr6 r = run(0, audio(synthHit(0, 0, 1)), {}, 1, [&polls] { return ++polls == 2; });
    EXPECT_EQ(polls, 2);
    // 0 instead of 41: the result is cleared as a whole, not left partly filled.
    EXPECT_EQ(r.generation, 0u);
    EXPECT_TRUE(r.entries.empty() && r.problems.empty() && !r.queryDescriptor);
}

TEST_F(ScoreClassTest, AFileThatCannotBeLoadedIsOneProblemLine)
{
    const std::string gone = snapshot.records->at(0).path;
    // Only the audio file goes; its record stays in the snapshot, so the pass still tries to load
    // it.
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    const lib::Psr6 r = run(0, audio(synthHit(0, 0, 1)));
    EXPECT_EQ(ownProblems(r), std::vector<std::string>{gone + ": E8260"});
    // The failure costs one entry, and the other two kicks are still scored.
    EXPECT_EQ(r.entries.size(), 2u);
}

TEST(ScoredEntries, SortByDistanceThenPathBytesThenIdWithNaNLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto entry = [](std::string path, std::uint64_t id, double d) {
        lib::Psr6::Entry e;
        e.path = std::move(path);
        e.articulation = id;
        e.distance = d;
        return e;
    };
    // Five entries tie at 0.5. The path "\xC3\xA9" must follow "b", which needs bytes compared as
    // unsigned: 0xC3 is 195 against 98, but negative as a signed char.
    std::vector<lib::Psr6::Entry> v{entry("b", 1, nan), entry("\xC3\xA9", 1, 0.5), entry("b", 2, 0.5), entry("a", 9, nan),
                                    entry("b", 1, 0.5), entry("ab", 1, 0.5), entry("a", 1, 0.5), entry("z", 1, 0.1)};
    physical::sortScoredEntries(v);
    // The two NaN entries come last in their input order, "b" before "a", so neither path nor id
    // is used between them.
    const std::vector<std::pair<std::string, std::uint64_t>> want{{"z", 1}, {"a", 1}, {"ab", 1}, {"b", 1},
                                                                  {"b", 2}, {"\xC3\xA9", 1}, {"b", 1}, {"a", 9}};
    ASSERT_EQ(v.size(), want.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(std::make_pair(v[i].path, v[i].articulation), want[i]) << i;
    // The key "b" with id 1 occurs twice in the expected list, at 0.5 and at NaN, so the keys
    // alone would not show which came last.
    EXPECT_TRUE(std::isnan(v[6].distance) && std::isnan(v[7].distance));
}

}  // namespace
