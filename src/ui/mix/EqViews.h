#pragma once
// The eight-band EQ editor of a lane (pre-trigger or lane EQ): the curve view over
// the live spectrum, the band list (strip chips or the zoom's rows) and the
// selected band's panel. Band values live in the host's mix parameters; the curve
// comes from the same equalizer design the audio runs. Message thread only.
#include "analysis/dsp/Equalizer.h"
#include "ui/mix/StripHost.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Knob.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::ui::mix {

// The spectrum record of one analyser tap.
using LaneSpectrum = ScopeTap;

// Newest 4096 samples, Hann window, the real FFT, peak hold falling 1.4 dB per
// analysis down to -140 dB; a non-finite bin reads -140. Raises the tap's
// generation when a level changed. Message thread, no allocation after the first
// call (the shared plan).
void analyseSpectrum(LaneSpectrum& spectrum);

enum class EqBandType : std::uint8_t { bell = 0, lowShelf = 1, highShelf = 2, lowCut = 3, highCut = 4, notch = 5 };

// The designer's copy of one band.
using EqBandParams = dsp::EqBand;

class EqView final : public juce::Component, public juce::SettableTooltipClient, public viz::K6VizService::Client {
public:
    struct Node {
        bool present = false;
        float x = 0.0f;
        float y = 0.0f;
    };

    // Message thread; allocates.
    EqView(StripHost& host, int lane, bool pre);
    ~EqView() override;

    // Mix parameter index of band b (0..7), field f (on, type, freq, gain, q). Any thread.
    int paramIndex(int band, int field) const noexcept { return 4 + 40 * (pre ? 0 : 1) + 5 * band + field; }
    float bandValue(int band, int field) const;
    bool bandOn(int band) const { return bandValue(band, 0) >= 0.5f; }
    int bandType(int band) const;

    // Reads the forty band values and redesigns when they or the rate changed; then
    // repaints and calls the band listeners. Message thread.
    void syncFromParams();
    // band clamped to -1..7; a change repaints and calls the listeners. Message thread.
    void select(int band);
    int selectedBand() const { return selected; }
    bool isPre() const { return pre; }

    // Returns a token for removeBandListener. Message thread.
    int addBandListener(std::function<void()> listener);
    void removeBandListener(int token);

    void setBandType(int band, int type);
    void removeBand(int band);
    int activeBandCount() const;
    int bandAt(juce::Point<float> p) const;
    juce::PopupMenu bandMenu(int band) const;
    void showBandMenu(int band);
    // A band menu result: 1..6 set the type, 100 removes, 0 nothing. Message thread.
    void applyBandMenuResult(int band, int result);

    // Geometry shared by hit testing and drawing. Message thread.
    float xForFreq(double f) const;
    double freqForX(float x) const;
    float yForDb(double db) const;
    double dbForY(float y) const;
    float nodeRadius() const;
    double bandLevel(int band, double f) const;
    double totalLevel(double f) const;
    std::array<Node, 8> nodePositions() const;
    // The response polyline of band b (-1: the whole EQ) across w x h. Message thread.
    std::vector<juce::Point<double>> responseCurve(float w, float h, int band) const;
    // "1.20k Hz  +3.0 dB  Q 0.90". Message thread.
    juce::String readoutText(int band) const;
    const dsp::Equalizer& designer() const { return eq; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void tick(double seconds) override;
    bool isActive() override;

    StripHost& host;
    int lane;
    bool pre;
    int selected = 1;
    int dragBand = -1;
    int hoverBand = -1;
    float anchorX = 0.0f, anchorY = 0.0f, anchorFreq = 1000.0f, anchorGain = 0.0f, anchorQ = 0.9f;
    std::function<bool()> spectrumGate;
    bool drawnLive = false;
    std::uint64_t drawnVersion = 0;
    bool drawnValid = false;
    // Times paint rebuilt the band and total curves (they follow the band values, the
    // selection, the size and the pixel scale, never the live spectrum).
    int curveBuilds = 0;
    // When false, paint rebuilds every curve each time (for comparing both ways).
    bool cacheCurves = true;

private:
    LaneSpectrum& spectrum() const;
    bool spectrumLive() const { return !spectrumGate || spectrumGate(); }
    void refreshSpectrum() const;
    void beginBand(int band);
    void writeBand(int band, int field, float value);
    void writeDefaults(int band);
    void notifyListeners();

    // The curves as filled outlines, exactly what strokePath would fill.
    struct CurveCache {
        bool valid = false;
        std::uint64_t design = 0;
        int width = 0, height = 0, selected = -2;
        float pixelScale = 0.0f;
        std::array<bool, 8> band{};
        std::array<juce::Path, 8> stroke;
        juce::Path area;  // the selected band's area to the 0 dB line
        bool hasArea = false;
        bool hasTotal = false;
        juce::Path total;
    };
    // Per spectrum column: the bins it spans (or the one it interpolates) and the tilt.
    struct ColumnMap {
        int columns = 0;
        float width = 0.0f;
        double rate = 0.0;
        std::vector<int> first, last, bin;
        std::vector<double> t, centreTilt;
        std::vector<double> binTilt;
    };
    void buildCurves(float w, float h, float pixelScale);
    void buildColumnMap(int columns, float w, double fs);

    dsp::Equalizer eq;
    std::uint64_t designCount = 0;
    CurveCache curves;
    ColumnMap columnMap;
    juce::Path spectrumFill, spectrumLine, spectrumStroke;
    std::array<EqBandParams, 8> bands{};
    double lastRate = 0.0;
    bool built = false;
    std::vector<std::pair<int, std::function<void()>>> bandListeners;
    int nextToken = 1;
};

class EqBandList final : public juce::Component {
public:
    enum class Shape { List = 0, Chips = 1 };

    class BandRow final : public juce::Button {
    public:
        class RemoveButton final : public juce::Button {
        public:
            explicit RemoveButton(BandRow& row);
            void paintButton(juce::Graphics&, bool highlighted, bool down) override;
            BandRow& row;
        };
        BandRow(EqBandList& list, int band);
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
        void resized() override;
        EqBandList& list;
        int band;
        RemoveButton remove;
    };

    class AddRow final : public juce::Button {
    public:
        explicit AddRow(EqBandList& list);
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
        EqBandList& list;
    };

    // Message thread; allocates.
    EqBandList(EqView& view, int lane, Shape shape);
    ~EqBandList() override;

    void refresh();
    void resized() override;
    juce::PopupMenu addMenu() const;
    void showAddMenu(juce::Component* target);
    // An add menu result r (1..6 a type; 0 nothing). Message thread.
    void applyAddMenuResult(int r);

    EqView& view;
    int lane;
    Shape shape;
    std::vector<std::unique_ptr<BandRow>> rows;
    std::unique_ptr<AddRow> addRow;

private:
    int listenerToken = 0;
};

class EqBandPanel final : public juce::Component {
public:
    class TypeChip final : public juce::Button {
    public:
        TypeChip();
        juce::PopupMenu menu() const;
        void showMenu();
        // A menu result r: 1..6 picks type r - 1; 0 nothing. Message thread.
        void applyMenuResult(int r);
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
        int type = 0;
        std::function<void(int)> onPick;
    };

    // Message thread; allocates.
    EqBandPanel(StripHost& host, int lane, EqView& view);
    ~EqBandPanel() override;

    void refresh();
    void paint(juce::Graphics&) override;
    void resized() override;

    StripHost& host;
    int lane;
    EqView& view;
    bool updating = false;
    std::unique_ptr<TypeChip> typeChip;
    std::unique_ptr<widgets::K6Knob> freqKnob, gainKnob, qKnob;
    juce::Rectangle<int> captionBounds;

private:
    std::unique_ptr<widgets::K6Knob> makeKnob(const char* label, int field, const char* unit, bool bipolar,
                                              std::function<juce::String(double)> format);
    int listenerToken = 0;
};

// "BELL", "L-SHELF", ... (long) or "BELL", "LSHF", ... (short); other types "BELL". Any thread.
const char* eqTypeName(int type, bool shortName) noexcept;
// The FREQ knob's text: below 1000 the rounded value, from 1000 "1.2k". Any thread.
juce::String formatFreqKnob(double hz);

}  // namespace kv6::ui::mix
