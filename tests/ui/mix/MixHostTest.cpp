/*
 * Drives the session mix backend and the strip host against a real parameter tree, render engine,
 * IR slots and undo history, with IR files written to the temp folder. The fixture wires them into
 * one session, in which backend and page share a single undo host. A test acts through the backend
 * or the page's adapter and then reads the effect elsewhere: in the tree, the engine's preview
 * word, the lane slots, the parked records or the history. Many tests carry state from one block
 * to the next, so the order of their blocks matters.
 */
#include "MixFixture.h"

#include "audio/engine/RenderEngine.h"
#include "audio/ir/ReverbState.h"
#include "audio/render/VizQueues.h"
#include "hosting/KVPluginHost.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/UndoHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>

using namespace kv6::ui::mix;
using kv6::test::MixProcessor;

namespace {

// Writes a short IR WAV of `frames` samples (stereo at 44.1 kHz unless told otherwise).
void writeIr(const juce::File& file, int frames = 64, int channels = 2, double rate = 44100.0)
{
    juce::WavAudioFormat wav;
    // An output stream on an existing file appends to it, so a file left by an earlier run has to
    // go first.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream());
    ASSERT_NE(out, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), rate, static_cast<unsigned>(channels), 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    // The writer owns the stream once it has been created, so the pointer lets go only after the
    // null check. Released earlier, a failed writer would leak the stream; not released, it would
    // be deleted twice. The WAV is complete when the writer is destroyed at the end of this
    // function, so callers can read it on return.
    out.release();
    juce::AudioBuffer<float> b(channels, frames);
    b.clear();
    // Sample 1 exists only from two frames on. With zero frames the file gets a header and no
    // audio, which the refused-file test relies on. A mono file takes both values in its one
    // channel.
    if (frames > 1) {
        b.setSample(0, 0, 0.5f);
        b.setSample(channels - 1, 1, 0.25f);
    }
    writer->writeFromAudioSampleBuffer(b, 0, frames);
}

// One complete mixer session. The session holds pointers into this object and the lambdas capture
// it, so it must stay where it was built.
struct MixSetup {
    explicit MixSetup(const std::set<std::string>& dropped = {}) : processor(dropped)
    {
        MixSession s;
        s.parameters = &processor.state;
        s.engine = &engine;
        // This flag and the ARA one are read at call time, so a test can flip the field after
        // construction and the session sees it.
        s.prepared = [this] { return prepared; };
        s.sampleRate = [] { return 48000.0; };
        s.irs = &irs;
        s.pluginHost = &pluginHost;
        s.araBound = [this] { return ara; };
        backend = std::make_unique<SessionMixBackend>(s);
        // Backend and page get the same undo host, so IR steps and strip gestures land in one
        // history.
        backend->undoHost = &undoHost;
        page.undo.host = &undoHost;
        page.setBackend(backend.get());
        page.model.onChanged = [this] { ++changes; };
    }
    // Replaces the factory list with short WAVs of the given names. The folder is emptied first,
    // so the entry count and the indices depend on these names alone.
    void factoryIrs(std::initializer_list<const char*> names)
    {
        const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("IR Files");
        dir.deleteRecursively();
        dir.createDirectory();
        for (const char* n : names)
            writeIr(dir.getChildFile(juce::String(n) + ".wav"));
        irs.library.clear();
        kv6::reverb::IrLibrary::scanFolder(irs, dir.getFullPathName().toStdString());
        irs.libraryScanned = true;
    }
    // Members are destroyed from the bottom up: the page goes first, then the backend, and only
    // then the undo host, slots, engine and processor they point to. Keep that order when adding a
    // member.
    MixProcessor processor;
    kv6::render::RenderEngine engine;
    kv6::reverb::ReverbSlots irs;
    kv6::KVPluginHost pluginHost;
    kv6::ui::shell::UndoHost undoHost;
    bool prepared = false, ara = false;
    std::unique_ptr<SessionMixBackend> backend;
    MixView page{&processor.state, nullptr};
    int changes = 0;
};

// A lane value is addressed by lane 0..5 and index 0..83. A changed value must reach the host as
// one write inside one gesture, while an equal or refused one causes neither.
TEST(LaneFxSnapshot, ReadsAndWritesOnlyWhatChanged)
{
    MixSetup m;
    auto& b = *m.backend;
    auto& p = m.processor;
    p.setRaw("kick.eq.low", 2.5f);
    EXPECT_FLOAT_EQ(b.sectionParam(0, 47), 2.5f);
    struct Case {
        int lane, index;
        float value;
        const char* id;
        float stored;
        int writes;
    };
    // The stored column shows the limits: 9000 stops at 5000 for the snare frequency, and a type
    // of 4.9 is cut to 4 while 7 stops at 5. Rows with an empty id lie outside the lane or index
    // range, so only the counts are checked. NaN is refused and the type keeps its 0.
    const Case cases[] = {
        {0, 47, 3.0f, "kick.eq.low", 3.0f, 1},
        {0, 47, 3.0f, "kick.eq.low", 3.0f, 0},  // unchanged: no write
        {1, 51, 1200.0f, "snare.eq.freq", 1200.0f, 1},
        {1, 51, 9000.0f, "snare.eq.freq", 5000.0f, 1},
        {2, 5, 4.9f, "hat.eq.pre.b1.type", 4.0f, 1},
        {2, 5, 7.0f, "hat.eq.pre.b1.type", 5.0f, 1},
        {5, 83, 0.5f, "crash.eq.post.b8.q", 0.5f, 1},
        {0, 84, 1.0f, "", 0, 0},
        {0, -1, 1.0f, "", 0, 0},
        {6, 47, 1.0f, "", 0, 0},
        {-3, 47, 1.0f, "", 0, 0},
        {INT_MIN, 4, 1.0f, "", 0, 0},
        {0, 20, std::numeric_limits<float>::quiet_NaN(), "kick.eq.pre.b4.type", 0.0f, 0},
    };
    for (const Case& c : cases) {
        // Counting restarts for each row, which is what lets the second row show zero writes for a
        // repeated 3.0.
        p.resetCounts();
        b.setSectionParam(c.lane, c.index, c.value);
        EXPECT_EQ(p.counter.writes, c.writes) << c.lane << "/" << c.index;
        EXPECT_EQ(p.counter.gestures, c.writes) << c.lane << "/" << c.index;
        if (*c.id != 0) {
            EXPECT_FLOAT_EQ(p.raw(c.id), c.stored) << c.id;
        }
    }
    // No post band-2 frequency or band 1..3 gain ids exist; the legacy ones stand in.
    EXPECT_EQ(p.state.getParameter("snare.eq.post.b2.freq"), nullptr);
    // Defaults of the lanes outside 0..5.
    EXPECT_FALSE(b.phase(6));
    // A lane out of range answers the default of that index, not the value of the nearest lane.
    EXPECT_FLOAT_EQ(b.sectionParam(-1, 51), 800.0f);
    EXPECT_FLOAT_EQ(b.sectionParam(6, 8), 0.70710677f);
    // Phase: one write to switch on, none when already on.
    p.resetCounts();
    b.setPhase(3, true);
    EXPECT_EQ(p.counter.writes, 1);
    p.resetCounts();
    b.setPhase(3, true);
    EXPECT_EQ(p.counter.writes, 0);
    EXPECT_TRUE(b.phase(3));
}

// Lane 0, index 0 maps to the dropped id. The session backend keeps no value of its own for it, so
// the 1.0 set here is gone at the next read.
TEST(LaneFxSnapshot, MissingParameterReadsZeroAndWritesNothing)
{
    MixSetup m({"kick.preeq.on"});
    m.processor.resetCounts();
    EXPECT_EQ(m.backend->sectionParam(0, 0), 0.0f);
    m.backend->setSectionParam(0, 0, 1.0f);
    EXPECT_EQ(m.processor.counter.writes, 0);
    EXPECT_EQ(m.backend->sectionParam(0, 0), 0.0f);
}

// The blocks build on each other: the factory list written for the IR choices is the one renamed
// and extended further down, and lane 3 keeps its user file from one block to the next.
TEST(MixBackendTest, CaptionsIrChoicePmixAndPreview)
{
    MixSetup m;
    auto& b = *m.backend;
    EmptyMixBackend empty;
    const MasterCaptions d = empty.captions();
    EXPECT_EQ(d.title, "MASTER");
    EXPECT_EQ(d.subtitle, "OUTPUT");
    EXPECT_EQ(d.pluginTitle, "PLUGIN HOSTING");
    EXPECT_EQ(d.pluginName, "EMPTY");
    EXPECT_TRUE(d.noPlugin);
    EXPECT_EQ(d.outLabel, "OUT");
    EXPECT_EQ(empty.selectIr(0, 0), kNoFactoryIrText);
    EXPECT_FLOAT_EQ(empty.sectionParam(3, 51), 800.0f);
    EXPECT_FLOAT_EQ(empty.sectionParam(0, 3), 0.0f);

    // The stored but missing plug-in.
    m.pluginHost.loadFailed = true;
    // A failed load with a remembered request shows the requested name and counts as missing,
    // which differs from an empty slot. The name of 1024 characters must come through uncut.
    m.pluginHost.requested.present = 1;
    m.pluginHost.requested.name = std::string(1024, 'n');
    const MasterCaptions c = b.captions();
    EXPECT_EQ(c.pluginName, std::string(1024, 'n'));
    EXPECT_FALSE(c.noPlugin);
    EXPECT_TRUE(c.pluginMissing);
    EXPECT_FALSE(c.pluginLoaded);
    EXPECT_EQ(b.pmixChannelCount(), 0);

    // IR choice over WAVs written into a factory folder.
    m.factoryIrs({"Alpha", "Drum Room", "Snare Plate", "Zeta"});
    EXPECT_EQ(b.factoryIrNames().count, 4);
    EXPECT_EQ(b.defaultIr(1), 2);   // "Snare Plate"
    EXPECT_EQ(b.defaultIr(2), 0);   // no "Drum Ambience": the first entry
    EXPECT_EQ(b.defaultIr(-3), 0);
    // Id -1 is an accepted choice and makes a step, unlike -2 below, which marks a lane playing a
    // user file and cannot be picked as a factory id.
    EXPECT_EQ(b.selectIr(2, -1), "");
    EXPECT_EQ(b.currentIr(2), -1);
    EXPECT_EQ(m.undoHost.history.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ(m.undoHost.history.getUndoDescription(), "Reverb impulse");
    EXPECT_EQ(b.selectIr(0, -2), "IR select: unknown factory id -2");
    // Four entries give the ids 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(b.selectIr(0, 4), "IR select: unknown factory id 4");
    EXPECT_EQ(b.selectIr(6, 0), "IR select: lane out of range");
    EXPECT_EQ(b.selectIr(INT_MIN, 0), "IR select: lane out of range");
    EXPECT_EQ(b.currentIr(6), -1);
    EXPECT_EQ(b.irFilePath(-3), "");

    // A user file, then bad ones: a status text, id and path unchanged.
    const juce::File user = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Room A.wav");
    writeIr(user);
    EXPECT_EQ(b.selectUserIr(3, user.getFullPathName().toStdString()), "");
    EXPECT_EQ(b.currentIr(3), -2);
    const juce::File text = user.getSiblingFile("notes.wav");
    text.replaceWithText("not audio");
    for (const std::string& bad : {std::string("/gone/x.wav"), user.getParentDirectory().getFullPathName().toStdString(),
                                  text.getFullPathName().toStdString()}) {
        // The three paths are a missing file, a folder and a file that is no audio. Each has to
        // fail before the lane changes, so the id stays -2 and the earlier path stays in place.
        EXPECT_NE(b.selectUserIr(3, bad), "") << bad;
        EXPECT_EQ(b.currentIr(3), -2);
        EXPECT_EQ(b.irFilePath(3), user.getFullPathName().toStdString());
    }
    // A successful factory choice empties the path; undo brings the file back.
    EXPECT_EQ(b.selectIr(3, 1), "");
    EXPECT_EQ(b.irFilePath(3), "");
    int restored = -1;
    // Hooked up after the factory choice, so the lane number seen below can only come from the
    // undo.
    b.onIrChanged = [&](int lane) { restored = lane; };
    ASSERT_TRUE(m.undoHost.history.undo());
    EXPECT_EQ(restored, 3);
    EXPECT_EQ(b.currentIr(3), -2);
    EXPECT_EQ(b.irFilePath(3), user.getFullPathName().toStdString());

    // A cached list stays until its count changes.
    m.irs.library[0].name = "Renamed";
    EXPECT_EQ(b.factoryIrNames().names[0], "Alpha");
    m.irs.library.push_back({4, std::string(10240, 'L'), "/none"});  // a name of 10 KB
    EXPECT_EQ(b.factoryIrNames().names[0], "Renamed");
    EXPECT_EQ(b.factoryIrNames().names[4].size(), 10240u);
    // A name the list holds twice: the first is the default.
    m.irs.library[0].name = "Snare Plate";
    // The push also raises the count from five to six, which makes the backend drop its cached
    // names. Entries 0, 2 and 5 now match, and the lowest index wins.
    m.irs.library.push_back({5, "Snare Plate", "/none"});
    EXPECT_EQ(b.defaultIr(1), 0);

    // Output mix gains.
    struct Gain {
        int channel;
        float db;
        const char* id;
        float param;
    };
    // Channels 0 to 15 have a gain parameter as well as the host's dB value; for 16 to 23 the id
    // is empty and only the host value is checked. The parameter runs on its own scale: 0 dB is 64
    // and 1.5 dB is 76.
    for (const Gain g : {Gain{0, 0.0f, "pmix.ch1.gain", 64.0f}, Gain{15, 1.5f, "pmix.ch16.gain", 76.0f},
                         Gain{16, 3.0f, "", 0}, Gain{23, -2.0f, "", 0}}) {
        b.setPmixGain(g.channel, g.db);
        EXPECT_FLOAT_EQ(m.pluginHost.pmixGainDb[size_t(g.channel)].load(), g.db);
        EXPECT_FLOAT_EQ(b.pmixColumn(g.channel).gainDb, g.db);
        if (*g.id != 0) {
            EXPECT_FLOAT_EQ(m.processor.raw(g.id), g.param);
        }
    }
    m.processor.resetCounts();
    // Channels 24 and -1 are the first ones outside the range. Setting them must write nothing,
    // and reading them gives zero.
    b.setPmixGain(24, 3.0f);
    b.setPmixGain(-1, 3.0f);
    EXPECT_EQ(m.processor.counter.writes, 0);
    EXPECT_EQ(b.pmixColumn(24).gainDb, 0.0f);
    EXPECT_EQ(b.pmixLevel(-1), 0.0f);
    m.pluginHost.outputNames.add(juce::String::repeatedString("o", 1024));
    EXPECT_EQ(b.pmixColumn(0).name.size(), 1024u);
    EXPECT_EQ(b.pmixColumn(1).name, "");

    // The preview word.
    struct Word {
        int lane, stage;
        std::uint16_t word;
    };
    // The word is (lane + 1) * 256 + stage, so lane 2 with stage 3 gives 3 * 256 + 3 = 771. Zero
    // means no preview, which is also the answer for stage 0, for a stage above 3 and for lane -1.
    // Lane 254 is the last that fits 16 bits, with 255 * 256 + 1 = 65281; lane 255 would need
    // 65537 and gives 0.
    for (const Word w : {Word{2, 3, 771}, Word{-1, 0, 0}, Word{2, 4, 0}, Word{0, 1, 257}, Word{5, 3, 1539},
                         Word{254, 1, 65281}, Word{255, 1, 0}, Word{1, 0, 0}}) {
        b.setPreview(w.lane, w.stage);
        EXPECT_EQ(kv6::render::previewWord(m.engine), w.word) << w.lane << "," << w.stage;
    }
}

// Parked records of the other input-mode family: the IR choices parked per family and lane.
struct ParkedIrs final : kv6::ui::shell::ParkedRecords {
    // Tests change this to act out a switch of the input-mode family.
    int active = 0;
    // Keyed by family and lane, holding the IR id and the file path. A later store for the same
    // key replaces the earlier one.
    std::map<std::pair<int, int>, std::pair<int, std::string>> irs;
    int activeIndex() override { return active; }
    int storeParked(int, const std::string&, float) override { return 1; }
    bool storeParkedLaneValue(int family, int lane, int value, const std::string& text) override
    {
        irs[{family, lane}] = {value, text};
        return true;
    }
    bool storeParkedLaneText(int, int, const std::string&) override { return false; }
};

// "Reverb impulse" steps over the first and the last lane: loading the same file
// again is a new step; after a family switch undo and redo park the choice in the
// family the step was made in and leave the live lane alone; back in that family
// they apply live again.
TEST(MixBackendTest, IrStepsParkInTheFamilyTheyWereMadeIn)
{
    MixSetup m;
    auto parked = std::make_shared<ParkedIrs>();
    // Set before the first choice, so that the steps are made under these records. The end of the
    // test swaps them for others.
    m.undoHost.parked = parked;
    auto& b = *m.backend;
    auto& history = m.undoHost.history;
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const juce::File first = dir.getChildFile("First.wav"), second = dir.getChildFile("Second.wav");
    writeIr(first);
    writeIr(second, 96);
    const std::string a = first.getFullPathName().toStdString(), c = second.getFullPathName().toStdString();
    int restored = -1;
    b.onIrChanged = [&](int lane) { restored = lane; };
    for (const int lane : {0, 5}) {
        SCOPED_TRACE(lane);
        // Both lanes run the same sequence, so the history, family and records are reset to make
        // the step counts start from zero.
        history.clearUndoHistory();
        parked->active = 0;
        parked->irs.clear();
        ASSERT_EQ(b.selectUserIr(lane, a), "");
        ASSERT_EQ(b.selectUserIr(lane, a), "");  // a new IR object: a step of its own
        EXPECT_EQ(history.getUndoDescriptions().size(), 2);
        ASSERT_EQ(b.selectUserIr(lane, c), "");
        EXPECT_EQ(history.getUndoDescriptions().size(), 3);

        // The steps were made in family 0. With family 1 active, undo and redo write under key {0,
        // lane} only: the live path stays on the second file and the callback is not called, so
        // the marker keeps its -1.
        parked->active = 1;
        restored = -1;
        ASSERT_TRUE(history.undo());
        EXPECT_EQ((parked->irs[{0, lane}]), (std::pair<int, std::string>{-2, a}));
        EXPECT_EQ(b.irFilePath(lane), c);
        EXPECT_EQ(restored, -1);
        ASSERT_TRUE(history.redo());
        EXPECT_EQ((parked->irs[{0, lane}]), (std::pair<int, std::string>{-2, c}));
        EXPECT_EQ(b.irFilePath(lane), c);

        // Back in family 0 the same undo reaches the lane itself and calls the callback. No
        // further key appears in the records, so their size stays 1.
        parked->active = 0;
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(b.irFilePath(lane), a);
        EXPECT_EQ(restored, lane);
        EXPECT_EQ(parked->irs.size(), 1u);
    }
    // Replaced records: the step applies live.
    m.undoHost.parked = std::make_shared<ParkedIrs>();
    parked->active = 1;
    parked.reset();
    // The loop ended with the last step of lane 5 undone, so there is one to redo. It puts the
    // second file back in the live lane although the records it was made under had moved to family
    // 1 and have been let go.
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(b.irFilePath(5), c);
}

// A lane outside 0..5 gives the lane error and records nothing; a cancelled or
// refused choice leaves the lane and the history as they were.
TEST(MixBackendTest, BadIrChoicesChangeNothing)
{
    MixSetup m;
    auto& b = *m.backend;
    const juce::File good = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Good.wav");
    writeIr(good);
    ASSERT_EQ(b.selectUserIr(5, good.getFullPathName().toStdString()), "");
    // The baseline: refused choices must leave this count alone, and the accepted file at the end
    // must raise it by exactly one.
    const int steps = m.undoHost.history.getUndoDescriptions().size();
    for (const int lane : {6, -1})
        EXPECT_EQ(b.selectUserIr(lane, good.getFullPathName().toStdString()), "IR select: lane out of range");
    const juce::File gone = good.getSiblingFile("Gone.wav");
    writeIr(gone);
    gone.deleteFile();  // chosen, then removed before it is applied
    EXPECT_NE(b.selectUserIr(5, gone.getFullPathName().toStdString()), "");
    EXPECT_NE(b.selectUserIr(5, ""), "");
    // Files the reader refuses: no frames, eight channels.
    struct Bad {
        const char* name;
        int frames, channels;
        const char* message;
    };
    // An empty message means that some error text is enough. The eight-channel file must also name
    // the count it found.
    for (const Bad c : {Bad{"Empty.wav", 0, 2, ""}, Bad{"Octo.wav", 64, 8, "IR files must be mono or stereo (found 8 channels)"}}) {
        SCOPED_TRACE(c.name);
        const juce::File f = good.getSiblingFile(c.name);
        writeIr(f, c.frames, c.channels);
        const std::string text = b.selectUserIr(5, f.getFullPathName().toStdString());
        EXPECT_NE(text, "");
        if (*c.message != 0) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
    EXPECT_EQ(m.undoHost.history.getUndoDescriptions().size(), steps);
    EXPECT_EQ(b.irFilePath(5), good.getFullPathName().toStdString());

    // A 384 kHz file is taken and resampled to the IR rate: one more step.
    const juce::File fast = good.getSiblingFile("Fast.wav");
    writeIr(fast, 3840, 2, 384000.0);
    EXPECT_EQ(b.selectUserIr(5, fast.getFullPathName().toStdString()), "");
    EXPECT_EQ(m.undoHost.history.getUndoDescriptions().size(), steps + 1);
    // The expected length scales with the rates: 3840 frames at 384 kHz last 10 ms, which would be
    // 480 samples at an IR rate of 48 kHz. The tolerance of 2 leaves room for rounding in the
    // resampler.
    ASSERT_NE(m.irs.lanes[5].ir, nullptr);
    EXPECT_NEAR(static_cast<double>(m.irs.lanes[5].ir->left.size()), 3840.0 * m.irs.irSampleRate / 384000.0, 2.0);
}

// A remembered choice goes back into lanes 0 and 5 with its IR object; lanes outside
// 0..5 are left alone.
TEST(MixBackendTest, ALaneIrChoiceIsInstalledOnlyInLanesZeroToFive)
{
    MixSetup m;
    auto& b = *m.backend;
    const juce::File good = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Kept.wav");
    writeIr(good);
    ASSERT_EQ(b.selectUserIr(0, good.getFullPathName().toStdString()), "");
    // Taken while lane 0 plays the file, so it carries the kind, the path and a pointer to the
    // prepared IR. Lane 5 later has to hold that very pointer.
    const kv6::ui::mix::LaneIrChoice kept = kv6::ui::mix::laneIrChoiceOf(m.irs, 0);
    EXPECT_EQ(kept.kind, -2);
    ASSERT_NE(kept.ir, nullptr);
    for (const int lane : {-1, 6})
        kv6::ui::mix::applyLaneIrChoice(m.irs, lane, kept);  // nothing to reach, nothing fails
    kv6::ui::mix::applyLaneIrChoice(m.irs, 5, kept);
    const kv6::ui::mix::LaneIrChoice five = kv6::ui::mix::laneIrChoiceOf(m.irs, 5);
    EXPECT_EQ(five.kind, -2);
    EXPECT_EQ(five.path, good.getFullPathName().toStdString());
    EXPECT_EQ(five.ir, kept.ir) << "the same prepared IR, not a copy";
}

TEST(StripHostTest, NamesSuffixesIrAndBlockReasons)
{
    // Toms are lane 3. Dropping these three ids gives the clamp block below values that have no
    // parameter behind them.
    MixSetup m({"toms.eq.pre.b4.freq", "toms.eq.pre.b4.type", "toms.preshaper.attack"});
    StripHost& h = m.page.adapter;
    // The strip host clamps the lane, so 7 becomes 5 and -3 becomes 0, whereas the backend treats
    // such lanes as out of range.
    EXPECT_EQ(h.laneName(7), "Crash");
    EXPECT_EQ(h.laneName(-3), "Kick");
    // Each EQ band takes five indices in the order on, type, frequency, gain, q. Pre bands start
    // at 4, so band 3 starts at 14 and its gain is 17; post bands start at 44. The gain of post
    // band 1, index 47, maps to the older id.
    EXPECT_EQ(sectionParamSuffix(17), "eq.pre.b3.gain");
    EXPECT_EQ(sectionParamSuffix(43), "eq.pre.b8.q");
    EXPECT_EQ(sectionParamSuffix(44), "eq.post.b1.on");
    EXPECT_EQ(sectionParamSuffix(47), "eq.low");
    EXPECT_EQ(sectionParamSuffix(84), "");
    EXPECT_EQ(sectionParamSuffix(-1), "");
    // The folder and the last extension are cut off, with either kind of slash. A leading dot does
    // not start an extension, so a hidden file keeps its whole name.
    EXPECT_EQ(irFileDisplayName("/x/Room A.wav"), "Room A");
    EXPECT_EQ(irFileDisplayName("/x/.hidden"), ".hidden");
    EXPECT_EQ(irFileDisplayName(""), "IR file");
    EXPECT_EQ(irFileDisplayName("C:\\ir\\Hall.aif"), "Hall");

    // No factory IRs: the menu sets the status and still offers the loader.
    auto menu = h.irMenu(1);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].kind, 2);
    EXPECT_EQ(menu[0].label, "Load IR file\xe2\x80\xa6");
    EXPECT_EQ(h.irName(1), juce::String(kNoFactoryIrText));
    m.page.model.irStatus[1].clear();
    EXPECT_EQ(h.irName(1), juce::String(juce::CharPointer_UTF8("\xe2\x80\x94")));
    // A lane playing a file: a ticked kind-1 entry before the loader.
    m.irs.lanes[1].irIndex = -2;
    m.irs.lanes[1].irPath = "/x/Room A.wav";
    EXPECT_EQ(h.irName(1), "Room A");
    menu = h.irMenu(1);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].kind, 1);
    EXPECT_TRUE(menu[0].ticked);
    EXPECT_EQ(menu[0].label, "Room A");

    // Fallback clamps for values the tree does not hold (toms' pre band 4 freq/type, attack).
    struct Clamp {
        int index;
        float value, stored;
    };
    // Index 21 is held to 20..20000, index 20 tops out at 5, and index 2 bottoms out at -100.
    // Infinity is clamped like any large number.
    for (const Clamp c : {Clamp{21, 50000.0f, 20000.0f}, Clamp{21, 19.0f, 20.0f}, Clamp{20, 7.0f, 5.0f},
                          Clamp{20, 5.0f, 5.0f}, Clamp{2, -150.0f, -100.0f}, Clamp{2, -99.0f, -99.0f},
                          Clamp{21, std::numeric_limits<float>::infinity(), 20000.0f}}) {
        const int before = m.changes;
        h.setSectionParam(3, c.index, c.value);
        // One change report is due per call, even though no parameter takes the value.
        EXPECT_EQ(m.changes, before + 1);
        // The session backend holds nothing for missing ids: it answers the defaults.
        EXPECT_EQ(clampFallback(c.index, c.value, 0.0f), c.stored) << c.index;
    }
    // NaN has no nearest limit, so the third argument, the value held so far, is returned.
    EXPECT_EQ(clampFallback(20, std::numeric_limits<float>::quiet_NaN(), 3.0f), 3.0f);
    // A NaN for a host parameter changes nothing.
    m.processor.setRaw("kick.eq.pre.b1.type", 2.0f);
    h.setSectionParam(0, 5, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(m.processor.raw("kick.eq.pre.b1.type"), 2.0f);
    // Unlike NaN, negative infinity can be ordered and ends at the lower limit of 20.
    h.setSectionParam(0, 6, -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(m.processor.raw("kick.eq.pre.b1.freq"), 20.0f);

    EXPECT_EQ(h.sectionBlockReason(logic::SectionKind::gate), "");
    // In ARA mode the gate and the pre shaper are blocked and the reverb is not. A section kind
    // outside the enum gives no reason either.
    m.ara = true;
    EXPECT_EQ(h.sectionBlockReason(logic::SectionKind::gate), "Not available in ARA mode");
    EXPECT_EQ(h.sectionBlockReason(logic::SectionKind::preShaper), "Not available in ARA mode");
    EXPECT_EQ(h.sectionBlockReason(logic::SectionKind::reverb), "");
    EXPECT_EQ(h.sectionBlockReason(static_cast<logic::SectionKind>(9)), "");
    m.page.feed.rate = 1000.0;
    EXPECT_EQ(h.scopeSpan(), 3600);
    m.page.feed.rate = 0.0;
    EXPECT_EQ(h.scopeSpan(), 0);
    EXPECT_EQ(h.meterHistory(9).second, 110);
    // Lane 9 is clamped to 5, so the history returned is the last lane's own buffer, not a copy.
    EXPECT_EQ(h.meterHistory(9).first, m.page.feed.levelHistory[5].data());
    // synthWave: ties to even, the lane unclamped.
    m.processor.setRaw("ride.synth.wave", 4.0f);
    EXPECT_EQ(h.synthWave(4), 4);
    EXPECT_EQ(h.synthWave(6), 0);
}

TEST(StripHostTest, PreviewRedecision)
{
    MixSetup m;
    StripHost& h = m.page.adapter;
    MixViewModel& model = m.page.model;
    struct Step {
        int mode;
        bool stagePre;
        int previewLane, previewStage;
        int select;
        int expectLane, expectStage;
    };
    // Every row previews a lane and then moves from lane 0 to lane 1. Whether the preview survives
    // depends on the mode, the stage tab and whether the previewed lane is the one selected.
    const Step steps[] = {
        {0, true, 3, 2, 1, -1, 0},  // one lane shown: another lane stops it
        {2, true, 3, 2, 1, 3, 2},   // all six shown: it stays
        {2, false, 3, 2, 1, -1, 0}, // the post-trigger tab: any change stops it
        {0, true, 1, 2, 1, 1, 2},   // the previewed lane itself: it stays
    };
    for (const Step& s : steps) {
        // The fields are set directly and before the preview starts, so the selection below is the
        // only action that can stop it.
        model.lane = 0;
        model.mode = s.mode;
        model.stagePre = s.stagePre;
        h.setPreviewStage(s.previewLane, s.previewStage);
        h.selectLane(s.select);
        EXPECT_EQ(model.preview.first, s.expectLane) << s.mode << s.stagePre;
        EXPECT_EQ(model.preview.second, s.expectStage);
        // The engine must agree with the model, or a preview the page shows as stopped would still
        // be heard.
        EXPECT_EQ(kv6::render::previewWord(m.engine), previewWordFor(s.expectLane, s.expectStage));
        h.setPreviewStage(-1, 0);
    }
    // Stage 4 and lane 6 are both just out of range, and each leaves no lane previewed.
    h.setPreviewStage(2, 4);
    EXPECT_EQ(model.preview.first, -1);
    h.setPreviewStage(6, 1);
    EXPECT_EQ(model.preview.first, -1);
    h.setPreviewStage(1, 1);
    EXPECT_EQ(h.previewStage(1), 1);
    EXPECT_EQ(h.previewStage(2), 0);
    // Lane 1 with stage 1 gives (1 + 1) * 256 + 1 = 513.
    EXPECT_EQ(kv6::render::previewWord(m.engine), 513);
}

TEST(MixKeyedUndo, StepsOverBackendHeldValues)
{
    // A value's key is lane * 84 + index. Key 100 is lane 1, index 16, so the same index in the
    // other lanes is 16, then 2 * 84 + 16 = 184, and so on up to 436.
    EXPECT_EQ(sameIndexOtherLanes(100), (std::vector<int>{16, 184, 268, 352, 436}));
    EXPECT_EQ(sameIndexOtherLanes(17), (std::vector<int>{101, 185, 269, 353, 437}));
    EXPECT_EQ(sameIndexOtherLanes(-5), (std::vector<int>{79, 163, 247, 331, 415}));  // the first lane reaches below 0

    // A keyed backend: the values the parameter tree lacks live here.
    struct KeyedBackend : EmptyMixBackend {
        std::map<int, float> values;
        // Counts writes, so that the end of the test can show that a replaced backend is left
        // untouched.
        int writes = 0;
        float sectionParam(int lane, int index) override
        {
            auto it = values.find(lane * 84 + index);
            return it != values.end() ? it->second : 0.0f;
        }
        void setSectionParam(int lane, int index, float v) override
        {
            values[lane * 84 + index] = v;
            ++writes;
        }
    };
    std::set<std::string> dropped;
    // The band 3 gain is dropped for all six lanes, so these gestures have no host parameter and
    // must go through the keyed backend.
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
        dropped.insert(std::string(lane) + ".eq.pre.b3.gain");
    MixSetup m(dropped);
    auto keyed = std::make_unique<KeyedBackend>();
    // Lanes start at different values, 0 to 2.5 in steps of 0.5, so an undo that restored the
    // wrong lane would show. Key 101, lane 1, is then set to 0 as the start of the first step.
    for (int l = 0; l < 6; ++l)
        keyed->values[l * 84 + 17] = float(l) * 0.5f;
    keyed->values[101] = 0.0f;
    m.page.setBackend(keyed.get());
    StripHost& h = m.page.adapter;
    auto& history = m.undoHost.history;
    const int band3Gain = 17;

    // Single lane: one "EQ band" step {101, 0, 4}, size 16.
    h.beginPreFxGesture(1, &band3Gain, 1);
    h.setSectionParam(1, 17, 4.0f);
    h.commitPreFxGesture("EQ band");
    ASSERT_EQ(history.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ(history.getUndoDescription(), "EQ band");
    const int changesBefore = m.changes;
    ASSERT_TRUE(history.undo());
    EXPECT_FLOAT_EQ(keyed->values[101], 0.0f);
    // Undo must also report a change, or the page would go on showing the old value.
    EXPECT_GT(m.changes, changesBefore);
    ASSERT_TRUE(history.redo());
    EXPECT_FLOAT_EQ(keyed->values[101], 4.0f);

    // Back to the start: nothing recorded.
    history.clearUndoHistory();
    // The gain stands at 4 after the redo. Passing through 1 and ending at 4 leaves no difference,
    // so the commit adds no step. The history was cleared first so that the check speaks for this
    // gesture alone.
    h.beginPreFxGesture(1, &band3Gain, 1);
    h.setSectionParam(1, 17, 1.0f);
    h.setSectionParam(1, 17, 4.0f);
    h.commitPreFxGesture("EQ band");
    EXPECT_FALSE(history.canUndo());

    // All lanes: the others follow and come back on undo, a sibling moved elsewhere excluded.
    h.beginPreFxGesture(1, &band3Gain, 1);
    h.setSectionParam(1, 17, -6.0f);
    keyed->values[4 * 84 + 17] = 9.0f;  // ride's moved by another control first
    // Ride stood at 2 when the gesture began and is at 9 now, so the commit leaves it out; the
    // checks cover lanes 0, 2, 3 and 5. One undo takes back the edited lane and its followers
    // together.
    h.commitPreFxGestureAllLanes("EQ band");
    for (int l : {0, 2, 3, 5})
        EXPECT_FLOAT_EQ(keyed->values[l * 84 + 17], -6.0f) << l;
    ASSERT_TRUE(history.undo());
    EXPECT_FLOAT_EQ(keyed->values[101], 4.0f);
    for (int l : {0, 2, 3, 5})
        EXPECT_FLOAT_EQ(keyed->values[l * 84 + 17], float(l) * 0.5f) << l;

    // The backend replaced: undo and redo do nothing.
    ASSERT_TRUE(history.redo());
    const auto frozen = keyed->values;
    KeyedBackend other;
    m.page.setBackend(&other);
    const int writes = keyed->writes;
    // The undo still succeeds as a history move, but it writes neither to the old backend nor to
    // the new one.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(keyed->writes, writes);
    EXPECT_EQ(keyed->values, frozen);
    EXPECT_EQ(other.writes, 0);
    // The step must find out that its backend is gone without touching the freed object.
    keyed.reset();  // freed: still nothing
    ASSERT_TRUE(history.redo());
}

// Phase goes through the real parameter tree here. The flip is undone as a whole by a single undo,
// and a negative lane is clamped to lane 0.
TEST(MixKeyedUndo, PhaseFlipIsOneStep)
{
    MixSetup m;
    StripHost& h = m.page.adapter;
    h.togglePhase(5);
    EXPECT_TRUE(h.phaseInverted(5));
    EXPECT_EQ(m.undoHost.history.getUndoDescription(), "Phase flip");
    ASSERT_TRUE(m.undoHost.history.undo());
    EXPECT_FALSE(h.phaseInverted(5));
    h.togglePhase(-3);  // lane 0
    EXPECT_TRUE(h.phaseInverted(0));
}

}  // namespace
