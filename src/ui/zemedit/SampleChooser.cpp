/*
 * Builds, lays out and paints a modal-style panel of sample chips, and turns clicks on it into
 * callbacks. The constructor fills the view model from the hooks, and buildColumns reduces it to
 * columns of chips that keep just a pin, a label and an articulation position. From then on
 * geometry flows one way: resized sizes the panel and columns, layoutChips places the chips for
 * the current scroll, and chipAt and the paint code read those bounds. Pins start at one above the
 * kit position, so 0 is free to mean automatic in onPick and nothing hovered in the hover fields.
 */
#include "ui/zemedit/SampleChooser.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::ui::zemedit {

namespace {

// The length passed is the byte count, not a count of characters, which is what fromUTF8 expects
// for text with multi-byte characters.
juce::String utf8(const std::string& s) { return juce::String::fromUTF8(s.c_str(), static_cast<int>(s.size())); }

// The painting code looks the colour up on every call, while a label set up below keeps the colour
// it was given at construction.
juce::Colour role(int r) { return Theme::get().colour(r); }

// Plain RGB without alpha; columnColour adds the opaque alpha byte. The length of 16 is also
// written into the modulo there, so change both together.
constexpr std::array<std::uint32_t, 16> kColumnColours{
    0x006C60, 0xDC9A27, 0x3660AC, 0xCB5327, 0x77287C, 0x821517, 0xBB2025, 0x059EC1,
    0x232C63, 0x754C28, 0x679042, 0xB21F5F, 0xBD8549, 0x36673A, 0xFEE292, 0x6B747B,
};

const widgets::FontSpec kTitleFont = widgets::styles::title17;
const widgets::FontSpec kKitNameFont = widgets::styles::body14;
const widgets::FontSpec kHintFont = widgets::styles::small10_5;
const widgets::FontSpec kHeaderFont = widgets::styles::bold13;
const widgets::FontSpec kRangeFont = widgets::styles::small10_5;
const widgets::FontSpec kChipFont = widgets::styles::bold13;

// The empty border makes the text start exactly at the label's left edge, so it lines up with the
// chip list. A minimum scale of 1 stops the label from squeezing long text. Mouse clicks pass
// through to the overlay, whose mouseDown decides what they mean.
void setUpLabel(juce::Label& label, const juce::String& text, const widgets::FontSpec& font, int colourRole)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(widgets::makeFont(font));
    label.setColour(juce::Label::textColourId, role(colourRole));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setBorderSize({});
    label.setMinimumHorizontalScale(1.0f);
    label.setInterceptsMouseClicks(false, false);
}

}  // namespace

// The callbacks and hooks are moved out of deps, so the body has to use the members from here on.
// Nothing is positioned yet: bounds stay empty until the owner gives the overlay a size and
// resized runs.
SampleChooser::SampleChooser(SampleChooserDeps deps)
    : hooks(std::move(deps.hooks)), currentSample(deps.currentSample), pinned(deps.pinned),
      onPick(std::move(deps.onPick)), onClose(std::move(deps.onClose))
{
    setName("Sample chooser");
    setWantsKeyboardFocus(true);
    if (!hooks.kitPath.empty()) {
        // A model that is already in memory is preferred; the kit is loaded by path when there is
        // none.
        if (hooks.sourceModel != nullptr)
            viewModel.setSource(hooks.sourceModel, hooks.kitPath);
        else
            viewModel.load(hooks.kitPath, logic::zemEditReaderPolicy());
    } else {
        viewModel.reset();
        viewModel.rebuildRows();
    }
    buildColumns();

    // A kit that failed to load shows the reader's message where its name would be.
    std::string kitName = viewModel.model.kitName;
    // The name shown falls back in steps: the reader's message or a fixed text after a failed
    // load, then the model's own name, then the file name without its extension.
    if (viewModel.loadState == 2)
        kitName = viewModel.errorText.empty() ? "this kit could not be read" : viewModel.errorText;
    else if (kitName.empty() && !hooks.kitPath.empty())
        kitName = juce::File(utf8(hooks.kitPath)).getFileNameWithoutExtension().toStdString();
    setUpLabel(titleLabel, "CHOOSE SAMPLE", kTitleFont, textBright);
    setUpLabel(kitNameLabel, utf8(kitName), kKitNameFont, textMuted);
    setUpLabel(hintLabel,
               juce::String::fromUTF8("click a sample to use it for this hit  \xC2\xB7  \xE2\x96\xB6 previews it"),
               kHintFont, textMuted);
    // Overrides the scale of 1 from setUpLabel, because a kit name can be long and has just the
    // space left between the title and the AUTOMATIC button.
    kitNameLabel.setMinimumHorizontalScale(0.7f);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(kitNameLabel);
    addAndMakeVisible(hintLabel);

    // AUTOMATIC appears lit when the user has not chosen a sample for the hit. The state is set
    // once here, as a pick closes the overlay.
    automaticButton.selected = !pinned;
    automaticButton.setToggleState(!pinned, juce::dontSendNotification);
    automaticButton.setTooltip("Let the lane's dynamics + round-robin choose the sample for this hit");
    // The buttons refuse keyboard focus so that it stays on the overlay, where keyPressed handles
    // Escape.
    automaticButton.setWantsKeyboardFocus(false);
    automaticButton.setMouseClickGrabsKeyboardFocus(false);
    automaticButton.onClick = [this] {
        // The owner closes on a later message-loop turn, so both calls reach a live
        // overlay.
        if (onPick)
            onPick(0);
        if (onClose)
            onClose();
    };
    addAndMakeVisible(automaticButton);

    widgets::makeCloseButton(closeButton, widgets::K6IconButton::close, widgets::K6IconButton::framed);
    closeButton->setTooltip("Close (Esc)");
    closeButton->setWantsKeyboardFocus(false);
    closeButton->setMouseClickGrabsKeyboardFocus(false);
    closeButton->onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(*closeButton);
}

SampleChooser::~SampleChooser() = default;

// Adding 16 before the second modulo brings negative indices into range, since % keeps the sign in
// C++: -1 gives 15, and 17 gives 1.
juce::Colour SampleChooser::columnColour(int index) noexcept
{
    const auto i = static_cast<std::size_t>(((index % 16) + 16) % 16);
    return juce::Colour(0xFF000000u | kColumnColours[i]);
}

// A factor below 1 moves a channel towards 255 and leaves 255 unchanged: with 0.8474576, a channel
// of 0 becomes 38 after truncation. The clamp keeps the cast to a byte in range for other factors.
// Alpha is kept.
juce::Colour SampleChooser::lightened(juce::Colour c, double factor) noexcept
{
    const auto up = [factor](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(255.0 - (255.0 - v) * factor, 0.0, 255.0));
    };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}

// The weights add up to 1000, so the sum is the luma times 1000 and stays in integers. 0xDC9A27
// gives 160,624 and gets the dark label; 0x006C60 gives 74,340 and gets white. The cast picks the
// byte overload of withAlpha, where a bare int would be ambiguous with the float one.
juce::Colour SampleChooser::labelColourOn(juce::Colour c) noexcept
{
    const int luma = 299 * c.getRed() + 587 * c.getGreen() + 114 * c.getBlue();
    return (luma > 150999 ? juce::Colour(0xFF141414u) : juce::Colours::white).withAlpha(static_cast<std::uint8_t>(0xEB));
}

// Makes one column per band, in band order and even for a band without samples. rangeText relies
// on this, because it uses the column index to find the band's boundaries.
void SampleChooser::buildColumns()
{
    const auto& m = viewModel.model;
    columns.clear();
    for (const auto& band : m.bands) {
        // These pointers into the model's samples live just for this loop pass; the chips copy
        // what they need.
        std::vector<const logic::Sample*> members;
        for (const auto& s : m.samples)
            if (s.bandId == band.id)
                members.push_back(&s);
        // Sorting by serial sets the order from top to bottom, and the stable sort keeps samples
        // with equal serials in kit order. The position after sorting is also passed to rowLabel,
        // so the sort has to come first.
        std::stable_sort(members.begin(), members.end(),
                         [](const logic::Sample* a, const logic::Sample* b) { return a->serial < b->serial; });
        Column column;
        column.name = band.name;
        for (std::size_t j = 0; j < members.size(); ++j) {
            const logic::Sample& s = *members[j];
            column.chips.push_back(
                {s.kitPosition + 1, logic::rowLabel(m, s, static_cast<std::int32_t>(j)), {}, s.articulation});
        }
        columns.push_back(std::move(column));
    }
}

// Boundary k lies between columns k and k + 1. With boundaries 40 and 80 and three columns, the
// ranges read 1–40, 40–80 and 80–127. The outer ends are fixed at 1 and 127, which also stand in
// when the boundary list is too short. A column index out of range counts 0 samples.
juce::String SampleChooser::rangeText(int column) const
{
    const auto& bounds = viewModel.model.boundaries;
    const int last = static_cast<int>(columns.size()) - 1;
    const auto boundary = [&bounds](int k, int fallback) {
        return k >= 0 && k < static_cast<int>(bounds.size()) ? bounds[static_cast<std::size_t>(k)] : fallback;
    };
    const int low = column <= 0 ? 1 : boundary(column - 1, 1);
    const int high = column >= last ? 127 : boundary(column, 127);
    const std::size_t n = column >= 0 && column <= last ? columns[static_cast<std::size_t>(column)].chips.size() : 0;
    return "vel " + juce::String(low) + juce::String::fromUTF8("\xE2\x80\x93") + juce::String(high) +
           juce::String::fromUTF8("  \xC2\xB7  ") + juce::String(static_cast<int>(n)) +
           (n == 1 ? " sample" : " samples");
}

// Works from the outside in: panel size, then the buttons from the right edge, the labels in what
// remains, and the list last. It dereferences closeButton, so the overlay must not be given a size
// before the constructor has created it.
void SampleChooser::resized()
{
    const int W = getWidth(), H = getHeight();
    const int C = std::max(static_cast<int>(columns.size()), 1);
    int R = 1;
    for (const auto& c : columns)
        R = std::max(R, static_cast<int>(c.chips.size()));
    // The wanted column width lies between 136 and 208. With a width of 1000 and 4 columns, 235 is
    // capped to 208 and the panel becomes 902 wide. With a width of 600 and 6 columns, 90 is
    // raised to 136, the panel is cut to 576, and columnWidth below shrinks to 83 so that the
    // columns still fit.
    int e = std::min((W - 60) / C, 208);
    if (e < 137)
        e = 136;
    const int pw = std::min(C * e + C * 10 + 30, W - 24);
    // A panel at its full height leaves a list of 26 R + 60, slightly more than contentHeight, so
    // scrolling starts when the height of the overlay is the limit. For 10 rows in a height of
    // 300, the list gets 192 for a content of 312.
    const int ph = R < 3 ? 220 : std::min(H - 24, R * 26 + 144);
    const int x = W / 2 - pw / 2, y = H / 2 - ph / 2;
    panelBounds = {x, y, pw, ph};

    closeButton->setBounds(x + pw - 48, y + 11, 34, 34);
    const int room = std::max(closeButton->getX() - 8 - (x + 14), 0);
    const int aw = std::min(automaticButton.idealWidth(), room);
    automaticButton.setBounds(closeButton->getX() - 8 - aw, y + 13, aw, 30);
    const int titleRoom = std::max(automaticButton.getX() - (x + 14), 0);
    const int tw = std::min(
        static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(kTitleFont), "CHOOSE SAMPLE").width)) + 12,
        titleRoom);
    titleLabel.setBounds(x + 14, y + 8, tw, 40);
    kitNameLabel.setBounds(titleLabel.getRight(), y + 8, std::max(automaticButton.getX() - titleLabel.getRight(), 0),
                           40);
    hintLabel.setBounds(x + 14, y + ph - 30, pw - 28, 20);
    listBounds = {x + 14, y + 52, pw - 28, std::max(ph, 84) - 84};
    columnWidth = std::min((listBounds.getWidth() - (C * 10 - 10)) / C, e);
    contentHeight = 26 * R + 52;
    layoutChips();
}

// Must run after any change to scroll, listBounds, columnWidth or contentHeight, since it both
// limits the scroll and refreshes the bounds used for hit tests. The 40 leaves room for the
// 34-high header, and rows follow every 26 with 22-high chips. paintColumn repeats the same column
// x and scroll offset for the header, so keep the two in step.
void SampleChooser::layoutChips()
{
    scroll = std::clamp(scroll, 0, std::max(contentHeight - listBounds.getHeight(), 0));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int cx = listBounds.getX() + static_cast<int>(i) * (columnWidth + 10);
        for (std::size_t k = 0; k < columns[i].chips.size(); ++k)
            columns[i].chips[k].bounds = {cx, listBounds.getY() - scroll + 40 + 26 * static_cast<int>(k), columnWidth,
                                          22};
    }
}

// The list is tested first because scrolled chips keep bounds that reach beyond it, and a clipped
// chip must not react. The pointer refers into columns and is valid until they are rebuilt.
const SampleChooser::Chip* SampleChooser::chipAt(juce::Point<int> p) const
{
    if (!listBounds.contains(p))
        return nullptr;
    for (const auto& column : columns)
        for (const auto& chip : column.chips)
            if (chip.bounds.contains(p))
                return &chip;
    return nullptr;
}

// Prefers the hook that plays the exact sample by its pin. The fallback knows articulations alone,
// so it passes the articulation's id, or -1 when the stored position is outside the list.
void SampleChooser::preview(const Chip& chip)
{
    if (hooks.kitPath.empty())
        return;
    if (hooks.previewKitSample) {
        hooks.previewKitSample(hooks.kitPath, chip.pin);
    } else if (hooks.playPreview) {
        const auto& arts = viewModel.model.articulations;
        const int id = chip.articulation >= 0 && chip.articulation < static_cast<int>(arts.size())
                           ? static_cast<int>(arts[static_cast<std::size_t>(chip.articulation)].id)
                           : -1;
        hooks.playPreview(hooks.kitPath, id);
    }
}

// --- mouse and keys -------------------------------------------------------------------------

void SampleChooser::mouseMove(const juce::MouseEvent& e)
{
    const Chip* chip = chipAt(e.getPosition());
    const int over = chip != nullptr ? chip->pin : 0;
    // The last 20 pixels of a chip are its preview zone, the same test as in mouseDown. Over that
    // zone both hover fields hold the pin, so the chip lightens and its triangle turns solid.
    const int overPreview = chip != nullptr && e.x >= chip->bounds.getRight() - kPreviewWidth ? chip->pin : 0;
    setMouseCursor(chip != nullptr ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (over != hoveredChip || overPreview != hoveredPreview) {
        hoveredChip = over;
        hoveredPreview = overPreview;
        repaint(listBounds);
    }
}

void SampleChooser::mouseExit(const juce::MouseEvent&)
{
    hoveredChip = 0;
    hoveredPreview = 0;
    repaint(listBounds);
}

void SampleChooser::mouseDown(const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    // A click on the backdrop closes without reporting a pick, while a click inside the panel that
    // misses the chips leaves the overlay open.
    if (!panelBounds.contains(e.getPosition())) {
        if (onClose)
            onClose();
        return;
    }
    const Chip* chip = chipAt(e.getPosition());
    if (chip == nullptr)
        return;
    // Previewing returns before the pick, so the user can listen to several samples without
    // changing the hit or closing.
    if (e.x >= chip->bounds.getRight() - kPreviewWidth) {
        preview(*chip);
        return;
    }
    const int pin = chip->pin;
    if (onPick)
        onPick(pin);
    if (onClose)
        onClose();
}

// One unit of deltaY moves 120 pixels, so 0.25 scrolls 30 pixels towards the top. The comparison
// comes after layoutChips has clamped the value, so turning the wheel at either end causes no
// repaint.
void SampleChooser::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const int before = scroll;
    scroll -= static_cast<int>(std::lround(wheel.deltaY * 120.0f));
    layoutChips();
    if (scroll != before)
        repaint();
}

// Other keys return false, which lets JUCE offer them to the parent components.
bool SampleChooser::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    if (onClose)
        onClose();
    return true;
}

// Focus can be taken just once the component is really on screen. Becoming visible and being added
// to a parent may happen in either order, so both callbacks come here and the one that completes
// the condition succeeds.
void SampleChooser::takeFocusWhenShowing()
{
    if (isShowing())
        grabKeyboardFocus();
}

void SampleChooser::visibilityChanged() { takeFocusWhenShowing(); }

void SampleChooser::parentHierarchyChanged() { takeFocusWhenShowing(); }

// --- painting -------------------------------------------------------------------------------

void SampleChooser::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    g.fillAll(role(scrim));
    const auto panel = panelBounds.toFloat();
    const float radius = static_cast<float>(theme.radiusCard);
    juce::Path shape;
    shape.addRoundedRectangle(panel, radius);
    juce::DropShadow(juce::Colours::black.withAlpha(0.45f), 24, {0, 8}).drawForPath(g, shape);
    g.setColour(role(popup));
    g.fillPath(shape);
    g.setColour(role(borderSoft));
    g.fillRect(panelBounds.getX() + 14, panelBounds.getY() + 48, panelBounds.getWidth() - 28, 1);

    // The clip keeps half-scrolled headers and chips from painting over the title and the hint. It
    // has to come after the shadow and the panel, which extend beyond the list.
    juce::Graphics::ScopedSaveState clip(g);
    g.reduceClipRegion(listBounds);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        paintColumn(g, i);
    // The thumb covers the same share of the list as the list does of the content. With a list of
    // 192 and a content of 312 it is about 118 high, and at the largest scroll of 120 it starts
    // about 74 down, ending exactly at the bottom. It is an indicator: mouseDown has no handling
    // for dragging it.
    if (contentHeight > listBounds.getHeight() && contentHeight > 0) {
        const float lh = static_cast<float>(listBounds.getHeight());
        const float thumb = lh * lh / static_cast<float>(contentHeight);
        const float top = static_cast<float>(listBounds.getY()) + static_cast<float>(scroll) / contentHeight * lh;
        g.setColour(role(borderBright).withAlpha(static_cast<std::uint8_t>(0x99)));
        g.fillRoundedRectangle(static_cast<float>(listBounds.getRight() - 7), top, 6.0f, thumb, 3.0f);
    }
}

void SampleChooser::paintColumn(juce::Graphics& g, int index) const
{
    const auto& theme = Theme::get();
    const Column& column = columns[static_cast<std::size_t>(index)];
    const juce::Colour c = columnColour(index);
    const int x = listBounds.getX() + index * (columnWidth + 10);
    const int y = listBounds.getY() - scroll;
    const auto header = juce::Rectangle<int>(x, y, columnWidth, 34).toFloat();
    const float headerRadius = std::min(17.0f, static_cast<float>(theme.radiusControl));
    {
        juce::Path box;
        box.addRoundedRectangle(header, headerRadius);
        g.setColour(c.withAlpha(static_cast<std::uint8_t>(0x2E)));
        g.fillPath(box);
        // Clipping to the rounded box cuts the corner of the coloured bar to the header's shape.
        // The enclosing block ends this clip before the texts and chips are drawn.
        juce::Graphics::ScopedSaveState inside(g);
        g.reduceClipRegion(box);
        g.setColour(c);
        g.fillRect(header.getX(), header.getY(), 4.0f, 14.0f);
    }
    g.setColour(role(textBright));
    g.setFont(widgets::makeFont(kHeaderFont));
    g.drawText(utf8(column.name), x + 10, y + 2, columnWidth - 12, 16, juce::Justification::centredLeft, true);
    g.setColour(role(textMuted));
    g.setFont(widgets::makeFont(kRangeFont));
    g.drawText(rangeText(index), x + 10, y + 18, columnWidth - 12, 14, juce::Justification::centredLeft, true);

    const juce::Colour label = labelColourOn(c);
    const juce::Font chipFont = widgets::makeFont(kChipFont);
    for (const Chip& chip : column.chips) {
        const auto& b = chip.bounds;
        // Skips chips that lie wholly outside the list; partly visible ones are drawn and cut by
        // the clip from paint.
        if (b.getBottom() <= listBounds.getY() || b.getY() >= listBounds.getBottom())
            continue;
        const auto r = b.toFloat();
        const float radius = std::min(r.getHeight() / 2.0f, static_cast<float>(theme.radiusControl));
        g.setColour(chip.pin == hoveredChip ? lightened(c, 0.8474576) : c);
        g.fillRoundedRectangle(r, radius);
        g.setColour(lightened(c, 0.7407407));
        g.drawRoundedRectangle(r.reduced(0.5f), radius, 1.0f);
        // A faint white sheen that fades to nothing at the chip's lower edge, laid over the fill
        // and outline but under the label.
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(static_cast<std::uint8_t>(0x24)), 0.0f,
                                               r.getY(), juce::Colours::white.withAlpha(0.0f), 0.0f, r.getBottom(),
                                               false));
        g.fillRoundedRectangle(r, radius);
        g.setColour(label);
        g.setFont(chipFont);
        // The 36 pixels taken off are 8 on the left and 28 on the right, so a long label is
        // shortened before it reaches the 20-pixel preview zone.
        g.drawText(utf8(chip.label), b.getX() + 8, b.getY(), b.getWidth() - 36, b.getHeight(),
                   juce::Justification::centredLeft, true);
        const float px = r.getRight() - kPreviewWidth / 2.0f, py = r.getCentreY();
        juce::Path triangle;
        triangle.addTriangle(px - 3.0f, py - 4.0f, px - 3.0f, py + 4.0f, px + 4.0f, py);
        g.setColour(label.withAlpha(chip.pin == hoveredPreview ? 1.0f : 0.7f));
        g.fillPath(triangle);
        // Marks the sample the hit plays now, whether it was pinned or chosen automatically. The
        // ring is drawn last so that the sheen does not dull it.
        if (chip.pin == currentSample) {
            g.setColour(juce::Colours::white);
            g.drawRoundedRectangle(r.reduced(1.0f), radius, 2.0f);
        }
    }
}

}  // namespace kv6::ui::zemedit
