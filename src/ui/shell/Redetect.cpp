// Re-detect: what it would lose, the confirmation, the re-detect itself and the button.
#include "runtime/DiagLog.h"
#include "ui/edit/model/Commands.h"
#include "ui/shell/RedetectPrompt.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/Painting.h"

#include <cmath>

namespace kv6::ui::shell {

// --- prompt ----------------------------------------------------------------------------------

RedetectConfirmPrompt::RedetectConfirmPrompt(Hooks h) : hooks(std::move(h))
{
    setName("Re-detect hits");
    setTitle("Re-detect hits");
    setWantsKeyboardFocus(true);
    redetectButton = std::make_unique<widgets::K6Button>("RE-DETECT", widgets::K6Button::Outline);
    redetectButton->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
    cancelButton = std::make_unique<widgets::K6Button>("CANCEL", widgets::K6Button::Primary);
    cancelButton->customFont = widgets::FontSpec{14.0f, 700, 0.0f};
    // Both buttons and the keys go through choose(), which lets the first answer through and drops
    // the rest.
    redetectButton->onClick = [this] { choose(true); };
    cancelButton->onClick = [this] { choose(false); };
    addAndMakeVisible(*redetectButton);
    addAndMakeVisible(*cancelButton);
    juce::AttributedString text;
    text.append(hooks.message, widgets::makeFont({14.0f, 400, 0.0f}), Theme::get().colour(textMuted));
    text.setJustification(juce::Justification::topLeft);
    text.setWordWrap(juce::AttributedString::byWord);
    // The wrap width equals the message area in paint(), the 460 px box less 22 px on both sides,
    // so the height measured here is the height drawn.
    layout.createLayout(text, 416.0f);
    messageHeight = static_cast<int>(std::ceil(layout.getHeight()));
    // Must follow the creation of both buttons, because setSize calls resized(), which
    // dereferences them. A message 40 px high gives a box of 156: the text spans 48 to 88 and the
    // buttons 106 to 136.
    setSize(460, messageHeight + 116);
}

RedetectConfirmPrompt::~RedetectConfirmPrompt()
{
    // Reports a close without an answer. After choose() has run, decided is true and onClosed
    // stays silent, so the owner hears one of the two hooks, not both.
    if (!decided) {
        decided = true;
        if (hooks.onClosed)
            hooks.onClosed();
    }
    redetectButton.reset();
    cancelButton.reset();
}

// The widest loss wins: otherEdits hides the counts of added and removed hits. The last text is
// also what a loss of zero would get, but requestRedetect() runs without a prompt in that case.
juce::String RedetectConfirmPrompt::messageFor(const edit::RedetectLoss& loss)
{
    if (loss.otherEdits != 0)
        return "Every change you made to the hits will be cleared.";
    if (loss.addedHits != 0 && loss.removedHits != 0)
        return "The hits you added by hand will be cleared and hits you took out with Remove Similar or Keep "
               "Similar will come back. The sounds you picked and your other changes to hits stay.";
    if (loss.addedHits != 0)
        return "The hits you added by hand will be cleared. The sounds you picked and your other changes to hits "
               "stay.";
    return "Hits you took out with Remove Similar or Keep Similar will come back. The sounds you picked and your "
           "other changes to hits stay.";
}

void RedetectConfirmPrompt::choose(bool redetect)
{
    if (decided)
        return;
    // Set before the hook, so a call that comes back in from it, or the destructor later, finds
    // the question already answered.
    decided = true;
    if (hooks.onChoice)
        hooks.onChoice(redetect);
}

void RedetectConfirmPrompt::visibilityChanged()
{
    // Showing can begin through a visibility change or through being added to a visible parent, so
    // both callbacks take the focus. Without it Return and Escape would not reach keyPressed().
    if (isShowing())
        grabKeyboardFocus();
}

void RedetectConfirmPrompt::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

void RedetectConfirmPrompt::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    widgets::paintRoundedBox(g, popup, border, {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)},
                             static_cast<float>(Theme::get().radiusCard));
    g.setColour(Theme::get().colour(textBright));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText("Re-detect hits?", 22, 20, 416, 24, juce::Justification::centredLeft, false);
    layout.draw(g, {22.0f, 48.0f, 416.0f, static_cast<float>(messageHeight)});
}

bool RedetectConfirmPrompt::keyPressed(const juce::KeyPress& key)
{
    // Combinations with a modifier are passed on, so Shift+Return neither answers nor is swallowed
    // here.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey) {
        choose(false);  // Return cancels; it never confirms
        return true;
    }
    return false;
}

void RedetectConfirmPrompt::resized()
{
    const int h = getHeight();
    const int cw = juce::jmin(cancelButton->idealWidth(), 416);
    cancelButton->setBounds(438 - cw, h - 50, cw, 30);
    // Cancel is placed first and the other button gets what is left of 416 px after an 8 px gap.
    // With widths of 90 and 110, Cancel spans 348 to 438 and the other 230 to 340.
    const int room = cw <= 408 ? 408 - cw : 0;
    const int rw = juce::jmin(room, redetectButton->idealWidth());
    redetectButton->setBounds(room - rw + 22, h - 50, rw, 30);
}

std::unique_ptr<juce::AccessibilityHandler> RedetectConfirmPrompt::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

// --- the shell's side ------------------------------------------------------------------------

namespace {

// The first value tells the stage: 0 shown, 1 confirmed, 2 cancelled, 3 closed without an answer.
// Nothing is logged while the shell is being torn down, when a prompt may still be destroyed.
void promptLine(ShellEditor& shell, int value, const edit::RedetectLoss& loss)
{
    if (shell.tearingDown || !shell.logLine)
        return;
    shell.logLine(juce::String(diag::formatEvent(
        0x0832,
        diag::EventValues{}.add(value).add(loss.addedHits).add(loss.removedHits).add(loss.otherEdits).add(loss.keptEdits))));
}

}  // namespace

void ShellEditor::requestRedetect()
{
    auto& model = workspace.editView->model();
    edit::RedetectLoss loss;
    // While edits are locked the backend is not asked for a loss; runRedetect() tests the lock
    // again and then sets status 2. A map view other than mode 0 is not asked either, as it takes
    // the command path there.
    if (!model.hitEditsLocked()) {
        auto& backend = *model.backend;
        if (backend.isLiveCapture())
            loss = backend.redetectLoss(false);
        else if (model.viewMode == 0 && backend.hasCommittedMap())
            loss = backend.redetectLoss(true);
    }
    // Counts are compared as given; negative counts never add up to a hidden loss.
    const auto positive = [](std::int64_t v) { return v > 0 ? v : 0; };
    // Added -2 and removed 2 would sum to 0 and skip the question; counted this way they give 2
    // and it is asked. keptEdits is logged but does not lead to a prompt.
    if (positive(loss.addedHits) + positive(loss.removedHits) + positive(loss.otherEdits) == 0) {
        runRedetect();
        return;
    }
    showRedetectConfirm(loss);
}

void ShellEditor::showRedetectConfirm(const edit::RedetectLoss& loss)
{
    juce::WeakReference<ShellEditor> weak(this);
    RedetectConfirmPrompt::Hooks hooks;
    hooks.message = RedetectConfirmPrompt::messageFor(loss);
    hooks.onChoice = [weak, loss](bool redetect) {
        auto* shell = weak.get();
        if (shell == nullptr)
            return;
        promptLine(*shell, redetect ? 1 : 2, loss);
        const int generation = shell->overlayHost.generation;
        // The choice arrives from inside the prompt's own click or key handler, and dismissing the
        // overlay there could destroy the prompt under it. The work is therefore posted, and
        // dropped if the shell has gone or the overlay has changed by then.
        juce::MessageManager::callAsync([weak, generation, redetect] {
            auto* s = weak.get();
            if (s == nullptr || s->overlayHost.generation != generation || s->overlayHost.kind != 12)
                return;
            s->overlayHost.dismiss();
            if (redetect)
                s->runRedetect();
        });
    };
    hooks.onClosed = [weak, loss] {
        if (auto* shell = weak.get())
            promptLine(*shell, 3, loss);
    };
    auto prompt = std::make_unique<RedetectConfirmPrompt>(std::move(hooks));
    auto* raw = prompt.get();
    overlayHost.show(std::move(prompt), 12);
    if (raw->isShowing())
        raw->grabKeyboardFocus();
    promptLine(*this, 0, loss);
}

void ShellEditor::runRedetect()
{
    auto& model = workspace.editView->model();
    auto& backend = *model.backend;
    const bool live = backend.isLiveCapture();
    // Set by the two paths that clear the map or capture. The command path leaves it false, since
    // it goes through the model and does not wipe the undo history here.
    bool done = false;
    // A cleared capture or a re-analysed map starts over: no selection, no undo.
    const auto cleared = [&] {
        model.redetectStatus = 1;
        model.rangeSelection.clear();
        model.hitMapChanged();
        undoHost.history.runNote();
        undoHost.history.clearUndoHistory();
        done = true;
    };
    if (model.hitEditsLocked() || model.viewMode == 2) {
        model.redetectStatus = 2;
    } else if (live) {
        if (backend.clearCapture()) {
            cleared();
        } else {
            model.redetectStatus = 2;
        }
    } else if (model.viewMode != 0 || !backend.hasCommittedMap()) {
        auto cmd = std::make_unique<edit::cmds::RedetectCmd>();
        // Limits the selected lane to 0..5, so a value of -1 becomes lane 0. The command covers
        // the timeline from 0 to its full length.
        cmd->lane = static_cast<std::uint8_t>(juce::jlimit(0, 5, model.selectedLane));
        cmd->start = 0;
        cmd->end = model.timelineLength();
        cmd->settings = edit::cmds::redetectSettingsFrom(backend);
        std::unique_ptr<edit::EditCmdBase> owned = std::move(cmd);
        model.run(owned, true, "Re-detect");
    } else if (backend.reanalyseKitMap()) {
        cleared();
    } else {
        model.redetectStatus = 2;
    }
    if (logLine) {
        // Success is tested first. A live capture that was not cleared logs 2, a status of 4 logs
        // 3, and the remaining cases log 0, including a command that ran without reaching status
        // 4.
        const int outcome = done ? 1 : live ? 2 : model.redetectStatus == 4 ? 3 : 0;
        logLine(juce::String(diag::formatEvent(0x0830, diag::EventValues{}.add(outcome))));
    }
    // A cleared live capture may now be empty, which disables the button.
    syncRedetectButton();
}

void ShellEditor::syncRedetectButton()
{
    auto& e = *workspace.editView;
    auto* button = e.redetectButton;
    if (button == nullptr)
        return;
    auto& model = e.model();
    const bool live = model.backend->isLiveCapture();
    const bool empty = model.backend->isCaptureEmpty();
    const bool enabled = !(live && empty) && model.viewMode != 2 && !model.hitEditsLocked();
    button->setEnabled(enabled);
    button->setAlpha(enabled ? 1.0f : 0.35f);
    const juce::String tip = live ? juce::String(juce::CharPointer_UTF8(
                                        "Re-detect \xe2\x80\x94 clears every trigger and the captured waveform; play "
                                        "to capture again"))
                                  : juce::String(juce::CharPointer_UTF8(
                                        "Re-detect hits \xe2\x80\x94 manual edits are preserved"));
    // The tooltip is written only when its text changes, so frequent calls do not set it again.
    if (tip != lastRedetectTooltip) {
        lastRedetectTooltip = tip;
        button->setTooltip(tip);
    }
}

}  // namespace kv6::ui::shell
