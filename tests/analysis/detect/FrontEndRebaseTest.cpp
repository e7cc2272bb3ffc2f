#include "analysis/detect/DetectorFrontEnd.h"
#include "detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv6::detect {
namespace {

struct Candidate {
    std::int64_t position;
    std::int64_t onset;
    float level;
    std::uint8_t accepted;
};

void feed(DetectorFrontEnd& fe, const std::vector<float>& x, std::size_t from, std::size_t to,
          std::vector<Candidate>* out = nullptr)
{
    for (std::size_t at = from; at < to; at += 64) {
        const std::size_t n = std::min<std::size_t>(64, to - at);
        const DetectorOutput o = fe.process(x.data() + at, x.data() + at, n);
        for (std::uint64_t i = 0; out != nullptr && i < o.candidateCount; ++i) {
            const HitCandidate& c = o.candidates[i];
            if (c.accepted == 0)  // the noise floor's start is refused
                continue;
            out->push_back({c.position, c.position - (kSnapshotLength - 1 - c.onsetIndex), c.level, c.accepted});
        }
    }
}

DetectorConfig adaptiveConfig()
{
    DetectorConfig c;
    c.adaptive = 1;
    c.trackPeakOdf = 1;
    return c;
}

// A snare at 10120. The rebase comes at 11136, half a frame past the live
// frames' end at 11008: the live frames have not reported its peak yet, while
// the re-primed frames, ending at the rebase point, report it in their last
// push.
constexpr std::int64_t kHit = 10120;
constexpr std::int64_t kRebaseAt = 256 * 43 + 128;

std::vector<float> snareTrack()
{
    const test::DrumTrack t = test::makeDrumTrack(44100.0, 1.0, {{0.0, test::Drum::Snare, 0.0f}});
    std::vector<float> x = t.samples;
    test::Noise noise(9);
    test::addDrum(x, kHit, 44100.0, test::Drum::Snare, 0.8f, noise);
    return x;
}

TEST(DetectorFrontEndRebase, RePrimedHistoryArmsAHitAtTheEndOfTheRing)
{
    const std::vector<float> x = snareTrack();

    // Without a rebase: the hit's onset on the old timeline.
    DetectorFrontEnd plain;
    ASSERT_TRUE(plain.prepare(adaptiveConfig(), 512));
    plain.seek(0, -1);
    std::vector<Candidate> expected;
    feed(plain, x, 0, x.size(), &expected);
    DetectorFrontEnd fe;
    ASSERT_TRUE(fe.prepare(adaptiveConfig(), 512));
    fe.seek(0, -1);
    feed(fe, x, 0, static_cast<std::size_t>(kRebaseAt));
    ASSERT_EQ(fe.pendingPosition(), -1);  // the live frames have not seen the peak yet
    const DetectorOutput o = fe.rebase();
    EXPECT_EQ(o.candidateCount, 0u);
    EXPECT_EQ(o.frameCount, 0u);
    EXPECT_EQ(fe.basePosition(), 0);
    EXPECT_EQ(fe.pendingPosition(), 511);

    // The new timeline starts at the rebase point: the same hit, moved.
    fe.seek(kRebaseAt, -1);
    std::vector<Candidate> found;
    feed(fe, x, static_cast<std::size_t>(kRebaseAt), x.size(), &found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].accepted, 1);
    EXPECT_EQ(found[0].onset, expected[0].onset - kRebaseAt);
    EXPECT_EQ(found[0].level, expected[0].level);
}

TEST(DetectorFrontEndRebase, PendingDetectionMovesWithTheBaseAndNothingNewIsArmed)
{
    const std::vector<float> x = snareTrack();
    DetectorFrontEnd fe;
    ASSERT_TRUE(fe.prepare(adaptiveConfig(), 512));
    fe.seek(0, -1);
    // Past the refused start of the noise floor, then up to where the live
    // frames arm the snare: the detection waits for its look-ahead.
    std::int64_t at = 8192;
    feed(fe, x, 0, static_cast<std::size_t>(at));
    while (fe.pendingPosition() < 0 && at < static_cast<std::int64_t>(x.size()) - 64) {
        feed(fe, x, static_cast<std::size_t>(at), static_cast<std::size_t>(at + 64));
        at += 64;
    }
    const std::int64_t pending = fe.pendingPosition();
    ASSERT_GE(pending, at);
    EXPECT_LT(pending, at + 512);
    fe.rebase();
    EXPECT_EQ(fe.pendingPosition(), pending - at);

    // It comes out once, at its moved position on the new timeline.
    fe.seek(at, -1);
    std::vector<Candidate> found;
    feed(fe, x, static_cast<std::size_t>(at), x.size(), &found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].position, pending - at);
}

TEST(DetectorFrontEndRebase, EmptyRingOrUnpreparedFrontEndArmsNothing)
{
    DetectorFrontEnd fresh;
    ASSERT_TRUE(fresh.prepare(adaptiveConfig(), 512));
    fresh.seek(0, -1);
    fresh.rebase();
    EXPECT_EQ(fresh.pendingPosition(), -1);
    const std::vector<float> silence(8192, 0.0f);
    std::vector<Candidate> found;
    feed(fresh, silence, 0, silence.size(), &found);
    EXPECT_TRUE(found.empty());

    DetectorFrontEnd inert;
    const DetectorOutput o = inert.rebase();
    EXPECT_EQ(o.candidateCount, 0u);
    EXPECT_EQ(inert.pendingPosition(), -1);
}

}  // namespace
}  // namespace kv6::detect
