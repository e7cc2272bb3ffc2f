// AUTO-SORT's measure, its worker against a real kit file, and the overlay's side: the
// background run after an edit, the sort, cancelling, failures and the measure cache.
#include "../OverlayFixture.h"
#include "../commands/CommandKits.h"

#include "format/FlacPayload.h"
#include "format/Reader.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/hits/HitSort.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::test::zem {
namespace {

using logic::HitStrength;
using logic::measureAttackStrength;

// Wraps the measure for a whole signal or a part of it. Both bounds left at 0 mean the whole
// signal. The size handed on counts floats, not frames, so a stereo vector of 680 values is 340
// frames. The null last argument means the measure cannot be cancelled.
HitStrength measure(const std::vector<float>& x, std::uint32_t channels, double rate, std::uint64_t start = 0,
                    std::uint64_t end = 0)
{
    HitStrength h;
    measureAttackStrength(h, x.data(), x.size(), channels, start, end, rate, nullptr);
    return h;
}

TEST(AttackStrength, TheMeasure)
{
    // 100 quiet frames, then 5 ms at 0.5: the onset is where the hit reaches 1% of its
    // loudest millisecond, and the windows divide by their full length.
    std::vector<float> x(100, 0.001f);
    // At 48 kHz the 240 loud frames last 5 ms, shorter than even the 10 ms window. That makes the
    // divisor visible: the hit's energy is 240 * 0.25 = 60, and dividing by 240 instead of the
    // window's length would give all three windows the same level.
    x.resize(100 + 240, 0.5f);
    const HitStrength h = measure(x, 1, 48000.0);
    EXPECT_TRUE(h.measured);
    EXPECT_TRUE(h.valid);
    EXPECT_FALSE(h.failed);
    EXPECT_EQ(h.onsetFrame, 100u);
    // The windows hold 480, 1200 and 2400 frames, so 60 / 480 = 0.125 gives -9.03 dB, 0.05 gives
    // -13.01 dB and 0.025 gives -16.02 dB.
    EXPECT_NEAR(h.peak10Db, 10.0 * std::log10(240 * 0.25 / 480), 1e-9);
    EXPECT_NEAR(h.peak25Db, 10.0 * std::log10(240 * 0.25 / 1200), 1e-9);
    EXPECT_NEAR(h.peak50Db, 10.0 * std::log10(240 * 0.25 / 2400), 1e-9);
    // The 25 ms window weighs double: (2 * -13.01 - 9.03 - 16.02) / 4 is about -12.77 dB.
    EXPECT_NEAR(h.strengthDb, (2 * h.peak25Db + h.peak10Db + h.peak50Db) / 4, 1e-12);
    // The same signal on both channels of a stereo sample measures the same.
    std::vector<float> stereo;
    for (const float v : x)
        stereo.insert(stereo.end(), {v, v});
    // The channels' power has to be averaged; adding it up would put the stereo copy 3 dB higher.
    EXPECT_DOUBLE_EQ(measure(stereo, 2, 48000.0).strengthDb, h.strengthDb);

    struct Invalid {
        const char* what;
        std::vector<float> x;
        std::uint32_t channels;
        double rate;
        std::uint64_t start, end;
    };
    // The bounds are in frames and x has 340 of them, so an end of 1000 lies outside. Each row
    // breaks one condition and keeps the rest valid, which ties a failure to its cause.
    const Invalid invalid[] = {
        {"silence", std::vector<float>(480, 0.0f), 1, 48000.0, 0, 0},
        {"999 Hz", x, 1, 999.0, 0, 0},
        {"800 kHz", x, 1, 800000.0, 0, 0},
        {"an odd count for two channels", std::vector<float>(481, 0.5f), 2, 48000.0, 0, 0},
        {"bounds the wrong way", x, 1, 48000.0, 200, 100},
        {"bounds past the end", x, 1, 48000.0, 0, 1000},
        {"a NaN", std::vector<float>(480, std::nanf("")), 1, 48000.0, 0, 0},
    };
    for (const Invalid& c : invalid) {
        const HitStrength m = measure(c.x, c.channels, c.rate, c.start, c.end);
        // Input that cannot be rated still counts as measured: the measure reached a verdict, and
        // only valid says whether the strength can be used. A cancelled measure reached none, so
        // measured stays false there.
        EXPECT_TRUE(m.measured) << c.what;
        EXPECT_FALSE(m.valid) << c.what;
        EXPECT_FALSE(logic::isUsable(m)) << c.what;
    }
    // Cancelled: failed, not measured.
    const std::function<bool()> yes = [] { return true; };
    HitStrength c;
    measureAttackStrength(c, x.data(), x.size(), 1, 0, 0, 48000.0, &yes);
    EXPECT_TRUE(c.failed);
    EXPECT_FALSE(c.measured);
}

// Feeds hand-made proposals to the sort, without any measuring, and checks which samples move and
// that each sort can be undone in one go.
TEST(AttackStrength, AutoSortMovesTheProposalsAsOneStep)
{
    cmdkit::Kit k(6);
    auto& m = k.m();
    // Proposals: 100 and 101 (one family through 101's link) and 102 move to the last
    // group; 103 is proposed where it is.
    const auto propose = [&](std::uint64_t uid, std::int64_t group, std::uint64_t family) {
        // The group in a proposal is a position in bandOrder, while a sample stores a bandId.
        // Hence size - 1 for the last group below, and bandPosition to turn 103's bandId into its
        // position.
        logic::GroupingResult r;
        r.group = group;
        r.moved = true;
        r.decided = true;
        m.predictions[uid] = r;
        m.pairLinks[uid] = family;
    };
    const std::int64_t last = static_cast<std::int64_t>(m.bandOrder.size()) - 1;
    propose(100, last, 100);
    propose(101, last, 100);
    propose(102, last, 102);
    propose(103, m.bandPosition(m.findSample(103)->bandId), 103);
    struct Case {
        bool oneFamily;
        std::vector<std::uint64_t> moved;
    };
    // Both cases use the same proposals, so the first sort and its undo must leave them in place.
    // The undo also puts the samples back where the second case expects them.
    for (const Case& c : {Case{true, {100, 101}}, Case{false, {100, 101, 102}}}) {
        logic::applyAutoSort(k.vm, c.oneFamily);
        for (const std::uint64_t uid : c.moved)
            EXPECT_EQ(m.findSample(uid)->bandId, m.bandOrder.back()) << uid;
        if (c.oneFamily) {
            EXPECT_EQ(m.findSample(102)->bandId, m.bandOrder[2]) << "another family stays";
        }
        EXPECT_EQ(k.undo.getUndoDescription(), "Move samples");
        ASSERT_TRUE(k.undo.undo());
    }
    // Nothing to move: no step.
    m.predictions.clear();
    // The canUndo check covers the loop as well: had either sort left more than one step, the
    // single undo after it would not have emptied the history.
    logic::applyAutoSort(k.vm, false);
    EXPECT_FALSE(k.undo.canUndo());
}

// Runs the overlay's analysis under the test's control. The worker is a real thread, but its
// results reach the model only in pollHitAnalysis, which the tests call themselves.
class HitSort : public WidgetTest {
protected:
    std::vector<juce::MessageBoxOptions> notices;

    std::unique_ptr<TestOverlay> overlayOn(const std::string& kit)
    {
        ZemEditDeps d = depsFor(kit);
        // Notices are recorded and answered with 0 at once, so no message box waits for a user.
        // The callback holds this, so an overlay must not outlive its fixture; each test keeps its
        // overlay in a local.
        d.showNotice = [this](const juce::MessageBoxOptions& o, std::function<void(int)> done) {
            notices.push_back(o);
            done(0);
        };
        auto o = openOverlay(std::move(d));
        o->sortPollTick.stopTimer();  // the test runs the poll itself
        return o;
    }
    // One run to its end: started (or taken up), the worker waited for, then the poll.
    static void finishRun(TestOverlay& o)
    {
        // Joining first means the poll finds the run complete, with no waiting or retrying. The
        // joinable check is needed because joining a thread that is not running is an error.
        if (o.hitSortThread.joinable())
            o.hitSortThread.join();
        o.pollHitAnalysis();
    }
};

// Follows a sample through pending: an unmeasured sample is listed there, a poll starts a run for
// it, and the poll after the run stores the measure and takes it off the list.
TEST_F(HitSort, AnEditIsMeasuredInTheBackgroundFromTheKitFile)
{
    auto o = overlayOn(writeZemKit(spreadKit(4)));
    auto& m = o->viewModel.model;
    ASSERT_EQ(m.pending.size(), 4u) << "a kit never measured";
    o->pollHitAnalysis();  // the first poll starts a run
    ASSERT_NE(o->hitSortWork, nullptr);
    EXPECT_EQ(o->hitSortProgress, nullptr) << "no panel without a sort";
    finishRun(*o);
    EXPECT_EQ(o->hitSortWork, nullptr);
    EXPECT_TRUE(m.pending.empty());
    EXPECT_EQ(o->viewModel.strengthCache.size(), 4u);
    for (const auto& s : m.samples)
        EXPECT_TRUE(logic::isUsable(s.measure)) << s.uid;
    // Nothing changed since: the next poll starts nothing.
    o->pollHitAnalysis();
    EXPECT_EQ(o->hitSortWork, nullptr);

    // New bounds want a new measure; going back to the old bounds finds it in the cache.
    const std::uint64_t uid = m.samples[0].uid;
    const std::uint64_t frames = m.samples[0].frames;
    ASSERT_TRUE(logic::setSampleBounds(o->viewModel, uid, 4, frames));
    o->pollHitAnalysis();
    finishRun(*o);
    EXPECT_TRUE(m.pending.empty());
    ASSERT_TRUE(logic::setSampleBounds(o->viewModel, uid, 0, frames));
    // The edit lists the sample again even though its old measure is cached; the lookup happens in
    // the next poll, not in setSampleBounds.
    EXPECT_EQ(m.pending.count(uid), 1u);
    o->pollHitAnalysis();
    EXPECT_EQ(o->hitSortWork, nullptr) << "no run: the cache had it";
    EXPECT_TRUE(m.pending.empty());
}

TEST_F(HitSort, TheWorkerReadsFlacAndPackedPayloads)
{
    // The codec has to be registered before the kit is written, since two of its samples are
    // stored as FLAC.
    fmt::registerFlacCodec();
    KitSpec spec = spreadKit(4);
    for (std::size_t i = 0; i < spec.samples.size(); ++i) {
        spec.samples[i].frames = 4800;
        // Channels alternate 1, 2, 1, 2 while the first two samples are FLAC, so each payload kind
        // is read once in mono and once in stereo.
        spec.samples[i].channels = static_cast<std::uint32_t>(1 + i % 2);
        spec.samples[i].flac = i < 2;
    }
    const std::string kit = writeZemKit(spec);
    auto file = fmt::Zem6File::open(kit);
    ASSERT_TRUE(file.ok()) << file.message();
    int flac = 0;
    for (const auto& row : file->model.samples)
        flac += row.codec.value_or(0) != 0 ? 1 : 0;
    // Checks the kit itself first: if the writer had packed all four samples, the rest would pass
    // without reading any FLAC. A row without a codec counts as packed.
    ASSERT_EQ(flac, 2) << "two FLAC payloads beside two packed ones";
    auto o = overlayOn(kit);
    auto& m = o->viewModel.model;
    ASSERT_EQ(m.pending.size(), 4u);
    o->pollHitAnalysis();
    ASSERT_NE(o->hitSortWork, nullptr);
    finishRun(*o);
    EXPECT_TRUE(m.pending.empty());
    for (const auto& s : m.samples)
        EXPECT_TRUE(logic::isUsable(s.measure)) << s.uid;
}

// Calls runHitAnalysis directly on work items built by hand, so each case can alter one detail
// between the start of a run and the reading of the samples.
TEST_F(HitSort, TheWorkerRefusesSamplesWhoseSourceChanged)
{
    const std::string kit = writeZemKit(spreadKit(3));
    auto o = overlayOn(kit);
    const auto& m = o->viewModel.model;
    const logic::FileStamp stamp = logic::stampOf(kit);
    const auto itemOf = [&](const logic::Sample& s) {
        logic::HitSortItem item;
        item.uid = s.uid;
        item.frameCount = s.frames;
        item.trimEnd = s.playEnd;
        item.channelCount = static_cast<std::int32_t>(s.channels);
        item.sampleRate = static_cast<std::int32_t>(s.rate);
        // The item's index counts from 1, the model's kitPosition from 0.
        item.smplIndex = s.kitPosition + 1;
        item.contentHash = s.contentHash;
        item.hashValid = s.hasContentHash;
        return item;
    };
    struct Case {
        const char* what;
        std::function<void(logic::HitSortWork&)> change;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"as it was", [](logic::HitSortWork&) {}, {"", "", ""}},
        {"the file changed after the start", [](logic::HitSortWork& w) { w.kitMtimeNs -= 1; },
         std::vector<std::string>(3, "Sample source changed or is unavailable")},
        {"a sample the file no longer has", [](logic::HitSortWork& w) { w.items[1].uid = 999; },
         {"", "Sample identity changed; reopen the ZEM before sorting", ""}},
        {"another hash", [](logic::HitSortWork& w) { w.items[2].contentHash[0] ^= 1; },
         {"", "", "Sample identity changed; reopen the ZEM before sorting"}},
        {"audio the editor holds, with the file gone",
         [](logic::HitSortWork& w) {
             // An item that carries its own audio does not need the kit file, so the first is
             // measured while the other two fail.
             w.kitPath = "/nonexistent/kit.zem";
             auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
             pcm->audio.assign(w.items[0].frameCount, 0.25f);
             pcm->channels = 1;
             pcm->rate = w.items[0].sampleRate;
             w.items[0].audio = pcm;
         },
         {"", "Sample source changed or is unavailable", "Sample source changed or is unavailable"}},
        {"audio that does not fit its row",
         [](logic::HitSortWork& w) {
             auto pcm = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
             // Seven values cannot fill the row's frame count. The rate matches, so the length is
             // what gets refused, and the items read from the file are unaffected.
             pcm->audio.assign(7, 0.25f);
             pcm->rate = w.items[0].sampleRate;
             w.items[0].audio = pcm;
         },
         {"Sample audio does not match its metadata", "", ""}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because both the change and the run write into it.
        auto work = std::make_shared<logic::HitSortWork>();
        work->kitPath = kit;
        work->kitSize = stamp.size;
        work->kitMtimeNs = stamp.mtimeNs;
        for (const auto& s : m.samples)
            work->items.push_back(itemOf(s));
        c.change(*work);
        logic::runHitAnalysis(work);
        EXPECT_TRUE(work->done.load()) << c.what;
        // Refused items count as finished too, so the count reaches the number of items whatever
        // their outcome.
        EXPECT_EQ(work->finished.load(), 3u) << c.what;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(work->items[i].error, c.errors[i]) << c.what << " " << i;
            EXPECT_EQ(work->items[i].strength.measured, c.errors[i].empty()) << c.what << " " << i;
        }
    }
    // Cancelled before the start: every item keeps its initial measure.
    auto work = std::make_shared<logic::HitSortWork>();
    work->kitPath = kit;
    for (const auto& s : m.samples)
        work->items.push_back(itemOf(s));
    // Done must still be set, as it marks the end of a run even when nothing was measured. The
    // items do not become failed either, unlike a measure cancelled halfway.
    work->cancel.store(true);
    logic::runHitAnalysis(work);
    EXPECT_TRUE(work->done.load());
    for (const auto& item : work->items)
        EXPECT_EQ(item.strength, HitStrength{});
}

TEST_F(HitSort, AutoSortWaitsBehindThePanelAndSortsOnce)
{
    auto o = overlayOn(writeZemKit(spreadKit(8)));
    o->doAutoSort();
    ASSERT_NE(o->hitSortWork, nullptr);
    ASSERT_NE(o->hitSortProgress, nullptr);
    EXPECT_EQ(o->hitSortProgress->getWidth(), 380);
    EXPECT_EQ(o->hitSortProgress->getHeight(), 132);
    auto* panel = o->hitSortProgress.get();
    o->doAutoSort();  // a second click while it runs
    EXPECT_EQ(o->hitSortProgress.get(), panel) << "one panel";
    finishRun(*o);
    EXPECT_EQ(o->hitSortProgress, nullptr);
    EXPECT_TRUE(o->viewModel.model.pending.empty());
    // The sort ran at most once: one step or none, never two.
    int steps = 0;
    // Undoes the moves to count them. The description check stops the loop at a step of another
    // kind, and zero is allowed because the samples may already be in the right groups.
    while (o->history.canUndo() && o->history.getUndoDescription() == "Move samples") {
        ASSERT_TRUE(o->history.undo());
        ++steps;
    }
    EXPECT_LE(steps, 1);
    EXPECT_TRUE(notices.empty());
    // Everything measured now: a sort at once, no run and no panel.
    o->doAutoSort();
    EXPECT_EQ(o->hitSortWork, nullptr);
    EXPECT_EQ(o->hitSortProgress, nullptr);
}

TEST_F(HitSort, CancelDropsTheRunsResults)
{
    auto o = overlayOn(writeZemKit(spreadKit(4)));
    o->doAutoSort();
    ASSERT_NE(o->hitSortProgress, nullptr);
    // The worker may have measured everything before this click. The result is the same, since
    // results are applied in the poll and a cancelled run's are dropped there.
    o->hitSortProgress->cancelButton.onClick();  // the click, without a message loop
    EXPECT_FALSE(o->hitSortProgress->cancelButton.isEnabled());
    EXPECT_EQ(o->hitSortProgress->cancelButton.getButtonText(), "Canceling");
    finishRun(*o);
    EXPECT_EQ(o->hitSortProgress, nullptr);
    // Samples still pending would normally make the next poll start a run, so the cancel has to
    // hold that back; otherwise the work would restart at once.
    EXPECT_EQ(o->viewModel.model.pending.size(), 4u) << "nothing applied";
    EXPECT_FALSE(o->history.canUndo()) << "nothing moved";
    o->pollHitAnalysis();
    EXPECT_EQ(o->hitSortWork, nullptr) << "no new run until the next edit";
}

TEST_F(HitSort, AFailedSampleStopsTheSortAndSaysHowMany)
{
    auto o = overlayOn(writeZemKit(spreadKit(4)));
    auto& m = o->viewModel.model;
    // A sample whose row no longer fits its audio cannot be measured.
    m.samples[2].frames += 1;
    // The end moves along with the frame count, so the row agrees with itself and differs only
    // from the audio in the file.
    m.samples[2].playEnd = m.samples[2].frames;
    o->doAutoSort();
    finishRun(*o);
    // The failed sample stays pending while the other three keep their measures. The sort needs
    // all of them, so one failure is enough to move nothing.
    EXPECT_EQ(m.pending.size(), 1u) << "the other strengths are applied";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].getTitle(), "Auto Sort");
    EXPECT_EQ(notices[0].getMessage(), "Could not analyze 1 sample. No samples were moved. (Error 422)");
    EXPECT_FALSE(o->history.canUndo()) << "no sample moved";
}

}  // namespace
}  // namespace kv6::test::zem
