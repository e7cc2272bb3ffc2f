// The lane hit caches: detected hits minus the hidden ones, each lane's edits applied,
// sorted by audible start; and the lookups that read them.
#include "ui/edit/model/EditViewModel.h"

#include <algorithm>
#include <limits>

namespace kv6::ui::edit {

namespace {

// Frame -> list position, sized once for every hit and edit of a rebuild; the first
// entry of a frame keeps it. Open addressing over one vector.
class FrameIndex {
public:
    // Capacity is a power of two at least twice the expected count, so 20 entries get 64 slots and
    // masking can replace modulo. The table never grows: the spare slots are what end the probe
    // loops, so expected must cover every frame inserted later.
    explicit FrameIndex(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity <<= 1;
        mask = capacity - 1;
        slots.assign(capacity, Slot{});
    }
    void insertFirst(std::int64_t frame, std::uint32_t position)
    {
        for (std::size_t i = hash(frame);; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.position == kEmpty) {
                s = {frame, position};
                return;
            }
            // A repeated frame leaves the stored position alone, so edits reach the earliest list
            // entry of that frame.
            if (s.frame == frame)
                return;
        }
    }
    // The position of the frame, or kEmpty.
    std::uint32_t find(std::int64_t frame) const
    {
        for (std::size_t i = hash(frame);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.position == kEmpty || s.frame == frame)
                return s.position;
        }
    }
    // Marks a free slot and doubles as the "not found" result of find.
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

private:
    struct Slot {
        std::int64_t frame = 0;
        std::uint32_t position = kEmpty;
    };
    std::size_t hash(std::int64_t frame) const
    {
        // The slot comes from the upper half of the product: its low bits depend only on the
        // frame's low bits, so evenly spaced frames would pile up there.
        auto x = static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x >> 32) & mask;
    }
    std::vector<Slot> slots;
    std::size_t mask = 0;
};

std::int32_t choiceOf(std::int64_t value)
{
    // Clamps before narrowing, so -3 becomes 0 and 5000000000 becomes 2147483647 instead of
    // wrapping.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// Binary search, so hits must be ascending by frame. The pointer goes into the vector and lasts
// only while that is unchanged; null means no hit at exactly this frame.
const DetectedHit* detectedAt(const std::vector<DetectedHit>& hits, std::int64_t frame)
{
    const auto it = std::lower_bound(hits.begin(), hits.end(), frame,
                                     [](const DetectedHit& h, std::int64_t f) { return h.frame < f; });
    return it != hits.end() && it->frame == frame ? &*it : nullptr;
}

const std::vector<LaneHit>& noHits()
{
    // Static, because callers receive a reference that must outlive the call.
    static const std::vector<LaneHit> empty;
    return empty;
}

}  // namespace

// The result is zero or negative: the distance from the refined onset to the window's last
// position, scaled to samples. An onset 10 positions before the last one, at a decimation of 2,
// gives -20.
std::int64_t EditViewModel::hitLeadIn(int lane, std::int64_t frame) const
{
    std::int64_t offset = -1;
    if (lane >= 0 && lane < kEditLanes) {
        const auto& table = backend->hitMap().hits[static_cast<std::size_t>(lane)];
        // A detected hit whose offset lies outside the window doesn't end the lookup; the table of
        // added hits is then tried for the same frame.
        if (const auto* hit = detectedAt(table.hits, frame); hit != nullptr && hit->onsetOffset < kDetectionWindow)
            offset = hit->onsetOffset;
        else if (const auto it = table.added.find(frame); it != table.added.end())
            offset = it->second.onsetOffset;
    }
    // -1 (and anything else outside the window) means the onset is not refined.
    if (offset < 0 || offset >= static_cast<std::int64_t>(kDetectionWindow))
        return 0;
    const std::int64_t factor = std::max<std::int64_t>(1, backend->analysisDecimation());
    return -((static_cast<std::int64_t>(kDetectionWindow) - 1 - offset) * factor);
}

void EditViewModel::rebuildLaneHits(int lane)
{
    if (lane < 0 || lane >= kEditLanes)
        return;
    auto& list = laneHits[static_cast<std::size_t>(lane)];
    // Cleared before the mode check, so a lane that shows nothing ends up empty rather than
    // keeping its former hits.
    list.clear();
    // In Kit mode the lanes show hits only where the backend shows a bank's there (the
    // standalone kit pass's committed lanes).
    if ((kitMode && !backend->kitHitsShown()) || viewMode == 2) {
        ++laneRebuilds;
        return;
    }
    const HitMap& map = backend->hitMap();
    const auto& table = map.hits[static_cast<std::size_t>(lane)];
    const auto suppressed = backend->laneSuppressedFrames(static_cast<std::uint8_t>(lane));
    const auto l8 = static_cast<std::uint8_t>(lane);

    list.reserve(table.hits.size() + map.events.size());
    for (const auto& hit : table.hits) {
        // The binary search needs the suppressed frames in ascending order. A hit skipped here is
        // not in the index, so edits aimed at it find nothing, though an add at its frame creates
        // a new entry.
        if ((hit.flags & kHiddenHit) != 0 || std::binary_search(suppressed.begin(), suppressed.end(), hit.frame))
            continue;
        LaneHit h;
        h.key = {l8, hit.frame};
        h.leadIn = hitLeadIn(lane, hit.frame);
        h.start = hit.frame + h.leadIn;
        h.velocity = hit.velocity;
        h.level = hit.level;
        // Asked once the other fields are filled, since the backend gets the whole hit. The events
        // below can still overturn the answer.
        h.removed = backend->isHitRemoved(h);
        list.push_back(h);
    }

    // An event inserts at most one hit, so this sum bounds the number of entries.
    FrameIndex index(list.size() + map.events.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        index.insertFirst(list[i].key.frame, static_cast<std::uint32_t>(i));
    // Looks up by key frame, not by start, so a hit that was moved is still found by later edits.
    const auto at = [&](std::int64_t frame) -> LaneHit* {
        const std::uint32_t p = index.find(frame);
        return p == FrameIndex::kEmpty ? nullptr : &list[p];
    };

    // Events apply in stored order and later ones win: a removal followed by an add at the same
    // frame leaves the hit present.
    for (const auto& e : map.events) {
        if (e.lane != l8 || e.unresolved == 1)
            continue;
        // An edit made at 1000 but resolved to 980 acts on the hit keyed 980; -1 means there is no
        // resolved frame.
        const std::int64_t target = e.resolvedFrame != -1 ? e.resolvedFrame : e.frame;
        switch (static_cast<HitEventKind>(e.kind)) {
            case HitEventKind::removeNear:
                if (auto* h = at(target))
                    h->removed = true;
                // One event can flag two hits: the resolved one, and an added hit sitting exactly
                // at the event's own frame.
                if (auto* h = at(e.frame); h != nullptr && h->added)
                    h->removed = true;
                break;
            case HitEventKind::add:
                if (auto* h = at(e.frame)) {
                    h->removed = false;
                    h->velocity = e.velocity;
                    h->choice = choiceOf(e.value);
                    // Only an added hit takes level and sample from the event; a detected one
                    // keeps its own.
                    if (h->added) {
                        h->level = e.measure;
                        h->sampleOverride = e.tier;
                    }
                } else {
                    LaneHit n;
                    n.key = {l8, e.frame};
                    n.start = e.frame;
                    n.velocity = e.velocity;
                    n.level = e.measure;
                    n.choice = choiceOf(e.value);
                    n.added = true;
                    n.sampleOverride = e.tier;
                    list.push_back(n);
                    // Indexed at once, so later events can edit or remove the new hit.
                    index.insertFirst(e.frame, static_cast<std::uint32_t>(list.size() - 1));
                }
                break;
            case HitEventKind::move:
                if (auto* h = at(target)) {
                    if (backend->currentBank() == 1)
                        h->leadIn = hitLeadIn(lane, e.frame);
                    // Computed from the event's frame, not the current start, so repeated moves
                    // replace each other. Frame 1000, value 240 and lead-in -20 give 1220.
                    h->start = e.frame + e.value + h->leadIn;
                }
                break;
            case HitEventKind::velocity:
                if (auto* h = at(target))
                    h->velocity = e.velocity;
                break;
            case HitEventKind::drum:
                if (auto* h = at(target))
                    h->sampleOverride = e.tier;
                break;
            case HitEventKind::noteLength:
                if (auto* h = at(target))
                    h->choice = choiceOf(e.value);
                break;
            case HitEventKind::removeExact:
                // Without a resolved frame, only an added hit is removed; a detected hit at that
                // frame stays.
                if (auto* h = at(target); h != nullptr && (e.resolvedFrame != -1 || h->added))
                    h->removed = true;
                break;
            default: break;
        }
    }
    // Must come last, as sorting makes the index positions stale. Removed hits stay in the list,
    // only flagged.
    std::stable_sort(list.begin(), list.end(), [](const LaneHit& a, const LaneHit& b) { return a.start < b.start; });
    ++laneRebuilds;
}

const std::vector<LaneHit>& EditViewModel::hitsOf(int lane)
{
    if (lane < 0 || lane >= kEditLanes)
        return noHits();
    syncHitMapSerial();
    const auto l = static_cast<std::size_t>(lane);
    // Rebuilds only a dirty lane. The returned reference is to the cache itself, so its contents
    // change with the next rebuild.
    if (laneDirty[l]) {
        rebuildLaneHits(lane);
        laneDirty[l] = false;
    }
    return laneHits[l];
}

const LaneHit* EditViewModel::findHit(const HitKey& key)
{
    if (key.lane >= kEditLanes)
        return nullptr;
    // A linear scan, as the list is ordered by start and not by key. A hit flagged as removed is
    // returned too.
    for (const auto& hit : hitsOf(key.lane))
        if (hit.key == key)
            return &hit;
    return nullptr;
}

HitSampleFacts EditViewModel::selectedHitSample()
{
    HitSampleFacts facts;
    if (!selection)
        return facts;
    const HitKey key = *selection;
    const LaneHit* hit = findHit(key);
    if (hit == nullptr)
        return facts;
    const LaneHit copy = *hit;  // the backend may refresh the caches
    // Taking the lead-in off gives the position without it: start 1220 with lead-in -20 asks for
    // 1240.
    const auto played = backend->hitSampleName(copy.key, copy.start - copy.leadIn);
    facts.sampleNumber = played.sampleNumber;
    facts.kitPath = played.kitName;
    // The last matching drum event decides, so a later one with value 0 clears the pin.
    for (const auto& e : backend->hitMap().events)
        if (e.kind == static_cast<std::uint8_t>(HitEventKind::drum) && e.lane == key.lane && e.frame == key.frame)
            facts.pinned = e.value > 0;
    return facts;
}

}  // namespace kv6::ui::edit
