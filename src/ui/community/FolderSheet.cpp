/*
 * Draws and runs the sheet that shares a folder of samples as a collection: a form while the
 * model's phase is 0, a progress list in other phases. One FolderShareModel is shared by the sheet
 * and its two list views. Field edits and clicks write to that model, then syncFromModel carries
 * it back into visibility, enabled states, list heights and layout. resized() works out the
 * rectangles that paint and mouseDown later read, so a model change that affects layout needs a
 * sync before the next paint or click. Saving a handle, auditioning, sharing and stopping leave
 * through the hooks. The free functions hold the geometry and wording, computed from their
 * arguments alone.
 */
#include "ui/community/FolderSheet.h"

#include "format/CommunityRecord.h"
#include "ui/community/CommunityPaint.h"
#include "ui/community/ShareSheet.h"
#include "ui/community/logic/ShareRules.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/RoleHandler.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cstdio>

namespace kv6::ui::community {

namespace {

using ui::Theme;

// The explicit byte count and UTF-8 decoding matter because model strings and the literals here
// hold multi-byte characters, which JUCE's plain char pointer constructor does not accept.
juce::String folderText(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

// Calling an empty std::function throws, so a hook the owner left unset becomes a click that does
// nothing.
void runHook(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

// Painting, hit testing, the menu anchor and the list's total height all use this one value. The
// offsets inside a row, such as the separator at 43, are written for 44 and must change with it.
constexpr int kRowHeight = 44;
// Same role for the progress list. barBox and the separator at 45 assume 46.
constexpr int kLineHeight = 46;
// Stored as UTF-8 bytes, so any text built with it has to be decoded as UTF-8 before drawing,
// which folderText does.
constexpr const char* kDot = " \xC2\xB7 ";

// The words carry their own leading space. 1 gives "1 file", while 0 and 2 give "0 files" and "2
// files".
std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + (n == 1 ? one : many);
}

// Members are indices into rows. An index past the end counts as final, so a stale entry cannot
// hold the run in its unfinished wording; an empty member list is final too.
bool allFinal(const logic::FolderShareModel& model)
{
    return std::all_of(model.members.begin(), model.members.end(),
                       [&model](std::size_t m) { return m >= model.rows.size() || model.rows[m].final(); });
}

}  // namespace

// Hands out width by priority: button, status, length, drum, and the name gets what remains. At
// width 1000 the inner width is 968, giving button 16-60, name 60-544, drum 544-664, length
// 664-734 and status 734-984. At 300 the status shrinks to 224 and length, drum and name become
// empty ranges instead of negative ones. Painting, clicks and the form's header all call this,
// which keeps them aligned.
FolderRowColumns folderRowColumns(int width) noexcept
{
    const int inner = std::max(0, width - 32);
    int rest = inner;
    FolderRowColumns c;
    const int button = std::min(rest, 44);
    rest -= button;
    c.button = {16, 16 + button};
    const int status = std::min(rest, 250);
    rest -= status;
    c.status = {16 + inner - status, 16 + inner};
    const int length = std::min(rest, 70);
    rest -= length;
    c.length = {c.status.getStart() - length, c.status.getStart()};
    const int drum = std::min(rest, 120);
    rest -= drum;
    c.drum = {c.length.getStart() - drum, c.length.getStart()};
    c.name = {c.button.getEnd(), c.drum.getStart()};
    return c;
}

// Returns the text with a colour role, which the caller still has to turn into a colour. Any skip
// value outside 1 to 4 falls to the default, where the read flag decides between the final wording
// and "Reading".
std::pair<std::string, int> folderRowStatus(const logic::FolderShareModel& model, const logic::FolderShareRow& row)
{
    const std::string skipped = std::string("Skipped") + kDot;
    switch (row.skip) {
    case 1: return {skipped + "not audio", warn};
    case 2: return {skipped + "can't be read", warn};
    case 3:
        // sameAs is an index into rows, so it is checked before use; without a valid target the
        // text falls back to "a repeat".
        return row.sameAs < model.rows.size() ? std::pair<std::string, int>{skipped + "same as " + model.rows[row.sameAs].name, warn}
                                              : std::pair<std::string, int>{skipped + "a repeat", warn};
    case 4: return {skipped + "past the 500-file limit", warn};
    default: return row.read ? std::pair<std::string, int>{"Its own ZEM", good} : std::pair<std::string, int>{"Reading\xE2\x80\xA6", textMuted};
    }
}

// Maps a member's state to its wording and colour roles. The percentage is shown for state 2
// alone, and a reason is added for state 4 only when there is one. An unknown state gives empty
// text in muted colours.
MemberLook folderMemberLook(const logic::FolderShareRow& row)
{
    switch (row.state) {
    case 0: return {"Waiting", border, textMuted};
    case 1: return {"Making its ZEM", accent, accent};
    case 2: return {"Sending " + std::to_string(row.percent) + "%", accent, accent};
    case 3: return {"Live", good, good};
    case 4: return {row.reason.empty() ? std::string("Not shared") : std::string("Not shared") + kDot + row.reason, warn, warn};
    case 5: return {"Not sent", textMuted, textMuted};
    case 6: return {std::string("Sent") + kDot + "going live", good, good};
    default: return {"", textMuted, textMuted};
    }
}

// The model is held by reference and the hooks by pointer, so both must outlive the view. A null
// hooks pointer is allowed; mouseDown checks it.
FolderRowsView::FolderRowsView(logic::FolderShareModel& folderModel, FolderShareHooks* folderHooks)
    : model(folderModel), hooks(folderHooks)
{
    setName("Folder files");
}

void FolderRowsView::paint(juce::Graphics& g)
{
    const auto columns = folderRowColumns(getWidth());
    const auto clip = g.getClipBounds();
    // Only rows touching the clip are drawn, which keeps scrolling a long list cheap. A clip from
    // y 100 to 200 gives rows 2 to 4. With no rows, last is -1 and the loop does not run.
    const int first = std::max(0, clip.getY() / kRowHeight);
    const int last = std::min(static_cast<int>(model.rows.size()) - 1, clip.getBottom() / kRowHeight);
    for (int i = first; i <= last; ++i) {
        const auto& row = model.rows[static_cast<std::size_t>(i)];
        const int y = i * kRowHeight;
        // Skipped rows are dimmed to 60 percent (153 of 255). The status text further down is
        // drawn without this alpha, so the reason for skipping stays at full strength.
        const auto alpha = static_cast<std::uint8_t>(row.skip == 0 ? 255 : 153);
        g.setColour(communityColour(borderSoft));
        g.fillRect(0, y + 43, getWidth(), 1);
        // The same condition guards the audition call in mouseDown; change both together, or a
        // button will show that does nothing, or the reverse. The offset of 8 centres a 28 pixel
        // button in the 44 pixel row.
        if (row.audio && row.skip != 2)
            paintAuditionButton(g, false, false,
                                juce::Rectangle<float>(28.0f, 28.0f)
                                    .withCentre({static_cast<float>(columns.button.getStart() + columns.button.getLength() / 2), 0.0f})
                                    .withY(static_cast<float>(y + 8)));
        const int nx = columns.name.getStart(), nw = std::max(0, columns.name.getLength());
        g.setColour(communityColour(textBright).withAlpha(alpha));
        g.setFont(widgets::makeFont(kFontBody));
        g.drawText(folderText(row.name), nx, y + 4, nw, 18, juce::Justification::bottomLeft, true);
        g.setColour(communityColour(textMuted).withAlpha(alpha));
        g.setFont(widgets::makeFont(kFontSmall));
        g.drawText(folderText(row.rel), nx, y + 23, nw, 21, juce::Justification::topLeft, true);
        // Skipped rows get no drum chip, matching the test in mouseDown. The 108 pixel pill is
        // centred in its column, with 22 pixels at the left for the dot and 18 at the right for
        // the chevron, leaving 68 for the caption.
        if (row.audio && row.skip == 0) {
            const auto chip = juce::Rectangle<float>(108.0f, 26.0f)
                                  .withCentre({static_cast<float>(columns.drum.getStart() + columns.drum.getLength() / 2), 0.0f})
                                  .withY(static_cast<float>(y + 9));
            paintPill(g, {}, kFontCaption, communityColour(text), communityColour(border), communityColour(bgRaised), chip);
            const std::string& drum = logic::effectiveDrum(model, row);
            g.setColour(drumColour(drum));
            g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre({chip.getX() + 12.0f, chip.getY() + 13.0f}));
            g.setColour(communityColour(text));
            g.setFont(widgets::makeFont(kFontCaption));
            g.drawText(drumChipCaption(drum), juce::Rectangle<float>(chip.getX() + 22.0f, chip.getY(), 108.0f - 40.0f, 26.0f),
                       juce::Justification::centredLeft, false);
            juce::Path chevron;
            const float cx = chip.getRight() - 12.0f, cy = chip.getY() + 13.0f;
            chevron.startNewSubPath(cx - 3.5f, cy - 1.75f);
            chevron.lineTo(cx, cy + 1.75f);
            chevron.lineTo(cx + 3.5f, cy - 1.75f);
            g.setColour(communityColour(textMuted));
            g.strokePath(chevron, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        // A dash stands in until a real length exists, that is, until the row has been read as
        // audio and is not marked unreadable.
        char length[32] = "\xE2\x80\x94";
        if (row.read && row.audio && row.skip != 2)
            std::snprintf(length, sizeof length, "%.1f s", row.seconds);
        g.setColour(communityColour(textMuted).withAlpha(alpha));
        g.setFont(widgets::makeFont(kFontSmall));
        g.drawText(juce::String::fromUTF8(length), columns.length.getStart(), y, columns.length.getLength(), kRowHeight,
                   juce::Justification::centredLeft, false);
        const auto [status, role] = folderRowStatus(model, row);
        g.setColour(communityColour(role));
        g.drawText(folderText(status), columns.status.getStart(), y, columns.status.getLength(), kRowHeight,
                   juce::Justification::centredRight, true);
    }
}

// Finds the row by dividing y by the row height and the column by the same ranges paint used, so
// no rectangles per row need storing.
void FolderRowsView::mouseDown(const juce::MouseEvent& event)
{
    // Integer division rounds toward zero, so without this test a y of -10 would land on row 0.
    if (event.y < 0)
        return;
    const auto index = static_cast<std::size_t>(event.y / kRowHeight);
    if (index >= model.rows.size())
        return;
    const auto& row = model.rows[index];
    const auto columns = folderRowColumns(getWidth());
    if (row.audio && columns.button.contains(event.x)) {
        if (row.skip != 2 && hooks != nullptr && hooks->audition)
            hooks->audition(row.path);
        // Returns even when nothing was played, so a click in an audio row's button column goes no
        // further.
        return;
    }
    // The whole column at full row height is the target, not just the pill. The menu is anchored
    // to that same area.
    if (row.audio && row.skip == 0 && columns.drum.contains(event.x))
        showDrumMenu(index, {columns.drum.getStart(), static_cast<int>(index) * kRowHeight, columns.drum.getLength(), kRowHeight});
}

// Item ids carry the choice: i + 1 sets this row, i + 11 sets every audio row. For i = 2 these are
// 3 and 13. applyDrumChoice decodes the same two ranges, so the numbering has to change in both
// places.
void FolderRowsView::showDrumMenu(unsigned long row, juce::Rectangle<int> chip)
{
    if (row >= model.rows.size())
        return;
    const std::string& drum = logic::effectiveDrum(model, model.rows[row]);
    juce::PopupMenu menu, every;
    for (std::size_t i = 0; i < kSheetDrums.size(); ++i) {
        // The tick follows the effective drum, so a row with no choice of its own still shows
        // which drum applies to it.
        menu.addItem(static_cast<int>(i) + 1, kSheetDrums[i].caption, true, drum == kSheetDrums[i].word);
        every.addItem(static_cast<int>(i) + 11, kSheetDrums[i].caption);
    }
    menu.addSeparator();
    menu.addSubMenu("Every file", every);
    // The menu is asynchronous: this method returns before a choice is made, and the view may be
    // deleted meanwhile. The SafePointer then reads as null and the callback does nothing.
    juce::Component::SafePointer<FolderRowsView> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(chip)), [self, row](int item) {
        if (self != nullptr)
            self->applyDrumChoice(row, item);
    });
}

void FolderRowsView::applyDrumChoice(unsigned long row, int item)
{
    // JUCE reports 0 when the menu is dismissed without a choice.
    if (item == 0)
        return;
    // The row is checked again because the list may have become shorter while the menu was open.
    if (item >= 1 && item <= 6 && row < model.rows.size())
        model.rows[row].drum = kSheetDrums[static_cast<std::size_t>(item - 1)].word;
    // Sets the drum on skipped audio rows as well, so a row that later stops being skipped already
    // has the choice.
    if (item >= 11 && item <= 16)
        for (auto& r : model.rows)
            if (r.audio)
                r.drum = kSheetDrums[static_cast<std::size_t>(item - 11)].word;
    // The sheet connects this to syncFromModel, which redraws the chips.
    if (onChange)
        onChange();
}

FolderProgressView::FolderProgressView(logic::FolderShareModel& folderModel) : model(folderModel)
{
    setName("Folder share progress");
}

juce::Rectangle<int> FolderProgressView::barBox(int width, int line) noexcept
{
    const int inner = std::max(width, 48) - 48;
    const int dot = std::min(inner, 22);
    const int status = std::min(inner - dot, 360);
    const int nameEnd = width - 24 - status;
    const int nameWidth = std::max(0, nameEnd - 46);
    const int box = std::min(nameWidth, 176);
    return {nameEnd - box + (box - 160) / 2, line * kLineHeight + 20, 160, 6};
}

// Whole-number scaling onto the 160 pixel bar: 50 gives 80 and 100 gives 160. The floor of 6
// equals the bar's height, so even 0 percent shows a round dot instead of a sliver.
int FolderProgressView::fillWidth(int percent) noexcept { return std::max(6, percent * 160 / 100); }

// Each line stands for an entry of members, which points into rows; the two orders need not match.
// The same clip arithmetic as in the file list limits the work to visible lines.
void FolderProgressView::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int inner = std::max(width, 48) - 48;
    const int dot = std::min(inner, 22);
    const int status = std::min(inner - dot, 360);
    const auto clip = g.getClipBounds();
    const int first = std::max(0, clip.getY() / kLineHeight);
    const int last = std::min(static_cast<int>(model.members.size()) - 1, clip.getBottom() / kLineHeight);
    const float radius = std::min(3.0f, static_cast<float>(Theme::get().radiusPill));
    for (int i = first; i <= last; ++i) {
        const std::size_t m = model.members[static_cast<std::size_t>(i)];
        // An index with no row leaves its line blank, so the lines below keep their positions.
        if (m >= model.rows.size())
            continue;
        const auto& row = model.rows[m];
        const int y = i * kLineHeight;
        const MemberLook look = folderMemberLook(row);
        g.setColour(communityColour(borderSoft));
        g.fillRect(0, y + 45, width, 1);
        g.setColour(communityColour(look.dot));
        g.fillEllipse(24.0f, static_cast<float>(y + 19), 8.0f, 8.0f);
        int nameWidth = std::max(0, width - 24 - status - 46);
        if (row.state == 2) {
            const auto bar = barBox(width, i).toFloat();
            g.setColour(communityColour(borderSoft));
            g.fillRoundedRectangle(bar, radius);
            g.setColour(communityColour(accent));
            g.fillRoundedRectangle(bar.withWidth(static_cast<float>(fillWidth(row.percent))), radius);
            // Takes the bar's box off the name's width, so a long name is cut short before the bar
            // instead of running under it.
            nameWidth -= std::min(nameWidth, 176);
        }
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont(kFontBody));
        g.drawText(folderText(row.name), 46, y, nameWidth, kLineHeight, juce::Justification::centredLeft, true);
        g.setColour(communityColour(look.colour));
        g.setFont(widgets::makeFont({13.0f, 700, 0.0f}));
        g.drawText(folderText(look.text), width - 24 - status, y, status, kLineHeight, juce::Justification::centredRight, true);
    }
}

// Keeps 24 pixels around the card and caps it at 1280 by 800. A 1600 by 900 window gives the full
// card at (160, 50), and 800 by 600 gives 752 by 552 at (24, 24). Taking the maximum with 48
// before subtracting keeps very small windows at size zero rather than negative.
juce::Rectangle<int> folderSheetCard(int width, int height) noexcept
{
    const int cw = std::max(std::min(width, 1328), 48) - 48;
    const int ch = std::max(std::min(height, 848), 48) - 48;
    return {std::max(width, 0) / 2 - cw / 2, std::max(height, 0) / 2 - ch / 2, cw, ch};
}

// While any row is pending, the line reports reading progress instead of the number to be shared,
// which could still change.
std::string folderSummaryLine(const logic::FolderShareModel& model)
{
    std::string line = plural(model.rows.size(), " file", " files");
    if (std::any_of(model.rows.begin(), model.rows.end(), [](const auto& r) { return r.pending(); })) {
        const auto readable = static_cast<std::size_t>(
            std::count_if(model.rows.begin(), model.rows.end(), [](const auto& r) { return r.audio && r.skip != 4; }));
        const auto read = static_cast<std::size_t>(std::count_if(model.rows.begin(), model.rows.end(), [](const auto& r) { return r.read; }));
        // Shows the file being read now, hence read + 1: with 3 of 10 done it says "reading 4 of
        // 10". The minimum stops it from passing the total once the last file is in.
        return line + kDot + "reading " + std::to_string(std::min(read + 1, readable)) + " of " + std::to_string(readable)
               + "\xE2\x80\xA6";
    }
    const std::size_t shared = model.shareableCount();
    return line + kDot + std::to_string(shared)
           + (shared == 1 ? " will be shared as its own ZEM" : " will be shared as their own ZEMs");
}

// The title and folderRunNote both switch on allFinal, so they change wording together when the
// last member finishes.
std::string folderRunTitle(const logic::FolderShareModel& model)
{
    return upperAscii((allFinal(model) ? "SHARED " : "SHARING ") + collapseWhiteSpace(model.name));
}

// The handle is named only in handleState 2, the same state in which the form says "Shared as".
std::string folderRunSubtitle(const logic::FolderShareModel& model)
{
    std::string line = plural(model.members.size(), " ZEM", " ZEMs") + kDot + "a collection";
    if (model.handleState == 2)
        line += " by " + model.handle;
    return line;
}

std::string folderRunNote(const logic::FolderShareModel& model)
{
    return allFinal(model) ? "Every ZEM of this folder has been sent."
                           : "This keeps going if you close it, and picks up again next time Kolvaren opens.";
}

// Shows at most the last three folder names, so "/music/kits/old/kicks" becomes kits, old, kicks.
// Both kinds of slash separate names, and empty pieces from leading or doubled slashes are
// dropped.
std::string folderFormSubtitle(const std::string& folder)
{
    std::vector<std::string> parts;
    std::string piece;
    // The added slash flushes the last piece, so no extra step is needed after the loop.
    for (const char c : folder + "/") {
        if (c == '/' || c == '\\') {
            if (!piece.empty())
                parts.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    std::string out;
    // Sizes are unsigned, so 3 is subtracted only when there are more than three parts; otherwise
    // the start index would wrap to a huge number.
    for (std::size_t i = parts.size() > 3 ? parts.size() - 3 : 0; i < parts.size(); ++i)
        out += (out.empty() ? "" : " \xE2\x80\xBA ") + parts[i];
    return out + kDot + "each file becomes its own ZEM";
}

// rowsView receives the address of this sheet's own hooks member, not of the parameter, which has
// been moved from. The model is held by reference and must outlive the sheet.
FolderShareSheet::FolderShareSheet(logic::FolderShareModel& folderModel, FolderShareHooks folderHooks)
    : model(folderModel), hooks(std::move(folderHooks)), rowsView(folderModel, &hooks), progressView(folderModel)
{
    widgets::makeCloseButton(closeButton, widgets::K6IconButton::close, 0);
    closeButton->onClick = [this] { runHook(hooks.close); };
    addAndMakeVisible(*closeButton);
    styleSheetField(nameField, "Collection name", false);
    styleSheetField(tagField, "Add a tag", false);
    styleInlineField(tagField);
    styleSheetField(descriptionField, "What these samples are", true);
    styleSheetField(handleField, "Your handle", false);
    nameField.setName("Collection name");
    tagField.setName("Add a tag");
    descriptionField.setName("Description");
    handleField.setName("Your handle");
    // Added hidden on purpose: syncFromModel at the end of the constructor decides what the
    // current phase shows. The close button is made visible directly because both phases use it.
    for (auto* field : {&nameField, &tagField, &descriptionField, &handleField})
        addChildComponent(*field);
    nameField.onTextChange = [this] {
        model.name = nameField.getText().toStdString();
        syncFromModel();
    };
    descriptionField.onTextChange = [this] {
        model.description = descriptionField.getText().toStdString();
        syncFromModel();
    };
    // A comma ends a tag just as Return does, so typed or pasted lists are committed as soon as
    // one appears.
    tagField.onTextChange = [this] {
        if (tagField.getText().containsChar(','))
            commitTags();
    };
    tagField.onReturnKey = [this] { commitTags(); };
    handleField.onTextChange = [this] {
        model.handleText = handleField.getText().toStdString();
        // The stored problem described the earlier text, so it is dropped on the first edit.
        model.handleProblem.clear();
        syncFromModel();
    };
    handleField.onReturnKey = [this] { submitHandle(); };
    for (std::size_t i = 0; i < drumChips.size(); ++i) {
        drumChips[i] = makeDrumChip(kSheetDrums[i].caption);
        drumChips[i]->dotLane = kSheetDrums[i].colour;
        // i is captured by value because the click comes long after the loop has ended. The sync
        // runs even if the word is not accepted, which sets each chip's toggle back to what the
        // model holds.
        drumChips[i]->onClick = [this, i] {
            if (drumFromWord(kSheetDrums[i].word) != 0)
                model.drum = kSheetDrums[i].word;
            syncFromModel();
        };
        addChildComponent(*drumChips[i]);
    }
    for (auto* button : {&saveButton, &cancelButton, &shareAllButton, &stopButton, &doneButton}) {
        button->customFont = widgets::FontSpec{14.0f, 700, 1.5f};
        button->fillRole = bgRaised;
        addChildComponent(*button);
    }
    saveButton.onClick = [this] { submitHandle(); };
    cancelButton.onClick = [this] { runHook(hooks.close); };
    // Checks again at the moment of the click, since the button's enabled state dates from the
    // last sync.
    shareAllButton.onClick = [this] {
        if (model.validate() == 0)
            runHook(hooks.shareAll);
    };
    stopButton.onClick = [this] { runHook(hooks.stopAfterThese); };
    doneButton.onClick = [this] { runHook(hooks.close); };
    rowsView.onChange = [this] { syncFromModel(); };
    for (auto* viewport : {&rowsViewport, &progressViewport}) {
        viewport->setScrollBarsShown(true, false);
        viewport->setScrollBarThickness(8);
        addChildComponent(*viewport);
    }
    // false tells the viewport not to delete its content; both views are members of this sheet.
    rowsViewport.setViewedComponent(&rowsView, false);
    progressViewport.setViewedComponent(&progressView, false);
    setName("Share a folder to the Community");
    setTitle("Share a folder to the Community");
    // Needed for keyPressed to receive Escape when no text field has the focus.
    setWantsKeyboardFocus(true);
    syncFromModel();
}

// Safe to call repeatedly, since it sets state from the model and sends no change notifications
// that would call back into it. Any code that alters the model's phase, rows, tags or handle
// should finish here.
void FolderShareSheet::syncFromModel()
{
    const bool form = model.phase == 0;
    // The text fields are filled once, the first time the form is shown. After that the fields
    // feed the model; writing back on each keystroke would disturb the caret and could overwrite
    // typing.
    if (form && !filled) {
        filled = true;
        nameField.setText(folderText(model.name), juce::dontSendNotification);
        descriptionField.setText(folderText(model.description), juce::dontSendNotification);
    }
    nameField.setVisible(form);
    tagField.setVisible(form);
    descriptionField.setVisible(form);
    for (std::size_t i = 0; i < drumChips.size(); ++i) {
        drumChips[i]->setVisible(form);
        drumChips[i]->setToggleState(model.drum == kSheetDrums[i].word, juce::dontSendNotification);
    }
    handleField.setVisible(form && model.editingHandle);
    saveButton.setVisible(form && model.editingHandle);
    // Save is off while a save is running or while the typed handle has a problem. submitHandle
    // repeats this test because Return reaches it without the button.
    saveButton.setEnabled(!model.savingHandle && handleProblemText(model).empty());
    cancelButton.setVisible(form);
    shareAllButton.setVisible(form);
    shareAllButton.setButtonText("SHARE ALL " + juce::String(static_cast<int>(model.shareableCount())));
    shareAllButton.setEnabled(model.validate() == 0);
    stopButton.setVisible(!form);
    stopButton.setEnabled(model.phase == 1 && !model.stopRequested);
    doneButton.setVisible(!form);
    rowsViewport.setVisible(form);
    progressViewport.setVisible(!form);
    // The height comes from the number of rows here, and the width from resized(). Each place
    // passes the other dimension through unchanged, so the heights must be set before resized()
    // runs below.
    rowsView.setSize(rowsView.getWidth(), static_cast<int>(model.rows.size()) * kRowHeight);
    progressView.setSize(progressView.getWidth(), static_cast<int>(model.members.size()) * kLineHeight);
    // Called directly because the sheet's own size has not changed, so JUCE would not do it, yet
    // the layout depends on the phase, the tags, the tag message and handle editing.
    resized();
    repaint();
    rowsView.repaint();
    progressView.repaint();
}

// Clears the field after success, or when there is no problem to show. A refused tag with a
// message stays in the field so it can be corrected.
void FolderShareSheet::commitTags()
{
    const std::string typed = tagField.getText().toStdString();
    const bool accepted = !typed.empty() && addTagPieces(model, typed);
    if (accepted || model.tagProblem.empty())
        tagField.clear();
    syncFromModel();
}

// The model keeps the text as typed, while the hook receives a trimmed copy. savingHandle is not
// reset here, so Save stays disabled and further calls return early until the flag is cleared
// elsewhere.
void FolderShareSheet::submitHandle()
{
    if (!handleProblemText(model).empty() || model.savingHandle)
        return;
    const std::string trimmed = fmt::community::trimText(model.handleText);
    // Set and shown before the hook runs, so a hook that finishes at once can clear the flag
    // without this method setting it again afterwards.
    model.savingHandle = true;
    syncFromModel();
    if (hooks.saveHandle)
        hooks.saveHandle(trimmed);
}

void FolderShareSheet::mouseDown(const juce::MouseEvent& event)
{
    // resized() returns early in the other phases and leaves most form boxes as they were, so
    // without this test clicks on the progress page could still hit the form's tick boxes.
    if (model.phase != 0)
        return;
    const auto at = event.getEventRelativeTo(this).getPosition();
    if (boxes.include.contains(at)) {
        // Passes the wanted value on and leaves the model as it is, unlike the rights box below,
        // which flips its flag directly.
        if (hooks.setIncludeSubfolders)
            hooks.setIncludeSubfolders(!model.includeSubfolders);
        return;
    }
    if (boxes.rights.contains(at)) {
        model.rightsConfirmed = !model.rightsConfirmed;
        syncFromModel();
        return;
    }
    if (!model.editingHandle && boxes.change.contains(at)) {
        // Order matters: the sync makes the field visible, and a JUCE component that is not
        // showing cannot take the keyboard focus.
        openHandleField(model, handleField);
        syncFromModel();
        handleField.grabKeyboardFocus();
        return;
    }
    // The crosses match the tags by index. After a removal the sync rebuilds both lists, so the
    // next click meets fresh boxes.
    if (eraseTagAt(model, boxes.tagCrosses, at))
        syncFromModel();
}

// Returning true marks Escape as used; other keys go on to the parent component.
bool FolderShareSheet::keyPressed(const juce::KeyPress& key)
{
    if (isPlainEscape(key)) {
        runHook(hooks.close);
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> FolderShareSheet::createAccessibilityHandler()
{
    return widgets::makeRoleHandler(*this, juce::AccessibilityRole::dialogWindow);
}

// Lays out both button pairs, then either the progress list or the form. The form column is
// stacked top to bottom with a budget of remaining height, and its rectangles are kept in boxes
// for painting and clicks.
void FolderShareSheet::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto card = folderSheetCard(w, h);
    const int x0 = card.getX(), y0 = card.getY(), cw = card.getWidth(), ch = card.getHeight();
    closeButton->setBounds(x0 + cw - 58, y0 + 18, 34, 34);
    // Equals the card's right edge less 24. At width 1600 the card spans 160 to 1440, and this
    // gives 160 + 1328 - 72 = 1416.
    const int right = x0 + std::max(std::min(w, 1328), 96) - 72;
    // Each main button is placed first because its neighbour sits 10 pixels to its left. Hidden
    // pairs are placed too. The painting code reads the left edges of cancelButton and stopButton
    // to limit the footer text.
    for (const auto& pair : {std::pair{&shareAllButton, &cancelButton}, std::pair{&doneButton, &stopButton}}) {
        const int mainWidth = pair.first->idealWidth();
        pair.first->setBounds(right - mainWidth, y0 + ch - 51, mainWidth, 38);
        const int sideWidth = pair.second->idealWidth();
        pair.second->setBounds(pair.first->getX() - 10 - sideWidth, y0 + ch - 51, sideWidth, 38);
    }
    boxes.tagChips.clear();
    boxes.tagCrosses.clear();
    if (model.phase != 0) {
        progressViewport.setBounds(x0, y0 + 132, cw, std::max(0, ch - 132 - 64));
        // Leaves 8 pixels for the vertical scroll bar, the thickness set in the constructor.
        progressView.setSize(cw - 8, progressView.getHeight());
        return;
    }
    const int fx = x0 + 22;
    // The budget is the card's height less the 70 pixel header, the 64 pixel footer and 20 pixels
    // of padding at each end. An 800 pixel card leaves 626.
    int left = std::max(0, ch - 70 - 104), y = y0 + 70 + 20;
    // Moves the shared cursor down by what stackStep grants, which may be less than asked, and
    // returns the position from before the move. Calls must therefore stay in visual order.
    const auto take = [&left, &y](int size) {
        const int got = stackStep(left, size);
        const int at = y;
        y += got;
        return std::pair{at, got};
    };
    // 316 is the 360 pixel side pane less 22 at each edge.
    const auto box = [&](int size) {
        const auto [at, got] = take(size);
        return juce::Rectangle<int>(fx, at, 316, got);
    };
    boxes.collectionLabel = box(16);
    take(12);
    boxes.nameLabel = box(16);
    take(6);
    nameField.setBounds(box(36));
    take(12);
    boxes.tagsLabel = box(16);
    take(6);
    // Tag chips, then the field, wrapping at x0 + 330.
    const int top = y;
    int cx = x0 + 30, cy = top + 7;
    for (std::size_t i = 0; i < model.tags.size(); ++i) {
        // Measured in capitals because paintForm draws the tag in capitals. The extra 32 pixels
        // hold 10 of padding before the text and the cross after it.
        const int t = textWidthUp(kFontCaption, upperAscii(model.tags[i]));
        const int chipWidth = t + 32;
        // The first test keeps an overlong chip on the row it starts; without it the chip would
        // wrap and leave an empty row above. With 300 pixels per row, three 100 pixel chips and
        // gaps of 6 would end at 312, so the third wraps.
        if (cx > x0 + 30 && cx + chipWidth > x0 + 330) {
            cx = x0 + 30;
            cy += 30;
        }
        boxes.tagChips.emplace_back(cx, cy, chipWidth, 24);
        boxes.tagCrosses.emplace_back(cx + t + 11, cy + 4, 16, 16);
        cx += chipWidth + 6;
    }
    // Typing needs some room, so with under 110 pixels left the field moves to a new row, unless
    // it is already at the start of one.
    if (cx > x0 + 30 && x0 + 330 - cx < 110) {
        cx = x0 + 30;
        cy += 30;
    }
    tagField.setBounds(cx, cy - 3, std::max(0, x0 + 330 - cx), 30);
    // Taken after the chips are placed, because the number of rows sets the height: 38 for one
    // row, 68 for two.
    boxes.tagBox = box(cy - top + 31);
    // Height zero when there is no problem, so the items below close up; paintForm skips the empty
    // box.
    boxes.tagMessage = box(model.tagProblem.empty() ? 0 : 20);
    take(12);
    boxes.descriptionLabel = box(16);
    take(6);
    descriptionField.setBounds(box(68));
    take(12);
    boxes.drumLabel = box(16);
    take(6);
    // The chips are placed from this point first, and the height they used is taken from the stack
    // afterwards: 28 for one row, 62 for two.
    const int drumTop = y;
    int dx = x0 + 22, dy = drumTop;
    for (auto& chip : drumChips) {
        const int chipWidth = chip->idealWidth();
        if (dx > x0 + 22 && dx + chipWidth > x0 + 338) {
            dx = x0 + 22;
            dy += 34;
        }
        chip->setBounds(dx, dy, chipWidth, 28);
        dx += chipWidth + 6;
    }
    (void) box(dy - drumTop + 28);
    take(12);
    boxes.include = box(24);
    take(10);
    boxes.divider = box(1);
    take(10);
    boxes.rights = box(40);
    take(10);
    // Editing needs 74 pixels: 18 for the label, up to 32 for the field and the rest for a problem
    // message.
    boxes.handleArea = box(model.editingHandle ? 74 : 40);
    const auto& area = boxes.handleArea;
    if (model.editingHandle) {
        const int saveWidth = std::min(saveButton.idealWidth(), 316);
        const int height = std::min(std::max(0, area.getHeight() - 18), 32);
        saveButton.setBounds(x0 + 338 - saveWidth, area.getY() + 18, saveWidth, height);
        // The field takes what Save leaves after a gap of 8, so a Save of 80 leaves 228. From 309
        // upward the subtraction would go negative, so the width becomes 0.
        handleField.setBounds(fx, area.getY() + 18, saveWidth >= 309 ? 0 : 316 - saveWidth - 8, height);
        // Empties the link's click area while the field stands in its place.
        boxes.change = {};
    } else {
        const int t = textWidthUp(kFontCaption, "CHANGE");
        boxes.change = {area.getRight() - t - 8, area.getY(), t + 8, 20};
    }
    // Starts right of the 360 pixel side pane and below the column captions. 164 is the 100 pixels
    // above the list plus the 64 pixel footer.
    rowsViewport.setBounds(x0 + 360, y0 + 100, std::max(std::min(w, 1328), 408) - 408, std::max(0, ch - 164));
    rowsView.setSize(std::max(0, rowsViewport.getWidth() - 8), rowsView.getHeight());
}

// Paints from the back forward: scrim, card, footer band, then the page for the current phase.
// Child components draw themselves over this afterwards.
void FolderShareSheet::paint(juce::Graphics& g)
{
    const auto card = folderSheetCard(getWidth(), getHeight());
    const int x0 = card.getX(), y0 = card.getY(), cw = card.getWidth(), ch = card.getHeight();
    const auto& theme = Theme::get();
    g.fillAll(communityColour(scrim));
    widgets::paintRoundedBox(g, popup, border, card.toFloat(), static_cast<float>(theme.radiusSheet));
    // The footer band, its bottom corners rounded.
    const float corner = static_cast<float>(theme.radiusSheet - 1);
    juce::Path footer;
    // Inset by 1 pixel at the sides and bottom so the card's border stays visible. The corner
    // radius is 1 smaller for the same reason.
    footer.addRoundedRectangle(static_cast<float>(x0 + 1), static_cast<float>(y0 + ch - 64), static_cast<float>(cw - 2), 63.0f,
                               corner, corner, false, false, true, true);
    g.setColour(communityColour(sheetTop));
    g.fillPath(footer);
    g.setColour(communityColour(borderSoft));
    g.fillRect(x0 + 1, y0 + ch - 64, cw - 2, 1);
    if (model.phase == 0) {
        paintForm(g, card);
        return;
    }
    const int bx = x0 + 24;
    g.setColour(communityColour(textBright));
    g.setFont(widgets::makeFont(kFontHeader));
    g.drawText(folderText(folderRunTitle(model)), bx, y0 + 18, cw - 108, 24, juce::Justification::centredLeft, true);
    g.setColour(communityColour(textMuted));
    g.setFont(widgets::makeFont(kFontSmall));
    g.drawText(folderText(folderRunSubtitle(model)), bx, y0 + 42, cw - 108, 20, juce::Justification::centredLeft, true);
    // The bar: live and sent, then the sending members' share.
    const juce::Rectangle<float> track(static_cast<float>(bx), static_cast<float>(y0 + 72), static_cast<float>(cw - 48), 10.0f);
    const float radius = std::min(5.0f, static_cast<float>(theme.radiusPill));
    g.setColour(communityColour(borderSoft));
    g.fillRoundedRectangle(track, radius);
    std::size_t live = 0, sending = 0, waiting = 0, notShared = 0, notSent = 0;
    double sendingShare = 0.0;
    for (const std::size_t m : model.members) {
        if (m >= model.rows.size())
            continue;
        const auto& row = model.rows[m];
        // States 3 and 6 count together as live. Everything not listed, including state 1, counts
        // as sending, though only state 2 has a percentage to add to the bar.
        switch (row.state) {
        case 0: ++waiting; break;
        case 3:
        case 6: ++live; break;
        case 4: ++notShared; break;
        case 5: ++notSent; break;
        default: ++sending; break;
        }
        if (row.state == 2)
            sendingShare += row.percent / 100.0;
    }
    // At least 1, so an empty member list does not divide by zero.
    const double count = std::max<double>(1.0, static_cast<double>(model.members.size()));
    {
        // Both colours are plain rectangles cut to the rounded track, which keeps their meeting
        // edge straight. The saved state restores the clip at the end of the block; otherwise the
        // counts below would be cut off.
        juce::Graphics::ScopedSaveState keep(g);
        juce::Path shape;
        shape.addRoundedRectangle(track, radius);
        g.reduceClipRegion(shape);
        // With 10 members, 4 live and two sending at 50 and 25 percent, the first colour covers 40
        // percent of the track and the second the next 7.5 percent.
        const float liveWidth = static_cast<float>(track.getWidth() * static_cast<double>(live) / count);
        g.setColour(communityColour(good));
        g.fillRect(track.withWidth(liveWidth));
        g.setColour(communityColour(accent));
        g.fillRect(track.withX(track.getX() + liveWidth).withWidth(static_cast<float>(track.getWidth() * sendingShare / count)));
    }
    const widgets::FontSpec countsFont{13.0f, 700, 0.0f};
    g.setFont(widgets::makeFont(countsFont));
    int cx = bx;
    // Draws counts from left to right. One that would pass the right edge is left out without
    // moving the cursor, so a shorter one after it may still fit. The last two entries appear only
    // when above zero.
    const auto entry = [&](std::size_t n, const char* what, int role, bool always) {
        if (!always && n == 0)
            return;
        const std::string label = std::to_string(n) + what;
        const int width = textWidthUp(countsFont, label) + 22;
        if (cx + width > bx + cw - 48)
            return;
        g.setColour(communityColour(role));
        g.drawText(folderText(label), cx, y0 + 92, width, 22, juce::Justification::centredLeft, false);
        cx += width;
    };
    entry(live, " live", good, true);
    entry(sending, " sending", accent, true);
    entry(waiting, " waiting", textMuted, true);
    entry(notShared, " not shared", warn, false);
    entry(notSent, " not sent", textMuted, false);
    g.setColour(communityColour(borderSoft));
    g.fillRect(x0 + 1, y0 + 131, cw - 2, 1);
    g.setColour(communityColour(textMuted));
    g.setFont(widgets::makeFont(kFontSmall));
    // The note ends 16 pixels before the stop button, whose position comes from resized().
    g.drawText(folderText(folderRunNote(model)), bx, y0 + ch - 64, std::max(0, stopButton.getX() - 16 - bx), 64,
               juce::Justification::centredLeft, true);
}

// Draws at the boxes resized() stored and does not measure the column again, so a new form item
// has to be added there first.
void FolderShareSheet::paintForm(juce::Graphics& g, juce::Rectangle<int> card)
{
    const int x0 = card.getX(), y0 = card.getY(), cw = card.getWidth(), ch = card.getHeight();
    paintSheetHeader(g, {x0, y0, cw, 70}, "SHARE A FOLDER", folderText(folderFormSubtitle(model.folder)));
    g.setColour(communityColour(borderSoft));
    g.fillRect(x0 + 1, y0 + 69, cw - 2, 1);
    paintSidePane(g, x0, y0 + 70, std::max(0, ch - 134), 360);
    paintLabel(g, boxes.collectionLabel, "THE COLLECTION", textMuted);
    paintLabel(g, boxes.nameLabel, "NAME", textMuted);
    paintLabel(g, boxes.tagsLabel, "TAGS", textMuted);
    widgets::paintRoundedBox(g, bgInset, border, boxes.tagBox.toFloat(), static_cast<float>(Theme::get().radiusControl));
    // Bounded by both lists, since the tags may have changed since the last layout.
    for (std::size_t i = 0; i < boxes.tagChips.size() && i < model.tags.size(); ++i) {
        const auto chip = boxes.tagChips[i];
        paintPill(g, {}, kFontCaption, communityColour(text), communityColour(border), communityColour(bgRaised), chip.toFloat());
        g.setColour(communityColour(text));
        g.setFont(widgets::makeFont(kFontCaption));
        g.drawText(folderText(upperAscii(model.tags[i])), chip.getX() + 10, chip.getY(), chip.getWidth() - 32, chip.getHeight(),
                   juce::Justification::centredLeft, false);
        // The cross is drawn 8 pixels wide inside its 16 pixel click area.
        const auto cross = boxes.tagCrosses[i].toFloat().reduced(4.0f);
        g.setColour(communityColour(textMuted));
        g.drawLine(cross.getX(), cross.getY(), cross.getRight(), cross.getBottom(), 1.4f);
        g.drawLine(cross.getRight(), cross.getY(), cross.getX(), cross.getBottom(), 1.4f);
    }
    g.setFont(widgets::makeFont(kFontSmall));
    if (!boxes.tagMessage.isEmpty()) {
        g.setColour(communityColour(warn));
        g.drawText(folderText(model.tagProblem), boxes.tagMessage, juce::Justification::centredLeft, true);
    }
    paintLabel(g, boxes.descriptionLabel, "DESCRIPTION", textMuted);
    paintLabel(g, boxes.drumLabel, juce::String::fromUTF8("DRUM WHEN THE NAME DOESN\xE2\x80\x99T SAY"), textMuted);
    const auto& include = boxes.include;
    paintTickBox(g, model.includeSubfolders, juce::Rectangle<float>(16.0f, 16.0f).withPosition(
                                                 static_cast<float>(include.getX()), include.getY() + (include.getHeight() - 16) / 2.0f));
    g.setColour(communityColour(text));
    g.setFont(widgets::makeFont(kFontBody));
    g.drawText("Include subfolders", include.withTrimmedLeft(26), juce::Justification::centredLeft, true);
    g.setColour(communityColour(borderSoft));
    g.fillRect(boxes.divider);
    const auto& rights = boxes.rights;
    paintTickBox(g, model.rightsConfirmed,
                 juce::Rectangle<float>(static_cast<float>(rights.getX()), static_cast<float>(rights.getY() + 2), 16.0f, 16.0f));
    g.setColour(communityColour(textBright));
    g.setFont(widgets::makeFont(kFontSmall));
    // Up to two lines, with a minimum horizontal scale of 1.0 so the letters are not squeezed to
    // fit.
    g.drawFittedText("I recorded these samples myself, or I have the right to share them.", rights.withTrimmedLeft(26),
                     juce::Justification::topLeft, 2, 1.0f);
    const auto& area = boxes.handleArea;
    if (!model.editingHandle) {
        g.setColour(communityColour(text));
        g.drawText(folderText(model.handleState == 2 ? "Shared as " + model.handle : std::string("Shared under your handle")),
                   area.getX(), area.getY(), std::max(0, area.getWidth() - boxes.change.getWidth() - 8), 20,
                   juce::Justification::centredLeft, true);
        g.setColour(communityColour(accent));
        g.setFont(widgets::makeFont(kFontCaption));
        g.drawText("CHANGE", boxes.change, juce::Justification::centredRight, false);
    } else {
        g.setColour(communityColour(text));
        g.drawText("Your handle (pick any name; your email is never shown)", area.getX(), area.getY(), 316,
                   std::min(area.getHeight(), 18), juce::Justification::centredLeft, true);
        if (!model.handleProblem.empty()) {
            const int rest = std::max(0, area.getHeight() - 18);
            // Puts the message below the label and field: with the full 74 pixels it starts at 18
            // + 34 = 52 and has 22 left. In a shorter area the height falls to zero.
            const int top = 18 + std::min(rest, 34);
            g.setColour(communityColour(warn));
            g.drawText(folderText(model.handleProblem), area.getX(), area.getY() + top, area.getWidth(),
                       std::max(0, area.getHeight() - top), juce::Justification::centredLeft, true);
        }
    }
    // The list header over the rows view's columns.
    const auto columns = folderRowColumns(rowsView.getWidth());
    // The same left edge as rowsViewport. Together with columns taken from the view's own width,
    // which leaves out the scroll bar, it keeps the captions above their columns.
    const int lx = x0 + 360;
    const auto header = [&](juce::Range<int> column, const char* caption, juce::Justification where) {
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont({11.0f, 800, 2.0f}));
        g.drawText(juce::String::fromUTF8(caption), lx + column.getStart(), y0 + 70, column.getLength(), 30, where, true);
    };
    header(columns.name, "FILE \xC2\xB7 ZEM NAME", juce::Justification::centredLeft);
    header(columns.drum, "DRUM", juce::Justification::centredLeft);
    header(columns.length, "LENGTH", juce::Justification::centredLeft);
    header(columns.status, "WILL BE", juce::Justification::centredRight);
    g.setColour(communityColour(borderSoft));
    g.fillRect(lx, y0 + 99, cw - 360, 1);
    // The footer's summary and the form's problem.
    const int lineWidth = std::max(0, cancelButton.getX() - x0 - 40);
    const std::string summary = folderSummaryLine(model);
    const std::string problem = logic::FolderShareModel::validateText(model.validate());
    g.setFont(widgets::makeFont(kFontSmall));
    int summaryWidth = lineWidth;
    if (!problem.empty()) {
        // The problem is measured first and takes the right end; the summary gets the rest less a
        // gap of 20. With 760 pixels and a 200 pixel problem, the summary has 540 and is shortened
        // with an ellipsis if it needs more.
        const int problemWidth = textWidthUp(kFontSmall, problem) + 4;
        g.setColour(communityColour(warn));
        g.drawText(folderText(problem), x0 + 24 + lineWidth - problemWidth, y0 + ch - 64, problemWidth, 64,
                   juce::Justification::centredRight, false);
        summaryWidth = std::max(0, lineWidth - problemWidth - 20);
    }
    g.setColour(communityColour(textMuted));
    g.drawText(folderText(summary), x0 + 24, y0 + ch - 64, summaryWidth, 64, juce::Justification::centredLeft, true);
}

}  // namespace kv6::ui::community
