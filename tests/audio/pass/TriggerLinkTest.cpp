/*
 * Drives the trigger link between plugin instances: hits found in one instance travel through a
 * shared ring and start ducks or remove quiet hits in another. A segment runs as routeAndSendHits,
 * which offers local ducks and publishes hits, then receive, which fills the instance's received
 * array, then applyExclusiveWindow and applyReceivedTriggers, which act on that array, and at last
 * endSegment. Instances share the ring alone; read position, counters and hold time belong to each
 * TriggerLinkState. Other cases set the ring's slots by hand to imitate half-done writes, or race
 * real threads against one reader.
 */
#include "audio/pass/TriggerLink.h"

#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kv6::render {
namespace {

// The expected sample counts rest on this rate: 10 ms is 480 samples, the 40 ms exclusive window
// 1920 and the 0.3 s receive hold 14400.
constexpr double kRate = 48000.0;

// Carries the two envelope fields the link steps work with. A startOffset of -1 means that no duck
// start was offered, and a state other than 0 marks an envelope that is still ducking and takes no
// new start.
struct TestEnvelope {
    std::int32_t state = 0;
    std::int32_t startOffset = -1;
};
using Envelopes = std::array<TestEnvelope, kLinkLaneCount + 1>;

// A fixed-size hit list in the shape the link steps read and shrink. add does not check the
// 64-entry limit and does not sort, so a test can append hits out of time order on purpose. It
// copies the offset into hitPosition so that a hit handed to a callback can be recognised.
struct TestList {
    std::array<detect::HitEntry, 64> entries{};
    std::int32_t count = 0;

    void add(std::int32_t offset, float level, float clamped) {
        detect::HitEntry& e = entries[static_cast<std::size_t>(count++)];
        e.offset = offset;
        e.hit.level = level;
        e.hit.levelClamped = clamped;
        e.hit.hitPosition = offset;
    }
};
using Lists = std::array<TestList, kLinkLaneCount>;

// Builds a record for tests that publish straight into the ring, without routeAndSendHits. The
// position is absolute on the host's timeline, with -1 for none.
TriggerLinkPayload payload(std::int32_t sender, std::int64_t position, float level = 1.0f, std::uint8_t channel = 0) {
    TriggerLinkPayload p;
    p.sender = sender;
    p.lane = 1;
    p.channel = channel;
    p.level = level;
    p.position = position;
    return p;
}

// Two instances on one ring, with the ids 1 and 2. The ids are what lets a reader tell its own
// records from the other's, so records published by hand with sender 1 reach b.
struct Instances : ::testing::Test {
    std::unique_ptr<TriggerLinkRing> ring = std::make_unique<TriggerLinkRing>();
    TriggerLinkState a, b;
    void SetUp() override {
        a.attach(ring.get(), 1);
        b.attach(ring.get(), 2);
        for (TriggerLinkState* s : {&a, &b}) {
            s->sendOn = s->receiveOn = 1;
            // With every lane receiving, a lane's threshold alone decides whether a received
            // trigger ducks it.
            for (auto& r : s->routes) r.receive = 1;
        }
    }
};

TEST_F(Instances, EachInstanceReceivesTheOthersRecordsButNeverItsOwn) {
    Lists lists{};
    lists[0].add(10, 0.8f, 0.8f);
    Envelopes envelopes{};
    routeAndSendHits(a, lists, envelopes, 1000);
    routeAndSendHits(b, lists, envelopes, 2000);
    EXPECT_EQ(a.counters.sent, 1u);

    a.receive();
    b.receive();
    ASSERT_EQ(a.receivedCount, 1);
    EXPECT_EQ(a.received[0].sender, 2);
    // A record carries the segment start plus the hit's offset: 2000 + 10 = 2010.
    EXPECT_EQ(a.received[0].position, 2010);
    ASSERT_EQ(b.receivedCount, 1);
    EXPECT_EQ(b.received[0].sender, 1);
    EXPECT_EQ(b.received[0].lane, 0);
    EXPECT_FLOAT_EQ(b.received[0].level, 0.8f);

    // Read once: a second receive finds nothing new.
    a.receive();
    EXPECT_EQ(a.receivedCount, 0);
}

TEST_F(Instances, AReaderMoreThanARingBehindCountsTheLostAndResumesAtHeadMinusRing) {
    // 300 records go in while b reads nothing. The ring holds the newest 256, so sequences 0 to 43
    // are overwritten, which gives the 44 lost records and a first readable position of 44.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(ring->publish(payload(1, i)));
    b.receive();
    EXPECT_EQ(b.lostRecords, 44);
    ASSERT_EQ(b.receivedCount, kLinkReceivedMax);
    EXPECT_EQ(b.received[0].position, 44);
    // The rest stays in the ring for later segments.
    EXPECT_EQ(b.readPosition, 44 + kLinkReceivedMax);
    // Positions equal sequence numbers here, so next follows the position each batch has to begin
    // with; a gap or a repeat between two batches would show.
    std::int64_t next = b.received[kLinkReceivedMax - 1].position + 1;
    while (b.readPosition < 300) {
        b.receive();
        // Has to be an ASSERT: a receive that returned nothing would leave readPosition in place
        // and the loop would never end.
        ASSERT_GT(b.receivedCount, 0);
        EXPECT_EQ(b.received[0].position, next);
        next += b.receivedCount;
    }
    EXPECT_EQ(next, 300);
    EXPECT_EQ(b.lostRecords, 44);
}

TEST_F(Instances, ASlotRewrittenOrBeingWrittenIsNeverTaken) {
    ASSERT_TRUE(ring->publish(payload(1, 5)));
    // A slot's claim and published fields hold the sequence plus one. Sequence 0 and sequence
    // kLinkSlotCount both land in slot 0, so storing kLinkSlotCount + 1 imitates the writer one
    // lap later.
    TriggerLinkRecord& slot = ring->slots[0];

    // A writer of the next lap has claimed the slot and started writing.
    slot.claim.store(kLinkSlotCount + 1);
    // published still names sequence 0 while the payload has already changed. The reader can
    // notice this only through the newer claim, and it must then count the record as lost instead
    // of returning position 999.
    slot.position.store(999);
    TriggerLinkPayload out;
    EXPECT_EQ(ring->take(0, out), LinkTake::Lost);
    b.receive();
    EXPECT_EQ(b.receivedCount, 0);
    EXPECT_EQ(b.lostRecords, 1);
    EXPECT_EQ(b.readPosition, 1);

    // A writer landing on a slot still being written drops its record.
    ring->head.store(kLinkSlotCount * 2);
    EXPECT_FALSE(ring->publish(payload(1, 7)));
    EXPECT_EQ(ring->dropped.load(), 1);

    // A late writer of an older lap does not take a newer slot back.
    ring->head.store(0);
    slot.claim.store(kLinkSlotCount + 1);
    slot.published.store(kLinkSlotCount + 1);
    EXPECT_FALSE(ring->publish(payload(1, 8)));
    EXPECT_EQ(slot.published.load(), kLinkSlotCount + 1);
}

TEST_F(Instances, ANotYetPublishedSlotEndsTheReadingUntilItIsPublished) {
    ASSERT_TRUE(ring->publish(payload(1, 1)));
    ring->head.fetch_add(1);  // a writer has taken sequence 1 but not claimed yet
    b.receive();
    EXPECT_EQ(b.receivedCount, 1);
    EXPECT_EQ(b.readPosition, 1);
    // An unpublished slot is a wait, not a loss. Had the reader stepped over sequence 1, the
    // record would be missed once its writer finished.
    b.receive();
    EXPECT_EQ(b.receivedCount, 0);
    EXPECT_EQ(b.lostRecords, 0);
}

// Writers in several threads and a reader: every record the reader takes is
// whole (its fields all derive from one sequence), and every sequence is
// either taken, lost or dropped.
TEST(TriggerLinkRingThreads, RacingWritersNeverHandTheReaderATornRecord) {
    auto ring = std::make_unique<TriggerLinkRing>();
    TriggerLinkState reader;
    reader.attach(ring.get(), 99);
    reader.receiveOn = 1;
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 20000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&ring, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                // Each value is unique over all writers and every field follows from it, so fields
                // from two records do not fit together. For writer 1 at i = 7 the value is 20007,
                // giving lane 3, channel 178, level 7 and position 60021.
                const std::int64_t value = static_cast<std::int64_t>(w) * kPerWriter + i;
                TriggerLinkPayload p;
                p.sender = static_cast<std::int32_t>(value);
                p.lane = static_cast<std::uint8_t>(value % 6);
                p.channel = static_cast<std::uint8_t>(value % 251);
                p.level = static_cast<float>(value % 1000);
                p.position = value * 3;
                ring->publish(p);
            }
        });
    }
    std::atomic<int> finished{0};
    // Joining happens on a thread of its own so that this one can read while the writers are still
    // running. finished turns 1 only after the last of them has ended.
    std::thread joiner([&] {
        for (auto& t : writers) t.join();
        finished.store(1);
    });
    std::int64_t taken = 0;
    std::int64_t torn = 0;
    const std::int64_t total = std::int64_t{kWriters} * kPerWriter;
    for (;;) {
        // Read before receive, not after. If it is already set, every publish came before this
        // receive, so an empty result means a real gap; read afterwards, a record could slip in
        // between and be stepped over.
        const bool done = finished.load() == 1;
        reader.receive();
        for (std::int32_t i = 0; i < reader.receivedCount; ++i) {
            const TriggerLinkPayload& p = reader.received[static_cast<std::size_t>(i)];
            // The sender field holds the whole value, so the other four fields can be recomputed
            // from it and compared.
            const std::int64_t value = p.sender;
            if (p.position != value * 3 || p.lane != value % 6 || p.channel != value % 251 ||
                p.level != static_cast<float>(value % 1000))
                ++torn;
            ++taken;
        }
        if (!done || reader.receivedCount != 0) continue;
        // Each publish uses up one sequence, dropped or not, so the cursor has to reach 60000
        // before the reading is complete.
        if (reader.readPosition >= total) break;
        // A dropped record's slot never publishes its sequence; step past it.
        ++reader.readPosition;
    }
    joiner.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(taken, 0);
}

struct ExclusiveCase {
    const char* name;
    float levelClamped;
    double msAfterTrigger;
    bool removed;
};

// A hit goes when its clamped level is under 0.45 and it lies from 0 to 40 ms after the trigger,
// both ends included.
TEST_F(Instances, ExclusiveWindowRemovesOnlyQuietHitsWithin40msAfterTheTrigger) {
    const ExclusiveCase cases[] = {
        {"quiet 20 ms after", 0.3f, 20.0, true},
        {"loud 20 ms after", 0.5f, 20.0, false},
        {"quiet at the trigger", 0.3f, 0.0, true},
        {"quiet 40 ms after", 0.3f, 40.0, true},
        {"quiet 41 ms after", 0.3f, 41.0, false},
        {"quiet before", 0.3f, -1.0, false},
        {"just under 0.45", 0.449f, 10.0, true},
    };
    for (const ExclusiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        b.attach(ring.get(), 2);
        b.exclusiveOn = 1;
        const std::int64_t trigger = 100000;
        ASSERT_TRUE(ring->publish(payload(1, trigger)));
        b.receive();
        ASSERT_EQ(b.receivedCount, 1);

        Lists lists{};
        const std::int64_t segment = trigger - 1000;
        // The segment starts 1000 samples before the trigger, so 20 ms after it is offset 1000 +
        // 960 = 1960, and 1 ms before it is 1000 - 48 = 952.
        const auto offset = static_cast<std::int32_t>(trigger - segment + linkSamples(c.msAfterTrigger * 0.001, kRate));
        lists[1].add(0, 0.1f, 0.1f);  // long before the trigger: kept
        lists[1].add(offset, c.levelClamped, c.levelClamped);
        int dropped = 0;
        // The callback receives each removed hit with its lane. Afterwards the early hit must
        // still be the first entry, so removal keeps the order of what stays.
        applyExclusiveWindow(b, lists, segment, kRate, [&](int lane, const detect::HitRecord& hit) {
            EXPECT_EQ(lane, 1);
            EXPECT_EQ(hit.hitPosition, offset);
            ++dropped;
        });
        EXPECT_EQ(dropped, c.removed ? 1 : 0);
        EXPECT_EQ(lists[1].count, c.removed ? 1 : 2);
        EXPECT_EQ(lists[1].entries[0].offset, 0);
        EXPECT_EQ(b.counters.exclusiveRemoved, c.removed ? 1u : 0u);
        // b lives through all cases, so its counters are cleared to let each case expect 0 or 1.
        b.counters = {};
    }
}

TEST_F(Instances, ExclusiveWindowOutlastsItsSegmentIgnoresOtherChannelsAndFollowsTheHostBack) {
    b.exclusiveOn = 1;
    // If this record counted, the hit at 5100 would be 100 samples after it and removed. The
    // trigger at 10000 does not touch that hit, which comes before it.
    ASSERT_TRUE(ring->publish(payload(1, 5000, 1.0f, 3)));  // another channel
    ASSERT_TRUE(ring->publish(payload(1, 10000)));
    b.receive();
    Lists lists{};
    lists[2].add(100, 0.2f, 0.2f);  // at 5100: near the other channel's trigger only
    int dropped = 0;
    applyExclusiveWindow(b, lists, 5000, kRate, [&](int, const detect::HitRecord&) { ++dropped; });
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(b.latestExclusive, 10000);

    // Next segment: no new records, the window still holds.
    b.receive();
    Lists later{};
    // The hit is at 10510, 510 samples after the trigger and well inside the 1920 of the window,
    // although that trigger came in an earlier segment.
    later[2].add(10, 0.2f, 0.2f);
    applyExclusiveWindow(b, later, 10500, kRate, [&](int, const detect::HitRecord&) { ++dropped; });
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(later[2].count, 0);

    // The host moves back: a trigger there opens the window there.
    ASSERT_TRUE(ring->publish(payload(1, 2000)));
    b.receive();
    Lists back{};
    back[2].add(100, 0.2f, 0.2f);  // at 2100
    applyExclusiveWindow(b, back, 2000, kRate, [&](int, const detect::HitRecord&) { ++dropped; });
    EXPECT_EQ(b.latestExclusive, 2000);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(back[2].count, 0);
}

struct RouteCase {
    const char* name;
    std::uint8_t receive;
    std::uint8_t key;
    float threshold;
    float level;
    bool ducks;
};

TEST(LaneRoutes, AHitDucksOnlyReceivingLanesWithItsKeyWhoseThresholdItReaches) {
    const RouteCase cases[] = {
        {"plain", 1, 0, 0.0f, 0.2f, true},
        {"threshold reached exactly", 1, 0, 0.5f, 0.5f, true},
        {"level 0.49 under 0.5", 1, 0, 0.5f, 0.49f, false},
        {"not receiving", 0, 0, 0.0f, 1.0f, false},
        {"other key", 1, 2, 0.0f, 1.0f, false},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TriggerLinkState link;  // no ring: routes only
        // The fields are send, receive, key and threshold. Lane 0 sends with key 0, so lane 3
        // ducks only if it receives, has key 0 and a threshold no higher than the hit's level.
        link.routes[0] = {1, 0, 0, 0.0f};
        link.routes[3] = {0, c.receive, c.key, c.threshold};
        link.routes[0].receive = 1;  // the sender itself never ducks
        Lists lists{};
        lists[0].add(37, c.level, c.level);
        Envelopes envelopes{};
        routeAndSendHits(link, lists, envelopes, 0);
        EXPECT_EQ(envelopes[3].startOffset, c.ducks ? 37 : -1);
        EXPECT_EQ(envelopes[0].startOffset, -1);
        EXPECT_EQ(link.counters.routed, c.ducks ? 1u : 0u);
        EXPECT_EQ(link.counters.sent, 0u);
    }
}

TEST(LaneRoutes, DuckStartsKeepTheEarliestOfferAndABusyEnvelopeIgnoresThem) {
    TriggerLinkState link;
    link.routes[1].send = 1;
    link.routes[4].receive = 1;
    link.routes[5].receive = 1;
    Lists lists{};
    // The offers arrive as 50, 20, 80, so neither the first nor the last one gives the expected
    // 20; only the smallest does.
    lists[1].add(50, 1.0f, 1.0f);
    lists[1].add(20, 1.0f, 1.0f);
    lists[1].add(80, 1.0f, 1.0f);
    Envelopes envelopes{};
    envelopes[5].state = 2;  // still ducking
    routeAndSendHits(link, lists, envelopes, 0);
    EXPECT_EQ(envelopes[4].startOffset, 20);
    EXPECT_EQ(envelopes[5].startOffset, -1);

    // The send lane filter keeps other lanes from sending.
    link.sendLaneFilter = 2;
    // New envelopes are needed because the old array still holds the start at 20, which would hide
    // whether this call offered anything.
    Envelopes fresh{};
    routeAndSendHits(link, lists, fresh, 0);
    EXPECT_EQ(fresh[4].startOffset, -1);
}

struct ReceivedCase {
    const char* name;
    std::int64_t position;
    std::int64_t segment;
    std::int32_t offset;
};

// The duck starts at the record's position minus the segment start, held within 0 to 255 for 256
// samples: 1100 - 1000 = 100, 900 gives 0 and 5000 gives 255. If either position is -1 there is
// nothing to subtract, and the duck starts at 0.
TEST_F(Instances, ReceivedTriggersStartDucksAtTheirOffsetClampedIntoTheSegment) {
    const ReceivedCase cases[] = {
        {"inside", 1100, 1000, 100},
        {"before the segment", 900, 1000, 0},
        {"after the segment", 5000, 1000, 255},
        {"no record position", -1, 1000, 0},
        {"no segment position", 1100, -1, 0},
    };
    for (const ReceivedCase& c : cases) {
        SCOPED_TRACE(c.name);
        b.attach(ring.get(), 2);
        b.routes[2].threshold = 0.9f;  // the record's 0.8 does not reach it
        // Lane 0's threshold also decides about the extra link envelope, and the record's 0.8
        // reaches 0.5.
        b.routes[0].threshold = 0.5f;
        ASSERT_TRUE(ring->publish(payload(1, c.position, 0.8f)));
        b.receive();
        Envelopes envelopes{};
        applyReceivedTriggers(b, envelopes, c.segment, 256, kRate);
        EXPECT_EQ(envelopes[1].startOffset, c.offset);
        EXPECT_EQ(envelopes[2].startOffset, -1);
        EXPECT_EQ(envelopes[kLinkEnvelopeIndex].startOffset, c.offset);
        EXPECT_EQ(b.receivedHold, linkSamples(0.3, kRate));
    }
    // The hold counts down by the segment length and stops at zero: 14400 - 10000 = 4400, and then
    // 0 instead of -5600.
    b.endSegment(10000);
    EXPECT_EQ(b.receivedHold, linkSamples(0.3, kRate) - 10000);
    b.endSegment(10000);
    EXPECT_EQ(b.receivedHold, 0);
}

TEST_F(Instances, TheLinkEnvelopeNeedsTheKickThresholdAndOtherChannelsAreIgnored) {
    b.routes[0].threshold = 0.9f;
    ASSERT_TRUE(ring->publish(payload(1, -1, 0.8f)));
    // Loud enough for lane 0's 0.9, so only its channel keeps it from starting the link envelope.
    // Both records are received all the same: the channel is compared when triggers are applied,
    // not when the ring is read.
    ASSERT_TRUE(ring->publish(payload(1, -1, 1.0f, 7)));
    b.receive();
    ASSERT_EQ(b.receivedCount, 2);
    Envelopes envelopes{};
    applyReceivedTriggers(b, envelopes, 0, 64, kRate);
    EXPECT_EQ(envelopes[kLinkEnvelopeIndex].startOffset, -1);
    EXPECT_EQ(envelopes[1].startOffset, 0);
    EXPECT_EQ(b.counters.received, 1u);
}

TEST_F(Instances, TheLinkStepsRunWithoutAllocatingOrLocking) {
    a.exclusiveOn = 1;
    Lists lists{};
    for (int i = 0; i < 6; ++i) lists[static_cast<std::size_t>(i)].add(i * 10, 0.3f, 0.3f);
    for (auto& r : a.routes) r.send = 1;
    Envelopes envelopes{};
    // Counting starts only after the setup, and the counts are read before the first EXPECT, so
    // neither the setup nor the test macros can add to them.
    const kv6::test::RealtimeScope scope;
    routeAndSendHits(b, lists, envelopes, 500);
    a.receive();
    applyExclusiveWindow(a, lists, 500, kRate, [](int, const detect::HitRecord&) {});
    applyReceivedTriggers(a, envelopes, 500, 128, kRate);
    a.endSegment(128);
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(a.receivedCount, 6);
}

// What the ducking and bleed modes switch on the link: either mode's SEND puts
// the hits out, ducking RECEIVE takes triggers, bleed RECEIVE opens the
// exclusive window; the lanes' routes follow the ducking records alone.
TEST(LinkSettings, DuckingAndBleedModesSetTheSwitchesAndDuckingAloneTheRoutes) {
    struct Duck {
        std::uint8_t send = 0, receive = 0;
    };
    struct Case {
        const char* name;
        Duck duck;
        std::uint8_t sendActive, bleedReceive;
        std::uint8_t sendOn, receiveOn, exclusiveOn;
    };
    const Case cases[] = {
        {"all off", {0, 0}, 0, 0, 0, 0, 0},
        {"ducking send", {1, 0}, 1, 0, 1, 0, 0},
        {"ducking receive", {0, 1}, 0, 0, 0, 1, 0},
        {"bleed send", {0, 0}, 1, 0, 1, 0, 0},
        {"bleed receive", {0, 0}, 0, 1, 0, 0, 1},
        {"ducking send, bleed receive", {1, 0}, 1, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriggerLinkState link;
        std::array<Duck, kLinkLaneCount> ducks{};
        ducks.fill(c.duck);
        // The 2 becomes the link's channel and also the key of every lane. Ducks with send 0 leave
        // the routes silent even where bleed SEND turns sendOn on.
        followLinkSettings(link, ducks, 2, c.sendActive, c.bleedReceive);
        EXPECT_EQ(link.sendOn, c.sendOn);
        EXPECT_EQ(link.receiveOn, c.receiveOn);
        EXPECT_EQ(link.exclusiveOn, c.exclusiveOn);
        EXPECT_EQ(link.channel, 2);
        for (const LaneTriggerRoute& r : link.routes) {
            EXPECT_EQ(r.send, c.duck.send);
            EXPECT_EQ(r.receive, c.duck.receive);
            EXPECT_EQ(r.key, 2);
        }
    }
}

// An instance that sends and vetoes bleed drops its quiet hit right after the
// other instance's trigger, never right after its own.
TEST_F(Instances, AnInstanceNeverVetoesItselfOnlyTheOther) {
    b.exclusiveOn = 1;
    for (TriggerLinkState* s : {&a, &b})
        for (auto& r : s->routes) r.receive = 0;
    Envelopes envelopes{};
    Lists loud{};
    loud[3].add(0, 0.9f, 0.9f);
    routeAndSendHits(b, loud, envelopes, 1000);  // its own loud tom
    b.receive();
    Lists quiet{};
    quiet[3].add(480, 0.2f, 0.2f);  // 10 ms later
    applyExclusiveWindow(b, quiet, 1000, kRate, [](int, const detect::HitRecord&) {});
    // b's own trigger at 1000 lies 480 samples before this quiet hit. If b listened to itself, the
    // hit would already be gone here, and the second half needs it still in the list.
    EXPECT_EQ(quiet[3].count, 1);

    routeAndSendHits(a, loud, envelopes, 1000);  // the other's
    b.receive();
    applyExclusiveWindow(b, quiet, 1000, kRate, [](int, const detect::HitRecord&) {});
    EXPECT_EQ(quiet[3].count, 0);
    EXPECT_EQ(b.counters.exclusiveRemoved, 1u);
}

}  // namespace
}  // namespace kv6::render
