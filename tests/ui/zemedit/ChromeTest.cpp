// The overlay's chrome: captions, names, tooltips and SHARE by mode, and the filter
// strips' actions (a picked filter, a drag that reorders, one undo step), on the real
// overlay over kits the tests write (no display).
#include "OverlayFixture.h"

#include "support/MessagePump.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

class Chrome : public WidgetTest {};

KitSpec threeArticulations()
{
    KitSpec spec = spreadKit(0);
    spec.articulations = {articulation(1, std::string("A")), articulation(2, std::string("B")),
                          articulation(3, std::string("C"))};
    for (std::uint64_t a = 1; a <= 3; ++a) {
        KitSample s;
        s.articulation = a;
        spec.samples.push_back(s);
    }
    return spec;
}

TEST_F(Chrome, CaptionsTooltipsAndShareByMode)
{
    struct Case {
        bool maker, share;
        const char *newText, *addText, *addTip, *saveTip;
        bool shareVisible;
    };
    const char* liveAdd = "Extract hits live from the track, or from an audio file";
    const char* makerAdd = "Import audio into the selected room channel and articulation";
    const char* liveSave = "Write this zem - Zem 6, FLAC inside";
    const char* makerSave = "Write and verify a Kolvaren 6 zem, preserving native sample rate and stereo audio";
    const Case cases[] = {
        {false, true, "NEW", "ADD FROM AUDIO", liveAdd, liveSave, true},
        {false, false, "NEW", "ADD FROM AUDIO", liveAdd, liveSave, false},
        {true, true, "NEW ZEM", "IMPORT SAMPLES", makerAdd, makerSave, false},
    };
    const std::string path = writeZemKit(spreadKit(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newText + std::string(c.share ? " share" : ""));
        ZemEditDeps d = depsFor(path, c.maker);
        if (c.share)
            d.shareKit = [](const std::string&) {};
        auto o = openOverlay(std::move(d));
        EXPECT_EQ(o->newButton.getButtonText(), c.newText);
        EXPECT_EQ(o->addAudioButton.getButtonText(), c.addText);
        EXPECT_EQ(o->addAudioButton.getTooltip(), c.addTip);
        EXPECT_EQ(o->saveButton.getTooltip(), c.saveTip);
        EXPECT_TRUE(o->addAudioButton.isEnabled());
        if (c.maker) {
            EXPECT_EQ(o->newButton.getName(), "NEW ZEM");
            EXPECT_EQ(o->addAudioButton.getTitle(), "IMPORT SAMPLES");
        }
        EXPECT_EQ(o->shareButton.isVisible(), c.shareVisible);
        EXPECT_EQ(o->shareButton.getParentComponent(), o.get());
        EXPECT_EQ(o->shareButton.getTooltip(), "");
        EXPECT_EQ(o->closeButton.getTooltip(), "");
        EXPECT_EQ(o->autoSortButton.getTooltip(),
                  "Sort by recorded attack strength within each articulation; preserve manual placements");
        EXPECT_EQ(o->newButton.getTooltip(), "Start an empty zem");
        EXPECT_EQ(o->resetButton.getTooltip(), "Discard every edit and reload the zem as it was opened");
        EXPECT_EQ(o->levelsButton.getTooltip(), "Room channel default levels");
        EXPECT_EQ(o->roomChannelStrip.getTooltip(),
                  "Click to filter; drag to reorder; right-click to delete a room channel");
        EXPECT_EQ(o->articulationStrip.getTooltip(),
                  "Click to filter; drag to reorder; right-click to delete an articulation");
        EXPECT_EQ(o->articulationNameEditor.getJustificationType().getFlags(), juce::Justification::centredLeft);
        EXPECT_EQ(o->drumTypeHeading.getText(), "DRUM TYPE");
        EXPECT_EQ(o->drumTypeChip.getNumItems(), 6);
        EXPECT_EQ(o->drumTypeChip.getItemText(2), "HI-HAT");
        EXPECT_EQ(o->drumTypeChip.getItemId(5), 6);
    }
}

TEST_F(Chrome, StripFilterAndReorderActions)
{
    auto o = openOverlay(depsFor(writeZemKit(threeArticulations())));
    auto& m = o->viewModel.model;
    ASSERT_EQ(o->articulationStrip.labels, (juce::StringArray{"ALL", "A", "B", "C", "+"}));
    o->articulationStrip.onSelect(2);
    EXPECT_EQ(m.articulationFilter, 1);
    EXPECT_EQ(o->articulationStrip.selected, 2);
    o->articulationStrip.onSelect(0);
    EXPECT_EQ(m.articulationFilter, -1);
    o->articulationStrip.onReorder(0, 2);  // A behind C
    EXPECT_EQ(o->articulationStrip.labels, (juce::StringArray{"ALL", "B", "C", "A", "+"}));
    ASSERT_TRUE(o->history.canUndo());
    EXPECT_EQ(o->history.getUndoDescription(), "Reorder articulations");
    o->history.undo();
    // The overlay refreshes on the history's change message.
    EXPECT_TRUE(pumpUntil([&] { return o->articulationStrip.labels == juce::StringArray{"ALL", "A", "B", "C", "+"}; }));
    o->articulationStrip.onReorder(1, 1);  // in place: nothing
    o->articulationStrip.onReorder(0, 3);  // past the rows: nothing
    EXPECT_TRUE(o->history.canRedo());
}

TEST_F(Chrome, ThreeHundredArticulationsInAStrip)
{
    KitSpec spec = spreadKit(0);
    spec.articulations.clear();
    for (std::uint64_t a = 1; a <= 300; ++a) {
        spec.articulations.push_back(articulation(a, "Art " + std::to_string(a)));
        KitSample s;
        s.articulation = a;
        spec.samples.push_back(s);
    }
    auto o = openOverlay(depsFor(writeZemKit(spec)), 1480, 920);
    auto& strip = o->articulationStrip;
    ASSERT_EQ(strip.labels.size(), 302);
    strip.setSize(600, 26);
    EXPECT_EQ(strip.squeeze(), 7);
    for (int i = 0; i < strip.labels.size(); ++i)
        EXPECT_GE(strip.segmentX(i).getWidth(), 0);
    o->articulationStrip.onSelect(301);  // "+": one articulation added, not selected
    ASSERT_EQ(o->viewModel.model.articulations.size(), 301u);
    EXPECT_EQ(o->viewModel.model.articulations.back().name, "Articulation 301");
    EXPECT_EQ(o->viewModel.model.articulationFilter, -1);
    o->articulationStrip.onSelect(300);
    EXPECT_EQ(o->viewModel.model.articulationFilter, 299);
    const auto ops = record(strip);
    EXPECT_FALSE(ops.ops.empty());
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(Chrome, NoticesGoThroughTheDialogSeam)
{
    std::vector<juce::MessageBoxOptions> shown;
    std::vector<int> answers;
    ZemEditDeps d = depsFor(writeZemKit(spreadKit(2)));
    d.showNotice = [&](const juce::MessageBoxOptions& options, std::function<void(int)> reply) {
        shown.push_back(options);
        reply(options.getNumButtons() == 3 ? 2 : 0);
    };
    auto o = openOverlay(std::move(d));
    o->duplicates = {"kick.wav"};
    o->showDuplicateNotice();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].getTitle(), "Already in this ZEM");
    EXPECT_EQ(shown[0].getNumButtons(), 1);
    EXPECT_EQ(shown[0].getButtonText(0), "OK");
    EXPECT_EQ(shown[0].getAssociatedComponent(), o.get());
    o->ask(juce::MessageBoxOptions().withTitle("Q").withButton("Save").withButton("Discard").withButton("Cancel"),
           [&](int r) { answers.push_back(r); });
    EXPECT_EQ(answers, std::vector<int>{2});
}

}  // namespace
}  // namespace kv6::test::zem
