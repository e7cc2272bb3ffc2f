// The replacement peaks cache and its decode thread over an in-memory sample source
// that counts pins, unpins and reads and can hold a read until the test lets it go.
// Posted completions are queued and run by the test, as the message thread would.
#include "ui/session/SessionFixture.h"

#include "format/TailReader.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>

namespace kv6::test {
namespace {

using Peaks = edit::EditBackend::ReplacementPeaks;
using Shared = edit::SessionBackend::DecodeShared;
constexpr auto kWait = std::chrono::seconds(20);

// Samples as channel vectors; reads of one chosen sample wait at a gate.
class MemoryReader final : public stream::TailReader {
public:
    std::vector<std::vector<std::vector<float>>> samples;  // sample -> channel -> frames
    int pins = 0, unpins = 0, reads = 0;
    int gatedSample = -1;
    bool gateOpen = false, inGate = false;
    // When set, a gated read waits until the backend asks its thread to stop.
    std::shared_ptr<Shared> stopGate;

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count, float* const* ch,
                                int channelCount) override
    {
        {
            std::unique_lock lock(m);
            ++reads;
            if (static_cast<int>(sample) == gatedSample) {
                inGate = true;
                cv.notify_all();
                if (!stopGate)
                    cv.wait(lock, [&] { return gateOpen; });
            }
        }
        if (stopGate && static_cast<int>(sample) == gatedSample) {
            std::unique_lock lock(stopGate->mutex);
            stopGate->wake.wait(lock, [&] { return stopGate->stop; });
        }
        if (sample >= samples.size() || frame >= frames(sample))
            return stream::TailReadResult::outOfRange();
        const auto& s = samples[sample];
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, frames(sample) - frame));
        for (int c = 0; c < std::min<int>(channelCount, static_cast<int>(s.size())); ++c)
            std::copy_n(s[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(frame), n, ch[c]);
        return stream::TailReadResult::ok(n);
    }
    std::uint64_t frames(std::uint32_t sample) const override
    {
        return sample < samples.size() && !samples[sample].empty() ? samples[sample][0].size() : 0;
    }
    std::uint32_t channels(std::uint32_t sample) const override
    {
        return sample < samples.size() ? static_cast<std::uint32_t>(samples[sample].size()) : 0;
    }
    void pin() override
    {
        const std::lock_guard lock(m);
        ++pins;
    }
    void unpin() override
    {
        const std::lock_guard lock(m);
        ++unpins;
    }
    bool waitInGate()
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kWait, [&] { return inGate; });
    }
    void open()
    {
        const std::lock_guard lock(m);
        gateOpen = true;
        cv.notify_all();
    }
    int readCount()
    {
        const std::lock_guard lock(m);
        return reads;
    }

    std::mutex m;
    std::condition_variable cv;
};

// A ramp whose frame i of channel c is (i % 97 + 1) / 100 x sign x (c + 1) / 4.
std::vector<std::vector<float>> ramp(std::size_t frames, int channels)
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            out[static_cast<std::size_t>(c)][i] =
                static_cast<float>((i % 97) + 1) / 100.0f * ((i & 1) ? -1.0f : 1.0f) * static_cast<float>(c + 1) / 4.0f;
    return out;
}

class ReplacementPeaks : public SessionFixture {
protected:
    std::shared_ptr<MemoryReader> reader = std::make_shared<MemoryReader>();
    std::mutex postMutex;
    std::condition_variable postCv;
    std::deque<std::function<void()>> posted;
    int asyncChanges = 0;

    void SetUp() override
    {
        SessionFixture::SetUp();
        b().postToMessageThread = [this](std::function<void()> f) {
            const std::lock_guard lock(postMutex);
            posted.push_back(std::move(f));
            postCv.notify_all();
        };
        b().onAsyncChange = [this] { ++asyncChanges; };
    }
    void TearDown() override
    {
        backend.reset();
        posted.clear();
        SessionFixture::TearDown();
    }
    // A kit of these samples in a lane at a rate, reading through `source`.
    const Instrument* sampleKit(int lane, std::vector<std::vector<std::vector<float>>> samples, std::int32_t rate,
                                const std::string& path = "/kits/a.zem", std::shared_ptr<MemoryReader> source = {})
    {
        if (!source)
            source = reader;
        source->samples = std::move(samples);
        auto inst = instrument(path, static_cast<int>(source->samples.size()));
        inst->playbackRate = inst->dataRate = rate;
        inst->tailSource.sourceRate = 0;
        inst->readers[1] = source;
        return kit(lane, std::move(inst));
    }
    // Waits until `count` completions are queued.
    bool waitPosted(std::size_t count)
    {
        std::unique_lock lock(postMutex);
        return postCv.wait_for(lock, kWait, [&] { return posted.size() >= count; });
    }
    std::size_t postedCount()
    {
        const std::lock_guard lock(postMutex);
        return posted.size();
    }
    // Runs the queued completions in order.
    void runPosted()
    {
        std::deque<std::function<void()>> calls;
        {
            const std::lock_guard lock(postMutex);
            calls.swap(posted);
        }
        for (auto& f : calls)
            f();
    }
    // Asks, waits for the completion and asks again.
    std::shared_ptr<const Peaks> decoded(std::uint8_t lane, std::int32_t number)
    {
        EXPECT_EQ(b().replacementPeaks(lane, number), nullptr);
        EXPECT_TRUE(waitPosted(1));
        runPosted();
        return b().replacementPeaks(lane, number);
    }
};

TEST_F(ReplacementPeaks, AMissQueuesOneDecodeAndTheCompletionFilesIt)
{
    sampleKit(0, {ramp(100, 1), ramp(40, 2)}, 48000);
    reader->gatedSample = 0;  // the decode holds until both calls are made
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);
    EXPECT_EQ(b().pendingKeys.size(), 1u);
    ASSERT_TRUE(reader->waitInGate());
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);  // pending: no second request
    EXPECT_EQ(b().pendingKeys.size(), 1u);
    reader->open();
    ASSERT_TRUE(waitPosted(1));
    EXPECT_EQ(asyncChanges, 0);
    runPosted();
    EXPECT_EQ(asyncChanges, 1);
    EXPECT_TRUE(b().pendingKeys.empty());
    ASSERT_EQ(b().peakLru.size(), 1u);
    EXPECT_EQ(b().peakLru.back().key, "reader1#1");

    const auto second = decoded(0, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(b().peakLru.back().key, "reader1#2");
    const auto first = b().replacementPeaks(0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(b().peakLru.back().key, "reader1#1");  // moved to the newest end
    EXPECT_EQ(first->framePeaks.size(), 100u);
    EXPECT_EQ(reader->pins, 2);
    EXPECT_EQ(reader->unpins, 2);
    EXPECT_EQ(reader->readCount(), 2);  // one call each: under 8192 frames
    EXPECT_EQ(postedCount(), 0u);
}

TEST_F(ReplacementPeaks, BadNumbersAndLanesAskForNothing)
{
    sampleKit(5, {ramp(10, 1), ramp(10, 1)}, 44100);
    for (const auto& [lane, number] : std::vector<std::pair<int, int>>{{5, 0}, {5, -1}, {5, 3}, {6, 1}, {255, 1}, {4, 1}})
        EXPECT_EQ(b().replacementPeaks(static_cast<std::uint8_t>(lane), number), nullptr) << lane << " " << number;
    EXPECT_TRUE(b().pendingKeys.empty());
    EXPECT_EQ(b().decodeShared, nullptr);  // no thread without a miss
    EXPECT_FALSE(b().decodeThread.joinable());
    EXPECT_EQ(b().replacementPeaks(5, 2), nullptr);  // the last lane and the last sample
    EXPECT_EQ(b().pendingKeys.count("reader1#2"), 1u);
}

TEST_F(ReplacementPeaks, DecodeShapes)
{
    struct Case {
        const char* name;
        std::size_t frames;
        int channels;
        std::int32_t rate;  // the instrument's native rate, the rate of its data
        std::size_t framePeaks, binPeaks;
        std::int32_t reportedRate;
        std::int32_t fallback = -1;     // the rate it was built for; -1: as `rate`
        std::uint32_t ownRate = 0;      // the sample's own rate in the kit file; 0: none
        std::uint32_t streamRate = 0;   // the rate the kit's tail source streams at; 0: none
    };
    const Case cases[] = {
        {"stereo 10000 at 48k", 10000, 2, 48000, 10000, 625, 48000},
        {"17 frames", 17, 1, 48000, 17, 2, 48000},
        {"16 frames", 16, 1, 48000, 16, 1, 48000},
        {"3 s at 44.1k exactly", 132300, 1, 44100, 132300, 8269, 44100},
        {"one past 3 s", 132301, 1, 44100, 132300, 8269, 44100},
        {"long at 44.1k", 200000, 2, 44100, 132300, 8269, 44100},
        {"4 channels", 1000, 4, 44100, 1000, 63, 44100},
        {"8 channels", 1000, 8, 44100, 1000, 63, 44100},
        {"rate 0", 200000, 1, 0, 132300, 8269, 44100},
        {"0 frames", 0, 2, 44100, 0, 0, 44100},
        {"a 96k sample of a kit streamed at 48k, native 44.1k", 400000, 1, 44100, 132300, 8269, 44100, 44100, 96000,
         48000},
        {"a kit streamed at 96k, native 48k", 400000, 1, 48000, 144000, 9000, 48000, 44100, 96000, 96000},
        {"native before the fallback", 200000, 1, 48000, 144000, 9000, 48000, 44100},
        {"native 0: the fallback", 200000, 1, 0, 144000, 9000, 48000, 48000},
    };
    std::vector<std::vector<std::vector<float>>> samples;
    for (const Case& c : cases)
        samples.push_back(ramp(c.frames, c.channels));
    // The first two channels hold quarter and half level; louder later channels must
    // not show.
    for (std::size_t c = 2; c < samples[6].size(); ++c)
        std::fill(samples[6][c].begin(), samples[6][c].end(), 1.0f);
    const auto expected = samples;
    // One lane per rate: the request takes the instrument's native rate, never the
    // sample's own rate nor the rate its kit streams at.
    std::vector<std::shared_ptr<MemoryReader>> readers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        readers.push_back(std::make_shared<MemoryReader>());
        SCOPED_TRACE(cases[i].name);
        auto* inst = const_cast<Instrument*>(
            sampleKit(0, {samples[i]}, cases[i].rate, "/kits/" + std::to_string(i) + ".zem", readers.back()));
        if (cases[i].fallback >= 0)
            inst->playbackRate = cases[i].fallback;
        if (cases[i].ownRate > 0) {
            auto source = std::make_shared<KitSource>();
            source->sampleRates = {cases[i].ownRate};
            inst->kitSource = std::move(source);
        }
        inst->tailSource.sourceRate = cases[i].streamRate;
        const auto p = decoded(0, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->framesPerBin, 16);
        EXPECT_EQ(p->sampleRate, cases[i].reportedRate);
        ASSERT_EQ(p->framePeaks.size(), cases[i].framePeaks);
        ASSERT_EQ(p->binPeaks.size(), cases[i].binPeaks);
        for (std::size_t f = 0; f < p->framePeaks.size(); ++f) {
            float want = 0.0f;
            for (std::size_t c = 0; c < std::min<std::size_t>(2, expected[i].size()); ++c)
                want = std::max(want, std::fabs(expected[i][c][f]));
            ASSERT_EQ(p->framePeaks[f], want) << f;
        }
        for (std::size_t k = 0; k < p->binPeaks.size(); ++k) {
            const auto from = p->framePeaks.begin() + static_cast<std::ptrdiff_t>(k * 16);
            const auto to = p->framePeaks.begin() + static_cast<std::ptrdiff_t>(std::min(p->framePeaks.size(), k * 16 + 16));
            ASSERT_EQ(p->binPeaks[k], *std::max_element(from, to)) << k;
        }
        const auto frames = cases[i].framePeaks;
        EXPECT_EQ(readers.back()->readCount(), static_cast<int>((frames + 8191) / 8192)) << "8192-frame reads";
    }
}

TEST_F(ReplacementPeaks, SamplesBeyondTheLoadedRecordsGiveEmptyPeaks)
{
    const Instrument* inst = sampleKit(0, {ramp(100, 1), ramp(100, 1)}, 44100);
    const_cast<Instrument*>(inst)->samples.resize(1);  // two samples counted, one loaded
    const auto p = decoded(0, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->framePeaks.empty());
    EXPECT_TRUE(p->binPeaks.empty());
    EXPECT_EQ(reader->readCount(), 0);
    EXPECT_EQ(b().replacementPeaks(0, 2), p);  // cached: not decoded again
    EXPECT_TRUE(b().pendingKeys.empty());
}

TEST_F(ReplacementPeaks, AKitSwapDuringADecodeDropsTheResultAndPurges)
{
    sampleKit(0, {ramp(100, 1), ramp(100, 1)}, 44100);
    const auto kept = decoded(0, 1);
    ASSERT_NE(kept, nullptr);
    reader->gatedSample = 1;
    EXPECT_EQ(b().replacementPeaks(0, 2), nullptr);
    ASSERT_TRUE(reader->waitInGate());
    // Another kit in the lane while sample 2 of the old one decodes.
    auto other = std::make_shared<MemoryReader>();
    sampleKit(0, {ramp(50, 1), ramp(50, 1)}, 44100, "/kits/b.zem", other);
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);  // the new reader's key
    EXPECT_TRUE(b().peakLru.empty());                // reader1 purged
    EXPECT_EQ(b().laneReaders[0].readerName, "reader2");
    EXPECT_EQ(b().pendingKeys.count("reader2#1"), 1u);
    reader->open();
    ASSERT_TRUE(waitPosted(1));
    runPosted();
    if (b().pendingKeys.count("reader2#1") != 0) {  // the second decode lands after the first post
        ASSERT_TRUE(waitPosted(1));
        runPosted();
    }
    EXPECT_TRUE(b().pendingKeys.empty());
    ASSERT_EQ(b().peakLru.size(), 1u);
    EXPECT_EQ(b().peakLru.front().key, "reader2#1");
    ASSERT_NE(b().replacementPeaks(0, 1), nullptr);
    EXPECT_EQ(b().replacementPeaks(0, 1)->framePeaks.size(), 50u);
}

TEST_F(ReplacementPeaks, LanesPlayingOneSourceShareOneReader)
{
    sampleKit(0, {ramp(30, 1)}, 44100);
    auto twin = instrument("/kits/a.zem", 1);
    twin->readers[1] = reader;
    kit(5, std::move(twin));
    const auto p = decoded(0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b().laneReaders[5].readerName, "reader1");
    EXPECT_EQ(b().replacementPeaks(5, 1), p);  // one entry, no second decode
    EXPECT_EQ(reader->readCount(), 1);
    EXPECT_EQ(b().peakLru.size(), 1u);

    // A lane of the same path over another source gets its own reader; the name
    // follows the serial.
    auto other = std::make_shared<MemoryReader>();
    other->samples.assign(12, ramp(20, 1));
    auto third = instrument("/kits/a.zem", 12);
    third->readers[3] = other;
    b().readerSerial = 2;
    kit(3, std::move(third));
    EXPECT_EQ(b().replacementPeaks(3, 12), nullptr);
    EXPECT_EQ(b().laneReaders[3].readerName, "reader3");
    EXPECT_EQ(b().pendingKeys.count("reader3#12"), 1u);
    ASSERT_TRUE(waitPosted(1));
    runPosted();
}

TEST_F(ReplacementPeaks, CostBudgetAndEviction)
{
    EXPECT_EQ(b().peakBudgetBytes, 67108864u);
    sampleKit(0, {ramp(10000, 2), ramp(160, 1), ramp(16, 1)}, 48000);
    decoded(0, 1);
    const std::uint64_t big = 56 + 4 * (10000 + 625);
    ASSERT_EQ(b().peakLru.size(), 1u);
    EXPECT_EQ(b().peakLru.front().cost, big);
    EXPECT_EQ(b().peakBytesUsed, big);
    // Room for exactly the two small ones: the big one goes.
    const std::uint64_t mid = 56 + 4 * (160 + 10), small = 56 + 4 * (16 + 1);
    b().peakBudgetBytes = mid + small;
    decoded(0, 2);
    EXPECT_EQ(b().peakBytesUsed, mid);
    decoded(0, 3);
    ASSERT_EQ(b().peakLru.size(), 2u);
    EXPECT_EQ(b().peakLru.front().key, "reader1#2");
    EXPECT_EQ(b().peakBytesUsed, mid + small);  // at the budget: nothing evicted
    // Over budget alone: the newest entry stays.
    b().peakBudgetBytes = 1;
    decoded(0, 1);
    ASSERT_EQ(b().peakLru.size(), 1u);
    EXPECT_EQ(b().peakLru.front().key, "reader1#1");
    EXPECT_EQ(b().peakBytesUsed, big);
}

TEST_F(ReplacementPeaks, WithoutAPostHookResultsWaitForTheNextCall)
{
    sampleKit(0, {ramp(64, 1), ramp(64, 1)}, 44100);
    b().postToMessageThread = nullptr;
    reader->gatedSample = 1;
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);
    EXPECT_EQ(b().replacementPeaks(0, 2), nullptr);
    ASSERT_TRUE(reader->waitInGate());  // sample 1 is done and waits in `done`
    b().postToMessageThread = [this](std::function<void()> f) {
        const std::lock_guard lock(postMutex);
        posted.push_back(std::move(f));
        postCv.notify_all();
    };
    EXPECT_NE(b().replacementPeaks(0, 1), nullptr);  // drained by the call itself
    EXPECT_EQ(postedCount(), 0u);
    EXPECT_EQ(asyncChanges, 0);
    reader->open();  // the hook handed over by that call posts the second
    ASSERT_TRUE(waitPosted(1));
    runPosted();
    EXPECT_EQ(asyncChanges, 1);
    EXPECT_NE(b().replacementPeaks(0, 2), nullptr);
}

TEST_F(ReplacementPeaks, AtMostOneCompletionIsPosted)
{
    sampleKit(0, {ramp(64, 1), ramp(64, 1), ramp(64, 1), ramp(64, 1)}, 44100);
    reader->gatedSample = 3;
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(b().replacementPeaks(0, n), nullptr);
    ASSERT_TRUE(reader->waitInGate());  // samples 1..3 are done and filed in `done`
    EXPECT_EQ(postedCount(), 1u);
    runPosted();
    EXPECT_EQ(b().peakLru.size(), 3u);
    EXPECT_EQ(asyncChanges, 1);
    reader->open();
    ASSERT_TRUE(waitPosted(1));
    runPosted();
    EXPECT_EQ(b().peakLru.size(), 4u);
    EXPECT_TRUE(b().pendingKeys.empty());
}

TEST_F(ReplacementPeaks, ClosingWaitsForAtMostOneRead)
{
    // Idle thread: the destructor returns after waking it.
    sampleKit(0, {ramp(100, 1), ramp(5 * 8192, 2)}, 48000);
    decoded(0, 1);
    ASSERT_TRUE(b().decodeThread.joinable());
    backend.reset();
    EXPECT_EQ(postedCount(), 0u);

    // Decoding: the first read of sample 2 holds until the stop request; the loop
    // drops the decode before a second read.
    backend = std::make_unique<edit::SessionBackend>(session, engine.get());
    b().postToMessageThread = [this](std::function<void()> f) {
        const std::lock_guard lock(postMutex);
        posted.push_back(std::move(f));
        postCv.notify_all();
    };
    decoded(0, 1);
    const std::shared_ptr<Shared> shared = b().decodeShared;
    ASSERT_NE(shared, nullptr);
    reader->stopGate = shared;
    reader->gatedSample = 1;
    const int readsBefore = reader->readCount();
    EXPECT_EQ(b().replacementPeaks(0, 2), nullptr);
    ASSERT_TRUE(reader->waitInGate());
    backend.reset();
    EXPECT_EQ(reader->readCount() - readsBefore, 1);
    EXPECT_EQ(reader->pins, reader->unpins);
    EXPECT_EQ(postedCount(), 0u);
    EXPECT_TRUE(shared->done.empty());
    EXPECT_FALSE(shared->alive);
}

TEST_F(ReplacementPeaks, ACompletionAfterCloseTouchesNothing)
{
    sampleKit(0, {ramp(64, 1)}, 44100);
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);
    ASSERT_TRUE(waitPosted(1));
    backend.reset();
    runPosted();  // sees alive cleared
    EXPECT_EQ(asyncChanges, 0);
}

TEST_F(ReplacementPeaks, AThreadThatCannotStartLeavesNoPendingKey)
{
    sampleKit(0, {ramp(64, 1)}, 44100);
    int starts = 0;
    b().startDecodeThread = [&](std::function<void()>) -> std::thread {
        ++starts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_NO_THROW(EXPECT_EQ(b().replacementPeaks(0, 1), nullptr));
    EXPECT_TRUE(b().pendingKeys.empty());
    EXPECT_EQ(b().decodeShared, nullptr);
    EXPECT_EQ(b().replacementPeaks(0, 1), nullptr);  // the next miss tries again
    EXPECT_EQ(starts, 2);
    b().startDecodeThread = nullptr;
    EXPECT_NE(decoded(0, 1), nullptr);
}

}  // namespace
}  // namespace kv6::test
