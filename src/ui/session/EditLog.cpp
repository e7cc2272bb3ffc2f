/*
 * Keeps a bank's edit log usable while events are appended, deleted and carried through a
 * re-analysis. A deleted event that was linked leaves its link in the session's edit state, and
 * making the same edit again takes it back from there; failing that, the new event is linked to
 * the segment under its frame. The links must be remembered before the events are erased, because
 * they are looked up in the log by id. One survival rule serves both the loss count and the
 * compaction, so the edits reported as kept are those the compacted log holds.
 */
#include "ui/session/EditLog.h"

#include "analysis/map/records/HitEvents.h"
#include "ui/session/SessionSupport.h"

#include <algorithm>
#include <limits>

namespace kv6::ui::edit {

namespace {


// Both kinds cancel an earlier add at the same lane and frame. They differ when there is no such
// add: kind 0 then survives a re-analysis and kind 6 does not.
bool isRemoval(std::uint8_t kind) noexcept { return kind == 0 || kind == 6; }
bool editsAHit(std::uint8_t kind) noexcept { return kind >= 2 && kind <= 5; }

const map::HitEditEvent* byId(const std::vector<map::HitEditEvent>& events, std::int32_t id) noexcept
{
    for (const map::HitEditEvent& e : events)
        if (e.sequence == id)
            return &e;
    return nullptr;
}

// A removal (kind 0 or 6) on the same lane and frame with a larger id.
bool undoneLater(const std::vector<map::HitEditEvent>& events, const map::HitEditEvent& add) noexcept
{
    return std::any_of(events.begin(), events.end(), [&](const map::HitEditEvent& x) {
        return isRemoval(x.kind) && x.lane == add.lane && x.frame == add.frame && x.sequence > add.sequence;
    });
}

// An add on the same lane and frame with a smaller id.
bool undoesAnAdd(const std::vector<map::HitEditEvent>& events, const map::HitEditEvent& removal) noexcept
{
    return std::any_of(events.begin(), events.end(), [&](const map::HitEditEvent& x) {
        return x.kind == 1 && x.lane == removal.lane && x.frame == removal.frame && x.sequence < removal.sequence;
    });
}

}  // namespace

void reapplyEvents(map::MapSession& session, int bank)
{
    if (bank == 1)
        session.applyHitEvents();
    else
        map::resolveAllEvents(session.mapStates[0], session.featureSets[0].features);
}

// The entry counts back from the end of the profile in decimated samples. With a length of 2304,
// decimation 2, t = 1000 and p = 900, the distance is 100 and the entry 2303 - 50 = 2253; p equal
// to t gives 2303. A negative p means there is no refined position. The guard comes before the
// subtraction, which cannot overflow once 0 <= p <= t.
void setRefinement(map::MapStateRecord& bank, int lane, std::int64_t t, std::int64_t p)
{
    const std::int64_t d = bank.factor();
    if (p < 0 || t < p || lane < 0 || lane >= map::kLaneCount || t == kNoFrame)
        return;
    const std::int64_t distance = t - p;
    if (distance % d != 0 || distance / d >= map::kProfileLength)
        return;
    bank.lanes[static_cast<std::size_t>(lane)].onsets[t] = static_cast<std::int32_t>(map::kProfileLength - 1 - distance / d);
}

void relinkEvent(map::MapSession& session, std::uint32_t eventId)
{
    const int bank = session.currentBank();
    map::MapStateRecord& rec = session.mapStates[static_cast<std::size_t>(bank)];
    // Only the last entry of the log qualifies, so this has to run directly after the append,
    // before another event follows.
    if (eventId == 0 || rec.events.empty() || rec.events.back().sequence != static_cast<std::int32_t>(eventId))
        return;
    map::HitEditEvent& e = rec.events.back();
    map::MapEditState& st = session.editState;

    // The newest remembered link is tried first. It matches on the deleted event's original frame
    // or its last one, since following a segment may have moved the event in between.
    for (auto it = st.removedLinks.rbegin(); it != st.removedLinks.rend(); ++it) {
        const map::RemovedLink& r = *it;
        if (r.bank != bank || r.lane != e.lane || r.kind != e.kind || (r.originalFrame != e.frame && r.frame != e.frame))
            continue;
        const map::RemovedLink record = r;
        // The record was copied first because r refers into the list. A reverse iterator's base
        // lies one element further on, hence the std::next to erase the element it stands for.
        st.removedLinks.erase(std::next(it).base());
        e.linkId = record.linkId;
        e.linkPos = record.linkPos;
        e.linkKey = record.linkKey;
        if (record.linkLost)
            e.flags = static_cast<std::uint8_t>(e.flags | kEventLinkLost);
        if (e.linkId != 0) {
            const map::LinkResolver resolver(st.linkSegments);
            const map::LinkResolution found = resolver.resolve(e.linkId, e.linkPos, e.linkKey, e.frame);
            // The segment was found by its key, so the event follows it. A hit edit that lands on
            // another frame must be resolved again, and its refined position shifts by the same
            // amount: frame 5000 refined to 4900 and now at 8000 gives 7900.
            if (found.byKey != nullptr) {
                const std::int64_t old = e.frame;
                const std::int64_t t = found.frame;
                e.frame = t;
                e.flags = static_cast<std::uint8_t>(e.flags & ~kEventLinkLost);
                if (t != old) {
                    e.resolvedFrame = -1;
                    if (editsAHit(e.kind)) {
                        e.unresolved = 1;
                        e.flags = static_cast<std::uint8_t>(e.flags | kEventCarriedOver | (bank == 0 ? kEventCarryOver : 0));
                        if (record.refinedFrame >= 0)
                            setRefinement(rec, e.lane, t, record.refinedFrame + t - record.frame);
                    }
                }
            } else if (found.byFrame != nullptr) {
                // Found by frame only: the event stays where it is and takes over the segment's
                // key, unless that key is 0.
                if (found.byFrame->linkKey != 0)
                    e.linkKey = found.byFrame->linkKey;
                e.flags = static_cast<std::uint8_t>(e.flags & ~kEventLinkLost);
            } else {
                e.flags = static_cast<std::uint8_t>(e.flags | kEventLinkLost);
                e.unresolved = 1;
                e.resolvedFrame = -1;
            }
        }
        reapplyEvents(session, bank);
        return;
    }

    // A key of -1 records that an earlier lookup found no linked segment, so such an event is not
    // tried again.
    if (e.linkId != 0 || e.linkKey == -1 || (e.flags & kEventLinkLost) != 0 || (e.unresolved != 0 && editsAHit(e.kind)) ||
        st.linkSegments.empty())
        return;
    const map::LinkSegment* seg = map::findLinkSegment(st.linkSegments, e.frame);
    if (seg != nullptr && seg->linkId != 0) {
        e.linkId = seg->linkId;
        // The position inside the link is linear in the frame: frame 1000 with scale 0.5 and
        // offset 100 gives 600.
        e.linkPos = static_cast<double>(e.frame) * seg->scale + seg->offset;
        e.linkKey = seg->linkKey;
    } else {
        e.linkKey = -1;
    }
}

void rememberRemovedLinks(map::MapSession& session, const std::uint32_t* ids, std::size_t count)
{
    if (ids == nullptr)
        return;
    const int bank = session.currentBank();
    const map::MapStateRecord& rec = session.mapStates[static_cast<std::size_t>(bank)];
    map::MapEditState& st = session.editState;
    for (std::size_t i = 0; i < count; ++i) {
        const map::HitEditEvent* e = byId(rec.events, static_cast<std::int32_t>(ids[i]));
        if (e == nullptr || e->linkId == 0)
            continue;
        if (st.removedLinks.size() >= map::kRemovedLinkMemory)
            st.removedLinks.pop_front();
        map::RemovedLink r;
        r.bank = bank;
        if (editsAHit(e->kind)) {
            r.refinedFrame = map::refinedPositionOf(rec, e->lane, e->frame);
            // The refinement may be stored under the frame the edit resolved to instead of the one
            // it names, so that is the second try.
            if (r.refinedFrame < 0 && e->resolvedFrame >= 0)
                r.refinedFrame = map::refinedPositionOf(rec, e->lane, e->resolvedFrame);
        }
        r.lane = e->lane;
        r.kind = e->kind;
        r.originalFrame = e->originalFrame;
        r.frame = e->frame;
        r.linkId = e->linkId;
        r.linkPos = e->linkPos;
        r.linkKey = e->linkKey;
        r.linkLost = (e->flags & kEventLinkLost) != 0;
        st.removedLinks.push_back(r);
    }
}

// An add survives only as the second half of a lane change: the event with the id just before it
// must be a kind 0 removal on another lane. Removal 7 on lane 0 followed by add 8 on lane 2 keeps
// add 8. A removal shares the fate of the latest add before it at its place; the recursion ends
// there, since an add does not recurse.
bool survivesReanalysis(const std::vector<map::HitEditEvent>& events, const map::HitEditEvent& e) noexcept
{
    if (editsAHit(e.kind))
        return true;
    if (e.kind == 1) {
        if (e.sequence == 0)
            return false;
        const map::HitEditEvent* before = byId(events, e.sequence - 1);
        return before != nullptr && before->kind == 0 && before->lane != e.lane;
    }
    if (!isRemoval(e.kind))
        return false;
    const map::HitEditEvent* add = nullptr;
    for (const map::HitEditEvent& x : events)
        if (x.kind == 1 && x.lane == e.lane && x.frame == e.frame && x.sequence < e.sequence &&
            (add == nullptr || x.sequence > add->sequence))
            add = &x;
    if (add != nullptr)
        return survivesReanalysis(events, *add);
    return e.kind == 0;
}

RedetectLoss countRedetectLoss(const std::vector<map::HitEditEvent>& events, bool keepEdits) noexcept
{
    RedetectLoss loss;
    for (const map::HitEditEvent& e : events) {
        if (keepEdits && survivesReanalysis(events, e)) {
            ++loss.keptEdits;
            continue;
        }
        // An add and the later removal that undoes it cancel out: neither is counted as a loss.
        if (e.kind == 1) {
            if (!undoneLater(events, e))
                ++loss.addedHits;
        } else if (isRemoval(e.kind)) {
            if (!undoesAnAdd(events, e))
                ++(e.kind == 6 ? loss.removedHits : loss.otherEdits);
        } else if (editsAHit(e.kind)) {
            ++loss.otherEdits;
        }
    }
    return loss;
}

std::size_t compactEvents(map::MapStateRecord& bank, bool audioBank)
{
    // The survivors go into a second vector because the survival rule searches the whole log;
    // erasing in place would change the answers for later events.
    std::vector<map::HitEditEvent> kept;
    kept.reserve(bank.events.size());
    for (const map::HitEditEvent& e : bank.events) {
        if (!survivesReanalysis(bank.events, e))
            continue;
        map::HitEditEvent c = e;
        c.resolvedFrame = -1;
        // A kind 6 removal survives only along with the add it undoes, so it takes the other
        // branch and is not marked as carried over. Kinds 2 to 5 are left unresolved, to find
        // their hit again.
        if (!(c.kind == 6 && undoesAnAdd(bank.events, e))) {
            c.unresolved = c.kind >= 2 ? 1 : 0;
            if (c.kind != 1)
                c.flags = static_cast<std::uint8_t>(c.flags | kEventCarriedOver);
            if (c.kind >= 2 && audioBank)
                c.flags = static_cast<std::uint8_t>(c.flags | kEventCarryOver);
        } else {
            c.unresolved = 0;
        }
        kept.push_back(c);
    }
    bank.events = std::move(kept);
    return bank.events.size();
}

map::MapStateRecord scratchRecord(const std::vector<map::HitEditEvent>& events)
{
    map::MapStateRecord r;
    r.rate = 44100;
    r.decimation = 1;
    r.revision = 0;
    r.length = kNoFrame;
    r.lanePresent.fill(1);
    r.events = events;
    return r;
}

std::size_t rebuildKitEvents(map::MapSession& session)
{
    map::MapStateRecord& kit = session.mapStates[1];
    if (session.editState.keepEdits == 0 || kit.events.empty()) {
        session.resetLaneAnalysis();
        return 0;
    }
    // The log is compacted in a copy, and the refinements are read before the analysis is reset;
    // both go back afterwards.
    map::MapStateRecord scratch = scratchRecord(kit.events);
    compactEvents(scratch, false);
    std::vector<std::int32_t> offsets;
    offsets.reserve(scratch.events.size());
    for (const map::HitEditEvent& e : scratch.events) {
        std::int32_t offset = -1;
        if (e.lane < map::kLaneCount) {
            const auto& onsets = kit.lanes[e.lane].onsets;
            if (const auto it = onsets.find(e.frame); it != onsets.end())
                offset = it->second;
        }
        // Events without a refinement get -1, so that index i means the same event in both lists.
        offsets.push_back(offset);
    }
    session.resetLaneAnalysis();
    kit.events = std::move(scratch.events);
    for (std::size_t i = 0; i < kit.events.size(); ++i) {
        const map::HitEditEvent& e = kit.events[i];
        if (offsets[i] >= 0 && offsets[i] < map::kProfileLength && e.lane < map::kLaneCount && e.frame >= 0 &&
            e.frame != kNoFrame)
            kit.lanes[e.lane].onsets[e.frame] = offsets[i];
    }
    return kit.events.size();
}

}  // namespace kv6::ui::edit
