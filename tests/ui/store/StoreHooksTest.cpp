// The store page's hooks over a real store host against the loopback HTTPS store, and the
// included-library banner's actions over a real queue and controller: what each queues,
// cancels and writes, and that nothing runs once the editor is gone.
#include "StoreServer.h"

#include "services/included/IncludedLibraryController.h"
#include "services/store/StoreJson.h"
#include "ui/store/IncludedBannerActions.h"
#include "ui/store/StoreHooks.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv6::ui::store {
namespace {

using core::store::jsonQuote;
using core::store::PackProgress;

// Completions the host posts, run when the test says.
struct Posted {
    std::mutex m;
    std::deque<std::function<void()>> calls;
    core::store::StoreHost::Post post()
    {
        return [this](std::function<void()> c) {
            const std::lock_guard<std::mutex> l(m);
            calls.push_back(std::move(c));
        };
    }
    // Waits up to 20 s for one call and runs it.
    bool runOne()
    {
        for (int i = 0; i < 2000; ++i) {
            std::function<void()> c;
            {
                const std::lock_guard<std::mutex> l(m);
                if (!calls.empty()) {
                    c = std::move(calls.front());
                    calls.pop_front();
                }
            }
            if (c) {
                c();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST(StoreHooks, EachHookReachesTheHostAndNothingRunsOnceTheEditorIsGone)
{
    test::StoreServer server;
    ASSERT_TRUE(server.ok());
    Posted posted;
    core::store::StoreHost host(test::StoreServer::addresses(), server.options(), posted.post());
    ASSERT_TRUE(server.answer("GET", "/api/k6/library?libraryId=a&installTargets=morph",
                              "{\"body\":" + jsonQuote(R"({"library":{"libraryId":"a","title":"A"}})") + "}"));
    auto alive = std::make_shared<int>(0);
    logic::StorePageModel model;
    bool pageOpen = true;
    int chrome = 0, refreshed = 0, armed = 0;
    std::set<std::string> presented;
    StoreWiring wiring;
    wiring.alive = alive;
    wiring.host = &host;
    wiring.presentedInstalls = &presented;
    wiring.armAuditionWatch = [&] { ++armed; };
    wiring.openPage = [&] {
        OpenStorePage page;
        if (pageOpen) {
            page.model = &model;
            page.updateChrome = [&] { ++chrome; };
            page.refresh = [&] { ++refreshed; };
        }
        return page;
    };
    const auto provider = makeStoreHooksProvider(wiring);
    StoreHooks hooks = provider();
    EXPECT_FALSE(hooks.close);

    // install: attached and queued with no override; the store is asked for the manifest.
    hooks.install("p1");
    EXPECT_NE(host.downloads.snapshot("p1").state, PackProgress::Idle);
    EXPECT_FALSE(host.downloads.dirs().libraryDir.empty());

    // Detail of the selected library is applied; one for a library left meanwhile is
    // dropped, and the page is laid out again either way.
    model.selectedId = "a";
    hooks.fetchDetail("a");
    ASSERT_TRUE(posted.runOne());
    EXPECT_TRUE(model.detailLoaded);
    EXPECT_EQ(model.detail.title, "A");
    EXPECT_EQ(chrome, 1);
    model = {};
    model.selectedId = "b";
    hooks.fetchDetail("a");
    ASSERT_TRUE(posted.runOne());
    EXPECT_FALSE(model.detailLoaded);
    EXPECT_EQ(chrome, 2);
    // A detail that arrives after the page closed does nothing.
    model.selectedId = "a";
    hooks.fetchDetail("a");
    pageOpen = false;
    ASSERT_TRUE(posted.runOne());
    EXPECT_FALSE(model.detailLoaded);
    EXPECT_EQ(chrome, 2);
    pageOpen = true;

    // refresh: the page's own refresh runs from the completion.
    hooks.refreshCatalog();
    ASSERT_TRUE(posted.runOne());
    EXPECT_EQ(refreshed, 1);
    hooks.syncModel(model);
    EXPECT_FALSE(model.catalogOk);  // the store answered no catalogue
    EXPECT_TRUE(model.items.empty());
    // Without a store audition the audition hook arms no watch.
    hooks.audition("https://media.test/clip.wav");
    EXPECT_EQ(armed, 0);

    // The editor gone: no hook and no completion does anything, nothing more is sent.
    hooks.fetchDetail("a");
    alive.reset();
    ASSERT_TRUE(posted.runOne());
    EXPECT_EQ(chrome, 2);
    // p1's own retries may still reach the store; only what the late hooks would send counts.
    const auto lateRequests = [&] {
        std::size_t n = 0;
        for (const test::LoggedRequest& r : server.log())
            n += r.target.find("/api/k6/library") == 0 || r.target.find("/api/k6/catalog") == 0
                 || r.target.find("p2") != std::string::npos || r.target.find("p3") != std::string::npos;
        return n;
    };
    const std::size_t sent = lateRequests();
    StoreHooks late = provider();
    late.install("p2");
    late.fetchDetail("a");
    late.refreshCatalog();
    hooks.install("p3");
    EXPECT_EQ(host.downloads.snapshot("p2").state, PackProgress::Idle);
    EXPECT_EQ(host.downloads.snapshot("p3").state, PackProgress::Idle);
    host.shutdown();
    EXPECT_EQ(lateRequests(), sent);
}

TEST(IncludedBannerActions, UpdatesQueueCancelAndHide)
{
    test::StoreServer server;
    ASSERT_TRUE(server.ok());
    core::store::StoreHost host(test::StoreServer::addresses(), server.options(), [](std::function<void()>) {});
    std::set<std::string> presented{"a", "b", "c", "z"};
    juce::PropertySet settings;
    int saves = 0;
    IncludedBannerLinks links{&host, nullptr, &presented, &settings, [&] { ++saves; }};
    IncludedBannerState state;
    state.includedUpdateMode = true;
    // The empty id is refused by the queue: neither started nor taken from the set.
    state.includedUpdates = {{"a", "A", 1}, {"", "refused", 2}, {"c", "C", 3}};
    includedDownloadAction(state, links);
    ASSERT_EQ(state.startedUpdates.size(), 2u);
    EXPECT_EQ(state.startedUpdates[0].packId, "a");
    EXPECT_EQ(state.startedUpdates[1].packId, "c");
    EXPECT_EQ(presented, (std::set<std::string>{"b", "z"}));
    EXPECT_FALSE(state.updatesStopped);

    includedPauseAction(state, links);
    EXPECT_TRUE(state.updatesStopped);
    for (const char* id : {"a", "c"}) {
        const PackProgress p = host.downloads.snapshot(id);
        EXPECT_TRUE(p.state == PackProgress::Idle || p.message == "Stopping") << id << " " << p.message;
    }

    // Hide: the stored b with the offers a and c; a 65-byte line is dropped on the way.
    state.includedUpdates = {{"c", "C", 3}, {"a", "A", 1}};
    settings.setValue(kIncludedKitsHiddenKey, juce::String("b\n") + juce::String::repeatedString("x", 65));
    includedHideAction(state, links);
    EXPECT_EQ(settings.getValue(kIncludedKitsHiddenKey), "a\nb\nc");
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(state.startedUpdates.empty());
    EXPECT_FALSE(state.updatesStopped);
    // Without an open user file nothing is saved, the value is still written.
    links.save = nullptr;
    state.includedUpdates = {{"d", "D", 4}};
    includedHideAction(state, links);
    EXPECT_EQ(settings.getValue(kIncludedKitsHiddenKey), "a\nb\nc\nd");
    EXPECT_EQ(saves, 1);

    // Pause with nothing started cancels nothing and marks the updates stopped.
    IncludedBannerState idle;
    idle.includedUpdateMode = true;
    includedPauseAction(idle, links);
    EXPECT_TRUE(idle.updatesStopped);
    host.shutdown();
}

TEST(IncludedBannerActions, HiddenListReader)
{
    juce::String many;
    for (int i = 0; i < 300; ++i)
        many << "id" << i << "\n";
    const std::vector<std::string> kept = readHiddenIncludedKits(many);
    ASSERT_EQ(kept.size(), 256u);
    EXPECT_EQ(kept.front(), "id0");
    EXPECT_EQ(kept.back(), "id255");
    const std::string longest(64, 'k');
    EXPECT_EQ(readHiddenIncludedKits(juce::String("\n\na\n") + juce::String(std::string(65, 'x')) + "\n" + longest),
              (std::vector<std::string>{"a", longest}));
    EXPECT_TRUE(readHiddenIncludedKits({}).empty());
}

// Included mode asks the controller: download, then pause, as its status shows them.
TEST(IncludedBannerActions, IncludedModeRequestsTheController)
{
    core::store::StoreHost host(core::store::StoreAddresses{}, {}, [](std::function<void()>) {});
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("banner-state");
    core::store::IncludedLibraryController controller(host.backend, host.downloads, folder,
                                                      folder.getChildFile("Zem Files"), {}, {});
    IncludedBannerLinks links;
    links.controller = &controller;
    IncludedBannerState state;
    includedDownloadAction(state, links);
    auto s = controller.status();
    EXPECT_TRUE(s.downloading);
    EXPECT_TRUE(s.needsAttention);
    EXPECT_FALSE(s.paused);
    includedPauseAction(state, links);
    s = controller.status();
    EXPECT_TRUE(s.paused);
    EXPECT_FALSE(s.downloading);
    EXPECT_TRUE(state.startedUpdates.empty());
    host.shutdown();
}

}  // namespace
}  // namespace kv6::ui::store
