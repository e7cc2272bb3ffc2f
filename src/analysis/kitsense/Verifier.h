#pragma once
// The kit classifier's second stage decision state: per group (0 kick, 1 snare, 2 hat,
// 3 toms, 4 cymbals = ride and crash) the rings of recent peaks, the tree gate's history,
// votes and proposed hits; the candidate peak picker and the group verifier that emits the
// accepted hits; the tree scoring; and the slow level-ratio monitor that enables the groups.
#include "analysis/kitsense/KitModelSet.h"

#include <array>
#include <cstdint>

namespace kv6::kitsense {

class KitClassifier;

inline constexpr int kGroups = 5;
inline constexpr int kGroupRing = 1004;
inline constexpr std::int64_t kNever = -1000000;

// Lane l's group: lanes 0 ... 4 their own, the crash (5) the cymbals (4).
constexpr int groupOfLane(int lane) noexcept { return lane < 4 ? lane : 4; }

// Frames kept by counter: value v sits at v's counter mod C; the newest C are visible.
template <int C>
struct PeakRing {
    std::array<std::int64_t, C> frames{};
    std::int64_t counter = 0;

    void push(std::int64_t frame) noexcept
    {
        frames[static_cast<std::size_t>(counter % C)] = frame;
        ++counter;
    }
    std::int64_t oldestVisible() const noexcept { return counter > C ? counter - C : 0; }
    // Entries in [lo, hi), scanning back from the newest and stopping below lo.
    std::int64_t countIn(std::int64_t lo, std::int64_t hi) const noexcept
    {
        std::int64_t n = 0;
        for (std::int64_t c = counter - 1; c >= oldestVisible(); --c) {
            const std::int64_t v = frames[static_cast<std::size_t>(c % C)];
            if (v < lo)
                break;
            if (v < hi)
                ++n;
        }
        return n;
    }
    // The newest entry at or before at; kNever when none.
    std::int64_t newestAtOrBefore(std::int64_t at) const noexcept
    {
        for (std::int64_t c = counter - 1; c >= oldestVisible(); --c) {
            const std::int64_t v = frames[static_cast<std::size_t>(c % C)];
            if (v <= at)
                return v;
        }
        return kNever;
    }
};

struct GroupState {
    std::array<float, kGroupRing> mainRing{};
    std::array<float, kGroupRing> secondaryRing{};
    std::array<float, 3> gateHistory{};
    std::uint8_t gateBusy = 0;
    std::int64_t lastTreeAccept = kNever;
    PeakRing<64> strongPeaks;
    PeakRing<512> candidatePeaks;
    PeakRing<256> auxPeaks;
    std::int64_t lastAux = kNever;
    std::array<std::uint8_t, 64> votes{};
    std::int64_t voteCounter = 0;
    std::array<std::int64_t, 3> scoreFrames{};
    std::array<double, 3> scores{};
    std::int64_t scoreCounter = 0;
    std::int64_t lastEmitted = kNever;
    std::int64_t lastFlushed = kNever;
    std::int64_t lastVeto = kNever;
    std::uint8_t treePending = 0;
    std::int64_t treePendingFrame = 0;
    double treePendingScore = 0.0;
    std::array<std::int64_t, 8> pendingFrames{};
    std::array<double, 8> pendingScores{};
    std::array<std::uint8_t, 8> pendingFlags{};
    std::int32_t pendingCount = 0;
};

// Six network probabilities, then the five model-2 outputs s0 ... s4.
using FrameRecord = std::array<float, 11>;

// A second-stage hit handed to KitClassifier::emitHit.
struct EmitCandidate {
    std::int32_t group = 0;
    std::int64_t frame = 0;
    double score = 0.0;
    float extra = -1.0f;
    std::int32_t lane = -1;  // -1: chosen from the group
    std::uint8_t direct = 0;
    std::uint8_t afterVeto = 0;
};

// Where the verifier's hits go: the classifier, and whether to its result ring.
struct EmitSink {
    KitClassifier* classifier = nullptr;
    bool toResultRing = false;
    std::int32_t tag = 0;
};

// The tree ensemble's probability for 33 features: base plus every tree's leaf, through the
// logistic, in double. Any thread; no allocation.
double scoreEnsemble(const kitmodels::TreeEnsemble& ensemble, const float* features) noexcept;

struct VerifierState {
    const kitmodels::TreeEnsemble* const* trees = nullptr;  // ten, set by the engine build
    std::array<GroupState, kGroups> groups{};
    std::array<FrameRecord, 4> frames{};
    std::array<float, kGroupRing> scratch{};
    std::int64_t frameCount = 0;
    std::array<std::int64_t, 6> lastStrong{};
    std::array<float, 6> thresholds{};
    std::array<std::int64_t, 6> lastCandidate{};
    PeakRing<256> globalPeaks;
    std::array<std::uint8_t, kGroups> groupEnabled{1, 1, 1, 1, 1};
    std::array<float, 6> zeroRecord{};
    std::int64_t vetoCount = 0;
    std::int64_t flushCount = 0;
    float gateVetoLevel = 0.02f;
    std::int64_t gateVetoes = 0;
    std::array<std::array<float, 6>, 2> preRoll{};  // frames -2 and -1

    const FrameRecord& record(std::int64_t m) const noexcept { return frames[static_cast<std::size_t>(m & 3)]; }

    // Back to the start state; thresholds, groupEnabled, trees and the gate veto level stay.
    // The step's thread; no allocation.
    void reset() noexcept;
    // The lanes that peak at frame n (written in lane order) and their count. As reset.
    std::int32_t pickCandidates(std::int64_t n, std::int32_t* lanesOut) noexcept;
    // The 33 features of group g at frame n. As reset.
    void groupFeatures(int g, std::int64_t n, float* out) noexcept;
    // The group verifier for group g at frame n with the frame's candidate lanes. As reset.
    void verifyGroup(int g, std::int64_t n, const std::int32_t* lanes, std::int32_t laneCount,
                     const EmitSink& sink) noexcept;
};

struct LevelRatioMonitor {
    double timeConstant = 44100.0;
    std::array<double, 2> meanSquare{};
    double ratioDb = -100.0;
    std::int64_t total = 0;
    std::array<std::uint8_t, kGroups> enabled{1, 1, 1, 1, 1};

    // Start values. Any thread that owns the monitor.
    void restart() noexcept { *this = LevelRatioMonitor{}; }
    // One block of the 44.1 kHz mix and last stem. The step's thread; no allocation.
    void update(const float* mix, const float* lastStem, std::int32_t count) noexcept;
};

}  // namespace kv6::kitsense
