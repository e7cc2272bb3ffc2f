/*
 * Times the MIDI export against JUCE's own writer on the same 100,000 synthetic hits, in memory
 * and into a file. One seeded snapshot feeds both sides: buildExportBytes and writeExportFile take
 * it directly, while juceFile turns it into JUCE tracks first. Whether that conversion sits inside
 * or outside the timed loop decides which figures compare. A last benchmark times the collecting
 * of a snapshot from a stub source. Inputs are built before the loops, so making them is not
 * measured.
 */
#include "midi/MidiExportFile.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

using namespace kv6::midi;

namespace {

// 100,000 hits over six lanes at 48 kHz, about 40 minutes of playing.
MidiExportSnapshot bigSnapshot()
{
    MidiExportSnapshot s;
    s.sampleRate = 48000.0;
    s.bpm = 123.0;
    s.allLanes = true;
    std::mt19937 rng(11);
    for (int i = 0; i < 100000; ++i) {
        auto& lane = s.hits[static_cast<std::size_t>(i % 6)];
        const std::int64_t last = lane.empty() ? 0 : lane.back().position;
        // Each hit lies 2000 to 21,999 samples after the previous one of its lane, so lanes are in
        // ascending order without a sort. Velocity runs from 0.2 to just under 0.9. Lane 2 gets a
        // varying tone from 0 to 0.99, which juceFile turns into controller values; the other
        // lanes carry a constant there.
        lane.push_back({last + 2000 + static_cast<std::int64_t>(rng() % 20000), 0.2f + 0.0007f * static_cast<float>(rng() % 1000),
                        i % 6 == 2 ? static_cast<float>(rng() % 100) / 100.0f : 150.0f, 0, 255});
    }
    return s;
}

void BM_WriteExportBytes(benchmark::State& state)
{
    const MidiExportSnapshot s = bigSnapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto out = buildExportBytes(s);
        // The size is the same on each pass, as the snapshot doesn't change, so keeping the last
        // one is enough for the counter.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_WriteExportBytes)->Unit(benchmark::kMillisecond);

// The same events as JUCE sequences, one per track.
juce::MidiFile juceFile(const MidiExportSnapshot& s)
{
    // At 480 ticks per quarter, 120 BPM makes 960 ticks a second; 123 BPM makes 984, or 0.0205 per
    // sample. A hit at sample 48,000 lands on tick 984. The tempo here, the 480 below and the
    // tempo event must change together with the snapshot's bpm and rate.
    const double ticksPerSample = 960.0 * (123.0 / 120.0) / 48000.0;
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence conductor;
    conductor.addEvent(juce::MidiMessage::textMetaEvent(3, "Kolvaren 6"));
    conductor.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4));
    // Microseconds per quarter note: 60,000,000 / 123 = 487,804.9, rounded.
    conductor.addEvent(juce::MidiMessage::tempoMetaEvent(487805));
    file.addTrack(conductor);
    const char* names[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    for (int lane = 0; lane < 6; ++lane) {
        juce::MidiMessageSequence seq;
        seq.addEvent(juce::MidiMessage::textMetaEvent(3, names[lane]));
        for (const auto& h : s.hits[static_cast<std::size_t>(lane)]) {
            const double on = std::round(static_cast<double>(h.position) * ticksPerSample);
            // Here 960 is a length in samples, 20 ms at 48 kHz or about 20 ticks. Hits of a lane
            // are at least 2000 samples apart, so a note ends before the next one of the same
            // pitch starts.
            const double off = std::round(static_cast<double>(h.position + 960) * ticksPerSample);
            // The controller is added ahead of its note at the same tick, so the note sounds with
            // its own value already set.
            if (lane == 2)
                seq.addEvent(juce::MidiMessage::controllerEvent(10, 4, static_cast<int>(h.tone * 127.0f)), on);
            // The cast truncates: velocities of 0.2 to 0.8993 become 25 to 114, never 0, which
            // MIDI would read as a note-off.
            seq.addEvent(juce::MidiMessage::noteOn(10, 36 + lane, static_cast<juce::uint8>(h.velocity * 127.0f)), on);
            seq.addEvent(juce::MidiMessage::noteOff(10, 36 + lane), off);
        }
        seq.sort();
        file.addTrack(seq);
    }
    return file;
}

// JUCE writing sequences built beforehand: its figure leaves out the tick
// conversion and sorting that buildExportBytes does on every call.
void BM_JuceMidiFileWriteTo(benchmark::State& state)
{
    const juce::MidiFile file = juceFile(bigSnapshot());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new stream per pass starts empty, so the output doesn't pile up and the growth of its
        // buffer is timed too.
        juce::MemoryOutputStream out;
        // Type 1 keeps the conductor and the six lanes as separate tracks that play together.
        file.writeTo(out, 1);
        bytes = out.getDataSize();
        benchmark::DoNotOptimize(out.getData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_JuceMidiFileWriteTo)->Unit(benchmark::kMillisecond);

// JUCE building its sequences from the hits and writing them: the same work as buildExportBytes.
void BM_JuceMidiFileBuildAndWrite(benchmark::State& state)
{
    const MidiExportSnapshot s = bigSnapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Built inside the loop, unlike in BM_JuceMidiFileWriteTo, so the conversion and sorting
        // count.
        const juce::MidiFile file = juceFile(s);
        juce::MemoryOutputStream out;
        file.writeTo(out, 1);
        bytes = out.getDataSize();
        benchmark::DoNotOptimize(out.getData());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_JuceMidiFileBuildAndWrite)->Unit(benchmark::kMillisecond);

// A private folder for the files the benchmark writes, removed afterwards.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kv6-midi-bench-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path = name;
    }
    ~ScratchFolder()
    {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// The whole drag export: fingerprint, bytes, folder checks and the atomic
// write of the file, each iteration a fresh write (no reuse).
void BM_WriteExportFile(benchmark::State& state)
{
    const MidiExportSnapshot s = bigSnapshot();
    const ScratchFolder scratch;
    MidiExportCache cache;
    resetMidiExportCache(cache);
    // Set after the reset, so the root holds whatever the reset does to the cache.
    cache.root = scratch.path + "/Kolvaren6Midi";
    for (auto _ : state) {
        // The snapshot is the same on each pass; clearing the remembered fingerprint keeps the
        // previous pass from matching it.
        cache.lastFingerprint = 0;
        const std::string path = writeExportFile(cache, s, 7, "Kit.mid");
        if (path.empty()) {
            state.SkipWithError("the file could not be written");
            break;
        }
        benchmark::DoNotOptimize(path.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_WriteExportFile)->Unit(benchmark::kMillisecond);

// JUCE writing the same sequences (built beforehand) into a file: the
// like-for-like reference of BM_WriteExportFile.
void BM_JuceMidiFileWriteToFile(benchmark::State& state)
{
    const juce::MidiFile file = juceFile(bigSnapshot());
    const ScratchFolder scratch;
    const juce::File target(scratch.path + "/Kit.mid");
    for (auto _ : state) {
        juce::FileOutputStream out(target);
        // JUCE opens an existing file for appending. Going back to 0 and truncating makes each
        // pass rewrite the file instead of lengthening it.
        out.setPosition(0);
        out.truncate();
        file.writeTo(out, 1);
        // Pushes the stream's buffered bytes out to the file within the timed pass.
        out.flush();
        benchmark::DoNotOptimize(out.getPosition());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_JuceMidiFileWriteToFile)->Unit(benchmark::kMillisecond);

// The snapshot's own Kit-mode work (copy, tracking, refinement look-ups, sort)
// over 100,000 analysed hits; the detector run itself is not part of it.
struct BigSource : MidiExportSource {
    AnalysedExportHits analysis;
    std::map<std::pair<int, std::int64_t>, std::int32_t> windows;
    NoteMap notes;
    BigSource()
    {
        std::mt19937 rng(3);
        for (int i = 0; i < 100000; ++i) {
            AnalysedExportHit h;
            // Positions are drawn at random and stay unsorted within a lane, which leaves real
            // work for the snapshot's sort.
            h.position = static_cast<std::int64_t>(rng() % 200'000'000);
            h.frameKey = h.position;
            h.velocity = 0.5f;
            analysis.lanes[static_cast<std::size_t>(i % 6)].push_back(h);
            // Keyed by lane and position like the hit's frameKey, so each look-up finds an entry.
            // Two hits of one lane at the same position share the later window.
            windows[{i % 6, h.position}] = static_cast<std::int32_t>(rng() % 2304);
        }
    }
    double sampleRate() const override { return 48000.0; }
    bool isStandalone() const override { return false; }
    double standaloneBpm() const override { return 120.0; }
    double hostBpm() const override { return 120.0; }
    int hostMeterNumerator() const override { return 4; }
    int hostMeterDenominator() const override { return 4; }
    std::shared_ptr<const ExportTimeMap> hostTimeMap() const override { return nullptr; }
    std::optional<float> parameter(std::string_view id) const override
    {
        // Input mode 2 is Kit; any other parameter reads as 100.
        return id == "input.mode" ? std::optional<float>(2.0f) : std::optional<float>(100.0f);
    }
    const NoteMap& noteMap() const override { return notes; }
    std::int32_t oneTrackFlag() const override { return 0; }
    bool modelWorkerExists() const override { return false; }
    bool modelWorkerFailed() const override { return false; }
    // Reports no current analysis, leaving freshAnalysis as the one that delivers hits.
    bool currentAnalysis(AnalysedExportHits&) const override { return false; }
    bool freshAnalysis(AnalysedExportHits& out) const override
    {
        // Copies all 100,000 hits, and this copy is part of the measured time.
        out = analysis;
        return true;
    }
    std::optional<std::int32_t> refinementWindow(int lane, std::int64_t key) const override
    {
        const auto it = windows.find({lane, key});
        return it == windows.end() ? std::nullopt : std::optional<std::int32_t>(it->second);
    }
    std::int64_t decimationFactor() const override { return 2; }
    MapStamps mapStamps() const override { return {}; }
};

void BM_KitSnapshotCollect(benchmark::State& state)
{
    // Filling the map takes 100,000 insertions, so the source is built once, outside the loop.
    const BigSource source;
    for (auto _ : state) {
        MidiExportSnapshot s;
        MidiExportAnchor anchor;
        MidiExportSnapshot::collect(s, source, 0, &anchor);
        benchmark::DoNotOptimize(s.hits[0].data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_KitSnapshotCollect)->Unit(benchmark::kMillisecond);

}  // namespace

