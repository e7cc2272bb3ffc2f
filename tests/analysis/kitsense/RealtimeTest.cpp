// Once built, what the classifier step runs on the audio thread allocates, frees and locks
// nothing: the frame network on either of the own matrix backends (the OpenBLAS reference
// takes the process's BLAS lock and never runs there), the second stage on either kernel
// set, the stream resampler and the state copies.
#include "analysis/kitsense/KernelSets.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/MatrixKernels.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/kitsense/NetRuntime.h"
#include "analysis/kitsense/SecondaryEngine.h"
#include "analysis/kitsense/StreamResampler.h"
#include "support/KitModelWriter.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;


class FrameNetwork : public ::testing::TestWithParam<const MatrixKernels*> {};

TEST_P(FrameNetwork, PushesAndCopiesWithoutAllocatingOrLocking)
{
    if (GetParam() == nullptr)
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    // The default shapes, so that every product is as large as in use.
    const std::vector<std::uint8_t> blob = km::bytes(km::model1(km::Model1Config{}, 2));
    ModelBank bank;
    buildModelBank(bank, blob.data(), blob.size());
    NetRuntime live, warm;
    buildNetRuntime(live, bank, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1985);
    buildNetRuntime(warm, bank, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1985);
    live.kernels = warm.kernels = GetParam();
    const std::vector<float> audio = km::noise(9000, 1);
    const float* channels[8];
    for (auto& c : channels)
        c = audio.data();

    const kv6::test::RealtimeScope counting;
    warmRuntime(warm);
    ASSERT_TRUE(live.copyStateFrom(warm));
    for (int block = 0; block < 4; ++block)
        live.pushSamples(channels, 512);
    live.pushSamples(channels, 8192);  // one large host block
    live.zeroRunningState();
    live.pushSamples(channels, 2000);
    const kv6::test::RtCounts seen = counting.counts();
    EXPECT_TRUE(seen.clean()) << GetParam()->name << ": " << seen.describe();
    EXPECT_GT(live.outputCount, 0);
}

INSTANTIATE_TEST_SUITE_P(KitSense, FrameNetwork,
                         ::testing::Values(&sse2MatrixKernels(), avx2MatrixKernels()),
                         [](const auto& param) { return param.param == nullptr ? std::string("avx2") : std::string(param.param->name); });

TEST(SecondStage, FramesAndRestoresWithoutAllocatingOrLocking)
{
    const std::vector<std::uint8_t> b = km::bytes(km::model2(km::representativeModel2(), 3));
    kitmodels::KitModelSet set;
    set.parse(b.data(), b.size());
    const std::vector<float> audio = km::noise(441 * 30, 2);
    for (const KernelSet& kernels : kKernelSets) {
        if (&kernels == &kKernelSets[1] && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
            continue;
        forceKernelSetForTests(&kernels);
        SecondaryEngine live, snapshot;
        buildSecondaryEngine(live, snapshot, set);
        forceKernelSetForTests(nullptr);
        std::array<SecondaryRecord, kSecondaryRecords> records{};
        std::int64_t newest = -1;
        const SecondarySink sink{records.data(), &newest, set.outputIndex};
        StreamResampler mono;
        mono.prepare(48000.0, 512);

        const kv6::test::RealtimeScope counting;
        for (std::size_t at = 0; at + 512 <= audio.size(); at += 512) {
            const std::int32_t n = mono.push(audio.data() + at, 512);
            live.frameSamples(mono.output.data(), n, &sink);
        }
        live.copyStateFrom(snapshot);
        mono.restart();
        live.frameSamples(audio.data(), 5000, &sink);
        const kv6::test::RtCounts seen = counting.counts();
        EXPECT_TRUE(seen.clean()) << kernels.name << ": " << seen.describe();
        EXPECT_GE(newest, 0);
    }
}

}  // namespace
