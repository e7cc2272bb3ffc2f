// The MIDI drag of a take the standalone application loaded, end to end: a
// stereo take of snares at known frames and gains is loaded in Drum mode and
// analysed into the committed map, and the MIDI page's hook record writes the
// input lane's file, which python3-mido reads back hit by hit, at 120 bpm and
// again after a tempo change. A lane without hits gets no file. A kit loaded on the last lane takes the input lane there
// with its hits, and that lane's file follows.
#include "midi/PlantedTake.h"
#include "processor/block/ClickKit.h"
#include "support/MessagePump.h"
#include "ui/editor/hooks/MidiPageHooks.h"

#include <filesystem>

namespace kv6 {
namespace {

namespace fs = std::filesystem;
using kv6::test::PlantedHit;

class MidiExportStandalone : public kv6::test::ProcessorFixture {
protected:
    juce::File dir{kv6::test::makeTempDir("midi-standalone")};
    std::vector<PlantedHit> hits = kv6::test::plantedSnares();
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    ui::midiview::MidiView::Hooks hooks;

    // A standalone processor in Drum mode, prepared as the file workflow is (the
    // wrapper's rate details never set), with the take loaded and its hits committed.
    void loadTake(int frames = kv6::test::kPlantedFrames)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const juce::File take = dir.getChildFile("Snare Take.wav");
        ASSERT_TRUE(kv6::test::writePlantedTake(take, hits, frames));
        p = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p, "input.mode", 1.0f);
        p->prepareToPlay(drumrig::kRate, 256);
        editorhooks::fillProcessorHooks(hooks, *p);
        standalone::StandaloneWorkflow& room = p->standaloneWorkflow();
        ASSERT_EQ(p->standaloneLoadFile(take), "");
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return room.sfMapCommitted && !room.sfAnalysisRunning; }, 60000));
        // The lanes take the committed hits with the engine rebuild the poll runs.
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return hooks.hasExportableHits(); }, 20000));
    }

    // The lane's file as the drag chip asks for it, named and placed as the writer does.
    juce::File drag(int lane) { return hooks.midiDragFile(lane); }
};

TEST_F(MidiExportStandalone, TheInputLanesHitsAreDraggedOutAtTheirTicks)
{
    ASSERT_NO_FATAL_FAILURE(loadTake());
    const int input = Access::preparation(*p).inputMode.inputLane;
    ASSERT_EQ(input, 1) << "a new processor listens on the snare lane";
    const std::vector<std::int64_t> starts = kv6::test::committedStarts(Access::services(*p).trackMap.mapStates[0], 1);
    ASSERT_NO_FATAL_FAILURE(kv6::test::expectCommittedNearPlanted(starts, hits));

    const juce::File snare = drag(1);
    ASSERT_TRUE(snare.existsAsFile());
    EXPECT_EQ(snare.getFileName(), "Snare.mid");
    kv6::test::expectPlantedNotes(snare.getFullPathName().toStdString(), starts, hits, "SNARE", 38, 10);
    // Unchanged, a second drag hands out the same file; in Drum mode the chip
    // never reuses one without asking.
    EXPECT_EQ(drag(1), snare);
    EXPECT_FALSE(hooks.midiDragFileCurrent());

    // The lanes without hits: no file, and the last file stays the one handed out.
    const std::string instance = Access::services(*p).midiExportCache.instanceId;
    for (const int lane : {0, 2, 5}) {
        SCOPED_TRACE(lane);
        EXPECT_EQ(drag(lane), juce::File());
        EXPECT_EQ(p->midiDragFile(lane), "");
        EXPECT_EQ(p->midiExportRoom().anchor, midi::MidiExportAnchor{});
    }
    EXPECT_EQ(Access::services(*p).midiExportCache.lastPath, snare.getFullPathName().toStdString());
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(snare.getFullPathName().toStdString()).parent_path().parent_path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "only " << instance << "'s snare file was written";
    EXPECT_TRUE(hooks.hasExportableHits());

    // A second drag after a tempo change: a new file, its notes on the new tempo's ticks.
    editorhooks::writeStandaloneTempo(*p, 90.0);
    const juce::File slower = drag(1);
    ASSERT_TRUE(slower.existsAsFile());
    EXPECT_NE(slower, snare);
    kv6::test::expectPlantedNotes(slower.getFullPathName().toStdString(), starts, hits, "SNARE", 38, 10, 90.0);
}

TEST_F(MidiExportStandalone, AKitOnTheLastLaneTakesTheHitsAndItsFile)
{
    ASSERT_NO_FATAL_FAILURE(loadTake());
    // The input lane has no kit: a kit loaded on lane 5 takes the input lane and its hits there.
    clickkit::loadIntoLane(*p, 5, drumrig::writeKit(dir.getFullPathName().toStdString()));
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return Access::preparation(*p).inputMode.inputLane == 5; }, 20000));
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return drag(5).existsAsFile(); }, 20000));
    const juce::File crash = drag(5);
    EXPECT_EQ(crash.getFileName(), "Crash.mid");
    const std::vector<std::int64_t> starts = kv6::test::committedStarts(Access::services(*p).trackMap.mapStates[0], 5);
    ASSERT_NO_FATAL_FAILURE(kv6::test::expectCommittedNearPlanted(starts, hits));
    kv6::test::expectPlantedNotes(crash.getFullPathName().toStdString(), starts, hits, "CRASH", 49, 10);
    EXPECT_EQ(drag(1), juce::File()) << "the snare lane's hits went with the input lane";
}

// A 30 s take whose snare lane gets its kit after the load: the kit's
// hand-over classifies its first ten seconds, the re-analysis the rest, and the
// lane's file has a note for every hit, those just before and after 10 s and
// the last one too.
TEST_F(MidiExportStandalone, AKitChosenAfterALongTakeWritesEveryHit)
{
    constexpr int kFrames = 30 * 48000;
    hits.clear();
    const float gains[] = {0.45f, 0.9f, 0.6f, 0.75f};
    for (std::int64_t at = 12000; at < kFrames - 40000; at += 24011) {
        // 9.95 s and 10.35 s in place of the two around 10 s
        const std::int64_t frame = at == 468209 ? 477611 : at == 492220 ? 496831 : at;
        hits.push_back({frame, gains[hits.size() % 4]});
    }
    hits.push_back({kFrames - 30000, 0.6f});
    ASSERT_NO_FATAL_FAILURE(loadTake(kFrames));
    clickkit::loadIntoLane(*p, 1, drumrig::writeKit(dir.getFullPathName().toStdString()));
    const map::MapSession& session = Access::services(*p).trackMap;
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return session.reanalysisRunning == 0; }, 60000));
    const std::vector<std::int64_t> starts = kv6::test::committedStarts(session.mapStates[0], 1);
    ASSERT_NO_FATAL_FAILURE(kv6::test::expectCommittedNearPlanted(starts, hits));
    const juce::File snare = drag(1);
    ASSERT_TRUE(snare.existsAsFile());
    kv6::test::expectPlantedNotes(snare.getFullPathName().toStdString(), starts, hits, "SNARE", 38, 10);
}

}  // namespace
}  // namespace kv6
