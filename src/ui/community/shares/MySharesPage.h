#pragma once
// The page on which the user manages what they shared: the profile card with the handle
// and statistics, the SHARED, GOT and LIKED tabs over one table, the problem notice, the
// row menu and the unshare and delete dialogs. Every state it shows lives in the model;
// it fetches nothing itself except through the actions' hooks. Message thread only.
#include "ui/community/CommunityHooks.h"
#include "ui/community/pane/GetButton.h"
#include "ui/community/pane/PieceImages.h"
#include "ui/community/shares/MySharesModel.h"
#include "ui/community/shares/MySharesTexts.h"
#include "ui/community/shares/UnshareDialog.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::community {

// The column rectangles of one row of the My Shares table: eight on SHARED, seven on
// GOT and LIKED, between 18 px margins.
std::vector<juce::Rectangle<int>> mySharesColumns(int tab, juce::Rectangle<int> row);

// The row menu's item ids.
enum RowMenuItem : int { rowMenuView = 1, rowMenuUnshare = 2, rowMenuDelete = 3 };

class MySharesPage : public juce::Component {
public:
    static constexpr int kRowHeight = 54;
    static constexpr int kLoadMoreMargin = 162;

    class ScrollView : public juce::Viewport {
    public:
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged(const juce::Rectangle<int>&) override
        {
            if (onVisibleAreaChanged)
                onVisibleAreaChanged();
        }
    };

    class Table : public juce::Component {
    public:
        explicit Table(MySharesPage& owner);
        int hoveredRow = -1;
        // The message's button as last painted; empty while rows are shown.
        juce::Rectangle<int> messageButton;
        juce::String messageLabel;

        static std::string drumLine(const core::store::community::CatalogItem& kit);
        // The rows of the current tab.
        int rowCount() const;
        // A share row's action pill, empty for action none; the "…" box of a SHARED row.
        juce::Rectangle<int> actionPillBounds(const logic::MineShare& share, int row) const;
        juce::Rectangle<int> moreBox(int row) const;
        // The get facts of a GOT or LIKED kit from the My Shares model, its button's kind
        // and label ("GET AGAIN" for a plain get on GOT), and its bounds.
        GetStatus getStatusOf(const core::store::community::AccountListRow& item) const;
        std::pair<int, std::string> getButtonOf(const core::store::community::AccountListRow& item) const;
        juce::Rectangle<int> getButtonBounds(const core::store::community::AccountListRow& item, int row) const;
        void runShareAction(const std::string& id);
        void pressGetButton(const core::store::community::AccountListRow& item);

        void paint(juce::Graphics& g) override;
        void mouseMove(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseDown(const juce::MouseEvent& event) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        MySharesPage& page;
        // The rows' texts, by row and cell: a few screens of rows.
        mutable PieceImages texts{400};
        void paintShareRow(juce::Graphics& g, const logic::MineShare& share, int row, bool member) const;
        void paintCollectionRow(juce::Graphics& g, const logic::CollectionItem& collection, int row) const;
        void paintAccountRow(juce::Graphics& g, const core::store::community::AccountListRow& item, int row) const;
        void paintMessage(juce::Graphics& g, std::uint8_t loadStatus, const char* emptyText);
    };

    std::function<void()> onBack;
    std::function<void()> onChanged;
    std::function<void(juce::Component&)> onShareMenu;
    std::function<void(std::string const&)> onOpenShare;
    std::function<void(std::string const&)> onOpenCollection;
    std::function<void()> onHandleSaved;
    // The support address for CONTACT SUPPORT; by default the app setting
    // "store.supportAddress". Empty or not a plain address: no support mail is offered.
    std::function<std::string()> supportAddress;

    logic::MySharesModel& model;
    CommunityHooks& hooks;
    juce::StringArray lastTabLabels;
    widgets::K6BackPill backPill;
    std::unique_ptr<widgets::K6SegmentGroup> tabs;
    widgets::K6Button shareButton, profileButton;
    juce::TextEditor handleEditor;
    widgets::K6Button saveButton, cancelButton;
    widgets::K6Button fixButton, shareFixButton, detailsButton, supportButton;
    Table table;
    ScrollView scrollView;
    UnshareDialog unshareDialog;
    UnshareDialog deleteDialog;

    MySharesPage(logic::MySharesModel& model, CommunityHooks& hooks);
    ~MySharesPage() override;

    // Sends one planned fetch through its hook; an empty hook answers at once with the
    // not-wired status.
    void issue(const logic::MySharesModel::Fetch& fetch);
    // Every fetch the model plans now, in order (what the owning pane's issuePending does).
    void issuePending();
    // The pane's seam when it shows the page or asks again: the user's shares wanted, with
    // `firstPages` the first GOT and LIKED pages too, live states refreshed with force,
    // then every planned fetch sent.
    void markWanted(bool firstPages);
    // The clock, download views, installed versions and sign-in flag; `force` also runs
    // the got-time pass.
    void refreshLiveStates(bool force);
    // The page's one refresh step: captions, visibility, dialog texts, layout, repaint.
    void syncTexts();
    // What every handler that changed the model ends with: syncTexts, then onChanged.
    void changed();

    // The tab bar's choice, clamped to 0..2.
    void selectTab(int index);
    // The message's TRY AGAIN.
    void retry();
    // The row menu for an entry at its "…" box (table coordinates); the choice goes to
    // chooseRowMenuItem.
    void showRowMenu(const logic::MySharesModel::Row& row, juce::Rectangle<int> target);
    // A row menu choice by item id (0: dismissed), for a share or a collection.
    void chooseRowMenuItem(int item, const std::string& id, bool isCollection);
    static juce::PopupMenu buildRowMenu(const logic::MySharesModel& model, const logic::MySharesModel::Row& row);

    void beginHandleEdit();
    void saveHandle();
    void cancelHandleEditing();
    void confirmUnshare();
    void confirmDelete();
    void cancelUnshareDialog();
    void cancelDeleteDialog();
    void openFix(const std::string& id);
    void shareFix(const std::string& id);
    void openDetails(const std::string& id);
    // CONTACT SUPPORT: the mail link through the openUrl hook, only to a plain address.
    void mailSupport(const std::string& id);
    bool supportOffered() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The table card's top: 266 with a problem notice, else 184.
    int tableTop() const;

private:
    int liveCounter = 0;
    void loadMoreIfNear();
    void applyMineAnswer(std::uint64_t seq, const core::store::community::CommunityStatus& status,
                         core::store::community::MineAnswer answer);
    void applyListAnswer(std::uint8_t kind, std::uint64_t seq, const core::store::community::CommunityStatus& status,
                         core::store::community::AccountListPage page);
    void afterAnswer();
    void paintStatistics(juce::Graphics& g, int& right) const;
    void paintNotice(juce::Graphics& g, const logic::ShareProblem& problem) const;
};

}  // namespace kv6::ui::community
