#include "ui/mix/PaintCache.h"

#include "ui/viz/K6VizService.h"
#include "ui/widgets/PaintCache.h"

namespace kv6::ui::mix {

OpaqueSnapshot::OpaqueSnapshot(juce::Component& c, std::function<juce::Colour()> u) : owner(c), underlay(std::move(u))
{
}

void OpaqueSnapshot::paint(juce::Graphics& g)
{
    const int w = owner.getWidth(), h = owner.getHeight();
    const juce::Colour under = underlay ? underlay() : juce::Colour();
    // The blit equals direct painting only over an opaque underlay, on the device's
    // pixel grid at scale 1, and when the component is not drawn through a
    // transparency layer of its own.
    const bool exact = enabled && widgets::imageCacheScale(g) == 1 && under.isOpaque() && w > 0 && h > 0 &&
                       owner.getAlpha() >= 1.0f && owner.getComponentEffect() == nullptr;
    if (!exact) {
        owner.paintEntireComponent(g, false);
        return;
    }
    const std::uint32_t theme = widgets::themeGeneration();
    if (!valid || !picture.isCurrent(key, 1) || width != w || height != h || under != drawnUnder || theme != drawnTheme) {
        // Painted twice: the widgets' own image caches take over from a look's second
        // paint, and the picture must be the one they give in every later frame.
        picture.render(key, w, h, 1, [&](juce::Graphics& ig) {
            for (int pass = 0; pass < 2; ++pass) {
                ig.fillAll(under);
                owner.paintEntireComponent(ig, false);
            }
        });
        width = w;
        height = h;
        drawnUnder = under;
        drawnTheme = theme;
        valid = true;
        ++builds;
    }
    picture.draw(g);
}

bool OpaqueSnapshot::invalidateAll()
{
    valid = false;
    return true;
}

bool OpaqueSnapshot::invalidate(const juce::Rectangle<int>&)
{
    valid = false;
    return true;
}

void OpaqueSnapshot::releaseResources()
{
    picture.clear();
    valid = false;
}

bool holdsLiveView(const juce::Component& c)
{
    if (dynamic_cast<const viz::K6VizService::Client*>(&c) != nullptr)
        return true;
    for (const juce::Component* child : c.getChildren())
        if (child != nullptr && holdsLiveView(*child))
            return true;
    return false;
}

OpaqueSnapshot* keepPicture(juce::Component& c, std::function<juce::Colour()> underlay)
{
    if (holdsLiveView(c))
        return nullptr;
    auto* s = new OpaqueSnapshot(c, std::move(underlay));
    c.setCachedComponentImage(s);
    return s;
}

OpaqueSnapshot* snapshotOf(juce::Component& c) { return dynamic_cast<OpaqueSnapshot*>(c.getCachedComponentImage()); }

}  // namespace kv6::ui::mix
