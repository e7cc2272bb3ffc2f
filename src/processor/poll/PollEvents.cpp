/*
 * Turns what the rings, counters and stamps hold into diagnostic events and text lines for the
 * sink. Each ring drain samples the write index, moves a reader that fell too far behind up to the
 * oldest record still kept, then walks forward; the caller owns the read index, so it has to
 * persist between calls. A sink without the matching function discards the output, yet indexes,
 * counters and stamps still move on. The blend rules touch no ring: they only decide when a lane
 * is reported and with which reason.
 */
#include "processor/poll/PollEvents.h"

#include <cmath>
#include <cstdio>

namespace kv6::poll {

namespace {

void emit(const EventSink& sink, std::uint16_t code, const diag::EventValues& v)
{
    if (sink.event)
        sink.event(code, v);
}

void emitLine(const EventSink& sink, const std::string& line)
{
    if (sink.line)
        sink.line(line);
}

// The newest N records since `read` handed to `append`, `read` brought up to
// the write index; false when the ring held nothing new.
template <typename Record, std::uint32_t N, typename Append>
bool appendNewest(const NewestRing<Record, N>& ring, std::uint32_t& read, Append&& append)
{
    // Sampled once, so the loop has a fixed end; records written meanwhile wait for the next call.
    const std::uint32_t w = ring.written();
    if (w == read)
        return false;
    // The unsigned difference stays right when the index wraps. With N = 64, read = 10 and w = 100
    // the backlog is 90, so read moves to 36 and 64 records remain.
    if (w - read > N)
        read = w - N;
    for (; read != w; ++read) {
        Record r;
        // An unreadable record is passed over, so a true result means the index moved, not that
        // append ran.
        if (ring.read(read, r))
            append(r);
    }
    return true;
}

}  // namespace

void appendNumberText(std::string& line, std::int64_t v)
{
    diag::appendIntegerValue(line, v);
}

std::string eventCodeText(std::uint16_t code)
{
    std::string text;
    diag::appendCodeText(text, code);
    return text;
}

std::string joinTextAndDetail(const std::string& text, const std::string& detail)
{
    return detail.empty() ? text : text + " | " + detail;
}

int inputModeIndex(float value) noexcept
{
    if (value < 0.5f)
        return 0;
    if (value < 1.5f)
        return 1;
    return 2;
}

std::uint32_t BlendWatch::step(const std::array<float, 6>& blends, double nowMs) noexcept
{
    std::uint32_t report = 0;
    for (std::size_t l = 0; l < 6; ++l) {
        const float v = blends[l];
        if (!blendWatchStarted) {
            blendLast[l] = v;
            continue;
        }
        // NaN differs from everything, so a missing lane restarts its wait on each tick and is not
        // reported until 250 ms after it returns and holds still.
        if (v != blendLast[l] || std::isnan(v) || std::isnan(blendLast[l])) {
            blendLast[l] = v;
            blendChangedAt[l] = nowMs;
            blendPending[l] = true;
        } else if (blendPending[l] && nowMs - blendChangedAt[l] >= 250.0) {
            // One report per change: for a change at 1000 ms, a tick at 1231 stays silent, one at
            // 1264 reports, and later ticks find nothing pending.
            blendPending[l] = false;
            report |= 1u << l;
        }
    }
    // Set after the loop, so the first tick records all six lanes before any comparison.
    blendWatchStarted = true;
    return report;
}

int blendReason(const BlendReasonInputs& in) noexcept
{
    // The first match wins, so the order of the tests is the priority. Mode 2 weighs solo and kit
    // output and ignores the input lane; the other modes do the reverse.
    if (in.inputMode == 2) {
        if (in.original || in.workerNotReady)
            return in.original ? 2 : 3;
        if (in.kitOutput)
            return 4;
        if (!in.hasKit)
            return 5;
        if (in.muted)
            return 7;
        if (in.anySoloed && !in.soloed)
            return 8;
        return in.synthSolo ? 9 : 0;
    }
    if (in.original)
        return 2;
    if (!in.hasKit)
        return 5;
    if (in.lane != in.inputLane)
        return 6;
    if (in.muted)
        return 7;
    return in.synthSolo ? 9 : 0;
}

void drainDecisions(const NewestRing<DecisionRecord, kDecisionRecords>& ring, DecisionDrain& s, const EventSink& sink)
{
    const std::uint32_t w = ring.written();
    if (w - s.decisionRingRead > kDecisionRecords)
        s.decisionRingRead = w - kDecisionRecords;
    while (s.decisionRingRead != w) {
        // Advanced before the read, so a record that fails is not tried again.
        const std::uint32_t i = s.decisionRingRead++;
        DecisionRecord r;
        if (!ring.read(i, r))
            continue;  // overwritten while the poll was behind: a newer record follows
        const DecisionRecord::Quantity& q0 = r.quantities[0];
        const DecisionRecord::Quantity& q1 = r.quantities[1];
        // A marked record sets the held values to its own starts, so no jump is measured against
        // the record before it.
        if (r.referenceMark != 0)
            s.decisionHeld = {q0.start, q1.start};
        // The gap between the previous record's end and this start: held 0.5 and start 0.75 give
        // 0.25. It must be taken before the held values are overwritten below.
        const double jump0 = std::fabs(static_cast<double>(q0.start) - s.decisionHeld[0]);
        const double jump1 = std::fabs(static_cast<double>(q1.start) - s.decisionHeld[1]);
        s.decisionHeld = {q0.end, q1.end};
        if (!sink.event)
            continue;  // with the log off only the held values move on
        diag::EventValues v;
        v.add(r.referenceMark).add(r.wide[0]).add(r.flags[0]).add(r.wide[1]).add(r.flags[1]).add(r.value);
        for (std::size_t f = 2; f < 6; ++f)
            v.add(r.flags[f]);
        v.add(r.tail[1]).add(r.third).add(r.tail[0]).addReal(q1.third);
        for (const float x : r.leading)
            v.addReal(x);
        v.addReal(jump0).addReal(q0.third).addReal(jump1);
        emit(sink, event::decision, v);
    }
}

void drainTriggers(const NewestRing<TriggerRecord, kTriggerRecords>& ring, std::atomic<std::uint64_t>& drops,
                   std::uint32_t& read, int inputMode, const std::function<double(int)>& blend, const EventSink& sink)
{
    // Taking and zeroing in one step means a drop counted during this drain goes to the next one.
    const std::uint64_t dropped = drops.exchange(0);
    const std::uint32_t w = ring.written();
    std::uint32_t skipped = 0;
    if (w - read > kTriggerRecords) {
        // With 512 records kept and a backlog of 600, 88 count as skipped.
        skipped = w - read - kTriggerRecords;
        read = w - kTriggerRecords;
    }
    if (read == w) {
        // Nothing to report it with: the count waits for the next drain.
        if (dropped != 0)
            drops.fetch_add(dropped);
        return;
    }
    bool first = true;
    while (read != w) {
        const std::uint32_t i = read++;
        TriggerRecord r;
        if (!ring.read(i, r)) {
            ++skipped;
            continue;
        }
        if (!sink.event)
            continue;  // with the log off the records are only taken
        diag::EventValues v;
        // The order of the add calls is the event's layout; the reals go out as 1 to 3, 9, 4 to 6,
        // 7, 8, then 0.
        v.add(inputMode).add(r.lane).add(r.firstFlag);
        for (std::size_t k = 1; k <= 3; ++k)
            v.addReal(r.reals[k]);
        v.addReal(r.reals[9]);
        for (std::size_t k = 4; k <= 6; ++k)
            v.addReal(r.reals[k]);
        v.add(r.secondFlag).addReal(r.reals[7]).addReal(r.reals[8]);
        v.add(r.values[0]).add(r.values[1]).addReal(r.reals[0]);
        v.addReal(blend ? blend(r.lane) : -1.0).add(r.small);
        v.add(first ? static_cast<std::int64_t>(skipped) : 0).add(first ? static_cast<std::int64_t>(dropped) : 0);
        // Cleared only once an event is built, so unreadable records ahead of it are already in
        // its skipped count.
        first = false;
        emit(sink, event::trigger, v);
    }
}

void drainDetails(const NewestRing<DetailRecord, kDetailRecords>& ring, std::uint32_t& read, const EventSink& sink)
{
    std::string line = eventCodeText(event::kitDetail);
    const bool any = appendNewest(ring, read, [&line](const DetailRecord& r) {
        appendNumberText(line, r.small);
        appendNumberText(line, r.value);
    });
    if (any)
        emitLine(sink, joinTextAndDetail(line, {}));
}

void drainLaneValues(const std::array<render::PhaseLog*, 6>& logs, const EventSink& sink)
{
    for (std::size_t l = 0; l < 6; ++l) {
        if (logs[l] == nullptr)
            continue;
        // Built before the drain, which appends straight to it; the line is thrown away when the
        // log had no entries.
        std::string line = eventCodeText(event::laneValues);
        appendNumberText(line, static_cast<std::int64_t>(l));
        if (logs[l]->drain([&line](std::uint16_t value) { appendNumberText(line, value); }) != 0)
            emitLine(sink, line);
    }
}

void claimLaneTimings(std::array<PollFeeds::LaneTiming, 6>& timings, const EventSink& sink)
{
    for (std::size_t l = 0; l < 6; ++l) {
        PollFeeds::LaneTiming& t = timings[l];
        double stamp = t.stamp.load();
        // Zero means nothing to claim; the negated test also turns NaN away.
        if (!(stamp > 0.0))
            continue;
        if (!t.stamp.compare_exchange_strong(stamp, 0.0))
            continue;  // the audio side rewrote it: next tick
        diag::EventValues v;
        // A stamp of 12.5 with first 10.0 and second 12.0 logs 2.5 and 0.5.
        v.add(static_cast<std::int64_t>(l)).addReal(stamp - t.first.load()).addReal(stamp - t.second.load());
        emit(sink, event::laneTiming, v);
    }
}

std::string laneHealthLine(std::array<std::array<std::atomic<std::int64_t>, 4>, 6>& counters)
{
    std::string line = eventCodeText(event::laneHealth);
    // The exchange makes each number the count since the previous call, lane by lane.
    for (auto& lane : counters)
        for (auto& c : lane)
            appendNumberText(line, c.exchange(0));
    return line;
}

}  // namespace kv6::poll
