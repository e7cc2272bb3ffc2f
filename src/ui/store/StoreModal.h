#pragma once
// The library view's store panel: the store row a ranked match opened, with its tile,
// names, a preview strip, audition, level, load and download buttons and the OFFLINE
// pill. It keeps no store state: it reads the list model's store detail and acts
// through the model's hooks. It lives with the store's painters (its tile is theirs).
// Message thread only.
#include "ui/library/LibraryViewModel.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Pills.h"

#include <functional>
#include <memory>

namespace kv6::ui::library {

class StoreModal final : public juce::Component, public viz::K6VizService::Client {
public:
    static constexpr int kWidth = 816;
    static constexpr int kTallHeight = 560;
    static constexpr int kShortHeight = 400;
    static constexpr int kSweepFrames = 42;
    static constexpr widgets::FontSpec kButtonFont{13.0f, 700, 1.5f};

    // Registers with the feed when one is given. Allocates.
    StoreModal(LibraryViewModel& model, viz::K6VizService* viz);
    // Leaves the feed first.
    ~StoreModal() override;

    std::function<void()> onClose;
    std::function<void(float)> onLevel;
    LibraryViewModel& model;
    viz::K6VizService* viz;
    std::unique_ptr<widgets::K6HSlider> levelSlider;
    widgets::K6StatePill statePill;
    widgets::K6IconButton favoriteButton, closeButton;
    std::int32_t sweep = -1;
    bool artHovered = false;

    // The height for a parent of that height: 400 below 640 px (but 0), else 560.
    static int heightForParent(int parentHeight) noexcept;
    // The action button's width: never narrower than "DOWNLOADING 100%".
    int actionWidth() const;
    juce::Rectangle<int> actionBounds() const;
    juce::Rectangle<int> loadBounds() const;
    juce::Rectangle<int> auditionBounds() const;
    // The action button's label for the detail's state.
    juce::String actionLabel() const;
    // Why the shown row's download waits or failed (empty when nothing to say), and
    // where it is written: left of the audition controls.
    juce::String noteText() const;
    juce::Rectangle<int> noteBounds() const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void parentSizeChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void tick(double clockSeconds) override;
    bool isActive() override;

private:
    void applySizeRule();
    void paintButton(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label) const;
    void paintActionButton(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label) const;
};

// What the library view gives the panel: present takes the panel and shows it in front
// of the view; the others may be empty.
struct StoreModalHost {
    std::function<void(std::unique_ptr<juce::Component>)> presentOverlay;
    std::function<void()> beforeOverlay, closeOverlay, refreshView;
    std::function<void(float)> previewLevel;
};

// Opens the panel over the model's store detail: nothing without a present hook. The
// panel's close runs the host's close, then its refresh. Message thread; allocates.
void showStoreModal(const StoreModalHost& host, LibraryViewModel& model, viz::K6VizService* viz);

}  // namespace kv6::ui::library
