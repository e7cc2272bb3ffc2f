/*
 * Runs the community browser: header chips, a card grid with a rail or a list, and two pages that
 * cover it, detail and My Shares. Browse clicks change the model and then call afterBrowseClick,
 * which sends the due fetches and rebuilds the cards; replies do the same through an async update.
 * While the pane is live, a 100 ms timer polls the hooks for share, drum, download and audition
 * state. refreshMatches builds cards and sections and ends in resized, which places everything.
 * paint and pressAt take their bounds from the same functions, so a press lands on what was drawn.
 */
#include "ui/community/pane/CommunityPane.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/detail/CommunityDetail.h"
#include "ui/community/shares/MySharesPage.h"
#include "ui/community/pane/PaneStyle.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

namespace {

// The index of a chip is the value of model.drumFilter, with 0 for no filter; kChipLanes runs
// parallel to it, and -1 there stands for no single lane.
constexpr const char* kChipLabels[7] = {"ALL", "KICK", "SNARE", "HI-HAT", "TOMS", "CYMBALS", "PERC"};
constexpr int kChipLanes[7] = {-1, 0, 1, 2, 3, 4, -1};
// Indexed by the recorded lane, 0 to 5, not by chip: the cymbals are two lanes here but one chip.
constexpr const char* kLaneNames[6] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
constexpr const widgets::FontSpec& kFontCaptionText = pane_style::kCell;
constexpr const widgets::FontSpec& kFontPill = pane_style::kPill;

// Returns either a literal or the pointer it was given, so the result lives no longer than word
// does.
const char* canonicalWord(const char* word)
{
    const std::string w = word;
    if (w == "hh") return "hi-hat";
    if (w == "other") return "percussion";
    return word;
}

}  // namespace

juce::Rectangle<int> gridCardBounds(int canvasWidth, int index, int top)
{
    // 78 is two side margins of 18 plus three gaps of 14. At a width of 1000 a card is 230 wide,
    // and index 5 sits in column 1 of row 1, at x 262 and 266 below top. The floor of 120 lets
    // cards run past a very narrow canvas rather than shrink to nothing.
    const int w = std::max(120, (canvasWidth - 78) / 4);
    return {18 + (index % 4) * (w + 14), top + (index / 4) * 266, w, 252};
}

std::string communitySearchPlaceholder(std::optional<std::uint64_t> count)
{
    // Without a count the hint leaves the number out instead of showing 0; just a count of 1 takes
    // the singular.
    if (!count)
        return "Search community ZEMs, creators or tags";
    return "Search " + thousandsText(*count) + (*count == 1 ? " community ZEM" : " community ZEMs") + ", creators or tags";
}

void CommunityPane::ScrollView::visibleAreaChanged(const juce::Rectangle<int>&)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

// Builds the fixed children and wires their clicks. Parts added with addChildComponent start
// hidden, and resized decides later when they show. buildPages comes near the end because adopting
// a page runs resized, which touches these children.
CommunityPane::CommunityPane() : self(std::make_shared<CommunityPane*>(this))
{
    shareButton.style = widgets::K6Button::Primary;
    for (auto* c : std::initializer_list<juce::Component*>{&gridCanvas, &rail, &listHeader, &listCanvas})
        c->setOpaque(false);
    gridCanvas.setName("Community grid");
    rail.setName("Community rail");
    listHeader.setName("Community list header");
    listCanvas.setName("Community list");
    setName("Community view");
    setTitle("Community");
    for (int k = 0; k < 7; ++k) {
        drumChips[k] = std::make_unique<widgets::K6Chip>(kChipLabels[k], kChipLanes[k]);
        // The model owns the selection: a click goes to pressDrumChip, and syncHeader sets the
        // toggle from model.drumFilter.
        drumChips[k]->setClickingTogglesState(false);
        drumChips[k]->onClick = [this, k] { pressDrumChip(k); };
        addAndMakeVisible(*drumChips[k]);
    }
    layoutSwitch.sizing = 1;
    layoutSwitch.onChange = [this](int s) { pressLayout(s); };
    addAndMakeVisible(layoutSwitch);
    sortChip.onClick = [this] { showSortMenu(); };
    filtersChip.onClick = [this] { showFiltersMenu(); };
    mySharesChip.onClick = [this] { openMyShares(); };
    shareButton.onClick = [this] { pressShare(nullptr); };
    sharePill.onClick = [this] {
        if (hooks.showShareProgress)
            hooks.showShareProgress();
    };
    backPill.onClick = [this] { backFromCollection(); };
    addAndMakeVisible(sortChip);
    for (auto* c : std::initializer_list<juce::Component*>{&filtersChip, &mySharesChip, &shareButton, &sharePill,
                                                           &backPill})
        addChildComponent(*c);
    for (ScrollView* v : {&gridView, &listView}) {
        v->setScrollBarsShown(true, false);
        v->setScrollBarThickness(8);
        // A scroll or a size change of either view can bring its end into sight, so each hands
        // itself to maybeLoadMore.
        v->onVisibleAreaChanged = [this, v] { maybeLoadMore(*v); };
    }
    // False leaves ownership with this pane; the canvases are members and must not be deleted by
    // the viewport.
    gridView.setViewedComponent(&gridCanvas, false);
    listView.setViewedComponent(&listCanvas, false);
    addAndMakeVisible(gridView);
    addAndMakeVisible(rail);
    addChildComponent(listHeader);
    addChildComponent(listView);
    buildPages();
    syncHeader();
}

void CommunityPane::buildPages()
{
    // The callbacks hold this, so the detail page must not outlive the pane; the detail member
    // owns it.
    DetailCallbacks calls;
    calls.onBack = [this] { backFromDetail(); };
    calls.onChanged = [this] { afterBrowseClick(); };
    calls.onGet = [this](const std::string& id, bool load) { getOrLoad(id, load); };
    calls.onAudition = [this](const std::string& address) { toggleAudition(address); };
    calls.auditioningAddress = [this] { return playingAddress; };
    calls.onSearch = [this](const std::string& text) { searchFor(text); };
    // Adopted without a layout of its own: the My Shares page's adoption below lays out both.
    detail = std::make_unique<CommunityDetail>(model, hooks, std::move(calls));
    addChildComponent(*detail);
    auto shares = std::make_unique<MySharesPage>(mySharesModel, hooks);
    // Kept as a raw pointer for the closures below, since ownership moves to myShares at the end.
    // They are valid only as long as that page stays adopted.
    MySharesPage* page = shares.get();
    page->onBack = [this] { closeMyShares(); };
    page->onChanged = [this] { issuePending(); };
    page->onShareMenu = [this](juce::Component& anchor) { pressShare(&anchor); };
    page->onOpenShare = [this](const std::string& id) { openShareFromMyShares(id); };
    page->onOpenCollection = [this](const std::string& id) { openCollectionFromMyShares(id); };
    page->onHandleSaved = [this] { handleSaved(); };
    onMySharesWanted = [page](bool firstPages) { page->markWanted(firstPages); };
    onMySharesTick = [page] { page->refreshLiveStates(false); };
    issueMyShares = [page] { page->issuePending(); };
    // Brings the handle and the ids of the user's own shares over from the My Shares model. The
    // old ids are cleared first, so a share that is gone from the rows doesn't linger.
    onHandleSaved = [this](logic::CommunityModel& m) {
        m.handle = mySharesModel.handle;
        m.ownIds.clear();
        for (const auto& share : mySharesModel.rows)
            m.ownIds.insert(share.kit.id);
    };
    setMySharesPage(std::move(shares));
}

// Clearing the pointer in self makes replies that arrive later find no pane. The viewports then
// let go of the canvases before the members are destroyed.
CommunityPane::~CommunityPane()
{
    *self = nullptr;
    gridView.setViewedComponent(nullptr, false);
    listView.setViewedComponent(nullptr, false);
}

std::unique_ptr<juce::AccessibilityHandler> CommunityPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

std::uint32_t CommunityPane::now() const
{
    // The nowMs hook replaces the clock when it is set, so the search delay and the refresh
    // interval follow it.
    return nowMs ? nowMs() : juce::Time::getMillisecondCounter();
}

void CommunityPane::setDetailPage(std::unique_ptr<juce::Component> page)
{
    // The old page leaves the child list before the assignment destroys it. The new one is added
    // hidden, and resized decides whether it shows.
    if (detail)
        removeChildComponent(detail.get());
    detail = std::move(page);
    if (detail)
        addChildComponent(*detail);
    resized();
}

void CommunityPane::setMySharesPage(std::unique_ptr<juce::Component> page)
{
    // Same order as in setDetailPage: detach, replace, add hidden, lay out.
    if (myShares)
        removeChildComponent(myShares.get());
    myShares = std::move(page);
    if (myShares)
        addChildComponent(*myShares);
    resized();
}

// Goes live, marks the loaded data stale and reads the hooks at once, so the first layout already
// has the current drum and installed ids. Fetches go out from issuePending on a timer tick.
void CommunityPane::showPane()
{
    setVisible(true);
    live = true;
    mySharesModel.mineAutoAsked = false;
    markStale(now());
    setRecordedDrum(true);
    startTimer(100);
    refreshMatches();
}

// Stops polling and, through live, the sending of fetches. It doesn't change the component's
// visibility.
void CommunityPane::hidePane()
{
    live = false;
    stopTimer();
}

void CommunityPane::setSearchInput(const juce::String& text)
{
    model.searchInput = cutToCodePoints(text.toStdString());
    // Each edit moves the due time on: typing at 1000 and 1200 ms leaves 1550. timerCallback
    // passes the clock to commitSearchInput, so the search waits for a pause instead of running on
    // every key.
    model.searchDueMs = now() + 350;
    model.searchPending = true;
}

// ---- the after-click tail, fetches and the match side ----

void CommunityPane::afterBrowseClick()
{
    // Kept as a bool, so the callback fires on entering or leaving a sub page, not on a change
    // from one sub page to another.
    const bool sub = browseSubPage(model, mySharesShown) != 0;
    issuePending();
    refreshMatches();
    if (sub != lastSubPage) {
        lastSubPage = sub;
        if (onSubPageChanged)
            onSubPageChanged();
    }
}

void CommunityPane::issuePending()
{
    // Nothing is sent while the pane is hidden; what is due stays in the model until a later call.
    if (!live || !isShowing())
        return;
    // A hook that answers at once (an empty one) can make more fetches due.
    for (int pass = 0; pass < 6; ++pass) {
        // Six passes at most, so hooks that keep making fetches due can't hold the message thread
        // in this loop.
        const auto fetches = model.takeFetches();
        if (fetches.empty())
            break;
        for (const auto& fetch : fetches)
            issue(fetch);
    }
    if (issueMyShares)
        issueMyShares();
}

void CommunityPane::issue(const logic::CommunityModel::Fetch& fetch)
{
    // The reply may come after the pane is gone, so it holds a weak pointer and checks both the
    // lock and the pointer inside, which the destructor clears.
    std::weak_ptr<CommunityPane*> weak = self;
    logic::issueFetch(
        fetch, hooks,
        [weak]() -> logic::CommunityModel* {
            const auto p = weak.lock();
            return p && *p ? &(*p)->model : nullptr;
        },
        [weak] {
            if (const auto p = weak.lock(); p && *p)
                (*p)->triggerAsyncUpdate();
        });
}

// JUCE runs this on the message thread and merges triggers that come close together, so several
// replies can cost one rebuild.
void CommunityPane::handleAsyncUpdate()
{
    issuePending();
    refreshMatches();
}

// Returns whether the page is known to be empty, then whether that is decided at all. Ids give
// false and true, a finished load without ids gives true and true, and anything else, a failure
// included, gives false and false.
std::pair<bool, bool> CommunityPane::statusState() const
{
    const bool home = model.isDefaultPage();
    const auto& ids = home ? model.trendingIds : model.listIds;
    const std::uint8_t state = home ? model.trendingState : model.listState;
    if (!ids.empty())
        return {false, true};
    if (state == logic::loaded)
        return {true, true};
    return {false, false};
}

void CommunityPane::syncHeader()
{
    // dontSendNotification keeps these updates from being taken for clicks.
    for (int k = 0; k < 7; ++k)
        drumChips[k]->setToggleState(k == model.drumFilter, juce::dontSendNotification);
    layoutSwitch.setSelected(model.listLayout ? 1 : 0);
    const juce::String sortText = juce::String::fromUTF8(
        ("SORT: " + upperAscii(logic::sortLabel(model.sort)) + " \xE2\x96\xBE").c_str());
    // Set only on a change, to spare the button needless work; this runs on every refreshMatches.
    if (sortChip.getButtonText() != sortText)
        sortChip.setButtonText(sortText);
    // Counts the filters in use, not their values: groups at 4 and round robins at 2 show as 2.
    const int active = (model.minDynamicGroups != 0) + (model.minRoundRobins != 0) + (model.minArticulations != 0);
    const juce::String filtersText = active != 0 ? juce::String::fromUTF8("FILTERS \xC2\xB7 ") + juce::String(active)
                                                 : juce::String("FILTERS");
    if (filtersChip.getButtonText() != filtersText)
        filtersChip.setButtonText(filtersText);
    filtersChip.setToggleState(active != 0, juce::dontSendNotification);
}

void CommunityPane::refreshMatches()
{
    // The total is used only once trending has loaded, so the hint doesn't claim 0 ZEMs before
    // that.
    const juce::String hint = juce::String::fromUTF8(
        communitySearchPlaceholder(model.trendingLoaded ? std::optional<std::uint64_t>(model.trendingTotal)
                                                        : std::nullopt)
            .c_str());
    if (hint != searchHint) {
        searchHint = hint;
        if (onSearchHintChanged)
            onSearchHintChanged(hint);
    }
    syncHeader();
    listCanvas.forgetMaxDynamics();
    gridCards.clear();
    gridSections.clear();
    // At least 1, since this also runs before the first layout, when the canvas has no width.
    // resized calls back here once the width is real.
    const int W = std::max(gridCanvas.getWidth(), 1);
    // Adds up to limit cards from top downwards. A card without a score keeps -1 for its percent;
    // a score of 87.6 becomes 88, and values outside 0 to 100 are clamped.
    const auto addRow = [&](const std::vector<std::string>& ids, int top, std::size_t limit, bool percents) {
        for (std::size_t i = 0; i < ids.size() && i < limit; ++i) {
            GridCard card{gridCardBounds(W, static_cast<int>(i), top), ids[i], -1};
            if (percents)
                if (const auto it = model.matchScores.find(ids[i]); it != model.matchScores.end())
                    card.matchPercent = std::clamp(static_cast<int>(std::lround(it->second)), 0, 100);
            gridCards.push_back(std::move(card));
        }
    };
    if (model.view == 1) {
        if (model.collectionState == logic::loaded)
            addRow(model.collectionIds, 16, model.collectionIds.size(), false);
    } else if (model.isDefaultPage()) {
        int y = 16;
        bool any = false;
        // The match section needs a recorded drum and no search text; without it, trending moves
        // up to the top.
        if (model.matchEnabled && model.recordedDrum && model.searchText.empty()) {
            // Clamped because the lane indexes both name tables, which are read without a further
            // check.
            const int lane = std::clamp(static_cast<int>(model.recordedLane), 0, 5);
            GridSection s;
            s.title = std::string("MATCHES YOUR RECORDED ") + kLaneNames[lane];
            s.kind = 1;
            s.titleBounds = {18, y, W - 36, 18};
            s.seeAllBounds = {W - 98, y, 80, 18};
            std::vector<std::string> ids;
            // Walks the ranking from the best. Ids known to be missing are passed over, but the
            // first one not yet in the store ends the walk, so a lower match doesn't take its
            // place and jump later. With A stored, B missing, C stored and D not loaded, the row
            // shows A and C.
            for (const auto& [id, score] : model.bestMatches) {
                if (model.knownMissing.count(id) != 0)
                    continue;
                if (model.itemStore.count(id) == 0 || ids.size() == 4)
                    break;
                ids.push_back(id);
            }
            if (!ids.empty()) {
                addRow(ids, y + 28, 4, true);
                // One row ends at 16 + 28 + 252 = 296, and 16 more leaves a gap before the next
                // section.
                y = 312;
            } else {
                s.noteBounds = {18, y + 28, W - 36, 40};
                if (model.matchState == logic::loaded)
                    s.note = std::string("No ") + canonicalWord(pane_style::kLaneWords[lane]) + " ZEMs to match yet.";
                else if (model.matchState == logic::offline)
                    s.note = "Matches come back when you\xE2\x80\x99re connected.";
                else
                    s.note = "Finding matches\xE2\x80\xA6";
                // The note ends at 16 + 28 + 40 = 84, again with 16 below it.
                y = 100;
            }
            gridSections.push_back(std::move(s));
            any = true;
        }
        if (!model.trendingIds.empty()) {
            GridSection s;
            // The divider is drawn only between two sections; 17 is the room it takes.
            if (any) {
                s.dividerY = y;
                y += 17;
            }
            s.title = "TRENDING THIS WEEK";
            s.subtitle = "all drums";
            s.titleBounds = {18, y, W - 36, 18};
            s.seeAllBounds = {W - 98, y, 80, 18};
            gridSections.push_back(std::move(s));
            addRow(model.trendingIds, y + 28, 4, false);
        }
    } else if (!model.listLayout) {
        // In the list layout no cards are made, as resized sizes the list from model.listIds.
        // Percents show only under sort 0, the order that needs a recorded drum.
        addRow(model.listIds, 16, model.listIds.size(), model.sort == 0);
    }
    // The cast covers a detail page of another type, or none, adopted through setDetailPage.
    if (auto* page = dynamic_cast<CommunityDetail*>(detail.get()))
        page->reportDialog.setVisible(page->reportOpen);
    // Comes last because the canvas height is taken from the cards and sections just built.
    resized();
}

// Copies hook state into the model, and repaints only when a download or the audition changed.
// Hooks that are not set are skipped. force reads the installed ids at once instead of on every
// tenth call.
void CommunityPane::setRecordedDrum(bool force)
{
    if (hooks.isSignedIn)
        model.signedIn = hooks.isSignedIn();
    if (hooks.recordedDrum) {
        auto drum = hooks.recordedDrum();
        const bool was = model.recordedDrum.has_value();
        // The presence test comes first, so the fields of model.recordedDrum are read only when
        // both drums exist.
        const bool changed = drum.has_value() != was
                             || (drum && (drum->drumClass != model.recordedDrum->drumClass
                                          || drum->descriptor != model.recordedDrum->descriptor));
        if (changed) {
            model.recordedDrum = drum;
            model.matchEnabled = drum.has_value();
            if (drum) {
                model.recordedLane = static_cast<std::uint32_t>(std::max(0, drum->drumClass));
                // A state left from the previous drum must not stand for the new one, so matching
                // starts over.
                model.matchState = logic::notRequested;
                ++model.matchSeq;
            } else if (model.sort == 0) {
                // Sort 0 can't be kept without a recorded drum, so the browse falls back to sort 1
                // and starts again.
                model.sort = 1;
                model.restartBrowse();
            }
            model.rebuildMatches();
        }
    }
    // At 100 ms a tick this is about once a second. With force the counter isn't raised, just set
    // back to 0.
    if (force || ++hookSync >= 10) {
        hookSync = 0;
        if (hooks.installedIds) {
            auto ids = hooks.installedIds();
            if (ids != installedIds) {
                installedIds = ids;
                model.installedIds = std::move(ids);
            }
        }
    }
    if (hooks.downloadView) {
        // Collects the ids worth asking about; the set drops doubles, such as a card that is also
        // a requested download. Ids already in model.downloads are included, so a download is
        // still followed after its card has scrolled or switched away.
        std::set<std::string> shown(model.requestedGets.begin(), model.requestedGets.end());
        for (const auto& card : gridCards)
            shown.insert(card.id);
        if (model.listLayout)
            shown.insert(model.listIds.begin(), model.listIds.end());
        if (model.view == 2)
            shown.insert(model.detailId);
        if (model.view == 1)
            shown.insert(model.collectionIds.begin(), model.collectionIds.end());
        for (const auto& [id, view] : model.downloads)
            shown.insert(id);
        bool changed = false;
        // Runs over the collected copy, since indexing model.downloads below can insert into it.
        for (const std::string& id : shown) {
            const logic::DownloadView v = hooks.downloadView(id);
            auto& slot = model.downloads[id];
            if (!(slot == v)) {
                slot = v;
                changed = true;
            }
            // A finished download asked to be loaded goes onto its lane once. The editor's
            // own tick lists the installed file, maybe after this one: the request waits
            // for the path, and goes with a failed download.
            if (const auto it = laneRequests.find(id); it != laneRequests.end()) {
                if (v.state == 6) {
                    laneRequests.erase(it);
                } else if (v.state == 5 && hooks.installedPath && hooks.loadOnLane) {
                    if (const std::string path = hooks.installedPath(id); !path.empty()) {
                        // The lane is copied out because the erase ends the iterator. Erasing
                        // before the hook call means a call back into here can't load the same
                        // file again.
                        const int lane = it->second;
                        laneRequests.erase(it);
                        hooks.loadOnLane(lane, path);
                    }
                }
            }
        }
        if (changed)
            repaintAll();
    }
    if (hooks.auditionAddress) {
        const std::string playing = hooks.auditionAddress();
        // Without an isPreviewPlaying hook, the address alone decides what is marked as playing.
        const bool on = !hooks.isPreviewPlaying || hooks.isPreviewPlaying();
        const std::string now = on ? playing : std::string();
        if (now != playingAddress) {
            playingAddress = now;
            repaintAll();
        }
    }
}

void CommunityPane::markStale(std::uint32_t t)
{
    // Restarts the five-minute count in timerCallback as well, so a refresh for another reason
    // pushes the timed one back.
    mySharesRefreshMs = t;
    community::markStale(model);
}

// ---- timer, keys, mouse ----

void CommunityPane::timerCallback()
{
    // Comes before the isShowing test, so a share that finishes while the pane is covered is still
    // noticed, provided the timer runs.
    if (hooks.shareStatusPill) {
        const logic::ShareStatusPill pill = hooks.shareStatusPill();
        if (pill.kind != pillKind || pill.text != pillText) {
            // Only a change of kind into 2 or 3 asks for the user's shares again. A change of
            // text, such as a new percent, just leads to a layout, as the pill's width follows its
            // caption.
            if (pill.kind != pillKind && (pill.kind == 2 || pill.kind == 3)) {
                if (onMySharesWanted)
                    onMySharesWanted(false);
                // Going live can change what the Community lists, so the loaded pages are marked
                // stale; a share that ended without going live doesn't do this.
                if (pill.kind == 2)
                    markStale(now());
            }
            resized();
        }
    }
    if (!isShowing())
        return;
    const std::uint32_t t = now();
    // 300,000 ms or more, so every five minutes. The unsigned difference stays right when the
    // millisecond counter wraps.
    if (t - mySharesRefreshMs > 299999)
        markStale(t);
    if (commitSearchInput(model, t))
        afterBrowseClick();
    // Comes before issuePending, so a drum that changed in this tick can have its fetches sent in
    // the same one.
    setRecordedDrum(false);
    if (mySharesShown && onMySharesTick)
        onMySharesTick();
    issuePending();
}

bool CommunityPane::keyPressed(const juce::KeyPress& key)
{
    // Only a plain Escape counts. Returning false passes the key on to the parent, which also
    // happens on the browse and detail views.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    // Tested before the view, because My Shares covers whatever view lies below it and has to
    // close first.
    if (mySharesShown) {
        closeMyShares();
        return true;
    }
    if (model.view == 1) {
        model.view = 0;
        afterBrowseClick();
        return true;
    }
    return false;
}

void CommunityPane::mouseDown(const juce::MouseEvent& e) { pressAt(e.getPosition()); }

void CommunityPane::pressAt(juce::Point<int> p)
{
    // These pages cover the pane and take their own presses.
    if (mySharesShown || model.view == 2)
        return;
    if (model.view == 0) {
        // The default page has no results strip, so there are no pills or CLEAR to hit.
        if (model.isDefaultPage())
            return;
        // The whole pill removes its filter, not just its cross; the value 0 means no limit.
        for (const FilterPill& pill : filterPills())
            if (pill.bounds.contains(p)) {
                model.setFilter(pill.section, 0);
                afterBrowseClick();
                return;
            }
        if (clearBounds().contains(p)) {
            // Pending input is dropped along with the committed text; otherwise the timer could
            // still commit the old search after the clear.
            model.searchInput.clear();
            model.searchText.clear();
            model.searchPending = false;
            model.sort = 1;
            model.drumFilter = 0;
            model.minDynamicGroups = model.minRoundRobins = model.minArticulations = 0;
            model.seeAll = false;
            model.restartBrowse();
            // Empties the search field outside the pane, which the model can't reach.
            if (onSearchTextSet)
                onSearchTextSet({});
            afterBrowseClick();
        }
        return;
    }
    const auto b = getAllBoundsNow();
    // Only the top 34 pixels of the bounds react, even when the state makes them taller.
    if (b.withHeight(std::min(b.getHeight(), 34)).contains(p))
        pressGetAll();
}

// ---- results strip ----

int CommunityPane::resultsCaptionWidth() const { return textWidthUp(kFontCaptionText, resultsCaption(model)); }

// Lays the pills out afresh on each call, from the caption's width and the filters in use, so
// nothing needs updating when either changes. Each pill is its text plus 35 wide with a gap of 8:
// a text of 40 gives 75, and the next pill starts 83 further on.
std::vector<CommunityPane::FilterPill> CommunityPane::filterPills() const
{
    std::vector<FilterPill> out;
    int x = resultsStrip.getX() + resultsCaptionWidth() + 10;
    const int values[3] = {model.minDynamicGroups, model.minRoundRobins, model.minArticulations};
    for (int section = 0; section < 3; ++section) {
        if (values[section] == 0)
            continue;
        const int w = textWidthUp(kFontPill, filterPillText(section, values[section])) + 35;
        out.push_back({section, values[section], {x, resultsStrip.getY(), w, resultsStrip.getHeight()}});
        x += w + 8;
    }
    return out;
}

juce::Rectangle<int> CommunityPane::clearBounds() const
{
    const auto pills = filterPills();
    // Follows the last pill, or the caption when no filter is set.
    const int x = pills.empty() ? resultsStrip.getX() + resultsCaptionWidth() + 12 : pills.back().bounds.getRight() + 12;
    return {x, resultsStrip.getY(), 60, resultsStrip.getHeight()};
}

juce::Rectangle<int> CommunityPane::getAllBoundsNow() const
{
    return getAllBounds(getAllState(model), getWidth(), getHeight());
}

// ---- layout and paint ----

void CommunityPane::resized()
{
    const int W = getWidth(), H = getHeight();
    // Leaves 6 pixels free at each side and at the bottom; the max calls keep sizes from going
    // negative in a tiny window.
    const int aw = std::max(W - 12, 0), d = std::max(H, 6) - 6;
    if (myShares) {
        myShares->setVisible(mySharesShown);
        if (mySharesShown)
            myShares->setBounds(0, 0, W, H);
    }
    std::vector<juce::Component*> header;
    for (auto& chip : drumChips)
        header.push_back(chip.get());
    for (juce::Component* c : std::initializer_list<juce::Component*>{&layoutSwitch, &sortChip, &filtersChip,
                                                                      &mySharesChip, &shareButton, &sharePill})
        header.push_back(c);
    if (mySharesShown || model.view == 2) {
        if (detail) {
            // My Shares wins when both it and the detail view are set.
            detail->setVisible(!mySharesShown);
            detail->setBounds(0, 0, W, H);
        }
        for (juce::Component* c : header)
            c->setVisible(false);
        for (juce::Component* c : std::initializer_list<juce::Component*>{&backPill, &gridView, &rail, &listHeader,
                                                                          &listView})
            c->setVisible(false);
        repaint();
        return;
    }
    if (detail)
        detail->setVisible(false);
    const bool collection = model.view == 1;
    backPill.setVisible(collection);
    for (juce::Component* c : header)
        c->setVisible(!collection);
    // top is where the next band starts and g the height left under it; each band below moves
    // both.
    int top = 0, g = 0;
    resultsStrip = {};
    if (collection) {
        const int l = textWidthUp({13.0f, 700, 1.5f}, "Community") + 48;
        const int hh = std::min(d, 56);
        // When the pane is narrower than the pill, half of the shortfall goes to the left, so the
        // pill stays centred and is cut at both sides.
        backPill.setBounds(6 + (std::min(aw, l) - l) / 2, (hh - 32) / 2, l, 32);
        top = hh + std::min(d - hh, 12);
        g = d - top;
    } else {
        const int rh = std::min(d, 28);
        const int y = (rh - 28) / 2;
        shareButton.setButtonText("+ SHARE A ZEM");
        shareButton.setVisible(!model.listLayout && static_cast<bool>(hooks.chooseZemToShare));
        logic::ShareStatusPill pill;
        // Read again here rather than passed in, because resized also runs for other reasons; the
        // values shown are kept for timerCallback to compare with.
        if (hooks.shareStatusPill)
            pill = hooks.shareStatusPill();
        sharePill.setButtonText(juce::String::fromUTF8(pill.text.c_str()));
        sharePill.selected = pill.kind == 1;
        sharePill.setVisible(pill.kind != 0 && !model.listLayout);
        pillKind = pill.kind;
        pillText = pill.text;
        mySharesChip.setVisible(!model.listLayout && static_cast<bool>(hooks.fetchMine));
        filtersChip.setVisible(model.listLayout);
        // The width still free for controls, used up from the right; the drum chips get the rest.
        int o = aw;
        // Places one control at the right end of the free width. With 900 free, a width of 100
        // lands at x 806. With only 60 free it is centred on what is left, at x -14, instead of
        // pushing the others.
        const auto place = [&](juce::Component& c, int w, bool gap) {
            const int take = std::min(o, w);
            c.setBounds(o - take + (take - w) / 2 + 6, y, w, 28);
            o -= take;
            if (gap)
                o -= std::min(o, 7);
        };
        if (sharePill.isVisible()) place(sharePill, sharePill.idealWidth(), true);
        if (shareButton.isVisible()) place(shareButton, shareButton.idealWidth(), true);
        if (mySharesChip.isVisible()) place(mySharesChip, mySharesChip.idealWidth(), true);
        if (filtersChip.isVisible()) place(filtersChip, filtersChip.idealWidth(), true);
        place(sortChip, sortChip.idealWidth(), false);
        o -= std::min(o, 7);
        int sw = 0;
        for (int i = 0; i < layoutSwitch.segmentCount; ++i)
            sw += layoutSwitch.segmentWidth(i);
        place(layoutSwitch, sw, false);
        // The right limit for the drum chips. Once a chip passes it, those after it do too, so
        // chips drop out from the right end.
        const int E = o - std::min(o, 7) + 6;
        int x = 6;
        for (auto& chip : drumChips) {
            const int w = chip->idealWidth();
            chip->setBounds(x, 0, w, 28);
            chip->setVisible(x + w <= E);
            x += w + 8;
        }
        top = rh + std::min(d - rh, 12);
        g = d - top;
        if (!model.isDefaultPage()) {
            resultsStrip = {6, top, aw, std::min(g, 26)};
            // Normally 26 for the strip and 8 below it. If g is under 26, step equals g, so 20
            // left gives a step of 20 and a remainder of 0.
            const int step = 26 + std::min(g - 26, 8);
            top += step;
            g -= step;
        }
    }
    g = std::max(g, 0);
    rail.setVisible(!collection && !model.listLayout);
    const bool list = model.listLayout && !collection;
    listHeader.setVisible(list);
    listView.setVisible(list);
    gridView.setVisible(!list);
    const int bar = 8;
    if (list) {
        const int inner = std::max(g - 2, 0);
        const int hh = std::min(inner, 38);
        listHeader.setBounds(7, top + 1, std::max(W - 14, 0), hh);
        listView.setBounds(7, top + 1 + hh, std::max(W - 14, 0), std::max(inner - hh - 8, 0));
        listPanel = {6, top, aw, g};
        const auto [knownEmpty, decided] = statusState();
        // Without rows to show, the canvas takes exactly the view's height, so there is nothing to
        // scroll.
        const bool panel = (model.listIds.empty() && model.listState != logic::loaded) || knownEmpty;
        (void) decided;
        // 30 plus 46 for each row: 20 rows need 950. The view's height is the minimum, so a short
        // list still fills the panel.
        const int ch = panel ? std::max(listView.getHeight(), 1)
                             : std::max(listView.getHeight(), 30 + 46 * static_cast<int>(model.listIds.size()));
        // Keeps its own x and y, so the scroll position survives a new layout.
        listCanvas.setBounds(listCanvas.getX(), listCanvas.getY(), std::max(listView.getWidth() - bar, 0), ch);
    } else {
        if (collection) {
            gridPanel = {6, top, aw, g};
        } else {
            const int rw = std::min(aw, 336);
            rail.setBounds(aw - rw + 6, top, rw, g);
            // For 900 available pixels the rail takes 336 and the gap 12, which leaves the grid
            // panel 552.
            gridPanel = {6, top, aw - rw - std::min(aw - rw, 12), g};
        }
        gridView.setBounds(7, top + 1, gridPanel.getWidth() < 3 ? 0 : gridPanel.getWidth() - 2, g < 11 ? 0 : g - 10);
        // Finds the lowest edge of the cards, section titles and notes, which sets how far the
        // grid scrolls.
        int b = 16;
        for (const auto& c : gridCards)
            b = std::max(b, c.bounds.getBottom());
        for (const auto& s : gridSections)
            b = std::max({b, s.titleBounds.getBottom(), s.noteBounds.getBottom()});
        const int cw = std::max(gridView.getWidth() - bar, 0);
        // Taken before setBounds stores the new width. refreshMatches comes back to resized, but
        // by then the widths agree, so the second pass runs on to the repaint.
        const bool widthChanged = cw != gridCanvas.getWidth();
        gridCanvas.setBounds(gridCanvas.getX(), gridCanvas.getY(), cw, std::max({gridView.getHeight(), b + 16, 16}));
        // Cards follow the canvas width: a new width lays them out again.
        if (widthChanged && cw > 0) {
            refreshMatches();
            return;
        }
    }
    repaintAll();
}

void CommunityPane::paint(juce::Graphics& g)
{
    // The covering page paints itself, and the bounds used below belong to the hidden layout.
    if (mySharesShown || model.view == 2)
        return;
    const float radius = static_cast<float>(Theme::get().radiusCard);
    const auto panel = [&](juce::Rectangle<int> r) {
        widgets::paintSoftShadow(g, r.toFloat(), radius);
        widgets::paintRoundedBox(g, bgPanel, border, r.toFloat(), radius);
    };
    // Visibility decides which panels are drawn, so resized alone holds the rules for the layout.
    if (gridView.isVisible())
        panel(gridPanel);
    if (rail.isVisible())
        panel(rail.getBounds());
    if (listView.isVisible())
        panel(listPanel);
    if (model.view == 0) {
        if (model.isDefaultPage())
            return;
        const std::string caption = resultsCaption(model);
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kFontCaptionText));
        g.drawText(juce::String::fromUTF8(caption.c_str()),
                   juce::Rectangle<float>(float(resultsStrip.getX()), float(resultsStrip.getY()),
                                          float(resultsCaptionWidth() + 2), float(resultsStrip.getHeight())),
                   juce::Justification::centredLeft, false);
        for (const FilterPill& pill : filterPills()) {
            const auto b = pill.bounds.toFloat();
            widgets::paintRoundedBox(g, bgRaised, border, b, std::min(b.getHeight() / 2.0f, 99.0f));
            g.setColour(communityColour(text));
            g.setFont(widgets::makeFont(kFontPill));
            // The text starts 11 in and leaves 24 on the right, where the 14-wide cross sits 4
            // from the edge; these add up to the 35 in filterPills.
            g.drawText(filterPillText(pill.section, pill.value),
                       juce::Rectangle<float>(b.getX() + 11, b.getY(), std::max(b.getWidth() - 35, 0.0f), b.getHeight()),
                       juce::Justification::centredLeft, false);
            const juce::Rectangle<float> close{b.getRight() - 18, b.getY() + 6, 14, std::max(b.getHeight() - 12, 0.0f)};
            g.fillPath(widgets::makeIconPath(1, close, std::min(close.getWidth(), close.getHeight())));
        }
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kFontPill));
        g.drawText("CLEAR", clearBounds().toFloat(), juce::Justification::centredLeft, false);
        return;
    }
    if (model.view == 1) {
        const auto gb = getAllBoundsNow();
        const int x = backPill.getRight() + 16;
        // The title and the line below it fill the room between the back pill and the get button,
        // with 16 free on both sides.
        const int w = gb.getX() - x - 16;
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont({16.0f, 700, 1.0f}).withHeight(24.0f));
        g.drawText(juce::String::fromUTF8(model.collectionHeader.name.c_str()),
                   juce::Rectangle<float>(float(x), 4.0f, float(w), 28.0f), juce::Justification::centredLeft, true);
        // Gathers only the parts that exist, so a missing handle, count or description leaves no
        // stray separator.
        std::vector<std::string> parts;
        if (!model.collectionHeader.handle.empty())
            parts.push_back("by " + model.collectionHeader.handle);
        if (const auto n = model.collectionHeader.count; n != 0)
            parts.push_back(thousandsText(n) + (n == 1 ? " ZEM" : " ZEMs"));
        if (!model.collectionHeader.description.empty())
            parts.push_back(model.collectionHeader.description);
        std::string meta;
        for (const auto& p : parts)
            meta += (meta.empty() ? "" : "  \xC2\xB7  ") + p;
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kFontCaptionText));
        g.drawText(juce::String::fromUTF8(meta.c_str()), juce::Rectangle<float>(float(x), 32.0f, float(w), 18.0f),
                   juce::Justification::centredLeft, true);
        // Takes the same state that getAllBoundsNow measured, so the label fits the button's
        // bounds.
        const GetAllState state = getAllState(model);
        paintGetButton(g, state.kind, juce::String::fromUTF8(state.label.c_str()), {13.0f, 700, 1.5f}, state.percent,
                       gb.toFloat());
    }
}

void CommunityPane::repaintAll()
{
    // The canvases, rail and list header are repainted by name too, because some of their changes
    // come from the model and leave their own bounds as they were.
    repaint();
    gridCanvas.repaint();
    listCanvas.repaint();
    rail.repaint();
    listHeader.repaint();
    if (detail && detail->isVisible())
        detail->repaint();
}

juce::Component& CommunityPane::menuParent()
{
    // Prefers the plug-in editor the pane sits in and otherwise takes the topmost component, which
    // is the pane itself when it has no parent.
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        return *editor;
    return *getTopLevelComponent();
}

}  // namespace kv6::ui::community
