/*
 * Covers the readers that serve decoded kit audio from memory. A source built by hand fixes the
 * read contract: short reads at the end, out-of-range starts and mono samples. A written kit shows
 * that a split FLAC sample comes back as one piece. The pinning reader is wrapped around a
 * counter, so the number of inner reads reveals what was passed through and what was answered from
 * resident audio.
 */
#include "audio/sources/MemorySampleSource.h"

#include <gtest/gtest.h>

#include <thread>

#include "KitFixtures.h"
#include "format/PcmConversion.h"

namespace kv6::fmt {
namespace {

// Value i of the interleaved stream is i * 7, so a float read back tells its frame and channel.
// The largest sample used here ends at 1999 * 7 = 13993, well inside 16 bits.
MemorySampleSource::Sample sample16(std::uint64_t frames, std::uint16_t channels)
{
    MemorySampleSource::Sample s;
    s.frames = frames;
    s.channels = channels;
    s.rate = 48000;
    s.bits = 16;
    for (std::uint64_t i = 0; i < frames * channels; ++i) {
        const auto v = static_cast<std::int16_t>(i * 7);
        s.pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        s.pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return s;
}

TEST(MemorySampleSource, FollowsTheReadContract)
{
    MemorySampleSource src({sample16(10, 2), sample16(5, 1)});
    EXPECT_EQ(src.frames(0), 10u);
    EXPECT_EQ(src.channels(1), 1u);
    // Sample 2 does not exist; its length is reported as 0.
    EXPECT_EQ(src.frames(2), 0u);
    EXPECT_EQ(src.rate(0), 48000u);
    float l[10] = {}, r[10] = {};
    float* ch[2] = {l, r};
    // Of the 10 frames asked for from frame 7, three exist. Frame 7 of a stereo sample holds
    // values 14 and 15, hence the 14 * 7 and 15 * 7 below.
    auto res = src.read(0, 7, 10, ch, 2);  // cut short at the end, never padded
    EXPECT_EQ(res.status, stream::TailReadStatus::Ok);
    EXPECT_EQ(res.frames, 3u);
    EXPECT_FLOAT_EQ(l[0], 14 * 7 / 32767.0f);
    EXPECT_FLOAT_EQ(r[0], 15 * 7 / 32767.0f);
    // Still the zero from the initialisation.
    EXPECT_EQ(l[3], 0.0f);
    float only[10] = {-1, -1};
    // The second buffer may be null even though two are announced, because the sample has one
    // channel.
    float* one[2] = {only, nullptr};
    res = src.read(1, 0, 2, one, 2);  // a mono sample touches only the first buffer
    EXPECT_EQ(res.frames, 2u);
    // A start equal to the length is already out of range, while asking for zero frames from a
    // valid start succeeds with zero frames.
    EXPECT_EQ(src.read(0, 10, 1, ch, 2).status, stream::TailReadStatus::OutOfRange);
    EXPECT_EQ(src.read(5, 0, 1, ch, 2).status, stream::TailReadStatus::OutOfRange);
    res = src.read(0, 0, 0, ch, 2);
    EXPECT_EQ(res.status, stream::TailReadStatus::Ok);
    EXPECT_EQ(res.frames, 0u);
}

TEST(LoadKitIntoMemory, DecodesHeadsAndTails)
{
    test::KitSpec spec;
    // The first row is stored as a 4096-frame FLAC head and a tail of 4904 frames, which the
    // loaded source must present as one run of 9000.
    spec.rows = {{1, 1, 1, test::toneAudio(9000, 2, 0.5), 4096, true}, {1, 1, 1, test::toneAudio(500, 1, 0.5)}};
    const auto path = test::writeKit(spec, test::makeTempDir() + "/k.zem");
    auto file = Zem6File::open(path);
    ASSERT_TRUE(file.ok());
    auto src = loadKitIntoMemory(*file);
    ASSERT_TRUE(src.ok()) << src.message();
    EXPECT_EQ((*src)->frames(0), 9000u);
    EXPECT_EQ((*src)->channels(0), 2u);
    std::vector<float> l(9000), r(9000), expected(18000);
    float* ch[2] = {l.data(), r.data()};
    ASSERT_EQ((*src)->read(0, 0, 9000, ch, 2).frames, 9000u);
    // The expected values go through the packed PCM conversion as 9000 * 2 interleaved values.
    // Left is then at 2 * k and right at 2 * k + 1, and as FLAC loses nothing the match is exact.
    packedPcmToFloat(spec.rows[0].audio.pcm.data(), spec.rows[0].audio.pcm.size(), 16, 18000, expected.data());
    for (std::size_t k = 0; k < 9000; ++k) {
        ASSERT_EQ(l[k], expected[2 * k]);
        ASSERT_EQ(r[k], expected[2 * k + 1]);
    }
}

// Counts reads of the inner source.
class CountingSource final : public stream::TailReader {
public:
    explicit CountingSource(std::shared_ptr<stream::TailReader> inner) : inner_(std::move(inner)) {}
    stream::TailReadResult read(std::uint32_t s, std::uint64_t f, std::uint32_t n, float* const* c, int cc) override
    {
        ++reads;
        return inner_->read(s, f, n, c, cc);
    }
    std::uint64_t frames(std::uint32_t s) const override { return inner_->frames(s); }
    std::uint32_t channels(std::uint32_t s) const override { return inner_->channels(s); }
    // Atomic because the reader threads below may reach the inner source at the same time.
    std::atomic<int> reads {0};

private:
    std::shared_ptr<stream::TailReader> inner_;
};

TEST(ResidentAudioSource, PinnedSamplesStayResidentUntilTheLastUnpin)
{
    auto memory = std::make_shared<MemorySampleSource>(std::vector {sample16(1000, 2), sample16(300, 1)});
    auto counting = std::make_shared<CountingSource>(memory);
    ResidentAudioSource resident(counting);
    float l[100], r[100], l2[100], r2[100];
    float* ch[2] = {l, r};
    float* ch2[2] = {l2, r2};

    ASSERT_EQ(resident.read(0, 10, 100, ch, 2).frames, 100u);
    EXPECT_EQ(counting->reads.load(), 1);  // unpinned: straight through
    EXPECT_EQ(resident.residentSamples(), 0u);

    // Pinned twice, so that one unpin can be shown not to release the audio.
    resident.pin();
    resident.pin();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            float a[100], b[100];
            float* c[2] = {a, b};
            // Starts run from 0 to 490, so 100 frames always fit in the 1000 and a shorter result
            // would be a fault.
            for (int k = 0; k < 50; ++k)
                ASSERT_EQ(resident.read(0, static_cast<std::uint64_t>(k * 10), 100, c, 2).frames, 100u);
        });
    for (auto& t : threads)
        t.join();
    const int afterLoad = counting->reads.load();
    // One read from before the pins and one load of the whole sample. The 200 reads of the four
    // threads, which may all find the sample missing at first, share that single load.
    EXPECT_EQ(afterLoad, 2);  // loaded once, whole
    ASSERT_EQ(resident.read(0, 950, 100, ch2, 2).frames, 50u);
    // Asks the memory source directly, past the counter, so the count compared below is not
    // disturbed.
    ASSERT_EQ(memory->read(0, 950, 100, ch, 2).frames, 50u);
    EXPECT_TRUE(std::equal(l, l + 50, l2));
    EXPECT_TRUE(std::equal(r, r + 50, r2));
    EXPECT_EQ(counting->reads.load(), afterLoad);
    // Sample 1 was not read, so pinning by itself does not load it; the first read of a sample
    // does.
    EXPECT_EQ(resident.residentSamples(), 1u);

    resident.unpin();
    EXPECT_EQ(resident.residentSamples(), 1u);  // still pinned once
    resident.unpin();
    EXPECT_EQ(resident.pins(), 0);
    // The last unpin drops the loaded audio at once.
    EXPECT_EQ(resident.residentSamples(), 0u);
    // The count stops at 0. If it went to -1, the next pin would bring it back to 0 and keep
    // nothing resident.
    resident.unpin();  // extra unpins are harmless
    EXPECT_EQ(resident.pins(), 0);
    // Sample 1 has 300 frames, so frame 300 is just past its end; the inner source's answer comes
    // through unchanged.
    EXPECT_EQ(resident.read(1, 300, 1, ch, 1).status, stream::TailReadStatus::OutOfRange);
}

}  // namespace
}  // namespace kv6::fmt
