// The library scan and import on a generated library, one core, each beside a
// reference in the same run:
// - a cold scan of 2,000 audio files (WAV, AIFF and FLAC at 44.1, 48 and 96 kHz,
//   50 ms to 5 s) and 50 kits through visitPath and the real measurement rows;
//   reference BM_ReadAudioAlone, decoding the same files with readAudioFile.
//   Targets: at least 15 audio files per second, measurement at most 4x decode;
//   (counter measure_over_decode: the cold scan's processor time over the
//   decoding's);
//   BM_MeasurementSteps splits the measurement of every seventh file into its
//   steps as the measurement rows take them (decode, the one-sample kit, the
//   fingerprint extraction, the whole measurement), each over the decoding:
//   the extraction alone is what the 4x target meets first;
// - the warm rescan of the same library, nothing changed: at least 20,000 files
//   per second and no payload byte read;
// - readZemSummary of a kit with 1024 articulations and a fingerprint table:
//   within 5 ms, reading no more than the head, SUMM, directory and signature
//   region and the table (counters bytes_read and bytes_bound);
// - measureZemFile of a 64-sample kit, split into fingerprinting and rewrite;
// - an import of 200 WAV files in 10 folders into 10 kits (20 one-second samples
//   each), the time per kit; target at least 2 kits per second.
#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/FingerprintTable.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"
#include "format/Container.h"
#include "format/Metadata.h"
#include "format/Reader.h"
#include "format/Writer.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/scan/ImportJob.h"
#include "library/scan/KitFingerprint.h"
#include "library/scan/KitMeasure.h"
#include "library/scan/MeasurementRows.h"
#include "library/scan/ScanCore.h"
#include "library/scan/ZemSummary.h"
#include "runtime/Paths.h"
#include "state/kitload/DropKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using kv6::core::pathJoin;

std::string benchRoot()
{
    // Never destroyed: the exit handler that removes the folder runs after the
    // static objects built before it registered are gone, so it cannot read one.
    static const std::string* const root = [] {
        const char* t = std::getenv("TMPDIR");
        auto* dir = new std::string(std::string(t ? t : "/tmp") + "/kv6-scan-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(*dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*root, ec);
        });
        return dir;
    }();
    return *root;
}

void writeHit(const std::string& path, juce::AudioFormat& format, double rate, int channels, int bits, int frames)
{
    juce::File file(path);
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> audio(channels, frames);
    std::uint32_t seed = static_cast<std::uint32_t>(frames * 7 + channels);
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float v = std::exp(-static_cast<float>(i) / (0.05f * static_cast<float>(rate)))
                      * (0.6f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f));
        for (int c = 0; c < channels; ++c)
            audio.setSample(c, i, c == 0 ? v : 0.7f * v);
    }
    auto out = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    if (writer == nullptr)
        return;
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

kv6::lib::WavData pcm(std::uint32_t rate, std::uint64_t frames, double gain)
{
    kv6::lib::WavData w;
    w.bitsPerSample = 16;
    w.channels = 1;
    w.sampleRate = rate;
    w.frames = frames;
    w.bytes.resize(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const auto q = static_cast<std::int16_t>(
            std::lround(gain * std::exp(-static_cast<double>(i) / 2000.0) * std::sin(0.05 * static_cast<double>(i)) * 32767.0));
        w.bytes[2 * i] = static_cast<std::uint8_t>(q & 0xff);
        w.bytes[2 * i + 1] = static_cast<std::uint8_t>((q >> 8) & 0xff);
    }
    return w;
}

std::string writeKit(const std::string& path, int samples, std::uint64_t frames)
{
    std::vector<kv6::lib::NamedRecording> recs;
    for (int s = 0; s < samples; ++s)
        recs.push_back({pcm(48000, frames, 0.1 + 0.8 * s / samples), "hit " + std::to_string(s)});
    kv6::lib::ImportOptions options;
    options.kitName = kv6::core::pathStem(path);
    options.drumClass = 1;
    auto kit = kv6::lib::buildZemFromSamples(recs, options);
    auto bytes = kv6::fmt::writeZem6ToBytes(kit->model, kit->blobs).value();
    juce::File(path).getParentDirectory().createDirectory();
    juce::File(path).replaceWithData(bytes.data(), bytes.size());
    return path;
}

struct Library {
    std::string folder;
    std::vector<std::string> audio;
};

const Library& library()
{
    static const Library lib = [] {
        kv6::physical::installSampleResampler(&kv6::core::resampleSamples);
        Library l;
        l.folder = pathJoin(benchRoot(), "library");
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        juce::AudioFormat* formats[] = {&wav, &aiff, &flac};
        const char* exts[] = {"wav", "aif", "flac"};
        const double rates[] = {44100, 48000, 96000};
        for (int i = 0; i < 2000; ++i) {
            const double rate = rates[i % 3];
            // 50 ms to 5 s, mostly short hits.
            const double seconds = 0.05 + 4.95 * std::pow(static_cast<double>((i * 37) % 100) / 99.0, 3.0);
            const std::string path = pathJoin(l.folder, "set " + std::to_string(i % 40) + "/hit " + std::to_string(i) + "."
                                                            + exts[(i / 3) % 3]);
            writeHit(path, *formats[(i / 3) % 3], rate, 1 + i % 2, 16 + 8 * (i % 2), static_cast<int>(rate * seconds));
            l.audio.push_back(path);
        }
        for (int k = 0; k < 50; ++k)
            writeKit(pathJoin(l.folder, "kits/Snare " + std::to_string(k) + ".zem"), 4, 9600);
        return l;
    }();
    return lib;
}

kv6::lib::ScanCore::MeasureAudio measureInto(const std::string& rows)
{
    return [rows](std::string path, std::array<std::uint8_t, 16> digest) {
        return kv6::lib::loadMeasurementRow(
            path, digest, rows, [](const std::string& p) { return kv6::core::readAudioFile(p); }, {});
    };
}

// The thread's processor time: on a shared machine the wall clock of a
// minute-long run counts other programs too.
double threadSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double decodeSeconds = 0;  // BM_ReadAudioAlone's, the cold scan's reference

void BM_ReadAudioAlone(benchmark::State& state)
{
    const Library& lib = library();
    const double start = threadSeconds();
    for (auto _ : state)
        for (const auto& path : lib.audio)
            benchmark::DoNotOptimize(kv6::core::readAudioFile(path));
    decodeSeconds = (threadSeconds() - start) / static_cast<double>(state.iterations());
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(lib.audio.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadAudioAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ColdScan(benchmark::State& state)
{
    const Library& lib = library();
    int run = 0;
    kv6::lib::ScanCore::FolderReport report;
    double seconds = 0;
    for (auto _ : state) {
        const std::string rows = pathJoin(benchRoot(), "rows-" + std::to_string(run++));
        std::filesystem::create_directories(rows);
        const double start = threadSeconds();
        kv6::lib::IndexStore store;
        report = kv6::lib::ScanCore::visitPath(lib.folder, store, {}, true, measureInto(rows), {});
        seconds += threadSeconds() - start;
    }
    if (decodeSeconds > 0)
        state.counters["measure_over_decode"] = seconds / static_cast<double>(state.iterations()) / decodeSeconds;
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(report.found), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = static_cast<double>(report.failed);
}
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->Iterations(1);

// The measurement of one audio file in its steps, every seventh file of the library
// (so every format, rate and channel count):
// decoding, the one-sample kit built from it, the fingerprint extraction on that
// kit, and measureAudioInMemory as a whole (which builds and extracts again).
void BM_MeasurementSteps(benchmark::State& state)
{
    const Library& lib = library();
    const kv6::lib::AudioMeasureOptions options;
    double decode = 0, build = 0, extract = 0, whole = 0;
    std::size_t files = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < lib.audio.size(); i += 7) {
            const std::string& path = lib.audio[i];
            double t = threadSeconds();
            auto audio = kv6::core::readAudioFile(path);
            decode += threadSeconds() - t;
            if (!audio) {
                state.SkipWithError(audio.message().c_str());
                return;
            }
            const std::string name = kv6::core::pathStem(path);
            const int type = kv6::lib::guessDrumClass(path);
            const kv6::lib::FolderSample sample(name, name, type, options.autoTrim, options.trimStartDb, options.trimEndDb);
            std::vector<kv6::lib::NamedRecording> recordings;
            recordings.push_back({*audio, name});
            t = threadSeconds();
            auto built = kv6::lib::buildZemFromSamples(recordings, sample.options());
            build += threadSeconds() - t;
            if (!built) {
                state.SkipWithError(built.message().c_str());
                return;
            }
            t = threadSeconds();
            benchmark::DoNotOptimize(
                kv6::lib::fingerprintBuiltKit(built->model, built->blobs, kv6::lib::drumTypeFromInt(type)));
            extract += threadSeconds() - t;
            t = threadSeconds();
            benchmark::DoNotOptimize(kv6::lib::measureAudioInMemory(std::move(*audio), path, options, kv6::lib::kRowHeadBytes));
            whole += threadSeconds() - t;
            ++files;
        }
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["decode_ms_per_file"] = 1000 * decode / static_cast<double>(files);
    state.counters["build_over_decode"] = build / decode;
    state.counters["extract_over_decode"] = extract / decode;
    state.counters["measure_over_decode"] = whole / decode;
}
BENCHMARK(BM_MeasurementSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WarmRescan(benchmark::State& state)
{
    const Library& lib = library();
    const std::string rows = pathJoin(benchRoot(), "rows-warm");
    std::filesystem::create_directories(rows);
    kv6::lib::IndexStore store;
    kv6::lib::ScanCore::visitPath(lib.folder, store, {}, true, measureInto(rows), {});
    kv6::lib::ScanCore::FolderReport report;
    for (auto _ : state)
        report = kv6::lib::ScanCore::visitPath(lib.folder, store, {}, true, measureInto(rows), {});
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(report.found), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["payloadBytes"] = static_cast<double>(report.payloadBytes);
    state.counters["unchanged"] = static_cast<double>(report.unchanged);
}
BENCHMARK(BM_WarmRescan)->Unit(benchmark::kMillisecond);

// A kit of 1024 short samples, each its own articulation, with a fingerprint
// table of one entry per articulation.
struct WideKit {
    std::string path;
    std::uint64_t boundBytes = 0;  // head, SUMM, directory to the end, PHDM
};

const WideKit& wideKit()
{
    static const WideKit kit = [] {
        std::vector<kv6::lib::NamedRecording> recs;
        for (int s = 0; s < 1024; ++s)
            recs.push_back({pcm(48000, 480, 0.1 + 0.8 * s / 1024.0), "hit " + std::to_string(s)});
        kv6::lib::ImportOptions options;
        options.kitName = "Wide";
        options.drumClass = 1;
        auto built = kv6::lib::buildZemFromSamples(recs, options);
        kv6::fmt::Zem6Model& model = built->model;
        std::vector<kv6::physical::ArticulationFingerprint> entries;
        for (std::size_t i = 0; i < model.samples.size(); ++i) {
            const std::uint64_t id = i + 1;
            model.samples[i].articulation = id;
            kv6::fmt::ArticulationEntry a;
            a.id = id;
            a.name = "Articulation " + std::to_string(id);
            model.mtad.articulations.push_back(a);
            entries.push_back({id, 2, {}, {}});
        }
        if (!kv6::lib::attachPhysicalTable(model, entries.data(), entries.size()))
            return WideKit{};
        auto bytes = kv6::fmt::writeZem6ToBytes(model, built->blobs);
        if (!bytes)
            return WideKit{};
        WideKit k;
        k.path = pathJoin(benchRoot(), "wide/Wide.zem");
        juce::File(k.path).getParentDirectory().createDirectory();
        juce::File(k.path).replaceWithData(bytes->data(), bytes->size());
        const auto sb = kv6::fmt::Superblock::parse(bytes->data());
        std::uint64_t phdm = 0;
        for (const auto& c : model.preserved_chunks)
            if (c.type == kv6::fmt::chunk::PHDM)
                phdm += c.payload.size();
        const auto summ = kv6::fmt::encodeSumm(model.summ);
        if (sb && summ)
            k.boundBytes = 65536 + summ->size() + (bytes->size() - sb->dir_offset) + phdm;
        return k;
    }();
    return kit;
}

void BM_ReadZemSummary1024(benchmark::State& state)
{
    const WideKit& kit = wideKit();
    if (kit.path.empty()) {
        state.SkipWithError("the wide kit could not be built");
        return;
    }
    kv6::lib::ReadCounters counters {0, 0};
    std::size_t articulations = 0;
    for (auto _ : state) {
        counters = {0, 0};
        auto summary = kv6::lib::readZemSummary(kit.path, &counters);
        if (!summary) {
            state.SkipWithError(summary.message().c_str());
            return;
        }
        articulations = summary->articulations.size();
    }
    state.counters["articulations"] = static_cast<double>(articulations);
    state.counters["bytes_read"] = static_cast<double>(counters.first);
    state.counters["bytes_bound"] = static_cast<double>(kit.boundBytes);
    state.counters["reads"] = static_cast<double>(counters.second);
}
BENCHMARK(BM_ReadZemSummary1024)->Unit(benchmark::kMillisecond);

void BM_MeasureZemFile64(benchmark::State& state)
{
    kv6::physical::installSampleResampler(&kv6::core::resampleSamples);
    const std::string source = writeKit(pathJoin(benchRoot(), "measure/source.zem"), 64, 24000);
    const std::string kit = pathJoin(benchRoot(), "measure/kit.zem");
    double fingerprintMs = 0, totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(source, kit, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto open = kv6::fmt::Zem6File::open(kit);
            benchmark::DoNotOptimize(kv6::lib::fingerprintOpenKit(*open, kv6::lib::DrumType::Snare));
        }
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kv6::lib::measureZemFile(kit, kv6::lib::DrumType::Snare));
        const auto t2 = std::chrono::steady_clock::now();
        fingerprintMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        totalMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fingerprint_ms"] = fingerprintMs / n;
    state.counters["rewrite_ms"] = (totalMs - fingerprintMs) / n;  // measureZemFile fingerprints again, then rewrites
}
BENCHMARK(BM_MeasureZemFile64)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Import200Files(benchmark::State& state)
{
    kv6::physical::installSampleResampler(&kv6::core::resampleSamples);
    const std::string drop = pathJoin(benchRoot(), "drop");
    juce::WavAudioFormat wav;
    std::vector<std::string> folders;
    for (int f = 0; f < 10; ++f) {
        const std::string folder = pathJoin(drop, "Snares " + std::to_string(f));
        for (int s = 0; s < 20; ++s)
            writeHit(pathJoin(folder, "snare " + std::to_string(s) + ".wav"), wav, 48000, 1, 24, 48000);
        folders.push_back(folder);
    }
    int run = 0;
    std::uint64_t kits = 0;
    for (auto _ : state) {
        const std::string lib = pathJoin(benchRoot(), "imported-" + std::to_string(run++));
        std::filesystem::create_directories(lib);
        kv6::lib::libimport::ImportState<kv6::lib::libimport::RunOutcome> job;
        kv6::lib::libimport::JobIo io;
        io.readAudio = [](const std::string& p) { return kv6::core::readAudioFile(p); };
        io.convertRate = [](kv6::lib::WavData& w, unsigned r) { kv6::core::resampleDecoded(w, static_cast<std::int32_t>(r)); };
        job.running = job.scanning = true;
        kv6::lib::libimport::runJob(job, folders, lib, kv6::lib::ImportOptions{}, io,
                                    [](kv6::lib::libimport::RunOutcome&& r) { return std::move(r); });
        kits = job.outcome->created.size();
    }
    state.counters["kits"] = static_cast<double>(kits);
    state.counters["kits/s"] = benchmark::Counter(static_cast<double>(kits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Import200Files)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
