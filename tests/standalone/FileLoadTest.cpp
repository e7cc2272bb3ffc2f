// The standalone file load over a recording host: the refusals and their
// order, the load limit, decoding, rate conversion and the map commit, a newer
// load superseding an older one, cancels and files that stop decoding.
#include "standalone/Workflow.h"

#include "analysis/map/session/MapSession.h"
#include "processor/ProcessorFixture.h"
#include "processor/kitpass/ProcessorKitPass.h"
#include "support/MessagePump.h"
#include "analysis/detect/DrumTrack.h"
#include "standalone/RecordingWorkflowHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>

namespace kv6::standalone {
namespace {

using fakes::RecordingHost;

// A reader of made-up audio: a constant level, optionally failing from a frame on.
class MadeUpReader final : public juce::AudioFormatReader {
public:
    // A negative failFrom never fails, and level goes to channel 0 alone. There is no stream
    // behind the reader, so a test can claim hundreds of millions of frames without a file of that
    // size.
    MadeUpReader(double rate, int channels, std::int64_t frames, std::int64_t failFrom = -1, float level = 0.0f)
        : juce::AudioFormatReader(nullptr, "made up"), failFrom_(failFrom), level_(level)
    {
        // The load's checks see just these header fields. They are set without validation, so a
        // rate of 0, no channels or no frames reach the load exactly as a test gives them.
        sampleRate = rate;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }
    // Fills the request from memory, whatever the position. Channels past the first get NaN, so a
    // test that reads them through a load also proves that the load cleans its samples.
    bool readSamples(int* const* dest, int destChannels, int offset, juce::int64 start, int count) override
    {
        // The whole block fails as soon as its end passes failFrom_. With failFrom 70000, a read
        // of frames 0 to 65536 succeeds and the next one of the same size, ending at 131072,
        // fails.
        if (failFrom_ >= 0 && start + count > failFrom_)
            return false;
        // JUCE hands over int pointers even for float readers; because usesFloatingPointData is
        // set, the same memory is read back as floats. Null destinations are channels the caller
        // does not want.
        for (int c = 0; c < destChannels; ++c)
            if (dest[c] != nullptr)
                std::fill_n(reinterpret_cast<float*>(dest[c]) + offset, count, c == 0 ? level_ : std::nanf(""));
        return true;
    }

private:
    std::int64_t failFrom_;
    float level_;
};

// A kick track written as a WAV file; returns the onsets.
std::vector<std::int64_t> writeKickWav(const juce::File& file, double rate, int channels, int bits = 24)
{
    // Three kicks in a four second track, one second apart. The onsets are counted in frames at
    // the file's rate, so a test that loads at another session rate must scale them before
    // comparing.
    const test::DrumTrack track = test::makeDrumTrack(
        rate, 4.0, {{0.5, test::Drum::Kick, 0.8f}, {1.5, test::Drum::Kick, 0.7f}, {2.5, test::Drum::Kick, 0.9f}});
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(track.samples.size()));
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom(c, 0, track.samples.data(), buffer.getNumSamples());
    // A FileOutputStream on an existing file appends to it. The folder keeps its files between
    // runs, so without the delete a new WAV would be written behind an old one.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The returned writer owns the stream. It completes the WAV header when it is destroyed at the
    // end of this function, so callers get a finished file.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, static_cast<unsigned int>(channels), bits, {}, 0));
    EXPECT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    return track.onsets;
}

// Common ground of the workflow tests: a real StandaloneWorkflow over a recording host. Jobs queue
// up in host.jobs and run when a test calls host.runAll(), which lets a test look at the state
// between the start of a load and its end, or cancel in between.
class FileLoad : public ::testing::Test {
protected:
    FileLoad() : dir(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("loads"))
    {
        dir.createDirectory();
        // The placeholder has to exist because the load checks for the file before it asks for a
        // reader. Its one byte of text is never decoded while openReader supplies the audio.
        placeholder = dir.getChildFile("made up.wav");
        placeholder.replaceWithText("x");
    }
    // Loads through a made-up reader.
    juce::String loadMadeUp(std::unique_ptr<juce::AudioFormatReader> reader)
    {
        // std::function needs a copyable callable, which a lambda owning a unique_ptr is not, so
        // the pointer sits in a shared_ptr. The reader can be handed out once; a second call would
        // get null.
        auto shared = std::make_shared<std::unique_ptr<juce::AudioFormatReader>>(std::move(reader));
        room.openReader = [shared](const juce::File&) { return std::move(*shared); };
        const juce::String answer = room.standaloneLoadFile(placeholder);
        // Cleared before the job runs: the load opens its reader during the call, and the queued
        // job decodes with that one. Leaving the hook set would give the next load an empty reader
        // instead of the real formats.
        room.openReader = nullptr;
        return answer;
    }
    juce::File dir;
    juce::File placeholder;
    // The host is declared before the workflow, which refers to it. Members are destroyed in
    // reverse order, so the workflow goes while its host still exists.
    RecordingHost host;
    StandaloneWorkflow room{host};
};

// Each row breaks one more rule than the rows after it or reaches one check further, so the table
// fixes the order of the checks as well as their texts. A refusal comes back as the return value;
// an accepted load returns an empty string.
TEST_F(FileLoad, RefusalsComeInTheirOrderAndChangeNothing)
{
    const juce::File text = dir.getChildFile("notes.wav");
    text.replaceWithText("not audio at all");
    // A header that claims more frames than the file holds.
    const juce::File truncated = dir.getChildFile("cut.wav");
    writeKickWav(truncated, 48000.0, 2);
    {
        // Keeps the first half of the bytes and leaves the header as it was, so the header parses
        // but promises about twice the frames present. The load has to notice this before it
        // starts a job.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(truncated.loadFileAsData(bytes));
        bytes.setSize(bytes.getSize() / 2);
        ASSERT_TRUE(truncated.replaceWithData(bytes.getData(), bytes.getSize()));
    }
    struct Case {
        const char* name;
        bool standalone;
        bool exporting;
        juce::File file;
        std::function<std::unique_ptr<juce::AudioFormatReader>()> reader;  // empty: the formats decide
        juce::String expected;
    };
    // Returns a null reader, which differs from an empty function in the table: null means that
    // opening failed, while an empty function leaves openReader unset and the real formats try the
    // file.
    const auto none = [] { return std::unique_ptr<juce::AudioFormatReader>(); };
    const auto madeUp = [](double rate, int channels, std::int64_t frames) {
        return [=] { return std::unique_ptr<juce::AudioFormatReader>(new MadeUpReader(rate, channels, frames)); };
    };
    const juce::String gone = dir.getChildFile("gone.wav").getFullPathName();
    // The first two rows also have an empty path, and the first has a running export too, so each
    // proves that its refusal wins over the later ones. The limit rows use 4 bytes per sample:
    // 201326592 stereo frames times 8 bytes are exactly 1.5 GiB. At 44.1 kHz 190000000 frames
    // would fit, but at 48 kHz they become about 206.8 million and do not.
    const std::vector<Case> cases = {
        {"not standalone comes first", false, true, juce::File(), none, text::notStandalone},
        {"then a running export", true, true, juce::File(), none, text::exportRunning},
        {"an empty path", true, false, juce::File(), none, text::fileGone},
        {"nothing there", true, false, juce::File(gone), none, juce::String(text::fileGone) + gone},
        {"a folder", true, false, dir, none, juce::String(text::fileGone) + dir.getFullPathName()},
        {"no format reads it", true, false, text, {}, "Kolvaren cannot read notes.wav."},
        {"no reader", true, false, placeholder, none, "Kolvaren cannot read made up.wav."},
        {"a WAV cut short", true, false, truncated, {}, "Kolvaren cannot read cut.wav."},
        {"rate 0", true, false, placeholder, madeUp(0.0, 2, 1000), "made up.wav has no audio in it."},
        {"no channels", true, false, placeholder, madeUp(44100.0, 0, 1000), "made up.wav has no audio in it."},
        {"no frames", true, false, placeholder, madeUp(44100.0, 2, 0), "made up.wav has no audio in it."},
        {"one stereo frame over 1.5 GiB", true, false, placeholder, madeUp(48000.0, 2, 201326593),
         "made up.wav is too long for the standalone (over 1536 MB of audio)."},
        {"one mono frame over", true, false, placeholder, madeUp(48000.0, 1, 402653185),
         "made up.wav is too long for the standalone (over 1536 MB of audio)."},
        {"eight channels count as two", true, false, placeholder, madeUp(48000.0, 8, 201326593),
         "made up.wav is too long for the standalone (over 1536 MB of audio)."},
        {"within the limit, over it at the session rate", true, false, placeholder, madeUp(44100.0, 2, 190000000),
         "made up.wav is too long for the standalone (over 1536 MB of audio)."},
        {"1 Hz becomes far too long at 48 kHz", true, false, placeholder, madeUp(1.0, 1, 100000),
         "made up.wav is too long for the standalone (over 1536 MB of audio)."},
        {"a rate too far above the session's", true, false, placeholder, madeUp(48000.0 * 4194047.0, 2, 1000),
         text::rateTooFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.standalone = c.standalone;
        room.sfExportRunning = c.exporting;
        // Both branches set the hook, since one left over from the previous row would decide this
        // one.
        if (c.reader)
            room.openReader = [make = c.reader](const juce::File&) { return make(); };
        else
            room.openReader = nullptr;
        // After a refusal the job generation is still 0, no analysis is marked as running and
        // nothing was queued. The same workflow serves all rows, so a row that left something
        // behind would fail here or in the next one.
        EXPECT_EQ(room.standaloneLoadFile(c.file), c.expected);
        EXPECT_EQ(room.sfJobGeneration, 0u);
        EXPECT_FALSE(room.sfAnalysisRunning);
        EXPECT_TRUE(host.jobs.empty());
    }
}

// The limit is inclusive and counts bytes after conversion: 2 x 201326592 and 1 x 402653184 frames
// both fill 1.5 GiB exactly and pass, one frame more fails. No frames are within the limit, no
// channels are not; an empty file is refused by a check of its own.
TEST_F(FileLoad, TheLimitIsTheConvertedSizeAndTheFramesOf31Bits)
{
    struct Case {
        std::int64_t channels, frames;
        bool within;
    };
    for (const Case& c : std::vector<Case>{{2, 201326592, true},
                                           {2, 201326593, false},
                                           {1, 402653184, true},
                                           {1, 402653185, false},
                                           {1, std::int64_t{1} << 31, false},
                                           {1, 0, true},
                                           {0, 10, false}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames);
        EXPECT_EQ(withinLoadLimit(c.channels, c.frames), c.within);
    }
    // One second stays one second: 44100 frames become 48000. A single frame at 192 kHz would
    // shrink to about 0.23 frames but yields 1, so a file with audio never converts to nothing.
    // Rates that differ by a rounding error leave the count unchanged.
    EXPECT_EQ(convertedFrames(44100, 44100.0, 48000.0), 48000);
    EXPECT_EQ(convertedFrames(1, 192000.0, 44100.0), 1);
    EXPECT_EQ(convertedFrames(12345, 48000.0, 48000.0 * (1.0 + 1e-12)), 12345);

    // The largest stereo file starts its job; cancelled at once, it never decodes.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 201326592)), "");
    EXPECT_TRUE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfJobStage.load(), 1);
    // Cancelled between queueing and running, so the job finds its token set on its first look.
    // That keeps the test from filling 1.5 GiB.
    room.cancelStandaloneJobs();
    host.runAll();
    EXPECT_FALSE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfLoadedAudio, nullptr);
    EXPECT_EQ(room.loadFailureSerial, 0);  // a cancel is not a failure to read
}

// Follows one load from the call to the commit, then a second one that replaces it. The file is at
// 44.1 kHz and the session at 48 kHz, so every stored length and frame has to be in session
// frames.
TEST_F(FileLoad, AFileIsDecodedConvertedAnalysedAndCommitted)
{
    const juce::File file = dir.getChildFile("Take 1.wav");
    const std::vector<std::int64_t> onsets = writeKickWav(file, 44100.0, 2);
    // The load has to clear this event along with the old map; it belongs to audio that is about
    // to be replaced.
    host.session.mapStates[0].events.push_back({});  // an edit of some old track
    EXPECT_EQ(room.standaloneLoadFile(file), "");
    EXPECT_EQ(room.sfJobText, "Take 1.wav");
    // The recording host's clock starts at 1000 ms. The start time goes back to 0 once the job
    // ends, so 0 stands for no job.
    EXPECT_EQ(room.sfJobStartMs, 1000.0);
    ASSERT_EQ(host.jobs.size(), 1u);
    host.runAll();

    EXPECT_TRUE(room.sfMapCommitted);
    EXPECT_FALSE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfJobStage.load(), 0);
    EXPECT_EQ(room.sfJobStartMs, 0.0);
    EXPECT_EQ(room.sfJobProgress.load(), 1.0);
    EXPECT_EQ(room.sfLoadedName, "Take 1.wav");
    EXPECT_EQ(room.sfLoadedFile, file.getFullPathName());
    EXPECT_EQ(room.sfFileRate, 44100.0);
    EXPECT_EQ(room.sfLoadedRate, 48000.0);
    EXPECT_EQ(room.sfFileChannels, 2);
    EXPECT_TRUE(room.sfPendingName.isEmpty());
    ASSERT_NE(room.sfLoadedAudio, nullptr);
    // 176400 frames at 44.1 kHz become 192000 at 48 kHz.
    EXPECT_EQ(room.sfLoadedFrames, convertedFrames(4 * 44100, 44100.0, 48000.0));
    EXPECT_EQ(room.sfLoadedAudio->getNumChannels(), 2);
    // The feed holds a raw pointer to the buffer that the workflow owns through a shared pointer.
    // This is why a replaced buffer is handed to the host as retired instead of simply being
    // dropped.
    EXPECT_EQ(host.playerFeed.file.load(), room.sfLoadedAudio.get());
    EXPECT_EQ(host.playerFeed.word.load(), block::StandaloneFeed::pack(0, false, 1));
    EXPECT_FALSE(room.sfPendingRequest.valid);
    EXPECT_TRUE(host.session.mapStates[0].events.empty());
    EXPECT_EQ(host.session.spanSets[0].length, room.sfLoadedFrames);
    // One settled span covers the whole track and carries generation 1, the same number the
    // session's generation has after this first commit.
    EXPECT_EQ(host.session.spanSets[0].spans[0],
              (map::TaggedSpans{{0, room.sfLoadedFrames, map::SpanTag::Settled, 1}}));
    EXPECT_EQ(host.session.generation.load(), 1u);
    EXPECT_EQ(host.latency, 3840 + 64);
    EXPECT_EQ(host.polls, 1);

    // One hit per kick, at the session rate.
    const auto& hits = host.session.mapStates[0].lanes[0].hits;
    ASSERT_EQ(hits.size(), onsets.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The onsets are in file frames and the hits in session frames. The tolerance of 4096
        // frames is about 85 ms at 48 kHz, far below the one second between kicks, so a hit can
        // match no kick but its own.
        const double expected = static_cast<double>(onsets[i]) * 48000.0 / 44100.0;
        EXPECT_NEAR(static_cast<double>(hits[i].frame), expected, 4096.0);
    }

    // The next file, mono at the session rate, retires the first buffer.
    const juce::File mono = dir.getChildFile("Take 2.wav");
    writeKickWav(mono, 48000.0, 1);
    // This copy keeps the first buffer alive, so its address cannot be reused by the second load
    // and the comparison below stays meaningful.
    const std::shared_ptr<const void> first = room.sfLoadedAudio;
    // The retired buffer is recorded together with the feed's block count at the time of the swap,
    // here 17.
    host.playerFeed.blocks.store(17);
    EXPECT_EQ(room.standaloneLoadFile(mono), "");
    host.runAll();
    ASSERT_EQ(host.retired.size(), 1u);
    EXPECT_EQ(host.retired[0].first, first);
    EXPECT_EQ(host.retired[0].second, 17);
    EXPECT_EQ(room.sfLoadedFrames, 4 * 48000);
    EXPECT_EQ(room.sfFileChannels, 1);
    EXPECT_EQ(room.sfLoadedAudio->getNumChannels(), 1);
    EXPECT_EQ(host.playerFeed.word.load(), block::StandaloneFeed::pack(0, false, 2));
    EXPECT_EQ(host.session.generation.load(), 2u);
}

// Both jobs are queued before either runs. The second load sets the first one's cancel token and
// takes generation 2, so the first job ends without installing its audio, and the work still
// counts as one stretch with one start time.
TEST_F(FileLoad, ANewerLoadSupersedesAnOlderOneAndKeepsItsStart)
{
    const juce::File a = dir.getChildFile("a.wav"), b = dir.getChildFile("b.wav");
    writeKickWav(a, 48000.0, 2);
    writeKickWav(b, 48000.0, 1);
    EXPECT_EQ(room.standaloneLoadFile(a), "");
    // Copied before the second load replaces the member with a token of its own; afterwards the
    // first token could not be reached through the workflow.
    const auto firstToken = room.sfJobCancel;
    host.clock = 5000.0;
    EXPECT_EQ(room.standaloneLoadFile(b), "");
    EXPECT_TRUE(firstToken->load());
    EXPECT_EQ(room.sfJobStartMs, 1000.0);
    EXPECT_EQ(room.sfJobText, "b.wav");
    EXPECT_EQ(room.sfJobGeneration, 2u);
    host.runAll();
    EXPECT_EQ(room.sfLoadedName, "b.wav");
    EXPECT_EQ(room.sfFileChannels, 1);
    EXPECT_TRUE(host.retired.empty());  // a's audio was never installed
    EXPECT_TRUE(room.sfMapCommitted);
}

// Nothing of the loaded file may change until a new one has decoded completely. Two ways to fail
// are checked against the same snapshot: a reader that gives up, which leaves a message, and a
// user's cancel, which does not.
TEST_F(FileLoad, AFailedLoadKeepsTheOldFileItsMapAndSaysWhyWhenTheFileStoppedDecoding)
{
    const juce::File good = dir.getChildFile("good.wav");
    writeKickWav(good, 48000.0, 2);
    EXPECT_EQ(room.standaloneLoadFile(good), "");
    host.runAll();
    ASSERT_TRUE(room.sfMapCommitted);
    // Copies, not references: the lambda below compares the live session with what it held before
    // the failing loads.
    const auto audio = room.sfLoadedAudio;
    const auto hits = host.session.mapStates[0].lanes[0].hits;
    const auto spans = host.session.spanSets[0].spans[0];

    const auto expectOldFileKept = [&] {
        EXPECT_EQ(room.sfLoadedAudio, audio);
        EXPECT_EQ(room.sfLoadedName, "good.wav");
        EXPECT_TRUE(room.sfMapCommitted);
        EXPECT_EQ(host.session.mapStates[0].lanes[0].hits, hits);
        EXPECT_EQ(host.session.spanSets[0].spans[0], spans);
        EXPECT_FALSE(room.sfAnalysisRunning);
        EXPECT_EQ(host.playerFeed.file.load(), audio.get());
    };

    // Stops decoding in its second block.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 200000, 70000)), "");
    host.runAll();
    expectOldFileKept();
    EXPECT_EQ(room.loadFailure, "Kolvaren cannot read made up.wav.");
    EXPECT_EQ(room.loadFailureSerial, 1);
    EXPECT_FALSE(room.sfKitPassBlocked);

    // The user's stop in Kit mode: no message, the kit pass blocked for now.
    host.mode = 2.0f;
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 200000)), "");
    EXPECT_EQ(host.rtWorkerStarts, 1);
    // Set after the load was accepted and before its job runs, which is the order of a user
    // pressing stop while a file is loading.
    room.sfCancelRequested = true;
    host.runAll();
    expectOldFileKept();
    EXPECT_EQ(room.loadFailureSerial, 1);
    EXPECT_TRUE(room.sfKitPassBlocked);
}

// The load replaces non-finite samples with 0 on its way to the buffer; one infinity or NaN left
// in would spread through the filters of the analysis. Silence is a valid result too: the map
// commits with no hits.
TEST_F(FileLoad, NonFiniteSamplesAndExtraChannelsLoadAsFiniteStereo)
{
    // Channel 0 holds infinities, channel 1 NaN; eight channels keep two.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 8, 70000, -1, std::numeric_limits<float>::infinity())),
              "");
    host.runAll();
    ASSERT_NE(room.sfLoadedAudio, nullptr);
    EXPECT_EQ(room.sfFileChannels, 2);
    EXPECT_EQ(room.sfLoadedAudio->getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < room.sfLoadedAudio->getNumSamples(); ++i)
            ASSERT_EQ(room.sfLoadedAudio->getSample(c, i), 0.0f);
    EXPECT_TRUE(room.sfMapCommitted);
    EXPECT_TRUE(host.session.mapStates[0].lanes[0].hits.empty());

    // One frame is a track too, and so is a file at 2^31 Hz once converted down.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(44100.0, 1, 1, -1, 0.5f)), "");
    host.runAll();
    EXPECT_EQ(room.sfLoadedFrames, 1);
    EXPECT_EQ(room.sfLoadedRate, 48000.0);
    // 100000 frames at 2147483648 Hz become 100000 x 48000 / 2147483648, about 2.2, so two frames
    // remain. The file's own rate is still reported unconverted.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(2147483648.0, 2, 100000, -1, 0.5f)), "");
    host.runAll();
    EXPECT_EQ(room.sfLoadedFrames, 2);
    EXPECT_EQ(room.sfFileRate, 2147483648.0);
}

// A host rate of 0 means that no rate is known yet, and the load falls back to 44.1 kHz: 48000
// frames at 48 kHz are one second and become 44100.
TEST_F(FileLoad, AnUnpreparedSessionLoadsAt44100)
{
    host.rate = 0.0;
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 48000)), "");
    host.runAll();
    EXPECT_EQ(room.sfLoadedRate, 44100.0);
    EXPECT_EQ(room.sfLoadedFrames, 44100);
}

// A loaded and committed kick track, a prepared session and a first tick of the rule.
class Repass : public FileLoad {
protected:
    // Leaves the workflow at generation 1 with lane 0 settled and its filter settings recorded.
    // Without that first tick, the first change in a test would just be recorded as the starting
    // point and start nothing.
    Repass()
    {
        host.session.prepared = 1;
        const juce::File file = dir.getChildFile("kicks.wav");
        writeKickWav(file, 48000.0, 2);
        EXPECT_EQ(room.standaloneLoadFile(file), "");
        host.runAll();
        EXPECT_TRUE(room.sfMapCommitted);
        room.repassRequestRule();  // the first look at the lane only records it
        EXPECT_EQ(host.filterLane, 0);
    }
    // One tick of the rule at a time; true when it started a re-pass.
    bool tickAt(double ms)
    {
        // The rule takes its time from the host's clock, so a test moves through the waiting time
        // without sleeping. A started re-pass is recognised by its new job generation, even though
        // its job has not run yet.
        host.clock = ms;
        const std::uint64_t before = room.sfJobGeneration;
        room.repassRequestRule();
        return room.sfJobGeneration != before;
    }
};

// Two kinds of change are told apart. A changed value restarts a 300 ms wait, so a dragged control
// leads to one re-pass; a filter stage switched on or off needs no wait. Either one stays pending
// while a job is running.
TEST_F(Repass, QuickEditsStartOneRepassAfterTheLastAndStructureStartsAtOnce)
{
    // Three value changes within 200 ms: one re-pass, 300 ms after the last.
    for (const double ms : {2000.0, 2100.0, 2200.0}) {
        // Each change moves the start: the last comes at 2200 ms, so the re-pass is due at 2500 ms
        // and the tick at 2499 ms must still hold back.
        host.filters.gateThresholdDb += 1.0f;
        EXPECT_FALSE(tickAt(ms));
    }
    EXPECT_FALSE(tickAt(2499.0));
    EXPECT_TRUE(tickAt(2500.0));
    EXPECT_TRUE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfJobStage.load(), 3);
    EXPECT_EQ(room.sfJobText, "kicks.wav");
    EXPECT_TRUE(room.sfPendingRequest.valid);
    // The lane is tagged as queued as soon as the re-pass starts, before its job has run.
    EXPECT_EQ(host.session.spanSets[0].spans[0][0].tag, map::SpanTag::Queued);

    // A change while it runs waits for it.
    host.filters.preEqOn = 1;
    EXPECT_FALSE(tickAt(2600.0));
    EXPECT_TRUE(room.repassPending);
    host.runAll();
    EXPECT_FALSE(room.sfAnalysisRunning);
    EXPECT_EQ(host.session.generation.load(), 2u);
    EXPECT_EQ(host.session.spanSets[0].spans[0],
              (map::TaggedSpans{{0, room.sfLoadedFrames, map::SpanTag::Settled, 2}}));
    EXPECT_EQ(host.session.mapStates[0].lanes[0].hits.size(), 3u);
    EXPECT_FALSE(room.sfPendingRequest.valid);
    // The structural change starts at the next tick.
    EXPECT_TRUE(tickAt(2601.0));
    host.runAll();
}

// The filter settings the rule sees belong to the current lane, so a difference that appears
// together with a lane switch is not an edit. The rule takes the new lane's settings as its
// starting point and starts nothing.
TEST_F(Repass, SwitchingLanesStartsNothingAndKitModeOrAraDropTheRequest)
{
    // Lane and setting change within one tick, which is how a switch to a lane with other settings
    // looks to the rule.
    host.lane = 2;
    host.filters.preShaperOn = 1;
    EXPECT_FALSE(tickAt(2000.0));
    EXPECT_FALSE(room.repassPending);
    EXPECT_EQ(host.filterLane, 2);
    host.filters.preShaperAttack = 0.5f;
    EXPECT_FALSE(tickAt(2100.0));
    EXPECT_TRUE(tickAt(2400.0));  // the new lane's own change does
    host.runAll();

    host.mode = 2.0f;  // Kit
    host.filters.preShaperAttack = 0.7f;
    EXPECT_FALSE(tickAt(3000.0));
    EXPECT_FALSE(room.repassPending);

    host.mode = 0.0f;
    host.filters.preShaperAttack = 0.8f;
    EXPECT_FALSE(tickAt(3100.0));
    // The value change at 3100 ms would be due at 3400 ms. With ARA active by the tick at 3500 ms
    // the request is dropped, not postponed.
    host.ara = true;
    EXPECT_FALSE(tickAt(3500.0));
    EXPECT_FALSE(room.repassPending);
    host.ara = false;
    host.preparedFlag = false;
    host.filters.preShaperAttack = 0.9f;
    EXPECT_FALSE(tickAt(3600.0));  // not prepared: nothing at all
}

TEST_F(Repass, ACancelledRepassLeavesTheLaneUnanalysedWithItsOldHits)
{
    const auto hits = host.session.mapStates[0].lanes[0].hits;
    // Started directly, without the rule and its waiting time, since this test is about how a
    // re-pass ends.
    room.sfRunPreRepass(0);
    ASSERT_TRUE(room.sfAnalysisRunning);
    room.sfCancelRequested = true;
    host.runAll();
    EXPECT_FALSE(room.sfAnalysisRunning);
    EXPECT_FALSE(room.sfCancelRequested);
    EXPECT_FALSE(room.sfPendingRequest.valid);
    // A cancelled re-pass gives up the settled state, because its settings were never analysed,
    // but the old hits stay usable. The generation stays at 1, as nothing was committed, and the
    // cancel request is used up so that it cannot stop the next job.
    EXPECT_EQ(host.session.spanSets[0].spans[0],
              (map::TaggedSpans{{0, room.sfLoadedFrames, map::SpanTag::Unanalysed, 0}}));
    EXPECT_EQ(host.session.mapStates[0].lanes[0].hits, hits);
    EXPECT_EQ(host.session.generation.load(), 1u);

    // A newer load makes a running re-pass's continuation stale.
    room.sfRunPreRepass(0);
    const juce::File other = dir.getChildFile("other.wav");
    writeKickWav(other, 48000.0, 1);
    EXPECT_EQ(room.standaloneLoadFile(other), "");
    host.runAll();
    EXPECT_EQ(room.sfLoadedName, "other.wav");
    EXPECT_EQ(host.session.generation.load(), 2u);
}

// A fill measures missing profiles for hits that already exist. It remembers the last lane and
// generation it looked at and looks again when one of them changes, so a poll that repeats often
// costs nothing while the map stands still.
TEST_F(Repass, AFillRunsOncePerLaneAndGenerationAndAttachesTheMissingProfiles)
{
    // The load's commit left the hits their profiles: the first check finds nothing.
    auto& hits = host.session.mapStates[0].lanes[0].hits;
    ASSERT_EQ(hits.size(), 3u);
    // The pair of lane 0 and generation 1 is recorded although there was nothing to fill, which is
    // why the poll below ignores the hits whose profiles have just been removed.
    room.sfFillPoll();
    EXPECT_FALSE(room.sfFillRunning);
    EXPECT_EQ(room.sfFillLastLane, 0);
    EXPECT_EQ(room.sfFillLastGeneration, 1);

    // Hits without a profile wait for the next lane or generation.
    for (map::MapHit& h : hits)
        h.profileId = 0;
    room.sfFillPoll();
    EXPECT_FALSE(room.sfFillRunning);
    // A new generation makes the pair new again. The poll in Kit mode must not record it: if it
    // did, the same poll back in mode 0 would find the pair already checked and start nothing.
    host.session.generation.store(5);
    host.mode = 2.0f;  // never in Kit mode
    room.sfFillPoll();
    EXPECT_FALSE(room.sfFillRunning);
    host.mode = 0.0f;
    const int rebuilds = host.rebuilds;
    room.sfFillPoll();
    ASSERT_TRUE(room.sfFillRunning);
    ASSERT_EQ(host.jobs.size(), 1u);
    room.sfFillPoll();  // one at a time
    EXPECT_EQ(host.jobs.size(), 1u);
    host.runAll();
    EXPECT_FALSE(room.sfFillRunning);
    EXPECT_EQ(room.sfFillCancel, nullptr);
    // A profile id counts when the store accepts it for this lane and this very frame, so a
    // profile attached to the wrong hit would fail here.
    for (const map::MapHit& h : hits)
        EXPECT_TRUE(host.session.profileStore.isValid(h.profileId, 0, h.frame)) << h.frame;
    EXPECT_EQ(host.rebuilds, rebuilds + 1);
    EXPECT_EQ(host.session.generation.load(), 5u);  // a fill never commits
    // The fill recorded generation 5 when it started, so a further poll queues nothing.
    room.sfFillPoll();
    EXPECT_TRUE(host.jobs.empty());
}

TEST(WorkflowStatus, ModeIndexAndDeviceRateText)
{
    struct ModeCase {
        bool present;
        float value;
        int index;
    };
    // The parameter is a float that stands for three modes: halves round up, so 0.5 is 1 and 1.5
    // is 2. A missing parameter and a NaN both give 2.
    for (const ModeCase& c : std::vector<ModeCase>{{true, 0.0f, 0}, {true, 0.49f, 0}, {true, 0.5f, 1}, {true, 1.49f, 1},
                                                   {true, 1.5f, 2}, {true, 2.0f, 2}, {false, 0.0f, 2}, {true, std::nanf(""), 2}})
        EXPECT_EQ(inputModeIndex(c.present, c.value), c.index) << c.present << " " << c.value;
    struct RateCase {
        double rate;
        const char* text;
    };
    // The rate is rounded to whole hertz, so 44100.4 and 44099.6 read the same. Zero, negative and
    // NaN rates, and those above 10000000, become "0".
    for (const RateCase& c : std::vector<RateCase>{{44100.4, "44100"}, {44099.6, "44100"}, {0.0, "0"}, {-5.0, "0"},
                                                   {10000000.0, "10000000"}, {10000000.5, "0"}, {std::nan(""), "0"}})
        EXPECT_EQ(deviceRateText(c.rate), c.text) << c.rate;
}

// One status record is filled again and again, as a polling view would do it, so each fill has to
// overwrite what the previous one left, such as the job's name and elapsed time.
TEST_F(FileLoad, TheStatusRecordShowsTheFileTheJobAndARateThatNoLongerMatches)
{
    StandaloneWorkflowStatus s;
    room.fillWorkflowStatus(s);
    EXPECT_FALSE(s.fileLoaded);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.kitPassResult, (std::array<std::int32_t, 2>{-1, 0}));

    const juce::File file = dir.getChildFile("status.wav");
    writeKickWav(file, 48000.0, 2);
    EXPECT_EQ(room.standaloneLoadFile(file), "");
    host.clock = 1250.0;
    room.fillWorkflowStatus(s);
    EXPECT_TRUE(s.analysisRunning);
    EXPECT_EQ(s.phase, 1);
    EXPECT_EQ(s.jobFileName, "status.wav");
    // The load started at 1000 ms on the host's clock and the clock now stands at 1250.
    EXPECT_EQ(s.elapsedMs, 250);
    host.runAll();
    EXPECT_EQ(host.kitPassClears, 1);

    room.fillWorkflowStatus(s);
    EXPECT_TRUE(s.fileLoaded);
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.analysisRunning);
    EXPECT_TRUE(s.jobFileName.isEmpty());
    EXPECT_EQ(s.elapsedMs, 0);
    EXPECT_EQ(s.fileName, "status.wav");

    // The device moved to 44.1 kHz after the load: not ready.
    host.rate = 44100.0;
    // The buffer stays at the 48 kHz it was converted to, so after a change of the device rate it
    // would play at the wrong speed. The file still counts as loaded but is no longer ready.
    room.fillWorkflowStatus(s);
    EXPECT_TRUE(s.rateMismatch);
    EXPECT_FALSE(s.ready);
    // Unprepared counts as 44.1 kHz too.
    host.rate = 0.0;
    // A host rate of 0 falls back to 44.1 kHz, as it does for a load, and that differs from the
    // loaded 48 kHz.
    room.fillWorkflowStatus(s);
    EXPECT_TRUE(s.rateMismatch);

    // In Kit mode readiness is the kit pass's result, which the status shows.
    host.rate = 48000.0;
    // The host's rate matches again, so readiness now hangs on the kit pass's result alone: with
    // resultPresent set the status is ready, without it the same file is not.
    host.mode = 2.0f;
    host.pass.resultPresent = true;
    host.pass.result = {3, 7};
    host.pass.status = 4;
    host.pass.statusText = "no model";
    host.pass.statusSerial = 2;
    room.fillWorkflowStatus(s);
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.kitPassResult, (std::array<std::int32_t, 2>{3, 7}));
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.statusText, "no model");
    EXPECT_EQ(s.statusSerial, 2);
    host.pass.resultPresent = false;
    room.fillWorkflowStatus(s);
    EXPECT_FALSE(s.ready);
}

// The workflow keeps the last value sent for each tag. The first active call sends all seven,
// later ones send those whose text differs.
TEST_F(FileLoad, StatusTagsAreSentAllOnceThenOnlyWhenTheyChange)
{
    room.writeStatusLines();  // crash reporting not active: nothing
    EXPECT_TRUE(host.tags.empty());
    host.tagsActive = true;
    host.standalone = false;
    room.writeStatusLines();
    EXPECT_TRUE(host.tags.empty());
    host.standalone = true;

    host.devRate = 44100.4;
    room.writeStatusLines();
    using Tags = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(host.tags, (Tags{{"mode", "live"},
                               {"export_running", "no"},
                               {"analysis_running", "no"},
                               {"transport", "stopped"},
                               {"device_starts", "1"},
                               {"device_rate", "44100"},
                               {"device_block", "256"}}));
    host.tags.clear();
    // The raw rate changed, but both values round to 44100. The comparison is made on the text, so
    // jitter in a measured rate sends nothing.
    host.devRate = 44099.6;
    room.writeStatusLines();
    EXPECT_TRUE(host.tags.empty());

    host.mode = 1.0f;
    room.sfExportRunning = true;
    host.playerFeed.word.store(block::StandaloneFeed::pack(10, true, 3));
    host.devBlock = 512;
    room.writeStatusLines();
    // The rate, the device starts and the running analysis are unchanged and so are missing from
    // this list.
    EXPECT_EQ(host.tags, (Tags{{"mode", "drum"}, {"export_running", "yes"}, {"transport", "playing"}, {"device_block", "512"}}));
    room.sfExportRunning = false;
}

TEST(KitWatch, TheQuickRefilterTests)
{
    // The threshold becomes a linear gain, 10^(dB/20): -6 dB gives 0.501187. From -96 dB down the
    // gain is 0, so no level is too quiet, and above 0 dB it stays at 1.
    EXPECT_EQ(kitThresholdGain(-96.0f), 0.0f);
    EXPECT_EQ(kitThresholdGain(-120.0f), 0.0f);
    EXPECT_NEAR(kitThresholdGain(-6.0f), 0.501187f, 1e-6f);
    EXPECT_EQ(kitThresholdGain(3.0f), 1.0f);
    // Detail runs the other way round: 100 % gives factor 0, 50 % gives 0.5 and 0 % or less gives
    // 1. A higher factor asks for a higher probability.
    EXPECT_EQ(kitDetailFactor(100.0f), 0.0f);
    EXPECT_EQ(kitDetailFactor(50.0f), 0.5f);
    EXPECT_EQ(kitDetailFactor(-10.0f), 1.0f);
    struct Case {
        float p, f, q;
    };
    // The factor moves a candidate's own threshold towards 0.999. The expected values fit a
    // straight line in log odds: half way from 0.5 to 0.999 is 0.96933, not the plain mean of
    // 0.7495. The result stays between 0.001 and 0.999, so a threshold of 0 becomes 0.001.
    for (const Case& c : std::vector<Case>{{0.5f, 0.5f, 0.96933f}, {0.5f, 0.0f, 0.5f}, {0.2f, 1.0f, 0.999f},
                                           {0.9999f, 1.0f, 0.999f}, {0.0f, 0.0f, 0.001f}})
        EXPECT_NEAR(adjustedDetectionThreshold(c.p, c.f), c.q, 1e-5f) << c.p << " " << c.f;

    // This candidate has probability 0 against a threshold of 0.9, yet factor 0 keeps it: at 100 %
    // detail the probability is not tested at all, and the level alone decides. Its level of
    // 0.0001 lies below the gain of 0.001 at -60 dB, so the second check drops it.
    KitPassCandidate quiet;
    quiet.hit.level = 0.0001f;
    quiet.probability = 0.0f;
    quiet.detectionThreshold = 0.9f;
    // -96 dB and 100 % keep everything; 0 % asks for 0.999.
    EXPECT_TRUE(keepKitCandidate(quiet, kitThresholdGain(-96.0f), kitDetailFactor(100.0f)));
    EXPECT_FALSE(keepKitCandidate(quiet, kitThresholdGain(-60.0f), 0.0f));
    quiet.probability = 0.998f;
    EXPECT_FALSE(keepKitCandidate(quiet, 0.0f, kitDetailFactor(0.0f)));
    quiet.probability = 0.999f;
    EXPECT_TRUE(keepKitCandidate(quiet, 0.0f, kitDetailFactor(0.0f)));
    // A level equal to the threshold gain is kept; one step below it is dropped.
    const float gain = kitThresholdGain(-60.0f);
    quiet.hit.level = gain;
    EXPECT_TRUE(keepKitCandidate(quiet, gain, 0.0f));
    // The nearest float below the gain, which pins the comparison to "at least" without a
    // tolerance.
    quiet.hit.level = std::nextafter(gain, 0.0f);
    EXPECT_FALSE(keepKitCandidate(quiet, gain, 0.0f));
}

// Lane 1 with hits at 1000 (edited), 2000 and a user's hit at 2500, and kit
// candidates at 1000, 2000 and 3000 of rising probability.
class KitWatchLane : public FileLoad {
protected:
    // Builds the state that a finished kit pass would leave: a settled lane 1, stored candidates
    // and a result that matches the track. The candidate at 3000 has no hit yet and the hit at
    // 2500 has no candidate, so the tests can tell hits that come from the pass from the user's
    // own.
    KitWatchLane()
    {
        host.session.spanSets[0].length = 10000;
        map::resetLaneRanges(host.session.spanSets[0], 10000);
        map::claimLaneSpans(host.session.spanSets[0], 1, 0, 10000);
        map::settleLaneSpans(host.session.spanSets[0], 1, 0, 10000, 1);
        std::vector<map::MapHit> hits(3);
        hits[0].frame = 1000;
        hits[0].class2 = 42;  // an edit
        hits[1].frame = 2000;
        hits[2].frame = 2500;
        map::spliceLaneHits(host.session.mapStates[0], 1, hits.data(), hits.size(), 1, 0, 10000);
        LaneKitCandidates& r = host.candidates[1];
        r.valid = 1;
        r.passNumber = 9;
        for (int k = 0; k < 3; ++k) {
            KitPassCandidate c;
            c.hit.frame = 1000 * (k + 1);
            c.hit.level = 0.5f;
            // Gives 0.3, 0.6 and 0.9, each against a detection threshold of 0.5.
            c.probability = 0.3f + 0.3f * static_cast<float>(k);
            c.detectionThreshold = 0.5f;
            r.candidates.push_back(c);
        }
        host.candidatesStored = true;
        host.mode = 2.0f;
        host.pass.resultPresent = true;
        host.passMatches = true;
        // The watch acts on a difference from the settings it saw last. Without this tick the
        // first change in a test would just be taken as the starting point.
        room.kitThresholdWatch();  // the first tick records the settings
    }
    std::vector<std::int64_t> laneOneFrames() const
    {
        std::vector<std::int64_t> out;
        for (const map::MapHit& h : host.session.mapStates[0].lanes[1].hits)
            out.push_back(h.frame);
        return out;
    }
};

// The watch compares the stored candidates with the new settings and edits the lane's hits
// directly. A stricter setting removes the hits of candidates that fail, a looser one brings them
// back, and the hit at 2500 stays throughout because it belongs to no candidate.
TEST_F(KitWatchLane, AChangedDetailRefiltersAMatchingPassWithoutAnalysis)
{
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500}));
    host.params["snare.kit.detail"] = 90.0f;  // factor 0.1: q(0.5) = 0.666
    const int rebuilds = host.rebuilds;
    room.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{2500, 3000}));  // 0.3 and 0.6 are below 0.667
    EXPECT_EQ(host.rebuilds, rebuilds + 1);
    // The frame of a dropped hit is kept in the lane's set, and it leaves the set again when the
    // hit returns below.
    EXPECT_TRUE(host.session.laneSetContains(1, 1000));

    // Factor 0 switches the probability test off, so all three candidates pass, including the one
    // at 3000 that was not a hit at the start.
    host.params["snare.kit.detail"] = 100.0f;  // everything back
    room.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500, 3000}));
    EXPECT_FALSE(host.session.laneSetContains(1, 1000));
    // The lane stays settled and no re-pass is asked for: the candidates were measured already,
    // and what changed is which of them count.
    EXPECT_EQ(host.session.spanSets[0].spans[1][0].tag, map::SpanTag::Settled);
    EXPECT_EQ(host.session.repassNeeded, 0);

    // Nothing changed: nothing rebuilt.
    const int settled = host.rebuilds;
    room.kitThresholdWatch();
    EXPECT_EQ(host.rebuilds, settled);
}

// A host with value cells: the watch finds them once and reads every later value
// from them, not by id.
TEST_F(KitWatchLane, AHostsValueCellsAreReadOnEveryTick)
{
    // The cell has to exist before the first tick of the watch that uses it. The fixture's own
    // workflow has already ticked, so the test makes a new one.
    host.cells["snare.kit.detail"].store(100.0f);
    StandaloneWorkflow watch(host);
    watch.kitThresholdWatch();  // the first tick records the settings
    host.cells["snare.kit.detail"].store(90.0f);  // the id still answers 100
    watch.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{2500, 3000}));
    host.cells["snare.kit.detail"].store(100.0f);
    watch.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500, 3000}));
}

TEST_F(KitWatchLane, EditsOfKeptHitsSurviveAndARestoreDoesNotRefilter)
{
    // -12 dB is a gain of about 0.25 and every candidate has a level of 0.5. The settings did
    // change, so the lane is filtered again, but the hit at 1000 is left in place instead of being
    // rebuilt from its candidate and keeps its edit.
    host.params["snare.kit.threshold"] = -12.0f;  // gain 0.25: every candidate stays
    room.kitThresholdWatch();
    const map::MapHit* edited = map::findHit(host.session.mapStates[0].lanes[1].hits, 1000);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->class2, 42);
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500, 3000}));

    // The flag makes the next tick take over the new settings without acting on them. With a gain
    // of 1 against levels of 0.5, a filter run would have left just the user's hit at 2500.
    room.kitSettingsSkipOnce = true;
    host.params["snare.kit.threshold"] = 0.0f;  // gain 1: nothing would stay
    room.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500, 3000}));
}

// Candidates measured on other audio or at another rate cannot be filtered again. The watch throws
// them away, marks the lane as stale and asks for a re-pass, while the hits stay until new ones
// exist. Lane 0 is not touched.
TEST_F(KitWatchLane, APassThatNoLongerMatchesInvalidatesTheLane)
{
    host.passMatches = false;  // e.g. the session rate changed
    host.params["snare.kit.detail"] = 50.0f;
    room.kitThresholdWatch();
    EXPECT_EQ(laneOneFrames(), (std::vector<std::int64_t>{1000, 2000, 2500}));
    EXPECT_EQ(host.candidates[1].valid, 0);
    EXPECT_TRUE(host.candidates[1].candidates.empty());
    EXPECT_EQ(host.session.spanSets[0].spans[1], (map::TaggedSpans{{0, 10000, map::SpanTag::Stale, 0}}));
    EXPECT_EQ(host.session.repassNeeded, 1);
    EXPECT_EQ(host.session.spanSets[0].spans[0], (map::TaggedSpans{{0, 10000, map::SpanTag::Unanalysed, 0}}));
}

// The load through a real processor: its pool, its message loop, its rooms.
class ProcessorFileLoad : public test::ProcessorFixture {
protected:
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("processor loads");
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        dir.createDirectory();
    }
};

TEST_F(ProcessorFileLoad, AStandaloneProcessorLoadsAnalysesAndInstallsTheFile)
{
    const juce::File file = dir.getChildFile("Take 1.wav");
    const std::vector<std::int64_t> onsets = writeKickWav(file, 44100.0, 2);
    // The same processor class in a plugin wrapper refuses the file before it looks at it.
    auto plugin = make(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ(plugin->standaloneLoadFile(file), text::notStandalone);

    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    // Preparing comes before loading, because the load converts to the session rate that is known
    // when it starts.
    p->prepareToPlay(48000.0, 256);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    StandaloneWorkflow& room = p->standaloneWorkflow();
    ASSERT_EQ(p->standaloneLoadFile(file), "");
    // The analysis ends through the message loop, so a plain wait here would block the very thread
    // that has to finish it. The test pumps messages until the flag falls.
    ASSERT_TRUE(test::pumpUntil([&] { return !room.sfAnalysisRunning.load(); }));
    EXPECT_TRUE(room.sfMapCommitted);
    EXPECT_EQ(room.sfFileRate, 44100.0);
    EXPECT_EQ(room.sfLoadedRate, 48000.0);
    ASSERT_NE(room.sfLoadedAudio, nullptr);
    EXPECT_EQ(Access::blockState(*p).feed.file.load(), room.sfLoadedAudio.get());
    const map::MapSession& session = Access::services(*p).trackMap;
    const int lane = Access::preparation(*p).inputMode.inputLane;
    EXPECT_EQ(session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.size(), onsets.size());

    // A second load, then the processor goes while its job may still run.
    ASSERT_EQ(p->standaloneLoadFile(file), "");
    p.reset();
}

// A standalone processor in Drum mode with a kick track loaded and committed;
// the timer is stopped, so only the test drives the workflow's polls.
class LoadedProcessor : public ProcessorFileLoad {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    std::vector<std::int64_t> onsets;
    int lane = 0;

    // Uses assertions because the tests rely on a committed map; gtest skips the test body when
    // SetUp fails fatally.
    void SetUp() override
    {
        ProcessorFileLoad::SetUp();
        const juce::File file = dir.getChildFile("Take 1.wav");
        onsets = writeKickWav(file, 44100.0, 2);
        p = make(juce::AudioProcessor::wrapperType_Standalone);
        p->stopTimer();
        p->prepareToPlay(48000.0, 256);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        lane = Access::preparation(*p).inputMode.inputLane;
        ASSERT_EQ(p->standaloneLoadFile(file), "");
        ASSERT_TRUE(test::pumpUntil([&] { return !room().sfAnalysisRunning.load(); }));
        ASSERT_TRUE(room().sfMapCommitted);
    }
    void TearDown() override { p.reset(); }

    StandaloneWorkflow& room() { return p->standaloneWorkflow(); }
    std::vector<std::int64_t> committedFrames()
    {
        std::vector<std::int64_t> frames;
        for (const map::MapHit& h : Access::services(*p).trackMap.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
            frames.push_back(h.frame);
        return frames;
    }
};

// The map finishing's standalone source is the loaded file: its span job
// analyses the buffer at the rate the load converted it to and hands back the
// hits the load committed.
TEST_F(LoadedProcessor, TheMapFinishingAnalysesTheLoadedFile)
{
    finishing::FinishHost& host = Access::preparation(*p).finishBinding;
    const finishing::StandaloneTrack track = host.standaloneTrack();
    // Both sides share one buffer, so frames found by the finishing and frames committed by the
    // load count from the same start at the same rate.
    ASSERT_EQ(track.buffer, room().sfLoadedAudio);
    EXPECT_TRUE(track.fileReady);
    EXPECT_EQ(track.fileRate, 48000.0) << "the buffer's rate, not the file's 44.1 kHz";
    EXPECT_EQ(track.loadGeneration, room().mapEpoch.load());

    const auto source = finishing::makeFinishSource(host, static_cast<std::uint8_t>(lane));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->offersStageRunner());
    EXPECT_EQ(source->sourceKind, 2);

    std::shared_ptr<const map::finish::Fst6> delivered;
    map::finish::SpanJob job;
    job.lane = static_cast<std::uint8_t>(lane);
    job.end = track.buffer->getNumSamples();
    job.key = finishing::standaloneSourceKey(track);
    job.settings = source->laneSnapshot;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.progress = std::make_shared<map::finish::Fwk6>();
    // The job is moved into analyseSpan below, so a second pointer to its progress is taken first
    // to read it at the end.
    const std::shared_ptr<map::finish::Fwk6> progress = job.progress;
    // Writes to a local of this test. The pump below waits until the result has arrived, which
    // keeps the local in scope for the sink.
    job.sink = [&delivered](std::shared_ptr<const map::finish::Fst6> r) { delivered = std::move(r); };
    ASSERT_TRUE(source->analyseSpan(std::move(job)));
    ASSERT_TRUE(test::pumpUntil([&] { return delivered != nullptr; }));

    std::vector<std::int64_t> found;
    for (const map::MapHit& h : delivered->hits)
        found.push_back(h.frame);
    // Equal to the frame: the same audio, settings and rate have to give the same hits by either
    // path.
    EXPECT_EQ(found, committedFrames());
    EXPECT_EQ(found.size(), onsets.size());
    EXPECT_EQ(delivered->segment.end, room().sfLoadedFrames);
    EXPECT_EQ(progress->done[1].load(), room().sfLoadedFrames) << "the pass reported its progress";
}

// The kit pass sees the loaded track, its whole-track analysis runs over the
// frames the caller names, and its cancel path reaches the fill job's token
// and starts the waiting re-pass at once.
TEST_F(LoadedProcessor, TheKitPassReachesTheLoadedTrackTheFillAndTheRepass)
{
    kitpass::ProcessorKitPassHost host(kitpass::ProcessorKitPassRooms{
        Access::engine(*p), Access::params(*p), Access::host(*p), Access::services(*p), Access::preparation(*p), {},
        [this]() -> StandaloneWorkflow* { return &room(); }});
    const kitpass::StandaloneTrack track = host.loadedTrack();
    EXPECT_EQ(track.buffer, room().sfLoadedAudio);
    EXPECT_EQ(track.fileRate, 48000.0) << "the rate the buffer holds";
    EXPECT_EQ(track.name, "Take 1.wav");

    std::array<kitpass::LaneAnalysisSettings, 6> setups;
    kitpass::buildKitPassLaneSetups(setups, host);
    const juce::AudioBuffer<float>& audio = *room().sfLoadedAudio;
    const std::int64_t frames = audio.getNumSamples();
    // The onsets are in frames at 44.1 kHz. Scaling the sum of two of them to 48 kHz and halving
    // it gives the middle, about 2 s or frame 96000, so a limit there takes in exactly two kicks.
    const std::int64_t betweenSecondAndThird = (onsets[1] + onsets[2]) * 48000 / 44100 / 2;
    struct Case {
        const char* name;
        std::int64_t limit;
        bool cancelled;
        std::size_t hits;
        map::FrameSpan analysed;
    };
    // The limit cuts the analysed span as well as the hits, and a run cancelled before it starts
    // reports an empty span, no hits and no profile store.
    for (const Case& c : {Case{"whole track", kitpass::kLaneFrameLimit, false, onsets.size(), {0, frames}},
                          Case{"limited", betweenSecondAndThird, false, 2, {0, betweenSecondAndThird}},
                          Case{"cancelled", kitpass::kLaneFrameLimit, true, 0, {0, 0}}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{c.cancelled};
        kitpass::KitPassLaneResult result;
        map::BufferPcmSource source(audio.getReadPointer(0), audio.getReadPointer(1), frames);
        const bool completed = host.runAnalysisPass(source, lane, setups[static_cast<std::size_t>(lane)], 0, c.limit,
                                                    cancel, result, {});
        EXPECT_EQ(completed, !c.cancelled);
        EXPECT_EQ(result.run.cancelled, c.cancelled);
        EXPECT_EQ(result.run.hits.size(), c.hits);
        EXPECT_EQ(result.analysed, c.analysed);
        EXPECT_EQ(result.run.profiles == nullptr, c.cancelled) << "a cancelled run keeps no store";
        EXPECT_EQ(result.settings, Access::preparation(*p).laneDetectionSettings(lane));
    }

    // Seeded with candidates, the pass hands back their re-measurements, which
    // the kit watch re-filters later without another pass.
    {
        kitpass::LaneAnalysisSettings seeded = setups[static_cast<std::size_t>(lane)];
        auto given = std::make_shared<std::vector<map::GivenHit>>();
        // Given hits have to be in the buffer's frames, so the file's onsets are scaled from 44.1
        // to 48 kHz first.
        for (const std::int64_t onset : onsets)
            given->push_back({onset * 48000 / 44100, 0.9f, 0.5f});
        seeded.scan.hitList = given;
        std::atomic<bool> cancel{false};
        kitpass::KitPassLaneResult result;
        map::BufferPcmSource source(audio.getReadPointer(0), audio.getReadPointer(1), frames);
        ASSERT_TRUE(host.runAnalysisPass(source, lane, seeded, 0, kitpass::kLaneFrameLimit, cancel, result, {}));
        EXPECT_NE(result.hitsGiven, 0);
        EXPECT_EQ(result.measured.size(), given->size()) << "every candidate re-measured";
    }

    // A pass was started and the mode is not Kit: the cancel path runs.
    auto fillCancel = std::make_shared<std::atomic<bool>>(false);
    room().sfFillRunning = true;
    room().sfFillCancel = fillCancel;
    room().repassPending = true;
    kitpass::KitPassRoom pass(host);
    // Marks a pass as started while the processor is in Drum mode. That combination makes the call
    // below cancel instead of starting a pass.
    pass.state.started = 1;
    pass.standaloneKitPassIfWanted();
    EXPECT_TRUE(fillCancel->load()) << "the fill job's token is set";
    EXPECT_FALSE(room().repassPending);
    EXPECT_TRUE(room().sfAnalysisRunning.load()) << "the waiting re-pass runs at once";
    // No fill job exists that would clear its own state, so the test does it before the message
    // loop runs again.
    room().sfFillRunning = false;
    room().sfFillCancel.reset();
    ASSERT_TRUE(test::pumpUntil([&] { return !room().sfAnalysisRunning.load(); }));
    EXPECT_EQ(committedFrames().size(), onsets.size()) << "the re-pass committed the lane again";
}

// In Kit mode the processor's own kit pass sees the committed load: the
// workflow poll that follows it tries the pass, which (with no trained model
// for the worker) says so in the workflow's status.
TEST_F(ProcessorFileLoad, AKitModeLoadReachesTheProcessorsKitPass)
{
    const juce::File file = dir.getChildFile("Kit take.wav");
    writeKickWav(file, 48000.0, 2);
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->stopTimer();
    setParameter(*p, "input.mode", 2.0f);
    p->prepareToPlay(48000.0, 256);
    {
        // The timer that would pick up the mode is stopped, so the test polls once by hand. It
        // holds the callback lock, which keeps the audio callback out while the mode changes.
        const juce::ScopedLock lock(p->getCallbackLock());
        Access::preparation(*p).pollInputMode();
    }
    StandaloneWorkflow& room = p->standaloneWorkflow();
    StandaloneWorkflowStatus before;
    room.fillWorkflowStatus(before);
    EXPECT_EQ(before.status, 0);
    ASSERT_EQ(p->standaloneLoadFile(file), "");
    ASSERT_TRUE(test::pumpUntil([&] { return !room.sfAnalysisRunning.load(); }));
    ASSERT_TRUE(room.sfMapCommitted);
    StandaloneWorkflowStatus after;
    room.fillWorkflowStatus(after);
    // The load itself succeeds and its map is committed. What fails is the kit pass that follows,
    // and it reports through the status while no result is present.
    EXPECT_EQ(after.status, kitpass::status::workerFailed);
    EXPECT_EQ(after.statusText, kitsense::kModelNotInstalled);
    EXPECT_FALSE(after.kitPassResultPresent);
}

// A click in a 44.1 kHz file lands at its time in the 48 kHz audio, and one in
// a 96 kHz file at its time in the 44.1 kHz audio.
TEST_F(FileLoad, ConversionKeepsAClickAtItsTime)
{
    struct Case {
        double fileRate, sessionRate;
    };
    for (const Case& c : std::vector<Case>{{44100.0, 48000.0}, {96000.0, 44100.0}, {48000.0, 44100.0}}) {
        SCOPED_TRACE(testing::Message() << c.fileRate << " -> " << c.sessionRate);
        host.rate = c.sessionRate;
        const auto frames = static_cast<int>(c.fileRate * 2);
        // At one second the click's frame equals the file's rate, so after conversion it is
        // expected at the frame that equals the session's rate: frame 96000 of a 96 kHz file lands
        // at 44100.
        const int click = static_cast<int>(c.fileRate);  // at 1 s
        juce::AudioBuffer<float> buffer(1, frames);
        buffer.clear();
        buffer.setSample(0, click, 0.9f);
        const juce::File file = dir.getChildFile("click.wav");
        file.deleteFile();
        {
            // The scope ends the writer before the load, which completes the header on disk;
            // otherwise the load would see an unfinished file.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(new juce::FileOutputStream(file), c.fileRate, 1, 32, {}, 0));
            ASSERT_NE(writer, nullptr);
            writer->writeFromAudioSampleBuffer(buffer, 0, frames);
        }
        ASSERT_EQ(room.standaloneLoadFile(file), "");
        host.runAll();
        ASSERT_NE(room.sfLoadedAudio, nullptr);
        const juce::AudioBuffer<float>& audio = *room.sfLoadedAudio;
        // Rate conversion spreads a single sample over its neighbours, with both signs, so the
        // largest magnitude marks the click. One frame of tolerance allows for a peak between two
        // frames.
        int peak = 0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::fabs(audio.getSample(0, i)) > std::fabs(audio.getSample(0, peak)))
                peak = i;
        EXPECT_NEAR(peak, c.sessionRate, 1.0);
    }
}

// A hit becomes a reference when it lies in a settled span and no neighbour is closer than 0.15 s.
// Its limit is the next settled hit, whether or not that one is a reference itself.
TEST_F(FileLoad, ReferenceHitsStandApartInSettledSpansWhileTheSlotIsEmpty)
{
    map::MapSession& s = host.session;
    map::resetLaneRanges(s.spanSets[0], 100000);
    map::claimLaneSpans(s.spanSets[0], 2, 0, 60000);
    map::settleLaneSpans(s.spanSets[0], 2, 0, 60000, 1);
    std::vector<map::MapHit> hits(5);
    const std::int64_t frames[] = {10000, 20000, 23000, 40000, 70000};  // 23000 is 3000 after 20000; 70000 not settled
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].frame = frames[i];
        hits[i].onsetIndex = 2303;
    }
    map::spliceLaneHits(s.mapStates[0], 2, hits.data(), hits.size(), 1, 0, 100000);
    // At 48 kHz 0.15 s is 7200 frames: 20000 and 23000 stand too close.
    const std::vector<map::TailReference> refs = collectReferenceHits(s, 2, 100000, 48000.0);
    // 10000 is limited by 20000, though 20000 is rejected for being 3000 frames from 23000. 40000
    // has no limit, because the hit at 70000 lies outside the settled 0 to 60000.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].frame, 10000);
    EXPECT_EQ(refs[0].hasLimit, 1);
    EXPECT_EQ(refs[0].limit, 20000);
    EXPECT_EQ(refs[1].frame, 40000);
    EXPECT_EQ(refs[1].hasLimit, 0);
    // With 30000 frames the hit at 40000 falls away. 20000 and 23000 are still too close, so 10000
    // alone remains.
    EXPECT_TRUE(collectReferenceHits(s, 2, 30000, 48000.0).size() == 1);  // [0, frames) only
    // Once the lane's profile slot is filled, the same hits yield no references.
    s.laneProfiles.current[2][0].valid = 1;
    EXPECT_TRUE(collectReferenceHits(s, 2, 100000, 48000.0).empty());

    // On the last lane: exactly 0.15 s apart both stand apart, one frame less neither does.
    map::claimLaneSpans(s.spanSets[0], 5, 0, 60000);
    map::settleLaneSpans(s.spanSets[0], 5, 0, 60000, 1);
    const struct {
        std::int64_t second;
        std::size_t references;
    } gaps[] = {{10000 + 7200, 2}, {10000 + 7199, 0}, {10000 + 7201, 2}};
    for (const auto& g : gaps) {
        std::vector<map::MapHit> pair(2);
        pair[0].frame = 10000;
        pair[1].frame = g.second;
        for (map::MapHit& h : pair)
            h.onsetIndex = 2303;
        // The splice covers the whole range and so replaces the pair of the previous round; hits
        // left over from it would stand too close and spoil the count.
        map::spliceLaneHits(s.mapStates[0], 5, pair.data(), pair.size(), 1, 0, 100000);
        const std::vector<map::TailReference> lastLane = collectReferenceHits(s, 5, 100000, 48000.0);
        ASSERT_EQ(lastLane.size(), g.references) << g.second;
        if (g.references == 2) {
            EXPECT_EQ(lastLane[0].frame, 10000);
            EXPECT_EQ(lastLane[0].limit, g.second);
            EXPECT_EQ(lastLane[1].frame, g.second);
        }
    }
}

}  // namespace
}  // namespace kv6::standalone
