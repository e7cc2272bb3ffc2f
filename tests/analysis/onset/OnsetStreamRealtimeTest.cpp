// Once installed, the onset stream and the live classifier's step allocate,
// free and lock nothing: blocks of every length up to the largest, through
// the resampler, on the plain and the kernel operations, with detections,
// restarts and a jump of the lane's position.
#include "analysis/map/lane/LiveClassifier.h"
#include "analysis/onset/OnsetStream.h"
#include "support/OnsetModelBuilder.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

namespace ks = kv6::kitsense;
namespace ot = kv6::test::onset;

TEST(OnsetStreamRealtime, ProcessRestartAndStepNeverAllocateOrLock)
{
    const ks::StreamModel model = ot::randomModel(ot::NetShape{}, 17);
    const ks::StreamModel burst = ot::burstModel();
    auto stream = std::make_unique<ks::OnsetStream>();
    stream->prepare(48000.0, 1024);
    stream->laneSlot = 3;
    ASSERT_TRUE(ks::installOnsetModel(*stream, model, ks::kernelStreamOps()));
    auto front = std::make_unique<kv6::map::LiveClassifier>();
    front->onset.prepare(44100.0, 512);
    front->onset.laneSlot = 0;
    ASSERT_TRUE(ks::installOnsetModel(front->onset, burst, ks::plainStreamOps()));
    std::vector<std::int64_t> centres;
    for (std::int64_t k = 1; k < 40; ++k)
        centres.push_back(2205 * k);
    const std::vector<float> signal = ot::bursts(512 * 180, centres, 44100.0);

    const kv6::test::RealtimeScope scope;
    std::int64_t position = 0;
    std::size_t at = 0;
    for (int i = 0; i < 300; ++i) {
        const auto n = static_cast<std::uint32_t>(1 + (i * 97) % 1024);
        if (at + n > signal.size())
            at = 0;
        stream->process(signal.data() + at, signal.data() + at, n, position);
        stream->detectionCount = 0;
        position += n;
        at += n;
        if (i == 150)
            stream->restart();
    }
    std::uint64_t verdicts = 0;
    for (std::int64_t s = 0; s < 180; ++s) {
        const std::int64_t start = s == 90 ? 5'000'000 : s * 512;  // one jump
        kv6::map::LiveClassifier::step(*front, signal.data() + s * 512, signal.data() + s * 512, 512, start);
        verdicts += static_cast<std::uint64_t>(front->take(nullptr, kv6::map::kLiveVerdicts));
    }
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(verdicts, 30u);
}

}  // namespace
