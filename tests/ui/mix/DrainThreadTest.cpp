// The drain against a real engine strip written on another thread: whatever the
// writer laps, the reader gets whole records in order and ends on the newest.
#include "audio/chain/PeakStrip.h"
#include "audio/render/VizQueues.h"
#include "ui/mix/SessionMixBackend.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace kv6::ui::mix;
namespace render = kv6::render;

struct OrderSink : LaneScopeSink {
    std::vector<float> firsts;
    bool torn = false;
    void pushValuesA(int, float, float, float, float, float, float) override {}
    void pushValuesB(int, float a, float b, float, float, float, float) override
    {
        firsts.push_back(a);
        torn = torn || b != a * 0.5f;  // both taps of one record come from one block
    }
    void pushScopeA(int, const float*, size_t) override {}
    void pushScopeB(int, const float*, size_t) override {}
    void pushMaster(float) override {}
};

TEST(MixDrainThread, LappingWriterGivesWholeOrderedRecords)
{
    auto strip = std::make_unique<render::StagePeakStrip>();
    strip->bucketLength = 64;  // 96 kHz blocks of 64: one record per block
    render::VizQueues q;
    q.lanes[0].valuesB = {&strip->history[0][0], 6, 6, render::kStripHistory, &strip->historyCount,
                          render::VizRing::Count::Unsigned};
    constexpr int kBlocks = 40000;  // ten laps of the history
    std::thread writer([&] {
        std::vector<float> l(64), r(64);
        for (int b = 1; b <= kBlocks; ++b) {
            const float v = float(b) / kBlocks;
            std::fill(l.begin(), l.end(), v);
            std::fill(r.begin(), r.end(), v * 0.5f);
            strip->beginBlock(64);
            strip->addPair(0, l.data(), l.data(), 64);
            strip->addPair(1, r.data(), r.data(), 64);
            strip->endBlock();
        }
    });
    VizCursors cursors;
    OrderSink sink;
    // The reader drains while the writer runs; it never waits for the writer.
    for (int i = 0; i < 200; ++i)
        drainQueues(q, cursors, sink);
    writer.join();
    drainQueues(q, cursors, sink);
    ASSERT_FALSE(sink.firsts.empty());
    EXPECT_FALSE(sink.torn);
    for (size_t i = 1; i < sink.firsts.size(); ++i)
        ASSERT_LT(sink.firsts[i - 1], sink.firsts[i]) << i;
    EXPECT_FLOAT_EQ(sink.firsts.back(), 1.0f);
    EXPECT_EQ(cursors.lanes[0][1], std::uint64_t(kBlocks));
}

}  // namespace
