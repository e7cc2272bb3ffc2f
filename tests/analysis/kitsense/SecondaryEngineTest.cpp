// The second-stage engine: its build and warm-up, the snapshot, the frame step against a
// plain double-precision reference, where its outputs land, and its state copy.
#include "analysis/kitsense/KernelSets.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/SecondaryEngine.h"
#include "support/KitModelWriter.h"
#include "support/ReferenceFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace kv6::kitsense;
using kv6::kitsense::kitmodels::KitModelSet;
namespace km = kv6::test::kitmodel;

// The set lives on the heap because built engines keep raw pointers into it: each ring's layer
// points at an element of set->layers. The returned pointer therefore has to outlive the engines
// built from it.
std::unique_ptr<KitModelSet> parsed(const km::Model2& m)
{
    const std::vector<std::uint8_t> b = km::bytes(m);
    auto set = std::make_unique<KitModelSet>();
    set->parse(b.data(), b.size());
    return set;
}

km::Model2Config config(std::int32_t fftSize)
{
    km::Model2Config c;
    c.fftSize = fftSize;
    return c;
}

// Two layers (delays 0 and 1) and two frames of extra lag: the first record is written at
// engine frame 1 + 2 + 20 = 23.
km::Model2Config laggedConfig()
{
    km::Model2Config c;
    c.channels = {8, 16};
    c.strides = {1, 2};
    c.delays = {0, 1};
    c.extraLagFrames = 2;
    c.hiddenSize = 12;
    c.denseWidth = 16;
    return c;
}

// The sink made here holds the addresses of records and newest, so this object must stay where it
// is while the sink is in use. A newest of -1 means that no record has been written yet.
struct Outputs {
    std::array<SecondaryRecord, kSecondaryRecords> records{};
    std::int64_t newest = -1;
    SecondarySink sink(const KitModelSet& set) { return SecondarySink{records.data(), &newest, set.outputIndex}; }
};


TEST(SecondaryEngine, TheWarmUpRunsTheFramesOfFifthOfASecond)
{
    struct Case {
        std::int32_t fftSize;
        std::int64_t frames;
        std::int32_t fill;
    };
    // The stream begins with half a frame of silence, then 8,820 silent samples, and a frame runs
    // every 441. For 1024: 512 + 8820 = 9332 samples hold floor((9332 - 1024) / 441) + 1 = 19
    // frames, and 9332 - 19 x 441 = 953 samples stay in the frame buffer. A longer transform needs
    // more samples before its first frame, so it runs fewer.
    for (const Case c : {Case{512, 20, 256}, Case{1024, 19, 953}, Case{2048, 18, 1906}, Case{16384, 2, 16130}}) {
        const auto set = parsed(km::model2(config(c.fftSize), 1));
        SecondaryEngine live, snapshot;
        buildSecondaryEngine(live, snapshot, *set);
        EXPECT_EQ(live.frames, c.frames) << c.fftSize;
        EXPECT_EQ(live.frameFill, c.fill) << c.fftSize;
        EXPECT_EQ(live.fft.fftSize, c.fftSize);
        EXPECT_EQ(live.power.size(), std::size_t(c.fftSize / 2 + 1));
        EXPECT_EQ(live.kernels, &chosenKernelSet());
    }
}

TEST(SecondaryEngine, TheSnapshotEqualsTheWarmedEngine)
{
    const auto set = parsed(km::model2(laggedConfig(), 2));
    SecondaryEngine live, snapshot;
    buildSecondaryEngine(live, snapshot, *set);
    EXPECT_EQ(snapshot.model, live.model);
    EXPECT_EQ(snapshot.frame, live.frame);
    EXPECT_EQ(snapshot.hidden, live.hidden);
    EXPECT_EQ(snapshot.frameFill, live.frameFill);
    EXPECT_EQ(snapshot.frames, live.frames);
    EXPECT_EQ(snapshot.fft.stageCos, live.fft.stageCos);
    ASSERT_EQ(snapshot.rings.size(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(snapshot.rings[j].history, live.rings[j].history);
        EXPECT_EQ(snapshot.rings[j].slot, live.rings[j].slot);
        EXPECT_EQ(snapshot.rings[j].layer, &set->layers[j]);
    }
    // The warm-up left the response to silence in the recurrent state.
    bool anyNonZero = false;
    // Without a non-zero value here the equality checks above could pass on two engines that had
    // merely been cleared.
    for (const float h : live.hidden)
        anyNonZero |= h != 0.0f;
    EXPECT_TRUE(anyNonZero);
}

TEST(SecondaryEngine, EngineFrame20WritesSecondaryFrame0)
{
    // No delays, no extra lag. The warm-up ran engine frames 0 ... 18.
    const auto set = parsed(km::model2(config(1024), 3));
    SecondaryEngine live, snapshot;
    buildSecondaryEngine(live, snapshot, *set);
    Outputs out;
    const SecondarySink sink = out.sink(*set);
    // The frame step is called directly, so the frame count advances without feeding any samples.
    // Frame 19 gives record number 19 - 20 = -1, which is not written.
    live.runFrame(&sink);  // engine frame 19
    EXPECT_EQ(out.newest, -1);
    live.runFrame(&sink);  // engine frame 20
    EXPECT_EQ(out.newest, 0);
    live.runFrame(&sink);
    EXPECT_EQ(out.newest, 1);

    // With delays 0 and 1 and two frames of extra lag, frame 23 writes it.
    const auto lagged = parsed(km::model2(laggedConfig(), 3));
    SecondaryEngine l2, s2;
    buildSecondaryEngine(l2, s2, *lagged);
    Outputs out2;
    const SecondarySink sink2 = out2.sink(*lagged);
    // The second layer's delay and the extra lag take three more frames: 22 - 1 - 2 - 20 = -1 is
    // still too early, while frame 23 gives 0.
    for (std::int64_t f = 19; f < 23; ++f) {
        l2.runFrame(&sink2);
        EXPECT_EQ(out2.newest, -1) << f;
    }
    l2.runFrame(&sink2);
    EXPECT_EQ(out2.newest, 0);
}

TEST(SecondaryEngine, SilenceGivesMinusEightBeforeTheNormalisation)
{
    // The energy of a silent band is 0, so only the 1e-8 floor reaches the logarithm, giving -8
    // before mean and scale. With a mean of -5 and a scale of 0.5 the band would hold (-8 + 5) x
    // 0.5 = -1.5. The comparison is exact, so the engine has to evaluate this in single precision
    // to the same result.
    const auto set = parsed(km::model2(laggedConfig(), 4));
    SecondaryEngine live, snapshot;
    buildSecondaryEngine(live, snapshot, *set);
    std::fill(live.frame.begin(), live.frame.end(), 0.0f);
    live.runFrame(nullptr);
    for (std::int32_t b = 0; b < set->bandCount; ++b)
        EXPECT_EQ(live.bands[std::size_t(b)], (std::log10(1e-8f) - set->bandMean[b]) * set->bandScale[b]) << b;
}

// The network in double precision over the framed stream: half a frame and the warm-up's
// 8,820 samples of silence, then the input.
struct SecondaryReference {
    const KitModelSet& s;
    std::vector<std::vector<std::vector<double>>> rings;  // per layer, the last three padded input frames
    // The recurrent state carried from frame to frame. It starts at zero and changes only in
    // frames that get past the delays of all layers.
    std::vector<double> hidden;
    std::int64_t frames = 0;

    explicit SecondaryReference(const KitModelSet& set) : s(set), hidden(std::size_t(set.hiddenSize), 0.0)
    {
        // Each stored frame has one extra row of zeros below and one above its inHeight rows, so
        // the three-tap kernel can be centred on the edge rows without a bounds test.
        for (const auto& l : s.layers)
            rings.push_back(std::vector<std::vector<double>>(3, std::vector<double>(std::size_t(l.inHeight + 2) * l.inChannels, 0.0)));
    }

    static double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

    // Weights are grouped by input: the weight from input i to output o is at i x out + o. With
    // out = 3, input 2 to output 1 is element 7. Reading them grouped by output would transpose
    // the matrix.
    std::vector<double> dense(const std::vector<double>& x, const float* w, const float* b, int out) const
    {
        std::vector<double> y(static_cast<std::size_t>(out));
        for (int o = 0; o < out; ++o) {
            double acc = b[o];
            for (std::size_t i = 0; i < x.size(); ++i)
                acc += x[i] * w[i * std::size_t(out) + std::size_t(o)];
            y[std::size_t(o)] = acc;
        }
        return y;
    }

    // One frame; the secondary frame number and its five values when it writes one.
    std::optional<std::pair<std::int64_t, SecondaryRecord>> frame(const float* samples)
    {
        // The caller must supply fftSize readable samples. The window is applied to a copy, so
        // overlapping frames can be cut from the same stream.
        const int n = s.fftSize;
        std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            x[std::size_t(i)] = double(samples[i]) * s.window[i];
        kv6::test::referenceFft(x);
        // The input is real, so the upper half of the spectrum mirrors the lower and bins 0 to n /
        // 2 carry all of it.
        std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
        for (int k = 0; k <= n / 2; ++k)
            power[std::size_t(k)] = std::norm(x[std::size_t(k)]);
        std::vector<double> in(static_cast<std::size_t>(s.bandCount));
        // Offset of the current band's first weight. The weights of all bands are packed end to
        // end with bandWidth[b] entries each, so the offset must advance by each band's width in
        // turn.
        std::int64_t w = 0;
        for (int b = 0; b < s.bandCount; ++b) {
            double e = 0.0;
            for (int j = 0; j < s.bandWidth[b]; ++j)
                e += s.bandWeights[w + j] * power[std::size_t(s.bandStart[b] + j)];
            w += s.bandWidth[b];
            in[std::size_t(b)] = (std::log10(e + 1e-8) - s.bandMean[b]) * s.bandScale[b];
        }
        // From here f is the frame number as the current layer sees it. Each layer subtracts its
        // own delay, so the delays add up along the chain.
        std::int64_t f = frames++;
        for (std::size_t j = 0; j < s.layers.size(); ++j) {
            const auto& l = s.layers[j];
            auto& ring = rings[j];
            // Dropping the front and appending at the back keeps index 0 the oldest frame and
            // index 2 the newest, the order in which the weights' time index t runs.
            ring.erase(ring.begin());
            ring.push_back(std::vector<double>(std::size_t(l.inHeight + 2) * l.inChannels, 0.0));
            std::copy(in.begin(), in.end(), ring.back().begin() + l.inChannels);
            // The input is stored before this test, so a layer still inside its delay collects
            // history while later layers and the recurrent state stay untouched. With delays 0 and
            // 1, frame 0 fills both rings and then stops at f = -1.
            f -= l.delay;
            if (f < 0)
                return std::nullopt;
            std::vector<double> out(std::size_t(l.outHeight) * l.outChannels);
            for (int y = 0; y < l.outHeight; ++y)
                for (int o = 0; o < l.outChannels; ++o) {
                    // Weights are ordered by time, input channel, height tap and output channel.
                    // With 8 input and 16 output channels, t = 1, c = 2, fb = 1, o = 5 is element
                    // ((8 + 2) x 3 + 1) x 16 + 5 = 501. The stride moves the kernel along the
                    // height only, over the padded rows.
                    double acc = l.bias[o];
                    for (int t = 0; t < 3; ++t)
                        for (int fb = 0; fb < 3; ++fb)
                            for (int c = 0; c < l.inChannels; ++c)
                                acc += double(l.weights[((t * l.inChannels + c) * 3 + fb) * l.outChannels + o]) *
                                       ring[std::size_t(t)][std::size_t((l.stride * y + fb) * l.inChannels + c)];
                    out[std::size_t(y * l.outChannels + o)] = std::max(0.0, acc);
                }
            in = out;
        }
        std::vector<double> d = dense(in, s.denseWeights, s.denseBias, s.denseWidth);
        for (double& v : d)
            v = std::max(0.0, v);
        const int h = s.hiddenSize;
        // Both products hold three blocks of h values: reset gate, update gate, candidate. The
        // product with the old state is finished before the loop starts, which is what allows
        // hidden to be overwritten in place.
        const std::vector<double> gi = dense(d, s.gruInputWeights, s.gruInputBias, 3 * h);
        const std::vector<double> gr = dense(hidden, s.gruHiddenWeights, s.gruHiddenBias, 3 * h);
        for (int u = 0; u < h; ++u) {
            const std::size_t uu = std::size_t(u), hh = std::size_t(h);
            const double r = sigmoid(gi[uu] + gr[uu]);
            const double z = sigmoid(gi[hh + uu] + gr[hh + uu]);
            // The reset gate scales the recurrent product, bias included, after the multiplication
            // and not the state before it. On the next line z is the share of the old state that
            // is kept, so z = 1 leaves it unchanged.
            const double c = std::tanh(r * gr[2 * hh + uu] + gi[2 * hh + uu]);
            hidden[uu] = (1 - z) * c + z * hidden[uu];
        }
        const std::vector<double> logits = dense(hidden, s.outputWeights, s.outputBias, s.outputCount);
        // The recurrent state has already advanced at this point, even when no record is due. For
        // the lagged configuration, frame 23 arrives as f = 22 after the delays, and 22 - 2 - 20 =
        // 0 is the first record.
        const std::int64_t i = f - s.extraLagFrames - 20;
        if (i < 0)
            return std::nullopt;
        SecondaryRecord r{};
        for (int m = 0; m < 5; ++m)
            r[std::size_t(m)] = float(sigmoid(logits[std::size_t(s.outputIndex[m])]));
        return std::make_pair(i, r);
    }
};

TEST(SecondaryEngine, FramesMatchADoublePrecisionReference)
{
    km::Model2 m = km::model2(laggedConfig(), 5);
    // The reversed order makes an engine that ignores the output mapping fail, since each record
    // slot would then take another output's value.
    m.outputIndex = {4, 3, 2, 1, 0};
    const auto set = parsed(m);
    const std::vector<float> input = km::noise(441 * 40 + 300, 6);
    std::vector<std::pair<std::int64_t, SecondaryRecord>> want;
    {
        SecondaryReference ref(*set);
        std::vector<float> stream(512 + 8820, 0.0f);
        stream.insert(stream.end(), input.begin(), input.end());
        // The stream has 512 + 8820 + 17940 = 27272 samples, which gives frames 0 to 59. The first
        // 23 write nothing, so 37 records numbered 0 to 36 are expected.
        for (std::size_t at = 0; at + 1024 <= stream.size(); at += 441)
            if (auto r = ref.frame(stream.data() + at))
                want.push_back(*r);
    }
    ASSERT_GT(want.size(), 10u);
    for (const KernelSet* set2 : {&kKernelSets[0], &kKernelSets[1]}) {
        if (set2 == &kKernelSets[1] && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
            continue;
        SCOPED_TRACE(set2->name);
        forceKernelSetForTests(set2);
        SecondaryEngine live, snapshot;
        buildSecondaryEngine(live, snapshot, *set);
        // The forced choice matters only during the build, as the engine keeps its own kernels
        // pointer. It is lifted before the first assertion, so a failure that leaves the test
        // early cannot carry it into other tests.
        forceKernelSetForTests(nullptr);
        ASSERT_EQ(live.kernels, set2);
        Outputs out;
        // Pieces of 100 samples do not divide the step of 441, so frames come due in the middle of
        // a push and the fill has to carry over between calls. The last piece has 40 samples.
        const SecondarySink sink = out.sink(*set);
        for (std::size_t at = 0; at < input.size(); at += 100)
            live.frameSamples(input.data() + at, std::int64_t(std::min<std::size_t>(100, input.size() - at)), &sink);
        ASSERT_EQ(out.newest, want.back().first);
        // Records are looked up directly by frame number, which relies on the record array having
        // room for number 36.
        for (const auto& [frame, record] : want)
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(out.records[std::size_t(frame)][std::size_t(k)], record[std::size_t(k)], 1e-4) << frame << " " << k;
    }
}

TEST(SecondaryEngine, ALayerInsideItsDelayEndsTheFrameBeforeLaterLayers)
{
    km::Model2Config c = laggedConfig();
    // The first layer holds back two frames: f is -2 and -1 for frames 0 and 1, and only frame 2
    // reaches the second layer with f = 0.
    c.delays = {2, 0};
    c.extraLagFrames = 0;
    const auto set = parsed(km::model2(c, 7));
    SecondaryEngine live, snapshot;
    buildSecondaryEngine(live, snapshot, *set);
    // From zero state, as before the warm-up.
    for (LayerRing& ring : live.rings) {
        std::fill(ring.history.begin(), ring.history.end(), 0.0f);
        ring.slot = 0;
    }
    std::fill(live.hidden.begin(), live.hidden.end(), 0.0f);
    // The delay is judged by the frame count, so clearing the rings alone would not bring it back
    // into force after the warm-up.
    live.frames = 0;
    const std::vector<float> loud = km::noise(1024, 8);
    std::copy(loud.begin(), loud.end(), live.frame.begin());
    const std::vector<float> second = live.rings[1].history;
    for (int f = 0; f < 2; ++f) {
        live.runFrame(nullptr);
        EXPECT_EQ(live.rings[0].slot, f + 1);
        EXPECT_EQ(live.rings[1].slot, 0);
        EXPECT_EQ(live.rings[1].history, second);
        for (const float h : live.hidden)
            EXPECT_EQ(h, 0.0f);
    }
    // The third frame passes the first layer's delay, so the second ring now takes its first
    // input.
    live.runFrame(nullptr);
    EXPECT_EQ(live.rings[1].slot, 1);
    EXPECT_NE(live.rings[1].history, second);
}

TEST(SecondaryEngine, CopyStateFrom)
{
    const auto set = parsed(km::model2(laggedConfig(), 9));
    // Same configuration and seed, but a separate object: the refusal must depend on which set the
    // engine was built from, not on equal contents.
    const auto other = parsed(km::model2(laggedConfig(), 9));
    SecondaryEngine live, snapshot, stranger, strangerSnapshot;
    buildSecondaryEngine(live, snapshot, *set);
    buildSecondaryEngine(stranger, strangerSnapshot, *other);
    const std::vector<float> input = km::noise(5000, 1);
    // 953 samples are waiting after the warm-up, so 5,000 more run 12 frames and take the count
    // from 19 to 31. The copies below therefore have a real difference to reject or to restore.
    live.frameSamples(input.data(), std::int64_t(input.size()), nullptr);
    ASSERT_NE(live.frames, snapshot.frames);

    // Another set: nothing changes.
    const std::vector<float> hiddenBefore = stranger.hidden;
    const std::int64_t framesBefore = stranger.frames;
    stranger.copyStateFrom(live);
    EXPECT_EQ(stranger.hidden, hiddenBefore);
    EXPECT_EQ(stranger.frames, framesBefore);

    live.copyStateFrom(snapshot);
    EXPECT_EQ(live.frames, snapshot.frames);
    EXPECT_EQ(live.frameFill, snapshot.frameFill);
    EXPECT_EQ(live.frame, snapshot.frame);
    EXPECT_EQ(live.hidden, snapshot.hidden);
    for (std::size_t j = 0; j < live.rings.size(); ++j) {
        EXPECT_EQ(live.rings[j].history, snapshot.rings[j].history);
        EXPECT_EQ(live.rings[j].slot, snapshot.rings[j].slot);
    }
    // An engine not built takes no samples.
    SecondaryEngine unbuilt;
    unbuilt.frameSamples(input.data(), 100, nullptr);
    EXPECT_EQ(unbuilt.frames, 0);
}

TEST(SecondaryEngine, ARebuildWithFewerLayersIsAFreshEngine)
{
    const auto two = parsed(km::model2(laggedConfig(), 1));
    km::Model2Config c = laggedConfig();
    c.channels = {8};
    c.strides = {1};
    c.delays = {0};
    const auto one = parsed(km::model2(c, 1));
    SecondaryEngine live, snapshot, fresh, freshSnapshot;
    buildSecondaryEngine(live, snapshot, *two);
    const std::vector<float> input = km::noise(3000, 1);
    // Runs the two-layer engine on noise first, so that its rings, recurrent state and frame count
    // differ from a new build and anything left over would show in the comparison.
    live.frameSamples(input.data(), std::int64_t(input.size()), nullptr);
    buildSecondaryEngine(live, snapshot, *one);
    buildSecondaryEngine(fresh, freshSnapshot, *one);
    ASSERT_EQ(live.rings.size(), 1u);
    EXPECT_EQ(live.rings[0].history, fresh.rings[0].history);
    EXPECT_EQ(live.rings[0].slot, fresh.rings[0].slot);
    EXPECT_EQ(live.hidden, fresh.hidden);
    EXPECT_EQ(live.frames, fresh.frames);
    // The work buffer must take the size the new model calls for and not keep that of the larger
    // one.
    EXPECT_EQ(live.ping.size(), fresh.ping.size());
    EXPECT_EQ(snapshot.rings.size(), 1u);
}

}  // namespace
