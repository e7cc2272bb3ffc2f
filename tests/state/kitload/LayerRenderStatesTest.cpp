// Render state sizes per rate, entry seeding and the peer look-ups of one lane.
#include "audio/voices/LayerRenderStates.h"

#include "audio/engine/EngineRebuild.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <variant>
#include <vector>

namespace kv6::voices {
namespace {

using RenderState = LaneEngine::RenderState;

TEST(LayerRenderStates, SizesAt44100)
{
    // Each length is the rate times its duration, rounded to the nearest sample: 44100 * 0.02 =
    // 882, 44100 * 0.005 = 220.5 gives 221, and 44100 * 0.0007 = 30.87 gives 31.
    const RenderLengths l = renderLengths(44100.0f);
    EXPECT_EQ(l.len20ms, 882);
    EXPECT_EQ(l.len5ms, 221);
    EXPECT_EQ(l.len07ms, 31);
    // The two windows are plain products, 44100 * 0.12 = 5292 and 44100 * 0.03 = 1323. The FFT
    // size ties in with u and v: 4 * 256 * 6 = 6144. The aligner buffers of a prepared state are
    // sized from these same numbers.
    const CorrelationSize c = correlationSize(44100.0f, 0.12f, 0.03f);
    EXPECT_EQ(c.longWindow, 5292);
    EXPECT_EQ(c.shortWindow, 1323);
    EXPECT_EQ(c.u, 256);
    EXPECT_EQ(c.v, 6);
    EXPECT_EQ(c.fftSize, 6144);
    // The coefficient is one over the 20 ms length in samples. At 50 Hz, 20 ms is a single sample,
    // so the coefficient reaches 1.
    EXPECT_FLOAT_EQ(smoothingCoefficient(44100.0f), 1.0f / 882.0f);
    EXPECT_FLOAT_EQ(smoothingCoefficient(50.0f), 1.0f);
    // Every FFT size is a power of two times 1, 3 or 5 (v of 7 becomes 8).
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (float seconds : {0.001f, 0.05f, 0.12f, 0.3f}) {
            int n = correlationSize(rate, seconds, 0.03f).fftSize;
            // Halving strips the factors of two and leaves the odd part: 6144 is halved eleven
            // times and leaves 3. The loop needs a size above zero, because 0 stays even forever.
            while (n % 2 == 0)
                n /= 2;
            EXPECT_TRUE(n == 1 || n == 3 || n == 5) << rate << ' ' << seconds;
        }
}

TEST(LayerRenderStates, AnalysisWindowByRate)
{
    struct Case {
        float rate;
        bool decimate;
        std::int32_t window;
    };
    // With decimation the window grows in doublings of 2304: twice at 96 kHz, four times at 192
    // kHz, eight times at 384 kHz. It follows rate steps and not the exact rate, so 200 kHz keeps
    // the 9216 of 192 kHz. Without decimation, 96 kHz stays at 2304.
    const Case cases[] = {{44100, true, 2304}, {96000, false, 2304}, {96000, true, 4608},
                          {192000, true, 9216}, {200000, true, 9216}, {384000, true, 18432}};
    for (const Case& c : cases)
        EXPECT_EQ(analysisWindowLength(c.rate, c.decimate), c.window) << c.rate;
}

TEST(LayerRenderStates, EntrySeedingAndAdvance)
{
    const RandomStream3 e0 = entryRandomStream(0, 0);
    // With seed 0, two steps of state * m + 203 starting from 0 give 203 and then 203 * m + 203,
    // which is the state expected below. Here m is kPcgMultiplier.
    EXPECT_EQ(e0.increment, 203u);
    EXPECT_EQ(e0.state, 203ull * (kPcgMultiplier + 1));
    const RandomStream3 e1 = entryRandomStream(0, 1);
    // The difference equals (205 - 203) * (m + 1), which fits an increment two higher for the next
    // entry. Unsigned subtraction keeps the check right even where the states wrapped past 64
    // bits.
    EXPECT_EQ(e1.state - e0.state, 2 * kPcgMultiplier + 2);
    // The jump lands where the steps one by one do, for every kind (kind 1
    // takes two minimal-standard steps per output), at counts on and off the
    // powers of two; a minimal-standard state above the modulus is reduced
    // first (no output: the state stays as it is).
    const std::uint64_t big = 0xfedcba9876543210ull;
    // Kinds 0 and 7 both run the 64-bit stepping below, so 7 checks that a kind other than 1 or 2
    // is treated like 0 and not left unmoved.
    for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{7}}) {
        for (const std::int64_t count : {0, 1, 2, 7, 8, 19, 1000, 65537}) {
            RandomStream3 jumped = e1;
            jumped.kind = kind;
            // This value lies far above the modulus 2147483647, so the jump cannot pass by
            // assuming an already reduced state.
            if (kind == 1 || kind == 2)
                jumped.state = big;
            RandomStream3 stepped = jumped;
            if ((kind == 1 || kind == 2) && count > 0) {
                // Reducing first keeps the product exact: x is then below 2^31 and x * 16807 fits
                // in 64 bits, while the full 64-bit value times 16807 would wrap and give another
                // sequence.
                std::uint64_t x = stepped.state % 2147483647ull;
                for (std::int64_t i = 0; i < (kind == 1 ? 2 * count : count); ++i)
                    x = x * 16807ull % 2147483647ull;
                stepped.state = x;
            } else if (kind != 1 && kind != 2) {
                // The wrap at 64 bits is part of this generator, so no modulus is written. The
                // jump has to reproduce the same wrap.
                for (std::int64_t i = 0; i < count; ++i)
                    stepped.state = stepped.state * kPcgMultiplier + stepped.increment;
            }
            advanceRandom(jumped, count);
            EXPECT_EQ(jumped.state, stepped.state) << int{kind} << " " << count;
            // A jump moves only the state. If the increment changed, the outputs after the jump
            // would come from another stream.
            EXPECT_EQ(jumped.increment, e1.increment);
        }
    }
    RandomStream3 minstd;
    minstd.kind = 2;
    minstd.state = 1;
    advanceRandom(minstd, 2);
    // Starting from 1, two steps give 16807 * 16807 = 282475249, which is still below the modulus,
    // so the remainder is the product itself.
    EXPECT_EQ(minstd.state, 16807ull * 16807ull % 2147483647ull);
    RandomStream3 twice;
    twice.kind = 1;
    twice.state = 1;
    advanceRandom(twice, 1);
    // One output of kind 1 uses up two steps, so a count of 1 here must land on the same state as
    // a count of 2 for kind 2.
    EXPECT_EQ(twice.state, minstd.state);
}

TEST(LayerRenderStates, MonotonicClockTicksAreNanoseconds)
{
    long double ratio = 0;
    // The ratio is in seconds per tick, so 1e-9 makes one tick a nanosecond. The comparison is
    // exact in long double, so a value that went through a double on the way could miss it.
    machTimebaseRatio(ratio);
    EXPECT_EQ(ratio, 1.0e-9L);
}

struct Kit {
    std::unique_ptr<Instrument> inst = std::make_unique<Instrument>();
    Kit()
    {
        // Band 1, column 2 holds ids 7 and 9.
        SelectionTable& t = inst->selection;
        t.valid = 1;
        t.bandCount = 1;
        // The index works as running offsets into sampleIds, with 17 offsets fencing 16 columns.
        // Column 2 runs from index[1] = 0 up to index[2] = 2 and so holds both ids. Each other
        // column starts and ends at the same offset and is empty.
        t.index.assign(17, 0);
        for (int k = 2; k <= 16; ++k)
            t.index[static_cast<std::size_t>(k)] = 2;
        t.sampleIds = {7, 9};
    }
};

TEST(LayerRenderStates, PeersOfTheSameKit)
{
    Kit kit;
    PeerState own, a, b, asking;
    // All four states share one instrument pointer, so only kitIdentity tells the lane's own state
    // (11) from the peers (22).
    own.instrument = a.instrument = b.instrument = asking.instrument = kit.inst.get();
    own.kitIdentity = 11;
    a.kitIdentity = b.kitIdentity = asking.kitIdentity = 22;
    b.toggleBit = 1;
    b.toggleValid = 1;
    // The null stands for an entry without a state and must be skipped. The asking state is in the
    // list too, as it would be in a lane.
    std::vector<const PeerState*> entries{nullptr, &a, &b, &asking};
    std::uint8_t bit = 0;
    // Only b was given a toggle bit and marked valid, so the 1 has to come from b, although a
    // comes earlier in the list and has the same kit identity.
    ASSERT_TRUE(peerToggleBit(own, entries, asking, bit));
    EXPECT_EQ(bit, 1);
    // This state is given neither an instrument nor a kit identity, so it matches none of the
    // entries and the look-up has to report failure.
    PeerState nobody;
    EXPECT_FALSE(peerToggleBit(own, entries, nobody, bit));

    // The first two values of the record are matched against the first two of the hit, and the
    // third is the sample id picked for it.
    b.history[0] = PickRecord{100, 5, 9};
    b.historyHead = 1;
    std::int32_t pick = 0, position = -1;
    // The hit 100, 5 matches the record of b, so the pick is 9. Its position counts from 1 within
    // band 1, column 2: in {7, 9} the 9 is at 2.
    ASSERT_TRUE(peerPick(own, entries, asking, PeerHit{100, 5, 0}, 1, 2, pick, position));
    EXPECT_EQ(pick, 9);
    EXPECT_EQ(position, 2);
    // One differing value is enough to miss. The look-up must fail here and not fall back to the
    // nearest record.
    EXPECT_FALSE(peerPick(own, entries, asking, PeerHit{101, 5, 0}, 1, 2, pick, position));

    // The lane's own state plays the same kit: the hit's own pick is used.
    own.kitIdentity = 22;
    // No history holds 1, 1, so this succeeds only through the third value of the hit. The 7 comes
    // first in {7, 9}, hence position 1.
    ASSERT_TRUE(peerPick(own, entries, asking, PeerHit{1, 1, 7}, 1, 2, pick, position));
    EXPECT_EQ(pick, 7);
    EXPECT_EQ(position, 1);
}

// ---- The render state ----

bool pickTableIsFresh(const RenderState& s)
{
    // The table proper must be all 0xFF and the tail behind it all zero. Checking both parts
    // catches a fill that runs on into the tail as well as one that stops short.
    for (int i = 0; i < kPickTableBytes + kPickTableTail; ++i)
        if (s.pickTable[static_cast<std::size_t>(i)] != (i < kPickTableBytes ? 0xFF : 0x00))
            return false;
    return true;
}

TEST(RenderState, DefaultStateAllocatesNothing)
{
    // Constructed in place, as the lane engine does, with the probe watching.
    alignas(RenderState) static unsigned char storage[sizeof(RenderState)];
    // Static storage with placement new keeps the probe's result about the constructor alone: a
    // heap-made state would count its own allocation, and a large local could strain the stack.
    RenderState* s = nullptr;
    {
        const kv6::test::RealtimeScope scope;
        s = new (storage) RenderState();
        // The counts are taken before the expectation runs, so nothing gtest does to report a
        // result can add to them.
        const kv6::test::RtCounts seen = scope.counts();
        EXPECT_TRUE(seen.clean()) << seen.describe();
    }
    EXPECT_EQ(s->settings.rate, 44100.0f);
    EXPECT_EQ(s->settings.blockSize, 4096);
    // This is 80 ms at the default rate: 44100 * 0.08 = 3528, the same figure the mode switch uses
    // as its long look-ahead.
    EXPECT_EQ(s->settings.ringLength, 3528);
    EXPECT_EQ(s->settings.fourValues, (std::array<std::int32_t, 4>{0, 1, 1, 0}));
    EXPECT_EQ(s->settings.threeValues, (std::array<std::int32_t, 3>{0, 6, 0}));
    EXPECT_EQ(s->settings.sixValues[5], -1.0f);
    EXPECT_EQ(s->settings.frontEnd.minLevel, 0.187928f);
    EXPECT_EQ(s->settings.frontEnd.holdMs, 23.0f);
    EXPECT_EQ(s->settings.detectorKey.lagRatio, 1.1f);
    EXPECT_EQ(s->lengths.len20ms, 882);
    EXPECT_EQ(s->lengths.len5ms, 221);
    EXPECT_EQ(s->lengths.len07ms, 31);
    EXPECT_EQ(s->fixedCounts, (std::array<std::int32_t, 4>{1014, 1014, 5512, 882}));
    EXPECT_TRUE(pickTableIsFresh(*s));
    EXPECT_EQ(s->random.kind, 0);
    EXPECT_EQ(s->random.state, 0xb0a3e85a992afe5bull);
    EXPECT_EQ(s->random.increment, 1u);
    EXPECT_EQ(s->clockRatio, 1.0e-9L);
    EXPECT_EQ(s->detector.config.kind, -1) << "no detector kind until it is prepared";
    // Reset reaches into a variant that holds the detector, and that detector exists only after
    // prepare. A state must therefore be prepared before its first reset.
    EXPECT_THROW(s->reset(), std::bad_variant_access);
    EXPECT_EQ(s->voiceSlots[0], -1);
    EXPECT_EQ(s->voiceSlots[255], -1);
    EXPECT_EQ(s->voiceBank, nullptr);
    EXPECT_EQ(s->isStackEntry, 0);
    // The 7.5 kHz low-pass at 44.1 kHz, 1.5 octaves.
    EXPECT_NEAR(s->lowPass.b0, 0.1627354, 1e-6);
    // The numerator is b0, 2 * b0, b0 and sums to 0.6509416. That equals 1 + a1 + a2 = 1 -
    // 0.6041979 + 0.2551394, so a constant signal passes with gain 1. It also shows that a1 and a2
    // are subtracted when the filter runs.
    EXPECT_NEAR(s->lowPass.b1, 0.3254708, 1e-6);
    EXPECT_NEAR(s->lowPass.b2, 0.1627354, 1e-6);
    EXPECT_NEAR(s->lowPass.a1, -0.6041979, 1e-6);
    EXPECT_NEAR(s->lowPass.a2, 0.2551394, 1e-6);
    // The storage is static and was not allocated with new, so the destructor is called by hand
    // and nothing is deleted.
    s->~RenderState();
}

TEST(RenderState, PreparedAt44100WithVoices)
{
    auto s = std::make_unique<RenderState>();
    RenderSettings settings;
    settings.voiceCount = 3;
    settings.withVoiceBank = 1;
    // Prepare recomputes a smoothing coefficient only where the flag is set. One flagged and one
    // unflagged entry cover both outcomes.
    s->smoothing[1].flag = 1;
    s->smoothing[2].coefficient = 0.25f;  // flag 0: left alone
    s->prepare(settings);

    EXPECT_EQ(s->lengths.len20ms, 882);
    EXPECT_EQ(s->lengths.len5ms, 221);
    EXPECT_EQ(s->lengths.len07ms, 31);
    EXPECT_EQ(s->analysisWindow, 2304);
    EXPECT_FLOAT_EQ(s->smoothing[1].coefficient, 1.0f / 882.0f);
    EXPECT_EQ(s->smoothing[2].coefficient, 0.25f);

    ASSERT_EQ(s->voices.size(), 3u);
    ASSERT_EQ(s->voiceListA.size(), 3u);
    ASSERT_EQ(s->voiceListB.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const CorrelationVoice* v = s->voices[i].get();
        // Both lists hold plain pointers into voices, in the same order, while voices keeps the
        // ownership. They have to be rebuilt together with voices or they would point at destroyed
        // objects.
        EXPECT_EQ(s->voiceListA[i], v);
        EXPECT_EQ(s->voiceListB[i], v);
        EXPECT_EQ(v->record.unity, (std::array<float, 2>{1.0f, 1.0f}));
        const CorrelationAligner& a = v->aligner;
        EXPECT_EQ(a.size.longWindow, 5292);
        EXPECT_EQ(a.size.shortWindow, 1323);
        EXPECT_EQ(a.size.u, 256);
        EXPECT_EQ(a.size.v, 6);
        EXPECT_EQ(a.size.fftSize, 6144);
        ASSERT_NE(a.correlator, nullptr);
        // The sizes follow from the correlation size: the first is long plus short window plus
        // one, doubled, so 6616 * 2 = 13232, and 3072 is half the FFT size. A change in the window
        // durations has to show up in each of them.
        const std::array<std::size_t, 7> want{(5292 + 1323 + 1) * 2, 5292 * 2, 5292, 3072 * 2, 6144, 5292, 5292};
        for (std::size_t b = 0; b < want.size(); ++b)
            EXPECT_EQ(a.buffers[b].size(), want[b]) << "buffer " << b;
    }
    EXPECT_EQ(s->voiceTable.size(), 2u);  // 3 / 2 + 1
    EXPECT_TRUE(pickTableIsFresh(*s));
    // The sum is 16384 + 140 + 5300 + 3528 = 25352. The last two terms are there only when there
    // are voices; the second preparation below ends at 16384 + 140.
    EXPECT_EQ(s->scratch.size(), 4u * 4096 + 140 + (5292 + 8) + 4 * 882);
    EXPECT_EQ(s->scratchCopy.size(), s->scratch.size());
    EXPECT_EQ(s->blockAndWindow.size(), 4096u + 2304);

    EXPECT_EQ(s->rings.data[0].size(), 4096u);
    EXPECT_EQ(s->rings.data[1].size(), 4096u);
    // The mask can wrap a ring position only because the capacity is a power of two. The requested
    // 3528 is rounded up to 4096 and the unrounded length is kept separately in ringLengthCopy.
    EXPECT_EQ(s->rings.mask, 4095u);
    EXPECT_EQ(s->ringLengthCopy, 3528);
    EXPECT_GE(s->triggerWork.capacity(), 64u);
    // Capacity is reserved ahead so that rendering can append without allocating: 4096 / 256 + 10
    // = 26. The check is for at least that much, since a vector may reserve more.
    EXPECT_GE(s->blockWorkA.capacity(), 4096u / 256 + 10);
    EXPECT_GE(s->blockWorkB.capacity(), 4096u / 256 + 10);
    EXPECT_GE(s->pickWork.capacity(), 512u);

    ASSERT_NE(s->voiceBank, nullptr);
    EXPECT_EQ(s->voiceBank->records[7].counter, 1);
    EXPECT_EQ(s->voiceBank->records[7].marker, -1);
    EXPECT_EQ(s->voiceBank->records[7].state, 0);
    for (const detect::Al6& h : s->hitAnalysis) {
        EXPECT_EQ(h.ready, 1);
        EXPECT_EQ(h.key, settings.detectorKey);
        // As a signed number this is minus 2^60, far in the past, so no real onset seems recent.
        // Subtracting it from an ordinary time still fits in 64 bits, which the smallest 64-bit
        // value would not allow.
        EXPECT_EQ(h.lastOnsetTime, static_cast<std::int64_t>(0xF000000000000000ull));
    }
    EXPECT_EQ(s->detector.config.kind, 0);  // the classic front end
    EXPECT_EQ(s->stageFlags[0], 1);

    // Prepared again with fewer voices and no bank: the old ones go.
    settings.voiceCount = -2;
    settings.withVoiceBank = 0;
    s->prepare(settings);
    EXPECT_TRUE(s->voices.empty());
    EXPECT_TRUE(s->voiceListA.empty());
    // A negative count is taken as 0 before the division: 0 / 2 + 1 = 1, while -2 / 2 + 1 would
    // give an empty table.
    EXPECT_EQ(s->voiceTable.size(), 1u);
    EXPECT_EQ(s->voiceBank, nullptr);
    EXPECT_EQ(s->scratch.size(), 4u * 4096 + 140);
}

TEST(RenderState, PreparedForRateAndBlock)
{
    struct Case {
        float rate;
        bool decimate;
        std::int32_t block;
        std::int64_t ring;
        std::int64_t window;
        std::int32_t len20ms, len5ms, len07ms;
        std::uint64_t ringCapacity;
    };
    // Ring capacity is the next power of two strictly above the length and at least 2: 3528 gives
    // 4096, 100 gives 128, 1 and 0 give 2. In the last row 5 ms is one sample and 0.7 ms less than
    // one, and both are raised to 8, while 20 ms gives its natural 4.
    const Case cases[] = {
        {44100, true, 512, 3528, 2304, 882, 221, 31, 4096},
        {48000, false, 64, 4096, 2304, 960, 240, 34, 8192},  // a ring exactly a power of two grows past it
        {96000, false, 256, 1, 2304, 1920, 480, 67, 2},
        {96000, true, 256, 100, 4608, 1920, 480, 67, 128},
        {192000, true, 1024, 100, 9216, 3840, 960, 134, 128},
        {384000, true, 1024, 100, 18432, 7680, 1920, 269, 128},
        {200, false, 16, 0, 2304, 4, 8, 8, 2},  // lengths keep their floors
    };
    for (const Case& c : cases) {
        RenderState s;
        RenderSettings settings;
        // The rate is stored in three places: here, in the front end and in the detector key. All
        // three are set alike, as prepare reads its sizes from the settings it is given.
        settings.rate = c.rate;
        settings.frontEnd.rate = c.rate;
        settings.frontEnd.decimate = c.decimate ? 1 : 0;
        settings.blockSize = c.block;
        settings.ringLength = c.ring;
        settings.detectorKey.inputRate = c.rate;
        s.prepare(settings);
        EXPECT_EQ(s.analysisWindow, c.window) << c.rate;
        EXPECT_EQ(s.lengths.len20ms, c.len20ms) << c.rate;
        EXPECT_EQ(s.lengths.len5ms, c.len5ms) << c.rate;
        EXPECT_EQ(s.lengths.len07ms, c.len07ms) << c.rate;
        EXPECT_EQ(s.rings.data[0].size(), c.ringCapacity) << c.rate;
        // The extra part stays 2304 even where the analysis window is 4608 or larger, so this
        // buffer must not be assumed to hold a block plus the window of the current rate.
        EXPECT_EQ(s.blockAndWindow.size(), static_cast<std::size_t>(c.block) + 2304) << c.rate;
        EXPECT_GE(s.blockWorkA.capacity(), static_cast<std::size_t>(c.block / 256 + 10)) << c.rate;
        EXPECT_EQ(s.settings.rate, c.rate);
        // These counts do not scale with the rate. They are the same at 200 Hz and at 384 kHz as
        // in a default state.
        EXPECT_EQ(s.fixedCounts, (std::array<std::int32_t, 4>{1014, 1014, 5512, 882})) << c.rate;
    }
}

TEST(RenderState, RandomStreamAfterPrepare)
{
    struct Case {
        std::uint8_t kind;
        std::uint64_t state;
        std::uint64_t increment;
        std::int32_t discard;
    };
    const RandomStream3 entry0 = entryRandomStream(0, 0);
    const Case cases[] = {
        {0, entry0.state, entry0.increment, 0},
        {0, entry0.state, entry0.increment, 19},
        {0, 12345, 7, 8},
        {1, 1, 1, 3},
        {2, 1, 1, 3},
        {2, 1, 1, -4},  // nothing to skip
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.randomKind = c.kind;
        settings.randomState = c.state;
        settings.randomIncrement = c.increment;
        settings.discardCount = c.discard;
        RenderState s;
        s.prepare(settings);
        RandomStream3 want{c.kind, c.state, c.increment};
        // The expected state is stepped one by one, whereas prepare may jump. For kind 1 a discard
        // of 3 means six multiplications, and for -4 the loop never runs, so the state must come
        // out as it went in.
        for (std::int32_t i = 0; i < c.discard; ++i) {
            if (c.kind == 0) {
                want.state = want.state * kPcgMultiplier + want.increment;
            } else {
                for (int d = 0; d < (c.kind == 1 ? 2 : 1); ++d)
                    want.state = want.state * 16807ull % 2147483647ull;
            }
        }
        EXPECT_EQ(s.random.kind, c.kind);
        // The increment is carried over for kinds 1 and 2 too, although their stepping does not
        // use it.
        EXPECT_EQ(s.random.increment, c.increment);
        EXPECT_EQ(s.random.state, want.state) << int(c.kind) << ' ' << c.discard;
    }
    // Entry 0 of a lane with seed 0 keeps its seeded stream through preparation.
    RenderSettings settings;
    // The discard count is left at its default here, so the stream survives unchanged only as long
    // as that default skips nothing.
    settings.randomState = entry0.state;
    settings.randomIncrement = entry0.increment;
    RenderState s;
    s.prepare(settings);
    EXPECT_EQ(s.random.increment, 203u);
    EXPECT_EQ(s.random.state, 203ull * (kPcgMultiplier + 1));
}

TEST(RenderState, ResetIsSilentAndRealtimeSafe)
{
    for (const bool laneDetector : {false, true}) {
        auto s = std::make_unique<RenderState>();
        RenderSettings settings;
        settings.voiceCount = 2;
        settings.withVoiceBank = 1;
        s->prepare(settings);
        if (laneDetector)
            s->detector.config.kind = 1;  // the preset-based kind, as the detector preparation may switch to it
        // Play a while: running values everywhere reset touches.
        s->counters = {1, 2, 3, 4, 5, 6};
        s->stageFlags = {0, 1, 1, 1, 1, 1, 1, 1};
        s->scratchPositions = {9, 9, 9, 9};
        s->voiceBank->runningWord = 77;
        s->smoothing[0].flag = 1;
        s->smoothing[0].coefficient = 0.5f;
        s->hitAnalysis[1].lastOnsetTime = 1234;
        s->hitAnalysis[1].locked = 1;
        s->hitAnalysis[0].resetPolarity = 0;
        // Sizes are noted before the reset, because reset may rewrite contents but must neither
        // grow nor drop a buffer while audio runs.
        const std::size_t scratchBefore = s->scratch.size();
        const std::size_t voicesBefore = s->voices.size();
        {
            const kv6::test::RealtimeScope scope;
            s->reset();
            const kv6::test::RtCounts seen = scope.counts();
            EXPECT_TRUE(seen.clean()) << seen.describe();
        }
        EXPECT_EQ(s->counters, (std::array<std::int64_t, 6>{}));
        // The first flag goes back to 1 and not to 0, which is the state prepare leaves it in.
        EXPECT_EQ(s->stageFlags, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(s->scratchPositions, (std::array<std::int64_t, 4>{}));
        EXPECT_EQ(s->voiceBank->runningWord, 0u);
        // Reset recomputes the coefficient of a flagged entry from the prepared rate, so the 0.5
        // set above is replaced by one over the 20 ms length.
        EXPECT_FLOAT_EQ(s->smoothing[0].coefficient, 1.0f / 882.0f);
        for (const detect::Al6& h : s->hitAnalysis) {
            EXPECT_EQ(h.lastOnsetTime, static_cast<std::int64_t>(0xF000000000000000ull));
            EXPECT_EQ(h.locked, 0);
            EXPECT_EQ(h.resetPolarity, 1);
        }
        // Allocations are kept.
        EXPECT_EQ(s->scratch.size(), scratchBefore);
        EXPECT_EQ(s->voices.size(), voicesBefore);
        // Reset restarts whichever detector kind is in place and must not switch it back to the
        // classic one.
        EXPECT_EQ(s->detector.config.kind, laneDetector ? 1 : 0);
    }
}

// An entry's render state is made the first time the entry holds an instrument
// and kept for later installs; entries and lanes out of range are ignored.
TEST(RenderState, OneStatePerStackEntry)
{
    auto engine = std::make_unique<render::RenderEngine>();
    render::EngineNeighbours neighbours;
    LaneEngine& lane = engine->lanes[1];
    neighbours.ensureLayerEngine(*engine, 1, 5);
    EXPECT_EQ(lane.layerStates[5], nullptr) << "an empty entry gets no state";

    publishInstrument(engine->kitCells->stacks[1][5], std::make_unique<Instrument>());
    neighbours.ensureLayerEngine(*engine, 1, 5);
    const LaneEngine::RenderState* first = lane.layerStates[5];
    ASSERT_NE(first, nullptr);
    publishInstrument(engine->kitCells->stacks[1][5], std::make_unique<Instrument>());
    neighbours.ensureLayerEngine(*engine, 1, 5);
    // The pointer must stay the same after a second install, since replacing the state would drop
    // everything running in it and leave earlier pointers dangling.
    EXPECT_EQ(lane.layerStates[5], first);
    EXPECT_EQ(lane.layerStateOwners.size(), 1u);

    // The pairs probe one past the last entry, one past the last lane, and a negative value of
    // each. The indices have to be checked before they are used on the arrays.
    for (const auto& [l, e] : {std::pair{1, 64}, std::pair{6, 5}, std::pair{-1, 0}, std::pair{1, -1}})
        neighbours.ensureLayerEngine(*engine, l, e);
    std::size_t owned = 0;
    // Summing over all lanes also catches a state that an ignored call might have created on the
    // wrong lane.
    for (const LaneEngine& each : engine->lanes)
        owned += each.layerStateOwners.size();
    EXPECT_EQ(owned, 1u);
}

// A state made ahead, off the callback lock, is the state the lane would have
// made itself, and is put in place only while the entry has none and the lane
// has not been rebuilt since its settings were copied.
TEST(RenderState, StateMadeAheadIsAdoptedOnlyForTheSettingsItWasMadeFrom)
{
    auto engine = std::make_unique<render::RenderEngine>();
    LaneEngine& lane = engine->lanes[2];
    lane.layerSettings.rate = 48000.0f;
    lane.layerSettings.frontEnd.rate = 48000.0f;
    lane.layerSettings.blockSize = 64;
    lane.layerSettings.detectorKey.inputRate = 48000.0f;
    lane.layerSeed = 0x1234;
    lane.layerSettingsValid = 1;
    lane.laneTemplate.sampleRate = 48000.0f;
    auto inst = std::make_unique<Instrument>();

    // Made under the lock, the usual way, as the reference.
    render::ensureLayerState(lane, 9, inst.get());
    ASSERT_NE(lane.layerStates[9], nullptr);
    const RenderState& usual = *lane.layerStates[9];

    // The source is a copy of what the lane would use, so makeLayerState can do the slow work
    // without touching the lane. The same copy is handed to adoptLayerState, which compares it
    // with the lane as it is by then.
    const render::LayerStateSource from = render::layerStateSource(lane);
    std::unique_ptr<RenderState> made = render::makeLayerState(from, 7);
    const RenderState* madePtr = made.get();
    ASSERT_TRUE(render::adoptLayerState(lane, 7, made, from, inst.get()));
    // Adoption takes the state out of the caller's pointer. On refusal, checked further down, the
    // pointer keeps it and the caller remains the owner.
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(lane.layerStates[7], madePtr);
    EXPECT_EQ(madePtr->peer.instrument, inst.get());
    EXPECT_EQ(madePtr->loaded, 1);
    EXPECT_EQ(madePtr->isStackEntry, 1);
    EXPECT_EQ(madePtr->settings.rate, usual.settings.rate);
    EXPECT_EQ(madePtr->analysisWindow, usual.analysisWindow);
    EXPECT_EQ(madePtr->templateSettings.sampleRate, 48000.0f);
    // Its own entry's random stream, not the reference entry's.
    const RandomStream3 own = entryRandomStream(0x1234, 7);
    EXPECT_EQ(madePtr->settings.randomIncrement, own.increment);

    // An entry that has its state, a rebuilt lane, another lane, no kit: not taken.
    struct Case {
        int entry;
        bool rebuilt;
        LaneEngine* target;
        const Instrument* instrument;
    };
    // Each row breaks one condition: entry 9 already has a state, the serial moved on after the
    // copy, the source came from another lane, no instrument is given, and entry 64 lies outside
    // the range.
    const Case cases[] = {{9, false, &lane, inst.get()},
                          {8, true, &lane, inst.get()},
                          {8, false, &engine->lanes[3], inst.get()},
                          {8, false, &lane, nullptr},
                          {64, false, &lane, inst.get()}};
    for (const Case& c : cases) {
        // The source is taken afresh in each round. The serial raised by the rebuilt case stays
        // raised, and an older copy would make the later cases fail for that reason instead of
        // their own.
        const render::LayerStateSource source = render::layerStateSource(lane);
        std::unique_ptr<RenderState> ahead = render::makeLayerState(source, 8);
        if (c.rebuilt)
            ++lane.layerSettingsSerial;
        EXPECT_FALSE(render::adoptLayerState(*c.target, c.entry, ahead, source, c.instrument)) << c.entry;
        EXPECT_NE(ahead, nullptr) << c.entry;
    }
    EXPECT_EQ(lane.layerStates[8], nullptr);
    // Only entries 9 and 7 own a state, so none of the refused ones was stored on the side.
    EXPECT_EQ(lane.layerStateOwners.size(), 2u);
}

}  // namespace
}  // namespace kv6::voices
