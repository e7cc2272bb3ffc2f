#pragma once
// A stereo 48 kHz take of snare hits at known frames and gains, written as a
// 24-bit WAV (the right side at half the left), and what a MIDI file of its
// hits must hold: python3-mido's reading checked against the committed hits
// (and those against the planted frames), the note map's note and channel,
// and velocities ordered as the gains.
#include "analysis/map/records/MapRecords.h"
#include "midi/MidoReader.h"
#include "processor/block/DrumTrackRig.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv6::test {

struct PlantedHit {
    std::int64_t frame = 0;
    float gain = 1.0f;
};

// Eight snares half a second apart, off the block grid, at gains in no order.
inline std::vector<PlantedHit> plantedSnares()
{
    return {{12000, 0.45f}, {36011, 0.9f}, {60023, 0.3f}, {84037, 1.0f},
            {108049, 0.6f}, {132061, 0.75f}, {156073, 0.35f}, {180089, 0.55f}};
}

inline constexpr int kPlantedFrames = 216000;  // 4.5 s

// Writes the take, `frames` long; false when it cannot.
inline bool writePlantedTake(const juce::File& file, const std::vector<PlantedHit>& hits, int frames = kPlantedFrames)
{
    file.deleteFile();
    // A snare-like hit: a 200 Hz tone and noise, 100 ms, falling to 1/e in 12.5 ms.
    std::vector<float> snare(4800);
    juce::Random random(38);
    for (std::size_t i = 0; i < snare.size(); ++i) {
        const double t = static_cast<double>(i);
        const double tone = std::sin(2.0 * 3.14159265358979 * 200.0 * t / drumrig::kRate);
        snare[i] = static_cast<float>(std::exp(-t / 600.0) * (0.6 * tone + 0.4 * (random.nextDouble() * 2.0 - 1.0)));
    }
    juce::AudioBuffer<float> audio(2, frames);
    audio.clear();
    for (const PlantedHit& h : hits)
        for (std::size_t i = 0; i < snare.size() && h.frame + static_cast<std::int64_t>(i) < frames; ++i) {
            const int at = static_cast<int>(h.frame) + static_cast<int>(i);
            audio.setSample(0, at, h.gain * snare[i]);
            audio.setSample(1, at, 0.5f * h.gain * snare[i]);
        }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream());
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), drumrig::kRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// Where the lane's committed hits start: a hit with a known onset index lies
// (2303 - index) x decimation before its map frame, else at the frame.
inline std::vector<std::int64_t> committedStarts(const map::MapStateRecord& committed, int lane)
{
    std::vector<std::int64_t> starts;
    for (const map::MapHit& h : committed.lanes[static_cast<std::size_t>(lane)].hits)
        starts.push_back(map::knownOnset(h.onsetIndex) ? map::onsetFrameOf(h.frame, h.onsetIndex, committed.factor()) : h.frame);
    return starts;
}

// How far from its planted frame a committed hit may start: the onset found in
// its window lands on the snare's first samples (its tone starts at zero, its
// noise does not).
inline constexpr std::int64_t kPlantedSlack = 4;

// The committed starts against the planted frames: one each, in order, each
// on its planted frame (a hit left at the end of its detector step, 30 ms late,
// fails here).
inline void expectCommittedNearPlanted(const std::vector<std::int64_t>& starts, const std::vector<PlantedHit>& hits)
{
    ASSERT_EQ(starts.size(), hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        EXPECT_NEAR(static_cast<double>(starts[i]), static_cast<double>(hits[i].frame), static_cast<double>(kPlantedSlack))
            << "hit " << i;
}

// Checks a lane file of the take: one format-1 file at 480 ticks per quarter
// and the tempo (120 bpm: 960 ticks a second), the lane's named track, one
// note-on per hit at round(frame / 48000 x 8 bpm) +-1 of its planted frame and
// of its committed start,
// on the note map's note and channel, each with its note-off, and velocities
// in the order of the planted gains.
inline void expectPlantedNotes(const std::string& path, const std::vector<std::int64_t>& starts,
                               const std::vector<PlantedHit>& hits, const std::string& track, int note, int channel,
                               double bpm = 120.0)
{
    SCOPED_TRACE(path);
    ASSERT_EQ(starts.size(), hits.size());
    const Reading r = readWithMido(path);
    ASSERT_TRUE(r.ok) << "python3-mido could not read the file:\n" << joined(r);
    ASSERT_EQ(linesStarting(r, "type").at(0).at(1), "1");
    ASSERT_EQ(linesStarting(r, "tpb").at(0).at(1), "480");
    const auto tempos = linesStarting(r, "tempo");
    ASSERT_EQ(tempos.size(), 1u) << joined(r);
    EXPECT_EQ(tempos[0].at(2), std::to_string(std::llround(60'000'000.0 / bpm)));
    const auto tracks = linesStarting(r, "track");
    ASSERT_EQ(tracks.size(), 2u) << joined(r);
    EXPECT_EQ(tracks[1].size() > 2 ? tracks[1][2] : std::string(), track);

    const auto ons = linesStarting(r, "note_on");
    ASSERT_EQ(ons.size(), hits.size()) << joined(r);
    std::vector<int> velocities;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The note sits at its planted onset's tick, and at its committed start's.
        const long long expected = std::llround(static_cast<double>(hits[i].frame) / drumrig::kRate * 8.0 * bpm);
        const long long committed = std::llround(static_cast<double>(starts[i]) / drumrig::kRate * 8.0 * bpm);
        const long long tick = std::stoll(ons[i].at(1));
        EXPECT_NEAR(static_cast<double>(tick), static_cast<double>(expected), 1.0) << "hit " << i;
        EXPECT_NEAR(static_cast<double>(tick), static_cast<double>(committed), 1.0) << "hit " << i;
        EXPECT_EQ(ons[i].at(2), std::to_string(channel - 1)) << "hit " << i;
        EXPECT_EQ(ons[i].at(3), std::to_string(note)) << "hit " << i;
        velocities.push_back(std::stoi(ons[i].at(4)));
        EXPECT_GE(velocities.back(), 1);
        EXPECT_LE(velocities.back(), 127);
    }
    EXPECT_EQ(linesStarting(r, "note_off").size(), hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        for (std::size_t j = 0; j < hits.size(); ++j)
            if (hits[i].gain > hits[j].gain) {
                EXPECT_GT(velocities[i], velocities[j]) << "gain " << hits[i].gain << " against " << hits[j].gain;
            }
}

}  // namespace kv6::test
