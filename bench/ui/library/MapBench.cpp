// The similarity map over a generated library of 100,000 rows in six classes (every row
// placed), pane 800 x 520, display scale 1 and 2, one run. The reference is one
// drawImage of a full pane-sized ARGB image into a pane-sized software context.
//   still      a frame with nothing changed: the map pane's paint, its image key and
//              the frame it kept (ratio_still, target <= 3; still_ms under 4 ms);
//   pan        a frame of the pane during a pan: the key, the scene built on the
//              message thread and the last image drawn re-projected, in the message
//              thread's processor time (pan_ms under 8 ms);
//   render     the worker's renderDots of the 100,000 dots (render_ms, at scale 2 under
//              250 ms);
//   hover      one hover hit test over the rows and 30,000 community rows (hover_ms
//              under 1 ms);
//   sync4000   4,000 rows rendered on the message thread: scene and dots (the real
//              budget of the synchronous threshold);
//   ranked     the ranked pane's paint and syncFromModel over 100,000 listed rows, of
//              the index list model (0) and of the library's model (1) (ranked_ms
//              under 2 ms).
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/panes/MapDotScene.h"
#include "ui/library/panes/MapHitTest.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/panes/SimilarityMapPane.h"

#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
namespace L = kv6::ui::library;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// JUCE stays up from the first run that needs it on: after a shutdown and a new start
// the text of a later run is rasterised again at every paint, which would time the font
// cache instead of the panes.
void keepJuce()
{
    static const auto* const gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void fillModel(L::LibraryViewModel& m, int rows, int community)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(0.0, 1000.0), y(0.0, 520.0), score(0.0, 1.0);
    for (int i = 0; i < rows; ++i) {
        L::ZemEntry e;
        e.name = "kit " + std::to_string(i);
        e.path = "/library/kits/kit " + std::to_string(i) + ".zem";
        e.mapPos = {x(rng), y(rng)};
        e.hasMapPos = true;
        e.score = score(rng);
        m.rows[static_cast<std::size_t>(i % 6)].push_back(std::move(e));
    }
    for (int i = 0; i < community; ++i) {
        L::ZemEntry e;
        e.name = "community " + std::to_string(i);
        e.mapPos = {x(rng), y(rng)};
        e.hasMapPos = true;
        e.isCommunity = true;
        m.communityRows[static_cast<std::size_t>(i % 6)].push_back(std::move(e));
    }
    m.currentClass = 1;
    m.visibleDirty = true;
    m.ensureVisibleRows();
}

double drawImageMs(const juce::Image& image, int reps)
{
    juce::Image target(juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(target);
    const auto t = Clock::now();
    for (int i = 0; i < reps; ++i)
        g.drawImageAt(image, 0, 0);
    return msSince(t) / reps;
}

void BM_MapFrames(benchmark::State& state)
{
    keepJuce();
    const double scale = static_cast<double>(state.range(0));
    L::LibraryViewModel model;
    fillModel(model, 100000, 0);
    const int W = 800, H = 520;
    const int dw = static_cast<int>(W * scale), dh = static_cast<int>(H * scale);
    L::MapSceneView view{W, H, 1.0, 500.0, 260.0, false, true, true};
    const std::vector<L::MapDotScene::PlainDot> community;
    double refMs = 0, stillMs = 0, panMs = 0, renderMs = 0;
    for (auto _ : state) {
        // The worker's image of the whole scene.
        const L::MapDotScene scene = L::buildScene(model, view, community);
        juce::Image image(juce::Image::ARGB, dw, dh, true, juce::SoftwareImageType());
        auto t = Clock::now();
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
            L::renderDots(g, scene);
        }
        renderMs += msSince(t);
        refMs += drawImageMs(image, 20);
        juce::Image frame(juce::Image::ARGB, dw, dh, true, juce::SoftwareImageType());
        juce::Graphics fg(frame);
        // Nothing changed: the pane's own paint (its key, then the kept frame) once the
        // worker's image has arrived and a frame has been kept.
        {
            kv6::ui::edit::IndexListModel list;
            L::panes::MapPane pane(list);
            pane.library = &model;
            pane.setBounds(0, 0, W, H);
            pane.fitPending = pane.autoFit = false;
            pane.zoom = view.zoom;
            pane.centreX = view.centreX;
            pane.centreY = view.centreY;
            juce::Image target(juce::Image::ARGB, dw, dh, true, juce::SoftwareImageType());
            const auto paintPane = [&] {
                juce::Graphics pg(target);
                pg.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
                pane.paint(pg);
            };
            paintPane();
            kv6::test::pumpUntil([&] { return pane.asyncImage.isValid() && !pane.pendingKey; }, 60000);
            paintPane();
            paintPane();
            t = Clock::now();
            for (int i = 0; i < 20; ++i)
                paintPane();
            stillMs += msSince(t) / 20;
            // A pan: each frame a new key, the scene built and handed to the worker, the
            // last image re-projected. The worker renders meanwhile on the same core, so
            // the message thread's own processor time is what is timed.
            const double before = threadCpuMs();
            for (int i = 0; i < 5; ++i) {
                pane.centreX += 3.0;
                paintPane();
            }
            panMs += (threadCpuMs() - before) / 5;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ref_ms"] = refMs / n;
    state.counters["still_ms"] = stillMs / n;
    state.counters["ratio_still"] = stillMs / refMs;
    state.counters["pan_ms"] = panMs / n;
    state.counters["render_ms"] = renderMs / n;
}
BENCHMARK(BM_MapFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MapHover(benchmark::State& state)
{
    L::LibraryViewModel model;
    fillModel(model, 100000, 30000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> x(0.0, 1000.0), y(0.0, 520.0);
    double ms = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        for (int i = 0; i < 50; ++i) {
            benchmark::DoNotOptimize(L::mapHitTest(model, x(rng), y(rng), 9.0));
            ++n;
        }
        ms += msSince(t);
    }
    state.counters["hover_ms"] = ms / n;
}
BENCHMARK(BM_MapHover)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MapSync4000(benchmark::State& state)
{
    keepJuce();
    L::LibraryViewModel model;
    fillModel(model, 4000 * 6, 0);  // 4,000 listed snares among the six classes
    for (int c : {0, 2, 3, 4, 5})
        model.rows[static_cast<std::size_t>(c)].clear();
    model.visibleDirty = true;
    const L::MapSceneView view{800, 520, 1.0, 500.0, 260.0, false, true, true};
    double ms = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        juce::Image image(juce::Image::ARGB, 800, 520, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        L::renderDots(g, L::buildScene(model, view, {}));
        ms += msSince(t);
    }
    state.counters["sync4000_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MapSync4000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RankedPane(benchmark::State& state)
{
    keepJuce();
    const bool overLibrary = state.range(0) != 0;
    kv6::ui::edit::IndexListModel list;
    L::LibraryViewModel model;
    if (overLibrary) {
        fillModel(model, 100000 * 6, 0);  // 100,000 listed snares among the six classes
    } else {
        for (int i = 0; i < 100000; ++i)
            list.rows.push_back({"/library/kits/kit " + std::to_string(i) + ".zem", "kit " + std::to_string(i), 1, false,
                                 0.5});
    }
    L::panes::RankedPane pane(list);
    if (overLibrary)
        pane.library = &model;
    pane.setBounds(0, 0, 400, 520);
    pane.syncFromModel();
    juce::Image image(juce::Image::ARGB, 400, 520, true, juce::SoftwareImageType());
    double ms = 0;
    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i) {
            if (overLibrary)
                model.selectedIndex = (i * 7919) % 100000;
            else
                list.selectedRow = (i * 7919) % 100000;
            const auto t = Clock::now();
            pane.syncFromModel();
            juce::Graphics g(image);
            pane.paint(g);
            ms += msSince(t);
            ++n;
        }
    state.counters["rows"] = pane.rowCount();
    state.counters["ranked_ms"] = ms / n;
}
BENCHMARK(BM_RankedPane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
