#pragma once
// The poll's diagnostic events over what the audio side counted: the rules that
// decide when a line is worth writing and the values in their order. Free of
// the processor: ProcessorPollCalls gathers the values and hands each event to
// a sink, which writes it only while the opt-in log is on.
//
// Threads: message thread only (the timer poll); the rings and counters are
// read with atomics.
#include "audio/hits/PhaseLog.h"
#include "processor/poll/PollFeeds.h"
#include "runtime/DiagLog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kv6::poll {

namespace event {
inline constexpr std::uint16_t renderCounters = 0x0150;
inline constexpr std::uint16_t audioStall = 0x0170;
inline constexpr std::uint16_t stallValue = 0x0171;
inline constexpr std::uint16_t blockSpread = 0x0172;
inline constexpr std::uint16_t laneTiming = 0x0203;
inline constexpr std::uint16_t mapPasses = 0x0301;
inline constexpr std::uint16_t inputSnapshot = 0x0501;
inline constexpr std::uint16_t kitHealth = 0x0504;
inline constexpr std::uint16_t laneHealth = 0x0505;
inline constexpr std::uint16_t kitDetail = 0x0506;
inline constexpr std::uint16_t laneValues = 0x0507;
inline constexpr std::uint16_t decision = 0x0510;
inline constexpr std::uint16_t trigger = 0x0520;
inline constexpr std::uint16_t blendSettled = 0x0530;
inline constexpr std::uint16_t kitPathCounters = 0x0533;
}  // namespace event

// Where the events go: an event with values, or a line the poll built itself.
struct EventSink {
    std::function<void(std::uint16_t, const diag::EventValues&)> event;
    std::function<void(const std::string&)> line;
};

// A text record's main text, then " | " and the detail when there is one.
// Any thread; allocates.
std::string joinTextAndDetail(const std::string& text, const std::string& detail);

// The input mode index of a value: 0 below 0.5, 1 below 1.5, else 2 (NaN too).
int inputModeIndex(float value) noexcept;

// ---- The lane blend watch (0x0530) ----

struct BlendWatch {
    std::array<float, 6> blendLast{};
    std::array<double, 6> blendChangedAt{};
    std::array<bool, 6> blendPending{};
    bool blendWatchStarted = false;

    // One tick over the six lanes' blends (NaN for a missing one): returns the
    // mask of lanes to report now, 250 ms after their last change. The first
    // tick only records. Message thread; no lock.
    std::uint32_t step(const std::array<float, 6>& blends, double nowMs) noexcept;
};

// Why a lane does or does not sound after its blend settled.
struct BlendReasonInputs {
    int inputMode = 0;
    int inputLane = 1;
    bool hasKit = false;
    bool muted = false;
    bool soloed = false;
    bool anySoloed = false;
    bool original = false;
    bool synthSolo = false;  // the synthesis layer is on and soloed
    bool kitOutput = false;
    bool workerNotReady = false;
    int lane = 0;
};
// 2 original, 3 worker not ready, 4 kit output, 5 no kit, 6 not the input lane,
// 7 muted, 8 another lane soloed, 9 synthesis solo, 0 none. Any thread; no lock.
int blendReason(const BlendReasonInputs& in) noexcept;

// ---- Rings ----

struct DecisionDrain {
    std::uint32_t decisionRingRead = 0;
    std::array<float, 2> decisionHeld{};
};
// Logs one 0x0510 per record up to the write index, the newest 512 when the
// poll fell behind. Message thread; the sink locks the log and allocates.
void drainDecisions(const NewestRing<DecisionRecord, kDecisionRecords>& ring, DecisionDrain& state,
                    const EventSink& sink);

// Exchanges the drop counter; with no record to read adds it back and stops;
// otherwise one 0x0520 per record (the newest 512), the first carrying the
// skipped and dropped counts. `blend(lane)` is the lane's current blend
// (-1 for a missing one). Message thread; the sink locks the log and allocates.
void drainTriggers(const NewestRing<TriggerRecord, kTriggerRecords>& ring, std::atomic<std::uint64_t>& drops,
                   std::uint32_t& triggerRingRead, int inputMode, const std::function<double(int)>& blend,
                   const EventSink& sink);

// Line 0x0506 over the newest 64 detail records since `read`; none when the
// ring holds no new record. Message thread; the sink locks the log; allocates.
void drainDetails(const NewestRing<DetailRecord, kDetailRecords>& ring, std::uint32_t& read, const EventSink& sink);

// Lines 0x0507, one per lane whose phase log has new entries (the newest 64);
// every lane's read position comes up to its write counter. A null lane is
// skipped. Message thread; the sink locks the log; allocates.
void drainLaneValues(const std::array<render::PhaseLog*, 6>& logs, const EventSink& sink);

// Claims each lane's timing stamp (compare-and-swap with 0) and logs 0x0203
// [lane, t - a, t - b]; a stamp rewritten meanwhile waits for the next tick.
// Message thread; the sink locks the log and allocates.
void claimLaneTimings(std::array<PollFeeds::LaneTiming, 6>& timings, const EventSink& sink);

// Line 0x0505: the code, then each lane's four counters, each exchanged with 0.
// Message thread; allocates.
std::string laneHealthLine(std::array<std::array<std::atomic<std::int64_t>, 4>, 6>& counters);

// "D 0x%04X" of a code. Any thread; allocates.
std::string eventCodeText(std::uint16_t code);
// Appends " %lld" of v. Any thread; allocates.
void appendNumberText(std::string& line, std::int64_t v);

}  // namespace kv6::poll
