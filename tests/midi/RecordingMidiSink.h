#pragma once
// A virtual MIDI port made of test parts: a sink that records what is sent
// (with the clock reading at the send), a clock the test sets, and the
// port's lines collected instead of written to standard error.
#include "midi/VirtualMidiOutputPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::test {

struct SentMidi {
    std::vector<std::uint8_t> bytes;
    double atMs = 0.0;
};

// Everything the test parts saw; shared by the port's sinks and the test.
struct MidiPortRecord {
    std::atomic<double> clockMs{1000.0};
    std::atomic<bool> refuseOpen{false};
    std::atomic<bool> keepSent{true};  // off: sends are only counted
    std::atomic<std::uint64_t> sendCount{0};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentMidi> sent;
    std::vector<std::string> lines;
    int opens = 0;
    int closes = 0;
    int sinksMade = 0;

    std::vector<SentMidi> sentNow()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::vector<std::string> linesNow()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Waits (up to a generous bound, for loaded machines) until `count`
    // messages were sent; true when they were.
    bool waitForSent(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= count; });
    }
};

class RecordingMidiSink final : public midi::VirtualMidiSink {
public:
    explicit RecordingMidiSink(std::shared_ptr<MidiPortRecord> r) : record(std::move(r)) {}

    bool open(const std::string& name) override
    {
        const std::lock_guard<std::mutex> lock(record->mutex);
        if (record->refuseOpen.load() || name != "KOLVAREN 6")
            return false;
        ++record->opens;
        return true;
    }
    void send(const std::uint8_t* bytes, int length) override
    {
        record->sendCount.fetch_add(1);
        if (!record->keepSent.load())
            return;
        SentMidi m{std::vector<std::uint8_t>(bytes, bytes + length), record->clockMs.load()};
        {
            const std::lock_guard<std::mutex> lock(record->mutex);
            record->sent.push_back(std::move(m));
        }
        record->changed.notify_all();
    }
    void close() override
    {
        const std::lock_guard<std::mutex> lock(record->mutex);
        ++record->closes;
    }

private:
    std::shared_ptr<MidiPortRecord> record;
};

inline VirtualMidiOutputPort::Options recordingPortOptions(const std::shared_ptr<MidiPortRecord>& record)
{
    VirtualMidiOutputPort::Options o;
    o.makeSink = [record] {
        {
            const std::lock_guard<std::mutex> lock(record->mutex);
            ++record->sinksMade;
        }
        return std::make_unique<RecordingMidiSink>(record);
    };
    o.nowMs = [record] { return record->clockMs.load(); };
    o.writeLine = [record](const std::string& text) {
        const std::lock_guard<std::mutex> lock(record->mutex);
        record->lines.push_back(text);
    };
    return o;
}

}  // namespace kv6::test
