#pragma once
// The poll's diagnostic steps: a closed playback-start trace turned into
// events (the audio thread never formats or logs), the ARA playback report,
// and the host's "state changed" notice at a bounded rate. Free of the
// processor: the processor's poll calls give them its records and clocks.
//
// Threads: message thread only. The audio thread's records are read without
// locks; they are diagnostic only.
#include "audio/block/HostPositionFeed.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kv6::poll {

namespace event {
inline constexpr std::uint16_t startTrace = 0x0810;     // a closed playback-start trace, built by hand
inline constexpr std::uint16_t jumpTolerance = 0x081D;  // the forward-jump tolerance of that start
inline constexpr std::uint16_t araPlayback = 0x0502;    // the ARA playback report
inline constexpr std::uint16_t araPlaybackRing = 0x0503;
inline constexpr std::uint16_t displayUpdates = 0x0173;  // reasons sent, notices since the last report
}  // namespace event

// The forward-jump tolerance as the audio thread computes it for a block:
// H the REAPER block delay share, I the anticipative lead, J the tolerance.
struct JumpTolerance {
    std::int64_t h = 0;
    std::int64_t i = 0;
    std::int64_t j = 0;
};
JumpTolerance forwardJumpTolerance(const render::StartWindowInput& in) noexcept;

// The 0x0810 line of a trace: five integers, then per entry its time in ms (a
// real), its host position and its block length (negated when not playing),
// then " | " and the host text ("?" without one). Allocates.
std::string startTraceLine(const render::StartTraceCopy& trace, const std::string* hostText);

// When a trace closed since `seen`: logs 0x0810 and 0x081D (the tolerance of
// `in` and the wall-clock start: wallNowMs less the time since the trace's
// start) and returns true (the caller then runs the host probe). Locks the log.
bool logBlockTiming(const render::HostPositionFeed& feed, std::uint32_t& seen, const render::StartWindowInput& in,
                    const std::string* hostText, std::int64_t wallNowMs, std::int64_t monotonicNowMicros);

// What the ARA playback report logs. -1 marks a value nothing produces yet.
struct AraReport {
    std::int64_t rendered = 0;            // samples rendered since the start
    std::int64_t firstAudible = -1;       // render position of the first audible sample
    std::int64_t startPosition = -1;
    std::int64_t firstAudibleHost = -1;   // its host position
    std::array<std::int64_t, 5> counters{-1, -1, -1, -1, -1};  // no renderer, busy, silent, not playing, offline
    std::array<float, 2> peaks{};
    std::int64_t processorField = -1;
    std::array<std::int64_t, 2> rendererCounts{-1, -1};
    double rendererLevel = -1.0;
    std::int64_t rendererPosition = -1;
    std::int64_t rendererBusy = -1;
    std::int64_t ringEntries = 0;
    double currentLevel = -1.0;
};

// Kept between reports.
struct AraReportState {
    std::int64_t reportedRendered = 0;  // the counter at the last report
    double reportedAtMs = -1.0e12;      // monotonic ms of the last report
};

// Logs 0x0502 when ARA mode is 1, the transport plays, the counter moved since
// the last report and is below 4 s of samples, and more than 1000 ms passed
// since the last report. True when it logged. Locks the log.
bool reportAraPlayback(AraReportState& state, int araMode, bool playing, const AraReport& report, double sampleRate,
                       double nowMs);

// The host notice's throttle.
struct HostDisplayUpdate {
    bool pending = false;
    bool notified = false;          // a first notice was sent
    std::uint32_t reasons = 0;      // accumulated since the last notice
    double notifiedAtMs = 0.0;
    std::uint32_t notices = 0;      // since the last report
    double reportedAtMs = 0.0;
};

// Takes the reasons word (exchange with 0); tells the host (notifyHost) at
// most once a second while reasons wait, and logs 0x0173 with the reasons sent
// and the notice count at most every 30 s. Locks the log.
void flushHostDisplayUpdate(HostDisplayUpdate& update, std::atomic<std::uint32_t>& reasonsWord, double nowMs,
                            const std::function<void()>& notifyHost);

}  // namespace kv6::poll
