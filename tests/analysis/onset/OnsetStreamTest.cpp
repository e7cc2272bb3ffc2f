// The lane's streaming onset network on models made in the test: the frame
// step against a double-precision reference, the peak picker's limits, the
// positions through the resampler, the restart, the installation's refusals
// and the live classifier's verdicts; a kit model's second-stage network run as
// a lane stream.
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/SecondaryEngine.h"
#include "analysis/map/lane/LiveClassifier.h"
#include "analysis/onset/KitStreamModel.h"
#include "analysis/onset/OnsetStream.h"
#include "support/KitModelWriter.h"
#include "support/OnsetModelBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace kv6::kitsense {
namespace {

namespace ot = kv6::test::onset;

using kv6::test::kitmodel::noise;

// Order matters here: prepare fixes the rate and the longest block, then the lane, then the model.
// The stream keeps a pointer to the model (the install tests compare it with the model's address),
// so pass a model that outlives the stream and not a temporary. A refused model fails the test but
// the stream is still returned.
std::unique_ptr<OnsetStream> installed(const StreamModel& model, std::int32_t lane = 0, double rate = 44100.0,
                                       std::int32_t maxBlock = 4096)
{
    auto s = std::make_unique<OnsetStream>();
    s->prepare(rate, maxBlock);
    s->laneSlot = lane;
    EXPECT_TRUE(installOnsetModel(*s, model, plainStreamOps()));
    return s;
}

// Feeds signal in blocks from position start and collects every detection.
std::vector<OnsetDetection> run(OnsetStream& s, const std::vector<float>& signal, std::int32_t block,
                                std::int64_t start = 0)
{
    std::vector<OnsetDetection> found;
    for (std::size_t at = 0; at < signal.size(); at += static_cast<std::size_t>(block)) {
        // The last block is cut to what is left: 30,000 samples in blocks of 700 end with one of
        // 600.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), signal.size() - at));
        s.process(signal.data() + at, nullptr, n, start + static_cast<std::int64_t>(at));
        // The array has a fixed size and entries past detectionCount are stale, so the copy stops
        // at the count.
        found.insert(found.end(), s.detections.begin(), s.detections.begin() + s.detectionCount);
        // The stream appends and leaves the reset to the reader. Without it the next pass would
        // copy the same detections again, and the array would fill up.
        s.detectionCount = 0;
    }
    return found;
}

// Lets tests compare where detections fall in one equality, leaving probability and threshold to
// separate checks.
std::vector<std::int64_t> positions(const std::vector<OnsetDetection>& d)
{
    std::vector<std::int64_t> p;
    for (const OnsetDetection& x : d)
        p.push_back(x.position);
    return p;
}

// The network in double precision with whole input histories instead of
// rings, warmed the same way (half a window, then 8,820 zeros).
class Reference {
public:
    // Keeps a reference to the model, so the model has to outlive this object. The hidden state
    // and the window start at zero; the layer histories start empty.
    explicit Reference(const StreamModel& m) : m_(m), window_(static_cast<std::size_t>(m.windowLength), 0.0),
                                                inputs_(m.layers.size()), hidden_(static_cast<std::size_t>(m.hiddenSize), 0.0)
    {
        // Starting half full puts the first fed sample at the window's middle. With a window of
        // 256 and a hop of 128, frames end after 128, 256 and so on up to 8,704 of the 8,820
        // zeros: 68 frames before the first real sample.
        fill_ = m.windowLength / 2;
        const std::vector<float> silence(8820, 0.0f);
        feed(silence.data(), silence.size());
    }

    // Takes any number of samples and runs frame() whenever the window fills, so the split into
    // calls has no effect on the result.
    void feed(const float* x, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            window_[static_cast<std::size_t>(fill_++)] = x[i];
            if (fill_ == m_.windowLength) {
                frame();
                // Slides the window left by one hop. Source and destination overlap, which a
                // forward copy allows because the destination starts first. A hop equal to the
                // window length copies nothing and refills from index 0.
                std::copy(window_.begin() + m_.hop, window_.end(), window_.begin());
                fill_ = m_.windowLength - m_.hop;
            }
        }
    }

    std::vector<double> logits;
    std::vector<double> hidden() const { return hidden_; }

private:
    static double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

    // Bias plus matrix product, then the layer's gather table. Weights lie input by input: the one
    // from input i to output o is at i * outputs + o. No activation is applied; the caller does
    // that.
    std::vector<double> dense(const StreamDense& d, const std::vector<double>& x) const
    {
        std::vector<double> y(static_cast<std::size_t>(d.outputs));
        for (std::size_t o = 0; o < y.size(); ++o) {
            double s = d.bias[o];
            for (std::size_t i = 0; i < x.size(); ++i)
                s += static_cast<double>(d.weights[i * y.size() + o]) * x[i];
            y[o] = s;
        }
        return gathered(d.gather, y);
    }

    // Reorders a layer's outputs: entry i of the result is y[g[i]], so the table {2, 0, 1} turns
    // a, b, c into c, a, b. An empty table means the order stays, and the result otherwise has the
    // table's length.
    static std::vector<double> gathered(const std::vector<std::int32_t>& g, const std::vector<double>& y)
    {
        if (g.empty())
            return y;
        std::vector<double> out(g.size());
        for (std::size_t i = 0; i < g.size(); ++i)
            out[i] = y[static_cast<std::size_t>(g[i])];
        return out;
    }

    // One network step on the full window: power spectrum, log bands, the strided layers, the
    // dense layer, the GRU, the output. While the layers' delays are not yet used up it returns
    // early, and then hidden_ and logits keep their former values.
    void frame()
    {
        const std::size_t n = window_.size();
        std::vector<double> power(n / 2 + 1);
        // A direct sum over all samples for each bin, slow but free of any transform's rounding
        // shortcuts, which suits a reference.
        for (std::size_t k = 0; k <= n / 2; ++k) {
            std::complex<double> sum = 0.0;
            // The phase index is reduced modulo n before it becomes an angle, which leaves the
            // value unchanged and the angle within one turn. For n = 256, k = 128, j = 3: 384 %
            // 256 = 128, half a turn.
            for (std::size_t j = 0; j < n; ++j)
                sum += window_[j] * static_cast<double>(m_.windowTable[j]) *
                       std::polar(1.0, -2.0 * 3.14159265358979323846 * static_cast<double>(k * j % n) / static_cast<double>(n));
            // std::norm is the squared magnitude, so this is power and takes no square root.
            power[k] = std::norm(sum);
        }
        std::vector<double> x;
        // Runs on across the bands: their weights lie back to back in one table, binCount of them
        // per band.
        std::size_t w = 0;
        for (const StreamBand& b : m_.bands) {
            // The floor keeps the logarithm finite on silence, where a band then reads log10(1e-8)
            // = -8 before mean and scale.
            double e = 1e-8;
            for (std::int32_t j = 0; j < b.binCount; ++j)
                e += static_cast<double>(m_.bandWeights[w++]) * power[static_cast<std::size_t>(b.firstBin + j)];
            x.push_back((std::log10(e) - b.mean) * b.scale);
        }
        // The frame's zero-based number, warm-up included, from which each layer below takes its
        // delay. With delays 1, 2 and 0, frames 0 to 2 stop inside the loop and frame 3 is the
        // first to reach the GRU.
        std::int64_t c = frames_++;
        for (std::size_t j = 0; j < m_.layers.size(); ++j) {
            const StreamLayer& l = m_.layers[j];
            // The input is stored before the delay check, so a layer that may not produce output
            // yet still builds up its history. Layers behind it receive nothing until it runs.
            inputs_[j].push_back(x);
            c -= l.delay;
            if (c < 0)
                return;
            // The count includes the frame just pushed, so the three frames used are have - 3,
            // have - 2 and have - 1, oldest first.
            const std::size_t have = inputs_[j].size();
            std::vector<double> raw(static_cast<std::size_t>(l.outputSize()));
            for (std::int32_t y = 0; y < l.outHeight; ++y)
                for (std::int32_t o = 0; o < l.outChannels; ++o) {
                    double s = l.bias[static_cast<std::size_t>(o)];
                    for (std::size_t t = 0; t < 3; ++t) {
                        // With one frame stored, t = 0 and t = 1 are passed over and t = 2 reads
                        // index 0. The test is written as a sum because have - 3 would wrap around
                        // in unsigned arithmetic.
                        if (have + t < 3)
                            continue;  // before the first frames: zeros
                        const std::vector<double>& in = inputs_[j][have - 3 + t];
                        for (std::int32_t f = 0; f < 3; ++f) {
                            // The -1 centres the three rows on stride * y. Rows outside the input
                            // count as zeros: y = 0, f = 0 gives row -1 and is passed over; with
                            // stride 2, y = 3, f = 1 gives row 6.
                            const std::int32_t row = l.stride * y + f - 1;
                            if (row < 0 || row >= l.width)
                                continue;
                            // The weight index runs over frame, channel, row, output, the output
                            // fastest. With 2 input and 4 output channels, t = 1, ch = 1, f = 2, o
                            // = 3 gives ((1 * 2 + 1) * 3 + 2) * 4 + 3 = 47.
                            for (std::int32_t ch = 0; ch < l.channels; ++ch)
                                s += static_cast<double>(
                                         l.weights[static_cast<std::size_t>(((static_cast<std::int32_t>(t) * l.channels + ch) * 3 + f) *
                                                                                l.outChannels + o)]) *
                                     in[static_cast<std::size_t>(row * l.channels + ch)];
                        }
                    }
                    raw[static_cast<std::size_t>(y * l.outChannels + o)] = s > 0.0 ? s : 0.0;
                }
            // The gather table works on the flattened rows and channels after the clamp, and its
            // result is the next layer's input, read there as row * channels + ch.
            x = gathered(l.gather, raw);
        }
        std::vector<double> d = dense(m_.denseIn, x);
        for (double& v : d)
            v = std::max(v, 0.0);
        // Both products hold three runs of hidden size: reset, update, candidate. With 7 hidden
        // values these are entries 0 to 6, 7 to 13 and 14 to 20.
        const std::vector<double> gi = dense(m_.gruInput, d);
        // Taken from the whole old state before any entry changes, which is what lets the loop
        // below overwrite hidden_ in place.
        const std::vector<double> gh = dense(m_.gruHidden, hidden_);
        const std::size_t nh = hidden_.size();
        for (std::size_t i = 0; i < nh; ++i) {
            const double r = sigmoid(gi[i] + gh[i]);
            const double z = sigmoid(gi[nh + i] + gh[nh + i]);
            // The reset gate scales the finished hidden product, not the state that goes into it.
            // Moving it inside the product would give another network.
            const double cand = std::tanh(gi[2 * nh + i] + r * gh[2 * nh + i]);
            // The update gate weighs the old value, not the new one: z = 0.25, a candidate of 0.8
            // and an old value of 0.4 give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
            hidden_[i] = (1.0 - z) * cand + z * hidden_[i];
        }
        logits = dense(m_.output, hidden_);
    }

    const StreamModel& m_;
    std::vector<double> window_;
    // Index of the next sample to write in window_; a frame runs when it reaches the window
    // length.
    std::int32_t fill_ = 0;
    // Indexed by layer, frame and value. Nothing is ever dropped, so it grows with the signal,
    // which is fine for the short signals of a test.
    std::vector<std::vector<std::vector<double>>> inputs_;
    std::vector<double> hidden_;
    // Frames begun so far, the warm-up's included; the delay check counts from it.
    std::int64_t frames_ = 0;
};

// Lanes -1 and 6 lie just outside the valid range and give 0, a threshold any probability reaches.
// A stream therefore has to refuse such lanes itself, as the bad block test below expects.
TEST(OnsetThresholds, EachLaneHasItsThresholdAndTheCrashTakesTheRides)
{
    const struct {
        std::int32_t lane;
        float threshold;
    } table[] = {{-1, 0.0f}, {0, 0.90f}, {1, 0.90f}, {2, 0.78f}, {3, 0.92f}, {4, 0.96f}, {5, 0.96f}, {6, 0.0f}};
    for (const auto& t : table)
        EXPECT_EQ(onsetThreshold(t.lane), t.threshold) << t.lane;
}

// Strides, delays, gather tables on a layer, the dense layer and the GRU: the
// logits and the hidden state of every frame follow the reference.
TEST(OnsetStream, EveryFrameFollowsTheDoublePrecisionReference)
{
    ot::NetShape shape;
    shape.windowLength = 256;
    shape.hop = 128;
    shape.bands = 12;
    shape.layers = {{4, 1, 1, true}, {6, 2, 2, false}, {5, 2, 0, true}};
    shape.dense = 10;
    shape.hidden = 7;
    shape.outputs = 8;
    shape.denseGather = true;
    shape.gruGather = true;
    const StreamModel model = ot::randomModel(shape, 81);
    auto s = installed(model, 5);
    Reference ref(model);
    const std::vector<float> signal = noise(128 * 60, 7, 0.3f);
    double worst = 0.0;
    // Blocks of one hop finish one frame each, so both sides can be compared frame by frame.
    for (std::size_t at = 0; at < signal.size(); at += 128) {
        ASSERT_TRUE(s->process(signal.data() + at, nullptr, 128, static_cast<std::int64_t>(at)));
        ref.feed(signal.data() + at, 128);
        // The reference has no logits until a frame gets past the layer delays. The 68 warm-up
        // frames outlast the delays, so the sizes already match at the first block.
        ASSERT_EQ(ref.logits.size(), s->tensors.logits.size());
        for (std::size_t k = 0; k < ref.logits.size(); ++k)
            worst = std::max(worst, std::abs(ref.logits[k] - s->tensors.logits[k]));
        // The state is checked as well as the logits because an error in it carries into later
        // frames, and the failing frame shows where it began.
        const std::vector<double> h = ref.hidden();
        for (std::size_t i = 0; i < h.size(); ++i)
            ASSERT_NEAR(h[i], s->tensors.hidden[i], 1e-4) << "frame at " << at;
    }
    EXPECT_LT(worst, 1e-4);
    // Sixty blocks of one hop add exactly sixty frames to the skipped warm-up ones, none lost or
    // doubled at the block edges.
    EXPECT_EQ(s->tensors.frames, s->skipFrames + 60);
}

// One output at a time, in the order the operations promise: the loops the
// plain operations must equal to the bit.
void oneAtATimeConv3(const StreamLayer& l, const float* oldest, const float* middle, const float* newest, float* out)
{
    const float* const frames[3] = {oldest, middle, newest};
    for (std::int32_t y = 0; y < l.outHeight; ++y)
        for (std::int32_t o = 0; o < l.outChannels; ++o) {
            // The sum starts from the bias and then adds by frame, row and channel. Float addition
            // depends on its order, so changing the loops changes the last bits.
            float s = l.bias[static_cast<std::size_t>(o)];
            for (std::int32_t t = 0; t < 3; ++t)
                for (std::int32_t f = 0; f < 3; ++f)
                    for (std::int32_t c = 0; c < l.channels; ++c) {
                        // The same weight layout as in the reference: frame, input channel, row,
                        // then output.
                        const float w = l.weights[static_cast<std::size_t>(((t * l.channels + c) * 3 + f) * l.outChannels + o)];
                        // No -1 in the row here, unlike the reference: these frames carry one row
                        // of zeros before and one after the real ones, so row 0 of the buffer is
                        // the padding and no bounds check is needed.
                        s += w * frames[t][(l.stride * y + f) * l.channels + c];
                    }
            // Written as a comparison so that a NaN sum, which is not greater than 0, becomes 0.
            out[y * l.outChannels + o] = s > 0.0f ? s : 0.0f;
        }
}

// Has the signature of the dense operation so it can be installed in a StreamOps below. It adds
// the bias first, then the inputs in rising order, and does not clamp.
void oneAtATimeDense(const float* x, std::int32_t inputs, const float* w, const float* b, std::int32_t outputs, float* y)
{
    for (std::int32_t o = 0; o < outputs; ++o) {
        float s = b[o];
        for (std::int32_t i = 0; i < inputs; ++i)
            s += w[i * outputs + o] * x[i];
        y[o] = s;
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // Comparing bytes tells 0 from -0 and accepts NaNs with equal bits, neither of which == does.
    // The size check comes first so that memcmp never reads past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The plain operations run four outputs at a time where they can: every
// layer and product shape gives the one-at-a-time loops' bits, a NaN sum
// included, and so does a whole stream of the benchmark's shape.
TEST(OnsetStream, ThePlainOperationsGiveTheOneAtATimeLoopsBits)
{
    // One generator with a fixed seed feeds all the shapes in turn, so the values repeat from run
    // to run, and a shape added in the middle changes the draws of those after it.
    std::mt19937 rng(33);
    // The output channels cover whole groups of four (4, 8, 12, 20, 32), a group with a rest (6)
    // and no whole group at all (1).
    const struct {
        std::int32_t width, channels, outHeight, outChannels, stride;
    } layers[] = {{32, 1, 32, 32, 1}, {32, 32, 16, 32, 2}, {5, 3, 5, 4, 1}, {7, 2, 3, 12, 2},
                  {6, 5, 6, 6, 1},    {9, 4, 5, 8, 2},     {3, 1, 3, 1, 1}, {11, 8, 11, 20, 1}};
    for (const auto& shape : layers) {
        StreamLayer l;
        l.width = shape.width;
        l.channels = shape.channels;
        l.outHeight = shape.outHeight;
        l.outChannels = shape.outChannels;
        l.stride = shape.stride;
        // Nine weights per channel pair: three frames by three rows.
        l.weights = ot::drawn(static_cast<std::size_t>(9 * l.channels * l.outChannels), 0.5f, rng);
        l.bias = ot::drawn(static_cast<std::size_t>(l.outChannels), 0.3f, rng);
        // Two rows more than the width, for the zero row at either end.
        const std::size_t frameFloats = static_cast<std::size_t>((l.width + 2) * l.channels);
        std::vector<float> frames[3];
        for (std::vector<float>& f : frames) {
            f = ot::drawn(frameFloats, 1.0f, rng);
            // The draw filled the padding rows too; they have to be zero, as the operations read
            // them without a check.
            std::fill_n(f.begin(), l.channels, 0.0f);
            std::fill_n(f.end() - l.channels, l.channels, 0.0f);
        }
        // The first channel of the first real row in the newest frame. Output row 0 reads it
        // through its middle row, so the sums of that row's channels all turn NaN.
        frames[2][static_cast<std::size_t>(l.channels)] = std::numeric_limits<float>::quiet_NaN();
        // Different fill values on purpose: an output that either side fails to write shows up as
        // a difference.
        std::vector<float> got(static_cast<std::size_t>(l.outputSize()), -1.0f), want(got.size(), -2.0f);
        plainStreamOps().conv3(l, frames[0].data(), frames[1].data(), frames[2].data(), got.data());
        oneAtATimeConv3(l, frames[0].data(), frames[1].data(), frames[2].data(), want.data());
        EXPECT_TRUE(sameBits(got, want)) << l.width << "x" << l.channels << " -> " << l.outHeight << "x" << l.outChannels;
        EXPECT_EQ(got[0], 0.0f) << "the NaN sum";
    }
    // Output counts below four (1, 3), with a rest after whole groups (6, 37) and in whole groups
    // (64, 192).
    const std::pair<std::int32_t, std::int32_t> products[] = {{1, 1}, {7, 3}, {64, 6}, {256, 64}, {64, 192}, {10, 37}};
    for (const auto& [inputs, outputs] : products) {
        const std::vector<float> x = ot::drawn(static_cast<std::size_t>(inputs), 1.0f, rng);
        const std::vector<float> w = ot::drawn(static_cast<std::size_t>(inputs * outputs), 0.5f, rng);
        const std::vector<float> b = ot::drawn(static_cast<std::size_t>(outputs), 0.3f, rng);
        std::vector<float> got(static_cast<std::size_t>(outputs), -1.0f), want(got.size(), -2.0f);
        plainStreamOps().dense(x.data(), inputs, w.data(), b.data(), outputs, got.data());
        oneAtATimeDense(x.data(), inputs, w.data(), b.data(), outputs, want.data());
        EXPECT_TRUE(sameBits(got, want)) << inputs << " -> " << outputs;
    }

    const StreamModel model = ot::randomModel(ot::NetShape{}, 135);
    // The spectrum stays the plain one, so the two streams below differ in the convolution and the
    // dense product alone.
    const StreamOps oneAtATime{plainStreamOps().spectrum, &oneAtATimeConv3, &oneAtATimeDense};
    auto plain = installed(model, 2, 48000.0, 512);
    auto loops = std::make_unique<OnsetStream>();
    loops->prepare(48000.0, 512);
    loops->laneSlot = 2;
    ASSERT_TRUE(installOnsetModel(*loops, model, oneAtATime));
    const std::vector<float> signal = noise(512 * 120, 5, 0.3f);
    for (std::size_t at = 0; at < signal.size(); at += 512) {
        plain->process(signal.data() + at, signal.data() + at, 512, static_cast<std::int64_t>(at));
        loops->process(signal.data() + at, signal.data() + at, 512, static_cast<std::int64_t>(at));
        // Stops at the first differing block. The state carries over, so later differences would
        // only repeat the first.
        ASSERT_TRUE(sameBits(plain->tensors.logits, loops->tensors.logits)) << at;
        ASSERT_TRUE(sameBits(plain->tensors.hidden, loops->tensors.hidden)) << at;
    }
    // Makes sure the comparison above ran on real frames; two streams that never got past the
    // warm-up would agree as well.
    EXPECT_GT(plain->tensors.frames, plain->skipFrames + 100);
}

// The kit classifier's kernels serve as the model's operations: the same
// logits but for rounding (layers of 8 or 16 channels through the kernels,
// one of 6 through the plain loop).
TEST(OnsetStream, TheKernelOperationsGiveThePlainOnesLogits)
{
    ot::NetShape shape;
    shape.layers = {{8, 1, 1, false}, {6, 2, 1, true}, {16, 2, 0, false}};
    const StreamModel model = ot::randomModel(shape, 12);
    auto plain = installed(model, 4);
    auto kernels = std::make_unique<OnsetStream>();
    kernels->prepare(44100.0, 4096);
    kernels->laneSlot = 4;
    ASSERT_TRUE(installOnsetModel(*kernels, model, kernelStreamOps()));
    const std::vector<float> signal = noise(441 * 50, 3, 0.3f);
    // Both streams get the same blocks and keep their own state, so the tolerance also covers
    // rounding that builds up through the GRU over the fifty blocks.
    for (std::size_t at = 0; at < signal.size(); at += 441) {
        plain->process(signal.data() + at, nullptr, 441, static_cast<std::int64_t>(at));
        kernels->process(signal.data() + at, nullptr, 441, static_cast<std::int64_t>(at));
        for (std::size_t k = 0; k < plain->tensors.logits.size(); ++k)
            ASSERT_NEAR(plain->tensors.logits[k], kernels->tensors.logits[k], 1e-4) << at;
    }
}

// Bursts centred on frames around the first that may be picked (the summed
// layer delays, the latency and any frames skipped beyond the warm-up): a
// burst before it is never detected, one on it or after it is.
TEST(OnsetStream, NoDetectionBeforeTheDelaysLatencyAndSkippedFrames)
{
    const struct {
        std::vector<std::int32_t> delays;
        std::int32_t latency;
        std::int64_t extraSkip;
    } shapes[] = {{{0}, 0, 0}, {{1, 2}, 3, 0}, {{1, 2}, 3, 2}, {{0, 0, 4}, 1, 5}};
    for (const auto& shape : shapes) {
        const StreamModel model = ot::burstModel({shape.delays, shape.latency});
        // The first frame that may be picked. Delays 1 and 2, latency 3 and 2 skipped frames give
        // 3 + 2 + 1 + 2 = 8.
        std::int64_t first = shape.latency + shape.extraSkip;
        for (std::int32_t d : shape.delays)
            first += d;
        const struct {
            std::int64_t frame;
            bool detected;
        } bursts[] = {{first - 1, false}, {first, true}, {first + 1, true}};
        for (const auto& b : bursts) {
            // When nothing is delayed or skipped the first frame is 0 and there is no frame before
            // it to test.
            if (b.frame < 0)
                continue;
            auto s = installed(model);
            // Added after the installation, which has set skipFrames to the warm-up's frames.
            s->skipFrames += shape.extraSkip;
            // Frame k is centred on sample 441 * k, because the warm-up leaves the window half
            // full: the first live sample sits in the middle of frame 0.
            const std::vector<float> signal = ot::bursts(441 * 40, {441 * b.frame}, 44100.0);
            const std::vector<OnsetDetection> found = run(*s, signal, 441);
            ASSERT_EQ(found.size(), b.detected ? 1u : 0u) << "first " << first << " burst at " << b.frame;
            if (b.detected) {  // the position of the picked frame, behind the burst by the frames it waited
                // With a first frame of 8, a burst on frame 8 is reported at 0 and one on frame 9
                // at 441.
                EXPECT_EQ(found[0].position, 441 * (b.frame - first)) << first;
            }
        }
    }
}

// Two equal neighbours have no strict maximum between them, so a picker comparing both sides the
// same way would report none or two.
TEST(OnsetStream, APlateauOfTwoEqualFramesGivesOneDetection)
{
    const StreamModel model = ot::burstModel();
    auto s = installed(model);
    // A constant level over the whole windows of frames 10 and 11 only.
    std::vector<float> signal(441 * 30, 0.0f);
    // Samples 4,154 to 5,106. Frame 10 spans 4,154 to 4,665 and frame 11 spans 4,595 to 5,106, so
    // both see nothing but the level, while frames 9 and 12 overlap it by 71 samples.
    for (std::int64_t i = 441 * 10 - 256; i < 441 * 11 + 256; ++i)
        signal[static_cast<std::size_t>(i)] = 0.3f;
    const std::vector<OnsetDetection> found = run(*s, signal, 441);
    ASSERT_EQ(found.size(), 1u);
    // Of the two equal frames the earlier one is reported.
    EXPECT_EQ(found[0].position, 441 * 10);
    EXPECT_EQ(found[0].threshold, 0.90f);
    EXPECT_GT(found[0].probability, 0.99f);
}

// Covers a reader that falls behind: the array holds sixteen detections, a further one is counted
// as lost and the stream runs on.
TEST(OnsetStream, TheSeventeenthDetectionBeforeAReadIsLost)
{
    const StreamModel model = ot::burstModel();
    auto s = installed(model);
    std::vector<std::int64_t> centres;
    for (std::int64_t k = 0; k < 17; ++k)
        centres.push_back(441 * (3 + 3 * k));
    const std::vector<float> signal = ot::bursts(441 * 60, centres, 44100.0);
    for (std::size_t at = 0; at < signal.size(); at += 441)
        s->process(signal.data() + at, nullptr, 441, static_cast<std::int64_t>(at));  // nobody reads
    EXPECT_EQ(s->detectionCount, 16);
    EXPECT_EQ(s->detectionsLost, 1u);
    // The last slot still holds the sixteenth burst: the newcomer is dropped and no older entry is
    // overwritten.
    EXPECT_EQ(s->detections[15].position, centres[15]);
    s->detectionCount = 0;  // read: room again
    const std::vector<float> more = ot::bursts(441 * 10, {441 * 4}, 44100.0);
    // Goes on at the position where the first signal ended, so the stream sees no jump. The loss
    // count is a running total that reading does not clear; it stays at 1 because the new
    // detection found room.
    run(*s, more, 441, static_cast<std::int64_t>(signal.size()));
    EXPECT_EQ(s->detectionsLost, 1u);
}

// At 48 kHz the stream runs through the resampler (step 48000 / 44100): a peak
// at model frame 10 lands at startPosition + llround(4410 x step + 24).
TEST(OnsetStream, ThroughTheResamplerAPeakAtFrameTenLandsWhereTheStepPutsIt)
{
    const StreamModel model = ot::burstModel();
    // The second start shows that the offset is added to the reported position and does not
    // disturb the resampler's own count.
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{1'000'000}}) {
        auto s = installed(model, 1, 48000.0, 512);
        ASSERT_TRUE(s->resampler.active);
        // Device samples per model sample: 48000 / 44100 = 1.08844.
        EXPECT_NEAR(s->resampler.step, 1.0884, 1e-4);
        // Frame 10 is centred on model sample 10 * 441 = 4,410, which is 4,800 device samples; the
        // 24 added make 4,824.
        const std::int64_t expected = std::llround(4410.0 * s->resampler.step + 24.0);
        EXPECT_EQ(expected, 4824);
        const std::vector<float> signal = ot::bursts(48000, {expected}, 48000.0);
        const std::vector<OnsetDetection> found = run(*s, signal, 512, start);
        ASSERT_EQ(found.size(), 1u) << start;
        EXPECT_EQ(found[0].position, start + expected);
        EXPECT_EQ(s->startPosition, start);
    }
}

// A lane reset returns the stream to its warmed state: it then finds what a
// freshly installed stream finds, and another stream's state copies over.
TEST(OnsetStream, ARestartDetectsAsAFreshWarmStream)
{
    const StreamModel model = ot::randomModel(ot::NetShape{}, 3);
    const StreamModel burst = ot::burstModel();
    // The second and third bursts are 541 samples apart, little more than one hop, so they fall on
    // neighbouring frames and merge into one peak.
    std::vector<float> signal = ot::bursts(441 * 80, {441 * 5, 441 * 21, 441 * 22 + 100, 441 * 60}, 44100.0);
    const std::vector<float> bed = noise(signal.size(), 11, 1e-4f);  // below every threshold
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += bed[i];
    for (const StreamModel* m : {&burst, &model}) {
        auto fresh = installed(*m, 2);
        const std::vector<OnsetDetection> expected = run(*fresh, signal, 512, 9000);

        auto used = installed(*m, 2);
        // Leaves loud noise in every part of the state, with another block length and position
        // than the run being compared, so anything restart() forgets would show.
        run(*used, noise(30000, 5, 0.5f), 700, 123);
        used->restart();
        // The value of a stream that has taken no block yet, as after the installation.
        EXPECT_EQ(used->lastPosition, -1);
        const std::vector<OnsetDetection> again = run(*used, signal, 512, 9000);
        // Has to stop the test on a mismatch, since the loop below indexes expected by the length
        // of again.
        ASSERT_EQ(positions(again), positions(expected));
        // Exact equality: the restart brings back the very warm state, not one merely close to it.
        for (std::size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(again[i].probability, expected[i].probability);
        // The random model's peaks are not known beforehand, so a fixed count is asked of the
        // burst model alone.
        if (m == &burst) {
            EXPECT_EQ(expected.size(), 3u);  // the two close bursts make one peak
        }

        // A second stream takes the first one's state: both go on alike.
        auto twin = installed(*m, 2);
        twin->restoreState(*used);
        EXPECT_EQ(twin->tensors.frames, used->tensors.frames);
        EXPECT_EQ(twin->tensors.hidden, used->tensors.hidden);
    }
}

// State sizes and meaning belong to a model, so a stream refuses the state of a stream running
// another one and stays as it was.
TEST(OnsetStream, RestoreStateNeedsTheSameModel)
{
    const StreamModel a = ot::burstModel();
    const StreamModel b = ot::burstModel({{0, 0}, 0});
    auto first = installed(a);
    auto second = installed(b);
    run(*first, noise(20000, 2, 0.4f), 512);
    const std::int64_t frames = second->tensors.frames;
    second->restoreState(*first);
    EXPECT_EQ(second->tensors.frames, frames);
    // Runs the same model object as the first stream, so here the copy takes effect, window
    // included.
    auto third = installed(a);
    third->restoreState(*first);
    EXPECT_EQ(third->tensors.frames, first->tensors.frames);
    EXPECT_EQ(third->tensors.window, first->tensors.window);
}

// Blocks the stream cannot take return at once; one bad sample counts as 0
// and the network keeps hearing what follows it.
TEST(OnsetStream, BadBlocksAreRefusedAndNonFiniteSamplesCountAsZero)
{
    const StreamModel model = ot::burstModel();
    auto s = installed(model, 0, 44100.0, 512);
    std::vector<float> block(513, 0.1f);
    const std::int64_t frames = s->tensors.frames;
    EXPECT_FALSE(s->process(block.data(), nullptr, 513, 0));  // longer than the mono buffer
    EXPECT_FALSE(s->process(block.data(), nullptr, 0, 0));
    EXPECT_FALSE(s->process(nullptr, nullptr, 512, 0));
    // A refused block leaves no trace: the stream does not count as started and no frame has run.
    EXPECT_EQ(s->started, 0);
    EXPECT_EQ(s->tensors.frames, frames);
    // The lane is a plain field that can change after the installation, so the stream has to check
    // it on each call.
    s->laneSlot = 6;
    EXPECT_FALSE(s->process(block.data(), nullptr, 512, 0));
    s->laneSlot = -1;
    EXPECT_FALSE(s->process(block.data(), nullptr, 512, 0));
    OnsetStream bare;  // nothing installed
    bare.prepare(44100.0, 512);
    bare.laneSlot = 0;
    EXPECT_FALSE(bare.process(block.data(), nullptr, 512, 0));

    std::vector<float> clean = ot::bursts(441 * 30, {441 * 12, 441 * 20}, 44100.0);
    std::vector<float> dirty = clean;
    // Two bad samples in frame 3's reach, well before the bursts on frames 12 and 20, so a state
    // spoiled by them would cost both detections.
    dirty[441 * 3] = std::numeric_limits<float>::quiet_NaN();
    dirty[441 * 3 + 1] = std::numeric_limits<float>::infinity();
    // The clean copy has zeros in the same two places; equal detections then show that the bad
    // samples were heard as 0.
    clean[441 * 3] = clean[441 * 3 + 1] = 0.0f;
    // Without layers nothing between the features and the GRU would clear a NaN.
    const StreamModel direct = ot::burstModel({{}, 0});
    auto a = installed(direct);
    auto b = installed(direct);
    const std::vector<OnsetDetection> heard = run(*a, dirty, 441);
    EXPECT_EQ(positions(heard), positions(run(*b, clean, 441)));
    // Guards the comparison above, which two empty lists would pass too.
    EXPECT_EQ(heard.size(), 2u);
    // A NaN in the GRU state would feed itself into later frames and never leave.
    for (float h : a->tensors.hidden)
        EXPECT_TRUE(std::isfinite(h));

    // A right channel is averaged in; a null one leaves the left alone.
    auto mono = installed(model);
    auto pair = installed(model);
    // Left at 0.8 and a silent right average to 0.4, the level of the mono stream's signal, so the
    // two have to agree exactly.
    const std::vector<float> left = ot::bursts(441 * 20, {441 * 8}, 44100.0, 0.8f);
    const std::vector<float> right(left.size(), 0.0f);
    const std::vector<float> half = ot::bursts(441 * 20, {441 * 8}, 44100.0, 0.4f);
    for (std::size_t at = 0; at < left.size(); at += 441) {
        pair->process(left.data() + at, right.data() + at, 441, static_cast<std::int64_t>(at));
        mono->process(half.data() + at, nullptr, 441, static_cast<std::int64_t>(at));
    }
    ASSERT_EQ(pair->detectionCount, 1);
    ASSERT_EQ(mono->detectionCount, 1);
    EXPECT_EQ(pair->detections[0].probability, mono->detections[0].probability);

    // Positions that jump around only move where the detections are reported.
    auto jumpy = installed(model, 0, 48000.0, 512);
    std::mt19937 rng(4);
    const std::vector<float> loud = noise(512, 9, 0.9f);
    // Lengths run from 1 to 512 and positions from -2^31 to 2^31 - 1, so jumps go both ways and
    // below zero.
    for (int i = 0; i < 200; ++i)
        jumpy->process(loud.data(), loud.data(), 1 + rng() % 512, static_cast<std::int64_t>(rng()) - (1ll << 31));
    // Nobody reads during the 200 blocks, so this also checks that the count stops at the array's
    // size.
    EXPECT_LE(jumpy->detectionCount, kOnsetDetections);
}

// Bursts of rising energy give every probability from silence to nearly 1;
// each lane detects exactly the bursts whose peak reaches its threshold, the
// crash lane at the ride's 0.96 instead of at every local maximum.
TEST(OnsetStream, EachLaneDetectsTheBurstsThatReachItsThreshold)
{
    const StreamModel model = ot::burstModel();
    std::vector<std::int64_t> centres;
    std::vector<float> signal(441 * 6 * 60, 0.0f);
    for (int k = 0; k < 60; ++k) {
        // Six frames per burst with the centre on the fourth, which leaves room on both sides for
        // the probability to fall again.
        const std::int64_t c = 441 * (3 + 6 * k);
        // Four percent more per burst: from 0.0002 at k = 0 to about 0.002 at k = 59. Small steps
        // are needed to get peaks close to each threshold.
        const float level = 0.0002f * std::pow(1.04f, static_cast<float>(k));
        const std::vector<float> one = ot::bursts(signal.size(), {c}, 44100.0, level);
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] += one[i];
        centres.push_back(c);
    }
    // The peak probability of every burst, read from the network frame by frame.
    auto probe = installed(model);
    std::vector<float> peak(centres.size(), 0.0f);
    for (std::size_t at = 0; at < signal.size(); at += 441) {
        probe->process(signal.data() + at, nullptr, 441, static_cast<std::int64_t>(at));
        // The logistic function turns the logit into the probability that thresholds are compared
        // with.
        const float p = 1.0f / (1.0f + std::exp(-probe->tensors.logits[0]));
        // Block b finishes frame b, so six blocks belong to one burst. Block 21 starts at 9,261,
        // and 9,261 / 2,646 gives burst 3, whose centre is frame 3 + 6 * 3 = 21.
        const std::size_t burst = at / (441 * 6);
        peak[burst] = std::max(peak[burst], p);
    }
    for (std::int32_t lane = 0; lane < kStreamLanes; ++lane) {
        const float t = onsetThreshold(lane);
        std::vector<std::int64_t> expected;
        bool below = false, above = false;
        for (std::size_t b = 0; b < centres.size(); ++b) {
            // Reaching the threshold is enough; a peak equal to it counts as a detection.
            if (peak[b] >= t)
                expected.push_back(centres[b]);
            // Asks for a peak within 0.1 below the threshold and another within 0.05 above it.
            // Without such neighbours the lists could match even if the lane used a somewhat
            // different threshold.
            below = below || (peak[b] < t && peak[b] > t - 0.1f);
            above = above || (peak[b] >= t && peak[b] < t + 0.05f);
        }
        EXPECT_TRUE(below && above) << "the sweep brackets lane " << lane;
        auto s = installed(model, lane);
        const std::vector<OnsetDetection> found = run(*s, signal, 441);
        EXPECT_EQ(positions(found), expected) << "lane " << lane;
        for (const OnsetDetection& d : found)
            EXPECT_EQ(d.threshold, t);
    }
}

// Each broken size is refused with the stream left as it was: a stream that
// ran a model goes on with it.
TEST(OnsetInstall, ModelsWithInconsistentSizesAreRefused)
{
    const StreamModel good = ot::randomModel(ot::NetShape{}, 1);
    // Each entry spoils one property of a good model. Some go just one past a limit, as a gather
    // entry equal to the output size or a lane class equal to the output count; the shortened GRU
    // input trims bias and weights along with the outputs, so only its fit to the hidden size is
    // wrong.
    const std::function<void(StreamModel&)> breaks[] = {
        [](StreamModel& m) { m.windowLength = 1000; },
        [](StreamModel& m) { m.windowLength = 1; },
        [](StreamModel& m) { m.hop = 0; },
        [](StreamModel& m) { m.hop = m.windowLength + 1; },
        [](StreamModel& m) { m.windowTable.pop_back(); },
        [](StreamModel& m) { m.bands.clear(); },
        [](StreamModel& m) { m.bands.back().binCount += 1; },
        [](StreamModel& m) { m.bands[0].firstBin = -1; },
        [](StreamModel& m) { m.bandWeights.pop_back(); },
        [](StreamModel& m) { m.layers[0].width += 1; },
        [](StreamModel& m) { m.layers[1].outHeight += 1; },
        [](StreamModel& m) { m.layers[1].stride = 0; },
        [](StreamModel& m) { m.layers[2].delay = -1; },
        [](StreamModel& m) { m.layers[2].weights.pop_back(); },
        [](StreamModel& m) { m.layers[0].bias.push_back(0.0f); },
        [](StreamModel& m) { m.layers[0].gather.assign(static_cast<std::size_t>(m.layers[0].outputSize()), 0); m.layers[0].gather[3] = m.layers[0].outputSize(); },
        [](StreamModel& m) { m.layers[0].gather.assign(5, 0); },
        [](StreamModel& m) { m.denseIn.weights.pop_back(); },
        [](StreamModel& m) { m.hiddenSize = 0; },
        [](StreamModel& m) { m.gruInput.outputs -= 1; m.gruInput.bias.pop_back(); m.gruInput.weights.resize(m.gruInput.weights.size() - static_cast<std::size_t>(m.denseIn.outputs)); },
        [](StreamModel& m) { m.gruHidden.bias.pop_back(); },
        [](StreamModel& m) {
            std::mt19937 rng(1);
            // Replaces the whole output layer by a freshly drawn one with nine outputs; a model
            // with eight is accepted in the reference test.
            m.output = ot::drawnDense(m.hiddenSize, 9, false, rng);
        },
        [](StreamModel& m) { m.laneClass[5] = m.output.outputs; },
        [](StreamModel& m) { m.laneClass[0] = -1; },
        [](StreamModel& m) { m.latency = -1; },
    };
    const StreamModel burst = ot::burstModel();
    // The entries have no names, so the failure messages give this number to find the broken one.
    std::size_t index = 0;
    for (const auto& breakIt : breaks) {
        // A fresh copy for each entry, so that the breaks do not add up.
        StreamModel bad = good;
        breakIt(bad);
        // The stream runs a working model before the refusal and must detect with it again
        // afterwards, going on at the next position: a refusal may not have touched model,
        // readiness or state.
        auto s = installed(burst);
        const std::vector<float> first = ot::bursts(441 * 10, {441 * 4}, 44100.0);
        EXPECT_EQ(run(*s, first, 441).size(), 1u);
        EXPECT_FALSE(installOnsetModel(*s, bad, plainStreamOps())) << "break " << index;
        EXPECT_EQ(s->model, &burst);
        EXPECT_EQ(s->ready, 1);
        EXPECT_EQ(run(*s, first, 441, 441 * 10).size(), 1u) << "break " << index;
        // The same refusal on a stream that never had a model: it must not become ready.
        OnsetStream fresh;
        EXPECT_FALSE(installOnsetModel(fresh, bad, plainStreamOps()));
        EXPECT_EQ(fresh.ready, 0);
        ++index;
    }
    StreamOps noConv = plainStreamOps();
    // The set of operations is checked too, since a missing one would be called on the first
    // frame.
    noConv.conv3 = nullptr;
    OnsetStream s;
    EXPECT_FALSE(installOnsetModel(s, good, noConv));
    // An earlier refusal does not spoil the stream: with all operations given, the same object
    // takes the model.
    EXPECT_TRUE(installOnsetModel(s, good, plainStreamOps()));
}

// The warm-up: half a window, then 0.2 s of silence; its frames are skipped
// and its state is the pristine copy.
TEST(OnsetInstall, TheStreamIsWarmedOnSilenceAndKeepsThatState)
{
    const StreamModel model = ot::burstModel();
    auto s = installed(model);
    // The last frame ends at 256 + 19 * 441 = 8,635, which makes 20.
    EXPECT_EQ(s->tensors.frames, 20);  // after 256 samples, then every 441 of 8,820
    EXPECT_EQ(s->skipFrames, 20);
    // The last shift leaves 512 - 441 = 71 samples and 8,820 - 8,635 = 185 more follow: 256, half
    // a window again. The first live sample therefore lands in the middle of the next frame.
    EXPECT_EQ(s->tensors.fill, 256);
    EXPECT_EQ(s->pristine.frames, 20);
    EXPECT_EQ(s->pristine.window, s->tensors.window);
    EXPECT_EQ(s->ready, 1);
    EXPECT_EQ(s->started, 0);
    EXPECT_EQ(s->lastPosition, -1);
    // The silence response: h = tanh(0), the logit the output bias.
    EXPECT_FLOAT_EQ(s->tensors.logits[0], -10.0f);
}

}  // namespace
}  // namespace kv6::kitsense

namespace kv6::map {
namespace {

namespace ot = kv6::test::onset;

// Runs segments of n frames through step from start, collecting the verdicts.
std::vector<LiveVerdict> stepThrough(LiveClassifier& front, const std::vector<float>& signal, std::int32_t n,
                                     std::int64_t start)
{
    std::vector<LiveVerdict> out;
    // Whole segments only; a rest shorter than n at the end of the signal is not played.
    for (std::size_t at = 0; at + static_cast<std::size_t>(n) <= signal.size(); at += static_cast<std::size_t>(n)) {
        LiveClassifier::step(front, signal.data() + at, signal.data() + at, n, start + static_cast<std::int64_t>(at));
        // After a step the field holds the start of the segment just taken, not its end.
        EXPECT_EQ(front.expectedPosition, start + static_cast<std::int64_t>(at));
        LiveVerdict v[kLiveVerdicts];
        // Reading after each segment empties the pending verdicts, so the next pass collects new
        // ones only.
        const std::int32_t got = front.take(v, kLiveVerdicts);
        out.insert(out.end(), v, v + got);
    }
    return out;
}

// The lane and the stream's buffers are set up but no model is installed. The step must then
// return early and leave the front end's fields at their initial values.
TEST(LiveClassifierModel, WithoutAModelTheStepChangesNothing)
{
    auto front = std::make_unique<LiveClassifier>();
    front->onset.prepare(44100.0, 512);
    front->onset.laneSlot = 0;
    const std::vector<float> signal = ot::bursts(512, {256}, 44100.0);
    LiveClassifier::step(*front, signal.data(), signal.data(), 512, 0);
    EXPECT_EQ(front->state, 0);
    EXPECT_EQ(front->modelGeneration, -1);
    EXPECT_EQ(front->expectedPosition, -1);
    EXPECT_EQ(front->pendingCount, 0);
    EXPECT_EQ(front->onset.started, 0);
}

// Detections become verdicts (position, probability, threshold); a segment
// that does not follow the last restarts the stream there, and a segment the
// stream cannot take leaves the front end out of step until the next one.
TEST(LiveClassifierModel, DetectionsBecomeVerdictsAndAJumpRestartsTheStream)
{
    const kitsense::StreamModel model = ot::burstModel();
    auto front = std::make_unique<LiveClassifier>();
    front->onset.prepare(44100.0, 512);
    front->onset.laneSlot = 5;
    ASSERT_TRUE(kitsense::installOnsetModel(front->onset, model, kitsense::plainStreamOps()));
    const std::vector<float> signal = ot::bursts(512 * 40, {441 * 10, 441 * 30}, 44100.0);
    // Starts far from 0, so that a position reported relative to the stream's start would be seen:
    // the first burst belongs at 70,000 + 4,410 = 74,410.
    const std::vector<LiveVerdict> first = stepThrough(*front, signal, 512, 70000);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].position, 70000 + 441 * 10);
    EXPECT_EQ(first[1].position, 70000 + 441 * 30);
    // In a verdict, first carries the probability and second the threshold, here lane 5's 0.96.
    EXPECT_GT(first[0].first, 0.99f);
    EXPECT_EQ(first[0].second, 0.96f);

    // The host jumps back: the same audio gives the same verdicts from there.
    const std::vector<LiveVerdict> again = stepThrough(*front, signal, 512, 1000);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].position, 1000 + 441 * 10);
    // Exactly the same probability, because the jump puts the stream back into its warm state and
    // nothing of the first pass remains.
    EXPECT_EQ(again[1].first, first[1].first);

    std::vector<float> longer(600, 0.0f);
    // 600 frames exceed the 512 prepared for, so the stream refuses the segment and the position
    // falls back to -1.
    LiveClassifier::step(*front, longer.data(), longer.data(), 600, 1000 + 512 * 40);
    EXPECT_EQ(front->expectedPosition, -1);
    // A segment that fits, at the same position, brings the front end back into step.
    LiveClassifier::step(*front, longer.data(), longer.data(), 512, 1000 + 512 * 40);
    EXPECT_EQ(front->expectedPosition, 1000 + 512 * 40);
}

}  // namespace
}  // namespace kv6::map

namespace kv6::kitsense {
namespace {

// A kit model's second-stage network installed as a lane stream computes what the
// classifier's secondary engine computes on the same samples: every frame's outputs, with
// both warmed on the same silence. Sets of one layer and of the shape a trained set has
// (strided layers with delays, a lag beyond them).
TEST(KitStreamModel, ALaneStreamRunsTheSetsNetworkAsTheSecondaryEngineDoes)
{
    namespace km = kv6::test::kitmodel;
    // Adds a lag of two frames beyond the layers' own delays, which the stream model has to carry
    // as its latency.
    km::Model2Config lagged = km::representativeModel2();
    lagged.extraLagFrames = 2;
    for (const km::Model2Config& config : {km::Model2Config{}, lagged}) {
        const std::vector<std::uint8_t> blob = km::bytes(km::model2(config, 11));
        kitmodels::KitModelSet set;
        set.parse(blob.data(), blob.size());
        StreamModel model;
        streamModelOf(set, model);
        EXPECT_EQ(model.latency, config.extraLagFrames);
        // The first four lanes have an output of their own; lanes 4 and 5 share the fifth.
        for (std::size_t lane = 0; lane < 6; ++lane)
            EXPECT_EQ(model.laneClass[lane], set.outputIndex[lane < 4 ? lane : 4]);

        auto live = std::make_unique<SecondaryEngine>();
        auto snapshot = std::make_unique<SecondaryEngine>();
        buildSecondaryEngine(*live, *snapshot, set);
        auto stream = std::make_unique<OnsetStream>();
        stream->prepare(44100.0, 441);
        stream->laneSlot = 0;
        ASSERT_TRUE(installOnsetModel(*stream, model, kernelStreamOps()));

        const std::vector<float> signal = noise(441 * 60, 5);
        std::int64_t compared = 0;
        for (std::int64_t at = 0; at + 441 <= static_cast<std::int64_t>(signal.size()); at += 441) {
            const std::int64_t framesBefore = live->frames;
            live->frameSamples(signal.data() + at, 441, nullptr);
            ASSERT_TRUE(stream->process(signal.data() + at, nullptr, 441, at));
            ASSERT_EQ(live->frames, framesBefore + 1) << "one frame a hop";
            // Counts include the warm-up, so equality also shows that both sides were warmed by
            // the same number of frames.
            ASSERT_EQ(stream->tensors.frames, live->frames);
            std::int64_t delays = 0;
            for (const kitmodels::LayerRecord& r : set.layers)
                delays += r.delay;
            // The frame just run has the zero-based number frames - 1. With delays summing to 3,
            // counts 1 to 3 would be passed over and count 4 compared.
            if (live->frames - 1 - delays < 0)
                continue;  // the layers' delays: no outputs yet in either
            // The tolerance is 1e-5 for outputs up to 1 in size and grows with larger ones: an
            // output of 20 may differ by 2e-4.
            for (std::int32_t k = 0; k < set.outputCount; ++k)
                ASSERT_NEAR(stream->tensors.logits[static_cast<std::size_t>(k)], live->outputs[static_cast<std::size_t>(k)],
                            1e-5f * std::max(1.0f, std::abs(live->outputs[static_cast<std::size_t>(k)])))
                    << "frame " << live->frames << " output " << k;
            ++compared;
        }
        // Of the sixty hops more than fifty must really have been compared, so the skip above
        // cannot empty the test.
        EXPECT_GT(compared, 50);
    }
}

}  // namespace
}  // namespace kv6::kitsense
