/*
 * Writes small kits to temporary files, builds instruments from them and compares the finished
 * tables, gains, names and audio with hand-worked values. A local helper opens the kit file,
 * decodes its audio into a memory reader and pairs that reader with a source holding the model and
 * sample rates; buildInstrument takes both. Kits that must be refused, or that carry trims, are
 * made by copying the loaded model, changing the copy and building from a new source that still
 * uses the old reader. The streaming cases read the expected audio back through that same reader,
 * so the comparison does not rest on the instrument's own buffers.
 */
#include "audio/sources/InstrumentBuilder.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "KitFixtures.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/sources/MemorySampleSource.h"
#include "audio/sources/SincResampler.h"
#include "format/PcmConversion.h"
#include "format/Reader.h"

namespace kv6 {
namespace {

using test::KitRow;
using test::KitSpec;
using test::toneAudio;

// The reader is held beside the source so that it outlives instruments built later in a test; one
// case compares the instrument's raw reader pointer with this one.
struct Loaded {
    std::shared_ptr<const KitSource> source;
    std::shared_ptr<stream::TailReader> reader;
};

// The file is opened once and used for the decoded audio, the model and the rates. The source is
// filled through a non-const pointer and handed out as const, so a test that needs another model
// must copy both the model and the source.
Loaded load(const std::string& path)
{
    Loaded l;
    auto file = fmt::Zem6File::open(path);
    EXPECT_TRUE(file.ok()) << file.message();
    auto memory = fmt::loadKitIntoMemory(*file);
    EXPECT_TRUE(memory.ok()) << memory.message();
    l.reader = std::shared_ptr<stream::TailReader>(std::move(*memory));
    auto src = std::make_shared<KitSource>();
    src->model = std::make_shared<const fmt::Zem6Model>(file->model);
    src->sampleRates = *core::kitSampleRates(*file);
    src->path = path;
    l.source = src;
    return l;
}

// Copies the half-open range [a, b) of one cell. A null begin becomes an empty vector, so a band
// or column outside the table compares like an empty cell.
std::vector<int> ids(const SelectionTable& t, int band, int column)
{
    auto [a, b] = t.range(band, column);
    return a ? std::vector<int>(a, b) : std::vector<int> {};
}

TEST(BuildInstrument, SelectionTableByBandAndColumn)
{
    KitSpec spec;
    spec.groups = 2;
    spec.articulations = {{1, "Center"}, {2, "Rim"}, {3, "Pedal Chick"}};
    // Pairs of band and articulation, one per kit row. Sample numbers follow this order from 1, so
    // the pair {1, 1} in first and fourth place makes samples 1 and 4 share a cell.
    const std::pair<int, int> cells[] = {{1, 1}, {1, 2}, {2, 1}, {1, 1}, {2, 3}, {2, 3}};
    for (const auto& [band, art] : cells)
        spec.rows.push_back({static_cast<std::uint64_t>(band), static_cast<std::uint64_t>(art), 1, toneAudio(500, 1, 0.5)});
    const auto path = test::writeKit(spec, test::makeTempDir() + "/sel.zem");
    const auto l = load(path);
    auto inst = buildInstrument(l.source, l.reader, {});
    ASSERT_TRUE(inst.ok()) << inst.message();
    const auto& t = (*inst)->selection;
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.bandCount, 2);
    // 2 bands times 16 columns, plus one entry.
    ASSERT_EQ(t.index.size(), 33u);
    // Samples by 1-based number, as the sample choice and the voices take them.
    EXPECT_EQ(ids(t, 1, 1), (std::vector<int> {1, 4}));
    EXPECT_EQ(ids(t, 1, 2), (std::vector<int> {2}));
    EXPECT_EQ(ids(t, 2, 1), (std::vector<int> {3}));
    EXPECT_EQ(ids(t, 2, 3), (std::vector<int> {5, 6}));
    EXPECT_TRUE(ids(t, 2, 2).empty());
    EXPECT_TRUE(ids(t, 3, 1).empty());   // no band 3
    EXPECT_TRUE(ids(t, 1, 17).empty());  // columns are 1..16
    // Cells (1, 1) and (2, 3) hold two samples each, so there is something to alternate between.
    EXPECT_EQ(t.alternates, 1);
    EXPECT_EQ(t.hasZones, 1);
    // Bits count columns from zero: articulation 3 is column 3 and therefore bit 2, value 4. The
    // name array is zero-based in the same way, which puts "Rim", articulation 2, at index 1.
    EXPECT_EQ(t.excludedColumns, 1u << 2);  // "Pedal Chick"
    EXPECT_EQ((*inst)->pedalMask, 1u << 2);
    EXPECT_EQ((*inst)->articulationNames[1], "Rim");
    // The fixture gives group g, counted from zero, the impulse 0.2 + 0.3 * g, so two groups have
    // 0.2 and 0.5.
    EXPECT_FLOAT_EQ(t.bandLevels[0], 0.2f);  // the groups' impulses
    EXPECT_FLOAT_EQ(t.bandLevels[1], 0.5f);
    // Column 1 has zones for both bands, sorted by level.
    ASSERT_EQ(t.zoneStart[1] - t.zoneStart[0], 2);
    EXPECT_EQ(t.zones[static_cast<std::size_t>(t.zoneStart[0])].band, 1);
    EXPECT_EQ(t.zones[static_cast<std::size_t>(t.zoneStart[0]) + 1].band, 2);
    EXPECT_EQ((*inst)->drumClass, 1);
    EXPECT_EQ((*inst)->sampleCount, 6);
}

TEST(BuildInstrument, RoomChannelsPartnersAndGains)
{
    KitSpec spec;
    fmt::LayerEntry direct, room;
    direct.id = 1;
    direct.room_channel = 0;
    // The layer id differs from its place in the list, so a mix-up of the two would show in the
    // results below.
    room.id = 7;
    room.name = "Far Room";
    room.room_channel = 2;
    room.level = 0.5;
    spec.layers = {direct, room};
    spec.rows = {{1, 1, 1, toneAudio(300, 1, 0.5)}, {1, 1, 7, toneAudio(300, 2, 0.3)}, {1, 1, 1, toneAudio(300, 1, 0.4)}};
    // Row 0 has no partner in room 1, row 1 as partner in room 2 and none in room 3. The -1
    // entries are written to the kit as uid 0.
    spec.partners = {{0, {-1, 1, -1}}};
    const auto l = load(test::writeKit(spec, test::makeTempDir() + "/room.zem"));
    auto inst = buildInstrument(l.source, l.reader, {});
    ASSERT_TRUE(inst.ok()) << inst.message();
    const auto& i = **inst;
    // The one room layer sits on channel 2, yet two channels are counted. Channel 1 keeps its slot
    // without a layer, and its gain is 0.
    EXPECT_EQ(i.roomChannelCount, 2);
    EXPECT_EQ(i.roomChannelNames[1], "Far Room");
    EXPECT_EQ(i.kitMainGain, 1.0f);  // the direct level is unset
    EXPECT_EQ(i.kitSlotGains[0], 0.0f);
    EXPECT_EQ(i.kitSlotGains[1], 0.5f);
    EXPECT_EQ(i.layerGainCount, 3);
    ASSERT_EQ(i.slots.rows, 3);
    ASSERT_EQ(i.slots.columns, 2);
    // Cells are stored row by row, so the position is row * columns + column with a zero-based
    // column. Row 0, room 2 is 0 * 2 + 1 = 1. The stored partner number is 1-based, which leaves 0
    // to mean no partner, as for sample 2 below.
    EXPECT_EQ(i.slots.cells[0 * 2 + 1], 2);  // sample 0's room-2 partner is sample 1 (1-based)
    EXPECT_EQ(i.roomChannelFlags[0 * 2 + 1], 1);
    EXPECT_EQ(i.slots.cells[2 * 2 + 1], 0);
    EXPECT_EQ(i.samples[1].roomChannel, 2);
    // The layer is stored as 2 and not as the kit's layer id 7.
    EXPECT_EQ(i.samples[1].info.layer, 2);
    // Room samples are never selected directly.
    EXPECT_EQ(ids(i.selection, 1, 1), (std::vector<int> {1, 3}));
}

TEST(BuildInstrument, RefusesBrokenGroups)
{
    const auto dir = test::makeTempDir();
    KitSpec noImpulse;
    noImpulse.groups = 2;
    // Both groups lose their impulse, and the error names the first one. Writing and loading the
    // kit still succeed; the refusal comes from the build.
    noImpulse.impulses = false;
    noImpulse.rows = {{1, 1, 1, toneAudio(100, 1, 0.5)}};
    auto l = load(test::writeKit(noImpulse, dir + "/a.zem"));
    auto r = buildInstrument(l.source, l.reader, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "dynamic group 1 has no group_impulse");

    KitSpec unknownBand;
    // The spec keeps its default of a single group, so band 2 has nothing to refer to. The message
    // is searched for a fragment because it holds more text than this.
    unknownBand.rows = {{2, 1, 1, toneAudio(100, 1, 0.5)}};
    l = load(test::writeKit(unknownBand, dir + "/b.zem"));
    r = buildInstrument(l.source, l.reader, {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find("names dynamic group 2"), std::string::npos);

    // The wrong group number is set on a copy of the model in memory, as the loaded one is const.
    // The audio stays as it was, so the reader of the previous kit still fits.
    auto model = std::make_shared<fmt::Zem6Model>(*l.source->model);
    model->mtad.dynamics[0].band = 3;
    auto src = std::make_shared<KitSource>(*l.source);
    src->model = model;
    r = buildInstrument(src, l.reader, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "dynamic groups must be numbered 1 to 1 once each (found 3)");
}

TEST(BuildInstrument, SerialsAreUniqueAcrossThreads)
{
    // Each thread appends to its own inner vector, and the outer one is sized beforehand, so no
    // lock is needed. The instruments are temporaries that die at once; a serial must stay unique
    // even when their memory is used again.
    std::vector<std::vector<std::uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 500; ++k)
                seen[static_cast<std::size_t>(t)].push_back(Instrument().serial);
        });
    for (auto& t : threads)
        t.join();
    std::set<std::uint64_t> all;
    for (const auto& v : seen)
        all.insert(v.begin(), v.end());
    // The set drops duplicates, so a single repeated serial among the 4 * 500 would give fewer
    // than 2000.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(all.count(0), 0u);
}

TEST(BuildInstrument, HeadsAndTailsMeetExactlyAtTheSessionRate)
{
    // 3 s at 44.1 kHz stored as a 250 ms head (11025 frames, a multiple of 147)
    // and a tail: the head stays resident, the tail streams. The short sample and
    // the long one stored whole stay wholly resident.
    KitSpec spec;
    spec.rows = {{1, 1, 1, toneAudio(3 * 44100, 2, 0.5), 11025}, {1, 1, 1, toneAudio(1000, 1, 0.5, 44100, 7)},
                 {1, 1, 1, toneAudio(3 * 44100, 1, 0.5, 44100, 9)}};
    const auto l = load(test::writeKit(spec, test::makeTempDir() + "/long.zem"));
    InstrumentBuildOptions options;
    options.playbackRate = 48000;
    auto built = buildInstrument(l.source, l.reader, options);
    ASSERT_TRUE(built.ok()) << built.message();
    const auto& inst = **built;
    EXPECT_EQ(inst.playbackRate, 48000);
    EXPECT_EQ(inst.dataRate, 48000);
    EXPECT_TRUE(inst.builtFor(48000));
    // One sample still streams its tail, so the instrument as a whole does not count as complete.
    EXPECT_EQ(inst.complete, 0);

    const auto& ts = inst.tailSource;
    EXPECT_EQ(ts.sourceRate, 44100u);
    EXPECT_EQ(ts.outputRate, 48000u);
    // The rates share the divisor 300: 44100 / 300 = 147 input frames correspond to 48000 / 300 =
    // 160 output frames.
    EXPECT_EQ(ts.inFactor, 147u);
    EXPECT_EQ(ts.outFactor, 160u);
    EXPECT_EQ(ts.reader, l.reader.get());
    const auto& t0 = ts.samples[0];
    // 3 * 44100 = 132300 stored frames are 900 blocks of 147, giving 900 * 160 = 144000 output
    // frames. The head is 75 such blocks, so 11025 stored frames become 12000 with nothing left
    // over.
    EXPECT_EQ(t0.nativeLength, 132300u);
    EXPECT_EQ(t0.outputLength, 144000u);
    EXPECT_EQ(t0.tailStart, 11025u);
    EXPECT_EQ(t0.headLength, 12000u);
    // The head is kept at the stored rate too, beside the resident copy of 12000 converted frames.
    // Its last frames serve as history when the tail is resampled.
    EXPECT_EQ(ts.heads[0][0].size(), 11025u);
    EXPECT_EQ(inst.samples[0].frames, 144000u);
    EXPECT_EQ(inst.samples[0].residentFrames, 12000u);
    // These two never stream, so no stored-rate head is kept for them and the resident frames
    // cover the whole sample.
    for (const std::size_t k : {1u, 2u}) {
        EXPECT_EQ(ts.samples[k].headLength, ts.samples[k].outputLength);
        EXPECT_EQ(inst.samples[k].residentFrames, inst.samples[k].frames);
        EXPECT_TRUE(ts.heads[k][0].empty());
    }

    // The whole sample resampled in one go ...
    std::vector<float> left(132300), right(132300), whole;
    float* ch[2] = {left.data(), right.data()};
    ASSERT_EQ(l.reader->read(0, 0, 132300, ch, 2).frames, 132300u);
    core::resampleSamples(whole, left.data(), left.size(), 44100, 48000, 64);
    // ... equals the resident head followed by the tail as the render worker
    // streams it: a resampler primed with the head's last taps, fed from the tail start.
    std::vector<float> streamed(inst.samples[0].resident[0]);
    core::SincResampler rs;
    rs.reset(44100, 48000, 64);
    // Hands over head frames 10961 to 11024, the 64 before the split. Without them the first tail
    // outputs would be computed as if silence came before, which would be heard as a step at the
    // join. The fresh resampler starts at phase zero, which is right here because the split lies
    // on a multiple of 147.
    rs.prime(ts.heads[0][0].data() + 11025 - 64, 64);
    std::vector<float> piece;
    for (std::uint64_t pos = t0.tailStart; pos < t0.nativeLength; pos += 8192) {
        // The tail of 121275 frames is not a multiple of 8192, so the fifteenth piece holds the
        // remaining 6587.
        const auto n = std::min<std::uint64_t>(8192, t0.nativeLength - pos);
        // process leaves just the outputs of this call in piece, so they are appended by hand;
        // render below appends to its buffer itself.
        rs.process(piece, left.data() + pos, n);
        streamed.insert(streamed.end(), piece.begin(), piece.end());
    }
    // The last outputs need input beyond the end and are not given out by process. 121275 tail
    // frames cover 825 * 160 = 132000 outputs, which with the 12000 of the head make 144000.
    rs.render(streamed, rs.outputsCovering(static_cast<std::int64_t>(t0.nativeLength - t0.tailStart)));
    ASSERT_EQ(streamed.size(), whole.size());
    for (std::size_t j = 0; j < whole.size(); ++j)
        ASSERT_NEAR(streamed[j], whole[j], 1e-6) << j;
}

TEST(BuildInstrument, KeepsTheKitsOwnHeadSplit)
{
    KitSpec spec;
    // 20000 is no multiple of 147, so this split would not fall on a block boundary at 48 kHz.
    // Without conversion the factor is 1 and any frame can start the tail.
    spec.rows = {{1, 1, 1, toneAudio(3 * 44100, 1, 0.5), 20000, true}};  // FLAC head and tail
    const auto l = load(test::writeKit(spec, test::makeTempDir() + "/split.zem"));
    auto built = buildInstrument(l.source, l.reader, {});  // 44.1 kHz: no conversion
    ASSERT_TRUE(built.ok()) << built.message();
    const auto& ts = (*built)->tailSource;
    EXPECT_EQ(ts.inFactor, 1u);
    EXPECT_EQ(ts.samples[0].tailStart, 20000u);
    EXPECT_EQ(ts.samples[0].headLength, 20000u);
    std::vector<float> head(20000);
    float* ch[1] = {head.data()};
    ASSERT_EQ(l.reader->read(0, 0, 20000, ch, 1).frames, 20000u);
    // Compared for equality, not closeness: no resampling takes place and FLAC is lossless.
    EXPECT_EQ((*built)->samples[0].resident[0], head);
}

// A trim plays: each sample is its playback region, [start, end) of what the kit holds,
// also across a stored head and tail, and a rebuild at another rate cuts it only once.
// Bounds that do not fit the sample play it whole.
TEST(BuildInstrument, SamplesPlayTheirPlaybackRegionOnly)
{
    KitSpec spec;
    spec.rows = {{1, 1, 1, toneAudio(3 * 44100, 1, 0.5), 11025}, {1, 1, 1, toneAudio(44100, 1, 0.5, 44100, 7)},
                 {1, 1, 1, toneAudio(1000, 1, 0.5, 44100, 9)}, {1, 1, 1, toneAudio(1000, 1, 0.5, 44100, 3)}};
    const auto l = load(test::writeKit(spec, test::makeTempDir() + "/trimmed.zem"));
    auto model = std::make_shared<fmt::Zem6Model>(*l.source->model);
    // The first two fields are written into the model, the last two are the expected region. A
    // missing start means 0 and a missing end means the sample's length: {999, none} of 1000
    // frames leaves 1 frame. {600, 600} is an empty region, so that sample plays all its 1000
    // frames.
    struct Bound {
        std::optional<std::uint64_t> start, end;
        std::uint64_t from, length;
    } bounds[] = {{5000, 100000, 5000, 95000}, {{}, 22050, 0, 22050}, {999, {}, 999, 1}, {600, 600, 0, 1000}};
    for (std::size_t i = 0; i < 4; ++i) {
        model->samples[i].playback_start = bounds[i].start;
        model->samples[i].playback_end = bounds[i].end;
    }
    auto source = std::make_shared<KitSource>(*l.source);
    source->model = model;
    auto built = buildInstrument(source, l.reader, {});
    ASSERT_TRUE(built.ok()) << built.message();
    const Instrument& inst = **built;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Bound& b = bounds[i];
        std::vector<float> stored(b.length);
        float* ch[1] = {stored.data()};
        ASSERT_EQ(l.reader->read(i, b.from, static_cast<std::uint32_t>(b.length), ch, 1).frames, b.length) << i;
        // The buffer has room for the region alone while the read below asks for 10 frames more,
        // so the read must stop at the region's end and not run on into the stored audio behind
        // it.
        std::vector<float> played(b.length);
        float* out[1] = {played.data()};
        auto reader = inst.streamReader();
        ASSERT_EQ(reader->frames(i), b.length) << i;
        ASSERT_EQ(reader->read(i, 0, static_cast<std::uint32_t>(b.length) + 10, out, 1).frames, b.length) << i;
        EXPECT_EQ(played, stored) << i;
        EXPECT_EQ(inst.samples[i].frames, b.length) << i;
    }
    // The long one streams: its head ends where the stored head ends, 6025 frames in.
    EXPECT_EQ(inst.tailSource.samples[0].tailStart, 6025u);
    EXPECT_EQ(inst.samples[0].residentFrames, 6025u);
    std::vector<float> head(6025);
    float* h[1] = {head.data()};
    ASSERT_EQ(l.reader->read(0, 5000, 6025, h, 1).frames, 6025u);
    EXPECT_EQ(inst.samples[0].resident[0], head);
    EXPECT_EQ(inst.samples[1].resident[0].size(), 22050u);

    int code = 0;
    const SlotInstrument again = core::AudioFileCache::rebuildAtRate(inst, 48000, code);
    ASSERT_NE(again.instrument, nullptr) << code;
    // The stream reader counts frames at the stored rate, so the length stays 95000 at 48 kHz. A
    // trim applied again to the already cut audio could not be relied on to give this length.
    EXPECT_EQ(again.instrument->streamReader()->frames(0), 95000u);
}

}  // namespace
}  // namespace kv6
