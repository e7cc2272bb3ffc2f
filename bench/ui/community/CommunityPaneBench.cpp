// The Community browse pane, in one run: the list canvas of a 10,000-id result painted
// at three scroll places against drawText of the visible rows' names alone (target: at
// most 4x); a full grid of 40 cards with 512-level wave art against as many
// paintRoundedBox calls (target: at most 6x); and the pane's 100 ms tick's hook sync
// with 200 kits on screen and 2,000 installed entries, in ms.
#include "ui/community/pane/CommunityPane.h"
#include "ui/widgets/Painting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

namespace uc = kv6::ui::community;
namespace cs = kv6::core::store::community;
using Clock = std::chrono::steady_clock;

// The result is in seconds; the counters multiply by 1000 to give ms.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Everything derives from n, so runs paint the same content and the ids are unique.
cs::CatalogItem benchKit(int n)
{
    cs::CatalogItem k;
    k.id = "K" + std::to_string(n);
    k.name = "Bench kit number " + std::to_string(n);
    k.handle = "maker" + std::to_string(n % 40);
    k.drum = n % 2 == 0 ? "snare" : "kick";
    k.version = 1;
    k.articulations = 3;
    k.dynamicGroups = static_cast<std::uint32_t>(n % 24 + 1);
    k.roundRobins = 4;
    k.samples = 1200;
    k.sizeBytes = 40'000'000;
    k.ratingCount = 3;
    k.ratingAvg = 4.2;
    k.likes = 1234;
    k.gets = 99'999;
    // 37 and 256 share no factor, so 256 steps visit every level once and the 512 entries do so
    // twice. Neighbouring levels jump about, and n shifts the pattern from card to card.
    for (int i = 0; i < 512; ++i)
        k.wave.push_back(static_cast<std::uint8_t>((i * 37 + n) % 256));
    k.preview = cs::PreviewClip{0, "hard", "https://cdn.test/community-preview/a/b/" + k.id + ".flac"};
    return k;
}

// The model is filled by hand in its loaded state, as if an answer had come in. The callers read
// canvas sizes, so they must do so after this returns.
void fill(uc::CommunityPane& pane, int n, bool list)
{
    auto& m = pane.model;
    m.signedIn = true;
    m.listLayout = list;
    m.sort = 3;
    m.listState = uc::logic::loaded;
    m.listTotal = static_cast<std::uint64_t>(n);
    for (int i = 0; i < n; ++i) {
        auto k = benchKit(i);
        // The id is copied here first, because k is moved from on the next line.
        m.listIds.push_back(k.id);
        m.itemStore.emplace(k.id, std::move(k));
    }
    pane.setSize(1444, 774);
    pane.refreshMatches();
}

void BM_CommunityListScrollPaint(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    uc::CommunityPane pane;
    fill(pane, 10'000, true);
    auto& canvas = pane.listCanvas;
    // The width is the canvas's but the height is the viewport's, so the image holds one screenful
    // and not 10,000 rows.
    const int w = canvas.getWidth(), h = pane.listView.getHeight();
    juce::Image image(juce::Image::ARGB, w, h, true);
    const auto font = kv6::ui::widgets::makeFont({14.0f, 700, 0.0f});
    double paneSeconds = 1e9, textSeconds = 1e9;
    // Rows are 46 px high. The places are the top, row 4000 cut 13 px into it (184,013), and 20
    // rows before the end (459,080).
    const int places[] = {0, 46 * 4000 + 13, 46 * 9980};
    for (auto _ : state) {
        auto start = Clock::now();
        for (const int top : places) {
            juce::Graphics g(image);
            g.setOrigin({0, -top});
            g.reduceClipRegion(0, top, w, h);
            canvas.paint(g);
        }
        // The fastest pass is kept for either side, so the ratio compares the least disturbed
        // runs.
        paneSeconds = std::min(paneSeconds, since(start));
        start = Clock::now();
        for (const int top : places) {
            juce::Graphics g(image);
            g.setFont(font);
            g.setColour(juce::Colours::white);
            // The range takes in rows cut at either edge. At top 184,013 it starts with row 4000,
            // whose name is drawn at y = 184,000 - 184,013 + 5 = -8. The second test keeps the
            // index inside the id list.
            for (int row = top / 46; row <= (top + h) / 46 && row < 10'000; ++row)
                g.drawText(juce::String(pane.model.itemStore.at(pane.model.listIds[static_cast<std::size_t>(row)]).name),
                           juce::Rectangle<float>(58.0f, float(row * 46 - top + 5), 300.0f, 20.0f),
                           juce::Justification::centredLeft, true);
        }
        textSeconds = std::min(textSeconds, since(start));
    }
    state.counters["list_ms"] = paneSeconds * 1000.0;
    state.counters["names_ms"] = textSeconds * 1000.0;
    state.counters["time_ratio"] = paneSeconds / textSeconds;
}

void BM_CommunityGridPaint(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    uc::CommunityPane pane;
    fill(pane, 40, false);
    auto& canvas = pane.gridCanvas;
    // The image is as large as the whole canvas and no clip is set, so cards that would need
    // scrolling are painted too.
    juce::Image image(juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true);
    double gridSeconds = 1e9, boxSeconds = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            // The inner scope ends the Graphics before the clock is read, so the cost of closing
            // it is counted.
            juce::Graphics g(image);
            canvas.paint(g);
        }
        gridSeconds = std::min(gridSeconds, since(start));
        start = Clock::now();
        {
            juce::Graphics g(image);
            // Boxes use the bounds of the laid-out cards, so both sides cover the same number and
            // size of areas.
            for (const auto& card : pane.gridCards)
                kv6::ui::widgets::paintRoundedBox(g, kv6::ui::bgRaised, kv6::ui::borderSoft, card.bounds.toFloat(), 10.0f);
        }
        boxSeconds = std::min(boxSeconds, since(start));
    }
    state.counters["cards"] = static_cast<double>(pane.gridCards.size());
    state.counters["grid_ms"] = gridSeconds * 1000.0;
    state.counters["boxes_ms"] = boxSeconds * 1000.0;
    state.counters["time_ratio"] = gridSeconds / boxSeconds;
}

void BM_CommunityPaneTick(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    uc::CommunityPane pane;
    fill(pane, 200, true);
    std::set<std::string> installed;
    for (int i = 0; i < 2000; ++i)
        installed.insert("I" + std::to_string(i));
    pane.hooks.isSignedIn = [] { return true; };
    // The lambda returns by value, so a call copies the whole set of 2,000 strings, and that copy
    // is part of the tick's cost.
    pane.hooks.installedIds = [&installed] { return installed; };
    pane.hooks.downloadView = [](const std::string&) { return uc::logic::DownloadView{}; };
    pane.hooks.auditionAddress = [] { return std::string(); };
    double seconds = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Ten ticks: the installed ids are read on one of them.
        for (int i = 0; i < 10; ++i)
            pane.setRecordedDrum(false);
        // The time is an average over the ten ticks, and the lowest average is kept. Nine ticks of
        // 0.1 ms and one of 1 ms would give 0.19 ms.
        seconds = std::min(seconds, since(start) / 10.0);
    }
    state.counters["tick_ms"] = seconds * 1000.0;
}

// The benchmark's own time column covers both sides of a comparison together, so the figures to
// read are the counters.
BENCHMARK(BM_CommunityListScrollPaint)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommunityGridPaint)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommunityPaneTick)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
