// The save step's branches on real kit files, read back by the kit reader: through the
// kit's own file (a metadata rewrite, a save under a new name), through the private undo
// copy once samples were removed (the undo of the removal finds their audio there), to
// the target of resumed work, from a legacy kit's imported audio, and as a new kit; and
// saves killed (SIGKILL of a child process) while they write, before and after the
// commit: the kit is the old one or the new one, never a broken one, with the undo copy
// beside.
#include "../OverlayFixture.h"
#include "format/Container.h"
#include "support/FolderWatch.h"
#include "format/Reader.h"
#include "ui/zemedit/commands/JuceZemHistorySink.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;
namespace fs = std::filesystem;

// A view model whose commands land in an undo manager, as in the overlay.
struct Editing {
    logic::ZemEditViewModel vm;
    juce::UndoManager undo{ui::zemedit::JuceZemHistorySink::kUnits, ui::zemedit::JuceZemHistorySink::kMinTransactions};
    ui::zemedit::JuceZemHistorySink sink{undo};

    explicit Editing(const std::string& kit)
    {
        vm.openKit(kit, nullptr);
        vm.model.activeSink = &sink;
    }
    bool dirty() const { return vm.model.editCount != vm.model.savedCount; }
    ui::zemedit::SaveResult save(const std::string& folder = {}, const std::string& name = {})
    {
        ui::zemedit::SaveRequest request;
        request.saveFolder = folder.empty() ? fs::path(vm.currentKitPath()).parent_path().string() : folder;
        request.name = name;
        return ui::zemedit::buildSaveModel(vm, request);
    }
};

fmt::Zem6File reopen(const std::string& path)
{
    auto file = fmt::Zem6File::open(path);
    EXPECT_TRUE(file.ok()) << path << ": " << file.message();
    return file.ok() ? std::move(file).value() : fmt::Zem6File{};
}

// Each row's audio chunk bytes by sample uid.
std::map<std::uint64_t, fmt::Bytes> audioOf(const std::string& path)
{
    std::map<std::uint64_t, fmt::Bytes> out;
    const fmt::Zem6File file = reopen(path);
    for (const auto& row : file.model.samples)
        if (const fmt::DirEntry* e = file.findChunk(fmt::chunk::AUDI, row.audi_uid))
            if (auto bytes = file.readChunk(*e); bytes.ok())
                out[row.uid] = std::move(bytes).value();
    return out;
}

std::string fileBytes(const std::string& path)
{
    juce::MemoryBlock block;
    juce::File(path).loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::vector<std::string> undoCopies(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("zem-edit-", 0) == 0)
            out.push_back(e.path().string());
    return out;
}

TEST(SaveBranches, ThroughTheKitsOwnFileInPlaceAndUnderANewName)
{
    KitSpec spec = spreadKit(4);
    spec.finish = [](fmt::Zem6Model& m) { m.mtad.kept_keys.push_back({15, {0x01}}); };  // a publisher's certificate
    const std::string kit = writeZemKit(spec);
    const auto before = audioOf(kit);
    Editing e(kit);
    ASSERT_TRUE(e.vm.isLoaded());

    // A group renamed: only the metadata is written again, the audio chunks are the same.
    ASSERT_TRUE(e.vm.renameBand(1, "quiet"));
    const auto inPlace = e.save();
    ASSERT_TRUE(inPlace.ok) << inPlace.message;
    EXPECT_EQ(inPlace.savedPath, kit);
    EXPECT_FALSE(inPlace.newFile);
    fmt::Zem6File written = reopen(kit);
    EXPECT_EQ(written.model.mtad.dynamics[1].name, std::optional<std::string>("Quiet"));
    EXPECT_EQ(written.model.mtad.kept_keys.size(), 1u) << "an in-place save keeps the certificate";
    EXPECT_EQ(audioOf(kit), before);
    EXPECT_FALSE(e.dirty());
    EXPECT_TRUE(e.vm.undoSourcePath.empty()) << "nothing undo needs went away";
    ASSERT_NE(e.vm.fileSource, nullptr);
    EXPECT_EQ(e.vm.fileSource->path(), kit);
    // Undo after the save: the old name comes back and the kit differs from the file again.
    ASSERT_TRUE(e.undo.undo());
    EXPECT_EQ(e.vm.model.bands[1].name, "Soft");
    EXPECT_TRUE(e.dirty());

    // Saved under a new name: a new file named so inside, which the editor edits from now on;
    // the kit's own file stays as it was.
    const std::string kept = fileBytes(kit);
    const auto copy = e.save({}, "Snare B");
    ASSERT_TRUE(copy.ok) << copy.message;
    const std::string copyPath = (fs::path(kit).parent_path() / "Snare B.zem").string();
    EXPECT_EQ(copy.savedPath, copyPath);
    EXPECT_TRUE(copy.newFile);
    written = reopen(copyPath);
    EXPECT_EQ(written.model.mtad.instrument_name, std::optional<std::string>("Snare B"));
    EXPECT_TRUE(written.model.mtad.kept_keys.empty()) << "a copy is not the publisher's";
    EXPECT_EQ(written.model.mtad.dynamics[1].name, std::optional<std::string>("Soft"));
    EXPECT_EQ(e.vm.model.kitName, "Snare B");
    EXPECT_EQ(e.vm.fileSource->path(), copyPath);
    EXPECT_EQ(fileBytes(kit), kept);
    EXPECT_FALSE(e.dirty());
}

TEST(SaveBranches, ARemovalSavedOverTheKitKeepsTheUndoCopyUndoReadsFrom)
{
    const std::string kit = writeZemKit(spreadKit(8));
    const auto before = audioOf(kit);
    const std::string tmp = std::getenv("TMPDIR");
    Editing e(kit);
    const std::uint64_t gone = e.vm.model.samples[2].uid;
    ASSERT_TRUE(e.vm.removeSamples({gone}));

    const auto saved = e.save();
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(saved.savedPath, kit);
    EXPECT_EQ(reopen(kit).model.samples.size(), 7u);
    EXPECT_FALSE(e.dirty());
    // The copy: in TMPDIR, named zem-edit-XXXXXX, holding the kit as it was opened; the
    // editor reads it and saves to the kit's file.
    ASSERT_EQ(undoCopies(tmp).size(), 1u);
    EXPECT_EQ(e.vm.undoSourcePath, undoCopies(tmp)[0]);
    EXPECT_EQ(fs::path(e.vm.undoSourcePath).filename().string().size(), 15u);
    EXPECT_EQ(e.vm.fileSource->path(), e.vm.undoSourcePath);
    EXPECT_EQ(audioOf(e.vm.undoSourcePath), before);
    EXPECT_EQ(e.vm.savePath, kit);
    EXPECT_EQ(e.vm.saveKind, 3);

    // Undo brings the sample back with its audio from the copy; saved again, the kit holds
    // it as it was, and no second copy is made.
    ASSERT_TRUE(e.undo.undo());
    ASSERT_NE(e.vm.model.findSample(gone), nullptr);
    EXPECT_TRUE(e.dirty());
    const auto again = e.save();
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(audioOf(kit), before);
    EXPECT_EQ(undoCopies(tmp).size(), 1u);

    // The copy goes with the editor's model.
    e.vm.reset();
    EXPECT_TRUE(undoCopies(tmp).empty());

    // TMPDIR set but empty: the copy goes to /tmp; a kit without any source copies nothing.
    Editing other(writeZemKit(spreadKit(2)));
    ASSERT_EQ(::setenv("TMPDIR", "", 1), 0);
    ASSERT_TRUE(other.vm.retainUndoSource().ok());
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(other.vm.undoSourcePath.rfind("/tmp/zem-edit-", 0), 0u) << other.vm.undoSourcePath;
    EXPECT_TRUE(fs::exists(other.vm.undoSourcePath));
    other.vm.reset();
    logic::ZemEditViewModel fresh;
    fresh.startNewKit();
    EXPECT_TRUE(fresh.retainUndoSource().ok());
    EXPECT_TRUE(fresh.undoSourcePath.empty());
}

// An emptied group is dropped by the save as one undoable step; the saved kit shows no
// changes until that step is undone.
TEST(SaveBranches, AnEmptiedGroupGoesAsOneUndoableStep)
{
    const std::string kit = writeZemKit(spreadKit(4));
    Editing e(kit);
    std::vector<std::uint64_t> second;
    for (const auto& s : e.vm.model.samples)
        if (e.vm.model.bandPosition(s.bandId) == 1)
            second.push_back(s.uid);
    ASSERT_TRUE(e.vm.moveSamples(second, 0));
    const auto saved = e.save();
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(reopen(kit).model.mtad.dynamics.size(), 3u);
    EXPECT_EQ(e.vm.model.bands.size(), 3u);
    EXPECT_FALSE(e.dirty());
    EXPECT_EQ(e.undo.getUndoDescription(), "Remove empty groups");
    ASSERT_TRUE(e.undo.undo());
    EXPECT_EQ(e.vm.model.bands.size(), 4u);
    EXPECT_TRUE(e.dirty());
}

TEST(SaveBranches, ResumedWorkIsWrittenToItsTargetWhichItReadsAfterwards)
{
    const std::string work = writeZemKit(spreadKit(4), "resumed.zem");
    const std::string target = (fs::path(makeTempDir("target")) / "Kit.zem").string();
    Editing e(work);
    e.vm.savePath = target;
    e.vm.saveKind = 3;
    ASSERT_TRUE(e.vm.renameBand(0, "first"));
    const auto saved = e.save(fs::path(target).parent_path().string());
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(saved.savedPath, target);
    EXPECT_EQ(reopen(target).model.samples.size(), 4u);
    EXPECT_EQ(e.vm.fileSource->path(), target);
    EXPECT_TRUE(e.vm.savePath.empty());
    EXPECT_EQ(e.vm.saveKind, 0);
}

// A converted legacy kit: its audio is imported from the legacy file again (here by an
// importer that hands back a current kit's audio, as no legacy layout is installed).
TEST(SaveBranches, ALegacyKitIsWrittenFromItsImportedAudio)
{
    const std::string current = writeZemKit(spreadKit(8));
    const fmt::Zem6File opened = reopen(current);
    fmt::LegacyImport imported;
    imported.model = opened.model;
    for (const auto& entry : opened.directory)
        if (entry.type == fmt::chunk::AUDI) {
            fmt::PayloadBlob blob;
            blob.uid = entry.uid;
            blob.type = entry.type;
            blob.bytes = opened.readChunk(entry).value();
            imported.blobs.push_back(std::move(blob));
        }
    fmt::PayloadBlob stray = imported.blobs.front();
    stray.uid = 999;
    imported.blobs.push_back(stray);  // referenced by no row: not written
    const std::string legacy = (fs::path(makeTempDir("legacy")) / "Old.zem").string();
    writeFile(legacy, "Zem_v4.0 legacy bytes");
    std::vector<std::string> asked;
    ui::zemedit::SaveRequest request;
    request.saveFolder = fs::path(legacy).parent_path().string();
    request.importLegacy = [&](const std::string& path) -> fmt::Result<fmt::LegacyImport> {
        asked.push_back(path);
        return imported;
    };

    // An edited sample: its imported payload is replaced by its new float audio; the kit
    // is written over the legacy file's name as a current kit with the legacy mark.
    Editing e(legacy);
    e.vm.openKit(legacy, std::make_shared<const fmt::Zem6Model>(opened.model));
    e.vm.model.activeSink = &e.sink;
    ASSERT_NE(e.vm.legacySource, nullptr);
    const std::uint64_t edited = e.vm.model.samples[1].uid;
    auto quiet = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
    quiet->audio.assign(32, 0.125f);
    quiet->channels = 1;
    quiet->rate = 48000;
    e.vm.editedAudio[edited] = {quiet};
    e.vm.model.samples[1].editedAudioIndex = 0;
    ++e.vm.model.editCount;
    const auto saved = ui::zemedit::buildSaveModel(e.vm, request);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(saved.savedPath, legacy);
    EXPECT_EQ(asked, std::vector<std::string>{legacy});
    const fmt::Zem6File written = reopen(legacy);
    EXPECT_NE(written.superblock.flags & fmt::kSuperblockLegacyMark, 0u);
    ASSERT_EQ(written.model.samples.size(), 8u);
    EXPECT_EQ(written.model.samples[1].bits, std::optional<std::uint64_t>(32));
    EXPECT_EQ(written.findChunk(fmt::chunk::AUDI, 999), nullptr);
    const auto audio = audioOf(legacy);
    EXPECT_EQ(audio.at(written.model.samples[0].uid), imported.blobs[0].bytes);
    // The editor reads the written kit now.
    ASSERT_NE(e.vm.fileSource, nullptr);
    EXPECT_EQ(e.vm.fileSource->path(), legacy);
    EXPECT_FALSE(e.dirty());

    // A removal in a legacy kit: the legacy file is copied byte for byte first and imported
    // from the copy.
    writeFile(legacy, "Zem_v4.0 legacy bytes");
    const std::string legacyBytes = fileBytes(legacy);
    Editing r(legacy);
    r.vm.openKit(legacy, std::make_shared<const fmt::Zem6Model>(opened.model));
    ASSERT_TRUE(r.vm.removeSamples({r.vm.model.samples[0].uid}));
    asked.clear();
    const auto removed = ui::zemedit::buildSaveModel(r.vm, request);
    ASSERT_TRUE(removed.ok) << removed.message;
    ASSERT_FALSE(r.vm.undoSourcePath.empty());
    EXPECT_EQ(asked, std::vector<std::string>{r.vm.undoSourcePath});
    EXPECT_EQ(fileBytes(r.vm.undoSourcePath), legacyBytes);
    EXPECT_EQ(reopen(legacy).model.samples.size(), 7u);

    // Without the importer's audio nothing is written: the legacy file keeps its bytes.
    writeFile(legacy, "Zem_v4.0 legacy bytes");
    const std::string kept = fileBytes(legacy);
    Editing refused(legacy);
    refused.vm.openKit(legacy, std::make_shared<const fmt::Zem6Model>(opened.model));
    ++refused.vm.model.editCount;
    request.importLegacy = [](const std::string&) -> fmt::Result<fmt::LegacyImport> {
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "legacy read refused: not installed");
    };
    const auto failed = ui::zemedit::buildSaveModel(refused.vm, request);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "legacy read refused: not installed");
    EXPECT_EQ(fileBytes(legacy), kept);
    EXPECT_TRUE(refused.dirty());
}

TEST(SaveBranches, ANewKitIsWrittenWithItsOwnAudio)
{
    const std::string root = makeTempDir("newkits");
    const auto addTwo = [](logic::ZemEditViewModel& vm) {
        for (int k = 0; k < 2; ++k)
            ASSERT_NE(logic::addSampleFromPcm(vm, "hit " + std::to_string(k), std::vector<float>(480, 0.25f), 1, 48000,
                                              0, 0.25, 0, {}),
                      0u);
    };
    logic::ZemEditViewModel vm;
    vm.startNewKit();
    addTwo(vm);
    vm.model.drumType = 7;
    ui::zemedit::SaveRequest request;
    request.saveFolder = root + "/Missing/Inner";
    request.name = "Fresh";
    const auto refused = ui::zemedit::buildSaveModel(vm, request);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "cannot create '" + root + "/Missing/Inner'");
    request.saveFolder = root + "/Missing";  // one level is made
    const auto saved = ui::zemedit::buildSaveModel(vm, request);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(saved.savedPath, root + "/Missing/Fresh.zem");
    EXPECT_TRUE(saved.newFile);
    const fmt::Zem6File file = reopen(saved.savedPath);
    EXPECT_EQ(file.model.mtad.instrument_name, std::optional<std::string>("Fresh"));
    EXPECT_EQ(file.model.mtad.authoring_tool, std::optional<std::string>("Kolvaren 6 editor"));
    EXPECT_EQ(file.model.mtad.drum_type, std::optional<std::string>("unknown"));
    EXPECT_EQ(file.model.mtad.spec_version, 1u);
    EXPECT_EQ(file.superblock.flags & fmt::kSuperblockLegacyMark, 0u);
    EXPECT_EQ(file.model.samples.size(), 2u);
    // The new kit's other default groups were empty: the editor keeps its audio in memory
    // and the next save writes the kit whole again, after which it reads the file.
    EXPECT_TRUE(vm.writtenWithoutSource);
    EXPECT_EQ(vm.savePath, saved.savedPath);
    EXPECT_LT(vm.model.bands.size(), 4u) << "the empty default groups went";
    request.name.clear();
    ASSERT_NE(logic::addSampleFromPcm(vm, "third", std::vector<float>(480, 0.5f), 1, 48000, 0, 0.25, 0, {}), 0u);
    const auto again = ui::zemedit::buildSaveModel(vm, request);
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.savedPath, saved.savedPath);
    EXPECT_EQ(reopen(again.savedPath).model.samples.size(), 3u);
    ASSERT_NE(vm.fileSource, nullptr);
    EXPECT_EQ(vm.fileSource->path(), saved.savedPath);
    EXPECT_TRUE(vm.addedAudio.empty());
    EXPECT_FALSE(vm.writtenWithoutSource);

    // With a sample removed before the first save the kit is written whole by every save
    // (drum type 5: no drum word), to the place of the first.
    logic::ZemEditViewModel other;
    other.startNewKit();
    addTwo(other);
    ASSERT_TRUE(other.removeSamples({other.model.samples[0].uid}));
    request.saveFolder = root;
    request.name = "Whole";
    other.model.drumType = 5;
    const auto first = ui::zemedit::buildSaveModel(other, request);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_TRUE(other.writtenWithoutSource);
    EXPECT_EQ(other.savePath, root + "/Whole.zem");
    EXPECT_EQ(other.fileSource, nullptr);
    EXPECT_FALSE(reopen(first.savedPath).model.mtad.drum_type.has_value());
    ASSERT_NE(logic::addSampleFromPcm(other, "late", std::vector<float>(480, 0.5f), 1, 48000, 0, 0.5, 0, {}), 0u);
    request.name.clear();
    const auto second = ui::zemedit::buildSaveModel(other, request);
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_EQ(second.savedPath, root + "/Whole.zem");
    EXPECT_EQ(reopen(second.savedPath).model.samples.size(), 2u);

    // No source but a target that nothing wrote: nothing to save; a kit without samples
    // and no kit at all are refused before anything is written.
    logic::ZemEditViewModel orphan;
    orphan.startNewKit();
    addTwo(orphan);
    orphan.savePath = root + "/Orphan.zem";
    EXPECT_EQ(ui::zemedit::buildSaveModel(orphan, request).message, "nothing to save");
    logic::ZemEditViewModel empty;
    empty.startNewKit();
    EXPECT_EQ(ui::zemedit::buildSaveModel(empty, request).message, "no samples to save");
    logic::ZemEditViewModel none;
    EXPECT_EQ(ui::zemedit::buildSaveModel(none, request).message, "nothing to save");
    EXPECT_FALSE(fs::exists(root + "/Orphan.zem"));
}

// A trim is the sample's playback bounds: saved, the kit keeps the whole audio and ends
// the row at the trim; taken back to the whole sample, the bounds go.
TEST(SaveBranches, ATrimIsSavedAsTheRowsPlaybackBounds)
{
    const std::string kit = writeZemKit(spreadKit(2));
    const auto before = audioOf(kit);
    Editing e(kit);
    const std::uint64_t id = e.vm.model.samples[0].uid;
    ASSERT_TRUE(logic::setSampleBounds(e.vm, id, 4, 20));
    ASSERT_TRUE(e.save().ok);
    fmt::Zem6File file = reopen(kit);
    EXPECT_EQ(file.model.samples[0].playback_start, std::optional<std::uint64_t>(4));
    EXPECT_EQ(file.model.samples[0].playback_end, std::optional<std::uint64_t>(20));
    EXPECT_EQ(audioOf(kit), before);
    ASSERT_TRUE(logic::setSampleBounds(e.vm, id, 0, 32));
    ASSERT_TRUE(e.save().ok);
    file = reopen(kit);
    EXPECT_FALSE(file.model.samples[0].playback_start.has_value());
    EXPECT_FALSE(file.model.samples[0].playback_end.has_value());
}

// ------------------------------------------------------------------- killed saves

enum class KillAt { whileWriting, beforeCommit, afterCommit, never };

// A kit of six 0.5 s stereo float samples (about 1.2 MB of audio): a write of many blocks.
KitSpec bigKit() { return spreadKit(6, 24000, 2, 32); }

TEST(SaveBranches, AKilledSaveLeavesTheOldKitOrTheNewOneAndTheUndoCopy)
{
    for (const KillAt at : {KillAt::whileWriting, KillAt::beforeCommit, KillAt::afterCommit, KillAt::never}) {
        SCOPED_TRACE(static_cast<int>(at));
        const std::string kit = writeZemKit(bigKit());
        const std::string folder = fs::path(kit).parent_path().string();
        const std::string tmp = makeTempDir("childtmp");
        const std::string old = fileBytes(kit);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        FolderWatch watch(folder, IN_MODIFY | IN_MOVED_TO);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            Editing e(kit);
            // A removal: the save first copies the kit for undo, then writes it without the sample.
            if (!e.vm.removeSamples({e.vm.model.samples[0].uid}))
                ::_exit(3);
            ui::zemedit::SaveRequest request;
            request.saveFolder = folder;
            request.measure = [&](const std::string&, int) -> fmt::Result<fmt::Unit> {
                if (at == KillAt::beforeCommit) {
                    const char byte = 1;
                    (void) !::write(ready[1], &byte, 1);
                    ::pause();  // killed here
                }
                return fmt::success();
            };
            const bool ok = ui::zemedit::buildSaveModel(e.vm, request).ok;
            ::_exit(ok ? 0 : 4);
        }
        ::close(ready[1]);
        bool stopped = true;
        if (at == KillAt::whileWriting) {
            stopped = watch.waitFor(IN_MODIFY, [](const std::string& name) { return name == "kit.zem.kv6tmp"; });
        } else if (at == KillAt::beforeCommit) {
            pollfd p{ready[0], POLLIN, 0};
            stopped = ::poll(&p, 1, 10000) == 1;
        } else if (at == KillAt::afterCommit) {
            stopped = watch.waitFor(IN_MOVED_TO, [](const std::string& name) { return name == "kit.zem"; });
        }
        if (at != KillAt::never)
            ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        EXPECT_TRUE(stopped) << "the save never reached its point";
        if (at == KillAt::never) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        // Never a broken kit: the old bytes, or a kit the reader opens without the sample.
        const fmt::Zem6File now = reopen(kit);
        const bool isOld = fileBytes(kit) == old;
        if (at == KillAt::beforeCommit) {
            EXPECT_TRUE(isOld);
        }
        if (at == KillAt::afterCommit || at == KillAt::never) {
            EXPECT_FALSE(isOld);
        }
        EXPECT_EQ(now.model.samples.size(), isOld ? 6u : 5u);
        // The undo copy the save made first: the kit as it was opened (a normal exit that
        // drops the editor's model would remove it; the child leaves without doing so).
        const auto copies = undoCopies(tmp);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(reopen(copies[0]).model.samples.size(), 6u);
    }
}

}  // namespace
}  // namespace kv6::test::zem
