/*
 * Lays out and runs a bar of hit buttons and a retrigger slider, and passes what the user does to
 * hooks set from outside. A slider drag previews its values and commits at its end; the alignment
 * button opens a menu whose result sets alignMode. layoutControls places the controls from their
 * ideal widths, and refreshRetriggerField runs it again when the value text changes width.
 * setRestoreCount reads the lock flags when it is called, so a changed flag shows on RESET after
 * the next call.
 */
#include "ui/edit/lanes/HitBar.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Nearest integer, halves to the even neighbour.
int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// The retrigger slider's value text: at most one decimal, trailing zeros dropped.
juce::String retriggerText(double v)
{
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    juce::String t(v, 1);
    // 42.0 becomes "42." and then "42", while 12.5 stays. The dot test keeps the zeros of a text
    // without decimals.
    if (t.containsChar('.'))
        t = t.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    // A small negative such as -0.04 rounds to "-0.0" and is trimmed to "-0", so the sign is
    // dropped here.
    return t == "-0" ? juce::String("0") : t;
}

}  // namespace

void setControlEnabled(juce::Component& control, bool enabled)
{
    // Changes the clicks (the children's too) and the look, not JUCE's own enabled flag, so
    // isEnabled() does not tell the two states apart.
    control.setInterceptsMouseClicks(enabled, enabled);
    setTransparency(control, enabled ? 0 : 115);
}

int transparencyOf(const juce::Component& control)
{
    // Rounding makes the value survive the trip through float: 115 is stored as alpha 0.549, which
    // times 255 is 140 again, and 255 - 140 gives 115.
    return 255 - static_cast<int>(std::lround(control.getAlpha() * 255.0f));
}

void setTransparency(juce::Component& control, int transparency)
{
    if (transparencyOf(control) != transparency)
        control.setAlpha(1.0f - static_cast<float>(transparency) / 255.0f);
}

// --- who label ------------------------------------------------------------------------------

HitBar::WhoLabel::WhoLabel(const juce::String& name)
{
    setName(name);
    setInterceptsMouseClicks(false, false);
}

void HitBar::WhoLabel::setSegments(const std::vector<Segment>& next)
{
    // Callers may set the same text repeatedly without causing repaints. A new text does not lay
    // anything out; whoever depends on its width has to compare idealWidth, as
    // refreshRetriggerField does.
    if (next == segments)
        return;
    segments = next;
    repaint();
}

float HitBar::WhoLabel::idealWidth() const
{
    // The 2 matches the slack paint adds to a run's box, so the last run is not cut. The font
    // choice below has to stay the same as in paint, or the measured and painted widths drift
    // apart.
    float w = 2.0f;
    for (const auto& s : segments) {
        widgets::FontSpec spec = font;
        // The default weight is already 800, so with that font a bold segment differs in colour
        // alone.
        if (s.bold)
            spec.weight = std::max(spec.weight, 700);
        w += widgets::textWidth(widgets::makeFont(spec), s.text.c_str()).width;
    }
    return w;
}

void HitBar::WhoLabel::paint(juce::Graphics& g)
{
    float x = 0.0f;
    for (const auto& s : segments) {
        widgets::FontSpec spec = font;
        if (s.bold)
            spec.weight = std::max(spec.weight, 700);
        const juce::Font f = widgets::makeFont(spec);
        const float w = widgets::textWidth(f, s.text.c_str()).width;
        g.setFont(f);
        g.setColour(Theme::get().colour(s.bold ? textBright : text));
        g.drawText(juce::String::fromUTF8(s.text.c_str()), juce::Rectangle<float>(x, 0.0f, w + 2.0f,
                                                                                  static_cast<float>(getHeight())),
                   juce::Justification::centredLeft, false);
        // Advances by the bare width without the slack, so neighbouring runs join with no gap.
        x += w;
    }
}

juce::String HitBar::WhoLabel::plainText() const
{
    juce::String out;
    for (const auto& s : segments)
        out += juce::String::fromUTF8(s.text.c_str());
    return out;
}

namespace {

// A label's text as its title, read when asked, so a new value needs no new handler.
class WhoLabelAccessibility final : public juce::AccessibilityHandler {
public:
    explicit WhoLabelAccessibility(HitBar::WhoLabel& label)
        : juce::AccessibilityHandler(label, juce::AccessibilityRole::staticText), label(label)
    {
    }
    juce::String getTitle() const override { return label.plainText(); }
    juce::String getHelp() const override { return label.getTooltip(); }

private:
    // JUCE keeps a component's handler inside the component, so the label outlives this reference.
    HitBar::WhoLabel& label;
};

}  // namespace

std::unique_ptr<juce::AccessibilityHandler> HitBar::WhoLabel::createAccessibilityHandler()
{
    return std::make_unique<WhoLabelAccessibility>(*this);
}

// --- hit bar --------------------------------------------------------------------------------

HitBar::HitBar()
{
    setName("Hit bar");
    for (auto* b : buttons())
        addAndMakeVisible(b);
    drumLabel.setSegments({{"RETRIGGER", false}});
    drumLabel.setTooltip("Ignore re-fires inside this window");
    retriggerValue.setTooltip("Ignore re-fires inside this window");
    retriggerSlider.setRange(0.0, 400.0, 0.0);
    retriggerSlider.setValue(42.0, juce::dontSendNotification);
    retriggerSlider.unit = "ms";
    retriggerSlider.valueFormatter = [](double v) { return retriggerText(v); };
    retriggerSlider.setTooltip("Ignore re-fires inside this window");
    previousHit.setTooltip("Previous hit (Shift-Tab)");
    nextHit.setTooltip("Next hit (Tab)");
    removeHit.setTooltip(juce::String::fromUTF8(
        "Removed at this timeline position \xE2\x80\x94 renders on the next playback pass"));
    addHit.setTooltip("Add a hit at the playhead (A), or double-click the waveform at a transient");
    removeSimilar.setTooltip("Remove hits similar to this one");
    keepSimilar.setTooltip(juce::String::fromUTF8(
        "Keep only hits similar to this one \xE2\x80\x94 every other hit on the lane is removed"));
    alignment.setTooltip("How the replacement lines up with each hit: Align to Phase places its body for the best "
                         "match with the original (the default); Align to Transient puts its attack exactly on the "
                         "detected transient");
    // The hook is looked up at the click, not when the lambda is made, so hooks may be set or
    // replaced after construction.
    const auto call = [](const std::function<void()>& hook) {
        if (hook)
            hook();
    };
    previousHit.onClick = [this] {
        if (onStepHit)
            onStepHit(-1);
    };
    nextHit.onClick = [this] {
        if (onStepHit)
            onStepHit(1);
    };
    removeHit.onClick = [this, call] { call(onRemoveSelected); };
    addHit.onClick = [this, call] { call(onAddAtPlayhead); };
    removeSimilar.onClick = [this, call] { call(onRemoveSimilar); };
    keepSimilar.onClick = [this, call] { call(onKeepSimilar); };
    resetButton.onClick = [this, call] { call(onRestoreRemoved); };
    alignment.onClick = [this] {
        if (showMenu)
            showMenu(alignmentMenu(), [this](int result) { alignmentChosen(result); });
    };
    showMenu = [this](juce::PopupMenu menu, std::function<void(int)> chosen) {
        // A plug-in's menu is parented to its editor, which keeps it inside the plug-in window;
        // without an editor the top-level component serves.
        juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
        if (parent == nullptr)
            parent = getTopLevelComponent();
        // The menu returns at once and reports later, when the bar may have been deleted. The
        // SafePointer guards chosen, which itself holds a raw this.
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&alignment).withParentComponent(parent),
                           [safe = juce::Component::SafePointer<HitBar>(this), chosen](int result) {
                               if (safe != nullptr)
                                   chosen(result);
                           });
    };
    // The preview starts with the press, before the value has moved. The flag lets onValueChange
    // tell a drag from other changes, which refresh the text but preview nothing.
    retriggerSlider.onDragStart = [this] {
        retriggerDragging = true;
        if (onRetriggerPreview)
            onRetriggerPreview(retriggerClamped());
    };
    retriggerSlider.onValueChange = [this] {
        refreshRetriggerField();
        if (retriggerDragging && onRetriggerPreview)
            onRetriggerPreview(retriggerClamped());
    };
    // The order matters to the hooks: the preview is ended with nullopt first, then the final
    // value is committed, so a listener never sees the commit while its preview is still on.
    retriggerSlider.onDragEnd = [this] {
        retriggerDragging = false;
        if (onRetriggerPreview)
            onRetriggerPreview(std::nullopt);
        if (onRetriggerCommit)
            onRetriggerCommit(retriggerClamped());
    };
    retriggerHotspot.bind(&retriggerSlider, "Retrigger", [this] { widgets::openSliderValueEntry(retriggerSlider); });
    addAndMakeVisible(drumLabel);
    addAndMakeVisible(retriggerSlider);
    addAndMakeVisible(retriggerValue);
    // Added after the value label, so it lies in front of it and takes the clicks on the number.
    addAndMakeVisible(retriggerHotspot);
    setRestoreCount(0);
}

HitBar::~HitBar() = default;

juce::PopupMenu HitBar::alignmentMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(1, "Align to Transient", true, alignMode);
    menu.addItem(2, "Align to Phase", true, !alignMode);
    return menu;
}

void HitBar::alignmentChosen(int result)
{
    // A dismissed JUCE menu reports 0, which is why the items are numbered from 1 and other
    // results are ignored.
    if (result != 1 && result != 2)
        return;
    // Set before the hook runs, so the hook can already read the new mode.
    alignMode = result == 1;
    if (onAlignModeChosen)
        onAlignModeChosen(alignMode);
}

float HitBar::retriggerClamped() const
{
    const double v = retriggerSlider.getValue();
    // NaN is the one value unequal to itself. It is caught first because std::clamp would hand it
    // through.
    return v == v ? static_cast<float>(std::clamp(v, 0.0, 400.0)) : 0.0f;
}

std::unique_ptr<juce::AccessibilityHandler> HitBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

void HitBar::layoutControls()
{
    separators.clear();
    const int pad = compact ? 0 : 12;
    const double cy = getHeight() / 2.0;
    // With a height of 43 this is 21.5 - 17 = 4.5 and gives 4; with 45 it is 5.5 and gives 6.
    const int y34 = roundEven(cy - 17.0);
    const int wS = removeSimilar.idealWidth(), wK = keepSimilar.idealWidth(), wR = resetButton.idealWidth();
    const float dW = drumLabel.idealWidth(), vW = retriggerValue.idealWidth();
    // Left edge of the retrigger group when it ends at the right padding: label and its 5, gap 8,
    // slider 64, gap 7, value.
    const double right = getWidth() - pad - (vW + dW + 5.0 + 8.0 + 64.0 + 7.0);
    // The 186 is four icon buttons at 42 (34 and a gap of 8) plus two separators at 9. The sum
    // reserves room for hidden buttons as well.
    double start = right - 16.0 - (wS + 186.0 + 8.0 + wK + 8.0 + 28.0 + 8.0 + wR + 8.0 + 34.0);
    // preferredStartX is an upper limit: at 200 with room from 150 the buttons start at 150. Left
    // at 0, the two clamps together yield the padding.
    start = std::min(start, preferredStartX > 0.0f ? static_cast<double>(preferredStartX) : static_cast<double>(pad));
    start = std::max(start, static_cast<double>(pad));
    double x = start;
    const auto place = [&](juce::Component& c, int w, double advance) {
        // A hidden control still gets bounds but takes no room, so the next one lands on the same
        // x.
        c.setBounds(roundEven(x), y34, w, 34);
        if (c.isVisible())
            x += advance;
    };
    const auto separator = [&] {
        if (separatorsOff)
            return;
        separators.push_back({static_cast<float>(x), static_cast<float>(cy - 9.0), 1.0f, 18.0f});
        x += 9.0;
    };
    place(previousHit, 34, 42.0);
    place(nextHit, 34, 42.0);
    separator();
    place(removeHit, 34, 42.0);
    place(addHit, 34, 42.0);
    separator();
    place(removeSimilar, wS, wS + 8.0);
    place(keepSimilar, wK, wK + 8.0);
    place(resetButton, wR, wR + 8.0);
    place(alignment, 34, 42.0);
    // The group is right-aligned until the buttons reach it; then it is pushed further right
    // instead of overlapping them.
    double f = std::max(right, x);
    drumLabel.setBounds(roundEven(f), y34, roundEven(dW + 5.0), 34);
    if (drumLabel.isVisible())
        f += dW + 5.0 + 8.0;
    retriggerSlider.setBounds(roundEven(f), roundEven(cy - 11.0), 64, 22);
    retriggerValue.setBounds(roundEven(f + 71.0), y34, roundEven(vW), 34);
    retriggerHotspot.setBounds(roundEven(f + 69.0), roundEven(cy - 9.0), roundEven(vW + 6.0), 18);
    retriggerValueWidth = vW;
}

void HitBar::refreshRetriggerField()
{
    const double v = retriggerSlider.getValue();
    // Halves go up, 41.5 showing as "42 ms". NaN is replaced by 0 because casting it to an integer
    // is undefined.
    const double shown = std::floor((v == v ? v : 0.0) + 0.5);
    retriggerValue.setSegments({{std::to_string(static_cast<long long>(shown)) + " ms", true}});
    // Going from "99 ms" to "100 ms" moves the group, while equal widths skip the layout.
    // layoutControls stores the new width, so the next call compares against what is on screen.
    if (std::abs(retriggerValue.idealWidth() - retriggerValueWidth) > 0.5f)
        layoutControls();
}

void HitBar::setRestoreCount(int count)
{
    restoreCount = std::max(count, 0);
    // The lock, and a view where hit edits are off (view mode 2, kitMode).
    const bool disabled = count < 1 || editLock || editsOff;
    setControlEnabled(resetButton, !disabled);
    const juce::String text = "Bring back every removed hit on this drum and put every moved hit back where it was detected";
    resetButton.setTooltip(disabled ? text : text + " (" + juce::String(restoreCount) + ")");
}

void HitBar::paint(juce::Graphics& g)
{
    widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), 16.0f);
    g.setColour(Theme::get().colour(border));
    for (const auto& s : separators)
        g.fillRect(s);
}

void HitBar::resized() { layoutControls(); }

}  // namespace kv6::ui::edit
