#pragma once
// A strip's narrow level meter: pulls one level per visualisation tick from its
// owner's source and repaints its bar only when the shown level moved. Message
// thread only.
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Fader.h"

#include <functional>

namespace kv6::ui::mix {

class MeterView final : public juce::Component, public viz::K6VizService::Client {
public:
    // Registers with `service`, which must outlive the view. Message thread; allocates.
    MeterView(viz::K6VizService& service, std::function<float()> levelSource, std::function<bool()> liveTest);
    // Leaves the service (every entry of this view). Message thread.
    ~MeterView() override;

    // The bar height a level shows: 8 % for silence up to 96 % at full level. Any
    // thread, wait-free.
    static float displayedLevel(float v) noexcept;

    void resized() override;
    void tick(double clockSeconds) override;
    bool isActive() override;

    viz::K6VizService& viz;
    std::function<float()> levelSource;
    std::function<bool()> liveTest;
    widgets::K6Meter bar;
};

}  // namespace kv6::ui::mix
