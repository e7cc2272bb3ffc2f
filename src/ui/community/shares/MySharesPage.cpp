/*
 * Builds, lays out and paints the My Shares page over a model and a set of hooks that it holds by
 * reference. User actions change the model, then changed() copies the model into the child
 * components and tells the owner. Requests take a separate path: issuePending asks the model what
 * is due, issue calls the hook, and the answer returns through the model, which may refuse it,
 * before anything is redrawn. resized and paint share fixed pixel positions, so a moved edge has
 * to be changed in both.
 */
#include "ui/community/shares/MySharesPage.h"

#include "services/AppSettingsFile.h"
#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/service/OpenUrl.h"
#include "ui/community/shares/MySharesPaint.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

using logic::MySharesModel;
namespace cs = core::store::community;

// Splits a row into columns by weight, leaving 18 pixels free at each side. The SHARED weights add
// up to 9.1, so a row at x 7 with width 946 has 910 usable pixels: the first column starts at 25
// and is 230 wide, the second starts at 255 and is 110 wide.
std::vector<juce::Rectangle<int>> mySharesColumns(int tab, juce::Rectangle<int> row)
{
    static constexpr double kShared[] = {2.3, 1.1, 0.7, 1.5, 0.7, 0.7, 0.8, 1.3};
    static constexpr double kLists[] = {2.4, 1.1, 0.7, 0.7, 0.7, 0.9, 1.2};
    const double* weights = tab == 0 ? kShared : kLists;
    const int count = tab == 0 ? 8 : 7;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += weights[i];
    // A row of 36 pixels or less gives columns of zero width instead of negative ones.
    const double usable = row.getWidth() > 36 ? row.getWidth() - 36 : 0;
    double x = row.getX() + 18.0;
    std::vector<juce::Rectangle<int>> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // x is kept unrounded and only the stored values are rounded, so rounding errors do not
        // add up from column to column.
        const double width = weights[i] * usable / sum;
        out.emplace_back(static_cast<int>(std::lround(x)), row.getY(), static_cast<int>(std::lround(width)),
                         row.getHeight());
        x += width;
    }
    return out;
}

// Wires the controls to the model and hooks, which must outlive the page because only references
// are kept. Nothing is requested here; the page starts with the controls that need model state
// hidden.
MySharesPage::MySharesPage(logic::MySharesModel& m, CommunityHooks& h)
    : model(m),
      hooks(h),
      backPill("Community", "Back to the Community"),
      tabs(std::make_unique<widgets::K6SegmentGroup>(juce::StringArray{"SHARED", "GOT", "LIKED"}, 2,
                                                     "My Shares tabs")),
      shareButton("+ SHARE A ZEM"),
      profileButton("EDIT PROFILE"),
      saveButton("SAVE", widgets::K6Button::Primary),
      cancelButton("CANCEL"),
      fixButton("FIX IT", widgets::K6Button::Primary),
      shareFixButton("SHARE THE FIX"),
      detailsButton("DETAILS"),
      supportButton("CONTACT SUPPORT"),
      table(*this),
      unshareDialog("UNSHARE", "Unshare"),
      deleteDialog("DELETE", "Delete")
{
    // Runs on each call, so the settings are consulted whenever the support button's visibility is
    // decided. Without a settings object the address is empty.
    supportAddress = [] {
        const auto settings = core::readAppSettingsFile();
        return settings != nullptr ? settings->getValue(kSupportAddressSetting).toStdString() : std::string{};
    };
    setName("My Shares");
    setTitle("My Shares");
    // Lets the page itself hold the focus, so keyPressed can get Escape when no child has it.
    setWantsKeyboardFocus(true);

    tabs->sizing = 1;
    tabs->onChange = [this](int index) { selectTab(index); };
    shareButton.selected = true;  // the accent look
    handleEditor.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    handleEditor.setJustification(juce::Justification::centredLeft);
    handleEditor.setInputRestrictions(128);
    handleEditor.setTextToShowWhenEmpty("Your handle", communityColour(9));
    handleEditor.setTitle("Handle");
    handleEditor.setColour(juce::TextEditor::backgroundColourId, communityColour(3));
    handleEditor.setColour(juce::TextEditor::textColourId, communityColour(7));
    handleEditor.setColour(juce::TextEditor::outlineColourId, communityColour(4));
    handleEditor.setColour(juce::TextEditor::focusedOutlineColourId, communityColour(6));
    handleEditor.setColour(juce::CaretComponent::caretColourId, communityColour(10));
    handleEditor.onTextChange = [this] {
        // The server's message belongs to the text that was sent, so a real edit clears it. The
        // comparison keeps the message when the callback brings the text the model already has.
        const std::string text = handleEditor.getText().toStdString();
        if (text != model.handleText)
            model.handleProblem.clear();
        model.handleText = text;
        repaint();
    };
    handleEditor.onReturnKey = [this] { saveHandle(); };
    handleEditor.onEscapeKey = [this] { cancelHandleEditing(); };

    backPill.onClick = [this] {
        if (onBack)
            onBack();
    };
    shareButton.onClick = [this] {
        if (onShareMenu)
            onShareMenu(shareButton);
    };
    profileButton.onClick = [this] { beginHandleEdit(); };
    saveButton.onClick = [this] { saveHandle(); };
    cancelButton.onClick = [this] { cancelHandleEditing(); };
    // Makes a click handler that looks up the problem row at the moment of the click, not when the
    // button was wired. If the problem has gone by then, the click does nothing.
    const auto onProblem = [this](void (MySharesPage::*action)(const std::string&)) {
        return [this, action] {
            if (const auto problem = firstProblemRow(model))
                (this->*action)(problem->rowId);
        };
    };
    fixButton.onClick = onProblem(&MySharesPage::openFix);
    shareFixButton.onClick = onProblem(&MySharesPage::shareFix);
    detailsButton.onClick = onProblem(&MySharesPage::openDetails);
    supportButton.onClick = onProblem(&MySharesPage::mailSupport);
    unshareDialog.onConfirm = [this] { confirmUnshare(); };
    unshareDialog.onCancel = [this] { cancelUnshareDialog(); };
    deleteDialog.onConfirm = [this] { confirmDelete(); };
    deleteDialog.onCancel = [this] { cancelDeleteDialog(); };

    table.setName("My Shares table");
    table.setOpaque(false);
    scrollView.setScrollBarsShown(true, false, false, false);
    scrollView.setScrollBarThickness(8);
    // The false keeps ownership of the table with the page; the viewport must not delete it.
    scrollView.setViewedComponent(&table, false);
    scrollView.onVisibleAreaChanged = [this] { loadMoreIfNear(); };

    addAndMakeVisible(backPill);
    addAndMakeVisible(*tabs);
    addAndMakeVisible(shareButton);
    addAndMakeVisible(profileButton);
    // These start hidden; syncTexts shows them once the model calls for them.
    for (juce::Component* hidden : std::initializer_list<juce::Component*>{
             &handleEditor, &saveButton, &cancelButton, &fixButton, &shareFixButton, &detailsButton, &supportButton})
        addChildComponent(hidden);
    addAndMakeVisible(scrollView);
    // The dialogs are added last so that they lie above the rest of the page, which they cover
    // completely.
    addChildComponent(unshareDialog);
    addChildComponent(deleteDialog);
}

// Detaches the table before the members are destroyed, so the viewport has no hold on it whatever
// their order.
MySharesPage::~MySharesPage() { scrollView.setViewedComponent(nullptr, false); }

// The step after a change to the model: the components are brought up to date first, so the
// owner's callback sees a page that matches the model. It sends no request itself.
void MySharesPage::changed()
{
    syncTexts();
    if (onChanged)
        onChanged();
}

// Sends one planned request. A hook that is not wired is answered at once with the not-wired
// status through the same apply method, so the model sees an answer in either case.
void MySharesPage::issue(const MySharesModel::Fetch& fetch)
{
    // Copied because `fetch` refers to an element of issuePending's temporary list, which is gone
    // when a late answer arrives.
    const auto seq = fetch.seq;
    if (fetch.kind == 0) {
        if (!hooks.fetchMine) {
            applyMineAnswer(seq, logic::notWiredStatus(), {});
            return;
        }
        // The page may be deleted before the answer comes; the SafePointer is then null and the
        // answer is dropped. The sequence number travels along so that the model can tell an
        // outdated answer from the current one.
        hooks.fetchMine([page = juce::Component::SafePointer<MySharesPage>(this), seq](cs::CommunityStatus status,
                                                                                       cs::MineAnswer answer) {
            if (page != nullptr)
                page->applyMineAnswer(seq, status, std::move(answer));
        });
        return;
    }
    const auto kind = fetch.kind;
    if (!hooks.fetchAccountList) {
        applyListAnswer(kind, seq, logic::notWiredStatus(), {});
        return;
    }
    hooks.fetchAccountList(kind == 1 ? cs::AccountList::Got : cs::AccountList::Liked,
                           static_cast<unsigned int>(std::max(1, fetch.page)),
                           [page = juce::Component::SafePointer<MySharesPage>(this), kind, seq](
                               cs::CommunityStatus status, cs::AccountListPage answer) {
                               if (page != nullptr)
                                   page->applyListAnswer(kind, seq, status, std::move(answer));
                           });
}

void MySharesPage::issuePending()
{
    // The plan is a list of its own, so an answer applied at once inside issue can change the
    // model without disturbing this loop.
    for (const auto& fetch : model.planFetches(static_cast<bool>(hooks.fetchMine)))
        issue(fetch);
}

// Asks for the user's shares again and, with `firstPages`, for page 1 of both account lists. The
// flags must be set before issuePending, which plans from them.
void MySharesPage::markWanted(bool firstPages)
{
    model.mineWanted = true;
    if (firstPages)
        model.gotPageWanted = model.likedPageWanted = 1;
    // Brings the sign-in state and the clock up to date before the requests are planned.
    refreshLiveStates(true);
    issuePending();
}

void MySharesPage::applyMineAnswer(std::uint64_t seq, const cs::CommunityStatus& status, cs::MineAnswer answer)
{
    // A refused answer leaves the page as it is, with no redraw and no call to the owner.
    if (model.applyMine(seq, status, std::move(answer)))
        afterAnswer();
}

void MySharesPage::applyListAnswer(std::uint8_t kind, std::uint64_t seq, const cs::CommunityStatus& status,
                                   cs::AccountListPage page)
{
    if (model.applyAccountList(kind, seq, status, std::move(page)))
        afterAnswer();
}

void MySharesPage::afterAnswer()
{
    // Forced, because rows that have just arrived need their installed versions now and not at the
    // next slow pass.
    refreshLiveStates(true);
    changed();
}

// Polls the hooks and redraws only if something differs from the model. Download views are read on
// each call, while installed versions are read on a forced call or when the counter is due.
void MySharesPage::refreshLiveStates(bool force)
{
    bool any = false;
    if (hooks.nowSeconds) {
        const auto now = hooks.nowSeconds();
        // The clock moves on only when the minute changes. With 60 stored, a reading of 119 is
        // ignored and 120 is taken, so repeated polling does not redraw the page each second.
        if (now / 60 != model.clockSeconds / 60) {
            model.clockSeconds = now;
            any = true;
        }
    }
    bool due = force;
    if (!force) {
        // From 0 the counter takes nine unforced calls to reach 9, and the tenth is due and resets
        // it. Forced calls leave the counter alone.
        due = liveCounter > 8;
        liveCounter = due ? 0 : liveCounter + 1;
    }
    const bool signedIn = hooks.isSignedIn ? hooks.isSignedIn() : false;
    any = any || signedIn != model.signedIn;
    model.signedIn = signedIn;
    for (const auto* list : {&model.got, &model.liked})
        for (const auto& item : list->items) {
            const auto& id = item.kit.id;
            if (hooks.downloadView) {
                const auto view = hooks.downloadView(id);
                const auto known = model.downloadViews.find(id);
                // An id seen for the first time with a default view is not stored and counts as no
                // change, so a list without downloads causes no redraw.
                if (known == model.downloadViews.end() ? view != logic::DownloadView{} : known->second != view) {
                    model.downloadViews[id] = view;
                    any = true;
                }
                if (view.state == 5)
                    liveCounter = 9;
            }
            // The got-time pass. The hooks know no got time, so `gotTimes` stays empty; the
            // pass refreshes the installed versions the get buttons read (a file check each).
            if (due && hooks.installedVersion) {
                const auto version = hooks.installedVersion(id);
                const auto known = model.installedVersions.find(id);
                if (version) {
                    if (known == model.installedVersions.end() || known->second != *version) {
                        model.installedVersions[id] = *version;
                        any = true;
                    }
                } else if (known != model.installedVersions.end()) {
                    // No version means the library no longer holds the kit, so the entry goes and
                    // the row stops showing it as installed.
                    model.installedVersions.erase(known);
                    any = true;
                }
            }
        }
    if (any)
        syncTexts();
}

// Copies the model into the child components: captions, visibility, dialogs and layout. It can be
// called at any time on the message thread and does not call the owner.
void MySharesPage::syncTexts()
{
    juce::StringArray labels;
    for (int i = 0; i < 3; ++i)
        labels.add(juce::String::fromUTF8(model.tabCaption(i).c_str()));
    const int last = tabs->segmentCount - 1;
    // The captions include counts, so they change as lists load. The items are replaced only when
    // the text differs.
    if (labels != lastTabLabels) {
        lastTabLabels = labels;
        tabs->setItems(labels);
        tabs->setSelected(std::clamp<int>(model.tab, 0, 2));
        tabs->repaint();
    }
    // Covers a change of tab that left the captions as they were.
    if (model.tab <= last && model.tab != tabs->selected)
        tabs->setSelected(model.tab);

    if (shareButton.getButtonText() != "+ SHARE A ZEM") {
        shareButton.setButtonText("+ SHARE A ZEM");
        shareButton.repaint();
    }

    const auto problem = firstProblemRow(model);
    fixButton.setVisible(problem && problem->canFix);
    shareFixButton.setVisible(problem && problem->canShareFix);
    detailsButton.setVisible(problem && problem->showDetails);
    // supportOffered comes last so that the address is looked up only when the problem asks for
    // support.
    supportButton.setVisible(problem && problem->contactSupport && supportOffered());

    handleEditor.setVisible(model.handleEditing);
    saveButton.setVisible(model.handleEditing);
    cancelButton.setVisible(model.handleEditing);
    saveButton.setEnabled(!model.handleSaving);
    // Waits for the user's own data, because until then an empty handle does not mean that there
    // is none.
    profileButton.setVisible(!model.handleEditing && model.mineLoaded);
    profileButton.setButtonText(model.handle.empty() ? "CHOOSE A HANDLE" : "EDIT PROFILE");

    const auto showDialog = [this](UnshareDialog& dialog, bool open, bool busy, const std::string& title,
                                   const std::string& body, const std::string& error) {
        if (!open) {
            dialog.setVisible(false);
            return;
        }
        dialog.title = juce::String::fromUTF8(title.c_str());
        dialog.body = juce::String::fromUTF8(body.c_str());
        dialog.error = juce::String::fromUTF8(error.c_str());
        dialog.confirmButton.setEnabled(!busy);
        dialog.cancelButton.setEnabled(!busy);
        dialog.setBounds(getLocalBounds());
        // setBounds lays out only when the bounds change, so new text in a dialog of the same size
        // needs this explicit call.
        dialog.resized();
        dialog.repaint();
        // toFront(true) also takes the keyboard focus. Doing this only when the dialog opens keeps
        // later refreshes from pulling the focus back to it.
        if (!dialog.isVisible()) {
            dialog.setVisible(true);
            dialog.toFront(true);
        }
    };
    showDialog(unshareDialog, model.pendingUnshare.has_value(), model.unshareBusy,
               model.pendingUnshare ? unshareTitle(*model.pendingUnshare) : std::string{},
               model.pendingUnshare ? unshareBody(*model.pendingUnshare) : std::string{}, model.unshareError);
    showDialog(deleteDialog, model.pendingDelete.has_value(), model.deleteBusy,
               model.pendingDelete ? deleteTitle(*model.pendingDelete) : std::string{},
               model.pendingDelete ? deleteBody(*model.pendingDelete) : std::string{}, model.deleteError);

    // Must follow the visibility and text changes above: the layout skips hidden problem buttons
    // and takes button widths from their captions.
    resized();
    repaint();
    table.repaint();
}

void MySharesPage::selectTab(int index)
{
    model.tab = static_cast<std::uint8_t>(std::clamp(index, 0, 2));
    changed();
}

void MySharesPage::retry()
{
    // The header's handle and statistics come from the user's own data too, so it is asked for
    // again from the other tabs while it has not loaded.
    if (model.tab == 0 || !model.mineLoaded)
        model.mineWanted = true;
    if (model.tab == 1 || model.tab == 2) {
        auto& list = model.tab == 1 ? model.got : model.liked;
        auto& wanted = model.tab == 1 ? model.gotPageWanted : model.likedPageWanted;
        if (!list.loaded)
            wanted = 1;
        else if (list.result != 1)
            wanted = list.requestedPage != 0 ? list.requestedPage : 1;
    }
    changed();
}

// Runs whenever the visible area changes, possibly many times for one page. Repeats do no harm:
// they write the same page number until the request is in flight, and then the check below stops
// them.
void MySharesPage::loadMoreIfNear()
{
    if (model.tab != 1 && model.tab != 2)
        return;
    auto& list = model.tab == 1 ? model.got : model.liked;
    if (!list.loaded || list.inFlight || list.atEnd || list.items.size() >= list.total)
        return;
    if (scrollView.getViewPositionY() + scrollView.getViewHeight() < table.getHeight() - kLoadMoreMargin)
        return;
    (model.tab == 1 ? model.gotPageWanted : model.likedPageWanted) = list.page + 1;
    // Calls the owner directly, because changed() would lay out the viewport again from within its
    // own callback.
    if (onChanged)
        onChanged();
}

bool MySharesPage::supportOffered() const
{
    return supportAddress && isPlainMailAddress(supportAddress());
}

// The tabs end at 184. A problem notice takes 198 to 266 and moves the table card down to start
// below it.
int MySharesPage::tableTop() const { return firstProblemRow(model) ? 266 : 184; }

void MySharesPage::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const float pillText = widgets::textWidth(widgets::makeFont({13.0f, 700, 1.5f}), "Community").width;
    backPill.setBounds(6, 0, static_cast<int>(std::ceil(pillText)) + 48, 32);
    const int profileWidth = profileButton.idealWidth();
    // Ends 28 pixels from the page's right edge; paint uses the same margin for the statistics
    // while the handle is edited.
    profileButton.setBounds(std::max(0, W - 12) - profileWidth - 16, 76, profileWidth, 34);
    handleEditor.setBounds(106, 62, 300, 34);
    saveButton.setBounds(handleEditor.getRight() + 10, 62, saveButton.idealWidth(), 34);
    cancelButton.setBounds(saveButton.getRight() + 8, 62, cancelButton.idealWidth(), 34);

    int tabsWidth = 0;
    for (int i = 0; i < tabs->segmentCount; ++i)
        tabsWidth += tabs->segmentWidth(i);
    tabs->setBounds(6, 154, tabsWidth, 30);
    const int shareWidth = shareButton.idealWidth();
    shareButton.setBounds(std::max(0, W - 12) - shareWidth + 6, 154, shareWidth, 30);

    const bool problem = firstProblemRow(model).has_value();
    if (problem) {
        // The buttons are placed from right to left. At width 1000 the first visible one ends at
        // 976; if it is 90 wide it starts at 886, and the next ends at 876.
        int left = W > 12 ? W - 24 : -12;
        for (auto* button : {&supportButton, &detailsButton, &shareFixButton, &fixButton}) {
            if (!button->isVisible())
                continue;
            const int b = button->idealWidth();
            button->setBounds(left - b, 215, b, 34);
            left -= b + 10;
        }
    }

    const int top = problem ? 266 : 184;
    // `inner` is the card's height and `k` the room inside its one-pixel border. At height 700
    // without a notice these are 496 and 494; the header takes 38, the SHARED footer 40, and the
    // view gets 416, from y 237 to 653.
    const int inner = std::max(0, H - top - 20);
    const int k = std::max(2, inner) - 2;
    const int header = std::min(k, 38);
    const int rest = k - header;
    const bool sharedFooter = model.tab == 0 && model.mineLoaded;
    const int viewHeight = std::max(0, rest - (sharedFooter ? 40 : 8));
    scrollView.setBounds(7, top + header + 15, std::max(0, W - 14), viewHeight);

    // The table is at least as tall as the view, so its painting and clicks cover the whole area
    // even with few rows or none.
    int content = std::max(1, viewHeight);
    if (model.tab == 0 && model.mineLoaded) {
        const auto entries = buildSharedList(model).size();
        content = std::max(kRowHeight * static_cast<int>(entries) + 30, viewHeight);
        if (model.rows.empty() && model.collections.empty())
            content = std::max(1, content);
    } else if (const auto* list = model.listOf(model.tab); list != nullptr && list->loaded) {
        content = std::max(kRowHeight * static_cast<int>(list->items.size()) + 30, std::max(1, viewHeight));
    }
    // Scrolling moves the table inside the viewport, so its position is kept here; setting it to 0
    // would jump to the top at each refresh. The 8 pixels leave room for the scroll bar.
    table.setBounds(table.getX(), table.getY(), std::max(1, scrollView.getWidth() - 8), content);
    unshareDialog.setBounds(0, 0, W, H);
    deleteDialog.setBounds(0, 0, W, H);
}

// Escape without modifiers first leaves handle editing and only then goes back. It counts as
// handled even when no back callback is set.
bool MySharesPage::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (model.handleEditing)
        cancelHandleEditing();
    else if (onBack)
        onBack();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> MySharesPage::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void MySharesPage::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    using juce::Justification;
    g.setColour(communityColour(7));
    g.setFont(widgets::makeFont({14.0f, 700, 2.6f}));
    g.drawText("MY SHARES", juce::Rectangle<float>(static_cast<float>(backPill.getRight() + 14), 0.0f, 300.0f, 32.0f),
               Justification::centredLeft, false);

    widgets::paintRoundedBox(g, 1, 4, juce::Rectangle<int>(6, 46, std::max(0, W - 12), 94).toFloat(), kCardRadius);
    const bool hasHandle = !model.handle.empty();
    g.setColour(communityColour(hasHandle ? 15 : 2));
    g.fillEllipse(28.0f, 64.0f, 58.0f, 58.0f);
    if (!hasHandle) {
        g.setColour(communityColour(4));
        // The half-pixel inset keeps the one-pixel outline inside the 58-pixel circle.
        g.drawEllipse(28.5f, 64.5f, 57.0f, 57.0f, 1.0f);
    }
    g.setColour(communityColour(0));
    g.setFont(widgets::makeFont({16.0f, 700, 1.0f}).withHeight(20.0f));
    g.drawText(juce::String::fromUTF8(handleInitials(model.handle).c_str()), juce::Rectangle<float>(28, 64, 58, 58),
               Justification::centred, false);

    // The right limit of the free header space. paintStatistics moves it left past each figure it
    // draws, so it must run before the handle's width is worked out.
    int right = model.handleEditing ? W - 28 : profileButton.getX() - 8;
    if (model.mineLoaded)
        paintStatistics(g, right);

    const auto small = widgets::makeFont(kFontSmall);
    if (model.handleEditing) {
        g.setFont(small);
        // The local check's message takes precedence over the server's; the hint shows only when
        // both are empty.
        const std::string& problem = !model.handleLocalProblem.empty() ? model.handleLocalProblem : model.handleProblem;
        g.setColour(communityColour(problem.empty() ? 9 : 14));
        const std::string line = problem.empty() ? "Pick any name you like; your email is never shown." : problem;
        g.drawText(juce::String::fromUTF8(line.c_str()),
                   juce::Rectangle<float>(106.0f, static_cast<float>(handleEditor.getBottom() + 6),
                                          static_cast<float>(std::max(162, W - 12) - 122), 20.0f),
                   Justification::centredLeft, true);
    } else if (model.mineLoaded) {
        // The handle starts at 106 and ends 12 pixels before the limit: with `right` at 500 it is
        // 382 wide and ends at 488.
        const float w = static_cast<float>(std::max(40, right - 118));
        g.setFont(widgets::makeFont({16.0f, 700, 1.0f}).withHeight(22.0f));
        g.setColour(communityColour(hasHandle ? 7 : 8));
        g.drawText(hasHandle ? juce::String::fromUTF8(model.handle.c_str()) : juce::String("No handle yet"),
                   juce::Rectangle<float>(106.0f, 67.0f, w, 30.0f), Justification::centredLeft, true);
        g.setFont(small);
        g.setColour(communityColour(9));
        g.drawText(juce::String::fromUTF8(handleSubline(model).c_str()), juce::Rectangle<float>(106.0f, 99.0f, w, 20.0f),
                   Justification::centredLeft, true);
    }

    const auto problem = firstProblemRow(model);
    if (problem)
        paintNotice(g, *problem);

    const int top = problem ? 266 : 184;
    const juce::Rectangle<float> card(6.0f, static_cast<float>(top + 14), static_cast<float>(std::max(0, W - 12)),
                                      static_cast<float>(std::max(0, H - top - 20)));
    widgets::paintSoftShadow(g, card, kCardRadius);
    widgets::paintRoundedBox(g, 1, 4, card, kCardRadius);

    static constexpr const char* kSharedCaptions[] = {"ZEM", "STATUS", "VERSION", "GETS \xC2\xB7 LAST 30 DAYS",
                                                      "RATING", "LIKES", "UPDATED"};
    static constexpr const char* kGotCaptions[] = {"ZEM", "BY", "VERSION", "RATING", "LIKES", "GOT"};
    static constexpr const char* kLikedCaptions[] = {"ZEM", "BY", "VERSION", "RATING", "LIKES", "LIKED"};
    const char* const* captions = model.tab == 0 ? kSharedCaptions : model.tab == 1 ? kGotCaptions : kLikedCaptions;
    const int captionCount = model.tab == 0 ? 7 : 6;
    const auto columns = mySharesColumns(model.tab, {7, top + 14, std::max(0, W - 14), 38});
    g.setColour(communityColour(9));
    g.setFont(widgets::makeFont(kFontCaption));
    // mySharesColumns gives one column more than there are captions; the last one stays without a
    // heading.
    for (int i = 0; i < captionCount; ++i)
        g.drawText(juce::String::fromUTF8(captions[i]), columns[static_cast<std::size_t>(i)].toFloat(),
                   Justification::centredLeft, true);
    g.setColour(communityColour(5));
    g.fillRect(7, top + 52, std::max(0, W - 14), 1);

    // The same condition reserves the 40 footer pixels in resized. At height 700 the line falls on
    // 653, exactly where the view ends.
    if (model.tab == 0 && model.mineLoaded) {
        const int footer = top + std::max(22, H - top) - 47;
        g.setColour(communityColour(5));
        g.fillRect(7, footer, std::max(0, W - 14), 1);
        g.setColour(communityColour(9));
        g.setFont(small);
        g.drawText("Sharing a new version keeps its gets and likes, and everyone who got it sees UPDATE AVAILABLE.",
                   juce::Rectangle<float>(25.0f, static_cast<float>(footer), static_cast<float>(std::max(18, W - 14) - 18),
                                          40.0f),
                   Justification::centredLeft, true);
    }
}

// Draws the figures from right to left and stops at the first that does not fit, so a narrow page
// loses SHARED first and LIKES last. `right` is left at the last divider drawn.
void MySharesPage::paintStatistics(juce::Graphics& g, int& right) const
{
    const auto stats = shareStatistics(model);
    struct Statistic {
        const char* label;
        const std::string* value;
        bool star;
    };
    const Statistic order[] = {{"SHARED", &stats.shared, false},
                               {"GETS", &stats.gets, false},
                               {"AVERAGE RATING", &stats.averageRating, stats.ratingStar},
                               {"LIKES", &stats.likes, false}};
    const auto valueFont = widgets::makeFont({16.0f, 700, 1.0f}).withHeight(24.0f);
    const auto labelFont = widgets::makeFont(kFontCaption);
    for (int i = 3; i >= 0; --i) {
        const auto& s = order[i];
        const float v = widgets::textWidth(valueFont, s.value->c_str()).width + (s.star ? 22.0f : 0.0f);
        const float l = widgets::textWidth(labelFont, s.label).width;
        const int c = static_cast<int>(std::ceil(std::max(l, v)));
        // Each figure has 18 pixels free on both sides of its text. With `right` at 800 and a text
        // width of 80 the divider is at 684 and the text ends at 782.
        const int x = right - c - 36;
        // With the divider at 366 or beyond, the handle keeps at least 248 pixels.
        if (x < 366)
            return;
        g.setColour(communityColour(5));
        g.fillRect(x, 66, 1, 54);
        // The star's 22 pixels were added when measuring and are taken off the text box here, so
        // the value ends before the star.
        const int starRoom = s.star ? 22 : 0;
        g.setColour(communityColour(7));
        g.setFont(valueFont);
        g.drawText(juce::String::fromUTF8(s.value->c_str()),
                   juce::Rectangle<float>(static_cast<float>(x), 66.0f, static_cast<float>(std::max(0, c + 18 - starRoom)),
                                          32.0f),
                   juce::Justification::centredRight, false);
        if (s.star)
            paintStar(g, {static_cast<float>(x + c + 18 - 8), 82.0f}, 8.5f, 1.0f);
        g.setColour(communityColour(9));
        g.setFont(labelFont);
        g.drawText(s.label, juce::Rectangle<float>(static_cast<float>(x), 98.0f, static_cast<float>(c + 18), 22.0f),
                   juce::Justification::centredRight, false);
        right = x;
    }
}

void MySharesPage::paintNotice(juce::Graphics& g, const logic::ShareProblem& problem) const
{
    const int W = getWidth();
    const juce::Rectangle<float> box(6.0f, 198.0f, static_cast<float>(std::max(0, W - 12)), 68.0f);
    const auto warn = communityColour(14);
    // The cast picks the overload that takes 0 to 255 rather than a fraction: 0x12 is 18 of 255,
    // about 7 percent, and 0x73 below is about 45 percent.
    g.setColour(warn.withAlpha(static_cast<std::uint8_t>(0x12)));
    g.fillRoundedRectangle(box, kCardRadius);
    g.setColour(warn.withAlpha(static_cast<std::uint8_t>(0x73)));
    g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, std::max(0.0f, box.getWidth() - 1.0f),
                           std::max(0.0f, box.getHeight() - 1.0f), kCardRadius, 1.0f);
    const juce::Point<float> anchor(box.getX() + 18.0f, box.getCentreY() - 11.0f);
    g.setColour(warn);
    g.strokePath(shieldPath(anchor), juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // This stroke and the dot below it form an exclamation mark inside the shield.
    g.drawLine(anchor.x + 11.0f, anchor.y + 7.7f, anchor.x + 11.0f, anchor.y + 11.66f, 1.7f);
    g.fillEllipse(anchor.x + 10.0f, anchor.y + 13.52f, 2.0f, 2.0f);

    // The text ends before the leftmost visible button, so the buttons must already have been
    // placed by resized.
    float textRight = box.getRight();
    for (const auto* button : {&fixButton, &shareFixButton, &detailsButton, &supportButton})
        if (button->isVisible())
            textRight = std::min(textRight, static_cast<float>(button->getX()));
    // The text starts 56 pixels into the box, and the other 16 are the gap at its right. At width
    // 1000 with no button it runs from 62 to 978.
    const float textWidth = textRight - box.getX() - 72.0f;
    g.setColour(communityColour(7));
    g.setFont(widgets::makeFont({14.0f, 700, 0.0f}));
    g.drawText(juce::String::fromUTF8(problem.title.c_str()),
               juce::Rectangle<float>(box.getX() + 56.0f, box.getY() + 13.0f, textWidth, 20.0f),
               juce::Justification::centredLeft, true);
    g.setColour(communityColour(9));
    g.setFont(widgets::makeFont(kFontSmall));
    g.drawFittedText(juce::String::fromUTF8(problem.text.c_str()),
                     juce::Rectangle<float>(box.getX() + 56.0f, box.getY() + 34.0f, textWidth, 22.0f).toNearestInt(),
                     juce::Justification::centredLeft, 1, 0.9f);
}

}  // namespace kv6::ui::community
