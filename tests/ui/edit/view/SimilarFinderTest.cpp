// "Keep similar" and "Remove similar" on the edit page over a backend with scripted
// feature answers: the scan's slices and budgets, its refusals and notices, the one
// undo step it records and its undo and redo, the progress box's layout and paint,
// and the alternative-window pick and anchor rule of the scan job.
#include "WidgetTest.h"
#include "support/TableProcessor.h"
#include "ui/edit/SuppressingBackend.h"
#include "ui/edit/logic/SimilarRefusal.h"
#include "ui/edit/view/EditView.h"
#include "ui/viz/K6VizService.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kv6::test {

namespace similar_finder_test {

namespace edit = ui::edit;
namespace logic = ui::edit::logic;
using logic::kFeatureWidth;

// The scriptable backend with feature records: each hit frame answers its script in
// turn (the last answer repeats; no script: 0) and, when it answers 2, its record.
class FeatureBackend : public SuppressingBackend {
public:
    // Keyed by frame alone, with no lane, so a hit that moves to another lane goes on with its
    // script. Answer 0 means no record can be made, 1 not ready yet, 2 a record was written.
    std::map<std::int64_t, std::vector<int>> scripts;
    std::map<std::int64_t, std::vector<float>> records;
    std::map<std::int64_t, std::size_t> asked;
    std::vector<edit::HitKey> requests;
    std::map<std::int64_t, std::int64_t> featureStarts;
    // Stands for the state of the analysis. Tests raise it between slices, or between a step and
    // its undo, to make earlier results stale.
    std::uint64_t stampValue = 7;
    bool hearing = false;

    std::int32_t hitFeatures(const edit::HitKey& key, float* out, std::size_t capacity) override
    {
        // Logged before the script lookup, so asks that end in 0 or 1 count as well. The
        // twelve-per-step test relies on this, since its extra hits never become ready.
        requests.push_back(key);
        const auto it = scripts.find(key.frame);
        if (it == scripts.end() || it->second.empty())
            return 0;
        std::size_t& n = asked[key.frame];
        // With the script {1, 2} the first ask gives 1, the second 2, and later asks stay at 2
        // because the index is clamped to the last entry. The empty script was ruled out above, so
        // the subtraction cannot wrap.
        const int answer = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        if (answer == 2) {
            // A script that answers 2 needs a record for the same frame; at() throws when a test
            // forgets it, instead of handing out zeros.
            const auto& r = records.at(key.frame);
            std::copy_n(r.begin(), std::min(capacity, r.size()), out);
        }
        return answer;
    }
    std::int64_t hitFeatureStart(const edit::HitKey& key) override
    {
        const auto it = featureStarts.find(key.frame);
        return it != featureStarts.end() ? it->second : -1;
    }
    std::uint64_t analysisStamp() override { return stampValue; }
    bool hearingFlag() override { return hearing; }
};

// A record: one spectrum bin, the embedding (e0, e1), confident snare or "other".
std::vector<float> featureRecord(std::size_t bin, float e0, float e1, bool other)
{
    std::vector<float> r(kFeatureWidth, 0.0f);
    r[bin] = 1.0f;
    r[logic::kEmbeddingColumn] = e0;
    r[logic::kEmbeddingColumn + 1] = e1;
    r[logic::kProfileColumn] = 1.0f;
    // Each choice spreads a total of 1 over seven classes: 0.85 + 6 × 0.025 for "other" (index 6),
    // or 0.9 + 6 × 0.1 / 6 for snare (index 1).
    for (std::size_t k = 0; k < logic::kClassCount; ++k)
        r[logic::kClassColumn + k] = other ? (k == 6 ? 0.85f : 0.025f) : (k == 1 ? 0.9f : 0.1f / 6.0f);
    return r;
}

std::vector<float> quietPrototypes()
{
    std::vector<float> p(logic::kClassCount * logic::kEmbeddingWidth, 0.0f);
    // One row per class, each with a single 1 at embedding column 89 + k. The records fill just
    // embedding columns 0 and 1, so their product with a prototype is zero and the prototypes
    // favour no class.
    for (std::size_t k = 0; k < logic::kClassCount; ++k)
        p[k * logic::kEmbeddingWidth + 89 + k] = 1.0f;
    return p;
}

// Fixture with a real edit page and model over the fake backend, a JUCE undo history and a
// hand-driven clock. The page gets raw pointers to the backend, sink and prototypes, so these must
// outlive it; TearDown drops the page first.
class SimilarFinder : public WidgetTest {
public:
    TableProcessor processor;
    FeatureBackend fake;
    std::unique_ptr<edit::EditView> page;
    juce::UndoManager history{30000, 30};
    std::unique_ptr<edit::JuceHistorySink> sink;
    // The page and the jobs built in the tests are given data() of this vector, so it must not be
    // resized or replaced while one of them is alive.
    std::vector<float> prototypes = quietPrototypes();
    std::vector<std::string> logLines;
    double now = 0.0;
    double tick = 5.0;  // the fake clock advances this much per reading
    // Five snare hits S and four "other" hits G on the snare lane (lane 1).
    std::vector<std::int64_t> snares, others;

    void SetUp() override
    {
        WidgetTest::SetUp();
        page = std::make_unique<edit::EditView>(processor.state);
        sink = std::make_unique<edit::JuceHistorySink>(history);
        model().historySink = sink.get();
        model().attachBackend(&fake);
        model().appendLogLine = [this](const std::string& l) { logLines.push_back(l); };
        // Reading the clock is what moves it: the first reading is 5, the next 10. How many steps
        // fit in a slice therefore depends on the number of readings and not on real time, which
        // makes slices repeatable.
        page->clockMs = [this] { return now += tick; };
        page->similarPrototypes = prototypes.data();
        page->setBounds(0, 0, 1480, 804);
        // Mode 1 is the view outside the kit view, and mode 0 is the kit view. Several notices and
        // the handling of a moved reference differ between the two.
        model().setViewMode(1);
        // Makes (0.85, e1) a unit vector, e1 being about 0.527, so a G hit's embedding has a
        // cosine of 0.85 with the snare embedding (1, 0).
        const float e1 = std::sqrt(1.0f - 0.85f * 0.85f);
        for (int i = 0; i < 9; ++i) {
            // Frames run from 10000 to 170000 in steps of 20000. S gets 10000, 50000, 90000,
            // 130000 and 170000; G gets the four between them. Both lists end up in ascending
            // order, which the comparisons with removedFrames() need.
            const std::int64_t frame = 10000 + 20000 * i;
            const bool other = i % 2 == 1 && i < 8;  // frames 1, 3, 5, 7 are G
            fake.insertHit(1, frame, 0.5f, 100, 0, 0.5f, 0);
            fake.scripts[frame] = {2};
            // Each hit has a spectrum bin of its own, S on even bins 10 to 18 and G on odd bins 41
            // to 47. No two spectra overlap, so the grouping has to come from the embedding and
            // class columns.
            fake.records[frame] = other ? featureRecord(40 + static_cast<std::size_t>(i), 0.85f, e1, true)
                                        : featureRecord(10 + static_cast<std::size_t>(i), 1.0f, 0.0f, false);
            (other ? others : snares).push_back(frame);
        }
    }
    void TearDown() override
    {
        // The page goes while the backend, sink and prototypes it points at still exist. The
        // refusal test also depends on this, because it replaces the backend right after calling
        // TearDown by hand.
        page.reset();
        WidgetTest::TearDown();
    }
    edit::EditViewModel& model() { return page->model; }
    void select(std::int64_t frame) { model().selection = edit::HitKey{1, frame}; }
    // Frame-tick slices until the scan ends.
    int runScan()
    {
        // The cap turns a scan that never ends into a failed expectation in the caller instead of
        // a hung test run. A finished scan is recognised by the page having released its job.
        int slices = 0;
        while (page->similarScan != nullptr && slices < 100000) {
            page->advanceSimilarScan();
            ++slices;
        }
        return slices;
    }
    // Frames of the kind-6 events on lane 1, which are the removals. They are sorted because the
    // event log keeps its own order, while the expected lists ascend by frame.
    std::vector<std::int64_t> removedFrames() const
    {
        std::vector<std::int64_t> out;
        for (const auto& e : fake.eventsOn(1, 6))
            out.push_back(e.frame);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> linesWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : logLines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    int undoSteps() const { return history.getUndoDescriptions().size(); }
};

TEST_F(SimilarFinder, KeepSimilarRemovesTheUnlikeHitsAsOneStepThatUndoesAndRedoesUnderTheSameIds)
{
    select(snares[0]);
    page->beginSimilarScan(true);
    ASSERT_NE(page->similarScanProgress, nullptr);
    EXPECT_EQ(page->similarScanProgress->title, "Keeping similar");
    EXPECT_EQ(page->similarScanProgress->detail, juce::String::fromUTF8("Snare \xE2\x80\x94 9 hits"));
    // The 420 by 150 box is centred on the 1480 by 804 page: (1480 - 420) / 2 = 530 and (804 -
    // 150) / 2 = 327.
    EXPECT_EQ(page->similarScanProgress->getBounds(), juce::Rectangle<int>(530, 327, 420, 150));
    EXPECT_EQ(page->similarScanProgress->cancelButton.getTooltip(), "Stop, and remove nothing");
    runScan();
    EXPECT_EQ(page->similarScanProgress, nullptr);  // a scan that ends in a command shows no notice
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Keep similar");
    EXPECT_EQ(removedFrames(), others);
    // The fields are hits on the lane, hits with a record, hits like the reference, and hits
    // without a record. The third is the like set and not the number removed: it reads 5 here
    // although four hits go.
    EXPECT_EQ(linesWith("D 0x0840"), (std::vector<std::string>{"D 0x0840 9 9 5 0"}));
    std::vector<std::uint32_t> ids;
    for (const auto& e : fake.eventsOn(1, 6))
        ids.push_back(e.id);

    // Moves the selection away from the reference first. Otherwise the check after the undo would
    // pass even if the undo did not restore the selection.
    model().selection = edit::HitKey{1, snares[3]};
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(removedFrames().empty());
    ASSERT_TRUE(model().selection.has_value());
    EXPECT_EQ(model().selection->frame, snares[0]);  // the selection when the step ran

    ASSERT_TRUE(history.redo());
    EXPECT_EQ(removedFrames(), others);
    std::vector<std::uint32_t> again;
    for (const auto& e : fake.eventsOn(1, 6))
        again.push_back(e.id);
    // Redo has to bring back the same events under their first ids, in the same order, and not log
    // new ones that merely remove the same frames.
    EXPECT_EQ(again, ids);
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(SimilarFinder, OnTheFrameServiceTheTickDrivesTheScan)
{
    ui::viz::K6VizService service;
    page->setFrameService(&service);
    select(snares[0]);
    page->beginSimilarScan(true);
    ASSERT_NE(page->similarScan, nullptr);
    // With a frame service attached, the page's own timer must stay off, or the scan would be
    // advanced from two places.
    EXPECT_TRUE(page->similarTicker == nullptr || !page->similarTicker->isTimerRunning());
    for (int i = 0; i < 100000 && page->similarScan != nullptr; ++i)
        page->tick(i * 0.033);
    EXPECT_EQ(page->similarScan, nullptr);
    EXPECT_EQ(history.getUndoDescription(), "Keep similar");
    EXPECT_EQ(removedFrames(), others);
    // The service is a local that dies at the end of this body, while the page lives on until
    // TearDown, so the page has to let go of it here.
    page->setFrameService(nullptr);
}

TEST_F(SimilarFinder, RemoveSimilarRemovesTheLikeHitsTheReferenceIncluded)
{
    // The reference sits in the middle of the lane, so a result that skips it, or that stops at
    // it, would show up as a gap in the removed frames.
    select(snares[2]);
    page->beginSimilarScan(false);
    EXPECT_EQ(page->similarScanProgress->title, "Removing similar");
    runScan();
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Remove similar");
    EXPECT_EQ(removedFrames(), snares);
    EXPECT_EQ(linesWith("D 0x0841"), (std::vector<std::string>{"D 0x0841 9 9 5 0"}));
}

TEST_F(SimilarFinder, FeaturesArrivingOutOfOrderGiveTheSameDecision)
{
    // The first hits keep answering "not ready" for a while: their rows arrive last.
    fake.scripts[snares[0]] = {1, 1, 1, 2};
    fake.scripts[others[0]] = {1, 1, 2};
    fake.scripts[snares[1]] = {1, 2};
    select(snares[0]);
    page->beginSimilarScan(true);
    auto& job = *page->similarScan;
    // Drives the job directly, without the page's clock, and stops at the moment the last record
    // is in and the rows are still in order of arrival.
    while (!job.queue.empty())
        ASSERT_TRUE(job.step());
    // Proves that the scripts really produced a disorder; without it the sorted check below could
    // pass for nothing.
    ASSERT_FALSE(std::is_sorted(job.rowCandidate.begin(), job.rowCandidate.end()));
    // The reference needs four asks, more than any other hit, so its row comes in ninth, at index
    // 8. Sorting must carry this index along to row 0, or the classifier would compare everything
    // with the wrong hit.
    EXPECT_EQ(job.referenceRow, 8);
    job.step();  // the rows go back into candidate order before the classifier sees them
    EXPECT_TRUE(std::is_sorted(job.rowCandidate.begin(), job.rowCandidate.end()));
    EXPECT_EQ(job.referenceRow, 0);
    const auto& rows = job.classifier.matrix();
    ASSERT_EQ(rows.size(), 9 * kFeatureWidth);
    // Row 1 must hold the record of candidate 1, the hit at frame 30000. This shows that the
    // feature rows moved together with their candidate numbers.
    EXPECT_EQ(std::vector<float>(rows.begin() + kFeatureWidth, rows.begin() + 2 * kFeatureWidth), fake.records[others[0]]);
    runScan();
    EXPECT_EQ(removedFrames(), others);
    // The scripts call for 4 + 3 + 2 asks for the three late hits and one for each of the other
    // six, 15 in all.
    EXPECT_GT(fake.requests.size(), 9u);
}

TEST_F(SimilarFinder, KeepSimilarNeverRemovesHitsWithoutFeatures)
{
    // Two more hits on the lane whose records cannot be made.
    fake.insertHit(1, 190000, 0.5f, 100, 0, 0.5f, 0);
    fake.insertHit(1, 210000, 0.5f, 100, 0, 0.5f, 0);
    fake.scripts[190000] = {0};
    // Not ready at first and then impossible: the hit has to leave the waiting queue on the 0, or
    // the scan would never finish.
    fake.scripts[210000] = {1, 0};
    select(snares[0]);
    page->beginSimilarScan(true);
    runScan();
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(removedFrames(), others);
    // Eleven hits on the lane, nine with a record, five like the reference, two without a record.
    // Keep leaves those two in place, since nothing shows that they are unlike.
    EXPECT_EQ(linesWith("D 0x0840"), (std::vector<std::string>{"D 0x0840 11 9 5 2"}));
}

TEST_F(SimilarFinder, StopLeavesTheHitsAndTheHistoryAlone)
{
    select(snares[0]);
    page->beginSimilarScan(true);
    page->advanceSimilarScan();
    ASSERT_NE(page->similarScan, nullptr);
    page->similarScanProgress->cancelButton.onClick();
    EXPECT_EQ(page->similarScan, nullptr);
    EXPECT_EQ(page->similarScanProgress, nullptr);
    EXPECT_EQ(undoSteps(), 0);
    // Asks for events of every kind on the lane, so a stopped scan may not leave any other edit
    // behind either.
    EXPECT_TRUE(fake.eventsOn(1).empty());
}

TEST_F(SimilarFinder, RefusalsShowTheirNoticeLogTheirLineAndChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void(SimilarFinder&)> arrange;
        int reason;
        // The whole expected log line. After the code and a leading 1 come the reason, the hits on
        // the lane, the records read and the hits without a record. Reasons 1 and 2 stop before
        // anything is gathered, hence their zeros.
        const char* line;
    };
    const Case cases[] = {
        {"no selection", [](SimilarFinder& t) { t.model().selection.reset(); }, 1, "D 0x0842 1 1 0 0 0"},
        {"the selected hit is removed",
         [](SimilarFinder& t) {
             t.select(t.snares[1]);
             t.fake.logEvent(6, 1, t.snares[1], 0, 0).resolvedFrame = t.snares[1];
         },
         2, "D 0x0842 1 2 0 0 0"},
        {"the reference was not heard",
         [](SimilarFinder& t) {
             t.select(t.snares[1]);
             t.fake.scripts[t.snares[1]] = {0};
         },
         3, "D 0x0842 1 3 9 8 1"},
        {"no class prototypes installed",
         [](SimilarFinder& t) {
             t.select(t.snares[1]);
             t.page->similarPrototypes = nullptr;
         },
         3, "D 0x0842 1 3 9 9 0"},
        {"a record that is not finite",
         [](SimilarFinder& t) {
             t.select(t.snares[1]);
             // One bad value in a hit other than the reference is enough to refuse the whole
             // classification. The hit is not quietly left out: the line still counts nine records
             // read and none without.
             t.fake.records[t.others[2]][600] = std::numeric_limits<float>::quiet_NaN();
         },
         3, "D 0x0842 1 3 9 9 0"},
        {"the analysis changed during the scan",
         [](SimilarFinder& t) {
             t.select(t.snares[1]);
             // A slice makes three steps with this clock, so four "not ready" answers keep this
             // hit waiting beyond the first slice. The scan is then still running when the stamp
             // changes, with eight records read.
             t.fake.scripts[t.snares[3]] = {1, 1, 1, 1, 2};
         },
         4, "D 0x0842 1 4 9 8 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh page and backend. The page has to go before the backend is
        // replaced, and both frame lists must be emptied because SetUp appends to them.
        TearDown();
        fake = FeatureBackend();
        snares.clear();
        others.clear();
        logLines.clear();
        SetUp();
        // Runs after SetUp, which would otherwise overwrite the scripts, records and prototypes
        // that a case changes.
        c.arrange(*this);
        page->beginSimilarScan(true);
        if (c.reason == 4) {
            page->advanceSimilarScan();
            // The change comes between two slices, so the scan starts on one stamp and finds
            // another when it goes on.
            ++fake.stampValue;
        }
        runScan();
        ASSERT_NE(page->similarScanProgress, nullptr);
        const auto& box = *page->similarScanProgress;
        EXPECT_EQ(box.getName(), "Similar notice");
        EXPECT_TRUE(box.messageOnly);
        EXPECT_EQ(box.title, juce::String(logic::similarrefusal::title(c.reason)));
        EXPECT_EQ(box.detail, juce::String(logic::similarrefusal::message(c.reason)));
        EXPECT_EQ(box.cancelButton.getButtonText(), "OK");
        EXPECT_EQ(box.getBounds(), juce::Rectangle<int>(530, 327, 420, 150));
        EXPECT_EQ(model().lastSimilarRefusal, c.reason);
        // The count is 1 in each round because SetUp builds a new page, and with it a new model.
        EXPECT_EQ(model().similarRefusals, 1u);
        EXPECT_EQ(linesWith("D 0x0842"), (std::vector<std::string>{c.line}));
        EXPECT_EQ(undoSteps(), 0);
        // Case 2 arranges a removal of its own, so a kind-6 event is expected there before the
        // scan even starts.
        EXPECT_TRUE(fake.eventsOn(1, 6).empty() || c.reason == 2);
        page->similarScanProgress->cancelButton.onClick();
        EXPECT_EQ(page->similarScanProgress, nullptr);
    }
    const char* titles[] = {"Select a hit first", "This hit is removed", "Kolvaren hasn't heard this hit yet",
                            "The hits changed"};
    const char* messages[] = {"Click the hit to compare, then try again.", "Select a hit that plays, then try again.",
                              "Play past it once, then try again.", "Nothing was changed. Try again."};
    // The loop above compares the box with the text functions themselves. These literals pin the
    // wording, so a changed text fails here.
    for (int r = 1; r <= 4; ++r) {
        EXPECT_STREQ(logic::similarrefusal::title(r), titles[r - 1]);
        EXPECT_STREQ(logic::similarrefusal::message(r), messages[r - 1]);
    }
}

TEST_F(SimilarFinder, AFailedClassifierSetUpRecordsNoStepForEitherRequest)
{
    // Again a hit other than the reference. Were a refused classifier read as "nothing is
    // similar", keep would go on to remove hits, so both requests must end without a step.
    fake.records[others[0]][3] = std::numeric_limits<float>::infinity();
    for (bool keep : {true, false}) {
        select(snares[0]);
        page->beginSimilarScan(keep);
        runScan();
        EXPECT_EQ(undoSteps(), 0);
        EXPECT_TRUE(fake.eventsOn(1).empty());
        EXPECT_EQ(model().lastSimilarRefusal, 3);
        // Dismisses the notice, so the second round starts with no box on the page.
        page->stopSimilarScan();
    }
    EXPECT_EQ(linesWith("Similar hits: the classifier refused").size(), 2u);
}

TEST_F(SimilarFinder, InTheKitViewAnUnheardReferenceNeedsTheHearingFlagForItsNotice)
{
    model().setViewMode(0);
    fake.scripts[snares[0]] = {0};
    select(snares[0]);
    page->beginSimilarScan(true);
    runScan();
    // In the kit view, with the hearing flag off, an unheard reference ends the scan silently: no
    // box, no count and no step. Setting the flag below makes the same hit give notice 3.
    EXPECT_EQ(page->similarScanProgress, nullptr);
    EXPECT_EQ(model().similarRefusals, 0u);
    EXPECT_EQ(undoSteps(), 0);

    fake.hearing = true;
    page->beginSimilarScan(true);
    runScan();
    ASSERT_NE(page->similarScanProgress, nullptr);
    EXPECT_EQ(model().lastSimilarRefusal, 3);
}

TEST_F(SimilarFinder, StartingWhileAScanRunsDoesNothingAndANewStartReplacesANotice)
{
    model().selection.reset();
    page->beginSimilarScan(true);
    const auto* notice = page->similarScanProgress.get();
    ASSERT_NE(notice, nullptr);
    select(snares[0]);
    page->beginSimilarScan(false);
    ASSERT_NE(page->similarScan, nullptr);
    EXPECT_FALSE(page->similarScanProgress->messageOnly);
    const auto* job = page->similarScan.get();
    // The second start asks for keep while a remove scan is running. The job must stay the same
    // object and similarKeep must stay false, or the running scan would end in the opposite
    // command.
    page->beginSimilarScan(true);
    EXPECT_EQ(page->similarScan.get(), job);
    EXPECT_FALSE(page->similarKeep);
}

TEST_F(SimilarFinder, OneStepAsksForAtMostTwelveRecordsAndASliceEndsAfterTwelveMilliseconds)
{
    for (int i = 0; i < 40; ++i) {
        const std::int64_t frame = 500000 + 1000 * i;
        fake.insertHit(1, frame, 0.5f, 100, 0, 0.5f, 0);
        fake.scripts[frame] = {1};
    }
    select(snares[0]);
    page->beginSimilarScan(true);
    auto& job = *page->similarScan;
    // The nine fixture hits plus forty that never become ready.
    EXPECT_EQ(job.candidates.size(), 49u);
    ASSERT_TRUE(job.step());
    EXPECT_EQ(fake.requests.size(), 12u);

    // The clock moves 5 ms per reading: the slice starts, steps at +5 and +10, stops
    // after the step that ends at +15.
    fake.requests.clear();
    tick = 5.0;
    page->advanceSimilarScan();
    // Three steps of twelve asks each.
    EXPECT_EQ(fake.requests.size(), 36u);

    // Hits that stay "not ready" keep the box where it is: no repaint for no change.
    const auto updates = page->similarBoxUpdates;
    const double before = page->similarShownProgress;
    page->advanceSimilarScan();
    page->advanceSimilarScan();
    EXPECT_EQ(page->similarBoxUpdates, updates);
    EXPECT_DOUBLE_EQ(page->similarShownProgress, before);
    // Reading records fills the first 0.7 of the bar. Nine of 49 hits are in, so progress is 0.7 ×
    // 9 / 49, about 0.1286, and the percent shown is rounded down to 12.
    EXPECT_NEAR(before, 0.7 * 9.0 / 49.0, 1e-9);
    EXPECT_EQ(page->similarScanProgress->percent, static_cast<int>(std::floor(0.7 * 9.0 / 49.0 * 100.0)));
}

TEST_F(SimilarFinder, ASliceOutOfTimeEndsItsClassifierStepAfterOnePartAndDecidesTheSame)
{
    // Three hundred more snare-like hits: a plain classifier step is then thousands of
    // fresh distances, far more than one part of a step.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < 300; ++i) {
        const std::int64_t frame = 300000 + 2000 * i;
        fake.insertHit(1, frame, 0.5f, 100, 0, 0.5f, 0);
        fake.scripts[frame] = {2};
        auto r = featureRecord(10 + static_cast<std::size_t>(i % 4), 1.0f, 0.0f, false);
        // Noise of up to 0.3 on every third bin sets the records apart, although they share just
        // four main bins and one embedding.
        for (std::size_t k = 0; k < logic::kSpectrumWidth; k += 3)
            r[k] += 0.3f * noise(rng);
        fake.records[frame] = std::move(r);
    }
    select(snares[0]);
    // The first pass's fresh distances per call, while that pass runs.
    const auto mostFirstPassDistances = [](edit::SimilarScanJob& job, const std::function<bool()>& call) {
        // Repeats the call until it reports no more work and returns the largest growth in
        // distances within one call. Calls that begin or end outside stage 1 are left out, because
        // they mix in work of another stage.
        std::uint64_t most = 0;
        for (;;) {
            const bool before = job.classifier.stage() == 1;
            const std::uint64_t from = job.classifier.first.distanceCount();
            const bool more = call();
            if (before && job.classifier.stage() == 1)
                most = std::max(most, job.classifier.first.distanceCount() - from);
            if (!more)
                return most;
        }
    };

    edit::SimilarScanJob plain(model(), *model().selection, prototypes.data());
    ASSERT_TRUE(plain.ok());
    // A condition for the test to mean anything: an undivided step must do more than two parts'
    // worth of distances, or the limit checked for the sliced job would hold without any slicing.
    EXPECT_GT(mostFirstPassDistances(plain, [&] { return plain.step(); }), 2 * edit::SimilarScanJob::kSlicePart);
    const auto expected = plain.finish();

    // Every reading of this clock is past the slice's end.
    double t = 0.0;
    // Each reading is 13 ms after the last, beyond the 12 ms slice, so every check inside a slice
    // finds the time used up and the step has to stop after one part.
    const std::function<double()> late = [&t] { return t += 13.0; };
    edit::SimilarScanJob sliced(model(), *model().selection, prototypes.data());
    ASSERT_TRUE(sliced.ok());
    EXPECT_LE(mostFirstPassDistances(sliced, [&] { return sliced.runSlice(late); }), edit::SimilarScanJob::kSlicePart);
    const auto result = sliced.finish();

    EXPECT_EQ(result.similar.size(), expected.similar.size());
    EXPECT_TRUE(result.similar == expected.similar);
    EXPECT_EQ(result.info.analysed, 309u);
    EXPECT_EQ(result.info.workCount, expected.info.workCount);
    // Guards the comparison above: two results that held nothing but the reference would be equal
    // without proving that slicing keeps the decision.
    EXPECT_GT(expected.similar.size(), 1u);
}

TEST_F(SimilarFinder, OutsideTheKitViewAReferenceMovedToAnotherFlaggedLaneIsFollowed)
{
    select(snares[0]);
    page->beginSimilarScan(true);
    page->advanceSimilarScan();  // the first twelve records are in
    ASSERT_NE(page->similarScan, nullptr);
    // The whole lane moves to the tom lane in place: same times, same onsets.
    auto& hits = fake.banks[0].hits;
    // The list is copied to lane 3 before lane 1 is emptied, so the selected key {1, 10000} no
    // longer names a hit while the same hit exists on another lane.
    hits[3].hits = hits[1].hits;
    hits[1].hits.clear();
    runScan();
    ASSERT_EQ(undoSteps(), 1);
    std::vector<std::int64_t> onToms;
    for (const auto& e : fake.eventsOn(3, 6))
        onToms.push_back(e.frame);
    // The removals must be logged on lane 3, where the hits now are, and not on the lane the scan
    // started from.
    EXPECT_EQ(onToms, others);

    // In the kit view the same move ends the scan with notice 4.
    ASSERT_TRUE(history.undo());
    hits[1].hits = hits[3].hits;
    hits[3].hits.clear();
    model().setViewMode(0);
    model().attachBackend(&fake);
    select(snares[0]);
    page->beginSimilarScan(true);
    page->advanceSimilarScan();
    hits[3].hits = hits[1].hits;
    hits[1].hits.clear();
    runScan();
    EXPECT_EQ(model().lastSimilarRefusal, 4);
}

TEST_F(SimilarFinder, AStaleUndoOrRedoKeepsTheHistoryChangesNothingAndLogsOneLine)
{
    select(snares[0]);
    page->beginSimilarScan(true);
    runScan();
    ASSERT_EQ(undoSteps(), 1);
    ++fake.stampValue;  // the analysis behind the map changed
    // JUCE clears its whole history when an action's undo reports failure. The stale command
    // therefore has to report success while changing nothing, so that the steps around it survive.
    EXPECT_TRUE(history.undo());
    EXPECT_EQ(removedFrames(), others);
    EXPECT_TRUE(history.canRedo());
    EXPECT_EQ(linesWith("Undo of \"Keep similar\"").size(), 1u);
    EXPECT_TRUE(history.redo());
    // The stale undo left the removals in place, so a redo that ran for real would log them a
    // second time.
    EXPECT_EQ(removedFrames(), others);
    EXPECT_TRUE(history.canUndo());
    EXPECT_EQ(linesWith("Redo of \"Keep similar\"").size(), 1u);
}

TEST_F(SimilarFinder, ACommandWithoutPrecomputedKeysRunsTheScanItself)
{
    auto command = std::make_unique<edit::cmds::ApplySimilarCmd>(edit::HitKey{1, snares[0]}, true);
    command->prototypes = prototypes.data();
    // run() takes the command by reference as a pointer to the base type, hence the move into a
    // separate variable.
    std::unique_ptr<edit::EditCmdBase> step = std::move(command);
    model().run(step, true, "Keep similar");
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(removedFrames(), others);

    // Without prototypes the classification is refused, and nothing is recorded.
    ASSERT_TRUE(history.undo());
    // Empties the history, so the count of 0 below speaks for the refused command alone.
    history.clearUndoHistory();
    auto refused = std::make_unique<edit::cmds::ApplySimilarCmd>(edit::HitKey{1, snares[0]}, true);
    std::unique_ptr<edit::EditCmdBase> none = std::move(refused);
    model().run(none, true, "Keep similar");
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_TRUE(removedFrames().empty());
}

// --- the job's own rules ---------------------------------------------------------------------

TEST(SimilarScanRules, TheAlternativeWindowIsTakenByRoomOtherAndLaneThresholds)
{
    // Block k reads "other" 0.2 and snare 0.7, its first embedding value k + 1.
    const auto base = [](float current) {
        std::vector<float> r(kFeatureWidth, 0.0f);
        r[logic::kOtherColumn] = current;
        for (std::size_t k = 0; k < 4; ++k) {
            float* b = &r[logic::kAlternateColumn + logic::kAlternateStride * k];
            // Tags the block: after a pick, the record's first embedding value tells which block
            // was copied, and 0 means none was.
            b[0] = static_cast<float>(k + 1);
            b[logic::kEmbeddingWidth + 1] = 0.7f;
            // The four blocks read "other" as 0.2, 0.14, 0.08 and 0.02. Once block 0 is taken the
            // next one must be below 0.2 - 0.15 = 0.05, so block 1 fails however much room there
            // is.
            b[logic::kEmbeddingWidth + 6] = 0.2f - 0.06f * static_cast<float>(k);
        }
        return r;
    };
    struct Case {
        const char* what;
        // The distance that limits the room for a later window. Read against the case names, room
        // is the gap less 1764 here: 2292 gives 528, one too few for block 0, and 2293 gives 529.
        std::int64_t gap;
        std::uint32_t rate;
        float current;
        float taken;  // the embedding's first value after the pick; 0 none
    };
    const Case cases[] = {
        {"room 528: nothing", 2292, 44100, 0.5f, 0.0f},
        {"room 529: block 0", 2293, 44100, 0.5f, 1.0f},
        {"room 1057: still block 0", 2821, 44100, 0.5f, 1.0f},
        {"room 1058: block 1 (other 0.14 < 0.2 - 0.15? no: kept 0)", 2822, 44100, 0.5f, 1.0f},
        {"the gap is read at 44.1 kHz", 4586, 88200, 0.5f, 1.0f},
        {"no rate: nothing", 2293, 0, 0.5f, 0.0f},
        {"other 0.4 is tried", 2293, 44100, 0.4f, 1.0f},
        {"other 0.39 is not", 2293, 44100, 0.39f, 0.0f},
        {"a block not below current - 0.15 is not taken", 2293, 44100, 0.34f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = base(c.current);
        edit::SimilarScanJob::pickAlternateWindow(r.data(), c.gap, c.rate);
        EXPECT_FLOAT_EQ(r[logic::kEmbeddingColumn], c.taken);
    }
    // A chain: block 0 (other 0.2) taken from 0.5; block 1 (0.14) is not below 0.05; block
    // 2 (0.02 here) is; block 3 needs room above 2116 (gap 4234).
    auto chain = base(0.5f);
    // Puts block 2 just under the 0.05 that is needed once block 0 has been taken, so the search
    // must go on past the rejected block 1.
    chain[logic::kAlternateColumn + 2 * logic::kAlternateStride + logic::kEmbeddingWidth + 6] = 0.04f;
    edit::SimilarScanJob::pickAlternateWindow(chain.data(), 4233, 44100);
    EXPECT_FLOAT_EQ(chain[logic::kEmbeddingColumn], 3.0f);
    // The pick replaces the "other" value along with the embedding, and the next block is measured
    // against this new value.
    EXPECT_FLOAT_EQ(chain[logic::kOtherColumn], 0.04f);
    auto lane = base(0.5f);
    lane[logic::kAlternateColumn + logic::kEmbeddingWidth + 1] = 0.6f;  // block 0's lane max 0.6
    // This gap has room for block 0 alone. Its best lane value of 0.6 is too low although its
    // "other" value would qualify; 0.7 was enough in the cases above.
    edit::SimilarScanJob::pickAlternateWindow(lane.data(), 2293, 44100);
    EXPECT_FLOAT_EQ(lane[logic::kEmbeddingColumn], 0.0f);
    auto last = base(0.9f);
    last[logic::kAlternateColumn + logic::kEmbeddingWidth + 6] = 0.9f;  // block 0 not taken
    for (std::size_t k = 1; k < 3; ++k)
        last[logic::kAlternateColumn + k * logic::kAlternateStride + logic::kEmbeddingWidth + 6] = 0.9f;
    // Blocks 0 to 2 read 0.9, not below 0.9 - 0.15, so block 3 with 0.02 is the one that could be
    // taken, and the room alone decides.
    edit::SimilarScanJob::pickAlternateWindow(last.data(), 4233, 44100);
    EXPECT_FLOAT_EQ(last[logic::kEmbeddingColumn], 0.0f);  // room 2116: block 3 not tried
    // The record can be used again because the first call took nothing. One more sample of gap
    // lets block 3 in.
    edit::SimilarScanJob::pickAlternateWindow(last.data(), 4234, 44100);
    EXPECT_FLOAT_EQ(last[logic::kEmbeddingColumn], 4.0f);
}

TEST(SimilarScanRules, AnchorTimesFollowTheOnsetOffsetAndTheAnalysisStep)
{
    FeatureBackend b;
    b.decimation = 4;
    b.insertHit(2, 100000, 0.5f, 300, 0, 0.5f, 0);
    b.insertHit(2, 200000, 0.5f, 0xffffffffu, 0, 0.5f, 0);
    b.insertHit(2, 300000, 0.5f, 2400, 0, 0.5f, 0);
    b.featureStarts[200000] = 190000;
    const auto& map = b.hitMap();
    // The onset lies 300 analysis steps into a window whose reference point is 2303, and each step
    // is 4 frames: 100000 - 4 × 2003 = 91988.
    EXPECT_EQ(edit::hitAnchorTime(b, map, {2, 100000}), 100000 - 4 * (2303 - 300));
    // The offset 0xffffffff marks an unknown onset, so the start reported by the backend is used
    // instead.
    EXPECT_EQ(edit::hitAnchorTime(b, map, {2, 200000}), 190000);
    // Offset 2400 lies beyond 2303 and the backend has no start for this frame, so there is no
    // anchor and the result is -1.
    EXPECT_EQ(edit::hitAnchorTime(b, map, {2, 300000}), -1);
    EXPECT_EQ(edit::hitAnchorTime(b, map, {2, 100001}), -1);
    b.decimation = 0;
    // A step of 0 counts as 1, giving 100000 - 2003 = 97997. The same map is used again, so the
    // step has to be read from the backend at the time of the call.
    EXPECT_EQ(edit::hitAnchorTime(b, map, {2, 100000}), 100000 - (2303 - 300));
}

// --- the box ---------------------------------------------------------------------------------

TEST_F(SimilarFinder, TheBoxDrawsItsTrackFillAndPercentOnlyOutsideNoticeMode)
{
    edit::SimilarProgressBox box;
    box.setSize(420, 150);
    EXPECT_EQ(box.getName(), "Similar progress");
    EXPECT_EQ(box.getTitle(), "Progress");
    EXPECT_EQ(box.cancelButton.getButtonText(), "Cancel");
    EXPECT_EQ(box.cancelButton.getBounds(), juce::Rectangle<int>(302, 100, 96, 30));
    EXPECT_EQ(edit::SimilarProgressBox::fillWidth(0.5f), 157);
    // The full track is 314 pixels wide and the fill is cut to whole pixels: 0.314 of a pixel
    // draws nothing.
    EXPECT_EQ(edit::SimilarProgressBox::fillWidth(0.001f), 0);
    EXPECT_EQ(edit::SimilarProgressBox::fillWidth(1.0f), 314);
    box.cancelButton.onClick();  // no onCancel: nothing
    int cancels = 0;
    box.onCancel = [&cancels] { ++cancels; };
    box.cancelButton.onClick();
    EXPECT_EQ(cancels, 1);

    box.title = "Keeping similar";
    box.detail = "Snare";
    box.progress = 0.5f;
    // A value that cannot follow from the progress of 0.5, so finding "-5%" shows that the box
    // prints the percent it is given and does not work it out itself.
    box.percent = -5;
    auto shown = record(box);
    EXPECT_NE(shown.findText("-5%"), nullptr);
    EXPECT_NE(shown.findText("Keepingsimilar"), nullptr);
    const auto fills = shown.inColour(dark(ui::accent));
    // The accent colour must be found in progress mode first; otherwise its absence in notice mode
    // would prove nothing.
    ASSERT_FALSE(fills.empty());
    box.messageOnly = true;
    auto notice = record(box);
    EXPECT_EQ(notice.findText("-5%"), nullptr);
    EXPECT_TRUE(notice.inColour(dark(ui::accent)).empty());
    EXPECT_TRUE(notice.inColour(dark(ui::veil)).empty());
}

}  // namespace similar_finder_test

}  // namespace kv6::test
