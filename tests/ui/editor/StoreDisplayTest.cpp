// The store page in the real standalone editor on the virtual display, with no store
// address set: the library view's request opens it over the shell, the editor's poll
// keeps it, its list says "The store is not available." with the OFFLINE pill up, and
// Escape typed into the window closes it. The page is photographed to build/screenshots.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "RecordingContext.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/store/StorePage.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

class StoreDisplay : public RealEditorFixture {
protected:
    void SetUp() override
    {
        RealEditorFixture::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(48000.0, 512, false, juce::AudioProcessor::wrapperType_Standalone);
        showOnDesktop(*made);
        pumpFor(300);
    }
    ui::store::StorePage* openPage()
    {
        return dynamic_cast<ui::store::StorePage*>(editor->getShell()->storePage.getComponent());
    }
};

TEST_F(StoreDisplay, NoStoreAddressSaysNotAvailable)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->workspace.libraryView != nullptr);
    shell->openStore();
    ui::store::StorePage* page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));
    pumpFor(400);  // a few of the editor's polls
    ASSERT_EQ(openPage(), page);
    EXPECT_FALSE(page->model.catalogOk);
    EXPECT_TRUE(page->statePill.isVisible());
    EXPECT_FALSE(page->backPill.isVisible());
    EXPECT_EQ(page->canvas.emptyMessage(), "The store is not available.");
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-not-available-xvfb.png"));

    // Escape typed into the window: the list is showing, so the page closes.
    ASSERT_TRUE(pumpUntil([&] { return page->hasKeyboardFocus(true); }));
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return openPage() == nullptr; }));
}

}  // namespace
}  // namespace kv6::test
