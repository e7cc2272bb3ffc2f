// The session backend's members, hooks, banks, hit edits, batches and detection
// settings, the hit-map mirror the views read, the frame views, and the questions
// answered straight from the session or a hook.
#include "ui/session/SessionBackend.h"

#include "analysis/map/records/HitEvents.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/Fnv1a.h"
#include "ui/session/EditLog.h"
#include "ui/session/SessionSupport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace kv6::ui::edit {

namespace {

// Folds values one after another into a running 64-bit hash, so the order of the calls is part of
// the result. Floating-point values go in as the bits of a float, which makes 0 and -0 different;
// signed integers are sign-extended, so -1 becomes all ones.
struct Mix {
    std::uint64_t h = rt::kFnv1a64Basis;
    template <typename T>
    void operator()(T v) noexcept
    {
        std::uint64_t x = 0;
        if constexpr (std::is_floating_point_v<T>)
            x = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        else
            x = static_cast<std::uint64_t>(v);
        h = rt::fnv1a64Mix(h, x);
    }
};

// Copies a log event into the form the views read. A negative sequence wraps to a large unsigned
// id here, which is why removeEdits casts ids back before it tests their sign.
HitEvent eventOf(const map::HitEditEvent& e)
{
    HitEvent out;
    out.id = static_cast<std::uint32_t>(e.sequence);
    out.kind = e.kind;
    out.lane = e.lane;
    out.frame = e.frame;
    out.signature = static_cast<std::int64_t>(e.signature);
    out.value = e.value;
    out.velocity = e.level;
    out.resolvedFrame = e.resolvedFrame;
    out.unresolved = e.unresolved;
    out.flags = e.flags;
    out.tier = e.tier;
    out.measure = e.confidence;
    out.linkId = e.linkId;
    out.linkPos = e.linkPos;
    out.linkKey = e.linkKey;
    out.originalFrame = e.originalFrame;
    return out;
}

// 255 stands for no tier: the -1 that most edit calls pass ends up as 255, as does 4 or more.
std::int32_t tierOf(std::int32_t tier) noexcept { return tier >= 0 && tier <= 3 ? tier : 255; }

}  // namespace

SessionBackend::SessionBackend(map::MapSession& session, render::RenderEngine* engines,
                               const std::atomic<std::int64_t>* positionSource)
    : session_(session), engines_(engines), positionSource_(positionSource)
{
    // Leaves the kit view's copy without an end until hitMap fills in a bank's length.
    viewCopy.length = std::numeric_limits<std::int64_t>::max();
}

SessionBackend::~SessionBackend()
{
    stopDecodeThread();
    // The hold on the lane analysis is given back only if it is still in place, after the decode
    // thread has been told to stop.
    if (analysisHeld)
        holdLaneAnalysis(session_, false);
    setMonitorTarget(255, -1);
}

// --- hit map and binding ---------------------------------------------------------------

namespace {

// The session's state as the views read it; with `events` clear, the log is taken by its
// size and storage alone.
std::uint64_t mixSession(const map::MapSession& s, std::uint64_t ownChanges, bool events) noexcept
{
    Mix mix;
    mix(ownChanges);
    mix(s.commitCounter);
    mix(s.changeCounter);
    mix(s.editCounter);
    mix(s.hitChangeCount);
    mix(s.attachPasses);
    mix(s.captureRevision);
    mix(s.profileRevision);
    mix(s.invalidationCount);
    mix(s.fullKit);
    mix(s.editState.bankOverride);
    for (const float t : s.tuning)
        mix(t);
    // Both banks go in, whichever is current, so a change to one bank also outdates the mirror of
    // the other.
    for (std::size_t b = 0; b < 2; ++b) {
        const map::MapStateRecord& r = s.mapStates[b];
        mix(s.editState.nextEventId[b]);
        mix(r.rate);
        mix(r.decimation);
        mix(r.revision);
        mix(r.length);
        for (const std::uint8_t p : r.lanePresent)
            mix(p);
        mix(r.events.size());
        // Size and address catch an append, an erase or a reallocation without walking the log,
        // but not a field changed in place. The two modes give unrelated hashes, so a result may
        // be compared only with another of the same mode.
        if (!events)
            mix(reinterpret_cast<std::uintptr_t>(r.events.data()));
        else
            for (const map::HitEditEvent& e : r.events) {
                mix(e.sequence);
                mix(e.kind);
                mix(e.lane);
                mix(e.frame);
                mix(e.resolvedFrame);
                mix(e.unresolved);
                mix(e.flags);
                mix(e.value);
                mix(e.level);
                mix(e.tier);
                mix(e.confidence);
            }
        // Of each lane's hits only the count and the two ends are hashed, which keeps the cost
        // independent of the number of hits. Code that alters a hit in the middle must therefore
        // raise one of the counters mixed in above.
        for (const map::LaneHits& l : r.lanes) {
            mix(l.hits.size());
            mix(l.onsets.size());
            if (!l.hits.empty()) {
                mix(l.hits.front().frame);
                mix(l.hits.back().frame);
                mix(l.hits.front().revision);
                mix(l.hits.back().revision);
            }
        }
    }
    return mix.h;
}

}  // namespace

std::uint64_t SessionBackend::fingerprint() const noexcept
{
    return mixSession(session_, ownChanges_, true);
}

std::uint64_t SessionBackend::outsideToken() const noexcept
{
    return mixSession(session_, ownChanges_, false);
}

// Inside a batch only this backend edits the session (one call chain on the message
// thread, the engine rebuild held until the batch closes), so after one full fingerprint
// each own edit that keeps the mirror in step gets a stand-in id instead of a rehash.
bool SessionBackend::idCurrent() const noexcept
{
    // The second comparison fails as soon as an own edit raises ownChanges_ without a call to
    // noteTrackedEdit, and the token fails when something else moved the session. In either case
    // the next stateId hashes in full and starts from a new base.
    return batchDepth_ > 0 && idValid_ && ownChanges_ == trackedOwn_ && outsideToken() == idToken_;
}

std::uint64_t SessionBackend::standInId() const noexcept
{
    // With no edit since the base was taken, the id is the base itself, so mirrors built under the
    // real fingerprint stay valid. After edits the id depends only on the base and the change
    // count: asking twice at the same count gives the same id.
    if (ownChanges_ == idOwn_)
        return idBase_;
    return rt::fnv1a64Mix(rt::fnv1a64Mix(idBase_, ownChanges_), 0x6b76366d6972726full);
}

std::uint64_t SessionBackend::stateId()
{
    if (idCurrent())
        return standInId();
    const std::uint64_t fp = fingerprint();
    if (batchDepth_ > 0) {
        // A new base says nothing about ids written to the log by others, so the next append has
        // to scan them again.
        idsBelowNext_ = false;
        idValid_ = true;
        idBase_ = fp;
        idOwn_ = trackedOwn_ = ownChanges_;
        idToken_ = outsideToken();
    }
    return fp;
}

// Returns the current bank's mirror only if it matches the log as it stands. An edit must ask
// before it touches the log or raises ownChanges_, then apply the same change to the mirror and
// call noteTrackedEdit. On null the edit leaves the mirror alone, and the next read rebuilds it.
HitMap* SessionBackend::syncedMirror()
{
    if (!idCurrent())
        return nullptr;
    MirrorCache& cache = mirrors_[session_.currentBank() == 1 ? 1 : 0];
    return cache.valid && cache.fingerprint == standInId() ? &cache.map : nullptr;
}

void SessionBackend::noteTrackedEdit()
{
    trackedOwn_ = ownChanges_;
    idToken_ = outsideToken();
    MirrorCache& cache = mirrors_[session_.currentBank() == 1 ? 1 : 0];
    cache.fingerprint = standInId();
}

std::uint64_t SessionBackend::hitMapSerial()
{
    const std::uint64_t fp = stateId();
    // The serial moves only when the state differs from that of the previous call, so several
    // edits between two calls raise it by one. The first call raises it whatever the fingerprint
    // is.
    if (!fingerprintSeen_ || fp != lastFingerprint_) {
        fingerprintSeen_ = true;
        lastFingerprint_ = fp;
        ++serial_;
    }
    return serial_;
}

const HitMap& SessionBackend::mirror(int bank)
{
    const auto b = static_cast<std::size_t>(bank == 1 ? 1 : 0);
    MirrorCache& cache = mirrors_[b];
    const std::uint64_t fp = stateId();
    // The reference points into the cache: a later rebuild of the same bank overwrites the map
    // behind it, so a caller must not keep it as a snapshot.
    if (cache.valid && cache.fingerprint == fp)
        return cache.map;
    const map::MapStateRecord& r = session_.mapStates[b];
    HitMap& m = cache.map;
    m.sampleRate = static_cast<std::uint32_t>(std::max(0, r.rate));
    m.headerWord = 1;
    m.decimation = r.factor();
    m.revision = r.revision;
    m.nextEventId = session_.editState.nextEventId[b];
    m.length = r.length;
    m.laneEnabled = r.lanePresent;
    m.detection = sessionDetection(session_);
    for (std::size_t lane = 0; lane < map::kLaneCount; ++lane) {
        LaneHitTable& t = m.hits[lane];
        t.hits.clear();
        t.added.clear();
        t.hits.reserve(r.lanes[lane].hits.size());
        // A hit whose onset index is not known gets 0xffffffff, so that index 0 keeps its own
        // meaning.
        for (const map::MapHit& h : r.lanes[lane].hits)
            t.hits.push_back({h.frame, h.level, h.flags, h.peak,
                              map::knownOnset(h.onsetIndex) ? static_cast<std::uint32_t>(h.onsetIndex) : 0xffffffffu,
                              h.measure});
        for (const auto& [frame, onset] : r.lanes[lane].onsets)
            t.added[frame] = AddedHit{onset};
    }
    m.events.clear();
    m.events.reserve(r.events.size());
    for (const map::HitEditEvent& e : r.events)
        m.events.push_back(eventOf(e));
    // Stamped last with the id read before the copy, which is the state the map was built from.
    cache.fingerprint = fp;
    cache.valid = true;
    return m;
}

const HitMap& SessionBackend::hitMap()
{
    // Without a bank override in force the kit view shows no hits; with one (the standalone
    // kit pass's lanes, shown in Kit mode from bank 0) it shows that bank's.
    if (kitView && boundBank < 0 && session_.editState.bankOverride < 0) {
        // Only the header fields are filled in here. The copy's hits and events are left as they
        // are, while length, rate and enabled lanes still follow the bank the kit view shows.
        const int bank = kitBankView ? 1 : 0;
        const map::MapStateRecord& r = session_.mapStates[static_cast<std::size_t>(bank)];
        viewCopy.sampleRate = static_cast<std::uint32_t>(std::max(0, r.rate));
        viewCopy.headerWord = 1;
        viewCopy.decimation = r.factor();
        viewCopy.revision = r.revision;
        viewCopy.nextEventId = session_.editState.nextEventId[static_cast<std::size_t>(bank)];
        viewCopy.length = r.length;
        viewCopy.laneEnabled = r.lanePresent;
        viewCopy.detection = sessionDetection(session_);
        return viewCopy;
    }
    return mirror(session_.currentBank());
}

const HitMap& SessionBackend::viewHitMap()
{
    return hitMap();
}

std::uint32_t SessionBackend::sampleRate()
{
    return static_cast<std::uint32_t>(std::max(0, session_.sampleRate));
}

std::int32_t SessionBackend::analysisDecimation()
{
    return std::max(1, session_.analysisFactor);
}

std::int32_t SessionBackend::currentBank()
{
    return session_.currentBank();
}

std::int32_t SessionBackend::currentModeScope()
{
    return modeScopeHook ? modeScopeHook() : -1;
}

std::int32_t SessionBackend::bindModeScope(std::int32_t scope)
{
    return bindModeScopeHook ? bindModeScopeHook(scope) : -1;
}

void SessionBackend::setViewMode(bool kitViewState, bool kitBank)
{
    kitView = kitViewState;
    kitBankView = kitBank;
}

// Puts an override in force and returns the one before it, so that a caller can restore it with a
// second call. Values other than 0 and 1 clear the override: bindBank(5) binds -1.
std::int32_t SessionBackend::bindBank(std::int32_t bank)
{
    boundBank = bank == 0 || bank == 1 ? bank : -1;
    const std::int32_t previous = session_.editState.bankOverride;
    session_.editState.bankOverride = boundBank;
    return previous;
}

// --- hit edits ---------------------------------------------------------------------------

void SessionBackend::rebuild()
{
    session_.rebuildEngine(1, 0, 1);
}

// An edit to a bank the engine is not playing needs no rebuild. With fullKit at 1 and the override
// at 0 the edit went to bank 0, and the engine is left alone; with no override, or one equal to
// the active bank, it is rebuilt.
void SessionBackend::rebuildUnlessOverridden()
{
    const std::int32_t o = session_.editState.bankOverride;
    const std::int32_t active = session_.fullKit == 1 ? 1 : 0;
    if (o < 0 || o == active)
        rebuild();
}

// The one way in for new edits. It gives the event an id, resolves it against its bank, appends
// it, relinks it and, where possible, patches the mirror instead of letting it be rebuilt. Returns
// the new id, or 0 when edits are refused or the lane is out of range.
std::uint32_t SessionBackend::appendEvent(std::uint8_t kind, std::uint8_t lane, std::int64_t frame, std::int64_t value,
                                          float velocity, std::int32_t tier, float measure)
{
    if (editsRefused() || lane >= map::kLaneCount)
        return 0;
    // Taken before anything changes: once the log has grown, the mirror no longer counts as
    // current.
    HitMap* synced = syncedMirror();
    const int bank = session_.currentBank();
    const auto b = static_cast<std::size_t>(bank);
    map::MapStateRecord& rec = session_.mapStates[b];
    const std::vector<map::FrameFeature>& frames = session_.featureSets[b].features[lane];

    // A log restored or filled elsewhere may hold ids the counter has not reached (a
    // tracked batch that already looked knows its own edits stayed below it).
    std::int32_t& next = session_.editState.nextEventId[b];
    // The largest int32 is passed over because the id after it would overflow.
    if (synced == nullptr || !idsBelowNext_)
        for (const map::HitEditEvent& e : rec.events)
            if (e.sequence >= next && e.sequence < std::numeric_limits<std::int32_t>::max())
                next = e.sequence + 1;
    // Ids start at 1, since 0 is the answer for a refused edit.
    if (next < 1)
        next = 1;

    map::HitEditEvent e;
    e.sequence = next++;
    e.kind = kind;
    e.lane = lane;
    e.frame = frame;
    e.signature = map::hitSignature(frames.data(), frames.size(), frame, session_.sampleRate, session_.analysisFactor);
    e.value = value;
    e.level = velocity;
    e.resolvedFrame = -1;
    e.unresolved = 0;
    e.flags = 0;
    e.tier = static_cast<std::uint8_t>(tierOf(tier));
    // A NaN fails both comparisons and is stored as -1, like a measure out of range.
    e.confidence = measure >= 0.0f && measure <= 1000000.0f ? measure : -1.0f;
    e.originalFrame = frame;
    map::resolveEventHit(rec, e);
    rec.events.push_back(e);
    const auto id = static_cast<std::uint32_t>(e.sequence);
    // relinkEvent shrinks this list when it takes back a removed link, so comparing the sizes
    // afterwards tells whether that happened.
    const std::size_t links = session_.editState.removedLinks.size();
    // A move in the kit bank applies the whole log again, which can change more than the new
    // event. The mirror is given up here and rebuilt on the next read.
    if (kind == static_cast<std::uint8_t>(HitEventKind::move) && bank == 1) {
        session_.applyHitEvents();
        synced = nullptr;
    }
    // Relies on the new event still being the last one in the log.
    relinkEvent(session_, id);
    ++ownChanges_;
    // A relink that took back a removed link re-resolves the whole log: not tracked.
    if (synced != nullptr && session_.editState.removedLinks.size() == links) {
        synced->nextEventId = next;
        // Copied from the log and not from e, because relinking may have changed the link, frame
        // or flags of the stored event.
        synced->events.push_back(eventOf(rec.events.back()));
        noteTrackedEdit();
        // The id counter was checked against the whole log on the way here, so the batch's next
        // append can skip the scan.
        idsBelowNext_ = true;
    }
    rebuildUnlessOverridden();
    return id;
}

std::uint32_t SessionBackend::removeHit(std::uint8_t lane, std::int64_t frame)
{
    return appendEvent(0, lane, frame, 0, 0.0f, -1, -1.0f);
}

// Unlike the kind 0 of removeHit, a kind 6 removal with no earlier add at its place is dropped by
// a re-analysis, and countRedetectLoss reports it as a removed hit.
std::uint32_t SessionBackend::removeHitExact(std::uint8_t lane, std::int64_t frame)
{
    return appendEvent(6, lane, frame, 0, 0.0f, -1, -1.0f);
}

// For an add, the event's value is the note length, and a negative length is stored as 0.
std::uint32_t SessionBackend::addHit(std::uint8_t lane, std::int64_t frame, std::int64_t length, float velocity)
{
    return appendEvent(1, lane, frame, std::max<std::int64_t>(length, 0), velocity, -1, -1.0f);
}

std::uint32_t SessionBackend::addHitFull(std::uint8_t lane, std::int64_t frame, std::int64_t length, std::int32_t tier,
                                         float velocity, float measure)
{
    return appendEvent(1, lane, frame, std::max<std::int64_t>(length, 0), velocity, tier, measure);
}

// The value is the signed distance to move by, so it is not clamped as lengths are. The frame
// names the hit where it stands now.
std::uint32_t SessionBackend::moveHit(std::uint8_t lane, std::int64_t frame, std::int64_t offset)
{
    return appendEvent(2, lane, frame, offset, 0.0f, -1, -1.0f);
}

std::uint32_t SessionBackend::setHitVelocity(std::uint8_t lane, std::int64_t frame, float velocity)
{
    return appendEvent(3, lane, frame, 0, velocity, -1, -1.0f);
}

// The value carries the drum for kind 4; the velocity of 0 is only a filler.
std::uint32_t SessionBackend::setHitDrum(std::uint8_t lane, std::int64_t frame, std::int32_t drum)
{
    return appendEvent(4, lane, frame, drum, 0.0f, -1, -1.0f);
}

std::uint32_t SessionBackend::setHitDrumTier(std::uint8_t lane, std::int64_t frame, std::int32_t drum, std::int32_t tier)
{
    return appendEvent(4, lane, frame, drum, 0.0f, tier, -1.0f);
}

std::uint32_t SessionBackend::setNoteLength(std::uint8_t lane, std::int64_t frame, std::int64_t length)
{
    return appendEvent(5, lane, frame, std::max<std::int64_t>(length, 0), 0.0f, -1, -1.0f);
}

bool SessionBackend::removeEdit(std::uint32_t eventId)
{
    if (editsRefused())
        return false;
    HitMap* synced = syncedMirror();
    std::vector<map::HitEditEvent>& events = session_.mapStates[static_cast<std::size_t>(session_.currentBank())].events;
    const auto it = std::find_if(events.begin(), events.end(),
                                 [eventId](const map::HitEditEvent& e) { return e.sequence == static_cast<std::int32_t>(eventId); });
    if (it == events.end())
        return false;
    // Only a linked event leaves a link to remember.
    if (it->linkId != 0)
        rememberRemovedLinks(session_, &eventId, 1);
    // The index is kept because the erase invalidates the iterator. The mirror lists its events in
    // the order of the log, so the same index finds the event there.
    const auto at = it - events.begin();
    events.erase(it);
    ++ownChanges_;
    if (synced != nullptr) {
        synced->events.erase(synced->events.begin() + at);
        noteTrackedEdit();
    }
    rebuildUnlessOverridden();
    return true;
}

void SessionBackend::removeEdits(const std::uint32_t* ids, std::size_t count)
{
    if (editsRefused() || ids == nullptr || count == 0)
        return;
    // Each id once, in the order given.
    std::vector<std::uint32_t> unique;
    // Repeated ids are dropped so that one event does not take two places in the limited memory of
    // removed links.
    unique.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (std::find(unique.begin(), unique.end(), ids[i]) == unique.end())
            unique.push_back(ids[i]);
    HitMap* synced = syncedMirror();
    // Runs while the events are still in the log, and before the sort: the links are stored in the
    // caller's order, so the last id given is the newest record and the first one relinkEvent
    // tries. The sort after it serves only the binary searches.
    rememberRemovedLinks(session_, unique.data(), unique.size());
    std::sort(unique.begin(), unique.end());
    std::vector<map::HitEditEvent>& events = session_.mapStates[static_cast<std::size_t>(session_.currentBank())].events;
    const std::size_t before = events.size();
    std::erase_if(events, [&](const map::HitEditEvent& e) {
        // Without the sign test a negative sequence would be cast to a large unsigned id and could
        // match one in the list.
        return e.sequence > 0 && std::binary_search(unique.begin(), unique.end(), static_cast<std::uint32_t>(e.sequence));
    });
    // If no id matched, the change count and the engine are left alone.
    if (events.size() != before) {
        ++ownChanges_;
        if (synced != nullptr) {
            std::erase_if(synced->events, [&](const HitEvent& e) {
                return static_cast<std::int32_t>(e.id) > 0 && std::binary_search(unique.begin(), unique.end(), e.id);
            });
            noteTrackedEdit();
        }
        rebuildUnlessOverridden();
    }
}

// Gives an event another id, such as the one it had before it was deleted and made again. Fails
// when either id is 0 or does not fit an int32, when the new id is taken or when no event has the
// old one. Equal ids succeed without looking at the log.
bool SessionBackend::reassignEventId(std::uint32_t oldId, std::uint32_t newId)
{
    constexpr auto kMaxId = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (editsRefused() || newId == 0 || oldId == 0 || newId > kMaxId || oldId > kMaxId)
        return false;
    if (oldId == newId)
        return true;
    HitMap* synced = syncedMirror();
    std::vector<map::HitEditEvent>& events = session_.mapStates[static_cast<std::size_t>(session_.currentBank())].events;
    map::HitEditEvent* target = nullptr;
    // The loop does not stop at the target, because an event further on may already hold the new
    // id.
    for (map::HitEditEvent& e : events) {
        if (e.sequence == static_cast<std::int32_t>(newId))
            return false;
        if (e.sequence == static_cast<std::int32_t>(oldId))
            target = &e;
    }
    if (target == nullptr)
        return false;
    target->sequence = static_cast<std::int32_t>(newId);
    // The event goes back to its id's place: the log stays in id order, so a lookup
    // where the last match wins answers as it did before the id was given up.
    const auto at = target - events.data();
    // The event is taken out and put before the first larger id. In a log of 2, 4, 7, 9, turning 9
    // into 3 takes it from index 3 to index 1 and leaves 2, 3, 4, 7.
    map::HitEditEvent moved = std::move(events[static_cast<std::size_t>(at)]);
    events.erase(events.begin() + at);
    const auto place = std::find_if(events.begin(), events.end(), [newId](const map::HitEditEvent& e) {
        return e.sequence > 0 && static_cast<std::uint32_t>(e.sequence) > newId;
    });
    const bool reordered = place != events.begin() + at;
    // Both answers about the place are worked out before the insert, which invalidates the
    // iterator.
    const auto to = place - events.begin();
    events.insert(place, std::move(moved));
    ++ownChanges_;
    if (synced != nullptr) {
        HitEvent m = synced->events[static_cast<std::size_t>(at)];
        m.id = newId;
        synced->events.erase(synced->events.begin() + at);
        synced->events.insert(synced->events.begin() + to, m);
        noteTrackedEdit();
        // An id at or above the counter could be handed out a second time, so the next append must
        // scan the log and raise the counter.
        if (static_cast<std::int64_t>(newId) >= session_.editState.nextEventId[session_.currentBank() == 1 ? 1 : 0])
            idsBelowNext_ = false;
    }
    // With the order unchanged only the id differs, and the engine is not rebuilt for that.
    if (reordered)
        rebuildUnlessOverridden();
    return true;
}

void SessionBackend::beginBatch()
{
    ++batchDepth_;
    session_.openEditBatch();
}

void SessionBackend::endBatch()
{
    // The stand-in ids the caches and the serial hold become the real fingerprint again,
    // so a read after the batch answers as if every step had been hashed.
    if (batchDepth_ == 1 && idCurrent() && ownChanges_ != idOwn_) {
        const std::uint64_t standIn = standInId();
        const std::uint64_t real = fingerprint();
        for (MirrorCache& cache : mirrors_)
            if (cache.valid && cache.fingerprint == standIn)
                cache.fingerprint = real;
        if (fingerprintSeen_ && lastFingerprint_ == standIn)
            lastFingerprint_ = real;
    }
    if (batchDepth_ > 0 && --batchDepth_ == 0)
        idValid_ = false;
    // Comes after the ids are settled, because the engine rebuild held during the batch is
    // released here.
    session_.closeEditBatch();
}

// --- detection settings and options ------------------------------------------------------

const HitMap& SessionBackend::audioMap()
{
    // Bank 0 whatever override or kit view is in force, unlike hitMap.
    return mirror(0);
}

void SessionBackend::setDetectionParams(const DetectionParams& p)
{
    const DetectionParams s = sanitised(p);
    // The order of the four values is fixed: map threshold, detail, retrigger, live threshold. The
    // raised change count is not a tracked edit, so inside a batch the next stateId hashes in full
    // again.
    session_.tuning = {s.mapThreshold, s.detail, s.retriggerMs, s.liveThreshold};
    ++ownChanges_;
    rebuild();
}

// Stores the same values as setDetectionParams but does not rebuild the engine; the live detection
// is told through its hook, if one is set.
void SessionBackend::applyDetectionParams(const DetectionParams& p)
{
    const DetectionParams s = sanitised(p);
    session_.tuning = {s.mapThreshold, s.detail, s.retriggerMs, s.liveThreshold};
    ++ownChanges_;
    if (pushLiveDetectionHook)
        pushLiveDetectionHook();
}

bool SessionBackend::useStoredMarks()
{
    return detectionOptions.storedMarks != 0;
}

bool SessionBackend::softOnsets()
{
    return detectionOptions.softOnsets != 0;
}

bool SessionBackend::classifierActive()
{
    const map::MapEditState& st = session_.editState;
    // Classification must be exactly 1 here and in usePreOnset, whereas acceptFlaggedRejects and
    // useFlagB take any value but 0: a classification of 2 passes those two and fails this one.
    if (detectionOptions.classification == 1 && detectionOptions.classifier == 1 && st.classifierEnabled == 1)
        return st.classifierReady == 1;
    return false;
}

bool SessionBackend::acceptFlaggedRejects()
{
    return detectionOptions.classification != 0 && detectionOptions.acceptFlaggedRejects != 0;
}

bool SessionBackend::usePreOnset()
{
    if (detectionOptions.preOnsetGate == 1 && detectionOptions.classification == 1)
        return detectionOptions.preOnset != 0;
    return false;
}

bool SessionBackend::useFlagB()
{
    return detectionOptions.classification != 0 && detectionOptions.flagB != 0;
}

// Looks at the audio bank's enabled lanes only, and flag bit 8 must be set on each of their hits.
// With no hits at all the answer is true.
bool SessionBackend::allHitsSettled()
{
    const map::MapStateRecord& r = session_.mapStates[0];
    for (std::size_t lane = 0; lane < map::kLaneCount; ++lane) {
        if (r.lanePresent[lane] != 1)
            continue;
        for (const map::MapHit& h : r.lanes[lane].hits)
            if ((h.flags & 8) == 0)
                return false;
    }
    return true;
}

bool SessionBackend::requestHostRead()
{
    // In the kit view the request is refused without asking the hook.
    if (kitView)
        return false;
    return requestHostReadHook ? requestHostReadHook() : false;
}

bool SessionBackend::canRequestHostRead()
{
    return canRequestHostReadHook ? canRequestHostReadHook() : false;
}

bool SessionBackend::hasHostAudioSource()
{
    return hostSourceHook ? hostSourceHook() : false;
}

std::int64_t SessionBackend::contentRevision()
{
    // Moves when either the live revision or the session's change counter rises, so one number
    // covers both sources.
    return liveRevision() + static_cast<std::int64_t>(session_.changeCounter);
}

std::int64_t SessionBackend::analysisRevision()
{
    return static_cast<std::int64_t>(session_.analysisRevision);
}

// --- frame views ---------------------------------------------------------------------------

SessionBackend::FrameCache& SessionBackend::frames(int bank, std::uint8_t lane)
{
    // The lane indexes the arrays directly, so callers check it against kLaneCount first.
    FrameCache& c = frameCaches_[static_cast<std::size_t>(bank)][lane];
    const map::LaneFeatureSet& set = session_.featureSets[static_cast<std::size_t>(bank)];
    const std::vector<map::FrameFeature>& f = set.features[lane];
    const std::vector<std::int16_t>& levels = set.levels[lane];
    // The counters stand in for the contents: they catch frames rewritten in the same storage,
    // while the address and size compared below catch a replaced or resized vector.
    Mix stamp;
    stamp(session_.analysisRevision);
    stamp(session_.changeCounter);
    stamp(session_.editCounter);
    stamp(levels.size());
    if (c.valid && c.data == f.data() && c.size == f.size() && c.stamp == stamp.h)
        return c;
    static_assert(sizeof(AnalysisFrame) == sizeof(map::FrameFeature), "one analysis frame each");
    // Compares while it copies, so its calls have an order: construct it, pass each frame and each
    // block of marks, then finish.
    FrameRebuild rebuild(c, f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        AnalysisFrame a;
        a.onset = f[i].onsetValue;
        a.level = f[i].peak;
        a.rms = f[i].rms;
        a.markStrength = f[i].candidatePeak;
        a.markScore = f[i].candidateProbability;
        a.markOffset = f[i].candidateFrame;
        a.flags = f[i].flags;
        rebuild.frame(i, a);
    }
    // The block levels are the feed's unsigned codes kept in int16 words.
    std::array<std::uint16_t, kMarksPerFrame> fine{};
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A frame shows marks only when its whole block of levels exists; otherwise they are zero.
        // At 16 marks a frame and 40 levels, frames 0 and 1 are held, and frame 2 would need 48.
        const bool held = (i + 1) * kMarksPerFrame <= levels.size();
        for (std::size_t j = 0; j < kMarksPerFrame; ++j)
            fine[j] = held ? static_cast<std::uint16_t>(levels[i * kMarksPerFrame + j]) : std::uint16_t{0};
        rebuild.marks(i, fine.data());
    }
    rebuild.finish(f.data(), f.size(), stamp.h);
    return c;
}

SessionBackend::FrameRebuild::FrameRebuild(FrameCache& cache, std::size_t size) : c(cache)
{
    oldSize = c.valid ? std::min(c.frames.size(), c.marks.size() / kMarksPerFrame) : 0;
    // Starts from the earliest index the sizes alone prove different, or from the maximum when the
    // sizes agree and nothing differs yet. Growing from 100 frames to 120 starts at 100, and a
    // difference found at frame 40 lowers it to 40. A cache that was not valid starts at 0.
    firstChange = c.valid && oldSize == size ? std::numeric_limits<std::size_t>::max() : std::min(oldSize, size);
    c.frames.resize(size);
    c.marks.resize(size * kMarksPerFrame);
}

void SessionBackend::FrameRebuild::frame(std::size_t i, const AnalysisFrame& a)
{
    // The old frame has to be compared before it is overwritten. The index test also keeps the
    // comparison to frames that held old data. Bytes are compared, so a NaN with the same bits
    // counts as unchanged.
    if (i < firstChange && std::memcmp(&a, &c.frames[i], sizeof(AnalysisFrame)) != 0)
        firstChange = i;
    c.frames[i] = a;
}

void SessionBackend::FrameRebuild::marks(std::size_t i, const std::uint16_t* sixteen)
{
    std::uint16_t* at = c.marks.data() + i * kMarksPerFrame;
    // The marks may differ earlier than the frames did, so the first change is final only once
    // both passes are done.
    if (i < firstChange && !std::equal(sixteen, sixteen + kMarksPerFrame, at))
        firstChange = i;
    std::copy(sixteen, sixteen + kMarksPerFrame, at);
}

void SessionBackend::FrameRebuild::finish(const void* data, std::size_t size, std::uint64_t stamp)
{
    // The revision rises only if the contents differ. When just a counter moved, the stamp is
    // renewed and views that watch the revision need not redraw.
    if (firstChange != std::numeric_limits<std::size_t>::max()) {
        ++c.revision;
        c.unchangedPrefix = firstChange;
    }
    c.data = data;
    c.size = size;
    c.stamp = stamp;
    c.valid = true;
}

std::size_t SessionBackend::unchangedSince(const FrameCache& c, std::int64_t since) noexcept
{
    // Only the prefix of the latest change is kept. At revision 7, a reader at 7 may keep all
    // frames, one at 6 the unchanged prefix, and one at 5 or before nothing.
    if (since == c.revision)
        return c.frames.size();
    return since == c.revision - 1 ? c.unchangedPrefix : 0;
}

bool SessionBackend::kitHitsShown() { return session_.editState.bankOverride == 0 || session_.editState.bankOverride == 1; }

int SessionBackend::kitFrameBank() const noexcept
{
    // A bank bound by an override wins; without one the kit views read bank 1.
    const std::int32_t o = session_.editState.bankOverride;
    return o == 0 || o == 1 ? o : 1;
}

std::int64_t SessionBackend::laneFramesRevision(std::uint8_t lane, bool kitBank)
{
    if (lane >= map::kLaneCount)
        return -1;
    // Asking for the revision refreshes the cache first, so the call may copy the lane's frames.
    return frames(kitBank ? kitFrameBank() : 0, lane).revision;
}

std::size_t SessionBackend::laneFramesUnchanged(std::uint8_t lane, bool kitBank, std::int64_t since)
{
    if (lane >= map::kLaneCount)
        return 0;
    return unchangedSince(frames(kitBank ? kitFrameBank() : 0, lane), since);
}

std::span<const AnalysisFrame> SessionBackend::laneFrames(std::uint8_t lane)
{
    if (lane >= map::kLaneCount)
        return {};
    // The span points into the lane's cache and holds until frames rebuilds that cache, so it
    // should be fetched again after the session changes.
    return frames(0, lane).frames;
}

std::span<const std::uint16_t> SessionBackend::laneFrameMarks(std::uint8_t lane)
{
    if (lane >= map::kLaneCount)
        return {};
    return frames(0, lane).marks;
}

std::span<const AnalysisFrame> SessionBackend::kitLaneFrames(std::uint8_t lane)
{
    if (lane >= map::kLaneCount)
        return {};
    return frames(kitFrameBank(), lane).frames;
}

std::span<const std::uint16_t> SessionBackend::kitLaneFrameMarks(std::uint8_t lane)
{
    if (lane >= map::kLaneCount)
        return {};
    return frames(kitFrameBank(), lane).marks;
}

std::vector<CoverageSpan> SessionBackend::laneCoverage(std::uint8_t lane, bool kitBank)
{
    if (lane >= map::kLaneCount)
        return {};
    // Uses the same choice of bank as the frame views, so that coverage and frames describe the
    // same data. It is worked out anew on each call.
    const auto b = static_cast<std::size_t>(kitBank ? kitFrameBank() : 0);
    const std::vector<CoverageSpan> analysed = analysedSpans(session_.featureSets[b].covered, lane, session_.analysisFactor);
    return coveredSpans(session_.spanSets[b], lane, analysed);
}

// --- panels, stacks and class slots: the editor's hooks ---------------------------------------

std::uint64_t SessionBackend::panelSerial()
{
    return panelSerialHook ? panelSerialHook() : 0;
}

std::vector<EditBackend::StackSlotInfo> SessionBackend::stackSlots(std::uint8_t lane)
{
    if (lane >= map::kLaneCount || !stackSlotsHook)
        return {};
    return stackSlotsHook(lane);
}

state::LayerBlock SessionBackend::layerBlock(std::uint8_t lane, std::int32_t layer)
{
    if (lane >= map::kLaneCount || layer < 0 || layer >= kStackSlotCount || !layerBlockHook)
        return {};
    return layerBlockHook(lane, layer);
}

void SessionBackend::setLayerBlock(std::uint8_t lane, std::int32_t layer, const state::LayerBlock& block)
{
    // Layer -1 is passed on to the hook here and in layerSampleNames, while layerBlock answers
    // only from 0 up.
    if (lane < map::kLaneCount && layer >= -1 && layer < kStackSlotCount && setLayerBlockHook)
        setLayerBlockHook(lane, layer, block);
}

std::vector<std::string> SessionBackend::layerSampleNames(std::uint8_t lane, std::int32_t layer)
{
    if (lane >= map::kLaneCount || layer < -1 || layer >= kStackSlotCount || !layerSampleNamesHook)
        return {};
    return layerSampleNamesHook(lane, layer);
}

EditBackend::ClassSlotInfo SessionBackend::classSlot(std::uint8_t lane, std::int32_t slot)
{
    // Only the lane is checked; the slot reaches the hook as given, and the hook decides which
    // slots exist.
    if (lane >= map::kLaneCount || !classSlotHook)
        return {};
    return classSlotHook(lane, slot);
}

void SessionBackend::openRowZemChooser(std::uint8_t lane, std::int32_t row)
{
    if (lane < map::kLaneCount && openRowZemChooserHook)
        openRowZemChooserHook(lane, row);
}

void SessionBackend::resetRowZem(std::uint8_t lane, std::int32_t row)
{
    if (lane < map::kLaneCount && resetRowZemHook)
        resetRowZemHook(lane, row);
}

std::int32_t SessionBackend::currentArticulation(std::uint8_t lane)
{
    if (lane >= map::kLaneCount || !articulationHook)
        return 1;
    // Articulations count from 1: a hook that answers 0 or less gives 1, the same as no hook.
    return std::max(1, articulationHook(lane));
}

void SessionBackend::setCurrentArticulation(std::uint8_t lane, std::int32_t articulation)
{
    if (lane < map::kLaneCount && setArticulationHook)
        setArticulationHook(lane, articulation);
}

void SessionBackend::addStackSlot(std::uint8_t lane)
{
    if (lane < map::kLaneCount && addStackSlotHook)
        addStackSlotHook(lane);
}

void SessionBackend::removeStackSlot(std::uint8_t lane, std::int32_t slot)
{
    // The calls that change a stack slot take 0 up to kStackSlotCount - 1. Anything else is
    // dropped without a word to the caller, as it is when no hook is set.
    if (lane < map::kLaneCount && slot >= 0 && slot < kStackSlotCount && removeStackSlotHook)
        removeStackSlotHook(lane, slot);
}

void SessionBackend::setStackLevel(std::uint8_t lane, std::int32_t slot, std::int32_t level)
{
    if (lane < map::kLaneCount && slot >= 0 && slot < kStackSlotCount && setStackLevelHook)
        setStackLevelHook(lane, slot, level);
}

void SessionBackend::setStackRange(std::uint8_t lane, std::int32_t slot, std::int32_t low, std::int32_t high)
{
    if (lane < map::kLaneCount && slot >= 0 && slot < kStackSlotCount && setStackRangeHook)
        setStackRangeHook(lane, slot, low, high);
}

void SessionBackend::setStackFlag(std::uint8_t lane, std::int32_t slot, std::uint8_t value)
{
    if (lane < map::kLaneCount && slot >= 0 && slot < kStackSlotCount && setStackFlagHook)
        setStackFlagHook(lane, slot, value);
}

void SessionBackend::setStackMix(std::uint8_t lane, std::int32_t slot, bool ownTune, float pitch, float speed, bool locked)
{
    if (lane < map::kLaneCount && slot >= 0 && slot < kStackSlotCount && setStackMixHook)
        setStackMixHook(lane, slot, ownTune, pitch, speed, locked);
}

LanePitch SessionBackend::lanePitch(std::uint8_t lane)
{
    if (lane >= map::kLaneCount || !lanePitchHook)
        return {};
    return lanePitchHook(lane);
}

std::vector<bool> SessionBackend::stackChannelPresence(std::uint8_t lane, std::int32_t slot)
{
    if (lane >= map::kLaneCount || slot < 0 || slot >= kStackSlotCount || !stackChannelsHook)
        return {};
    return stackChannelsHook(lane, slot);
}

// --- the shell's re-detect ---------------------------------------------------------------------

bool SessionBackend::isLiveCapture()
{
    // The standalone's hits come from its loaded file and an ARA host's from
    // its document: the processor's predicate says whether audio played is
    // material for a live map. Only then does a re-detect start over from a
    // capture; elsewhere it re-detects the lane's analysed frames.
    if (session_.predicateInstalled == 1 && session_.predicate && !session_.predicate())
        return false;
    // Without an installed predicate the session's own flag decides alone; with one, both must
    // agree.
    return session_.liveCapture == 1;
}

bool SessionBackend::isCaptureEmpty()
{
    // Any event in the audio bank's log counts as content, even a removal, and so do live
    // candidates that have not become hits.
    const map::MapStateRecord& r = session_.mapStates[0];
    if (!r.events.empty())
        return false;
    for (std::size_t lane = 0; lane < map::kLaneCount; ++lane)
        if (!r.lanes[lane].hits.empty() || !session_.liveCandidates[lane].empty())
            return false;
    return true;
}

bool SessionBackend::clearCapture()
{
    // Off a live capture nothing is cleared, and false tells the caller to re-detect from the
    // analysed frames instead.
    if (!isLiveCapture())
        return false;
    return reanalyseAudioMap();
}

bool SessionBackend::hasCommittedMap()
{
    // Bank 1 is asked whatever override is in force. A log with events is enough even when no lane
    // holds a hit.
    const map::MapStateRecord& r = session_.mapStates[1];
    if (!r.events.empty())
        return true;
    return std::any_of(r.lanes.begin(), r.lanes.end(), [](const map::LaneHits& l) { return !l.hits.empty(); });
}

}  // namespace kv6::ui::edit
