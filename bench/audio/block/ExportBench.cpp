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
// over the bare loop's, measured in the same run, the fastest of three rounds
// each for a minute's track, BM_Export only), bare_x_realtime (the loop's),
// export_cpu_s (CPU seconds the fastest export's threads used), peak_rss_mb and
// rss_less_audio_mb.
// BM_Export/<seconds>/<file rate>/<block>/<mode>: the export of that many seconds
// of track at 48 kHz, written at the file rate (44.1 kHz converts), prepared at
// that block size, in Live mode (0) or Drum mode (1). BM_BareLoop/<seconds>: the
// loop alone. BM_ExportHelpers: the lanes' helper threads against none (below).
#include "FullBlockRig.h"

#include "audio/pass/LaneFanOut.h"
#include "support/MessagePump.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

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

    // inputMode: 0 Live (the default), 1 Drum.
    ExportRig(double seconds, double fileRate, int blockSize = kBlock, int inputMode = 0)
        : block(blockSize), rig{kRate, blockSize, true, 8, juce::AudioProcessor::wrapperType_Standalone}
    {
        rig.useDrumTrack();
        if (auto* mode = kv6::test::ProcessorAccess::params(*rig.processor).parameters.getParameter("input.mode"))
            mode->setValueNotifyingHost(mode->convertTo0to1(static_cast<float>(inputMode)));
        // The poll takes the mode up on a tick; an export started before it would change mode part way.
        const auto& applied = kv6::test::ProcessorAccess::preparation(*rig.processor).inputMode;
        if (!kv6::test::pumpUntil([&] { return applied.appliedInputMode == inputMode; }, 60000))
            throw std::runtime_error("the poll never applied the input mode");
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
    const int block = static_cast<int>(state.range(2));
    const int mode = static_cast<int>(state.range(3));
    const juce::File destination = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kv6-export-bench.wav");
    // A minute's track goes three rounds, each on a fresh rig (a rig's second
    // export renders past its analysis limit), and the fastest of each kind
    // counts: the ratio of single runs swings with this host's load by more
    // than the export's own overhead. The ten-minute case measures memory once.
    const int rounds = seconds <= 60.0 ? 3 : 1;
    double exportSeconds = 1e30, bareSeconds = 1e30, exportCpu = 0.0, audioMb = 0.0;
    for (auto _ : state) {
        double total = 0.0;
        for (int round = 0; round < rounds; ++round) {
            ExportRig r(seconds, static_cast<double>(state.range(1)), block, mode);
            audioMb = static_cast<double>(r.audio->getNumSamples()) * 2 * 4 / 1048576.0;
            // The same blocks bare: the file, the processor's latency and a second
            // of tail. The loop runs first, on the rig as it was set up, so the
            // export's reset of the lanes cannot change what the loop renders.
            const auto blocks = static_cast<std::int64_t>((seconds + 1.0) * kRate + r.rig.processor->getLatencySamples()) / block;
            const double bare = r.bareLoop(blocks);
            // The export's CPU: the process's less this thread's, which only pumps messages.
            const double process0 = cpuSeconds(RUSAGE_SELF), thread0 = cpuSeconds(RUSAGE_THREAD);
            const double exported = r.exportOnce(destination);
            const double cpu = (cpuSeconds(RUSAGE_SELF) - process0) - (cpuSeconds(RUSAGE_THREAD) - thread0);
            bareSeconds = std::min(bareSeconds, bare);
            if (exported < exportSeconds) {
                exportSeconds = exported;
                exportCpu = cpu;
            }
            total += exported;
        }
        state.SetIterationTime(total);
    }
    destination.deleteFile();
    state.counters["x_realtime"] = seconds / exportSeconds;
    state.counters["over_bare"] = exportSeconds / bareSeconds;
    state.counters["bare_x_realtime"] = seconds / bareSeconds;
    state.counters["export_cpu_s"] = exportCpu;
    state.counters["peak_rss_mb"] = peakRssMb();
    state.counters["rss_less_audio_mb"] = peakRssMb() - audioMb;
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

// The lanes' helper threads against the render thread alone, in one run: the
// 60 s export prepared at 512 frames in Live (argument 0) or Drum mode (1, every
// lane takes the track), written once with no helpers and once
// with as many helpers as the cores this process may use give, twice each,
// alternating so that a change in the machine's load reaches both.
// Each export gets a rig of its own: the rig plays its lanes without the
// detectors a loaded kit brings, so a second export of one rig waits out the
// analysis limit and renders silence; timing that would say nothing. Every
// file must sound and hold the bytes of the first, or the case fails.
// Counters: alone_x_realtime and helped_x_realtime (the faster of each pair),
// helped_over_alone (wall-time speed-up of the helped export; run it pinned to
// four cores to read the four-core figure) and helpers, the count used.
void BM_ExportHelpers(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    constexpr double seconds = 60.0;
    const juce::File destination =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kv6-export-helpers-bench.wav");
    const int helpers = kv6::render::LaneFanOut::helpersForLanes();
    juce::MemoryBlock first;
    // Seconds of one export by a fresh rig; an empty string when it wrote what it should.
    const auto exportFresh = [&](int laneHelpers, double& took) -> std::string {
        ExportRig r(seconds, kRate, 512, static_cast<int>(state.range(0)));
        kv6::test::ProcessorAccess::exporter(*r.rig.processor).setLaneHelpers(laneHelpers);
        took = r.exportOnce(destination);
        juce::MemoryBlock bytes;
        destination.loadFileAsData(bytes);
        if (first.getSize() == 0) {
            std::unique_ptr<juce::AudioFormatReader> reader(
                juce::WavAudioFormat().createReaderFor(new juce::MemoryInputStream(bytes, false), true));
            if (reader == nullptr)
                return "the export wrote no WAV file";
            juce::Range<float> levels[2];
            const int channels = std::min(2, static_cast<int>(reader->numChannels));
            reader->readMaxLevels(0, reader->lengthInSamples, levels, channels);
            if (std::all_of(levels, levels + channels, [](juce::Range<float> level) { return level.isEmpty() && level.getStart() == 0.0f; }))
                return "the export is silent";
            first = bytes;
        } else if (bytes != first) {
            return "an export wrote other bytes than the first";
        }
        return {};
    };
    double alone = 1e30, helped = 1e30;
    for (auto _ : state) {
        double total = 0.0;
        for (int round = 0; round < 2; ++round) {
            double a = 0.0, h = 0.0;
            std::string fault = exportFresh(0, a);
            if (fault.empty())
                fault = exportFresh(helpers, h);
            if (!fault.empty()) {
                state.SkipWithError(fault.c_str());
                break;
            }
            alone = std::min(alone, a);
            helped = std::min(helped, h);
            total += a + h;
        }
        state.SetIterationTime(total);
    }
    destination.deleteFile();
    state.counters["alone_x_realtime"] = seconds / alone;
    state.counters["helped_x_realtime"] = seconds / helped;
    state.counters["helped_over_alone"] = alone / helped;
    state.counters["helpers"] = helpers;
}
BENCHMARK(BM_ExportHelpers)->ArgName("drum")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The target (60 s at 48 kHz), the 44.1 kHz file, and ten minutes for memory.
// The third argument is the prepared block size: from 256 frames
// the lanes finish on helper threads, one per core the process may run on
// (up to five), so run it pinned to one core and to four to see what they add.
// Every case names all four arguments: a State reads past its list unchecked.
BENCHMARK(BM_Export)
    ->Args({60, 48000, 64, 0})
    ->Args({60, 44100, 64, 0})
    ->Args({600, 48000, 64, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Export)->Args({60, 48000, 512, 0})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// The fourth argument 1 renders in Drum mode, where every lane takes the track.
BENCHMARK(BM_Export)->Args({60, 48000, 64, 1})->Args({60, 48000, 512, 1})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareLoop)->Args({60})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
