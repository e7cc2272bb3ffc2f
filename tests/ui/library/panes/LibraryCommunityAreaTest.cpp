// The library page's Community area: offered only with a page and while the community is
// shown, the third segment of the view radio, the page alone in the content area, the
// owner told of each show and hide, and the search field's text handed to the page.
#include "WidgetTest.h"

#include "ui/library/LibraryPageView.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::test {
namespace {

class LibraryCommunityArea : public WidgetTest {};

TEST_F(LibraryCommunityArea, TheCommunityPageTakesTheContentAreaWhileOffered)
{
    ui::library::LibraryPageView page;
    page.setSize(1480, 920);
    page.setVisible(true);
    std::vector<bool> shown;
    std::vector<juce::String> searched;
    page.onCommunityPaneShown = [&](bool on) { shown.push_back(on); };
    page.onCommunitySearch = [&](const juce::String& t) { searched.push_back(t); };
    auto area = std::make_unique<juce::Component>();
    auto* community = area.get();
    page.setCommunityPane(std::move(area));
    // Not offered yet: two segments, and asking for the community shows MATCH.
    EXPECT_EQ(page.viewRadio.segmentCount, 2);
    page.viewRadio.onViewMode("community");
    EXPECT_EQ(page.pageName(), "map");
    EXPECT_FALSE(community->isVisible());
    page.communityShown = true;
    page.refresh();
    EXPECT_EQ(page.viewRadio.segmentCount, 3);
    page.viewRadio.onViewMode("community");
    EXPECT_EQ(page.pageName(), "community");
    EXPECT_TRUE(community->isVisible());
    EXPECT_FALSE(page.mainMap.isVisible() || page.rankedPane.isVisible() || page.browseMap.isVisible()
                 || page.fileBrowser.isVisible());
    EXPECT_EQ(community->getBounds(), page.layoutFor(1480, 920).community);
    EXPECT_EQ(community->getBounds(), juce::Rectangle<int>(18, 96, 1444, 810));
    EXPECT_EQ(page.viewRadio.selected, 2);
    EXPECT_TRUE(page.communityInFront());
    page.searchBox.onTextChanged("snare");
    EXPECT_EQ(searched, std::vector<juce::String>{"snare"});
    EXPECT_EQ(page.mainModel.searchText, "");
    // No longer offered: the page goes back to MATCH and the owner hears it hide.
    page.communityShown = false;
    page.refresh();
    EXPECT_EQ(page.viewRadio.segmentCount, 2);
    EXPECT_EQ(page.pageName(), "map");
    EXPECT_FALSE(community->isVisible());
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kv6::test
