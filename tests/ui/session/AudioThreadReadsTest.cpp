// The session backend reads what an audio thread writes while it writes: the trigger
// log (which overwrites), the trigger taps (which wait for the reader), the playing
// flag and the play-position word. Every record read is whole; run under
// ThreadSanitizer these reads report nothing.
#include "SessionFixture.h"

#include <thread>

namespace kv6::test {
namespace {

using AudioThreadReads = SessionFixture;

// A fixed distance between the two positions of a record. A record mixed from two different writes
// breaks it, so the reader can tell a torn record without knowing which n it came from.
constexpr std::int64_t kStartShift = 7;

// Each field follows from n alone, so the reader can recompute it from hostPosition. For n = 100
// the record has hostStart 107, sample 100 % 97 + 1 = 4 and level 0.1.
render::TriggerLogRecord recordFor(std::int64_t n)
{
    render::TriggerLogRecord r;
    r.hostPosition = n;
    r.hostStart = n + kStartShift;
    r.sample = static_cast<std::int32_t>(n % 97) + 1;
    r.level = static_cast<float>(n % 1000) / 1000.0f;
    r.rawLevel = r.level;
    return r;
}

TEST_F(AudioThreadReads, TriggerLogsTapsAndTransportWordsReadWhileTheAudioThreadWrites)
{
    kit(0, instrument("/kits/k.zem", 97));
    render::LayerEngine& voices = laneEngine(0);
    std::atomic<std::int64_t> position{0};
    edit::SessionBackend reader(session, engine.get(), &position);
    reader.setMonitorTarget(0, -1);

    constexpr std::int64_t kWrites = 60000;
    std::thread audio([&] {
        for (std::int64_t n = 0; n < kWrites; ++n) {
            render::appendTriggerRecord(voices.triggerLog, recordFor(n));
            render::LevelMonitor& m = voices.levelMonitor;
            // The writer appends to the tap only while bit 0 of enabled is set, and it tests the
            // bit again for each record.
            if (m.enabled.load(std::memory_order_relaxed) & 1)
                render::appendLevelEntry(m, {0.5f, n, ++m.sequence, 0, static_cast<std::int32_t>(n % 97) + 1});
            position.store(n, std::memory_order_release);
            engine->stage.transportPlaying.store(static_cast<std::uint8_t>(n & 1), std::memory_order_release);
        }
    });

    std::vector<render::TriggerLogRecord> records;
    std::int64_t lastPosition = -1, torn = 0;
    for (int round = 0; round < 400; ++round) {
        render::readTriggerLog(voices.triggerLog, records);
        std::int64_t previous = -1;
        for (const auto& r : records) {
            // Positions must rise strictly within one snapshot. previous restarts at -1 each round
            // because position 0 is a valid first record.
            if (r.hostStart != r.hostPosition + kStartShift || r.sample != static_cast<std::int32_t>(r.hostPosition % 97) + 1 ||
                r.hostPosition <= previous)
                ++torn;
            previous = r.hostPosition;
        }
        EXPECT_LE(records.size(), render::TriggerLog::kCapacity);
        for (const edit::TriggerMark& m : reader.laneTriggers(0))
            if (m.offset != m.key + kStartShift)
                ++torn;
        const edit::MonitorReading tap = reader.pollMonitor();
        if (tap.valid) {
            EXPECT_GE(tap.sampleNumber, 1);
        }
        const std::int64_t p = reader.playPosition();
        // The position may repeat between rounds but must not go back.
        EXPECT_GE(p, lastPosition);
        lastPosition = p;
        reader.isPlaying();
        EXPECT_GE(reader.triggerCount(), 0);
    }
    // The exact counts below hold only once the writer has finished.
    audio.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(reader.triggerCount(), kWrites);
    // After the writer is done the newest 1024 records are all there.
    render::readTriggerLog(voices.triggerLog, records);
    ASSERT_EQ(records.size(), render::TriggerLog::kCapacity);
    EXPECT_EQ(records.back().hostPosition, kWrites - 1);
    // 60,000 writes into 1,024 places leave positions 58,976 to 59,999.
    EXPECT_EQ(records.front().hostPosition, kWrites - static_cast<std::int64_t>(render::TriggerLog::kCapacity));
    EXPECT_EQ(reader.playPosition(), kWrites - 1);
    // Lane 255 does not exist, so this leaves no monitored lane behind.
    reader.setMonitorTarget(255, -1);
}

}  // namespace
}  // namespace kv6::test
