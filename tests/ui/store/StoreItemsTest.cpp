// What the store's cards and detail draw for a library, recorded: the action button's
// face and label for every download state, the chips with widths from the same font
// measure, the download bar and the play button.
#include "ui/store/StoreItems.h"

#include "RecordingContext.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;

// The state and the installed flag are set independently, so a test can build an installed library
// whose progress is Idle, or one that failed on top of an earlier install. With the defaults the
// library is neither installed nor downloadable.
logic::StoreItem itemIn(std::uint8_t state, int percent = 0, int retry = 0, bool installed = false,
                        bool downloadable = false)
{
    logic::StoreItem item;
    item.progress.state = state;
    item.progress.percent = percent;
    item.progress.retryInSeconds = retry;
    item.installed = installed;
    item.library.downloadable = downloadable;
    return item;
}

// Each row goes through two steps: actionFaceFor picks the kind and label, then paintActionFace
// draws that result and the recorded operations are checked for colour. A wrong choice and a wrong
// paint therefore fail at different lines.
TEST(StoreItems, ActionFaceFollowsTheState)
{
    const juce::String tick = juce::String::fromUTF8("INSTALLED \xE2\x9C\x93");
    struct Row {
        logic::StoreItem item;
        bool hovered;
        ActionFace::Kind kind;
        juce::String label;
    };
    // Hover changes the face only for an installed library, whether that comes from the Installed
    // state or from the flag under Idle; the hovered Downloading and unavailable rows stay
    // neutral. The Failed row also has the flag set and still reads RETRY, so the failure wins
    // over the installed look. Waiting shows its countdown for 16 seconds left and plain RETRYING
    // at 0.
    const std::vector<Row> rows = {
        {itemIn(PackProgress::Queued), false, ActionFace::Neutral, "QUEUED"},
        {itemIn(PackProgress::Downloading, 42), true, ActionFace::Neutral, "DOWNLOADING 42%"},
        {itemIn(PackProgress::Waiting, 10, 16), false, ActionFace::Neutral, "RETRY IN 16S"},
        {itemIn(PackProgress::Waiting, 10, 0), false, ActionFace::Neutral, "RETRYING"},
        {itemIn(PackProgress::Installing, 100), false, ActionFace::Neutral, "INSTALLING"},
        {itemIn(PackProgress::Installed, 100), false, ActionFace::Success, tick},
        {itemIn(PackProgress::Installed, 100), true, ActionFace::Accent, "RE-DOWNLOAD"},
        {itemIn(PackProgress::Failed, 0, 0, true), false, ActionFace::Error, "RETRY"},
        {itemIn(PackProgress::Idle, 0, 0, true), false, ActionFace::Success, tick},
        {itemIn(PackProgress::Idle, 0, 0, true), true, ActionFace::Accent, "RE-DOWNLOAD"},
        {itemIn(PackProgress::Idle, 0, 0, false, true), false, ActionFace::Accent, "DOWNLOAD"},
        {itemIn(PackProgress::Idle), true, ActionFace::Neutral, "NOT READY YET"},
    };
    const Theme& theme = Theme::get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const ActionFace face = actionFaceFor(row.item, row.hovered);
        EXPECT_EQ(face.kind, row.kind);
        EXPECT_EQ(face.label, row.label);
        // The face's fill and text, recorded; the neutral one in the caller's entry.
        test::RecordingContext rec;
        juce::Graphics g(rec);
        paintActionFace(g, 24, 336, 300, 36, face, 2);
        // The tick maps to no character in the record's glyph reading: its run is found by
        // the label's first word.
        const auto runs = rec.textRuns();
        // Must hold before runs[0] is read. ASSERT leaves the whole test, so the rows after a
        // failing one are not run.
        ASSERT_EQ(runs.size(), 1u) << rec.dump();
        const auto* text = runs[0];
        EXPECT_TRUE(text->text.startsWith(row.label.upToFirstOccurrenceOf(" ", false, false))) << rec.dump();
        // This table and the two fill tables below are indexed by the face's kind, so their
        // entries must keep the enum's order: neutral, accent, success, error.
        const int textRole[] = {textMuted, onAccent, good, bad};
        EXPECT_EQ(text->colour(), theme.colour(textRole[row.kind]));
        const int fillRole[] = {bgRaised, accent, good, bad};
        // -1 marks an opaque fill. The other two are alpha bytes: 0x1f is 31 of 255, about 12 %,
        // and 0x24 is 36 of 255, about 14 %.
        const int fillAlpha[] = {-1, -1, 0x1f, 0x24};
        // The cast selects the byte overload of withAlpha; a plain int would be ambiguous with the
        // float one.
        const juce::Colour fill = fillAlpha[row.kind] < 0 ? theme.colour(fillRole[row.kind])
                                                          : theme.colour(fillRole[row.kind]).withAlpha(
                                                                static_cast<juce::uint8>(fillAlpha[row.kind]));
        EXPECT_FALSE(rec.inColour(fill).empty()) << rec.dump();
    }
}

TEST(StoreItems, ChipsInOrderUntilOneDoesNotFit)
{
    // Has to equal the font the chips are painted with, since the expected positions below are
    // computed from it.
    const juce::Font font = widgets::makeFont({10.5f, 800, 1.5f});
    const auto width = [&](const char* text) {
        // 24 px of padding in total, then rounded up: text 30.2 px wide gives a 55 px chip.
        return static_cast<int>(std::ceil(widgets::textWidth(font, text).width + 24.0f));
    };
    const Theme& theme = Theme::get();
    {
        test::RecordingContext rec;
        juce::Graphics g(rec);
        // 1000 px is ample for five chips, so width is not what ends the row at three. Repeated
        // tags are not merged: VINTAGE appears twice.
        paintTagChips(g, 352, 100, 1000, {"room-control", "Vintage", "vintage", "vintage", "dubstep"});
        const auto runs = rec.textRuns();
        ASSERT_EQ(runs.size(), 3u) << rec.dump();
        EXPECT_EQ(runs[0]->text, "ROOM");
        EXPECT_EQ(runs[1]->text, "VINTAGE");
        EXPECT_EQ(runs[2]->text, "VINTAGE");
        EXPECT_EQ(runs[0]->colour(), theme.colour(laneCrash));
        EXPECT_EQ(runs[1]->colour(), theme.colour(laneSnare));
        // Each chip's text centred in its box: the second box starts after the first and 5 px.
        const float second = 352.0f + static_cast<float>(width("ROOM") + 5);
        // If ROOM took 60 px and VINTAGE 80 px, the second box would start at 352 + 60 + 5 = 417
        // and its text would centre on 457.
        EXPECT_NEAR(runs[1]->rect.getCentreX(), second + static_cast<float>(width("VINTAGE")) / 2.0f, 1.5f);
        // The text uses the same colour at full strength, so the alpha keeps it out of this count.
        EXPECT_EQ(rec.inColour(theme.colour(laneCrash).withAlpha(static_cast<juce::uint8>(0x73))).size(), 1u);
    }
    {
        // PERCUSSION does not fit after ROOM; the shorter DRIVE after it is not drawn either.
        test::RecordingContext rec;
        juce::Graphics g(rec);
        // The width is exactly what ROOM, the gap and DRIVE need. A painter that skipped
        // PERCUSSION and carried on would draw DRIVE too and give two runs.
        paintTagChips(g, 0, 0, width("ROOM") + 5 + width("DRIVE"), {"room-control", "percussion", "analog-drive"});
        const auto runs = rec.textRuns();
        ASSERT_EQ(runs.size(), 1u) << rec.dump();
        EXPECT_EQ(runs[0]->text, "ROOM");
    }
}

TEST(StoreItems, DownloadBarAndPlayButton)
{
    const Theme& theme = Theme::get();
    struct Row {
        logic::StoreItem item;
        // Counts every recorded operation, the track included: 1 is the bare track, 2 adds the
        // filled part. With 1 the next two fields are not looked at.
        std::size_t fills;
        float fillWidth;
        juce::Colour colour;
    };
    // The filled part is the percentage of the 300 px track: 50 gives 150. At 0 nothing is drawn
    // over the track, and 140 is held at the full 300. Waiting keeps its progress but in a fainter
    // accent.
    const std::vector<Row> rows = {
        {itemIn(PackProgress::Downloading, 0), 1, 0, {}},
        {itemIn(PackProgress::Downloading, 50), 2, 150, theme.colour(accent)},
        {itemIn(PackProgress::Waiting, 50), 2, 150, theme.colour(accent).withAlpha(static_cast<juce::uint8>(0x73))},
        {itemIn(PackProgress::Installing, 100), 2, 300, theme.colour(accent)},
        {itemIn(PackProgress::Installing, 140), 2, 300, theme.colour(accent)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item.progress.percent);
        test::RecordingContext rec;
        juce::Graphics g(rec);
        paintDownloadProgress(g, 24, 380, 300, 5, row.item);
        ASSERT_EQ(rec.ops.size(), row.fills) << rec.dump();
        // The track comes first, so the fill lies on top of it, and it spans the full width at any
        // percentage.
        EXPECT_EQ(rec.ops[0].colour(), theme.colour(27));
        EXPECT_NEAR(rec.ops[0].path.getBounds().getWidth(), 300.0f, 1e-3f);
        if (row.fills == 2) {
            EXPECT_EQ(rec.ops[1].colour(), row.colour);
            EXPECT_NEAR(rec.ops[1].path.getBounds().getWidth(), row.fillWidth, 1e-3f);
        }
    }

    const juce::Font font = widgets::makeFont({12.0f, 700, 1.0f});
    // The wider of the two labels sets the width, so the button does not change size when a
    // preview starts or stops.
    const int expected = std::max(
        static_cast<int>(std::ceil(widgets::textWidth(font, "\xE2\x96\xB6  PLAY").width + 28.0f)),
        static_cast<int>(std::ceil(widgets::textWidth(font, "\xE2\x96\xA0  STOP").width + 28.0f)));
    EXPECT_EQ(playButtonWidth(), expected);
    for (const bool playing : {false, true}) {
        test::RecordingContext rec;
        juce::Graphics g(rec);
        paintPlayButton(g, 34, 10, playButtonWidth(), 24, playing);
        const auto runs = rec.textRuns();
        // The number of runs is left open here, unlike for the action button; back() only needs
        // one to exist.
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back()->colour(), theme.colour(playing ? onAccent : textBright));
        EXPECT_FALSE(rec.inColour(theme.colour(playing ? accent : bgInset)).empty());
    }
}

}  // namespace
}  // namespace kv6::ui::store
