// Re-detect: the loss decides the prompt, the prompt answers once, the re-detect runs
// directly or as a command, and the button follows the situation.
#include "EngineFixture.h"

#include "runtime/DiagLog.h"
#include "ui/edit/model/Commands.h"
#include "ui/shell/RedetectPrompt.h"

#include <cmath>

using namespace kv6::ui::shell;
using kv6::test::EngineShellTest;
using kv6::test::settle;
using kv6::test::settleUntil;
using Loss = kv6::ui::edit::RedetectLoss;

namespace {

// The helpers look up their objects on each call instead of caching them. prompt() casts whatever
// modal the overlay holds now, so it gives null both with no overlay open and with another kind of
// modal.
class RedetectTest : public EngineShellTest {
protected:
    kv6::test::FakeEditPage::Backend& backend() { return fakes.edit->backend; }
    RedetectConfirmPrompt* prompt() { return dynamic_cast<RedetectConfirmPrompt*>(shell->overlayHost.modal.get()); }
    // Builds the expected log text with the program's own formatter, so the tests pin the event
    // code and the order of its values and not the wording.
    std::string line(std::uint16_t code, std::initializer_list<std::int64_t> values)
    {
        kv6::diag::EventValues v;
        for (auto x : values)
            v.add(x);
        return kv6::diag::formatEvent(code, v);
    }
};

TEST_F(RedetectTest, LossDecidesThePrompt)
{
    struct Case {
        bool live, committed, busy;
        int viewMode;
        Loss loss;
        bool prompt;
    };
    // The first two loss counts are each enough to raise the prompt in an allowed state. The
    // fourth never is: {0, 0, 0, 5} passes without a question.
    const Case cases[] = {
        {true, false, false, 1, {0, 0, 0, 5}, false},   // only kept: no prompt
        {true, false, false, 1, {1, 0, 0, 0}, true},    {false, true, false, 0, {0, 2, 0, 0}, true},
        {false, true, false, 1, {3, 3, 3, 0}, false},  // mode not 0 and not live: no loss
        {false, false, false, 0, {3, 0, 0, 0}, false}, // no committed map
        {true, false, true, 1, {3, 0, 0, 0}, false},   // busy: no loss
        {false, true, false, 0, {-2, 0, 0, 0}, false}, // negative counts are no loss
    };
    for (const auto& c : cases) {
        // A prompt left open by the previous case would otherwise be taken for this one's.
        shell->overlayHost.dismiss();
        backend().live = c.live;
        backend().committed = c.committed;
        backend().loss = c.loss;
        // busy is copied into the hook because the model may still hold the hook after the local
        // case table is gone.
        model().isEditLocked = [busy = c.busy] { return busy; };
        model().viewMode = static_cast<std::uint8_t>(c.viewMode);
        fakes.edit->onRedetect();
        EXPECT_EQ(prompt() != nullptr, c.prompt) << c.live << c.committed << c.busy << c.viewMode;
    }
}

TEST_F(RedetectTest, Messages)
{
    struct Case {
        Loss loss;
        const char* text;
    };
    // A nonzero third count selects the blanket sentence whatever the others are. Otherwise the
    // first and second counts each add their own clause. The fourth has no effect on the text, as
    // {2, 0, 0, 9} shows.
    const Case cases[] = {
        {{1, 1, 1, 0}, "Every change you made to the hits will be cleared."},
        {{1, 1, 0, 0},
         "The hits you added by hand will be cleared and hits you took out with Remove Similar or Keep Similar will "
         "come back. The sounds you picked and your other changes to hits stay."},
        {{2, 0, 0, 9}, "The hits you added by hand will be cleared. The sounds you picked and your other changes to "
                       "hits stay."},
        {{0, 4, 0, 0}, "Hits you took out with Remove Similar or Keep Similar will come back. The sounds you picked "
                       "and your other changes to hits stay."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedetectConfirmPrompt::messageFor(c.loss), c.text);
}

TEST_F(RedetectTest, PromptAnswersOnce)
{
    backend().live = true;
    backend().loss = {2, 1, 0, 4};
    model().viewMode = 1;

    // Return cancels; the prompt closes after the posted answer, nothing re-detects.
    fakes.edit->onRedetect();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->getWidth(), 460);
    // The height follows the wrapped text, rounded up to a whole pixel so that the last line fits:
    // a layout of 33.2 gives messageHeight 34 and a prompt 150 high.
    EXPECT_EQ(prompt()->getHeight(), prompt()->messageHeight + 116);
    EXPECT_EQ(prompt()->messageHeight, static_cast<int>(std::ceil(prompt()->layout.getHeight())));
    const int h = prompt()->getHeight();
    EXPECT_EQ(prompt()->cancelButton->getBounds().getBottom(), h - 20);
    EXPECT_EQ(prompt()->cancelButton->getRight(), 438);
    EXPECT_EQ(prompt()->redetectButton->getRight(), prompt()->cancelButton->getX() - 8);
    EXPECT_EQ(prompt()->redetectButton->getY(), h - 50);
    // The first value of this event is the prompt's state: 0 when it opens, 2 on cancel, 3 when it
    // is destroyed undecided. The four loss counts follow.
    EXPECT_EQ(log.back(), line(0x0832, {0, 2, 1, 0, 4}));
    EXPECT_TRUE(prompt()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(log.back(), line(0x0832, {2, 2, 1, 0, 4}));
    EXPECT_FALSE(prompt()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    // The answer is posted, so the prompt is still alive for the second key press above. It closes
    // only once the message loop has run.
    settle(30);
    EXPECT_EQ(shell->overlayHost.kind, 0);
    // back() on an empty vector is undefined, hence the empty() test first.
    EXPECT_TRUE(backend().calls.empty() || backend().calls.back() != "clearCapture");

    // RE-DETECT then Escape before the answer arrives: one re-detect.
    fakes.edit->onRedetect();
    prompt()->redetectButton->onClick();
    prompt()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    // Cleared after both inputs and before the loop runs, so the list holds only what the posted
    // answer causes. The click came first, so Escape cannot turn it into a cancel.
    backend().calls.clear();
    settle(30);
    EXPECT_EQ(backend().calls, std::vector<std::string>{"clearCapture"});
    EXPECT_EQ(log.back(), line(0x0830, {1}));

    // Destruction decides when nothing else did; a late answer after another overlay is dropped.
    fakes.edit->onRedetect();
    shell->overlayHost.dismiss();
    EXPECT_EQ(log.back(), line(0x0832, {3, 2, 1, 0, 4}));
    fakes.edit->onRedetect();
    prompt()->redetectButton->onClick();
    // Settings replaces the prompt while its answer is still queued. The late answer must neither
    // clear the capture nor close the new overlay.
    shell->openSettings();
    backend().calls.clear();
    settle(30);
    EXPECT_TRUE(backend().calls.empty());
    EXPECT_EQ(shell->overlayHost.kind, 1);

    // An answer that outlives the shell does nothing.
    fakes.edit->onRedetect();
    prompt()->redetectButton->onClick();
    // The queued answer now fires with no shell behind it. There is no expectation afterwards: the
    // test passes if the callback touches nothing that was destroyed.
    shell.reset();
    settle(30);
}

TEST_F(RedetectTest, RunPaths)
{
    auto& history = shell->undoHost.history;
    int notes = 0;
    history.note = [&notes] { ++notes; };
    // perform() has to answer true, because juce::UndoManager does not keep an action whose
    // perform fails, and canUndo() would then prove nothing.
    struct Nop : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    auto seedHistory = [&] {
        history.beginNewTransaction("x");
        history.perform(new Nop, "x");
    };

    // Refused: busy or view mode 2.
    model().viewMode = 2;
    shell->runRedetect();
    // Status 2 stands for a refusal here and for a failed clear further down. The logged value
    // tells them apart: 0 for refused, 2 for failed.
    EXPECT_EQ(model().redetectStatus, 2);
    EXPECT_EQ(log.back(), line(0x0830, {0}));

    // Live: the capture is cleared and the history with it.
    model().viewMode = 1;
    backend().live = true;
    seedHistory();
    shell->runRedetect();
    EXPECT_EQ(model().redetectStatus, 1);
    EXPECT_FALSE(history.canUndo());
    // One note in total for the seeding and the clearing together.
    EXPECT_EQ(notes, 1);
    backend().clearOk = false;
    shell->runRedetect();
    EXPECT_EQ(model().redetectStatus, 2);
    EXPECT_EQ(log.back(), line(0x0830, {2}));

    // A committed map in view mode 0 is analysed again.
    backend().live = false;
    backend().committed = true;
    // clearOk is still false from the step above, so the success below shows that this path does
    // not depend on clearing the capture.
    model().viewMode = 0;
    shell->runRedetect();
    EXPECT_EQ(model().redetectStatus, 1);
    EXPECT_EQ(log.back(), line(0x0830, {1}));

    // Otherwise one undoable "Re-detect" command over the whole timeline.
    backend().committed = false;
    model().selectedLane = 3;
    model().timelineLengthHook = [] { return std::int64_t{96000}; };
    backend().map.hits[3].hits.push_back({40, 0.5f, 0, 0.5f, 0xffffffffu});
    // No hit is added at 44; the one added sits at 40. The command remembers 44 when it runs, and
    // undo picks the nearest hit in lane 3.
    model().selection = kv6::ui::edit::HitKey{3, 44};
    backend().calls.clear();
    shell->runRedetect();
    EXPECT_EQ(backend().calls, std::vector<std::string>{"detect 3 0 96000"});
    EXPECT_EQ(model().redetectStatus, 3);
    EXPECT_EQ(history.getUndoDescription(), "Re-detect");
    EXPECT_EQ(model().detections, 1u);
    // Undo swaps the stored map back and selects the stamped hit again: the nearest hit
    // of its lane.
    backend().swapOk = true;
    // Emptied first, so that the selection found after the undo can only come from the command.
    model().selection.reset();
    history.undo();
    EXPECT_EQ(model().redetectStatus, 4);
    EXPECT_EQ(model().selection, (kv6::ui::edit::HitKey{3, 40}));
}

TEST_F(RedetectTest, CommandSettings)
{
    struct Case {
        std::array<float, 3> panel;  // threshold, detail, retrigger window
        int decimation;
        float level, spread, hold;
        int expectDecimation;
    };
    const float nan = std::nanf("");
    // A threshold or detail outside 0 to 1 falls back to its default and is not clamped: detail
    // 2.0 gives 0.5, not 2.36. Inside the range detail maps to detail * 1.86 + 0.5, so 0.5 gives
    // 1.43. The retrigger window is clamped to 0 to 400, with 42 only for NaN. A decimation below
    // 1 becomes 1.
    const Case cases[] = {
        {{0.3f, 0.5f, 120.0f}, 2, 0.3f, 0.5f * 1.86f + 0.5f, 120.0f, 2},
        {{nan, nan, nan}, 0, 0.187928f, 0.5f, 42.0f, 1},
        {{42.0f, 2.0f, 900.0f}, -4, 0.187928f, 0.5f, 400.0f, 1},
        {{-1.0f, -0.5f, -3.0f}, 6, 0.187928f, 0.5f, 0.0f, 6},
        {{1.0f, 1.0f, 400.0f}, 1, 1.0f, 2.36f, 400.0f, 1},
    };
    for (const auto& c : cases) {
        backend().map.detection.mapThreshold = c.panel[0];
        backend().map.detection.detail = c.panel[1];
        backend().map.detection.retriggerMs = c.panel[2];
        backend().decimation = c.decimation;
        const auto s = kv6::ui::edit::cmds::redetectSettingsFrom(backend());
        EXPECT_FLOAT_EQ(s.threshold, c.level);
        EXPECT_FLOAT_EQ(s.detailFactor, c.spread);
        EXPECT_FLOAT_EQ(s.retriggerMs, c.hold);
        EXPECT_EQ(s.decimation, c.expectDecimation);
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_EQ(s.adaptive, 1);
        EXPECT_EQ(s.trackOnsetMax, 1);
    }
    // Default settings carry 44100, so the 48000 checked above was filled in by
    // redetectSettingsFrom and is not a leftover default.
    const kv6::ui::edit::DetectSettings fresh;
    EXPECT_FLOAT_EQ(fresh.threshold, 0.187928f);
    EXPECT_FLOAT_EQ(fresh.retriggerMs, 42.0f);
    EXPECT_EQ(fresh.sampleRate, 44100);
}

TEST_F(RedetectTest, Button)
{
    juce::TextButton button("RE-DETECT");
    fakes.edit->redetectButton = &button;
    struct Case {
        bool live, empty, busy;
        int mode;
        bool enabled;
        bool liveTip;
    };
    // An empty capture disables the button only while live. The tooltip depends on live alone, so
    // a disabled button keeps the text of its situation.
    for (const Case c : {Case{true, true, false, 1, false, true}, Case{true, false, false, 1, true, true},
                         Case{false, true, false, 1, true, false}, Case{false, false, false, 2, false, false},
                         Case{false, false, true, 0, false, false}}) {
        backend().live = c.live;
        backend().captureEmpty = c.empty;
        model().isEditLocked = [busy = c.busy] { return busy; };
        model().viewMode = static_cast<std::uint8_t>(c.mode);
        fakes.edit->onEditChange();
        EXPECT_EQ(button.isEnabled(), c.enabled);
        // 0.35 * 255 is 89.25, stored as 89 and read back as about 0.349, so an exact comparison
        // would fail.
        EXPECT_NEAR(button.getAlpha(), c.enabled ? 1.0f : 0.35f, 1.0f / 255.0f);  // stored in 8 bits
        EXPECT_EQ(button.getTooltip(),
                  c.liveTip ? juce::String(juce::CharPointer_UTF8("Re-detect \xe2\x80\x94 clears every trigger and the "
                                                                  "captured waveform; play to capture again"))
                            : juce::String(juce::CharPointer_UTF8("Re-detect hits \xe2\x80\x94 manual edits are "
                                                                  "preserved")));
    }
    // The button is a local of this test, while the fake page belongs to the fixture and outlives
    // it. The pointer must not be left dangling.
    fakes.edit->redetectButton = nullptr;
}

}  // namespace
