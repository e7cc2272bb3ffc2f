/*
 * Draws the hi-hat ladder as sections between cuts and turns mouse gestures into callbacks. A
 * press near a cut starts a cut drag: onCutPress, then onCutMove for each new value, then
 * onCutRelease or onCutCancel. A press on a section can become a section drag, which reports one
 * move on release. Neither drag writes to the content; the dragged value lives in lastSentValue,
 * which cutX draws from, and new content comes in through setContent. Stored cuts are fractions of
 * the width, dragged values whole percent.
 */
#include "ui/edit/cards/ZemCard.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

constexpr float kCutReach = 8.0f;  // px either side of a cut that grab it

juce::Font boldFont(float height) { return widgets::makeFont({height, 700, 0.0f}); }

}  // namespace

PedalPositionRibbon::PedalPositionRibbon()
{
    setName("Pedal position ladder");
    setTooltip(juce::String::fromUTF8(
        "The hi-hat pedal position: each hit plays the rung its measured openness lands in. Drag a cut to move it "
        "\xC2\xB7 drag a section to rearrange the ladder \xC2\xB7 double-click a cut for equal steps \xC2\xB7 "
        "right-click to choose which articulations form the ladder"));
}

// Clears the state of both drags. The mark is read first and the callback runs last, so an
// onCutCancel that calls cancelDrag finds no marked cut and is not run twice. With cancelCut false
// the cut ends silently, which mouseUp needs because it sends onCutRelease itself.
void PedalPositionRibbon::resetDrags(bool cancelCut)
{
    const bool marked = draggedCut >= 0;
    draggedCut = -1;
    lastSentValue = 0;
    grabOffset = 0.0f;
    cutMoved = false;
    pressedSection = -1;
    sectionDragActive = false;
    dropGap = -1;
    sectionDragX = 0.0f;
    if (marked && cancelCut && onCutCancel)
        onCutCancel();
}

void PedalPositionRibbon::cancelDrag()
{
    resetDrags(true);
    repaint();
}

void PedalPositionRibbon::setContent(RibbonModel m, std::vector<int> candidateList, std::vector<std::string> names)
{
    content = std::move(m);
    candidates = std::move(candidateList);
    candidateNames = std::move(names);
    // Fewer cuts can leave the hover index past the end. A running cut drag is not ended here, so
    // the content may be replaced in the middle of a gesture.
    if (hoveredCut >= static_cast<int>(content.cuts.size()))
        hoveredCut = -1;
    repaint();
}

float PedalPositionRibbon::cutX(int cut) const
{
    if (cut < 0 || cut >= static_cast<int>(content.cuts.size()))
        return 0.0f;
    const float w = static_cast<float>(getWidth());
    // A value of 0 means nothing was sent yet, so a cut that is pressed but not moved stays at its
    // stored place. After that the sent value wins: 37 at 400 px wide draws at 148.
    if (cut == draggedCut && lastSentValue > 0)
        return static_cast<float>(lastSentValue) / 100.0f * w;
    const float p = content.cuts[static_cast<std::size_t>(cut)];
    // A cut that is not finite is drawn in the middle, but cutAt skips it, so it cannot be
    // grabbed.
    return (std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.5f) * w;
}

// Starting from the reach itself makes exactly 8 px still count. At 160 px wide, cuts at 0.25 and
// 0.3125 lie at 40 and 50: x = 43 takes the first, x = 45 the second, which paint also draws on
// top.
int PedalPositionRibbon::cutAt(float x) const
{
    const float w = static_cast<float>(getWidth());
    int best = -1;
    float bestDistance = kCutReach;
    for (int j = 0; j < static_cast<int>(content.cuts.size()); ++j) {
        const float p = content.cuts[static_cast<std::size_t>(j)];
        if (!std::isfinite(p))
            continue;
        const float d = std::fabs(p * w - x);
        if (d <= bestDistance) {  // equally near: the later cut
            best = j;
            bestDistance = d;
        }
    }
    return best;
}

// The section index is the number of cuts at or left of x, so a point exactly on a cut belongs to
// the section on its right. With three rungs, cuts 0.25 and 0.5 and a width of 200, x = 100 gives
// section 2. The cap covers content with more cuts than the rungs need.
int PedalPositionRibbon::sectionAt(float x) const
{
    const int count = rungCount();
    if (count <= 0)
        return -1;
    const float w = static_cast<float>(getWidth());
    int s = 0;
    for (const float p : content.cuts)
        if (p * w <= x)
            ++s;
    return std::min(s, count - 1);
}

float PedalPositionRibbon::sectionLeft(int section) const { return section <= 0 ? 0.0f : cutX(section - 1); }

float PedalPositionRibbon::sectionRight(int section) const
{
    return section >= rungCount() - 1 ? static_cast<float>(getWidth()) : cutX(section);
}

// Gap g lies left of section g, and the last gap lies after the last section. For section 1 from
// 50 to 100 px the middle is 75, so x = 60 gives gap 1 and x = 80 gives gap 2.
int PedalPositionRibbon::dropGapAt(float x) const
{
    const int s = sectionAt(x);
    if (s < 0)
        return -1;
    const float middle = (sectionLeft(s) + sectionRight(s)) * 0.5f;
    return s + (x >= middle ? 1 : 0);
}

juce::PopupMenu PedalPositionRibbon::rungMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("LADDER RUNGS");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int id = candidates[i];
        const bool rung = std::find(content.rungs.begin(), content.rungs.end(), id) != content.rungs.end();
        const std::string name = i < candidateNames.size() ? candidateNames[i] : std::string();
        // JUCE reports 0 for a dismissed menu, so the ids are shifted by 100 and rungMenuChosen
        // takes the shift off again. The tick shows that the candidate is in the ladder now.
        menu.addItem(id + 100, juce::String::fromUTF8(name.c_str()), true, rung);
    }
    return menu;
}

void PedalPositionRibbon::showRungMenu()
{
    if (candidates.empty() || !onToggleRung)
        return;
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    // The menu answers asynchronously, when the ribbon may already be deleted; the safe pointer is
    // null then and the choice is dropped.
    juce::Component::SafePointer<PedalPositionRibbon> self(this);
    rungMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withParentComponent(parent),
                             [self](int result) {
                                 if (self != nullptr)
                                     self->rungMenuChosen(result);
                             });
}

void PedalPositionRibbon::rungMenuChosen(int result)
{
    // Accepts candidate ids 1 to 16 after the shift; a dismissed menu's 0 falls outside.
    if (result >= 101 && result <= 116 && onToggleRung)
        onToggleRung(result - 100);
}

void PedalPositionRibbon::mouseMove(const juce::MouseEvent& e)
{
    // With fewer than two rungs mouseDown grabs no cut, so the resize cursor is not offered
    // either.
    const int cut = rungCount() >= 2 ? cutAt(e.position.x) : -1;
    setMouseCursor(cut >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    if (cut != hoveredCut) {
        hoveredCut = cut;
        repaint();
    }
}

void PedalPositionRibbon::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
    if (hoveredCut != -1) {
        hoveredCut = -1;
        repaint();
    }
}

void PedalPositionRibbon::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // A cut still marked at a new press never got its mouseUp, so its gesture is cancelled before
    // another one starts.
    if (draggedCut >= 0) {
        resetDrags(true);
        repaint();
    } else {
        resetDrags(false);
    }
    pressPosition = e.position;
    // Tested before the rung count, so the menu also opens on an empty ladder and rungs can be
    // added to it.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown()) {
        showRungMenu();
        return;
    }
    if (rungCount() < 2)
        return;
    const int cut = cutAt(e.position.x);
    if (cut >= 0) {
        draggedCut = cut;
        // Keeps the cut from jumping to the pointer. At 200 px wide, a cut at 100 grabbed at 103
        // has offset 3, and dragging to 123 gives (123 - 3) / 200, so 60 percent.
        grabOffset = e.position.x - cutX(cut);
        lastSentValue = 0;
        cutMoved = false;
        if (onCutPress)
            onCutPress(cut);
        // The top 12 px belong to the heading, so no section is pressed there; a cut can be
        // grabbed at any height.
        repaint();
    } else if (e.position.y >= 12.0f) {
        pressedSection = sectionAt(e.position.x);
    }
}

void PedalPositionRibbon::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    const float moved = e.position.getDistanceFrom(pressPosition);
    if (draggedCut >= 0) {
        // Without this threshold a plain click could round a cut to a whole percent. Once the cut
        // has moved the test no longer applies, so dragging back to the start is reported too.
        if (!cutMoved && !(moved >= 0.5f))
            return;
        const float w = static_cast<float>(std::max(getWidth(), 1));
        const float raw = (e.position.x - grabOffset) / w * 100.0f;
        if (!std::isfinite(raw))
            return;  // no position: nothing to report
        cutMoved = true;
        // The inner clamp keeps the number in range for roundToInt. The outer one keeps the cut
        // off both edges and the value above 0, which cutX and paint read as nothing sent.
        int value = std::clamp(juce::roundToInt(std::clamp(raw, -1000.0f, 1000.0f)), 1, 99);
        if (constrainCut)
            value = constrainCut(draggedCut, value);
        if (value != lastSentValue) {
            // Stored before the callback, so anything onCutMove triggers already sees the new
            // position, and the same percent is not sent twice in a row.
            lastSentValue = value;
            const int cut = draggedCut;
            if (onCutMove)
                onCutMove(cut, value);
            repaint();
        }
        return;
    }
    if (pressedSection < 0)
        return;
    // Up to about 4 px of movement is still a click. Once active the drag stays active, even when
    // the pointer returns to where it was pressed.
    if (!sectionDragActive && juce::roundToInt(moved) >= 4)
        sectionDragActive = true;
    if (!sectionDragActive)
        return;
    sectionDragX = e.position.x;
    const int gap = dropGapAt(e.position.x);
    if (gap != dropGap) {
        dropGap = gap;
        repaint();
    }
}

void PedalPositionRibbon::mouseUp(const juce::MouseEvent&)
{
    if (sectionDragActive) {
        // Copied because resetDrags clears both before the move is reported.
        const int from = pressedSection, gap = dropGap;
        resetDrags(false);
        repaint();
        // The gaps on either side of the dragged section change nothing and are ignored. Taking
        // the section out shifts later gaps down by one: from 0 to gap 3 reports target 2, while
        // from 2 to gap 0 reports 0.
        if (gap >= 0 && gap <= rungCount() && gap != from && gap != from + 1 && onMoveSection)
            onMoveSection(from, gap > from ? gap - 1 : gap);
        return;
    }
    const int cut = draggedCut;
    resetDrags(false);
    repaint();
    // Also runs for a press without movement, so each onCutPress that reaches mouseUp still marked
    // gets its release. There is no isEnabled test here, so a ribbon disabled during a drag still
    // ends it.
    if (cut >= 0 && onCutRelease)
        onCutRelease();
}

void PedalPositionRibbon::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled() || e.mods.isPopupMenu())
        return;
    // Looked up before resetDrags, whose onCutCancel could lead to new content.
    const int cut = rungCount() >= 2 ? cutAt(e.position.x) : -1;
    resetDrags(true);
    repaint();
    if (cut >= 0 && onCutReset)
        onCutReset(cut);
}

void PedalPositionRibbon::paintHighlight(juce::Graphics& g, int section, float alpha) const
{
    if (section < 0 || section >= rungCount())
        return;
    const auto& theme = Theme::get();
    const float left = sectionLeft(section) + 1.0f, right = sectionRight(section) - 1.0f;
    if (!(right > left))
        return;
    g.setColour(theme.colour(laneHat).withAlpha(std::clamp(alpha, 0.0f, 1.0f)));
    g.fillRoundedRectangle({left, 20.0f, right - left, 20.0f}, 6.0f);
}

void PedalPositionRibbon::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(getWidth());
    if (w <= 0.0f || getHeight() <= 0)
        return;
    const widgets::DisabledLayer dim(g, !isEnabled());
    const int count = rungCount();

    // The header band.
    g.setFont(boldFont(10.5f));
    g.setColour(theme.colour(textMuted));
    g.drawText("PEDAL POSITION", juce::Rectangle<float>(0.0f, 0.0f, w * 0.5f, 14.0f), juce::Justification::centredLeft, false);
    const juce::Rectangle<float> rightHalf(w * 0.5f, 0.0f, w * 0.5f, 14.0f);
    if (draggedCut >= 0 && lastSentValue > 0) {
        g.setFont(boldFont(14.0f));
        g.setColour(theme.colour(textBright));
        g.drawText(juce::String(lastSentValue) + " %", rightHalf, juce::Justification::centredRight, false);
    } else if (count == 0) {
        g.setColour(theme.colour(textMuted));
        g.drawText("NO LADDER", rightHalf, juce::Justification::centredRight, false);
    }

    // The bar, closed (faint) to open (strong).
    const juce::Rectangle<float> bar(0.0f, 19.0f, w, 22.0f);
    const juce::Colour base = theme.colour(bgInset);
    const juce::Colour hat = theme.colour(laneHat);
    g.setGradientFill(juce::ColourGradient(base.overlaidWith(hat.withAlpha(static_cast<juce::uint8>(0x1F))), 0.0f, 0.0f,
                                           base.overlaidWith(hat.withAlpha(static_cast<juce::uint8>(0x8C))), w, 0.0f, false));
    g.fillRoundedRectangle(bar, 11.0f);

    {
        // Clips the fill, marker and highlights to the bar's rounded ends. The scope ends before
        // the cuts are drawn, because they reach 2 px above and below the bar.
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(bar, 11.0f);
        g.reduceClipRegion(clip);
        // The live marker of the last hit.
        if (triggeredValue >= 0.0f && std::isfinite(triggeredValue)) {
            const float m = std::clamp(triggeredValue, 0.0f, 1.0f);
            const float level = std::isfinite(glowLevel) ? std::clamp(glowLevel, 0.0f, 1.0f) : 0.0f;
            g.setColour(hat.withAlpha(0.2f + 0.25f * level));
            g.fillRect(juce::Rectangle<float>(0.0f, 19.0f, m * w, 22.0f));
            g.setColour(hat.withAlpha(0.55f + 0.45f * level));
            // The 2 px line stays inside the bar: at 200 px wide a value of 1 would put it at 199,
            // and the clamp makes that 196.5. The inner max keeps the upper bound from dropping
            // below the lower one on a very narrow ribbon.
            g.fillRect(juce::Rectangle<float>(std::clamp(m * w - 1.0f, 1.5f, std::max(1.5f, w - 3.5f)), 19.0f, 2.0f, 22.0f));
            if (level > 0.01f && count > 0) {
                // The first cut right of the marker closes the section that was hit; with none to
                // its right it is the last section. Using cutX makes a cut being dragged count
                // where it is drawn.
                int section = count - 1;
                for (int j = 0; j < static_cast<int>(content.cuts.size()); ++j)
                    if (cutX(j) > m * w) {
                        section = j;
                        break;
                    }
                paintHighlight(g, section, 0.28f * level);
            }
        }
        if (sectionDragActive)
            paintHighlight(g, pressedSection, 0.3f);
    }

    // The rung names.
    g.setFont(boldFont(10.5f));
    for (int s = 0; s < count; ++s) {
        const float left = sectionLeft(s), width = sectionRight(s) - left;
        if (!(width >= 12.0f))
            continue;
        const std::string& name = static_cast<std::size_t>(s) < content.rungNames.size()
                                      ? content.rungNames[static_cast<std::size_t>(s)]
                                      : std::string();
        juce::String text = juce::String::fromUTF8(name.c_str());
        const float room = width - 4.0f;
        const juce::Font font = g.getCurrentFont();
        // A name that does not fit shrinks to its first character and an ellipsis, and is left out
        // if even that is too wide.
        if (font.getStringWidthFloat(text) > room) {
            text = text.substring(0, 1) + juce::String::fromUTF8("\xE2\x80\xA6");
            if (font.getStringWidthFloat(text) > room)
                continue;
        }
        const bool dragged = sectionDragActive && s == pressedSection;
        g.setColour(theme.colour(textBright).withAlpha(static_cast<juce::uint8>(dragged ? 0x59 : 0xEB)));
        g.drawText(text, juce::Rectangle<float>(left + 2.0f, 19.0f, room, 22.0f), juce::Justification::centred, true);
    }

    // The cuts.
    if (!sectionDragActive) {
        const int lit = draggedCut >= 0 ? draggedCut : hoveredCut;
        for (int j = 0; j < static_cast<int>(content.cuts.size()); ++j) {
            const bool explicitCut = static_cast<std::size_t>(j) < content.cutSet.size() && content.cutSet[static_cast<std::size_t>(j)];
            juce::Colour c = theme.colour(j == lit ? accent : curve);
            // Cuts not marked as set in cutSet are drawn fainter, as are those cutSet has no entry
            // for.
            if (!explicitCut)
                c = c.withAlpha(static_cast<juce::uint8>(0xA6));
            g.setColour(c);
            g.fillRoundedRectangle({cutX(j) - 1.5f, 17.0f, 3.0f, 26.0f}, 1.5f);
        }
    }

    g.setColour(theme.colour(border));
    g.drawRoundedRectangle({0.5f, 19.5f, std::max(w - 1.0f, 0.0f), 21.0f}, 11.0f, 1.0f);

    // The drop marker and the dragged rung's ghost.
    if (sectionDragActive && dropGap >= 0 && pressedSection >= 0 && pressedSection < count) {
        // The outer gaps have no cut, so their marker sits 2 px inside the edge; an inner gap uses
        // the cut on its left section's right border.
        const float gx = dropGap == 0 ? 2.0f : dropGap >= count ? w - 2.0f : cutX(dropGap - 1);
        // The two gaps where mouseUp reports no move get a faint marker.
        const bool still = dropGap == pressedSection || dropGap == pressedSection + 1;
        juce::Colour marker = theme.colour(accent);
        if (still)
            marker = marker.withAlpha(static_cast<juce::uint8>(0x59));
        g.setColour(marker);
        g.fillRoundedRectangle({gx - 1.5f, 16.0f, 3.0f, 28.0f}, 1.5f);
        const std::string& name = static_cast<std::size_t>(pressedSection) < content.rungNames.size()
                                      ? content.rungNames[static_cast<std::size_t>(pressedSection)]
                                      : std::string();
        const juce::String text = juce::String::fromUTF8(name.c_str());
        const float gw = std::min(g.getCurrentFont().getStringWidthFloat(text) + 24.0f, w);
        // Centres the ghost on the pointer but keeps it inside the ribbon: 60 px wide with the
        // pointer at 10 would start at -20, so it starts at 0.
        const float gl = std::clamp(sectionDragX - gw * 0.5f, 0.0f, std::max(w - gw, 0.0f));
        const juce::Rectangle<float> ghost(gl, 19.0f, gw, 22.0f);
        g.setColour(theme.colour(bgPanel).withAlpha(static_cast<juce::uint8>(0xEB)));
        g.fillRoundedRectangle(ghost, 11.0f);
        g.setColour(theme.colour(accent));
        g.drawRoundedRectangle(ghost, 11.0f, 1.0f);
        g.setColour(theme.colour(textBright));
        g.drawText(text, ghost, juce::Justification::centred, true);
    }
}

}  // namespace kv6::ui::edit
