// The ARA report's pure parts: the role table, the host kinds, the live-input
// alignment estimator, the verdict classes and the transport-note drain.
#include "processor/ara/AraAlignment.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraRoles.h"
#include "processor/block/BlockEntry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kv6::araside;

namespace {

// 8 kHz: a window of 187 blocks and lags up to 12 blocks either way.
constexpr double kAlignRate = 8000.0;
constexpr std::int64_t kWindowBlocks = 211;

// A deterministic level pattern with plenty of variance.
float levelAt(std::int64_t i)
{
    std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return 0.05f + static_cast<float>(x % 1000u) / 1000.0f;
}

// Appends a window of blocks whose live level lags the rendered level by
// `lag` blocks (the live input arrives later), at consecutive positions.
struct RingFeeder {
    AlignmentRings& rings;
    std::int64_t block = 0;
    void feed(int lag, std::int64_t count = kWindowBlocks, bool silentLive = false, bool independentLive = false)
    {
        for (std::int64_t i = 0; i < count; ++i, ++block) {
            const float live = silentLive ? 0.0f : independentLive ? levelAt(block * 7919 + 3) : levelAt(block - lag);
            rings.push(1000 + block * kAlignBlock, live, levelAt(block));
        }
    }
};

}  // namespace

TEST(AraRoles, TheRoleTableTakesTheFirstMatchingRow)
{
    const struct {
        bool p, e, t, g, work;
        std::uint8_t role;
    } cases[] = {
        {true, true, true, true, true, 3},      // track-bound playback renderer, whatever else
        {true, false, true, false, false, 3},
        {false, true, true, true, true, 4},     // track-bound editor renderer before the old-REAPER row
        {true, true, false, true, true, 1},
        {false, true, false, true, true, 2},    // old REAPER, editor renderer, document with work
        {false, false, true, true, true, 2},    // track-bound without an editor renderer still may be 2
        {false, false, false, true, true, 2},
        {false, true, false, false, true, 0},   // REAPER 7 and later
        {false, true, false, true, false, 0},   // no work
        {false, false, false, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(araRoleFor(c.p, c.e, c.t, c.g, c.work), c.role) << c.p << c.e << c.t << c.g << c.work;

    const BoundRoles studio = boundRoles(true, false, true, true, false, false);
    EXPECT_EQ(studio.araRole, 3);
    EXPECT_TRUE(studio.editorPair && studio.rendersForAra && studio.alignEnabled);
    const BoundRoles editorOnly = boundRoles(false, true, false, true, false, false);
    EXPECT_EQ(editorOnly.araRole, 4);
    EXPECT_TRUE(editorOnly.rendersForAra);  // a track-bound editor renderer renders for ARA
    EXPECT_FALSE(editorOnly.editorPair || editorOnly.alignEnabled);
    EXPECT_FALSE(boundRoles(false, true, true, false, true, true).rendersForAra);
    EXPECT_FALSE(boundRoles(true, false, true, false, false, false).alignEnabled);  // no editor view
}

TEST(AraRoles, TrackBoundHostsAndVersionTexts)
{
    const auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    const auto aax = juce::AudioProcessor::wrapperType_AAX;
    using Host = kv6::ara::AraHostType;
    const struct {
        Host host;
        juce::AudioProcessor::WrapperType wrapper;
        bool trackBound;
    } hosts[] = {
        {Host{true, false, false, false, vst3}, vst3, true},   // Cubase or Nuendo
        {Host{false, true, false, false, vst3}, vst3, true},   // Studio One
        {Host{false, false, true, false, vst3}, vst3, true},   // Samplitude or Sequoia
        {Host{false, false, false, true, vst3}, vst3, false},  // REAPER
        {Host{}, vst3, false},
        {Host{false, false, false, true, vst3}, aax, true},    // the processor's AAX wrapper
        {Host{false, false, false, true, aax}, vst3, true},    // the provider's AAX wrapper
    };
    int row = 0;
    for (const auto& h : hosts)
        EXPECT_EQ(isTrackBoundHost(h.host, h.wrapper), h.trackBound) << row++;

    const struct {
        const char* text;
        int version;
    } versions[] = {{"6.83/linux-x86_64", 6}, {"7.0", 7}, {"12", 12}, {"", -1}, {nullptr, -1},
                    {"v6", -1}, {"0.9", -1}, {" 6", -1}, {"99999999999", -1}};
    for (const auto& v : versions)
        EXPECT_EQ(leadingVersion(v.text), v.version) << (v.text != nullptr ? v.text : "null");
}

TEST(AraAlignment, TwoAgreeingRunsSettleTheOffsetAtTheNewerLag)
{
    const struct {
        int first, second;
        bool settled;
        std::int64_t offset;
    } cases[] = {
        {10, 11, true, 704},  // 11 x 64
        {10, 12, false, 0},   // two blocks apart: no agreement
        {3, 3, true, 192},
        {-5, -4, true, -256},  // the live input ahead of the document audio
    };
    for (const auto& c : cases) {
        auto rings = std::make_unique<AlignmentRings>();
        AlignmentEstimate e;
        RingFeeder feed{*rings};
        feed.feed(c.first);
        EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 0.0)) << c.first;  // one run never settles
        EXPECT_GE(e.correlation, 0.99);
        EXPECT_EQ(e.lag, c.first);
        feed.feed(c.second);
        EXPECT_EQ(runAlignment(e, *rings, kAlignRate, 500.0), c.settled) << c.first << " " << c.second;
        EXPECT_EQ(e.settled, c.settled);
        EXPECT_EQ(e.offset, c.offset);
        EXPECT_EQ(e.previousLag, c.second);
        EXPECT_EQ(rings->publishedOffset(), c.offset);
        EXPECT_EQ(rings->publishedSettled(), c.settled);
    }
}

TEST(AraAlignment, RunsThatChangeNothingOrSettleWithoutAnOffset)
{
    auto rings = std::make_unique<AlignmentRings>();
    AlignmentEstimate e;
    RingFeeder feed{*rings};

    // Too few blocks, a rate of 0: no estimate.
    feed.feed(4, kWindowBlocks - 1);
    EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 0.0));
    EXPECT_EQ(e.correlation, -2.0);
    EXPECT_FALSE(runAlignment(e, *rings, 0.0, 600.0));

    // A silent reference changes nothing, and the next run waits 500 ms.
    feed.feed(4, kWindowBlocks, true);
    EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 1200.0));
    EXPECT_EQ(e.correlation, -2.0);
    EXPECT_FALSE(e.settled || e.hasPreviousLag);
    feed.feed(4);
    EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 1699.0));
    EXPECT_EQ(e.correlation, -2.0);  // not run
    EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 1700.0));
    EXPECT_TRUE(e.hasPreviousLag);

    // A jump in the timeline inside the window stops the run: the agreeing lag is not taken.
    feed.feed(5, 100);
    feed.block += 3;
    feed.feed(5, 150);
    EXPECT_FALSE(runAlignment(e, *rings, kAlignRate, 2200.0));
    EXPECT_FALSE(e.settled);
    EXPECT_EQ(e.previousLag, 4);

    // A clearly uncorrelated run forgets the lag and settles the offset as it is.
    feed.feed(0, kWindowBlocks, false, true);
    EXPECT_TRUE(runAlignment(e, *rings, kAlignRate, 2700.0));
    EXPECT_LT(e.correlation, 0.5);
    EXPECT_TRUE(e.settled);
    EXPECT_FALSE(e.hasPreviousLag);
    EXPECT_EQ(e.offset, 0);
    EXPECT_TRUE(rings->publishedSettled());
}

TEST(AraAlignment, VerdictClassesOverTwoSecondsOfComparedFrames)
{
    VerdictCounters counters;
    VerdictState s;
    const double rate = 100.0;  // 200 frames decide
    const struct {
        std::uint64_t compared, v1, v2;
        bool changed;
        std::int32_t verdictClass;
        std::uint64_t stored;
    } steps[] = {
        {199, 0, 199, false, 0, 0},     // not yet 2 x rate
        {200, 10, 170, true, 2, 200},   // b 0.85, a 0.05
        {400, 130, 190, true, 1, 400},  // a 0.6
        {600, 190, 220, false, 1, 600}, // a 0.3, b 0.15: no decision, class kept
        {800, 210, 400, true, 2, 800},  // b 0.9, a 0.1
        {1000, 215, 590, false, 2, 1000},  // the same class again: no line
        {300, 0, 0, false, 2, 300},     // a reset: counted from zero; a 0, b 0
        {500, 150, 0, true, 1, 500},    // a 0.75
    };
    for (const auto& st : steps) {
        counters.compared = st.compared;
        counters.verdict1 = st.v1;
        counters.verdict2 = st.v2;
        EXPECT_EQ(classifyVerdicts(s, counters, rate), st.changed) << st.compared;
        EXPECT_EQ(s.verdictClass, st.verdictClass) << st.compared;
        EXPECT_EQ(s.compared, st.stored) << st.compared;
        EXPECT_EQ(counters.class2.load() != 0, st.verdictClass == 2) << st.compared;
    }
    EXPECT_FALSE(classifyVerdicts(s, counters, 0.0));  // nothing new compared: never a division by zero
}

TEST(AraReport, TransportNotesDrainInOrderAndSkipWhatTheRingLost)
{
    auto notes = std::make_unique<std::array<kv6::block::TransportNote, 256>>();
    std::atomic<std::uint32_t> write{0};
    const auto writeNote = [&](std::int64_t time) {
        const std::uint32_t w = write.load();
        (*notes)[w & 255u].time = time;
        write.store(w + 1);
    };
    std::vector<std::int64_t> seen;
    const auto report = [&](const kv6::block::TransportNote& n) { seen.push_back(n.time); };

    std::uint32_t read = 0;
    for (int i = 0; i < 300; ++i)
        writeNote(i);
    EXPECT_EQ(drainTransportNotes(*notes, write, read, report), 256u);  // the oldest 44 were overwritten
    ASSERT_EQ(seen.size(), 256u);
    EXPECT_EQ(seen.front(), 44);
    EXPECT_EQ(seen.back(), 299);
    EXPECT_EQ(read, 300u);
    seen.clear();
    EXPECT_EQ(drainTransportNotes(*notes, write, read, report), 0u);
    for (int i = 0; i < 3; ++i)
        writeNote(1000 + i);
    EXPECT_EQ(drainTransportNotes(*notes, write, read, report), 3u);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1000, 1001, 1002}));

    // The 32-bit counters wrap.
    seen.clear();
    write = 0xFFFFFFFEu;
    read = 0xFFFFFFFEu;
    for (int i = 0; i < 7; ++i)
        writeNote(2000 + i);
    EXPECT_EQ(drainTransportNotes(*notes, write, read, report), 7u);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{2000, 2001, 2002, 2003, 2004, 2005, 2006}));
    EXPECT_EQ(read, 5u);
}
