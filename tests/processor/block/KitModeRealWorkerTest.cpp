// Kit mode with the real model worker and the identity stem model (every source gives the
// input back, so every stem is known exactly) installed as "stems.model" in the test's own data
// folder: the full-kit path leaves its warm-up, and every lane's stem is the input at the
// latency the worker reports, at 44.1 kHz exactly and at 48 kHz within the conversion's
// tolerance; a transport jump resyncs the worker and the stems stay aligned; an offline
// render takes the same stems; while the standalone kit pass holds the worker, the blocks
// leave its stream to the pass. With the shipped separator and kit model, a stereo groove of a
// kit they never heard plays its kicks as the kick lane's notes. (Without the model
// file: KitModeEndToEndTest.cpp.)
#include "processor/ProcessorFixture.h"
#include "processor/kitpass/KitPass.h"
#include "processor/kitpass/KitPassStream.h"
#include "processor/kitpass/ProcessorKitPass.h"
#include "processor/block/KitModeRig.h"
#include "analysis/rtworker/TestWorkers.h"
#include "support/DefaultNoteLanes.h"
#include "support/StemModelFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <atomic>

namespace kv6 {
namespace {

constexpr int kWorkerBlock = 512;

// A kit-like input as a function of time: bursts of several pitches with smooth attacks,
// never two at once, on a low bed of tones so no stretch of it is digital silence. Left
// and right differ. Being a function, it can be taken at any fractional delay.
double workerKitAt(double t, int channel)
{
    constexpr double kPi = 3.14159265358979323846;
    if (t < 0.0)
        return 0.0;
    double x = 0.002 * std::sin(2.0 * kPi * (channel == 0 ? 311.0 : 437.0) * t) + 0.001 * std::sin(2.0 * kPi * 1733.0 * t);
    const double hz[] = {90.0, 230.0, 2500.0, 150.0, 4000.0, 6200.0};
    constexpr double kEvery = 0.2063;
    const double since = std::fmod(t, kEvery);
    const auto k = static_cast<std::int64_t>(t / kEvery);
    if (k >= 1 && since < 0.07) {
        const double attack = since < 0.002 ? std::pow(std::sin(0.5 * kPi * since / 0.002), 2.0) : 1.0;
        x += (channel == 0 ? 0.6 : 0.4) * attack * std::exp(-since / 0.01) * std::sin(2.0 * kPi * hz[k % 6] * since);
    }
    return x;
}

std::vector<float> workerKitInput(std::size_t frames, double rate, int channel)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(workerKitAt(static_cast<double>(i) / rate, channel));
    return x;
}

class KitModeRealWorker : public test::ProcessorFixture {
protected:
    kitrig::RigPlayHead playHead;
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    double rate = 44100.0;

    void TearDown() override
    {
        processor.reset();
        std::filesystem::remove_all(test::modelsFolderPath());
    }

    Rsc6* worker() { return Access::preparation(*processor).rtWorker.get(); }

    // The identity model, or with `shipped` the project's separator and kit model.
    void build(double sessionRate, bool withModel, bool shipped = false)
    {
        rate = sessionRate;
        std::filesystem::remove_all(test::modelsFolderPath());
        if (withModel && !shipped)
            test::installIdentityStemModel();
        if (withModel && shipped) {
            std::filesystem::create_directories(test::modelsFolderPath());
            for (const char* model : {"stems.model", "kit.model"})
                std::filesystem::copy_file(std::filesystem::path(KV6_SHIPPED_MODELS_DIR) / model,
                                           std::filesystem::path(test::modelsFolderPath()) / model);
        }
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        processor = make(juce::AudioProcessor::wrapperType_VST3);
        Kolvaren6AudioProcessor& p = *processor;
        p.stopTimer();  // the test plays the poll's part
        setParameter(p, "input.mode", 2.0f);  // Kit
        p.prepareToPlay(rate, kWorkerBlock);
        p.setPlayHead(&playHead);
    }

    // The worker's turn before a block: it has taken what the input ring held (the test
    // may run on a single core).
    void letWorkerCatchUp()
    {
        Rsc6* w = worker();
        if (w == nullptr || w->state.load() != Rsc6::Running)
            return;
        test::waitUntil([&] { return w->inputFill() < w->hopFrames && !w->blocked.load(); }, std::chrono::seconds(2));
    }

    struct Played {
        std::vector<float> main;
        std::array<std::vector<float>, 6> stemLeft;
        std::array<std::vector<float>, 6> stemRight;
    };

    // Plays the input from transport position `from`, keeping the stems the render read for
    // each block; before block i, `before(i)` runs.
    template <class Before>
    Played play(const std::array<std::vector<float>, 2>& input, std::int64_t from, Before&& before)
    {
        Kolvaren6AudioProcessor& p = *processor;
        const render::FullKitRoom& room = Access::blockState(p).fullKit;
        Played out;
        const std::size_t n = input[0].size();
        out.main.assign(n, 0.0f);
        for (int k = 0; k < 6; ++k) {
            out.stemLeft[static_cast<std::size_t>(k)].assign(n, 0.0f);
            out.stemRight[static_cast<std::size_t>(k)].assign(n, 0.0f);
        }
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, kWorkerBlock);
        juce::MidiBuffer midi;
        std::int64_t position = from;
        for (std::size_t at = 0, i = 0; at + kWorkerBlock <= n; at += kWorkerBlock, ++i) {
            before(static_cast<int>(i), position);
            letWorkerCatchUp();
            playHead.position = position;
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, input[static_cast<std::size_t>(ch)].data() + at, kWorkerBlock);
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                p.processBlock(buffer, midi);
            }
            position += kWorkerBlock;
            std::copy_n(buffer.getReadPointer(0), kWorkerBlock, out.main.begin() + static_cast<std::ptrdiff_t>(at));
            for (int k = 0; k < 6; ++k) {
                const juce::AudioBuffer<float>* s = room.buffers.stems[static_cast<std::size_t>(k)];
                if (s == nullptr || s->getNumSamples() < kWorkerBlock)
                    continue;
                std::copy_n(s->getReadPointer(0), kWorkerBlock, out.stemLeft[static_cast<std::size_t>(k)].begin() + static_cast<std::ptrdiff_t>(at));
                std::copy_n(s->getReadPointer(s->getNumChannels() > 1 ? 1 : 0), kWorkerBlock,
                            out.stemRight[static_cast<std::size_t>(k)].begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        return out;
    }
};

// The error of a stem against the input `lag` (fractional) samples earlier, over
// [from, to), in dB relative to the input there.
double stemErrorAtDb(const std::vector<float>& stem, double rate, int channel, double lag, std::int64_t from, std::int64_t to)
{
    double e = 0.0;
    double s = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
        const double want = workerKitAt((static_cast<double>(i) - lag) / rate, channel);
        const double d = stem[static_cast<std::size_t>(i)] - want;
        e += d * d;
        s += want * want;
    }
    return 10.0 * std::log10(std::max(e, 1e-30) / s);
}

// The same against a recorded signal `lag` whole samples earlier.
double stemErrorDb(const std::vector<float>& stem, const std::vector<float>& input, std::int64_t lag, std::int64_t from, std::int64_t to)
{
    double e = 0.0;
    double s = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
        const double want = input[static_cast<std::size_t>(i - lag)];
        const double d = stem[static_cast<std::size_t>(i)] - want;
        e += d * d;
        s += want * want;
    }
    return s > 0.0 ? 10.0 * std::log10(std::max(e, 1e-30) / s) : 0.0;
}

// The lag in [lo, hi] at which the stem matches the input best over [from, to).
std::int64_t bestStemLag(const std::vector<float>& stem, const std::vector<float>& input, std::int64_t lo, std::int64_t hi,
                     std::int64_t from, std::int64_t to)
{
    std::int64_t best = lo;
    double bestError = 1e300;
    for (std::int64_t lag = lo; lag <= hi; ++lag) {
        double e = 0.0;
        for (std::int64_t i = from; i < to; ++i) {
            const double d = stem[static_cast<std::size_t>(i)] - input[static_cast<std::size_t>(i - lag)];
            e += d * d;
        }
        if (e < bestError) {
            bestError = e;
            best = lag;
        }
    }
    return best;
}

// The worker's true delay in session samples: its primed frames, and converting, the
// conversion's own delays (fractional).
double exactWorkerDelay(const Rsc6& w, double rate)
{
    const double q = rate / 44100.0;
    return rate == 44100.0 ? w.primedFrames() : w.primedFrames() * q + 100.0 * q + w.conversion.firHalfLength + 100.0;
}

TEST_F(KitModeRealWorker, TheLanesHearTheirStemsAtTheReportedLatency)
{
    // Each row: the rate, and how close a stem must come to the delayed input.
    struct Row {
        double rate;
        double tolerance;
    } rows[] = {{44100.0, -120.0}, {48000.0, -60.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        build(r.rate, true);
        Rsc6* w = worker();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
        ASSERT_EQ(w->state.load(), Rsc6::Running) << w->copyStatusText();
        const std::int64_t latency = w->latencySamples();
        const double exact = exactWorkerDelay(*w, r.rate);
        EXPECT_EQ(std::llround(exact), latency);
        EXPECT_EQ(Access::preparation(*processor).kitModelLatency, latency);
        EXPECT_GE(processor->getLatencySamples(), latency) << "the host is told";

        const std::size_t frames = static_cast<std::size_t>(6.0 * r.rate) / kWorkerBlock * kWorkerBlock;
        const std::array<std::vector<float>, 2> input{workerKitInput(frames, r.rate, 0), workerKitInput(frames, r.rate, 1)};
        const Played out = play(input, 0, [](int, std::int64_t) {});
        const render::FullKitRoom& room = Access::blockState(*processor).fullKit;
        EXPECT_EQ(room.transition.counters.warmUpsCompleted, 1u) << "the full-kit path left its warm-up";
        EXPECT_EQ(room.transition.modelLive, 1);
        EXPECT_EQ(w->state.load(), Rsc6::Running);

        const std::int64_t from = latency + 4096;
        const auto to = static_cast<std::int64_t>(frames);
        for (const int lane : {0, 3, 5}) {
            SCOPED_TRACE(lane);
            const auto k = static_cast<std::size_t>(lane);
            EXPECT_EQ(bestStemLag(out.stemLeft[k], input[0], latency - 3, latency + 3, from, to), latency);
            // Converting, the true delay is fractional: latencySamples is its nearest sample.
            EXPECT_LT(stemErrorAtDb(out.stemLeft[k], r.rate, 0, exact, from, to), r.tolerance);
            EXPECT_LT(stemErrorAtDb(out.stemRight[k], r.rate, 1, exact, from, to), r.tolerance) << "right from right";
        }
        processor.reset();
    }
}

TEST_F(KitModeRealWorker, ATransportJumpResyncsTheWorkerAndTheStemsStayAligned)
{
    build(44100.0, true);
    Rsc6* w = worker();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
    ASSERT_EQ(w->state.load(), Rsc6::Running);
    const std::int64_t latency = w->latencySamples();
    const std::size_t frames = 16 * 44100 / kWorkerBlock * kWorkerBlock;
    const std::array<std::vector<float>, 2> input{workerKitInput(frames, 44100.0, 0), workerKitInput(frames, 44100.0, 1)};
    const std::size_t jumpBlock = frames / 2 / kWorkerBlock;
    const std::uint64_t resyncs = w->resyncsStarted.load();
    const Played out = play(input, 0, [&](int i, std::int64_t& position) {
        if (static_cast<std::size_t>(i) == jumpBlock)
            position += 10 * 44100;  // the host jumps ahead
    });
    EXPECT_GT(w->resyncsStarted.load(), resyncs) << "the jump resynced the worker";
    const render::FullKitRoom& room = Access::blockState(*processor).fullKit;
    EXPECT_EQ(room.transition.modelLive, 1) << "the model is heard again after the jump";
    // After the jump has settled, the stems are the input at the latency again.
    const auto to = static_cast<std::int64_t>(frames);
    const std::int64_t from = to - 3 * 44100;
    // (Lane 0: the input lane's stem also carries what no stem took, which the identity
    // model's seven copies of the input make negative.)
    EXPECT_EQ(bestStemLag(out.stemLeft[0], input[0], latency - 3, latency + 3, from, to), latency);
    EXPECT_LT(stemErrorDb(out.stemLeft[0], input[0], latency, from, to), -120.0);
}

TEST_F(KitModeRealWorker, AnOfflineRenderTakesTheSameStemsAsTheRealTimeRun)
{
    std::array<Played, 2> runs;
    std::array<std::int64_t, 2> latencies{};
    const std::size_t frames = 5 * 48000 / kWorkerBlock * kWorkerBlock;
    const std::array<std::vector<float>, 2> input{workerKitInput(frames, 48000.0, 0), workerKitInput(frames, 48000.0, 1)};
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        build(48000.0, true);
        processor->setNonRealtime(offline);
        Rsc6* w = worker();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
        ASSERT_EQ(w->state.load(), Rsc6::Running);
        latencies[offline ? 1 : 0] = w->latencySamples();
        runs[offline ? 1 : 0] = play(input, 0, [](int, std::int64_t) {});
        processor.reset();
    }
    ASSERT_EQ(latencies[0], latencies[1]);
    const std::int64_t from = latencies[0] + 4096;
    for (const int lane : {0, 5}) {
        const auto k = static_cast<std::size_t>(lane);
        EXPECT_LT(stemErrorDb(runs[1].stemLeft[k], runs[0].stemLeft[k], 0, from, static_cast<std::int64_t>(frames)), -100.0) << lane;
    }
}

TEST_F(KitModeRealWorker, WhileTheKitPassHoldsTheWorkerTheBlocksLeaveItsStreamToThePass)
{
    // The standalone kit pass streams a track through the worker on its own thread while
    // the audio thread keeps running Kit mode's blocks (with other input). The worker's
    // rings have one producer and one consumer: a block that fed or read them beside the
    // pass overran the conversion's buffers (a heap overflow at 48 kHz, "free(): invalid
    // pointer" later) and took the pass's stems. Each row: the rate, and how close the
    // pass's stems must come to its track.
    struct Row {
        double rate;
        double tolerance;
    } rows[] = {{44100.0, -100.0}, {48000.0, -40.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        build(r.rate, true);
        Kolvaren6AudioProcessor& p = *processor;
        Rsc6* w = worker();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
        ASSERT_EQ(w->state.load(), Rsc6::Running) << w->copyStatusText();
        const std::size_t warm = static_cast<std::size_t>(2.0 * r.rate) / kWorkerBlock * kWorkerBlock;
        play({workerKitInput(warm, r.rate, 0), workerKitInput(warm, r.rate, 1)}, 0, [](int, std::int64_t) {});
        ASSERT_EQ(Access::blockState(p).fullKit.transition.modelLive, 1) << "Kit mode hears the model before the pass";

        kitpass::ProcessorKitPassHost host(kitpass::ProcessorKitPassRooms{
            Access::engine(p), Access::params(p), Access::host(p), Access::services(p), Access::preparation(p), {}});
        // As the pass begins: the hold, then the worker's streams reset.
        host.setKitPassActive(true);
        w->requestResync(true);
        ASSERT_TRUE(test::waitUntil([&] { return !w->blocked.load() && !w->resyncRequested.load(); }, std::chrono::seconds(5)));

        const auto n = static_cast<int>(3.0 * r.rate);
        juce::AudioBuffer<float> track(2, n);
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<float> x = workerKitInput(static_cast<std::size_t>(n), r.rate, ch);
            track.copyFrom(ch, 0, x.data(), n);
        }
        const std::int64_t latency = kitpass::rtWorkerStatedLatency(*w);
        const double exact = exactWorkerDelay(*w, r.rate);
        EXPECT_EQ(latency, w->latencySamples()) << "the pass drops what the plug-in reports";
        std::array<juce::AudioBuffer<float>, 6> stems;
        kitpass::KitPassStreamOutcome outcome;
        std::atomic<bool> cancel{false};
        std::atomic<bool> streamed{false};
        std::thread pass([&] {
            kitpass::runKitPassStream(outcome, *w, track, kitpass::makeKitPassStreamPlan(n, latency, kWorkerBlock), stems,
                                      cancel, {}, [](long long, int, const float*, const float*) { return true; },
                                      kitpass::KitPassWaits::system());
            streamed.store(true);
        });
        // Meanwhile the blocks: a loud tone in, which the pass's stems must never hold.
        const std::uint64_t feeds = w->feedCalls.load();
        const std::uint64_t resyncs = w->resyncsStarted.load();
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, kWorkerBlock);
        juce::MidiBuffer midi;
        std::int64_t position = static_cast<std::int64_t>(warm);
        // Blocks run until the pass has streamed its track: how many that takes depends on
        // the machine (a sanitizer build's worker is several times slower), so only a time
        // limit ends the loop early.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!streamed.load() && std::chrono::steady_clock::now() < giveUp) {
            playHead.position = position;
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < kWorkerBlock; ++j)
                    buffer.setSample(ch, j, 0.5f * std::sin(0.05f * static_cast<float>(position + j)));
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                p.processBlock(buffer, midi);
            }
            position += kWorkerBlock;
            std::this_thread::yield();
        }
        cancel.store(!streamed.load());
        pass.join();
        EXPECT_EQ(w->feedCalls.load(), feeds) << "no block fed the worker while the pass held it";
        EXPECT_EQ(w->resyncsStarted.load(), resyncs) << "no block asked the held worker to resync";
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.dropped, latency);
        EXPECT_EQ(outcome.written, n);
        for (const int lane : {0, 2, 5}) {
            SCOPED_TRACE(lane);
            const juce::AudioBuffer<float>& stem = stems[static_cast<std::size_t>(lane)];
            ASSERT_EQ(stem.getNumSamples(), n);
            for (int ch = 0; ch < 2; ++ch) {
                const std::vector<float> got(stem.getReadPointer(ch), stem.getReadPointer(ch) + n);
                const std::vector<float> want(track.getReadPointer(ch), track.getReadPointer(ch) + n);
                EXPECT_EQ(bestStemLag(got, want, -2, 2, 4096, n - 4096), 0);
                // Converting, the worker's delay is fractional: the pass drops its nearest sample.
                EXPECT_LT(stemErrorAtDb(got, r.rate, ch, exact - static_cast<double>(latency), 4096, n - 4096), r.tolerance)
                    << "the pass's stem is its track";
            }
        }

        // The hold given back, the blocks feed the worker again.
        host.setKitPassActive(false);
        play({workerKitInput(warm, r.rate, 0), workerKitInput(warm, r.rate, 1)}, position, [](int, std::int64_t) {});
        EXPECT_GT(w->feedCalls.load(), feeds);
        processor.reset();
    }
}

TEST_F(KitModeRealWorker, ASeparatorCopiedInIsFoundWithoutARestart)
{
    // Kit mode without "stems.model": the worker says so and stays failed. The user copies
    // the file into the models folder; the poll finds it and the worker runs, no restart.
    build(44100.0, false);
    Rsc6* w = worker();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
    ASSERT_EQ(w->state.load(), Rsc6::Failed);
    EXPECT_EQ(w->copyStatusText(), kitsense::kModelNotInstalled);
    Access::pollRoom(*processor).tick();
    EXPECT_EQ(w->state.load(), Rsc6::Failed) << "nothing to find yet";
    test::installIdentityStemModel();
    ASSERT_TRUE(test::waitUntil([&] {
        Access::pollRoom(*processor).tick();
        return w->state.load() == Rsc6::Running;
    }, std::chrono::seconds(20))) << w->copyStatusText();
}

TEST_F(KitModeRealWorker, WhatNoStemTakesStaysWithTheInputLane)
{
    // A separator that finds nothing in the input: every source silent. The input lane
    // (the snare) played the kit track's snare hits without a separator; with this one it
    // must still play them, from what no stem took, while the lanes whose stems are silent
    // play nothing. Offline, without a kit model (each lane detects on its own stem).
    test::StemModelBuilder silent = test::workerIdentityModel();
    for (float& v : silent.tensor(nnrt::tensorid::kFilterBias).values)
        v = 0.0f;
    std::filesystem::remove_all(test::modelsFolderPath());
    test::installModelFile(test::stemModelPath(), silent.bytes());
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    processor = make(juce::AudioProcessor::wrapperType_VST3);
    Kolvaren6AudioProcessor& p = *processor;
    p.stopTimer();
    setParameter(p, "input.mode", 2.0f);
    p.setNonRealtime(true);
    rate = kitrig::kRate;
    p.prepareToPlay(rate, kWorkerBlock);
    p.setPlayHead(&playHead);
    const std::string kits = test::makeTempDir("remainder-kits");
    for (int k = 0; k < kitrig::kLanes; ++k)
        clickkit::loadIntoLane(p, k, kitrig::writeLaneKit(kits, k));
    Rsc6* w = worker();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return w->state.load() != Rsc6::Starting; }, std::chrono::seconds(20)));
    ASSERT_EQ(w->state.load(), Rsc6::Running) << w->copyStatusText();
    const int inputLane = Access::engine(p).renderEngine.passWiring->inputLane.load();
    ASSERT_GE(inputLane, 0);

    // Every lane's hits at their frames, mixed into one track.
    std::array<std::vector<std::int64_t>, kitrig::kLanes> hits;
    std::size_t frames = 0;
    for (int k = 0; k < kitrig::kLanes; ++k) {
        hits[static_cast<std::size_t>(k)] = kitrig::laneHits(k);
        frames = std::max(frames, static_cast<std::size_t>(hits[static_cast<std::size_t>(k)].back() + 48000));
    }
    const std::int64_t latency = p.getLatencySamples();
    frames = (frames + static_cast<std::size_t>(latency)) / kWorkerBlock * kWorkerBlock + kWorkerBlock;
    std::vector<float> kit(frames, 0.0f);
    for (int k = 0; k < kitrig::kLanes; ++k) {
        const std::vector<float> track = kitrig::laneTrack(k, frames, hits[static_cast<std::size_t>(k)]);
        for (std::size_t i = 0; i < frames; ++i)
            kit[i] += track[i];
    }
    std::array<std::vector<std::int64_t>, 6> notes;
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kWorkerBlock);
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at + kWorkerBlock <= frames; at += kWorkerBlock) {
        playHead.position = static_cast<std::int64_t>(at);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, kit.data() + at, kWorkerBlock);
        midi.clear();
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        for (const juce::MidiMessageMetadata meta : midi)
            if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn() && test::laneOfDefaultNote(m.getNoteNumber()) >= 0)
                notes[static_cast<std::size_t>(test::laneOfDefaultNote(m.getNoteNumber()))].push_back(
                    static_cast<std::int64_t>(at) + meta.samplePosition - latency);
    }
    EXPECT_EQ(Access::blockState(p).fullKit.transition.modelLive, 1) << "the stems were heard";
    // The input lane's sound is the loudest at its own hits: its kit plays there (its
    // detector also hears the other lanes' sounds, as without a separator).
    for (const std::int64_t h : hits[static_cast<std::size_t>(inputLane)]) {
        const auto& mine = notes[static_cast<std::size_t>(inputLane)];
        EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [&](std::int64_t n) { return std::llabs(n - h) <= 480; }), 1)
            << "the input lane's hit at " << h;
    }
    for (int k = 0; k < kitrig::kLanes; ++k) {
        if (k != inputLane) {
            EXPECT_TRUE(notes[static_cast<std::size_t>(k)].empty()) << "lane " << k << " heard a silent stem";
        }
    }
}

// The drumkits folder of Debian's hydrogen-drumkits (empty when it is not installed).
juce::File hydrogenDrumkits()
{
    for (const char* dir : {"/usr/share/hydrogen/data/drumkits", "/usr/share/hydrogen-drumkits"})
        if (juce::File(dir).isDirectory())
            return juce::File(dir);
    return {};
}

// A drum sample from 2 ms before its first value within 40 dB of its peak, as the trainers
// cut theirs: a hit's time is where its sample starts.
juce::AudioBuffer<float> readSample(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> whole;
    if (reader == nullptr)
        return whole;
    whole.setSize(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&whole, 0, whole.getNumSamples(), 0, true, true);
    const float peak = whole.getMagnitude(0, whole.getNumSamples());
    int first = 0;
    while (first < whole.getNumSamples() && std::abs(whole.getSample(0, first)) <= 0.01f * peak
           && std::abs(whole.getSample(1, first)) <= 0.01f * peak)
        ++first;
    const int start = std::max(0, first - static_cast<int>(reader->sampleRate / 500.0));
    juce::AudioBuffer<float> out(2, whole.getNumSamples() - start);
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom(ch, 0, whole, ch, start, out.getNumSamples());
    return out;
}

TEST_F(KitModeRealWorker, TheShippedModelsPlayAHeldOutKitsKicksOnTheKickLane)
{
    // ForzeeStereo only evaluates: no model was trained or tuned on it. A 48 kHz stereo
    // groove: kick on the beats 1 and 3, snare on 2 and 4, closed hats on the eighths.
    const juce::File kit = hydrogenDrumkits().getChildFile("ForzeeStereo");
    if (!kit.isDirectory())
        GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
    const juce::AudioBuffer<float> kick = readSample(kit.getChildFile("Kick-3.wav"));
    const juce::AudioBuffer<float> snare = readSample(kit.getChildFile("Snare-3.wav"));
    const juce::AudioBuffer<float> hat = readSample(kit.getChildFile("HiHatClosed-2.wav"));
    ASSERT_GT(kick.getNumSamples(), 0);
    ASSERT_GT(snare.getNumSamples(), 0);
    ASSERT_GT(hat.getNumSamples(), 0);

    constexpr double kRate = 48000.0;
    constexpr std::int64_t kBeat = 24000;  // 120 bpm
    const std::size_t frames = static_cast<std::size_t>(9 * kBeat);
    std::array<std::vector<float>, 2> input{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    std::array<std::vector<std::int64_t>, 2> planted;  // kick, snare
    auto add = [&](const juce::AudioBuffer<float>& s, std::int64_t at, float gain) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < s.getNumSamples() && at + i < static_cast<std::int64_t>(frames); ++i)
                input[static_cast<std::size_t>(ch)][static_cast<std::size_t>(at + i)] += gain * s.getSample(std::min(ch, s.getNumChannels() - 1), i);
    };
    for (std::int64_t beat = 1; beat < 8; ++beat) {
        const bool kickBeat = beat % 2 == 1;
        add(kickBeat ? kick : snare, beat * kBeat, 0.7f);
        planted[kickBeat ? 0 : 1].push_back(beat * kBeat);
        add(hat, beat * kBeat, 0.25f);
        add(hat, beat * kBeat + kBeat / 2, 0.2f);
    }

    build(kRate, true, true);
    Kolvaren6AudioProcessor& p = *processor;
    const std::string kits = test::makeTempDir("shipped-models");
    for (int k = 0; k < kitrig::kLanes; ++k)
        clickkit::loadIntoLane(p, k, kitrig::writeLaneKit(kits, k));
    Rsc6* w = worker();
    ASSERT_NE(w, nullptr);
    const kitsense::KitClassifier& classifier = Access::preparation(p).kitClassifier;
    // The poll hands the kit model to the classifier once the worker runs.
    ASSERT_TRUE(test::waitUntil([&] {
        Access::pollRoom(p).tick();
        return w->state.load() == Rsc6::Running && classifier.modelState.load() == kitsense::KitClassifier::Ready;
    }, std::chrono::seconds(60))) << w->copyStatusText();
    const std::int64_t latency = p.getLatencySamples();
    EXPECT_GE(latency, w->latencySamples()) << "the host is told the separator's latency";

    // The clip, then silence while the latency and the classifier's answers come out.
    const std::size_t total = frames + static_cast<std::size_t>(latency) + static_cast<std::size_t>(kRate / 2);
    for (auto& side : input)
        side.resize(total / kWorkerBlock * kWorkerBlock + kWorkerBlock, 0.0f);
    std::array<std::vector<std::int64_t>, 6> found;
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kWorkerBlock);
    juce::MidiBuffer midi;
    for (std::size_t at = 0, i = 0; at + kWorkerBlock <= input[0].size(); at += kWorkerBlock, ++i) {
        if (i % 50 == 0)
            Access::pollRoom(p).tick();
        letWorkerCatchUp();
        playHead.position = static_cast<std::int64_t>(at);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input[static_cast<std::size_t>(ch)].data() + at, kWorkerBlock);
        midi.clear();
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        for (const juce::MidiMessageMetadata meta : midi)
            if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn() && test::laneOfDefaultNote(m.getNoteNumber()) >= 0)
                found[static_cast<std::size_t>(test::laneOfDefaultNote(m.getNoteNumber()))].push_back(
                    static_cast<std::int64_t>(at) + meta.samplePosition - latency);
    }
    EXPECT_EQ(Access::blockState(p).fullKit.transition.modelLive, 1) << "Kit mode heard the separator";
    // The kicks: each planted one has the kick lane's note within 10 ms of it, and the lane
    // plays no other note. (The shipped separator leaves the snare's stem nearly silent: the
    // snare lane is not judged here; tools/models/README.md has its figures.)
    const std::int64_t tolerance = 480;
    const std::vector<std::int64_t>& kicks = found[0];
    for (const std::int64_t t : planted[0])
        EXPECT_EQ(std::count_if(kicks.begin(), kicks.end(), [&](std::int64_t n) { return std::llabs(n - t) <= tolerance; }), 1)
            << "the kick at " << t;
    EXPECT_EQ(kicks.size(), planted[0].size());
    // Nothing sounds in the first beat, before the first hit.
    for (const std::vector<std::int64_t>& notes : found)
        for (const std::int64_t n : notes)
            EXPECT_GE(n, kBeat - tolerance) << "a note before the first hit";
}

}  // namespace
}  // namespace kv6
