/*
 * Gives each block's MIDI messages due times, queues them, and has a sender thread pass them to a
 * sink when they fall due. The user count and the setting decide, under openMutex, when setOpen
 * builds or tears down the sink and the sender. enqueueBlock and senderLoop share the pending
 * queue under queueMutex, and the audio side gives up at once if that lock is taken. Teardown must
 * join the sender before the sink goes, because the sender uses the sink without holding a lock.
 */
#include "midi/VirtualMidiOutputPort.h"

#include "platform/Clock.h"
#include "platform/Threads.h"
#include "runtime/SharedService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kv6 {
namespace {

constexpr const char* kPortName = "KOLVAREN 6";
constexpr const char* kLinePrefix = "[midi-port] ";
constexpr const char* kOpenedLine = "virtual MIDI output 'KOLVAREN 6' opened";
constexpr const char* kClosedLine = "virtual MIDI output 'KOLVAREN 6' closed";
constexpr const char* kUnavailableLine = "virtual MIDI output unavailable on this system";
// A wait never runs longer than this before the sender looks at the clock
// again, so a due time far off (or an injected clock) cannot park it for good.
constexpr double kLongestWaitMs = 1000.0;

// Fills only the empty functions, since the port calls them without checking. A null
// unavailableSaid stays null and is tested where it is used.
VirtualMidiOutputPort::Options withDefaults(VirtualMidiOutputPort::Options o)
{
    if (!o.makeSink)
        o.makeSink = [] { return midi::makeAlsaMidiSink(); };
    if (!o.nowMs)
        o.nowMs = [] { return platform::millisecondCounterHiRes(); };
    if (!o.writeLine)
        o.writeLine = [](const std::string& text) {
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        };
    if (!o.startThread)
        o.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    return o;
}

}  // namespace

VirtualMidiOutputPort::VirtualMidiOutputPort() : VirtualMidiOutputPort(Options{}) {}

VirtualMidiOutputPort::VirtualMidiOutputPort(Options o) : options(withDefaults(std::move(o))) {}

VirtualMidiOutputPort::~VirtualMidiOutputPort()
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);
    // The sender must be joined before the members go: destroying a joinable std::thread ends the
    // process.
    users = 0;
    setOpen(false);
}

std::shared_ptr<VirtualMidiOutputPort> VirtualMidiOutputPort::acquire()
{
    return acquireSharedService<VirtualMidiOutputPort>([] { return std::make_shared<VirtualMidiOutputPort>(); });
}

std::shared_ptr<VirtualMidiOutputPort> VirtualMidiOutputPort::acquire(const Options& options)
{
    return acquireSharedService<VirtualMidiOutputPort>([&options] { return std::make_shared<VirtualMidiOutputPort>(options); });
}

void VirtualMidiOutputPort::addUser(bool setting)
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);
    enabled = setting;
    ++users;
    if (enabled)
        setOpen(true);
}

void VirtualMidiOutputPort::removeUser()
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);
    // A call without a matching addUser closes the port and leaves the count at zero, never
    // negative.
    if (users < 1) {
        setOpen(false);
        return;
    }
    const std::int32_t before = users--;
    // With holders left, the setting is applied again, so a port whose earlier open failed gets
    // another try here.
    setOpen(before == 1 ? false : enabled);
}

void VirtualMidiOutputPort::setEnabled(bool on)
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);
    enabled = on;
    setOpen(on && users > 0);
}

bool VirtualMidiOutputPort::enabledSetting()
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);
    return enabled;
}

void VirtualMidiOutputPort::setOpen(bool wanted)
{
    const std::lock_guard<PiRecursiveMutex> lock(openMutex);  // recursive: callers hold it already
    // Under openMutex the sink pointer is the open state; the atomic flag exists for readers
    // without that lock.
    if (wanted == (sink != nullptr))
        return;
    if (!wanted) {
        close();
        return;
    }

    std::unique_ptr<midi::VirtualMidiSink> made = options.makeSink();
    if (made == nullptr || !made->open(kPortName)) {
        // exchange returns the old value, so among ports sharing the flag only the first failure
        // writes the line.
        if (options.unavailableSaid == nullptr || !options.unavailableSaid->exchange(true))
            line(kUnavailableLine);
        return;
    }
    {
        const std::lock_guard<std::mutex> queue(queueMutex);
        pending.clear();
        sendBatch.clear();
        // Reserved before the sender starts and the open flag rises, so that later push_backs fit
        // the capacity and never allocate on the audio thread.
        if (pending.capacity() < kQueueBound)
            pending.reserve(kQueueBound);
        if (sendBatch.capacity() < kQueueBound)
            sendBatch.reserve(kQueueBound);
        droppedEvents.store(0, std::memory_order_relaxed);
        // Both this and the sink must be set before the thread starts: senderLoop returns at once
        // when running is false, and it uses the sink unchecked.
        running = true;
    }
    sink = std::move(made);
    try {
        senderThread = options.startThread([this] { senderLoop(); });
    } catch (const std::system_error&) {
        // Without its sender the port cannot work: withdraw it and go on closed.
        {
            const std::lock_guard<std::mutex> queue(queueMutex);
            running = false;
        }
        sink->close();
        sink.reset();
        line(kUnavailableLine);
        return;
    }
    // Raised last, so a block that sees the flag finds the queue reserved and the sender started.
    open.store(true, std::memory_order_release);
    line(kOpenedLine);
}

void VirtualMidiOutputPort::close()
{
    // Lowered first to turn new blocks away; one already past the flag finds running false under
    // queueMutex.
    open.store(false, std::memory_order_release);
    {
        const std::lock_guard<std::mutex> queue(queueMutex);
        running = false;
        pending.clear();
    }
    queueCondition.notify_all();
    // The sender never takes openMutex, so joining under it cannot deadlock.
    if (senderThread.joinable())
        senderThread.join();
    // Only after the join, as the sender may still be sending its last batch until then.
    sink->close();
    sink.reset();
    const std::uint32_t dropped = droppedEvents.load(std::memory_order_relaxed);
    if (dropped != 0)
        line("queue bound reached \xE2\x80\x94 " + std::to_string(dropped) + " event(s) dropped");
    line(kClosedLine);
}

int VirtualMidiOutputPort::enqueueBlock(const juce::MidiBuffer& buffer, double sampleRate) noexcept
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(sampleRate > 0.0) || buffer.isEmpty() || !open.load(std::memory_order_acquire))
        return 0;
    const double now = options.nowMs();
    std::unique_lock<std::mutex> lock(queueMutex, std::try_to_lock);
    // Waiting here could stall the audio thread, so the whole block is given up and its message
    // count returned; droppedEvents does not include it.
    if (!lock.owns_lock())
        return buffer.getNumEvents();
    if (!running)
        return 0;  // closed between the flag and the lock

    bool appended = false;
    for (const juce::MidiMessageMetadata meta : buffer) {
        // An event has room for 16 bytes; longer messages, such as a long SysEx, are skipped and
        // not counted.
        if (meta.numBytes < 1 || meta.numBytes > kMaxMessageBytes)
            continue;
        // Tests the capacity because one push_back beyond it would allocate. Later messages of the
        // block are counted as dropped too.
        if (pending.size() >= pending.capacity()) {
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        QueuedMidiEvent e;
        // At 48000 Hz, offset 240 is 5 ms, so with now at 5000 the message is due at 5005.
        e.dueMs = now + meta.samplePosition * 1000.0 / sampleRate;
        e.length = meta.numBytes;
        std::memcpy(e.data.data(), meta.data, static_cast<std::size_t>(meta.numBytes));
        pending.push_back(e);
        appended = true;
    }
    // Raised before the events can reach the sender, so its "queued" line
    // always comes before its first "sent" line.
    if (appended && !everQueued.exchange(true, std::memory_order_relaxed))
        firstQueuedNotice.store(true, std::memory_order_relaxed);
    lock.unlock();
    queueCondition.notify_one();
    return 0;
}

void VirtualMidiOutputPort::senderLoop()
{
    platform::setCurrentThreadName("kv6-t08");
    std::unique_lock<std::mutex> lock(queueMutex);
    while (running) {
        if (pending.empty()) {
            queueCondition.wait(lock);
            continue;
        }
        // The queue is in arrival order, not sorted by time, so the whole of it is searched.
        double earliest = pending.front().dueMs;
        for (const QueuedMidiEvent& e : pending)
            earliest = std::min(earliest, e.dueMs);
        const double now = options.nowMs();
        if (earliest > now + kDueSlackMs) {
            // The steady clock: a step of the wall clock neither delays nor rushes MIDI.
            const double waitMs = std::min(earliest - now, kLongestWaitMs);
            // The wait releases queueMutex, and any wake-up, even a spurious one, goes back to
            // recompute the earliest time, because a new block may hold something due sooner.
            queueCondition.wait_for(lock, std::chrono::duration<double, std::milli>(waitMs));
            continue;
        }

        sendBatch.clear();
        // Splits the queue in place, keeping arrival order in both parts. With now at 100 and due
        // times 99, 103 and 100.2, the limit is 100.25: 99 and 100.2 go to the batch, and 103
        // moves to index 0.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].dueMs <= now + kDueSlackMs)
                sendBatch.push_back(pending[i]);
            else
                pending[kept++] = pending[i];
        }
        pending.resize(kept);
        // Sending happens unlocked, so a slow sink does not make the audio thread's try-lock fail.
        lock.unlock();

        if (firstQueuedNotice.exchange(false, std::memory_order_relaxed))
            line("first event queued");
        for (const QueuedMidiEvent& e : sendBatch) {
            sink->send(e.data.data(), e.length);
            if (!firstSendLogged.exchange(true, std::memory_order_relaxed)) {
                char text[64];
                std::snprintf(text, sizeof text, "first event sent (len=%d bytes=%02x %02x %02x)", e.length,
                              e.data[0], e.length > 1 ? e.data[1] : 0, e.length > 2 ? e.data[2] : 0);
                line(text);
            }
        }
        // Taken again before the loop tests running and pending, which queueMutex guards.
        lock.lock();
    }
}

void VirtualMidiOutputPort::line(const std::string& text) const
{
    std::string whole = kLinePrefix;
    whole += text;
    whole += '\n';
    options.writeLine(whole);
}

}  // namespace kv6
