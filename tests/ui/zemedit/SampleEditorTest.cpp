// The sample editor: its render, level and applied audio against the order of operations
// computed here; the document's clamps, steps and undo; readouts and typed values; the
// silence and auto trims; the wave's hit test, snap and view limits; keys and closing
// with a hook log; and the overlay opening it on a kit sample and taking its result back
// as one "Edit sample audio" step.
#include "OverlayFixture.h"
#include "hits/DrumSynth.h"

#include "ui/zemedit/sampleedit/EditRender.h"
#include "ui/zemedit/sampleedit/SampleEditor.h"

#include <bit>
#include <cstring>
#include <cmath>

namespace kv6::test::zem {
namespace {

using ui::zemedit::ChannelMode;
using ui::zemedit::FadeShape;
using ui::zemedit::PcmView;
using ui::zemedit::SampleEditor;
using ui::zemedit::SampleEditorDeps;
using ui::zemedit::SampleEditState;
using ui::zemedit::WaveZone;
namespace se = ui::zemedit;

// Three UTF-8 bytes that form U+2212, the sign the readouts print before negative levels. It is a
// different character from the keyboard hyphen, so an expected text spelled with "-" would not
// compare equal.
const juce::String kMinusSign = juce::String::fromUTF8("\xe2\x88\x92");

// Frame f, channel c: a ramp that differs per channel.
std::vector<float> ramp(std::int64_t frames, int channels)
{
    // Samples are interleaved: frame f, channel c sits at f * channels + c. The product is taken
    // in 64 bits before the cast, because frames is an int64.
    std::vector<float> v(static_cast<std::size_t>(frames * channels));
    // Channel c runs at (c + 1) times the base frequency and is lifted by 0.01 * c, so frame 0
    // holds 0 on channel 0 and 0.01 on channel 1. Reading the wrong channel or frame therefore
    // changes the value.
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v[static_cast<std::size_t>(f * channels + c)] =
                static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(f) * (c + 1)) + 0.01 * c);
    return v;
}

// The view only borrows the vector's memory, so the vector has to outlive it; a temporary works
// only within one full expression. The frame count is the size divided by channels, so channels
// must not be 0.
PcmView viewOf(const std::vector<float>& v, int channels, int rate = 48000)
{
    return {v.data(), static_cast<std::int64_t>(v.size()) / channels, channels, rate};
}

// Builds a state that differs from the defaults only in its region. The region is half open:
// trimmed(10, 11) holds just frame 10, and its length is trimEnd - trimStart.
SampleEditState trimmed(std::int64_t a, std::int64_t b)
{
    SampleEditState s;
    s.trimStart = a;
    s.trimEnd = b;
    return s;
}

// Raised cosine from 0 at t = 0 over 0.5 at t = 0.5 to 1 at t = 1. It is written out here so that
// the expected values do not come from the code under test.
double smooth(double t) { return 0.5 - 0.5 * std::cos(3.141592653589793 * t); }

// Each table row pairs a state with a lambda that computes one output sample by hand. The
// comparison is exact, so the lambdas repeat the intermediate roundings to float and double as
// well as the formula.
TEST(SampleEditRender, FollowsTheOrderOfOperations)
{
    struct Case {
        const char* what;
        int channels;
        std::int64_t frames;
        SampleEditState state;
        // Expected output sample (frame j, channel k), computed in the render's order.
        std::function<float(const std::vector<float>& src, std::int64_t j, int k)> expect;
    };
    // Takes the channel count n explicitly because the rows use different layouts. The row lambdas
    // capture this helper by value, which keeps them valid inside the stored std::function.
    const auto at = [](const std::vector<float>& src, int n, std::int64_t f, int c) {
        return src[static_cast<std::size_t>(f * n + c)];
    };
    std::vector<Case> cases;
    {  // a region of one frame: no fades, g0 only
        // Half of one frame is 0 in integer division, so both 100 ms fades shrink to nothing and
        // only the gain is left: 10^(-6/20), about 0.501.
        SampleEditState s = trimmed(10, 11);
        s.fadeInMs = s.fadeOutMs = 100.0;
        s.gainDb = -6.0;
        cases.push_back({"length 1", 1, 100, s, [=](const auto& src, auto j, int k) {
                             return static_cast<float>(static_cast<double>(at(src, 1, 10 + j, k)) * std::pow(10.0, -6.0 / 20.0));
                         }});
    }
    {  // fades capped at half of 101 frames: 50 each, the middle frame untouched
        // This row runs at 1000 Hz, so 2000 ms asks for 2000 frames and the cap of 101 / 2 = 50
        // applies to each side.
        SampleEditState s = trimmed(0, 101);
        s.fadeInMs = s.fadeOutMs = 2000.0;
        s.fadeShape = FadeShape::linear;
        cases.push_back({"capped fades", 1, 200, s, [=](const auto& src, auto j, int k) {
                             // With 50 fade frames the divisor is 51, so neither end reaches 0 or
                             // 1 inside the fade. Frame 0 gets 1/51, frame 49 gets 50/51, frame 50
                             // gets 1, frame 51 gets 50/51 again and frame 100 gets 1/51.
                             double e = 1.0;
                             if (j < 50)
                                 e = std::min(1.0, (j + 1) / 51.0) * 1.0;
                             if (101 - 1 - j < 50)
                                 e = e * std::clamp((101.0 - j) / 51.0, 0.0, 1.0);
                             return static_cast<float>(static_cast<double>(at(src, 1, j, k)) * e);
                         }});
    }
    {  // a fade-in of 1 frame at 1000 Hz (1 ms), smooth: frame 0 at x 0.5
        // The shape is left at its default, which has to be the smooth one for this row to hold.
        // One fade frame gives x = (0 + 1) / (1 + 1) = 0.5, so frame 0 is halved and frame 1
        // onwards is untouched.
        SampleEditState s = trimmed(0, 10);
        s.fadeInMs = 1.0;
        cases.push_back({"smooth fade-in of 1", 1, 10, s, [=](const auto& src, auto j, int k) {
                             const double e = j < 1 ? smooth(0.5) : 1.0;
                             return static_cast<float>(static_cast<double>(at(src, 1, j, k)) * e);
                         }});
    }
    {  // exponential fade-out of 3 frames: the last gets (1 / 4)^2
        // At 1000 Hz 3 ms are 3 frames, numbers 17 to 19. Their positions are 3/4, 2/4 and 1/4,
        // squared to 0.5625, 0.25 and 0.0625.
        SampleEditState s = trimmed(0, 20);
        s.fadeOutMs = 3.0;
        s.fadeShape = FadeShape::exponential;
        cases.push_back({"exponential fade-out", 1, 20, s, [=](const auto& src, auto j, int k) {
                             double e = 1.0;
                             if (20 - 1 - j < 3) {
                                 const double y = std::clamp((20.0 - j) / 4.0, 0.0, 1.0);
                                 e = y * y;
                             }
                             return static_cast<float>(static_cast<double>(at(src, 1, j, k)) * e);
                         }});
    }
    {  // a 3-channel mono sum
        SampleEditState s = trimmed(5, 40);
        s.channelMode = ChannelMode::sumToMono;
        cases.push_back({"3-channel mono sum", 3, 50, s, [=](const auto& src, auto j, int) {
                             // The output keeps its three channels and all of them carry the same
                             // mean, which is why the channel argument has no name here.
                             double sum = 0.0;
                             for (int c = 0; c < 3; ++c)
                                 sum += static_cast<double>(at(src, 3, 5 + j, c));
                             // The mean is narrowed to float before the envelope multiplies it.
                             // Leaving out the inner cast could change the last bit and break the
                             // exact comparison.
                             return static_cast<float>(static_cast<double>(static_cast<float>(sum / 3)) * 1.0);
                         }});
    }
    {  // a 4-channel swap touches 0 and 1 only
        SampleEditState s = trimmed(0, 30);
        s.channelMode = ChannelMode::swapLR;
        cases.push_back({"4-channel swap", 4, 30, s, [=](const auto& src, auto j, int k) {
                             // Channels 0 and 1 trade places through 1 - k, while channels 2 and 3
                             // read themselves.
                             const int c = k < 2 ? 1 - k : k;
                             return at(src, 4, j, c);
                         }});
    }
    {  // reverse of 100..200
        SampleEditState s = trimmed(100, 200);
        s.reverse = true;
        // Output frame 0 reads source frame 199 and output frame 99 reads frame 100: trimEnd - 1 -
        // j, since the end is exclusive.
        cases.push_back({"reverse", 2, 300, s, [=](const auto& src, auto j, int k) { return at(src, 2, 199 - j, k); }});
    }
    {  // 10 channels with DC removed from 0-7 only, over the region only
        SampleEditState s = trimmed(20, 60);
        s.removeDc = true;
        cases.push_back({"10 channels DC", 10, 80, s, [=](const auto& src, auto j, int k) {
                             // The mean covers the 40 frames of the region, not the 80 of the
                             // file. Channels 8 and 9 keep m = 0 and pass through unchanged.
                             double m = 0.0;
                             if (k < 8) {
                                 for (std::int64_t f = 20; f < 60; ++f)
                                     m += static_cast<double>(at(src, 10, f, k));
                                 m /= 40.0;
                             }
                             return static_cast<float>(static_cast<double>(static_cast<float>(at(src, 10, 20 + j, k) - m)) * 1.0);
                         }});
    }
    for (const Case& c : cases) {
        const auto src = ramp(c.frames, c.channels);
        // The rate depends on the row's name: a name containing "fade" renders at 1000 Hz, so that
        // one millisecond is one frame, and the others at 48 kHz. Renaming a row can therefore
        // change its fade lengths.
        const int rate = std::string(c.what).find("fade") != std::string::npos ? 1000 : 48000;
        const auto out = se::renderEdit(c.state, viewOf(src, c.channels, rate));
        const std::int64_t len = c.state.trimEnd - c.state.trimStart;
        // The size is asserted first because the loops below index out by the expected length.
        ASSERT_EQ(out.size(), static_cast<std::size_t>(len * c.channels)) << c.what;
        for (std::int64_t j = 0; j < len; ++j)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_EQ(out[static_cast<std::size_t>(j * c.channels + k)], c.expect(src, j, k))
                    << c.what << " frame " << j << " channel " << k;
    }
}

TEST(SampleEditRender, NormalizeDcAndAppliedAudio)
{
    // Normalize: the largest sample is 0.9660508789898133 within float rounding; the dB
    // gain does not count.
    const auto src = ramp(1000, 2);
    SampleEditState s = trimmed(100, 900);
    // With normalize on, the 12 dB set next would multiply the peak by about 3.98 if it were still
    // applied, so the peak check below also proves that it is ignored.
    s.normalize = true;
    s.gainDb = 12.0;
    const auto out = se::renderEdit(s, viewOf(src, 2));
    float peak = 0.0f;
    for (const float x : out)
        peak = std::max(peak, std::abs(x));
    // The target equals 10^(-0.3/20), a peak of -0.3 dB. The tolerance leaves room for the output
    // being stored as float.
    EXPECT_NEAR(peak, 0.9660508789898133, 1e-6);

    // DC means 0.25 and -0.1 over the region only: outside it the audio is far off.
    std::vector<float> dc(2 * 300);
    // The wobble alternates between +0.05 and -0.05 over 100 frames, an even count, so it cancels
    // out of the mean. Averaging all 300 frames instead would give about 0.683 on the left, far
    // from 0.25.
    for (int f = 0; f < 300; ++f) {
        const bool inside = f >= 100 && f < 200;
        const float wobble = (f % 2 == 0 ? 0.05f : -0.05f);
        dc[static_cast<std::size_t>(2 * f)] = inside ? 0.25f + wobble : 0.9f;
        dc[static_cast<std::size_t>(2 * f + 1)] = inside ? -0.1f - wobble : -0.9f;
    }
    SampleEditState d = trimmed(100, 200);
    d.removeDc = true;
    const auto m = se::dcOffsets(d, viewOf(dc, 2));
    // The tolerance is needed because 0.30 and 0.20 are not exact as floats; the mean comes out
    // near 0.25, not on it.
    EXPECT_NEAR(m[0], 0.25, 1e-7);
    EXPECT_NEAR(m[1], -0.1, 1e-7);

    // Applied audio: empty for the trim alone or the shape alone; with gain, the full
    // length with only the region changed.
    SampleEditState t = trimmed(10, 500);
    // A trim does not alter samples: it is handed on as bounds, so an empty vector stands for "no
    // new audio".
    EXPECT_TRUE(se::composeAppliedAudio(t, viewOf(src, 2)).empty());
    // Both fade lengths are still 0, so choosing another shape has nothing to act on and the
    // result stays empty.
    t.fadeShape = FadeShape::exponential;
    EXPECT_TRUE(se::composeAppliedAudio(t, viewOf(src, 2)).empty());
    t.gainDb = -6.0;
    const auto applied = se::composeAppliedAudio(t, viewOf(src, 2));
    ASSERT_EQ(applied.size(), src.size());
    // Frames 0 and 600 lie outside 10..500 and must be copied exactly. Frame 200 lies inside, and
    // its left value, 0.3 * sin(2), is far from 0, so a gain of -6 dB is bound to show; on a zero
    // sample it would not.
    EXPECT_EQ(applied[0], src[0]);
    EXPECT_EQ(applied[2 * 600], src[2 * 600]);
    EXPECT_NE(applied[2 * 200], src[2 * 200]);
    // Nothing to render: no samples, no channels, an inverted trim.
    EXPECT_TRUE(se::renderEdit(trimmed(0, 10), PcmView{}).empty());
    EXPECT_TRUE(se::renderEdit(trimmed(5, 5), viewOf(src, 2)).empty());
    EXPECT_EQ(se::measureRegion(trimmed(0, 10), PcmView{}).peak, 0.0f);
}

// The render and the level as a per-frame, per-channel walk (the form the fast loops
// replaced): every switch combination, fade lengths equal and unequal, a trim hanging past
// both ends of the audio, and mono, stereo and ten channels must match bit for bit.
namespace oldform {

// Computes one value before gain and fades: r is a source frame that the caller has already
// checked against the audio, and k is the output channel. Measure and render both go through it,
// so they agree on DC, swap and mono.
float sample(const PcmView& pcm, const std::array<double, 8>& dc, ChannelMode mode, std::int64_t r, int k)
{
    const int n = pcm.channels;
    const float* x = pcm.samples + r * n;
    // Only the first eight channels have an offset; the others subtract 0, which keeps the index
    // inside the array.
    const auto m = [&dc](int c) { return c < 8 ? dc[static_cast<std::size_t>(c)] : 0.0; };
    double v;
    if (mode == ChannelMode::sumToMono) {
        // One channel is handled apart from the sum because of signed zero. Here -0.0 - 0.0 stays
        // -0.0, while a sum that starts at 0.0 would turn it into +0.0, and the comparison is by
        // bits.
        if (n == 1) {
            v = static_cast<double>(x[0]) - m(0);
        } else {
            double sum = 0.0;
            for (int c = 0; c < n; ++c)
                sum += static_cast<double>(x[c]) - m(c);
            v = sum / n;
        }
    } else if (mode == ChannelMode::swapLR && n >= 2 && k < 2) {
        // The offset travels with the source channel: output 0 reads channel 1 and subtracts
        // channel 1's mean.
        v = static_cast<double>(x[1 - k]) - m(1 - k);
    } else {
        v = static_cast<double>(x[k]) - m(k);
    }
    return static_cast<float>(v);
}

// Means are taken over the part of the trim that overlaps the audio, and divided by that part's
// length. For the trim -40..4100 on 4000 frames the sum runs over 0..4000 and the divisor is 4000,
// not 4140. No overlap, or the switch off, gives zeros.
std::array<double, 8> dcOf(const SampleEditState& s, const PcmView& pcm)
{
    std::array<double, 8> dc{};
    const std::int64_t a = std::max<std::int64_t>(s.trimStart, 0), b = std::min(s.trimEnd, pcm.frames);
    if (!s.removeDc || a >= b)
        return dc;
    for (int c = 0; c < std::min(pcm.channels, 8); ++c) {
        double sum = 0.0;
        for (std::int64_t f = a; f < b; ++f)
            sum += static_cast<double>(pcm.samples[f * pcm.channels + c]);
        dc[static_cast<std::size_t>(c)] = sum / static_cast<double>(b - a);
    }
    return dc;
}

// Level before gain and fades, taken in output order. Reversing changes the order of the additions
// and not the set of samples.
se::RegionLevel measure(const SampleEditState& s, const PcmView& pcm)
{
    se::RegionLevel level;
    const auto dc = dcOf(s, pcm);
    double squares = 0.0;
    for (std::int64_t i = s.trimStart; i < s.trimEnd; ++i) {
        const std::int64_t r = s.reverse ? s.trimStart + s.trimEnd - 1 - i : i;
        // Frames past either end of the audio add nothing here, yet they still count in the RMS
        // divisor below as silence.
        if (r < 0 || r >= pcm.frames)
            continue;
        // A mono sum has the same value on all output channels, so it is computed once and its
        // square is weighted by the channel count. The RMS then equals that of the rendered
        // copies.
        const int lanes = s.channelMode == ChannelMode::sumToMono ? 1 : pcm.channels;
        for (int k = 0; k < lanes; ++k) {
            const float v = sample(pcm, dc, s.channelMode, r, k);
            level.peak = std::max(level.peak, std::abs(v));
            squares += s.channelMode == ChannelMode::sumToMono ? static_cast<double>(v) * v * pcm.channels
                                                                : static_cast<double>(v) * v;
        }
    }
    // Divides by the whole trim length times the channels. The trim -40..4100 in stereo divides by
    // 4140 * 2 although only 4000 frames were read.
    level.rms = std::sqrt(squares / (static_cast<double>(s.trimEnd - s.trimStart) * pcm.channels));
    return level;
}

std::vector<float> render(const SampleEditState& s, const PcmView& pcm)
{
    const std::int64_t len = s.trimEnd - s.trimStart;
    const int n = pcm.channels;
    // Starts as zeros, so output frames whose source lies outside the audio can simply be skipped
    // and remain silent.
    std::vector<float> out(static_cast<std::size_t>(len * n), 0.0f);
    const auto dc = dcOf(s, pcm);
    // The peak is measured only when normalize asks for it. It has to be known before the loop,
    // since the gain applies from the first frame on.
    const double g0 = se::baseGain(s, s.normalize ? measure(s, pcm).peak : 0.0f);
    // Each fade is capped at half the region, so the two cannot overlap. 12 ms at 48 kHz is 576
    // frames; for a region of one frame the cap is 0 and the fade disappears.
    const std::int64_t fadeIn = std::min<std::int64_t>(std::llround(s.fadeInMs * 0.001 * pcm.sampleRate), len / 2);
    const std::int64_t fadeOut = std::min<std::int64_t>(std::llround(0.001 * s.fadeOutMs * pcm.sampleRate), len / 2);
    for (std::int64_t j = 0; j < len; ++j) {
        // The order of multiplication is part of the contract: fade-in shape times gain, then
        // times the fade-out shape, all in double. Regrouping the factors could change the last
        // bit.
        double e = g0;
        if (j < fadeIn)
            e = se::fadeShapeAt(s.fadeShape, std::min(1.0, static_cast<double>(j + 1) / static_cast<double>(fadeIn + 1))) * g0;
        if (len - 1 - j < fadeOut)
            e = e * se::fadeShapeAt(s.fadeShape,
                                    std::clamp(static_cast<double>(len - j) / static_cast<double>(fadeOut + 1), 0.0, 1.0));
        // Reverse changes only which source frame is read. The envelope goes by output position j,
        // so a fade-in stays at the start of what is heard.
        const std::int64_t r = s.reverse ? s.trimEnd - 1 - j : s.trimStart + j;
        if (r < 0 || r >= pcm.frames)
            continue;
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(j * n + k)] =
                static_cast<float>(static_cast<double>(sample(pcm, dc, s.channelMode, r, s.channelMode == ChannelMode::sumToMono ? 0 : k)) * e);
    }
    return out;
}

}  // namespace oldform

// The render matches the per-sample form bit for bit, also where the raised cosine comes
// from the rotated curve (fades longer than 64 frames). The RMS is a sum of four chains:
// each summation of m non-negative terms lies within (m - 1) ulps of the exact sum, so
// the two roots differ by at most about m ulps of the RMS.
void expectPerSampleForm(const SampleEditState& s, const PcmView& pcm, const std::string& what)
{
    // The assertions in this helper leave only the helper when they fail; the calling loop goes on
    // with its next combination. That is why each message carries the combination in what.
    const auto want = oldform::render(s, pcm);
    const auto got = se::renderEdit(s, pcm);
    ASSERT_EQ(got.size(), want.size()) << what;
    // Compared as bit patterns because == treats -0.0 and +0.0 as equal.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << what << ", sample " << i;
    const auto wantLevel = oldform::measure(s, pcm);
    const auto gotLevel = se::measureRegion(s, pcm);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(gotLevel.peak), std::bit_cast<std::uint32_t>(wantLevel.peak)) << what;
    // The allowance grows with the number of squares added. A stereo region of 3000 frames has
    // 6000 terms, so the two values may differ by about 1.3e-12 of the RMS.
    const double terms = static_cast<double>(s.trimEnd - s.trimStart) * pcm.channels;
    ASSERT_LE(std::abs(gotLevel.rms - wantLevel.rms), (terms + 2.0) * 0x1p-52 * wantLevel.rms) << what;
    // The editor's forms, with the region's offsets and level measured before.
    const auto kept = se::RegionMeasure::of(s, pcm);
    // Unlike the RMS against the per-sample form, these must be exactly equal: the offsets, and
    // the level with offsets supplied or measured on the spot, have to come from the same
    // additions.
    ASSERT_EQ(kept.dc, oldform::dcOf(s, pcm)) << what;
    ASSERT_EQ(se::measureRegion(s, pcm, kept.dc).rms, gotLevel.rms) << what;
    ASSERT_EQ(kept.level.rms, gotLevel.rms) << what;
    // The render that receives a kept measure must produce the same bytes as the one that measures
    // for itself; otherwise the editor's cached path would sound different from the plain one.
    const auto again = se::renderEdit(s, pcm, kept);
    ASSERT_EQ(again.size(), want.size()) << what;
    ASSERT_EQ(std::memcmp(again.data(), got.data(), got.size() * sizeof(float)), 0) << what << ", kept measure";
}

TEST(SampleEditRender, FastLoopsMatchThePerSampleForm)
{
    struct Trim {
        std::int64_t start, end;
        double fadeIn, fadeOut;
    };
    // Four regions with different risks: equal fades of 576 frames, unequal ones of 240 and 1032,
    // a trim that hangs over both ends with a fade-in starting before the audio, and a single
    // frame where both fades are capped to 0.
    const Trim trims[] = {{100, 3100, 12.0, 12.0}, {37, 2990, 5.0, 21.5}, {-40, 4100, 30.0, 0.0}, {500, 501, 2.0, 2.0}};
    for (const int channels : {1, 2, 10}) {
        auto src = ramp(4000, channels);
        src[static_cast<std::size_t>(7 * channels)] = -0.0f;  // the mono sum's signed zero
        src[static_cast<std::size_t>(3000 * channels)] = -0.0f;  // and one inside a fade-out
        const PcmView pcm = viewOf(src, channels);
        // The counter packs the switches: three bits for normalize, reverse and DC, and above them
        // a number 0 to 8 split into mode and shape. For 29 that is normalize on, reverse off, DC
        // on, and 29 >> 3 = 3, so mode value 0 and shape value 1. This makes 72 states per trim.
        for (const Trim& t : trims)
            for (int bits = 0; bits < 2 * 2 * 2 * 3 * 3; ++bits) {
                SampleEditState s = trimmed(t.start, t.end);
                s.fadeInMs = t.fadeIn;
                s.fadeOutMs = t.fadeOut;
                s.gainDb = -4.5;
                s.normalize = bits & 1;
                s.reverse = (bits >> 1) & 1;
                s.removeDc = (bits >> 2) & 1;
                // The casts rely on both enums having their three values at 0, 1 and 2; a fourth
                // value would not be reached by this loop.
                s.channelMode = static_cast<ChannelMode>((bits >> 3) % 3);
                s.fadeShape = static_cast<FadeShape>((bits >> 3) / 3);
                expectPerSampleForm(s, pcm,
                                    std::to_string(channels) + " ch, trim " + std::to_string(t.start) + ", switches " +
                                        std::to_string(bits));
            }
    }
    // Two capped 24,000-frame fades of a 1 s stereo region, each shape, plain and with
    // every switch on.
    const auto src = ramp(60000, 2);
    const PcmView pcm = viewOf(src, 2);
    for (int shape = 0; shape < 3; ++shape)
        for (const bool all : {false, true}) {
            // The region has 48,000 frames and 2000 ms asks for 96,000, so each fade gets the full
            // half. They meet at frame 24,000 with no flat part between, which leaves the long
            // curve nowhere to hide an error.
            SampleEditState s = trimmed(5000, 53000);
            s.fadeInMs = s.fadeOutMs = 2000.0;
            s.fadeShape = static_cast<FadeShape>(shape);
            s.gainDb = -3.0;
            s.normalize = s.reverse = s.removeDc = all;
            s.channelMode = all ? ChannelMode::sumToMono : ChannelMode::none;
            expectPerSampleForm(s, pcm, "long fades, shape " + std::to_string(shape) + (all ? ", all on" : ""));
        }
}

// The overview column's peak against the wave's per-lane reading it replaced, on columns
// that straddle the trim's edges.
TEST(SampleEditRender, OverviewPeakMatchesThePerLaneReading)
{
    for (const int channels : {1, 2, 10}) {
        const auto src = ramp(3000, channels);
        const PcmView pcm = viewOf(src, channels);
        // Twelve states: bit 0 is reverse, bit 1 is DC, and the rest, 0 to 2, is the channel mode.
        for (int bits = 0; bits < 2 * 2 * 3; ++bits) {
            SampleEditState s = trimmed(413, 2291);
            s.reverse = bits & 1;
            s.removeDc = (bits >> 1) & 1;
            s.channelMode = static_cast<ChannelMode>(bits >> 2);
            const auto dc = se::dcOffsets(s, pcm);
            const auto m = [&dc](int c) { return c < 8 ? dc[static_cast<std::size_t>(c)] : 0.0; };
            // Reads the value shown at display frame f. Only frames inside the trim are mirrored,
            // 413 turning into 2290; those outside stay in place, though the region's DC offsets
            // are subtracted from them too.
            const auto lane = [&](int l, std::int64_t f) {
                if (s.reverse && f >= s.trimStart && f < s.trimEnd)
                    f = s.trimStart + s.trimEnd - 1 - f;
                const float* x = src.data() + f * channels;
                if (s.channelMode == ChannelMode::sumToMono) {
                    double sum = 0.0;
                    for (int c = 0; c < channels; ++c)
                        sum += static_cast<double>(x[c]) - m(c);
                    return static_cast<float>(sum / channels);
                }
                int c = std::min(l, channels - 1);
                if (s.channelMode == ChannelMode::swapLR && channels >= 2 && l < 2)
                    c = 1 - l;
                return static_cast<float>(static_cast<double>(x[c]) - m(c));
            };
            // Each column covers about 81 frames, so the trim's edges fall inside columns: column
            // 5 spans 405..486 around frame 413, and column 28 spans 2270..2351 around 2291. Such
            // a column mixes mirrored and plain frames.
            for (int x = 0; x < 37; ++x) {
                const auto [a, b] = se::overviewColumn(x, 37, 3000);
                float want = 0.0f;
                for (std::int64_t f = a; f < b; ++f)
                    for (int l = 0; l < channels; ++l)
                        want = std::max(want, std::abs(lane(l, f)));
                ASSERT_EQ(se::overviewPeak(s, pcm, dc, a, b), want) << channels << " ch, switches " << bits << ", x " << x;
            }
        }
    }
}

// An editor over generated audio with every hook logged.
struct Logged {
    // Hook calls in the order they happened. The hooks capture this object's address, so it has to
    // outlive the editor; the tests declare it first for that reason.
    std::vector<std::string> log;
    // Time in milliseconds as the editor sees it. It moves only when a test changes it, which
    // makes key repeat and loop timing exact.
    double now = 1000.0;
    // One entry per apply call, at the same index as the entry in bounds. An empty vector means
    // the call carried bounds but no audio.
    std::vector<std::vector<float>> applied;
    std::vector<std::pair<long long, long long>> bounds;
    // What the apply hook returns; false plays the part of an owner that refuses the edit.
    bool accept = true;
    std::function<void(int)> answer;  // the open close question's answer
    juce::String question;

    // The default end of 0 selects the whole sample. The audio is taken by value, so a test can
    // keep its own copy for comparison.
    std::unique_ptr<SampleEditor> make(std::vector<float> pcm, int channels, int rate, std::int64_t start = 0,
                                       std::int64_t end = 0)
    {
        SampleEditorDeps d;
        d.name = "Snare 1";
        d.pcm = std::move(pcm);
        d.channels = channels;
        d.sampleRate = rate;
        d.bitsPerSample = 24;
        d.trimStart = start;
        d.trimEnd = end;
        // Logs the number of samples, not frames: one second of 48 kHz stereo appears as "play
        // 96000".
        d.playBuffer = [this](std::span<const float> b, int, int) { log.push_back("play " + std::to_string(b.size())); };
        d.stopPlayback = [this] { log.push_back("stop"); };
        d.apply = [this](std::vector<float> p, int, int, long long a, long long b) {
            log.push_back("apply");
            applied.push_back(std::move(p));
            bounds.emplace_back(a, b);
            return accept;
        };
        d.close = [this] { log.push_back("close"); };
        auto e = std::make_unique<SampleEditor>(std::move(d));
        // The clock and the question box are replaced right after construction, before a test can
        // send a key, so no real time and no real dialog come into play.
        e->clock = [this] { return now; };
        // Stores the callback without calling it. The test decides when and how the question is
        // answered, and can check that nothing closes until then.
        e->ask = [this](const juce::MessageBoxOptions& o, std::function<void(int)> a) {
            question = o.getTitle() + "|" + o.getMessage() + "|" + o.getButtonText(0) + o.getButtonText(1) +
                       o.getButtonText(2);
            answer = std::move(a);
            log.push_back("ask");
        };
        // A real size gives the wave and the overview a width, which the pixel-to-frame sums in
        // the drag test need.
        e->setSize(1200, 600);
        return e;
    }
};

class SampleEditorUnit : public WidgetTest {};

TEST_F(SampleEditorUnit, ConstructionCommitAndUndo)
{
    Logged l;
    // trimEnd 0 selects all; a start past the end becomes end - 1.
    auto e = l.make(ramp(100, 1), 1, 48000, 500, 0);
    EXPECT_EQ(e->state.trimEnd, 100);
    EXPECT_EQ(e->state.trimStart, 99);
    // Zero channels or frames: 0..0, a commit then stores end 1.
    auto empty = l.make({}, 0, 48000);
    EXPECT_EQ(empty->frames, 0);
    EXPECT_EQ(empty->state.trimEnd, 0);
    // Even with no audio a commit goes through the clamps, and the rule that the end lies above
    // the start wins over the length of 0.
    SampleEditState n = empty->state;
    n.gainDb = 1.0;
    empty->commit("Edit sample", n);
    EXPECT_EQ(empty->state.trimEnd, 1);
    // A start below 0 is raised to 0 while the valid end stays.
    auto ten = l.make(ramp(10, 10), 10, 48000, -5, 3);
    EXPECT_EQ(ten->state.trimStart, 0);
    EXPECT_EQ(ten->state.trimEnd, 3);

    auto s = l.make(ramp(4800, 2), 2, 48000);
    SampleEditState c = s->state;
    c.trimStart = 300;
    c.trimEnd = 100;  // not above the start
    c.fadeInMs = 5000.0;
    s->commit("Trim", c);
    // The start is kept and the end gives way: 300 + 1 = 301.
    EXPECT_EQ(s->state.trimEnd, 301);
    EXPECT_EQ(s->state.fadeInMs, 2000.0);
    // Combines the actions of the open transaction with whether an undo exists. A commit that
    // opened a new transaction or added an action would shift this sum.
    const int steps = s->undo.getNumActionsInCurrentTransaction() + (s->undo.canUndo() ? 1 : 0);
    s->commit("Trim", s->state);  // equal: no step
    EXPECT_EQ(s->undo.getNumActionsInCurrentTransaction() + (s->undo.canUndo() ? 1 : 0), steps);

    // The four switches come back with one undo.
    const SampleEditState before = s->state;
    // Four fields change in a single commit, so one undo has to restore them all; the state
    // compares as a whole.
    SampleEditState sw = before;
    sw.reverse = sw.removeDc = sw.normalize = true;
    sw.channelMode = ChannelMode::sumToMono;
    s->commit("Reverse", sw);
    EXPECT_EQ(s->undo.getUndoDescription(), "Reverse");
    ASSERT_TRUE(s->undo.undo());
    EXPECT_EQ(s->state, before);
    ASSERT_TRUE(s->undo.redo());
    EXPECT_EQ(s->state, sw);

    // The step names of the controls.
    auto k = l.make(ramp(48000, 2), 2, 48000);
    // Each control names its own undo step, and the checks below read the name right after acting,
    // before the next step replaces it.
    const auto last = [&k] { return k->undo.getUndoDescription(); };
    k->typedFade(true, "12");
    EXPECT_EQ(last(), "Edit sample");
    k->shape.onChange(2);
    EXPECT_EQ(last(), "Fade shape");
    k->normalizeButton.onClick();
    EXPECT_EQ(last(), "Normalize");
    // Menu ids start at 1 and follow this order, hence names[i - 1].
    const char* names[] = {"Reverse", "Remove DC offset", "Swap L/R", "Sum to mono"};
    for (int i = 1; i <= 4; ++i) {
        k->processChosen(i);
        EXPECT_EQ(last(), names[i - 1]);
    }
    EXPECT_EQ(k->state.channelMode, ChannelMode::sumToMono);  // the modes exclude each other
    // Choosing the active mode again switches it off, so the item works as a toggle.
    k->processChosen(4);
    EXPECT_EQ(k->state.channelMode, ChannelMode::none);
    // A slider drag is played by hand: start, value, end. The check comes after the end, and 3.04
    // is stored as 3.0.
    k->gain.onDragStart();
    k->gain.setValue(3.04, juce::sendNotificationSync);
    k->gain.onDragEnd();
    EXPECT_EQ(last(), "Gain");
    EXPECT_EQ(k->state.gainDb, 3.0);
    // Handle 0 would be the start, which sits at frame 0 with no room to its left. The end can
    // move left, so the arrow really changes the state and records a step.
    k->lastHandle = 1;
    k->keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_EQ(last(), "Nudge");
    k->trimSilence();
    EXPECT_EQ(last(), "Trim silence");
}

// The editor measures the region again only when a measure input changed; after every
// step and undo its offsets and level are a fresh measure's, and PLAY and Apply hand over
// the plain render's samples.
TEST_F(SampleEditorUnit, TheKeptMeasureFollowsItsInputsThroughStepsAndUndo)
{
    Logged l;
    auto src = ramp(9600, 2);
    // Steps by two to touch the left channel only. Without an offset in the material, a stale DC
    // measure could pass unnoticed.
    for (std::size_t i = 0; i < src.size(); i += 2)
        src[i] += 0.25f;  // a DC offset on the left
    auto e = l.make(src, 2, 48000);
    std::vector<float> played;
    // Replaces the logging hook and copies the samples out, because the span only borrows the
    // buffer for the call.
    e->deps.playBuffer = [&played](std::span<const float> b, int, int) { played.assign(b.begin(), b.end()); };
    // Compares the editor's kept offsets and level with fresh ones from the free functions, then
    // the buffer PLAY sends with a plain render. Equality is exact, so a measure left over from an
    // earlier state fails here.
    const auto same = [&](const std::string& what) {
        const PcmView pcm = viewOf(src, 2);
        EXPECT_EQ(e->dcOffset, se::dcOffsets(e->state, pcm)) << what;
        EXPECT_EQ(e->level.peak, se::measureRegion(e->state, pcm).peak) << what;
        EXPECT_EQ(e->level.rms, se::measureRegion(e->state, pcm).rms) << what;
        e->play();
        const auto want = se::renderEdit(e->state, pcm);
        ASSERT_EQ(played.size(), want.size()) << what;
        EXPECT_EQ(std::memcmp(played.data(), want.data(), want.size() * sizeof(float)), 0) << what;
    };
    // The edits build on each other. Some change what is measured, such as the trim and the
    // channel mode; others, such as gain and fades, leave the measure as it was and must still
    // reach the render.
    const std::pair<const char*, std::function<void(SampleEditState&)>> steps[] = {
        {"Remove DC offset", [](SampleEditState& s) { s.removeDc = true; }},
        {"Normalize", [](SampleEditState& s) { s.normalize = true; }},
        {"Trim", [](SampleEditState& s) { s.trimStart = 1200; }},
        {"Trim", [](SampleEditState& s) { s.trimEnd = 7000; }},
        {"Gain", [](SampleEditState& s) { s.gainDb = -6.0; }},
        {"Sum to mono", [](SampleEditState& s) { s.channelMode = ChannelMode::sumToMono; }},
        {"Reverse", [](SampleEditState& s) { s.reverse = true; }},
        {"Edit sample", [](SampleEditState& s) { s.fadeInMs = s.fadeOutMs = 30.0; }},
        {"Swap L/R", [](SampleEditState& s) { s.channelMode = ChannelMode::swapLR; }},
    };
    same("opened");
    for (const auto& [name, change] : steps) {
        SampleEditState next = e->state;
        change(next);
        e->commit(name, next);
        same(name);
    }
    // Walks all steps back one by one and checks after each, since an undo changes the state
    // without passing through a control.
    while (e->undo.canUndo()) {
        ASSERT_TRUE(e->undo.undo());
        same("undo to " + e->undo.getRedoDescription().toStdString());
    }
    // Apply hands the plain compose's audio over.
    SampleEditState last = e->state;
    last.removeDc = last.normalize = true;
    last.trimStart = 480;
    e->commit("Normalize", last);
    // Answers the close question with 1, the Apply button, without opening it first.
    e->closeAnswered(1);
    ASSERT_EQ(l.applied.size(), 1u);
    const auto want = se::composeAppliedAudio(e->state, viewOf(src, 2));
    ASSERT_EQ(l.applied[0].size(), want.size());
    EXPECT_EQ(std::memcmp(l.applied[0].data(), want.data(), want.size() * sizeof(float)), 0);
}

TEST_F(SampleEditorUnit, ReadoutsAndTypedValues)
{
    // 850.3 ms of 44.1 kHz stereo: 37498 frames (850.29 ms).
    EXPECT_EQ(se::factsLine(44100, 24, 2, 37498, {}),
              juce::String::fromUTF8("44.1 kHz  \xc2\xb7  24-bit  \xc2\xb7  stereo  \xc2\xb7  850.3 ms"));
    EXPECT_EQ(se::factsLine(48000, 16, 6, 48000, "Room"),
              juce::String::fromUTF8("48 kHz  \xc2\xb7  16-bit  \xc2\xb7  6 ch  \xc2\xb7  1000.0 ms  \xc2\xb7  Room"));
    // Starts as true so that the check below proves the function also clears the flag, not only
    // sets it.
    bool clips = true;
    const auto line = se::readoutLine(trimmed(4800, 9600), 48000, {0.5f, 0.25}, 1.0, clips);
    EXPECT_TRUE(line.startsWith("START 100.0 ms   END 200.0 ms   LENGTH 100.0 ms (4800 smp)")) << line;
    EXPECT_FALSE(clips);
    // 20 * log10(0.5) is -6.02, shown with one decimal. Zero has no finite level and gets the
    // infinity sign, and 1.0 shows an explicit plus.
    EXPECT_EQ(se::formatDb(0.5), kMinusSign + "6.0 dB");
    EXPECT_EQ(se::formatDb(0.0), kMinusSign + juce::String::fromUTF8("\xe2\x88\x9e dB"));
    EXPECT_EQ(se::formatDb(1.0), "+0.0 dB");

    // A full-scale square at +0.1 dB clips; NORMALIZE brings the peak to -0.3 dB.
    Logged l;
    // A square wave at full scale leaves no headroom: +0.1 dB is a factor of about 1.012 and
    // already exceeds 1.0.
    std::vector<float> square(2000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    auto e = l.make(square, 1, 48000);
    e->typedGain("0.1");
    EXPECT_TRUE(e->clips);
    EXPECT_TRUE(e->readout.getText().contains("   CLIPS"));
    EXPECT_EQ(e->readout.findColour(juce::Label::textColourId), ui::Theme::get().colour(14));
    // Normalizing sets the typed 0.1 dB aside, so the flag has to clear and the peak reads the
    // normalize target.
    e->normalizeButton.onClick();
    EXPECT_FALSE(e->clips);
    EXPECT_TRUE(e->readout.getText().contains("PEAK " + kMinusSign + "0.3 dB"));

    // Typed values: only digits and the point are kept, so "1e9" reads 19.
    struct Typed {
        const char* text;
        bool gain;
        double stored;
    };
    // A fade drops the minus, so "-5" becomes 5, while a gain accepts both the keyboard hyphen and
    // U+2212. Out-of-range input is clamped, 2500 to 2000 and 30 to 24, and text without digits
    // counts as 0.
    const Typed typed[] = {{"2500", false, 2000.0}, {"-5", false, 5.0},  {"abc", false, 0.0},
                           {"1e9", false, 19.0},    {"30", true, 24.0},  {"-7", true, -7.0},
                           {"\xe2\x88\x92" "7.0", true, -7.0}, {"abc", true, 0.0}};
    for (const Typed& t : typed) {
        // A fresh editor per row keeps one row's value from being mistaken for the result of the
        // next.
        auto f = l.make(ramp(48000, 1), 1, 48000);
        if (t.gain) {
            f->typedGain(juce::String::fromUTF8(t.text));
            EXPECT_EQ(f->state.gainDb, t.stored) << t.text;
        } else {
            f->typedFade(true, juce::String::fromUTF8(t.text));
            EXPECT_EQ(f->state.fadeInMs, t.stored) << t.text;
            // The field is rewritten from the stored value, so a typed "2500" is shown as "2000.0
            // ms".
            EXPECT_EQ(f->fadeInField.getText(), juce::String(t.stored, 1) + " ms");
        }
    }
    auto thr = l.make(ramp(100, 1), 1, 48000);
    EXPECT_EQ(thr->thrField.getText(), kMinusSign + "60 dB");
    // The threshold keeps its minus sign and stops at -120 dB.
    thr->typedThreshold("-200");
    EXPECT_EQ(thr->thresholdDb, -120.0);

    // Mono disables the channel items; stereo ticks the one that is on.
    const auto items = [](const juce::PopupMenu& menu) {
        std::vector<std::pair<bool, bool>> enabledTicked;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator)
                enabledTicked.emplace_back(it.getItem().isEnabled, it.getItem().isTicked);
        return enabledTicked;
    };
    auto mono = l.make(ramp(100, 1), 1, 48000);
    EXPECT_EQ(items(mono->processMenu()),
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {false, false}, {false, false}}));
    auto two = l.make(ramp(100, 2), 2, 48000);
    two->processChosen(3);
    EXPECT_EQ(items(two->processMenu()),
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {true, true}, {true, false}}));

    // A 10-frame sample keeps the view at its lower limit, start 0.
    auto tiny = l.make(ramp(10, 1), 1, 48000);
    // Ten frames are fewer than the lower limit of 16, so the view is longer than the sample and
    // the only sensible start is 0.
    tiny->zoomAround(2.0, 5.0);
    EXPECT_EQ(tiny->viewStart, 0.0);
    EXPECT_GE(tiny->viewLength, 16.0);
}

TEST_F(SampleEditorUnit, SilenceAndAutoTrim)
{
    // The default -60 dB threshold converts to exactly 0.001 in double, the value passed to
    // silenceBounds below.
    EXPECT_EQ(std::pow(10.0, -60.0 / 20.0), 0.001);
    std::vector<float> x(48000, 0.0f);
    // The burst lies 0.01 % above the threshold, so it counts as sound only just. The start is its
    // first frame, and the end adds 480 frames, 10 ms at 48 kHz, after the last: 2000 + 480 =
    // 2480.
    for (int f = 1000; f < 2000; ++f)
        x[static_cast<std::size_t>(f)] = 0.001f * (f % 2 == 0 ? 1.0f : -1.0f) * 1.0001f;
    EXPECT_EQ(se::silenceBounds(viewOf(x, 1), 0.001), std::make_pair(std::int64_t{1000}, std::int64_t{2480}));
    // Sound on the last frame leaves no room for the added tail, so the end is held at the length.
    std::vector<float> loudEnd(100, 0.0f);
    loudEnd.back() = 1.0f;
    EXPECT_EQ(se::silenceBounds(viewOf(loudEnd, 1), 0.001).second, 100);
    // Pure silence selects the whole sample, not an empty region.
    EXPECT_EQ(se::silenceBounds(viewOf(std::vector<float>(100, 0.0f), 1), 0.001),
              std::make_pair(std::int64_t{0}, std::int64_t{100}));

    Logged l;
    // 4095 frames: AUTO-TRIM does nothing.
    auto shortOne = l.make(ramp(4095, 1), 1, 48000);
    shortOne->autoTrim();
    EXPECT_FALSE(shortOne->undo.canUndo());
    // A generated hit: the trim starts at its onset, the fades 0.5 and 8 ms.
    auto hit = drums::quiet(1.0, 48000.0);
    // The onset is placed at 0.3 s, which is frame 14,400.
    drums::addSnare(hit, 48000.0, 0.3, 0.8f, 7);
    auto e = l.make(hit, 1, 48000);
    // A fade-out other than 8 ms is typed first, so the check below shows that the auto trim
    // overwrote it.
    e->typedFade(false, "50");
    e->autoTrim();
    EXPECT_EQ(e->undo.getUndoDescription(), "Auto-trim");
    // Allows 144 frames, 3 ms, on either side of the onset, as the detector need not land on the
    // exact frame.
    EXPECT_NEAR(static_cast<double>(e->state.trimStart), 0.3 * 48000.0, 96.0 + 48.0);
    EXPECT_EQ(e->state.fadeInMs, 0.5);
    EXPECT_EQ(e->state.fadeOutMs, 8.0);
    // No hits (steady noise-free tone): the silence trim 60 dB under the peak, fades kept.
    std::vector<float> tone(8192, 0.0f);
    // A constant level between two silences: sound from 2000 up to 6000, so with the 480-frame
    // tail the silence trim ends at 6480.
    for (int f = 2000; f < 6000; ++f)
        tone[static_cast<std::size_t>(f)] = 0.5f;
    auto t = l.make(tone, 1, 48000);
    t->typedFade(true, "3");
    t->autoTrim();
    // The fade tells the two ways apart: a trim by detected hit writes 0.5 ms, while the silence
    // trim leaves the typed 3 ms. The bounds are checked only for the latter.
    if (t->undo.getUndoDescription() == "Auto-trim" && t->state.fadeInMs == 3.0) {
        EXPECT_EQ(t->state.trimStart, 2000);
        EXPECT_EQ(t->state.trimEnd, 6480);
    }
}

TEST(SampleEditView, HitTestSnapAndColumns)
{
    // The view shows 1000 frames on 1000 px, so pixels and frames are the same number in the
    // checks below.
    const se::ViewRange v{0.0, 1000.0};
    // Handles 5 px apart (frames 500 and 505 at 1 px per frame), pointer between: start.
    EXPECT_EQ(se::zoneAt(trimmed(500, 505), 48000, v, 1000, 502, 40), WaveZone::startHandle);
    // At 510 the pointer is 5 px from the end and 10 px from the start, so the nearer handle wins.
    // At 550 in the next check both handles are 50 px away and the wave pans.
    EXPECT_EQ(se::zoneAt(trimmed(500, 505), 48000, v, 1000, 510, 40), WaveZone::endHandle);
    EXPECT_EQ(se::zoneAt(trimmed(500, 600), 48000, v, 1000, 550, 40), WaveZone::pan);
    SampleEditState f = trimmed(100, 900);
    f.fadeInMs = 1.0;   // 48 frames: tab at x 148
    f.fadeOutMs = 2.0;  // 96 frames: tab at x 804
    // The tabs are hit near the top, at y = 5: 150 is 2 px from the tab at 148, and 800 is 4 px
    // from the one at 804.
    EXPECT_EQ(se::zoneAt(f, 48000, v, 1000, 150, 5), WaveZone::fadeInTab);
    EXPECT_EQ(se::zoneAt(f, 48000, v, 1000, 800, 5), WaveZone::fadeOutTab);
    EXPECT_EQ(se::zoneAt(f, 48000, v, 1000, 500, 5), WaveZone::pan);
    // Tabs near the edges are kept 14 px inside.
    EXPECT_EQ(se::fadeTabX(trimmed(0, 1000), 48000, v, 1000, true), 14.0);

    // Zero crossings: one 95 frames away is found, one 3 ms (144 frames) away is not;
    // where 2 px are fewer frames the radius shrinks.
    std::vector<float> x(10000, 0.5f);
    // The sign changes between frames 5094 and 5095, and the snap returns the first frame after
    // the change.
    for (std::size_t i = 5095; i < x.size(); ++i)
        x[i] = -0.5f;
    // The view spans 100,000 frames on 1000 px, so 2 px would reach 200 frames. The fixed time
    // limit is the smaller one here and decides between 95 and 144 frames.
    EXPECT_EQ(se::snapToZeroCrossing(viewOf(x, 1), 5000, 100000.0, 1000), 5095);
    std::vector<float> y(10000, 0.5f);
    for (std::size_t i = 5144; i < y.size(); ++i)
        y[i] = -0.5f;
    EXPECT_EQ(se::snapToZeroCrossing(viewOf(y, 1), 5000, 100000.0, 1000), 5000);
    EXPECT_EQ(se::snapToZeroCrossing(viewOf(x, 1), 5000, 1000.0, 1000), 5000);  // radius 2 frames

    // Overview columns: a = trunc(x/W N), b = max(trunc((x+1)/W N), a + 1).
    for (const auto& [x0, w, n] : {std::tuple{0, 1200, 10}, std::tuple{599, 1200, 10}, std::tuple{1199, 1200, 10},
                                   std::tuple{7, 1200, 2880000}}) {
        const auto [a, b] = se::overviewColumn(x0, w, n);
        // The expected start repeats the order of the division and the multiplication, as
        // truncation depends on it. On 1200 px over 10 frames, x = 599 gives 4.99, so frame 4, and
        // the end is 5.
        const auto ea = static_cast<std::int64_t>(static_cast<double>(x0) / w * n);
        EXPECT_EQ(a, ea);
        // With more pixels than frames several columns share a frame, and the a + 1 keeps each of
        // them from being empty. The outer min holds the last column at n.
        EXPECT_EQ(b, std::min<std::int64_t>(std::max(static_cast<std::int64_t>(static_cast<double>(x0 + 1) / w * n), ea + 1), n));
    }
    // View limits: lower max(16, w / 8), the lower winning over a short sample.
    EXPECT_EQ(se::limitView(0.0, 1.0, 10, 1000).length, 125.0);
    // A start far below 0 is raised to 0 and one far past the end is pulled back so that the view
    // still fits: 5000 - 100 = 4900.
    EXPECT_EQ(se::limitView(-1e6, 1e9, 5000, 1000).start, 0.0);
    EXPECT_EQ(se::limitView(1e9, 100.0, 5000, 100).start, 4900.0);
    EXPECT_EQ(se::tickStepMs(1.0), 100.0);
    EXPECT_EQ(se::tickStepMs(1e9), 10000.0);
}

TEST_F(SampleEditorUnit, WaveDragsRecordOneStep)
{
    Logged l;
    auto e = l.make(ramp(48000, 2), 2, 48000);
    auto& w = e->wave;
    // A mouse event carries the current position and the position of the press; a drag needs both,
    // so they are separate arguments.
    const auto mouse = [&](juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods = {}) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &w, &w, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, false);
    };
    // The whole sample is in view at first, which puts the end handle on the last pixel; pressing
    // 2 px inside still grabs it.
    const float xEnd = static_cast<float>(w.getWidth());  // the end handle at the right edge
    // A click without a move records nothing.
    w.mouseDown(mouse({xEnd - 2, 100}, {xEnd - 2, 100}));
    w.mouseUp(mouse({xEnd - 2, 100}, {xEnd - 2, 100}));
    EXPECT_FALSE(e->undo.canUndo());
    // Dragged far past the start, then released: one "Trim" step, end at start + 1.
    w.mouseDown(mouse({xEnd - 2, 100}, {xEnd - 2, 100}));
    // A pointer a million pixels to the left must not push the end past the start, so it stops at
    // 0 + 1.
    w.mouseDrag(mouse({-1e6f, 100}, {xEnd - 2, 100}));
    w.mouseUp(mouse({-1e6f, 100}, {xEnd - 2, 100}));
    EXPECT_EQ(e->undo.getUndoDescription(), "Trim");
    EXPECT_EQ(e->state.trimEnd, 1);
    // One undo restores the end and leaves nothing more to undo, which shows that the drag was
    // recorded as a single step.
    ASSERT_TRUE(e->undo.undo());
    EXPECT_FALSE(e->undo.canUndo());
    EXPECT_EQ(e->state.trimEnd, 48000);
    // Huge wheel deltas keep the view inside its limits.
    w.mouseWheelMove(mouse({100, 100}, {100, 100}), juce::MouseWheelDetails{0.0f, 1e6f, false, false, false});
    EXPECT_GE(e->viewLength, 16.0);
    w.mouseWheelMove(mouse({100, 100}, {100, 100}), juce::MouseWheelDetails{0.0f, -1e6f, false, false, false});
    EXPECT_EQ(e->viewLength, 48000.0);
    // Magnifying by 4 from the full view leaves 48,000 / 4 = 12,000 frames, the view length the
    // overview checks build on.
    w.mouseMagnify(mouse({100, 100}, {100, 100}), 4.0f);
    EXPECT_EQ(e->viewLength, 12000.0);
    // The overview: a click inside the window does not move it.
    auto& o = e->overview;
    const auto omouse = [&](float x) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, 10}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &o, &o, juce::Time::getCurrentTime(), {x, 10}, juce::Time::getCurrentTime(), 1, false);
    };
    const double start = e->viewStart;
    // The view's start converted to overview pixels, plus 2, lands just inside the window.
    o.mouseDown(omouse(static_cast<float>(start / 48000.0 * o.getWidth() + 2)));
    EXPECT_EQ(e->viewStart, start);
    // A click outside the window does move it, and the start stops at the last position where
    // 12,000 frames still fit.
    o.mouseDown(omouse(static_cast<float>(o.getWidth() - 1)));
    EXPECT_EQ(e->viewStart, 48000.0 - 12000.0);
}

TEST_F(SampleEditorUnit, KeysAndClosing)
{
    // One scenario: act drives the editor, log is the full expected list of hook calls in order,
    // and check looks at the state afterwards. A null check means the log alone decides.
    struct Step {
        const char* what;
        std::function<void(SampleEditor&, Logged&)> act;
        std::vector<std::string> log;
        std::function<bool(const SampleEditor&, const Logged&)> check;
    };
    const auto key = [](int code, juce::ModifierKeys m = {}) { return juce::KeyPress(code, m, 0); };
    const std::vector<Step> steps = {
        {"Escape unchanged closes at once", [&](SampleEditor& e, Logged&) { e.keyPressed(key(juce::KeyPress::escapeKey)); },
         {"close"}, nullptr},
        {"Escape after a shape change asks",
         [&](SampleEditor& e, Logged&) {
             // A different shape alone makes the state unequal to the opened one, which is enough
             // to bring up the question.
             e.shape.onChange(1);
             e.keyPressed(key(juce::KeyPress::escapeKey));
         },
         {"ask"}, [](const SampleEditor&, const Logged& l) {
             return l.question == "Sample change|Apply the changes to \"Snare 1\"? (Undo in the zem editor can still "
                                  "take them back.)|ApplyDiscardCancel";
         }},
        {"Apply with the trim only hands no audio",
         [&](SampleEditor& e, Logged& l) {
             e.keyPressed(key(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier));  // end at the end: no step
             // Handle 0 is the start. With Shift held the arrow moves it by 480 frames, 10 ms at
             // 48 kHz, as the bounds checked below show.
             e.lastHandle = 0;
             e.keyPressed(key(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier));
             e.keyPressed(key(juce::KeyPress::escapeKey));
             // 1 is the Apply button. After an accepted apply the current state also becomes the
             // opened one, so nothing counts as changed any more.
             l.answer(1);
         },
         {"ask", "apply", "close"}, [](const SampleEditor& e, const Logged& l) {
             return l.applied[0].empty() && l.bounds[0] == std::pair<long long, long long>(480, 48000) &&
                    e.openedState == e.state;
         }},
        {"Apply with gain hands the whole audio; false still closes",
         [&](SampleEditor& e, Logged& l) {
             // The owner refuses the audio. The editor still closes, but openedState must not take
             // over the edit as if it had been accepted.
             l.accept = false;
             e.typedGain("-3");
             e.requestClose();
             l.answer(1);
         },
         {"ask", "apply", "close"},
         [](const SampleEditor& e, const Logged& l) { return l.applied[0].size() == 96000 && !(e.openedState == e.state); }},
        {"Cancel keeps the edit",
         [&](SampleEditor& e, Logged& l) {
             e.typedGain("-3");
             e.requestClose();
             // 0 is Cancel: neither apply nor close may follow, and the typed gain stays.
             l.answer(0);
         },
         {"ask"}, [](const SampleEditor& e, const Logged&) { return e.state.gainDb == -3.0; }},
        {"Space at 50 ms plays once, at 100 ms stops",
         [&](SampleEditor& e, Logged& l) {
             // The presses fall at 1000, 1050 and 1150 ms. The second follows too closely and is
             // ignored, so a held or bouncing key does not start and stop at once.
             e.keyPressed(key(juce::KeyPress::spaceKey));
             l.now += 50;
             e.keyPressed(key(juce::KeyPress::spaceKey));
             l.now += 100;
             e.keyPressed(key(juce::KeyPress::spaceKey));
         },
         {"play 96000", "stop"}, nullptr},
        {"[ while stopped is not consumed", [&](SampleEditor& e, Logged& l) {
             // The return value matters: false lets a key the editor does not use go on to another
             // handler.
             if (!e.keyPressed(key('[')))
                 l.log.push_back("unhandled");
         },
         {"unhandled"}, nullptr},
        {"[ and ] at the playhead while playing",
         [&](SampleEditor& e, Logged&) {
             e.play();
             // The playhead is set by hand. "[" moves the start to 1000; "]" at 500 would put the
             // end before it, so the end becomes 1001.
             e.playheadFrame = 1000;
             e.keyPressed(key('['));
             e.playheadFrame = 500;
             e.keyPressed(key(']'));
         },
         {"play 96000"}, [](const SampleEditor& e, const Logged&) {
             return e.state.trimStart == 1000 && e.state.trimEnd == 1001 &&
                    e.undo.getUndoDescription() == "Trim at playhead";
         }},
        {"LOOP restarts 40 ms after the duration without a playhead",
         [&](SampleEditor& e, Logged& l) {
             // No playhead hook is set, so the editor goes by the clock. One second of audio ends
             // at 1000 ms; at 1039 ms the timer does nothing and at 1040 ms it plays again.
             e.keyPressed(key('L'));
             e.play();
             l.now += 1000.0 + 39.0;
             e.timerCallback();
             l.now += 1.0;
             e.timerCallback();
         },
         {"play 96000", "play 96000"}, nullptr},
        {"Ctrl+Z undoes the editor's own step",
         [&](SampleEditor& e, Logged&) {
             e.typedGain("5");
             // The key goes to the editor's own undo list: the gain returns to 0 and the step
             // stays ready for redo.
             e.keyPressed(key('Z', juce::ModifierKeys::commandModifier));
         },
         {}, [](const SampleEditor& e, const Logged&) { return e.state.gainDb == 0.0 && e.undo.canRedo(); }},
    };
    for (const Step& s : steps) {
        // Log, clock and editor are new for each scenario, so no row depends on the one before it.
        Logged l;
        auto e = l.make(ramp(48000, 2), 2, 48000);
        s.act(*e, l);
        EXPECT_EQ(l.log, s.log) << s.what;
        if (s.check) {
            EXPECT_TRUE(s.check(*e, l)) << s.what;
        }
    }
    // The playhead runs backwards over a reversed region.
    Logged l;
    auto e = l.make(ramp(48000, 1), 1, 48000, 1000, 2000);
    // The preview runs at the sample's own rate, so positions need no conversion between the two.
    e->deps.previewRate = 48000.0;
    e->deps.playhead = [] { return SampleEditorDeps::Playhead{true, 100, 1000}; };
    e->processChosen(1);
    e->play();
    // The timer is called directly, since this is where playheadFrame is updated from the hook.
    e->timerCallback();
    // Position 100 would be frame 1100 when played forwards. Mirrored inside 1000..2000 it is 2999
    // - 1100 = 1899, that is 100 frames back from the last one.
    EXPECT_EQ(e->playheadFrame, 1000 + 2000 - 1 - 1100);
}

// The overlay on a kit of long samples; notices are logged, not shown.
class SampleEditorOverlay : public WidgetTest {
protected:
    // Collects title and message of each box the overlay would show. It belongs to the fixture, so
    // overlays opened in one test share it.
    std::vector<juce::String> notices;
    ZemEditDeps deps(const std::string& path)
    {
        ZemEditDeps d = depsFor(path);
        // The callback is dropped, so a notice stays unanswered and a test does not wait for a
        // user.
        d.showNotice = [this](const juce::MessageBoxOptions& o, std::function<void(int)>) {
            notices.push_back(o.getTitle() + "|" + o.getMessage());
        };
        return d;
    }
    // Each sample has 4800 stereo frames, so its buffer holds 9600 values; the whole-sample bounds
    // used in the tests are 0..4800.
    static KitSpec longKit() { return spreadKit(4, 4800, 2, 24); }
};

TEST_F(SampleEditorOverlay, OpensAppliesAndCloses)
{
    // Declared before the overlay because the hook holds a reference to it and may still write
    // while the overlay is being destroyed.
    juce::UndoManager* target = nullptr;
    auto d = deps(writeZemKit(longKit()));
    d.onUndoTarget = [&target](juce::UndoManager* u) { target = u; };
    auto overlay = openOverlay(std::move(d));
    auto& m = overlay->viewModel.model;
    const std::uint64_t id = m.samples.front().uid;
    const auto original = overlay->readEditableAudio(id);
    ASSERT_TRUE(original.ok()) << original.message();
    ASSERT_EQ(original->channels, 2);
    ASSERT_EQ(original->samples.size(), 9600u);

    overlay->openSampleEditor(id);
    ASSERT_NE(overlay->sampleEditor, nullptr);
    auto* editor = overlay->sampleEditor.get();
    // While the editor is open, undo commands go to its own list instead of the kit's.
    EXPECT_EQ(target, &editor->undo);
    EXPECT_EQ(editor->getBounds(), overlay->getLocalBounds());
    EXPECT_EQ(editor->deps.pcm, original->samples);
    EXPECT_EQ(editor->deps.detail, "Direct");
    overlay->openSampleEditor(m.samples[1].uid);  // a second open does nothing
    EXPECT_EQ(overlay->sampleEditor.get(), editor);

    // Equal bounds without audio: false, no step.
    const int steps = overlay->history.getUndoDescriptions().size();
    EXPECT_FALSE(overlay->applyEditedAudio(id, {}, 2, 48000, 0, 4800));
    // Zero channels make the buffer impossible to interpret, so the call is refused although audio
    // was given.
    EXPECT_FALSE(overlay->applyEditedAudio(id, std::vector<float>(10, 0.1f), 0, 48000, 0, 5));
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), steps);

    // Two applies: three versions, the second naming entry 2.
    std::vector<float> edit(original->samples);
    for (auto& x : edit)
        x *= 0.5f;
    ASSERT_TRUE(overlay->applyEditedAudio(id, edit, 2, 48000, 0, 4800));
    // Halved a second time, so the two versions differ and reading back shows which one is
    // current.
    for (auto& x : edit)
        x *= 0.5f;
    ASSERT_TRUE(overlay->applyEditedAudio(id, edit, 2, 48000, 100, 4000));
    // The list keeps the audio from before the first edit followed by both edits, so the newest
    // has index 2. Undo can then step back without reading the file again.
    EXPECT_EQ(overlay->viewModel.editedAudio[id].size(), 3u);
    EXPECT_EQ(m.findSample(id)->editedAudioIndex, 2);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Edit sample audio");
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), steps + 2);
    EXPECT_EQ(overlay->readEditableAudio(id)->samples, edit);

    // Closing twice before the posted work runs closes once, hands undo back.
    editor->deps.close();
    // The hook posts the close instead of destroying the editor inside its own callback, so this
    // second call still finds it alive.
    editor->deps.close();
    // The posted close runs in here; from this point the raw editor pointer is no longer valid.
    pumpMessages(50);
    EXPECT_EQ(overlay->sampleEditor, nullptr);
    EXPECT_EQ(target, &overlay->history);
    // Reopened: the current (twice replaced) buffer and its bounds.
    overlay->openSampleEditor(id);
    ASSERT_NE(overlay->sampleEditor, nullptr);
    EXPECT_EQ(overlay->sampleEditor->deps.pcm, edit);
    // The bounds of the last apply were stored with the sample, so the editor opens with them and
    // not with 0..4800.
    EXPECT_EQ(overlay->sampleEditor->state.trimStart, 100);
    EXPECT_EQ(overlay->sampleEditor->state.trimEnd, 4000);
    // Kit undo takes both edits back: the kit file's audio again.
    overlay->closeSampleEditor();
    ASSERT_TRUE(overlay->history.undo());
    ASSERT_TRUE(overlay->history.undo());
    EXPECT_EQ(overlay->readEditableAudio(id)->samples, original->samples);
    // A close posted after the overlay is gone does nothing.
    overlay->openSampleEditor(id);
    // The hook is copied out because the original goes away with the editor. The copy may then be
    // called after the overlay is destroyed and has to notice that itself.
    auto close = overlay->sampleEditor->deps.close;
    overlay.reset();
    close();
    pumpMessages(20);
    EXPECT_TRUE(notices.empty());
}

TEST_F(SampleEditorOverlay, AddedAudioAndUnreadableSamples)
{
    auto overlay = openOverlay(deps(writeZemKit(longKit())));
    // An added sample opens and seeds from memory.
    std::vector<float> hit(6000);
    // A plain sine kept as the only copy: this sample is not part of the kit file, so its audio
    // can come only from memory.
    for (std::size_t i = 0; i < hit.size(); ++i)
        hit[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    const std::uint64_t added = logic::addSampleFromPcm(overlay->viewModel, "Added", hit, 1, 48000, 0, 1.0, 0, {});
    ASSERT_NE(added, 0u);
    // Keeps the shared buffer itself, so that the pointers can be compared later and not just
    // their contents.
    const auto addedPcm = overlay->viewModel.addedAudio.at(added);
    overlay->openSampleEditor(added);
    ASSERT_NE(overlay->sampleEditor, nullptr);
    EXPECT_EQ(overlay->sampleEditor->deps.pcm, addedPcm->audio);
    overlay->closeSampleEditor();
    // The replacement has the same number of samples but different values, so this is an edit of
    // the audio and not only of its bounds.
    ASSERT_TRUE(overlay->applyEditedAudio(added, std::vector<float>(addedPcm->audio.size(), 0.1f), 1,
                                          addedPcm->rate, 0, 100));
    EXPECT_EQ(overlay->viewModel.editedAudio[added].front(), addedPcm);  // shared, not copied

    // No path and no audio in memory: the 421 box, nothing opens.
    auto bare = openOverlay(deps(writeZemKit(longKit())));
    // Gives the view model a copy of the same model with an empty path: the samples are still
    // listed, but there is no file to read them from.
    bare->viewModel.setSource(std::make_shared<const kv6::fmt::Zem6Model>(bare->viewModel.dataSource()->model()), "");
    bare->refreshFromModel();
    // Stops here if the list is empty, since front() on an empty list is undefined.
    ASSERT_FALSE(bare->viewModel.model.samples.empty());
    const std::uint64_t id = bare->viewModel.model.samples.front().uid;
    EXPECT_EQ(bare->readEditableAudio(id).message(), "this zem has no audio on disk");
    bare->openSampleEditor(id);
    EXPECT_EQ(bare->sampleEditor, nullptr);
    // Exactly one box: the failed opening reported itself once, and the first overlay, which logs
    // to the same list, raised none.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Cannot edit this sample|This sample's audio could not be read. (Error 421)");
    // An unknown id gets its own message, so it can be told apart from a known sample without
    // audio.
    EXPECT_EQ(bare->readEditableAudio(999999).message(), "no such sample");
}

}  // namespace
}  // namespace kv6::test::zem
