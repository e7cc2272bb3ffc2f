/*
 * Keeps a short queue of share notes and shows the newest one on a small card. syncLiveNotes is
 * the hub: it takes in new notes, drops seen ones, copies the front of the queue to the card and
 * updates the tab mask. The card itself holds only a display copy and reports clicks through its
 * callbacks, so dismissing or opening a note is left to its owner.
 */
#include "ui/community/LiveNoteCard.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/ShareService.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/RoleHandler.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

// A failed share wins over the other flags, and pending changes the wording only for a folder.
std::string shareNoteText(const ShareNote& note)
{
    if (note.nothingShared) return note.name + " wasn't shared";
    if (note.folder && note.pending) return note.name + " is going live";
    return note.name + " is live";
}

// A note with a known key replaces the queued one, moves to the front and counts as unseen again.
// Notes without a key are dropped, and beyond four the oldest goes.
void queueShareNote(std::vector<ShareNote>& queue, ShareNote note)
{
    if (note.key.empty()) return;
    note.seen = false;
    std::erase_if(queue, [&](const ShareNote& queued) { return queued.key == note.key; });
    queue.insert(queue.begin(), std::move(note));
    if (queue.size() > 4) queue.resize(4);
}

LiveNoteCard::Note cardNoteOf(const ShareNote& note)
{
    LiveNoteCard::Note n;
    n.notShared = note.nothingShared;
    n.folder = note.folder;
    n.name = note.name;
    n.drum = note.drum;
    n.levels = note.levels;
    n.liveCount = note.liveCount;
    n.totalCount = note.memberCount;
    n.goingOn = note.pending;
    n.shown = true;
    return n;
}

bool syncLiveNotes(LiveNotes& notes, std::vector<ShareNote> incoming, const LiveNoteRun& run, int tabCount,
                   int& tabMask)
{
    // Notes that arrive while the community page is in front are discarded, not held for later.
    // Otherwise each goes to the front, so the last one of a batch ends up on the card.
    if (!run.communityInFront)
        for (auto& note : incoming)
            queueShareNote(notes.queue, std::move(note));
    // Acts only on the run where the library goes from showing to hidden, so it has to read the
    // old flag before the next statement overwrites it.
    if (!run.libraryShowing && notes.libraryWasShowing)
        std::erase_if(notes.queue, [](const ShareNote& n) { return n.seen; });
    notes.libraryWasShowing = run.libraryShowing;

    const bool differs = notes.queue.empty() ? notes.onCard.has_value()
                                             : !(notes.onCard && *notes.onCard == notes.queue.front());
    if (differs) {
        if (notes.queue.empty())
            notes.onCard.reset();
        else
            notes.onCard = notes.queue.front();
        if (run.cardChanged) run.cardChanged();
    }
    // Seen once on show; the card takes the updated copy at the next run.
    if (run.libraryShowing && notes.onCard && !notes.queue.empty() && run.cardVisible && run.cardVisible())
        notes.queue.front().seen = true;

    if (tabCount < 4) return false;
    const bool unseen = std::any_of(notes.queue.begin(), notes.queue.end(), [](const ShareNote& n) { return !n.seen; });
    // Only bit 3 is touched, so the other tabs keep theirs: 5 becomes 13 with an unseen note and
    // returns to 5 once all are seen.
    const int mask = unseen ? (tabMask | 8) : (tabMask & ~8);
    if (mask == tabMask) return false;
    tabMask = mask;
    return true;
}

LiveNoteCard::LiveNoteCard() { setName("Community note"); setTitle("Community note"); }

// Goes through shareNoteText so that the card and other users of a note have the same wording.
std::string LiveNoteCard::titleOf(const Note& n)
{
    ShareNote as;
    as.nothingShared = n.notShared;
    as.folder = n.folder;
    as.pending = n.goingOn;
    as.name = n.name;
    return shareNoteText(as);
}

// The total picks the noun and the live count picks the verb: 1 of 3 in a folder still going on
// reads "1 of 3 ZEMs is live so far." A folder that is completely live falls through to the plain
// sentences.
std::string LiveNoteCard::lineOf(const Note& n)
{
    if (n.notShared) return "See why and what you can do.";
    if (n.folder && (n.goingOn || n.liveCount != n.totalCount))
        return std::to_string(n.liveCount) + " of " + std::to_string(n.totalCount) + (n.totalCount == 1 ? " ZEM" : " ZEMs")
               + (n.liveCount == 1 ? " is live" : " are live") + (n.goingOn ? " so far." : ".");
    if (n.folder && n.liveCount != 1) return "Everyone can get them now.";
    return "Everyone can get it now.";
}

// The box has 8 px either side of the text and ends 6 px before the close box. With a text width
// of 30 on a 300 px card it spans 212 to 258, and the close box starts at 264.
juce::Rectangle<int> LiveNoteCard::viewBounds() const
{
    const int t = textWidthUp(kFontCaption, "VIEW");
    return {getWidth() - t - 58, 0, t + 16, getHeight()};
}

juce::Rectangle<int> LiveNoteCard::closeBox() const { return {getWidth() - 36, (getHeight() - 24) / 2, 24, 24}; }

void LiveNoteCard::paint(juce::Graphics& g)
{
    if (!note.shown) return;
    const int W = getWidth(), H = getHeight();
    widgets::paintRoundedBox(g, bgRaised, borderBright, getLocalBounds().toFloat(), 16.0f);
    const int y0 = (H - 34) / 2;
    widgets::paintRoundedBox(g, plotBg, borderSoft, {12.0f, static_cast<float>(y0), 34.0f, 34.0f}, 10.0f);
    const auto colour = drumColour(note.drum);
    if (!note.levels.empty()) {
        paintWaveArt(g, note.levels, colour, {14.0f, static_cast<float>(y0 + 2), 30.0f, 30.0f}, 0.35f);
    } else {
        // Without levels, a thin line through the middle of the tile stands in for the wave.
        g.setColour(colour);
        g.fillRect(18.0f, static_cast<float>(y0) + 16.5f, 22.0f, 1.0f);
    }
    const auto titleFont = widgets::makeFont({14.0f, 700, 0.0f});
    const auto lineFont = widgets::makeFont(kFontSmall);
    const int th = static_cast<int>(std::ceil(titleFont.getHeight()));
    const int lh = static_cast<int>(std::ceil(lineFont.getHeight()));
    // Centres the title and the line as one block with 2 px between them.
    const int top = (H - th - lh - 2) / 2;
    const auto view = viewBounds();
    // Text starts at 58, so taking off 70 leaves a 12 px gap before VIEW. On a very narrow card
    // the width stops at 0 instead of going negative.
    const int column = std::max(view.getX() - 70, 0);
    g.setColour(communityColour(textBright));
    g.setFont(titleFont);
    g.drawText(juce::String::fromUTF8(titleOf(note).c_str()), 58, top, column, th, juce::Justification::centredLeft, true);
    g.setColour(communityColour(textMuted));
    g.setFont(lineFont);
    g.drawText(juce::String::fromUTF8(lineOf(note).c_str()), 58, top + th + 2, column, lh,
               juce::Justification::centredLeft, true);
    g.setColour(communityColour(accent));
    g.setFont(widgets::makeFont(kFontCaption));
    g.drawText("VIEW", view, juce::Justification::centred, false);
    const auto box = closeBox().toFloat();
    g.setColour(communityColour(closeHovered ? textBright : textMuted));
    g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::cross), box,
                                     widgets::makeFont(kFontBody).getHeight()));
    (void) W;
}

void LiveNoteCard::mouseMove(const juce::MouseEvent& event)
{
    const bool over = closeBox().contains(event.getPosition());
    // Repaints only when the pointer crosses the edge of the close box, not on each move.
    if (over != closeHovered) {
        closeHovered = over;
        repaint();
    }
}

void LiveNoteCard::mouseExit(const juce::MouseEvent&)
{
    // No further mouseMove comes once the pointer has left, so the highlight has to be cleared
    // here.
    if (closeHovered) {
        closeHovered = false;
        repaint();
    }
}

void LiveNoteCard::mouseUp(const juce::MouseEvent& event)
{
    const auto at = event.getEventRelativeTo(this).getPosition();
    // JUCE sends the release to the component that was pressed, even when the pointer is elsewhere
    // by then, so dragging off the card cancels the click.
    if (!note.shown || !getLocalBounds().contains(at)) return;
    // The close box is tested first because the whole rest of the card opens the note, not just
    // the VIEW label.
    if (closeBox().contains(at)) {
        if (onDismiss) onDismiss();
    } else if (onOpen) {
        onOpen();
    }
}

std::unique_ptr<juce::AccessibilityHandler> LiveNoteCard::createAccessibilityHandler()
{
    return widgets::makeRoleHandler(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::community
