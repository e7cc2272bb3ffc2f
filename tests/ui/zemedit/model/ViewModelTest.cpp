// The view-model's loads and sources, and the two history sinks.
#include "ui/zemedit/ZemKits.h"

#include "format/Reader.h"
#include "ui/zemedit/commands/JuceZemHistorySink.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;

// Writes a kit with the given number of default samples and returns its path. Tests that need two
// kits at once give each its own file name, as the two-load test does.
std::string kitWith(int samples, const std::string& name = "kit.zem")
{
    KitSpec spec;
    for (int i = 0; i < samples; ++i)
        spec.samples.push_back(KitSample{});
    return writeZemKit(spec, name);
}

// Each case first loads a good kit into a fresh view-model, so the failed load that follows has a
// live source to drop. Checking a failed load on an empty view-model could not tell a dropped
// source from one that was never set.
TEST(ZemEditViewModel, FailedLoadsReportTheReadersMessage)
{
    const std::string good = kitWith(3);
    // Kept to compare with the file at the end, which shows that loading, failed or not, leaves
    // the kit on disk as it was.
    const std::string bytes = readFile(good);
    const std::string folder = makeTempDir("bad");
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing", folder + "/missing.zem"},
        {"truncated", folder + "/truncated.zem"},
        {"not a kit", folder + "/notes.zem"},
        {"empty", folder + "/empty.zem"},
    };
    // Only the last three cases get a file; the path of the first is left without one, so opening
    // it fails for absence rather than for content.
    writeFile(cases[1].path, bytes.substr(0, bytes.size() / 2));
    writeFile(cases[2].path, "these are not the bytes of a kit");
    writeFile(cases[3].path, "");
    for (const Case& c : cases) {
        logic::ZemEditViewModel vm;
        ASSERT_TRUE(vm.load(good, logic::zemEditReaderPolicy()));
        ASSERT_NE(vm.fileSource, nullptr);
        const auto before = vm.model.samples.size();
        // The same path opened directly under the same policy gives the expected message, so the
        // test follows the reader's wording instead of repeating it.
        const auto reader = fmt::Zem6File::open(c.path, logic::zemEditReaderPolicy());
        ASSERT_FALSE(reader.ok()) << c.what;
        EXPECT_FALSE(vm.load(c.path, logic::zemEditReaderPolicy())) << c.what;
        EXPECT_EQ(vm.loadState, 2) << c.what;
        EXPECT_EQ(vm.errorCode, 3) << c.what;
        EXPECT_EQ(vm.errorText, reader.message()) << c.what;
        EXPECT_FALSE(vm.errorText.empty()) << c.what;
        EXPECT_EQ(vm.fileSource, nullptr) << c.what;
        EXPECT_EQ(vm.dataSource(), nullptr) << c.what;
        // The model is not cleared; the load state tells every reader it is not this kit.
        EXPECT_EQ(vm.model.samples.size(), before) << c.what;
        EXPECT_FALSE(vm.isLoaded()) << c.what;
    }
    // buildFromKit reports the reader's own code and fills the error slot with 3.
    std::int16_t code = 0;
    std::string text;
    const logic::LoadResult r = logic::ZemEditViewModel::buildFromKit(cases[2].path, logic::zemEditReaderPolicy(), code, text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.source, nullptr);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(r.code, static_cast<std::int16_t>(fmt::Zem6File::open(cases[2].path).code()));
    EXPECT_EQ(text, r.message);
    // Nothing wrote the good kit.
    EXPECT_EQ(readFile(good), bytes);
}

// The legacy source is set first, so the loads have to replace a source of the other kind as well
// as one of their own. The kits differ in size, 2 and 5 samples, so the counts below show which
// one is current.
TEST(ZemEditViewModel, TwoLoadsLeaveOneSourceAndTheSecondKit)
{
    const std::string first = kitWith(2, "first.zem");
    const std::string second = kitWith(5, "second.zem");
    logic::ZemEditViewModel vm;
    vm.setSource(std::make_shared<fmt::Zem6Model>(), "legacy");
    ASSERT_NE(vm.legacySource, nullptr);
    ASSERT_TRUE(vm.load(first, logic::zemEditReaderPolicy()));
    ASSERT_TRUE(vm.load(second, logic::zemEditReaderPolicy()));
    EXPECT_EQ(vm.legacySource, nullptr);
    ASSERT_NE(vm.fileSource, nullptr);
    EXPECT_EQ(vm.dataSource(), vm.fileSource.get());
    EXPECT_EQ(vm.fileSource->path(), second);
    EXPECT_EQ(vm.fileSource->stats().sampleRows, 5u);
    EXPECT_EQ(vm.model.samples.size(), 5u);
    EXPECT_EQ(vm.loadState, 1);
    EXPECT_EQ(vm.errorCode, 0);
}

TEST(ZemEditViewModel, LegacySource)
{
    logic::ZemEditViewModel vm;
    // A null model counts as a failed load: state 2, error slot 3 and a fixed text, with no legacy
    // source made.
    vm.setSource(nullptr, "old kit");
    EXPECT_EQ(vm.loadState, 2);
    EXPECT_EQ(vm.errorCode, 3);
    EXPECT_EQ(vm.errorText, "legacy conversion unavailable for this zem");
    EXPECT_EQ(vm.legacySource, nullptr);

    auto kit = std::make_shared<fmt::Zem6Model>();
    kit->mtad.instrument_name = "Converted";
    kit->samples.resize(2);
    kit->samples[0].uid = 1;
    kit->samples[1].uid = 2;
    // The same view-model is used again, so a good source must also clear the error text left by
    // the null one.
    vm.setSource(kit, "old kit");
    EXPECT_EQ(vm.loadState, 1);
    EXPECT_EQ(vm.errorText, "");
    ASSERT_NE(vm.legacySource, nullptr);
    EXPECT_EQ(vm.legacySource->sourceKind(), 3);
    EXPECT_EQ(vm.legacySource->path(), "old kit");
    EXPECT_EQ(vm.legacySource->stats().sampleRows, 2u);
    EXPECT_EQ(vm.model.kitName, "Converted");
    EXPECT_EQ(vm.model.samples.size(), 2u);
}

// A peak row takes 2 * points values, and row i starts at i * 2 * points. A row is handed out only
// when it lies wholly inside the data; otherwise the span is empty.
TEST(ZemEditViewModel, PeaksStayInBounds)
{
    logic::ZemEditViewModel vm;
    ASSERT_TRUE(vm.load(kitWith(3), logic::zemEditReaderPolicy()));
    logic::ZemEditDataSource& source = *vm.dataSource();
    const std::uint16_t points = source.model().peak.points_per_sample;
    ASSERT_GT(points, 0);
    ASSERT_EQ(source.model().peak.data.size(), 3u * 2u * points);
    const auto last = source.peaks(2);
    EXPECT_EQ(last.size(), 2u * points);
    // The span points into the model's own peak data, not at a copy. Row 2 starts after two full
    // rows, at 4 * points.
    EXPECT_EQ(last.data(), source.model().peak.data.data() + 2 * 2 * points);
    EXPECT_TRUE(source.peaks(3).empty());
    // The largest 32-bit index guards against wrap-around: a bound worked out as (row + 1) *
    // stride in 32 bits would come to 0 and let it through.
    EXPECT_TRUE(source.peaks(0xFFFFFFFFu).empty());
    // Three rows were asked for, but the statistics count only the one that was delivered.
    EXPECT_EQ(source.stats().peakBytes, 2u * points);
    EXPECT_EQ(source.stats().peakCalls, 1u);

    auto noPeaks = std::make_shared<fmt::Zem6Model>();
    // With zero points a row has no length, so the result is empty even though 64 bytes of data
    // are there.
    noPeaks->peak.points_per_sample = 0;
    noPeaks->peak.data.assign(64, 1);
    logic::LegacyModelDataSource legacy(noPeaks, "none");
    EXPECT_TRUE(legacy.peaks(0).empty());
    auto shortPeaks = std::make_shared<fmt::Zem6Model>();
    shortPeaks->peak.points_per_sample = 4;
    // Four points make a row of 8 values. Row 0 ends at 8 and fits in 15; row 1 would end at 16,
    // so it is refused whole rather than cut short.
    shortPeaks->peak.data.assign(15, 1);  // one byte short of two rows
    logic::LegacyModelDataSource cut(shortPeaks, "cut");
    EXPECT_EQ(cut.peaks(0).size(), 8u);
    EXPECT_TRUE(cut.peaks(1).empty());
    EXPECT_EQ(cut.stats().peakBytes, 8u);
}

TEST(ZemEditViewModel, ResetKeepsTheModelAndTheTexts)
{
    logic::ZemEditViewModel vm;
    ASSERT_TRUE(vm.load(kitWith(1), logic::zemEditReaderPolicy()));
    vm.heldSamples = {4};
    vm.heldPairs.push_back({});
    vm.savePath = "x.zem";
    vm.zemDisplayName = "Kept";
    vm.addedAudio[1] = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
    // Read after the held lists are filled, so the differences checked below come from reset()
    // alone: one step for each counter.
    const auto heldRevision = vm.heldRevision;
    const auto listRevision = vm.heldListRevision;
    vm.reset();
    EXPECT_EQ(vm.fileSource, nullptr);
    EXPECT_TRUE(vm.heldSamples.empty());
    EXPECT_TRUE(vm.heldPairs.empty());
    EXPECT_TRUE(vm.addedAudio.empty());
    EXPECT_EQ(vm.savePath, "");
    EXPECT_EQ(vm.heldRevision, heldRevision + 1);
    EXPECT_EQ(vm.heldListRevision, listRevision + 1);
    EXPECT_EQ(vm.zemDisplayName, "Kept");
    EXPECT_EQ(vm.loadState, 1);
    EXPECT_EQ(vm.model.samples.size(), 1u);
}

// ------------------------------------------------------------------- history

struct Counted : logic::ZemCmd {
    std::uint64_t bytes;
    // What apply() returns; when false, the command plays one that refuses and leaves the model
    // alone.
    bool applies;
    // Counter shared by a test's commands, raised once by each destructor, which shows when a
    // history lets go of them.
    int* destroyed;
    int applied = 0, reverted = 0;
    Counted(std::uint64_t b, bool a, int* d) : bytes(b), applies(a), destroyed(d) {}
    ~Counted() override { ++*destroyed; }
    // The content revision stands in for a real edit: a successful apply raises it by one and
    // revert lowers it by one, so its value tells how many commands are in effect.
    bool apply(logic::ZemEditViewModel& vm) override
    {
        ++applied;
        if (applies)
            ++vm.model.contentRevision;
        return applies;
    }
    bool revert(logic::ZemEditViewModel& vm) override
    {
        ++reverted;
        --vm.model.contentRevision;
        return true;
    }
    std::uint64_t footprint() const override { return bytes; }
    const char* name() const override { return "Counted"; }
};

// The footprints of the undo entries, oldest first, which lets a test tell by value which entries
// were trimmed.
std::vector<std::uint64_t> footprints(const logic::ZemEditHistory& h)
{
    std::vector<std::uint64_t> out;
    for (const auto& e : h.undoEntries())
        out.push_back(e.footprint);
    return out;
}

// Two limits drop entries from the old end: 60 entries and 16 MiB of footprints in total. The
// newest entry stays even when it is over the size limit by itself.
TEST(ZemEditHistory, Trims)
{
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> recorded;
        std::vector<std::uint64_t> kept;
    };
    std::vector<std::uint64_t> sixtyOne;
    // Footprints 1 to 61 are all different and total only 1891 bytes, so the entry limit alone
    // acts, and the missing 1 shows that the oldest went.
    for (std::uint64_t i = 1; i <= 61; ++i)
        sixtyOne.push_back(i);
    // Both limits are inclusive: 8 + 4 + 4 MiB stays whole, while one byte more drops the 8 and
    // leaves 8 MiB + 1. The last case adds two footprints of 2^64 - 1, whose sum does not fit in
    // 64 bits.
    const Case cases[] = {
        {"61 entries", sixtyOne, std::vector<std::uint64_t>(sixtyOne.begin() + 1, sixtyOne.end())},
        {"60 entries", std::vector<std::uint64_t>(sixtyOne.begin(), sixtyOne.begin() + 60),
         std::vector<std::uint64_t>(sixtyOne.begin(), sixtyOne.begin() + 60)},
        {"10 + 10 MiB", {10 * MiB, 10 * MiB}, {10 * MiB}},
        {"40 MiB alone", {40 * MiB}, {40 * MiB}},
        {"40 MiB, then one byte", {40 * MiB, 1}, {1}},
        {"exactly 16 MiB", {8 * MiB, 4 * MiB, 4 * MiB}, {8 * MiB, 4 * MiB, 4 * MiB}},
        {"16 MiB and one byte", {8 * MiB, 4 * MiB, 4 * MiB + 1}, {4 * MiB, 4 * MiB + 1}},
        {"huge footprints", {~0ull, ~0ull}, {~0ull}},
    };
    for (const Case& c : cases) {
        logic::ZemEditViewModel vm;
        logic::ZemEditModel& model = vm.model;
        int destroyed = 0;
        for (const std::uint64_t bytes : c.recorded) {
            // Held as a pointer to the base type because record() takes the caller's pointer by
            // reference and empties it once the command is accepted.
            std::unique_ptr<logic::ZemCmd> cmd = std::make_unique<Counted>(bytes, true, &destroyed);
            EXPECT_TRUE(model.history.record(cmd, vm)) << c.what;
            EXPECT_EQ(cmd, nullptr);
        }
        EXPECT_EQ(footprints(model.history), c.kept) << c.what;
        // Trimmed commands are destroyed straight away, not just hidden: 61 recorded and 60 kept
        // gives 1.
        EXPECT_EQ(destroyed, static_cast<int>(c.recorded.size() - c.kept.size())) << c.what;
        model.clear();
        EXPECT_TRUE(model.history.undoEntries().empty());
        EXPECT_EQ(destroyed, static_cast<int>(c.recorded.size())) << c.what;
    }
}

TEST(ZemEditHistory, RefusedAndEmptyCommandsChangeNothing)
{
    logic::ZemEditViewModel vm;
    vm.startNewKit();
    int destroyed = 0;
    ASSERT_TRUE(vm.execute(std::make_unique<Counted>(8, true, &destroyed)));
    const auto edits = vm.model.editCount;
    // A refused command still counts as an edit; the caller's copy is destroyed.
    EXPECT_FALSE(vm.execute(std::make_unique<Counted>(8, false, &destroyed)));
    EXPECT_EQ(vm.model.editCount, edits + 1);
    // Only the refused command is gone; the accepted one is still owned by the history.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(vm.model.history.undoEntries().size(), 1u);
    EXPECT_TRUE(vm.model.history.redoEntries().empty());
    // An empty pointer is turned down with false and adds no entry.
    std::unique_ptr<logic::ZemCmd> none;
    EXPECT_FALSE(vm.model.history.record(none, vm));
    EXPECT_EQ(vm.model.history.undoEntries().size(), 1u);
}

TEST(JuceZemHistorySink, EachCommandIsOneUndoStep)
{
    logic::ZemEditViewModel vm;
    vm.startNewKit();
    juce::UndoManager undo;
    ui::zemedit::JuceZemHistorySink sink(undo);
    // From here execute() hands its commands to the sink, and through it to the undo manager,
    // instead of the model's own history.
    vm.model.activeSink = &sink;
    int destroyed = 0;
    const auto revision = vm.model.contentRevision;
    ASSERT_TRUE(vm.execute(std::make_unique<Counted>(8, true, &destroyed)));
    ASSERT_TRUE(vm.execute(std::make_unique<Counted>(8, true, &destroyed)));
    EXPECT_EQ(vm.model.contentRevision, revision + 2);
    EXPECT_TRUE(vm.model.history.undoEntries().empty());  // the undo manager keeps them
    // The sink names the transaction after the command's name().
    EXPECT_EQ(undo.getUndoDescription(), "Counted");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(vm.model.contentRevision, revision + 1);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(vm.model.contentRevision, revision);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(vm.model.contentRevision, revision + 1);
    EXPECT_FALSE(vm.execute(std::make_unique<Counted>(8, false, &destroyed)));
    EXPECT_EQ(destroyed, 1);  // the refused command (the redo step stays until a step is added)
    // Kept in the open transaction: one step for both.
    sink.grouping = true;
    undo.beginNewTransaction("Both");
    ASSERT_TRUE(vm.execute(std::make_unique<Counted>(8, true, &destroyed)));
    ASSERT_TRUE(vm.execute(std::make_unique<Counted>(8, true, &destroyed)));
    EXPECT_EQ(undo.getUndoDescription(), "Both");
    ASSERT_TRUE(undo.undo());
    // One command was in effect before the group, which raised the revision to +3; a single undo
    // takes back both and returns it to +1.
    EXPECT_EQ(vm.model.contentRevision, revision + 1);
}

}  // namespace
}  // namespace kv6::test::zem
