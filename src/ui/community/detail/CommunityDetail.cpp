/*
 * Draws a shared kit's page and turns mouse presses and keys on it into model changes, hook calls
 * or owner callbacks. Nothing of the kit is cached: paint() and mouseDown() each look up the row
 * and the full detail again, and both work from the same bounds helpers and the same fixed
 * coordinates, so a moved element has to move in both. A press that alters the choice writes
 * articulationRow or secondRow in the model and ends in changed(), which tells the owner and
 * repaints. Likes, ratings and reports are answered through callbacks that first check that the
 * page still exists.
 */
#include "ui/community/detail/CommunityDetail.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/detail/DetailPaint.h"
#include "ui/community/detail/DetailRules.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/pane/GetButton.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/RoleHandler.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::community {

namespace cs = core::store::community;
using Kind = cs::CommunityStatus::Kind;
using widgets::FontSpec;
using namespace detailpaint;

namespace {

constexpr FontSpec kBackFont{13.0f, 700, 1.5f};
constexpr FontSpec kCaps12 = widgets::styles::caps12;
constexpr FontSpec kPlayFont = widgets::styles::buttonSmall12;
constexpr FontSpec kTitleFont{32.0f, 700, 2.0f};
constexpr FontSpec kHandleFont = widgets::styles::bold13;
constexpr float kDetailCardRadius = 16.0f;
constexpr float kSmallRadius = 10.0f;

// A range test on the enumerators, so it depends on their order: a state added between offline and
// failed would count as failed and bring up TRY AGAIN.
bool detailFailedState(std::uint8_t state) { return state >= logic::offline && state <= logic::failed; }

// Both ends are included, so within(y, 62, 109) accepts 48 pixel rows.
bool within(int v, int low, int high) { return v >= low && v <= high; }

// A like or rating answer: success changes the kit's row and its full detail (each where
// the model holds it, a missing per-user part made first); "own zem" marks the kit the
// user's own from then on; anything else changes nothing.
template <typename Change>
void applyFeedback(logic::CommunityModel& m, const std::string& id, const cs::CommunityStatus& status, Change change)
{
    // The id goes into refusedOwnIds, which isOwnKit() consults, so from the next paint the kit's
    // like, star and report presses are turned off. The counts stay as they were.
    if (status.kind == Kind::OwnZem) {
        m.refusedOwnIds.insert(id);
        return;
    }
    if (!status.ok())
        return;
    // The change functions write through item.me without testing it, so the part has to exist
    // before they run.
    const auto apply = [&change](cs::CatalogItem& item) {
        if (!item.me)
            item.me = cs::ViewerMarks{};
        change(item);
    };
    // The row and the full detail each hold their own copy of the item. The page's header paints
    // from the row, so updating the detail alone would leave the old count on screen.
    if (auto it = m.itemStore.find(id); it != m.itemStore.end())
        apply(it->second);
    if (auto it = m.detailStore.find(id); it != m.detailStore.end())
        apply(it->second.item);
}

}  // namespace

// The model and the hooks are kept as references and must outlive the page. The callbacks move
// into the base class, which is built before the members.
CommunityDetail::CommunityDetail(logic::CommunityModel& m, CommunityHooks& h, Callbacks callbacks)
    : DetailCallbacks(std::move(callbacks)),
      model(m),
      hooks(h)
{
    setName("Community detail");
    setTitle("Community ZEM");
    setWantsKeyboardFocus(true);
    backPill.setTitle("Back to the Community");
    // onBack is tested when the pill is pressed rather than here, so an owner may set or replace
    // it after construction.
    backPill.onClick = [this] {
        if (onBack)
            onBack();
    };
    addAndMakeVisible(backPill);
    reportDialog.onSend = [this](std::string code, std::string note) { sendReport(code, note); };
    reportDialog.onCancel = [this] { closeReport(); };
    // Added as a child but left invisible until openReport() shows it.
    addChildComponent(reportDialog);
}

CommunityDetail::~CommunityDetail() = default;

// The column is 372 wide unless the page is too narrow. At a page width of 1000 it is 372 wide and
// sideX() gives 988 - 372 + 6 = 622; at 200 it shrinks to 188 and starts at 6.
int CommunityDetail::sideWidth() const { return std::min(std::max(getWidth() - 12, 0), 372); }
int CommunityDetail::sideX() const { return std::max(getWidth() - 12, 0) - sideWidth() + 6; }

std::string CommunityDetail::moreFromText() const
{
    const cs::CatalogItem* row = detailRow(model);
    return moreFromTextOf(row != nullptr ? row->handle : std::string());
}

// C is the width of the main card's content, which starts at x 28: a page 1000 wide gives 988 -
// 428 = 560, and one of 440 or less gives 0. The pill's right edge stays at 28 + C whatever the
// text. With a text width of 100 it spans 460 to 588; from 232 upwards it stops at 260 wide and
// spans 328 to 588.
juce::Rectangle<int> CommunityDetail::moreFromBounds() const
{
    const int C = std::max(getWidth() - 12, 428) - 428;
    const int t = textWidthUp(kFontCaption, moreFromText());
    return {C - std::min(t, 232), 64, t < 232 ? t + 28 : 260, 34};
}

// Laid out leftwards from the MORE FROM pill with a gap of 8, so its place depends on both the
// handle and the printed like count. It is worked out anew for each paint and press, because an
// answered like can change the number's width.
juce::Rectangle<int> CommunityDetail::likeBounds() const
{
    const cs::CatalogItem* row = detailRow(model);
    const int t = textWidthUp(kFontCaption, formatThousands(row != nullptr ? row->likes : 0));
    return {moreFromBounds().getX() - t - 54, 64, t + 46, 34};
}

// What remains of the audition row after the button with its gap (54), the label with its gap (its
// width + 14) and up to 56 kept at the right for the selected group's number. With C = 560 and a
// label 150 wide, the strip starts at 28 + 54 + 164 = 246 and is 342 - 56 = 286 wide. The inner
// minimums keep the width from going negative on a narrow page.
juce::Rectangle<int> CommunityDetail::velocityStripBounds() const
{
    const int C = std::max(getWidth() - 12, 428) - 428;
    const int c = textWidthUp(kCaps12, "AUDITION AT VELOCITY");
    const int a = std::min(C, 54);
    const int b = std::min(C - a, c + 14);
    const int r = C - a - b;
    return {28 + a + b, 354, r - std::min(r, 56), 40};
}

// The painter and the hit test both place the articulation titles and preview pills relative to
// this width, so it has to come from the same font in both.
int CommunityDetail::playPillWidth() const { return textWidthUp(kPlayFont, "PLAY") + 36; }

// Centred across the card: a page of 1000 by 700 has a card of 604 by 650, which puts the pill at
// x 302 - 54 = 248 and y 325 + 69 = 394.
juce::Rectangle<int> CommunityDetail::retryBounds() const
{
    const int cardW = std::max(getWidth() - 12, 384) - 384, cardH = std::max(getHeight(), 50) - 50;
    return {cardW / 2 - 54, cardH / 2 + 69, 120, 30};
}

bool CommunityDetail::signedIn() const { return model.signedIn; }

// The hook is merely tested for being there; the load itself is asked for through onGet with the
// flag set.
bool CommunityDetail::canLoad(int kind) const { return signedIn() && hooks.loadOnLane && kind != signInKind; }

// The dialog covers the whole page, also while hidden, so it already fits when shown. paint()
// starts its caption from the pill's right edge and so relies on these bounds.
void CommunityDetail::resized()
{
    backPill.setBounds(6, 0, textWidthUp(kBackFont, "Community") + 48, 32);
    reportDialog.setBounds(getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> CommunityDetail::createAccessibilityHandler()
{
    return widgets::makeRoleHandler(*this, juce::AccessibilityRole::group);
}

// Works in three stages, by what the model holds: without a row there is just the card and a state
// message; with a row the header and side column appear, with the message where the articulations
// will go; with the full detail the articulation rows replace the message.
void CommunityDetail::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const cs::CatalogItem* row = detailRow(model);
    if (row != nullptr) {
        std::string caption = drumChipCaption(row->drum);
        // The match text needs both a known score and matching switched on; a score left in the
        // model is not mentioned while matchEnabled is false.
        if (matchPercentOf(model, model.detailId) >= 0 && model.matchEnabled)
            caption += "  \xC2\xB7  " + matchesRecordedText(static_cast<int>(model.recordedLane));
        drawText(g, utf8(caption), kCaps12, textMuted,
                 juce::Rectangle<int>(backPill.getRight() + 12, 0, W / 2, 32).toFloat(),
                 juce::Justification::centredLeft, true);
    }
    // The card leaves 384 at the right for the side column and margins. Raising the operand to the
    // constant first makes a small page give 0 rather than a negative size.
    const int cardW = std::max(W - 12, 384) - 384, cardH = std::max(H, 50) - 50;
    const juce::Rectangle<float> card(6.0f, 44.0f, static_cast<float>(cardW), static_cast<float>(cardH));
    widgets::paintSoftShadow(g, card, kDetailCardRadius);
    widgets::paintRoundedBox(g, bgPanel, border, card, kDetailCardRadius);

    if (row == nullptr) {
        paintStateMessage(g, 44 + (cardH - 24) / 2, 24);
        return;
    }
    paintMainCard(g, *row);
    const logic::ZemDetailEntry* detail = fullDetail(model);
    if (detail == nullptr) {
        paintSideColumn(g, *row);
        // The height left between the ARTICULATIONS heading at 412 and the card's bottom edge; the
        // message is centred in it.
        const int m = std::max(0, 44 + cardH - 412);
        paintStateMessage(g, 412 + (m - 24) / 2, 24);
        return;
    }
    {
        // The clip keeps rows that run past the bottom, and pills that run past the right, 2
        // pixels inside the card's edge. The saved state must end before the side column is
        // painted, or the column would be clipped away with them.
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(8, 46, std::max(W - 12, 388) - 388, std::max(H, 54) - 54);
        paintArticulations(g, *detail);
    }
    paintSideColumn(g, *row);
}

void CommunityDetail::paintStateMessage(juce::Graphics& g, int top, int height)
{
    const int cardW = std::max(getWidth() - 12, 384) - 384;
    drawText(g, juce::String::fromUTF8(detailStateMessage(model.detailState)), widgets::styles::body14, textMuted,
             juce::Rectangle<int>(6, top, cardW, height).toFloat(), juce::Justification::centred, true);
    if (detailFailedState(model.detailState))
        paintPill(g, "TRY AGAIN", kFontCaption, communityColour(text), communityColour(border), std::nullopt,
                  retryBounds().toFloat());
}

// Paints the card down to the ARTICULATIONS heading. Everything here needs just the row, apart
// from the wave caption and the velocity bars, which wait for the full detail.
void CommunityDetail::paintMainCard(juce::Graphics& g, const cs::CatalogItem& row)
{
    const int W = getWidth();
    const int C = std::max(W - 12, 428) - 428;
    const std::string& id = model.detailId;
    const bool own = isOwnKit(model, id);

    // Tag row: drum chip, match, COMMUNITY.
    const float chipW = drumChipWidth(row.drum);
    paintDrumChip(g, row.drum, communityColour(bgPanel), {28.0f, 64.0f, chipW, 24.0f});
    float x = 28.0f + chipW + 10.0f;
    const auto captionWidth = [](const juce::String& t) {
        return widgets::textWidth(widgets::makeFont(kFontCaption), t.toRawUTF8()).width;
    };
    // A score of 0 still gets its pill; -1 means there is none. Advancing x afterwards lets
    // COMMUNITY close up to the drum chip when the match pill is left out.
    if (const int p = matchPercentOf(model, id); p >= 0) {
        const juce::String t = juce::String(p) + "% MATCH";
        const float w = captionWidth(t) + 22.0f;
        paintPill(g, t, kFontCaption, communityColour(onAccent), communityColour(accent), communityColour(accent),
                  {x, 64.0f, w, 24.0f});
        x += w + 10.0f;
    }
    {
        const float w = captionWidth("COMMUNITY") + 22.0f;
        paintPill(g, "COMMUNITY", kFontCaption, communityColour(good),
                  communityColour(good).withAlpha(static_cast<std::uint8_t>(0x73)), std::nullopt,
                  {x, 64.0f, w, 24.0f});
    }

    // Like button.
    {
        const auto lb = likeBounds().toFloat();
        // The same condition mouseDown() uses for accepting a like, so the softer border goes with
        // a button that does not react.
        const bool canAct = signedIn() && !own;
        const bool liked = row.me && row.me->liked;
        g.setColour(communityColour(!canAct ? borderSoft : (liked ? accent : border)));
        g.drawRoundedRectangle(lb.reduced(0.5f), lb.getHeight() / 2, 1.0f);
        const float s = widgets::makeFont(kFontCaption).getHeight();
        g.setColour(communityColour(liked || !canAct ? accent : textMuted));
        g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::heart),
                                         {lb.getX() + 8, lb.getY(), 34, 34}, s));
        drawText(g, formatThousands(row.likes), kFontCaption, text,
                 {lb.getX() + 34, lb.getY(), std::max(0.0f, lb.getWidth() - 34), lb.getHeight()},
                 juce::Justification::centredLeft, false);
    }

    // MORE FROM pill.
    {
        const auto mb = moreFromBounds();
        // The pill is drawn without text and the label set separately, since drawFittedText with a
        // scale of 1 shortens a long handle with an ellipsis instead of squeezing it.
        paintPill(g, {}, kFontCaption, communityColour(text), communityColour(border), std::nullopt, mb.toFloat());
        g.setColour(communityColour(text));
        g.setFont(widgets::makeFont(kFontCaption));
        g.drawFittedText(utf8(moreFromText()), mb.getX() + 12, 64, std::max(0, mb.getWidth() - 24), 34,
                         juce::Justification::centred, 1, 1.0f);
    }

    drawText(g, utf8(row.name), kTitleFont, textBright,
             juce::Rectangle<int>(28, 98, std::max(W - 12, 488) - 448, 40).toFloat(), juce::Justification::centredLeft,
             true);

    // Creator line: avatar, handle, meta.
    g.setColour(drumColour(row.drum));
    g.fillEllipse(28, 144, 28, 28);
    drawText(g, utf8(handleInitials(row.handle)), kFontCaption, bgDeep, {28, 144, 28, 28},
             juce::Justification::centred, false);
    const juce::String handle = utf8(row.handle);
    const float t = widgets::textWidth(widgets::makeFont(kHandleFont), handle.toRawUTF8()).width;
    drawText(g, handle, kHandleFont, textBright, {66, 144, t + 2, 28}, juce::Justification::centredLeft, false);
    const float metaX = 66 + t + 12;
    // The right edge of the card's content, 28 + C: 588 on a page 1000 wide. A handle long enough
    // to pass it leaves the meta line a width of 0.
    const float metaEnd = static_cast<float>(std::max(W - 12, 428) - 400);
    drawText(g, utf8(detailMetaLine(row)), widgets::styles::body13_5, textMuted,
             {metaX, 144, std::max(0.0f, metaEnd - metaX), 28}, juce::Justification::centredLeft, true);

    // Wave box and caption.
    widgets::paintRoundedBox(g, plotBg, borderSoft, juce::Rectangle<int>(28, 188, C, 150).toFloat(),
                             std::min(75.0f, kSmallRadius));
    paintWaveArt(g, row.wave, drumColour(row.drum),
                 juce::Rectangle<int>(30, 194, std::max(0, C - 4), 138).toFloat(), 0.28f);
    const logic::ZemDetailEntry* detail = fullDetail(model);
    if (detail != nullptr)
        drawText(g, utf8(waveCaption(*detail)), kCaps12, textMuted,
                 juce::Rectangle<int>(42, 198, std::max(0, C - 28), 16).toFloat(), juce::Justification::centredLeft,
                 true);

    // Audition row.
    const std::string chosen = chosenPreviewAddress(model);
    const std::string playing = auditioningAddress ? auditioningAddress() : std::string();
    // With nothing playing the address is empty, and so is the chosen one when the row has no
    // preview. Without the empty test those two would match and the button would show as playing.
    paintAuditionButton(g, !chosen.empty() && chosen == playing, true,
                        juce::Rectangle<int>(28, 354, std::min(C, 40), 40).toFloat());
    const auto strip = velocityStripBounds();
    drawText(g, "AUDITION AT VELOCITY", kCaps12, text,
             juce::Rectangle<int>(82, 354, strip.getX() - 82, 40).toFloat(), juce::Justification::centredLeft, false);
    if (const cs::ZemArticulation* art = chosenArticulation(model)) {
        const std::vector<PreviewChoice> list = previewsOf(*art);
        const int at = selectedPreviewIndex(model);
        // Groups count from 1, so 0 stands for no selection: no bar takes the accent and no number
        // is printed beside the strip.
        const unsigned sel = at < 0 ? 0u : list[static_cast<std::size_t>(at)].group;
        for (const VelocityBar& bar : velocityBars(strip, art->dynamicGroups, sel, list)) {
            g.setColour(communityColour(bar.role));
            g.fillRoundedRectangle(bar.box, bar.radius);
            if (bar.dot) {
                g.setColour(communityColour(text));
                // Sits just above the strip's top at 354, centred over its bar.
                g.fillRect(bar.box.getX() + bar.box.getWidth() / 2 - 1.5f, 349.5f, 3.0f, 3.0f);
            }
        }
        if (sel != 0 && art->dynamicGroups != 0)
            drawText(g, juce::String(sel), widgets::styles::bold14, textBright,
                     juce::Rectangle<int>(strip.getRight() + 8, 354, 48, 40).toFloat(),
                     juce::Justification::centredRight, false);
    }
    drawText(g, "ARTICULATIONS", widgets::styles::caps11, text, juce::Rectangle<int>(28, 412, C, 16).toFloat(),
             juce::Justification::centredLeft, false);
}

// Rows are 46 high and start every 54 pixels from 436, so the third begins at 544. mouseDown()
// repeats these numbers along with the pill offsets below.
void CommunityDetail::paintArticulations(juce::Graphics& g, const logic::ZemDetailEntry& detail)
{
    const int W = getWidth(), H = getHeight();
    const int C = std::max(W - 12, 428) - 428;
    const int L = playPillWidth();
    const std::string playing = auditioningAddress ? auditioningAddress() : std::string();
    // The card's bottom edge. On a page 700 high it is 694: the fifth row, at 652, is still drawn
    // and cut by the clip, while the sixth, at 706, ends the loop.
    const int last = std::max(H, 50) - 6;
    const auto cf = static_cast<float>(C);
    for (std::size_t i = 0; i < detail.articulations.size(); ++i) {
        const int y = 436 + 54 * static_cast<int>(i);
        if (y > last)
            break;
        const auto yf = static_cast<float>(y);
        const cs::ZemArticulation& art = detail.articulations[i];
        if (static_cast<std::int32_t>(i) == model.articulationRow) {
            g.setColour(communityColour(accent).withAlpha(static_cast<std::uint8_t>(0x1a)));
            g.fillRoundedRectangle(28.0f, yf, cf, 46.0f, kSmallRadius);
            g.setColour(communityColour(accent).withAlpha(static_cast<std::uint8_t>(0x8c)));
            g.drawRoundedRectangle(28.5f, yf + 0.5f, std::max(0.0f, cf - 1), 45.0f, kSmallRadius, 1.0f);
        } else {
            widgets::paintRoundedBox(g, bgRaised, borderSoft, {28.0f, yf, cf, 46.0f}, kSmallRadius);
        }
        // Looks through the raw clips, which may include ones without an address; the first test
        // keeps those from matching when nothing is playing.
        const bool anyPlaying = !playing.empty()
                                && std::any_of(art.previews.begin(), art.previews.end(),
                                               [&](const cs::PreviewClip& p) { return p.url == playing; });
        widgets::paintRoundedBox(g, bgInset, anyPlaying ? accent : border,
                                 {40.0f, yf + 9, static_cast<float>(L), 28.0f}, 14.0f);
        const int wordRole = art.previews.empty() ? textMuted : text;
        juce::Path triangle;
        triangle.addTriangle(50.85f, yf + 18.5f, 50.85f, yf + 27.5f, 58.5f, yf + 23);
        g.setColour(communityColour(wordRole));
        g.fillPath(triangle);
        drawText(g, "PLAY", kPlayFont, wordRole,
                 {64.0f, yf + 9, static_cast<float>(std::max(0, L - 24)), 28.0f}, juce::Justification::centredLeft,
                 false);
        drawText(g, utf8(articulationTitle(art)), widgets::styles::bold14, textBright,
                 {static_cast<float>(L + 54), yf, 170.0f, 46.0f}, juce::Justification::centredLeft, true);
        const std::vector<PreviewChoice> list = previewsOf(art);
        for (std::size_t j = 0; j < list.size(); ++j) {
            const bool on = list[j].address == playing;
            // The preview pills are 76 wide and start every 82 pixels from L + 234, right after
            // the title's 170 pixels and a gap of 10. The index j is a position in previewsOf(),
            // the same list mouseDown() walks.
            paintPill(g, utf8(upperAscii(list[j].level)), kFontCaption, communityColour(on ? textBright : text),
                      communityColour(on ? accent : border), std::nullopt,
                      {static_cast<float>(L + 234 + 82 * static_cast<int>(j)), yf + 12, 76.0f, 22.0f});
        }
        // The counts end 12 pixels inside the row's right edge: on a page 1000 wide the box runs
        // from 328 to 576 and the row to 588.
        const int countsX = std::max(W - 12, 428) - 660;
        const int countsW = 248 + std::max(W - 12, 440) - std::max(W - 12, 428);
        drawText(g, utf8(articulationCountsText(art.dynamicGroups, art.roundRobins)), widgets::styles::body13_5,
                 textMuted, juce::Rectangle<int>(countsX, y, countsW, 46).toFloat(),
                 juce::Justification::centredRight, true);
    }
}

// The owner hears of the change before the repaint is requested, so whatever it updates in the
// model is in place for the next paint.
void CommunityDetail::changed()
{
    if (onChanged)
        onChanged();
    repaint();
}

// The page fetches nothing itself. It marks the model and leaves the fetches to the owner, who
// hears of it through changed().
void CommunityDetail::retry()
{
    retryFailedFetches(model);
    changed();
}

// changed() runs even when there is no preview to play, because mouseDown() may have moved the
// selection just before and relies on this call to show it.
void CommunityDetail::playChosen()
{
    const std::string address = chosenPreviewAddress(model);
    if (!address.empty() && onAudition)
        onAudition(address);
    changed();
}

// Asks for the state given in `on`. Nothing in the model moves until the answer arrives, and then
// the count and mark are the answer's, not a local guess of one more or less.
void CommunityDetail::like(const std::string& id, bool on)
{
    if (!hooks.like)
        return;
    SafePointer<CommunityDetail> page(this);
    // The id is captured with the request, so a late answer lands on the kit it was asked for even
    // if another is open by then. The safe pointer turns null if the page is deleted while
    // waiting.
    hooks.like(id, on, [page, id](cs::CommunityStatus status, cs::LikeAnswer answer) {
        if (page == nullptr)
            return;
        applyFeedback(page->model, id, status, [&answer](cs::CatalogItem& item) {
            item.likes = answer.likes;
            item.me->liked = answer.liked;
        });
        // Called for refusals too: an own-kit answer changes how the like button is drawn.
        page->changed();
    });
}

// Works like like(): the average, the count and the user's own stars are all taken from the
// answer, so nothing is averaged here. The press handler passes 1 to 5.
void CommunityDetail::rate(const std::string& id, int stars)
{
    if (!hooks.rate)
        return;
    SafePointer<CommunityDetail> page(this);
    hooks.rate(id, stars, [page, id](cs::CommunityStatus status, cs::RateAnswer answer) {
        if (page == nullptr)
            return;
        applyFeedback(page->model, id, status, [&answer](cs::CatalogItem& item) {
            item.ratingCount = answer.count;
            item.ratingAvg = answer.avg;
            item.me->stars = answer.stars;
        });
        page->changed();
    });
}

void CommunityDetail::openReport()
{
    reportOpen = true;
    reportDialog.reason = 0;
    reportDialog.note.clear();
    reportDialog.status.clear();
    reportDialog.repaint();
    // A send that has not been answered leaves the button disabled, so each opening has to enable
    // it again.
    reportDialog.send.setEnabled(true);
    reportDialog.setBounds(getLocalBounds());
    reportDialog.setVisible(true);
    // JUCE expects a component to be on screen before it takes the keyboard focus, which may not
    // hold if the page itself is hidden.
    if (reportDialog.isShowing())
        reportDialog.grabKeyboardFocus();
}

// Shared by Cancel, Escape and a successful send. It leaves the dialog's fields alone, since
// openReport() resets them, and does not call off a report already on its way.
void CommunityDetail::closeReport()
{
    reportOpen = false;
    reportDialog.setVisible(false);
}

void CommunityDetail::sendReport(const std::string& reasonCode, const std::string& note)
{
    const std::string id = model.detailId;
    if (!hooks.report)
        return;
    // Stays disabled until the answer, so one report cannot be sent twice by pressing again. The
    // return above comes first because without a hook no answer would ever enable it again.
    reportDialog.send.setEnabled(false);
    reportDialog.status.clear();
    reportDialog.repaint();
    SafePointer<CommunityDetail> page(this);
    hooks.report(id, reasonCode, note, [page](cs::CommunityStatus status) {
        if (page == nullptr)
            return;
        ReportDialog& dialog = page->reportDialog;
        dialog.send.setEnabled(true);
        if (status.ok()) {
            page->reportNote = juce::String::fromUTF8(kReportSent);
            page->closeReport();
            page->repaint();
        } else {
            // A cancelled request gets the offline wording. On any failure the dialog stays open
            // with its reason and note untouched, so the user can send again.
            const bool offline = status.kind == Kind::Offline || status.kind == Kind::Cancelled;
            dialog.status = juce::String::fromUTF8(offline ? kReportOffline : kReportFailed);
            dialog.repaint();
        }
    });
}

// Tries the regions from A to B9 in turn and stops at the first that takes the press. Those up to
// B5 need just the row; the later ones need the full detail, so they come after the test for it.
void CommunityDetail::mouseDown(const juce::MouseEvent& event)
{
    const int x = event.x, y = event.y;
    const int W = getWidth(), H = getHeight();
    const cs::CatalogItem* row = detailRow(model);
    // A: nothing to show yet but the state message.
    if (row == nullptr) {
        if (retryBounds().contains(x, y))
            retry();
        return;
    }
    // A copy rather than a reference, so the id holds even if a callback moves the model on to
    // another kit.
    const std::string id = model.detailId;
    const bool own = isOwnKit(model, id);
    const bool in = signedIn();
    const int A = std::max(W - 12, 0), C = std::max(W - 12, 428) - 428;
    const int cx = sideX(), Hp = std::max(H, 50);

    // B1: like; on the user's own kit or signed out the press goes on.
    if (in && !own && likeBounds().contains(x, y)) {
        // Asks for the opposite of the present mark; a row without a per-user part counts as not
        // liked, so the first press likes it.
        like(id, !(row->me && row->me->liked));
        return;
    }
    // B2: MORE FROM.
    if (moreFromBounds().contains(x, y)) {
        if (onSearch)
            onSearch(row->handle);
        return;
    }
    // B3: get and load.
    if (x >= cx + 18 && x < A - 12) {
        // Getting is passed on whatever the sign-in state, leaving the decision to the owner.
        // Loading must pass canLoad(), and a press there that fails it falls through to the later
        // regions.
        if (within(y, 62, 109)) {
            if (onGet)
                onGet(id, false);
            return;
        }
        if (within(y, 120, 161) && canLoad(getButtonKind(getStatusOf(model, id)))) {
            if (onGet)
                onGet(id, true);
            return;
        }
    }
    // B4: the user's stars, once the kit was got.
    if (in && !own && hasGotKit(model, id) && within(y, 252, 273)) {
        for (int star = 1; star <= 5; ++star) {
            // Each star is 22 wide with 2 pixels between. On a page 1000 wide A is 988, so the
            // first covers 858 to 879 and the third 906 to 927; a press in a gap rates nothing.
            const int left = A - 130 + 24 * (star - 1);
            if (x >= left && x < left + 22) {
                rate(id, star);
                return;
            }
        }
    }
    // B5: the report link, or the thank-you line in its place.
    if (in && !own && within(x, cx, cx + 159) && within(y, Hp - 24, Hp - 7)) {
        openReport();
        return;
    }
    const logic::ZemDetailEntry* detail = fullDetail(model);
    // B6: the full detail is still missing.
    if (detail == nullptr) {
        if (retryBounds().contains(x, y))
            retry();
        return;
    }
    // B7: the audition button.
    if (within(x, 28, 28 + std::min(C, 40) - 1) && within(y, 354, 393)) {
        playChosen();
        return;
    }
    // B8: the velocity strip.
    if (const auto strip = velocityStripBounds(); strip.contains(x, y)) {
        const cs::ZemArticulation* art = chosenArticulation(model);
        if (art != nullptr && art->dynamicGroups != 0) {
            // The press names a group, and pickVelocity() settles on the preview nearest to it,
            // since not every group has one. A press on the strip is used up even when there are
            // no groups.
            pickVelocity(model, velocityGroupAt(static_cast<int>(art->dynamicGroups), x, strip.getX(),
                                                strip.getWidth()));
            playChosen();
        }
        return;
    }
    // B9: the articulation rows.
    const int L = playPillWidth();
    for (std::size_t i = 0; i < detail->articulations.size(); ++i) {
        const int top = 436 + 54 * static_cast<int>(i);
        if (!within(x, 28, C + 27) || !within(y, top, top + 45))
            continue;
        const auto index = static_cast<std::int32_t>(i);
        // secondRow is a position in the previews of the selected row and means nothing for
        // another one. At -1 the new row starts from its last preview; pressing the same row again
        // keeps the choice made.
        if (model.articulationRow != index)
            model.secondRow = -1;
        model.articulationRow = index;
        if (x > 39 && x < L + 40 && within(y, top + 9, top + 36)) {
            playChosen();
            return;
        }
        const std::vector<PreviewChoice> list = previewsOf(detail->articulations[i]);
        for (std::size_t j = 0; j < list.size(); ++j) {
            const int left = L + 234 + 82 * static_cast<int>(j);
            if (x >= left && x < left + 76 && within(y, top + 12, top + 33)) {
                // The row was selected above, which matters here: pickVelocity() searches the
                // previews of model.articulationRow.
                pickVelocity(model, static_cast<int>(list[j].group));
                playChosen();
                return;
            }
        }
        // A press elsewhere on the row selects it without playing anything.
        changed();
        return;
    }
    // B10: nothing.
}

// Escape closes the report dialog first, and a second press leaves the page. The key counts as
// handled even when no onBack is set, so it does not travel on to the parent.
bool CommunityDetail::keyPressed(const juce::KeyPress& key)
{
    if (!isDialogEscape(key))
        return false;
    if (reportOpen)
        closeReport();
    else if (onBack)
        onBack();
    return true;
}

}  // namespace kv6::ui::community
