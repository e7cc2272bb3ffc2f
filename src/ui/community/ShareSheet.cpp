/*
 * Builds, lays out and paints the share form over a session's model. Control callbacks write the
 * model and then call rebuildArtChips, which derives visibility, enabled states and toggles from
 * it and ends with a new layout and a repaint. The layout places the child components and, in
 * state 1, stores in `boxes` the rectangles of the parts that are only painted. paint draws from
 * those rectangles and mouseDown tests clicks against them, so a change to the model that skips
 * the rebuild leaves picture and hit areas behind.
 */
#include "ui/community/ShareSheet.h"

#include "format/CommunityRecord.h"
#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/RoleHandler.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

namespace {

// Model text is UTF-8, which juce::String's plain char constructor does not decode, so names with
// accents need this conversion.
juce::String sheetText(const std::string& text) { return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size())); }

void callHook(const std::function<void()>& hook)
{
    // An unset hook is skipped, since calling an empty std::function throws.
    if (hook) hook();
}

}  // namespace

// The card is the component less 48 pixels each way, at most 1200 by 776, and centred. A 1000 by
// 700 component gives a 952 by 652 card at (24, 24); 1920 by 1080 gives 1200 by 776 at (360, 152).
// Below 48 pixels the size is 0, never negative.
juce::Rectangle<int> shareSheetContentBox(int width, int height) noexcept
{
    const int cw = std::max(std::min(width, 1248), 48) - 48;
    const int ch = std::max(std::min(height, 824), 48) - 48;
    // floor(W / 2) for the sizes a component can have (never negative).
    return {std::max(width, 0) / 2 - cw / 2, std::max(height, 0) / 2 - ch / 2, cw, ch};
}

void styleSheetField(juce::TextEditor& field, const juce::String& placeholder, bool multiLine)
{
    field.setMultiLine(multiLine, true);
    field.setReturnKeyStartsNewLine(multiLine);
    field.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    field.setIndents(12, multiLine ? 8 : 11);
    field.setTextToShowWhenEmpty(placeholder, communityColour(textMuted));
    field.setColour(juce::TextEditor::backgroundColourId, communityColour(bgInset));
    field.setColour(juce::TextEditor::textColourId, communityColour(textBright));
    field.setColour(juce::TextEditor::highlightColourId, communityColour(accentSoft));
    field.setColour(juce::TextEditor::outlineColourId, communityColour(border));
    field.setColour(juce::TextEditor::focusedOutlineColourId, communityColour(borderBright));
    field.setColour(juce::CaretComponent::caretColourId, communityColour(accent));
    // setFont only covers text inserted later, so text already in the field has to be given the
    // font separately.
    field.applyFontToAllText(widgets::makeFont({14.0f, 400, 0.0f}));
}

// Run after styleSheetField, whose colours and indents it replaces. The field becomes see-through
// because paintDetails draws one box around the tag chips and the field together.
void styleInlineField(juce::TextEditor& field)
{
    const auto clear = communityColour(bgInset).withAlpha(static_cast<std::uint8_t>(0));
    field.setColour(juce::TextEditor::backgroundColourId, clear);
    field.setColour(juce::TextEditor::outlineColourId, clear);
    field.setColour(juce::TextEditor::focusedOutlineColourId, clear);
    field.setIndents(4, 7);
}

// Starts an edit from the current handle. The text is set without a notification, so onTextChange
// does not run and handleText has to be filled here by hand. The field is shown only by the
// rebuildArtChips call that follows in the caller.
void openHandleField(HandleState& model, juce::TextEditor& field)
{
    model.editingHandle = true;
    model.handleText = model.handle;
    model.handleProblem.clear();
    field.setText(sheetText(model.handleText), juce::dontSendNotification);
}

std::unique_ptr<widgets::K6Chip> makeDrumChip(const juce::String& caption)
{
    auto chip = std::make_unique<widgets::K6Chip>(caption, -1);
    // A click must not flip the chip by itself: rebuildArtChips sets the toggle from the model, so
    // exactly the chosen drum or articulation stays lit. Articulation chips are made here too.
    chip->setClickingTogglesState(false);
    return chip;
}

// The progress panel is given the address of the member `hooks`, because the parameter
// `sheetHooks` has been moved from.
ShareSheet::ShareSheet(logic::ShareSheetModel& sheetModel, ShareSheetHooks sheetHooks)
    : model(sheetModel), hooks(std::move(sheetHooks)), progress(sheetModel, &hooks)
{
    filled = false;
    widgets::makeCloseButton(closeButton, widgets::K6IconButton::close, 0);
    closeButton->onClick = [this] { callHook(hooks.close); };
    addAndMakeVisible(*closeButton);

    styleSheetField(nameField, "Name", false);
    // The restrictions on these fields cap what can be typed or pasted, in characters. Whether a
    // text is acceptable is decided separately by the problem texts.
    nameField.setInputRestrictions(256);
    styleSheetField(tagField, "Add a tag", false);
    styleInlineField(tagField);
    tagField.setInputRestrictions(64);
    styleSheetField(descriptionField, "Tell people how it was recorded and what it suits.", true);
    descriptionField.setInputRestrictions(2200);
    styleSheetField(handleField, "Your handle", false);
    handleField.setInputRestrictions(160);
    nameField.setName("Name");
    tagField.setName("Add a tag");
    descriptionField.setName("Description");
    handleField.setName("Your handle");
    // Added hidden; rebuildArtChips shows them once the form state is reached.
    for (auto* field : {&nameField, &tagField, &descriptionField, &handleField})
        addChildComponent(*field);
    // Each edit goes to the model at once, so the preview card, the warnings and the share button
    // follow the typing. The rebuild does not write back into this field, because `filled` is
    // already set.
    nameField.onTextChange = [this] {
        model.name = nameField.getText().toStdString();
        rebuildArtChips();
    };
    tagField.onReturnKey = [this] { commitTags(); };
    // A comma ends a tag like Return does, so typing "warm," commits at once and so does pasting
    // "warm, dry".
    tagField.onTextChange = [this] {
        if (tagField.getText().containsChar(',')) commitTags();
    };
    descriptionField.onTextChange = [this] {
        model.description = descriptionField.getText().toStdString();
        rebuildArtChips();
    };
    handleField.onTextChange = [this] {
        // Written before the rebuild on purpose: rebuildArtChips refills an empty field from
        // handleText, so with the old text still there, deleting the whole handle would bring it
        // back.
        model.handleText = handleField.getText().toStdString();
        model.handleProblem.clear();
        rebuildArtChips();
    };
    handleField.onReturnKey = [this] { submitHandle(); };

    for (std::size_t i = 0; i < drumChips.size(); ++i) {
        drumChips[i] = makeDrumChip(kSheetDrums[i].caption);
        drumChips[i]->dotLane = kSheetDrums[i].colour;
        drumChips[i]->onClick = [this, i] {
            // A word drumFromWord does not know leaves the model's drum as it was; the rebuild
            // then puts the toggles back in line with it.
            if (drumFromWord(kSheetDrums[i].word) != 0) model.drum = kSheetDrums[i].word;
            rebuildArtChips();
        };
        addAndMakeVisible(*drumChips[i]);
    }

    for (auto* button : {&saveButton, &cancelButton, &shareButton}) {
        button->customFont = widgets::FontSpec{14.0f, 700, 1.5f};
        button->fillRole = bgRaised;
        addAndMakeVisible(*button);
    }
    saveButton.onClick = [this] { submitHandle(); };
    cancelButton.onClick = [this] { callHook(hooks.close); };
    shareButton.onClick = [this] {
        // The button's enabled state dates from the last rebuild, so the model is asked again at
        // the click.
        if (model.sendProblem() == 0) callHook(hooks.send);
    };

    addChildComponent(progress);
    setName("Share to the Community");
    setTitle("Share to the Community");
    setWantsKeyboardFocus(true);
    // Comes after all children are added and wired, since it sets their visibility and lays them
    // out.
    rebuildArtChips();
    startTimer(500);
}

// Stopped before the members are destroyed, because the callback uses the model and the progress
// panel.
ShareSheet::~ShareSheet() { stopTimer(); }

// Brings the whole sheet in line with the model, not just the articulation chips. Texts and
// toggles are set without notifications, so callbacks can call it without setting themselves off
// again.
void ShareSheet::rebuildArtChips()
{
    const auto s = model.state;
    // The name and description are copied into their fields once per kit read: state 0 clears the
    // flag and the first rebuild in state 1 sets it. Copying on each rebuild would disturb the
    // caret while typing. Going from state 6 back to 1 keeps the flag, and with it the user's
    // text.
    if (s == 0) filled = false;
    else if (s == 1 && !filled) {
        filled = true;
        nameField.setText(sheetText(model.name), juce::dontSendNotification);
        descriptionField.setText(sheetText(model.description), juce::dontSendNotification);
    }
    const bool form = s == 1;
    nameField.setVisible(form);
    tagField.setVisible(form);
    descriptionField.setVisible(form);
    for (auto& chip : drumChips) chip->setVisible(form);

    const auto& arts = model.kitInfo.articulations;
    // Chips are made again only when their number differs from the kit's articulations. A rebuild
    // started by a chip's own click therefore keeps that chip alive while its callback is still
    // running.
    if (articulationChips.size() != arts.size()) {
        for (auto& chip : articulationChips) removeChildComponent(chip.get());
        articulationChips.clear();
        for (const auto& art : arts) {
            // An articulation without a name is labelled by its id, so id 3 reads "ART 3".
            const std::string caption = art.name.empty() ? "ART " + std::to_string(art.id) : upperAscii(art.name);
            auto chip = makeDrumChip(sheetText(caption));
            const auto id = art.id;
            // Captures the id rather than the position, and selects it only if the kit still lists
            // it. The audition hook gets the clicked id either way.
            chip->onClick = [this, id] {
                const auto& now = model.kitInfo.articulations;
                if (std::any_of(now.begin(), now.end(), [id](const auto& a) { return a.id == id; }))
                    model.articulation = id;
                rebuildArtChips();
                if (hooks.audition) hooks.audition(id);
            };
            addChildComponent(*chip);
            articulationChips.push_back(std::move(chip));
        }
    }
    for (std::size_t i = 0; i < articulationChips.size(); ++i) {
        articulationChips[i]->setToggleState(arts[i].id == model.articulation, juce::dontSendNotification);
        // Must come before resized below: placeColumns hides the chips whose row would reach the
        // footer, and this line would show them again.
        articulationChips[i]->setVisible(form);
    }

    handleField.setVisible(form && model.editingHandle);
    saveButton.setVisible(form && model.editingHandle);
    saveButton.setEnabled(!model.savingHandle && handleProblemText(model).empty());
    // Covers an edit whose text is in the model but not yet in the field, as when a new sheet
    // opens on a session with a half-typed handle.
    if (form && model.editingHandle && handleField.isEmpty() && !model.handleText.empty())
        handleField.setText(sheetText(model.handleText), juce::dontSendNotification);

    // Both footer buttons belong to states 0 and 1. While the kit is being read, Share is visible
    // but disabled, because `form` is false.
    cancelButton.setVisible(s <= 1);
    shareButton.setVisible(s <= 1);
    shareButton.setEnabled(form && model.sendProblem() == 0);

    progress.refresh();
    for (std::size_t i = 0; i < drumChips.size(); ++i)
        drumChips[i]->setToggleState(model.drum == kSheetDrums[i].word, juce::dontSendNotification);
    // A new layout is needed on each rebuild, not only on a size change: tags, suggestions and the
    // open handle editor move what lies below them, and painting and clicks both use the stored
    // boxes.
    resized();
    repaint();
}

// The field is emptied when a tag was taken or when there is no problem to report. If nothing was
// taken and tagProblem is set, the text stays so the user can correct it.
void ShareSheet::commitTags()
{
    const bool accepted = addTagPieces(model, tagField.getText().toStdString());
    if (accepted || model.tagProblem.empty()) tagField.clear();
    rebuildArtChips();
}

// Reached from the Save button and from Return. Return works even while the button is disabled, so
// the handle's problem and a running save are both checked here again.
void ShareSheet::submitHandle()
{
    if (!handleProblemText(model).empty()) {
        rebuildArtChips();
        return;
    }
    const std::string trimmed = fmt::community::trimText(model.handleText);
    if (!model.savingHandle) {
        // Set before the hook runs, so a second Return during the save only rebuilds. The hook
        // gets the trimmed copy, while handleText keeps what was typed.
        model.savingHandle = true;
        rebuildArtChips();
        if (hooks.saveHandle) hooks.saveHandle(trimmed);
        return;
    }
    rebuildArtChips();
}

// Handles the controls that are painted rather than being components. Only state 1 is served,
// because the boxes are laid out in that state alone and keep old positions in the others. The
// first box hit ends the search.
void ShareSheet::mouseDown(const juce::MouseEvent& event)
{
    if (model.state != 1) return;
    const auto at = event.getEventRelativeTo(this).getPosition();
    if (boxes.audition.contains(at)) {
        if (hooks.audition) hooks.audition(model.articulation);
        return;
    }
    if (boxes.rights.contains(at)) {
        model.rightsConfirmed = !model.rightsConfirmed;
        rebuildArtChips();
        return;
    }
    if (boxes.change.contains(at)) {
        openHandleField(model, handleField);
        // The rebuild has to come before the focus call, since a component that isn't showing
        // can't take the keyboard focus.
        rebuildArtChips();
        handleField.grabKeyboardFocus();
        return;
    }
    // Leaving the editor needs handleState 2, the state in which the closed panel shows the
    // handle. placeColumns gives this box a size only in that state, and an empty rectangle
    // contains no point. The typed text may stay behind, as openHandleField resets it.
    if (boxes.handleCancel.contains(at)) {
        if (model.handleState == 2) model.editingHandle = false;
        model.handleProblem.clear();
        rebuildArtChips();
        return;
    }
    if (eraseTagAt(model, boxes.tagCrosses, at)) {
        rebuildArtChips();
        return;
    }
    for (std::size_t i = 0; i < boxes.suggestions.size(); ++i)
        if (boxes.suggestions[i].contains(at)) {
            // The boxes come from the last layout and the words are asked for now, so the index is
            // checked against the new list. The return after the rebuild matters: placeColumns has
            // refilled the boxes this loop walks, and another one could now lie under the pointer.
            const auto suggested = model.suggestedTags();
            if (i < suggested.size()) model.addTag(suggested[i]);
            rebuildArtChips();
            return;
        }
}

bool ShareSheet::keyPressed(const juce::KeyPress& key)
{
    if (isPlainEscape(key)) {
        callHook(hooks.close);
        return true;
    }
    // Unused keys are passed on to the parent component.
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> ShareSheet::createAccessibilityHandler()
{
    return widgets::makeRoleHandler(*this, juce::AccessibilityRole::dialogWindow);
}

void ShareSheet::timerCallback()
{
    // Redraws the panel twice a second during a send, so it also moves on between two progress
    // reports.
    if (model.state == 2) progress.repaint();
}

// Runs on size changes and at the end of each rebuildArtChips. The footer buttons are 40 high and
// sit 55 above the card's bottom, which leaves 15 pixels above and below them in the 70 pixel
// footer band.
void ShareSheet::resized()
{
    const auto content = shareSheetContentBox(getWidth(), getHeight());
    const int x = content.getX(), y = content.getY(), cw = content.getWidth(), ch = content.getHeight();
    closeButton->setBounds(x + cw - 58, y + 21, 34, 34);
    progress.setBounds(getLocalBounds());
    progress.card = content;
    // Called by hand because setBounds may have run it before `card` was set, and does not run it
    // at all when the bounds stay the same.
    progress.resized();
    progress.repaint();
    const int shareW = shareButton.idealWidth();
    const int shareRight = x + std::max(cw, 48) - 24;
    shareButton.setBounds(shareRight - shareW, y + ch - 55, shareW, 40);
    const int cancelW = cancelButton.idealWidth();
    cancelButton.setBounds(shareButton.getX() - 10 - cancelW, y + ch - 55, cancelW, 40);
    // In other states the boxes keep their last values, which is why mouseDown checks the state
    // first.
    if (model.state == 1) placeColumns(content);
}

// Fills `boxes` and places the form's fields and chips in two columns. The column height A is the
// card's height less 190: the content starts 98 below the card's top and ends 92 above its bottom,
// 22 pixels clear of the footer band. A card 776 high has A = 586.
void ShareSheet::placeColumns(juce::Rectangle<int> content)
{
    const int x = content.getX(), y = content.getY(), cw = content.getWidth(), ch = content.getHeight();
    const int A = std::max(0, ch - 190), top = y + 98;

    // Left column.
    const int x0 = x + 24;
    // `r` is the height left in the column and `cur` the next free y; stackStep takes from the
    // first what is added to the second, so parts shrink instead of running past the column. With
    // room enough the preview card starts 30 below `top`, its label at 246 and the first chip row
    // at 272.
    int r = A, cur = top;
    cur += stackStep(r, 30);
    boxes.previewCard = {x0, cur, 352, stackStep(r, 196)};
    cur += boxes.previewCard.getHeight();
    cur += stackStep(r, 20);
    boxes.previewLabel = {x0, cur, 352, stackStep(r, 16)};
    cur += boxes.previewLabel.getHeight();
    cur += stackStep(r, 10);
    int px = x0, py = cur;
    for (std::size_t i = 0; i < articulationChips.size(); ++i) {
        const int w = articulationChips[i]->idealWidth();
        // Chips wrap within 352 pixels, with 6 between them both ways. With chips 120 wide, the
        // third would start at 252 and end at 372, so it opens the next row. The first chip never
        // wraps, however wide it is.
        if (i > 0 && px + w > x0 + 352) {
            px = x0;
            py += 34;
        }
        articulationChips[i]->setBounds(px, py, w, 28);
        // A row that would reach the footer band stays hidden, so the card holds every chip.
        articulationChips[i]->setVisible(py + 28 <= y + ch - 70);
        px += w + 6;
    }
    const int b = py + 28;
    // The chips were placed without stackStep, so the remaining height is measured again from the
    // bottom of their last row. At A = 586 one row ends at 300 and leaves 286: the cover parts
    // take 120 and the notes get 166. A second row costs the notes 34.
    int m = std::max(0, top + A - b);
    cur = b + stackStep(m, 20);
    boxes.coverLabel = {x0, cur, 352, stackStep(m, 16)};
    cur += boxes.coverLabel.getHeight() + stackStep(m, 10);
    boxes.cover = {x0, cur, 352, stackStep(m, 54)};
    cur += boxes.cover.getHeight() + stackStep(m, 20);
    boxes.notes = {x0, cur, 352, m};

    // Right column.
    const int x1 = x + 428, v = std::max(0, cw - 456), right = x1 + v - 8;
    // The right column starts over with the full height. Its width `v` is the card's less 456, so
    // 744 on a card 1200 wide, and `right` stops 8 short of it as the tag box's inner margin.
    r = A;
    cur = top;
    boxes.nameLabel = {x1, cur, v, stackStep(r, 16)};
    cur += boxes.nameLabel.getHeight() + stackStep(r, 7);
    const int nameH = stackStep(r, 40);
    nameField.setBounds(x1, cur, v, nameH);
    cur += nameH + stackStep(r, 16);
    boxes.drumLabel = {x1, cur, v, stackStep(r, 16)};
    cur += boxes.drumLabel.getHeight() + stackStep(r, 7);
    const int drumH = stackStep(r, 30);
    int dx = x1;
    for (auto& chip : drumChips) {
        // The drum chips stay in one row: each chip and each gap is cut to the room left. With 100
        // pixels and chips 60 wide, the widths are 60, 34 and then 0.
        const int room = x1 + v - dx;
        const int w = std::min(chip->idealWidth(), std::max(room, 0));
        chip->setBounds(dx, cur, w, drumH);
        dx += w + std::min(6, std::max(x1 + v - (dx + w), 0));
    }
    cur += drumH + stackStep(r, 16);
    boxes.tagsLabel = {x1, cur, v, stackStep(r, 16)};
    cur += boxes.tagsLabel.getHeight();
    const int T = cur + stackStep(r, 7);

    boxes.tagChips.clear();
    boxes.tagCrosses.clear();
    px = x1 + 8;
    py = T + 8;
    for (const auto& tag : model.tags) {
        // A tag chip is its text plus 32: 10 before the text, a 16 pixel cross after it and 6 at
        // the end. A chip too wide for the row still stays there when it is the first in it, so no
        // empty row appears. Chips and crosses are added in pairs, in the order of model.tags,
        // which painting relies on.
        const int c = textWidthUp(kFontCaption, upperAscii(tag));
        if (px + c + 32 > right && px != x1 + 8) {
            px = x1 + 8;
            py += 32;
        }
        boxes.tagChips.emplace_back(px, py, c + 32, 26);
        boxes.tagCrosses.emplace_back(px + c + 10, py + 5, 16, 16);
        px += c + 38;
    }
    int fx = px, fy = py;
    // The text field follows the last tag if at least 140 pixels remain, else it gets a row of its
    // own. With 728 pixels inside the box, tags filling 580 leave 148 and the field stays; at 600
    // only 128 are left and it moves down.
    if (right - px < 140 && px != x1 + 8) {
        fx = x1 + 8;
        fy = py + 32;
    }
    tagField.setBounds(fx, fy - 2, std::max(right - fx, 0), 30);
    boxes.tagBox = {x1, T, v, fy - T + 34};

    // Measured from the tag box's real bottom, since each further row pushes the rest down by 32.
    // At A = 586 one tag row leaves 373 pixels and the parts below need 285 with the handle editor
    // closed. Two more rows fit in the spare 88; a third starts shrinking the rights box, the last
    // part in line.
    int q = std::max(0, top + A - (fy + 34));
    cur = fy + 34 + stackStep(q, 6);
    boxes.hintRow = {x1, cur, v, stackStep(q, 24)};
    cur += boxes.hintRow.getHeight();
    boxes.suggestions.clear();
    int sx = x1 + textWidthUp(kFontSmall, "Suggested from the sound:") + 8;
    // Stopping early leaves fewer boxes than words, but box i still belongs to word i, which
    // paintDetails and mouseDown depend on.
    for (const auto& word : model.suggestedTags()) {
        const int w = textWidthUp(kFontCaption, "+ " + upperAscii(word)) + 20;
        if (sx + w > x1 + v) break;  // a chip past the column would cross the card's edge
        boxes.suggestions.emplace_back(sx, boxes.hintRow.getY(), w, 24);
        sx += w + 6;
    }
    cur += stackStep(q, 16);
    boxes.descriptionLabel = {x1, cur, v, stackStep(q, 16)};
    cur += boxes.descriptionLabel.getHeight() + stackStep(q, 7);
    const int descriptionH = stackStep(q, 80);
    descriptionField.setBounds(x1, cur, v, descriptionH);
    cur += descriptionH + stackStep(q, 16);
    boxes.handle = {x1, cur, v, stackStep(q, model.editingHandle ? 86 : 58)};
    cur += boxes.handle.getHeight();
    // Both are emptied first because each layout sets at most one of them, and a leftover box
    // would still take clicks for a control that isn't drawn.
    boxes.change = {};
    boxes.handleCancel = {};
    const int hx = boxes.handle.getX(), hy = boxes.handle.getY(), hw = boxes.handle.getWidth(),
              hh = boxes.handle.getHeight();
    if (model.editingHandle) {
        const int iw = std::max(hw - 28, 0), ix = hx + 14, rh = std::max(hh - 20, 0);
        // Below the 10 pixel margin come an 18 pixel title and a row of at most 32. At the full 86
        // pixels, 66 are usable, the row runs from 28 to 60 and the rest is left for the message.
        const int rowTop = hy + std::min(rh, 18) + 10, rowH = std::min(rh - std::min(rh, 18), 32);
        const int saveW = std::min(iw, saveButton.idealWidth());
        // Filled from the right: Save first, then Cancel if a handle can be kept, then the text
        // field in what remains. `edge` is the left side of the last part placed.
        int edge = ix + iw - saveW;
        saveButton.setBounds(edge, rowTop, saveW, rowH);
        if (model.handleState == 2) {
            const int room = std::max(edge - 8 - ix, 0);
            const int w = std::min(textWidthUp(kFontCaption, "CANCEL") + 8, room);
            boxes.handleCancel = {edge - 8 - w, rowTop, w, rowH};
            edge = boxes.handleCancel.getX();
        }
        handleField.setBounds(ix, rowTop, std::max(edge - 8 - ix, 0), rowH);
    } else {
        const int t = textWidthUp(kFontCaption, "CHANGE");
        boxes.change = {hx + hw - t - 26, hy + hh / 2 - 12, t + 12, 24};
    }
    cur += stackStep(q, 16);
    boxes.rights = {x1, cur, v, stackStep(q, 46)};
}

// Draws the backdrop over the whole component, then the card, its step indicator and the content
// of states 0 and 1. In the other states nothing more is drawn here, and the progress child has
// the full bounds.
void ShareSheet::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const auto content = shareSheetContentBox(W, H);
    const int x = content.getX(), y = content.getY(), cw = content.getWidth(), ch = content.getHeight();
    g.fillAll(communityColour(scrim));
    widgets::paintRoundedBox(g, popup, border, content.toFloat(), static_cast<float>(Theme::get().radiusSheet));
    g.setColour(communityColour(borderSoft));
    g.fillRect(x + 1, y + 75, std::max(cw - 2, 0), 1);
    // On a card of 70 pixels or less the band would start above the card's top. It is one pixel
    // short of the bottom and sides so the border stays visible, and only its lower corners are
    // rounded.
    if (ch > 70) {
        juce::Path band;
        band.addRoundedRectangle(static_cast<float>(x + 1), static_cast<float>(y + ch - 70),
                                 static_cast<float>(std::max(cw - 2, 0)), 69.0f, 19.0f, 19.0f, false, false, true, true);
        g.setColour(communityColour(sheetTop));
        g.fillPath(band);
        g.setColour(communityColour(borderSoft));
        g.fillRect(x + 1, y + ch - 70, std::max(cw - 2, 0), 1);
    }
    // Step indicator: 0 future, 1 current, 2 done.
    const auto s = model.state;
    std::array<int, 3> marks{1, 0, 0};
    // States 2, 5 and 6 all stand at the second step, so a failed send keeps its place there.
    // State 3 is the shared step, and the rest stay at the first.
    if (s == 2 || s == 5 || s == 6) marks = {2, 1, 0};
    else if (s == 3) marks = {2, 2, 1};
    static constexpr std::array<const char*, 3> labels{"DETAILS", "SEND", "SHARED"};
    std::array<int, 3> widths{};
    // 196 is what the steps take besides their labels: 32 before each of the three labels and 50
    // for each of the two connectors. The loop further down advances by the same amounts, so
    // changing one means changing both. The row ends 86 before the card's right edge, 28 clear of
    // the close button.
    int T = 196;
    for (std::size_t i = 0; i < 3; ++i) T += widths[i] = textWidthUp(kFontCaption, labels[i]);
    int sx = x + std::max(0, std::min(W, 1248) - 134) - T;
    // On a narrow card the title ends before the steps rather than running under them.
    paintSheetHeader(g, {x, y, std::clamp(sx - 16 + 24 - x, 0, cw), 76},
                     model.previousId.empty() ? "SHARE TO THE COMMUNITY" : "SHARE A NEW VERSION", {});
    for (std::size_t i = 0; i < 3; ++i) {
        const juce::Rectangle<float> circle(static_cast<float>(sx), static_cast<float>(y + 26), 24, 24);
        const char digit[2] = {static_cast<char>('1' + i), 0};
        g.setFont(widgets::makeFont(kFontInitials));
        if (marks[i] == 2) {
            g.setColour(communityColour(good).withAlpha(static_cast<std::uint8_t>(0x2E)));
            g.fillEllipse(circle);
            g.setColour(communityColour(good).withAlpha(static_cast<std::uint8_t>(0x99)));
            g.drawEllipse(circle.reduced(0.5f), 1.0f);
            paintCheckMark(g, communityColour(good), {static_cast<float>(sx + 6), static_cast<float>(y + 32), 12, 12});
        } else if (marks[i] == 1) {
            g.setColour(communityColour(accent));
            g.fillEllipse(circle);
            g.setColour(communityColour(textBright));
            g.drawText(digit, circle, juce::Justification::centred, false);
        } else {
            g.setColour(communityColour(border));
            g.drawEllipse(circle.reduced(0.5f), 1.0f);
            g.setColour(communityColour(textMuted));
            g.drawText(digit, circle, juce::Justification::centred, false);
        }
        g.setColour(communityColour(marks[i] == 1 ? textBright : textMuted));
        g.setFont(widgets::makeFont(kFontCaption));
        g.drawText(labels[i], sx + 32, y + 28, widths[i] + 2, 20, juce::Justification::centredLeft, false);
        if (i < 2) {
            g.setColour(communityColour(border));
            g.fillRect(sx + 32 + widths[i] + 6, y + 38, 36, 1);
        }
        sx += 32 + widths[i] + 50;
    }

    if (s == 1) {
        paintDetails(g, content);
    } else if (s == 0) {
        g.setColour(communityColour(textMuted));
        g.setFont(widgets::makeFont(kFontBody));
        // The text is centred between the 76 pixel header and the 70 pixel footer. The height is
        // the card's less 146, written here from the component's height, of which the card is 48
        // less.
        g.drawText(juce::String::fromUTF8("Reading the ZEM\xE2\x80\xA6"), x, y + 76, cw, std::max(0, std::min(H, 824) - 194),
                   juce::Justification::centred, false);
    }
}

// Paints the form from the boxes of the last placeColumns call. Clipping to the card keeps parts
// that don't fit from being drawn on the backdrop, and the saved state lifts the clip again on
// return.
void ShareSheet::paintDetails(juce::Graphics& g, juce::Rectangle<int> content)
{
    const int x = content.getX(), y = content.getY(), w = content.getWidth(), h = content.getHeight();
    const auto small = widgets::makeFont(kFontSmall);
    const auto caption = widgets::makeFont(kFontCaption);
    juce::Graphics::ScopedSaveState keep(g);
    g.reduceClipRegion(content);

    paintSidePane(g, x, y + 76, std::max(h - 146, 0), 400);
    paintLabel(g, {x + 24, y + 98, 352, 16}, "HOW OTHERS WILL SEE IT", textMuted);
    // placeColumns leaves the audition box alone; its address goes to the card painter here, and
    // mouseDown tests clicks against the same box.
    paintKitCard(g, boxes.previewCard, 130, model.kitInfo.levels, model.drum, sheetText(model.displayName()),
                 sheetText(kitByline(model)), &boxes.audition, true);
    paintLabel(g, boxes.previewLabel, "PREVIEW HIT", textMuted);
    paintLabel(g, boxes.coverLabel, "COVER", textMuted);

    // The cover panel.
    {
        const auto c = boxes.cover;
        juce::Graphics::ScopedSaveState inside(g);
        g.reduceClipRegion(c);
        g.setColour(communityColour(accentSoft));
        g.fillRoundedRectangle(c.toFloat(), 10.0f);
        g.setColour(communityColour(accent));
        g.drawRoundedRectangle(widgets::outlineBox(static_cast<float>(c.getWidth()), static_cast<float>(c.getHeight()))
                                   .translated(static_cast<float>(c.getX()), static_cast<float>(c.getY())),
                               10.0f, 1.0f);
        // The two lines meet at the middle of the panel. At 54 high, the title is bottom-aligned
        // in 6 to 27 and the second line top-aligned from 29, so they stay together when the panel
        // shrinks.
        const int half = (c.getHeight() + 1) / 2;
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont(kFontCoverTitle));
        g.drawText("Drawn from the sound", c.getX(), c.getY() + 6, c.getWidth(), std::max(half - 6, 0),
                   juce::Justification::centredBottom, false);
        g.setColour(communityColour(textMuted));
        g.setFont(small);
        g.drawText("Its own waveform, as everyone will see it", c.getX(), c.getY() + c.getHeight() / 2 + 2, c.getWidth(),
                   std::max(c.getHeight() - c.getHeight() / 2 - 2, 0), juce::Justification::centredTop, false);
    }

    // What was left out of the public copy.
    const auto sentences = privacyNoteSentences(model.kitInfo.privacyNotes);
    if (!sentences.empty()) {
        const auto n = boxes.notes;
        const int labelH = std::min(n.getHeight(), 16);
        paintLabel(g, {n.getX(), n.getY(), n.getWidth(), labelH}, juce::String::fromUTF8("BEFORE IT\xE2\x80\x99S SENT"),
                   textMuted);
        int r = n.getHeight() - labelH;
        int cur = n.getY() + labelH + stackStep(r, 8);
        g.setColour(communityColour(text));
        g.setFont(small);
        for (const auto& sentence : sentences) {
            // Less than 18 pixels would not hold a line, so the remaining sentences are left out.
            // In notes 166 high, 142 remain below the label and gap: three rows of 36 and a last
            // one of 34, so four sentences at most.
            if (r < 18) break;
            const int row = stackStep(r, 36);
            g.drawFittedText(sheetText(sentence), n.getX(), cur, n.getWidth(), row, juce::Justification::topLeft, 2, 1.0f);
            cur += row;
        }
    }

    auto problemRight = [&](juce::Rectangle<int> box, const std::string& problem) {
        if (problem.empty()) return;
        g.setColour(communityColour(warn));
        g.setFont(small);
        g.drawText(sheetText(problem), box, juce::Justification::centredRight, true);
    };
    paintLabel(g, boxes.nameLabel, "NAME", textMuted);
    // An empty name gets no warning beside its label, so an untouched form does not open with one.
    if (!model.name.empty()) problemRight(boxes.nameLabel, nameProblemText(model.name));
    paintLabel(g, boxes.drumLabel, "DRUM", textMuted);
    paintLabel(g, boxes.tagsLabel, "TAGS", textMuted);
    widgets::paintRoundedBox(g, bgInset, border, boxes.tagBox.toFloat(), 10.0f);

    // Checked against both lists, because the tags can change between the last layout and this
    // paint.
    for (std::size_t i = 0; i < model.tags.size() && i < boxes.tagChips.size(); ++i) {
        const auto c = boxes.tagChips[i].toFloat();
        paintPill(g, {}, kFontCaption, communityColour(text), communityColour(border), communityColour(bgRaised), c);
        g.setColour(communityColour(text));
        g.setFont(caption);
        g.drawText(sheetText(upperAscii(model.tags[i])),
                   juce::Rectangle<float>(c.getX() + 10, c.getY(), std::max(c.getWidth() - 32, 0.0f), c.getHeight()),
                   juce::Justification::centredLeft, false);
        const auto k = boxes.tagCrosses[i].toFloat();
        const float a = std::max(k.getWidth() - 8, 0.0f), b = std::max(k.getHeight() - 8, 0.0f);
        g.setColour(communityColour(textMuted));
        g.drawLine(k.getX() + 4, k.getY() + 4, k.getX() + 4 + a, k.getY() + 4 + b, 1.4f);
        g.drawLine(k.getX() + 4 + a, k.getY() + 4, k.getX() + 4, k.getY() + 4 + b, 1.4f);
    }

    // The problem and the suggestions share one row, and the problem goes first.
    if (!model.tagProblem.empty()) {
        g.setColour(communityColour(warn));
        g.setFont(small);
        g.drawText(sheetText(model.tagProblem), boxes.hintRow, juce::Justification::centredLeft, true);
    } else if (!boxes.suggestions.empty()) {
        g.setColour(communityColour(textMuted));
        g.setFont(small);
        g.drawText("Suggested from the sound:", boxes.hintRow, juce::Justification::centredLeft, false);
        const auto suggested = model.suggestedTags();
        for (std::size_t i = 0; i < suggested.size() && i < boxes.suggestions.size(); ++i) {
            const auto sb = boxes.suggestions[i].toFloat();
            const float hh = std::max(sb.getHeight() - 1, 0.0f);
            juce::Path outline, dashed;
            outline.addRoundedRectangle(sb.getX() + 0.5f, sb.getY() + 0.5f, std::max(sb.getWidth() - 1, 0.0f), hh,
                                        std::min(hh / 2, 99.0f));
            const float dashes[] = {3.0f, 3.0f};
            // The dashed stroke comes out as a shape to be filled, hence fillPath. The half-pixel
            // inset of the outline puts the one pixel line on whole pixels.
            juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
            g.setColour(communityColour(borderBright));
            g.fillPath(dashed);
            g.setColour(communityColour(text));
            g.setFont(caption);
            g.drawText(sheetText("+ " + upperAscii(suggested[i])), sb, juce::Justification::centred, false);
        }
    }

    paintLabel(g, boxes.descriptionLabel, "DESCRIPTION", textMuted);
    problemRight(boxes.descriptionLabel, descriptionProblemText(model.description));

    // The handle panel.
    if (!boxes.handle.isEmpty()) {
        const auto hb = boxes.handle;
        juce::Graphics::ScopedSaveState inside(g);
        g.reduceClipRegion(hb);
        const int hx = hb.getX(), hy = hb.getY(), hw = hb.getWidth(), hh = hb.getHeight();
        widgets::paintRoundedBox(g, sheetTop, borderSoft, hb.toFloat(), 10.0f);
        if (!model.editingHandle) {
            const juce::Rectangle<float> avatar(static_cast<float>(hx + 14), static_cast<float>(hy + hh / 2 - 15), 30, 30);
            g.setColour(drumColour(model.drum));
            g.fillEllipse(avatar);
            g.setColour(communityColour(bgDeep));
            g.setFont(widgets::makeFont(kFontInitials));
            g.drawText(sheetText(handleInitials(model.handle.empty() ? "?" : model.handle)), avatar,
                       juce::Justification::centred, false);
            // The text starts after the 14 pixel margin, the 30 pixel avatar and a gap of 12, and
            // stops 20 short of what the CHANGE box leaves.
            const int tw = std::max(std::max(hw - 56, 0) - boxes.change.getWidth() - 20, 0);
            const int th = std::max(hh - 16, 0);
            g.setColour(communityColour(textBright));
            g.setFont(widgets::makeFont(kFontBody));
            g.drawText(sheetText(model.handleState == 2 ? "Shared as " + model.handle : std::string("Shared under your handle")),
                       hx + 56, hy + 8, tw, th / 2, juce::Justification::centredLeft, true);
            g.setColour(communityColour(textMuted));
            g.setFont(small);
            g.drawText("Your handle. Pick any name you like; your email is never shown.", hx + 56, hy + 8 + th / 2, tw,
                       th - th / 2, juce::Justification::centredLeft, true);
            g.setColour(communityColour(accent));
            g.setFont(caption);
            g.drawText("CHANGE", boxes.change, juce::Justification::centredRight, false);
        } else {
            // The same split as in placeColumns: at 86 high, `a` is 66, `t` 18 and `f` 36, so the
            // message starts at 64, 4 pixels below the field row.
            const int aw = std::max(hw - 28, 0), a = std::max(hh - 20, 0), t = std::min(a, 18), r = a - t,
                      f = std::min(r, 36);
            g.setColour(communityColour(textBright));
            g.setFont(widgets::makeFont(kFontBody));
            g.drawText(model.handleState == 2 ? "Change your handle" : "Choose a handle to share under", hx + 14, hy + 10,
                       aw, t, juce::Justification::centredLeft, true);
            // A problem stored in the model goes first, then what is wrong with the typed text,
            // then the hint. Only the stored one is drawn in the warning colour, so half-typed
            // handles are explained quietly.
            std::string message = model.handleProblem;
            if (message.empty() && !model.handleText.empty()) message = handleProblemText(model);
            if (message.empty()) message = "Pick any name you like; your email is never shown.";
            g.setColour(communityColour(model.handleProblem.empty() ? textMuted : warn));
            g.setFont(small);
            g.drawText(sheetText(message), hx + 14, hy + 10 + t + f, aw, r - f, juce::Justification::centredLeft, true);
            if (boxes.handleCancel.getWidth() >= 1 && boxes.handleCancel.getHeight() >= 1) {
                g.setColour(communityColour(textMuted));
                g.setFont(caption);
                g.drawText("CANCEL", boxes.handleCancel, juce::Justification::centred, false);
            }
        }
    }

    // The rights box.
    if (!boxes.rights.isEmpty()) {
        const auto rb = boxes.rights;
        juce::Graphics::ScopedSaveState inside(g);
        g.reduceClipRegion(rb);
        // Only a picture of a tick box: mouseDown flips rightsConfirmed for a click anywhere in
        // the row.
        paintTickBox(g, model.rightsConfirmed, {static_cast<float>(rb.getX()), static_cast<float>(rb.getY() + 2), 18, 18});
        const int rw2 = std::max(rb.getWidth() - 30, 0), t = std::min(rb.getHeight(), 22);
        g.setColour(communityColour(textBright));
        g.setFont(widgets::makeFont(kFontBody));
        g.drawText("I recorded these samples myself, or I have the right to share them.", rb.getX() + 30, rb.getY(), rw2,
                   t, juce::Justification::centredLeft, true);
        g.setColour(communityColour(textMuted));
        g.setFont(small);
        g.drawText("Everyone can use shared ZEMs in their music. Nobody can sell them as samples.", rb.getX() + 30,
                   rb.getY() + t, rw2, std::min(rb.getHeight() - t, 20), juce::Justification::centredLeft, true);
    }

    // The footer line.
    const int bx = cancelButton.getX();
    // The line runs from 24 inside the card to 16 before the Cancel button, and its width drops to
    // 0 when the buttons leave no room.
    const int lx = std::min(bx - 16, x + 24), lw = std::max(bx - x - 40, 0), ly = y + h - 70;
    const auto code = model.sendProblem();
    const auto summary = sheetText(shareSummaryLine(model));
    g.setFont(small);
    // Problem codes 2 to 5 are spelled out at the right, and the summary is shortened to end 16
    // pixels before them. Any other nonzero code shows only as a disabled share button, with the
    // summary keeping the full width.
    if (code >= 2 && code <= 5) {
        const std::string p = logic::ShareSheetModel::sendProblemText(code);
        const int pw = textWidthUp(kFontSmall, p);
        g.setColour(communityColour(warn));
        g.drawText(sheetText(p), lx + lw - pw - 4, ly, pw + 4, 70, juce::Justification::centredRight, false);
        g.setColour(communityColour(textMuted));
        g.drawText(summary, lx, ly, std::max(lw - pw - 20, 0), 70, juce::Justification::centredLeft, true);
    } else {
        g.setColour(communityColour(textMuted));
        g.drawText(summary, lx, ly, lw, 70, juce::Justification::centredLeft, true);
    }
    (void) w;
}

}  // namespace kv6::ui::community
