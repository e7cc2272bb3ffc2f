#include "ui/mix/MixView.h"

#include "runtime/Pending.h"

#include <algorithm>

namespace kv6::ui::mix {

MixVizFeed::MixVizFeed() : lanes(std::make_unique<std::array<LaneScope, kMixLanes>>()) { reset(); }

void MixVizFeed::reset()
{
    header = Header{};
    for (LaneScope& lane : *lanes) {
        for (ScopeRing& ring : lane.rings)
            ring = ScopeRing{};
        for (TraceBlock& trace : lane.traces) {
            trace.ring.fill(0.0f);
            trace.trail.fill(kTraceFloorDb);
            trace.resetFlag = 1;
            trace.index = -1;
            ++trace.generation;
        }
    }
    finalRing = ScopeRing{};
}

SessionMixBackend::SessionMixBackend(juce::AudioProcessor& p) : processor(p) {}

void SessionMixBackend::restartFeed()
{
    // The session's meters and scopes come with the mixer's backend.
    KV6_PENDING("ui/mix");
}

MixBackend& HostAdapter::backend() { return view.backend(); }

ChannelStrip::ChannelStrip(HostAdapter& h, int l, std::uint8_t o) : host(h), lane(l), option(o)
{
    setName("Channel strip " + juce::String(l));
    addChildComponent(section);
    addAndMakeVisible(inner);
}

int ChannelStrip::stripWidth() const
{
    // The strip's faders, meters and section come with the mixer view; until then a
    // fixed column.
    KV6_PENDING("ui/mix");
    return sectionFlag ? 180 : 120;
}

void ChannelStrip::setSectionShown(bool on)
{
    sectionFlag = on;
    section.setVisible(on);
    setSize(stripWidth(), getHeight());
}

void ChannelStrip::setWide(bool on)
{
    if (wideFlag == on)
        return;
    wideFlag = on;
    inner.setBounds(getLocalBounds());
    repaint();
}

void ChannelStrip::setSelected(bool on) { selected = on; }

MixView::MixView()
{
    setName("Mix page");
    addAndMakeVisible(console);
    addAndMakeVisible(masterStrip);
}

MixView::~MixView()
{
    // Last first, as a rebuild does.
    while (!strips.empty())
        strips.pop_back();
}

void MixView::setStageSetting(bool pre)
{
    stagePre = pre;
    KV6_PENDING("ui/mix");
}

void MixView::attachBackend(MixBackend* b) { attached = b; }

std::array<int, kMixLanes> MixView::stripLanesFor(std::uint8_t mode, int focused) noexcept
{
    std::array<int, kMixLanes> lanes{-1, -1, -1, -1, -1, -1};
    if (mode == 2) {
        for (int i = 0; i < kMixLanes; ++i)
            lanes[static_cast<std::size_t>(i)] = i;
    } else {
        lanes[0] = std::clamp(focused, 0, kMixLanes - 1);
    }
    return lanes;
}

void MixView::rebuildStrips()
{
    closeZoom();
    const auto chosen = stripLanesFor(stripMode, focusedLane);
    while (!strips.empty())
        strips.pop_back();
    stripLanes.fill(-1);
    for (std::size_t position = 0; position < chosen.size() && chosen[position] >= 0; ++position) {
        const int lane = chosen[position];
        auto strip = std::make_unique<ChannelStrip>(hostAdapter, lane, stripOption);
        strip->setSectionShown(sectionFlag != 0);
        strip->setWide(wideFlag != 0);
        strip->setSelected(lane == focusedLane);
        if (beforeStripAdded)
            beforeStripAdded(lane);
        strip->setVisible(true);
        console.addAndMakeVisible(*strip);
        stripLanes[position] = lane;
        strips.push_back(std::move(strip));
    }
    masterStrip.toFront(false);
    layoutConsole();
    repaint();
}

void MixView::closeZoom()
{
    // The section zoom comes with the mixer view.
    KV6_PENDING("ui/mix");
}

void MixView::layoutConsole()
{
    // Strips side by side from the left; the console's own layout (scrolling, the
    // master strip's column) comes with the mixer view.
    KV6_PENDING("ui/mix");
    int x = 0;
    for (auto& strip : strips) {
        strip->setBounds(x, 0, strip->stripWidth(), console.getHeight());
        x += strip->stripWidth();
    }
}

void MixView::syncHostedPlugin(MasterStrip&)
{
    // The hosted plug-in's names and binding come with the mixer view.
    KV6_PENDING("ui/mix");
}

void MixView::resized()
{
    console.setBounds(getLocalBounds().withTrimmedRight(160));
    masterStrip.setBounds(getLocalBounds().removeFromRight(160));
    layoutConsole();
}

}  // namespace kv6::ui::mix
