// The standalone's editor over the real processor in a window on the virtual display, with
// a community host over the loopback community service. Signed out, GET on a shared kit's
// page opens the sign-in card; the identity typed into its fields and SIGN IN clicked, a
// second GET downloads the kit, installs it under "Community" and the timer lists it in
// "installed-community.txt". After a restart (a new processor, transport, host and editor,
// the identity gone with the old ones) the list is read back and the kit's page shows it
// in the library. Screenshots of both ends are kept.
#include "CommunityServer.h"
#include "EditorWindow.h"
#include "ShareKit.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/community/CommunitySignInCard.h"
#include "ui/community/ShareService.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/community/pane/GetButton.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv6::test {
namespace community_standalone_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::CommunityAvailability;

// One run of the standalone: what a process start makes and its end destroys.
struct AppRun {
    std::unique_ptr<core::store::JuceStoreTransport> transport;
    std::unique_ptr<core::store::HttpStoreBackend> store;
    std::unique_ptr<cs::CommunityHost> host;
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;

    AppRun(CommunityServer& server, const fs::path& dir)
    {
        transport = std::make_unique<core::store::JuceStoreTransport>("https://store.test", server.options());
        store = std::make_unique<core::store::HttpStoreBackend>(*transport, CommunityServer::addresses());
        host = std::make_unique<cs::CommunityHost>(
            *transport, *store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(48000, 256);
        EditorLinks links;
        links.processor = processor.get();
        links.parameters = &processor->parameterRoom().parameters;
        links.settings = std::make_unique<juce::PropertySet>();
        links.communityHost = host.get();
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(*processor, std::move(links));
        showOnDesktop(*editor);
        editor->stopTimer();
        pumpFor(300);
    }
    ~AppRun()
    {
        editor->removeFromDesktop();
        editor.reset();
        processor->releaseResources();
        processor.reset();
        host.reset();
        store.reset();
        transport.reset();
    }

    // A press at `local` of `target`, through the X server, then the messages it makes.
    void click(juce::Component& target, juce::Point<int> local)
    {
        const auto p = editor->getLocalPoint(&target, local);
        runCommand({"xdotool", "mousemove", "--window", windowIdOf(*editor), juce::String(p.x), juce::String(p.y),
                    "click", "1"});
        pumpFor(150);
    }
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            editor->timerCallback();
            pumpFor(20);
        }
    }
    // The LIBRARY tab clicked, the service found, and the kit's page opened as a shared
    // kit's link opens it; the page once the service's detail is in.
    ui::community::CommunityPane* openKitPage(const std::string& id)
    {
        clickLibraryTab(*editor, *editor->getShell());
        pumpFor(200);
        tick();
        if (!pumpUntil([] {
                return Kolvaren6AudioProcessorEditor::communityAvailability.load()
                       == int(CommunityAvailability::available);
            }))
            return nullptr;
        tick(2);
        auto* pane = editor->communityPane();
        if (pane == nullptr || editor->shareService == nullptr)
            return nullptr;
        editor->shareService->env.showSharedKit(id);
        if (!pumpUntil([&] { return pane->model.detailState == 2 && pane->detailPage() != nullptr
                                    && pane->detailPage()->isShowing(); }, 10000))
            return nullptr;
        return pane;
    }
    int getKind(ui::community::CommunityPane& pane, const std::string& id)
    {
        return ui::community::getButtonKind(ui::community::getStatusOf(pane.model, id));
    }
    ui::community::CommunitySignInCard* signInCard()
    {
        auto* card = dynamic_cast<ui::community::CommunitySignInCard*>(editor->getShell()->shareLayer.sheet.get());
        return card != nullptr && card->isShowing() ? card : nullptr;
    }
    // Clicks into the field and types the text with the keyboard.
    bool typeInto(juce::TextEditor& field, const juce::String& text)
    {
        click(field, field.getLocalBounds().getCentre());
        runCommand({"xdotool", "type", "--delay", "15", text});
        return pumpUntil([&] { return field.getText() == text; }, 5000);
    }
};

bool fileHolds(const fs::path& file, const std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

class CommunityStandaloneDisplay : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
        appDataFolder().getChildFile("installed-community.txt").deleteFile();
        Kolvaren6AudioProcessorEditor::noteTermsVersion(1);
    }
    void TearDown() override
    {
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
        Kolvaren6AudioProcessorEditor::agreedTermsVersion = 0;
        WidgetTest::TearDown();
    }
};

TEST_F(CommunityStandaloneDisplay, SignedInThroughTheCardAGotKitIsRememberedAndShownAfterARestart)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.catalog(60, 6));
    const fs::path dir = fs::path(server.folder) / "standalone";
    writeCommunityKit(dir / "served" / "K001.zem", "K001", 1);
    ASSERT_TRUE(server.served((dir / "served").string()));
    const juce::File shots(KV6_SCREENSHOT_DIR);
    // The signature the loopback service issued; it must reach no file.
    const std::string signature = "sig-test";
    const fs::path list = fs::path(appDataFolder().getFullPathName().toStdString()) / "installed-community.txt";
    std::string installed;
    {
        AppRun run(server, dir);
        auto* pane = run.openKitPage("K001");
        ASSERT_NE(pane, nullptr);
        auto* page = pane->detailPage();
        const juce::Point<int> get(page->getWidth() - 40, 85);
        ASSERT_EQ(run.getKind(*pane, "K001"), int(ui::community::signInKind));

        // Signed out: GET asks for the account first.
        run.click(*page, get);
        ASSERT_TRUE(pumpUntil([&] { return run.signInCard() != nullptr; }, 5000)) << "no sign-in card";
        auto* card = run.signInCard();
        runCommand({"xdotool", "windowfocus", "--sync", windowIdOf(*run.editor)});
        ASSERT_TRUE(run.typeInto(card->systemId, "sys-1"));
        ASSERT_TRUE(run.typeInto(card->email, "t@example.test"));
        ASSERT_TRUE(run.typeInto(card->signature, signature));
        (void) shootShownWindow(*run.editor, shots.getChildFile("community-standalone-sign-in.png"));
        run.click(card->signIn, card->signIn.getLocalBounds().getCentre());
        ASSERT_TRUE(pumpUntil([&] { return run.host->signedIn() && run.signInCard() == nullptr; }, 5000));
        ASSERT_TRUE(pumpUntil([&] {
            run.tick();
            return run.getKind(*pane, "K001") == int(ui::community::getKind);
        }, 10000)) << run.getKind(*pane, "K001");

        // Signed in: GET downloads and installs, and the timer lists the kit.
        run.click(*page, get);
        ASSERT_TRUE(pumpUntil([&] {
            run.tick();
            return fileHolds(list, "K001\t");
        }, 30000)) << run.host->coordinator.snapshot("community:K001").message;
        installed = pane->hooks.installedPath("K001");
        ASSERT_FALSE(installed.empty());
        ASSERT_TRUE(pumpUntil([&] {
            run.tick();
            return run.getKind(*pane, "K001") == int(ui::community::inLibraryKind);
        }, 10000)) << run.getKind(*pane, "K001");
        (void) shootShownWindow(*run.editor, shots.getChildFile("community-standalone-got.png"));
    }
    EXPECT_EQ(fs::path(installed).parent_path().parent_path(), dir / "Zem Files" / "Community") << installed;
    cs::KitCommunityRecord record;
    ASSERT_TRUE(cs::readKitCommunityRecord(installed, record));
    EXPECT_EQ(record.id, "K001");
    std::ifstream in(list);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "K001\t" + installed + "\n");
    // The signature went to the service only: no file the run wrote holds it.
    for (const fs::path& root : {fs::path(appDataFolder().getFullPathName().toStdString()), dir / "Zem Files", dir / "Downloads"})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) {
                EXPECT_FALSE(fileHolds(entry.path(), signature)) << entry.path();
            }

    // A restart: the list is read back and the kit's page says it is in the library,
    // signed out as a new process is.
    Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
    {
        AppRun run(server, dir);
        auto* pane = run.openKitPage("K001");
        ASSERT_NE(pane, nullptr);
        EXPECT_FALSE(run.host->signedIn());
        EXPECT_EQ(pane->hooks.installedPath("K001"), installed);
        EXPECT_TRUE(pumpUntil([&] {
            run.tick();
            return run.getKind(*pane, "K001") == int(ui::community::inLibraryKind);
        }, 10000)) << run.getKind(*pane, "K001");
        (void) shootShownWindow(*run.editor, shots.getChildFile("community-standalone-after-restart.png"));
    }
}

}  // namespace community_standalone_test
}  // namespace kv6::test
