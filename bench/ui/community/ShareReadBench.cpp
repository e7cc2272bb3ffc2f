// The share service's kit read of a kit with 10,000 sample rows (the share check, the
// cover art from the peak overview, the kit's texts cleaned) against the share check
// alone on the same kit (target <= 1.5x its time). The kit lives under $TMPDIR and is
// removed after the run.
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "services/community/ShareRead.h"
#include "ui/community/ShareSession.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 10,000 short hits in four dynamic groups.
bool writeRowsKit(const fs::path& path, std::size_t rows)
{
    std::vector<kv6::lib::NamedRecording> recs;
    for (std::size_t i = 0; i < rows; ++i)
        recs.push_back({kv6::test::library::pcm16(48000, 480, 0.1 + 0.8 * double(i % 97) / 97.0),
                        "/home/someone/hits/hit " + std::to_string(i + 1) + ".wav"});
    kv6::lib::ImportOptions options;
    options.kitName = "Rows Bench";
    options.drumClass = 1;
    options.dynamicGroups = 4;
    auto kit = kv6::lib::buildZemFromSamples(recs, options);
    return kit.ok() && kv6::fmt::writeZem6(path.string(), kit.value().model, kit.value().blobs).ok();
}

void BM_ShareKitReadAgainstTheShareCheck(benchmark::State& state)
{
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
                         / ("kv6-share-read-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path kit = dir / "Rows.zem";
    if (!writeRowsKit(kit, 10000)) {
        fs::remove_all(dir);
        state.SkipWithError("could not write the kit");
        return;
    }
    (void) kv6::core::store::community::readForShare(kit.string(), nullptr);  // into the page cache
    double readSeconds = 1e9, checkSeconds = 1e9;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        // As from a kit the library index knows: no scan.
        const auto read = kv6::ui::community::readKitForShare(kit.string(), kv6::lib::IndexRecord{}, nullptr);
        readSeconds = std::min(readSeconds, secondsSince(start));
        ok = ok && read.meta.status == kv6::core::store::community::ShareReadStatus::Ready && read.art.size() == 64;
        start = Clock::now();
        const auto check = kv6::core::store::community::readForShare(kit.string(), nullptr);
        checkSeconds = std::min(checkSeconds, secondsSince(start));
        ok = ok && check.summary.sampleRows == 10000;
    }
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("a read failed");
    state.counters["kit_read_ms"] = readSeconds * 1000.0;
    state.counters["share_check_ms"] = checkSeconds * 1000.0;
    state.counters["time_ratio"] = readSeconds / checkSeconds;
}
BENCHMARK(BM_ShareKitReadAgainstTheShareCheck)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
