// The plug-in's editor as a DAW opens it (run under xvfb-run): the built VST3 loaded
// through JUCE's VST3 hosting, its view embedded in an X window of the host's own on a
// 1600 x 1000 display. It shows the shell on TRIGGER in the dark palette, and none of
// the standalone file buttons: their band is title-bar background. The picture goes
// to the build folder.
#include "HostHarness.h"
#include "support/TestEnv.h"

#include "processor/block/DrumTrackRig.h"
#include "runtime/AppDataFolder.h"
#include "state/StateBlock.h"
#include "state/StateModel.h"

#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::hosting {
namespace {

// The fit rule's width on a 1600 x 1000 display without a saved size, over 1480.
constexpr float kScale = 1383.0f / 1480.0f;

juce::Colour darkRole(int role) { return juce::Colour(ui::Theme::darkPalette[static_cast<std::size_t>(role)]); }

// Where the pictures go: the build's screenshot folder, else the temporary folder.
juce::File shotFolder()
{
#ifdef KV6_SCREENSHOT_DIR
    return juce::File(KV6_SCREENSHOT_DIR);
#else
    return juce::File::getSpecialLocation(juce::File::tempDirectory);
#endif
}

// The editor's shell in the host's window: found in a picture of the window (pumping the
// host's messages until it shows), its 1480 x 920 layout scaled to the view, and X clicks
// at its points.
struct ShownShell {
    juce::String wid;
    float s = 1.0f;
    juce::Point<int> at{-1, -1};

    bool find(const HostWindow& window, const juce::File& shot)
    {
        wid = window.id();
        s = static_cast<float>(window.view()->getWidth()) / 1480.0f;
        return pumpUntil([&] {
            const juce::Image image = test::shootWindow(wid, shot);
            at = image.isValid() ? test::findShellWithLine(image, darkRole(ui::border), s, 40) : juce::Point<int>{-1, -1};
            return at.y >= 0;
        }, 20000);
    }
    juce::Point<int> px(int x, int y) const
    {
        return {at.x + juce::roundToInt(static_cast<float>(x) * s), at.y + juce::roundToInt(static_cast<float>(y) * s)};
    }
    void click(juce::Point<int> p) const
    {
        test::runCommand({"xdotool", "mousemove", "--window", wid, juce::String(p.x), juce::String(p.y), "click", "1"});
    }
};

// A host on the display and a new instance of the plug-in.
class Vst3Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kv6::test::displayGiven())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(test::xserver::reportXError);
        host = std::make_unique<Host>();
        plugin = host->instantiate();
        ASSERT_NE(plugin, nullptr);
    }
    std::unique_ptr<Host> host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F(Vst3Editor, OpensWithoutTheFileButtons)
{
    ASSERT_TRUE(plugin->hasEditor());
    HostWindow window(*plugin);
    juce::AudioProcessorEditor* view = window.view();
    ASSERT_NE(view, nullptr);
    const juce::String wid = window.id();
    ASSERT_TRUE(wid.isNotEmpty());

    const juce::File folder = shotFolder();
    const juce::File shot = folder.getChildFile("first-screen-vst3-xvfb.png");
    juce::Image image;
    juce::Point<int> at{-1, -1};
    const juce::Colour line = darkRole(ui::border);
    ASSERT_TRUE(pumpUntil([&] {
        image = test::shootWindow(wid, shot);
        at = image.isValid() ? test::findShellWithLine(image, line, kScale, 40) : juce::Point<int>{-1, -1};
        return at.y >= 0;
    }, 20000)) << "the editor never showed its shell; window " << view->getWidth() << " x " << view->getHeight();
    pumpMessages(500);  // the first poll's repaint
    image = test::shootWindow(wid, shot);
    ASSERT_EQ(test::findShellWithLine(image, line, kScale, 40), at);
    folder.getChildFile("first-screen-vst3-xvfb.txt")
        .replaceWithText("view " + juce::String(view->getWidth()) + " x " + juce::String(view->getHeight()) +
                         "\nshell at " + juce::String(at.x) + ", " + juce::String(at.y) + "\n");

    // The view is the editor at its size for this display (the fit rule: 1383 x 860 on
    // 1600 x 1000 without a saved size), the content scaled by width / 1480.
    EXPECT_EQ(view->getWidth(), 1383);
    EXPECT_EQ(view->getHeight(), 860);
    const float s = kScale;
    auto px = [&](int shellX, int shellY) {
        return juce::Point<int>(at.x + juce::roundToInt(shellX * s), at.y + juce::roundToInt(shellY * s));
    };
    // TRIGGER is the page shown: its tab's accent mark.
    int accent = 0;
    for (int y = px(0, 76).y; y < px(0, 116).y; ++y)
        for (int x = px(18, 0).x; x < px(123, 0).x; ++x)
            accent += test::nearColour(image.getPixelAt(x, y), darkRole(ui::accent), 8) ? 1 : 0;
    EXPECT_GT(accent, 0) << "TRIGGER is not the page shown";
    // The band of the file buttons (412..754, 12..44) is title-bar background.
    const juce::Rectangle<int> band(px(412, 12), px(754, 44));
    EXPECT_EQ(test::pixelsOffBackground(image, band, px(400, 0).x), 0) << "file chrome in a plug-in host";
}

// The plug-in's MIDI page as a host's user meets it: the MIDI tab clicked in the host's
// window, the NOTE MAP card shown in the Kit view, SD3 picked on its segment (the note map
// the host saves says so), the snare row's menu picking note 40, "Trigger from MIDI"
// switched on by a click (the host's parameter follows) and Ctrl+Z taking it back. Where to click is the editor's layout at
// 1480 x 920, as the MIDI page's own display test pins it, scaled to the view.
TEST_F(Vst3Editor, TheMidiPageEditsThePluginFromTheHostsWindow)
{
    juce::AudioProcessorParameter* mode = inputModeParameter(*plugin);
    ASSERT_NE(mode, nullptr);
    mode->setValueNotifyingHost(1.0f);  // Kit: the page lists every lane
    juce::AudioProcessorParameter* trigger = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName(100) == "Trigger from MIDI")
            trigger = p;
    ASSERT_NE(trigger, nullptr);
    ASSERT_LT(trigger->getValue(), 0.5f);
    // A byte of the note map the host saves: after the chunk's 24-byte head come the
    // version and revision (two bytes each), the mode (4) and the lanes' note and channel
    // pairs from byte 7 (the snare's note at 9).
    const auto savedMapByte = [&](std::size_t at) -> int {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        const juce::MemoryBlock own = processorBytes(state);
        const auto* b = static_cast<const std::uint8_t*>(own.getData());
        for (std::size_t i = 0; i + 24 + at < own.getSize(); ++i)
            if (std::memcmp(b + i, "NMAP", 4) == 0)
                return b[i + 24 + at];
        return -1;
    };
    const auto savedMode = [&] { return savedMapByte(4); };
    ASSERT_EQ(savedMode(), 0) << "a new instance maps GM";

    HostWindow window(*plugin);
    juce::AudioProcessorEditor* view = window.view();
    ASSERT_NE(view, nullptr);
    const juce::String wid = window.id();
    ASSERT_TRUE(wid.isNotEmpty());
    const juce::File shot = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("midi-page-vst3-xvfb.png");
    ShownShell shell;
    ASSERT_TRUE(shell.find(window, shot)) << "the editor never showed its shell";
    juce::Image image;
    const auto px = [&](int x, int y) { return shell.px(x, y); };
    const auto click = [&](juce::Point<int> p) { shell.click(p); };

    // The MIDI tab (228, 76, 105 x 40); the NOTE MAP card (18, 132, 286 x 462) in its fill.
    click(px(280, 96));
    ASSERT_TRUE(pumpUntil([&] {
        image = test::shootWindow(wid, shot);
        return image.isValid() && test::nearColour(image.getPixelAt(px(24, 363).x, px(24, 363).y), darkRole(ui::bgPanel), 6);
    }, 10000)) << "the MIDI page did not show its NOTE MAP card";

    // SD3 (76, 164, 52 x 28): the map the host saves is SD3's.
    click(px(102, 178));
    EXPECT_TRUE(pumpUntil([&] { return savedMode() == 1; }, 5000)) << "the click on SD3 did not reach the note map";

    // The snare row (30, 230, 262 x 28): its menu, answered with the keys as the page's own
    // display test does (Note, Octave 1, E1), puts note 40 on the snare and turns the map CUSTOM.
    click(px(161, 244));
    pumpMessages(400);
    for (const char* key : {"Down", "Right", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"}) {
        test::runCommand({"xdotool", "key", key});
        pumpMessages(120);
    }
    EXPECT_TRUE(pumpUntil([&] { return savedMapByte(9) == 40; }, 5000))
        << "the row menu did not put note 40 on the snare (note " << savedMapByte(9) << ")";
    EXPECT_EQ(savedMode(), 3);

    // "Trigger from MIDI" (252, 644, 40 x 22), then Ctrl+Z.
    click(px(272, 655));
    EXPECT_TRUE(pumpUntil([&] { return trigger->getValue() >= 0.5f; }, 5000)) << "the toggle did not reach the host";
    // The key goes where the X server has the focus: the plug-in's own window, which
    // took it with the click (a key sent to the host's window stays with the host).
    test::runCommand({"xdotool", "key", "ctrl+z"});
    EXPECT_TRUE(pumpUntil([&] { return trigger->getValue() < 0.5f; }, 5000)) << "Ctrl+Z did not undo the toggle";
    EXPECT_EQ(savedMapByte(9), 40) << "the undo took back the toggle only";
    test::shootWindow(wid, shot);
}

// The lane kit paths the host saves: the processor's own bytes of the host's state, read
// back by the state reader.
std::string savedLaneKit(juce::AudioPluginInstance& plugin, int lane)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const juce::MemoryBlock bytes = processorBytes(hostState);
    auto model = state::makeStateRecord();
    state::StateReadResult r;
    state::readStateBlock(r, static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize(), *model);
    return r.ok == 1 ? model->zemLanes[static_cast<std::size_t>(lane)].path : std::string("(unreadable state: ") + r.text + ")";
}

// A library in the plug-in's "Zem Files" before the instance is made: two snare kits and a
// kick kit, written by the kit builder; the hub indexes the folder when the editor opens.
class Vst3Library : public Vst3Editor {
protected:
    void SetUp() override
    {
        const juce::File zems = zemFilesFolder();
        ASSERT_TRUE(zems.createDirectory());
        for (const auto& [stem, drumClass] : {std::pair<const char*, std::uint8_t>{"Snare Dry", 1}, {"Snare Wet", 1}, {"Kick Deep", 0}}) {
            const juce::File folder = zems.getChildFile(stem);
            ASSERT_TRUE(folder.createDirectory());
            kits[stem] = drumrig::writeKit(folder.getFullPathName().toStdString(), drumClass, stem);
            ASSERT_FALSE(kits[stem].empty());
        }
        Vst3Editor::SetUp();
    }
    std::map<std::string, std::string> kits;
};

// The LIBRARY page as a host's user meets it: the LIBRARY tab clicked in the host's window,
// MATCH lists the snare lane's two kits (and not the kick), and a click on the second row
// loads that kit into lane 1: the lane kit path the host saves is the row's; the match map
// shows the snares' dot once that kit has been scored, none before. Where to click
// is the page's layout in the 1480 x 920 editor (the page below the 116 px title and tab
// bars: the ranked column at (1126, 132) of the page, rows 34 px apart from 28), scaled to
// the view. The picture goes to the build folder.
TEST_F(Vst3Library, AMatchRowClickedInTheHostsWindowLoadsIntoTheSnareLane)
{
    ASSERT_EQ(savedLaneKit(*plugin, 1), "") << "a new instance has no snare kit";
    HostWindow window(*plugin);
    ASSERT_NE(window.view(), nullptr);
    const juce::File shot = shotFolder().getChildFile("library-match-vst3-xvfb.png");
    ShownShell shell;
    ASSERT_TRUE(shell.find(window, shot)) << "the editor never showed its shell";
    const juce::String wid = shell.wid;
    const float s = shell.s;
    juce::Image image;
    const auto px = [&](int x, int y) { return shell.px(x, y); };
    const auto click = [&](juce::Point<int> p) { shell.click(p); };
    // Row i's box in shell pixels: (1134, 276 + 34 i, 320, 30); a point inside it clear of text.
    const auto rowProbe = [&](int i) { return px(1134 + 14, 276 + 34 * i + 3); };
    const juce::Colour raised = darkRole(ui::bgRaised), panel = darkRole(ui::bgPanel);
    const auto raisedAt = [&](const juce::Image& im, juce::Point<int> p) {
        return im.isValid() && test::nearColour(im.getPixelAt(p.x, p.y), raised, 8);
    };
    // Pixels of row i's box that are not the list's background: its heart, name and score.
    const auto inkIn = [&](const juce::Image& im, int i) {
        int ink = 0;
        const auto a = px(1134, 276 + 34 * i), b = px(1134 + 320, 276 + 34 * i + 30);
        for (int y = a.y + 2; y < b.y - 2 && im.isValid(); ++y)
            for (int x = a.x + 2; x < b.x - 2; ++x)
                ink += test::nearColour(im.getPixelAt(x, y), panel, 10) ? 0 : 1;
        return ink;
    };

    // The box of the saturated pixels inside the match map, (18, 212, 1096 x 694) in the
    // shell, below its controls: its dots (the map's texts and controls are grey).
    const auto mapInk = [&](const juce::Image& im) {
        juce::Rectangle<int> box;
        const auto a = px(18 + 24, 212 + 60), b = px(18 + 1096 - 24, 212 + 694 - 24);
        for (int y = a.y; y < b.y && im.isValid(); ++y)
            for (int x = a.x; x < b.x; ++x) {
                const juce::Colour c = im.getPixelAt(x, y);
                if (std::max({c.getRed(), c.getGreen(), c.getBlue()}) - std::min({c.getRed(), c.getGreen(), c.getBlue()}) >= 90)
                    box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
            }
        return box;
    };

    // The LIBRARY tab (333, 76, 105 x 40): once the hub has indexed the folder, MATCH lists
    // the two snares, the first selected (its box raised), the second not; no third row.
    click(px(385, 96));
    ASSERT_TRUE(pumpUntil([&] {
        image = test::shootWindow(wid, shot);
        return raisedAt(image, rowProbe(0)) && !raisedAt(image, rowProbe(1)) && inkIn(image, 1) > 20;
    }, 30000)) << "MATCH never listed the snare kits";
    EXPECT_EQ(inkIn(image, 2), 0) << "a third row: the kick is listed among the snares";
    const juce::Image listed = image;
    EXPECT_EQ(savedLaneKit(*plugin, 1), "") << "listing loads nothing";

    // The second row ("Snare Wet", by name): a click selects and loads it into lane 1.
    click(rowProbe(1) + juce::Point<int>(juce::roundToInt(80 * s), juce::roundToInt(12 * s)));
    EXPECT_TRUE(pumpUntil([&] { return savedLaneKit(*plugin, 1) == kits["Snare Wet"]; }, 15000))
        << "lane 1 holds \"" << savedLaneKit(*plugin, 1) << "\"";
    EXPECT_EQ(savedLaneKit(*plugin, 0), "") << "the kick lane keeps its own";
    pumpMessages(300);
    image = test::shootWindow(wid, shot);
    EXPECT_TRUE(raisedAt(image, rowProbe(1))) << "the clicked row is the selected one";

    // The match map beside the list draws the page's list: once the lane's kit has been
    // scored, its snares are a dot (the two kits are alike: one place), ringed as the
    // selected row; before, while nothing was scored, it showed none.
    EXPECT_EQ(mapInk(listed).getWidth(), 0) << "dots before any kit was scored";
    const juce::File mapShot = shotFolder().getChildFile("library-match-map-vst3-xvfb.png");
    juce::Rectangle<int> dots;
    ASSERT_TRUE(pumpUntil([&] {
        dots = mapInk(test::shootWindow(wid, mapShot));
        return dots.getWidth() > 0;
    }, 30000)) << "the match map drew no dot";
    EXPECT_LE(std::max(dots.getWidth(), dots.getHeight()), juce::roundToInt(40 * s)) << dots.toString();
}

}  // namespace
}  // namespace kv6::hosting
