#pragma once
// The editor the kit editor opens over itself for one sample: trim, fades, gain,
// normalize and the processing switches as a small document with its own undo history,
// rendered only for preview and for the result it hands back through its hooks.
// Message thread only.
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/zemedit/sampleedit/EditRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kv6::ui::zemedit {

struct SampleEditorDeps {
    struct Playhead {
        bool known = false;
        std::uint32_t position = 0;
        std::uint32_t length = 0;
    };
    std::string name;
    std::string detail;
    std::uint32_t accent = 0;
    std::vector<float> pcm;
    std::int32_t channels = 1;
    std::int32_t sampleRate = 44100;
    std::int32_t bitsPerSample = 16;
    std::int64_t trimStart = 0;
    std::int64_t trimEnd = 0;  // below 1: the whole sample
    double previewRate = 44100.0;
    std::function<void(std::span<const float>, int channels, int sampleRate)> playBuffer;
    std::function<void()> stopPlayback;
    std::function<Playhead()> playhead;
    std::function<bool(std::vector<float> pcm, int channels, int sampleRate, long long trimStart, long long trimEnd)> apply;
    std::function<void()> close;
};

class SampleEditor : public juce::Component, private juce::Timer {
public:
    using EditState = SampleEditState;

    class Wave : public juce::Component, public juce::SettableTooltipClient {
    public:
        explicit Wave(SampleEditor& owner) : editor(owner) {}
        void mouseMove(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void mouseDoubleClick(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void mouseMagnify(const juce::MouseEvent&, float scaleFactor) override;
        void paint(juce::Graphics&) override;

        WaveZone hoverZone = WaveZone::none;
        WaveZone dragZone = WaveZone::none;
        EditState dragStartState;
        double panAnchor = 0.0;

    private:
        double frameAt(double x) const;
        SampleEditor& editor;
    };

    class Overview : public juce::Component {
    public:
        explicit Overview(SampleEditor& owner) : editor(owner) {}
        void mouseMove(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void paint(juce::Graphics&) override;
        double panAnchor = 0.0;

    private:
        SampleEditor& editor;
    };

    explicit SampleEditor(SampleEditorDeps deps);
    ~SampleEditor() override;

    // The only way the document changes (besides the live drags): one named undo step
    // of the clamped state, none when it equals the current one.
    void commit(const char* stepName, EditState next);
    void refresh();
    void setView(double start, double length);
    void zoomAround(double factor, double anchor);
    void zoomToTrim();
    void showWholeSample() { setView(0.0, static_cast<double>(frames)); }
    void play();
    void stop();
    void requestClose();
    // The answer of the close question: 1 Apply, 2 Discard, anything else Cancel.
    void closeAnswered(int result);
    void trimSilence();
    void autoTrim();
    void processChosen(int item);
    // The PROCESS menu: the channel items only for two or more channels.
    juce::PopupMenu processMenu() const;
    void showProcessMenu();
    void typedFade(bool in, const juce::String& text);
    void typedGain(const juce::String& text);
    void typedThreshold(const juce::String& text);
    PcmView view() const;
    // The region's DC offsets and level for the current state; measured again only when
    // one of their inputs changed (gain, fades and normalize are not among them).
    const RegionMeasure& measured();
    double envelope(std::int64_t frame) const { return envelopeAt(state, view(), level.peak, frame); }

    void mouseDown(const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

    SampleEditorDeps deps;
    std::int64_t frames = 0;
    float sourcePeak = 0.0f;
    EditState state, openedState, gestureState;
    std::array<double, 8> dcOffset{};
    RegionLevel level;
    RegionMeasure keptMeasure;
    EditState keptFor;
    bool keptValid = false;
    bool snap = true, playWhole = false;
    double thresholdDb = -60.0;
    juce::UndoManager undo{30000, 200};
    double viewStart = 0.0, viewLength = 1.0;
    bool playing = false, looping = false;
    double playStartMs = 0.0, lastSpaceMs = -1e9;
    std::int64_t playheadFrame = -1;
    int lastHandle = 1;
    bool clips = false;
    // Monotonic milliseconds: the preview clock and the Space debounce read it.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // Shows the close question; tests answer it themselves.
    std::function<void(const juce::MessageBoxOptions&, std::function<void(int)>)> ask;

    juce::Label title, nameLabel, facts, fadeInCaption, fadeOutCaption, fadeInField, fadeOutField, shapeCaption,
        thrCaption, thrField, gainCaption, gainField, readout, hint;
    widgets::K6Button done{"DONE", widgets::K6Button::Primary}, loopButton{"LOOP"}, allButton{"ALL"},
        autoTrimButton{"AUTO-TRIM"}, trimSilenceButton{"TRIM SILENCE"}, snapButton{"SNAP"},
        processButton{juce::String::fromUTF8("PROCESS \xe2\x96\xbe")}, normalizeButton{"NORMALIZE"}, fitButton{"FIT"},
        trimButton{"TRIM"};
    widgets::K6SegmentGroup shape{juce::StringArray{"SMOOTH", "LIN", "EXP"}, 0, "K6SegmentGroup"};
    widgets::K6IconButton closeButton{"K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::close},
        playButton{"K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::play},
        stopButton{"K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::stop},
        zoomOutButton{"K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::zoomOut},
        zoomInButton{"K6IconButton", widgets::K6IconButton::framed, widgets::K6IconButton::zoomIn};
    widgets::K6HSlider gain{"Gain", widgets::K6HSlider::Fill::fromCentre};
    Wave wave{*this};
    Overview overview{*this};

private:
    struct StateAction;
    void install(const EditState& s);
    void nudge(std::int64_t step);
    void bracket(bool start);
    juce::Rectangle<int> rowLayout(juce::Rectangle<int>& area, int height);
    JUCE_DECLARE_WEAK_REFERENCEABLE(SampleEditor)
};

}  // namespace kv6::ui::zemedit
