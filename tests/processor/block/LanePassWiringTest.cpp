// A processor with a kit loaded into lane 0 through its own kit-load road
// plays a click track in Drum mode: the preparation wires the six-lane pass,
// the block render hands the input lane its input, the lane finds each click
// and its chain starts a voice of the kit's sample for each.
#include "processor/block/ClickKit.h"
#include "analysis/detect/DrumTrack.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/chain/LaneChainState.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/voices/LayerChoice.h"
#include "support/RealtimeProbe.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

// Plays `in` through the processor in blocks of kBlock on both input channels.
// After each block, still under the callback lock, `each` gets the block's
// position, the block's buffer and lane 0's hit list. Returns lane 0's output.
template <class Each>
std::vector<float> playLaneZero(Kolvaren6AudioProcessor& p, const std::vector<float>& in, Each&& each)
{
    const render::RenderEngine& engine = Access::engine(p).renderEngine;
    return clickkit::playLane(p, in, 0, [&](std::size_t at, const juce::AudioBuffer<float>& buffer) {
        each(at, buffer, engine.engineRecord->lanes[0].hits);
    });
}

class PassWiring : public kv6::test::ProcessorFixture {
protected:
std::unique_ptr<Kolvaren6AudioProcessor> preparedWithKit(const std::string& dir)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = clickkit::writeKit(dir);
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(kRate, kBlock);
    clickkit::loadIntoLane(*p, 0, kit);
    return p;
}
};

TEST_F(PassWiring, PreparationWiresEveryLaneAndTheKitLoadBindsLaneZero)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("wiring"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    ASSERT_NE(engine.engineRecord, nullptr);
    const prepare::PassWiring& w = *engine.passWiring;
    const render::EngineRecord& pass = *engine.engineRecord;
    EXPECT_EQ(w.maxBlock, kBlock);
    EXPECT_EQ(pass.engineActive, 1);
    for (std::size_t k = 0; k < render::kPassLanes; ++k) {
        EXPECT_EQ(pass.laneEngines[k], &engine.lanes[k]) << k;
        EXPECT_EQ(pass.slots[k], &engine.lanes[k].handover) << k;
        EXPECT_NE(pass.laneOutputs[k][0], nullptr) << k;
        EXPECT_NE(pass.directOuts[k][0], nullptr) << k;
        EXPECT_EQ(engine.lanes[k].chain.maxBlock, kBlock) << k;
        ASSERT_NE(w.lanes[k].engine, nullptr) << k;
        EXPECT_NE(w.lanes[k].engine->production, nullptr) << k;
    }
    const Instrument* inst = engine.kitCells->lanes[0].load();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(w.lanes[0].boundTo, inst);
    EXPECT_EQ(pass.inlineEngines[0], w.lanes[0].engine.get());
    ASSERT_NE(w.lanes[0].engine->instrument, nullptr);
    EXPECT_EQ(w.lanes[0].engine->instrument->sampleCount, 1);
    EXPECT_EQ(w.lanes[0].engine->instrument->samples[0].outputLength, static_cast<std::int64_t>(kSampleFrames));
    // The lane's own render state carries the kit's binding for its entries' peer calls.
    EXPECT_EQ(engine.lanes[0].render.peer.instrument, inst);
    EXPECT_EQ(engine.lanes[0].render.peer.kitIdentity, voices::kitIdentity(inst));
    EXPECT_NE(engine.lanes[0].render.peer.kitIdentity, 0u);
    EXPECT_EQ(engine.lanes[1].render.peer.instrument, nullptr);
    EXPECT_EQ(w.inputLane.load(), 0) << "the first kit load makes lane 0 the input lane";
    for (std::size_t k = 1; k < render::kPassLanes; ++k)
        EXPECT_EQ(pass.inlineEngines[k], nullptr) << "lane " << k << " has no kit";
    // Drum mode looks ahead 80 ms.
    EXPECT_EQ(w.laneLatency, static_cast<std::int64_t>(kRate) * 3528 / 44100);
}

TEST_F(PassWiring, ClickTrackGivesAHitAndAVoiceOfTheKitSamplePerClick)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("click"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    const std::int64_t latency = engine.passWiring->laneLatency;

    // One second with a click every 250 ms over a faint noise floor.
    const std::vector<std::size_t> clicks{12000, 24000, 36000};
    const test::DrumTrack drums = test::makeDrumTrack(kRate, 1.0, {{0.25, test::Drum::Kick, 0.9f}, {0.5, test::Drum::Kick, 0.9f}, {0.75, test::Drum::Kick, 0.9f}});
    const std::vector<float>& track = drums.samples;
    const std::size_t frames = track.size();

    const std::size_t total = frames + static_cast<std::size_t>(latency) + 4096;
    std::vector<float> in(total, 0.0f), outL(total, 0.0f);
    std::copy(track.begin(), track.end(), in.begin());
    std::vector<std::int64_t> hits;
    const std::vector<float> laneL =
        playLaneZero(*p, in, [&](std::size_t at, const juce::AudioBuffer<float>& out, const render::LaneHitList& list) {
            std::copy(out.getReadPointer(0), out.getReadPointer(0) + kBlock, outL.begin() + static_cast<std::ptrdiff_t>(at));
            for (std::int32_t i = 0; i < list.count; ++i)
                hits.push_back(list.entries[static_cast<std::size_t>(i)].hit.hitPosition);
        });

    // The input lane found every click, within a millisecond of its start.
    ASSERT_EQ(hits.size(), clicks.size());
    for (std::size_t i = 0; i < clicks.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i]), static_cast<double>(clicks[i]), kRate / 1000) << i;

    // Each hit starts a voice of the kit's sample in the lane's chain, and the
    // lane's output pair and the main pair sound after it.
    const render::LayerEngine& layer = *engine.passWiring->lanes[0].engine;
    EXPECT_EQ(layer.hitsTriggered, clicks.size());
    for (const std::int64_t hit : hits) {
        float peak = 0.0f, mainPeak = 0.0f;
        for (std::int64_t i = hit; i < hit + latency + static_cast<std::int64_t>(kSampleFrames); ++i) {
            peak = std::max(peak, std::fabs(laneL[static_cast<std::size_t>(i)]));
            mainPeak = std::max(mainPeak, std::fabs(outL[static_cast<std::size_t>(i)]));
        }
        EXPECT_GT(peak, 0.05f) << "hit at " << hit;
        EXPECT_GT(mainPeak, 0.05f) << "hit at " << hit;
    }
}

// The kit's one sample as the instrument holds it (16-bit, unresampled).
std::vector<double> kitSampleValues()
{
    const fmt::SampleAudio a = kitSample();
    std::vector<double> v(static_cast<std::size_t>(a.frames));
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto q = static_cast<std::int16_t>(static_cast<std::uint16_t>(a.pcm[2 * i]) |
                                                 (static_cast<std::uint16_t>(a.pcm[2 * i + 1]) << 8));
        v[i] = q / 32768.0;
    }
    return v;
}

// The acceptance test of the input lane: each click comes out as the kit's
// sample with its frame 0 at the click's hit position plus the lane's output
// delay, exactly, and silence before. In both modes the look-ahead exceeds the
// detection delay (in Live mode by the short window over the detector's hold),
// so the hit waits and the whole sample sounds from its frame 0.
TEST_F(PassWiring, EachClickSoundsAsTheKitSampleAtTheClickPlusTheLanesDelay)
{
    struct Case {
        const char* what;
        float inputMode;
    };
    const Case cases[] = {{"Drum", 1.0f}, {"Live", 0.0f}};
    const std::vector<double> sample = kitSampleValues();
    const auto sampleFrames = static_cast<std::int64_t>(sample.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = clickkit::writeKit(kv6::test::makeTempDir("exact"));
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", c.inputMode);
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, kit);
        render::RenderEngine& engine = Access::engine(*p).renderEngine;
        ASSERT_NE(engine.passWiring, nullptr);
        const std::int64_t latency = engine.passWiring->laneLatency;

        const std::vector<std::size_t> clicks{12000, 24000, 36000};
        const std::size_t total = 48000 + static_cast<std::size_t>(latency) + 4096;
        std::vector<float> in(total, 0.0f);
        for (const std::size_t at : clicks)
            addClick(in, at);
        struct Start {
            std::int64_t at;  // output sample the voice starts at
            detect::HitRecord hit;
        };
        std::vector<Start> starts;
        const std::vector<float> laneL =
            playLaneZero(*p, in, [&](std::size_t at, const juce::AudioBuffer<float>&, const render::LaneHitList& list) {
                for (std::int32_t i = 0; i < list.count; ++i) {
                    const detect::HitEntry& e = list.entries[static_cast<std::size_t>(i)];
                    starts.push_back({static_cast<std::int64_t>(at) + e.offset, e.hit});
                }
            });
        ASSERT_EQ(starts.size(), clicks.size());
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const Start& s = starts[k];
            SCOPED_TRACE(testing::Message() << "click " << k << " hit at " << s.hit.hitPosition << " starts at " << s.at);
            EXPECT_NEAR(static_cast<double>(s.hit.hitPosition), static_cast<double>(clicks[k]), kRate / 1000);
            // Frame 0 of the sample sits at the hit plus the lane's delay.
            const double frame0 = static_cast<double>(s.at) - s.hit.lateBy + s.hit.alignFraction;
            EXPECT_NEAR(frame0, static_cast<double>(s.hit.hitPosition + latency), 1e-3);
            EXPECT_EQ(s.hit.lateBy, 0) << "the voice skips nothing";
            EXPECT_EQ(s.at, s.hit.hitPosition + latency);
            EXPECT_EQ(s.hit.alignFraction, 0.0f);
            // Silence from the hit until the voice starts.
            for (std::int64_t i = s.hit.hitPosition; i < s.at; ++i)
                ASSERT_EQ(laneL[static_cast<std::size_t>(i)], 0.0f) << "output sample " << i;
            // Then the sample, scaled, in place: fit the gain, then every
            // sample frame matches.
            const std::int64_t first = s.at;
            const auto origin = static_cast<std::int64_t>(std::llround(frame0));
            double dot = 0.0, norm = 0.0;
            for (std::int64_t i = first; i < origin + sampleFrames; ++i) {
                dot += laneL[static_cast<std::size_t>(i)] * sample[static_cast<std::size_t>(i - origin)];
                norm += sample[static_cast<std::size_t>(i - origin)] * sample[static_cast<std::size_t>(i - origin)];
            }
            ASSERT_GT(norm, 0.0);
            const double gain = dot / norm;
            EXPECT_GT(std::fabs(gain), 0.05);
            double worst = 0.0;
            for (std::int64_t i = first; i < origin + sampleFrames; ++i)
                worst = std::max(worst, std::fabs(laneL[static_cast<std::size_t>(i)] - gain * sample[static_cast<std::size_t>(i - origin)]));
            EXPECT_LT(worst, 1e-4 * std::fabs(gain) + 1e-6) << "gain " << gain;
            EXPECT_NEAR(laneL[static_cast<std::size_t>(s.at)], gain * sample[0], 1e-6)
                << "the first output sample is the sample's frame 0";
        }
    }
}

TEST_F(PassWiring, TheLanesLookAheadAsTheInputModeAsks)
{
    struct Case {
        float inputMode;
        std::int64_t latency;  // at 48 kHz
    };
    // Live: the short window (2 ms) over the lane detector's hold (4 ms).
    const Case cases[] = {{0.0f, 48000 * 88 / 44100 + 192}, {1.0f, 48000 * 3528 / 44100}, {2.0f, 48000 * 3528 / 44100}};
    for (const Case& c : cases) {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", c.inputMode);
        p->prepareToPlay(kRate, kBlock);
        const render::RenderEngine& engine = Access::engine(*p).renderEngine;
        ASSERT_NE(engine.passWiring, nullptr);
        EXPECT_EQ(engine.passWiring->laneLatency, c.latency) << c.inputMode;
        EXPECT_EQ(engine.passWiring->wiredMode, engine.engineMode) << c.inputMode;
        EXPECT_EQ(engine.lanes[0].chain.lookAhead[0].delay, c.latency) << c.inputMode;
        // What the host compensates and the export drops is what the lanes delay
        // by: without a kit a click comes out that much later.
        EXPECT_EQ(p->totalLatencySamples(), c.latency) << c.inputMode;
        EXPECT_EQ(p->getLatencySamples(), c.latency) << c.inputMode;
        std::vector<float> in(static_cast<std::size_t>(kRate / 8), 0.0f);
        in[1000] = 1.0f;
        std::vector<float> out(in.size(), 0.0f);
        playLaneZero(*p, in, [&out](std::size_t at, const juce::AudioBuffer<float>& b, const render::LaneHitList&) {
            std::copy(b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples(), out.begin() + static_cast<std::ptrdiff_t>(at));
        });
        const auto loudest = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_NEAR(*loudest, 1.0f, 1e-3f) << c.inputMode;
        EXPECT_EQ(loudest - out.begin(), 1000 + c.latency) << c.inputMode;
    }
}

TEST_F(PassWiring, NonFiniteInputEntersTheLanesAsSilenceAndIsCounted)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("nonfinite"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    buffer.clear();
    buffer.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample(1, 11, std::numeric_limits<float>::infinity());
    buffer.setSample(0, 12, 0.5f);
    juce::MidiBuffer midi;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }
    const prepare::PassWiring& w = *engine.passWiring;
    EXPECT_EQ(w.nonFiniteInput.load(), 2u);
    EXPECT_EQ(w.laneInput[0][10], 0.0f);
    EXPECT_EQ(w.laneInput[1][11], 0.0f);
    EXPECT_EQ(w.laneInput[0][12], 0.5f);
}

TEST_F(PassWiring, ABlockStopsReadingTheViewOfAnInstrumentItsCellNoLongerHolds)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("stale"));
    EngineCore& core = Access::engine(*p);
    render::RenderEngine& engine = core.renderEngine;
    ASSERT_NE(engine.engineRecord->inlineEngines[0], nullptr);
    std::unique_ptr<Instrument> taken;
    {
        const std::lock_guard<std::mutex> lock(core.engineMutex);
        taken = voices::takeInstrument(engine.kitCells->lanes[0]);
    }
    ASSERT_NE(taken, nullptr);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }
    const prepare::LaneVoices& lane = engine.passWiring->lanes[0];
    EXPECT_EQ(engine.engineRecord->inlineEngines[0], nullptr);
    EXPECT_EQ(lane.engine->instrument, nullptr);
    EXPECT_EQ(lane.boundTo, nullptr);
    EXPECT_EQ(engine.lanes[0].render.peer.kitIdentity, 0u);
    // Put back, the message thread binds it again.
    {
        const std::lock_guard<std::mutex> lock(core.engineMutex);
        voices::publishInstrument(engine.kitCells->lanes[0], std::move(taken));
    }
    const juce::ScopedLock lock(p->getCallbackLock());
    Access::preparation(*p).bindLaneKits();
    EXPECT_NE(engine.engineRecord->inlineEngines[0], nullptr);
    EXPECT_EQ(lane.boundTo, engine.kitCells->lanes[0].load());
    EXPECT_EQ(engine.lanes[0].render.peer.instrument, lane.boundTo);
}

// Lane 0's synth settings as the user sets them, taken over the way a settings
// change is: under the callback lock, by the lane's settings apply.
// Lane 0's synth through its host parameters; the next block's snapshot
// hands them to the lane before the lane runs.
void applySynth(Kolvaren6AudioProcessor& p, float offsetMs, std::uint8_t preEqOn = 0)
{
    const auto set = [&p](const char* id, float value) {
        auto* param = Access::params(p).parameters.getParameter(id);
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(param->convertTo0to1(value));
    };
    set("kick.synth.on", 1.0f);
    set("kick.synth.solo", 1.0f);  // the lane output is the synth alone
    set("kick.synth.offset", offsetMs);
    set("kick.preeq.on", static_cast<float>(preEqOn));
}

// A lane that plays early (a negative synth offset) sounds its synth `lead`
// samples before each kit hit and once per hit: the pre-trigger goes ahead
// and the hit, when it arrives, finds it in the trigger filter. The synth
// alone comes out exactly `lead` samples earlier than without the offset,
// and the kit hits stay where they were. A positive offset plays nothing early.
TEST_F(PassWiring, ANegativeSynthOffsetSoundsTheSynthLeadSamplesAheadOfEachHit)
{
    const std::vector<std::size_t> clicks{12000, 24000, 36000};
    struct Run {
        std::vector<float> lane;
        std::vector<std::int64_t> starts;
        render::SynthTriggerFilter filter;
    };
    const auto play = [&](float offsetMs, const char* dir) {
        Run run;
        auto p = preparedWithKit(kv6::test::makeTempDir(dir));
        render::RenderEngine& engine = Access::engine(*p).renderEngine;
        EXPECT_NE(engine.passWiring, nullptr);
        if (engine.passWiring == nullptr)
            return run;
        applySynth(*p, offsetMs);
        const std::size_t total = 220 * kBlock;  // whole blocks, past the last hit's synth
        std::vector<float> in(total, 0.0f);
        for (const std::size_t at : clicks)
            addClick(in, at);
        run.lane = playLaneZero(*p, in, [&](std::size_t at, const juce::AudioBuffer<float>&, const render::LaneHitList& list) {
            for (std::int32_t i = 0; i < list.count; ++i)
                run.starts.push_back(static_cast<std::int64_t>(at) + list.entries[static_cast<std::size_t>(i)].offset);
        });
        run.filter = engine.lanes[0].chain.synthFilter;
        return run;
    };
    const Run plain = play(0.0f, "synth-plain");
    const Run later = play(3.0f, "synth-later");
    const Run early = play(-5.0f, "synth-early");
    const std::int64_t lead = 240;  // 5 ms at 48 kHz
    ASSERT_EQ(plain.starts.size(), clicks.size());
    EXPECT_EQ(early.starts, plain.starts) << "the kit hits keep their places";
    EXPECT_EQ(later.starts, plain.starts);

    // Without a lead every hit triggers the synth itself.
    for (const Run* r : {&plain, &later}) {
        EXPECT_EQ(r->filter.pretriggersQueued, 0u);
        EXPECT_EQ(r->filter.hitsQueued, clicks.size());
    }
    // With it, one pre-trigger per hit and no second trigger.
    EXPECT_EQ(early.filter.pretriggersQueued, clicks.size());
    EXPECT_EQ(early.filter.hitsMatched, clicks.size());
    EXPECT_EQ(early.filter.hitsQueued, 0u);

    // The synth sounds from each hit on, and `lead` samples earlier with the lead.
    const std::int64_t first = plain.starts.front();
    for (std::int64_t i = 0; i < first - lead; ++i)
        ASSERT_EQ(early.lane[static_cast<std::size_t>(i)], 0.0f) << "silence before the first pre-trigger, " << i;
    EXPECT_EQ(plain.lane[static_cast<std::size_t>(first - 1)], 0.0f);
    EXPECT_NE(plain.lane[static_cast<std::size_t>(first) + 8], 0.0f) << "the synth sounds";
    for (std::size_t i = static_cast<std::size_t>(first - lead); i + lead < plain.lane.size(); ++i)
        ASSERT_EQ(early.lane[i], plain.lane[i + static_cast<std::size_t>(lead)]) << "output sample " << i;
}

// The lane front end's switches follow each settings apply: the pre-trigger
// lead from the synth offset (none in hold mode or live timing), the input
// chain from the filter settings.
TEST_F(PassWiring, TheFrontEndSwitchesFollowTheAppliedLaneSettings)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("switches"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.engineRecord, nullptr);
    render::EngineRecord& pass = *engine.engineRecord;
    const struct {
        float offsetMs;
        std::uint8_t preEq;
        bool hold;
        bool live;
        std::int32_t lead;
        std::uint8_t chainOn;
    } cases[] = {
        {-5.0f, 0, false, false, 240, 0}, {2.0f, 1, false, false, 0, 1}, {-10.0f, 1, false, false, 480, 1},
        {-10.0f, 0, true, false, 0, 0},   {-10.0f, 0, false, true, 0, 0}, {0.0f, 0, false, false, 0, 0},
    };
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offsetMs << " ms, pre eq " << int(c.preEq) << ", hold " << c.hold
                                        << ", live " << c.live);
        applySynth(*p, c.offsetMs, c.preEq);
        const juce::ScopedLock lock(p->getCallbackLock());
        pass.holds[0].holdMode = c.hold ? 1 : 0;
        pass.stacks[0].settings.liveTiming = c.live ? 1 : 0;
        buffer.clear();
        p->processBlock(buffer, midi);
        EXPECT_EQ(pass.fronts[0].pretriggerLead, c.lead);
        EXPECT_EQ(pass.fronts[0].inputChainOn, c.chainOn);
        EXPECT_EQ(engine.engineRecord->inlineEngines[0]->production->pretriggerLead, c.lead)
            << "hit production plays as early";
    }
}

// A stack slot's mode the wiring sets reaches the lane's stack layers at the
// next block, with nothing else moved: the lane applies its settings again
// though its record stands.
TEST_F(PassWiring, AStackSlotsNewModeReachesTheLanesStackLayersAtTheNextBlock)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("slotmode"));
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    const auto block = [&] {
        buffer.clear();
        p->processBlock(buffer, midi);
    };
    block();
    block();
    constexpr int kLane = 1, kEntry = 5;
    LaneEngine& lane = engine.lanes[kLane];
    ASSERT_TRUE(detect::laneSettingsSettled(lane));
    for (const std::uint8_t mode : {std::uint8_t{2}, std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            prepare::setStackedMode(engine, kLane, kEntry, mode);
            prepare::bindStackedVoices(engine, kLane, kEntry);
        }
        EXPECT_EQ(lane.handover.slots[kEntry].mode, mode);
        block();
        EXPECT_EQ(lane.chain.stackSelect[kEntry].layerMode, mode);
        EXPECT_TRUE(detect::laneSettingsSettled(lane));
    }
}

// The lane's peak windows are as long as its detector's timing makes them,
// which follows the prepared block: a different block, different windows.
TEST_F(PassWiring, ThePeakWindowsTakeTheirLengthFromTheLaneDetector)
{
    std::vector<std::int32_t> lengths;
    for (const int block : {64, 256}) {
        SCOPED_TRACE(block);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = clickkit::writeKit(kv6::test::makeTempDir("windows"));
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);
        p->prepareToPlay(kRate, block);
        clickkit::loadIntoLane(*p, 0, kit);
        render::RenderEngine& engine = Access::engine(*p).renderEngine;
        ASSERT_NE(engine.engineRecord, nullptr);
        applySynth(*p, 0.0f, 1);  // a pre equaliser runs the input chain, which fills the windows
        const std::int32_t length = engine.lanes[0].render.detector.preset.windowLength;
        ASSERT_GT(length, 0);
        const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        const int blocks = 40;
        for (int b = 0; b < blocks; ++b) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(ch, i, 0.1f * std::sin(0.01f * static_cast<float>(b * block + i)));
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        const render::PeakWindowRing& ring = engine.engineRecord->fronts[0].peaks;
        EXPECT_EQ(ring.windowLength, length);
        EXPECT_EQ(ring.written, blocks * block / length);
        EXPECT_EQ(ring.openFill, blocks * block % length);
        lengths.push_back(length);
    }
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_NE(lengths[0], lengths[1]);
}

// The voice view carries the selection's sample numbers as the instrument
// holds them (from 1) and the resident heads.
// The map session's engine rebuild reaches the lanes through the hook the
// preparation installs: a committed map in Kit input becomes the published
// triggers of lane 0's kit, the blocks that follow pass the analysis slot so a
// replaced analysis can be freed, and a lane setting changed in the host
// reaches the rebuild through the poll.
TEST_F(PassWiring, TheSessionsRebuildPublishesTheCommittedMapsTriggersToTheBlocks)
{
    auto p = preparedWithKit(kv6::test::makeTempDir("rebuild"));
    map::MapSession& s = Access::services(*p).trackMap;
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_TRUE(s.engineRebuildHook);
    s.fullKit = 1;
    s.mapSuppression = 0;
    const std::vector<std::int64_t> onsets{12000, 30000, 51000};
    for (const std::int64_t onset : onsets) {
        map::MapHit h;
        h.frame = onset + 1000;
        h.level = 0.8f;
        h.onsetIndex = 2303 - 1000;
        s.mapSet.lanes[0].hits.push_back(h);
    }
    const std::uint64_t published = s.rebuildCount;
    s.rebuildEngine(1, 0, 1);
    EXPECT_EQ(s.rebuildCount, published + 1);
    const map::LaneAnalysis* a = engine.stage.analysisSlot.current.load();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->triggers[0].size(), onsets.size());
    EXPECT_EQ(a->instruments[0], engine.kitCells->lanes[0].load());
    // Each trigger starts the kit's sample so that the sample's own onset meets
    // the hit's, later by the latency the lanes share.
    const std::int64_t lead = onsets[0] - a->triggers[0][0].startKey();
    EXPECT_GT(a->commonLatency, 0);
    EXPECT_LE(std::abs(lead + a->commonLatency), 64);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const map::TriggerRecord& t = a->triggers[0][i];
        EXPECT_EQ(t.frame, onsets[i] + 1000);
        EXPECT_EQ(t.sample, 1);
        EXPECT_EQ(onsets[i] - t.startKey(), lead) << i;
    }

    // The next rebuild retires this analysis (with those of the preparation and
    // the kit load before it); two blocks later they may go.
    map::AnalysisSlot& slot = engine.stage.analysisSlot;
    const std::size_t retired = slot.retired.entries.size();
    s.rebuildEngine(1, 0, 1);
    ASSERT_EQ(slot.retired.entries.size(), retired + 1);
    EXPECT_EQ(slot.retired.freePassed(slot.epoch.load()), 0u);
    playLaneZero(*p, std::vector<float>(2 * kBlock, 0.0f), [](auto, auto&, auto&) {});
    EXPECT_EQ(slot.retired.freePassed(slot.epoch.load()), retired + 1);

    // What the blocks above left for the poll's settings check (on a slow machine the lanes'
    // collected settings can differ from the stored ones after them) lands first, so the
    // count below is the alignment change's alone.
    Access::pollRoom(*p).tick();
    // "align.mode" of the kick lane changed in the host: the poll's settings check stores it and rebuilds.
    setParameter(*p, "kick.align.mode", 1.0f);
    const std::uint64_t before = s.rebuildCount;
    Access::pollRoom(*p).tick();
    EXPECT_EQ(s.laneSettings[0].simpleAlign, 1);
    EXPECT_EQ(s.rebuildCount, before + 1);
    Access::pollRoom(*p).tick();  // unchanged: no rebuild
    EXPECT_EQ(s.rebuildCount, before + 1);
}

TEST(VoiceView, CarriesTheSelectionAndTheResidentHeads)
{
    struct Case {
        std::vector<std::int32_t> ids;
        std::uint8_t valid;
        std::vector<std::int32_t> expected;  // empty with no selection
    };
    const Case cases[] = {
        {{1, 3, 2}, 1, {1, 3, 2}},
        {{2}, 1, {2}},
        {{1, 2}, 0, {}},  // no valid table: no selection
    };
    for (const Case& c : cases) {
        Instrument inst;
        inst.sampleCount = 3;
        inst.samples.resize(3);
        inst.samples[1].channels = 2;
        inst.samples[1].frames = 100;
        inst.samples[1].residentFrames = 40;
        inst.samples[1].resident[0].assign(40, 0.5f);
        inst.samples[1].resident[1].assign(30, 0.25f);  // the shorter side bounds the head
        inst.samples[1].info.tag = 7;
        inst.samples[1].info.layer = 2;
        inst.selection.valid = c.valid;
        inst.selection.sampleIds = c.ids;
        const auto view = prepare::makeVoiceView(inst);
        ASSERT_NE(view, nullptr);
        const render::VoiceInstrument& v = view->instrument;
        EXPECT_EQ(v.sampleCount, 3);
        EXPECT_EQ(v.samples[1].outputLength, 100);
        EXPECT_EQ(v.samples[1].headLength, 30);
        EXPECT_EQ(v.samples[1].head[1], inst.samples[1].resident[1].data());
        EXPECT_EQ(v.samples[0].head[0], nullptr);
        EXPECT_EQ(v.sampleTags[1], 7);
        EXPECT_EQ(v.sampleLayers[1], 2);
        if (c.expected.empty()) {
            EXPECT_EQ(v.selection, nullptr);
        } else {
            ASSERT_NE(v.selection, nullptr);
            EXPECT_EQ(v.selection->sampleIds, c.expected);
            EXPECT_EQ(inst.selection.sampleIds, c.ids) << "the instrument's own table stays as it is";
        }
    }
}

// The articulation pass keeps a hit's sample when the sample already sits in
// the column the hit asks for. A kit whose info records name no layer (0)
// made every hit look re-layered: away from the hand-alternation window it
// drew a new sample from the whole cell, moving the note by the difference of
// the two samples' leads, and a replay from the committed map (which plays the
// chosen sample) no longer gave the first playback's note-ons.
TEST(VoiceView, ASampleWithoutALayerNumberSitsInItsSelectionColumn)
{
    struct Case {
        std::uint8_t layer;         // the info record's layer number
        std::uint8_t articulation;  // the sample's column
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0, 1, 1},
        {0, 3, 3},
        {2, 1, 2},  // a named layer holds
        {0, 0, 0},  // neither: no layer
    };
    for (const Case& c : cases) {
        Instrument inst;
        inst.sampleCount = 2;
        inst.samples.resize(2);
        for (InstrumentSample& s : inst.samples) {
            s.info.layer = c.layer;
            s.articulation = c.articulation;
        }
        inst.selection.valid = 1;
        inst.selection.sampleIds = {1, 2};
        const auto view = prepare::makeVoiceView(inst);
        ASSERT_NE(view, nullptr);
        const render::KitCellTable kit = render::kitCellTableOf(view->instrument);
        EXPECT_EQ(kit.layerOf(1), c.expected) << int(c.layer) << " / " << int(c.articulation);
        EXPECT_EQ(kit.layerOf(2), c.expected) << int(c.layer) << " / " << int(c.articulation);
    }
}

}  // namespace
}  // namespace kv6
