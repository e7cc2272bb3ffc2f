/*
 * Checks that Zem6SampleSource gives back the exact PCM stored in a kit file, and that it refuses
 * kits whose rows and payloads disagree. A typical test builds SampleParts with makeSamples, edits
 * them if needed, and lets makeFrom write them to a file and open a source on it. readFrames then
 * fills marked buffers, which expectFrames compares value by value with reference(). Edits to the
 * parts must come before makeFrom, because the source reads the written file and not the parts.
 * Later tests cover cache limits, refusals and files that fail during reading.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <thread>

#include "SampleKitFixtures.h"
#include "format/KitSampleSource.h"
#include "format/PcmConversion.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;
using kv6::stream::TailReadResult;
using kv6::stream::TailReadStatus;

namespace {

// Marks buffer values that no read has written. expectFrames compares with it exactly, so a write
// past the returned frames or into an unused channel shows up.
constexpr float kUntouched = -9.0f;

// The floats every read of a sample must give: the conversion of its whole PCM.
std::vector<float> reference(const SampleParts& p) {
    // n counts interleaved values, not frames: a 24-bit stereo frame takes 6 bytes and gives 6 / 3
    // = 2 values.
    const std::size_t n = p.pcm.size() / (p.spec.bits / 8);
    std::vector<float> out(n);
    packedPcmToFloat(p.pcm.data(), p.pcm.size(), p.spec.bits, n, out.data());
    return out;
}

struct Read {
    TailReadResult result;
    std::vector<std::vector<float>> channels;
};

Read readFrames(Zem6SampleSource& src, std::uint32_t sample, std::uint64_t frame, std::uint32_t count, int channelCount,
                std::size_t buffers = 2) {
    Read r;
    // The four extra values after count catch a read that runs over its end.
    r.channels.assign(buffers, std::vector<float>(std::size_t(count) + 4, kUntouched));
    std::vector<float*> ptrs;
    for (auto& c : r.channels) ptrs.push_back(c.data());
    // channelCount is passed apart from the number of buffers, so a test can offer two buffers,
    // ask for one channel and see that the second stays untouched. It must not exceed buffers, or
    // the source would be promised pointers that ptrs does not hold.
    r.result = src.read(sample, frame, count, ptrs.data(), channelCount);
    return r;
}

// Checks n frames from frame on against the reference, and that nothing past
// them (or in unused buffers) was written.
void expectFrames(const Read& r, const SampleParts& p, const std::vector<float>& ref, std::uint64_t frame,
                  std::uint32_t n, std::uint32_t channelCount) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers that loop have
    // to look at HasFatalFailure themselves.
    ASSERT_EQ(r.result.status, TailReadStatus::Ok);
    ASSERT_EQ(r.result.frames, n);
    const std::uint32_t ch = p.spec.channels;
    for (std::size_t c = 0; c < r.channels.size(); ++c) {
        // A buffer is filled only if the sample has that channel and the caller asked for it: mono
        // read into two buffers leaves buffer 1 marked.
        const bool used = c < std::min(ch, channelCount);
        for (std::size_t k = 0; k < r.channels[c].size(); ++k) {
            // The reference is interleaved, so channel 1 of stereo frame 100 is value 100 * 2 + 1
            // = 201. The comparison is exact, with no tolerance.
            const float want = used && k < n ? ref[(frame + k) * ch + c] : kUntouched;
            ASSERT_EQ(r.channels[c][k], want) << "channel " << c << " frame " << frame + k;
        }
    }
}

Result<std::unique_ptr<Zem6SampleSource>> makeFrom(const std::vector<SampleParts>& parts,
                                                   const Zem6ReaderPolicy& policy = {}) {
    const std::string path = writeKit(parts);
    if (path.empty()) return Error(ErrorCode::WriteIo, "test kit could not be written");
    return Zem6SampleSource::make(path, policy);
}

// Fields start with bits, channels, codec, rate, head frames and tail frames. Tests pick these
// rows by index: 1 to 3 are split, and 5 has no frames, which is why loops over readable samples
// stop before it. Reordering or inserting rows changes what those tests cover.
std::vector<SampleSpec> mixedSpecs() {
    return {
        {16, 1, 0, 48000, 3000, std::nullopt, 1},  // whole, raw
        {24, 2, 1, 48000, 5000, 20000, 2},         // split, FLAC
        {16, 2, 0, 44100, 1000, 5000, 3},          // split, raw
        {32, 2, 0, 96000, 300, 700, 4},            // split, float
        {24, 1, 1, 48000, 9000, std::nullopt, 5},  // whole, FLAC
        {16, 1, 0, 48000, 0, std::nullopt, 6},     // no frames at all
    };
}

class MixedKit : public ::testing::Test {
protected:
    void SetUp() override {
        parts = makeSamples(mixedSpecs());
        auto made = makeFrom(parts);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use src
        // without a null check.
        ASSERT_TRUE(made.ok()) << made.message();
        src = std::move(*made);
        for (const auto& p : parts) refs.push_back(reference(p));
    }
    std::vector<SampleParts> parts;
    std::vector<std::vector<float>> refs;
    std::unique_ptr<Zem6SampleSource> src;
};

TEST_F(MixedKit, ReportsEverySample) {
    ASSERT_EQ(src->sampleCount(), parts.size());
    for (std::uint32_t i = 0; i < parts.size(); ++i) {
        // A whole sample has no tailFrames, so its head frames are the total: 3000 for sample 0,
        // but 5000 + 20000 = 25000 for sample 1.
        EXPECT_EQ(src->frames(i), parts[i].spec.headFrames + parts[i].spec.tailFrames.value_or(0));
        EXPECT_EQ(src->channels(i), parts[i].spec.channels);
    }
    // An index past the table reports zero instead of failing.
    EXPECT_EQ(src->frames(99), 0u);
    EXPECT_EQ(src->channels(99), 0u);
    // Every sample with frames has its head decoded and cached; no tail is open yet.
    EXPECT_EQ(src->cachedHeads(), 5u);
    EXPECT_EQ(src->cachedTails(), 0u);
}

TEST_F(MixedKit, ReadsMatchThePcmEverywhere) {
    // The fixed seed repeats the same reads in each run, so a failure can be reproduced.
    std::mt19937 rng(9);
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto& p = parts[i];
        const std::uint64_t total = src->frames(i);
        // Edges come first: the whole sample, its first frame, its last frame, and a read from the
        // middle of the head that asks for too much. For sample 1 the last starts at 2500, asks
        // for 25000 and gets 22500.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> reads = {
            {0, std::uint32_t(total)}, {0, 1}, {total - 1, 1}, {p.spec.headFrames / 2, std::uint32_t(total)}};
        std::uniform_int_distribution<std::uint64_t> at(0, total - 1);
        // Counts run from 0 to 4999, so some reads are empty and others ask past the end of the
        // sample.
        for (int k = 0; k < 40; ++k) reads.push_back({at(rng), std::uint32_t(at(rng) % 5000)});
        for (const auto& [frame, count] : reads) {
            const auto n = std::uint32_t(std::min<std::uint64_t>(count, total - frame));
            const Read r = readFrames(*src, i, frame, count, 2);
            expectFrames(r, p, refs[i], frame, n, 2);
            // Without this the loop would go on after a mismatch and bury the first failure under
            // later ones.
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(MixedKit, ReadsAcrossTheHeadTailBoundary) {
    // Only the split samples have a boundary. For sample 3, with 300 head frames, the read covers
    // 290 to 309: ten frames from the head and ten from the tail, joined without a gap.
    for (std::uint32_t i : {1u, 2u, 3u}) {
        const std::uint64_t h = parts[i].spec.headFrames;
        const Read r = readFrames(*src, i, h - 10, 20, 2);
        expectFrames(r, parts[i], refs[i], h - 10, 20, 2);
    }
}

TEST_F(MixedKit, EndsAreCutShortNeverPadded) {
    // Sample 2 has 6000 frames, so a read of 10 from 5997 returns 3 and leaves the rest of the
    // buffer marked.
    const std::uint64_t total = src->frames(2);
    Read r = readFrames(*src, 2, total - 3, 10, 2);
    expectFrames(r, parts[2], refs[2], total - 3, 3, 2);

    // The pairs are a start exactly at the end, one beyond it, the sample without frames, the
    // first index past the table, and one far past it. None of them may write to a buffer.
    for (auto [sample, frame] :
         {std::pair<std::uint32_t, std::uint64_t>{2, total}, {2, total + 100}, {5, 0}, {6, 0}, {99, 0}}) {
        r = readFrames(*src, sample, frame, 10, 2);
        EXPECT_EQ(r.result.status, TailReadStatus::OutOfRange) << sample << " " << frame;
        EXPECT_EQ(r.result.frames, 0u);
        for (const auto& c : r.channels)
            for (float v : c) ASSERT_EQ(v, kUntouched);
    }

    // Asking for nothing inside the sample is Ok with 0 frames, unlike a start outside it, which
    // is OutOfRange.
    r = readFrames(*src, 1, 7, 0, 2);
    EXPECT_EQ(r.result.status, TailReadStatus::Ok);
    EXPECT_EQ(r.result.frames, 0u);
}

// The one-buffer read of sample 1 starts at 4990, so it also crosses the head's end at 5000 while
// dropping the right channel.
TEST_F(MixedKit, ChannelLimits) {
    // Mono into two buffers: only the first is written.
    expectFrames(readFrames(*src, 0, 100, 50, 2), parts[0], refs[0], 100, 50, 2);
    // Stereo into one buffer: the left channel only.
    expectFrames(readFrames(*src, 1, 4990, 50, 1), parts[1], refs[1], 4990, 50, 1);
    // No buffers: nothing written, the frames still reported.
    expectFrames(readFrames(*src, 1, 0, 50, 0), parts[1], refs[1], 0, 50, 0);
    // A negative channel count acts as 0. expectFrames takes an unsigned count, so the expectation
    // is given as 0.
    expectFrames(readFrames(*src, 2, 0, 50, -1), parts[2], refs[2], 0, 50, 0);
}

TEST_F(MixedKit, ConcurrentReadsAreSerialised) {
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the counters need no lock, and they are read only
    // after the joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it. Everything captured by reference
        // outlives the threads, which are joined before the test returns.
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int k = 0; k < 200; ++k) {
                // Sample 5 must stay out: its total of 0 would make rng() % total divide by zero.
                const std::uint32_t i = rng() % 5;
                const std::uint64_t total = src->frames(i);
                const std::uint64_t frame = rng() % total;
                const std::uint32_t count = rng() % 3000;
                const Read r = readFrames(*src, i, frame, count, 2);
                const auto n = std::uint32_t(std::min<std::uint64_t>(count, total - frame));
                if (r.result.status != TailReadStatus::Ok || r.result.frames != n) {
                    ++bad[t];
                    continue;
                }
                for (std::uint32_t c = 0; c < parts[i].spec.channels; ++c)
                    for (std::uint32_t f = 0; f < n; ++f)
                        if (r.channels[c][f] != refs[i][(frame + f) * parts[i].spec.channels + c]) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(KitSampleSource, HeadCacheDropsHeadsOnceReadThrough) {
    std::vector<SampleSpec> specs(20, SampleSpec{16, 1, 0, 48000, 100, std::nullopt, 1});
    auto made = makeFrom(makeSamples(specs));
    ASSERT_TRUE(made.ok()) << made.message();
    auto& src = **made;
    EXPECT_EQ(src.cachedHeads(), 20u);
    // Each read runs to frame 100, the end of the sample, and that drops its head from the cache.
    // Making the source had loaded all 20, so the limit of four does not apply to that first load.
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(readFrames(src, i, 0, 100, 1).result.frames, 100u);
    EXPECT_EQ(src.cachedHeads(), 0u);
    // Reloads evict the least recently used head once four are cached.
    for (std::uint32_t i = 0; i < 6; ++i) ASSERT_EQ(readFrames(src, i, 0, 10, 1).result.frames, 10u);
    // Ten of 100 frames leave a head unfinished, so it stays cached. Six reloads into four places
    // push two out.
    EXPECT_EQ(src.cachedHeads(), 4u);
}

TEST(KitSampleSource, AtMostEightTailCursorsStayOpen) {
    std::vector<SampleSpec> specs(10, SampleSpec{16, 2, 1, 48000, 100, 5000, 1});
    auto parts = makeSamples(specs);
    auto made = makeFrom(parts);
    ASSERT_TRUE(made.ok()) << made.message();
    auto& src = **made;
    // At most eight of the ten tails can be open after the first pass, so the second has to reopen
    // some. Those reads must still give the right frames.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i = 0; i < 10; ++i) {
            // Frame 2000 lies well past the 100-frame head, so each read needs a tail cursor.
            const Read r = readFrames(src, i, 2000, 300, 2);
            expectFrames(r, parts[i], reference(parts[i]), 2000, 300, 2);
            EXPECT_LE(src.cachedTails(), 8u);
        }
    }
    EXPECT_EQ(src.cachedTails(), 8u);
}

TEST(KitSampleSource, RowWithoutOptionalFieldsIsDecidedByTheHeads) {
    auto parts = makeSamples({{24, 2, 1, 48000, 500, 1500, 3}});
    // Only the uids that tie the row to its two payloads are kept. The length of 500 + 1500 = 2000
    // frames then has to come from the payload heads.
    SmplEntry bare;
    bare.uid = parts[0].row.uid;
    bare.audi_uid = parts[0].row.audi_uid;
    bare.audt_uid = parts[0].row.audt_uid;
    parts[0].row = bare;
    auto made = makeFrom(parts);
    ASSERT_TRUE(made.ok()) << made.message();
    EXPECT_EQ((*made)->frames(0), 2000u);
    expectFrames(readFrames(**made, 0, 490, 20, 2), parts[0], reference(parts[0]), 490, 20, 2);
}

// Every way a sample can disagree with its payloads refuses the whole kit.
TEST(KitSampleSource, MakeRefusals) {
    using Edit = void (*)(SampleParts&);
    // Each case starts from a consistent sample and changes its row, a payload head or the stored
    // bytes, except the three-channel one, where the spec itself is refused. Lengths in the
    // messages follow from the spec: 1000 mono 16-bit frames are 2000 bytes, so the 64-byte head
    // and one extra byte give 2065. For raw audio a flipped bit in the PCM is enough to break the
    // hash; the FLAC case changes the stored hash instead, since damaged FLAC data could fail in
    // the decoder first.
    const struct {
        const char* name;
        SampleSpec spec;
        Edit edit;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"AUDI shorter than the head",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.audiCut = 40; },
         ErrorCode::PayloadHeadInvalid,
         "sample uid 1: AUDI payload shorter than the 64-byte head"},
        {"codec-0 AUDI length",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.audiExtra = {0}; },
         ErrorCode::PayloadHeadInvalid,
         "sample uid 1: codec-0 AUDI length 2065 != 64 + plain_bytes 2000"},
        {"whole role",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.audiHead.role = 1; },
         ErrorCode::ModelInvalid,
         "sample uid 1: AUDI role must be 'whole' (0) when no AUDT exists"},
        {"AUDT shorter than the head",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.audtCut = 63; },
         ErrorCode::PayloadHeadInvalid,
         "sample uid 1: AUDT payload shorter than the 64-byte head"},
        {"head role",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.audiHead.role = 0; },
         ErrorCode::ModelInvalid,
         "sample uid 1: AUDI role must be 'head' (1) when an AUDT exists"},
        {"tail role",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) {
             // With first_frame 0 the tail start is wrong too, as the head has 1000 frames. The
             // expected message therefore also fixes the order: the role is checked before the
             // start.
             p.audtHead.role = 0;
             p.audtHead.first_frame = 0;
         },
         ErrorCode::ModelInvalid,
         "sample uid 1: AUDT role must be 'tail' (2)"},
        {"tail start",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.audtHead.first_frame = 999; },
         ErrorCode::ModelInvalid,
         "sample uid 1: AUDT first_frame 999 != AUDI frames 1000"},
        {"tail geometry",
         {16, 1, 1, 48000, 1000, 500},
         [](SampleParts& p) { p.audtHead.sample_rate = 44100; },
         ErrorCode::ModelInvalid,
         "sample uid 1: AUDT geometry/codec disagrees with its AUDI"},
        {"codec-0 AUDT length",
         {16, 2, 0, 48000, 1000, 500},
         [](SampleParts& p) {
             // 500 stereo 16-bit frames take 2000 bytes, so the 64-byte head and these two give
             // 2066.
             p.audtExtra = {1, 2};
         },
         ErrorCode::PayloadHeadInvalid,
         "sample uid 1: codec-0 AUDT length 2066 != 64 + plain_bytes 2000"},
        {"row frames",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.row.frames = 1499; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL frames 1499 != payload frames 1500"},
        {"row head_frames",
         {16, 1, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.row.head_frames = 1001; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL head_frames 1001 != 1000"},
        {"row rate",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.row.rate = 44100; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL rate disagrees with the payload head"},
        {"row bits",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.row.bits = 24; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL bits disagrees with the payload head"},
        {"row channels",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.row.channels = 2; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL channels disagrees with the payload head"},
        {"row codec",
         {16, 1, 0, 48000, 1000},
         [](SampleParts& p) { p.row.codec = 1; },
         ErrorCode::ModelInvalid,
         "sample uid 1: SMPL codec disagrees with the payload head"},
        {"three channels",
         {16, 3, 0, 48000, 1000},
         [](SampleParts&) {},
         ErrorCode::ModelInvalid,
         "sample uid 1 declares 3 channels; the engine limit is 2"},
        {"changed raw head PCM",
         {16, 2, 0, 48000, 1000, 500},
         [](SampleParts& p) { p.audiCodec[10] ^= 1; },
         ErrorCode::PlainHashMismatch,
         "sample uid 1 AUDI: decoded packed PCM fails the per-chunk plain_hash"},
        {"changed FLAC head PCM",
         {24, 2, 1, 48000, 5000},
         [](SampleParts& p) { p.audiHead.plain_hash[0] ^= 1; },
         ErrorCode::PlainHashMismatch,
         "sample uid 1 AUDI: decoded packed PCM fails the per-chunk plain_hash"},
    };
    for (const auto& c : cases) {
        auto parts = makeSamples({c.spec});
        // The edit runs between building and writing, so the kit file itself carries the
        // disagreement.
        c.edit(parts[0]);
        auto made = makeFrom(parts);
        ASSERT_FALSE(made.ok()) << c.name;
        EXPECT_EQ(made.code(), c.code) << c.name << ": " << made.message();
        EXPECT_EQ(made.message(), c.message) << c.name;
    }
}

TEST(KitSampleSource, HeadLargerThanTheWholeChunkCapRefusesTheKit) {
    auto parts = makeSamples({{16, 1, 0, 48000, 1000}});
    Zem6ReaderPolicy policy;
    // Of those bytes 2000 are PCM and 64 the payload head; the other 28 frame the chunk.
    policy.max_chunk_read_bytes = 2000;  // the AUDI chunk spans 2092 bytes
    auto made = makeFrom(parts, policy);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.code(), ErrorCode::ChunkReadPolicyBytes);
    EXPECT_EQ(made.message(), "whole-chunk read requires 2092 bytes; the current limit is 2000 bytes");

    // Tails are streamed, never read whole: a long tail passes the same cap.
    auto split = makeSamples({{16, 1, 0, 48000, 500, 5000}});
    // The 500-frame head needs 1000 + 64 + 28 = 1092 bytes and fits under the cap, while the tail
    // holds 10000 bytes of PCM.
    auto ok = makeFrom(split, policy);
    ASSERT_TRUE(ok.ok()) << ok.message();
    expectFrames(readFrames(**ok, 0, 0, 5500, 1), split[0], reference(split[0]), 0, 5500, 1);
}

TEST(KitSampleSource, KitWithoutSamplesGivesAnEmptySource) {
    // No samples is a valid kit, not an error; index 0 is then simply out of range.
    auto made = makeFrom({});
    ASSERT_TRUE(made.ok()) << made.message();
    EXPECT_EQ((*made)->sampleCount(), 0u);
    EXPECT_EQ(readFrames(**made, 0, 0, 10, 2).result.status, TailReadStatus::OutOfRange);
}

TEST(KitSampleSource, MissingFileFailsWithTheOpenError) {
    const std::string path = kv6::test::makeTempDir("none") + "/missing.zem";
    auto made = Zem6SampleSource::make(path, {});
    // Opening the same path directly supplies the expected error, so the test needs no fixed code
    // or text.
    auto opened = Zem6File::open(path, {});
    ASSERT_FALSE(made.ok());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(made.code(), opened.code());
    EXPECT_EQ(made.message(), opened.message());
}

// The file loses its tail after the source was made: tail reads fail (and keep
// failing), head reads served from the cache keep working.
TEST(KitSampleSource, FileCutShortAfterOpening) {
    for (std::uint16_t codec : {0, 1}) {
        auto parts = makeSamples({{16, 2, codec, 48000, 2000, 60000, 7}});
        const std::string path = writeKit(parts);
        auto made = Zem6SampleSource::make(path, {});
        ASSERT_TRUE(made.ok()) << made.message();
        auto& src = **made;
        const auto ref = reference(parts[0]);
        // This read stops well before the end of the 2000-frame head, so the head stays in the
        // cache for the last check.
        expectFrames(readFrames(src, 0, 0, 100, 2), parts[0], ref, 0, 100, 2);

        std::string bytes = kv6::test::readFile(path);
        // For codec 0 the audio is 62000 * 4 = 248000 bytes, and frame 50000 lies 48000 * 4 =
        // 192000 bytes into the tail, beyond the half that remains.
        ASSERT_EQ(::truncate(path.c_str(), off_t(bytes.size() / 2)), 0);

        // The second attempt shows that a failed read leaves nothing behind that would make the
        // next one succeed with wrong data.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Read r = readFrames(src, 0, 50000, 100, 2);
            EXPECT_EQ(r.result.status, TailReadStatus::Failed) << "codec " << codec;
            EXPECT_EQ(r.result.frames, 0u);
            EXPECT_EQ(src.lastError().code, ErrorCode::ChunkTruncated) << src.lastError().message;
            EXPECT_EQ(src.lastError().message, "payload read came up short \xE2\x80\x94 the file shrank under us");
        }
        // Frames 100 to 199 come from the cached head, so neither the cut nor the failed tail
        // reads affect them.
        expectFrames(readFrames(src, 0, 100, 100, 2), parts[0], ref, 100, 100, 2);
    }
}

// A FLAC tail that ends early (at a frame boundary, so libFLAC sees a clean end).
TEST(KitSampleSource, FlacTailEndingEarlyIsAnError) {
    auto parts = makeSamples({{16, 1, 1, 48000, 1000, 20000, 8}});
    std::size_t audio = 0;
    // audio receives the position of the first FLAC frame, because offsets in a FLAC seek table
    // count from there and not from the start of the stream.
    flacBlocks(parts[0].audtCodec, &audio);
    const auto table = flacSeekTable(parts[0].audtCodec);
    parts[0].audtCodec.resize(audio + table[2].offset);  // two whole FLAC frames remain
    // Making the source succeeds although the tail is short: its payload head still promises 20000
    // frames, and the loss shows only when a read reaches it.
    auto made = makeFrom(parts);
    ASSERT_TRUE(made.ok()) << made.message();
    auto& src = **made;
    const auto ref = reference(parts[0]);
    // The two frames left hold 4096 samples each, so exactly 8192 tail frames can still be read.
    expectFrames(readFrames(src, 0, 1000, 8192, 1), parts[0], ref, 1000, 8192, 1);

    // The read starts at tail frame 8000, where 8192 - 8000 = 192 frames remain. The whole read
    // fails instead of returning those 192 as a short result.
    const Read r = readFrames(src, 0, 1000 + 8000, 1000, 1);
    EXPECT_EQ(r.result.status, TailReadStatus::Failed);
    EXPECT_EQ(src.lastError().code, ErrorCode::FlacError);
    EXPECT_EQ(src.lastError().message, "sample uid 1: FLAC tail ended after 192 of 1000 requested frames");
}

}  // namespace
