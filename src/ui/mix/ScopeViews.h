#pragma once
// The live displays of a lane's strip sections: the gate's level bars with its
// threshold line, the shaper activity of both stages, the reverb's level curves
// and the IR chip, plus the shared scope painters and value texts. All of them
// draw the lane scope rings the mixer's feed fills; message thread only.
#include "ui/mix/StripHost.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Knob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::mix {

// --- value texts (any thread; allocate) --------------------------------------------------------

// floor(x + 0.5), with "+" in front when x > 0 (so 0.3 reads "+0").
juce::String formatSignedWhole(double x);
// floor(x + 0.5).
juce::String formatWhole(double x);
// One decimal below 10 ("-0.0" shown as "0.0"), the rounded whole number from 10.
juce::String formatWholeOrTenth(double x);
// "12.0k", "1.50k", "800", "80.0".
std::string formatFrequency(double hz);

// --- scope painting (message thread) -----------------------------------------------------------

// The rounded plot well behind every scope of a strip.
void paintScopeBackground(juce::Graphics& g, juce::Rectangle<int> bounds);
// The closed envelope mirrored about the middle line; empty for a non-positive size.
// Any thread; allocates.
juce::Path makeMirroredLevelPath(const float* values, int n, float width, float height);
// Column centres at height * (1 - 0.92 v); empty for a non-positive size. Any thread.
std::vector<juce::Point<float>> levelPoints(const float* values, int n, float width, float height);
// The area under levelPoints down to the bottom edge. Any thread.
juce::Path makeLevelAreaPath(const float* values, int n, float width, float height);

// The scope series of a stage: series s (0..5) of the pre-trigger (pre) or
// post-trigger stage of a lane scope record. Any thread.
const ValueRing& scopeSeries(const LaneScope& scope, bool pre, int series) noexcept;
// Column count for a width: trunc(width) clamped to 8..2048. Any thread.
int scopeColumnCount(float width) noexcept;
// Column maxima of the newest g values (oldest first, unwritten ones 0) into
// out[0..n). Non-finite-safe: a NaN value never wins. Any thread, no allocation.
void scopeColumns(const ValueRing& ring, int g, int n, float* out) noexcept;
// The 0.25/0.5/0.25 smoothing of columns 1..n-2. Any thread, no allocation.
void smoothColumns(float* c, int n) noexcept;

// Draws one stage's shaper activity into (0, 0, width, height).
void paintShaperScope(juce::Graphics& g, const ValueRing& envelope, const ValueRing& level, const ValueRing& boost,
                      const ValueRing& cut, StripHost& host, float width, float height, int lane);

// The key a scope view draws from: a view repaints only when it changes.
struct ScopeKey {
    bool valid = false;
    bool live = false;
    std::uint64_t span = 0;
    std::uint8_t count = 0;
    std::array<float, 4> values{};

    // Reads the newest value of each ring (count of them); true when the view must
    // repaint: the window still scrolls through a change, or the key differs.
    // Message thread, no allocation.
    bool update(const LaneScope& scope, bool pre, const int* series, int count, int span, bool live) noexcept;
};

// --- views ---------------------------------------------------------------------------------------

// Shared base of the shaper view, the pre-trigger shaper canvas and the reverb
// canvas: click-through, registered with the host's visualisation service.
class ScopeCanvas : public juce::Component, public viz::K6VizService::Client {
public:
    // Message thread; allocates.
    ScopeCanvas(StripHost& host, int lane, bool pre, std::vector<int> series, const juce::String& name,
                const juce::String& titleSuffix);
    ~ScopeCanvas() override;

    // The visualisation service's tick: repaints only when the drawn data changed.
    // Message thread, no allocation.
    void tick(double seconds) override;
    // Showing and the host live. Message thread.
    bool isActive() override;
    // True without a gate or while it answers true. Message thread.
    bool live() const;

    StripHost& host;
    int lane;
    bool pre;
    std::vector<int> series;
    std::function<bool()> liveGate;
    ScopeKey key;
    int repaints = 0;  // repaints asked for by tick
};

class ShaperView final : public ScopeCanvas {
public:
    // Message thread; allocates.
    ShaperView(StripHost& host, int lane);
    void paint(juce::Graphics&) override;
};

class PreShaperCanvas final : public ScopeCanvas {
public:
    // Message thread; allocates.
    PreShaperCanvas(StripHost& host, int lane);
    void paint(juce::Graphics&) override;
};

class ReverbCanvas final : public ScopeCanvas {
public:
    // Message thread; allocates.
    ReverbCanvas(StripHost& host, int lane);
    void paint(juce::Graphics&) override;
};

// Names the lane's impulse response and opens the IR menu.
class IrChip final : public juce::Component, public juce::SettableTooltipClient {
public:
    // Message thread; allocates.
    IrChip(StripHost& host, int lane);
    // The menu of the lane's IR entries: factory ids + 10, the own file 2, "Load IR
    // file…" 1, separators before the non-factory entries. Message thread; allocates.
    juce::PopupMenu buildMenu();
    // Shows the menu asynchronously (minimum width max(width, 180)). Message thread.
    void showMenu();
    // A menu result: 1 loads a file, 10 and above choose factory IR r - 10, 2 only
    // repaints; 0 does nothing. Message thread.
    void applyMenuResult(int r);
    int menuMinimumWidth() const { return std::max(getWidth(), 180); }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    StripHost& host;
    int lane;
};

// The gate's level bars with its draggable dashed threshold line.
class GateView final : public juce::Component, public viz::K6VizService::Client {
public:
    // Message thread; allocates.
    GateView(StripHost& host, int lane);
    ~GateView() override;

    // The threshold line's y for the current value. Message thread.
    float thresholdY() const;
    // True inside the grab band round the line. Message thread.
    bool inGrabBand(float y) const;
    // True while the label box fits (height above 59). Message thread.
    bool showsLabel() const { return getHeight() > 59; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    // Message thread, no allocation.
    void tick(double seconds) override;
    bool isActive() override;

    StripHost& host;
    int lane;
    juce::String thresholdId;
    std::function<bool()> liveGate;
    juce::Slider thresholdSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> thresholdAttachment;
    float thresholdDefault = -48.0f;
    bool dragging = false;
    float dragOffset = 0.0f;
    ScopeKey key;
    int repaints = 0;  // repaints asked for by tick
};

// Knobs on lane mix parameters by index (the pre-trigger shaper's ATTACK and
// SUSTAIN); each drag one undo step named after its caption, all lanes with Option.
class PreKnobRow final : public juce::Component {
public:
    struct Spec {
        const char* caption;
        int index;
        const char* unit;
        bool bipolar;
        juce::String (*format)(double);
    };
    // Message thread; allocates.
    PreKnobRow(StripHost& host, int lane, std::vector<Spec> specs);
    ~PreKnobRow() override;
    // Re-reads every knob from the host without writing back. Message thread.
    void syncFromHost();
    void resized() override;

    StripHost& host;
    int lane;
    bool syncing = false;
    std::vector<int> indices;
    std::vector<std::unique_ptr<widgets::K6Knob>> knobs;
};

// ATTACK on index 2 and SUSTAIN on index 3. Any thread.
const std::vector<PreKnobRow::Spec>& preShaperKnobSpecs();
// The double-click value of a mix parameter index: 0 for 0..3 and above 83, the
// band default for a band field. Any thread.
double preKnobDefault(int index) noexcept;

}  // namespace kv6::ui::mix
