// The store page's message-thread work, each against a reference in the same run:
// - applyFilter plus the wiring's model sync (every item's queue snapshot included) over
//   500 catalogue rows with a search text, against std::stable_sort of the 500 rows by
//   title (target <= 3x): it runs at every refresh;
// - playBuffer of a 45 s stereo clip at 44.1 kHz into a 48 kHz player (the part of a
//   preview's hand-off that runs on the message thread), against a memcpy of the same
//   samples; stall_ms is how long the message thread is held.
#include "audio/preview/PreviewPlayer.h"
#include "services/InstalledFileList.h"
#include "ui/store/StorePageSync.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv6;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds 500 rows from the index alone, so every run filters and sorts the same catalogue.
std::vector<core::store::CatalogLibrary> catalogue()
{
    std::vector<core::store::CatalogLibrary> rows(500);
    const char* words[] = {"Kick", "Snare", "Toms", "Hats", "Rides", "Crash", "Room", "Vintage"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        core::store::CatalogLibrary& r = rows[i];
        r.libraryId = "lib-" + std::to_string(i);
        // Steps of 7 through eight words visit them all, and 7919 shares no factor with 1000, so
        // the numbers do not repeat: "Kick Library 0", "Vintage Library 919", "Room Library 838".
        // The titles are unique and out of order, which gives the sort real work.
        r.title = std::string(words[(i * 7) % 8]) + " Library " + std::to_string((i * 7919) % 1000);
        r.publisher = i % 3 == 0 ? "Northern Drums" : "Studio Kolvaren";
        r.tagline = std::string("Dry and close ") + words[i % 8] + " kits for rock and pop";
        r.categories = {words[i % 8], words[(i + 3) % 8]};
    }
    return rows;
}

void BM_FilterAndSyncAgainstSort(benchmark::State& state)
{
    // The last argument drops every call it is given, so nothing posted through it runs during the
    // benchmark.
    core::store::StoreHost host(core::store::StoreAddresses{}, {}, [](std::function<void()>) {});
    const auto rows = catalogue();
    {
        // The inner block frees the mutex before the syncs begin; a std::mutex must not be locked
        // again by the thread that holds it.
        const std::lock_guard<std::mutex> lock(host.catalogMutex);
        host.libraries = rows;
        host.catalogOk = true;
    }
    const auto dir = std::filesystem::temp_directory_path() / "kv6-store-logic-bench";
    std::filesystem::create_directories(dir);
    core::InstalledFileList packs((dir / "installed-packs.txt").string());
    std::set<std::string> presented;
    // Holds plain pointers to host, packs and presented, so all three must outlive the syncs.
    const ui::store::StoreSyncLinks links{&host, &packs, &presented, {}};
    ui::store::logic::StorePageModel model;
    // "Kick" is in the title and tagline of each row whose index divides by 8, 63 of the 500, and
    // is the second category of 62 more (5, 13, 21 and so on).
    model.search = "kick";
    const int calls = 200;
    double syncSeconds = 0, sortSeconds = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // The model is kept between calls, so from the second call on the sync updates an
            // already filled model, as a refresh does.
            ui::store::syncStoreModel(model, links);
            seen += model.visible.size();
        }
        syncSeconds = secondsSince(start) / calls;
        start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // Each round sorts a fresh copy, since rows already in order would be a different
            // task; copying the 500 rows counts in the reference time.
            auto copy = rows;
            std::stable_sort(copy.begin(), copy.end(),
                             [](const auto& a, const auto& b) { return a.title < b.title; });
            benchmark::DoNotOptimize(copy.data());
            seen += copy.size();
        }
        sortSeconds = secondsSince(start) / calls;
    }
    host.shutdown();
    std::filesystem::remove_all(dir);
    // An empty result would make the ratio meaningless, so the run is marked as failed.
    if (seen == 0 || model.visible.empty())
        state.SkipWithError("the search matched nothing");
    state.counters["visible"] = static_cast<double>(model.visible.size());
    state.counters["sync_us"] = syncSeconds * 1e6;
    state.counters["sort_us"] = sortSeconds * 1e6;
    state.counters["time_ratio"] = syncSeconds / sortSeconds;
}
// One iteration is enough because the body already averages 200 calls of each side.
BENCHMARK(BM_FilterAndSyncAgainstSort)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PreviewHandOffAgainstMemcpy(benchmark::State& state)
{
    // 45 s give 1,984,500 frames, or 3,969,000 interleaved floats, about 16 MB.
    const std::size_t frames = 45 * 44100, count = frames * 2;
    // Both vectors are filled with zeros here, so the memcpy below writes to memory that has
    // already been touched.
    std::vector<float> clip(count), copy(count);
    for (std::size_t i = 0; i < frames; ++i)
        clip[2 * i] = clip[2 * i + 1] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    lib::PreviewPlayer player;
    player.setRate(48000);
    double playSeconds = 0, copySeconds = 0;
    bool played = true;
    for (auto _ : state) {
        auto start = Clock::now();
        // The call stands left of &&, so an earlier failure cannot skip it, and played stays false
        // once any call has failed. The count passed is in samples over both channels, not frames.
        played = player.playBuffer(clip.data(), count, 2, 44100) && played;
        playSeconds = secondsSince(start);
        // Stopping the player falls between the two timed spans and counts in neither.
        player.stopAll();
        start = Clock::now();
        std::memcpy(copy.data(), clip.data(), count * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        copySeconds = secondsSince(start);
    }
    if (!played)
        state.SkipWithError(("the player refused the clip: " + player.lastError()).c_str());
    state.counters["stall_ms"] = playSeconds * 1e3;
    state.counters["memcpy_ms"] = copySeconds * 1e3;
    state.counters["time_ratio"] = playSeconds / copySeconds;
}
BENCHMARK(BM_PreviewHandOffAgainstMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
