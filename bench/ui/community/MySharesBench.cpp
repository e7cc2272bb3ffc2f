// The My Shares table with 1,000 shares over 100 open collections: buildSharedList plus a
// full paint of the table at 1200 px, and one mouseMove over it, each against sorting the
// same 1,100 rows by name. Targets: the paint at most 10x the sort, a mouseMove at most 1x.
#include "ui/community/shares/MySharesPage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

namespace uc = kv6::ui::community;
namespace cs = kv6::core::store::community;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void fillMine(uc::logic::MySharesModel& model)
{
    for (int c = 0; c < 100; ++c) {
        cs::CollectionItem item;
        item.id = "c" + std::to_string(c);
        item.name = "Collection " + std::to_string(c);
        item.status = "open";
        model.collections.push_back(item);
        model.expanded.insert(item.id);
    }
    for (int i = 0; i < 1000; ++i) {
        cs::MyShare share;
        share.kit.id = "s" + std::to_string(i);
        share.kit.name = "Shared kit " + std::to_string((i * 7919) % 1000);
        share.kit.drum = "snare";
        share.kit.version = 1 + i % 3;
        share.kit.collectionId = i % 2 == 0 ? "c" + std::to_string(i % 100) : "";
        share.state = static_cast<cs::ShareState>(i % 5);
        for (int d = 0; d < 30; ++d) share.gets30d.push_back(static_cast<std::uint32_t>((i + d) % 17));
        for (int w = 0; w < 64; ++w) share.kit.wave.push_back(static_cast<std::uint8_t>((w * 37 + i) % 256));
        model.rows.push_back(std::move(share));
    }
    model.mineLoaded = true;
    model.mineState = model.mineResult = 1;
}

// The reference: the 1,100 names sorted, copied fresh each time.
double sortSeconds(const uc::logic::MySharesModel& model)
{
    std::vector<std::string> names;
    for (const auto& s : model.rows) names.push_back(s.kit.name);
    for (const auto& c : model.collections) names.push_back(c.name);
    const auto start = Clock::now();
    auto copy = names;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
    return secondsSince(start);
}

void BM_MySharesTable(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    uc::logic::MySharesModel model;
    fillMine(model);
    uc::CommunityHooks hooks;
    uc::MySharesPage page(model, hooks);
    page.setSize(1200, 900);
    page.syncTexts();
    auto& table = page.table;
    // The table as its scroll view shows it: the clip is one screen of rows (the paint
    // skips the others), while the list is rebuilt over all 1,100 entries.
    juce::Image image(juce::Image::ARGB, table.getWidth(), 900, true);
    double paint = 1e9, move = 1e9, sort = 1e9, list = 1e9;
    int y = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            juce::Graphics g(image);
            benchmark::DoNotOptimize(uc::buildSharedList(model).size());
            table.paint(g);
        }
        paint = std::min(paint, secondsSince(start));
        start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            y = (y + 54 * 37) % table.getHeight();
            table.mouseMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {40.0f, float(y)}, {},
                                             1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &table, &table, juce::Time(), {}, juce::Time(),
                                             1, false));
        }
        move = std::min(move, secondsSince(start) / 100.0);
        sort = std::min(sort, sortSeconds(model));
        start = Clock::now();
        benchmark::DoNotOptimize(uc::buildSharedList(model).size());
        list = std::min(list, secondsSince(start));
    }
    state.counters["paint_ms"] = paint * 1000.0;
    state.counters["move_us"] = move * 1e6;
    state.counters["sort_us"] = sort * 1e6;
    state.counters["list_us"] = list * 1e6;
    state.counters["paint_ratio"] = paint / sort;
    state.counters["move_ratio"] = move / sort;
}
BENCHMARK(BM_MySharesTable)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
