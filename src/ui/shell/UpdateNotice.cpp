/*
 * A one-line clickable label, and the shell code that creates and feeds it. syncTitleText builds
 * the label once there is a title text, then hands every later text to setText, an empty one
 * included, so the label hides instead of being destroyed. Both a new text and a resized parent
 * lead to follow, which places the label and then decides whether it shows.
 */
#include "ui/shell/UpdateNotice.h"

#include "ui/shell/Shell.h"
#include "ui/widgets/Clicks.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::shell {

UpdateNoticeLabel::UpdateNoticeLabel()
{
    setName("Update notice");
    setTitle("Update notice");
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setVisible(false);
}

juce::Font UpdateNoticeLabel::noticeFont() { return widgets::makeFont({12.0f, 400, 0.0f}); }

void UpdateNoticeLabel::setText(const juce::String& t)
{
    if (t == text)
        return;
    text = t;
    follow();
    repaint();
}

void UpdateNoticeLabel::follow()
{
    if (place != nullptr && getParentComponent() != nullptr)
        setBounds(place(getParentWidth()));
    // Comes after the placement, because a parent too narrow for the notice yields zero width and
    // must hide it.
    setVisible(text.isNotEmpty() && getWidth() > 0 && getHeight() > 0);
}

void UpdateNoticeLabel::parentSizeChanged() { follow(); }

void UpdateNoticeLabel::paint(juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(noticeFont());
    g.drawText(text, getLocalBounds(), juce::Justification::centredRight, true);
}

void UpdateNoticeLabel::mouseUp(const juce::MouseEvent& e)
{
    // A press dragged off the label and released outside it does nothing.
    if (widgets::releasedAsClick(e) && getLocalBounds().contains(e.getPosition()) && onClick)
        onClick();
}

std::unique_ptr<juce::AccessibilityHandler> UpdateNoticeLabel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, [this] {
            if (onClick)
                onClick();
        }));
}

// --- the shell's title text ------------------------------------------------------------------

void ShellEditor::syncTitleText()
{
    if (titleNotice == nullptr) {
        if (titleText.isEmpty())
            return;
        titleNotice = std::make_unique<UpdateNoticeLabel>();
        // Takes what the bar has left from x 760: a bar 1400 wide gives 270 px, one of 1130 or
        // less gives 0, which follow() turns into hidden.
        titleNotice->place = [](int w) { return juce::Rectangle<int>(760, 14, juce::jmax(0, w - 1130), 28); };
        titleNotice->onClick = [this] {
            if (openUpdatePage)
                openUpdatePage();
        };
        // Added before setText so that follow() finds a parent to measure.
        titleBar.addChildComponent(*titleNotice);
    }
    titleNotice->setText(titleText);
    if (auto* page = dynamic_cast<SettingsPage*>(settingsPage.getComponent()))
        page->refreshUpdateText();
}

}  // namespace kv6::ui::shell
