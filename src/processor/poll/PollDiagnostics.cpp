/*
 * Turns values the caller has gathered into diagnostic log lines and decides when they are due.
 * Playback-start traces are logged once each as they close. The ARA report, the host notice and
 * the status lines are throttled by comparing the caller's clock with times kept in state structs,
 * so that state must survive from one poll to the next. The opt-in lines go to a caller's sink,
 * while the other events go straight to the log.
 */
#include "processor/poll/PollDiagnostics.h"

#include "processor/poll/PollEvents.h"

#include "audio/params/ParamTable.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::poll {

namespace {

void appendReal(std::string& line, double v)
{
    diag::appendRealValue(line, v);
}

// A kit's short name: the file name, cut before its first '.', at most 14 characters.
std::string shortKitName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The first dot ends the name, so "kits/Snare.v2.wav" gives "Snare".
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    if (name.size() > 14)
        name.resize(14);
    return name;
}


}  // namespace

// The first two shares stay 0 outside REAPER or without a sample rate, but the third is computed
// for any host.
JumpTolerance forwardJumpTolerance(const render::StartWindowInput& in) noexcept
{
    JumpTolerance t;
    if (in.reaper && in.sampleRate > 0.0) {
        // A negative delay counts as 0; a delay of 512 gives 3.5 * 512 = 1792 samples.
        t.h = static_cast<std::int64_t>(3.5 * std::max(0, in.reaperTiming.blockDelay));
        // The lead is held to 0 to 5000 ms before conversion: 200 ms at 48000 Hz gives 9600
        // samples.
        if (in.anticipativeThread)
            t.i = static_cast<std::int64_t>(std::clamp(in.reaperTiming.anticipativeLeadMs, 0, 5000) * in.sampleRate / 1000.0);
    }
    t.j = static_cast<std::int64_t>(render::startWindowSamples(in));
    return t;
}

std::string startTraceLine(const render::StartTraceCopy& t, const std::string* hostText)
{
    std::string line = eventCodeText(event::startTrace);
    appendNumberText(line, t.stopPosition);
    appendNumberText(line, t.startPosition);
    appendNumberText(line, t.origin);
    appendNumberText(line, t.count);
    appendNumberText(line, t.cutShort ? 1 : 0);
    // The line prints the count as it is, but the loop is bounded by the array, so a count outside
    // its range cannot index past the entries.
    const int n = std::clamp(t.count, 0, render::kStartTraceEntries);
    for (int k = 0; k < n; ++k) {
        const render::StartTraceCopy::Entry& e = t.entries[static_cast<std::size_t>(k)];
        appendReal(line, static_cast<double>(e.elapsedMicros) * 0.001);
        appendNumberText(line, e.position);
        // The sign carries the playing flag: 512 samples while stopped are written as -512.
        appendNumberText(line, e.playing ? e.numSamples : -static_cast<std::int64_t>(e.numSamples));
    }
    line += " | ";
    line += hostText != nullptr ? *hostText : std::string("?");
    return line;
}

bool logBlockTiming(const render::HostPositionFeed& feed, std::uint32_t& seen, const render::StartWindowInput& in,
                    const std::string* hostText, std::int64_t wallNowMs, std::int64_t monotonicNowMicros)
{
    render::StartTraceCopy trace;
    if (!render::takeClosedTrace(feed, seen, trace))
        return false;
    diag::appendLine(startTraceLine(trace, hostText));
    const JumpTolerance t = forwardJumpTolerance(in);
    // The trace start is on the monotonic clock, so its age is subtracted from the wall clock: at
    // 10000 ms, a trace begun 250000 microseconds ago started at 9750 ms.
    const std::int64_t startWallMs = wallNowMs - (monotonicNowMicros - trace.startMicros) / 1000;
    diag::EventValues v;
    v.add(in.reaper ? 1 : 0)
        .add(in.anticipativeThread ? 1 : 0)
        .add(in.reaperTiming.anticipativeLeadMs)
        .add(t.h)
        .add(t.i)
        .add(t.j)
        .add(startWallMs);
    diag::appendLine(diag::formatEvent(event::jumpTolerance, v));
    return true;
}

bool reportAraPlayback(AraReportState& state, int araMode, bool playing, const AraReport& r, double sampleRate,
                       double nowMs)
{
    // At 48000 Hz reports end once the counter reaches 192000. The floor of 1 keeps the limit
    // positive when no rate is known.
    const double fourSeconds = 4.0 * std::max(sampleRate, 1.0);
    // The stored counter starts at 0, so a start that has rendered nothing yet is not reported.
    if (araMode != 1 || !playing || r.rendered == state.reportedRendered
        || static_cast<double>(r.rendered) >= fourSeconds || nowMs - state.reportedAtMs <= 1000.0)
        return false;
    state.reportedRendered = r.rendered;
    state.reportedAtMs = nowMs;
    // The fallback rate avoids a division by zero when the first audible position is turned into
    // seconds, such as 24000 / 48000 = 0.5.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    diag::EventValues v;
    v.add(r.rendered).add(r.firstAudible).addReal(r.firstAudible >= 0 ? static_cast<double>(r.firstAudible) / rate : -1.0);
    v.add(r.startPosition).add(r.firstAudibleHost);
    for (const std::int64_t c : r.counters)
        v.add(c);
    v.addReal(r.peaks[0]).addReal(r.peaks[1]);
    v.add(r.processorField).add(r.rendererCounts[0]).add(r.rendererCounts[1]).addReal(r.rendererLevel);
    v.add(r.rendererPosition).add(r.rendererBusy).add(r.ringEntries).addReal(r.currentLevel);
    diag::dlog(event::araPlayback, v);
    // The renderer's event ring (0x0503) comes with the renderer: without one it holds no entries.
    return true;
}

void flushHostDisplayUpdate(HostDisplayUpdate& u, std::atomic<std::uint32_t>& reasonsWord, double nowMs,
                            const std::function<void()>& notifyHost)
{
    // Reading and clearing in one atomic step means a reason raised meanwhile by another thread is
    // kept for the next call instead of being lost.
    const std::uint32_t taken = reasonsWord.exchange(0);
    if (taken != 0) {
        u.pending = true;
        u.reasons |= taken;
    } else if (!u.pending) {
        return;
    }
    // The flag lets the first notice through at once, whatever the clock reads. Later ones wait,
    // with their reasons still accumulating.
    if (u.notified && nowMs - u.notifiedAtMs < 1000.0)
        return;  // still pending: a later tick tells the host
    u.pending = false;
    u.notified = true;
    u.notifiedAtMs = nowMs;
    // The state is settled before the host is called, so a nested flush from inside the callback
    // does not send the same reasons again.
    const std::uint32_t sent = u.reasons;
    u.reasons = 0;
    if (notifyHost)
        notifyHost();
    if (sent == 0)
        return;
    ++u.notices;
    // The event carries the reasons of the present notice, but the count covers those sent since
    // the last event.
    if (nowMs - u.reportedAtMs >= 30000.0) {
        u.reportedAtMs = nowMs;
        diag::dlog(event::displayUpdates, diag::EventValues().add(sent).add(u.notices));
        u.notices = 0;
    }
}

std::string diagParameterLine(std::int64_t processor, int lane, const RawParameter& raw, juce::String& comparison)
{
    std::string line = eventCodeText(event::diagParameters);
    appendNumberText(line, processor);
    appendNumberText(line, lane);
    appendNumberText(line, lane == 0 ? 4 : 0);
    comparison.clear();
    // A missing parameter still fills its place with "nan", which keeps the later values in their
    // columns, but it adds nothing to the comparison text.
    const auto add = [&](const juce::String& id) {
        const std::atomic<float>* p = raw ? raw(id) : nullptr;
        if (p == nullptr) {
            line += " nan";
            return;
        }
        const double v = static_cast<double>(p->load(std::memory_order_relaxed));
        appendReal(line, v);
        comparison << " " << juce::String(v, 6);
    };
    // These four values come before the lane's own, so lane 0 has 4 + 6 + 30 = 40 values and the
    // other lanes 36.
    if (lane == 0)
        for (const char* id : {"input.mode", "original", "master.xfade", "master.plugin.on"})
            add(id);
    const juce::String laneId = params::kLaneIds[static_cast<std::size_t>(lane)];
    for (const char* p : {"blend", "mute", "solo", "gate.on", "synth.on", "synth.solo"})
        add(laneId + "." + p);
    for (int layer = 1; layer <= 6; ++layer)
        for (const char* p : {"level", "trim", "mute", "solo", "vcurve"})
            add(laneId + ".layer" + juce::String(layer) + "." + p);
    return line;
}

void DiagnosticPoll::run(double nowMs, const DiagStatusValues& status, const RawParameter& raw,
                         const juce::String& hostText, const std::function<void(const std::string&)>& sink)
{
    if (!diagStartLogged) {
        diagStartLogged = true;
        diag::EventValues v;
        v.add(status.processor).add(5).add(status.wrapperType).add(0);
        sink(diag::formatEvent(event::diagStart, v, hostText.toStdString()));
    }
    // The count is checked before the one-second gate, so a change is dated to the poll that saw
    // it and not to the next status line.
    if (status.blocks != diagLastBlockCount) {
        diagLastBlockCount = status.blocks;
        diagLastBlockChangeMs = nowMs;
    }
    if (nowMs - diagLastStatusMs < 1000.0)
        return;
    diagLastStatusMs = nowMs;
    diag::EventValues v;
    v.add(status.processor).add(static_cast<std::int64_t>(status.blocks)).add(static_cast<std::int64_t>(status.renders));
    // With the last change at 5000 ms and the clock at 6200 ms this gives 1200.
    v.addReal(diagLastBlockChangeMs < 0.0 ? -1.0 : nowMs - diagLastBlockChangeMs);
    v.add(status.droppedRecords).add(static_cast<std::int64_t>(status.lostEvents));
    for (const std::int64_t m : status.map)
        v.add(m);
    v.add(static_cast<std::int64_t>(status.restores));
    sink(diag::formatEvent(event::diagStatus, v));
    for (int lane = 0; lane < 6; ++lane) {
        juce::String comparison;
        const std::string line = diagParameterLine(status.processor, lane, raw, comparison);
        // The stored texts start empty, so a lane with at least one existing parameter gets its
        // line on the first pass. Later changes too small for six decimals write none.
        if (comparison != diagLaneText[static_cast<std::size_t>(lane)]) {
            diagLaneText[static_cast<std::size_t>(lane)] = comparison;
            sink(line);
        }
    }
}

std::string describeKitSlots(std::uint16_t code, int modeStrip, int inputLane, const std::array<std::string, 13>& slotPaths,
                             std::string& names)
{
    std::string line = eventCodeText(code);
    appendNumberText(line, modeStrip);
    appendNumberText(line, inputLane);
    names.clear();
    for (const std::string& path : slotPaths) {
        // Empty slots write a 0 but add no name, so the flags are needed to match names to slots:
        // flags starting 1 0 1 mean the second name belongs to the third slot.
        appendNumberText(line, path.empty() ? 0 : 1);
        if (path.empty())
            continue;
        if (!names.empty())
            names += ',';
        names += shortKitName(path);
    }
    return line;
}

}  // namespace kv6::poll
