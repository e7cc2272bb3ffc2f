/*
 * Checks setBrowsePath against two recording browsers, a hub core and an in-memory property set,
 * wired together in one BrowseTargets. The test walks through refused paths, a stored location,
 * the same location again, and a folder that is no location. State builds up across these steps,
 * so later counts include earlier calls. The hub's clock is fixed and its posts are only queued,
 * so no notification runs.
 */
#include "ui/library/BrowsePath.h"

#include "ui/library/LibraryLocations.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv6::ui::library::browse_tests {
namespace {

// Keeps each path it is given, so moves can be counted as well as compared. With targets set,
// setFolder calls setBrowsePath again for the parent folder; if that nested call took effect, the
// counts checked below could rise.
struct CountingBrowser : edit::SamplePane::BrowserView {
    std::vector<juce::String> moves;
    BrowseTargets* targets = nullptr;
    juce::Component component;
    juce::Component& view() override { return component; }
    void setFolder(const juce::String& path) override
    {
        moves.push_back(path);
        folder = path;
        // A browser that calls back while the move runs is ignored.
        if (targets != nullptr)
            setBrowsePath(*targets, path + "/..", true);
    }
};

// A fresh folder of the test's own.
struct TempRoot {
    juce::File root{juce::String(test::makeTempDir("kv6-library"))};
};

TEST(BrowsePath, MovesBothBrowsersRemembersRescansAndBrowses)
{
    TempRoot t;
    const juce::File lib = t.root.getChildFile("lib");
    const juce::File other = t.root.getChildFile("other");
    ASSERT_TRUE(lib.createDirectory());
    ASSERT_TRUE(other.createDirectory());
    const juce::File file = t.root.getChildFile("a.wav");
    ASSERT_TRUE(file.replaceWithText("x"));

    // Declared before the hub, whose post hook holds a reference to it. Nothing takes callbacks
    // out, so its size counts the notifications posted so far.
    std::deque<std::function<void()>> posted;
    core::LibraryHubEnv env;
    env.nowMs = [] { return 1000u; };
    env.post = [&posted](std::function<void()> f) { posted.push_back(std::move(f)); };
    core::LibraryIndexHub::Core hub(env, t.root.getChildFile("index.kv6i").getFullPathName().toStdString());
    auto client = std::make_shared<core::LibraryIndexHub::Client>();
    hub.clients.push_back(client);

    juce::PropertySet settings;
    LibraryLocations locations;
    // Stored with a trailing slash, while the calls below pass the path without one, so the lookup
    // has to match both forms.
    locations.folders = {lib.getFullPathName().toStdString() + "/"};
    settings.setValue("ui.library.locations", juce::String(locations.encodedFolders()));
    CountingBrowser page, sample;
    int syncs = 0;
    BrowseTargets targets;
    targets.settings = &settings;
    targets.browsers = {&page, &sample};
    targets.hub = &hub;
    targets.client = client;
    targets.syncLibraryFeed = [&syncs] { ++syncs; };
    page.targets = &targets;

    // Refused: nothing changes, not even the setting.
    for (const juce::String& bad : {juce::String(), t.root.getChildFile("missing").getFullPathName(),
                                    file.getFullPathName(), juce::String("/proc"), juce::String("/proc/self"),
                                    juce::String("relative/folder")}) {
        setBrowsePath(targets, bad, true);
        EXPECT_FALSE(settings.containsKey("ui.library.browsePath")) << bad;
    }
    EXPECT_TRUE(page.moves.empty());
    EXPECT_EQ(syncs, 0);

    setBrowsePath(targets, lib.getFullPathName(), true);
    EXPECT_EQ(settings.getValue("ui.library.browsePath"), lib.getFullPathName());
    EXPECT_EQ(page.moves, std::vector<juce::String>{lib.getFullPathName()});
    EXPECT_EQ(sample.moves, std::vector<juce::String>{lib.getFullPathName()});
    EXPECT_EQ(syncs, 1);
    {
        // The block releases the mutex before the next setBrowsePath call, which changes the same
        // hub's state.
        const std::lock_guard<std::mutex> lock(hub.mutex);
        EXPECT_EQ(hub.scanQueue, std::vector<std::string>{locations.folders[0]});  // the location as stored
        ASSERT_TRUE(client->pendingJob);
        EXPECT_EQ(client->pendingJob->folder, lib.getFullPathName().toStdString());
    }
    EXPECT_EQ(posted.size(), 1u);  // one notification on its way

    // The same folder again: only the setting, the hub request and the feed sync.
    settings.removeValue("ui.library.browsePath");
    setBrowsePath(targets, lib.getFullPathName(), false);
    EXPECT_EQ(page.moves.size(), 1u);
    EXPECT_EQ(settings.getValue("ui.library.browsePath"), lib.getFullPathName());
    EXPECT_EQ(syncs, 2);
    EXPECT_EQ(posted.size(), 1u);  // still the one notification
    // A folder that is no location is browsed, never scanned.
    setBrowsePath(targets, other.getFullPathName(), true);
    const std::lock_guard<std::mutex> lock(hub.mutex);
    EXPECT_EQ(hub.scanQueue.size(), 1u);
    // The client has one pending job, so the newest folder has replaced lib.
    EXPECT_EQ(client->pendingJob->folder, other.getFullPathName().toStdString());
    // Three calls were accepted: lib, lib again and other. The refused paths and page's nested
    // calls added nothing.
    EXPECT_EQ(client->requestedGeneration.load(), 3u);
}

}  // namespace
}  // namespace kv6::ui::library::browse_tests
