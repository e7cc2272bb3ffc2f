// The share sheets' form rules with their exact messages, the send-problem and folder
// priority tables, the tag commit and the suggestion chips.
#include "ui/community/logic/ShareModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {
namespace share_rules_test {

using namespace kv6::ui::community;
using logic::FolderShareModel;
using logic::FolderShareRow;
using logic::ShareSheetModel;

// The count is in pieces, not bytes: 64 copies of a two-byte letter make 128 bytes but 64
// characters, which is how the tables show that limits count characters.
std::string repeat(const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The text is a std::string so that a row can carry an embedded NUL, given with an explicit
// length; a plain literal would end at the NUL.
struct TextRow {
    const char* what;
    std::string text;
    std::string expected;  // empty: accepted
};

TEST(ShareRules, NamesGetTheirExactMessages)
{
    // Rows that break two rules fix the order: 70 letters plus a tab get the control character
    // message, not the length one. Outer spaces are dropped before counting, so 2 + 64 + 3
    // characters still pass as 64.
    const std::vector<TextRow> rows = {
        {"empty", "", "Give it a name."},
        {"only spaces", "    ", "Give it a name."},
        {"two words among space runs", "  Dusty   Snare  ", ""},
        {"64 two-byte letters", repeat("\xC3\xA9", 64), ""},
        {"65 letters", repeat("a", 65), "Use at most 64 characters."},
        {"64 letters among runs of spaces", "  " + repeat("a", 64) + "   ", ""},
        {"a tab in a too-long name", repeat("a", 70) + "\tb", "A name can't hold control characters."},
        {"a line break", "a\nb", "A name can't hold control characters."},
        {"NUL", std::string("a\0b", 3), "A name can't hold control characters."},
        {"DEL", "a\x7F", "A name can't hold control characters."},
    };
    for (const auto& r : rows) EXPECT_EQ(nameProblemText(r.text), r.expected) << r.what;
}

TEST(ShareRules, DescriptionsAreNormalisedOrRefusedWithTheirMessage)
{
    // Line endings become \n first, then longer runs of breaks shrink to two: four \r\n pairs end
    // up as one blank line. A lone \r also counts as a break.
    EXPECT_EQ(normalizeDescription("one\r\n\r\n\r\n\r\ntwo"), std::optional<std::string>("one\n\ntwo"));
    EXPECT_EQ(normalizeDescription("a\rb"), std::optional<std::string>("a\nb"));
    // Blank input gives an empty string, not an empty optional, because a description may be left
    // out. An empty optional means the text was refused.
    EXPECT_EQ(normalizeDescription(" \r\n\n  \n "), std::optional<std::string>(""));
    EXPECT_EQ(normalizeDescription(" x \n"), std::optional<std::string>("x"));

    // Length is measured after the ends are trimmed, so 2,000 letters with two breaks before and
    // two spaces after are accepted. A tab is refused here, although tags treat it as a space.
    const std::vector<TextRow> rows = {
        {"line breaks only", "\r\n \n", ""},
        {"2,000 letters", repeat("\xE2\x82\xAC", 2000), ""},
        {"2,001 letters", repeat("a", 2001), "Use at most 2,000 characters."},
        {"2,001 letters after trimming the ends", "\n\n" + repeat("a", 2000) + "  ", ""},
        {"a tab", "a\tb", "The description can't hold control characters."},
        {"NUL", std::string("a\0b", 3), "The description can't hold control characters."},
        {"a tab in a too-long text", repeat("a", 2500) + "\t", "The description can't hold control characters."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(descriptionProblemText(r.text), r.expected) << r.what;
        // The two functions must agree on every row: a normalised value exists exactly when there
        // is no message.
        EXPECT_EQ(normalizeDescription(r.text).has_value(), r.expected.empty()) << r.what;
    }
}

TEST(ShareRules, HandlesGetTheirExactMessages)
{
    // A direction override and broken UTF-8 share the message for control characters. Some
    // literals are split in two because a hex escape takes in every hex digit after it: without
    // the split, the "cd" after \xAE would become part of the escape.
    const std::vector<TextRow> rows = {
        {"empty", "", "Type a handle."},
        {"only spaces", "   ", "Type a handle."},
        {"two letters among spaces", "  ab ", ""},
        {"32 four-byte letters", repeat("\xF0\x9F\xA5\x81", 32), ""},
        {"33 letters", repeat("a", 33), "Use at most 32 characters."},
        {"U+202E", "ab\xE2\x80\xAE" "cd", "A handle can't hold control characters."},
        {"a control byte", "a\x01" "b", "A handle can't hold control characters."},
        {"invalid UTF-8", "a\xC3", "A handle can't hold control characters."},
    };
    for (const auto& r : rows) {
        HandleState fields;
        fields.handleText = r.text;
        EXPECT_EQ(handleProblemText(fields), r.expected) << r.what;
    }
}

TEST(ShareRules, TagsNormaliseOrAreRefused)
{
    // Outer whitespace goes, inner runs including tabs become one space, and letters are lowered.
    // Later duplicate checks depend on this single form.
    EXPECT_EQ(normalizeTag("  Dusty \t  Room "), std::optional<std::string>("dusty room"));
    EXPECT_EQ(normalizeTag(repeat("\xC3\xA9", 24)), std::optional<std::string>(repeat("\xC3\xA9", 24)));
    EXPECT_EQ(normalizeTag("lo-fi 808"), std::optional<std::string>("lo-fi 808"));
    EXPECT_EQ(normalizeTag("\xF0\x9F\xA5\x81 kit"), std::optional<std::string>("\xF0\x9F\xA5\x81 kit"));
    // The 25-letter tag is one over the limit, while 24 two-byte letters passed above at 48 bytes.
    // Underscore, dot and hash are refused, and so is a tag with nothing left after trimming.
    for (const std::string& bad : {repeat("a", 25), std::string("snare_top"), std::string("v1.0"),
                                  std::string("#dry"), std::string(" \t "), std::string()})
        EXPECT_FALSE(normalizeTag(bad)) << bad;
}

TEST(ShareRules, DrumWordsAreExact)
{
    // The result is the position in kSheetDrums plus one, which leaves 0 free to mean an unknown
    // word. Matching is case sensitive, so "Kick" gives 0.
    for (std::size_t i = 0; i < kSheetDrums.size(); ++i)
        EXPECT_EQ(drumFromWord(kSheetDrums[i].word), static_cast<int>(i) + 1);
    for (const char* other : {"Kick", "hat", "toms", "", "KICK"}) EXPECT_EQ(drumFromWord(other), 0) << other;
    EXPECT_EQ(drumFromWord("hh"), 3);
}

TEST(ShareRules, TagCommitKeepsEveryTagAndCapsAtEight)
{
    ShareSheetModel kit;
    EXPECT_TRUE(kit.addTag("Dusty  Room"));
    // True means the tag is in the list afterwards, not that the list grew.
    EXPECT_TRUE(kit.addTag(" DUSTY room "));  // the same tag: accepted, not added again
    EXPECT_EQ(kit.tags, std::vector<std::string>{"dusty room"});
    EXPECT_FALSE(kit.addTag("snare_top"));
    EXPECT_EQ(kit.tagProblem, "A tag is up to 24 letters, digits, spaces or hyphens.");
    // The refused tag just before left a message behind, so the empty string here proves that a
    // blank piece also clears the old problem.
    EXPECT_FALSE(kit.addTag("   "));
    EXPECT_EQ(kit.tagProblem, "");  // a blank piece is ignored silently
    // "dusty room" plus t2 to t8 makes exactly eight, so the next new tag meets the cap.
    for (int i = 2; i <= 8; ++i) EXPECT_TRUE(kit.addTag("t" + std::to_string(i)));
    EXPECT_FALSE(kit.addTag("ninth"));
    EXPECT_EQ(kit.tagProblem, "A ZEM can have at most 8 tags.");
    EXPECT_EQ(kit.tags.size(), 8u);
    EXPECT_EQ(kit.tags.front(), "dusty room");
    // The duplicate check has to come before the cap check, otherwise retyping a present tag on a
    // full list would be reported as one too many.
    EXPECT_TRUE(kit.addTag("T2"));  // present already: still fine at the cap
    EXPECT_EQ(kit.tagProblem, "");

    FolderShareModel folder;
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(folder.addTag("t" + std::to_string(i)));
    EXPECT_FALSE(folder.addTag("ninth"));
    EXPECT_EQ(folder.tagProblem, "A collection can have at most 8 tags.");
}

TEST(ShareRules, SuggestionsSkipTagsAndStopAtThree)
{
    ShareSheetModel kit;
    kit.tags = {"dry"};
    // Traced in order: "DRY" normalises to a tag already set, "bad_word" is refused, "Punchy" is
    // taken and its repeat dropped, then "warm" and "tight" fill the three places, so "bright" and
    // "deep" are not offered.
    kit.kitInfo.suggestions = {"DRY", "bad_word", "Punchy", "punchy", "warm", "tight", "bright", "deep"};
    EXPECT_EQ(kit.suggestedTags(), (std::vector<std::string>{"punchy", "warm", "tight"}));
    // Seven more tags bring the kit to eight, where no further tag could be added, so no chips are
    // offered.
    for (int i = 0; i < 7; ++i) kit.tags.push_back("t" + std::to_string(i));
    EXPECT_TRUE(kit.suggestedTags().empty());
}

TEST(ShareRules, DisplayNameTidiesOrFallsBackToTheKitName)
{
    ShareSheetModel kit;
    // The double space is deliberate: the fallback returns the kit name untouched, while a typed
    // name has its whitespace collapsed and trimmed.
    kit.kitInfo.kitName = "Maple  Snare";
    kit.name = " \t \n";
    EXPECT_EQ(kit.displayName(), "Maple  Snare");
    kit.name = "Dry\tMaple  ";
    EXPECT_EQ(kit.displayName(), "Dry Maple");
}

// A baseline that can be sent, so each table row has to set only what it wants to break. The
// handle state keeps its default, which does not block sending.
ShareSheetModel validKit()
{
    ShareSheetModel kit;
    kit.state = 1;
    kit.name = "Maple";
    kit.rightsConfirmed = true;
    return kit;
}

TEST(ShareRules, SendProblemTakesTheFirstProblemInOrder)
{
    struct Row {
        const char* what;
        void (*change)(ShareSheetModel&);
        std::uint8_t code;
        const char* text;
    };
    // Rows with several faults fix the precedence: reading (1), busy or failed (6), name (2),
    // description (3), handle (4), tick box (5). The codes are therefore not in checking order.
    // Codes 1 and 6 have no text. A known handle still blocks while it is being edited or saved.
    const Row rows[] = {
        {"valid, lookup not answered", [](ShareSheetModel&) {}, 0, ""},
        {"reading, with every other problem", [](ShareSheetModel& m) { m.state = 0; m.name.clear(); m.rightsConfirmed = false; }, 1, ""},
        {"sending, with a bad name", [](ShareSheetModel& m) { m.state = 2; m.name.clear(); }, 6, ""},
        {"failed", [](ShareSheetModel& m) { m.state = 6; }, 6, ""},
        {"bad name and description", [](ShareSheetModel& m) { m.name = "\t"; m.description = "\x01"; }, 2, "Give it a name."},
        {"bad description and no handle", [](ShareSheetModel& m) { m.description = "\x01"; m.handleState = 1; }, 3, "Check the description."},
        {"no handle, box unticked", [](ShareSheetModel& m) { m.handleState = 1; m.rightsConfirmed = false; }, 4, "Choose a handle first."},
        {"editing the handle", [](ShareSheetModel& m) { m.handleState = 2; m.editingHandle = true; }, 4, "Choose a handle first."},
        {"saving the handle", [](ShareSheetModel& m) { m.handleState = 2; m.savingHandle = true; }, 4, "Choose a handle first."},
        {"box unticked", [](ShareSheetModel& m) { m.rightsConfirmed = false; }, 5, "Tick the box to confirm you may share these samples."},
        {"handle known", [](ShareSheetModel& m) { m.handleState = 2; m.handle = "ab"; }, 0, ""},
    };
    for (const auto& r : rows) {
        auto kit = validKit();
        r.change(kit);
        const auto code = kit.sendProblem();
        EXPECT_EQ(code, r.code) << r.what;
        EXPECT_STREQ(ShareSheetModel::sendProblemText(code), r.text) << r.what;
    }
}

FolderShareRow row(bool audio, std::uint8_t skip, bool read)
{
    FolderShareRow r;
    r.audio = audio;
    r.skip = skip;
    r.read = read;
    return r;
}

// Only the first row is shareable. The second is not audio and the third is skipped with code 4,
// so a valid folder may hold rows that will not be sent.
FolderShareModel validFolder()
{
    FolderShareModel f;
    f.rows = {row(true, 0, true), row(false, 1, true), row(true, 4, false)};
    f.name = "Basement";
    f.rightsConfirmed = true;
    return f;
}

TEST(ShareRules, FolderValidationTakesTheFirstProblemInOrder)
{
    struct Row {
        const char* what;
        void (*change)(FolderShareModel&);
        std::uint8_t code;
        const char* text;
    };
    // A running phase (7) wins over everything, then come reading (1), nothing to share (2), name,
    // description, handle and tick box. Both the reading and the all-skipped rows also clear the
    // name, which shows that those checks come before it.
    const Row rows[] = {
        {"valid", [](FolderShareModel&) {}, 0, ""},
        {"running, still reading", [](FolderShareModel& f) { f.phase = 1; f.rows.push_back(row(true, 0, false)); }, 7, ""},
        {"every file still being read", [](FolderShareModel& f) { f.rows = {row(true, 0, false), row(true, 3, false)}; f.name.clear(); }, 1, ""},
        {"no rows", [](FolderShareModel& f) { f.rows.clear(); }, 2, "Nothing in this folder can be shared."},
        {"every read row skipped", [](FolderShareModel& f) { f.rows = {row(true, 2, true), row(true, 3, true)}; f.name.clear(); }, 2, "Nothing in this folder can be shared."},
        {"bad name and description", [](FolderShareModel& f) { f.name = "   "; f.description = "\t"; }, 3, "Give the collection a name."},
        {"bad description and no handle", [](FolderShareModel& f) { f.description = "\t"; f.handleState = 1; }, 4, "Check the description."},
        {"saving the handle, box unticked", [](FolderShareModel& f) { f.savingHandle = true; f.rightsConfirmed = false; }, 5, "Choose a handle first."},
        {"box unticked", [](FolderShareModel& f) { f.rightsConfirmed = false; }, 6, "Tick the box to confirm you may share these samples."},
    };
    for (const auto& r : rows) {
        auto f = validFolder();
        r.change(f);
        const auto code = f.validate();
        EXPECT_EQ(code, r.code) << r.what;
        EXPECT_STREQ(FolderShareModel::validateText(code), r.text) << r.what;
    }
}

TEST(ShareRules, PendingRowsThePhaseRuleAndTheEffectiveDrum)
{
    FolderShareModel f;
    f.drum = "snare";
    // Rows 0 and 3 are pending: audio, unread, and with skip 0 or 3. Row 1 is ruled out by skip 4,
    // row 2 is not audio, and row 4 has been read, which also makes it the one shareable row.
    f.rows = {row(true, 0, false), row(true, 4, false), row(false, 1, false), row(true, 3, false), row(true, 0, true)};
    EXPECT_EQ(f.pendingRows(), (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(f.shareableCount(), 1u);

    // Members are indexes into rows, so only rows 0 and 4 decide the phase. State 2 counts as
    // still sending, while 3 and 6 count as settled: the phase goes from 2 back to 1, then to 2
    // again once row 4 reaches 6.
    f.members = {0, 4};
    f.rows[0].state = 3;
    f.rows[4].state = 2;
    f.recomputePhase();
    EXPECT_EQ(f.phase, 0);  // the form is left alone
    f.phase = 2;
    f.recomputePhase();
    EXPECT_EQ(f.phase, 1);  // a member still sends
    f.rows[4].state = 6;
    f.recomputePhase();
    EXPECT_EQ(f.phase, 2);

    // The fields are filled from weakest to strongest: the folder's drum applies while the row has
    // none, a guess beats it, and the row's own drum beats both.
    FolderShareRow r;
    EXPECT_EQ(logic::effectiveDrum(f, r), "snare");
    r.guessedDrum = "kick";
    EXPECT_EQ(logic::effectiveDrum(f, r), "kick");
    r.drum = "tom";
    EXPECT_EQ(logic::effectiveDrum(f, r), "tom");
}

}  // namespace share_rules_test
}  // namespace kv6::test
