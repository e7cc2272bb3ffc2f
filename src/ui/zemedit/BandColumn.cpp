/*
 * Shows one dynamic group as chips, turns mouse gestures on them into hook calls, and times the
 * flash that lights a chip after its sample plays. Control centres on syncChips: it picks the rows
 * inside the scroll window, copies their state from the model into pooled chips and places them,
 * and painting a chip then reads only the fields stored on it. Gestures travel the other way, from
 * a ZemChip through the closures set in wireChip to the column's own hooks. TriggerRecord holds
 * the time stamps that syncChips turns into a brightness, so a flash advances only when syncChips
 * runs again. Chip painting and hit testing both take their zones from zonesOf, which keeps the
 * icons on their click areas.
 */
#include "ui/zemedit/BandColumn.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

// ------------------------------------------------------------------- flash and colours

void TriggerRecord::stamp(std::size_t position, std::uint32_t now)
{
    // Both tables grow together, and the gap up to the new position is filled with unlit entries.
    // Stamping position 5 of an empty record leaves six entries, of which only the last is lit.
    if (position >= times.size()) {
        times.resize(position + 1, 0);
        played.resize(position + 1, 0);
    }
    times[position] = now;
    // An entry joins `active` only on the change from unlit to lit, so the list holds no
    // duplicates. Stamping a lit entry again renews its time but leaves its place in the list.
    if (played[position] == 0)
        active.push_back(static_cast<std::uint32_t>(position));
    played[position] = 1;
}

void TriggerRecord::light(std::size_t position, std::uint32_t now)
{
    // Unlike stamp, this never grows the tables: position 0 and positions past either table are
    // ignored. With 8 entries, 1 to 8 are accepted and map to indexes 0 to 7.
    if (position < 1 || position > times.size() || position > played.size())
        return;
    const std::size_t k = position - 1;
    if (played[k] == 0) {
        played[k] = 1;
        active.push_back(static_cast<std::uint32_t>(k));
    }
    times[k] = now;
}

void TriggerRecord::resize(std::size_t n)
{
    times.resize(n, 0);
    played.resize(n, 0);
    // Dropping the cut indexes here keeps `active` from naming entries the tables no longer have;
    // the order of the rest is kept.
    std::erase_if(active, [n](std::uint32_t k) { return k >= n; });
}

void TriggerRecord::prune(std::uint32_t now)
{
    std::erase_if(active, [this, now](std::uint32_t k) {
        // The unsigned difference stays right when the millisecond counter wraps: lit at
        // 0xFFFFFFF0 and checked at 100 gives 116 ms. The 700 ms limit is the age at which
        // triggerFlash reaches zero, so an entry is not dropped while it still shows.
        if (k < times.size() && now - times[k] < 700)
            return false;
        // The lit flag must be cleared together with the removal from `active`; if it stayed set,
        // a later stamp or light would not put the entry back in the list.
        if (k < played.size())
            played[k] = 0;
        return true;
    });
}

float triggerFlash(std::uint32_t d)
{
    // Ages of 700 ms and more match no branch and keep this zero. Inside the ramps, 35 ms gives
    // 0.5, 350 ms still gives 1.0 and 525 ms gives 0.5 again.
    double level = 0.0;
    if (d <= 69)
        level = static_cast<double>(d) / 70.0;
    else if (d < 350)
        level = 1.0;
    else if (d <= 699)
        level = 1.0 - (static_cast<double>(d) - 350.0) / 350.0;
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

float triggerFlashAt(const std::vector<std::uint32_t>& times, const std::vector<std::uint8_t>& played,
                     std::size_t position, std::uint32_t now)
{
    // The played flag decides, not the time, because 0 is both the filler for new entries and a
    // possible counter value.
    if (position >= times.size() || position >= played.size() || played[position] == 0)
        return 0.0f;
    return triggerFlash(now - times[position]);
}

juce::Colour chipColour(int groupIndex)
{
    static constexpr std::uint32_t table[16] = {
        0xFF006C60, 0xFFDC9A27, 0xFF3660AC, 0xFFCB5327, 0xFF77287C, 0xFF821517, 0xFFBB2025, 0xFF059EC1,
        0xFF232C63, 0xFF754C28, 0xFF679042, 0xFFB21F5F, 0xFFBD8549, 0xFF36673A, 0xFFFEE292, 0xFF6B747B,
    };
    // The cast and the mask keep the index inside the table for negative numbers too: 16 wraps to
    // entry 0 and -1 to entry 15.
    return juce::Colour(table[static_cast<unsigned>(groupIndex) & 15u]);
}

juce::Colour chipTextColour(juce::Colour chip, float flash)
{
    const juce::Colour ink(0xFF141B2E);
    // The weights add up to 1000, so luma runs from 0 to 255000 without floating point. 0xFFDC9A27
    // gives 65780 + 90398 + 4446 = 160624 and takes dark ink; 0xFF006C60 gives 74340 and takes
    // white.
    const int luma = 299 * chip.getRed() + 587 * chip.getGreen() + 114 * chip.getBlue();
    if (luma >= 151000)
        return ink;
    // The flash is painted as white over the chip, so white text would fade into it; from half
    // strength on, the text turns dark.
    return flash >= 0.5f ? ink : juce::Colours::white;
}

// ------------------------------------------------------------------- the chip

ZemChip::ZemChip()
{
    setName("Sample chip");
    setWantsKeyboardFocus(false);
}

namespace {

// Widths in pixels of the parts of a chip, measured inward from its right margin.
struct ChipZones {
    int w = 0;       // W: width less the side margins
    int play = 0;    // s
    int icons = 0;   // A
    int mute = 0;    // m
};

// Splits a chip width into zones that shrink to zero rather than go negative. A 176 px chip gives
// w 162, play 14, icons 30 and mute 14, leaving 2 px between label and mute zone. A 34 px chip
// gives w 20, play 14, icons 20 and mute 6, with nothing left for the label.
ChipZones zonesOf(int cw)
{
    ChipZones z;
    z.w = std::max(cw - 14, 0);
    z.play = std::min(z.w, 14);
    z.icons = std::min(z.w, 30);
    // Both operands are capped by the same z.w and play's cap is the smaller one, so the
    // difference cannot be negative.
    z.mute = std::min(z.icons - z.play, 14);
    return z;
}

juce::Rectangle<float> nonNegative(float x, float y, float w, float h)
{
    return {x, y, std::max(w, 0.0f), std::max(h, 0.0f)};
}

}  // namespace

juce::Rectangle<int> ZemChip::playZone() const
{
    const ChipZones z = zonesOf(getWidth());
    // z.w + 7 is the inner edge of the right margin. On a 176 px chip this zone covers x 155 to
    // 168, and the mute zone sits directly to its left at 141 to 154.
    return {z.w + 7 - z.play, 0, z.play, getHeight()};
}

juce::Rectangle<int> ZemChip::muteZone() const
{
    const ChipZones z = zonesOf(getWidth());
    return {z.w + 7 - z.play - z.mute, 0, z.mute, getHeight()};
}

void ZemChip::mouseDown(const juce::MouseEvent& e)
{
    pressX = e.position.x;
    // Cleared on popup presses as well, so a drag state left from an earlier gesture does not
    // carry over into the next release.
    dragging = 0;
    if (!e.mods.isPopupMenu())
        return;
    // The click hook may delete this chip or give it another sample. The id and screen point are
    // therefore copied first, and the safe pointer is tested before the onMenu member is read.
    juce::Component::SafePointer<ZemChip> self(this);
    const std::uint64_t id = sampleId;
    const juce::Point<int> screen = e.getScreenPosition();
    // An unselected chip first reports a plain click without modifiers, so the menu request
    // follows an ordinary click on the same sample. A chip already selected sends only the menu
    // request.
    if (selected == 0 && onClick)
        onClick(id, juce::ModifierKeys());
    if (self != nullptr && onMenu)
        onMenu(id, screen);
}

void ZemChip::mouseDrag(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    if (dragging == 0) {
        // Only horizontal travel starts a drag, and it must exceed 8 px: from a press at 50, x 58
        // is still a click and 59 is a drag. Once started, later moves are reported even if the
        // pointer returns to where it was pressed.
        if (std::abs(e.position.x - pressX) <= 8.0f)
            return;
        dragging = 1;
    }
    if (onDragMove)
        onDragMove(sampleId, e.getScreenPosition());
}

void ZemChip::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    const std::uint64_t id = sampleId;
    // A release that ends a drag returns here, so it never also counts as a click, an audition or
    // a mute. The flag is cleared before the hook runs, because the hook may destroy the chip.
    if (dragging != 0) {
        dragging = 0;
        if (onDragEnd)
            onDragEnd(id, true);
        return;
    }
    const int x = juce::roundToInt(e.position.x);
    const auto play = playZone();
    const auto mute = muteZone();
    // The place of release picks the action, by x alone, since both zones span the full chip
    // height. The right edge is exclusive, so the pixel shared by the two zones belongs to play.
    if (x >= play.getX() && x < play.getRight()) {
        if (onAudition)
            onAudition(id);
    } else if (x >= mute.getX() && x < mute.getRight()) {
        juce::Component::SafePointer<ZemChip> self(this);
        // The flag flips at once and the hook gets the new state; the next syncChips overwrites it
        // with the value in the model. The hook may delete the chip, hence the check before
        // repaint.
        muted = muted != 0 ? 0 : 1;
        if (onMuteToggle)
            onMuteToggle(id, muted != 0);
        if (self != nullptr)
            repaint();
    } else if (onClick) {
        onClick(id, e.mods);
    }
}

void ZemChip::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu() && onDoubleClick)
        onDoubleClick(sampleId);
}

void ZemChip::paint(juce::Graphics& g)
{
    const float cw = static_cast<float>(getWidth());
    const float ch = static_cast<float>(getHeight());
    // The corner radius is limited to half the height, so that the corners of a low chip do not
    // overlap.
    const float r = std::min({ch / 2.0f, static_cast<float>(Theme::get().radiusControl), 10.0f});
    const juce::Colour colour = chipColour(groupIndex);
    const juce::Colour text = chipTextColour(colour, flash);
    const ChipZones z = zonesOf(getWidth());

    // Opens a layer that fades the chip body, label and glyphs as one picture. It has to be closed
    // under the same condition, before the cross and the frames, which are drawn at their own
    // strength.
    if (silenced != 0)
        g.beginTransparencyLayer(0.55f);
    const auto whole = nonNegative(0.0f, 0.0f, cw, ch);
    g.setColour(colour);
    g.fillRoundedRectangle(whole, r);
    // The uint8_t cast selects the overload that takes alpha as 0 to 255 instead of the float one
    // that takes 0 to 1.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(std::uint8_t(0x29)), 0.0f, 0.0f,
                                           juce::Colours::white.withAlpha(std::uint8_t(0)), 0.0f, ch, false));
    g.fillRoundedRectangle(whole, r);
    g.setColour(juce::Colours::black.withAlpha(std::uint8_t(0x47)));
    g.fillRect(nonNegative(r, ch - 1.0f, cw - 2.0f * r, 1.0f));
    g.setColour(juce::Colours::black.withAlpha(std::uint8_t(0x38)));
    g.drawRoundedRectangle(nonNegative(0.5f, 0.5f, cw - 1.0f, ch - 1.0f), r, 1.0f);
    if (flash > 0.0f) {
        // The minimum keeps the rounded value within a byte; a flash above 1 would otherwise wrap
        // to a low alpha in the cast.
        g.setColour(juce::Colours::white.withAlpha(static_cast<std::uint8_t>(std::lround(std::min(flash, 1.0f) * 255.0f))));
        g.fillRoundedRectangle(whole, r);
        g.setColour(juce::Colours::white.withAlpha(
            static_cast<std::uint8_t>(std::lround(std::min(flash * 0.9f, 1.0f) * 255.0f))));
        g.drawRoundedRectangle(nonNegative(1.0f, 1.0f, cw - 2.0f, ch - 2.0f), r, 2.0f);
    }

    // Label, then (from the right) the pairing area and the solo area.
    int labelWidth = std::max(z.w - z.icons, 0);
    // The pairing mark takes its space first, then the solo letter, and the label keeps the rest.
    // At 176 px with both marks the label shrinks from 132 to 105 px, solo starts at 112 and
    // pairing at 126. At 60 px the 16 px available go 13 to pairing, 3 to solo and none to the
    // label.
    const int pairingWidth = pairingKind != 0 ? std::min(labelWidth, 13) : 0;
    labelWidth -= pairingWidth;
    const int soloWidth = soloed != 0 ? std::min(labelWidth, 14) : 0;
    labelWidth -= soloWidth;
    const juce::Rectangle<float> soloArea(7.0f + labelWidth, 0.0f, static_cast<float>(soloWidth), ch);
    const juce::Rectangle<float> pairingArea(7.0f + labelWidth + soloWidth, 0.0f, static_cast<float>(pairingWidth), ch);
    g.setColour(text);
    // The lower bound keeps the font height positive on a chip of 8 px or less; at the usual 22 px
    // the result is 14.
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}).withHeight(std::max(std::min(ch - 8.0f, 14.0f), 0.1f)));
    g.drawText(label, juce::Rectangle<float>(7.0f, 0.0f, static_cast<float>(labelWidth), ch),
               juce::Justification::centredLeft, true);

    const juce::Font glyph = widgets::makeFont({12.0f, 700, 1.9f});
    const float h = glyph.getHeight();
    const juce::Colour glyphColour = text.withAlpha(std::uint8_t(0xB2));
    {
        const float x0 = static_cast<float>(z.w + 7) - static_cast<float>(z.play) / 2.0f;
        const float y0 = ch / 2.0f;
        const float t = 0.62f * h;
        // The triangle reaches 42% of its width to the left of the zone's centre and 58% to the
        // right, because its weight lies on the left side.
        const float left = x0 - 0.42f * t;
        juce::Path triangle;
        triangle.addTriangle(left, y0 - 0.35f * h, left + t, y0, left, y0 + 0.35f * h);
        g.setColour(glyphColour);
        g.fillPath(triangle);
    }
    g.setFont(glyph);
    g.drawText("M", muteZone().toFloat(), juce::Justification::centred, false);
    if (pairingKind != 0 && pairingWidth > 0) {
        const auto c = pairingArea.getCentre();
        // Kind 1 is drawn as two overlapping rings; any other nonzero kind falls through to the
        // dot with a halo.
        if (pairingKind == 1) {
            g.setColour(text.withAlpha(std::uint8_t(0xD9)));
            for (const float dx : {-2.0f, 2.0f})
                g.drawEllipse(c.x + dx - 2.6f, c.y - 2.6f, 5.2f, 5.2f, 1.3f);
        } else {
            g.setColour(Theme::get().colour(0).withAlpha(std::uint8_t(0xB2)));
            g.fillEllipse(c.x - 4.7f, c.y - 4.7f, 9.4f, 9.4f);
            g.setColour(Theme::get().colour(15));
            g.fillEllipse(c.x - 3.5f, c.y - 3.5f, 7.0f, 7.0f);
        }
    }
    if (soloed != 0 && soloWidth > 0) {
        g.setColour(text.withAlpha(std::uint8_t(0xE6)));
        g.setFont(glyph);
        g.drawText("S", soloArea, juce::Justification::centred, false);
    }
    if (silenced != 0) {
        g.endTransparencyLayer();
        g.setColour((flash >= 0.5f ? juce::Colour(0xFF141B2E) : juce::Colours::white).withAlpha(std::uint8_t(0x80)));
        g.drawLine(1.0f, 2.0f, cw - 1.0f, ch - 2.0f, 1.0f);
        g.drawLine(1.0f, ch - 2.0f, cw - 1.0f, 2.0f, 1.0f);
    }
    // The selection frame replaces the two marks below: a selected chip returns before the hint
    // and the partner outline are drawn.
    if (selected != 0) {
        g.setColour(juce::Colours::white);
        g.drawRoundedRectangle(nonNegative(0.75f, 0.75f, cw - 1.5f, ch - 1.5f), r, 1.5f);
        return;
    }
    if (hinted != 0) {
        g.setColour(juce::Colour(0xFF2A0A0A).withAlpha(std::uint8_t(0x99)));
        g.drawRoundedRectangle(nonNegative(2.5f, 2.5f, cw - 5.0f, ch - 5.0f), std::max(r - 1.0f, 0.0f), 1.0f);
        g.setColour(juce::Colour(0xFFFF7070));
        g.drawRoundedRectangle(nonNegative(1.0f, 1.0f, cw - 2.0f, ch - 2.0f), r, 2.0f);
    }
    if (partnerMark != 0) {
        juce::Path outline, dashed;
        outline.addRoundedRectangle(nonNegative(1.0f, 1.0f, cw - 2.0f, ch - 2.0f), r);
        const float dashes[] = {4.0f, 3.0f};
        // The dashed stroke comes back as a closed outline of the dashes, which is why it is
        // filled below rather than stroked.
        juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke(dashed, outline, dashes, 2);
        g.setColour(text);
        g.fillPath(dashed);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ZemChip::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::button);
}

// ------------------------------------------------------------------- the column

BandColumn::BandColumn()
{
    setName("Dynamics band");
    setTitle("Dynamics band");
    nameEditor.setName("Dynamic group name");
    nameEditor.setTitle("Dynamic group name");
    nameEditor.setFont(widgets::makeFont({10.5f, 400, 0.0f}));
    nameEditor.setIndents(2, 0);
    // Return and loss of focus both commit, while Escape only hides the editor. The focus loss
    // caused by that hiding then finds the editor invisible in commitName and renames nothing.
    nameEditor.onReturnKey = [this] { commitName(); };
    nameEditor.onFocusLost = [this] { commitName(); };
    nameEditor.onEscapeKey = [this] { nameEditor.setVisible(false); };
    addChildComponent(nameEditor);
}

BandColumn::~BandColumn()
{
    // These closures capture the column. Clearing them before the members are destroyed keeps a
    // focus loss during teardown from sending a rename.
    nameEditor.onReturnKey = nullptr;
    nameEditor.onFocusLost = nullptr;
    nameEditor.onEscapeKey = nullptr;
}

// The closures hold a bare pointer to the column, which is valid because the column owns its
// chips. Testing the hook at call time allows hooks to be installed or replaced after chips exist.
void BandColumn::wireChip(ZemChip& chip)
{
    chip.onClick = [this](std::uint64_t id, juce::ModifierKeys mods) {
        if (onChipClick)
            onChipClick(id, mods);
    };
    chip.onAudition = [this](std::uint64_t id) {
        if (onChipAudition)
            onChipAudition(id);
    };
    chip.onMuteToggle = [this](std::uint64_t id, bool mute) {
        if (onChipMuteToggle)
            onChipMuteToggle(id, mute);
    };
    chip.onDragMove = [this](std::uint64_t id, juce::Point<int> screen) {
        if (onChipDragMove)
            onChipDragMove(id, screen);
    };
    chip.onMenu = [this](std::uint64_t id, juce::Point<int> screen) {
        if (onChipMenu)
            onChipMenu(id, screen);
    };
    chip.onDragEnd = [this](std::uint64_t id, bool commit) {
        if (onChipDragEnd)
            onChipDragEnd(id, commit);
    };
    chip.onDoubleClick = [this](std::uint64_t id) {
        if (onChipDoubleClick)
            onChipDoubleClick(id);
    };
}

void BandColumn::syncChips(const logic::ZemEditModel& m, const logic::ZemEditDataSource* s, std::int32_t index,
                           std::int32_t top, std::int32_t bottom, std::int32_t viewportHeight, std::int32_t& budget)
{
    groupIndex = index;
    model = &m;
    source = s;
    const std::int32_t g = logic::shownCount(m, index);
    shown = g;
    // Counts the whole rows that fit below the top margin, at least one. A 300 px viewport gives
    // (300 - 14) / 26 = 11.
    const std::int32_t fit = std::max((viewportHeight - kChipTop) / kChipPitch, 1);
    if (g <= fit) {
        subColumns = 1;
        rowsPerSubColumn = std::max(g, 1);
    } else {
        subColumns = 2;
        // The first sub-column is filled to the viewport before the second begins, and the two are
        // balanced only when the group overflows both. With 11 rows fitting, 15 samples split 11
        // and 4, while 31 split 16 and 15.
        rowsPerSubColumn = std::max((g + 1) / 2, fit);
    }

    visiblePositions.clear();
    visibleSamples.clear();
    if (bottom > 0) {
        const std::int32_t s0 = (top - kChipTop) / kChipPitch;
        const std::int32_t start = std::max(s0, 0);
        // The end row is exclusive and rounds up, so a row cut by the lower edge is included. A
        // window of 100 to 300 gives start 86 / 26 = 3 and end 311 / 26 = 11; row 10 begins at 274
        // and row 11 at 300, just outside.
        const std::int32_t end = (bottom + 11) / kChipPitch;
        if (s0 < rowsPerSubColumn && end > start) {
            const std::int32_t last = std::min(end, rowsPerSubColumn);
            for (std::int32_t c = 0; c < subColumns; ++c)
                for (std::int32_t r = start; r < last; ++r) {
                    const std::int32_t p = c * rowsPerSubColumn + r;
                    // The second sub-column may be shorter than the first, so cells past the last
                    // sample are skipped.
                    if (p < g)
                        visiblePositions.push_back(static_cast<std::uint32_t>(p));
                }
        }
    }
    // A negative budget counts as zero. When the budget is short, positions are cut from the end
    // of the list, so the second sub-column loses its rows first. The caller's budget drops by
    // what was kept and can be passed on to the next column.
    const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(budget, 0, static_cast<std::int64_t>(visiblePositions.size())));
    visiblePositions.resize(keep);
    budget -= static_cast<std::int32_t>(keep);

    // Each sub-column's visible positions are one consecutive run of the group order.
    for (std::size_t i = 0; i < visiblePositions.size();) {
        std::size_t j = i + 1;
        while (j < visiblePositions.size() && visiblePositions[j] == visiblePositions[j - 1] + 1)
            ++j;
        // The chip loop below reads both lists with the same index, so visibleSamples[i] has to be
        // the sample at visiblePositions[i]. With 15 samples in rows of 11 and rows 3 to 10
        // visible, the runs are 3 to 10 and then 14 alone.
        logic::shownPositions(m, index, static_cast<std::int32_t>(visiblePositions[i]), static_cast<std::int32_t>(j - i),
                              visibleSamples);
        i = j;
    }

    // Chips are held by pointer, so growing the vector leaves the components where they are while
    // the parent and safe pointers refer to them.
    while (chips.size() < visibleSamples.size()) {
        auto chip = std::make_unique<ZemChip>();
        wireChip(*chip);
        addAndMakeVisible(*chip);
        chips.push_back(std::move(chip));
    }

    bool anySolo = false;
    // Solo is looked for in the whole kit, not just this group, so one soloed sample elsewhere
    // silences the chips here. Samples outside the index do not count.
    for (std::size_t i = 0; i < m.samples.size() && !anySolo; ++i)
        anySolo = m.samples[i].solo != 0 && logic::isIndexed(m, i);
    // Predictions are used only while the index matches the current sample revision; after an edit
    // the hints disappear until the two agree again.
    const bool hintsCurrent = m.indexedRevision == m.samplesRevision;
    const std::uint32_t now = juce::Time::getMillisecondCounter();
    const std::int32_t unit = std::max((getWidth() - 6) / subColumns, 1);
    // Two sub-columns leave a 4 px gap between them. At a width of 206 the unit is 100 and the
    // lane 96, so chips start at 3 and 103; a single 400 px lane holds a 176 px chip centred at x
    // 115.
    const std::int32_t lane = std::max(subColumns == 2 ? unit - 4 : unit, 1);
    const std::int32_t w = std::min(lane, kChipMaxWidth);

    for (std::size_t i = 0; i < chips.size(); ++i) {
        ZemChip& chip = *chips[i];
        // Surplus pool chips are hidden rather than deleted, and so is a chip whose sample index
        // lies past the model's list.
        if (i >= visibleSamples.size() || visibleSamples[i] >= m.samples.size()) {
            chip.setVisible(false);
            continue;
        }
        const logic::Sample& sample = m.samples[visibleSamples[i]];
        const auto p = static_cast<std::int32_t>(visiblePositions[i]);
        const juce::String label = juce::String::fromUTF8(logic::rowLabel(m, sample, p).c_str());
        const std::uint8_t selected = m.selectAll != 0 ? 1 : (m.selection.count(sample.uid) != 0 ? 1 : 0);
        std::uint8_t hinted = 0;
        if (hintsCurrent) {
            const auto it = m.predictions.find(sample.uid);
            hinted = it != m.predictions.end() && it->second.moved ? 1 : 0;
        }
        // A muted sample stays silenced even when it is soloed itself.
        const std::uint8_t silenced = sample.mute != 0 || (anySolo && sample.solo == 0) ? 1 : 0;
        Pairing pairing;
        if (pairingOf)
            pairing = pairingOf(sample.uid);
        // The record is keyed by the sample's kit position, not by its place in this group.
        // Without a record there is no flash.
        const float flash =
            triggers == nullptr ? 0.0f
                                : triggerFlashAt(triggers->times, triggers->played,
                                                 static_cast<std::size_t>(std::max(sample.kitPosition, 0)), now);
        // This comparison has to run before the assignments below overwrite the old values. A chip
        // reused for another sample after scrolling differs in its id at least.
        const bool changed = chip.sampleId != sample.uid || chip.label != label || chip.selected != selected ||
                             chip.hinted != hinted || chip.muted != sample.mute || chip.soloed != sample.solo ||
                             chip.silenced != silenced || chip.pairingKind != pairing.kind ||
                             chip.partnerMark != (pairing.partner ? 1 : 0) || chip.flash != flash ||
                             chip.groupIndex != index;
        chip.sampleId = sample.uid;
        chip.label = label;
        chip.setTitle(label);
        chip.selected = selected;
        chip.hinted = hinted;
        chip.setTooltip(hinted != 0 ? juce::String::fromUTF8(
                                          "Recorded attack strength suggests another dynamic group \xE2\x80\x94 "
                                          "AUTO-SORT will move it")
                                    : juce::String());
        chip.muted = sample.mute;
        chip.soloed = sample.solo;
        chip.silenced = silenced;
        chip.pairingKind = pairing.kind;
        chip.partnerMark = pairing.partner ? 1 : 0;
        chip.flash = flash;
        chip.groupIndex = index;
        // The quotient picks the sub-column and the remainder the row, so rowsPerSubColumn must
        // stay at least 1.
        const std::int32_t x = unit * (p / rowsPerSubColumn) + (lane - w) / 2 + 3;
        const std::int32_t y = (p % rowsPerSubColumn) * kChipPitch + kChipTop;
        chip.setBounds(x, y, w, kChipHeight);
        chip.setVisible(true);
        if (changed)
            chip.repaint();
    }
    repaint();
}

void BandColumn::openNameEditor()
{
    nameEditor.setBounds(4, 1, 110, 12);
    nameEditor.setText(groupName, juce::dontSendNotification);
    // The editor must be visible before it asks for focus, as JUCE gives no keyboard focus to a
    // hidden component. Selecting the text last lets typing replace the old name.
    nameEditor.setVisible(true);
    nameEditor.toFront(false);
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void BandColumn::commitName()
{
    // Return hides the editor, which takes its focus away and brings a second call here. Hiding
    // before the hook runs makes that call stop at this test, so the rename is sent once.
    if (!nameEditor.isVisible())
        return;
    nameEditor.setVisible(false);
    const juce::String text = nameEditor.getText();
    if (onRenameGroup)
        onRenameGroup(groupIndex, text);
}

void BandColumn::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu()) {
        if (onGroupMenu)
            onGroupMenu(groupIndex, e.getScreenPosition());
        return;
    }
    const int x = e.getPosition().x, y = e.getPosition().y;
    // Below the header strip a press counts as background, since a press on a chip goes to the
    // chip instead. In the strip only the last 16 px act, where paint draws the cross: x 184 and
    // up in a 200 px column. A y of exactly 14 matches neither branch.
    if (y > 14) {
        if (onBackgroundClick)
            onBackgroundClick();
    } else if (y <= 13 && x >= getWidth() - std::min(getWidth(), 16)) {
        if (onDeleteGroup)
            onDeleteGroup(groupIndex);
    }
}

void BandColumn::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.getPosition().y <= 14)
        openNameEditor();
}

void BandColumn::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int w = getWidth();
    // Accents map to six consecutive theme roles: a negative accent uses the first, and one above
    // 5 uses the last.
    const int role = accent < 0 ? laneKick : laneKick + std::min(accent, 5);
    // Louder groups get a denser tint: the alpha is replaced, not scaled.
    const double a = 0.028 + 0.022 * static_cast<double>(groupIndex);
    // Group 0 gets alpha 7, group 1 gets 13 and group 3 gets 24. The limits keep the value in a
    // byte; from group 45 on it stays at 255.
    const int alpha = a <= 0.0 ? 0 : a >= 1.0 ? 255 : static_cast<int>(std::lround(a * 255.0));
    g.setColour(theme.colour(role).withAlpha(static_cast<juce::uint8>(alpha)));
    g.fillAll();
    if (dropTarget != 0) {
        g.setColour(theme.colour(accentSoft));
        g.fillAll();
    }
    g.setColour(chipColour(groupIndex));
    // The dot sits at x 7 in columns of 22 px or more and slides left in narrower ones, down to x
    // 2.
    const float dotX = static_cast<float>(std::min(std::max(w - 12, 0), 10) - 8) * 0.5f + 6.0f;
    g.fillRoundedRectangle(dotX, 3.0f, 8.0f, 8.0f, static_cast<float>(std::min(4, theme.radiusSmall)));
    const int markWidth = std::min(w, 16);
    const juce::Rectangle<float> mark(static_cast<float>(w - markWidth), 0.0f, static_cast<float>(markWidth), 14.0f);
    g.setColour(theme.colour(textMuted));
    g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::cross), mark,
                                     widgets::makeFont({14.0f, 400, 0.0f}).getHeight()));
}

std::unique_ptr<juce::AccessibilityHandler> BandColumn::createAccessibilityHandler()
{
    // Press and show-menu both open the group's menu at the column's centre.
    const auto menu = [this] {
        if (onGroupMenu)
            onGroupMenu(groupIndex, localPointToGlobal(juce::Point<int>(getWidth() / 2, getHeight() / 2)));
    };
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::group,
        juce::AccessibilityActions()
            .addAction(juce::AccessibilityActionType::press, menu)
            .addAction(juce::AccessibilityActionType::showMenu, menu));
}

}  // namespace kv6::ui::zemedit
