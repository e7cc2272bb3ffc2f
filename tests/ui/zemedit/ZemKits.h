#pragma once
// Kits for the kit editor's tests, written by the kit writer into the test's own
// temp folder: layers, articulations and dynamic groups as given, and small samples
// whose rows a test may change after their audio is staged.
#include "format/Cbor.h"
#include "format/Model.h"
#include "format/Writer.h"
#include "format/instruments/KitAssembly.h"
#include "ui/zemedit/model/ZemCmd.h"
#include "ui/zemedit/model/ZemEditModel.h"
#include "ui/zemedit/model/ZemEditViewModel.h"
#include "support/TestEnv.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test::zem {

struct KitSample {
    std::string name;  // empty: unnamed
    std::optional<std::uint64_t> layer = 1;
    std::optional<std::uint64_t> articulation = 1;
    std::optional<std::uint64_t> band = 1;
    std::uint64_t frames = 32;
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    std::uint32_t channels = 1;
    bool mute = false;
    bool solo = false;
    bool flac = false;  // the payload FLAC-coded, else packed PCM
    // Applied to the row once its audio is staged (plain_hash and format set).
    std::function<void(fmt::SmplEntry&)> edit;
};

struct KitSpec {
    std::optional<std::string> name = std::string("Test kit");
    std::optional<std::string> drumType;
    std::vector<fmt::LayerEntry> layers;
    std::vector<fmt::ArticulationEntry> articulations;
    std::vector<fmt::DynamicsEntry> dynamics;
    std::vector<KitSample> samples;
    std::uint64_t nextUid = 0;  // raised past the samples when lower
    // Applied to the whole model last (rows that name each other).
    std::function<void(fmt::Zem6Model&)> finish;
};

inline fmt::LayerEntry layer(std::uint64_t id, std::optional<std::string> name, std::optional<std::uint64_t> code = {},
                             std::optional<double> level = {})
{
    fmt::LayerEntry e;
    e.id = id;
    e.name = std::move(name);
    e.room_channel = code;
    e.level = level;
    return e;
}

inline fmt::ArticulationEntry articulation(std::uint64_t id, std::optional<std::string> name)
{
    fmt::ArticulationEntry e;
    e.id = id;
    e.name = std::move(name);
    return e;
}

inline fmt::DynamicsEntry group(std::uint64_t band, std::optional<std::string> name, std::optional<double> lo = {},
                                std::optional<double> hi = {})
{
    fmt::DynamicsEntry e;
    e.band = band;
    e.name = std::move(name);
    e.range_lo = lo;
    e.range_hi = hi;
    return e;
}

// Four groups whose centres give the boundaries 34, 68 and 100.
inline std::vector<fmt::DynamicsEntry> fourGroups()
{
    std::vector<fmt::DynamicsEntry> g;
    const char* names[] = {"Ghost", "Soft", "Medium", "Hard"};
    const double centres[] = {16.0 / 127, 52.0 / 127, 84.0 / 127, 116.0 / 127};
    for (int k = 0; k < 4; ++k)
        g.push_back(group(static_cast<std::uint64_t>(k + 1), names[k], centres[k], centres[k]));
    return g;
}

inline fmt::SampleAudio audioOf(const KitSample& s, std::uint32_t seed)
{
    fmt::SampleAudio a;
    a.bits = s.bits;
    a.channels = s.channels;
    a.rate = s.rate;
    a.frames = s.frames;
    std::uint32_t x = seed * 2654435761u + 1;
    const std::size_t bytes = static_cast<std::size_t>(s.frames) * s.channels * (s.bits / 8);
    a.pcm.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        x = 1664525u * x + 1013904223u;
        a.pcm[i] = static_cast<std::uint8_t>(x >> 24);
    }
    if (s.bits == 32)  // keep 32-bit samples finite floats
        for (std::size_t i = 3; i < bytes; i += 4)
            a.pcm[i] = 0x3C;
    return a;
}

inline fmt::Zem6Model modelOf(const KitSpec& spec, std::vector<fmt::PayloadBlob>& blobs)
{
    fmt::Zem6Model m;
    m.mtad.instrument_name = spec.name;
    m.mtad.drum_type = spec.drumType;
    m.mtad.layers = spec.layers;
    m.mtad.articulations = spec.articulations;
    m.mtad.dynamics = spec.dynamics;
    std::vector<fmt::SampleAudio> audio;
    audio.reserve(spec.samples.size());
    for (std::size_t i = 0; i < spec.samples.size(); ++i) {
        const KitSample& s = spec.samples[i];
        audio.push_back(audioOf(s, static_cast<std::uint32_t>(i)));
        fmt::SmplEntry row;
        row.uid = fmt::allocateUid(m.mtad);
        if (!s.name.empty())
            row.name = s.name;
        row.layer = s.layer;
        row.articulation = s.articulation;
        row.band = s.band;
        if (s.mute)
            row.aux17 = true;
        if (s.solo)
            row.aux18 = true;
        (void)fmt::stageSampleAudio(m.mtad, row, blobs, audio.back(), s.flac, 0);
        if (s.edit)
            s.edit(row);
        m.samples.push_back(std::move(row));
    }
    std::vector<const fmt::SampleAudio*> pointers;
    for (const auto& a : audio)
        pointers.push_back(&a);
    fmt::summarizeKit(m, pointers);
    m.mtad.next_uid = std::max(m.mtad.next_uid, spec.nextUid);
    if (spec.finish)
        spec.finish(m);
    return m;
}

// The kit written to a new folder; "" when the writer refused it.
// The kit written to a new temporary file of its own (benchmarks, which have no test
// folders); its path.
inline std::string writeZemKitToTempFile(const KitSpec& spec)
{
    std::vector<fmt::PayloadBlob> blobs;
    const auto model = modelOf(spec, blobs);
    auto bytes = fmt::writeZem6ToBytes(model, blobs);
    const juce::File file = juce::File::createTempFile(".zem");
    file.replaceWithData(bytes->data(), bytes->size());
    return file.getFullPathName().toStdString();
}

inline std::string writeZemKit(const KitSpec& spec, const std::string& fileName = "kit.zem")
{
    std::vector<fmt::PayloadBlob> blobs;
    const fmt::Zem6Model model = modelOf(spec, blobs);
    auto bytes = fmt::writeZem6ToBytes(model, blobs);
    if (!bytes.ok())
        return {};
    const std::string path = makeTempDir("zem") + "/" + fileName;
    writeFile(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

// A stored hit measurement record (extra entry 1002) with each item as given.
struct Measurement {
    std::uint64_t items = 11;
    std::uint64_t version = 1;
    bool flag = true;
    double value = 0.5;
    std::uint64_t position = 4;
    std::vector<std::uint8_t> hash;  // empty: the row's own
    std::array<std::optional<std::uint64_t>, 6> format{};  // empty: the row's own
    bool trailing = false;
};

inline fmt::Bytes measurementBytes(const Measurement& r, const fmt::SmplEntry& row)
{
    fmt::CborWriter w;
    w.beginArray(r.items);
    const std::uint64_t frames = row.frames.value_or(0);
    const std::uint64_t own[6] = {row.rate.value_or(44100), row.bits.value_or(16), row.channels.value_or(1),
                                  frames, row.playback_start.value_or(0), row.playback_end.value_or(frames)};
    std::vector<std::function<void()>> items = {
        [&] { w.writeUnsigned(r.version); },
        [&] { w.writeBool(r.flag); },
        [&] { w.writeFloat(r.value); },
        [&] { w.writeUnsigned(r.position); },
        [&] {
            if (!r.hash.empty())
                w.writeBytes(r.hash);
            else
                w.writeBytes(fmt::ByteView(row.plain_hash->data(), 16));
        },
    };
    for (int k = 0; k < 6; ++k)
        items.push_back([&, k] { w.writeUnsigned(r.format[static_cast<std::size_t>(k)].value_or(own[k])); });
    items.push_back([&] { w.writeUnsigned(0); });  // a twelfth item
    for (std::uint64_t i = 0; i < r.items && i < items.size(); ++i)
        items[static_cast<std::size_t>(i)]();
    fmt::Bytes out = w.takeBytes();
    if (r.trailing)
        out.push_back(0x00);
    return out;
}

inline fmt::Bytes uintArray(std::initializer_list<std::uint64_t> values)
{
    fmt::CborWriter w;
    w.beginArray(values.size());
    for (const auto v : values)
        w.writeUnsigned(v);
    return w.takeBytes();
}

inline fmt::Bytes boolItem(bool v)
{
    fmt::CborWriter w;
    w.writeBool(v);
    return w.takeBytes();
}

// A kit command that runs a change on the model (and counts it as a content change).
struct ChangeCmd : ui::zemedit::logic::ZemCmd {
    std::function<void(ui::zemedit::logic::ZemEditModel&)> change;
    explicit ChangeCmd(std::function<void(ui::zemedit::logic::ZemEditModel&)> c) : change(std::move(c)) {}
    bool apply(ui::zemedit::logic::ZemEditViewModel& vm) override
    {
        change(vm.model);
        ++vm.model.contentRevision;
        return true;
    }
    bool revert(ui::zemedit::logic::ZemEditViewModel&) override { return true; }
    std::uint64_t footprint() const override { return 16; }
    const char* name() const override { return "Change"; }
};

// Six direct snares and six room snares on room channel A; the last room name fits none.
inline KitSpec roomPairKit()
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Direct"), 0), layer(2, std::string("Room A"), 1)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(2, std::string("Rim"))};
    spec.dynamics = fourGroups();
    for (int i = 1; i <= 6; ++i) {
        KitSample s;
        s.name = "Snare " + std::to_string(i) + " Close.wav";
        s.band = static_cast<std::uint64_t>((i - 1) % 4 + 1);
        spec.samples.push_back(s);
    }
    for (int i = 1; i <= 6; ++i) {
        KitSample s;
        s.name = i == 6 ? std::string("Zebra Room.wav") : "Snare " + std::to_string(i) + " Room.wav";
        s.layer = 2;
        s.band = static_cast<std::uint64_t>((i - 1) % 4 + 1);
        spec.samples.push_back(s);
    }
    return spec;
}

}  // namespace kv6::test::zem
