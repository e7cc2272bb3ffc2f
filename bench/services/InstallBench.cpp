// The store's installer, each against a reference in the same run:
// - extractZipArchive of a 1 GiB pack-mode ZIP of 200 stored kits (copy, hash, kit
//   verification and link of every member), against copyStream of the same archive bytes
//   into the same folder (target <= 3x its time);
// - isVerifiedZem of a 500 MB kit, against sha256FileHex of it (target <= 1.5x);
// - DownloadManager::downloadAndInstall of that 1 GiB pack from the loopback HTTPS store,
//   against downloadFile of the same archive plus extractZipArchive of it (target <= 1.2x:
//   the verification overlaps nothing badly);
// - verifyInstalledLibrary over 10,000 small kits, the included library's start-up check,
//   against sha256FileHex of the same files (target <= 1.2x);
// - DownloadCoordinator::snapshot of a record with a 10,000-entry inventory, which the
//   store page runs on the message thread, against a copy of that vector (target <= 1.5x).
// Both sides read page-cached files. The files live under $TMPDIR and are removed after
// each run; at most about 2 GiB is on disk at once.
#include "BenchFiles.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "runtime/FileOps.h"
#include "services/store/DownloadCoordinator.h"
#include "services/store/DownloadManager.h"
#include "services/store/InstallFiles.h"
#include "services/store/InstallJournal.h"
#include "services/store/InstallPaths.h"
#include "services/store/ZipArchive.h"

#include "StoreServer.h"
#include "ZipFixture.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv6::core::store;

using kv6::bench::secondsSince;

// The benchmarks below share this one folder and remove it whole when they finish, so two of them
// must not run at the same time.
fs::path benchFolder() { return kv6::bench::benchFolder("kv6-install-bench"); }

// A real kit of about `bytes` bytes: uncompressed PCM in recordings of at most 48 MiB,
// written by the format's own writer.
std::string kitBytes(std::uint64_t bytes, double gain)
{
    // A frame takes two bytes. For 500,000,000 bytes that is 250,000,000 frames, which the loop
    // below splits into nine full recordings of 25,165,824 frames and a tenth with the remaining
    // 23,507,584.
    const std::uint64_t frames = bytes / 2;
    const std::uint64_t perRecording = 24ull << 20;
    std::vector<kv6::lib::NamedRecording> recs;
    for (std::uint64_t done = 0, i = 0; done < frames; done += perRecording, ++i)
        recs.push_back({kv6::test::library::pcm16(48000, std::min(perRecording, frames - done), gain, 0.05, true),
                        "hit " + std::to_string(i + 1)});
    kv6::lib::ImportOptions options;
    options.kitName = "Bench Kit";
    options.drumClass = 0;
    options.compressed = 0;
    // Building and writing can each fail, and either failure gives an empty string; writeGibPack
    // and the single-kit benchmark test for it before they use the bytes.
    auto kit = kv6::lib::buildZemFromSamples(recs, options);
    if (!kit.ok())
        return {};
    auto written = kv6::fmt::writeZem6ToBytes(kit.value().model, kit.value().blobs);
    if (!written.ok())
        return {};
    return std::string(written.value().begin(), written.value().end());
}

// The fixture writer's classic stored ZIP, streamed to disk: `count` members of the same
// kit bytes, named "Kit 001.zem" and on.
bool writeStoredZip(const fs::path& path, const std::string& kit, int count)
{
    using namespace kv6::test::zipdetail;
    // Every member holds the same bytes, so one checksum and one size serve all local headers and
    // directory entries.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(kit.data()), static_cast<uInt>(kit.size())));
    // Sizes, offsets and the member count go into the 32-bit and 16-bit fields of a classic ZIP,
    // so the archive must stay below 4 GiB and the count below 65,536. A 1 GiB pack of 200 kits
    // fits.
    const auto size = static_cast<std::uint32_t>(kit.size());
    std::ofstream out(path, std::ios::binary);
    // The central directory comes after the last member in the file, so its entries are gathered
    // here while the members are streamed out.
    std::string directory;
    std::uint64_t offset = 0;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Kit %03d.zem", i + 1);
        const std::string n = name;
        std::string header;
        // The local header's fields have a fixed order and width, 30 bytes before the name.
        // Adding, dropping or reordering a put call shifts all that follows.
        put32(header, 0x04034B50);
        put16(header, 20);
        put16(header, 0);
        // Method 0 means stored, which is why the compressed and uncompressed sizes further down
        // are the same number.
        put16(header, 0);
        put32(header, 0);
        put32(header, crc);
        put32(header, size);
        put32(header, size);
        put16(header, static_cast<std::uint32_t>(n.size()));
        put16(header, 0);
        header += n;
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(kit.data(), static_cast<std::streamsize>(kit.size()));

        put32(directory, 0x02014B50);
        // The high byte marks the entry as made on Unix, which gives the file mode in the external
        // attributes below its meaning.
        put16(directory, (3u << 8) | 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(n.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode sits in the upper 16 bits: a regular file, readable by all and writable by
        // its owner.
        put32(directory, 0100644u << 16);
        // This is where the member's local header starts, so it has to be stored before offset
        // moves on. With the 11-character name "Kit 001.zem" the first header takes 41 bytes, and
        // the second member starts at 41 plus the kit's size.
        put32(directory, static_cast<std::uint32_t>(offset));
        directory += n;
        offset += header.size() + kit.size();
    }
    std::string end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(count));
    put16(end, static_cast<std::uint32_t>(count));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    // After the loop offset equals the length of all members together, which is exactly where the
    // directory is written.
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    return static_cast<bool>(out);
}

constexpr int kPackKits = 200;

// The 1 GiB pack archive of kPackKits stored kits; its kit's bytes, or empty (the folder
// removed and the benchmark skipped) when it could not be written.
std::string writeGibPack(const fs::path& dir, const fs::path& zip, benchmark::State& state)
{
    // 2^30 / 200 is 5,368,709 in whole numbers; less 64, each kit is asked for at 5,368,645 bytes,
    // which leaves some room for the headers around it.
    const std::string kit = kitBytes((1ull << 30) / kPackKits - 64, 0.6);
    // An empty kit ends the test before a file is opened. The folder is removed and the benchmark
    // marked as skipped here, so a caller only has to return when it gets an empty string.
    if (kit.empty() || !writeStoredZip(zip, kit, kPackKits)) {
        fs::remove_all(dir);
        state.SkipWithError("could not write the pack archive");
        return {};
    }
    return kit;
}

// The time covers opening both files as well as the copy. It is -1 when a file does not open or
// copyStream gives a nonzero code, so callers must test the sign before dividing by it.
double copyStreamSeconds(const fs::path& from, const fs::path& to)
{
    std::string toPath = to.string();
    const auto start = Clock::now();
    kv6::core::FileHandle in(std::fopen(from.c_str(), "rb"));
    kv6::core::FileHandle out = kv6::core::openForWriting(toPath);
    const int code = in && out ? kv6::core::copyStream(std::move(in), std::move(out), from.string(), toPath) : -1;
    const double seconds = secondsSince(start);
    return code == 0 ? seconds : -1.0;
}

void BM_PackInstallAgainstCopyStream(benchmark::State& state)
{
    const fs::path dir = benchFolder();
    const fs::path zip = dir / "pack.zip", library = dir / "Library";
    const int kits = kPackKits;
    const std::string kit = writeGibPack(dir, zip, state);
    if (kit.empty())
        return;
    (void) sha256FileHex(zip.string(), nullptr);  // into the page cache
    double installSeconds = 0, copySeconds = 0;
    bool ok = true;
    std::string error;
    for (auto _ : state) {
        // The library starts empty on each pass, so kits from an earlier pass cannot meet the new
        // ones.
        fs::remove_all(library);
        fs::create_directories(library);
        copySeconds = copyStreamSeconds(zip, library / "copy.bin");
        ok = ok && copySeconds > 0;
        // The copy goes before the install starts; otherwise the archive, its copy and the
        // unpacked kits would take about 3 GiB together.
        fs::remove(library / "copy.bin");
        std::vector<std::string> installed;
        const auto start = Clock::now();
        ok = ok && extractZipArchive(zip.string(), library.string(), PackManifest{}, nullptr, installed, error);
        installSeconds = secondsSince(start);
        // A successful return is not enough: the pass also fails if fewer or more than 200 kits
        // were reported as installed.
        ok = ok && installed.size() == static_cast<std::size_t>(kits);
    }
    // The size is read now because the archive is gone after the next line.
    const auto zipBytes = static_cast<double>(fs::file_size(zip));
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError(("the install or the copy failed: " + error).c_str());
    state.counters["archive_MiB"] = zipBytes / 1048576.0;
    state.counters["kit_bytes"] = static_cast<double>(kit.size());
    state.counters["install_s"] = installSeconds;
    state.counters["copy_s"] = copySeconds;
    state.counters["time_ratio"] = installSeconds / copySeconds;
}
BENCHMARK(BM_PackInstallAgainstCopyStream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VerifiedZemAgainstSha256File(benchmark::State& state)
{
    const fs::path dir = benchFolder();
    const fs::path file = dir / "Big.zem";
    {
        // The block frees about 500 MB of kit bytes and closes the stream, which flushes it,
        // before the file is hashed and timed.
        const std::string kit = kitBytes(500000000ull, 0.6);
        std::ofstream out(file, std::ios::binary);
        out.write(kit.data(), static_cast<std::streamsize>(kit.size()));
        if (kit.empty() || !out) {
            fs::remove_all(dir);
            state.SkipWithError("could not write the kit");
            return;
        }
    }
    (void) sha256FileHex(file.string(), nullptr);  // into the page cache
    double verifySeconds = 0, hashSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        ok = ok && isVerifiedZem(file.string(), nullptr);
        verifySeconds = secondsSince(start);
        start = Clock::now();
        // A SHA-256 digest is 64 hex digits, so any other length counts as a failed hash.
        ok = ok && sha256FileHex(file.string(), nullptr).size() == 64;
        hashSeconds = secondsSince(start);
    }
    const auto bytes = static_cast<double>(fs::file_size(file));
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("the kit did not verify or hash");
    state.counters["kit_MB"] = bytes / 1e6;
    state.counters["verify_s"] = verifySeconds;
    state.counters["sha256_s"] = hashSeconds;
    state.counters["time_ratio"] = verifySeconds / hashSeconds;
}
BENCHMARK(BM_VerifiedZemAgainstSha256File)->Iterations(1)->Unit(benchmark::kSecond);

// The reference is the sum of two separately timed steps, a plain download and an unpack of the
// file it left. With 10 s and 5 s for those, a pipeline of 18 s gives a ratio of 1.2.
void BM_DownloadAndInstallAgainstParts(benchmark::State& state)
{
    kv6::test::StoreServer server;
    if (!server.ok()) {
        state.SkipWithError("no loopback store");
        return;
    }
    const fs::path dir = benchFolder();
    const fs::path zip = dir / "Pack.zip";
    const int kits = kPackKits;
    if (writeGibPack(dir, zip, state).empty())
        return;
    PackManifest m;
    m.packId = "p9";
    m.folder = "Bench";
    // Size and digest are taken from the archive just written, so the manifest describes exactly
    // what the server will send. Hashing also brings the archive into the page cache before the
    // first timed download.
    m.files = {{"Pack.zip", static_cast<std::uint64_t>(fs::file_size(zip)), sha256FileHex(zip.string(), nullptr)}};
    server.answer("GET", "/api/k6/download", R"({"status":302,"headers":[["Location","https://storage.test/p/Pack.zip"]]})");
    server.answer("GET", "/p/Pack.zip", "{\"file\":" + jsonQuote(zip.string()) + ",\"range\":true}");
    JuceStoreTransport transport("https://store.test", server.options());
    HttpStoreBackend backend(transport, kv6::test::StoreServer::addresses());
    DownloadDirs dirs;
    dirs.downloadsDir = (dir / "Downloads").string();
    dirs.libraryDir = (dir / "Zem Files").string();
    // This adapter lets the pipeline unpack with the same extractZipArchive as the reference. It
    // leaves the index store unused and passes the report on, which the reference call does
    // without.
    dirs.unzipWithReport = [](const std::string& archive, const std::string& destination, const PackManifest& manifest,
                              std::atomic<bool>* cancel, kv6::lib::IndexStore*, std::vector<std::string>& installed,
                              std::string& error, InstallReport* report) {
        return extractZipArchive(archive, destination, manifest, cancel, installed, error, report);
    };
    double pipelineSeconds = 0, downloadSeconds = 0, unpackSeconds = 0;
    bool ok = true;
    std::string error;
    for (auto _ : state) {
        // The parts: the download alone, then the unpack of what it staged.
        const fs::path part = dir / "ref.part", refLibrary = dir / "Reference";
        fs::create_directories(refLibrary);
        auto start = Clock::now();
        ok = ok && backend.downloadFile("p9", m.files[0], part.string(), 0, {}, nullptr).ok();
        downloadSeconds = secondsSince(start);
        std::vector<std::string> installed;
        start = Clock::now();
        ok = ok && extractZipArchive(part.string(), refLibrary.string(), PackManifest{}, nullptr, installed, error);
        unpackSeconds = secondsSince(start);
        // The reference's kits and its staged archive are removed before the pipeline runs, which
        // keeps disk use down and leaves the pipeline none of their files.
        fs::remove_all(refLibrary);
        fs::remove(part);

        start = Clock::now();
        const InstallOutcome out = DownloadManager::downloadAndInstall(backend, m, dirs, nullptr, {}, nullptr);
        pipelineSeconds = secondsSince(start);
        // The pipeline must both report success and list all 200 kits; a short list fails the
        // benchmark even with a good status.
        ok = ok && out.status.ok() && out.installedPaths.size() == static_cast<std::size_t>(kits);
        if (!out.status.ok())
            error = out.status.text();
    }
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError(("the pipeline or a part failed: " + error).c_str());
    state.counters["pipeline_s"] = pipelineSeconds;
    state.counters["download_s"] = downloadSeconds;
    state.counters["unpack_s"] = unpackSeconds;
    state.counters["time_ratio"] = pipelineSeconds / (downloadSeconds + unpackSeconds);
}
BENCHMARK(BM_DownloadAndInstallAgainstParts)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IncludedLibraryCheckAgainstSha256File(benchmark::State& state)
{
    const fs::path dir = benchFolder();
    const fs::path library = dir / "Zem Files";
    const int kits = 10000;
    PackManifest m;
    m.packId = kIncludedLibraryPackId;
    m.folder = "Zem Files";
    m.version = "1";
    // Sixteen different kits, with gains from 0.1 to 0.85, are built once and written in turn, so
    // each content appears in 625 of the 10,000 files. Building every kit separately would only
    // lengthen the setup.
    std::vector<std::string> variants, paths;
    for (int i = 0; i < 16; ++i)
        variants.push_back(kitBytes(16384, 0.1 + 0.05 * i));
    for (int i = 0; i < kits; ++i) {
        const std::string& bytes = variants[static_cast<std::size_t>(i % 16)];
        char name[40];
        // Each folder holds 500 kits, which makes 20 folders: number 1234 becomes "Set 02/Kit
        // 01234.zem".
        std::snprintf(name, sizeof name, "Set %02d/Kit %05d.zem", i / 500, i);
        const fs::path path = library / name;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so each kit is complete on disk
        // before the hashing pass below reads it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The manifest's name is relative to the library folder that verifyInstalledLibrary is
        // given, while paths keeps the full path for the plain hashing.
        m.installedFiles.push_back({name, bytes.size(), sha256Hex(bytes), {}});
        paths.push_back(path.string());
    }
    for (const std::string& p : paths)
        (void) sha256FileHex(p, nullptr);  // into the page cache
    double checkSeconds = 0, hashSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        ok = ok && verifyInstalledLibrary(m, library.string(), nullptr, nullptr);
        checkSeconds = secondsSince(start);
        start = Clock::now();
        for (const std::string& p : paths)
            ok = ok && sha256FileHex(p, nullptr).size() == 64;
        hashSeconds = secondsSince(start);
    }
    fs::remove_all(dir);
    if (!ok)
        state.SkipWithError("the library did not verify or hash");
    state.counters["kits"] = kits;
    state.counters["check_s"] = checkSeconds;
    state.counters["sha256_s"] = hashSeconds;
    state.counters["time_ratio"] = checkSeconds / hashSeconds;
}
BENCHMARK(BM_IncludedLibraryCheckAgainstSha256File)->Iterations(1)->Unit(benchmark::kSecond);

// A store that answers one manifest and one file from memory, for a record the real queue
// fills.
class MemoryStore final : public StoreBackend {
public:
    PackManifest manifest;
    std::string body;
    // The catalogue calls answer "not available"; only the manifest and the file are served.
    StoreStatus fetchPacks(std::vector<CatalogPack>&, std::atomic<bool>*) override { return notAvailableStatus(); }
    StoreStatus fetchLibraries(std::vector<CatalogLibrary>&, std::atomic<bool>*) override { return notAvailableStatus(); }
    StoreStatus fetchLibraryDetail(const std::string&, LibraryDetail&, std::atomic<bool>*) override
    {
        return notAvailableStatus();
    }
    StoreStatus fetchManifest(const std::string&, PackManifest& out, std::atomic<bool>*) override
    {
        // The caller gets a copy, so the store's own manifest stays intact as the source of the
        // reference copy in the benchmark.
        out = manifest;
        return {};
    }
    StoreStatus downloadFile(const std::string&, const ManifestFile&, const std::string& stagingPath, std::uint64_t,
                             const Progress&, std::atomic<bool>*) override
    {
        // The whole body is written in one go, whatever start offset is passed, and progress and
        // cancel are ignored. The stream is closed before the return, so the staged file is
        // complete by then.
        std::ofstream(stagingPath, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
        return {};
    }
};

// One pack goes through the real queue first, so that the record being measured was filled by the
// queue's own code and not by hand. Only then are its snapshot and the plain vector copy timed.
void BM_SnapshotAgainstInventoryCopy(benchmark::State& state)
{
    const fs::path dir = benchFolder();
    MemoryStore store;
    store.body = std::string(4096, 'z');
    store.manifest.packId = "p1";
    store.manifest.folder = "Inventory";
    // Size and digest belong to the body that downloadFile writes, so the two must be changed
    // together.
    store.manifest.files = {{"Pack.zip", store.body.size(), sha256Hex(store.body)}};
    for (int i = 0; i < 10000; ++i)
        store.manifest.installedFiles.push_back(
            {"Set/Kit " + std::to_string(i) + ".zem", 16384, sha256Hex(std::to_string(i)), {}});
    DownloadDirs dirs;
    dirs.downloadsDir = (dir / "Downloads").string();
    dirs.libraryDir = (dir / "Zem Files").string();
    dirs.unzipWithReport = [](const std::string&, const std::string&, const PackManifest&, std::atomic<bool>*,
                              kv6::lib::IndexStore*, std::vector<std::string>&, std::string&, InstallReport*) {
        // Nothing is unpacked, so the body need not be a real ZIP and no kits are written; the
        // 10,000 entries exist only in the manifest.
        return true;
    };
    DownloadCoordinator queue;
    queue.attach(&store, dirs, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool done = false, installed = false;
    (void) queue.enqueue("p1", {}, [&](const std::string&, bool ok) {
        // Both results are set under the lock, so the waiting side sees the right value of
        // installed once it sees done.
        std::lock_guard<std::mutex> l(m);
        done = true;
        installed = ok;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> l(m);
        // The condition is tested before the first wait, so a callback that comes earlier than
        // this line is not missed.
        cv.wait(l, [&] { return done; });
    }
    // One call is short against the clock's own cost, so 200 are timed together and the sum is
    // divided by 200.
    const int calls = 200;
    double snapshotSeconds = 0, copySeconds = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            seen += queue.snapshot("p1").manifest.installedFiles.size();
        snapshotSeconds = secondsSince(start) / calls;
        start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            std::vector<InstalledFile> copy = store.manifest.installedFiles;
            benchmark::DoNotOptimize(copy.data());
            seen += copy.size();
        }
        copySeconds = secondsSince(start) / calls;
    }
    // The queue is stopped before its folder is removed, and while the store and the locals its
    // callback refers to still exist.
    queue.stop();
    fs::remove_all(dir);
    if (!installed || seen == 0)
        state.SkipWithError("the record never reached Installed");
    state.counters["snapshot_us"] = snapshotSeconds * 1e6;
    state.counters["copy_us"] = copySeconds * 1e6;
    state.counters["time_ratio"] = snapshotSeconds / copySeconds;
}
BENCHMARK(BM_SnapshotAgainstInventoryCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
