// The fix flow in the real editor over the real processor on the virtual display: the
// share service's view of the current lane, the hook's fix of a refused share with its
// question card clicked, and the kit editor opened on a kit file with the samples the
// refusal named selected, at once for the lane's own kit and after a load onto the lane
// for another one; and FIX IT on the My Shares page over the editor's own hooks, through
// the same question, to the kit editor.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "processor/block/ClickKit.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "format/Reader.h"
#include "services/community/CommunityRows.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/service/FixAskCard.h"
#include "ui/community/shares/MySharesPage.h"
#include "ui/shell/Shell.h"
#include "ui/zemedit/ZemEditOverlay.h"

namespace kv6::test {
namespace fix_editor_display {

constexpr int kSnare = 1;

// Two groups, two articulations: eight click samples; the rows as the file holds them.
std::vector<fmt::SmplEntry> writeFixKit(const std::string& path)
{
    KitSpec spec;
    spec.groups = 2;
    spec.articulations = {{1, "Center"}, {2, "Rim"}};
    for (std::uint64_t i = 0; i < 8; ++i)
        spec.rows.push_back(KitRow{i % 2 + 1, i / 4 + 1, 1, clickkit::kitSample()});
    (void) writeKit(spec, path);
    auto file = fmt::Zem6File::open(path);
    return file.ok() ? file.value().model.samples : std::vector<fmt::SmplEntry>{};
}

std::vector<std::uint64_t> uidsOf(const std::vector<fmt::SmplEntry>& rows)
{
    std::vector<std::uint64_t> uids;
    for (const auto& row : rows)
        uids.push_back(row.uid);
    return uids;
}

class FixEditorDisplay : public RealEditorFixture {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        openEditor(clickkit::kRate, clickkit::kBlock);
        showOnDesktop(*editor);
        pumpFor(200);
        editor->getShell()->selectLane(kSnare);
        const std::string dir = makeTempDir("fixeditor");
        onLane = dir + "/Snare.zem";
        elsewhere = dir + "/Other.zem";
        laneIds = uidsOf(writeFixKit(onLane));
        otherRows = writeFixKit(elsewhere);
        otherIds = uidsOf(otherRows);
        ASSERT_EQ(laneIds.size(), 8u);
        loadInto(kSnare, onLane);
        pumpFor(100);
    }
    ui::zemedit::ZemEditOverlay* kitEditor()
    {
        return dynamic_cast<ui::zemedit::ZemEditOverlay*>(editor->getShell()->overlayHost.page.get());
    }
    std::string onLane, elsewhere;
    std::vector<std::uint64_t> laneIds, otherIds;
    std::vector<fmt::SmplEntry> otherRows;
};

TEST_F(FixEditorDisplay, TheKitEditorOpensOnTheKitWithTheNamedSamplesSelected)
{
    const auto [path, name] = editor->currentLaneZem();
    EXPECT_EQ(path, lanePath(kSnare));
    EXPECT_EQ(path, onLane);
    EXPECT_EQ(name, "SNARE");

    // The lane's own kit: at once; an id that is no sample of it is passed over.
    editor->openZemEditorOn(onLane, {laneIds[5], 999999, laneIds[2]}, false);
    auto* overlay = kitEditor();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->deps.kitPath, onLane);
    ASSERT_TRUE(overlay->viewModel.isLoaded());
    EXPECT_EQ(overlay->viewModel.model.selection, (std::set<std::uint64_t>{laneIds[2], laneIds[5]}));
    EXPECT_EQ(overlay->viewModel.model.anchorId, laneIds[5]);

    // None of the kit's: the editor stays open with nothing selected.
    editor->openZemEditorOn(onLane, {999999}, false);
    ASSERT_EQ(kitEditor(), overlay);
    EXPECT_TRUE(overlay->viewModel.model.selection.empty());

    // Another kit: loaded onto the lane first, then the editor opens again on it.
    editor->openZemEditorOn(elsewhere, {otherIds[7]}, true);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(kSnare) == elsewhere && kitEditor() != nullptr
                                       && kitEditor()->deps.kitPath == elsewhere; }, 20000));
    overlay = kitEditor();
    ASSERT_TRUE(overlay->viewModel.isLoaded());
    EXPECT_EQ(overlay->viewModel.model.selection, std::set<std::uint64_t>{otherIds[7]});
    EXPECT_EQ(editor->currentLaneZem().first, elsewhere);
}

TEST_F(FixEditorDisplay, FixThroughTheHookAsksAndLoadAndEditOpensTheKitEditorOnTheMatchedSample)
{
    ui::community::ShareService* service = editor->shareService.get();
    ASSERT_NE(service, nullptr);
    auto& layer = editor->getShell()->shareLayer;
    // The page's FIX IT: the hook, the share's recorded kit file, its store-samples
    // refusal naming the other kit's row 3 matched on the read pool, then the question.
    ASSERT_TRUE(service->sharedList.record("Ab12", {elsewhere}));
    const fmt::SmplEntry& named = otherRows.at(3);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < 3; ++i)
        position += otherRows[i].articulation == named.articulation && otherRows[i].band == named.band;
    core::store::community::Refusal refusal;
    refusal.verdict = "store_samples";
    refusal.samples.push_back({named.articulation.value_or(0), named.band.value_or(0), position, "Library", "Kit"});
    editor->communityHooks.fixShare("Ab12", "Caf\xC3\xA9 Kit", refusal);
    ui::community::ShareService::FixAskCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<ui::community::ShareService::FixAskCard*>(layer.sheet.get());
        return card != nullptr;
    }, 10000));
    EXPECT_EQ(card->bodyText.toStdString(), "To edit it, Caf\xC3\xA9 Kit is loaded on the SNARE lane.");
    EXPECT_EQ(kitEditor(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return card->loadButton.isShowing(); }, 5000));
    const juce::File shot = dumpFolder().getChildFile("fix-ask-card-xvfb.png");
    ASSERT_TRUE(shootShownWindow(*editor, shot).isValid());
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
    dumpFolder().getChildFile("fix-ask-card-xvfb.txt").replaceWithText(
        "window " + editor->getBounds().toString() + "\nbox " + card->boxArea().toString() + "\nload "
        + card->loadButton.getBounds().toString() + "\ncancel " + card->cancelButton.getBounds().toString() + "\n");

    // A real click on LOAD AND EDIT: the card goes, the kit loads onto the lane and the
    // kit editor opens on it with the named sample selected.
    const auto centre = card->loadButton.localPointToGlobal(card->loadButton.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] {
        return layer.holds() == nullptr && lanePath(kSnare) == elsewhere && kitEditor() != nullptr
               && kitEditor()->deps.kitPath == elsewhere;
    }, 20000));
    EXPECT_EQ(kitEditor()->viewModel.model.selection, std::set<std::uint64_t>{otherIds[3]});

    // The lane's kit now, named through a path of another form: no question.
    editor->getShell()->overlayHost.dismiss();
    const std::string dotted = juce::File(elsewhere).getParentDirectory().getFullPathName().toStdString()
                               + "/./sub/../Other.zem";
    service->openEditorAsked(dotted, "Caf\xC3\xA9 Kit", {otherIds[0]});
    EXPECT_EQ(layer.holds(), nullptr);
    ASSERT_NE(kitEditor(), nullptr);
    EXPECT_EQ(kitEditor()->viewModel.model.selection, std::set<std::uint64_t>{otherIds[0]});
}

TEST_F(FixEditorDisplay, FixItOnMySharesAsksAndLoadAndEditOpensTheKitEditor)
{
    namespace cs = core::store::community;
    ASSERT_TRUE(editor->shareService->sharedList.record("Ab12", {elsewhere}));
    // The user's shares as the service gives them: one refused for store samples, naming
    // the other kit's row 5.
    const fmt::SmplEntry& named = otherRows.at(5);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < 5; ++i)
        position += otherRows[i].articulation == named.articulation && otherRows[i].band == named.band;
    cs::MyShare share;
    share.kit.id = "Ab12";
    share.kit.name = "Store Kit";
    share.kit.drum = "snare";
    share.state = cs::ShareState::Refused;
    share.refusal = cs::Refusal{"store_samples", {}, {}, {}};
    share.refusal->samples.push_back({named.articulation.value_or(0), named.band.value_or(0), position, "Library", "Kit"});
    ui::community::logic::MySharesModel model;
    model.mineSeq = 1;
    model.mineInFlight = true;
    cs::MineAnswer answer;
    answer.handle = "tester";
    answer.shares = {share};
    model.applyMine(1, cs::CommunityStatus::make(cs::CommunityStatus::Kind::Ok, 0, {}), std::move(answer));
    ui::community::MySharesPage page(model, editor->communityHooks);
    page.setBounds(0, 0, 1400, 900);
    page.syncTexts();
    ASSERT_TRUE(page.fixButton.isVisible());

    auto& layer = editor->getShell()->shareLayer;
    page.fixButton.triggerClick();
    ui::community::ShareService::FixAskCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<ui::community::ShareService::FixAskCard*>(layer.sheet.get());
        return card != nullptr && card->loadButton.isShowing();
    }, 20000));
    EXPECT_EQ(card->bodyText.toStdString(), "To edit it, Store Kit is loaded on the SNARE lane.");
    EXPECT_EQ(kitEditor(), nullptr);
    const auto centre = card->loadButton.localPointToGlobal(card->loadButton.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] {
        return layer.holds() == nullptr && lanePath(kSnare) == elsewhere && kitEditor() != nullptr
               && kitEditor()->deps.kitPath == elsewhere;
    }, 20000));
    EXPECT_EQ(kitEditor()->viewModel.model.selection, std::set<std::uint64_t>{otherIds[5]});
    const juce::File shot = juce::File(KV6_SCREENSHOT_DIR).getChildFile("my-shares-fix-kit-editor.png");
    EXPECT_TRUE(shootShownWindow(*editor, shot).isValid());
    shot.withFileExtension("txt").replaceWithText("window " + editor->getBounds().toString() + "\nkit editor "
                                                  + editor->getLocalArea(kitEditor(), kitEditor()->getLocalBounds()).toString()
                                                  + "\n");
}

}  // namespace fix_editor_display
}  // namespace kv6::test
