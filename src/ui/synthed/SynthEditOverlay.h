#pragma once
// The synth editor: the full-page overlay in which the user edits one lane's drum-synth
// record. It keeps a working copy in step with the host parameters, writes every edit
// as one named undo step, renders the engine twin per edit and lays its eight cards out
// in the 1480 x 844 design or, from 1900 px, in one wide row. Message thread only,
// except parameterChanged, which only posts the re-read.
#include "state/StateModel.h"
#include "ui/shell/ParamUndo.h"
#include "ui/synthed/EngineTwin.h"
#include "ui/synthed/SynthCard.h"
#include "ui/synthed/SynthLogic.h"
#include "ui/synthed/SynthWell.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::synthed {

// What the overlay reaches the processor through; every hook may be empty and every
// pointer null.
struct SynthEditDeps {
    int lane = 0;
    std::function<state::LaneSynthState(int lane)> getRecord;
    std::function<void(int lane, const state::LaneSynthState&)> setRecord;
    juce::AudioProcessorValueTreeState* params = nullptr;
    shell::UndoHost* undoHost = nullptr;
    viz::K6VizService* viz = nullptr;
    std::function<void()> onClose;
    std::function<std::string(int lane)> laneMorphPath;
    std::function<std::string(int lane, const std::string& path)> selectMorphFile;
    std::function<std::string(int lane)> laneMorphMissing;
    std::function<juce::File()> appMorphFolder;
    std::function<juce::File()> libraryMorphFolder;
    std::function<std::string()> rememberedMorphFolder;
    std::function<void(const std::string&)> rememberMorphFolder;
    std::function<double()> sessionSampleRate;
    std::function<unsigned long long(int lane)> twinSeed;
};

// The installed media root on Linux, in place of the macOS application folder.
inline constexpr const char* kMorphInstallRoot = "/opt/Kolvaren 6";
// "Morph Files folder not found — expected at /opt/Kolvaren 6/Morph Files".
juce::String morphFolderNotFoundText();
// The first morph root: "<install root>/Morph Files" when it is a folder, else
// "Media/Morph Files" found upward from the executable, then from the working folder;
// else an empty file. Message thread; reads the file system.
juce::File installedMorphFolder();
// The second root: "<install root>/Zem Files/Morph Files" (not tested for existence).
// Any thread.
juce::File libraryMorphFolderPath();
// Fills the four folder hooks of the deps: the two roots above and the remembered
// folder as the app-wide setting "ui.morph.path" of `settings` (saved at once when it
// is the settings file). A null `settings` leaves the remember hooks empty. The set
// must outlive the deps. Message thread.
void fillMorphFolderHooks(SynthEditDeps& deps, juce::PropertySet* settings);

class SynthEditOverlay : public juce::Component,
                         public viz::K6VizService::Client,
                         public juce::AudioProcessorValueTreeState::Listener,
                         public juce::AsyncUpdater {
public:
    class Pad : public juce::Component, public juce::SettableTooltipClient {
    public:
        Pad();
        SynthEditOverlay* owner = nullptr;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        // The equal-power alphas of base images 1 and 2 for a hue. Any thread.
        static std::pair<float, float> hueAlphas(float hue);

    private:
        void apply(juce::Point<float> p);
    };

    class Variations : public juce::Component {
    public:
        Variations();
        SynthEditOverlay* owner = nullptr;
        int hoverIndex = -1;
        // The cell 0..7 under a point, or -1. Message thread.
        int cellAt(juce::Point<float> p) const;
        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    class WaveRow : public juce::Component, public juce::SettableTooltipClient {
    public:
        WaveRow();
        SynthEditOverlay* owner = nullptr;
        // The wave a click at integer x picks. Message thread.
        int waveAt(int x) const;
        juce::String getTooltip() override;
        void mouseUp(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    class LawHover : public juce::MouseListener {
    public:
        int law = 0;
        VelocityCurveView* target = nullptr;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
    };

    class SelectButton : public juce::Button {
    public:
        SelectButton();
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    class SkinToggle : public juce::Button {
    public:
        SkinToggle();
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    };

    // The morph file browser: the folders and ".morph" banks of the two roots merged,
    // walked into and back, a double-click loading through the deps' hook. Message thread.
    class MorphBrowser : public juce::Component {
    public:
        struct Entry {
            juce::String label;
            std::string path;
            bool isFolder = false;
            bool isParent = false;
        };

        MorphBrowser();
        SynthEditOverlay* owner = nullptr;
        std::vector<Entry> items;
        juce::String currentFolder;
        std::string selectedPath;
        int highlightRow = -1;
        float scrollY = 0.0f;
        juce::String errorText;

        // Re-reads the folder being listed. Message thread; reads the folders.
        void rescan();
        // The two root folders (empty text for a root that is missing or not a folder).
        // Message thread; reads the file system.
        static std::pair<juce::String, juce::String> rootFolders(const SynthEditOverlay* owner);
        // Exact text comparison with a non-empty root. Any thread.
        static bool isRootFolder(const juce::String& folder, const juce::String& a, const juce::String& b);
        // Hands an existing folder to the remember hook. Message thread.
        static void rememberFolder(const SynthEditOverlay* owner, const juce::String& folder);
        // The row under a y, or -1. Message thread.
        int rowAt(float y) const;

        void mouseDown(const juce::MouseEvent&) override;
        void mouseDoubleClick(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void paint(juce::Graphics&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    // POLARITY and SOLO at their ideal widths, then the blend readout, in the BLEND
    // card's strip band.
    class BlendRow : public juce::Component {
    public:
        juce::Component* polarity = nullptr;
        juce::Component* solo = nullptr;
        juce::Component* readout = nullptr;
        int polarityWidth = 0, soloWidth = 0;
        void resized() override;
    };

    // Message thread.
    explicit SynthEditOverlay(SynthEditDeps deps);
    ~SynthEditOverlay() override;

    SynthEditDeps deps;
    std::unique_ptr<shell::ParamUndo> paramUndo;
    juce::StringArray laneSynthIds;
    bool gestureActive = false;
    int lane = 0;
    state::LaneSynthState record{};
    std::array<state::LaneSynthState, 2> abSlots{};
    int abIndex = 0;
    int recipeIndex = -1;
    int padFrame = 0;
    double clockStart = -1.0;

    juce::Label titleLabel, noteLabel, blendLabel;
    widgets::K6Toggle enableToggle;
    std::unique_ptr<shell::ParameterButtonUndo> enableBinding;
    std::unique_ptr<widgets::K6IconButton> closeButton, previousButton, nextButton;
    widgets::K6DropChip recipeChip{"Preset"};
    widgets::K6SegmentGroup abGroup{juce::StringArray("A", "B"), 0, "A/B slot"};
    widgets::K6DropChip copyChip{"Copy to"};
    std::array<widgets::K6Knob, 5> voiceKnobs;
    std::array<widgets::K6Knob, 4> filterKnobs;
    std::array<widgets::K6Knob, 13> recordKnobs;
    std::array<widgets::K6Knob, 2> oscKnobs;
    widgets::K6DropChip ratioChip{"Osc 2 ratio"};
    SynthGestureControl<widgets::K6RangeRibbon> rangeRibbon{"Velocity range", 0};
    widgets::K6SegmentGroup noiseModeGroup{juce::StringArray("LP", "BP", "HP"), 0, "Noise mode"};
    widgets::K6SegmentGroup filterModeGroup{juce::StringArray("LP", "BP", "HP"), 0, "Filter mode"};
    widgets::K6Knob mixKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment;
    std::function<void()> mixGestureFinish;
    widgets::K6Button polarityButton{"POLARITY"}, soloButton{"SOLO"};
    BlendRow blendRow;
    SkinToggle morphToggle;
    SelectButton selectButton;
    std::array<std::unique_ptr<SynthCard>, 8> cards;

    EngineTwin twin;
    HeroScope heroScope;
    HeroSpectrum heroSpectrum;
    WaveCycleView waveCycle;
    SynthGestureControl<PitchCurveView> pitchCurve;
    SynthGestureControl<NoiseShapeView> noiseShape;
    SynthGestureControl<FilterShapeView> filterShape;
    SynthGestureControl<EnvClickView> envClick;
    SynthGestureControl<VelocityCurveView> velocityCurve;
    SynthGestureControl<BlendTimelineView> blendTimeline;
    std::array<LawHover, 3> lawHovers;
    WaveRow waveRow;
    Pad pad;
    Variations variations;
    MorphBrowser morphBrowser;

    juce::Rectangle<int> laneSquare, synthWordArea;
    juce::Rectangle<int> morphNameBox, hueMixCaptionArea, variationCaptionArea;
    std::array<juce::Rectangle<int>, 4> chevrons;

    // Record writes (one "Synth edit" step unless a gesture is open). Message thread.
    void writeRecord();
    // One record write (writeRecord) and what it changes: the twin, the views, the
    // cards and the recipe chip; inside held writes only the write, the rest once when
    // the last hold ends. Message thread.
    void recordChanged();
    // Holds (true) or releases (false) what recordChanged shows after its write; holds
    // nest. A well's writes of one mouse event are held together. Message thread.
    void holdWrites(bool begin);
    // Twin renders since construction.
    int twinRenders = 0;
    void syncControls();
    void syncRecipeChip();
    void applyRecipe(int index);
    void switchAb(int slot);
    void copyToLanes(int id);
    void soloClicked();
    void openStep();
    void closeStep();
    void renderTwin();
    void showRecord();
    void updateBlendReadout();
    void refreshOffsetModes();
    void refreshCards();
    template <typename T>
    void captureCanvas(SynthGestureControl<T>& control)
    {
        control.onGestureBegin = [this] {
            if (gestureActive)
                return;
            openStep();
        };
        control.onGestureEnd = [this] {
            if (!gestureActive)
                return;
            closeStep();
        };
    }
    // The labels' colours from the palette in force. Message thread.
    void applyThemeColours();
    // The re-reads this overlay ran (every handleAsyncUpdate past the gesture test).
    int rereads = 0;

    void tick(double seconds) override;
    bool isActive() override { return isVisible(); }
    void parameterChanged(const juce::String& id, float value) override;
    void handleAsyncUpdate() override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    // Re-colours the labels when the palette changes (the other controls follow it
    // themselves).
    struct ThemeFollower : Theme::Listener {
        SynthEditOverlay* owner = nullptr;
        void themeChanged() override { owner->applyThemeColours(); }
    };
    ThemeFollower themeFollower;
    // The cards' soft shadows, drawn again from pixels while no card moves.
    widgets::CacheKey shadowKey;
    widgets::WidgetImageCache shadowImage;

    void paintShadows(juce::Graphics& g);
    void buildControls();
    void buildCards();
    void setupSpecKnob(widgets::K6Knob& k, int table, int row);
    void setupRecordKnob(widgets::K6Knob& k, const logic::RecordKnobSpec& spec, bool oscillator);
    void captureRecordKnob(widgets::K6Knob& k);
    void reread();
    void toggleBrowser();
    float paramValue(const juce::String& id, float fallback) const;
    double mixValue() const;
    // Open write holds, and whether a held write waits to be shown.
    int writeHold = 0;
    bool heldChange = false;
};

}  // namespace kv6::ui::synthed
