// The pane's actions: the header controls and menus, the page moves, getting, loading,
// playing, searching and paging.
#include "ui/community/pane/CommunityPane.h"

#include <algorithm>

namespace kv6::ui::community {

// Clears the failed state through retryFailedFetches first, then runs the same after-click step as
// the other browse controls.
void CommunityPane::pressRetry()
{
    retryFailedFetches(model);
    afterBrowseClick();
}

void CommunityPane::pressShareZem()
{
    if (hooks.chooseZemToShare)
        hooks.chooseZemToShare();
}

void CommunityPane::pressDrumChip(int k)
{
    applyDrumChip(model, k);
    afterBrowseClick();
}

// Segment 1 selects the list; any other segment number selects the grid.
void CommunityPane::pressLayout(int segment)
{
    model.listLayout = segment == 1;
    afterBrowseClick();
}

void CommunityPane::showSortMenu()
{
    // The menu answers after this method has returned, perhaps when the pane is gone. The callback
    // therefore holds a weak handle and gives up if it has expired or holds null; a captured this
    // could dangle.
    std::weak_ptr<CommunityPane*> weak = self;
    makeSortMenu(model).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&sortChip).withParentComponent(&menuParent()),
        [weak](int id) {
            const auto p = weak.lock();
            // JUCE answers 0 when a menu is dismissed without a choice, so only positive ids reach
            // the handler.
            if (!p || !*p || id <= 0)
                return;
            if (onSortMenu((*p)->model, id))
                (*p)->afterBrowseClick();
        });
}

void CommunityPane::showFiltersMenu()
{
    std::weak_ptr<CommunityPane*> weak = self;
    makeFiltersMenu(model).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&filtersChip).withParentComponent(&menuParent()),
        [weak](int id) {
            const auto p = weak.lock();
            if (!p || !*p || id <= 0)
                return;
            // The after-click step runs only when the handler accepted the id, so an unknown id
            // leaves both model and pane as they were.
            if (onFiltersMenu((*p)->model, id))
                (*p)->afterBrowseClick();
        });
}

void CommunityPane::pressShare(juce::Component* anchor)
{
    // Without a folder hook there is only one thing to share, so the menu is skipped and the ZEM
    // chooser opens directly.
    if (!hooks.chooseFolderToShare) {
        if (hooks.chooseZemToShare)
            hooks.chooseZemToShare();
        return;
    }
    std::weak_ptr<CommunityPane*> weak = self;
    makeShareMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(anchor ? anchor : &shareButton),
                                  [weak](int id) {
                                      const auto p = weak.lock();
                                      if (p && *p)
                                          onShareMenu(id, (*p)->hooks.chooseZemToShare,
                                                      (*p)->hooks.chooseFolderToShare);
                                  });
}

void CommunityPane::openMyShares()
{
    mySharesShown = true;
    // Arriving here uses up the return request; left set, a later back press from an ordinary
    // browse page would lead here again.
    returnToMyShares = false;
    if (onMySharesWanted)
        onMySharesWanted(true);
    afterBrowseClick();
}

void CommunityPane::closeMyShares()
{
    mySharesShown = false;
    returnToMyShares = false;
    markStale(now());
    afterBrowseClick();
}

void CommunityPane::backFromCollection()
{
    // The browse view is restored in the model even when My shares is about to open, so closing My
    // shares later shows the browse page.
    model.view = 0;
    if (returnToMyShares)
        openMyShares();
    else
        afterBrowseClick();
}

void CommunityPane::backFromDetail()
{
    // A detail page goes back to the view recorded before it, unlike a collection, which goes back
    // to view 0.
    model.view = model.previousView;
    if (returnToMyShares)
        openMyShares();
    else
        afterBrowseClick();
}

void CommunityPane::openShareFromMyShares(const std::string& id)
{
    mySharesShown = false;
    // Remembered so that the page's back button reopens My shares; openMyShares and closeMyShares
    // clear it.
    returnToMyShares = true;
    model.openDetail(id);
    afterBrowseClick();
}

void CommunityPane::openCollectionFromMyShares(const std::string& id)
{
    mySharesShown = false;
    returnToMyShares = true;
    model.openCollection(id);
    afterBrowseClick();
}

void CommunityPane::handleSaved()
{
    if (onHandleSaved)
        onHandleSaved(model);
    repaintAll();
}

// The button kind decides what a press does: load an installed kit, ask for sign-in, or start a
// get. While a download is in progress the press starts nothing. With load false, a kit already in
// the library is left alone.
void CommunityPane::getOrLoad(const std::string& id, bool load)
{
    const int kind = getButtonKind(getStatusOf(model, id));
    // The lane is read at the press, so a load that waits for a download keeps the lane chosen
    // then, even if another is selected meanwhile. A hook's answer is held to 0..5; without the
    // hook lane 1 is used.
    const int lane = hooks.currentLane ? std::clamp(hooks.currentLane(), 0, 5) : 1;
    if (kind == inLibraryKind) {
        if (load && hooks.installedPath && hooks.loadOnLane)
            if (const std::string path = hooks.installedPath(id); !path.empty())
                hooks.loadOnLane(lane, path);
    } else if (kind == signInKind) {
        if (hooks.showSignIn)
            hooks.showSignIn();
    } else if (kind != progressKind && hooks.getZem) {
        const logic::GetAnswer answer = hooks.getZem(id);
        if (answer == logic::GetAnswer::started) {
            // Only a get that really started is recorded. The download entry is made at once, and
            // the lane is kept under the kit's id only when a load was asked for.
            model.requestedGets.insert(id);
            model.downloads[id] = {1, 0};
            if (load)
                laneRequests[id] = lane;
        } else if (answer == logic::GetAnswer::needsSignIn && hooks.showSignIn) {
            hooks.showSignIn();
        }
    }
    afterBrowseClick();
}

void CommunityPane::toggleAudition(const std::string& address)
{
    // The empty check matters because an empty playingAddress means nothing plays; an empty
    // argument would otherwise match it and count as a stop. Pressing A then B passes B to the
    // audition hook without calling stop; pressing B again stops.
    if (!playingAddress.empty() && playingAddress == address) {
        if (hooks.stopAudition)
            hooks.stopAudition();
        playingAddress.clear();
    } else {
        if (hooks.audition)
            hooks.audition(address);
        playingAddress = address;
    }
    repaintAll();
}

void CommunityPane::searchFor(const std::string& text)
{
    applySearch(model, text);
    if (onSearchTextSet)
        onSearchTextSet(juce::String::fromUTF8(text.c_str()));
    afterBrowseClick();
}

void CommunityPane::pressGetAll()
{
    // The checks run in order: something must be left to get, then the user must be signed in, and
    // only then is the collection requested.
    if (!getAllWanted(model))
        return;
    if (!model.signedIn) {
        if (hooks.showSignIn)
            hooks.showSignIn();
        return;
    }
    if (!hooks.getCollection)
        return;
    std::weak_ptr<CommunityPane*> weak = self;
    hooks.getCollection(model.collectionId, [weak](core::store::community::CommunityStatus status,
                                                   std::vector<std::string> ids) {
        const auto p = weak.lock();
        if (!p || !*p)
            return;
        CommunityPane& pane = **p;
        // The request can still be answered with a sign-in demand although the model said signed
        // in, so it is handled here as well.
        if (status.kind == core::store::community::CommunityStatus::Kind::SignIn) {
            if (pane.hooks.showSignIn)
                pane.hooks.showSignIn();
            return;
        }
        // Each id in the answer is marked as a single get would be, but no lane is recorded, so
        // none of them is queued for loading. An empty list marks nothing and still runs the
        // after-click step.
        for (const std::string& id : ids) {
            pane.model.requestedGets.insert(id);
            pane.model.downloads[id] = {1, 0};
        }
        pane.afterBrowseClick();
    });
}

void CommunityPane::maybeLoadMore(ScrollView& view)
{
    juce::Component* canvas = view.getViewedComponent();
    if (canvas == nullptr || model.isDefaultPage())
        return;
    if (model.view != 0)
        return;
    const auto area = view.getViewArea();
    // Paging starts when the visible area comes within 252 pixels of the canvas end: on a canvas
    // 2000 high, once the view's bottom reaches 1748.
    if (area.getBottom() < canvas->getHeight() - 252)
        return;
    // Best match pages through matches the model already holds, so it compares an index with their
    // count; the other sorts compare the rows loaded with the list's total.
    const bool more = model.sort == 0 ? model.bestIndex < model.bestMatches.size() : model.listLoaded < model.listTotal;
    if (more)
        model.wantMore = true;
    issuePending();
}

}  // namespace kv6::ui::community
