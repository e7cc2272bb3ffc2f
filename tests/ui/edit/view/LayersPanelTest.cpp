// The layers panel's input over the scriptable backend and the real history: the dB
// readouts, a row's level gesture (live writes, one step at the release, none for a
// release in place, a rollback when the lane changes under it), a click that commits
// at once, solo, mute and the curve link, row selection, the layout, the rows made from
// 0 to 28 channels with the row-count hook, and the picture (fills probed in pixels,
// texts, colours and the dimmed row's layer from the drawing record).
#include "PageFixture.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <cmath>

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

TEST_F(LayersPanelTest, TheRowCountHookFiresOnlyWhenTheCountChanges)
{
    int fired = 0;
    panel().onRowCountChanged = [&fired] { ++fired; };
    using Names = std::vector<std::string>;
    using Flags = std::vector<bool>;
    Names many;
    for (int i = 0; i < 28; ++i)
        many.push_back("Mic " + std::to_string(i));
    Flags allPresent(28, true), roomsGone(28, true);
    roomsGone[1] = roomsGone[2] = roomsGone[3] = false;
    struct Case {
        const char* what;
        Names names;
        Flags flags;
        int shownRows;
        std::vector<std::string> rowNames;
        bool fires;
    };
    const Names four{"Direct", "Near", "Far", "Out"};
    const Flags fourFlags{true, true, false, true};
    // In order: each refresh starts from the rows the case before left.
    const Case cases[] = {
        {"the same four rows again", four, fourFlags, 4, {"Near", "Far", "Out", "Direct"}, false},
        {"a room renamed, still four", {"Direct", "Close", "Far", "Out"}, fourFlags, 4, {"Close", "Far", "Out", "Direct"}, false},
        {"a direct channel only: three", {"Direct"}, {true}, 3, {"Direct", "Room A", "Room B"}, true},
        {"no channels counts as three", {}, {}, 0, {}, false},
        {"three rows after none", {"Direct", "Near", "Far"}, {true, true, true}, 3, {"Near", "Far", "Direct"}, false},
        {"28 channels: the first three rooms and Direct", many, allPresent, 4, {"Mic 1", "Mic 2", "Mic 3", "Direct"}, true},
        {"the same 28 again", many, allPresent, 4, {"Mic 1", "Mic 2", "Mic 3", "Direct"}, false},
        {"28 channels, rooms 1..3 absent: Direct and two placeholders", many, roomsGone, 3,
         {"Direct", "Room A", "Room B"}, true},
        {"four rows once more", four, fourFlags, 4, {"Near", "Far", "Out", "Direct"}, true},
        {"no channels after four", {}, {}, 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fired = 0;
        fake.channelNames[1] = c.names;
        fake.channelFlags[1] = c.flags;
        refresh();
        EXPECT_EQ(fired, c.fires ? 1 : 0);
        EXPECT_EQ(panel().shown.shownRows, c.shownRows);
        EXPECT_LE(panel().channels.count, 6);
        std::vector<std::string> names;
        for (const auto& row : panel().shown.rows)
            names.push_back(row.name);
        if (c.shownRows > 0) {
            EXPECT_EQ(names, c.rowNames);
        }
        EXPECT_EQ(panel().shown.hasChannels, c.shownRows > 0);
        EXPECT_EQ(panel().selectedRow >= 0, c.shownRows > 0);
        // Every shown row is within the six channels, and the widgets follow the count.
        for (const auto& row : panel().shown.rows) {
            EXPECT_GE(row.channel, 0);
            EXPECT_LE(row.channel, 5);
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(panel().rows[static_cast<std::size_t>(k)].level->isVisible(), k < c.shownRows) << k;
    }
    // 28 channels: the rows work as with four (the readout, a trims drag on the first row).
    fake.channelNames[1] = many;
    fake.channelFlags[1] = allPresent;
    record().laneOption = 0;
    record().layers[1].levelPercent = 50.0f;
    refresh();
    panel().setBounds(0, 0, 264, 228);
    EXPECT_EQ(panel().readoutText(0), juce::String::fromUTF8("\xE2\x88\x92" "6.0 dB"));
    panel().mouseDown(panelEvent(panel(), 264.0f - 100.0f, 46.0f));
    panel().mouseDrag(panelEvent(panel(), 264.0f - 100.0f, 26.0f));
    panel().mouseUp(panelEvent(panel(), 264.0f - 100.0f, 26.0f));
    EXPECT_FLOAT_EQ(model().layerTrims(edit::LayerRef{1, -1})[1], 3.0f);
    EXPECT_EQ(steps(), 1);
    panel().onRowCountChanged = nullptr;
}

// The picture at the Part's coordinates: the panel's own paint (no children) at 264 px,
// rows Near, Far (absent: dimmed), Out and Direct, the first row selected.
TEST_F(LayersPanelTest, ThePicture)
{
    const auto& theme = ui::Theme::get();
    model().selectedChannel = 1;
    record().layers[1].levelPercent = 100.0f;
    record().layers[3].levelPercent = 50.0f;
    record().layers[0].levelPercent = 0.0f;
    refresh();
    ASSERT_EQ(panel().selectedRow, 0);
    const int w = 264, h = 228;
    panel().setBounds(0, 0, w, h);
    const auto paintPanel = [this, w, h] {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        panel().paint(g);
        return image;
    };
    const auto near = [](juce::Colour a, juce::Colour b, int tolerance) {
        const bool same = std::abs(a.getRed() - b.getRed()) <= tolerance &&
                          std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
                          std::abs(a.getBlue() - b.getBlue()) <= tolerance && a.getAlpha() == b.getAlpha();
        if (!same)
            ADD_FAILURE() << a.toDisplayString(true) << " against " << b.toDisplayString(true);
        return same;
    };
    const juce::Colour raised = theme.colour(ui::bgRaised), inset = theme.colour(ui::bgInset);
    // Pixels: the raised fill inside the 1 px soft border, each badge's inset fill (the
    // dimmed row's through its 0.38 layer), and nothing but the fill between the rows.
    {
        const juce::Image image = paintPanel();
        EXPECT_TRUE(near(image.getPixelAt(6, 120), raised, 0));
        EXPECT_TRUE(near(image.getPixelAt(0, 120), theme.colour(ui::borderSoft), 1));
        EXPECT_TRUE(near(image.getPixelAt(w - 1, 120), theme.colour(ui::borderSoft), 1));
        for (int i = 0; i < 4; ++i) {
            const int y0 = 36 + 48 * i;
            const juce::Colour badge = i == 1 ? raised.overlaidWith(inset.withAlpha(0.38f)) : inset;
            // Inside the badge's corners and clear of its number.
            EXPECT_TRUE(near(image.getPixelAt(18, y0 + 8), badge, i == 1 ? 2 : 0)) << i;
            EXPECT_TRUE(near(image.getPixelAt(28, y0 + 18), badge, i == 1 ? 2 : 0)) << i;
            EXPECT_TRUE(near(image.getPixelAt(12, y0 + 13), raised, 0)) << "left of badge " << i;
            EXPECT_TRUE(near(image.getPixelAt(34, y0 + 13), raised, 0)) << "right of badge " << i;
            int off = 0;
            for (int x = 12; x < w - 12; ++x)
                for (const int y : {y0 + 1, y0 + 2, y0 + 23, y0 + 46})
                    off += image.getPixelAt(x, y) != raised ? 1 : 0;
            EXPECT_EQ(off, 0) << "above, below and after row " << i;
        }
    }
    // The record: where each text sits, its font, colour and layer.
    const RecordingContext rec = kv6::test::record(panel());
    const auto text = [&rec](const juce::String& wanted) { return rec.findText(wanted); };
    const auto height = [](ui::widgets::FontSpec spec) { return ui::widgets::makeFont(spec).getHeight(); };
    const juce::Colour muted = theme.colour(ui::textMuted), bright = theme.colour(ui::textBright);
    const auto* header = text("ROOM CHANNELS");
    ASSERT_NE(header, nullptr) << rec.dump();
    EXPECT_NEAR(header->rect.getX(), 14.0f, 0.5f);
    EXPECT_NEAR(header->rect.getCentreY(), 16.0f, 0.5f);
    EXPECT_FLOAT_EQ(header->font.getHeight(), height({11.0f, 800, 2.0f}));
    EXPECT_EQ(header->colour(), muted);
    const auto* caption = text("CURVE LINK");
    ASSERT_NE(caption, nullptr) << rec.dump();
    EXPECT_FLOAT_EQ(caption->font.getHeight(), 7.875f);
    EXPECT_NEAR(caption->rect.getRight(), static_cast<float>(w - 39), 2.5f);
    EXPECT_NEAR(caption->rect.getCentreY(), 16.0f, 0.5f);
    EXPECT_EQ(caption->colour(), muted);
    const float G = caption->rect.getWidth();
    struct Row {
        const char* name;
        const char* readout;
        bool dimmed, selected;
    };
    const Row rows[] = {{"Near", "0.0 dB", false, true},
                        {"Far", nullptr, true, false},
                        {"Out", "\xE2\x88\x92" "6.0 dB", false, false},
                        {"Direct", "\xE2\x88\x92\xE2\x88\x9E dB", false, false}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[i];
        const float y0 = 36.0f + 48.0f * static_cast<float>(i);
        const float layer = row.dimmed ? 0.38f : 1.0f;
        const auto* badge = text(juce::String(i + 1));
        ASSERT_NE(badge, nullptr) << rec.dump();
        EXPECT_NEAR(badge->rect.getCentreX(), 23.0f, 0.75f);
        EXPECT_NEAR(badge->rect.getCentreY(), y0 + 13.0f, 0.5f);
        EXPECT_FLOAT_EQ(badge->font.getHeight(), height({10.0f, 700, 0.0f}));
        EXPECT_EQ(badge->colour(), muted);
        EXPECT_FLOAT_EQ(badge->layerOpacity, layer);
        const auto* name = text(row.name);
        ASSERT_NE(name, nullptr) << rec.dump();
        EXPECT_NEAR(name->rect.getX(), 40.0f, 0.5f);
        EXPECT_NEAR(name->rect.getCentreY(), y0 + 13.0f, 0.5f);
        EXPECT_FLOAT_EQ(name->font.getHeight(), height({14.0f, 400, 0.0f}));
        EXPECT_EQ(name->colour(), bright.withMultipliedAlpha(row.selected ? 1.0f : 0.85f));
        EXPECT_FLOAT_EQ(name->layerOpacity, layer);
        if (row.readout == nullptr)
            continue;
        const juce::String readout = juce::String::fromUTF8(row.readout);
        EXPECT_EQ(panel().readoutText(i), readout);
        const auto* value = text(readout);
        ASSERT_NE(value, nullptr) << rec.dump();
        EXPECT_NEAR(value->rect.getRight(), static_cast<float>(w - 59), 1.0f);
        EXPECT_GE(value->rect.getX(), static_cast<float>(w - 131));
        EXPECT_NEAR(value->rect.getCentreY(), y0 + 13.0f, 0.5f);
        EXPECT_FLOAT_EQ(value->font.getHeight(), height({13.5f, 400, 0.0f}));
        EXPECT_EQ(value->colour(), muted);
        EXPECT_FLOAT_EQ(value->layerOpacity, 1.0f);
    }
    // A named stacked slot joins the header, cut short before the caption; a long name
    // is cut to the row's name box (w - 179 wide, 10 px below 190).
    fake.stacks[1] = {{4, "Brass section with a name far too long for the header", nullptr, 100, 0, 8}};
    model().selectedSlot = 4;
    {
        const RecordingContext slotted = kv6::test::record(panel());
        const DrawOp* run = nullptr;
        for (const auto* op : slotted.textRuns())
            if (op->text.startsWith("ROOMCHANNELS"))
                run = op;
        ASSERT_NE(run, nullptr) << slotted.dump();
        EXPECT_GT(run->text.length(), 12) << run->text;
        EXPECT_LE(run->rect.getRight(), 14.0f + static_cast<float>(w) - G - 59.0f + 1.0f);
        EXPECT_GT(run->rect.getRight(), 14.0f + static_cast<float>(w) - G - 59.0f - 20.0f);
    }
    model().selectedSlot = -1;
    fake.stacks[1].clear();
    fake.channelNames[1][1] = "Overhead microphone far above the kit";
    refresh();
    ASSERT_EQ(panel().shown.rows[0].name, "Overhead microphone far above the kit");
    for (const int width : {264, 180}) {
        panel().setSize(width, h);
        const RecordingContext cut = kv6::test::record(panel());
        const float box = width < 190 ? 10.0f : static_cast<float>(width) - 179.0f;
        for (const auto* op : cut.textRuns())
            if (std::abs(op->rect.getCentreY() - 49.0f) < 1.0f && op->rect.getX() < 60.0f && op->rect.getX() > 35.0f) {
                EXPECT_LE(op->rect.getRight(), 40.0f + box + 1.0f) << width << " " << op->text;
            }
    }
    panel().setSize(w, h);
    // Without channels: the header and caption only, no rows.
    fake.channelNames[1].clear();
    fake.channelFlags[1].clear();
    refresh();
    panel().setBounds(0, 0, w, h);
    const juce::Image empty = paintPanel();
    int off = 0;
    for (int y = 36; y < h - 11; ++y)
        for (int x = 2; x < w - 2; ++x)
            off += empty.getPixelAt(x, y) != raised ? 1 : 0;
    EXPECT_EQ(off, 0);
    EXPECT_EQ(kv6::test::record(panel()).findText("1"), nullptr);
}

}  // namespace
}  // namespace kv6::test
