// The kit editor's save (the build of the kit model, the write through the temporary
// file and its commit) as a ratio to kv6::fmt::writeZem6 of the same built model and
// payloads in the same run: (a) a kit from a file with one sample renamed, (b) the same
// with one sample's audio edited, (c) a new kit of 100 added 1 s stereo samples. Target:
// at most 1.3x for (b) and (c). The save runs on the message thread and blocks it, so the
// time is what the user waits. Also buildSnapshotJob with 0, 50 and 500 added 1 s stereo
// samples: its milliseconds and the process's peak resident size.
#include "format/Reader.h"
#include "format/Save.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/model/ZemEditSave.h"
#include "ui/zemedit/ZemKits.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <set>
#include <vector>

namespace {

namespace logic = kv6::ui::zemedit::logic;
namespace kit = kv6::test::zem;

double saveSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long savePeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// 1 s of stereo 48 kHz noise burst, different per seed.
std::vector<float> stereoSecond(std::uint32_t seed)
{
    std::vector<float> audio(2 * 48000);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const float noise = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
        audio[i] = noise * std::exp(-static_cast<float>(i / 2) / 9000.0f);
    }
    return audio;
}

void addSeconds(logic::ZemEditViewModel& vm, int count)
{
    for (int i = 0; i < count; ++i)
        logic::addSampleFromPcm(vm, "hit " + std::to_string(i), stereoSecond(static_cast<std::uint32_t>(i + 1)), 2, 48000,
                                0, 0.5, 0, logic::HitStrength{});
}

juce::File benchFolder()
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("save-bench");
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// case 0: renamed, 1: one sample's audio edited, 2: a new kit of 100 added samples.
void BM_SaveAgainstWrite(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const juce::File folder = benchFolder();
    // A save makes the written file the editor's source: every round starts from the same
    // working kit, made outside the timing.
    const std::string source = folder.getChildFile("source.zem").getFullPathName().toStdString();
    if (which != 2) {
        kit::KitSpec spec;
        spec.dynamics = kit::fourGroups();
        for (int i = 0; i < 100; ++i) {
            kit::KitSample s;
            s.band = static_cast<std::uint64_t>(i % 4 + 1);
            s.frames = 48000;
            s.channels = 2;
            spec.samples.push_back(s);
        }
        std::vector<kv6::fmt::PayloadBlob> blobs;
        const kv6::fmt::Zem6Model model = kit::modelOf(spec, blobs);
        if (!kv6::fmt::writeZem6(source, model, blobs).ok()) {
            state.SkipWithError("the source kit could not be written");
            return;
        }
    }
    std::unique_ptr<logic::ZemEditViewModel> working;
    const auto openWorking = [&] {
        working = std::make_unique<logic::ZemEditViewModel>();
        logic::ZemEditViewModel& vm = *working;
        if (which == 2) {
            vm.startNewKit();
            addSeconds(vm, 100);
            return vm.isLoaded() && vm.model.sampleIndex.size() == 100;
        }
        vm.openKit(source, nullptr);
        if (!vm.isLoaded())
            return false;
        vm.model.samples[0].name = "Renamed";
        if (which == 1) {
            auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
            pcm->audio = stereoSecond(999);
            pcm->channels = 2;
            pcm->rate = 48000;
            vm.editedAudio[vm.model.samples[1].uid] = {pcm};
            vm.model.samples[1].editedAudioIndex = 0;
        }
        return vm.model.sampleIndex.size() == 100;
    };
    if (!openWorking()) {
        state.SkipWithError("the working kit could not be made");
        return;
    }
    double save = 0.0, write = 0.0, buildT = 0.0;
    int n = 0;
    for (auto _ : state) {
        if (n > 0 && !openWorking()) {
            state.SkipWithError("the working kit could not be made");
            break;
        }
        logic::ZemEditViewModel& vm = *working;
        const std::string reference = folder.getChildFile("reference.zem").getFullPathName().toStdString();
        const juce::String name = "saved-" + juce::String(n);
        const auto saveOnce = [&] {
            const auto start = std::chrono::steady_clock::now();
            kv6::ui::zemedit::SaveRequest request;
            request.saveFolder = request.copyFolder = folder.getFullPathName().toStdString();
            request.name = name.toStdString();
            const bool ok = kv6::ui::zemedit::buildSaveModel(vm, request).ok;
            save += saveSecondsSince(start);
            return ok;
        };
        // The reference writes what the save builds, its build outside the timing.
        const auto b0 = std::chrono::steady_clock::now();
        auto built = kv6::ui::zemedit::buildKitModel(vm);
        buildT += saveSecondsSince(b0);
        if (!built.ok()) {
            state.SkipWithError("the kit model could not be built");
            break;
        }
        std::vector<kv6::fmt::PayloadBlob> blobs = built->staged;
        for (const auto& f : built->floats) {
            kv6::fmt::PayloadBlob blob;
            blob.uid = f.uid;
            blob.type = kv6::fmt::chunk::AUDI;
            logic::floatStageBytes(f, blob.bytes);
            blobs.push_back(std::move(blob));
        }
        if (which != 2) {
            // The source's audio the model keeps, as the reference writer needs it in memory.
            std::set<std::uint64_t> used;
            for (const auto& row : built->model.samples) {
                used.insert(row.audi_uid);
                if (row.audt_uid)
                    used.insert(*row.audt_uid);
            }
            auto opened = kv6::fmt::Zem6File::open(vm.fileSource->path());
            for (const auto& e : opened->directory)
                if ((e.type == kv6::fmt::chunk::AUDI || e.type == kv6::fmt::chunk::AUDT) && used.count(e.uid) != 0)
                    if (auto bytes = opened->readChunk(e); bytes.ok())
                        blobs.push_back({e.uid, e.type, std::move(bytes).value()});
        }
        const auto writeOnce = [&] {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = kv6::fmt::writeZem6(reference, built->model, blobs).ok();
            write += saveSecondsSince(start);
            return ok;
        };
        const bool ok = n % 2 == 0 ? saveOnce() && writeOnce() : writeOnce() && saveOnce();
        if (!ok) {
            state.SkipWithError("a write failed");
            break;
        }
        juce::File(reference).deleteFile();
        folder.getChildFile(name + ".zem").deleteFile();
        ++n;
    }
    folder.deleteRecursively();
    if (n == 0)
        return;
    state.counters["save_ms"] = 1000.0 * save / n;
    state.counters["write_ms"] = 1000.0 * write / n;
    state.counters["ratio"] = save / write;
    state.counters["build_ms"] = 1000.0 * buildT / n;
    state.counters["peak_rss_MB"] = static_cast<double>(savePeakRssMb());
}
BENCHMARK(BM_SaveAgainstWrite)->Arg(0)->Arg(1)->Arg(2)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotJobOfAddedSamples(benchmark::State& state)
{
    logic::ZemEditViewModel vm;
    vm.startNewKit();
    addSeconds(vm, static_cast<int>(state.range(0)));
    double total = 0.0;
    int n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto job = kv6::ui::zemedit::buildSnapshotJob(vm, {});
        total += saveSecondsSince(start);
        if (!job.ok() && state.range(0) != 0) {
            state.SkipWithError(job.message().c_str());
            break;
        }
        benchmark::DoNotOptimize(job);
        ++n;
    }
    if (n == 0)
        return;
    state.counters["job_ms"] = 1000.0 * total / n;
    state.counters["peak_rss_MB"] = static_cast<double>(savePeakRssMb());
}
BENCHMARK(BM_SnapshotJobOfAddedSamples)->Arg(0)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
