#pragma once
// The trigger-range card: where tom hits split into floor, low, mid and high by pitch,
// and hi-hat hits into closed, half and open by openness. The splits are horizontal
// lines over a zoomable value axis; every gesture writes the note map at once and is
// one undo step through the page's hooks. While open it holds the lane's engine tap
// active and shows what the engine hears: the tom lane's spectrogram or the hi-hat's
// level history, and the classified hits as dots. Everything here runs on the message thread.
#include "midi/ClassVizTap.h"
#include "midi/NoteMap.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::dsp {
class RealFftPlan;
}

namespace kv6::ui::midiview {

class TriggerRangeOverlay final : public juce::Component, public viz::K6VizService::Client {
public:
    struct Deps {
        int lane = 3;  // 2 is the hi-hat, every other lane toms
        double sampleRate = 44100.0;
        std::function<midi::NoteMap()> getNoteMap;
        std::function<void(const midi::NoteMap&)> setNoteMap;
        std::function<void()> beginEdit;
        std::function<void()> commitEdit;
        ClassVizTap* tap = nullptr;
        std::function<void()> close;
        std::function<bool()> isFitToSong;
        std::function<void(bool)> setFitToSong;
        std::function<tomranges::Song()> song;
        // One step back (false) or forward (true) on the editor's history: the shell
        // leaves every key to a modal card, so the card takes the undo keys itself.
        std::function<void(bool redo)> stepHistory;
    };

    enum class FitChange { ResetAll = 1, ResetLine = 2, FitOn = 3, FitOff = 4 };

    // One hit taken from the tap; `frame` is its position in analysis frames since opening.
    struct LiveHit {
        double frame = 0.0;
        float value = 0.0f;
        std::int32_t range = -1;
        float spare = 0.0f;
        float strength = 0.0f;
        double seenAt = 0.0;  // the clock when taken: fresh for 0.45 s
    };
    static constexpr int kHitRing = 256;
    static constexpr int kHistoryFrames = 1024;
    static constexpr int kSpectrumRows = 512;
    static constexpr int kFftSize = 4096;
    static constexpr int kTomHop = 1024;
    static constexpr int kHatBlock = 512;
    static constexpr int kPendingSize = 12288;

    // Registers with the viz service; reads the map and the song. Message thread.
    TriggerRangeOverlay(viz::K6VizService& viz, Deps deps);
    // Commits an open step (the page may go in the middle of a drag), clears the tap's
    // active flag, then leaves the viz service. Message thread.
    ~TriggerRangeOverlay() override;

    // Axis position 0..1 of a value: toms ln(f/60)/ln(340/60) over 60..340 Hz, hi-hat
    // the openness clamped to 0..1; NaN gives 0. Any thread.
    static double axisOf(bool toms, double value) noexcept;
    // The value at an axis position (clamped to 0..1). Any thread.
    static double valueOfAxis(bool toms, double p) noexcept;
    // The range of a value against the map's splits (a tom without pitch counts as mid). Any thread.
    static int rangeOf(bool toms, const midi::NoteMap& map, float value) noexcept;
    // The map's splits sorted, finite and inside their limits. Any thread.
    static void sanitiseSplits(midi::NoteMap& map) noexcept;

    // The line near a point (component coordinates), or -1. Message thread.
    int splitLineAt(juce::Point<float> p) const;
    // The axis position at a y, not clamped. Message thread.
    double valueAtY(float y) const;
    // The y of an axis position. Message thread.
    float yOfAxis(double p) const;
    juce::Rectangle<float> zoomTrack() const;
    float zoomReadoutWidth() const;
    // The palette colour of a range. Message thread.
    juce::Colour rangeColour(int range) const;
    void excludeLabelBox(juce::Graphics& g, const juce::String& text, float y) const;
    void resetAll();
    void toggleFit();
    void applyFit(FitChange change, int line);
    bool hasFitHooks() const { return deps.isFitToSong && deps.setFitToSong; }
    // The height of the value area (the hi-hat keeps its level strip below it) and its bottom.
    float valueHeight() const;
    float valueBottom() const { return plot.getY() + valueHeight(); }
    double span() const { return zoomHi - zoomLo; }
    // Sets the window's span around a kept axis position; NaN or non-positive factors do nothing.
    void zoomAround(double keep, double newSpan);
    // The status line's text (the first case that holds). Message thread.
    juce::String statusText() const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& e, float scale) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The tick: reads the map back (fit may move the lines) and the song every 15th tick,
    // repainting only when what the card shows changed. Message thread.
    void tick(double clockSeconds) override;
    bool isActive() override { return isShowing(); }
    // The tick's drain of the tap: audio into frames, then up to 16 hits per step.
    // Message thread; allocates nothing.
    void drainTap();
    // Row r's spectrogram frequency, 340 Hz at row 0 down to 60 Hz at row 511. Any thread.
    static double rowFrequency(int row) noexcept;
    // The stored hit i, oldest first (i below hitCount). Message thread.
    const LiveHit& hitAt(int i) const;
    // The x of a frame-stamped item: historyRect right minus its age in frames. Message thread.
    float frameX(double frame) const;

    viz::K6VizService& viz;
    Deps deps;
    bool isToms = true;
    midi::NoteMap map;
    widgets::K6Button resetButton{"RESET"};
    widgets::K6Button doneButton{"DONE"};
    widgets::K6Toggle fitToggle;
    tomranges::Song song;
    juce::Rectangle<float> historyRect, songStrip, fitLabel, panel, plotBox, plot, footerRow, zoomRow, scrollbar;
    float explainWidth = 0.0f;
    int songPollTicks = 0;
    bool fitReleased = false;
    int dragMode = 0;  // 0 none, 1 split line, 2 pan, 3 zoom slider, 4 scrollbar
    int dragLine = -1;
    int hoverLine = -1;
    float grabOffset = 0.0f;
    bool hoverZoom = false, hoverScroll = false;
    float scrollGrab = 0.0f;
    double panAnchor = 0.0;
    double zoomLo = 0.0, zoomHi = 1.0;
    double now = 0.0;
    unsigned repaintCount = 0;  // tick repaints of the plot, for the idle check
    unsigned footerRepaints = 0;

    // The live feed, every buffer made by the constructor.
    std::shared_ptr<const dsp::RealFftPlan> fft;
    std::vector<float> window, fftInput, fftBins, magnitude, pending, drainBuffer;
    // Each spectrogram row's bin and interpolation weight, and the premultiplied pixel of
    // each of 1024 level steps in the palette the card opened with.
    std::vector<int> rowBin;
    std::vector<float> rowWeight;
    std::vector<juce::PixelARGB> levelPixels;
    int binLo = 0, binHi = 0;  // the bins the rows read
    int pendingCount = 0;
    std::array<ClassVizTap::Event, 16> eventBuffer{};
    juce::Image spectrogram;  // toms: 1024 frames of 512 rows, one image line per frame (x = row)
    std::vector<float> peaks;
    std::int64_t frameCounter = 0;
    std::int64_t tapStart = 0;
    std::int64_t lastActiveFrame = -1;
    std::array<LiveHit, kHitRing> hits{};
    int hitHead = 0, hitCount = 0;

private:
    // What the plot showed at its last repaint; the tick repaints it only when this differs.
    struct Painted {
        bool valid = false;
        std::int64_t frame = 0;
        bool signalInView = false, hitsInView = false, fresh = false;
        midi::NoteMap map;
        tomranges::Song song;
        double zoomLo = 0.0, zoomHi = 1.0;
        int dragMode = 0;
        bool toggle = false;
    };
    Painted painted;
    void openTap();
    void analyseFrames();
    void tomFrame(const float* samples);
    void hatFrame(const float* samples);
    void repaintPlotIfChanged();
    void paintHistory(juce::Graphics& g) const;
    void paintHits(juce::Graphics& g) const;
    int splitCount() const { return isToms ? 3 : 2; }
    float splitAxis(int s) const;
    bool fitOn() const { return hasFitHooks() && fitToggle.getToggleState(); }
    void dragLineTo(float y);
    void setZoomFromTrack(float x);
    void scrollTo(float y);
    void writeMap();
    void endDrag();
    bool inValueArea(juce::Point<float> p) const;
    void paintPlot(juce::Graphics& g) const;
    void paintLines(juce::Graphics& g) const;
};

// The card's texts that depend on a split: "155 Hz" for toms, "0.47" for the hi-hat.
juce::String splitValueText(bool toms, float value);

}  // namespace kv6::ui::midiview
