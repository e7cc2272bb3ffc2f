/*
 * Draws seven level meters, six lanes and the master, from a view it owns. A service tick advances
 * the view's feed and asks for a repaint; paint then reads the newest levels back from that feed,
 * so drawing never polls the backend. The service holds this page as a client, so every change of
 * service, and the destructor, leaves the old one first.
 */
#include "ui/mix/MixMeterPage.h"

#include <algorithm>

namespace kv6::ui::mix {

namespace {

constexpr int kMeters = kMixLanes + 1;
constexpr int kMeterWidth = 28;
constexpr int kMeterGap = 52;
constexpr int kTop = 72;
constexpr int kBottom = 56;

}  // namespace

const juce::Colour MixMeterPage::kMeterColour{0xff3ddc84};

MixMeterPage::MixMeterPage(juce::AudioProcessorValueTreeState* parameters) : view(parameters, nullptr)
{
    setName("MIX view");
    setTitle("MIX view");
}

MixMeterPage::~MixMeterPage() { setVizService(nullptr); }

void MixMeterPage::setVizService(viz::K6VizService* s)
{
    if (service != nullptr)
        service->removeClient(this);
    service = s;
    view.vizService = s;
    if (service != nullptr)
        service->addClient(this);
}

void MixMeterPage::setStageSetting(bool pre)
{
    // The view was built without a page, so its model keeps a stage flag of its own and both
    // copies must be written.
    stagePre = pre;
    view.model.stagePre = pre;
}

juce::Rectangle<int> MixMeterPage::meterBounds(int meter) const
{
    meter = std::clamp(meter, 0, kMeters - 1);
    // The span is 7 * 28 + 6 * 52 = 508, so a page 800 wide starts at 146; a narrower page than
    // the span starts at 0 and runs off the right.
    const int span = kMeters * kMeterWidth + (kMeters - 1) * kMeterGap;
    const int left = std::max(0, (getWidth() - span) / 2);
    const int height = std::max(0, getHeight() - kTop - kBottom);
    return {left + meter * (kMeterWidth + kMeterGap), kTop, kMeterWidth, height};
}

float MixMeterPage::meterLevel(int meter) const
{
    if (meter >= kMixLanes)
        return view.feed.masterLevel;
    return view.feed.levelHistory[static_cast<std::size_t>(clampLane(meter))].back();
}

juce::Rectangle<int> MixMeterPage::meterFill(int meter) const
{
    const juce::Rectangle<int> r = meterBounds(meter);
    const int h = static_cast<int>(std::lround(static_cast<double>(r.getHeight()) * meterLevel(meter)));
    return r.withTop(r.getBottom() - h);
}

void MixMeterPage::tick(double)
{
    // The view measures pauses in milliseconds, so it gets this counter and not the service's
    // clock.
    view.tick(juce::Time::getMillisecondCounterHiRes());
    repaint();
}

bool MixMeterPage::isActive() { return isShowing() && !view.paused; }

void MixMeterPage::visibilityChanged() { view.showing = isShowing(); }

void MixMeterPage::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16181d));
    g.setFont(juce::Font(13.0f));
    for (int m = 0; m < kMeters; ++m) {
        const juce::Rectangle<int> r = meterBounds(m);
        g.setColour(juce::Colour(0xff2a2e36));
        g.fillRect(r);
        g.setColour(kMeterColour);
        g.fillRect(meterFill(m));
        g.setColour(juce::Colour(0xffc8ccd4));
        const juce::String label = m < kMixLanes ? view.adapter.laneName(m) : juce::String("MASTER");
        // The label is 80 wide, equal to the meter pitch of 28 + 52, so neighbouring labels touch
        // without overlapping.
        g.drawText(label, r.getCentreX() - 40, r.getBottom() + 8, 80, 18, juce::Justification::centred);
    }
}

}  // namespace kv6::ui::mix
