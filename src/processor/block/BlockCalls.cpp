/*
 * Keeps a ring of the block calls where something changed, so a long steady run takes up one
 * record and a count. Each call is compared with what the previous one left behind: the expected
 * position, play state, thread and code. The first matching change names the record, and the state
 * is updated whether or not one was written.
 */
#include "processor/block/BlockCalls.h"

namespace kv6::block {

void BlockCallBook::note(std::int64_t position, std::uint32_t positionFlags, std::int32_t length, std::int32_t code,
                         std::int64_t value, std::int64_t value2, const CallContext& context) noexcept
{
    if ((positionFlags & kCallPositionValid) == 0)
        position = -1;
    const bool playing = (positionFlags & kCallPlaying) != 0;

    // A host without positions never has an expected one, so "first" is the
    // tracker's first call only; otherwise every stopped block would be recorded.
    int kind = -1;
    if (!seenCall) {
        kind = static_cast<int>(CallKind::first);
    } else if (playing && !lastPlaying) {
        // Tested before the position, so starting at a new place is recorded as a start and not as
        // a jump.
        kind = static_cast<int>(CallKind::started);
    } else if (playing && position != expected) {
        kind = static_cast<int>(CallKind::jumped);
    } else if (!playing && lastPlaying) {
        kind = static_cast<int>(CallKind::stopped);
    } else if (context.threadId != lastThread && threadChanges <= 15) {
        // At most 16 of these are recorded until a first, start, jump or stop resets the count,
        // which stops alternating threads from flooding the ring.
        kind = static_cast<int>(CallKind::threadChanged);
        ++threadChanges;
    } else if (code < 0 || (code == lastCode && lastCompanion == -1)) {
        ++callsSinceLast;
    } else {
        kind = static_cast<int>(CallKind::codeChanged);
        ++callsSinceLast;
    }
    if (kind == static_cast<int>(CallKind::first) || kind == static_cast<int>(CallKind::started)
        || kind == static_cast<int>(CallKind::jumped) || kind == static_cast<int>(CallKind::stopped)) {
        ++callsSinceLast;
        threadChanges = 0;
    }

    if (kind >= 0) {
        std::int32_t flags = (kind << kCallKindShift) | (playing ? kCallRecordPlaying : 0);
        if (context.onMessageThread)
            flags |= kCallOnMessageThread;
        if (context.bypassStyle)
            flags |= kCallBypassStyle;
        const std::uint32_t w = writeCount.load(std::memory_order_relaxed);
        BlockCallRecord& r = ring[w % kRingSize];
        r.position = position;
        r.value = value;
        r.value2 = value2;
        r.callsSinceLast = callsSinceLast;
        r.length = length;
        // Keeps 16 bits of the id, so 0x12345 becomes 0x1234. Different threads can share a tag;
        // the change test above uses the full id.
        r.threadTag = static_cast<std::int32_t>((context.threadId >> 4) & 0xffffu);
        r.code = static_cast<std::int16_t>(code);
        r.spare = -1;
        r.flags = flags;
        // Stored after the fields with release order, so a reader that acquires the new count sees
        // the completed record.
        writeCount.store(w + 1, std::memory_order_release);
        callsSinceLast = 0;
    }

    seenCall = true;
    // A block of 512 at 1000 expects 1512 next. Without a position both sides stay -1, so playing
    // on is no jump.
    expected = position < 0 ? -1 : position + length;
    lastThread = context.threadId;
    lastPlaying = playing;
    // A negative code leaves the last one in place, so 5, -1, 5 does not count as a change of
    // code.
    if (code >= 0) {
        lastCode = code;
        lastCompanion = -1;
    }
}

}  // namespace kv6::block
