// The layers panel's input over the scriptable backend and the real history: the dB
// readouts, a row's level gesture (live writes, one step at the release, none for a
// release in place, a rollback when the lane changes under it), a click that commits
// at once, solo, mute and the curve link, row selection, and the layout.
#include "PageFixture.h"

namespace kv6::test {
namespace {

juce::MouseEvent panelEvent(juce::Component& c, float x, float y)
{
    return mouseAt(c, {x, y}, juce::ModifierKeys::leftButtonModifier);
}

// Lane 1 with a direct channel and room channels 1..3, room 2 absent: rows "Near",
// "Far" (dimmed), "Out", "Direct".
class LayersPanelTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.channelNames[1] = {"Direct", "Near", "Far", "Out"};
        fake.channelFlags[1] = {true, true, false, true};
        refresh();
        panel().setBounds(0, 0, 264, 228);
    }
    edit::LayersPanel& panel() { return *page->layersPanel; }
    state::EditPanelLane& record() { return model().panels.lanes[1]; }
    int steps() const { return history.getUndoDescriptions().size(); }
};

TEST_F(LayersPanelTest, Readouts)
{
    ASSERT_EQ(panel().shown.rows.size(), 4u);
    EXPECT_EQ(panel().shown.rows[3].name, "Direct");
    EXPECT_FALSE(panel().shown.rows[1].enabled);
    struct Case {
        float level, trim;
        const char* text;
    };
    for (const Case c : {Case{0.0f, 0.0f, "\xE2\x88\x92\xE2\x88\x9E dB"}, Case{50.0f, 0.0f, "\xE2\x88\x92" "6.0 dB"},
                         Case{100.0f, -0.04f, "0.0 dB"}, Case{100.0f, 6.0f, "6.0 dB"}, Case{250.0f, 0.0f, "0.0 dB"},
                         Case{NAN, 0.0f, "\xE2\x88\x92\xE2\x88\x9E dB"}, Case{100.0f, NAN, "0.0 dB"},
                         Case{-5.0f, 0.0f, "\xE2\x88\x92\xE2\x88\x9E dB"}}) {
        record().layers[1].levelPercent = c.level;
        record().layers[1].trimDb = c.trim;
        EXPECT_EQ(panel().readoutText(0), juce::String::fromUTF8(c.text)) << c.level << " " << c.trim;
    }
    // During a level gesture the readout follows the live level.
    record().layers[1].levelPercent = 100.0f;
    record().layers[1].trimDb = 0.0f;
    panel().levelDragStarted(0);
    panel().levelChanged(0, 50.0);
    EXPECT_EQ(panel().readoutText(0), juce::String::fromUTF8("\xE2\x88\x92" "6.0 dB"));
    panel().levelDragEnded(0);
}

TEST_F(LayersPanelTest, LevelGestures)
{
    record().layers[1].levelPercent = 80.0f;
    refresh();
    // A drag writes live and records one "Panel setting" at the release; undo puts 80 back.
    panel().levelDragStarted(0);
    EXPECT_TRUE(panel().rows[0].drag.active);
    panel().levelChanged(0, 60.0);
    panel().levelChanged(0, 40.0);
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 40.0f);
    EXPECT_EQ(steps(), 0);
    panel().levelDragEnded(0);
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Panel setting");
    EXPECT_FALSE(panel().rows[0].drag.active);
    history.undo();
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 80.0f);
    history.redo();
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 40.0f);

    // A release in place records nothing.
    panel().levelDragStarted(0);
    panel().levelDragEnded(0);
    EXPECT_EQ(steps(), 1);

    // A lane switch mid-drag restores the old level and records nothing; later values of
    // that drag are ignored.
    record().layers[1].levelPercent = 70.0f;
    refresh();
    panel().levelDragStarted(0);
    panel().levelChanged(0, 20.0);
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 20.0f);
    model().selectLane(2);
    refresh();
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 70.0f);
    EXPECT_FALSE(panel().rows[0].drag.active);
    panel().levelChanged(0, 10.0);
    panel().levelDragEnded(0);
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 70.0f);
    EXPECT_EQ(steps(), 1);
    model().selectLane(1);
    refresh();

    // A value outside a gesture (a click, a key) is one step of its own.
    panel().levelChanged(0, 30.0);
    EXPECT_EQ(steps(), 2);
    EXPECT_FLOAT_EQ(record().layers[1].levelPercent, 30.0f);
    // The ribbon itself: a press and a drag to the middle, then the release.
    auto& ribbon = *panel().rows[3].level;
    ribbon.setBounds(40, 21, 200, 22);
    ribbon.mouseDown(panelEvent(ribbon, 150.0f, 10.0f));
    ribbon.mouseDrag(panelEvent(ribbon, 100.0f, 10.0f));
    ribbon.mouseUp(panelEvent(ribbon, 100.0f, 10.0f));
    EXPECT_FLOAT_EQ(record().layers[0].levelPercent, 50.0f);
    EXPECT_EQ(steps(), 3);
}

// The readout's trims drag, pressed on the first row's readout (channel 1) and moved by
// dy pixels (negative: up), with the curve link on or off.
TEST_F(LayersPanelTest, TrimDrags)
{
    const float x = 264.0f - 100.0f, y = 36.0f + 10.0f;
    const edit::LayerRef address{1, -1};
    const edit::Trims zero{};
    struct Case {
        const char* what;
        bool ganged;
        std::vector<float> moves;  // the drag's y offsets in order; the release at the last
        edit::Trims after;
        const char* step;  // nullptr: nothing recorded
    };
    const Case cases[] = {
        {"ganged, 300 px up: every trim stops at +6", true, {-100.0f, -300.0f}, {6, 6, 6, 6, 6, 6}, "Channel trims"},
        {"ganged, 20 px down", true, {20.0f}, {-3, -3, -3, -3, -3, -3}, "Channel trims"},
        {"ganged, released in place", true, {}, zero, nullptr},
        {"ganged, moved and back", true, {-40.0f, 0.0f}, zero, nullptr},
        {"one channel, 20 px up", false, {-20.0f}, {0, 3, 0, 0, 0, 0}, "Panel setting"},
        {"one channel, 400 px down: -40", false, {400.0f}, {0, -40, 0, 0, 0, 0}, "Panel setting"},
        {"one channel, released in place", false, {}, zero, nullptr},
        {"a NaN position moves nothing", true, {NAN}, zero, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history.clearUndoHistory();
        model().applyLayerTrims(address, 0, zero);
        record().laneOption = c.ganged ? 1 : 0;
        refresh();
        panel().mouseDown(panelEvent(panel(), x, y));
        ASSERT_TRUE(panel().trimDrag->active);
        EXPECT_EQ(panel().trimDrag->allChannels, c.ganged);
        for (const float dy : c.moves)
            panel().mouseDrag(panelEvent(panel(), x, y + dy));
        EXPECT_EQ(model().layerTrims(address), c.after);  // live, before the release
        EXPECT_EQ(steps(), 0);
        panel().mouseUp(panelEvent(panel(), x, y + (c.moves.empty() ? 0.0f : c.moves.back())));
        EXPECT_FALSE(panel().trimDrag->active);
        EXPECT_EQ(model().layerTrims(address), c.after);
        if (c.step == nullptr) {
            EXPECT_EQ(steps(), 0);
            continue;
        }
        ASSERT_EQ(steps(), 1);
        EXPECT_EQ(history.getUndoDescription(), c.step);
        history.undo();
        EXPECT_EQ(model().layerTrims(address), zero);
        history.redo();
        EXPECT_EQ(model().layerTrims(address), c.after);
    }

    // The readouts follow the drag: the dragged channel's, and every row's when ganged.
    model().applyLayerTrims(address, 0, zero);
    record().layers[0].levelPercent = record().layers[1].levelPercent = 100.0f;
    for (const bool ganged : {true, false}) {
        record().laneOption = ganged ? 1 : 0;
        refresh();
        panel().mouseDown(panelEvent(panel(), x, y));
        panel().mouseDrag(panelEvent(panel(), x, y - 20.0f));
        EXPECT_EQ(panel().readoutText(0), "3.0 dB");
        EXPECT_EQ(panel().readoutText(3), ganged ? "3.0 dB" : "0.0 dB");
        panel().mouseUp(panelEvent(panel(), x, y));
        history.undo();
    }

    // A lane switch mid-drag puts the start trims back and records nothing, whether the
    // next move or the page's refresh notices it first.
    for (const bool byRefresh : {false, true}) {
        SCOPED_TRACE(byRefresh ? "refresh" : "move");
        history.clearUndoHistory();
        record().laneOption = 1;
        refresh();
        panel().mouseDown(panelEvent(panel(), x, y));
        panel().mouseDrag(panelEvent(panel(), x, y - 20.0f));
        EXPECT_EQ(model().layerTrims(address)[2], 3.0f);
        model().selectLane(2);
        if (byRefresh)
            refresh();
        else
            panel().mouseDrag(panelEvent(panel(), x, y - 40.0f));
        EXPECT_FALSE(panel().trimDrag->active);
        EXPECT_EQ(model().layerTrims(address), zero);
        panel().mouseUp(panelEvent(panel(), x, y - 40.0f));
        EXPECT_EQ(model().layerTrims(address), zero);
        EXPECT_EQ(steps(), 0);
        model().selectLane(1);
        refresh();
    }

    // The page may take the release over through its own hook.
    int finishes = 0;
    panel().onTrimDragEnd = [&finishes] { ++finishes; };
    panel().mouseDown(panelEvent(panel(), x, y));
    panel().mouseUp(panelEvent(panel(), x, y));
    EXPECT_EQ(finishes, 1);
    panel().onTrimDragEnd = nullptr;
    panel().trimDrag->active = false;
    // A dimmed row's readout starts nothing.
    panel().mouseDown(panelEvent(panel(), x, y + 48.0f));
    EXPECT_FALSE(panel().trimDrag->active);
}

TEST_F(LayersPanelTest, SoloMuteAndCurveLink)
{
    struct Case {
        int row;
        bool mute;
        int channel;
    };
    for (const Case c : {Case{0, false, 1}, Case{0, true, 1}, Case{3, false, 0}}) {
        auto& ch = record().layers[static_cast<std::size_t>(c.channel)];
        const int before = steps();
        auto& button = c.mute ? *panel().rows[static_cast<std::size_t>(c.row)].mute
                              : *panel().rows[static_cast<std::size_t>(c.row)].solo;
        button.onClick();
        EXPECT_EQ((c.mute ? ch.mute : ch.solo), 1) << c.row << c.mute;
        EXPECT_TRUE(button.getToggleState());
        button.onClick();
        EXPECT_EQ((c.mute ? ch.mute : ch.solo), 0) << c.row << c.mute;
        EXPECT_EQ(steps(), before + 2);
        EXPECT_EQ(history.getUndoDescription(), "Panel setting");
    }
    EXPECT_EQ(panel().rows[0].solo->getButtonText(), "S");
    EXPECT_EQ(panel().rows[0].mute->getButtonText(), "M");
    panel().curveLink.setToggleState(true, juce::dontSendNotification);
    panel().curveLink.onClick();
    EXPECT_NE(record().laneOption, 0);
    EXPECT_TRUE(panel().curveLink.getToggleState());
}

TEST_F(LayersPanelTest, RowSelectionAndClicks)
{
    model().selectedChannel = 1;
    refresh();
    EXPECT_EQ(panel().selectedRow, 0);
    struct Case {
        const char* what;
        float x, y;
        int row, channel;
    };
    const Case cases[] = {
        {"the direct row's name", 60.0f, 36.0f + 144.0f + 10.0f, 3, 0},
        {"the dimmed row", 60.0f, 36.0f + 48.0f + 10.0f, 3, 0},
        {"the first row's readout: the trims drag, no selection", 264.0f - 100.0f, 36.0f + 10.0f, 3, 0},
        {"the first row's name", 60.0f, 36.0f + 10.0f, 0, 1},
        {"the third row", 60.0f, 36.0f + 96.0f + 30.0f, 2, 3},
        {"above the rows", 60.0f, 20.0f, 2, 3},
        {"below the rows", 60.0f, 36.0f + 192.0f + 2.0f, 2, 3},
    };
    for (const auto& c : cases) {
        panel().mouseDown(panelEvent(panel(), c.x, c.y));
        EXPECT_EQ(panel().selectedRow, c.row) << c.what;
        EXPECT_EQ(model().selectedChannel, c.channel) << c.what;
    }
    EXPECT_EQ(panel().rowAt(35.9f), -1);
    EXPECT_EQ(panel().rowAt(36.0f), 0);
    EXPECT_EQ(panel().rowAt(79.9f), 0);
    EXPECT_EQ(panel().rowAt(80.0f), -1);
    EXPECT_EQ(panel().rowAt(84.0f), 1);
    EXPECT_EQ(panel().rowAt(NAN), -1);
    // With rows the panel takes clicks; without channels they reach the card below,
    // apart from its own switch.
    EXPECT_TRUE(panel().hitTest(60, 60));
    fake.channelNames[1].clear();
    fake.channelFlags[1].clear();
    refresh();
    EXPECT_FALSE(panel().shown.hasChannels);
    EXPECT_FALSE(panel().hitTest(60, 60));
    const auto sw = panel().curveLink.getBounds().getCentre();
    EXPECT_TRUE(panel().hitTest(sw.x, sw.y));
    panel().mouseDown(panelEvent(panel(), 60.0f, 46.0f));
    EXPECT_EQ(model().selectedChannel, 3);
}

TEST_F(LayersPanelTest, Layout)
{
    panel().setBounds(0, 0, 264, 228);
    EXPECT_EQ(panel().curveLink.getBounds(), juce::Rectangle<int>(231, 8, 29, 16));
    for (int i = 0; i < 4; ++i) {
        const int y0 = 36 + 48 * i;
        const auto& row = panel().rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.level->getBounds(), juce::Rectangle<int>(40, y0 + 21, 210, 22)) << i;
        EXPECT_EQ(row.solo->getBounds(), juce::Rectangle<int>(211, y0 + 4, 18, 18)) << i;
        EXPECT_EQ(row.mute->getBounds(), juce::Rectangle<int>(232, y0 + 4, 18, 18)) << i;
    }
    EXPECT_EQ(panel().getName(), "Room channels");
    EXPECT_EQ(panel().rows[1].level->getName(), "Room channel 2 level");
    // Pictures at the bad sizes paint and place nothing negative.
    for (const auto size : {juce::Point<int>(0, 0), juce::Point<int>(20, 20), juce::Point<int>(3000, 40)}) {
        panel().setBounds(0, 0, size.x, size.y);
        juce::Image image(juce::Image::ARGB, std::max(size.x, 1), std::max(size.y, 1), true);
        juce::Graphics g(image);
        panel().paint(g);
        for (const auto& row : panel().rows)
            EXPECT_GE(row.level->getWidth(), 0);
    }
}

}  // namespace
}  // namespace kv6::test
