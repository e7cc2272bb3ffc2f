// The analysis ring drain: the message-thread consumer of every ring the audio
// thread fills for the map session.
#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/session/MapSession.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace kv6::map {

AnalysisRings::AnalysisRings() : profileRing(std::make_unique<ProfileRing>()) {}

// Sizes the two rings whose slots are allocated at run time. The drain skips a ring whose capacity
// is still 0.
void AnalysisRings::prepare()
{
    windowRing.prepare(kWindowRingSlots);
    profileCaptureRing.prepare(kProfileCaptureSlots);
}

// Lays out one block of sampleCount floats per request slot. Unchanged settings return early, so
// waiting requests keep their samples. Changed settings reset the ring's counts first, because
// queued records would otherwise be read against the new layout.
void AnalysisRings::prepareRequests(std::int32_t rate, std::int32_t offset, std::int32_t sampleCount)
{
    const std::int32_t count = std::max(0, sampleCount);
    if (rate == requestRate && offset == requestOffset && count == requestSampleCount &&
        requestSamples.size() == static_cast<std::size_t>(count) * kRequestRingSlots)
        return;
    analysisRequestRing.resetCounts();
    requestSamples.assign(static_cast<std::size_t>(count) * kRequestRingSlots, 0.0f);
    // The settings are stored after the allocation: if assign throws, the comparison above still
    // sees the old ones and the next call tries again.
    requestRate = rate;
    requestOffset = offset;
    requestSampleCount = count;
}

float* AnalysisRings::requestSamplesOf(std::uint32_t slot) noexcept
{
    if (requestSampleCount <= 0 || requestSamples.empty())
        return nullptr;
    // Slot indices may run on past the ring size, so they are wrapped first. With 100 samples per
    // request, slot 3 begins at float 300.
    return requestSamples.data() +
           static_cast<std::size_t>(slot % kRequestRingSlots) * static_cast<std::size_t>(requestSampleCount);
}

const float* AnalysisRings::requestSamplesOf(std::uint32_t slot) const noexcept
{
    // The cast reuses the overload above, which computes a pointer and writes nothing.
    return const_cast<AnalysisRings*>(this)->requestSamplesOf(slot);
}

// Finds the map hit that belongs to a live onset, or -1 for a bad lane or when no hit is close
// enough. The search runs from 10 ms before the onset to 10 ms plus one profile length after it.
// At rate 48000 and onset 10000 it starts at 9520 and ends at 10480 plus factor times
// kProfileLength. Saturating arithmetic keeps extreme onsets from wrapping into the valid range.
std::int64_t MapSession::mapFrameForOnset(int lane, std::int64_t onset) const noexcept
{
    if (lane < 0 || lane >= kLaneCount)
        return -1;
    const std::int64_t tenMs = static_cast<std::int64_t>(mapSet.rate) / 100;
    const std::int64_t from = sat::sub(onset, tenMs);
    const std::int64_t to = sat::add(sat::add(onset, tenMs), sat::mul(mapSet.factor(), kProfileLength));
    const std::vector<MapHit>& hits = mapSet.lanes[static_cast<std::size_t>(lane)].hits;
    const std::size_t i = map::lowerBoundHit(hits, from);
    return i < hits.size() && hits[i].frame <= to ? hits[i].frame : -1;
}

namespace {

constexpr std::uint16_t kHitNearEvent = 0x0340;
constexpr std::uint16_t kGlueFailedEvent = 0x0345;
constexpr std::uint16_t kBlockValues = 16;  // G then H per block

// Spans are half open: a span from 10 to 20 holds 19 but not 20.
bool spansHold(const SpanList& spans, std::int64_t x) noexcept
{
    return std::any_of(spans.begin(), spans.end(), [x](const FrameSpan& s) { return s.start <= x && x < s.end; });
}

// A position that no span of the lane contains counts as not settled.
bool settledAt(const LaneSpanSet& record, std::size_t lane, std::int64_t x) noexcept
{
    const TaggedSpan* span = spanContaining(record, static_cast<int>(lane), x);
    return span != nullptr && span->tag == SpanTag::Settled;
}

MapHit* hitAt(MapStateRecord& set, std::size_t lane, std::int64_t frame) noexcept
{
    return findHit(set.lanes[lane].hits, frame);
}

// One pass of the drain: the session, the render state and what the pass
// carries from ring to ring.
class GluePass {
public:
    // Dereferences render.rings, so the caller must have ruled out null before building a pass.
    GluePass(MapSession& session, GlueRenderState& render) noexcept : s(session), rings(*render.rings), render(render) {}

    // The order matters. Captures come before hits, so a profile can wait in pendingProfiles for
    // the hit committed later in the same pass. The pitch fills come after hits, because they look
    // up hits and candidates that drainHits has just added.
    void run()
    {
        drainProfiles();
        drainRequests();
        drainBlockValues();
        drainWindows();
        drainCaptures();
        drainLaneEvents();
        drainHits();
        fillCandidatePitches();
        fillPitches();
        drainConfidences();
        fillMapPitches();
        // Hits refused by a blocked or settled span set hitsChanged too, so the edit events are
        // applied again even when nothing was spliced in. Pitch and confidence fills do not set
        // it.
        if (hitsChanged && !s.mapSet.events.empty())
            s.applyHitEvents();
        drainRemovals();
        // The rebuild needs at least one edit event of kind 2 in the map. Its last argument is 1
        // when the transport's playing bit is clear.
        if (s.kitInputMode == 1 && s.mapSuppression == 0 && (hitsChanged || laneEventsChanged != 0) &&
            std::any_of(s.mapSet.events.begin(), s.mapSet.events.end(), [](const HitEditEvent& e) { return e.kind == 2; }))
            s.rebuildEngine(1, 0, (render.transportPlaying & 1) == 0 ? 1 : 0);
        drainOverview();
        drainSpanMarks();
        drainInvalidations();
    }

    // The pass ran out of memory: what it held is lost, and the event says where.
    void fail() noexcept
    {
        // inHand is still set when a handler throws: 1 for a drained record, or the number of
        // captures not yet attached. Records already applied are therefore not counted as lost.
        s.ringLost[static_cast<std::size_t>(ring)] += inHand;
        ++s.gluePassesFailed;
        if (!s.analysisLogSink)
            return;
        // Building the line can allocate, and this method is noexcept, so an exception leaving it
        // would end the process.
        try {
            diag::EventValues v;
            v.add(ring + 1).add(static_cast<std::int64_t>(inHand));
            s.analysisLogSink(diag::formatEvent(kGlueFailedEvent, v));
        } catch (...) {
            // Nothing more to tell when even the line cannot be built.
        }
    }

private:
    // Frames the audio side reports lie in the track being played.
    bool inTrack(std::int64_t frame) const noexcept { return frame >= 0 && frame < s.liveSpanRecord.length; }
    // A block index of `unit` frames per block whose start lies in the track.
    bool blockInTrack(std::int64_t block, std::int64_t unit) const noexcept
    {
        // The product saturates, so a huge block index fails the track test instead of wrapping
        // into range. With a track of 1000 frames and a unit of 256, block 3 starts at 768 and
        // passes, while block 4 starts at 1024 and is refused. The handlers rely on this check
        // before they grow tables by block index.
        return block >= 0 && inTrack(sat::mul(block, unit));
    }
    // A span is bad when reversed, wholly before the track or starting beyond it.
    static bool badSpan(std::int64_t start, std::int64_t end, std::int64_t length) noexcept
    {
        // For a length of 1000, the span 990 to 1200 passes because it starts inside, and 1000 to
        // 1200 is refused. An empty span with equal ends passes.
        return end < start || end < 0 || start >= length;
    }
    // At least 1, so the block units derived from it cannot become 0.
    std::int64_t factor() const noexcept { return std::max<std::int64_t>(1, s.decimation); }
    // Counts against the ring being drained, so it is meant to be called from within a drain
    // handler. It returns void, which lets handlers leave with `return reject();`.
    void reject() noexcept { ++s.ringRejects[static_cast<std::size_t>(ring)]; }

    // Every record of a checked ring, in place, at most a capacity behind the
    // write index; each slot is released once its record is handled (also when
    // the handler throws: that record counts as lost).
    template <typename Ring, typename Take>
    void drain(Ring& ring, std::uint32_t capacity, int number, Take take)
    {
        // The parameter hides the member of the same name, hence this->. Ring numbers start at 1
        // and the counter arrays at 0. reject() and fail() read the member, so it is set before
        // the first record is handled.
        this->ring = number - 1;
        if (capacity == 0)
            return;  // a vector ring not sized yet holds nothing
        const RingSpan span = ring.open(capacity);
        s.ringLost[static_cast<std::size_t>(this->ring)] += span.lost;
        for (std::uint32_t k = 0; k < span.count; ++k) {
            // The sum wraps as an unsigned value, so a span that crosses the end of the 32-bit
            // range still gives consecutive indices.
            const std::uint32_t index = span.first + k;
            struct Release {
                Ring& ring;
                std::uint32_t next;
                ~Release() { ring.release(next); }
            } release{ring, index + 1};
            inHand = 1;
            take(ring.slot(index), index);
            inHand = 0;
        }
    }

    // The same for a skipping ring: records are copied out, and one the writer
    // overwrote while it was read is lost.
    template <typename Ring, typename Take>
    void drainSkipping(Ring& ring, int number, Take take)
    {
        this->ring = number - 1;
        ring.drainCounting(s.ringLost[static_cast<std::size_t>(this->ring)], [&](const auto& record) {
            inHand = 1;
            take(record);
            inHand = 0;
        });
    }

    void drainProfiles()
    {
        drain(*rings.profileRing, kProfileRingSlots, 1, [this](const ProfileRecord& r, std::uint32_t) {
            // The count is checked here because it becomes an iterator offset when the samples are
            // copied below.
            if (r.lane >= kLaneCount || r.variant > 1 || r.count < 0 || r.count > kProfileLength || !inTrack(r.frame))
                return reject();
            LaneProfile p;
            p.lane = r.lane;
            p.key = r.frame;
            p.variant = r.variant;
            p.rate = s.analysisRate;
            p.source = 1;
            p.generation = rings.profileGeneration;
            p.samples.assign(r.values.begin(), r.values.begin() + r.count);
            storeLaneProfile(s.laneProfiles, std::move(p));
        });
    }

    void drainRequests()
    {
        drain(rings.analysisRequestRing, kRequestRingSlots, 2, [this](const AnalysisRequestRecord& r, std::uint32_t index) {
            // A skipped request is consumed without being counted as a reject.
            if (r.skip != 0)
                return;
            std::int64_t frame = 0;
            // The record carries its two 64-bit positions as raw data; memcpy reads them without
            // assuming alignment.
            std::memcpy(&frame, r.data.data(), sizeof frame);
            if (r.lane >= kLaneCount || !inTrack(frame))
                return reject();
            std::int64_t onset = 0;
            std::memcpy(&onset, r.data.data() + 8, sizeof onset);
            AnalysisRequest request;
            request.lane = r.lane;
            request.laneKeyed = 0;  // the lane engines' results follow their lane through swaps
            request.hitFrame = frame;
            request.onsetFrame = onset;
            request.rate = rings.requestRate;
            request.onsetIndex = rings.requestOffset;
            // This points into the ring's own sample buffer, and the slot is released as soon as
            // the handler returns, so the pointer belongs to the request just for the duration of
            // this call. It is null when no samples are configured, and the count is then 0.
            request.samples = rings.requestSamplesOf(AnalysisRequestRing::slotOf(index));
            request.count = static_cast<std::uint64_t>(std::max(0, rings.requestSampleCount));
            submitAnalysisJob(s.analysisQueue, request);
        });
    }

    // Grows the lane's tables to reach the block and does not shrink them. Block 5 needs 6
    // features and 96 level values. Update-only records carry no levels, so the level table is
    // left alone for them.
    static void growTable(LaneFeatureSet& table, std::size_t lane, std::int64_t block, bool withLevels)
    {
        const auto n = static_cast<std::size_t>(block) + 1;
        std::vector<FrameFeature>& features = table.features[lane];
        if (features.size() < n)
            features.resize(n);
        if (withLevels && table.levels[lane].size() < n * kBlockValues)
            table.levels[lane].resize(n * kBlockValues);
    }

    void drainBlockValues()
    {
        std::uint64_t applied = 0;
        // Track frames per block: with a decimation of 2 a block spans 512 frames, and block 10
        // starts at frame 5120.
        const std::int64_t unit = sat::mul(256, factor());
        drain(rings.blockValueRing, kBlockValueSlots, 3, [&](const BlockValueRecord& r, std::uint32_t) {
            if (r.lane >= kLaneCount || !blockInTrack(r.block, unit))
                return reject();
            const std::size_t lane = r.lane;
            // Only full records can go to the second table; an update-only record goes to the
            // first whatever its tableSelect says.
            const bool second = r.tableSelect == 1 && r.updateOnly == 0;
            LaneFeatureSet& table = s.featureSets[second ? 1 : 0];
            // Covered spans are held in block indices. A covered block keeps the values it has,
            // and the drop is counted for the second table alone.
            if (spansHold(table.covered[lane], r.block)) {
                if (second)
                    ++s.droppedBlockCounts[lane];
                return;
            }
            const auto at = static_cast<std::size_t>(r.block);
            growTable(table, lane, r.block, r.updateOnly == 0);
            // Taken after growTable, because a resize can move the features and leave an earlier
            // reference dangling.
            FrameFeature& f = table.features[lane][at];
            if (r.updateOnly == 0) {
                // r.a packs two floats: the low 32 bits are the onset value, the high 32 bits the
                // peak. For 0x3F80000040000000 the onset value is 2.0 and the peak 1.0.
                f.onsetValue = std::bit_cast<float>(static_cast<std::uint32_t>(r.a));
                f.peak = std::bit_cast<float>(static_cast<std::uint32_t>(r.a >> 32));
                f.rms = r.b;
                f.flags = r.f;
                // Each block owns 16 consecutive levels: block 3 has G at 48 to 55 and H at 56 to
                // 63.
                std::int16_t* levels = table.levels[lane].data() + at * kBlockValues;
                for (std::size_t i = 0; i < 8; ++i) {
                    levels[i] = static_cast<std::int16_t>(r.g[i]);
                    levels[8 + i] = static_cast<std::int16_t>(r.h[i]);
                }
            } else {
                // An update-only record sets bit 0 of the flags and the candidate fields below;
                // the onset value, peak, rms and levels stay as they were.
                f.flags = static_cast<std::uint8_t>(f.flags | 1u);
            }
            f.candidatePeak = std::bit_cast<float>(r.c);
            f.candidateProbability = r.d;
            f.candidateFrame = r.e;
            ++applied;
        });
        // The revision rises once per drain, however many records were applied.
        if (applied > 0)
            ++s.analysisRevision;
    }

    void drainWindows()
    {
        const std::int64_t unit = sat::mul(256, factor());
        drain(rings.windowRing, rings.windowRing.capacity(), 4, [&](const WindowRecord& r, std::uint32_t) {
            if (r.lane >= kLaneCount || !blockInTrack(r.block, unit))
                return reject();
            s.takeWindowRecord(WindowRecordView{r.block, r.earliestBlock, r.key, r.lane, r.hasSamples, r.samples.data()});
        });
    }

    // Works in two steps: every accepted capture is put into the store and listed with its id,
    // then the list is walked to attach them. Attaching therefore starts after the ring's slots
    // have been released.
    void drainCaptures()
    {
        s.profileAttachList.clear();
        drain(rings.profileCaptureRing, rings.profileCaptureRing.capacity(), 5, [this](const ProfileCaptureRecord& r, std::uint32_t) {
            if (r.lane >= kLaneCount || !inTrack(r.frame))
                return reject();
            // The list is grown before the store takes a slot, so a failure leaves nothing half-kept.
            s.profileAttachList.reserve(s.profileAttachList.size() + 1);
            const std::int32_t id = s.profileStore.add(r.lane, r.frame, r.samples.data());
            s.profileAttachList.push_back({r.lane, r.frame, id, r.mapFlag, r.keepFlag});
        });
        std::size_t done = 0;
        for (const MapSession::ProfileAttachEntry& e : s.profileAttachList) {
            // Entries not yet attached, this one included. If the third of 5 throws, fail() counts
            // 3 as lost.
            inHand = s.profileAttachList.size() - done;
            attachCapture(e);
            ++done;
        }
        inHand = 0;
    }

    // Routes a stored capture by its mapFlag. A map capture goes to the hit at exactly its frame,
    // or waits in pendingProfiles until commitHit takes it. Other captures are entered in the live
    // profile index and may then be attached to a live hit.
    void attachCapture(const MapSession::ProfileAttachEntry& e)
    {
        const std::size_t lane = e.lane;
        if (e.mapFlag != 0) {
            // An id of 0 is treated as having no stored profile, so there is nothing to attach.
            if (e.id == 0)
                return;
            MapHit* hit = hitAt(s.mapSet, lane, e.frame);
            const bool suppressed = s.mapSuppression == 1;
            // A hit that already has a profile keeps it, except under map suppression, where an id
            // the store no longer accepts for this lane and frame may be replaced.
            if (hit != nullptr && (hit->profileId == 0 || (suppressed && !s.profileStore.isValid(hit->profileId, e.lane, hit->frame)))) {
                if (!suppressed) {
                    // Under suppression a set keepFlag leaves the hit unchanged, and the capture
                    // does not go to the waiting list either.
                    hit->profileId = e.id;
                } else if (e.keepFlag == 0) {
                    hit->profileId = e.id;
                    s.mapChanged = 1;
                }
                return;
            }
            // Also reached when the hit exists but keeps its own profile; the waiting one is then
            // used if a hit is committed again at this frame.
            std::map<std::int64_t, std::int32_t>& pending = s.pendingProfiles[lane];
            pending[e.frame] = e.id;
            // The map is ordered by frame, so the cap drops the lowest frames first, whatever
            // order they arrived in.
            while (pending.size() > MapSession::kPendingProfileCap)
                pending.erase(pending.begin());
            return;
        }
        s.liveProfileIndex.emplace(liveProfileKey(e.lane, e.frame), e.id);
        // With keepFlag set the capture is indexed but no hit is touched.
        if (e.keepFlag == 0 && attachProfileToHit(s, e.lane, e.frame, e.id) != 0) {
            ++s.attachedProfileCounts[lane];
            s.profilesAttached = 1;
        }
    }

    void drainLaneEvents()
    {
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const auto l = static_cast<std::size_t>(lane);
            // The lanes' separate rings share the counters of ring 6. captureDetection gets the
            // address of laneEventsChanged, which run() tests later when it decides on the
            // rebuild.
            drainSkipping(rings.laneEventRings[l], 6, [&](const LaneEventRecord& e) {
                s.captureDetection(lane, render.laneViews[l], &laneEventsChanged, e);
            });
        }
    }

    // Sorts records into three kinds. A rangeEnd of 0 or more makes it a range, whatever
    // `committed` says; otherwise 1 is a committed hit and 0 a candidate, and other values are
    // rejected.
    void drainHits()
    {
        drain(rings.hitRing, kHitRingSlots, 7, [this](const AnalysisHitRecord& r, std::uint32_t) {
            if (r.lane >= kLaneCount || !inTrack(r.frame))
                return reject();
            if (r.rangeEnd >= 0) {
                if (r.rangeEnd < r.frame)
                    return reject();
                const LiveRange range{r.frame, r.lane, static_cast<SourceId>(r.t), r.rangeEnd, r.rangeKeep};
                if (s.commitLiveRange(range))
                    hitsChanged = true;
                return;
            }
            if (r.committed == 1)
                return commitHit(r);
            if (r.committed != 0)
                return reject();
            // The -1 marks the pitch as unmeasured; fillCandidatePitches writes only over negative
            // values.
            s.liveCandidates[r.lane].push_back(LiveCandidate{r.frame, r.p, r.q, r.r, r.windowOffset, r.s, -1.0f, r.u, r.v, r.w});
            ++s.liveRevision;
        });
    }

    void commitHit(const AnalysisHitRecord& r)
    {
        const std::size_t lane = r.lane;
        const std::int64_t d = factor();
        // Steps back from the hit's frame to its onset. The window offset counts decimated
        // samples, so with a factor of 2 and an offset of kProfileLength - 11 the onset lies 20
        // frames earlier. An offset of kProfileLength or more gives the frame itself.
        const std::int64_t w =
            r.windowOffset < kProfileLength ? sat::sub(r.frame, sat::mul(d, kProfileLength - 1 - static_cast<std::int64_t>(r.windowOffset))) : r.frame;
        std::map<std::int64_t, std::int32_t>& pending = s.pendingProfiles[lane];

        // The waiting profile is erased with the refused hit; left there, it would be picked up by
        // a later hit at the same frame.
        if (spansHold(s.blockedSpans, r.frame)) {
            ++s.blockedHitCount;
            pending.erase(r.frame);
            hitsChanged = true;
            return;
        }
        // The settled test looks at the onset, not at the hit's frame. An onset outside the track
        // cannot be settled, so such a hit goes on to be committed.
        if (w >= 0 && w < s.liveSpanRecord.length && settledAt(s.liveSpanRecord, lane, w)) {
            ++s.droppedHitCounts[lane];
            pending.erase(r.frame);
            hitsChanged = true;
            if (s.skipRemovedHits == 1) {
                const std::int64_t m = s.mapFrameForOnset(r.lane, w);
                if (m >= 0) {
                    std::map<std::int64_t, std::int64_t>& liveOf = s.liveFrameByMapFrame(r.lane);
                    std::map<std::int64_t, std::int64_t>& mapOf = s.mapFrameByLiveFrame(r.lane);
                    // The two maps mirror each other, so the old partner's entry goes first. If
                    // map frame 1000 was paired with live 1010 and live 1020 arrives, the entry
                    // for 1010 is erased and 1020 takes its place in both.
                    if (const auto old = liveOf.find(m); old != liveOf.end())
                        mapOf.erase(old->second);
                    liveOf[m] = r.frame;
                    mapOf[r.frame] = m;
                }
            }
            return;
        }

        s.lastHitRecords[lane].reset();
        // Strength Q, then P; R and the window offset in the last words.
        MapHit hit{.frame = r.frame, .level = r.q, .peak = r.p, .class1 = r.r, .lane = r.lane, .measure = -1.0f,
                   .onsetIndex = r.windowOffset};
        // Points into the lane's hits, so everything needed from it must be read before the splice
        // below changes them.
        const MapHit* existing = hitAt(s.mapSet, lane, r.frame);
        // A waiting capture takes precedence over the profile of the hit being replaced.
        if (const auto p = pending.find(r.frame); p != pending.end()) {
            hit.profileId = p->second;
            pending.erase(p);
        } else if (existing != nullptr) {
            hit.profileId = existing->profileId;
        }
        const std::int32_t gen = s.mapGeneration + 1;
        if (s.analysisLogSink)
            reportNearEvent(r, w, existing != nullptr);
        // Replaces the half-open range of one frame: a hit at exactly this frame gives way and its
        // neighbours stay.
        spliceLaneHits(s.mapSet, r.lane, &hit, 1, gen, r.frame, sat::add(r.frame, 1));
        s.hitSources[lane][r.frame] = static_cast<SourceId>(r.t);
        s.hitSourceScratch[lane].erase(r.frame);
        // Stored after the splice, so a splice that throws leaves the session's generation
        // unchanged.
        s.mapGeneration = gen;
        ++s.analysisRevision;
        hitsChanged = true;
    }

    // Event 0x0340 when the lane's edits hold one (not an add, not a remove of
    // one hit) near the committed hit.
    void reportNearEvent(const AnalysisHitRecord& r, std::int64_t onset, bool replaced)
    {
        // The tolerance is 30 ms plus one profile length in track frames: 1440 plus factor times
        // kProfileLength at rate 48000. It applies on both sides, limits included.
        const std::int64_t tol = sat::add(static_cast<std::int64_t>(s.mapSet.rate) * 30 / 1000, sat::mul(factor(), kProfileLength));
        const auto near = [&](const HitEditEvent& e) {
            if (e.lane != r.lane || e.kind == 1 || e.kind == 6)
                return false;
            // The resolved frame is used once there is one; -1 means the event still stands at its
            // own frame.
            const std::int64_t at = e.resolvedFrame != -1 ? e.resolvedFrame : e.frame;
            const std::int64_t gap = sat::sub(at, r.frame);
            return gap >= -tol && gap <= tol;
        };
        if (std::none_of(s.mapSet.events.begin(), s.mapSet.events.end(), near))
            return;
        diag::EventValues v;
        v.add(r.lane).add(r.frame).add(r.windowOffset < 0 ? -1 : onset).add(r.windowOffset);
        v.addReal(r.q).add(r.t).add(replaced ? 1 : 0);
        s.analysisLogSink(diag::formatEvent(kHitNearEvent, v));
    }

    void fillCandidatePitches()
    {
        for (const MapSession::PitchFill& f : s.candidatePitchFills) {
            if (f.lane >= kLaneCount)
                continue;
            std::vector<LiveCandidate>& list = s.liveCandidates[f.lane];
            // Searches from the back, so the most recently added candidate at this frame is
            // chosen. If that one already has a pitch, older candidates are not tried.
            const auto match = std::find_if(list.rbegin(), list.rend(), [&f](const LiveCandidate& c) { return c.frame == f.frame; });
            if (match != list.rend() && match->pitch < 0.0f)
                match->pitch = f.value;
        }
        s.candidatePitchFills.clear();
    }

    void fillPitches()
    {
        // Input mode 1 fills the map's hits, any other mode the live set's.
        MapStateRecord& set = s.kitInputMode == 1 ? s.mapSet : s.liveSet;
        for (const MapSession::PitchFill& f : s.pitchFills) {
            if (f.lane >= kLaneCount)
                continue;
            MapHit* hit = hitAt(set, f.lane, f.frame);
            // The first measurement stays: a hit whose measure is already 0 or more is not
            // overwritten. A fill that finds no hit is lost when the list is cleared below.
            if (hit != nullptr && hit->measure < 0.0f) {
                hit->measure = f.value;
                ++s.pitchFillCounts[f.lane];
                s.measurementsChanged = 1;
            }
        }
        s.pitchFills.clear();
    }

    void drainConfidences()
    {
        const bool apply = s.confidenceFill == 1;
        MapStateRecord& set = s.kitInputMode == 1 ? s.mapSet : s.liveSet;
        drainSkipping(rings.confidenceRing, 8, [&](const ConfidenceRecord& r) {
            // The ring is emptied even while filling is off, so old records do not pile up and get
            // applied later.
            if (!apply)
                return;
            // Written as a negated range test so that NaN is rejected too. Both 0 and 1000000 are
            // accepted.
            if (r.lane >= kLaneCount || !(r.confidence >= 0.0f && r.confidence <= 1000000.0f))
                return reject();
            const auto e = std::find_if(set.events.begin(), set.events.end(), [&r](const HitEditEvent& x) { return x.sequence == r.eventId; });
            // The event may have gone or changed since the request, so a mismatch is ignored
            // without counting as a reject. A confidence already filled is kept.
            if (e == set.events.end() || e->kind != 1 || e->lane != r.lane || e->frame != r.frame || !(e->confidence < 0.0f))
                return;
            e->confidence = r.confidence;
            ++s.confidenceFillCounts[r.lane];
            s.measurementsChanged = 1;
        });
    }

    // Fills the map's hits in every input mode, without counting or setting measurementsChanged.
    // In mode 1 it runs after fillPitches on the same set, so values written there stand.
    void fillMapPitches()
    {
        for (const MapSession::PitchFill& f : s.mapPitchFills) {
            if (f.lane >= kLaneCount)
                continue;
            MapHit* hit = hitAt(s.mapSet, f.lane, f.frame);
            if (hit != nullptr && hit->measure < 0.0f)
                hit->measure = f.value;
        }
        s.mapPitchFills.clear();
    }

    void drainRemovals()
    {
        // Removals apply only with suppression on and input mode 1; otherwise the records are
        // consumed and dropped.
        const bool apply = s.mapSuppression == 1 && s.kitInputMode == 1;
        drainSkipping(rings.removalRing, 9, [&](const RemovalRecord& r) {
            if (!apply)
                return;
            if (r.lane >= kLaneCount || !inTrack(r.frame))
                return reject();
            MapHit* hit = hitAt(s.mapSet, r.lane, r.frame);
            // A hit is flagged rather than erased, and one already flagged is not counted a second
            // time.
            if (hit == nullptr || (hit->flags & kHitRemovedByUser) != 0)
                return;
            hit->flags = static_cast<std::uint8_t>(hit->flags | kHitRemovedByUser);
            ++s.removalCounts[r.lane];
            s.mapChanged = 1;
        });
    }

    void drainOverview()
    {
        const bool apply = s.liveCapture == 1;
        drain(rings.overviewRing, kOverviewSlots, 10, [&](const OverviewRecord& r, std::uint32_t) {
            if (!apply)
                return;
            if (!blockInTrack(r.block, kOverviewBlock))
                return reject();
            // A plain product is enough, since blockInTrack has already shown it to lie inside the
            // track.
            const std::int64_t frame = r.block * kOverviewBlock;
            if (heldSettled(frame))
                return;
            const auto at = static_cast<std::size_t>(r.block);
            // Blocks skipped by the growth become 0, which heldSettled reads as holding no value,
            // so they can still be filled.
            if (s.overviewTable.size() <= at)
                s.overviewTable.resize(at + 1);
            s.overviewTable[at] = r.value;
        });
    }

    // The overview keeps a value it already holds for a frame inside a settled
    // span of an enabled lane of the map's span record.
    bool heldSettled(std::int64_t frame) const noexcept
    {
        const std::int64_t index = sat::sub(frame, s.overviewOrigin) / kOverviewBlock;
        // A missing or zero entry has nothing to protect, so the new value may be written even
        // inside a settled span.
        if (index < 0 || static_cast<std::uint64_t>(index) >= s.overviewTable.size() || s.overviewTable[static_cast<std::size_t>(index)] == 0)
            return false;
        const LaneSpanSet& record = s.mapSpanRecord;
        if (frame >= record.length)
            return false;
        // One enabled lane settled at this frame is enough to hold the value.
        for (std::size_t lane = 0; lane < kLaneCount; ++lane)
            if (record.laneEnabled[lane] == 1 && settledAt(record, lane, frame))
                return true;
        return false;
    }

    void drainSpanMarks()
    {
        drain(rings.spanMarkRing, kSpanMarkSlots, 11, [this](const SpanMarkRecord& r, std::uint32_t) {
            // Marks are checked against the map's span record, which they change; invalidations
            // below are checked against the live one.
            if (r.lane >= kLaneCount || badSpan(r.start, r.end, s.mapSpanRecord.length))
                return reject();
            requeueLaneRange(s.mapSpanRecord, r.lane, r.start, r.end);
        });
    }

    void drainInvalidations()
    {
        // While live capture is on, invalidations are queued for a later step and stay pending;
        // otherwise they are dropped and taken off the pending count below.
        const bool keep = s.liveCapture == 1;
        std::uint64_t dropped = 0;
        drain(rings.invalidationRing, kInvalidationSlots, 12, [&](const InvalidationRecord& r, std::uint32_t) {
            if (badSpan(r.start, r.end, s.liveSpanRecord.length))
                return reject();
            if (keep)
                s.rangeInvalidations.push_back(r);
            else
                ++dropped;
        });
        // The minimum keeps the unsigned count from wrapping: with 3 pending and 5 dropped it ends
        // at 0.
        s.pendingInvalidationCount -= std::min(s.pendingInvalidationCount, dropped);
    }

    MapSession& s;
    AnalysisRings& rings;
    GlueRenderState& render;
    int ring = 0;               // the ring being drained, 0 = ring 1
    std::uint64_t inHand = 0;   // records read and not yet applied
    // Set by commits, committed ranges and hits refused by blocked or settled spans.
    bool hitsChanged = false;
    std::uint8_t laneEventsChanged = 0;
};

}  // namespace

// Runs one drain with a fresh GluePass, so its flags and counts start cleared on each call. The
// null check must precede the construction, and the catch keeps allocation failures from leaving
// this noexcept method.
void MapSession::runAnalysisGlue(GlueRenderState& render) noexcept
{
    if (render.rings == nullptr)
        return;
    GluePass pass(*this, render);
    try {
        pass.run();
    } catch (...) {
        // Out of memory (or a vector past its limit): the pass ends here, the
        // indices it advanced stay advanced and the caller's later steps run.
        pass.fail();
    }
}

}  // namespace kv6::map
