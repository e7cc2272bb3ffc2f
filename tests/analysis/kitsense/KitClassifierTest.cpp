// The kit classifier as its callers meet it: preparation, the loader's status table, the
// feed's paths and epochs, the thread's hand-shakes, the step's rate adaptation and hit
// positions, the output tap, the second stage's verifier, the offline clone, and designed
// click models found on their lanes at their host positions, inline and threaded.
#include "analysis/kitsense/KitClassifier.h"
#include "support/KitModelWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;

std::vector<std::uint8_t> clickModel1() { return km::bytes(km::designedClickModel()); }

std::vector<std::uint8_t> smallModel2()
{
    km::Model2Config c;
    return km::bytes(km::model2(c, 7));
}

void waitForLoad(const KitClassifier& k)
{
    while (k.modelState.load() == KitClassifier::Loading)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A classifier prepared as the processor prepares its own (threaded, poll-managed, second
// stage on), with the designed click model and a small model 2 loaded.
void prepareAndLoad(KitClassifier& k, double rate, std::int32_t block, bool threaded,
                    std::vector<std::uint8_t> bytes = km::container(clickModel1(), smallModel2()))
{
    k.threaded = threaded;
    k.pollManaged = true;
    k.secondStageEnabled = true;
    k.reset(block, rate);
    k.startLoad(std::move(bytes), "mem-1");
    waitForLoad(k);
}

// ---- Preparation ------------------------------------------------------------------------------

struct ResetRow {
    double rate;
    std::int32_t block;
    bool resample;
    std::int32_t hop;
    std::int32_t ringSize;
    std::int64_t maxHitAge;
    std::int64_t grace;
    std::size_t pre;
    std::size_t out;
    std::size_t monoOut;
};

TEST(KitClassifierReset, FieldsFollowTheRateAndTheBlock)
{
    const ResetRow rows[] = {
        {44100.0, 512, false, 264, 22050, 13230, 882, 0, 0, 512},
        {48000.0, 512, true, 288, 24000, 14400, 960, 624, 487, 487},
        {44100.0, 128, false, 128, 22050, 13230, 882, 0, 0, 128},
        {44101.0, 512, false, 264, 22051, 13230, 882, 0, 0, 512},   // within 1 Hz
        {44101.5, 512, true, 264, 22051, 13230, 882, 624, 528, 528},  // one step outside
    };
    for (const ResetRow& r : rows) {
        SCOPED_TRACE(r.rate);
        KitClassifier k;
        k.threaded = true;
        k.pollManaged = true;
        k.secondStageEnabled = true;
        k.reset(r.block, r.rate);
        EXPECT_EQ(k.resample, r.resample);
        EXPECT_NEAR(k.ratio, r.rate / 44100.0, 1e-12);
        EXPECT_EQ(k.hop, r.hop);
        EXPECT_EQ(k.ringSize, r.ringSize);
        EXPECT_EQ(k.maxHitAge, r.maxHitAge);
        EXPECT_EQ(k.grace, r.grace);
        EXPECT_EQ(k.preBuffers[0].size(), r.pre);
        EXPECT_EQ(k.outBuffers[7].size(), r.out);
        EXPECT_EQ(k.monoResampler.output.size(), r.monoOut);
        EXPECT_EQ(k.events.size(), 1024u);
        EXPECT_EQ(k.results.size(), 512u);
        EXPECT_EQ(k.history.size(), static_cast<std::size_t>(r.rate) + 4u * static_cast<std::size_t>(r.block));
        EXPECT_EQ(k.consumerHorizon, -(std::int64_t{1} << 62));
    }
    // 48 kHz: the cutoff is 44,100 / 48,000.
    KitClassifier k;
    k.reset(512, 48000.0);
    EXPECT_NEAR(1.0 / k.ratio, 0.91875, 1e-12);
    // A rate of 0: nothing is set up.
    k.reset(512, 0.0);
    EXPECT_FALSE(k.rateValid);
    EXPECT_EQ(k.hop, 0);
    EXPECT_EQ(k.maxHitAge, 13230);
    EXPECT_EQ(k.grace, 882);
    // A smaller block keeps the longer block buffers.
    k.reset(1024, 44100.0);
    k.reset(64, 44100.0);
    EXPECT_EQ(k.blockBuffers[0].size(), 1024u);
    EXPECT_EQ(k.maxBlock, 64);
}

TEST(KitClassifierReset, SincRowsHaveUnitGainAndRowZeroPeaksAtTheCentre)
{
    for (const double c : {1.0, 0.91875, 0.5}) {
        const std::vector<float> t = buildSincTable(c);
        ASSERT_EQ(t.size(), 65u * 49u);
        for (int p = 0; p < 65; ++p) {
            double sum = 0.0;
            for (int j = 0; j < 49; ++j)
                sum += t[static_cast<std::size_t>(p * 49 + j)];
            EXPECT_NEAR(sum, 1.0, 1e-6) << "cutoff " << c << " row " << p;
        }
    }
    const std::vector<float> t = buildSincTable(1.0);
    const auto peak = std::max_element(t.begin(), t.begin() + 49) - t.begin();
    EXPECT_EQ(peak, 24);
}

TEST(KitClassifierReset, EffectiveThresholdsAddTheLaneMarginsAndClamp)
{
    KitClassifier k;
    const auto d = k.effectiveThresholds();
    const double expected[6] = {0.7, 0.55, 0.65, 0.95, 0.7, 0.7};
    for (int l = 0; l < 6; ++l)
        EXPECT_DOUBLE_EQ(d[static_cast<std::size_t>(l)], expected[l]);
    k.thresholdOffset.store(-0.7);  // kick 0.0: clamped up
    EXPECT_DOUBLE_EQ(k.effectiveThresholds()[0], 0.05);
    k.thresholdOffset.store(0.0);
    k.laneThresholdOffsets[5].store(0.3);  // crash 1.0: clamped down
    EXPECT_DOUBLE_EQ(k.effectiveThresholds()[5], 0.999);
    k.laneThresholdOffsets[5].store(0.298);  // one step inside
    EXPECT_NEAR(k.effectiveThresholds()[5], 0.998, 1e-12);
    k.laneThresholdOffsets[5].store(0.0);
    k.thresholdOffset.store(-0.549);  // snare 0.001 above the floor's neighbour
    EXPECT_NEAR(k.effectiveThresholds()[1], 0.05, 1e-12);
    k.thresholdOffset.store(-0.49);
    EXPECT_NEAR(k.effectiveThresholds()[1], 0.06, 1e-12);
}

// ---- Loader -----------------------------------------------------------------------------------

TEST(KitClassifierLoader, StatusTable)
{
    {
        SCOPED_TRACE("bare model 1");
        KitClassifier k;
        prepareAndLoad(k, 44100.0, 512, false, clickModel1());
        EXPECT_EQ(k.modelState.load(), KitClassifier::Ready);
        EXPECT_EQ(k.secondStageInfo[0], 3);
        EXPECT_EQ(k.secondStageInfo[1], 0);
        EXPECT_EQ(k.secondStageReady.load(), 0);
        EXPECT_EQ(k.liveRuntime.outputObserver, nullptr);
        EXPECT_EQ(k.warmupSamples, 8820);
        EXPECT_EQ(k.loadedModel, "mem-1");
        EXPECT_EQ(k.domain, "realtime_good");
        EXPECT_TRUE(k.domainMatches.load());
    }
    {
        SCOPED_TRACE("container with model 2");
        KitClassifier k;
        prepareAndLoad(k, 44100.0, 512, false);
        EXPECT_EQ(k.modelState.load(), KitClassifier::Ready);
        EXPECT_EQ(k.secondStageInfo[0], 1);
        EXPECT_EQ(k.secondStageReady.load() & 1, 1);
        EXPECT_NE(k.liveRuntime.outputObserver, nullptr);
        EXPECT_NE(k.verifier.trees, nullptr);
    }
    {
        SCOPED_TRACE("a bad model 2");
        std::vector<std::uint8_t> two = smallModel2();
        km::putU32(two, 0, 0x12345678u);  // not the set's magic
        KitClassifier k;
        prepareAndLoad(k, 44100.0, 512, false, km::container(clickModel1(), two));
        EXPECT_EQ(k.modelState.load(), KitClassifier::Ready);
        EXPECT_EQ(k.secondStageInfo[0], 4);
        EXPECT_NE(k.secondStageInfo[1], 0);
        EXPECT_EQ(k.modelSet, nullptr);
        EXPECT_EQ(k.secondStageReady.load(), 0);
    }
    {
        SCOPED_TRACE("E7412");
        std::vector<std::uint8_t> bytes = km::container(clickModel1(), smallModel2());
        bytes.push_back(0);
        KitClassifier k;
        prepareAndLoad(k, 44100.0, 512, false, bytes);
        EXPECT_EQ(k.modelState.load(), KitClassifier::Failed);
        EXPECT_EQ(k.loadError, "E7412");
        EXPECT_EQ(k.secondStageInfo[0], 4);
        EXPECT_EQ(k.secondStageInfo[1], 7412);
        EXPECT_TRUE(k.modelFile.empty());
        // A later request with any identity loads again.
        k.startLoad(clickModel1(), "mem-1");
        waitForLoad(k);
        EXPECT_EQ(k.modelState.load(), KitClassifier::Ready);
    }
}

TEST(KitClassifierLoader, TheSameIdentityIsLoadedOnceAndARequestWhileLoadingIsDropped)
{
    KitClassifier k;
    prepareAndLoad(k, 44100.0, 512, false);
    const std::uint64_t g = k.generation.load();
    k.startLoad(clickModel1(), "mem-1");  // installed already
    EXPECT_EQ(k.generation.load(), g);
    EXPECT_EQ(k.secondStageInfo[0], 1);
    k.startLoad(clickModel1(), "mem-2");
    k.startLoad(km::container(clickModel1(), smallModel2()), "mem-3");  // dropped unless the first ended
    waitForLoad(k);
    EXPECT_TRUE(k.loadedModel == "mem-2" || k.loadedModel == "mem-3");
    EXPECT_GE(k.generation.load(), g + 1);
}

TEST(KitClassifierLoader, DomainIsAQuotedWordAfterTheKey)
{
    struct Row {
        const char* value;
        const char* domain;
    } rows[] = {{"\"drums\"", "drums"}, {" \t\"drums\"", "drums"}, {"drums", ""}, {"\n\"drums\"", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        km::Model1 m = km::designedClickModel();
        m.set("domain", r.value);
        KitClassifier k;
        prepareAndLoad(k, 44100.0, 512, false, km::bytes(m));
        ASSERT_EQ(k.modelState.load(), KitClassifier::Ready) << k.loadError;
        EXPECT_EQ(k.domain, r.domain);
        EXPECT_FALSE(k.domainMatches.load());
    }
}

// ---- Clicks on the lanes ----------------------------------------------------------------------

struct ClickTrack {
    std::vector<std::vector<float>> stems;  // seven
    std::vector<float> kit;
    std::vector<std::vector<std::int64_t>> clicks;  // per lane
};

// Lanes 0 and 5 (and 1) click at their own times; lanes 2 to 4 and the seventh stem stay silent.
ClickTrack clickTrack(std::int64_t length, double rate)
{
    ClickTrack t;
    t.stems.assign(7, std::vector<float>(static_cast<std::size_t>(length), 0.0f));
    t.kit.assign(static_cast<std::size_t>(length), 0.0f);
    t.clicks.assign(6, {});
    const auto at = [&](double seconds) { return static_cast<std::int64_t>(seconds * rate); };
    t.clicks[0] = {at(0.5), at(1.3)};
    t.clicks[1] = {at(0.9)};
    t.clicks[5] = {at(1.7)};
    for (int l = 0; l < 6; ++l)
        for (const std::int64_t c : t.clicks[static_cast<std::size_t>(l)])
            for (int i = 0; i < 8; ++i) {
                const float v = i % 2 == 0 ? 0.9f : -0.9f;
                t.stems[static_cast<std::size_t>(l)][static_cast<std::size_t>(c + i)] = v;
                t.kit[static_cast<std::size_t>(c + i)] += v;
            }
    return t;
}

// The track at host positions start on, fed from its sample `from` on; the feed's own count
// runs `ahead` of the host timeline (as after an offline warm-up).
std::vector<std::vector<KitHitRecord>> runClicks(KitClassifier& k, const ClickTrack& t, std::int32_t block,
                                                 std::int64_t start, std::int64_t from = 0, std::int64_t ahead = 0)
{
    std::vector<std::vector<KitHitRecord>> hits(6);
    const auto length = static_cast<std::int64_t>(t.kit.size());
    for (std::int64_t o = from; o + block <= length; o += block) {
        const float* sl[7];
        for (int s = 0; s < 7; ++s)
            sl[s] = t.stems[static_cast<std::size_t>(s)].data() + o;
        const float* kit = t.kit.data() + o;
        feedClassifier(k, kit, nullptr, sl, nullptr, block, start + o + ahead, kit, nullptr, start + o);
        for (int l = 0; l < 6; ++l) {
            LaneHitFifo& f = k.laneFifos[static_cast<std::size_t>(l)];
            for (std::int32_t i = 0; i < f.count; ++i)
                hits[static_cast<std::size_t>(l)].push_back(f.at(i));
            f.pop(f.count);
        }
        // Paced as a host would be: "kv6-t06" keeps well inside its rings.
        while (k.thread.joinable() && (k.eventWrite.load() - k.eventRead.load() > 256 ||
                                       k.writePosition - k.consumedPosition.load() > k.ringSize / 2))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (k.thread.joinable()) {
        k.offline.store(true);  // an offline block drains what the thread still holds
        k.waitForDrain();
        k.drainResults();
        for (int l = 0; l < 6; ++l) {
            LaneHitFifo& f = k.laneFifos[static_cast<std::size_t>(l)];
            for (std::int32_t i = 0; i < f.count; ++i)
                hits[static_cast<std::size_t>(l)].push_back(f.at(i));
            f.pop(f.count);
        }
    }
    return hits;
}

struct ClickRow {
    double rate;
    std::int32_t block;
    bool threaded;
};

class KitClicks : public ::testing::TestWithParam<ClickRow> {};

TEST_P(KitClicks, EachClickIsOneHitOnItsLaneAtItsHostPosition)
{
    const ClickRow r = GetParam();
    KitClassifier k;
    prepareAndLoad(k, r.rate, r.block, r.threaded);
    ASSERT_EQ(k.modelState.load(), KitClassifier::Ready) << k.loadError;
    if (r.threaded)
        k.setThreadRunning(true);
    const std::int64_t start = 1000000;
    const ClickTrack t = clickTrack(static_cast<std::int64_t>(2.0 * r.rate), r.rate);
    const auto hits = runClicks(k, t, r.block, start);
    // The network frames every 441 samples at 44.1 kHz: a click lands within a frame
    // (and the resampler's 24-sample centre) of its host position.
    const double frame = 441.0 * r.rate / 44100.0;
    for (int l = 0; l < 6; ++l) {
        SCOPED_TRACE(l);
        const auto& want = t.clicks[static_cast<std::size_t>(l)];
        const auto& got = hits[static_cast<std::size_t>(l)];
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The designed model answers when the click enters a frame's 2,048-sample window.
            const double early = (1024.0 + 441.0) * r.rate / 44100.0 + 30.0;
            EXPECT_GE(static_cast<double>(got[i].position), static_cast<double>(start + want[i]) - early);
            EXPECT_LE(static_cast<double>(got[i].position), static_cast<double>(start + want[i]) + frame);
            EXPECT_GE(got[i].score, 0.7f);
            EXPECT_EQ(got[i].extra, -1.0f);
            EXPECT_EQ(got[i].flag, 0);
        }
    }
    if (r.threaded) {
        EXPECT_GT(k.threadSteps.load(), 0u);
        k.setThreadRunning(false);
    } else {
        EXPECT_GT(k.inlineSteps.load(), 0u);
        EXPECT_EQ(k.threadSteps.load(), 0u);
    }
    EXPECT_EQ(k.discontinuities, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, KitClicks,
                         ::testing::Values(ClickRow{48000.0, 512, false}, ClickRow{48000.0, 64, true},
                                           ClickRow{44100.0, 512, false}, ClickRow{44100.0, 64, true}));

// A stream begun later on the same track (real time starts where the separator came up,
// offline after a warm-up that the feed's own count includes) puts each hit where a stream from
// the track's start puts it: the network's frames fall on the same host samples. The timeline
// may begin before 0 (an offline render's priming silence stands before its first block).
TEST(KitClassifierStep, StreamsBegunAnywhereFrameTheSameSamples)
{
    struct Row {
        double rate;
        std::int32_t block;
        bool threaded;
        std::int64_t from;   // where the later stream begins, in track samples
        std::int64_t ahead;  // the later feed's count less the host timeline
        std::int64_t start = 48000;  // the host position of the track's start
    };
    for (const Row r : {Row{48000.0, 64, true, 4864, 0}, Row{48000.0, 512, false, 5120, 0},
                        Row{44100.0, 64, true, 4480, 0}, Row{44100.0, 256, false, 4608, 0},
                        Row{44100.0, 512, false, 4608, 59904}, Row{48000.0, 64, true, 4864, 65216},
                        Row{48000.0, 512, false, 5120, 54272, -24000}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, block " << r.block << ", from " << r.from << ", ahead "
                                        << r.ahead);
        const ClickTrack t = clickTrack(static_cast<std::int64_t>(2.0 * r.rate), r.rate);
        const std::int64_t start = r.start;  // 48,000 and 24,000 on both rates' grids
        // The reference feed counts from 0 at the track's start.
        const std::int64_t firstAhead = std::max<std::int64_t>(0, -start);
        std::array<std::vector<std::vector<KitHitRecord>>, 2> hits;
        for (int run = 0; run < 2; ++run) {
            KitClassifier k;
            prepareAndLoad(k, r.rate, r.block, r.threaded);
            ASSERT_EQ(k.modelState.load(), KitClassifier::Ready) << k.loadError;
            if (r.threaded)
                k.setThreadRunning(true);
            hits[static_cast<std::size_t>(run)] =
                runClicks(k, t, r.block, start, run == 0 ? 0 : r.from, run == 0 ? firstAhead : r.ahead);
            if (r.threaded)
                k.setThreadRunning(false);
        }
        for (std::size_t l = 0; l < 6; ++l) {
            SCOPED_TRACE(l);
            ASSERT_EQ(hits[1][l].size(), t.clicks[l].size());
            ASSERT_EQ(hits[0][l].size(), hits[1][l].size());
            for (std::size_t i = 0; i < hits[0][l].size(); ++i)
                EXPECT_EQ(hits[1][l][i].position - r.ahead, hits[0][l][i].position - firstAhead)
                    << "click at " << t.clicks[l][i];
        }
    }
}

// ---- Step -------------------------------------------------------------------------------------

// A host's block size must not reach the network: at 48 kHz the 44.1 kHz samples the
// rate adaptation makes from one stream are the same bits in blocks of 512, 441 and 64.
TEST(KitClassifierStep, TheAdaptedSamplesAreTheSameAtEveryBlockSize)
{
    constexpr std::int64_t kFrames = 48000;
    std::vector<float> signal(kFrames);
    std::uint32_t seed = 12345;
    for (float& v : signal) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<std::array<std::vector<float>, 2>> rings;
    std::vector<std::int64_t> written;
    for (const std::int32_t block : {512, 441, 64}) {
        KitClassifier k;
        prepareAndLoad(k, 48000.0, 512, false, clickModel1());
        ASSERT_EQ(k.modelState.load(), KitClassifier::Ready) << k.loadError;
        const std::int64_t before = k.liveRuntime.writePos;
        for (std::int64_t at = 0; at < kFrames; at += block) {
            const float* ch[8];
            for (auto& c : ch)
                c = signal.data() + at;
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, kFrames - at));
            ASSERT_TRUE(k.step(ch, n, 4800 + at, false, 0, nullptr));
        }
        ASSERT_GT(k.liveRuntime.writePos - before, 40000);
        written.push_back(k.liveRuntime.writePos);
        rings.push_back({k.liveRuntime.inputRings[0], k.liveRuntime.inputRings[7]});
    }
    const std::int64_t end = *std::min_element(written.begin(), written.end());
    constexpr std::int64_t kHeld = NetRuntime::kRing / 2;
    for (std::size_t r = 1; r < rings.size(); ++r)
        for (std::size_t c = 0; c < 2; ++c)
            for (std::int64_t p = end - kHeld; p < end; ++p) {
                const auto slot = static_cast<std::size_t>(p & (NetRuntime::kRing - 1));
                ASSERT_EQ(rings[r][c][slot], rings[0][c][slot]) << "run " << r << ", sample " << p;
            }
}

TEST(KitClassifierStep, ResamplerStaysCentredAndHitPositionsFollowTheFormula)
{
    KitClassifier k;
    prepareAndLoad(k, 48000.0, 512, false, clickModel1());
    std::vector<float> silence(512, 0.0f);
    const float* ch[8];
    for (auto& c : ch)
        c = silence.data();
    const std::int64_t h0 = 4800;  // on the 48 kHz frame grid: the stream starts with its first sample
    std::int64_t pushed = 0;
    const std::int64_t before = k.liveRuntime.writePos;
    for (int b = 0; b < 200; ++b) {
        ASSERT_TRUE(k.step(ch, 512, h0 + 512 * b, false, 0, nullptr));
        EXPECT_GE(k.readPosition(), 25.0);
        EXPECT_LT(k.readPosition(), 26.0);
        EXPECT_LE(k.preFill, 49);
        pushed += 512;
    }
    EXPECT_NEAR(static_cast<double>(k.liveRuntime.writePos - before), pushed / k.ratio, 48.0 / k.ratio + 1.0);  // the taps' right half waits
    // A network hit at 44.1 kHz position P.
    const std::int64_t P = 8820 + 12345;
    k.liveRuntime.hits[0] = NetHit{1, P, 0.9f, 0.5f, 0.0f};
    k.liveRuntime.hitCount = 1;
    k.step(ch, 512, h0 + 512 * 200, false, 0, nullptr);
    ASSERT_EQ(k.laneFifos[1].count, 1);
    EXPECT_EQ(k.laneFifos[1].at(0).position, h0 + std::llround((P - 8820) * (48000.0 / 44100.0) + 24.0));
    EXPECT_EQ(k.laneFifos[1].at(0).hat, -1.0f);
}

// ---- Feed -------------------------------------------------------------------------------------

TEST(KitClassifierFeed, AJumpStartsANewEpochAndANullRightIsTheLeft)
{
    KitClassifier k;
    prepareAndLoad(k, 44100.0, 512, false);
    std::vector<float> l(256), r(256);
    for (int i = 0; i < 256; ++i) {
        l[static_cast<std::size_t>(i)] = 0.001f * i;
        r[static_cast<std::size_t>(i)] = -0.002f * i;
    }
    const float* sl[7];
    const float* sr[7];
    for (int s = 0; s < 7; ++s) {
        sl[s] = l.data();
        sr[s] = s == 6 ? nullptr : r.data();
    }
    feedClassifier(k, l.data(), r.data(), sl, sr, 256, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(k.blockBuffers[0][100], (0.1f - 0.2f) * 0.5f);
    EXPECT_FLOAT_EQ(k.blockBuffers[7][100], l[100]);  // R = L
    const std::uint32_t epoch = k.epoch;
    EXPECT_EQ(k.expectedNextBlock, 256);
    feedClassifier(k, l.data(), r.data(), sl, sr, 256, 256, nullptr, nullptr);
    EXPECT_EQ(k.epoch, epoch);
    feedClassifier(k, l.data(), r.data(), sl, sr, 256, 513, nullptr, nullptr);  // one sample late
    EXPECT_EQ(k.discontinuities, 1u);
    EXPECT_EQ(k.epoch, epoch + 1);
    feedClassifier(k, l.data(), r.data(), sl, sr, 256, 0, nullptr, nullptr);  // backwards
    EXPECT_EQ(k.discontinuities, 2u);
    EXPECT_EQ(k.blocksAccepted, 4u);
    // Blocks the buffers cannot hold are ignored.
    std::vector<float> big(600, 0.0f);
    const float* bl[7];
    for (auto& p : bl)
        p = big.data();
    feedClassifier(k, big.data(), nullptr, bl, nullptr, 600, 256, nullptr, nullptr);
    EXPECT_EQ(k.blocksAccepted, 4u);
}

TEST(KitClassifierFeed, AFullEventRingDropsTheBlockAndMovesTheEpoch)
{
    KitClassifier k;
    prepareAndLoad(k, 44100.0, 512, true);  // poll-managed: no thread is started here
    ASSERT_FALSE(k.thread.joinable());
    k.running.store(true);  // as if "kv6-t06" ran but took nothing
    std::vector<float> one(1, 0.25f);
    const float* sl[7];
    for (auto& p : sl)
        p = one.data();
    for (int i = 0; i < 1024; ++i)
        feedClassifier(k, one.data(), nullptr, sl, nullptr, 1, i, nullptr, nullptr);
    EXPECT_EQ(k.eventWrite.load(), 1024u);
    EXPECT_EQ(k.eventRingFull, 0u);
    const std::uint32_t epoch = k.epoch;
    feedClassifier(k, one.data(), nullptr, sl, nullptr, 1, 1024, nullptr, nullptr);
    EXPECT_EQ(k.eventRingFull, 1u);
    EXPECT_EQ(k.epoch, epoch + 1);
    EXPECT_TRUE(k.resyncPending);  // the marker waits for room
    EXPECT_EQ(k.blocksAccepted, 1024u);
    k.running.store(false);
}

TEST(KitClassifierFeed, MonoBlocksGoToTheHistoryOrQueueBehindPendingEvents)
{
    KitClassifier k;
    prepareAndLoad(k, 44100.0, 512, true);
    std::vector<float> m(64, 0.5f);
    mixToMono(k, m.data(), nullptr, 64);
    EXPECT_EQ(k.historyTotal, 64);
    EXPECT_EQ(k.eventWrite.load(), 0u);
    ASSERT_TRUE(k.postEvents(64, 4096, false, false));  // an event "kv6-t06" has not taken
    mixToMono(k, m.data(), nullptr, 64);
    EXPECT_EQ(k.historyTotal, 64);
    ASSERT_EQ(k.eventWrite.load(), 2u);
    EXPECT_EQ(k.events[1].monoOnly, 1);
    EXPECT_EQ(k.events[1].hasMono, 1);
    EXPECT_EQ(k.events[1].hostPosition, 0);
    k.running.store(false);
}

// ---- Thread -----------------------------------------------------------------------------------

TEST(KitClassifierThread, ADrainStopFinishesQueuedEventsAndIdleSleepsGrow)
{
    KitClassifier k;
    prepareAndLoad(k, 44100.0, 64, true);
    k.setThreadRunning(true);
    ASSERT_TRUE(k.thread.joinable());
    EXPECT_EQ(k.threadsStarted.load(), 1u);
    // Idle for a while: the sleeps back off to 5 ms.
    while (k.lastIdleSleepMicros.load() != 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Hold the thread, queue 70 events, stop with a drain.
    k.pause.store(true);
    while (k.busy.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(k.postEvents(1, i, false, false));
    k.setThreadRunning(false);
    EXPECT_EQ(k.eventRead.load(), 70u);
    EXPECT_EQ(k.threadsJoined.load(), 1u);
    EXPECT_FALSE(k.running.load());
    EXPECT_EQ(k.threadSteps.load(), 70u);
}

// ---- Output tap -------------------------------------------------------------------------------

TEST(KitClassifierTap, FramesShiftByTheWarmUpAndTheQueueHolds64)
{
    const float zero[6] = {0, 0, 0, 0, 0, 0};
    for (const auto& [warm, first] : {std::pair<std::int64_t, std::int64_t>{8820, 20}, {2788, 6}}) {
        KitClassifier k;
        k.primed = true;
        k.warmupSamples = warm;
        for (std::int64_t f = 0; f <= first; ++f)
            KitClassifier::onNetworkFrame(&k, f, zero, zero, zero, 0.25f);
        EXPECT_EQ(k.preRollMask, 3u);
        EXPECT_FLOAT_EQ(k.preRollRows[0][0], 0.5f);
        ASSERT_EQ(k.queuePending, 1);
        EXPECT_EQ(k.frameQueue[0].frame, 0);
        EXPECT_FLOAT_EQ(k.frameQueue[0].hatValue, 0.25f);
        for (int i = 1; i < 64; ++i)
            KitClassifier::onNetworkFrame(&k, first + i, zero, zero, zero, 0.0f);
        EXPECT_EQ(k.queuePending, 64);
        KitClassifier::onNetworkFrame(&k, first + 64, zero, zero, zero, 0.0f);
        EXPECT_EQ(k.queuePending, 64);
        EXPECT_EQ(k.frameRecordOverflow.load(), 1);
    }
    KitClassifier k;  // not primed: nothing changes
    KitClassifier::onNetworkFrame(&k, 30, zero, zero, zero, 0.0f);
    EXPECT_EQ(k.queuePending, 0);
    EXPECT_EQ(k.preRollMask, 0u);
}

// ---- Verifier ---------------------------------------------------------------------------------

TEST(KitVerifier, TheQuantileOfAThousandValues)
{
    VerifierState v;
    v.reset();
    v.frameCount = 1001;
    for (int f = 0; f < 1004; ++f)
        v.groups[0].secondaryRing[static_cast<std::size_t>(f)] = static_cast<float>(f);
    float x[33];
    v.groupFeatures(0, 1000, x);
    // W is frames 2 ... 1,001: p = 999 x 0.99 = 989.01 between the values 991 and 992.
    EXPECT_NEAR(x[24], 991.0 + 0.01, 1e-3);
    EXPECT_FLOAT_EQ(x[23], 1001.0f);
}

// Frames 0..count-1 queued for verification with the given network values
// (the rest 0), then verified through the classifier's own frame loop.
void verifyFrames(KitClassifier& k, std::int64_t count, const std::function<void(std::int64_t, NetFrameRecord&)>& fill)
{
    for (std::int64_t f = 0; f < count; ++f) {
        NetFrameRecord& r = k.frameQueue[static_cast<std::size_t>((k.queueHead + k.queuePending) % kFrameQueue)];
        r = NetFrameRecord{};
        r.frame = f;
        r.velocity.fill(0.5f);
        fill(f, r);
        ++k.queuePending;
        k.secondaryOutputs[static_cast<std::size_t>(f % kSecondaryRecords)] = {};
    }
    k.newestSecondaryFrame = count - 1;
    k.verifyQueuedFrames(false, 0);
}

// A cymbal peak is a strong peak of the cymbal group at its frame when it
// reaches its lane's strong threshold (the ride's 0.73, the crash's 0.65;
// the network's float 0.65f lies just below the crash's), on either cymbal lane.
TEST(KitVerifier, CymbalPeaksAreStrongFromTheirLanesThresholdThroughTheFrameLoop)
{
    const std::array<const kitmodels::TreeEnsemble*, 10> noTrees{};
    const struct {
        int lane;
        float peak;
        bool strong;
    } cases[] = {{4, 0.5f, false}, {4, std::nextafter(0.73f, 0.0f), false}, {4, 0.73f, true}, {4, 0.75f, true},
                 {5, 0.6f, false}, {5, 0.65f, false}, {5, std::nextafter(0.65f, 1.0f), true}, {5, 0.7f, true}};
    const std::int64_t at = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " peak " << c.peak);
        KitClassifier k;
        k.reset(512, 44100.0);
        k.verifier.trees = noTrees.data();
        verifyFrames(k, 20, [&](std::int64_t f, NetFrameRecord& r) {
            if (f == at)
                r.probability[static_cast<std::size_t>(c.lane)] = c.peak;
        });
        ASSERT_EQ(k.verifier.frameCount, 20);
        EXPECT_EQ(k.verifier.groups[4].strongPeaks.countIn(at, at + 1), c.strong ? 1 : 0);
        EXPECT_EQ(k.verifier.groups[4].strongPeaks.countIn(0, 1000), c.strong ? 1 : 0);
    }
}

// The kick's tree gate takes a second proposal 3 frames after the first, and
// not one 2 frames after it (the kick's look-back).
TEST(KitVerifier, TheKicksTreeGateTakesProposalsMoreThanItsLookBackApart)
{
    kitmodels::TreeEnsemble always;
    always.base = 5.0;  // no trees: every score is the logistic of 5
    always.threshold = 0.5f;
    std::array<const kitmodels::TreeEnsemble*, 10> trees{};
    trees[0] = &always;
    for (const std::int64_t apart : {2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << apart << " frames apart");
        KitClassifier k;
        k.reset(512, 44100.0);
        k.verifier.trees = trees.data();
        const std::int64_t first = 10, second = first + apart;
        verifyFrames(k, 30, [&](std::int64_t f, NetFrameRecord& r) {
            if (f == first || f == second)
                r.probability[0] = 0.6f;
        });
        EXPECT_EQ(k.verifier.groups[0].lastTreeAccept, apart > 2 ? second : first);
    }
}

TEST(KitVerifier, AProposedSnareHitWaitsTwoFramesAndACandidateDiscardsIt)
{
    for (const int candidateAt : {0, 1, 2}) {
        SCOPED_TRACE(candidateAt);
        KitClassifier k;
        k.reset(512, 44100.0);
        VerifierState& v = k.verifier;
        v.reset();
        const std::int64_t n = 300;
        for (std::int64_t f = n - 5; f <= n + 4; ++f) {
            NetFrameRecord& r = k.frameRecords[static_cast<std::size_t>(f % 8)];
            r = NetFrameRecord{};
            r.frame = f;
            r.velocity.fill(0.5f);
            k.frameRecordValid[static_cast<std::size_t>(f % 8)] = 1;
        }
        // Enough aux peaks that the snare proposal passes its aux test.
        v.groups[1].auxPeaks.push(n - 10);
        v.groups[1].treePending = 1;
        v.groups[1].treePendingFrame = n;
        v.groups[1].treePendingScore = 0.9;
        v.frameCount = n + 1;
        const std::int32_t none[1] = {0};
        const std::int32_t snare[1] = {1};
        v.verifyGroup(1, n, none, 0, {&k, false, 0});
        ASSERT_EQ(v.groups[1].pendingCount, 1);
        for (std::int64_t f = n + 1; f <= n + 3; ++f) {
            for (int i = 0; i < 6; ++i)
                v.frames[static_cast<std::size_t>((f + 1) & 3)][static_cast<std::size_t>(i)] = 0.0f;
            const bool cand = candidateAt != 0 && f == n + candidateAt;
            v.verifyGroup(1, f, cand ? snare : none, cand ? 1 : 0, {&k, false, 0});
        }
        if (candidateAt == 0) {
            ASSERT_EQ(k.laneFifos[1].count, 1);
            EXPECT_EQ(k.laneFifos[1].at(0).position, n * 441);
            EXPECT_EQ(k.laneFifos[1].at(0).flag, 1);
            EXPECT_EQ(v.flushCount, 1);
            EXPECT_EQ(v.groups[1].lastFlushed, n);
        } else {
            // The candidate itself is emitted (no vote yet); the proposal is gone.
            EXPECT_EQ(v.flushCount, 0);
            EXPECT_EQ(v.groups[1].pendingCount, 0);
        }
    }
}

TEST(KitVerifier, ACandidateRightAfterAFlushIsVetoed)
{
    KitClassifier k;
    k.reset(512, 44100.0);
    VerifierState& v = k.verifier;
    v.reset();
    v.groups[1].lastFlushed = 100;
    v.frameCount = 104;
    const std::int32_t snare[1] = {1};
    v.verifyGroup(1, 103, snare, 1, {&k, false, 0});
    EXPECT_EQ(v.vetoCount, 1);
    EXPECT_EQ(k.laneFifos[1].count, 0);
    v.verifyGroup(1, 104, snare, 1, {&k, false, 0});  // four frames on: emitted
    EXPECT_EQ(v.vetoCount, 1);
}

TEST(KitVerifier, ASilentMixLeavesTheLevelMonitorAlone)
{
    LevelRatioMonitor m;
    std::vector<float> silence(4410, 0.0f), loud(4410, 0.5f);
    m.update(silence.data(), loud.data(), 4410);
    EXPECT_EQ(m.total, 0);
    EXPECT_EQ(m.meanSquare[0], 0.0);
    EXPECT_EQ(m.ratioDb, -100.0);
    // Sound: the flags stay 1 until 88,200 samples have passed, then follow the ratio.
    std::vector<float> quiet(4410, 0.05f);  // the last stem 20 dB under the mix
    for (int i = 0; i < 19; ++i)
        m.update(loud.data(), quiet.data(), 4410);
    EXPECT_EQ(m.ratioDb, -100.0);
    m.update(loud.data(), quiet.data(), 4410);
    EXPECT_NEAR(m.ratioDb, -20.0, 0.01);
    for (const auto f : m.enabled)
        EXPECT_EQ(f, 1);
    for (int i = 0; i < 200; ++i)
        m.update(loud.data(), loud.data(), 4410);  // 0 dB: above every clear mark
    for (const auto f : m.enabled)
        EXPECT_EQ(f, 0);
}

// ---- Clone and reload -------------------------------------------------------------------------

TEST(KitClassifierClone, ACloneFindsTheSameClicksOffline)
{
    KitClassifier live;
    prepareAndLoad(live, 44100.0, 512, true);
    const std::unique_ptr<KitClassifier> c = live.cloneForOffline(512, 48000.0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->generation.load(), live.generation.load());
    EXPECT_EQ(c->modelSet, live.modelSet);
    EXPECT_EQ(c->hop, 0);
    EXPECT_TRUE(c->resample);
    const ClickTrack t = clickTrack(96000, 48000.0);
    const auto hits = runClicks(*c, t, 512, 0);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(hits[static_cast<std::size_t>(l)].size(), t.clicks[static_cast<std::size_t>(l)].size()) << l;
    KitClassifier empty;
    EXPECT_EQ(empty.cloneForOffline(512, 44100.0), nullptr);
}

TEST(KitClassifierReload, LoadsDuringInlineClassificationLeaveItRunning)
{
    KitClassifier k;
    prepareAndLoad(k, 48000.0, 512, false);
    std::atomic<bool> done{false};
    std::thread loads([&] {
        for (int i = 2; i < 12; ++i) {
            k.startLoad(km::container(clickModel1(), smallModel2()), "mem-" + std::to_string(i));
            waitForLoad(k);
        }
        done.store(true);
    });
    const ClickTrack t = clickTrack(96000, 48000.0);
    std::int64_t pos = 0;
    while (!done.load()) {
        runClicks(k, t, 512, pos);
        pos += 96000;
    }
    loads.join();
    const auto hits = runClicks(k, t, 512, pos);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(hits[static_cast<std::size_t>(l)].size(), t.clicks[static_cast<std::size_t>(l)].size()) << l;
}

}  // namespace
