// The overlay's structure check, sample index, refresh and captions, room pairing and
// added audio, with fakes for the kit operations that other parts of the editor build.
#include "OverlayFixture.h"

#include "runtime/Checksums.h"
#include "support/MessagePump.h"
#include "ui/widgets/Fonts.h"
#include "ui/zemedit/model/BandCentres.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::test::zem {
namespace {

// Adds nothing to WidgetTest. It gives the tests below a common name and serves as the base of
// AddAudio.
class Structure : public WidgetTest {};

// A sample whose stored measurement is valid, so it does not wait in the pending set.
KitSample measured(KitSample s = {})
{
    // The earlier edit is moved into the new one through the capture, so a sample keeps its own
    // changes. It runs first because the measurement bytes are computed from the row, and a later
    // change to the row would leave them out of step with it.
    s.edit = [prior = s.edit](fmt::SmplEntry& row) {
        if (prior)
            prior(row);
        Measurement r;
        r.flag = false;
        fmt::putKeptKey(row.kept_keys, {1002, measurementBytes(r, row)});
    };
    return s;
}

// Runs a change as a command and then calls the structure check directly, so a test sees the
// result at once and needs no message loop. The change itself must raise any revision the check
// relies on.
void run(TestOverlay& o, std::function<void(logic::ZemEditModel&)> change)
{
    o.viewModel.execute(std::make_unique<ChangeCmd>(std::move(change)));
    o.checkStructure();
}

// The addresses of the column objects serve as their identity. An equal list after a change means
// the columns were kept and refreshed, where a rebuild would have made new ones.
std::vector<const void*> columnIds(const TestOverlay& o)
{
    std::vector<const void*> ids;
    for (const auto& c : o.bandColumns)
        ids.push_back(c.get());
    return ids;
}

TEST_F(Structure, RenameRefreshesAndGroupChangesRebuild)
{
    auto overlay = openOverlay(depsFor(writeZemKit(spreadKit(8))));
    auto& o = *overlay;
    const auto before = columnIds(o);
    ASSERT_EQ(before.size(), 4u);
    run(o, [](logic::ZemEditModel& m) { m.bands[1].name = "Quiet"; });
    // A rename touches neither the structure revision nor the number of groups or boundaries, so
    // the same column objects stay and only their text is refreshed.
    EXPECT_EQ(columnIds(o), before);
    EXPECT_EQ(o.bandColumns[1]->groupName, "Quiet");
    // Adding a group (and its boundary) rebuilds the columns and editors.
    run(o, [](logic::ZemEditModel& m) {
        // The order matters here. The id must be in bandOrder before the centres are refreshed,
        // and the boundaries are computed from those centres, so they come after them. Raising the
        // structure revision is left until the model is consistent again.
        logic::Band b;
        b.id = m.nextBandId++;
        b.name = "Accent";
        b.centre = 0.99;
        m.bands.push_back(b);
        m.bandOrder.push_back(b.id);
        m.refreshCenters();
        m.boundaries = logic::boundsFromBandCenters(m.centres);
        ++m.structureRevision;
    });
    EXPECT_EQ(o.bandColumns.size(), 5u);
    EXPECT_EQ(o.boundaryEditors.size(), 4u);
    // The signature is the structure revision, the number of groups and the number of boundaries.
    // Five groups have four boundaries between them.
    EXPECT_EQ(o.structureSignature, (std::array<std::uint64_t, 3>{o.viewModel.model.structureRevision, 5, 4}));
    EXPECT_EQ(o.bandColumns[4]->groupName, "Accent");
    // Deleting a boundary alone (the count moves) rebuilds too.
    run(o, [](logic::ZemEditModel& m) { m.boundaries.pop_back(); });
    // This change leaves the structure revision alone. Only the third entry of the signature
    // moves, from 4 to 3, and that is enough to rebuild.
    EXPECT_EQ(o.boundaryEditors.size(), 3u);
    // A kit with no groups builds nothing and still runs the header and strips.
    run(o, [](logic::ZemEditModel& m) {
        m.bands.clear();
        m.bandOrder.clear();
        m.boundaries.clear();
        ++m.structureRevision;
    });
    EXPECT_TRUE(o.bandColumns.empty());
    EXPECT_TRUE(o.boundaryEditors.empty());
    // The eight samples are still counted although no group is left to show them. The middle dot
    // is given as its two UTF-8 bytes, which is why the text goes through fromUTF8.
    EXPECT_EQ(o.subtitleLabel.getText(), juce::String::fromUTF8("8 SAMPLES \xC2\xB7 0 DYNAMIC GROUPS"));
}

TEST_F(Structure, AFailedReloadShowsNothingOfThePreviousKit)
{
    const std::string good = writeZemKit(spreadKit(6));
    auto overlay = openOverlay(depsFor(good));
    auto& o = *overlay;
    // A selection is made first, so that the caption has something from the good kit that the
    // failed load must clear.
    o.selectByClick(o.viewModel.model.samples[0].uid, {});
    ASSERT_NE(o.caption.shownSample, 0u);
    const std::string bad = makeTempDir("bad") + "/bad.zem";
    writeFile(bad, "not a kit");
    EXPECT_FALSE(o.viewModel.load(bad, logic::zemEditReaderPolicy()));
    // The rebuild is called by hand after the failed load. The checks below cover each part that
    // could still hold data of the first kit: columns, labels, strip and caption.
    o.rebuildStructure();
    EXPECT_TRUE(o.bandColumns.empty());
    EXPECT_EQ(o.structureSignature, (std::array<std::uint64_t, 3>{o.viewModel.model.structureRevision, 0, 0}));
    EXPECT_EQ(o.bandContent.getNumChildComponents(), 0);
    EXPECT_EQ(o.titleLabel.getText(), "No zem loaded");
    EXPECT_EQ(o.subtitleLabel.getText(), juce::String::fromUTF8("0 SAMPLES \xC2\xB7 0 DYNAMIC GROUPS"));
    // With no layers the strip still has its two fixed entries, and the last of them, the plus, is
    // disabled.
    EXPECT_EQ(o.roomChannelStrip.labels, juce::StringArray({"ALL", "+"}));
    EXPECT_EQ(o.roomChannelStrip.disabled.getLast(), 1);
    EXPECT_EQ(o.caption.shownSample, 0u);
    EXPECT_FALSE(o.levelsButton.isEnabled());
    // The refresh does nothing while nothing is loaded.
    o.caption.countText = "kept";
    // The count text was just set to a marker. If the refresh got as far as the caption it would
    // overwrite the marker, so its survival shows that the refresh returned early.
    o.refreshFromModel();
    EXPECT_EQ(o.caption.countText, "kept");
    EXPECT_EQ(o.viewModel.errorCode, 3);
}

// ------------------------------------------------------------------- the sample index

struct CountingAnalysis {
    int runs = 0;
    std::vector<logic::GroupingSample> last;
    // When set, the answer has one result fewer than there were records, which is how the test
    // provokes a mismatch.
    bool shortAnswer = false;
    // The returned closure keeps a pointer to this struct, so the struct must stay where it is for
    // as long as the hook can be called.
    auto hook()
    {
        return [this](const std::vector<logic::GroupingSample>& records, const std::vector<std::int32_t>&) {
            ++runs;
            last = records;
            // The check for empty records keeps the unsigned size from wrapping: 0 - 1 would ask
            // for an enormous vector.
            std::vector<logic::GroupingResult> out(records.size() - (shortAnswer && !records.empty() ? 1 : 0));
            // Results belong to records by position. Marking the records of group 0 as moved lets
            // the test see that a result reached the right sample.
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i].moved = records[i].group == 0;
            return out;
        };
    }
};

TEST_F(Structure, ReindexSamples)
{
    // Directs D1 (partners R1 on A, R2 on B), D2 and D3 (both naming R3), one stray R4.
    KitSpec spec;
    spec.layers = {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1), layer(3, std::string("Room 2"), 2)};
    // By position: samples 0, 3 and 4 are the direct ones, 1 and 5 are on the first room, and 2
    // and 6 on the second. In the names used above, D1 is 0, R3 is 5 and R4 is 6.
    const std::uint64_t layers[] = {1, 2, 3, 1, 1, 2, 2};
    for (const auto l : layers) {
        KitSample s;
        s.layer = l;
        spec.samples.push_back(measured(s));
    }
    // The links are written in the finish step because they name other samples by uid, and the
    // uids are read from the model that has been built by then. Key 26 holds three room partners,
    // with 0 for an empty place.
    spec.finish = [](fmt::Zem6Model& m) {
        const auto uid = [&m](int i) { return m.samples[static_cast<std::size_t>(i)].uid; };
        fmt::putKeptKey(m.samples[0].kept_keys, {26, uintArray({uid(1), uid(2), 0})});
        fmt::putKeptKey(m.samples[3].kept_keys, {26, uintArray({uid(5), 0, 0})});
        fmt::putKeptKey(m.samples[4].kept_keys, {26, uintArray({uid(5), 0, 0})});
        // A room sample naming a direct one does not link it.
        fmt::putKeptKey(m.samples[6].kept_keys, {26, uintArray({uid(0), 0, 0})});
    };
    ZemEditDeps deps = depsFor(writeZemKit(spec));
    TestOverlay o(deps);
    CountingAnalysis analysis;
    // The hook goes in after the overlay is built, so the counter covers only the calls made by
    // this test.
    o.ops.assignDynamicGroups = analysis.hook();
    auto& m = o.viewModel.model;
    ASSERT_TRUE(m.pending.empty());
    // Forgets which revision was indexed. Without this the first call below could find the index
    // up to date and never reach the counting hook.
    m.indexedRevision = logic::kNoRevision;
    o.reindexSamples(m);
    EXPECT_EQ(analysis.runs, 1);
    o.reindexSamples(m);
    EXPECT_EQ(analysis.runs, 1);  // nothing changed
    ASSERT_EQ(analysis.last.size(), 7u);
    EXPECT_TRUE(analysis.last[1].isRoom);
    EXPECT_FALSE(analysis.last[0].isRoom);
    // Looks a link up with at(), so a sample without an entry throws and fails the test instead of
    // comparing as 0.
    const auto link = [&m](int i) { return m.pairLinks.at(m.samples[static_cast<std::size_t>(i)].uid); };
    EXPECT_EQ(link(0), link(1));
    EXPECT_EQ(link(0), link(2));
    // Samples 3 and 4 never name each other. They share a link because both name sample 5, so
    // links join through a common partner.
    EXPECT_EQ(link(3), link(4));
    EXPECT_EQ(link(3), link(5));
    EXPECT_NE(link(0), link(3));
    // A sample that is linked to nothing carries its own uid as its link. Sample 6 names sample 0,
    // but only a direct sample's list makes links.
    EXPECT_EQ(link(6), m.samples[6].uid);
    EXPECT_EQ(m.predictions.size(), 7u);
    EXPECT_TRUE(m.predictions.at(m.samples[0].uid).moved);

    // A sample whose group is gone gets no record; a short answer leaves both maps empty.
    m.samples[6].bandId = 999;
    // The group was changed directly in the model, so the revision has to be raised by hand.
    // Otherwise the call would return early, as the second call above did.
    ++m.samplesRevision;
    o.reindexSamples(m);
    EXPECT_EQ(analysis.last.size(), 6u);
    EXPECT_EQ(m.pairLinks.count(m.samples[6].uid), 0u);
    // Six records now get five results. Results are matched by position, so a short list cannot be
    // assigned reliably, and the pair links are dropped along with the predictions.
    analysis.shortAnswer = true;
    ++m.samplesRevision;
    o.reindexSamples(m);
    EXPECT_TRUE(m.predictions.empty());
    EXPECT_TRUE(m.pairLinks.empty());
    // While samples wait for measurements the analysis does not run at all.
    const int runs = analysis.runs;
    m.pending.insert(m.samples[0].uid);
    ++m.samplesRevision;
    o.reindexSamples(m);
    EXPECT_EQ(analysis.runs, runs);
    // The revision counts as indexed even though no analysis ran, so further calls at this
    // revision have nothing to do while the measurements are still awaited.
    EXPECT_EQ(m.indexedRevision, m.samplesRevision);
}

TEST_F(Structure, ClampSelection)
{
    // The kit ends up with three layers and two articulations. Of the layer filters tried, only 0
    // and -1 survive: 1 and 2 are reset although layers exist at those positions. Articulation
    // filters 0 and 1 are valid, and 2 is the first one past the end.
    KitSpec spec = spreadKit(4);
    spec.layers.push_back(layer(2, std::string("Room"), 1));
    spec.layers.push_back(layer(3, std::string("Room 2"), 2));
    spec.articulations.push_back(articulation(2, std::string("Rim")));
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    auto& m = overlay->viewModel.model;
    struct Case {
        std::int32_t layer, art;
        std::int32_t layerAfter, artAfter;
        bool bumps;
    };
    const Case cases[] = {
        {2, 1, -1, 1, true}, {1, -1, -1, -1, true}, {0, 1, 0, 1, false}, {-1, 0, -1, 0, false},
        {0, 2, 0, -1, true}, {-1, 5, -1, -1, true},
    };
    for (const Case& c : cases) {
        m.layerFilter = c.layer;
        m.articulationFilter = c.art;
        // The revisions are read just before the call, so each case checks its own step: exactly
        // one when a filter was reset, none when both were already valid. A needless step would
        // cause needless refreshing.
        const auto revision = m.filterRevision;
        const auto band = m.bandRevisions[m.bandOrder[0]];
        overlay->clampSelection();
        EXPECT_EQ(m.layerFilter, c.layerAfter) << c.layer << "/" << c.art;
        EXPECT_EQ(m.articulationFilter, c.artAfter) << c.layer << "/" << c.art;
        EXPECT_EQ(m.filterRevision, revision + (c.bumps ? 1 : 0)) << c.layer << "/" << c.art;
        EXPECT_EQ(m.bandRevisions[m.bandOrder[0]], band + (c.bumps ? 1 : 0));
    }
}

// ------------------------------------------------------------------- captions

TEST_F(Structure, Captions)
{
    KitSpec spec = spreadKit(0);
    KitSample a;
    a.name = "Kick A";
    a.rate = 48000;
    a.bits = 24;
    a.channels = 1;
    // A stored level of 0 has no finite value in decibels. The caption shows the floor of -120 for
    // it.
    a.edit = [](fmt::SmplEntry& row) { row.aux13 = 0.0; };
    KitSample b;
    b.rate = 44100;
    b.bits = 16;
    b.channels = 2;
    b.band = 2;
    b.articulation = 2;
    b.edit = [](fmt::SmplEntry& row) {
        row.aux13 = 0.5;
        row.aux14 = 3.0;
        row.aux15 = 4.0;
    };
    spec.samples = {a, b};
    spec.articulations.push_back(articulation(2, std::string("Rim")));
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    o.selectByClick(m.samples[0].uid, {});
    EXPECT_EQ(o.caption.shownSample, m.samples[0].uid);
    // The facts are compared as raw UTF-8 bytes. The rate loses its decimals when it is a whole
    // number of kHz (48000 gives 48k, 44100 gives 44.1k), and "mic" takes the plural only above
    // one channel.
    EXPECT_EQ(o.caption.facts, "48k \xC2\xB7 24-bit \xC2\xB7 1 mic");
    EXPECT_DOUBLE_EQ(o.caption.levelDb, -120.0);
    EXPECT_EQ(o.caption.sampleLabel, "Kick A");
    EXPECT_EQ(o.caption.channelName, "Direct");
    EXPECT_EQ(o.caption.articulationName, "Center");
    EXPECT_EQ(o.caption.countText, "");
    EXPECT_EQ(o.caption.pairLinePresent, 0);
    o.selectByClick(m.samples[1].uid, {});
    EXPECT_EQ(o.caption.facts, "44.1k \xC2\xB7 16-bit \xC2\xB7 2 mics");
    // The level is a linear amplitude shown in decibels: 20 * log10(0.5) is about -6.0206.
    EXPECT_NEAR(o.caption.levelDb, -6.0206, 1e-4);
    EXPECT_EQ(o.caption.sampleLabel, "Soft 1");
    EXPECT_DOUBLE_EQ(o.caption.valueC, 3.0);
    EXPECT_DOUBLE_EQ(o.caption.valueD, 4.0);
    // Ctrl-click toggles: two selected.
    o.selectByClick(m.samples[0].uid, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    // The second sample was still selected from the plain click, so toggling the first one gives
    // two. With more than one selected, the caption shows the count and names no single sample.
    EXPECT_EQ(m.selection.size(), 2u);
    EXPECT_EQ(o.caption.countText, "2 selected");
    EXPECT_EQ(o.caption.shownSample, 0u);
    // Select-all with a filter showing one sample and an empty set: the anchor's facts.
    m.selection.clear();
    // These fields are written directly, so the refresh below has to be called by hand.
    // Articulation filter 1 is a position and stands for Rim, which only the second sample has.
    // Everything selected therefore comes down to one visible sample.
    m.selectAll = 1;
    m.anchorId = m.samples[1].uid;
    m.articulationFilter = 1;
    o.refreshFromModel();
    EXPECT_EQ(o.caption.shownSample, m.samples[1].uid);
    // A background click clears the selection.
    m.selection = {m.samples[0].uid};
    m.selectAll = 0;
    o.clearSelection();
    EXPECT_TRUE(m.selection.empty());
    EXPECT_EQ(m.anchorId, 0u);
    EXPECT_EQ(o.caption.shownSample, 0u);
}

TEST_F(Structure, ShiftSelectsARangeInOneGroup)
{
    KitSpec spec = spreadKit(0);
    for (int i = 0; i < 6; ++i)
        spec.samples.push_back(KitSample{});
    auto overlay = openOverlay(depsFor(writeZemKit(spec)));
    auto& m = overlay->viewModel.model;
    overlay->selectByClick(m.samples[1].uid, {});
    overlay->selectByClick(m.samples[4].uid, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    // The range includes both ends, so clicks on positions 1 and 4 select four samples.
    EXPECT_EQ(m.selection, (std::set<std::uint64_t>{m.samples[1].uid, m.samples[2].uid, m.samples[3].uid, m.samples[4].uid}));
    // The anchor stays at the first click and does not follow the shift-click, so the range still
    // starts from where it began.
    EXPECT_EQ(m.anchorId, m.samples[1].uid);
    EXPECT_EQ(overlay->caption.countText, "4 selected");
    EXPECT_EQ(m.recentClicks.back(), m.samples[1].uid);
    overlay->selectByClick(999999, {});  // not in the model: nothing
    EXPECT_EQ(m.selection.size(), 4u);
}

TEST_F(Structure, DuplicateNoticeText)
{
    using O = ui::zemedit::ZemEditOverlay;
    EXPECT_EQ(O::duplicateNoticeText({}), "");
    EXPECT_EQ(O::duplicateNoticeText({"kick.wav"}), "kick.wav is already in this ZEM, so it was not added again.");
    EXPECT_EQ(O::duplicateNoticeText({"a.wav", "b.wav"}),
              "These files are already in this ZEM, so they were not added again: a.wav, b.wav.");
    // Six names is the longest list written out in full. From the seventh on, the rest are only
    // counted.
    const std::vector<std::string> six{"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav"};
    EXPECT_EQ(O::duplicateNoticeText(six), "These files are already in this ZEM, so they were not added again: "
                                           "1.wav, 2.wav, 3.wav, 4.wav, 5.wav, 6.wav.");
    auto seven = six;
    seven.push_back("7.wav");
    EXPECT_EQ(O::duplicateNoticeText(seven), "These files are already in this ZEM, so they were not added again: "
                                             "1.wav, 2.wav, 3.wav, 4.wav, 5.wav, 6.wav and 1 more.");
}

// ------------------------------------------------------------------- room pairing

// The engine, counted, answering a review the test sets.
struct FakeMatch {
    int runs = 0;
    // A copy of the input, so tests can read it after the call has returned.
    rm::MatchInput lastInput;
    // May be left empty, in which case the engine answers with an empty review.
    std::function<rm::Review(const rm::MatchInput&)> answer;
    // Replaces the engine; the review the construction made is dropped.
    void install(ZemEditOverlay& o)
    {
        // The operation keeps a pointer to this fake, so the fake must not move while the overlay
        // can still run it.
        o.ops.match = [this](const rm::MatchInput& input) {
            ++runs;
            lastInput = input;
            return answer ? answer(input) : rm::Review();
        };
        // With no review held, the next refresh has to ask the new engine. Otherwise the overlay
        // could go on using the real engine's answer.
        o.matchResult.reset();
    }
};

// Directs D0..D2 on the direct channel, rooms R3..R5 on room A; articulations 1 and 2.
KitSpec pairingKit()
{
    KitSpec spec;
    spec.layers = {layer(1, std::string("Close"), 0), layer(2, std::string("Room"), 1)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(2, std::string("Rim"))};
    const char* names[] = {"kick 1", "kick 2", "kick 3", "kick 1 room", "kick 2 room", "kick 3 room"};
    for (int i = 0; i < 6; ++i) {
        KitSample s;
        s.name = names[i];
        // These are layer ids, which start at 1. The first three samples go to Close and the last
        // three to Room.
        s.layer = i < 3 ? 1 : 2;
        spec.samples.push_back(s);
    }
    spec.finish = [](fmt::Zem6Model& m) {
        const auto uid = [&m](int i) { return m.samples[static_cast<std::size_t>(i)].uid; };
        // The stored pair is written on both sides: the direct sample lists the room sample in its
        // first place, and the room sample names the direct one. The other four samples have no
        // stored partner.
        fmt::putKeptKey(m.samples[0].kept_keys, {26, uintArray({uid(3), 0, 0})});
        m.samples[3].partner_uid = uid(0);
    };
    return spec;
}

// Builds a review together with its lookup tables, which have to agree with the lists because the
// overlay reads both. The number of room samples is passed in separately, since a review can have
// room samples and yet no pairs.
rm::Review reviewWith(std::vector<rm::PairProposal> pairs, std::vector<rm::Why> whys, std::uint64_t rooms)
{
    rm::Review r;
    r.pairs = std::move(pairs);
    r.whys = std::move(whys);
    r.roomCount = rooms;
    for (std::size_t k = 0; k < r.pairs.size(); ++k) {
        // Stores positions in the pair list, in the order given. The first proposal for a room
        // sample is thus the one the caption names.
        r.alternatives[r.pairs[k].roomId].push_back(static_cast<std::uint32_t>(k));
        // The array starts with three zeros and is kept when the direct sample already has an
        // entry, so pairs on different channels fill different places of the same array.
        auto [it, fresh] = r.roomsOfDirect.try_emplace(r.pairs[k].directId, std::array<std::uint64_t, 3>{});
        // Room channels count from 1 and array places from 0, so channel 1 goes to place 0 and
        // channel 3 to place 2. A channel of 0 would index outside the array. A second pair on the
        // same channel replaces the first.
        it->second[static_cast<std::size_t>(r.pairs[k].channel - 1)] = r.pairs[k].roomId;
    }
    for (std::size_t j = 0; j < r.whys.size(); ++j)
        r.whyIndex[r.whys[j].roomId] = static_cast<std::uint32_t>(j);
    return r;
}

// The test overlay over a kit with the counted engine in place, sized and laid out.
struct PairingRig {
    TestOverlay o;
    FakeMatch engine;
    // The overlay is fully built with its own engine before the fake is installed in the body,
    // which is why install also drops the review held so far.
    PairingRig(const KitSpec& spec, bool makerMode) : o(depsFor(writeZemKit(spec), makerMode))
    {
        engine.install(o);
        o.setSize(1270, 720);
    }
    // Turns a position in the kit into the uid that the overlay and the engine use.
    std::uint64_t uid(int i) const { return o.viewModel.model.samples[static_cast<std::size_t>(i)].uid; }
};

TEST_F(Structure, PairingMemo)
{
    PairingRig rig(pairingKit(), true);
    auto& o = rig.o;
    auto& engine = rig.engine;
    const auto uid = [&rig](int i) { return rig.uid(i); };
    engine.answer = [&](const rm::MatchInput&) {
        return reviewWith({{uid(3), uid(0), 1, rm::PairSource::StoredRoomPartner}},
                          {{uid(4), 1, 1, rm::WhyCode::DirectTaken, {}}}, 3);
    };
    o.refreshFromModel();
    // Exactly one run also shows that sizing the overlay in the rig did not start the engine.
    ASSERT_EQ(engine.runs, 1);
    ASSERT_TRUE(o.matchResult.has_value());
    // The input: slots by the option's rules, stored partners, flag 1.
    ASSERT_EQ(engine.lastInput.samples.size(), 6u);
    // In the engine's input, channel 0 is a direct sample and 1 is the first room.
    EXPECT_EQ(engine.lastInput.samples[0].channel, 0);
    EXPECT_EQ(engine.lastInput.samples[3].channel, 1);
    EXPECT_EQ(engine.lastInput.samples[0].roomPartners, (std::array<std::uint64_t, 3>{uid(3), 0, 0}));
    EXPECT_EQ(engine.lastInput.samples[3].directPartner, uid(0));
    EXPECT_EQ(engine.lastInput.samples[3].roomPartners, (std::array<std::uint64_t, 3>{}));
    EXPECT_TRUE(engine.lastInput.samples[5].matchable);
    const rm::Review* held = &*o.matchResult;

    // A refresh with nothing changed, and a mute: no run, the same review.
    o.refreshFromModel();
    // Muting does change the model, but it is no part of what the engine is given, so the held
    // review still fits.
    o.setSampleMuted(uid(1), true);
    EXPECT_EQ(engine.runs, 1);
    EXPECT_EQ(&*o.matchResult, held);
    // A rename of a room sample changes the input: one run.
    run(o, [&](logic::ZemEditModel& model) { model.samples[4].name = "kick 2 far"; });
    EXPECT_EQ(engine.runs, 2);
    EXPECT_EQ(engine.lastInput.samples[4].name, "kick 2 far");
    // A held pair dismissed: the held set and its revision move, the engine runs.
    o.viewModel.heldSamples = {uid(5)};
    // The held set was replaced directly, so its revision is raised with it, to let the refresh
    // notice the change.
    ++o.viewModel.heldListRevision;
    o.refreshFromModel();
    EXPECT_EQ(engine.runs, 3);
    EXPECT_EQ(engine.lastInput.held, (std::set<std::uint64_t>{uid(5)}));

    // An open review panel is refilled by a run with reasons, closed by one without.
    o.reviewPanel = std::make_unique<ZemEditOverlay::RoomReviewPanel>();
    // The panel is put in place by hand, together with its open flag, so the overlay finds the
    // state it would have with the review open.
    o.addAndMakeVisible(*o.reviewPanel);
    o.reviewPanelOpen = true;
    run(o, [&](logic::ZemEditModel& model) { model.samples[5].name = "kick 3 far"; });
    EXPECT_EQ(engine.runs, 4);
    EXPECT_NE(o.reviewPanel, nullptr);
    // From here the engine gives no reasons. Setting the answer alone has no effect until the
    // input changes, so the next line renames a sample to force a run.
    engine.answer = [&](const rm::MatchInput&) { return reviewWith({}, {}, 3); };
    run(o, [&](logic::ZemEditModel& model) { model.samples[5].name = "kick 3 room"; });
    EXPECT_EQ(engine.runs, 5);
    EXPECT_EQ(o.reviewPanel, nullptr);
    EXPECT_FALSE(o.reviewPanelOpen);
}

TEST_F(Structure, PairingArticulationRule)
{
    // Stored partners of a direct sample: one whose articulation now differs is cleared,
    // one with the same articulation stays; a moved room sample loses its stored direct.
    KitSpec spec = pairingKit();
    // Replaces the finish step of pairingKit. Sample 0 now lists two room samples, which have to
    // be on different rooms to fill two places, so sample 4 is moved to a third layer below.
    spec.finish = [](fmt::Zem6Model& m) {
        const auto uid = [&m](int i) { return m.samples[static_cast<std::size_t>(i)].uid; };
        fmt::putKeptKey(m.samples[0].kept_keys, {26, uintArray({uid(3), uid(4), 0})});
        m.samples[3].partner_uid = uid(0);
        m.samples[4].partner_uid = uid(0);
    };
    spec.layers.push_back(layer(3, std::string("Room 2"), 2));
    spec.samples[4].layer = 3;
    PairingRig rig(spec, true);
    auto& o = rig.o;
    auto& engine = rig.engine;
    const auto uid = [&rig](int i) { return rig.uid(i); };
    o.refreshFromModel();
    EXPECT_EQ(engine.lastInput.samples[0].roomPartners, (std::array<std::uint64_t, 3>{uid(3), uid(4), 0}));
    // Room sample 3 goes to articulation 2 (Rim).
    run(o, [](logic::ZemEditModel& model) { model.samples[3].articulation = 1; });
    // The model holds the articulation as a position, the engine's input as the definition's id.
    // Position 1 is Rim, whose id is 2.
    EXPECT_EQ(engine.lastInput.samples[3].articulation, 2u);
    // Only the place of the moved sample is cleared. The other partner keeps its own place and
    // does not move up, because the place tells which room it belongs to.
    EXPECT_EQ(engine.lastInput.samples[0].roomPartners, (std::array<std::uint64_t, 3>{0, uid(4), 0}));
    EXPECT_EQ(engine.lastInput.samples[3].directPartner, 0u);
    EXPECT_EQ(engine.lastInput.samples[4].directPartner, uid(0));
    // Both on Rim again: the partner comes back though the direct sample kept its
    // articulation; the direct sample moved too keeps both.
    run(o, [](logic::ZemEditModel& model) {
        // Together with sample 3, moved earlier, all three are now on Rim. Both partners return
        // because the rule only filters what the engine is given, and the stored lists were never
        // changed.
        model.samples[0].articulation = 1;
        model.samples[4].articulation = 1;
    });
    EXPECT_EQ(engine.lastInput.samples[0].roomPartners, (std::array<std::uint64_t, 3>{uid(3), uid(4), 0}));
}

TEST_F(Structure, PairLinesAndPartnerMarks)
{
    PairingRig rig(pairingKit(), true);
    auto& o = rig.o;
    auto& engine = rig.engine;
    const auto uid = [&rig](int i) { return rig.uid(i); };
    // Room 3 has three proposals, the first the user's; room 4 none with reason 3; room 5
    // none and no reason entry; direct 0 has partners on A and C, direct 1 none.
    engine.answer = [&](const rm::MatchInput&) {
        auto r = reviewWith({{uid(3), uid(0), 1, rm::PairSource::UserChoice},
                             {uid(3), uid(1), 1, rm::PairSource::SameName},
                             {uid(3), uid(2), 1, rm::PairSource::SameName}},
                            {{uid(4), 1, 1, rm::WhyCode::DirectTaken, {}}}, 3);
        // The helper has entered room sample 3 under all three direct samples. The table is
        // cleared and set by hand, so that direct sample 0 has two rooms and direct sample 1 has
        // none.
        r.roomsOfDirect.clear();
        r.roomsOfDirect[uid(0)] = {uid(3), 0, uid(5)};
        return r;
    };
    o.refreshFromModel();
    // Selects the sample with a plain click and returns its pair line. The click stays in force
    // afterwards, so the checks that follow each call read the caption and highlights of that same
    // sample.
    const auto lineFor = [&o](std::uint64_t id) {
        o.selectByClick(id, {});
        return o.caption.pairLinePresent != 0 ? o.caption.pairLine : std::string("(none)");
    };
    // The first of the three proposals is named and the other two are counted. The words in
    // brackets come from the source of that first proposal.
    EXPECT_EQ(lineFor(uid(3)), "Pairs with kick 1 and 2 more (your choice)");
    EXPECT_EQ(o.caption.roomSample, 1);
    EXPECT_EQ(o.caption.pairingSatisfied, 1);
    // Every proposed direct sample is highlighted, including the two that the line only counts.
    EXPECT_EQ(o.partnerHighlights, (std::unordered_set<std::uint64_t>{uid(0), uid(1), uid(2)}));
    EXPECT_EQ(lineFor(uid(4)), "Not paired yet: its direct sample already has a room sample on this channel");
    EXPECT_EQ(o.caption.pairingSatisfied, 0);
    EXPECT_EQ(lineFor(uid(5)), "Not paired yet: no direct sample fits its name");
    // The line follows the places of the table: 0 is Room A and 2 is Room C, while the empty one
    // in the middle is skipped. Sample 5 is really on the first room's layer, so the letter comes
    // from the review and not from the layer.
    EXPECT_EQ(lineFor(uid(0)), "Room A: kick 1 room \xC2\xB7 Room C: kick 3 room");
    EXPECT_EQ(o.caption.roomSample, 0);
    EXPECT_EQ(o.partnerHighlights, (std::unordered_set<std::uint64_t>{uid(3), uid(5)}));
    EXPECT_EQ(lineFor(uid(1)), "No room sample pairs with it");
    // The chips' pairing marks: linked, unpaired room sample, partner of the selection.
    o.selectByClick(uid(0), {});
    // Kind 1 means the sample has a pairing, 2 is a room sample without one, and 0 is a direct
    // sample without one.
    EXPECT_EQ(o.pairingOfSample(uid(3)).kind, 1);
    EXPECT_TRUE(o.pairingOfSample(uid(3)).partner);
    EXPECT_EQ(o.pairingOfSample(uid(4)).kind, 2);
    EXPECT_EQ(o.pairingOfSample(uid(0)).kind, 1);
    // Direct sample 1 does appear in the proposals, but it has no entry in roomsOfDirect, and for
    // a direct sample that table decides.
    EXPECT_EQ(o.pairingOfSample(uid(1)).kind, 0);
    // Stays false unless a visible chip for the sample is found, so the check fails both when the
    // mark is wrong and when the chip is missing. All columns are searched because the test does
    // not fix the sample's group.
    bool marked = false;
    for (const auto& column : o.bandColumns)
        for (const auto& chip : column->chips)
            if (chip->isVisible() && chip->sampleId == uid(3))
                marked = chip->pairingKind == 1 && chip->partnerMark == 1;
    EXPECT_TRUE(marked);
    // Two selected: no partner marks. A reason code outside 1..9 reads as no name fit.
    o.selectByClick(uid(1), juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE(o.partnerHighlights.empty());
    engine.answer = [&](const rm::MatchInput&) {
        return reviewWith({}, {{uid(4), 1, 1, rm::WhyCode::NameTooLong, {}}}, 3);
    };
    // The new answer is only asked for when the input changes. The rename is there for that, and
    // the name itself does not matter.
    run(o, [](logic::ZemEditModel& model) { model.samples[4].name = "x"; });
    EXPECT_EQ(lineFor(uid(4)), "Not paired yet: no direct sample's name fits");
    // A review without room-channel samples shows no pair line at all.
    engine.answer = [&](const rm::MatchInput&) { return reviewWith({}, {}, 0); };
    run(o, [](logic::ZemEditModel& model) { model.samples[4].name = "y"; });
    // With a room count of 0 pairing does not apply to the kit, so even a sample on a room layer
    // gets no line and no mark.
    EXPECT_EQ(lineFor(uid(4)), "(none)");
    EXPECT_EQ(o.pairingOfSample(uid(4)).kind, 0);
}

TEST_F(Structure, WithoutTheOptionNoReviewIsHeld)
{
    PairingRig rig(pairingKit(), false);
    auto& o = rig.o;
    auto& engine = rig.engine;
    o.refreshFromModel();
    o.selectByClick(o.viewModel.model.samples[3].uid, {});
    EXPECT_EQ(engine.runs, 0);
    EXPECT_FALSE(o.matchResult.has_value());
    EXPECT_EQ(o.caption.pairLinePresent, 0);
    // The columns are given no callback for pairing marks at all, so without the option the chips
    // have nothing to ask.
    EXPECT_FALSE(o.bandColumns[0]->pairingOf);
}

// ------------------------------------------------------------------- adding audio

// 16-bit packed PCM of interleaved float frames.
std::vector<std::uint8_t> pcm16(const std::vector<float>& interleaved)
{
    std::vector<std::uint8_t> out;
    for (const float v : interleaved) {
        // Limiting to -1..1 before scaling keeps the rounded value within 16 bits. Full scale is
        // 32767 on both sides, so -32768 never occurs.
        const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        // The low byte goes first. For example 0.5 becomes 16384, or 0x4000, and is written as 00
        // 40.
        out.push_back(static_cast<std::uint8_t>(q & 0xFF));
        out.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return out;
}

// The add operations faked: recordings and hits are recorded, and their digests kept,
// so the same audio a second time is a duplicate.
struct FakeAdds {
    struct Added {
        std::string name;
        std::int32_t channels = 0;
        std::int32_t rate = 0;
        std::size_t frames = 0;
        std::int32_t layer = 0, articulation = 0;
        double level = 0.0;
    };
    // Split hits and whole recordings go into the same list, in the order they were added.
    std::vector<Added> added;
    // Shared by the operations below: both ways of adding put digests in, and contentHashes hands
    // the set to the overlay. Clearing it makes the fake forget all earlier audio.
    std::set<fmt::Hash16> digests;
    std::vector<std::vector<float>> detectedOn;
    std::vector<logic::HitSegment> hits;
    // Counts the calls that add a whole recording, including those that are refused.
    int recordings = 0;

    void install(ZemEditOverlay& o)
    {
        o.ops.analyzeHitFeatures = [this](logic::HitFeatureContext& context, const float* mono, std::uint64_t frames,
                                          double) {
            // The analysis is expected to be told 44100 whatever the file's own rate is. The files
            // in these tests are at 48 or 384 kHz.
            EXPECT_EQ(context.sampleRate, 44100.0);
            // The samples are copied, since the pointer belongs to the caller and the test looks
            // at them after the call.
            detectedOn.emplace_back(mono, mono + frames);
            return hits;
        };
        o.ops.contentHashes = [this](const logic::ZemEditViewModel&) { return digests; };
        o.ops.cutHitAudio = [](logic::ZemEditViewModel&, const float* audio, std::size_t, int channels, int rate,
                               std::int64_t start, std::int64_t end, int& outRate) {
            outRate = rate;
            // Start and end count frames, and the end is not included. They are multiplied by the
            // channels to index interleaved audio: for stereo, frames 10 to 210 are the values 20
            // to 420, which makes 200 frames.
            return std::vector<float>(audio + start * channels, audio + end * channels);
        };
        o.ops.addSampleFromPcm = [this](logic::ZemEditViewModel&, const std::string& name, std::vector<float> audio,
                                        int channels, int rate, std::int32_t layer, double level,
                                        std::int32_t articulation, const logic::HitStrength& marker) -> std::uint64_t {
            EXPECT_FALSE(marker.measured);
            EXPECT_EQ(marker.kind, 1);
            // Nothing is refused here. The overlay is expected to skip known hits itself, by
            // comparing them with the digests from contentHashes, so the digest must be taken over
            // the same float bytes.
            digests.insert(fmt::blake2b128(audio.data(), audio.size() * sizeof(float)));
            added.push_back({name, channels, rate, audio.size() / static_cast<std::size_t>(channels), layer,
                             articulation, level});
            // The list has already grown, so the first sample gets 1001, and no id is ever 0.
            return 1000 + added.size();
        };
        o.ops.addAudio = [this](logic::ZemEditViewModel&, const float* audio, std::size_t count, int channels, int rate,
                                const std::string& name, std::int32_t, std::int32_t, std::uint8_t, int* duplicate,
                                std::int32_t layer, std::int32_t articulation) {
            ++recordings;
            *duplicate = 0;
            const auto digest = fmt::blake2b128(audio, count * sizeof(float));
            // Bad audio is turned away before its digest is stored, and with the duplicate flag at
            // 0, so the overlay can tell it from a real duplicate.
            if (count == 0 || channels < 1)
                return false;
            // The insertion is both the test and the record: it fails exactly when the same audio
            // was added before.
            if (!digests.insert(digest).second) {
                *duplicate = 1;
                return false;
            }
            added.push_back({name, channels, rate, count / static_cast<std::size_t>(channels), layer, articulation, 0.0});
            return true;
        };
    }
};

struct Audio {
    std::int32_t channels = 1;
    std::int32_t rate = 48000;
    std::vector<float> interleaved;
    // Only what the decoder reports. The test data is always packed as 16 bits, whatever is set
    // here.
    std::int32_t bits = 16;
    bool ok = true;
};

// Bursts at the given frames with the given peaks (left; the right at half) in silence.
Audio bursts(std::int32_t channels, std::size_t frames, std::vector<std::pair<std::size_t, float>> at)
{
    Audio a;
    a.channels = channels;
    a.interleaved.assign(frames * static_cast<std::size_t>(channels), 0.0f);
    // Each burst starts at its peak and falls in a straight line over 200 frames, cut off at the
    // end of the file. A peak of 0.8 at frame 10 gives 0.4 at frame 110. Where bursts overlap, the
    // later one replaces the earlier.
    for (const auto& [start, peak] : at)
        for (std::size_t i = 0; i < 200 && start + i < frames; ++i)
            for (std::int32_t c = 0; c < channels; ++c)
                a.interleaved[(start + i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    peak * (c == 0 ? 1.0f : 0.5f) * (1.0f - static_cast<float>(i) / 200.0f);
    return a;
}

class AddAudio : public Structure {
protected:
    std::unique_ptr<TestOverlay> overlay;
    FakeAdds fakes;
    // Stands in for the disk: the decode hook finds its audio here by path.
    std::map<juce::String, Audio> files;

    void SetUp() override
    {
        Structure::SetUp();
        overlay = openOverlay(depsFor(writeZemKit(spreadKit(2))));
        fakes.install(*overlay);
        overlay->decode = [this](const juce::String& path) {
            ZemEditOverlay::DecodeResult r;
            const auto it = files.find(path);
            // An unknown path returns the result as it was constructed, with no field filled in.
            if (it == files.end())
                return r;
            r.ok = it->second.ok;
            r.bits = it->second.bits;
            r.channels = it->second.channels;
            r.rate = it->second.rate;
            r.data = pcm16(it->second.interleaved);
            return r;
        };
    }
    // Sets what the detection will report, as start, end and peak. The audio is not examined, so a
    // test must choose hits that suit its bursts.
    void hitsAt(std::vector<std::tuple<std::int64_t, std::int64_t, float>> h)
    {
        fakes.hits.clear();
        for (const auto& [start, end, peak] : h) {
            logic::HitSegment s;
            s.start = start;
            s.end = end;
            s.peak = peak;
            // Half the peak, so that a test can tell whether a sample's level was taken from this
            // value or from the peak.
            s.rms = peak * 0.5f;
            fakes.hits.push_back(s);
        }
    }
};

TEST_F(AddAudio, OneShotIsAddedWhole)
{
    files["/in/snare hit.wav"] = bursts(1, 1000, {{10, 0.8f}});
    hitsAt({{10, 210, 0.8f}});
    EXPECT_EQ(overlay->addAudioFile("/in/snare hit.wav", true), 1);
    ASSERT_EQ(fakes.added.size(), 1u);
    EXPECT_EQ(fakes.added[0].name, "snare hit");
    // The whole file of 1000 frames is added, not the 200 frames of its single hit.
    EXPECT_EQ(fakes.added[0].frames, 1000u);
    EXPECT_EQ(fakes.recordings, 1);
    // Without splitting there is no detection at all.
    files["/in/other.wav"] = bursts(1, 900, {{10, 0.8f}, {500, 0.8f}});
    fakes.detectedOn.clear();
    EXPECT_EQ(overlay->addAudioFile("/in/other.wav", false), 1);
    EXPECT_TRUE(fakes.detectedOn.empty());
    EXPECT_EQ(fakes.added.back().name, "other");
}

TEST_F(AddAudio, SplitsLoudHits)
{
    // The files peak at 0.8, and 0.5011872 is about 10^(-6/20), so the loud limit lies 6 dB lower,
    // near 0.401. Both hits of 0.3 are under it and the file stays whole. After a loud hit, a
    // quiet one counts if the gap is wide enough: 259 - 210 = 49 frames splits, 258 - 210 = 48
    // does not.
    struct Case {
        const char* what;
        std::vector<std::tuple<std::int64_t, std::int64_t, float>> hits;
        std::vector<std::string> names;  // empty: added whole
    };
    // 48 kHz: the gap must be more than 48 frames.
    const Case cases[] = {
        {"two loud hits", {{10, 210, 0.8f}, {400, 600, 0.7f}}, {"take 1", "take 2"}},
        {"loud, then quiet after a gap", {{10, 210, 0.8f}, {400, 600, 0.1f}}, {"take 1", "take 2"}},
        {"loud, then quiet 49 frames on", {{10, 210, 0.8f}, {259, 400, 0.1f}}, {"take 1", "take 2"}},
        {"loud, then quiet 48 frames on", {{10, 210, 0.8f}, {258, 400, 0.1f}}, {}},
        {"quiet hits only", {{10, 210, 0.3f}, {400, 600, 0.3f}}, {}},
        {"at the threshold", {{10, 210, 0.8f * 0.5011872f}, {400, 600, 0.8f}}, {"take 1", "take 2"}},
    };
    int file = 0;
    for (const Case& c : cases) {
        // Each case has its own folder, so the paths differ while the file name, and with it the
        // names of the samples, stays "take".
        const juce::String path = "/in/" + juce::String(file++) + "/take.wav";
        files[path] = bursts(1, 1000, {{10, 0.8f}, {400, 0.2f + 0.01f * static_cast<float>(file)}});
        hitsAt(c.hits);
        fakes.added.clear();
        // The first burst is the same in every case. With the old digests still present, the first
        // hit would be skipped as a duplicate from the second case on.
        fakes.digests.clear();
        const int n = overlay->addAudioFile(path, true);
        std::vector<std::string> names;
        for (const auto& a : fakes.added)
            names.push_back(a.name);
        if (c.names.empty()) {
            EXPECT_EQ(n, 1) << c.what;
            EXPECT_EQ(names, std::vector<std::string>{"take"}) << c.what;
        } else {
            EXPECT_EQ(n, static_cast<int>(c.names.size())) << c.what;
            EXPECT_EQ(names, c.names) << c.what;
            // The end of the last hit, in frames: 600 for the first case, 400 for the one with the
            // 49-frame gap.
            EXPECT_EQ(overlay->addedAudioEnd, static_cast<std::uint64_t>(std::get<1>(c.hits.back()))) << c.what;
            EXPECT_FLOAT_EQ(static_cast<float>(fakes.added[0].level), std::get<2>(c.hits[0]) * 0.5f) << c.what;
        }
    }
}

TEST_F(AddAudio, TheSameFileTwiceIsADuplicate)
{
    files["/in/kick.wav"] = bursts(1, 1000, {{10, 0.8f}, {400, 0.7f}});
    hitsAt({{10, 210, 0.8f}, {400, 600, 0.7f}});
    EXPECT_EQ(overlay->addAudioFile("/in/kick.wav", true), 2);
    EXPECT_TRUE(overlay->duplicates.empty());
    // Both hits are cut again and both digests are known. Nothing is added, and the file is listed
    // by its name with the extension.
    EXPECT_EQ(overlay->addAudioFile("/in/kick.wav", true), 0);
    EXPECT_EQ(overlay->duplicates, std::vector<std::string>{"kick.wav"});
    // A whole recording twice: listed again, once.
    files["/in/crash.wav"] = bursts(1, 1000, {{10, 0.9f}});
    EXPECT_EQ(overlay->addAudioFile("/in/crash.wav", false), 1);
    EXPECT_EQ(overlay->addAudioFile("/in/crash.wav", false), 0);
    EXPECT_EQ(overlay->duplicates, (std::vector<std::string>{"kick.wav", "crash.wav"}));
    // A file of which some hits are new is not listed.
    files["/in/kick2.wav"] = files["/in/kick.wav"];
    // One value is set in a silent stretch of the copied file. It lies inside the third hit below,
    // so that hit is new audio while the first two match kick.wav.
    files["/in/kick2.wav"].interleaved[800] = 0.3f;
    hitsAt({{10, 210, 0.8f}, {400, 600, 0.7f}, {790, 900, 0.6f}});
    EXPECT_EQ(overlay->addAudioFile("/in/kick2.wav", true), 1);
    EXPECT_EQ(overlay->duplicates.size(), 2u);
}

TEST_F(AddAudio, StereoIsDetectedOnMonoAndAddedAsStereo)
{
    Audio a = bursts(2, 1000, {{10, 0.8f}, {400, 0.6f}});
    files["/in/stereo.wav"] = a;
    // The peaks are those of the mono mix: left 0.8 and right 0.4 average to 0.6, and left 0.6 and
    // right 0.3 to 0.45.
    hitsAt({{10, 210, 0.6f}, {400, 600, 0.45f}});
    EXPECT_EQ(overlay->addAudioFile("/in/stereo.wav", true), 2);
    ASSERT_EQ(fakes.detectedOn.size(), 1u);
    ASSERT_EQ(fakes.detectedOn[0].size(), 1000u);
    // The mean of left and right, as 16-bit values read back.
    const float left = std::round(0.8f * 32767.0f) / 32767.0f, right = std::round(0.4f * 32767.0f) / 32767.0f;
    // The values make the trip through 16 bits, 26214 and 13107 out of 32767, so the mean is about
    // 0.600009. That is further from 0.6 than the tolerance allows, which is why the expected
    // values are rounded in the same way.
    EXPECT_NEAR(fakes.detectedOn[0][10], (left + right) / 2.0f, 1e-6f);
    ASSERT_EQ(fakes.added.size(), 2u);
    EXPECT_EQ(fakes.added[0].channels, 2);
    EXPECT_EQ(fakes.added[0].frames, 200u);
}

TEST_F(AddAudio, TargetFollowsTheArticulationFilter)
{
    auto& m = overlay->viewModel.model;
    m.articulations.push_back(logic::Def{2, "Rim"});
    m.articulations.push_back(logic::Def{3, "Flam"});
    // The filter is a position: with the two added here, position 2 is Flam.
    m.articulationFilter = 2;
    m.layerFilter = 1;
    files["/in/a.wav"] = bursts(1, 1000, {{10, 0.8f}});
    EXPECT_EQ(overlay->addAudioFile("/in/a.wav", false), 1);
    EXPECT_EQ(fakes.added.back().articulation, 2);
    // The layer filter is 1, yet the sample goes to layer 0. This is checked before clampSelection
    // resets that filter.
    EXPECT_EQ(fakes.added.back().layer, 0);
    overlay->clampSelection();
    EXPECT_EQ(m.layerFilter, -1);
    EXPECT_EQ(m.articulationFilter, 2);
    m.articulationFilter = 7;  // out of range: articulation 0
    // The burst starts at another frame than in a.wav. Identical audio would be refused as a
    // duplicate and hide what is being tested.
    files["/in/b.wav"] = bursts(1, 1000, {{20, 0.8f}});
    EXPECT_EQ(overlay->addAudioFile("/in/b.wav", false), 1);
    EXPECT_EQ(fakes.added.back().articulation, 0);
}

TEST_F(AddAudio, BadAudioAddsNothing)
{
    struct Case {
        const char* what;
        Audio audio;
    };
    Audio empty;
    Audio noChannels = bursts(1, 100, {{0, 0.5f}});
    noChannels.channels = 0;
    Audio silent = bursts(1, 1000, {});
    Audio failed = bursts(1, 100, {{0, 0.5f}});
    failed.ok = false;
    Audio noBits = bursts(1, 100, {{0, 0.5f}});
    noBits.bits = 0;
    Audio noRate = bursts(1, 100, {{0, 0.5f}});
    noRate.rate = 0;
    const Case cases[] = {{"empty", empty},       {"no channels", noChannels}, {"all silence", silent},
                          {"did not decode", failed}, {"0 bits", noBits},     {"rate 0", noRate}};
    // Detection has hits to offer for every file, so an empty result must come from the overlay
    // turning the audio away.
    hitsAt({{0, 50, 0.5f}, {60, 90, 0.5f}});
    int file = 0;
    for (const Case& c : cases) {
        const juce::String path = "/bad/" + juce::String(file++) + ".wav";
        files[path] = c.audio;
        fakes.added.clear();
        EXPECT_EQ(overlay->addAudioFile(path, true), 0) << c.what;
        EXPECT_TRUE(fakes.added.empty()) << c.what;
    }
    EXPECT_TRUE(overlay->duplicates.empty());
    // A 384 kHz file splits as any other, at its own rate.
    Audio high = bursts(1, 4000, {{10, 0.8f}, {2000, 0.8f}});
    high.rate = 384000;
    files["/in/high.wav"] = high;
    hitsAt({{10, 210, 0.8f}, {2000, 2200, 0.8f}});
    EXPECT_EQ(overlay->addAudioFile("/in/high.wav", true), 2);
    EXPECT_EQ(fakes.added.back().rate, 384000);
    // No decode hook: nothing.
    overlay->decode = nullptr;
    // The same file was split into two a moment ago, so the 0 is due to the missing hook alone.
    EXPECT_EQ(overlay->addAudioFile("/in/high.wav", true), 0);
}

// The landed hooks run the kit commands, and an undo of the overlay's history brings
// back the kit (the change listener refreshes the columns on the next message).
TEST_F(Structure, HooksRunCommandsAndUndoRefreshes)
{
    auto overlay = openOverlay(depsFor(writeZemKit(spreadKit(8))));
    auto& o = *overlay;
    auto& m = o.viewModel.model;
    const std::uint64_t id = m.samples[0].uid;
    // The group's position is noted before anything changes, since the sample moves away from it
    // and has to return there after the undo.
    const std::int32_t home = m.bandPosition(m.samples[0].bandId);
    const std::int32_t shownBefore = logic::shownCount(m, home);

    o.setSampleMuted(id, true);
    EXPECT_EQ(m.samples[0].mute, 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Mute sample");

    // Sets the target that a drag would have set while hovering. The remainder wraps from the last
    // of the four groups to the first, so the target always differs from home.
    m.dropTargetBand = (home + 1) % 4;
    o.endChipDrag(id, true);
    EXPECT_EQ(m.bandPosition(m.samples[0].bandId), (home + 1) % 4);
    EXPECT_EQ(m.samples[0].sortLock, 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Move samples");
    // After a command the column is up to date when the call returns, with no message loop in
    // between.
    EXPECT_EQ(o.bandColumns[static_cast<std::size_t>(home)]->shown, shownBefore - 1);

    o.renameGroup(2, "  accent");
    // The entered name is stored without the leading spaces and with a capital first letter.
    EXPECT_EQ(m.bands[2].name, "Accent");
    EXPECT_EQ(o.history.getUndoDescription(), "Rename dynamic");

    // The drum type: the item id less one; the item already chosen records nothing.
    o.drumTypeChip.setSelectedId(m.drumType + 1, juce::sendNotificationSync);
    // The latest entry is still the rename, so choosing the current item again left nothing in the
    // history.
    EXPECT_EQ(o.history.getUndoDescription(), "Rename dynamic");
    o.drumTypeChip.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(m.drumType, 1);
    EXPECT_EQ(o.history.getUndoDescription(), "Set drum type");

    // One undo for each of the four recorded changes: drum type, rename, move and mute. An extra
    // entry from the repeated choice would leave the mute in place.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(o.history.undo());
    EXPECT_EQ(m.bandPosition(m.samples[0].bandId), home);
    // Undo restores the model at once, as the line above shows, but the columns follow only when
    // messages are handled, so the test pumps them until the count is back.
    EXPECT_TRUE(pumpUntil([&] { return o.bandColumns[static_cast<std::size_t>(home)]->shown == shownBefore; }));
    EXPECT_EQ(m.samples[0].mute, 0);
    EXPECT_EQ(m.samples[0].sortLock, 0);
    EXPECT_EQ(o.bandColumns[static_cast<std::size_t>(home)]->shown, shownBefore);
    EXPECT_NE(m.bands[2].name, "Accent");
}

TEST_F(Structure, DrumTypeFont)
{
    ZemEditOverlay::DrumTypeLookAndFeel look;
    juce::ComboBox box;
    const juce::Font font = look.getComboBoxFont(box);
    const juce::Font base = ui::widgets::makeFont({10.5f, 800, 1.0f});
    // The height is compared exactly, with no tolerance, and is not the 10.5 of the base font.
    // Typeface, style and kerning must follow the base font, so a change in makeFont moves both
    // sides of those checks.
    EXPECT_EQ(font.getHeight(), 16.058825f);
    EXPECT_EQ(font.getTypefaceName(), base.getTypefaceName());
    EXPECT_EQ(font.getTypefaceStyle(), base.getTypefaceStyle());
    EXPECT_EQ(font.getExtraKerningFactor(), base.getExtraKerningFactor());
}

}  // namespace
}  // namespace kv6::test::zem
