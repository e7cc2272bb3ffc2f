#pragma once
// Short stretches of audio around hits, handed to the map session so that it
// can show and compare them without reading the track again: hit captures
// (the lane's mid signal from 82 ms before a hit's reference to 207 ms after,
// from a per-lane history completed by later blocks) and tail captures (a
// detection window extended by about as much again from the detector's
// analysis input). Every buffer is sized by prepare(); a shortage drops the
// capture, never waits.
#include "audio/feed/FeedRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kCaptureLanes = 6;
inline constexpr std::int32_t kCaptureSlotsPerLane = 16;
inline constexpr std::uint32_t kCaptureRingSize = 32;
inline constexpr std::int32_t kTailWindow = 2304;
inline constexpr std::int32_t kTailExtraMax = 9984;
inline constexpr std::int32_t kRollingLength = 8192;

struct HitCaptureConfig {
    std::int32_t captureRate = 44100;  // session rate clamped to 8000..768000
    std::int32_t maxBlock = 1;
    std::int32_t rateFactor = 1;
    double preRollMs = 82.0;
    double postRollMs = 207.0;
    std::int64_t preRoll = 0;
    std::int64_t captureLength = 0;
    std::int64_t historyLength = 0;

    // The geometry for a session rate, largest block and rate factor.
    // Any thread, wait-free.
    static HitCaptureConfig make(std::int32_t sessionRate, std::int32_t maxBlock, std::int32_t rateFactor) noexcept;
};

// A published hit capture; its captureLength samples travel beside it.
struct FeedCapture {
    std::uint8_t active = 1;
    std::uint8_t lane = 0;
    std::int64_t hit = 0;
    std::int64_t reference = 0;
    std::int64_t start = 0;
    std::int32_t sampleCount = 0;
};

struct TailCapture {
    std::uint8_t lane = 0;
    std::int64_t hit = 0;
    std::uint8_t replay = 0;
    std::int32_t filled = 0;
    std::array<float, kTailWindow + kTailExtraMax> samples{};
};

class HitCaptures {
public:
    // Sizes every buffer and empties every slot and ring. Preparation (the
    // audio thread not in the feed); allocates.
    void prepare(const HitCaptureConfig& config, std::int32_t sessionRate);

    const HitCaptureConfig& config() const noexcept { return config_; }

    // Lane history and slot filling for one live block of the lane pair; a
    // replayed block, a missing channel or an oversize block clears the lane
    // instead. Audio thread, wait-free.
    void laneBlock(std::uint32_t lane, const float* left, const float* right, std::int32_t n,
                   std::int64_t blockStart, bool replay) noexcept;

    // Starts capturing around hit (reference before it); refused when the
    // history cannot hold the start. Audio thread, wait-free.
    void startHitCapture(std::uint32_t lane, std::int64_t hit, std::int64_t reference) noexcept;

    // Starts a tail capture from a 2304-sample window, continuing at analysis
    // position next. Audio thread, wait-free.
    void startTailCapture(std::int32_t lane, std::int64_t hit, const float* window, std::uint8_t replay,
                          std::int64_t next) noexcept;

    // Tail continuation and rolling capture over the lane's analysis input
    // block [end - count, end); samples null or count 0 frees the lane's tail
    // slots. Audio thread, wait-free.
    void analysisBlock(std::int32_t lane, const float* samples, std::int64_t count, std::int64_t end,
                       bool replay) noexcept;

    // Frees the lane's slots and history, tail slots and rolling capture (an
    // inactive lane). Audio thread, wait-free.
    void clearLane(std::uint32_t lane) noexcept;

    // Takes the oldest published hit capture; out receives sampleCount samples
    // (room for config().captureLength), or nothing when null. The ring's one
    // consumer: in the product the audio thread's hand-over to the map rings
    // after each pass. Wait-free.
    bool popCapture(FeedCapture& record, float* out) noexcept;

    // Takes the oldest completed tail capture. Message thread, wait-free.
    bool popTail(TailCapture& out) noexcept;

    // Empties the rings. Only while the audio thread is not in the feed.
    // Any thread, wait-free.
    void resetRings() noexcept;

    std::atomic<std::uint64_t> droppedCaptures{0};

private:
    struct Slot {
        bool active = false;
        std::int64_t hit = 0;
        std::int64_t reference = 0;
        std::int64_t start = 0;
        std::int64_t filled = 0;
    };
    struct LaneHistory {
        bool valid = false;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::array<Slot, kCaptureSlotsPerLane> slots{};
    };
    struct TailSlot {
        bool active = false;
        std::int32_t target = 0;
        std::int64_t next = 0;
    };
    struct Rolling {
        std::int64_t end = -1;
        std::int64_t filled = 0;
        std::uint8_t replay = 0;
    };

    float* history(std::uint32_t lane) noexcept { return history_.data() + lane * config_.historyLength; }
    float* slotSamples(std::uint32_t lane, std::size_t slot) noexcept {
        return slotSamples_.data() + (lane * kCaptureSlotsPerLane + slot) * config_.captureLength;
    }
    void freeSlots(std::uint32_t lane) noexcept;
    void publish(std::uint32_t lane, std::size_t slot) noexcept;
    void publishTail(std::size_t lane, std::size_t slot) noexcept;

    HitCaptureConfig config_{};
    std::int32_t tailBaseRate_ = 44100;
    std::vector<float> history_;
    std::vector<float> slotSamples_;
    std::vector<float> scratch_;
    std::array<LaneHistory, kCaptureLanes> lanes_{};

    std::array<FeedCapture, kCaptureRingSize> captureRecords_{};
    std::vector<float> captureBlocks_;
    std::atomic<std::uint32_t> captureWrite_{0};
    std::atomic<std::uint32_t> captureRead_{0};

    std::unique_ptr<std::array<std::array<TailCapture, 2>, kCaptureLanes>> tails_;
    std::array<std::array<TailSlot, 2>, kCaptureLanes> tailSlots_{};
    std::vector<float> rolling_;  // kCaptureLanes x kRollingLength
    std::array<Rolling, kCaptureLanes> rollingState_{};
    FeedStore<TailCapture> tailRing_;
};

}  // namespace kv6::render
