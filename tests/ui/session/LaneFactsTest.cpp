// What the session backend tells about each lane: kit captions, channels and
// articulations with their measures, trigger taps, the samples hits played, audio
// windows, hit features, the live window and the transport.
#include "SessionFixture.h"

#include "audio/detect/KitSynth.h"
#include "support/TestEnv.h"
#include "ui/session/SessionSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::test {
namespace {


using LaneFacts = SessionFixture;

// Lane 2 is reused for the whole table, so the kit set last is still there after the loop. Lanes
// run from 0 to 5, which makes lane 6 out of range. Lane 0 is in range but holds no instrument,
// and both give an invalid caption.
TEST_F(LaneFacts, TheCaptionNamesTheKitAndReadsOnlyItsFirstEightBytes)
{
    const std::string dir = makeTempDir("captions");
    // The label needs all eight bytes to match. Seven of them, or eight with a different last
    // byte, give the plain label, while a ninth byte after a full match changes nothing.
    const std::string magic("ZEM6\r\n\x1a\n", 8);
    const struct {
        const char* name;
        std::string bytes;  // empty: no file
        bool stored;
        const char* label;
    } cases[] = {
        {"Big Room.live.zem", magic, false, "ZEM 6"},
        {"nine.zem", magic + "x", false, "ZEM 6"},
        {"seven.zem", magic.substr(0, 7), false, "ZEM"},
        {"eighth.zem", magic.substr(0, 7) + "\x0b", false, "ZEM"},
        {"missing.zem", "", false, "ZEM"},
        {"stored.zem", "", true, "ZEM 6"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (!c.bytes.empty())
            writeFile(path, c.bytes);
        auto inst = instrument(path, 3);
        // With kitSource set the label is the full one although no file exists at the path, so the
        // answer cannot have come from reading the disk.
        if (c.stored)
            inst->kitSource = std::make_shared<KitSource>();
        kit(2, std::move(inst));
        const edit::ZemCaption caption = b().laneZemCaption(2);
        EXPECT_TRUE(caption.valid);
        EXPECT_EQ(caption.formatLabel, c.label) << c.name;
        EXPECT_EQ(caption.countText, "3 samples");
    }
    // The loop's last case left stored.zem on the lane, so this name comes from that kit. The next
    // check shows that just the last extension is cut: the dot inside "Big Room.live" stays.
    EXPECT_EQ(b().laneZemCaption(2).name, "stored");
    kit(2, instrument(dir + "/Big Room.live.zem"));
    EXPECT_EQ(b().laneZemCaption(2).name, "Big Room.live");
    kit(2, instrument(""));
    EXPECT_FALSE(b().laneZemCaption(2).valid);
    EXPECT_FALSE(b().laneZemCaption(6).valid);
    EXPECT_FALSE(b().laneZemCaption(0).valid);  // no instrument
}

// The returned lists have one entry more than the kit has room channels, because entry 0 is the
// direct signal. Room channel c, counted from 0, is therefore at entry c + 1 in the names and in
// the presence list alike.
TEST_F(LaneFacts, UnnamedRoomChannelsAreLetteredAndPresenceFollowsTheSamples)
{
    auto inst = instrument("/kits/Big Room.live.zem", 2);
    inst->roomChannelCount = 28;
    inst->roomChannelNames.assign(28, "");
    inst->roomChannelNames[1] = "Ambience";
    // Flags are laid out sample by sample, 28 to a sample. Index 2 is channel 2 of the first
    // sample and lands at entry 3. Index 28 + 27 is channel 27 of the second and lands at entry
    // 28. One sample using a channel is enough to make it present.
    inst->roomChannelFlags.assign(2 * 28, 0);
    inst->roomChannelFlags[2] = 1;         // sample 1, channel 2
    inst->roomChannelFlags[28 + 27] = 1;  // sample 2, channel 27
    kit(4, std::move(inst));
    const auto names = b().laneChannelNames(4);
    ASSERT_EQ(names.size(), 29u);
    EXPECT_EQ(names[0], "Big Room.live \xe2\x80\x94 Direct");
    // The letter follows the channel's index, not a count of unnamed channels: "Ambience" at index
    // 1 uses up the letter B. Index 25 is Z, and index 26 starts again at A, so two channels of
    // one kit can carry the same name.
    EXPECT_EQ(names[1], "Room A");
    EXPECT_EQ(names[2], "Ambience");
    EXPECT_EQ(names[26], "Room Z");
    EXPECT_EQ(names[27], "Room A");
    EXPECT_EQ(names[28], "Room B");
    const auto present = b().laneChannelPresence(4);
    ASSERT_EQ(present.size(), 29u);
    for (std::size_t i = 0; i < present.size(); ++i)
        EXPECT_EQ(present[i], i == 0 || i == 3 || i == 28) << i;
    EXPECT_TRUE(b().laneChannelNames(3).empty());
    EXPECT_TRUE(b().laneChannelPresence(7).empty());
    // A stack slot's kit is named the same way; loading it changes the layer serial.
    const std::uint64_t serial = b().layerSerial();
    // Reading the serial must not advance it, or whoever compares two readings would see a change
    // where no kit was loaded.
    EXPECT_EQ(b().layerSerial(), serial);
    auto stacked = instrument("/kits/Stack.zem");
    stacked->roomChannelCount = 1;
    kit(4, std::move(stacked), 5);
    EXPECT_NE(b().layerSerial(), serial);
    EXPECT_EQ(b().stackChannelNames(4, 5), (std::vector<std::string>{"Stack \xe2\x80\x94 Direct", "Room A"}));
    // Slot 6 is empty and slot 64 is refused as a slot number. Both answer with an empty list.
    // Slot -1 stands for the lane's main kit, as the handle comparison below shows.
    EXPECT_TRUE(b().stackChannelNames(4, 6).empty());
    EXPECT_TRUE(b().stackChannelNames(4, 64).empty());
    EXPECT_EQ(b().laneMainLayer(4), b().layerHandle(4, -1));
    EXPECT_NE(b().laneMainLayer(4), nullptr);
}

// An instrument whose samples sit in the articulations given (1-based), one band.
std::unique_ptr<Instrument> articulated(const std::vector<std::uint8_t>& articulations)
{
    auto inst = namedInstrument("/kits/toms.zem", static_cast<int>(articulations.size()));
    auto& t = inst->selection;
    t.index.assign(kArticulationColumns + 1, static_cast<std::int32_t>(articulations.size()));
    t.index[0] = 0;
    // Column c holds how many samples have an articulation of c or less. For {1, 1, 1, 2, 2, 2, 3,
    // 3} the table reads 0, 3, 6, 8 and then stays at 8. Being a count, it comes out right for
    // unsorted lists such as {1, 4, 4, 4, 2, 3} too.
    for (int c = 1; c <= kArticulationColumns; ++c) {
        std::int32_t end = 0;
        for (const std::uint8_t a : articulations)
            end += a <= c ? 1 : 0;
        t.index[static_cast<std::size_t>(c)] = end;
    }
    for (std::size_t i = 0; i < articulations.size(); ++i)
        inst->samples[i].articulation = articulations[i];
    return inst;
}

void resident(InstrumentSample& s, std::vector<float> audio)
{
    // Makes the sample mono and wholly resident. Both lengths are taken before the audio is moved
    // out, since the vector's size cannot be relied on afterwards. A stereo sample has to set its
    // channel count after this call, which resets it to 1.
    s.channels = 1;
    s.frames = audio.size();
    s.residentFrames = audio.size();
    s.resident[0] = std::move(audio);
}

// A pitch needs at least half of an articulation's samples to be measurable. The first has 100,
// 150 and 200 Hz, median 150. The second has one of three, too few, and gets -1. The third has one
// of two, and the silent sample does not pull its 180 Hz down.
TEST_F(LaneFacts, TomPitchesAreMediansOfTheMeasuredSamplesOfEachArticulation)
{
    auto inst = articulated({1, 1, 1, 2, 2, 2, 3, 3});
    const auto sine = [](double hz) { return dampedSine(9000, 300.0, hz / 44100.0, 0.8f, 3000.0); };
    resident(inst->samples[0], sine(100.0));
    resident(inst->samples[1], sine(150.0));
    resident(inst->samples[2], sine(200.0));
    resident(inst->samples[3], sine(120.0));  // one of three measured
    inst->samples[4].frames = 9000;           // two that cannot be read
    inst->samples[5].frames = 9000;
    resident(inst->samples[6], sine(180.0));  // one of two measured: half is enough
    resident(inst->samples[7], std::vector<float>(9000, 0.0f));
    // The instrument is handed over here, so everything about its samples has to be set before
    // this line; inst is empty afterwards.
    kit(3, std::move(inst));
    EXPECT_EQ(b().articulationNames(3), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(b().articulationPresence(3), (std::vector<bool>{true, true, true}));
    const auto pitches = b().tomArticulationPitches(3);
    ASSERT_EQ(pitches.size(), 3u);
    EXPECT_NEAR(pitches[0], 150.0f, 4.0f);
    EXPECT_EQ(pitches[1], -1.0f);
    EXPECT_NEAR(pitches[2], 180.0f, 4.0f);
    EXPECT_TRUE(b().tomArticulationPitches(2).empty());  // no kit there
}

// A stereo sample is measured from the mean of its two channels: a tom whose
// tone is on the right channel alone still has its pitch.
TEST_F(LaneFacts, AStereoTomIsMeasuredFromBothChannels)
{
    auto inst = articulated({1});
    std::vector<float> right = dampedSine(9000, 300.0, 150.0 / 44100.0, 0.8f, 3000.0);
    InstrumentSample& s = inst->samples[0];
    // The left channel is silence of the same length. Measured alone it would have no pitch,
    // whereas the mean of both is the right channel's tone at half its amplitude and keeps the 150
    // Hz.
    resident(s, std::vector<float>(right.size(), 0.0f));
    s.channels = 2;
    s.resident[1] = std::move(right);
    kit(3, std::move(inst));
    const auto pitches = b().tomArticulationPitches(3);
    ASSERT_EQ(pitches.size(), 1u);
    EXPECT_NEAR(pitches[0], 150.0f, 4.0f);
}

// Samples are reported by their number counted from 1, and a band is likewise a number from 1 into
// bandLevels. Samples 3 and 4 are in band 1 at 0.3 and sample 2 is in band 2 at 0.7. Ascending by
// level puts 2 last, and the tie at 0.3 stays in sample order.
TEST_F(LaneFacts, SampleLevelsOfTheSelectedArticulationAscendByLevel)
{
    auto inst = articulated({1, 4, 4, 4, 2, 3});
    inst->selection.bandCount = 2;
    inst->selection.bandLevels = {0.3f, 0.7f};
    inst->samples[1].band = 2;
    inst->samples[2].band = 1;
    inst->samples[3].band = 1;
    kit(0, std::move(inst));
    int selected = 20;
    // The hook captures the variable by reference, so setting it to 1 further down selects another
    // articulation without a new hook. Articulation 1 has a single sample, hence the one entry
    // there.
    b().articulationHook = [&](int) { return selected; };
    const auto levels = b().articulationSampleLevels(0, -1);  // 20 on a kit of 4 uses 4
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], std::make_pair(3, 0.3f));
    EXPECT_EQ(levels[1], std::make_pair(4, 0.3f));
    EXPECT_EQ(levels[2], std::make_pair(2, 0.7f));
    selected = 1;
    EXPECT_EQ(b().articulationSampleLevels(0, -1).size(), 1u);
    // Slot -1 is the main kit, so -2 lies below the range and 64 above it. Both give an empty
    // list, the same answer as for an empty slot.
    EXPECT_TRUE(b().articulationSampleLevels(0, -2).empty());
    EXPECT_TRUE(b().articulationSampleLevels(0, 64).empty());
    EXPECT_TRUE(b().articulationSampleLevels(0, 5).empty());  // an empty stack slot
}

TEST_F(LaneFacts, TheMonitorSeesNothingTriggeredBeforeItWasArmed)
{
    const Instrument* main = kit(0, instrument("/kits/a.zem", 4));
    kit(0, instrument("/kits/b.zem", 2), 3);
    render::LayerEngine& e = laneEngine(0);
    render::LayerEngine& slot = stackEngine(0, 3);
    // Triggered while watched, then unwatched and watched again: skipped.
    b().setMonitorTarget(0, -1);
    // This level is written while the main kit is being watched but is not polled before the
    // target moves away and back. Arming again has to pass over what the tap already holds;
    // otherwise the poll below would report 0.9.
    trigger(e, 1000, 1, 0.9f);
    b().setMonitorTarget(0, 3);
    b().setMonitorTarget(0, -1);
    EXPECT_FALSE(b().pollMonitor().valid);
    trigger(e, 5000, 2, 0.4f);
    edit::MonitorReading r = b().pollMonitor();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.level, 0.4f);
    EXPECT_EQ(r.sampleNumber, 2);  // the main kit's own tap
    EXPECT_EQ(b().layerHandle(0, -1), main);
    EXPECT_FALSE(b().pollMonitor().valid);  // drained
    // While the main kit is watched its stack slots are heard as well, so the level arrives. The
    // sample number stays 0 because it would refer to another kit's samples, not to those of the
    // watched one.
    trigger(slot, 6000, 1, 0.7f);
    r = b().pollMonitor();
    EXPECT_EQ(r.level, 0.7f);
    EXPECT_EQ(r.sampleNumber, 0);  // a stack tap while the main kit is watched
    // The newest trigger wins.
    trigger(e, 9000, 3, 0.2f);
    // Written second but with the earlier frame. The reading follows the trigger frame and not the
    // order of writing, so 0.2 at frame 9000 beats 0.6 at 8000.
    trigger(e, 8000, 1, 0.6f);
    r = b().pollMonitor();
    EXPECT_EQ(r.level, 0.2f);
    EXPECT_GE(r.ageSeconds, 0.0);
    // A new target disarms the old taps and arms the slot alone.
    b().setMonitorTarget(0, 3);
    EXPECT_EQ(e.levelMonitor.enabled.load(), 0);
    EXPECT_EQ(slot.levelMonitor.enabled.load(), 1);
    trigger(slot, 7000, 2, 0.5f);
    EXPECT_EQ(b().pollMonitor().sampleNumber, 2);
    // Lane 6 does not exist, and choosing it works as watching nothing: the slot's tap is switched
    // off and polls give no reading.
    b().setMonitorTarget(6, -1);
    EXPECT_EQ(slot.levelMonitor.enabled.load(), 0);
    EXPECT_FALSE(b().pollMonitor().valid);
    b().setMonitorTarget(0, 3);
    // The engine behind slot outlives the backend, and its tap would stay armed if the backend did
    // not switch it off on destruction. The check below reads the engine after the backend is
    // gone.
    backend.reset();  // stops watching
    EXPECT_EQ(slot.levelMonitor.enabled.load(), 0);
}

map::KitTriggerRecord record(std::int64_t hitFrame, std::int32_t sample, std::uint64_t priority, const void* model,
                             std::uint8_t kind = 0)
{
    map::KitTriggerRecord r;
    r.hitFrame = hitFrame;
    r.triggerFrame = hitFrame;
    r.sampleNumber = sample;
    r.priority = priority;
    r.modelIdentity = model;
    r.kind = kind;
    // The values are picked so that the marks show what is done to them: a gain of -0.5 comes out
    // as its magnitude 0.5, and the shift is startShift less startFrame, 12 - 2 = 10.
    r.gain = -0.5f;
    r.startShift = 12.0f;
    r.startFrame = 2;
    return r;
}

// Six records shrink to two marks. Frame 9000 goes to sample 2, whose priority 9 beats 5. Frame
// 12000 is a tie at 7 and keeps the first, sample 3. Frame 15000 has kind 2 and frame 16000
// another model identity, so neither gives a mark, whatever its priority.
TEST_F(LaneFacts, TheKitBankPlaysTheRecordOfHighestPriorityAndLeavesKind2ToOthers)
{
    session.fullKit = 1;
    kit(1, instrument("/kits/kit1.zem", 5));
    // Records are tied to the loaded kit by this pointer. The last record below uses the address
    // of the record list instead, which is a valid pointer but not this kit's identity, so it is
    // passed over.
    const void* model = b().laneZemModel(1);
    ASSERT_NE(model, nullptr);
    auto& records = session.editState.kitTriggers[1];
    records = {record(9000, 1, 5, model), record(9000, 2, 9, model), record(12000, 3, 7, model), record(12000, 4, 7, model),
               record(15000, 4, 99, model, 2), record(16000, 5, 1, &records)};
    auto marks = b().laneTriggers(1);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].sampleNumber, 2);
    EXPECT_EQ(marks[0].offset, 9000);
    EXPECT_EQ(marks[0].gain, 0.5f);
    EXPECT_EQ(marks[0].shift, 10.0f);
    EXPECT_TRUE(marks[0].keyValid);
    EXPECT_EQ(marks[0].key, 9000);
    EXPECT_EQ(marks[1].sampleNumber, 3);  // equal priorities: the first
    // 2303 stands for a distance of zero, so the refined position is the frame itself and the next
    // hit is reported at 12000, the same place as the next trigger.
    hit(1, 1, 12000, 0.5f, 2303);
    // Above the range on purpose: the facts must carry a blend limited to 1.
    b().blendHook = [](int) { return 1.7f; };
    const auto facts = b().hitSampleFacts({1, 9000}, 9000);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.sampleNumber, 2);
    EXPECT_EQ(facts.kitName, "/kits/kit1.zem");
    EXPECT_EQ(facts.offset, 9000);
    EXPECT_EQ(facts.nextTrigger, 12000);
    EXPECT_EQ(facts.nextHit, 12000);
    EXPECT_EQ(facts.blend, 1.0f);
    EXPECT_EQ(facts.gain, 1.0f);
    EXPECT_FALSE(facts.hasAudio);
    // Kind 2 plays nothing here but is still named.
    EXPECT_FALSE(b().hitSampleFacts({1, 15000}, 15000).found);
    // The name lookup accepts kind 2 where the facts lookup does not. A caller may therefore have
    // a sample number for a hit and still find no facts for it.
    EXPECT_EQ(b().hitSampleName({1, 15000}, 15000).sampleNumber, 4);
    // Another trigger frame and no log: not found, with the defaults.
    const auto none = b().hitSampleFacts({1, 9000}, 9001);
    // The key still names the hit at 9000, but the trigger frame is off by one, and that frame has
    // to match too. The result then carries usable defaults: -1 for the unknown neighbours, unity
    // gain and blend, and a rate of 44100.
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.nextTrigger, -1);
    EXPECT_EQ(none.nextHit, -1);
    EXPECT_EQ(none.gain, 1.0f);
    EXPECT_EQ(none.blend, 1.0f);
    EXPECT_EQ(none.sampleRate, 44100);
    // The frames the kit bank leaves to other sources play nothing from it.
    session.editState.kitModeFrames[1] = {12000};
    // Frame 12000 is now listed as belonging to other sources, so its record is dropped although
    // it has the right model and kind. That leaves the mark at 9000.
    marks = b().laneTriggers(1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].key, 9000);
    // A record of another load of the kit does not count.
    EXPECT_FALSE(b().hitSampleFacts({1, 16000}, 16000).found);
}

TEST_F(LaneFacts, TheEnginesTriggerLogNamesWhatEachHitPlayed)
{
    kit(1, instrument("/kits/kit1.zem", 4));
    render::LayerEngine& e = laneEngine(1);
    // A logged trigger counts for the present kit when its generation equals the engine's. The
    // entry at 4000 is logged under 5 and the engine then moves to 6, so it still adds to
    // triggerCount but gets no sample name, no mark and no classified hit.
    e.layerGeneration = 5;
    trigger(e, 4000, 4, 0.3f);  // played by the kit the lane held before
    e.layerGeneration = 6;
    trigger(e, 20000, 3, 0.6f, 100);
    trigger(e, 30000, 1, 0.5f, 100);
    EXPECT_EQ(b().triggerCount(), 3);
    EXPECT_EQ(b().hitSampleName({1, 20000}, 20000).sampleNumber, 3);
    EXPECT_EQ(b().hitSampleName({1, 20000}, 20000).kitName, "/kits/kit1.zem");
    EXPECT_EQ(b().hitSampleName({1, 4000}, 4000).sampleNumber, 0);
    const auto marks = b().laneTriggers(1);
    ASSERT_EQ(marks.size(), 2u);
    // The two positions differ: the offset is where the sample sounds, 20000 plus the trigger's
    // 100 frames, while the key remains the hit frame. Lookups go by the key; the next trigger is
    // given as a sounding position, 30000 + 100 = 30100.
    EXPECT_EQ(marks[0].offset, 20100);
    EXPECT_EQ(marks[0].key, 20000);
    EXPECT_TRUE(marks[0].keyValid);
    const auto facts = b().hitSampleFacts({1, 20000}, 20000);
    EXPECT_TRUE(facts.found);
    EXPECT_EQ(facts.offset, 20100);
    EXPECT_EQ(facts.nextTrigger, 30100);
    const auto classified = b().laneClassifiedHits(1);
    ASSERT_EQ(classified.size(), 2u);
    EXPECT_EQ(classified[0].frame, 20000);
    EXPECT_EQ(classified[0].articulation, 1);
    EXPECT_FALSE(classified[0].scored);
    EXPECT_TRUE(b().laneClassifiedHits(6).empty());
}

// At a factor of 2 each profile value covers two frames, and the last one, index 2303, covers the
// hit frame and the frame before it. For frame f the index is 2303 - (10000 - f) / 2, rounded down
// in the division. The window's first frame, 9990, gives 2303 - 5 = 2298. The ramp makes each
// value equal to its index.
TEST_F(LaneFacts, StoredProfilesArePastedWhereNoInputIsRead)
{
    session.analysisFactor = 2;
    std::vector<float> profile(2304);
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<float>(i);
    hit(0, 0, 10000).profileId = session.profileStore.add(0, 10000, profile.data());
    const std::vector<float> raw = b().rawWindow(0, 9990, 20);
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(raw[0], 2298.0f);   // frames 9989 and 9990
    EXPECT_EQ(raw[7], 2302.0f);   // 9997 and 9998
    EXPECT_EQ(raw[9], 2303.0f);   // 9999 and 10000: the last value ends at the hit
    EXPECT_EQ(raw[10], 2303.0f);
    // Entry 11 is frame 10001, just past the hit, where the profile has nothing to say. The raw
    // window marks such frames with NaN so that a caller can tell them from silence; the mono
    // window turns them into 0.
    EXPECT_TRUE(std::isnan(raw[11]));
    const std::vector<float> mono = b().monoWindow(0, 9990, 20);
    EXPECT_EQ(mono[11], 0.0f);
    EXPECT_EQ(mono[10], 2303.0f);
    // 2304 values of two frames each reach back 4608 frames, to frame 5393. A window over frames 0
    // to 99 does not touch the profile and comes back empty instead of filled with NaN.
    EXPECT_TRUE(b().rawWindow(0, 0, 100).empty());  // no profile there
    EXPECT_TRUE(b().rawWindow(0, 9990, 0).empty());
    EXPECT_TRUE(b().rawWindow(6, 9990, 20).empty());
    // The input hook answers first; raw keeps its NaN, mono does not (infinities stay).
    b().readInputHook = [](std::int64_t, std::int64_t n, std::vector<float>& out) {
        // One infinity and otherwise NaN tells the three readers apart: raw passes both through,
        // mono clears the NaN but keeps the infinity, and audioWindow clears both.
        out.assign(static_cast<std::size_t>(n), kNaN);
        out[0] = std::numeric_limits<float>::infinity();
        return true;
    };
    EXPECT_TRUE(std::isnan(b().rawWindow(0, 0, 3)[1]));
    EXPECT_EQ(b().monoWindow(0, 0, 3)[1], 0.0f);
    EXPECT_TRUE(std::isinf(b().monoWindow(0, 0, 3)[0]));
    // audioWindow zeroes every non-finite value.
    const edit::AudioWindow w = b().audioWindow(0, 0, 3);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.samples, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST_F(LaneFacts, AudioWindowsKeepTheirChannelsAndRefuseTornFrames)
{
    b().readStereoHook = [](std::int64_t, std::int64_t, std::vector<float>& out) {
        // Two stereo frames need four values. With five, a left value has no right partner, so the
        // whole window is refused rather than cut, while the channel count still says 2.
        out = {1, 2, 3, 4, 5};
        return true;
    };
    edit::AudioWindow w = b().audioWindow(0, 0, 2);
    EXPECT_TRUE(w.samples.empty());
    EXPECT_EQ(w.channels, 2);
    b().readStereoHook = [](std::int64_t, std::int64_t, std::vector<float>& out) {
        out = {1, -1, 2, -2};
        return true;
    };
    w = b().audioWindow(0, 0, 2);
    EXPECT_EQ(w.samples, (std::vector<float>{1, -1, 2, -2}));
    EXPECT_TRUE(b().audioWindow(0, -1, 2).samples.empty());
    EXPECT_TRUE(b().audioWindow(0, 0, 0).samples.empty());
    session.fullKit = 1;
    w = b().audioWindow(0, 0, 2);
    EXPECT_EQ(w.channels, 2);
    EXPECT_TRUE(w.samples.empty());  // no kit lane hook
}

// The window starts 3936 frames before the refined onset and holds 13872. With the onset at 1000
// it would begin at -2936, so the read starts at 0 and asks for 13872 - 2936 = 10936 frames. The
// 2936 before the input's start are zeros, which keeps the onset at index 3936.
TEST_F(LaneFacts, AFeatureWindowIsReadAroundTheRefinedHitAndQueued)
{
    session.mapStates[0].rate = 48000;
    hit(0, 0, 1000, 0.5f, 2303);
    std::int64_t asked = -1, count = -1;
    b().readInputHook = [&](std::int64_t start, std::int64_t n, std::vector<float>& out) {
        asked = start;
        count = n;
        out.assign(static_cast<std::size_t>(n), 1.0f);
        return true;
    };
    float out[edit::kHitFeatureCount];
    // The answers of hitFeatures are 0 for nothing to be had, 1 for pending and 2 for values
    // written to out. A caller should ask again on 1 and can stop on 0.
    EXPECT_EQ(b().hitFeatures({0, 1000}, out, edit::kHitFeatureCount), 1);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(count, 10936);
    map::AnalysisQueue& q = session.analysisQueue;
    ASSERT_EQ(q.jobs.size(), 1u);
    const map::HitAnalysisJob& job = q.jobs.back();
    ASSERT_EQ(job.samples.size(), 13872u);
    EXPECT_EQ(std::count(job.samples.begin(), job.samples.begin() + 2936, 0.0f), 2936);
    EXPECT_EQ(job.samples[2936], 1.0f);
    EXPECT_EQ(job.onsetIndex, 3936);
    EXPECT_EQ((map::AnalysisKey{job.lane, job.laneKeyed, job.hitFrame, job.onsetFrame, job.rate}),
              edit::hitFeatureKey(0, false, 1000, 1000, 48000));
    EXPECT_EQ(b().hitFeatureStart({0, 1000}), 1000);
    // Asked again it is pending, without a second job.
    EXPECT_EQ(b().hitFeatures({0, 1000}, out, edit::kHitFeatureCount), 1);
    EXPECT_EQ(q.jobs.size(), 1u);
    EXPECT_EQ(b().featureRevision(), 0);

    // Both limits belong to the range: 8000 and 768000 are accepted and one step outside either is
    // refused. A rate of 0 is refused as well.
    const struct {
        std::int32_t rate;
        std::int32_t answer;
    } rates[] = {{7999, 0}, {8000, 1}, {768000, 1}, {768001, 0}, {0, 0}};
    for (const auto& r : rates) {
        session.mapStates[0].rate = r.rate;
        EXPECT_EQ(b().hitFeatures({0, 1000}, out, edit::kHitFeatureCount), r.answer) << r.rate;
    }
    session.mapStates[0].rate = 48000;
    // Without a refined onset only a stored record could answer.
    hit(0, 0, 5000);
    EXPECT_EQ(b().hitFeatures({0, 5000}, out, edit::kHitFeatureCount), 0);
    EXPECT_EQ(b().hitFeatureStart({0, 5000}), -1);
    EXPECT_EQ(b().hitFeatures({0, 5001}, out, edit::kHitFeatureCount), 0);  // no hit there
}

// The hook has its own codes, not to be mixed up with those of hitFeatures: 1 means the audio is
// there and 2 that it is not there yet. The latter becomes a pending answer of 1, while audio of
// the wrong length becomes 0.
TEST_F(LaneFacts, TheKitBanksFeaturesComeFromTheKitLaneHook)
{
    session.fullKit = 1;
    session.mapStates[1].rate = 44100;
    hit(1, 2, 50000, 0.5f, 2000);
    float out[edit::kHitFeatureCount];
    EXPECT_EQ(b().hitFeatures({2, 50000}, out, edit::kHitFeatureCount), 0);  // features are off
    EXPECT_EQ(b().hitFeatureStart({2, 50000}), -1);
    session.editState.hitFeatures = 1;
    EXPECT_TRUE(b().featuresEnabled());
    EXPECT_EQ(b().hitFeatures({2, 50000}, out, edit::kHitFeatureCount), 0);  // no hook
    int answer = 2;
    std::size_t values = 0;
    b().featureAudioHook = [&](std::uint8_t, std::int64_t, std::int64_t n, std::vector<float>& v) {
        // Audio is expected as two values per frame, so 2 * n is the right length, and a non-zero
        // values forces a wrong one. Both variables are captured by reference and steer the hook
        // between the calls.
        v.assign(values == 0 ? static_cast<std::size_t>(2 * n) : values, 0.5f);
        return answer;
    };
    EXPECT_EQ(b().hitFeatures({2, 50000}, out, edit::kHitFeatureCount), 1);  // not there yet
    answer = 1;
    values = 7;
    EXPECT_EQ(b().hitFeatures({2, 50000}, out, edit::kHitFeatureCount), 0);  // the wrong length
    values = 0;
    EXPECT_EQ(b().hitFeatures({2, 50000}, out, edit::kHitFeatureCount), 1);
    // Of all the calls above just the last one queued anything. Neither the waiting answer nor the
    // wrong length may leave a job behind.
    ASSERT_EQ(session.analysisQueue.jobs.size(), 1u);
    EXPECT_EQ(session.analysisQueue.jobs.back().laneKeyed, 1);
    EXPECT_EQ(b().hitFeatureStart({2, 50000}), 50000 - 303);
}

TEST_F(LaneFacts, TheBackendAnswersFromTheAnalysisCache)
{
    map::AnalysisQueue& q = session.analysisQueue;
    // The key has to agree in lane, bank, hit frame, refined onset and rate. The hit below is
    // stored as 2303 - 1000, which puts its onset at 7000 - 1000 = 6000, as written here. A
    // different onset would be a different key and miss the stored result.
    const map::AnalysisKey key = edit::hitFeatureKey(3, false, 7000, 6000, 44100);
    map::HitAnalysis done;
    done.payload.fill(0.25f);
    done.classified = 1;
    {
        // The inner block releases the lock before the backend is asked. A std::mutex must not be
        // locked a second time by the thread that already holds it.
        const std::lock_guard<std::mutex> lock(q.mutex);
        map::storeAnalysisResult(q, key, done);
    }
    session.mapStates[0].rate = 44100;
    hit(0, 3, 7000, 0.5f, 2303 - 1000);
    // Filled with a value the result does not contain, so that reading 0.25 later proves the
    // payload was copied. No input hook is set, which leaves the cache as the source of the
    // answer.
    std::vector<float> out(edit::kHitFeatureCount, -5.0f);
    EXPECT_EQ(b().hitFeatures({3, 7000}, out.data(), out.size()), 2);
    EXPECT_EQ(out[100], 0.25f);
}

TEST_F(LaneFacts, AFullFeatureQueueAsksForPatience)
{
    map::AnalysisQueue& q = session.analysisQueue;
    for (int i = 0; i < 128; ++i)
        q.jobs.emplace_back();
    EXPECT_FALSE(map::analysisQueueOpen(q));
    session.mapStates[0].rate = 44100;
    hit(0, 1, 9000, 0.5f, 2303);
    b().readInputHook = [](std::int64_t, std::int64_t n, std::vector<float>& out) {
        out.assign(static_cast<std::size_t>(n), 0.1f);
        return true;
    };
    float out[edit::kHitFeatureCount];
    // A full queue is a passing state, so the answer is pending and not 0, which a caller would
    // take as final.
    EXPECT_EQ(b().hitFeatures({1, 9000}, out, edit::kHitFeatureCount), 1);
    // A job refused by the full queue leaves a dropped result: asked again later.
    std::vector<float> samples(100, 0.1f);
    map::AnalysisRequest r;
    r.lane = 1;
    r.rate = 44100;
    r.hitFrame = 9000;
    r.onsetFrame = 9000;
    r.samples = samples.data();
    r.count = 100;
    // The request describes the same lane, rate, hit and onset as the hit above, so the refusal
    // concerns the very analysis the backend asks for next. That refusal must not count as a
    // finished result.
    EXPECT_FALSE(map::submitAnalysisJob(q, r));
    // The starter does nothing, so no worker takes jobs away and the queue's length changes by the
    // test's own steps alone. Removing one of the 128 opens it again.
    q.startWorker = [](map::AnalysisQueue&) {};
    q.jobs.pop_back();
    EXPECT_TRUE(map::analysisQueueOpen(q));
    EXPECT_EQ(b().hitFeatures({1, 9000}, out, edit::kHitFeatureCount), 1);  // submitted again
}

// Left and right are averaged in pairs: (1, 3) gives 2, (-2, 2) gives 0 and (0.5, 0.5) stays 0.5.
// A request for two frames wants four values, so the same six are refused and out is emptied,
// leaving no old audio for a caller who ignores the status.
TEST(LaneAnalysisAudio, StereoReadsBecomeTheirMeanAndTornReadsAreRefused)
{
    map::MapSession session;
    auto source = std::make_shared<map::finish::Fsa6>();
    std::vector<float> answer = {1, 3, -2, 2, 0.5f, 0.5f};
    int status = 1;
    source->readCaptured = [&](std::int64_t, std::int64_t, std::vector<float>& out, const std::atomic<bool>*) {
        out = answer;
        return status;
    };
    session.finishingStageProvider = [source](unsigned char) { return source; };
    std::vector<float> out{9.0f};
    EXPECT_EQ(edit::readLaneAnalysisAudio(session, 2, 0, 3, out), 1);
    EXPECT_EQ(out, (std::vector<float>{2, 0, 0.5f}));
    EXPECT_EQ(edit::readLaneAnalysisAudio(session, 2, 0, 2, out), 0);
    EXPECT_TRUE(out.empty());
    status = 2;
    EXPECT_EQ(edit::readLaneAnalysisAudio(session, 2, 0, 3, out), 2);
    EXPECT_EQ(edit::readLaneAnalysisAudio(session, 6, 0, 3, out), 0);
    session.enabled = 0;
    EXPECT_EQ(edit::readLaneAnalysisAudio(session, 2, 0, 3, out), 0);
    // A disabled session is not idle here, although it does no work. Idle takes an enabled session
    // and no current job on the lane.
    EXPECT_FALSE(edit::laneAnalysisIdle(session, 2));
    session.enabled = 1;
    EXPECT_TRUE(edit::laneAnalysisIdle(session, 2));
    session.currentJob[2] = std::make_shared<map::MapJob>();
    EXPECT_FALSE(edit::laneAnalysisIdle(session, 2));
}

// Full tracking gives 0.5 * 1.0 / 0.25 = 2, and the second level of 2 makes it 4. With an amount
// of 0 that tracked part becomes 1 and 2 is left. The instrument's own gain of 3 raises this to 6.
// The two polarity settings each flip the sign, so together they cancel out.
TEST(SampleGain, TrackingFollowsTheVelocityOverTheSamplesLevel)
{
    auto inst = namedInstrument("/k.zem", 2);
    inst->measuredReference = {0.25f};
    inst->kitMainGain = 3.0f;
    edit::LaneGainSettings lane;
    lane.firstLevel = 0.5f;
    lane.secondLevel = 2.0f;
    lane.thirdLevel = 1.0f;
    lane.trackingMode = 1;
    lane.trackingAmount = 1.0f;
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 1, true, 1.0f, 0.1f), 4.0f);
    lane.trackingAmount = 0.0f;
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 1, true, 1.0f, 0.1f), 2.0f);
    lane.useInstrumentLevel = 1;
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 1, true, 1.0f, 0.1f), 6.0f);
    lane.polarity = 1;
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 1, true, 1.0f, 0.1f), -6.0f);
    lane.enginePolarity = 3;
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 1, true, 1.0f, 0.1f), 6.0f);
    // Sample 2 has no levels: the alternative level over 1 when the peak is used.
    lane.trackingAmount = 1.0f;
    // With no reference for sample 2 the ratio is 0.1 / 1. Then 0.1 * 0.5 * 2 * 3 = 0.3, with both
    // polarity flips still set and cancelling.
    EXPECT_FLOAT_EQ(edit::sampleGain(lane, inst.get(), 2, true, 1.0f, 0.1f), 0.3f);
    // Numbers count from 1 and the kit has two samples, so 0, -1 and 3 are all out of range. They
    // give exactly 1, without the lane's levels or polarity, as does a null instrument.
    for (const std::int32_t n : {0, -1, 3})
        EXPECT_EQ(edit::sampleGain(lane, inst.get(), n, true, 1.0f, 0.1f), 1.0f);
    EXPECT_EQ(edit::sampleGain(lane, nullptr, 1, true, 1.0f, 0.1f), 1.0f);
}

TEST(FileStem, CutsTheLastExtensionOfTheLastPathPart)
{
    // Both slash kinds separate path parts. A dot in a directory name is no extension, and neither
    // is a dot that begins the last part, so ".hidden" and ".zem" stay whole. A path ending in a
    // slash has an empty stem.
    const std::pair<const char*, const char*> cases[] = {
        {"/kits/Big Room.live.zem", "Big Room.live"}, {"C:\\kits\\snare.zem", "snare"}, {".hidden", ".hidden"},
        {"plain", "plain"}, {"/kits/", ""}, {"", ""}, {"/a.b/c", "c"}, {"/kits/.zem", ".zem"},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(edit::fileStem(path), stem) << path;
}

TEST(NextHitAfter, TheSmallestLaterRefinedPositionOfAnotherHit)
{
    edit::HitMap m;
    auto& t = m.hits[1];
    // Refined positions: 1000, 2000 - 303 = 1697, and 3003 - 2000 = 1003 from the
    // refinement entry of a hit without an onset of its own.
    t.hits = {{1000, 0.5f, 0, 0.5f, 2303}, {2000, 0.5f, 0, 0.5f, 2000}, {3003, 0.5f, 0, 0.5f, 0xffffffffu}};
    t.added[3003] = edit::AddedHit{303};
    t.added[5000] = edit::AddedHit{2303};
    // The refined position is 1303 - (2303 - 2000) = 1000, equal to that of the hit asked about.
    // It is treated as that hit and not as a neighbour, so the search from 0 goes on to 1003.
    t.added[1303] = edit::AddedHit{2000};  // refined 1000: the hit's own position
    const edit::HitKey key{1, 1000};
    EXPECT_EQ(edit::nextHitAfter(m, 1, nullptr, key, 0), 1003);
    // The limit itself is excluded. Passing the last answer back in therefore walks through the
    // positions 1003, 1697 and 5000 and ends with -1.
    EXPECT_EQ(edit::nextHitAfter(m, 1, nullptr, key, 1003), 1697);
    EXPECT_EQ(edit::nextHitAfter(m, 1, nullptr, key, 1697), 5000);
    EXPECT_EQ(edit::nextHitAfter(m, 1, nullptr, key, 5000), -1);
    const std::set<std::int64_t> kitMode{5000};
    EXPECT_EQ(edit::nextHitAfter(m, 1, &kitMode, key, 1697), -1);
    // Decimation 2 doubles every distance: 2000 - 606.
    EXPECT_EQ(edit::nextHitAfter(m, 2, nullptr, key, 1003), 1394);
    EXPECT_EQ(edit::nextHitAfter(m, 1, nullptr, {6, 1000}, 0), -1);
}

// The detail lane reads sixteen fine levels per frame, each over a sixteenth of the
// frame's samples; one level per frame would squeeze the waveform sixteenfold.
TEST_F(LaneFacts, FrameMarksAreSixteenFineLevelsPerFrameBitForBit)
{
    const auto code = [](std::size_t frame, std::size_t j) {
        // The last level of a frame has the top bit set, so its stored 16-bit value is negative.
        // For frame 2 it is 8192 + 255 + 32768 = 41215, held as -24321. The marks must give the
        // bits back unchanged, neither clipped nor made positive.
        return static_cast<std::uint16_t>(frame * 4096 + j * 17 + (j == 15 ? 0x8000 : 0));
    };
    const auto fill = [&](map::LaneFeatureSet& set, std::size_t lane, std::size_t frames, std::size_t withLevels) {
        set.features[lane].assign(frames, map::FrameFeature{0.1f, 0.5f, 0.25f});
        set.levels[lane].assign(withLevels * 16, 0);
        for (std::size_t i = 0; i < withLevels; ++i)
            for (std::size_t j = 0; j < 16; ++j)
                set.levels[lane][i * 16 + j] = static_cast<std::int16_t>(code(i, j));
    };
    fill(session.featureSets[0], 0, 3, 3);
    fill(session.featureSets[0], 5, 4, 2);  // the last two frames without levels
    fill(session.featureSets[1], 5, 2, 2);
    const struct {
        bool kitBank;
        std::uint8_t lane;
        std::size_t frames, withLevels;
    } cases[] = {{false, 0, 3, 3}, {false, 5, 4, 2}, {true, 5, 2, 2}};
    for (const auto& c : cases) {
        const auto marks = c.kitBank ? b().kitLaneFrameMarks(c.lane) : b().laneFrameMarks(c.lane);
        const auto frames = c.kitBank ? b().kitLaneFrames(c.lane) : b().laneFrames(c.lane);
        ASSERT_EQ(frames.size(), c.frames);
        // The number of marks follows the frames, not the stored levels. Lane 5 has 4 frames but
        // levels for 2, so it still yields 64 marks, the last 32 of them zero; a reader can index
        // by frame without a check of its own.
        ASSERT_EQ(marks.size(), 16 * c.frames) << int(c.lane) << " " << c.kitBank;
        for (std::size_t i = 0; i < c.frames; ++i)
            for (std::size_t j = 0; j < 16; ++j)
                EXPECT_EQ(marks[i * 16 + j], i < c.withLevels ? code(i, j) : 0) << int(c.lane) << " " << i << " " << j;
    }
    // One fine level changed in the last frame: a new revision that keeps the frames before it.
    const std::int64_t r0 = b().laneFramesRevision(0, false);
    // Index 47 is the last level of frame 2, the third and last frame. One changed level makes its
    // whole frame count as changed, so frames 0 and 1 are the unchanged ones.
    session.featureSets[0].levels[0][2 * 16 + 15] = 7;
    ++session.changeCounter;
    EXPECT_EQ(b().laneFramesRevision(0, false), r0 + 1);
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0), 2u);
    EXPECT_EQ(b().laneFrameMarks(0)[47], 7);
    // The live window's bands, sixteen per block, the same way.
    BlockHistory& h = session.blockHistory;
    h.levels.resize(2);
    h.bands.assign(32, 0);
    for (std::size_t k = 0; k < 32; ++k)
        h.bands[k] = code(k / 16, k % 16);
    ++h.updateCount;
    const auto live = b().liveFrameMarks();
    ASSERT_EQ(live.size(), 32u);
    EXPECT_TRUE(std::equal(live.begin(), live.end(), h.bands.begin()));
}

// A revision rises by one when the frames differ from those seen before, not whenever the counter
// moves. The unchanged count is the length of the common beginning of the previous and the present
// frames, and is known for one step back.
TEST_F(LaneFacts, FrameRevisionsRiseOnlyWhenTheFramesChangeAndKnowTheUnchangedFrames)
{
    auto& features = session.featureSets[0].features;
    features[0].assign(10, map::FrameFeature{0.1f, 0.5f, 0.25f});
    features[5].assign(4, map::FrameFeature{0.1f, 0.5f, 0.25f});
    const std::int64_t r0 = b().laneFramesRevision(0, false);
    const std::int64_t r5 = b().laneFramesRevision(5, false);
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0), 10u);
    // New counters with the same frames: no new revision.
    ++session.changeCounter;
    EXPECT_EQ(b().laneFramesRevision(0, false), r0);
    // Appended frames: all old ones unchanged, and lane 5 (the last) keeps its revision.
    features[0].resize(15, map::FrameFeature{0.1f, 0.75f, 0.25f});
    ++session.changeCounter;
    EXPECT_EQ(b().laneFramesRevision(0, false), r0 + 1);
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0), 10u);
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0 + 1), 15u);
    EXPECT_EQ(b().laneFramesRevision(5, false), r5);
    EXPECT_EQ(b().laneFrames(0)[14].level, 0.75f);
    // One changed frame inside: the frames before it; two revisions back nothing.
    features[0][3].rms = 0.5f;
    ++session.changeCounter;
    EXPECT_EQ(b().laneFramesRevision(0, false), r0 + 2);
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0 + 1), 3u);
    // The revision asked about is two steps old. Nothing is remembered about it, so the answer is
    // 0 and the caller has to read all frames again.
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0), 0u);
    // Shorter: the frames that are left.
    features[0].resize(6);
    ++session.changeCounter;
    // The revision is not asked for first here: this call notices the shorter list by itself. All
    // six remaining frames are as they were, so the count is 6 and not the former 15.
    EXPECT_EQ(b().laneFramesUnchanged(0, false, r0 + 2), 6u);
    EXPECT_EQ(b().laneFramesRevision(6, false), -1);
    EXPECT_EQ(b().laneFramesUnchanged(6, false, 0), 0u);
    // The kit bank counts apart.
    const std::int64_t k0 = b().laneFramesRevision(0, true);
    session.featureSets[1].features[0].assign(3, map::FrameFeature{});
    ++session.changeCounter;
    EXPECT_EQ(b().laneFramesRevision(0, true), k0 + 1);
    // The live window: appended blocks.
    BlockHistory& h = session.blockHistory;
    h.levels.resize(8);
    ++h.updateCount;
    const std::int64_t l0 = b().liveFramesRevision();
    h.levels.resize(12);
    h.levels[11].values[1] = 0.5f;
    ++h.updateCount;
    EXPECT_EQ(b().liveFramesRevision(), l0 + 1);
    EXPECT_EQ(b().liveFramesUnchanged(l0), 8u);
    EXPECT_EQ(b().liveFrames()[11].level, 0.5f);
}

// The position is the end of the recorded blocks less a lead of 0.094 seconds: 4512 frames at
// 48000. A rate of 0 gives 4145, the lead at 44100. Ten blocks hold 2560 frames, fewer than the
// lead, so the position stops at 0, and without blocks it is -1.
TEST_F(LaneFacts, TheLiveWindowsPositionLagsByALead)
{
    BlockHistory& h = session.blockHistory;
    h.blockLength = 256;
    h.levels.resize(100);
    const struct {
        std::int32_t rate;
        std::size_t frames;
        std::int64_t now;
    } cases[] = {{48000, 100, 25600 - 4512}, {0, 100, 25600 - 4145}, {0, 10, 0}, {44100, 0, -1}};
    for (const auto& c : cases) {
        session.sampleRate = c.rate;
        h.levels.resize(c.frames);
        EXPECT_EQ(b().liveNowPosition(), c.now) << c.rate << " " << c.frames;
    }
    h.firstBlock = 3;
    EXPECT_EQ(b().liveWindowStart(), 768);
    // The three marks are a distance of zero, a value of 2304 that lies outside the window, and
    // 2303 - 2000 = 303 frames. The second is shown at its own frame, as if it had no refinement.
    h.marks = {{10000, 0.5f, 2303}, {20000, 0.4f, 2304}, {30000, 0.3f, 2000}};
    session.analysisFactor = 1;
    const auto hits = b().liveHits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].displayFrame, 10000);
    EXPECT_EQ(hits[0].delta, 0);
    EXPECT_EQ(hits[1].displayFrame, 20000);
    EXPECT_EQ(hits[2].displayFrame, 30000 - 303);
    EXPECT_EQ(hits[2].delta, -303);
}

TEST_F(LaneFacts, TheClockIsInSecondsAndAgesInMilliseconds)
{
    double now = 7.3;
    b().clockHook = [&] { return now; };
    session.sampleRate = 44100;
    BlockRingRecord block;
    block.kind = kBlockRecord;
    block.position = 0;
    block.time = 7250000;  // microseconds of the steady clock
    ASSERT_TRUE(session.historyRing->push(block));
    const std::int64_t revision = b().liveRevision();
    b().pumpLiveCapture();
    EXPECT_GT(b().liveRevision(), revision);
    // The content revision is the sum of the live revision and the session's counter, so a change
    // in either one moves it.
    EXPECT_EQ(b().contentRevision(), b().liveRevision() + static_cast<std::int64_t>(session.changeCounter));
    ASSERT_GT(b().liveFrames().size(), 0u);
    EXPECT_EQ(b().liveFrameMarks().size(), 16 * b().liveFrames().size());
    now = 7.5;
    const std::int64_t position = b().liveNowPosition();
    EXPECT_EQ(b().liveNowAgeMs(position), 250);
    EXPECT_EQ(b().liveNowAgeMs(position - 1), 0);
    b().clockHook = nullptr;
    EXPECT_EQ(b().liveNowAgeMs(position), 0);
}

// Hooks come first and the fallbacks answer while none is set: the engine's flag for playing and
// the position word for the position. The playhead follows the play position until it has a hook
// of its own. With neither a hook nor a word the position is -1.
TEST_F(LaneFacts, TheTransportFallsBackToTheEngineAndThePositionWord)
{
    EXPECT_EQ(b().playPosition(), -1);
    EXPECT_EQ(b().loopSpan().end, 0);
    EXPECT_FALSE(b().isPlaying());
    engine->stage.transportPlaying.store(1);
    EXPECT_TRUE(b().isPlaying());
    std::atomic<std::int64_t> word{4410};
    edit::SessionBackend other(session, engine.get(), &word);
    EXPECT_EQ(other.playPosition(), 4410);
    EXPECT_EQ(other.playheadPosition(), 4410);
    other.playheadHook = [] { return std::int64_t{99}; };
    EXPECT_EQ(other.playheadPosition(), 99);
    // The engine still says playing at this point, so a false answer shows that the hook overrides
    // the flag and is not combined with it.
    other.playingHook = [] { return false; };
    EXPECT_FALSE(other.isPlaying());
    other.loopSpanHook = [] { return edit::Span{10, 20}; };
    EXPECT_EQ(other.loopSpan().end, 20);
}

// The input is silent except for a 150 Hz tone that begins exactly at the hit. The hook works from
// the frame it is asked for, so the result does not depend on where the backend starts its window.
TEST_F(LaneFacts, TheTomMeasureOfTheInputAtAnAddedHit)
{
    const std::int64_t at = 20000;
    const std::vector<float> tom = dampedSine(12000, 0.0, 150.0 / 44100.0, 0.8f, 3000.0);
    b().readInputHook = [&](std::int64_t start, std::int64_t n, std::vector<float>& out) {
        out.assign(static_cast<std::size_t>(n), 0.0f);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t k = start + i - at;
            if (k >= 0 && k < static_cast<std::int64_t>(tom.size()))
                out[static_cast<std::size_t>(i)] = tom[static_cast<std::size_t>(k)];
        }
        return true;
    };
    EXPECT_NEAR(b().measureHitAt(3, at), 150.0f, 6.0f);
    // Lane 4 gets -1 from the same audio that gives lane 3 its pitch. A negative frame and a
    // session without readable input give -1 too, so the value means no measure and is not a
    // frequency.
    EXPECT_EQ(b().measureHitAt(4, at), -1.0f);
    EXPECT_EQ(b().measureHitAt(3, -1), -1.0f);
    b().readInputHook = nullptr;
    EXPECT_EQ(b().measureHitAt(3, at), -1.0f);  // no audio
}

}  // namespace
}  // namespace kv6::test
