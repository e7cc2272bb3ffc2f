// The standalone application's title bar end to end, in process: the real
// processor as the standalone application and its real editor on the virtual
// display. The four buttons are found by name in the component tree and clicked
// with xdotool; the scripted chooser answers with a generated 2 s 48 kHz drum take.
// Load analyses it, Play starts the play word and the blocks advance it, Stop
// (the same button) stops it, Return to zero puts it at 0, and Export writes a WAV that sox
// reads back at the take's rate and channel count. One screenshot goes to
// build/screenshots. The MIDI half: the MIDI page's hook record writes the
// snare lane's file as the page's drag chip will, and python3-mido reads it.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "midi/PlantedTake.h"
#include "support/DrumTake.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/ScriptedChooser.h"
#include "processor/block/DrumTrackRig.h"
#include "runtime/AppDataFolder.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/LibraryPageView.h"
#include "ui/midiview/MidiViewHooks.h"

#include "analysis/map/session/MapSession.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include <X11/Xatom.h>
#include "ui/midiview/XdndTarget.h"

namespace kv6::test {
namespace {

constexpr double kTakeRate = 48000.0;
constexpr int kTakeFrames = 96000;  // 2 s
constexpr int kBlock = 512;

// The first component under `root` with this name, depth first.
juce::Component* findNamed(juce::Component& root, const juce::String& name)
{
    for (auto* child : root.getChildren()) {
        if (child->getName() == name)
            return child;
        if (auto* found = findNamed(*child, name))
            return found;
    }
    return nullptr;
}

// What `sox --i <option>` reads of a file, trimmed; empty when sox failed.
juce::String soxInfo(const char* option, const juce::File& file)
{
    juce::ChildProcess p;
    if (!p.start(juce::StringArray{"sox", "--i", option, file.getFullPathName()}))
        return {};
    const juce::String out = p.readAllProcessOutput();
    p.waitForProcessToFinish(10000);
    return p.getExitCode() == 0 ? out.trim() : juce::String();
}

class StandaloneChromeDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ScriptedChooser* chooser = nullptr;
    juce::File folder, take;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("chrome-e2e");
        folder.deleteRecursively();
        ASSERT_TRUE(folder.getChildFile("Exports").createDirectory());
        take = writeDrumWav(folder.getChildFile("Snare Take 3.wav"), kTakeFrames, 2, kTakeRate);
        ASSERT_TRUE(take.existsAsFile());
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        auto* mode = processor->parameterRoom().parameters.getParameter("input.mode");
        mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));  // Drum: the take is analysed into the map
        processor->prepareToPlay(kTakeRate, kBlock);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }

    standalone::StandaloneWorkflowStatus status() { return workflowStatus(*processor); }
    std::uint64_t word() { return processor->standaloneFeed().word.load(); }
    std::uint32_t position() { return static_cast<std::uint32_t>(word() & block::StandaloneFeed::kPositionMask); }
    bool playing() { return (word() & block::StandaloneFeed::kPlayingBit) != 0; }
    std::uint32_t changes() { return static_cast<std::uint32_t>(word() >> 32); }

    // A press and release at the centre of the named control, as the user clicks it.
    void click(const juce::String& name)
    {
        auto* target = findNamed(*editor, name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isShowing()) << name;
        const auto centre = editor->getLocalArea(target, target->getLocalBounds()).getCentre();
        const juce::String wid(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(centre.x), juce::String(centre.y), "click",
                    "1"});
    }
    // One device block through the processor, as the audio callback runs it.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }
};

TEST_F(StandaloneChromeDisplay, LoadPlayStopReturnToZeroAndExport)
{
    ASSERT_TRUE(editor->isShowing());
    auto& bar = editor->getShell()->titleBar;
    ASSERT_NE(bar.loadAudioButton, nullptr);

    // Load audio file: the chooser asks, answers with the take, the take is analysed.
    chooser->answers.push_back(take);
    click("Load audio file");
    ASSERT_TRUE(pumpUntil([&] { return !chooser->launches.empty(); }, 10000));
    EXPECT_EQ(chooser->launches[0].title, "Load an audio file");
    EXPECT_EQ(editor->getNotice(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return status().fileLoaded && !status().analysisRunning && status().ready; }, 120000));
    EXPECT_EQ(editor->getShell()->viewState.getText("ui.standalone.loadDir"), folder.getFullPathName());
    ASSERT_TRUE(pumpUntil([&] { return bar.exportButton->isEnabled() && bar.playButton->isEnabled(); }, 5000));
    const std::uint32_t loaded = changes();
    EXPECT_EQ(position(), 0u);
    EXPECT_FALSE(playing());

    // Play: the word plays, and each block advances it by the block.
    click("Play");
    ASSERT_TRUE(pumpUntil([&] { return playing(); }, 5000));
    EXPECT_EQ(changes(), loaded + 1);
    for (int i = 0; i < 10; ++i)
        playBlock();
    EXPECT_EQ(position(), 10u * kBlock);
    EXPECT_TRUE(playing());
    EXPECT_EQ(changes(), loaded + 1) << "the blocks never count";
    pumpFor(600);  // the poll shows the playing state
    const juce::File shot = dumpFolder().getChildFile("standalone-chrome-playing.png");
    shot.deleteFile();
    const juce::String wid(static_cast<juce::int64>(
        reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    runCommand({"import", "-window", wid, shot.getFullPathName()});
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(shot).isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("standalone-chrome-playing.png"));
#endif

    // The same button, now Stop, stops where it was; Return to zero puts it at 0.
    EXPECT_EQ(bar.playButton->getName(), "Stop");
    const std::uint32_t stoppedAt = position();
    click("Stop");
    ASSERT_TRUE(pumpUntil([&] { return !playing(); }, 5000));
    EXPECT_EQ(position(), stoppedAt);
    ASSERT_TRUE(pumpUntil([&] { return bar.playButton->getName() == "Play"; }, 5000));
    click("Return to zero");
    ASSERT_TRUE(pumpUntil([&] { return changes() == loaded + 3; }, 5000));
    EXPECT_EQ(position(), 0u);
    EXPECT_FALSE(playing());

    // Export: the chooser proposes the take's name (in the music folder, or at home); the answer
    // "mix.aiff" writes mix.wav, which sox reads at the take's rate and channels.
    const juce::File chosen = folder.getChildFile("Exports").getChildFile("mix.aiff");
    const juce::File written = chosen.withFileExtension("wav");
    chooser->answers.push_back(chosen);
    click("Export");
    ASSERT_TRUE(pumpUntil([&] { return chooser->launches.size() == 2; }, 10000));
    EXPECT_EQ(chooser->launches[1].title, "Export the finished file");
    EXPECT_EQ(chooser->launches[1].start.getFileName(), "Snare Take 3 (Kolvaren).wav");
    ASSERT_TRUE(pumpUntil([&] { return status().exportRunning || written.existsAsFile(); }, 10000))
        << (editor->getNotice() != nullptr ? editor->getNotice()->text : juce::String());
    ASSERT_TRUE(pumpUntil([&] { return !status().exportRunning; }, 120000));
    EXPECT_EQ(editor->getNotice(), nullptr) << "a written file needs no notice";
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_FALSE(chosen.exists());
    EXPECT_EQ(editor->getShell()->viewState.getText("ui.standalone.exportDir"),
              chosen.getParentDirectory().getFullPathName());
    EXPECT_EQ(soxInfo("-r", written), juce::String(static_cast<int>(kTakeRate)));
    EXPECT_EQ(soxInfo("-c", written), "2");
    // The export renders past the take until a second of silence has passed: the
    // take's length plus at most that second and one block.
    const juce::int64 frames = soxInfo("-s", written).getLargeIntValue();
    EXPECT_GE(frames, kTakeFrames);
    EXPECT_LE(frames, kTakeFrames + static_cast<juce::int64>(kTakeRate) + 2 * kBlock);
    // The export puts the word back where it was.
    EXPECT_EQ(position(), 0u);
    EXPECT_FALSE(playing());
}


// What a new user does, in the real window: load a take, see its hits on the TRIGGER
// page, give the lane a kit from the user's kit folder with a click on its empty card,
// play, look at the LIBRARY page's KICK and SNARE groups, then export the finished WAV
// (read back by sox: the kit, not the dry take).
TEST_F(StandaloneChromeDisplay, ANewUserLoadsATakeGivesTheLaneAKitAndExportsTheWav)
{
    ASSERT_TRUE(editor->isShowing());
    const juce::File userKits = zemFilesFolder();
    ASSERT_TRUE(userKits.createDirectory());
    const std::string kit = drumrig::writeKit(userKits.getFullPathName().toStdString());
    ASSERT_FALSE(kit.empty());

    // An 8 s take: a drum hit every half second from 0.1 s.
    const DrumTakeSpec spec{kTakeRate, 8, 4800, 24000, 4800, 500.0f, 90.0f, 94, 0.9f, 0.6f};
    const juce::File drums = writeDrumTake(folder.getChildFile("Groove.wav"), spec);
    ASSERT_TRUE(drums.existsAsFile());
    chooser->answers.push_back(drums);
    click("Load audio file");
    ASSERT_TRUE(pumpUntil([&] { return status().fileLoaded && !status().analysisRunning && status().ready; }, 120000));

    auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    ui::edit::EditView& view = page->view;
    // The page shows the take's waveform and the hits of the lane they landed on by its
    // own refresh: the editor's poll sees the analysis commit. Only the page's state is
    // read here, since asking the model for hits would itself refresh the page.
    auto& detail = view.detailLane.state;
    ASSERT_TRUE(pumpUntil([&] { return !detail.peaks.rowA.empty() && !detail.hits.empty(); }, 20000))
        << detail.peaks.rowA.size() << " peak rows and " << detail.hits.size() << " hits shown";
    const int lane = view.model.selectedLane;
    const std::size_t shown = view.model.hitsOf(lane).size();
    EXPECT_GE(shown, 14u);
    EXPECT_LE(shown, 17u);
    pumpFor(200);
    EXPECT_EQ(detail.hits.size(), shown);

    // The lane has no kit yet: a click on its card opens the chooser in the kit folder.
    ASSERT_TRUE(view.zemCard->zemInfo.missing);
    chooser->answers.push_back(juce::File(kit));
    const auto centre = editor->getLocalArea(view.zemCard.get(), view.zemCard->getLocalBounds()).getCentre();
    const juce::String wid(static_cast<juce::int64>(
        reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(centre.x), juce::String(centre.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return chooser->launches.size() == 2; }, 10000));
    EXPECT_EQ(chooser->launches[1].title, "Choose a zem");
    EXPECT_EQ(chooser->launches[1].start, userKits);
    ASSERT_TRUE(pumpUntil([&] { return !editor->userLoadInFlight(lane); }, 20000));
    EXPECT_EQ(editor->getNotice(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !view.zemCard->zemInfo.missing; }, 10000)) << "the card shows the lane's new kit";

    // Play runs the take through the lane's kit, and the page's playhead leaves column 0.
    click("Play");
    ASSERT_TRUE(pumpUntil([&] { return playing(); }, 5000));
    const auto column = [&] { return detail.playheadColumn(detail.lastReported).value_or(-1); };
    const int startColumn = column();
    for (int i = 0; i < 40; ++i)
        playBlock();
    ASSERT_TRUE(pumpUntil([&] { return detail.lastReported > 0 && column() > std::max(startColumn, 0); }, 5000))
        << "playhead " << detail.lastReported << " at column " << column() << " while the take plays at "
        << position();
    auto& bar = editor->getShell()->titleBar;
    ASSERT_TRUE(pumpUntil([&] { return bar.playButton->getName() == "Stop"; }, 5000));
    click("Stop");
    ASSERT_TRUE(pumpUntil([&] { return !playing(); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return bar.playButton->getName() == "Play"; }, 5000));
    // The stop's map step takes the lane up again; whatever it runs must leave the
    // lane's hits in place (a pass in the kit's classifier mode once emptied it).
    // The device runs on after the stop: its blocks tell the poll the transport stopped.
    const map::MapSession& session = *processor->mapSession();
    for (int i = 0; i < 8; ++i)
        playBlock();
    ASSERT_TRUE(pumpUntil([&] { return session.wasPlaying == 0 && session.currentJob[static_cast<std::size_t>(lane)] == nullptr; }, 60000))
        << "playing " << int(session.wasPlaying) << ", a job " << (session.currentJob[static_cast<std::size_t>(lane)] != nullptr)
        << ", runs " << session.laneStats[static_cast<std::size_t>(lane)].runsStarted << ", refused "
        << session.laneStats[static_cast<std::size_t>(lane)].refused;
    pumpFor(300);
    EXPECT_EQ(session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.size(), shown) << "the stop emptied the lane";
    const juce::File shot = dumpFolder().getChildFile("new-user-kit-on-lane.png");
    shot.deleteFile();
    runCommand({"import", "-window", wid, shot.getFullPathName()});
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("new-user-kit-on-lane.png"));
#endif

    // On the LIBRARY page the drum group selector is clicked to KICK, then back to SNARE,
    // as a user looks at the other group's kits: the lane keeps its kit, and the hit
    // editor its lane (in Drum mode another lane would take the take over).
    auto& tabs = editor->getShell()->viewBar.tabs;
    const auto tabBox = editor->getLocalArea(&tabs, tabs.getLocalBounds());
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(tabBox.getX() + tabs.tabWidth() * 3 + tabs.tabWidth() / 2),
                juce::String(tabBox.getCentreY()), "click", "1"});
    auto* library = editor->libraryPageView();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return library->isShowing() && library->categoryGroup.isShowing(); }, 5000));
    for (const int group : {0, 1}) {
        auto& selector = library->categoryGroup;
        const auto at = editor->getLocalArea(&selector, selector.segmentX(group)).getCentre();
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y), "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return selector.selected == group; }, 5000)) << group;
        pumpFor(300);  // the editor's ticks
    }
    EXPECT_EQ(view.model.selectedLane, lane);
    EXPECT_EQ(processor->focusLane(), lane);
    EXPECT_FALSE(view.zemCard->zemInfo.missing) << "the lane lost its kit";

    // The finished WAV: sox reads it at the take's rate, and it is not silent.
    const juce::File written = folder.getChildFile("Exports").getChildFile("finished.wav");
    chooser->answers.push_back(written);
    click("Export");
    ASSERT_TRUE(pumpUntil([&] { return chooser->launches.size() == 3; }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return status().exportRunning || written.existsAsFile(); }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return !status().exportRunning; }, 120000));
    EXPECT_EQ(editor->getNotice(), nullptr);
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_EQ(soxInfo("-r", written), juce::String(static_cast<int>(kTakeRate)));
    juce::ChildProcess stat;
    ASSERT_TRUE(stat.start(juce::StringArray{"sox", written.getFullPathName(), "-n", "stat"}, juce::ChildProcess::wantStdErr));
    const juce::String statText = stat.readAllProcessOutput();
    stat.waitForProcessToFinish(10000);
    const double peak = statText.fromFirstOccurrenceOf("Maximum amplitude:", false, false).trim().getDoubleValue();
    EXPECT_GT(peak, 0.01) << statText;
    // And it is the kit playing, not the dry take: the take subtracted leaves a signal.
    juce::ChildProcess diff;
    ASSERT_TRUE(diff.start(juce::StringArray{"sox", "-m", "-v", "1", written.getFullPathName(), "-v", "-1",
                                             drums.getFullPathName(), "-n", "stat"},
                           juce::ChildProcess::wantStdErr));
    const juce::String diffText = diff.readAllProcessOutput();
    diff.waitForProcessToFinish(10000);
    const double left = diffText.fromFirstOccurrenceOf("Maximum amplitude:", false, false).trim().getDoubleValue();
    EXPECT_GT(left, 0.01) << "the export is the dry take\n" << diffText;

    // The lane's hits as MIDI, as the page's drag chip asks for them: one note per hit the page shows.
    auto* midiPage = dynamic_cast<ui::midiview::MidiView*>(editor->getShell()->workspace.midiView.get());
    ASSERT_NE(midiPage, nullptr);
    // The lane's analysis is rebuilt by the poll after the export's render: the chip offers a
    // drag once it has hits again.
    // The rebuild runs on the analysis worker: on a loaded machine it takes seconds.
    ASSERT_TRUE(pumpUntil([&] { return midiPage->hooks().hasExportableHits(); }, 60000));
    const juce::File midi = midiPage->hooks().midiDragFile(lane);
    ASSERT_TRUE(midi.existsAsFile());
    const Reading notes = readWithMido(midi.getFullPathName().toStdString());
    ASSERT_TRUE(notes.ok) << joined(notes);
    EXPECT_EQ(linesStarting(notes, "note_on").size(), view.model.hitsOf(lane).size()) << joined(notes);
}

// The MIDI half of a new user's first take: the take of planted snares is loaded
// through the title bar's chooser, and on the MIDI page the snare lane's chip is
// dragged with xdotool, through JUCE's XDND drag, onto a drop target beside the
// window. python3-mido reads the dropped file: one note per planted hit on the note
// map's snare note at the committed hit's tick (120 bpm, the standalone tempo),
// with velocities in the order of the planted gains. The kick lane has none: no file.
TEST_F(StandaloneChromeDisplay, ANewUserLoadsATakeAndGetsTheSnareLanesHitsAsMidi)
{
    ASSERT_TRUE(editor->isShowing());
    auto* midiPage = dynamic_cast<ui::midiview::MidiView*>(editor->getShell()->workspace.midiView.get());
    ASSERT_NE(midiPage, nullptr);
    EXPECT_TRUE(midiPage->tempoLabelShown()) << "the standalone application sets its own tempo";
    const ui::midiview::MidiView::Hooks& hooks = midiPage->hooks();
    ASSERT_TRUE(hooks.midiDragFile && hooks.hasExportableHits && hooks.setTempo);
    EXPECT_FALSE(hooks.hasExportableHits());

    const std::vector<PlantedHit> planted = plantedSnares();
    const juce::File snares = folder.getChildFile("Snare Take 4.wav");
    ASSERT_TRUE(writePlantedTake(snares, planted));
    chooser->answers.push_back(snares);
    click("Load audio file");
    ASSERT_TRUE(pumpUntil([&] { return status().fileLoaded && !status().analysisRunning && status().ready; }, 120000));
    ASSERT_TRUE(pumpUntil([&] { return hooks.hasExportableHits(); }, 20000));

    const std::vector<std::int64_t> starts = committedStarts(processor->sharedServices().trackMap.mapStates[0], 1);
    ASSERT_NO_FATAL_FAILURE(expectCommittedNearPlanted(starts, planted));
    editor->getShell()->selectLane(1);
    editor->getShell()->switchTab(2);
    pumpFor(300);
    ASSERT_TRUE(midiPage->isShowing());
    ASSERT_EQ(midiPage->dragChip.state, ui::midiview::MidiDragChip::State::Ready);
    const auto chip = midiPage->dragChip.getScreenBounds();
    XdndTarget track({chip.getRight() + 400, 100, 300, 300});
    ASSERT_TRUE(track.ok()) << "the drop target found no X display";
    pumpFor(200);
    ASSERT_TRUE(track.dragOnto(chip.getCentre(), {chip.getRight() + 450, 200})) << "no XDND drop: " << track.report();
    ASSERT_EQ(track.dropped.size(), 1);
    const juce::File snare(track.dropped[0]);
    EXPECT_EQ(snare.getFileName(), "Snare.mid");
    expectPlantedNotes(snare.getFullPathName().toStdString(), starts, planted, "SNARE", 38, 10);
    EXPECT_EQ(hooks.midiDragFile(0), juce::File());
}

}  // namespace
}  // namespace kv6::test
