// A document segment's job on the analysis runner over the fake host
// document, with a scripted pass: what the pass reads (the source range, at
// the session rate), and how failed reads and a refused pass end.
#include "processor/ara/AraSegmentJob.h"
#include "analysis/map/session/MapRuns.h"

#include <gtest/gtest.h>

#include "support/FakeAraDocument.h"

namespace ara = kv6::ara;

// Sends one job per row through prepareJobReaders and the runner, with a scripted pass that notes
// what it was given and where the loudest sample lies. The rows vary the source rate, the gating,
// failing reads and the pass's own answer. The result's ok and status are then checked, and for
// jobs that succeed also the length, start frame and click position.
TEST(AraSegmentJob, ThePassReadsTheRangeAtTheSessionRate)
{
    ara::AraDocumentController6 controller;
    kv6::test::FakeAraDocument doc{controller};
    ara::AraJobRunner runner(&controller);
    const struct {
        const char* name;
        double sourceRate;
        bool gated, failReads, passes;
        // Status tells the failures apart: 3 when the reads fail, even though the scripted pass
        // returns true, and 2 when the pass itself returns false.
        int ok, status;
        bool converted;
    } rows[] = {
        {"same rate", 48000.0, false, false, true, 1, 0, false},
        {"within 1e-9 of the session rate", 48000.0 * (1.0 + 1e-10), false, false, true, 1, 0, false},
        {"44.1 kHz", 44100.0, false, false, true, 1, 0, true},
        {"gated, read in whole", 48000.0, true, false, true, 1, 0, false},
        {"gated, every read fails", 48000.0, true, true, true, 0, 3, false},
        {"ungated, every read fails", 48000.0, false, true, true, 0, 3, false},
        {"the pass gives up", 48000.0, false, false, false, 0, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the click at 50000 falls inside the job's range [40000, 90000), so the peak the
        // pass finds cannot be the one at 1000.
        auto& source = doc.addClickSource(row.name, row.sourceRate, 2, 96000, {1000, 50000});
        kv6::araside::AraSegmentJob job;
        job.srcStart = 40000;
        job.srcEnd = 90000;
        // An arbitrary timeline position, unrelated to the source range; it must reach the pass
        // unchanged as settings.startFrame.
        job.pieceStart = 123456;
        job.sessionRate = 48000.0;
        ASSERT_TRUE(ara::prepareJobReaders(job, source.model.get(), nullptr));
        std::vector<bool> told;
        if (row.gated) {
            job.cancelFlag = std::make_shared<std::atomic<bool>>(false);
            job.readingCallback = [&told](bool holding) { told.push_back(holding); };
        }
        // A count so large that no read of this job gets through.
        source.host.failNext.store(row.failReads ? 1 << 30 : 0);
        std::int64_t length = -1, startFrame = -1, clickAt = -1;
        job.analysis = [&](kv6::map::PcmSource& pcm, int, const kv6::map::LaneScanSettings& settings, std::int64_t,
                           std::int64_t, const std::atomic<bool>*, kv6::finishing::AnalysisRunResult&,
                           const std::function<void(double)>& progress) {
            length = pcm.length();
            startFrame = settings.startFrame;
            std::vector<float> samples(static_cast<std::size_t>(length));
            pcm.read(0, 0, length, samples.data());
            const auto peak = std::max_element(samples.begin(), samples.end());
            // Stays at -1 when nothing rises above 0.5, so silence is not mistaken for a click at
            // frame 0.
            clickAt = *peak > 0.5f ? peak - samples.begin() : -1;
            progress(1.0);
            return row.passes;
        };
        ara::AraAnalysisJob6::Result r;
        runner.runJob(job, r);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(job.converted, row.converted);
        if (row.gated) {
            // The callback hears true and then false exactly once each, also in the row where the
            // reads fail, so the hold is given back on failure too.
            EXPECT_EQ(told, (std::vector<bool>{true, false}));
        }
        if (row.ok == 1) {
            EXPECT_NE(dynamic_cast<kv6::araside::AraSegmentJob::Output*>(r.output.get()), nullptr);
            EXPECT_EQ(startFrame, 123456);
            // The click at source frame 50000, 10000 into the range, at the session rate.
            const double expected = 10000.0 * 48000.0 / row.sourceRate;
            // At 44.1 kHz the click is expected at 10000 * 48000 / 44100, about 10884.4, and the
            // length at about 54421.8. The one-frame tolerance takes up the rounding.
            EXPECT_NEAR(static_cast<double>(clickAt), expected, 1.0);
            EXPECT_NEAR(static_cast<double>(length), 50000.0 * 48000.0 / row.sourceRate, 1.0);
        }
    }
}

// The job meters its pass: the frames it analysed against the busy time, as
// the throughput table takes them (kind 1, the session rate's key).
TEST(AraSegmentJob, ThePassIsMeteredForTheThroughputTable)
{
    ara::AraDocumentController6 controller;
    kv6::test::FakeAraDocument doc{controller};
    ara::AraJobRunner runner(&controller);
    auto& source = doc.addClickSource("metered", 48000.0, 1, 96000, {1000});
    kv6::araside::AraSegmentJob job;
    job.srcStart = 0;
    job.srcEnd = 48000;
    job.sessionRate = 48000.0;
    ASSERT_TRUE(ara::prepareJobReaders(job, source.model.get(), nullptr));
    // The pass reads no samples, yet 48000 frames are counted below: the meter goes by the job's
    // range, not by what was read.
    job.analysis = [](kv6::map::PcmSource&, int, const kv6::map::LaneScanSettings&, std::int64_t, std::int64_t,
                      const std::atomic<bool>*, kv6::finishing::AnalysisRunResult&,
                      const std::function<void(double)>&) { return true; };
    job.work = std::make_shared<kv6::map::finish::Fwk6>();
    double clock = 10.0;
    // Makes the busy time independent of the machine: two successive readings, such as 10.5 and
    // 11.0, differ by exactly 0.5.
    job.work->clock = [&clock] { return clock += 0.5; };  // each reading half a second later
    ara::AraAnalysisJob6::Result r;
    runner.runJob(job, r);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(job.work->done[0].load(), 48000);
    EXPECT_DOUBLE_EQ(job.work->busy[0], 0.5);
    // The throughput table outlives a single test, so it is emptied before use and again at the
    // end.
    kv6::map::clearThroughput();
    kv6::map::recordThroughput(1, 48000, *job.work);
    ASSERT_TRUE(kv6::map::lookupThroughput(1, 0, 48000).has_value());
    // 48000 frames in 0.5 busy seconds give 96000 frames per second.
    EXPECT_DOUBLE_EQ(*kv6::map::lookupThroughput(1, 0, 48000), 96000.0);
    kv6::map::clearThroughput();
}
