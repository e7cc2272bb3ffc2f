#pragma once
// The poll's diagnostic steps: a closed playback-start trace turned into
// events (the audio thread never formats or logs), the ARA playback report,
// and the host's "state changed" notice at a bounded rate. Free of the
// processor: the processor's poll calls give them its records and clocks.
//
// Threads: message thread only. The audio thread's records are read without
// locks; they are diagnostic only.
#include "audio/block/HostPositionFeed.h"

#include <juce_core/juce_core.h>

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

// ---- The opt-in diagnostic log's own lines ----
// A start line once, then at most once a second a status line and, per lane whose
// parameter values changed, a parameter line; and the kit-slot line the poll and the
// mode-strip swap write.

namespace event {
inline constexpr std::uint16_t diagStart = 0x0A20;
inline constexpr std::uint16_t diagStatus = 0x0A22;
inline constexpr std::uint16_t diagParameters = 0x0A23;
inline constexpr std::uint16_t kitSlots = 0x0508;
}  // namespace event

// The parameter values as the value tree state's adapters hold them; null for an id that
// does not exist.
using RawParameter = std::function<const std::atomic<float>*(const juce::String& id)>;

// What the status line reports.
struct DiagStatusValues {
    std::int64_t processor = 0;  // the processor's address
    int wrapperType = 0;         // juce::AudioProcessor::WrapperType
    std::uint64_t blocks = 0;    // host blocks seen
    std::uint64_t renders = 0;   // block renders run
    std::int64_t droppedRecords = 0;
    std::uint64_t lostEvents = 0;  // audio-thread events the queue had no room for
    std::array<std::int64_t, 3> map{};  // the track map's look-ahead, analysis revision, lane index resets
    std::uint64_t restores = 0;
};

struct DiagnosticPoll {
    bool diagStartLogged = false;
    double diagLastStatusMs = -1.0e12;
    std::uint64_t diagLastBlockCount = 0;
    double diagLastBlockChangeMs = -1.0;  // -1: the count never changed
    std::array<juce::String, 6> diagLaneText;

    // Steps 2, 4 and 5 of a poll that found logging on: the start line (its text the
    // version, a blank and the host's description), then the status and the changed lanes' parameter lines when a second
    // has passed since the last status line. Lines go to `sink`. Allocates.
    void run(double nowMs, const DiagStatusValues& status, const RawParameter& raw, const juce::String& hostText,
             const std::function<void(const std::string&)>& sink);
};

// One lane's parameter line ("D 0x0A23", processor, lane, 4 or 0, then the values as
// " %.6g", " nan" for a missing parameter) and its comparison text (" " and six decimal
// places per existing parameter). Allocates.
std::string diagParameterLine(std::int64_t processor, int lane, const RawParameter& raw, juce::String& comparison);

// The kit-slot line for `code`: the mode-strip byte, the input lane, then 1 or 0 for each
// of the 13 slots; `names` gets the kits' short names joined by ','. Allocates.
std::string describeKitSlots(std::uint16_t code, int modeStrip, int inputLane, const std::array<std::string, 13>& slotPaths,
                             std::string& names);

}  // namespace kv6::poll
