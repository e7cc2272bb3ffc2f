/*
 * Shifts and shortens reads so that a sample appears to begin and end at its playback bounds. The
 * factory `over` checks the bounds once and wraps the base only if some row has a usable cut.
 * Afterwards read and frames both go through region(), so the reported length and the accepted
 * range agree.
 */
#include "audio/sources/SampleRegionReader.h"

#include <algorithm>

namespace kv6::stream {

std::shared_ptr<TailReader> SampleRegionReader::over(std::shared_ptr<TailReader> base, const fmt::Zem6Model& model)
{
    // Unwrapped first, because the bounds are positions in the uncut sample and must be compared
    // with its full length.
    if (auto* regions = dynamic_cast<SampleRegionReader*>(base.get()))
        base = regions->base_;
    if (base == nullptr)
        return base;
    std::vector<Region> cut(model.samples.size());
    bool any = false;
    for (std::size_t i = 0; i < model.samples.size(); ++i) {
        const fmt::SmplEntry& row = model.samples[i];
        if (!row.playback_start && !row.playback_end)
            continue;
        const std::uint64_t frames = base->frames(static_cast<std::uint32_t>(i));
        const std::uint64_t start = row.playback_start.value_or(0);
        const std::uint64_t end = row.playback_end.value_or(frames);
        // Requiring start < end also keeps end - start from wrapping. Bounds that span the whole
        // sample count as no cut.
        if (start >= end || end > frames || (start == 0 && end == frames))
            continue;
        cut[i] = {start, end - start};
        any = true;
    }
    if (!any)
        return base;
    return std::shared_ptr<TailReader>(new SampleRegionReader(std::move(base), std::move(cut)));
}

TailReader& SampleRegionReader::baseOf(TailReader& reader)
{
    if (auto* regions = dynamic_cast<SampleRegionReader*>(&reader))
        return *regions->base_;
    return reader;
}

std::uint64_t SampleRegionReader::startOf(TailReader& reader, std::uint32_t sample)
{
    if (auto* regions = dynamic_cast<SampleRegionReader*>(&reader))
        return regions->region(sample).start;
    return 0;
}

SampleRegionReader::Region SampleRegionReader::region(std::uint32_t sample) const
{
    // A stored cut has start < end, so length 0 can only mean an uncut row.
    if (sample < regions_.size() && regions_[sample].length != 0)
        return regions_[sample];
    return {0, base_->frames(sample)};
}

std::uint64_t SampleRegionReader::frames(std::uint32_t sample) const { return region(sample).length; }

TailReadResult SampleRegionReader::read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                        float* const* channels, int channelCount)
{
    const Region r = region(sample);
    if (frame >= r.length)
        return TailReadResult::outOfRange();
    // The base has audio past the cut, so the count is limited here. For region {1000, 500}, a
    // read at 400 for 256 becomes 100 frames from base frame 1400.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, r.length - frame));
    return base_->read(sample, r.start + frame, n, channels, channelCount);
}

}  // namespace kv6::stream
