#include "midi/RecordingMidiSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace kv6 {
namespace {

using test::MidiPortRecord;
using test::SentMidi;

const std::string kOpened = "[midi-port] virtual MIDI output 'KOLVAREN 6' opened\n";
const std::string kClosed = "[midi-port] virtual MIDI output 'KOLVAREN 6' closed\n";
const std::string kUnavailable = "[midi-port] virtual MIDI output unavailable on this system\n";

struct Event {
    std::vector<std::uint8_t> bytes;
    int offset = 0;
};

juce::MidiBuffer bufferOf(const std::vector<Event>& events)
{
    juce::MidiBuffer b;
    for (const Event& e : events)
        b.addEvent(e.bytes.data(), static_cast<int>(e.bytes.size()), e.offset);
    return b;
}

std::vector<std::uint8_t> sysex(int length)
{
    std::vector<std::uint8_t> s(static_cast<std::size_t>(length), 0x11);
    s.front() = 0xF0;
    s.back() = 0xF7;
    return s;
}

// The sender holds the queue for a moment now and then, and a block the audio side
// cannot hand over then is lost by design: a test that wants its block delivered
// hands it again. Returns what the last try lost.
int queueAll(VirtualMidiOutputPort& p, const juce::MidiBuffer& b, double rate)
{
    int lost = 0;
    for (int i = 0; i < 100000; ++i) {
        lost = p.enqueueBlock(b, rate);
        if (lost == 0)
            break;
        std::this_thread::yield();
    }
    return lost;
}

class VirtualPort : public ::testing::Test {
protected:
    std::shared_ptr<MidiPortRecord> record = std::make_shared<MidiPortRecord>();
    std::unique_ptr<VirtualMidiOutputPort> port =
        std::make_unique<VirtualMidiOutputPort>(test::recordingPortOptions(record));

    std::vector<std::vector<std::uint8_t>> sentBytes()
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (const SentMidi& m : record->sentNow())
            out.push_back(m.bytes);
        return out;
    }
    std::size_t countLine(const std::string& line)
    {
        const auto lines = record->linesNow();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(VirtualPort, UsersAndTheSettingDecideWhetherItIsOpen)
{
    enum Op { add, remove, enable };
    struct Step {
        Op op;
        bool arg;
        std::int32_t users;
        bool enabled;
        bool open;
    };
    const Step steps[] = {
        {enable, true, 0, true, false},    // nobody holds it
        {add, true, 1, true, true},
        {add, true, 2, true, true},        // a second instance shares the one output
        {remove, false, 1, true, true},    // closing the first keeps it
        {enable, false, 1, false, false},  // the toggle closes it at once
        {enable, true, 1, true, true},     // and reopens it
        {add, false, 2, false, true},      // a new holder with the setting off does not close it
        {remove, false, 1, false, false},  // a remaining holder follows the setting
        {remove, false, 0, false, false},
        {remove, false, 0, false, false},  // one removal too many stays at zero
        {add, false, 1, false, false},
        {enable, true, 1, true, true},
        {remove, false, 0, true, false},   // the last holder closes it
    };
    int expectedOpens = 0;
    bool wasOpen = false;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.op == add)
            port->addUser(s.arg);
        else if (s.op == remove)
            port->removeUser();
        else
            port->setEnabled(s.arg);
        SCOPED_TRACE(i);
        EXPECT_EQ(port->users, s.users);
        EXPECT_EQ(port->enabled, s.enabled);
        EXPECT_EQ(port->isOpen(), s.open);
        if (s.open && !wasOpen)
            ++expectedOpens;
        wasOpen = s.open;
    }
    EXPECT_EQ(record->opens, expectedOpens);
    EXPECT_EQ(record->closes, expectedOpens);
    EXPECT_EQ(countLine(kOpened), static_cast<std::size_t>(expectedOpens));
    EXPECT_EQ(countLine(kClosed), static_cast<std::size_t>(expectedOpens));
}

TEST_F(VirtualPort, AFullQueueRefusesAndTheCloseLineCountsTheRefusals)
{
    record->clockMs = 1000.0;
    port->addUser(true);
    juce::MidiBuffer big;
    for (int i = 0; i < 1500; ++i) {
        const std::uint8_t on[3] = {0x90, 0x24, 0x64};
        big.addEvent(on, 3, 48000);  // due a second later: nothing leaves during the test
    }
    EXPECT_EQ(queueAll(*port, big, 48000.0), 0);
    {
        const std::lock_guard<std::mutex> lock(port->queueMutex);
        EXPECT_EQ(port->pending.size(), 1024u);
    }
    EXPECT_EQ(port->droppedEvents.load(), 476u);

    port->setEnabled(false);
    const auto lines = record->linesNow();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[midi-port] queue bound reached \xE2\x80\x94 476 event(s) dropped\n");
    EXPECT_EQ(lines.back(), kClosed);
    EXPECT_TRUE(record->sentNow().empty());  // a close drops what was waiting

    // Reopened: the count starts again, and a close without refusals says nothing of them.
    port->setEnabled(true);
    EXPECT_EQ(port->droppedEvents.load(), 0u);
    port->setEnabled(false);
    EXPECT_EQ(record->linesNow().back(), kClosed);
    EXPECT_EQ(countLine("[midi-port] queue bound reached \xE2\x80\x94 476 event(s) dropped\n"), 1u);
}

TEST_F(VirtualPort, EachMessageLeavesWhenDueAtOffsetTimesThousandOverRate)
{
    record->clockMs = 1000.0;
    port->addUser(true);
    queueAll(*port, bufferOf({{{0x90, 36, 100}, 0}, {{0x80, 36, 0}, 480}}), 48000.0);
    ASSERT_TRUE(record->waitForSent(1));  // offset 0 is due at once

    // 9.5 ms on, a new block wakes the sender: its own event goes, the one due at 10 ms stays.
    record->clockMs = 1009.5;
    queueAll(*port, bufferOf({{{0xB0, 4, 7}, 0}}), 48000.0);
    ASSERT_TRUE(record->waitForSent(2));
    EXPECT_EQ(sentBytes(), (std::vector<std::vector<std::uint8_t>>{{0x90, 36, 100}, {0xB0, 4, 7}}));

    record->clockMs = 1010.0;
    ASSERT_TRUE(record->waitForSent(3));
    const auto sent = record->sentNow();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes, (std::vector<std::uint8_t>{0x80, 36, 0}));
    EXPECT_EQ(sent[0].atMs, 1000.0);
    EXPECT_EQ(sent[2].atMs, 1010.0);
}

TEST_F(VirtualPort, TheFirstEventLinesComeOncePerPortObjectQueuedBeforeSent)
{
    struct Case {
        std::vector<std::uint8_t> first;
        std::string sentLine;
    };
    const Case cases[] = {
        {{0x90, 0x24, 0x64}, "[midi-port] first event sent (len=3 bytes=90 24 64)\n"},
        {{0xF8}, "[midi-port] first event sent (len=1 bytes=f8 00 00)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentLine);
        auto r = std::make_shared<MidiPortRecord>();
        VirtualMidiOutputPort p(test::recordingPortOptions(r));
        p.addUser(true);
        queueAll(p, bufferOf({{c.first, 0}}), 44100.0);
        ASSERT_TRUE(r->waitForSent(1));
        // Again, and across a close and reopen of the same object: no more first lines.
        queueAll(p, bufferOf({{{0x90, 1, 2}, 0}}), 44100.0);
        ASSERT_TRUE(r->waitForSent(2));
        p.setEnabled(false);
        p.setEnabled(true);
        queueAll(p, bufferOf({{{0x90, 3, 4}, 0}}), 44100.0);
        ASSERT_TRUE(r->waitForSent(3));
        p.removeUser();

        const auto lines = r->linesNow();
        const auto queued = std::find(lines.begin(), lines.end(), "[midi-port] first event queued\n");
        const auto sent = std::find(lines.begin(), lines.end(), c.sentLine);
        ASSERT_NE(queued, lines.end());
        ASSERT_NE(sent, lines.end());
        EXPECT_LT(queued, sent);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), *queued), 1);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("[midi-port] first event sent", 0) == 0; }),
            1);
    }
}

TEST_F(VirtualPort, OnlyMessagesOfOneToSixteenBytesAreSent)
{
    port->addUser(true);
    juce::MidiBuffer b;
    // A zero-length entry cannot be added through the buffer's interface: written
    // in JUCE 7's layout (a 32-bit time, a 16-bit size, the bytes).
    const std::uint8_t empty[6] = {0, 0, 0, 0, 0, 0};
    b.data.addArray(empty, 6);
    for (const int length : {20, 17, 16}) {
        const auto s = sysex(length);
        b.addEvent(s.data(), length, 0);
    }
    const std::uint8_t on[3] = {0x90, 40, 90};
    b.addEvent(on, 3, 0);
    queueAll(*port, b, 48000.0);
    ASSERT_TRUE(record->waitForSent(2));
    port->removeUser();
    EXPECT_EQ(sentBytes(), (std::vector<std::vector<std::uint8_t>>{sysex(16), {0x90, 40, 90}}));
    EXPECT_EQ(port->droppedEvents.load(), 0u);  // skipped, not counted as refused
}

TEST_F(VirtualPort, BadRatesEmptyBuffersAndAClosedPortQueueNothing)
{
    const juce::MidiBuffer note = bufferOf({{{0x90, 1, 1}, 10}});
    EXPECT_EQ(port->enqueueBlock(note, 48000.0), 0);  // closed
    port->addUser(true);
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(port->enqueueBlock(note, rate), 0);
    }
    EXPECT_EQ(port->enqueueBlock(juce::MidiBuffer(), 48000.0), 0);
    {
        const std::lock_guard<std::mutex> lock(port->queueMutex);
        EXPECT_TRUE(port->pending.empty());
    }
    EXPECT_FALSE(port->everQueued.load());
    queueAll(*port, bufferOf({{{0x90, 2, 2}, 0}}), 48000.0);
    ASSERT_TRUE(record->waitForSent(1));
    port->removeUser();
    EXPECT_EQ(sentBytes(), (std::vector<std::vector<std::uint8_t>>{{0x90, 2, 2}}));
}

TEST_F(VirtualPort, ABlockHandedOverWhileTheSenderHoldsTheQueueIsLostAndReported)
{
    port->addUser(true);
    const juce::MidiBuffer notes = bufferOf({{{0x90, 1, 1}, 0}, {{0x90, 2, 2}, 5}});
    int lost = -1;
    {
        const std::lock_guard<std::mutex> busy(port->queueMutex);
        std::thread audio([&] { lost = port->enqueueBlock(notes, 48000.0); });
        audio.join();
        EXPECT_TRUE(port->pending.empty());
    }
    EXPECT_EQ(lost, 2);
    EXPECT_EQ(port->droppedEvents.load(), 0u);
    EXPECT_FALSE(port->everQueued.load());
}

TEST_F(VirtualPort, AnOutputTheSystemRefusesLeavesThePortClosedAndRetriesLater)
{
    record->refuseOpen = true;
    port->addUser(true);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(record->linesNow(), std::vector<std::string>{kUnavailable});
    EXPECT_EQ(port->enqueueBlock(bufferOf({{{0x90, 1, 1}, 0}}), 48000.0), 0);

    record->refuseOpen = false;
    port->setEnabled(true);  // the next wish to open tries again
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(record->sinksMade, 2);
}

// With one flag for the process the refusal is said once, however many ports and
// attempts there are; the port still tries again each time.
TEST_F(VirtualPort, TheRefusalIsSaidOnceForTheWholeProcess)
{
    std::atomic<bool> said{false};
    VirtualMidiOutputPort::Options o = test::recordingPortOptions(record);
    o.unavailableSaid = &said;
    record->refuseOpen = true;
    for (int portNumber = 0; portNumber < 2; ++portNumber) {
        VirtualMidiOutputPort p(o);
        p.addUser(true);
        p.setEnabled(true);
        EXPECT_FALSE(p.isOpen());
        p.removeUser();
    }
    EXPECT_EQ(record->linesNow(), std::vector<std::string>{kUnavailable});
    EXPECT_EQ(record->sinksMade, 4);
    EXPECT_TRUE(said.load());
}

TEST_F(VirtualPort, ASenderThatCannotStartClosesTheOutputAndTheProcessorGoesOn)
{
    auto options = test::recordingPortOptions(record);
    bool failStart = true;
    options.startThread = [&failStart](std::function<void()> body) {
        if (failStart)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    VirtualMidiOutputPort p(options);
    p.addUser(true);
    EXPECT_FALSE(p.isOpen());
    EXPECT_EQ(record->opens, 1);
    EXPECT_EQ(record->closes, 1);  // the output it had made is withdrawn
    EXPECT_EQ(record->linesNow(), std::vector<std::string>{kUnavailable});
    EXPECT_EQ(p.enqueueBlock(bufferOf({{{0x90, 1, 1}, 0}}), 48000.0), 0);

    failStart = false;
    p.setEnabled(true);
    EXPECT_TRUE(p.isOpen());
    queueAll(p, bufferOf({{{0x90, 1, 1}, 0}}), 48000.0);
    EXPECT_TRUE(record->waitForSent(1));
}

TEST_F(VirtualPort, OpeningAndClosingWhileTheAudioThreadQueues)
{
    record->clockMs = 0.0;
    record->keepSent = false;
    port->addUser(true);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const juce::MidiBuffer notes = bufferOf({{{0x90, 1, 1}, 0}, {{0x80, 1, 0}, 3}, {{0x90, 2, 2}, 100000}});
        while (!stop.load()) {
            port->enqueueBlock(notes, 48000.0);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 1000; ++i) {
        port->setEnabled(false);
        port->setEnabled(true);
    }
    stop = true;
    audio.join();
    port->removeUser();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(record->opens, 1001);
    EXPECT_EQ(record->closes, 1001);
}

TEST(VirtualPortShared, OneLivePortPerProcess)
{
    auto a = VirtualMidiOutputPort::acquire();
    auto b = VirtualMidiOutputPort::acquire();
    EXPECT_EQ(a, b);
    std::weak_ptr<VirtualMidiOutputPort> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(old.expired());  // the last holder's release destroys it
    EXPECT_NE(VirtualMidiOutputPort::acquire(), nullptr);
}

}  // namespace
}  // namespace kv6
