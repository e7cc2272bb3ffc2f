// The detail page's right-hand column: get and load, where the kit is saved, ratings,
// format facts, terms, tags, the creator's words and the report link.
#include "ui/community/CommunityPaint.h"
#include "ui/community/detail/CommunityDetail.h"
#include "ui/community/detail/DetailPaint.h"
#include "ui/community/detail/DetailRules.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/pane/GetButton.h"
#include "ui/community/pane/PaneRules.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <limits>

namespace kv6::ui::community {

namespace cs = core::store::community;
using widgets::FontSpec;
using namespace detailpaint;

namespace {

constexpr float kSideBoxRadius = 16.0f;
constexpr FontSpec kAverageFont{28.0f, 700, 1.75f};

// The smallest and largest count of the full detail's articulations; 0 and 0 without any.
std::string countRange(const logic::ZemDetailEntry& detail, std::uint32_t cs::ZemArticulation::*field)
{
    // Without this exit an entry with no articulations would leave low at the largest 32-bit value
    // and hand that to rangeText.
    if (detail.articulations.empty())
        return rangeText(0, 0);
    // low starts at the top of its type so that the first articulation replaces it. The member
    // pointer lets one loop serve both counts: dynamic groups of 4, 2 and 5 end as low 2 and high
    // 5, which reads "2 to 5".
    std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), high = 0;
    for (const auto& art : detail.articulations) {
        low = std::min(low, art.*field);
        high = std::max(high, art.*field);
    }
    return rangeText(low, high);
}

}  // namespace

// Draws from the top down at fixed heights; the creator's box and the foot line are measured from
// the page's bottom edge instead. Everything is read from the model on each paint, so a changed
// mark or a newly arrived detail shows at the next repaint. Until the full detail is there, the
// row's own counts stand in and the creator's box is left out.
void CommunityDetail::paintSideColumn(juce::Graphics& g, const cs::CatalogItem& row) const
{
    const int W = getWidth(), H = getHeight();
    const int A = std::max(W - 12, 0), cw = sideWidth(), cx = sideX(), Hp = std::max(H, 50);
    const auto cxf = static_cast<float>(cx), cwf = static_cast<float>(cw);
    const std::string& id = model.detailId;
    const bool own = isOwnKit(model, id);
    const bool in = model.signedIn;
    // The user's own stars need all three: signed in, somebody else's kit, and a kit already got.
    // The report link further down asks for the first two alone.
    const bool rates = in && !own && hasGotKit(model, id);
    const logic::ZemDetailEntry* detail = fullDetail(model);

    // 1-3: the action box with the get and load buttons.
    widgets::paintRoundedBox(g, bgRaised, border, {cxf, 44, cwf, 164}, kSideBoxRadius);
    const GetStatus status = getStatusOf(model, id);
    const int kind = getButtonKind(status);
    std::string label = getButtonLabel(kind, status.percent);
    if (kind == getKind || kind == updateKind)
        label += " \xC2\xB7 " + sizeText(row.sizeBytes);
    paintGetButton(g, kind, utf8(label), widgets::styles::button13, status.percent,
                   {cxf + 18, 62, cwf - 36, 48});
    if (canLoad(kind)) {
        // Without the hook the label names lane 1, SNARE. A lane from the hook is clamped first,
        // so 7 is captioned as 5, CRASH, where laneCaption by itself would read it as 0, KICK.
        const int lane = hooks.currentLane ? std::clamp(hooks.currentLane(), 0, 5) : 1;
        const std::string load = std::string(kind == inLibraryKind || kind == updateKind ? "LOAD ON " : "GET & LOAD ON ")
                                 + laneCaption(lane);
        paintPill(g, utf8(load), widgets::styles::buttonSmall12, communityColour(textBright), communityColour(accent),
                  std::nullopt, {cxf + 18, 120, cwf - 36, 42});
    }

    // 4: where the kit is saved.
    drawFitted(g, utf8(savedPathText(row)), widgets::styles::body13_5, textMuted, {cx + 12, 174, cw - 24, 22},
               juce::Justification::centred, 1);

    // 5: the rating box.
    widgets::paintRoundedBox(g, bgPanel, borderSoft, {cxf, 220, cwf, 66}, kSideBoxRadius);
    const juce::String average = utf8(ratingText(row.ratingCount, row.ratingAvg));
    // The stars and the count line start 14 after the measured average, so a wider text pushes
    // both to the right. With t at 40 the first star's centre lies at cxf + 18 + 40 + 14 + 8 = cxf
    // + 80.
    const float t = widthIn(kAverageFont, average);
    drawText(g, average, kAverageFont, textBright, {cxf + 18, 220, t + 4, 66}, juce::Justification::centredLeft, false);
    const float s = cxf + 18 + t + 14;
    for (int i = 0; i < 5; ++i) {
        // Each star takes the part of the average that falls to it: 3.6 gives 1, 1, 1, 0.6 and 0.
        // With no ratings all five stay empty, whatever the average holds.
        const float fill =
            row.ratingCount == 0 ? 0.0f : static_cast<float>(std::clamp(row.ratingAvg - i, 0.0, 1.0));
        paintStar(g, {s + 8 + 17.0f * static_cast<float>(i), 244}, 7.5f, fill);
    }
    drawText(g, utf8(ratingCountText(row.ratingCount)), widgets::styles::body13_5, textMuted, {s, 256, 120, 18},
             juce::Justification::centredLeft, false);
    if (rates) {
        drawText(g, "YOUR RATING", kFontCaption, textMuted, {cxf + cwf - 140, 232, 122, 16},
                 juce::Justification::centredRight, false);
        // A row without marks counts as 0 stars and paints five empty ones. With 2 stars, i = 0
        // and i = 1 are filled.
        const std::uint32_t mine = row.me ? row.me->stars : 0;
        for (int i = 0; i < 5; ++i)
            paintStar(g, {static_cast<float>(A - 119 + 24 * i), 263}, 9.0f,
                      mine >= static_cast<std::uint32_t>(i + 1) ? 1.0f : 0.0f);
    }

    // 6: the format box.
    widgets::paintRoundedBox(g, bgPanel, borderSoft, {cxf, 298, cwf, 140}, kSideBoxRadius);
    // Pairs of caption and value, laid out left to right and then down. The two range cells show
    // the row's single count at first and the span over the articulations once the full detail is
    // loaded.
    const std::string cells[6][2] = {
        {"SAMPLES", formatThousands(row.samples)},
        {"ARTICULATIONS", std::to_string(row.articulations)},
        {"DYNAMIC GROUPS",
         detail != nullptr ? countRange(*detail, &cs::ZemArticulation::dynamicGroups) : std::to_string(row.dynamicGroups)},
        {"ROUND ROBINS",
         detail != nullptr ? countRange(*detail, &cs::ZemArticulation::roundRobins) : std::to_string(row.roundRobins)},
        {"SIZE", sizeText(row.sizeBytes)},
        {"FORMAT", formatText(row.bits, row.rate)},
    };
    // 52 is the 18 margin on both sides plus the 16 gap between the two columns. A column width of
    // 300 gives d = 124, with cells starting at cxf + 18 and cxf + 158.
    const float d = (cwf - 52) / 2;
    for (int i = 0; i < 6; ++i) {
        const float x = cxf + 18 + static_cast<float>(i % 2) * (16 + d);
        const auto y = static_cast<float>(312 + 38 * (i / 2));
        drawText(g, cells[i][0], kFontCaption, textMuted, {x, y, d, 14}, juce::Justification::centredLeft, false);
        drawText(g, utf8(cells[i][1]), widgets::styles::body13_5, textBright, {x, y + 15, d, 18},
                 juce::Justification::centredLeft, true);
    }

    // 7: the terms box.
    widgets::paintRoundedBox(g, bgPanel, borderSoft, {cxf, 450, cwf, 78}, kSideBoxRadius);
    drawText(g, "Use it anywhere in your music", widgets::styles::bold13, textBright,
             {cxf + 16, 462, std::max(0.0f, cwf - 32), 18}, juce::Justification::centredLeft, true);
    drawFitted(g, "Free, including commercial releases. Not for resale as samples.", widgets::styles::body13_5,
               textMuted, {cx + 16, 484, std::max(0, cw - 32), 32}, juce::Justification::topLeft, 2);

    // 8: tags, left out from the first that does not fit.
    float x = cxf;
    // The loop stops at the first tag that is too wide instead of trying shorter ones after it, so
    // the tags shown are an unbroken run from the front. In a width of 200, pills of 90, 80 and 60
    // start at 0, 96 and 182; the third would end at 242 and is dropped.
    for (const std::string& tag : row.tags) {
        const juce::String caps = utf8(upperAscii(tag));
        const float w = widthIn(kFontCaption, caps) + 22;
        if (x + w > cxf + cwf)
            break;
        paintPill(g, caps, kFontCaption, communityColour(text), communityColour(border), std::nullopt,
                  {x, 540, w, 24});
        x += w + 6;
    }

    // 9: the creator's words, on pages tall enough.
    if (detail != nullptr && !detail->description.empty() && H >= 651) {
        // The box starts at 576 and so ends at Hp - 34, which leaves 10 free above the foot line
        // at Hp - 24. Changing either number means changing the other.
        const int m = Hp - 610;
        widgets::paintRoundedBox(g, bgPanel, borderSoft, {cxf, 576, cwf, static_cast<float>(m)}, kSideBoxRadius);
        drawText(g, "FROM THE CREATOR", kFontCaption, textMuted,
                 juce::Rectangle<int>(cx + 16, 588, std::max(cw, 32) - 32, 14).toFloat(),
                 juce::Justification::centredLeft, false);
        // 44 is the 32 from the box's top to the text plus 12 below it. A page 800 high gives m =
        // 190 and textH = 146, room for 146 / 19 = 7 lines.
        const int textH = std::max(m, 44) - 44;
        drawFitted(g, utf8(detail->description), widgets::styles::body14, text,
                   {cx + 16, 608, std::max(cw, 32) - 32, textH}, juce::Justification::topLeft,
                   std::max(1, textH / 19));
    }

    // 10: the foot line.
    if (reportNote.isNotEmpty()) {
        // A note about a report takes the link's place: the two share the same strip, so the link
        // is not drawn while a note is set.
        drawText(g, reportNote, widgets::styles::body13_5, textMuted,
                 juce::Rectangle<int>(cx, Hp - 24, cw, 18).toFloat(), juce::Justification::centredLeft, true);
    } else if (in && !own) {
        const auto hp = static_cast<float>(Hp);
        juce::Path flag;
        flag.startNewSubPath(cxf + 3, hp - 9);
        flag.lineTo(cxf + 3, hp - 21);
        flag.lineTo(cxf + 10.8f, hp - 21);
        flag.lineTo(cxf + 8.4f, hp - 18);
        flag.lineTo(cxf + 10.8f, hp - 15);
        flag.lineTo(cxf + 3, hp - 15);
        g.setColour(communityColour(textMuted));
        g.strokePath(flag, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
        drawText(g, "REPORT THIS ZEM", kFontCaption, textMuted, {cxf + 18, hp - 24, 142, 18},
                 juce::Justification::centredLeft, false);
    }
}

}  // namespace kv6::ui::community
