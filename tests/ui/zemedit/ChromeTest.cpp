// The overlay's chrome: captions, names, tooltips and SHARE by mode, and the filter
// strips' actions (a picked filter, a drag that reorders, one undo step); closing with
// unsaved edits (Save through the location chooser, Discard, Cancel) and the hooks after
// a save in their order; RESET, NEW and SHARE, and no undo left over a replaced model; the
// save dialog's layout and names; on the real overlay over kits the tests write (no display).
#include "OverlayFixture.h"
#include "ui/zemedit/hits/AddSamples.h"

#include "format/Reader.h"
#include "support/MessagePump.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

class Chrome : public WidgetTest {};

KitSpec threeArticulations()
{
    KitSpec spec = spreadKit(0);
    spec.articulations = {articulation(1, std::string("A")), articulation(2, std::string("B")),
                          articulation(3, std::string("C"))};
    for (std::uint64_t a = 1; a <= 3; ++a) {
        KitSample s;
        s.articulation = a;
        spec.samples.push_back(s);
    }
    return spec;
}

TEST_F(Chrome, CaptionsTooltipsAndShareByMode)
{
    struct Case {
        bool maker, share;
        const char *newText, *addText, *addTip, *saveTip;
        bool shareVisible;
    };
    const char* liveAdd = "Extract hits live from the track, or from an audio file";
    const char* makerAdd = "Import audio into the selected room channel and articulation";
    const char* liveSave = "Write this zem - Zem 6, FLAC inside";
    const char* makerSave = "Write and verify a Kolvaren 6 zem, preserving native sample rate and stereo audio";
    const Case cases[] = {
        {false, true, "NEW", "ADD FROM AUDIO", liveAdd, liveSave, true},
        {false, false, "NEW", "ADD FROM AUDIO", liveAdd, liveSave, false},
        {true, true, "NEW ZEM", "IMPORT SAMPLES", makerAdd, makerSave, false},
    };
    const std::string path = writeZemKit(spreadKit(4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newText + std::string(c.share ? " share" : ""));
        ZemEditDeps d = depsFor(path, c.maker);
        if (c.share)
            d.shareKit = [](const std::string&) {};
        auto o = openOverlay(std::move(d));
        EXPECT_EQ(o->newButton.getButtonText(), c.newText);
        EXPECT_EQ(o->addAudioButton.getButtonText(), c.addText);
        EXPECT_EQ(o->addAudioButton.getTooltip(), c.addTip);
        EXPECT_EQ(o->saveButton.getTooltip(), c.saveTip);
        EXPECT_TRUE(o->addAudioButton.isEnabled());
        if (c.maker) {
            EXPECT_EQ(o->newButton.getName(), "NEW ZEM");
            EXPECT_EQ(o->addAudioButton.getTitle(), "IMPORT SAMPLES");
        }
        EXPECT_EQ(o->shareButton.isVisible(), c.shareVisible);
        EXPECT_EQ(o->shareButton.getParentComponent(), o.get());
        EXPECT_EQ(o->shareButton.getTooltip(), "");
        EXPECT_EQ(o->closeButton.getTooltip(), "");
        EXPECT_EQ(o->autoSortButton.getTooltip(),
                  "Sort by recorded attack strength within each articulation; preserve manual placements");
        EXPECT_EQ(o->newButton.getTooltip(), "Start an empty zem");
        EXPECT_EQ(o->resetButton.getTooltip(), "Discard every edit and reload the zem as it was opened");
        EXPECT_EQ(o->levelsButton.getTooltip(), "Room channel default levels");
        EXPECT_EQ(o->roomChannelStrip.getTooltip(),
                  "Click to filter; drag to reorder; right-click to delete a room channel");
        EXPECT_EQ(o->articulationStrip.getTooltip(),
                  "Click to filter; drag to reorder; right-click to delete an articulation");
        EXPECT_EQ(o->articulationNameEditor.getJustificationType().getFlags(), juce::Justification::centredLeft);
        EXPECT_EQ(o->drumTypeHeading.getText(), "DRUM TYPE");
        EXPECT_EQ(o->drumTypeChip.getNumItems(), 6);
        EXPECT_EQ(o->drumTypeChip.getItemText(2), "HI-HAT");
        EXPECT_EQ(o->drumTypeChip.getItemId(5), 6);
    }
}

TEST_F(Chrome, StripFilterAndReorderActions)
{
    auto o = openOverlay(depsFor(writeZemKit(threeArticulations())));
    auto& m = o->viewModel.model;
    ASSERT_EQ(o->articulationStrip.labels, (juce::StringArray{"ALL", "A", "B", "C", "+"}));
    o->articulationStrip.onSelect(2);
    EXPECT_EQ(m.articulationFilter, 1);
    EXPECT_EQ(o->articulationStrip.selected, 2);
    o->articulationStrip.onSelect(0);
    EXPECT_EQ(m.articulationFilter, -1);
    o->articulationStrip.onReorder(0, 2);  // A behind C
    EXPECT_EQ(o->articulationStrip.labels, (juce::StringArray{"ALL", "B", "C", "A", "+"}));
    ASSERT_TRUE(o->history.canUndo());
    EXPECT_EQ(o->history.getUndoDescription(), "Reorder articulations");
    o->history.undo();
    // The overlay refreshes on the history's change message.
    EXPECT_TRUE(pumpUntil([&] { return o->articulationStrip.labels == juce::StringArray{"ALL", "A", "B", "C", "+"}; }));
    o->articulationStrip.onReorder(1, 1);  // in place: nothing
    o->articulationStrip.onReorder(0, 3);  // past the rows: nothing
    EXPECT_TRUE(o->history.canRedo());
}

TEST_F(Chrome, ThreeHundredArticulationsInAStrip)
{
    KitSpec spec = spreadKit(0);
    spec.articulations.clear();
    for (std::uint64_t a = 1; a <= 300; ++a) {
        spec.articulations.push_back(articulation(a, "Art " + std::to_string(a)));
        KitSample s;
        s.articulation = a;
        spec.samples.push_back(s);
    }
    auto o = openOverlay(depsFor(writeZemKit(spec)), 1480, 920);
    auto& strip = o->articulationStrip;
    ASSERT_EQ(strip.labels.size(), 302);
    strip.setSize(600, 26);
    EXPECT_EQ(strip.squeeze(), 7);
    for (int i = 0; i < strip.labels.size(); ++i)
        EXPECT_GE(strip.segmentX(i).getWidth(), 0);
    o->articulationStrip.onSelect(301);  // "+": one articulation added, not selected
    ASSERT_EQ(o->viewModel.model.articulations.size(), 301u);
    EXPECT_EQ(o->viewModel.model.articulations.back().name, "Articulation 301");
    EXPECT_EQ(o->viewModel.model.articulationFilter, -1);
    o->articulationStrip.onSelect(300);
    EXPECT_EQ(o->viewModel.model.articulationFilter, 299);
    const auto ops = record(strip);
    EXPECT_FALSE(ops.ops.empty());
}

}  // namespace
}  // namespace kv6::test::zem

namespace kv6::test::zem {
namespace {

TEST_F(Chrome, NoticesGoThroughTheDialogSeam)
{
    std::vector<juce::MessageBoxOptions> shown;
    std::vector<int> answers;
    ZemEditDeps d = depsFor(writeZemKit(spreadKit(2)));
    d.showNotice = [&](const juce::MessageBoxOptions& options, std::function<void(int)> reply) {
        shown.push_back(options);
        reply(options.getNumButtons() == 3 ? 2 : 0);
    };
    auto o = openOverlay(std::move(d));
    o->duplicates = {"kick.wav"};
    o->showDuplicateNotice();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].getTitle(), "Already in this ZEM");
    EXPECT_EQ(shown[0].getNumButtons(), 1);
    EXPECT_EQ(shown[0].getButtonText(0), "OK");
    EXPECT_EQ(shown[0].getAssociatedComponent(), o.get());
    o->ask(juce::MessageBoxOptions().withTitle("Q").withButton("Save").withButton("Discard").withButton("Cancel"),
           [&](int r) { answers.push_back(r); });
    EXPECT_EQ(answers, std::vector<int>{2});
}


// The overlay on a kit with every hook logged; resumed: unsaved work taken up again
// without a save location, which SAVE asks the chooser for.
struct CloseRun {
    std::vector<std::string> log;
    std::vector<juce::String> notices;
    std::vector<int> answers;  // the next notices' answers, in turn
    std::string chosen;        // the chooser's answer
    std::unique_ptr<TestOverlay> overlay;

    CloseRun(const std::string& kit, bool resumed)
    {
        ZemEditDeps d = depsFor(kit);
        d.resumed = resumed;
        d.userZemsFolder = juce::File(kit).getParentDirectory().getFullPathName().toStdString();
        d.unsavedFolder = juce::File(kit).getSiblingFile("Unsaved").getFullPathName().toStdString();
        d.showNotice = [this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            notices.push_back(o.getTitle() + ": " + o.getMessage());
            const int answer = answers.empty() ? 0 : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            done(answer);
        };
        d.chooseSavePath = [this](const std::string& folder, const std::string& name,
                                  std::function<void(const std::string&)> done) {
            log.push_back("choose " + folder + " " + name);
            done(chosen);
        };
        d.storeSaveDir = [this](const std::string& f) { log.push_back("storeSaveDir " + f); };
        d.kitSavedAs = [this](const std::string& a, const std::string& b) { log.push_back("kitSavedAs " + a + " " + b); };
        d.kitSavedInPlace = [this](const std::string& a, const std::string& b) {
            log.push_back("kitSavedInPlace " + a + " " + b);
        };
        d.kitFileWritten = [this](const std::string& f) { log.push_back("kitFileWritten " + f); };
        d.discardSnapshots = [this](const std::string& k) { log.push_back("discardSnapshots " + k); };
        d.onClose = [this] { log.push_back("close"); };
        d.shareKit = [this](const std::string& path) { log.push_back("share " + path); };
        overlay = openOverlay(std::move(d));
    }
};

// A save that added a room sample no direct sample's name fits tells so once it wrote.
TEST_F(Chrome, ASaveLeavingARoomSampleUnpairedSaysWhich)
{
    const std::string kit = writeZemKit(roomPairKit());
    CloseRun run(kit, false);
    auto& vm = run.overlay->viewModel;
    std::vector<float> hit(4800);
    for (std::size_t i = 0; i < hit.size(); ++i)
        hit[i] = 0.5f * std::exp(-static_cast<float>(i) / 600.0f) * std::sin(0.07f * static_cast<float>(i));
    // Layer 1 is room channel A.
    ASSERT_NE(logic::addSampleFromPcm(vm, "Yak Room.wav", hit, 1, 48000, 1, 1.0, 0, logic::HitStrength{}), 0u);
    run.overlay->saveInPlace("", {});
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_TRUE(run.notices[0].startsWith("Match room samples: The zem was saved. This room sample doesn't play yet"))
        << run.notices[0];
    EXPECT_TRUE(run.notices[0].contains("Yak Room.wav")) << run.notices[0];
    EXPECT_EQ(run.log.back(), "discardSnapshots " + logic::makeHexId(kit, vm.model.kitName));
}

TEST_F(Chrome, ClosingWithUnsavedEditsSavesDiscardsOrStays)
{
    const std::string kit = writeZemKit(spreadKit(4));
    const juce::File dir = juce::File(kit).getParentDirectory();
    const std::string d = dir.getFullPathName().toStdString();
    juce::MemoryBlock original;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(original));
    const std::string question =
        "Unsaved changes: The loaded zem has unsaved changes. Save them before closing the editor?";

    {
        // Nothing unsaved: closes at once.
        CloseRun run(kit, false);
        run.overlay->doClose();
        EXPECT_EQ(run.log, std::vector<std::string>{"close"});
        EXPECT_TRUE(run.notices.empty());
    }
    {
        // Cancel stays; Discard ends the session (the key of the kit's path) and closes;
        // the file is untouched.
        CloseRun run(kit, false);
        auto& vm = run.overlay->viewModel;
        ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, 3));
        const std::string key = logic::makeHexId(kit, vm.model.kitName);
        run.answers = {0};
        run.overlay->doClose();
        EXPECT_TRUE(run.log.empty());
        run.answers = {2};
        run.overlay->doClose();
        EXPECT_EQ(run.log, (std::vector<std::string>{"discardSnapshots " + key, "close"}));
        EXPECT_EQ(run.notices, (std::vector<juce::String>{question, question}));
        juce::MemoryBlock after;
        ASSERT_TRUE(juce::File(kit).loadFileAsData(after));
        EXPECT_TRUE(after == original);
    }
    {
        // Save: the chooser's folder inside "Unsaved" is refused, a cancel does nothing, and
        // neither closes; then "Saved Kit" (no extension) is written as Saved Kit.zem and
        // the hooks follow in their order before the close.
        // Taken up again, the work's key is that of its new-kit target in the user's folder.
        CloseRun run(kit, true);
        auto& vm = run.overlay->viewModel;
        ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, 3));
        ASSERT_EQ(run.overlay->currentZemPath(), d + "/" + vm.model.kitName + ".zem");
        const std::string key = logic::makeHexId(d + "/" + vm.model.kitName + ".zem", vm.model.kitName);
        const std::string name = vm.model.kitName.empty() ? "Untitled" : vm.model.kitName;
        run.chosen = run.overlay->deps.unsavedFolder + "/Kit.zem";
        run.answers = {1, 0};
        run.overlay->doClose();
        run.chosen.clear();
        run.answers = {1};
        run.overlay->doClose();
        const std::string ask = "choose " + d + " " + name + ".zem";
        EXPECT_EQ(run.log, (std::vector<std::string>{ask, ask}));
        ASSERT_EQ(run.notices.size(), 3u);
        EXPECT_EQ(run.notices[1], "Save zem: That folder holds unsaved work. Choose a folder in your zem library.");
        // A file directly in the root folder: the save fails with the general notice.
        run.log.clear();
        run.notices.clear();
        run.chosen = "/Kit";
        run.answers = {1, 0};
        run.overlay->doClose();
        EXPECT_EQ(run.log, std::vector<std::string>{ask});
        ASSERT_EQ(run.notices.size(), 2u);
        EXPECT_EQ(run.notices[1],
                  "Cannot save the ZEM: The ZEM could not be saved. The file on disk was not changed. (Error 455)");
        EXPECT_FALSE(juce::File("/Kit.zem").exists());
        run.log.clear();
        run.chosen = d + "/Saved Kit";
        run.answers = {1};
        run.overlay->doClose();
        const std::string saved = d + "/Saved Kit.zem";
        EXPECT_EQ(run.log, (std::vector<std::string>{ask, "storeSaveDir " + d,
                                                     "kitSavedAs  " + saved, "kitFileWritten " + saved,
                                                     "discardSnapshots " + key, "close"}));
        EXPECT_EQ(vm.model.editCount, vm.model.savedCount);
        auto file = fmt::Zem6File::open(saved);
        ASSERT_TRUE(file.ok()) << file.message();
        EXPECT_EQ(file->model.samples.size(), 4u);
        EXPECT_EQ(file->model.mtad.authoring_tool, std::optional<std::string>("Kolvaren 6 editor"));
        juce::MemoryBlock after;
        ASSERT_TRUE(juce::File(kit).loadFileAsData(after));
        EXPECT_TRUE(after == original);
        EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, true, "*.kv6tmp").size(), 0);
    }
    {
        // Without samples SAVE only says so: no chooser, nothing written.
        CloseRun run(kit, true);
        auto& vm = run.overlay->viewModel;
        std::vector<std::uint64_t> all;
        for (const auto& s : vm.model.samples)
            all.push_back(s.uid);
        ASSERT_TRUE(vm.removeSamples(all));
        run.answers = {1};
        run.overlay->doClose();
        EXPECT_TRUE(run.log.empty());
        ASSERT_EQ(run.notices.size(), 2u);
        EXPECT_EQ(run.notices[1], "Cannot save the ZEM: This ZEM has no samples. Add a sample, then save it. (Error 455)");
    }
}


TEST_F(Chrome, SaveDialogContentLayoutAndToggles)
{
    ZemEditOverlay::SaveDialogContent both(true, "Kick_2");
    EXPECT_EQ(both.getBounds(), juce::Rectangle<int>(0, 0, 360, 92));
    EXPECT_EQ(both.overwriteToggle.getBounds(), juce::Rectangle<int>(0, 0, 360, 26));
    EXPECT_EQ(both.saveAsToggle.getBounds(), juce::Rectangle<int>(0, 32, 92, 28));
    EXPECT_EQ(both.nameEditor.getBounds(), juce::Rectangle<int>(92, 34, 268, 24));
    EXPECT_EQ(both.overwriteToggle.getButtonText(), "Overwrite existing zem");
    EXPECT_EQ(both.saveAsToggle.getButtonText(), "Save as:");
    EXPECT_TRUE(both.overwriteToggle.isEnabled());
    EXPECT_TRUE(both.overwriteToggle.getToggleState());
    EXPECT_FALSE(both.saveAsToggle.getToggleState());
    EXPECT_EQ(both.nameEditor.getText(), "Kick_2");
    // Typing a name switches to "Save as:" (the editor tells of a change on a message).
    both.nameEditor.insertTextAtCaret("x");
    pumpFor(50);
    EXPECT_TRUE(both.saveAsToggle.getToggleState());
    EXPECT_FALSE(both.overwriteToggle.getToggleState());

    // What the typed name saves as.
    const struct {
        const char* typed;
        const char* saved;
    } names[] = {{"Snare Top.ZEM", "Snare Top"}, {"  Kick_2  ", "Kick_2"}, {"   ", ""}, {"a:b/c", "abc"},
                 {".zem", ""}, {"Kit.zem.zem", "Kit.zem"}};
    for (const auto& n : names)
        EXPECT_EQ(ZemEditOverlay::savedNameOf(n.typed), n.saved) << n.typed;

    ZemEditOverlay::SaveDialogContent copyOnly(false, "Untitled");
    EXPECT_FALSE(copyOnly.overwriteToggle.isEnabled());
    EXPECT_TRUE(copyOnly.saveAsToggle.getToggleState());
    // Squeezed, nothing goes negative.
    copyOnly.setSize(50, 20);
    EXPECT_EQ(copyOnly.overwriteToggle.getBounds(), juce::Rectangle<int>(0, 0, 50, 20));
    EXPECT_EQ(copyOnly.nameEditor.getWidth(), 0);
    EXPECT_EQ(copyOnly.nameEditor.getHeight(), 0);
}


TEST_F(Chrome, ResetNewAndShareLeaveNoStaleUndo)
{
    const std::string kit = writeZemKit(spreadKit(4));
    {
        // NEW without edits starts over at once and ends no session; SHARE then asks first.
        CloseRun run(kit, false);
        auto& o = *run.overlay;
        o.doNew();
        EXPECT_TRUE(run.log.empty());
        EXPECT_TRUE(run.notices.empty());
        EXPECT_TRUE(o.viewModel.model.sampleIndex.empty());
        EXPECT_FALSE(o.history.canUndo());
        o.doShare();
        EXPECT_EQ(run.notices, std::vector<juce::String>{"Share to Community: The ZEM is shared as it is saved. Save it first?"});
        EXPECT_TRUE(run.log.empty());
    }
    {
        // A clean kit with a file is shared as it is, without a question.
        CloseRun run(kit, false);
        run.overlay->doShare();
        EXPECT_EQ(run.log, std::vector<std::string>{"share " + kit});
        EXPECT_TRUE(run.notices.empty());
    }
    {
        // RESET after an edit ends the session and reloads the kit; Ctrl+Z then has nothing
        // to take back (the history's steps belonged to the model that went).
        CloseRun run(kit, false);
        auto& o = *run.overlay;
        auto& m = o.viewModel.model;
        const std::uint64_t uid = m.samples[0].uid;
        const std::int32_t band = m.bandPosition(m.samples[0].bandId);
        const std::string key = logic::makeHexId(kit, m.kitName);
        ASSERT_TRUE(o.viewModel.moveSamples({uid}, 3));
        ASSERT_TRUE(o.history.canUndo());
        run.answers = {1};
        o.doReset();
        EXPECT_EQ(run.log, std::vector<std::string>{"discardSnapshots " + key});
        EXPECT_FALSE(o.history.canUndo());
        EXPECT_FALSE(o.history.undo());
        ASSERT_NE(m.findSample(uid), nullptr);
        EXPECT_EQ(m.bandPosition(m.findSample(uid)->bandId), band);
        EXPECT_EQ(m.editCount, m.savedCount);

        // NEW after an edit, answered Discard: the same, on a new kit.
        run.log.clear();
        ASSERT_TRUE(o.viewModel.moveSamples({uid}, 3));
        run.answers = {2};
        o.doNew();
        EXPECT_EQ(run.log, std::vector<std::string>{"discardSnapshots " + key});
        EXPECT_TRUE(m.sampleIndex.empty());
        EXPECT_FALSE(o.history.undo());
        EXPECT_TRUE(m.sampleIndex.empty());
    }
    {
        // The lane's kit replaced while the editor is open: the history goes with the model.
        CloseRun run(kit, false);
        auto& o = *run.overlay;
        ASSERT_TRUE(o.viewModel.moveSamples({o.viewModel.model.samples[0].uid}, 3));
        ASSERT_TRUE(o.history.canUndo());
        o.reloadKit();
        EXPECT_FALSE(o.history.canUndo());
    }
}

}  // namespace
}  // namespace kv6::test::zem
