// Band columns on the velocity scale, the scroll range from the zoom and the tallest
// column, and the header row.
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

void ZemEditOverlay::layoutBands()
{
    if (!structureMatches())
        return;
    const auto& m = viewModel.model;
    // While a boundary is being dragged, the pending values are laid out, so columns and editors
    // follow the drag before the model's own boundaries change.
    const std::vector<std::int32_t>& bounds = m.draggedBoundary >= 0 ? m.pendingBoundaries : m.boundaries;
    const int cw = bandContent.getWidth();
    const int chh = bandContent.getHeight();
    // Maps velocity 0 to 127 onto the content width; columns and boundary editors share this
    // rounding and so line up. At 1000 px, velocity 64 lands on 504.
    const auto xOf = [cw](std::int32_t v) {
        return static_cast<int>(std::lround(static_cast<double>(v) / 127.0 * static_cast<double>(cw)));
    };
    int x0 = 0;
    for (std::size_t i = 0; i < bandColumns.size(); ++i) {
        // A column runs from the previous boundary to its own, and a missing boundary counts as
        // 127. Boundaries 40 and 90 with three columns give 0 to 40, 40 to 90 and 90 to 127.
        const std::int32_t lo = i == 0 ? 0 : (i - 1 < bounds.size() ? bounds[i - 1] : 127);
        const std::int32_t hi = i < bounds.size() ? bounds[i] : 127;
        const int x1 = xOf(hi);
        BandColumn& column = *bandColumns[i];
        // Two equal boundaries still leave a column 1 px wide. The next column starts at x1, not
        // at this widened edge, so the extra pixel shifts nothing.
        column.setBounds(x0, 0, std::max(x1 - x0, 1), chh);
        const std::int32_t n = logic::shownCount(m, static_cast<std::int32_t>(i));
        const std::string text = " " + std::to_string(lo) + "\xE2\x80\x93" + std::to_string(hi) + " \xC2\xB7 " +
                                 std::to_string(n) + " SAMPLE" + (n == 1 ? "" : "S") + " ";
        const juce::String name =
            i < m.bands.size() ? juce::String::fromUTF8(m.bands[i].name.c_str()) : juce::String();
        column.groupName = name;
        column.captionText = juce::String::fromUTF8(text.c_str());
        column.dropTarget = static_cast<std::int32_t>(i) == m.dropTargetBand ? 1 : 0;
        column.setTitle(name);
        column.repaint();
        x0 = x1;
    }
    std::vector<double> positions;
    positions.reserve(boundaryEditors.size());
    for (std::size_t k = 0; k < boundaryEditors.size(); ++k) {
        const std::int32_t v = k < bounds.size() ? bounds[k] : 0;
        BoundaryEditor& editor = *boundaryEditors[k];
        editor.velocity = v;
        editor.setTitle("Dynamics boundary " + juce::String(v));
        editor.repaint();
        // The 14 px strip is centred on the boundary line. Bringing it to the front keeps it above
        // the columns, which would otherwise take its mouse presses.
        editor.setBounds(xOf(v) - 7, 0, 14, chh);
        editor.toFront(false);
        // Stored as a fraction of the velocity range, so the value does not depend on zoom or
        // scroll.
        positions.push_back(static_cast<double>(v) / 127.0);
    }
    sessionHitsAxis.boundaryPositions = std::move(positions);
    sessionHitsAxis.repaint();
}

void ZemEditOverlay::updateScrollRange()
{
    bandArea.setBounds(contentArea);
    const int aw = contentArea.getWidth();
    const int ah = contentArea.getHeight();
    const int cw = static_cast<int>(std::lround(static_cast<double>(aw) * bandZoom));
    const auto place = [](juce::ScrollBar& bar, int limit, int visible) {
        const juce::Range<double> limits(0.0, static_cast<double>(limit));
        // Keeps the old scroll position where possible and pulls it back inside the new limits.
        // With 800 px visible of 1600, a start of 1000 becomes 800.
        const juce::Range<double> wanted =
            limits.constrainRange(juce::Range<double>::withStartAndLength(bar.getCurrentRangeStart(), visible));
        // The limits go in before the range, because the bar clamps its range to the limits it
        // has. Both are set silently, so this method triggers no scroll callback of its own.
        if (bar.getRangeLimit() != limits)
            bar.setRangeLimits(limits, juce::dontSendNotification);
        if (bar.getCurrentRange() != wanted)
            bar.setCurrentRange(wanted, juce::dontSendNotification);
    };
    place(hScrollBar, cw, aw);
    int chh = ah;
    // The tallest column decides the height, using the row counts left by syncChips. Eleven rows
    // need 11 * 26 + 18 = 304 px; the last chip ends at 296, which leaves 8 px below it.
    for (const auto& column : bandColumns)
        chh = std::max(chh, column->rowsPerSubColumn * kChipPitch + 18);
    place(vScrollBar, chh, ah);
    const auto hStart = static_cast<int>(hScrollBar.getCurrentRangeStart());
    const auto vStart = static_cast<int>(vScrollBar.getCurrentRangeStart());
    // Scrolling moves the content to a negative offset inside bandArea. The size must be set
    // before layoutBands runs, as that method reads the content's width and height.
    bandContent.setBounds(-hStart, -vStart, cw, chh);
    sessionHitsAxis.contentWidth = std::max(cw, 1);
    sessionHitsAxis.scrollX = hStart;
    sessionHitsAxis.repaint();
    layoutBands();
}

void ZemEditOverlay::updateHeader()
{
    const Theme& theme = Theme::get();
    const auto& m = viewModel.model;
    // The model of a failed load is the previous kit's: it counts as none.
    const bool loaded = viewModel.isLoaded();
    // The conditional yields a temporary string in both cases, and binding it to the reference
    // keeps it alive to the end of the method.
    const std::string& name = loaded ? m.kitName : std::string();
    // Removed samples stay as rows for undo: the count is of the live ones.
    const std::size_t samples = loaded ? m.sampleIndex.size() : 0;
    const std::size_t groups = loaded ? m.bands.size() : 0;
    titleLabel.setColour(juce::Label::textColourId, theme.colour(textBright));
    titleLabel.setText(name.empty() ? juce::String("No zem loaded") : juce::String::fromUTF8(name.c_str()),
                       juce::dontSendNotification);
    subtitleLabel.setColour(juce::Label::textColourId, theme.colour(textMuted));
    subtitleLabel.setText(juce::String(static_cast<juce::int64>(samples)) + juce::String::fromUTF8(" SAMPLES \xC2\xB7 ") +
                              juce::String(static_cast<juce::int64>(groups)) +
                              (groups == 1 ? " DYNAMIC GROUP" : " DYNAMIC GROUPS"),
                          juce::dontSendNotification);
    // Comes last because the layout measures the texts just set on the labels. The width excludes
    // a 10 px margin on both sides.
    layoutHeader(std::max(getWidth() - 20, 0), std::min(std::max(getHeight() - 20, 0), 36));
}

void ZemEditOverlay::layoutHeader(int w, int h)
{
    int room = w;
    const int textY = 13;
    const int textH = h < 7 ? 0 : h - 6;
    const int iconY = (h - 34) / 2 + 10;
    // Hands out at most the width still free, so an item placed late shrinks to nothing instead of
    // overlapping. The call order is therefore the order of priority: the right-hand buttons
    // first, then title, subtitle and the remaining controls.
    const auto take = [&room](int want) {
        const int got = std::clamp(want, 0, std::max(room, 0));
        room -= got;
        return got;
    };
    // Right to left.
    {
        // Once the width is taken, 10 + room is the left edge of the slot: with w 600, room drops
        // to 566 and the button spans 576 to 610. The icon keeps its 34 px and is centred on the
        // slot even when it got less.
        const int got = take(34);
        closeButton.setBounds(10 + room + (got - 34) / 2, iconY, 34, 34);
    }
    const auto placeText = [&](widgets::K6Button& button) {
        const int got = take(button.idealWidth());
        button.setBounds(10 + room, textY, got, textH);
    };
    take(10);
    placeText(saveButton);
    take(6);
    // A hidden share button gives up its gap as well, so its neighbours stay 6 px apart.
    if (shareButton.isVisible()) {
        placeText(shareButton);
        take(6);
    }
    placeText(addAudioButton);
    take(6);
    placeText(resetButton);
    take(6);
    placeText(newButton);

    // Left to right in what is left.
    int x = 10;
    const auto textWidthOf = [](const juce::Label& label) {
        return static_cast<int>(std::ceil(widgets::textWidth(label.getFont(), label.getText().toRawUTF8()).width));
    };
    {
        // The text width is held between 108 and 348 before 12 px of padding are added: a 50 px
        // title takes 120 and a 400 px one takes 360.
        const int got = take(std::clamp(textWidthOf(titleLabel), 108, 348) + 12);
        titleLabel.setBounds(x, 10, got, h);
        x += got;
    }
    {
        const int got = take(textWidthOf(subtitleLabel) + 12);
        subtitleLabel.setBounds(x, 10, got, h);
        x += got;
    }
    {
        const int got = take(34);
        addBandButton.setBounds(x + (got - 34) / 2, iconY, 34, 34);
        x += got;
    }
    x += take(16);
    {
        const int got = take(autoSortButton.idealWidth());
        autoSortButton.setBounds(x, textY, got, textH);
    }
}

juce::String ZemEditOverlay::sampleLabel(std::uint64_t id) const
{
    const auto& m = viewModel.model;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return {};
    return juce::String::fromUTF8(
        logic::rowLabel(m, *s, static_cast<std::int32_t>(logic::ordinalInGroup(m, *s))).c_str());
}

std::int32_t ZemEditOverlay::roomSlotOfSample(std::uint64_t id) const
{
    const logic::Sample* s = viewModel.model.findSample(id);
    // The negative test comes before the cast, which would turn -1 into a huge index. An unknown
    // sample or a layer without a slot entry gives -1.
    if (s == nullptr || s->layer < 0 || static_cast<std::size_t>(s->layer) >= roomSlots.size())
        return -1;
    return roomSlots[static_cast<std::size_t>(s->layer)];
}

std::vector<const logic::roommatch::PairProposal*>
ZemEditOverlay::reviewEntriesFor(const logic::roommatch::Review& review, std::uint64_t id)
{
    std::vector<const logic::roommatch::PairProposal*> out;
    const auto it = review.alternatives.find(id);
    if (it == review.alternatives.end())
        return out;
    // Indexes past the pair list are skipped. The returned pointers refer into review.pairs, so
    // they hold only while that review exists and its list is not reallocated.
    for (const std::uint32_t k : it->second)
        if (k < review.pairs.size())
            out.push_back(&review.pairs[k]);
    return out;
}

}  // namespace kv6::ui::zemedit
