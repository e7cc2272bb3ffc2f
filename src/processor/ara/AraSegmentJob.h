#pragma once
// The analysis of one document segment on the ARA analysis runner: the
// source range read through a block cache (in whole first when it fits),
// converted to the session rate when the source's differs, and analysed by
// the track map's pass.
#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "ara/AraJobRunner.h"
#include "audio/finish/MapFinishing.h"

#include <functional>

namespace kv6::araside {

class AraSegmentJob : public ara::AraAnalysisJob6 {
public:
    using Analysis = std::function<bool(map::PcmSource& source, int lane, const map::LaneScanSettings& settings,
                                        std::int64_t start, std::int64_t frameLimit, const std::atomic<bool>* stop,
                                        finishing::AnalysisRunResult& out, const std::function<void(double)>& progress)>;
    // The document pass's analysis keeps the whole run (curve, profiles) for its commit.
    using PassAnalysis = std::function<bool(map::PcmSource& source, int lane, const map::LaneScanSettings& settings,
                                            const std::atomic<bool>* stop, ara::AnalysisRunResult& out,
                                            const std::function<void(double)>& progress)>;
    // The result's output: body from analysis, run from passAnalysis.
    struct Output : Payload {
        finishing::AnalysisRunResult body;
        ara::AnalysisRunResult run;
    };

    // The runner's step: cache, conversion and pass. Runner thread; allocates.
    Outcome analyse(ara::AraJobRun& run, Result& result) override;

    map::LaneScanSettings settings;
    Analysis analysis;       // the processor's runAnalysisPass; tests script it
    PassAnalysis passAnalysis;  // used instead of analysis when set
    bool converted = false;  // the pass read through a rate conversion
    // The pass's frames and busy time for the throughput table; null: not metered.
    std::shared_ptr<map::finish::Fwk6> work;
};

// Copies the planned segment's fields (lane, ranges, lead-in, previous piece)
// into the job. Message thread.
void fillSegmentJob(AraSegmentJob& job, const ara::AraPlanSegment& segment) noexcept;

}  // namespace kv6::araside
