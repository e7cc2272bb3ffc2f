/*
 * Holds back a kit load that would replace unsaved edits, and shows the prompt that asks about
 * them. A load arrives as a callback that is run at once, dropped, or parked under a token which
 * the answer must bring back. The gate parks one load at a time. The prompt knows neither gate nor
 * token: it reports one outcome through its hooks, so these have to carry the answer to resolve().
 */
#include "ui/shell/UnsavedLoad.h"

#include "runtime/DiagLog.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

namespace kv6::ui::shell::unsavedload {

void LoadGate::logStep(std::initializer_list<std::int64_t> values, const std::string& text) const
{
    if (!log)
        return;
    diag::EventValues v;
    for (const std::int64_t x : values)
        v.add(x);
    log(diag::formatEvent(kGateEvent, v, text));
}

std::string LoadGate::kitNameOfTitle(const std::string& title)
{
    static const std::string head = "Save changes to ";
    // "Save changes to Funk?" loses its 16-character head and the final mark, which leaves "Funk".
    // With nothing between the two the result is empty as well.
    if (title.size() > 16 && title.compare(0, head.size(), head) == 0 && title.back() == '?')
        return title.substr(head.size(), title.size() - head.size() - 1);
    return {};
}

void LoadGate::request(int lane, std::function<void()> load)
{
    // Without an isLaneDirty hook each lane counts as clean, so its load runs at once.
    const bool dirty = isLaneDirty && isLaneDirty(lane);
    const bool editorOpen = isKitEditorOpen && isKitEditorOpen();
    if (!dirty) {
        if (load)
            load();
        return;
    }
    if (editorOpen) {
        logStep({0, lane});
        if (onRefused)
            onRefused(lane);
        return;
    }
    if (pendingToken != 0) {
        logStep({1, pendingLane, lane});
        pendingLoad = nullptr;  // the older load never runs
    }
    // The parked state is complete before the prompt is raised, so an answer given from inside
    // showPrompt already finds its token. If token 4 is parked, a new request makes it 5, and a
    // late answer for 4 counts as stale.
    pendingToken = ++lastToken;
    pendingLane = lane;
    pendingLoad = std::move(load);
    const PromptFacts facts = promptFacts ? promptFacts(lane) : PromptFacts{};
    logStep({2, lane}, kitNameOfTitle(facts.title));
    if (showPrompt)
        showPrompt(pendingToken, lane, facts);
}

void LoadGate::resolve(unsigned token, Answer answer, const std::string& text)
{
    if (token == 0 || token != pendingToken) {
        logStep({3, -1, static_cast<std::int64_t>(token), static_cast<std::int64_t>(pendingToken)});
        return;
    }
    // The gate is emptied before any hook runs: a hook or the load itself may call request()
    // again, and clearing afterwards would wipe what that call parked.
    std::function<void()> load = std::move(pendingLoad);
    pendingLoad = nullptr;
    const int lane = pendingLane;
    pendingToken = 0;
    pendingLane = -1;
    switch (answer) {
    case Answer::Cancel:
        logStep({7, lane});
        return;
    case Answer::DontSave:
        logStep({6, lane});
        // The discard has to come first; after the load it would act on the newly loaded lane.
        if (discardLane)
            discardLane(lane);
        if (load)
            load();
        return;
    case Answer::Save:
        // A failed save, or a missing saveLane hook, drops the parked load without discarding the
        // edits. The load then has to be requested again.
        if (saveLane && saveLane(lane, text)) {
            logStep({5, lane});
            if (load)
                load();
        } else {
            logStep({4, lane});
        }
        return;
    }
}

}  // namespace kv6::ui::shell::unsavedload

namespace kv6::ui::shell {

using unsavedload::Answer;

bool isSafeKitFileName(std::string_view name) noexcept
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char ch : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be rejected as
        // control characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool isSafeKitFileName(const juce::String& name) { return isSafeKitFileName(std::string_view(name.toStdString())); }

UnsavedLoadPrompt::UnsavedLoadPrompt(Hooks h) : hooks(std::move(h))
{
    setName("Save changes");
    setTitle("Save changes");
    setWantsKeyboardFocus(true);
    saveButton = std::make_unique<widgets::K6Button>("SAVE", widgets::K6Button::Primary);
    dontSaveButton = std::make_unique<widgets::K6Button>("DON'T SAVE", widgets::K6Button::Outline);
    cancelButton = std::make_unique<widgets::K6Button>("CANCEL", widgets::K6Button::Outline);
    saveButton->onClick = [this] { enterNameMode(); };
    dontSaveButton->onClick = [this] { answer(Answer::DontSave); };
    cancelButton->onClick = [this] { answer(Answer::Cancel); };
    for (auto* b : {saveButton.get(), dontSaveButton.get(), cancelButton.get()})
        addAndMakeVisible(b);
    // Sizing comes last because it calls resized(), which uses all three buttons.
    setSize(460, 136);
}

UnsavedLoadPrompt::~UnsavedLoadPrompt()
{
    if (!answered) {
        answered = true;
        if (hooks.onDismiss)
            hooks.onDismiss();
    }
}

void UnsavedLoadPrompt::answer(Answer a, const std::string& name)
{
    if (answered)
        return;
    // Raised before the hook runs, so a second answer or the prompt's destruction from inside the
    // hook reports nothing more.
    answered = true;
    if (hooks.onAnswer)
        hooks.onAnswer(a, name);
}

void UnsavedLoadPrompt::enterNameMode()
{
    if (answered)
        return;
    if (!hooks.askName) {
        answer(Answer::Save);
        return;
    }
    // The first call only opens the field and returns; a later one, from SAVE or Return, finds it
    // there and goes on to check the text.
    if (nameField == nullptr) {
        auto& theme = Theme::get();
        nameField = std::make_unique<juce::TextEditor>("Save as");
        nameField->setTitle("Save as");
        nameField->setColour(juce::TextEditor::backgroundColourId, theme.colour(bgInset));
        nameField->setColour(juce::TextEditor::textColourId, theme.colour(textBright));
        nameField->setColour(juce::TextEditor::outlineColourId, theme.colour(border));
        nameField->setColour(juce::TextEditor::focusedOutlineColourId, theme.colour(accent));
        nameField->setColour(juce::TextEditor::highlightColourId, theme.colour(accentSoft));
        nameField->setFont(widgets::makeFont({14.0f, 400, 0.0f}));
        nameField->setText(hooks.suggestedName, false);
        nameField->onReturnKey = [this] { enterNameMode(); };
        nameField->onEscapeKey = [this] { answer(Answer::Cancel); };
        addAndMakeVisible(*nameField);
        // At the old height of 136 the buttons start at y 86 and would cover the field, which
        // spans 79 to 107. At 180 they start at 130.
        setSize(460, 180);
        resized();
        repaint();
        if (isShowing())
            nameField->grabKeyboardFocus();
        return;
    }
    juce::String name = nameField->getText().trim();
    if (name.endsWithIgnoreCase(".zem"))
        name = name.dropLastCharacters(4);
    // A blank name, or one that could name a file outside the save folder, keeps
    // the field open.
    if (!isSafeKitFileName(name)) {
        if (isShowing())
            nameField->grabKeyboardFocus();
        return;
    }
    answer(Answer::Save, name.toStdString());
}

void UnsavedLoadPrompt::takeFocusWhenShowing()
{
    // Once the name field exists it keeps the focus, so showing the prompt again doesn't interrupt
    // typing.
    if (isShowing() && nameField == nullptr)
        grabKeyboardFocus();
}

void UnsavedLoadPrompt::visibilityChanged() { takeFocusWhenShowing(); }
void UnsavedLoadPrompt::parentHierarchyChanged() { takeFocusWhenShowing(); }

void UnsavedLoadPrompt::paint(juce::Graphics& g)
{
    auto& theme = Theme::get();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText(hooks.title, juce::Rectangle<int>(22, 20, 416, 24), juce::Justification::centredLeft, true);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawText("Your edits will be lost if you don't save them.", juce::Rectangle<int>(22, 48, 416, 20),
               juce::Justification::centredLeft, true);
    if (nameField != nullptr) {
        g.setColour(theme.colour(text));
        g.drawText("Save as:", juce::Rectangle<int>(22, 74, 80, 38), juce::Justification::centredLeft, true);
    }
}

bool UnsavedLoadPrompt::keyPressed(const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey) {
        enterNameMode();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        answer(Answer::Cancel);
        return true;
    }
    return false;
}

void UnsavedLoadPrompt::resized()
{
    const int h = getHeight();
    // Widths are given out in order of priority between x 22 and 438: SAVE first, then CANCEL,
    // then DON'T SAVE with what remains. If SAVE is 80 wide it starts at 358 and room is 328,
    // after a gap of 8. A CANCEL of 90 then spans 260 to 350, and DON'T SAVE gets at most 238.
    const int w = std::min(saveButton->idealWidth(), 416);
    saveButton->setBounds(438 - w, h - 50, w, 30);
    const int room = w > 408 ? 0 : 408 - w;
    const int m = std::min(room, cancelButton->idealWidth());
    cancelButton->setBounds(22 + room - m, h - 50, m, 30);
    dontSaveButton->setBounds(22, h - 50, std::min(room - m, dontSaveButton->idealWidth()), 30);
    if (nameField != nullptr)
        nameField->setBounds(110, 79, 328, 28);
}

std::unique_ptr<juce::AccessibilityHandler> UnsavedLoadPrompt::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::shell
