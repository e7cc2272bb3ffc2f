// The kit classifier in Kit mode through processBlock at 48 kHz, with the fake model worker
// (a test double: its stems are the per-lane tracks the kit track was mixed from) and the
// designed click model (test fixture: it answers each onset on its lane's stem) written as
// "kit.model" in the test's own data folder and handed over the way the real worker hands
// its bytes to the poll. In 512-frame blocks the classifier runs inline, in 64-frame blocks
// on its thread; either way the pass takes its hits, the audio thread allocates nothing and
// takes no lock, and the lanes still sound each hit once on their own pairs only. Without a
// kit model the classifier stays at model state 0, nothing is fed, and the poll logs
// "kit model not installed" once.
#include "processor/block/KitModeRig.h"
#include "support/KitModelWriter.h"
#include "support/RealtimeProbe.h"
#include "support/StemModelFiles.h"
#include "runtime/DiagLog.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace kv6 {
namespace {

namespace km = test::kitmodel;

std::vector<std::uint8_t> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lanes 0, 1 and 5 play; lanes 2 to 4 stay silent. The classifier takes blocks from the
// first sound on, and its network's warm-up spans that first click: the kick at 40000 is
// the count-in, the four clicks after it are the ones it must find.
std::array<std::vector<std::int64_t>, kitrig::kLanes> sparseHits()
{
    std::array<std::vector<std::int64_t>, kitrig::kLanes> hits;
    hits[0] = {40000, 72000, 110000};
    hits[1] = {91000};
    hits[5] = {130000};
    return hits;
}

class KitClassifierEndToEnd : public test::ProcessorFixture {
protected:
    kitrig::KitModeRig rig;

    void TearDown() override { std::filesystem::remove_all(test::modelsFolderPath()); }

    // The container as the user would install it, read back and handed to the worker.
    void installKitModel() { installKitModel(rig); }
    static void installKitModel(kitrig::KitModeRig& r)
    {
        test::installModelFile(test::kitModelPath(), km::bytes(km::designedClickModel()));
        r.worker->model.bytes = readWhole(test::kitModelPath());
        ASSERT_FALSE(r.worker->model.bytes.empty());
    }

    // Poll ticks until the loader has installed the model (or 20 s have passed).
    bool tickUntilLoaded() { return tickUntilLoaded(rig); }
    static bool tickUntilLoaded(kitrig::KitModeRig& r)
    {
        Kolvaren6AudioProcessor& p = *r.processor;
        const kitsense::KitClassifier& k = Access::preparation(p).kitClassifier;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < giveUp) {
            Access::pollRoom(p).tick();
            if (k.modelState.load() == kitsense::KitClassifier::Ready)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

class KitClassifierBlocks : public KitClassifierEndToEnd, public testing::WithParamInterface<int> {};

TEST_P(KitClassifierBlocks, TheClassifiersHitsReachThePassAndLanesStillSoundOnce)
{
    const int block = GetParam();
    rig.block = block;
    rig.build(true, 160000);
    rig.mix(160000, sparseHits());
    installKitModel();
    ASSERT_TRUE(tickUntilLoaded());
    kitsense::KitClassifier& k = Access::preparation(*rig.processor).kitClassifier;
    // Short blocks: "kv6-t06" runs, as the poll starts it while the kit routing is
    // engaged; the poll then stays away, since here it would stop the thread again.
    const bool threaded = block <= k.hop;
    if (threaded)
        k.setThreadRunning(true);

    test::RtCounts audio;
    const int tickEvery = 50 * 512 / block;
    const kitrig::KitPlayed out = rig.play(
        rig.kit,
        [&](int i) {
            if (!threaded && i % tickEvery == 0)
                Access::pollRoom(*rig.processor).tick();
            // Paced as a host's period would be: the thread keeps up with 64-frame blocks. It
            // is waited for at each block, since on a loaded machine a thread 64 blocks behind
            // is later than the lanes' look-ahead and its hits would sound at a block's start.
            if (k.thread.joinable())
                while (k.eventWrite.load() != k.eventRead.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
        },
        [&](auto&& call) {
            const test::RealtimeScope scope;
            call();
            audio += scope.counts();
        });
    EXPECT_EQ(audio.allocations(), 0u) << audio.describe();
    EXPECT_EQ(audio.locks(), 0u) << audio.describe();
    EXPECT_GT(k.blocksAccepted, 0u) << "the stems reached the classifier";
    EXPECT_GT(k.blocksConsumed, 0u) << "the pass moved its horizon";
    EXPECT_GE(k.hitsInserted, 4u) << "every click found";
    EXPECT_EQ(k.hitsTooEarly, 0u) << "the lanes take every hit the classifier finds in time";
    if (threaded)
        EXPECT_GT(k.threadSteps.load(), 0u) << "short blocks go to kv6-t06";
    else
        EXPECT_GT(k.inlineSteps.load(), 0u) << "long blocks run inline";
    if (threaded)
        k.setThreadRunning(false);

    // The lanes sound the classifier's verdicts, each once, on their own pairs only, where
    // the classifier put them: the designed model places a click at the first frame whose
    // features hold it, up to a frame window (25 ms) early. The count-in kick, which only
    // the lane's own detector would hear, stays silent; silent lanes stay silent.
    const auto hits = sparseHits();
    for (int l = 0; l < kitrig::kLanes; ++l) {
        SCOPED_TRACE(testing::Message() << "lane " << l);
        const std::vector<float>& direct = out.direct[static_cast<std::size_t>(l)];
        double energy = 0.0;
        for (const float v : direct)
            energy += static_cast<double>(v) * v;
        if (hits[static_cast<std::size_t>(l)].empty()) {
            EXPECT_EQ(energy, 0.0);
            continue;
        }
        std::vector<std::int64_t> expected;
        const std::vector<float> sample = kitrig::laneSample(l);
        const std::int64_t early = 48000 / 40;
        for (const std::int64_t h : hits[static_cast<std::size_t>(l)]) {
            kitrig::Fit fit;
            for (std::int64_t at = h + rig.latency - early; at <= h + rig.latency + 8; ++at)
                if (const double c = kitrig::correlationAt(direct, sample, at); c > fit.correlation)
                    fit = {at, c};
            if (h == 40000) {
                EXPECT_EQ(fit.correlation, 0.0) << "the count-in is the detector's, not the classifier's";
                continue;
            }
            EXPECT_GT(fit.correlation, 0.99) << h;
            expected.push_back(fit.at);
        }
        EXPECT_LT(kitrig::energyOutside(direct, expected, sample.size()), 1e-6 * energy) << "a hit sounded twice";
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, KitClassifierBlocks, testing::Values(64, 512));

// A recorded drum sample starts with some room before its sound (a hi-hat's 151 frames at
// 48 kHz). The lane starts it that much early, as Drum mode's detector does, so its attack
// and its note land where the classifier put the hit: where a kit of the same sound without
// the room lands them. (They came the room later.)
TEST_F(KitClassifierEndToEnd, ASamplesRoomBeforeItsSoundMovesNeitherItsAttackNorItsNote)
{
    constexpr std::int64_t kRoom = 151;
    constexpr std::int64_t kSnare = 72000;
    struct Landed {
        std::int64_t attack = -1;
        std::vector<std::int64_t> notes;
    };
    const auto render = [&](std::int64_t room) {
        kitrig::KitModeRig r;
        r.kitSampleRoom = room;
        r.build(true, 8192);
        const auto frames = static_cast<std::size_t>(kSnare + r.latency + 4096) / kitrig::kBlock * kitrig::kBlock;
        std::array<std::vector<std::int64_t>, kitrig::kLanes> hits;
        hits[0] = {40000};  // the count-in the classifier's warm-up spans
        hits[1] = {kSnare};
        r.mix(frames, hits);
        installKitModel(r);
        EXPECT_TRUE(tickUntilLoaded(r));
        const kitrig::KitPlayed out = r.play(r.kit, [&](int i) {
            if (i % 50 == 0)
                Access::pollRoom(*r.processor).tick();
        });
        const std::vector<float> sample = kitrig::laneSample(1, room);
        kitrig::Fit fit;
        for (std::int64_t at = kSnare + r.latency - 4800; at <= kSnare + r.latency + 4800; ++at)
            if (const double c = kitrig::correlationAt(out.direct[1], sample, at); c > fit.correlation)
                fit = {at, c};
        EXPECT_GT(fit.correlation, 0.99) << "the snare lane plays its sample, room " << room;
        Landed l;
        l.attack = fit.at + room;
        for (const auto& n : out.notes)
            l.notes.push_back(n[0]);
        return l;
    };
    const Landed plain = render(0);
    const Landed roomy = render(kRoom);
    ASSERT_EQ(plain.notes.size(), 1u) << "the snare's note only (the count-in is the detector's)";
    EXPECT_EQ(plain.attack, plain.notes[0]) << "the note sits on the attack";
    EXPECT_NEAR(static_cast<double>(roomy.attack), static_cast<double>(plain.attack), 1.0)
        << "the attack came " << roomy.attack - plain.attack << " frames later";
    EXPECT_EQ(roomy.notes, plain.notes);
}

// The map's hi-hat measure: no record before a model set is loaded; after a load, a ready
// record with the set's two openness models (version 2) or with none (version 1: the decay
// measure).
class KitClassifierHatModels : public KitClassifierEndToEnd, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(KitClassifierHatModels, TheHatMeasureTakesTheLoadedSetsOpennessModels)
{
    const std::uint32_t version = GetParam();
    rig.build(true, 100000);
    prepare::Preparation& prep = Access::preparation(*rig.processor);
    EXPECT_EQ(prep.finishBinding.hatModel(), nullptr) << "no model set, no hi-hat model";
    km::Model2Config config;
    config.version = version;
    test::installModelFile(test::kitModelPath(),
                           km::container(km::bytes(km::designedClickModel()), km::bytes(km::model2(config, 7))));
    rig.worker->model.bytes = readWhole(test::kitModelPath());
    ASSERT_TRUE(tickUntilLoaded());
    const auto record = prep.finishBinding.hatModel();
    ASSERT_NE(record, nullptr);
    const std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->ready, 1);
    EXPECT_EQ(record->hatTrees != nullptr, version == 2);
}

INSTANTIATE_TEST_SUITE_P(SetVersions, KitClassifierHatModels, testing::Values(1u, 2u));

TEST_F(KitClassifierEndToEnd, WithoutAKitModelNothingIsFed)
{
    rig.build(true, 100000);
    Access::pollRoom(*rig.processor).tick();
    rig.play(rig.kit);
    const kitsense::KitClassifier& k = Access::preparation(*rig.processor).kitClassifier;
    EXPECT_EQ(k.modelState.load(), kitsense::KitClassifier::NoModel);
    EXPECT_EQ(k.blocksAccepted, 0u);
    EXPECT_EQ(k.hitsInserted, 0u);

    // The poll says so in the log, once however often it looks.
    for (int i = 0; i < 3; ++i)
        Access::pollRoom(*rig.processor).tick();
    diag::LogStore& store = diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    int told = 0;
    for (const diag::LogEntry& e : store.recent)
        told += e.text.find("kit model not installed") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace kv6
