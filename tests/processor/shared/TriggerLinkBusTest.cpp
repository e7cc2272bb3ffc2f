// Two (and three) processors in one process stand in for plug-in instances in
// one host: the trigger link ring lives in the bus they share, so a hit one
// instance sends reaches the others' passes.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/pass/LaneGainOps.h"
#include "audio/pass/LanePass.h"
#include "processor/shared/ProcessServices.h"

#include <gtest/gtest.h>

#include "processor/ProcessorFixture.h"
#include "processor/block/LaneDrums.h"
#include "state/kitload/ZemLoads.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"
#include "../../audio/sources/KitFixtures.h"

#include <array>
#include <memory>
#include <optional>
#include <sstream>

namespace {

using kv6::Kolvaren6AudioProcessor;
using kv6::test::KitRow;
using kv6::test::KitSpec;
using kv6::test::toneAudio;
using kv6::test::writeKit;
using kv6::render::TriggerLinkState;

struct List {
    std::array<kv6::detect::HitEntry, 4> entries{};
    std::int32_t count = 0;
};

struct Envelope {
    std::int32_t state = 0;
    std::int32_t startOffset = -1;
};

class TriggerLinkBus : public kv6::test::ProcessorFixture {
protected:
    static std::unique_ptr<Kolvaren6AudioProcessor> prepared()
    {
        auto p = make();
        p->setPlayConfigDetails(2, 2, 48000.0, 256);
        p->prepareToPlay(48000.0, 256);
        return p;
    }

    static TriggerLinkState& link(Kolvaren6AudioProcessor& p) { return Access::engine(p).renderEngine.triggerLink; }

    // Sends one snare hit at `offset` of a segment at `timeline` through the
    // instance's routes and link, as the pass's send step does.
    static void sendSnare(Kolvaren6AudioProcessor& p, std::int32_t offset, std::int64_t timeline, float level)
    {
        std::array<List, kv6::render::kLinkLaneCount> lists{};
        lists[1].entries[0].offset = offset;
        lists[1].entries[0].hit.level = level;
        lists[1].count = 1;
        std::array<Envelope, kv6::render::kLinkLaneCount + 1> envelopes{};
        TriggerLinkState& l = link(p);
        l.sendOn = 1;
        kv6::render::routeAndSendHits(l, lists, envelopes, timeline);
    }
};

TEST_F(TriggerLinkBus, InstancesShareOneRingAndHearEachOtherButNotThemselves)
{
    auto a = prepared();
    auto b = prepared();
    kv6::KvSharedBus* bus = Access::services(*a).sharedBus.get();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus, Access::services(*b).sharedBus.get());

    TriggerLinkState& la = link(*a);
    TriggerLinkState& lb = link(*b);
    EXPECT_EQ(la.ring, &bus->triggerLink);
    EXPECT_EQ(lb.ring, &bus->triggerLink);
    // The pass reaches the link through its pointer.
    EXPECT_EQ(Access::engine(*a).renderEngine.engineRecord->link, &la);
    EXPECT_NE(la.instanceNumber, 0);
    EXPECT_NE(lb.instanceNumber, 0);
    EXPECT_NE(la.instanceNumber, lb.instanceNumber);

    la.receiveOn = 1;
    lb.receiveOn = 1;
    sendSnare(*a, 17, 48000, 0.8f);

    lb.receive();
    ASSERT_EQ(lb.receivedCount, 1);
    EXPECT_EQ(lb.received[0].sender, la.instanceNumber);
    EXPECT_EQ(lb.received[0].lane, 1);
    EXPECT_FLOAT_EQ(lb.received[0].level, 0.8f);
    EXPECT_EQ(lb.received[0].position, 48017);

    // The sender passes over its own record.
    la.receive();
    EXPECT_EQ(la.receivedCount, 0);
    EXPECT_EQ(la.readPosition, lb.readPosition);

    // And the other way round.
    sendSnare(*b, 3, -1, 0.5f);
    la.receive();
    ASSERT_EQ(la.receivedCount, 1);
    EXPECT_EQ(la.received[0].sender, lb.instanceNumber);
    EXPECT_EQ(la.received[0].position, -1);
}

TEST_F(TriggerLinkBus, ALateInstanceStartsAtTheHeadItFinds)
{
    auto a = prepared();
    auto b = prepared();
    link(*b).receiveOn = 1;
    for (int i = 0; i < 5; ++i)
        sendSnare(*a, i, 0, 1.0f);

    auto late = prepared();
    TriggerLinkState& ll = link(*late);
    const std::int64_t head = ll.ring->head.load();
    EXPECT_EQ(ll.readPosition, head);
    ll.receiveOn = 1;
    ll.receive();
    EXPECT_EQ(ll.receivedCount, 0);  // nothing from before it joined
    EXPECT_EQ(ll.lostRecords, 0);

    sendSnare(*a, 9, 0, 1.0f);
    ll.receive();
    ASSERT_EQ(ll.receivedCount, 1);
    EXPECT_EQ(ll.received[0].position, 9);

    // The earlier reader gets all six.
    link(*b).receive();
    EXPECT_EQ(link(*b).receivedCount, 6);
}

// The settings page's RECEIVING light: a receive instance of the sender's duck group
// reports the duck while a sent hit's envelope runs, and no longer once it has ended;
// a receive instance of another group never does, nor does the sender itself.
TEST_F(TriggerLinkBus, AReceiverOfTheSendersGroupReportsItsDuckUntilTheEnvelopeEnds)
{
    auto sender = prepared();
    auto receiver = prepared();
    auto otherGroup = prepared();
    setParameter(*sender, "duck.mode", 1.0f);
    setParameter(*sender, "duck.group", 2.0f);
    setParameter(*receiver, "duck.mode", 2.0f);
    setParameter(*receiver, "duck.group", 2.0f);
    setParameter(*otherGroup, "duck.mode", 2.0f);
    setParameter(*otherGroup, "duck.group", 1.0f);

    // Without a kit in any lane an instance passes its input through, ducks and all.
    KitSpec spec;
    spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5, 48000, 5)});
    const std::string kit = writeKit(
        spec, juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("duck-kick.zem").getFullPathName().toStdString());
    for (auto* p : {sender.get(), receiver.get(), otherGroup.get()}) {
        std::optional<kv6::state::ZemLoadOutcome> outcome;
        p->kitLoadRoad()->loadZemAsync(0, kit, kv6::state::ZemLoadOrigin::User,
                                       [&](kv6::state::ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(kv6::test::pumpUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->message;
    }

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const auto block = [&](Kolvaren6AudioProcessor& p) {
        buffer.clear();
        midi.clear();
        p.processBlock(buffer, midi);
    };
    // The blocks take the duck settings onto each instance's link.
    for (auto* p : {sender.get(), receiver.get(), otherGroup.get()})
        for (int i = 0; i < 4; ++i)
            block(*p);
    ASSERT_EQ(link(*sender).sendOn, 1);
    ASSERT_EQ(link(*sender).channel, 2);
    ASSERT_EQ(link(*receiver).receiveOn, 1);
    ASSERT_EQ(link(*otherGroup).channel, 1);
    EXPECT_FALSE(receiver->duckingReceiving());

    // The sender's send step with a kick hit, as its pass hands it over.
    std::array<List, kv6::render::kLinkLaneCount> lists{};
    lists[0].entries[0].offset = 0;
    lists[0].entries[0].hit.level = 0.9f;
    lists[0].count = 1;
    std::array<kv6::render::DuckEnvelope, kv6::render::kLinkLaneCount + 1> own{};
    kv6::render::routeAndSendHits(link(*sender), lists, own, -1);
    ASSERT_EQ(link(*sender).counters.sent, 1u);

    block(*receiver);
    block(*otherGroup);
    block(*sender);
    EXPECT_EQ(link(*receiver).counters.received, 1u);
    EXPECT_EQ(link(*otherGroup).counters.received, 0u);
    EXPECT_TRUE(receiver->duckingReceiving());
    EXPECT_FALSE(otherGroup->duckingReceiving());
    EXPECT_FALSE(sender->duckingReceiving());
    // Fall, hold and rise of the link's envelope: well under a second at 48 kHz.
    int blocks = 0;
    while (receiver->duckingReceiving() && blocks < 400) {
        block(*receiver);
        ++blocks;
    }
    EXPECT_FALSE(receiver->duckingReceiving());
    EXPECT_GT(blocks, 10);
    EXPECT_LT(blocks, 400);
    EXPECT_FALSE(otherGroup->duckingReceiving());
}

TEST_F(TriggerLinkBus, PreparingAgainKeepsTheInstanceNumber)
{
    auto a = prepared();
    const std::int32_t number = link(*a).instanceNumber;
    a->releaseResources();
    a->prepareToPlay(44100.0, 128);
    EXPECT_EQ(link(*a).instanceNumber, number);
    EXPECT_EQ(Access::engine(*a).renderEngine.engineRecord->link, &link(*a));
    EXPECT_EQ(link(*a).ring, &Access::services(*a).sharedBus->triggerLink);
}

// Bleed reduction, as a host plays two instances block by block on one
// timeline: a send instance's snare hit vetoes a hit the receive instance's
// tom lane detects right after it (bleed) that is quiet beside the lane's own
// toms, no note and no sample;
// a loud tom, a tom after the window and a receiver with bleed reduction off
// keep theirs, as does a receiver that sends its own hit with no snare.
TEST_F(TriggerLinkBus, BleedReductionVetoesOnlyQuietHitsRightAfterAnotherInstancesTrigger)
{
    using kv6::lanedrums::Hit;
    using kv6::lanedrums::kLeadIn;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    constexpr std::int64_t kMs = 48;
    constexpr std::int64_t kSnare = 38400;  // the snare's onset is here plus the lead-in
    constexpr std::int64_t kFrames = 48000;
    struct Tom {
        std::int64_t afterSnareMs;
        float gain;
    };
    struct Case {
        const char* name;
        bool snare;             // the send instance plays its snare hit
        std::vector<Tom> toms;  // the receive instance's tom mic
        float bleedMode;       // the tom instance's "bleed.mode"
        float duckMode;        // the tom instance's "duck.mode" (SEND: it sends too)
        std::size_t notes;     // tom note-ons expected
    };
    // Each tom mic first plays a loud tom of its own, 700 ms before the snare:
    // a hit is quiet by the lane's own loud hits.
    const Case cases[] = {
        {"a quiet hit 10 ms after the snare", true, {{-700, 0.9f}, {10, 0.35f}}, 2.0f, 0.0f, 1},
        {"a loud hit 10 ms after the snare", true, {{-700, 0.9f}, {10, 0.9f}}, 2.0f, 0.0f, 2},
        {"a quiet hit 60 ms after the snare", true, {{-700, 0.9f}, {60, 0.35f}}, 2.0f, 0.0f, 2},
        {"bleed reduction off", true, {{-700, 0.9f}, {10, 0.35f}}, 0.0f, 0.0f, 2},
        {"no snare, its own hit sent", false, {{-700, 0.9f}, {10, 0.35f}}, 2.0f, 1.0f, 2},
    };
    const std::string dir = kv6::test::makeTempDir("bleed-kits");
    const std::string snareKit = kv6::lanedrums::writeLaneKit(1, dir);
    const std::string tomKit = kv6::lanedrums::writeLaneKit(3, dir);
    ASSERT_FALSE(snareKit.empty());
    ASSERT_FALSE(tomKit.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kv6::hostplay::HostPlayer sender(kv6::lanedrums::kRate, kv6::lanedrums::kBlock);
        kv6::hostplay::HostPlayer receiver(kv6::lanedrums::kRate, kv6::lanedrums::kBlock);
        for (auto* h : {&sender, &receiver}) {
            h->tickPollEvery(kv6::hostplay::pollFrames(kv6::lanedrums::kRate));
            h->prepare();
        }
        ASSERT_EQ(sender.loadKit(1, snareKit), "");
        ASSERT_EQ(receiver.loadKit(3, tomKit), "");
        ASSERT_TRUE(sender.setParameter("bleed.mode", 1.0f));
        ASSERT_TRUE(receiver.setParameter("bleed.mode", c.bleedMode));
        ASSERT_TRUE(receiver.setParameter("duck.mode", c.duckMode));

        const std::vector<float> snare =
            kv6::lanedrums::track(1, c.snare ? std::vector<Hit>{{kSnare, 1.0f}} : std::vector<Hit>{}, kFrames);
        std::vector<Hit> hits;
        for (const Tom& t : c.toms) hits.push_back({kSnare + t.afterSnareMs * kMs, t.gain});
        const std::vector<float> toms = kv6::lanedrums::track(3, hits, kFrames);
        const std::int64_t start = receiver.frames();
        receiver.captureOutput = true;
        kv6::hostplay::playTogether({&sender, &receiver}, {&snare, &toms}, kFrames);
        const std::vector<float> silence;
        kv6::hostplay::playTogether({&sender, &receiver}, {&silence, &silence}, 48 * kv6::lanedrums::kBlock, kFrames);

        EXPECT_EQ(sender.notes().size(), c.snare ? 1u : 0u);
        const std::vector<kv6::hostplay::Note> notes = receiver.notesBetween(start);
        std::ostringstream found;
        for (const kv6::hostplay::Note& n : notes) found << n.frame << "/" << n.velocity << " ";
        EXPECT_EQ(notes.size(), c.notes) << found.str();
        // The last tom's sample sounds exactly when its note does.
        const std::int64_t last = kSnare + kLeadIn + c.toms.back().afterSnareMs * kMs + receiver.latency();
        float peak = 0.0f;
        for (std::int64_t i = last; i < last + 100 * kMs && i < static_cast<std::int64_t>(receiver.output.size()); ++i)
            peak = std::max(peak, std::abs(receiver.output[static_cast<std::size_t>(i)]));
        if (c.notes == c.toms.size())
            EXPECT_GT(peak, 0.01f);
        else
            EXPECT_LT(peak, 1e-4f);
        EXPECT_EQ(link(receiver.processor()).counters.exclusiveRemoved, c.toms.size() - c.notes);
        EXPECT_EQ(link(receiver.processor()).counters.sent, c.duckMode == 1.0f ? notes.size() : 0u);
    }
}

}  // namespace
