// The folder share sheet without a display: the rows view's columns, statuses and drum
// menu answers, the progress lines and their bar, the controls by phase, the tag and handle
// rules, the running texts and the card's geometry.
#include "support/MessagePump.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/FolderSheet.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace folder_sheet_test {

namespace uc = ui::community;
using Model = uc::logic::FolderShareModel;
using Row = uc::logic::FolderShareRow;

// Makes a row as the listing might leave it. Skip 1 means not audio, 2 unreadable, 3 a repeat, 4
// past the file limit and 0 shared. Only skip 1 clears the audio flag, so "notes" counts as no
// audio despite its .wav ending.
Row audioRow(const std::string& name, std::uint8_t skip = 0, bool read = true)
{
    Row r;
    r.path = "/f/" + name + ".wav";
    r.rel = name + ".wav";
    r.name = name;
    r.audio = skip != 1;
    r.skip = skip;
    r.read = read;
    r.seconds = 1.25;
    r.sameAs = uc::kNoRow;
    return r;
}

// Four rows of which two are shared: "notes" is not audio, and "Kick copy" points back to row 0 as
// its original. The totals in the tests below, such as SHARE ALL 2, rest on this mix.
Model formModel()
{
    Model m;
    m.folder = "/home/u/Samples/Drums/My Hits";
    m.name = "My Hits";
    m.drum = "other";
    m.rows = {audioRow("Kick 1"), audioRow("Snare"), audioRow("notes", 1), audioRow("Kick copy", 3)};
    m.rows[3].sameAs = 0;
    m.rows[0].guessedDrum = "kick";
    m.handle = "tester";
    m.handleState = 2;
    return m;
}

TEST(FolderRowsView, ColumnsStatusesAndTheDrumMenuAnswers)
{
    // Columns are laid from the right edge inwards: 700 less a margin of 16 is 684, then 250 for
    // the status, 70 for the length and 120 for the drum. The name takes what is left after the
    // button, 60 to 244.
    const auto c = uc::folderRowColumns(700);
    EXPECT_EQ(c.button, juce::Range<int>(16, 60));
    EXPECT_EQ(c.status, juce::Range<int>(434, 684));
    EXPECT_EQ(c.length, juce::Range<int>(364, 434));
    EXPECT_EQ(c.drum, juce::Range<int>(244, 364));
    EXPECT_EQ(c.name, juce::Range<int>(60, 244));
    // Too narrow for all columns: between the button's end at 60 and the margin at 84 only 24
    // remain. The status gets them and the name drops to nothing, never to a negative length.
    const auto narrow = uc::folderRowColumns(100);
    EXPECT_EQ(narrow.status.getLength(), 24);
    EXPECT_EQ(narrow.name.getLength(), 0);

    Model m = formModel();
    m.rows.push_back(audioRow("Gone", 2));
    m.rows.push_back(audioRow("Late", 4, false));
    // "Late" is both unread and past the limit, and its skip reason wins. "Fresh" is unread with
    // no skip, so it shows as still reading.
    m.rows.push_back(audioRow("Fresh", 0, false));
    m.rows.push_back(audioRow("Odd repeat", 3));
    // An index past the eight rows: the status must fall back to the plain repeat text instead of
    // looking up a name.
    m.rows.back().sameAs = 99;
    const std::vector<std::pair<std::string, int>> expected{
        {"Its own ZEM", ui::good},
        {"Its own ZEM", ui::good},
        {"Skipped \xC2\xB7 not audio", ui::warn},
        {"Skipped \xC2\xB7 same as Kick 1", ui::warn},
        {"Skipped \xC2\xB7 can't be read", ui::warn},
        {"Skipped \xC2\xB7 past the 500-file limit", ui::warn},
        {"Reading\xE2\x80\xA6", ui::textMuted},
        {"Skipped \xC2\xB7 a repeat", ui::warn},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(uc::folderRowStatus(m, m.rows[i]), expected[i]) << i;

    uc::FolderShareHooks hooks;
    std::vector<std::string> played;
    hooks.audition = [&played](const std::string& path) { played.push_back(path); };
    // The view works on this model and keeps a pointer to the hooks, so both are declared before
    // it and outlive it.
    uc::FolderRowsView view(m, &hooks);
    int changes = 0;
    view.onChange = [&changes] { ++changes; };
    view.setSize(700, static_cast<int>(m.rows.size()) * 44);
    // "Every file" then TOMS: every audio row, skipped ones too.
    view.applyDrumChoice(0, 14);
    for (const auto& r : m.rows)
        EXPECT_EQ(r.drum, r.audio ? "tom" : "") << r.name;
    // Answer 2 sets row 1 alone, while 14 above set all the audio rows whichever row the menu was
    // opened on.
    view.applyDrumChoice(1, 2);
    EXPECT_EQ(m.rows[1].drum, "snare");
    view.applyDrumChoice(40, 1);  // a row gone meanwhile
    view.applyDrumChoice(1, 0);   // dismissed
    // Four answers were given, so a view that reported once for each of them would reach four
    // here.
    EXPECT_EQ(changes, 3);
    // Presses: the audition button plays, never for an unreadable row.
    const auto press = [&view](int x, int y) {
        // The position is in the view's coordinates. An x of 30 lies in the button column, 16 to
        // 60, and y divided by the row height of 44 picks the row: 186 falls in row 4, the
        // unreadable "Gone".
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(float(x), float(y)),
                                 {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time(),
                                 juce::Point<float>(float(x), float(y)), juce::Time(), 1, false);
        view.mouseDown(e);
    };
    press(30, 10);
    press(30, 4 * 44 + 10);  // can't be read
    press(30, 99 * 44);      // below the last row
    EXPECT_EQ(played, std::vector<std::string>{"/f/Kick 1.wav"});
    // Painting every kind of row keeps to the view.
    juce::Image image(juce::Image::ARGB, 700, view.getHeight(), true);
    // Draws into memory, so no window is needed. No pixels are compared; the point is that paint
    // gets through all the row kinds, including the repeat whose original is out of range.
    juce::Graphics g(image);
    view.paint(g);
}

TEST(FolderProgressView, StatesTextsAndTheBar)
{
    // One expected look per state. The dot and text colours are kept apart because they differ for
    // a waiting row, which has a border-coloured dot and muted text.
    struct Look {
        std::uint8_t state;
        std::string reason;
        std::string text;
        int dot, colour;
    };
    // State 4 appears twice, since the reason is appended only when there is one. State 9 stands
    // for an unknown value, which must give empty muted text.
    const std::vector<Look> looks{
        {0, "", "Waiting", ui::border, ui::textMuted},
        {1, "", "Making its ZEM", ui::accent, ui::accent},
        {2, "", "Sending 40%", ui::accent, ui::accent},
        {3, "", "Live", ui::good, ui::good},
        {4, "", "Not shared", ui::warn, ui::warn},
        {4, "Too big", "Not shared \xC2\xB7 Too big", ui::warn, ui::warn},
        {5, "", "Not sent", ui::textMuted, ui::textMuted},
        {6, "", "Sent \xC2\xB7 going live", ui::good, ui::good},
        {9, "", "", ui::textMuted, ui::textMuted},
    };
    for (const Look& l : looks) {
        Row r = audioRow("x");
        r.state = l.state;
        r.reason = l.reason;
        // Set for all the states, to show that only the sending text carries the percentage.
        r.percent = 40;
        const auto got = uc::folderMemberLook(r);
        EXPECT_EQ(got.text, l.text) << int(l.state);
        EXPECT_EQ(got.dot, l.dot) << int(l.state);
        EXPECT_EQ(got.colour, l.colour) << int(l.state);
    }
    // For row 2 of a view 1000 wide this comes to x 448 and y 112. Rows are 46 high, so the 6 high
    // bar has 20 above and 20 below it.
    EXPECT_EQ(uc::FolderProgressView::barBox(1000, 2), juce::Rectangle<int>(1000 - 24 - 360 - 176 + 8, 2 * 46 + 20, 160, 6));
    // Even at 0 percent the fill is 6 wide, the same as the bar's height, so that something shows.
    // Half of the 160 wide bar is 80.
    EXPECT_EQ(uc::FolderProgressView::fillWidth(0), 6);
    EXPECT_EQ(uc::FolderProgressView::fillWidth(100), 160);
    EXPECT_EQ(uc::FolderProgressView::fillWidth(50), 80);
}

TEST(FolderShareSheet, ControlsFollowThePhaseAndTheRules)
{
    Model m = formModel();
    int shared = 0, closed = 0, stopped = 0;
    std::vector<bool> includes;
    std::vector<std::string> saved;
    // The hooks here only count or record, so nothing outside the sheet reacts. Where a real
    // caller would change the model, the test does it by hand.
    uc::FolderShareHooks hooks;
    hooks.shareAll = [&shared] { ++shared; };
    hooks.close = [&closed] { ++closed; };
    hooks.stopAfterThese = [&stopped] { ++stopped; };
    hooks.setIncludeSubfolders = [&includes](bool on) { includes.push_back(on); };
    hooks.saveHandle = [&saved](const std::string& h) { saved.push_back(h); };
    uc::FolderShareSheet sheet(m, hooks);
    sheet.setSize(2000, 900);
    EXPECT_EQ(sheet.getName(), "Share a folder to the Community");
    // The card is centred: (2000 - 1280) / 2 is 360 and (900 - 800) / 2 is 50.
    EXPECT_EQ(uc::folderSheetCard(2000, 900), juce::Rectangle<int>(360, 50, 1280, 800));
    EXPECT_EQ(sheet.nameField.getText(), "My Hits");
    EXPECT_TRUE(sheet.rowsViewport.isVisible());
    EXPECT_FALSE(sheet.progressViewport.isVisible());
    EXPECT_EQ(sheet.rowsView.getHeight(), 4 * 44);
    // The rows start 360 inside the card, right of the form, and reach its right edge at 1640.
    // They end at 786, which leaves 64 of the card below them.
    EXPECT_EQ(sheet.rowsViewport.getBounds(), juce::Rectangle<int>(720, 150, 920, 636));
    EXPECT_EQ(sheet.shareAllButton.getButtonText(), "SHARE ALL 2");
    EXPECT_FALSE(sheet.shareAllButton.isEnabled());  // the rights box is not ticked
    // At most the last three parts of the path are shown, so "/home/u" is dropped here, and a
    // single part stands alone.
    EXPECT_EQ(uc::folderFormSubtitle(m.folder), "Samples \xE2\x80\xBA Drums \xE2\x80\xBA My Hits \xC2\xB7 each file becomes its own ZEM");
    EXPECT_EQ(uc::folderFormSubtitle("Solo"), "Solo \xC2\xB7 each file becomes its own ZEM");

    // Boxes are areas the sheet draws itself, not child components, so a press goes to the sheet's
    // mouseDown. The rectangle is read at the moment of the call, which matters because the boxes
    // move with the layout.
    const auto click = [&sheet](juce::Rectangle<int> box) {
        const auto at = box.getCentre().toFloat();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &sheet,
                                 &sheet, juce::Time(), at, juce::Time(), 1, false);
        sheet.mouseDown(e);
    };
    click(sheet.boxes.rights);
    EXPECT_TRUE(m.rightsConfirmed);
    EXPECT_TRUE(sheet.shareAllButton.isEnabled());
    click(sheet.boxes.include);
    EXPECT_EQ(includes, std::vector<bool>{true});
    EXPECT_FALSE(m.includeSubfolders);  // the listing changes it
    sheet.shareAllButton.triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return shared == 1; }, 5000));
    // Chip 5 stands for the model's "other" and chip 3 for "tom", so the chip order is part of
    // what is checked.
    EXPECT_EQ(sheet.drumChips[5]->getToggleState(), true);
    sheet.drumChips[3]->triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return m.drum == "tom"; }, 5000));

    // Tags: a comma commits, a ninth is refused and kept in the field.
    sheet.tagField.setText("dry,", juce::sendNotification);
    EXPECT_TRUE(pumpUntil([&] { return !m.tags.empty(); }, 5000));  // the field tells its change later
    EXPECT_EQ(m.tags, std::vector<std::string>{"dry"});
    EXPECT_TRUE(sheet.tagField.isEmpty());
    // Differs from the kept "dry" only in case, so it counts as a repeat: it is dropped without a
    // message.
    sheet.tagField.setText("DRY");
    sheet.commitTags();
    EXPECT_EQ(m.tags.size(), 1u);
    EXPECT_TRUE(m.tagProblem.empty());
    // Fills the list to its limit directly in the model, so the next commit is the ninth tag.
    m.tags = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
    sheet.tagField.setText("t9");
    sheet.commitTags();
    EXPECT_EQ(m.tagProblem, "A collection can have at most 8 tags.");
    EXPECT_EQ(sheet.tagField.getText(), "t9");
    sheet.commitTags();  // Return on the kept text: the message stays
    EXPECT_FALSE(m.tagProblem.empty());
    // Eight tags fill two rows of chips: the description moves down a row.
    EXPECT_GT(sheet.boxes.tagBox.getHeight(), 31 + 29);

    // The handle: CHANGE opens the field, SAVE twice sends once.
    click(sheet.boxes.change);
    EXPECT_TRUE(m.editingHandle);
    EXPECT_TRUE(sheet.handleField.isVisible());
    EXPECT_EQ(sheet.boxes.handleArea.getHeight(), 74);
    sheet.handleField.setText(" newname ", juce::sendNotification);
    // The model keeps the text as typed, blanks included; trimming happens on submit, which is why
    // "newname" is what gets saved. Wait for the late change message before submitting.
    EXPECT_TRUE(pumpUntil([&] { return m.handleText == " newname "; }, 5000));
    sheet.submitHandle();
    // No answer to the first save has come, so the second submit must not send again.
    sheet.submitHandle();
    EXPECT_EQ(saved, std::vector<std::string>{"newname"});

    // Escape closes; with Shift it does not.
    EXPECT_TRUE(sheet.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(sheet.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    // The hook counts without closing anything, so the sheet stays usable for the steps below.
    EXPECT_EQ(closed, 1);

    // Running: the progress face; presses on the form's boxes change nothing.
    m.phase = 1;
    m.members = {0, 1};
    m.rows[0].state = 2;
    m.rows[0].percent = 30;
    // The model was changed behind the sheet's back, and this call brings the controls and the
    // layout in line with it.
    sheet.syncFromModel();
    EXPECT_FALSE(sheet.nameField.isVisible());
    EXPECT_TRUE(sheet.progressViewport.isVisible());
    EXPECT_TRUE(sheet.stopButton.isEnabled());
    // The height follows the two members, not the four rows: 2 * 46 is 92.
    EXPECT_EQ(sheet.progressView.getHeight(), 2 * 46);
    // This face uses the card's full width and starts 32 lower than the rows did, yet ends at the
    // same 786.
    EXPECT_EQ(sheet.progressViewport.getBounds(), juce::Rectangle<int>(360, 182, 1280, 604));
    // The box was ticked earlier, so a press that still worked would turn this to false.
    const bool rights = m.rightsConfirmed;
    click(sheet.boxes.rights);
    EXPECT_EQ(m.rightsConfirmed, rights);
    sheet.stopButton.triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return stopped == 1; }, 5000));
    // The stop hook only counted, so the test sets the flag itself. The sync then disables the
    // button, so a stop can't be asked for twice.
    m.stopRequested = true;
    sheet.syncFromModel();
    EXPECT_FALSE(sheet.stopButton.isEnabled());
    juce::Image image(juce::Image::ARGB, 2000, 900, true);
    juce::Graphics g(image);
    sheet.paint(g);
}

TEST(FolderShareSheet, RunningTitlesCountsAndTheFooterSummary)
{
    Model m = formModel();
    m.handleState = 2;
    m.members = {0};
    m.phase = 1;
    // With its one member still in state 0 the run counts as under way. The same model reads
    // SHARED once that member reaches state 3.
    EXPECT_EQ(uc::folderRunTitle(m), "SHARING MY HITS");
    EXPECT_EQ(uc::folderRunSubtitle(m), "1 ZEM \xC2\xB7 a collection by tester");
    EXPECT_EQ(uc::folderRunNote(m), "This keeps going if you close it, and picks up again next time Kolvaren opens.");
    m.rows[0].state = 3;
    EXPECT_EQ(uc::folderRunTitle(m), "SHARED MY HITS");
    EXPECT_EQ(uc::folderRunNote(m), "Every ZEM of this folder has been sent.");
    m.members = {0, 1};
    // The model still holds the name "tester", but in this state the subtitle leaves it out.
    m.handleState = 1;
    EXPECT_EQ(uc::folderRunSubtitle(m), "2 ZEMs \xC2\xB7 a collection");

    // A single file takes the singular wording in both halves of the line.
    Model one;
    one.rows = {audioRow("Only")};
    EXPECT_EQ(uc::folderSummaryLine(one), "1 file \xC2\xB7 1 will be shared as its own ZEM");
    EXPECT_EQ(uc::folderSummaryLine(formModel()), "4 files \xC2\xB7 2 will be shared as their own ZEMs");
    Model reading = formModel();
    // "notes" is left out of the count, leaving three audio rows. Two are read, so the one in hand
    // is the third.
    reading.rows[1].read = false;
    EXPECT_EQ(uc::folderSummaryLine(reading), "4 files \xC2\xB7 reading 3 of 3\xE2\x80\xA6");
}

}  // namespace folder_sheet_test
}  // namespace kv6::test
