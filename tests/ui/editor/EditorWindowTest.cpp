// The editor's window rules: what a resize stores, the host's room and fit
// requests, the resize grip, the restored size, and the paint statistics.
#include "EditorFixture.h"

#include "audio/LogLines.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

class EditorWindow : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        make();
    }
    bool stored() const { return settings->containsKey("ui.window.w"); }
};

// A size the user gives the window is stored when it lies in the limits and on the
// aspect; sizes the editor gives itself never are.
TEST_F(EditorWindow, UserResizesAreStoredOnlyInsideTheRules)
{
    struct Case {
        const char* name;
        int w, h;
        bool stored;
    };
    const Case cases[] = {
        {"1110 x 690, the smallest", 1110, 690, true},
        {"1109 wide", 1109, 689, false},
        {"1111 wide", 1111, 691, true},
        {"2220 x 1380, the largest", 2220, 1380, true},
        {"2221 wide", 2221, 1381, false},
        {"2 px off the aspect", 1200, 748, true},
        {"3 px off the aspect", 1200, 749, false},
        {"3 px off the other way", 1200, 743, false},
        {"0 x 0", 0, 0, false},
        {"1e6 x 1", 1000000, 1, false},
    };
    for (const Case& c : cases) {
        settings->clear();
        editor->expectedWidth = 0;
        editor->setSize(1480, 920);  // a user resize too: start from a known size
        settings->clear();
        editor->setSize(c.w, c.h);
        EXPECT_EQ(stored(), c.stored) << c.name;
    }
    settings->clear();
    editor->setSize(1110, 690);
    EXPECT_EQ(settings->getIntValue("ui.window.w"), 1110);
    EXPECT_EQ(settings->getIntValue("ui.window.h"), 690);
    EXPECT_EQ(settings->getIntValue("ui.window.deliberate"), 1);
    EXPECT_EQ(settings->getIntValue("ui.scale"), 75);
    EXPECT_EQ(shell().getTransform(), juce::AffineTransform::scale(0.75f));
    EXPECT_EQ(shell().getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
    editor->setSize(2220, 1380);
    EXPECT_EQ(settings->getIntValue("ui.scale"), 150);

    // The editor's own sizes: the restore and a width it applies; the next user
    // resize to another width is stored again.
    settings->clear();
    editor->applyWindowWidth(1300);
    EXPECT_EQ(editor->getHeight(), 808);
    EXPECT_FALSE(stored());
    editor->restoreWindowSizeFor(std::make_pair(juce::Rectangle<int>(0, 0, 1920, 1200),
                                                juce::Rectangle<int>(0, 0, 1920, 1200)));
    EXPECT_EQ(editor->getWidth(), 1480);
    EXPECT_FALSE(stored());
    // A resize the host makes at exactly the width the editor gave itself is not stored.
    editor->setSize(1480, 921);
    EXPECT_FALSE(stored());
    editor->setSize(1600, 995);
    EXPECT_TRUE(stored());
    EXPECT_EQ(editor->expectedWidth, 0);
}

TEST_F(EditorWindow, RestoreFitsTheMainDisplayAndLogs)
{
    const auto area = [](int w, int h) {
        return std::make_optional(std::make_pair(juce::Rectangle<int>(0, 0, w, h), juce::Rectangle<int>(0, 0, w, h)));
    };
    diag::testhooks::reset();
    editor->restoreWindowSizeFor(area(1440, 900));
    EXPECT_EQ(editor->getBounds().getWidth(), 1239);
    EXPECT_EQ(editor->getHeight(), 770);
    EXPECT_EQ(eventLines(0x0740).back(), "D 0x0740 1440 900 1440 900 -1 0 0 1239 84 0 1239");

    settings->setValue("ui.window.w", 2000);
    settings->setValue("ui.window.deliberate", 1);
    editor->restoreWindowSizeFor(area(1920, 1080));
    EXPECT_EQ(editor->getWidth(), 1625);
    EXPECT_EQ(editor->getHeight(), 1010);
    EXPECT_EQ(eventLines(0x0740).back(), "D 0x0740 1920 1080 1920 1080 2000 1 1 1625 110 0 1625");

    // A 0 x 0 user area, and no display: the wanted width clamped.
    editor->restoreWindowSizeFor(std::make_pair(juce::Rectangle<int>(), juce::Rectangle<int>()));
    EXPECT_EQ(editor->getWidth(), 2000);
    settings->setValue("ui.window.w", 5000);
    editor->restoreWindowSizeFor(std::nullopt);
    EXPECT_EQ(editor->getWidth(), 2220);
    EXPECT_EQ(eventLines(0x0740).back(), "D 0x0740 0 0 0 0 5000 1 1 2220 150 1 0");
    // A small display: the width is clamped up, with the reason.
    settings->clear();
    editor->restoreWindowSizeFor(area(1280, 800));
    EXPECT_EQ(editor->getWidth(), 1110);
    EXPECT_EQ(eventLines(0x0740).back(), "D 0x0740 1280 800 1280 800 -1 0 0 1110 75 2 1094");
    EXPECT_FALSE(stored());
}

TEST_F(EditorWindow, RoomLayoutScale)
{
    // The height factor alone (a width that never limits).
    struct Case {
        int h;
        float scale;
    };
    const Case cases[] = {{479, 479.0f / 480.0f}, {480, 1.0f}, {599, 1.0f}, {600, 1.0f}, {900, 1.5f},
                          {1200, 1.6f},           {200, 0.5f}, {0, 0.5f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Kolvaren6AudioProcessorEditor::roomLayoutScale(10000, c.h), c.scale) << c.h;
    EXPECT_FLOAT_EQ(Kolvaren6AudioProcessorEditor::roomLayoutScale(2400, 1000), 2400.0f / 1900.0f);
    EXPECT_FLOAT_EQ(Kolvaren6AudioProcessorEditor::roomLayoutScale(100, 1000), 0.5f);
}

TEST_F(EditorWindow, HostRoomTurnsTheWideLayoutOnAndOff)
{
    settings->setValue("ui.window.w", 1300);
    settings->setValue("ui.window.deliberate", 1);
    auto& sh = shell();
    // 2399 x 1000 is narrower than 2.4 x its height: no room.
    editor->setHostRoom({2399, 1000}, true);
    EXPECT_FALSE(editor->hostRoomActive);
    EXPECT_FALSE(sh.roomLayout);

    editor->setHostRoom({2400, 1000}, true);
    EXPECT_TRUE(editor->hostRoomActive);
    EXPECT_TRUE(sh.roomLayout);
    EXPECT_TRUE(sh.titleBar.roomLayout);
    EXPECT_TRUE(sh.titleBar.brand.compact);
    EXPECT_TRUE(sh.pagesRoomLayout);
    for (ui::shell::ShellPage* page : std::initializer_list<ui::shell::ShellPage*>{fakes.edit, fakes.mix, fakes.midi, fakes.library})
        EXPECT_TRUE(page->roomLayout) << page->getName();
    EXPECT_EQ(sh.overlayHost.topInset, 48);
    EXPECT_EQ(sh.titleBar.getHeight(), 48);
    EXPECT_EQ(editor->getWidth(), 2400);
    EXPECT_EQ(editor->getHeight(), 1000);
    EXPECT_EQ(sh.getBounds(), juce::Rectangle<int>(0, 0, 1900, 792));
    EXPECT_EQ(sh.getTransform(), juce::AffineTransform::scale(2400.0f / 1900.0f));
    EXPECT_FALSE(settings->containsKey("ui.scale"));  // a room is never stored

    // The same room again changes nothing; a narrow one ends the room layout and
    // restores the stored width.
    editor->setHostRoom({2400, 1000}, true);
    EXPECT_TRUE(sh.roomLayout);
    editor->setHostRoom({2399, 1000}, true);
    EXPECT_FALSE(editor->hostRoomActive);
    EXPECT_FALSE(sh.roomLayout);
    EXPECT_FALSE(sh.titleBar.brand.compact);
    EXPECT_FALSE(fakes.edit->roomLayout);
    EXPECT_EQ(sh.overlayHost.topInset, 76);
    EXPECT_EQ(editor->getWidth(), 1300);
    EXPECT_EQ(sh.getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
    EXPECT_EQ(settings->getIntValue("ui.window.w"), 1300);

    // Refused rooms: withdrawn, empty, negative, enormous.
    for (const auto& [room, active] : std::vector<std::pair<std::pair<int, int>, bool>>{
             {{2400, 1000}, false}, {{0, 0}, true}, {{-2400, -1000}, true}, {{1000000, 1}, true}, {{16385, 1000}, true}}) {
        editor->setHostRoom(room, active);
        EXPECT_FALSE(editor->hostRoomActive) << room.first << " x " << room.second;
    }
    EXPECT_EQ(editor->getWidth(), 1300);
}

TEST_F(EditorWindow, FitSizeAndTheGrip)
{
    auto& sh = shell();
    // The grip over the four combinations of room and fit.
    struct Case {
        bool room, fit, grip;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const Case& c : cases) {
        editor->setHostRoom(c.room ? std::make_pair(2400, 1000) : std::make_pair(100, 100), c.room);
        editor->setSizeHint({1239, 770}, c.fit);
        EXPECT_EQ(sh.resizeGrip.isVisible(), c.grip) << c.room << " " << c.fit;
    }
    editor->setHostRoom({0, 0}, false);
    editor->setSizeHint({0, 0}, false);
    settings->clear();

    editor->setSizeHint({1239, 770}, true);
    EXPECT_EQ(editor->getWidth(), 1239);
    EXPECT_EQ(editor->getHeight(), 770);
    EXPECT_TRUE(editor->fitActive);
    EXPECT_FALSE(settings->containsKey("ui.window.w"));
    // Sizes without a positive side, or with a side no window can be painted at, are
    // refused; any other is taken as it is, off the aspect or past the limits.
    for (const auto& size : {std::make_pair(0, 0), std::make_pair(-5, -5), std::make_pair(1000000, 1),
                             std::make_pair(16385, 10185), std::make_pair(1239, 0)})
        editor->setSizeHint(size, true);
    EXPECT_EQ(editor->getWidth(), 1239);
    EXPECT_EQ(editor->getHeight(), 770);
    editor->setSizeHint({1239, 700}, true);
    EXPECT_EQ(editor->getBounds().getHeight(), 700);
    editor->setSizeHint({4000, 2486}, true);
    EXPECT_EQ(editor->getWidth(), 4000);
    EXPECT_EQ(editor->getHeight(), 2486);
    EXPECT_FALSE(settings->containsKey("ui.window.w"));
    // Not in force: the size is kept but not taken.
    editor->setSizeHint({1500, 932}, false);
    EXPECT_EQ(editor->getWidth(), 4000);
    EXPECT_EQ(editor->fitSize, std::make_pair(1500, 932));
    EXPECT_FALSE(settings->containsKey("ui.window.w"));
}

TEST_F(EditorWindow, PaintStatistics)
{
    // At 1110 px the shell is scaled, so JUCE paints the editor behind it (an
    // unscaled opaque shell hides the editor's own paint, and nothing is measured).
    editor->setSize(1110, 690);
    juce::Image image(juce::Image::ARGB, 1110, 690, true);
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }
    EXPECT_EQ(editor->paintStats.count, 1);
    EXPECT_DOUBLE_EQ(editor->paintAreaSum, 1110.0 * 690.0);
    EXPECT_FLOAT_EQ(editor->pixelScale, 1.0f);
    EXPECT_LT(editor->paintStartMs, 0.0);
    // A paint over children without an open paint counts nothing.
    juce::Graphics g(image);
    editor->paintOverChildren(g);
    EXPECT_EQ(editor->paintStats.count, 1);
    // The background is palette entry 0 (outside the shell's rounded corner).
    EXPECT_EQ(image.getPixelAt(1109, 0).withAlpha(1.0f), dark(ui::bgDeep));
}

}  // namespace
}  // namespace kv6::test
