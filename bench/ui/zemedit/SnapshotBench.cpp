// The kit editor's unsaved-work snapshot of a kit opened from a file (the full write:
// every audio chunk in use read from the source and written again, through the
// temporary file and its commit) on generated kits of about 10, 100 and 400 MB, as a
// ratio to kv6::fmt::writeZem6 of the same model and audio held in memory, in the same
// run. Target: at most 1.3x. The snapshot proves every chunk it reads (CRC-32C and the
// content hash) and writes it as it was read, with the hash and CRC so proven. The
// metadata-only snapshot (nothing but the model changed) is reported beside it, and the
// process's peak resident size after each size.
#include "format/Save.h"
#include "ui/zemedit/model/Snapshot.h"
#include "ui/zemedit/ZemKits.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

namespace logic = kv6::ui::zemedit::logic;
namespace kit = kv6::test::zem;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void BM_SnapshotAgainstWrite(benchmark::State& state)
{
    const auto megabytes = static_cast<std::uint64_t>(state.range(0));
    // Stereo 16-bit samples of 2 s: 352,800 bytes each.
    constexpr std::uint64_t kFrames = 88200;
    const std::uint64_t rows = megabytes * 1000000 / (kFrames * 4);
    kit::KitSpec spec;
    spec.dynamics = kit::fourGroups();
    for (std::uint64_t i = 0; i < rows; ++i) {
        kit::KitSample s;
        s.band = i % 4 + 1;
        s.frames = kFrames;
        s.channels = 2;
        s.rate = 44100;
        spec.samples.push_back(s);
    }
    std::vector<kv6::fmt::PayloadBlob> blobs;
    const kv6::fmt::Zem6Model model = kit::modelOf(spec, blobs);
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("snapshot-bench");
    folder.deleteRecursively();
    folder.createDirectory();
    const std::string source = folder.getChildFile("source.zem").getFullPathName().toStdString();
    const std::string reference = folder.getChildFile("reference.zem").getFullPathName().toStdString();
    if (!kv6::fmt::writeZem6(source, model, blobs).ok()) {
        state.SkipWithError("the source kit could not be written");
        return;
    }
    logic::SnapshotJob job;
    job.kind = 1;
    job.sourcePath = source;
    job.model = model;
    job.sourceSampleCount = model.samples.size();
    job.payloadsChanged = true;
    logic::SnapshotJob metadataOnly = job;
    metadataOnly.payloadsChanged = false;
    double write = 0.0, snapshot = 0.0, metadata = 0.0;
    // Each iteration's own ratios: the disk's flush times vary from one write to the next
    // with whatever else the machine writes, and the median is not carried off by one.
    std::vector<double> snapshotRatios, metadataRatios;
    int n = 0;
    for (auto _ : state) {
        job.targetPath = folder.getChildFile("full-" + juce::String(n) + ".zem").getFullPathName().toStdString();
        metadataOnly.targetPath = folder.getChildFile("meta-" + juce::String(n) + ".zem").getFullPathName().toStdString();
        const auto timed = [](double& total, const auto& run) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = run();
            total += secondsSince(start);
            return ok;
        };
        const auto writeReference = [&] { return timed(write, [&] { return kv6::fmt::writeZem6(reference, model, blobs).ok(); }); };
        const auto writeFull = [&] { return timed(snapshot, [&] { return logic::writeSnapshot(job).ok(); }); };
        const auto writeMetadata = [&] { return timed(metadata, [&] { return logic::writeSnapshot(metadataOnly).ok(); }); };
        // Every file is new and removed outside the timing; the order turns round each
        // iteration, so neither side gains from what the other left in the caches.
        const double writeBefore = write, snapshotBefore = snapshot, metadataBefore = metadata;
        bool ok = true;
        if (n % 2 == 0)
            ok = writeReference() && writeFull() && writeMetadata();
        else
            ok = writeMetadata() && writeFull() && writeReference();
        if (!ok) {
            state.SkipWithError("a write failed");
            break;
        }
        snapshotRatios.push_back((snapshot - snapshotBefore) / (write - writeBefore));
        metadataRatios.push_back((metadata - metadataBefore) / (write - writeBefore));
        juce::File(reference).deleteFile();
        juce::File(job.targetPath).deleteFile();
        juce::File(metadataOnly.targetPath).deleteFile();
        ++n;
    }
    const double sourceMb = static_cast<double>(juce::File(source).getSize()) / 1e6;
    folder.deleteRecursively();
    if (n == 0)
        return;
    state.counters["MB"] = sourceMb;
    state.counters["write_ms"] = 1000.0 * write / n;
    state.counters["snapshot_ms"] = 1000.0 * snapshot / n;
    state.counters["metadata_ms"] = 1000.0 * metadata / n;
    state.counters["snapshot_ratio"] = snapshot / write;
    state.counters["metadata_ratio"] = metadata / write;
    state.counters["snapshot_ratio_median"] = median(snapshotRatios);
    state.counters["metadata_ratio_median"] = median(metadataRatios);
    state.counters["peak_rss_MB"] = static_cast<double>(peakRssMb());
}
// Small kits take a few tens of milliseconds, so they run more often.
BENCHMARK(BM_SnapshotAgainstWrite)->Arg(10)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotAgainstWrite)->Arg(100)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotAgainstWrite)->Arg(400)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
