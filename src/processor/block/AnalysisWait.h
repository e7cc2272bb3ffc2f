#pragma once
// The offline render's wait for the lane analysis: before an offline block
// renders, it waits in 1 ms sleeps while the published analysis still lacks
// the block's range, up to a limit per analysis and a cap per render. A new
// publication is told apart by the slot's serial, never by its address (a
// replacement may reuse the freed object's memory).
#include "audio/block/BlockTransport.h"
#include "audio/detect/LaneAnalysis.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::block {

using CoverageQuestion = bool (*)(const map::LaneAnalysis* analysis, const render::TransportRecord& transport,
                                  std::int64_t frames, const std::array<std::uint8_t, 6>* lanePolarity) noexcept;

struct AnalysisWaitRecord {
    bool enabled = false;  // off until a preparation switches it on
    bool remembered = false;
    std::uint64_t rememberedSerial = 0;  // the publication not to wait for again
    std::uint32_t limitMs = 10000;       // per publication; restarts when a new one arrives
    // A map session that republishes every block would restart the limit each
    // time: the whole offline render waits at most this long.
    std::uint32_t renderCapMs = 30000;
    std::uint64_t renderWaitedMs = 0;
    std::atomic<std::uint32_t> waits{0};
    std::atomic<std::uint32_t> timeouts{0};
    std::atomic<std::uint32_t> capped{0};
    CoverageQuestion lacks = nullptr;  // the coverage query (tests replace it)
};

enum class AnalysisWaitResult { skipped, ready, timedOut, capped, abandoned };

struct AnalysisWaitCall {
    const map::AnalysisSlot* slot = nullptr;
    const render::TransportRecord* transport = nullptr;
    std::int64_t frames = 0;
    std::array<std::uint8_t, 6> lanePolarity{};
    bool modeWaits = false;        // "input.mode" at "Drum" or above, or missing
    bool offline = false;
    bool onMessageThread = false;  // against the recorded message thread, never JUCE's locking check
    std::uint64_t (*nowMs)() noexcept = nullptr;
    void (*sleepMs)(std::uint32_t ms) noexcept = nullptr;
    // Released while sleeping when the caller holds it; a preparation meanwhile
    // (the count moved from `preparationSeen`) ends the wait.
    const juce::CriticalSection* callbackLock = nullptr;
    const std::atomic<std::uint64_t>* preparation = nullptr;
    std::uint64_t preparationSeen = 0;
};

// Clears the remembered publication and the render's waited time, and switches
// the wait on. Message thread, under the callback lock; no allocation.
void prepareAnalysisWait(AnalysisWaitRecord& record) noexcept;

// One block's wait. A realtime block resets the render's waited time. Audio
// thread (offline renders only); releases and re-takes the callback lock
// around its sleeps, never allocates.
AnalysisWaitResult waitForLaneAnalysis(AnalysisWaitRecord& record, const AnalysisWaitCall& call) noexcept;

}  // namespace kv6::block
