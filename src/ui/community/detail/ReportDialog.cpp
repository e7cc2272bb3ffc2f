/*
 * Draws a modal-looking card over its whole area and turns presses and keys into a chosen reason,
 * a send or a cancel. The constructor wires the note field and the two buttons to the onSend and
 * onCancel callbacks, and the card neither hides itself nor sends anything on its own. Painting,
 * layout and hit testing all measure from the component's centre with separate numbers, so moving
 * a row means changing each of them. The public reason and status fields are read at paint time,
 * so code that writes them from outside must also call repaint.
 */
#include "ui/community/detail/ReportDialog.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/detail/DetailRules.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/RoleHandler.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::community {

bool isDialogEscape(const juce::KeyPress& key)
{
    // JUCE reports control as command on Windows and Linux but keeps them apart on macOS, so both
    // are asked.
    const auto mods = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown()
           && !mods.isAltDown() && !mods.isCommandDown();
}

ReportDialog::ReportDialog()
{
    setName("Community report");
    setTitle("Report this ZEM");
    setWantsKeyboardFocus(true);

    note.setMultiLine(true, true);
    // Return then adds a line to the note instead of acting as a submit key.
    note.setReturnKeyStartsNewLine(true);
    note.setInputRestrictions(kNoteLimit);
    note.setFont(widgets::makeFont(widgets::styles::body14));
    colourNote();
    note.setTitle("Report note");
    // Escape typed in the note still closes the card.
    note.onEscapeKey = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(note);

    send.onClick = [this] { pressSend(); };
    cancel.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(send);
    addAndMakeVisible(cancel);
}

ReportDialog::~ReportDialog() = default;

void ReportDialog::colourNote()
{
    note.setTextToShowWhenEmpty("Anything we should know", communityColour(textMuted));
    note.setColour(juce::TextEditor::backgroundColourId, communityColour(bgInset));
    note.setColour(juce::TextEditor::textColourId, communityColour(text));
    note.setColour(juce::TextEditor::outlineColourId, communityColour(border));
    note.setColour(juce::TextEditor::focusedOutlineColourId, communityColour(borderBright));
    note.setColour(juce::CaretComponent::caretColourId, communityColour(accent));
    // In a TextEditor the text colour set above applies to text added later; what is already typed
    // keeps its old colour until this call recolours it.
    note.applyColourToAllText(communityColour(text));
}

void ReportDialog::visibilityChanged()
{
    // The field keeps colours of its own: take the palette in force each time the card shows.
    if (isVisible())
        colourNote();
}

juce::Rectangle<int> ReportDialog::cardBounds() const
{
    // In a 1000 x 700 page the card is {280, 185, 440, 330}. The form inside starts at formLeft()
    // = 300 and is 400 wide, 20 in from both sides.
    return {getWidth() / 2 - 220, getHeight() / 2 - 165, 440, 330};
}

void ReportDialog::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight(), L = formLeft();
    g.fillAll(communityColour(scrim));
    widgets::paintRoundedBox(g, popup, border, cardBounds().toFloat(), 16.0f);

    g.setColour(communityColour(accent));
    g.setFont(widgets::makeFont(widgets::styles::caps11));
    g.drawText("REPORT THIS ZEM", L, h / 2 - 157, 400, 44, juce::Justification::centredLeft, false);

    g.setFont(widgets::makeFont(widgets::styles::body14));
    for (int i = 0; i < kReportReasons; ++i) {
        const float x = static_cast<float>(L), y = static_cast<float>(h / 2 - 112 + 30 * i);
        g.setColour(communityColour(i == reason ? accent : border));
        // The outline is 1.5 thick and centred on its path, so the 0.75 inset makes the ring
        // exactly 16 across. The dot below is 8 wide and shares its centre.
        g.drawEllipse(x + 0.75f, y + 7.75f, 14.5f, 14.5f, 1.5f);
        if (i == reason) {
            g.setColour(communityColour(accent));
            g.fillEllipse(x + 4, y + 11, 8, 8);
        }
        g.setColour(communityColour(text));
        g.drawText(reportReasonLabel(i), L + 26, h / 2 - 112 + 30 * i, 374, 30, juce::Justification::centredLeft,
                   true);
    }

    if (status.isNotEmpty()) {
        g.setColour(communityColour(warn));
        g.setFont(widgets::makeFont(widgets::styles::body13_5));
        // The text ends 10 before CANCEL, whose position comes from resized(); the lower bound
        // keeps the width from going negative on a narrow card.
        g.drawText(status, L, h / 2 + 117, std::max(0, cancel.getX() - L - 10), 32, juce::Justification::centredLeft,
                   true);
    }
    juce::ignoreUnused(w);
}

void ReportDialog::resized()
{
    const int w = getWidth(), h = getHeight(), L = formLeft();
    note.setBounds(L, h / 2 + 17, 400, 62);
    const int sw = send.idealWidth(), cw = cancel.idealWidth();
    // SEND is placed first, with its right edge on the form's right edge, because CANCEL is then
    // set 10 to the left of it.
    send.setBounds(w / 2 + 200 - sw, h / 2 + 117, sw, 32);
    cancel.setBounds(send.getX() - 10 - cw, h / 2 + 117, cw, 32);
}

void ReportDialog::mouseDown(const juce::MouseEvent& event)
{
    const int x = event.x, y = event.y, h = getHeight(), L = formLeft();
    // The rows are 30 high and touch without gap or overlap. In a height of 700 they cover y 237
    // to 266, 267 to 296, 297 to 326 and 327 to 356, so a press at 300 picks reason 2.
    for (int i = 0; i < kReportReasons; ++i)
        if (x >= L && x <= L + 399 && y >= h / 2 - 113 + 30 * i && y <= h / 2 - 84 + 30 * i) {
            reason = i;
            repaint();
            return;
        }
    // A press elsewhere on the card does nothing; one on the dimmed page around it counts as
    // cancel.
    if (cardBounds().contains(x, y))
        return;
    if (onCancel)
        onCancel();
}

bool ReportDialog::keyPressed(const juce::KeyPress& key)
{
    if (!isDialogEscape(key))
        return false;
    if (onCancel)
        onCancel();
    // The key is reported as used even without a callback, so it does not travel on to the parent
    // and close something there as well.
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> ReportDialog::createAccessibilityHandler()
{
    return widgets::makeRoleHandler(*this, juce::AccessibilityRole::dialogWindow);
}

void ReportDialog::pressSend()
{
    // The card stays open and its status untouched; what happens next is left to the callback. A
    // reason is chosen from the start, so a code goes out even if no row was pressed.
    if (onSend)
        onSend(reportReasonCode(reason), note.getText().toStdString());
}

}  // namespace kv6::ui::community
