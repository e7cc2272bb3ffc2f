// The hit classifier's shipped tables: the file built into the program loads and the
// analysis queue uses it; damaged files are refused with their reason and nothing is
// classified from them; hits at odd rates, short, silent or clipped give a record or a
// refusal. (The trainer's reference windows are checked by kv6-models-tool hit-check
// --installed, a CTest of its own.)
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "analysis/map/queue/HitClassifierModel.h"
#include "runtime/Checksums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace kv6::map {
namespace {

// Stores v low byte first over the four bytes from `at`; out is not grown, so it must already
// reach at + 4. 170176 is 0x298C0 and becomes C0 98 02 00.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A table file of the given values, laid out as the trainer writes it.
std::vector<std::uint8_t> tableFile(const std::vector<float>& values)
{
    std::vector<std::uint8_t> out(hitc::kTableHeader + 4 * values.size() + 4, 0);
    std::memcpy(out.data(), "KV6HITC\0", 8);
    putU32(out, 8, 1);
    putU32(out, 12, static_cast<std::uint32_t>(values.size()));
    std::memcpy(out.data() + hitc::kTableHeader, values.data(), 4 * values.size());
    // Covers everything before itself, so it has to be written last.
    putU32(out, out.size() - 4, fmt::crc32c(out.data(), out.size() - 4));
    return out;
}

// Needed after a header edit, so that the edited field and not a stale checksum is what the parser
// objects to.
void reseal(std::vector<std::uint8_t>& file)
{
    putU32(file, file.size() - 4, fmt::crc32c(file.data(), file.size() - 4));
}

TEST(HitClassifierModel, TheShippedTablesLoadAndTheQueueUsesThem)
{
    const HitClassifierModel& m = installedHitClassifierModel();
    ASSERT_TRUE(m.loaded) << m.problem;
    EXPECT_EQ(m.values.size(), hitc::kTableValues);
    ASSERT_NE(installedHitClassifierTables(), nullptr);
    // Pointers are compared, not values: both accessors must hand out the same memory.
    EXPECT_EQ(installedHitClassifierTables()->prototypes, installedHitClassifierPrototypes());
    const AnalysisQueue q;
    EXPECT_EQ(q.tables, installedHitClassifierTables());
    // Reparsed from its own values it reads the same.
    const std::vector<std::uint8_t> again = tableFile(m.values);
    const HitClassifierModel copy = parseHitClassifierModel(again.data(), again.size());
    ASSERT_TRUE(copy.loaded) << copy.problem;
    EXPECT_EQ(copy.values, m.values);
}

TEST(HitClassifierModel, DamagedFilesAreRefusedWithTheirReason)
{
    const std::vector<float>& good = installedHitClassifierModel().values;
    ASSERT_EQ(good.size(), hitc::kTableValues);
    const std::vector<std::uint8_t> file = tableFile(good);
    const std::size_t size = file.size();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string problem;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not installed"});
    cases.push_back({"header only", std::vector<std::uint8_t>(file.begin(), file.begin() + 40), "file of 40 bytes is too short"});
    {
        auto b = file;
        // Left unsealed, so the checksum is wrong too: the magic must be reported ahead of it.
        b[3] = 'X';
        cases.push_back({"magic", b, "not a hit classifier table file"});
    }
    {
        auto b = file;
        putU32(b, 8, 2);
        reseal(b);
        cases.push_back({"version", b, "version 2 is not supported (expected 1)"});
    }
    {
        auto b = file;
        // The file keeps all 170176 values; only the stated count is one short.
        putU32(b, 12, 170175);
        reseal(b);
        cases.push_back({"count", b, "170175 values where 170176 are expected"});
    }
    {
        auto b = file;
        // Cuts 400 bytes from the end, the checksum among them; the message must name the length
        // and not the checksum.
        b.resize(size - 400);
        cases.push_back({"truncated", b, "file of " + std::to_string(size - 400) + " bytes where " + std::to_string(size) + " are expected"});
    }
    {
        auto b = file;
        b.push_back(0);
        cases.push_back({"longer", b, "file of " + std::to_string(size + 1) + " bytes where " + std::to_string(size) + " are expected"});
    }
    {
        auto b = file;
        // Byte 1000 starts value 250. On a little-endian machine this flips a low mantissa bit:
        // the value stays finite and only the checksum can tell.
        b[hitc::kTableHeader + 1000] ^= 0x10;
        cases.push_back({"flipped bit", b, "checksum mismatch"});
    }
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto v = good;
        // tableFile seals the bad value under a matching checksum, so the finite check itself has
        // to catch it. The reported index counts from 0.
        v[4711] = bad;
        cases.push_back({"not finite", tableFile(v), "value 4711 is not finite"});
    }
    {
        auto v = good;
        // The seven prototypes are the last 672 values, so prototype 3 starts at 170176 - 672 +
        // 288 = 169792. Scaling keeps its direction and makes its length 1.01.
        for (std::size_t j = 0; j < 96; ++j)
            v[hitc::kTableValues - 7 * 96 + 3 * 96 + j] *= 1.01f;
        cases.push_back({"prototype length", tableFile(v), "prototype 3 is not of unit length"});
    }
    for (const Case& c : cases) {
        const HitClassifierModel m = parseHitClassifierModel(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(m.loaded) << c.name;
        EXPECT_EQ(m.problem, c.problem) << c.name;
        // A refused file must give null pointers, so that no caller can classify with half-read
        // values.
        EXPECT_EQ(m.tables().conv1Weights, nullptr) << c.name;
        EXPECT_EQ(m.tables().prototypes, nullptr) << c.name;
        EXPECT_EQ(m.prototypes(), nullptr) << c.name;
    }
}

// A decaying tone burst with noise at `rate`, its onset at `onset`.
std::vector<float> burst(std::int32_t rate, std::size_t count, std::size_t onset, float gain)
{
    std::vector<float> x(count, 0.0f);
    std::uint32_t noise = 12345;
    for (std::size_t i = onset; i < count; ++i) {
        const double t = static_cast<double>(i - onset) / rate;
        // Unsigned arithmetic wraps modulo 2^32, and with the fixed start every run gets the same
        // noise.
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits, 0 to 16777215, divided by 2^23 and shifted down give -1 up to just
        // below 1.
        const double n = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        x[i] = static_cast<float>(gain * std::exp(-t / 0.08) * (std::sin(2.0 * std::numbers::pi * 180.0 * t) + 0.4 * n));
    }
    return x;
}

TEST(HitClassifierModel, OddHitsGiveARecordOrARefusal)
{
    struct Case {
        const char* name;
        std::int32_t rate;
        std::size_t count;
        std::size_t onset;
        float gain;
        bool clip;
        bool classified;
    };
    // At 44,100 Hz the window needs 3528 samples before the onset and 8829 from it on. An onset at
    // 2000 of 48 kHz has only about 1837 before it, and the short hit has 9000 - 4000 = 5000 from
    // it on.
    const Case cases[] = {
        {"8 kHz", 8000, 8000, 1000, 0.5f, false, true},
        {"192 kHz", 192000, 192000, 30000, 0.5f, false, true},
        {"clipped", 44100, 30000, 5000, 20.0f, true, true},
        {"silent", 44100, 30000, 5000, 0.0f, false, false},
        {"shorter than the window", 44100, 9000, 4000, 0.5f, false, false},
        {"onset too close to the start", 48000, 30000, 2000, 0.5f, false, false},
    };
    HitClassifier c(installedHitClassifierTables());
    std::vector<float> payload(kHitPayloadFloats);
    for (const Case& k : cases) {
        HitAnalysisJob job;
        job.rate = k.rate;
        job.samples = burst(k.rate, k.count, k.onset, k.gain);
        if (k.clip)
            for (float& v : job.samples)
                v = std::fmax(-1.0f, std::fmin(1.0f, v));
        // Equal frame and index place the first sample at frame 0 of the recording.
        job.onsetFrame = job.hitFrame = static_cast<std::int64_t>(k.onset);
        job.onsetIndex = static_cast<std::int32_t>(k.onset);
        // One classifier serves all the cases, so it is prepared anew for each rate before
        // analysing.
        c.prepare(k.rate);
        const bool classified = c.analyse(job, payload.data());
        EXPECT_EQ(classified, k.classified) << k.name;
        if (!classified)
            continue;
        // The embedding has unit length and the class values stored after it are probabilities, so
        // both totals are 1 whatever the gain or rate.
        double length = 0.0, sum = 0.0;
        for (int i = 0; i < hitc::kEmbedding; ++i)
            length += static_cast<double>(payload[hitc::kAttemptBase + i]) * payload[hitc::kAttemptBase + i];
        for (int i = 0; i < hitc::kClasses; ++i)
            sum += payload[hitc::kAttemptBase + hitc::kEmbedding + i];
        EXPECT_NEAR(std::sqrt(length), 1.0, 1e-5) << k.name;
        EXPECT_NEAR(sum, 1.0, 1e-5) << k.name;
    }
}

}  // namespace
}  // namespace kv6::map
