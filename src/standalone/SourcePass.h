#pragma once
// The whole-source analysis pass as the processor's other rooms ask for it:
// the standalone kit pass over a lane's stem and the map finishing job over
// the loaded file. Both name a first frame and a frame limit, and both want
// the run's hits and store in their own result records.
#include "analysis/map/passes/AnalysisRuns.h"
#include "audio/finish/MapFinishing.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kv6::standalone {

// Another source seen no further than `frames` frames: reads past them give
// zeros, as reads past a source's end do. Does not own the inner source.
// One reader at a time; any thread.
class LimitedPcmSource final : public map::PcmSource {
public:
    // frames is clamped to 0..inner.length(). Wait-free.
    LimitedPcmSource(map::PcmSource& inner, std::int64_t frames) noexcept;

    std::int64_t length() const override { return frames_; }
    int channels() const override { return inner_.channels(); }
    void read(int channel, std::int64_t start, std::int64_t count, float* dst) override;

private:
    map::PcmSource& inner_;
    std::int64_t frames_;
};

// The frames a pass from `start` over at most `frameLimit` frames of a source
// of `length` frames covers: [max(start, 0), that plus the limit) cut to the
// source, never ending before it starts. Any thread, wait-free.
map::FrameSpan sourcePassSpan(std::int64_t length, std::int64_t start, std::int64_t frameLimit) noexcept;

// One lane's full run (not hit-list-only, the 64 MiB budget) from frame
// `start` (the settings' first frame) over at most `frameLimit` frames of the
// source from there (none for a limit below 1); see map::runAnalysisPass. A
// lane outside 0..5 runs nothing and comes back cancelled.
// Any worker; reads only the source, the settings and the flag; allocates.
bool runSourcePass(map::PcmSource& source, int lane, const map::StandaloneSnapshot& settings, std::int64_t start,
                   std::int64_t frameLimit, const std::atomic<bool>* cancel, ara::AnalysisRunResult& result,
                   const std::function<void(double)>& progress);

// A run's hits, its store (now shared) and its cancelled flag, moved out of
// the run. Any thread; no lock.
finishing::AnalysisRunResult finishingResultOf(ara::AnalysisRunResult&& run);

}  // namespace kv6::standalone
