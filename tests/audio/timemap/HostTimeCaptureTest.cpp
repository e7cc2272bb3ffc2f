// The host position feed (writer) and the map refresh (reader) driven together
// by a scripted play head.
#include "audio/timemap/HostTimeCapture.h"

#include "ara/AraDocument6.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace kv6;
using namespace kv6::render;
using midi::HostTempoSegment;

namespace {

// A play head that advances block by block; the tempo may change linearly
// along the samples and ppq is its exact integral.
struct Host {
    double rate = 48000.0;
    std::int64_t time = 48000;  // beat 0 half a second in: not the plain timeline
    // At 120 bpm and 48 kHz a beat lasts 24000 samples, so beat 1 at sample 48000 puts beat 0 at
    // sample 24000.
    double ppq = 1.0;
    double bpm = 120.0;
    // Slope of the tempo, applied by advance on each call until a test sets it back to 0.
    double bpmPerSample = 0.0;
    int numerator = 4;
    int denominator = 4;
    // Derived by followBars. A test that sets ppq, meterStart or the meter by hand must call
    // followBars or set this too, or info reports a bar line that does not fit the position.
    double lastBar = 0.0;
    double meterStart = 0.0;  // a bar line of the current meter

    // Describes the start of the coming block, so it must be taken before advance moves the play
    // head past that block.
    juce::AudioPlayHead::PositionInfo info() const
    {
        juce::AudioPlayHead::PositionInfo i;
        i.setIsPlaying(true);
        i.setTimeInSamples(time);
        i.setPpqPosition(ppq);
        i.setBpm(bpm);
        i.setTimeSignature(juce::AudioPlayHead::TimeSignature{numerator, denominator});
        i.setPpqPositionOfLastBarStart(lastBar);
        return i;
    }
    // With a linear tempo, the mean of the start and end tempo times the length is the exact
    // integral. At a steady 120 bpm and 48 kHz, 512 samples add 120 * 512 / 2880000 = 0.02133
    // beats.
    void advance(int n)
    {
        const double b0 = bpm;
        const double b1 = bpm + bpmPerSample * n;
        ppq += (b0 + b1) / 2.0 * n / (60.0 * rate);
        bpm = b1;
        time += n;
        followBars();
    }
    // Counts whole bars from meterStart, not from beat 0, so bar lines keep their place when a
    // meter begins in mid-song. It also works before meterStart, because floor rounds down: with
    // 4/4 from beat 1, beat 0.2 lies in the bar that starts at beat -3.
    void followBars()
    {
        // Bar length in quarter notes: 4/4 gives 4, 7/8 gives 3.5.
        const double bar = numerator * 4.0 / denominator;
        // The 1e-9 absorbs rounding in the summed ppq. A position of 19.9999999999 that stands for
        // beat 20 then reports the bar line at 20 and not the one at 16.
        lastBar = meterStart + std::floor((ppq - meterStart) / bar + 1e-9) * bar;
    }
    // A new meter from the current bar line on.
    void changeMeter(int num)
    {
        // Must read lastBar before the numerator changes, as it is the last bar line of the old
        // meter. followBars then counts in the new meter, so 3.5 beats into a 4/4 bar a change to
        // 3/4 already moves lastBar on by 3.
        meterStart = lastBar;
        numerator = num;
        followBars();
    }
    // Moves the play head to `to` on the current constant-tempo grid plus `offBeats`.
    void jumpTo(std::int64_t to, double offBeats = 0.0)
    {
        // Needs the old time, so time is assigned only afterwards. A jump back gives a negative
        // distance and lowers ppq. The current bpm counts for the whole distance, so a test that
        // wants a new tempo at the target sets it after the jump.
        ppq += static_cast<double>(to - time) * bpm / (60.0 * rate) + offBeats;
        time = to;
        followBars();
    }
};

// Holds both ends of the feed: play writes records into the ring, refresh drains them into the
// store and hands back the published map. Apart from the threaded test at the end, both run on one
// thread, so a test decides exactly what is unread at each refresh.
struct Rig {
    HostPositionFeed feed;
    HostTimeCapture capture;
    HostTimeRefreshInputs in;
    Host host;

    // Feeds each block before advancing, so the writer sees the position of the block's first
    // sample. The host stands at the end of the last fed block when this returns.
    void play(int blocks, int n = 512)
    {
        for (int i = 0; i < blocks; ++i) {
            feedHostPosition(feed, host.info(), host.rate, n, 0);
            host.advance(n);
        }
    }
    // Returns what readers would see, which is null while nothing is published. The result shares
    // ownership, so a test can keep an old map and compare it with a later one.
    std::shared_ptr<const midi::HostTimeMap> refresh()
    {
        refreshHostTimeMap(capture, feed.ring, in);
        return capture.published.load();
    }
    // Reads the store and not the published map, so the content can be checked even when no map is
    // published.
    std::vector<HostTempoSegment> segments() const
    {
        std::vector<HostTempoSegment> out;
        for (const auto& c : capture.store.chunks)
            out.insert(out.end(), c->segments.begin(), c->segments.end());
        return out;
    }
};

// The per-chunk arrays repeat facts about the chunks, and each must agree with the segments it
// describes. A failed ASSERT leaves only this helper, so the calling test goes on after it.
void expectInvariants(const midi::HostTimeMap& m)
{
    ASSERT_GE(m.segmentCount, 1u);
    ASSERT_NE(m.meters, nullptr);
    ASSERT_FALSE(m.meters->entries.empty());
    ASSERT_EQ(m.chunkStartSample.size(), m.chunks.size());
    ASSERT_EQ(m.chunkStartPpq.size(), m.chunks.size());
    ASSERT_EQ(m.chunkFirstIndex.size(), m.chunks.size());
    std::uint64_t total = 0;
    // Carried across the chunk loop, so the first segment of a chunk is also checked against the
    // last one of the chunk before.
    const HostTempoSegment* prev = nullptr;
    for (std::size_t c = 0; c < m.chunks.size(); ++c) {
        const auto& segs = m.chunks[c]->segments;
        ASSERT_FALSE(segs.empty());
        EXPECT_LE(segs.size(), midi::kChunkSplit);
        EXPECT_EQ(m.chunkStartSample[c], segs.front().start);
        EXPECT_EQ(m.chunkStartPpq[c], segs.front().ppq);
        // Compared before this chunk's size is added: the index of its first segment is the count
        // of all segments in earlier chunks.
        EXPECT_EQ(m.chunkFirstIndex[c], total);
        total += segs.size();
        for (const auto& s : segs) {
            EXPECT_TRUE(std::isfinite(s.bpm) && s.bpm >= 1.0 && s.bpm <= 1000.0) << s.bpm;
            if (prev != nullptr) {
                EXPECT_GT(s.start, prev->start);
                // Two segments may share a beat position but never a start sample.
                EXPECT_GE(s.ppq, prev->ppq);
            }
            prev = &s;
        }
    }
    EXPECT_EQ(total, m.segmentCount);
    for (std::size_t i = 1; i < m.meters->entries.size(); ++i)
        EXPECT_GT(m.meters->entries[i].ppq, m.meters->entries[i - 1].ppq);
}

}  // namespace

TEST(HostTimeCapture, APlainTimelineIsNotPublished)
{
    Rig r;
    // Replaces the default position, whose beat 0 at sample 24000 would be worth publishing.
    r.host.time = 0;
    r.host.ppq = 0.0;
    r.play(100);
    EXPECT_EQ(r.refresh(), nullptr);
    EXPECT_EQ(r.capture.store.segmentCount, 1u);
    EXPECT_EQ(r.capture.store.meters.size(), 1u);
    ASSERT_NE(r.capture.ringMap, nullptr);  // built, but trivial
    // The revision shows whether the store's content changed, the map pointer whether a new map
    // was built. Both must stay as they are when the second run only continues the first.
    const std::uint64_t revision = r.capture.store.revision;
    const auto built = r.capture.ringMap;

    // More of the same adds nothing: no new revision, no new map.
    r.play(100);
    EXPECT_EQ(r.refresh(), nullptr);
    EXPECT_EQ(r.capture.store.revision, revision);
    EXPECT_EQ(r.capture.ringMap, built);
}

TEST(HostTimeCapture, WhatMakesATimelineWorthPublishing)
{
    // One tempo with beat 0 and bar 1 at sample 0 is the plain timeline, whatever
    // the tempo and meter; anything else is published.
    struct Case {
        const char* what;
        double bpm;
        int numerator;
        double ppqAtZero;
        double meterStart;
        double laterBpm;  // 0: no change
        bool published;
    };
    const Case cases[] = {
        {"120 bpm 4/4 from beat 0", 120.0, 4, 0.0, 0.0, 0.0, false},
        {"97 bpm 3/4 from beat 0", 97.0, 3, 0.0, 0.0, 0.0, false},
        {"beat 0 a quarter after sample 0", 120.0, 4, -1.0, 0.0, 0.0, true},
        {"bars start on beat 1", 120.0, 4, 0.0, 1.0, 0.0, true},
        {"a tempo change", 120.0, 4, 0.0, 0.0, 140.0, true},
    };
    for (const Case& c : cases) {
        Rig r;
        r.host.bpm = c.bpm;
        r.host.numerator = c.numerator;
        r.host.meterStart = c.meterStart;
        // Starts after sample 0, so the values at sample 0 checked below have to be worked out
        // backwards from the first segment.
        r.host.time = 4800;
        // Position at sample 4800 that gives the wanted beat at sample 0: at 120 bpm this adds
        // 0.2, so the case with -1 starts at beat -0.8.
        r.host.ppq = c.ppqAtZero + 4800 * c.bpm / (60.0 * 48000.0);
        // ppq and meterStart were set by hand, so lastBar has to be brought in line before the
        // first block is fed.
        r.host.followBars();
        r.play(50);
        if (c.laterBpm > 0.0) {
            r.host.bpm = c.laterBpm;
            r.play(50);
        }
        const auto m = r.refresh();
        EXPECT_EQ(m != nullptr, c.published) << c.what;
        if (m != nullptr) {
            expectInvariants(*m);
            // In the case with a tempo change the first 50 blocks end at sample 4800 + 25600 =
            // 30400, so sample 10000 still has the first tempo.
            EXPECT_DOUBLE_EQ(m->tempoAtSample(10000.0), c.bpm) << c.what;
            EXPECT_NEAR(m->ppqAtSample(0.0), c.ppqAtZero, 1e-9) << c.what;
        }
    }
}

TEST(HostTimeCapture, ARateChangeEmptiesTheStore)
{
    Rig r;
    r.host.bpm = 100.0;
    r.play(40);
    r.refresh();
    ASSERT_EQ(r.capture.store.sampleRate, 48000.0);
    const std::uint64_t meterRevision = r.capture.store.meterRevision;

    r.host.rate = 44100.0;
    // The rate is set first, so the distance is turned into beats at 44.1 kHz.
    r.host.jumpTo(1'000'000);
    r.play(40);
    const auto m = r.refresh();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sampleRate, 44100.0);
    const auto s = r.segments();
    // The 48 kHz segment would start at an earlier sample; a single segment at the jump target
    // shows that nothing recorded at the old rate is left.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start, 1'000'000.0);
    EXPECT_GT(r.capture.store.meterRevision, meterRevision);

    // A rate change on every block: a lone block never leaves the writer as a
    // record, so the store keeps what it had and the published map stays sound.
    for (int block = 0; block < 16; ++block) {
        // The store stands at 44.1 kHz, so beginning with 48 kHz makes the first block a change
        // already.
        r.host.rate = block % 2 == 0 ? 48000.0 : 44100.0;
        r.play(1);
    }
    const auto flipped = r.refresh();
    ASSERT_NE(flipped, nullptr);
    expectInvariants(*flipped);
    EXPECT_EQ(flipped->sampleRate, 44100.0);
    const auto left = r.segments();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].start, 1'000'000.0);
}

TEST(HostTimeCapture, AJumpOffTheGridResetsTheStore)
{
    Rig r;
    r.host.bpm = 100.0;
    r.play(200);
    r.refresh();
    ASSERT_EQ(r.capture.store.segmentCount, 1u);
    const std::int64_t back = 96000;
    // Back by several bars at the same tempo, half a beat off the old grid.
    r.host.jumpTo(back, 0.5);
    r.play(20);
    const auto m = r.refresh();
    ASSERT_NE(m, nullptr);
    const auto s = r.segments();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start, static_cast<double>(back));
    // The host has moved on by 20 blocks since the jump. Taking off their 0.3556 beats gives its
    // position at the jump target, which the new segment must hit.
    EXPECT_NEAR(m->ppqAtSample(back), r.host.ppq - 20 * 512 * 100.0 / (60.0 * 48000.0), 1e-9);

    // On the grid the same jump keeps the store as it is.
    Rig on;
    on.host.bpm = 100.0;
    on.play(200);
    on.refresh();
    // The first run covers samples 48000 to 150400, and the replay from 96000 to 106240 lies
    // inside it on the same grid, so there is nothing new to store.
    const std::uint64_t revision = on.capture.store.revision;
    on.host.jumpTo(back);
    on.play(20);
    on.refresh();
    EXPECT_EQ(on.capture.store.segmentCount, 1u);
    EXPECT_EQ(on.capture.store.revision, revision);
}

TEST(HostTimeCapture, ReplayingACoveredSpanAtAnotherTempoDropsWhatFollows)
{
    Rig r;
    r.play(400);  // 120 bpm from 48000 up to about 252800
    r.refresh();
    ASSERT_EQ(r.capture.store.segmentCount, 1u);
    ASSERT_FALSE(r.capture.store.covered.empty());
    // Guards the last check of this test: sample 150000 must have been covered at 120 bpm for its
    // new tempo to prove that the old span was dropped.
    ASSERT_GT(r.capture.store.covered.back().end, 150000);

    r.host.jumpTo(96000);  // beat 3, on the grid
    // Set after the jump, because jumpTo turns the distance into beats at the current tempo and
    // would miss beat 3 at 100 bpm.
    r.host.bpm = 100.0;
    r.play(10);
    const auto m = r.refresh();
    ASSERT_NE(m, nullptr);
    expectInvariants(*m);
    const auto s = r.segments();
    // The 120 bpm segment stays for the samples before 96000 and the new tempo takes over from
    // there.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].start, 96000.0);
    EXPECT_EQ(s[1].bpm, 100.0);
    EXPECT_LE(r.capture.store.covered.back().end, 96000 + 10 * 512);
    EXPECT_DOUBLE_EQ(m->tempoAtSample(150000.0), 100.0);  // the old 120 bpm beyond is gone
}

TEST(HostTimeCapture, ARampIsCutIntoRisingPiecesThatLandOnTheHostsPosition)
{
    Rig r;
    r.host.rate = 44100.0;
    r.host.bpm = 100.0;
    r.host.time = 441000;
    r.host.ppq = 20.0;
    // One second at 44.1 kHz, so a block's beats are simply its mean tempo divided by 60.
    constexpr int kLen = 44100;
    r.play(1, kLen);
    // The block at which the host starts to ramp still reports 100 bpm.
    const std::int64_t rampStart = r.host.time;
    const double rampPpq = r.host.ppq;
    feedHostPosition(r.feed, r.host.info(), r.host.rate, kLen, 0);
    r.host.bpmPerSample = 40.0 / kLen;
    r.host.advance(kLen);  // 100 -> 140 bpm, 2 beats at 120 on average
    // Ends the slope, so the next block runs at a steady 140 bpm.
    r.host.bpmPerSample = 0.0;
    // The host reports only the tempo at the start of a block, so the 140 bpm reached at the end
    // of the ramp is first seen here. Without this block the feed could not tell a ramp from a
    // steady 100 bpm.
    r.play(1, kLen);
    r.refresh();

    std::vector<HostTempoSegment> pieces;
    for (const auto& s : r.segments())
        if (s.start >= static_cast<double>(rampStart) && s.start < static_cast<double>(rampStart + kLen))
            pieces.push_back(s);
    ASSERT_GT(pieces.size(), 2u);
    EXPECT_EQ(pieces.front().start, static_cast<double>(rampStart));
    EXPECT_NEAR(pieces.front().ppq, rampPpq, 1e-9);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_GT(pieces[i].bpm, pieces[i - 1].bpm);
    const HostTempoSegment& last = pieces.back();
    // Runs the last piece on to the end of the ramp. It must land on the host's own position, 2
    // beats after rampPpq, or the next segment would begin with a jump in beats.
    const double endPpq = last.ppq + (rampStart + kLen - last.start) * last.bpm / (44100.0 * 60.0);
    EXPECT_NEAR(endPpq, rampPpq + 120.0 * kLen / (44100.0 * 60.0), 1e-9);
    // Each piece has its own steady bpm but carries the range of the whole ramp, 100 to 140.
    for (const auto& p : pieces) {
        EXPECT_EQ(p.minBpm, 100.0);
        EXPECT_EQ(p.maxBpm, 140.0);
    }
}

TEST(HostTimeCapture, RampRecordsThatCannotBeCutGiveOneSegment)
{
    struct Case {
        const char* what;
        double startBpm;
        double endBpm;
        double slope;
        std::size_t pieces;
    };
    // A missing slope does not prevent the cut, but an end tempo that is NaN or outside the 1 to
    // 1000 bpm that expectInvariants allows does.
    const Case cases[] = {
        {"100 to 140, steady slope", 100.0, 140.0, 40.0 / 44100.0, 15},
        {"100 to 140, no slope measured", 100.0, 140.0, std::nan(""), 15},
        {"end tempo 2000", 100.0, 2000.0, 0.0, 1},
        {"start tempo 0", 0.0, 140.0, 0.0, 1},
        {"NaN end tempo", 100.0, std::nan(""), 0.0, 1},
    };
    for (const Case& c : cases) {
        HostPositionSample s;
        s.sampleRate = 44100.0;
        s.startSample = 1000;
        s.endSample = 1000 + 44100;
        s.ppq = 3.0;
        // Mean tempo of the record, which the single segment falls back on: 44100 samples at 120
        // bpm are 2 beats, from 3 to 5. The cut ramps must reach the same beat 5.
        s.bpm = 120.0;
        s.isRamp = 1;
        s.rampStartBpm = c.startBpm;
        s.rampEndBpm = c.endBpm;
        s.rampSlope = c.slope;
        // Called directly, without feed or ring, so tempi that a host run would not produce can be
        // tried.
        const auto pieces = segmentsFromRecord(s);
        ASSERT_EQ(pieces.size(), c.pieces) << c.what;
        EXPECT_EQ(pieces.front().start, 1000.0) << c.what;
        const HostTempoSegment& last = pieces.back();
        // 45100 is the record's end sample, 1000 + 44100.
        EXPECT_NEAR(last.ppq + (45100 - last.start) * last.bpm / (44100.0 * 60.0), 5.0, 1e-9) << c.what;
    }
}

TEST(HostTimeCapture, AFullRingDropsTheNextRecord)
{
    Rig r;
    r.host.bpm = 100.0;
    // Blocks of a quarter second: each one is published.
    r.play(kHostRingSize + 1, 12000);
    // Both counters only grow and are not wrapped to the ring size, so their difference is the
    // number of unread records.
    EXPECT_EQ(r.feed.ring.write.load() - r.feed.ring.read.load(), kHostRingSize);
    EXPECT_EQ(r.feed.ring.drops.load(), 0u);
    r.play(1, 12000);
    EXPECT_EQ(r.feed.ring.drops.load(), 1u);

    ASSERT_NE(r.refresh(), nullptr);
    EXPECT_EQ(r.feed.ring.read.load(), r.feed.ring.write.load());
    r.play(1, 12000);
    // The drop count is a running total. It stays at 1 because the drained ring has room for this
    // record.
    EXPECT_EQ(r.feed.ring.drops.load(), 1u);
    EXPECT_EQ(r.feed.ring.write.load() - r.feed.ring.read.load(), 1u);
}

TEST(HostTimeCapture, TheStandaloneNeverHasAMap)
{
    Rig r;
    // Not the plain timeline, as the default position puts beat 0 after sample 0, so a map is
    // there to be withdrawn.
    r.host.bpm = 97.0;
    r.play(50);
    ASSERT_NE(r.refresh(), nullptr);
    r.in.standalone = true;
    r.play(50);
    const std::uint32_t unread = r.feed.ring.write.load() - r.feed.ring.read.load();
    // Null although the refresh before published a map: standalone mode takes it back and does not
    // merely stop updating it.
    EXPECT_EQ(r.refresh(), nullptr);
    EXPECT_EQ(r.feed.ring.write.load() - r.feed.ring.read.load(), unread);  // not drained
}

TEST(HostTimeCapture, BadRecordsAreSkipped)
{
    struct Case {
        const char* what;
        double rate;
        double bpm;
        double ppq;
    };
    const Case cases[] = {
        {"NaN ppq", 48000.0, 120.0, std::nan("")},
        {"infinite ppq", 48000.0, 120.0, INFINITY},
        {"tempo 0", 48000.0, 0.0, 0.0},
        {"tempo -1", 48000.0, -1.0, 0.0},
        {"tempo 1e9", 48000.0, 1e9, 0.0},
        {"rate 0", 0.0, 120.0, 0.0},
        {"rate NaN", std::nan(""), 120.0, 0.0},
    };
    for (const Case& c : cases) {
        Rig r;
        HostPositionSample s;
        s.sampleRate = c.rate;
        s.startSample = 0;
        s.endSample = 512;
        s.bpm = c.bpm;
        s.ppq = c.ppq;
        s.lastBlockStart = 512;
        // Puts the record straight into the first slot and then moves the write counter, as the
        // writer might reject such values before they reach the ring. The reader's own checks are
        // what is tested here.
        r.feed.ring.samples[0] = s;
        r.feed.ring.write.store(1);
        EXPECT_EQ(r.refresh(), nullptr) << c.what;
        EXPECT_EQ(r.capture.store.segmentCount, 0u) << c.what;
        // A bad record is still consumed. If it stayed unread, it would block every record behind
        // it.
        EXPECT_EQ(r.feed.ring.read.load(), 1u) << c.what;
    }
}

// A store that holds 65,536 segments refuses a record's new segments, and a
// full meter list (4096) a meter change it needs: either way the record's span
// is not marked covered, and the published map keeps what the store has.
TEST(HostTimeCapture, AFullStoreOrMeterListLeavesTheSpanUncovered)
{
    enum class Full { Nothing, Segments, Meters };
    struct Case {
        const char* what;
        Full full;
        std::size_t covered;
    };
    for (const Case c : {Case{"room", Full::Nothing, 1}, Case{"full store", Full::Segments, 0},
                         Case{"full meter list", Full::Meters, 0}}) {
        Rig r;
        midi::HostTimeStore& store = r.capture.store;
        // Has to match the record's rate. A record at another rate empties the store, which would
        // throw away the filling below before the limit is met.
        store.sampleRate = 48000.0;
        if (c.full == Full::Segments) {
            // Far beyond the record, alternating tempi so that none continues the one before.
            for (std::uint64_t i = 0; i < midi::kMaxStoredSegments; ++i) {
                HostTempoSegment seg;
                // Starts and beat positions only need to rise, as the invariants ask; they do not
                // follow from the tempi.
                seg.start = 1e9 + static_cast<double>(i) * 1000.0;
                seg.ppq = 1e6 + static_cast<double>(i);
                seg.bpm = seg.minBpm = seg.maxBpm = i % 2 == 0 ? 100.0 : 110.0;
                // The position one past the last chunk appends, so the segments are stored in the
                // order they are made.
                store.insertSegment({store.chunks.size(), 0}, seg);
            }
        }
        if (c.full == Full::Meters)
            for (std::size_t i = 0; i < midi::kMaxStoredMeters; ++i)
                store.meters.push_back({1000.0 + 4.0 * static_cast<double>(i), i % 2 == 0 ? 4 : 3, 4});
        HostPositionSample s;
        s.sampleRate = 48000.0;
        s.startSample = 0;
        s.endSample = 4096;
        s.lastBlockStart = 3584;
        s.bpm = 90.0;
        s.ppq = 1.0;  // beat 0 before the timeline's start: worth publishing
        s.numerator = 7;
        s.denominator = 8;
        // Puts the 7/8 on a bar line at beat 0, one beat before the record's first sample.
        s.lastBarPpq = 0.0;
        r.feed.ring.samples[0] = s;
        r.feed.ring.write.store(1);
        const auto m = r.refresh();
        EXPECT_EQ(store.covered.size(), c.covered) << c.what;
        ASSERT_NE(m, nullptr) << c.what;
        expectInvariants(*m);
        // With a full meter list the record's segment is still stored. Only the covered mark is
        // withheld, so the two limits act separately.
        EXPECT_EQ(m->segmentCount, c.full == Full::Segments ? midi::kMaxStoredSegments : 1u) << c.what;
        EXPECT_EQ(store.meters.size(), c.full == Full::Meters ? midi::kMaxStoredMeters : 1u) << c.what;
        if (c.full == Full::Meters) {
            EXPECT_EQ(store.meters.front().numerator, 4) << "the 7/8 was not recorded";
        }
    }
}

TEST(HostTimeCapture, MeterChangesAreRecordedOnTheirBarLines)
{
    Rig r;
    r.host.bpm = 100.0;
    // 4/4 from beat 0 up to bar 6 (beat 20, sample 576000), then 3/4.
    r.host.time = 0;
    r.host.ppq = 0.0;
    const double bar6 = 20.0;
    r.play(1125);
    // 1125 blocks of 512 samples end exactly here, and at 100 bpm and 48 kHz that is beat 20. Five
    // bars of 4/4 have passed, so bar 6 starts.
    ASSERT_EQ(r.host.time, 576000);
    ASSERT_NEAR(r.host.lastBar, bar6, 1e-9);
    // Called while lastBar is beat 20, so the 3/4 begins on this bar line and not inside a bar.
    r.host.changeMeter(3);
    r.play(100);
    const auto m = r.refresh();
    ASSERT_NE(m, nullptr);
    expectInvariants(*m);
    ASSERT_EQ(m->meters->entries.size(), 2u);
    EXPECT_NEAR(m->meters->entries[1].ppq, bar6, 1e-9);
    EXPECT_EQ(m->meters->entries[1].numerator, 3);
    EXPECT_EQ(m->meters->barAt(bar6 + 0.5).number, 6);
    // Tells the meters apart: 3.5 beats after the bar line is already bar 7 in 3/4 but would still
    // be bar 6 in 4/4.
    EXPECT_EQ(m->meters->barAt(bar6 + 3.5).number, 7);

    // Meters the host cannot mean are not recorded.
    for (const auto& [num, den] : {std::pair{0, 4}, {7, 3}, {65, 4}}) {
        HostPositionSample s;
        s.sampleRate = 48000.0;
        s.startSample = 0;
        s.endSample = 512;
        s.bpm = 100.0;
        s.ppq = 0.0;
        s.numerator = num;
        s.denominator = den;
        s.lastBlockStart = 512;
        Rig bad;
        bad.feed.ring.samples[0] = s;
        bad.feed.ring.write.store(1);
        bad.refresh();
        EXPECT_TRUE(bad.capture.store.meters.empty()) << num << "/" << den;
        // A refused meter does not spoil the rest of the record: its tempo segment is stored all
        // the same.
        EXPECT_EQ(bad.capture.store.segmentCount, 1u) << num << "/" << den;
    }
}

TEST(HostTimeCapture, AnAraMusicalContextWinsOverTheRing)
{
    Rig r;
    r.host.bpm = 100.0;
    r.play(50);
    // Kept to the end of the test, so a later equal pointer means that this very map was published
    // again and not a new one with the same content.
    const auto ringMap = r.refresh();
    ASSERT_NE(ringMap, nullptr);

    ara::AraDocumentController6 controller;
    const ara::AraMusicalContext6 context;
    controller.documentMusicalContexts.push_back(&context);
    // Tempo entries pair a time in seconds with a quarter position: 3 quarters in 2 seconds are 90
    // bpm, unlike the 100 bpm of the ring.
    controller.musicalContexts[&context] = {{{0.0, 0.0}, {2.0, 3.0}}, {{3, 4, 0.0}}};
    controller.musicalContentCount = 1;
    r.in.araBound = true;
    r.in.araController = &controller;
    r.in.sampleRate = 48000.0;
    const auto araMap = r.refresh();
    ASSERT_NE(araMap, nullptr);
    EXPECT_NE(araMap, ringMap);
    EXPECT_DOUBLE_EQ(araMap->tempoAtSample(0.0), 90.0);
    EXPECT_EQ(r.refresh(), araMap);  // nothing moved: the same map

    // Unusable content: the ring map again.
    controller.musicalContexts[&context].tempoEntries = {{0.0, 0.0}, {0.0, 4.0}};
    // Raised together with the entries, so the refresh cannot take the content as unchanged, as it
    // did in the call before.
    ++controller.musicalContentCount;
    EXPECT_EQ(r.refresh(), ringMap);

    struct Case {
        const char* what;
        std::vector<ara::AraContentTempoEntry6> tempo;
    };
    const Case cases[] = {
        {"duplicate times", {{1.0, 0.0}, {1.0, 2.0}}},
        {"falling quarters", {{0.0, 2.0}, {1.0, 1.0}}},
        {"one entry", {{0.0, 0.0}}},
        {"NaN", {{0.0, std::nan("")}, {1.0, 2.0}}},
    };
    for (const Case& c : cases) {
        controller.musicalContexts[&context].tempoEntries = c.tempo;
        ++controller.editCount;
        EXPECT_EQ(r.refresh(), ringMap) << c.what;
        // The map of the earlier valid content must go too, or a stale tempo could win over the
        // ring.
        EXPECT_EQ(r.capture.araMap, nullptr) << c.what;
    }
}

// The context of the first region in this instance's scope wins over the
// document's first context; out of scope, the document's first counts.
TEST(HostTimeCapture, TheScopedRegionsContextIsChosen)
{
    Rig r;
    r.host.bpm = 100.0;
    r.play(50);
    ara::AraDocumentController6 controller;
    const ara::AraMusicalContext6 first, ours;
    controller.documentMusicalContexts = {&first, &ours};
    controller.musicalContexts[&first] = {{{0.0, 0.0}, {2.0, 3.0}}, {{3, 4, 0.0}}};  // 90 bpm
    controller.musicalContexts[&ours] = {{{0.0, 0.0}, {2.0, 4.0}}, {{4, 4, 0.0}}};   // 120 bpm
    ara::AraRegionSequence6 track;
    track.musicalContext = &ours;
    // The modification is left null for now: region and modification point at each other, and the
    // region has to exist before the modification can list it. The link back follows below.
    ara::AraPlaybackRegion6 region{0.0, 1.0, 0.0, 1.0, nullptr, &track};
    ara::AraAudioModification6 edit{"edit", {&region}};
    ara::AraAudioSource6 source;
    source.modifications = {&edit};
    edit.source = &source;
    region.modification = &edit;
    controller.audioSources = {&source};
    r.in.araBound = true;
    r.in.araController = &controller;
    r.in.sampleRate = 48000.0;
    // Puts the track that carries the region in scope, which makes its context count although it
    // is second in the document's list.
    r.in.araScope.tracks = {&track};
    ASSERT_NE(r.refresh(), nullptr);
    EXPECT_DOUBLE_EQ(r.refresh()->tempoAtSample(0.0), 120.0);
    r.in.araScope.tracks.clear();
    // Clearing the scope is followed by a higher edit count, so the second half does not rest on
    // the map chosen for the old scope.
    ++controller.editCount;
    ASSERT_NE(r.refresh(), nullptr);
    EXPECT_DOUBLE_EQ(r.refresh()->tempoAtSample(0.0), 90.0);
}

TEST(HostTimeCapture, RandomHostsKeepPublishedMapsSound)
{
    // A fixed seed keeps the sequence the same on each run, so a failure can be repeated.
    std::mt19937 rng(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 40; ++round) {
        Rig r;
        r.host.bpm = 40.0 + 200.0 * unit(rng);
        r.host.time = static_cast<std::int64_t>(unit(rng) * 100000);
        r.host.ppq = unit(rng) * 50.0;
        std::shared_ptr<const midi::HostTimeMap> last;
        std::vector<HostTempoSegment> lastContent;
        for (int step = 0; step < 60; ++step) {
            const double what = unit(rng);
            // One action at most per step: 10% jump back, 10% new tempo, 5% start and 5% end a
            // ramp, 3% change the meter and 2% pick a rate. The other 65% just play on.
            if (what < 0.1) {
                // Half of the jumps stay on the tempo grid, the others land up to 4 beats off it,
                // so both keeping and resetting the store are exercised.
                r.host.jumpTo(r.host.time - static_cast<std::int64_t>(unit(rng) * 200000), unit(rng) < 0.5 ? 0.0 : unit(rng) * 4);
            } else if (what < 0.2) {
                r.host.bpm = 40.0 + 200.0 * unit(rng);
            } else if (what < 0.25) {
                r.host.bpmPerSample = (unit(rng) - 0.5) * 1e-3;
            } else if (what < 0.3) {
                r.host.bpmPerSample = 0.0;
            } else if (what < 0.33) {
                r.host.changeMeter(2 + static_cast<int>(unit(rng) * 6));
            } else if (what < 0.35) {
                r.host.rate = unit(rng) < 0.5 ? 44100.0 : 48000.0;
            }
            // A slope lasts over several steps and would carry the tempo away. Within one step at
            // most 30 blocks of 1063 samples at 0.0005 bpm per sample add about 16 bpm, so the
            // tempo stays between about 4 and 416, within the 1 to 1000 that expectInvariants
            // accepts.
            r.host.bpm = std::clamp(r.host.bpm, 20.0, 400.0);
            const int blockLen = unit(rng) < 0.3 ? 64 + static_cast<int>(unit(rng) * 1000) : 512;
            r.play(1 + static_cast<int>(unit(rng) * 30), blockLen);
            const auto m = r.refresh();
            if (m == nullptr)
                continue;
            expectInvariants(*m);
            // Beat positions map back to samples wherever the grid runs on: the
            // stretch of a segment below the next segment's beat position.
            for (std::uint64_t i = 0; i < m->segmentCount; ++i) {
                const HostTempoSegment& s = m->segment(i);
                double x = s.start + 37.0;
                if (i + 1 < m->segmentCount) {
                    const HostTempoSegment& n = m->segment(i + 1);
                    // A segment shorter than 74 samples is probed at its middle, so x never
                    // reaches the next one: 50 samples give an offset of 25.
                    x = s.start + std::min(37.0, (n.start - s.start) / 2.0);
                    if (m->ppqAtSample(x) >= n.ppq)
                        continue;
                }
                // The tolerance grows with the position: at sample 1000000 it allows an error of
                // one sample.
                EXPECT_NEAR(m->sampleAtPpq(m->ppqAtSample(x)), x, 1e-6 * std::max(1.0, std::fabs(x)));
            }
            std::vector<HostTempoSegment> content;
            for (std::uint64_t i = 0; i < m->segmentCount; ++i)
                content.push_back(m->segment(i));
            // Checked in one direction only: other content needs another fingerprint, while a new
            // map with equal content may have either. Meters are compared by count alone, so a
            // change that keeps the count does not ask for a new fingerprint.
            if (last != nullptr && m != last) {
                const bool same = content.size() == lastContent.size()
                                  && std::equal(content.begin(), content.end(), lastContent.begin(),
                                                [](const HostTempoSegment& a, const HostTempoSegment& b) {
                                                    return a.start == b.start && a.ppq == b.ppq && a.bpm == b.bpm;
                                                })
                                  && m->meters->entries.size() == last->meters->entries.size();
                if (!same) {
                    EXPECT_NE(m->fingerprint, last->fingerprint);
                }
            }
            last = m;
            lastContent = std::move(content);
        }
    }
}

TEST(HostTimeCapture, AConstantTempoIsOneSegmentWhateverTheBlocks)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> block(32, 4096);
    for (const double bpm : {37.5, 90.0, 120.0, 133.33, 174.0, 999.0}) {
        Rig r;
        r.host.bpm = bpm;
        r.host.time = 12345;
        r.host.ppq = 7.25;
        // Set by hand to fit ppq, as play reports it before the first advance: beat 7.25 in 4/4
        // lies in the bar that starts at beat 4.
        r.host.lastBar = 4.0;
        for (int i = 0; i < 400; ++i) {
            r.play(1, block(rng));
            // Refreshing at uneven points splits the run over many drains, so records must also
            // join the segment that an earlier refresh stored.
            if (i % 37 == 0)
                r.refresh();
        }
        const auto m = r.refresh();
        ASSERT_NE(m, nullptr) << bpm;
        EXPECT_EQ(m->segmentCount, 1u) << bpm;
        // Exact equality: the host's tempo must come through as reported, without rounding from a
        // tempo worked out from positions.
        EXPECT_EQ(m->segment(0).bpm, bpm);
    }
}

TEST(HostTimeCapture, WriterRefreshAndReadersRunTogether)
{
    // The audio thread feeds, the message thread refreshes, a third thread reads
    // whatever map is published; every map it sees is whole.
    Rig r;
    // Set before the threads start. From then on only the audio thread touches the host, only this
    // thread touches the store, and the reader uses nothing but the published pointer.
    r.host.bpm = 100.0;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread audio([&] {
        for (int i = 0; i < 3000; ++i) {
            // Also true at block 0, so the tempo goes from 107 to 135 bpm in five steps of 7, each
            // one making the refresh publish new content while the reader runs.
            if (i % 700 == 0)
                r.host.bpm += 7.0;
            feedHostPosition(r.feed, r.host.info(), r.host.rate, 512, 0);
            r.host.advance(512);
        }
        done.store(true);
    });
    std::thread reader([&] {
        while (!done.load()) {
            // The loaded pointer shares ownership, so the map lives through the loop even if a
            // refresh replaces it meanwhile.
            if (const auto m = r.capture.published.load()) {
                double sum = 0.0;
                for (std::uint64_t i = 0; i < m->segmentCount; ++i)
                    sum += m->segment(i).bpm;
                if (sum > 0.0 && !m->meters->entries.empty())
                    seen.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    while (!done.load()) {
        r.refresh();
        std::this_thread::yield();
    }
    // Both threads must have ended before the last refresh. It then takes in the records fed after
    // the loop's last pass, and with no writer left the two ring counters have to be equal.
    audio.join();
    reader.join();
    const auto m = r.refresh();
    ASSERT_NE(m, nullptr);
    expectInvariants(*m);
    EXPECT_EQ(r.feed.ring.read.load(), r.feed.ring.write.load());
}
