// The editor's update check against a version page server on 127.0.0.1: one request
// per editor, none while the process holds a definite answer younger than 21600 s on
// the editor's clock, a new one at 21600 s; the notice in the shell's title text, the
// title bar and the settings page; nothing at all without a configured host; and a
// prompt close while the server stalls.
#include "EditorFixture.h"
#include "support/VersionPageServer.h"

#include "services/update/UpdateChecker6.h"
#include "ui/shell/SettingsPage.h"

#include <chrono>

namespace kv6::test {
namespace {

void forgetLastUpdateAnswer()
{
    auto& record = core::lastUpdateAnswer();
    const std::lock_guard<std::mutex> lock(record.mutex);
    record.valid = false;
}

class EditorUpdateCheck : public EditorFixture {
protected:
    VersionPageServer server;

    void SetUp() override
    {
        EditorFixture::SetUp();
        forgetLastUpdateAnswer();
        ASSERT_TRUE(server.ok()) << "the version page server did not start";
    }
    void TearDown() override
    {
        EditorFixture::TearDown();
        forgetLastUpdateAnswer();
        core::updatecheck::setBrowserLauncher({});
    }

    // An editor whose app-wide settings name the server as the update host.
    void makeWithHost()
    {
        auto store = std::make_unique<juce::PropertySet>();
        store->setValue("update.host", juce::String(server.host()));
        make(false, std::move(store));
    }
    // Waits for the check the editor started, if one runs, then runs one poll.
    void finishCheckAndPoll()
    {
        auto* checker = editor->getUpdateChecker();
        ASSERT_NE(checker, nullptr);
        if (checker->worker.joinable())
            checker->worker.join();
        editor->timerCallback();
    }
    ui::shell::SettingsPage* openSettingsPage()
    {
        shell().openSettings();
        return dynamic_cast<ui::shell::SettingsPage*>(shell().settingsPage.getComponent());
    }
};

TEST_F(EditorUpdateCheck, WithoutAHostNoRequestNoThreadNothingShown)
{
    make();
    auto* checker = editor->getUpdateChecker();
    ASSERT_NE(checker, nullptr);
    EXPECT_FALSE(static_cast<bool>(checker->fetch));
    EXPECT_FALSE(checker->worker.joinable());
    auto* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(checker->worker.joinable());
    editor->timerCallback();
    EXPECT_TRUE(shell().titleText.isEmpty());
    EXPECT_EQ(shell().titleNotice, nullptr);
    EXPECT_FALSE(page->updateNotice.isVisible());
    EXPECT_EQ(server.count(), 0);
}

TEST_F(EditorUpdateCheck, OneRequestPerEditorNoneWithinSixHoursAndANewOneAt21600Seconds)
{
    ASSERT_TRUE(server.setMode("newer"));
    const juce::String notice = "A newer version is available: 6.0.14";
    makeWithHost();
    finishCheckAndPoll();
    EXPECT_EQ(server.count(), 1);
    EXPECT_EQ(shell().titleText, notice);
    ASSERT_NE(shell().titleNotice, nullptr);
    EXPECT_TRUE(shell().titleNotice->isVisible());
    EXPECT_EQ(shell().titleNotice->getText(), notice);
    EXPECT_EQ(shell().titleNotice->getBounds(), juce::Rectangle<int>(760, 14, shell().titleBar.getWidth() - 1130, 28));
    const double answeredMs = nowMs;

    // Opening the settings page again and again asks no more: the check is done.
    for (int i = 0; i < 3; ++i) {
        auto* page = openSettingsPage();
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(editor->getUpdateChecker()->worker.joinable());
        EXPECT_TRUE(page->updateNotice.isVisible());
        EXPECT_EQ(page->updateNotice.getText(), notice);
    }
    EXPECT_EQ(server.count(), 1);

    // A second editor just inside the six hours shows the same notice without a request.
    editor.reset();
    nowMs = answeredMs + 21599999.0;
    makeWithHost();
    EXPECT_FALSE(editor->getUpdateChecker()->worker.joinable());
    EXPECT_TRUE(editor->getUpdateChecker()->cachedAnswer.has_value());
    finishCheckAndPoll();
    EXPECT_EQ(shell().titleText, notice);
    openSettingsPage();
    EXPECT_EQ(server.count(), 1);

    // At 21600 s the answer is stale: the next editor asks again.
    editor.reset();
    ASSERT_TRUE(server.setMode("same"));
    nowMs = answeredMs + 21600000.0;
    makeWithHost();
    EXPECT_TRUE(editor->getUpdateChecker()->worker.joinable());
    finishCheckAndPoll();
    EXPECT_EQ(server.count(), 2);
    EXPECT_TRUE(shell().titleText.isEmpty());
}

// Statuses 0 and 1 show nothing, are never cached and leave the title bar empty;
// each editor asks again.
TEST_F(EditorUpdateCheck, NothingReadOrNoUsableVersionShowsNothing)
{
    int expected = 0;
    for (const char* mode : {"empty", "lower", "empty"}) {
        ASSERT_TRUE(server.setMode(mode));
        makeWithHost();
        finishCheckAndPoll();
        EXPECT_EQ(server.count(), ++expected) << mode;
        const auto result = editor->getUpdateChecker()->result();
        EXPECT_EQ(result.status, std::string(mode) == "empty" ? 0 : 1);
        EXPECT_TRUE(shell().titleText.isEmpty()) << mode;
        EXPECT_EQ(shell().titleNotice, nullptr) << mode;
        auto* page = openSettingsPage();
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->updateNotice.isVisible()) << mode;
        editor.reset();
    }
}

// The notice opens the version page of the configured host through the launcher.
TEST_F(EditorUpdateCheck, ClickingTheNoticeOpensTheVersionPage)
{
    std::vector<juce::String> opened;
    core::updatecheck::setBrowserLauncher([&opened](const juce::String& a) { opened.push_back(a); });
    ASSERT_TRUE(server.setMode("newer"));
    makeWithHost();
    finishCheckAndPoll();
    ASSERT_NE(shell().titleNotice, nullptr);
    auto& label = *shell().titleNotice;
    label.mouseUp(mouseAt(label, {20.0f, 10.0f}));
    auto* page = openSettingsPage();
    ASSERT_NE(page, nullptr);
    page->updateNotice.mouseUp(mouseAt(page->updateNotice, {5.0f, 5.0f}));
    const juce::String address = "http://" + juce::String(server.host()) + "/kolvaren6version";
    EXPECT_EQ(opened, (std::vector<juce::String>{address, address}));
}

// Closing the editor while the server holds the request returns at once: the
// request is cancelled, not left to its 8 s limit.
TEST_F(EditorUpdateCheck, ClosingDuringAStallReturnsPromptly)
{
    ASSERT_TRUE(server.setMode("stall"));
    makeWithHost();
    ASSERT_TRUE(server.waitForRequests(1, 30.0));
    const auto before = std::chrono::steady_clock::now();
    editor.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(took, 4.0);
    const std::lock_guard<std::mutex> lock(core::lastUpdateAnswer().mutex);
    EXPECT_FALSE(core::lastUpdateAnswer().valid);
}

}  // namespace
}  // namespace kv6::test
