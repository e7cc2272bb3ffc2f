// Kit mode as a DAW renders a stereo drum mix through JUCE's VST3 host: the shipped
// separator and kit model in the plug-in's models folder, a kit of GMRockKit's samples in
// every lane, a groove of ForzeeStereo's samples (a kit no model was trained or tuned on)
// at 48 kHz. Offline, two fresh instances restored from the same project give the same
// note-ons and the same output, sample for sample (the stem worker's timing once made every
// render differ).
#include "KitModeSession.h"

#include <array>
#include <vector>

namespace kv6::hosting {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

class KitModeRender : public HostFixture {
protected:
    std::array<std::vector<float>, 2> groove;
    juce::MemoryBlock project;  // Kit mode, a kit in every lane

    void SetUp() override
    {
        HostFixture::SetUp();
        KitModeSession session = makeKitModeSession();
        if (session.kitsMissing)
            GTEST_SKIP() << session.error;
        ASSERT_TRUE(session.error.empty()) << session.error;
        groove = std::move(session.groove);
        project = std::move(session.project);
    }

    // A fresh instance restored from the project (in `mode`: 1 Drum, 2 Kit), rendering the
    // groove and the latency's tail offline in 512-frame blocks.
    SessionRender render(float mode)
    {
        auto model = modelOf(project);
        for (auto& p : model->params)
            if (p.id == "input.mode")
                p.value = mode;
        return renderSession(hostStateOf(*model, project), groove, kBlock, true);
    }
};

TEST_F(KitModeRender, OfflineTwiceGivesTheSameBytes)
{
    const SessionRender first = render(2.0f), second = render(2.0f);
    ASSERT_FALSE(first.left.empty());
    EXPECT_GT(first.latency, preparedLatency(kRate)) << "Kit mode reports the separator's latency";
    EXPECT_GT(first.lanes[0], 0) << "the kicks play on the kick lane";
    EXPECT_GT(first.lanes[1], 0) << "the snares play on the snare lane";
    EXPECT_EQ(first.noteBytes, second.noteBytes) << first.noteBytes.size() / 10 << " and " << second.noteBytes.size() / 10
                                                 << " note-ons";
    EXPECT_TRUE(first.left == second.left && first.right == second.right) << "the output differs between the renders";
}

}  // namespace
}  // namespace kv6::hosting
