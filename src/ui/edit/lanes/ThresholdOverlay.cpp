#include "ui/edit/lanes/ThresholdOverlay.h"

#include "ui/edit/lanes/WaveStrip.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv6::ui::widgets {

std::string formatDecibels(double x)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", x);
    std::string s = text;
    if (s == "-0.0")
        s = "0.0";
    if (!s.empty() && s[0] == '-')
        s = "\xE2\x88\x92" + s.substr(1);
    return s + " dB";
}

std::string joinLineLabel(const std::string& text, const std::string& name)
{
    if (name.empty())
        return text;
    const std::string paren = "(" + name + ")";
    const auto space = text.find(' ');
    if (space == std::string::npos)
        return text + " " + paren;
    return text.substr(0, space) + " " + paren + text.substr(space);
}

K6ThresholdLine::K6ThresholdLine(const juce::String& c, int v) : caption(c), variant(v)
{
    setName(c);
    setTitle(c);
    slider.setRange(-96.0, 0.0, 0.0);
    slider.setValue(-41.6, juce::dontSendNotification);
    slider.setDoubleClickReturnValue(true, -48.0, juce::ModifierKeys::altModifier);
    slider.onValueChange = [this] {
        repaint();
        if (onValueChange)
            onValueChange(slider.getValue());
    };
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

float K6ThresholdLine::lineY() const { return hasPosition ? linePosition : static_cast<float>(getHeight()) / 2.0f; }

namespace {

bool contextClick(const juce::MouseEvent& e) { return e.mods.isCtrlDown() || e.mods.isRightButtonDown(); }

}  // namespace

bool K6ThresholdLine::hitTest(int x, int y)
{
    const bool near = std::abs(static_cast<float>(y) - lineY()) <= 12.0f;
    if (!onContextMenu)
        return near;
    const auto label = labelWidth(-1.0f).translated(-labelShift, 0.0f);
    const bool inLabel = label.contains(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
    return locked ? inLabel : near || inLabel;
}

void K6ThresholdLine::mouseEnter(const juce::MouseEvent&) { repaint(); }
void K6ThresholdLine::mouseExit(const juce::MouseEvent&) { repaint(); }
void K6ThresholdLine::mouseUp(const juce::MouseEvent&) { repaint(); }
void K6ThresholdLine::enablementChanged() { repaint(); }

void K6ThresholdLine::mouseDown(const juce::MouseEvent& e)
{
    dragArmed = false;
    if (onContextMenu && contextClick(e)) {
        onContextMenu();
        return;
    }
    if (locked)
        return;
    dragArmed = true;
    repaint();
    mouseDrag(e);  // the value jumps to the pointer
}

void K6ThresholdLine::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !dragArmed || locked)
        return;
    double ratio = 0.0;
    if (auto* parent = getParentComponent(); parent != nullptr && parent->getHeight() >= 1) {
        ratio = e.getEventRelativeTo(parent).position.y / parent->getHeight();
    } else {
        if (getHeight() < 1)
            return;
        ratio = e.position.y / getHeight();
    }
    const double value = valueFromPosition
                             ? valueFromPosition(ratio)
                             : -(std::clamp(100.0 * ratio, narrowRange ? 46.0 : 6.0, 92.0) * 0.6 + 8.0);
    if (std::isfinite(value))
        slider.setValue(value, juce::sendNotificationSync);
}

void K6ThresholdLine::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (locked || (onContextMenu && contextClick(e)) || !isEnabled())
        return;
    slider.setValue(slider.getDoubleClickReturnValue(), juce::sendNotificationSync);
    if (onDragEnd)
        onDragEnd();
}

std::unique_ptr<juce::AccessibilityHandler> K6ThresholdLine::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::slider);
}

K6ThresholdLine::~K6ThresholdLine() = default;

juce::String K6ThresholdLine::labelText() const
{
    const double v = slider.getValue();
    const double p = ((-8.0 - v) / 0.6) * 0.6 + 8.0;
    std::string text;
    if (variant == 1) {
        const long percent = std::lround((1.0 - std::min(1.0, std::pow(10.0, p / -20.0))) * 100.0);
        text = "DETAIL " + std::to_string(percent) + "%";
    } else {
        text = "THRESHOLD " + formatDecibels(-p);
    }
    const std::string joined = joinLineLabel(text, laneName.toStdString());
    return juce::String::fromUTF8(joined.c_str(), static_cast<int>(joined.size()));
}

juce::Rectangle<float> K6ThresholdLine::labelWidth(float margin)
{
    const float ly = hasPosition ? linePosition : static_cast<float>(getHeight()) / 2.0f;
    if (margin < 0.0f)
        margin = defaultLabelMargin;
    const juce::Font font = makeFont({10.5f, 800, 1.5f});
    const juce::String text = labelText();
    if (text != cachedLabelText) {
        cachedLabelText = text;
        cachedLabelWidth = textWidth(font, text.toRawUTF8()).width;
    }
    const float mark = locked ? 0.56f * font.getHeight() + 4.0f : 0.0f;
    const float w = cachedLabelWidth + 16.0f + mark;
    float y = ly - 9.0f;
    if (static_cast<float>(getHeight()) < y + 18.0f)
        y = ly - 20.0f;
    if (y < 0.0f)
        y = ly + 2.0f;
    return {static_cast<float>(getWidth()) - 10.0f - w - margin, y, w, 18.0f};
}

void K6ThresholdLine::setLaneName(const juce::String& name)
{
    if (name == laneName)
        return;
    laneName = name;
    setTitle(juce::String::fromUTF8(joinLineLabel(caption.toStdString(), name.toStdString()).c_str()));
    repaint();
}

void K6ThresholdLine::paint(juce::Graphics& g)
{
    const bool over = isMouseOver(true), down = isMouseButtonDown(true), disabled = !isEnabled();
    juce::Graphics::ScopedSaveState save(g);
    const auto draw = [&] {
        const auto& theme = Theme::get();
        if (disabled)
            g.beginTransparencyLayer(0.35f);
        const float w = static_cast<float>(getWidth());
        const float y = lineY();
        const juce::Colour ink = variant == 1
                                     ? theme.colour(ColourRole::text).withAlpha(static_cast<juce::uint8>(down ? 0xE6 : 0x99))
                                     : theme.colour(accent).withAlpha(static_cast<juce::uint8>(down ? 0xFF : 0xBF));
        const auto box = labelWidth(-1.0f).translated(-labelShift, 0.0f);
        const float r = std::min(box.getHeight() / 2.0f, 6.0f);
        if (w >= 0.1f) {
            // The dashes keep clear of both labels.
            juce::Graphics::ScopedSaveState clip(g);
            g.excludeClipRegion(box.getSmallestIntegerContainer());
            if (!otherLabel.isEmpty())
                g.excludeClipRegion(otherLabel.getSmallestIntegerContainer());
            const float dashes[] = {variant == 1 ? 1.5f : 5.0f, variant == 1 ? 3.5f : 5.0f};
            g.setColour(ink);
            g.drawDashedLine({0.0f, y, w, y}, dashes, 2, 1.0f);
        }
        g.setColour(theme.colour(plotBg).withAlpha(static_cast<juce::uint8>(over || down ? 0xEB : 0x66)));
        g.fillRoundedRectangle(box, r);
        g.setColour(theme.colour(variant == 1 ? border : accent));
        g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, std::max(0.0f, box.getWidth() - 1.0f),
                               std::max(0.0f, box.getHeight() - 1.0f), r, 1.0f);
        const juce::Colour textColour = variant == 1 ? theme.colour(ColourRole::text) : theme.colour(accent);
        const juce::Font font = makeFont({10.5f, 800, 1.5f});
        auto textArea = box;
        if (locked) {
            const float icon = font.getHeight() * 0.56f + 4.0f;
            g.setColour(textColour);
            g.fillPath(makeIconPath(static_cast<int>(IconKind::padlock),
                                    {box.getX() + 8.0f, box.getY(), icon - 4.0f, box.getHeight()}, icon - 4.0f));
            textArea.removeFromLeft(icon);
        }
        g.setColour(textColour);
        g.setFont(font);
        g.drawText(labelText(), textArea.toNearestInt(), juce::Justification::centred, false);
        if (disabled)
            g.endTransparencyLayer();
    };
    if (cutOut.getWidth() < 1 || cutOut.getHeight() < 1) {
        draw();
        return;
    }
    g.reduceClipRegion(cutOut);
    const auto plan = edit::planCornerClip(g.getClipBounds(), true, cutOut.toFloat(), cutOutRadius);
    edit::paintThroughPlan(g, plan, cutOutPath, draw);
}

}  // namespace kv6::ui::widgets

namespace kv6::ui::edit {

namespace {

int saturate(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

double gainToDb(float gain) noexcept
{
    const float g = gain == gain ? gain : 0.0f;  // a NaN gain reads as silence
    return 20.0 * std::log10(std::max(static_cast<double>(g), 0.000001));
}

ThresholdOverlay::ThresholdOverlay()
{
    setName("ThresholdOverlay");
    setInterceptsMouseClicks(false, true);
    addAndMakeVisible(lineA);
    addAndMakeVisible(lineB);
    // Presses on the lines mark the overlay pressed.
    lineA.addMouseListener(this, false);
    lineB.addMouseListener(this, false);
    for (auto* line : {&lineA, &lineB}) {
        const bool threshold = line == &lineA;
        line->valueFromPosition = [this](double ratio) { return valueAt(ratio); };
        line->onValueChange = [this, threshold](double v) { lineValueChanged(threshold, v); };
        line->onDragEnd = [this, threshold] { lineResetEnded(threshold); };
    }
    // A double-click puts the threshold line at the default detection threshold
    // (0.187928) and the detail line at the bottom; the refresh gives the threshold line
    // -96 dB in view mode 0.
    lineA.slider.setDoubleClickReturnValue(true, -14.520169883042035, juce::ModifierKeys::altModifier);
    lineB.slider.setDoubleClickReturnValue(true, -96.0, juce::ModifierKeys::altModifier);
    lineA.onContextMenu = [this] {
        if (!showMenu)
            return;
        // The choice asks for the opposite of the lock shown when the menu opened, even
        // when the lock mask has come back in between.
        showMenu(lockMenu(), [safe = juce::Component::SafePointer<ThresholdOverlay>(this), was = lockedA](int result) {
            if (safe != nullptr)
                safe->lockMenuChosen(result, was);
        });
    };
    showMenu = [this](juce::PopupMenu menu, std::function<void(int)> chosen) {
        menu.showMenuAsync(lockMenuOptions(), std::move(chosen));
    };
}

std::array<double, 2> ThresholdOverlay::verticalRange() const
{
    if (customRange)
        return customRangePercent;
    const double a = compactRange ? 18.0 : 30.0, b = compactRange ? 170.0 : 300.0;
    return {(300.0 - b + a) / 3.0, 100.0};
}

double ThresholdOverlay::valueAt(double ratio) const
{
    const auto [top, bottom] = verticalRange();
    double level = bottom > top ? std::clamp((bottom - 100.0 * ratio) / (bottom - top), 0.0, 1.0) : 0.0;
    if (!(level == level))
        level = 0.0;
    double d = 0.0;
    if (level > 0.0) {
        d = std::pow(level, 1.0 / static_cast<double>(scale[1]));
        if (scale[0] > 0.0f)
            d /= static_cast<double>(scale[0]);
    }
    const double dB = 20.0 * std::log10(std::max(d == d ? d : 0.0, 1e-6));
    return std::max(dB, -96.0);
}

juce::PopupMenu ThresholdOverlay::lockMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(1, lockedA ? "Unlock threshold" : "Lock threshold");
    return menu;
}

juce::Component* ThresholdOverlay::menuParent()
{
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;
    return getTopLevelComponent();
}

juce::PopupMenu::Options ThresholdOverlay::lockMenuOptions()
{
    return juce::PopupMenu::Options().withMousePosition().withParentComponent(menuParent());
}

void ThresholdOverlay::lockMenuChosen(int result, bool lockedWhenOpened)
{
    // The flag itself changes when the owner applies the lock mask it asked for.
    if (result == 1 && onLockChanged)
        onLockChanged(!lockedWhenOpened);
}

namespace {

float detailFloor(float gain) { return gain < 0.002f ? 0.0f : gain; }

}  // namespace

void ThresholdOverlay::lineValueChanged(bool threshold, double value)
{
    if (!getLocalBounds().isEmpty())
        layoutLabels();
    repaint();
    if (!armed)
        return;
    const auto gain = static_cast<float>(std::pow(10.0, value / 20.0));
    if (threshold) {
        if (onKitThresholdEdit)
            onKitThresholdEdit(gain);
    } else if (onKitDetailEdit) {
        onKitDetailEdit(detailFloor(gain));
    }
}

void ThresholdOverlay::lineResetEnded(bool threshold)
{
    armed = false;
    if (threshold) {
        const float reset = compactRange ? 0.0f : 0.187928f;
        thresholdGain = reset;
        if (onThresholdGestureEnd)
            onThresholdGestureEnd(reset, startThresholdGain);
        else if (onThresholdEdit)
            onThresholdEdit(reset);
    } else {
        detailGain = 0.0f;
        if (onDetailGestureEnd)
            onDetailGestureEnd(0.0f, startDetailGain);
        else if (onDetailEdit)
            onDetailEdit(0.0f);
    }
    if (!getLocalBounds().isEmpty())
        layoutLabels();
    repaint();
}

ThresholdOverlay::~ThresholdOverlay()
{
    lineA.removeMouseListener(this);
    lineB.removeMouseListener(this);
}

void ThresholdOverlay::setGains(bool force, float a, float b)
{
    if (!force && hasGains && a == gainA && b == gainB && lineA.slider.getValue() == sliderDbA &&
        lineB.slider.getValue() == sliderDbB)
        return;
    hasGains = true;
    gainA = a;
    gainB = b;
    lineA.slider.setValue(gainToDb(a), juce::dontSendNotification);
    lineB.slider.setValue(std::max(-96.0, gainToDb(b)), juce::dontSendNotification);
    sliderDbA = lineA.slider.getValue();
    sliderDbB = lineB.slider.getValue();
    layoutLabels();
    repaint();
}

void ThresholdOverlay::setScale(std::array<float, 2> pair)
{
    if (pair[0] == scale[0] && pair[1] == scale[1])
        return;
    scale = pair;
    layoutLabels();
    repaint();
}

void ThresholdOverlay::setLocked(bool locked)
{
    if (locked == lockedA)
        return;
    lockedA = locked;
    lineA.locked = locked;
    lineA.setMouseCursor(locked ? juce::MouseCursor::NormalCursor : juce::MouseCursor::UpDownResizeCursor);
    lineA.repaint();
    layoutLabels();
}

void ThresholdOverlay::placeLine(widgets::K6ThresholdLine& line, int height, int width)
{
    const double v = line.slider.getValue();
    const double g = std::pow(10.0, v / 20.0);
    const auto [top, bottom] = verticalRange();
    const float capped = static_cast<float>(std::min(1.0, g));
    float f = 0.0f;
    if (capped > 0.0f)
        f = std::pow(std::min(1.0f, capped * scale[0]), scale[1]);
    f = f == f ? std::clamp(f, 0.0f, 1.0f) : 0.0f;  // a NaN scale puts the line at the bottom
    const double yd = height * (bottom - f * (bottom - top)) / 100.0;
    const int y = yd == yd ? saturate(std::round(yd)) : height;
    const int h = std::min(height, 44);
    const int topEdge = std::clamp(y - h / 2, 0, std::max(0, height - h));
    line.setBounds(0, topEdge, width, h);
    const float position = static_cast<float>(y - topEdge);
    if (!line.hasPosition || position != line.linePosition) {
        line.hasPosition = true;
        line.linePosition = position;
        line.repaint();
    }
    juce::Rectangle<int> cut;
    if (labelBox.getWidth() > 0.0f && labelBox.getHeight() > 0.0f) {
        const double x0 = std::floor(labelBox.getX());
        const double y0 = std::floor(labelBox.getY() - topEdge);
        cut = {saturate(x0), saturate(y0), saturate(std::ceil(labelBox.getRight()) - x0),
               saturate(std::ceil(labelBox.getBottom() - topEdge) - y0)};
    }
    if (cut == line.cutOut && labelBoxRadius == line.cutOutRadius)
        return;
    line.cutOut = cut;
    line.cutOutRadius = labelBoxRadius;
    line.cutOutPath.clear();
    if (cut.getWidth() > 0 && cut.getHeight() > 0 && labelBoxRadius > 0.0f)
        line.cutOutPath.addRoundedRectangle(cut.toFloat(), labelBoxRadius);
    line.repaint();
}

void ThresholdOverlay::layoutLabels()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    placeLine(lineA, getHeight(), getWidth());
    placeLine(lineB, getHeight(), getWidth());
    const auto a = lineA.labelWidth(-1.0f).translated(0.0f, static_cast<float>(lineA.getY()));
    const auto b = lineB.labelWidth(-1.0f).translated(0.0f, static_cast<float>(lineB.getY()));
    const bool sized = a.getWidth() > 0.0f && a.getHeight() > 0.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f;
    const bool overlap = a.getX() + a.getWidth() > b.getX() && a.getY() + a.getHeight() > b.getY() &&
                         b.getX() + b.getWidth() > a.getX() && b.getY() + b.getHeight() > a.getY();
    const float shift = sized && overlap ? a.getWidth() + 6.0f : 0.0f;
    if (shift != lineB.labelShift) {
        lineB.labelShift = shift;
        lineB.repaint();
    }
    // Each line's dashes keep clear of the other line's label.
    const auto shownB = b.translated(-shift, 0.0f);
    const auto clearOf = [](widgets::K6ThresholdLine& line, juce::Rectangle<float> label) {
        const auto inLine = label.translated(0.0f, -static_cast<float>(line.getY()));
        const auto own = line.getLocalBounds().toFloat();
        const auto next = own.intersects(inLine) ? inLine : juce::Rectangle<float>();
        if (next != line.otherLabel) {
            line.otherLabel = next;
            line.repaint();
        }
    };
    clearOf(lineA, sized ? shownB : juce::Rectangle<float>());
    clearOf(lineB, sized ? a : juce::Rectangle<float>());
}

void ThresholdOverlay::resized() { layoutLabels(); }

void ThresholdOverlay::mouseDown(const juce::MouseEvent& e)
{
    pressed = true;
    if (e.eventComponent == &lineA)
        armed = lineA.dragArmed;
    else if (e.eventComponent == &lineB)
        armed = lineB.dragArmed;
    if (e.getNumberOfClicks() <= 1) {
        startThresholdGain = thresholdGain;
        startDetailGain = detailGain;
    }
}

void ThresholdOverlay::mouseUp(const juce::MouseEvent& e)
{
    pressed = false;
    const bool was = armed;
    armed = false;
    if (!was)
        return;
    const bool second = e.getNumberOfClicks() >= 2;
    if (e.eventComponent == &lineA) {
        const auto gain = static_cast<float>(std::pow(10.0, lineA.slider.getValue() / 20.0));
        thresholdGain = gain;
        if (second && onThresholdGestureEnd)
            onThresholdGestureEnd(gain, startThresholdGain);
        else if (onThresholdEdit)
            onThresholdEdit(gain);
    } else if (e.eventComponent == &lineB) {
        const float gain = detailFloor(static_cast<float>(std::pow(10.0, lineB.slider.getValue() / 20.0)));
        detailGain = gain;
        if (second && onDetailGestureEnd)
            onDetailGestureEnd(gain, startDetailGain);
        else if (onDetailEdit)
            onDetailEdit(gain);
    }
}

void ThresholdOverlay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The lines pass their wheel to this parent; the same event also reaches this
    // listener of theirs, which is not taken a second time.
    if (e.eventComponent != this)
        return;
    if (onWheel) {
        onWheel(e, wheel);
        return;
    }
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (p->isEnabled()) {
            p->mouseWheelMove(e.getEventRelativeTo(p), wheel);
            return;
        }
}

std::unique_ptr<juce::AccessibilityHandler> ThresholdOverlay::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::edit
