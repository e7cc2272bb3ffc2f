// The working model: filled from kits the kit writer wrote, its stored-measurement,
// room-partner and sort-lock readers on byte fixtures, and its cell index against a
// brute-force count.
#include "ui/zemedit/ZemKits.h"

#include "runtime/DiagLog.h"
#include "ui/zemedit/model/BandCentres.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;

// A view-model holding the kit written from spec.
struct Loaded {
    logic::ZemEditViewModel vm;
    // Writes the spec to a real kit file and reads it back. The checks are EXPECTs because the
    // ASSERT macros return from the function, which a constructor does not allow; a failed load
    // therefore shows up here and again in the test's own checks.
    explicit Loaded(const KitSpec& spec)
    {
        const std::string path = writeZemKit(spec);
        EXPECT_FALSE(path.empty());
        EXPECT_TRUE(vm.load(path, logic::zemEditReaderPolicy())) << vm.errorText;
    }
    // The reference points into vm, so it is good only while the Loaded object lives. Tests keep
    // that object in a named variable, or read the value within the same expression.
    const logic::ZemEditModel& m() const { return vm.model; }
};

// Names in row order, so one comparison checks the count, the order and the text.
std::vector<std::string> bandNames(const logic::ZemEditModel& m)
{
    std::vector<std::string> out;
    for (const auto& b : m.bands)
        out.push_back(b.name);
    return out;
}

// With the kit's rows and the sample's links to them left out, the load has to make one row of
// each sort, since a sample needs a layer, an articulation and a band to belong to.
TEST(ZemEditModel, KitWithoutRowsGetsTheDefaultRows)
{
    KitSpec spec;
    spec.name.reset();
    spec.samples = {KitSample{}};
    spec.samples[0].layer.reset();
    spec.samples[0].articulation.reset();
    spec.samples[0].band.reset();
    Loaded k(spec);
    const auto& m = k.m();
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_EQ(m.layers[0].name, "Direct");
    // A made-up layer has order -1, whereas a layer read from a kit has its index there.
    EXPECT_EQ(m.layers[0].order, -1);
    EXPECT_EQ(m.layers[0].secondCode, std::optional<std::uint64_t>(0));
    ASSERT_EQ(m.articulations.size(), 1u);
    EXPECT_EQ(m.articulations[0].name, "CENTER");
    EXPECT_EQ(bandNames(m), std::vector<std::string>{"Full"});
    // The even spacing used for rows without edges: (0 + 0.5) / 1 = 0.5.
    EXPECT_DOUBLE_EQ(m.bands[0].centre, 0.5);
    EXPECT_TRUE(m.boundaries.empty());
    EXPECT_EQ(m.kitName, "");
    EXPECT_EQ(m.drumType, 5);
    EXPECT_EQ(m.samples[0].bandId, m.bandOrder[0]);
    EXPECT_EQ(m.loaded, 1);
    // Equal counts mean nothing is unsaved; the rows made up during the load do not count as an
    // edit.
    EXPECT_EQ(m.savedCount, m.editCount);
}

TEST(ZemEditModel, BandRowsBySlot)
{
    KitSpec spec;
    // The number of groups sets the number of slots, and group n fills slot n - 1. These six
    // groups give six slots, but only the numbers 1, 2 and 5 land in one, so slots 3, 4 and 6 get
    // made-up rows.
    spec.dynamics = {
        group(2, std::string("Early two"), 0.2, 0.4),
        group(1, {}, 0.1, 0.3),           // unnamed: "Band 1", centre (lo + hi) / 2
        group(2, std::string("Two"), 0.5, 0.7),  // the later row with number 2 wins
        group(0, std::string("Zero")),    // numbered 0: ignored
        group(9, std::string("Nine")),    // above the row count: ignored
        group(5, std::string("Low only"), 0.9),  // only a low edge: even spacing
    };
    // Samples with band numbers absent, 0, 2 and above the count.
    for (std::optional<std::uint64_t> band : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
                                              std::optional<std::uint64_t>{2}, std::optional<std::uint64_t>{77}}) {
        KitSample s;
        s.band = band;
        spec.samples.push_back(s);
    }
    Loaded k(spec);
    const auto& m = k.m();
    EXPECT_EQ(bandNames(m), (std::vector<std::string>{"Band 1", "Two", "Band 3", "Band 4", "Low only", "Band 6"}));
    EXPECT_DOUBLE_EQ(m.bands[0].centre, 0.2);
    // From the later of the two rows numbered 2: (0.5 + 0.7) / 2 = 0.6. The earlier one would have
    // given 0.3.
    EXPECT_DOUBLE_EQ(m.bands[1].centre, 0.6);
    // Even spacing puts slot i at (i + 0.5) / count, here (2 + 0.5) / 6, about 0.417.
    EXPECT_DOUBLE_EQ(m.bands[2].centre, 2.5 / 6);
    // The lone low edge of 0.9 is not used: slot 4 gets 4.5 / 6 = 0.75.
    EXPECT_DOUBLE_EQ(m.bands[4].centre, 4.5 / 6);
    // A row read from the kit keeps its record, a made-up row has none.
    EXPECT_TRUE(m.bands[1].kitRecord.has_value());
    EXPECT_FALSE(m.bands[2].kitRecord.has_value());
    EXPECT_EQ(m.centres.size(), 6u);
    EXPECT_EQ(m.boundaries, logic::boundsFromBandCenters(m.centres));
    // Band numbers are clamped into the rows: absent and 0 go to the first, 2 to the second, and
    // 77 to the last of the six.
    EXPECT_EQ(m.samples[0].bandId, m.bandOrder[0]);
    EXPECT_EQ(m.samples[1].bandId, m.bandOrder[0]);
    EXPECT_EQ(m.samples[2].bandId, m.bandOrder[1]);
    EXPECT_EQ(m.samples[3].bandId, m.bandOrder[5]);
}

TEST(ZemEditModel, RowsAndSampleFields)
{
    KitSpec spec;
    spec.drumType.emplace("snare");
    // The layer numbers 4, 7 and 9 differ from the positions 0, 1 and 2, so a mix-up of the two
    // would show in the checks below.
    spec.layers = {layer(4, std::string("Close"), 0, 0.5), layer(7, {}, 2), layer(9, std::string("Far"), 3)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(12, {})};
    KitSample a;
    a.name = "Snare A";
    a.layer = 7;
    a.articulation = 12;
    a.rate = 96000;
    a.bits = 24;
    a.channels = 2;
    a.frames = 40;
    a.mute = true;
    // The callback changes the raw row before the kit is written, for fields that KitSample has no
    // member for.
    a.edit = [](fmt::SmplEntry& row) {
        row.aux12 = 0.25;
        row.aux13 = 0.75;
        row.aux14 = 1.5;
        row.aux15 = -2.0;
        row.playback_start = 3;
        row.playback_end = 30;
    };
    KitSample b;
    b.layer = 99;  // matches no layer
    b.articulation = 99;
    b.solo = true;
    b.edit = [](fmt::SmplEntry& row) { row.aux12 = 0.4; };
    spec.samples = {a, b};
    spec.nextUid = 500;
    Loaded k(spec);
    const auto& m = k.m();
    EXPECT_EQ(m.kitName, "Test kit");
    EXPECT_EQ(m.drumType, 1);
    ASSERT_EQ(m.layers.size(), 3u);
    // An unnamed row is called after its number in the kit, 7, not after its position, 1.
    EXPECT_EQ(m.layers[1].name, "Layer 7");
    EXPECT_EQ(m.layers[1].order, 1);
    // The layers were given 0, 2 and 3 as third argument; both non-zero values become 1.
    EXPECT_EQ(m.layers[1].roomFlag, 1);
    EXPECT_EQ(m.layers[0].roomFlag, 0);
    EXPECT_EQ(m.layers[2].roomFlag, 1);
    EXPECT_EQ(m.layers[0].recordedLevel, std::optional<double>(0.5));
    EXPECT_FALSE(m.layers[0].secondCode.has_value());
    EXPECT_EQ(m.articulations[1].name, "Art 12");
    const logic::Sample& sa = m.samples[0];
    // The sample named layer 7 and articulation 12; the model stores the positions of those rows,
    // 1 and 1.
    EXPECT_EQ(sa.layer, 1);
    EXPECT_EQ(sa.articulation, 1);
    // With both fields present aux13 supplies valueA and aux12 moves to valueB, so the two appear
    // swapped against their numbers.
    EXPECT_DOUBLE_EQ(sa.valueA, 0.75);
    EXPECT_DOUBLE_EQ(sa.valueB, 0.25);
    EXPECT_DOUBLE_EQ(sa.valueC, 1.5);
    EXPECT_DOUBLE_EQ(sa.valueD, -2.0);
    EXPECT_EQ(sa.mute, 1);
    EXPECT_EQ(sa.solo, 0);
    EXPECT_EQ(sa.rate, 96000u);
    EXPECT_EQ(sa.bits, 24u);
    EXPECT_EQ(sa.channels, 2u);
    EXPECT_EQ(sa.frames, 40u);
    EXPECT_EQ(sa.playStart, 3u);
    EXPECT_EQ(sa.playEnd, 30u);
    EXPECT_TRUE(sa.hasContentHash);
    EXPECT_EQ(sa.kitPosition, 0);
    EXPECT_TRUE(sa.saved);
    EXPECT_EQ(sa.measure.kind, 1);
    // No measurement is stored, so the peak is infinite instead of a figure that could pass for a
    // real level.
    EXPECT_TRUE(std::isinf(sa.measure.peak50Db));
    const logic::Sample& sb = m.samples[1];
    // A number that matches no row falls back to the first row, so the stored position is a usable
    // index.
    EXPECT_EQ(sb.layer, 0);
    EXPECT_EQ(sb.articulation, 0);
    EXPECT_DOUBLE_EQ(sb.valueA, 0.4);  // key 12 when 13 is absent
    EXPECT_EQ(sb.solo, 1);
    // Without a stored playback end the sample plays to its last frame.
    EXPECT_EQ(sb.playEnd, sb.frames);
    EXPECT_EQ(sb.kitPosition, 1);
    // Serials follow the order of the samples in the kit, one apart.
    EXPECT_EQ(sb.serial, sa.serial + 1);
    // Every sample waits for its measurement; the next uid is the kit's own.
    EXPECT_EQ(m.pending.size(), 2u);
    EXPECT_EQ(m.nextUid, 500u);
    EXPECT_EQ(m.sampleCounter, 2u);
}

TEST(ZemEditModel, CaseMattersInTheDrumWord)
{
    // The word must match exactly. "Kick" with a capital and the empty word both end at 5, the
    // type also given to a kit without a drum word.
    for (const auto& [word, type] : std::vector<std::pair<std::string, int>>{{"kick", 0}, {"Kick", 5}, {"hh", 2}, {"", 5}}) {
        KitSpec spec;
        spec.drumType.emplace(word);
        // The temporary lives until the end of the full expression, so drumType is read before its
        // model is destroyed.
        EXPECT_EQ(Loaded(spec).m().drumType, type) << word;
    }
}

// Band ids come from a counter that neither a load nor a rebuild starts again, so an id kept from
// before cannot match a different band later.
TEST(ZemEditModel, BandIdsKeepCountingAcrossLoads)
{
    logic::ZemEditViewModel vm;
    KitSpec spec;
    spec.dynamics = fourGroups();
    const std::string path = writeZemKit(spec);
    ASSERT_TRUE(vm.load(path, logic::zemEditReaderPolicy()));
    EXPECT_EQ(vm.model.bandOrder, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    ASSERT_TRUE(vm.load(path, logic::zemEditReaderPolicy()));
    EXPECT_EQ(vm.model.bandOrder, (std::vector<std::uint32_t>{5, 6, 7, 8}));
    // The rows are rebuilt from the same kit and still get new ids; anything that holds a band id
    // has to be looked up again afterwards.
    vm.rebuildRows();
    EXPECT_EQ(vm.model.bandOrder, (std::vector<std::uint32_t>{9, 10, 11, 12}));
}

TEST(ZemEditModel, MoreThan127GroupsKeep127)
{
    KitSpec spec;
    for (std::uint64_t n = 1; n <= 130; ++n)
        spec.dynamics.push_back(group(n, {}, 0.3, 0.3));  // all centres equal
    KitSample top;
    top.band = 130;
    spec.samples = {top};
    // Index 128 is the group numbered 129. The numbers above 127 are now 128, 200 and 130, which
    // are the three the log message counts.
    spec.dynamics[128].band = 200;  // numbered above every slot
    Loaded k(spec);
    const auto& m = k.m();
    {
        // The store is shared, so it is read under its mutex; the inner block releases the lock
        // before the remaining checks. The message is sought in the newest entry, so a load that
        // logged something else after it would fail here.
        auto& store = diag::logStore();
        std::lock_guard<std::mutex> lock(store.mutex);
        ASSERT_FALSE(store.recent.empty());
        EXPECT_NE(store.recent.back().text.find("has 130 dynamic groups; kept 127, dropped 3 numbered above 127"),
                  std::string::npos)
            << store.recent.back().text;
    }
    ASSERT_EQ(m.bands.size(), 127u);
    ASSERT_EQ(m.boundaries.size(), 126u);
    // All centres are equal, so plain midpoints would coincide. The boundaries must still rise
    // strictly: 126 whole numbers from 1 to 126 leave exactly one value for each, and no band ends
    // up empty.
    for (std::size_t i = 1; i < m.boundaries.size(); ++i)
        EXPECT_LT(m.boundaries[i - 1], m.boundaries[i]) << i;
    EXPECT_EQ(m.boundaries.front(), 1);
    EXPECT_EQ(m.boundaries.back(), 126);
    // Band 130 was dropped, so its sample is clamped to the last band kept.
    EXPECT_EQ(m.samples[0].bandId, m.bandOrder.back());
}

TEST(ZemEditModel, NewKitAndLabels)
{
    logic::ZemEditViewModel vm;
    vm.startNewKit();
    auto& m = vm.model;
    EXPECT_EQ(vm.loadState, 1);
    EXPECT_EQ(m.kitName, "Untitled");
    EXPECT_EQ(bandNames(m), (std::vector<std::string>{"Ghost", "Soft", "Medium", "Hard"}));
    // Each boundary lies midway between neighbouring centres: (16 + 52) / 2 = 34, (52 + 84) / 2 =
    // 68 and (84 + 116) / 2 = 100.
    EXPECT_EQ(m.boundaries, (std::vector<std::int32_t>{34, 68, 100}));
    EXPECT_DOUBLE_EQ(m.bands[0].centre, 16.0 / 127);
    EXPECT_DOUBLE_EQ(m.bands[1].centre, 52.0 / 127);
    EXPECT_DOUBLE_EQ(m.bands[2].centre, 84.0 / 127);
    EXPECT_DOUBLE_EQ(m.bands[3].centre, 116.0 / 127);
    EXPECT_EQ(m.centres.size(), 4u);
    // A new kit starts with nothing to save.
    EXPECT_EQ(m.savedCount, m.editCount);
    // Three unnamed samples of the second group, entered out of serial order.
    for (const std::uint64_t serial : {7u, 3u, 5u}) {
        logic::Sample s;
        s.uid = serial * 10;
        // Written before the push, while size() is still the position the sample is about to take.
        m.sampleIndex[s.uid] = static_cast<std::uint32_t>(m.samples.size());
        m.samples.push_back(s);
        // The element inside the vector is placed, not the local s, because placing writes the
        // band and serial into the sample it is given.
        m.placeSample(m.samples.back(), m.bandOrder[1], serial);
    }
    std::vector<std::string> labels;
    for (const auto& s : m.samples)
        labels.push_back(logic::rowLabel(m, s, static_cast<std::int32_t>(logic::ordinalInGroup(m, s))));
    // The labels come in vector order, serials 7, 3 and 5, while the number is the rank by serial
    // plus one: 7 is third, 3 is first, 5 is second.
    EXPECT_EQ(labels, (std::vector<std::string>{"Soft 3", "Soft 1", "Soft 2"}));
    logic::Sample stray;
    // No band has this id, so the label falls back to "Sample" and the given ordinal plus one, 4 +
    // 1 = 5.
    stray.bandId = 999;
    EXPECT_EQ(logic::rowLabel(m, stray, 4), "Sample 5");
    stray.name = "Named";
    // A name of its own wins over any made-up label.
    EXPECT_EQ(logic::rowLabel(m, stray, 4), "Named");
}

// ------------------------------------------------------------------- extra entries

logic::Sample sampleFor(const fmt::SmplEntry& row)
{
    // Builds the sample from the row directly, so the reader can be tested without loading a kit.
    // Frames must be set before playEnd, which falls back to it.
    logic::Sample s;
    s.rate = row.rate.value_or(44100);
    s.bits = row.bits.value_or(16);
    s.channels = row.channels.value_or(1);
    s.frames = row.frames.value_or(0);
    s.playStart = row.playback_start.value_or(0);
    s.playEnd = row.playback_end.value_or(s.frames);
    // The flag tells a missing hash from one that is present, since the hash field holds some
    // value either way.
    if (row.plain_hash) {
        s.contentHash = *row.plain_hash;
        s.hasContentHash = true;
    }
    return s;
}

// Playback covers frames 2 to 10 of 20, which leaves frames on both sides that are inside the
// sample but outside the range a measured position may have.
fmt::SmplEntry stagedRow()
{
    KitSpec spec;
    spec.samples = {KitSample{}};
    spec.samples[0].frames = 20;
    spec.samples[0].edit = [](fmt::SmplEntry& row) {
        row.playback_start = 2;
        row.playback_end = 10;
    };
    // The call needs somewhere to put the payloads; only the row is used.
    std::vector<fmt::PayloadBlob> blobs;
    return modelOf(spec, blobs).samples[0];
}

TEST(ZemEditModel, StoredMeasurementFixtures)
{
    const fmt::SmplEntry row = stagedRow();
    struct Case {
        const char* what;
        Measurement record;
        bool valid;
        bool flag;
        double value;
        std::uint64_t position;
    };
    // Minus infinity, in spite of the name: the strength expected when a record is refused or has
    // its flag false.
    const double inf = -std::numeric_limits<double>::infinity();
    // Starts from a default record and applies one change, so a row shows just what it tests. Left
    // alone, the record gives strength 0.5 at position 4.
    const auto with = [](auto change) {
        Measurement r;
        change(r);
        return r;
    };
    // With the flag true the position must satisfy start <= P < end: 2 and 9 pass, 1 and 10 fail.
    // With the flag false the position is not checked, so 99 passes, but the value must still be
    // finite. A refused record yields position 0 and no part of its content.
    std::vector<Case> cases = {
        {"half float", with([](Measurement& r) { r.value = 1.5; }), true, true, 1.5, 4},
        {"single float", with([](Measurement& r) { r.value = static_cast<double>(0.1f); }), true, true,
         static_cast<double>(0.1f), 4},
        {"double float", with([](Measurement& r) { r.value = 0.1; }), true, true, 0.1, 4},
        {"F false keeps the position", with([](Measurement& r) { r.flag = false; r.position = 99; }), true, false, inf, 99},
        {"P at playback start", with([](Measurement& r) { r.position = 2; }), true, true, 0.5, 2},
        {"P one before the end", with([](Measurement& r) { r.position = 9; }), true, true, 0.5, 9},
        {"P at playback end", with([](Measurement& r) { r.position = 10; }), false, false, inf, 0},
        {"P one before the start", with([](Measurement& r) { r.position = 1; }), false, false, inf, 0},
        {"10 items", with([](Measurement& r) { r.items = 10; }), false, false, inf, 0},
        {"12 items", with([](Measurement& r) { r.items = 12; }), false, false, inf, 0},
        {"version 2", with([](Measurement& r) { r.version = 2; }), false, false, inf, 0},
        {"version 0", with([](Measurement& r) { r.version = 0; }), false, false, inf, 0},
        {"trailing bytes", with([](Measurement& r) { r.trailing = true; }), false, false, inf, 0},
        {"hash mismatch", with([](Measurement& r) { r.hash.assign(16, 0xAB); }), false, false, inf, 0},
        {"hash of 15 bytes", with([](Measurement& r) { r.hash.assign(15, 0xAB); }), false, false, inf, 0},
        {"not finite", with([](Measurement& r) { r.value = std::numeric_limits<double>::infinity(); }), false, false,
         inf, 0},
        {"NaN with F false", with([](Measurement& r) { r.flag = false; r.value = std::nan(""); }), false, false, inf, 0},
    };
    const char* fields[] = {"rate", "bits", "channels", "frames", "playback start", "playback end"};
    // The record repeats the six format values of the sample it was measured on, and each must
    // match exactly. Every value is tried one below and one above, giving twelve refusals; a rate
    // of 47999 or 48001 is enough to void the record.
    const std::uint64_t own[] = {48000, 16, 1, 20, 2, 10};
    for (int k = 0; k < 6; ++k)
        for (const std::int64_t delta : {-1, 1})
            cases.push_back({fields[k], with([&](Measurement& r) { r.format[static_cast<std::size_t>(k)] = own[k] + delta; }),
                             false, false, inf, 0});
    for (const Case& c : cases) {
        fmt::KeptKeys extras{{1002, measurementBytes(c.record, row)}};
        const logic::HitStrength m = logic::readStoredMeasurement(extras, sampleFor(row));
        // Two separate answers: measured says the record was accepted, valid passes on its flag.
        // An accepted record with a false flag gives true and false.
        EXPECT_EQ(m.measured, c.valid) << c.what;
        EXPECT_EQ(m.valid, c.flag) << c.what;
        EXPECT_EQ(m.onsetFrame, c.position) << c.what;
        if (std::isinf(c.value)) {
            // The sign matters: plus infinity would rank as the strongest hit of all.
            EXPECT_TRUE(std::isinf(m.strengthDb) && m.strengthDb < 0) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(m.strengthDb, c.value) << c.what;
        }
    }
    // No content hash, no entry, a second entry after a bad first one.
    logic::Sample unhashed = sampleFor(row);
    // Without a content hash there is nothing to compare the record's hash with, so even a good
    // record is refused.
    unhashed.hasContentHash = false;
    const fmt::KeptKeys good{{1002, measurementBytes({}, row)}};
    EXPECT_FALSE(logic::readStoredMeasurement(good, unhashed).measured);
    EXPECT_FALSE(logic::readStoredMeasurement({}, sampleFor(row)).measured);
    // Only the first entry under the key is read; the good second one does not make up for it.
    const fmt::KeptKeys badFirst{{1002, measurementBytes(with([](Measurement& r) { r.version = 3; }), row)},
                                 {1002, measurementBytes({}, row)}};
    EXPECT_FALSE(logic::readStoredMeasurement(badFirst, sampleFor(row)).measured);
}

TEST(ZemEditModel, StoredMeasurementThroughAKitFile)
{
    // Valid with F true, valid with F false, and P at the playback end: only the last
    // waits in the pending set.
    KitSpec spec;
    for (int i = 0; i < 3; ++i) {
        KitSample s;
        s.frames = 20;
        s.edit = [i](fmt::SmplEntry& row) {
            Measurement r;
            r.flag = i != 1;
            // Playback runs to the last frame here, so the end is 20 and position 20 is just
            // outside, while 5 is well within.
            r.position = i == 2 ? 20 : 5;
            // Built inside the callback because the record takes its values from the row it
            // belongs to.
            fmt::putKeptKey(row.kept_keys, {1002, measurementBytes(r, row)});
        };
        spec.samples.push_back(s);
    }
    Loaded k(spec);
    const auto& m = k.m();
    EXPECT_TRUE(m.samples[0].measure.measured);
    EXPECT_TRUE(m.samples[0].measure.valid);
    EXPECT_TRUE(m.samples[1].measure.measured);
    EXPECT_FALSE(m.samples[1].measure.valid);
    EXPECT_FALSE(m.samples[2].measure.measured);
    // A false flag is a finished answer, so that sample does not wait to be measured again.
    EXPECT_EQ(m.pending, (std::unordered_set<std::uint64_t>{m.samples[2].uid}));
}

TEST(ZemEditModel, RoomPartnersAndSortLock)
{
    struct Links {
        const char* what;
        fmt::KeptKeys extras;
        bool ok;
        std::array<std::uint64_t, 3> ids;
    };
    fmt::Bytes trailing = uintArray({1, 2, 3});
    // A correct array of three with one byte after it: the reader must use up the whole entry, not
    // just find a good start.
    trailing.push_back(0);
    // Exactly three unsigned integers are accepted, and a zero among them is allowed. Anything
    // else gives ok false and three zeros, with no ids taken over from a partly read array.
    const Links links[] = {
        {"three ids", {{26, uintArray({5, 0, 9})}}, true, {5, 0, 9}},
        {"two items", {{26, uintArray({5, 6})}}, false, {}},
        {"four items", {{26, uintArray({5, 6, 7, 8})}}, false, {}},
        {"trailing bytes", {{26, trailing}}, false, {}},
        {"not unsigned", {{26, boolItem(true)}}, false, {}},
        {"a bad first entry is not followed", {{26, uintArray({1})}, {26, uintArray({1, 2, 3})}}, false, {}},
        {"absent", {{27, uintArray({1, 2, 3})}}, false, {}},
    };
    for (const Links& c : links) {
        const auto r = logic::readRoomLinks(c.extras);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.ids, c.ids) << c.what;
    }
    fmt::Bytes lockTrailing = boolItem(true);
    lockTrailing.push_back(0);
    // Only a lone boolean true locks. An entry of another type, with extra bytes or not there at
    // all reads as unlocked, so damaged data cannot lock a sample.
    EXPECT_EQ(logic::readSortLock({{1003, boolItem(true)}}), 1);
    EXPECT_EQ(logic::readSortLock({{1003, boolItem(false)}}), 0);
    EXPECT_EQ(logic::readSortLock({{1003, uintArray({1})}}), 0);
    EXPECT_EQ(logic::readSortLock({{1003, lockTrailing}}), 0);
    EXPECT_EQ(logic::readSortLock({}), 0);

    // Through a kit: partners of a direct sample, a lock.
    KitSpec spec;
    KitSample s;
    s.edit = [](fmt::SmplEntry& row) {
        fmt::putKeptKey(row.kept_keys, {26, uintArray({11, 12, 0})});
        fmt::putKeptKey(row.kept_keys, {1003, boolItem(true)});
    };
    spec.samples = {s};
    Loaded k(spec);
    EXPECT_EQ(k.m().samples[0].roomPartners, (std::array<std::uint64_t, 3>{11, 12, 0}));
    EXPECT_EQ(k.m().samples[0].sortLock, 1);
}

// ------------------------------------------------------------------- the cell index

TEST(ZemEditModel, CellKey)
{
    EXPECT_EQ(logic::cellKey(0, 0), 0u);
    // The layer sits above 20 bits of articulation: 3 * 1048576 + 5 = 3145733.
    EXPECT_EQ(logic::cellKey(3, 5), (3u << 20) | 5u);
    // The largest articulation that 20 bits can hold; it fills the low part and leaves the layer's
    // bits as they were.
    EXPECT_EQ(logic::cellKey(1, 0xFFFFF), (1u << 20) | 0xFFFFFu);
    EXPECT_EQ(logic::cellKey(1, 0x100001), (1u << 20) | 1u);  // the articulation is masked
    EXPECT_LT(logic::cellKey(1, 0xFFFFF), logic::cellKey(2, 0));  // by layer, then articulation
}

// A model of one band, two layers and two articulations, with n unplaced samples.
struct CellModel {
    logic::ZemEditModel m;
    explicit CellModel(int n)
    {
        m.layers.resize(2);
        m.articulations.resize(2);
        logic::Band b;
        // The id differs from the band's position, 0. placeSample takes the id and shownCount the
        // position, so confusing them would be noticed.
        b.id = 7;
        m.bands.push_back(b);
        m.bandOrder = {7};
        for (int i = 0; i < n; ++i) {
            logic::Sample s;
            s.uid = static_cast<std::uint64_t>(100 + i);
            s.layer = i % 2;
            // Together with the layer this runs through all four cells in every four samples.
            s.articulation = (i / 2) % 2;
            m.sampleIndex[s.uid] = static_cast<std::uint32_t>(i);
            m.samples.push_back(s);
        }
    }
};

// The view filter on each axis by itself and on both: a sample shows when its
// layer and its articulation match the filters that are set, the one filter
// never read for the other's field; the shown count of the band's cells agrees.
TEST(ZemEditModel, TheFilterMatchesTheLayerAndTheArticulationEachOnItsOwnAxis)
{
    CellModel c(4);  // samples (layer, articulation): (0, 0), (1, 0), (0, 1), (1, 1)
    for (int i = 0; i < 4; ++i)
        c.m.placeSample(c.m.samples[static_cast<std::size_t>(i)], 7, static_cast<std::uint64_t>(10 + i));
    // A filter of -1 leaves its axis open. The rows cover no filter, each axis alone and both at
    // once.
    const struct {
        std::int32_t layer, articulation;
        std::array<bool, 4> shown;
    } rows[] = {
        {-1, -1, {true, true, true, true}},
        {-1, 1, {false, false, true, true}},  // layer 1 / articulation 0 out, layer 0 / articulation 1 in
        {-1, 0, {true, true, false, false}},
        {1, -1, {false, true, false, true}},
        {0, -1, {true, false, true, false}},
        {0, 1, {false, false, true, false}},
        {1, 0, {false, true, false, false}},
    };
    for (const auto& r : rows) {
        c.m.layerFilter = r.layer;
        c.m.articulationFilter = r.articulation;
        std::int32_t count = 0;
        for (int i = 0; i < 4; ++i) {
            const logic::Sample& s = c.m.samples[static_cast<std::size_t>(i)];
            EXPECT_EQ(logic::passesFilter(c.m, s), r.shown[static_cast<std::size_t>(i)])
                << "filters " << r.layer << "/" << r.articulation << ", sample " << s.layer << "/" << s.articulation;
            count += r.shown[static_cast<std::size_t>(i)] ? 1 : 0;
        }
        // passesFilter looks at one sample, shownCount adds up cells; a list would draw the wrong
        // number of rows if they disagreed.
        EXPECT_EQ(logic::shownCount(c.m, 0), count) << "filters " << r.layer << "/" << r.articulation;
    }
}

TEST(ZemEditModel, FenwickRanksMatchABruteForceCount)
{
    constexpr int n = 60;
    CellModel cm(n);
    auto& m = cm.m;
    // The fixed seed repeats the same steps on each run with one standard library; the
    // distributions may give other numbers with another.
    std::mt19937 random(69);
    std::vector<bool> placed(n, false);
    // Zero stands for never placed, which is why the serials drawn start at 1.
    std::vector<std::uint64_t> serialOf(n, 0);
    std::uniform_int_distribution<int> pick(0, n - 1);
    // 400 serials for 60 samples leave plenty free, so the search for an unused one below ends.
    std::uniform_int_distribution<std::uint64_t> serials(1, 400);
    for (int step = 0; step < 3000; ++step) {
        const int i = pick(random);
        logic::Sample& s = m.samples[static_cast<std::size_t>(i)];
        if (placed[static_cast<std::size_t>(i)]) {
            m.unplaceSample(s);
            placed[static_cast<std::size_t>(i)] = false;
        } else {
            // Re-enter at its old serial (revives a dead slot), or at a fresh one
            // (appends, or inserts in the middle), as moves do.
            std::uint64_t serial = serialOf[static_cast<std::size_t>(i)];
            if (serial == 0 || random() % 2 == 0) {
                // Serials held by unplaced samples count as taken too, since those samples may
                // come back at their old place. This keeps every serial unique and the expected
                // order free of ties.
                do
                    serial = serials(random);
                while (std::any_of(serialOf.begin(), serialOf.end(), [&](std::uint64_t v) { return v == serial; }));
            }
            // Layer and articulation changes move a sample to another cell.
            s.layer = static_cast<std::int32_t>(random() % 2);
            s.articulation = static_cast<std::int32_t>(random() % 2);
            // The cell is chosen from the sample's layer and articulation, so both are set first,
            // while the sample is in no cell. An old serial may therefore also arrive in a cell
            // that never held it.
            m.placeSample(s, 7, serial);
            serialOf[static_cast<std::size_t>(i)] = serial;
            placed[static_cast<std::size_t>(i)] = true;
        }
        // The full comparison is slow, so it runs on every 50th step, 60 times in all; the steps
        // between let live and dead slots pile up.
        if (step % 50 != 0)
            continue;
        for (const std::int32_t layerFilter : {-1, 0, 1}) {
            m.layerFilter = layerFilter;
            // The serial comes first in the pair, so sorting gives serial order, the order in
            // which the model must list the samples.
            std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;  // serial, position
            for (int j = 0; j < n; ++j)
                if (placed[static_cast<std::size_t>(j)] && logic::passesFilter(m, m.samples[static_cast<std::size_t>(j)]))
                    expected.push_back({m.samples[static_cast<std::size_t>(j)].serial, static_cast<std::uint32_t>(j)});
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(logic::shownCount(m, 0), static_cast<std::int32_t>(expected.size())) << step;
            std::vector<std::uint32_t> got;
            logic::shownPositions(m, 0, 0, n, got);
            ASSERT_EQ(got.size(), expected.size()) << step;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(got[k], expected[k].second) << step << " " << k;
                // The ordinal counts only samples that pass the current filter: k is the rank
                // within the filtered list, not within the whole band.
                EXPECT_EQ(logic::ordinalInGroup(m, m.samples[expected[k].second]), k);
            }
            // A window from the middle is the same run.
            if (expected.size() > 5) {
                std::vector<std::uint32_t> window;
                // Arguments 3 and 2 are the first rank and the number of rows, so ranks 3 and 4
                // are expected.
                logic::shownPositions(m, 0, 3, 2, window);
                EXPECT_EQ(window, (std::vector<std::uint32_t>{expected[3].second, expected[4].second}));
            }
        }
        m.layerFilter = -1;
        for (const auto& [key, cell] : m.bands[0].cells) {
            std::int32_t live = 0;
            for (std::size_t slot = 0; slot < cell.live.size(); ++slot) {
                std::uint64_t steps = 0;
                // prefix counts the live slots before the given one, not the slot itself: live
                // flags 1, 0, 1 give 0, 1, 1. That is why live is raised only after the check.
                ASSERT_EQ(cell.prefix(slot, steps), live) << step;
                live += cell.live[slot];
            }
            // Dead slots keep their serial and add 0 here, so the stored total must equal the sum
            // over all slots.
            EXPECT_EQ(cell.liveTotal, live);
            // Dead slots are included: a sample coming back at its old serial is found by its
            // place in this order.
            EXPECT_TRUE(std::is_sorted(cell.serials.begin(), cell.serials.end()));
        }
    }
    EXPECT_GT(m.cellSteps, 0u);
}

TEST(ZemEditModel, PlacingALiveSampleAgainKeepsOneSlot)
{
    CellModel cm(2);
    auto& m = cm.m;
    m.placeSample(m.samples[0], 7, 5);
    m.placeSample(m.samples[1], 7, 9);
    m.placeSample(m.samples[0], 7, 5);  // again, while live
    // The two samples differ in layer and so lie in different cells. The first cell is the one
    // with the lowest key, layer 0 and articulation 0, which holds sample 0.
    const logic::Cell& cell = m.bands[0].cells.begin()->second;
    EXPECT_EQ(cell.serials, (std::vector<std::uint64_t>{5}));
    // Counting the second placement as well would give 2 and show a row with no sample behind it.
    EXPECT_EQ(cell.liveTotal, 1);
    EXPECT_EQ(logic::shownCount(m, 0), 2);
    // A sample moved to a band that does not exist is in no cell.
    m.unplaceSample(m.samples[1]);
    m.placeSample(m.samples[1], 99, 11);
    EXPECT_EQ(logic::shownCount(m, 0), 1);
    // The sample keeps the band id it was given even though no band has it, so bandId alone does
    // not prove that a sample is in a cell.
    EXPECT_EQ(m.samples[1].bandId, 99u);
}

}  // namespace
}  // namespace kv6::test::zem
