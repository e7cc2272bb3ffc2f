/*
 * Renders single voices through renderVoiceBlock and compares the output, and the state left in
 * the voice, with values worked out independently. The tests cover plain reads, the gains that
 * shape each frame, the lead-in and hand-over to the stretch engine, and positions before the
 * sample's start. All progress lives in the SampleVoice, so a test that splits a render into
 * blocks passes the same voice again, and one that needs a reference copies it first. Output is
 * compared for bit equality where the arithmetic must match exactly, and with a tolerance
 * elsewhere.
 */
#include "audio/voices/SampleVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace kv6::render {
namespace {

// A sine of peak 0.8 around 0.1 with a period of about 126 frames. Neighbouring frames differ and
// frame 0 is 0.1, so a read that is off by one frame, or a start that should have been silent,
// shows up in the output.
std::vector<float> ramp(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 0.8 + 0.1);
    return v;
}

// The length limit of 1 << 30 lies far beyond the frames rendered here, so a voice ends at the
// sample's end unless a test sets a nearer limit, an envelope or a release. Gains keep their
// defaults, which the tests rely on being 1.
SampleVoice plainVoice(double position = 0.0, double step = 1.0)
{
    SampleVoice v;
    v.active = 1;
    v.cursor = {position, step, 0};
    v.lengthLimit = 1 << 30;
    return v;
}

// Both channels start at zero, so frames after the voice's end can be compared with 0.
struct Out {
    std::vector<float> left;
    std::vector<float> right;
    explicit Out(std::size_t n) : left(n, 0.0f), right(n, 0.0f) {}
};

// The vectors are a window into a longer sample: l[0] is the sample's frame windowStart, while the
// voice's cursor counts from the sample's own first frame.
Out render(SampleVoice& v, const std::vector<float>& l, const std::vector<float>& r, std::int32_t frames,
           std::int64_t windowStart = 0, std::int64_t sampleEnd = -1)
{
    Out out(static_cast<std::size_t>(frames));
    // A negative sampleEnd means that the sample ends where the window does: 300 frames from
    // windowStart 0 give 300.
    const std::int64_t end = sampleEnd < 0 ? windowStart + static_cast<std::int64_t>(l.size()) : sampleEnd;
    renderVoiceBlock(v, l.data(), static_cast<std::int64_t>(l.size()), r.data(), static_cast<std::int64_t>(r.size()),
                     windowStart, end, out.left.data(), out.right.data(), frames);
    return out;
}

// Weight of a fade-in frame while `left` frames of it remain, counting down from length to 1.
// Dividing by length + 1 keeps the weights off both 0 and 1: a length of 3 gives the angles pi/4,
// pi/2 and 3pi/4, so about 0.146, 0.5 and 0.854.
float raised(int length, int left)
{
    return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (length - left + 1) / (length + 1)));
}

TEST(SampleVoicePlain, UnitStepFromAnIntegralStartGivesTheSampleTimesGainAndEndsAtTheSampleEnd)
{
    const std::vector<float> l = ramp(300);
    // The right channel is the negated left, so swapped or duplicated channels fail the
    // comparison.
    std::vector<float> r = ramp(300);
    for (float& x : r)
        x = -x;
    SampleVoice v = plainVoice();
    // Multiplying by a half is exact in binary floating point, which allows the equality checks
    // below.
    v.gainA = 0.5f;
    // 400 frames are asked of a 300-frame sample, so the voice has to end inside the block and
    // leave the last 100 frames alone.
    const Out out = render(v, l, r, 400);
    for (std::size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(out.left[i], 0.5f * l[i]) << i;
        ASSERT_EQ(out.right[i], 0.5f * r[i]) << i;
    }
    for (std::size_t i = 300; i < 400; ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.framesRendered, 300);
    // The cursor stops one past the last frame read, not at the end of the block.
    EXPECT_DOUBLE_EQ(v.cursor.position, 300.0);
}

TEST(SampleVoicePlain, WindowedPositionsAreAbsoluteAndBlocksJoin)
{
    // The same voice rendered in one block and in uneven blocks over windows that start
    // elsewhere in the sample gives the same output; a whole start at a unit step reads
    // the stored frames.
    const std::vector<float> whole = ramp(1000);
    // Both pairs are exact in binary, so positions add up without rounding however the render is
    // split: 3.25 + 500 * 0.75 is 378.25 in either run.
    for (const auto& [start, step] : {std::pair{3.25, 0.75}, std::pair{70.0, 1.0}}) {
        SampleVoice one = plainVoice(start, step);
        const Out all = render(one, whole, whole, 500);

        SampleVoice v = plainVoice(start, step);
        std::vector<float> joined;
        // The uneven blocks add up to the 500 frames of the single render.
        for (const std::int32_t n : {37, 64, 129, 270}) {
            // The window keeps 66 frames before the read position, so an interpolated read still
            // finds its neighbours on the left. It is clamped to the sample's start: position 3.25
            // gives 0, position 70 gives 4.
            const auto a = static_cast<std::int64_t>(std::max(0.0, std::floor(v.cursor.position) - 66));
            const std::vector<float> window(whole.begin() + a, whole.end());
            // The cursor is passed on unchanged although the window moves; a position taken
            // relative to the window would break the join at the second block.
            const Out part = render(v, window, window, n, a, 1000);
            joined.insert(joined.end(), part.left.begin(), part.left.end());
        }
        ASSERT_EQ(joined.size(), all.left.size());
        for (std::size_t i = 0; i < joined.size(); ++i)
            ASSERT_EQ(joined[i], all.left[i]) << start << " " << i;
        EXPECT_DOUBLE_EQ(v.cursor.position, one.cursor.position) << start;
        if (step == 1.0) {
            for (std::size_t i = 0; i < 500; ++i)
                ASSERT_EQ(all.left[i], whole[70 + i]) << i;
        }
    }
}

TEST(SampleVoiceGain, EnvelopeFadeInRampsAndReleaseShapeEachFrame)
{
    // With a constant sample of 1 the output is the gain itself, frame by frame.
    const std::vector<float> ones(200, 1.0f);
    struct Case {
        const char* name;
        void (*setUp)(SampleVoice&);
        std::vector<float> expect;  // per frame; the voice ends after the last
    };
    const Case cases[] = {
        {"linear envelope",
         [](SampleVoice& v) {
             // The attack is counted from the end of each frame, so frame 0 already has 1 * 0.25
             // and frame 3 reaches 1. Frames 4 and 5 hold. The decay counts down to frame 10:
             // frame 6 has (10 - 7) * 0.25 = 0.75 and frame 9 has 0.
             v.envelopeOn = 1;
             v.attackEnd = 4;
             v.holdEnd = 6;
             v.envelopeEnd = 10;
             v.attackSlope = 0.25f;
             v.decaySlope = 0.25f;
         },
         {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f}},
        {"fade-in of 3",
         [](SampleVoice& v) {
             v.fadeInLength = 3;
             v.fadeInLeft = 3;
             v.lengthLimit = 5;
         },
         {raised(3, 3), raised(3, 2), raised(3, 1), 1.0f, 1.0f}},
        {"release reaching exactly 0 ends the voice",
         [](SampleVoice& v) { v.releaseStep = 0.25f; },
         {1.0f, 0.75f, 0.5f, 0.25f}},
        {"gainB ramp lands on its target",
         [](SampleVoice& v) {
             // A frame uses the gain before the increment is added, so frame 0 still has 0.5 and
             // the target, 0.5 + 4 * 0.125, is first heard in frame 4.
             v.gainB = 0.5f;
             v.gainBTarget = 1.0f;
             v.gainBIncrement = 0.125f;
             v.gainBSteps = 4;
             v.lengthLimit = 6;
         },
         {0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.0f}},
        {"gainA ramp and gainB",
         [](SampleVoice& v) {
             // The two gains multiply: gainA runs 1, 1.5, 2, 2 while gainB holds at 0.5, giving
             // 0.5, 0.75, 1, 1.
             v.gainA = 1.0f;
             v.gainATarget = 2.0f;
             v.gainAIncrement = 0.5f;
             v.gainASteps = 2;
             v.gainB = 0.5f;
             v.gainBTarget = 0.5f;
             v.lengthLimit = 4;
         },
         {0.5f, 0.75f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SampleVoice v = plainVoice();
        c.setUp(v);
        // 20 frames are more than the longest case needs, so every voice has to end by itself
        // within the block.
        const Out out = render(v, ones, ones, 20);
        for (std::size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_FLOAT_EQ(out.left[i], c.expect[i]) << c.name << " frame " << i;
        for (std::size_t i = c.expect.size(); i < 20; ++i)
            EXPECT_EQ(out.left[i], 0.0f) << c.name << " frame " << i;
        EXPECT_EQ(v.active, 0) << c.name;
        // A silent last frame counts for the envelope, whose tenth frame has gain 0. The release
        // differs: its level reaches 0 after the fourth frame and ends the voice there, so the
        // count is 4.
        EXPECT_EQ(v.framesRendered, static_cast<std::int64_t>(c.expect.size())) << c.name;
    }
    // The fade-in's first and last weights.
    EXPECT_FLOAT_EQ(raised(3, 3), static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi / 4)));
    EXPECT_FLOAT_EQ(raised(3, 1), static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * 3 / 4)));
}

// A voice whose gains hold still takes a shorter road through the block; its
// output and its end must stay those of the frame functions, bit for bit, also
// when a ramp ends inside a block and the gains hold from there.
TEST(SampleVoiceGain, HeldGainsGiveTheFrameFunctionsOutputExactly)
{
    const std::vector<float> l = ramp(400);
    std::vector<float> r = ramp(400);
    for (float& x : r)
        x *= -0.75f;
    struct Case {
        const char* name;
        void (*setUp)(SampleVoice&);
    };
    const Case cases[] = {
        {"envelope with gainB, ends at its end",
         [](SampleVoice& v) {
             // 1/30 and 1/80 have no exact float value, so multiplying the factors in another
             // order than the frame functions do could change the last bit and fail the test.
             v.gainA = 0.8f;
             v.gainB = 0.7f;
             v.envelopeOn = 1;
             v.attackEnd = 30;
             v.holdEnd = 90;
             v.envelopeEnd = 170;
             v.attackSlope = 1.0f / 30.0f;
             v.decaySlope = 1.0f / 80.0f;
         }},
        {"length limit inside the second chunk", [](SampleVoice& v) { v.gainA = 0.3f; v.lengthLimit = 70; }},
        {"sample end", [](SampleVoice& v) { v.releaseLevel = 0.9f; }},
        {"gainA ramp ending inside a chunk",
         [](SampleVoice& v) {
             // Ten steps of 0.07 lead from 0.2 to 0.9, after which the gain holds. The change from
             // ramping to held gain therefore falls inside the block.
             v.gainA = 0.2f;
             v.gainATarget = 0.9f;
             v.gainAIncrement = 0.07f;
             v.gainASteps = 10;
         }},
        {"release ended earlier leaves a held level",
         [](SampleVoice& v) {
             // A release level of 0.5 with a step of 0 scales the voice without fading it. With 40
             // frames already counted and no attack, the voice begins inside its hold, 60 frames
             // before the decay sets in.
             v.releaseLevel = 0.5f;
             v.releaseStep = 0.0f;
             v.framesRendered = 40;
             v.envelopeOn = 1;
             v.attackEnd = 0;
             v.holdEnd = 100;
             v.envelopeEnd = 300;
             v.decaySlope = 1.0f / 200.0f;
         }},
    };
    for (const Case& c : cases) {
        SampleVoice v = plainVoice();
        c.setUp(v);
        // The copy is taken before the render, so both start from the same state, including a
        // frame count that is not 0.
        SampleVoice ref = v;
        const Out out = render(v, l, r, 500);
        std::vector<float> wantL(500, 0.0f);
        std::vector<float> wantR(500, 0.0f);
        std::size_t i = 0;
        // The reference asks for the gain first and advances afterwards; the other order would
        // shift every ramp by one frame. It reads l[i] directly, which is right because the voice
        // starts at 0 with a unit step.
        for (; i < 500 && ref.active != 0; ++i) {
            const float g = voiceFrameGain(ref);
            wantL[i] = g * l[i];
            wantR[i] = g * r[i];
            advanceVoiceFrame(ref, true, false);
            // The frame functions do not see the sample, so the loop ends the reference after
            // frame 399 itself. Without this it would go on to read l[400].
            if (static_cast<double>(i + 1) >= static_cast<double>(l.size()))
                ref.active = 0;
        }
        for (std::size_t k = 0; k < 500; ++k) {
            ASSERT_EQ(out.left[k], wantL[k]) << c.name << " frame " << k;
            ASSERT_EQ(out.right[k], wantR[k]) << c.name << " frame " << k;
        }
        EXPECT_EQ(v.active, 0) << c.name;
        EXPECT_EQ(v.framesRendered, ref.framesRendered) << c.name;
        EXPECT_EQ(v.gainA, ref.gainA) << c.name;
        // i is left at the number of frames the reference rendered, which at a unit step from 0 is
        // also the position.
        EXPECT_DOUBLE_EQ(v.cursor.position, static_cast<double>(i)) << c.name;
    }
}

TEST(SampleVoiceStretch, LeadInThenAOneFrameHandOverAtHalfWeight)
{
    // Without a ready engine the engine share is silent, which exposes the hand-over's plain
    // half: crossfadeLength 0 or 1 gives one frame at weight 0.5.
    const std::vector<float> l = ramp(300);
    for (const std::int32_t crossfade : {0, 1}) {
        VoiceStretcher st;
        SampleVoice v = plainVoice(10.0, 1.0);
        v.stretchMode = 1;
        v.stretcher = &st;
        // Three lead-in frames play l[10] to l[12], then frame 3 is the hand-over and frames 4 to
        // 7 belong to the engine.
        v.leadInLeft = 3;
        v.crossfadeLength = crossfade;
        // A crossfade length of 0 still leaves one hand-over frame to play, which is why both
        // cases expect the same output.
        v.crossfadeLeft = std::max(crossfade, 1);
        v.engineReadPosition = 10.0;
        const Out out = render(v, l, l, 8);
        EXPECT_EQ(out.left[0], l[10]);
        EXPECT_EQ(out.left[2], l[12]);
        EXPECT_FLOAT_EQ(out.left[3], 0.5f * l[13]);
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(out.left[static_cast<std::size_t>(i)], 0.0f) << i;
        EXPECT_EQ(v.leadInLeft, 0);
        EXPECT_EQ(v.crossfadeLeft, 0);
        // Position 10 plus three lead-in frames and one hand-over frame.
        EXPECT_DOUBLE_EQ(v.cursor.position, 14.0);  // engine frames leave the position alone
        EXPECT_EQ(v.active, 1);
    }
}

// A voice with a working engine and 48000 frames of sample. The voice holds a plain pointer to the
// fixture's stretcher, so both have to live equally long.
class StretchVoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        st.engine = std::make_unique<dsp::StretchEngine>();
        ASSERT_EQ(st.engine->setUpForRate(48000.0), dsp::StretchSetUpResult::ok);
        // The buffers are sized for 512 output frames, so no test may render a longer block. A
        // failed check above ends SetUp early, and gtest then skips the test body.
        st.engine->prepareVoiceBuffers(512);
        v = plainVoice(100.0, 1.0);
        v.stretchMode = 1;
        v.stretcher = &st;
        // The engine starts reading where the plain cursor does, which keeps the two in line at
        // the hand-over.
        v.engineReadPosition = 100.0;
        v.crossfadeLength = 16;
        v.crossfadeLeft = 16;
        v.stretchRate = 0.7;
    }
    VoiceStretcher st;
    SampleVoice v;
    std::vector<float> data = ramp(48000);
};

TEST_F(StretchVoice, LeadInCoveringTheBlockNeitherPrimesNorFeedsTheEngine)
{
    // 600 lead-in frames outlast the 512-frame block and leave 88 for the next one.
    v.leadInLeft = 600;
    const Out out = render(v, data, data, 512);
    EXPECT_EQ(v.enginePrimed, 0);
    EXPECT_DOUBLE_EQ(v.engineReadPosition, 100.0);
    EXPECT_EQ(v.leadInLeft, 88);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_EQ(out.left[i], data[100 + i]) << i;
}

TEST_F(StretchVoice, CarryKeepsTheInputCountWithinOneFrame)
{
    v.leadInLeft = 0;
    const std::int32_t seek = stretchSeekLength(v);
    ASSERT_GT(seek, 0);
    double owed = 0.0;
    // Each block feeds the engine a whole number of input frames and carries the fraction over: 64
    // * 0.7 = 44.8 feeds 44 and leaves about 0.8. Dropping the fraction in each block would make
    // the voice drift behind its rate over these uneven sizes.
    for (const std::int32_t n : {64, 100, 512, 37, 333, 64}) {
        render(v, data, data, n);
        owed += n * 0.7;
    }
    EXPECT_EQ(v.enginePrimed, 1);
    // The seek reads input ahead of any output, so it is taken off together with the start
    // position before comparing with the frames owed.
    const double fed = v.engineReadPosition - 100.0 - seek;
    EXPECT_LE(std::abs(fed - owed), 1.0);
    EXPECT_GE(v.engineCarry, 0.0);
    EXPECT_LT(v.engineCarry, 1.0);
}

TEST_F(StretchVoice, GroupedPreparationSeeksStagesAndStopsAtTheSampleEnd)
{
    // A lead-in ending inside the block: the seek and this block's input are staged, the
    // lead-in and hand-over reads go to plainReads, nothing is mixed or counted.
    v.leadInLeft = 100;
    prepareGroupedVoiceBlock(v, data.data(), 48000, data.data(), 48000, 0, 48000, 256);
    const std::int32_t seek = stretchSeekLength(v);
    EXPECT_EQ(st.seekedThisBlock, 1);
    EXPECT_EQ(st.seekInputFrames, seek);
    // 256 frames minus the 100 of the lead-in leave 156 for the engine; at rate 0.7 these need
    // 109.2 input frames, of which 109 are staged now.
    EXPECT_EQ(st.blockInputFrames, static_cast<std::int32_t>(156 * 0.7));
    EXPECT_EQ(st.engineOutputFrames, 156);
    EXPECT_EQ(st.handOverLeftAtStart, 16);
    EXPECT_EQ(st.handOverReads, 16);
    EXPECT_EQ(st.endIndex, -1);
    EXPECT_EQ(st.engine->plainReads[0][0], data[100]);
    // Index 115 is the last hand-over read: 100 lead-in frames come first, then 16 that overlap
    // the engine's output.
    EXPECT_EQ(st.engine->plainReads[0][115], data[215]);
    EXPECT_EQ(st.engine->stagedInput[0][0], data[100]);
    EXPECT_EQ(v.framesRendered, 0);
    // The cursor has moved past all 116 plain reads although framesRendered is still 0.
    EXPECT_DOUBLE_EQ(v.cursor.position, 216.0);

    // The lead-in reaches the sample end: its index is recorded and no hand-over follows.
    SampleVoice late = plainVoice(47990.0, 1.0);
    late.stretchMode = 1;
    // The second voice reuses the same stretcher, so this call has to overwrite the -1 and the 16
    // left by the first.
    late.stretcher = &st;
    late.leadInLeft = 300;
    late.crossfadeLeft = 16;
    late.engineReadPosition = 47990.0;
    prepareGroupedVoiceBlock(late, data.data(), 48000, data.data(), 48000, 0, 48000, 64);
    // Ten frames remain from 47990 to 47999, so the last one read has index 9. The hand-over count
    // stays at 16 because the lead-in never finished.
    EXPECT_EQ(st.endIndex, 9);
    EXPECT_EQ(st.handOverReads, 0);
    EXPECT_EQ(late.crossfadeLeft, 16);
}

// A voice whose read position lies before the sample's first frame has not
// started: it is silent there (not the first frame held), rises from silence
// across the start and from then on reads the sample as a voice started there.
TEST(SampleVoicePlain, PositionsBeforeTheStartAreSilent)
{
    struct Case {
        const char* what;
        double start;
        double step;
        std::int64_t windowStart;  // a window into a longer sample starts at 0 here
    };
    const Case cases[] = {
        {"far before", -100.0, 1.0, 0},
        {"a fraction before, unit step", -37.5, 1.0, 0},
        {"decimating", -80.25, 2.0, 0},
        {"slower than the sample", -20.0, 0.5, 0},
    };
    const std::vector<float> data = ramp(400);  // its first frame is 0.1, not 0
    for (const Case& c : cases) {
        SampleVoice v = plainVoice(c.start, c.step);
        const Out out = render(v, data, data, 200, c.windowStart);
        // Up to this position the output must be exactly 0. The reach grows with the step once
        // that exceeds 1: -18 for steps 0.5 and 1, -34 for step 2. Between this bound and 0 the
        // voice is rising, and the loop checks only that the channels agree.
        const double silent = -(16.0 * std::max(1.0, c.step) + 2.0);
        for (std::int32_t k = 0; k < 200; ++k) {
            const double at = c.start + c.step * k;
            ReadCursor cur{at, c.step, 0};
            if (at <= silent) {
                ASSERT_EQ(out.left[static_cast<std::size_t>(k)], 0.0f) << c.what << " frame " << k;
            } else if (at >= 0.0) {
                ASSERT_EQ(out.left[static_cast<std::size_t>(k)], interpolatedRead(cur, data.data(), 400))
                    << c.what << " frame " << k;
            }
            ASSERT_EQ(out.left[static_cast<std::size_t>(k)], out.right[static_cast<std::size_t>(k)]) << c.what;
        }
    }

    // A constant sample rises from 0 to 1 across its start: half-way at half a
    // frame before it, 1 half a frame after it.
    const std::vector<float> one(100, 1.0f);
    // Starting at -40.5 puts frame 40 half a frame before the sample's start and frame 41 half a
    // frame after it.
    SampleVoice v = plainVoice(-40.5, 1.0);
    const Out out = render(v, one, one, 60);
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_NEAR(out.left[40], 0.5f, 1e-4f);
    EXPECT_NEAR(out.left[41], 1.0f, 1e-5f);
    // Interpolating across the jump from silence to 1 may ripple before the start, so these frames
    // are bounded and not required to be 0.
    for (std::size_t k = 1; k < 40; ++k)
        EXPECT_LE(std::fabs(out.left[k]), 0.2f) << k;
}

}  // namespace
}  // namespace kv6::render
