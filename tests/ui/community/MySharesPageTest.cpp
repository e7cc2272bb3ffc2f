// The My Shares page over recorded hooks, without a display: fetches and their answers,
// live states, the handle edit machine, the confirmations, the notice's support mail, and
// its geometry painted into a recorder at the recorded rectangles.
#include "MySharesFixture.h"
#include "WidgetTest.h"

#include "ui/community/shares/MySharesPage.h"
#include "ui/community/service/OpenUrl.h"
#include "ui/community/shares/MySharesPaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kv6::test {
namespace my_shares_page_test {

using namespace kv6::ui::community;
using namespace kv6::test::my_shares;
using logic::MySharesModel;
using Kind = cs::CommunityStatus::Kind;
using State = cs::ShareState;

// Hooks that record every call and keep the completions for the test to answer.
struct RecordedHooks {
    // The page works on this very object, not a copy, so a test can replace or null a hook after
    // SetUp and the next request sees the change.
    CommunityHooks hooks;
    // A request counts as in flight until the test calls its completion. Keeping the completions
    // lets a test answer late, answer with a failure, or never answer.
    std::vector<CommunityHooks::Done<cs::MineAnswer>> mine;
    std::vector<std::pair<std::string, CommunityHooks::Done<std::string>>> handles;
    // Each entry pairs the id that was sent with its completion, so a test can check the target
    // first and then decide the outcome.
    std::vector<std::pair<std::string, CommunityHooks::StatusDone>> unshares, deletes;
    std::vector<std::string> urls, newVersions, fixes, details;
    std::vector<std::string> downloadAsked;
    int signIns = 0;
    // A fixed clock that moves only when a test assigns it, which keeps time-dependent results the
    // same on every run.
    unsigned long long now = 1741435200;

    // The lambdas capture this, so a RecordedHooks must stay where it was built: the hooks of a
    // copy would still record into the original.
    RecordedHooks()
    {
        hooks.fetchMine = [this](CommunityHooks::Done<cs::MineAnswer> done) { mine.push_back(std::move(done)); };
        hooks.setHandle = [this](std::string h, CommunityHooks::Done<std::string> done) {
            handles.emplace_back(std::move(h), std::move(done));
        };
        hooks.unshare = [this](std::string id, CommunityHooks::StatusDone done) {
            unshares.emplace_back(std::move(id), std::move(done));
        };
        // This copies the recorder, so unsharing a share and unsharing a collection both land in
        // unshares. Replacing hooks.unshare later leaves the collection hook as it is.
        hooks.unshareCollection = hooks.unshare;
        hooks.deleteShare = [this](std::string id, CommunityHooks::StatusDone done) {
            deletes.emplace_back(std::move(id), std::move(done));
        };
        hooks.openUrl = [this](const std::string& url) { urls.push_back(url); };
        hooks.shareNewVersion = [this](std::string id, std::string) { newVersions.push_back(id); };
        hooks.fixShare = [this](std::string id, std::string, std::optional<cs::Refusal>) { fixes.push_back(id); };
        hooks.showShareDetails = [this](std::string id, std::string, cs::ShareState, std::optional<cs::Refusal>) {
            details.push_back(id);
        };
        hooks.nowSeconds = [this] { return now; };
        hooks.showSignIn = [this] { ++signIns; };
    }
};

// Each test gets a fresh model and a 1000 by 700 page over it. The page sends through the recorded
// hooks, and the test plays the server by calling the kept completions.
class MySharesPageTest : public WidgetTest {
protected:
    // The order of these members matters: they are destroyed in reverse, so the page goes before
    // the model and the hooks it was built on.
    RecordedHooks recorded;
    MySharesModel model;
    std::unique_ptr<MySharesPage> page;
    int changes = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        page = std::make_unique<MySharesPage>(model, recorded.hooks);
        page->onChanged = [this] { ++changes; };
        // Without this the page would fall back to the app setting, which is empty in a test, and
        // the support button would never be offered.
        page->supportAddress = [] { return std::string("help@kolvaren.example"); };
        page->setSize(1000, 700);
    }

    // Runs one whole fetch of the shares: asks, takes the recorded completion and answers it with
    // a 200. The ASSERT inside only leaves this helper, so a calling test goes on after a failure
    // here.
    void answerMine(std::vector<cs::MyShare> rows, std::vector<cs::CollectionItem> collections = {},
                    std::string handle = "drummer")
    {
        // The first load is wanted without asking. Once an answer has arrived the wish must be set
        // by hand, or issuePending would send nothing and the ASSERT below would fail.
        if (model.mineLoaded) model.mineWanted = true;
        page->issuePending();
        ASSERT_FALSE(recorded.mine.empty());
        cs::MineAnswer answer;
        answer.handle = std::move(handle);
        answer.shares = std::move(rows);
        answer.collections = std::move(collections);
        // The completion is taken out and the list emptied before it runs, so a fetch started by
        // the answer itself would be recorded cleanly, not into a list still in use.
        auto done = std::move(recorded.mine.back());
        recorded.mine.clear();
        done(cs::CommunityStatus::make(Kind::Ok, 200), std::move(answer));
    }
};

// Fill ops in a colour whose bounds are `box` within half a pixel.
bool filledAt(const RecordingContext& context, juce::Colour colour, juce::Rectangle<float> box)
{
    // Position and size are compared one by one, each with a tolerance just over half a pixel, so
    // antialiasing and rounding don't fail the match but a shift of a whole pixel does.
    for (const auto* op : context.inColour(colour))
        if (std::abs(op->rect.getX() - box.getX()) < 0.6f && std::abs(op->rect.getY() - box.getY()) < 0.6f
            && std::abs(op->rect.getWidth() - box.getWidth()) < 0.6f
            && std::abs(op->rect.getHeight() - box.getHeight()) < 0.6f)
            return true;
    return false;
}

TEST_F(MySharesPageTest, NotWiredHooksAnswerAtOnceAsNotAvailable)
{
    // A null hook must count as an answer, not as a request under way: with no completion ever to
    // come, a flag left in flight would block every later try.
    recorded.hooks.fetchMine = nullptr;
    model.mineWanted = true;
    page->issuePending();
    EXPECT_FALSE(model.mineInFlight);
    EXPECT_EQ(model.mineState, 3);
    EXPECT_GE(changes, 1);
    page->table.setSize(900, 300);
    const auto table = record(page->table);
    // The needle has no spaces and a question mark where the typographic apostrophe stands; the
    // other findText calls in these tests follow the same form.
    EXPECT_NE(table.findText("TheCommunityisn?tavailablerightnow."), nullptr) << table.dump();
    EXPECT_EQ(page->table.messageLabel, "TRY AGAIN");
    // TRY AGAIN wants the shares again.
    page->table.mouseDown(mouseAt(page->table, page->table.messageButton.getCentre().toFloat()));
    EXPECT_TRUE(model.mineWanted);

    // List pages count from 1, and 0 means that no page is wanted.
    model.gotPageWanted = 1;
    recorded.hooks.fetchAccountList = nullptr;
    page->issuePending();
    EXPECT_EQ(model.got.state, 3);
    EXPECT_FALSE(model.got.inFlight);
}

TEST_F(MySharesPageTest, OpeningAsksForTheSharesAndTheFirstListPages)
{
    std::vector<std::pair<cs::AccountList, unsigned>> asked;
    // The completion is ignored on purpose, so both list requests stay in flight and the second
    // markWanted below has something to hold it back.
    recorded.hooks.fetchAccountList = [&](cs::AccountList list, unsigned page, CommunityHooks::Done<cs::AccountListPage>) {
        asked.emplace_back(list, page);
    };
    page->markWanted(true);
    EXPECT_EQ(recorded.mine.size(), 1u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(cs::AccountList::Got, 1u));
    EXPECT_EQ(asked[1], std::make_pair(cs::AccountList::Liked, 1u));
    page->markWanted(true);  // all three still in flight: nothing more is sent
    EXPECT_EQ(recorded.mine.size(), 1u);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(MySharesPageTest, AnswersForAGonePageAreDropped)
{
    page->issuePending();
    ASSERT_EQ(recorded.mine.size(), 1u);  // the automatic first load
    // The page dies with its request still open. The late completion must notice this and leave
    // the model alone; the model outlives the page here, so the test can look at it.
    page.reset();
    recorded.mine[0](cs::CommunityStatus::make(Kind::Ok, 200), {});
    EXPECT_FALSE(model.mineLoaded);
}

// Two rhythms are checked together: the clock in the model moves only when the minute changes,
// while installed versions are asked for on a forced call, on every tenth call after it, and after
// a download ends.
TEST_F(MySharesPageTest, LiveStatesRefreshByTheMinuteAndEveryTenthCall)
{
    int installedAsked = 0;
    logic::DownloadView view;
    recorded.hooks.downloadView = [&](const std::string&) { return view; };
    // The list holds a single item, so this counter equals the number of passes over the installed
    // versions.
    recorded.hooks.installedVersion = [&](const std::string&) -> std::optional<unsigned long long> {
        ++installedAsked;
        return 2ULL;
    };
    model.got.items = {gotRow("g1")};
    recorded.now = 119;
    page->refreshLiveStates(true);
    // Second 119 lies in minute 1, since 119 / 60 rounds down to 1. Second 179 below lies in
    // minute 2, so the clock moves; 150 is also in minute 2, so it stays at 179.
    EXPECT_EQ(model.clockSeconds, 119u);
    EXPECT_EQ(installedAsked, 1);
    EXPECT_EQ(model.installedVersions.at("g1"), 2u);
    recorded.now = 179;  // the same minute as 120..179 vs 119: a new minute
    page->refreshLiveStates(false);
    EXPECT_EQ(model.clockSeconds, 179u);
    recorded.now = 150;
    page->refreshLiveStates(false);
    EXPECT_EQ(model.clockSeconds, 179u);  // minute 2 both times
    // The two calls above and these seven make nine, one short of the next pass.
    for (int i = 0; i < 7; ++i) page->refreshLiveStates(false);
    EXPECT_EQ(installedAsked, 1);  // nine calls since the forced one
    page->refreshLiveStates(false);
    EXPECT_EQ(installedAsked, 2);  // the tenth
    view = {5, 100};  // an installed download makes the next call do the pass
    page->refreshLiveStates(false);
    // The download view is taken over on an ordinary call, without waiting for a pass.
    EXPECT_EQ(model.downloadViews.at("g1"), view);
    page->refreshLiveStates(false);
    // The finished download brought the third pass forward, long before ten more calls had gone
    // by.
    EXPECT_EQ(installedAsked, 3);
    EXPECT_TRUE(model.gotTimes.empty());
}

TEST_F(MySharesPageTest, HandleEditMachine)
{
    // An account without a handle: the profile button then offers to choose one instead of editing
    // the profile.
    answerMine({share("k1", "A", State::Live)}, {}, "");
    EXPECT_EQ(model.handleState, 1);
    EXPECT_TRUE(page->profileButton.isVisible());
    EXPECT_EQ(page->profileButton.getButtonText(), "CHOOSE A HANDLE");
    page->profileButton.onClick();
    EXPECT_TRUE(model.handleEditing);
    EXPECT_TRUE(page->handleEditor.isVisible());
    EXPECT_FALSE(page->profileButton.isVisible());

    // A handle with control characters is never sent; its problem shows until the next try.
    page->handleEditor.setText("bad\x01name", true);
    // The escape in the text above ends at the n, which is not a hex digit, so the handle holds
    // the single control character 1 followed by name.
    page->saveHandle();
    EXPECT_TRUE(recorded.handles.empty());
    EXPECT_EQ(model.handleLocalProblem, "A handle can't hold control characters.");
    page->handleEditor.setText("  ringo ", true);
    page->saveHandle();
    page->saveHandle();  // pressed twice: one request
    ASSERT_EQ(recorded.handles.size(), 1u);
    // The blanks around the typed text are trimmed before sending.
    EXPECT_EQ(recorded.handles[0].first, "ringo");
    EXPECT_TRUE(model.handleLocalProblem.empty());
    // The button stays disabled while the save is in flight; the guard against a second request
    // must also hold for a direct call to saveHandle, as made above.
    EXPECT_FALSE(page->saveButton.isEnabled());
    int saved = 0;
    page->onHandleSaved = [&] { ++saved; };
    // A failed save keeps the editor open with its text, so the next saveHandle sends again
    // without retyping.
    recorded.handles[0].second(cs::CommunityStatus::make(Kind::Unavailable, 404), {});
    EXPECT_EQ(model.handleProblem, kHandleSaveUnavailableText);
    EXPECT_TRUE(model.handleEditing);
    page->saveHandle();
    ASSERT_EQ(recorded.handles.size(), 2u);
    recorded.handles[1].second(cs::CommunityStatus::make(Kind::Ok, 200), "ringo");
    // The callback ran for the successful answer only; the failed one before it left the count at
    // 0.
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(model.handleEditing);
    EXPECT_FALSE(page->handleEditor.isVisible());
    EXPECT_EQ(page->profileButton.getButtonText(), "EDIT PROFILE");

    // Escape while editing cancels; otherwise it goes back.
    int backs = 0;
    page->onBack = [&] { ++backs; };
    page->beginHandleEdit();
    EXPECT_TRUE(page->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(model.handleEditing);
    EXPECT_EQ(backs, 0);
    EXPECT_TRUE(page->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(backs, 1);
    // Only a bare Escape is taken. With a modifier, or with another key, the press is returned as
    // unhandled so that something else can use it.
    EXPECT_FALSE(page->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(page->keyPressed(juce::KeyPress('a')));
}

TEST_F(MySharesPageTest, AConfirmPressedTwiceSendsOnce)
{
    answerMine({share("k1", "Kit", State::Live), share("k2", "Other", State::Live)});
    page->chooseRowMenuItem(rowMenuUnshare, "k1", false);
    ASSERT_TRUE(page->unshareDialog.isVisible());
    EXPECT_EQ(page->unshareDialog.title, juce::String::fromUTF8("Unshare \xE2\x80\x9CKit\xE2\x80\x9D?"));
    // One press goes through the button and one straight to the method, so the single request
    // shows that the guard sits in confirmUnshare and not just in the disabled button.
    page->unshareDialog.confirmButton.onClick();
    page->confirmUnshare();
    ASSERT_EQ(recorded.unshares.size(), 1u);
    EXPECT_FALSE(page->unshareDialog.confirmButton.isEnabled());
    page->cancelUnshareDialog();  // not while it is being sent
    EXPECT_TRUE(page->unshareDialog.isVisible());
    // A failure leaves the dialog open with its reason and lifts the guard, which lets the next
    // confirm send a second request.
    recorded.unshares[0].second(cs::CommunityStatus::make(Kind::Offline));
    EXPECT_TRUE(page->unshareDialog.isVisible());
    EXPECT_EQ(page->unshareDialog.error,
              juce::String::fromUTF8("You\xE2\x80\x99re offline. Nothing was unshared. Try again when you\xE2\x80\x99re connected."));
    page->confirmUnshare();
    ASSERT_EQ(recorded.unshares.size(), 2u);
    recorded.unshares[1].second(cs::CommunityStatus::make(Kind::Ok, 200));
    EXPECT_FALSE(page->unshareDialog.isVisible());
    // The row changes as soon as the answer arrives, and a new fetch is wanted as well, so the
    // list ends up with what the server holds.
    EXPECT_EQ(model.rows[0].state, State::Unshared);
    EXPECT_TRUE(model.mineWanted);

    // A dismissed menu and a view choice change nothing; view opens the share.
    const int before = changes;
    // A popup menu reports 0 when it is dismissed without a choice, so no real item may use 0 as
    // its id.
    page->chooseRowMenuItem(0, "k2", false);
    std::vector<std::string> opened;
    page->onOpenShare = [&](const std::string& id) { opened.push_back(id); };
    page->chooseRowMenuItem(rowMenuView, "k2", false);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(opened, std::vector<std::string>{"k2"});

    // Delete without its hook: the not-available text at once, the dialog stays.
    recorded.hooks.deleteShare = nullptr;
    page->chooseRowMenuItem(rowMenuDelete, "k2", false);
    ASSERT_TRUE(page->deleteDialog.isVisible());
    page->confirmDelete();
    EXPECT_EQ(page->deleteDialog.error,
              juce::String::fromUTF8("The Community isn\xE2\x80\x99t available right now. Nothing was deleted."));
    // With no request open, Escape in the dialog closes it; the failed delete must not have left
    // it marked as sending.
    page->deleteDialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(page->deleteDialog.isVisible());
}

// The menu is built without showing it, and its items are compared in order with their enabled
// flags. In the pair passed to buildRowMenu, 0 or 1 first picks shares or collections, and the
// second number is the index.
TEST_F(MySharesPageTest, RowMenuItems)
{
    answerMine({share("k1", "Kit", State::Unshared)}, {collection("c1", "Col")});
    const auto names = [](const juce::PopupMenu& menu) {
        std::vector<std::pair<std::string, bool>> out;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
            const auto& item = it.getItem();
            // A separator has no text, so it is written as a dash; its flag is true because a menu
            // item starts out enabled.
            out.emplace_back(item.isSeparator ? "-" : item.text.toStdString(), item.isEnabled);
        }
        return out;
    };
    using Items = std::vector<std::pair<std::string, bool>>;
    // This share is already unshared, so viewing and unsharing are greyed out and only deleting is
    // left.
    EXPECT_EQ(names(MySharesPage::buildRowMenu(model, {0, 0})),
              (Items{{"View in Community", false}, {"Unshare\xE2\x80\xA6", false}, {"-", true}, {"Delete\xE2\x80\xA6", true}}));
    EXPECT_EQ(names(MySharesPage::buildRowMenu(model, {1, 0})),
              (Items{{"View in Community", false},
                     {"Unshare collection\xE2\x80\xA6", true},
                     {"-", true},
                     {"Delete collection\xE2\x80\xA6", true}}));
}

TEST_F(MySharesPageTest, SupportMailOnlyToAPlainAddress)
{
    answerMine({share("abc123", "Caf\xC3\xA9 Kit", State::Removed)});
    EXPECT_TRUE(page->supportButton.isVisible());
    page->supportButton.onClick();
    ASSERT_EQ(recorded.urls.size(), 1u);
    // The expected link comes from the same function the page uses, so this checks which address,
    // name and id are passed, not how the link is encoded.
    EXPECT_EQ(recorded.urls[0], supportMailLink("help@kolvaren.example", "Caf\xC3\xA9 Kit", "abc123"));
    // An empty address, two with blanks and shell characters, and one without an at sign. Each
    // must hide the button.
    for (const char* address : {"", "x\"; touch pwned; \"@y", "$(touch pwned)@x", "/bin/sh"}) {
        page->supportAddress = [address] { return std::string(address); };
        page->syncTexts();
        EXPECT_FALSE(page->supportButton.isVisible()) << address;
        // Called directly, past the hidden button, this must still open nothing; the count of urls
        // after the loop stays at 1.
        page->mailSupport("abc123");
    }
    EXPECT_EQ(recorded.urls.size(), 1u);
    // Through the product's opener: xdg-open gets the link as one argument, byte for byte.
    std::vector<std::vector<std::string>> launched;
    // The launcher is set outside the fixture and holds a reference to the local launched, so it
    // must be put back before this test returns.
    setUrlLauncher([&](const std::vector<std::string>& arguments) {
        launched.push_back(arguments);
        return true;
    });
    recorded.hooks.openUrl = [](const std::string& address) { openUrl(address); };
    page->supportAddress = [] { return std::string("help@kolvaren.example"); };
    page->mailSupport("abc123");
    // Reset before the ASSERT below, which could leave the test early and keep a launcher that
    // points at a dead vector.
    setUrlLauncher({});
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", supportMailLink("help@kolvaren.example",
                                                                                 "Caf\xC3\xA9 Kit", "abc123")}));
    // The default reads the app setting, empty in a test's own home.
    MySharesPage plain(model, recorded.hooks);
    EXPECT_FALSE(plain.supportOffered());
}

TEST_F(MySharesPageTest, TableClicksRunTheRowsActions)
{
    // The third share belongs to collection c1, so it has no row of its own at first: the table
    // starts with k1, k2 and c1.
    answerMine({share("k1", "Live", State::Live), share("k2", "Fix", State::Refused, 0, "empty"),
                share("k3", "Member", State::Live, 1, "", "c1")},
               {collection("c1", "Col")});
    // Lays the table out, so that it has the width from which the pill bounds are worked out.
    page->resized();
    auto& table = page->table;
    const auto pill = table.actionPillBounds(model.rows[0], 0);
    ASSERT_FALSE(pill.isEmpty());
    // The pill ends 34 px before the right edge of the last column.
    EXPECT_EQ(pill.getRight(), mySharesColumns(0, {0, 0, table.getWidth(), 54})[7].getRight() - 34);
    table.mouseDown(mouseAt(table, pill.getCentre().toFloat()));
    EXPECT_EQ(recorded.newVersions, std::vector<std::string>{"k1"});
    table.mouseDown(mouseAt(table, table.actionPillBounds(model.rows[1], 1).getCentre().toFloat()));
    EXPECT_EQ(recorded.fixes, std::vector<std::string>{"k2"});
    // Rows are 54 px high, so y = 128 falls in the third row, which spans 108 to 162. The click
    // expands the collection and its member becomes the fourth row.
    table.mouseDown(mouseAt(table, {30.0f, 54.0f * 2 + 20}));  // the collection row
    EXPECT_EQ(model.expanded.count("c1"), 1u);
    EXPECT_EQ(table.rowCount(), 4);
    table.mouseDown(mouseAt(table, {30.0f, 20.0f}));  // a share row outside its pill: nothing
    EXPECT_EQ(recorded.newVersions.size(), 1u);
    table.mouseMove(mouseAt(table, {30.0f, 54.0f * 3 + 1}));
    EXPECT_EQ(table.hoveredRow, 3);
    // Four rows end at 216, so y = 217 is below the last one and clears the hover instead of
    // naming a row that doesn't exist.
    table.mouseMove(mouseAt(table, {30.0f, 54.0f * 4 + 1}));
    EXPECT_EQ(table.hoveredRow, -1);
}

TEST_F(MySharesPageTest, GotListAsksForTheNextPageNearItsEnd)
{
    // The list is filled in by hand as if page 1 had arrived with 40 of 100 items, so there is
    // more to fetch.
    model.tab = 1;
    model.got.loaded = true;
    model.got.state = model.got.result = 1;
    model.got.page = 1;
    model.got.total = 100;
    for (int i = 0; i < 40; ++i) model.got.items.push_back(gotRow("g" + std::to_string(i)));
    page->syncTexts();
    const int content = page->table.getHeight();
    // 40 rows of 54 px and 30 px below them, 2190 in all.
    EXPECT_EQ(content, 54 * 40 + 30);
    // The next page is wanted once 162 px or less, three rows, remain below the view. At 163
    // nothing happens yet; one pixel further page 2 is wanted.
    page->scrollView.setViewPosition(0, content - page->scrollView.getViewHeight() - 163);
    EXPECT_EQ(model.gotPageWanted, 0);
    page->scrollView.setViewPosition(0, content - page->scrollView.getViewHeight() - 162);
    EXPECT_EQ(model.gotPageWanted, 2);
    model.gotPageWanted = 0;
    model.got.inFlight = true;
    // Even at the very end nothing is wanted while a page is in flight, otherwise scrolling would
    // ask for the same page repeatedly.
    page->scrollView.setViewPosition(0, content - page->scrollView.getViewHeight());
    EXPECT_EQ(model.gotPageWanted, 0);
}

TEST_F(MySharesPageTest, GetButtonRules)
{
    int asked = 0;
    auto answer = logic::GetAnswer::started;
    recorded.hooks.getZem = [&](const std::string&) {
        ++asked;
        return answer;
    };
    model.tab = 1;
    // The latest version of this item is 3; the installed versions set below are measured against
    // it.
    auto item = gotRow("g1", 3);
    model.signedIn = false;
    page->table.pressGetButton(item);
    // Signed out, the press leads to the sign-in and the hook is not asked at all.
    EXPECT_EQ(recorded.signIns, 1);
    EXPECT_EQ(asked, 0);
    model.signedIn = true;
    page->table.pressGetButton(item);
    EXPECT_EQ(asked, 1);
    // The running state at 0 percent is put in the model by the press itself, before any download
    // view has been read. It is also what stops the second press.
    EXPECT_EQ(model.downloadViews.at("g1"), (logic::DownloadView{1, 0}));
    page->table.pressGetButton(item);  // running: nothing
    EXPECT_EQ(asked, 1);
    // The running download has to go first, or it would block the presses below and the version
    // checks would prove nothing.
    model.downloadViews.clear();
    model.installedVersions["g1"] = 3;  // up to date
    page->table.pressGetButton(item);
    EXPECT_EQ(asked, 1);
    model.installedVersions["g1"] = 5;  // a latest version below the installed one: no update
    page->table.pressGetButton(item);
    EXPECT_EQ(asked, 1);
    model.installedVersions["g1"] = 2;  // an update
    // Here the model believes the user is signed in but the hook says otherwise, so the request is
    // made and the sign-in is shown after it.
    answer = logic::GetAnswer::needsSignIn;
    page->table.pressGetButton(item);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(recorded.signIns, 2);
}

TEST_F(MySharesPageTest, GotRowsShowGetAgainAndOpenOutsideTheButton)
{
    int asked = 0;
    recorded.hooks.getZem = [&](const std::string&) {
        ++asked;
        return logic::GetAnswer::started;
    };
    std::vector<std::string> opened;
    page->onOpenShare = [&](const std::string& id) { opened.push_back(id); };
    for (auto* list : {&model.got, &model.liked}) {
        list->loaded = true;
        list->state = list->result = 1;
        list->total = 1;
        // Both lists hold the same id, which shows that the label depends on the list: GET AGAIN
        // in one, GET in the other.
        list->items = {gotRow("g1", 2)};
    }
    model.signedIn = true;
    model.tab = 1;
    page->syncTexts();
    auto& table = page->table;
    EXPECT_EQ(table.getButtonOf(model.got.items[0]).second, "GET AGAIN");
    const auto button = table.getButtonBounds(model.got.items[0], 0);
    const auto column = mySharesColumns(1, {0, 0, table.getWidth(), 54})[6];
    EXPECT_EQ(button.getRight(), column.getRight());
    // A 26 px button centred in a 54 px row: (54 - 26) / 2 = 14.
    EXPECT_EQ(button.getY(), 14);
    EXPECT_EQ(button.getHeight(), 26);
    EXPECT_NE(record(table).findText("GETAGAIN"), nullptr);
    table.mouseDown(mouseAt(table, {20.0f, 20.0f}));
    EXPECT_EQ(opened, std::vector<std::string>{"g1"});
    table.mouseDown(mouseAt(table, button.getCentre().toFloat()));
    EXPECT_EQ(asked, 1);
    EXPECT_NE(record(table).findText("0%"), nullptr);  // the download shows at once
    model.tab = 2;
    // Download views are kept by id, so the download started in the other list would otherwise
    // show on this row too.
    model.downloadViews.clear();
    EXPECT_EQ(table.getButtonOf(model.liked.items[0]).second, "GET");
    // A failed refresh keeps the rows and says so under them.
    model.liked.result = 2;
    page->syncTexts();
    EXPECT_NE(record(table).findText("You?reoffline.Thismaynotbethelatest."), nullptr);
}

TEST_F(MySharesPageTest, ProfileCardAndTableTop)
{
    answerMine({share("k1", "Live", State::Live)}, {}, "ringo starr");
    auto painted = record(*page);
    EXPECT_TRUE(filledAt(painted, dark(1), {6, 46, 988, 94})) << painted.dump();
    EXPECT_TRUE(filledAt(painted, dark(15), {28, 64, 58, 58}));
    // The avatar shows the initials of the two words in the handle.
    EXPECT_NE(painted.findText("RS"), nullptr);
    EXPECT_TRUE(filledAt(painted, dark(1), {6, 198, 988, 700 - 184 - 20}));  // table card at 184 + 14
    EXPECT_EQ(page->scrollView.getY(), 184 + 38 + 15);
    EXPECT_EQ(page->tableTop(), 184);

    // A problem moves the table down by 82 px and shows the notice with its shield.
    answerMine({share("k1", "Live", State::Live), share("k2", "Gone", State::Removed)}, {}, "");
    EXPECT_EQ(page->tableTop(), 266);
    painted = record(*page);
    // The lower edge stays put at 694 in both layouts, since 198 + 496 = 280 + 414. The notice
    // costs the table height and doesn't push it off the page.
    EXPECT_TRUE(filledAt(painted, dark(1), {6, 280, 988, 700 - 266 - 20}));
    // The notice is 68 px high with a 14 px gap after it, which gives the 82. The cast picks the
    // byte overload of withAlpha; a plain int would be ambiguous with the float one.
    EXPECT_TRUE(filledAt(painted, dark(14).withAlpha(static_cast<std::uint8_t>(0x12)), {6, 198, 988, 68}));
    EXPECT_TRUE(filledAt(painted, dark(2), {28, 64, 58, 58}));  // no handle: the plain avatar with its ring
    EXPECT_NE(painted.findText("Gonewastakendown"), nullptr);
    EXPECT_EQ(page->scrollView.getY(), 266 + 38 + 15);
    // Centred in the notice: 198 + (68 - 34) / 2 = 215. The right edge is fixed at 976, so a
    // longer label grows to the left.
    EXPECT_EQ(page->supportButton.getBounds(), juce::Rectangle<int>(976 - page->supportButton.idealWidth(), 215,
                                                                     page->supportButton.idealWidth(), 34));
    const auto shield = strokedPath(shieldPath({24.0f, 221.0f}), juce::PathStrokeType(1.7f, juce::PathStrokeType::curved,
                                                                                      juce::PathStrokeType::rounded));
    EXPECT_PATH(painted, shield);
    EXPECT_TRUE(filledAt(painted, dark(14), {34, 234.52f, 2, 2}));  // the exclamation mark's dot
    // The tabs stay in place with or without the notice: 154 + 30 = 184, the table top when there
    // is no problem.
    EXPECT_EQ(page->tabs->getBounds().getTopLeft(), juce::Point<int>(6, 154));
    EXPECT_EQ(page->tabs->getHeight(), 30);
    // The count includes the share that was taken down.
    EXPECT_EQ(page->tabs->labels[0], juce::String::fromUTF8("SHARED \xC2\xB7 2"));

    juce::Image image(juce::Image::ARGB, 1000, 700, true);
    {
        // The inner block ends the Graphics before the image is written, so no drawing can still
        // be pending. The picture is for viewing; nothing is asserted on it.
        juce::Graphics g(image);
        page->paintEntireComponent(g, false);
    }
    writePng(image, "my-shares-page");
}

TEST_F(MySharesPageTest, StatisticsDropFromTheLeft)
{
    auto a = share("k1", "A", State::Live);
    a.kit.ratingAvg = 4.0;
    a.kit.ratingCount = 2;
    auto b = share("k2", "B", State::Live);
    b.kit.ratingAvg = 5.0;
    b.kit.ratingCount = 1;
    answerMine({a, b});
    const auto shown = [&](int width) {
        page->setSize(width, 700);
        const auto painted = record(*page);
        std::string labels;
        for (const char* label : {"SHARED", "GETS", "AVERAGERATING", "LIKES"})
            if (painted.findText(label) != nullptr) labels += std::string(labels.empty() ? "" : " ") + label;
        return labels;
    };
    EXPECT_EQ(shown(1400), "SHARED GETS AVERAGERATING LIKES");
    // The average is weighted by the number of ratings: (4.0 * 2 + 5.0 * 1) / 3 = 4.33. A plain
    // mean of the two shares would give 4.5.
    EXPECT_NE(record(*page).findText("4.3"), nullptr);
    std::vector<std::string> seen;
    // Narrows the page in steps of 10 px and notes the labels only when they change, so a label
    // that came back or dropped out of order would add an entry and fail the comparison.
    for (int w = 1400; w > 300; w -= 10) {
        const auto labels = shown(w);
        if (seen.empty() || seen.back() != labels) seen.push_back(labels);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"SHARED GETS AVERAGERATING LIKES", "GETS AVERAGERATING LIKES",
                                              "AVERAGERATING LIKES", "LIKES", ""}));
}

TEST_F(MySharesPageTest, RowsSparklineAndMoreButton)
{
    auto live = share("k1", "Live", State::Live);
    live.gets30d = {0, 4, 2, 8};
    auto removed = share("k2", "Gone", State::Removed, 1);
    removed.gets30d = {1, 2};
    auto many = share("k3", "Many", State::Live);
    many.gets30d.assign(31, 4000000000u);  // more days than the reader keeps, each at its ceiling
    answerMine({live, share("k4", "Busy", State::Processing, 0), removed, many});
    auto& table = page->table;
    table.setSize(980, 54 * 4 + 30);
    const auto painted = record(table);
    // The dividing line is the last pixel row inside each 54 px row.
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(filledAt(painted, dark(5), {0, 54.0f * row + 53, 980, 1})) << row;
    const auto cell = mySharesColumns(0, {0, 0, 980, 54})[3];
    const auto points = sparklinePoints(live.gets30d, cell);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_FLOAT_EQ(points.back().x - points.front().x, 87.0f);
    // The largest value, 8, is at the top and 0 at the bottom. As y grows downwards, the first
    // point has the larger y.
    EXPECT_FLOAT_EQ(points.front().y - points[3].y, 19.0f);
    bool line = false;
    // The painted line measures 1.6 px more than its points in both directions, 87 to 88.6 and 19
    // to 20.6, because of the stroke's thickness.
    for (const auto* op : painted.inColour(dark(6)))
        line = line || (std::abs(op->rect.getWidth() - 88.6f) < 0.8f && std::abs(op->rect.getHeight() - 20.6f) < 0.8f);
    EXPECT_TRUE(line) << painted.dump();
    EXPECT_FALSE(painted.inColour(dark(14)).empty());  // the taken-down line and pill
    bool total = false;  // 31 days at the ceiling summed without overflow, cut to the cell
    // 31 * 4,000,000,000 = 124,000,000,000, far beyond 32 bits, so the sum needs a wider type than
    // the daily values. Only the start is compared because the cell cuts the rest.
    for (const auto* run : painted.textRuns()) total = total || run->text.startsWith("124,");
    EXPECT_TRUE(total) << painted.dump();
    // The processing share without a version has every item but unshare... its "…" is
    // enabled; a disabled one fades to 0.35.
    const auto disabled = recordWith([&](juce::Graphics& g) { paintMoreButton(g, {100, 13, 28, 28}, false); });
    // The first of the dots: 2.6 px across, its centre 9 px in from the left and 14 px down, the
    // middle of the 28 px button.
    EXPECT_TRUE(filledAt(disabled, alphaTimes(dark(9), 0.35f), {100 + 9 - 1.3f, 13 + 14 - 1.3f, 2.6f, 2.6f}))
        << disabled.dump();
    // 255 * 0.35 = 89.25, which becomes 89.
    EXPECT_EQ(alphaTimes(dark(9), 0.35f).getAlpha(), 89);
    const auto pillCell = recordWith([](juce::Graphics& g) { paintStatePill(g, StatePill::live, {10, 0, 100, 54}); });
    EXPECT_FALSE(pillCell.inColour(dark(13).withAlpha(static_cast<std::uint8_t>(0x0f))).empty());
    EXPECT_EQ(statePillBox(StatePill::live, {10, 0, 100, 54}).getY(), 15.0f);
    juce::Image image(juce::Image::ARGB, table.getWidth(), table.getHeight(), true);
    {
        juce::Graphics g(image);
        table.paintEntireComponent(g, false);
    }
    writePng(image, "my-shares-table-rows");
}

TEST_F(MySharesPageTest, UnshareDialogCard)
{
    UnshareDialog dialog("UNSHARE", "Unshare");
    dialog.setSize(1000, 700);
    dialog.title = "Unshare “Kit”?";
    dialog.resized();
    // The card is centred: (1000 - 460) / 2 = 270 and (700 - 176) / 2 = 262.
    EXPECT_EQ(dialog.cardBounds(), juce::Rectangle<int>(270, 262, 460, 176));
    EXPECT_TRUE(filledAt(record(dialog), dark(25), {270, 262, 460, 176}));
    EXPECT_EQ(dialog.confirmButton.getBounds().getRight(), 706);
    EXPECT_EQ(dialog.confirmButton.getY(), 388);
    EXPECT_EQ(dialog.cancelButton.getRight(), dialog.confirmButton.getX() - 10);
    dialog.error = "Failed";
    dialog.resized();
    // The error adds 40 px of height. As the card stays centred, its top rises by 20 and its
    // bottom drops by 20, and the buttons move down with the bottom, from 388 to 408.
    EXPECT_EQ(dialog.cardBounds(), juce::Rectangle<int>(270, 242, 460, 216));
    EXPECT_TRUE(filledAt(record(dialog), dark(25), {270, 242, 460, 216}));
    EXPECT_EQ(dialog.confirmButton.getY(), 408);
    int cancels = 0;
    dialog.onCancel = [&] { ++cancels; };
    dialog.mouseDown(mouseAt(dialog, {10, 10}));
    // This point is inside the card and must not cancel; only the first click, on the backdrop,
    // counts.
    dialog.mouseDown(mouseAt(dialog, {500, 300}));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(dialog.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::dialogWindow);
    juce::Image image(juce::Image::ARGB, 1000, 700, true);
    {
        juce::Graphics g(image);
        dialog.paintEntireComponent(g, false);
    }
    writePng(image, "my-shares-unshare-dialog");
}

}  // namespace my_shares_page_test
}  // namespace kv6::test
