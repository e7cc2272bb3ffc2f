// The real editor on the virtual display with a community host over the loopback
// community service and its generated catalogue: once the service answers, the Library
// page offers COMMUNITY; a shared kit's page and My Shares, asked for by the share
// service, open on it; the pane's MY SHARES chip, clicked, opens My Shares, which asks
// for the user's shares; leaving the page stops it. Over the real processor, a kit got
// and loaded from the page ends on the current lane in the kit road.
#include "CommunityServer.h"
#include "EditorWindow.h"
#include "ShareKit.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/TableProcessor.h"
#include "support/WindowShots.h"

#include "services/community/CommunityHost.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/community/ShareService.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "state/kitload/ZemLoads.h"

#include <algorithm>
#include <filesystem>

namespace kv6::test {
namespace community_page_editor_test {

namespace cs = core::store::community;
using ui::community::CommunityAvailability;

class CommunityPageEditorDisplay : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
    }
    void TearDown() override
    {
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
        Kolvaren6AudioProcessorEditor::agreedTermsVersion = 0;
        WidgetTest::TearDown();
    }
    TableProcessor processor;
};

TEST_F(CommunityPageEditorDisplay, ASharedKitAndMySharesOpenOnTheLibrarysCommunityPage)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.catalog(60, 6));
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    cs::CommunityHost host(transport, store);
    Kolvaren6AudioProcessorEditor::noteTermsVersion(1);
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    links.communityHost = &host;
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    showOnDesktop(*editor);
    editor->stopTimer();
    pumpFor(200);
    auto* page = editor->libraryPageView();
    auto* pane = editor->communityPane();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(page->viewRadio.segmentCount, 2);
    ASSERT_TRUE(showLibraryUntilTheCommunityAnswers(*editor));
    EXPECT_EQ(page->viewRadio.segmentCount, 3);
    // Each tab as wide as its label wants: "COMMUNITY" is never cut.
    int wanted = 0;
    for (int i = 0; i < 3; ++i)
        wanted += page->viewRadio.segmentWidth(i);
    EXPECT_EQ(page->viewRadio.getWidth(), wanted);
    EXPECT_GE(page->viewRadio.segmentX(2).getWidth(), page->viewRadio.segmentWidth(2));
    EXPECT_EQ(page->viewRadio.squeeze(), 0);
    EXPECT_FALSE(pane->live);

    ASSERT_NE(editor->shareService, nullptr);
    ASSERT_TRUE(editor->shareService->env.showSharedKit);
    editor->shareService->env.showSharedKit("K007");
    EXPECT_EQ(page->pageName(), "community");
    EXPECT_TRUE(pane->isShowing());
    EXPECT_TRUE(pane->live);
    EXPECT_EQ(pane->model.view, 2);
    EXPECT_EQ(pane->model.detailId, "K007");
    ASSERT_TRUE(pumpUntil([&] {
        const auto log = server.log();
        return std::any_of(log.begin(), log.end(),
                           [](const LoggedRequest& r) { return r.target.find("community/zem?id=K007") != std::string::npos; });
    }, 10000));

    editor->shareService->env.showMyShares();
    EXPECT_TRUE(pane->mySharesShown);
    pane->closeMyShares();
    pane->backFromDetail();
    EXPECT_EQ(pane->model.view, 0);
    ASSERT_TRUE(pumpUntil([&] { return pane->model.trendingState == 2; }, 10000));
    EXPECT_EQ(pane->model.trendingTotal, 60u);

    // The pane's own MY SHARES chip, clicked through the X server: the page shows the
    // user's share as the service gave it.
    ASSERT_TRUE(server.answerJson("POST", "/api/k6/community/mine",
                                  R"({"status":"success","handle":"tester","items":[)"
                                  R"({"id":"L1","name":"Live Kit","state":"live","version":2,"gets":40}]})"));
    ASSERT_TRUE(pane->mySharesChip.isShowing());
    const auto chip = pane->mySharesChip.localPointToGlobal(pane->mySharesChip.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", juce::String(chip.x), juce::String(chip.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return pane->mySharesShown; }, 10000));
    ASSERT_NE(pane->mySharesPage(), nullptr);
    EXPECT_TRUE(pane->mySharesPage()->isShowing());
    ASSERT_TRUE(pumpUntil([&] {
        const auto log = server.log();
        return std::any_of(log.begin(), log.end(), [](const LoggedRequest& r) { return r.target == "/api/k6/community/mine"; });
    }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return pane->mySharesModel.mineLoaded; }, 10000));
    ASSERT_EQ(pane->mySharesModel.rows.size(), 1u);
    EXPECT_EQ(pane->mySharesModel.handle, "tester");
    const juce::File shot = juce::File(KV6_SCREENSHOT_DIR).getChildFile("my-shares-from-pane.png");
    EXPECT_TRUE(shootShownWindow(*editor, shot).isValid());
    shot.withFileExtension("txt").replaceWithText(
        "window " + editor->getBounds().toString() + "\nchip " + editor->getLocalArea(&pane->mySharesChip,
        pane->mySharesChip.getLocalBounds()).toString() + "\npage " + editor->getLocalArea(pane->mySharesPage(),
        pane->mySharesPage()->getLocalBounds()).toString() + "\n");
    pane->closeMyShares();

    page->viewRadio.onViewMode("map");
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(pane->live);
    editor->removeFromDesktop();
}

// A kit got with GET AND LOAD on the Community page of the real editor over the real
// processor: the editor's tick lists the installed file and the pane puts it on the
// current lane, which the processor's kit road then holds.
TEST_F(CommunityPageEditorDisplay, AKitGotAndLoadedFromThePageIsOnTheLaneInTheProcessor)
{
    namespace fs = std::filesystem;
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.catalog(60, 6));
    const fs::path dir = fs::path(server.folder) / "lane";
    writeCommunityKit(dir / "served" / "K001.zem", "K001", 1);
    ASSERT_TRUE(server.served((dir / "served").string()));
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    cs::CommunityHost host(transport, store,
                           cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto kv = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    kv->prepareToPlay(48000, 256);
    Kolvaren6AudioProcessorEditor::noteTermsVersion(1);
    EditorLinks links;
    links.processor = kv.get();
    links.parameters = &kv->parameterRoom().parameters;
    links.settings = std::make_unique<juce::PropertySet>();
    links.communityHost = &host;
    // The row load's link to the processor's kit road, as the plug-in's editor has it.
    links.loadZemAsync = [p = kv.get()](int lane, const std::string& path, int articulation,
                                        std::shared_ptr<const core::favorites::LaneSettings> settings,
                                        std::function<void(state::ZemLoadOutcome)> done) {
        p->kitLoadRoad()->loadZemAsync(lane, path, state::ZemLoadOrigin::User, std::move(done), articulation,
                                       std::move(settings));
    };
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(*kv, std::move(links));
    showOnDesktop(*editor);
    editor->stopTimer();
    pumpFor(200);
    auto* pane = editor->communityPane();
    ASSERT_NE(pane, nullptr);
    state::KitLoadRoad* road = kv->kitLoadRoad();
    ASSERT_NE(road, nullptr);
    editor->getShell()->showView(3);
    editor->timerCallback();
    ASSERT_TRUE(pumpUntil([] {
        return Kolvaren6AudioProcessorEditor::communityAvailability.load() == int(CommunityAvailability::available);
    }));
    editor->timerCallback();
    editor->shareService->env.showSharedKit("K001");
    ASSERT_TRUE(pane->isShowing());
    ASSERT_TRUE(pumpUntil([&] { return pane->model.detailState == 2; }, 10000)) << int(pane->model.detailState);
    const int lane = pane->hooks.currentLane();
    const std::string before = road->laneKit(lane).hasPath ? road->laneKit(lane).path : "";
    pane->getOrLoad("K001", true);
    // Blocks rendered between the messages, as a host's audio callback does: the kit road
    // hands a loaded kit over on the audio side.
    const int channels = std::max(kv->getTotalNumInputChannels(), kv->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(channels, 256);
    juce::MidiBuffer midi;
    ASSERT_TRUE(pumpUntil([&] {
        editor->timerCallback();
        block.clear();
        kv->processBlock(block, midi);
        return road->laneKit(lane).hasPath && road->laneKit(lane).path != before;
    }, 15000)) << host.coordinator.snapshot("community:K001").message << " state "
                << int(pane->hooks.downloadView("K001").state) << " listed " << pane->hooks.installedPath("K001")
                << " pane " << int(pane->model.downloads["K001"].state) << " requests " << pane->laneRequests.size()
                << " live " << pane->live << " lane " << lane << " holds " << (road->laneKit(lane).hasPath ? road->laneKit(lane).path : "");
    const std::string loaded = road->laneKit(lane).path;
    EXPECT_EQ(loaded, pane->hooks.installedPath("K001"));
    EXPECT_EQ(loaded.rfind((dir / "Zem Files" / "Community").string() + "/", 0), 0u) << loaded;
    (void) shootShownWindow(*editor, juce::File(KV6_SCREENSHOT_DIR).getChildFile("community-editor-loaded.png"));
    editor->removeFromDesktop();
    editor.reset();
    kv->releaseResources();
}

}  // namespace community_page_editor_test
}  // namespace kv6::test
