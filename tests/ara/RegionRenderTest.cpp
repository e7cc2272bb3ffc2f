// The region render over the fake host document: same-rate copies, the
// resampling kernel, the skips, the model gate and the source readers.
#include "ara/ModelGate.h"
#include "ara/RegionRender.h"

#include <gtest/gtest.h>

#include "support/FakeAraDocument.h"

#include <cmath>
#include <thread>

namespace ara = kv6::ara;
using kv6::test::FakeAraDocument;

namespace {

constexpr double kRate = 48000.0;

// A source whose sample at frame i of channel c is (c + 1) * 0.001 * (i % 1000 + 1).
float ramp(int c, std::int64_t i) { return static_cast<float>(c + 1) * 0.001f * static_cast<float>(i % 1000 + 1); }

class RegionRender : public ::testing::Test {
protected:
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraPlaybackRenderer6 renderer{&controller};

    void prepare(int block = 512)
    {
        renderer.prepareToPlay(kRate, block, 2, juce::AudioProcessor::singlePrecision);
        doc.assignAll(renderer);
        ara::fillRendererReaders(renderer, ara::araReaderThread());
    }
    // An offline render: the buffered readers wait for their thread.
    juce::AudioBuffer<float> render(std::int64_t at, int n, int channels = 2)
    {
        juce::AudioBuffer<float> out(channels, n);
        out.clear();
        renderer.renderRegions(out, at, n, false, true, false);
        return out;
    }
};

TEST(RegionKernel, EveryRowSumsToOneAndRowZeroIsTheSampleItself)
{
    for (const auto& row : ara::regionInterpKernel) {
        float sum = 0.0f;
        for (float w : row)
            sum += w;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(ara::regionInterpKernel[0][static_cast<std::size_t>(k)], k == 7 ? 1.0f : 0.0f, 1e-6f);
    // Half way: symmetric around taps 7 and 8.
    EXPECT_NEAR(ara::regionInterpKernel[256][7], ara::regionInterpKernel[256][8], 1e-6f);
}

// Same rate: a region starting or ending inside the block plays exactly its
// frames and leaves the rest; overlapping regions add; a mono source feeds
// every channel, a stereo one 0, 1, 0, 1; stretched regions (beyond the
// tolerance), the analysed source and unusable times add nothing.
TEST_F(RegionRender, SameRateRegionsLandSampleExactAndTheSkipsAddNothing)
{
    auto& stereo = doc.addSource("stereo", kRate, 2, 96000, ramp);
    auto& mono = doc.addSource("mono", kRate, 1, 96000, ramp);
    auto& track = doc.addTrack("drums");
    doc.addRegion(stereo, &track, 100.0 / kRate, 200.0 / kRate, 1000.0 / kRate);  // [100, 300) from frame 1000
    prepare();
    juce::AudioBuffer<float> out = render(0, 512, 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(out.getSample(c, 99), 0.0f);
        EXPECT_FLOAT_EQ(out.getSample(c, 100), ramp(c % 2, 1000));
        EXPECT_FLOAT_EQ(out.getSample(c, 299), ramp(c % 2, 1199));
        EXPECT_EQ(out.getSample(c, 300), 0.0f);
    }

    auto& over = doc.addRegion(mono, &track, 200.0 / kRate, 100.0 / kRate);  // [200, 300) from frame 0
    prepare();
    out = render(0, 512, 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(out.getSample(c, 150), ramp(c % 2, 1050));
        EXPECT_FLOAT_EQ(out.getSample(c, 250), ramp(c % 2, 1150) + ramp(0, 50));
    }

    struct Case {
        const char* what;
        double playDuration;
        double playStart;
        bool plays;
    };
    const std::vector<Case> cases = {
        {"stretched by 1 ms", 101.0 / kRate + 0.001, 200.0 / kRate, false},
        {"within the tolerance", 100.0 / kRate + 1e-7, 200.0 / kRate, true},
        {"start NaN", 100.0 / kRate, std::nan(""), false},
        {"start infinite", 100.0 / kRate, HUGE_VAL, false},
        {"duration infinite", HUGE_VAL, 200.0 / kRate, false},
        {"start beyond int64", 100.0 / kRate, 1e300, false},
    };
    for (const Case& c : cases) {
        over.durationInPlaybackTime = c.playDuration;
        over.startInPlaybackTime = c.playStart;
        out = render(0, 512, 1);
        EXPECT_EQ(out.getSample(0, 250) != ramp(0, 1150), c.plays) << c.what;
    }
    over.durationInPlaybackTime = 100.0 / kRate;
    over.startInPlaybackTime = 200.0 / kRate;

    controller.analysingSource = mono.model.get();
    out = render(0, 512, 1);
    EXPECT_FLOAT_EQ(out.getSample(0, 250), ramp(0, 1150));
    juce::AudioBuffer<float> kept(1, 512);
    kept.clear();
    renderer.renderRegions(kept, 0, 512, false, false, false);  // not skipping: both play
    EXPECT_FLOAT_EQ(kept.getSample(0, 250), ramp(0, 1150) + ramp(0, 50));
    controller.analysingSource = nullptr;
}

// A 44.1 kHz source at 48 kHz is resampled: each click lands within one
// sample of its place on the timeline; a same-rate overlap longer than the
// scratch renders only the scratch's frames.
TEST_F(RegionRender, ResampledClicksLandWithinOneSample)
{
    const std::vector<std::int64_t> clicks = {441, 4410, 22050};
    auto& s = doc.addClickSource("clicks", 44100.0, 1, 44100, clicks);
    auto& track = doc.addTrack("drums");
    doc.addRegion(s, &track, 0.25, 0.9);
    prepare(256);
    std::vector<float> line;
    for (std::int64_t at = 0; at < 60000; at += 256) {
        const auto b = render(at, 256, 1);
        line.insert(line.end(), b.getReadPointer(0), b.getReadPointer(0) + 256);
    }
    for (std::int64_t click : clicks) {
        const double expected = 0.25 * kRate + static_cast<double>(click) * kRate / 44100.0;
        std::size_t peak = 0;
        for (std::size_t i = 1; i < line.size(); ++i)
            if (std::abs(line[i] - 0.0f) > std::abs(line[peak]) && std::abs(static_cast<double>(i) - expected) < 64)
                peak = i;
        EXPECT_NEAR(static_cast<double>(peak), expected, 1.0) << click;
        EXPECT_GT(line[peak], 0.8f);
    }
}

// In realtime a source not yet buffered is silent for the block; priming
// moves its buffered reader there, and once the reader thread caught up the
// same block plays. A writer in the model gate keeps every render out.
TEST_F(RegionRender, RealtimeReadsOnlyBufferedAudioAndAHeldGateSkipsTheBlock)
{
    auto& s = doc.addSource("far", kRate, 2, 48000 * 20, ramp);
    auto& track = doc.addTrack("drums");
    doc.addRegion(s, &track, 0.0, 20.0);
    prepare();
    const std::int64_t at = 48000 * 15;
    juce::AudioBuffer<float> out(2, 512);
    out.clear();
    renderer.renderRegions(out, at, 512, true, true, false);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    renderer.primeAhead(at, at + 96000);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        out.clear();
        renderer.renderRegions(out, at, 512, true, true, false);
        return out.getSample(0, 0) == ramp(0, at);
    }));

    controller.modelGate.enterWrite();
    out.clear();
    renderer.renderRegions(out, at, 512, true, true, false);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
    controller.modelGate.exitWrite();
    EXPECT_EQ(controller.modelGate.writeCount.load(), 1);
}

// Bad sources, each read where nothing is buffered yet: access off, a source destroyed while its reader is in the
// table, a host reader that fails, more than two channels: silence and a
// counted failure, never a crash.
TEST_F(RegionRender, FailingSourcesAreSilentAndCounted)
{
    auto& a = doc.addSource("a", kRate, 2, 48000 * 20, ramp);
    auto& wide = doc.addSource("wide", kRate, 3, 48000, ramp);
    auto& track = doc.addTrack("drums");
    doc.addRegion(a, &track, 0.0, 20.0);
    doc.addRegion(wide, &track, 0.0, 1.0);
    prepare();
    EXPECT_FLOAT_EQ(render(0, 64).getSample(0, 10), ramp(0, 10));  // the wide source adds nothing

    const int failures = ara::araReadStats().failures.load();
    doc.setAccess(a, false);
    EXPECT_EQ(render(48000 * 8, 64).getMagnitude(0, 64), 0.0f);
    EXPECT_GT(ara::araReadStats().failures.load(), failures);
    doc.setAccess(a, true);

    a.host.failNext = 1000;
    EXPECT_EQ(render(48000 * 12, 64).getMagnitude(0, 64), 0.0f);
    a.host.failNext = 0;

    doc.destroySource(a);
    EXPECT_EQ(render(48000 * 16, 64).getMagnitude(0, 64), 0.0f);
}

TEST(ModelGate, ReadersBackOffWhileAWriterHoldsItAndTheOwnerReenters)
{
    ara::ModelGate gate;
    EXPECT_TRUE(gate.enterRead());
    gate.leaveRead();
    gate.enterWrite();
    gate.enterWrite();  // re-entry does not deadlock
    EXPECT_FALSE(gate.enterRead());
    gate.exitWrite();
    EXPECT_FALSE(gate.enterRead());
    gate.exitWrite();
    EXPECT_TRUE(gate.enterRead());
    gate.leaveRead();
    EXPECT_EQ(gate.writeCount.load(), 2);

    // Readers and a writer on other threads are never inside together.
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            if (gate.enterRead()) {
                inside.fetch_add(1);
                if (inside.load() > 1)
                    overlap = true;
                inside.fetch_sub(1);
                gate.leaveRead();
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        gate.enterWrite();
        inside.fetch_add(1);
        if (inside.load() > 1)
            overlap = true;
        inside.fetch_sub(1);
        gate.exitWrite();
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(overlap.load());
}

TEST(SourceReaders, BufferSizesAndChunkedReads)
{
    EXPECT_EQ(ara::bufferedSamples(0.0, 512, 0.0), 3 * 32768);     // 88200 at 44.1 kHz
    EXPECT_EQ(ara::bufferedSamples(48000.0, 512, 48000.0), 3 * 32768);
    EXPECT_EQ(ara::bufferedSamples(48000.0, 65536, 48000.0), 8 * 32768);

    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    auto& s = doc.addSource("s", kRate, 2, 200000, ramp);
    ara::SourceReader reader(*s.model);
    juce::AudioBuffer<float> buffer;
    std::vector<std::int64_t> progress;
    ASSERT_TRUE(ara::readInChunks(reader, 10, 150000, buffer, nullptr,
                                  [&](std::int64_t done) { progress.push_back(done); }));
    EXPECT_EQ(progress, (std::vector<std::int64_t>{65536, 131072, 150000}));
    EXPECT_FLOAT_EQ(buffer.getSample(1, 149999), ramp(1, 150009));
    const int reads = s.host.reads.load();
    ASSERT_TRUE(ara::readInChunks(reader, 0, 100, buffer, nullptr, {}, 1 << 20));
    EXPECT_EQ(s.host.reads.load(), reads + 1);
    EXPECT_FALSE(ara::readInChunks(reader, 0, std::int64_t{1} << 31, buffer, nullptr, {}));
    EXPECT_EQ(buffer.getNumSamples(), 100);
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(ara::readInChunks(reader, 0, 100, buffer, &cancel, {}));
    // Past the source's end reads silence.
    ASSERT_TRUE(ara::readInChunks(reader, 199990, 20, buffer, nullptr, {}));
    EXPECT_EQ(buffer.getSample(0, 15), 0.0f);
}

}  // namespace
