// The kit pass with a real clone of a live kit classifier that holds the designed click
// model (test fixture) and a small model 2: the clone job's answers, and the candidates
// of a whole pass against the hits the live classifier finds in the same stems.
#include "processor/kitpass/KitPass.h"

#include "processor/kitpass/KitPassDoubles.h"
#include "support/KitModelWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace kv6::test::kitpass {
namespace {

namespace km = kv6::test::kitmodel;
using kitsense::KitClassifier;

constexpr int kLength = 88200;
constexpr int kBlock = 512;

void waitForLoad(const KitClassifier& k)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (k.modelState.load() == KitClassifier::Loading && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::vector<std::uint8_t> kitContainer()
{
    return km::container(km::bytes(km::designedClickModel()), km::bytes(km::model2(km::Model2Config{}, 7)));
}

// Lanes 0, 1 and 5 click on their own stems (lane 0 twice); the kit is their mix.
struct ClickStems {
    std::array<std::vector<float>, FakeModelWorker::kRows> rows;
    std::array<std::vector<std::int64_t>, 6> clicks;
    std::vector<float> kit;

    ClickStems()
    {
        for (auto& r : rows)
            r.assign(kLength, 0.0f);
        kit.assign(kLength, 0.0f);
        clicks[0] = {22050, 57330};
        clicks[1] = {39690};
        clicks[5] = {74970};
        for (std::size_t l = 0; l < 6; ++l)
            for (const std::int64_t c : clicks[l])
                for (int i = 0; i < 8; ++i) {
                    const float v = i % 2 == 0 ? 0.9f : -0.9f;
                    rows[l][static_cast<std::size_t>(c + i)] = v;
                    kit[static_cast<std::size_t>(c + i)] += v;
                }
    }
};

// A live classifier prepared as the processor prepares its own, but inline, with the kit
// model loaded; a pass rig whose worker's rows are the click stems, whose track is their
// mix, and whose classifier is that live one.
struct LiveRig {
    ClickStems stems;
    std::shared_ptr<juce::AudioBuffer<float>> track = std::make_shared<juce::AudioBuffer<float>>(2, kLength);
    FakeModelWorker worker{44100.0, kBlock};
    FakeKitPassHost host;
    std::unique_ptr<KitPassRoom> room;
    KitClassifier live;

    LiveRig()
    {
        track->copyFrom(0, 0, stems.kit.data(), kLength);
        track->copyFrom(1, 0, stems.kit.data(), kLength);
        const std::int64_t o = rtWorkerStatedLatency(worker);
        worker.delay = o;
        worker.startupFrames = static_cast<std::int32_t>(o);
        for (std::size_t r = 0; r < FakeModelWorker::kRows; ++r)
            worker.sources[r] = &stems.rows[r];
        worker.start();
        worker.epoch.store(7);
        host.rtWorker = &worker;
        host.track = {track, 44100.0, "kit.wav"};
        host.secondModel = true;  // the processor prepares its classifier with model 2 on
        host.clock.onSleep = [this] {
            if (worker.serviceRestart())
                worker.feedTime = 0;
        };
        live.threaded = false;
        live.pollManaged = true;
        live.secondStageEnabled = true;
        live.reset(kBlock, 44100.0);
        live.startLoad(kitContainer(), "mem-1");
        waitForLoad(live);
        bindLive();
        host.makeClone = [this]() -> std::unique_ptr<KitPassClone> {
            std::unique_ptr<KitClassifier> c = live.cloneForOffline(host.cloneBlock, host.cloneRate);
            return c != nullptr ? std::make_unique<KitPassClone>(std::move(c)) : nullptr;
        };
        room = std::make_unique<KitPassRoom>(host);
    }

    // The host answers for the live classifier as the processor does.
    void bindLive()
    {
        host.boundSerial = 7;
        host.modelRequested = true;
        host.sourceState = live.modelState.load();
        host.modelIdentity = host.sourceState == KitClassifier::Ready ? live.generation.load() : 0;
    }

    SfCloneMailbox6& askForClone(const std::shared_ptr<SfCloneMailbox6>& mailbox, double rate = 44100.0)
    {
        room->cloneForKitPass({mailbox, room->state.generation, rate, kBlock, 7});
        return *mailbox;
    }

    // The live classifier's own hits in the stems, fed as the pass feeds its clone.
    std::array<std::vector<kitsense::KitHitRecord>, 6> liveHits()
    {
        std::array<std::vector<kitsense::KitHitRecord>, 6> out;
        const std::int64_t o = rtWorkerStatedLatency(worker);
        std::vector<float> later(kBlock + o + 1, 0.0f);
        const auto at = [&](std::int64_t i) { return i >= 0 && i < kLength ? stems.kit[static_cast<std::size_t>(i)] : 0.0f; };
        live.primeLength = o;
        for (std::int64_t pos = 0; pos < o; pos += kBlock) {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(o - pos, kBlock));
            for (std::int32_t i = 0; i < count; ++i)
                later[static_cast<std::size_t>(i)] = at(pos + i);
            kitsense::mixToMono(live, later.data(), later.data(), count);
        }
        std::vector<float> in(kBlock);
        const std::int64_t end = kLength + static_cast<std::int64_t>(44100.0 * kTailSeconds);
        for (std::int64_t pos = 0; pos < end; pos += kBlock) {
            const float* rows[FakeModelWorker::kRows];
            std::array<std::vector<float>, FakeModelWorker::kRows> blockRows;
            for (std::size_t r = 0; r < FakeModelWorker::kRows; ++r) {
                blockRows[r].assign(kBlock, 0.0f);
                for (int i = 0; i < kBlock; ++i)
                    blockRows[r][static_cast<std::size_t>(i)] =
                        pos + i < kLength ? stems.rows[r][static_cast<std::size_t>(pos + i)] : 0.0f;
                rows[r] = blockRows[r].data();
            }
            for (int i = 0; i < kBlock; ++i) {
                in[static_cast<std::size_t>(i)] = at(pos + i);
                later[static_cast<std::size_t>(i)] = at(pos + o + i);
            }
            kitsense::feedClassifier(live, in.data(), in.data(), rows, rows, kBlock, pos, later.data(), later.data());
            for (std::size_t l = 0; l < 6; ++l) {
                kitsense::LaneHitFifo& f = live.laneFifos[l];
                for (std::int32_t i = 0; i < f.count; ++i)
                    out[l].push_back(f.at(i));
                f.pop(f.count);
            }
        }
        return out;
    }
};

TEST(KitPassClone, TheClonesCandidatesAreTheLiveClassifiersHits)
{
    LiveRig rig;
    ASSERT_EQ(rig.live.modelState.load(), KitClassifier::Ready);
    rig.room->standaloneKitPassIfWanted();
    ASSERT_EQ(rig.host.poolJobs.size(), 1u);
    rig.host.runPoolJobs();
    ASSERT_EQ(rig.room->state.done, 1) << rig.room->state.statusText;
    EXPECT_EQ(rig.room->state.statusText, juce::String()) << "the classifier took part";
    EXPECT_EQ(rig.host.cloneRate, 44100.0);
    EXPECT_EQ(rig.room->state.committed.modelSetIdentity, rig.live.generation.load());
    EXPECT_EQ(rig.room->state.committed.classifierKind, 2) << "model 2 ready in the clone";

    const auto live = rig.liveHits();
    for (std::size_t lane = 0; lane < 6; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        const std::shared_ptr<const KitCandidates>& got = rig.host.analysedSetups[lane].candidates;
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->size(), live[lane].size());
        ASSERT_EQ(got->size(), rig.stems.clicks[lane].size()) << "each click once, none on silent lanes";
        const auto thresholds = rig.live.effectiveThresholds();
        for (std::size_t i = 0; i < got->size(); ++i) {
            const KitCandidateRow6& row = (*got)[i];
            const kitsense::KitHitRecord& hit = live[lane][i];
            EXPECT_EQ(row.frame, hit.position);
            EXPECT_FLOAT_EQ(row.value, hit.score);
            EXPECT_FLOAT_EQ(row.level, hit.extra < 0.0f ? static_cast<float>(thresholds[lane]) : hit.extra);
            EXPECT_EQ(row.extra, (std::array<float, 2>{hit.velocity, hit.hat}));
            EXPECT_EQ(row.flag, hit.flag);
            // The designed model answers when the click enters a frame's 2,048-sample window.
            EXPECT_GE(row.frame, rig.stems.clicks[lane][i] - (1024 + 441 + 30));
            EXPECT_LE(row.frame, rig.stems.clicks[lane][i] + 441);
        }
    }
    EXPECT_EQ(rig.host.analysedSetups[0].secondModel, rig.live.modelSet.get()) << "model 2 shared, not copied";
}

TEST(KitPassClone, TheJobClonesOnlyAModelThatFitsThePass)
{
    // The rate of the loaded track against the session's: within 1e-6 it fits.
    for (const double off : {0.0, 0.9e-6, -0.9e-6, 1.1e-6, -1.1e-6}) {
        SCOPED_TRACE(off);
        LiveRig rig;
        rig.host.track.fileRate = 44100.0 + off;
        auto mailbox = std::make_shared<SfCloneMailbox6>();
        SfCloneMailbox6& m = rig.askForClone(mailbox);
        const bool fits = std::abs(off) <= 1e-6;
        EXPECT_TRUE(m.ready);
        EXPECT_EQ(m.clone != nullptr, fits);
        EXPECT_EQ(m.final, fits) << "a mismatch may go away: ask again";
    }

    LiveRig rig;
    // A pass that is not the current one, or another worker run: no clone, ask again.
    auto stale = std::make_shared<SfCloneMailbox6>();
    rig.room->cloneForKitPass({stale, rig.room->state.generation + 1, 44100.0, kBlock, 7});
    EXPECT_EQ(stale->clone, nullptr);
    EXPECT_FALSE(stale->final);
    auto otherRun = std::make_shared<SfCloneMailbox6>();
    rig.room->cloneForKitPass({otherRun, rig.room->state.generation, 44100.0, kBlock, 6});
    EXPECT_EQ(otherRun->clone, nullptr);
    EXPECT_FALSE(otherRun->final);

    // A clone carries the generation it was made at, prepared for the pass: inline, offline,
    // with the live classifier's name even when that changed after the load.
    const char renamed[] = "renamed_after_load";
    std::copy(std::begin(renamed), std::end(renamed), rig.live.modelName.begin());
    auto first = std::make_shared<SfCloneMailbox6>();
    rig.askForClone(first, 48000.0);
    ASSERT_NE(first->clone, nullptr);
    const KitClassifier& c = *first->clone->classifier;
    EXPECT_STREQ(c.modelName.data(), renamed);
    EXPECT_EQ(c.generation.load(), rig.live.generation.load());
    EXPECT_EQ(c.hop, 0);
    EXPECT_TRUE(c.offline.load());
    EXPECT_TRUE(c.resample) << "prepared for the pass's rate";
    EXPECT_EQ(c.modelSet, rig.live.modelSet);
    EXPECT_NE(&c.secondaryEngine, &rig.live.secondaryEngine);

    // A load in progress: no clone, and the answer may change.
    rig.live.startLoad(kitContainer(), "mem-2");
    rig.bindLive();
    auto loading = std::make_shared<SfCloneMailbox6>();
    rig.askForClone(loading);
    if (rig.live.modelState.load() == KitClassifier::Loading) {
        EXPECT_EQ(loading->clone, nullptr);
        EXPECT_FALSE(loading->final);
    }
    waitForLoad(rig.live);
    rig.bindLive();
    // The model moved on: a clone of the old one no longer matches the classifier.
    EXPECT_NE(first->clone->modelSetIdentity(), rig.host.classifierModelSetIdentity());
    KitPassResult old;
    old.workerEpoch = 7;
    old.modelSetIdentity = first->clone->modelSetIdentity();
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(kitPassStillValid(cancel, rig.host, old)) << "a pass on the old model stops";
    auto again = std::make_shared<SfCloneMailbox6>();
    rig.askForClone(again);
    ASSERT_NE(again->clone, nullptr);
    EXPECT_EQ(again->clone->modelSetIdentity(), rig.live.generation.load());

    // A failed load leaves no model: no clone, and that answer stands.
    rig.live.startLoad({1, 2, 3}, "mem-3");
    waitForLoad(rig.live);
    rig.bindLive();
    ASSERT_EQ(rig.live.modelState.load(), KitClassifier::Failed);
    auto failed = std::make_shared<SfCloneMailbox6>();
    rig.askForClone(failed);
    EXPECT_EQ(failed->clone, nullptr);
    EXPECT_TRUE(failed->final);
}

TEST(KitPassClone, WithoutAKitModelTheLiveClassifierStaysEmptyAndThePassSaysSo)
{
    LiveRig rig;
    KitClassifier none;
    none.threaded = false;
    none.secondStageEnabled = true;
    none.reset(kBlock, 44100.0);
    EXPECT_EQ(none.modelState.load(), KitClassifier::NoModel);
    EXPECT_EQ(none.cloneForOffline(kBlock, 44100.0), nullptr);
    // Feeds return at once: nothing accepted, nothing found.
    std::vector<float> loud(kBlock, 0.9f);
    const float* rows[7] = {loud.data(), loud.data(), loud.data(), loud.data(), loud.data(), loud.data(), loud.data()};
    for (int b = 0; b < 8; ++b)
        kitsense::feedClassifier(none, loud.data(), loud.data(), rows, rows, kBlock, b * kBlock, loud.data(), loud.data());
    kitsense::mixToMono(none, loud.data(), loud.data(), kBlock);
    EXPECT_EQ(none.blocksAccepted, 0u);
    EXPECT_EQ(none.expectedNextBlock, -1);
    for (const auto& f : none.laneFifos)
        EXPECT_EQ(f.count, 0);

    // The poll asked the worker for its kit model and none was installed: one answer, final.
    rig.host.boundSerial = 0;
    rig.host.modelRequested = true;
    rig.host.makeClone = [&none]() -> std::unique_ptr<KitPassClone> {
        std::unique_ptr<KitClassifier> c = none.cloneForOffline(kBlock, 44100.0);
        return c != nullptr ? std::make_unique<KitPassClone>(std::move(c)) : nullptr;
    };
    rig.room->standaloneKitPassIfWanted();
    rig.host.runPoolJobs();
    EXPECT_EQ(rig.host.cloneRequests, 0) << "nothing installed for this worker: nothing to copy";
    EXPECT_EQ(rig.host.posts, 2) << "one clone request and the continuation";
    EXPECT_EQ(rig.room->state.done, 1) << "the lanes were still analysed";
    EXPECT_EQ(rig.room->state.status, status::none);
    EXPECT_EQ(rig.room->state.statusText, juce::String("kit model not installed"));
    for (const auto& setup : rig.host.analysedSetups)
        EXPECT_EQ(setup.candidates, nullptr);
}

}  // namespace
}  // namespace kv6::test::kitpass
