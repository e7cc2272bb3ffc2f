// The LIBRARY page's import progress banner in the real editor window on the virtual
// display: the runner's progress shows below the page's top with its STOP, a click on
// STOP through the X server reaches the editor's stop-import hook, and the banner goes
// when the import ended. The shown banner is photographed to build/screenshots. Also
// MATCH's tag chips and heatmap switch clicked in the window.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "library/hub/LibraryServices.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/LibraryPageView.h"

namespace kv6::test {
namespace {

class ImportBannerDisplay : public RealEditorFixture {};

TEST_F(ImportBannerDisplay, ProgressShowsAndStopReachesTheRunner)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    openEditor(48000.0, 256);
    ASSERT_NE(editor, nullptr);
    editor->stopTimer();  // the tick would show the idle runner's progress instead
    showOnDesktop(*made);
    ui::shell::ShellEditor* shell = editor->getShell();
    ui::library::LibraryPageView* page = editor->libraryPageView();
    ASSERT_NE(page, nullptr);
    clickLibraryTab(*made, *shell);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));

    core::ImportRunner::ProgressView running;
    running.running = true;
    running.total = 40;
    running.done = 10;
    running.imported = 10;
    editor->showImportProgress(running);
    auto& banner = page->importBanner;
    ASSERT_TRUE(pumpUntil([&] { return banner.isShowing() && banner.primaryButton.isShowing(); }));
    EXPECT_EQ(banner.getHeight(), 64);
    EXPECT_EQ(banner.getBounds(), page->layoutFor(page->getWidth(), page->getHeight()).importBanner);
    const juce::File shot = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("library-import-banner.png");
    const juce::Rectangle<int> inWindow = made->getLocalArea(page, banner.getBounds());
    const juce::Image image = shootShownWindowUntil(*made, shot, [&](const juce::Image& i) {
        return pixelsOffBackground(i, inWindow.reduced(8), inWindow.getX() + 2) > 0;
    });
    ASSERT_TRUE(image.isValid());

    // STOP through the X server: the editor's hook, then the page's text as it stops.
    const auto stop = page->onStopImport;
    ASSERT_TRUE(stop);
    int stops = 0;
    page->onStopImport = [&] {
        ++stops;
        stop();
    };
    const juce::Point<int> button = made->getLocalArea(&banner.primaryButton, banner.primaryButton.getLocalBounds()).getCentre();
    runCommand({"xdotool", "mousemove", "--window", windowIdOf(*made), juce::String(button.x), juce::String(button.y),
                "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; })) << "the click on STOP did not reach the hook";
    // The idle runner's progress (what stopping leads to): the banner goes.
    ASSERT_TRUE(pumpUntil([&] { return !banner.isVisible(); }));
    EXPECT_TRUE(page->layoutFor(page->getWidth(), page->getHeight()).importBanner.isEmpty());
}

// MATCH's tag chips and the map's heatmap switch clicked through the X server on the
// crash lane: the chip narrows the list by the cymbal tags and is stored, the switch
// turns the heatmap off and the category group lights in its group colours.
TEST_F(ImportBannerDisplay, TagChipAndHeatmapSwitchClickedInTheWindow)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    openEditor(48000.0, 256);
    ASSERT_NE(editor, nullptr);
    showOnDesktop(*made);
    ui::shell::ShellEditor* shell = editor->getShell();
    ui::library::LibraryPageView* page = editor->libraryPageView();
    ASSERT_NE(page, nullptr);
    auto* edit = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get());
    ASSERT_NE(edit, nullptr);
    edit->view.model.selectLane(5);
    clickLibraryTab(*made, *shell);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));
    ui::library::LibraryViewModel* model = page->attachedLibrary();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->tagChips[1]->isShowing() && model->currentClass == 5; }));
    const auto click = [&](juce::Component& c) {
        const juce::Point<int> at = made->getLocalArea(&c, c.getLocalBounds()).getCentre();
        runCommand({"xdotool", "mousemove", "--window", windowIdOf(*made), juce::String(at.x), juce::String(at.y),
                    "click", "1"});
    };
    click(*page->tagChips[1]);
    ASSERT_TRUE(pumpUntil([&] { return model->filterBits[4] == 2u; })) << "the click on the chip did not reach it";
    EXPECT_EQ(shell->viewState.settings->getIntValue("ui.library.chips.cymbal"), 2);
    EXPECT_TRUE(page->tagChips[1]->getToggleState());
    ASSERT_NE(page->mainMap.heatmapToggle, nullptr);
    ASSERT_TRUE(page->mainMap.heatmap);
    click(*page->mainMap.heatmapToggle);
    ASSERT_TRUE(pumpUntil([&] { return !page->mainMap.heatmap; })) << "the click on the switch did not reach it";
    EXPECT_FALSE(shell->viewState.settings->getBoolValue("ui.library.mapHeatmap", true));
    EXPECT_TRUE(page->categoryGroup.onColors(page->categoryGroup.selected).has_value());
    const juce::File shot = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("library-match-tags.png");
    const juce::Rectangle<int> row = made->getLocalArea(page, page->tagChips[0]->getBounds().getUnion(page->tagChips[5]->getBounds()));
    const juce::Image image = shootShownWindowUntil(*made, shot, [&](const juce::Image& i) {
        return pixelsOffBackground(i, row, row.getX() - 4) > 0;
    });
    ASSERT_TRUE(image.isValid());
}

}  // namespace
}  // namespace kv6::test
