// The LIBRARY page at 1480 x 920 over a generated index of 100,000 records in five drum
// groups, 5,000 of them favourites, one run. The reference is one fillAll of a
// page-sized ARGB image.
//   lane       refresh with the followed lane changed (both lists rebuilt) and one
//              paint of the whole page (lane_ms, target under 16 ms), the two apart
//              (lane_refresh_ms, lane_paint_ms);
//   still      refresh with nothing changed and one paint (still_ms);
//   ratio_*    each against the fillAll.
// The editor constructor's library steps (18 and 23 to 29, each from its entry to the
// next step's) over a processor whose index hub holds the same 100,000 records and 5,000
// favourites, against one construction of the shell alone with its stand-in pages in
// the same run (library_ratio, target at most 2; step_N_ms each step apart). The timed
// editor is not the hub's first client, so its steps read no favourites: their load
// (the 5,000 entries read from their file, as a first attachment does) is timed apart
// (favourites_ms) and added in with_favourites_ratio. On one core the hub's and the new
// workers' threads run inside whichever step wakes them: the message thread's own CPU
// time is given beside the wall time (library_cpu_ms, shell_cpu_ms, library_cpu_ratio,
// step_N_cpu_ms). records is the index size the page read. panes_ms is the late row
// (2931) that wires the LIBRARY page's and the sample pane's lists and fills them from
// the index, with_panes_ratio the library steps with it against the shell.
#include "ui/editor/ClockHubEnv.h"

#include "library/core/Favorites.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/shared/SharedServices.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The calling thread's CPU time in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

// One step's entry: its number, the wall clock and the message thread's CPU time.
struct StepMark {
    int entry;
    Clock::time_point wall;
    double cpuMs;
};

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
    // As the hub's favourites give them: one sorted list, the same while nothing changes.
    const auto ids = std::make_shared<const std::vector<kv6::fmt::Hash16>>(favourites.begin(), favourites.end());
    kv6::ui::library::LibraryPageView page;
    for (kv6::ui::edit::IndexListModel* m : {&page.mainModel, &page.secondModel}) {
        m->snapshot = [&index] { return index; };
        m->favouriteIds = [&ids] { return ids; };
    }
    int lane = 0;
    page.laneToFollow = [&lane] { return lane; };
    page.setSize(1480, 920);
    page.refresh();
    juce::Image image(juce::Image::ARGB, 1480, 920, true, juce::SoftwareImageType());
    double fillMs = 0, laneMs = 0, laneRefreshMs = 0, stillMs = 0;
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
            laneRefreshMs += msSince(t);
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
    state.counters["lane_refresh_ms"] = laneRefreshMs / n;
    state.counters["lane_paint_ms"] = (laneMs - laneRefreshMs) / n;
    state.counters["still_ms"] = stillMs / n;
    state.counters["ratio_lane"] = fillMs > 0 ? laneMs / fillMs : 0.0;
    state.counters["ratio_still"] = fillMs > 0 ? stillMs / fillMs : 0.0;
}
BENCHMARK(BM_PageRefreshAndPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EditorLibrarySteps(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay(48000.0, 512);
    const auto hub = processor->sharedServices().libraryHub;
    if (hub == nullptr) {
        state.SkipWithError("no library hub");
        return;
    }
    const auto linksFor = [&](std::vector<StepMark>* marks) {
        kv6::EditorLinks l;
        l.processor = processor.get();
        l.parameters = &processor->parameterRoom().parameters;
        l.laneKitChanged = &processor->editorRoom().onLaneKitChanged;
        l.settings = std::make_unique<juce::PropertySet>();
        if (marks != nullptr)
            l.constructionProbe = [marks](int entry) { marks->push_back({entry, Clock::now(), threadCpuMs()}); };
        return l;
    };
    // A client of the bench's own keeps the hub attached, so the timed editor is not its
    // first (which would rescan the locations over the bench's index and reread the
    // favourites). One editor first: JUCE's threads come up, the hub loads its (empty)
    // index and scans its locations.
    const auto keep = hub->attach();
    std::make_unique<kv6::Kolvaren6AudioProcessorEditor>(*processor, linksFor(nullptr)).reset();
    for (int i = 0; i < 2000 && !hub->core->indexLoaded.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The index and the favourites: in the hub, and in the file the favourites load reads.
    std::set<kv6::fmt::Hash16> favourites;
    const kv6::lib::IndexSnapshot index = pageIndex(favourites);
    kv6::lib::FavoriteSet marked;
    for (const auto& id : favourites) {
        marked.set(id, {true, {}});
        hub->favorites.set(id, {true, {}});
    }
    (void) marked.save(hub->favoritesPath);
    kv6::test::publishIndex(*hub, *index.records, 2, [](auto&) {});
    double favouritesMs = 0, libraryMs = 0, libraryCpuMs = 0, editorMs = 0, shellMs = 0, shellCpuMs = 0, records = 0,
           slowestMs = 0, panesMs = 0;
    int slowestStep = 0;
    std::map<int, double> stepMs, stepCpuMs;  // each library step apart (step_N_ms, step_N_cpu_ms)
    for (auto _ : state) {
        auto t = Clock::now();
        kv6::lib::FavoriteSet loaded;
        loaded.load(hub->favoritesPath);
        favouritesMs = msSince(t);
        benchmark::DoNotOptimize(loaded.entries.size());
        std::vector<StepMark> marks;
        marks.reserve(64);
        t = Clock::now();
        auto editor = std::make_unique<kv6::Kolvaren6AudioProcessorEditor>(*processor, linksFor(&marks));
        const auto end = Clock::now();
        const double endCpu = threadCpuMs();
        editorMs = std::chrono::duration<double, std::milli>(end - t).count();
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const int entry = marks[i].entry;
            const auto next = i + 1 < marks.size() ? marks[i + 1].wall : end;
            const double ms = std::chrono::duration<double, std::milli>(next - marks[i].wall).count();
            const double cpuMs = (i + 1 < marks.size() ? marks[i + 1].cpuMs : endCpu) - marks[i].cpuMs;
            // The step taking longest, library or not (the page's lists fill late).
            if (ms > slowestMs) {
                slowestMs = ms;
                slowestStep = entry;
            }
            if (entry == 18 || (entry >= 23 && entry <= 29)) {
                libraryMs += ms;
                libraryCpuMs += cpuMs;
                stepMs[entry] += ms;
                stepCpuMs[entry] += cpuMs;
            }
            // The late row that wires the page's and the sample pane's lists and fills them.
            if (entry == 2931)
                panesMs += ms;
        }
        // The index the page read: the bench's, unless the hub's worker replaced it.
        if (auto* page = editor->libraryPageView(); page != nullptr && page->mainModel.snapshot) {
            const auto seen = page->mainModel.snapshot();
            records = seen.records != nullptr ? static_cast<double>(seen.records->size()) : 0.0;
        }
        editor.reset();
        juce::PropertySet shellSettings;
        kv6::ui::shell::ViewState viewState(&shellSettings);
        t = Clock::now();
        const double shellCpu = threadCpuMs();
        {
            kv6::ui::shell::ShellEditor shell(processor->parameterRoom().parameters, viewState,
                                              kv6::ui::shell::standInPages());
            benchmark::DoNotOptimize(&shell);
        }
        shellMs = msSince(t);
        shellCpuMs = threadCpuMs() - shellCpu;
    }
    state.counters["favourites_ms"] = favouritesMs;
    state.counters["library_ms"] = libraryMs;
    state.counters["library_cpu_ms"] = libraryCpuMs;
    state.counters["editor_ms"] = editorMs;
    state.counters["shell_ms"] = shellMs;
    state.counters["shell_cpu_ms"] = shellCpuMs;
    state.counters["library_ratio"] = shellMs > 0 ? libraryMs / shellMs : 0.0;
    state.counters["library_cpu_ratio"] = shellCpuMs > 0 ? libraryCpuMs / shellCpuMs : 0.0;
    state.counters["with_favourites_ratio"] = shellMs > 0 ? (libraryMs + favouritesMs) / shellMs : 0.0;
    state.counters["records"] = records;
    state.counters["panes_ms"] = panesMs;
    state.counters["with_panes_ratio"] = shellMs > 0 ? (libraryMs + panesMs) / shellMs : 0.0;
    state.counters["slowest_step"] = slowestStep;
    state.counters["slowest_step_ms"] = slowestMs;
    for (const auto& [entry, ms] : stepMs)
        state.counters["step_" + std::to_string(entry) + "_ms"] = ms;
    for (const auto& [entry, ms] : stepCpuMs)
        state.counters["step_" + std::to_string(entry) + "_cpu_ms"] = ms;
    hub->detach(keep);
    processor->releaseResources();
}
BENCHMARK(BM_EditorLibrarySteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
