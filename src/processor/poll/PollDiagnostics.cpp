#include "processor/poll/PollDiagnostics.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::poll {

namespace {

void appendInteger(std::string& line, std::int64_t v)
{
    char text[32];
    std::snprintf(text, sizeof(text), " %lld", static_cast<long long>(v));
    line += text;
}

void appendReal(std::string& line, double v)
{
    char text[40];
    std::snprintf(text, sizeof(text), " %.6g", v);
    line += text;
}

std::string codeText(std::uint16_t code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "D 0x%04X", code);
    return text;
}

}  // namespace

JumpTolerance forwardJumpTolerance(const render::StartWindowInput& in) noexcept
{
    JumpTolerance t;
    if (in.reaper && in.sampleRate > 0.0) {
        t.h = static_cast<std::int64_t>(3.5 * std::max(0, in.reaperTiming.blockDelay));
        if (in.anticipativeThread)
            t.i = static_cast<std::int64_t>(std::clamp(in.reaperTiming.anticipativeLeadMs, 0, 5000) * in.sampleRate / 1000.0);
    }
    t.j = static_cast<std::int64_t>(render::startWindowSamples(in));
    return t;
}

std::string startTraceLine(const render::StartTraceCopy& t, const std::string* hostText)
{
    std::string line = codeText(event::startTrace);
    appendInteger(line, t.stopPosition);
    appendInteger(line, t.startPosition);
    appendInteger(line, t.origin);
    appendInteger(line, t.count);
    appendInteger(line, t.cutShort ? 1 : 0);
    const int n = std::clamp(t.count, 0, render::kStartTraceEntries);
    for (int k = 0; k < n; ++k) {
        const render::StartTraceCopy::Entry& e = t.entries[static_cast<std::size_t>(k)];
        appendReal(line, static_cast<double>(e.elapsedMicros) * 0.001);
        appendInteger(line, e.position);
        appendInteger(line, e.playing ? e.numSamples : -static_cast<std::int64_t>(e.numSamples));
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
    const double fourSeconds = 4.0 * std::max(sampleRate, 1.0);
    if (araMode != 1 || !playing || r.rendered == state.reportedRendered
        || static_cast<double>(r.rendered) >= fourSeconds || nowMs - state.reportedAtMs <= 1000.0)
        return false;
    state.reportedRendered = r.rendered;
    state.reportedAtMs = nowMs;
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
    const std::uint32_t taken = reasonsWord.exchange(0);
    if (taken != 0) {
        u.pending = true;
        u.reasons |= taken;
    } else if (!u.pending) {
        return;
    }
    if (u.notified && nowMs - u.notifiedAtMs < 1000.0)
        return;  // still pending: a later tick tells the host
    u.pending = false;
    u.notified = true;
    u.notifiedAtMs = nowMs;
    const std::uint32_t sent = u.reasons;
    u.reasons = 0;
    if (notifyHost)
        notifyHost();
    if (sent == 0)
        return;
    ++u.notices;
    if (nowMs - u.reportedAtMs >= 30000.0) {
        u.reportedAtMs = nowMs;
        diag::dlog(event::displayUpdates, diag::EventValues().add(sent).add(u.notices));
        u.notices = 0;
    }
}

}  // namespace kv6::poll
