#pragma once
// The mixer's scope feed: the sink the backend's drain writes lane values,
// scope samples and master values into, and the history rings the strips and
// the master strip read while painting. Message thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv6::ui::mix {

inline constexpr int kMixLanes = 6;
inline constexpr int kValueRingLength = 8192;
inline constexpr int kTapLength = 8192;
inline constexpr int kTapWindow = 4096;
inline constexpr int kSpectrumBins = 2048;
inline constexpr int kLevelHistory = 110;
inline constexpr float kSpectrumFloorDb = -140.0f;

class LaneScopeSink {
public:
    virtual ~LaneScopeSink() = default;
    // Message thread, no allocation (the feed's own implementation).
    virtual void pushValuesA(int lane, float v1, float v2, float v3, float v4, float v5, float v6) = 0;
    virtual void pushValuesB(int lane, float v1, float v2, float v3, float v4, float v5, float v6) = 0;
    virtual void pushScopeA(int lane, const float* samples, std::size_t count) = 0;
    virtual void pushScopeB(int lane, const float* samples, std::size_t count) = 0;
    virtual void pushMaster(float value) = 0;
    // Blocks of the same: n rows of six values, n master values. A sink that takes
    // them whole spares the drain one call per record; these forward row by row.
    // Message thread, no allocation.
    virtual void pushValueRowsA(int lane, const float* rows, std::size_t n);
    virtual void pushValueRowsB(int lane, const float* rows, std::size_t n);
    virtual void pushMasterBlock(const float* values, std::size_t n);
};

struct ValueRing {
    // Written through push and pushStrided only: slots at and past the count stay zero.
    std::array<float, kValueRingLength> data{};
    std::uint64_t count = 0;
    std::uint64_t changeIndex = 0;
    bool changed = false;

    // Stores max(x, 0) (NaN stays NaN), noting a change from the newest value.
    // Message thread, no allocation.
    void push(float x) noexcept;
    // As push for in[0], in[stride], ... in[(n - 1) * stride], in one pass. Message
    // thread, no allocation.
    void pushStrided(const float* in, std::size_t stride, std::size_t n) noexcept;
    // The newest value, 0 when empty. Message thread.
    float newest() const noexcept;
};

// The input of one spectrum analyser.
struct ScopeTap {
    std::array<float, kTapLength> samples{};
    std::uint64_t count = 0;
    std::uint64_t generation = 0;
    std::array<float, kTapWindow> window{};
    std::array<float, kTapLength> work{};
    std::array<float, kSpectrumBins> spectrumDb{};
    double sampleRate = 44100.0;
    bool dirty = true;
    int analysedTick = -1;

    // Appends n samples (only the last 8192 of a longer block stay) and sets
    // dirty, also for n 0. Message thread, no allocation.
    void push(const float* in, std::size_t n) noexcept;
};

// One lane's rings: [0,1,2,6,7,8] the pre-trigger series, [3,4,5,9,10,11] the
// post-trigger ones; tap A after the pre-EQ, tap B after the post-EQ.
struct LaneScope {
    std::array<ValueRing, 12> rings{};
    ScopeTap tapA{};
    ScopeTap tapB{};
};

class MixVizFeed final : public LaneScopeSink {
public:
    // Everything zero, each tap's Hann window made, spectra at -140.
    // Message thread; allocates (the six lanes, one block) unless it takes the block
    // of a feed gone before; locks a mutex.
    MixVizFeed();
    // Leaves its lanes block to the next feed when none is kept yet. Message thread;
    // locks a mutex.
    ~MixVizFeed() override;

    std::array<std::array<float, kLevelHistory>, kMixLanes> levelHistory{};
    float masterLevel = 0.0f;
    // The master went past 0 dBFS since the clip light was last cleared (a click on it),
    // and the backend's count of overs that set it.
    bool masterClipped = false;
    std::uint32_t masterOversSeen = 0;
    std::unique_ptr<LaneScope[]> lanes;
    ValueRing master{};
    double rate = 1000.0;
    double sampleRate = 44100.0;
    int ticks = 0;

    // Lanes are clamped to 0..5. Message thread, no allocation.
    void pushValuesA(int lane, float v1, float v2, float v3, float v4, float v5, float v6) override;
    void pushValuesB(int lane, float v1, float v2, float v3, float v4, float v5, float v6) override;
    void pushScopeA(int lane, const float* samples, std::size_t count) override;
    void pushScopeB(int lane, const float* samples, std::size_t count) override;
    void pushMaster(float value) override;
    void pushValueRowsA(int lane, const float* rows, std::size_t n) override;
    void pushValueRowsB(int lane, const float* rows, std::size_t n) override;
    void pushMasterBlock(const float* values, std::size_t n) override;

    // Empties the histories, rings and taps; each tap's generation rises by one;
    // windows, work areas and sample rates stay. Message thread, no allocation.
    void clear() noexcept;

    // A lane's record (lane clamped). Message thread.
    LaneScope& lane(int index) noexcept;
    const LaneScope& lane(int index) const noexcept;
};

// The lane index 0..5 of any int. Any thread.
constexpr int clampLane(int lane) noexcept { return lane < 0 ? 0 : (lane > 5 ? 5 : lane); }

}  // namespace kv6::ui::mix
