/*
 * Converts a polled level into a bar height: the service's tick pulls a value from the source
 * callback, maps it and repaints only on a change.
 */
#include "ui/mix/MeterView.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

MeterView::MeterView(viz::K6VizService& service, std::function<float()> source, std::function<bool()> live)
    : viz(service), levelSource(std::move(source)), liveTest(std::move(live))
{
    bar.setName("K6Meter");
    bar.setTitle("K6Meter");
    setInterceptsMouseClicks(false, false);
    bar.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(bar);
    viz.addClient(this);
}

MeterView::~MeterView()
{
    auto& c = viz.clients;
    // The cast matters: the list holds Client pointers, and with two base classes that address can
    // differ from the component's.
    c.erase(std::remove(c.begin(), c.end(), static_cast<viz::K6VizService::Client*>(this)), c.end());
}

float MeterView::displayedLevel(float v) noexcept
{
    // NaN reads as silence.
    const float unit = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // Half level gives 0.5 * 0.88 + 0.08 = 0.52; a missing source shows as silence, 0.08.
    return std::clamp(unit * 0.88f + 0.08f, 0.0f, 1.0f);
}

void MeterView::resized() { bar.setBounds(getLocalBounds()); }

void MeterView::tick(double)
{
    const float d = displayedLevel(levelSource ? levelSource() : 0.0f);
    if (d != bar.level || std::isnan(bar.level)) {
        bar.level = d;
        bar.repaint();
    }
}

bool MeterView::isActive() { return isShowing() && (!liveTest || liveTest()); }

}  // namespace kv6::ui::mix
