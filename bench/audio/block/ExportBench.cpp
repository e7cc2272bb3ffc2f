// The standalone export end to end: a loaded synthetic drum track (stereo,
// 48 kHz) rendered offline through the processor with a kit in each of the six
// lanes, synth, morph and a 2 s lane reverb on (the full-block rig), in Live
// mode, into the working file and then the 24-bit destination. Beside it, in
// the same run, the bare processBlock loop over the same number of blocks.
// Targets: the export at least 20x real time on one core, and at most 1.2x the
// bare loop. Memory: the peak resident size after the export, less the loaded
// buffer, must not grow with the track's length (60 s against 600 s).
//
//   build/bench/audio/block/kv6_audio_export_bench
//
// Counters: x_realtime (track seconds per wall second), over_bare (export time
// over the bare loop's, measured in the same run, BM_Export only), bare_x_realtime
// (the loop's), export_cpu_s (CPU seconds the export's threads used), peak_rss_mb
// and rss_less_audio_mb.
// BM_Export/<seconds>/<file rate>: the export of that many seconds of track at
// 48 kHz, written at the file rate (44.1 kHz converts); BM_Export/<seconds>/<file
// rate>/<block>: prepared at that block size instead of 64. BM_BareLoop/<seconds>:
// the loop alone.
#include "FullBlockRig.h"

#include "support/MessagePump.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <optional>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// User and system CPU seconds of the process (RUSAGE_SELF) or of the calling thread.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct ExportRig {
    int block;
    kv6::bench::FullBlockRig rig;
    std::shared_ptr<juce::AudioBuffer<float>> audio;

    ExportRig(double seconds, double fileRate, int blockSize = kBlock)
        : block(blockSize), rig{kRate, blockSize, true, 8, juce::AudioProcessor::wrapperType_Standalone}
    {
        rig.useDrumTrack();
        if (auto* mode = kv6::test::ProcessorAccess::params(*rig.processor).parameters.getParameter("input.mode"))
            mode->setValueNotifyingHost(mode->convertTo0to1(0.0f));  // Live
        const auto frames = static_cast<int>(seconds * kRate);
        audio = std::make_shared<juce::AudioBuffer<float>>(2, frames);
        for (int i = 0; i < frames; ++i) {
            const float x = rig.track[static_cast<std::size_t>(i) % rig.track.size()];
            audio->setSample(0, i, x);
            audio->setSample(1, i, x);
        }
        // What a load leaves in the workflow room.
        kv6::standalone::StandaloneWorkflow& room = rig.processor->standaloneWorkflow();
        room.sfLoadedAudio = audio;
        room.sfLoadedFrames = frames;
        room.sfLoadedRate = kRate;
        room.sfFileRate = fileRate;
        room.sfFileChannels = 2;
        room.sfLoadedName = "bench.wav";
        room.sfMapCommitted = true;
        kv6::test::ProcessorAccess::blockState(*rig.processor).feed.file.store(audio.get());
    }
    ~ExportRig() { kv6::test::ProcessorAccess::blockState(*rig.processor).feed.file.store(nullptr); }

    // Seconds the export took; throws when it did not write.
    double exportOnce(const juce::File& destination)
    {
        std::optional<kv6::Kolvaren6AudioProcessor::ExportOutcome> outcome;
        juce::String message;
        const auto t0 = std::chrono::steady_clock::now();
        rig.processor->standaloneExport(destination, [&](kv6::Kolvaren6AudioProcessor::ExportOutcome o, juce::String m) {
            outcome = o;
            message = std::move(m);
        });
        kv6::test::pumpUntil([&] { return outcome.has_value(); }, 3600000);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (outcome != kv6::Kolvaren6AudioProcessor::ExportOutcome::Written)
            throw std::runtime_error("the export did not write: " + message.toStdString());
        return s;
    }

    // Seconds of the bare loop over `blocks` blocks of the same audio: the
    // player plays the loaded file from its start, as the export has it, so the
    // processor renders what the export renders (a stopped player feeds silence).
    double bareLoop(std::int64_t blocks)
    {
        auto& feed = kv6::test::ProcessorAccess::blockState(*rig.processor).feed;
        const auto changes = static_cast<std::uint32_t>(feed.word.load() >> 32);
        feed.word.store(kv6::block::StandaloneFeed::pack(0, true, changes + 1));
        juce::AudioBuffer<float>& b = rig.buffer;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int64_t k = 0; k < blocks; ++k) {
            b.clear();
            rig.midi.clear();  // a host hands every block fresh MIDI, as the export does
            const juce::ScopedLock lock(rig.processor->getCallbackLock());
            rig.processor->processBlock(b, rig.midi);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        feed.word.store(kv6::block::StandaloneFeed::pack(0, false, changes + 2));
        return s;
    }
};

void BM_Export(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const double seconds = static_cast<double>(state.range(0));
    const int block = state.range(2) > 0 ? static_cast<int>(state.range(2)) : kBlock;
    ExportRig r(seconds, static_cast<double>(state.range(1)), block);
    const juce::File destination = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kv6-export-bench.wav");
    double exportSeconds = 0.0, bareSeconds = 0.0, exportCpu = 0.0;
    for (auto _ : state) {
        // The same blocks bare: the file, the processor's latency and a second
        // of tail. The loop runs first, on the rig as it was set up, so the
        // export's reset of the lanes cannot change what the loop renders.
        const auto blocks = static_cast<std::int64_t>((seconds + 1.0) * kRate + r.rig.processor->getLatencySamples()) / block;
        bareSeconds = r.bareLoop(blocks);
        // The export's CPU: the process's less this thread's, which only pumps messages.
        const double process0 = cpuSeconds(RUSAGE_SELF), thread0 = cpuSeconds(RUSAGE_THREAD);
        exportSeconds = r.exportOnce(destination);
        exportCpu = (cpuSeconds(RUSAGE_SELF) - process0) - (cpuSeconds(RUSAGE_THREAD) - thread0);
        state.SetIterationTime(exportSeconds);
    }
    destination.deleteFile();
    state.counters["x_realtime"] = exportSeconds > 0.0 ? seconds / exportSeconds : 0.0;
    state.counters["over_bare"] = bareSeconds > 0.0 ? exportSeconds / bareSeconds : 0.0;
    state.counters["bare_x_realtime"] = bareSeconds > 0.0 ? seconds / bareSeconds : 0.0;
    state.counters["export_cpu_s"] = exportCpu;
    state.counters["peak_rss_mb"] = peakRssMb();
    state.counters["rss_less_audio_mb"] = peakRssMb() - static_cast<double>(r.audio->getNumSamples()) * 2 * 4 / 1048576.0;
}

void BM_BareLoop(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const double seconds = static_cast<double>(state.range(0));
    ExportRig r(seconds, kRate);
    double bareSeconds = 0.0;
    for (auto _ : state) {
        bareSeconds = r.bareLoop(static_cast<std::int64_t>(seconds * kRate) / kBlock);
        state.SetIterationTime(bareSeconds);
    }
    state.counters["x_realtime"] = bareSeconds > 0.0 ? seconds / bareSeconds : 0.0;
}

// The target (60 s at 48 kHz), the 44.1 kHz file, and ten minutes for memory.
// The third argument, when given, is the prepared block size: from 256 frames
// the lanes finish on helper threads, one per core the process may run on
// (up to five), so run it pinned to one core and to four to see what they add.
BENCHMARK(BM_Export)->Args({60, 48000})->Args({60, 44100})->Args({600, 48000})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Export)->Args({60, 48000, 512})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareLoop)->Args({60})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
