#pragma once
// The two threshold lines over the detail lane and the overlay that places them: a
// line's position for its value, its value label (text and rectangle), the dB number
// format, and the overlay's gains, scale and lock with the rule that keeps the two
// labels apart. The lines' drawing and dragging come with the lanes' painting and
// input. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <string>

namespace kv6::ui::widgets {

// x with one decimal, "−" (U+2212) for a minus sign, "-0.0" shown as "0.0", then " dB".
// Any thread; allocates.
std::string formatDecibels(double x);
// The name in brackets after the text's first word ("THRESHOLD (KICK) −12.0 dB"), or
// after the whole text when it has no space; the text alone for an empty name.
// Any thread; allocates.
std::string joinLineLabel(const std::string& text, const std::string& name);

class K6ThresholdLine : public juce::Component {
public:
    // `caption` is the component name; variant 1 is the detail line, any other a
    // threshold line. The value slider holds -96..0 dB, at -41.6 dB to start.
    K6ThresholdLine(const juce::String& caption, int variant);
    ~K6ThresholdLine() override;

    juce::String caption;
    int variant = 0;
    juce::Slider slider;  // the value in dB; not a child
    // --- hooks: the new value (dB) after each slider change; a position ratio (of the
    // parent's height) to dB; the context menu (Ctrl-click or the right button); the
    // end of a double-click reset
    std::function<void(double)> onValueChange;
    std::function<double(double)> valueFromPosition;
    std::function<void()> onContextMenu;
    std::function<void()> onDragEnd;
    bool locked = false;       // only the label reacts; the label shows the lock icon
    bool dragArmed = false;    // set by each press that may drag
    // The built-in mapping's 46 % floor instead of 6 %: the view is in view mode 0
    // (the edit view's refresh sets it on both lines).
    bool narrowRange = false;
    float linePosition = 0.0f;
    bool hasPosition = false;
    float defaultLabelMargin = 0.0f;
    juce::String laneName;
    juce::String cachedLabelText;
    float cachedLabelWidth = 0.0f;
    juce::Rectangle<int> cutOut;
    float cutOutRadius = 0.0f;
    juce::Path cutOutPath;
    float labelShift = 0.0f;
    // The other line's label in this line's coordinates (empty: none): the dashes
    // leave it clear where the two lines run close.
    juce::Rectangle<float> otherLabel;

    // "DETAIL <n>%" or "THRESHOLD <dB>", with the lane name joined in. Message thread.
    juce::String labelText() const;
    // The label's rectangle in line coordinates; a negative margin takes the default
    // one. Measures the text only when it changed. Message thread.
    juce::Rectangle<float> labelWidth(float margin);
    // Stores the name and titles the line "<caption> (<name>)". Message thread.
    void setLaneName(const juce::String& name);

    // The line's y in its own coordinates: the stored one, else half the height.
    float lineY() const;
    // Near the line (12 px), or with a context menu also on the label; a locked line
    // with a context menu takes only its label.
    bool hitTest(int x, int y) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    // Opens the context menu, or arms a drag and jumps the value to the pointer.
    void mouseDown(const juce::MouseEvent&) override;
    // The armed drag: the value at the pointer's share of the parent's height.
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    // The slider's double-click value, then onDragEnd.
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void enablementChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The dashed line inside the cut-out, clear of both labels, and its label moved
    // left by the label shift.
    void paint(juce::Graphics&) override;
};

}  // namespace kv6::ui::widgets

namespace kv6::ui::edit {

// 20 x log10 of a gain, floored at 1e-6 (so a gain of 0 gives -120). Any thread.
double gainToDb(float gain) noexcept;

class ThresholdOverlay : public juce::Component {
public:
    // Named "ThresholdOverlay": line A ("Threshold") and line B ("Detail").
    ThresholdOverlay();
    ~ThresholdOverlay() override;

    bool pressed = false;
    bool kitView = false, kitViewSet = false;
    bool liveView = false, liveViewSet = false;
    bool hasGains = false;
    float gainA = 0.0f, gainB = 0.0f;
    double sliderDbA = 0.0, sliderDbB = 0.0;
    juce::String caption;
    widgets::K6ThresholdLine lineA{"Threshold", 0};
    widgets::K6ThresholdLine lineB{"Detail", 1};
    std::array<float, 2> scale{1.0f, 1.0f};  // display gain and exponent
    bool lockedA = false;
    bool customRange = false;
    std::array<double, 2> customRangePercent{10.0, 100.0};  // top, bottom
    // The view is in view mode 0 (the edit view's refresh sets it with kitView): the
    // lines' range is 18..170 of 300 instead of 30..300, and a reset of the threshold
    // line commits 0 instead of 0.187928.
    bool compactRange = false;
    // The card the lines are drawn inside, in overlay coordinates.
    juce::Rectangle<float> labelBox;
    float labelBoxRadius = 0.0f;
    // --- hooks (gains, not dB): a committed edit of the lane's threshold or detail; the
    // end of a double-click gesture with the gain at its start; the live kit edit while
    // a drag runs; the lock menu's choice; the wheel over the lines
    std::function<void(bool)> onLockChanged;
    std::function<void(float)> onThresholdEdit, onDetailEdit;
    std::function<void(float, float)> onThresholdGestureEnd, onDetailGestureEnd;
    std::function<void(float)> onKitThresholdEdit, onKitDetailEdit;
    std::function<void(const juce::MouseEvent&, const juce::MouseWheelDetails&)> onWheel;
    // Shows the lock menu and hands its result on; the product's shows it with
    // lockMenuOptions(), asynchronously (tests put a recorder in its place). The
    // result handler it is given keeps only a weak reference to the overlay.
    std::function<void(juce::PopupMenu, std::function<void(int)>)> showMenu;
    float thresholdGain = 0.187928f, detailGain = 0.0f;
    float startThresholdGain = 0.187928f, startDetailGain = 0.0f;
    bool armed = false;

    // Stores the gains and sets both sliders (A to the gain in dB, B floored at
    // -96 dB); without force nothing happens when nothing changed. Message thread.
    void setGains(bool force, float a, float b);
    // The display gain and exponent of the lines. Message thread.
    void setScale(std::array<float, 2> pair);
    // A line is being dragged (its mouse button is down). Message thread.
    bool dragging() const { return lineA.isMouseButtonDown() || lineB.isMouseButtonDown(); }
    // Locks line A against dragging. Message thread.
    void setLocked(bool locked);
    // Puts one line where its value sits: its bounds, its position and its cut-out.
    // Message thread.
    void placeLine(widgets::K6ThresholdLine& line, int height, int width);
    // Places both lines and moves line B's label away from line A's. Message thread.
    void layoutLabels();
    // Both lines' vertical range, top and bottom in percent of the height: the custom
    // one, else by compactRange. Message thread; does not allocate.
    std::array<double, 2> verticalRange() const;
    // The inverse of the placement: a ratio of the height to dB (-96 at the least).
    // Message thread; does not allocate.
    double valueAt(double ratio) const;
    // The threshold line's one-item menu: "Unlock threshold" while the overlay is
    // locked, else "Lock threshold". Message thread; allocates.
    juce::PopupMenu lockMenu() const;
    // The lock menu's parent: the nearest enclosing audio processor editor, else the
    // top-level component. Message thread; does not allocate.
    juce::Component* menuParent();
    // The lock menu's placement: at the mouse position, inside menuParent(). Message
    // thread; allocates.
    juce::PopupMenu::Options lockMenuOptions();
    // The lock menu's result: item 1 asks for the opposite of the lock the overlay had
    // when the menu opened; the overlay's own lock changes only through setLocked.
    // Message thread; does not allocate.
    void lockMenuChosen(int result, bool lockedWhenOpened);

    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    // A line's live value: the kit edit while a drag is armed.
    void lineValueChanged(bool threshold, double value);
    // A line's double-click reset, committed with the gesture's start gain.
    void lineResetEnded(bool threshold);
};

}  // namespace kv6::ui::edit
