#pragma once
// The real-time model worker "Kolvaren 6 Worker": it runs the kit model on a
// copy of the input resampled to 44,100 Hz and fills rings the audio thread
// reads. This holds what preparation sets up: the configured rate and block,
// the rings, the scratch vectors and the input anti-alias filter. The run loop
// and the inference come with the neural inference work.
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kv6::kitsense {

// Zeroed float memory for the worker's rings: an anonymous mapping from 16,384
// floats on (pages cost nothing until touched), a heap block below.
class RingMemory {
public:
    static constexpr std::size_t kMappedFrom = 16384;

    RingMemory() = default;
    ~RingMemory() { release(); }
    RingMemory(const RingMemory&) = delete;
    RingMemory& operator=(const RingMemory&) = delete;

    // Frees the old memory, then takes count zeroed floats (none for 0).
    // Throws std::bad_alloc when the memory cannot be had; empty then.
    void reset(std::size_t count);
    void release() noexcept;

    float* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool mapped() const noexcept { return mapped_; }

private:
    float* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

// The filter order and taps of the worker's input anti-alias filter for a
// rate: none up to 44,101 Hz; above, a Kaiser-windowed (beta 7.5) low-pass at
// 20 kHz of order max(31, ceil(rate / 500)) with (order | 1) taps, normalised
// to a sum of 1.
struct AntiAliasFilter {
    std::int32_t order = 0;
    std::vector<float> taps;
};
AntiAliasFilter designAntiAliasFilter(double rate);

// I0, the modified Bessel function of order 0, as a power series of at most
// 31 terms that stops at the first term below 1e-15 of the running sum.
double besselI0(double x) noexcept;

}  // namespace kv6::kitsense

class Rsc6 : public juce::Thread {
public:
    enum State : std::int32_t { Idle = 0, Starting = 1, Running = 2, Failed = 3 };

    static constexpr double kModelRate = 44100.0;
    static constexpr std::int32_t kInitialCapacity = 176400;  // 4 s at 44.1 kHz
    static constexpr int kOutputRings = 6;

    // Named "Kolvaren 6 Worker", with the values of a new worker; no rings yet
    // and no thread running.
    Rsc6();
    // Stops the thread however long that takes, then wipes the model bytes and
    // frees the rings.
    ~Rsc6() override;

    // One input ring and six output rings of twice the capacity, and a staging
    // buffer of the capacity; records the capacity. Throws std::bad_alloc.
    void allocateRings(std::int32_t capacity);

    // The reconfiguration for a block size and rate: the configured block, the
    // scratch vectors, the anti-alias filter and its two states. A rate not
    // above 1 Hz sizes as 44.1 kHz. The caller holds configMutex. Throws
    // std::bad_alloc.
    void configure(std::int32_t block, double rate);

    // The model path's latency in samples at a rate and block, with the
    // filter order and hop it uses.
    static std::int64_t latency(double rate, std::int32_t block, std::int32_t filterOrder, std::int32_t hop) noexcept;
    std::int64_t latencyFor(double rate, std::int32_t block) const noexcept
    {
        return latency(rate, block, filterOrder, geometry[2]);
    }
    // The ring capacity a rate and block need: at least 4 s at 44.1 kHz.
    static std::int32_t ringCapacityFor(double rate, std::int32_t block) noexcept;

    // The wake handshake: under the wake mutex set the flag and wake every waiter.
    void wake();
    // Asks the thread to end, wakes it and waits up to timeoutMs; true when no
    // thread runs afterwards.
    bool stopWithin(int timeoutMs);

    void run() override;

    // The overrun escalation step, called every 2000 ms or more by the poll:
    // takes and clears the overrun count (returned as taken; nothing more
    // happens when it is not above 0), adds it to the window sum and, once the
    // 5000 ms window has passed, restarts the window and follows the streak of
    // windows under high load (smoothed load 1000 or more). Two such windows
    // within 12000 ms of each other raise the escalation flag and counter once.
    // Message thread; no lock, no allocation.
    int takeOverruns();

    // Moves the in-memory model bytes out under configMutex and stateMutex,
    // only while the worker runs (state 2); the worker keeps an empty vector.
    // True when bytes were taken. Message thread; locks.
    bool takeModelBytes(std::vector<std::uint8_t>& out);

    // ---- What preparation and the poll read and write ----
    std::atomic<std::int32_t> state{Idle};
    std::atomic<double> rate{kModelRate};
    std::atomic<std::int32_t> block{512};
    std::int32_t ringCapacity = 0;
    std::int32_t pendingCapacity = 0;
    std::array<std::int32_t, 6> geometry{16, 1, 1024, 1024, 35, 140};  // [2] is the hop H
    std::int32_t filterOrder = 0;  // E; 0 when no filter is used
    std::int32_t configuredBlock = 0;
    std::atomic<bool> active{false};
    std::atomic<bool> restartRequested{false};

    std::mutex wakeMutex;
    std::atomic<bool> wakeFlag{false};
    std::condition_variable wakeCondition;

    std::recursive_mutex configMutex;
    std::atomic<std::int32_t> configCounter{1};
    std::uint8_t configPending = 0;

    // Reconfigured by configure().
    std::vector<std::vector<float>> scratch;
    std::vector<float> taps;
    std::array<std::vector<float>, 2> filterStates;

    std::array<kv6::kitsense::RingMemory, 1 + kOutputRings> rings;
    kv6::kitsense::RingMemory staging;
    std::vector<std::uint8_t> modelBytes;  // under configMutex, then stateMutex
    std::mutex stateMutex;
    std::atomic<std::uint64_t> modelId{0};   // the id of modelBytes' model

    // Overruns of the worker's deadline and the load it measures; the worker
    // writes these, takeOverruns reads them.
    std::atomic<std::int32_t> overruns{0};
    std::atomic<float> smoothedLoad{0.0f};  // 1000 is full load
    std::atomic<std::int32_t> loadMeasurements{0};
    std::atomic<bool> escalation{false};
    std::atomic<std::uint32_t> escalationCounter{0};
    // takeOverruns' window, owned by the message thread.
    std::int64_t overrunWindowSum = 0;
    std::uint32_t overrunWindowStart = 0;
    std::int32_t overrunStreak = 0;
    std::uint32_t lastStreakMs = 0;
    // The millisecond counter takeOverruns reads (juce::Time::getMillisecondCounter);
    // tests step their own.
    std::function<std::uint32_t()> millisecondClock;
};
