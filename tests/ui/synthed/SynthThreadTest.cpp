// Parameter floods of the lane's synth ids from another thread while a knob drag is
// open: the listener only posts the re-read, the drag's record stays, and the gesture's
// end gives exactly one re-read and one step.
#include "SynthOverlayFixture.h"

#include <thread>

namespace kv6::ui::synthed {
namespace {

TEST_F(SynthOverlay, FloodsOnAForeignThreadDuringADragGiveOneReread)
{
    SynthEditOverlay o(deps(1));
    auto& decay = o.voiceKnobs[2];
    const int before = o.rereads;
    decay.onDragStart();
    decay.setValue(260.0, juce::sendNotificationSync);
    std::thread flood([&] {
        for (int round = 0; round < 3; ++round)
            for (const auto& id : o.laneSynthIds)
                if (!id.endsWith(".decay"))
                    o.parameterChanged(id, 0.0f);
    });
    flood.join();
    o.handleUpdateNowIfNeeded();
    EXPECT_EQ(o.rereads, before);
    EXPECT_FLOAT_EQ(o.record.decay, 260.0f);
    decay.onDragEnd();
    o.handleUpdateNowIfNeeded();
    o.handleUpdateNowIfNeeded();
    EXPECT_EQ(o.rereads, before + 1);
    EXPECT_EQ(steps().size(), 1);
}

}  // namespace
}  // namespace kv6::ui::synthed
