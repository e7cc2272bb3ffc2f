#pragma once
// The pass's kit-mode steps: the classifier feed with its verdicts into the
// lanes' inline engines, the classifier's hit intake with the bleed check,
// the model's output rows for the lane chains, and the kick pitch tracker,
// whose list of kick attack starts map playback also feeds.
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitRecord.h"
#include "audio/pass/KitClassifierLink.h"
#include "audio/pass/KitHitPositions.h"

#include <array>
#include <cstdint>

namespace kv6::render {

struct EngineRecord;
struct BlockIoRecord;

inline constexpr int kKickLane = 0;
inline constexpr int kSnareLane = 1;
inline constexpr int kRideLane = 4;
inline constexpr int kCrashLane = 5;

// The classifier inputs of a kit-mode segment in the pass's input record.
// The record's six lane pairs are the lane stems that go with the kit input.
struct KitFeedInputs {
    const float* kitLeft = nullptr;  // the whole-kit input; null: not carried
    const float* kitRight = nullptr;
    std::uint8_t stemsReady = 0;
    // The block render's six stem pairs; used when every pointer is set.
    std::array<const float*, kPassLanes> renderLeft{};
    std::array<const float*, kPassLanes> renderRight{};
    const float* lastStemLeft = nullptr;  // the worker's seventh row
    const float* lastStemRight = nullptr;
    const float* monoLeft = nullptr;  // the two mono analysis channels; null: no mono mix
    const float* monoRight = nullptr;
};

struct KitCounters {
    std::int64_t verdictsTooOld = 0;
    std::int64_t verdictsLagging = 0;
    std::int64_t verdictsMovedUp = 0;
    std::int64_t bleedRejections = 0;
    std::int64_t deferred = 0;
    std::int64_t deferralsKept = 0;  // hits left in the list because the lane's deferred slots were full
    std::int64_t intakeFull = 0;     // hits that found the lane hit list full
    std::int64_t resets = 0;
};

// Kick attack starts in kit mode, newest last, and the pitch they give.
struct KickPitchTracker {
    static constexpr int kKicks = 16;
    static constexpr int kPairs = 16;
    static constexpr std::int64_t kSpan = 16384;

    std::int64_t lastKick = -1;
    std::array<std::int64_t, kKicks> kicks{};
    std::int32_t kickCount = 0;

    // Pitch pairs: (from the toms lane, from the kick lane).
    std::array<std::array<float, 2>, kPairs> pairs{};
    std::int32_t pairCount = 0;
    std::int32_t pairWrite = 0;

    float pitchFound = 0.0f;
    std::uint8_t pitchKnown = 0;
    float pitchInEffect = 0.0f;
    float pitchShown = 0.0f;
    float defaultPitch = 0.0f;

    std::array<float, kSpan> kickSpan{};
    std::array<float, kSpan> tomSpan{};

    // Takes an attack start later than the last one; the list keeps at most
    // 16. Audio thread, wait-free.
    void noteKick(std::int64_t attackStart) noexcept;
    // The tracker's segment step. Audio thread, wait-free.
    void run(EngineRecord& pass, std::int32_t frames) noexcept;
    // Adds a pitch pair to the history (the oldest goes past 16).
    // Audio thread, wait-free.
    void addPair(float tomPitch, float kickPitch) noexcept;
    // The history's cluster: the first pitch the longest run within 0.75
    // semitone settles on, when the run's second pitches agree within 1
    // semitone; 0 when the history gives none. Audio thread, wait-free.
    float clusterPitch() const noexcept;
    // Forgets the kicks, the history and the pitch. Audio thread, wait-free.
    void reset() noexcept;
};

inline constexpr std::int32_t kDeferredHits = 8;
inline constexpr std::int32_t kBleedLog = 256;

struct BleedLogEntry {
    std::int64_t position = 0;
    std::uint8_t lane = 0;
};

// What the bleed check keeps per lane: the hit positions and peaks of recent
// hits, and the hits it deferred to the next segment (the pass's own; the
// classifier's hits reach the lanes as scored windows, never through here).
struct KitLaneIntake {
    KitHitRing positions{};
    KitPeakHistory peaks{};
    std::array<detect::HitEntry, kDeferredHits> deferred{};
    std::int32_t deferredCount = 0;
};

// The hits deferred last segment back into the lane hit lists, then the
// bleed check on every listed hit.
struct KitBleedCheck {
    std::array<KitLaneIntake, kPassLanes> lanes{};
    std::array<BleedLogEntry, kBleedLog> log{};
    std::uint8_t logWrite = 0;
    std::uint64_t seenReset = 0;  // the classifier's reset generation last seen
    KitPeakHistory hatLevels{};   // the hat stem's peaks at the hat hits kept

    // Audio thread, wait-free.
    void run(EngineRecord& pass, std::int32_t frames) noexcept;
    // Empties the rings, histories, deferred hits and the log.
    // Audio thread, wait-free.
    void reset() noexcept;
};

// Pass step 5 in kit mode (after the hop peaks): the classifier feed in one
// of its two forms, or the mono mix. A block the classifier accepted moves
// its consumerHorizon to the block's end; the lane-stem form then sets the
// pass's kit-verdict flag when a model is ready and its domain is the
// expected one. In the other modes only the mono mix. Audio thread,
// wait-free.
void runKitIntake(EngineRecord& pass, const BlockIoRecord& io, std::int64_t segmentStart, std::int64_t timeline,
                  std::int32_t frames) noexcept;

// Live lane stage step 3: the hits of the lane's FIFO in the classifier (up
// to 32, oldest first, each taken whether kept or dropped) offered to the
// inline engine as candidates: those before consumerHorizon - grace and
// those more than maxHitAge before the segment's end are dropped, early ones
// moved up to consumerHorizon; a hit without its own threshold gets the
// lane's effectiveThresholds value. Audio thread, wait-free.
void takeKitVerdicts(KitClassifierLink& link, LanePassState& lane, HitProduction& engine, std::int64_t segmentStart,
                     std::int32_t frames, KitCounters& counters) noexcept;

// Takes and publishes the real-time model's current output rows to the lane
// chains (step 13), released at the pass's end. Audio thread, wait-free.
void acquireModelRows(EngineRecord& pass) noexcept;
void releaseModelRows(EngineRecord& pass) noexcept;

}  // namespace kv6::render
