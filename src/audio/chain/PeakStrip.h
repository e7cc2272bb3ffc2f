#pragma once
// Bucketed peak strips for the mixer view: per block, one peak per bucket and
// tap; finished buckets go to a history the view reads by its count.
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr int kStripBuckets = 1024;
inline constexpr int kStripHistory = 4096;

// One strip with T taps. The lane preparation sets bucketLength and clears it.
template <int T>
struct PeakStrip {
    std::array<std::array<float, kStripBuckets>, T> peaks{};
    std::array<float, T> carry{};
    std::array<std::array<float, T>, kStripHistory> history{};
    std::atomic<std::uint64_t> historyCount{0};
    std::int32_t bucketLength = 256;
    std::int32_t bucketPosition = 0;
    std::int32_t bucketCount = 1;
    std::int32_t blockFrames = 0;

    // Opens a block of n frames. Audio thread, wait-free.
    void beginBlock(std::int32_t n) noexcept;
    // Raises tap t's buckets to the pair's peaks over the block. Audio thread,
    // wait-free.
    void addPair(int t, const float* left, const float* right, std::int32_t n) noexcept;
    // Raises tap t's touched buckets to at least v. Audio thread, wait-free.
    void raiseTo(int t, float v) noexcept;
    // Raises tap `above` to the largest gain - 1 and tap `below` to the largest
    // 1 - gain of each bucket's gains. Audio thread, wait-free.
    void addGain(int above, int below, const float* gain, std::int32_t n) noexcept;
    // Appends the finished buckets and keeps the open one. Audio thread, wait-free.
    void endBlock() noexcept;
    // Clears every bucket, the carry and the history. Message thread.
    void clear() noexcept;
};

// The plain and dormant paths' scope: a peak strip and a gain strip over the
// same aligned pair.
struct ScopeFeed {
    PeakStrip<7> peaksStrip{};
    PeakStrip<6> gainStrip{};
    static constexpr int kGainTap = 3;

    // Feeds one block of the aligned pair. Audio thread, wait-free.
    void push(const float* left, const float* right, std::int32_t frames) noexcept;
};

using StagePeakStrip = PeakStrip<6>;

// The instrument path's mono signal after the post-EQ, for the mixer's
// post-trigger analyser. The lane chain appends to the ring, then publishes the
// count (release); a reader takes the count (acquire), then the slots.
struct ScopeSink {
    static constexpr int kRingLength = 16384;
    std::array<float, kRingLength> ring{};
    std::atomic<std::uint64_t> ringCount{0};

    // Appends (left + right) * 0.5 of n frames in pieces of at most 256.
    // Audio thread, wait-free.
    void append(const float* left, const float* right, std::int32_t n) noexcept;
};

extern template struct PeakStrip<6>;
extern template struct PeakStrip<7>;

}  // namespace kv6::render
