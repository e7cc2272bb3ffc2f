/*
 * Checks the bytes built from a snapshot of drum hits and the cache that puts those bytes on disk.
 * The first group of tests fills a MidiExportSnapshot, turns it into bytes with buildExportBytes
 * and mostly reads them back through readSmf, so that ticks, notes, controllers and track names
 * can be compared as values. The MidiExportCacheTest group writes real files under a temporary
 * folder, where a fingerprint of the snapshot and a state token picks the folder. Its tests share
 * one cache object and a clock set by hand, so the order of the writes and of the changes to the
 * clock matters within a test.
 */
#include "midi/MidiExportFile.h"
#include "midi/TempMidiFolder.h"
#include "runtime/Checksums.h"
#include "support/TestEnv.h"
#include "SmfReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kv6::midi;
using kv6::test::readSmf;
using kv6::test::SmfEvent;
using kv6::test::SmfFile;

namespace {

// Drum mode, the kick lane, 48 kHz, 120 bpm, no time map.
MidiExportSnapshot kickSnapshot(std::vector<ExportHit> hits = {{48000, 0.8f, -1.0f, 0, 255}})
{
    MidiExportSnapshot s;
    s.sampleRate = 48000.0;
    s.bpm = 120.0;
    // The default hit lies at one second with velocity 0.8, no tone (-1), length 0 for the default
    // length and articulation 255 for none given. Passing {} leaves the lane empty, which is not
    // the same as leaving the argument out.
    s.hits[0] = std::move(hits);
    return s;
}

// Builds and reads back in one step. It uses EXPECT because gtest's ASSERT macros cannot return
// from a function with a result, so a test goes on with whatever was read even after an error.
SmfFile parse(const MidiExportSnapshot& s)
{
    const SmfFile f = readSmf(buildExportBytes(s));
    EXPECT_EQ(f.error, "");
    return f;
}

// Matches the upper half of the status byte, so 0x90 finds note-ons on all sixteen channels. The
// events are copied out, which lets callers pass a track of a temporary parse(...) result.
std::vector<SmfEvent> channelEvents(const kv6::test::SmfTrack& t, std::uint8_t kind)
{
    std::vector<SmfEvent> out;
    for (const auto& e : t.events)
        if (e.status != 0xFF && (e.status & 0xF0) == kind)
            out.push_back(e);
    return out;
}

// A file that cannot be opened reads as an empty vector. Comparing with the bytes of a snapshot
// that has a hit still fails then, because those are not empty.
std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A constant-tempo map: 120 bpm from sample 0 at beat 0.
std::shared_ptr<ExportTimeMap> steadyMap(double origin)
{
    // Segments hold sample, beat and bpm; meters hold beat, numerator and denominator. The origin
    // is counted in beats: it is the beat that becomes tick 0 of the file.
    auto m = std::make_shared<ExportTimeMap>();
    m->sampleRate = 48000.0;
    m->origin = origin;
    m->segments = {{0, 0.0, 120.0}};
    m->meters = {{0.0, 4, 4}};
    m->fingerprint = 0x1234;
    return m;
}

// Gives each cache test its own root below a new temporary folder. The root itself is not created
// here, so a test can tell from its absence that an export touched nothing.
struct MidiExportCacheTest : ::testing::Test {
    std::string root = kv6::test::makeTempDir("midi") + "/Kolvaren6Midi";
    // Milliseconds, read by the cache through clockMs. Time stands still unless a test changes
    // this, so folders do not retire by accident while a slow test runs.
    double now = 1000.0;
    MidiExportCache cache;

    void SetUp() override
    {
        // The reset comes before the two assignments so that the test's root and clock are the
        // ones in force, whatever the reset leaves in the cache.
        resetMidiExportCache(cache);
        cache.root = root;
        cache.clockMs = [this] { return now; };
    }
    // The token is part of the fingerprint, so a test that works out the expected folder has to
    // pass the same 7 to exportFingerprint.
    std::string write(const MidiExportSnapshot& s, std::uint32_t token = 7)
    {
        return writeExportFile(cache, s, token, exportFileName(s));
    }
    // Builds the expected path apart from the cache: root, instance id, then the fingerprint in
    // lower-case hex without leading zeros. Eight digits and the closing zero fit in the 12 bytes.
    std::string folderOf(std::uint32_t fp) const
    {
        char hex[12];
        std::snprintf(hex, sizeof hex, "%x", fp);
        return root + "/" + cache.instanceId + "/" + hex;
    }
};

TEST(MidiExportFile, OneKickHitGivesTheExactFile)
{
    // The division is 0x01E0 = 480 ticks per quarter, so 120 bpm gives 960 ticks a second. The hit
    // at 48000 is tick 960, written as 0x87 0x40 (7 x 128 + 64). Its velocity is 0.8 x 127 =
    // 101.6, rounded to 0x66. The default length of 960 samples ends it at 979.2, rounded to 979,
    // hence the delta of 0x13 = 19. The track lengths 33 and 21 count the bytes after each length
    // field, end-of-track event included.
    const std::vector<std::uint8_t> expected{
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0, 0, 0, 33,
        0x00, 0xFF, 0x03, 0x0A, 'K', 'o', 'l', 'v', 'a', 'r', 'e', 'n', ' ', '6',
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 21,
        0x00, 0xFF, 0x03, 0x04, 'K', 'I', 'C', 'K',
        0x87, 0x40, 0x99, 0x24, 0x66,
        0x13, 0x89, 0x24, 0x00,
        0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(buildExportBytes(kickSnapshot()), expected);
}

TEST(MidiExportFile, NothingToExportGivesNoBytes)
{
    EXPECT_TRUE(buildExportBytes(kickSnapshot({})).empty());
    // Only the exported lanes count: hits on another lane give a lane file of an empty track.
    struct Case {
        int lane;
        bool allLanes;
        bool bytes;
    };
    // The one hit is on lane 5. Lanes 6 and 9 are clamped to 5 and find it, while -1 is clamped to
    // 0 and finds nothing. With allLanes set, the lane number no longer matters.
    for (const Case c : {Case{0, false, false}, Case{5, false, true}, Case{-1, false, false}, Case{6, false, true},
                         Case{9, false, true}, Case{4, false, false}, Case{0, true, true}}) {
        auto crash = kickSnapshot({});
        crash.hits[5] = {{4800, 0.5f, -1.0f, 0, 255}};
        crash.lane = c.lane;
        crash.allLanes = c.allLanes;
        EXPECT_EQ(!buildExportBytes(crash).empty(), c.bytes) << "lane " << c.lane << " kit " << c.allLanes;
        // exportsAHit has to agree with buildExportBytes, so that a caller can ask first without
        // building the file.
        EXPECT_EQ(crash.exportsAHit(), c.bytes);
        // A lane outside 0..5 holds what its name says.
        if (c.bytes && !c.allLanes) {
            EXPECT_EQ(exportFileName(crash), "Crash.mid");
            const SmfFile f = parse(crash);
            ASSERT_EQ(f.tracks.size(), 2u);
            EXPECT_EQ(f.tracks[1].name, "CRASH");
            EXPECT_EQ(channelEvents(f.tracks[1], 0x90).size(), 1u);
        }
    }
    auto s = kickSnapshot();
    // Without a usable sample rate no position can be turned into a time, so the result is empty
    // even though there is a hit.
    s.sampleRate = 0.0;
    EXPECT_TRUE(buildExportBytes(s).empty());
    s.sampleRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(buildExportBytes(s).empty());
}

TEST(MidiExportFile, ConductorMeterAndTempoWithoutAMap)
{
    struct Case {
        std::int32_t num, den;
        double bpm;
        std::vector<std::uint8_t> ts, tempo;
    };
    // The second byte of the meter data is the power of two of the denominator: 8 gives 3 and 32
    // gives 5. A numerator of 0 or 65, or a denominator of 6, turns the whole meter into 4/4
    // instead of mending one half. Tempo is microseconds per quarter, 60,000,000 / bpm, held
    // between 20 and 300 bpm here, and NaN falls back to 120.
    const Case cases[] = {
        {4, 4, 120.0, {4, 2, 24, 8}, {0x07, 0xA1, 0x20}},
        {3, 8, 300.0, {3, 3, 24, 8}, {0x03, 0x0D, 0x40}},      // 200,000 µs
        {7, 32, 400.0, {7, 5, 24, 8}, {0x03, 0x0D, 0x40}},     // held at 300 bpm
        {5, 6, 19.9, {4, 2, 24, 8}, {0x2D, 0xC6, 0xC0}},       // 3,000,000 µs below 20 bpm
        {0, 4, 90.0, {4, 2, 24, 8}, {0x0A, 0x2C, 0x2B}},       // 666,667 µs
        {65, 4, std::numeric_limits<double>::quiet_NaN(), {4, 2, 24, 8}, {0x07, 0xA1, 0x20}},
    };
    for (const auto& c : cases) {
        auto s = kickSnapshot();
        s.meterNumerator = c.num;
        s.meterDenominator = c.den;
        s.bpm = c.bpm;
        const SmfFile f = parse(s);
        ASSERT_EQ(f.tracks.size(), 2u);
        const auto& ev = f.tracks[0].events;
        // Name, meter and tempo, in this order; the checks below rely on the indexes.
        ASSERT_EQ(ev.size(), 3u) << c.num << "/" << c.den;
        EXPECT_EQ(f.tracks[0].name, "Kolvaren 6");
        EXPECT_EQ(ev[1].type, 0x58);
        EXPECT_EQ(ev[1].data, c.ts) << c.num << "/" << c.den;
        EXPECT_EQ(ev[2].type, 0x51);
        EXPECT_EQ(ev[2].data, c.tempo) << c.bpm;
    }
}

TEST(MidiExportFile, TicksOfSamplePositions)
{
    struct Case {
        std::shared_ptr<ExportTimeMap> map;
        double rate;
        std::int64_t position;
        std::uint64_t tick;
    };
    // Without a map, tick = seconds x bpm / 60 x 480. With an origin of 2, sample 96000 is beat 4,
    // which leaves 2 beats or 960 ticks, and sample 24000 is beat 1 and is held at 0. The largest
    // position is held at 0x0FFFFFFF, the highest value a four-byte MIDI variable-length number
    // can carry.
    const Case cases[] = {
        {nullptr, 48000.0, 48000, 960},
        {nullptr, 48000.0, 0, 0},
        {nullptr, 44100.0, 44100, 960},
        {nullptr, 48000.0, std::numeric_limits<std::int64_t>::max(), 0x0FFFFFFF},
        {steadyMap(2.0), 48000.0, 96000, 960},
        {steadyMap(2.0), 48000.0, 24000, 0},  // before the origin
        {steadyMap(0.0), 48000.0, 48000, 960},
    };
    for (const auto& c : cases) {
        auto s = kickSnapshot({{c.position, 0.5f, -1.0f, 100, 255}});
        s.sampleRate = c.rate;
        s.timeMap = c.map;
        const SmfFile f = parse(s);
        ASSERT_EQ(f.tracks.size(), 2u);
        const auto on = channelEvents(f.tracks[1], 0x90);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].tick, c.tick) << c.position << (c.map ? " with map" : "");
    }
}

TEST(MidiExportFile, ConductorFromATimeMap)
{
    auto m = std::make_shared<ExportTimeMap>();
    m->sampleRate = 48000.0;
    m->origin = 2.0;
    // 4/4 at 0 and again at 4 (same data, dropped); 3/4 at 8 together with a tempo change.
    m->meters = {{0.0, 4, 4}, {4.0, 4, 4}, {8.0, 3, 4}};
    // Beats become (beat - 2) x 480: beat 8 is tick 2880, 8.5 is 3120 and 8.6 is 3168. The segment
    // at beat 4 repeats 120 bpm and so adds no event, as with the repeated meter. The last two
    // tempos lie outside the range a map may use.
    m->segments = {{0, 0.0, 120.0}, {96000, 4.0, 120.0}, {192000, 8.0, 90.0}, {216000, 8.5, 2000.0},
                   {217000, 8.6, 3.0}};
    auto s = kickSnapshot();
    s.timeMap = m;
    const SmfFile f = parse(s);
    ASSERT_EQ(f.tracks.size(), 2u);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> seen;
    // The name event is left out here, but it still counts in the indexes used on ev further down.
    for (const auto& e : f.tracks[0].events)
        if (e.type != 0x03)
            seen.emplace_back(e.tick, e.type);
    // Beat 0 lies before the origin and is written at tick 0, so the file starts with a meter and
    // a tempo. At tick 2880 the meter comes before the tempo.
    const std::vector<std::pair<std::uint64_t, std::uint8_t>> expected{
        {0, 0x58}, {0, 0x51}, {2880, 0x58}, {2880, 0x51}, {3120, 0x51}, {3168, 0x51}};
    EXPECT_EQ(seen, expected);
    const auto& ev = f.tracks[0].events;
    EXPECT_EQ(ev[3].data, (std::vector<std::uint8_t>{3, 2, 24, 8}));
    EXPECT_EQ(ev[4].data, (std::vector<std::uint8_t>{0x0A, 0x2C, 0x2B}));  // 90 bpm
    // A map is held to 4 to 1000 bpm, wider than the 20 to 300 used for a snapshot without one.
    // 2000 bpm becomes 1000, which is 60,000 µs or 0x00EA60.
    EXPECT_EQ(ev[5].data, (std::vector<std::uint8_t>{0x00, 0xEA, 0x60}));  // held at 1000 bpm
    EXPECT_EQ(ev[6].data, (std::vector<std::uint8_t>{0xE4, 0xE1, 0xC0}));  // 15 s below 4 bpm
}

TEST(MidiExportFile, ConductorEventsAtOneTickReplaceEachOther)
{
    auto m = std::make_shared<ExportTimeMap>();
    m->sampleRate = 48000.0;
    m->origin = 0.0;
    m->meters = {{0.0, 4, 4}};
    // Two segments start within one tick of each other: the later tempo wins.
    m->segments = {{0, 0.0, 120.0}, {48000, 2.0, 100.0}, {48001, 2.0000001, 60.0}};
    auto s = kickSnapshot();
    s.timeMap = m;
    const SmfFile f = parse(s);
    std::vector<std::vector<std::uint8_t>> tempos;
    for (const auto& e : f.tracks[0].events)
        if (e.type == 0x51)
            tempos.push_back(e.data);
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempos[1], (std::vector<std::uint8_t>{0x0F, 0x42, 0x40}));  // 60 bpm
}

TEST(MidiExportFile, HatControllerBeforeItsNote)
{
    struct Case {
        std::uint8_t articulation;
        float tone;
        std::uint8_t switchA, invert;
        int expected;  // -1: no controller
        std::uint8_t note;
    };
    // Articulations 0, 1 and 2 give controller values 0, 80 and 127 whatever the tone is. With 255
    // the tone decides: 0.5 x 127 = 63.5 rounds to 64. Inverting takes the value from 127, so 80
    // becomes 47 and 0.9 (114) becomes 13. A tone of -1 or NaN gives no controller and the closed
    // note 42, while infinity counts as fully open. Just a switchA of 1 turns the controller on; 2
    // leaves it off like 0.
    const Case cases[] = {
        {1, -1.0f, 1, 0, 80, 44}, {1, -1.0f, 1, 1, 47, 44}, {0, 0.9f, 1, 0, 0, 42},
        {2, 0.1f, 1, 0, 127, 46}, {255, 0.5f, 1, 0, 64, 44}, {255, 0.9f, 1, 1, 13, 46},
        {255, -1.0f, 1, 0, -1, 42}, {1, 0.5f, 0, 0, -1, 44}, {1, 0.5f, 2, 0, -1, 44},
        {255, std::numeric_limits<float>::quiet_NaN(), 1, 0, -1, 42},
        {255, std::numeric_limits<float>::infinity(), 1, 0, 127, 46},
    };
    for (const auto& c : cases) {
        MidiExportSnapshot s = kickSnapshot({});
        s.lane = 2;
        s.noteMap.switchA = c.switchA;
        s.noteMap.switchB = c.invert;
        s.hits[2] = {{4800, 1.0f, c.tone, 0, c.articulation}};
        const SmfFile f = parse(s);
        ASSERT_EQ(f.tracks.size(), 2u);
        EXPECT_EQ(f.tracks[1].name, "HI-HAT");
        const auto& ev = f.tracks[1].events;
        const std::size_t first = 1;  // after the name
        if (c.expected < 0) {
            EXPECT_EQ(ev[first].status, 0x99) << int(c.articulation) << " " << c.tone;
        } else {
            ASSERT_EQ(ev[first].status, 0xB9) << int(c.articulation) << " " << c.tone;
            // The first data byte is the controller number, 4 in the default note map; the second
            // is the openness.
            EXPECT_EQ(ev[first].data, (std::vector<std::uint8_t>{4, static_cast<std::uint8_t>(c.expected)}));
            // The controller shares the tick of its note and stands before it, so a synth that
            // plays events in order knows the openness when the note starts.
            EXPECT_EQ(ev[first].tick, ev[first + 1].tick);
        }
        EXPECT_EQ(channelEvents(f.tracks[1], 0x90).at(0).data[0], c.note) << int(c.articulation) << " " << c.tone;
    }
}

TEST(MidiExportFile, NotesAndChannelsFromTheNoteMap)
{
    struct Case {
        int lane;
        float tone;
        std::uint8_t articulation;
        std::uint8_t autoFlag;
        std::uint8_t channel;
        std::uint8_t note;
        std::uint8_t status;
    };
    // Where the zones are on, an articulation other than 255 goes before the tone, and a negative
    // tone takes the lane's own note. With autoFlag 0 both are ignored, so a hat tone of 0.8 stays
    // at note 42. Channels count from 1 in the map and from 0 in the status byte: 10 gives 0x99
    // and 16 gives 0x9F, while values outside 1..16 become channel 1.
    const Case cases[] = {
        {3, 0.0f, 255, 1, 10, 47, 0x99},   // a tone of 0 takes the third tom
        {3, 100.0f, 255, 1, 10, 41, 0x99}, {3, 150.0f, 255, 1, 10, 45, 0x99},
        {3, 200.0f, 255, 1, 10, 47, 0x99}, {3, 210.0f, 255, 1, 10, 50, 0x99},
        {3, 100.0f, 1, 1, 10, 45, 0x99},   // the articulation wins over the tone
        {3, 100.0f, 1, 0, 10, 45, 0x99},   // zones off: the lane's own note (45)
        {3, -1.0f, 255, 1, 10, 45, 0x99},
        {2, 0.464f, 255, 1, 10, 42, 0x99},  // the hat splits (0.465 and 0.798) open their zone
        {2, 0.465f, 255, 1, 10, 44, 0x99}, {2, 0.797f, 255, 1, 10, 44, 0x99},
        {2, 0.798f, 255, 1, 10, 46, 0x99},
        {2, 0.5f, 255, 1, 0, 44, 0x90},    // channel 0 means channel 1
        {2, 0.8f, 255, 1, 17, 46, 0x90},   // and 17 too
        {2, 0.8f, 255, 0, 16, 42, 0x9F},
        {0, 0.8f, 255, 1, 1, 36, 0x90},
    };
    for (const auto& c : cases) {
        MidiExportSnapshot s = kickSnapshot({});
        s.lane = c.lane;
        s.noteMap.tomsAuto = s.noteMap.hatAuto = c.autoFlag;
        // Turns the openness controller off, so that just the note mapping is under test.
        s.noteMap.switchA = 0;
        s.noteMap.laneNotes[static_cast<std::size_t>(c.lane)].channel = c.channel;
        s.hits[static_cast<std::size_t>(c.lane)] = {{100, 0.5f, c.tone, 0, c.articulation}};
        const SmfFile f = parse(s);
        const auto on = channelEvents(f.tracks.at(1), 0x90);
        const auto off = channelEvents(f.tracks.at(1), 0x80);
        ASSERT_EQ(on.size(), 1u);
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(on[0].status, c.status) << c.lane << " " << c.tone;
        EXPECT_EQ(on[0].data[0], c.note) << c.lane << " " << c.tone << " " << int(c.articulation);
        // A note-off has to use the channel and note of its note-on, or the note would hang.
        // Taking 0x10 away turns 0x9n into 0x8n and keeps the channel.
        EXPECT_EQ(off[0].status, c.status - 0x10);
        EXPECT_EQ(off[0].data, (std::vector<std::uint8_t>{c.note, 0}));
    }
}

// A note-on with velocity 0 means note-off in MIDI, so the lowest velocity written is 1, even for
// a silent hit or one with a NaN velocity.
TEST(MidiExportFile, VelocityWithOffsetStaysInOneTo127)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float velocity, offset;
        std::uint8_t expected;
    };
    // The offset is added before rounding: 0.5 x 127 - 10.5 is exactly 53, while rounding 63.5 to
    // 64 first would give 53.5 and then 54. A NaN offset counts as 0 and leaves 64. A velocity
    // outside 0..1 ends at the nearer limit, as does an infinite offset.
    const Case cases[] = {{1.0f, 50.0f, 127}, {0.0f, -50.0f, 1}, {0.8f, 0.0f, 102}, {0.5f, 10.4f, 74},
                          {0.5f, -10.5f, 53}, {0.5f, inf, 127}, {0.5f, -inf, 1}, {nan, 0.0f, 1},
                          {0.5f, nan, 64}, {-3.0f, 0.0f, 1}, {7.0f, 0.0f, 127}};
    for (const auto& c : cases) {
        auto s = kickSnapshot({{0, c.velocity, -1.0f, 0, 255}});
        s.velocityOffsets[0] = c.offset;
        const auto on = channelEvents(parse(s).tracks.at(1), 0x90);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].data[1], c.expected) << c.velocity << " + " << c.offset;
    }
}

TEST(MidiExportFile, DefaultNoteLengthIsTwentyMillisecondsInSinglePrecision)
{
    // 0.02f is slightly less than 0.02, so 44100 x 0.02f is about 881.99998 in double precision
    // and would be cut to 881. In single precision the product rounds to 882.
    EXPECT_EQ(exportDefaultLength(44100.0), 882);
    EXPECT_EQ(exportDefaultLength(48000.0), 960);
    EXPECT_EQ(exportDefaultLength(0.0), 0);
    // At 480 ticks per second (60 bpm) and 44.1 kHz, a note that starts at
    // 2205 ends at tick round((2205 + 882) x 480 / 44100) = 34 (with 881: 33.6 -> 34,
    // so use a start where the two differ).
    for (std::int64_t start = 0; start < 44100; ++start) {
        const double with882 = std::round((start + 882) * 480.0 / 44100.0);
        const double with881 = std::round((start + 881) * 480.0 / 44100.0);
        // Most starts round to the same tick with either length and prove nothing. The first one
        // that differs is 83: 965 x 480 / 44100 = 10.503 gives tick 11, while 964 gives 10.493 and
        // tick 10.
        if (with882 == with881)
            continue;
        auto s = kickSnapshot({{start, 0.5f, -1.0f, 0, 255}});
        s.sampleRate = 44100.0;
        s.bpm = 60.0;
        const auto off = channelEvents(parse(s).tracks.at(1), 0x80);
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].tick, static_cast<std::uint64_t>(with882)) << start;
        break;
    }
    // 4800 samples at 48 kHz are 0.1 s, which is 96 ticks at 120 bpm. A length above 0 is used as
    // it stands instead of the default.
    auto s = kickSnapshot({{0, 0.5f, -1.0f, 4800, 255}});
    EXPECT_EQ(channelEvents(parse(s).tracks.at(1), 0x80).at(0).tick, 96u);  // its own length
}

TEST(MidiExportFile, TrackLayouts)
{
    struct Case {
        bool allLanes, oneTrack;
        int lane;
        std::vector<std::string> names;
    };
    // With allLanes and separate tracks, lanes without hits still get their named track, so the
    // track count stays at seven. For a single lane, oneTrack changes nothing: the track keeps the
    // lane's name.
    const Case cases[] = {
        {true, true, 0, {"Kolvaren 6", "Kolvaren 6 Kit"}},
        {true, false, 3, {"Kolvaren 6", "KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"}},
        {false, true, 2, {"Kolvaren 6", "HI-HAT"}},
        {false, false, 5, {"Kolvaren 6", "CRASH"}},
        // A lane outside 0..5 is clamped, as the file's name is.
        {false, false, -1, {"Kolvaren 6", "KICK"}},
        {false, false, 6, {"Kolvaren 6", "CRASH"}},
        {false, true, 255, {"Kolvaren 6", "CRASH"}},
    };
    for (const auto& c : cases) {
        MidiExportSnapshot s = kickSnapshot({});
        s.allLanes = c.allLanes;
        s.oneTrack = c.oneTrack;
        s.lane = c.lane;
        // Lanes 0, 2 and 5 have hits, so the single-lane cases, including those with a clamped
        // lane, have something to export; otherwise there would be no bytes to read.
        s.hits[0] = {{100, 0.5f, -1.0f, 0, 255}};
        s.hits[2] = {{100, 0.5f, 0.9f, 0, 255}};
        s.hits[5] = {{50, 0.5f, -1.0f, 0, 255}};
        const SmfFile f = parse(s);
        std::vector<std::string> names;
        for (const auto& t : f.tracks)
            names.push_back(t.name);
        EXPECT_EQ(names, c.names) << c.allLanes << c.oneTrack << c.lane;
    }
}

TEST(MidiExportFile, OneTrackKeepsLaneOrderAtEqualTicks)
{
    MidiExportSnapshot s = kickSnapshot({});
    s.allLanes = s.oneTrack = true;
    // The lanes are filled from the last to the first, although the filling order cannot matter:
    // the file has to follow the lane number.
    s.hits[5] = {{0, 0.5f, -1.0f, 0, 255}};
    s.hits[2] = {{0, 0.5f, 0.9f, 0, 255}};
    s.hits[0] = {{0, 0.5f, -1.0f, 0, 255}, {48000, 0.5f, -1.0f, 0, 255}};
    const SmfFile f = parse(s);
    ASSERT_EQ(f.tracks.size(), 2u);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> seen;  // tick, data1
    for (const auto& e : f.tracks[1].events)
        if (e.status != 0xFF)
            seen.emplace_back(e.tick, e.data[0]);
    // At tick 0 the kick's note-on (36) comes before the hat's controller (4), so the rule that
    // puts controllers first holds within a lane and not across lanes. The note-offs at 19 follow
    // lane order too, and the kick at 48000 gives 960 and 979.
    const std::vector<std::pair<std::uint64_t, std::uint8_t>> expected{
        {0, 36}, {0, 4}, {0, 46}, {0, 49}, {19, 36}, {19, 46}, {19, 49}, {960, 36}, {979, 36}};
    EXPECT_EQ(seen, expected);
}

// Within a lane: by tick, then controller, note-on, note-off; hits in their
// given order at equal keys, whatever order the hits or their note-offs come in.
TEST(MidiExportFile, LaneEventOrder)
{
    using Ev = std::tuple<std::uint64_t, std::uint8_t, std::uint8_t, std::uint8_t>;  // tick, status, data
    // Closed hat (CC 13, note 42, velocity 64) and open hat (CC 114, note 46, velocity 127).
    const auto closed = [](std::int64_t at, std::int32_t length) { return ExportHit{at, 0.5f, 0.1f, length, 255}; };
    const auto open = [](std::int64_t at, std::int32_t length) { return ExportHit{at, 1.0f, 0.9f, length, 255}; };
    struct Case {
        const char* what;
        std::vector<ExportHit> hits;
        std::vector<Ev> expected;
    };
    // At 120 bpm and 48 kHz one tick is 50 samples, so 2400 is tick 48 and 12000 is tick 240. A
    // length of 0 adds 960 samples: 2400 + 960 = 3360 gives 67.2 and tick 67. In the second case
    // the old note's end shares tick 48 with the new hit and is written last. In the first, both
    // controllers come before both notes, so the events are sorted by kind and not kept together
    // per hit.
    const Case cases[] = {
        {"two hits at one tick",
         {closed(0, 0), open(10, 0)},
         {{0, 0xB9, 4, 13}, {0, 0xB9, 4, 114}, {0, 0x99, 42, 64}, {0, 0x99, 46, 127}, {19, 0x89, 42, 0}, {19, 0x89, 46, 0}}},
        {"a note ending at the next hit's tick",
         {closed(0, 2400), open(2400, 0)},
         {{0, 0xB9, 4, 13}, {0, 0x99, 42, 64}, {48, 0xB9, 4, 114}, {48, 0x99, 46, 127}, {48, 0x89, 42, 0}, {67, 0x89, 46, 0}}},
        {"overlapping notes",
         {closed(0, 24000), open(12000, 24000)},
         {{0, 0xB9, 4, 13}, {0, 0x99, 42, 64}, {240, 0xB9, 4, 114}, {240, 0x99, 46, 127}, {480, 0x89, 42, 0}, {720, 0x89, 46, 0}}},
        {"a long note ending after a later short one",
         {closed(0, 48000), open(12000, 0)},
         {{0, 0xB9, 4, 13}, {0, 0x99, 42, 64}, {240, 0xB9, 4, 114}, {240, 0x99, 46, 127}, {259, 0x89, 46, 0}, {960, 0x89, 42, 0}}},
        {"hits out of time order",
         {open(2400, 0), closed(0, 0)},
         {{0, 0xB9, 4, 13}, {0, 0x99, 42, 64}, {19, 0x89, 42, 0}, {48, 0xB9, 4, 114}, {48, 0x99, 46, 127}, {67, 0x89, 46, 0}}},
    };
    for (const auto& c : cases) {
        MidiExportSnapshot s = kickSnapshot({});
        s.lane = 2;
        s.hits[2] = c.hits;
        const SmfFile f = parse(s);
        ASSERT_EQ(f.tracks.size(), 2u) << c.what;
        std::vector<Ev> seen;
        for (const auto& e : f.tracks[1].events)
            if (e.status != 0xFF)
                seen.emplace_back(e.tick, e.status, e.data.at(0), e.data.at(1));
        EXPECT_EQ(seen, c.expected) << c.what;
    }
}

TEST(MidiExportFile, HostileHitsStillGiveAValidFile)
{
    // The fixed seed makes each run build the same hits, so a failure can be repeated.
    std::mt19937 rng(5);
    MidiExportSnapshot s;
    s.sampleRate = 44100.0;
    s.allLanes = true;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 1e30f};
    const std::int64_t positions[] = {-5, 0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                      1LL << 40};
    // The divisors overlap on purpose, so odd values also meet in one hit. At i = 120 the largest
    // position comes with the largest length, a sum that does not fit in 64 bits. Lane and special
    // velocity both follow i % 6, so a lane gets the same special velocity each time: NaN on lane
    // 0, infinity on lane 1.
    for (int i = 0; i < 100000; ++i) {
        ExportHit h;
        h.position = (i % 10 == 0) ? positions[(i / 10) % 5] : static_cast<std::int64_t>(rng() % 100000000);
        h.velocity = (i % 7 == 0) ? specials[i % 6] : static_cast<float>(rng() % 1000) / 999.0f;
        h.tone = (i % 5 == 0) ? specials[(i / 5) % 6] : static_cast<float>(rng() % 400);
        h.length = (i % 3 == 0) ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(rng() % 5000) - 100;
        h.articulation = static_cast<std::uint8_t>(rng() % 256);
        s.hits[static_cast<std::size_t>(i % 6)].push_back(h);
    }
    // Notes, channels and controller numbers outside the MIDI ranges must not reach the file as
    // they are. A data byte above 127 would be read as a status byte and break the track.
    for (auto& n : s.noteMap.laneNotes) {
        n.note = 200;
        n.channel = 0;
    }
    s.noteMap.opennessCc = 255;
    s.noteMap.hatNotes = {128, 255, 130};
    s.velocityOffsets = {specials[0], specials[1], specials[2], 50.0f, -50.0f, 1e9f};
    s.meterNumerator = -3;
    s.meterDenominator = 0;
    for (bool oneTrack : {false, true}) {
        s.oneTrack = oneTrack;
        const SmfFile f = parse(s);
        // One conductor track plus either the kit track or six lane tracks.
        ASSERT_EQ(f.tracks.size(), oneTrack ? 2u : 7u);
        std::size_t notes = 0;
        for (const auto& t : f.tracks)
            notes += channelEvents(t, 0x90).size();
        // Odd hits are bent into range rather than dropped: 100,000 hits give 100,000 note-ons in
        // both layouts.
        EXPECT_EQ(notes, 100000u);
    }
}

// The fingerprint picks the folder, and a matching one lets an old file be used again. An input
// that changes the export but not the fingerprint would therefore hand out an outdated file.
TEST(MidiExportFile, FingerprintCoversEveryInput)
{
    const MidiExportSnapshot base = kickSnapshot();
    const std::uint32_t fp = exportFingerprint(base, 7);
    EXPECT_EQ(exportFingerprint(base, 7), fp);
    // Each entry changes one input of the base. Some touch lanes that the kick export does not
    // write, such as the note of lane 4 or the offset of lane 5, and still have to change the
    // result.
    std::vector<std::pair<const char*, std::function<void(MidiExportSnapshot&)>>> changes{
        {"lane", [](auto& s) { s.lane = 2; }},
        {"lane low byte only", [](auto& s) { s.lane = 256; }},
        {"all lanes", [](auto& s) { s.allLanes = true; }},
        {"one track", [](auto& s) { s.oneTrack = true; }},
        {"note", [](auto& s) { s.noteMap.laneNotes[4].note = 52; }},
        {"hat split", [](auto& s) { s.noteMap.hatSplits[1] = 0.8f; }},
        {"offset", [](auto& s) { s.velocityOffsets[5] = 1.0f; }},
        {"bpm", [](auto& s) { s.bpm = 121.0; }},
        {"rate", [](auto& s) { s.sampleRate = 44100.0; }},
        {"meter", [](auto& s) { s.meterNumerator = 3; }},
        {"map", [](auto& s) { s.timeMap = std::make_shared<ExportTimeMap>(); }},
        {"position", [](auto& s) { s.hits[0][0].position += 1; }},
        {"velocity", [](auto& s) { s.hits[0][0].velocity = 0.81f; }},
        {"tone", [](auto& s) { s.hits[0][0].tone = 0.0f; }},
        {"length", [](auto& s) { s.hits[0][0].length = 1; }},
        {"articulation", [](auto& s) { s.hits[0][0].articulation = 1; }},
        {"hit moves lane", [](auto& s) { std::swap(s.hits[0], s.hits[1]); }},
    };
    for (const auto& [name, change] : changes) {
        MidiExportSnapshot s = base;
        change(s);
        // Just the low byte of the lane is taken in: 256 & 0xFF is 0, the same as the kick lane of
        // the base.
        if (std::string(name) == "lane low byte only")
            EXPECT_EQ(exportFingerprint(s, 7), fp) << name;
        else
            EXPECT_NE(exportFingerprint(s, 7), fp) << name;
    }
    // The state token is mixed in as well, so a new token leads to a new folder even when the
    // snapshot is the same.
    EXPECT_NE(exportFingerprint(base, 8), fp);
    // The note map's revision, trailing byte and extra bytes are not part of it.
    MidiExportSnapshot s = base;
    s.noteMap.revision = 9;
    s.noteMap.switchC = 1;
    s.noteMap.extraBytes = {1, 2, 3};
    EXPECT_EQ(exportFingerprint(s, 7), fp);
}

TEST(MidiExportFile, StateTokenAndNames)
{
    // The first value is multiplied by the constant modulo 2^32, then the low 32 bits of the
    // second are mixed in by exclusive or. In the third check 0x1'0000'0001 is cut to 1, so its
    // upper half has no effect.
    EXPECT_EQ(exportStateToken(0, 5), 5u);
    EXPECT_EQ(exportStateToken(1, 0), 0x9E3779B9u);
    EXPECT_EQ(exportStateToken(2, 0x1'0000'0001LL), (2u * 0x9E3779B9u) ^ 1u);
    MidiExportSnapshot s;
    const std::pair<int, const char*> names[] = {{0, "Kick.mid"}, {1, "Snare.mid"}, {2, "Hi-Hat.mid"}, {3, "Toms.mid"},
                                                 {4, "Ride.mid"}, {5, "Crash.mid"}, {-1, "Kick.mid"}, {9, "Crash.mid"}};
    // Lanes outside 0..5 are clamped for the name just as for the content, which keeps a file
    // called Crash.mid from holding another lane.
    for (const auto& [lane, name] : names) {
        s.lane = lane;
        EXPECT_EQ(exportFileName(s), name);
    }
    s.allLanes = true;
    EXPECT_EQ(exportFileName(s), "Kit.mid");
    const std::string id = makeExportInstanceId();
    // A new id has to pass the name check that goes with it, and two ids made in a row must
    // differ, so that two caches do not share a folder.
    EXPECT_TRUE(isExportInstanceName(id)) << id;
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(makeExportInstanceId(), id);
}

TEST_F(MidiExportCacheTest, AnUnchangedExportReusesItsFile)
{
    const auto s = kickSnapshot();
    const std::string first = write(s);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, folderOf(exportFingerprint(s, 7)) + "/Kick.mid");
    EXPECT_EQ(readBytes(first), buildExportBytes(s));
    // Only the owner may enter the root: mode 0700.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    kv6::test::writeFile(first, "marker");  // a second write would replace this
    EXPECT_EQ(write(s), first);
    // The marker is still there, so the second call returned the known path without building or
    // comparing the content.
    EXPECT_EQ(kv6::test::readFile(first), "marker");
    // Makes sure the folder has an entry; with an empty one the loop below would check nothing and
    // pass.
    EXPECT_EQ(fs::directory_iterator(fs::path(first).parent_path()) == fs::directory_iterator(), false);
    for (const auto& e : fs::directory_iterator(fs::path(first).parent_path()))
        EXPECT_EQ(e.path().filename(), "Kick.mid");  // no temporary or lock file left
}

TEST_F(MidiExportCacheTest, AnotherLaneIsAnotherFolder)
{
    auto s = kickSnapshot();
    // Both lanes hold the same hit, so the chosen lane is the one difference between the two
    // exports. It is part of the fingerprint, which gives each its own folder.
    s.hits[2] = s.hits[0];
    const std::string kick = write(s);
    s.lane = 2;
    const std::string hat = write(s);
    ASSERT_FALSE(kick.empty());
    ASSERT_FALSE(hat.empty());
    EXPECT_EQ(fs::path(kick).filename(), "Kick.mid");
    EXPECT_EQ(fs::path(hat).filename(), "Hi-Hat.mid");
    EXPECT_NE(fs::path(kick).parent_path(), fs::path(hat).parent_path());
    EXPECT_TRUE(fs::exists(kick));
    EXPECT_EQ(cache.lastPath, hat);
    // Both writes happen at the same clock time, so neither folder is old enough to retire.
    EXPECT_EQ(cache.recentFolders.size(), 2u);
}

TEST_F(MidiExportCacheTest, NoHitsWritesNothing)
{
    EXPECT_EQ(write(kickSnapshot({})), "");
    auto snareOnly = kickSnapshot({});
    snareOnly.hits[1] = {{4800, 0.5f, -1.0f, 0, 255}};
    EXPECT_EQ(write(snareOnly), "") << "the kick lane has no hit";
    // The check for hits comes before the creation of folders, so an empty export leaves no trace
    // on disk or in the cache.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(cache.lastFingerprint, 0u);
}

TEST_F(MidiExportCacheTest, AMissingOrReplacedLastFileIsWrittenAgain)
{
    const auto s = kickSnapshot();
    const std::string path = write(s);
    ASSERT_FALSE(path.empty());
    // The fingerprint still matches the last export, but that alone must not be enough: the file
    // has to be there, or the caller would get a path to nothing.
    fs::remove(path);
    EXPECT_EQ(write(s), path);
    EXPECT_EQ(readBytes(path), buildExportBytes(s));

    // Another name asked for with the same content: a second file beside it.
    const std::string other = writeExportFile(cache, s, 7, "Other.mid");
    EXPECT_EQ(other, fs::path(path).parent_path().string() + "/Other.mid");
    EXPECT_TRUE(fs::exists(path));

    // A folder where the file was: refused, the folder and cache untouched.
    fs::remove(other);
    fs::create_directory(other);
    kv6::test::writeFile(other + "/keep", "x");
    // The cache still describes the earlier, successful write of Other.mid. The refused call has
    // to leave this state alone, so lastPath goes on naming that path.
    const auto before = cache.recentFolders;
    EXPECT_EQ(writeExportFile(cache, s, 7, "Other.mid"), "");
    EXPECT_EQ(kv6::test::readFile(other + "/keep"), "x");
    EXPECT_EQ(cache.lastPath, other);
    EXPECT_EQ(cache.recentFolders, before);
}

TEST_F(MidiExportCacheTest, BadFileNamesAndInstanceIdsAreRefused)
{
    const auto s = kickSnapshot();
    // A name must be one plain path component. An empty name, a dot name or a slash could lead out
    // of the fingerprint folder or name the folder itself.
    for (const char* name : {"", ".", "..", "../Kick.mid", "a/b.mid"})
        EXPECT_EQ(writeExportFile(cache, s, 7, name), "") << name;
    // The instance id is a path component as well and gets the same care; the root's absence
    // afterwards shows that both kinds of refusal come before any folder is made.
    cache.instanceId = "../../elsewhere";
    EXPECT_EQ(write(s), "");
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(MidiExportCacheTest, UnsafeFoldersAreRefused)
{
    const auto s = kickSnapshot();
    const std::string outside = kv6::test::makeTempDir("outside");
    // The root as a link to a folder elsewhere.
    fs::create_directory_symlink(outside, root);
    EXPECT_EQ(write(s), "");
    // An empty target shows that nothing was created through the link, not just that the call
    // returned an empty path.
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove(root);
    // The root as a file.
    kv6::test::writeFile(root, "x");
    EXPECT_EQ(write(s), "");
    fs::remove(root);
    // The fingerprint folder as a file, then as a link to a folder elsewhere.
    const std::string folder = folderOf(exportFingerprint(s, 7));
    // Just the parent is made, so that the last component can be a file first and then a link.
    fs::create_directories(fs::path(folder).parent_path());
    kv6::test::writeFile(folder, "x");
    EXPECT_EQ(write(s), "");
    EXPECT_EQ(kv6::test::readFile(folder), "x");
    fs::remove(folder);
    fs::create_directory_symlink(outside, folder);
    EXPECT_EQ(write(s), "");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(cache.lastPath, "");
    EXPECT_EQ(cache.lastFingerprint, 0u);
    fs::remove(folder);
    // With the obstacle gone the same export works, so the refusals before it left nothing in the
    // cache that blocks a later try.
    EXPECT_FALSE(write(s).empty());
}

TEST_F(MidiExportCacheTest, ARootOfAnotherUserIsRefused)
{
    if (!kv6::test::runningAsRoot())
        GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directories(root);
    // Root can write to a folder whoever owns it. The refusal checked next must therefore come
    // from a look at the owner and not from a failed write.
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    EXPECT_EQ(write(kickSnapshot()), "");
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(MidiExportCacheTest, AnUnwritableFolderLeavesTheCacheAsItWas)
{
    // Permission bits do not stop root, so the writes below would succeed there.
    KV6_SKIP_IF_ROOT();
    const auto s = kickSnapshot();
    const std::string first = write(s);
    ASSERT_FALSE(first.empty());
    const std::string instance = root + "/" + cache.instanceId;
    // Without write permission on the instance folder no new fingerprint folder can be made in it,
    // while the existing one stays usable.
    ASSERT_EQ(::chmod(instance.c_str(), 0500), 0);
    auto changed = s;
    // Moving the hit changes the fingerprint, so this export needs a folder of its own and cannot
    // reuse the first file.
    changed.hits[0][0].position += 10;
    EXPECT_EQ(write(changed), "");
    EXPECT_EQ(cache.lastPath, first);
    EXPECT_EQ(cache.lastFingerprint, exportFingerprint(s, 7));
    EXPECT_EQ(cache.recentFolders.size(), 1u);
    // The folder exists but its file cannot be replaced.
    const std::string folder = fs::path(first).parent_path().string();
    ::chmod(instance.c_str(), 0700);
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    // Same content but a new name: the folder is found, yet nothing can be created in it. A
    // failure this late also has to leave lastPath on the file that exists.
    EXPECT_EQ(writeExportFile(cache, s, 7, "Other.mid"), "");
    EXPECT_EQ(cache.lastPath, first);
    ::chmod(folder.c_str(), 0700);
}

TEST_F(MidiExportCacheTest, FoldersRetireAfterThirtySecondsButNeverTheNewest)
{
    // Each position gives a different fingerprint and so a different folder, although positions 1
    // to 5 all round to tick 0 and give the same bytes. The inputs decide the folder, not the
    // finished file.
    auto at = [&](double ms, std::int64_t position) {
        now = ms;
        auto s = kickSnapshot({{position, 0.5f, -1.0f, 0, 255}});
        const std::string p = write(s);
        EXPECT_FALSE(p.empty());
        return fs::path(p).parent_path().string();
    };
    const std::string a = at(0.0, 1);
    // Reuse does not renew the entry time: the folder still counts from 0, which is why the next
    // new export can retire it at the same clock time.
    EXPECT_EQ(at(100'000.0, 1), a);  // reused: the only folder stays
    EXPECT_TRUE(fs::exists(a));
    const std::string b = at(100'000.0, 2);  // a, entered at 0, retires
    EXPECT_FALSE(fs::exists(a));
    const std::string c = at(130'000.0, 3);  // b is exactly 30 s old: kept
    EXPECT_TRUE(fs::exists(b));
    const std::string d = at(130'001.0, 4);  // now b is older than 30 s
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_TRUE(fs::exists(d));
    // Several folders can retire in one call: c and d both go, and the folder just written is the
    // one left.
    const std::string e = at(500'000.0, 5);
    EXPECT_FALSE(fs::exists(c));
    EXPECT_FALSE(fs::exists(d));
    EXPECT_TRUE(fs::exists(e));
    ASSERT_EQ(cache.recentFolders.size(), 1u);
}

TEST_F(MidiExportCacheTest, RetiringALinkedFolderRemovesOnlyTheLink)
{
    const auto s = kickSnapshot();
    const std::string first = write(s);
    ASSERT_FALSE(first.empty());
    const std::string folder = fs::path(first).parent_path().string();
    const std::string outside = kv6::test::makeTempDir("outside");
    kv6::test::writeFile(outside + "/precious", "x");
    // Replaces the cache's folder with a link while the cache still lists its path, then moves the
    // clock past the 30 seconds so that the next new export retires it.
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
    now += 60'000.0;
    ASSERT_FALSE(write(kickSnapshot({{5, 0.5f, -1.0f, 0, 255}})).empty());
    // symlink_status looks at the link itself. A plain exists would follow it, find the outside
    // folder and report true even for a link that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(kv6::test::readFile(outside + "/precious"), "x");
}

TEST_F(MidiExportCacheTest, ConstructionSweepRemovesOtherInstancesOlderThanADay)
{
    // Milliseconds, handed to the sweep directly, so the clock of the fixture plays no part here.
    constexpr std::int64_t kNow = 2'000'000'000'000, kDay = 86'400'000;
    auto folder = [&](const std::string& name, std::int64_t mtimeMs) {
        const std::string p = root + "/" + name;
        fs::create_directories(p + "/1a2b");
        kv6::test::writeFile(p + "/1a2b/Kick.mid", "MThd");
        struct timeval tv[2];
        tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(mtimeMs / 1000);
        tv[0].tv_usec = tv[1].tv_usec = 0;
        // The time is set last, because creating entries inside a folder updates its modification
        // time.
        EXPECT_EQ(::lutimes(p.c_str(), tv), 0);
        return p;
    };
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    // lutimes gets whole seconds, so the extra millisecond is cut down to a full second: this
    // folder is a day and one second old, and the next one is a second short of a day.
    const std::string old = folder(std::string(32, 'a'), kNow - kDay - 1);
    const std::string young = folder(std::string(32, 'b'), kNow - kDay + 1000);
    // The cache's own folder stays whatever its age, since its files may still be in use.
    const std::string mine = folder(cache.instanceId, kNow - 5 * kDay);
    // Age alone is not enough. "notes" does not have the form of an instance id, and neither do 32
    // upper-case letters, so both stay although they are five days old.
    const std::string foreign = folder("notes", kNow - 5 * kDay);
    const std::string upper = folder(std::string(32, 'A'), kNow - 5 * kDay);
    // The result is the number of folders removed.
    EXPECT_EQ(sweepMidiExportFolders(cache, kNow), 1);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(upper));
}

}  // namespace
