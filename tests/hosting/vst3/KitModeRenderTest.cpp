// Kit mode as a DAW renders a stereo drum mix through JUCE's VST3 host: the shipped
// separator and kit model in the plug-in's models folder, a kit of GMRockKit's samples in
// every lane, a groove of ForzeeStereo's samples (a kit no model was trained or tuned on)
// at 48 kHz. Offline, two fresh instances restored from the same project give the same
// note-ons and the same output, sample for sample (the stem worker's timing once made every
// render differ).
#include "HostHarness.h"
#include "ProjectState.h"

#include "processor/block/DrumTrackRig.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/Paths.h"
#include "support/DefaultNoteLanes.h"
#include "support/HeldOutKit.h"
#include "support/TestEnv.h"

#include <array>
#include <atomic>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace kv6::hosting {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct Render {
    std::vector<std::uint8_t> noteBytes;  // note, velocity, place (8 bytes) per note-on
    std::array<int, 6> lanes{};           // note-ons per lane
    std::vector<float> left, right;
    int latency = 0;
};

class KitModeRender : public HostFixture {
protected:
    std::array<std::vector<float>, 2> groove;
    juce::MemoryBlock project;  // Kit mode, a kit in every lane

    void SetUp() override
    {
        HostFixture::SetUp();
        const juce::File heldOut = test::heldOutKitFolder();
        const juce::File lanes = test::heldOutKitFolder("GMRockKit");
        if (!heldOut.isDirectory() || !lanes.isDirectory())
            GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";

        // 120 bpm, 16 beats after half a second of silence: kicks on 1 and 3, snares on 2
        // and 4, closed hats on the eighths, a crash on each bar's first beat.
        const auto sample = [&](const char* name) { return test::readKitSample(heldOut.getChildFile(name)); };
        const juce::AudioBuffer<float> kick = sample("Kick-3.wav"), snare = sample("Snare-3.wav"),
                                       hat = sample("HiHatClosed-2.wav"), crash = sample("Crash18-2.wav");
        constexpr std::int64_t kBeat = 24000, kLead = 24000;
        const auto frames = static_cast<std::size_t>(kLead + 17 * kBeat);
        groove = {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
        const auto add = [&](const juce::AudioBuffer<float>& s, std::int64_t at, float gain) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < s.getNumSamples() && kLead + at + i < static_cast<std::int64_t>(frames); ++i)
                    groove[static_cast<std::size_t>(ch)][static_cast<std::size_t>(kLead + at + i)] +=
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
        auto plugin = host.instantiate(kRate, kBlock);
        ASSERT_NE(plugin, nullptr);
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
            ASSERT_TRUE(r.ok) << r.error;
            model->zemLanes[static_cast<std::size_t>(k)] = {1, r.path, 0};
        }
        project = hostStateOf(*model, blank);
    }

    // A fresh instance restored from the project (in `mode`: 1 Drum, 2 Kit), rendering the
    // groove and the latency's tail offline in 512-frame blocks.
    Render render(float mode)
    {
        Render out;
        Host host;
        auto plugin = host.instantiate(kRate, kBlock);
        if (plugin == nullptr)
            return out;
        auto model = modelOf(project);
        for (auto& p : model->params)
            if (p.id == "input.mode")
                p.value = mode;
        const juce::MemoryBlock state = hostStateOf(*model, project);
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(kRate, kBlock);
        const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        juce::AudioBuffer<float> block(std::max(2, channels), kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        // The render runs on a thread of its own while this (the host's message) thread
        // runs its messages, as a DAW's offline bounce does.
        std::atomic<bool> done{false};
        std::thread renderer([&] {
            const std::size_t total = groove[0].size() + 28000;  // Kit mode's latency and a tail
            for (std::size_t at = 0; at < total; at += kBlock) {
                block.clear();
                midi.clear();
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlock && at + static_cast<std::size_t>(i) < groove[0].size(); ++i)
                        block.setSample(ch, i, groove[static_cast<std::size_t>(ch)][at + static_cast<std::size_t>(i)]);
                plugin->processBlock(block, midi);
                out.left.insert(out.left.end(), block.getReadPointer(0), block.getReadPointer(0) + kBlock);
                out.right.insert(out.right.end(), block.getReadPointer(1), block.getReadPointer(1) + kBlock);
                for (const juce::MidiMessageMetadata meta : midi)
                    if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn()) {
                        const auto place = static_cast<std::int64_t>(at) + meta.samplePosition;
                        out.noteBytes.push_back(static_cast<std::uint8_t>(m.getNoteNumber()));
                        out.noteBytes.push_back(m.getVelocity());
                        for (int b = 0; b < 8; ++b)
                            out.noteBytes.push_back(static_cast<std::uint8_t>(place >> (8 * b)));
                        if (const int lane = test::laneOfDefaultNote(m.getNoteNumber()); lane >= 0)
                            ++out.lanes[static_cast<std::size_t>(lane)];
                    }
            }
            done.store(true);
        });
        pumpUntil([&] { return done.load(); }, 120000);
        renderer.join();
        out.latency = plugin->getLatencySamples();
        plugin->releaseResources();
        return out;
    }
};

TEST_F(KitModeRender, OfflineTwiceGivesTheSameBytes)
{
    const Render first = render(2.0f), second = render(2.0f);
    ASSERT_FALSE(first.left.empty());
    EXPECT_GT(first.latency, preparedLatency(kRate)) << "Kit mode reports the separator's latency";
    EXPECT_GT(first.lanes[0], 0) << "the kicks play on the kick lane";
    EXPECT_GT(first.lanes[1], 0) << "the snares play on the snare lane";
    EXPECT_EQ(first.noteBytes, second.noteBytes) << first.noteBytes.size() / 10 << " and " << second.noteBytes.size() / 10
                                                 << " note-ons";
    EXPECT_TRUE(first.left == second.left && first.right == second.right) << "the output differs between the renders";
}

}  // namespace
}  // namespace kv6::hosting
