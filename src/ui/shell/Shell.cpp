/*
 * Assembles the editor window from a title bar, a tab strip and four stacked pages, of which
 * showView leaves one visible, and passes keys, focus, undo steps and parameter changes between
 * them. An input mode change sets an atomic flag in the title bar, which a message-thread timer
 * later drains into the widgets. The shell's constructor needs the pages before the hooks, the
 * hooks before the mirrors, and takes its bounds near the end; the destructor detaches the
 * listeners and clears the history while the pages still exist. In the room layout the title bar
 * must be laid out before the tab strip, because it works out the strip's slot.
 */
#include "ui/shell/Shell.h"
#include "ui/shell/XEventWake.h"

#include "ui/edit/model/ModelBatch.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::shell {

namespace {

// "ui.view" by page: TRIGGER, MIX, MIDI, LIBRARY.
constexpr const char* kViewNames[] = {"edit", "mix", "midi", "library"};

juce::Colour shellColour(int entry) { return Theme::get().colour(entry); }

// Walks from the component up to the root and stops at the first disabled one. A null pointer
// skips the loop and counts as enabled, so callers test for null first.
bool enabledInTree(const juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return false;
    return true;
}

// The rounded outline with a square bottom-right corner (the grip sits there).
juce::Path shellOutline(juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    // The four flags go top-left, top-right, bottom-left, bottom-right; the last one is false,
    // which leaves the grip's corner square.
    p.addRoundedRectangle(r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, true, true, true,
                          false);
    return p;
}

// Fills the sheet shape with the current fill. A gradient over a whole-window path costs
// several milliseconds in the software renderer, so the straight parts go as rectangles
// and only the three rounded corners as the clipped path; the pixels are the same.
void fillSheet(juce::Graphics& g, int w, int h, float corner)
{
    const juce::Path sheet = shellOutline({0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)}, corner);
    // Rounded up so that each corner square covers its whole curve: a corner of 10.5 gives squares
    // of 11.
    const int r = static_cast<int>(std::ceil(corner));
    // A sheet narrower or lower than two corners would make the squares overlap and the strip
    // sizes negative, so the path is filled in one go.
    if (w < 2 * r || h < 2 * r) {
        g.fillPath(sheet);
        return;
    }
    // With w = 100, h = 80 and r = 10 the strips are (10, 0, 80, 10), (0, 10, 100, 60) and (10,
    // 70, 90, 10). The bottom one runs to the right edge because that corner is square, and
    // together with the three squares they cover the sheet without overlap.
    g.fillRect(r, 0, w - 2 * r, r);
    g.fillRect(0, r, w, h - 2 * r);
    g.fillRect(r, h - r, w - r, r);
    for (const juce::Rectangle<int> square : {juce::Rectangle<int>(0, 0, r, r), juce::Rectangle<int>(w - r, 0, r, r),
                                              juce::Rectangle<int>(0, h - r, r, r)}) {
        // Restores the clip after each square. Without it the clip regions would intersect, and
        // after the first corner nothing would be left to draw in.
        const juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(square);
        g.fillPath(sheet);
    }
}

std::unique_ptr<widgets::K6IconButton> makeIconButton(int glyph, const juce::String& name, int style)
{
    auto b = std::make_unique<widgets::K6IconButton>(name, style, glyph);
    b->setTitle(name);
    return b;
}

}  // namespace

// --- view state ------------------------------------------------------------------------------

bool ViewState::getBool(const juce::String& key, bool fallback) const
{
    return settings != nullptr ? settings->getBoolValue(key, fallback) : fallback;
}

// Without a settings store the write is dropped and the getters keep giving their fallback or an
// empty string, so callers need no check of their own.
void ViewState::setValue(const juce::String& key, const juce::var& value)
{
    if (settings != nullptr)
        settings->setValue(key, value);
}

juce::String ViewState::getText(const juce::String& key) const
{
    return settings != nullptr ? settings->getValue(key) : juce::String{};
}

void ViewState::setLibraryPage(const juce::String& name)
{
    // Only these three names are accepted; an empty or unknown one becomes "map", so the stored
    // name can be used without a further test.
    libraryPageName = (name == "community" || name == "browser" || name == "map") ? name : juce::String("map");
}

// Writes the size and the "deliberate" mark together, so a reader of the settings can tell a size
// stored through this call from one without the mark.
void ViewState::saveWindowSize(int width, int height)
{
    setValue("ui.window.w", width);
    setValue("ui.window.h", height);
    setValue("ui.window.deliberate", 1);
}

// Ties the listener to this object's lifetime: added here, removed in the destructor with the same
// id. Both the state and the listener are held by reference and must outlive the registration.
ParameterListenerRegistration::ParameterListenerRegistration(juce::AudioProcessorValueTreeState& s,
                                                             const juce::String& paramId,
                                                             juce::AudioProcessorValueTreeState::Listener& l)
    : state(s), id(paramId), listener(l)
{
    state.addParameterListener(id, &listener);
}

ParameterListenerRegistration::~ParameterListenerRegistration() { state.removeParameterListener(id, &listener); }

// --- brand -----------------------------------------------------------------------------------

BrandLabel::BrandLabel()
{
    setTitle("Kolvaren 6");
    setName("Brand");
    // Clicks go through the label to whatever lies behind it.
    setInterceptsMouseClicks(false, false);
}

juce::Font BrandLabel::wordmarkFont(bool isCompact)
{
    return widgets::makeFont(isCompact ? widgets::FontSpec{20.0f, 800, 3.0f} : widgets::FontSpec{26.0f, 800, 3.8f});
}

// Must stay the same sum as the word and digit widths in paint, each rounded up, plus the 2 px on
// the digit. If the two drift apart, the compact label clips its digit or leaves a gap.
int BrandLabel::compactWidth() const
{
    const juce::Font f = wordmarkFont(true);
    return static_cast<int>(std::ceil(widgets::textWidth(f, "KOLVAREN").width)) +
           static_cast<int>(std::ceil(widgets::textWidth(f, "6").width)) + 2;
}

void BrandLabel::paint(juce::Graphics& g)
{
    const juce::Font f = wordmarkFont(compact);
    g.setFont(f);
    const int wordW = static_cast<int>(std::ceil(widgets::textWidth(f, "KOLVAREN").width));
    const int sixW = static_cast<int>(std::ceil(widgets::textWidth(f, "6").width)) + 2;
    // The full form draws in a fixed 57 px high box, which matches the bounds TitleBar::resized
    // gives the label outside the room layout.
    if (!compact) {
        g.setColour(shellColour(textBright));
        g.drawText("KOLVAREN", 0, 0, wordW, 57, juce::Justification::centredLeft, false);
        g.setColour(shellColour(accent));
        g.drawText("6", wordW, 0, sixW, 57, juce::Justification::centredLeft, false);
        return;
    }
    const int w = getWidth(), h = getHeight();
    // The compact form clamps to the component. If the word needs 120 px and only 100 are there,
    // it gets 100 and the digit gets jmin(0, sixW), which is nothing.
    const int ww = juce::jmin(wordW, w);
    g.setColour(shellColour(textBright));
    g.drawText("KOLVAREN", 0, 0, ww, h, juce::Justification::centredLeft, false);
    g.setColour(shellColour(accent));
    g.drawText("6", ww, 0, juce::jmin(w - ww, sixW), h, juce::Justification::centredLeft, false);
}

std::unique_ptr<juce::AccessibilityHandler> BrandLabel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

// --- title bar -------------------------------------------------------------------------------

namespace {

// The "input.mode" index, or 2 (KIT) when the parameter is missing or not a choice.
int inputModeIndex(juce::AudioProcessorValueTreeState& apvts)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(apvts.getParameter("input.mode")))
        return juce::jlimit(0, 2, choice->getIndex());
    return 2;
}

}  // namespace

juce::Font TitleBar::latencyFont() { return widgets::makeFont({16.0f, 700, 1.0f}); }
juce::Font TitleBar::trackLabelFont() { return widgets::makeFont({10.5f, 800, 1.5f}); }
juce::Font TitleBar::trackNameFont() { return widgets::makeFont({13.5f, 400, 0.0f}); }

TitleBar::TitleBar(juce::AudioProcessorValueTreeState& state, UndoHost& host) : apvts(state), undoHost(host)
{
    setTitle("Title bar");
    setName("Title bar");
    inputModeGroup = std::make_unique<K6SegmentGroup>(juce::StringArray{"LIVE", "DRUM", "KIT"}, 0, "Input mode");
    undoButton = makeIconButton(widgets::K6IconButton::undo, "Undo", 0);
    redoButton = makeIconButton(widgets::K6IconButton::redo, "Redo", 0);
    settingsButton = makeIconButton(widgets::K6IconButton::gear, "Settings", 0);
    settingsButton->scale = 1.55f;
    settingsButton->repaint();
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &brand, inputModeGroup.get(), undoButton.get(), redoButton.get(), settingsButton.get()})
        addAndMakeVisible(c);

    inputModeGroup->onChange = [this](int index) { pickInputMode(index); };
    undoButton->onClick = [this] { undoHost.step(false); };
    redoButton->onClick = [this] { undoHost.step(true); };
    settingsButton->onClick = [this] {
        if (onSettings)
            onSettings();
    };
    // The host has one slot for this callback. It captures this title bar, so the destructor
    // empties it again before the buttons go.
    undoHost.onChange = [this] { refreshUndoButtons(); };
    undoHost.history.addChangeListener(this);
    // Remembers which history this object listens to, so that refreshUndoButtons can move the
    // listener and the destructor can remove it from the right one.
    watchedHistory = &undoHost.history;
    refreshUndoButtons();
    // Registered before the first read of the mode: a change that lands between the two sets the
    // flag and is picked up on the next drain, where the opposite order could lose it.
    modeListener = std::make_unique<ParameterListenerRegistration>(apvts, "input.mode", *this);
    const int initial = inputModeIndex(apvts);
    inputModeGroup->setSelected(initial);
    // Ticks about 30 times a second. ShellEditor calls stopOwnDrain later and runs drainModeChange
    // from its mirror's timer instead.
    startTimer(33);
}

TitleBar::~TitleBar()
{
    // The parameter listener goes first, so no further mode change is reported to a half-destroyed
    // title bar. The timer, the history listener and the host's callback follow, and the buttons
    // they refresh are deleted last.
    modeListener.reset();
    stopTimer();
    if (watchedHistory != nullptr)
        watchedHistory->removeChangeListener(this);
    undoHost.onChange = nullptr;
    playButton.reset();
    returnToZeroButton.reset();
    exportButton.reset();
    loadAudioButton.reset();
    settingsButton.reset();
    redoButton.reset();
    undoButton.reset();
    inputModeGroup.reset();
}

// Creates the four file and transport buttons once. A non-standalone run and a second call both
// return at once, so the other methods must allow for null buttons.
void TitleBar::armFileChrome(bool standalone)
{
    if (!standalone || loadAudioButton != nullptr)
        return;
    loadAudioButton = makeIconButton(widgets::K6IconButton::download, "Load audio file", 0);
    exportButton = makeIconButton(widgets::K6IconButton::upload, "Export", 0);
    returnToZeroButton = makeIconButton(widgets::K6IconButton::skipBack, "Return to zero", 0);
    playButton = makeIconButton(widgets::K6IconButton::play, "Play", 0);
    for (auto* b : {loadAudioButton.get(), exportButton.get(), returnToZeroButton.get(), playButton.get()}) {
        b->labelFont = widgets::FontSpec{13.0f, 700, 1.5f};
        b->repaint();
        addAndMakeVisible(b);
    }
    // Captures the hook member by reference, not its present value, so a hook assigned after the
    // buttons are armed still runs and an empty one is ignored. The reference stays valid because
    // the title bar owns both the hooks and the buttons.
    auto run = [](std::function<void()>& hook) {
        return [&hook] {
            if (hook)
                hook();
        };
    };
    loadAudioButton->onClick = run(onLoadAudio);
    exportButton->onClick = run(onExport);
    returnToZeroButton->onClick = run(onReturnToZero);
    playButton->onClick = run(onPlay);
    // The new buttons have no bounds until the layout runs again, and the title bar's own size has
    // not changed to cause that.
    resized();
}

void TitleBar::syncInputMode()
{
    const int index = inputModeIndex(apvts);
    auto& group = *inputModeGroup;
    // A group with another number of segments is put back to three before the index is applied,
    // since an index of 2 needs a third segment. The layout then runs again, but not before the
    // bar has a width.
    if (group.segmentCount != 3) {
        group.setItems({"LIVE", "DRUM", "KIT"});
        group.setSelected(juce::jlimit(0, 2, index));
        if (getWidth() > 0)
            resized();
    }
    group.setSelected(index);
}

void TitleBar::pickInputMode(int index)
{
    // Runs before the parameter changes. In the shell this hook ends open drags, so they finish
    // under the old mode and not in the middle of the new one.
    if (onInputModeChanged)
        onInputModeChanged();
    auto* parameter = apvts.getParameter("input.mode");
    if (parameter == nullptr)
        return;
    // The undo record is set up before the gesture and committed after it, so the parameter change
    // lies between the two and becomes one step named "Input mode".
    ParamUndo undo(&apvts);
    undo.host = &undoHost;
    undo.setParameters(juce::StringArray{"input.mode"});
    // Host parameters take values from 0 to 1, so the index is converted first; with three
    // choices, index 1 becomes 0.5.
    setParameterGesture(*parameter, parameter->convertTo0to1(static_cast<float>(index)));
    undo.commit("Input mode", false);
}

void TitleBar::refreshUndoButtons()
{
    // An alternative history takes precedence over the host's own for as long as it is set. The
    // button states below are read from the same target.
    juce::UndoManager* target =
        undoHost.alternativeHistory != nullptr ? undoHost.alternativeHistory : &undoHost.history;
    // The change listener moves along with the target. Otherwise the buttons would go on following
    // the old history and miss changes in the one they step.
    if (target != watchedHistory) {
        if (watchedHistory != nullptr)
            watchedHistory->removeChangeListener(this);
        target->addChangeListener(this);
        watchedHistory = target;
    }
    undoButton->setEnabled(target->canUndo());
    redoButton->setEnabled(target->canRedo());
}

// A parameter callback may come from the audio thread, where touching components is not allowed.
// It therefore only raises a flag, and the widgets are updated on the message thread by
// drainModeChange.
void TitleBar::parameterChanged(const juce::String&, float) { modeChanged.store(true, std::memory_order_release); }

void TitleBar::drainModeChange()
{
    // Reads and clears the flag in one step. Several changes between two ticks cost one sync, and
    // a change that arrives during the sync raises the flag again for the next tick.
    if (modeChanged.exchange(false, std::memory_order_acq_rel))
        syncInputMode();
}

void TitleBar::changeListenerCallback(juce::ChangeBroadcaster*) { refreshUndoButtons(); }

void TitleBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // The full layout uses fixed positions: the file buttons from the left, the rest measured from
    // the right edge. At w = 1000 the settings button spans 954 to 982, which leaves an 18 px
    // margin, and each further button sits 38 px to the left, 28 for itself and 10 for the gap.
    if (!roomLayout) {
        brand.setBounds(18, 0, 366, 57);
        settingsButton->setBounds(w - 46, 14, 28, 28);
        redoButton->setBounds(w - 84, 14, 28, 28);
        undoButton->setBounds(w - 122, 14, 28, 28);
        inputModeGroup->setBounds(w - 352, 14, 216, 28);
        if (loadAudioButton != nullptr) {
            loadAudioButton->setBounds(412, 12, 133, 32);
            exportButton->setBounds(549, 12, 133, 32);
            returnToZeroButton->setBounds(686, 12, 32, 32);
            playButton->setBounds(722, 12, 32, 32);
        }
        latencyArea = {w - 169, 42, 151, 33};
        return;
    }
    const int y = (h - 28) / 2;
    brand.setBounds(18, 0, brand.compactWidth(), h);
    settingsButton->setBounds(w - 46, y, 28, 28);
    redoButton->setBounds(w - 84, y, 28, 28);
    undoButton->setBounds(w - 122, y, 28, 28);
    const int g = w - 352;
    inputModeGroup->setBounds(g, y, 216, 28);
    latencyArea = {g - 169, 0, 151, h};
    // Cleared first, so an empty track name leaves no pill from an earlier layout; paint skips the
    // pill when it has no size.
    trackPill = {};
    // The right limit for the view tabs: the left edge of the latency text, or of the pill when
    // there is one.
    int r = g - 169;
    if (trackName.isNotEmpty()) {
        const int labelW = static_cast<int>(std::ceil(widgets::textWidth(trackLabelFont(), "TRACK").width));
        const int nameW = static_cast<int>(std::ceil(widgets::textWidth(trackNameFont(), trackName.toRawUTF8()).width));
        // The 46 is the sum of the fixed parts in paint: 10 before the marker, 8 for the marker, 8
        // after it, 8 after the label and 12 at the end. Change both places together. Past 320 the
        // name is shortened with an ellipsis in paint.
        const int pillW = juce::jmin(labelW + nameW + 46, 320);
        // Subtracting 187 instead of 169 leaves 18 px between the pill and the latency area.
        trackPill = {g - pillW - 187, y, pillW, 28};
        r = trackPill.getX();
    }
    const int x0 = brand.getRight() + 30;
    // The slot takes what is left between the brand and r, from 0 up to 460. With r = 879 and x0 =
    // 230 the room is 631, so the slot is 460 wide; when the brand and the pill meet, a negative
    // room becomes 0.
    const int sw = juce::jlimit(0, 460, r - x0 - 18);
    viewBarSlot = {x0, 0, sw, h};
    if (loadAudioButton != nullptr)
        for (auto* b : {loadAudioButton.get(), exportButton.get(), returnToZeroButton.get(), playButton.get()})
            b->setBounds(0, 0, 0, 0);
}

void TitleBar::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(shellColour(border));
    // The separator is the bottom pixel row of the bar; 75 is the last row of the full layout's 76
    // px height.
    g.fillRect(0, roomLayout ? h - 1 : 75, w, 1);
    if (latencyText.isNotEmpty()) {
        g.setColour(shellColour(textMuted));
        g.setFont(latencyFont());
        g.drawText(latencyText, latencyArea, juce::Justification::centredRight, false);
    }
    if (!roomLayout || trackPill.getWidth() <= 0 || trackPill.getHeight() <= 0)
        return;
    const auto pill = trackPill.toFloat();
    // The cast picks the 8-bit overload, where 0x99 is 153 of 255 or 60 percent; the other
    // overload expects a float from 0 to 1.
    g.setColour(shellColour(bgRaised).withAlpha(static_cast<juce::uint8>(0x99)));
    g.fillRoundedRectangle(pill, pill.getHeight() * 0.5f);
    g.setColour(shellColour(borderSoft));
    // Moved in by half a pixel, so the 1 px stroke falls on whole pixels and stays inside the
    // fill.
    g.drawRoundedRectangle(pill.getX() + 0.5f, pill.getY() + 0.5f, juce::jmax(pill.getWidth() - 1.0f, 0.0f),
                           juce::jmax(pill.getHeight() - 1.0f, 0.0f), pill.getHeight() * 0.5f, 1.0f);
    const int x = trackPill.getX(), y = trackPill.getY(), ph = trackPill.getHeight();
    // The width still free, from which each part takes its share in drawing order, so no part runs
    // past the pill. In a 320 px pill with a 45 px label the name gets 320 - 26 - 45 - 8 - 12 =
    // 229 px.
    int rem = trackPill.getWidth();
    const int pad = juce::jmin(rem, 10);
    rem -= pad;
    const int d = juce::jmin(rem, 8);
    rem -= d;
    g.setColour(shellColour(info));
    g.fillRoundedRectangle(static_cast<float>(x + pad - (8 - d) / 2), static_cast<float>(y + (ph - 8) / 2), 8.0f,
                           8.0f, 2.0f);
    int cursor = x + pad + d;
    const int g1 = juce::jmin(rem, 8);
    rem -= g1;
    cursor += g1;
    const juce::Font labelFont = trackLabelFont();
    const int labelW = juce::jmin(static_cast<int>(std::ceil(widgets::textWidth(labelFont, "TRACK").width)), rem);
    g.setColour(shellColour(textMuted));
    g.setFont(labelFont);
    g.drawText("TRACK", cursor, y, labelW, ph, juce::Justification::centredLeft, false);
    rem -= labelW;
    cursor += labelW;
    const int g2 = juce::jmin(rem, 8);
    rem -= g2;
    cursor += g2;
    const int p = juce::jmin(rem, 12);
    g.setColour(shellColour(text));
    g.setFont(trackNameFont());
    g.drawText(trackName, cursor, y, rem - p, ph, juce::Justification::centredLeft, true);
}

std::unique_ptr<juce::AccessibilityHandler> TitleBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- view bar and workspace ------------------------------------------------------------------

ViewBar::ViewBar()
{
    setTitle("View bar");
    setName("View bar");
    tabs.setTitle("View tabs");
    tabs.setName("View tabs");
    addAndMakeVisible(tabs);
}

void ViewBar::paint(juce::Graphics& g)
{
    g.setColour(shellColour(border));
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void ViewBar::resized() { tabs.setBounds(18, 0, 420, getHeight()); }

std::unique_ptr<juce::AccessibilityHandler> ViewBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

WorkspaceHost::WorkspaceHost(const PageFactory& pages, UndoHost& undoHost, ViewState& viewState)
{
    setTitle("Workspace");
    setName("Workspace");
    // The pages are added hidden and in a fixed order; the edit page is made visible at the end,
    // so one page shows even before the shell picks a view.
    editView = pages.makeEdit();
    addChildComponent(*editView);
    mixView = pages.makeMix();
    mixView->paramUndo().host = &undoHost;
    // Restored before the callback below is assigned, so the restore is not written back as a
    // change by the user. The callback keeps a reference to the view state, which must outlive the
    // page.
    mixView->setStageSetting(viewState.getBool("ui.mix.stagePre", true));
    mixView->onStageSettingChanged = [&viewState](bool pre) { viewState.setValue("ui.mix.stagePre", pre); };
    addChildComponent(*mixView);
    midiView = pages.makeMidi();
    addChildComponent(*midiView);
    libraryView = pages.makeLibrary();
    addChildComponent(*libraryView);
    // The editor pairs the page's panes with the sample pane's once both are wired (the
    // sample pane's come after the shell). A drum class chosen on the page selects that
    // lane in the hit editor, unless it is the selected lane already.
    libraryView->laneSync = [this](int drumClass) {
        edit::EditViewModel& model = editView->model();
        if (drumClass == model.selectedLane)
            return;
        // The class is clamped to the six lanes and compared once more: a class of 9 becomes lane
        // 5, and if lane 5 is selected already the model is left alone and nothing is refreshed.
        const int lane = std::clamp(drumClass, 0, 5);
        if (lane == model.selectedLane)
            return;
        model.selectLane(lane);
        editView->refreshFromModel();
    };
    editView->setVisible(true);
}

WorkspaceHost::~WorkspaceHost()
{
    // The library page goes first because its laneSync callback reaches into the edit page, which
    // is destroyed last.
    libraryView.reset();
    midiView.reset();
    mixView.reset();
    editView.reset();
}

void WorkspaceHost::resized()
{
    // Hidden pages get their bounds too, so a tab switch needs only a change of visibility.
    for (juce::Component* page : std::initializer_list<juce::Component*>{editView.get(), mixView.get(),
                                                                         midiView.get(), libraryView.get()})
        page->setBounds(getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> WorkspaceHost::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- shell -----------------------------------------------------------------------------------

ShellEditor::ShellEditor(juce::AudioProcessorValueTreeState& params, ViewState& state, const PageFactory& pages)
    : parameters(params), viewState(state), titleBar(params, undoHost), workspace(pages, undoHost, state)
{
    overlayHost.setVisible(false);
    kitNotice.setName("KIT preparing notice");
    kitNotice.setTitle("Preparing Kit mode");
    kitNotice.setInterceptsMouseClicks(false, false);
    resizeGrip.setTitle("Resize grip");
    resizeGrip.setName("Resize grip");
    resizeGrip.setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);

    setTitle("Kolvaren 6");
    setWantsKeyboardFocus(true);
    // The shell listens to its own keys as well, which brings them in through the overload that
    // carries a component; both overloads end in routeKey.
    addKeyListener(this);
    setName("Kolvaren 6 shell");
    setOpaque(true);
    addAndMakeVisible(titleBar);
    addAndMakeVisible(viewBar);
    addAndMakeVisible(workspace);
    // The true asks for events from all nested children too, so these three helpers see clicks and
    // moves anywhere in the shell without the pages knowing of them.
    addMouseListener(&deselectOnClick, true);
    addMouseListener(&focusAfterClick, true);
    addMouseListener(&tipsWhileHovered, true);
    // The order of adding is the stacking order: the overlay host, the notice and the share layer
    // lie above the pages, and the resize grip lies on top.
    addChildComponent(overlayHost);
    addChildComponent(kitNotice);
    addChildComponent(shareLayer);
    addAndMakeVisible(resizeGrip);

    titleBar.onSettings = [this] { openSettings(); };
    titleBar.onInputModeChanged = [this] { inputModePicked(); };
    viewBar.tabs.onSelect = [this](int page) { switchTab(page); };

    if (viewBar.tabs.labels.size() > 0 && viewBar.tabs.selected != 0) {
        viewBar.tabs.selected = 0;
        viewBar.tabs.repaint();
    }
    // showView is called here and not switchTab, which would store "edit" over the saved "ui.view"
    // before restoreStoredView has read it. For the same reason the tab above is set through its
    // field.
    showView(0);

    showPage = [this](std::unique_ptr<juce::Component> page) {
        overlayHost.showDocked(std::move(page), nullptr, 7);
    };
    closePage = [this] { overlayHost.dismiss(); };
    installHooks();

    // The mirrors, once every view exists: the 42 engine parameters, one sync, then
    // the input mode and one pass of the mode sync.
    engineMirror = std::make_unique<EngineMirror>(*this);
    modeMirror = std::make_unique<ModeMirror>(*this);
    // One timer drains the mirrors and the title bar's mode flag, keeps the edit page in
    // step while the frame feed rests, and hands JUCE the X events another call left queued.
    titleBar.stopOwnDrain();
    engineMirror->drainAlong(*modeMirror, [this] {
        titleBar.drainModeChange();
        resumeFramesForEditPage();
        wakeForQueuedXEvents();
    });
    engineMirror->onTimer = [this] { drainOnTimer(); };
    frameDrain = std::make_unique<juce::VBlankAttachment>(this, [this] { drainOnFrame(); });
    for (int lane = 0; lane < 6; ++lane)
        for (int f = 1; f <= 7; ++f) {
            // An id is a lane's prefix followed by a field's suffix, which gives 6 lanes times 7
            // fields. Each one is kept in mirroredIds so that the destructor removes exactly the
            // listeners added here.
            const juce::String id = juce::String(edit::laneId(lane)) + edit::engineSuffix(static_cast<edit::EngineField>(f));
            parameters.addParameterListener(id, engineMirror.get());
            mirroredIds.push_back(id);
        }
    // One refresh of the edit view for the 42 fields, not one per field (the model's
    // backend is still the empty one here).
    edit::withinBatch(workspace.editView->model(), [this] { syncEngineFields(); });
    parameters.addParameterListener("input.mode", modeMirror.get());
    syncInputMode();

    // The gate holds a weak pointer: should it be asked after the shell is gone, it answers false
    // and does not touch freed memory.
    viz.gate = [safe = juce::Component::SafePointer<ShellEditor>(this)] {
        return safe != nullptr && safe->isShowing();
    };
    if (!viz.isTimerRunning())
        viz.startTimer(33);
    // Set after the children, pages and mirrors exist, because this call runs resized, which
    // places them and asks the edit page for its lane area.
    setBounds(0, 0, kDesignWidth, kDesignHeight);
    Theme::addListener(this);
}

ShellEditor::~ShellEditor()
{
    // Set first, since focus changes and mouse moves can still arrive during the teardown; the
    // focus watch and the tips helper return when they see it.
    tearingDown = true;
    stopTimer();
    frameDrain.reset();
    // The parameter listeners go before the mirrors they point to are deleted, because the host
    // may still change a parameter meanwhile.
    parameters.removeParameterListener("input.mode", modeMirror.get());
    for (const auto& id : mirroredIds)
        parameters.removeParameterListener(id, engineMirror.get());
    engineMirror.reset();  // first: its tick drains the mode mirror too
    modeMirror.reset();
    auto& edit = workspace.editView->model();
    // The workspace is a member and so outlives this body. Clearing the model's hooks here keeps
    // the page from calling into a shell whose parts are already gone.
    edit.queryEngineField = nullptr;
    edit.applyEngineField = nullptr;
    edit.historySink = nullptr;
    // The stored hit edits refer to the page's model: the history goes with the page, the
    // parameter and mixer steps in it too.
    undoHost.beforeStep = nullptr;
    undoHost.afterStep = nullptr;
    undoHost.history.clearUndoHistory();
    // The overlays go while the pages still exist; no hook runs for their closing.
    overlayHost.onChanged = nullptr;
    overlayHost.dismiss();
    removeMouseListener(&deselectOnClick);
    removeMouseListener(&focusAfterClick);
    removeMouseListener(&tipsWhileHovered);
    nameTips.reset();
    Theme::removeListener(this);
    viz.stopTimer();
    removeKeyListener(this);
}

// Shows one page and hides the others; an index outside 0 to 3 shows the edit page. It neither
// moves the tab nor stores the choice: switchTab and restoreStoredView do that.
void ShellEditor::showView(int view)
{
    const int v = (view >= 0 && view <= 3) ? view : 0;
    currentView = v;
    workspace.editView->setVisible(v == 0);
    workspace.mixView->setVisible(v == 1);
    workspace.midiView->setVisible(v == 2);
    workspace.libraryView->setVisible(v == 3);
    // The MIDI and library pages are brought up to date on showing.
    if (v == 2)
        workspace.midiView->syncFromModel();
    if (v == 3)
        workspace.libraryView->refresh();
    // Placed again because its area depends on currentView and is empty on every page but the edit
    // page.
    kitNotice.placeIn(getWidth(), kitNoticeArea());
    viz.wake();
}

void ShellEditor::switchTab(int page)
{
    // An index outside the four pages falls back to the edit page and returns before the store at
    // the end, so the saved view keeps its last valid name.
    if (page < 0 || page > 3) {
        if (viewBar.tabs.labels.size() > 0 && viewBar.tabs.selected != 0) {
            viewBar.tabs.selected = 0;
            viewBar.tabs.repaint();
        }
        showView(0);
        return;
    }
    auto& edit = *workspace.editView;
    if (page == 2) {
        // The MIDI page takes over the lane selected on the edit page, limited to 0 to 5, before
        // it becomes visible, so it does not first appear with the lane it had before.
        workspace.midiView->setLane(juce::jlimit(0, 5, edit.selectedLane()));
        workspace.midiView->syncFromModel();
        showView(2);
    } else {
        // Read before showView overwrites currentView. It limits the sample pane work below to
        // entering the library page, so choosing its tab again does not reload the kit.
        const int previous = currentView;
        showView(page);
        if (page == 3) {
            syncLibraryViewMode();
            syncLibraryCaption();
            if (previous != 3) {
                const int lane = edit.selectedLane();
                // If the sample pane holds the selected lane already, its kit is loaded again from
                // the stored path and the panes are matched; otherwise the pane is switched to
                // that lane. A path whose file no longer exists still gets its description loaded,
                // but not the file.
                if (edit.samplePaneLane() == lane) {
                    const juce::String path = edit.laneKitPath(lane);
                    if (path.isNotEmpty()) {
                        const juce::File file(path);
                        edit.loadKitDescription(lane);
                        if (file.existsAsFile())
                            edit.loadKitFile(file);
                        edit.notifyLaneListener(lane);
                    }
                    edit.syncLibraryPanes();
                } else {
                    edit.switchSamplePaneLane(lane);
                }
            }
        } else if (page == 1) {
            syncMixViewMode();
        }
    }
    // Reached only with a page from 0 to 3, so the index into the name table is in range.
    viewState.setValue("ui.view", kViewNames[page]);
}

void ShellEditor::restoreStoredView()
{
    const juce::String stored = viewState.getText("ui.view");
    // Starts at 1 because the edit page is shown already. An empty or unknown name matches nothing
    // and leaves it in place. The tab is set by hand, as switchTab moves it only for an index out
    // of range.
    for (int page = 1; page < 4; ++page)
        if (stored == kViewNames[page]) {
            viewBar.tabs.selected = page;
            viewBar.tabs.repaint();
            switchTab(page);
            return;
        }
}

// Ends each active drag handle, the trim drag and the ribbon drag. pickInputMode calls this before
// it changes the parameter, so no drag carries on into the new mode.
void ShellEditor::inputModePicked()
{
    auto& edit = *workspace.editView;
    for (int i = 0; i < EditPage::kDragHandles; ++i)
        if (edit.dragHandleActive(i))
            edit.endDragHandle(i);
    edit.finishTrimDrag();
    edit.resetRibbonDrag();
}

// Gives the lane area in the shell's coordinates, or an empty rectangle when another page is
// showing or the edit page has no lane area.
juce::Rectangle<int> ShellEditor::kitNoticeArea()
{
    if (currentView != 0)
        return {};
    juce::Component* area = workspace.editView->laneArea();
    if (area == nullptr)
        return {};
    return getLocalArea(area, area->getLocalBounds());
}

void ShellEditor::syncKitModeNotice()
{
    // The kind numbers are not a ranking; the order of the tests is. An overload while the kit is
    // still preparing gives 2, and a missing model gives 4 whatever the other flags say.
    if (!kitNoticeSuppressed) {
        // A missing model silences every lane whatever else holds: it is said first.
        const int kind = kitModelMissing ? 4 : kitOverloaded ? 2 : kitPlaysDifferently ? 3 : (kitPreparing ? 1 : 0);
        if (kind != 0) {
            if (kind != kitNotice.kind) {
                kitNotice.kind = kind;
                kitNotice.setTitle(KitPrepareNotice6::titleFor(kind));
                // The same notice already on screen is left alone, so repeated calls do not place
                // it or raise it again. One that is hidden goes on to be shown.
                kitNotice.repaint();
            } else if (kitNotice.isVisible()) {
                return;
            }
            kitNotice.placeIn(getWidth(), kitNoticeArea());
            kitNotice.toFront(false);
            kitNotice.setVisible(true);
            return;
        }
    }
    if (kitNotice.isVisible())
        kitNotice.setVisible(false);
}

void ShellEditor::applyRoomLayout(bool on)
{
    if (roomLayout == on)
        return;
    roomLayout = on;
    if (titleBar.roomLayout != on) {
        titleBar.roomLayout = on;
        if (titleBar.brand.compact != on) {
            titleBar.brand.compact = on;
            titleBar.brand.repaint();
        }
        // Called directly because setBounds runs resized only when the size changes, and the
        // shell's own resized below reads the viewBarSlot worked out here.
        titleBar.resized();
        titleBar.repaint();
    }
    if (pagesRoomLayout != on) {
        pagesRoomLayout = on;
        for (ShellPage* page : std::initializer_list<ShellPage*>{workspace.editView.get(), workspace.mixView.get(),
                                                                 workspace.midiView.get(), workspace.libraryView.get()})
            page->setRoomLayout(on);
    }
    // The inset equals the title bar's height in each layout, 48 or 76, so docked pages start just
    // under it. It has to change together with the heights in resized.
    const int inset = on ? 48 : 76;
    if (overlayHost.topInset != inset) {
        overlayHost.topInset = inset;
        overlayHost.resized();
    }
    // Either mode alone hides the grip, so both this method and applyFitSizing test both flags;
    // otherwise leaving one mode would show the grip while the other still holds.
    resizeGrip.setVisible(!roomLayout && !fitSizing);
    resized();
    repaint();
}

void ShellEditor::applyFitSizing(bool on)
{
    if (fitSizing == on)
        return;
    fitSizing = on;
    resizeGrip.setVisible(!fitSizing && !roomLayout);
}

// --- painting and layout ---------------------------------------------------------------------

void ShellEditor::paintSheet(juce::Graphics& g, int w, int h)
{
    // The rounded sheet leaves three corners uncovered, and the shell is declared opaque, so every
    // pixel needs a colour first. The uncleared image in paint relies on this as well.
    g.fillAll(shellColour(bgDeep));
    g.setGradientFill(juce::ColourGradient(shellColour(sheetTop), 0.0f, 0.0f, shellColour(sheetBottom), 0.0f,
                                           static_cast<float>(h), false));
    fillSheet(g, w, h, static_cast<float>(Theme::get().radiusSheet));
}

void ShellEditor::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float w = static_cast<float>(W), h = static_cast<float>(H);
    const float r = static_cast<float>(Theme::get().radiusSheet);
    // The sheet is the same on every frame; a gradient over the whole window costs
    // milliseconds in the software renderer, so it is kept as an image at the
    // device's pixel scale and redrawn only when the size, scale or colours change.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Holds everything the sheet image depends on except the corner radius: the size, the pixel
    // scale and the three colours. A new input to paintSheet that can change at run time has to be
    // added here, or the old image stays.
    const SheetKey key{W, H, scale, shellColour(bgDeep).getARGB(), shellColour(sheetTop).getARGB(),
                       shellColour(sheetBottom).getARGB()};
    // An empty size would lead to a division by zero in the scaling below, and a vector device is
    // better given shapes than a bitmap, so both are drawn directly.
    if (W <= 0 || H <= 0 || g.getInternalContext().isVectorDevice()) {
        paintSheet(g, W, H);
    } else {
        if (!(key == sheetKey) || !sheetCache.isValid()) {
            // The size in device pixels, at least 1: a width of 1001 at scale 1.5 gives 1501.5,
            // which is rounded to a whole number.
            const int iw = juce::jmax(1, juce::roundToInt(w * scale)), ih = juce::jmax(1, juce::roundToInt(h * scale));
            sheetCache = juce::Image(juce::Image::RGB, iw, ih, false);
            juce::Graphics cg(sheetCache);
            // Scales by the rounded size over the real one, not by the nominal scale, so the
            // rounding leaves no uncovered strip at the right or bottom edge.
            cg.addTransform(juce::AffineTransform::scale(static_cast<float>(iw) / w, static_cast<float>(ih) / h));
            paintSheet(cg, W, H);
            sheetKey = key;
        }
        // The inverse scale brings the image back to the shell's logical size, so its pixels land
        // about one to one on the device's.
        g.drawImageTransformed(sheetCache, juce::AffineTransform::scale(w / static_cast<float>(sheetCache.getWidth()),
                                                                        h / static_cast<float>(sheetCache.getHeight())));
    }
    widgets::paintSoftShadow(g, titleBar.getBounds().toFloat(), 0.0f);
    g.setColour(shellColour(border));
    g.strokePath(shellOutline({0.5f, 0.5f, juce::jmax(w - 1.0f, 0.0f), juce::jmax(h - 1.0f, 0.0f)}, r),
                 juce::PathStrokeType(1.0f));
}

void ShellEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    int y = 0;
    if (roomLayout) {
        const int t = juce::jmin(H, 48);
        // Setting these bounds lays out the title bar, which works out viewBarSlot; the slot is in
        // the title bar's coordinates and is moved into the shell's below.
        titleBar.setBounds(0, 0, W, t);
        const auto slot = titleBar.viewBarSlot;
        viewBar.setBounds(titleBar.getX() + slot.getX(), titleBar.getY() + slot.getY(), slot.getWidth(),
                          slot.getHeight());
        y = t;
    } else {
        const int t = juce::jmin(H, 76);
        titleBar.setBounds(0, 0, W, t);
        // Each height is limited to what is left, so a small window gives no negative size: at H =
        // 100 the title bar takes 76, the tabs 24 and the workspace 0.
        const int v = juce::jmin(H - t, 40);
        viewBar.setBounds(0, t, W, v);
        y = t + v;
    }
    workspace.setBounds(0, y, W, H - y);
    overlayHost.setBounds(0, 0, W, H);
    shareLayer.setBounds(0, 0, W, H);
    // After the workspace has its bounds, since the notice is placed over the edit page's lane
    // area.
    kitNotice.placeIn(W, kitNoticeArea());
    resizeGrip.setBounds(W - 18, H - 18, 18, 18);
}

void ShellEditor::themeChanged()
{
    repaint();
    for (auto* child : getChildren())
        child->repaint();
}

// --- keys ------------------------------------------------------------------------------------

bool ShellEditor::textEditorHasFocus()
{
    // Starts at the focused component and goes up, because the focus may be on a child inside a
    // text editor. The first editor found decides: a read-only or disabled one does not hold the
    // keys back from the shortcuts.
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* editor = dynamic_cast<juce::TextEditor*>(c))
            return !editor->isReadOnly() && enabledInTree(editor);
    return false;
}

bool ShellEditor::modalBlocksShell() const
{
    // A modal component counts as blocking unless it is the shell, contains the shell or lets
    // events through to it.
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    if (modal == nullptr || modal == this || modal->isParentOf(this))
        return false;
    return !modal->canModalEventBeSentToComponent(this);
}

// A key, a click or a page shown may make a frame client active: a resting frame feed
// looks at once.
bool ShellEditor::keyPressed(const juce::KeyPress& key)
{
    const bool used = routeKey(key, nullptr);
    viz.wake();
    return used;
}

bool ShellEditor::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    const bool used = routeKey(key, origin);
    viz.wake();
    return used;
}

// The tests run in order of precedence: the file transport, panes that handle their own keys,
// overlays, text fields, undo and redo, then the keys of the page shown. Returning false leaves
// the key unused, so JUCE offers it elsewhere.
bool ShellEditor::routeKey(const juce::KeyPress& key, juce::Component* origin)
{
    const auto& flow = titleBar.fileWorkflow;
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool anyModifier = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
    const bool editing = textEditorHasFocus();
    const bool modalOverlay = overlayHost.showsModal();
    if (flow.chromeArmed && (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey) &&
        flow.fileLoaded && !flow.exportRunning && !anyModifier && !editing && !modalBlocksShell() && !modalOverlay) {
        // Return goes to the start and space plays. When the button is missing or disabled, the
        // key falls through to the tests below.
        juce::Button* target = code == juce::KeyPress::returnKey ? titleBar.returnToZeroButton.get()
                                                                 : titleBar.playButton.get();
        if (target != nullptr && enabledInTree(target)) {
            target->triggerClick();
            return true;
        }
    }
    if (origin != nullptr && workspace.libraryView->isRankedPane(origin))
        return false;
    if (overlayHost.showsModal() || overlayHost.showsPage())
        return false;
    if (editing)
        return false;
    // Command-Z undoes, command-shift-Z and command-Y redo, on the history the title
    // bar's buttons step (the kit editor's overlay, shown above, takes its own keys).
    const bool undoLetter = code == 'Z' || code == 'z';
    const bool redoLetter = code == 'Y' || code == 'y';
    if (mods.isCommandDown() && !mods.isAltDown() && (undoLetter || redoLetter)) {
        // The argument is true for redo: command-Z gives false, command-shift-Z and command-Y give
        // true. JUCE's command key is Ctrl on Windows and Linux.
        undoHost.step(redoLetter || mods.isShiftDown());
        return true;
    }
    auto& edit = *workspace.editView;
    // Tab steps through the hits on the edit page; with a guard in force or the page busy, the key
    // is left unused.
    if (code == juce::KeyPress::tabKey && currentView == 0) {
        if ((edit.selectionGuard && edit.selectionGuard()) || edit.isBusy())
            return false;
        edit.selectNextHit(mods.isShiftDown());
        return true;
    }
    const juce::juce_wchar ch = key.getTextCharacter();
    // Plus and minus are tested by key code and by character, because keyboard layouts report them
    // differently. A counts only without Ctrl, Alt or Command, and not when its character is a
    // control code below 32.
    const bool laneKey = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == '+' ||
                         code == '=' || ch == '+' || ch == '=' || code == juce::KeyPress::numberPadAdd ||
                         code == '-' || code == juce::KeyPress::numberPadSubtract || ch == '-' || ch == '_' ||
                         ((code == 'A' || code == 'a') && !mods.isCtrlDown() && !mods.isAltDown() &&
                          !mods.isCommandDown() && !(ch > 0 && ch < 32)) ||
                         code == '[' || code == ']';
    if (laneKey && currentView == 0 && !edit.isBusy()) {
        juce::Component* lane = edit.detailLane();
        // A key that came from the lane itself is not handed back to it, which would offer it the
        // same key twice. From elsewhere the lane takes the focus first, so the keys that follow
        // reach it directly.
        if (origin == nullptr || origin != lane) {
            if (lane == nullptr || !lane->isShowing())
                return false;
            if (!lane->hasKeyboardFocus(false))
                lane->grabKeyboardFocus();
            return lane->keyPressed(key);
        }
    }
    if (code != juce::KeyPress::upKey && code != juce::KeyPress::downKey)
        return false;
    const int delta = code == juce::KeyPress::upKey ? -1 : 1;
    if (currentView == 3) {
        auto& library = *workspace.libraryView;
        const juce::String name = library.pageName();
        if (name == "browser")
            return library.browserKeyPressed(key);
        // The community page has no step to make, yet the key still counts as used, so it does not
        // go on to another handler.
        if (name != "community")
            library.mapRankedStepSelection(delta);
        return true;
    }
    if (currentView == 0) {
        if (edit.samplePanePageName() == "browser")
            return edit.sampleBrowserKeyPressed(key);
        edit.sampleRankedStepSelection(delta);
        return true;
    }
    return false;
}

// --- frames ---------------------------------------------------------------------------------

void ShellEditor::resumeFramesForEditPage()
{
    // Acts only when the edit page asks to be watched and the frame feed is resting; a running
    // feed brings the page up to date by itself.
    if (workspace.editView == nullptr || !workspace.editView->watchWhileResting() || !viz.resting())
        return;
    viz.wake();
    // The frame at once, not one frame interval after the wake.
    if (!viz.resting() && viz.isTimerRunning())
        viz.timerCallback();
}

// --- focus and clicks ------------------------------------------------------------------------

bool ShellEditor::focusIsInside() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == this || isParentOf(focused));
}

void ShellEditor::startFocusTimerIfNeeded()
{
    // Tries every 50 ms until timerCallback finds the focus inside or parks the wait. Becoming
    // visible or getting a new parent both lead here, since a window may not be able to take the
    // focus at that moment.
    if (!focusIsInside())
        startTimer(50);
}

ShellEditor::WindowFocusWatch::WindowFocusWatch(ShellEditor* s) : shell(s)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

ShellEditor::WindowFocusWatch::~WindowFocusWatch() { juce::Desktop::getInstance().removeFocusChangeListener(this); }

void ShellEditor::WindowFocusWatch::globalFocusChanged(juce::Component*)
{
    // Reacts only after timerCallback has parked the wait for an unfocused window; other focus
    // changes on the desktop pass by.
    if (!shell->awaitingWindowFocus || shell->tearingDown)
        return;
    shell->awaitingWindowFocus = false;
    if (shell->forceFocus || !shell->focusIsInside())
        shell->startTimer(50);
}

void ShellEditor::mouseDown(const juce::MouseEvent&)
{
    if (!focusIsInside())
        grabKeyboardFocus();
}

// Asks for the focus even if a child of the shell has it now. The present holder is remembered so
// that timerCallback can tell whether the user has moved the focus in the meantime.
void ShellEditor::reclaimKeyboardFocus()
{
    forceFocus = true;
    focusAtReclaim = juce::Component::getCurrentlyFocusedComponent();
    startTimer(50);
}

void ShellEditor::visibilityChanged() { startFocusTimerIfNeeded(); }
void ShellEditor::parentHierarchyChanged() { startFocusTimerIfNeeded(); }

void ShellEditor::timerCallback()
{
    // Returns without stopping the timer, so the attempt is repeated once the shell is on screen.
    // The return for a missing native window works the same way.
    if (!isShowing())
        return;
    if (!forceFocus && focusIsInside()) {
        stopTimer();
        return;
    }
    bool windowFocused = false;
    // When this hook is set, its answer replaces the question to the native window.
    if (windowHasFocus) {
        windowFocused = windowHasFocus();
    } else {
        auto* top = getTopLevelComponent();
        auto* peer = top != nullptr ? top->getPeer() : nullptr;
        if (peer == nullptr)
            return;
        windowFocused = peer->isFocused();
    }
    if (!windowFocused) {
        // Nothing to do until the window gains the focus, and a window that gains it
        // moves JUCE's focus: the focus watch starts the timer again then (polling here
        // would ask the window system every 50 ms for as long as another window has it).
        stopTimer();
        awaitingWindowFocus = true;
        return;
    }
    // A dialog shown over the pages keeps the keys it took (its Return and Escape): a late
    // reclaim, woken by that dialog taking the focus, took them back for the shell.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 || overlayHost.showsModal())
        return;
    if (!forceFocus && textEditorHasFocus())
        return;
    // A reclaim waits for the window's focus and so may come late: a text field the user
    // clicked into since keeps its keys (the next ones would play, or step the lane).
    const bool focusMoved = juce::Component::getCurrentlyFocusedComponent() != focusAtReclaim.getComponent();
    if (forceFocus && focusMoved && textEditorHasFocus()) {
        forceFocus = false;
        stopTimer();
        return;
    }
    grabKeyboardFocus();
    // The grab can fail, so the timer stops only once the focus really is inside; otherwise the
    // next tick tries again.
    if (focusIsInside()) {
        forceFocus = false;
        stopTimer();
    }
}

void ShellEditor::FocusAfterClick::mouseUp(const juce::MouseEvent& e)
{
    shell->viz.wake();
    // Collects the components from the one clicked up to the shell. A click whose parents do not
    // lead to the shell is ignored.
    std::vector<juce::Component*> chain;
    juce::Component* c = e.originalComponent;
    for (; c != nullptr; c = c->getParentComponent()) {
        chain.push_back(c);
        if (c == shell)
            break;
    }
    if (c != shell)
        return;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (dynamic_cast<juce::Button*>(chain[i]) == nullptr)
            continue;
        // A button that did not take the focus has nothing to give back. One that did would keep
        // it and treat the next Return as a click, so the focus goes to the nearest enabled parent
        // that wants keys and is not a button, or else to the shell.
        if (!chain[i]->hasKeyboardFocus(false))
            return;
        for (size_t j = i + 1; j < chain.size(); ++j) {
            auto* above = chain[j];
            if (above->getWantsKeyboardFocus() && above->isEnabled() && dynamic_cast<juce::Button*>(above) == nullptr) {
                above->grabKeyboardFocus();
                return;
            }
        }
        shell->grabKeyboardFocus();
        return;
    }
}

ShellEditor::TipsWhileHovered::~TipsWhileHovered()
{
    stopTimer();
    cancelPendingUpdate();
}

void ShellEditor::TipsWhileHovered::mouseEnter(const juce::MouseEvent&) { moved(); }
void ShellEditor::TipsWhileHovered::mouseMove(const juce::MouseEvent&) { moved(); }
void ShellEditor::TipsWhileHovered::mouseDrag(const juce::MouseEvent&) { moved(); }

void ShellEditor::TipsWhileHovered::moved()
{
    if (shell->tearingDown)
        return;
    // Each move starts the wait over, so timerCallback runs only once the pointer has been still
    // for kTipsRestMs. The tip window exists only around such movement and is made on the first
    // move.
    startTimer(kTipsRestMs);
    if (shell->nameTips != nullptr)
        return;
    shell->nameTips = std::make_unique<widgets::K6NameTipWindow>(shell, 600);
    shell->nameTips->setName("Name tips");
    shell->nameTips->setOpaque(false);
}

void ShellEditor::TipsWhileHovered::timerCallback()
{
    stopTimer();
    // A shown tip stays until the pointer moves (its window's own watch hides it then).
    if (shell->nameTips != nullptr && !shell->nameTips->isVisible())
        shell->nameTips.reset();
}

void ShellEditor::TipsWhileHovered::mouseExit(const juce::MouseEvent&)
{
    // The component the pointer went to is JUCE's component under the mouse by now; the
    // window goes after this event (it may be the window the pointer left).
    if (shell->nameTips != nullptr && !shell->isMouseOver(true))
        triggerAsyncUpdate();
}

void ShellEditor::TipsWhileHovered::handleAsyncUpdate()
{
    // Tested again because the pointer may have come back between the exit event and this deferred
    // call; the window then stays.
    if (!shell->isMouseOver(true)) {
        stopTimer();
        shell->nameTips.reset();
    }
}

void ShellEditor::DeselectOnClick::mouseDown(const juce::MouseEvent& e)
{
    juce::Component* lane = shell->workspace.editView->detailLane();
    // Walks up from the clicked component and leaves the selection alone if it meets a button,
    // slider, text editor, combo box or the detail lane, since a click there works on the
    // selection or handles it itself. A click on bare background clears it, on the edit page only.
    for (juce::Component* c = e.originalComponent; c != nullptr && c != shell; c = c->getParentComponent())
        if (dynamic_cast<juce::Button*>(c) != nullptr || dynamic_cast<juce::Slider*>(c) != nullptr ||
            dynamic_cast<juce::TextEditor*>(c) != nullptr || dynamic_cast<juce::ComboBox*>(c) != nullptr ||
            (lane != nullptr && c == lane))
            return;
    if (shell->currentView != 0)
        return;
    shell->workspace.editView->clearSelection();
}

}  // namespace kv6::ui::shell
