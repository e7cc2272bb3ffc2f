#pragma once
// The processor's whole-track map session. The session itself (analysis
// passes, hit lists, jobs) comes with the track map work; this holds the
// fields the processor shell sets and reads, and the process-wide map cache.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::map {

// Per lane, the ranges still to analyse: [start, end) in samples.
struct LaneRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
using LaneRanges = std::array<std::vector<LaneRange>, 6>;

// Each lane's list becomes one range over the whole length; a length of zero
// or less means unbounded.
void resetLaneRanges(LaneRanges& ranges, std::int64_t length);

class MapSession {
public:
    // The process-wide map cache: cached analysis results of every session,
    // capped at 64 MiB, with one owner id per processor.
    struct Fkp6 {
        struct Entry {
            std::uint64_t owner = 0;
            std::shared_ptr<const void> result;
            std::uint64_t bytes = 0;
        };

        std::mutex lock;
        std::vector<Entry> entries;
        std::map<std::uint64_t, std::uint64_t> dropCounts;
        std::uint64_t byteCap = 67108864;
        std::uint64_t bytesInUse = 0;
        std::uint64_t counter = 0;
        std::uint64_t lastOwnerId = 0;

        // Registers a new owner (count 0) and returns its id: 1, 2, ...
        std::uint64_t registerOwner();
    };

    std::int32_t sampleRate = 44100;
    std::uint8_t prepared = 0;
    std::function<void(const std::string&)> analysisLogSink;
    LaneRanges analysisRanges;
    LaneRanges pendingRanges;
};

}  // namespace kv6::map
