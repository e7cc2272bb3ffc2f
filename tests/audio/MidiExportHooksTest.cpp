// The processor's MIDI hooks as the editor calls them: construction duties,
// the drag hooks without hits, the state token and the virtual MIDI toggle.
#include "ProcessorFixture.h"
#include "audio/settings/AppSettings.h"
#include "midi/TempMidiFolder.h"
#include "midi/VirtualMidiOutputPort.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

using MidiExportHooks = kv6::test::ProcessorFixture;

TEST_F(MidiExportHooks, ConstructionSweepsOldInstanceFoldersAndSetsDefaults)
{
    const std::string root = kv6::midi::tempMidiRoot();
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    // Both names are 32 characters long, and the old folder holds a subfolder, so removing it has
    // to work on a folder that is not empty.
    const std::string old = root + "/" + std::string(32, 'a');
    const std::string young = root + "/" + std::string(32, 'b');
    fs::create_directories(old + "/1f");
    fs::create_directories(young);
    // The time is set after the subfolder is made, because adding an entry renews a folder's
    // modification time. Two days are 2 * 86400 = 172800 seconds; the young folder keeps its
    // current time and has to survive.
    struct timeval tv[2] {};
    tv[0].tv_sec = tv[1].tv_sec = ::time(nullptr) - 2 * 86400;
    ASSERT_EQ(::lutimes(old.c_str(), tv), 0);

    // The sweep runs during construction, so both folders must be in place before this call.
    auto p = make();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    const auto& room = p->midiExportRoom();
    EXPECT_EQ(room.standaloneBpm, 120.0);
    EXPECT_EQ(room.hostMeterNumerator.load(), 4);
    EXPECT_EQ(room.hostMeterDenominator.load(), 4);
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
    // Values other than the defaults make the reset by midiDragFile visible.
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
    // The revision has bit 32 set, yet only its low half, 5, is expected in the token. The product
    // wraps in 32 bits: 2 * 0x9E3779B9 gives 0x3C6EF372, and the XOR with 5 makes 0x3C6EF377.
    p->midiExportRoom().mapRevision = 0x1'0000'0005LL;
    EXPECT_EQ(p->midiStateToken(), (2u * 0x9E3779B9u) ^ 5u);
}

TEST_F(MidiExportHooks, VirtualMidiToggleReachesThePortAndTheSettings)
{
    auto p = make();
    auto& port = *Access::services(*p).midiPort;
    // Off comes first because a missing setting reads as on, so only a stored value can satisfy
    // the check. The settings are opened anew for each reading.
    p->setVirtualMidiOutput(false);
    EXPECT_FALSE(port.enabled);
    EXPECT_FALSE(kv6::settings::readVirtualMidiOutput(*kv6::settings::openSettings()));
    p->setVirtualMidiOutput(true);
    EXPECT_TRUE(port.enabled);
    EXPECT_TRUE(kv6::settings::readVirtualMidiOutput(*kv6::settings::openSettings()));
}

}  // namespace
