// The drum-choice row of the selected hit: band picks with the substitute ladder, the
// AUTO and band options, the pin and mixed-selection rules, and the button texts.
#include "ui/edit/EditFixture.h"
#include "ui/edit/model/DrumChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {

namespace drum_choice_test {

// Fixture with a hi-hat on lane 2 (kind 1, three bands) and toms on lane 3 (kind 2, four bands).
// Both have the band choice on and a sample for each band, so a test only needs to select a hit
// and change the one thing it is about.
class DrumChoice : public EditModelTest {
protected:
    void SetUp() override
    {
        EditModelTest::SetUp();
        // The row is hidden in view mode 2, so the mode is set explicitly.
        model.setViewMode(1);
        fake.articulations[2] = {"Closed Tip", "Half", "Open"};
        auto& hat = fake.detectionViews[2];
        hat.classKind = 1;
        hat.classOn = 1;
        // Three bands need two cuts: below 0.3 is CLOSED, from 0.3 HALF, from 0.6 OPEN. In
        // bandSample the numbers are articulations counted from 1, and 0 means that the band has
        // no sample of its own.
        hat.thresholds = {0.3f, 0.6f, 0.0f};
        hat.bandSample = {1, 2, 3, 0};
        fake.articulations[3] = {"Floor", "Low", "Mid Tom", "High"};
        auto& toms = fake.detectionViews[3];
        toms.classKind = 2;
        toms.classOn = 1;
        toms.midWhenUnmeasured = 1;
        toms.thresholds = {0.25f, 0.5f, 0.75f};
        toms.bandSample = {1, 2, 3, 4};
    }
    // Creates the hit and selects it with the same lane and frame. The two must agree, since a
    // selection without a matching hit hides the row.
    void select(int lane, std::int64_t frame, float level)
    {
        detected(lane, frame, 0.5f, kNoOffset, 0, level);
        model.selection = edit::HitKey{static_cast<std::uint8_t>(lane), frame};
    }
    std::vector<std::string> optionTexts(const edit::DrumChoiceRow& row)
    {
        std::vector<std::string> out;
        for (const auto& o : row.options)
            out.push_back(o.text);
        return out;
    }
    std::vector<bool> selectedOptions(const edit::DrumChoiceRow& row)
    {
        std::vector<bool> out;
        for (const auto& o : row.options)
            out.push_back(o.selected);
        return out;
    }
};

}  // namespace drum_choice_test

using namespace drum_choice_test;

TEST_F(DrumChoice, AClosedHatHitPlayedItsRecordedSample)
{
    select(2, 1000, 0.2f);
    // A record of what this hit played. It supplies the label; in the tests with neither a record
    // nor a pin the button shows no name.
    fake.classified[2] = {{2, 1000, 1000, 1, 0}};
    const auto row = model.drumChoiceRow();
    ASSERT_TRUE(row.visible);
    EXPECT_EQ(row.kind, 1);
    EXPECT_EQ(row.label, "Closed Tip");
    EXPECT_EQ(row.buttonText, "HAT \xC2\xB7 Closed Tip \xE2\x96\xBE");
    // Option 0 is AUTO with band -1, so band b sits at index b + 1. The escapes are UTF-8 for a
    // middle dot, a right arrow and a small down triangle.
    EXPECT_EQ(optionTexts(row), (std::vector<std::string>{
                                    "AUTO \xC2\xB7 measured CLOSED \xE2\x86\x92 Closed Tip",
                                    "CLOSED \xC2\xB7 Closed Tip",
                                    "HALF \xC2\xB7 Half",
                                    "OPEN \xC2\xB7 Open",
                                }));
    EXPECT_EQ(selectedOptions(row), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(row.options[1].band, 0);
    EXPECT_EQ(row.options[0].band, -1);
}

TEST_F(DrumChoice, AnUnmeasuredTomPlaysTheMidBand)
{
    // -1 stands for a level not yet measured. The fixture sets midWhenUnmeasured, so AUTO names
    // the sample of the MID band, number 3.
    select(3, 1000, -1.0f);
    auto row = model.drumChoiceRow();
    ASSERT_TRUE(row.visible);
    EXPECT_EQ(row.buttonText, "TOM \xE2\x96\xBE");
    EXPECT_EQ(row.options[0].text, "AUTO \xC2\xB7 not measured yet \xE2\x86\x92 plays Mid Tom");
    // The MID band's own kit names it.
    fake.classSlots[{3, 2}] = {true, "Big Kit", "Mid", 0};
    row = model.drumChoiceRow();
    EXPECT_EQ(row.options[0].text, "AUTO \xC2\xB7 not measured yet \xE2\x86\x92 plays Big Kit \xC2\xB7 Mid");
    EXPECT_EQ(row.options[3].text, "MID \xC2\xB7 Big Kit \xC2\xB7 Mid");
    ASSERT_EQ(row.options.size(), 5u);
}

TEST_F(DrumChoice, BandsOfAMeasuredLevel)
{
    struct Case {
        int lane;
        float level;
        const char* autoText;
    };
    // A level exactly on a cut belongs to the upper band: 0.75 is HIGH and 0.3 is HALF. Levels
    // above 1 still fall in the top band. A tom level of 0.0 gives MID, not FLOOR as 0.1 does.
    for (const Case k : {Case{3, 0.0f, "AUTO \xC2\xB7 measured MID \xE2\x86\x92 Mid Tom"},
                         Case{3, 0.1f, "AUTO \xC2\xB7 measured FLOOR \xE2\x86\x92 Floor"},
                         Case{3, 0.75f, "AUTO \xC2\xB7 measured HIGH \xE2\x86\x92 High"},
                         Case{2, 0.3f, "AUTO \xC2\xB7 measured HALF \xE2\x86\x92 Half"},
                         Case{2, 5.0f, "AUTO \xC2\xB7 measured OPEN \xE2\x86\x92 Open"}}) {
        SCOPED_TRACE(testing::Message() << k.lane << " " << k.level);
        // Every case reuses frame 1000, so the previous hit has to go first or the lane would hold
        // two hits with the same key.
        fake.banks[0].hits[static_cast<std::size_t>(k.lane)].hits.clear();
        select(k.lane, 1000, k.level);
        EXPECT_EQ(model.drumChoiceRow().options[0].text, k.autoText);
    }
}

TEST_F(DrumChoice, MixedPinsSelectNoOption)
{
    select(2, 1000, 0.2f);
    detected(2, 2000, 0.5f, kNoOffset, 0, 0.2f);
    // The event's last value is the band plus one: 2 pins band 1, which is option 2 on the row.
    event(4, 2, 1000, 2).tier = 1;  // pinned to HALF
    auto row = model.drumChoiceRow();
    EXPECT_EQ(row.label, "HALF");  // the pinned band, no record of what played
    EXPECT_EQ(selectedOptions(row), (std::vector<bool>{false, false, true, false}));
    // The added hit has no pin, so the two hits share no choice and not even AUTO is marked.
    model.rangeSelection = {{2, 2000}};
    row = model.drumChoiceRow();
    EXPECT_EQ(selectedOptions(row), (std::vector<bool>{false, false, false, false}));
}

TEST_F(DrumChoice, APinnedRecordPlaysTheResolvedSample)
{
    select(2, 1000, 0.7f);  // OPEN by its level
    // The record names sample 1, Closed Tip, while level 0.7 lies in OPEN with sample 3. The two
    // sources differ, so the text shows which one was used.
    fake.classified[2] = {{2, 1000, 1000, 1, 0}};
    // A drum edit of value 2 for this hit: the record's played sample no longer counts.
    event(4, 2, 1000, 2);
    EXPECT_EQ(model.drumChoiceRow().options[0].text, "AUTO \xC2\xB7 measured OPEN \xE2\x86\x92 Open");
}

TEST_F(DrumChoice, HiddenRows)
{
    // Each case breaks one condition of a row that would otherwise show; the first changes nothing
    // and proves that the starting point is visible. The lambdas capture nothing, so they convert
    // to the plain function pointer.
    struct Case {
        const char* what;
        void (*set)(FakeEditBackend&, edit::EditViewModel&);
    };
    for (const Case k : {
             Case{"nothing changed", [](FakeEditBackend&, edit::EditViewModel&) {}},
             Case{"kick lane", [](FakeEditBackend& f, edit::EditViewModel& m) {
                      // Lane 0 gets names, a detection view and a hit of its own, so that the lane
                      // itself is the reason for hiding. The hit goes straight into the bank, so
                      // the serial is raised by hand.
                      f.articulations[0] = {"A", "B"};
                      f.detectionViews[0] = f.detectionViews[2];
                      f.banks[0].hits[0].hits.push_back({500, 0.5f, 0, 0.2f, 0xffffffffu});
                      ++f.serial;
                      m.selection = edit::HitKey{0, 500};
                  }},
             Case{"live view", [](FakeEditBackend&, edit::EditViewModel& m) { m.setViewMode(2); }},
             Case{"edit lock", [](FakeEditBackend&, edit::EditViewModel& m) { m.isEditLocked = [] { return true; }; }},
             Case{"kit mode", [](FakeEditBackend&, edit::EditViewModel& m) { m.setKitMode(true); }},
             Case{"stacking off", [](FakeEditBackend&, edit::EditViewModel& m) {
                      m.stackingEnabled = [] { return false; };
                  }},
             Case{"band choice off", [](FakeEditBackend& f, edit::EditViewModel&) { f.detectionViews[2].classOn = 0; }},
             Case{"kind of another lane", [](FakeEditBackend& f, edit::EditViewModel&) {
                      f.detectionViews[2].classKind = 2;
                  }},
             Case{"no articulations", [](FakeEditBackend& f, edit::EditViewModel&) { f.articulations[2].clear(); }},
             Case{"vanished hit", [](FakeEditBackend&, edit::EditViewModel& m) { m.selection = edit::HitKey{2, 1234}; }},
         }) {
        SCOPED_TRACE(k.what);
        // The cases share one model, so the callbacks and the kit mode are put back before SetUp
        // restores the lane data. Without this an earlier case could hide the row for a later one.
        model.isEditLocked = nullptr;
        model.stackingEnabled = nullptr;
        model.setKitMode(false);
        SetUp();
        fake.banks[0].hits[2].hits.clear();
        select(2, 1000, 0.2f);
        k.set(fake, model);
        const auto row = model.drumChoiceRow();
        // The expectation hangs on the text of the first case, so renaming that case means
        // changing this comparison too.
        const bool shown = std::string(k.what) == "nothing changed";
        EXPECT_EQ(row.visible, shown);
        EXPECT_EQ(row.kind, shown ? 1 : 0);
        EXPECT_EQ(row.options.empty(), !shown);
    }
}

TEST_F(DrumChoice, AnUnusableBandFallsBackAlongTheLadder)
{
    edit::ArticulationMap map;
    map.kind = 1;
    map.enabled = 1;
    map.thresholds = {0.3f, 0.6f, 0.0f};
    // No band has a sample of its own, so each pick has to go through the ladder. The default
    // passed below is 9, which is not on the ladder, so a fallback to it cannot be mistaken for a
    // rung.
    map.bandSample = {0, 0, 0, 0};
    map.ladderOrder = {1, 2, 3};
    const std::vector<bool> inUse{true, true, true};
    // Three rungs without split bytes: cuts at 0.25 and 0.75; HALF aims at 0.45.
    EXPECT_EQ(edit::pickBandSample(map, 0, inUse, 9, 0), 1);
    // 0.45 lies halfway between the thresholds 0.3 and 0.6 and between the cuts 0.25 and 0.75,
    // which selects the second rung.
    EXPECT_EQ(edit::pickBandSample(map, 1, inUse, 9, 0), 2);
    EXPECT_EQ(edit::pickBandSample(map, 2, inUse, 9, 0), 3);
    map.ladderSplits[0] = 50;  // a cut at 0.5 puts 0.45 on the first rung
    EXPECT_EQ(edit::pickBandSample(map, 1, inUse, 9, 0), 1);
    // Claimed samples are skipped when the map excludes them, unless none is left.
    map.ladderSplits = {};
    map.excludeClaimed = 1;
    // 0x4 claims articulation 3, leaving 1 and 2, so OPEN takes the new top rung, 2. With 0x7
    // nothing would be left, so the claims are ignored and 3 comes back.
    EXPECT_EQ(edit::pickBandSample(map, 2, inUse, 9, 0x4), 2);
    EXPECT_EQ(edit::pickBandSample(map, 2, inUse, 9, 0x7), 3);
    // Toms do not substitute; bands outside the kind give the default.
    map.kind = 2;
    EXPECT_EQ(edit::pickBandSample(map, 1, inUse, 9, 0), 9);
    EXPECT_EQ(edit::pickBandSample(map, 4, inUse, 9, 0), 9);
    EXPECT_EQ(edit::pickBandSample(map, -1, inUse, 9, 0), 9);

    // On the row: the HALF option names the ladder's middle sample.
    fake.detectionViews[2].bandSample = {1, 0, 3, 0};
    fake.detectionViews[2].ladderOrder = {1, 2, 3};
    select(2, 1000, 0.2f);
    EXPECT_EQ(model.drumChoiceRow().options[2].text, "HALF \xC2\xB7 Half");
}

TEST(DrumChoiceTexts, ButtonAndAutoTexts)
{
    EXPECT_EQ(edit::drumChoiceButtonText(1, ""), "HAT \xE2\x96\xBE");
    EXPECT_EQ(edit::drumChoiceButtonText(2, "Floor"), "TOM \xC2\xB7 Floor \xE2\x96\xBE");
    // Kind 1 gives HAT; 0 reads TOM just as 2 does.
    EXPECT_EQ(edit::drumChoiceButtonText(0, "x"), "TOM \xC2\xB7 x \xE2\x96\xBE");
    EXPECT_EQ(edit::autoChoiceText(1, 0, "Closed"), "AUTO \xC2\xB7 measured CLOSED \xE2\x86\x92 Closed");
    EXPECT_EQ(edit::autoChoiceText(2, -1, "Mid"), "AUTO \xC2\xB7 not measured yet \xE2\x86\x92 plays Mid");
    // With no name to show, the arrow and what follows are left out, so the text does not end in a
    // dangling arrow.
    EXPECT_EQ(edit::autoChoiceText(1, -1, ""), "AUTO \xC2\xB7 not measured yet");
    EXPECT_EQ(edit::autoChoiceText(2, 3, "High"), "AUTO \xC2\xB7 measured HIGH \xE2\x86\x92 High");
}

TEST(DrumChoiceTexts, ALongLabelIsShortenedToFit)
{
    // 10 px a character and a 10 px margin: at most 19 characters fit.
    const auto width = [](const std::string& s) {
        // Counts characters and not bytes; otherwise the dot, the ellipsis and the triangle would
        // each weigh two or three times as much.
        return 10.0 * juce::String::fromUTF8(s.c_str()).length();
    };
    EXPECT_EQ(edit::fitDrumChoiceText(1, "Half Open", width, 10.0), "HAT \xC2\xB7 Half Open \xE2\x96\xBE");
    // The prefix takes 6 characters and the ending 2, so 11 of the 19 remain: ten of the label and
    // the ellipsis. The tenth is the space after "Open", which is dropped, so the ellipsis follows
    // the word directly.
    EXPECT_EQ(edit::fitDrumChoiceText(1, "Half Open - Sizzle", width, 10.0),
              "HAT \xC2\xB7 Half Open\xE2\x80\xA6 \xE2\x96\xBE");
    // Thirteen two-byte characters are cut to ten, whole characters only.
    const std::string o = "\xC3\x96";
    const auto cut = edit::fitDrumChoiceText(1, o + o + o + o + " " + o + o + o + o + o + o + o + o, width, 10.0);
    // A cut inside a two-byte character would leave a lone lead byte and make the string invalid
    // UTF-8.
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cut.c_str(), static_cast<int>(cut.size())));
    EXPECT_EQ(cut, "HAT \xC2\xB7 " + o + o + o + o + " " + o + o + o + o + o + "\xE2\x80\xA6 \xE2\x96\xBE");
    // A margin of 190 leaves room for a single character, so no part of the label fits. The short
    // form without a label is then returned, even though it is wider than the room.
    EXPECT_EQ(edit::fitDrumChoiceText(2, "Floor", width, 190.0), "TOM \xE2\x96\xBE");

    edit::DrumChoiceRow row;
    row.label = "Half Open - Sizzle";
    row.buttonText = edit::drumChoiceButtonText(1, row.label);
    // The tooltip compares the text on the button with the row's full text. If they are equal, the
    // label can already be read and only the hint is given; if the text was shortened, the full
    // label goes on a line before it.
    EXPECT_EQ(edit::drumChoiceTooltip(row.buttonText, row), "Choose which drum this hit plays, or AUTO");
    EXPECT_EQ(edit::drumChoiceTooltip("HAT \xE2\x96\xBE", row),
              "Half Open - Sizzle\nChoose which drum this hit plays, or AUTO");
}

}  // namespace kv6::test
