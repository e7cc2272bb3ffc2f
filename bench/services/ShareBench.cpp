// The share's public copy against a plain copy in the same run: writeUploadCopy of a
// 512 MiB kit (rewrite, fsync and SHA-256 of the copy) against copyStream of the same
// file (target <= 2.5x its time). Also reported: the split between the rewrite and the
// copy's hash, and the full hash of the original that the pipeline's kit read adds; and,
// since the copy must reach the disk and the plain copy need not, the fsync of the plain
// copy apart with the ratio against the synced plain copy.
// The files live under $TMPDIR and are removed after the run.
#include "BenchFiles.h"
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "runtime/FileOps.h"
#include "services/community/UploadCopy.h"
#include "services/store/InstallPaths.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kv6::bench::secondsSince;

// Uncompressed noise in 32 MiB recordings, so the kit's size is its audio.
bool writeBenchKit(const fs::path& path, std::uint64_t bytes)
{
    const std::uint64_t frames = bytes / 2, perRecording = 16ull << 20;
    std::vector<kv6::lib::NamedRecording> recs;
    for (std::uint64_t done = 0, i = 0; done < frames; done += perRecording, ++i)
        recs.push_back({kv6::test::library::pcm16(48000, std::min(perRecording, frames - done), 0.5, 0.05, true),
                        "/home/someone/hit " + std::to_string(i + 1) + ".wav"});
    kv6::lib::ImportOptions options;
    options.kitName = "Share Bench";
    options.compressed = 0;
    auto kit = kv6::lib::buildZemFromSamples(recs, options);
    return kit.ok() && kv6::fmt::writeZem6(path.string(), kit.value().model, kit.value().blobs).ok();
}

void BM_UploadCopyAgainstCopyStream(benchmark::State& state)
{
    const fs::path dir = kv6::bench::benchFolder("kv6-share-bench");
    const fs::path kit = dir / "Big.zem", staging = dir / "Community Uploads";
    if (!writeBenchKit(kit, 512ull << 20)) {
        fs::remove_all(dir);
        state.SkipWithError("could not write the kit");
        return;
    }
    (void) kv6::core::store::sha256FileHex(kit.string(), nullptr);  // into the page cache
    kv6::fmt::community::CommunityRecord record;
    record.id = "Bench1";
    record.handle = "bench";
    double copySeconds = 0, hashSeconds = 0, streamSeconds = 0, originalHashSeconds = 0, syncSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        kv6::core::store::community::StagedUpload staged;
        auto start = Clock::now();
        ok = ok && kv6::core::store::community::writeUploadCopy(kit.string(), staging.string(), record, staged, nullptr) == 0;
        copySeconds = secondsSince(start);
        start = Clock::now();
        ok = ok && kv6::core::store::sha256FileHex(staged.path, nullptr) == staged.sha256;
        hashSeconds = secondsSince(start);
        fs::remove(staged.path);
        start = Clock::now();
        ok = ok && kv6::core::store::sha256FileHex(kit.string(), nullptr).size() == 64;
        originalHashSeconds = secondsSince(start);

        std::string toPath = (dir / "copy.bin").string();
        start = Clock::now();
        kv6::core::FileHandle in(std::fopen(kit.c_str(), "rb"));
        kv6::core::FileHandle out = kv6::core::openForWriting(toPath);
        ok = ok && in && out && kv6::core::copyStream(std::move(in), std::move(out), kit.string(), toPath) == 0;
        streamSeconds = secondsSince(start);
        start = Clock::now();
        const int fd = ::open(toPath.c_str(), O_RDONLY | O_CLOEXEC);
        ok = ok && fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        syncSeconds = secondsSince(start);
        fs::remove(toPath);
    }
    const auto bytes = static_cast<double>(fs::file_size(kit));
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("a copy failed");
    state.counters["kit_MiB"] = bytes / 1048576.0;
    state.counters["upload_copy_s"] = copySeconds;
    state.counters["rewrite_s"] = copySeconds - hashSeconds;  // the copy's own hash measured apart
    state.counters["copy_hash_s"] = hashSeconds;
    state.counters["original_hash_s"] = originalHashSeconds;
    state.counters["copy_stream_s"] = streamSeconds;
    state.counters["copy_stream_fsync_s"] = syncSeconds;
    state.counters["time_ratio"] = copySeconds / streamSeconds;
    state.counters["time_ratio_synced"] = copySeconds / (streamSeconds + syncSeconds);
}
BENCHMARK(BM_UploadCopyAgainstCopyStream)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
