// The page's small bindings over the real parameter table: the stem buttons as
// parameter steps through the shell's parameter undo, the velocity field's Escape
// against focus loss, the note-map setter and the card's forwarding hooks.
#include "PageFixture.h"

#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"

namespace kv6::test {
namespace {

class BindingsTest : public PageTest {
protected:
    // Declared before undo, which keeps a pointer to it: members are destroyed in reverse order,
    // so the host outlives its user.
    ui::shell::UndoHost host;
    std::unique_ptr<ui::shell::ParamUndo> undo;

    void SetUp() override
    {
        // The test framework calls only this override, so the base set-up has to be called by
        // hand.
        PageTest::SetUp();
        undo = std::make_unique<ui::shell::ParamUndo>(&processor.state);
        undo->host = &host;
        // A stem click reaches the parameters through these two hooks: the first hands over the
        // ids it is about to change, the second closes the change as one named step in
        // host.history.
        page->beginParameterStep = [this](const juce::StringArray& ids) { undo->setParameters(ids); };
        page->commitParameterStep = [this](const juce::String& name) { undo->commit(name, false); };
    }
    // Returns JUCE's normalised value from 0 to 1, so a switch reads 0 when off and 1 when on. The
    // id must exist, because the result is used without a null check.
    float plain(const char* id) { return processor.state.getParameter(id)->getValue(); }
};

TEST_F(BindingsTest, MuteStemTwiceIsTwoSteps)
{
    model().selectLane(0);
    page->muteStemButton.onClick();
    EXPECT_EQ(plain("kick.mute"), 1.0f);
    page->muteStemButton.onClick();
    EXPECT_EQ(plain("kick.mute"), 0.0f);
    // Two clicks with the same name must not merge into one step. The undos below then walk back
    // from 0 to 1 and on to the initial 0.
    const auto names = host.history.getUndoDescriptions();
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], "Mute stem");
    EXPECT_EQ(names[1], "Mute stem");
    host.history.undo();
    EXPECT_EQ(plain("kick.mute"), 1.0f);
    host.history.undo();
    EXPECT_EQ(plain("kick.mute"), 0.0f);
}

TEST_F(BindingsTest, StemAtHalfCountsAsOn)
{
    model().selectLane(1);
    // Written straight to the parameter, past the step hooks, so the history below holds the click
    // alone. The click reads 0.5 as on and therefore goes to 0, not to 1.
    processor.state.getParameter("snare.solo")->setValueNotifyingHost(0.5f);
    page->soloStemButton.onClick();
    EXPECT_EQ(plain("snare.solo"), 0.0f);
    ASSERT_EQ(host.history.getUndoDescriptions().size(), 1);
    EXPECT_EQ(host.history.getUndoDescriptions()[0], "Solo stem");
}

TEST_F(BindingsTest, StemsOnlyInViewMode0)
{
    model().selectLane(0);
    viewMode(1);
    // Outside mode 0 the click must neither change the parameter nor leave an empty step in the
    // history.
    page->muteStemButton.onClick();
    EXPECT_EQ(plain("kick.mute"), 0.0f);
    EXPECT_EQ(host.history.getUndoDescriptions().size(), 0);
}

TEST_F(BindingsTest, EscapeShowsTheVelocityAgainFocusLossCommits)
{
    model().selectLane(1);
    detected(1, 44100, 0.5f);
    refresh();
    page->selectOneHit(model().hitsOf(1).front().key);
    refresh();
    ASSERT_TRUE(page->velocityField.isVisible());
    const juce::String shown = page->velocityField.getText();

    // Typing: the text and its change callback.
    page->velocityField.setText("90", juce::dontSendNotification);
    page->velocityField.onTextChange();
    ASSERT_TRUE(page->velocityField.onEscapeKey);
    page->velocityField.onEscapeKey();
    EXPECT_EQ(page->velocityField.getText(), shown);
    EXPECT_EQ(page->velocityTarget.pending, 0);
    page->velocityField.onFocusLost();  // nothing typed any more: nothing to commit
    // This is the fixture's history of hit edits, separate from host.history, which takes the
    // parameter steps.
    EXPECT_EQ(history.getUndoDescriptions().size(), 0);
    EXPECT_FLOAT_EQ(model().hitsOf(1).front().velocity, 0.5f);

    page->velocityField.setText("90", juce::dontSendNotification);
    page->velocityField.onTextChange();
    // This time the typed value is still pending, so losing focus commits it as one step: 90 of
    // 127 is about 0.709.
    page->velocityField.onFocusLost();
    ASSERT_EQ(history.getUndoDescriptions().size(), 1);
    EXPECT_NEAR(model().hitsOf(1).front().velocity, 90.0f / 127.0f, 1e-3);
}

TEST_F(BindingsTest, NoteMapSetterKeepsTheRecordAndRefreshes)
{
    midi::NoteMapState stored;
    stored.oneTrack = true;
    stored.tailWord = 9;
    stored.entries = {1, 2, 3};
    int changed = 0;
    page->noteMapHook = [&] { return stored; };
    page->noteMapSetter = [&](const midi::NoteMapState& r) { stored = r; };
    page->onNoteMapChanged = [&] { ++changed; };
    midi::NoteMap map;
    map.hatSplits = {0.2f, 0.6f};
    const int before = refreshes;
    // The card passes only the map. The page has to fetch the full record, replace its map and
    // store it again, or the track flag, tail word and entries would be lost.
    page->zemCard->onNoteMapChanged(map);
    EXPECT_EQ(stored.map.hatSplits, map.hatSplits);
    EXPECT_TRUE(stored.oneTrack);
    EXPECT_EQ(stored.tailWord, 9);
    EXPECT_EQ(stored.entries, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(changed, 1);
    EXPECT_GT(refreshes, before);

    // Without a getter: a fresh record (tail word 4, no list); still refreshes.
    page->noteMapHook = nullptr;
    // The setter is still in place, so the fresh record overwrites the stored one, and the values
    // kept above fall back to their defaults.
    page->zemCard->onNoteMapChanged(map);
    EXPECT_FALSE(stored.oneTrack);
    EXPECT_EQ(stored.tailWord, 4);
    EXPECT_TRUE(stored.entries.empty());
}

TEST_F(BindingsTest, CardHooksForwardForTheSelectedLane)
{
    model().selectLane(3);
    std::vector<int> asked, opened;
    juce::StringArray logged;
    // The card's hooks take no lane; the page adds the selected one, 3. This test never reassigns
    // the card's hooks, so they have to look up the page's current hook on each call rather than
    // keep a copy.
    page->lastTriggerQuery = [&](int lane) {
        asked.push_back(lane);
        return edit::ZemCard::LastTrigger{5, std::nullopt, 1, std::nullopt};
    };
    page->openTriggerRangesHook = [&](int lane) { opened.push_back(lane); };
    page->logLineHook = [&](const juce::String& l) { logged.add(l); };
    EXPECT_EQ(page->zemCard->lastTriggerHook().id, 5u);
    page->zemCard->onOpenTriggerRanges();
    page->zemCard->logHook("x");
    EXPECT_EQ(asked, std::vector<int>{3});
    EXPECT_EQ(opened, std::vector<int>{3});
    EXPECT_EQ(logged, juce::StringArray("x"));
    // Without the editor's hooks: the empty answer, nothing else.
    page->lastTriggerQuery = nullptr;
    page->openTriggerRangesHook = nullptr;
    page->logLineHook = nullptr;
    // Calling an empty std::function throws, so each forwarder has to test the page's hook first.
    // For the two calls after this one, returning normally is the whole check.
    EXPECT_EQ(page->zemCard->lastTriggerHook().id, 0u);
    page->zemCard->onOpenTriggerRanges();
    page->zemCard->logHook("y");
}

}  // namespace
}  // namespace kv6::test
