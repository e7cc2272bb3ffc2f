// Render state sizes per rate, entry seeding and the peer look-ups of one lane.
#include "audio/voices/LayerRenderStates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::voices {
namespace {

TEST(LayerRenderStates, SizesAt44100)
{
    const RenderLengths l = renderLengths(44100.0f);
    EXPECT_EQ(l.len20ms, 882);
    EXPECT_EQ(l.len5ms, 221);
    EXPECT_EQ(l.len07ms, 31);
    const CorrelationSize c = correlationSize(44100.0f, 0.12f, 0.03f);
    EXPECT_EQ(c.longWindow, 5292);
    EXPECT_EQ(c.shortWindow, 1323);
    EXPECT_EQ(c.u, 256);
    EXPECT_EQ(c.v, 6);
    EXPECT_EQ(c.fftSize, 6144);
    EXPECT_FLOAT_EQ(smoothingCoefficient(44100.0f), 1.0f / 882.0f);
    EXPECT_FLOAT_EQ(smoothingCoefficient(50.0f), 1.0f);
    // Every FFT size is a power of two times 1, 3 or 5 (v of 7 becomes 8).
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (float seconds : {0.001f, 0.05f, 0.12f, 0.3f}) {
            int n = correlationSize(rate, seconds, 0.03f).fftSize;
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
    const Case cases[] = {{44100, true, 2304}, {96000, false, 2304}, {96000, true, 4608},
                          {192000, true, 9216}, {200000, true, 9216}, {384000, true, 18432}};
    for (const Case& c : cases)
        EXPECT_EQ(analysisWindowLength(c.rate, c.decimate), c.window) << c.rate;
}

TEST(LayerRenderStates, EntrySeedingAndAdvance)
{
    const RandomStream3 e0 = entryRandomStream(0, 0);
    EXPECT_EQ(e0.increment, 203u);
    EXPECT_EQ(e0.state, 203ull * (kPcgMultiplier + 1));
    const RandomStream3 e1 = entryRandomStream(0, 1);
    EXPECT_EQ(e1.state - e0.state, 2 * kPcgMultiplier + 2);
    // The eight-step jump equals eight single steps.
    RandomStream3 jumped = e0, stepped = e0;
    advanceRandom(jumped, 19);
    for (int i = 0; i < 19; ++i)
        stepped.state = stepped.state * kPcgMultiplier + stepped.increment;
    EXPECT_EQ(jumped.state, stepped.state);
    RandomStream3 minstd;
    minstd.kind = 2;
    minstd.state = 1;
    advanceRandom(minstd, 2);
    EXPECT_EQ(minstd.state, 16807ull * 16807ull % 2147483647ull);
    RandomStream3 twice;
    twice.kind = 1;
    twice.state = 1;
    advanceRandom(twice, 1);
    EXPECT_EQ(twice.state, minstd.state);
}

TEST(LayerRenderStates, MonotonicClockTicksAreNanoseconds)
{
    long double ratio = 0;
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
    own.instrument = a.instrument = b.instrument = asking.instrument = kit.inst.get();
    own.kitIdentity = 11;
    a.kitIdentity = b.kitIdentity = asking.kitIdentity = 22;
    b.toggleBit = 1;
    b.toggleValid = 1;
    std::vector<const PeerState*> entries{nullptr, &a, &b, &asking};
    std::uint8_t bit = 0;
    ASSERT_TRUE(peerToggleBit(own, entries, asking, bit));
    EXPECT_EQ(bit, 1);
    PeerState nobody;
    EXPECT_FALSE(peerToggleBit(own, entries, nobody, bit));

    b.history[0] = PickRecord{100, 5, 9};
    b.historyHead = 1;
    std::int32_t pick = 0, position = -1;
    ASSERT_TRUE(peerPick(own, entries, asking, PeerHit{100, 5, 0}, 1, 2, pick, position));
    EXPECT_EQ(pick, 9);
    EXPECT_EQ(position, 2);
    EXPECT_FALSE(peerPick(own, entries, asking, PeerHit{101, 5, 0}, 1, 2, pick, position));

    // The lane's own state plays the same kit: the hit's own pick is used.
    own.kitIdentity = 22;
    ASSERT_TRUE(peerPick(own, entries, asking, PeerHit{1, 1, 7}, 1, 2, pick, position));
    EXPECT_EQ(pick, 7);
    EXPECT_EQ(position, 1);
}

}  // namespace
}  // namespace kv6::voices
