// The poll's rings as the render fills them: a prepared processor in Drum mode
// with a kit in the input lane takes MIDI triggers through processBlock, the
// poll ticks with the log on, and the decision, trigger and lane timing lines
// are read back from the log and matched against the hits the blocks made.
#include "PollLines.h"
#include "processor/poll/PollEvents.h"
#include "processor/poll/PollRoom.h"
#include "processor/poll/ProcessorPollCalls.h"

#include "audio/hits/HitProduction.h"
#include "audio/prepare/PassWiring.h"
#include "audio/voices/LayerEngine.h"
#include "processor/block/BlockEntry.h"
#include "processor/block/BlockFixture.h"
#include "processor/block/ClickKit.h"
#include "processor/core/EngineCore.h"

#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kv6;
using namespace kv6::poll;
using kv6::polltest::SteppedClock;
using kv6::polltest::valuesOf;

namespace {

// One hit of the block's hit list as the blocks saw it go out.
struct SeenHit {
    int lane = 0;
    std::int64_t position = 0;  // transport position of the hit
    float velocity = 0.0f;
};

class PollFeedsEndToEnd : public test::ProcessorFixture {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 256;

    std::string desktop;
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    SteppedClock clock;
    std::unique_ptr<ProcessorPollCalls> calls;
    std::unique_ptr<PollRoom> room;
    test::FakePlayHead head;
    std::int64_t at = 0;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        desktop = test::makeTempDir("Desktop");
        setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(desktop) / "kolvaren");
        diag::testhooks::reset();
        ASSERT_TRUE(diag::loggingEnabled());
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();  // only this test's room ticks
        setParameter(*p, "input.mode", 1.0f);  // Drum
        setParameter(*p, "input.midiTrigger", 1.0f);
        p->setPlayConfigDetails(2, 2, kRate, kBlock);
        p->prepareToPlay(kRate, kBlock);
        const std::string kit = clickkit::writeKit(test::makeTempDir("feedskit"));
        clickkit::loadIntoLane(*p, 0, kit);
        clickkit::loadIntoLane(*p, 5, kit);
        calls = std::make_unique<ProcessorPollCalls>(polltest::roomHooks(*p), Access::pollRooms(*p));
        room = std::make_unique<PollRoom>(Access::pollRooms(*p), *calls, clock);
        head.info.setIsPlaying(true);
        head.info.setBpm(120.0);
        p->setPlayHead(&head);
    }

    void TearDown() override
    {
        p->setPlayHead(nullptr);
        room.reset();
        calls.reset();
        p.reset();
        unsetenv("XDG_DESKTOP_DIR");
    }

    void tick()
    {
        clock.ms += 33.0;
        clock.micros = static_cast<std::int64_t>(clock.ms * 1000.0);
        room->tick();
    }

    void inputLane(int lane) { prepare::routeLaneInput(Access::engine(*p).renderEngine, lane, false); }

    // Silent blocks from the current position, with kick notes (velocity) at
    // the given block offsets of the first block; the hits that went out are
    // taken from each block's hit list.
    std::vector<SeenHit> play(int blocks, const std::vector<std::pair<int, int>>& notes = {}, const std::vector<int>& keys = {36})
    {
        std::vector<SeenHit> seen;
        const render::StageState& stage = Access::engine(*p).renderEngine.stage;
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int k = 0; k < blocks; ++k, at += kBlock) {
            head.info.setTimeInSamples(at);
            head.info.setPpqPosition(static_cast<double>(at) * 2.0 / kRate);
            buffer.clear();
            juce::MidiBuffer midi;
            if (k == 0)
                for (std::size_t n = 0; n < notes.size(); ++n)
                    midi.addEvent(juce::MidiMessage::noteOn(10, keys[n % keys.size()], static_cast<juce::uint8>(notes[n].second)),
                                  notes[n].first);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            for (int i = 0; i < std::min(stage.hitCount, render::kMaxBlockHits); ++i) {
                const render::HitRecord& h = stage.hitList[static_cast<std::size_t>(i)];
                seen.push_back({h.lane, at + h.offset, h.velocity});
            }
        }
        return seen;
    }

    PollFeeds& feeds() { return Access::blockState(*p).pollFeeds; }
    std::vector<std::string> lines(std::uint16_t code) { return test::eventLines(code); }
};

// The trigger lines carry each hit's lane, velocity and transport position; the
// decision lines the lanes' hits; lanes 0 and 5 each stamp their timing once.
TEST_F(PollFeedsEndToEnd, TriggersDecisionsAndTimingsCarryTheHitsOfTheBlocks)
{
    tick();
    struct Case {
        int lane;
        std::vector<std::pair<int, int>> notes;  // offset, velocity
    };
    const std::vector<Case> cases{{0, {{10, 127}, {200, 64}}}, {5, {{33, 100}}}};
    std::vector<SeenHit> hits;
    for (const Case& c : cases) {
        inputLane(c.lane);
        const std::vector<SeenHit> seen = play(40, c.notes);
        ASSERT_EQ(seen.size(), c.notes.size()) << "lane " << c.lane;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].lane, c.lane);
            EXPECT_FLOAT_EQ(seen[k].velocity, static_cast<float>(c.notes[k].second) / 127.0f);
        }
        hits.insert(hits.end(), seen.begin(), seen.end());
        tick();
        // The lane's timing was stamped and claimed: it reads 0 again.
        EXPECT_EQ(feeds().laneTiming[static_cast<std::size_t>(c.lane)].stamp.load(), 0.0) << "lane " << c.lane;
    }

    const auto triggers = lines(event::trigger);
    ASSERT_EQ(triggers.size(), hits.size());
    for (std::size_t k = 0; k < hits.size(); ++k) {
        SCOPED_TRACE(triggers[k]);
        const auto v = valuesOf(triggers[k]);
        ASSERT_EQ(v.size(), 20u);
        EXPECT_EQ(v[0], "1") << "the input mode index";
        EXPECT_EQ(v[1], std::to_string(hits[k].lane));
        EXPECT_EQ(v[2], "1") << "playing";
        EXPECT_NEAR(std::stod(v[15]), hits[k].velocity, 1e-6);
        EXPECT_EQ(std::stod(v[4]), static_cast<double>(hits[k].position)) << "the hit's transport position";
        EXPECT_EQ(v[3], std::to_string(hits[k].position % kBlock)) << "the offset in its block";
        EXPECT_EQ(v[9], std::to_string(kBlock));
        EXPECT_EQ(std::stod(v[11]), kRate);
        EXPECT_EQ(v[12], "120") << "the host tempo";
        EXPECT_EQ(v[17], "-1") << "no articulation";
        EXPECT_EQ(v[18], "0");
        EXPECT_EQ(v[19], "0") << "nothing dropped";
    }

    // One decision per lane hit, the lane last of the 32-bit values; the first
    // of each lane carries the reference mark.
    const auto decisions = lines(event::decision);
    ASSERT_EQ(decisions.size(), hits.size());
    for (std::size_t k = 0; k < hits.size(); ++k) {
        SCOPED_TRACE(decisions[k]);
        const auto v = valuesOf(decisions[k]);
        ASSERT_EQ(v.size(), 20u);
        EXPECT_EQ(v[0], k == 0 || hits[k].lane != hits[k - 1].lane ? "1" : "0");
        EXPECT_EQ(v[10], std::to_string(hits[k].lane));
        EXPECT_GT(std::stod(v[14]), 0.0) << "the hit's level";
    }
    // The kick pair's time jump is their distance in ms on the engine timeline.
    const double apart = static_cast<double>(hits[1].position - hits[0].position) * 1000.0 / kRate;
    EXPECT_NEAR(std::stod(valuesOf(decisions[1])[17]), apart, 0.05);

    // Lane timing: one line for each lane, the stamps after their references.
    const auto timings = lines(event::laneTiming);
    ASSERT_EQ(timings.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto v = valuesOf(timings[k]);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0], std::to_string(cases[k].lane));
        EXPECT_GE(std::stod(v[1]), std::stod(v[2])) << "the block started before its lanes";
        EXPECT_GE(std::stod(v[2]), 0.0);
    }
}

// A poll held up past 512 hits logs the newest 512 of each ring; hits that
// found no room in the block's hit list reach the first trigger line as
// dropped. In "Kit" mode the notes go to their lanes: six lanes with a kit
// each make more hits in a segment than its list of 128 holds.
TEST_F(PollFeedsEndToEnd, AHeldUpPollLogsTheNewestHitsAndTheDrops)
{
    const std::string kit = clickkit::writeKit(test::makeTempDir("sixkits"));
    for (int lane = 1; lane < 5; ++lane)
        clickkit::loadIntoLane(*p, lane, kit);
    setParameter(*p, "input.mode", 2.0f);
    tick();
    const std::size_t before = lines(event::trigger).size();
    const std::size_t decisionsBefore = lines(event::decision).size();
    // 40 notes for each lane in the first block of every round.
    std::vector<std::pair<int, int>> notes;
    for (int k = 0; k < 240; ++k)
        notes.emplace_back(k, 1 + k % 126);
    const render::StageState& stage = Access::engine(*p).renderEngine.stage;
    const std::int64_t droppedBefore = stage.hitEventsDropped;
    std::vector<SeenHit> hits;
    std::array<int, 6> perLane{};
    // Each round fills the block's list of 128: five rounds are more than the 512 a ring holds.
    for (int round = 0; round < 5; ++round) {
        for (const SeenHit& h : play(2, notes, {36, 38, 42, 45, 51, 49})) {
            hits.push_back(h);
            ++perLane[static_cast<std::size_t>(h.lane)];
        }
    }
    const std::int64_t dropped = stage.hitEventsDropped - droppedBefore;
    ASSERT_GT(hits.size(), 512u) << "the poll fell behind";
    ASSERT_GT(dropped, 0) << "the hit lists overflowed";
    // The lanes fill the block's list in lane order: the first lanes' hits go out.
    EXPECT_GT(perLane[0], 0);
    EXPECT_EQ(perLane[5], 0);
    tick();

    const auto triggers = lines(event::trigger);
    ASSERT_EQ(triggers.size() - before, 512u);
    const auto first = valuesOf(triggers[before]);
    EXPECT_EQ(first[0], "2") << "the input mode index";
    EXPECT_EQ(first[18], std::to_string(hits.size() - 512)) << "skipped";
    EXPECT_EQ(first[19], std::to_string(dropped)) << "dropped by the producer";
    for (std::size_t k = 0; k < 512; ++k) {
        const SeenHit& h = hits[hits.size() - 512 + k];
        const auto v = valuesOf(triggers[before + k]);
        ASSERT_EQ(v[1], std::to_string(h.lane)) << k;
        ASSERT_EQ(std::stod(v[4]), static_cast<double>(h.position)) << k;
        ASSERT_NEAR(std::stod(v[15]), h.velocity, 1e-6) << k;
        if (k > 0) {
            ASSERT_EQ(v[18], "0");
            ASSERT_EQ(v[19], "0");
        }
    }
    EXPECT_EQ(feeds().triggerDrops.load(), 0u) << "taken by the drain";
    EXPECT_EQ(lines(event::decision).size() - decisionsBefore, 512u) << "the newest 512 of the lanes' hits";

    // Nothing new: no line, and drops counted meanwhile wait for the next record.
    feeds().triggerDrops.fetch_add(3);
    tick();
    EXPECT_EQ(lines(event::trigger).size() - before, 512u);
    EXPECT_EQ(feeds().triggerDrops.load(), 3u);
}

// The render on its own thread while the poll ticks: every hit reaches the log
// once, in order, whatever the interleaving (and ThreadSanitizer sees the rings'
// writes and reads race-free).
TEST_F(PollFeedsEndToEnd, ThePollReadsTheRingsWhileTheRenderWritesThem)
{
    tick();
    inputLane(0);
    const std::size_t before = lines(event::trigger).size();
    std::vector<SeenHit> hits;
    std::thread render([&] {
        for (int round = 0; round < 30; ++round) {
            const auto seen = play(4, {{round * 7 % kBlock, 20 + round * 3}});
            hits.insert(hits.end(), seen.begin(), seen.end());
        }
    });
    for (int k = 0; k < 40; ++k) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    render.join();
    tick();
    tick();

    const auto triggers = lines(event::trigger);
    ASSERT_EQ(hits.size(), 30u);
    ASSERT_EQ(triggers.size() - before, hits.size());
    for (std::size_t k = 0; k < hits.size(); ++k) {
        const auto v = valuesOf(triggers[before + k]);
        EXPECT_EQ(std::stod(v[4]), static_cast<double>(hits[k].position)) << k;
        EXPECT_NEAR(std::stod(v[15]), hits[k].velocity, 1e-6) << k;
    }
    // A stamp rewritten before the poll claimed it is one line for several hits.
    const auto timings = lines(event::laneTiming);
    EXPECT_GE(timings.size(), 1u);
    EXPECT_LE(timings.size(), hits.size());
    EXPECT_EQ(feeds().laneTiming[0].stamp.load(), 0.0) << "the last stamp was claimed";
}

// The kit-mode health report over what the render left: each lane's hand-over
// counts of heard blocks (line 0x0505, four per lane, reset by the report) and
// the entries of the lanes' phase logs (lines 0x0507), which the inline
// engines' hit production writes from a timeline rebase on.
TEST_F(PollFeedsEndToEnd, TheHealthReportCarriesTheLanesHandOversAndPhaseLogs)
{
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    const prepare::PassWiring* wiring = engine.passWiring.get();
    ASSERT_NE(wiring, nullptr);
    for (std::size_t l = 0; l < 6; ++l) {
        const render::LayerEngine* inlineEngine = wiring->lanes[l].engine.get();
        ASSERT_NE(inlineEngine, nullptr);
        ASSERT_NE(inlineEngine->production, nullptr);
        EXPECT_EQ(inlineEngine->production->phaseLog, &engine.lanes[l].phaseLog) << "lane " << l;
    }

    // The inline engine's rebase starts its phase log at the given position;
    // its taken onsets (written here as its hit flow writes them) go in.
    render::HitProduction& production = *wiring->lanes[0].engine->production;
    production.rebase(1000);
    EXPECT_EQ(engine.lanes[0].phaseLog.reference, 1000);
    for (int k = 0; k < 70; ++k)
        production.phaseLog->record(1000 + 300 + k, 1);
    const std::uint32_t logged = engine.lanes[0].phaseLog.written.load();
    ASSERT_EQ(logged, 70u);

    // Hand-overs of heard blocks reach the lanes' counters.
    render::HandoverCounters& c = engine.lanes[3].handover.counters;
    c.handedMasked += 2;
    c.handedPlain += 5;
    c.lateHandovers += 1;
    c.lateSamples += 40;
    play(1);

    setParameter(*p, "input.mode", 2.0f);
    Access::engine(*p).warmUp = 1;
    render::countStemBlock(Access::blockState(*p).diagnostics, true);
    clock.ms += 2500.0;
    tick();
    const auto health = lines(event::laneHealth);
    ASSERT_EQ(health.size(), 1u);
    const auto counts = valuesOf(health[0]);
    ASSERT_EQ(counts.size(), 24u);
    EXPECT_EQ(std::vector<std::string>(counts.begin() + 12, counts.begin() + 16),
              (std::vector<std::string>{"2", "5", "1", "40"}));
    const auto phases = lines(event::laneValues);
    ASSERT_EQ(phases.size(), 1u) << "lane 0 only";
    const auto entries = valuesOf(phases[0]);
    ASSERT_EQ(entries.size(), 1u + 64u) << "the lane, then the newest 64";
    EXPECT_EQ(entries[0], "0");
    EXPECT_EQ(entries[1], "50") << "(300 + 6) & 0xFF";
    EXPECT_EQ(entries[64], "113") << "(300 + 69) & 0xFF";

    // The next report starts from 0 and finds no new entries.
    play(1);
    render::countStemBlock(Access::blockState(*p).diagnostics, true);
    clock.ms += 2500.0;
    tick();
    ASSERT_EQ(lines(event::laneHealth).size(), 2u);
    EXPECT_EQ(valuesOf(lines(event::laneHealth)[1]), std::vector<std::string>(24, "0"));
    EXPECT_EQ(lines(event::laneValues).size(), 1u);
}

}  // namespace
