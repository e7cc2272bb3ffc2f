/*
 * Checks the virtual MIDI output port against the system's real ALSA sequencer. A listener opens
 * its own sequencer client, looks the port up by name, subscribes to it and reads back the note
 * the port was given. The two tests divide on whether the sequencer device can be used, so on a
 * given machine one does its work and the other is skipped. The second pins down the closed state:
 * one message line, no events accepted and no close line.
 */
#include "midi/RecordingMidiSink.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

namespace kv6 {
namespace {

// Asks for reading and writing, as the listener's duplex open needs both. A device that exists but
// may not be opened by this user counts as absent.
bool haveSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

// Port lines collected, the rest of the port the system's own.
VirtualMidiOutputPort::Options systemPortOptions(const std::shared_ptr<test::MidiPortRecord>& record)
{
    VirtualMidiOutputPort::Options o;
    // The callback holds its own reference to the record, so the record lives as long as the
    // options or the port keep the callback.
    o.writeLine = [record](const std::string& text) {
        const std::lock_guard<std::mutex> lock(record->mutex);
        record->lines.push_back(text);
    };
    return o;
}

// A second sequencer client, as another program on the machine would be.
class SequencerListener {
public:
    SequencerListener()
    {
        // A constructor cannot return a failure, so a null handle stands for it: ok() reports it
        // and the destructor skips the close.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            seq = nullptr;
    }
    ~SequencerListener()
    {
        if (seq != nullptr)
            snd_seq_close(seq);
    }
    bool ok() const { return seq != nullptr; }

    // The address of the readable, subscribable port "KOLVAREN 6" of client "KOLVAREN 6".
    std::optional<snd_seq_addr_t> findPort()
    {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        // These macros allocate on this function's stack. Nothing needs freeing, but no pointer
        // into the structures may leave the function, so the address is returned by value.
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query moves to the next id above the one stored, so -1 makes it begin with the first
        // client. The port id is set back to -1 for each matching client for the same reason.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq, client) >= 0) {
            if (std::string(snd_seq_client_info_get_name(client)) != "KOLVAREN 6")
                continue;
            snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                // Both capability bits must be set; a port that is readable but closed to
                // subscriptions would not do.
                if (std::string(snd_seq_port_info_get_name(port)) == "KOLVAREN 6" && (caps & wanted) == wanted)
                    return *snd_seq_port_info_get_addr(port);
            }
        }
        return std::nullopt;
    }

    bool subscribe(const snd_seq_addr_t& from)
    {
        // The listener's own port has to exist before it can be connected, and it needs write
        // access because the sequencer delivers events into it.
        inPort = snd_seq_create_simple_port(seq, "listener", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        return inPort >= 0 && snd_seq_connect_from(seq, inPort, from.client, from.port) >= 0;
    }

    // The next event, waiting up to a generous bound.
    std::optional<snd_seq_event_t> next()
    {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        std::vector<pollfd> fds(static_cast<std::size_t>(count));
        snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
        // An event may already sit in the library's input buffer, where poll() would not notice
        // it, so the buffer is checked first. A result of 0 (30 seconds passed) and a negative one
        // (error) both give no event.
        if (snd_seq_event_input_pending(seq, 1) == 0 && ::poll(fds.data(), fds.size(), 30000) <= 0)
            return std::nullopt;
        snd_seq_event_t* ev = nullptr;
        if (snd_seq_event_input(seq, &ev) < 0 || ev == nullptr)
            return std::nullopt;
        // Copied, because ev points into the library's buffer, which later input reuses.
        return *ev;
    }

private:
    snd_seq_t* seq = nullptr;
    int inPort = -1;
};

TEST(AlsaVirtualPort, AnotherClientFindsSubscribesAndReceives)
{
    if (!haveSequencer())
        GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq absent)";
    auto record = std::make_shared<test::MidiPortRecord>();
    VirtualMidiOutputPort port(systemPortOptions(record));
    // The port must be open before the listener searches for it.
    port.addUser(true);
    ASSERT_TRUE(port.isOpen());

    SequencerListener listener;
    ASSERT_TRUE(listener.ok());
    const auto address = listener.findPort();
    ASSERT_TRUE(address.has_value());
    // The sequencer delivers to subscribers present when an event is sent, so the subscription
    // comes before the note.
    ASSERT_TRUE(listener.subscribe(*address));

    juce::MidiBuffer block;
    // A note-on for channel 0 (0x90), note 36 (0x24) at velocity 100 (0x64).
    const std::uint8_t on[3] = {0x90, 0x24, 0x64};
    block.addEvent(on, 3, 0);
    port.enqueueBlock(block, 48000.0);
    const auto ev = listener.next();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(ev->data.note.channel, 0);
    EXPECT_EQ(ev->data.note.note, 0x24);
    EXPECT_EQ(ev->data.note.velocity, 0x64);

    port.removeUser();
    // With its one user gone the port has closed, so another client no longer finds it.
    EXPECT_FALSE(listener.findPort().has_value());
}

TEST(AlsaVirtualPort, WithoutASequencerThePortSaysSoAndStaysClosed)
{
    if (haveSequencer())
        GTEST_SKIP() << "an ALSA sequencer is present";
    auto record = std::make_shared<test::MidiPortRecord>();
    VirtualMidiOutputPort port(systemPortOptions(record));
    port.addUser(true);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(record->linesNow(),
        std::vector<std::string>{"[midi-port] virtual MIDI output unavailable on this system\n"});
    juce::MidiBuffer block;
    const std::uint8_t on[3] = {0x90, 0x24, 0x64};
    block.addEvent(on, 3, 0);
    // A closed port takes the call and reports 0 for a block that does hold an event.
    EXPECT_EQ(port.enqueueBlock(block, 48000.0), 0);
    port.removeUser();
    EXPECT_EQ(record->linesNow().size(), 1u);  // nothing was open, so no close line
}

}  // namespace
}  // namespace kv6
