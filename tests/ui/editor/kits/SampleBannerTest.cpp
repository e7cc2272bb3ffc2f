// The TRIGGER page's sample pane holds the editor's second included-library banner: the
// stacked layout, in the pane's banner place and filling it, with the LIBRARY page
// banner's three actions. The pane gives it the stacked height for its width and shows
// it only while the edit lock is on and the banner has something to show.
#include "WidgetTest.h"
#include "support/TableProcessor.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/LibraryPageView.h"

namespace kv6::test {
namespace {

class SampleBanner : public WidgetTest {
protected:
    TableProcessor processor;
};

TEST_F(SampleBanner, TheStackedBannerFillsThePanesPlaceWhileTheEditLockIsOn)
{
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    editor->stopTimer();
    auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    auto* library = dynamic_cast<ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(library, nullptr);
    ui::edit::SamplePane& pane = *page->view.samplePane;
    ui::library::IncludedLibraryBanner* banner = editor->sampleBanner.get();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->compact);
    EXPECT_EQ(banner->getParentComponent(), &pane.banner);
    // Its clicks are the page banner's actions (the sync gives both the same content).
    EXPECT_TRUE(banner->onPrimary && banner->onPause && banner->onClose);
    ASSERT_TRUE(pane.bannerHeightFor != nullptr);

    ui::library::BannerState offered;
    offered.visible = offered.primaryEnabled = true;
    offered.title = "Included ZEM library";
    offered.detail = "Download the full included ZEM library";
    offered.buttonLabel = "DOWNLOAD";
    ASSERT_TRUE(banner->setState(offered));
    pane.bannerWanted = true;
    pane.setSize(360, 720);
    EXPECT_FALSE(pane.banner.isVisible());  // not locked

    struct Row {
        bool locked, wanted, shown;
    };
    for (const Row& row : {Row{true, true, true}, Row{true, false, false}, Row{false, true, false}}) {
        pane.bannerWanted = row.wanted;
        pane.setEditLock(!row.locked);
        pane.setEditLock(row.locked);
        EXPECT_EQ(pane.banner.isVisible(), row.shown) << row.locked << row.wanted;
    }
    pane.bannerWanted = true;
    pane.setEditLock(true);
    const int W = pane.banner.getWidth();
    ASSERT_GT(W, 28);
    const auto m = banner->layoutForWidth(W);
    EXPECT_EQ(pane.banner.getHeight(), m.height);
    EXPECT_EQ(banner->getBounds(), pane.banner.getLocalBounds());
    // The stacked rows: the button row below a detail of one or two lines, no bar.
    EXPECT_TRUE(m.buttonRowY == 55 || m.buttonRowY == 72) << m.buttonRowY;
    EXPECT_EQ(m.progressY, -1);
    const int p = std::min(W - 28, banner->primaryButton.idealWidth());
    EXPECT_EQ(banner->primaryButton.getBounds(), juce::Rectangle<int>(W - p - 14, m.buttonRowY, p, 30));

    // A running download adds the bar and a taller banner: the pane makes room.
    ui::library::BannerState running = offered;
    running.buttonLabel = {};
    running.primaryEnabled = false;
    running.pauseVisible = true;
    running.progress = 0.37f;
    ASSERT_TRUE(banner->setState(running));
    pane.resized();
    EXPECT_EQ(pane.banner.getHeight(), banner->layoutForWidth(W).height);
    EXPECT_EQ(pane.banner.getHeight(), m.height + 10);
    EXPECT_EQ(banner->getBounds(), pane.banner.getLocalBounds());
}

}  // namespace
}  // namespace kv6::test
