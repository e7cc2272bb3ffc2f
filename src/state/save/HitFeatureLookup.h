#pragma once
// Looking a hit's feature record up in the map session's analysis work: a job
// still queued or running, or the finished records it left. The hit editor's
// session backend asks the same question.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kv6::map {

inline constexpr std::size_t kHitFeatureCount = 1726;

struct FeatureJobKey {
    std::int32_t lane = 0;
    std::int64_t frame = 0;
    std::uint64_t generation = 0;
    bool operator==(const FeatureJobKey&) const = default;
};

struct FinishedFeatureRecord {
    FeatureJobKey key;
    bool carriesFeatures = true;  // the kind of record that carries features
    bool usable = false;          // its feature block is complete
    std::uint8_t secondFlag = 0;
    std::uint64_t stamp = 0;
    std::vector<float> features;  // kHitFeatureCount values when usable
};

// What the lookup reads, guarded by its mutex.
struct FeatureQueue {
    std::mutex mutex;
    std::optional<FeatureJobKey> running;
    std::vector<FeatureJobKey> queued;
    std::vector<FinishedFeatureRecord> finished;
};

enum class FeatureLookupCode : int {
    unknown = 0,    // no features known for the hit
    pending = 1,    // queued or being analysed
    found = 2,      // a finished record's features were copied
    noFeatures = 3, // a finished record without features, its second flag clear
};

struct FeatureLookup {
    FeatureLookupCode code = FeatureLookupCode::unknown;
    std::int64_t frame = 0;
};

// Copies the newest (highest stamp) usable record's 1,726 features into out and
// its stamp into stamp. A lane above 5 or a capacity below 1,726 answers unknown
// without reading. Any thread, locks (the queue's mutex).
FeatureLookup findHitFeatures(FeatureQueue& queue, int lane, std::int64_t frame, std::uint64_t generation, float* out,
                              std::size_t capacity, std::uint64_t* stamp);

}  // namespace kv6::map
