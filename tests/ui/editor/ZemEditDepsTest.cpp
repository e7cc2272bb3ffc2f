// The kit editor's record as the real editor builds it over a real processor: the
// lane's kit, folders and save folder, the hooks a live lane adds, the save and audio
// choosers through a scripted launcher, the remembered save folder across editors,
// and the end of the lane's editor preview.
#include "EditorFixture.h"
#include "RealEditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "format/Reader.h"
#include "format/instruments/Instrument.h"
#include "processor/block/MonoCapture.h"
#include "runtime/AppDataFolder.h"
#include "support/ProcessorAccess.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/session/SessionBackend.h"
#include "support/ScriptedChooser.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/zemedit/model/KitPaths.h"
#include "state/kitload/DropKit.h"
#include "audio/sources/AudioFileCache.h"
#include "library/hub/LibraryServices.h"
#include "audio/settings/AppSettings.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "processor/state/RestoreState.h"
#include "audio/voices/VoiceLogs.h"
#include "format/PcmConversion.h"
#include "ui/zemedit/SampleChooser.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv6::test {
namespace {

class ZemEditDepsFixture : public RealEditorFixture {
protected:
    ScriptedChooser* chooser = nullptr;
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256);
        if (editor == nullptr)
            return;
        useScriptedChooser();
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("deps-kits");
        kits.deleteRecursively();
        kits.createDirectory();
    }
    void useScriptedChooser()
    {
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
    }
    std::string writeSmallKit(const juce::File& file)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5, 48000, 7)});
        return writeKit(spec, file.getFullPathName().toStdString());
    }
};

TEST_F(ZemEditDepsFixture, TheRecordNamesTheLanesKitFoldersAndPlayer)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Snare Top.zem"));
    loadInto(1, kit);
    const auto d = editor->zemEditDeps(1, true);
    EXPECT_EQ(d.lane, 1);
    EXPECT_EQ(d.kitPath, kit);
    EXPECT_EQ(d.kitName, "Snare Top");
    EXPECT_TRUE(d.workingCopyPath.empty());
    // The kit's own folder is where it is saved.
    EXPECT_EQ(d.saveFolder, kits.getFullPathName().toStdString());
    EXPECT_EQ(d.userZemsFolder, ui::zemedit::userZemsFolder().getFullPathName().toStdString());
    EXPECT_EQ(d.unsavedFolder, appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString());
    EXPECT_EQ(d.preview, &processor->sharedServices().previewPlayer);
    EXPECT_DOUBLE_EQ(d.sampleRate, 48000.0);
    EXPECT_TRUE(d.liveLane);
    EXPECT_FALSE(d.resumed);
    for (const bool set : {static_cast<bool>(d.playPreview), static_cast<bool>(d.shareKit),
                           static_cast<bool>(d.loadSaveDir), static_cast<bool>(d.storeSaveDir),
                           static_cast<bool>(d.chooseSavePath), static_cast<bool>(d.chooseAudioFile),
                           static_cast<bool>(d.endPreview), static_cast<bool>(d.previewKitSample),
                           static_cast<bool>(d.previewPlayhead), static_cast<bool>(d.setUnsavedEdits),
                           static_cast<bool>(d.armPlayedFeed), static_cast<bool>(d.readPlayedFeed),
                           static_cast<bool>(d.playPreviewBuffer), static_cast<bool>(d.readAudio),
                           static_cast<bool>(d.autoTrim)})
        EXPECT_TRUE(set);
    // Auto-trim answers with the import's levels only while it is on.
    const bool trimming = lib::autoTrimOnImport.load();
    lib::autoTrimOnImport.store(false);
    EXPECT_FALSE(d.autoTrim().has_value());
    lib::autoTrimOnImport.store(true);
    ASSERT_TRUE(d.autoTrim().has_value());
    EXPECT_EQ(d.autoTrim()->startDb, lib::autoTrimStartDb());
    EXPECT_EQ(d.autoTrim()->endDb, lib::autoTrimEndDb());
    lib::autoTrimOnImport.store(trimming);
    // The decode reads real files and says why it could not.
    EXPECT_FALSE(d.readAudio(kits.getChildFile("missing.wav")).ok());
    // The defaults the factory never touches.
    EXPECT_FALSE(d.leadFlag);
    EXPECT_EQ(d.optionWord, 1u);
    EXPECT_EQ(d.shellContext, nullptr);

    // Not the live lane: the live-lane hooks stay empty.
    const auto other = editor->zemEditDeps(1, false);
    EXPECT_FALSE(other.liveLane);
    EXPECT_FALSE(other.armPlayedFeed);
    EXPECT_FALSE(other.readPlayedFeed);
    EXPECT_FALSE(other.liveLevelBegin);
    EXPECT_FALSE(other.liveLevelSet);
    EXPECT_FALSE(other.liveLevelEnd);
}

TEST_F(ZemEditDepsFixture, ALaneOutsideTheSixHasNoKitAndNoEndOfPreview)
{
    for (const int lane : {-1, 6, 40}) {
        const auto d = editor->zemEditDeps(lane, true);
        EXPECT_EQ(d.lane, lane);
        EXPECT_TRUE(d.kitPath.empty()) << lane;
        EXPECT_TRUE(d.kitName.empty()) << lane;
        EXPECT_EQ(d.sourceModel, nullptr) << lane;
        EXPECT_FALSE(d.endPreview) << lane;
    }
}

// The save folder candidates in order: the kit's folder, the library folder, the user
// kits folder (made when it is the one chosen), each outside the refused root.
TEST_F(ZemEditDepsFixture, TheSaveFolderIsTheFirstUsableCandidate)
{
    const juce::File lib = kits.getChildFile("library");
    const juce::File user = kits.getChildFile("user").getChildFile("User Zems");
    const juce::File refused = kits.getChildFile("Unsaved");
    ASSERT_TRUE(lib.createDirectory());
    ASSERT_TRUE(refused.createDirectory());
    const juce::File aFile = kits.getChildFile("plain.txt");
    ASSERT_TRUE(aFile.replaceWithText("x"));
    const auto s = [](const juce::File& f) { return f.getFullPathName().toStdString(); };
    const std::string inKits = s(kits.getChildFile("Kick.zem"));
    struct Row {
        std::string kit, library, userZems, refusedRoot, expected;
    } rows[] = {
        {inKits, s(lib), s(user), "", s(kits)},
        {"Kick.zem", s(lib), s(user), "", s(lib)},                         // no folder in the path
        {s(refused.getChildFile("Kick.zem")), s(lib), s(user), s(refused), s(lib)},
        {s(kits.getChildFile("gone/Kick.zem")), "", s(user), "", s(user)},  // missing folder, no library
        {"", "", s(refused.getChildFile("User Zems")), s(refused), ""},     // user kits inside the refused root
        {"", s(aFile), s(aFile), "", ""},                                   // files are no folders
        {"", "", "", "", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(editor::zemEditSaveFolder(r.kit, r.library, r.userZems, r.refusedRoot), r.expected)
            << r.kit << " | " << r.library << " | " << r.userZems << " | " << r.refusedRoot;
    EXPECT_TRUE(user.isDirectory());
    EXPECT_FALSE(refused.getChildFile("User Zems").exists());
}

TEST_F(ZemEditDepsFixture, TheSaveChooserStartsAtTheLegalNameInAnAbsoluteFolder)
{
    const auto d = editor->zemEditDeps(0, true);
    std::vector<std::string> chosen;
    const auto keep = [&](const std::string& path) { chosen.push_back(path); };
    const juce::File picked = kits.getChildFile("Picked.zem");
    chooser->answers.push_back(picked);
    d.chooseSavePath("~", "Kick", keep);
    d.chooseSavePath(kits.getFullPathName().toStdString(), "Ki:ck", keep);  // cancelled
    d.chooseSavePath("relative/folder", "Kick", keep);
    ASSERT_EQ(chooser->launches.size(), 3u);
    for (const auto& launch : chooser->launches) {
        EXPECT_EQ(launch.title, "Save zem");
        EXPECT_EQ(launch.patterns, "*.zem");
        EXPECT_EQ(launch.flags, ui::shell::kSaveFileFlags);
    }
    EXPECT_EQ(chooser->launches[0].start, juce::File("~").getChildFile("Kick"));
    EXPECT_EQ(chooser->launches[1].start, kits.getChildFile("Kick"));
    EXPECT_EQ(chooser->launches[2].start, juce::File());
    // The callback runs each time, with an empty path for a cancel.
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0], picked.getFullPathName().toStdString());
    EXPECT_EQ(chosen[1], "");
    EXPECT_EQ(chosen[2], "");
}

TEST_F(ZemEditDepsFixture, TheAudioChooserOffersTheAudioFilesAndReportsACancel)
{
    const auto d = editor->zemEditDeps(0, true);
    std::vector<juce::File> chosen;
    const juce::File take = kits.getChildFile("take.wav");
    chooser->answers.push_back(take);
    d.chooseAudioFile([&](const juce::File& f) { chosen.push_back(f); });
    d.chooseAudioFile([&](const juce::File& f) { chosen.push_back(f); });
    ASSERT_EQ(chooser->launches.size(), 2u);
    EXPECT_EQ(chooser->launches[0].title, "Add hits from an audio file");
    EXPECT_EQ(chooser->launches[0].patterns, "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_EQ(chooser->launches[0].flags, ui::shell::kOpenFileFlags);
    EXPECT_EQ(chooser->launches[0].start, juce::File());
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], take);
    EXPECT_EQ(chosen[1], juce::File());
}

TEST_F(ZemEditDepsFixture, TheSaveFolderIsRememberedForTheNextEditor)
{
    const auto d = editor->zemEditDeps(0, true);
    EXPECT_EQ(d.loadSaveDir(), "");
    d.storeSaveDir(kits.getFullPathName().toStdString());
    EXPECT_EQ(d.loadSaveDir(), kits.getFullPathName().toStdString());
    // A new editor over the same processor reads it back.
    made.reset();
    made.reset(createKolvarenEditor(*processor));
    editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->zemEditDeps(0, true).loadSaveDir(), kits.getFullPathName().toStdString());
}

// The saves the kit editor reports, over lanes and stacked samples that play kits the
// kit writer made.
class KitSaveFollowUps : public ZemEditDepsFixture {
protected:
    state::kit::LaneStackRoom& stacks() { return *processor->preparationRoom().laneStacks; }
    std::uint64_t laneSerial(int lane)
    {
        const Instrument* i = stacks().site.instruments.lanes[static_cast<std::size_t>(lane)].load();
        return i != nullptr ? i->serial : 0;
    }
    std::uint64_t stackSerial(int lane, int slot)
    {
        const Instrument* i =
            stacks().site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)].load();
        return i != nullptr ? i->serial : 0;
    }
    ui::edit::SessionBackend& backend()
    {
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        auto* b = page != nullptr ? dynamic_cast<ui::edit::SessionBackend*>(page->view.ownedBackend.get()) : nullptr;
        EXPECT_NE(b, nullptr);
        return *b;
    }
};

TEST_F(KitSaveFollowUps, ASaveOverASharedFileReloadsEveryLaneAndStackedSampleThatPlaysIt)
{
    setInputMode(2);  // Kit: every lane plays its own kit, and stacks can be added
    ProcessorAccess::pollRoom(*processor).tick();
    const std::string shared = writeSmallKit(kits.getChildFile("Shared.zem"));
    const std::string other = writeSmallKit(kits.getChildFile("Other.zem"));
    loadInto(1, shared);
    loadInto(4, shared);
    loadInto(0, other);
    for (int i = 0; i < 8; ++i)
        backend().addStackSlot(0);
    ASSERT_EQ(stacks().stacks[0][7].present, 1);
    // Slot 7 of lane 0 plays the shared file, its other slots lane 0's own kit.
    stacks().stacks[0][7].path = shared;
    const std::uint64_t before[] = {laneSerial(0), laneSerial(1), laneSerial(4), stackSerial(0, 6), stackSerial(0, 7)};
    for (const auto s : before)
        ASSERT_NE(s, 0u);

    const auto d = editor->zemEditDeps(1, true);
    d.kitSavedInPlace(shared, shared);
    EXPECT_NE(laneSerial(1), before[1]);
    EXPECT_NE(laneSerial(4), before[2]);
    EXPECT_NE(stackSerial(0, 7), before[4]);
    EXPECT_EQ(laneSerial(0), before[0]);
    EXPECT_EQ(stackSerial(0, 6), before[3]);
    EXPECT_EQ(logLinesWith("D 0x0C08 1 2 1 | Shared.zem").size(), 1u);
    EXPECT_EQ(lanePath(1), shared);
}

TEST_F(KitSaveFollowUps, OnlyTheLaneThatPlaysTheOldPathFollowsASave)
{
    // Linux keeps the letter case: a save of "kick.zem" is not the lane's "Kick.zem".
    const std::string upper = writeSmallKit(kits.getChildFile("Kick.zem"));
    const std::string lower = writeSmallKit(kits.getChildFile("kick.zem"));
    loadInto(1, upper);
    const std::uint64_t serial = laneSerial(1);
    const auto d = editor->zemEditDeps(1, true);
    d.kitSavedInPlace(lower, lower);
    d.kitSavedInPlace(upper, "");  // no new path
    EXPECT_EQ(laneSerial(1), serial);
    EXPECT_EQ(lanePath(1), upper);
    EXPECT_TRUE(logLinesWith("D 0x0C08").empty());

    // A lane outside the six does nothing.
    editor->zemEditDeps(9, true).kitSavedInPlace(upper, upper);
    EXPECT_TRUE(logLinesWith("D 0x0C08").empty());
}

TEST_F(KitSaveFollowUps, ASaveUnderANewNameMovesTheLaneToTheNewFile)
{
    const std::string first = writeSmallKit(kits.getChildFile("First.zem"));
    const std::string renamed = writeSmallKit(kits.getChildFile("Renamed.zem"));
    loadInto(2, first);
    const auto d = editor->zemEditDeps(2, true);
    // The same path again: nothing reloads and nothing is logged.
    const std::uint64_t serial = laneSerial(2);
    d.kitSavedAs(first, first);
    EXPECT_EQ(laneSerial(2), serial);
    EXPECT_TRUE(logLinesWith("D 0x0C05").empty());
    d.kitSavedAs(first, renamed);
    EXPECT_EQ(lanePath(2), renamed);
    EXPECT_NE(laneSerial(2), serial);
    EXPECT_EQ(logLinesWith("D 0x0C05 2 1 | Renamed.zem").size(), 1u);
    // A new name that cannot load: the lane keeps its kit, the log says so.
    d.kitSavedAs(renamed, kits.getChildFile("Missing.zem").getFullPathName().toStdString());
    EXPECT_EQ(lanePath(2), renamed);
    EXPECT_EQ(logLinesWith("D 0x0C05 2 0 | Missing.zem").size(), 1u);
}

TEST_F(KitSaveFollowUps, AWrittenFileReloadsTheLaneThatPlaysThatVeryPath)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Written.zem"));
    loadInto(3, kit);
    const auto d = editor->zemEditDeps(3, true);
    const std::uint64_t serial = laneSerial(3);
    // The same file by another spelling is not this very path.
    d.kitFileWritten(kits.getFullPathName().toStdString() + "/./Written.zem");
    EXPECT_EQ(laneSerial(3), serial);
    d.kitFileWritten(kit);
    EXPECT_NE(laneSerial(3), serial);
    EXPECT_EQ(lanePath(3), kit);
}

// The turns of a writer thread in the render's place and the reader: each write is
// told, and a refused write waits for the reader's next turn (or a halt).
class WriterTurns {
public:
    // The reader's side: waits for a write (or the end), runs `read`, tells the writer.
    bool readOnce(const std::function<void()>& read)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return writes != writesRead || finished; });
        writesRead = writes;
        const bool more = !finished;
        lock.unlock();
        read();
        lock.lock();
        ++reads;
        changed.notify_all();
        return more;
    }
    void halt()
    {
        std::lock_guard<std::mutex> lock(mutex);
        halted = true;
        changed.notify_all();
    }

protected:
    // After a write attempt; false when the writer is to stop. A refused write
    // waits for the reader unless giveUp says to stop.
    bool afterWrite(bool refused, const std::function<bool()>& giveUp)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++writes;
        changed.notify_all();
        if (!refused)
            return true;
        if (giveUp())
            return false;
        const int seen = reads;
        changed.wait(lock, [&] { return reads != seen || halted; });
        return !halted;
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int writes = 0, reads = 0, writesRead = 0;
    bool finished = false, halted = false;
};

// It writes `count` rising values in blocks and, when the ring is full, waits until
// the reader has drained.
class CaptureWriter : public WriterTurns {
public:
    CaptureWriter(block::MonoCaptureRing& r, int count, int stopAfterRefusals = -1)
        : ring(r), total(count), refusalsLeft(stopAfterRefusals)
    {
    }
    void run()
    {
        std::vector<float> block(512);
        int next = 0;
        const auto giveUp = [this] {
            // Full, or switched off: wait for the reader (or stop when told).
            if (refusalsLeft == 0)
                return true;
            if (refusalsLeft > 0)
                --refusalsLeft;
            return false;
        };
        while (next < total) {
            const int n = std::min(512, total - next);
            for (int i = 0; i < n; ++i)
                block[static_cast<std::size_t>(i)] = static_cast<float>(next + i);
            const std::int32_t wrote = block::writeMonoCapture(ring, block.data(), block.data(), n);
            next += wrote;
            if (!afterWrite(wrote < n, giveUp))
                break;
        }
        finish();
    }

private:
    block::MonoCaptureRing& ring;
    int total;
    int refusalsLeft;
};

TEST_F(ZemEditDepsFixture, TheCaptureHooksTakeEverySampleOfAWriterThreadOnceAndInOrder)
{
    auto& ring = processor->blockRoom().monoCapture;
    ASSERT_GE(ring.capacity, 2);
    const auto d = editor->zemEditDeps(0, true);
    ASSERT_TRUE(d.setCaptureArmed && d.drainCapture);

    // Disarmed, nothing is written or drained.
    std::vector<float> out;
    d.drainCapture(out);
    EXPECT_TRUE(out.empty());
    d.setCaptureArmed(true);
    d.setCaptureArmed(true);  // twice: the ring stays as it is

    constexpr int kCount = 1000000;
    CaptureWriter writer(ring, kCount);
    std::thread producer([&] { writer.run(); });
    out.reserve(kCount);
    while (writer.readOnce([&] { d.drainCapture(out); })) {
    }
    producer.join();
    d.drainCapture(out);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kCount));
    int wrong = 0;
    for (int i = 0; i < kCount; ++i)
        wrong += out[static_cast<std::size_t>(i)] != static_cast<float>(i) ? 1 : 0;
    EXPECT_EQ(wrong, 0);

    // Disarmed while the writer runs: it stops finding room, the reader moved only its
    // own index, and what is left is never read after arming again.
    out.clear();
    CaptureWriter second(ring, 4 * ring.capacity, 0);
    std::thread late([&] { second.run(); });
    bool first = true;
    while (second.readOnce([&] {
        if (first)
            d.setCaptureArmed(false);
        first = false;
        d.drainCapture(out);
    })) {
    }
    late.join();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ring.enabled.load(), 0);
    d.setCaptureArmed(true);
    EXPECT_EQ(ring.readIndex.load(), ring.writeIndex.load());
    d.drainCapture(out);
    EXPECT_TRUE(out.empty());
    d.setCaptureArmed(false);
}

// A snapshot job for the lane's kit: its model read from the kit file, nothing changed.
ui::zemedit::logic::SnapshotJob snapshotOf(const std::string& kit, std::uint64_t edits)
{
    ui::zemedit::logic::SnapshotJob job;
    job.kind = 1;
    job.sourcePath = kit;
    auto file = fmt::Zem6File::open(kit);
    EXPECT_TRUE(file.ok());
    if (file)
        job.model = file->model;
    job.sourceSampleCount = job.model.samples.size();
    job.editedKitPath = kit;
    job.namePrefix = "0123456789abcdef";
    job.editCount = edits;
    job.tag = 300;
    return job;
}

TEST_F(ZemEditDepsFixture, ASnapshotBecomesTheLanesUnsavedWorkAndItsPreview)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Edited.zem"));
    // The page shows lane 2, as when its kit is edited: else the editor's timer hands the
    // focus back to the page's lane and, with one kit at a time, unloads lane 2 before
    // the snapshot's preview can play there.
    editor->getShell()->workspace.editView->model().selectedLane = 2;
    loadInto(2, kit);
    const auto d = editor->zemEditDeps(2, true);
    ASSERT_TRUE(d.runSnapshot);
    std::optional<std::string> done;
    d.runSnapshot(snapshotOf(kit, 5), [&](const std::string& path) { done = path; });
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    const juce::File expected = core::unsavedKitFolder(processor->instanceId()).getChildFile("0123456789abcdef-5.zem");
    EXPECT_EQ(*done, expected.getFullPathName().toStdString());
    EXPECT_TRUE(expected.existsAsFile());
    {
        auto& room = processor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        const auto& u = room.current->unsaved;
        EXPECT_EQ(u.present, 1);
        EXPECT_EQ(u.editorLane, 2);
        EXPECT_EQ(u.provenance, 255);  // the tag, clamped
        EXPECT_EQ(u.stamp, 5u);
        EXPECT_EQ(u.editorSource, kit);
        EXPECT_EQ(u.editorSnapshot, *done);
    }
    EXPECT_EQ(logLinesWith("D 0x0C02 2 5 | 0123456789abcdef-5.zem").size(), 1u);
    EXPECT_EQ(logLinesWith("D 0x0C06 2 5 | 0123456789abcdef-5.zem").size(), 1u);

    // The next one replaces it: the older file goes.
    done.reset();
    d.runSnapshot(snapshotOf(kit, 6), [&](const std::string& path) { done = path; });
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    EXPECT_TRUE(juce::File(*done).existsAsFile());
    EXPECT_FALSE(expected.exists());
}

TEST_F(ZemEditDepsFixture, ASnapshotOvertakenByAKitLoadIsDeleted)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Edited.zem"));
    const std::string other = writeSmallKit(kits.getChildFile("Other.zem"));
    loadInto(2, kit);
    const auto d = editor->zemEditDeps(2, true);
    std::optional<std::string> done;
    d.runSnapshot(snapshotOf(kit, 2), [&](const std::string& path) { done = path; });
    loadInto(2, other);  // the lane's kit changes before the completion runs
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    ASSERT_FALSE(done->empty());
    EXPECT_FALSE(juce::File(*done).exists());
    EXPECT_EQ(logLinesWith("D 0x0C03 2 2").size(), 1u);
    auto& room = processor->restoreRoom();
    const std::lock_guard<std::mutex> lock(room.modelMutex);
    EXPECT_TRUE(room.current->unsaved.editorSnapshot.empty());
}

TEST_F(ZemEditDepsFixture, ASnapshotFinishingAfterTheEditorClosedTellsNobody)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Edited.zem"));
    loadInto(2, kit);
    bool called = false;
    {
        const auto d = editor->zemEditDeps(2, true);
        d.runSnapshot(snapshotOf(kit, 1), [&](const std::string&) { called = true; });
    }
    made.reset();  // a running job is waited for, a queued one dropped; no completion finds an editor
    editor = nullptr;
    pumpFor(50);
    EXPECT_FALSE(called);
    // Written or never begun, no temporary file is left.
    const juce::File folder = core::unsavedKitFolder(processor->instanceId());
    EXPECT_TRUE(folder.findChildFiles(juce::File::findFiles, false, "*.kv6tmp").isEmpty());
}

TEST_F(ZemEditDepsFixture, AnAudioFileLaneEditsAWorkingCopyMadeOnce)
{
    // A short decaying tone as a WAV file in the lane.
    const juce::File wav = kits.getChildFile("Clap Hit.wav");
    {
        juce::AudioBuffer<float> buffer(1, 9600);
        for (int i = 0; i < 9600; ++i)
            buffer.setSample(0, i, 0.7f * std::exp(-i / 1500.0f) * std::sin(0.05f * static_cast<float>(i)));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 9600));
    }
    loadInto(0, wav.getFullPathName().toStdString());
    const auto d = editor->zemEditDeps(0, true);
    ASSERT_FALSE(d.workingCopyPath.empty());
    EXPECT_EQ(d.kitPath, d.workingCopyPath);
    const juce::File copy(d.workingCopyPath);
    EXPECT_TRUE(copy.existsAsFile());
    EXPECT_EQ(copy.getParentDirectory(), core::unsavedKitFolder(processor->instanceId()));
    const std::string entry = core::AudioFileCache::cacheEntryPath(
        wav.getFullPathName().toStdString(), lib::autoTrimOnImport.load(), lib::autoTrimStartDb(), lib::autoTrimEndDb());
    EXPECT_EQ(copy.getFileName(), juce::File(entry).getFileName());
    EXPECT_EQ(d.kitName, "Clap Hit");
    EXPECT_EQ(d.saveFolder, kits.getFullPathName().toStdString());
    auto opened = fmt::Zem6File::open(d.workingCopyPath);
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(opened->model.samples.size(), 1u);

    // A second opening takes the same file as it is.
    const auto written = copy.getLastModificationTime();
    ASSERT_TRUE(copy.setLastModificationTime(written - juce::RelativeTime::seconds(60)));
    const auto again = editor->zemEditDeps(0, true);
    EXPECT_EQ(again.workingCopyPath, d.workingCopyPath);
    EXPECT_EQ(copy.getLastModificationTime(), written - juce::RelativeTime::seconds(60));
}

// ---- Previews, the played-sample feed, resumed work and the unsaved flag ----------

std::vector<float> depsFloatsOf(const fmt::SampleAudio& a)
{
    std::vector<float> out(a.pcm.size() / (a.bits / 8));
    fmt::packedPcmToFloat(a.pcm.data(), a.pcm.size(), a.bits, out.size(), out.data());
    return out;
}

struct DepsPlayingHead : juce::AudioPlayHead {
    std::int64_t position = 48000;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / 48000.0);
        return info;
    }
};

class ZemEditDepsAudioFixture : public ZemEditDepsFixture {
protected:
    std::vector<float> left, right;

    // Blocks of silent input through the processor as a host runs it; the output of
    // the first two channels is kept. A note may go into the first block.
    void runBlocks(int blocks, std::optional<int> noteAt = std::nullopt, int note = 36)
    {
        const int channels = std::max(2, processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> b(channels, 256);
        for (int i = 0; i < blocks; ++i) {
            b.clear();
            juce::MidiBuffer midi;
            if (i == 0 && noteAt)
                midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(120)), *noteAt);
            processor->processBlock(b, midi);
            left.insert(left.end(), b.getReadPointer(0), b.getReadPointer(0) + 256);
            right.insert(right.end(), b.getReadPointer(1), b.getReadPointer(1) + 256);
        }
    }
    std::string twoSampleKit(const juce::File& file, fmt::SampleAudio& stereo)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(1500, 1, 0.5, 48000, 3)});
        stereo = toneAudio(900, 2, 0.4, 48000, 5);
        spec.rows.push_back(KitRow{1, 1, 1, stereo});
        return writeKit(spec, file.getFullPathName().toStdString());
    }
    void expectSilence(const char* what) const
    {
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], 0.0f) << what << " " << i;
            ASSERT_EQ(right[i], 0.0f) << what << " " << i;
        }
    }
};

// The record's preview plays sample 2 of the kit through the processor: the output
// holds the file's samples frame for frame (the kit is at the session rate), and the
// playhead follows the audio side.
TEST_F(ZemEditDepsAudioFixture, AKitSamplePreviewSoundsThroughTheProcessorsOutput)
{
    fmt::SampleAudio stereo;
    const std::string kit = twoSampleKit(kits.getChildFile("Two Hits.zem"), stereo);
    const auto d = editor->zemEditDeps(1, true);
    ASSERT_TRUE(d.previewKitSample);
    ASSERT_TRUE(d.previewPlayhead);
    const auto idle = d.previewPlayhead();
    EXPECT_FALSE(idle.playing);
    EXPECT_EQ(idle.position, 0u);
    EXPECT_EQ(idle.length, 0u);

    runBlocks(1);  // the device is running
    left.clear();
    right.clear();
    d.previewKitSample(kit, 2);
    runBlocks(2);
    auto head = d.previewPlayhead();
    EXPECT_TRUE(head.playing);
    EXPECT_EQ(head.position, 512u);
    EXPECT_EQ(head.length, 900u);
    runBlocks(3);
    const auto expected = depsFloatsOf(stereo);
    for (std::size_t f = 0; f < left.size(); ++f) {
        ASSERT_EQ(left[f], f < 900 ? expected[2 * f] : 0.0f) << f;
        ASSERT_EQ(right[f], f < 900 ? expected[2 * f + 1] : 0.0f) << f;
    }
    head = d.previewPlayhead();
    EXPECT_FALSE(head.playing);
    EXPECT_EQ(head.position, 900u);

    // The hit audition's clip is the same sample at the player's rate.
    auto clip = processor->sharedServices().previewPlayer.kitSampleClip(kit, 2);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->samples, expected);
}

// The record's buffer preview (audio added in the kit editor) plays interleaved samples
// through the processor frame for frame, and refuses a channel count, rate or count
// below 1.
TEST_F(ZemEditDepsAudioFixture, ABufferPreviewSoundsThroughTheProcessorsOutput)
{
    const auto d = editor->zemEditDeps(1, true);
    ASSERT_TRUE(d.playPreviewBuffer);
    std::vector<float> stereo(600);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<float>(i % 2 == 0 ? i : -static_cast<int>(i)) / 1024.0f;
    EXPECT_FALSE(d.playPreviewBuffer(stereo, 0, 48000));
    EXPECT_FALSE(d.playPreviewBuffer(stereo, 2, 0));
    EXPECT_FALSE(d.playPreviewBuffer({}, 2, 48000));
    runBlocks(1);  // the device is running
    left.clear();
    right.clear();
    ASSERT_TRUE(d.playPreviewBuffer(stereo, 2, 48000));
    runBlocks(2);
    for (std::size_t f = 0; f < left.size(); ++f) {
        ASSERT_EQ(left[f], f < 300 ? stereo[2 * f] : 0.0f) << f;
        ASSERT_EQ(right[f], f < 300 ? stereo[2 * f + 1] : 0.0f) << f;
    }
}

// Bad requests play nothing and say why in the log.
TEST_F(ZemEditDepsAudioFixture, AMissingOrDamagedKitPlaysNothingAndSaysWhy)
{
    fmt::SampleAudio stereo;
    const std::string kit = twoSampleKit(kits.getChildFile("Good.zem"), stereo);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(bytes));
    const juce::File damaged = kits.getChildFile("Damaged.zem");
    ASSERT_TRUE(damaged.replaceWithData(bytes.getData(), bytes.getSize() / 2));
    const std::string missing = kits.getChildFile("Gone.zem").getFullPathName().toStdString();
    const auto d = editor->zemEditDeps(1, true);
    runBlocks(1);
    const struct {
        std::string path;
        int uid;
        std::string line;
    } cases[] = {
        {missing, 1, "kit sample preview: Gone.zem sample 1: preview file not found: " + missing},
        {damaged.getFullPathName().toStdString(), 1, "kit sample preview: Damaged.zem sample 1: "},
        {kit, 3, "kit sample preview: Good.zem sample 3: zem has no such sample"},
        {kit, 0, "kit sample preview: Good.zem sample 0: preview uid must be >= 1"},
    };
    for (const auto& c : cases) {
        left.clear();
        right.clear();
        d.previewKitSample(c.path, c.uid);
        runBlocks(2);
        expectSilence(c.path.c_str());
        EXPECT_EQ(logLinesWith(c.line).size(), 1u) << c.line;
        EXPECT_EQ(d.previewPlayhead().length, 0u);
    }
}

// The sample chooser over the lane's kit: its preview button plays that sample.
TEST_F(ZemEditDepsAudioFixture, TheSampleChoosersPreviewPlaysTheChip)
{
    fmt::SampleAudio stereo;
    const std::string kit = twoSampleKit(kits.getChildFile("Chooser Kit.zem"), stereo);
    loadInto(2, kit);
    ui::zemedit::SampleChooserDeps deps;
    deps.hooks = editor->zemEditDeps(2, false);
    deps.onPick = [](int) {};
    deps.onClose = [] {};
    ui::zemedit::SampleChooser chooser(std::move(deps));
    chooser.setBounds(0, 0, 1480, 804);
    const ui::zemedit::SampleChooser::Chip* second = nullptr;
    for (const auto& column : chooser.columns)
        for (const auto& chip : column.chips)
            if (chip.pin == 2)
                second = &chip;
    ASSERT_NE(second, nullptr);
    runBlocks(1);
    left.clear();
    right.clear();
    chooser.mouseDown(mouseAt(chooser, juce::Point<float>(static_cast<float>(second->bounds.getRight() - 2),
                                                          static_cast<float>(second->bounds.getCentreY()))));
    runBlocks(4);
    const auto expected = depsFloatsOf(stereo);
    for (std::size_t f = 0; f < 900; ++f) {
        ASSERT_EQ(left[f], expected[2 * f]) << f;
        ASSERT_EQ(right[f], expected[2 * f + 1]) << f;
    }
}

// The live lane's played-sample feed sees the samples the audio thread played: a
// MIDI hit on lane 0 plays its kit's one sample.
TEST_F(ZemEditDepsAudioFixture, ThePlayedFeedSeesWhatTheAudioThreadPlayed)
{
    auto* trigger = processor->parameterRoom().parameters.getParameter("input.midiTrigger");
    ASSERT_NE(trigger, nullptr);
    trigger->setValueNotifyingHost(1.0f);
    setInputMode(1);
    processor->prepareToPlay(48000.0, 256);
    DepsPlayingHead host;
    processor->setPlayHead(&host);
    // The page shows lane 0: in the single-lane mode the editor's tick hands the focus to
    // the lane it shows, and a kit in any other lane is unloaded. The processor's poll and
    // the editor's tick first take the new mode, whose family change points the page anew.
    processor->timerCallback();
    editor->timerCallback();
    auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    page->view.model.selectLane(0);
    const std::string kit = writeSmallKit(kits.getChildFile("Played.zem"));
    loadInto(0, kit);
    const auto d = editor->zemEditDeps(0, true);
    ASSERT_TRUE(d.armPlayedFeed);
    ASSERT_TRUE(d.readPlayedFeed);
    int out[64] = {};

    runBlocks(2, 10);  // not armed: nothing is kept
    d.armPlayedFeed(true);
    EXPECT_EQ(d.readPlayedFeed(out, 64), 0);
    runBlocks(4, 20);
    EXPECT_EQ(d.readPlayedFeed(out, 0), 0) << "a capacity of 0 moves nothing";
    ASSERT_EQ(d.readPlayedFeed(out, 64), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(d.readPlayedFeed(out, 64), 0);

    // Arming again while armed keeps what is unread; disarming then arming skips it.
    runBlocks(4, 5);
    d.armPlayedFeed(true);
    ASSERT_EQ(d.readPlayedFeed(out, 64), 1);
    runBlocks(4, 5);
    d.armPlayedFeed(false);
    d.armPlayedFeed(true);
    EXPECT_EQ(d.readPlayedFeed(out, 64), 0);
    d.armPlayedFeed(false);
    runBlocks(4, 5);
    d.armPlayedFeed(true);
    EXPECT_EQ(d.readPlayedFeed(out, 64), 0);
    processor->setPlayHead(nullptr);
}

// The audio side's write into the played feed: only while armed, never past the reader.
class FeedWriter : public WriterTurns {
public:
    FeedWriter(render::SampleLog& f, int count) : feed(f), total(count) {}
    void run()
    {
        int next = 1;
        while (next <= total) {
            bool wrote = false;
            if ((feed.enabled.load(std::memory_order_acquire) & 1) != 0) {
                const std::uint64_t w = feed.writeCount.load(std::memory_order_relaxed);
                if (w - feed.readCount.load(std::memory_order_acquire) < feed.entries.size()) {
                    feed.entries[w % feed.entries.size()] = {next++, 0};
                    feed.writeCount.store(w + 1, std::memory_order_release);
                    wrote = true;
                }
            }
            if (!afterWrite(!wrote, [] { return false; }))
                break;
        }
        finish();
    }

private:
    render::SampleLog& feed;
    int total;
};

// The played feed's reader against a real writer thread: a million samples arrive
// once and in order while armed; disarmed mid-stream, the writer stops and the
// reader's index never passes the writer's; arming again skips what was left.
TEST(PlayedFeed, AWriterThreadsSamplesArriveOnceAndInOrder)
{
    render::SampleLog feed;
    editor::armPlayedFeed(feed, true);
    constexpr int kCount = 1000000;
    FeedWriter writer(feed, kCount);
    std::thread producer([&] { writer.run(); });
    std::vector<int> got;
    got.reserve(kCount);
    int out[64];
    const auto readAll = [&] {
        for (int n; (n = editor::readPlayedFeed(feed, out, 64)) > 0;)
            got.insert(got.end(), out, out + n);
    };
    while (writer.readOnce(readAll)) {
    }
    producer.join();
    readAll();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    int wrong = 0;
    for (int i = 0; i < kCount; ++i)
        wrong += got[static_cast<std::size_t>(i)] != i + 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0);

    FeedWriter second(feed, kCount);
    std::thread late([&] { second.run(); });
    got.clear();
    int rounds = 0;
    while (second.readOnce([&] {
        if (++rounds == 100)
            editor::armPlayedFeed(feed, false);
        if (rounds < 100)
            readAll();
        if (rounds > 100)
            second.halt();
        EXPECT_LE(feed.readCount.load(), feed.writeCount.load());
    })) {
    }
    late.join();
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got.front(), 1);
    EXPECT_LE(feed.writeCount.load() - feed.readCount.load(), feed.entries.size());
    editor::armPlayedFeed(feed, true);
    EXPECT_EQ(feed.readCount.load(), feed.writeCount.load());
    EXPECT_EQ(editor::readPlayedFeed(feed, out, 64), 0);
}

TEST_F(ZemEditDepsFixture, ALiveLaneResumesItsUnsavedWorkAndSaysSo)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Resumed Kit.zem"));
    loadInto(1, kit);
    const juce::File snap = core::unsavedKitFolder(processor->instanceId()).getChildFile("0123456789abcdef-3.zem");
    ASSERT_TRUE(snap.replaceWithText("snapshot"));
    const auto setWork = [&](int lane, const std::string& source, const std::string& snapshot) {
        auto& room = processor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        auto& u = room.current->unsaved;
        u.present = 1;
        u.editorLane = static_cast<std::uint8_t>(lane);
        u.editorSource = source;
        u.editorSnapshot = snapshot;
        u.provenance = 2;
    };
    const std::string snapPath = snap.getFullPathName().toStdString();
    setWork(1, kit, snapPath);
    const auto d = editor->zemEditDeps(1, true);
    EXPECT_TRUE(d.resumed);
    EXPECT_EQ(d.resumedSource, kit);
    EXPECT_EQ(d.resumedTag, 2);
    EXPECT_EQ(logLinesWith("D 0x0C01 1 1 | 0123456789abcdef-3.zem ; Resumed Kit.zem").size(), 1u);
    EXPECT_FALSE(editor->zemEditDeps(1, false).resumed) << "only the live lane looks";

    // Work of another lane, of another kit, or whose file is gone is not resumed.
    const juce::File gone = snap.getSiblingFile("0123456789abcdef-4.zem");
    const struct {
        int lane;
        std::string source, snapshot;
    } others[] = {{2, kit, snapPath},
                  {1, kits.getChildFile("Other.zem").getFullPathName().toStdString(), snapPath},
                  {1, kit, gone.getFullPathName().toStdString()},
                  {1, kit, kits.getChildFile("Outside.zem").getFullPathName().toStdString()}};
    for (const auto& o : others) {
        setWork(o.lane, o.source, o.snapshot);
        EXPECT_FALSE(editor->zemEditDeps(1, true).resumed) << o.lane << " " << o.source << " " << o.snapshot;
    }
    EXPECT_EQ(logLinesWith("D 0x0C01").size(), 1u);

    // Work without a source resumes on any kit.
    setWork(1, "", snapPath);
    const auto bare = editor->zemEditDeps(1, true);
    EXPECT_TRUE(bare.resumed);
    EXPECT_TRUE(bare.resumedSource.empty());
    EXPECT_EQ(logLinesWith("D 0x0C01 1 0 | 0123456789abcdef-3.zem").size(), 1u);
}

TEST_F(ZemEditDepsFixture, TheUnsavedEditsFlagBelongsToItsLaneAndOutlivesNoEditor)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Flagged.zem"));
    loadInto(3, kit);
    const auto d = editor->zemEditDeps(3, true);
    ASSERT_TRUE(d.setUnsavedEdits);
    EXPECT_FALSE(editor->laneHasUnsavedEdits(3));
    d.setUnsavedEdits(true);
    EXPECT_TRUE(editor->laneHasUnsavedEdits(3));
    for (const int other : {0, 1, 2, 4, 5})
        EXPECT_FALSE(editor->laneHasUnsavedEdits(other)) << other;
    d.setUnsavedEdits(false);
    EXPECT_FALSE(editor->laneHasUnsavedEdits(3));
    editor->zemEditDeps(9, true).setUnsavedEdits(true);  // no such lane: nothing
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(road->laneKit(lane).unsavedEdits, 0) << lane;

    // After the editor closed the hook does nothing.
    made.reset();
    editor = nullptr;
    d.setUnsavedEdits(true);
    EXPECT_EQ(road->laneKit(3).unsavedEdits, 0);
}

}  // namespace
}  // namespace kv6::test
