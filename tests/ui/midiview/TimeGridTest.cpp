// The piano roll's time grid, snapping, note names and the widget widths it lays out
// with: bar and beat ticks at a fixed tempo and over host time maps, the ruler's time
// ticks and texts, snap lines, the grid chip's steps, the caps on long lists, bad
// tempo sources, and widths measured through the same textWidth as the layout.
#include "ui/midiview/NoteNames.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/midiview/TimeGrid.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Chip.h"
#include "ui/widgets/K6SegmentGroup.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::ui::midiview {
namespace {

using test::WidgetTest;

// A host map of one tempo from sample 0 and one meter from beat 0.
std::shared_ptr<const midi::HostTimeMap> hostMap(double bpm, int num, int den, double rate = 44100.0)
{
    auto map = std::make_shared<midi::HostTimeMap>();
    map->sampleRate = rate;
    auto chunk = std::make_shared<midi::HostTempoChunk>();
    midi::HostTempoSegment seg;
    seg.start = 0.0;
    seg.ppq = 0.0;
    seg.bpm = bpm;
    chunk->segments.push_back(seg);
    map->setChunks({chunk});
    std::vector<midi::HostMeterEntry> meters{{0.0, num, den}};
    map->meters = midi::HostMeterTable::build(meters, 0.0);
    return map;
}

TEST(TimeGrid, BarsAndBeatsAtAFixedTempo)
{
    const TempoRecord tempo;  // 120 bpm, 4/4, 44.1 kHz
    // A bar is 88200 samples, 882 px at 100 samples per pixel: every bar and beat.
    const auto ticks = grid::buildBarTicks({0, 100.0, 2000}, tempo);
    ASSERT_GE(ticks.size(), 8u);
    const std::pair<std::int64_t, int> expected[] = {{0, 1}, {22050, 2}, {44100, 3}, {66150, 4}, {88200, 1}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ticks[i].time, expected[i].first);
        EXPECT_EQ(ticks[i].beat, expected[i].second);
        EXPECT_EQ(ticks[i].isBar, expected[i].second == 1);
        EXPECT_EQ(ticks[i].label, expected[i].second == 1);
    }
    EXPECT_EQ(ticks[4].bar, 2);
    // Bars of 20 px: every fourth bar, no beats.
    const auto sparse = grid::buildBarTicks({0, 88200.0 / 20.0, 1000}, tempo);
    ASSERT_GE(sparse.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sparse[i].bar, static_cast<int>(1 + 4 * i));
        EXPECT_TRUE(sparse[i].isBar);
    }
    // A 3/4 meter has three beats; 6/8 six meter beats of an eighth.
    for (const auto& [num, den, beats, step] : {std::tuple{3, 4, 3, 22050}, std::tuple{6, 8, 6, 11025}}) {
        TempoRecord m;
        m.numerator = num;
        m.denominator = den;
        const auto t = grid::buildBarTicks({0, 10.0, 100000}, m);
        int inBar = 0;
        for (const auto& k : t)
            if (k.bar == 1)
                ++inBar;
        EXPECT_EQ(inBar, beats);
        EXPECT_EQ(t[1].time, step);
    }
}

TEST(TimeGrid, TimeModeTicksAndTexts)
{
    const auto ticks = grid::timeModeTicks({0, 100.0, 1000}, 44100.0);
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_EQ(ticks[0].time, 0);
    EXPECT_TRUE(ticks[0].label);
    EXPECT_EQ(ticks[1].time, 4410);  // a half step, 44.1 px
    EXPECT_FALSE(ticks[1].label);
    EXPECT_EQ(ticks[2].time, 8820);  // 0.2 s, 88.2 px
    EXPECT_EQ(grid::formatMinutesSeconds(ticks[0].time, 44100.0), "0:00.000");
    EXPECT_EQ(grid::formatMinutesSeconds(ticks[2].time, 44100.0), "0:00.200");
    EXPECT_EQ(grid::formatMinutesSeconds(-5, 0.0), "0:00.000");
    EXPECT_EQ(grid::formatMinutesSeconds(44100 * 75, 44100.0), "1:15.000");

    const TempoRecord tempo;
    EXPECT_EQ(grid::formatBarsBeats(0, tempo), "1:1:000");
    EXPECT_EQ(grid::formatBarsBeats(22050, tempo), "1:2:000");
    EXPECT_EQ(grid::formatBarsBeats(22050 + 11025, tempo), "1:2:240");
    EXPECT_EQ(grid::formatBarsBeats(-100, tempo), "1:1:000");
    TempoRecord host = tempo;
    host.hostTimeMap = hostMap(120.0, 7, 8);
    EXPECT_EQ(grid::formatBarsBeats(77175, host), "2:1:000");  // a 7/8 bar is 3.5 beats
}

TEST(TimeGrid, SnapLinesAndTheListCaps)
{
    const TempoRecord tempo;
    const auto thirds = grid::snapLines({0, 10.0, 2000}, tempo, 7);
    ASSERT_GE(thirds.size(), 2u);
    for (std::size_t i = 1; i < thirds.size(); ++i)
        EXPECT_EQ(thirds[i] - thirds[i - 1], 7350);
    // A step narrower than 4 px draws nothing.
    EXPECT_TRUE(grid::snapLines({0, 1000.0, 2000}, tempo, 6).empty());

    // Long views stop at the caps (the bar being listed still gets its beats).
    const auto ticks = grid::buildBarTicks({0, 100.0, 1000000}, tempo);
    EXPECT_GT(ticks.size(), grid::kTickCap);
    EXPECT_LE(ticks.size(), grid::kTickCap + 4);
    const auto lines = grid::snapLines({0, 100.0, 1000000}, tempo, 6);
    EXPECT_EQ(lines.size(), grid::kSnapLineCap + 1);
    TempoRecord host = tempo;
    host.hostTimeMap = hostMap(120.0, 4, 4);
    EXPECT_LE(grid::buildBarTicks({0, 100.0, 1000000}, host).size(), grid::kTickCap + 4);
    EXPECT_LE(grid::snapLines({0, 100.0, 1000000}, host, 6).size(), grid::kSnapLineCap + 1);
}

TEST(TimeGrid, SnappingToTheGridChip)
{
    const TempoRecord tempo;
    struct Case {
        const char* label;
        std::int64_t time;
        bool snapOn, command;
        int chip;
        double spp;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"1/8 rounds up from half", 5513, true, false, 5, 100.0, 11025},
        {"1/8 rounds down", 5512, true, false, 5, 100.0, 0},
        {"Command passes through", 5513, true, true, 5, 100.0, 5513},
        {"snap off passes through", -40, false, false, 5, 100.0, -40},
        {"negative times snap to 0", -3000, true, false, 5, 100.0, 0},
        {"AUTO at 100 spp is 1/8 beat", 2000, true, false, 1, 100.0, 2756},
        {"AUTO at 20000 spp is a bar", 50000, true, false, 1, 20000.0, 88200},
        {"ids below 1 are AUTO", 2000, true, false, -3, 100.0, 2756},
        {"ids above 9 are 1/16T", 3000, true, false, 40, 100.0, 3675},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid::snapTime(c.time, c.snapOn, c.command, c.chip, tempo, c.spp), c.expected) << c.label;
    EXPECT_DOUBLE_EQ(grid::autoStep(tempo, 100.0), 2756.25);
    EXPECT_DOUBLE_EQ(grid::autoStep(tempo, 20000.0), 88200.0);
    EXPECT_DOUBLE_EQ(grid::gridStep(9, tempo, 100.0), 22050.0 / 6.0);
}

TEST(TimeGrid, SnappingToTheHostsBarsAndBeats)
{
    TempoRecord tempo;
    tempo.hostTimeMap = hostMap(120.0, 4, 4);
    // 4/4 and "1/1": 1.6 bars in snaps to the start of bar 3.
    EXPECT_EQ(grid::snapTime(static_cast<std::int64_t>(1.6 * 88200), true, false, 2, tempo, 100.0), 176400);
    // 7/8 and "1/2": 3.2 beats into a bar goes to the bar line at 3.5, not to 4 beats.
    tempo.hostTimeMap = hostMap(120.0, 7, 8);
    EXPECT_EQ(grid::snapTime(static_cast<std::int64_t>(3.2 * 22050), true, false, 3, tempo, 100.0), 77175);
    EXPECT_EQ(grid::snapToHostGrid(-500, *tempo.hostTimeMap, 1.0), 0);
    const TempoRecord at = grid::tempoAt(tempo, 1000);
    EXPECT_EQ(at.numerator, 7);
    EXPECT_EQ(at.denominator, 8);
    EXPECT_EQ(at.hostTimeMap, nullptr);
}

TEST(TimeGrid, BadTempoSourcesListNothingAndSnapNowhere)
{
    // A chunk of 0 bpm: nothing is listed and nothing moves; a zero zoom lists nothing.
    TempoRecord tempo;
    tempo.hostTimeMap = hostMap(0.0, 4, 4);
    EXPECT_TRUE(grid::buildBarTicks({0, 100.0, 800}, tempo).empty());
    EXPECT_EQ(grid::snapToHostGrid(12345, *tempo.hostTimeMap, 1.0), 12345);
    const TempoRecord plain;
    for (const double spp : {0.0, std::nan(""), -4.0}) {
        EXPECT_TRUE(grid::buildBarTicks({0, spp, 800}, plain).empty());
        EXPECT_TRUE(grid::timeModeTicks({0, spp, 800}, 44100.0).empty());
        EXPECT_TRUE(grid::snapLines({0, spp, 800}, plain, 3).empty());
    }
    TempoRecord broken;
    broken.bpm = std::nan("");
    EXPECT_TRUE(grid::buildBarTicks({0, 100.0, 800}, broken).empty());
    EXPECT_EQ(grid::snapTime(5000, true, false, 5, broken, 100.0), 5000);
    EXPECT_EQ(grid::formatBarsBeats(5000, broken), "1:1:000");
}

class NamesAndWidths : public WidgetTest {};

TEST_F(NamesAndWidths, NoteNames)
{
    const std::pair<int, const char*> names[] = {{36, "C1"}, {0, "C-2"}, {127, "G8"}, {-5, "C-2"}, {200, "G8"},
                                                 {37, "C\xE2\x99\xAF" "1"}, {70, "A\xE2\x99\xAF" "3"}};
    for (const auto& [n, text] : names)
        EXPECT_EQ(noteName(n), text) << n;
    EXPECT_EQ(PianoRoll::noteText(36), juce::String::fromUTF8("C1 \xC2\xB7 36"));
    EXPECT_EQ(PianoRoll::noteText(-5), juce::String::fromUTF8("C-2 \xC2\xB7 -5"));
}

TEST_F(NamesAndWidths, ChipAndSegmentWidths)
{
    const juce::Font chipFont = widgets::makeFont({10.5f, 800, 1.5f});
    widgets::K6Chip chip("KICK");
    const float w = widgets::textWidth(chipFont, "KICK").width;
    EXPECT_EQ(widgets::K6Chip::idealWidth(chip), static_cast<int>(std::ceil(w + 24.0f)));
    chip.dotLane = 0;
    EXPECT_EQ(widgets::K6Chip::idealWidth(chip), static_cast<int>(std::ceil(w + 36.0f)));
    chip.isGlyph = true;
    chip.iconKind = 20;
    EXPECT_EQ(widgets::K6Chip::idealWidth(chip), static_cast<int>(std::ceil(0.6f * chipFont.getHeight() + 36.0f)));

    const juce::Font segFont = widgets::makeFont({13.0f, 700, 1.5f});
    widgets::K6SegmentGroup group({"A", "LP", "DRAW"}, 0, "Test");
    const auto measured = [&](const char* t) { return static_cast<int>(std::ceil(widgets::textWidth(segFont, t).width)); };
    EXPECT_EQ(group.segmentWidth(0), measured("A") + 8);
    EXPECT_EQ(group.segmentWidth(1), measured("LP") + 22);
    group.icons = {juce::Path(), juce::Path(), PianoRoll::makeToolIcon(1)};
    EXPECT_EQ(group.segmentWidth(2), 28);
    widgets::K6SegmentGroup compact({"A", "LP", "DRAW"}, 3, "Test");
    compact.icons = group.icons;
    EXPECT_EQ(compact.segmentWidth(2), 22);

    // Content sizing: four two-letter segments 30 px too wide give up 4 px a side.
    widgets::K6SegmentGroup four({"AB", "CD", "EF", "GH"}, 0, "Four");
    four.sizing = 1;
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += four.segmentWidth(i);
    four.setSize(sum - 30, 28);
    EXPECT_EQ(four.squeeze(), 4);
    EXPECT_EQ(four.segmentX(1).getX(), four.segmentWidth(0) - 8);
    four.setSize(10, 28);
    EXPECT_EQ(four.squeeze(), 7);
}

TEST_F(NamesAndWidths, ToolIconsAreFilledOutlines)
{
    for (int t = 0; t < 4; ++t) {
        const auto p = PianoRoll::makeToolIcon(t);
        EXPECT_FALSE(p.isEmpty()) << t;
        const auto b = p.getBounds();
        EXPECT_GE(b.getX(), 0.0f);
        EXPECT_LE(b.getRight(), 16.0f);
    }
    EXPECT_EQ(PianoRoll::makeToolIcon(7).getBounds(), PianoRoll::makeToolIcon(2).getBounds());
    // The Draw icon is the stroke's outline: a fill covers the open line's pixels.
    EXPECT_TRUE(PianoRoll::makeToolIcon(1).contains(10.95f, 5.05f));
}

}  // namespace
}  // namespace kv6::ui::midiview
