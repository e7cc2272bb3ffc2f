// Kit mode's note timing through JUCE's VST3 host at 48 kHz: the built plug-in with the
// shipped "stems.model" and "kit.model", a kit of GMRockKit's samples in every lane, a groove
// of ForzeeStereo's samples (kits no model was trained or tuned on) after a lead of silence,
// each render in a fresh instance restored from one project.
//
//   build/bench/audio/block/kv6_audio_kit_mode_host_bench
//
// BM_KitModeHostRealtime/<block>: the groove in real time (blocks paced at the wall clock)
// against an offline render at the same block size, both read after the latency the plug-in
// reports. Counters: the real-time groove notes (notes), those within 1 ms of an offline
// note of the same number (within_1ms), the largest |offset| of those within 10 ms
// (max_offset_samples), and the notes with no offline note of their number within 10 ms
// (unmatched). A line per note: "number:offset".
//
// BM_KitModeHostMoved/<frames>: the control. Two offline renders, the groove moved `frames`
// later in the second; the same counters against the first. 54,240 (113 of the kit model's
// 10 ms frames) and 122,880 (2.56 s, a whole number of its frames and of the separator's
// 256-sample hops at 44.1 kHz) tell which network's framing a note follows.
#include "HostHarness.h"
#include "ProjectState.h"

#include "format/instruments/KitsFromSamples.h"
#include "processor/block/DrumTrackRig.h"
#include "runtime/Paths.h"
#include "support/DefaultNoteLanes.h"
#include "support/HeldOutKit.h"
#include "support/TestEnv.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv6;
using namespace kv6::hosting;

constexpr double kRate = 48000.0;
constexpr std::size_t kLead = 4 * 48000;  // the separator is up well before the groove
constexpr std::int64_t kMs = 48;

struct Note {
    int number = 0;
    std::int64_t place = 0;  // less the reported latency
};

struct Setup {
    std::array<std::vector<float>, 2> groove;
    juce::MemoryBlock project;  // Kit mode, a kit in every lane
    std::string error;
};

// The shipped models in the models folder of the bench's own home (made before JUCE starts,
// with a display no server has, as the test programs' is), the groove and the project.
// Message thread.
Setup& setup()
{
    static Setup s = [] {
        Setup out;
        const juce::File heldOut = test::heldOutKitFolder();
        const juce::File lanes = test::heldOutKitFolder("GMRockKit");
        if (!heldOut.isDirectory() || !lanes.isDirectory()) {
            out.error = "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
            return out;
        }
        // 120 bpm, 16 beats: kicks on 1 and 3, snares on 2 and 4, closed hats on the
        // eighths, a crash on each bar's first beat.
        const auto sample = [&](const char* name) { return test::readKitSample(heldOut.getChildFile(name)); };
        const juce::AudioBuffer<float> kick = sample("Kick-3.wav"), snare = sample("Snare-3.wav"),
                                       hat = sample("HiHatClosed-2.wav"), crash = sample("Crash18-2.wav");
        constexpr std::int64_t kBeat = 24000, kStart = 24000;
        const auto frames = static_cast<std::size_t>(kStart + 17 * kBeat);
        out.groove = {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
        const auto add = [&](const juce::AudioBuffer<float>& b, std::int64_t at, float gain) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < b.getNumSamples() && kStart + at + i < static_cast<std::int64_t>(frames); ++i)
                    out.groove[static_cast<std::size_t>(ch)][static_cast<std::size_t>(kStart + at + i)] +=
                        gain * b.getSample(std::min(ch, b.getNumChannels() - 1), i);
        };
        for (std::int64_t beat = 0; beat < 16; ++beat) {
            add(beat % 2 == 0 ? kick : snare, beat * kBeat, 0.6f);
            add(hat, beat * kBeat, 0.2f);
            add(hat, beat * kBeat + kBeat / 2, 0.15f);
            if (beat % 4 == 0)
                add(crash, beat * kBeat, 0.3f);
        }
        namespace fs = std::filesystem;
        fs::create_directories(core::modelsFolder());
        for (const char* model : {"stems.model", "kit.model"})
            fs::copy_file(fs::path(KV6_SHIPPED_MODELS_DIR) / model, fs::path(core::modelsFolder()) / model,
                          fs::copy_options::overwrite_existing);
        Host host;
        auto plugin = host.instantiate(kRate, 512);
        if (plugin == nullptr) {
            out.error = "the built VST3 did not load";
            return out;
        }
        auto [blank, model] = projectOf(*plugin);
        for (auto& p : model->params)
            if (p.id == "input.mode")
                p.value = 2.0f;  // Kit
        const char* files[6] = {"Kick-Hard.wav", "Snare-Hard.wav", "HatClosed-Hard.wav",
                                "Tom1-Hard.wav", "Ride-Hard.wav",  "Crash-Hard.wav"};
        const std::string dir = test::makeTempDir("kits");
        for (int k = 0; k < 6; ++k) {
            const juce::AudioBuffer<float> b = test::readKitSample(lanes.getChildFile(files[k]));
            lib::ImportOptions o;
            o.kitName = o.fileStem = "lane" + std::to_string(k);
            o.drumClass = static_cast<std::uint8_t>(k);
            o.dynamicGroups = 1;
            const lib::WriteZemResult r = lib::writeZemFromSamples(
                {drumrig::recording(o.kitName, std::vector<float>(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples()))},
                dir, o);
            if (!r.ok) {
                out.error = r.error;
                return out;
            }
            model->zemLanes[static_cast<std::size_t>(k)] = {1, r.path, 0};
        }
        out.project = hostStateOf(*model, blank);
        return out;
    }();
    return s;
}

// A fresh instance restored from the project renders `lead` frames of silence, the groove
// and the latency's tail in `block`-frame blocks on a thread of its own while this (the
// host's message) thread runs its messages: offline at once, or paced at the wall clock.
// The note-ons less the reported latency.
std::vector<Note> render(const Setup& s, int block, bool offline, std::size_t lead)
{
    std::vector<Note> notes;
    Host host;
    auto plugin = host.instantiate(kRate, block);
    if (plugin == nullptr)
        return notes;
    plugin->setStateInformation(s.project.getData(), static_cast<int>(s.project.getSize()));
    plugin->setNonRealtime(offline);
    plugin->prepareToPlay(kRate, block);
    const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(2, channels), block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::atomic<bool> done{false};
    std::vector<std::array<std::int64_t, 2>> raw;
    std::thread renderer([&] {
        const std::size_t total = lead + s.groove[0].size() + 28000;
        const auto n = static_cast<std::size_t>(block);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < total; at += n) {
            if (!offline)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at) / kRate));
            buffer.clear();
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < n; ++i)
                    if (at + i >= lead && at + i - lead < s.groove[0].size())
                        buffer.setSample(ch, static_cast<int>(i), s.groove[static_cast<std::size_t>(ch)][at + i - lead]);
            plugin->processBlock(buffer, midi);
            for (const juce::MidiMessageMetadata meta : midi)
                if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn())
                    raw.push_back({m.getNoteNumber(), static_cast<std::int64_t>(at) + meta.samplePosition});
        }
        done.store(true);
    });
    pumpUntil([&] { return done.load(); }, 600000);
    renderer.join();
    const std::int64_t latency = plugin->getLatencySamples();
    plugin->releaseResources();
    for (const auto& r : raw)
        if (r[1] - latency >= static_cast<std::int64_t>(lead))
            notes.push_back({static_cast<int>(r[0]), r[1] - latency - static_cast<std::int64_t>(lead)});
    return notes;
}

// Each note of `b` against the nearest note of its number in `a` (places from the groove's start).
void compare(benchmark::State& state, const std::vector<Note>& a, const std::vector<Note>& b, const char* label)
{
    std::int64_t within = 0, unmatched = 0, worst = 0;
    std::string line;
    for (const Note& n : b) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max() / 2;
        for (const Note& o : a)
            if (o.number == n.number && std::llabs(n.place - o.place) < std::llabs(best))
                best = n.place - o.place;
        if (std::llabs(best) > 10 * kMs) {
            ++unmatched;
            line += " " + std::to_string(n.number) + ":none";
            continue;
        }
        within += std::llabs(best) <= kMs ? 1 : 0;
        worst = std::max<std::int64_t>(worst, std::llabs(best));
        line += " " + std::to_string(n.number) + ":" + std::to_string(best);
    }
    std::cout << label << ": " << a.size() << " and " << b.size() << " groove notes;" << line << std::endl;
    state.counters["notes"] = static_cast<double>(b.size());
    state.counters["reference_notes"] = static_cast<double>(a.size());
    state.counters["within_1ms"] = static_cast<double>(within);
    state.counters["unmatched"] = static_cast<double>(unmatched);
    state.counters["max_offset_samples"] = static_cast<double>(worst);
}

void BM_KitModeHostRealtime(benchmark::State& state)
{
    test::processRoot();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    startHostTimerThread();
    const Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const auto block = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::vector<Note> offline = render(s, block, true, kLead);
        const std::vector<Note> live = render(s, block, false, kLead);
        compare(state, offline, live, ("block " + std::to_string(block) + ", real time against offline").c_str());
    }
}
BENCHMARK(BM_KitModeHostRealtime)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

void BM_KitModeHostMoved(benchmark::State& state)
{
    test::processRoot();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    startHostTimerThread();
    const Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const auto moved = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::vector<Note> first = render(s, 512, true, kLead);
        const std::vector<Note> second = render(s, 512, true, kLead + moved);
        compare(state, first, second, ("offline, the groove moved " + std::to_string(moved) + " samples").c_str());
    }
}
BENCHMARK(BM_KitModeHostMoved)->Arg(54240)->Arg(122880)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
