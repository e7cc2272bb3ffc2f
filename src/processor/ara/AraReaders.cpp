// The instance's reads of the document: its own reader table, the playback
// renderer's missing readers, and the editor's timeline reads.
#include "processor/ara/AraInstance.h"
#include "processor/block/BlockEntry.h"
#include "processor/ara/AraTimeline.h"
#include "processor/core/EngineCore.h"

#include <cmath>
#include <unordered_set>
#include <cstring>
#include <limits>

namespace kv6::araside {

namespace {

// The distinct sources of the regions, in region order.
std::vector<const ara::AraAudioSource6*> sourcesOf(const std::vector<const ara::AraPlaybackRegion6*>& regions)
{
    std::vector<const ara::AraAudioSource6*> out;
    for (const ara::AraPlaybackRegion6* region : regions) {
        // Null regions and regions without a source are skipped, so callers may pass both.
        const ara::AraAudioSource6* source = region != nullptr ? region->source() : nullptr;
        // The first occurrence sets the order: regions on sources A, B, A give A, B.
        if (source != nullptr && std::find(out.begin(), out.end(), source) == out.end())
            out.push_back(source);
    }
    return out;
}

}  // namespace

// Two independent parts: with role 2 it rebuilds the room's own reader table for the editor
// renderer's regions, and with whatever role it fills in readers the playback renderer lacks. Both
// compare first and take the model gate for writing only when something has to change, as this
// runs on every poll.
void AraInstanceRoom::araRefreshSourceReaders()
{
    if (araController == nullptr)
        return;
    ara::AraDocumentController6& c = *araController;
    const int maxBlock = r.engine.preparedBlockSize;
    const double rate = r.engine.sessionRate;
    ara::AraRenderer* editor = r.extension.getEditorRenderer();
    if (roles.araRole == 2 && maxBlock > 0 && editor != nullptr) {
        std::vector<const ara::AraPlaybackRegion6*> list(editor->regions.begin(), editor->regions.end());
        // A set for the membership test: the poll runs this every tick on documents of thousands of regions.
        std::unordered_set<const ara::AraPlaybackRegion6*> listed(list.begin(), list.end());
        // Regions reached through a sequence are added after the directly assigned ones. insert
        // reports false for a region already listed, so one assigned both ways appears once.
        for (const ara::AraRegionSequence6* sequence : editor->sequences)
            if (sequence != nullptr)
                for (const ara::AraPlaybackRegion6* region : sequence->regions)
                    if (region != nullptr && listed.insert(region).second)
                        list.push_back(region);
        const std::vector<const ara::AraAudioSource6*> sources = sourcesOf(list);
        // Four blocks plus a margin of 64 samples: a prepared block of 512 gives 2112.
        const int room = std::max(1, maxBlock) * 4 + 64;
        // A steady document costs these comparisons only. Otherwise the new table
        // always replaces the old one: its entries were moved out of the old map.
        bool steady = list == araReaders.araReaderRegions && sources.size() == araReaders.araSourceReaders.size()
                      && araReaders.scratch.getNumSamples() >= room && araReaders.scratch.getNumChannels() >= 2;
        // Each source needs an entry with its current stamp. Together with the equal counts above,
        // this also proves that the table holds no entry for a source that has gone.
        for (const ara::AraAudioSource6* source : sources) {
            const auto found = araReaders.araSourceReaders.find(source);
            steady = steady && found != araReaders.araSourceReaders.end()
                     && found->second.contentStamp == c.readerStamp(source);
        }
        if (!steady) {
            ara::SourceReaderMap fresh;
            for (const ara::AraAudioSource6* source : sources) {
                const std::int64_t stamp = c.readerStamp(source);
                const auto old = araReaders.araSourceReaders.find(source);
                // An entry with an unchanged stamp moves over with its reader, so only new or
                // changed sources pay for makeSourceReader. The outdated entry of a changed source
                // stays behind in the old map and goes with it.
                if (old != araReaders.araSourceReaders.end() && old->second.contentStamp == stamp) {
                    fresh.emplace(source, std::move(old->second));
                    araReaders.araSourceReaders.erase(old);
                } else {
                    ara::SourceReaderEntry entry;
                    ara::makeSourceReader(entry, *source, ara::araReaderThread(), maxBlock, stamp, rate);
                    fresh.emplace(source, std::move(entry));
                }
            }
            // The scratch of a resampled block, sized here, never on the audio thread.
            juce::AudioBuffer<float> scratch(2, room);
            scratch.clear();
            {
                // Creating readers and allocating the scratch are finished by now; the gate covers
                // just three swaps, which keeps whoever waits on it waiting briefly.
                const ara::ScopedModelWrite write(c.modelGate);
                list.swap(araReaders.araReaderRegions);
                fresh.swap(araReaders.araSourceReaders);
                std::swap(scratch, araReaders.scratch);
            }
            // list, fresh and scratch now hold the old ones: destroyed here, outside the gate.
        }
    }
    auto* playback = ara::asPlaybackRenderer(r.extension.getPlaybackRenderer());
    if (playback != nullptr && playback->prepared && !playback->regions.empty()) {
        // Looks for a region whose source has no reader yet. Regions without a source do not
        // count, or they would trigger the fill on every tick.
        const bool missing = std::any_of(playback->regions.begin(), playback->regions.end(), [playback](auto* region) {
            return region != nullptr && region->source() != nullptr && playback->readers.count(region->source()) == 0;
        });
        if (missing) {
            const ara::ScopedModelWrite write(c.modelGate);
            // prepared was first tested before the gate was taken, so it is tested again now that
            // the gate is held.
            if (playback->prepared)
                ara::fillRendererReaders(*playback, ara::araReaderThread());
        }
    }
}

// Refreshes the readers, then primes the playback renderer's readers ahead of the last host
// position. Only roles 1 and 3 prime; with others the call ends after the refresh. An inactive or
// busy renderer is left for a later poll.
void AraInstanceRoom::pollRegionWarmUp()
{
    if (araController == nullptr)
        return;
    araRefreshSourceReaders();
    auto* playback = ara::asPlaybackRenderer(r.extension.getPlaybackRenderer());
    if (playback == nullptr || !playback->prepared || playback->regions.empty() || !playback->active.load()
        || playback->busy.load(std::memory_order_relaxed))
        return;
    // A negative position means there is no place to prime from.
    const std::int64_t position = playback->lastHostPosition.load();
    if (position < 0)
        return;
    const double rate = r.engine.sessionRate;
    // Role 1 primes two seconds from the position: at 48000 Hz, position 96000 gives 96000 to
    // 192000.
    if (roles.araRole == 1) {
        // The render's own readers: primeAhead skips the source being analysed.
        playback->primeAhead(position, position + static_cast<std::int64_t>(2.0 * rate));
    } else if (roles.araRole == 3 && !r.processor.isNonRealtime()) {
        // G as the ahead road computes its lead.
        const std::int64_t latency = block::aheadLeadOf(r.engine, r.blocks);
        const auto [from, to] = modeThreeWarmUpRange(position, latency, playback->leadSeconds.load(), rate,
                                                     r.blocks.warmUp.startLatency.load(std::memory_order_relaxed),
                                                     r.blocks.warmUp.startOffset.load(std::memory_order_relaxed));
        playback->primeAhead(from, to);
    }
}

// Returns the half-open range to prime for role 3, or {0, 0}, an empty range, when the inputs are
// out of bounds. Example at 48000 Hz with position 480000, latency 4096 and a lead of 0.1 s: g is
// 4096, lead 4800 and t 8896. Without a matching start the range begins at 480000 + 4096 - 8896 =
// 475200 and ends at 475200 + 8896 + 48000 = 532096.
std::pair<std::int64_t, std::int64_t> modeThreeWarmUpRange(std::int64_t position, std::int64_t latency,
                                                           double leadSeconds, double rate,
                                                           std::int64_t startLatency,
                                                           std::int64_t startOffset) noexcept
{
    constexpr double kLimit = 4.0e18;
    // NaN and infinities must go before the conversions to integers below. For a positive rate the
    // bounds keep lead times rate within 1e15, which llround can represent.
    if (!std::isfinite(rate) || !std::isfinite(leadSeconds) || rate > 1.0e9 || std::abs(leadSeconds) > 1.0e6)
        return {0, 0};
    const std::int64_t g = std::max<std::int64_t>(0, latency);
    // The lead is held between zero and half a second: 0.8 s at 48000 Hz would be 38400 samples
    // and becomes 24000. A rate of zero or less makes both the lead and the extra second zero.
    const std::int64_t maxLead = rate > 0.0 ? static_cast<std::int64_t>(0.5 * rate) : 0;
    const std::int64_t lead = std::clamp(static_cast<std::int64_t>(std::llround(leadSeconds * rate)),
                                         std::int64_t{0}, maxLead);
    const std::int64_t t = g + lead;
    const std::int64_t oneSecond = rate > 0.0 ? static_cast<std::int64_t>(rate) : 0;
    // The sums are formed in double, so the test cannot itself overflow; kLimit lies well below
    // the 64-bit maximum of about 9.2e18.
    if (static_cast<double>(position) + static_cast<double>(g) + static_cast<double>(t) > kLimit
        || static_cast<double>(startOffset) + static_cast<double>(g) > kLimit)
        return {0, 0};
    // When the recorded start latency equals the current one and its offset is not negative, the
    // range begins at that start and the position plays no part: latency 4096 and offset 1000 give
    // 5096. Otherwise it begins one lead before the position, but not below zero.
    const std::int64_t start = g == startLatency && startOffset >= 0 ? g + startOffset
                                                                     : std::max<std::int64_t>(0, position + g - std::max<std::int64_t>(t, 0));
    return {start, start + t + oneSecond};
}

double AraInstanceRoom::hostRate() const { return r.engine.sessionRate; }

// Fills out with count values from timeline sample start, one per host-rate sample: the channel
// mean when average is set, else the largest absolute channel value. Samples no region supplied
// stay NaN. Where regions overlap, the later record overwrites the earlier. It returns true once
// at least one sample was written; on false, out is empty.
bool AraInstanceRoom::readAraAudioRange(std::int64_t start, std::int64_t count, std::vector<float>& out,
                                        bool average) const
{
    out.clear();
    // Reads are refused while a source is being analysed or a job is pending, as well as for
    // empty, negative or oversized requests.
    if (araController == nullptr || start < 0 || count <= 0 || araController->analysingSource.load() != nullptr
        || araJobPending || count >= (std::int64_t{1} << 31))
        return false;
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    ara::araCollectSources(araController, scope(), r.engine.sessionRate, records, sources, nullptr);
    if (records.empty())
        return false;
    // NaN keeps a gap distinguishable from real silence, which is 0.
    out.assign(static_cast<std::size_t>(count), std::numeric_limits<float>::quiet_NaN());
    bool wrote = false;
    juce::AudioBuffer<float> temp;
    for (const ara::AraRegionRecord& rec : records) {
        // Clips the region to the request, end exclusive: a request for 1000 to 1500 and a region
        // from 1200 to 2000 leave 1200 to 1500.
        const std::int64_t from = std::max(start, rec.playStart);
        const std::int64_t to = std::min(rec.playEnd, start + count);
        if (from >= to || rec.sourceIndex < 0 || rec.sourceIndex >= static_cast<std::int64_t>(sources.size()))
            continue;
        const ara::AraAudioSource6& source = *sources[static_cast<std::size_t>(rec.sourceIndex)];
        // Only mono and stereo sources are read; the span of a skipped one keeps what it had.
        if (source.channelCount <= 0 || source.channelCount > 2 || source.sampleRate <= 0.0 || source.access == nullptr)
            continue;
        const double ratio = rec.rateRatio;
        // Rounds down to the first source sample needed. At a ratio of 0.5, a span 101 to 200
        // samples into the region reads from floor(50.5) = 50 past sourceStart.
        const std::int64_t first =
            static_cast<std::int64_t>(std::floor(static_cast<double>(from - rec.playStart) * ratio)) + rec.sourceStart;
        // Rounds up and adds one for the right-hand neighbour of the interpolation: the same span
        // ends at 100 + 1 = 101, exclusive. The source's length caps it.
        const std::int64_t last =
            std::min(source.sampleCount,
                     rec.sourceStart + static_cast<std::int64_t>(std::ceil(static_cast<double>(to - rec.playStart) * ratio)) + 1);
        if (first < 0 || first >= last)
            continue;
        ara::SourceReader reader(source);
        // A failed read costs this region only; the loop goes on with the others.
        if (!ara::readInChunks(reader, first, last - first, temp, nullptr, {}))
            continue;
        const int frames = temp.getNumSamples();
        const int channels = std::min(temp.getNumChannels(), source.channelCount);
        for (std::int64_t i = from; i < to; ++i) {
            // The position within temp, which begins at source sample first. In the example above
            // it is 50.5 - 50 = 0.5, halfway between the first two frames.
            const double pos = static_cast<double>(i - rec.playStart) * ratio + static_cast<double>(rec.sourceStart - first);
            const double fl = std::floor(pos);
            if (fl < 0.0 || fl >= frames)
                continue;
            const int idx = static_cast<int>(fl);
            float value = 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                float v = temp.getSample(ch, idx);
                // Linear interpolation, needed only when the rates differ. The last frame has no
                // right-hand neighbour and is taken as it is.
                if (ratio != 1.0 && idx + 1 < frames)
                    v += (temp.getSample(ch, idx + 1) - v) * static_cast<float>(pos - fl);
                // Channels of 0.5 and -0.8 give -0.15 as the mean and 0.8 as the peak, so the peak
                // form is never negative.
                value = average ? value + v / static_cast<float>(channels) : std::max(value, std::abs(v));
            }
            out[static_cast<std::size_t>(i - start)] = value;
            wrote = true;
        }
    }
    // Records were found but none supplied a sample: the all-NaN buffer is dropped to keep false
    // paired with an empty out.
    if (!wrote)
        out.clear();
    return wrote;
}

}  // namespace kv6::araside
