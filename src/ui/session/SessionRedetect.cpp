// Re-detection over stored frames, starting the analysis again, the busy status and
// the analysis-side views of a lane.
#include "ui/session/SessionBackend.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/WindowRefine.h"
#include "audio/engine/RenderEngine.h"
#include "runtime/DiagLog.h"
#include "ui/session/EditLog.h"
#include "ui/session/SessionSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

constexpr std::uint16_t kRefusedEvent = 800;
constexpr std::uint16_t kReanalysedEvent = 801;
constexpr std::uint16_t kRematchEvent = 804;

// The line is formatted only if a sink is set, so without one the event costs almost nothing.
void sendLine(map::MapSession& s, std::uint16_t code, const diag::EventValues& values)
{
    if (s.analysisLogSink)
        s.analysisLogSink(diag::formatEvent(code, values));
}

// Spans are half open: for 100 to 200, frame 100 is inside and frame 200 is not.
bool insideAny(const map::SpanList& spans, std::int64_t frame) noexcept
{
    return std::any_of(spans.begin(), spans.end(), [frame](const map::FrameSpan& x) { return frame >= x.start && frame < x.end; });
}

std::int64_t largestFrameCount(const map::LaneFeatureSet& set) noexcept
{
    std::size_t n = 0;
    for (const auto& f : set.features)
        n = std::max(n, f.size());
    return static_cast<std::int64_t>(n);
}

std::int64_t hitCount(const map::MapStateRecord& r) noexcept
{
    std::int64_t n = 0;
    for (const map::LaneHits& l : r.lanes)
        n += static_cast<std::int64_t>(l.hits.size());
    return n;
}

}  // namespace

// Maps a frame to the index of its stored window result, or -1 if it can't have one. Only frames
// on the decimation grid that are the last of a 256 block count, from decimated frame 767 on. With
// decimation 2, frame 2046 gives t = 1023 and key 1; frame 2048 gives t = 1024 and -1.
std::int64_t profileBlockKey(std::int64_t frame, std::int64_t decimation) noexcept
{
    if (frame < 0)
        return -1;
    const std::int64_t d = std::max<std::int64_t>(decimation, 1);
    if (frame % d != 0)
        return -1;
    const std::int64_t t = frame / d;
    if (t % 256 != 255 || t < 767)
        return -1;
    return (t - 767) / 256;
}

// Packs the bit patterns of both floats into one 64-bit value, onsetValue low and peak high, so
// the comparison is by exact bits with no tolerance: even 0.0 and -0.0 differ.
std::uint32_t frameHash(const std::vector<map::FrameFeature>& frames, std::int64_t from, std::int64_t to) noexcept
{
    return map::windowBlockHash(frames, from, to, [](const map::FrameFeature& f) {
        return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f.onsetValue)) |
               (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f.peak)) << 32);
    });
}

// Each call makes its own onset step and evaluator and drops them at the end, so the two runs in
// retriggerSuppressed don't share either object.
DetectResult SessionBackend::detectHits(std::span<const map::FrameFeature> frames, std::int64_t start, std::int64_t end,
                                        const DetectSettings& settings, std::int32_t serial, std::uint8_t lane)
{
    const std::unique_ptr<OnsetStep> onsets = makeMapOnsetStep();
    const std::unique_ptr<HitEvaluator> evaluator = makeMapHitEvaluator();
    return edit::detectHits(frames, start, end, settings, serial, lane, *onsets, *evaluator);
}

// Detects over the range, filters the hits, copies known data from old hits at the same frames,
// then splices the result into bank zero. An invalid lane leaves the bank as it was.
void SessionBackend::redetect(std::uint8_t lane, std::int64_t start, std::int64_t end, const DetectSettings& settings)
{
    map::MapSession& s = session_;
    if (end <= start)
        return;  // an empty or reversed range re-detects nothing
    map::MapStateRecord& bank = s.mapStates[0];
    const bool validLane = lane < map::kLaneCount;
    // Static, so the reference taken for an invalid lane stays valid and names an empty list.
    static const std::vector<map::FrameFeature> none;
    const std::vector<map::FrameFeature>& frames = validLane ? s.featureSets[0].features[lane] : none;
    // Uses the revision the bank will have after this call. The bank's own counter is raised only
    // further down, once the lane is known to be valid.
    DetectResult found = detectHits(frames, start, end, settings, bank.revision + 1, lane);
    // With no line set, where the lane's recording can be read, its hits are the ones
    // its load's scan finds; the replay's onsets that made no hit stay candidates.
    if (validLane)
        if (std::optional<DetectResult> scanned = scanLaneHits(s, lane, start, end, settings, bank.revision + 1))
            found.hits = std::move(scanned->hits);

    // Nothing may be detected inside the excluded spans.
    std::erase_if(found.hits, [&](const map::MapHit& h) { return insideAny(s.excludedRanges, h.frame); });
    // Candidates are filtered by their own test because they are a separate list that the hits'
    // filter doesn't touch.
    std::erase_if(found.candidates, [&](const CandidateMark& c) { return insideAny(s.excludedRanges, c.frame); });
    const map::MapEditState& st = s.editState;
    if (s.enabled == 1 && st.classifierReady == 1 && st.classifierLoaded == 1 && validLane) {
        // While this classifier state holds, a hit survives only inside a span tagged Settled for
        // this lane. Candidates are not narrowed this way.
        const map::SpanList settled = map::MapSession::collectTaggedSpans(s.spanSets[0], lane, map::SpanTag::Settled);
        std::erase_if(found.hits, [&](const map::MapHit& h) { return !insideAny(settled, h.frame); });
    }
    if (settings.recheckRetriggers == 1 && settings.adaptive == 1 && st.classifierEnabled == 1 && st.classifierReady == 1)
        for (map::MapHit& h : found.hits)
            h.flags = static_cast<std::uint8_t>(h.flags | 8);
    if (!validLane)
        return;

    const std::int32_t revision = ++bank.revision;
    map::LaneHits& old = bank.lanes[lane];
    map::ensureSearchable(old);
    // Must run before the splice, which replaces the hits being copied from. Only an exact frame
    // match inherits; a hit that moved by one frame starts without classes, profile or onset. Of
    // the old flags just kHitProfileStale is carried over.
    for (map::MapHit& h : found.hits) {
        const map::MapHit* o = map::findHit(old.hits, h.frame);
        if (o == nullptr)
            continue;
        h.class1 = o->class1;
        h.class2 = o->class2;
        h.class3 = o->class3;
        h.profileId = o->profileId;
        h.onsetIndex = o->onsetIndex;
        h.rms = o->rms;
        h.flags = static_cast<std::uint8_t>(h.flags | (o->flags & map::kHitProfileStale));
    }

    // Hits without an onset get it back from the stored window results when the
    // frames around them are still the ones the result was made from.
    if (s.windowTracking == 1 && (!s.windowResultsWanted || s.windowResultsWanted())) {
        // Results made at another sample rate or decimation can't be matched to these frames.
        // Their hits are still counted, as unmatched.
        const bool stale = s.windowResultKey.sampleRate != s.sampleRate || s.windowResultKey.decimation != s.analysisFactor;
        const std::vector<map::WindowResult>& keys = s.windowResults[lane];
        std::int64_t matched = 0, unmatched = 0;
        for (map::MapHit& h : found.hits) {
            if (h.onsetIndex >= 0)
                continue;
            // A hit whose profile is still valid needs no onset from the stored results and enters
            // neither count.
            if (h.profileId != 0 && s.profileStore.isValid(h.profileId, lane, h.frame))
                continue;
            const std::int64_t key = profileBlockKey(h.frame, s.analysisFactor);
            bool hit = false;
            if (key >= 0 && !stale) {
                // The binary search relies on the results being in ascending order of block.
                const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                                 [](const map::WindowResult& r, std::int64_t k) { return r.block < k; });
                if (it != keys.end() && it->block == key && it->lane < map::kLaneCount) {
                    // The window starts back blocks before the key but never before zero: key 1
                    // with back 3 starts at 0.
                    const std::int64_t from = std::max<std::int64_t>(key - it->back, 0);
                    // The hash covers the blocks the result was made from. If a re-analysis
                    // changed any of them enough to alter it, the onset is not restored.
                    if (frameHash(frames, from, key + 2) == it->hash) {
                        h.onsetIndex = it->firstOnset;
                        // A level already taken from the old hit wins; the stored one only fills a
                        // gap.
                        if (h.rms <= 0.0f)
                            h.rms = it->rms;
                        hit = true;
                    }
                }
            }
            ++(hit ? matched : unmatched);
        }
        auto& last = s.editState.matchCounts[lane];
        // A change counts too, so a fall from some matches to none is reported once with zeros.
        // After that, repeated zeros send nothing.
        const bool changed = last.first != matched || last.second != unmatched;
        if (matched != 0 || unmatched != 0 || changed)
            sendLine(s, kRematchEvent,
                     diag::EventValues{}.add(lane).add(matched).add(unmatched).add(static_cast<std::int64_t>(keys.size())));
        last = {matched, unmatched};
    }

    // The order matters: reapplyEvents and attachHitProfiles come after the splice so that they
    // work on the new hits, and rebuild comes last so that the view is made from the finished
    // lane.
    map::spliceLaneHits(bank, lane, found.hits.data(), found.hits.size(), revision, start, end);
    reapplyEvents(s, 0);
    if (s.runHost != nullptr)
        s.runLaneMap(*s.runHost, lane, start, end, false, settings.threshold, settings.retriggerMs, settings.detailFactor);
    map::attachHitProfiles(s, lane);
    ++ownChanges_;
    rebuild();
}

void SessionBackend::setAnalysisHold(bool hold)
{
    analysisHeld = hold;
    holdLaneAnalysis(session_, hold);
}

// Estimates the seconds left by dividing the open units of both meters by a speed, summed over the
// running jobs. Once the busy state is shown it stays until no job runs, so it doesn't flicker as
// the estimate moves.
AnalysisBusyState SessionBackend::analysisBusy()
{
    map::MapSession& s = session_;
    double remaining = 0.0;
    bool unknown = false;
    bool running = false;
    double earliest = std::numeric_limits<double>::infinity();
    const double now = s.clockSeconds();
    for (const auto& job : s.currentJob) {
        if (job == nullptr || job->cancelled() || job->progress == nullptr)
            continue;
        running = true;
        earliest = std::min(earliest, job->startTime);
        const map::finish::Fwk6& p = *job->progress;
        bool anyLeft = false;
        for (int meter = 0; meter < 2; ++meter) {
            const auto m = static_cast<std::size_t>(meter);
            const std::int64_t left = p.planned[m].load() - p.done[m].load();
            if (left < 1)
                continue;
            anyLeft = true;
            // The looked-up throughput is the starting speed, with zero standing for none known.
            double speed = map::lookupThroughput(job->sourceKind, meter, job->rate).value_or(0.0);
            if (p.firstTaken[m] != 0) {
                // Speed is measured from the first unit taken and used only after one unit and
                // 0.05 busy seconds, to avoid wild values early on. The higher speed wins: with
                // 100 looked up and 60 units in 0.2 seconds, 300 is used, so 150 open units add
                // 0.5 seconds.
                const double units = static_cast<double>(p.done[m].load() - p.firstDone[m]);
                const double seconds = p.busy[m] - p.firstBusy[m];
                if (units >= 1.0 && seconds >= 0.05)
                    speed = std::max(speed, units / seconds);
            }
            if (speed > 0.0)
                remaining += static_cast<double>(left) / speed;
            else
                unknown = true;
        }
        // A job that still runs with no open units has no estimate, so it is treated as unknown
        // instead of nearly finished.
        if (!anyLeft)
            unknown = true;
    }
    map::MapEditState& st = s.editState;
    // Clearing the flag here makes the next run meet the conditions below afresh.
    if (!running) {
        st.busyShown = 0;
        return {false, now};
    }
    if (st.busyShown == 0) {
        // Elapsed time counts from the oldest running job. With 0.5 seconds left after 0.8 the
        // total of 1.3 exceeds 1.2, so it shows. With 0.2 left after 3 seconds and all speeds
        // known it doesn't, as the work is about to end.
        const double elapsed = now - earliest;
        const bool show = (remaining >= 0.25 && (remaining + elapsed > 1.2 || elapsed >= 1.0)) ||
                          (elapsed >= 1.0 && unknown);
        if (show) {
            st.busyShown = 1;
            ++st.busyShownCount;
            // Only jobs with a negative markTime are stamped, so a mark that is already set keeps
            // its time.
            for (const auto& job : s.currentJob)
                if (job != nullptr && !job->cancelled() && job->progress != nullptr && job->markTime < 0.0)
                    job->markTime = now;
        }
    }
    return {st.busyShown != 0, now};
}

std::vector<std::int64_t> SessionBackend::laneSuppressedFrames(std::uint8_t lane)
{
    if (!classifierActive() || session_.fullKit == 1 || lane >= map::kLaneCount)
        return {};
    return session_.editState.suppressedFrames[lane];
}

// The kit view refuses without a log line, playback with one. With no engines attached, playback
// can't be tested and doesn't refuse.
bool SessionBackend::reanalysisRefused()
{
    if (kitView)
        return true;
    if (engines_ != nullptr && (engines_->stage.transportPlaying.load(std::memory_order_acquire) & 1) != 0) {
        sendLine(session_, kRefusedEvent, diag::EventValues{}.add(0).add(0).add(0).add(0).add(0));
        return true;
    }
    return false;
}

// Returns false with nothing changed when refused. The hit, event and frame counts are taken first
// because the steps below empty what they count.
bool SessionBackend::reanalyseAudioMap()
{
    map::MapSession& s = session_;
    if (reanalysisRefused())
        return false;
    map::MapStateRecord& bank = s.mapStates[0];
    const std::int64_t hits = hitCount(bank);
    const auto events = static_cast<std::int64_t>(bank.events.size());
    const std::int64_t frames0 = largestFrameCount(s.featureSets[0]);
    const std::int64_t frames1 = largestFrameCount(s.featureSets[1]);
    const bool keep = s.editState.keepEdits == 1;

    struct Note {
        std::uint8_t lane = 0;
        std::int64_t frame = 0;
        std::int32_t offset = -1;
    };
    // Collects the onset offsets of edited frames before the lanes are cleared, since both places
    // they are read from, the hits and the onset table, are emptied below.
    std::vector<Note> notes;
    if (keep) {
        for (const map::HitEditEvent& e : bank.events) {
            if (e.kind == 0 || e.kind == 6 || e.lane >= map::kLaneCount)
                continue;
            const map::LaneHits& l = bank.lanes[e.lane];
            std::int32_t offset = -1;
            // The hit's own onset comes first; the lane's table is asked only if there is no hit
            // or its onset isn't known.
            if (const map::MapHit* h = map::findHit(l.hits, e.frame); h != nullptr && map::knownOnset(h->onsetIndex))
                offset = h->onsetIndex;
            else if (const auto it = l.onsets.find(e.frame); it != l.onsets.end() && it->second >= 0)
                offset = it->second;
            if (offset >= 0)
                notes.push_back({e.lane, e.frame, offset});
        }
    }
    for (map::LaneHits& l : bank.lanes) {
        l.hits.clear();
        l.onsets.clear();
    }
    if (keep) {
        // Compacting comes before the offsets are put back, so only edits that survive it get an
        // entry.
        compactEvents(bank, true);
        for (const map::HitEditEvent& e : bank.events) {
            if (e.kind == 0 || e.kind == 6 || e.lane >= map::kLaneCount || e.frame < 0 || e.frame == kNoFrame)
                continue;
            // An offset must lie from 0 to kProfileLength - 1 to be restored. If several notes
            // share a lane and frame, the last one stands.
            for (const Note& n : notes)
                if (n.lane == e.lane && n.frame == e.frame && n.offset >= 0 && n.offset < map::kProfileLength)
                    bank.lanes[e.lane].onsets[e.frame] = n.offset;
        }
    } else {
        bank.events.clear();
    }
    // Taken after compaction or clearing, so events - kept is the number lost: 12 events with 9
    // kept report 3.
    const auto kept = static_cast<std::int64_t>(bank.events.size());

    // The analysis starts over.
    for (std::size_t lane = 0; lane < map::kLaneCount; ++lane) {
        s.featureSets[0].features[lane].clear();
        s.featureSets[0].levels[lane].clear();
        s.featureSets[0].covered[lane].clear();
        s.windowResults[lane].clear();
        s.editState.matchCounts[lane] = {};
        s.liveCandidates[lane].clear();
        s.pendingSpans[lane].clear();
    }
    // Runs after bank zero's hits and events have reached their new state, so it doesn't rebuild
    // from the discarded ones.
    rebuildKitEvents(s);
    map::resetSpanSet(s.spanSets[0], bank.length);
    ++s.analysisRevision;
    s.liveProfileIndex.clear();
    map::clearAnalysisQueue(s.analysisQueue);
    s.cancelLaneJobs(true);
    s.rebuildPending = 0;
    ++s.changeCounter;
    return reanalysed(diag::EventValues{}.add(hits).add(events - kept).add(frames0).add(frames1).add(kept));
}

// The common end of both reanalysis methods. The hook runs after rebuild, so it meets the updated
// state.
bool SessionBackend::reanalysed(const diag::EventValues& counts)
{
    sendLine(session_, kReanalysedEvent, counts);
    ++ownChanges_;
    rebuild();
    if (reanalysedHook)
        reanalysedHook();
    return true;
}

bool SessionBackend::reanalyseKitMap()
{
    map::MapSession& s = session_;
    if (reanalysisRefused())
        return false;
    // A reference into the session, so the counts must be read before rebuildKitEvents; read
    // later, they could already reflect the rebuilt bank.
    const map::MapStateRecord& kit = s.mapStates[1];
    const std::int64_t hits = hitCount(kit);
    const auto events = static_cast<std::int64_t>(kit.events.size());
    const std::int64_t frames = largestFrameCount(s.featureSets[1]);
    const auto kept = static_cast<std::int64_t>(rebuildKitEvents(s));
    return reanalysed(diag::EventValues{}.add(hits).add(events - kept).add(0).add(frames).add(kept));
}

// While playing the loss is all defaults, in line with reanalysis being refused then. Otherwise
// kit edits are counted, and the audio bank's are added unless kitOnly is set.
RedetectLoss SessionBackend::redetectLoss(bool kitOnly)
{
    if (isPlaying())
        return {};
    const bool keep = session_.editState.keepEdits == 1;
    RedetectLoss loss = countRedetectLoss(session_.mapStates[1].events, keep);
    if (!kitOnly) {
        const RedetectLoss audio = countRedetectLoss(session_.mapStates[0].events, keep);
        loss.addedHits += audio.addedHits;
        loss.removedHits += audio.removedHits;
        loss.otherEdits += audio.otherEdits;
        loss.keptEdits += audio.keptEdits;
    }
    return loss;
}

DetectSettings SessionBackend::bankZeroSettings()
{
    const DetectionParams p = sessionDetection(session_);
    DetectSettings s;
    s.threshold = p.mapThreshold;
    // Maps detail from 0 to 1 onto 0.5 to 2.36, so 0.5 gives 1.43. Values outside that range are
    // clamped first.
    s.detailFactor = std::clamp(p.detail, 0.0f, 1.0f) * 1.86f + 0.5f;
    s.retriggerMs = p.retriggerMs;
    s.sampleRate = session_.sampleRate;
    s.adaptive = 1;
    // At least 1, since retriggerSuppressed divides by it.
    s.decimation = std::max(1, session_.analysisFactor);
    s.trackOnsetMax = 1;
    s.useStoredMarks = useStoredMarks() ? 1 : 0;
    s.softOnsets = softOnsets() ? 1 : 0;
    s.acceptFlaggedRejects = acceptFlaggedRejects() ? 1 : 0;
    s.usePreOnset = usePreOnset() ? 1 : 0;
    s.useFlagB = useFlagB() ? 1 : 0;
    s.recheckRetriggers = 0;
    return s;
}

std::vector<CandidateMark> SessionBackend::detectCandidates(std::uint8_t lane)
{
    if (lane >= map::kLaneCount || session_.featureSets[0].features[lane].empty())
        return {};
    const std::vector<map::FrameFeature>& frames = session_.featureSets[0].features[lane];
    const DetectSettings s = bankZeroSettings();
    // Each stored feature stands for 256 decimated frames, so 1000 features at decimation 2 reach
    // frame 512000 and the range covers the whole lane.
    const std::int64_t end = static_cast<std::int64_t>(s.decimation) * static_cast<std::int64_t>(frames.size()) * 256;
    return detectHits(frames, 0, end, s, 0, 0).candidates;
}

// With the classifier active, the suppressed frames are already stored and only need a level,
// which is 0 if no hit remains there. Otherwise detection runs twice, and hits found without a
// retrigger time but missing with the real one are the suppressed ones.
std::vector<SuppressedHit> SessionBackend::retriggerSuppressed(std::uint8_t lane)
{
    std::vector<SuppressedHit> out;
    if (classifierActive()) {
        if (session_.fullKit == 1 || lane >= map::kLaneCount)
            return out;
        const auto& hits = session_.mapStates[0].lanes[lane].hits;
        for (const std::int64_t f : session_.editState.suppressedFrames[lane]) {
            const map::MapHit* h = map::findHit(hits, f);
            out.push_back({f, h != nullptr ? h->level : 0.0f});
        }
        return out;
    }
    if (lane >= map::kLaneCount || session_.featureSets[0].features[lane].empty())
        return out;
    const std::vector<map::FrameFeature>& frames = session_.featureSets[0].features[lane];
    const DetectSettings real = bankZeroSettings();
    DetectSettings shortest = real;
    // The only setting that differs between the two runs, so any difference in hits comes from the
    // retrigger time.
    shortest.retriggerMs = 0.0f;
    const double rate = static_cast<double>(real.sampleRate / real.decimation);
    const auto guard = static_cast<std::int64_t>(0.02 * rate);
    const auto window = static_cast<std::int64_t>(std::max(20.0f, real.retriggerMs) / 1000.0f * static_cast<float>(rate));
    // The time is raised to at least 20 ms. At a rate of 44100 that is 882 for both values, so a
    // setting of 20 ms or less returns nothing and skips both runs, while 50 ms gives 2205 and
    // goes on.
    if (guard == window)
        return out;
    const std::int64_t end = static_cast<std::int64_t>(real.decimation) * static_cast<std::int64_t>(frames.size()) * 256;
    const DetectResult all = detectHits(frames, 0, end, shortest, 0, 0);
    if (all.hits.empty())
        return out;
    const DetectResult kept = detectHits(frames, 0, end, real, 0, 0);
    std::vector<std::int64_t> keptFrames;
    keptFrames.reserve(kept.hits.size());
    for (const map::MapHit& h : kept.hits)
        keptFrames.push_back(h.frame);
    // The binary search below needs the frames in ascending order.
    std::sort(keptFrames.begin(), keptFrames.end());
    for (const map::MapHit& h : all.hits)
        if (!std::binary_search(keptFrames.begin(), keptFrames.end(), h.frame))
            out.push_back({h.frame, h.level});
    return out;
}

std::vector<LiveHitMark> SessionBackend::laneLiveHits(std::uint8_t lane)
{
    std::vector<LiveHitMark> out;
    if (lane >= map::kLaneCount || session_.fullKit == 1)
        return out;
    const map::LaneSpanSet& spans = session_.spanSets[0];
    const std::int64_t d = std::max(1, session_.analysisFactor);
    for (const map::LiveCandidate& c : session_.liveCandidates[lane]) {
        // Drops candidates at or past the length of the span set as well as those marked to skip.
        if (c.skip != 0 || c.frame >= spans.length)
            continue;
        // One span with a tag other than Unanalysed is enough to hide the candidate, so marks
        // disappear as the analysis reaches them.
        const bool tagged = std::any_of(spans.spans[lane].begin(), spans.spans[lane].end(), [&](const map::TaggedSpan& t) {
            return t.tag != map::SpanTag::Unanalysed && c.frame >= t.start && c.frame < t.end;
        });
        if (tagged)
            continue;
        // A valid offset moves the mark back from the window's last position. With d = 2, an
        // offset 10 below kProfileLength - 1 shows 20 frames earlier, and the third field holds
        // -20. An offset out of range leaves the frame as it is, with a shift of 0.
        const std::int64_t shown = c.windowOffset >= 0 && c.windowOffset < map::kProfileLength
                                       ? c.frame - d * (map::kProfileLength - 1 - c.windowOffset)
                                       : c.frame;
        out.push_back({shown, c.q, shown - c.frame});
    }
    return out;
}

}  // namespace kv6::ui::edit
