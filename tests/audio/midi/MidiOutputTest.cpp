// Hits as MIDI notes: note-offs, scheduled hits, flushes, caps and the virtual output.
#include "audio/midi/MidiOutput.h"
#include "midi/RecordingMidiSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kv6::render {
namespace {

using test::SentMidi;

struct Msg {
    int offset;
    int status, d1, d2;
    bool operator==(const Msg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Msg& m)
{
    return os << "{" << m.offset << ", " << std::hex << m.status << std::dec << ", " << m.d1 << ", " << m.d2 << "}";
}

class MidiOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMidiOutput(*state, 44100.0);
        buffer.ensureSize(8192);
    }
    std::vector<Msg> block(std::vector<HitRecord> given, int frames = 512)
    {
        hits.fill(HitRecord{});
        EXPECT_LE(given.size(), hits.size());
        given.resize(std::min(given.size(), hits.size()));
        std::copy(given.begin(), given.end(), hits.begin());
        count = static_cast<std::int32_t>(given.size());
        buffer.clear();
        MidiOutputBlock b = settings;
        b.hits = hits.data();
        b.hitCount = &count;
        b.frames = frames;
        b.buffer = &buffer;
        writeMidiOutput(*state, noteMap, b);
        settings.flushRequested = false;
        std::vector<Msg> out;
        for (const auto meta : buffer)
            out.push_back({meta.samplePosition, meta.data[0], meta.data[1], meta.data[2]});
        return out;
    }
    static HitRecord hit(std::uint8_t lane, int offset, float velocity = 1.0f)
    {
        HitRecord h;
        h.lane = lane;
        h.offset = offset;
        h.velocity = velocity;
        return h;
    }

    std::unique_ptr<MidiOutputState> state = std::make_unique<MidiOutputState>();
    MidiNoteMapExchange noteMap;
    MidiOutputBlock settings;
    std::array<HitRecord, kMaxBlockHits + 1> hits{};
    std::int32_t count = 0;
    juce::MidiBuffer buffer;
};

TEST_F(MidiOut, NoteOffAfterTheDefaultLength)
{
    EXPECT_EQ(state->defaultNoteLength, 882);
    EXPECT_EQ(block({hit(0, 100)}), (std::vector<Msg>{{100, 0x99, 36, 127}}));
    EXPECT_EQ(block({}), (std::vector<Msg>{{470, 0x89, 36, 0}}));  // 100 + 882 = 982, in the second block
    EXPECT_EQ(block({}), (std::vector<Msg>{}));
}

// Channel n of the note map is status nibble n - 1, up to channel 16 (nibble F) and on
// the last lane too; outside 1..16 it means channel 1.
TEST_F(MidiOut, NoteMapChannelsAreTheStatusNibble)
{
    const struct {
        std::uint8_t lane, channel;
        int note, on;
    } cases[] = {{0, 1, 36, 0x90},  {0, 2, 36, 0x91}, {0, 15, 36, 0x9E}, {0, 16, 36, 0x9F},
                 {0, 0, 36, 0x90},  {0, 17, 36, 0x90}, {5, 16, 49, 0x9F}, {5, 1, 49, 0x90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << int(c.lane) << " channel " << int(c.channel));
        MidiNoteMap map;
        map.kickChannel = map.crashChannel = c.channel;
        noteMap.publish(map);
        EXPECT_EQ(block({hit(c.lane, 100)}), (std::vector<Msg>{{100, c.on, c.note, 127}}));
        EXPECT_EQ(block({}), (std::vector<Msg>{{470, c.on - 0x10, c.note, 0}}));
    }
}

TEST_F(MidiOut, KeepsTheBufferInTimeOrderWithHostEvents)
{
    buffer.clear();
    const std::uint8_t cc[3] = {0xB0, 7, 100};
    buffer.addEvent(cc, 3, 300);  // an event already in the host's buffer, after the hits
    count = 2;
    hits[0] = hit(0, 100);
    hits[1] = hit(1, 400);
    MidiOutputBlock b = settings;
    b.hits = hits.data();
    b.hitCount = &count;
    b.frames = 512;
    b.buffer = &buffer;
    writeMidiOutput(*state, noteMap, b);
    std::vector<Msg> out;
    for (const auto meta : buffer)
        out.push_back({meta.samplePosition, meta.data[0], meta.data[1], meta.data[2]});
    EXPECT_EQ(out, (std::vector<Msg>{{100, 0x99, 36, 127}, {300, 0xB0, 7, 100}, {400, 0x99, 38, 127}}));
}

TEST_F(MidiOut, SameNoteTwiceEndsTheFirstWhereTheSecondStarts)
{
    const std::vector<Msg> out = block({hit(1, 10, 0.5f), hit(1, 20, 0.5f)});
    EXPECT_EQ(out, (std::vector<Msg>{{10, 0x99, 38, 64}, {20, 0x89, 38, 0}, {20, 0x99, 38, 64}}));
    EXPECT_EQ(state->pendingCount, 1);
}

TEST_F(MidiOut, StopFlushesEveryHeldNoteAtZero)
{
    block({hit(0, 10), hit(4, 20)});
    settings.flushRequested = true;
    const std::vector<Msg> out = block({});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].offset, 0);
    EXPECT_EQ(out[1].offset, 0);
    EXPECT_EQ(state->pendingCount, 0);
    EXPECT_EQ(block({}), (std::vector<Msg>{}));

    // The full-kit mute flushes in its first block only.
    EXPECT_TRUE(fullKitMutesOutput(true, false, false, 1, 1.0f));
    EXPECT_TRUE(fullKitMutesOutput(true, false, false, 0, 0.0f));
    EXPECT_FALSE(fullKitMutesOutput(true, false, false, 0, 1.0f));
    EXPECT_FALSE(fullKitMutesOutput(true, true, false, 2, 1.0f));
    EXPECT_FALSE(fullKitMutesOutput(true, false, true, 2, 1.0f));
    EXPECT_FALSE(fullKitMutesOutput(false, false, false, 2, 1.0f));
    block({hit(0, 10)});
    settings.transitionMutes = fullKitMutesOutput(true, false, false, 2, 1.0f);
    EXPECT_EQ(block({}).size(), 1u);
    block({hit(0, 10)});
    const std::vector<Msg> held = block({});  // no second flush while muted: the note ends on time
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].offset, 10 + 882 - 512);
}

TEST_F(MidiOut, DelayedHitsAreScheduled)
{
    HitRecord late = hit(5, 500);
    late.delay = 100;
    late.length = 50;
    EXPECT_EQ(block({late}), (std::vector<Msg>{}));
    EXPECT_EQ(state->scheduledCount, 1);
    EXPECT_EQ(block({}), (std::vector<Msg>{{88, 0x99, 49, 127}, {138, 0x89, 49, 0}}));
}

TEST_F(MidiOut, HatControllerAndTomNotes)
{
    MidiNoteMap map;
    map.hatSplit = 1;
    map.tomsSplit = 1;
    map.ccOut = 1;
    map.hatThresholds = {0.2f, 0.6f};
    map.tomNotes = {50, 47, 43, 41};
    noteMap.publish(map);
    HitRecord closed = hit(2, 0), half = hit(2, 100), open = hit(2, 200), again = hit(2, 300);
    closed.articulation = 0;
    half.articulation = 1;
    open.articulation = 2;
    again.articulation = 2;
    HitRecord tom = hit(3, 400);
    tom.articulationValue = 0.0f;
    const std::vector<Msg> out = block({closed, half, open, again, tom});
    const std::vector<Msg> wanted{
        {0, 0xB9, 4, 0},    {0, 0x99, 42, 127},    {100, 0xB9, 4, 51}, {100, 0x99, 44, 127},
        {200, 0xB9, 4, 127}, {200, 0x99, 46, 127}, {300, 0x89, 46, 0}, {300, 0x99, 46, 127},
        {400, 0x99, 43, 127},  // value 0: the third tom note
    };
    EXPECT_EQ(out, wanted);
    EXPECT_EQ(state->articulationStatus[0].load() & 0x87u, 0x82u);
    EXPECT_EQ(state->articulationStatus[0].load() >> 8, 4u);
}

// The MIDI page reads the last hi-hat and tom hit while blocks write them: the word is
// taken with acquire and the value after it, so the value is never older than the hit
// the word counts (the stamp of hit n is n), for the hi-hat and the tom lane alike.
TEST_F(MidiOut, TheLastHatAndTomHitReadBesideTheBlocksThatWriteThem)
{
    constexpr int kBlocks = 3000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 1; i <= kBlocks; ++i) {
            HitRecord hat = hit(2, 0), tom = hit(3, 10);
            hat.articulationValue = static_cast<float>(i);
            tom.articulationValue = static_cast<float>(i);
            block({hat, tom}, 64);
        }
        done.store(true);
    });
    int reads = 0;
    for (bool last = false; !last;) {
        last = done.load();
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint32_t word = state->articulationStatus[k].load(std::memory_order_acquire);
            const float value = state->lastArticulationValue[k].load(std::memory_order_relaxed);
            const std::uint32_t hits = word >> 8;
            if (hits > 0) {
                ASSERT_GE(value, static_cast<float>(hits)) << "lane " << (k == 0 ? 2 : 3);
                ++reads;
            }
        }
        std::this_thread::yield();  // on one core the blocks run between the reads
    }
    audio.join();
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(state->articulationStatus[k].load() >> 8, static_cast<std::uint32_t>(kBlocks));
        EXPECT_EQ(state->lastArticulationValue[k].load(), static_cast<float>(kBlocks));
    }
    EXPECT_GT(reads, 0);
}

TEST_F(MidiOut, CapsDropAndCount)
{
    std::vector<HitRecord> late(kMaxBlockHits + 1, hit(0, 0));
    for (auto& h : late)
        h.delay = 600;
    block(late, 512);
    EXPECT_EQ(state->scheduledCount, kMaxScheduledHits);
    EXPECT_EQ(state->overflow.load(), 1u);  // the 129th delayed hit

    std::vector<HitRecord> now;
    for (int i = 0; i < kMaxBlockHits - 1; ++i)
        now.push_back(hit(0, i));
    now.push_back(hit(7, 0));    // no such lane
    now.push_back(hit(0, 512));  // past the block
    const std::vector<Msg> out = block(now, 512);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kMaxMidiEvents));
    EXPECT_GT(state->eventsDropped.load(), 0u);
    EXPECT_EQ(state->scheduledCount, 0);
}

TEST_F(MidiOut, AuditionOnlyInRealtimeAndFresh)
{
    state->auditionRequest.store(auditionWord(1, -1, 0.5f));
    state->auditionTimeNs.store(1'000'000'000);
    settings.lastRealtimeBlockNs = 999'000'000;
    settings.nowNs = 1'100'000'000;
    EXPECT_EQ(block({}), (std::vector<Msg>{{0, 0x99, 38, 64}}));
    state->auditionRequest.store(auditionWord(1, -1, 0.5f));
    settings.nowNs = 3'000'000'000;  // two seconds old
    EXPECT_EQ(block({}).size(), 1u);  // only the earlier note-off
    EXPECT_EQ(auditionWord(9, 2, 2.0f), 0x3857Fu);
    EXPECT_EQ(auditionWord(-1, -1, 0.0f), 0x8001u);  // kick lane, the quietest note, no articulation
}

TEST_F(MidiOut, VirtualPortSendsTheBlockInOrderAndABusySenderLosesIt)
{
    auto record = std::make_shared<test::MidiPortRecord>();
    VirtualMidiOutputPort port(test::recordingPortOptions(record));
    port.addUser(true);
    rt::AudioEventQueue<256> events;
    settings.virtualPort = &port;
    settings.audioEvents = &events;
    // The sender holds the queue for a moment now and then, and a block the
    // audio side meets then is lost by design: where a test wants its block at
    // the port it hands it again.
    const auto delivered = [&](const std::vector<HitRecord>& hits) {
        std::vector<Msg> out;
        for (int i = 0; i < 1000; ++i) {
            const std::uint64_t lost = state->virtualLost.load();
            out = block(hits);
            if (state->virtualLost.load() == lost)
                break;
            events.drain([](const rt::AudioEvent&) {});
            // The lost block left its notes held, and their note-offs would lead the
            // next try: an offline flush, which the port never sees, ends them.
            settings.realtime = false;
            settings.flushRequested = true;
            block({});
            settings.realtime = true;
        }
        return out;
    };
    record->clockMs = 1000.0;
    // 441 samples at 44.1 kHz: due 10 ms after the block was handed over.
    EXPECT_EQ(delivered({hit(1, 0), hit(0, 441)}).size(), 2u);
    ASSERT_TRUE(record->waitForSent(1));
    record->clockMs = 1010.0;
    ASSERT_TRUE(record->waitForSent(2));
    const auto sent = record->sentNow();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0x99, 38, 127}));
    EXPECT_EQ(sent[0].atMs, 1000.0);
    EXPECT_EQ(sent[1].bytes, (std::vector<std::uint8_t>{0x99, 36, 127}));
    EXPECT_EQ(sent[1].atMs, 1010.0);

    std::size_t handedOver = 0;
    const std::uint64_t lostEarlier = state->virtualLost.load();
    {
        const std::lock_guard<std::mutex> busy(port.queueMutex);  // the sender is busy
        std::thread audio([&] { handedOver = block({hit(1, 0), hit(4, 5)}).size(); });
        audio.join();
    }
    EXPECT_EQ(handedOver, 3u);  // both hits and the first hit's note-off
    EXPECT_EQ(state->virtualLost.load() - lostEarlier, 3u);
    std::vector<std::int64_t> reported;
    events.drain([&](const rt::AudioEvent& e) {
        if (e.code == kVirtualMidiLostEvent)
            reported = {e.integer(0), e.integer(1)};
    });
    EXPECT_EQ(reported, (std::vector<std::int64_t>{3, static_cast<std::int64_t>(lostEarlier + 3)}));
    EXPECT_EQ(port.droppedEvents.load(), 0u);  // lost blocks are not queue refusals

    // An offline block never reaches the port: the next message sent is the
    // first of the realtime block after it.
    settings.realtime = false;
    record->clockMs = 2000.0;
    EXPECT_FALSE(block({hit(2, 0)}).empty());
    settings.realtime = true;
    const std::vector<Msg> next = delivered({hit(3, 0)});
    ASSERT_FALSE(next.empty());
    ASSERT_TRUE(record->waitForSent(3));
    const SentMidi third = record->sentNow()[2];
    EXPECT_EQ(third.bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(next[0].status),
                               static_cast<std::uint8_t>(next[0].d1), static_cast<std::uint8_t>(next[0].d2)}));
    EXPECT_EQ(third.atMs, 2000.0);
    port.removeUser();
}

}  // namespace
}  // namespace kv6::render
