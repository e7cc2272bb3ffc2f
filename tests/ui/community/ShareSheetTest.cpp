// The one-kit share sheet without a display: its texts, its layout as numbers, its
// painters rendered into images, and what its fields, chips, keys and clicks do to the
// model and the hooks.
#include "ui/community/CommunityPaint.h"
#include "ui/community/LiveNoteCard.h"
#include "ui/community/SendProgress.h"
#include "ui/community/ShareService.h"
#include "ui/community/ShareSheet.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace kv6::test {
namespace share_sheet_test {

namespace uc = kv6::ui::community;
using uc::logic::PrivacyNote;
using uc::logic::ShareSheetModel;
using uc::SendFigures;

using ShareSheetPaint = WidgetTest;
using ShareSheetBehaviour = WidgetTest;

// A kit read and ready to share, in the form state.
ShareSheetModel formModel()
{
    // The tests start from this model and change only what they need. State 1 is the form.
    // Changing a value here shifts texts and tag results expected further down, such as the
    // summary line, the byline and the suggestion picked in the mouse test.
    ShareSheetModel m;
    m.state = 1;
    m.kitInfo.kitName = "Garage";
    m.kitInfo.fileBytes = 12'400'000;
    m.kitInfo.sampleCount = 48;
    m.kitInfo.articulations = {{1, "hit"}, {2, "rim"}};
    // 64 levels of 128, the middle of the byte range, so the card has wave art to draw. The limits
    // test replaces them with none and with 512.
    m.kitInfo.levels.assign(64, 128);
    // Order matters: with "dry" and "warm" already tags, the first suggestion still on offer is
    // "punchy", which the mouse test expects.
    m.kitInfo.suggestions = {"dry", "punchy", "warm", "bright"};
    m.folderName = "Kits";
    m.name = "Garage";
    m.drum = "snare";
    // State 2 means a handle exists, so the byline names it. In state 1 the byline says "by you"
    // and the handle panel has no CANCEL.
    m.handleState = 2;
    m.handle = "drum beats";
    // Without this the SHARE button is disabled, so a test that wants it off clears the flag
    // itself.
    m.rightsConfirmed = true;
    return m;
}

// Counts and collects what the sheet asks of its hooks. The lambdas capture this object by
// pointer, so it must stay alive and in place for as long as one of them may be called.
struct Recorded {
    int sends = 0, closes = 0;
    std::vector<unsigned> auditions;
    std::vector<std::string> saved;
    uc::ShareSheetHooks hooks()
    {
        uc::ShareSheetHooks h;
        h.send = [this] { ++sends; };
        h.close = [this] { ++closes; };
        h.audition = [this](unsigned a) { auditions.push_back(a); };
        h.saveHandle = [this](const std::string& s) { saved.push_back(s); };
        // A constant clock keeps whatever is painted from the time the same on each run. Tests
        // that need time to pass replace this hook.
        h.now = [] { return std::uint64_t{10'000}; };
        return h;
    }
};

// Checks the three pure functions behind the send panel: status text, time left and percent. No
// component is involved, so the rows spell out sent bytes, total bytes, start time and current
// time directly.
TEST(ShareSheetTexts, StatusLineAndTimeLeft)
{
    // The figures are, in order, the phase, the slow flag, bytes sent, bytes in all and the start
    // time in ms. A start of 0 means not started.
    struct Row {
        SendFigures f;
        std::uint64_t now;
        const char* status;
        const char* left;
    };
    // Megabytes are decimal and rounded: 999,999 bytes read as 1 and 3,400,000 as 3, but a total
    // that isn't zero shows at least 1, as 400,000 does. Time left is the remaining bytes over the
    // average rate so far: 2,000,000 bytes in 2,000 ms is 1,000 per ms, so 57,600,000 left gives
    // 57.6 s, shown as 60. From 60 s on it counts in minutes, and under 5 s it says a few seconds.
    const Row rows[] = {
        {{3, false, 999'999, 3'400'000, 1}, 1, "1 of 3 MB", ""},
        {{3, false, 0, 400'000, 1}, 5'000, "0 of 1 MB", ""},
        {{3, false, 0, 0, 1}, 5'000, "Getting it ready", ""},              // 0 of 0 bytes
        {{3, false, 5'000'000, 3'000'000, 1}, 5'000, "5 of 3 MB", ""},      // more sent than in all
        {{0, false, 0, 0, 0}, 0, "Getting it ready", ""},
        {{5, false, 10, 10, 1}, 9'000, "Live in a minute or two", ""},
        {{5, true, 10, 10, 1}, 9'000, "It's taking longer than usual. It goes live on its own.", ""},
        // 1 MB in the first 1.9 s: too early; at 2.0 s a time shows.
        {{3, false, 1'000'000, 2'000'000, 1'000}, 2'900, "1 of 2 MB", ""},
        {{3, false, 1'000'000, 2'000'000, 1'000}, 3'000, "1 of 2 MB", "A few seconds left"},
        // 1,000 bytes per ms, with the rest giving 57.6 s, 60 s, 90 s and 4.9 s.
        {{3, false, 2'000'000, 59'600'000, 1'000}, 3'000, "2 of 60 MB", "About 60 seconds left"},
        {{3, false, 2'000'000, 62'000'000, 1'000}, 3'000, "2 of 62 MB", "About 1 minute left"},
        {{3, false, 2'000'000, 92'000'000, 1'000}, 3'000, "2 of 92 MB", "About 2 minutes left"},
        {{3, false, 2'000'000, 6'900'000, 1'000}, 3'000, "2 of 7 MB", "A few seconds left"},
        // A clock that went back below the start shows no time rather than a wrapped one.
        {{3, false, 2'000'000, 92'000'000, 9'000}, 3'000, "2 of 92 MB", ""},
        {{3, false, 2'000'000, 92'000'000, 0}, 3'000, "2 of 92 MB", ""},  // no start yet
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        EXPECT_EQ(uc::sendStatusLine(r.f), r.status);
        EXPECT_EQ(uc::sendTimeLeft(r.f, r.now), r.left);
        // The rows include 0 of 0 bytes and 5,000,000 of 3,000,000, so these bounds cover both a
        // zero total and a count that overshoots it.
        EXPECT_GE(uc::sendPercent(r.f), 0);
        EXPECT_LE(uc::sendPercent(r.f), 100);
    }
    // In phase 3 a zero total gives 0 rather than a division by zero, 9 of 3 is held at 100, and 1
    // of 3 gives 33.
    EXPECT_EQ(uc::sendPercent({3, false, 5, 0, 1}), 0);
    EXPECT_EQ(uc::sendPercent({3, false, 9, 3, 1}), 100);
    EXPECT_EQ(uc::sendPercent({3, false, 3, 3, 1}), 100);
    EXPECT_EQ(uc::sendPercent({3, false, 1, 3, 1}), 33);
    // Outside phase 3 the bytes don't count: phase 2 is 0 even with 3 of 3 sent, and phase 4 is
    // 100 even with no bytes at all.
    EXPECT_EQ(uc::sendPercent({2, false, 3, 3, 1}), 0);
    EXPECT_EQ(uc::sendPercent({4, false, 0, 0, 0}), 100);
}

// Covers the small text helpers of the sheet. The expected strings hold UTF-8 bytes as escapes, so
// the comparison doesn't depend on the encoding the compiler assumes for the source.
TEST(ShareSheetTexts, SummaryLineInitialsJoinAndByline)
{
    struct Summary {
        std::uint64_t bytes;
        std::uint32_t samples;
        const char* folder;
        const char* expected;
    };
    // Rounding turns at the half: 1,499,999 bytes are 1 MB and 1,500,000 are 2 MB. 400,000 is
    // lifted to 1 MB, while a true zero stays 0. An empty folder name drops the whole "From" part,
    // and a single sample takes the singular. The limit of 2,147,483,648 bytes reads 2147 MB
    // because the megabytes are decimal.
    const Summary summaries[] = {
        {12'400'000, 48, "Kits", "From Kits \xE2\x80\xBA Garage \xC2\xB7 48 samples \xC2\xB7 12 MB of the 2 GB limit"},
        {400'000, 1, "", "1 sample \xC2\xB7 1 MB of the 2 GB limit"},
        {1'499'999, 2, "", "2 samples \xC2\xB7 1 MB of the 2 GB limit"},
        {1'500'000, 2, "", "2 samples \xC2\xB7 2 MB of the 2 GB limit"},
        {0, 0, "", "0 samples \xC2\xB7 0 MB of the 2 GB limit"},
        {2'147'483'648ull, 1, "", "1 sample \xC2\xB7 2147 MB of the 2 GB limit"},
    };
    for (const auto& s : summaries) {
        auto m = formModel();
        m.kitInfo.fileBytes = s.bytes;
        m.kitInfo.sampleCount = s.samples;
        m.folderName = s.folder;
        EXPECT_EQ(uc::shareSummaryLine(m), s.expected);
    }
    // In state 0 the kit is still being read, so the line stays empty even though this model has
    // its figures filled in.
    auto reading = formModel();
    reading.state = 0;
    EXPECT_EQ(uc::shareSummaryLine(reading), "");

    // Takes the first character of up to two words, upper-cased, and passes over a word that
    // doesn't start with a letter or digit: "_x yes" gives only "Y", and "_beats" gives nothing.
    // Leading spaces don't count as a word. Bytes that aren't valid UTF-8 are passed over too,
    // while a two-byte letter counts as one character, so "été ok" gives "ÉO".
    const std::pair<const char*, const char*> initials[] = {
        {"drum beats", "DB"}, {"  lo fi kit", "LF"}, {"_beats", ""}, {"9th wave", "9W"}, {"", ""},
        {"_x yes", "Y"}, {"\xFF\xFE zed", "Z"}, {"\xC3\xA9t\xC3\xA9 ok", "\xC3\x89O"}, {"?", ""},
    };
    // The character type locale decides how the C library classifies and upper-cases letters
    // beyond ASCII. It belongs to the whole process and isn't put back here, so tests that run
    // later in the same process see it too.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    for (const auto& [handle, expected] : initials)
        EXPECT_EQ(uc::handleInitials(handle), expected) << handle;

    // An empty list must give an empty string, and there is no comma before the "and".
    EXPECT_EQ(uc::joinWithAnd({}), "");
    EXPECT_EQ(uc::joinWithAnd({"a"}), "a");
    EXPECT_EQ(uc::joinWithAnd({"a", "b"}), "a and b");
    EXPECT_EQ(uc::joinWithAnd({"a", "b", "c"}), "a, b and c");

    auto m = formModel();
    EXPECT_EQ(uc::kitByline(m), "by drum beats \xC2\xB7 2 articulations");
    // State 1 wins over the handle text, which is still "drum beats" in the model: the byline
    // falls back to "by you".
    m.handleState = 1;
    m.kitInfo.articulations.resize(1);
    EXPECT_EQ(uc::kitByline(m), "by you \xC2\xB7 1 articulation");
}

// Notes are grouped by their number: 0 for folder names, 1 for email addresses, 2 for old import
// details. Each group that occurs makes one sentence.
TEST(ShareSheetTexts, PrivacyNoteSentencesWithTheirPlurals)
{
    struct Row {
        std::vector<PrivacyNote> notes;
        std::vector<std::string> expected;
    };
    // Repeated labels merge into one. The plural goes by the label, not by how often it came: a
    // single "tag" becomes "tags", while "description" and "instrument name" stay singular, as do
    // unknown labels such as "a". Sentences follow the order of the numbers, so in the last row
    // folder names come first although the email notes were given first. Within a sentence the
    // labels keep the order they arrived in.
    const Row rows[] = {
        {{}, {}},
        {{{"sample name", 0}, {"sample name", 0}, {"tag", 0}, {"description", 1}},
         {"Folder names from this computer are left out of the sample names and tags.",
          "Email addresses are left out of the description."}},
        {{{"legacy import details", 2}}, {"Old import details that name this computer are left out."}},
        {{{"a", 0}, {"b", 0}, {"c", 0}}, {"Folder names from this computer are left out of the a, b and c."}},
        {{{"layer name", 1}, {"articulation name", 1}, {"dynamic group name", 0}, {"instrument name", 0}},
         {"Folder names from this computer are left out of the dynamic group names and instrument name.",
          "Email addresses are left out of the layer names and articulation names."}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(uc::privacyNoteSentences(r.notes), r.expected);
}

// An empty caption stands for no button at all; the panel test relies on the same rule to see the
// button hidden.
TEST(ShareSheetTexts, TheViewButtonByState)
{
    struct Row {
        std::uint8_t state, action;
        const char* originalId;  // null: no refusal
        const char* caption;
    };
    // State 6 goes by the error action, 1 to try again and 3 to sign in, and other states ignore
    // that action, as the rows with state 2 or 1 and action 1 show. State 5 offers VIEW only with
    // an original to open, so an empty id counts the same as no refusal. State 3 needs no outcome
    // for its caption.
    const Row rows[] = {
        {6, 1, nullptr, "TRY AGAIN"}, {6, 3, nullptr, "SIGN IN"}, {6, 0, nullptr, ""},
        {5, 0, "abc123", "VIEW"},     {5, 0, "", ""},             {5, 0, nullptr, ""},
        {3, 0, nullptr, "VIEW IT"},   {2, 1, nullptr, ""},        {1, 1, nullptr, ""},
    };
    for (const auto& r : rows) {
        ShareSheetModel m;
        m.state = r.state;
        m.errorAction = r.action;
        // A null id leaves the outcome itself unset, so the caption must be worked out without
        // assuming that either optional holds a value.
        if (r.originalId != nullptr) {
            m.outcome.emplace();
            m.outcome->refusal.emplace();
            m.outcome->refusal->originalId = r.originalId;
        }
        EXPECT_EQ(uc::viewButtonCaption(m), r.caption) << int(r.state) << " " << int(r.action);
    }
}

// Positions are written as sums of the card's origin and an offset, so a failure shows which of
// the two moved.
TEST_F(ShareSheetBehaviour, LayoutAsNumbers)
{
    // The card is at most 1200 by 776 and centred: (1920 - 1200) / 2 = 360 and (1080 - 776) / 2 =
    // 152. A smaller window leaves 24 px on each side, so 700 gives 652. At 40 by 30 the margins
    // exceed the window, and the size stops at 0 about the centre instead of going negative.
    EXPECT_EQ(uc::shareSheetContentBox(1920, 1080), juce::Rectangle<int>(360, 152, 1200, 776));
    EXPECT_EQ(uc::shareSheetContentBox(700, 500), juce::Rectangle<int>(24, 24, 652, 452));
    EXPECT_EQ(uc::shareSheetContentBox(40, 30), juce::Rectangle<int>(20, 15, 0, 0));

    auto m = formModel();
    Recorded rec;
    // The sheet works on this same model object, which is why later edits to m show up after a
    // refresh. The model has to outlive the sheet.
    uc::ShareSheet sheet(m, rec.hooks());
    // A new size makes JUCE call resized(), which fills the boxes and places the child components.
    // Before that there is no layout to read.
    sheet.setSize(700, 500);
    // The column takes the card's width less 456, so 652 leaves 196. It starts 428 px into the
    // card, which leaves 28 px on its right.
    EXPECT_EQ(sheet.boxes.tagBox.getWidth(), 196);  // the right column
    EXPECT_EQ(sheet.boxes.nameLabel, juce::Rectangle<int>(24 + 428, 24 + 98, 196, 16));
    EXPECT_EQ(sheet.closeButton->getBounds(), juce::Rectangle<int>(24 + 652 - 58, 24 + 21, 34, 34));
    // The footer is laid out from the right: SHARE ends 24 px inside the card, and CANCEL ends 10
    // px before SHARE begins.
    EXPECT_EQ(sheet.shareButton.getRight(), 24 + 652 - 24);
    EXPECT_EQ(sheet.cancelButton.getRight(), sheet.shareButton.getX() - 10);
    EXPECT_EQ(sheet.shareButton.getY(), 24 + 452 - 55);

    sheet.setSize(1920, 1080);
    // For the large window this gives 788 for the column's left edge, 744 for its width and 1524
    // for the right limit, 8 px inside the tag box.
    const int x1 = 360 + 428, v = 1200 - 456, right = x1 + v - 8;
    // Tag chips wrap, and the tag field needs 140 px on the last row.
    m.tags = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    // Changing the model doesn't notify the sheet. This call reads the model again and lays the
    // sheet out, so it has to follow each direct edit before boxes or buttons are checked.
    sheet.rebuildArtChips();
    // This is a reference into the sheet, so another layout changes what it shows.
    const auto& chips = sheet.boxes.tagChips;
    ASSERT_EQ(chips.size(), 8u);
    EXPECT_EQ(chips[0].getPosition(), juce::Point<int>(x1 + 8, sheet.boxes.tagBox.getY() + 8));
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // Widths are measured with the same function and font the sheet uses, on the upper-cased
        // text, so the check holds whatever the font's metrics are.
        const int c = uc::textWidthUp(uc::kFontCaption, uc::upperAscii(m.tags[i]));
        // The 32 px beyond the text hold 10 px before the cross, the cross of 16 and 6 after it.
        // Painting and hit testing both depend on the cross lying inside its chip.
        EXPECT_EQ(chips[i].getWidth(), c + 32);
        EXPECT_EQ(sheet.boxes.tagCrosses[i], juce::Rectangle<int>(chips[i].getX() + c + 10, chips[i].getY() + 5, 16, 16));
        EXPECT_LE(chips[i].getRight(), right);
        // The 6 px gap applies only within a row. A chip that wrapped starts over at the left, so
        // its neighbour's right edge says nothing about it.
        if (i > 0 && chips[i].getY() == chips[i - 1].getY()) {
            EXPECT_EQ(chips[i].getX(), chips[i - 1].getRight() + 6);
        }
    }
    const auto field = sheet.tagField.getBounds();
    const auto& last = chips.back();
    // The field sits 2 px higher than the chips of its row, hence the offset in the comparison.
    // Which branch runs depends on the text widths: either the field shares the last row with at
    // least 140 px left, or it starts a row of its own.
    if (field.getY() + 2 == last.getY())
        EXPECT_GE(right - field.getX(), 140);
    else
        EXPECT_EQ(field.getX(), x1 + 8);
    EXPECT_EQ(field.getRight(), right);
    // The box ends 34 px below the top of the last row, whether that row holds chips or only the
    // field.
    EXPECT_EQ(sheet.boxes.tagBox.getBottom(), field.getY() + 2 + 34);

    // Long tags put one chip on each row; the box grows by 32 px a row and pushes the rest.
    const int oneRow = sheet.boxes.descriptionLabel.getY();
    m.tags = {"abcdefghijklmnopqrstuvwx", "bcdefghijklmnopqrstuvwxy", "cdefghijklmnopqrstuvwxyz"};
    // Only the width changes. The height stays 1080, so the card's top stays at 152 and the
    // description label can be compared with its earlier position. The resize also lays out the
    // new tags, so no separate refresh is needed.
    sheet.setSize(700, 1080);
    // The card starts at 350 - 326 = 24, so the limit is 24 + 428 + 196 - 8 = 640.
    const int narrowRight = (700 / 2 - 652 / 2) + 428 + 196 - 8;
    EXPECT_EQ(sheet.boxes.tagChips[1].getX(), sheet.boxes.tagChips[0].getX());
    EXPECT_EQ(sheet.boxes.tagChips[1].getY(), sheet.boxes.tagChips[0].getY() + 32);
    EXPECT_EQ(sheet.tagField.getBounds().getRight(), narrowRight);
    EXPECT_GT(sheet.boxes.descriptionLabel.getY(), oneRow);

    // The send panel's button row, with and without VIEW IN MY SHARES.
    for (const bool myShares : {false, true}) {
        auto hooks = rec.hooks();
        // Setting the hook is what brings the button out; nothing in the model says whether it
        // should show.
        if (myShares) hooks.viewMyShares = [] {};
        ShareSheetModel sending = formModel();
        sending.state = 2;
        uc::ShareSheet s(sending, hooks);
        s.setSize(1920, 1080);
        // In state 2 the send panel takes over, and the form's SHARE button must be hidden so that
        // it can't be pressed during a send.
        const auto& p = s.progress;
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(p.mySharesButton.isVisible(), myShares);
        EXPECT_EQ(p.closeButton.getY(), 152 + 776 - 55);
        EXPECT_EQ(p.closeButton.getHeight(), 40);
        if (myShares) {
            // The card's right edge is 360 + 1200 = 1560. With two buttons CLOSE moves left of
            // VIEW IN MY SHARES; alone it takes the outer place.
            EXPECT_EQ(p.mySharesButton.getRight(), 1560 - 24);
            EXPECT_EQ(p.closeButton.getRight(), p.mySharesButton.getX() - 10);
        } else {
            EXPECT_EQ(p.closeButton.getRight(), 1560 - 24);
        }
        EXPECT_FALSE(p.viewButton.isVisible());
        EXPECT_FALSE(s.shareButton.isVisible());
    }
}

// Equal within the rounding of a translucent colour painted onto a transparent image.
bool near(juce::Colour a, juce::Colour b)
{
    // Each channel may differ by 2 steps of 255: 46 and 48 match, 46 and 49 don't. JUCE keeps ARGB
    // pixels multiplied by their alpha, so a translucent colour read back can be slightly off.
    const auto d = [](std::uint8_t p, std::uint8_t q) { return std::abs(int(p) - int(q)) <= 2; };
    return d(a.getAlpha(), b.getAlpha()) && d(a.getRed(), b.getRed()) && d(a.getGreen(), b.getGreen())
           && d(a.getBlue(), b.getBlue());
}

juce::Image render(const std::function<void(juce::Graphics&)>& paint, int w, int h)
{
    // The last argument clears the image. The checks for alpha 0 rely on it, because a pixel that
    // no painter touched must read as transparent.
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

// Probes a few pixels for the painters where coverage matters, and compares recorded paths for
// those where the exact shape matters.
TEST_F(ShareSheetPaint, PaintersInImages)
{
    // Wave art: fill alpha 0.3 is alpha byte 76; silence is a thin band about the middle.
    const juce::Colour white(0xFFFFFFFF);
    auto full = render([&](juce::Graphics& g) {
        uc::paintWaveArt(g, std::vector<std::uint8_t>(16, 255), white, {0, 0, 100, 40}, 0.3f);
    }, 100, 40);
    EXPECT_EQ(full.getPixelAt(50, 20).getAlpha(), 76);
    // The middle of a 40 px box falls between rows 19 and 20, so both must carry some paint. Rows
    // 17 and 22 must have none, and the rows between are left open for soft edges.
    auto silent = render([&](juce::Graphics& g) {
        uc::paintWaveArt(g, std::vector<std::uint8_t>(16, 0), white, {0, 0, 100, 40}, 0.3f);
    }, 100, 40);
    EXPECT_GT(silent.getPixelAt(50, 19).getAlpha(), 0);
    EXPECT_GT(silent.getPixelAt(50, 20).getAlpha(), 0);
    EXPECT_EQ(silent.getPixelAt(50, 17).getAlpha(), 0);
    EXPECT_EQ(silent.getPixelAt(50, 22).getAlpha(), 0);
    // An empty list is not the same as silence: here not even the thin band is drawn.
    auto none = render([&](juce::Graphics& g) { uc::paintWaveArt(g, {}, white, {0, 0, 100, 40}, 0.3f); }, 100, 40);
    EXPECT_EQ(none.getPixelAt(50, 20).getAlpha(), 0);

    // A pill whose outline has alpha 0 draws nothing without a fill.
    auto pill = render([&](juce::Graphics& g) {
        uc::paintPill(g, {}, uc::kFontCaption, white, juce::Colour(0x00FF0000), std::nullopt, {2, 2, 60, 20});
    }, 64, 24);
    // ASSERT ends the test at the first painted pixel; EXPECT could report up to 1,536 of them.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(pill.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;

    // The drum dot and the tick box's corner.
    auto chip = recordWith([](juce::Graphics& g) { uc::paintDrumChip(g, "kick", juce::Colours::black, {10, 20, 80, 22}); });
    // The dot is 7 px wide, starts 8.25 px into the chip and is centred on its height: 20 + 11 -
    // 3.5 = 27.5.
    EXPECT_PATH(chip, ellipsePath({10 + 8.25f, 20 + 11 - 3.5f, 7, 7}));
    auto tick = recordWith([](juce::Graphics& g) { uc::paintTickBox(g, false, {0, 0, 18, 18}); });
    EXPECT_PATH(tick, roundedRectPath({0, 0, 18, 18}, 4.2f));
    EXPECT_STREQ(uc::drumChipCaption("perc"), "PERC");
    // A kit without a drum is captioned PERC and coloured neutral. "cymbal" has no colour of its
    // own here and shares the ride lane's.
    EXPECT_STREQ(uc::drumChipCaption(""), "PERC");
    EXPECT_EQ(uc::drumColour(""), dark(ui::neutral));
    EXPECT_EQ(uc::drumColour("cymbal"), dark(ui::laneRide));
}

// The sheet painted whole: the card, its bands and header line, the step marks by state,
// and nothing outside the card even for kit reads at their limits.
TEST_F(ShareSheetPaint, TheSheetByStateAndAtItsLimits)
{
    const int W = 1920, H = 1080, x = 360, y = 152, cw = 1200, ch = 776;
    // 196 is the width of the step row without its captions: three marks of 32 px and two gaps of
    // 50. Adding the three caption widths gives the whole row.
    int T = 196;
    std::array<int, 3> starts{};
    for (const char* label : {"DETAILS", "SEND", "SHARED"}) T += uc::textWidthUp(uc::kFontCaption, label);
    // The row is set from the right and ends 1114 px into the card, that is 28 px before the close
    // button. The left end therefore moves with the caption widths and can't be written as a
    // constant.
    int sx = x + (1248 - 134) - T;
    {
        int i = 0;
        for (const char* label : {"DETAILS", "SEND", "SHARED"}) {
            starts[static_cast<std::size_t>(i++)] = sx;
            // One step is the mark, its caption and the gap to the next one, the same parts that
            // make up the total above.
            sx += 32 + uc::textWidthUp(uc::kFontCaption, label) + 50;
        }
    }
    struct Row {
        std::uint8_t state;
        std::array<char, 3> marks;  // d done, c current, f future
    };
    // Reading the kit and filling in the form both count as DETAILS. States 5 and 6, a refusal and
    // an error, stay on SEND, so only state 3 reaches SHARED.
    const Row rows[] = {{0, {'c', 'f', 'f'}}, {1, {'c', 'f', 'f'}}, {2, {'d', 'c', 'f'}},
                        {3, {'d', 'd', 'c'}}, {5, {'d', 'c', 'f'}}, {6, {'d', 'c', 'f'}}};
    for (const auto& r : rows) {
        auto m = formModel();
        m.state = r.state;
        m.errorText = "The Community is not available.";
        Recorded rec;
        uc::ShareSheet sheet(m, rec.hooks());
        sheet.setSize(W, H);
        // At scale 1 a pixel in the image is a pixel in the layout, so the offsets can be used
        // directly as probe positions.
        const auto image = sheet.createComponentSnapshot(sheet.getLocalBounds(), true, 1.0f);
        writePng(image, "share-sheet-state-" + juce::String(int(r.state)));
        {
            // The small window is only written to an image and its visible children printed;
            // nothing is asserted about it. Its own block ends the second sheet before the checks
            // on the large one go on.
            uc::ShareSheet small(m, rec.hooks());
            small.setSize(700, 500);
            writePng(small.createComponentSnapshot(small.getLocalBounds(), true, 1.0f),
                     "share-sheet-state-" + juce::String(int(r.state)) + "-700x500");
            juce::String rects;
            for (auto* child : small.getChildren())
                if (child->isVisible()) rects << " [" << child->getName() << " " << child->getBounds().toString() << "]";
            std::cout << "geometry share-sheet-state-" << int(r.state) << "-700x500:" << rects << "\n";
        }
        SCOPED_TRACE(int(r.state));
        // The scrim is translucent, so it needs the tolerant comparison. The two lines after it
        // are compared exactly.
        EXPECT_TRUE(near(image.getPixelAt(10, 10), dark(ui::scrim)));
        EXPECT_EQ(image.getPixelAt(x + 1, y + 75), dark(ui::borderSoft));   // header line
        EXPECT_EQ(image.getPixelAt(x + 600, y + ch - 70), dark(ui::borderSoft));  // footer line
        for (std::size_t i = 0; i < 3; ++i) {
            // 4 px into the mark at mid height is inside its fill but clear of its centre.
            const auto probe = image.getPixelAt(starts[i] + 4, y + 38);
            if (r.marks[i] == 'c') EXPECT_EQ(probe, dark(ui::accent)) << i;
            else if (r.marks[i] == 'f') EXPECT_EQ(probe, dark(ui::popup)) << i;
            else EXPECT_TRUE(near(probe, dark(ui::popup).overlaidWith(dark(ui::good).withAlpha(std::uint8_t(0x2E))))) << i;
        }
    }

    // Kit reads at their limits: everything stays inside the card.
    for (const int levels : {0, 512}) {
        ShareSheetModel m = formModel();
        std::string longName;
        // Each turn adds one character of two bytes, so the name has 256 characters in 512 bytes.
        // Code that counts bytes as characters would measure it wrongly.
        for (int i = 0; i < 256; ++i) longName += "\xC3\xA9";
        m.kitInfo.kitName = longName;
        m.name = longName;
        // The shift needs the unsigned 64-bit literal, because 2^31 doesn't fit a 32-bit int.
        m.kitInfo.fileBytes = 1ull << 31;
        m.kitInfo.sampleCount = 1;
        m.kitInfo.levels.assign(static_cast<std::size_t>(levels), 255);
        m.kitInfo.articulations.clear();
        // Ids start at 1, and the empty names force the fallback caption made from the id, as in
        // "ART 7".
        for (std::uint32_t i = 0; i < 256; ++i) m.kitInfo.articulations.push_back({i + 1, ""});
        const char* labels[] = {"instrument name", "collection", "description", "authoring tool", "drum type",
                                "tag", "layer name", "articulation name", "dynamic group name", "sample name"};
        // The remainder spreads the ten labels over the three kinds of note, 0, 1 and 2, so all
        // three sentences are needed at once.
        for (int i = 0; i < 10; ++i)
            m.kitInfo.privacyNotes.push_back({labels[i], static_cast<std::uint8_t>(i % 3)});
        m.tags = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
        Recorded rec;
        uc::ShareSheet sheet(m, rec.hooks());
        sheet.setSize(W, H);
        // A chip is made for each articulation even if there is no room for it. The ones that
        // don't fit are hidden, which is why the check at the end looks at visible chips only.
        EXPECT_EQ(sheet.articulationChips.size(), 256u);
        const auto image = sheet.createComponentSnapshot(sheet.getLocalBounds(), true, 1.0f);
        writePng(image, "share-sheet-limits-" + juce::String(levels));
        // Walks along the outside of the card's four edges, touching every third pixel to keep the
        // run short. Paint from the long name or the many chips that leaves the card would replace
        // the scrim there.
        for (int px = 0; px < W; px += 3) {
            ASSERT_TRUE(near(image.getPixelAt(px, y - 1), dark(ui::scrim))) << px;
            ASSERT_TRUE(near(image.getPixelAt(px, y + ch + 1), dark(ui::scrim))) << px;
        }
        for (int py = 0; py < H; py += 3) {
            ASSERT_TRUE(near(image.getPixelAt(x - 1, py), dark(ui::scrim))) << py;
            ASSERT_TRUE(near(image.getPixelAt(x + cw + 1, py), dark(ui::scrim))) << py;
        }
        for (const auto& chip : sheet.articulationChips)
            if (chip->isVisible()) {
                // The footer line lies 70 px above the card's bottom, and a visible chip must end
                // at or above it.
                EXPECT_LE(chip->getBottom(), y + ch - 70);
            }
    }
}

// One long session on a single sheet and model. Each part starts from what the one before left
// behind, so the resets between parts matter as much as the checks.
TEST_F(ShareSheetBehaviour, FieldsChipsKeysAndClicks)
{
    auto m = formModel();
    Recorded rec;
    uc::ShareSheet sheet(m, rec.hooks());
    sheet.setSize(1920, 1080);
    EXPECT_EQ(sheet.nameField.getText(), "Garage");  // filled once as the form opens
    EXPECT_TRUE(sheet.nameField.isVisible());
    EXPECT_EQ(sheet.getTitle(), "Share to the Community");

    // Typed input beyond the field limits is cut.
    struct Limit {
        juce::TextEditor* field;
        int limit;
    };
    // insertTextAtCaret goes through the editor's input filter, as typing does, while setText
    // bypasses it. Inserting 40 characters too many therefore tests the limit itself.
    for (const auto& [field, limit] : {Limit{&sheet.nameField, 256}, Limit{&sheet.descriptionField, 2200},
                                       Limit{&sheet.handleField, 160}, Limit{&sheet.tagField, 64}}) {
        field->setText({}, false);
        field->insertTextAtCaret(juce::String::repeatedString("x", limit + 40));
        EXPECT_EQ(field->getTotalNumChars(), limit) << field->getName();
        field->setText({}, false);
    }
    // The loop left the name field empty, so the name is put back with a change message. JUCE
    // delivers that message through the message loop, so the model has the name only after
    // pumping.
    sheet.nameField.setText("Garage", true);
    pumpMessages(50);
    EXPECT_EQ(m.name, "Garage");

    // Commas commit tags; three commas add nothing and clear the field; nine pasted keep eight.
    m.tags.clear();
    m.tagProblem.clear();
    // The comma is noticed in the field's change callback, which also comes through the message
    // loop, so the tag isn't there until the messages are pumped.
    sheet.tagField.insertTextAtCaret("dry,");
    pumpMessages(50);
    EXPECT_EQ(m.tags, std::vector<std::string>{"dry"});
    EXPECT_TRUE(sheet.tagField.isEmpty());
    sheet.tagField.insertTextAtCaret(",,,");
    pumpMessages(50);
    EXPECT_EQ(m.tags.size(), 1u);
    EXPECT_TRUE(m.tagProblem.empty());
    EXPECT_TRUE(sheet.tagField.isEmpty());
    // There is no comma here, so nothing commits by itself and commitTags is called directly. The
    // "!" makes the tag invalid: the problem is set and the text stays.
    sheet.tagField.insertTextAtCaret("b!d");
    sheet.commitTags();
    EXPECT_EQ(m.tagProblem, "A tag is up to 24 letters, digits, spaces or hyphens.");
    EXPECT_EQ(sheet.tagField.getText(), "b!d");  // kept for mending
    sheet.tagField.clear();
    m.tags.clear();
    // The earlier problem is still set and must be replaced. Eight tags are taken, the ninth is
    // refused, and this time the field is emptied, unlike after an invalid tag.
    sheet.tagField.insertTextAtCaret("a1,a2,a3,a4,a5,a6,a7,a8,a9");
    pumpMessages(50);
    EXPECT_EQ(m.tags.size(), 8u);
    EXPECT_EQ(m.tagProblem, "A ZEM can have at most 8 tags.");
    EXPECT_TRUE(sheet.tagField.isEmpty());
    m.tags = {"dry"};
    m.tagProblem.clear();
    sheet.rebuildArtChips();

    // Drum chips set the drum and are toggled by the refresh.
    sheet.drumChips[0]->onClick();
    EXPECT_EQ(m.drum, "kick");
    EXPECT_TRUE(sheet.drumChips[0]->getToggleState());
    EXPECT_FALSE(sheet.drumChips[1]->getToggleState());

    // Articulation chips: captions, the chosen one marked, kept across refreshes.
    ASSERT_EQ(sheet.articulationChips.size(), 2u);
    EXPECT_EQ(sheet.articulationChips[1]->getButtonText(), "RIM");
    // The model stores the articulation's id, not its place in the list: the chip at index 1
    // carries id 2, and the audition hook gets the same id.
    sheet.articulationChips[1]->onClick();
    EXPECT_EQ(m.articulation, 2u);
    EXPECT_EQ(rec.auditions, std::vector<unsigned>{2});
    // With an unchanged list the refresh must keep the same button objects, so the pointer stays
    // good and the mark isn't lost.
    auto* kept = sheet.articulationChips[1].get();
    sheet.rebuildArtChips();
    EXPECT_EQ(sheet.articulationChips[1].get(), kept);
    EXPECT_TRUE(kept->getToggleState());
    EXPECT_FALSE(sheet.articulationChips[0]->getToggleState());
    // Without a name the caption comes from the id, 7, and not from the position, which would give
    // 3. The choice survives the longer list because it goes by id.
    m.kitInfo.articulations.push_back({7, ""});
    sheet.rebuildArtChips();
    ASSERT_EQ(sheet.articulationChips.size(), 3u);
    EXPECT_EQ(sheet.articulationChips[2]->getButtonText(), "ART 7");
    EXPECT_TRUE(sheet.articulationChips[1]->getToggleState());

    // SHARE sends only without a problem, checked again at the click.
    m.rightsConfirmed = false;
    sheet.rebuildArtChips();
    EXPECT_FALSE(sheet.shareButton.isEnabled());
    // A disabled button wouldn't call its handler, but calling it directly does. It must check the
    // rights again for itself and leave the send count at 0.
    sheet.shareButton.onClick();
    EXPECT_EQ(rec.sends, 0);
    m.rightsConfirmed = true;
    sheet.rebuildArtChips();
    EXPECT_TRUE(sheet.shareButton.isEnabled());
    sheet.shareButton.onClick();
    EXPECT_EQ(rec.sends, 1);

    // Escape closes; with a modifier it is not the sheet's.
    EXPECT_TRUE(sheet.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(rec.closes, 1);
    EXPECT_FALSE(sheet.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(rec.closes, 1);
    EXPECT_FALSE(sheet.keyPressed(juce::KeyPress('a')));

    // CHANGE opens the handle field; Return in it submits once, trimmed; a bad handle sends nothing.
    sheet.mouseDown(mouseAt(sheet, sheet.boxes.change.getCentre().toFloat()));
    EXPECT_TRUE(m.editingHandle);
    EXPECT_TRUE(sheet.handleField.isVisible());
    EXPECT_EQ(sheet.handleField.getText(), "drum beats");
    EXPECT_FALSE(sheet.boxes.handleCancel.isEmpty());
    sheet.handleField.setText("  new name ", true);
    pumpMessages(30);
    // The model keeps the text exactly as typed, spaces included. Trimming happens only on
    // submitting, so typing a space isn't undone under the caret.
    EXPECT_EQ(m.handleText, "  new name ");
    sheet.handleField.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessages(30);
    // The first submit marks the handle as being saved, and this one must be ignored while that
    // mark is set. Otherwise the name would be in the list twice.
    sheet.submitHandle();  // a second submit while the save is in flight
    EXPECT_EQ(rec.saved, std::vector<std::string>{"new name"});
    // Clearing the mark stands in for a finished save. If it stayed set, it alone would block the
    // next submit and the empty handle would go untested.
    m.savingHandle = false;
    sheet.handleField.setText("", true);
    pumpMessages(30);
    sheet.submitHandle();
    EXPECT_EQ(rec.saved.size(), 1u);
    // With no handle yet there is no CANCEL in the handle panel.
    m.handleState = 1;
    sheet.rebuildArtChips();
    EXPECT_TRUE(sheet.boxes.handleCancel.isEmpty());
    m.handleState = 2;
    m.editingHandle = false;
    sheet.rebuildArtChips();
    EXPECT_FALSE(sheet.handleField.isVisible());
}

// Painted areas can overlap as far as the hit test is concerned, so its order decides. This test
// fixes that order one box at a time.
TEST_F(ShareSheetBehaviour, TheMouseHitOrder)
{
    auto m = formModel();
    m.tags = {"dry", "warm"};
    Recorded rec;
    uc::ShareSheet sheet(m, rec.hooks());
    sheet.setSize(1920, 1080);
    sheet.createComponentSnapshot(sheet.getLocalBounds());  // the card painter writes the audition box
    ASSERT_FALSE(sheet.boxes.audition.isEmpty());

    // Each box in turn over one spot: the first in the order wins.
    const juce::Rectangle<int> spot(5, 5, 10, 10);
    // The values are in hit order, and the loop depends on it: boxes before the current one are
    // empty, while it and all later ones share the spot. For change, audition and rights are
    // empty, and the other four compete for the click.
    enum { audition, rights, change, cancel, cross, suggestion };
    for (int first = audition; first <= suggestion; ++first) {
        auto& b = sheet.boxes;
        m.editingHandle = false;
        m.rightsConfirmed = false;
        m.tags = {"dry", "warm"};
        m.tagProblem.clear();
        rec.auditions.clear();
        b.audition = first <= audition ? spot : juce::Rectangle<int>();
        b.rights = first <= rights ? spot : juce::Rectangle<int>();
        b.change = first <= change ? spot : juce::Rectangle<int>();
        b.handleCancel = first <= cancel ? spot : juce::Rectangle<int>();
        // The cross is the second one, so it removes the second tag, "warm", and leaves "dry".
        b.tagCrosses = {juce::Rectangle<int>(), first <= cross ? spot : juce::Rectangle<int>()};
        // The first suggestion box stands for the first suggestion that isn't a tag yet. "dry" is
        // taken, so a click adds "punchy" at the end.
        b.suggestions = {first <= suggestion ? spot : juce::Rectangle<int>()};
        m.articulation = 2;
        sheet.mouseDown(mouseAt(sheet, {10, 10}));
        SCOPED_TRACE(first);
        // For cancel none of the expected values change, and that is the proof: had the click
        // fallen through to the cross or the suggestion, the tags would differ.
        EXPECT_EQ(rec.auditions.size(), first == audition ? 1u : 0u);
        EXPECT_EQ(m.rightsConfirmed, first == rights);
        EXPECT_EQ(m.editingHandle, first == change);
        const auto tags = first == cross ? std::vector<std::string>{"dry"}
                          : first == suggestion ? std::vector<std::string>{"dry", "warm", "punchy"}
                                                : std::vector<std::string>{"dry", "warm"};
        EXPECT_EQ(m.tags, tags);
        // Lays out again from the model, which replaces the boxes set by hand before the next
        // turn.
        sheet.resized();
    }
    // Outside the form state a click does nothing.
    m.state = 2;
    // The box is put under the pointer on purpose, so only the state can be what stops the click.
    sheet.boxes.rights = spot;
    sheet.mouseDown(mouseAt(sheet, {10, 10}));
    EXPECT_FALSE(m.rightsConfirmed);
}

// Takes one panel through its states on the same button, whose action must follow the model at the
// moment of the click.
TEST_F(ShareSheetBehaviour, TheSendPanelButtonsAndTimer)
{
    auto m = formModel();
    m.state = 6;
    m.errorAction = 1;
    int tries = 0, signIns = 0;
    std::vector<std::string> opened;
    Recorded rec;
    auto hooks = rec.hooks();
    hooks.tryAgain = [&] { ++tries; };
    hooks.signIn = [&] { ++signIns; };
    hooks.openKit = [&](const std::string& id) { opened.push_back(id); };
    uc::ShareSheet sheet(m, hooks);
    sheet.setSize(700, 500);
    // A reference, so the caption and visibility read below are those after the latest refresh.
    auto& view = sheet.progress.viewButton;
    EXPECT_EQ(view.getButtonText(), "TRY AGAIN");
    EXPECT_TRUE(view.isVisible());
    view.onClick();
    m.errorAction = 3;
    sheet.rebuildArtChips();
    EXPECT_EQ(view.getButtonText(), "SIGN IN");
    view.onClick();
    // With no action to offer the view button goes away, but CLOSE has to stay as the way out.
    m.errorAction = 0;
    sheet.rebuildArtChips();
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(sheet.progress.closeButton.isVisible());
    m.state = 5;
    m.outcome.emplace();
    m.outcome->refusal.emplace();
    m.outcome->refusal->originalId = "orig1";
    sheet.rebuildArtChips();
    view.onClick();
    // The refusal with "orig1" is still in the outcome, so getting "live1" shows that the state
    // picks the id, not whichever id happens to be set.
    m.state = 3;
    m.outcome->zemId = "live1";
    sheet.rebuildArtChips();
    view.onClick();
    sheet.progress.closeButton.onClick();
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(opened, (std::vector<std::string>{"orig1", "live1"}));
    EXPECT_EQ(rec.closes, 1);
    EXPECT_TRUE(sheet.progress.isVisible());
    m.state = 1;
    sheet.rebuildArtChips();
    EXPECT_FALSE(sheet.progress.isVisible());
}

// The sending step draws the status line and the time left from the session and the
// `now` hook, and the sheet's timer repaints only while sending.
TEST_F(ShareSheetBehaviour, TheSendingStepFollowsTheClock)
{
    auto m = formModel();
    m.state = 2;
    m.phase = 3;
    m.bytesSent = 999'999;
    m.bytesTotal = 3'400'000;
    m.uploadStartMs = 1'000;
    std::uint64_t now = 1'000;
    auto hooks = Recorded().hooks();
    hooks.now = [&] { return now; };
    uc::ShareSheet sheet(m, hooks);
    sheet.setSize(1920, 1080);
    // Moves the clock first and paints afterwards. The recording is the only place where the new
    // time can have an effect.
    auto at = [&](std::uint64_t t) {
        now = t;
        return record(sheet.progress);
    };
    auto early = at(2'900);  // 1.9 s in: no time yet
    EXPECT_NE(early.findText("1 of 3 MB"), nullptr);
    EXPECT_NE(early.findText("SENDING"), nullptr);
    EXPECT_EQ(early.findText("Aboutsecondsleft"), nullptr);
    // 999,999 bytes in 3 s, 2,400,001 left: about 7.2 s, shown as about 5 seconds.
    auto later = at(4'000);
    EXPECT_NE(later.findText("About 5 seconds left"), nullptr);
    auto back = at(500);  // a clock below the start shows no time
    // Looks through every run for "left", so a time in any wording would be caught, not just the
    // one expected earlier.
    for (const auto* run : back.textRuns())
        EXPECT_FALSE(run->text.contains("left")) << run->text;
    EXPECT_NE(later.findText("You can close this. Sending carries on in the background."), nullptr);
    // Phase 5 follows the upload: the heading changes to SENT, and the slow flag swaps the usual
    // sentence for the longer one.
    m.slow = true;
    m.phase = 5;
    auto slow = at(9'000);
    EXPECT_NE(slow.findText("SENT"), nullptr);
    bool longer = false;
    for (const auto* run : slow.textRuns())
        longer = longer || run->text.contains("takinglongerthanusual");
    EXPECT_TRUE(longer);
}

}  // namespace share_sheet_test
}  // namespace kv6::test

namespace kv6::test {
namespace share_notes_test {

namespace uc = kv6::ui::community;
using Card = uc::LiveNoteCard;

TEST(ShareNotes, TextsQueueAndCardLines)
{
    uc::ShareNote live;
    // A new note counts as nothing shared, as the end of the next test shows, so this has to be
    // cleared before the note can say that something is live.
    live.nothingShared = false;
    live.name = "Maple";
    EXPECT_EQ(uc::shareNoteText(live), "Maple is live");
    auto going = live;
    going.folder = true;
    going.pending = true;
    EXPECT_EQ(uc::shareNoteText(going), "Maple is going live");
    // Nothing shared outranks pending: the note still has its pending flag, yet the text says it
    // wasn't shared.
    auto failed = going;
    failed.nothingShared = true;
    EXPECT_EQ(uc::shareNoteText(failed), "Maple wasn't shared");

    // Five keys keep four, newest first; the same key replaces the older note, unseen again;
    // a note without a key is dropped.
    std::vector<uc::ShareNote> queue;
    for (int i = 1; i <= 5; ++i) {
        uc::ShareNote n = live;
        n.key = "share:" + std::to_string(i);
        uc::queueShareNote(queue, n);
    }
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue[0].key, "share:5");
    EXPECT_EQ(queue[3].key, "share:2");
    // The queue is now 5, 4, 3, 2, so this marks the old note of share:3. The new one also arrives
    // marked, and the result must still be unseen, because queueing clears the flag.
    queue[2].seen = true;
    uc::ShareNote again = live;
    again.key = "share:3";
    again.seen = true;
    again.name = "Later";
    uc::queueShareNote(queue, again);
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue[0].key, "share:3");
    EXPECT_EQ(queue[0].name, "Later");
    EXPECT_FALSE(queue[0].seen);
    // The old share:3 was taken out before the new one went to the front, so the order is 3, 5, 4,
    // 2 and nothing falls off the end.
    EXPECT_EQ(queue[1].key, "share:5");
    uc::queueShareNote(queue, live);  // no key
    EXPECT_EQ(queue[0].key, "share:3");
    auto changed = queue[0];
    changed.seen = true;
    EXPECT_FALSE(changed == queue[0]);  // the card takes a note again when its seen flag changed

    struct Row {
        Card::Note note;
        const char* title;
        const char* line;
    };
    // The noun follows the total and the verb follows the live count, hence "1 of 2 ZEMs is" and
    // "0 of 1 ZEM are". When all are live the numbers go, and the total chooses "it" or "them".
    // Some missing without anything pending still reads as live, with the count kept. Nothing
    // shared overrides all of this.
    const Row rows[] = {
        {{false, false, "Maple", "snare", {}, 0, 0, false, true}, "Maple is live", "Everyone can get it now."},
        {{true, true, "Kits", "kick", {}, 1, 2, true, true}, "Kits wasn't shared", "See why and what you can do."},
        {{false, true, "Kits", "kick", {}, 1, 2, true, true}, "Kits is going live", "1 of 2 ZEMs is live so far."},
        {{false, true, "Kits", "kick", {}, 2, 3, false, true}, "Kits is live", "2 of 3 ZEMs are live."},
        {{false, true, "Kits", "kick", {}, 1, 1, false, true}, "Kits is live", "Everyone can get it now."},
        {{false, true, "Kits", "kick", {}, 2, 2, false, true}, "Kits is live", "Everyone can get them now."},
        {{false, true, "Kits", "kick", {}, 0, 1, true, true}, "Kits is going live", "0 of 1 ZEM are live so far."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Card::titleOf(r.note), r.title);
        EXPECT_EQ(Card::lineOf(r.note), r.line);
    }
}


// The editor's runs of the notes, one tick per row: what arrives, whether the library view
// shows (and the community page is in front, and the card is visible), and the queue, the
// card and the Library tab's mark after it.
TEST(ShareNotes, SyncRunsKeepTheQueueTheCardAndTheLibraryMark)
{
    struct Row {
        std::vector<const char*> arriving;  // keys; "" a note without a key
        bool showing, community, cardVisible;
        std::vector<const char*> queue;  // keys after the run, newest first
        const char* card;                // the card's key, "" none
        std::vector<bool> seen;
        bool marked;
        const char* why;
    };
    // The rows are one continuous story: each starts with the queue, card and mark left by the row
    // before, so a row can't be moved or removed alone. Becoming seen and leaving the queue take
    // separate runs: a visible run marks the first note, and the next hidden run removes it.
    const Row rows[] = {
        {{"share:1"}, false, false, false, {"share:1"}, "share:1", {false}, true, "a share ends while the page is hidden"},
        {{}, false, false, false, {"share:1"}, "share:1", {false}, true, "hidden: the mark stays"},
        {{"share:2", "", "share:3", "share:4", "share:5"}, false, false, false,
         {"share:5", "share:4", "share:3", "share:2"}, "share:5", {false, false, false, false}, true, "four newest, keyless dropped"},
        {{"share:3"}, false, false, false, {"share:3", "share:5", "share:4", "share:2"}, "share:3", {false, false, false, false},
         true, "the same key replaces the older note"},
        {{}, true, false, true, {"share:3", "share:5", "share:4", "share:2"}, "share:3", {true, false, false, false}, true,
         "shown: the first note becomes seen"},
        {{}, true, false, true, {"share:3", "share:5", "share:4", "share:2"}, "share:3", {true, false, false, false}, true,
         "the card takes the seen copy"},
        {{}, false, false, false, {"share:5", "share:4", "share:2"}, "share:5", {false, false, false}, true,
         "hidden: the seen note goes"},
        {{}, true, false, false, {"share:5", "share:4", "share:2"}, "share:5", {false, false, false}, true,
         "the card not visible: nothing seen"},
        {{"share:6", "share:7"}, true, true, false, {"share:5", "share:4", "share:2"}, "share:5", {false, false, false}, true,
         "the community page in front drops what arrives"},
    };
    uc::LiveNotes notes;
    // Bit 1 belongs to another tab. The Library is the fourth tab, so its mark is bit 3, value 8,
    // and only that bit may change.
    int mask = 2;  // another tab's mark stays
    int cardChanges = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<uc::ShareNote> arriving;
        for (const char* key : r.arriving) {
            uc::ShareNote n;
            n.nothingShared = false;
            n.key = key;
            n.name = std::string("Kit ") + key;
            n.seen = true;  // producers' flag is not the editor's
            arriving.push_back(n);
        }
        uc::LiveNoteRun run;
        run.libraryShowing = r.showing;
        run.communityInFront = r.community;
        run.cardChanged = [&] { ++cardChanges; };
        run.cardVisible = [&] { return r.cardVisible; };
        const int before = mask;
        // The return value reports a change of the mask, not of the queue. A run that takes in
        // notes while the mark is already set returns false.
        const bool changed = uc::syncLiveNotes(notes, std::move(arriving), run, 4, mask);
        EXPECT_EQ(changed, before != mask);
        std::vector<std::string> keys, wanted(r.queue.begin(), r.queue.end());
        std::vector<bool> seen;
        for (const auto& n : notes.queue) {
            keys.push_back(n.key);
            seen.push_back(n.seen);
        }
        EXPECT_EQ(keys, wanted);
        EXPECT_EQ(seen, r.seen);
        EXPECT_EQ(notes.onCard ? notes.onCard->key : std::string(), r.card);
        EXPECT_EQ((mask & 8) != 0, r.marked);
        EXPECT_EQ(mask & 2, 2);
    }
    // The card is filled again only when the first note changed, its seen flag included.
    EXPECT_EQ(cardChanges, 5);

    // Every note seen and the page hidden: queue and card empty, the mark gone.
    uc::LiveNoteRun shown;
    shown.libraryShowing = true;
    shown.cardVisible = [] { return true; };
    // Three notes are left, and each turn uses up one: the shown run marks the first as seen, and
    // the default run, which counts as hidden, drops it. cardChanged isn't set in either, so the
    // sync has to manage without it.
    for (int i = 0; i < 3; ++i) {
        (void) uc::syncLiveNotes(notes, {}, shown, 4, mask);
        (void) uc::syncLiveNotes(notes, {}, uc::LiveNoteRun{}, 4, mask);
    }
    EXPECT_TRUE(notes.queue.empty());
    EXPECT_FALSE(notes.onCard);
    EXPECT_EQ(mask, 2);
    // Fewer than four tabs: no mark.
    uc::ShareNote one;
    one.key = "share:9";
    // The mark needs a fourth tab. With three the mask stays 0 and the result is false, even
    // though an unseen note arrived.
    int three = 0;
    EXPECT_FALSE(uc::syncLiveNotes(notes, {one}, uc::LiveNoteRun{}, 3, three));
    EXPECT_EQ(three, 0);
    EXPECT_EQ(uc::cardNoteOf(one).name, "");
    // The key is all that was set, so these are the defaults: not shared, no name. The conversion
    // itself turns on shown, without which the card ignores clicks.
    EXPECT_TRUE(uc::cardNoteOf(one).notShared);
    EXPECT_TRUE(uc::cardNoteOf(one).shown);
}

using LiveNoteCardTest = WidgetTest;

// Calls the mouse handlers directly, with points chosen just inside and just outside each area.
TEST_F(LiveNoteCardTest, CloseBoxAndViewHits)
{
    Card card;
    card.setSize(420, 64);
    int opens = 0, dismissals = 0;
    card.onOpen = [&] { ++opens; };
    card.onDismiss = [&] { ++dismissals; };
    // The box spans 384 to 408 and is centred on the height: (64 - 24) / 2 = 20.
    EXPECT_EQ(card.closeBox(), juce::Rectangle<int>(420 - 36, 20, 24, 24));
    const int t = uc::textWidthUp(uc::kFontCaption, "VIEW");
    // VIEW is its text plus 16 px over the full height. It ends at 378, which leaves 6 px before
    // the close box.
    EXPECT_EQ(card.viewBounds(), juce::Rectangle<int>(420 - t - 58, 0, t + 16, 64));
    card.mouseUp(mouseAt(card, {100, 30}));
    EXPECT_EQ(opens, 0);  // nothing on show
    card.note.shown = true;
    card.note.name = "Maple";
    card.mouseUp(mouseAt(card, {100, 30}));
    card.mouseUp(mouseAt(card, card.viewBounds().getCentre().toFloat()));
    card.mouseUp(mouseAt(card, {420 - 24, 32}));
    // A JUCE rectangle doesn't include its right edge, so 408 is already outside the close box and
    // counts as a click on the card.
    card.mouseUp(mouseAt(card, {420 - 12, 32}));  // just right of the close box
    card.mouseUp(mouseAt(card, {500, 32}));       // released outside the card
    // The three opens are the card's body, VIEW and the point beside the close box. The release at
    // 500 adds nothing, and the earlier click came before the note was shown.
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(dismissals, 1);
    card.mouseMove(mouseAt(card, {420 - 30, 30}));
    EXPECT_TRUE(card.closeHovered);
    // Leaving the card must clear the hover, since no further move event would arrive to do it.
    card.mouseExit(mouseAt(card, {0, 0}));
    EXPECT_FALSE(card.closeHovered);
    const auto image = card.createComponentSnapshot(card.getLocalBounds(), true, 1.0f);
    writePng(image, "live-note-card");
    // A note without art: a flat line across the art square's middle (at y0 + 16.5, half
    // on each of two rows), nothing above it.
    EXPECT_NE(image.getPixelAt(29, 32), image.getPixelAt(29, 25));
    EXPECT_EQ(image.getPixelAt(29, 25), image.getPixelAt(29, 22));
}

}  // namespace share_notes_test
}  // namespace kv6::test
