#pragma once
// The edit page's watcher of the velocity map's visibility, for the page's own sources
// that create and destroy it. Message thread only.
#include "ui/edit/view/EditView.h"

namespace kv6::ui::edit {

// Whenever the map is shown, hidden or moves to another window, the trigger feed stops
// and the map's flash is cleared, so the next periodic update starts the watch afresh.
class EditView::VelocityVisibilityWatcher final : public juce::ComponentMovementWatcher {
public:
    explicit VelocityVisibilityWatcher(EditView& owner) : juce::ComponentMovementWatcher(&owner.velocityMap), view(owner) {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { stopWatch(); }
    // Both forms: every change of the map's (or a parent's) visibility, also while the
    // page has no window, and the watcher's own when the map starts or stops showing.
    void componentVisibilityChanged(juce::Component&) override { stopWatch(); }
    void componentVisibilityChanged() override { stopWatch(); }

private:
    void stopWatch();
    EditView& view;
};

}  // namespace kv6::ui::edit
