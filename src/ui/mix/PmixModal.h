#pragma once
// The hosted plug-in's output mix: one fader column per mono output or stereo
// pair, a meter per channel and the gain under each fader. A drag's end is one
// undo step "Plugin output level". Message thread only.
#include "ui/mix/MixBackend.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::shell {
struct UndoHost;
}

namespace kv6::ui::mix {

namespace logic {

// A column of outputs: the first channel (from 0), 1 or 2 channels, its name.
struct PmixGroup {
    int first = 0;
    int count = 1;
    std::string name;
    bool operator==(const PmixGroup&) const = default;
};

// Where a column sits.
struct PmixColumnSlot {
    int row = 0;
    int x = 0;
    int width = 0;
    bool operator==(const PmixColumnSlot&) const = default;
};

// One output as the grouping reads it: its name and pairing (1 left, 2 right, else mono).
struct PmixOutput {
    std::string name;
    int pairing = 0;
};

// Outputs into columns: a left directly followed by a right is one stereo column.
// Any thread; allocates.
std::vector<PmixGroup> groupOutputs(const std::vector<PmixOutput>& outputs);
// A stereo column's name from its two outputs' names ("Main L"/"Main R" give "Main",
// "Out 1"/"Out 2" give "Out 1/2"). UTF-8 bytes. Any thread; allocates.
std::string stereoName(const std::string& a, const std::string& b);
// The columns' slots, wrapping before x + width reaches 697; rows (at least 1) and
// the content width. Any thread; allocates.
std::vector<PmixColumnSlot> layoutColumns(const std::vector<PmixGroup>& groups, int& rows, int& contentWidth);
// Fader position of a gain: clamp(8 g + 64, 0, 100); NaN gives 64. Any thread.
float positionForGain(float gainDb) noexcept;
// "-0.1 dB" style text with one decimal, halves away from zero, the minus as U+2212.
// Any thread; allocates.
juce::String gainText(float gainDb);

}  // namespace logic

class PmixModal final : public juce::Component, public viz::K6VizService::Client {
public:
    // One fader drag's gains, before and after; the first perform is the drag itself.
    class GainAction final : public juce::UndoableAction {
    public:
        // Message thread.
        GainAction(MixBackend& backend, int first, std::vector<float> before, std::vector<float> after);
        std::weak_ptr<void> backendAlive;
        MixBackend* backend = nullptr;
        int first = 0;
        std::vector<float> before, after;
        bool skipFirstPerform = true;
        // The first call only clears skipFirstPerform; later ones write after. Message thread.
        bool perform() override;
        bool undo() override;
        int getSizeInUnits() override { return 10; }

    private:
        void write(const std::vector<float>& gains);
    };

    struct Column {
        logic::PmixGroup group;
        logic::PmixColumnSlot slot;
        float position = 64.0f;
        bool dragging = false;
        std::vector<float> before;
        juce::String label;
        std::unique_ptr<widgets::K6Fader> fader;
        std::vector<std::unique_ptr<widgets::K6Meter>> meters;
    };

    // Over a backend, service and undo host that outlive the modal (any may be null).
    // Message thread; allocates.
    PmixModal(MixBackend* backend, viz::K6VizService* viz, shell::UndoHost* undoHost, juce::String title);
    // Leaves the service's client list. Message thread.
    ~PmixModal() override;

    // The modal of the backend's first 24 outputs, its columns, size and service entry.
    // Message thread; allocates.
    static std::unique_ptr<PmixModal> build(MixBackend& backend, viz::K6VizService* viz, shell::UndoHost* undoHost,
                                            const juce::String& pluginName);

    // Message thread; allocates.
    void addColumn(const logic::PmixGroup& group, const logic::PmixColumnSlot& slot, float gainDb);
    // Name, close button, size, service entry. Message thread; allocates.
    void finishConstruction();

    std::vector<std::unique_ptr<Column>> columns;
    std::vector<logic::PmixColumnSlot> slots;
    int rows = 1;
    int contentWidth = 0;
    std::unique_ptr<widgets::K6IconButton> closeButton;
    juce::String title;
    MixBackend* backend = nullptr;
    viz::K6VizService* viz = nullptr;
    shell::UndoHost* undoHost = nullptr;
    std::function<void()> onClose;

    // The columns follow the backend's gains (not while dragged) and levels. Message thread.
    void tick(double clockSeconds) override;
    bool isActive() override { return isShowing(); }
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    std::weak_ptr<void> backendAlive_;
    bool backendLive() const { return backend != nullptr && !backendAlive_.expired(); }
    float gainOf(int channel) const;
    void dragEnded(Column& column);
};

}  // namespace kv6::ui::mix
