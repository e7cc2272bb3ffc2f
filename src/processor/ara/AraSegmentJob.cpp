/*
 * Analyses one planned segment: its source range is read through a block cache, resampled if the
 * rates differ, and handed to one of two analysis callbacks. fillSegmentJob puts the planned
 * ranges into the job, and analyse then works from them together with the job's reader, rates and
 * settings. The outcome says whether the pass succeeded and whether reading was cut short.
 */
#include "processor/ara/AraSegmentJob.h"

#include "analysis/map/signal/PcmSources.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kv6::araside {

namespace {

// Rounds to a whole rate of at least 1, so 44100.4 gives 44100 and an unset rate of 0 gives 1.
std::int64_t clampedRate(double rate)
{
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(rate)), 1, 2147483647);
}

}  // namespace

ara::AraAnalysisJob6::Outcome AraSegmentJob::analyse(ara::AraJobRun& run, Result& result)
{
    Outcome outcome;
    converted = false;
    if ((!analysis && !passAnalysis) || reader == nullptr)
        return outcome;
    const std::int64_t len = srcEnd - srcStart;
    const std::int64_t cached = run.fits ? len : 262144;
    // Rounds up to whole blocks: with a chunk of 65536, 262144 frames take 4. When the range fits,
    // this holds all of it, so the blocks loaded first are still there for the pass.
    const auto blocks = static_cast<int>(std::max<std::int64_t>(2, (cached + run.chunk - 1) / run.chunk));
    juce::AudioFormatReader* source = reader.get();
    // Cache positions count from 0 at srcStart, so the read callback adds this offset.
    const std::int64_t first = srcStart;
    bool stopped = false;
    map::ChunkedReadSource cache(
        len, run.channels, run.chunk, blocks,
        [source, first](float* const* channels, int count, std::int64_t start, std::int64_t frames) {
            return source->read(channels, count, first + start, static_cast<int>(frames));
        },
        [&run, &stopped](std::int64_t) {
            const bool go = run.continueCheck();
            // Latches a refusal, so one that came in the middle of the pass still shows in the
            // outcome. The callback holds references to run and stopped, which must outlive the
            // cache.
            stopped = stopped || !go;
            return go;
        },
        [&run](bool ok, std::int64_t frames) { run.afterLoad(ok, frames); });
    if (run.fits) {
        // The whole range while the host's audio is held, block by block in order.
        float sample = 0.0f;
        for (std::int64_t at = 0; at < len && !cache.failed() && !cache.refused() && !run.stopFlag.load(); at += run.chunk)
            cache.read(0, at, 1, &sample);
        // Runs before the stop check, so the host's audio is let go on the failure path too.
        run.letGo();
        if (cache.failed() || cache.refused() || run.stopFlag.load()) {
            outcome.cacheStopped = true;
            return outcome;
        }
    }
    map::LaneScanSettings copy = settings;
    copy.startFrame = pieceStart;
    auto output = std::make_shared<Output>();
    const auto progressOf = [&run](double f) { run.progress(f); };
    // A relative test: 44100 against 44100.00001 counts as equal, 44100 against 48000 does not. A
    // source rate of 0 goes to the conversion branch.
    const bool sameRate = sourceSampleRate > 0.0 && std::abs(sourceSampleRate / sessionRate - 1.0) < 1e-9;
    const auto pass = [&](map::PcmSource& pcm, std::int64_t frames) {
        if (passAnalysis)
            return passAnalysis(pcm, lane, copy, &run.stopFlag, output->run, progressOf);
        return analysis(pcm, lane, copy, 0, frames, &run.stopFlag, output->body, progressOf);
    };
    // The work record meters the pass: its frames against its busy time.
    if (work != nullptr)
        work->lastClock[0] = work->now();
    std::int64_t analysed = len;
    if (sameRate) {
        outcome.passed = pass(cache, len);
    } else {
        map::AnalysisRateSource rated(&cache, clampedRate(sourceSampleRate), clampedRate(sessionRate));
        converted = true;
        // After conversion the pass is limited by run.total, since len counts frames at the
        // source's rate.
        analysed = run.total;
        outcome.passed = pass(rated, run.total);
    }
    if (work != nullptr && outcome.passed)
        work->report(0, analysed, work->now());
    outcome.cacheStopped = stopped || cache.refused() || cache.failed();
    // Handed over even when the pass returned false, so outcome.passed has to be looked at before
    // the output is used.
    result.output = std::move(output);
    return outcome;
}

void fillSegmentJob(AraSegmentJob& job, const ara::AraPlanSegment& g) noexcept
{
    job.lane = g.lane;
    job.srcStart = g.srcStart;
    job.srcEnd = g.srcEnd;
    job.pieceStart = g.pieceStart;
    job.gapBefore = g.gapBefore;
    job.firstInTimeline = g.firstInTimeline ? 1 : 0;
    job.prevSourceIndex = g.prevSourceIndex;
    job.prevSrcStart = g.prevSrcStart;
    job.prevSrcEnd = g.prevSrcEnd;
    job.prevRatio = g.prevRatio;
}

}  // namespace kv6::araside
