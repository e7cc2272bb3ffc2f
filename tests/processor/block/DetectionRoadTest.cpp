// The road of a hit from the input to the note-on, through the processor as a
// host drives it (Drum mode, the lane's kit loaded into its lane, 64-frame
// blocks at 48 kHz, a play head that reports playing and the position, the
// poll every 33 ms of audio):
// - the first loud hit of a playback is found on every lane, after the
//   preparation, after a stop and after a kit load;
// - a stop (0.5 s or 3 s, the position back at 0 at once or only at the
//   restart), a reposition and a loop give the same note-ons as the first
//   playback, also for hits that draw one of two takes of a level;
// - a hit the map replays sounds its sample as far from the hit's own start
//   loud as quiet, and where its match over the hit's window puts it, its
//   note where the live playback had it;
// - each of the lane's detection settings, set through the state, changes
//   what it is meant to change;
// - no note-on comes before its hit on hats 60 to 100 ms apart over the
//   previous hit's decay.
#include "processor/block/LaneDrums.h"
#include "processor/ProcessorFixture.h"

#include "support/TestEnv.h"
#include "audio/engine/RenderEngine.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LanePass.h"
#include "audio/prepare/MapPublish.h"
#include "support/MessagePump.h"

#include <cmath>
#include <sstream>

namespace kv6 {
namespace {

using lanedrums::Hit;
using lanedrums::kBlock;
using lanedrums::kRate;

constexpr std::int64_t kMs = 48;  // frames per millisecond

std::string describe(const std::vector<hostplay::Note>& notes)
{
    std::ostringstream s;
    for (const hostplay::Note& n : notes)
        s << n.frame << "/" << n.velocity << " ";
    return s.str();
}

std::string describe(const std::vector<Hit>& hits, std::int64_t latency)
{
    std::ostringstream s;
    for (const Hit& h : hits)
        s << h.onset() + latency << " ";
    return s.str();
}

// A processor with the lane's kit in its lane.
struct LanePlayer {
    int lane;
    hostplay::HostPlayer host{kRate, kBlock};
    std::string kitDir = test::makeTempDir("lane-kits");

    explicit LanePlayer(int l) : lane(l)
    {
        host.tickPollEvery(hostplay::pollFrames(kRate));
        host.prepare();
        loadKit(lanedrums::writeLaneKit(lane, kitDir));
    }
    void loadKit(const std::string& kit)
    {
        const std::string error = host.loadKit(lane, kit);
        EXPECT_TRUE(error.empty()) << error;
    }
    int latency() { return host.latency(); }
    // Plays the track from timeline position `from`, then stops for as long
    // as the notes still due need; the note-ons of this playback, frames from
    // its start.
    std::vector<hostplay::Note> play(const std::vector<float>& track, std::int64_t from = 0)
    {
        const std::int64_t start = host.frames();
        host.playFrom(track, from);
        host.stop(latency() + kBlock, from + static_cast<std::int64_t>(track.size()));
        return host.notesBetween(start);
    }
    // A stop of `frames` with the transport at `position`.
    void stop(std::int64_t frames, std::int64_t position) { host.stop(frames / kBlock * kBlock, position); }
};

// Whether two playbacks gave the same notes: count, notes and velocities
// exactly, frames within `slack`.
::testing::AssertionResult sameNotes(const std::vector<hostplay::Note>& a, const std::vector<hostplay::Note>& b,
                                     std::int64_t slack)
{
    bool same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i)
        same = a[i].note == b[i].note && a[i].velocity == b[i].velocity && std::llabs(a[i].frame - b[i].frame) <= slack;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first  " << describe(a) << "\nsecond " << describe(b);
}

// Stops as a host does, the poll and the message thread running, until the
// lane's map holds `hits` hits; false when it never does.
bool stopUntilCommitted(LanePlayer& p, std::size_t hits)
{
    auto& engine = test::ProcessorAccess::engine(p.host.processor()).renderEngine;
    return test::pumpUntil([&] {
        p.stop(hostplay::pollFrames(kRate), 0);
        const auto& m = engine.passWiring->map;
        return m != nullptr && m->map.lanes[static_cast<std::size_t>(p.lane)].hitCount == static_cast<std::int32_t>(hits);
    });
}

class DetectionRoad : public test::ProcessorFixture {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    static std::vector<float> laneTrack(int lane, const std::vector<Hit>& hits, double seconds = 3.2)
    {
        return lanedrums::track(lane, hits, static_cast<std::size_t>(seconds * kRate));
    }
};

// The takes the detection plays: the kit's own sound (1) and another take of
// the drum (7), as a recording played against a kit is.
constexpr std::uint32_t kTakes[] = {1u, 7u};

// Runs `body` (lane, hits, track) for every lane and both takes of its default hits.
template <class Body>
void forEachLaneTake(Body&& body)
{
    for (int lane = 0; lane < 6; ++lane)
        for (const std::uint32_t take : kTakes) {
            SCOPED_TRACE(std::string(lanedrums::kLaneNames[lane]) + (take == 1 ? ", the kit's own sound" : ", another take"));
            const std::vector<Hit> hits = lanedrums::defaultHits(lane);
            body(lane, hits, lanedrums::track(lane, hits, static_cast<std::size_t>(3.2 * kRate), take));
        }
}

// The first note-on of a playback is the track's first hit: its onset plus
// the latency, within a millisecond.
::testing::AssertionResult firstHitFound(const std::vector<hostplay::Note>& notes, const Hit& first, int latency)
{
    if (notes.empty())
        return ::testing::AssertionFailure() << "no note-on at all";
    const std::int64_t want = first.onset() + latency;
    if (std::llabs(notes.front().frame - want) > kMs || notes.front().velocity <= 0)
        return ::testing::AssertionFailure() << "first note-on " << notes.front().frame << "/" << notes.front().velocity
                                             << ", the hit at " << want;
    return ::testing::AssertionSuccess();
}

TEST_F(DetectionRoad, TheFirstLoudHitOfAPlaybackIsFoundOnEveryLane)
{
    forEachLaneTake([](int lane, const std::vector<Hit>& hits, const std::vector<float>& t) {
        LanePlayer p(lane);
        const std::vector<hostplay::Note> afterPreparation = p.play(t);
        EXPECT_TRUE(firstHitFound(afterPreparation, hits.front(), p.latency())) << "after the preparation";
        p.stop(24000, 0);
        EXPECT_TRUE(firstHitFound(p.play(t), hits.front(), p.latency())) << "after a stop";
        // Another kit of the same drum, 3 dB louder, loaded while stopped.
        p.loadKit(lanedrums::writeLaneKit(lane, p.kitDir, "other-" + std::string(lanedrums::kLaneNames[lane]), 1.41f));
        p.stop(4800, 0);
        EXPECT_TRUE(firstHitFound(p.play(t), hits.front(), p.latency())) << "after a kit load";
        // Every hit is found the first time too: none waits for the lane to warm up.
        EXPECT_EQ(afterPreparation.size(), hits.size()) << describe(afterPreparation) << "\nwant " << describe(hits, p.latency());
    });
}

// A hit's voice starts by its sample's lead before the hit, so the sample's
// sound begins where the hit's did: each sample of the lane's kit leads by its
// first frame at 2 % of its peak, here just after its 2 ms of silence.
TEST_F(DetectionRoad, EachKitSampleLeadsByWhereItsSoundBegins)
{
    for (const int lane : {0, 5}) {
        SCOPED_TRACE(lanedrums::kLaneNames[lane]);
        LanePlayer p(lane);
        const prepare::LaneVoices& v = Access::engine(p.host.processor()).renderEngine.passWiring->lanes[static_cast<std::size_t>(lane)];
        const std::vector<float>& drum = lanedrums::cachedDrum(lane);
        float peak = 0.0f;
        for (const float x : drum)
            peak = std::max(peak, std::fabs(x));
        std::int32_t start = 0;
        while (std::fabs(drum[static_cast<std::size_t>(start)]) < 0.02f * peak)
            ++start;
        ASSERT_GE(start, lanedrums::kLeadIn);
        ASSERT_EQ(v.engine->handover.leadCount, 3) << "one lead per layer";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v.engine->handover.leads[i], start) << "layer " << i;
    }
}

TEST_F(DetectionRoad, AStopGivesTheSameNoteOnsAsTheFirstPlayback)
{
    struct Case {
        double stopSeconds;
        bool positionAtOnce;  // back at 0 as the stop starts, else only at the restart
    } cases[] = {{0.5, true}, {0.5, false}, {3.0, true}, {3.0, false}};
    for (const int lane : {0, 1, 2, 3, 4, 5}) {
        const std::vector<Hit> hits = lanedrums::defaultHits(lane);
        const std::vector<float> t = laneTrack(lane, hits);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << lanedrums::kLaneNames[lane] << ", stop " << c.stopSeconds << " s, position back "
                                            << (c.positionAtOnce ? "at once" : "at the restart"));
        LanePlayer p(lane);
        const std::vector<hostplay::Note> first = p.play(t);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        for (int cycle = 0; cycle < 2; ++cycle) {
            p.stop(static_cast<std::int64_t>(c.stopSeconds * kRate), c.positionAtOnce ? 0 : static_cast<std::int64_t>(t.size()));
            EXPECT_TRUE(sameNotes(first, p.play(t), 0)) << "playback " << cycle + 2;
        }
    }
    }
}

// A stop as a host gives it, with the message thread and the background work
// running: the playback's hits are committed to the lane's map, and the next
// playbacks sound them from the map, note for note where and how loud the
// first playback sounded them. The map's note goes out at the onset the live
// detector found, wherever the sample's match over the hit's window starts
// the sample: on a recording that is not the kit's own sound the two part by
// a few frames, and on the toms, over the previous hit's ring, here too.
TEST_F(DetectionRoad, AStopThatCommitsThePlaybackToTheMapGivesTheSameNoteOns)
{
    forEachLaneTake([](int lane, const std::vector<Hit>& hits, const std::vector<float>& t) {
        LanePlayer p(lane);
        const std::vector<hostplay::Note> first = p.play(t);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        auto& engine = Access::engine(p.host.processor()).renderEngine;
        ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
        const std::uint64_t replays = engine.engineRecord->stacks[static_cast<std::size_t>(lane)].counters.mapReplays;
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_TRUE(sameNotes(first, p.play(t), 0)) << "playback " << cycle + 2;
            p.stop(24000, 0);
        }
        EXPECT_EQ(engine.engineRecord->stacks[static_cast<std::size_t>(lane)].counters.mapReplays, replays + 2 * hits.size())
            << "the later playbacks sound the map's hits";
    });
}

// A stroke that sounds twice within a few milliseconds (a pedal hat's chick,
// a tight flam: a soft attack, a loud one 6 ms later): the detector takes
// both, and the stop commits only the first of two hits that close to the
// map. The first playback sounds what the map then replays, so the later
// playbacks give its note-ons.
TEST_F(DetectionRoad, TwoHitsCloserThanTheMapKeepsSoundOnceInTheFirstPlaybackToo)
{
    for (const int lane : {1, 2}) {
        SCOPED_TRACE(lanedrums::kLaneNames[lane]);
        std::vector<Hit> hits = lanedrums::defaultHits(lane);
        const std::int64_t at = hits.back().frame + 16800;
        hits.push_back({at, 0.15f});
        hits.push_back({at + 6 * kMs, 0.9f});
        const std::vector<float> t = laneTrack(lane, hits);
        LanePlayer p(lane);
        const std::vector<hostplay::Note> first = p.play(t);
        EXPECT_EQ(first.size(), hits.size() - 1) << describe(first);
        ASSERT_TRUE(stopUntilCommitted(p, first.size())) << "the map never held the first playback's hits";
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_TRUE(sameNotes(first, p.play(t), 0)) << "playback " << cycle + 2;
            p.stop(24000, 0);
        }
    }
}

// A map the stop committed may land only once the next playback has begun
// (its build runs beside the audio): over no map, over an earlier one of the
// same hits, or over none just after that one went (its copies of the hits
// still queued). The hit its landing overtakes must still sound once, live or
// from the map, on its frame, wherever it lands around that hit, from before
// its onset to after its note went out.
TEST_F(DetectionRoad, AMapLandingWhileTheTrackPlaysLosesNoHitAndDoublesNone)
{
    enum class Over { None, Another, AnotherJustGone };
    forEachLaneTake([](int lane, const std::vector<Hit>& hits, const std::vector<float>& whole) {
        LanePlayer p(lane);
        const std::vector<hostplay::Note> first = p.play(whole);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        auto& engine = Access::engine(p.host.processor()).renderEngine;
        ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
        const std::shared_ptr<const prepare::PublishedMap> map = engine.passWiring->map;
        // A new build: another map of the same hits.
        const auto rebuilt = [&map] { return std::make_shared<const prepare::PublishedMap>(*map); };
        const auto publish = [&](std::shared_ptr<const prepare::PublishedMap> m) {
            const juce::ScopedLock lock(p.host.processor().getCallbackLock());
            prepare::publishCommittedMap(engine, std::move(m));
        };
        // The track up to its second hit.
        const std::vector<float> t(whole.begin(), whole.begin() + (hits[1].frame - kBlock) / kBlock * kBlock);
        const std::vector<hostplay::Note> want(first.begin(), first.begin() + 1);
        const std::int64_t onset = hits.front().onset();
        const std::int64_t note = onset + p.latency();
        // Every 6 blocks, and every block around the note, where the live
        // hit and the map's copy of it fall due a few frames apart.
        const auto next = [note](std::int64_t at) { return at + (at < note - 4 * kBlock ? 6 : 1) * kBlock; };
        for (const Over over : {Over::None, Over::Another, Over::AnotherJustGone})
            for (std::int64_t landing = onset - 4 * kBlock; landing <= note + 4 * kBlock; landing = next(landing)) {
                publish(over == Over::None ? nullptr : rebuilt());
                p.stop(4800, 0);
                const std::int64_t start = p.host.frames();
                const std::int64_t at = landing / kBlock * kBlock;
                p.host.afterBlock = [&](std::int64_t frame) {
                    if (over == Over::AnotherJustGone && frame - start == at - kBlock)
                        publish(nullptr);
                    if (frame - start == at)
                        publish(rebuilt());
                };
                const std::vector<hostplay::Note> notes = p.play(t);
                p.host.afterBlock = nullptr;
                EXPECT_TRUE(sameNotes(want, notes, 0))
                    << "the map landing " << landing - onset << " frames after the onset"
                    << (over == Over::Another ? " over another" : over == Over::AnotherJustGone ? " just after another went" : "");
            }
    });
}

// A kit holding two takes of every level, the second one's sound beginning
// 77 frames later, as a kit recorded with round robin does; the lanes whose
// articulation pass re-chooses a hit's sample (hat and toms) get pairs of
// hits 300 ms apart with 900 ms between the pairs: the first hit of a pair
// comes after the hand timing and may draw either take. The
// live hit's note-on and the map's replay of it must not part by the takes'
// lead difference: every note-on lies where the first one does after its hit,
// and the map's replay gives the first playback's note-ons.
TEST_F(DetectionRoad, HitsDrawnFromTwoTakesSoundAlikeLiveAndFromTheMap)
{
    constexpr std::int64_t kLater = 77;
    for (const int lane : {2, 3}) {
        SCOPED_TRACE(lanedrums::kLaneNames[lane]);
        LanePlayer p(lane);
        std::vector<hostplay::DrumSample> takes;
        for (const float g : {0.35f, 0.55f, 0.75f, 1.0f})
            for (const std::int64_t silence : {std::int64_t{0}, kLater}) {
                hostplay::DrumSample s;
                s.name = std::string(lanedrums::kLaneNames[lane]) + "-" + std::to_string(static_cast<int>(g * 100.0f)) +
                         (silence != 0 ? "-b" : "-a");
                s.rate = static_cast<std::uint32_t>(kRate);
                s.samples.assign(static_cast<std::size_t>(silence), 0.0f);
                for (const float v : lanedrums::cachedDrum(lane))
                    s.samples.push_back(v * g);
                takes.push_back(std::move(s));
            }
        p.loadKit(hostplay::writeKit(takes, p.kitDir, lane, std::string("takes-") + lanedrums::kLaneNames[lane]));
        std::vector<Hit> hits;
        for (int i = 0; i < 10; ++i)  // pairs 300 ms apart, 900 ms between pairs
            hits.push_back({4800 + (i / 2) * 57600 + (i % 2) * 14400 + (i % 3) * 37, i % 3 == 0 ? 0.9f : 0.7f});
        const std::vector<float> t = laneTrack(lane, hits, 6.0);
        p.stop(4800, 0);
        const std::vector<hostplay::Note> first = p.play(t);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        // Within a millisecond: a tom over the previous one's ring is found a
        // little later, the takes part by more.
        for (std::size_t i = 1; i < hits.size(); ++i)
            EXPECT_LE(std::llabs((first[i].frame - hits[i].onset()) - (first[0].frame - hits[0].onset())), kMs)
                << "hit " << i << ": " << describe(first);
        ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
        EXPECT_TRUE(sameNotes(first, p.play(t), 0)) << "from the map";
    }
}

// A hit just before the file's end: its detector finds it before the end,
// but its note waits for the look-ahead and comes due only after the
// transport stopped. Once the playback is in the lane's map, the map sounds
// that hit, and the live one must give way to it as every other live hit
// does: one note-on, not two on the same frame.
TEST_F(DetectionRoad, AHitJustBeforeTheEndSoundsOnceFromTheMapAfterAStop)
{
    constexpr std::int64_t kBeforeEnd = 30 * kMs;
    for (const int lane : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(lanedrums::kLaneNames[lane]);
        std::vector<Hit> hits = lanedrums::defaultHits(lane);
        // Well after the last of the lane's hits: a cymbal over a louder one's
        // ring is not found at all.
        constexpr double kSeconds = 3.6;
        const auto frames = static_cast<std::int64_t>(kSeconds * kRate) / kBlock * kBlock;
        hits.push_back({frames - kBeforeEnd - lanedrums::kLeadIn, 1.0f});
        const std::vector<float> t = laneTrack(lane, hits, kSeconds);
        LanePlayer p(lane);
        const std::vector<hostplay::Note> first = p.play(t);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
        for (int cycle = 0; cycle < 2; ++cycle) {
            EXPECT_TRUE(sameNotes(first, p.play(t), 0)) << "playback " << cycle + 2;
            p.stop(24000, 0);
        }
    }
}

TEST_F(DetectionRoad, ARepositionAndALoopGiveTheSameNoteOnsAsTheFirstPlayback)
{
    const int lane = 0;
    const std::vector<Hit> hits = lanedrums::defaultHits(lane);
    const std::vector<float> t = laneTrack(lane, hits);
    const auto n = static_cast<std::int64_t>(t.size());
    LanePlayer p(lane);
    const std::vector<hostplay::Note> first = p.play(t);
    ASSERT_EQ(first.size(), hits.size()) << describe(first);
    const auto notesFrom = [&](std::int64_t from, std::int64_t to) {
        std::vector<hostplay::Note> out;
        for (const hostplay::Note& x : first)
            if (x.frame - p.latency() >= from && x.frame - p.latency() < to)
                out.push_back({x.frame - from, x.note, x.velocity});
        return out;
    };

    // While playing, the host jumps from 2.0 s back to 0.9 s, and from there
    // the file plays on: the notes after the jump are the first playback's
    // from 0.9 s on.
    {
        SCOPED_TRACE("reposition");
        const std::int64_t jumpAt = 96000, to = 43200;
        std::vector<float> played(t.begin(), t.begin() + jumpAt);
        played.insert(played.end(), t.begin() + to, t.end());
        const std::int64_t start = p.host.frames();
        p.host.play(played.data(), played.size(), static_cast<std::int64_t>(played.size()) + p.latency() + kBlock,
                    [&](std::int64_t i) {
                        const std::int64_t at = i * kBlock;
                        return hostplay::BlockTransport{at < static_cast<std::int64_t>(played.size()),
                                                        at < jumpAt ? at : to + (at - jumpAt), true};
                    });
        const std::vector<hostplay::Note> after = p.host.notesBetween(start + jumpAt);
        EXPECT_TRUE(sameNotes(notesFrom(to, n), after, 0));
        p.stop(24000, 0);
    }
    // The host loops the first 2.0 s twice, jumping back to 0 without a stop:
    // the second pass gives the first pass's notes.
    {
        SCOPED_TRACE("loop");
        const std::int64_t loopEnd = 96000;
        std::vector<float> played(t.begin(), t.begin() + loopEnd);
        played.insert(played.end(), t.begin(), t.begin() + loopEnd);
        const std::int64_t start = p.host.frames();
        p.host.play(played.data(), played.size(), static_cast<std::int64_t>(played.size()) + p.latency() + kBlock,
                    [&](std::int64_t i) {
                        const std::int64_t at = i * kBlock;
                        return hostplay::BlockTransport{at < static_cast<std::int64_t>(played.size()), at % loopEnd, true};
                    });
        EXPECT_TRUE(sameNotes(p.host.notesBetween(start, start + loopEnd), p.host.notesBetween(start + loopEnd), 0));
        EXPECT_TRUE(sameNotes(notesFrom(0, loopEnd), p.host.notesBetween(start + loopEnd), 0));
    }
}

// The snare lane's settings, each set through the state (saved and restored
// as a host reloading a project does): the floor lets softer or only louder
// hits through, the retrigger time spaces hits, and the settings the preset
// detector does not have leave the notes as they are.
TEST_F(DetectionRoad, EachDetectionSettingOfTheLaneChangesWhatItIsMeantTo)
{
    const int lane = 1;
    // Loud, quieter (peak about 0.25, -12 dBFS), soft (about 0.1, -20 dBFS: a
    // ghost stroke between full ones), faint (about 0.032, -30 dBFS), a loud
    // pair 120 ms apart. The detector hears its input 9 dB up: its threshold
    // (0.187928, -14.5 dBFS) takes hits down to -23.5 dBFS.
    const std::vector<Hit> hits = {{4800, 0.9f}, {24000, 0.28f}, {43200, 0.11f}, {62400, 0.035f}, {81600, 0.9f},
                                   {81600 + 120 * kMs, 0.9f}};
    enum : unsigned { Loud = 1, Quieter = 2, Soft = 4, Faint = 8, PairFirst = 16, PairSecond = 32 };
    const unsigned defaults = Loud | Quieter | Soft | PairFirst | PairSecond;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        unsigned found;
    } cases[] = {
        {"defaults", {}, defaults},
        {"det.floor 0.05: fainter hits too", {{"snare.det.floor", 0.05f}}, defaults | Faint},
        {"det.floor 0.9: only the loud ones", {{"snare.det.floor", 0.9f}}, Loud | PairFirst | PairSecond},
        {"det.floor back to -1: the detector's own floor", {{"snare.det.floor", 0.05f}, {"snare.det.floor", -1.0f}}, defaults},
        {"det.retrigger 200 ms: the pair's second hit is too soon", {{"snare.det.retrigger", 200.0f}},
         Loud | Quieter | Soft | PairFirst},
        {"det.retrigger 20 ms: the pair stays", {{"snare.det.retrigger", 20.0f}}, defaults},
        {"det.retrigger 0: the preset's own time", {{"snare.det.retrigger", 0.0f}}, defaults},
        // The preset-based detector the lanes run has no detail value: only the classic one reads it.
        {"det.detail 0", {{"snare.det.detail", 0.0f}}, defaults},
        {"det.detail 1", {{"snare.det.detail", 1.0f}}, defaults},
        // The kit threshold and detail filter the standalone kit pass's candidates and
        // send a committed map's lane to be analysed again; live detection stays.
        {"kit.threshold -20 dB, kit.detail 0", {{"snare.kit.threshold", -20.0f}, {"snare.kit.detail", 0.0f}}, defaults},
    };
    const std::vector<float> t = laneTrack(lane, hits, 2.2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanePlayer p(lane);
        for (const auto& [id, value] : c.settings) {
            ASSERT_TRUE(p.host.setParameter(id, value)) << id;
            p.host.saveAndRestore();
            EXPECT_NEAR(p.host.parameter(id), value, 1e-3) << id << " after the restore";
        }
        const std::vector<hostplay::Note> notes = p.play(t);
        unsigned found = 0;
        for (std::size_t i = 0; i < hits.size(); ++i)
            for (const hostplay::Note& x : notes)
                if (std::llabs(x.frame - (hits[i].onset() + p.latency())) <= 2 * kMs)
                    found |= 1u << i;
        EXPECT_EQ(found, c.found) << describe(notes) << "\nhits " << describe(hits, p.latency());
        EXPECT_EQ(notes.size(), static_cast<std::size_t>(__builtin_popcount(found))) << "no other note-ons";
    }
}

// Closed hats 60 to 100 ms apart, each over the decay of the one before: the
// note-ons come at the hits. The onset search walks back through the decay
// only as far as its level keeps falling: no note-on is more than 2 ms early
// (the walk through a noisy decay may take a millisecond of it).
TEST_F(DetectionRoad, NoNoteOnComesBeforeItsHatOverThePreviousHitsDecay)
{
    const int lane = 2;
    std::vector<Hit> hits;
    const std::int64_t gaps[] = {60, 100, 75, 90, 65, 80, 70, 95, 60, 85, 100, 70, 80, 65, 90};
    // Each at least as loud as most of the one before: a much softer hat
    // under a loud one's hold level is not detected at all.
    const float gains[] = {0.8f, 0.85f, 0.9f, 0.95f, 1.0f, 0.9f};
    std::int64_t at = 4800;
    for (std::size_t i = 0; i < std::size(gaps); ++i) {
        hits.push_back({at, gains[i % std::size(gains)]});
        at += gaps[i] * kMs;
    }
    const std::vector<float> t = laneTrack(lane, hits, 2.2);
    LanePlayer p(lane);
    const std::vector<hostplay::Note> notes = p.play(t);
    std::size_t matched = 0;
    for (const hostplay::Note& x : notes) {
        const std::int64_t frame = x.frame - p.latency();
        // The hit this note-on belongs to: the nearest within 30 ms.
        const Hit* nearest = nullptr;
        for (const Hit& h : hits)
            if (nearest == nullptr || std::llabs(h.onset() - frame) < std::llabs(nearest->onset() - frame))
                nearest = &h;
        ASSERT_NE(nearest, nullptr);
        ASSERT_LE(std::llabs(nearest->onset() - frame), 30 * kMs) << "a note-on far from every hit at " << frame;
        EXPECT_GE(frame, nearest->onset() - 2 * kMs) << "note-on " << frame << " before its hit at " << nearest->onset();
        EXPECT_LE(frame, nearest->onset() + 2 * kMs) << "note-on " << frame << " after its hit at " << nearest->onset();
        matched += std::llabs(nearest->onset() - frame) <= 2 * kMs ? 1 : 0;
    }
    EXPECT_EQ(matched, hits.size()) << describe(notes) << "\nhits " << describe(hits, p.latency());
}

// Where the output holds a hit's sample: the frames after `at` of the best
// correlation of `sample` (its first 50 ms) with `out`, within `reach` either
// side.
std::int64_t bestLag(const std::vector<float>& out, std::int64_t at, const std::vector<float>& sample, std::int64_t reach)
{
    const std::int64_t n = std::min<std::int64_t>(50 * kMs, static_cast<std::int64_t>(sample.size()));
    double best = -2.0;
    std::int64_t where = reach + 1;
    for (std::int64_t lag = -reach; lag <= reach; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t k = at + lag + i;
            const double x = k >= 0 && k < static_cast<std::int64_t>(out.size()) ? out[static_cast<std::size_t>(k)] : 0.0;
            const double y = sample[static_cast<std::size_t>(i)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double c = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
        if (c > best) {
            best = c;
            where = lag;
        }
    }
    return where;
}

// Snare hits at 0, -6 and -12 dB, committed at a stop and replayed from the
// map: the replay sounds each one's sample at the same distance from where
// the track has the hit, whatever its level, so a quiet hit is not placed
// later (or earlier) than a loud one. For the kit's own sound that distance
// is nothing: the sample lies where the track has it.
TEST_F(DetectionRoad, AReplayedHitLiesAsFarFromItsStartLoudAsQuiet)
{
    const int lane = 1;
    const std::vector<Hit> hits = {{4800, 1.0f}, {33637, 0.5f}, {62419, 0.25f}};
    for (const std::uint32_t take : kTakes) {
        SCOPED_TRACE(take == 1 ? "the kit's own sound" : "another take");
        LanePlayer p(lane);
        const std::vector<float> t = lanedrums::track(lane, hits, static_cast<std::size_t>(1.6 * kRate), take);
        const std::vector<hostplay::Note> first = p.play(t);
        ASSERT_EQ(first.size(), hits.size()) << describe(first);
        ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
        p.host.output.clear();
        p.host.captureOutput = true;
        const std::vector<hostplay::Note> replayed = p.play(t);
        p.host.captureOutput = false;
        EXPECT_TRUE(sameNotes(first, replayed, 0)) << "the notes from the map";
        std::vector<std::int64_t> lags;
        for (const Hit& h : hits)  // the output's frames count from the replay's start
            lags.push_back(bestLag(p.host.output, h.frame + p.latency(), lanedrums::cachedDrum(lane), 4 * kMs));
        for (std::size_t i = 1; i < hits.size(); ++i)
            EXPECT_LE(std::llabs(lags[i] - lags[0]), 1) << "the hit at gain " << hits[i].gain << " lies " << lags[i]
                                                        << " frames after its start, the loud one " << lags[0];
        if (take == 1) {
            for (std::size_t i = 0; i < hits.size(); ++i)
                EXPECT_LE(std::llabs(lags[i]), 1) << "the hit at gain " << hits[i].gain;
        }
    }
}

// A snare whose samples carry a faint rustle (4 % of the peak) for 64 frames
// before the stick lands, as a close microphone hears the snares stir: the
// sound begins at the rustle, the attack comes after it. Once committed, a
// loud and a quiet hit of that sound play from the map with the sample where
// its match over the hit's window puts it, which for the kit's own sound is
// where the track has it, to the frame; the notes stay where the live
// playback sounded them, at the attacks.
TEST_F(DetectionRoad, AReplayedHitsSampleLiesWhereItsWindowMatchPutsIt)
{
    const int lane = 1;
    const std::int64_t rustle = 64;
    std::vector<float> sample(lanedrums::cachedDrum(lane));
    lanedrums::Noise noise(5);
    sample.insert(sample.begin() + lanedrums::kLeadIn, static_cast<std::size_t>(rustle), 0.0f);
    for (std::int64_t i = 0; i < rustle; ++i)
        sample[static_cast<std::size_t>(lanedrums::kLeadIn + i)] = 0.04f * 0.9f * noise.next();
    LanePlayer p(lane);
    std::vector<hostplay::DrumSample> layers;
    for (const float g : {0.35f, 0.65f, 1.0f}) {
        hostplay::DrumSample s;
        s.name = "rustle-" + std::to_string(static_cast<int>(g * 100.0f));
        s.rate = static_cast<std::uint32_t>(kRate);
        for (const float v : sample)
            s.samples.push_back(v * g);
        layers.push_back(std::move(s));
    }
    p.loadKit(hostplay::writeKit(layers, p.kitDir, lane, "rustle snare"));

    const std::vector<Hit> hits = {{4800, 1.0f}, {36037, 0.25f}};
    std::vector<float> t(static_cast<std::size_t>(1.5 * kRate) / kBlock * kBlock, 0.0f);
    for (const Hit& h : hits)
        for (std::size_t i = 0; i < sample.size() && static_cast<std::size_t>(h.frame) + i < t.size(); ++i)
            t[static_cast<std::size_t>(h.frame) + i] += h.gain * sample[i];

    const std::vector<hostplay::Note> first = p.play(t);
    ASSERT_EQ(first.size(), hits.size()) << describe(first);
    ASSERT_TRUE(stopUntilCommitted(p, hits.size())) << "the playback's hits never reached the lane's map";
    p.host.output.clear();
    p.host.captureOutput = true;
    const std::vector<hostplay::Note> replayed = p.play(t);
    p.host.captureOutput = false;
    EXPECT_TRUE(sameNotes(first, replayed, 0)) << "the notes from the map";
    ASSERT_GT(p.host.peak(), 0.0f);
    for (const Hit& h : hits) {
        SCOPED_TRACE(testing::Message() << "the hit at " << h.frame << ", gain " << h.gain);
        const std::int64_t at = h.frame + p.latency();  // the output's frames count from the replay's start
        EXPECT_EQ(bestLag(p.host.output, at, sample, 200), 0) << "frames the sample lies after where the track has it";
    }
}

}  // namespace

}  // namespace kv6
