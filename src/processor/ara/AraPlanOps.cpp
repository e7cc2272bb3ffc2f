/*
 * Gives the planner its decisions and bookkeeping as free functions that keep no state between
 * calls. araDocumentKey reduces what an instance would analyse to one number, so a changed
 * document shows as a changed key; laneCovered and canCarryResults then tell whether existing
 * results still hold. scheduleCurveRetry and noteModificationOwner write to the status map and the
 * controller handed to them.
 */
#include "processor/ara/AraPlanOps.h"

#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kv6::ara {

// The switch has no default: a value outside the enumerators ends in the empty text, which
// countChangeTokens leaves out of both the joined text and the counts.
const char* changeTokenText(AraNotification kind) noexcept
{
    switch (kind) {
    case AraNotification::sourceAdded: return "source-added";
    case AraNotification::sourceRemoved: return "source-removed";
    case AraNotification::sourceDestroyed: return "source-destroyed";
    case AraNotification::sourceUpdated: return "source-updated";
    case AraNotification::sourceDeactivated: return "source-deactivated";
    case AraNotification::sourceReactivated: return "source-reactivated";
    case AraNotification::regionAdded: return "region-added";
    case AraNotification::regionRemoved: return "region-removed";
    case AraNotification::regionDestroyed: return "region-destroyed";
    case AraNotification::regionUpdated: return "region-updated";
    case AraNotification::contentChanged: return "content-changed";
    case AraNotification::musicalContextChanged: return "musical-context-changed";
    }
    return "";
}

// Counting works on the joined text, not on the list, so a token that itself holds a '+' counts as
// several parts. {"region-added", "", "x+y"} joins to "region-added+x+y": one known token and two
// others.
TokenCounts countChangeTokens(const std::vector<std::string>& tokens)
{
    TokenCounts out;
    for (const std::string& t : tokens) {
        // An empty token leaves no separator behind.
        if (t.empty())
            continue;
        if (!out.joined.empty())
            out.joined += '+';
        out.joined += t;
    }
    std::size_t at = 0;
    while (at <= out.joined.size() && !out.joined.empty()) {
        const std::size_t plus = out.joined.find('+', at);
        const std::size_t end = plus == std::string::npos ? out.joined.size() : plus;
        const std::string_view part(out.joined.data() + at, end - at);
        if (!part.empty()) {
            const auto known = std::find(kChangeTokens.begin(), kChangeTokens.end(), part);
            if (known != kChangeTokens.end())
                ++out.known[static_cast<std::size_t>(known - kChangeTokens.begin())];
            else
                ++out.other;
        }
        if (plus == std::string::npos)
            break;
        at = plus + 1;
    }
    return out;
}

namespace {

constexpr std::uint64_t kFnvStart = 0x14650fb0739d0383ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, std::uint64_t x) noexcept { return (h ^ x) * kFnvPrime; }
// The bit pattern goes in, not the value, so 0.0 and -0.0 give different keys and no rounding
// hides a small edit.
std::uint64_t mixDouble(std::uint64_t h, double x) noexcept { return mix(h, std::bit_cast<std::uint64_t>(x)); }

bool restricted(const AraScope& scope) noexcept { return scope.focusSet || !scope.tracks.empty(); }

}  // namespace

std::uint64_t araDocumentKey(const AraDocumentController6* controller, const AraScope& scope)
{
    std::uint64_t h = kFnvStart;
    if (controller != nullptr) {
        const bool limited = restricted(scope);
        // Numbers the sources in scope so that a region can name its source by place in the walk.
        // A deactivated source takes a number but adds nothing else to the key.
        std::int64_t index = -1;
        for (const AraAudioSource6* source : controller->audioSources) {
            if (source == nullptr)
                continue;
            // Without a restriction a source counts even with no regions; with one, it needs at
            // least one admitted region.
            bool taken = !limited;
            for (const AraAudioModification6* m : source->modifications)
                for (const AraPlaybackRegion6* r : m != nullptr ? m->playbackRegions
                                                                 : std::vector<const AraPlaybackRegion6*>{})
                    taken = taken || (r != nullptr && scope.admits(*r));
            if (!taken)
                continue;
            ++index;
            if (!source->deactivated) {
                h = mix(h, 0x5352);
                for (const char c : source->persistentId)
                    h = mix(h, static_cast<std::uint8_t>(c));
                h = mix(h, source->persistentId.size());
                h = mixDouble(h, source->sampleRate);
                h = mix(h, static_cast<std::uint64_t>(source->sampleCount));
            }
            for (const AraAudioModification6* m : source->modifications) {
                if (m == nullptr)
                    continue;
                for (const AraPlaybackRegion6* r : m->playbackRegions) {
                    if (r == nullptr || !scope.admits(*r) || m->deactivated || source->deactivated)
                        continue;
                    h = mix(h, 0x5052);
                    h = mix(h, static_cast<std::uint64_t>(index));
                    h = mixDouble(h, r->startInPlaybackTime);
                    h = mixDouble(h, r->durationInPlaybackTime);
                    h = mixDouble(h, r->startInModificationTime);
                    h = mixDouble(h, r->durationInModificationTime);
                    // The track enters by address, so keys compare only within the running
                    // process.
                    h = mix(h, reinterpret_cast<std::uintptr_t>(r->sequence));
                }
            }
        }
    }
    h = mix(h, 0x4550);
    // The count comes last, so an edit that raises it changes the key even when none of the values
    // above moved.
    return mix(h, controller != nullptr ? controller->editCount : 0);
}

void mergeScopeTracks(std::vector<ScopeTrack>& out, const std::vector<ScopeTrack>& a, const std::vector<ScopeTrack>& b)
{
    // out is emptied before the lists are read, so neither a nor b may be the same vector. With a
    // = {T1,3},{T2,1} and b = {T1,0},{T3,1} the result is T2, T3, T1: T1 keeps order 3, and equal
    // orders keep their place.
    out.clear();
    const auto take = [&out](const std::vector<ScopeTrack>& list) {
        for (const ScopeTrack& t : list)
            if (t.track != nullptr
                && std::none_of(out.begin(), out.end(), [&t](const ScopeTrack& o) { return o.track == t.track; }))
                out.push_back(t);
    };
    take(a);
    take(b);
    std::stable_sort(out.begin(), out.end(), [](const ScopeTrack& x, const ScopeTrack& y) { return x.order < y.order; });
}

bool laneCovered(const map::MapSession& session, int lane)
{
    const map::LaneSpanSet& set = session.spanSets[0];
    if (set.length == map::kUnknownLength || lane < 0 || lane > 5)
        return false;
    std::int64_t start = 0, end = 0;
    int runs = 0;
    for (const map::TaggedSpan& s : set.spans[static_cast<std::size_t>(lane)]) {
        if (s.tag != map::SpanTag::Settled)
            continue;
        // Spans must touch exactly to join. At length 1000, [0,400) and [400,1000) make one run
        // and pass; [0,400) and [500,1000) make two and fail.
        if (runs > 0 && s.start == end) {
            end = s.end;
            continue;
        }
        ++runs;
        start = s.start;
        end = s.end;
    }
    return runs == 1 && start <= 0 && end >= set.length;
}

bool canCarryResults(const CarryState& state, const std::vector<LayoutPiece>& plan, bool allowBeyondEnd)
{
    if (state.busy || state.layout == nullptr || state.layout->empty() || plan.empty())
        return false;
    const std::vector<LayoutPiece>& layout = *state.layout;
    const auto same = [](const LayoutPiece& a, const LayoutPiece& b) {
        // The region id is left out on purpose of the comparison: the same audio at the same place
        // counts as unchanged whichever region plays it.
        return a.sourceHash == b.sourceHash && a.sourceOffset == b.sourceOffset && a.sourceStep == b.sourceStep;
    };
    for (const LayoutPiece& r : layout) {
        // How far the new pieces cover r without a hole. This needs the plan sorted by start; a
        // piece starting past this point means lost audio.
        std::int64_t reached = r.start;
        for (const LayoutPiece& p : plan) {
            if (!(p.end > r.start && p.start < r.end))
                continue;
            if (!same(p, r) || p.start > reached)
                return false;
            reached = std::max(reached, p.end);
        }
        if (reached < r.end)
            return false;
    }
    std::vector<std::int64_t> ids;
    ids.reserve(layout.size());
    for (const LayoutPiece& r : layout)
        ids.push_back(r.regionId);
    std::sort(ids.begin(), ids.end());
    const auto overlapsCovered = [&state](std::int64_t a, std::int64_t b) {
        if (state.covered == nullptr)
            return false;
        return std::any_of(state.covered->begin(), state.covered->end(),
                           [a, b](const auto& c) { return c.second > a && c.first < b; });
    };
    // Walks the timeline the plan adds. The binary search below needs the old layout sorted by
    // start. Old [0,100) of region 1 with an added [100,200) of region 2 passes at length 200;
    // region 1 grown to [0,200) fails, as its id is already known.
    bool gap = false;
    for (const LayoutPiece& s : plan) {
        std::int64_t at = s.start;
        while (at < s.end) {
            // The last layout piece starting at or before at.
            auto it = std::upper_bound(layout.begin(), layout.end(), at,
                                       [](std::int64_t v, const LayoutPiece& p) { return v < p.start; });
            if (it != layout.begin() && std::prev(it)->end > at) {
                at = std::prev(it)->end;
                continue;
            }
            const std::int64_t until = it != layout.end() ? std::min(it->start, s.end) : s.end;
            if (std::binary_search(ids.begin(), ids.end(), s.regionId))
                return false;
            if (!allowBeyondEnd && state.analysisLength < s.end)
                return false;
            if (overlapsCovered(at, until))
                return false;
            gap = true;
            at = until;
        }
    }
    // An identical layout adds no gap and so gives false.
    return gap;
}

double scheduleCurveRetry(SegmentStatusMap& statuses, const SegmentStatusKey& key, double nowMs)
{
    SegmentStatus& s = statuses[key];
    s.done = false;
    // The count is read before it is raised, so the first failure waits 1000 ms and the fourth and
    // later ones 5000 ms.
    const std::int32_t f = s.retryCount;
    const double delay = f <= 0 ? 1000.0 : f == 1 ? 2000.0 : f == 2 ? 4000.0 : 5000.0;
    s.retryAtMs = nowMs + delay;
    if (s.retryCount <= 29)
        ++s.retryCount;
    return s.retryAtMs;
}

void noteModificationOwner(OwnerContext& context, const AraPlaybackRegion6& region)
{
    const AraAudioModification6* m = region.modification;
    if (m == nullptr || context.controller == nullptr)
        return;
    AraDocumentController6& c = *context.controller;
    // The owner is rewritten on each call, so the last track to claim a modification holds it,
    // even when the notification below is skipped.
    c.modificationOwners[m] = context.trackKey;
    if (std::find(c.notifiedModifications.begin(), c.notifiedModifications.end(), m) != c.notifiedModifications.end())
        return;
    // Returning before the modification is listed leaves its notification open for a later call,
    // once the controller notifies.
    if (!c.notifyContentChanges)
        return;
    c.notifiedModifications.push_back(m);
    // Every scope but the signal scope stays as it was.
    c.notifyModificationContentChanged(m, 0x1E, true);
    if (context.counter != nullptr)
        ++*context.counter;
}

}  // namespace kv6::ara
