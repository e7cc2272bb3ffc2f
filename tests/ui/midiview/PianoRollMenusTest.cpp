// The piano roll's menus without a display: their items are walked (ids, texts, ticks,
// enabled) and their answers called by id, on the real roll over a real map session.
#include "RollFixture.h"

#include "ui/midiview/PianoRoll.h"

#include <cmath>

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;

struct Item {
    int id;
    juce::String text;
    bool ticked, enabled;
    bool operator==(const Item&) const = default;
};

// The items of a menu, submenus walked depth first (a submenu itself as id 0).
std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();) {
        const auto& i = it.getItem();
        if (!i.isSeparator)
            items.push_back({i.itemID, i.text, i.isTicked, i.isEnabled});
    }
    return items;
}

const Item* find(const std::vector<Item>& items, const juce::String& text)
{
    for (const auto& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

class PianoRollMenusTest : public PianoRollFixture {
protected:
    void SetUp() override
    {
        PianoRollFixture::SetUp();
        hits(1, {22050, 44100, 66150});
        makeRoll();
        roll->refresh();
    }
    juce::Point<float> centreOf(std::int64_t key)
    {
        for (const auto& n : roll->notes)
            if (n.key.frame == key)
                return roll->noteRect(n).getCentre();
        return {};
    }
    std::vector<std::int64_t> keyTimes(int lane)
    {
        std::vector<std::int64_t> t;
        for (const auto& h : model.hitsOf(lane))
            t.push_back(h.key.frame);
        std::sort(t.begin(), t.end());
        return t;
    }
};

TEST_F(PianoRollMenusTest, TheGridMenuOverANoteAndItsAnswers)
{
    roll->edits.selection = {{1, 22050}};
    auto c = roll->gridMenuContext(centreOf(44100), {});  // an unselected note: it alone
    EXPECT_EQ(roll->edits.selection, (std::vector<HitKey>{{1, 44100}}));
    auto items = itemsOf(roll->buildGridMenu(c));
    ASSERT_NE(find(items, "Mute"), nullptr);
    const std::pair<const char*, int> velocities[] = {{"127", 20}, {"112", 21}, {"100", 22}, {"80", 23}, {"64", 24}, {"40", 25}};
    for (const auto& [text, id] : velocities)
        EXPECT_EQ(find(items, text)->id, id);
    roll->answerGridMenu(21, c);
    EXPECT_EQ(lastUndoName(), "Note velocity");
    EXPECT_FLOAT_EQ(backend->hitMap().events.back().velocity, 112.0f / 127.0f);

    // A selected note keeps the group; a muted clicked note offers "Unmute".
    backend->removeHit(1, 66150);
    model.hitMapChanged();
    roll->refresh();
    roll->edits.selection = {{1, 22050}, {1, 44100}, {1, 66150}};
    c = roll->gridMenuContext(centreOf(66150), {});
    EXPECT_EQ(roll->edits.selection.size(), 3u);
    items = itemsOf(roll->buildGridMenu(c));
    EXPECT_NE(find(items, "Unmute"), nullptr);
    roll->answerGridMenu(25, c);
    EXPECT_EQ(lastUndoName(), "Velocity of 3 notes");

    // Lengths: "1 bar" in 6/8 at 120 bpm and 48 kHz is 72000 samples.
    roll->tempo.sampleRate = 48000.0;
    roll->tempo.numerator = 6;
    roll->tempo.denominator = 8;
    roll->edits.selection = {{1, 22050}};
    c = roll->gridMenuContext(centreOf(22050), {});
    roll->answerGridMenu(16, c);
    EXPECT_EQ(lastUndoName(), "Note length");
    EXPECT_EQ(backend->hitMap().events.back().value, 72000);
}

TEST_F(PianoRollMenusTest, DuplicateRoundsTheSpanUpToWholeGridSteps)
{
    roll->gridChip->setSelectedId(4, juce::dontSendNotification);  // a beat, 22050
    struct Case {
        std::vector<HitKey> selection;
        std::int64_t expectedOffset;
    };
    // 22050..44100 + 882 is 1.04 steps: two steps; 22050..66150 minus the note is 2 exactly.
    for (const auto& c : {Case{{{1, 22050}, {1, 44100}}, 44100}}) {
        roll->edits.selection = c.selection;
        roll->answerGridMenu(3, roll->gridMenuContext(centreOf(22050), {}));
        EXPECT_EQ(lastUndoName(), "Copy 2 notes");
        // Two steps on lands on the third note's key: the copy takes the next sample.
        EXPECT_EQ(roll->edits.selection.front().frame, 22050 + c.expectedOffset + 1);
        ASSERT_TRUE(undo());
        roll->refresh();
    }
    // A span of exactly two steps stays two steps.
    backend->setNoteLength(1, 66150, 22050 - 0);
    model.hitMapChanged();
    roll->refresh();
    roll->edits.selection = {{1, 44100}, {1, 66150}};  // 44100 .. 88200: 2 steps
    roll->answerGridMenu(3, roll->gridMenuContext(centreOf(44100), {}));
    EXPECT_EQ(roll->edits.selection.front().frame, 44100 + 44100);
}

TEST_F(PianoRollMenusTest, TheEmptyGridMenuAndTheRulerMenu)
{
    const auto p = roll->noteRect(roll->notes[0]).getCentre();  // the time of a note, but grid chip AUTO snaps there
    roll->snapToggle->setToggleState(false, juce::dontSendNotification);
    const auto empty = juce::Point<float>(roll->timeToX(22050), p.y - static_cast<float>(roll->rowHeight));  // the kick row
    auto c = roll->gridMenuContext(empty, {});
    EXPECT_FALSE(c.onNote);
    EXPECT_EQ(roll->cursorTime, c.clickTime);
    auto items = itemsOf(roll->buildGridMenu(c));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(find(items, "Paste here")->enabled);
    // "Add note here" on a time another note holds takes the next free sample.
    c.clickRow = 1;
    c.clickTime = 44100;
    roll->answerGridMenu(30, c);
    EXPECT_EQ(lastUndoName(), "Add note");
    EXPECT_EQ(keyTimes(1), (std::vector<std::int64_t>{22050, 44100, 44101, 66150}));

    auto ruler = itemsOf(roll->buildRulerMenu());
    EXPECT_EQ(ruler, (std::vector<Item>{{1, juce::String::fromUTF8("Bars \xC2\xB7 Beats"), true, true},
                                        {2, "Time", false, true},
                                        {3, "Clear loop", false, false}}));
    roll->answerRulerMenu(2);
    EXPECT_EQ(roll->rulerMode, 1);
}

TEST_F(PianoRollMenusTest, TheNoteNumberMenu)
{
    const auto items = itemsOf(PianoRoll::buildNoteNumberMenu(1000, 127));
    const Item* octave8 = find(items, "Octave 8");
    ASSERT_NE(octave8, nullptr);
    EXPECT_TRUE(octave8->ticked);
    int inOctave8 = 0;
    for (const auto& i : items)
        if (i.id >= 1120 && i.id <= 1127)
            ++inOctave8;
    EXPECT_EQ(inOctave8, 8);
    const Item* top = find(items, PianoRoll::noteText(127));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->id, 1127);
    EXPECT_TRUE(top->ticked);

    std::vector<std::tuple<int, int, int>> slots;
    std::vector<std::pair<int, int>> lanes;
    roll->onSlotNoteChange = [&](int l, int s, int n) { slots.emplace_back(l, s, n); };
    roll->onLaneNoteChange = [&](int l, int n) { lanes.emplace_back(l, n); };
    roll->answerNoteMenu(2, -2, 1300);
    EXPECT_EQ(slots, (std::vector<std::tuple<int, int, int>>{{2, 1, 44}}));
    roll->answerNoteMenu(1, -1, 1040);
    EXPECT_EQ(lanes, (std::vector<std::pair<int, int>>{{1, 40}}));
    roll->answerNoteMenu(1, -1, 999);  // below 1000: nothing
    EXPECT_EQ(lanes.size(), 1u);
    const auto whole = itemsOf(roll->buildNoteMenu(2, -2));
    EXPECT_NE(find(whole, juce::String("Half: ") + PianoRoll::noteText(44)), nullptr);
}

}  // namespace
}  // namespace kv6::test
