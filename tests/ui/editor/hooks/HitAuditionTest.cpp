// The hit audition's render steps: the clip placed at the hit with its raised-
// cosine fade-in, the track audio under the hit (its length, the span's cuts, the
// silence before the track, the conversion and the fade-out), the mix, and the
// quiet tail kept (30 ms at 48 kHz) or cut (60 ms).
#include "ui/editor/hooks/HitAudition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::editor {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> constant(std::int64_t frames, int channels, float value)
{
    return std::vector<float>(static_cast<std::size_t>(frames * channels), value);
}

TEST(HitAudition, TheClipIsEmptyOutsideItsLimits)
{
    const std::vector<float> mono = constant(100, 1, 0.5f), stereo = constant(100, 2, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const std::vector<float>* clip;
        std::size_t count;
        int channels, playerRate, sourceRate;
        std::int64_t offset;
        float preRoll;
        std::size_t samples;  // of the result
    };
    const Case cases[] = {
        {"three channels", &stereo, 99, 3, 48000, 48000, 0, 0.0f, 0},
        {"a partial frame", &stereo, 199, 2, 48000, 48000, 0, 0.0f, 0},
        {"no frame", &mono, 0, 1, 48000, 48000, 0, 0.0f, 0},
        {"source rate 0", &mono, 100, 1, 48000, 0, 5, 0.0f, 0},
        {"player rate 0", &mono, 100, 1, 0, 48000, 5, 0.0f, 0},
        {"pre-roll not finite", &mono, 100, 1, 48000, 48000, 5, nan, 0},
        {"no offset, no pre-roll: the clip itself", &stereo, 200, 2, 48000, 48000, 0, 0.0f, 200},
        {"a negative offset counts as none", &mono, 100, 1, 48000, 48000, -7, 0.0f, 100},
        {"offset one before the end", &mono, 100, 1, 48000, 48000, 99, 0.0f, 1},
        {"offset at the end", &mono, 100, 1, 48000, 48000, 100, 0.0f, 0},
        {"offset 10, stereo", &stereo, 200, 2, 48000, 48000, 10, 0.0f, 180},
        {"at half the rate: 2 x 49 inside", &mono, 100, 1, 96000, 48000, 49, 0.0f, 2},
        {"at half the rate: 2 x 50 at the end", &mono, 100, 1, 96000, 48000, 50, 0.0f, 0},
        {"a pre-roll reads from before the offset", &mono, 100, 1, 48000, 48000, 10, 2.5f, 90},
        {"a negative pre-roll starting past the end", &mono, 100, 1, 48000, 48000, 10, -90.0f, 0},
        {"a pre-roll alone", &mono, 100, 1, 48000, 48000, 0, 0.5f, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeAuditionClip(c.clip->data(), c.count, c.channels, c.playerRate, c.sourceRate, c.offset,
                                    c.preRoll)
                      .size(),
                  c.samples)
            << c.name;
}

TEST(HitAudition, TheClipFadesInWithARaisedCosine)
{
    struct Case {
        int playerRate, sourceRate;
        std::int64_t n;  // round(r x max(8, trunc(source x 0.0007 + 0.5)))
    };
    // 48 kHz: Z = 34; 8 kHz: Z = 6, so 8; half the rate: 17.
    const Case cases[] = {{48000, 48000, 34}, {8000, 8000, 8}, {24000, 48000, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playerRate);
        const std::vector<float> clip = constant(4000, 2, 1.0f);
        const auto out = placeAuditionClip(clip.data(), clip.size(), 2, c.playerRate, c.sourceRate, 100, 0.0f);
        ASSERT_GT(out.size(), static_cast<std::size_t>(2 * c.n + 20));
        for (std::int64_t k = 0; k < c.n + 10; ++k) {
            const double want = k < c.n ? 0.5 - 0.5 * std::cos(kPi * static_cast<double>(k + 1) / static_cast<double>(c.n + 1)) : 1.0;
            EXPECT_NEAR(out[static_cast<std::size_t>(2 * k)], want, 1e-4) << "frame " << k;
            EXPECT_NEAR(out[static_cast<std::size_t>(2 * k + 1)], want, 1e-4) << "frame " << k;
        }
    }
    // Without an offset a pre-roll alone is not faded.
    const std::vector<float> clip = constant(400, 1, 1.0f);
    const auto out = placeAuditionClip(clip.data(), clip.size(), 1, 48000, 48000, 0, 0.5f);
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
}

TEST(HitAudition, TheClipIsReadFromTheHitOn)
{
    // A ramp: frame i holds i; at offset 10 the output starts at 10.
    std::vector<float> ramp(200);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    const auto out = placeAuditionClip(ramp.data(), ramp.size(), 1, 48000, 48000, 10, 0.0f);
    ASSERT_EQ(out.size(), 190u);
    EXPECT_NEAR(out[100], 110.0f, 1e-2);  // past the fade-in
    EXPECT_NEAR(out[150], 160.0f, 1e-2);
}

TEST(HitAudition, TheTrackUnderTheHit)
{
    struct Read {
        std::int64_t start, count;
    };
    std::vector<Read> reads;
    // Left holds 0.25, right 0.75.
    const LaneAudioReader reader = [&reads](std::int64_t start, std::int64_t count, int& channels) {
        reads.push_back({start, count});
        channels = 2;
        std::vector<float> v(static_cast<std::size_t>(count * 2));
        for (std::int64_t i = 0; i < count; ++i) {
            v[static_cast<std::size_t>(2 * i)] = 0.25f;
            v[static_cast<std::size_t>(2 * i + 1)] = 0.75f;
        }
        return v;
    };
    struct Case {
        const char* name;
        std::int64_t start, firstEnd, secondEnd;
        double backendRate;
        int playerRate;
        std::int64_t clipFrames;
        std::int64_t requested, readStart, readCount, frames;
    };
    const Case cases[] = {
        {"the clip's length", 1000, -1, -1, 48000.0, 48000, 2000, 2000, 1000, 2000, 2000},
        {"the first end is nearer", 1000, 1600, -1, 48000.0, 48000, 2000, 600, 1000, 600, 600},
        {"then the second end", 1000, 1600, 1300, 48000.0, 48000, 2000, 300, 1000, 300, 300},
        {"an end at the start is no end", 1000, 1000, -1, 48000.0, 48000, 2000, 2000, 1000, 2000, 2000},
        {"an end one after the start", 1000, 1001, -1, 48000.0, 48000, 2000, 1, 1000, 1, 1},
        {"an end at the length's end cuts nothing", 1000, 3000, -1, 48000.0, 48000, 2000, 2000, 1000, 2000, 2000},
        {"the backend at 96 kHz reads twice the frames", 0, -1, -1, 96000.0, 48000, 1000, 2000, 0, 2000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reads.clear();
        const AuditionTrack t =
            readAuditionTrack(c.start, c.firstEnd, c.secondEnd, c.backendRate, c.playerRate, c.clipFrames, reader);
        EXPECT_EQ(t.requested, c.requested);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].start, c.readStart);
        EXPECT_EQ(reads[0].count, c.readCount);
        EXPECT_EQ(t.frames, c.frames);
        EXPECT_EQ(t.channels, 2);
        ASSERT_EQ(t.samples.size(), static_cast<std::size_t>(2 * c.frames));
        // The last frame is silent; frame min(frames, 480) from the end has gain (n - 1) / n.
        const std::int64_t n = std::min<std::int64_t>(c.frames, 480);
        EXPECT_EQ(t.samples[t.samples.size() - 1], 0.0f);
        EXPECT_EQ(t.samples[t.samples.size() - 2], 0.0f);
        if (c.frames > 600 && c.backendRate == c.playerRate) {
            EXPECT_FLOAT_EQ(t.samples[static_cast<std::size_t>(2 * (c.frames - n))], 0.25f * (n - 1) / n);
            EXPECT_FLOAT_EQ(t.samples[static_cast<std::size_t>(2 * (c.frames - n) + 1)], 0.75f * (n - 1) / n);
            EXPECT_FLOAT_EQ(t.samples[0], 0.25f);
            EXPECT_FLOAT_EQ(t.samples[1], 0.75f);
        }
    }

    // A start before the track: that many silent frames, then the track from 0.
    reads.clear();
    const AuditionTrack before = readAuditionTrack(-100, -1, -1, 48000.0, 48000, 1000, reader);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].start, 0);
    EXPECT_EQ(reads[0].count, 900);
    ASSERT_EQ(before.frames, 1000);
    EXPECT_EQ(before.samples[2 * 99], 0.0f);
    EXPECT_FLOAT_EQ(before.samples[2 * 100], 0.25f);

    // 44.1 kHz under a 48 kHz player: round(frames x 48000 / 44100) frames, the level kept.
    const AuditionTrack converted = readAuditionTrack(0, -1, -1, 44100.0, 48000, 4800, reader);
    EXPECT_EQ(converted.requested, 4410);
    EXPECT_EQ(converted.frames, 4800);
    EXPECT_NEAR(converted.samples[2 * 2400], 0.25f, 1e-3);
    EXPECT_NEAR(converted.samples[2 * 2400 + 1], 0.75f, 1e-3);

    // No rate: nothing read.
    reads.clear();
    EXPECT_EQ(readAuditionTrack(0, -1, -1, 0.0, 48000, 1000, reader).frames, 0);
    EXPECT_EQ(readAuditionTrack(0, -1, -1, 48000.0, 0, 1000, reader).frames, 0);
    EXPECT_TRUE(reads.empty());
}

TEST(HitAudition, TheMix)
{
    const std::vector<float> clip = constant(4, 1, 0.5f);  // mono: both sides
    AuditionTrack track;
    track.channels = 2;
    track.frames = 6;
    for (int i = 0; i < 6; ++i) {
        track.samples.push_back(0.2f);
        track.samples.push_back(-0.4f);
    }
    struct Case {
        float mix;
        float left, right;        // a frame with both
        float tailLeft, tailRight;  // past the clip
    };
    const Case cases[] = {
        {0.0f, 0.2f, -0.4f, 0.2f, -0.4f},
        {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},  // clip x gain 2
        {0.25f, 1.0f * 0.25f + 0.2f * 0.75f, 1.0f * 0.25f - 0.4f * 0.75f, 0.2f * 0.75f, -0.4f * 0.75f},
        {-3.0f, 0.2f, -0.4f, 0.2f, -0.4f},  // limited to 0
        {7.0f, 1.0f, 1.0f, 0.0f, 0.0f},     // limited to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mix);
        const auto stereo = mixAudition(clip, 1, 2.0f, track, c.mix);
        ASSERT_EQ(stereo.size(), 12u);
        EXPECT_FLOAT_EQ(stereo[0], c.left);
        EXPECT_FLOAT_EQ(stereo[1], c.right);
        EXPECT_FLOAT_EQ(stereo[10], c.tailLeft);
        EXPECT_FLOAT_EQ(stereo[11], c.tailRight);
    }
}

// 100 ms of sound at 48 kHz, then a tail of `tailMs` at 1e-5 (far below 48 dB down).
std::vector<float> soundWithTail(int tailMs)
{
    std::vector<float> v;
    for (int i = 0; i < 4800; ++i) {
        v.push_back(0.5f);
        v.push_back(-0.3f);
    }
    for (int i = 0; i < tailMs * 48; ++i) {
        v.push_back(1e-5f);
        v.push_back(1e-5f);
    }
    return v;
}

TEST(HitAudition, TheQuietTail)
{
    // 30 ms (1440 frames, under 1920): kept, the last 480 frames faded.
    std::vector<float> kept = soundWithTail(30);
    trimAuditionTail(kept, 48000);
    ASSERT_EQ(kept.size(), 2u * (4800 + 1440));
    EXPECT_EQ(kept[kept.size() - 1], 0.0f);
    EXPECT_FLOAT_EQ(kept[2 * (4800 + 1440 - 480)], 1e-5f * 479.0f / 480.0f);
    EXPECT_FLOAT_EQ(kept[2 * (4800 + 1440 - 481)], 1e-5f);
    EXPECT_FLOAT_EQ(kept[0], 0.5f);
    // 40 ms is exactly rate / 25: cut.
    std::vector<float> limit = soundWithTail(40);
    trimAuditionTail(limit, 48000);
    EXPECT_EQ(limit.size(), 2u * (4800 + 480));
    // 60 ms: cut to 10 ms after the sound's end, faded over that 10 ms.
    std::vector<float> cut = soundWithTail(60);
    trimAuditionTail(cut, 48000);
    ASSERT_EQ(cut.size(), 2u * (4800 + 480));
    EXPECT_EQ(cut[cut.size() - 2], 0.0f);
    EXPECT_FLOAT_EQ(cut[2 * 4799], 0.5f);
    // Silence throughout: nothing left to play.
    std::vector<float> silent(2 * 4800, 0.0f);
    trimAuditionTail(silent, 48000);
    EXPECT_TRUE(silent.empty());
}

TEST(HitAudition, TheWholeRender)
{
    // A 2 s decaying tone as the clip, a track of 0.1 under it, at 48 kHz.
    std::vector<float> clip(96000);
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 2400.0) * std::sin(0.05 * static_cast<double>(i)));
    int reads = 0;
    const LaneAudioReader track = [&reads](std::int64_t, std::int64_t count, int& channels) {
        ++reads;
        channels = 1;
        return std::vector<float>(static_cast<std::size_t>(count), 0.1f);
    };
    AuditionRequest request;
    request.sourceRate = 48000;
    request.hitOffset = 0;
    request.mix = 1.0f;
    request.withTrack = true;
    // The clip alone: no track read; the tone's tail under -48 dB is cut.
    AuditionRender r = renderHitAudition(clip.data(), clip.size(), 1, 48000, request, 48000.0, track);
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(r.trackMissing);
    EXPECT_EQ(r.clipFrames, 96000);
    EXPECT_GT(r.stereo.size(), 2u * 4800);
    EXPECT_LT(r.stereo.size(), 2u * 96000);
    // Half and half: the track runs as long as the clip, so nothing is cut.
    request.mix = 0.5f;
    r = renderHitAudition(clip.data(), clip.size(), 1, 48000, request, 48000.0, track);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(r.track.frames, 96000);
    EXPECT_EQ(r.stereo.size(), 2u * 96000);
    // A mix below 1 without the track: told, so the caller can log it.
    request.withTrack = false;
    r = renderHitAudition(clip.data(), clip.size(), 1, 48000, request, 48000.0, track);
    EXPECT_TRUE(r.trackMissing);
    // No clip: silence, nothing to play.
    r = renderHitAudition(clip.data(), 0, 1, 48000, request, 48000.0, track);
    EXPECT_TRUE(r.stereo.empty());
}

}  // namespace
}  // namespace kv6::editor
