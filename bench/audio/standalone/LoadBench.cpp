// The standalone load of a 5-minute stereo drum track into a 48 kHz session:
// the file read in blocks, converted (for the 44.1 kHz file) and the input
// lane analysed whole, as x real time and as a ratio to the map run's lane
// scan over the same samples at the session rate, measured in the same run.
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/signal/PcmSources.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/detect/DrumTrack.h"
#include "standalone/RecordingWorkflowHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace {

using kv6::standalone::fakes::RecordingHost;

constexpr double kSession = 48000.0;
constexpr double kSeconds = 300.0;

// The track at a rate, written once as a 24-bit stereo WAV.
const juce::File& trackFile(double rate)
{
    static std::map<double, juce::File> files;
    auto it = files.find(rate);
    if (it != files.end())
        return it->second;
    const int bars = static_cast<int>((kSeconds - 1.0) / 2.0);
    const kv6::test::DrumTrack t = kv6::test::makeDrumTrack(rate, kSeconds, kv6::test::groove(0.25, bars));
    juce::AudioBuffer<float> buffer(2, static_cast<int>(t.samples.size()));
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, t.samples.data(), buffer.getNumSamples());
    const juce::File file = juce::File::createTempFile(".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    writer.reset();
    return files.emplace(rate, file).first->second;
}

// One whole load; its hits.
std::size_t loadOnce(double fileRate)
{
    RecordingHost host;
    host.rate = kSession;
    kv6::standalone::StandaloneWorkflow room(host);
    if (room.standaloneLoadFile(trackFile(fileRate)).isNotEmpty())
        return 0;
    host.runAll();
    return host.session.mapStates[0].lanes[0].hits.size();
}

// Seconds of the map run's lane scan over the loaded samples: the best of three.
double laneScanSeconds()
{
    static const double seconds = [] {
        RecordingHost host;
        kv6::standalone::StandaloneWorkflow room(host);
        room.standaloneLoadFile(trackFile(kSession));
        host.runAll();
        const juce::AudioBuffer<float>& audio = *room.sfLoadedAudio;
        kv6::map::LaneScanSettings settings;
        host.snapshotLaneSettings(0, settings);
        settings.startFrame = 0;
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            kv6::map::BufferPcmSource source(audio.getReadPointer(0), audio.getReadPointer(1), audio.getNumSamples());
            kv6::map::ProfileStore store;
            kv6::map::LaneScanResult result;
            const auto t0 = std::chrono::steady_clock::now();
            kv6::map::scanLaneSource(result, source, 0, settings, &store, {});
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            benchmark::DoNotOptimize(result.hits.size());
        }
        return best;
    }();
    return seconds;
}

void BM_StandaloneLoad(benchmark::State& state)
{
    const double fileRate = static_cast<double>(state.range(0));
    trackFile(fileRate);
    const double reference = laneScanSeconds();
    double total = 0.0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        hits = loadOnce(fileRate);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += s;
        state.SetIterationTime(s);
    }
    const double perLoad = total / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = kSeconds / perLoad;
    state.counters["ratio_to_lane_scan"] = perLoad / reference;
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_StandaloneLoad)->Arg(48000)->Arg(44100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
