/*
 * Gives JUCE's stock controls their shapes, fonts and palette colours, and supplies the caret of
 * the text fields. Tooltip and popup-menu colours are stored as colour ids, which themeChanged
 * rewrites when the object is built and again when the theme reports a change. The drawing
 * functions otherwise read the theme, or ask the control with findColour, at paint time and keep
 * nothing between paints. Cases with no custom look, such as a toggle outside a radio group or a
 * label without an outline, are handed on to JUCE's own version.
 */
#include "ui/widgets/K6LookAndFeel.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/Painting.h"

#include <cmath>
#include <utility>
#include <vector>

namespace kv6::ui::widgets {

namespace {

// JUCE shares a standard cursor only while some component holds it, so every window
// used to load each of its cursors again (an X cursor-theme look-up each). The shapes
// the pages and JUCE's text fields show are kept from the first look-and-feel until
// JUCE shuts down, before its window system goes.
struct KeptCursors : juce::DeletedAtShutdown {
    ~KeptCursors() override;
    std::vector<juce::MouseCursor> cursors;
};
// Doubles as the "already made" flag for keepStandardCursors.
KeptCursors* keptCursors = nullptr;  // message thread

// Clearing the pointer keeps it from dangling after JUCE's shutdown, and lets a look-and-feel made
// after a restart of JUCE in the same process load a new set.
KeptCursors::~KeptCursors() { keptCursors = nullptr; }

// Later calls return at once. The object has no delete here because a DeletedAtShutdown registers
// itself on construction and JUCE deletes it.
void keepStandardCursors()
{
    if (keptCursors != nullptr)
        return;
    std::vector<juce::MouseCursor> cursors;
    for (const auto type : {juce::MouseCursor::IBeamCursor, juce::MouseCursor::CrosshairCursor,
                            juce::MouseCursor::PointingHandCursor, juce::MouseCursor::DraggingHandCursor,
                            juce::MouseCursor::LeftRightResizeCursor, juce::MouseCursor::UpDownResizeCursor,
                            juce::MouseCursor::BottomRightCornerResizeCursor})
        cursors.emplace_back(type);
    // Made after the cursors, so after the window system they first brought up: shut
    // down before it.
    keptCursors = new KeptCursors();
    keptCursors->cursors = std::move(cursors);
}

}  // namespace

juce::CaretComponent* K6LookAndFeel::createCaretComponent(juce::Component* keyFocusOwner)
{
    return new K6Caret(keyFocusOwner);
}

K6Caret::K6Caret(juce::Component* owner) : juce::CaretComponent(owner), owner_(owner) {}

// Both the placement and the blink callback ask this. A caret without an owner counts as shown.
// Passing false to hasKeyboardFocus means that focus in a child of the owner does not count.
bool K6Caret::shown() const
{
    return owner_ == nullptr || (owner_->hasKeyboardFocus(false) && !owner_->isCurrentlyBlockedByAnotherModalComponent());
}

// The timer follows the focus alone, not the modal check in shown(). A caret blocked by a modal
// component is hidden but keeps ticking, so it comes back by itself once the modal component is
// gone. Starting a running timer restarts its period, so each placement, as while typing, leaves
// the caret visible for a full 380 ms before it first blinks off.
void K6Caret::setCaretPosition(const juce::Rectangle<int>& characterArea)
{
    // Not the base's placement: that starts its own blink for good.
    if (owner_ == nullptr || owner_->hasKeyboardFocus(false))
        blink.startTimer(kBlinkMs);
    else
        blink.stopTimer();
    setVisible(shown());
    setBounds(characterArea.withWidth(2));
}

K6LookAndFeel::K6LookAndFeel()
{
    // The call to themeChanged runs this class's version even if a subclass overrides it, because
    // the subclass part does not exist yet during construction.
    keepStandardCursors();
    themeChanged();
    Theme::addListener(this);
}

K6LookAndFeel::~K6LookAndFeel()
{
    // Without this the theme would go on calling a destroyed listener.
    Theme::removeListener(this);
}

// Only tooltip and popup-menu ids are written. The editor, label and combo box ids read by the
// functions below come from the control itself or from what the base look-and-feel holds.
void K6LookAndFeel::themeChanged()
{
    const auto& theme = Theme::get();
    setColour(juce::TooltipWindow::backgroundColourId, theme.colour(popup));
    setColour(juce::TooltipWindow::textColourId, theme.colour(text));
    setColour(juce::TooltipWindow::outlineColourId, theme.colour(border));
    setColour(juce::PopupMenu::backgroundColourId, theme.colour(popup));
    setColour(juce::PopupMenu::textColourId, theme.colour(text));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, theme.colour(bgRaised));
    setColour(juce::PopupMenu::highlightedTextColourId, theme.colour(textBright));
}

// The thumb is at most 6 px thick and centred across its lane: in a vertical bar 12 px wide at x =
// 0 it is 6 px wide and starts at x = 3. The hover and press flags are ignored, so the thumb looks
// the same in each state.
void K6LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                  bool isVertical, int thumbStart, int thumbSize, bool, bool)
{
    g.setColour(Theme::get().colour(borderBright).withAlpha(static_cast<juce::uint8>(0x99)));
    juce::Rectangle<float> thumb;
    float t = 0.0f;
    if (isVertical) {
        t = static_cast<float>(juce::jmin(width, 6));
        thumb = {static_cast<float>(x) + (static_cast<float>(width) - t) / 2.0f, static_cast<float>(thumbStart), t,
                 static_cast<float>(thumbSize)};
    } else {
        t = static_cast<float>(juce::jmin(height, 6));
        thumb = {static_cast<float>(thumbStart), static_cast<float>(y) + (static_cast<float>(height) - t) / 2.0f,
                 static_cast<float>(thumbSize), t};
    }
    // A bar with nothing to scroll or no thickness can give an empty thumb, which is not drawn.
    if (thumb.getWidth() <= 0.0f || thumb.getHeight() <= 0.0f)
        return;
    g.fillRoundedRectangle(thumb, t / 2.0f);
}

void K6LookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // Group id 0 means the button belongs to no radio group, so it keeps JUCE's tick box. Members
    // of a group get the ring and dot below.
    if (button.getRadioGroupId() == 0) {
        LookAndFeel_V4::drawToggleButton(g, button, highlighted, down);
        return;
    }
    const auto& theme = Theme::get();
    const float h = static_cast<float>(button.getHeight());
    const float w = static_cast<float>(button.getWidth());
    // The ring grows with the height up to 16.5 px. A 20 px high button gives min(15, 15) * 1.1 =
    // 16.5, and a 10 px one gives 7.5 * 1.1 = 8.25. The dot is inset by a quarter of this on each
    // side, so it is half as wide as the ring.
    const float d = juce::jmin(15.0f, h * 0.75f) * 1.1f;
    const juce::Rectangle<float> circle(4.0f, (h - d) / 2.0f, d, d);
    g.setColour(theme.colour(accent));
    g.drawEllipse(circle, 1.5f);
    if (button.getToggleState())
        g.fillEllipse(circle.reduced(d / 4.0f));

    g.setColour(theme.colour(text));
    g.setFont(makeFont({14.0f, 400, 0.0f}));
    // setOpacity changes the colour currently set, so it has to follow setColour. The ring and dot
    // are already drawn and are not affected.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    // For a 16.5 px ring this is 17 + 10 = 27, which leaves 6.5 px after the ring's right edge at
    // 4 + 16.5 = 20.5.
    const int left = static_cast<int>(std::lround(d)) + 10;
    g.drawFittedText(button.getButtonText(), left, 0, juce::jmax(0, static_cast<int>(w) - left - 2),
                     static_cast<int>(h), juce::Justification::centredLeft, 10);
}

// Uses the same corner function and height as drawTextEditorOutline, so the fill and the outline
// follow one curve. Change both together.
void K6LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle({0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)},
                           controlCorner(static_cast<float>(height)));
}

void K6LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (isDisabledInTree(editor))
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus in a component nested inside the editor counts as the editor's own.
    const bool hasFocus = focused != nullptr && (focused == &editor || editor.isParentOf(focused));
    const bool readOnly = editor.isReadOnly();
    float t = 1.0f;
    // A read-only editor keeps the thin, plain outline even when it has the focus.
    if (hasFocus && !readOnly) {
        t = 2.0f;
        g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
    } else {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // A stroke lies half on each side of its path, so the box is inset by t / 2 to keep the whole
    // line inside the component. With width 100 and t = 2 the path runs from 1 to 99 and the ink
    // from 0 to 100.
    g.drawRoundedRectangle({t / 2.0f, t / 2.0f, juce::jmax(w - t, 0.0f), juce::jmax(h - t, 0.0f)}, controlCorner(h),
                           t);
}

void K6LookAndFeel::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                       const juce::PopupMenu::Options&)
{
    paintRoundedBox(g, popup, border, {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)},
                    static_cast<float>(Theme::get().radiusControl));
}

void K6LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                      bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                      const juce::String& text, const juce::String& shortcutKeyText,
                                      const juce::Drawable* icon, const juce::Colour* textColour)
{
    g.setFont(getPopupMenuFont());
    LookAndFeel_V4::drawPopupMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                      shortcutKeyText, icon, textColour);
}

juce::Font K6LookAndFeel::getPopupMenuFont()
{
    return makeFont({15.0f, 400, 0.0f});
}

void K6LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float c = controlCorner(h);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle({0.0f, 0.0f, w, h}, c);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(outlineBox(w, h), c, 1.0f);

    // The arrow is centred in a square as wide as the box is high, at the right end. A 120 by 24
    // box puts it at x = 108, y = 12, whatever button rectangle JUCE passes in.
    const float cx = w - h / 2.0f;
    const float cy = h / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(cx - 3.0f, cy - 1.5f, cx + 3.0f, cy - 1.5f, cx, cy + 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font K6LookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    if (dynamic_cast<K6DropChip*>(&box) != nullptr)
        return makeFont({10.5f, 800, 1.0f});
    return LookAndFeel_V4::getComboBoxFont(box);
}

// The iterator is told to descend into sub-menus. Separators and section headers carry id 0 and so
// are left out.
int countMenuItemsWithIds(const juce::PopupMenu& menu)
{
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().itemID != 0)
            ++count;
    return count;
}

juce::PopupMenu::Options K6LookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label);
    // One more column is asked for with every 18 items: 17 items give 1, 18 give 2 and 40 give 3.
    // This is a minimum, so JUCE may still use more.
    options = options.withMinimumNumColumns(countMenuItemsWithIds(*box.getRootMenu()) / 18 + 1);

    // The menu is made a child of the enclosing plugin editor instead of a desktop window of its
    // own. Outside a plugin editor the top-level component takes that role.
    juce::Component* parent = nullptr;
    for (juce::Component* c = &box; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*>(c) != nullptr) {
            parent = c;
            break;
        }
    if (parent == nullptr)
        parent = box.getTopLevelComponent();
    // A box without a parent is its own top-level component. It cannot host its own menu, so the
    // base options stay as they are.
    if (parent != nullptr && parent != &box)
        options = options.withParentComponent(parent);
    return options;
}

void K6LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // A fully transparent outline colour marks a plain label, which gets JUCE's drawing. Giving a
    // label a visible outline colour is what switches it to the rounded box.
    if (label.findColour(juce::Label::outlineColourId).getAlpha() == 0) {
        LookAndFeel_V2::drawLabel(g, label);
        return;
    }
    // This object lives until the function returns, so the box and the text are both drawn within
    // its lifetime.
    const DisabledLayer layer(g, isDisabledInTree(label));
    const float w = static_cast<float>(label.getWidth());
    const float h = static_cast<float>(label.getHeight());
    const float c = controlCorner(h);
    g.setColour(label.findColour(juce::Label::backgroundColourId));
    g.fillRoundedRectangle({0.0f, 0.0f, w, h}, c);
    g.setColour(label.findColour(juce::Label::outlineColourId));
    g.drawRoundedRectangle(outlineBox(w, h), c, 1.0f);
    // During editing the label's text editor shows the text, and drawing it here too would put it
    // on screen twice.
    if (label.isBeingEdited())
        return;
    const juce::Font font = getLabelFont(label);
    g.setColour(label.findColour(juce::Label::textColourId));
    g.setFont(font);
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    // Allows as many lines as fit whole, but at least one: an area 40 px high with a font 15 px
    // high gives 2.
    g.drawFittedText(label.getText(), area, label.getJustificationType(),
                     juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                     label.getMinimumHorizontalScale());
}

int K6LookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    if (dynamic_cast<K6HSlider*>(&slider) != nullptr)
        return 7;
    return LookAndFeel_V4::getSliderThumbRadius(slider);
}

// The size is that of the text on one line plus 7 px left and right and 4 px above and below.
// These margins and the font must match drawTooltip, or the text no longer fits its box.
juce::Rectangle<int> K6LookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                     juce::Rectangle<int> parentArea)
{
    const juce::Font font = makeFont({13.0f, 400, 0.0f});
    const int w = static_cast<int>(std::ceil(textWidth(font, tipText.toRawUTF8()).width)) + 14;
    const int h = static_cast<int>(std::ceil(font.getHeight())) + 8;
    // The tip opens towards the middle of the parent. In a parent spanning 0 to 1000, a 100 px tip
    // goes to x = 324 for a pointer at 300, and to 800 - 100 - 12 = 688 for a pointer at 800.
    const int x = screenPos.x <= parentArea.getCentreX() ? screenPos.x + 24 : screenPos.x - w - 12;
    const int y = screenPos.y <= parentArea.getCentreY() ? screenPos.y + 6 : screenPos.y - h - 6;
    // The size is cut to the parent's first, so that constrainedWithin only has to move the box.
    return juce::Rectangle<int>(x, y, juce::jmin(w, parentArea.getWidth()), juce::jmin(h, parentArea.getHeight()))
        .constrainedWithin(parentArea);
}

void K6LookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& tipText, int width, int height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    paintRoundedBox(g, popup, border, {0.0f, 0.0f, w, h}, static_cast<float>(Theme::get().radiusControl));
    g.setColour(Theme::get().colour(text));
    g.setFont(makeFont({13.0f, 400, 0.0f}));
    g.drawFittedText(tipText, 7, 4, juce::jmax(width - 14, 0), juce::jmax(height - 8, 0),
                     juce::Justification::centredLeft, 8);
}

}  // namespace kv6::ui::widgets
