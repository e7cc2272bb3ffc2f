// The stem separator end to end, mostly on the designed identity model: zero weights and
// head biases that give every source's first tap the coefficient (1, 0), so every source
// must give the input back.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/nnrt/StemSeparator.h"
#include "nnrt/NnrtTestUtil.h"
#include "support/StemModelBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace kv6::nnrt;
using kv6::test::describe;
using kv6::test::hannStream;
using kv6::test::ModelShape;
using kv6::test::StemModelBuilder;
using kv6::test::nn::availableLevels;
using kv6::test::nn::noise;
using kv6::test::nn::sameBits;

// Frame length shared by these tests. Half of it, 128, is the centre offset, so frame 0 covers
// samples -128 to 127, and a spectrum has 129 bins.
constexpr int kN = 256;

// The tests take this as a base and change their own copy. With stereo and three sources, one
// output sample is 6 floats, which is where the divisions by 6 and the index t * 6 + s * 2 + ch
// come from.
ModelShape separatorShape()
{
    ModelShape s;
    s.frameLength = kN;
    s.bands = 4;
    s.sources = 3;
    return s;
}

// Interleaved stereo noise at full scale, left and right independent.
std::vector<float> stereo(std::size_t frames, unsigned seed)
{
    return noise(2 * frames, seed, 1.0f);
}

// All output of feeding the input in calls of `call` frames.
std::vector<float> separate(StemSeparator& sep, const std::vector<float>& in, std::size_t call)
{
    std::vector<float> all;
    const std::size_t frames = in.size() / 2;
    for (std::size_t at = 0; at < frames; at += call) {
        const auto n = static_cast<std::int32_t>(std::min(call, frames - at));
        const std::int32_t got = sep.process(in.data() + 2 * at, n);
        // The returned count is samples per source and channel. The output holds what this call
        // produced and no more, so it has to be appended before the next call.
        EXPECT_EQ(sep.output.size(), static_cast<std::size_t>(got) * sep.sourceCount * sep.channelCount);
        all.insert(all.end(), sep.output.begin(), sep.output.end());
    }
    return all;
}

// Taps, lookahead and gains go into the model shape, while delay and hop go into the stream
// settings. `gains` serves as a flag of 0 or 1.
struct IdentityCase {
    int taps;
    int lookahead;
    int delay;
    int gains;
    int hop;
};

class IdentityModel : public ::testing::TestWithParam<IdentityCase> {};

// Every source and channel is the input shifted by (lookahead - delay) hops, to the sample,
// within 1e-5 of full scale; output starts only once a frame is complete and trails the
// input by delayFrames hops more than a model without delay.
TEST_P(IdentityModel, EverySourceGivesTheInputBackAtTheStatedShift)
{
    const IdentityCase c = GetParam();
    ModelShape shape = separatorShape();
    shape.taps = c.taps;
    shape.lookahead = c.lookahead;
    shape.gains = c.gains;
    const ModelDescription d = describe(shape);
    // Hop and delay travel in the stream settings that the builder keeps, so the separator below
    // is given builder.stream and not the model description alone.
    const auto builder = StemModelBuilder::identity(d, hannStream(kN, c.hop, c.delay, 3));
    TensorStore store = builder.store();
    StemSeparator sep(d, store, builder.stream, {.workers = 0});

    const std::size_t frames = 6000;
    const auto in = stereo(frames, 5);
    std::vector<float> out;
    std::int64_t expectedOut = 0;
    // 700 is not a multiple of hop 64 or 128, so calls end in the middle of a hop and the counters
    // are checked at uneven positions. The ninth and last call has 400 samples.
    for (std::size_t at = 0; at < frames; at += 700) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(700, frames - at));
        sep.process(in.data() + 2 * at, n);
        out.insert(out.end(), sep.output.begin(), sep.output.end());
        // framesDone is the smallest count whose next frame still lacks input.
        const std::int64_t samplesIn = static_cast<std::int64_t>(at) + n;
        // Example with hop 64 and centre offset 128: after 700 samples, 9 frames are done, since 9
        // * 64 + 128 = 704 is above 700 while 8 * 64 + 128 = 640 is not.
        EXPECT_GT(sep.framesDone * c.hop + sep.centerOffset, samplesIn);
        EXPECT_LE((sep.framesDone - 1) * c.hop + sep.centerOffset, samplesIn);
        // A sample is final once no later frame can overlap it. Nine frames at hop 64 without
        // delay give 9 * 64 - 128 = 448 samples; a delay of 2 lowers that to 320. The maximum
        // keeps the count at 0 while the formula is still negative.
        expectedOut = std::max(expectedOut, (sep.framesDone - c.delay) * c.hop - sep.centerOffset);
        EXPECT_EQ(sep.samplesOut, expectedOut);
    }
    const std::int64_t emitted = static_cast<std::int64_t>(out.size() / 6);
    ASSERT_EQ(emitted, sep.samplesOut);
    // Guards the comparison below against passing on a nearly empty range.
    ASSERT_GT(emitted, 4000);

    // Positive when the lookahead outweighs the delay: lookahead 2 without delay at hop 64 puts
    // the output 128 samples late. With delay 1 and no lookahead at hop 128 it is -128, and out[t]
    // is compared with in[t + 128].
    const std::int64_t shift = static_cast<std::int64_t>(c.lookahead - c.delay) * c.hop;
    double worst = 0.0;
    // Past the first frames, whose filters read the zero history before the stream.
    for (std::int64_t t = std::max<std::int64_t>(0, shift) + 2 * kN; t < emitted; ++t)
        for (int s = 0; s < 3; ++s)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max(worst, std::fabs(double(out[t * 6 + s * 2 + ch]) - in[2 * (t - shift) + ch]));
    EXPECT_LT(worst, 1e-5);
}

// The cases cover a late output, an early one, and a lookahead that an equal delay cancels, with
// and without gains and at two hops.
INSTANTIATE_TEST_SUITE_P(Shifts, IdentityModel,
                         ::testing::Values(IdentityCase{1, 0, 0, 0, 64}, IdentityCase{3, 0, 0, 1, 128},
                                           IdentityCase{2, 2, 0, 0, 64}, IdentityCase{2, 2, 2, 1, 64},
                                           IdentityCase{1, 0, 1, 0, 128}),
                         [](const auto& p) {
                             // GoogleTest needs a distinct name for each case, made of letters,
                             // digits and underscores. The fourth case becomes
                             // taps2_lookahead2_delay2_gains_hop64.
                             const IdentityCase& c = p.param;
                             return "taps" + std::to_string(c.taps) + "_lookahead" + std::to_string(c.lookahead)
                                    + "_delay" + std::to_string(c.delay) + (c.gains ? "_gains" : "") + "_hop"
                                    + std::to_string(c.hop);
                         });

// The identity model's network output is exact at every level, so the levels and the
// call sizes give the same bits.
TEST(IdentitySeparator, SameBitsAtEveryLevelAndEveryCallSize)
{
    ModelShape shape = separatorShape();
    shape.taps = 2;
    shape.lookahead = 1;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::identity(d, hannStream(kN, 64, 1, 3));
    const auto in = stereo(9000, 6);
    std::vector<float> first;
    for (int level : availableLevels())
        for (std::size_t call : {std::size_t{1}, std::size_t{333}, std::size_t{1024}, std::size_t{4096}}) {
            if (call == 1 && level != 0)
                continue;  // one level is enough for the slow case
            // A store and separator of its own for each run, so that no stream state passes from
            // one call size or level to the next.
            TensorStore store = builder.store();
            StemSeparator sep(d, store, builder.stream, {.kernelLevel = level, .workers = 0});
            const auto out = separate(sep, in, call);
            // The first run becomes the reference and its own comparison is trivial; the later
            // ones carry the test.
            if (first.empty())
                first = out;
            EXPECT_TRUE(sameBits(out, first)) << "level " << level << " calls of " << call;
        }
}

// With random weights the call size may change the rounding, because it changes how many frames
// are computed together. The tolerance is therefore absolute near zero and relative for large
// values: 1e-4 at 0, 4e-4 at 3.
TEST(RandomSeparator, CallSizesAgreeWithinFloatPrecision)
{
    ModelShape shape = separatorShape();
    shape.taps = 2;
    shape.gains = 1;
    shape.window = 5;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(kN, 64, 0, 3), 7);
    const auto in = stereo(5000, 8);
    std::vector<float> first;
    // At hop 64, a call of 64 samples completes at most one frame, while the first call of 4096
    // completes 63.
    for (std::size_t call : {std::size_t{64}, std::size_t{333}, std::size_t{4096}}) {
        TensorStore store = builder.store();
        StemSeparator sep(d, store, builder.stream, {.workers = 0});
        const auto out = separate(sep, in, call);
        if (first.empty()) {
            first = out;
            continue;
        }
        // Equal sizes are required before the loop, which indexes both vectors with the same i.
        ASSERT_EQ(out.size(), first.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], first[i], 1e-4f * (1.0f + std::fabs(first[i]))) << "calls of " << call << " at " << i;
    }
}

TEST(Separator, NothingBeforeCenterOffsetAndReflectionAtSampleZero)
{
    const ModelDescription d = describe(separatorShape());
    const auto builder = StemModelBuilder::identity(d, hannStream(kN, 64, 0, 3));
    TensorStore store = builder.store();
    StemSeparator sep(d, store, builder.stream, {.kernelLevel = 0});
    const auto in = stereo(kN, 9);
    const int co = sep.centerOffset;
    // Frame 0 needs 128 samples, so 127 complete nothing.
    EXPECT_EQ(sep.process(in.data(), co - 1), 0);
    EXPECT_TRUE(sep.output.empty());
    EXPECT_EQ(sep.framesDone, 0);
    // An empty call is legal and must not complete a frame either.
    EXPECT_EQ(sep.process(in.data() + 2 * (co - 1), 0), 0);
    EXPECT_EQ(sep.framesDone, 0);

    // This single sample is the 128th. It completes frame 0 alone, as frame 1 would need 192.
    sep.process(in.data() + 2 * (co - 1), 1);
    ASSERT_EQ(sep.framesDone, 1);
    // Frame 0 starts at -co: position -p reads sample p; samples not yet given read 0.
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < kN; ++j) {
            // With co = 128, j = 1 reads sample 127 by reflection, j = 128 reads sample 0 and j =
            // 255 reads sample 127. Position j = 0 would need sample 128, which has not been
            // given, so 0 is expected there.
            const int p = std::abs(j - co);
            const float sample = p < co ? in[2 * p + ch] : 0.0f;
            // Frames are stored one channel after the other, kN floats each, already multiplied by
            // the window. One product per value is why exact equality can be asked for.
            ASSERT_EQ(sep.analysisFrames[static_cast<std::size_t>(ch) * kN + j], sample * sep.window[j]) << ch << "," << j;
        }
}

TEST(Separator, ChannelsBeyondTwoCopyTheLeftAndOneChannelTakesTheLeft)
{
    for (int channels : {1, 3}) {
        ModelShape shape = separatorShape();
        shape.channels = channels;
        shape.sources = 1;
        const ModelDescription d = describe(shape);
        const auto builder = StemModelBuilder::identity(d, hannStream(kN, 64, 0, 1));
        TensorStore store = builder.store();
        StemSeparator sep(d, store, builder.stream, {.kernelLevel = 0});
        // The input stays interleaved stereo whatever channel count the model has.
        const auto in = stereo(3000, 10);
        const auto out = separate(sep, in, 3000);
        const std::size_t samples = out.size() / static_cast<std::size_t>(channels);
        ASSERT_GT(samples, 2000u);
        for (std::size_t t = kN; t < samples; ++t)
            for (int c = 0; c < channels; ++c) {
                // Channel 1 is the right input; channels 0 and 2 are the left. A mono model gets
                // the left channel, not a mix of both.
                const float want = in[2 * t + (c == 1 ? 1 : 0)];
                ASSERT_NEAR(out[t * channels + c], want, 1e-5f) << channels << " channels, channel " << c;
            }
    }
}

TEST(Separator, WeightSumAtOrBelow1e8GivesZero)
{
    ModelShape shape = separatorShape();
    shape.sources = 2;
    const ModelDescription d = describe(shape);
    auto stream = hannStream(kN, kN, 0, 2);  // one frame covers each sample once
    // One value exactly at the limit, one just above it, zero, and a plain 1. The limit itself
    // counts as zero.
    const float weights[4] = {1e-8f, 2e-8f, 0.0f, 1.0f};
    for (int j = 0; j < kN; ++j) {
        // A flat window leaves the samples unscaled, so the weight is the one factor between input
        // and output.
        stream.window[j] = 1.0f;
        stream.normWindow[j] = weights[j % 4];
    }
    const auto builder = StemModelBuilder::identity(d, stream);
    TensorStore store = builder.store();
    StemSeparator sep(d, store, builder.stream, {.kernelLevel = 0});
    const auto in = stereo(4 * kN, 11);
    const auto out = separate(sep, in, 4 * kN);
    // 1024 samples complete 4 frames and give 4 * 256 - 128 = 896 samples, enough for the 512 read
    // below at 4 floats each.
    ASSERT_GE(out.size(), 4u * 2 * kN);
    for (std::size_t t = 0; t < 2 * kN; ++t) {
        // Frame 0 starts at -128, so output sample t lies at window position t + 128, wrapped at
        // 256. Sample 1 falls on position 129 and gets weight 2e-8.
        const float w = weights[(t + kN / 2) % kN % 4];
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c) {
                // Dividing by 2e-8 makes v huge, so it is multiplied back by the weight before
                // being compared at input scale.
                const float v = out[t * 4 + s * 2 + c];
                if (w <= 1e-8f)
                    ASSERT_EQ(v, 0.0f) << t;
                else
                    ASSERT_NEAR(v * w, in[2 * t + c], 1e-5f) << t;
            }
    }
}

TEST(Separator, BatchesAbove32FramesAreE7203AndKeepTheInput)
{
    const ModelDescription d = describe(separatorShape());
    const auto builder = StemModelBuilder::identity(d, hannStream(kN, 64, 0, 3));
    const auto in = stereo(64 * 40, 12);
    // 2560 samples at hop 64 complete 39 frames in one call. A limit of 32 splits them into 32 and
    // 7, while a limit of 33 lets a batch of 33 form, which is refused.
    for (int maxBatch : {32, 33}) {
        TensorStore store = builder.store();
        auto stream = builder.stream;
        stream.maxBatchFrames = maxBatch;
        StemSeparator sep(d, store, stream, {.kernelLevel = 0});
        // Turns the outcome into a number: the code carried by the exception, or 0 when nothing
        // was thrown.
        const int code = [&] {
            try {
                sep.process(in.data(), 64 * 40);
            } catch (const std::runtime_error& e) {
                return kv6::kitsense::codeFromError(e);
            }
            return 0;
        }();
        if (maxBatch == 32) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(sep.framesDone, 39);
        } else {
            EXPECT_EQ(code, 7203);
            // The failed call has counted its input but finished no frame.
            EXPECT_EQ(sep.framesDone, 0);
            EXPECT_EQ(sep.samplesIn, 64 * 40);
        }
    }
    // No batch limit at all means one frame per batch, with the same output.
    TensorStore a = builder.store();
    TensorStore b = builder.store();
    auto one = builder.stream;
    one.maxBatchFrames = 0;
    StemSeparator perFrame(d, a, one, {.kernelLevel = 0});
    StemSeparator batched(d, b, builder.stream, {.kernelLevel = 0});
    EXPECT_TRUE(sameBits(separate(perFrame, in, 2560), separate(batched, in, 2560)));
}

TEST(Separator, ResetStartsTheStreamAgain)
{
    ModelShape shape = separatorShape();
    shape.taps = 2;
    shape.gains = 1;
    const ModelDescription d = describe(shape);
    // Two taps, gains and a delay make the output depend on earlier frames, so state left over
    // from the first run would show in the second.
    const auto builder = StemModelBuilder::random(d, hannStream(kN, 64, 1, 3), 13);
    TensorStore store = builder.store();
    StemSeparator sep(d, store, builder.stream, {.workers = 0});
    const auto in = stereo(3000, 14);
    const auto first = separate(sep, in, 1000);
    sep.reset();
    EXPECT_EQ(sep.samplesIn, 0);
    EXPECT_EQ(sep.engine->position, 0);
    // Both runs use calls of 1000, so frames are grouped alike and exact bits can be expected even
    // with random weights.
    EXPECT_TRUE(sameBits(separate(sep, in, 1000), first));
}

// One block of NaN poisons the frames that see it, but not the stream: once the cached
// keys, the filter history and the overlap-add have moved past it, the output is finite.
TEST(Separator, NanInputDoesNotPoisonLaterOutput)
{
    ModelShape shape = separatorShape();
    shape.taps = 2;
    shape.lookahead = 1;
    shape.window = 4;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(kN, 64, 1, 3), 15);
    TensorStore store = builder.store();
    StemSeparator sep(d, store, builder.stream, {.workers = 0});
    auto in = stereo(8000, 16);
    // Samples 2000 to 3023 in both channels, as the indices count interleaved floats.
    for (std::size_t i = 2 * 2000; i < 2 * 3024; ++i)
        in[i] = std::nanf("");
    const auto out = separate(sep, in, 512);
    bool sawNan = false;
    std::size_t lastNan = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!std::isfinite(out[i])) {
            sawNan = true;
            // Six floats per sample, so this is a position in time, comparable with the input
            // positions.
            lastNan = i / 6;
        }
    // Without this check the bounds below would also hold if the NaN block had never reached the
    // output.
    EXPECT_TRUE(sawNan);
    // NaN reaches at most: the block, a frame either side, the window of 4 frames and the
    // two frames of filter history, each 64 samples.
    EXPECT_LT(lastNan, 3024u + kN + (4 + 2 + 1) * 64);
    // Demands a finite tail of about 2000 samples, so the output cannot pass by simply ending soon
    // after the NaN.
    EXPECT_GT(out.size() / 6, lastNan + 2000);
}

TEST(StreamSettingsCheck, RejectsSettingsThatDoNotFitTheModel)
{
    // The model stays fixed at 129 bins while the settings vary. That is why the 512 case also
    // resizes both windows: only the bin count is then left to disagree.
    const ModelDescription d = describe(separatorShape());
    struct Case {
        const char* name;
        void (*change)(StreamSettings&);
        bool valid;
    };
    // Valid entries sit next to invalid ones to pin the limits: hop from 1 to 256, and order rows
    // up to 6. The row limit is not the source count, as 6 is accepted with three sources.
    const Case cases[] = {
        {"base", [](StreamSettings&) {}, true},
        {"frame not a power of two", [](StreamSettings& s) { s.frameLength = 255; }, false},
        {"bins not N/2 + 1", [](StreamSettings& s) { s.frameLength = 512; s.window.resize(512); s.normWindow.resize(512); }, false},
        {"hop 1", [](StreamSettings& s) { s.hop = 1; }, true},
        {"hop 0", [](StreamSettings& s) { s.hop = 0; }, false},
        {"hop twice the centre", [](StreamSettings& s) { s.hop = 256; }, true},
        {"hop past twice the centre", [](StreamSettings& s) { s.hop = 257; }, false},
        {"negative delay", [](StreamSettings& s) { s.delayFrames = -1; }, false},
        {"short window", [](StreamSettings& s) { s.window.pop_back(); }, false},
        {"short weights", [](StreamSettings& s) { s.normWindow.pop_back(); }, false},
        {"NaN in the window", [](StreamSettings& s) { s.window[3] = std::nanf(""); }, false},
        {"infinite scale", [](StreamSettings& s) { s.transformScale = INFINITY; }, false},
        {"too few sources in the order", [](StreamSettings& s) { s.sourceOrder.pop_back(); }, false},
        {"a stem row twice", [](StreamSettings& s) { s.sourceOrder[2] = 0; }, false},
        {"row 6", [](StreamSettings& s) { s.sourceOrder[2] = 6; }, true},
        {"row 7", [](StreamSettings& s) { s.sourceOrder[2] = 7; }, false},
    };
    for (const Case& c : cases) {
        // Fresh valid settings for each case, so a refusal comes from that case's change alone.
        StreamSettings s = hannStream(kN, 64, 0, 3);
        c.change(s);
        int code = 0;
        try {
            validateStreamSettings(d, s);
        } catch (const std::runtime_error& e) {
            code = kv6::kitsense::codeFromError(e);
        }
        EXPECT_EQ(code, c.valid ? 0 : kErrorBadDescription) << c.name;
    }
}

}  // namespace
