// The kit editor reading its lane's kit again: the file on disk now, the held model, or
// a new empty kit; the histogram of the lane's hit velocities; the content hook told
// once when the reload leaves nothing unsaved.
#include "OverlayFixture.h"

#include <cmath>
#include <limits>

namespace kv6::test::zem {
namespace {

TEST(VelocityHistogram, BinsAndLargestCount)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        int bin;
    };
    const Case cases[] = {
        {0.003f, 0},   // 0.881 truncated
        {0.0f, 0},    {-0.5f, 0}, {nan, 0},
        {0.5f, 64},   // 64.0
        {0.0039f, 0}, {0.004f, 1},  // 0.4953 + 0.5 and 0.508 + 0.5
        {0.996f, 126}, {0.997f, 127},
        {1.0f, 127},  {1.5f, 127},
    };
    for (const Case& c : cases) {
        const auto h = logic::velocityHistogram(std::vector<float>{c.v});
        EXPECT_EQ(h.counts[static_cast<std::size_t>(c.bin)], 1u) << c.v;
        EXPECT_EQ(h.largest, 1u) << c.v;
    }
    const auto h = logic::velocityHistogram(std::vector<float>{1.0f, 0.2f, 1.0f, 0.003f, 1.0f, 0.003f});
    EXPECT_EQ(h.counts[127], 3u);
    EXPECT_EQ(h.counts[0], 2u);
    EXPECT_EQ(h.counts[25], 1u);  // 25.9
    EXPECT_EQ(h.largest, 3u);
    EXPECT_EQ(logic::velocityHistogram({}).largest, 0u);
}

class ReloadKit : public WidgetTest {
protected:
    std::vector<bool> told;
    ZemEditDeps deps(const std::string& path)
    {
        ZemEditDeps d = depsFor(path);
        d.lane = 1;
        d.laneHitVelocities = {0.003f, 1.0f, 1.0f};
        d.onContentChanged = [this](bool unsaved) { told.push_back(unsaved); };
        return d;
    }
    static void edit(ZemEditOverlay& overlay)
    {
        ASSERT_TRUE(overlay.viewModel.execute(std::make_unique<ChangeCmd>([](logic::ZemEditModel&) {})));
        overlay.syncContentFlag();
    }
};

TEST_F(ReloadKit, TheFileOnDiskReplacesAnEditedKit)
{
    const std::string path = writeZemKit(spreadKit(4));
    ASSERT_FALSE(path.empty());
    auto overlay = openOverlay(deps(path));
    ASSERT_TRUE(overlay->viewModel.isLoaded());
    ASSERT_EQ(overlay->viewModel.model.samples.size(), 4u);
    edit(*overlay);
    ASSERT_EQ(told, (std::vector<bool>{true}));

    // The processor put another kit of that file into the lane.
    const std::string other = writeZemKit(spreadKit(8));
    ASSERT_TRUE(juce::File(other).copyFileTo(juce::File(path)));
    overlay->reloadKit();
    EXPECT_TRUE(overlay->viewModel.isLoaded());
    EXPECT_EQ(overlay->viewModel.model.samples.size(), 8u);
    EXPECT_EQ(overlay->bandColumns.size(), 4u);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    const auto& h = overlay->viewModel.velocities;
    EXPECT_EQ(h.counts[0], 1u);
    EXPECT_EQ(h.counts[127], 2u);
    EXPECT_EQ(h.largest, 2u);
    // Nothing changed since: the hook hears nothing more.
    overlay->reloadKit();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(ReloadKit, NoPathGivesANewKitAndABrokenFileStillRebuilds)
{
    auto blank = openOverlay(deps(""));
    blank->reloadKit();
    EXPECT_EQ(blank->viewModel.loadState, 1);
    EXPECT_TRUE(blank->viewModel.sourceText.empty());
    EXPECT_EQ(blank->viewModel.model.samples.size(), 0u);
    EXPECT_EQ(blank->viewModel.velocities.largest, 2u);
    EXPECT_TRUE(told.empty());

    const std::string path = writeZemKit(spreadKit(4));
    auto overlay = openOverlay(deps(path));
    edit(*overlay);
    writeFile(path, "no longer a kit");
    overlay->reloadKit();
    EXPECT_EQ(overlay->viewModel.loadState, 2);  // the reader's failure, shown the usual way
    EXPECT_EQ(overlay->viewModel.velocities.counts[127], 2u);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kv6::test::zem
