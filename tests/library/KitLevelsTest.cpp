// Articulation names, map projection and level statistics of the library.
#include "library/scan/KitLevels.h"

#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/Reader.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"

#include "Pcm16Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <limits>

namespace {

using namespace kv6::lib;
using kv6::fmt::Bytes;

Bytes tableOf(const std::vector<std::uint64_t>& ids)
{
    std::vector<kv6::physical::ArticulationFingerprint> entries;
    for (auto id : ids) entries.push_back({id, 2, {}, {}});
    return kv6::physical::encodeFingerprintTable(entries.data(), entries.size()).value();
}

kv6::fmt::SummRecord histogram(std::vector<std::pair<std::uint64_t, std::uint64_t>> h)
{
    kv6::fmt::SummRecord s;
    s.present = true;
    s.articulation_histogram = std::move(h);
    return s;
}

TEST(KitLevels, ArticulationNamesAndDefault)
{
    kv6::fmt::MtadRecord mtad;
    const Bytes t25 = tableOf({2, 5});
    auto r = buildArticulations(t25.data(), t25.size(), 2, mtad, histogram({{2, 1}, {5, 4}}), 1000);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ((*r)[0].name, "Default");
    EXPECT_TRUE((*r)[0].isDefault);
    EXPECT_EQ((*r)[1].name, "Articulation 5");
    EXPECT_EQ((*r)[1].status, 2);
    EXPECT_EQ((*r)[1].fingerprintLength, 0u);
    EXPECT_EQ((*r)[1].fingerprintOffset, 0u);

    // Id 1 is the default even when 0 is smaller; a MTAD name wins over both defaults.
    mtad.articulations.push_back({});
    mtad.articulations.back().id = 0;
    mtad.articulations.back().name = "Rim";
    const Bytes t01 = tableOf({0, 1});
    auto d = buildArticulations(t01.data(), t01.size(), 2, mtad, histogram({{0, 1}, {1, 1}}), 0);
    ASSERT_TRUE(d);
    EXPECT_FALSE((*d)[0].isDefault);
    EXPECT_EQ((*d)[0].name, "Rim");
    EXPECT_TRUE((*d)[1].isDefault);
    EXPECT_EQ((*d)[1].name, "Default");

    struct Case { std::uint32_t expected; std::vector<std::pair<std::uint64_t, std::uint64_t>> hist; const char* text; };
    for (const auto& c : {Case{3, {{0, 1}, {1, 1}}, "E8272"}, Case{2, {{0, 1}, {1, 0}}, "E8273"},
                          Case{2, {{0, 1}, {1, 1}, {3, 0}}, ""}, Case{2, {{0, 1}, {1, 1}, {3, 2}}, "E8273"}}) {
        auto e = buildArticulations(t01.data(), t01.size(), c.expected, mtad, histogram(c.hist), 0);
        EXPECT_EQ(e.message(), c.text);
        if (*c.text) {
            EXPECT_EQ(e.code(), kv6::fmt::ErrorCode::ModelInvalid);
        }
    }
    // No SUMM: an empty histogram never matches.
    EXPECT_EQ(buildArticulations(t01.data(), t01.size(), 2, mtad, {}, 0).message(), "E8273");
}

TEST(KitLevels, ProjectionMedianAndLevels)
{
    IndexDescriptor x {};
    EXPECT_EQ(projectDescriptor(x.data(), DrumType::None), (std::pair<double, double>{0, 0}));
    x[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(projectDescriptor(x.data(), DrumType::Kick), (std::pair<double, double>{0, 0}));
    x[3] = 1.0;
    const auto p = projectDescriptor(x.data(), DrumType::Cymbal);
    EXPECT_TRUE(std::isfinite(p.first) && std::isfinite(p.second));

    IndexDescriptor a {}, b {};
    a.fill(2.0);
    b.fill(1.0);
    b[56] = 3.0;
    const auto m = medianDescriptor({a, b});
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[56], 2.0);
    EXPECT_EQ(medianDescriptor({})[10], 0.0);
    EXPECT_EQ(medianDescriptor({a, b, b})[0], 1.0);

    const auto silent = loudnessAndPeak(nullptr, 0);
    EXPECT_NEAR(silent.first, -120.691, 1e-9);
    EXPECT_NEAR(silent.second, -240.0, 1e-9);
    const float half[4] = {0.5f, -0.5f, 0.5f, -0.5f};
    const auto lp = loudnessAndPeak(half, 4);
    EXPECT_NEAR(lp.first, 10 * std::log10(0.25 + 1e-12) - 0.691, 1e-12);
    EXPECT_NEAR(lp.second, 20 * std::log10(0.5 + 1e-12), 1e-12);
}

TEST(KitLevels, DownmixKeepsWholeFrames)
{
    // 16-bit stereo, left and right differ.
    const std::uint8_t pcm[5] = {0xFF, 0x7F, 0x01, 0x80, 0x42};
    const auto mono = downmixToMono(pcm, 5, 16, 2);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_FLOAT_EQ(mono[0], (1.0f + -32767.0f / 32767.0f) / 2.0f);
    EXPECT_TRUE(downmixToMono(pcm, 3, 16, 2).empty());
    EXPECT_TRUE(downmixToMono(pcm, 5, 4, 1).empty());
    EXPECT_TRUE(downmixToMono(pcm, 5, 16, 0).empty());
    EXPECT_EQ(downmixToMono(pcm, 4, 16, 1).size(), 2u);
}

TEST(KitLevels, EncodersAreCanonical)
{
    const Bytes levels = encodeLevelsEntry(-12.0, 0.5);
    kv6::fmt::CborReader r(levels);
    ASSERT_EQ(*r.enterMap(), 2u);
    EXPECT_EQ(**r.nextMapKey(), 1u);
    EXPECT_EQ(*r.readFloat(), -12.0);
    EXPECT_EQ(**r.nextMapKey(), 2u);
    EXPECT_EQ(*r.readFloat(), 0.5);
    EXPECT_FALSE(*r.nextMapKey());
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(encodeMapPointEntry(1.0, -2.0), (Bytes{0x82, 0xF9, 0x3C, 0x00, 0xF9, 0xC0, 0x00}));

    DescChunkInput in;
    in.descriptor = {1.0, 2.0};
    in.sampleNumbers = {1, 8};
    in.drumType = 4;
    const Bytes desc = encodeDescChunk(in);
    kv6::fmt::CborReader d(desc);
    ASSERT_EQ(*d.enterMap(), 5u);
    EXPECT_EQ(**d.nextMapKey(), 1u);
    EXPECT_EQ(*d.readUnsigned(), 2u);
    for (std::uint64_t key = 2; key <= 4; ++key) {
        EXPECT_EQ(**d.nextMapKey(), key);
        ASSERT_TRUE(d.readRawItem());
    }
    EXPECT_EQ(**d.nextMapKey(), 5u);
    EXPECT_EQ(*d.readUnsigned(), 4u);
    EXPECT_FALSE(*d.nextMapKey());
    EXPECT_TRUE(d.finish());
}

TEST(KitLevels, WaveformOfShortAndSilentRecordings)
{
    IndexDescriptor d {};
    d.fill(0.25);
    // 100 samples of alternating sign: every one of the 128 columns holds at
    // least one of them, and columns that start on the same sample agree.
    std::vector<float> shortHit(100);
    for (std::size_t i = 0; i < shortHit.size(); ++i)
        shortHit[i] = (i % 2 ? -1.0f : 1.0f) * (0.2f + 0.005f * static_cast<float>(i));
    KitLevelMeasurement m;
    measureKitLevels(m, {d}, shortHit, 44100);
    ASSERT_TRUE(m.hasDescriptor);
    EXPECT_EQ(m.descriptor, d);
    ASSERT_TRUE(m.hasWaveform);
    std::set<std::size_t> starts;
    int shared = 0;
    for (std::size_t c = 0; c < 128; ++c) {
        EXPECT_NE(m.waveform[c], (std::pair<std::int8_t, std::int8_t>{0, 0})) << c;
        const std::size_t start = 100 * c / 128;
        starts.insert(start);
        if (c > 0 && 100 * (c - 1) / 128 == start) {
            EXPECT_EQ(m.waveform[c], m.waveform[c - 1]) << c;
            ++shared;
        }
    }
    EXPECT_EQ(starts.size(), 100u);
    EXPECT_EQ(shared, 28);
    EXPECT_EQ(m.waveform[127].first, -127);  // the loudest sample is the last one
    EXPECT_NEAR(m.peakLevel, 20 * std::log10(0.695 + 1e-12), 1e-5);

    // A silent loudest sample: the floor values and no waveform, the descriptor kept.
    KitLevelMeasurement silent;
    measureKitLevels(silent, {d}, std::vector<float>(4800, 0.0f), 48000);
    EXPECT_TRUE(silent.hasDescriptor);
    EXPECT_NEAR(silent.loudness, -120.691, 1e-9);
    EXPECT_NEAR(silent.peakLevel, -240.0, 1e-9);
    EXPECT_FALSE(silent.hasWaveform);

    // No descriptor measured: nothing is filled.
    KitLevelMeasurement none;
    measureKitLevels(none, {}, shortHit, 44100);
    EXPECT_FALSE(none.hasDescriptor);
    EXPECT_FALSE(none.hasWaveform);
}

TEST(KitLevels, PayloadPrefixOfAKitFile)
{
    const char* t = std::getenv("TMPDIR");
    const std::string dir = t ? t : "/tmp";
    for (const std::uint8_t compressed : {std::uint8_t{0}, std::uint8_t{1}}) {
        ImportOptions options;
        options.kitName = "Prefix";
        options.drumClass = 1;
        options.compressed = compressed;
        auto built = buildZemFromSamples({{kv6::test::library::pcm16(44100, 1000, 0.5), "hit"}}, options);
        ASSERT_TRUE(built.ok()) << built.message();
        const std::string path = dir + "/prefix-" + std::to_string(compressed) + ".zem";
        {
            const Bytes bytes = kv6::fmt::writeZem6ToBytes(built->model, built->blobs).value();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        auto kit = kv6::fmt::Zem6File::open(path);
        ASSERT_TRUE(kit.ok()) << kit.message();
        const auto& row = kit->model.samples.at(0);
        EXPECT_EQ(row.codec.value_or(0), compressed);
        PrefixTally tally;
        Bytes out;
        std::uint32_t bits = 0, channels = 0;
        // 1000 frames stored, 4410 asked (100 ms at 44.1 kHz): the 1000 frames.
        ASSERT_TRUE(readPayloadPrefix(*kit, tally, kv6::fmt::chunk::AUDI, row.audi_uid, 4410, out, bits, channels));
        EXPECT_EQ(bits, 16u);
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(out.size(), 2000u) << int(compressed);
        EXPECT_EQ(out, (kv6::test::library::pcm16(44100, 1000, 0.5).bytes)) << int(compressed);
        EXPECT_EQ(tally.reads, 1u);
        // Fewer frames asked: only those of raw PCM are read.
        PrefixTally few;
        ASSERT_TRUE(readPayloadPrefix(*kit, few, kv6::fmt::chunk::AUDI, row.audi_uid, 10, out, bits, channels));
        EXPECT_EQ(out.size(), 20u);
        if (compressed == 0) {
            EXPECT_EQ(few.bytes, 64u + 20u);
        }
        // A chunk the kit does not hold.
        EXPECT_FALSE(readPayloadPrefix(*kit, few, kv6::fmt::chunk::AUDI, row.audi_uid + 1000, 10, out, bits, channels));
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
