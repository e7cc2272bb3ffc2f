// The kit editor overlay's own layout at its integer rules, the zoom and its readout,
// the wheel and the keys, on the real overlay (no display).
#include "OverlayFixture.h"

#include "support/MessagePump.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/commands/ZemCommands.h"

#include <gtest/gtest.h>

#include <span>
#include <tuple>

namespace kv6::test::zem {
namespace {

class OverlayLayout : public WidgetTest {};

std::unique_ptr<ZemEditOverlay> realOverlay(int w, int h, const std::string& path = writeZemKit(spreadKit(8)))
{
    auto o = std::make_unique<ZemEditOverlay>(depsFor(path));
    o->setSize(w, h);
    return o;
}

using R = juce::Rectangle<int>;

TEST_F(OverlayLayout, At1000By700)
{
    auto o = realOverlay(1000, 700);
    // cw 980, ch 680: header 36, gap 16, filter row 48 (captions 16 from y 62, strips
    // from 78), y1 116; the detail strip ends at 10 + ch, the zoom row above it.
    EXPECT_EQ(o->roomChannelStrip.getY(), 78 + 2);
    EXPECT_EQ(o->roomChannelStrip.getHeight(), 44);
    EXPECT_EQ(o->roomChannelsHeading.getY(), 62);
    EXPECT_EQ(o->drumTypeChip.getY(), 78 + 10);
    EXPECT_EQ(o->captionPanel.getBounds(), R(10, 634, 980, 56));
    EXPECT_EQ(o->zoomLabel.getY(), 594);
    EXPECT_EQ(o->zoomLabel.getHeight(), 34);
    EXPECT_EQ(o->panelRect, R(10, 116, 980, 472));
    EXPECT_EQ(o->gridRect, R(15, 121, 958, 420));
    EXPECT_EQ(o->bandArea.getBounds(), o->gridRect);
    EXPECT_EQ(o->sessionHitsAxis.getBounds(), R(15, 551, 958, 32));
    EXPECT_EQ(o->hScrollBar.getBounds(), R(15, 541, 958, 10));
    EXPECT_EQ(o->vScrollBar.getBounds(), R(973, 121, 10, 420));
    // Zoom row, right-aligned: "Zoom in" at the right edge, the label, "Zoom out".
    EXPECT_EQ(o->zoomInButton.getRight(), 990);
    EXPECT_EQ(o->zoomLabel.getRight(), o->zoomInButton.getX());
    EXPECT_EQ(o->zoomOutButton.getRight(), o->zoomLabel.getX());
    // DRUM TYPE right-aligned at the content's right edge, at least 104 wide.
    EXPECT_EQ(o->drumTypeHeading.getRight(), 990);
    EXPECT_GE(o->drumTypeHeading.getWidth(), 104);
    // The level button right of the room channel strip, 6 px on.
    EXPECT_EQ(o->levelsButton.getX(), o->roomChannelStrip.getRight() + 6);
    EXPECT_EQ(o->levelsButton.getBounds().getWidth(), 28);
    EXPECT_EQ(o->articulationStrip.getX(), o->levelsButton.getRight() + 44);
}

TEST_F(OverlayLayout, SmallWindowsGiveNoNegativeSizes)
{
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{600, 700}, Case{1, 1}, Case{300, 40}, Case{0, 0}, Case{2000, 35}}) {
        auto o = realOverlay(c.w, c.h);
        for (auto* child : o->getChildren()) {
            EXPECT_GE(child->getWidth(), 0) << c.w << "x" << c.h << " " << child->getName();
            EXPECT_GE(child->getHeight(), 0) << c.w << "x" << c.h << " " << child->getName();
        }
        EXPECT_GE(o->gridRect.getHeight(), 0);
        if (c.w == 600) {
            EXPECT_GE(o->drumTypeHeading.getWidth(), 104);  // min(580 / 3, 104)
        }
        if (c.h == 40 || c.h == 35) {
            // ch < 36: the header takes it all.
            EXPECT_EQ(o->roomChannelStrip.getHeight(), 0);
            EXPECT_EQ(o->captionPanel.getHeight(), 0);
            EXPECT_EQ(o->zoomLabel.getHeight(), 0);
            EXPECT_EQ(o->panelRect.getHeight(), 0);
            EXPECT_EQ(o->gridRect.getHeight(), 0);
        }
    }
}

TEST_F(OverlayLayout, ZoomReadoutStepsAndAnchor)
{
    auto o = realOverlay(1042, 700);  // a grid 1,000 px wide
    ASSERT_EQ(o->gridRect.getWidth(), 1000);
    struct Step {
        double request;
        double zoom;
        const char* readout;
        bool outEnabled, inEnabled;
    };
    const Step steps[] = {
        {1.0, 1.0, "1", false, true},   {1.5, 1.5, "1.5", true, true},  {2.25, 2.25, "2.25", true, true},
        {3.75, 3.75, "3.75", true, true}, {4.0, 4.0, "4", true, false}, {9.0, 4.0, "4", true, false},
        {1.37, 1.25, "1.25", true, true}, {1.375, 1.5, "1.5", true, true}, {0.75, 1.0, "1", false, true},
        {std::nan(""), 1.0, "1", false, true},
    };
    for (const Step& s : steps) {
        o->setZoom(s.request, -1.0f);
        EXPECT_EQ(o->bandZoom, s.zoom) << s.request;
        EXPECT_EQ(o->zoomLabel.getText(), juce::String(s.readout) + juce::String::fromUTF8("\xC3\x97")) << s.request;
        EXPECT_EQ(o->zoomOutButton.isEnabled(), s.outEnabled) << s.request;
        EXPECT_EQ(o->zoomInButton.isEnabled(), s.inEnabled) << s.request;
    }
    // The buttons step by a half: 1.25 - 0.5 gives 1.
    o->setZoom(1.25, -1.0f);
    o->zoomOutButton.triggerClick();
    pumpMessages(20);
    EXPECT_EQ(o->bandZoom, 1.0);
    // The content under the anchor stays: 200 px in at zoom 1 is 400 px in at zoom 2.
    o->setZoom(2.0, 200.0f);
    EXPECT_EQ(o->hScrollBar.getCurrentRangeStart(), 200.0);
    EXPECT_EQ(o->bandContent.getWidth(), 2000);
    // Four wheel steps over the grid from 1 reach 2; over the detail strip nothing.
    o->setZoom(1.0, -1.0f);
    juce::MouseWheelDetails up{};
    up.deltaY = 1.0e9f;
    const auto inGrid = o->gridRect.getCentre().toFloat();
    for (int i = 0; i < 4; ++i)
        o->mouseWheelMove(mouseAt(*o, inGrid), up);
    EXPECT_EQ(o->bandZoom, 2.0);
    o->mouseWheelMove(mouseAt(*o, o->captionPanel.getBounds().getCentre().toFloat()), up);
    EXPECT_EQ(o->bandZoom, 2.0);
    up.deltaY = -1.0e9f;
    o->mouseWheelMove(mouseAt(*o, inGrid), up);
    EXPECT_EQ(o->bandZoom, 1.75);
}

TEST_F(OverlayLayout, KeysUndoRedoAndDelete)
{
    auto o = realOverlay(1000, 700);
    auto& m = o->viewModel.model;
    const std::uint64_t id = m.samples[0].uid;
    ASSERT_TRUE(o->viewModel.setMuted(id, true));
    using KP = juce::KeyPress;
    EXPECT_TRUE(o->keyPressed(KP('z', juce::ModifierKeys::commandModifier, 'z')));
    EXPECT_EQ(m.samples[0].mute, 0);
    EXPECT_TRUE(o->keyPressed(KP('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'Z')));
    EXPECT_EQ(m.samples[0].mute, 1);
    // Backspace without a selection is used and does nothing.
    EXPECT_TRUE(o->keyPressed(KP(KP::backspaceKey)));
    EXPECT_FALSE(o->keyPressed(KP('q')));
    // Escape closes the level panel without a commit; with a modifier it is not used.
    o->toggleLevelPanel();
    if (o->levelPanel != nullptr) {
        EXPECT_FALSE(o->keyPressed(KP(KP::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_TRUE(o->keyPressed(KP(KP::escapeKey)));
        EXPECT_EQ(o->levelPanel, nullptr);
    }
}

TEST_F(OverlayLayout, AxisLabelsAndTheUnsavedState)
{
    EXPECT_EQ(ui::zemedit::SessionHitsAxis::levelText(0.0), "-99.0");
    EXPECT_EQ(ui::zemedit::SessionHitsAxis::levelText(-1.0), "-99.0");
    EXPECT_EQ(ui::zemedit::SessionHitsAxis::levelText(0.5), "-6.0");
    EXPECT_EQ(ui::zemedit::SessionHitsAxis::levelText(1.0), "0.0");

    // The undo manager's change reports the unsaved state once per change of it, and the
    // teardown takes a reported one back.
    std::vector<bool> reported;
    ZemEditDeps deps = depsFor(writeZemKit(spreadKit(4)));
    deps.setUnsavedEdits = [&reported](bool dirty) { reported.push_back(dirty); };
    {
        auto o = std::make_unique<ZemEditOverlay>(deps);
        const std::uint64_t id = o->viewModel.model.samples[0].uid;
        ASSERT_TRUE(o->viewModel.setMuted(id, true));
        ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
        ASSERT_TRUE(o->viewModel.setSoloed(id, true));
        pumpMessages(50);
        EXPECT_EQ(reported, std::vector<bool>{true});
    }
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

// The filter strip's presses, drags and releases with synthetic mouse events.
struct StripRig {
    ui::zemedit::ReorderStrip strip;
    std::vector<std::pair<int, int>> reorders;
    std::vector<int> selections, menus;
    explicit StripRig(const juce::StringArray& labels)
    {
        strip.setItems(labels);
        strip.setSize(600, 40);
        strip.onReorder = [this](int from, int to) { reorders.push_back({from, to}); };
        strip.onSelect = [this](int i) { selections.push_back(i); };
        strip.onContextMenu = [this](int i, juce::Point<int>) { menus.push_back(i); };
    }
    float centreOf(int segment) { return static_cast<float>(strip.segmentX(segment).getCentreX()); }
    // Press at x0, drag through to x1, release there.
    void drag(float x0, float x1)
    {
        const juce::Point<float> down{x0, 20.0f};
        strip.mouseDown(mouseAt(strip, down));
        strip.mouseDrag(mouseAt(strip, {x1, 20.0f}, {}, 1, true, down));
        strip.mouseUp(mouseAt(strip, {x1, 20.0f}, {}, 1, true, down));
    }
};

TEST_F(OverlayLayout, ReorderStripDragsAndClicks)
{
    const juce::StringArray labels{"ALL", "A", "B", "C", "+"};
    {
        // A behind C, C before A.
        StripRig rig(labels);
        rig.drag(rig.centreOf(1), static_cast<float>(rig.strip.segmentX(3).getRight() - 2));
        rig.drag(rig.centreOf(3), static_cast<float>(rig.strip.segmentX(1).getX() + 2));
        EXPECT_EQ(rig.reorders, (std::vector<std::pair<int, int>>{{0, 2}, {2, 0}}));
        EXPECT_TRUE(rig.selections.empty());
    }
    {
        // Under 4 px is a click: B selects at release.
        StripRig rig(labels);
        rig.drag(rig.centreOf(2), rig.centreOf(2) + 3.0f);
        EXPECT_TRUE(rig.reorders.empty());
        EXPECT_EQ(rig.selections, std::vector<int>{2});
        // The selected one again calls nothing; ALL selects on press.
        rig.drag(rig.centreOf(2), rig.centreOf(2));
        rig.strip.mouseDown(mouseAt(rig.strip, {rig.centreOf(0), 20.0f}));
        EXPECT_EQ(rig.selections, (std::vector<int>{2, 0}));
    }
    {
        // Dropped on either side of itself: nothing, and the marker shows at 0x59.
        StripRig rig(labels);
        const juce::Point<float> down{rig.centreOf(2), 20.0f};
        rig.strip.mouseDown(mouseAt(rig.strip, down));
        rig.strip.mouseDrag(mouseAt(rig.strip, {static_cast<float>(rig.strip.segmentX(2).getX() + 3), 20.0f}, {}, 1, true, down));
        EXPECT_TRUE(rig.strip.dragging);
        EXPECT_EQ(rig.strip.dropSlot, 1);
        EXPECT_FLOAT_EQ(rig.strip.dropMarkerAlpha(), 0x59 / 255.0f);
        rig.strip.mouseUp(mouseAt(rig.strip, down, {}, 1, true, down));
        EXPECT_TRUE(rig.reorders.empty());
        EXPECT_TRUE(rig.selections.empty());
    }
    {
        // Three segments (one item) never drag; a right-click on empty space gives -1.
        StripRig rig({"ALL", "A", "+"});
        rig.drag(rig.centreOf(1), rig.centreOf(1) + 100.0f);
        EXPECT_TRUE(rig.reorders.empty());
        EXPECT_EQ(rig.selections, std::vector<int>{1});
        rig.strip.mouseDown(mouseAt(rig.strip, {590.0f, 20.0f}, juce::ModifierKeys::rightButtonModifier));
        EXPECT_EQ(rig.menus, std::vector<int>{-1});
    }
    {
        // A disabled strip ignores everything.
        StripRig rig(labels);
        rig.strip.setEnabled(false);
        rig.drag(rig.centreOf(1), rig.centreOf(3));
        rig.strip.mouseDown(mouseAt(rig.strip, {rig.centreOf(0), 20.0f}));
        rig.strip.mouseDown(mouseAt(rig.strip, {590.0f, 20.0f}, juce::ModifierKeys::rightButtonModifier));
        EXPECT_TRUE(rig.reorders.empty());
        EXPECT_TRUE(rig.selections.empty());
        EXPECT_TRUE(rig.menus.empty());
    }
}

TEST_F(OverlayLayout, ReorderStripSqueezesSegmentsThatDoNotFit)
{
    ui::zemedit::ReorderStrip strip;
    strip.setItems({"ALL", "Direct", "Room", "Room 2", "+"});
    const int sum = strip.totalWidth();
    strip.setSize(sum, 40);
    EXPECT_EQ(strip.squeeze(), 0);
    strip.setSize(sum - 30, 40);
    EXPECT_EQ(strip.squeeze(), 4);  // ceil(30 / 8): four labels of two or more code points
    strip.setSize(1, 40);
    EXPECT_EQ(strip.squeeze(), 7);
    EXPECT_EQ(strip.segmentX(4).getWidth(), strip.segmentWidth(4));  // "+" is not squeezed
    EXPECT_EQ(strip.segmentX(1).getWidth(), strip.segmentWidth(1) - 14);
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(OverlayLayout, FlashEnvelopeAndTable)
{
    struct Point {
        std::uint32_t t;
        float level;
    };
    for (const Point p : {Point{0, 0.0f}, Point{35, 0.5f}, Point{69, 69.0f / 70.0f}, Point{70, 1.0f}, Point{349, 1.0f},
                          Point{350, 1.0f}, Point{525, 0.5f}, Point{699, 1.0f - 349.0f / 350.0f}, Point{700, 0.0f},
                          Point{0xFFFFFFF0u, 0.0f}})
        EXPECT_NEAR(ui::zemedit::triggerFlash(p.t), p.level, 1e-6f) << p.t;

    ui::zemedit::FlashTable table;
    table.resize(4);
    table.light(0, 10);  // outside: 1-based
    table.light(5, 10);
    EXPECT_TRUE(table.active.empty());
    // Retriggered every 100 ms it stays lit.
    for (std::uint32_t t = 0; t <= 400; t += 100) {
        table.light(2, t);
        table.prune(t);
    }
    EXPECT_EQ(table.active, std::vector<std::uint32_t>{1});
    EXPECT_FLOAT_EQ(ui::zemedit::triggerFlashAt(table.times, table.played, 1, 480), 1.0f);
    table.light(4, 600);
    EXPECT_EQ(table.active, (std::vector<std::uint32_t>{1, 3}));
    table.prune(1099);
    EXPECT_EQ(table.active, (std::vector<std::uint32_t>{1, 3}));
    table.prune(1100);  // 700 ms after its last trigger
    EXPECT_EQ(table.active, std::vector<std::uint32_t>{3});
    EXPECT_EQ(table.played[1], 0);
    // A smaller table drops the lit entries past it.
    table.resize(2);
    EXPECT_TRUE(table.active.empty());
}

TEST_F(OverlayLayout, TriggersLightChipsOrTheStripThatHidesThem)
{
    KitSpec spec = spreadKit(8);
    spec.layers = {layer(1, std::string("Direct"), 0), layer(2, std::string("Room"), 1)};
    for (std::size_t i = 0; i < spec.samples.size(); ++i)
        spec.samples[i].layer = i % 2 == 0 ? 1 : 2;
    ZemEditDeps deps = depsFor(writeZemKit(spec));
    std::vector<int> feed;
    int asked = 0;
    deps.readPlayedFeed = [&](int* out, int capacity) {
        asked = capacity;
        const int n = std::min(capacity, static_cast<int>(feed.size()));
        std::copy(feed.begin(), feed.begin() + n, out);
        feed.erase(feed.begin(), feed.begin() + n);
        return n;
    };
    auto o = std::make_unique<ZemEditOverlay>(deps);
    o->setSize(1000, 700);
    std::uint32_t now = 1000;
    o->flashClock = [&now] { return now; };
    auto& m = o->viewModel.model;

    // Sample row 1 plays: its chip rises and is full 100 ms on.
    feed = {1};
    o->tick(0.0);
    EXPECT_EQ(asked, 64);
    now += 100;
    o->tick(0.0);
    const auto chipOf = [&](std::uint64_t uid) -> const ui::zemedit::ZemChip* {
        for (const auto& c : o->bandColumns)
            for (const auto& chip : c->chips)
                if (chip->isVisible() && chip->sampleId == uid)
                    return chip.get();
        return nullptr;
    };
    ASSERT_NE(chipOf(m.samples[0].uid), nullptr);
    EXPECT_FLOAT_EQ(chipOf(m.samples[0].uid)->flash, 1.0f);
    now += 700;
    o->tick(0.0);
    EXPECT_FLOAT_EQ(chipOf(m.samples[0].uid)->flash, 0.0f);
    EXPECT_TRUE(o->triggers.active.empty());

    // Filtered to the room channel, a direct sample's trigger lights the Direct segment.
    m.layerFilter = 1;
    ++m.filterRevision;
    o->refreshFromModel();
    ASSERT_GE(o->roomChannelStrip.labels.size(), 3);
    feed = {1};
    o->tick(0.0);
    now += 100;
    o->tick(0.0);
    const auto at = std::find(o->channelOrder.begin(), o->channelOrder.end(), 0) - o->channelOrder.begin();
    EXPECT_FLOAT_EQ(o->roomChannelStrip.flash[static_cast<std::size_t>(at + 1)], 1.0f);
    EXPECT_FLOAT_EQ(o->roomChannelStrip.flash[0], 0.0f);
    EXPECT_EQ(chipOf(m.samples[0].uid), nullptr);  // hidden by the filter

    // At most 64 a tick; bad positions are ignored.
    feed.assign(100, 2);
    feed[0] = -5;
    feed[1] = 9999;
    o->tick(0.0);
    EXPECT_EQ(feed.size(), 36u);
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(OverlayLayout, GhostListenersAndPreviews)
{
    using ui::zemedit::DragGhost;
    // The label for n dragged samples, and its font at the ghost's height.
    const struct {
        int count, height;
        const char* text;
        float font;
    } ghosts[] = {{1, 20, "Snare 1", 12.0f}, {3, 30, "Snare 1  +2", 14.0f}, {2, 22, "Snare 1  +1", 14.0f}};
    for (const auto& c : ghosts) {
        EXPECT_EQ(DragGhost::shownText("Snare 1", c.count), c.text) << c.count;
        EXPECT_EQ(DragGhost::fontHeight(c.height), c.font) << c.height;
    }
    // A real chip drag counts the selection only when the dragged chip is in it.
    {
        auto o = realOverlay(1000, 700);
        auto& m = o->viewModel.model;
        m.selection = {m.samples[0].uid, m.samples[1].uid, m.samples[2].uid};
        o->dragChip(m.samples[1].uid, {300, 300});
        EXPECT_EQ(o->dragGhost.count, 3);
        EXPECT_EQ(DragGhost::shownText(o->dragGhost.text, o->dragGhost.count),
                  o->dragGhost.text + "  +2");
        EXPECT_EQ(o->dragGhost.getHeight(), 22);
        o->endChipDrag(m.samples[1].uid, false);
        o->dragChip(m.samples[5].uid, {300, 300});
        EXPECT_EQ(o->dragGhost.count, 1);
    }

    // A listener added twice is notified once.
    struct Counting : ui::Theme::Listener {
        int calls = 0;
        void themeChanged() override { ++calls; }
    } listener;
    ui::Theme::addListener(&listener);
    ui::Theme::addListener(&listener);
    auto& theme = ui::Theme::get();
    const int index = theme.themeIndex();
    theme.setThemeIndex(index == 0 ? 1 : 0);
    theme.setThemeIndex(index);
    ui::Theme::removeListener(&listener);
    EXPECT_EQ(listener.calls, 2);

    // Previews: with no preview player nothing plays; the player gets the sample's
    // articulation id, or -1 for a sample no longer in the kit; the kit's own sample
    // player, when there is one, its 1-based number; audio added this session plays as
    // its buffer.
    enum Which { live, removed, added };
    const struct Case {
        const char* what;
        bool player, kitHook;
        Which which;
        std::vector<std::pair<std::string, int>> played, kitPlayed;
        int buffers;
    } cases[] = {
        {"no player, kit hook", false, true, live, {}, {}, 0},
        {"player, live sample", true, false, live, {{"", 1}}, {}, 0},
        {"player, removed sample", true, false, removed, {{"", -1}}, {}, 0},
        {"player and kit hook, live sample", true, true, live, {}, {{"", 2}}, 0},
        {"player and kit hook, removed sample", true, true, removed, {{"", -1}}, {}, 0},
        {"player, added audio", true, true, added, {}, {}, 1},
        {"no player, added audio", false, true, added, {}, {}, 0},
    };
    const std::string path = writeZemKit(spreadKit(4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, int>> played, kitPlayed;
        std::vector<std::tuple<std::vector<float>, int, int>> buffers;
        ZemEditDeps deps = depsFor(path);
        if (c.player) {
            deps.playPreview = [&played](const std::string& p, int sel) {
                played.push_back({p, sel});
                return true;
            };
            deps.playPreviewBuffer = [&buffers](std::span<const float> samples, int channels, int rate) {
                buffers.push_back({std::vector<float>(samples.begin(), samples.end()), channels, rate});
                return true;
            };
        }
        if (c.kitHook)
            deps.previewKitSample = [&kitPlayed](const std::string& p, int n) { kitPlayed.push_back({p, n}); };
        auto o = std::make_unique<ZemEditOverlay>(deps);
        auto& vm = o->viewModel;
        const std::uint64_t id = vm.model.samples[1].uid;
        const int articulation = static_cast<int>(vm.model.articulations[0].id);
        if (c.which == added) {
            auto pcm = std::make_shared<ui::zemedit::logic::ZemEditViewModel::AddedPcm>();
            pcm->audio = {0.5f, -0.5f, 0.25f, -0.25f};
            pcm->channels = 2;
            pcm->rate = 48000;
            vm.addedAudio[id] = pcm;
            // An added sample plays its own audio's range.
            vm.model.samples[1].playStart = 0;
            vm.model.samples[1].playEnd = 2;
            o->auditionSample(id);
        } else {
            if (c.which == removed) {
                ASSERT_TRUE(vm.removeSamples({id}));
            }
            vm.storedPreview(path, id);
        }
        auto expected = c.played;
        for (auto& e : expected) {
            e.first = path;
            if (e.second == 1)
                e.second = articulation;
        }
        auto expectedKit = c.kitPlayed;
        for (auto& e : expectedKit)
            e.first = path;
        EXPECT_EQ(played, expected);
        EXPECT_EQ(kitPlayed, expectedKit);
        ASSERT_EQ(buffers.size(), static_cast<std::size_t>(c.buffers));
        if (c.buffers == 1) {
            EXPECT_EQ(buffers[0], std::make_tuple(std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}, 2, 48000));
        }
    }
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(OverlayLayout, ConstructionSaveTargetAndUnsavedState)
{
    struct Case {
        const char* what;
        std::string kitName;
        std::string suggested;
        int tag;
        std::string path;  // relative to the folder unless suggested
        int kind;
    };
    const std::string folder = makeTempDir("user zems");
    const Case cases[] = {
        {"a plain name", "Snare A", "", 0, "Snare A.zem", 3},
        {"a name leading out", "../x", "", 0, "Untitled.zem", 3},
        {"slashes", "a/b\\c", "", 0, "abc.zem", 3},
        {"only dots", "...", "", 0, "Untitled.zem", 3},
        {"a suggested path", "Snare A", "/elsewhere/kit.zem", 2, "/elsewhere/kit.zem", 2},
    };
    for (const Case& c : cases) {
        KitSpec spec = spreadKit(2);
        spec.name = c.kitName;
        ZemEditDeps deps = depsFor(writeZemKit(spec));
        deps.resumed = true;
        deps.resumedSource = c.suggested;
        deps.resumedTag = c.tag;
        deps.userZemsFolder = folder;
        std::vector<bool> reported;
        deps.setUnsavedEdits = [&reported](bool dirty) { reported.push_back(dirty); };
        auto o = std::make_unique<ZemEditOverlay>(deps);
        const std::string want = c.suggested.empty() ? juce::File(folder).getChildFile(c.path).getFullPathName().toStdString()
                                                     : c.path;
        EXPECT_EQ(o->viewModel.savePath, want) << c.what;
        EXPECT_EQ(o->viewModel.saveKind, c.kind) << c.what;
        EXPECT_EQ(reported, std::vector<bool>{true}) << c.what;  // unsaved from the start
    }
    // The snapshot timer: 30 ms on a live lane, 500 ms otherwise, none without the hooks.
    for (const bool live : {true, false}) {
        ZemEditDeps d = depsFor(writeZemKit(spreadKit(2)));
        d.liveLane = live;
        d.setUnsavedEdits = [](bool) {};
        auto withHook = std::make_unique<ZemEditOverlay>(d);
        EXPECT_EQ(withHook->snapshotTimer.getTimerInterval(), live ? 30 : 500);
        d.setUnsavedEdits = nullptr;
        auto without = std::make_unique<ZemEditOverlay>(d);
        EXPECT_FALSE(without->snapshotTimer.isTimerRunning());
    }
    // Not taken up again: no target, nothing unsaved.
    std::vector<bool> reported;
    ZemEditDeps deps = depsFor(writeZemKit(spreadKit(2)));
    deps.setUnsavedEdits = [&reported](bool dirty) { reported.push_back(dirty); };
    auto o = std::make_unique<ZemEditOverlay>(deps);
    EXPECT_TRUE(o->viewModel.savePath.empty());
    EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(OverlayLayout, AKitThatCannotBeOpenedShowsItsErrorAndSavesNothing)
{
    const std::string folder = makeTempDir("bad kit");
    const std::string path = folder + "/broken.zem";
    writeFile(path, "these are not the bytes of a kit");
    ZemEditDeps deps = depsFor(path);
    std::vector<bool> reported;
    deps.setUnsavedEdits = [&reported](bool dirty) { reported.push_back(dirty); };
    auto o = std::make_unique<ZemEditOverlay>(deps);
    o->setSize(1000, 700);
    ASSERT_EQ(o->viewModel.loadState, 2);
    RecordingContext record;
    {
        juce::Graphics g(record);
        o->paint(g);
    }
    const auto runs = record.textRuns();
    ASSERT_FALSE(runs.empty()) << record.dump();
    EXPECT_EQ(runs.back()->colour(), ui::Theme::get().colour(ui::warn));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(readFile(path), "these are not the bytes of a kit");
    // Edits refuse: nothing is loaded to change.
    const std::size_t bands = o->viewModel.model.bands.size();
    EXPECT_FALSE(o->viewModel.addDynamic());
    EXPECT_EQ(o->viewModel.model.bands.size(), bands);
    EXPECT_FALSE(o->history.canUndo());
}

}  // namespace
}  // namespace kv6::test::zem
