// The virtual MIDI output: the audio thread's hand-over of a block against the
// block's own period, with the allocations it makes counted, and how late the
// sender thread delivers messages after their due time.
#include "midi/VirtualMidiOutputPort.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Allocations of this process, counted in operator new (the hand-over must make none).
std::atomic<std::int64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// GCC's known false report: it pairs these free() calls with operator new, not seeing
// that the operator new above is itself malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlockFrames = 64;
constexpr double kBlockNs = kBlockFrames / kRate * 1e9;

class NullSink final : public kv6::midi::VirtualMidiSink {
public:
    bool open(const std::string&) override { return true; }
    void send(const std::uint8_t*, int) override {}
    void close() override {}
};

// 64 note messages over a 64-frame block at 48 kHz, each queued and then
// cleared again in batches of 16 blocks (the queue holds 1024). The clock
// stands still, so the sender never takes them meanwhile.
void enqueueBlock64(benchmark::State& state)
{
    kv6::VirtualMidiOutputPort::Options o;
    o.makeSink = [] { return std::make_unique<NullSink>(); };
    o.nowMs = [] { return 0.0; };
    o.writeLine = [](const std::string&) {};
    kv6::VirtualMidiOutputPort port(o);
    port.addUser(true);
    juce::MidiBuffer block;
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(i), 100};
        block.addEvent(on, 3, 1000 + i);  // due later than any wait of the benchmark
    }
    double totalNs = 0.0;
    std::int64_t calls = 0;
    std::int64_t made = 0;
    for (auto _ : state) {
        const std::int64_t before = allocations.load();
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < 16; ++b)
            benchmark::DoNotOptimize(port.enqueueBlock(block, kRate));
        const auto end = std::chrono::steady_clock::now();
        made += allocations.load() - before;
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        totalNs += ns;
        calls += 16;
        state.SetIterationTime(ns * 1e-9);
        const std::lock_guard<std::mutex> lock(port.queueMutex);
        port.pending.clear();
    }
    state.counters["ns_per_block"] = totalNs / static_cast<double>(calls);
    state.counters["block_share_pct"] = totalNs / static_cast<double>(calls) / kBlockNs * 100.0;
    state.counters["allocations"] = static_cast<double>(made);
    state.counters["lost_or_dropped"] = static_cast<double>(port.droppedEvents.load());
    port.removeUser();
}
BENCHMARK(enqueueBlock64)->UseManualTime();

// How late each message leaves after its due time: 8 messages over a 64-frame
// block, each iteration waiting until all 8 were sent.
struct Lateness {
    std::mutex mutex;
    std::condition_variable sent;
    std::vector<double> sendMs;
};

class TimingSink final : public kv6::midi::VirtualMidiSink {
public:
    explicit TimingSink(Lateness& l) : record(l) {}
    bool open(const std::string&) override { return true; }
    void send(const std::uint8_t*, int) override
    {
        const double now = kv6::platform::millisecondCounterHiRes();
        {
            const std::lock_guard<std::mutex> lock(record.mutex);
            record.sendMs.push_back(now);
        }
        record.sent.notify_one();
    }
    void close() override {}

private:
    Lateness& record;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void senderLateness(benchmark::State& state)
{
    Lateness lateness;
    std::atomic<double> handedMs{0.0};
    kv6::VirtualMidiOutputPort::Options o;
    o.makeSink = [&lateness] { return std::make_unique<TimingSink>(lateness); };
    o.nowMs = [&handedMs] {
        const double now = kv6::platform::millisecondCounterHiRes();
        handedMs.store(now);
        return now;
    };
    o.writeLine = [](const std::string&) {};
    kv6::VirtualMidiOutputPort port(o);
    port.addUser(true);
    juce::MidiBuffer block;
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(i), 100};
        block.addEvent(on, 3, i * 8);
    }
    std::vector<double> lateMs;
    lateMs.reserve(8 * 4096);
    for (auto _ : state) {
        {
            const std::lock_guard<std::mutex> lock(lateness.mutex);
            lateness.sendMs.clear();
        }
        port.enqueueBlock(block, kRate);
        const double handed = handedMs.load();
        std::unique_lock<std::mutex> lock(lateness.mutex);
        lateness.sent.wait(lock, [&] { return lateness.sendMs.size() >= 8; });
        for (std::size_t i = 0; i < 8; ++i)
            lateMs.push_back(lateness.sendMs[i] - (handed + static_cast<double>(i * 8) * 1000.0 / kRate));
    }
    state.counters["late_p50_us"] = percentile(lateMs, 0.5) * 1000.0;
    state.counters["late_p99_us"] = percentile(lateMs, 0.99) * 1000.0;
    port.removeUser();
}
BENCHMARK(senderLateness)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
