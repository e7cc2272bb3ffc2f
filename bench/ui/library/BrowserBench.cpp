// The file browser on a generated tree of 8,000 folders and 30,000 files, one run:
//   BM_BrowserWalk      the subtree search in 6 ms slices: worst_tick_ms (target <= 6 ms
//                       plus one entry) over the whole walk;
//   BM_BrowserPublish   one publish at 30,000 rows (filter, stable sort, partner copy)
//                       against one std::stable_sort of the 30,000 names with naturalLess
//                       (ratio_publish, target <= 1.5);
//   BM_BrowserListing   a plain listing of a 50,000-file folder: its worst 6 ms slice,
//                       the whole read and the sort of one publish; and the stall of a
//                       favourites view of 5,000 entries.
#include "ui/library/browser/BrowserListing.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

namespace L = kv6::ui::library;
using BenchClock = std::chrono::steady_clock;

double msSince(BenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

void touchFile(const std::string& path) { ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)); }

// 8,000 folders (80 of 100) holding 30,000 files between them; made once per process.
const std::string& benchTree()
{
    static const std::string root = [] {
        const juce::File r = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("browser-bench-tree");
        const std::string p = r.getFullPathName().toStdString();
        if (!r.getChildFile("done").existsAsFile()) {
            r.deleteRecursively();
            r.createDirectory();
            int files = 0;
            for (int a = 0; a < 80; ++a) {
                const std::string top = p + "/kit group " + std::to_string(a);
                ::mkdir(top.c_str(), 0700);
                for (int b = 0; b < 99; ++b) {
                    const std::string sub = top + "/kit " + std::to_string(b);
                    ::mkdir(sub.c_str(), 0700);
                    for (int k = 0; k < 4 && files < 30000; ++k, ++files)
                        touchFile(sub + "/snare " + std::to_string(k) + ".wav");
                }
            }
            r.getChildFile("done").replaceWithText("x");
        }
        return p;
    }();
    return root;
}

void BM_BrowserWalk(benchmark::State& state)
{
    const std::string& root = benchTree();
    for (auto _ : state) {
        L::SubtreeWalk walk(root, L::listMounts());
        double worst = 0.0, worstCpu = 0.0;
        const auto now = [] {
            return std::chrono::duration<double, std::milli>(BenchClock::now().time_since_epoch()).count();
        };
        // The thread's CPU time beside the wall clock: on a loaded machine a preempted
        // slice lasts longer on the wall than the work it did.
        const auto cpuMs = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
        };
        while (walk.producing()) {
            const auto t0 = BenchClock::now();
            const double c0 = cpuMs();
            walk.slice(now, now() + 6.0);
            worst = std::max(worst, msSince(t0));
            worstCpu = std::max(worstCpu, cpuMs() - c0);
        }
        state.counters["worst_tick_ms"] = worst;
        state.counters["worst_tick_cpu_ms"] = worstCpu;
        state.counters["rows"] = static_cast<double>(walk.results.size());
        state.counters["folders"] = static_cast<double>(walk.foldersOpened);
    }
}
BENCHMARK(BM_BrowserWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BrowserPublish(benchmark::State& state)
{
    L::SubtreeWalk walk(benchTree(), {});
    walk.slice([] { return 0.0; }, 1.0);
    while (walk.producing())
        walk.slice([] { return 0.0; }, 1.0);
    std::vector<L::BrowserEntry> rows = walk.results;
    rows.resize(std::min<std::size_t>(rows.size(), 30000));
    std::reverse(rows.begin(), rows.end());
    for (auto _ : state) {
        std::vector<std::string> names;
        for (const auto& e : rows)
            names.push_back(e.name);
        auto t0 = BenchClock::now();
        std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return L::naturalLess(a, b); });
        const double reference = msSince(t0);
        t0 = BenchClock::now();
        std::vector<L::BrowserEntry> shown = L::filterEntries(rows, "", L::SortKey::Name, true);
        std::vector<L::BrowserEntry> partner = shown;
        const double publish = msSince(t0);
        benchmark::DoNotOptimize(partner.data());
        state.counters["reference_ms"] = reference;
        state.counters["publish_ms"] = publish;
        state.counters["ratio_publish"] = publish / std::max(1e-9, reference);
    }
}
BENCHMARK(BM_BrowserPublish)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BrowserListing(benchmark::State& state)
{
    const juce::File flat = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("browser-bench-flat");
    const std::string p = flat.getFullPathName().toStdString();
    if (!flat.getChildFile("kick 49999.wav").existsAsFile()) {
        flat.createDirectory();
        for (int i = 0; i < 50000; ++i)
            touchFile(p + "/kick " + std::to_string(i) + ".wav");
    }
    std::vector<std::string> favourites;
    for (int i = 0; i < 5000; ++i)
        favourites.push_back(p + "/kick " + std::to_string(i * 10) + ".wav");
    for (auto _ : state) {
        // The pane reads a folder in 6 ms slices: the stall is the worst slice plus the
        // sort of what it shows; the whole read is reported beside it.
        const auto now = [] {
            return std::chrono::duration<double, std::milli>(BenchClock::now().time_since_epoch()).count();
        };
        L::SubtreeWalk listing(p, {});
        listing.descend = false;
        double worst = 0.0;
        auto t0 = BenchClock::now();
        while (listing.producing()) {
            const auto s0 = BenchClock::now();
            listing.slice(now, now() + 6.0);
            worst = std::max(worst, msSince(s0));
        }
        state.counters["listing_50k_read_ms"] = msSince(t0);
        t0 = BenchClock::now();
        std::vector<L::BrowserEntry> rows = listing.results;
        L::sortEntries(rows, L::SortKey::Name, true);
        state.counters["listing_50k_sort_ms"] = msSince(t0);
        state.counters["listing_50k_worst_slice_ms"] = worst;
        t0 = BenchClock::now();
        auto favRows = L::favouriteRows(favourites);
        L::sortEntries(favRows, L::SortKey::Name, true);
        state.counters["favourites_5k_stall_ms"] = msSince(t0);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_BrowserListing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
