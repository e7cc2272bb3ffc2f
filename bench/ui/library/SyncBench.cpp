// One included-library sync tick (syncIncludedLibrary, every 250 ms on the message thread)
// with the LIBRARY page on screen, 500 included packs in the catalogue and 20 update
// downloads in progress (one running, nineteen queued), as a ratio to one
// DownloadCoordinator::snapshot of a running pack in the same run (the "ratio" counter;
// target: at most 3, and "tick_ms" under 2). The page must be showing: run the program
// under tests/support/with-xvfb.sh 1600x1000.
#include "support/MessagePump.h"
#include "support/TableProcessor.h"

#include "services/store/StoreHost.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "ui/widgets/harness/BareXServer.h"

namespace {

namespace st = kv6::core::store;
using namespace std::chrono_literals;

// Holds every manifest request until it is cancelled: the first pack stays running, the
// rest queued behind it.
class StallingStore final : public st::StoreBackend {
public:
    st::StoreStatus fetchPacks(std::vector<st::CatalogPack>&, std::atomic<bool>*) override { return {}; }
    st::StoreStatus fetchLibraries(std::vector<st::CatalogLibrary>&, std::atomic<bool>*) override { return {}; }
    st::StoreStatus fetchLibraryDetail(const std::string&, st::LibraryDetail&, std::atomic<bool>*) override { return {}; }
    st::StoreStatus fetchManifest(const std::string&, st::PackManifest&, std::atomic<bool>* cancel) override
    {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.notify_all();
        while (!cancel->load())
            (void) cv.wait_for(l, 5ms);
        return st::StoreStatus::make(st::StoreStatus::Canceled);
    }
    st::StoreStatus downloadFile(const std::string&, const st::ManifestFile&, const std::string&, std::uint64_t,
                                 const Progress&, std::atomic<bool>*) override
    {
        return st::StoreStatus::make(st::StoreStatus::Canceled);
    }
    bool awaitEntered()
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 20s, [this] { return entered; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
};

struct SyncEnv {
    juce::ScopedJuceInitialiser_GUI gui;
    StallingStore stalling;  // outlives the editor's queue
    kv6::test::TableProcessor processor;
    std::unique_ptr<kv6::Kolvaren6AudioProcessorEditor> editor;
    bool showing = false;

    SyncEnv()
    {
        kv6::EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        editor = std::make_unique<kv6::Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        editor->stopTimer();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            return;
        XSetErrorHandler(kv6::test::xserver::reportXError);
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->getShell()->switchTab(3);
        auto* page = dynamic_cast<kv6::ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
        showing = page != nullptr && kv6::test::pumpUntil([page] { return page->isShowing(); });
        // The opening's catalogue refresh answers "not available" first; the catalogue
        // below replaces what it left.
        editor->library.stepIncludedLibraryBanner();
        kv6::test::pumpFor(500);
        st::StoreHost& host = *editor->storeHost;
        {
            std::vector<st::CatalogLibrary> rows(500);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                st::CatalogLibrary& r = rows[i];
                r.libraryId = "lib-" + std::to_string(i);
                r.title = "Included Library " + std::to_string(i);
                r.included = r.downloadable = true;
                r.isNew = i % 5 == 0;
                r.bytes = 100'000'000ull + i;
            }
            const std::lock_guard<std::mutex> lock(host.catalogMutex);
            host.libraries = std::move(rows);
            host.catalogOk = true;
        }
        const auto dir = std::filesystem::temp_directory_path() / "kv6-sync-bench";
        std::filesystem::create_directories(dir);
        st::DownloadDirs dirs;
        dirs.downloadsDir = (dir / "Downloads").string();
        dirs.libraryDir = (dir / "Zem Files").string();
        host.downloads.attach(&stalling, std::move(dirs), nullptr);
        auto& started = editor->includedBannerState.startedUpdates;
        for (int i = 0; i < 20; ++i) {
            const std::string id = "lib-" + std::to_string(i);
            (void) host.downloads.enqueue(id);
            started.push_back({id, "Included Library " + std::to_string(i), 100'000'000ull});
        }
        (void) stalling.awaitEntered();
    }
};

SyncEnv& env()
{
    static SyncEnv e;
    return e;
}

void BM_IncludedLibrarySyncTick(benchmark::State& state)
{
    auto& e = env();
    if (!e.showing) {
        state.SkipWithError("the LIBRARY page is not on screen: run under tests/support/with-xvfb.sh");
        return;
    }
    auto& editor = *e.editor;
    editor.library.stepIncludedLibraryBanner();
    double tick = 1e9;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        editor.library.stepIncludedLibraryBanner();
        tick = std::min(tick, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double snap = 1e9;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(editor.storeHost->downloads.snapshot("lib-0"));
        snap = std::min(snap, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["tick_ms"] = tick;
    state.counters["snapshot_ms"] = snap;
    state.counters["ratio"] = snap > 0.0 ? tick / snap : 0.0;
    state.counters["offers"] = static_cast<double>(editor.includedBannerState.includedUpdates.size());
}
BENCHMARK(BM_IncludedLibrarySyncTick)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
