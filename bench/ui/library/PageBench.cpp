// The LIBRARY page at 1480 x 920 over a generated index of 100,000 records in five drum
// groups, 5,000 of them favourites, one run. The reference is one fillAll of a
// page-sized ARGB image.
//   lane       refresh with the followed lane changed (both lists rebuilt) and one
//              paint of the whole page (lane_ms, target under 16 ms);
//   still      refresh with nothing changed and one paint (still_ms);
//   ratio_*    each against the fillAll.
#include "ui/library/LibraryPageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

kv6::lib::IndexSnapshot pageIndex(std::set<kv6::fmt::Hash16>& favourites)
{
    std::mt19937 rng(5);
    auto records = std::make_shared<std::vector<kv6::lib::IndexRecord>>(100000);
    for (std::size_t i = 0; i < records->size(); ++i) {
        auto& r = (*records)[i];
        r.path = "/library/kits/" + std::to_string(rng()) + "/kit " + std::to_string(i) + ".zem";
        r.name = "kit " + std::to_string(i);
        r.drumType = static_cast<kv6::lib::DrumType>(i % 5);
        r.digest.fill(0);
        for (std::size_t b = 0; b < 8; ++b)
            r.digest[b] = static_cast<std::uint8_t>(i >> (8 * b));
        if (i % 20 == 0)
            favourites.insert(r.digest);
    }
    std::sort(records->begin(), records->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    kv6::lib::IndexSnapshot s;
    s.records = records;
    s.generation = 1;
    return s;
}

void BM_PageRefreshAndPaint(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::set<kv6::fmt::Hash16> favourites;
    const kv6::lib::IndexSnapshot index = pageIndex(favourites);
    kv6::ui::library::LibraryPageView page;
    for (kv6::ui::edit::IndexListModel* m : {&page.mainModel, &page.secondModel}) {
        m->snapshot = [&index] { return index; };
        m->isFavourite = [&favourites](const kv6::fmt::Hash16& id) { return favourites.count(id) != 0; };
    }
    int lane = 0;
    page.laneToFollow = [&lane] { return lane; };
    page.setSize(1480, 920);
    page.refresh();
    juce::Image image(juce::Image::ARGB, 1480, 920, true, juce::SoftwareImageType());
    double fillMs = 0, laneMs = 0, stillMs = 0;
    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i) {
            auto t = Clock::now();
            {
                juce::Graphics g(image);
                g.fillAll(juce::Colours::black);
            }
            fillMs += msSince(t);
            lane = 1 - lane;
            t = Clock::now();
            page.refresh();
            {
                juce::Graphics g(image);
                page.paintEntireComponent(g, false);
            }
            laneMs += msSince(t);
            t = Clock::now();
            page.refresh();
            {
                juce::Graphics g(image);
                page.paintEntireComponent(g, false);
            }
            stillMs += msSince(t);
            ++n;
        }
    state.counters["fill_ms"] = fillMs / n;
    state.counters["lane_ms"] = laneMs / n;
    state.counters["still_ms"] = stillMs / n;
    state.counters["ratio_lane"] = fillMs > 0 ? laneMs / fillMs : 0.0;
    state.counters["ratio_still"] = fillMs > 0 ? stillMs / fillMs : 0.0;
}
BENCHMARK(BM_PageRefreshAndPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
