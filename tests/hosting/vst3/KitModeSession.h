#pragma once
// Kit mode as a DAW session holds it, for the VST3 battery and the host-timing bench: the
// shipped separator and kit model in the plug-in's models folder, a project in Kit mode with a
// kit of GMRockKit's samples in every lane, and a groove of ForzeeStereo's samples (a kit no
// model was trained or tuned on) at 48 kHz.
#include "HostHarness.h"
#include "ProjectState.h"

#include "format/instruments/KitsFromSamples.h"
#include "processor/block/DrumTrackRig.h"
#include "runtime/Paths.h"
#include "support/DefaultNoteLanes.h"
#include "support/HeldOutKit.h"
#include "support/TestEnv.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace kv6::hosting {

struct KitModeSession {
    std::array<std::vector<float>, 2> groove;
    juce::MemoryBlock project;  // Kit mode, a kit in every lane
    bool kitsMissing = false;   // hydrogen-drumkits is not installed
    std::string error;          // what else went wrong; empty when the session is whole
};

// 120 bpm, 16 beats after half a second of silence: kicks on 1 and 3, snares on 2 and 4,
// closed hats on the eighths, a crash on each bar's first beat. The host's message thread;
// allocates; writes the models folder and the kits into the process's folders.
inline KitModeSession makeKitModeSession()
{
    KitModeSession out;
    const juce::File heldOut = test::heldOutKitFolder();
    const juce::File lanes = test::heldOutKitFolder("GMRockKit");
    if (!heldOut.isDirectory() || !lanes.isDirectory()) {
        out.kitsMissing = true;
        out.error = "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
        return out;
    }
    const auto sample = [&](const char* name) { return test::readKitSample(heldOut.getChildFile(name)); };
    const juce::AudioBuffer<float> kick = sample("Kick-3.wav"), snare = sample("Snare-3.wav"),
                                   hat = sample("HiHatClosed-2.wav"), crash = sample("Crash18-2.wav");
    constexpr std::int64_t kBeat = 24000, kLead = 24000;
    const auto frames = static_cast<std::size_t>(kLead + 17 * kBeat);
    out.groove = {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const auto add = [&](const juce::AudioBuffer<float>& s, std::int64_t at, float gain) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < s.getNumSamples() && kLead + at + i < static_cast<std::int64_t>(frames); ++i)
                out.groove[static_cast<std::size_t>(ch)][static_cast<std::size_t>(kLead + at + i)] +=
                    gain * s.getSample(std::min(ch, s.getNumChannels() - 1), i);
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
    auto plugin = host.instantiate(48000.0, 512);
    if (plugin == nullptr) {
        out.error = "the built VST3 gave no instance";
        return out;
    }
    auto [blank, model] = projectOf(*plugin);
    for (auto& p : model->params)
        if (p.id == "input.mode")
            p.value = 2.0f;  // Kit
    const char* files[6] = {"Kick-Hard.wav", "Snare-Hard.wav", "HatClosed-Hard.wav",
                            "Tom1-Hard.wav", "Ride-Hard.wav",  "Crash-Hard.wav"};
    const std::string dir = test::makeTempDir("kit-mode-kits");
    for (int k = 0; k < 6; ++k) {
        const juce::AudioBuffer<float> s = test::readKitSample(lanes.getChildFile(files[k]));
        lib::ImportOptions o;
        o.kitName = o.fileStem = "lane" + std::to_string(k);
        o.drumClass = static_cast<std::uint8_t>(k);
        o.dynamicGroups = 1;
        const lib::WriteZemResult r = lib::writeZemFromSamples(
            {drumrig::recording(o.kitName, std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumSamples()))},
            dir, o);
        if (!r.ok) {
            out.error = r.error;
            return out;
        }
        model->zemLanes[static_cast<std::size_t>(k)] = {1, r.path, 0};
    }
    out.project = hostStateOf(*model, blank);
    return out;
}

// What a render kept.
struct SessionRender {
    std::vector<std::uint8_t> noteBytes;  // note, velocity, place (8 bytes) per note-on
    std::vector<std::array<std::int64_t, 2>> notes;  // note number, place
    std::array<int, 6> lanes{};           // note-ons per lane
    std::vector<float> left, right;
    int latency = 0;
};

// A fresh instance restored from `state` renders `lead` frames of silence, the groove and
// the latency's tail in `block`-frame blocks at `rate` (the groove's frames as they are) on
// a thread of its own while this (the host's message) thread runs its messages, as a DAW's
// bounce does: offline at once, or in real time paced at the wall clock. Allocates.
inline SessionRender renderSession(const juce::MemoryBlock& state, const std::array<std::vector<float>, 2>& groove,
                                   int block, bool offline, std::size_t lead = 0, double rate = 48000.0)
{
    const double kRate = rate;
    SessionRender out;
    Host host;
    auto plugin = host.instantiate(kRate, block);
    if (plugin == nullptr)
        return out;
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    plugin->setNonRealtime(offline);
    plugin->prepareToPlay(kRate, block);
    const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(2, channels), block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        const std::size_t total = lead + groove[0].size() + 28000;  // Kit mode's latency and a tail
        const auto n = static_cast<std::size_t>(block);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < total; at += n) {
            if (!offline)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at) / kRate));
            buffer.clear();
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < n; ++i)
                    if (at + i >= lead && at + i - lead < groove[0].size())
                        buffer.setSample(ch, static_cast<int>(i), groove[static_cast<std::size_t>(ch)][at + i - lead]);
            plugin->processBlock(buffer, midi);
            out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
            out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + block);
            for (const juce::MidiMessageMetadata meta : midi)
                if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn()) {
                    const auto place = static_cast<std::int64_t>(at) + meta.samplePosition;
                    out.noteBytes.push_back(static_cast<std::uint8_t>(m.getNoteNumber()));
                    out.noteBytes.push_back(m.getVelocity());
                    for (int b = 0; b < 8; ++b)
                        out.noteBytes.push_back(static_cast<std::uint8_t>(place >> (8 * b)));
                    out.notes.push_back({m.getNoteNumber(), place});
                    if (const int lane = test::laneOfDefaultNote(m.getNoteNumber()); lane >= 0)
                        ++out.lanes[static_cast<std::size_t>(lane)];
                }
        }
        done.store(true);
    });
    pumpUntil([&] { return done.load(); }, 600000);
    renderer.join();
    out.latency = plugin->getLatencySamples();
    plugin->releaseResources();
    return out;
}

}  // namespace kv6::hosting
