// The standalone file load over a recording host: the refusals and their
// order, the load limit, decoding, rate conversion and the map commit, a newer
// load superseding an older one, cancels and files that stop decoding.
#include "audio/standalone/Workflow.h"

#include "analysis/map/MapSession.h"
#include "../../analysis/detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace kv6::standalone {
namespace {

// A reader of made-up audio: a constant level, optionally failing from a frame on.
class MadeUpReader final : public juce::AudioFormatReader {
public:
    // The default failFrom of -1 turns the failure off, since only values from 0 up are compared
    // in readSamples. The level goes to channel 0 alone; the other channels never carry usable
    // audio.
    MadeUpReader(double rate, int channels, std::int64_t frames, std::int64_t failFrom = -1, float level = 0.0f)
        : juce::AudioFormatReader(nullptr, "made up"), failFrom_(failFrom), level_(level)
    {
        sampleRate = rate;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = frames;
        bitsPerSample = 32;
        // JUCE passes sample buffers as int pointers. This flag says that they hold float bits, so
        // the values written in readSamples are taken as they are and not scaled from integers.
        usesFloatingPointData = true;
    }
    bool readSamples(int* const* dest, int destChannels, int offset, juce::int64 start, int count) override
    {
        // A read fails as a whole once it reaches past failFrom_, and nothing is written. With
        // failFrom_ 70000, a read of frames 0 to 69999 still succeeds, while one that includes
        // frame 70000 fails.
        if (failFrom_ >= 0 && start + count > failFrom_)
            return false;
        // JUCE may pass null for channels the caller does not want, so those are skipped. Filling
        // the channels after the first with NaN makes a multichannel load prove that non-finite
        // input is cleaned up.
        for (int c = 0; c < destChannels; ++c)
            if (dest[c] != nullptr)
                std::fill_n(reinterpret_cast<float*>(dest[c]) + offset, count, c == 0 ? level_ : std::nanf(""));
        return true;
    }

private:
    std::int64_t failFrom_;
    float level_;
};

// Records what the workflow asks of the processor; pool jobs and posted calls
// wait in queues until the test runs them.
class RecordingHost final : public WorkflowHost {
public:
    bool standalone = true;
    double rate = 48000.0;
    float mode = 0.0f;  // Drum
    bool hasMode = true;
    int lane = 0;
    int rtWorkerStarts = 0;
    int rebuilds = 0;
    int polls = 0;
    // Starts at -1, so that a test can tell a reported latency from none at all.
    int latency = -1;
    // Pairs of a buffer and the stamp it was retired with. Holding the shared pointer keeps the
    // buffer alive, so a test can compare it after the workflow has let go of it.
    std::vector<std::pair<std::shared_ptr<const void>, std::int64_t>> retired;
    std::deque<std::function<void()>> jobs;
    std::deque<std::function<void()>> messages;
    // Milliseconds returned by nowMs. Time stands still unless a test moves it, which makes the
    // waiting periods exact.
    double clock = 1000.0;
    map::MapSession session;
    block::StandaloneFeed playerFeed;
    prepare::ExportDeviceHold hold;
    // No lane has been looked at yet. The workflow writes through the reference from repassLane,
    // and the re-pass tests read the result here.
    std::int32_t filterLane = -1;

    bool isStandalone() override { return standalone; }
    bool preparedFlag = true;
    bool prepared() override { return preparedFlag; }
    double preparedSampleRate() override { return rate; }
    std::int32_t preparedBlockSize() override { return 256; }
    bool ara = false;
    bool araBound() override { return ara; }
    bool inputModeValue(float& value) override
    {
        value = mode;
        return hasMode;
    }
    // Reports that there is no such parameter and leaves the output untouched.
    bool parameterValue(const char*, float&) override { return false; }
    int inputLane() override { return lane; }
    int kitModeLane() override { return lane; }
    void ensureRtWorker() override { ++rtWorkerStarts; }
    void releaseRtWorkerHold() override {}
    void snapshotLaneSettings(int, map::StandaloneSnapshot& out) override
    {
        // An unprepared host has rate 0, so the detector gets 44100, the same rate the load falls
        // back to in that state.
        out.detector.rate = static_cast<float>(rate > 0.0 ? rate : 44100.0);
        out.detector.adaptive = 1;
        out.detector.decimate = 1;
        out.detector.trackPeakOdf = 1;
        out.detector.quietBeforeCheck = 1;
        out.detector.quietBeforeStrict = 1;
        out.detector.silenceRescue = 1;
        out.blockSize = 1024;
        out.startFrame = 777;  // the load starts from frame 0 whatever the snapshot says
    }
    render::LaneEffectsSettings filters{};
    void buildLaneFilterSettings(int, render::LaneEffectsSettings& out) override { out = filters; }
    std::int32_t& repassLane() override { return filterLane; }
    map::MapSession& mapSession() override { return session; }
    void rebuildEngine() override { ++rebuilds; }
    std::int64_t lookAheadRequest() override { return 3840; }
    bool serviceLanePending() override
    {
        // Takes over the session's current look-ahead length as the map's, then reports that
        // nothing is left pending.
        session.mapLookAhead = session.lookAhead.length;
        return false;
    }
    bool zeroLatency() override { return false; }
    std::int64_t addedLatency() override { return 64; }
    void setReportedLatency(int samples, int) override { latency = samples; }
    void pollStandaloneWorkflow() override { ++polls; }
    block::StandaloneFeed& feed() override { return playerFeed; }
    prepare::ExportDeviceHold& deviceHold() override { return hold; }
    void retireBuffer(std::shared_ptr<const void> buffer, std::int64_t stamp) override
    {
        retired.emplace_back(std::move(buffer), stamp);
    }
    void lockCallback() override {}
    void unlockCallback() override {}
    void resetHitTable() override {}
    // The job is only stored, never run inside the call. That gap lets a test look at the started
    // state, cancel, or start a second load before any work happens.
    void addPoolJob(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    bool postToMessageThread(std::function<void()> call) override
    {
        messages.push_back(std::move(call));
        return true;
    }
    double nowMs() override { return clock; }
    bool crashTagsActive() override { return false; }
    void setCrashTag(const char*, const juce::String&) override {}
    std::int32_t deviceStarts() override { return 0; }
    double deviceRate() override { return rate; }
    std::int32_t deviceBlock() override { return 256; }

    // Every queued job, then every posted call.
    void runAll()
    {
        // Jobs come first because they may post calls, which the second loop then picks up. A job
        // added by a posted call stays queued until the next runAll.
        while (!jobs.empty()) {
            // Taken off the queue before it runs, so whatever the job looks at or adds to holds
            // only work that is still waiting.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        while (!messages.empty()) {
            auto call = std::move(messages.front());
            messages.pop_front();
            call();
        }
    }
};

// A kick track written as a WAV file; returns the onsets.
std::vector<std::int64_t> writeKickWav(const juce::File& file, double rate, int channels, int bits = 24)
{
    // Three kicks in four seconds at the given rate. The onsets returned are frames at that same
    // rate, so a test that loads the file into a session with another rate has to scale them.
    const test::DrumTrack track = test::makeDrumTrack(
        rate, 4.0, {{0.5, test::Drum::Kick, 0.8f}, {1.5, test::Drum::Kick, 0.7f}, {2.5, test::Drum::Kick, 0.9f}});
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(track.samples.size()));
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom(c, 0, track.samples.data(), buffer.getNumSamples());
    // A JUCE FileOutputStream opens an existing file at its end. Without the delete, a file left
    // by an earlier run would be appended to instead of replaced.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, static_cast<unsigned int>(channels), bits, {}, 0));
    EXPECT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    // The writer is destroyed on the way out, which completes the WAV header and closes the
    // stream, so the caller can load the file straight away.
    return track.onsets;
}

// Shared setup for the load tests: a folder in the temp directory, a recording host and the
// workflow under test. The host is declared before the workflow because the workflow is built on
// it and must be destroyed first.
class FileLoad : public ::testing::Test {
protected:
    FileLoad() : dir(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("loads"))
    {
        dir.createDirectory();
        placeholder = dir.getChildFile("made up.wav");
        // The load refuses a path with no file behind it before it asks for a reader, so made-up
        // readers still need a real file to stand behind. Its content does not matter while
        // openReader is replaced.
        placeholder.replaceWithText("x");
    }
    // Loads through a made-up reader.
    juce::String loadMadeUp(std::unique_ptr<juce::AudioFormatReader> reader)
    {
        // std::function needs a callable that can be copied, and a lambda owning a unique_ptr
        // cannot be. The shared pointer around it makes the lambda copyable.
        auto shared = std::make_shared<std::unique_ptr<juce::AudioFormatReader>>(std::move(reader));
        // The reader is moved out, so it can be handed over once; a second call would return null.
        room.openReader = [shared](const juce::File&) { return std::move(*shared); };
        const juce::String answer = room.standaloneLoadFile(placeholder);
        // The reader is opened during the load call itself, so the replacement can go as soon as
        // the answer is back. Later loads then use the real formats again.
        room.openReader = nullptr;
        return answer;
    }
    juce::File dir;
    juce::File placeholder;
    RecordingHost host;
    StandaloneWorkflow room{host};
};

// All cases run on one workflow, so a refusal that left something behind would also show up in the
// cases after it.
TEST_F(FileLoad, RefusalsComeInTheirOrderAndChangeNothing)
{
    const juce::File text = dir.getChildFile("notes.wav");
    text.replaceWithText("not audio at all");
    struct Case {
        const char* name;
        bool standalone;
        bool exporting;
        juce::File file;
        std::function<std::unique_ptr<juce::AudioFormatReader>()> reader;  // empty: the formats decide
        juce::String expected;
    };
    // Stands for an opener that finds no reader. In the cases refused earlier it is never the
    // reason for the answer.
    const auto none = [] { return std::unique_ptr<juce::AudioFormatReader>(); };
    const auto madeUp = [](double rate, int channels, std::int64_t frames) {
        // Captures by value, because the returned factory is called after the arguments are gone.
        return [=] { return std::unique_ptr<juce::AudioFormatReader>(new MadeUpReader(rate, channels, frames)); };
    };
    const juce::String gone = dir.getChildFile("gone.wav").getFullPathName();
    // The first case also has an export running and an empty path, and the second an empty path,
    // so their answers show which check comes first. The limit is 1536 MB, or 1610612736 bytes: at
    // 4 bytes a sample that is 201326592 stereo or 402653184 mono frames, and the cases ask for
    // one more. 190000000 stereo frames take 1.52 billion bytes and would fit, but from 44.1 to 48
    // kHz they grow to about 206.8 million frames and do not.
    const std::vector<Case> cases = {
        {"not standalone comes first", false, true, juce::File(), none, text::notStandalone},
        {"then a running export", true, true, juce::File(), none, text::exportRunning},
        {"an empty path", true, false, juce::File(), none, text::fileGone},
        {"nothing there", true, false, juce::File(gone), none, juce::String(text::fileGone) + gone},
        {"a folder", true, false, dir, none, juce::String(text::fileGone) + dir.getFullPathName()},
        {"no format reads it", true, false, text, {}, "Kolvaren cannot read notes.wav."},
        {"no reader", true, false, placeholder, none, "Kolvaren cannot read made up.wav."},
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
        if (c.reader)
            room.openReader = [make = c.reader](const juce::File&) { return make(); };
        else
            room.openReader = nullptr;
        EXPECT_EQ(room.standaloneLoadFile(c.file), c.expected);
        // The generation counts started jobs, so 0 after each case means that the refusal came
        // before anything was started.
        EXPECT_EQ(room.sfJobGeneration, 0u);
        EXPECT_FALSE(room.sfAnalysisRunning);
        EXPECT_TRUE(host.jobs.empty());
    }
}

TEST_F(FileLoad, TheLimitIsTheConvertedSizeAndTheFramesOf31Bits)
{
    struct Case {
        std::int64_t channels, frames;
        bool within;
    };
    // The largest accepted count stands beside the first refused one. Zero frames are within the
    // limit because emptiness is refused separately, with its own message, while zero channels are
    // never within it.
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
    EXPECT_EQ(convertedFrames(44100, 44100.0, 48000.0), 48000);
    // One frame scales to about 0.23, yet the result is 1: a file with audio in it must not shrink
    // to nothing.
    EXPECT_EQ(convertedFrames(1, 192000.0, 44100.0), 1);
    // The rates differ so little that the exact result is about 12345.00000001. That sliver must
    // not turn into an extra frame.
    EXPECT_EQ(convertedFrames(12345, 48000.0, 48000.0 * (1.0 + 1e-12)), 12345);

    // The largest stereo file starts its job; cancelled at once, it never decodes.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 201326592)), "");
    EXPECT_TRUE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfJobStage.load(), 1);
    // The job is still queued here, so when runAll reaches it the cancel is already set. The state
    // is checked only after the posted calls have run too.
    room.cancelStandaloneJobs();
    host.runAll();
    EXPECT_FALSE(room.sfAnalysisRunning);
    EXPECT_EQ(room.sfLoadedAudio, nullptr);
    EXPECT_EQ(room.loadFailureSerial, 0);  // a cancel is not a failure to read
}

TEST_F(FileLoad, AFileIsDecodedConvertedAnalysedAndCommitted)
{
    const juce::File file = dir.getChildFile("Take 1.wav");
    // The file is at 44.1 kHz and the session at 48 kHz, so the load has to convert.
    const std::vector<std::int64_t> onsets = writeKickWav(file, 44100.0, 2);
    host.session.mapStates[0].events.push_back({});  // an edit of some old track
    EXPECT_EQ(room.standaloneLoadFile(file), "");
    EXPECT_EQ(room.sfJobText, "Take 1.wav");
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
    // Four seconds are 176400 frames in the file and 192000 at the session rate.
    EXPECT_EQ(room.sfLoadedFrames, convertedFrames(4 * 44100, 44100.0, 48000.0));
    EXPECT_EQ(room.sfLoadedAudio->getNumChannels(), 2);
    EXPECT_EQ(host.playerFeed.file.load(), room.sfLoadedAudio.get());
    // The last argument follows the loads: 1 here and 2 after the second file below.
    EXPECT_EQ(host.playerFeed.word.load(), block::StandaloneFeed::pack(0, false, 1));
    EXPECT_FALSE(room.sfPendingRequest.valid);
    EXPECT_TRUE(host.session.mapStates[0].events.empty());
    EXPECT_EQ(host.session.spanSets[0].length, room.sfLoadedFrames);
    // The whole track is one settled span. Its last value is the generation that produced it, the
    // same 1 as the session's generation after this first commit.
    EXPECT_EQ(host.session.spanSets[0].spans[0],
              (map::TaggedSpans{{0, room.sfLoadedFrames, map::SpanTag::Settled, 1}}));
    EXPECT_EQ(host.session.generation.load(), 1u);
    // The reported latency is the sum of the host's look-ahead request and its added latency, 3904
    // samples.
    EXPECT_EQ(host.latency, 3840 + 64);
    EXPECT_EQ(host.polls, 1);

    // One hit per kick, at the session rate.
    const auto& hits = host.session.mapStates[0].lanes[0].hits;
    // An ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(hits.size(), onsets.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const double expected = static_cast<double>(onsets[i]) * 48000.0 / 44100.0;
        // A kick at 0.5 s lies near frame 22050 in the file and near 24000 in the session. The
        // tolerance of 4096 frames is about 85 ms, far below the second between kicks, so a hit
        // cannot pass for its neighbour.
        EXPECT_NEAR(static_cast<double>(hits[i].frame), expected, 4096.0);
    }

    // The next file, mono at the session rate, retires the first buffer.
    const juce::File mono = dir.getChildFile("Take 2.wav");
    writeKickWav(mono, 48000.0, 1);
    const std::shared_ptr<const void> first = room.sfLoadedAudio;
    // A recognisable block count. The old buffer must be retired with exactly this number as its
    // stamp.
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

TEST_F(FileLoad, ANewerLoadSupersedesAnOlderOneAndKeepsItsStart)
{
    const juce::File a = dir.getChildFile("a.wav"), b = dir.getChildFile("b.wav");
    writeKickWav(a, 48000.0, 2);
    writeKickWav(b, 48000.0, 1);
    EXPECT_EQ(room.standaloneLoadFile(a), "");
    // Copied before the second load, which puts a new token in sfJobCancel. Without the copy the
    // first load's token could not be checked.
    const auto firstToken = room.sfJobCancel;
    host.clock = 5000.0;
    EXPECT_EQ(room.standaloneLoadFile(b), "");
    EXPECT_TRUE(firstToken->load());
    // The clock says 5000 by now, but a load that replaces a running one keeps the earlier start,
    // so the elapsed time does not jump back.
    EXPECT_EQ(room.sfJobStartMs, 1000.0);
    EXPECT_EQ(room.sfJobText, "b.wav");
    EXPECT_EQ(room.sfJobGeneration, 2u);
    // Both jobs are in the queue and both run. The older one must notice that it was replaced and
    // leave no trace.
    host.runAll();
    EXPECT_EQ(room.sfLoadedName, "b.wav");
    EXPECT_EQ(room.sfFileChannels, 1);
    EXPECT_TRUE(host.retired.empty());  // a's audio was never installed
    EXPECT_TRUE(room.sfMapCommitted);
}

TEST_F(FileLoad, AFailedLoadKeepsTheOldFileItsMapAndSaysWhyWhenTheFileStoppedDecoding)
{
    const juce::File good = dir.getChildFile("good.wav");
    writeKickWav(good, 48000.0, 2);
    EXPECT_EQ(room.standaloneLoadFile(good), "");
    host.runAll();
    ASSERT_TRUE(room.sfMapCommitted);
    const auto audio = room.sfLoadedAudio;
    // The hits and spans are copies, not references, so a failed load that changed the session
    // would differ from them.
    const auto hits = host.session.mapStates[0].lanes[0].hits;
    const auto spans = host.session.spanSets[0].spans[0];

    const auto expectOldFileKept = [&] {
        EXPECT_EQ(room.sfLoadedAudio, audio);
        EXPECT_EQ(room.sfLoadedName, "good.wav");
        EXPECT_TRUE(room.sfMapCommitted);
        EXPECT_EQ(host.session.mapStates[0].lanes[0].hits, hits);
        EXPECT_EQ(host.session.spanSets[0].spans[0], spans);
        EXPECT_FALSE(room.sfAnalysisRunning);
        // The feed holds a plain pointer, so it must go on naming the buffer that the workflow
        // still owns.
        EXPECT_EQ(host.playerFeed.file.load(), audio.get());
    };

    // Stops decoding in its second block.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 200000, 70000)), "");
    host.runAll();
    expectOldFileKept();
    EXPECT_EQ(room.loadFailure, "Kolvaren cannot read made up.wav.");
    // The serial counts failures to read. The stop further down must leave it at 1, which shows
    // that only real failures are reported.
    EXPECT_EQ(room.loadFailureSerial, 1);
    EXPECT_FALSE(room.sfKitPassBlocked);

    // The user's stop in Kit mode: no message, the kit pass blocked for now.
    host.mode = 2.0f;
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 200000)), "");
    // The two loads before this one ran in Drum mode and started no worker, so the count of 1
    // belongs to this load alone.
    EXPECT_EQ(host.rtWorkerStarts, 1);
    // Set while the job is still queued, so the load meets the request on its way through and not
    // after it has finished.
    room.sfCancelRequested = true;
    host.runAll();
    expectOldFileKept();
    EXPECT_EQ(room.loadFailureSerial, 1);
    EXPECT_TRUE(room.sfKitPassBlocked);
}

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
    // Silence is a valid result: the map is committed with no hits in it.
    EXPECT_TRUE(room.sfMapCommitted);
    EXPECT_TRUE(host.session.mapStates[0].lanes[0].hits.empty());

    // One frame is a track too.
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(44100.0, 1, 1, -1, 0.5f)), "");
    host.runAll();
    // One frame at 44.1 kHz scales to about 1.09 at 48 kHz and comes out as 1.
    EXPECT_EQ(room.sfLoadedFrames, 1);
    EXPECT_EQ(room.sfLoadedRate, 48000.0);
}

TEST_F(FileLoad, AnUnpreparedSessionLoadsAt44100)
{
    // With no session rate to convert to, the load falls back to 44100. One second at 48 kHz,
    // 48000 frames, therefore becomes 44100.
    host.rate = 0.0;
    EXPECT_EQ(loadMadeUp(std::make_unique<MadeUpReader>(48000.0, 2, 48000)), "");
    host.runAll();
    EXPECT_EQ(room.sfLoadedRate, 44100.0);
    EXPECT_EQ(room.sfLoadedFrames, 44100);
}

// A loaded and committed kick track, a prepared session and a first tick of the rule.
class Repass : public FileLoad {
protected:
    // The checks here are EXPECTs, because the fatal gtest macros return from the function and
    // cannot be used in a constructor.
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
        host.clock = ms;
        // Starting a job raises the generation, so comparing it before and after shows a start
        // even if another job was already running.
        const std::uint64_t before = room.sfJobGeneration;
        room.repassRequestRule();
        return room.sfJobGeneration != before;
    }
};

TEST_F(Repass, QuickEditsStartOneRepassAfterTheLastAndStructureStartsAtOnce)
{
    // Three value changes within 200 ms: one re-pass, 300 ms after the last.
    for (const double ms : {2000.0, 2100.0, 2200.0}) {
        host.filters.gateThresholdDb += 1.0f;
        EXPECT_FALSE(tickAt(ms));
    }
    // 2499 is 299 ms after the last edit at 2200, one short of the wait. Each edit restarts the
    // wait: counted from the first one at 2000, it would have ended at 2300.
    EXPECT_FALSE(tickAt(2499.0));
    EXPECT_TRUE(tickAt(2500.0));
    EXPECT_TRUE(room.sfAnalysisRunning);
    // A re-pass reports stage 3 where a load starts at stage 1.
    EXPECT_EQ(room.sfJobStage.load(), 3);
    EXPECT_EQ(room.sfJobText, "kicks.wav");
    EXPECT_TRUE(room.sfPendingRequest.valid);
    // The lane is marked as queued as soon as the re-pass starts, before its job has run.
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

TEST_F(Repass, SwitchingLanesStartsNothingAndKitModeOrAraDropTheRequest)
{
    host.lane = 2;
    // Changed together with the lane. The first look at a new lane only records its settings, so
    // this counts as the starting point and not as an edit.
    host.filters.preShaperOn = 1;
    EXPECT_FALSE(tickAt(2000.0));
    EXPECT_FALSE(room.repassPending);
    EXPECT_EQ(host.filterLane, 2);
    host.filters.preShaperAttack = 0.5f;
    EXPECT_FALSE(tickAt(2100.0));
    // 300 ms after the edit seen at 2100.
    EXPECT_TRUE(tickAt(2400.0));  // the new lane's own change does
    host.runAll();

    host.mode = 2.0f;  // Kit
    host.filters.preShaperAttack = 0.7f;
    EXPECT_FALSE(tickAt(3000.0));
    EXPECT_FALSE(room.repassPending);

    host.mode = 0.0f;
    host.filters.preShaperAttack = 0.8f;
    EXPECT_FALSE(tickAt(3100.0));
    host.ara = true;
    // 400 ms after the edit, so the wait is over and the re-pass would be due; with ARA bound the
    // request is dropped instead.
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
    // Started directly, without the rule, so no edit or waiting time is involved.
    room.sfRunPreRepass(0);
    ASSERT_TRUE(room.sfAnalysisRunning);
    room.sfCancelRequested = true;
    host.runAll();
    EXPECT_FALSE(room.sfAnalysisRunning);
    // The request is used up by the cancelled job; left set, it would stop the next one as well.
    EXPECT_FALSE(room.sfCancelRequested);
    EXPECT_FALSE(room.sfPendingRequest.valid);
    // Unanalysed spans carry generation 0, and the session's generation stays at 1 because nothing
    // was committed.
    EXPECT_EQ(host.session.spanSets[0].spans[0],
              (map::TaggedSpans{{0, room.sfLoadedFrames, map::SpanTag::Unanalysed, 0}}));
    EXPECT_EQ(host.session.mapStates[0].lanes[0].hits, hits);
    EXPECT_EQ(host.session.generation.load(), 1u);

    // A newer load makes a running re-pass's continuation stale.
    room.sfRunPreRepass(0);
    const juce::File other = dir.getChildFile("other.wav");
    writeKickWav(other, 48000.0, 1);
    EXPECT_EQ(room.standaloneLoadFile(other), "");
    // The stale re-pass runs first and the load after it. A generation of 2 is the setup's commit
    // plus this load's; a commit by the re-pass would make it 3.
    host.runAll();
    EXPECT_EQ(room.sfLoadedName, "other.wav");
    EXPECT_EQ(host.session.generation.load(), 2u);
}

TEST_F(Repass, AFillRunsOncePerLaneAndGenerationAndAttachesTheMissingProfiles)
{
    // The load's commit left the hits their profiles: the first check finds nothing.
    auto& hits = host.session.mapStates[0].lanes[0].hits;
    ASSERT_EQ(hits.size(), 3u);
    // Even a check that finds nothing to do records the lane and generation it looked at.
    room.sfFillPoll();
    EXPECT_FALSE(room.sfFillRunning);
    EXPECT_EQ(room.sfFillLastLane, 0);
    EXPECT_EQ(room.sfFillLastGeneration, 1);

    // Hits without a profile wait for the next lane or generation.
    for (map::MapHit& h : hits)
        h.profileId = 0;
    // The lane and generation are the ones already recorded, so the hits are not looked at again
    // although their profiles are gone.
    room.sfFillPoll();
    EXPECT_FALSE(room.sfFillRunning);
    // Raised by hand to stand for a new commit, which makes the lane due for another check.
    host.session.generation.store(5);
    host.mode = 2.0f;  // never in Kit mode
    // The poll in Kit mode must not record generation 5 as checked, or the poll after the return
    // to Drum mode would find nothing new and start no fill.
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
    // The list was taken by reference, so this sees the ids the fill wrote into the session's own
    // hits.
    for (const map::MapHit& h : hits)
        EXPECT_TRUE(host.session.profileStore.isValid(h.profileId, 0, h.frame)) << h.frame;
    // A finished fill rebuilds the engine once, whatever the number of hits it completed.
    EXPECT_EQ(host.rebuilds, rebuilds + 1);
    EXPECT_EQ(host.session.generation.load(), 5u);  // a fill never commits
    // The fill covered this lane and generation, so a further poll queues nothing.
    room.sfFillPoll();
    EXPECT_TRUE(host.jobs.empty());
}

}  // namespace
}  // namespace kv6::standalone
