/*
 * Runs one lane's analysis over a bounded stretch of a source and repacks the result for the
 * finishing code. sourcePassSpan turns a start and a limit into a span; its end becomes the length
 * of the LimitedPcmSource wrapped around the source, while its start travels in a copy of the
 * settings. Frame numbers therefore stay those of the original source, since the wrapper cuts only
 * the tail.
 */
#include "standalone/SourcePass.h"

#include <algorithm>
#include <limits>

namespace kv6::standalone {

LimitedPcmSource::LimitedPcmSource(map::PcmSource& inner, std::int64_t frames) noexcept
    : inner_(inner), frames_(std::clamp<std::int64_t>(frames, 0, inner.length()))
{
}

void LimitedPcmSource::read(int channel, std::int64_t start, std::int64_t count, float* dst)
{
    if (count <= 0 || dst == nullptr)
        return;
    // Only the part before the limit comes from the inner source.
    const std::int64_t inside = std::clamp<std::int64_t>(frames_ - start, 0, count);
    // A read wholly past the limit skips the inner source. With frames_ 100, start 90 and count
    // 20, 10 frames are read and 10 zeroed.
    if (inside > 0)
        inner_.read(channel, start, inside, dst);
    std::fill(dst + inside, dst + count, 0.0f);
}

map::FrameSpan sourcePassSpan(std::int64_t length, std::int64_t start, std::int64_t frameLimit) noexcept
{
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t limit = std::max<std::int64_t>(frameLimit, 0);
    // Compared by subtraction because first + limit could overflow for a huge limit.
    const std::int64_t reach = limit > std::numeric_limits<std::int64_t>::max() - first ? std::numeric_limits<std::int64_t>::max()
                                                                                         : first + limit;
    // Length 1000, start 900 and limit 500 give {900, 1000}; start 1200 gives the empty {1200,
    // 1200}.
    return {first, std::max(first, std::min(reach, length))};
}

bool runSourcePass(map::PcmSource& source, int lane, const map::StandaloneSnapshot& settings, std::int64_t start,
                   std::int64_t frameLimit, const std::atomic<bool>* cancel, ara::AnalysisRunResult& result,
                   const std::function<void(double)>& progress)
{
    if (lane < 0 || lane >= map::kLaneCount) {
        result.cancelled = true;
        return false;
    }
    const map::FrameSpan span = sourcePassSpan(source.length(), start, frameLimit);
    LimitedPcmSource limited(source, span.end);
    map::StandaloneSnapshot copy = settings;
    copy.startFrame = span.start;
    const std::function<void(double)>* report = progress ? &progress : nullptr;
    return map::runAnalysisPass(limited, static_cast<std::uint8_t>(lane), copy, false,
                                map::kStandaloneRunBudget, cancel, result, report);
}

finishing::AnalysisRunResult finishingResultOf(ara::AnalysisRunResult&& run)
{
    finishing::AnalysisRunResult out;
    out.hits = std::move(run.output.hits);
    out.profiles = std::shared_ptr<const map::ProfileStore>(std::move(run.profiles));
    out.cancelled = run.cancelled;
    return out;
}

}  // namespace kv6::standalone
