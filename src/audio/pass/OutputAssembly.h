#pragma once
// The last step of the six-lane pass: delays, ducks and ramps the six lane
// outputs into their direct outputs and the segment's output pair, adds the
// auxiliary pair and the dry crossfade, and keeps the output meters.
#include "audio/chain/GainRamp.h"
#include "audio/pass/LaneGainOps.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::render {

// A power-of-two float ring with a fixed delay.
struct AssemblyDelay {
    std::vector<float> ring;
    std::int64_t writePosition = 0;
    std::int64_t delay = 0;

    // Sized for delay + maxBlock, cleared. Message thread; allocates.
    void prepare(std::int64_t delaySamples, std::int32_t maxBlock);
    // Writes n samples, reads the n samples `delay` behind into out (may alias
    // in). Audio thread, wait-free.
    void process(const float* in, float* out, std::int32_t n) noexcept;
};

// The editor's output meter ring: one peak per window.
struct OutputMeterRing {
    static constexpr int kSlots = 4096;
    static constexpr int kScratch = 1024;
    std::array<float, kSlots> peaks{};
    std::atomic<std::int64_t> counter{0};
    std::int32_t windowLength = 512;
    std::int32_t fill = 0;
    float carried = 0.0f;
    std::array<float, kScratch> scratch{};
    std::int32_t touched = 0;
    std::int32_t segmentLength = 0;

    // Audio thread, wait-free.
    void add(const float* left, const float* right, std::int32_t n) noexcept;
};

enum class AssemblyMode : std::uint8_t { Lookahead = 0, Live = 1, Kit = 2 };

// What one segment gives the assembly. Lane outputs are scaled in place.
struct AssemblyInput {
    AssemblyMode mode = AssemblyMode::Lookahead;
    std::array<float*, kPassLanes> laneLeft{};
    std::array<float*, kPassLanes> laneRight{};
    std::array<const float*, kPassLanes> laneInputLeft{};  // for the dry-share energy
    std::array<const float*, kPassLanes> laneInputRight{};
    std::array<std::uint8_t, kPassLanes> hasKit{};
    std::array<std::uint8_t, kPassLanes> inputPresent{};
    std::array<float, kPassLanes> blend{};  // 0..1
    int focusedLane = -1;
    const float* mainLeft = nullptr;  // the dry input
    const float* mainRight = nullptr;
    const float* auxLeft = nullptr;  // optional seventh pair
    const float* auxRight = nullptr;
    const float* altLeft = nullptr;  // optional alternative pair
    const float* altRight = nullptr;
    bool kitAuxBypass = false;
    bool outputStage = false;
    double sampleRate = 48000.0;
};

struct OutputAssembly {
    LaneBlockState lanes{};
    std::array<std::array<AssemblyDelay, 2>, kPassLanes> laneDelays{};
    std::array<std::uint8_t, kPassLanes> hadKit{};
    std::array<GainRamp, kPassLanes> mixRamps{};
    std::array<GainRamp, kPassLanes> levelRamps{};
    std::array<DuckEnvelope, kPassLanes + 1> ducks{};  // the last is the link's
    AssemblyDelay dryLeft, dryRight, auxDelayLeft, auxDelayRight;
    std::vector<float> dryOutLeft, dryOutRight, auxLeft, auxRight, emptyRamp, crossGain, scratchLeft, scratchRight;
    std::vector<std::vector<float>> directLeft, directRight;  // the lanes' direct-out pairs
    // Empty-kit fade.
    std::int32_t emptyCounter = 0;
    std::int32_t fadeLength = 256;  // F
    std::uint8_t emptyStarted = 0;
    GainRamp kitFade{};
    // Dry crossfade.
    GainRamp dryCross{};
    double dryEnergy = 0.0;
    double inputEnergy = 0.0;
    float matchGain = -1.0f;  // the level match the blend was switched on with; negative: the running one
    // Output fade: type 0 none, 1 raised cosine up from s, 2 hold s then rise at the end.
    std::uint8_t fadeType = 0;
    float fadeStart = 1.0f;
    std::int32_t fadeN = 0;
    std::int32_t fadePosition = 0;
    std::int64_t fadeTotal = 0;
    std::int64_t fadeCounter = 0;
    GainRamp outputGain{};
    GainRamp altRamp{0.0f, 0.0f, 0.0f, 0};
    float altLevel = 1.0f;
    double altEnergy = 0.0;
    double auxEnergy = 0.0;
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    // Segments whose output went past full scale (the meters' clip light counts them).
    std::atomic<std::uint32_t> overs{0};
    std::int32_t segmentLength = 0;
    OutputMeterRing meterRing{};
    std::int32_t receivedHold = 0;
    std::atomic<std::uint8_t> triggerActivity{0};
    std::int32_t maxBlock = 0;

    // Sizes every buffer and delay for blocks up to maxBlock; lane delays per
    // lane. Message thread; allocates.
    void prepare(std::int32_t maxBlock, const std::array<std::int64_t, kPassLanes>& laneDelay, std::int64_t dryDelay);
};

// Assembles one segment of n samples into outLeft/outRight. Audio thread,
// wait-free.
void assembleOutputs(OutputAssembly& a, const AssemblyInput& in, float* outLeft, float* outRight, std::int32_t n) noexcept;

}  // namespace kv6::render
