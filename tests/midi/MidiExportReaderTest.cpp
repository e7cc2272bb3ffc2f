// Every exported file read back by an independent reader (Debian's python3-mido).
#include "midi/MidiExportFile.h"
#include "midi/MidoReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace kv6::midi;
using kv6::test::linesStarting;
using kv6::test::Reading;

namespace {

// Each test gets its own fixture, so the cache is reset and rooted in a temporary directory before
// every export.
struct MidiExportReader : ::testing::Test {
    MidiExportCache cache;
    void SetUp() override
    {
        resetMidiExportCache(cache);
        cache.root = kv6::test::makeTempDir("midi") + "/Kolvaren6Midi";
    }
    // Writes the snapshot through the export cache, then has python3-mido parse the resulting
    // path. The checks in here are EXPECT because ASSERT needs a function returning void, so a
    // failed read still comes back to the caller. Callers therefore assert `r.ok` themselves
    // before indexing into the lines.
    Reading exportAndRead(const MidiExportSnapshot& s)
    {
        const std::string path = writeExportFile(cache, s, 1, exportFileName(s));
        EXPECT_FALSE(path.empty());
        const Reading r = kv6::test::readWithMido(path);
        EXPECT_TRUE(r.ok) << "python3-mido could not read the file (is python3-mido installed?):\n" << kv6::test::joined(r);
        return r;
    }
};

// Expected ticks and seconds of every note-on are computed from the hits here;
// the reader's seconds must match the hit's time within half a tick (and the
// rounding of the tempo to whole microseconds).
void expectNotesAtHits(const Reading& r, const MidiExportSnapshot& s, double secondsPerTick)
{
    std::multimap<long long, int> expected;  // tick -> lane
    std::vector<double> times;
    for (int lane = 0; lane < kExportLanes; ++lane)
        for (const auto& h : s.hits[static_cast<std::size_t>(lane)])
            times.push_back(static_cast<double>(h.position) / s.sampleRate);
    // A note-on line splits into word, tick, channel, note, velocity and seconds, so index 5 is
    // the time the reader worked out through the file's tempos.
    const auto on = linesStarting(r, "note_on");
    // Must be an ASSERT: the last loop indexes both vectors up to the same count.
    ASSERT_EQ(on.size(), times.size());
    std::vector<double> read;
    for (const auto& f : on)
        read.push_back(std::stod(f[5]));
    // Hits are gathered lane by lane and notes are read track by track, so both lists are sorted
    // before they are paired up.
    std::sort(times.begin(), times.end());
    std::sort(read.begin(), read.end());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(read[i], times[i], secondsPerTick / 2.0 + 1e-5) << i;  // tempos are whole µs
}

TEST_F(MidiExportReader, MidoReadsAKickFileAsWritten)
{
    MidiExportSnapshot s;
    s.sampleRate = 48000.0;
    s.bpm = 120.0;
    // At 120 bpm and 480 ticks per quarter a second is 960 ticks. Frame 48,000 is 1 s, so tick
    // 960, and frame 72,000 is 1.5 s, so tick 1440.
    s.hits[0] = {{48000, 0.8f, -1.0f, 0, 255}, {72000, 1.0f, -1.0f, 4800, 255}};
    const Reading r = exportAndRead(s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(linesStarting(r, "type").at(0).at(1), "1");
    EXPECT_EQ(linesStarting(r, "tpb").at(0).at(1), "480");
    const auto tracks = linesStarting(r, "track");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].size(), 4u);  // "track 0 Kolvaren 6"
    EXPECT_EQ(tracks[1].at(2), "KICK");
    EXPECT_EQ(linesStarting(r, "tempo"), (std::vector<std::vector<std::string>>{{"tempo", "0", "500000"}}));
    EXPECT_EQ(linesStarting(r, "meter"), (std::vector<std::vector<std::string>>{{"meter", "0", "4", "4", "24", "8"}}));
    const auto on = linesStarting(r, "note_on");
    const auto off = linesStarting(r, "note_off");
    ASSERT_EQ(on.size(), 2u);
    ASSERT_EQ(off.size(), 2u);
    // Velocity 0.8 x 127 = 101.6 is written as 102, and 1.0 as 127.
    EXPECT_EQ(std::vector<std::string>(on[0].begin() + 1, on[0].begin() + 5), (std::vector<std::string>{"960", "9", "36", "102"}));
    EXPECT_EQ(std::vector<std::string>(on[1].begin() + 1, on[1].begin() + 5), (std::vector<std::string>{"1440", "9", "36", "127"}));
    // The first hit has length 0 and still gets a note of 19 ticks, about 20 ms. The second is
    // 4,800 samples long, 0.1 s or 96 ticks, so it ends at 1440 + 96 = 1536.
    EXPECT_EQ(off[0][1], "979");
    EXPECT_EQ(off[1][1], "1536");
    expectNotesAtHits(r, s, 0.5 / 480.0);
}

TEST_F(MidiExportReader, MidoReadsAKitFileWithATempoMap)
{
    auto map = std::make_shared<ExportTimeMap>();
    map->sampleRate = 48000.0;
    // The two segments have to agree at the seam: 96,000 samples at 48 kHz are 2 s, which is 4
    // beats at 120 bpm. The second tempo therefore lands on tick 4 x 480 = 1920.
    map->segments = {{0, 0.0, 120.0}, {96000, 4.0, 90.0}};
    // The 6/8 meter starts at beat 8, tick 3840, well inside the 90 bpm segment.
    map->meters = {{0.0, 4, 4}, {8.0, 6, 8}};
    map->fingerprint = 77;
    MidiExportSnapshot s;
    s.sampleRate = 48000.0;
    s.allLanes = true;
    s.timeMap = map;
    s.noteMap.switchB = 1;
    // Hits in a lane are 11,025 samples apart and lanes are shifted by 997, so no two hits share a
    // position. In every lane hits 0 to 8 fall before the tempo change at 96,000 and the other
    // eleven after it. Lane 2 gets tones from 0 to 0.95.
    for (int lane = 0; lane < kExportLanes; ++lane)
        for (int i = 0; i < 20; ++i)
            s.hits[static_cast<std::size_t>(lane)].push_back(
                {static_cast<std::int64_t>(i) * 11'025 + lane * 997, 0.3f + 0.03f * static_cast<float>(i),
                 lane == 2 ? 0.05f * static_cast<float>(i) : 150.0f, 0, 255});
    const Reading r = exportAndRead(s);
    ASSERT_TRUE(r.ok);
    const auto tracks = linesStarting(r, "track");
    ASSERT_EQ(tracks.size(), 7u);
    const char* names[] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tracks[static_cast<std::size_t>(i + 1)].at(2), names[i]);
    EXPECT_EQ(linesStarting(r, "tempo"),
              (std::vector<std::vector<std::string>>{{"tempo", "0", "500000"}, {"tempo", "1920", "666667"}}));
    EXPECT_EQ(linesStarting(r, "meter"), (std::vector<std::vector<std::string>>{
                                             {"meter", "0", "4", "4", "24", "8"}, {"meter", "3840", "6", "8", "24", "8"}}));
    // Ticks from the map: beat = samples x bpm / (rate x 60) per segment.
    std::vector<long long> expectedTicks;
    for (const auto& lane : s.hits)
        for (const auto& h : lane) {
            const double x = static_cast<double>(h.position);
            // For example, x = 99,225 is 3,225 samples into the second segment: 4 + 3,225 x 90 /
            // 2,880,000 = 4.1008 beats, or tick 1968.
            const double beat = x < 96000 ? x * 120.0 / (48000.0 * 60.0) : 4.0 + (x - 96000) * 90.0 / (48000.0 * 60.0);
            expectedTicks.push_back(std::llround(beat * 480.0));
        }
    std::vector<long long> ticks;
    for (const auto& f : linesStarting(r, "note_on"))
        ticks.push_back(std::stoll(f[1]));
    ASSERT_EQ(ticks.size(), expectedTicks.size());
    // Compared unsorted on purpose: the reader prints track after track, so equality also shows
    // that the tracks follow the lane order.
    EXPECT_EQ(ticks, expectedTicks);
    // A tick is longest at 90 bpm, so that length gives a tolerance that covers both segments.
    expectNotesAtHits(r, s, 0.6667 / 480.0);
    // The inverted openness controller of every hat hit.
    const auto cc = linesStarting(r, "cc");
    // Twenty messages are the hat hits alone; the other five lanes add no controller.
    ASSERT_EQ(cc.size(), 20u);
    for (std::size_t i = 0; i < cc.size(); ++i) {
        const float tone = 0.05f * static_cast<float>(i);
        // Tone 0 gives 127, and the last hit's 0.95 gives 127 - 121 = 6.
        EXPECT_EQ(std::stoi(cc[i][4]), 127 - static_cast<int>(std::lround(tone * 127.0))) << i;
        EXPECT_EQ(cc[i][3], "4");
    }
}

TEST_F(MidiExportReader, MidoReadsOneCombinedTrack)
{
    MidiExportSnapshot s;
    s.sampleRate = 44100.0;
    s.bpm = 97.0;
    s.allLanes = s.oneTrack = true;
    // Both lanes have a hit at frame 1000, which sets up the tie on one tick checked at the end.
    s.hits[1] = {{1000, 0.5f, -1.0f, 0, 255}, {50000, 0.5f, -1.0f, 0, 255}};
    s.hits[4] = {{1000, 0.9f, -1.0f, 0, 255}, {20000, 0.2f, -1.0f, 0, 255}};
    const Reading r = exportAndRead(s);
    ASSERT_TRUE(r.ok);
    const auto tracks = linesStarting(r, "track");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].at(2) + " " + tracks[1].at(3) + " " + tracks[1].at(4), "Kolvaren 6 Kit");
    // The file holds whole microseconds, so 618,556.7 becomes 618,557 and the tick length is taken
    // from the rounded value.
    const double usPerQuarter = std::round(60'000'000.0 / 97.0);
    expectNotesAtHits(r, s, usPerQuarter / 1e6 / 480.0);
    const auto on = linesStarting(r, "note_on");
    ASSERT_EQ(on.size(), 4u);
    EXPECT_EQ(on[0][3], "38");  // the snare before the ride at the same tick
    EXPECT_EQ(on[1][3], "51");
}

}  // namespace
