#pragma once
// One hit as every stage after detection sees it, and the two containers it
// travels in. The record is copied whole between the current record, the
// queues, the hit log and the output list, so its size is fixed.
#include <cstdint>

namespace kv6::detect {

// The sample choice a hit carries (1-based sample, 0 none).
struct HitSampleChoice {
    std::int32_t hand = 0;
    std::int32_t row = 0;
    std::int32_t cellPosition = 0;
    std::int32_t sample = 0;
    std::uint8_t withinWindow = 0;
};

// The window analysis's result block, copied unchanged into the hit. Producers
// without an analysis write it as zeros except the scale factor.
struct HitAnalysisBlock {
    std::int32_t offset = 0;
    float fraction = 0.0f;
    float score = 0.0f;
    std::uint32_t rejected = 0;
    float scale = 1.0f;
    std::int32_t alignTerm = 0;
    std::uint8_t flags[2] = {0, 0};
    std::uint8_t spare[2] = {0, 0};
    std::int32_t reserved[8] = {};
};

enum class HitSource : std::uint8_t {
    DetectorA = 0,
    External = 1,
    MapPlayback = 2,
    DetectorB = 3,
    ScoredWindow = 4,
    LaneEvent = 5,
};

struct HitRecord {
    std::int64_t hitPosition = -1;
    std::int64_t soundPosition = -1;
    std::int64_t scheduledPosition = -1;
    float level = 0.0f;
    float levelClamped = 0.0f;
    HitSampleChoice sampleChoice{};
    std::int32_t alignOffset = 0;  // alignResult: integer part
    float alignFraction = 0.0f;    // alignResult: sub-sample offset in samples
    float alignScore = 0.0f;
    std::uint8_t alignFlag = 0;
    HitAnalysisBlock analysisBlock{};
    std::int32_t blockOffset = 0;
    std::int32_t alignTerm = 0;
    std::int32_t extraDelay = 0;
    std::uint8_t blockFlags[2] = {0, 0};
    std::uint8_t reserved0 = 0;
    std::uint8_t keepPolarity = 0;
    std::uint8_t editChoice = 0;
    std::int64_t hostPosition = -1;
    std::uint8_t sourceKind = 0;
    std::uint32_t mapValue = 0;
    std::int64_t mapFrame = -1;
    // Lane events: the frames from the voice's start to where the hit's note
    // goes out (its attack); 0 from every other producer.
    std::int32_t noteLead = 0;
    std::int32_t editValue = 0;
    float articulationLevel = -1.0f;
    float secondArticulationLevel = -1.0f;
    std::int64_t onsetPosition = -1;
    std::uint16_t selectedLayer = 0;
    std::int8_t articulationClass = -1;
    std::uint8_t voiceLayer = 255;
    std::int32_t lateBy = 0;
    std::uint8_t levelMeasured = 0;
    std::uint8_t choicePosition = 255;
    float rawLevel = 0.0f;
    float windowProbability = -1.0f;
    float windowSecondProbability = -1.0f;
    std::int64_t onsetHostPosition = -1;
    std::int64_t settingsGeneration = 0;
    std::uint8_t relink = 0;
    std::uint8_t verdictFlag = 0;
    float velocityLevel = -1.0f;
};

// The queues copy records whole; a change of size is a change of every log
// and ring that stores them.
static_assert(sizeof(HitRecord) == 248, "HitRecord must stay 248 bytes");

// Output list entry: offset from the block start (never negative), the hit.
struct HitEntry {
    std::int32_t offset = 0;
    HitRecord hit{};
};

// Queue entry: absolute due position, the hit.
struct QueuedHit {
    std::int64_t due = 0;
    HitRecord hit{};
};

// The block's two input channels as hit production reads them (a mono input
// passes one pointer twice).
struct BlockInput {
    const float* left = nullptr;
    const float* right = nullptr;
    std::int32_t frames = 0;
};

}  // namespace kv6::detect
