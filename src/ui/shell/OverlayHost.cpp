/*
 * Holds what lies over the shell in three slots: a centred modal, a docked page below the top
 * inset, and a notice above either. show() and showDocked() dismiss the current overlay before
 * they install the next, while the notice has its own setter and outlives a dismissal. A docked
 * page can bring its own undo history, which is lent to the shared undo host until the page goes.
 * Clicks beside the content run through mouseDown(), which probes what lies under the point, lets
 * decideBackdrop() choose, and then closes, forwards the click, or does both.
 */
#include "ui/shell/Shell.h"

#include "ui/widgets/Painting.h"

namespace kv6::ui::shell {

OverlayHost::OverlayHost(UndoHost& host) : undoHost(host)
{
    setTitle("Overlays");
    setName("Overlays");
    setWantsKeyboardFocus(false);
    setVisible(false);
}

OverlayHost::~OverlayHost()
{
    // Cleared first so that dismiss() does not call out to the owner during destruction. The undo
    // host is still used when a page is open, so it must outlive this object.
    onChanged = nullptr;
    dismiss();
    notice.reset();
    page.reset();
    modal.reset();
}

void OverlayHost::show(std::unique_ptr<juce::Component> overlay, int overlayKind)
{
    dismiss();
    ++generation;
    modal = std::move(overlay);
    // A null overlay amounts to a dismissal: kind stays 0, though generation has still moved on.
    if (modal == nullptr)
        return;
    kind = overlayKind;
    modal->setVisible(true);
    addAndMakeVisible(*modal);
    setVisible(true);
    setInterceptsMouseClicks(true, true);
    toFront(false);
    // Raised last so the notice stays above the new overlay; false leaves the keyboard focus
    // alone.
    if (notice != nullptr)
        notice->toFront(false);
    resized();
    repaint();
}

void OverlayHost::showDocked(std::unique_ptr<juce::Component> overlay, juce::UndoManager* history, int overlayKind)
{
    dismiss();
    ++generation;
    page = std::move(overlay);
    if (page == nullptr)
        return;
    kind = overlayKind;
    setVisible(true);
    page->setVisible(true);
    addAndMakeVisible(*page);
    // Must follow dismiss(), which clears the history. A null history leaves the page without one
    // of its own, which also changes how decideBackdrop() treats code 3.
    undoHost.alternativeHistory = history;
    if (undoHost.onChange)
        undoHost.onChange();
    setInterceptsMouseClicks(true, true);
    toFront(false);
    if (notice != nullptr)
        notice->toFront(false);
    resized();
    repaint();
    if (onChanged)
        onChanged();
}

// Runs onChanged even when nothing was open. The undo host lets go of the page's history, and its
// listener hears of it, while the page still exists.
void OverlayHost::dismiss()
{
    if (page != nullptr) {
        undoHost.alternativeHistory = nullptr;
        if (undoHost.onChange)
            undoHost.onChange();
        // The page's destructor may replace the hook; the title bar's hook survives it.
        auto kept = std::move(undoHost.onChange);
        // A moved-from std::function has no guaranteed state, so it is emptied explicitly before
        // the page's destructor runs.
        undoHost.onChange = nullptr;
        page.reset();
        undoHost.onChange = std::move(kept);
        // Cleared again in case the page's destructor set a history, then announced through the
        // restored hook.
        undoHost.alternativeHistory = nullptr;
        if (undoHost.onChange)
            undoHost.onChange();
    }
    modal.reset();
    kind = 0;
    syncVisibility();
    // The host itself lets clicks through again, while a remaining notice still receives its own.
    setInterceptsMouseClicks(false, true);
    if (onChanged)
        onChanged();
}

void OverlayHost::setNotice(std::unique_ptr<juce::Component> card)
{
    notice = std::move(card);
    if (notice != nullptr) {
        addAndMakeVisible(*notice);
        notice->toFront(false);
    }
    syncVisibility();
    resized();
    repaint();
}

void OverlayHost::syncVisibility() { setVisible(modal != nullptr || page != nullptr || notice != nullptr); }

// Outside a modal, codes 2 and 3 close it and forward the click, and other codes just close it.
// Outside a page, code 3 with the page's own history is forwarded with the page left open,
// otherwise 2 and 3 close and forward, and other codes do nothing.
OverlayHost::BackdropAction OverlayHost::decideBackdrop(bool inside, bool withModal, int code,
                                                        bool alternativeHistory, int overlayKind, int targetKind)
{
    BackdropAction action = BackdropAction::none;
    if (inside)
        return action;
    if (withModal)
        action = (code == 2 || code == 3) ? BackdropAction::closeAndPass : BackdropAction::close;
    else if (code == 3 && alternativeHistory)
        action = BackdropAction::pass;
    else if (code == 2 || code == 3)
        action = BackdropAction::closeAndPass;
    // A target of the open overlay's own kind gets no click, so the press only closes: kind 4 over
    // targetKind 4 gives close. Kind 0 is exempt.
    if (action == BackdropAction::closeAndPass && overlayKind != 0 && overlayKind == targetKind)
        action = BackdropAction::close;
    return action;
}

// Calls the target's handlers directly with a made-up left press and release at the same spot, so
// mouse listeners attached to it are not told.
void OverlayHost::passClick(juce::Component& target, juce::Point<int> hostPoint, juce::Component& host)
{
    juce::Component::SafePointer<juce::Component> safe(&target);
    const auto local = target.getLocalPoint(&host, hostPoint).toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto down = juce::MouseEvent(source, local, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                       juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target,
                                       &target, now, local, now, 1, false);
    target.mouseDown(down);
    // The press may have deleted the target, so the release is sent only if it still exists.
    if (safe == nullptr)
        return;
    const auto up = juce::MouseEvent(source, local, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                     0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, local, now, 1, false);
    target.mouseUp(up);
}

void OverlayHost::mouseDown(const juce::MouseEvent& e)
{
    juce::Component* content = modal != nullptr ? modal.get() : page.get();
    if (content == nullptr)
        return;
    const auto p = e.getEventRelativeTo(this).getPosition();
    const bool inside = content->getBounds().contains(p);
    ChromeHit hit;
    if (probe && e.mods.isLeftButtonDown()) {
        hit = probe(p);
        // A code without a component to receive the click counts as bare backdrop: a modal closes,
        // a page stays.
        if (hit.target == nullptr && (hit.code == 2 || hit.code == 3))
            hit.code = 0;
    }
    const auto action = decideBackdrop(inside, modal != nullptr, hit.code, undoHost.alternativeHistory != nullptr,
                                       kind, hit.targetKind);
    // dismiss() destroys the overlay and runs hooks that may delete the target, hence the guarded
    // pointer.
    juce::Component::SafePointer<juce::Component> target(hit.target);
    switch (action) {
        case BackdropAction::none: return;
        case BackdropAction::close: dismiss(); return;
        case BackdropAction::closeAndPass:
            dismiss();
            if (target != nullptr)
                passClick(*target, p, *this);
            return;
        case BackdropAction::pass:
            if (target != nullptr)
                passClick(*target, p, *this);
            return;
    }
}

void OverlayHost::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float corner = static_cast<float>(Theme::get().radiusCard);
    if (modal != nullptr) {
        g.fillAll(Theme::get().colour(scrim));
        widgets::paintSoftShadow(g, modal->getBounds().toFloat(), corner);
    } else if (page != nullptr) {
        g.setGradientFill(juce::ColourGradient(Theme::get().colour(sheetTop), 0.0f, static_cast<float>(topInset),
                                               Theme::get().colour(sheetBottom), 0.0f, static_cast<float>(h), false));
        g.fillRect(0, topInset, w, h - topInset);
    }
    // A notice faded to nothing must not leave its shadow behind.
    if (notice != nullptr && notice->getAlpha() > 0.0f)
        widgets::paintSoftShadow(g, notice->getBounds().toFloat(), corner);
}

// Drops the top strip's shadow onto the first 6 px of the page. It has to come after the children,
// or the page would cover it.
void OverlayHost::paintOverChildren(juce::Graphics& g)
{
    if (page == nullptr)
        return;
    const juce::Rectangle<int> band(0, topInset, getWidth(), 6);
    if (!g.getClipBounds().intersects(band))
        return;
    const juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(band);
    widgets::paintSoftShadow(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(getWidth()),
                                                       static_cast<float>(topInset)),
                             0.0f);
}

// A modal keeps its own size and is only centred. The notice stays at least 88 px from the top:
// height 920 puts it at 385, while height 300 would give 75 and so uses 88.
void OverlayHost::resized()
{
    const int w = getWidth(), h = getHeight();
    if (modal != nullptr)
        modal->setCentrePosition(w / 2, h / 2);
    if (page != nullptr)
        page->setBounds(0, topInset, w, juce::jmax(h - topInset, 0));
    if (notice != nullptr)
        notice->setBounds((w - 420) / 2, juce::jmax((h - 150) / 2, 88), 420, 150);
}

// Recentres a modal that resized itself. The nested call ends because setting unchanged bounds
// sends no further notification.
void OverlayHost::childBoundsChanged(juce::Component*)
{
    resized();
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> OverlayHost::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::shell
