// The real editor on the virtual display with a community host over the loopback
// community service: showing the Library page probes the service once for the whole
// process, a second editor does not ask again, a kit got through the editor's hooks
// installs under "Community", and the timer's install step lists it in
// "installed-community.txt", which a later start reads back. An installed kit with a newer
// version is marked in both of the page's lists. With no service address nothing leaves
// the process and the community stays unavailable.
#include "CommunityServer.h"
#include "ShareKit.h"
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/TableProcessor.h"
#include "support/TestEnv.h"

#include "runtime/AppDataFolder.h"
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/InstallPaths.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/community/CommunityMapToggle.h"
#include "ui/community/CommunitySignInCard.h"
#include "ui/community/CommunityTermsCard.h"
#include "ui/community/ShareService.h"
#include "ui/community/ShareSheet.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/CommunityEntries.h"
#include "ui/library/LibraryPageView.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <filesystem>
#include <fstream>
#include <tuple>

namespace kv6::test {
namespace {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::CommunityAvailability;

constexpr const char* kApi = "/api/k6/community/";

std::unique_ptr<Kolvaren6AudioProcessorEditor> openEditor(TableProcessor& processor, cs::CommunityHost* host,
                                                          std::unique_ptr<juce::PropertySet> settings = nullptr,
                                                          std::string rememberedPage = {})
{
    EditorLinks links;
    links.parameters = &processor.state;
    if (!rememberedPage.empty())
        links.rememberedLibraryPage = [rememberedPage] { return rememberedPage; };
    links.settings = settings != nullptr ? std::move(settings) : std::make_unique<juce::PropertySet>();
    links.communityHost = host;
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    showOnDesktop(*editor);
    editor->stopTimer();
    pumpFor(200);
    return editor;
}

std::size_t countTarget(StoreServer& server, const std::string& prefix)
{
    std::size_t n = 0;
    for (const auto& r : server.log())
        n += r.target.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class CommunityEditorDisplay : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
        appDataFolder().getChildFile("installed-community.txt").deleteFile();
    }
    void TearDown() override
    {
        Kolvaren6AudioProcessorEditor::communityAvailability = int(CommunityAvailability::unchecked);
        WidgetTest::TearDown();
    }
    TableProcessor processor, otherProcessor;
};

TEST_F(CommunityEditorDisplay, TheLibraryPageProbesOnceAndAGotKitIsListedAfterARestart)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    const fs::path dir = fs::path(server.folder) / "editor-community";
    cs::CommunityHost host(transport, store, {(dir / "Zem Files").string(), (dir / "Downloads").string()});
    ASSERT_TRUE(server.answerJson("GET", std::string(kApi) + "catalog", R"({"status":"success","items":[]})"));

    auto first = openEditor(processor, &host);
    auto second = openEditor(otherProcessor, &host);
    first->timerCallback();  // the library view hidden: nothing asked
    EXPECT_EQ(countTarget(server, std::string(kApi) + "catalog"), 0u);
    first->getShell()->showView(3);
    second->getShell()->showView(3);
    pumpFor(100);
    first->timerCallback();
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::communityAvailability.load(), int(CommunityAvailability::checking));
    second->timerCallback();  // sees the probe in flight
    ASSERT_TRUE(pumpUntil([] {
        return Kolvaren6AudioProcessorEditor::communityAvailability.load() == int(CommunityAvailability::available);
    }));
    second->timerCallback();
    first->timerCallback();
    EXPECT_EQ(countTarget(server, std::string(kApi) + "catalog"), 1u);
    EXPECT_NE(server.log().at(0).target.find("per_page=1"), std::string::npos) << server.log().at(0).target;

    // A kit got through the editor's hooks: downloaded, installed and recorded by a tick.
    const fs::path served = dir / "served" / "K1.zem";
    writeCommunityKit(served, "K1", 3);
    const std::string key = "/community/live/K1/v3/Shared.zem";
    ASSERT_TRUE(server.answer("GET", key, "{\"file\":" + core::store::jsonQuote(served.string()) + ",\"range\":true}"));
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "download",
                                  R"({"status":"success","id":"K1","version":3,"url":"https://storage.test)" + key
                                      + R"(","sha256":")" + core::store::sha256FileHex(served.string(), nullptr)
                                      + R"(","size":)" + std::to_string(fs::file_size(served))
                                      + R"(,"file":"Shared.zem"})"));
    auto& hooks = first->communityHooks;
    ASSERT_TRUE(hooks.isSignedIn());
    EXPECT_EQ(hooks.getZem("K1"), ui::community::logic::GetAnswer::started);
    ASSERT_TRUE(pumpUntil([&] { return hooks.downloadView("K1").state >= 5; }, 30000));
    ASSERT_EQ(int(hooks.downloadView("K1").state), 5);
    first->timerCallback();
    const std::string installed = hooks.installedPath("K1");
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(fs::path(installed).parent_path().parent_path(), dir / "Zem Files" / "Community");
    EXPECT_EQ(hooks.installedIds(), (std::set<std::string>{"K1"}));
    EXPECT_EQ(hooks.installedVersion("K1"), std::optional<unsigned long long>(3));
    cs::KitCommunityRecord record;
    ASSERT_TRUE(cs::readKitCommunityRecord(installed, record));
    EXPECT_EQ(record.id, "K1");

    second->removeFromDesktop();
    second.reset();
    first->removeFromDesktop();
    first.reset();
    // A later start reads the list back.
    auto again = openEditor(processor, &host);
    EXPECT_EQ(again->communityHooks.installedPath("K1"), installed);
    const std::string text = appDataFolder().getChildFile("installed-community.txt").loadFileAsString().toStdString();
    EXPECT_EQ(text, "K1\t" + installed + "\n");
    again->removeFromDesktop();
}

TEST_F(CommunityEditorDisplay, NoServiceAddressSendsNothingAndTheCommunityStaysUnavailable)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"", server.options()};
    core::store::HttpStoreBackend store{transport, core::store::StoreAddresses{}};
    cs::CommunityHost host(transport, store);
    auto editor = openEditor(processor, &host);
    editor->getShell()->showView(3);
    pumpFor(100);
    editor->timerCallback();
    ASSERT_TRUE(pumpUntil([] {
        return Kolvaren6AudioProcessorEditor::communityAvailability.load() == int(CommunityAvailability::unavailable);
    }));
    EXPECT_FALSE(editor->communityHooks.isSignedIn());
    EXPECT_EQ(editor->communityHooks.getZem("K1"), ui::community::logic::GetAnswer::needsSignIn);
    for (int i = 0; i < 4; ++i)
        editor->timerCallback();
    pumpFor(200);
    EXPECT_TRUE(server.log().empty());
    editor->removeFromDesktop();
}

// Whether any file under the folder holds the text.
bool anyFileHolds(const fs::path& folder, const std::string& text)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(CommunityEditorDisplay, SignInIsPostedCancelReenablesTheShellAndTheIdentityIsWrittenNowhere)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    cs::CommunityHost host(transport, store);
    auto editor = openEditor(processor, &host);
    auto* shell = editor->getShell();
    auto& hooks = editor->communityHooks;
    const auto card = [&] { return dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get()); };

    hooks.showSignIn();
    EXPECT_EQ(card(), nullptr);  // posted, not run at once
    ASSERT_TRUE(pumpUntil([&] { return card() != nullptr; }));
    EXPECT_EQ(card()->getTitle(), "Sign in to the Community");
    EXPECT_FALSE(shell->titleBar.isEnabled());
    EXPECT_FALSE(shell->workspace.isEnabled());
    EXPECT_TRUE(card()->signature.getPasswordCharacter() != 0);
    // The layer is the whole editor; the card keeps its own box in its middle, and Tab steps
    // through the fields even though the layer swallows keys.
    const juce::Rectangle<int> box = card()->cardBounds();
    EXPECT_EQ(box.getWidth(), 440);
    EXPECT_EQ(box.getHeight(), 310);
    // What the three values are: the card says where they come from, each field names its own.
    EXPECT_TRUE(card()->note().startsWith("Your Kolvaren store account gives you these three values."));
    EXPECT_EQ(card()->systemId.getTextToShowWhenEmpty(), "System ID of your store account");
    EXPECT_EQ(card()->email.getTextToShowWhenEmpty(), "E-mail address of your store account");
    EXPECT_EQ(card()->signature.getTextToShowWhenEmpty(), "Signature of your store account");
    EXPECT_TRUE(box.contains(card()->noteBounds()));
    EXPECT_LT(card()->noteBounds().getBottom(), card()->systemId.getY());
    EXPECT_EQ(box.getCentre(), card()->getLocalBounds().getCentre());
    EXPECT_GT(card()->getWidth(), 440);
    for (juce::Component* part : std::initializer_list<juce::Component*>{
             &card()->systemId, &card()->email, &card()->signature, &card()->signIn, &card()->cancel})
        EXPECT_TRUE(box.contains(part->getBounds())) << part->getTitle() << " " << part->getBounds().toString();
    card()->systemId.grabKeyboardFocus();
    if (card()->systemId.hasKeyboardFocus(true)) {
        EXPECT_TRUE(card()->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
        EXPECT_TRUE(card()->email.hasKeyboardFocus(true));
        EXPECT_TRUE(card()->keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_TRUE(card()->systemId.hasKeyboardFocus(true));
    }
    card()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpUntil([&] { return card() == nullptr; }));
    EXPECT_TRUE(shell->titleBar.isEnabled());
    EXPECT_TRUE(shell->viewBar.isEnabled());
    EXPECT_TRUE(shell->workspace.isEnabled());
    EXPECT_FALSE(hooks.isSignedIn());

    // Signed in with marker values, then a get: the markers reach no file of the run.
    hooks.showSignIn();
    ASSERT_TRUE(pumpUntil([&] { return card() != nullptr; }));
    card()->systemId.setText("MARKERSYS7");
    card()->email.setText("marker7@example.test");
    card()->signature.setText("MARKERSIG7");
    card()->signIn.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return card() == nullptr && hooks.isSignedIn(); }));
    EXPECT_TRUE(shell->workspace.isEnabled());
    EXPECT_EQ(hooks.getZem("K1"), ui::community::logic::GetAnswer::started);
    ASSERT_TRUE(pumpUntil([&] { return hooks.downloadView("K1").state >= 5; }, 30000));
    editor->timerCallback();
    bool asked = false;
    for (const auto& r : server.log())
        asked = asked || r.body.find("MARKERSIG7") != std::string::npos;
    EXPECT_TRUE(asked);  // the identity went to the configured host
    editor->removeFromDesktop();
    editor.reset();
    EXPECT_TRUE(store.identitySnapshot().sig.empty());  // wiped with the editor
    for (const char* marker : {"MARKERSYS7", "marker7@example.test", "MARKERSIG7"}) {
        EXPECT_FALSE(anyFileHolds(appDataFolder().getFullPathName().toStdString(), marker)) << marker;
        EXPECT_FALSE(anyFileHolds(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString(), marker)) << marker;
    }
}

TEST_F(CommunityEditorDisplay, WithNoServiceAddressTheSignInCardOnlyCloses)
{
    core::store::JuceStoreTransport transport{""};
    core::store::HttpStoreBackend store{transport, core::store::StoreAddresses{}};
    cs::CommunityHost host(transport, store);
    auto editor = openEditor(processor, &host);
    auto* shell = editor->getShell();
    editor->communityHooks.showSignIn();
    ui::community::CommunitySignInCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get());
        return card != nullptr;
    }));
    EXPECT_EQ(card->getTitle(), "The Community is not available.");
    EXPECT_FALSE(card->signIn.isVisible());
    EXPECT_EQ(card->cancel.getButtonText(), "CLOSE");
    card->cancel.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
    EXPECT_TRUE(shell->titleBar.isEnabled());
    editor->removeFromDesktop();
}

// The loopback community service with a host over it, signed out.
struct LoopbackCommunity {
    CommunityServer server;
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    cs::CommunityHost host{transport, store};
};

ui::community::CommunityMapToggle* mapToggleOf(ui::library::LibraryPageView& page)
{
    for (auto* child : page.mainMap.getChildren())
        if (auto* toggle = dynamic_cast<ui::community::CommunityMapToggle*>(child))
            return toggle;
    return nullptr;
}

// A page left on the community while the community had not answered yet opens on the
// map, and goes to the community page once the probe says it is there.
TEST_F(CommunityEditorDisplay, ARememberedCommunityPageOpensOnceTheCommunityAnswers)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    ASSERT_TRUE(loop.server.answerJson("GET", std::string(kApi) + "catalog", R"({"status":"success","items":[]})"));
    auto& host = loop.host;
    auto editor = openEditor(processor, &host, nullptr, "community");
    ASSERT_TRUE(editor->pendingCommunityPage());
    auto* view = dynamic_cast<ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->mainModel.viewMode, "community");
    ASSERT_TRUE(showLibraryUntilTheCommunityAnswers(*editor));
    EXPECT_EQ(view->mainModel.viewMode, "community");
    EXPECT_TRUE(view->communityShown);
    EXPECT_FALSE(editor->pendingCommunityPage());
    // Chosen once: the user's next choice of mode stays.
    view->mainModel.setViewMode("map");
    editor->timerCallback();
    EXPECT_EQ(view->mainModel.viewMode, "map");
    editor->removeFromDesktop();
}

// The library map's community toggle: hidden until the service answers, then shown in the
// map's corner; a click with the terms agreed stores the map's setting and the layer asks
// the service for the followed drum's match set.
TEST_F(CommunityEditorDisplay, TheMapToggleShowsOnceTheServiceAnswersAndItsClickAsksTheMatchSet)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto& [server, transport, store, host] = loop;
    ASSERT_TRUE(server.answerJson("GET", std::string(kApi) + "catalog", R"({"status":"success","items":[]})"));
    auto settings = std::make_unique<juce::PropertySet>();
    settings->setValue(ui::community::kTermsAgreedKey, 1);
    auto* kept = settings.get();
    auto editor = openEditor(processor, &host, std::move(settings));
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    auto* toggle = mapToggleOf(*page);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isVisible());
    editor->getShell()->showView(3);
    pumpFor(100);
    ASSERT_EQ(page->pageName(), "map");
    editor->timerCallback();
    ASSERT_TRUE(pumpUntil([&] { return toggle->isVisible(); }));
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_EQ(toggle->getParentComponent(), &page->mainMap);
    EXPECT_TRUE(page->mainMap.getLocalBounds().contains(toggle->getBounds()));
    EXPECT_EQ(countTarget(server, std::string(kApi) + "match-set"), 0u);

    toggle->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return countTarget(server, std::string(kApi) + "match-set") == 1; }));
    EXPECT_TRUE(toggle->getToggleState());
    EXPECT_TRUE(kept->getBoolValue("ui.library.mapCommunity", false));
    // The page's terms hook keeps the largest version agreed in the process.
    const int before = Kolvaren6AudioProcessorEditor::agreedTermsVersion;
    ASSERT_TRUE(page->noteTermsVersion != nullptr);
    page->noteTermsVersion(before + 3);
    page->noteTermsVersion(before + 2);
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::agreedTermsVersion, before + 3);
    Kolvaren6AudioProcessorEditor::agreedTermsVersion = before;
    editor->removeFromDesktop();
}

// Before the terms are agreed a click leaves the toggle off and stores nothing; "NOT NOW"
// keeps it so; agreeing on a second click switches the layer on and stores it.
TEST_F(CommunityEditorDisplay, TheMapToggleWaitsForTheTermsAndStoresNothingUntilThen)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto& [server, transport, store, host] = loop;
    ASSERT_TRUE(server.answerJson("GET", std::string(kApi) + "catalog", R"({"status":"success","items":[]})"));
    auto settings = std::make_unique<juce::PropertySet>();
    auto* kept = settings.get();
    auto editor = openEditor(processor, &host, std::move(settings));
    auto* shell = editor->getShell();
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    auto* toggle = mapToggleOf(*page);
    ASSERT_NE(toggle, nullptr);
    shell->showView(3);
    pumpFor(100);
    editor->timerCallback();
    ASSERT_TRUE(pumpUntil([&] { return toggle->isVisible(); }));
    const auto termsCard = [&] { return dynamic_cast<ui::community::CommunityTermsCard*>(shell->shareLayer.sheet.get()); };

    toggle->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return termsCard() != nullptr; }));
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_FALSE(kept->containsKey("ui.library.mapCommunity"));
    termsCard()->notNow.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
    editor->timerCallback();
    pumpFor(50);
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_FALSE(kept->containsKey("ui.library.mapCommunity"));
    EXPECT_EQ(countTarget(server, std::string(kApi) + "match-set"), 0u);

    toggle->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return termsCard() != nullptr; }));
    termsCard()->agree.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return countTarget(server, std::string(kApi) + "match-set") == 1; }));
    EXPECT_TRUE(toggle->getToggleState());
    EXPECT_TRUE(kept->getBoolValue("ui.library.mapCommunity", false));
    editor->removeFromDesktop();
}

// The share entry points: signed out, both choosers give the sign-in card (posted) and open
// no chooser, and with nothing shared the progress hook shows nothing; signed in with the
// terms in the editor's settings, a folder share opens its sheet without asking them again.
TEST_F(CommunityEditorDisplay, ShareEntryPointsAreBehindTheSignInAndTheStoredTerms)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto& [server, transport, store, host] = loop;
    auto settings = std::make_unique<juce::PropertySet>();
    settings->setValue(ui::community::kTermsAgreedKey, 1);
    auto editor = openEditor(processor, &host, std::move(settings));
    auto* shell = editor->getShell();
    auto& hooks = editor->communityHooks;
    ASSERT_TRUE(hooks.chooseZemToShare && hooks.chooseFolderToShare && hooks.showShareProgress);
    const auto signInCard = [&] {
        return dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get());
    };
    for (const auto& choose : {hooks.chooseZemToShare, hooks.chooseFolderToShare}) {
        choose();
        ASSERT_TRUE(pumpUntil([&] { return signInCard() != nullptr; }));
        signInCard()->cancel.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
    }
    hooks.showShareProgress();  // nothing shared: nothing to show
    pumpFor(50);
    EXPECT_EQ(shell->shareLayer.sheet, nullptr);

    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    const fs::path folder = fs::path(server.folder) / "share-folder";
    fs::create_directories(folder);
    editor->shareService->shareFolder(folder.string());
    ASSERT_TRUE(pumpUntil([&] { return editor->shareService->folderSheetShown(); }));
    EXPECT_EQ(dynamic_cast<ui::community::CommunityTermsCard*>(shell->shareLayer.sheet.get()), nullptr);
    editor->removeFromDesktop();
}

// "Share to Community…" of both ranked lists, the LIBRARY page's and the sample pane's, and
// the kit editor's SHARE are one action: signed in with the terms agreed it opens the share
// sheet on the kit; with no service address it shows the card saying the Community is not
// available, and why.
TEST_F(CommunityEditorDisplay, BothRankedListsShareAKitOrSayTheCommunityIsNotAvailable)
{
    const fs::path kit = fs::path(makeTempDir("rowshare")) / "Row Kit.zem";
    ASSERT_NO_FATAL_FAILURE(writeShareKit(kit));
    const juce::File file(kit.string());
    const auto listShare = [](ui::library::panes::RankedPane* list, const juce::File& f) {
        if (list == nullptr || !list->onShareZem)
            return false;
        list->onShareZem(f);
        return true;
    };
    struct Side {
        const char* what;
        std::function<bool(Kolvaren6AudioProcessorEditor&, const juce::File&)> share;
    } sides[] = {
        {"the LIBRARY page's list",
         [&](Kolvaren6AudioProcessorEditor& e, const juce::File& f) {
             auto* page = dynamic_cast<ui::library::LibraryPageView*>(e.getShell()->workspace.libraryView.get());
             return listShare(page != nullptr ? &page->rankedPane : nullptr, f);
         }},
        {"the sample pane's list",
         [&](Kolvaren6AudioProcessorEditor& e, const juce::File& f) {
             auto* parts = e.samplePaneParts();
             return listShare(parts != nullptr ? &parts->rankedList : nullptr, f);
         }},
        {"the kit editor's SHARE",
         [](Kolvaren6AudioProcessorEditor& e, const juce::File& f) {
             const auto deps = e.zemEditDeps(1, false);
             if (!deps.shareKit)
                 return false;
             deps.shareKit(f.getFullPathName().toStdString());
             return true;
         }},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.what);
        {
            LoopbackCommunity loop;
            ASSERT_TRUE(loop.server.ok());
            loop.store.setIdentity({"sys-1", "t@example.test", "sig-test"});
            auto settings = std::make_unique<juce::PropertySet>();
            settings->setValue(ui::community::kTermsAgreedKey, 1);
            auto editor = openEditor(processor, &loop.host, std::move(settings));
            ASSERT_TRUE(side.share(*editor, file));
            auto* shell = editor->getShell();
            ui::community::ShareSheet* sheet = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                sheet = dynamic_cast<ui::community::ShareSheet*>(shell->shareLayer.sheet.get());
                return sheet != nullptr;
            })) << "no share sheet";
            EXPECT_EQ(sheet->model.kitPath, kit.string()) << "the sheet shares the row's kit";
            editor->removeFromDesktop();
        }
        {
            core::store::JuceStoreTransport transport{""};
            core::store::HttpStoreBackend store{transport, core::store::StoreAddresses{}};
            cs::CommunityHost host(transport, store);
            auto editor = openEditor(processor, &host);
            ASSERT_TRUE(side.share(*editor, file));
            ui::community::CommunitySignInCard* card = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                card = dynamic_cast<ui::community::CommunitySignInCard*>(editor->getShell()->shareLayer.sheet.get());
                return card != nullptr;
            }));
            EXPECT_EQ(card->getTitle(), "The Community is not available.");
            EXPECT_TRUE(card->note().startsWith("No store address is set")) << card->note();
            card->cancel.triggerClick();
            ASSERT_TRUE(pumpUntil([&] { return editor->getShell()->shareLayer.sheet == nullptr; }));
            editor->removeFromDesktop();
        }
    }
}

// A community action asked for at a closed gate waits there and runs once it opens: a
// kit's share asked before the terms are agreed opens its sheet after I AGREE, once; NOT
// NOW drops it. A kit shared again by its id waits for the sign-in and is dropped when the
// sign-in is cancelled; an id that is no community id runs nothing.
TEST_F(CommunityEditorDisplay, ACommunityActionWaitsAtItsGateAndRunsOnceItOpens)
{
    const fs::path kit = fs::path(makeTempDir("pending")) / "Pending Kit.zem";
    ASSERT_NO_FATAL_FAILURE(writeShareKit(kit));
    const juce::File file(kit.string());
    Kolvaren6AudioProcessorEditor::agreedTermsVersion = 0;  // no agreement from an earlier case
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto editor = openEditor(processor, &loop.host);
    auto* shell = editor->getShell();
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->actOnPendingCommunity && page->recheckCommunityGate);
    const auto terms = [&] { return dynamic_cast<ui::community::CommunityTermsCard*>(shell->shareLayer.sheet.get()); };
    const auto sheet = [&] { return dynamic_cast<ui::community::ShareSheet*>(shell->shareLayer.sheet.get()); };
    const auto signIn = [&] { return dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get()); };
    const auto& pending = editor->pendingCommunityAction;
    const auto share = editor->makeShareKitAction();

    share(file);
    ASSERT_TRUE(pumpUntil([&] { return terms() != nullptr; }));
    EXPECT_EQ(pending.kind, 2);
    EXPECT_EQ(pending.asked, 2);
    terms()->notNow.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
    EXPECT_EQ(pending.kind, 0) << "declined: the share is dropped";

    share(file);
    ASSERT_TRUE(pumpUntil([&] { return terms() != nullptr; }));
    auto* card = terms();
    page->recheckCommunityGate();  // the same gate: not asked twice
    EXPECT_EQ(terms(), card);
    card->agree.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->model.kitPath, kit.string());
    EXPECT_EQ(pending.kind, 0);
    auto* shown = sheet();
    page->actOnPendingCommunity();  // nothing left: the action ran once
    pumpFor(100);
    EXPECT_EQ(sheet(), shown);
    shell->shareLayer.closeSoon();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));

    editor->requestCommunityAction({1, "K0001", "Pending Kit", {}, 0});
    ASSERT_TRUE(pumpUntil([&] { return signIn() != nullptr; }));
    EXPECT_EQ(pending.asked, 1);
    signIn()->cancel.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
    EXPECT_EQ(pending.kind, 0) << "the sign-in cancelled: the share is dropped";

    loop.store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    editor->requestCommunityAction({1, "not an id!", "Pending Kit", {}, 0});
    pumpFor(100);
    EXPECT_EQ(pending.kind, 0);
    EXPECT_EQ(shell->shareLayer.sheet, nullptr);
    editor->removeFromDesktop();
}

// The update marks reach both lists of the LIBRARY page: an installed community kit of
// version 3 whose catalogue row says 5 is marked UPDATE, by its absolute path, in the
// attached library model (the ranked list) and in the file browser; once its new version
// downloads, both show the same running mark instead.
TEST_F(CommunityEditorDisplay, UpdateMarksReachTheRankedListAndTheFileBrowser)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto& [server, transport, store, host] = loop;
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    // An id of this test's own: the process's update check remembers ids it asked.
    const std::string id = "KB7";
    const fs::path kit = fs::path(server.folder) / "Zem Files" / "Community" / id / "Shared.zem";
    writeCommunityKit(kit, id, 3);
    {
        core::InstalledFileList list(appDataFolder().getChildFile("installed-community.txt").getFullPathName().toStdString());
        ASSERT_TRUE(list.record(id, {kit.string()}));
    }
    ASSERT_TRUE(server.answerJson(
        "GET", std::string(kApi) + "catalog",
        R"({"status":"success","total":1,"page":1,"per_page":100,"items":[{"kind":"zem","id":")" + id
            + R"(","name":"Snare 7","drum":"snare","handle":"maker2","version":5,"likes":0,"gets":0,)"
              R"("created":1700000000,"updated":1700000001,"stats":{"samples":3,"articulations":1,)"
              R"("dynamic_groups":2,"round_robins":1,"size_bytes":40000,"rate":48000,"bits":16},)"
              R"("rating":{"count":0,"avg":0}}]})"));
    auto editor = openEditor(processor, &host);
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    editor->getShell()->showView(3);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));
    editor->timerCallback();
    ASSERT_TRUE(pumpUntil([] {
        return Kolvaren6AudioProcessorEditor::communityAvailability.load() == int(CommunityAvailability::available);
    }));
    auto* model = page->attachedLibrary();
    ASSERT_NE(model, nullptr);
    const std::string path = juce::File(juce::String(kit.string())).getFullPathName().toStdString();
    editor->syncCommunityUpdates();
    ASSERT_TRUE(pumpUntil([&] { return model->badges.count(path) != 0 && page->fileBrowser.badges.count(path) != 0; }))
        << "no mark after " << countTarget(server, std::string(kApi) + "catalog") << " catalogue requests";
    EXPECT_EQ(model->badges.at(path), (ui::library::KitBadge{"UPDATE", false}));
    EXPECT_EQ(page->fileBrowser.badges.at(path), (ui::library::FileBrowserPane::RowBadge{"UPDATE", false}));
    EXPECT_EQ(model->badges.size(), 1u);

    // The new version downloads slowly: both lists show its running mark.
    const fs::path served = fs::path(server.folder) / "served" / "KB7.zem";
    writeCommunityKit(served, id, 5);
    const std::string key = "/community/live/KB7/v5/Shared.zem";
    ASSERT_TRUE(server.answer("GET", key,
                              "{\"file\":" + core::store::jsonQuote(served.string()) + ",\"range\":true,\"drip\":2000}"));
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "download",
                                  R"({"status":"success","id":"KB7","version":5,"url":"https://storage.test)" + key
                                      + R"(","sha256":")" + core::store::sha256FileHex(served.string(), nullptr)
                                      + R"(","size":)" + std::to_string(fs::file_size(served))
                                      + R"(,"file":"Shared.zem"})"));
    ASSERT_TRUE(page->updateCommunityZem != nullptr);
    page->updateCommunityZem(kit.string());
    ASSERT_TRUE(pumpUntil([&] {
        editor->syncCommunityUpdates();
        const auto found = model->badges.find(path);
        return found != model->badges.end() && found->second.downloading;
    }));
    const ui::library::KitBadge running = model->badges.at(path);
    EXPECT_NE(running.text, "UPDATE");
    EXPECT_EQ(page->fileBrowser.badges.at(path), (ui::library::FileBrowserPane::RowBadge{running.text, true}));
    editor->removeFromDesktop();
}

// The map layer against the loopback service: a match set of 251 kits, then catalogue rows
// 100 at a time (the last answer leaves one asked id out). After every tick each lane's
// rows in the page's model are exactly the list built afresh from the layer's record,
// whether an answer was written into the rows where they stand or the rows were brought
// up to date, also after a feed replaced them.
TEST_F(CommunityEditorDisplay, TheMapLayersRowsAfterEveryAnswerAreTheFreshList)
{
    LoopbackCommunity loop;
    ASSERT_TRUE(loop.server.ok());
    auto& [server, transport, store, host] = loop;
    ASSERT_TRUE(server.catalog(250, 0));
    const std::string zeros = juce::Base64::toBase64(std::string(228, '\0').data(), 228).toStdString();
    std::string items;
    for (int n = 1; n <= 251; ++n) {
        const std::string id = n <= 250 ? "K" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n) : "K999";
        items += std::string(items.empty() ? "" : ",") + R"({"id":")" + id + R"(","d":")" + zeros + "\"}";
    }
    ASSERT_TRUE(server.answerJson("GET", std::string(kApi) + "match-set",
                                  R"({"status":"success","drum":"snare","descriptor_version":2,"items":[)" + items + "]}"));
    auto settings = std::make_unique<juce::PropertySet>();
    settings->setValue(ui::community::kTermsAgreedKey, 1);
    settings->setValue("ui.library.mapCommunity", true);
    auto editor = openEditor(processor, &host, std::move(settings));
    auto* model = editor->library.links.pageListModel;
    ASSERT_NE(model, nullptr);
    editor->getShell()->showView(3);
    pumpFor(100);
    const auto& state = editor->mapCommunity;
    const auto fieldsOf = [](const ui::library::ZemEntry& e) {
        return std::tie(e.communityId, e.isCommunity, e.name, e.author, e.collection, e.previewAddress, e.communityState,
                        e.mapPos, e.hasMapPos, e.path, e.matchPercent);
    };
    const auto sameAsFresh = [&] {
        const auto scoring = editor->library.links.currentScoring ? editor->library.links.currentScoring() : nullptr;
        for (int lane = 0; lane < 6; ++lane) {
            const auto fresh = ui::library::communityEntriesForLane(&state, scoring.get(), lane);
            const auto& rows = model->communityRows[static_cast<std::size_t>(lane)];
            if (rows.size() != fresh.size())
                return ::testing::AssertionFailure() << "lane " << lane << ": " << rows.size() << " rows, fresh "
                                                     << fresh.size();
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (fieldsOf(rows[i]) != fieldsOf(fresh[i]))
                    return ::testing::AssertionFailure() << "lane " << lane << " row " << i << " " << rows[i].communityId;
        }
        return ::testing::AssertionSuccess();
    };
    // Answers arrive between the ticks, and each is pushed as it is applied.
    int patchedInPlace = 0;
    bool replaced = false;
    std::size_t known = 0;
    const void* before = nullptr;
    std::uint64_t replacedAt = ~0ULL;
    ASSERT_TRUE(pumpUntil([&] {
        if (!state.requests.empty()) {
            auto& rows = model->communityRows[static_cast<std::size_t>(state.requests[0].lane)];
            if (state.catalogue.size() > known && before != nullptr && rows.data() == before && state.missingIds.empty())
                ++patchedInPlace;
            known = state.catalogue.size();
        }
        editor->timerCallback();
        // A list put in their place by someone else stands until the layer's next change.
        if (state.generation != replacedAt) {
            EXPECT_TRUE(sameAsFresh());
        }
        if (!state.requests.empty()) {
            auto& rows = model->communityRows[static_cast<std::size_t>(state.requests[0].lane)];
            // A feed's stale list in their place once the first rows are known.
            if (!replaced && state.catalogue.size() == 100) {
                replaced = true;
                replacedAt = state.generation;
                model->setCommunityRows(state.requests[0].lane, {rows.begin(), rows.begin() + 10});
            }
            before = rows.data();
        }
        return state.catalogue.size() == 250 && state.missingIds.count("K999") != 0 && state.inFlight == 0;
    }, 20000)) << state.catalogue.size() << " rows known, " << state.missingIds.size() << " missing";
    EXPECT_TRUE(sameAsFresh());
    EXPECT_TRUE(replaced);
    EXPECT_GE(patchedInPlace, 1) << "no catalogue answer was written into the rows where they stand";
    const auto& rows = model->communityRows[static_cast<std::size_t>(state.requests[0].lane)];
    ASSERT_EQ(rows.size(), 250u);
    EXPECT_EQ(rows[0].name, "Snare 1");
    EXPECT_EQ(rows[249].author, "maker0");
    EXPECT_EQ(countTarget(server, std::string(kApi) + "match-set"), 1u);
    editor->removeFromDesktop();
}

}  // namespace
}  // namespace kv6::test
