#pragma once
// The two-dimensional similarity map over a list model: each listed row with a map
// position is a dot at that position on the fixed 1000 x 520 field (the library
// index carries the positions; the pane never computes them), coloured through the
// heat ramp by its match score while the heatmap is on. The selected row is ringed.
// Hovering names a dot, a click selects its row and loads it, the wheel zooms about
// the pointer, a drag pans and a double click fits the view to the dots.
// Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/samples/SamplePaneLists.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace kv6::ui::library::panes {

class MapPane : public juce::Component, public edit::SamplePane::MapView {
public:
    static constexpr double kFieldW = 1000.0, kFieldH = 520.0;

    explicit MapPane(edit::IndexListModel& listModel);

    edit::IndexListModel& model;
    // Loads a chosen dot's row (false: the click only selects, as the browse map does).
    bool loadsOnClick = true;
    bool compact = true;
    double zoom = 1.0, centreX = 500.0, centreY = 260.0;
    bool fitPending = true;
    int hoverDot = -1;  // a row index of the model, -1 none

    struct Dot {
        int row = 0;
        double x = 0.0, y = 0.0;
    };
    // The listed rows that have a map position, in row order. Allocates.
    std::vector<Dot> dots() const;
    double pixelScale() const;
    juce::Point<float> toScreen(double x, double y) const;
    juce::Point<double> toWorld(juce::Point<float> p) const;
    // The row of the nearest dot within the pick radius of a point, -1 none.
    int dotAt(juce::Point<float> p) const;
    // Centres and zooms the view on the dots (the whole field without any).
    void fitToDots();

    juce::Component& view() override { return *this; }
    void setHeatmap(bool on) override;
    void syncCommunityControls() override { fitPending = true; repaint(); }

    void paint(juce::Graphics& g) override;
    void resized() override { fitPending = true; }
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    int dotRadius() const { return compact ? 5 : 7; }
    int pickRadius() const { return compact ? 8 : 9; }
    int fitMargin() const { return compact ? 28 : 34; }
    juce::Point<float> downPos;
    double panStartX = 0.0, panStartY = 0.0;
    bool panning = false;
    std::vector<std::string> fittedFor;
};

}  // namespace kv6::ui::library::panes
