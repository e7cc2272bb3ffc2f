// The dynamic-group ordering: clustering when nothing is saved, the fit to saved
// groups, room pinning and following, and the inputs that propose nothing.
#include "ui/zemedit/model/DynamicGroups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;

struct In {
    std::uint64_t uid;
    double db;  // NaN: a measure that is not usable
    std::int64_t group;
    bool saved = false, locked = false, room = false;
    std::array<std::uint64_t, 3> partners{};
    bool measured = true;
};

std::vector<logic::GroupingSample> samples(const std::vector<In>& in)
{
    std::vector<logic::GroupingSample> out;
    for (const In& i : in) {
        logic::GroupingSample s;
        s.uid = i.uid;
        s.group = i.group;
        s.strength.measured = i.measured;
        s.strength.valid = true;
        s.strength.strengthDb = i.db;
        s.sortLock = i.locked;
        s.savedPlacement = i.saved;
        s.isRoom = i.room;
        s.channel = i.room ? 1 : 0;
        s.partners = i.partners;
        out.push_back(s);
    }
    return out;
}

struct Want {
    std::int64_t group;
    std::optional<double> velocity;  // unset: not checked
    bool decided, moved;
};

void expectResults(const std::vector<logic::GroupingResult>& got, const std::vector<Want>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].group, want[i].group) << what << " #" << i;
        EXPECT_EQ(got[i].decided, want[i].decided) << what << " #" << i;
        EXPECT_EQ(got[i].moved, want[i].moved) << what << " #" << i;
        if (want[i].velocity) {
            EXPECT_NEAR(got[i].velocity, *want[i].velocity, 0.005) << what << " #" << i;
        }
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AssignDynamicGroups, ClustersSpreadOverTheVelocityRange)
{
    // Clusters at -29.75, -20 and -10 dB, velocities 0, 62.70 and 127: the first and
    // last are confident, the middle one's margin (4.82) reaches past 64 - 62.70.
    const auto got = logic::assignDynamicGroups(samples({{1, -30, 1}, {2, -29.5, 1}, {3, -20, 1}, {4, -10, 0}}), {64});
    expectResults(got, {{0, 0.0, true, true}, {0, 0.0, true, true}, {1, 9.75 * 127 / 19.75, false, false}, {1, 127.0, true, true}},
                  "the worked example");
}

TEST(AssignDynamicGroups, Cases)
{
    struct Case {
        const char* what;
        std::vector<In> in;
        std::vector<std::int32_t> bounds;
        std::vector<Want> want;
    };
    const std::vector<std::int32_t> mid{64};
    const Case cases[] = {
        {"one cluster", {{1, -30, 1}, {2, -29.2, 0}}, mid, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"span under 6 dB", {{1, -30, 1}, {2, -24.5, 0}}, mid, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"no boundaries", {{1, -30, 1}, {2, -10, 0}}, {}, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"boundaries not increasing", {{1, -30, 1}, {2, -10, 0}}, {64, 64}, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"a boundary at 0", {{1, -30, 1}, {2, -10, 0}}, {0, 64}, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"a boundary at 127", {{1, -30, 1}, {2, -10, 0}}, {64, 127}, {{1, 0.0, false, false}, {0, 0.0, false, false}}},
        {"NaN and unmeasured strengths take no part",
         {{1, -30, 1}, {2, kNaN, 1}, {3, -10, 0}, {4, -20, 0, false, false, false, {}, false}}, mid,
         {{0, 0.0, true, true}, {1, 0.0, false, false}, {1, 127.0, true, true}, {0, 0.0, false, false}}},
        // The far-low outlier (40 dB below, over 12 and over three times the inner gaps of
        // 5 dB) gets velocity 0, and the scale runs from the second cluster.
        {"outlier",
         {{1, -80, 1}, {2, -40, 1}, {3, -35, 1}, {4, -30, 0}, {5, -25, 1}}, mid,
         {{0, 0.0, true, true}, {0, 0.0, true, true}, {0, 5 * 127 / 15.0, true, true}, {1, 10 * 127 / 15.0, true, true},
          {1, 127.0, true, false}}},
        // Inner gaps of 4 and 8 dB: their median is 6, so the limit is 18 dB. The lowest
        // cluster 18.5 dB below the next is left out of the span (16 dB from -40) ...
        {"an outlier beyond three times the median of even inner gaps",
         {{1, -58.5, 1}, {2, -40, 1}, {3, -36, 1}, {4, -28, 0}, {5, -24, 0}}, mid,
         {{0, 0.0, true, true}, {0, 0.0, true, true}, {0, 4 * 127 / 16.0, true, true}, {1, 12 * 127 / 16.0, true, true},
          {1, 127.0, true, true}}},
        // ... and one exactly 18 dB below stays in it (34 dB from -58).
        {"a low cluster at three times the median stays in the span",
         {{1, -58, 1}, {2, -40, 0}, {3, -36, 0}, {4, -28, 0}, {5, -24, 0}}, mid,
         {{0, 0.0, true, true}, {1, 18 * 127 / 34.0, true, true}, {1, 22 * 127 / 34.0, true, true},
          {1, 30 * 127 / 34.0, true, true}, {1, 127.0, true, true}}},
        // -20 dB sits at 63.5 on a 20 dB span; widened by 0.75 dB (4.76 velocities) it
        // reaches a boundary at 68 but not one at 70.
        {"the widened edge touches 68", {{1, -30, 0}, {2, -20, 1}, {3, -10, 1}}, {68},
         {{0, 0.0, true, false}, {1, 63.5, false, false}, {1, 127.0, true, false}}},
        {"the widened edge clears 70", {{1, -30, 0}, {2, -20, 1}, {3, -10, 1}}, {70},
         {{0, 0.0, true, false}, {0, 63.5, true, true}, {1, 127.0, true, false}}},
        {"a locked sample keeps its group and takes the velocity",
         {{1, -30, 1, false, true}, {2, -29.8, 1}, {3, -10, 0}}, mid,
         {{1, 0.0, false, false}, {0, 0.0, true, true}, {1, 127.0, true, true}}},
        // Saved groups at -30 and -28 (spread 0: candidate tolerance 1.25 dB).
        {"a sample fitting two groups is left alone",
         {{1, -30, 0, true}, {2, -30, 0, true}, {3, -30, 0, true}, {4, -28, 1, true}, {5, -28, 1, true}, {6, -28, 1, true},
          {7, -29, 1}, {8, -30.5, 1}},
         mid,
         {{0, 32.0, true, false}, {0, 32.0, true, false}, {0, 32.0, true, false}, {1, 95.5, true, false},
          {1, 95.5, true, false}, {1, 95.5, true, false}, {1, 95.5, false, false}, {0, 32.0, true, true}}},
        {"a saved sample moves to a group clearly apart",
         {{1, -30, 0, true}, {2, -30, 0, true}, {3, -30, 0, true}, {4, -20, 1, true}, {5, -20, 1, true}, {6, -20, 1, true},
          {7, -20.5, 0, true}},
         mid,
         {{0, 32.0, true, false}, {0, 32.0, true, false}, {0, 32.0, true, false}, {1, 95.5, true, false},
          {1, 95.5, true, false}, {1, 95.5, true, false}, {1, 95.5, true, true}}},
        {"a saved sample stays when the groups are not clearly apart",
         {{1, -30, 0, true}, {2, -30, 0, true}, {3, -30, 0, true}, {4, -27, 1, true}, {5, -27, 1, true}, {6, -27, 1, true},
          {7, -26, 0, true}},
         mid,
         {{0, 32.0, true, false}, {0, 32.0, true, false}, {0, 32.0, true, false}, {1, 95.5, true, false},
          {1, 95.5, true, false}, {1, 95.5, true, false}, {0, 32.0, false, false}}},
        // D1 and D2 would go down, D3 and D4 up; locked room R1 of D1 pins D1, D1's other
        // room R2, and R2's other direct D2.
        {"a locked room sample pins its pairing web",
         {{1, -30, 1, false, false, false, {10, 11, 0}}, {2, -29.8, 1, false, false, false, {11, 0, 0}},
          {3, -10, 0}, {4, -10.2, 0}, {10, -40, 1, false, true, true}, {11, -40, 1, false, false, true}},
         mid,
         {{1, 0.0, false, false}, {1, 0.0, false, false}, {1, 127.0, true, true}, {1, 127.0, true, true},
          {1, 0.0, false, false}, {1, 0.0, false, false}}},
        // R3 follows D3 and D4, which agree; R4 stays because D5 is undecided.
        {"room samples follow agreeing partners",
         {{1, -30, 1}, {3, -10, 0, false, false, false, {20, 21, 0}}, {4, -10.2, 0, false, false, false, {20, 0, 0}},
          {5, kNaN, 0, false, false, false, {21, 0, 0}}, {20, -50, 0, false, false, true},
          {21, -50, 0, false, false, true}},
         mid,
         {{0, 0.0, true, true}, {1, 127.0, true, true}, {1, 127.0, true, true}, {0, 0.0, false, false},
          {1, 127.0, true, true}, {0, 0.0, false, false}}},
    };
    for (const Case& c : cases)
        expectResults(logic::assignDynamicGroups(samples(c.in), c.bounds), c.want, c.what);
}

TEST(AssignDynamicGroups, InputsThatGiveNoProposal)
{
    EXPECT_TRUE(logic::assignDynamicGroups({}, {64}).empty());
    EXPECT_TRUE(logic::assignDynamicGroups(samples({{1, -30, 0}, {0, -10, 0}}), {64}).empty());
    EXPECT_TRUE(logic::assignDynamicGroups(samples({{1, -30, 0}, {2, -20, 0}, {1, -10, 0}}), {64}).empty());
}

}  // namespace
}  // namespace kv6::test::zem
