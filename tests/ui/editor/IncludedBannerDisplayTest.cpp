// The included library from the LIBRARY page's banner, in the real standalone editor over
// its own store side. The editor is unchanged: the test runs this program again in a
// private mount namespace whose hosts file names the store hosts and whose CA bundle also
// holds the loopback store's test CA; that run points the store settings at the store,
// answers the pending invitation with LATER, opens the LIBRARY tab, and through the X server clicks DOWNLOAD, PAUSE and RESUME on the
// banner until the included library's two kits are installed in the default kit folder,
// listed in "installed-packs.txt", indexed and on the page's ranked list; then the banner
// offers the catalogue's new pack of included kits, whose DOWNLOAD installs it. Each state is
// photographed to build/screenshots. Run again without a store address, the editor sends
// the store nothing and the page offers neither the download nor the community.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "ChildRun.h"
#include "StoreFiles.h"
#include "StoreKits.h"
#include "StoreServer.h"
#include "ZipFixture.h"
#include "library/hub/LibraryServices.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "services/store/StoreHost.h"
#include "services/store/StoreJson.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"

#include <unistd.h>

#include <filesystem>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInnerPort = "KV6_BANNER_STORE_PORT";
constexpr double kExtraGain = 0.55;  // the update pack's one kit

void clickOn(juce::Component& window, juce::Component& target)
{
    const juce::Point<int> p = window.getLocalArea(&target, target.getLocalBounds()).getCentre();
    runCommand({"xdotool", "mousemove", "--window", windowIdOf(window), juce::String(p.x), juce::String(p.y), "click",
                "1"});
}

class IncludedBannerInner : public RealEditorFixture {};

// The run inside the namespace; skipped unless the outer test started it.
TEST_F(IncludedBannerInner, DownloadPauseAndResumeFromTheBanner)
{
    const char* port = std::getenv(kInnerPort);
    if (port == nullptr)
        GTEST_SKIP() << "started by IncludedBannerDisplay only";
    if (std::string(port) == "none") {
        // No store address: the LIBRARY page offers nothing, and nothing leaves the machine
        // (the outer run's server counts the requests).
        XSetErrorHandler(xserver::reportXError);
        openEditor(48000.0, 512, false, juce::AudioProcessor::wrapperType_Standalone);
        showOnDesktop(*made);
        auto* shell = editor->getShell();
        shell->switchTab(3);
        auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));
        pumpFor(1500);
        EXPECT_FALSE(page->includedBanner.isVisible()) << page->includedBanner.state.detail;
        EXPECT_FALSE(page->communityShown);
        return;
    }
    {
        const juce::File file(juce::String(core::pathJoin(core::settingsFolder(), "Kolvaren6.settings")));
        (void) file.getParentDirectory().createDirectory();
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile values(file, o);
        values.setValue("store.apiBase", juce::String("https://store.test:") + port);
        values.setValue("store.contentHost", "storage.test");
        ASSERT_TRUE(values.saveIfNeeded());
    }
    // The installer left the invitation pending.
    const fs::path data(appDataFolder().getFullPathName().toStdString());
    fs::create_directories(data / "Downloads");
    writeWhole(data / "Downloads" / "included-library-invitation.json", "{\"pending\":true}");
    XSetErrorHandler(xserver::reportXError);
    openEditor(48000.0, 512, false, juce::AudioProcessor::wrapperType_Standalone);
    showOnDesktop(*made);
    pumpFor(300);
    auto* shell = editor->getShell();
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);

    // The invitation over the whole editor, once; LATER only closes it.
    ASSERT_TRUE(pumpUntil([&] { return editor->invitationCard != nullptr && editor->invitationCard->isShowing(); }, 30000));
    EXPECT_EQ(editor->invitationCard->title, "Your included ZEM library");
    EXPECT_EQ(editor->invitationCard->okButton.getButtonText(), "DOWNLOAD");
    EXPECT_TRUE(editor->invitationCard->laterButton.isShowing());
    EXPECT_EQ(editor->invitationCard->getBounds(), shell->getLocalBounds());
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("included-invitation-xvfb.png"));
    clickOn(*made, editor->invitationCard->laterButton);
    ASSERT_TRUE(pumpUntil([&] { return editor->invitationCard == nullptr; }));
    pumpFor(1000);
    EXPECT_EQ(editor->invitationCard, nullptr);  // not offered again
    EXPECT_FALSE(page->isShowing());
    clickLibraryTab(*made, *shell);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));

    // Offered: DOWNLOAD with the library's size, at the banner's place above the header.
    auto& banner = page->includedBanner;
    const std::uint64_t extraBytes = storeKitBytes(kExtraGain).size();  // the served update pack's kit
    ASSERT_TRUE(pumpUntil([&] { return banner.isShowing() && banner.primaryButton.isShowing(); }, 30000))
        << banner.state.detail;
    EXPECT_EQ(banner.primaryButton.getButtonText(), "DOWNLOAD");
    EXPECT_EQ(banner.state.title, "Included ZEM library");
    const auto g = page->layoutFor(page->getWidth(), page->getHeight());
    EXPECT_EQ(banner.getBounds(), g.banner);
    EXPECT_EQ(g.banner.getHeight(), 64);
    EXPECT_LT(g.banner.getBottom(), g.header.getY());
    const int W = banner.getWidth(), p = banner.primaryButton.idealWidth();
    EXPECT_EQ(banner.primaryButton.getBounds(), juce::Rectangle<int>(W - 28 - p + 14, 17, p, 30));
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("included-banner-offered-xvfb.png"));

    // DOWNLOAD: the bar and PAUSE while the archive drips in. The page's opening has the
    // controller check the library folder again, which hides the banner for a moment: a
    // click that landed in it is given again while the banner still offers DOWNLOAD.
    const auto downloading = [&] { return banner.pauseButton.isShowing() && banner.state.progress > 0.0f; };
    for (int attempt = 0; attempt < 3 && !downloading(); ++attempt) {
        ASSERT_TRUE(pumpUntil([&] { return downloading() || (banner.isShowing() && banner.primaryButton.isShowing()); },
                              30000))
            << banner.state.detail;
        if (!downloading())
            clickOn(*made, banner.primaryButton);
        (void) pumpUntil(downloading, 5000);
    }
    ASSERT_TRUE(pumpUntil(downloading, 30000)) << banner.state.detail;
    EXPECT_FALSE(banner.primaryButton.isVisible());
    shootShownWindow(*made, dumpFolder().getChildFile("included-banner-downloading-xvfb.png"));

    // PAUSE: RESUME, and the saved progress.
    clickOn(*made, banner.pauseButton);
    ASSERT_TRUE(pumpUntil([&] { return banner.primaryButton.isShowing() && banner.primaryButton.getButtonText() == "RESUME"; },
                          30000))
        << banner.state.detail;
    EXPECT_EQ(banner.state.detail, "Download paused. Your progress is saved.");
    shootShownWindow(*made, dumpFolder().getChildFile("included-banner-paused-xvfb.png"));

    // RESUME until installed: the list names both kits, the index holds them, the page
    // lists them for the kick lane.
    clickOn(*made, banner.primaryButton);
    const std::string kick = (data / "Zem Files" / "Included" / "Kick.zem").string();
    const std::string snare = (data / "Zem Files" / "Included" / "Snare.zem").string();
    const std::string expected = "included-library\t" + kick + "\nincluded-library\t" + snare + "\n";
    ASSERT_TRUE(pumpUntil([&] { return readWhole(data / "installed-packs.txt") == expected; }, 90000))
        << readWhole(data / "installed-packs.txt") << " / " << banner.state.detail;
    const auto onPage = [&] {
        page->followLane(0);
        int found = 0;
        for (const auto& row : page->mainModel.rows)
            found += row.path == kick || row.path == snare ? 1 : 0;
        return found == 2;
    };
    ASSERT_TRUE(pumpUntil(onPage, 30000)) << "the LIBRARY page does not list the included kits";
    // Installed, the banner offers the catalogue's new pack of included kits, with the
    // close glyph; DOWNLOAD installs it into the library and the offer goes.
    ASSERT_TRUE(pumpUntil([&] { return banner.isShowing() && banner.state.title == "Update available to your sample library"; },
                          30000))
        << banner.state.title << " / " << banner.state.detail;
    ASSERT_EQ(banner.state.lines.size(), 1u);
    EXPECT_EQ(banner.state.lines[0],
              std::make_pair(juce::String("Extra kits"),
                             juce::String::fromUTF8(" \xc2\xb7 ") + juce::File::descriptionOfSizeInBytes(
                                                                          static_cast<juce::int64>(extraBytes))));
    EXPECT_TRUE(banner.closeButton.isShowing());
    EXPECT_EQ(banner.primaryButton.getButtonText(), "DOWNLOAD");
    pumpFor(300);
    shootShownWindow(*made, dumpFolder().getChildFile("included-banner-updates-xvfb.png"));
    clickOn(*made, banner.primaryButton);
    const std::string extraKit = core::store::StoreHost::libraryRoot().getChildFile("extra-kits").getChildFile("Extra.zem")
                                     .getFullPathName().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return readWhole(data / "installed-packs.txt").find("extra-kits\t" + extraKit + "\n")
                                           != std::string::npos; },
                          60000))
        << readWhole(data / "installed-packs.txt") << " / " << banner.state.detail;
    ASSERT_TRUE(pumpUntil([&] { return !banner.isVisible(); }, 30000)) << banner.state.title;
    pumpFor(300);
    shootShownWindow(*made, dumpFolder().getChildFile("included-banner-installed-xvfb.png"));
    // Away and back within ten minutes: no second catalogue refresh (the outer run counts).
    shell->switchTab(0);
    pumpFor(600);
    shell->switchTab(3);
    pumpFor(600);
}

TEST(IncludedBannerDisplay, DownloadPauseAndResumeFromTheLibraryBanner)
{
    if (std::getenv(kInnerPort) != nullptr)
        GTEST_SKIP() << "the inner run";
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs a private mount namespace for the test hosts and CA";
    StoreServer server;
    ASSERT_TRUE(server.ok());
    const fs::path dir = storeScratch();
    const std::string mapping = server.options().connectTo.front();
    const std::string port = mapping.substr(mapping.rfind(':') + 1);

    // The included library: two kits in one archive, dripped over about five seconds.
    using core::store::jsonQuote;
    // The catalogue offers one new pack of included kits, "extra-kits", of one kit.
    const std::string extra = storeKitBytes(kExtraGain);
    writeWhole(dir / "Extra.zem", extra);
    ASSERT_TRUE(server.answer(
        "GET", "/api/k6/catalog",
        "{\"body\":"
            + jsonQuote(R"({"packs":[],"libraries":[{"libraryId":"extra-kits","title":"Extra kits","publisher":"Kolvaren",)"
                        R"("included":true,"downloadable":true,"isNew":true,"bytes":)"
                        + std::to_string(extra.size()) + "}]}")
            + "}"));
    ASSERT_TRUE(server.answer("GET", "/api/k6/manifest?packId=extra-kits&installTargets=morph",
                              "{\"body\":"
                                  + jsonQuote(R"({"packId":"extra-kits","folder":"extra-kits","files":[{"name":"Extra.zem","bytes":)"
                                              + std::to_string(extra.size()) + ",\"sha256\":\"" + sha256Text(extra) + "\"}]}")
                                  + "}"));
    ASSERT_TRUE(server.answer("GET", "/api/k6/download?packId=extra-kits&file=Extra.zem&installTargets=morph",
                              R"({"status":302,"headers":[["Location","/files/Extra.zem"]]})"));
    ASSERT_TRUE(server.answer("GET", "/files/Extra.zem", "{\"file\":" + jsonQuote((dir / "Extra.zem").string()) + "}"));
    ZipSpec spec;
    spec.entries.push_back(zipFolder("Zem Files/"));
    std::string inventory;
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"Kick.zem", storeKitBytes(0.4)},
                                      {"Snare.zem", storeKitBytes(0.7)}}) {
        ZipEntrySpec e;
        e.name = "Zem Files/Included/" + name;
        e.data = bytes;
        spec.entries.push_back(e);
        inventory += std::string(inventory.empty() ? "" : ",") + "{\"relativePath\":\"Included/" + name
                     + "\",\"bytes\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + sha256Text(bytes) + "\"}";
    }
    const std::string zip = makeZip(spec);
    writeWhole(dir / "Library.zip", zip);
    const std::string manifest =
        R"({"packId":"included-library","folder":"Zem Files","version":"1","files":[{"name":"Library.zip","bytes":)"
        + std::to_string(zip.size()) + ",\"sha256\":\"" + sha256Text(zip) + "\"}],\"installedFiles\":[" + inventory + "]}";
    ASSERT_TRUE(server.answer("GET", "/api/k6/manifest", "{\"body\":" + jsonQuote(manifest) + "}"));
    ASSERT_TRUE(server.answer("GET", "/api/k6/download", R"({"status":302,"headers":[["Location","/files/Library.zip"]]})"));
    ASSERT_TRUE(server.answer("GET", "/files/Library.zip",
                              "{\"file\":" + jsonQuote((dir / "Library.zip").string()) + ",\"range\":true,\"drip\":"
                                  + std::to_string(std::max<std::size_t>(zip.size() / 5, 1)) + "}"));

    writeWhole(dir / "hosts", "127.0.0.1 store.test storage.test cdn.test media.test localhost\n");
    writeWhole(dir / "ca-bundle.crt",
               readWhole("/etc/ssl/certs/ca-certificates.crt") + readWhole(server.folder + "/ca.pem"));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string script = "mount --bind '" + (dir / "hosts").string() + "' /etc/hosts && mount --bind '"
                               + (dir / "ca-bundle.crt").string() + "' /etc/ssl/certs/ca-certificates.crt && exec '"
                               + self + "' --gtest_filter=IncludedBannerInner.*";
    ChildRun run("/usr/bin/unshare", {"-m", "sh", "-c", script}, {std::string(kInnerPort) + "=" + port});
    ASSERT_TRUE(run.started());
    const bool passed = run.waitForLine("[  PASSED  ] 1 test.", 240.0);
    ASSERT_TRUE(run.wait(30.0));
    EXPECT_TRUE(passed) << run.seen;
    EXPECT_EQ(run.exitCode(), 0) << run.seen;
    std::vector<std::string> targets;
    for (const LoggedRequest& r : server.log())
        targets.push_back(r.host + " " + r.target.substr(0, r.target.find('?')));
    const auto seen = [&](const std::string& t) { return std::find(targets.begin(), targets.end(), t) != targets.end(); };
    EXPECT_TRUE(seen("store.test /api/k6/manifest"));
    EXPECT_TRUE(seen("store.test /files/Library.zip"));
    // The editor's first fetch and one refresh for the page's first opening, each reading
    // the packs and the libraries.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "store.test /api/k6/catalog"), 4);

    // The same namespace without a store address: not one request.
    ASSERT_TRUE(server.clear());
    ChildRun bare("/usr/bin/unshare", {"-m", "sh", "-c", script}, {std::string(kInnerPort) + "=none"});
    ASSERT_TRUE(bare.started());
    const bool barePassed = bare.waitForLine("[  PASSED  ] 1 test.", 120.0);
    ASSERT_TRUE(bare.wait(30.0));
    EXPECT_TRUE(barePassed) << bare.seen;
    EXPECT_TRUE(server.log().empty()) << server.log().front().target;
}

}  // namespace
}  // namespace kv6::test
