#pragma once
// The real-time model worker "Kolvaren 6 Worker": it runs the kit model on a
// copy of the input resampled to 44,100 Hz and fills rings the audio thread
// reads. This holds what preparation sets up: the configured rate and block,
// the rings, the scratch vectors and the input anti-alias filter. The run loop
// and the inference come with the neural inference work.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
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
    // The stems the block render takes: six lanes and a seventh (the rest of the kit).
    static constexpr int kStemRows = 7;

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
    // Any thread but the audio thread in real time; locks.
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

    // ---- The worker's rings as the block render sees them ----
    // The ring code and its rate conversion belong to the model's own run loop;
    // the kitsense functions below make the checks the render relies on and
    // call these. Each is called on the audio thread (or an offline render's
    // thread) and must not lock or allocate.

    // Writes frames of the pair into the 44.1 kHz input ring (resampling at
    // other rates) and publishes the write; false when there is no ring or it
    // lacks room (nothing written).
    virtual bool writeInputRing(const float* left, const float* right, std::int32_t frames) noexcept;
    // The 44.1 kHz frames stem row `row` (0..6) holds; -1 when the row is absent.
    virtual std::int32_t stemRowFill(int row) const noexcept;
    // Moves frames 44.1 kHz frames of the row into the pair, deinterleaved;
    // false (nothing moved) when the row holds fewer.
    virtual bool moveStemRow(int row, float* left, float* right, std::int32_t frames) noexcept;
    // The resampling read at other rates: its states follow the worker's reset
    // generation, its block capacity and scratch bound one read, and one read
    // fills `count` rows from `first` with `frames` session-rate frames each.
    virtual void syncResamplers() noexcept;
    virtual std::int32_t resamplerBlockCapacity() const noexcept;
    virtual std::size_t resamplerScratchFloats() const noexcept;
    virtual void resampleStemRows(int first, int count, juce::AudioBuffer<float>* const* stems, std::int32_t frames) noexcept;

    // ---- The block render's flags and counters (atomics; the worker's thread
    // reads the request flags and restarts its stream) ----
    // Set with the restart request; while set no data passes either way.
    std::atomic<std::uint8_t> restartPending{0};
    std::atomic<std::int32_t> restartGeneration{0};
    // The serial of the worker's current stream: its thread moves it on each
    // time a stream begins. The standalone kit pass binds its result to it.
    std::atomic<std::uint64_t> streamSerial{0};
    // The stream restart asks the worker to clear its rings as well.
    std::atomic<std::uint8_t> clearOnRestart{0};
    // Frames still to come before the worker's output is usable after a
    // (re)start; the block render lowers it while above 0.
    std::atomic<std::int32_t> startupCountdown{0};
    // The model path's latency in 44.1 kHz samples (what the worker reports).
    std::atomic<std::int32_t> latencySamples{0};
    std::array<std::atomic<std::int32_t>, 2> underruns{};
    std::atomic<std::uint64_t> fedBlocks{0};
    std::atomic<std::uint64_t> stemReadCalls{0};  // one per stem row visited by a read

    // The worker's status text for people ("" while nothing is to say).
    // Message thread; locks stateMutex, allocates.
    std::string statusText() const;
    void setStatusText(std::string text);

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
    mutable std::mutex stateMutex;
    std::string status;  // under stateMutex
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

namespace kv6::kitsense {

// The worker's status while no model can be run.
inline constexpr const char* kModelNotInstalled = "model not installed";

namespace event {
// The worker could not start: value the state it went to; text the reason.
inline constexpr std::uint16_t workerStartFailed = 0x0262;
// Kit mode with a worker that cannot run (no separation model): its lanes stay
// silent. Once per entry into Kit mode; value the worker's state, text its status.
inline constexpr std::uint16_t kitModeSilent = 0x0265;
}  // namespace event

// The worker's ring functions the block render calls. None locks, allocates
// or waits; each may run on the audio thread.

// True when the worker runs (state 2) with no restart pending: data may pass.
bool passesData(const Rsc6& worker) noexcept;
// True when the rate is the model's own (within 1 Hz of 44,100 Hz).
bool atModelRate(double rate) noexcept;

// Writes the block's two channels (a mono block's one channel twice) into the
// input ring; true when all of it was written (also for a block of no frames).
// False when the worker does not pass data or the ring refused it; a refusal
// with countRefusals raises both underrun counters.
bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, bool countRefusals) noexcept;

// The smallest fill of the seven stem rows in session-rate frames: at another
// rate floor((F - 2) x rate / 44,100) of the 44.1 kHz fill F, 0 below 3; 0
// unless the worker passes data and every row is present.
std::int32_t ringsReady(const Rsc6& worker) noexcept;

// The 44.1 kHz frames a read of `frames` session-rate frames takes from a row:
// frames at the model rate, else ceil(frames x 44,100 / max(1, rate)) + 2.
std::int64_t modelFramesFor(double rate, std::int32_t frames) noexcept;

// Whether stem row `row` can deliver `frames` session-rate frames into the
// stereo buffer now: the worker passes data, the row exists and holds them
// (at other rates, after the resampler synchronisation, the resampler's block
// capacity and scratch hold one read and the row modelFramesFor of them).
bool stemRowCanDeliver(Rsc6& worker, int row, const juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept;

// Clears the buffer, then moves frames of stem row `row` into its two
// channels (at other rates through the resampling read); false, the buffer
// left cleared, when the worker does not pass data or the row cannot deliver.
bool readStemRow(Rsc6& worker, int row, juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept;
// readStemRow that counts the call; the buffer is cleared only when it is not
// marked clear already.
bool readStemRing(Rsc6& worker, int row, juce::AudioBuffer<float>& stem, std::int32_t frames) noexcept;

// The restart the block render asks for: restart pending set, generation
// raised, request flag set (exchange, increment, exchange), with the
// clear-on-restart byte first when clearRings holds.
void requestWorkerRestart(Rsc6& worker, bool clearRings) noexcept;

}  // namespace kv6::kitsense
