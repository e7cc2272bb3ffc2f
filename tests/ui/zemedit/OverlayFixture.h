#pragma once
// A thin test overlay: the kit editor overlay with the chrome's layout pass reduced to
// what the structure and layout operations read (a content area under a header, the
// strips and the level button), and fakes for the kit operations other parts of the
// editor provide.
#include "WidgetTest.h"
#include "ZemKits.h"

#include "ui/zemedit/ZemEditOverlay.h"

#include <memory>

namespace kv6::test::zem {

using ui::zemedit::ZemEditDeps;
using ui::zemedit::ZemEditOverlay;
namespace logic = ui::zemedit::logic;
namespace rm = ui::zemedit::logic::roommatch;

class TestOverlay : public ZemEditOverlay {
public:
    static constexpr int kHeaderHeight = 120;

    explicit TestOverlay(ZemEditDeps d) : ZemEditOverlay(std::move(d)) {}

    void resized() override
    {
        roomChannelStrip.setBounds(10, 60, 400, 26);
        articulationStrip.setBounds(420, 60, 400, 26);
        levelsButton.setBounds(830, 56, 34, 34);
        captionPanel.setBounds(10, 92, 600, 24);
        contentArea = {0, kHeaderHeight, getWidth(), std::max(getHeight() - kHeaderHeight, 0)};
        updateHeader();
        updateScrollRange();
    }
};

inline ZemEditDeps depsFor(const std::string& kitPath, bool makerMode = false)
{
    ZemEditDeps d;
    d.kitPath = kitPath;
    d.makerMode = makerMode;
    return d;
}

// The overlay at the given size, laid out and refreshed.
inline std::unique_ptr<TestOverlay> openOverlay(ZemEditDeps deps, int width = 1270, int height = 720)
{
    auto overlay = std::make_unique<TestOverlay>(std::move(deps));
    overlay->setSize(width, height);
    overlay->refreshFromModel();
    return overlay;
}

// A kit of n unnamed samples spread over four groups, on one direct layer; each sample
// of `frames` frames, `channels` wide and `bits` deep when asked.
inline KitSpec spreadKit(int n, std::uint64_t frames = 32, std::uint32_t channels = 1, std::uint32_t bits = 16)
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Direct"), 0)};
    spec.articulations = {articulation(1, std::string("Center"))};
    spec.dynamics = fourGroups();
    for (int i = 0; i < n; ++i) {
        KitSample s;
        s.band = static_cast<std::uint64_t>(i % 4 + 1);
        s.frames = frames;
        s.channels = channels;
        s.bits = bits;
        spec.samples.push_back(s);
    }
    return spec;
}

}  // namespace kv6::test::zem
