#pragma once
// Where the hit editor's lanes send their repaints. juce::Component::repaint is not
// virtual, so the lane and overview state repaint through this seam: the components
// forward each request to their own repaint, tests record them. Every strip spans
// the component's full height; columns are pixels, [left, right). Message thread.
#include <cstdint>
#include <vector>

namespace kv6::ui::edit {

// One repaint request: the whole component, or the columns [left, right).
struct RepaintArea {
    bool whole = false;
    int left = 0;
    int right = 0;
    bool operator==(const RepaintArea&) const = default;
};

class RepaintSink {
public:
    virtual ~RepaintSink() = default;
    virtual void repaintAll() = 0;
    // left < right, both within the component.
    virtual void repaintColumns(int left, int right) = 0;
};

// Keeps every request in order (tests, benchmarks); allocates as it grows.
class RecordingRepaintSink final : public RepaintSink {
public:
    void repaintAll() override { areas.push_back({true, 0, 0}); }
    void repaintColumns(int left, int right) override { areas.push_back({false, left, right}); }
    // Area of the recorded requests in pixel columns, a whole repaint counting as `width`.
    std::int64_t columnsPainted(int width) const
    {
        std::int64_t n = 0;
        for (const auto& a : areas)
            n += a.whole ? width : a.right - a.left;
        return n;
    }
    std::vector<RepaintArea> areas;
};

}  // namespace kv6::ui::edit
