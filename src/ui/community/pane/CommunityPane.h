#pragma once
// The Community page of the library view: browses shared kits as a grid with the
// collections rail or as a sortable list, opens a collection's page, a kit's page and My
// Shares, and starts sharing. Every request goes through its hooks record; every answer
// comes back on the message thread into the browse model. Message thread only.
#include "ui/community/CommunityHooks.h"
#include "ui/community/logic/CommunityModel.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/pane/GetButton.h"
#include "ui/community/pane/PaneRules.h"
#include "ui/community/pane/PieceImages.h"
#include "ui/community/shares/MySharesModel.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Chip.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::community {

class CommunityPane : public juce::Component, public juce::Timer, public juce::AsyncUpdater {
public:
    class ScrollView : public juce::Viewport {
    public:
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged(const juce::Rectangle<int>&) override;
    };

    struct GridCard {
        juce::Rectangle<int> bounds;
        std::string id;
        int matchPercent = -1;
    };
    struct GridSection {
        juce::Rectangle<int> titleBounds;
        std::string title, subtitle;
        int kind = 0;  // 1 the matches for the recorded drum
        juce::Rectangle<int> seeAllBounds;
        std::string note;
        juce::Rectangle<int> noteBounds;
        int dividerY = -1;
    };
    struct RailCard {
        juce::Rectangle<int> bounds;
        std::string id;
    };

    class ListHeader : public juce::Component {
    public:
        explicit ListHeader(CommunityPane& owner);
        void paint(juce::Graphics&) override;
        void mouseDown(const juce::MouseEvent&) override;
        CommunityPane& pane;
    };
    class ListCanvas : public juce::Component {
    public:
        explicit ListCanvas(CommunityPane& owner);
        void paint(juce::Graphics&) override;
        void mouseMove(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        // The row's get button for a kit; paint and clicks both use it.
        juce::Rectangle<float> getButtonBounds(int rowY, int width, const std::string& id) const;
        // A press at a canvas point, as mouseDown runs it.
        void pressAt(juce::Point<int> p);
        CommunityPane& pane;
        int hoverRow = -1;
        // The largest dynamic-group count of the list, for the rows' bars: kept while the
        // list and the store keep their sizes (refreshMatches forgets it).
        std::uint32_t listMaxDynamics();
        void forgetMaxDynamics();

    private:
        void paintRowShapes(juce::Graphics& g, const core::store::community::CatalogItem& kit, int y,
                            const ListColumns& cols, std::uint32_t maxDyn, bool playing, int kind, int percent,
                            const std::string& label, juce::Rectangle<float> button) const;
        void paintRowTexts(juce::Graphics& g, const core::store::community::CatalogItem& kit, int y,
                           const ListColumns& cols, int scoreRole, const std::string& scoreText) const;
        // Each row's texts, by kit id: a few screens of rows.
        PieceImages rows{96};
        widgets::CacheKey rowKey;
        // The get buttons' labels, by label, kind and width: a few kinds of button.
        PieceImages labels{16};
        widgets::CacheKey labelKey;
        std::uint32_t maxDyn = 1;
        std::size_t maxDynIds = static_cast<std::size_t>(-1), maxDynItems = static_cast<std::size_t>(-1);
    };
    class GridCanvas : public juce::Component {
    public:
        explicit GridCanvas(CommunityPane& owner);
        void paint(juce::Graphics&) override;
        void mouseMove(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        void paintSections(juce::Graphics& g);
        void paintCard(juce::Graphics& g, const GridCard& card, bool hovered);
        juce::Rectangle<int> getButtonBounds(const GridCard& card) const;
        void pressAt(juce::Point<int> p);
        CommunityPane& pane;
        int hoverCard = -1;
        // Each card's wave band, by kit id.
        PieceImages bands{160};
        widgets::CacheKey bandKey;
        // Each card's name, maker and figures, by kit id.
        PieceImages texts{160};
        widgets::CacheKey textKey;
    };
    class Rail : public juce::Component {
    public:
        explicit Rail(CommunityPane& owner);
        void paint(juce::Graphics&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void pressAt(juce::Point<int> p);
        CommunityPane& pane;
    };

    CommunityPane();
    ~CommunityPane() override;

    std::function<void()> onSubPageChanged;
    std::function<void(const juce::String&)> onSearchTextSet;
    std::function<void(const juce::String&)> onSearchHintChanged;
    juce::Rectangle<int> retryBounds, shareBounds;
    std::vector<RailCard> railCards;
    logic::CommunityModel model;
    CommunityHooks hooks;
    logic::MySharesModel mySharesModel;
    bool live = false;
    bool lastSubPage = false;
    int hookSync = 0;
    std::set<std::string> installedIds;
    std::string playingAddress;
    juce::String searchHint;
    std::map<std::string, int> laneRequests;
    std::array<std::unique_ptr<widgets::K6Chip>, 7> drumChips;
    widgets::K6SegmentGroup layoutSwitch{{"GRID", "LIST"}, 2, "Grid or list"};
    widgets::K6Chip sortChip{"SORT"}, filtersChip{"FILTERS"}, mySharesChip{"MY SHARES"};
    widgets::K6Button shareButton{"+ SHARE A ZEM"}, sharePill{"SHARING"};
    std::uint8_t pillKind = 0;
    std::string pillText;
    widgets::K6BackPill backPill{"Community", "Back to the Community"};
    bool mySharesShown = false, returnToMyShares = false;
    std::vector<GridCard> gridCards;
    std::vector<GridSection> gridSections;
    juce::Rectangle<int> gridPanel, listPanel, resultsStrip;
    GridCanvas gridCanvas{*this};
    ScrollView gridView;
    Rail rail{*this};
    ListHeader listHeader{*this};
    ListCanvas listCanvas{*this};
    ScrollView listView;
    std::uint32_t mySharesRefreshMs = 0;

    // The full pages the pane covers itself with: the kit's page (with its report dialog)
    // and My Shares, built with the pane over its models and hooks; a test may hand in
    // others. Each is hidden until shown.
    void setDetailPage(std::unique_ptr<juce::Component> page);
    void setMySharesPage(std::unique_ptr<juce::Component> page);
    juce::Component* detailPage() const { return detail.get(); }
    juce::Component* mySharesPage() const { return myShares.get(); }
    // Set with the My Shares page: marks the user's shares (and, with `firstPages`, the
    // first GOT and LIKED pages) wanted again and refreshes its live states with force.
    std::function<void(bool firstPages)> onMySharesWanted;
    // Plans and sends the My Shares fetches, after the browse ones.
    std::function<void()> issueMyShares;
    // The page's tick while My Shares is shown.
    std::function<void()> onMySharesTick;
    // Copies the handle and the share ids of My Shares into the browse model.
    std::function<void(logic::CommunityModel&)> onHandleSaved;
    // The milliseconds clock (juce's by default); tests set their own.
    std::function<std::uint32_t()> nowMs;

    // Shown by the owner: live, stale data, synced with force, the 100 ms timer. Hidden:
    // not live, timer stopped. Message thread.
    void showPane();
    void hidePane();
    // The search box's text, cut to 64 code points, due 350 ms from now.
    void setSearchInput(const juce::String& text);

    // The common tail of every change: fetches, the match side, the sub-page report.
    void afterBrowseClick();
    // Sends every fetch the model now wants, while live and shown.
    void issuePending();
    // Sends one planned fetch; its answer holds only a weak reference to the pane.
    void issue(const logic::CommunityModel::Fetch& fetch);
    // Rebuilds the hint, the header, the cards and sections, then lays out and repaints.
    void refreshMatches();
    void syncHeader();
    // {known empty, decided} of the list the page shows.
    std::pair<bool, bool> statusState() const;
    // The hooks' facts into the model: sign-in, installed ids (every tenth call unless
    // forced), download views of the kits on screen, the playing preview.
    void setRecordedDrum(bool force);
    void markStale(std::uint32_t now);

    // Actions.
    void pressRetry();
    void pressShareZem();
    void pressDrumChip(int k);
    void pressLayout(int segment);
    void showSortMenu();
    void showFiltersMenu();
    void pressShare(juce::Component* anchor);
    void openMyShares();
    void closeMyShares();
    void backFromCollection();
    void backFromDetail();
    void openShareFromMyShares(const std::string& id);
    void openCollectionFromMyShares(const std::string& id);
    void handleSaved();
    void getOrLoad(const std::string& id, bool load);
    void toggleAudition(const std::string& address);
    std::string auditioningAddress() const { return playingAddress; }
    void searchFor(const std::string& text);
    void pressGetAll();
    GetAllState getAllStateNow() const { return getAllState(model); }
    juce::Rectangle<int> getAllBoundsNow() const;
    void maybeLoadMore(ScrollView& view);
    void repaintAll();

    // The results strip.
    std::string resultsCaptionNow() const { return resultsCaption(model); }
    int resultsCaptionWidth() const;
    struct FilterPill {
        int section = 0, value = 0;
        juce::Rectangle<int> bounds;
    };
    std::vector<FilterPill> filterPills() const;
    juce::Rectangle<int> clearBounds() const;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void resized() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void pressAt(juce::Point<int> p);
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void buildPages();
    juce::Component& menuParent();
    // Shows a menu at a header control; a chosen item goes to `answer`, then the
    // after-click steps run, unless the pane has gone.
    void showMenuAt(juce::PopupMenu menu, juce::Component& target, bool (*answer)(logic::CommunityModel&, int));
    std::uint32_t now() const;
    std::unique_ptr<juce::Component> detail, myShares;
    std::shared_ptr<CommunityPane*> self;
};

// The rail's message for an empty collections list by its status, and a card's sub-line
// ("1,234 ZEMs · by handle"). Any thread.
std::string railMessage(std::uint8_t status);
std::string railSubLine(const core::store::community::CollectionItem& collection);
// The four cards of a row: width max(120, (W - 78) / 4), x = 18 + i (width + 14),
// height 252, rows 266 apart. Any thread.
juce::Rectangle<int> gridCardBounds(int canvasWidth, int index, int top);
// "Search 1,204 community ZEMs, creators or tags", or without a known count
// "Search community ZEMs, creators or tags". Any thread.
std::string communitySearchPlaceholder(std::optional<std::uint64_t> count);

}  // namespace kv6::ui::community
