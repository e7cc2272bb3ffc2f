/*
 * Turns a short description of a kit into a real kit file, so tests can load it through the normal
 * reader. Synthetic 16-bit audio goes into rows, modelOf turns the rows and options into a model
 * plus payload blobs, and writeKit serialises the two together. Rows are staged before partners
 * are resolved, because partners are stored as uids that exist only once their rows have been
 * added.
 */
#pragma once
// Small kits written by the kit writer, for instrument and cache tests.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "format/Cbor.h"
#include "format/Metadata.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "support/TestEnv.h"

namespace kv6::test {

// Makes interleaved PCM that depends on its arguments alone, so a test can compute the same audio
// again. Channel c is shifted by c radians, which makes swapped channels visible, and different
// seeds give different samples.
inline fmt::SampleAudio toneAudio(std::uint64_t frames, std::uint32_t channels, double amp, std::uint32_t rate = 44100,
                                  std::uint32_t seed = 1)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = channels;
    a.rate = rate;
    a.frames = frames;
    std::uint32_t x = seed;
    for (std::uint64_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            x = 1664525u * x + 1013904223u;
            // The upper 24 bits of x, 0 to 16777215, scale to a value from 0 to just under 2. Less
            // 1 and times 0.1, the noise stays within 0.1 of zero, so with the 0.9 sine the sum
            // does not exceed amp.
            const double noise = ((x >> 8) * (1.0 / 8388608.0) - 1.0) * 0.1;
            const double v = amp * (std::sin(0.05 * static_cast<double>(i) + c) * 0.9 + noise);
            // The clamp keeps an amp above 1 from overflowing 16 bits. Full scale is 32767 both
            // ways, so -1.0 becomes -32767.
            const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
            // Low byte first, as the 16-bit samples are stored in little-endian order.
            a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
            a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
        }
    return a;
}

// Tests fill this with braced lists such as {1, 1, 1, audio, 11025}, so the order of the fields
// matters to them.
struct KitRow {
    std::uint64_t band = 1;
    std::uint64_t articulation = 1;
    // The id of a layer, not its place in the list.
    std::uint64_t layer = 1;
    fmt::SampleAudio audio;
    std::uint64_t headFrames = 0;  // split into head and tail payloads when set
    bool flac = false;
};

struct KitSpec {
    std::vector<KitRow> rows;
    std::vector<std::pair<std::uint64_t, std::string>> articulations {{1, "Center"}};
    std::vector<fmt::LayerEntry> layers;  // default: one direct layer, id 1
    int groups = 1;
    // When false, the groups are written without their impulse, for kits that must be refused.
    bool impulses = true;
    // Room partners: row index -> uids of rows per room channel (row indexes here).
    std::vector<std::pair<std::size_t, std::array<int, 3>>> partners;
};

// Fills blobs with the audio payloads that belong to the returned model; both must go to the
// writer together.
inline fmt::Zem6Model modelOf(const KitSpec& spec, std::vector<fmt::PayloadBlob>& blobs)
{
    fmt::Zem6Model m;
    m.mtad.instrument_name = "Fixture";
    m.mtad.drum_type = "snare";
    if (spec.layers.empty()) {
        fmt::LayerEntry d;
        d.id = 1;
        d.name = "Direct";
        d.room_channel = 0;
        m.mtad.layers.push_back(d);
    } else {
        m.mtad.layers = spec.layers;
    }
    for (const auto& [id, name] : spec.articulations) {
        fmt::ArticulationEntry a;
        a.id = id;
        a.name = name;
        m.mtad.articulations.push_back(a);
    }
    std::vector<double> imp;
    for (int g = 0; g < spec.groups; ++g)
        imp.push_back(0.2 + 0.3 * g);
    m.mtad.dynamics = fmt::makeDynamics(imp);
    // The impulse is carried in the kept keys, so clearing them leaves groups that are numbered
    // but have no level.
    if (!spec.impulses)
        for (auto& d : m.mtad.dynamics)
            d.kept_keys.clear();
    std::vector<const fmt::SampleAudio*> audio;
    // Taken by reference on purpose: the address of r.audio is stored below and must point into
    // spec, which outlives its use in summarizeKit.
    for (const auto& r : spec.rows) {
        fmt::SmplEntry row;
        row.uid = fmt::allocateUid(m.mtad);
        row.band = r.band;
        row.articulation = r.articulation;
        row.layer = r.layer;
        EXPECT_TRUE(fmt::stageSampleAudio(m.mtad, row, blobs, r.audio, r.flac, r.headFrames).ok());
        m.samples.push_back(row);
        audio.push_back(&r.audio);
    }
    // A second pass, since a row may name a partner that comes after it and whose uid was not yet
    // known in the loop above.
    for (const auto& [index, rows] : spec.partners) {
        fmt::CborWriter w;
        w.beginArray(3);
        for (int r : rows)
            w.writeUnsigned(r < 0 ? 0 : m.samples[static_cast<std::size_t>(r)].uid);
        fmt::putKeptKey(m.samples[index].kept_keys, fmt::CborMapEntry {26, w.takeBytes()});
    }
    fmt::summarizeKit(m, audio);
    return m;
}

// Returns the path it was given, so the call can be nested directly in a load.
inline std::string writeKit(const KitSpec& spec, const std::string& path)
{
    std::vector<fmt::PayloadBlob> blobs;
    const auto model = modelOf(spec, blobs);
    auto bytes = fmt::writeZem6ToBytes(model, blobs);
    EXPECT_TRUE(bytes.ok()) << bytes.message();
    // Built from the byte range and not from a C string, so zero bytes in the kit do not end it
    // early.
    writeFile(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

}  // namespace kv6::test
