// Getting a shared kit from the browse pane in a real window on the test's X display, over
// the real hooks and community host against the loopback service's generated catalogue:
// a row opens the kit's page, its soft preview is asked of the content host, GET AND LOAD
// fills the ring, installs the kit under "Zem Files/Community" (read back by the kit
// reader) and puts it on the current lane once the editor listed the file; then like,
// four stars and a report with a note reach the service. Pictures of each step with the
// geometry they show.
#include "CommunityServer.h"
#include "ShareKit.h"

#include "format/Reader.h"
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/detail/CommunityDetail.h"
#include "ui/community/detail/DetailRules.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/community/pane/GetButton.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace community_get_display_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;

constexpr const char* kApi = "/api/k6/community/";

using CommunityGetDisplay = community_display::DisplayTest;

bool logged(CommunityServer& server, const std::string& method, const std::string& target, const std::string& body = {})
{
    const auto log = server.log();
    return std::any_of(log.begin(), log.end(), [&](const LoggedRequest& r) {
        return r.method == method && r.target.rfind(target, 0) == 0 && r.body.find(body) != std::string::npos;
    });
}

TEST_F(CommunityGetDisplay, OpenHearGetLoadLikeRateAndReportAGeneratedKit)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.catalog(60, 6));
    const fs::path dir = fs::path(server.folder) / "get";
    const fs::path clips = dir / "clips", served = dir / "served";
    fs::create_directories(clips);
    for (const auto& [level, tone] : {std::pair{"soft", 220}, {"medium", 330}, {"hard", 440}}) {
        const std::string clip = (clips / (std::string(level) + ".flac")).string();
        const std::string sox = "sox -n -r 44100 -c 1 -b 16 '" + clip + "' synth 0.2 sine " + std::to_string(tone);
        ASSERT_EQ(std::system(sox.c_str()), 0) << sox;
    }
    writeCommunityKit(served / "K001.zem", "K001", 1);
    const auto kitBytes = fs::file_size(served / "K001.zem");
    ASSERT_TRUE(server.previews(clips.string()));
    // About a second and a half on the wire, so the ring is seen filling.
    ASSERT_TRUE(server.served(served.string(), static_cast<int>(std::max<std::uintmax_t>(kitBytes * 2 / 3, 1))));
    const std::string api = kApi;
    ASSERT_TRUE(server.answerJson("POST", api + "like", R"({"status":"success","id":"K001","liked":true,"likes":4})"));
    ASSERT_TRUE(server.answerJson("POST", api + "rate",
                                  R"({"status":"success","id":"K001","rating":{"avg":4.0,"count":2},"stars":4})"));
    ASSERT_TRUE(server.answerJson("POST", api + "report", R"({"status":"success"})"));

    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    auto host = std::make_unique<cs::CommunityHost>(
        transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    core::InstalledFileList installed((dir / "installed-community.txt").string());
    // The editor's side of the reach: the preview fetched as the store audition fetches
    // it, and the lane loads recorded.
    std::string playing;
    std::vector<std::pair<std::string, std::size_t>> fetched;
    std::vector<std::pair<int, std::string>> loads;
    auto hooks = uc::makeCommunityHooks([&](uc::CommunityReach& r) {
        r.host = host.get();
        r.installed = &installed;
        r.selectedLane = [] { return 2; };
        r.auditionAddress = [&] { return playing; };
        r.playPreview = [&](const std::string& address) {
            playing = address;
            std::string bytes;
            const auto answer = transport.get(address, 0, nullptr, [&](const char* d, std::size_t n) {
                bytes.append(d, n);
                return true;
            });
            fetched.emplace_back(address, answer && answer->status == 200 ? bytes.size() : 0);
        };
        r.stopPreviews = [&] { playing.clear(); };
        r.loadFile = [&](int lane, const std::string& path) { loads.emplace_back(lane, path); };
        return true;
    });

    community_display::PaneWindow w(std::move(hooks));
    auto& pane = w.pane;
    auto& window = w.window;
    auto& m = pane.model;
    const juce::File shots(KV6_SCREENSHOT_DIR);
    std::string shape;
    const auto box = [](const auto& r) { return r.toString().toStdString(); };

    // LIST in the generated order: the first row is K001; it opens the kit's page.
    ASSERT_TRUE(pumpUntil([&] { return m.trendingState == 2; }, 20000));
    pane.layoutSwitch.pick(1);
    pane.afterBrowseClick();
    ASSERT_TRUE(pumpUntil([&] { return m.listState == 2 && !m.listIds.empty(); }, 20000));
    ASSERT_EQ(m.listIds.at(0), "K001");
    pane.listCanvas.pressAt({400, 23});
    ASSERT_TRUE(pumpUntil([&] { return m.detailState == 2; }, 20000));
    auto* page = dynamic_cast<uc::CommunityDetail*>(pane.detailPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    const auto& detail = m.detailStore.at("K001");
    ASSERT_EQ(detail.articulations.size(), 1u);
    ASSERT_EQ(detail.articulations[0].previews.size(), 3u);
    ASSERT_EQ(uc::previewsOf(detail.articulations[0]).at(0).level, "soft");
    const int W = page->getWidth(), A = W - 12, cx = A - std::min(A, 372) + 6;
    const auto press = [&](juce::Point<int> at) { page->mouseDown(mouseAt(*page, at.toFloat())); };
    (void) shootShownWindow(window, shots.getChildFile("community-get-page.png"));
    shape += "page " + box(page->getBounds()) + " in pane " + box(pane.getBounds()) + "\nget " + box(juce::Rectangle<int>(cx + 18, 62, A - 30 - cx, 48))
             + "\nload " + box(juce::Rectangle<int>(cx + 18, 120, A - 30 - cx, 42)) + "\n";

    // The soft pill of the first articulation row: its clip is asked of the content host.
    const int L = page->playPillWidth();
    const juce::Point<int> soft{L + 234 + 38, 436 + 22};
    press(soft);
    const std::string softClip = "https://cdn.test/community-preview/K001/center/soft.flac";
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].first, softClip);
    EXPECT_EQ(fetched[0].second, fs::file_size(clips / "soft.flac"));
    EXPECT_TRUE(logged(server, "GET", "/community-preview/K001/center/soft.flac"));
    ASSERT_TRUE(pumpUntil([&] { return pane.playingAddress == softClip; }, 5000));
    (void) shootShownWindow(window, shots.getChildFile("community-get-preview.png"));
    shape += "soft pill at " + soft.toString().toStdString() + "\n";

    // GET AND LOAD before the kit is in the library: the ring fills, then the tick.
    ASSERT_EQ(uc::getButtonKind(uc::getStatusOf(m, "K001")), uc::getKind);
    press({cx + 40, 140});
    ASSERT_TRUE(pumpUntil([&] {
        const auto s = uc::getStatusOf(m, "K001");
        return s.downloadState == 2 && s.percent > 0 && s.percent < 100;
    }, 20000));
    EXPECT_EQ(uc::getButtonKind(uc::getStatusOf(m, "K001")), uc::progressKind);
    (void) shootShownWindow(window, shots.getChildFile("community-get-ring.png"));
    shape += "ring at " + std::to_string(uc::getStatusOf(m, "K001").percent) + "%\n";
    ASSERT_TRUE(pumpUntil([&] { return m.downloads["K001"].state >= 5; }, 30000));
    ASSERT_EQ(int(m.downloads["K001"].state), 5) << host->coordinator.snapshot("community:K001").message;
    EXPECT_EQ(uc::getButtonKind(uc::getStatusOf(m, "K001")), uc::inLibraryKind);
    EXPECT_TRUE(logged(server, "POST", api + "download", R"("id":"K001")"));
    EXPECT_TRUE(logged(server, "GET", "/community/live/K001/v1/K001.zem"));

    // The file is under "Zem Files/Community" and the kit reader reads it back.
    const auto progress = host->coordinator.snapshot("community:K001");
    ASSERT_EQ(progress.installedPaths.size(), 1u);
    const fs::path file = progress.installedPaths[0];
    const std::string community = (dir / "Zem Files" / "Community").string() + "/";
    EXPECT_EQ(file.string().rfind(community, 0), 0u) << file;
    auto kit = fmt::Zem6File::open(file.string());
    ASSERT_TRUE(kit.ok()) << kit.message();
    EXPECT_EQ(kit.value().model.mtad.instrument_name, "Share Kit");
    EXPECT_EQ(kit.value().model.samples.size(), 3u);
    cs::KitCommunityRecord record;
    ASSERT_TRUE(cs::readKitCommunityRecord(file.string(), record));
    EXPECT_EQ(record.id, "K001");

    // The editor lists the installed file on its own, later tick: only then the load.
    pumpFor(300);
    EXPECT_TRUE(loads.empty());
    ASSERT_TRUE(installed.record("K001", progress.installedPaths));
    ASSERT_TRUE(pumpUntil([&] { return !loads.empty(); }, 5000));
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], (std::pair<int, std::string>{2, file.string()}));
    ASSERT_TRUE(pumpUntil([&] { return m.installedIds.count("K001") != 0; }, 5000));
    (void) shootShownWindow(window, shots.getChildFile("community-get-in-library.png"));

    // Like, four stars (offered once got) and a report with a note.
    press(page->likeBounds().getCentre());
    ASSERT_TRUE(pumpUntil([&] { return m.itemStore["K001"].likes == 4; }, 20000));
    EXPECT_TRUE(logged(server, "POST", api + "like", R"("id":"K001","on":true)"));
    ASSERT_TRUE(uc::hasGotKit(m, "K001"));
    press({A - 130 + 24 * 3 + 10, 262});
    ASSERT_TRUE(pumpUntil([&] { return m.itemStore["K001"].me && m.itemStore["K001"].me->stars == 4; }, 20000));
    EXPECT_TRUE(logged(server, "POST", api + "rate", R"("stars":4)"));
    press({cx + 20, page->getHeight() - 15});
    ASSERT_TRUE(page->reportOpen);
    page->reportDialog.reason = 1;
    page->reportDialog.note.insertTextAtCaret("The snare is a clap");
    (void) shootShownWindow(window, shots.getChildFile("community-get-report.png"));
    shape += "report card " + box(page->reportDialog.cardBounds()) + "\n";
    page->reportDialog.send.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return page->reportNote.isNotEmpty(); }, 20000));
    EXPECT_TRUE(logged(server, "POST", api + "report", R"("note":"The snare is a clap")"));
    EXPECT_TRUE(logged(server, "POST", api + "report", R"("id":"K001","reason":"misleading")"));
    (void) shootShownWindow(window, shots.getChildFile("community-get-reported.png"));
    shape += "like " + box(page->likeBounds()) + "\n";
    std::ofstream(shots.getChildFile("community-get-geometry.txt").getFullPathName().toStdString()) << shape;

    host.reset();
}

}  // namespace community_get_display_test
}  // namespace kv6::test
