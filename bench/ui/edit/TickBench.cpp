// The TRIGGER page's frame while playing a five-minute six-lane session (48 kHz,
// 56,250 peak records and 1,200 hits a lane, 400 edits, a hit reaching the monitor
// every half second): one 33 ms frame tick, the detail lane's display frame at the same
// clock (without a window it draws each reported playhead as it comes, unsmoothed), and
// the software-rendered repaint of what they invalidated, as a ratio to a
// cold full paint of the page (its first paint after it was built) in the same run.
// Target at the standard 1480 x 920 layout: at most 0.2x; the wide 3000 x 1200 layout
// is reported beside it. The frame's milliseconds are reported beside the 33 ms tick.
#include "ui/edit/view/EditView.h"

#include "support/TableProcessor.h"

#include "BenchTiming.h"
#include "SixLaneSession.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

namespace edit = kv6::ui::edit;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kRecords = 5 * 60 * kRate / 256;
constexpr int kHits = 1200;
constexpr std::int64_t kSpacing = kRate / 4;
constexpr std::int64_t kTickSamples = kRate * 33 / 1000;

using kv6::bench::secondsOf;

// The backend a playing session answers: a new hit reaches the monitor every half second.
class PlayingBackend final : public kv6::test::FakeEditBackend {
public:
    double clock = 0.0;
    edit::MonitorReading pollMonitor() override
    {
        const double age = std::fmod(clock, 0.5);
        return {0.4f + static_cast<float>(std::fmod(clock, 3.0)) * 0.2f, age, 1, true};
    }
};

// What the page asked to be repainted since the last frame: a window's dirty region,
// recorded through the cached-image hook of a component without a peer.
struct RepaintLog final : juce::CachedComponentImage {
    juce::RectangleList<int> dirty;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        dirty.add(juce::Rectangle<int>(0, 0, 1 << 14, 1 << 14));
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        dirty.add(area);
        return false;
    }
    void releaseResources() override {}
};

struct Playing {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::test::TableProcessor processor;
    PlayingBackend fake;
    std::unique_ptr<edit::EditView> page;
    RepaintLog* log = nullptr;
    juce::Image window;
    double clock = 10.0;
    double paintedPixels = 0.0;  // summed over the frames since it was last cleared
    int width, height;

    Playing(int w, int h) : window(juce::Image::RGB, w, h, true), width(w), height(h)
    {
        fake.rate = kRate;
        fake.banks[0].length = static_cast<std::int64_t>(kRecords) * 256;
        kv6::bench::fillSixLanes(fake, {kRecords, 0, kHits, kSpacing, 400}, 71);
        page = makePage();
        auto owned = std::make_unique<RepaintLog>();
        log = owned.get();
        page->setCachedComponentImage(owned.release());
        fake.playing = true;
        fake.playhead = 0;
        for (int i = 0; i < 30; ++i)
            frame();
    }
    ~Playing()
    {
        page->setCachedComponentImage(nullptr);
        page->model.attachBackend(nullptr);
    }
    std::unique_ptr<edit::EditView> makePage()
    {
        auto p = std::make_unique<edit::EditView>(processor.state);
        p->setBounds(0, 0, width, height);
        p->setVisible(true);
        p->model.attachBackend(&fake);
        p->model.setViewMode(1);
        p->model.selectLane(1);
        p->refreshFromModel();
        return p;
    }
    // One 33 ms frame: the transport moves, the tick and the lane's display frame run,
    // the invalidated region is painted into the window's image. Wraps before the end.
    void frame()
    {
        clock += 0.033;
        fake.clock = clock;
        fake.playhead += kTickSamples;
        if (fake.playhead > static_cast<std::int64_t>(kRecords * 256) - 10 * kRate)
            fake.playhead = kRate;
        page->tick(clock);
        page->detailLane.state.onFrame(clock);
        juce::RectangleList<int> dirty;
        dirty.swapWith(log->dirty);
        dirty.clipTo(page->getLocalBounds());
        if (dirty.isEmpty())
            return;
        for (const auto& r : dirty)
            paintedPixels += static_cast<double>(r.getWidth()) * r.getHeight();
        juce::Graphics g(window);
        g.reduceClipRegion(dirty);
        page->paintEntireComponent(g, false);
    }
    // A freshly built page's first full paint; the building is not timed.
    double coldPaintSeconds(int rounds)
    {
        double total = 0.0;
        for (int i = 0; i < rounds; ++i) {
            auto fresh = makePage();
            juce::Image image(juce::Image::RGB, width, height, true);
            total += secondsOf([&] {
                juce::Graphics g(image);
                fresh->paintEntireComponent(g, false);
            }, 1);
            fresh->model.attachBackend(nullptr);
        }
        return total / rounds;
    }
};

void frameBench(benchmark::State& state)
{
    Playing p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        p.frame();
    p.paintedPixels = 0.0;
    const double frame = secondsOf([&] { p.frame(); }, 300);
    state.counters["paintedShare"] = p.paintedPixels / 300.0 / (static_cast<double>(p.width) * p.height);
    const double cold = p.coldPaintSeconds(5);
    state.counters["frameMs"] = frame * 1e3;
    state.counters["coldPaintMs"] = cold * 1e3;
    state.counters["tickBudgetMs"] = 33.0;
    state.counters["ratio"] = cold > 0 ? frame / cold : 0.0;
}
BENCHMARK(frameBench)->Name("BM_PlayingFrame")->Args({1480, 920})->Args({3000, 1200})->Unit(benchmark::kMillisecond);

}  // namespace
