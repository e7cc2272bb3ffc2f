// The gate, the row picks and the drop import over a real processor and its kit
// road: DON'T SAVE ends the unsaved kit in the live state, a SAVE's own load of the
// saved kit loses to the load the user asked for, a failed import marks the lanes
// the automatic loading must leave alone, and row picks reach the road's checks.
#include "DropFixture.h"
#include "RealEditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/AppDataFolder.h"
#include "state/kitload/ZemLoads.h"

namespace kv6::test {
namespace {

using ui::shell::unsavedload::Answer;

std::string writeKitFile(const juce::File& folder, const char* name)
{
    KitSpec spec;
    for (int i = 0; i < 2; ++i)
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(3000, 1, 0.5, 44100, static_cast<std::uint32_t>(i + 3))});
    folder.createDirectory();
    return writeKit(spec, folder.getChildFile(name).getFullPathName().toStdString());
}

class ProcessorGate : public RealEditorFixture {
protected:
    juce::File kits;
    juce::File unsavedKit;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256);
        if (editor == nullptr)
            return;
        editor->wireUnsavedLoadGate();
        editor->dropImportPool = std::make_unique<juce::ThreadPool>(1);
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("gate-kits");
        kits.deleteRecursively();
        unsavedKit = juce::File(juce::String(writeKitFile(
            appDataFolder().getChildFile("Unsaved").getChildFile(processor->instanceId()), "Edit-1.zem")));
    }
    template <class F>
    void withUnsaved(F&& f)
    {
        auto& room = processor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        f(room.current->unsaved);
    }
    void editLane(int lane)
    {
        withUnsaved([&](state::UnsavedEdit& u) {
            u.present = 1;
            u.editorLane = static_cast<std::uint8_t>(lane);
            u.editorSnapshot = unsavedKit.getFullPathName().toStdString();
            u.dirty = 1;
        });
    }
};

TEST_F(ProcessorGate, DontSaveEndsTheUnsavedKitThenLoads)
{
    setInputMode(2);
    const std::string wanted = writeKitFile(kits, "Wanted.zem");
    editLane(1);
    ASSERT_TRUE(editor->laneHasUnsavedEdits(1));
    EXPECT_FALSE(editor->laneHasUnsavedEdits(2));
    editor->loadGate.request(1, [&] { road->loadZemAsync(1, wanted, state::ZemLoadOrigin::User, nullptr); });
    ASSERT_EQ(editor->loadGate.pendingToken, 1u);
    editor->loadGate.resolve(1, Answer::DontSave, {});
    EXPECT_FALSE(unsavedKit.existsAsFile());
    withUnsaved([](state::UnsavedEdit& u) {
        EXPECT_TRUE(u.editorSnapshot.empty());
        EXPECT_EQ(u.dirty, 0);
    });
    EXPECT_FALSE(editor->laneHasUnsavedEdits(1));
    ASSERT_TRUE(pumpUntil([&] { return lanePath(1) == wanted; }));
}

TEST_F(ProcessorGate, TheLoadAskedForWinsOverTheSavedKitsLoad)
{
    setInputMode(2);
    const std::string saved = writeKitFile(kits, "Saved.zem");
    const std::string wanted = writeKitFile(kits, "Wanted.zem");
    editLane(3);
    // The kit editor's writer is not built: a stand-in save that wrote `saved` and
    // ran the editor's own after-save step.
    editor->loadGate.saveLane = [&](int lane, const std::string&) {
        editor->afterSave(lane, saved);
        return true;
    };
    editor->loadGate.request(3, [&] { road->loadZemAsync(3, wanted, state::ZemLoadOrigin::User, nullptr); });
    editor->loadGate.resolve(editor->loadGate.pendingToken, Answer::Save, "Saved");
    ASSERT_TRUE(pumpUntil([&] { return lanePath(3) == wanted; }));
    pumpFor(300);
    EXPECT_EQ(lanePath(3), wanted);
    // Two saves in a row: still the last request.
    editor->afterSave(3, saved);
    road->loadZemAsync(3, wanted, state::ZemLoadOrigin::User, nullptr);
    pumpFor(300);
    EXPECT_EQ(lanePath(3), wanted);
}

TEST_F(ProcessorGate, AFailedImportMarksTheLaneAndTheInputLane)
{
    setInputMode(1);  // Drum: one input lane
    ASSERT_TRUE(pumpUntil([&] { return processor->preparationRoom().inputMode.appliedInputMode == 1; }, 10000));
    const int inputLane = processor->focusLane();
    const int lane = inputLane == 4 ? 2 : 4;
    const juce::File broken = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("broken.wav");
    broken.replaceWithText("not audio");
    road->laneClaimed = {};
    editor->runDropImport({broken.getFullPathName().toStdString(), broken.getFullPathName().toStdString()}, lane);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[static_cast<std::size_t>(lane)] == 0; }));
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->text, "None of those audio files could be read. (Error 411)");
    EXPECT_EQ(road->laneClaimed[static_cast<std::size_t>(lane)], 1);
    EXPECT_EQ(road->laneClaimed[static_cast<std::size_t>(inputLane)], 1);
    EXPECT_EQ(lanePath(lane), "");  // the lane keeps what it had
    // In Kit mode only the lane itself, once the poll has taken the switch (taking it
    // rebuilds the lanes, which would clear a claim made before it).
    setInputMode(2);
    ASSERT_TRUE(pumpUntil([&] { return processor->preparationRoom().inputMode.appliedInputMode == 2; }, 10000));
    road->laneClaimed = {};
    editor->runDropImport({broken.getFullPathName().toStdString()}, 0);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[0] == 0; }));
    EXPECT_EQ(road->laneClaimed, (std::array<std::uint8_t, 6>{1, 0, 0, 0, 0, 0}));
}

TEST_F(ProcessorGate, ASuccessfulImportRecordsTheDropKit)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Hats");
    folder.deleteRecursively();
    const auto a = writeWav(folder.getChildFile("hat 1.wav"), 2).getFullPathName().toStdString();
    const auto b = writeWav(folder.getChildFile("hat 2.wav")).getFullPathName().toStdString();
    editor->runDropImport({a, b}, 2);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[2] == 0; }));
    EXPECT_EQ(editor->getNotice(), nullptr);
    withUnsaved([&](state::UnsavedEdit& u) {
        EXPECT_EQ(u.present, 1);
        EXPECT_EQ(u.instanceTag, processor->instanceId());
        EXPECT_EQ(u.dropSources[2], (std::vector<std::string>{a, b}));
    });
    EXPECT_EQ(appDataFolder().getChildFile("Unsaved").getChildFile(processor->instanceId())
                  .findChildFiles(juce::File::findFiles, false, "Hats*.zem").size(),
              1);
}

TEST_F(ProcessorGate, RowPicksReachTheRoadsChecks)
{
    const std::string kit = writeKitFile(kits, "Toms.zem");
    auto& history = editor->getShell()->undoHost.history;
    history.clearUndoHistory();
    const auto notice = [&] { return editor->getNotice() != nullptr ? editor->getNotice()->text : juce::String(); };
    const auto close = [&] {
        if (editor->getNotice() != nullptr)
            editor->getNotice()->okButton.onClick();
        EXPECT_TRUE(pumpUntil([&] { return editor->getNotice() == nullptr; }));
    };
    // The hi-hat lane has three rows: answered at once, with the hi-hat notice.
    editor->pickRowZem(2, 3, kit, -1);
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Hi-hats");
    EXPECT_EQ(notice(), "That ZEM could not be loaded for these hi-hats. It may be damaged, or it may not be a "
                        "Kolvaren ZEM. (Error 454)");
    EXPECT_FALSE(history.canUndo());
    close();
    // A tom row of lane 1 takes the kit as one step.
    editor->pickRowZem(1, 3, kit, -1);
    ASSERT_TRUE(pumpUntil([&] { return history.canUndo() || editor->getNotice() != nullptr; }));
    EXPECT_EQ(history.getUndoDescription(), "Tom ZEM");
    EXPECT_EQ(notice(), "");
    // No path: refused at once as a missing file.
    editor->pickRowZem(1, 0, "", 5);
    EXPECT_EQ(notice(), "That ZEM could not be loaded for this tom because its file is missing. (Error 454)");
    close();
}

}  // namespace
}  // namespace kv6::test
