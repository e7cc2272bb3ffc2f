// The synth editor's morph hooks as the real editor fills them over the real
// processor: the lane's bank path and problem text, the folders and the remembered
// folder in the app-wide settings file, a refused bank through the browser (the lane
// and the undo history untouched, the loader's text shown), and the one load this
// build completes, clearing a bank, as one "Morph bank" step that undo and redo follow.
#include "RealEditorFixture.h"
#include "support/TestEnv.h"

#include "audio/ir/ReverbState.h"
#include "audio/settings/AppSettings.h"
#include "ui/editor/SynthEditorHooks.h"
#include "ui/shell/Shell.h"
#include "ui/synthed/SynthEditOverlay.h"

namespace kv6 {
namespace {

using ui::synthed::SynthEditOverlay;

class SynthMorphHooks : public test::RealEditorFixture {
protected:
    void SetUp() override
    {
        test::RealEditorFixture::SetUp();
        openEditor(48000.0, 256);
    }
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    SynthEditOverlay* open(int lane)
    {
        shell().openSynthEditor(lane);
        auto* o = dynamic_cast<SynthEditOverlay*>(shell().overlayHost.page.get());
        if (o != nullptr)
            o->setBounds(0, 0, 1480, 844);
        return o;
    }
    reverb::LaneReverbSlot& slot(int lane) { return processor->sharedServices().reverbSlots.lanes[static_cast<std::size_t>(lane)]; }
    std::string& message(int lane) { return processor->sharedServices().morphBankMessages[static_cast<std::size_t>(lane)]; }

    // A lane that holds a bank (one item of 441 samples at 44.1 kHz) with its texts and path.
    std::shared_ptr<const reverb::MorphBank> giveBank(int lane, double rate)
    {
        auto item = std::make_shared<reverb::ResampledIr>();
        item->left.assign(441, 0.25f);
        item->right.assign(441, -0.25f);
        auto bank = std::make_shared<reverb::MorphBank>();
        bank->preparedRate = rate;
        bank->items.push_back(item);
        slot(lane).morphBank = bank;
        slot(lane).morphTexts = {"Kit", "Kit.morph"};
        slot(lane).morphBankPath = "/earlier/Kit.morph";
        message(lane).clear();
        return bank;
    }
};

TEST_F(SynthMorphHooks, TheEditorFillsEveryMorphHookFromTheLaneAndTheSettings)
{
    SynthEditOverlay* o = open(2);
    ASSERT_NE(o, nullptr);
    const auto& d = o->deps;
    ASSERT_TRUE(d.laneMorphPath && d.laneMorphMissing && d.selectMorphFile && d.appMorphFolder && d.libraryMorphFolder &&
                d.rememberedMorphFolder && d.rememberMorphFolder);

    slot(2).morphBankPath = "/banks/Two.morph";
    slot(5).morphBankPath = "/banks/Five.morph";
    message(5) = "cannot open morph bank: /banks/Five.morph";
    EXPECT_EQ(d.laneMorphPath(2), "/banks/Two.morph");
    EXPECT_EQ(d.laneMorphPath(9), "/banks/Five.morph");  // limited to 0..5
    EXPECT_EQ(d.laneMorphMissing(5), "cannot open morph bank: /banks/Five.morph");
    EXPECT_EQ(d.laneMorphMissing(2), "");
    EXPECT_EQ(d.laneMorphMissing(6), "");
    EXPECT_EQ(d.laneMorphMissing(-1), "");
    EXPECT_EQ(d.libraryMorphFolder().getFullPathName(), "/opt/Kolvaren 6/Zem Files/Morph Files");

    // The remembered folder is the app-wide setting of the editor's settings file.
    const juce::File folder(juce::String(test::makeTempDir("remembered")));
    d.rememberMorphFolder(folder.getFullPathName().toStdString());
    EXPECT_EQ(d.rememberedMorphFolder(), folder.getFullPathName().toStdString());
    EXPECT_EQ(settings::openSettings()->getValue("ui.morph.path"), folder.getFullPathName());
    EXPECT_TRUE(settings::settingsFile().isAChildOf(juce::File(juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", ""))));

    // The overlay shows the lane's bank as the browser's selection.
    EXPECT_EQ(o->morphBrowser.selectedPath, "");  // read at construction, before the path was set
    SynthEditOverlay* again = open(2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->morphBrowser.selectedPath, "/banks/Two.morph");
}

TEST_F(SynthMorphHooks, ARefusedBankThroughTheBrowserChangesNothingAndShowsTheLoadersText)
{
    const juce::File root(juce::String(test::makeTempDir("morphroot")));
    const juce::File signedBank = root.getChildFile("Kit.morph");
    const juce::File plain = root.getChildFile("plain.morph");
    test::writeFile(signedBank.getFullPathName().toStdString(), std::string(reverb::kBlobSignature, 8) + "MRPH");
    test::writeFile(plain.getFullPathName().toStdString(), "");

    const auto bank = giveBank(1, 48000.0);
    SynthEditOverlay* o = open(1);
    ASSERT_NE(o, nullptr);
    // The test's own root, listed from the top: a folder another test remembered in the
    // settings file of this process is not this test's.
    o->deps.appMorphFolder = [root] { return root; };
    o->deps.rememberedMorphFolder = [] { return std::string(); };
    auto& history = shell().undoHost.history;
    history.clearUndoHistory();
    auto& br = o->morphBrowser;

    const struct {
        juce::File file;
        std::string text;
    } cases[] = {
        {signedBank, "morph bank refused: the layout of its MRPH content is not supported in this build: " +
                         signedBank.getFullPathName().toStdString()},
        {plain, "not a morph bank (no KV6B container signature): " + plain.getFullPathName().toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Opened by its button: the merged roots list both banks.
        if (br.isVisible())
            o->selectButton.onClick();
        o->selectButton.onClick();
        ASSERT_TRUE(br.isVisible());
        ASSERT_TRUE(br.errorText.isEmpty()) << br.errorText;
        int row = -1;
        for (std::size_t i = 0; i < br.items.size(); ++i)
            if (br.items[i].path == c.file.getFullPathName().toStdString())
                row = static_cast<int>(i);
        ASSERT_GE(row, 0);
        const juce::Point<float> at{30.0f, 4.0f + 20.0f * static_cast<float>(row) + 10.0f};
        br.mouseDown(test::mouseAt(br, at));
        br.mouseDoubleClick(test::mouseAt(br, at, {}, 2));

        EXPECT_TRUE(br.isVisible());
        EXPECT_EQ(br.errorText.toStdString(), c.text);
        // The box draws the whole text (over up to three lines) and nothing else.
        auto rec = test::record(br);
        juce::String drawn;
        for (const auto* run : rec.textRuns())
            drawn << run->text;
        EXPECT_EQ(drawn, juce::String(c.text).removeCharacters(" \t\n")) << rec.dump();
        // The lane keeps everything it had, and nothing was recorded.
        EXPECT_EQ(slot(1).morphBank, bank);
        EXPECT_EQ(slot(1).morphTexts, (std::array<std::string, 2>{"Kit", "Kit.morph"}));
        EXPECT_EQ(slot(1).morphBankPath, "/earlier/Kit.morph");
        EXPECT_EQ(message(1), "");
        EXPECT_FALSE(history.canUndo());
        EXPECT_FALSE(history.canRedo());
    }
    // Control characters are dropped before the loader sees the path.
    EXPECT_EQ(o->deps.selectMorphFile(1, "/no/\tsuch\x7F.morph"), "cannot open morph bank: /no/such.morph");
    EXPECT_EQ(slot(1).morphBank, bank);
    EXPECT_FALSE(history.canUndo());
}

// Clearing a lane's bank is the one load this build completes: one "Morph bank" step;
// undo puts back the bank object (resampled when the rate changed since), its texts and
// path without reading a file; redo clears again; clearing nothing records nothing.
TEST_F(SynthMorphHooks, ClearingABankIsOneUndoableMorphBankStep)
{
    const struct {
        const char* what;
        double bankRate;
    } cases[] = {{"prepared at this rate", 48000.0}, {"prepared at 44.1 kHz", 44100.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bank = giveBank(3, c.bankRate);
        SynthEditOverlay* o = open(3);
        ASSERT_NE(o, nullptr);
        auto& host = shell().undoHost;
        host.history.clearUndoHistory();

        EXPECT_EQ(o->deps.selectMorphFile(3, ""), "");
        EXPECT_EQ(slot(3).morphBank, nullptr);
        EXPECT_EQ(slot(3).morphBankPath, "");
        ASSERT_TRUE(host.history.canUndo());
        EXPECT_EQ(host.history.getUndoDescription(), "Morph bank");
        EXPECT_EQ(o->deps.selectMorphFile(3, ""), "");  // no change: no second step
        host.step(false);
        EXPECT_FALSE(host.history.canUndo());
        EXPECT_EQ(slot(3).morphBankPath, "/earlier/Kit.morph");
        EXPECT_EQ(slot(3).morphTexts, (std::array<std::string, 2>{"Kit", "Kit.morph"}));
        ASSERT_NE(slot(3).morphBank, nullptr);
        EXPECT_EQ(slot(3).morphBank->preparedRate, 48000.0);
        ASSERT_EQ(slot(3).morphBank->items.size(), 1u);
        if (c.bankRate == 48000.0) {
            EXPECT_EQ(slot(3).morphBank, bank);
        } else {
            EXPECT_NE(slot(3).morphBank, bank);
            EXPECT_EQ(slot(3).morphBank->items[0]->left.size(), 480u);
            EXPECT_EQ(bank->items[0]->left.size(), 441u);  // the kept bank itself is never changed
        }
        host.step(true);
        EXPECT_EQ(slot(3).morphBank, nullptr);
        EXPECT_EQ(slot(3).morphBankPath, "");
    }
}

}  // namespace
}  // namespace kv6
