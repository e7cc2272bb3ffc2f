// Kits built from dropped audio files: id, naming and class rules, resampling,
// the builder against real files, and the repair through a kit-load road.
#include "state/kitload/DropKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "../../audio/sources/WavWriter.h"
#include "KitApplySupport.h"
#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "state/StateModel.h"
#include "support/TestEnv.h"

namespace kv6::core {
namespace {

using Paths = std::vector<std::string>;

// Writes a decaying 220 Hz sine with the same value on each channel, interleaved by frame. The
// decay counts frames, not seconds: at frame 3000 the level is down to about 0.6 * 0.37 = 0.22 at
// every rate. The path is returned so that a call can stand directly inside a source list.
std::string writeTone(const std::string& path, std::uint32_t rate, int frames, std::uint16_t channels = 1)
{
    std::vector<double> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(0.6 * std::sin(2.0 * 3.14159265 * 220.0 * i / rate) * std::exp(-i / 3000.0));
    test::WavSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    test::writeFile(path, test::makeWav(spec, samples));
    return path;
}

TEST(InstanceIdTest, SeedsGiveTheKnownTextsAndFreshIdsAreRandomHex)
{
    // These fixed texts pin the mapping from seed to id, including the padding with leading zeros
    // to 16 digits.
    EXPECT_EQ(instanceIdFromSeed(0), "000000000040942d");
    EXPECT_EQ(instanceIdFromSeed(1), "0005deecbb61488d");

    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string id = makeInstanceId();
        ASSERT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // More than one distinct id is enough: the check catches a constant generator without
    // demanding that eight random ids never repeat.
    EXPECT_GT(seen.size(), 1u);

    InstanceId cached;
    const std::string first = cached.get();
    // The id is made once and then kept until clear(); after that only the length of the next one
    // is checked, since its value is random.
    EXPECT_EQ(cached.get(), first);
    cached.clear();
    EXPECT_EQ(cached.get().size(), 16u);
}

TEST(InstanceIdTest, UnsavedFolderLiesUnderTheAppDataFolderAndIsCreated)
{
    const juce::File folder = unsavedKitFolder("0123456789abcdef");
    // Asking for the folder is what creates it; nothing else in this test makes the directory.
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getParentDirectory(), appDataFolder().getChildFile("Unsaved"));
    EXPECT_EQ(folder.getFileName(), "0123456789abcdef");
}

TEST(DropNamesTest, KitNameTable)
{
    // A folder shared by the files gives the name first. Otherwise it comes from what the file
    // names have in common, without the digits, punctuation and spaces around it: the two Kick
    // files in different folders give Kick. If nothing is left, as for 1.wav and 2.wav, the fixed
    // text is used. Backslash paths are split like the others.
    const struct {
        Paths sources;
        const char* name;
    } cases[] = {
        {{"/a/Snares/sn-01.wav", "/a/Snares/sn-02.wav"}, "Snares"},
        {{"/a/x/Tom 1.wav", "/a/y/Tom 2.wav"}, "Tom"},
        {{"/a/x/1.wav", "/a/y/2.wav"}, "Dropped Samples"},
        {{"/a/x/  Kick_-.07.wav", "/a/y/  Kick_-.08.wav"}, "Kick"},
        {{"C:\\kits\\Ride\\r1.wav", "C:\\kits\\Ride\\r2.wav"}, "Ride"},
        {{"/x/abc.wav", "/y/xyz.wav"}, "Dropped Samples"},
        {{}, "Dropped Samples"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropKitName(c.sources), c.name) << (c.sources.empty() ? "(none)" : c.sources.front());
}

TEST(DropNamesTest, SharedParentFolderNeedsTheSameFolderByteForByte)
{
    EXPECT_EQ(sharedParentFolder({"/a/b/x.wav", "/a/b/y.wav"}), "/a/b");
    // A common text prefix is not enough: /a/b and /a/bc are different folders, and a file one
    // level deeper in /a/b/c does not share /a/b either.
    EXPECT_EQ(sharedParentFolder({"/a/b/x.wav", "/a/bc/y.wav"}), "");
    EXPECT_EQ(sharedParentFolder({"/a/b/x.wav", "/a/b/c/y.wav"}), "");
    EXPECT_EQ(sharedParentFolder({"x.wav"}), "");
    EXPECT_EQ(sharedParentFolder({}), "");
}

TEST(DropNamesTest, DrumClassByMajorityThenFolderName)
{
    // Two kicks against two snares is a tie, so the shared folder Snares decides and gives 1; the
    // same tie without a shared folder falls to 5. Two kicks against one snare is a majority and
    // gives 0 without a folder. File names that say nothing leave the choice to the folder, so
    // Toms gives 3 and b gives 5.
    const struct {
        Paths sources;
        int drumClass;
    } cases[] = {
        {{"/a/Snares/kick1.wav", "/a/Snares/kick2.wav", "/a/Snares/snare1.wav", "/a/Snares/snare2.wav"}, 1},
        {{"/a/x/kick1.wav", "/a/x/kick2.wav", "/a/y/snare1.wav", "/a/y/snare2.wav"}, 5},
        {{"/a/x/kick1.wav", "/a/x/kick2.wav", "/a/y/snare1.wav"}, 0},
        {{"/a/Toms/one.wav", "/a/Toms/two.wav"}, 3},
        {{"/a/b/one.wav", "/a/b/two.wav"}, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropDrumClass(c.sources), c.drumClass) << c.sources.front();
}

TEST(ResampleDecodedTest, TapsAndChannelsFollowTheRates)
{
    // The count is 64 times the ratio of source to target rate, rounded up: 64 * 96000 / 44100 =
    // 139.3 gives 140. Raising the rate stays at 64, and 192000 to 8000 would need 1536 but is
    // capped at 512.
    EXPECT_EQ(resampleTaps(96000, 44100), 140);
    EXPECT_EQ(resampleTaps(48000, 8000), 384);
    EXPECT_EQ(resampleTaps(44100, 48000), 64);
    EXPECT_EQ(resampleTaps(192000, 8000), 512);
    EXPECT_EQ(resampleTaps(48000, 44100), 70);

    lib::WavData stereo;
    stereo.channels = 2;
    stereo.sampleRate = 48000;
    stereo.frames = 4800;
    stereo.bytes.resize(4800 * 2 * sizeof(float));
    for (std::size_t f = 0; f < 4800; ++f) {
        // A different constant on each channel makes a swap or a mix visible, and a constant
        // should come out of the filter at nearly its own level.
        const float l = 0.5f, r = -0.25f;
        std::memcpy(&stereo.bytes[(f * 2) * 4], &l, 4);
        std::memcpy(&stereo.bytes[(f * 2 + 1) * 4], &r, 4);
    }
    resampleDecoded(stereo, 44100);
    EXPECT_EQ(stereo.sampleRate, 44100u);
    // 4800 frames at 48000 are 0.1 seconds, which is 4410 frames at 44100.
    EXPECT_EQ(stereo.frames, 4410u);
    ASSERT_EQ(stereo.bytes.size(), 4410u * 2 * sizeof(float));
    float l = 0, r = 0;
    // The middle frame is read because the filter has full input on both sides there, unlike near
    // the ends.
    std::memcpy(&l, &stereo.bytes[(2205 * 2) * 4], 4);
    std::memcpy(&r, &stereo.bytes[(2205 * 2 + 1) * 4], 4);
    EXPECT_NEAR(l, 0.5f, 0.01f);  // channels stay apart
    EXPECT_NEAR(r, -0.25f, 0.01f);

    // Left alone: integer samples, a zero rate, no frames.
    lib::WavData pcm = stereo;
    // Only the label is changed; the bytes are still the float samples from above. The untouched
    // rate shows that the label alone makes the function return early.
    pcm.bitsPerSample = 16;
    resampleDecoded(pcm, 48000);
    EXPECT_EQ(pcm.sampleRate, 44100u);
    lib::WavData zero = stereo;
    zero.sampleRate = 0;
    resampleDecoded(zero, 48000);
    EXPECT_EQ(zero.frames, 4410u);
    lib::WavData empty;
    empty.channels = 1;
    empty.sampleRate = 44100;
    resampleDecoded(empty, 48000);
    EXPECT_EQ(empty.sampleRate, 44100u);
}

TEST(BuildDropZemTest, ThreeFilesOneUnreadableGiveARealKitAtTheHigherRate)
{
    const std::string dir = test::makeTempDir("drop") + "/Kicks";
    ASSERT_TRUE(juce::File(dir).createDirectory());
    const Paths sources{writeTone(dir + "/kick-a.wav", 44100, 4410), dir + "/kick-b.wav",
                        writeTone(dir + "/kick-c.wav", 48000, 4800)};
    test::writeFile(sources[1], "not audio at all");
    const juce::File out = unsavedKitFolder("00000000000000aa");

    const DropZemBuild build = buildDropZem(sources, out, true, -60, -90);
    ASSERT_EQ(build.status, 0) << build.message;
    EXPECT_EQ(build.unreadable, 1);
    // The unreadable file is dropped from the list and the remaining sources keep their order, so
    // the result names just what went into the kit.
    EXPECT_EQ(build.sources, (Paths{sources[0], sources[2]}));
    const juce::File kit(build.builtPath);
    EXPECT_EQ(kit.getParentDirectory(), out);
    EXPECT_TRUE(kit.getFileName().startsWith("Kicks-"));
    EXPECT_TRUE(kit.hasFileExtension("zem"));

    auto opened = fmt::Zem6File::open(build.builtPath);
    ASSERT_TRUE(opened.ok());
    // The model is a reference into opened, which has to stay alive while the samples are read.
    const fmt::Zem6Model& model = opened.value().model;
    ASSERT_EQ(model.samples.size(), 2u);
    // The 44100 file was raised to 48000, the highest rate among the readable files, so both
    // samples carry one rate.
    for (const fmt::SmplEntry& s : model.samples)
        EXPECT_EQ(s.rate.value_or(0), 48000u);
    EXPECT_EQ(model.mtad.instrument_name.value_or(""), "Kicks");
}

TEST(BuildDropZemTest, NothingReadableWritesNothing)
{
    const std::string dir = test::makeTempDir("drop");
    test::writeFile(dir + "/a.wav", "");
    test::writeFile(dir + "/b.txt", "text");
    const juce::File out = juce::File(dir).getChildFile("out");
    // An empty file, a text file and a missing one each count as unreadable.
    const DropZemBuild build = buildDropZem({dir + "/a.wav", dir + "/b.txt", dir + "/missing.wav"}, out, true, -60, -90);
    EXPECT_EQ(build.status, 2);
    EXPECT_EQ(build.message, "no readable audio in the drop");
    EXPECT_EQ(build.unreadable, 3);
    EXPECT_TRUE(build.builtPath.empty());
    // The output folder was not there before the call, so this also shows that a failed build does
    // not leave an empty folder behind.
    EXPECT_FALSE(out.exists());
}

TEST(SelfHealDropZemTest, RebuildsTheKitIntoTheUnsavedFolderAndLoadsIt)
{
    state::test::ApplyRig rig;
    const std::string dir = test::makeTempDir("heal") + "/Snares";
    ASSERT_TRUE(juce::File(dir).createDirectory());
    const Paths sources{writeTone(dir + "/sn-1.wav", 44100, 4410), dir + "/sn-2.wav", writeTone(dir + "/sn-3.wav", 44100, 3000)};
    test::writeFile(sources[1], "RIFF broken");
    state::UnsavedEdit unsaved;
    int changes = 0;
    std::vector<std::pair<std::uint16_t, std::string>> events;
    DropRepairHooks hooks;
    // The build runs on the rig's pool, and its result comes back through the message queue, which
    // is why the test has to pump below.
    hooks.post = [&rig](std::function<void()> job) { rig.pool.addJob(std::move(job)); };
    hooks.log = [&events](std::uint16_t code, const std::vector<std::int64_t>&, const std::string& text) {
        events.emplace_back(code, text);
    };
    // The hook hands out a reference, so the repair writes straight into the local object that is
    // checked at the end.
    hooks.unsaved = [&unsaved]() -> state::UnsavedEdit& { return unsaved; };
    hooks.unsavedChanged = [&changes] { ++changes; };
    const std::string id = "1234567890abcdef";

    selfHealDropZem(*rig.road, hooks, id, 1, sources);  // the road is the processor's kit room
    // 0x0220 is logged first for a repair that starts, so the wait goes on until a later event
    // tells the outcome.
    ASSERT_TRUE(state::test::pumpUntil([&] { return !events.empty() && events.back().first != 0x0220; }));
    ASSERT_EQ(events.back().first, 0x0223);
    const std::string& path = rig.road->laneKit(1).path;
    EXPECT_TRUE(juce::File(path).getParentDirectory() == unsavedKitFolder(id)) << path;
    EXPECT_EQ(events.back().second, juce::File(path).getFileName().toStdString());
    EXPECT_EQ(unsaved.present, 1);
    // The sources kept for lane 1 are the readable ones, without the broken file.
    EXPECT_EQ(unsaved.dropSources[1], (Paths{sources[0], sources[2]}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(fmt::Zem6File::open(path).ok());
}

TEST(SelfHealDropZemTest, ANewerLoadOrNothingReadableLeavesTheLane)
{
    state::test::ApplyRig rig;
    const std::string dir = test::makeTempDir("heal");
    const Paths good{writeTone(dir + "/kick.wav", 44100, 4410)};
    const Paths bad{dir + "/nothing.wav"};
    state::UnsavedEdit unsaved;
    std::vector<std::uint16_t> codes;
    // Counted on the pool and read by the test thread, hence atomic.
    std::atomic<int> jobsDone{0};
    DropRepairHooks hooks;
    hooks.post = [&rig, &jobsDone](std::function<void()> job) {
        rig.pool.addJob([job = std::move(job), &jobsDone] {
            job();
            ++jobsDone;
        });
    };
    hooks.log = [&codes](std::uint16_t code, const std::vector<std::int64_t>&, const std::string&) { codes.push_back(code); };
    hooks.unsaved = [&unsaved]() -> state::UnsavedEdit& { return unsaved; };

    selfHealDropZem(*rig.road, hooks, "00000000000000bb", 0, bad);
    ASSERT_TRUE(state::test::pumpUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0x0220, 0x0221}));

    codes.clear();
    selfHealDropZem(*rig.road, hooks, "00000000000000bb", 0, good);
    // Nothing has been pumped since the repair began, so its answer cannot have been handled yet.
    // Raising the lane's generation here makes that answer stale when it arrives.
    rig.nextGeneration(0);  // another load takes the lane meanwhile
    // The count is 2 because the earlier repair with the missing file ran one job as well.
    ASSERT_TRUE(state::test::pumpUntil([&] { return jobsDone.load() == 2; }));
    state::test::pumpFor(100);  // the job's answer was posted before it counted
    // A stale repair ends silently: the opening 0x0220 is there, but no outcome follows, and
    // neither the lane nor the unsaved edit is touched.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0x0220}));
    EXPECT_FALSE(rig.road->laneKit(0).hasPath);
    EXPECT_EQ(unsaved.present, 0);

    codes.clear();
    // An empty source list and a lane beyond 5 are turned away without even the opening 0x0220.
    selfHealDropZem(*rig.road, hooks, "00000000000000bb", 0, {});
    selfHealDropZem(*rig.road, hooks, "00000000000000bb", 6, good);
    EXPECT_TRUE(codes.empty());
}

}  // namespace
}  // namespace kv6::core
