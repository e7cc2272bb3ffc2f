#pragma once
// The standalone application's floating progress box (load, analysis, export, and
// the ARA alignment work near the playhead), its show rule, and the title bar's
// four file buttons as the workflow's flags set them. Message thread unless a
// function says otherwise.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::ui::shell {

class TitleBar;
struct FileWorkflow;

namespace logic {

struct ProgressInputs {
    bool standalone = false;
    std::uint8_t jobKind = 0;  // 0 none, 1 reading, 2 processing, 3 analysing, 4 exporting, 5 writing
    double jobProgress = 0.0;
    int elapsedMs = 0;
    bool cancelRequested = false;
    bool alignmentActive = false;
    double alignmentProgress = 0.0;
    bool alignmentHidden = false;
};

// The processor's ARA alignment work as the box reads it.
struct AlignmentState {
    bool enabled = false, armed = false, paused = false, showEverywhere = false;
    std::int64_t hostPosition = -1;
    std::vector<std::int64_t> pending;
    // The two spans already processed, each [start, end).
    std::array<std::pair<std::int64_t, std::int64_t>, 2> processed{};
    int blockSize = 0;
    int channels = 0;
    bool hasCounters = false;
    std::uint64_t done = 0, total = 0;
};

// Alignment work is pending near the host position p: enabled, armed, not paused,
// p >= 0, p outside both processed spans (unless shown everywhere) and a pending
// position in [p - 4608c, p + 10b + 2304c) with c = max(channels, 1) below 2 as 1.
// Any thread, wait-free.
bool alignmentActive(const AlignmentState& state) noexcept;
// done / total, 0 without counters or with a total of 0. Any thread, wait-free.
double alignmentProgress(const AlignmentState& state) noexcept;

enum class Display { none, alignment, job };
// The alignment display without a file job, else a standalone job (exporting and
// writing only after their first 250 ms), else nothing. Any thread, wait-free.
Display showRule(const ProgressInputs& in) noexcept;

// "Canceling" once cancel was asked, else the job's label ("" for an unknown kind).
// Any thread, wait-free.
const char* jobLabel(std::uint8_t jobKind, bool cancelRequested) noexcept;
// The fraction limited to 0..1 (NaN counts as 0). Any thread, wait-free.
double clampFraction(double fraction) noexcept;
// The percentage shown for a clamped fraction: int(f x 100 + 0.5). Any thread, wait-free.
int percentFor(double fraction) noexcept;
// The bar's filled width for a clamped fraction: floor(f x 314). Any thread, wait-free.
int barFillWidth(double fraction) noexcept;

// One file button as the workflow's flags set it.
struct FileButtonState {
    bool enabled = false;
    const char* title = "";    // the accessible title, name and tooltip
    const char* caption = "";  // the label drawn beside the glyph
};
// Load, export, return to zero and play, in that order. Any thread, wait-free.
std::array<FileButtonState, 4> fileButtonStates(const FileWorkflow& flow) noexcept;
// The play button's glyph: 7 (stop) while the file plays, else 6 (play).
int playGlyphFor(bool playing) noexcept;

}  // namespace logic

// Copies the flags' button states into the title bar's four file buttons (when it
// has them), repainting each that changed.
void syncFileButtons(TitleBar& bar);

// How long a closed progress box keeps its place, drawing nothing, before it asks to be
// removed (a click aimed at its Cancel as it closed goes nowhere).
inline constexpr int kClosedPlaceMs = 600;

// The progress box: a label, a detail line, a bar with its percentage and Cancel.
// It refreshes itself every 50 ms from its hooks and, once it finds nothing to
// show, stops and asks (through onClosed) to be removed; it never reopens.
class StandaloneProgressBox : public juce::Component, private juce::Timer {
public:
    struct Hooks {
        std::function<logic::ProgressInputs()> read;
        std::function<juce::String()> detail;
        std::function<void()> cancel;
        std::function<void()> onClosed;
    };

    Hooks hooks;
    bool shown = false;
    std::uint8_t mode = 0;  // 1 reading to analysing, 2 exporting and writing, 3 alignment, 0 other
    const char* labelText = "";
    double fraction = 0.0;
    int percent = 0;
    bool cancelEnabled = false;
    juce::String detail;
    juce::String label;
    bool closed = false;
    std::unique_ptr<widgets::K6Button> cancelButton;

    explicit StandaloneProgressBox(Hooks hooks);
    ~StandaloneProgressBox() override;

    // One update from the hooks (also the 50 ms timer's).
    void refresh();
    // The Cancel button's click: one cancel request while it may be pressed.
    void cancelAction();
    // Starts the 50 ms refresh.
    void startRefreshing() { startTimer(50); }

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override { refresh(); }
};

}  // namespace kv6::ui::shell
