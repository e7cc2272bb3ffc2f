/*
 * Words, draws and resets what the community canvases show when a list is loading, failed or
 * empty. The two panel painters get their wording from the text rules here and return the
 * rectangle of the button they drew, or an empty one when there is none, so a press can be tested
 * against the pixels on screen. The retry step works on the model alone: it turns failed states
 * back into wanted ones and sends nothing itself. Nothing here keeps state between calls.
 */
#include "ui/community/pane/CommunityPanels.h"

#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::community {

namespace {

constexpr widgets::FontSpec kFontLoading{14.0f, 400, 0.0f};
constexpr widgets::FontSpec kFontTitle{16.0f, 700, 1.0f};
constexpr widgets::FontSpec kFontPanelBody{13.5f, 400, 0.0f};
constexpr widgets::FontSpec kFontButton{10.5f, 800, 1.5f};

// Prints one decimal, or none when the value is whole within 1e-9, so 1.0 gives "1k" and 1.1 gives
// "1.1k". The "%.1f" format rounds, so callers must cut the value down to tenths first.
std::string tenths(double v, const char* suffix)
{
    char buf[48];
    if (std::fabs(v - std::floor(v)) < 1e-9)
        std::snprintf(buf, sizeof buf, "%.0f%s", v, suffix);
    else
        std::snprintf(buf, sizeof buf, "%.1f%s", v, suffix);
    return buf;
}

// Statuses 3 to 5 count as failures; a state outside that range is left alone by a retry, so a
// running or finished fetch isn't started again.
bool failedState(std::uint8_t s) noexcept { return s >= 3 && s <= 5; }

void retryOne(std::uint8_t& s) noexcept
{
    if (failedState(s))
        s = logic::notRequested;
}

// Three arcs open upwards around one point near the bottom of a 34 x 34 box at (bx, by), with a
// diagonal stroke across them. The last argument of addCentredArc starts a new sub-path for each
// arc; without it lines would join them.
juce::Path offlineIcon(float bx, float by)
{
    juce::Path p;
    const float cx = bx + 17.0f, cy = by + 34.0f - 6.8f;
    for (const float r : {5.78f, 11.56f, 17.34f})
        p.addCentredArc(cx, cy, r, r, 0.0f, -0.8f, 0.8f, true);
    p.startNewSubPath(bx + 3.4f, by + 3.4f);
    p.lineTo(bx + 34.0f - 3.4f, by + 34.0f - 3.4f);
    return p;
}

}  // namespace

std::string formatCompactCount(std::uint64_t n)
{
    if (n < 1000)
        return std::to_string(n);
    // Flooring at tenths before printing keeps the count from rounding up: 1999 becomes 19.99,
    // then 19, then "1.9k", and 9999 gives "9.9k".
    if (n <= 9999)
        return tenths(std::floor(static_cast<double>(n) / 1000.0 * 10.0) / 10.0, "k");
    // Integer division drops the remainder, so 10000 gives "10k" and 999999 gives "999k", not
    // "1000k".
    if (n <= 999999)
        return std::to_string(n / 1000) + "k";
    return tenths(std::floor(static_cast<double>(n) / 1e6 * 10.0) / 10.0, "M");
}

const char* statusPanelTitle(std::uint8_t status) noexcept
{
    if (status == logic::offline) return "You\xE2\x80\x99re offline";
    if (status == logic::notAvailable) return "The Community isn\xE2\x80\x99t available right now";
    return "The Community didn\xE2\x80\x99t answer";
}

const char* statusPanelBody(std::uint8_t status) noexcept
{
    if (status == logic::offline)
        return "ZEMs you already got still work. The Community comes back when you\xE2\x80\x99re connected.";
    if (status == logic::notAvailable) return "ZEMs you already got still work.";
    return "ZEMs you already got still work. Try again in a moment.";
}

const char* drumFilterWord(std::uint8_t drum) noexcept
{
    static constexpr const char* words[] = {"kick", "snare", "hi-hat", "tom", "cymbal", "percussion"};
    // The range check comes before the index, as filter 1 reads words[0] and filter 0 would read
    // before the table.
    return drum >= 1 && drum <= 6 ? words[drum - 1] : "";
}

std::string emptyPanelText(const logic::CommunityModel& m)
{
    // The first rule that holds wins, so a search combined with filters names only the search
    // text.
    if (!m.searchText.empty())
        return "No ZEMs match \xE2\x80\x9C" + m.searchText + "\xE2\x80\x9D";
    if (m.minDynamicGroups != 0 || m.minRoundRobins != 0 || m.minArticulations != 0)
        return "No ZEMs match these filters";
    if (m.drumFilter != 0)
        return std::string("No ") + drumFilterWord(m.drumFilter) + " ZEMs yet";
    return "Be the first to share a ZEM!";
}

juce::Rectangle<int> paintStatusPanel(juce::Graphics& g, std::uint8_t status, juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();
    if (status <= logic::loading) {
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kFontLoading));
        g.drawText(juce::String::fromUTF8("Loading\xE2\x80\xA6"),
                   juce::Rectangle<float>(float(x), float(y + (height - 24) / 2), float(width), 24.0f),
                   juce::Justification::centred, false);
        // The empty rectangle leaves nothing to press while the answer is still due.
        return {};
    }
    // The card is at most 440 wide and keeps 20 free on each side: an area 300 wide gives a card
    // of 260. At a width of 40 or less cw is not positive and the box is skipped.
    const int cw = std::min(width, 480) - 40;
    const int cx = x + width / 2, cy = y + height / 2;
    const juce::Rectangle<int> card{cx - cw / 2, cy - 100, cw, 200};
    if (cw > 0)
        widgets::paintRoundedBox(g, plotBg, borderSoft, card.toFloat(), 10.0f);
    const float half = static_cast<float>(cw) / 2.0f;
    if (status == logic::offline) {
        g.setColour(communityColour(textMuted));
        g.strokePath(offlineIcon(float(card.getX()) + half - 17.0f, float(card.getY() + 23)),
                     juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour(communityColour(textBright));
    g.setFont(widgets::makeFont(kFontTitle));
    g.drawText(juce::String::fromUTF8(statusPanelTitle(status)),
               juce::Rectangle<float>(float(card.getX()), float(cy - 34), float(cw), 22.0f),
               juce::Justification::centred, true);
    g.setColour(communityColour(textMuted));
    g.setFont(widgets::makeFont(kFontPanelBody));
    g.drawFittedText(juce::String::fromUTF8(statusPanelBody(status)),
                     {card.getX() + 24, cy - 8, std::max(0, cw - 48), 40}, juce::Justification::centred, 2, 1.0f);
    // Placed from the card's centre like the title and body: it spans cy + 53 to cy + 83, inside
    // the card's bottom edge at cy + 100. The result is in the same coordinates as the area passed
    // in.
    const juce::Rectangle<float> retry{float(card.getX()) + half - 55.0f, float(cy + 53), 110.0f, 30.0f};
    paintPill(g, "TRY AGAIN", kFontButton, communityColour(text), communityColour(border), std::nullopt, retry);
    return retry.toNearestInt();
}

juce::Rectangle<int> paintEmptyPanel(juce::Graphics& g, const logic::CommunityModel& model, int w, int h,
                                     bool withShare)
{
    g.setColour(communityColour(textBright));
    g.setFont(widgets::makeFont(kFontTitle));
    g.drawText(juce::String::fromUTF8(emptyPanelText(model).c_str()),
               juce::Rectangle<float>(20.0f, float((h - 24) / 2 - 20), float(w - 40), 24.0f),
               juce::Justification::centred, true);
    if (!withShare)
        return {};
    const std::string caption = "+ SHARE A ZEM";
    const int pw = textWidthUp(kFontButton, caption) + 30;
    // The message sits just above the middle and the button just below: with h = 400 the text
    // spans 168 to 192 and the button 207 to 237. The pill is 30 wider than its caption.
    const juce::Rectangle<int> box{w / 2 - pw / 2, h / 2 + 7, pw, 30};
    paintPill(g, caption, kFontButton, communityColour(textBright), communityColour(accent),
              communityColour(accentSoft), box.toFloat());
    return box;
}

void paintStar(juce::Graphics& g, juce::Point<float> centre, float radius, float fill)
{
    juce::Path star;
    // Ten corners 36 degrees apart, alternating between the full radius and 0.45 of it. Sine for x
    // and minus cosine for y put the first point straight up and run clockwise.
    for (int k = 0; k < 10; ++k) {
        const float r = (k % 2 == 0) ? radius : 0.45f * radius;
        const float a = juce::degreesToRadians(36.0f * static_cast<float>(k));
        const juce::Point<float> p{centre.x + r * std::sin(a), centre.y - r * std::cos(a)};
        if (k == 0)
            star.startNewSubPath(p);
        else
            star.lineTo(p);
    }
    star.closeSubPath();
    g.setColour(communityColour(border));
    widgets::tight::fillPath(g, star);
    if (fill <= 0.0f)
        return;
    // The rated part is the same star painted again through a clip, measured as a share of the
    // star's width, not its area. With centre x 20, radius 10 and fill 0.5, the star starts near
    // 10.5 and is about 19 wide, so the clip runs from 10 to 20. Top and bottom round outwards so
    // the tips aren't cut, and a fill above 1 counts as 1.
    const auto b = star.getBounds();
    const int left = juce::roundToInt(b.getX());
    const int right = juce::roundToInt(b.getX() + std::min(1.0f, fill) * b.getWidth());
    const int top = static_cast<int>(std::floor(b.getY()));
    const int bottom = static_cast<int>(std::ceil(b.getBottom()));
    // Restores the caller's clip on return; otherwise whatever is painted after the star would be
    // cut to it.
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(left, top, right - left, bottom - top);
    g.setColour(communityColour(warn));
    widgets::tight::fillPath(g, star);
}

void retryFailedFetches(logic::CommunityModel& m)
{
    if (failedState(m.listState)) {
        // A next page of 2 or more means earlier rows are there to keep. Setting the state back to
        // loaded keeps them in use, while wantMore asks for the failed page again.
        if (m.nextPage >= 2) {
            m.wantMore = true;
            m.listState = logic::loaded;
        } else {
            // The list restarts from its first page, so a leftover wish for a further page is
            // dropped.
            m.wantMore = false;
            m.listState = logic::notRequested;
        }
    }
    // The list state is not in this set because it needs the page rule above; these have no pages
    // to keep here and simply become due again if they failed.
    for (std::uint8_t* s : {&m.trendingState, &m.collectionsState, &m.matchState, &m.collectionState, &m.detailState,
                            &m.countState, &m.topState})
        retryOne(*s);
}

int browseSubPage(const logic::CommunityModel& model, bool mySharesShown) noexcept
{
    // Both cases give 1, so the result tells that a sub-page is open but not which one.
    return model.view == 2 ? 1 : (mySharesShown ? 1 : 0);
}

}  // namespace kv6::ui::community
