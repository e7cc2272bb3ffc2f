/*
 * Turns the session's state number into one of four pictures: progress for 2, live for 3, a
 * duplicate for 5 and a failure for 6; any other state hides the panel. After a model change,
 * refresh sets captions and button visibility, then resized places the buttons, then paint draws
 * the rest. That order matters, because resized reads visibility and paint reads the close
 * button's position. Clicks leave through the hooks, and a missing hook makes its button do
 * nothing.
 */
#include "ui/community/SendProgress.h"

#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::community {

namespace {

// Percent, status line and time left are all worked out from this one bundle, so the three can't
// disagree within a paint.
SendFigures sendFiguresOf(const logic::ShareSheetModel& m)
{
    return {m.phase, m.slow, m.bytesSent, m.bytesTotal, m.uploadStartMs};
}

}  // namespace

SendProgress::SendProgress(logic::ShareSheetModel& sheetModel, const ShareSheetHooks* sheetHooks)
    : model(sheetModel), hooks(sheetHooks)
{
    mySharesButton.selected = true;
    setName("Share send step");
    // The panel itself lets clicks pass through, while its child buttons still get theirs.
    setInterceptsMouseClicks(false, true);
    closeButton.onClick = [this] {
        if (hooks != nullptr && hooks->close) hooks->close();
    };
    mySharesButton.onClick = [this] {
        if (hooks != nullptr && hooks->viewMyShares) hooks->viewMyShares();
    };
    viewButton.onClick = [this] { view(); };
    // The close button is visible from the start; the other two are added hidden and wait for
    // refresh to decide.
    addAndMakeVisible(closeButton);
    addChildComponent(viewButton);
    addChildComponent(mySharesButton);
}

// One button serves three states, so the action is picked from the state at click time. A failure
// without action 1 or 3 does nothing. A duplicate opens the original kit, a live result opens the
// one just shared, and a missing outcome passes an empty id on to the hook.
void SendProgress::view()
{
    if (hooks == nullptr) return;
    switch (model.state) {
    case 6:
        if (model.errorAction == 1 && hooks->tryAgain) hooks->tryAgain();
        else if (model.errorAction == 3 && hooks->signIn) hooks->signIn();
        break;
    case 5:
        if (hooks->openKit)
            hooks->openKit(model.outcome && model.outcome->refusal ? model.outcome->refusal->originalId : std::string());
        break;
    case 3:
        if (hooks->openKit) hooks->openKit(model.outcome ? model.outcome->zemId : std::string());
        break;
    default:
        break;
    }
}

void SendProgress::refresh()
{
    const auto s = model.state;
    setVisible(s == 2 || s == 3 || s == 5 || s == 6);
    // An empty caption means the state offers no action, and the button is hidden below. The text
    // is set only when it differs, which spares a repaint on every progress report.
    const juce::String caption(viewButtonCaption(model));
    if (viewButton.getButtonText() != caption) {
        viewButton.setButtonText(caption);
        viewButton.repaint();
    }
    viewButton.setVisible(caption.isNotEmpty());
    mySharesButton.setVisible((s == 2 || s == 3) && hooks != nullptr && hooks->viewMyShares);
    // Called by hand because a new caption or a shown button changes the layout without changing
    // this component's bounds. It has to follow the setVisible calls above.
    resized();
    repaint();
}

void SendProgress::resized()
{
    if (card.getWidth() <= 0 || card.getHeight() <= 0) return;
    // The buttons are 40 high in the 70 pixel footer strip, so starting 55 above the bottom leaves
    // 15 on either side.
    const int row = card.getBottom() - 55;
    // Buttons are laid out from the right edge leftwards. With a card at x 0 and 900 wide, right
    // is 876; a shares button 160 wide takes 716 to 876 and the close button then ends at 706.
    // Below 49 pixels of width, right stays at the left margin of 24.
    int right = card.getWidth() < 49 ? card.getX() + 24 : card.getRight() - 24;
    if (mySharesButton.isVisible()) {
        const int w = mySharesButton.idealWidth();
        mySharesButton.setBounds(right - w, row, w, 40);
        right -= w + 10;
    }
    const int cw = closeButton.idealWidth();
    closeButton.setBounds(right - cw, row, cw, 40);
    viewButton.setBounds(card.getX() + 440, card.getY() + 260, viewButton.idealWidth(), 40);
}

void SendProgress::paint(juce::Graphics& g)
{
    const int x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight();
    if (w < 1 || h < 1) return;
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(card);
    paintSidePane(g, x, y + 76, std::max(h - 146, 0), 400);
    paintKitCard(g, {x + 24, y + 102, 352, 226}, 150, model.kitInfo.levels, model.drum, juce::String(model.displayName()),
                 juce::String(kitByline(model)), nullptr, false);

    // The text column keeps 40 pixels free at the card's right and ends 104 above its bottom,
    // clear of the 70 pixel footer. The max calls keep a small card from giving negative sizes.
    const int x0 = x + 440, y0 = y + 110, cw = std::max(w - 480, 0), ch = std::max(h - 214, 0);
    const auto small = widgets::makeFont(kFontSmall);
    const auto s = model.state;
    if (s == 2) {
        // The hook should return the same clock the session's times are taken from, since
        // sendTimeLeft gets this value together with uploadStartMs.
        const std::uint64_t now = hooks != nullptr && hooks->now
                                      ? hooks->now()
                                      : static_cast<std::uint64_t>(juce::Time::getMillisecondCounterHiRes());
        const auto figures = sendFiguresOf(model);
        // A slow share counts as sent: the service keeps it in state 2 with slow set while the
        // Community is still processing it.
        const bool sent = (model.phase >= 4 && model.phase <= 6) || model.slow;
        // r is the height left in the column. Each row is drawn at the height stackStep gives
        // back, not the one asked for, so a short card squeezes out the lowest rows first.
        int r = ch, top = y0;
        int step = stackStep(r, 18);
        paintLabel(g, {x0, top, cw, step}, sent ? "SENT" : "SENDING", accent);
        top += step;
        step = stackStep(r, 34);
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
        g.drawText(juce::String(model.displayName()), x0, top, cw, step, juce::Justification::centredLeft, true);
        top += step + stackStep(r, 18);
        const int bh = stackStep(r, 10);
        const float corner = std::min(bh / 2.0f, static_cast<float>(Theme::get().radiusPill));
        g.setColour(communityColour(borderSoft));
        g.fillRoundedRectangle(static_cast<float>(x0), static_cast<float>(top), static_cast<float>(cw),
                               static_cast<float>(bh), corner);
        const int p = sendPercent(figures);
        if (p > 0 && bh > 0) {
            g.setColour(communityColour(sent ? good : accent));
            // The fill is at least as wide as the bar is high, so its round ends keep their shape.
            // On a 400 pixel bar 10 high, 1 percent would be 4 pixels and is drawn as 10; 0
            // percent draws nothing.
            g.fillRoundedRectangle(static_cast<float>(x0), static_cast<float>(top),
                                   std::max(p / 100.0f * static_cast<float>(cw), static_cast<float>(bh)),
                                   static_cast<float>(bh), corner);
        }
        top += bh + stackStep(r, 10);
        step = stackStep(r, 20);
        g.setColour(communityColour(textMuted));
        g.setFont(small);
        g.drawText(juce::String(sendStatusLine(figures)), x0, top, cw, step, juce::Justification::centredLeft, true);
        g.drawText(juce::String(sendTimeLeft(figures, now)), x0, top, cw, step, juce::Justification::centredRight, true);
        top += step + stackStep(r, 26);
        step = stackStep(r, 1);
        g.setColour(communityColour(borderSoft));
        g.fillRect(x0, top, cw, step);
        top += step + stackStep(r, 22);
        for (const auto& row : kSendSteps) {
            const int rh = stackStep(r, 64);
            if (rh <= 0) break;
            juce::Graphics::ScopedSaveState rowClip(g);
            // The last row may get less than its 64 pixels, and the clip cuts its circle and text
            // off there.
            g.reduceClipRegion(x0, top, std::max(w - 440, 0), rh);
            g.setColour(communityColour(bgRaised));
            g.fillEllipse(static_cast<float>(x0), static_cast<float>(top + 2), 28, 28);
            g.setColour(communityColour(border));
            // The half pixel offset and the width of 27 keep the one pixel outline inside the 28
            // pixel disc and on whole pixels.
            g.drawEllipse(static_cast<float>(x0) + 0.5f, static_cast<float>(top) + 2.5f, 27, 27, 1.0f);
            g.setColour(communityColour(textBright));
            g.setFont(widgets::makeFont({12.0f, 700, 1.0f}));
            g.drawText(row.number, x0, top + 2, 28, 28, juce::Justification::centred, false);
            // The title takes its share first and the text gets the rest: a row of 30 gives 22 and
            // 8, and the rest can't go negative.
            const int titleH = std::min(22, rh);
            const int tw = std::max(w - 524, 0);
            g.setFont(widgets::makeFont(kFontCoverTitle));
            g.drawText(juce::String::fromUTF8(row.title), x + 484, top, tw, titleH, juce::Justification::centredLeft, true);
            g.setColour(communityColour(textMuted));
            g.setFont(small);
            g.drawText(juce::String::fromUTF8(row.text), x + 484, top + titleH, tw, std::min(20, rh - titleH),
                       juce::Justification::centredLeft, true);
            top += rh;
        }
    } else if (s == 3) {
        paintStateBlock(g, {x0, y0, cw, ch}, good, juce::String(model.displayName() + " is live"),
                        "Everyone can find it in the Community now.");
    } else if (s == 5) {
        std::string by;
        if (model.outcome && model.outcome->refusal && !model.outcome->refusal->originalHandle.empty())
            by = " by " + model.outcome->refusal->originalHandle;
        // The original's name arrives later from a separate fetch, so the general wording stands
        // until then, or for good if that fetch fails.
        const std::string title = model.duplicateOfName.empty()
                                      ? "This is the same as a ZEM already shared" + by
                                      : "This is the same as " + model.duplicateOfName + by;
        paintStateBlock(g, {x0, y0, cw, ch}, warn, juce::String::fromUTF8(title.c_str()),
                        "A ZEM with exactly these samples is already in the Community, so this one wasn't shared. "
                        "Nothing was changed on your computer.");
    } else if (s == 6) {
        paintStateBlock(g, {x0, y0, cw, ch}, warn, model.errorAction == 3 ? "Not shared yet" : "It wasn't shared",
                        juce::String::fromUTF8(model.errorText.c_str()));
    }
    const char* footer = s == 2 ? "You can close this. Sending carries on in the background."
                         : s == 3 ? "Share a new version of it any time from the same ZEM."
                                  : nullptr;
    if (footer != nullptr) {
        const int closeLeft = closeButton.getX();
        // The text ends 12 pixels before the close button. With the card at 0 and the button at
        // 600 it starts at 24 and is 564 wide; with no room left the width becomes 0.
        const int left = std::min(x + 24, closeLeft - 12);
        g.setColour(communityColour(textMuted));
        g.setFont(small);
        g.drawText(footer, left, y + h - 70, std::max(0, closeLeft - 12 - (x + 24)), 70,
                   juce::Justification::centredLeft, true);
    }
}

}  // namespace kv6::ui::community
