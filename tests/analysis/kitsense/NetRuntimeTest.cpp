// The frame network's runtime: its build checks and shapes, the framing, the forward pass
// against a plain double-precision reference, the split of large pushes, the state copy,
// the network peak picking, and the designed click model end to end.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/MatrixKernels.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/kitsense/NetRuntime.h"
#include "support/KitModelWriter.h"
#include "support/ReferenceFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;
namespace fmt = kv6::kitsense::format;

// One threshold per lane, indexed by lane number and compared with that lane's onset probability.
constexpr std::array<double, 6> kThresholds{0.7, 0.65, 0.65, 0.95, 0.7, 0.7};


// Writes the model to bytes and parses them back, so the tests build from a bank that came through
// buildModelBank. The runtime keeps a plain pointer to the bank it was built from, so the returned
// owner must outlive every runtime built on it.
std::unique_ptr<ModelBank> readBank(const km::Model1& m)
{
    const std::vector<std::uint8_t> b = km::bytes(m);
    auto bank = std::make_unique<ModelBank>();
    buildModelBank(*bank, b.data(), b.size());
    return bank;
}

// Two stages, the first with one frame of lookahead. Output frame q therefore needs input frame q
// + 1, and a run has one output fewer than it has input frames.
km::Model1Config smallConfig()
{
    km::Model1Config c;
    c.convChannels = {4, 6};
    c.lookahead = {1, 0};
    c.projectionWidth = 10;
    c.recurrentWidth = 7;
    c.weightScale = 0.2f;
    return c;
}

// Eight channels of noise, channel c scaled by (c + 1) / 8, from seed.
std::vector<std::vector<float>> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.4f, 0.4f);
    std::vector<std::vector<float>> ch(8, std::vector<float>(n));
    for (int c = 0; c < 8; ++c)
        for (float& x : ch[static_cast<std::size_t>(c)])
            x = d(rng) * float(c + 1) / 8.0f;
    return ch;
}

// Pushes samples [from, from + count) of every channel.
void push(NetRuntime& rt, const std::vector<std::vector<float>>& ch, std::size_t from, std::int32_t count)
{
    // Each pointer is moved forward by the start offset, so sample 0 of this push is stream sample
    // from. The caller keeps from + count within the channel length.
    const float* p[8];
    for (int c = 0; c < 8; ++c)
        p[c] = ch[static_cast<std::size_t>(c)].data() + from;
    rt.pushSamples(p, count);
}

void pushInPieces(NetRuntime& rt, const std::vector<std::vector<float>>& ch, std::int32_t piece)
{
    const std::size_t n = ch[0].size();
    // The last piece is cut to what remains: 9,000 samples in pieces of 700 give twelve full
    // pushes and one of 600. The piece must be positive, or the loop would not advance.
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(piece))
        push(rt, ch, at, static_cast<std::int32_t>(std::min<std::size_t>(piece, n - at)));
}

// Every output frame's heads, as the observer sees them.
struct HeadRecord {
    std::int64_t frame;
    std::array<float, 6> onset, velocity, offset;
    float hat;
};

// The context must point to a std::vector of HeadRecord. The six values behind each pointer are
// copied, so a record stays as it was while the runtime goes on to later frames.
void recordHeads(void* context, std::int64_t frame, const float* onset, const float* velocity, const float* offset,
                 float hat)
{
    HeadRecord r{frame, {}, {}, {}, hat};
    std::memcpy(r.onset.data(), onset, sizeof r.onset);
    std::memcpy(r.velocity.data(), velocity, sizeof r.velocity);
    std::memcpy(r.offset.data(), offset, sizeof r.offset);
    static_cast<std::vector<HeadRecord>*>(context)->push_back(r);
}

// Compares bytes and not values: 0.0 and -0.0 count as different, and two NaNs with the same bits
// count as equal. That is stricter than == where a test claims that two runs do exactly the same
// arithmetic.
bool sameBits(const HeadRecord& a, const HeadRecord& b)
{
    return a.frame == b.frame && std::memcmp(a.onset.data(), b.onset.data(), sizeof a.onset) == 0 &&
           std::memcmp(a.velocity.data(), b.velocity.data(), sizeof a.velocity) == 0 &&
           std::memcmp(a.offset.data(), b.offset.data(), sizeof a.offset) == 0 && std::memcmp(&a.hat, &b.hat, 4) == 0;
}

// ---- Build ----

struct BuildCase {
    const char* what;
    // Runs before the model is written to bytes. It may change the configuration and generate the
    // model anew, since both come by reference.
    std::function<void(km::Model1Config&, km::Model1&)> model;
    // Runs on the parsed bank, just before the build, so a case can hand the build a field or
    // tensor that differs from what was read.
    std::function<void(ModelBank&)> bank;
    std::int64_t budget;
    // The code the build must throw, or 0 where the build must succeed.
    int code;
};

class BuildCases : public ::testing::TestWithParam<BuildCase> {};

// Starts from three stages without lookahead, applies the case's edits, then builds. A refused
// build must also leave the runtime unbuilt: no model pointer, and pushes that do nothing.
TEST_P(BuildCases, GiveTheirCode)
{
    const BuildCase& c = GetParam();
    km::Model1Config config = smallConfig();
    config.convChannels = {4, 4, 4};
    config.lookahead = {0, 0, 0};
    km::Model1 m = km::model1(config, 1);
    if (c.model) {
        c.model(config, m);
    }
    std::unique_ptr<ModelBank> bank = readBank(m);
    if (c.bank)
        c.bank(*bank);
    NetRuntime rt;
    EXPECT_EQ(km::thrownCode([&] { buildNetRuntime(rt, *bank, kThresholds, c.budget); }), c.code) << c.what;
    if (c.code != 0) {
        EXPECT_EQ(rt.model, nullptr);
        // 4,096 samples would complete seven frames in a built runtime, since (4096 - 1024) / 441
        // is 6.97. An unchanged write position thus shows that the push was ignored.
        const std::vector<float> one(4096, 1.0f);
        const float* p[8] = {one.data(), one.data(), one.data(), one.data(), one.data(), one.data(), one.data(), one.data()};
        rt.pushSamples(p, 4096);
        EXPECT_EQ(rt.writePos, 0);
    }
}

void withLookahead(km::Model1Config& c, km::Model1& m, std::vector<std::int32_t> lookahead)
{
    c.lookahead = lookahead;
    // The model handed in was generated without lookahead, so changing the configuration alone
    // would have no effect; it has to be generated again.
    m = km::model1(c, 1);
}

// The budgets sit at the edges of the latency rule. Without lookahead the latency is 1,465
// samples, and each lookahead frame adds one hop of 441: one gives 1,906, which fits 1,985 but not
// 1,905, and two give 2,347, which fits a budget of exactly 2,347. The last cases separate a layer
// count out of range (7326) from a tensor that is absent or has the wrong size (7325).
INSTANTIATE_TEST_SUITE_P(
    NetRuntime, BuildCases,
    ::testing::Values(
        BuildCase{"not streaming",
                  [](km::Model1Config& c, km::Model1& m) {
                      c.streaming = false;
                      m = km::model1(c, 1);
                  },
                  nullptr, 1985, 7360},
        BuildCase{"9 input channels", nullptr, [](ModelBank& b) { b.inputChannels = 9; }, 1985, 7361},
        BuildCase{"83 input bins", nullptr, [](ModelBank& b) { b.inputBins = 83; }, 1985, 7361},
        BuildCase{"85 input bins", nullptr, [](ModelBank& b) { b.inputBins = 85; }, 1985, 7361},
        BuildCase{"no lookahead, budget 1,465", nullptr, nullptr, 1465, 0},
        BuildCase{"no lookahead, budget 1,464", nullptr, nullptr, 1464, 7362},
        BuildCase{"one lookahead, budget 1,985",
                  [](km::Model1Config& c, km::Model1& m) { withLookahead(c, m, {0, 1, 0}); }, nullptr, 1985, 0},
        BuildCase{"one lookahead, budget 1,905",
                  [](km::Model1Config& c, km::Model1& m) { withLookahead(c, m, {0, 1, 0}); }, nullptr, 1905, 7362},
        BuildCase{"two lookaheads, budget 1,985",
                  [](km::Model1Config& c, km::Model1& m) { withLookahead(c, m, {1, 1, 0}); }, nullptr, 1985, 7362},
        BuildCase{"two lookaheads, budget 2,347",
                  [](km::Model1Config& c, km::Model1& m) { withLookahead(c, m, {1, 1, 0}); }, nullptr, 2347, 0},
        BuildCase{"no stage", nullptr,
                  [](ModelBank& b) {
                      b.convStageChannels.clear();
                      b.convStageLookahead.clear();
                  },
                  1985, 7326},
        BuildCase{"9 stages", nullptr,
                  [](ModelBank& b) {
                      // The bank holds no weights for nine stages either, yet the expected code is
                      // the one for the count, so the count has to be checked before the tensors.
                      // Both lists are resized together to keep their lengths equal.
                      b.convStageChannels.assign(9, 4);
                      b.convStageLookahead.assign(9, 0);
                  },
                  1985, 7326},
        BuildCase{"0 recurrent layers", nullptr, [](ModelBank& b) { b.recurrentLayers = 0; }, 1985, 7326},
        BuildCase{"9 recurrent layers", nullptr, [](ModelBank& b) { b.recurrentLayers = 9; }, 1985, 7326},
        BuildCase{"a convolution bias without data", nullptr, [](ModelBank& b) { b.tensors[5].data.clear(); }, 1985, 7325},
        BuildCase{"a recurrent weight without data", nullptr,
                  [](ModelBank& b) { b.tensors[static_cast<std::size_t>(fmt::roleRecurrent(1, 1))].data.clear(); }, 1985, 7325},
        BuildCase{"head 4 without data", nullptr, [](ModelBank& b) { b.tensors[91].data.clear(); }, 1985, 7325},
        BuildCase{"a projection one value short", nullptr,
                  [](ModelBank& b) { b.tensors[fmt::kRoleProjectionWeight].data.pop_back(); }, 1985, 7325},
        BuildCase{"a third recurrent layer the bank lacks", nullptr, [](ModelBank& b) { b.recurrentLayers = 3; }, 1985,
                  7325}));

// Pins the sizes that follow from the default configuration, so a change to the stride, the
// history length or the gate layout shows up here before it shows up as wrong numbers.
TEST(NetRuntime, TheDefaultModelsShapes)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(km::Model1Config{}, 2));
    NetRuntime rt;
    buildNetRuntime(rt, *bank, kThresholds, 1985);
    ASSERT_EQ(rt.model, bank.get());
    EXPECT_EQ(rt.latencySamples, 1465);
    ASSERT_EQ(rt.convStages.size(), 3u);
    // Each stage halves the height, rounding up, by (h - 1) / 2 + 1: 84 gives 42, 42 gives 21 and
    // 21 gives 11.
    const std::int32_t heights[3] = {42, 21, 11};
    // Input channels times input height times three frames, the time extent of the convolution
    // kernel.
    const std::size_t histories[3] = {8 * 84 * 3, 48 * 42 * 3, 96 * 21 * 3};
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(rt.convStages[j].outHeight, heights[j]);
        EXPECT_EQ(rt.convStages[j].history.size(), histories[j]);
    }
    // 96 channels times the last height of 11.
    EXPECT_EQ(rt.flat.size(), 1056u);
    EXPECT_EQ(rt.projectionWeight->shape, (std::vector<std::int32_t>{384, 1056}));
    // The 864 rows are three blocks of 288, one each for the reset gate, the update gate and the
    // candidate. The first layer reads the 384 projected values, the second the 288 hidden values
    // of the first.
    EXPECT_EQ(rt.recurrent[0].inputWeight->shape, (std::vector<std::int32_t>{864, 384}));
    EXPECT_EQ(rt.recurrent[1].inputWeight->shape, (std::vector<std::int32_t>{864, 288}));
    EXPECT_EQ(rt.recurrent[1].hiddenWeight->shape, (std::vector<std::int32_t>{864, 288}));
    EXPECT_EQ(rt.hidden.size(), 2u * 288);
    EXPECT_EQ(rt.thresholds, kThresholds);
    // A value far before frame 0 means that a hit in the very first frames is not held back by an
    // earlier one.
    for (const std::int64_t last : rt.lastHit)
        EXPECT_EQ(last, -1000);
}

// Every piece of running state, for comparing two runtimes.
std::vector<float> stateOf(const NetRuntime& rt)
{
    // Everything is flattened to float, counters included; float holds whole numbers exactly up to
    // 2^24, far above the counts reached here. hitOverflow is not part of the result, so tests
    // that care about it check it separately.
    std::vector<float> s;
    const auto add = [&s](const auto& v) { s.insert(s.end(), v.begin(), v.end()); };
    for (const auto& ring : rt.inputRings)
        add(ring);
    for (const ConvStage& stage : rt.convStages) {
        add(stage.history);
        add(stage.output);
        s.push_back(float(stage.framesSeen));
    }
    add(rt.hidden);
    add(rt.probBefore);
    add(rt.probLast);
    add(rt.velBefore);
    add(rt.velLast);
    add(rt.offBefore);
    add(rt.offLast);
    s.push_back(rt.hatBefore);
    s.push_back(rt.hatLast);
    for (const std::int64_t l : rt.lastHit)
        s.push_back(float(l));
    s.push_back(float(rt.writePos));
    s.push_back(float(rt.frameCount));
    s.push_back(float(rt.outputCount));
    s.push_back(float(rt.hitCount));
    return s;
}

TEST(NetRuntime, ARebuildStartsFromSilenceLikeAFirstBuild)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(smallConfig(), 3));
    NetRuntime used;
    buildNetRuntime(used, *bank, kThresholds, 1985);
    pushInPieces(used, noise(9000, 1), 700);
    // Makes sure the first use really left something behind; otherwise the comparison with a fresh
    // runtime would prove nothing about the rebuild.
    ASSERT_GT(used.outputCount, 0);
    buildNetRuntime(used, *bank, kThresholds, 1985);
    NetRuntime fresh;
    buildNetRuntime(fresh, *bank, kThresholds, 1985);
    const std::vector<float> a = stateOf(used);
    EXPECT_EQ(a, stateOf(fresh));
    // Checked against zero itself, because the comparison above would also pass if both runtimes
    // started from the same wrong value.
    EXPECT_EQ(used.outputCount, 0);
    EXPECT_EQ(used.hitOverflow, 0);
}

// ---- Framing ----

TEST(NetRuntime, OneCallCompletesTheFramesItsSamplesAllow)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(smallConfig(), 4));
    // Frame k is complete once 1,024 + 441 k samples are in. For k = 5 that is 3,229 samples,
    // which give six frames (0 to 5), while 3,228 give five.
    for (const std::int64_t k : {0, 1, 5, 20}) {
        for (const std::int64_t extra : {-1, 0}) {
            NetRuntime rt;
            buildNetRuntime(rt, *bank, kThresholds, 1985);
            const auto ch = noise(static_cast<std::size_t>(1024 + 441 * k + extra), 2);
            push(rt, ch, 0, static_cast<std::int32_t>(ch[0].size()));
            EXPECT_EQ(rt.frameCount, extra < 0 ? k : k + 1) << k << " " << extra;
        }
    }
}

TEST(NetRuntime, FrameZeroMirrorsTheStreamAtSampleZero)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(smallConfig(), 4));
    NetRuntime rt;
    buildNetRuntime(rt, *bank, kThresholds, 1985);
    // Each sample's value is its own index, so a value in the frame buffer tells which sample was
    // read. The ramp goes on channel 7 because the buffer still holds the last channel processed.
    std::vector<std::vector<float>> ramp(8, std::vector<float>(1024));
    for (int i = 0; i < 1024; ++i)
        ramp[7][static_cast<std::size_t>(i)] = float(i);
    push(rt, ramp, 0, 1024);
    ASSERT_EQ(rt.frameCount, 1);
    // The frame buffer holds the last channel's window of frame 0: samples -1,024 ... 1,023.
    EXPECT_EQ(rt.frame[0], 0.0f);  // sample -1,024 reads sample 1,024, not pushed yet
    // Entry i stands for sample i - 1,024, and a negative sample reads its mirror image: entry 1
    // is sample -1,023 and reads sample 1,023.
    EXPECT_EQ(rt.frame[1], 1023.0f);
    EXPECT_EQ(rt.frame[1023], 1.0f);
    EXPECT_EQ(rt.frame[1024], 0.0f);
    EXPECT_EQ(rt.frame[1025], 1.0f);
    EXPECT_EQ(rt.frame[2047], 1023.0f);
    // With 1,025 samples pushed first, sample 1,024 is there to be mirrored.
    NetRuntime later;
    buildNetRuntime(later, *bank, kThresholds, 1985);
    ramp.assign(8, std::vector<float>(1025));
    for (int i = 0; i < 1025; ++i)
        ramp[7][static_cast<std::size_t>(i)] = float(i);
    push(later, ramp, 0, 1025);
    EXPECT_EQ(later.frame[0], 1024.0f);
}

// ---- Forward pass against a double-precision reference ----

using Complex = std::complex<double>;

// Computes the whole network over a complete recording, in double precision and with plain loops,
// keeping no rings or history buffers. It takes the weights from the bank and the window and mel
// bands from the runtime's front end, so it checks the transform and the arithmetic but not those
// tables. Both references must outlive it.
struct Reference {
    const ModelBank& bank;
    const MelFrontEnd& fe;

    using Frame = std::vector<double>;  // channel-major

    // Returns the 8 x 84 normalised log-mel values of frame n. The window reaches sample 441 n +
    // 1,023 and only the start is mirrored, so each channel must hold at least 1,024 + 441 n
    // samples.
    Frame features(const std::vector<std::vector<float>>& ch, std::int64_t n) const
    {
        Frame out(8 * 84);
        for (int c = 0; c < 8; ++c) {
            std::vector<Complex> x(2048);
            for (int i = 0; i < 2048; ++i) {
                const std::int64_t s = n * 441 - 1024 + i;
                x[static_cast<std::size_t>(i)] = double(ch[static_cast<std::size_t>(c)][static_cast<std::size_t>(s < 0 ? -s : s)]) * double(fe.window[static_cast<std::size_t>(i)]);
            }
            kv6::test::referenceFft(x);
            for (int j = 0; j < 84; ++j) {
                const MelBand& band = fe.bands[static_cast<std::size_t>(j)];
                // The small starting energy keeps the logarithm finite: a silent band gives
                // log10(1e-8) = -8 and not minus infinity.
                double e = 1e-8;
                for (int k = band.firstBin; k < band.endBin; ++k)
                    e += std::norm(x[static_cast<std::size_t>(k)]) * band.weights[static_cast<std::size_t>(k - band.firstBin)];
                // Offset and scale belong to the channel and not to the band, so all 84 bands of a
                // channel share one pair.
                out[static_cast<std::size_t>(c * 84 + j)] =
                    (std::log10(e) - bank.featureOffsets[static_cast<std::size_t>(c)]) / bank.featureScales[static_cast<std::size_t>(c)];
            }
        }
        return out;
    }

    // Stage j over its whole input sequence: output q from inputs q + la - 2 ... q + la.
    std::vector<Frame> stage(std::size_t j, const std::vector<Frame>& in, int inC, int inH, int& outH) const
    {
        const int outC = bank.convStageChannels[j];
        const int la = bank.convStageLookahead[j];
        // Stride 2 with one row of padding on each side, which rounds an odd height up: 21 rows
        // give 11.
        outH = (inH - 1) / 2 + 1;
        const std::vector<float>& w = bank.tensors[static_cast<std::size_t>(2 * j)].data;
        const std::vector<float>& b = bank.tensors[static_cast<std::size_t>(2 * j + 1)].data;
        std::vector<Frame> out;
        // Starting at la makes the first result output 0, built from inputs up to frame la. The
        // sequence comes out la frames shorter: ten inputs with one lookahead give nine outputs.
        for (std::int64_t m = la; m < static_cast<std::int64_t>(in.size()); ++m) {
            Frame y(static_cast<std::size_t>(outC * outH));
            for (int o = 0; o < outC; ++o)
                for (int f = 0; f < outH; ++f) {
                    double s = b[static_cast<std::size_t>(o)];
                    for (int i = 0; i < inC; ++i)
                        for (int t = 0; t < 3; ++t) {
                            const std::int64_t frame = m - 2 + t;
                            // Frames before the stream count as zeros and add nothing, which
                            // matches a runtime whose history starts zeroed.
                            if (frame < 0)
                                continue;
                            for (int k = 0; k < 3; ++k) {
                                const int row = 2 * f - 1 + k;
                                // Rows outside the input are zero padding. With 84 rows only row
                                // -1 is ever outside; with 21 rows the last output also reaches
                                // for row 21 and skips it.
                                if (row < 0 || row >= inH)
                                    continue;
                                // Weights are laid out as output channel, input channel, time,
                                // frequency, with the oldest of the three frames first.
                                s += double(w[static_cast<std::size_t>(((o * inC + i) * 3 + t) * 3 + k)]) *
                                     in[static_cast<std::size_t>(frame)][static_cast<std::size_t>(i * inH + row)];
                            }
                        }
                    y[static_cast<std::size_t>(o * outH + f)] = std::max(0.0, s);
                }
            out.push_back(y);
        }
        return out;
    }

    static double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

    // Carries all frames through one stage after another, then steps the recurrent part frame by
    // frame, because each step needs the hidden state the previous frame left. Returns one record
    // per output frame, which is fewer than frames by the sum of the stage lookaheads.
    std::vector<HeadRecord> run(const std::vector<std::vector<float>>& ch, std::int64_t frames) const
    {
        std::vector<Frame> seq;
        for (std::int64_t n = 0; n < frames; ++n)
            seq.push_back(features(ch, n));
        int inC = 8, inH = 84;
        for (std::size_t j = 0; j < bank.convStageChannels.size(); ++j) {
            int outH = 0;
            seq = stage(j, seq, inC, inH, outH);
            inC = bank.convStageChannels[j];
            inH = outH;
        }
        const int p = bank.projectionWidth, h = bank.recurrentWidth;
        // One state per layer, starting at zero as in a freshly built runtime.
        std::vector<Frame> hidden(static_cast<std::size_t>(bank.recurrentLayers), Frame(static_cast<std::size_t>(h), 0.0));
        std::vector<HeadRecord> out;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            // The last stage's output is used as it lies, channel after channel, so the projection
            // weights expect that order.
            const Frame& flat = seq[k];
            Frame x(static_cast<std::size_t>(p));
            const auto& wp = bank.tensors[16].data;
            for (int d = 0; d < p; ++d) {
                double s = bank.tensors[17].data[static_cast<std::size_t>(d)];
                for (std::size_t i = 0; i < flat.size(); ++i)
                    s += double(wp[static_cast<std::size_t>(d) * flat.size() + i]) * flat[i];
                x[static_cast<std::size_t>(d)] = std::max(0.0, s);
            }
            for (int l = 0; l < bank.recurrentLayers; ++l) {
                const auto& wi = bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(l, 0))].data;
                const auto& wh = bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(l, 1))].data;
                const auto& bi = bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(l, 2))].data;
                const auto& bh = bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(l, 3))].data;
                Frame& st = hidden[static_cast<std::size_t>(l)];
                // The input width differs by layer: the projection width for layer 0, the
                // recurrent width after that.
                const std::size_t in = x.size();
                // The input and hidden products stay separate, each with its own bias, because the
                // reset gate scales only the hidden part of the candidate. Adding them early would
                // lose that.
                Frame gi(static_cast<std::size_t>(3 * h)), gh(static_cast<std::size_t>(3 * h));
                for (int r = 0; r < 3 * h; ++r) {
                    for (std::size_t i = 0; i < in; ++i)
                        gi[static_cast<std::size_t>(r)] += double(wi[static_cast<std::size_t>(r) * in + i]) * x[i];
                    for (int i = 0; i < h; ++i)
                        gh[static_cast<std::size_t>(r)] += double(wh[static_cast<std::size_t>(r * h + i)]) * st[static_cast<std::size_t>(i)];
                    gi[static_cast<std::size_t>(r)] += bi[static_cast<std::size_t>(r)];
                    gh[static_cast<std::size_t>(r)] += bh[static_cast<std::size_t>(r)];
                }
                for (int u = 0; u < h; ++u) {
                    const std::size_t uu = static_cast<std::size_t>(u);
                    const double r = sigmoid(gi[uu] + gh[uu]);
                    const double z = sigmoid(gi[uu + static_cast<std::size_t>(h)] + gh[uu + static_cast<std::size_t>(h)]);
                    // The reset gate is applied after the matrix product and its bias, not to the
                    // state before the product. The two forms give different results with the same
                    // weights.
                    const double c = std::tanh(gi[uu + 2 * static_cast<std::size_t>(h)] + r * gh[uu + 2 * static_cast<std::size_t>(h)]);
                    // An update gate near 1 keeps the old state and one near 0 takes the
                    // candidate. Overwriting in place is possible because gh was computed for all
                    // rows before this loop.
                    st[uu] = (1 - z) * c + z * st[uu];
                }
                x = st;
            }
            HeadRecord rec{static_cast<std::int64_t>(k), {}, {}, {}, 0.0f};
            // A head is a plain linear layer on the last hidden state. No sigmoid or clamp
            // follows, so the records hold raw values as the observer receives them. dst needs
            // room for m floats.
            const auto head = [&](int index, float* dst, int m) {
                const auto& w = bank.tensors[static_cast<std::size_t>(fmt::roleHeadWeight(index))].data;
                const auto& b = bank.tensors[static_cast<std::size_t>(fmt::roleHeadBias(index))].data;
                for (int i = 0; i < m; ++i) {
                    double s = b[static_cast<std::size_t>(i)];
                    for (int j = 0; j < h; ++j)
                        s += double(w[static_cast<std::size_t>(i * h + j)]) * x[static_cast<std::size_t>(j)];
                    dst[i] = float(s);
                }
            };
            head(0, rec.onset.data(), 6);
            head(1, rec.velocity.data(), 6);
            head(3, rec.offset.data(), 6);
            // Head 2 has a single output, the hat value, and head 3 holds the offsets; the order
            // of the heads is not the order of the record's fields.
            head(2, &rec.hat, 1);
            out.push_back(rec);
        }
        return out;
    }
};

void expectClose(const std::vector<HeadRecord>& got, const std::vector<HeadRecord>& want, double tolerance)
{
    // A failed assertion here ends this helper and not the calling test, but it does keep the loop
    // from reading past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].frame, want[k].frame);
        for (int l = 0; l < 6; ++l) {
            EXPECT_NEAR(got[k].onset[static_cast<std::size_t>(l)], want[k].onset[static_cast<std::size_t>(l)], tolerance) << k;
            EXPECT_NEAR(got[k].velocity[static_cast<std::size_t>(l)], want[k].velocity[static_cast<std::size_t>(l)], tolerance) << k;
            EXPECT_NEAR(got[k].offset[static_cast<std::size_t>(l)], want[k].offset[static_cast<std::size_t>(l)], tolerance) << k;
        }
        EXPECT_NEAR(got[k].hat, want[k].hat, tolerance) << k;
    }
}

// The parameter is the kernel set under test. A null pointer stands for AVX2 kernels on a
// processor that lacks them.
class ForwardPass : public ::testing::TestWithParam<const MatrixKernels*> {};

TEST_P(ForwardPass, MatchesADoublePrecisionReference)
{
    if (GetParam() == nullptr)
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    km::Model1 m = km::model1(smallConfig(), 21);
    // Every channel gets its own offset and scale, so a runtime that mixed up channels or applied
    // one pair to all would miss the reference. They are set before the model is written to bytes
    // and so travel through the reader.
    m.set("feature_offsets", "[-1, -0.5, 0, 0.5, 1, 1.5, 2, 2.5]");
    m.set("feature_scales", "[2, 1.5, 1, 0.5, 3, 2.5, 4, 1.25]");
    const std::unique_ptr<ModelBank> bank = readBank(m);
    NetRuntime rt;
    buildNetRuntime(rt, *bank, kThresholds, 1985);
    // Set after the build and before the first push, so every frame runs on the kernels under
    // test.
    rt.kernels = GetParam();
    std::vector<HeadRecord> got;
    rt.outputObserver = &recordHeads;
    rt.observerContext = &got;
    // Exactly enough samples for frames 0 to 9. Both sides then give nine records, since the first
    // stage waits for one frame more.
    const auto ch = noise(1024 + 441 * 9, 8);
    // Pieces of 300 are shorter than the hop of 441, so some pushes complete no frame and the
    // frame ends fall at varying places within a push.
    pushInPieces(rt, ch, 300);
    ASSERT_EQ(rt.frameCount, 10);
    const Reference ref{*bank, rt.frontEnd};
    expectClose(got, ref.run(ch, 10), 2e-4);
}

// The name function must handle the null parameter itself, as there is no object to ask for a
// name. It gives the same test name whether or not the processor has AVX2.
INSTANTIATE_TEST_SUITE_P(NetRuntime, ForwardPass,
                         ::testing::Values(&blasMatrixKernels(), &sse2MatrixKernels(), avx2MatrixKernels()),
                         [](const auto& param) { return param.param == nullptr ? std::string("avx2") : std::string(param.param->name); });

TEST(NetRuntime, TheMatrixBackendsAgreeOnTheDefaultModel)
{
    EXPECT_STREQ(defaultMatrixKernels().name, avx2MatrixKernels() != nullptr ? "avx2" : "sse2");
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(km::Model1Config{}, 6));
    std::vector<const MatrixKernels*> backends{&blasMatrixKernels(), &sse2MatrixKernels()};
    if (avx2MatrixKernels() != nullptr)
        backends.push_back(avx2MatrixKernels());
    // Sized once before the runs: each runtime gets a pointer to its own element, and growing the
    // outer vector later would move the elements.
    std::vector<std::vector<HeadRecord>> heads(backends.size());
    const auto ch = noise(1024 + 441 * 4, 3);
    for (std::size_t b = 0; b < backends.size(); ++b) {
        NetRuntime rt;
        buildNetRuntime(rt, *bank, kThresholds, 1985);
        rt.kernels = backends[b];
        rt.outputObserver = &recordHeads;
        rt.observerContext = &heads[b];
        pushInPieces(rt, ch, 512);
    }
    // The first backend serves as the reference for the others. The kernels may add in different
    // orders and so round differently, hence a tolerance and not equal bits.
    for (std::size_t b = 1; b < backends.size(); ++b) {
        SCOPED_TRACE(backends[b]->name);
        expectClose(heads[b], heads[0], 1e-4);
    }
}

TEST(NetRuntime, RuntimesOnSeveralThreadsGiveTheBitsOfOne)
{
    // The audio thread, the classifier threads and a kit-pass clone each run a runtime; the
    // default kernels share nothing between them.
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(km::Model1Config{}, 8));
    const auto ch = noise(1024 + 441 * 12, 4);
    // The bank and the samples are shared and only read; the runtime is local to the call and each
    // call writes to its own record list. That leaves the kernels as the place where threads could
    // disturb each other.
    const auto run = [&](std::vector<HeadRecord>& heads) {
        NetRuntime rt;
        buildNetRuntime(rt, *bank, kThresholds, 1985);
        rt.outputObserver = &recordHeads;
        rt.observerContext = &heads;
        pushInPieces(rt, ch, 256);
    };
    std::vector<HeadRecord> alone;
    run(alone);
    std::vector<HeadRecord> together[3];
    {
        std::thread a([&] { run(together[0]); });
        std::thread b([&] { run(together[1]); });
        // The calling thread runs the third runtime while the other two work, so up to three are
        // active at once.
        run(together[2]);
        // Both joins must come before the lists are read, since the threads write to them until
        // they end.
        a.join();
        b.join();
    }
    for (const auto& heads : together) {
        ASSERT_EQ(heads.size(), alone.size());
        for (std::size_t k = 0; k < alone.size(); ++k)
            ASSERT_TRUE(sameBits(heads[k], alone[k])) << k;
    }
}

// ---- Large pushes ----

TEST(NetRuntime, LargePushesGiveTheBitsOfSmallOnes)
{
    // A host block of 8,192 runs inline as one push: it must not overwrite samples a pending
    // frame still needs.
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(smallConfig(), 12));
    const auto ch = noise(8192 * 4 + 1000, 14);
    std::vector<HeadRecord> heads[3];
    std::vector<NetHit> hits[3];
    // 64 samples is the baseline, with at most one frame per push. A push of 30,000 completes 66
    // frames by itself, so samples have to be taken in stages as frames are computed.
    const std::int32_t pieces[3] = {64, 8192, 30000};
    for (int r = 0; r < 3; ++r) {
        NetRuntime rt;
        buildNetRuntime(rt, *bank, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1985);
        rt.outputObserver = &recordHeads;
        rt.observerContext = &heads[r];
        const std::size_t n = ch[0].size();
        for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(pieces[r])) {
            push(rt, ch, at, static_cast<std::int32_t>(std::min<std::size_t>(pieces[r], n - at)));
            hits[r].insert(hits[r].end(), rt.hits.begin(), rt.hits.begin() + rt.hitCount);
            // The runtime appends to hits and the reader empties the list by resetting the count.
            // The list holds 64 between resets, so the hits of the 66 frames in the largest push
            // must fit in it for the comparison to hold.
            rt.hitCount = 0;
        }
    }
    // 33,768 samples complete 75 frames, and the one frame of lookahead leaves 74 outputs.
    ASSERT_EQ(heads[0].size(), std::size_t((8192 * 4 + 1000 - 1024) / 441 + 1) - 1);
    for (int r = 1; r < 3; ++r) {
        ASSERT_EQ(heads[r].size(), heads[0].size());
        for (std::size_t k = 0; k < heads[0].size(); ++k)
            ASSERT_TRUE(sameBits(heads[r][k], heads[0][k])) << "frame " << k;
        ASSERT_EQ(hits[r].size(), hits[0].size());
        for (std::size_t i = 0; i < hits[0].size(); ++i) {
            EXPECT_EQ(hits[r][i].position, hits[0][i].position);
            EXPECT_EQ(hits[r][i].probability, hits[0][i].probability);
        }
    }
}

// ---- State copy and warm-up ----

TEST(NetRuntime, CopyStateFrom)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::model1(smallConfig(), 31));
    // Equal content at another address: the copy is decided by which bank a runtime was built
    // from, not by comparing weights.
    const std::unique_ptr<ModelBank> other = readBank(km::model1(smallConfig(), 31));
    NetRuntime warm, live, stranger;
    buildNetRuntime(warm, *bank, kThresholds, 1985);
    buildNetRuntime(live, *bank, kThresholds, 1985);
    buildNetRuntime(stranger, *other, kThresholds, 1985);
    // The return value is the number of samples consumed, 20 hops of 441. They complete 18 frames,
    // since (8820 - 1024) / 441 is 17.7.
    EXPECT_EQ(warmRuntime(warm), 8820);
    EXPECT_EQ(warm.frameCount, 18);
    EXPECT_EQ(warm.hitCount, 0);

    // Another bank (even an equal one): false, nothing copied.
    pushInPieces(stranger, noise(3000, 2), 512);
    const std::vector<float> before = stateOf(stranger);
    EXPECT_FALSE(stranger.copyStateFrom(warm));
    EXPECT_EQ(stateOf(stranger), before);
    NetRuntime unbuilt;
    EXPECT_FALSE(unbuilt.copyStateFrom(warm));

    // Leftover values in the target, so that the checks below show the copy replaces the hit count
    // and clears the overflow.
    live.hitCount = 5;
    live.hitOverflow = 1;
    ASSERT_TRUE(live.copyStateFrom(warm));
    std::vector<float> a = stateOf(live);
    std::vector<float> b = stateOf(warm);
    EXPECT_EQ(a, b);
    EXPECT_EQ(live.hitOverflow, 0);
    // The copy runs on as the original does.
    std::vector<HeadRecord> fromCopy, fromWarm;
    // The observers are attached after the copy, so both lists start at the same frame. The
    // records carry the frame number, which means that the counters must have been copied along
    // with the signal state.
    live.outputObserver = &recordHeads;
    live.observerContext = &fromCopy;
    warm.outputObserver = &recordHeads;
    warm.observerContext = &fromWarm;
    const auto ch = noise(4000, 5);
    pushInPieces(live, ch, 512);
    pushInPieces(warm, ch, 512);
    ASSERT_EQ(fromCopy.size(), fromWarm.size());
    for (std::size_t k = 0; k < fromCopy.size(); ++k)
        EXPECT_TRUE(sameBits(fromCopy[k], fromWarm[k])) << k;
    // Zeroing gives a fresh build's state.
    live.zeroRunningState();
    NetRuntime fresh;
    buildNetRuntime(fresh, *bank, kThresholds, 1985);
    EXPECT_EQ(stateOf(live), stateOf(fresh));
}

// ---- Network peak picking ----

class PeakPicking : public ::testing::Test {
protected:
    // The fixture builds a real runtime but never pushes samples. The tests write the head outputs
    // directly and call pickPeaks, so the weights have no influence on the results.
    void SetUp() override
    {
        bank = readBank(km::model1(smallConfig(), 1));
        buildNetRuntime(rt, *bank, {0.7, 0.7, 0.7, 0.7, 0.7, 0.7}, 1985);
    }
    // Inverse of the sigmoid, for p strictly between 0 and 1; at 0 or 1 the result would be
    // infinite.
    static float logit(double p) { return float(std::log(p / (1 - p))); }
    // One output frame with lane probabilities p (the others 0.01).
    void frame(std::initializer_list<std::pair<int, double>> lanes, float offset = 0.0f, float velocity = 0.5f)
    {
        rt.onsetLogits.fill(logit(0.01));
        for (const auto& [lane, p] : lanes)
            rt.onsetLogits[static_cast<std::size_t>(lane)] = logit(p);
        rt.offset.fill(offset);
        rt.velocity.fill(velocity);
        rt.hatValue = 0.375f;
        // A peak can be judged only when the following frame is known, so the call for frame k
        // decides frame k - 1. Each test therefore needs one more frame after its last peak.
        rt.pickPeaks(k++);
    }
    // Recovers the frame from the sample position, which works for hits with offset 0, where the
    // position is exactly 441 times the frame.
    std::vector<std::int64_t> hitFrames(int lane) const
    {
        std::vector<std::int64_t> f;
        for (std::int32_t i = 0; i < rt.hitCount; ++i)
            if (rt.hits[static_cast<std::size_t>(i)].lane == lane)
                f.push_back(rt.hits[static_cast<std::size_t>(i)].position / 441);
        return f;
    }

    // Declared before the runtime that points to it, so it is destroyed after it.
    std::unique_ptr<ModelBank> bank;
    NetRuntime rt;
    std::int64_t k = 0;
};

TEST_F(PeakPicking, APlateauGivesOneHitAtItsFirstFrame)
{
    // Frames 1 and 2 tie at 0.8. The first takes the hit, and the second does not rise above its
    // predecessor and gives none.
    for (const double p : {0.1, 0.8, 0.8, 0.1, 0.1})
        frame({{0, p}});
    EXPECT_EQ(hitFrames(0), (std::vector<std::int64_t>{1}));
}

TEST_F(PeakPicking, PeaksTwoFramesApartGiveTwoHits)
{
    // The wait after a hit must be short enough to let the same lane fire again two frames later.
    for (const double p : {0.1, 0.9, 0.1, 0.9, 0.1})
        frame({{5, p}});
    EXPECT_EQ(hitFrames(5), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(PeakPicking, AProbabilityEqualToTheThresholdIsAccepted)
{
    // Repeats the trip through a float logit and back, because the result need not equal the
    // double 0.7. The threshold has to be the very value the picker computes for this to test
    // equality.
    const float atThreshold = 1.0f / (1.0f + std::exp(-logit(0.7)));
    rt.thresholds[2] = double(atThreshold);
    for (const double p : {0.1, 0.7, 0.1})
        frame({{2, p}});
    ASSERT_EQ(hitFrames(2).size(), 1u);
    // One float step higher, the same probability falls below the threshold and must be refused.
    rt.thresholds[3] = double(std::nextafter(atThreshold, 1.0f));
    for (const double p : {0.1, 0.7, 0.1})
        frame({{3, p}});
    EXPECT_TRUE(hitFrames(3).empty());
}

TEST_F(PeakPicking, FrameZeroIsDecidedAtFrameOne)
{
    // Frame 0 has no earlier frame, so it can be a peak by its own height. The offset and velocity
    // given here differ from those of the next call, which shows that a hit takes them from the
    // peak frame and not from the deciding one.
    frame({{1, 0.95}}, -3.0f, 0.01f);
    EXPECT_EQ(rt.hitCount, 0);  // K = 0 never gives a hit
    frame({{1, 0.1}});
    ASSERT_EQ(rt.hitCount, 1);
    const NetHit& hit = rt.hits[0];
    EXPECT_EQ(hit.lane, 1);
    EXPECT_EQ(hit.position, -221);  // offset -3 clamps to -0.5: llround(-220.5)
    EXPECT_FLOAT_EQ(hit.probability, 0.95f);
    // A velocity of 0.01 is raised to the floor of 0.02.
    EXPECT_EQ(hit.velocity, 0.02f);
    // The hat value is 0.375 in every frame, but a hit outside lane 2 reports 0.
    EXPECT_EQ(hit.hatOpenness, 0.0f);
}

TEST_F(PeakPicking, OffsetsVelocitiesAndTheHatValue)
{
    frame({{2, 0.1}});
    frame({{2, 0.9}}, 0.5f, 1.5f);
    frame({{2, 0.1}});
    ASSERT_EQ(rt.hitCount, 1);
    EXPECT_EQ(rt.hits[0].position, 662);  // llround(1.5 x 441) = 661.5 -> 662
    // A velocity of 1.5 is cut to 1.
    EXPECT_EQ(rt.hits[0].velocity, 1.0f);
    EXPECT_EQ(rt.hits[0].hatOpenness, 0.375f);
}

TEST_F(PeakPicking, The65thHitIsDroppedAndCounted)
{
    // Eleven peaks on all six lanes: 66 hits, of which 64 fit.
    const std::initializer_list<std::pair<int, double>> all = {{0, 0.9}, {1, 0.9}, {2, 0.9}, {3, 0.9}, {4, 0.9}, {5, 0.9}};
    const std::initializer_list<std::pair<int, double>> none = {};
    // Peak number i falls on frame 2 i + 1, so the eleventh is at frame 21. Ten peaks fill 60
    // places, and the last one stores lanes 0 to 3 and finds no room for lanes 4 and 5.
    for (int peak = 0; peak < 11; ++peak) {
        frame(none);
        frame(all);
    }
    frame(none);
    EXPECT_EQ(rt.hitCount, 64);
    // Two hits were dropped and the expected value is 1, so this does not count lost hits one by
    // one.
    EXPECT_EQ(rt.hitOverflow, 1);
    EXPECT_EQ(rt.hits[63].lane, 3);
    EXPECT_EQ(rt.hits[63].position, 21 * 441);
    // The dropped hits still start their lanes' refractory time.
    EXPECT_EQ(rt.lastHit[4], 21);
    EXPECT_EQ(rt.lastHit[5], 21);
}

// ---- The designed click model, end to end ----

TEST(NetRuntime, TheDesignedModelFindsClicksAtTheirFrames)
{
    const std::unique_ptr<ModelBank> bank = readBank(km::designedClickModel());
    const std::array<double, 6> thresholds{0.7, 0.65, 0.65, 0.95, 0.7, 0.7};
    NetRuntime warm, live;
    buildNetRuntime(warm, *bank, thresholds, 1985);
    buildNetRuntime(live, *bank, thresholds, 1985);
    const std::int64_t warmup = warmRuntime(warm);
    ASSERT_TRUE(live.copyStateFrom(warm));

    // Each click sits 1,800 samples into the window of its frame: that frame is the first
    // to see it. Stem channel l + 1 carries lane l; the mix carries them all.
    struct Click {
        std::int64_t frame;
        int lane;
    };
    // Sorted by frame and then by lane, the order in which hits come out, because the checks below
    // pair the two lists by index. Two clicks share frame 100 to cover lanes that fire together.
    const std::vector<Click> clicks{{40, 0}, {60, 5}, {80, 2}, {100, 1}, {100, 3}, {120, 4}, {140, 0}, {160, 2}};
    const std::int64_t frames = 180;
    // The warm-up samples count as the start of the stream, so this buffer begins at stream sample
    // 8,820 and every stream position below is reduced by that amount.
    std::vector<std::vector<float>> ch(8, std::vector<float>(static_cast<std::size_t>(frames * 441 - warmup)));
    for (const Click& c : clicks) {
        const std::int64_t s = c.frame * 441 + 776 - warmup;  // stream sample c.frame * 441 - 1,024 + 1,800
        // The mix adds up, so the two clicks at frame 100 give it a sample of 2, while each stem
        // holds a single 1.
        ch[0][static_cast<std::size_t>(s)] += 1.0f;
        ch[static_cast<std::size_t>(c.lane + 1)][static_cast<std::size_t>(s)] = 1.0f;
    }
    std::vector<NetHit> hits;
    const std::size_t n = ch[0].size();
    for (std::size_t at = 0; at < n; at += 512) {
        push(live, ch, at, static_cast<std::int32_t>(std::min<std::size_t>(512, n - at)));
        hits.insert(hits.end(), live.hits.begin(), live.hits.begin() + live.hitCount);
        // Emptied after every push, so no hit is collected twice.
        live.hitCount = 0;
    }
    ASSERT_EQ(hits.size(), clicks.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].lane, clicks[i].lane);
        // Exact to the sample, so the designed model has to give an offset of 0 at each click.
        EXPECT_EQ(hits[i].position, clicks[i].frame * 441);
        EXPECT_GT(hits[i].probability, 0.95f);
        EXPECT_FLOAT_EQ(hits[i].velocity, 0.8f);
        EXPECT_FLOAT_EQ(hits[i].hatOpenness, clicks[i].lane == 2 ? 0.5f : 0.0f);
    }
}

}  // namespace
