/*
 * Checks how an impulse response gets from staging into a slot of the lane's convolver. Staging
 * prepares at once from irInputs, so a test sets length and gain first; prepareLaneIr repeats the
 * work on what is already staged. Success fills a spare slot and requests it, while failure leaves
 * the earlier request standing and is counted. Audio processing then makes the requested slot
 * current, which is why several tests play an impulse and compare the output with the source
 * samples.
 */
#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

namespace kv6::reverb {
namespace {

using render::ConvolutionReverb;
using render::StageCounts;

// Noise makes every sample distinct, so a shifted, swapped or mixed response shows up in a
// comparison. Tests that compare two responses give them different seeds.
std::shared_ptr<const ResampledIr> irOf(std::size_t left, std::size_t right, std::uint32_t seed)
{
    auto p = std::make_shared<ResampledIr>();
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    p->left.resize(left);
    p->right.resize(right);
    for (auto& x : p->left)
        x = u(g);
    for (auto& x : p->right)
        x = u(g);
    return p;
}

class PrepareLaneIr : public ::testing::Test {
protected:
    // The convolver is sized for 2 s at 48 kHz, which caps a response at 96000 samples and puts
    // the 0.25 s floor at 12000.
    void SetUp() override { r->prepareLaneConvolver(48000.0, 2.0, 0); }
    // The injection outlives the fixture, so a test that stops early at a failed ASSERT would
    // otherwise pass its commit failure on to the next one.
    void TearDown() override { core::commitFailureInjection().store(0); }

    // What the engine plays for an impulse, once the requested IR is current.
    std::vector<float> impulseResponse(std::size_t n, int channel)
    {
        // Input left from earlier processing would ring into the result, so the history is emptied
        // before the impulse goes in.
        r->convolver.clear();
        std::vector<float> in(n, 0.0f), outL(n), outR(n);
        in[0] = 1.0f;
        r->convolver.process(in.data(), in.data(), outL.data(), outR.data(), static_cast<std::int32_t>(n));
        return channel == 0 ? outL : outR;
    }

    std::unique_ptr<ConvolutionReverb> r = std::make_unique<ConvolutionReverb>();
};

TEST(SpareSlot, LowestThatIsNeitherCurrentPendingNorRequested)
{
    auto c = std::make_unique<render::PartitionedConvolver>();
    c->prepare(1000, 0);
    // There are four slots and at most three are taken, so one is left even when all three roles
    // differ: 3, 0 and 1 leave 2.
    const struct {
        int current, pending, requested, spare;
    } cases[] = {{0, -1, 0, 1}, {0, -1, 1, 2}, {2, -1, 2, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}, {3, 0, 1, 2}};
    for (const auto& k : cases) {
        c->currentSlot.store(k.current);
        c->pendingSlot.store(k.pending);
        c->requestedSlot.store(k.requested);
        EXPECT_EQ(c->spareSlot(), k.spare) << k.current << k.pending << k.requested;
    }
}

// Shorter channel x whole percent, a 0.25 s floor, the gain and a 256-sample
// fade of a shortened tail; the lowest spare slot is requested.
TEST_F(PrepareLaneIr, ShapesTheIrAndRequestsTheLowestSpareSlot)
{
    LaneIrInputs& in = r->irInputs;
    in.lengthFraction = 0.1f;  // 4000 of 40000 would be below 0.25 s: 30 % keeps 12000
    in.irGain = 0.5f;
    const auto ir = irOf(48000, 40000, 1);
    ASSERT_TRUE(stageLaneIr(*r, ir));
    EXPECT_EQ(in.preparedSlot, 1);
    EXPECT_EQ(r->convolver.requestedSlot.load(), 1);
    const render::IrSlot& slot = r->convolver.slots[1];
    EXPECT_EQ(slot.irLength, 12000);
    EXPECT_EQ(slot.partitions, (StageCounts{7, 7, 2}));
    EXPECT_EQ(r->convolver.requiredLengths[2].load(), 2);
    // Two partitions in the last stage need history for 2 x 4097 values, checked on the second
    // channel.
    EXPECT_GE(r->convolver.channels[1].stages[2].historyIm.committed(), 2u * 4097u);

    const std::vector<float> played = impulseResponse(13000, 1);
    for (std::size_t i = 0; i < 13000; ++i) {
        float want = i < 12000 ? 0.5f * ir->right[i] : 0.0f;
        // The fade ends at the cut: sample 11744 still has factor 256/256, sample 11999 has 1/256.
        if (i >= 12000 - 256 && i < 12000)
            want *= static_cast<float>(12000 - i) / 256.0f;
        ASSERT_NEAR(played[i], want, 2e-6f) << i;
    }

    // Slot 1 is current now; the next preparation takes the lowest spare one, 0.
    EXPECT_EQ(prepareLaneIr(*r), 0);
    EXPECT_EQ(r->convolver.requestedSlot.load(), 0);
}

TEST_F(PrepareLaneIr, PartitionsPerStage)
{
    // The last stage takes up the length: 48000 samples need 11 partitions there, 96000 need 23. A
    // response shorter than the floor, such as 600 samples, is kept whole.
    const struct {
        std::size_t length;
        float fraction;
        std::int32_t usable;
        StageCounts partitions;
    } cases[] = {
        {600, 1.0f, 600, {7, 1, 0}},
        {40, 1.0f, 40, {0, 0, 0}},           // the head alone
        {100000, 0.5f, 48000, {7, 7, 11}},   // staged up to 2 s, half of it kept
        {30000, 0.01f, 12000, {7, 7, 2}},    // the 0.25 s floor: 40 %
        {100000, 1.0f, 96000, {7, 7, 23}},   // limited to the longest IR
    };
    for (const auto& c : cases) {
        r->irInputs.lengthFraction = c.fraction;
        ASSERT_TRUE(stageLaneIr(*r, irOf(c.length, c.length, 2))) << c.length;
        // The slot changes from case to case, because the one just requested is not spare for the
        // next preparation.
        const render::IrSlot& slot = r->convolver.slots[static_cast<std::size_t>(r->irInputs.preparedSlot)];
        EXPECT_EQ(slot.irLength, c.usable) << c.length;
        EXPECT_EQ(slot.partitions, c.partitions) << c.length;
    }
}

// A quarter of 96000 samples is prepared first, then the full length, whose larger history has to
// be committed. When that fails, slot, request and required lengths must all stay as they were,
// since audio may go on using them.
TEST_F(PrepareLaneIr, ACommitFailureKeepsTheOldSlot)
{
    r->irInputs.lengthFraction = 0.25f;
    ASSERT_TRUE(stageLaneIr(*r, irOf(96000, 96000, 3)));
    const int slot = r->convolver.requestedSlot.load();
    r->irInputs.lengthFraction = 1.0f;  // needs more history than is committed
    core::commitFailureInjection().store(1);
    EXPECT_EQ(prepareLaneIr(*r), -1);
    EXPECT_EQ(r->convolver.requestedSlot.load(), slot);
    EXPECT_EQ(r->irInputs.preparedSlot, slot);
    EXPECT_EQ(r->irInputs.failed, 1);
    EXPECT_EQ(r->irInputs.failureNotice, 1);
    EXPECT_EQ(r->irInputs.failureCount.load(), 1);
    EXPECT_EQ(r->convolver.requiredLengths[2].load(), 5);  // 24000 samples' worth, as before
    core::commitFailureInjection().store(0);
    // The staged response survives the failure, so a plain retry succeeds without staging again
    // and clears the failed flag.
    EXPECT_GE(prepareLaneIr(*r), 0);
    EXPECT_EQ(r->irInputs.failed, 0);
}

TEST_F(PrepareLaneIr, NonFiniteIrsAreRefused)
{
    ASSERT_TRUE(stageLaneIr(*r, irOf(5000, 5000, 4)));
    const int slot = r->convolver.requestedSlot.load();
    auto bad = std::make_shared<ResampledIr>(*irOf(5000, 5000, 5));
    // One bad sample deep in one channel is enough to have the whole response refused.
    bad->right[4321] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(stageLaneIr(*r, bad));
    EXPECT_EQ(r->convolver.requestedSlot.load(), slot);
    EXPECT_EQ(r->irInputs.failed, 1);
    EXPECT_EQ(r->irInputs.failureCount.load(), 1);

    ASSERT_TRUE(stageLaneIr(*r, irOf(5000, 5000, 6)));
    // Here the samples are finite and only the gain is not, so the check has to cover the scaled
    // result or the gain itself.
    r->irInputs.irGain = std::numeric_limits<float>::infinity();
    EXPECT_EQ(prepareLaneIr(*r), -1);
    // The count adds up over failures; the successful staging in between does not reset it.
    EXPECT_EQ(r->irInputs.failureCount.load(), 2);
}

TEST_F(PrepareLaneIr, NothingStagedRequestsAnEmptyIr)
{
    ASSERT_TRUE(stageLaneIr(*r, irOf(5000, 5000, 7)));
    // Null counts as a success: it requests a slot of length 0, so the earlier response stops
    // sounding instead of staying in place.
    ASSERT_TRUE(stageLaneIr(*r, nullptr));
    const int slot = r->convolver.requestedSlot.load();
    EXPECT_EQ(r->convolver.slots[static_cast<std::size_t>(slot)].irLength, 0);
    const std::vector<float> played = impulseResponse(5000, 0);
    for (const float v : played)
        ASSERT_EQ(v, 0.0f);
}

// The timer poll and a lane swap may prepare one instance at once while audio
// runs: each preparation finds a slot nobody else is writing or playing, and
// what plays in the end is one whole IR.
TEST_F(PrepareLaneIr, ConcurrentPreparationsAreSerialised)
{
    const auto a = irOf(30000, 30000, 8);
    const auto b = irOf(20000, 20000, 9);
    r->setExplicitAmount(1.0f);
    r->setAvailable(1);
    std::atomic<int> done{0};
    const auto worker = [&](const std::shared_ptr<const ResampledIr>& ir) {
        for (int i = 0; i < 25; ++i)
            stageLaneIr(*r, ir);
        done.fetch_add(1);
    };
    std::thread first(worker, a);
    std::thread second(worker, b);
    std::vector<float> L(256), R(256);
    std::mt19937 g(10);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // This thread plays the audio role, taking up requested slots while both workers keep
    // preparing new ones.
    while (done.load() < 2) {
        for (std::size_t i = 0; i < L.size(); ++i)
            L[i] = R[i] = u(g);
        render::convolutionReverb(*r, L.data(), 256, R.data(), 256, L.data(), R.data(), L.data(), R.data());
    }
    first.join();
    second.join();
    // The workers ignore what staging returns, so this count is what shows that none of the 50
    // preparations failed.
    EXPECT_EQ(r->irInputs.failureCount.load(), 0);
    // 31000 samples reach past the longer response, so the zeros after its end are compared too; a
    // 20000-sample response with a tail of the other would match neither.
    const std::vector<float> played = impulseResponse(31000, 0);
    const auto matches = [&](const ResampledIr& ir) {
        for (std::size_t i = 0; i < played.size(); ++i) {
            const float want = i < ir.left.size() ? ir.left[i] : 0.0f;
            if (std::fabs(played[i] - want) > 2e-6f)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(matches(*a) || matches(*b));
}

}  // namespace
}  // namespace kv6::reverb
