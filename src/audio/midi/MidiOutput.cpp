/*
 * Turns a block's hits into timed MIDI messages for the block's buffer and the virtual port.
 * writeMidiOutput takes an audition, flushes if asked, sorts the hits by time, and sends for each
 * hit the note-offs due before it, then the controller, then the note-on. Messages gather in the
 * state's event list through emit and leave together at the end. Times are absolute sample
 * positions on the scale of blockStart, so note-offs and delayed hits carry over between blocks.
 * prepareMidiOutput restarts that scale and empties the lists.
 */
#include "audio/midi/MidiOutput.h"

#include "midi/VirtualMidiOutputPort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::render {

namespace {

// A hit with its absolute time. For a hit kept from an earlier block, hit.offset still counts from
// that block's start, so ordering uses time alone.
struct Ordered {
    std::int64_t time = 0;
    HitRecord hit{};
};

// Channel 1..16 to the low four bits of a status byte: 10 gives 9, so a note-on there is 0x99. Any
// other value means channel 1.
int channelOf(std::uint8_t c) noexcept
{
    return c >= 1 && c <= 16 ? c - 1 : 0;
}

// NaN and infinities give 0, and the clamp comes before the cast because converting a double
// outside int's range is undefined.
int nearest(double x) noexcept
{
    if (!std::isfinite(x))
        return 0;
    return static_cast<int>(std::round(std::clamp(x, -1.0e6, 1.0e6)));
}

// Makes the time relative to blockStart; an earlier time lands at offset 0. Callers have to emit
// in time order, which addToBuffer relies on.
void emit(MidiOutputState& s, std::int64_t time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) noexcept
{
    if (s.eventCount >= kMaxMidiEvents) {
        s.eventsDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s.events[static_cast<std::size_t>(s.eventCount++)] = {
        static_cast<std::int32_t>(std::max<std::int64_t>(time - s.blockStart, 0)), status, d1, d2};
}

// Fills the gap with the last entry, so the list has no order and a loop over it must stop or
// start again after a removal.
void removeOff(MidiOutputState& s, int i) noexcept
{
    s.pendingOffs[static_cast<std::size_t>(i)] = s.pendingOffs[static_cast<std::size_t>(s.pendingCount - 1)];
    --s.pendingCount;
}

// Emits the pending note-offs due before `limit`, earliest first.
void emitOffsBefore(MidiOutputState& s, std::int64_t limit) noexcept
{
    // Each pass searches for the earliest entry, as the list is unsorted. The limit itself is
    // excluded: with a block end of 512, an off due at 512 waits and goes out at offset 0 of the
    // next block.
    for (;;) {
        int best = -1;
        for (int i = 0; i < s.pendingCount; ++i) {
            const PendingNoteOff& p = s.pendingOffs[static_cast<std::size_t>(i)];
            if (p.time < limit && (best < 0 || p.time < s.pendingOffs[static_cast<std::size_t>(best)].time))
                best = i;
        }
        if (best < 0)
            return;
        const PendingNoteOff p = s.pendingOffs[static_cast<std::size_t>(best)];
        emit(s, p.time, p.status, p.note, 0);
        removeOff(s, best);
    }
}

// The articulation index a hit plays (-1 none) and its note.
int chooseArticulation(const MidiNoteMap& m, const HitRecord& h) noexcept
{
    // An explicit articulation goes before the measured value. With thresholds 0.465 and 0.798, a
    // value of 0.5 gives index 1.
    if (h.lane == 2 && m.hatSplit == 1) {
        if (h.articulation <= 2)
            return h.articulation;
        if (h.articulationValue >= 0.0f)
            return h.articulationValue < m.hatThresholds[0] ? 0 : (h.articulationValue < m.hatThresholds[1] ? 1 : 2);
    }
    if (h.lane == 3 && m.tomsSplit == 1) {
        if (h.articulation <= 3)
            return h.articulation;
        const float v = h.articulationValue;
        if (v >= 0.0f) {
            if (v == 0.0f)
                return 2;
            return v < m.tomSplits[0] ? 0 : (v < m.tomSplits[1] ? 1 : (v < m.tomSplits[2] ? 2 : 3));
        }
    }
    return -1;
}

void noteFor(const MidiNoteMap& m, const HitRecord& h, int articulation, std::uint8_t& note, int& channel) noexcept
{
    switch (h.lane) {
    case 0: note = m.kickNote; channel = channelOf(m.kickChannel); break;
    case 1: note = m.snareNote; channel = channelOf(m.snareChannel); break;
    case 2:
        note = articulation >= 0 ? m.hatNotes[static_cast<std::size_t>(articulation)] : m.hatNote;
        channel = channelOf(m.hatChannel);
        break;
    case 3:
        note = articulation >= 0 ? m.tomNotes[static_cast<std::size_t>(articulation)] : m.tomsNote;
        channel = channelOf(m.tomsChannel);
        break;
    case 4: note = m.rideNote; channel = channelOf(m.rideChannel); break;
    default: note = m.crashNote; channel = channelOf(m.crashChannel); break;
    }
    note = static_cast<std::uint8_t>(note & 0x7F);
}

void takeAudition(MidiOutputState& s, const MidiOutputBlock& b) noexcept
{
    // The exchange takes the word even if a test below drops it, so an old request can't sound
    // later. The time is loaded after the word, so whoever posts a request has to store the time
    // first.
    const std::uint32_t word = s.auditionRequest.exchange(0, std::memory_order_acq_rel);
    if (word == 0 || !b.realtime || b.lastRealtimeBlockNs <= 0 || b.hits == nullptr || b.hitCount == nullptr)
        return;
    const double blockSeconds = b.rate > 0.0 ? 4.0 * b.frames / b.rate : 0.0;
    // Four blocks, but at least half a second: 512 frames at 48000 Hz give 0.043 s, so 0.5 s
    // applies, while 8192 frames give 0.683 s. A request posted later than this after the last
    // realtime block, or older than this by now, is dropped.
    const auto limit = static_cast<std::int64_t>(std::max(blockSeconds, 0.5) * 1.0e9);
    const std::int64_t at = s.auditionTimeNs.load(std::memory_order_acquire);
    if (at - b.lastRealtimeBlockNs > limit || b.nowNs - at > limit)
        return;
    if (*b.hitCount > kMaxBlockHits)
        return;
    HitRecord h;
    h.lane = static_cast<std::uint8_t>((word >> 8) & 7);
    const std::uint32_t art = (word >> 16) & 7;
    h.articulation = art == 0 ? 255 : static_cast<std::uint8_t>(art - 1);
    h.velocity = static_cast<float>(word & 0x7F) / 127.0f;
    b.hits[(*b.hitCount)++] = h;
}

// The events are in time order. MidiBuffer::addEvent walks the buffer from its
// start for every event; when nothing in the buffer lies after the first new
// event, the events are appended in the buffer's own layout instead (JUCE 7's:
// a 32-bit time, a 16-bit size, the bytes), which keeps 384 events cheap.
void addToBuffer(juce::MidiBuffer& buffer, const MidiOutEvent* events, int count) noexcept
{
    if (count <= 0)
        return;
#if JUCE_MAJOR_VERSION == 7
    if (buffer.isEmpty() || buffer.getLastEventTime() <= events[0].offset) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t raw[9];
            const std::int32_t time = events[i].offset;
            const std::uint16_t size = 3;
            std::memcpy(raw, &time, 4);
            std::memcpy(raw + 4, &size, 2);
            raw[6] = events[i].status;
            raw[7] = events[i].data1;
            raw[8] = events[i].data2;
            buffer.data.addArray(static_cast<const std::uint8_t*>(raw), 9);
        }
        return;
    }
#endif
    for (int i = 0; i < count; ++i) {
        const std::uint8_t bytes[3] = {events[i].status, events[i].data1, events[i].data2};
        buffer.addEvent(bytes, 3, events[i].offset);
    }
}

// Hands over the block's whole buffer, so it has to run after addToBuffer.
void pushVirtual(MidiOutputState& s, const MidiOutputBlock& b) noexcept
{
    VirtualMidiOutputPort* port = b.virtualPort;
    if (port == nullptr || b.offlineHint || !b.realtime || s.eventCount == 0 || b.buffer == nullptr)
        return;
    // A busy sender loses this block's messages: counted and reported.
    const int lost = port->enqueueBlock(*b.buffer, s.outputRate);
    if (lost <= 0)
        return;
    const std::uint64_t count = static_cast<std::uint64_t>(lost);
    const std::uint64_t total = s.virtualLost.fetch_add(count, std::memory_order_relaxed) + count;
    if (b.audioEvents != nullptr)
        b.audioEvents->push(kVirtualMidiLostEvent, {count, total});
}

}  // namespace

bool fullKitMutesOutput(bool fullKitMode, bool modelFailed, bool modelLive, int transitionState, float gainTo) noexcept
{
    if (!fullKitMode || modelFailed || modelLive)
        return false;
    return transitionState == 1 || transitionState == 2 || (transitionState == 0 && gainTo == 0.0f);
}

// The loss counters and a waiting audition request are left as they are. The -1 equals no
// controller value, so the first one on each channel is sent.
void prepareMidiOutput(MidiOutputState& s, double rate) noexcept
{
    s.blockStart = 0;
    s.pendingCount = 0;
    s.scheduledCount = 0;
    s.flush = 0;
    s.eventCount = 0;
    const double r = std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
    s.defaultNoteLength = static_cast<std::int64_t>(r * 0.02);
    s.lastController.fill(-1);
    s.outputRate = r;
}

std::uint32_t auditionWord(int lane, int articulation, float velocity) noexcept
{
    // Bits 0-6 hold the velocity, bits 8-10 the lane, and the bits from 16 the articulation plus
    // 1, with 0 for none. Bit 15 keeps the word from being 0, which takeAudition reads as no
    // request. Lane 2, articulation 1 and velocity 1.0 give 0x2827F.
    std::uint32_t word = 1u << 15;
    if (articulation >= 0 && articulation < 7)
        word |= static_cast<std::uint32_t>(articulation + 1) << 16;
    word |= static_cast<std::uint32_t>(std::clamp(lane, 0, 5)) << 8;
    const int v = std::clamp(nearest(static_cast<double>(velocity) * 127.0), 1, 127);
    return word | static_cast<std::uint32_t>(v);
}

void writeMidiOutput(MidiOutputState& s, MidiNoteMapExchange& noteMap, const MidiOutputBlock& b) noexcept
{
    s.eventCount = 0;
    const std::int64_t frames = std::max(0, b.frames);
    const std::int64_t blockEnd = s.blockStart + frames;

    // 1. The full-kit transition muting the output flushes once.
    if (b.transitionMutes && s.transitionMute == 0)
        s.flush = 1;
    s.transitionMute = b.transitionMutes ? 1 : 0;
    if (b.flushRequested)
        s.flush = 1;

    // 2-3. Editor audition; a repositioned transport flushes.
    takeAudition(s, b);
    if (b.repositioned)
        s.flush = 1;

    // 4. Flush: every held note ends at offset 0.
    if (s.flush != 0) {
        // Runs before this block's hits are collected, so they still sound, the audition included;
        // hits kept from earlier blocks are discarded.
        for (int i = 0; i < s.pendingCount; ++i)
            emit(s, s.blockStart, s.pendingOffs[static_cast<std::size_t>(i)].status,
                 s.pendingOffs[static_cast<std::size_t>(i)].note, 0);
        s.pendingCount = 0;
        s.scheduledCount = 0;
        s.flush = 0;
    }

    // 5. This block's hits in time order: the scheduled ones now due, then the lanes'.
    std::array<Ordered, kMaxOrderedHits> order;
    int orderCount = 0;
    // An insertion sort that moves only later hits, so equal times keep their order and scheduled
    // hits stay ahead of new ones. 128 scheduled and 129 new hits can exceed the 256 places by
    // one.
    const auto insert = [&](std::int64_t time, const HitRecord& hit) {
        if (orderCount >= kMaxOrderedHits) {
            s.overflow.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        int at = orderCount;
        while (at > 0 && order[static_cast<std::size_t>(at - 1)].time > time) {
            order[static_cast<std::size_t>(at)] = order[static_cast<std::size_t>(at - 1)];
            --at;
        }
        order[static_cast<std::size_t>(at)] = {time, hit};
        ++orderCount;
    };
    int kept = 0;
    for (int i = 0; i < s.scheduledCount; ++i) {
        const ScheduledHit& sh = s.scheduled[static_cast<std::size_t>(i)];
        if (sh.time < blockEnd)
            insert(std::max(sh.time, s.blockStart), sh.hit);
        else
            s.scheduled[static_cast<std::size_t>(kept++)] = sh;
    }
    s.scheduledCount = kept;
    const int hitCount = b.hits != nullptr && b.hitCount != nullptr ? std::clamp(*b.hitCount, 0, kMaxBlockHits + 1) : 0;
    for (int i = 0; i < hitCount; ++i) {
        const HitRecord& h = b.hits[i];
        // The lane test also keeps the velocityOffset index in step 6 within its six entries; an
        // audition word's three lane bits can hold 6 or 7.
        if (h.lane > 5 || h.offset < 0 || h.offset >= frames)
            continue;
        const std::int64_t time = s.blockStart + h.offset + std::max(h.delay, 0);
        // In a block from 1000 to 1512, offset 500 and delay 100 give 1600: the hit is kept and
        // falls at offset 88 of the next block, if that is long enough.
        if (time >= blockEnd) {
            if (s.scheduledCount >= kMaxScheduledHits)
                s.overflow.fetch_add(1, std::memory_order_relaxed);
            else
                s.scheduled[static_cast<std::size_t>(s.scheduledCount++)] = {time, h};
        } else {
            insert(time, h);
        }
    }

    // 6. Note-ons, controllers and their note-offs.
    MidiNoteMap map;
    noteMap.read([&](const MidiNoteMap& m) { map = m; });
    for (int i = 0; i < orderCount; ++i) {
        const Ordered& o = order[static_cast<std::size_t>(i)];
        const HitRecord& h = o.hit;
        emitOffsBefore(s, o.time);
        const int art = chooseArticulation(map, h);
        std::uint8_t note = 0;
        int channel = 0;
        noteFor(map, h, art, note, channel);
        const auto offStatus = static_cast<std::uint8_t>(0x80 | channel);
        // At most one entry can match, because each note-on first ends the same note on its
        // channel.
        for (int p = 0; p < s.pendingCount; ++p) {
            const PendingNoteOff& off = s.pendingOffs[static_cast<std::size_t>(p)];
            if (off.status == offStatus && off.note == note) {
                emit(s, o.time, off.status, off.note, 0);  // the old note ends where the new one starts
                removeOff(s, p);
                break;
            }
        }
        if (h.lane == 2 && map.hatSplit == 1 && art >= 0 && art <= 2) {
            // Half open is sent as the middle of the thresholds: 0.465 and 0.798 give 0.6315,
            // which becomes 80, or 47 inverted. The max keeps the upper threshold from lying below
            // the lower.
            const float t1 = std::clamp(map.hatThresholds[0], 0.0f, 1.0f);
            const float t2 = std::clamp(std::max(map.hatThresholds[0], map.hatThresholds[1]), 0.0f, 1.0f);
            const float value = art == 0 ? 0.0f : (art == 2 ? 1.0f : 0.5f * (t1 + t2));
            if (map.ccOut == 1) {
                int c = std::clamp(nearest(static_cast<double>(value) * 127.0), 0, 127);
                if (map.ccInvert == 1)
                    c = 127 - c;
                // Sent only when changed, and ahead of the note-on so that the openness arrives
                // first.
                if (c != s.lastController[static_cast<std::size_t>(channel)]) {
                    s.lastController[static_cast<std::size_t>(channel)] = c;
                    emit(s, o.time, static_cast<std::uint8_t>(0xB0 | channel), map.ccNumber & 0x7F,
                         static_cast<std::uint8_t>(c));
                }
            }
        }
        const int base = nearest(static_cast<double>(h.velocity) * 127.0);
        const int offset = nearest(b.velocityOffset[h.lane]);
        // The lower bound is 1 because a note-on of velocity 0 is a note-off: 0.8 gives 102, and
        // with an offset of -110 the result is still 1.
        const int velocity = std::clamp(base + offset, 1, 127);
        emit(s, o.time, static_cast<std::uint8_t>(0x90 | channel), note, static_cast<std::uint8_t>(velocity));
        const std::int64_t length = h.length > 0 ? h.length : s.defaultNoteLength;
        if (s.pendingCount >= kMaxPendingNoteOffs)
            s.overflow.fetch_add(1, std::memory_order_relaxed);
        else
            s.pendingOffs[static_cast<std::size_t>(s.pendingCount++)] = {o.time + length, offStatus, note};

        // 8. The hi-hat and tom status the editor shows.
        if ((h.lane == 2 || h.lane == 3) && h.exclusion == 0) {
            const std::size_t k = h.lane == 2 ? 0 : 1;
            s.lastArticulationValue[k].store(h.articulationValue, std::memory_order_relaxed);
            const std::uint32_t chosen = art >= 0 ? static_cast<std::uint32_t>(art) : 0u;
            // Bits 0-2 hold the chosen index and bit 7 says there is one; bits 3-5 hold the index
            // to show and bit 6 says it is set. The bits from 8 up count hits, so two equal hits
            // in a row still change the word. Articulation 1 with layer 2 gives 0xD1 in the low
            // byte.
            std::uint32_t word = chosen | (art >= 0 ? 0x80u : 0u);
            const std::uint32_t shown = h.layer < 8 ? h.layer : chosen;
            word |= (shown & 7u) << 3;
            if (h.layer < 8 || art >= 0)
                word |= 0x40u;
            word |= ((s.articulationStatus[k].load(std::memory_order_relaxed) >> 8) + 1) << 8;
            s.articulationStatus[k].store(word, std::memory_order_release);
        }
    }

    // 7. Note-offs that fall in this block.
    emitOffsBefore(s, blockEnd);

    // 9. The next block.
    s.blockStart = blockEnd;

    // 10. Into the block's MIDI buffer.
    if (b.buffer != nullptr)
        addToBuffer(*b.buffer, s.events.data(), s.eventCount);

    // 11. The standalone's virtual MIDI output.
    pushVirtual(s, b);
}

}  // namespace kv6::render
