// Pull sources for whole-track analysis: the read contract (zeros outside the
// source, missing channels), sticky failures, the block caches, the resampling
// source against the Lagrange step itself, and the filtered stream source.
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/session/PreChainSource.h"
#include "analysis/map/signal/PcmSources.h"
#include "detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace kv6::map {
namespace {

std::vector<float> readAll(PcmSource& s, int channel, std::int64_t start, std::int64_t count)
{
    std::vector<float> out(static_cast<std::size_t>(count), -7.0f);
    s.read(channel, start, count, out.data());
    return out;
}

TEST(MapPcmSources, BufferReadsZerosOutsideAndForMissingChannels)
{
    const std::vector<float> five = {1, 2, 3, 4, 5};
    BufferPcmSource mono(five.data(), nullptr, 5);
    std::vector<float> want(20, 0.0f);
    std::copy(five.begin(), five.end(), want.begin() + 10);
    EXPECT_EQ(readAll(mono, 0, -10, 20), want);
    EXPECT_EQ(readAll(mono, 1, 0, 5), std::vector<float>(5, 0.0f));
    EXPECT_EQ(readAll(mono, 2, 0, 5), std::vector<float>(5, 0.0f));
    EXPECT_EQ(mono.channels(), 1);
    BufferPcmSource empty(five.data(), five.data(), 0);
    EXPECT_EQ(readAll(empty, 0, 0, 3), std::vector<float>(3, 0.0f));
    mono.read(0, 0, 0, nullptr);  // nothing happens
}

// A lane's recorded audio: interleaved stereo frames, with a way to misbehave.
struct FakeRecording {
    std::vector<float> frames;  // interleaved
    int answer = 1;
    bool oddOnce = false;
    int oddAfterCalls = -1;
    int calls = 0;
    std::int64_t most = 1 << 30;  // frames per answer

    finish::Fsa6 source()
    {
        finish::Fsa6 s;
        s.readCaptured = [this](std::int64_t start, std::int64_t count, std::vector<float>& out, const std::atomic<bool>*) {
            ++calls;
            out.clear();
            if (answer != 1)
                return answer;
            const std::int64_t total = static_cast<std::int64_t>(frames.size() / 2);
            const std::int64_t n = std::min({count, most, std::max<std::int64_t>(0, total - start)});
            for (std::int64_t i = 0; i < n; ++i) {
                out.push_back(frames[static_cast<std::size_t>(2 * (start + i))]);
                out.push_back(frames[static_cast<std::size_t>(2 * (start + i) + 1)]);
            }
            if (oddAfterCalls >= 0 && calls > oddAfterCalls)
                out.push_back(0.5f);  // not a whole frame
            return 1;
        };
        return s;
    }
};

TEST(MapPcmSources, StretchSourceReadsBlocksAndFailsForGood)
{
    FakeRecording rec;
    for (int i = 0; i < 200000; ++i) {
        rec.frames.push_back(static_cast<float>(i));
        rec.frames.push_back(static_cast<float>(-i));
    }
    rec.most = 30000;  // answers come in pieces
    const finish::Fsa6 fsa = rec.source();
    finish::StretchSource s(&fsa, 1000, 151000, nullptr);
    EXPECT_EQ(s.length(), 150000);
    EXPECT_EQ(s.channels(), 2);
    const auto left = readAll(s, 0, 65530, 12);  // across the first block boundary
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(left[static_cast<std::size_t>(i)], static_cast<float>(1000 + 65530 + i));
    EXPECT_EQ(readAll(s, 1, -2, 3), (std::vector<float>{0, 0, -1000}));
    EXPECT_EQ(readAll(s, 2, 0, 2), (std::vector<float>{0, 0}));
    EXPECT_FALSE(s.failed());

    // An answer with half a frame fails the source; every later read is zeros,
    // blocks that loaded before included.
    FakeRecording odd = rec;
    odd.calls = 0;
    odd.oddAfterCalls = 3;
    const finish::Fsa6 oddFsa = odd.source();
    finish::StretchSource broken(&oddFsa, 0, 150000, nullptr);
    EXPECT_EQ(readAll(broken, 0, 5, 1)[0], 5.0f);
    EXPECT_EQ(readAll(broken, 0, 70000, 1)[0], 0.0f);
    EXPECT_TRUE(broken.failed());
    EXPECT_EQ(readAll(broken, 0, 5, 1)[0], 0.0f);

    // Cancelled or failing answers fail it as well.
    for (int answer : {0, 2}) {
        FakeRecording stopped = rec;
        stopped.answer = answer;
        const finish::Fsa6 f = stopped.source();
        finish::StretchSource st(&f, 0, 100, nullptr);
        EXPECT_EQ(readAll(st, 0, 0, 4), std::vector<float>(4, 0.0f));
        EXPECT_TRUE(st.failed());
    }
    // A stretch past the recording's end gets no frame: failed, zeros.
    finish::StretchSource past(&fsa, 500000, 500100, nullptr);
    EXPECT_EQ(readAll(past, 0, 0, 2), std::vector<float>(2, 0.0f));
    EXPECT_TRUE(past.failed());
}

TEST(MapPcmSources, ChunkedSourceCachesBlocksLeastRecentlyUsed)
{
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> newFrames;
    ChunkedReadSource s(
        35, 2, 10, 2,
        [&starts](float* const* ch, int count, std::int64_t start, std::int64_t n) {
            starts.push_back(start);
            for (int c = 0; c < count; ++c)
                for (std::int64_t i = 0; i < n; ++i)
                    ch[c][i] = static_cast<float>((start + i) * (c == 0 ? 1 : -1));
            return true;
        },
        {}, [&newFrames](bool ok, std::int64_t fresh) { newFrames.push_back(ok ? fresh : -1); });

    // A read across a block boundary fetches both and copies seamlessly.
    const auto across = readAll(s, 1, 5, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(across[static_cast<std::size_t>(i)], -static_cast<float>(5 + i));
    readAll(s, 0, 20, 5);   // block 2 evicts block 0
    readAll(s, 0, 0, 1);    // block 0 again: a reload, evicting block 1
    readAll(s, 0, 12, 1);   // block 1 again, evicting block 2
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 10, 20, 0, 10}));
    EXPECT_EQ(s.loads(), 5u);
    EXPECT_EQ(s.reloads(), 2u);
    EXPECT_EQ(newFrames, (std::vector<std::int64_t>{10, 10, 10, 0, 0}));
    EXPECT_EQ(readAll(s, 0, 33, 4), (std::vector<float>{33, 34, 0, 0}));

    // A failing fill and a refusing consultation are both sticky.
    bool good = false;
    ChunkedReadSource failing(20, 1, 10, 2, [&good](float* const* ch, int, std::int64_t, std::int64_t n) {
        std::fill(ch[0], ch[0] + n, 1.0f);
        return good;
    });
    EXPECT_EQ(readAll(failing, 0, 0, 2), std::vector<float>(2, 0.0f));
    good = true;
    EXPECT_TRUE(failing.failed());
    EXPECT_EQ(readAll(failing, 0, 10, 2), std::vector<float>(2, 0.0f));

    bool allow = true;
    ChunkedReadSource refusing(
        20, 1, 10, 2, [](float* const* ch, int, std::int64_t, std::int64_t n) { std::fill(ch[0], ch[0] + n, 1.0f); return true; },
        [&allow](std::int64_t) { return allow; });
    EXPECT_EQ(readAll(refusing, 0, 0, 1)[0], 1.0f);
    allow = false;
    EXPECT_EQ(readAll(refusing, 0, 10, 1)[0], 0.0f);
    allow = true;
    EXPECT_TRUE(refusing.refused());
    EXPECT_EQ(readAll(refusing, 0, 0, 1)[0], 0.0f);  // even the loaded block

    // Shapes it cannot hold leave it failed from the start.
    ChunkedReadSource badShape(-5, 3, 0, 1, {});
    EXPECT_EQ(badShape.length(), 0);
    EXPECT_TRUE(badShape.failed());
}

TEST(MapPcmSources, AnalysisRateSourceMatchesTheLagrangeKernel)
{
    // 48 kHz read at 44.1 kHz: 160/147 input frames per output frame.
    std::vector<float> input(200000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i)) + 0.3 * std::sin(0.0007 * static_cast<double>(i)));
    BufferPcmSource inner(input.data(), input.data(), static_cast<std::int64_t>(input.size()));

    // Blocks are cut at 65,536 output frames; reads across a cut and at the end
    // must equal the kernel run straight over the whole input.
    AnalysisRateSource s(&inner, 160, 147);
    EXPECT_EQ(s.length(), 200000 * 147 / 160);
    EXPECT_EQ(s.channels(), 2);
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{65530}, std::int64_t{183700}}) {
        core::LagrangeResampler direct;
        direct.reset(48000, 44100);
        direct.produced = start;
        std::vector<float> want(20);
        direct.process(input.data(), want.data(), 20, static_cast<std::int64_t>(input.size()));
        for (std::int64_t k = 0; k < 20; ++k)
            if (start + k >= s.length())
                want[static_cast<std::size_t>(k)] = 0.0f;
        const auto got = readAll(s, 1, start, 20);
        for (std::size_t k = 0; k < 20; ++k)
            EXPECT_FLOAT_EQ(got[k], want[k]) << "frame " << start + static_cast<std::int64_t>(k);
    }
    EXPECT_EQ(readAll(s, 2, 0, 2), std::vector<float>(2, 0.0f));

    // A ratio the source cannot hold leaves it silent.
    for (const auto& [numerator, denominator] : {std::pair<std::int64_t, std::int64_t>{0, 147}, {1000, 1},
                                                 {std::int64_t{1} << 32, std::int64_t{1} << 32}}) {
        AnalysisRateSource bad(&inner, numerator, denominator);
        EXPECT_FALSE(bad.usable()) << numerator << "/" << denominator;
        EXPECT_EQ(readAll(bad, 0, 0, 3), std::vector<float>(3, 0.0f));
    }
}

dsp::LaneFilterSettings everySectionOn()
{
    dsp::LaneFilterSettings s;
    s.gate.on = 1;
    s.gate.thresholdDb = -45.0f;
    s.preEq.on = 1;
    s.preEq.bands[3] = {1, 3, 60.0f, 0.0f, 0.7f};
    s.preShaper.on = 1;
    s.preShaper.attack = 30.0f;
    s.preShaper.sustain = -20.0f;
    return s;
}

TEST(MapPcmSources, PreChainSourceIsBitIdenticalInEveryReadOrder)
{
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 3.0, test::groove(0.1, 1, 140.0));
    const auto n = static_cast<std::int64_t>(track.samples.size());
    std::vector<float> right(track.samples.size());
    for (std::size_t i = 0; i < right.size(); ++i)
        right[i] = 0.7f * track.samples[i];
    BufferPcmSource inner(track.samples.data(), right.data(), n);

    // The reference: the whole buffer through the chain in blocks of 256.
    std::vector<float> wantLeft = track.samples, wantRight = right;
    dsp::LaneFilterChain chain;
    ASSERT_TRUE(chain.processBuffers(everySectionOn(), 44100.0, 256, wantLeft.data(), wantRight.data(),
                                     static_cast<std::uint64_t>(n)));

    // Small limits: a 4096-frame ring and checkpoints every 1024 frames, at most 8.
    PreChainSource::Limits limits;
    limits.keepAllFrames = 0;
    limits.ringFrames = 4096;
    limits.checkpointSpacing = 1000;  // rounds up to a multiple of the block
    limits.maxCheckpoints = 8;

    PreChainSource forward(inner, everySectionOn(), 256, 44100.0, limits);
    EXPECT_EQ(forward.checkpointInterval(), 1024);
    EXPECT_EQ(readAll(forward, 0, 0, n), wantLeft);
    EXPECT_EQ(forward.reprocessedFrames(), 0);
    const std::int64_t produced = forward.produced();
    EXPECT_EQ(readAll(forward, 1, n - 3000, 3000), std::vector<float>(wantRight.end() - 3000, wantRight.end()));
    EXPECT_EQ(forward.produced(), produced);  // served from the ring
    // The list filled up five times: every second checkpoint kept, spacing doubled.
    EXPECT_EQ(forward.checkpointCount(), 5u);
    EXPECT_EQ(forward.checkpointInterval(), 1024 * 32);

    // Backwards in steps of 5000 frames: each step restores a checkpoint and re-runs.
    PreChainSource backward(inner, everySectionOn(), 256, 44100.0, limits);
    readAll(backward, 0, 0, n);
    for (std::int64_t at = n - 5000; at > -5000; at -= 5000) {
        const std::int64_t from = std::max<std::int64_t>(at, 0);
        ASSERT_EQ(readAll(backward, 0, from, 5000),
                  std::vector<float>(wantLeft.begin() + from, wantLeft.begin() + std::min(n, from + 5000)))
            << "from " << from;
    }
    EXPECT_GT(backward.restores(), 0);
    EXPECT_GT(backward.reprocessedFrames(), 0);

    // A track held whole: no checkpoints, reads before 0 give zeros, mono reads channel 1 as zeros.
    BufferPcmSource monoInner(track.samples.data(), nullptr, n);
    PreChainSource mono(monoInner, everySectionOn(), 256, 44100.0);
    EXPECT_TRUE(mono.keepsAll());
    EXPECT_EQ(mono.channels(), 1);
    std::vector<float> monoWant = track.samples;
    dsp::LaneFilterChain monoChain;
    monoChain.processBuffers(everySectionOn(), 44100.0, 256, monoWant.data(), nullptr, static_cast<std::uint64_t>(n));
    const auto head = readAll(mono, 0, -4, 8);
    EXPECT_EQ(head, (std::vector<float>{0, 0, 0, 0, monoWant[0], monoWant[1], monoWant[2], monoWant[3]}));
    EXPECT_EQ(readAll(mono, 1, 0, 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(mono.checkpointCount(), 0u);
}

}  // namespace
}  // namespace kv6::map
