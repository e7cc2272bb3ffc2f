// The shell's Community terms question: an agreement on file answers at once, NOT NOW and
// Escape drop the pending action, I AGREE stores and saves the agreement before the action
// runs, and a damaged stored value asks again without being rewritten.
#include "ShellFixture.h"
#include "WidgetTest.h"
#include "support/FakePages.h"
#include "support/MessagePump.h"

#include "ui/community/CommunityTermsCard.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace community_terms_test {

using kv6::ui::community::CommunityTermsCard;
using kv6::ui::shell::ShellEditor;
using kv6::ui::shell::ViewState;

// Drives a real ShellEditor over fake pages and reads the outcome from three places: the sheet in
// the share layer, the settings store and the run counter. Each test asks through ask(), answers
// through the card it finds, then pumps messages, because closing and the agreed action may need
// the message loop. The stores are declared before the shell, which keeps pointers to them, so
// they outlive it.
class CommunityTerms : public WidgetTest {
protected:
    ParamProcessor processor;
    juce::PropertySet settings;
    ViewState viewState{&settings};
    FakePages fakes;
    juce::ApplicationProperties app;
    std::unique_ptr<ShellEditor> shell;
    int ran = 0;

    // Kept as a member so a test can open the same settings file a second time with the same
    // options.
    juce::PropertiesFile::Options o;

    void SetUp() override
    {
        WidgetTest::SetUp();
        o.applicationName = "kv6-terms-test";
        o.filenameSuffix = ".settings";
        o.folderName = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
        app.setStorageParameters(o);
        app.getUserSettings()->getFile().deleteFile();
        app.getUserSettings()->reload();
        shell = std::make_unique<ShellEditor>(processor.state, viewState, fakes.factory());
        shell->appSettings = &app;
    }
    void TearDown() override
    {
        shell.reset();
        WidgetTest::TearDown();
    }
    // Null both when the layer holds no sheet and when its sheet is of another type.
    CommunityTermsCard* card() const
    {
        return dynamic_cast<CommunityTermsCard*>(shell->shareLayer.sheet.get());
    }
    void ask()
    {
        shell->askCommunityTerms([this] { ++ran; });
    }
    juce::String stored() { return app.getUserSettings()->getValue("ui.community.termsAgreed"); }
};

TEST_F(CommunityTerms, AnAgreementOnFileRunsTheActionAtOnce)
{
    app.getUserSettings()->setValue("ui.community.termsAgreed", 1);
    ask();
    // Nothing was pumped since ask(), so the action ran inside the call.
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(shell->shareLayer.isVisible());
    EXPECT_EQ(card(), nullptr);
}

TEST_F(CommunityTerms, NotNowAndEscapeDropTheActionAndTheNextAskShowsTheCardAgain)
{
    ask();
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(shell->shareLayer.isVisible());
    card()->notNow.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !shell->shareLayer.isVisible(); }, 2000));
    ask();
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(card()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_TRUE(pumpUntil([&] { return !shell->shareLayer.isVisible(); }, 2000));
    // Gives a wrongly posted action time to arrive before the counter is checked.
    pumpFor(20);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(stored(), "");
    ask();
    EXPECT_NE(card(), nullptr);
}

TEST_F(CommunityTerms, IAgreeStoresSavesClosesAndThenRunsTheAction)
{
    ask();
    ASSERT_NE(card(), nullptr);
    // -1 means the layer never reported a close; 0 means it closed before the action ran, 1 after.
    int ranWhenClosed = -1;
    shell->shareLayer.onClosed = [&] { ranWhenClosed = ran; };
    card()->onAgree();
    EXPECT_EQ(stored(), "1");
    EXPECT_EQ(ran, 0);  // posted, after the close
    ASSERT_TRUE(pumpUntil([&] { return ran == 1; }, 2000));
    EXPECT_EQ(ranWhenClosed, 0);
    EXPECT_FALSE(shell->shareLayer.isVisible());
    // A second PropertiesFile reads from disk, so a value held only in the first one's memory
    // fails here.
    juce::PropertiesFile reread(app.getUserSettings()->getFile(), o);
    EXPECT_EQ(reread.getIntValue("ui.community.termsAgreed"), 1);
    ask();
    EXPECT_EQ(ran, 2);
}

// The fixture outlives the shell, so a stray run would still show up in the counter.
TEST_F(CommunityTerms, AShellGoneBeforeThePostedActionNeverRunsIt)
{
    ask();
    ASSERT_NE(card(), nullptr);
    card()->onAgree();
    shell.reset();
    pumpFor(30);
    EXPECT_EQ(ran, 0);
}

TEST_F(CommunityTerms, ADamagedStoredValueAsksAgainAndIsKeptUntilIAgree)
{
    // "1abc" would pass a plain getIntValue(), which reads the leading 1; the 10240 nines are far
    // beyond an int.
    const juce::String values[] = {"abc", "-1", "0", "1abc", juce::String::repeatedString("9", 10240)};
    for (const auto& v : values) {
        app.getUserSettings()->setValue("ui.community.termsAgreed", v);
        ask();
        EXPECT_EQ(ran, 0) << v.substring(0, 20);
        EXPECT_NE(card(), nullptr) << v.substring(0, 20);
        EXPECT_EQ(stored(), v);
        // Empties the layer, so the card found in the next round comes from that round's ask().
        shell->shareLayer.show(nullptr);
    }
    // 2 counts as agreed too, so the test is not for exactly 1. The counter goes from 0 to 1
    // because none of the five damaged values ran the action.
    app.getUserSettings()->setValue("ui.community.termsAgreed", 2);
    ask();
    EXPECT_EQ(ran, 1);
}

// A plug-in has no application properties: the agreement lives in the editor's own store,
// so the next question, from any caller, runs at once.
TEST_F(CommunityTerms, WithoutAppSettingsTheAgreementIsKeptInTheEditorsStore)
{
    shell->appSettings = nullptr;
    // The same set that viewState was built on.
    EXPECT_EQ(shell->communitySettings(), &settings);
    EXPECT_FALSE(shell->communityTermsAgreed());
    ask();
    ASSERT_NE(card(), nullptr);
    card()->agree.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ran == 1; }, 2000));
    EXPECT_EQ(settings.getValue("ui.community.termsAgreed"), "1");
    EXPECT_TRUE(shell->communityTermsAgreed());
    // The first card must be gone before the last check can show that the second question made
    // none.
    ASSERT_TRUE(pumpUntil([&] { return !shell->shareLayer.isVisible(); }, 2000));
    ask();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(card(), nullptr);
}

}  // namespace community_terms_test
}  // namespace kv6::test
