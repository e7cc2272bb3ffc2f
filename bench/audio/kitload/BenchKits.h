/*
 * Builds a kit file in memory and writes it out, so a benchmark can decode a real file without
 * shipping one. The tone generator fills PCM buffers, the kit writer stages them into a model with
 * one layer and one articulation, and the serialised bytes go to disk. The audio depends just on
 * frame count and seed, so equal arguments give equal samples.
 */
#pragma once
// Generated kits for the kit-loading benchmarks: n mono 16-bit samples of a
// tone with a little seeded noise, written with the project's own writer.
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv6::bench {

inline kv6::fmt::SampleAudio benchTone(std::uint64_t frames, std::uint32_t seed)
{
    kv6::fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = 48000;
    a.frames = frames;
    std::uint32_t x = seed;
    for (std::uint64_t i = 0; i < frames; ++i) {
        x = 1664525u * x + 1013904223u;
        // The top 24 bits of x scale to -1..1, so noise adds at most 0.05 to the 0.5 sine. The
        // peak of 0.55 rounds to about 18022, inside the 16-bit range without clamping.
        const double v = 0.5 * std::sin(0.05 * static_cast<double>(i)) + ((x >> 8) * (1.0 / 8388608.0) - 1.0) * 0.05;
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767));
        // Low byte first: 0x1234 is stored as 0x34, 0x12, two bytes a frame.
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

// A kit of n samples of 0.25 s at 48 kHz, every sample resident, written to
// the temporary folder under `prefix` and returned by path.
inline std::string writeBenchKit(const std::string& prefix, int n, bool flac)
{
    // Prefix "kv6-apply-bench-" with n = 8 and no FLAC ends in "kv6-apply-bench-8-pcm.zem"; a
    // repeat call with the same arguments overwrites that file, and deleting it is left to the
    // caller.
    const std::string path = (std::filesystem::temp_directory_path() /
                              (prefix + std::to_string(n) + (flac ? "-flac" : "-pcm") + ".zem"))
                                 .string();
    kv6::fmt::Zem6Model m;
    m.mtad.instrument_name = "Bench";
    m.mtad.drum_type = "snare";
    kv6::fmt::LayerEntry d;
    d.id = 1;
    d.name = "Direct";
    m.mtad.layers.push_back(d);
    kv6::fmt::ArticulationEntry art;
    art.id = 1;
    art.name = "Center";
    m.mtad.articulations.push_back(art);
    m.mtad.dynamics = kv6::fmt::makeDynamics({0.2});
    std::vector<kv6::fmt::PayloadBlob> blobs;
    std::vector<kv6::fmt::SampleAudio> audio;
    audio.reserve(static_cast<std::size_t>(n));
    // Seeds run from 1 to n, so the samples share the tone but differ in noise.
    for (int i = 0; i < n; ++i)
        audio.push_back(benchTone(12000, static_cast<std::uint32_t>(i + 1)));
    std::vector<const kv6::fmt::SampleAudio*> ptrs;
    for (int i = 0; i < n; ++i) {
        kv6::fmt::SmplEntry row;
        row.uid = kv6::fmt::allocateUid(m.mtad);
        row.band = 1;
        row.articulation = 1;
        row.layer = 1;
        (void)kv6::fmt::stageSampleAudio(m.mtad, row, blobs, audio[static_cast<std::size_t>(i)], flac, 0);
        m.samples.push_back(row);
        // These pointers stay valid because audio is already full and is not resized again.
        ptrs.push_back(&audio[static_cast<std::size_t>(i)]);
    }
    kv6::fmt::summarizeKit(m, ptrs);
    auto bytes = kv6::fmt::writeZem6ToBytes(m, blobs);
    // The temporary stream closes at the end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return path;
}

}  // namespace kv6::bench
