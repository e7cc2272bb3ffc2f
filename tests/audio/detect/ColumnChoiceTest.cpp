// Articulation column choice: the column count of a table, the fallback list
// and its split points, position and measure selectors with their fallbacks.
#include "audio/detect/ColumnChoice.h"
#include "TableSynth.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv6::detect {
namespace {

using test::makeTable;

TEST(ColumnChoice, ColumnCountIsTheHighestUsedColumn)
{
    EXPECT_EQ(checkSelectionTable(makeTable({1.0f}, {{{1, 1}, {1}}})), 1);
    EXPECT_EQ(checkSelectionTable(makeTable({}, {})), 1);
    EXPECT_EQ(checkSelectionTable(makeTable({0.3f, 0.6f, 0.9f}, {{{1, 1}, {1}}, {{3, 12}, {2}}})), 12);
    SelectionTable invalid = makeTable({1.0f}, {{{1, 5}, {1}}});
    EXPECT_EQ(checkSelectionTable(invalid), 5);
    invalid.valid = 0;
    EXPECT_EQ(checkSelectionTable(invalid), 1);
    SelectionTable truncated = makeTable({1.0f}, {{{1, 5}, {1}}});
    truncated.index.resize(3);  // never read past the index
    EXPECT_EQ(checkSelectionTable(truncated), 1);
}

// Three used columns 2, 5 and 9.
SelectionTable threeColumns() { return makeTable({0.5f, 1.0f}, {{{1, 2}, {1}}, {{2, 5}, {2}}, {{1, 9}, {3}}}); }

render::TriggerSettings pitchSettings(std::uint8_t mode)
{
    render::TriggerSettings s;
    s.positionMode = mode;
    s.enabled = 1;
    s.threshold1 = 100.0f;
    s.threshold2 = 200.0f;
    s.threshold3 = 300.0f;
    return s;
}

TEST(ColumnChoice, TheFallbackListSplitsTargetsEvenlyOrByPercents)
{
    const SelectionTable t = threeColumns();
    render::TriggerSettings s = pitchSettings(1);  // no position columns: every measure goes to the list
    struct Case {
        float target;
        std::uint32_t even, split;  // split percents 10 and 90
    };
    const Case cases[] = {
        {0.0f, 2, 2},   {0.09f, 2, 2}, {0.1f, 2, 5},  {0.2499f, 2, 5}, {0.25f, 5, 5},
        {0.7499f, 5, 5}, {0.75f, 9, 5}, {0.9f, 9, 9}, {1.0f, 9, 9},     {250.0f, 9, 9},
    };
    render::TriggerSettings split = s;
    split.splitPercents[0] = 10;
    split.splitPercents[1] = 90;
    for (const Case& c : cases) {
        // mode 1 positions come from thresholds far above these targets: position 0, column 0 unused.
        EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, c.target), c.target < 100.0f ? c.even : 9u) << c.target;
        EXPECT_EQ(selectColumnByPitch(split, t, -7, 0, c.target), c.target < 100.0f ? c.split : 9u) << c.target;
    }
    // The order list: entries repeated or above 16 are skipped, unused ones too.
    s.columnOrder = {9, 9, 17, 3, 2, 0, 5};
    ColumnList list;
    usableColumns(list, s, t);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.columns[0], 9);
    EXPECT_EQ(list.columns[1], 2);
    EXPECT_EQ(list.columns[2], 5);
    s.columnOrder = {};
    s.columnMask = (1u << 1) | (1u << 8) | (1u << 3);  // columns 2, 9 and 4 (unused)
    usableColumns(list, s, t);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.columns[1], 9);
}

TEST(ColumnChoice, MeasuresPickPositionsAndFallBackWhenAColumnIsEmpty)
{
    const SelectionTable t = threeColumns();
    render::TriggerSettings s = pitchSettings(2);
    s.positionColumns = {2, 5, 9, 5};
    EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, 0.0f), 9u);  // exactly 0 is position 2
    EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, 50.0f), 2u);
    EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, 150.0f), 5u);
    EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, 250.0f), 9u);
    EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, 350.0f), 5u);
    // No measure: the fallback, or position 2 when asked for.
    for (const float none : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, none), static_cast<std::uint32_t>(-7));
        s.missingPitchFallback = 1;
        EXPECT_EQ(selectColumnByPitch(s, t, -7, 0, none), 9u);
        s.missingPitchFallback = 0;
    }
    // A position column that is empty in every band: mode 2 falls back, mode 1 uses the list.
    s.positionColumns = {3, 3, 3, 3};
    EXPECT_EQ(selectColumnByPitch(s, t, 4, 0, 150.0f), 4u);
    s.positionMode = 1;
    EXPECT_EQ(selectColumnByPitch(s, t, 4, 0, 150.0f), 9u);  // target 150 counts as 1
    s.enabled = 0;
    EXPECT_EQ(selectColumnByPitch(s, t, 4, 0, 150.0f), 4u);
}

TEST(ColumnChoice, PositionsAndExclusions)
{
    const SelectionTable t = threeColumns();
    render::TriggerSettings s;
    s.positionMode = 1;
    s.enabled = 1;
    s.threshold1 = 0.2f;
    s.threshold2 = 0.4f;
    s.honourExclusions = 1;
    s.positionColumns = {0, 0, 0, 0};
    // Targets 0, (0.2 + 0.4) / 2 = 0.3 and 1 over the list 2, 5, 9.
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 0), 2u);
    EXPECT_EQ(selectColumnByPosition(s, 1, t, -1, 0), 5u);
    EXPECT_EQ(selectColumnByPosition(s, 2, t, -1, 0), 9u);
    EXPECT_EQ(selectColumnByPosition(s, 3, t, -1, 0), static_cast<std::uint32_t>(-1));  // three positions in mode 1
    // Excluding column 2 leaves 5 and 9; excluding everything is ignored.
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 1u << 1), 5u);
    EXPECT_EQ(selectColumnByPosition(s, 2, t, -1, 0xFFFF), 9u);
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 0xFFFF), 2u);
    s.honourExclusions = 0;
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 1u << 1), 2u);
    // An explicit, used position column wins.
    s.positionColumns = {9, 0, 0, 0};
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 0), 9u);
    s.enabled = 2;
    EXPECT_EQ(selectColumnByPosition(s, 0, t, -1, 0), static_cast<std::uint32_t>(-1));
    // A table with no usable column leaves the fallback.
    s.enabled = 1;
    s.positionColumns = {};
    EXPECT_EQ(selectColumnByPosition(s, 1, makeTable({1.0f}, {}), 3, 0), 3u);
    EXPECT_EQ(selectColumnByPitch(pitchSettings(1), makeTable({1.0f}, {}), 3, 0, 0.5f), 3u);
}

}  // namespace
}  // namespace kv6::detect
