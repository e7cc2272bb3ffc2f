#include "audio/feed/MapRingFeed.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kv6::render {
namespace {

constexpr std::int32_t kWindow = kFeedWindowLength;   // 2304
constexpr std::int64_t kBlock = 256;                   // analysis samples per block
constexpr std::int64_t kBlocksAfter = 3;               // a window ends three blocks after its own block
constexpr std::size_t kRings = static_cast<std::size_t>(MapRing::Count);
// The map ring numbers the drop event names.
constexpr std::array<std::int32_t, kRings> kRingNumbers{2, 3, 4, 5, 7, 11};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

class HandOver {
public:
    HandOver(AnalysisFeed& feed, MapRingFeed& state, const MapRingTargets& targets) noexcept
        : feed_(feed), state_(state), t_(targets), factor_(std::max(1, feed.rateFactor))
    {
    }

    void run() noexcept
    {
        // Regions first: a window of this block already sees the stretch its
        // region belongs to.
        FeedRegion region{};
        for (std::uint32_t left = feed_.regionRing.size(); left > 0 && feed_.regionRing.pop(region); --left)
            takeRegion(region);
        FeedHitRecord hit{};
        for (std::uint32_t left = feed_.hitRing.size(); left > 0 && feed_.hitRing.pop(hit); --left)
            takeFeedHit(hit);
        // The stored samples go before the windows' records: the session keeps
        // a candidate's profile under its frame before the candidate arrives.
        for (std::uint32_t left = feed_.windowStore.size(); left > 0; --left) {
            const FeedWindow* w = feed_.windowStore.front();
            if (w == nullptr)
                break;
            takeWindow(*w);
            feed_.windowStore.release();
        }
        FeedSpanRecord span{};
        for (std::uint32_t left = feed_.spanRing.size(); left > 0 && feed_.spanRing.pop(span); --left)
            takeSpan(span);
        takeCaptures();
        report();
    }

private:
    bool lane(std::uint8_t k) const noexcept { return k < kFeedLaneCount; }
    void drop(MapRing ring) noexcept
    {
        ++blockDrops_[static_cast<std::size_t>(ring)];
        state_.dropped[static_cast<std::size_t>(ring)].fetch_add(1, std::memory_order_relaxed);
    }

    void takeRegion(const FeedRegion& r) noexcept
    {
        if (!lane(r.lane) || r.end <= r.start)
            return;
        const std::size_t k = r.lane;
        if (state_.runEnd[k] != r.start || state_.runStart[k] < 0) {
            state_.runStart[k] = r.start;
            ++state_.runKey[k];
        }
        state_.runEnd[k] = r.end;
        if (t_.rings == nullptr)
            return;
        if (!t_.rings->spanMarkRing.push(map::SpanMarkRecord{r.start, r.end, r.lane}))
            drop(MapRing::SpanMarks);
    }

    void takeFeedHit(const FeedHitRecord& r) noexcept
    {
        if (t_.rings == nullptr || !lane(r.lane))
            return;
        map::BlockValueRecord v;
        if (r.isGate != 0) {
            // A gate decision updates the block it fell in.
            v.block = r.frame;
            v.c = std::bit_cast<std::int32_t>(r.value0);
            v.d = r.confidence;
            v.e = r.subHop;
            v.lane = r.lane;
            v.updateOnly = 1;
        } else {
            v = blockValueOf(r);
        }
        if (!t_.rings->blockValueRing.push(v))
            drop(MapRing::BlockValues);
    }

    // Where the lane's live analysis has run without a break up to the window
    // (in analysis blocks): the window's own first block when it is not known.
    std::int64_t earliestBlock(std::size_t k, std::int64_t windowFirst, std::int64_t end) const noexcept
    {
        const FeedOpenRegion& open = feed_.regions[k];
        std::int64_t since = -1;
        if (open.open && open.start < end)
            since = open.start == state_.runEnd[k] && state_.runStart[k] >= 0 ? state_.runStart[k] : open.start;
        else if (state_.runStart[k] >= 0 && state_.runEnd[k] >= end)
            since = state_.runStart[k];
        if (since < 0)
            return windowFirst;
        return std::min(windowFirst, floorDiv(since, static_cast<std::int64_t>(factor_)) / kBlock);
    }

    void takeWindow(const FeedWindow& w) noexcept
    {
        if (t_.rings == nullptr || !lane(w.lane) || w.position < kWindow)
            return;
        map::AnalysisRings& rings = *t_.rings;
        const std::int64_t frame = w.position - factor_;  // the window's last frame

        // The live profile of the candidate at that frame.
        if (map::ProfileCaptureRecord* c = rings.profileCaptureRing.claim()) {
            c->lane = w.lane;
            c->mapFlag = 0;
            c->keepFlag = 0;
            c->frame = frame;
            std::memcpy(c->samples.data(), w.samples.data(), sizeof(float) * kWindow);
            rings.profileCaptureRing.publish();
        } else {
            drop(MapRing::Captures);
        }

        // The refinement's window: nine blocks with the record's block the
        // seventh. The samples end where block b + 3 begins; the stored ones
        // end up to a block later, so the window takes them shifted and starts
        // with as many zeros (the onset search never looks that early).
        const std::int64_t end = frame / factor_ + 1;  // exclusive, analysis samples
        const std::int64_t b = floorDiv(end, kBlock) - kBlocksAfter;
        const auto shift = static_cast<std::size_t>(end - (b + kBlocksAfter) * kBlock);
        if (map::WindowRecord* r = rings.windowRing.claim()) {
            const std::size_t k = w.lane;
            r->block = b;
            r->earliestBlock = earliestBlock(k, b - 6, w.position);
            r->key = state_.runKey[k];
            r->lane = w.lane;
            r->hasSamples = 1;
            std::fill(r->samples.begin(), r->samples.begin() + static_cast<std::ptrdiff_t>(shift), 0.0f);
            std::memcpy(r->samples.data() + shift, w.samples.data(), sizeof(float) * (kWindow - shift));
            rings.windowRing.publish();
        } else {
            drop(MapRing::Windows);
        }
    }

    void takeSpan(const FeedSpanRecord& r) noexcept
    {
        // Replayed stretches carry no live hits of their own.
        if (t_.rings == nullptr || !lane(r.lane) || r.end >= 0 || r.position <= 0)
            return;
        map::AnalysisRings& rings = *t_.rings;
        const map::AnalysisHitRecord hit = candidateOf(r, factor_, t_.sources[r.lane]);

        map::LaneEventRecord e;
        e.frame = hit.frame;
        e.code = 1;
        e.detectFrame = hit.frame;
        e.source = t_.sources[r.lane];
        e.gain = r.levelClamped;
        e.kind = r.lane;
        e.level = r.level;
        e.onsetFrame = hit.windowOffset >= 0 ? hit.frame - static_cast<std::int64_t>(kWindow - 1 - hit.windowOffset) * factor_ : -1;
        e.stamp = ++state_.serial;
        rings.laneEventRings[r.lane].push(e);  // a skipping ring: never refuses

        if (!rings.hitRing.push(hit))
            drop(MapRing::Hits);
    }

    // Each published hit capture becomes a request for the hit classifier:
    // the samples go straight into the request's slot, the record names the
    // hit by its frame and its onset in the map (the detection window's last
    // frame and the onset it holds, as the candidates do).
    void takeCaptures() noexcept
    {
        HitCaptures& captures = feed_.captures;
        const HitRequestGeometry g = hitRequestGeometryOf(feed_);
        map::AnalysisRings* rings = t_.rings;
        const bool fits = rings != nullptr && g.count > 0 && rings->requestRate == g.rate &&
                          rings->requestOffset == g.onsetIndex && rings->requestSampleCount == g.count;
        FeedCapture capture;
        for (std::uint32_t left = kCaptureRingSize; left > 0; --left) {
            std::uint32_t slot = 0;
            map::AnalysisRequestRecord* r = fits ? rings->analysisRequestRing.claim(slot) : nullptr;
            float* samples = r != nullptr ? rings->requestSamplesOf(slot) : nullptr;
            if (!captures.popCapture(capture, samples))
                return;
            const std::int64_t onset = capture.reference - factor_;
            const std::int64_t at = onset - capture.start;  // the onset's index in the capture
            if (samples == nullptr || !lane(capture.lane) || capture.sampleCount != g.count || at < 0 ||
                at > g.onsetIndex) {
                if (rings != nullptr)
                    drop(MapRing::Requests);
                continue;
            }
            // A hit in the track's first pre-roll: its capture starts at frame
            // 0, so it moves back behind zeros (the track is silent before its
            // start) and loses as much of its end.
            if (const std::int64_t late = g.onsetIndex - at; late > 0) {
                std::memmove(samples + late, samples, sizeof(float) * static_cast<std::size_t>(g.count - late));
                std::fill_n(samples, late, 0.0f);
            }
            r->skip = 0;
            r->lane = capture.lane;
            const std::int64_t frame = capture.hit - factor_;
            std::memcpy(r->data.data(), &frame, sizeof frame);
            std::memcpy(r->data.data() + 8, &onset, sizeof onset);
            rings->analysisRequestRing.publish();
        }
    }

    // One event per block that lost records, for the first ring that did.
    void report() noexcept
    {
        if (t_.events == nullptr)
            return;
        for (std::size_t i = 0; i < kRings; ++i) {
            if (blockDrops_[i] == 0)
                continue;
            t_.events->push(kMapRingDropEvent, {kRingNumbers[i], static_cast<std::int64_t>(blockDrops_[i])});
        }
    }

    AnalysisFeed& feed_;
    MapRingFeed& state_;
    const MapRingTargets& t_;
    const std::int32_t factor_;
    std::array<std::uint64_t, kRings> blockDrops_{};
};

}  // namespace

map::BlockValueRecord blockValueOf(const FeedHitRecord& r) noexcept
{
    map::BlockValueRecord v;
    v.block = r.frame;
    v.lane = r.lane;
    if (r.isReplayLevel != 0) {
        // Replayed audio's level goes to the map's table: peak and rms only.
        const float peak = r.value0 > 0.0f ? std::min(r.value0, 1.0f) : 0.0f;
        v.a = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(peak)) << 32;
        v.b = r.value1;
        v.tableSelect = 0;
    } else {
        const float peak = r.value1 > 0.0f ? std::min(r.value1, 1.0f) : 0.0f;
        v.a = (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(peak)) << 32) |
              std::bit_cast<std::uint32_t>(r.value0);
        v.b = r.value2;
        v.f = r.code;
        v.tableSelect = 1;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // The feed already scaled the values; the replay's sub-peaks as well.
        v.g[i] = r.values[i];
        v.h[i] = r.values[8 + i];
    }
    return v;
}

map::AnalysisHitRecord candidateOf(const FeedSpanRecord& r, std::int32_t factor, std::uint64_t source) noexcept
{
    map::AnalysisHitRecord h;
    h.frame = r.position - std::max(1, factor);
    h.p = r.level;
    h.q = r.levelClamped;
    h.r = 0;
    h.windowOffset = r.onsetIndex >= 0 && r.onsetIndex < kWindow ? r.onsetIndex : -1;
    h.lane = r.lane;
    h.s = r.windowStored != 0 ? 1 : 0;
    h.committed = 0;
    h.t = static_cast<std::int64_t>(source);
    h.rangeEnd = -1;
    h.u = r.held != 0 ? 1 : 0;
    h.v = r.inHoldOff != 0 ? 1 : 0;
    h.w = 0;
    return h;
}

HitRequestGeometry hitRequestGeometryOf(const AnalysisFeed& feed) noexcept
{
    const HitCaptureConfig& c = feed.captures.config();
    return {c.captureRate, static_cast<std::int32_t>(c.preRoll) - std::max(1, feed.rateFactor),
            static_cast<std::int32_t>(c.captureLength)};
}

void feedMapRings(AnalysisFeed& feed, MapRingFeed& state, const MapRingTargets& targets) noexcept
{
    HandOver(feed, state, targets).run();
}

}  // namespace kv6::render
