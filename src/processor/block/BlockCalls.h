#pragma once
// The ring of notable host calls: the first call, transport starts and stops,
// position jumps while playing, changes of calling thread and of the caller's
// code. Ordinary continuing calls are only counted, so the ring shows how a
// host drives the processor without one entry per block.
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::block {

// Position flag bits a caller passes in.
inline constexpr std::uint32_t kCallPositionValid = 1u << 8;
inline constexpr std::uint32_t kCallPlaying = 1u << 11;

// Bits of a record's flags.
inline constexpr std::int32_t kCallBypassStyle = 1 << 0;
inline constexpr std::int32_t kCallOnMessageThread = 1 << 8;
inline constexpr int kCallKindShift = 16;  // three bits
inline constexpr std::int32_t kCallRecordPlaying = 1 << 24;

enum class CallKind : std::int32_t {
    first = 0,
    started = 1,
    jumped = 2,
    threadChanged = 3,
    codeChanged = 4,
    stopped = 5,
};

struct BlockCallRecord {
    std::int64_t position = -1;
    std::int64_t value = 0;
    std::int64_t value2 = 0;
    std::int64_t callsSinceLast = 0;
    std::int32_t length = 0;
    std::int32_t threadTag = 0;  // (thread id >> 4) & 0xffff
    std::int16_t code = 0;
    std::int16_t spare = -1;
    std::int32_t flags = 0;

    CallKind kind() const noexcept { return static_cast<CallKind>((flags >> kCallKindShift) & 7); }
};

// What the caller knows of the call besides the host's values.
struct CallContext {
    std::uint64_t threadId = 0;
    bool onMessageThread = false;
    bool bypassStyle = false;
};

class BlockCallBook {
public:
    static constexpr std::uint32_t kRingSize = 256;

    // Notes one call; records it when it is notable. Audio thread, wait-free.
    void note(std::int64_t position, std::uint32_t positionFlags, std::int32_t length, std::int32_t code,
              std::int64_t value, std::int64_t value2, const CallContext& context) noexcept;

    // The write count (the ring overwrites its oldest entries). Any thread, wait-free.
    std::uint32_t written() const noexcept { return writeCount.load(std::memory_order_acquire); }
    // The entry a write count selected; a reader racing the writer may see a
    // newer record in it. Any thread, wait-free.
    const BlockCallRecord& entry(std::uint32_t count) const noexcept { return ring[count % kRingSize]; }

private:
    std::array<BlockCallRecord, kRingSize> ring{};
    std::atomic<std::uint32_t> writeCount{0};

    // Tracking (audio thread only).
    bool seenCall = false;
    std::int64_t expected = -1;
    std::uint64_t lastThread = 0;
    bool lastPlaying = false;
    std::int64_t callsSinceLast = 0;
    std::int64_t threadChanges = 0;
    std::int32_t lastCode = -1;
    std::int32_t lastCompanion = -1;
};

}  // namespace kv6::block
