/*
 * Decides what a floating progress box shows, draws it, and sets the title bar's file buttons from
 * the workflow's flags. The functions in logic are pure: they turn a snapshot of inputs into a
 * display choice, a label, a percentage or a bar width. refresh() pulls such a snapshot through
 * the read hook, passes it through them and repaints when a value differs from the last one. When
 * the choice is none, the box closes for good and asks through onClosed to be removed after a
 * short delay. A cancel click goes out through the cancel hook and is followed by a refresh.
 */
#include "ui/shell/ProgressBox.h"

#include "ui/shell/Shell.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::shell {

namespace logic {

bool alignmentActive(const AlignmentState& s) noexcept
{
    if (!s.enabled || !s.armed || s.paused || s.pending.empty() || s.hostPosition < 0)
        return false;
    const std::int64_t p = s.hostPosition;
    // A default span of {0, 0} holds no position, because the end is exclusive, so unset spans
    // never suppress the display.
    if (!s.showEverywhere)
        for (const auto& [start, end] : s.processed)
            if (start <= p && p < end)
                return false;
    const std::int64_t c = s.channels < 2 ? 1 : s.channels;
    const std::int64_t b = s.blockSize;
    // With one channel, a block size of 512 and p = 10000 the window is [5392, 17424): a pending
    // 5392 counts, 17424 does not. Two channels widen it to [784, 19728); the block term does not
    // scale with channels.
    const std::int64_t from = p - 4608 * c;
    const std::int64_t to = p + 10 * b + 2304 * c;
    return std::any_of(s.pending.begin(), s.pending.end(), [&](std::int64_t e) { return from <= e && e < to; });
}

double alignmentProgress(const AlignmentState& s) noexcept
{
    // Avoids 0 / 0, which would be NaN. The ratio itself is not limited here; refresh() clamps it.
    if (!s.hasCounters || s.total == 0)
        return 0.0;
    return static_cast<double>(s.done) / static_cast<double>(s.total);
}

Display showRule(const ProgressInputs& in) noexcept
{
    if (in.alignmentActive && !in.alignmentHidden && in.jobKind == 0)
        return Display::alignment;
    // Kind 4 at 249 ms gives none, at 250 ms job; kinds 1 to 3 show from the start. refresh()
    // treats none as the end of the box.
    if (in.standalone && in.jobKind != 0 && !((in.jobKind == 4 || in.jobKind == 5) && in.elapsedMs < 250))
        return Display::job;
    return Display::none;
}

const char* jobLabel(std::uint8_t jobKind, bool cancelRequested) noexcept
{
    if (cancelRequested)
        return "Canceling";
    static const char* const labels[] = {"Reading", "Processing", "Analyzing", "Exporting", "Writing"};
    return jobKind >= 1 && jobKind <= 5 ? labels[jobKind - 1] : "";
}

// Infinities are limited too, so the integer casts in percentFor and barFillWidth stay within
// 0..100 and 0..314.
double clampFraction(double fraction) noexcept
{
    return fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;  // NaN fails the test
}

// Rounds to nearest where barFillWidth rounds down: 0.996 reads 100% while the bar fills 312 of
// its 314 pixels.
int percentFor(double fraction) noexcept { return static_cast<int>(clampFraction(fraction) * 100.0 + 0.5); }

int barFillWidth(double fraction) noexcept
{
    return static_cast<int>(std::floor(clampFraction(fraction) * 314.0));
}

// The order of the rows must match the button array in syncFileButtons, which pairs them by index.
// While a file is loaded, analysis leaves return to zero and play enabled; an export disables all
// four.
std::array<FileButtonState, 4> fileButtonStates(const FileWorkflow& f) noexcept
{
    const bool idle = !f.analysisRunning && !f.exportRunning;
    return {{
        {idle, f.analysisRunning ? "Analyzing" : "Load audio file", f.analysisRunning ? "ANALYZING" : "LOAD"},
        {f.fileLoaded && f.exportReady && idle, f.exportRunning ? "Exporting" : "Export",
         f.exportRunning ? "EXPORTING" : "EXPORT"},
        {f.fileLoaded && !f.exportRunning, "Return to zero", ""},
        {f.fileLoaded && !f.exportRunning, f.filePlaying ? "Stop" : "Play", ""},
    }};
}

int playGlyphFor(bool playing) noexcept
{
    return playing ? widgets::K6IconButton::stop : widgets::K6IconButton::play;
}

}  // namespace logic

void syncFileButtons(TitleBar& bar)
{
    widgets::K6IconButton* const buttons[] = {bar.loadAudioButton.get(), bar.exportButton.get(),
                                              bar.returnToZeroButton.get(), bar.playButton.get()};
    // The load button stands for the whole group: the other three are dereferenced below without a
    // test, so the four have to exist together.
    if (buttons[0] == nullptr)
        return;
    const auto states = logic::fileButtonStates(bar.fileWorkflow);
    for (size_t i = 0; i < states.size(); ++i) {
        auto& b = *buttons[i];
        const auto& s = states[i];
        bool changed = false;
        if (b.isEnabled() != s.enabled) {
            b.setEnabled(s.enabled);
            changed = true;
        }
        const juce::String title(s.title);
        if (b.getTitle() != title || b.getName() != title || b.getTooltip() != title) {
            b.setTitle(title);
            b.setName(title);
            b.setButtonText(title);
            b.setTooltip(title);
            changed = true;
        }
        if (b.label != s.caption) {
            b.label = s.caption;
            changed = true;
        }
        if (changed)
            b.repaint();
    }
    auto& play = *buttons[3];
    const int glyph = logic::playGlyphFor(bar.fileWorkflow.filePlaying);
    if (play.glyph != glyph) {
        play.glyph = glyph;
        play.repaint();
    }
}

StandaloneProgressBox::StandaloneProgressBox(Hooks h) : hooks(std::move(h))
{
    setTitle("Progress");
    setName("Progress");
    setWantsKeyboardFocus(false);
    cancelButton = std::make_unique<widgets::K6Button>("Cancel", widgets::K6Button::Outline);
    cancelButton->setTitle("Cancel");
    cancelButton->setName("Cancel");
    cancelButton->fillRole = bgRaised;
    cancelButton->customFont = widgets::FontSpec{14.0f, 400, 0.0f};
    cancelButton->setTooltip("Stop this and leave everything as it was");
    cancelButton->onClick = [this] { cancelAction(); };
    addAndMakeVisible(*cancelButton);
}

StandaloneProgressBox::~StandaloneProgressBox() { stopTimer(); }

void StandaloneProgressBox::refresh()
{
    if (closed)
        return;
    // Without a read hook the default inputs have no job and no alignment, so the first refresh
    // closes the box.
    const logic::ProgressInputs in = hooks.read ? hooks.read() : logic::ProgressInputs{};
    const logic::Display display = logic::showRule(in);
    const char* newLabel = "";
    std::uint8_t newMode = 0;
    double newFraction = 0.0;
    bool newCancel = false;
    if (display == logic::Display::alignment) {
        newLabel = "Processing alignment";
        newMode = 3;
        newFraction = logic::clampFraction(in.alignmentProgress);
    } else if (display == logic::Display::job) {
        newLabel = logic::jobLabel(in.jobKind, in.cancelRequested);
        newMode = in.jobKind >= 1 && in.jobKind <= 3 ? 1 : (in.jobKind == 4 || in.jobKind == 5) ? 2 : 0;
        newFraction = logic::clampFraction(in.jobProgress);
        newCancel = !in.cancelRequested;
    } else {
        // Nothing sets this back to false, so later refreshes return at the top and onClosed is
        // scheduled once.
        closed = true;
        stopTimer();
        // The box's place stays a moment, drawing nothing: a click meant for Cancel that
        // comes just after a short job ended lands on it, not on the lane under it.
        cancelEnabled = false;
        setAlpha(0.0f);
        if (auto* parent = getParentComponent())
            parent->repaint();
        // The box may be deleted during the delay, so the callback holds a SafePointer and does
        // nothing if it has become null.
        juce::Timer::callAfterDelay(kClosedPlaceMs, [safe = juce::Component::SafePointer<StandaloneProgressBox>(this)] {
            if (safe != nullptr && safe->hooks.onClosed)
                safe->hooks.onClosed();
        });
        return;
    }
    const int newPercent = logic::percentFor(newFraction);
    const juce::String newDetail = hooks.detail ? hooks.detail() : juce::String();
    // Compared before the fields are overwritten below. The first refresh counts as a change
    // through shown, even if its values equal the defaults; the raw fraction is compared as well
    // because the bar can move while the percentage stays the same.
    const bool changed = !shown || juce::String(newLabel) != juce::String(labelText) || newPercent != percent ||
                         newFraction != fraction || newCancel != cancelEnabled || newDetail != detail;
    labelText = newLabel;
    label = newLabel;
    mode = newMode;
    percent = newPercent;
    fraction = newFraction;
    cancelEnabled = newCancel;
    detail = newDetail;
    shown = true;
    if (!changed)
        return;
    cancelButton->setEnabled(cancelEnabled);
    // Alignment work (mode 3) has no cancel, so its button is hidden, not just disabled.
    cancelButton->setVisible(mode != 3);
    const juce::String name = label + " " + detail + " " + juce::String(percent) + "%";
    setTitle(name);
    setName(name);
    repaint();
}

void StandaloneProgressBox::cancelAction()
{
    if (!cancelEnabled)
        return;
    // Cleared before the hook runs, so a second click is ignored. The refresh below recomputes it
    // from cancelRequested, so the hook must have set that flag by the time it returns or the
    // button comes back on.
    cancelEnabled = false;
    cancelButton->setEnabled(false);
    repaint();
    if (hooks.cancel)
        hooks.cancel();
    // The workflow has the request now: the label says so at once.
    refresh();
}

void StandaloneProgressBox::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    widgets::paintRoundedBox(g, popup, border, {0.0f, 0.0f, w, h}, static_cast<float>(Theme::get().radiusCard));
    g.setColour(Theme::get().colour(textBright));
    g.setFont(widgets::makeFont({15.0f, 400, 0.0f}));
    g.drawText(label, 22, 20, 376, 20, juce::Justification::centredLeft, false);
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawText(detail, 22, 40, 376, 18, juce::Justification::centredLeft, true);
    const juce::Rectangle<float> track(22.0f, 72.0f, 314.0f, 10.0f);
    const float corner = static_cast<float>(std::min(Theme::get().radiusPill, 5));
    g.setColour(Theme::get().colour(veil));
    g.fillRoundedRectangle(track, corner);
    // The whole rounded track is drawn again in the accent colour, clipped to the filled width.
    // The left end thus keeps its round corners, and a half-full bar ends in a straight edge 157
    // px in.
    if (const int m = logic::barFillWidth(fraction); m > 0) {
        const juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(22, 72, m, 10);
        g.setColour(Theme::get().colour(accent));
        g.fillRoundedRectangle(track, corner);
    }
    g.setColour(Theme::get().colour(text));
    g.drawText(juce::String(percent) + "%", 346, 72, 52, 10, juce::Justification::centredRight, false);
}

void StandaloneProgressBox::resized()
{
    // The right edge stays at 398, where the percentage text also ends: an ideal width of 80 puts
    // the button at x = 318.
    const int width = std::min(cancelButton->idealWidth(), 96);
    cancelButton->setBounds(398 - width, 100, width, 30);
}

std::unique_ptr<juce::AccessibilityHandler> StandaloneProgressBox::createAccessibilityHandler()
{
    // The role just before the dialog window's.
    return std::make_unique<juce::AccessibilityHandler>(
        *this, static_cast<juce::AccessibilityRole>(static_cast<int>(juce::AccessibilityRole::dialogWindow) - 1));
}

}  // namespace kv6::ui::shell
