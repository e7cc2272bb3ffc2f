// A loaded take re-detected from the edit page finds what its load found: a snare mic
// with its own soft strokes and a hi-hat's bleed between the backbeats, loaded into a
// standalone processor; RE-DETECT at the default line, and the line dragged down and
// taken back to the default, give the load's hits, bleed dropped and soft strokes kept.
// (The re-detect once replayed the stored analysis frames, where nothing tells the
// lane's drum from another's: at the default line it kept the bleed the load dropped.)
#include "processor/block/DrumTrackRig.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"

#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapSession.h"
#include "audio/engine/RenderEngine.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/panels/PanelCommands.h"
#include "ui/session/SessionBackend.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::redetecttake {
namespace {

constexpr int kBlock = 256;
constexpr std::int64_t kFrames = 288000;  // 6 s at 48 kHz
constexpr std::int64_t kEvery = 28800;    // a backbeat every 0.6 s

// A snare stroke: a 210 Hz tone and its rattle (noise, the same every stroke) dying
// away within half a second.
std::vector<float> snare(float peak)
{
    std::vector<float> v(24000);
    std::uint32_t seed = 4242u;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / drumrig::kRate;
        const double fade = std::min(1.0, static_cast<double>(v.size() - 1 - i) / 480.0);
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        v[i] = static_cast<float>(peak * fade * std::exp(-t / 0.06) *
                                  (0.6 * std::cos(2.0 * 3.14159265358979 * 210.0 * t) + 0.4 * noise));
    }
    return v;
}

// 10 ms of decaying noise, the same every time: a hi-hat's bleed, nothing like the snare.
std::vector<float> hatBleed(float peak)
{
    std::vector<float> v(480);
    std::uint32_t seed = 12345u;
    for (std::size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = peak * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * std::exp(-static_cast<float>(i) / 96.0f);
    }
    return v;
}

void add(std::vector<float>& take, std::int64_t at, const std::vector<float>& sound)
{
    for (std::size_t i = 0; i < sound.size() && at + static_cast<std::int64_t>(i) < kFrames; ++i)
        take[static_cast<std::size_t>(at) + i] += sound[i];
}

class RedetectTake : public kv6::test::ProcessorFixture {
protected:
    juce::File dir{kv6::test::makeTempDir("redetect-take")};
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    map::MapSession* session = nullptr;
    int lane = 0;
    std::unique_ptr<ui::edit::SessionBackend> backend;
    ui::edit::EditViewModel model;

    std::vector<std::int64_t> frames()
    {
        std::vector<std::int64_t> out;
        for (const map::MapHit& h : session->mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
            out.push_back(h.frame);
        return out;
    }
    // The take: backbeats at 0 and -3 dB, a soft stroke of the same snare 20 dB under
    // 0.3 s after every third, and the hi-hat's bleed 16 dB under 0.45 s after each (the
    // snare has died away by 30 dB and more by then). Returns the soft strokes' count.
    int writeTake(const juce::File& file)
    {
        std::vector<float> take(static_cast<std::size_t>(kFrames), 0.0f);
        int soft = 0;
        for (std::int64_t at = 4800, i = 0; at + kEvery <= kFrames; at += kEvery, ++i) {
            add(take, at, snare(i % 2 == 0 ? 0.9f : 0.64f));
            add(take, at + 21600, hatBleed(0.14f));
            if (i % 3 == 1) {
                add(take, at + 14400, snare(0.09f));
                ++soft;
            }
        }
        juce::AudioBuffer<float> audio(1, static_cast<int>(take.size()));
        audio.copyFrom(0, 0, take.data(), static_cast<int>(take.size()));
        EXPECT_TRUE(kv6::test::writeWav(file, audio, drumrig::kRate, 24));
        return soft;
    }
    // A standalone processor in Drum mode, its lanes' settings set by `before`, loads the
    // take; `lane` is the lane that got hits.
    template <typename Before>
    void load(const juce::File& file, Before&& before)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        p = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p, "input.mode", 1.0f);
        p->prepareToPlay(drumrig::kRate, kBlock);
        before(*p);
        kv6::test::pumpFor(50);
        clickkit::loadIntoLane(*p, 0, drumrig::writeKit(dir.getFullPathName().toStdString()));
        standalone::StandaloneWorkflow& room = p->standaloneWorkflow();
        ASSERT_EQ(p->standaloneLoadFile(file), "");
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning; }, 60000));
        session = &Access::services(*p).trackMap;
        ASSERT_NO_FATAL_FAILURE(settle());
        while (lane < 5 && session->mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.empty())
            ++lane;
    }
    // The edit page's model on the loaded lane, through a session backend.
    void openEditPage()
    {
        backend = std::make_unique<ui::edit::SessionBackend>(*session, &Access::engine(*p).renderEngine);
        model.attachBackend(backend.get());
        model.viewMode = 1;
        model.selectedLane = lane;
    }
    // RE-DETECT over the whole take at the lane's settings.
    void redetect()
    {
        auto cmd = std::make_unique<ui::edit::cmds::RedetectCmd>();
        cmd->lane = static_cast<std::uint8_t>(lane);
        cmd->start = 0;
        cmd->end = kFrames;
        cmd->settings = ui::edit::cmds::redetectSettingsFrom(*backend);
        std::unique_ptr<ui::edit::EditCmdBase> owned = std::move(cmd);
        model.run(owned, true, "Re-detect");
    }
    // Waits for the runs a re-detect may start on the lane's audio.
    void settle()
    {
        ASSERT_TRUE(kv6::test::pumpUntil(
            [&] { return session->currentJob[static_cast<std::size_t>(lane)] == nullptr && session->reanalysisRunning == 0; },
            60000));
        kv6::test::pumpFor(50);
    }
};

TEST_F(RedetectTake, ReDetectAndTheLineTakenBackGiveTheLoadsHitsOverBleed)
{
    const juce::File file = dir.getChildFile("Snare mic.wav");
    const int soft = writeTake(file);
    ASSERT_NO_FATAL_FAILURE(load(file, [](Kolvaren6AudioProcessor&) {}));
    const std::vector<std::int64_t> loaded = frames();
    const int backbeats = static_cast<int>((kFrames - 4800) / kEvery);
    EXPECT_EQ(static_cast<int>(loaded.size()), backbeats + soft)
        << "the load: backbeats and soft strokes, no bleed: " << testing::PrintToString(loaded);

    openEditPage();
    {
        redetect();
        EXPECT_EQ(frames(), loaded) << "right after RE-DETECT";
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(frames(), loaded) << "RE-DETECT at the default line";
    }
    // The line dragged down to -40 dB, then taken back (its Undo).
    {
        auto command = std::make_unique<ui::edit::cmds::DetectionCmd>();
        command->before = backend->audioMap().detection;
        command->after = command->before;
        command->after.mapThreshold = std::pow(10.0f, -40.0f / 20.0f);
        std::unique_ptr<ui::edit::EditCmdBase> step = std::move(command);
        model.run(step, true, "Detection threshold");
        ASSERT_NE(step, nullptr);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_GT(frames().size(), loaded.size()) << "the line at -40 dB admits the bleed";
        ASSERT_TRUE(step->undo(model));
        EXPECT_EQ(frames(), loaded) << "right after the line's Undo";
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(frames(), loaded) << "the line back at its default";
    }
    model.attachBackend(nullptr);
}

// The lane's input section on (the gate above the soft strokes, a pre-EQ boost, the
// pre-shaper's attack): the load scans through it, and so does RE-DETECT: exactly the
// load's hits, the soft strokes gated away. (The load once read the raw audio: it kept
// them, while the re-detect dropped them.)
TEST_F(RedetectTake, ReDetectThroughTheLanesInputSectionGivesTheLoadsHits)
{
    const juce::File file = dir.getChildFile("Snare mic.wav");
    writeTake(file);
    ASSERT_NO_FATAL_FAILURE(load(file, [](Kolvaren6AudioProcessor& processor) {
        setParameter(processor, "snare.gate.on", 1.0f);
        setParameter(processor, "snare.gate.thresh", -10.0f);
        setParameter(processor, "snare.preeq.on", 1.0f);
        setParameter(processor, "snare.eq.pre.b3.gain", 6.0f);
        setParameter(processor, "snare.preshaper.on", 1.0f);
        setParameter(processor, "snare.preshaper.attack", 50.0f);
    }));
    const std::vector<std::int64_t> loaded = frames();
    EXPECT_EQ(static_cast<int>(loaded.size()), static_cast<int>((kFrames - 4800) / kEvery))
        << "the load through the gate: the backbeats only: " << testing::PrintToString(loaded);

    openEditPage();
    redetect();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(frames(), loaded) << "RE-DETECT through the input section";
    model.attachBackend(nullptr);
}

}  // namespace
}  // namespace kv6::redetecttake
