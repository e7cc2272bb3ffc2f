/*
 * Checks how a layer engine renders one sample voice whose beginning lies in memory and whose rest
 * arrives through a stream pool. The VoiceStreaming fixture wires pool, engine and instrument
 * together: a test sets up the pool, then the sample, puts a voice in slot 0, binds a stream entry
 * to that slot if it needs one, and renders. Rendering goes either through play, which collects
 * blocks until the voice ends, or through a single segment call. The frames a block needs are
 * given by voiceWindow, and its margins decide when the stream is first needed. Missing frames
 * count as an underrun and fade the voice out. The last test covers choking by voice layer.
 */
#include "audio/voices/LayerEngine.h"

#include "audio/stream/RenderWorker.h"
#include "audio/sources/SincResampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/stream/MemorySource.h"

namespace kv6::render {
namespace {

using test::MemorySource;

// The length limit is far above all sample lengths used here, so a voice ends through its sample,
// a fade or an error and not through this limit.
SampleVoice voiceAt(double position, double step = 1.0)
{
    SampleVoice v;
    v.sample = 1;
    v.active = 1;
    v.cursor = {position, step, 0};
    v.lengthLimit = 1 << 30;
    return v;
}

// The window starts 66 frames before the truncated position and ends 69 after the truncated end
// position. It is then held to at most 4n + 138 frames and to the sample itself.
TEST(VoiceWindow, MarginsAndCap)
{
    struct Case {
        double position;
        double step;
        std::int32_t n;
        std::int64_t outputLength;
        VoiceWindow expect;
    };
    // For position 1000 and 64 frames the window is 1000 - 66 = 934 to 1064 + 69 = 1133. At step 8
    // the end would be 1512 + 69 = 1581, but the cap for n = 64 is 394 frames, so it stops at
    // 1328. At position 5000 of a 1000-frame sample the end would lie before the start; it is
    // raised to the start, which makes the window empty and not negative.
    const Case cases[] = {
        {10.5, 1.0, 64, 100000, {0, 143}},         // start clamped to 0, end trunc(74.5) + 69
        {1000.0, 1.0, 64, 100000, {934, 1133}},
        {1000.0, 1.0, 64, 1100, {934, 1100}},       // never past the sample
        {1000.0, 8.0, 64, 100000, {934, 934 + 394}},  // capped at 4n + 138
        {-3.0, 1.0, 16, 100000, {0, 82}},
        {5000.0, 1.0, 16, 1000, {4934, 4934}},     // past the end: empty
    };
    for (const Case& c : cases) {
        const VoiceWindow w = voiceWindow(voiceAt(c.position, c.step), c.outputLength, c.n);
        EXPECT_EQ(w.start, c.expect.start) << c.position << " step " << c.step;
        EXPECT_EQ(w.end, c.expect.end) << c.position << " step " << c.step;
    }
}

// A layer engine playing one instrument of one sample read through a memory tail source.
class VoiceStreaming : public ::testing::Test {
protected:
    // May be called again within a test: the worker context is reset, so entries taken in an
    // earlier pass do not carry over.
    void setUpPool(float rate, std::uint8_t synchronous)
    {
        StreamPoolSettings s;
        s.poolSize = 8;
        s.rate = rate;
        s.synchronous = synchronous;
        s.enabled = 1;
        resetWorkerContext(*ctx, s);
        sizeActiveStreamEntries(*ctx, 1);
        engine.sampleRate = rate;
        // A raw pointer: the fixture owns the context, and the engine just uses it.
        engine.streamPool = ctx.get();
        engine.prepareWindows(512);
    }

    // The sample: output-rate head arrays and lengths, the tail behind the stream.
    void useSample(const std::vector<float>& headLeft, const std::vector<float>& headRight, std::int64_t outputLength,
                   std::uint16_t channels)
    {
        // The head data is copied into the fixture because callers pass temporary vectors. The
        // pointers set below refer to these copies and become stale when heads is assigned again,
        // so the sample is rebuilt in the same call.
        heads[0] = headLeft;
        heads[1] = headRight;
        VoiceSampleData d;
        d.outputLength = outputLength;
        d.headLength = static_cast<std::int64_t>(heads[0].size());
        d.channels = channels;
        d.head[0] = heads[0].data();
        // A mono sample has no right head, even when a caller passes the same vector for both
        // sides.
        d.head[1] = channels > 1 ? heads[1].data() : nullptr;
        instrument.sampleCount = 1;
        instrument.samples = {d};
        engine.setInstrument(&instrument);
    }

    // The order is fixed: take an entry, request the stream into it, then bind it to slot 0, where
    // the renderer looks it up. A failed ASSERT leaves this helper and marks the test as failed,
    // but the calling test goes on.
    void startStreamFor(MemorySource& source, std::uint32_t item)
    {
        const std::int32_t entry = acquireStreamEntry(*ctx);
        ASSERT_GE(entry, 0);
        ASSERT_TRUE(requestStream(*ctx, &source.source, item, entry));
        engine.streamHandleBySlot[0] = {entry, 0};
    }

    // Plays voice 0 in blocks of n until it ends; the worker cycles between blocks when asked.
    std::array<std::vector<float>, 2> play(std::int32_t n, bool cycleWorker)
    {
        std::array<std::vector<float>, 2> out;
        std::vector<float> l(static_cast<std::size_t>(n));
        std::vector<float> r(static_cast<std::size_t>(n));
        // The block count is bounded so that a voice that never ends makes a test fail on its
        // length instead of hanging.
        for (int block = 0; block < 100000 && engine.voices[0].active != 0; ++block) {
            if (cycleWorker)
                runWorkCycle(*ctx);
            // Cleared before each block, so what is collected afterwards comes from this block
            // alone.
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            renderVoiceSegment(engine, 0, n, l.data(), r.data());
            // The voice counts the frames it really rendered, so the last block adds its valid
            // part alone. A sample of 50000 frames in blocks of 128 gives 390 full blocks, or
            // 49920 frames, and then 80 more.
            const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(n, engine.voices[0].framesRendered -
                                                                                       static_cast<std::int64_t>(out[0].size())));
            out[0].insert(out[0].end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(frames));
            out[1].insert(out[1].end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(frames));
        }
        return out;
    }

    std::unique_ptr<RenderWorkerContext> ctx = std::make_unique<RenderWorkerContext>();
    LayerEngine engine;
    VoiceInstrument instrument;
    std::array<std::vector<float>, 2> heads;
};

// At step 1 and the sample's own rate the output must equal the source bit for bit, across the
// join at frame 3000 as well. Both pool modes have to give the same result.
TEST_F(VoiceStreaming, HeadIntoTailAtTheOutputRateReproducesTheSampleExactly)
{
    for (const std::uint8_t synchronous : {std::uint8_t{0}, std::uint8_t{1}}) {
        setUpPool(44100.0f, synchronous);
        MemorySource source(44100, 2, 44100);
        const std::int64_t frames = 50000;
        const std::int64_t head = 3000;
        const std::uint32_t item = source.addSample(frames, head);
        const auto& L = source.channel(item, 0);
        const auto& R = source.channel(item, 1);
        // Just the first 3000 frames are handed over as the head while the length is the full
        // 50000, so the remaining 47000 have to come through the stream.
        useSample({L.begin(), L.begin() + head}, {R.begin(), R.begin() + head}, frames, 2);
        engine.voices[0] = voiceAt(0.0);
        engine.voiceSlotCount = 1;
        startStreamFor(source, item);

        // In synchronous mode no worker cycle runs between the blocks, so the tail has to be
        // supplied while the block is rendered.
        const auto out = play(128, synchronous == 0);
        ASSERT_EQ(out[0].size(), static_cast<std::size_t>(frames)) << int(synchronous);
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            ASSERT_EQ(out[0][i], L[i]) << "synchronous " << int(synchronous) << " frame " << i;
            ASSERT_EQ(out[1][i], R[i]) << "synchronous " << int(synchronous) << " frame " << i;
        }
        EXPECT_EQ(engine.underruns, 0u);
        // A read position above 0 shows that the tail was consumed through the entry.
        EXPECT_GT(ctx->entries[static_cast<std::size_t>(engine.streamHandleBySlot[0].entry)]->readPos.load(), 0);
    }
}

TEST_F(VoiceStreaming, ARealtimeBlockNeverReadsTheTailItself)
{
    // Asynchronous pool and no worker: past its head the voice finds nothing written and
    // fades; the audio thread never calls the tail reader.
    setUpPool(44100.0f, 0);
    MemorySource source(44100, 1, 44100);
    const std::uint32_t item = source.addSample(20000, 500);
    const auto& L = source.channel(item, 0);
    useSample({L.begin(), L.begin() + 500}, {}, 20000, 1);
    engine.voices[0] = voiceAt(0.0);
    engine.voiceSlotCount = 1;
    startStreamFor(source, item);
    const auto out = play(128, false);
    // The counter covers calls of the source's reader. A stream was requested, but with no worker
    // cycle nobody may have read from it.
    EXPECT_EQ(source.reads.load(), 0);
    EXPECT_EQ(engine.underruns, 1u);
    // The voice can last for the head of 500 frames, a fade of 882 frames, which is 20 ms at
    // 44100, and at most about one more block, because an underrun is noticed per block.
    EXPECT_LT(out[0].size(), 500u + 882u + 128u);
}

// The streamed tail is resampled piece by piece and has to continue the head without a seam. The
// reference is the whole sample resampled in one go.
TEST_F(VoiceStreaming, ResampledTailJoinsTheHeadLikeAWholeBufferResample)
{
    setUpPool(48000.0f, 0);
    MemorySource source(44100, 1, 48000);
    const std::int64_t frames = 40000;
    // 44100 to 48000 is the ratio 147 to 160, so 2940 input frames become exactly 3200 output
    // frames. With a head that is no multiple of 147 the join would fall between two output
    // frames, and the division below would lose a remainder.
    const std::int64_t head = 147 * 20;  // a whole number of resampling units
    const std::uint32_t item = source.addSample(frames, head);
    std::vector<float> whole;
    core::resampleSamples(whole, source.channel(item, 0).data(), static_cast<std::size_t>(frames), 44100, 48000,
                          kDefaultResampleTaps);
    const auto headOut = static_cast<std::ptrdiff_t>(head * 160 / 147);
    // The engine works in output-rate frames, so the head comes from the resampled reference, and
    // the length is that of the reference and not the 40000 input frames.
    useSample({whole.begin(), whole.begin() + headOut}, {}, static_cast<std::int64_t>(whole.size()), 1);
    engine.voices[0] = voiceAt(0.0);
    engine.voiceSlotCount = 1;
    startStreamFor(source, item);

    const auto out = play(256, true);
    ASSERT_EQ(out[0].size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(out[0][i], whole[i]) << i;
        ASSERT_EQ(out[1][i], whole[i]) << i;  // a mono sample plays on both sides
    }
}

// Finds the exact frame at which the stream becomes necessary. Position 267 gives 331 + 69 = 400,
// the head length, while 268 gives 401 and asks for one frame that the head does not hold.
TEST_F(VoiceStreaming, WindowEndingAtTheHeadUsesTheHeadAndOneMoreFrameNeedsTheStream)
{
    setUpPool(44100.0f, 0);
    std::vector<float> head(400, 0.5f);
    // The sample is declared much longer than its head, so the window is not cut short at 400 by
    // the end of the sample.
    useSample(head, head, 100000, 1);
    // Window end = trunc(p + 64) + 69; p = 267 ends exactly at 400.
    for (const double p : {267.0, 268.0}) {
        // Counter and voice are reset in each pass, because the second position starts a fade and
        // must be judged alone.
        engine.underruns = 0;
        engine.voices[0] = voiceAt(p);
        engine.voiceSlotCount = 1;
        std::vector<float> l(64, 0.0f);
        std::vector<float> r(64, 0.0f);
        renderVoiceSegment(engine, 0, 64, l.data(), r.data());
        // Without a stream entry the frame past the head is an underrun.
        EXPECT_EQ(engine.underruns, p == 267.0 ? 0u : 1u) << p;
        // True for both positions: the underrun block still plays the frames that are there, at
        // full level on its first frame.
        EXPECT_EQ(l[0], 0.5f);
    }
}

// The tail is written into the ring by hand, without a source or a worker, to control exactly how
// many frames exist. The two passes cover a tail that is merely late and one that has failed; the
// voice has to behave the same in both.
TEST_F(VoiceStreaming, ShortOrFailedTailUnderrunsAndFadesOverTwentyMilliseconds)
{
    setUpPool(44100.0f, 0);
    const std::int64_t headFrames = 1000;
    std::vector<float> head(static_cast<std::size_t>(headFrames), 0.25f);
    useSample(head, head, 100000, 1);
    for (const bool failed : {false, true}) {
        // The entry holds 100 tail frames; the worker never adds more.
        std::int32_t entry = acquireStreamEntry(*ctx);
        ASSERT_GE(entry, 0);
        StreamEntry& e = *ctx->entries[static_cast<std::size_t>(entry)];
        // Ring index 0 is the first frame after the head, so these 100 values are sample frames
        // 1000 to 1099.
        for (std::size_t i = 0; i < 100; ++i)
            e.rings[0][i] = 0.25f;
        // The write position is what makes frames count as available; the values in the ring alone
        // would not.
        e.writePos.store(100);
        if (failed) {
            e.failed.store(1);
            e.endPos.store(100);
        }
        engine.streamHandleBySlot[0] = {entry, 0};
        engine.underruns = 0;
        // Window [999, 1150): 150 frames from the tail, 50 more than written.
        engine.voices[0] = voiceAt(1065.0);
        engine.voiceSlotCount = 1;
        std::vector<float> l(16, 0.0f);
        std::vector<float> r(16, 0.0f);
        renderVoiceSegment(engine, 0, 16, l.data(), r.data());
        EXPECT_EQ(engine.underruns, 1u);
        // 20 ms at 44100 Hz are 882 frames, and the fade loses an equal share of the level on each
        // of them.
        EXPECT_FLOAT_EQ(engine.voices[0].releaseStep, 1.0f / 882.0f);
        // Frame 1065 is tail frame 65, which has been written, and the fade starts from full
        // level.
        EXPECT_FLOAT_EQ(l[0], 0.25f);
        // Once counted, the fade runs its course without counting again; nothing past the
        // written frames is ever read.
        const auto out = play(64, false);
        EXPECT_EQ(engine.underruns, 1u);
        // The total includes the 16 frames rendered before play, so the fade started in the very
        // block that had the underrun.
        EXPECT_EQ(engine.voices[0].framesRendered, 882);
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            // The segment above covered frames 1065 to 1080, so play continues at 1081. Silence is
            // required from frame 1100 on, which is i = 19, even though the fade is still running
            // there.
            const std::int64_t source = 1081 + static_cast<std::int64_t>(i);
            if (source >= headFrames + 100) {
                ASSERT_EQ(out[0][i], 0.0f) << i;
            }
        }
        // Gives the entry back so that the next pass can acquire one.
        releaseVoice(*ctx, entry);
    }
}

// A voice whose sample cannot be played is ended by the renderer and does not stay active in
// silence.
TEST_F(VoiceStreaming, InvalidSamplesStopTheVoice)
{
    setUpPool(44100.0f, 0);
    std::vector<float> head(100, 1.0f);
    useSample(head, head, 100, 1);
    struct Case {
        std::int32_t sample;
        std::int32_t sampleCount;
        bool keepsPlaying;
    };
    // Sample numbers start at 1, so 0 is invalid, and 2 of 1 is past the count. For 2 of 2 the
    // count allows the number, but the sample list still has one element, so the count alone must
    // not be trusted as an index bound.
    for (const Case c : {Case{0, 1, false}, Case{2, 1, false}, Case{1, 1, true}, Case{2, 2, false}}) {
        // Changed after setInstrument on purpose of the case: the engine reads the instrument
        // through its pointer and sees the new count at the next render.
        instrument.sampleCount = c.sampleCount;  // sample 2 has no data: an empty sample
        engine.voices[0] = voiceAt(0.0);
        engine.voices[0].sample = c.sample;
        std::vector<float> l(8, 0.0f);
        std::vector<float> r(8, 0.0f);
        renderVoiceSegment(engine, 0, 8, l.data(), r.data());
        EXPECT_EQ(engine.voices[0].active != 0, c.keepsPlaying) << c.sample << " of " << c.sampleCount;
    }
    // A voice may still be active when its instrument is taken away, and it has to end in the same
    // way.
    engine.setInstrument(nullptr);
    engine.voices[0] = voiceAt(0.0);
    std::vector<float> l(8, 0.0f);
    std::vector<float> r(8, 0.0f);
    renderVoiceSegment(engine, 0, 8, l.data(), r.data());
    EXPECT_EQ(engine.voices[0].active, 0);
}

// A choke from voice layer 0 over 4 frames releases the voices on layers above 0 that are not
// releasing yet, with a step of 1/4. A voice on the same layer, or one with layer -1, goes on
// playing.
TEST(Choke, ReleasesHigherVoiceLayersLinearlyAndLeavesOthers)
{
    LayerEngine engine;
    const std::int8_t layers[] = {-1, 0, 1, 2, 3};
    for (int k = 0; k < 5; ++k) {
        engine.voices[static_cast<std::size_t>(k)] = voiceAt(0.0);
        engine.voiceLayerBySlot[static_cast<std::size_t>(k)] = layers[k];
    }
    engine.voices[4].releaseStep = 0.5f;  // already releasing: keeps its own release
    engine.voiceSlotCount = 5;
    applyChoke(engine, {0, 0, 4});
    EXPECT_EQ(engine.voices[0].releaseStep, 0.0f);
    EXPECT_EQ(engine.voices[1].releaseStep, 0.0f);
    EXPECT_EQ(engine.voices[2].releaseStep, 0.25f);
    EXPECT_EQ(engine.voices[3].releaseStep, 0.25f);
    EXPECT_EQ(engine.voices[4].releaseStep, 0.5f);
    // The voices on layers 1 and 2 are counted. The one on layer 3 was already releasing and adds
    // nothing.
    EXPECT_EQ(engine.chokedVoices, 2u);
    applyChoke(engine, {0, -1, 4});  // no voice layer: nothing
    EXPECT_EQ(engine.voices[0].releaseStep, 0.0f);

    // The choked voice fades linearly over F frames and ends.
    const std::vector<float> ones(64, 1.0f);
    std::vector<float> l(8, 0.0f);
    std::vector<float> r(8, 0.0f);
    // Renders the voice on layer 1. The level drops by 0.25 after each frame, so the first frame
    // is still at full level and the fifth is silent; there the voice ends and the rest of the
    // block stays untouched.
    renderVoiceBlock(engine.voices[2], ones.data(), 64, ones.data(), 64, 0, 64, l.data(), r.data(), 8);
    EXPECT_EQ(l, (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f, 0, 0, 0, 0}));
    EXPECT_EQ(engine.voices[2].active, 0);
}

}  // namespace
}  // namespace kv6::render
