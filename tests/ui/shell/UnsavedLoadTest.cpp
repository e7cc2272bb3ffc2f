// The unsaved-load gate's token machine and answers, and the prompt that asks:
// its keys, its name rules and its layout.
#include "WidgetTest.h"

#include "runtime/DiagLog.h"
#include "ui/shell/UnsavedLoad.h"

#include <string>
#include <vector>

using namespace kv6::ui::shell;
using namespace kv6::ui::shell::unsavedload;

namespace {

// Builds the expected log line with the formatter and event id from the diag and gate code, so the
// tests compare values and text and do not repeat the line's wording.
std::string gateLine(std::initializer_list<std::int64_t> values, const std::string& text = {})
{
    kv6::diag::EventValues v;
    for (auto x : values)
        v.add(x);
    return kv6::diag::formatEvent(kGateEvent, v, text);
}

// A gate whose hooks record what it asked; lanes listed in `dirty` have unsaved edits.
struct RecordingGate {
    // Every hook set below captures this, so a RecordingGate has to stay where it was built; a
    // copy or move would leave the hooks pointing at the old object.
    LoadGate gate;
    std::vector<int> dirty;
    bool editorOpen = false;
    bool saveOk = true;
    std::vector<std::string> lines, calls;
    std::vector<std::pair<unsigned, int>> prompts;

    RecordingGate()
    {
        gate.isLaneDirty = [this](int lane) { return std::find(dirty.begin(), dirty.end(), lane) != dirty.end(); };
        gate.isKitEditorOpen = [this] { return editorOpen; };
        // The title has the shape that kitNameOfTitle can read back, which is how "Kit 1" ends up
        // as the text of the logged ask line.
        gate.promptFacts = [](int lane) {
            PromptFacts f;
            f.title = "Save changes to Kit " + std::to_string(lane) + "?";
            return f;
        };
        gate.showPrompt = [this](unsigned token, int lane, const PromptFacts&) { prompts.emplace_back(token, lane); };
        gate.saveLane = [this](int lane, const std::string& text) {
            // Recorded before the result is returned, so a failed save still leaves its "save"
            // entry.
            calls.push_back("save " + std::to_string(lane) + " " + text);
            return saveOk;
        };
        gate.discardLane = [this](int lane) { calls.push_back("discard " + std::to_string(lane)); };
        gate.log = [this](const std::string& line) { lines.push_back(line); };
        gate.onRefused = [this](int lane) { calls.push_back("refused " + std::to_string(lane)); };
    }
    // Makes a continuation that only records its name, so the order in calls shows whether a load
    // ran before or after a save or discard. The name is captured by value because the gate may
    // park the continuation long after this call.
    std::function<void()> load(const std::string& name)
    {
        return [this, name] { calls.push_back("load " + name); };
    }
};

TEST(LoadGate, CleanLaneLoadsBeforeRequestReturns)
{
    RecordingGate g;
    g.gate.request(3, g.load("a"));
    EXPECT_EQ(g.calls, std::vector<std::string>{"load a"});
    EXPECT_TRUE(g.lines.empty());
    EXPECT_EQ(g.gate.pendingToken, 0u);
    // Without hooks every load goes through at once.
    LoadGate bare;
    int runs = 0;
    bare.request(0, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(LoadGate, TokenMachine)
{
    RecordingGate g;
    g.dirty = {1, 5};
    g.gate.request(1, g.load("first"));
    EXPECT_EQ(g.gate.pendingToken, 1u);
    EXPECT_EQ(g.gate.pendingLane, 1);
    g.gate.request(5, g.load("second"));
    EXPECT_EQ(g.gate.pendingToken, 2u);
    EXPECT_EQ(g.gate.pendingLane, 5);
    // A second request while a prompt is pending opens a prompt of its own under a new token; it
    // does not reuse the first one.
    EXPECT_EQ(g.prompts, (std::vector<std::pair<unsigned, int>>{{1, 1}, {2, 5}}));
    g.gate.resolve(1, Answer::DontSave, {});  // the first prompt is stale now
    EXPECT_EQ(g.gate.pendingToken, 2u);
    g.gate.resolve(2, Answer::DontSave, {});
    g.gate.resolve(2, Answer::Cancel, {});  // answered already: stale
    // Zero is also what pendingToken holds when nothing is pending, yet an answer with token 0
    // must count as stale and not match that idle state.
    g.gate.resolve(0, Answer::Save, {});
    // Traced in order: lane 1 is asked about; lane 5 takes its place; lane 5 is asked about; token
    // 1 is stale while 2 is pending; lane 5 is discarded; token 2 is stale with nothing pending;
    // token 0 likewise. Stale lines carry -1, then the token given, then the pending one.
    const std::vector<std::string> lines{
        gateLine({2, 1}, "Kit 1"),  gateLine({1, 1, 5}), gateLine({2, 5}, "Kit 5"),
        gateLine({3, -1, 1, 2}),    gateLine({6, 5}),    gateLine({3, -1, 2, 0}),
        gateLine({3, -1, 0, 0}),
    };
    EXPECT_EQ(g.lines, lines);
    // The first continuation never ran; the second ran once, after the discard.
    EXPECT_EQ(g.calls, (std::vector<std::string>{"discard 5", "load second"}));
    EXPECT_EQ(g.gate.pendingToken, 0u);
    EXPECT_EQ(g.gate.pendingLane, -1);
    // lastToken keeps the number of the newest prompt after pendingToken is cleared.
    EXPECT_EQ(g.gate.lastToken, 2u);
}

TEST(LoadGate, AnswersResumeOrDropTheLoad)
{
    struct Case {
        Answer answer;
        bool saveOk;
        // First value of the gate line expected last, after the one logged for asking.
        int step;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {Answer::Save, true, 5, {"save 4 My Kit", "load x"}},
        {Answer::Save, false, 4, {"save 4 My Kit"}},
        {Answer::DontSave, true, 6, {"discard 4", "load x"}},
        {Answer::Cancel, true, 7, {}},
    };
    for (const Case& c : cases) {
        RecordingGate g;
        g.dirty = {4};
        g.saveOk = c.saveOk;
        g.gate.request(4, g.load("x"));
        g.gate.resolve(g.gate.pendingToken, c.answer, "My Kit");
        EXPECT_EQ(g.calls, c.calls) << c.step;
        EXPECT_EQ(g.lines.back(), gateLine({c.step, 4})) << c.step;
        // The prompt is finished even when the save failed: the load is dropped, not left parked
        // for a second answer.
        EXPECT_EQ(g.gate.pendingToken, 0u);
    }
    // Any other answer value drops the load silently.
    RecordingGate g;
    g.dirty = {0};
    g.gate.request(0, g.load("x"));
    const auto before = g.lines.size();
    g.gate.resolve(1, static_cast<Answer>(9), {});
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(g.lines.size(), before);
}

TEST(LoadGate, KitEditorOpenRefusesTheDirtyLaneOnly)
{
    RecordingGate g;
    g.dirty = {2};
    g.editorOpen = true;
    g.gate.request(2, g.load("dirty"));
    g.gate.request(3, g.load("clean"));
    EXPECT_EQ(g.lines, std::vector<std::string>{gateLine({0, 2})});
    EXPECT_EQ(g.calls, (std::vector<std::string>{"refused 2", "load clean"}));
    EXPECT_TRUE(g.prompts.empty());
    // A refused request takes no token and parks nothing, so there is no prompt left to answer.
    EXPECT_EQ(g.gate.pendingToken, 0u);
}

TEST(LoadGate, WithoutAShowHookTheLoadStaysParked)
{
    RecordingGate g;
    g.dirty = {0};
    g.gate.showPrompt = nullptr;
    g.gate.request(0, g.load("a"));
    EXPECT_EQ(g.gate.pendingToken, 1u);
    EXPECT_TRUE(g.calls.empty());
}

TEST(LoadGate, KitNameOfTheTitle)
{
    struct Case {
        const char* title;
        const char* name;
    };
    // "Keep changes to " is as long as the real prefix, so that row fails unless the prefix text
    // itself is compared and not just its length.
    const Case cases[] = {
        {"Save changes to Snare Room?", "Snare Room"},
        {"Save changes to X?", "X"},           // 18 characters
        {"Save changes to ?", ""},             // 17 characters: the name is empty
        {"Save changes to ", ""},              // 16 characters
        {"Save changes to Snare Room", ""},    // no final "?"
        {"Keep changes to Snare Room?", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadGate::kitNameOfTitle(c.title), c.name) << c.title;
}

// Records both ways a prompt can end: an answer through onAnswer, or destruction without one
// through onDismiss. The hooks capture the fixture, so prompts must not outlive it; each test
// keeps them local.
class UnsavedPrompt : public kv6::test::WidgetTest {
protected:
    std::vector<std::pair<Answer, std::string>> answers;
    int dismissals = 0;
    std::unique_ptr<UnsavedLoadPrompt> make(bool askName, const juce::String& suggested = {})
    {
        UnsavedLoadPrompt::Hooks h;
        h.title = "Save changes to Snare Room?";
        h.askName = askName;
        h.suggestedName = suggested;
        h.onAnswer = [this](Answer a, const std::string& name) { answers.emplace_back(a, name); };
        h.onDismiss = [this] { ++dismissals; };
        return std::make_unique<UnsavedLoadPrompt>(std::move(h));
    }
};

TEST_F(UnsavedPrompt, ReturnActsAsSaveEscapeCancelsOnce)
{
    auto p = make(false);
    EXPECT_TRUE(p->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(p->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));  // consumed, not answered again
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, Answer::Save);
    EXPECT_EQ(answers[0].second, "");
    // A modifier key leaves the key alone.
    EXPECT_FALSE(p->keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    auto q = make(true);
    EXPECT_TRUE(q->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].first, Answer::Cancel);
    EXPECT_FALSE(q->keyPressed(juce::KeyPress('a')));
    // Both prompts are destroyed here because the dismissal count is only meaningful after their
    // destructors have run.
    p.reset();
    q.reset();
    EXPECT_EQ(dismissals, 0);  // answered prompts dismiss nothing
}

TEST_F(UnsavedPrompt, DestroyingItUnansweredCountsAsCancel)
{
    // The temporary's prompt is destroyed at once, and the cancel arrives through onDismiss, not
    // as Answer::Cancel.
    make(true).reset();
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(UnsavedPrompt, NameModeTrimsTheNameAndRefusesUnsafeOnes)
{
    auto p = make(true, "Untitled_2");
    p->enterNameMode();
    ASSERT_NE(p->nameField, nullptr);
    EXPECT_EQ(p->getHeight(), 180);
    EXPECT_EQ(p->nameField->getText(), "Untitled_2");
    EXPECT_TRUE(answers.empty());
    // Blank or unsafe names keep name mode and answer nothing.
    for (const juce::String& bad : {juce::String("   "), juce::String(".ZEM"), juce::String("a/b"), juce::String("..\\x"),
                                   juce::String("."), juce::String(".."), juce::String(" .. "),
                                   juce::String("...zem")}) {
        // The check applies to what remains after trimming and dropping the extension: ".ZEM"
        // leaves nothing, " .. " leaves ".." and "...zem" also leaves "..".
        p->nameField->setText(bad, false);
        p->enterNameMode();
        EXPECT_TRUE(answers.empty()) << bad;
        EXPECT_FALSE(p->answered);
    }
    // The trailing space hides the extension, so trimming has to come first: " My Kit.ZEM "
    // becomes "My Kit.ZEM", then "My Kit".
    p->nameField->setText(" My Kit.ZEM ", false);
    EXPECT_TRUE(p->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, Answer::Save);
    EXPECT_EQ(answers[0].second, "My Kit");
}

TEST_F(UnsavedPrompt, LayoutAtBothHeights)
{
    auto p = make(true);
    p->resized();
    const auto check = [&](int h) {
        // The row runs from x 22 to 438, so no button may be wider than 416.
        const int w = std::min(p->saveButton->idealWidth(), 416);
        EXPECT_EQ(p->getWidth(), 460);
        EXPECT_EQ(p->getHeight(), h);
        EXPECT_EQ(p->saveButton->getBounds(), juce::Rectangle<int>(438 - w, h - 50, w, 30));
        // Space left of Save after an 8 pixel gap. With w = 100, Save starts at 338, room is 308
        // and Cancel ends at 330; if Cancel is 80 wide it starts at 250 and Don't Save gets at
        // most 228.
        const int room = 408 - w;
        const int m = std::min(room, p->cancelButton->idealWidth());
        EXPECT_EQ(p->cancelButton->getBounds(), juce::Rectangle<int>(22 + room - m, h - 50, m, 30));
        EXPECT_EQ(p->dontSaveButton->getBounds(),
                  juce::Rectangle<int>(22, h - 50, std::min(room - m, p->dontSaveButton->idealWidth()), 30));
    };
    check(136);
    p->enterNameMode();
    check(180);
    // The field ends at 110 + 328 = 438, level with Save's right edge, and at y 107, above the
    // buttons that start at 130.
    EXPECT_EQ(p->nameField->getBounds(), juce::Rectangle<int>(110, 79, 328, 28));
    EXPECT_EQ(p->getTitle(), "Save changes");
    EXPECT_EQ(p->nameField->getTitle(), "Save as");
}

TEST(SafeKitFileName, Table)
{
    struct Case {
        juce::String name;
        bool safe;
    };
    // Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. Control
    // characters end at 0x1f. A single space passes here; the prompt's own trimming rejects blank
    // names. The UTF-8 bytes of the accented letter are negative where char is signed, so they
    // must not be taken for control characters.
    const Case cases[] = {
        {"My Kit", true},        {"Kit_2", true},    {"...", true},       {".hidden", true},
        {"", false},             {".", false},       {"..", false},       {"a/b", false},
        {"a\\b", false},         {"line\nbreak", false}, {juce::String::charToString(0x1f), false},
        {juce::String::charToString(0x20), true},
        {juce::String::fromUTF8("Caf\xc3\xa9"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeKitFileName(c.name), c.safe) << c.name;
    // A NUL inside the bytes would cut the name short where it is written.
    EXPECT_FALSE(isSafeKitFileName(std::string_view("ab\0/../c", 8)));
    EXPECT_TRUE(isSafeKitFileName(std::string_view("abc")));
}

}  // namespace
