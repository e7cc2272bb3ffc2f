#pragma once
// Zero-latency partitioned convolution of a stereo signal with a stereo IR of
// up to several seconds, with a bounded amount of work per 64 samples.
//
// The IR is cut into four segments, each convolved its own way and summed:
//   head     samples 0..63      a direct 64-tap FIR per sample
//   stage 0  samples 64..511    uniform partitions of 64 in 128-point FFTs
//   stage 1  samples 512..4095  uniform partitions of 512 in 1024-point FFTs
//   stage 2  samples 4096..     uniform partitions of 4096 in 8192-point FFTs
// Each stage starts at an IR offset equal to its own partition size, so the
// block a stage computes at one of its boundaries is exactly what the next P
// output samples need: no latency. A stage's partitions beyond the first are
// multiplied in a few at a time (two to a pass over the accumulator) on the
// 64-sample ticks of its block.
//
// Four IR slots: the IR preparation writes a prepared IR into a spare slot,
// off the audio thread, and asks for it through requestedSlot; the audio thread
// switches to it at a tick with a 64-sample head fade and a one-block fade per
// stage. Spectra and histories are reserved when the engine is set up and
// committed by the IR preparation as IRs need them, never on the audio thread.
#include "analysis/dsp/RealFft.h"
#include "runtime/AlignedFloats.h"
#include "audio/sources/FloatBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr int kConvolverStages = 3;
inline constexpr int kConvolverChannels = 2;
inline constexpr int kIrSlots = 4;
inline constexpr int kHeadTaps = 64;
inline constexpr int kConvolverTick = 64;
inline constexpr int kInputRingFloats = 8192;
inline constexpr std::array<std::int32_t, kConvolverStages> kPartitionSizes{64, 512, 4096};
inline constexpr std::array<std::uint32_t, kConvolverStages> kFftOrders{7, 10, 13};
inline constexpr std::array<std::int32_t, kConvolverStages> kStageBins{65, 513, 4097};

using StageCounts = std::array<std::int32_t, kConvolverStages>;

// Partition capacity of each stage for a longest IR of maxIrLength samples:
// with cap = max(maxIrLength, 64), (min(cap, 512) - 1) / 64, (min(cap, 4096) - 1)
// / 512 and (cap - 1) / 4096; 1 for a stage cap does not reach. Any thread, wait-free.
StageCounts stageCapacities(std::int64_t maxIrLength) noexcept;

// Partitions an IR of irLength samples has in each stage, limited to the
// capacities; 0 in a stage it does not reach. Any thread, wait-free.
StageCounts stagePartitions(std::int64_t irLength, const StageCounts& capacity) noexcept;

// One prepared IR.
struct IrSlot {
    struct Channel {
        alignas(64) std::array<float, kHeadTaps> headTaps{};  // IR samples 63 down to 0
        // Per stage, partition j's spectrum at j * bins: real and imaginary parts,
        // times 1 / (2P), the inverse transform's scale.
        std::array<FloatBlock, kConvolverStages> spectraRe{};
        std::array<FloatBlock, kConvolverStages> spectraIm{};
    };
    std::array<Channel, kConvolverChannels> channels{};
    StageCounts partitions{};
    std::int32_t irLength = 0;  // 0: an empty IR
    std::uint8_t finiteHead = 1;  // every head tap is finite: silence in gives exact zeros out
};

// One channel's running state of one stage.
struct ConvolverStage {
    FloatBlock historyRe;  // spectra of past input blocks, addressed through the history map
    FloatBlock historyIm;
    std::vector<std::uint8_t> silent;  // per logical history position: the block was all zeros
    std::int32_t writePos = 0;         // logical position of the newest block
    rt::AlignedFloats accRe, accIm;        // accumulator A: the IR in use
    rt::AlignedFloats fadeRe, fadeIm;      // accumulator B: the pending IR while fading
    std::uint8_t accUsed = 0;
    std::uint8_t fadeUsed = 0;
    std::int32_t nextPartition = 1;
    // While the output goes unread: a boundary's products and inverse transform
    // are owed (the output ring is behind), partitions are owed to accumulator A.
    std::uint8_t ringOwed = 0;
    std::uint8_t accOwed = 0;
    std::uint8_t fading = 0;
    std::uint8_t switchRequested = 0;
    std::uint8_t switched = 0;
    rt::AlignedFloats outputRing;  // 2P: the last inverse transform, its second half read at position mod P
    rt::AlignedFloats time;        // 2P: the forward transform's input when the input ring wraps
    rt::AlignedFloats timeB;       // 2P: the one of accumulator B
};

struct ConvolverChannel {
    rt::AlignedFloats inputRing;  // 8192 past inputs
    std::uint64_t inputIndex = 0;
    // inputIndex just after the newest input that was not zero; 0 while there
    // was none. The last m inputs are silent when loudEnd + m <= inputIndex.
    std::uint64_t loudEnd = 0;
    // A tick that starts the ring: the ring's last 64 inputs, then the tick's
    // own so far, so that the head FIR of any sample of the tick reads 64
    // consecutive values. Other ticks read the ring in place.
    alignas(64) std::array<float, 2 * kHeadTaps> headWindow{};
    std::array<ConvolverStage, kConvolverStages> stages{};
};

struct PartitionedConvolver {
    std::int64_t maxIrLength = 0;
    StageCounts capacity{1, 1, 1};
    std::array<IrSlot, kIrSlots> slots{};
    // Written by the audio thread, read by the IR preparation to find a spare slot.
    std::atomic<std::int32_t> currentSlot{0};
    std::atomic<std::int32_t> pendingSlot{-1};
    // Written by the IR preparation (release), read by the audio thread (acquire).
    std::atomic<std::int32_t> requestedSlot{0};
    std::array<std::atomic<std::int32_t>, kConvolverStages> requiredLengths{};
    StageCounts historyLengths{};
    std::array<std::vector<std::int32_t>, kConvolverStages> historyMaps{};  // logical -> physical
    std::uint64_t position = 0;
    std::uint64_t startPhase = 0;  // a multiple of 64 below 4096
    std::int32_t headFadeLeft = 0;
    std::uint8_t headSwitched = 0;
    std::array<ConvolverChannel, kConvolverChannels> channels{};
    std::array<dsp::RealFft, kConvolverStages> fft{};
    std::array<rt::AlignedFloats, kConvolverStages> scratch{};  // 2P + 2: the audio thread's transform scratch
    std::uint64_t transforms = 0;  // FFTs run on the audio thread (statistics)
    // Set by the caller before process(): nothing reads the outputs of the call.
    // While no IR switch runs, the stages then keep only their input spectra;
    // the products and inverse transforms they owe are made up, in the order the
    // full work makes them, before an output is read or a switch starts, so the
    // outputs are the same bytes as without it.
    std::uint8_t outputUnread = 0;
    std::uint8_t idling = 0;  // this tick's stage work is owed, not done
    std::uint8_t owed = 0;    // some stage owes work

    // Sizes everything for IRs of up to maxIrLength samples (negative counts as
    // 0) and a start phase (taken modulo 4096, down to a multiple of 64): FFT
    // set-ups, the four slots' spectrum regions and the histories (reserved,
    // nothing committed), the channel buffers; every slot empty, slot 0 current
    // and requested; then clear(). Message thread; locks (the FFT planner),
    // allocates. Only while neither the audio thread nor an IR preparation uses
    // the engine. Throws std::bad_alloc.
    void prepare(std::int64_t longestIr, std::int32_t phase);

    // Resets every running state and moves straight to the requested slot.
    // Audio thread, wait-free.
    void clear() noexcept;

    // Runs n samples of both channels (the switch tests at the 64-sample ticks,
    // the stages' block work) into the two outputs; any n. Audio thread, wait-free.
    void process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept;

    // The steps process() is made of; count never crosses a 64-sample tick.
    // Audio thread, wait-free.
    void runSamples(int channel, const float* in, std::int32_t count, float* out) noexcept;
    void finishBlock(int channel, int stage) noexcept;
    void accumulatePartitions(int channel, int stage, bool finish) noexcept;
    void inverseTransform(int stage, float* re, float* im, bool used, float* destination) noexcept;
    void growHistory() noexcept;
    void switchTest() noexcept;
    void completionTest() noexcept;
    // Makes up the owed work: each owing stage's output ring from its last
    // boundary, then accumulator A's partitions so far. Audio thread, wait-free.
    void catchUp() noexcept;
    // A tick's start: catch up before a switch can start, the switch test, then
    // whether this tick's stage work may be owed. Audio thread, wait-free.
    void tickStart() noexcept;
    // outputUnread, no switch running, and every partition's block kept. Audio thread, wait-free.
    bool idleAllowed() const noexcept;

    // The lowest slot that is neither current, pending nor requested. Any
    // thread, wait-free; meaningful while the caller is the only writer of requestedSlot.
    int spareSlot() const noexcept;

    // Writes an IR of `length` samples per channel into a spare slot: commits
    // the history for the partitions it needs and raises requiredLengths,
    // commits the slot's spectra, writes the head taps and every partition's
    // spectrum and sets irLength; requestedSlot is left to the caller. Null
    // channels or length 0 write an empty IR. False, with the slot left empty,
    // when memory cannot be committed. Any thread, allocates; never the audio
    // thread, and one caller at a time.
    bool loadSlot(int slot, const float* left, const float* right, std::int32_t length);
};

}  // namespace kv6::render
