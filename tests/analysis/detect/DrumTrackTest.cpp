// The detector chain on synthesised drum tracks: lane filter chain, front end
// and hit gate, at 44.1, 48, 96 and 192 kHz (the last two decimated), in
// blocks of 64, 512 and 4096 samples.
#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/dsp/LaneFilterChain.h"
#include "detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kv6::detect {
namespace {

using test::Drum;
using test::DrumHit;

// A groove plus two pairs of equal hats: 30 ms apart (both count) and 10 ms apart
// (inside the 23 ms hold: one hit).
std::vector<DrumHit> layout()
{
    std::vector<DrumHit> hits = test::groove(0.5, 4);
    hits.push_back({8.60, Drum::Hat, 0.5f});
    hits.push_back({8.63, Drum::Hat, 0.5f});
    hits.push_back({9.60, Drum::Snare, 0.7f});
    hits.push_back({9.61, Drum::Snare, 0.7f});
    return hits;
}

constexpr double kTrackSeconds = 10.5;

// Every hit is expected except the second of the 10 ms pair.
std::vector<std::int64_t> expectedOnsets(const test::DrumTrack& t)
{
    std::vector<std::int64_t> want(t.onsets.begin(), t.onsets.end() - 1);
    return want;
}

dsp::LaneFilterSettings chainSettings()
{
    dsp::LaneFilterSettings s;
    s.gate.on = 1;
    s.gate.thresholdDb = -50.0f;
    s.preEq.on = 1;
    s.preEq.bands[3] = {1, 3, 40.0f, 0.0f, 0.7f};  // rumble filter
    s.preShaper.on = 1;
    s.preShaper.attack = 20.0f;
    return s;
}

DetectorConfig detectorConfig(double rate)
{
    DetectorConfig c;
    c.rate = static_cast<float>(rate);
    c.adaptive = 1;
    c.decimate = 1;
    c.trackPeakOdf = 1;
    c.quietBeforeCheck = 1;
    c.quietBeforeStrict = 1;
    c.silenceRescue = 1;
    c.alignToReference = 1;
    return c;
}

struct Detection {
    std::int64_t position;  // of the snapshot's end
    std::int64_t onset;     // of the refined onset
    bool operator==(const Detection&) const = default;
};

// Runs chain + front end over samples [from, to) of the track in blocks, after a
// seek to `startPosition` (with reference `startPosition - from`, the track's start).
struct Pipeline {
    dsp::LaneFilterChain chain;
    DetectorFrontEnd fe;
    std::vector<float> left, right;

    Pipeline(double rate, std::uint64_t maxBlock)
    {
        chain.configure(chainSettings());
        EXPECT_TRUE(chain.prepare(rate));
        EXPECT_TRUE(fe.prepare(detectorConfig(rate), maxBlock));
        left.resize(maxBlock);
        right.resize(maxBlock);
    }

    void feed(const std::vector<float>& x, std::size_t from, std::size_t to, std::size_t block,
              std::vector<Detection>& out)
    {
        for (std::size_t at = from; at < to; at += block) {
            const std::size_t n = std::min(block, to - at);
            std::copy(x.data() + at, x.data() + at + n, left.begin());
            std::copy(x.data() + at, x.data() + at + n, right.begin());
            chain.process(left.data(), n, right.data(), n, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
            const DetectorOutput o = fe.process(left.data(), right.data(), n);
            for (std::uint64_t i = 0; i < o.candidateCount; ++i) {
                const HitCandidate& c = o.candidates[i];
                if (c.accepted == 1)
                    out.push_back({c.position, c.position - fe.factor() * (kSnapshotLength - 1 - c.onsetIndex)});
            }
        }
    }
};

struct TrackCase {
    double rate;
    std::size_t block;
};

class DrumTrackDetection : public ::testing::TestWithParam<TrackCase> {
protected:
    static const test::DrumTrack& track(double rate)
    {
        static std::vector<test::DrumTrack> tracks;
        for (const auto& t : tracks)
            if (t.rate == rate)
                return t;
        tracks.push_back(test::makeDrumTrack(rate, kTrackSeconds, layout()));
        return tracks.back();
    }
    // Onsets within 32 samples at 44.1 and 48 kHz, within 1 ms when decimated.
    static std::int64_t tolerance(double rate) { return rate > 50000.0 ? static_cast<std::int64_t>(rate / 1000.0) : 32; }

    static std::vector<Detection> detect(double rate, std::size_t block, std::int64_t startPosition = 0)
    {
        const test::DrumTrack& t = track(rate);
        Pipeline p(rate, block);
        p.fe.seek(startPosition, startPosition == 0 ? -1 : 0);
        std::vector<Detection> found;
        p.feed(t.samples, 0, t.samples.size(), block, found);
        return found;
    }
};

TEST_P(DrumTrackDetection, EveryHitOnceAtItsOnset)
{
    const TrackCase& c = GetParam();
    const test::DrumTrack& t = track(c.rate);
    const std::vector<Detection> found = detect(c.rate, c.block);
    const std::vector<std::int64_t> want = expectedOnsets(t);
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_LE(std::llabs(found[i].onset - want[i]), tolerance(c.rate))
            << "hit " << i << " at " << want[i] << " found " << found[i].onset;
}

TEST_P(DrumTrackDetection, SamePositionsForEveryBlockSizeAndStart)
{
    const TrackCase& c = GetParam();
    const std::vector<Detection> ref = detect(c.rate, 4096);
    EXPECT_EQ(detect(c.rate, c.block), ref);
    // A stream that starts at a later position, aligned to the track's start, reports the
    // same positions relative to its start.
    EXPECT_EQ(detect(c.rate, c.block, 1234567), ref);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, DrumTrackDetection,
                         ::testing::Values(TrackCase{44100, 64}, TrackCase{44100, 512}, TrackCase{44100, 4096},
                                           TrackCase{48000, 64}, TrackCase{48000, 512}, TrackCase{48000, 4096},
                                           TrackCase{96000, 64}, TrackCase{96000, 512}, TrackCase{96000, 4096},
                                           TrackCase{192000, 64}, TrackCase{192000, 512},
                                           TrackCase{192000, 4096}),
                         [](const auto& p) {
                             return "Hz" + std::to_string(static_cast<int>(p.param.rate)) + "Block" +
                                    std::to_string(p.param.block);
                         });

TEST(DrumTrackBlocks, IrregularBlocksGiveTheHitsOfOneLongBlock)
{
    const double rate = 48000.0;
    const test::DrumTrack t = test::makeDrumTrack(rate, kTrackSeconds, layout());
    std::vector<Detection> ref;
    {
        Pipeline p(rate, t.samples.size());
        p.fe.seek(0, -1);
        p.feed(t.samples, 0, t.samples.size(), t.samples.size(), ref);
    }
    ASSERT_EQ(ref.size(), t.onsets.size() - 1);
    // Empty, one-sample and odd blocks, cycling.
    Pipeline p(rate, 1031);
    p.fe.seek(0, -1);
    std::vector<Detection> found;
    const std::size_t sizes[] = {0, 1, 1031, 7, 0, 255, 1, 999, 513};
    std::size_t at = 0;
    for (std::size_t k = 0; at < t.samples.size(); ++k) {
        const std::size_t n = std::min(sizes[k % std::size(sizes)], t.samples.size() - at);
        if (n == 0) {
            p.chain.process(p.left.data(), 0, p.right.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
            EXPECT_EQ(p.fe.process(p.left.data(), p.right.data(), 0).candidateCount, 0u);
            continue;
        }
        p.feed(t.samples, at, at + n, n, found);
        at += n;
    }
    EXPECT_EQ(found, ref);
}

TEST(DrumTrackBlocks, SeeksBackwardAndFarForwardFindTheHitsAtTheirTrackPositions)
{
    const double rate = 44100.0;
    const test::DrumTrack t = test::makeDrumTrack(rate, kTrackSeconds, layout());
    std::vector<Detection> ref;
    {
        Pipeline p(rate, 512);
        p.fe.seek(0, -1);
        p.feed(t.samples, 0, t.samples.size(), 512, ref);
    }
    // Hits after `from` plus a settling time, as the reference found them.
    auto after = [&](std::int64_t from) {
        std::vector<Detection> v;
        for (const Detection& d : ref)
            if (d.onset >= from + static_cast<std::int64_t>(0.1 * rate))
                v.push_back(d);
        return v;
    };
    auto tail = [](const std::vector<Detection>& all, std::int64_t from) {
        std::vector<Detection> v;
        for (const Detection& d : all)
            if (d.onset >= from + static_cast<std::int64_t>(0.1 * 44100.0))
                v.push_back(d);
        return v;
    };

    // Lengths and positions on the 256-sample frame grid, so the frames after the seek
    // cover the same samples as the reference's frames.
    const std::size_t jump = 706 * 256;    // far forward, about 4.1 s
    const std::size_t back = 224 * 256;    // backward, about 1.3 s
    const std::size_t firstRun = 344 * 256, secondRun = 517 * 256;
    {
        Pipeline p(rate, 512);
        p.fe.seek(0, -1);
        std::vector<Detection> found;
        p.feed(t.samples, 0, firstRun, 512, found);
        p.fe.seek(static_cast<std::int64_t>(jump), -1);
        std::vector<Detection> later;
        p.feed(t.samples, jump, t.samples.size(), 512, later);
        EXPECT_EQ(tail(later, static_cast<std::int64_t>(jump)), after(static_cast<std::int64_t>(jump)));
    }
    {
        Pipeline p(rate, 512);
        p.fe.seek(0, -1);
        std::vector<Detection> found;
        p.feed(t.samples, 0, secondRun, 512, found);
        p.fe.seek(static_cast<std::int64_t>(back), -1);
        std::vector<Detection> again;
        p.feed(t.samples, back, t.samples.size(), 512, again);
        EXPECT_EQ(tail(again, static_cast<std::int64_t>(back)), after(static_cast<std::int64_t>(back)));
    }
}

}  // namespace
}  // namespace kv6::detect
