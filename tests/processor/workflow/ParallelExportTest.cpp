// The export with the lanes' chains finished on helper threads writes the same
// bytes as with the render thread alone: six lanes with kits, synth, synth
// morph and a lane reverb each, a looped drum track with different left and
// right sides, mono and stereo destinations, in every input mode (Kit mode
// exports only with the kit model; without it both refuse alike). What the
// lanes' live stages keep beside the audio (the analysis history, the capture,
// the peak windows and the counters) ends the same too. The poll ticking while
// an export renders leaves its bytes alone.
#include "FullBlockRig.h"

#include "audio/engine/RenderEngine.h"
#include "audio/pass/LanePass.h"
#include "runtime/Fnv1a.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace kv6 {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;            // the helpers start from 256-frame blocks
constexpr int kFrames = 72000;         // 1.5 s
constexpr const char* kModes[] = {"Live", "Drum", "Kit"};

struct ExportResult {
    Kolvaren6AudioProcessor::ExportOutcome outcome = Kolvaren6AudioProcessor::ExportOutcome::Failed;
    juce::String message;
    juce::MemoryBlock bytes;
    std::uint64_t laneStages = 0;  // laneStageDigest after the render
};

// FNV-1a over what the lanes' live stages keep for the measures, the analysis
// feed and the diagnostics but never put into the file: a lane stage that
// wrote into another lane's state would show here first.
class Digest {
public:
    template <class T>
    void add(const T& value)
    {
        h_ = rt::fnv1a64Bytes(h_, &value, sizeof(T));
    }
    template <class T>
    void addAll(const T* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            add(values[i]);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 1469598103934665603ull;
};

std::uint64_t laneStageDigest(Kolvaren6AudioProcessor& p)
{
    const juce::ScopedLock lock(p.getCallbackLock());
    const render::EngineRecord& pass = *test::ProcessorAccess::engine(p).renderEngine.engineRecord;
    Digest d;
    for (std::size_t i = 0; i < render::kPassLanes; ++i) {
        const render::LanePassState& lane = pass.lanes[i];
        d.addAll(lane.history.data(), lane.history.size());
        for (const std::int64_t v : {lane.written, lane.base, std::int64_t{lane.factor}, std::int64_t{lane.parkedCount},
                                     lane.windowsQueued, lane.windowsFull, lane.windowsMissed, lane.discardedCandidates})
            d.add(v);
        const render::CaptureContinuity& capture = pass.captures[i];
        for (const std::int64_t v : {capture.blockBase, capture.expectedBase, capture.firstValid})
            d.add(v);
        const render::LaneFrontEnd& front = pass.fronts[i];
        for (const std::uint64_t v : {front.verdictsOffered, front.chainSkipped, front.nonFinite, front.levelUpdatesSent})
            d.add(v);
        const render::PeakWindowRing& peaks = front.peaks;
        d.add(peaks.written);
        d.add(peaks.openFill);
        d.addAll(peaks.records.data(),
                 static_cast<std::size_t>(std::min<std::int64_t>(peaks.written, render::kPeakWindowRecords)));
        const render::LaneStackCounters& c = pass.stacks[i].counters;
        for (const std::uint64_t v : {c.resyncs, c.linkAnswers, c.onsetVotes, c.historyVotes, c.loggedHandovers,
                                      c.detectorBHandovers, c.mapCovered, c.mapRemoved, c.mapRelinked, c.mapReplays,
                                      c.relinkReplays})
            d.add(v);
        const render::HoldQueue& hold = pass.holds[i];
        for (const std::int64_t v : {std::int64_t{hold.count}, std::int64_t{hold.ringCount}, hold.lastAccepted})
            d.add(v);
    }
    const render::KitCounters& kit = pass.counters.kit;
    for (const std::int64_t v : {kit.verdictsTooOld, kit.verdictsLagging, kit.verdictsMovedUp, kit.bleedRejections,
                                 kit.deferred, kit.deferralsKept, kit.intakeFull, kit.resets})
        d.add(v);
    return d.value();
}

// The poll takes a new input mode up (the lanes' routing and the latency with
// it) on its next tick. An export started before that tick renders wherever
// the tick lands, and on a loaded machine it lands late: the file then changes
// mode part way, or its latency estimate is the old mode's. So the mode is
// applied first, and one whole tick more runs for what that tick leaves to the next.
::testing::AssertionResult pollTookUpTheMode(Kolvaren6AudioProcessor& p, int mode)
{
    const poll::PollRoom& poll = test::ProcessorAccess::pollRoom(p);
    const prepare::InputModeState& state = test::ProcessorAccess::preparation(p).inputMode;
    if (!test::pumpUntil([&] { return state.appliedInputMode == mode; }, 60000))
        return ::testing::AssertionFailure() << "the poll never applied input mode " << mode;
    const std::uint32_t applied = poll.stats().ticks;
    if (!test::pumpUntil([&] { return poll.stats().ticks > applied; }, 60000))
        return ::testing::AssertionFailure() << "the poll stopped ticking";
    return ::testing::AssertionSuccess();
}

// Keeps the poll's ticks out while it lives: the tick only tries the host-call
// lock, which another thread holds meanwhile.
class PollHeldOff {
public:
    explicit PollHeldOff(Kolvaren6AudioProcessor& p)
        : holder_([this, &p] {
              const std::lock_guard<std::recursive_mutex> hostCall(test::ProcessorAccess::hostCallMutex(p));
              std::unique_lock<std::mutex> lock(mutex_);
              held_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
          })
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~PollHeldOff()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        holder_.join();
    }
    PollHeldOff(const PollHeldOff&) = delete;
    PollHeldOff& operator=(const PollHeldOff&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread holder_;  // last: it starts once the rest is there
};

enum class PollDuringExport { Ticks, HeldOff };

ExportResult exportWith(int mode, int channels, int helpers, const juce::File& destination,
                        PollDuringExport poll = PollDuringExport::Ticks)
{
    bench::FullBlockRig rig(kRate, kBlock, true, 8, juce::AudioProcessor::wrapperType_Standalone);
    rig.useDrumTrack();
    Kolvaren6AudioProcessor& p = *rig.processor;
    if (auto* m = test::ProcessorAccess::params(p).parameters.getParameter("input.mode"))
        m->setValueNotifyingHost(m->convertTo0to1(static_cast<float>(mode)));
    auto audio = std::make_shared<juce::AudioBuffer<float>>(2, kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const float x = rig.track[static_cast<std::size_t>(i) % rig.track.size()];
        audio->setSample(0, i, x);
        audio->setSample(1, i, 0.6f * x);
    }
    standalone::StandaloneWorkflow& room = p.standaloneWorkflow();
    room.sfLoadedAudio = audio;
    room.sfLoadedFrames = kFrames;
    room.sfLoadedRate = kRate;
    room.sfFileRate = kRate;
    room.sfFileChannels = channels;
    room.sfLoadedName = "parallel.wav";
    room.sfMapCommitted = true;
    test::ProcessorAccess::blockState(p).feed.file.store(audio.get());
    test::ProcessorAccess::exporter(p).setLaneHelpers(helpers);
    EXPECT_TRUE(pollTookUpTheMode(p, mode));

    ExportResult r;
    std::optional<Kolvaren6AudioProcessor::ExportOutcome> outcome;
    destination.deleteFile();
    std::optional<PollHeldOff> heldOff;
    if (poll == PollDuringExport::HeldOff)
        heldOff.emplace(p);
    p.standaloneExport(destination, [&](Kolvaren6AudioProcessor::ExportOutcome o, juce::String m) {
        outcome = o;
        r.message = m;
    });
    // The poll's steps that stand aside while an export runs read it from the preparation.
    EXPECT_EQ(test::ProcessorAccess::preparation(p).exportRunning(), !outcome.has_value());
    test::pumpUntil([&] { return outcome.has_value(); }, 600000);
    EXPECT_FALSE(test::ProcessorAccess::preparation(p).exportRunning());
    heldOff.reset();
    r.laneStages = laneStageDigest(p);
    test::ProcessorAccess::blockState(p).feed.file.store(nullptr);
    if (outcome.has_value())
        r.outcome = *outcome;
    destination.loadFileAsData(r.bytes);
    return r;
}

// Equal files, or where they part: a difference that shows only now and then
// needs its place (the header, the first blocks, one lane's tail) to be traced.
::testing::AssertionResult sameFileBytes(const juce::MemoryBlock& alone, const juce::MemoryBlock& helped,
                                         const char* aName = "alone", const char* bName = "with helpers")
{
    const auto* a = static_cast<const unsigned char*>(alone.getData());
    const auto* b = static_cast<const unsigned char*>(helped.getData());
    const std::size_t n = std::min(alone.getSize(), helped.getSize());
    std::size_t first = n, last = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) {
            first = std::min(first, i);
            last = i;
            ++count;
        }
    if (count == 0 && alone.getSize() == helped.getSize())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << alone.getSize() << " bytes " << aName << ", " << helped.getSize()
                                         << " " << bName << "; " << count << " differ, from byte " << first
                                         << " to byte " << last;
}

TEST(ParallelExport, HelperThreadsWriteTheBytesOfTheRenderThreadAlone)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (int mode = 0; mode < 3; ++mode)
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::string(kModes[mode]) + (channels == 1 ? ", mono" : ", stereo"));
            const ExportResult alone = exportWith(mode, channels, 0, dir.getChildFile("alone.wav"));
            const ExportResult helped = exportWith(mode, channels, 3, dir.getChildFile("helped.wav"));
            ASSERT_EQ(helped.outcome, alone.outcome) << helped.message;
            if (mode == 2 && alone.outcome != Kolvaren6AudioProcessor::ExportOutcome::Written) {
                // Kit mode renders only with the kit model, which is not installed here.
                EXPECT_EQ(alone.message, helped.message);
                continue;
            }
            ASSERT_EQ(alone.outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << alone.message;
            ASSERT_GT(alone.bytes.getSize(), 44u * 1000u);
            EXPECT_TRUE(sameFileBytes(alone.bytes, helped.bytes));
            EXPECT_EQ(alone.laneStages, helped.laneStages) << "the lanes' live stages kept different state";
        }
}

// Once the processor has taken up its settings, the ticks that land during the
// render (where they land depends on the machine's load) change nothing in it.
TEST(ParallelExport, ThePollTickingDuringTheRenderLeavesTheBytesAlone)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(kModes[mode]);
        const ExportResult quiet = exportWith(mode, 2, 3, dir.getChildFile("quiet.wav"), PollDuringExport::HeldOff);
        const ExportResult ticking = exportWith(mode, 2, 3, dir.getChildFile("ticking.wav"), PollDuringExport::Ticks);
        ASSERT_EQ(quiet.outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << quiet.message;
        ASSERT_EQ(ticking.outcome, Kolvaren6AudioProcessor::ExportOutcome::Written) << ticking.message;
        EXPECT_TRUE(sameFileBytes(quiet.bytes, ticking.bytes, "with the poll held off", "with it ticking"));
    }
}

}  // namespace
}  // namespace kv6
