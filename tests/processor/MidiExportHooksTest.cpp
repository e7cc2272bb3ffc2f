// The processor's MIDI hooks as the editor calls them: construction duties,
// the drag hooks without hits and with a committed map, the state token and
// the virtual MIDI toggle.
#include "processor/ProcessorFixture.h"
#include "analysis/map/MapRunFixture.h"
#include "audio/settings/AppSettings.h"
#include "midi/MidoReader.h"
#include "midi/TempMidiFolder.h"
#include "midi/VirtualMidiOutputPort.h"
#include "support/TestEnv.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <thread>
#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

using MidiExportHooks = kv6::test::ProcessorFixture;

TEST_F(MidiExportHooks, ConstructionSweepsOldInstanceFoldersAndSetsDefaults)
{
    const std::string root = kv6::midi::tempMidiRoot();
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    const std::string old = root + "/" + std::string(32, 'a');
    const std::string young = root + "/" + std::string(32, 'b');
    fs::create_directories(old + "/1f");
    fs::create_directories(young);
    struct timeval tv[2] {};
    tv[0].tv_sec = tv[1].tv_sec = ::time(nullptr) - 2 * 86400;
    ASSERT_EQ(::lutimes(old.c_str(), tv), 0);

    auto p = make();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    const auto& room = p->midiExportRoom();
    EXPECT_EQ(room.standaloneBpm.load(), 120.0);
    const auto& hostTempo = Access::blockState(*p).transport.published;
    EXPECT_EQ(hostTempo.bpm.load(), 0.0);
    EXPECT_EQ(hostTempo.numerator.load(), 4);
    EXPECT_EQ(hostTempo.denominator.load(), 4);
    EXPECT_EQ(room.anchor, kv6::midi::MidiExportAnchor{});
    const auto& cache = Access::services(*p).midiExportCache;
    EXPECT_TRUE(kv6::midi::isExportInstanceName(cache.instanceId));
    EXPECT_EQ(cache.lastFingerprint, 0u);
    EXPECT_TRUE(cache.lastPath.empty());
}

TEST_F(MidiExportHooks, NoHitsMeansNoDragAndAResetAnchor)
{
    auto p = make();
    setParameter(*p, "input.mode", 1.0f);
    EXPECT_FALSE(p->midiDragPossible());
    p->midiExportRoom().anchor.lane = 3;
    p->midiExportRoom().anchor.position = 77;
    EXPECT_EQ(p->midiDragFile(0), "");
    EXPECT_EQ(p->midiExportRoom().anchor, kv6::midi::MidiExportAnchor{});
    EXPECT_FALSE(fs::exists(kv6::midi::tempMidiRoot() + "/" + Access::services(*p).midiExportCache.instanceId));
    EXPECT_EQ(p->midiReusableFile(), "");
}

TEST_F(MidiExportHooks, StateTokenMixesPassCounterAndRevision)
{
    auto p = make();
    EXPECT_EQ(p->midiStateToken(), 0u);
    p->midiExportRoom().passCounter = 2;
    // The map revision moves with every commit and every replacement of the map.
    auto& session = Access::services(*p).trackMap;
    session.commitCounter = 0x1'0000'0003ULL;
    session.changeCounter = 2;
    EXPECT_EQ(p->midiMapRevision(), 0x1'0000'0005LL);
    EXPECT_EQ(p->midiStateToken(), (2u * 0x9E3779B9u) ^ 5u);
}

TEST_F(MidiExportHooks, VirtualMidiToggleReachesThePortAndTheSettings)
{
    auto p = make();
    auto& port = *Access::services(*p).midiPort;
    p->setVirtualMidiOutput(false);
    EXPECT_FALSE(port.enabled);
    EXPECT_FALSE(kv6::settings::readVirtualMidiOutput(*kv6::settings::openSettings()));
    p->setVirtualMidiOutput(true);
    EXPECT_TRUE(port.enabled);
    EXPECT_TRUE(kv6::settings::readVirtualMidiOutput(*kv6::settings::openSettings()));
}

// A whole-track map of a kick track is committed and dragged out in Kit mode:
// the file's kick notes sit at the committed hits' ticks (and so at the
// track's own onsets), read back by python3-mido; the reuse hook answers that
// file until the map changes.
TEST_F(MidiExportHooks, DragOfACommittedMapPutsTheNotesAtTheHitsTicks)
{
    constexpr double kRate = 44100.0;
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->setRateAndBufferSizeDetails(kRate, 512);  // as the host's wrapper does before preparing
    p->prepareToPlay(kRate, 512);
    setParameter(*p, "input.mode", 2.0f);
    const kv6::test::DrumTrack track = kv6::test::makeDrumTrack(kRate, 6.0, kv6::test::spacedKicks(10));
    kv6::test::Recording rec(track);
    const auto source = rec.source();
    kv6::map::MapSession& session = Access::services(*p).trackMap;
    session.finishHook = nullptr;  // the run goes inline
    session.messageHook = nullptr;
    kv6::test::prepareSession(session, source, rec.length());
    kv6::test::FakeHost runHost;
    session.runLaneMap(runHost, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
    const std::vector<kv6::map::MapHit> hits = session.mapStates[0].lanes[0].hits;
    ASSERT_EQ(hits.size(), track.onsets.size());

    ASSERT_TRUE(p->midiDragPossible());
    const std::string path = p->midiDragFile(0);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).filename(), "Kit.mid");
    const kv6::test::Reading r = kv6::test::readWithMido(path);
    ASSERT_TRUE(r.ok) << "python3-mido could not read the file:\n" << kv6::test::joined(r);
    const auto tracks = kv6::test::linesStarting(r, "track");
    ASSERT_EQ(tracks.size(), 7u);
    EXPECT_EQ(tracks[1].at(2), "KICK");

    // The host gave no tempo: 120 bpm, 960 ticks per second. A hit lies
    // (2303 - onset index) x decimation before its map frame.
    const std::int64_t factor = session.mapStates[0].factor();
    std::vector<long long> expectedTicks;
    for (const kv6::map::MapHit& h : hits)
        expectedTicks.push_back(std::llround(static_cast<double>(h.frame - (2303 - h.onsetIndex) * factor) * 960.0 / kRate));
    std::vector<long long> ticks;
    std::vector<double> seconds;
    for (const auto& f : kv6::test::linesStarting(r, "note_on")) {
        EXPECT_EQ(f.at(2), "9");  // channel 10
        EXPECT_EQ(f.at(3), "36");
        const int velocity = std::stoi(f.at(4));
        EXPECT_TRUE(velocity >= 1 && velocity <= 127) << velocity;
        ticks.push_back(std::stoll(f.at(1)));
        seconds.push_back(std::stod(f.at(5)));
    }
    EXPECT_EQ(ticks, expectedTicks);
    ASSERT_EQ(seconds.size(), track.onsets.size());
    for (std::size_t i = 0; i < seconds.size(); ++i)  // the map places hits within 32 samples
        EXPECT_NEAR(seconds[i], static_cast<double>(track.onsets[i]) / kRate, (32.0 + 0.5 * kRate / 960.0) / kRate) << i;

    // Unchanged, the reuse hook answers the file and a second drag gives it again.
    EXPECT_EQ(p->midiExportRoom().anchor.lane, 0);
    EXPECT_EQ(p->midiReusableFile(), path);
    EXPECT_EQ(p->midiDragFile(0), path);
    {
        // While the host prepares on its own thread the hooks answer nothing, and say so.
        std::promise<void> held, done;
        std::thread hostThread([&] {
            const std::lock_guard<std::recursive_mutex> preparing(Access::hostCallMutex(*p));
            held.set_value();
            done.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_FALSE(p->midiDragPossible());
        EXPECT_TRUE(p->midiDragBusy());
        EXPECT_EQ(p->midiDragFile(0), "");
        EXPECT_TRUE(p->midiDragBusy());
        EXPECT_EQ(p->midiReusableFile(), "");
        EXPECT_TRUE(p->midiDragBusy());
        done.set_value();
        hostThread.join();
        EXPECT_EQ(p->midiReusableFile(), path);
        EXPECT_FALSE(p->midiDragBusy());
        EXPECT_TRUE(p->midiDragPossible());
        EXPECT_FALSE(p->midiDragBusy());
    }
    // A new commit moves the map revision: the anchored file is no longer current.
    const std::int64_t revision = p->midiMapRevision();
    session.runLaneMap(runHost, 0, 0, rec.length(), false, 0.187928f, 23.0f, 0.5f);
    EXPECT_GT(p->midiMapRevision(), revision);
    EXPECT_EQ(p->midiReusableFile(), "");
}

}  // namespace
