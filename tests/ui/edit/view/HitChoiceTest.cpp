// What one hit plays, chosen on the edit page: the sample choice the chooser's pick
// records, and the drum menu of the hi-hat and toms lanes with the one step its
// choice records for the selected hits.
#include "PageFixture.h"
#include "ui/edit/model/HitMapCommands.h"

namespace kv6::test {
namespace {

class HitChoice : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.articulations[2] = {"Closed Tip", "Half", "Open"};
        auto& hat = fake.detectionViews[2];
        hat.classKind = 1;
        hat.classOn = 1;
        hat.thresholds = {0.3f, 0.6f, 0.0f};
        hat.bandSample = {1, 2, 3, 0};
        for (std::int64_t f : {10000, 30000, 50000})
            detected(2, f, 0.5f, 0.4f);
        detected(1, 20000);
        detected(0, 20000);
        viewMode(1);
    }
    int steps() const { return history.getUndoDescriptions().size(); }
    const edit::HitEvent* choiceAt(int lane, std::int64_t frame)
    {
        return edit::cmds::lastEventAt(fake.hitMap(), 4, edit::HitKey{static_cast<std::uint8_t>(lane), frame});
    }
};

TEST_F(HitChoice, ASampleChoiceIsRecordedOnlyWhenItChangesAndKeepsTheArticulation)
{
    model().selection = edit::HitKey{1, 20000};
    page->recordSampleChoice(0);  // automatic on a hit without a choice
    EXPECT_EQ(steps(), 0);
    page->recordSampleChoice(2);
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Choose sample");
    ASSERT_NE(choiceAt(1, 20000), nullptr);
    EXPECT_EQ(choiceAt(1, 20000)->value, 2);
    page->recordSampleChoice(2);  // the pinned sample again
    EXPECT_EQ(steps(), 1);
    page->recordSampleChoice(0);
    EXPECT_EQ(steps(), 2);
    EXPECT_EQ(history.getUndoDescription(), "Automatic sample");

    // A hi-hat hit that plays OPEN by choice keeps OPEN when a sample is pinned.
    event(4, 2, 30000).tier = 2;
    model().selection = edit::HitKey{2, 30000};
    page->recordSampleChoice(3);
    ASSERT_NE(choiceAt(2, 30000), nullptr);
    EXPECT_EQ(choiceAt(2, 30000)->value, 3);
    EXPECT_EQ(choiceAt(2, 30000)->tier, 2);

    // An added hit takes no sample choice here.
    event(1, 1, 90000, 0);
    model().selection = edit::HitKey{1, 90000};
    const int before = steps();
    page->recordSampleChoice(4);
    EXPECT_EQ(steps(), before);
}

TEST_F(HitChoice, TheDrumMenuListsAutoAndTheLanesDrums)
{
    model().selection = edit::HitKey{2, 10000};
    const auto row = model().drumChoiceRow();
    ASSERT_TRUE(row.visible);
    std::vector<std::pair<int, juce::String>> items;
    const juce::PopupMenu menu = edit::EditView::drumMenu(row);
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().text);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].first, 1);
    EXPECT_EQ(items[1].first, 2);
    EXPECT_TRUE(items[1].second.startsWith("CLOSED")) << items[1].second;
    EXPECT_EQ(items[3].first, 4);
    EXPECT_TRUE(items[3].second.startsWith("OPEN")) << items[3].second;

    model().selection = edit::HitKey{0, 20000};  // a kick hit: no menu
    EXPECT_FALSE(page->showDrumMenu());
}

TEST_F(HitChoice, ThreeHatsOneAlreadyOpenGiveOneStepWithTwoParts)
{
    event(4, 2, 50000).tier = 2;
    model().selection = edit::HitKey{2, 10000};
    model().rangeSelection = {edit::HitKey{2, 30000}, edit::HitKey{2, 50000}};
    page->chooseDrum(0, 1);   // dismissed
    page->chooseDrum(5, 1);   // no fourth hi-hat drum
    page->chooseDrum(4, 3);   // no such kind
    EXPECT_EQ(steps(), 0);
    const std::size_t eventsBefore = fake.hitMap().events.size();
    page->chooseDrum(4, 1);   // OPEN
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Choose hi-hat");
    for (std::int64_t f : {10000, 30000, 50000}) {
        ASSERT_NE(choiceAt(2, f), nullptr) << f;
        EXPECT_EQ(choiceAt(2, f)->tier, 2) << f;
    }
    EXPECT_EQ(fake.hitMap().events.size(), eventsBefore + 2);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(choiceAt(2, 10000), nullptr);
    EXPECT_EQ(choiceAt(2, 30000), nullptr);
    EXPECT_EQ(choiceAt(2, 50000)->tier, 2);

    // In view mode 2 nothing is recorded.
    viewMode(2);
    page->chooseDrum(2, 1);
    EXPECT_EQ(steps(), 0);
}

}  // namespace
}  // namespace kv6::test
