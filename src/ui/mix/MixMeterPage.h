#pragma once
// The mixer page as it stands before the lane and master strips: it owns the
// mixer's view (backend, feed, strip host and parameter undo), ticks it with the
// visualisation service and draws one level meter per lane and one for the
// master output from the feed. Message thread only.
#include "ui/mix/MixView.h"
#include "ui/shell/Pages.h"
#include "ui/viz/K6VizService.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::mix {

class MixMeterPage final : public shell::MixPage, public viz::K6VizService::Client {
public:
    // Message thread; allocates (the feed).
    explicit MixMeterPage(juce::AudioProcessorValueTreeState* parameters);
    // Leaves the service it ticks with. Message thread.
    ~MixMeterPage() override;

    // Ticks with `service` from now on (null: none); it must outlive the page or
    // be replaced first. Message thread.
    void setVizService(viz::K6VizService* service);

    shell::ParamUndo& paramUndo() override { return view.undo; }
    void setStageSetting(bool pre) override;
    MixView* mixView() override { return &view; }

    // The meter of lane 0..5, or of the master for 6, in page coordinates, and the
    // part of it the newest level fills (empty at 0). Message thread.
    juce::Rectangle<int> meterBounds(int meter) const;
    juce::Rectangle<int> meterFill(int meter) const;
    // The newest level 0..1 of lane 0..5, or of the master for 6. Message thread.
    float meterLevel(int meter) const;

    static const juce::Colour kMeterColour;

    void tick(double clockSeconds) override;
    bool isActive() override;
    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;

    MixView view;

private:
    viz::K6VizService* service = nullptr;
};

}  // namespace kv6::ui::mix
