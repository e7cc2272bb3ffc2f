/*
 * Builds kits from synthetic recordings and checks them at three levels: the model built in
 * memory, the .zem file written to a temporary folder, and the audio read back through the reader
 * and the sample source. The write tests also make the sync or the rename fail and then look at
 * what is left in the folder, since a failed write must leave no temporary file. The last test
 * splits one recording into head and tail payloads directly, without a file.
 */
#include "format/instruments/KitsFromSamples.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "format/Metadata.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "format/instruments/KitAssembly.h"
#include "KitPcm.h"
#include "format/KitSampleSource.h"
#include "format/PcmConversion.h"
#include "runtime/FileOps.h"
#include "support/TestEnv.h"

namespace kv6::lib {
namespace {

// A decaying tone (peak at its first frame) with `lead` silent frames before it and `trail` after.
NamedRecording tone(std::string name, std::uint32_t bits, std::uint32_t channels, float peak,
                    std::uint64_t frames = 2000, std::uint64_t lead = 0, std::uint64_t trail = 0,
                    std::uint32_t rate = 44100)
{
    NamedRecording r;
    r.name = std::move(name);
    auto& w = r.wav;
    w.bitsPerSample = bits;
    w.channels = channels;
    w.sampleRate = rate;
    w.frames = lead + frames + trail;
    const std::uint32_t bytes = bits / 8;
    // The zero fill is the silence before and after the tone; the loop below writes just the
    // frames between them.
    w.bytes.assign(static_cast<std::size_t>(w.frames * channels * bytes), 0);
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Loud from its first frame on, so auto-trim keeps it from there.
            const double v = peak * std::exp(-3.0 * static_cast<double>(i) / static_cast<double>(frames)) *
                             std::cos(0.07 * static_cast<double>(i) + c);
            // Frames are interleaved. The channel number shifts the phase above, so left and right
            // differ and a swap would be noticed.
            std::uint8_t* p = w.bytes.data() + ((lead + i) * channels + c) * bytes;
            if (bits == 32) {
                const auto f = static_cast<float>(v);
                std::memcpy(p, &f, 4);
            } else {
                // Full scale is 32767 for 16 bits, so a peak of 0.9 becomes 29490. The bytes go
                // out lowest first, and the unsigned cast keeps the two's complement pattern, so
                // -2 in 16 bits is FE FF.
                const auto q = static_cast<std::int32_t>(std::lround(v * ((1 << (bits - 1)) - 1)));
                for (std::uint32_t b = 0; b < bytes; ++b)
                    p[b] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(q) >> (8 * b)) & 0xFF);
            }
        }
    }
    return r;
}

TEST(BuildZemFromSamples, DynamicGroupsByPeakQuantiles)
{
    const std::vector<NamedRecording> samples {tone("loud", 16, 1, 0.9f), tone("soft", 16, 1, 0.1f),
                                               tone("mid", 16, 1, 0.5f)};
    ImportOptions options;
    options.kitName = "Test Kit";
    options.drumClass = 1;
    // Bands are listed in input order: loud, soft, mid. Band 1 is the quietest, so three groups
    // give 3, 1, 2. With two groups, soft and mid share band 1. Eight groups for three samples
    // come down to three.
    for (const auto& [groups, bands] : {std::pair {1, std::vector<std::uint64_t> {1, 1, 1}},
                                        std::pair {2, std::vector<std::uint64_t> {2, 1, 1}},
                                        std::pair {3, std::vector<std::uint64_t> {3, 1, 2}},
                                        std::pair {8, std::vector<std::uint64_t> {3, 1, 2}}}) {
        options.dynamicGroups = groups;
        auto kit = buildZemFromSamples(samples, options);
        ASSERT_TRUE(kit.ok()) << kit.message();
        const auto& m = kit->model;
        ASSERT_EQ(m.samples.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(m.samples[i].band.value_or(0), bands[i]) << "groups " << groups << " sample " << i;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(groups), 3);
        ASSERT_EQ(m.mtad.dynamics.size(), n);
        EXPECT_EQ(m.mtad.dynamics.front().range_lo.value(), 0.0);
        EXPECT_EQ(m.mtad.dynamics.back().range_hi.value(), 1.0);
        for (std::size_t g = 0; g < n; ++g) {
            const auto& d = m.mtad.dynamics[g];
            EXPECT_EQ(d.band, g + 1);
            if (g > 0) {
                // Each band starts exactly where the one before it ends, so with the outer limits
                // 0 and 1 the bands cover the range without gap or overlap.
                EXPECT_EQ(d.range_lo, m.mtad.dynamics[g - 1].range_hi);
            }
            // Band edges lie on whole steps of 1/127: an edge of 64/127 times 127 must give 64
            // again.
            EXPECT_DOUBLE_EQ(std::round(d.range_hi.value() * 127.0), d.range_hi.value() * 127.0);
            ASSERT_EQ(d.kept_keys.size(), 1u);
            EXPECT_EQ(d.kept_keys[0].key, 5u);  // group_impulse
        }
        EXPECT_EQ(m.mtad.drum_type, "snare");
        EXPECT_EQ(m.mtad.instrument_name, "Test Kit");
        ASSERT_EQ(m.mtad.layers.size(), 1u);
        EXPECT_EQ(m.mtad.layers[0].name, "Direct");
        ASSERT_EQ(m.mtad.articulations.size(), 1u);
        EXPECT_EQ(m.mtad.articulations[0].name, "Center");
        EXPECT_TRUE(m.summ.present);
        EXPECT_EQ(m.summ.sample_count, 3u);
        // 3 samples of 512 points with two values each make 3072.
        EXPECT_EQ(m.peak.data.size(), 3u * 512 * 2);
        EXPECT_EQ(m.summ.thumbnail.size(), 256u);
    }
}

TEST(BuildZemFromSamples, Refusals)
{
    ImportOptions options;
    const struct {
        std::vector<NamedRecording> samples;
        fmt::ErrorCode code;
        std::string message;
    } cases[] = {
        {{}, fmt::ErrorCode::NoSamples, "no samples to build a kit from"},
        {{tone("a", 16, 1, 0.5f), tone("b", 16, 1, 0.5f, 2000, 0, 0, 48000)},
         fmt::ErrorCode::ModelInvalid,
         "samples must share one sample rate (found 44100 and 48000)"},
        {{tone("c", 8, 1, 0.5f)}, fmt::ErrorCode::ModelInvalid, "sample 'c': bits must be 16, 24 or 32 (got 8)"},
        {{tone("d", 16, 3, 0.5f)}, fmt::ErrorCode::ModelInvalid, "sample 'd': must be mono or stereo (found 3 channels)"},
    };
    for (const auto& c : cases) {
        auto kit = buildZemFromSamples(c.samples, options);
        ASSERT_FALSE(kit.ok());
        EXPECT_EQ(kit.code(), c.code);
        EXPECT_EQ(kit.message(), c.message);
    }
    auto bad = tone("e", 16, 1, 0.5f);
    // 2000 mono frames of 16 bits need 4000 bytes; with 3999 the buffer no longer agrees with the
    // frame count.
    bad.wav.bytes.pop_back();
    auto kit = buildZemFromSamples({bad}, options);
    EXPECT_EQ(kit.code(), fmt::ErrorCode::GeometryMismatch);
}

TEST(AutoTrimSpan, Table)
{
    std::vector<float> a(1000, 0.0f);
    a[100] = 0.01f;  // -40 dB: above -60
    a[500] = 0.0001f;  // -80 dB: above -90
    // The end is exclusive. In the first row the last loud frame is 500, so the span ends at 500 +
    // 1 + 10 = 511. At -70 frame 500 no longer counts, and the start frame itself gives 100 + 1 +
    // 10 = 111. When no frame reaches the start level, or there is no data, the whole length is
    // kept.
    const struct {
        const float* data;
        std::uint64_t frames;
        double rate;
        int startDb, endDb;
        std::uint64_t start, end;
    } cases[] = {
        {a.data(), 1000, 1000, -60, -90, 100, 511},   // 10 ms pad at 1 kHz
        {a.data(), 1000, 1000, -30, -90, 0, 1000},    // nothing reaches the start level
        {a.data(), 1000, 1000, -60, -70, 100, 111},   // nothing loud after the start
        {a.data(), 505, 1000, -60, -90, 100, 505},    // the pad stops at the end
        {nullptr, 10, 1000, -60, -90, 0, 10},
    };
    for (const auto& c : cases) {
        const auto s = core::autoTrimSpan(c.data, c.frames, 1, c.rate, c.startDb, c.endDb);
        EXPECT_EQ(s.start, c.start) << c.startDb << " " << c.endDb << " " << c.frames;
        EXPECT_EQ(s.end, c.end) << c.startDb << " " << c.endDb << " " << c.frames;
    }
}

class WriteZemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = kv6::test::makeTempDir("kits");
        // The failure record outlives a test, so it is cleared here; a number found later comes
        // from the current test.
        core::clearIoFailureRecord();
    }
    // The replaced sync functions would otherwise stay in force for the tests that follow.
    // TearDown runs even when an assertion ends a test early.
    void TearDown() override { core::testhooks::setSyncOps(core::testhooks::systemSyncOps()); }
    // Compares the complete list of names, so a leftover temporary file fails the check as surely
    // as a missing kit. Both lists are sorted because directory iteration has no fixed order.
    bool folderHoldsOnly(const std::vector<std::string>& names)
    {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        auto want = names;
        std::sort(want.begin(), want.end());
        return found == want;
    }
    std::string folder;
};

TEST_F(WriteZemTest, KitsRoundTripBitExactThroughTheReader)
{
    int n = 0;
    for (const std::uint32_t bits : {16u, 24u, 32u}) {
        for (const std::uint32_t channels : {1u, 2u}) {
            for (const bool flac : {false, true}) {
                // s1 has 50 silent frames in front and 300 behind for auto-trim to work on; s2 has
                // none.
                std::vector<NamedRecording> samples {tone("s1", bits, channels, 0.8f, 3000, 50, 300),
                                                     tone("s2", bits, channels, 0.3f, 1500, 0, 0)};
                ImportOptions options;
                options.kitName = "Kit";
                options.fileStem = "kit-" + std::to_string(n++);
                options.compressed = flac ? 1 : 0;
                options.autoTrim = 1;
                const auto r = writeZemFromSamples(samples, folder, options);
                ASSERT_TRUE(r.ok) << r.error;
                EXPECT_EQ(r.path, folder + "/" + options.fileStem + ".zem");
                EXPECT_EQ(r.sources, (std::vector<std::string> {"s1", "s2"}));

                auto file = fmt::Zem6File::open(r.path);
                ASSERT_TRUE(file.ok()) << file.message();
                ASSERT_EQ(file->model.samples.size(), 2u);
                for (std::size_t i = 0; i < 2; ++i) {
                    const auto& row = file->model.samples[i];
                    // 32-bit samples stay raw, codec 0, even when compression is asked for.
                    EXPECT_EQ(row.codec.value(), (flac && bits != 32) ? 1u : 0u);
                    EXPECT_EQ(row.bits.value(), bits);
                    EXPECT_EQ(row.channels.value(), channels);
                    const auto pcm = test::kitRowPcm(*file, row);
                    // The leading silence of s1 is trimmed; the rest is bit-exact.
                    const auto& w = samples[i].wav;
                    const std::size_t bpf = w.bytesPerFrame();
                    // For 16-bit stereo a frame has 4 bytes, so the comparison with s1 starts 200
                    // bytes into the source.
                    const std::size_t skip = i == 0 ? 50 * bpf : 0;
                    ASSERT_EQ(pcm.size(), row.frames.value() * bpf);
                    // The comparison runs over the decoded length, so whatever was trimmed from
                    // the end of s1 is not looked at here; the frame count below covers it.
                    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), w.bytes.begin() + static_cast<std::ptrdiff_t>(skip)));
                }
                EXPECT_LT(file->model.samples[0].frames.value(), samples[0].wav.frames);  // trimmed

                // The kit's own sample source reads the same values back.
                auto source = fmt::Zem6SampleSource::make(r.path, fmt::Zem6ReaderPolicy {});
                ASSERT_TRUE(source.ok()) << source.message();
                const auto& w = samples[1].wav;
                // expected is interleaved and sized in values, while l and rr hold one channel
                // each, as the source delivers them. s2 is used because nothing is trimmed from
                // it, so its frames match the recording one to one.
                std::vector<float> expected(static_cast<std::size_t>(w.frames * channels)), l(w.frames), rr(w.frames);
                fmt::packedPcmToFloat(w.bytes.data(), w.bytes.size(), bits, expected.size(), expected.data());
                float* out[2] = {l.data(), rr.data()};
                ASSERT_EQ((*source)->read(1, 0, static_cast<std::uint32_t>(w.frames), out, 2).frames, w.frames);
                for (std::uint64_t k = 0; k < w.frames; ++k) {
                    // The values must be equal to the last bit, with no tolerance.
                    ASSERT_EQ(l[k], expected[k * channels]);
                    if (channels == 2) {
                        ASSERT_EQ(rr[k], expected[k * 2 + 1]);
                    }
                }
            }
        }
    }
    // Three bit depths, two channel counts and two compression settings make twelve kits, numbered
    // 0 to 11.
    EXPECT_TRUE(folderHoldsOnly({"kit-0.zem", "kit-1.zem", "kit-2.zem", "kit-3.zem", "kit-4.zem", "kit-5.zem",
                                 "kit-6.zem", "kit-7.zem", "kit-8.zem", "kit-9.zem", "kit-10.zem", "kit-11.zem"}));
}

TEST_F(WriteZemTest, FileNamesAreSanitisedAndTemporaryNamesCount)
{
    ImportOptions options;
    options.fileStem = "a/b:c\\d";
    const auto r = writeZemFromSamples({tone("x", 16, 1, 0.5f)}, folder, options);
    ASSERT_TRUE(r.ok) << r.error;
    // The slash, colon and backslash each become a dash, so the stem cannot lead into another
    // folder.
    EXPECT_EQ(r.path, folder + "/a-b-c-d.zem");
    EXPECT_EQ(kitFileStem(""), "Kit");

    const auto t1 = makeTempKitPath("/f");
    // A trailing slash on the folder must not end up doubled in the path.
    const auto t2 = makeTempKitPath("/f/");
    const std::string prefix = "/f/.kv6i-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(t1.rfind(prefix, 0), 0u);
    ASSERT_EQ(t2.rfind(prefix, 0), 0u);
    // stoull stops at the ".tmp" ending. Only the difference is checked, because earlier writes in
    // the same process may already have moved the counter.
    EXPECT_EQ(std::stoull(t2.substr(prefix.size())), std::stoull(t1.substr(prefix.size())) + 1);
    EXPECT_EQ(t1.substr(t1.size() - 4), ".tmp");
}

TEST_F(WriteZemTest, FailedSyncGivesE8407AndRemovesTheTemporaryFile)
{
    core::testhooks::SyncOps ops = core::testhooks::systemSyncOps();
    // Fails the way the system call does, with -1 and errno set.
    ops.syncDescriptor = [](int) {
        errno = EIO;
        return -1;
    };
    core::testhooks::setSyncOps(ops);
    const auto r = writeZemFromSamples({tone("x", 16, 1, 0.5f)}, folder, ImportOptions {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "E8407");
    EXPECT_EQ(r.code, static_cast<int>(fmt::ErrorCode::WriteIo));
    EXPECT_EQ(core::ioFailureRecord().appErrorNumber, 8407u);
    // Neither the temporary file nor a kit under its final name may remain.
    EXPECT_TRUE(folderHoldsOnly({}));
}

TEST_F(WriteZemTest, FailedRenameGivesE8406AndKeepsTheTarget)
{
    // A non-empty folder where the kit would go: the rename onto it fails.
    std::filesystem::create_directories(folder + "/Kit.zem/inside");
    // Default options name the kit Kit.zem, which is the folder created above.
    const auto r = writeZemFromSamples({tone("x", 16, 1, 0.5f)}, folder, ImportOptions {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "E8406");
    EXPECT_EQ(core::ioFailureRecord().appErrorNumber, 8406u);
    EXPECT_TRUE(folderHoldsOnly({"Kit.zem"}));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Kit.zem/inside"));
}

TEST_F(WriteZemTest, VerifyFindsADamagedPayload)
{
    const auto r = writeZemFromSamples({tone("x", 16, 1, 0.5f, 4000)}, folder, ImportOptions {});
    ASSERT_TRUE(r.ok) << r.error;
    // The intact file has to pass first, so that the later failure can be put down to the changed
    // byte.
    ASSERT_TRUE(verifyZemFile(r.path).ok());
    auto bytes = kv6::test::readFile(r.path);
    auto file = fmt::Zem6File::open(r.path);
    ASSERT_TRUE(file.ok());
    const auto* audi = file->findChunk(fmt::chunk::AUDI, file->model.samples[0].audi_uid);
    ASSERT_NE(audi, nullptr);
    file->close();
    // XOR with a nonzero value is sure to change the byte, and the file keeps its length.
    bytes[static_cast<std::size_t>(audi->offset) + 200] ^= 0x5A;  // inside the payload body
    kv6::test::writeFile(r.path, bytes);
    const auto v = verifyZemFile(r.path);
    EXPECT_FALSE(v.ok());
}

TEST(StageSampleAudio, SplitHeadAndTail)
{
    fmt::Zem6Model m;
    std::vector<fmt::PayloadBlob> blobs;
    fmt::SampleAudio a;
    a.bits = 24;
    a.channels = 2;
    a.rate = 48000;
    a.frames = 10000;
    // 24-bit stereo takes 6 bytes per frame.
    a.pcm.assign(10000 * 6, 7);
    fmt::SmplEntry row;
    row.uid = fmt::allocateUid(m.mtad);
    ASSERT_TRUE(fmt::stageSampleAudio(m.mtad, row, blobs, a, true, 4096).ok());
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(row.head_frames.value(), 4096u);
    // Uids come from one counter: the row took 1, the head takes 2 and the tail 3, which leaves
    // next_uid at 4.
    EXPECT_EQ(row.audi_uid, 2u);
    EXPECT_EQ(row.audt_uid.value(), 3u);
    EXPECT_EQ(m.mtad.next_uid, 4u);
    auto tailHead = fmt::PayloadHead::parse(blobs[1].bytes.data());
    ASSERT_TRUE(tailHead.ok());
    EXPECT_EQ(tailHead->role, 2);
    EXPECT_EQ(tailHead->first_frame, 4096u);
    // The tail holds the remaining 5904 frames.
    EXPECT_EQ(tailHead->frames, 10000u - 4096u);
    EXPECT_EQ(tailHead->codec, 1);

    // 32-bit float stays raw even when FLAC is asked for; a head past the end keeps it whole.
    fmt::SampleAudio f;
    f.bits = 32;
    f.frames = 100;
    f.pcm.assign(400, 0);
    fmt::SmplEntry row2;
    // The head limit equals the 100 frames of the recording, so nothing is left for a tail.
    ASSERT_TRUE(fmt::stageSampleAudio(m.mtad, row2, blobs, f, true, 100).ok());
    EXPECT_EQ(row2.codec.value(), 0u);
    EXPECT_FALSE(row2.audt_uid.has_value());
}

}  // namespace
}  // namespace kv6::lib
