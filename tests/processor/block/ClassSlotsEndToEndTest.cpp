// Tom and hi-hat class slots on the real processor. Kits written by the kit
// writer: the lane's own kit and one kit per class slot, built by the
// processor's class-slot build and installed as the class-slot edit installs
// it. A take of tom or hi-hat hits of known pitch or decay is played by a
// processor with the slot and by one without it: the hits of the slot's class
// play the slot's kit instead of the lane's, every other hit is left alone.
// The lane's articulation comes from the processor's own parameters.
#include "processor/block/ClickKit.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "state/kitload/ClassSlotBuilds.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/SavedStacks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;

constexpr double kTwoPi = 2.0 * 3.14159265358979;

double largestDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    return worst;
}

// A drum hit of the take: a decaying tone (toms) or decaying noise (hi-hats).
void addTone(std::vector<float>& in, std::size_t at, double hz, double tauFrames)
{
    for (std::size_t i = 0; i < 9600 && at + i < in.size(); ++i)
        in[at + i] += static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / tauFrames) *
                                         std::sin(kTwoPi * hz * static_cast<double>(i) / kRate));
}

void addNoise(std::vector<float>& in, std::size_t at, double tauSeconds, std::uint32_t seed)
{
    std::uint32_t x = seed;
    const double tau = tauSeconds * kRate;
    for (std::size_t i = 0; i < 40000 && at + i < in.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double n = static_cast<double>(x >> 8) / 8388608.0 - 1.0;
        in[at + i] += static_cast<float>(0.7 * std::exp(-static_cast<double>(i) / tau) * n);
    }
}

struct Hit {
    std::size_t at;
    bool slotClass;  // the hit belongs to the class slot's class
};

class ClassSlots : public kv6::test::ProcessorFixture {
protected:
    std::string dir;

    void SetUp() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        dir = kv6::test::makeTempDir("classslots");
    }

    // The lane's one-sample kit and the class slot's, with the slot sample's values.
    struct Kits {
        std::string lane;
        std::string slot;
        std::vector<double> slotValues;
    };
    Kits kits(const fmt::SampleAudio& laneSample, const fmt::SampleAudio& slotSample)
    {
        const auto write = [this](const fmt::SampleAudio& sample, const char* name) {
            kv6::test::KitSpec spec;
            spec.rows.push_back(kv6::test::KitRow{1, 1, 1, sample});
            return kv6::test::writeKit(spec, dir + "/" + name);
        };
        return Kits{write(laneSample, "lane.zem"), write(slotSample, "slot.zem"), sampleValues(slotSample)};
    }

    // Two processors with `params`, the lane's kit on `lane`; the first with the
    // slot kit in class slot `row`. Both play `in`.
    struct Renders {
        std::unique_ptr<Kolvaren6AudioProcessor> with, without;
        std::vector<float> a, b;  // the lane's output with and without the slot
        std::int64_t latency = 0;
    };
    Renders renderBoth(int lane, int row, const Kits& k, const std::vector<std::pair<const char*, float>>& params,
                   const std::vector<float>& in)
    {
        Renders r;
        r.with = player(lane, k.lane, params);
        r.without = player(lane, k.lane, params);
        installClassSlot(*r.with, lane, row, k.slot);
        r.latency = Access::engine(*r.with).renderEngine.passWiring->laneLatency;
        r.a = play(*r.with, in, lane);
        r.b = play(*r.without, in, lane);
        return r;
    }

    // A processor in Drum mode with the kit on `lane`, then `params` set as an
    // automation write does and taken over by the poll's parameter sync (the
    // kit load brings the lane's own articulation values first).
    std::unique_ptr<Kolvaren6AudioProcessor> player(int lane, const std::string& kit,
                                                    const std::vector<std::pair<const char*, float>>& params)
    {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, lane, kit);
        for (const auto& [id, value] : params)
            setParameter(*p, id, value);
        const juce::ScopedLock lock(p->getCallbackLock());
        Access::preparation(*p).syncLaneArticulation(false);
        return p;
    }

    // The processor's class-slot build of `kit` for (lane, row), installed in the
    // slot's record as the class-slot edit does: record, instrument, publication.
    static void installClassSlot(Kolvaren6AudioProcessor& p, int lane, int row, const std::string& kit)
    {
        EngineCore& engine = Access::engine(p);
        std::optional<std::pair<state::ZemLoadOutcome, state::RetainedStackSlot>> built;
        engine.kitLoads->buildClassSlotAsync(lane, row, kit, 0, [&](state::ZemLoadOutcome o, state::RetainedStackSlot s) {
            built.emplace(std::move(o), std::move(s));
        });
        ASSERT_TRUE(state::test::pumpUntil([&] { return built.has_value(); }));
        ASSERT_EQ(built->first.message, "");
        ASSERT_NE(built->second.instrument, nullptr);
        state::kit::LaneStackRoom& room = Access::laneStacks(p);
        const int record = state::classSlotEntry(lane, row);
        room.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)] =
            state::liveStackEntry(built->second.slot);
        voices::retireInstrument(room.site, lane,
                                 voices::installLayerRecord(room.site, lane, record, std::move(built->second.instrument)));
        room.publish(lane);
        room.stackLoaded(lane);
        const render::HandoverSlot& slot =
            engine.renderEngine.lanes[static_cast<std::size_t>(lane)].handover.slots[static_cast<std::size_t>(record)];
        ASSERT_NE(slot.engine.load(), nullptr);
        EXPECT_EQ(slot.mode, lane == 2 ? 2 : 1);
    }

    // Takes the slot's kit out again (the clear of the class-slot edit).
    static void clearClassSlot(Kolvaren6AudioProcessor& p, int lane, int row)
    {
        state::kit::LaneStackRoom& room = Access::laneStacks(p);
        const int record = state::classSlotEntry(lane, row);
        room.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)] = state::kit::StackEntry{};
        std::unique_ptr<Instrument> out = voices::installLayerRecord(room.site, lane, record, nullptr);
        ASSERT_NE(out, nullptr);
        voices::retireInstrument(room.site, lane, std::move(out));
        room.publish(lane);
        room.stackLoaded(lane);
    }

    // The lane's articulation as the pass holds it after a block.
    static render::ArticulationZones zonesOf(Kolvaren6AudioProcessor& p, int lane)
    {
        return Access::engine(p).renderEngine.engineRecord->lanes[static_cast<std::size_t>(lane)].articulation;
    }
    static std::uint8_t automaticOf(Kolvaren6AudioProcessor& p, int lane)
    {
        return Access::engine(p).renderEngine.engineRecord->articulation[static_cast<std::size_t>(lane - 2)].settings.automatic;
    }

    static std::vector<float> play(Kolvaren6AudioProcessor& p, const std::vector<float>& in, int lane)
    {
        return clickkit::playLane(p, in, lane, [](std::size_t, const juce::AudioBuffer<float>&) {});
    }

    // With the slot, each hit of its class plays the slot's sample (`slotSample`)
    // and nothing of the lane's: after the slot's sample ends the output is
    // silent until the next hit, while the lane's longer sample still sounds
    // without the slot. Every other hit renders as without the slot.
    static void expectSlotPlays(const std::vector<float>& with, const std::vector<float>& without,
                                const std::vector<double>& slotSample, const std::vector<Hit>& hits, std::size_t span,
                                std::int64_t latency)
    {
        EXPECT_GT(peakOf(without, 0, without.size()), 0.05) << "the lane's own kit plays";
        for (const Hit& h : hits) {
            SCOPED_TRACE(testing::Message() << "hit at " << h.at << (h.slotClass ? " (slot class)" : " (other class)"));
            const std::size_t end = std::min(h.at + span, with.size());
            if (!h.slotClass) {
                EXPECT_LT(largestDifference(with, without, h.at, end), 1e-6);
                continue;
            }
            const auto c = static_cast<std::int64_t>(h.at);
            const Fit fit = fitSample(with, slotSample, c - 64, c + latency + 2048);
            ASSERT_GE(fit.at, 0);
            EXPECT_GT(fit.gain, 0.05) << "at " << fit.at;
            EXPECT_LT(fit.worst, 1e-3 * std::max(1.0, fit.gain)) << "gain " << fit.gain << " at " << fit.at;
            const auto after = static_cast<std::size_t>(fit.at) + slotSample.size();
            EXPECT_LT(peakOf(with, after, end), 1e-6) << "the lane's kit is silent for the slot's class";
            EXPECT_GT(peakOf(without, after, end), 1e-3) << "the lane's kit sounds there without the slot";
        }
    }
};

TEST_F(ClassSlots, ATomClassSlotTakesTheHitsOfItsClassFromTheLanesKit)
{
    // The toms lane's kit, 140 Hz and 100 ms; the floor tom slot (class 0, below
    // "toms.split1") plays a 70 Hz tone of 75 ms.
    const Kits k = kits(toneSample(140.0, 2000.0, 4800, 0.7), toneSample(70.0, 1500.0, 3600, 0.5));

    // Floor toms at 80 Hz, a mid tom at 180 Hz (class 2 between 155 and 210 Hz).
    const std::size_t span = 12000;
    std::vector<float> in(3 * span + 8192, 0.0f);
    addTone(in, 6000, 80.0, 2400.0);
    addTone(in, 18000, 180.0, 2400.0);
    addTone(in, 30000, 80.0, 2400.0);

    struct Case {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
        bool floorIsSlotClass;
    };
    const Case cases[] = {
        {"the default splits", {}, true},
        {"automatic articulation off", {{"toms.art.auto", 0.0f}}, false},
        // The lowest split allowed is 70 Hz: 80 Hz toms are then of class 1.
        {"the first split below the floor toms", {{"toms.split1", 70.0f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Renders r = renderBoth(3, 0, k, c.params, in);

        // The pass took the toms' articulation from the parameters.
        const render::ArticulationZones zones = zonesOf(*r.with, 3);
        EXPECT_EQ(zones.mode, 2);
        EXPECT_FLOAT_EQ(zones.t1, c.params.empty() || c.params[0].first != std::string("toms.split1") ? 115.0f : 70.0f);
        EXPECT_FLOAT_EQ(zones.t2, 155.0f);
        EXPECT_FLOAT_EQ(zones.t3, 210.0f);
        EXPECT_EQ(zones.negativeIsZone2, 1) << "the tom enable byte preparation sets";
        EXPECT_EQ(automaticOf(*r.with, 3), c.params.empty() || c.params[0].first != std::string("toms.art.auto") ? 1 : 0);

        const bool slot = c.floorIsSlotClass;
        expectSlotPlays(r.a, r.b, k.slotValues, {{6000, slot}, {18000, false}, {30000, slot}}, span, r.latency);

        // The slot cleared (its edit's undo): the lane's kit plays every hit again.
        if (slot) {
            clearClassSlot(*r.with, 3, 0);
            const std::vector<float> a2 = play(*r.with, in, 3);
            const std::vector<float> b2 = play(*r.without, in, 3);
            EXPECT_LT(largestDifference(a2, b2, 0, a2.size()), 1e-6);
        }
    }
}

TEST_F(ClassSlots, AHiHatClassSlotTakesTheHitsOfItsClassFromTheLanesKit)
{
    // The hi-hat lane's kit, a 6 kHz tone of 100 ms; one slot kit, a 3 kHz tone of 60 ms.
    const Kits k = kits(toneSample(6000.0, 1500.0, 4800, 0.6), toneSample(3000.0, 900.0, 2880, 0.5));

    // Closed strokes (20 ms decay: openness 0, class 0) and one open stroke
    // (half a second: openness above "hat.split2", class 2), far enough apart
    // for the open one to have died away.
    const std::size_t span = 24000;
    std::vector<float> in(5 * span, 0.0f);
    addNoise(in, 6000, 0.02, 1);
    addNoise(in, 30000, 0.02, 2);
    addNoise(in, 54000, 0.5, 3);

    struct Case {
        const char* what;
        int row;
        std::vector<std::pair<const char*, float>> params;
        bool closedIsSlotClass, openIsSlotClass;
    };
    const Case cases[] = {
        {"an open slot", 2, {}, false, true},
        {"a closed slot", 0, {}, true, false},
        {"automatic articulation off", 2, {{"hat.art.auto", 0.0f}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Renders r = renderBoth(2, c.row, k, c.params, in);

        const render::ArticulationZones zones = zonesOf(*r.with, 2);
        EXPECT_EQ(zones.mode, 1);
        EXPECT_FLOAT_EQ(zones.t1, 0.465f);
        EXPECT_FLOAT_EQ(zones.t2, 0.798f);
        EXPECT_EQ(automaticOf(*r.with, 2), c.params.empty() ? 1 : 0);

        expectSlotPlays(r.a, r.b, k.slotValues,
                        {{6000, c.closedIsSlotClass}, {30000, c.closedIsSlotClass}, {54000, c.openIsSlotClass}}, span,
                        r.latency);
    }
}

}  // namespace
}  // namespace kv6
