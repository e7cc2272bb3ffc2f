// Hit re-analysis: the request on the message thread, the worker on the
// executor and the application of its results back on the message thread.
#include "analysis/map/session/Reanalysis.h"

#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapSession.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kv6::map {
namespace {

using Handle = std::weak_ptr<MapSession*>;

bool validLane(int lane) noexcept { return lane >= 0 && lane < kLaneCount; }

bool inSpan(const FrameSpan& s, std::int64_t f) noexcept { return f >= s.start && f < s.end; }

std::uint64_t packClass3(std::int32_t row, std::int32_t flags) noexcept
{
    // The row goes into the upper 32 bits and the flags into the lower. Going through 32-bit
    // unsigned first keeps a negative flags value from spilling ones into the row: row 2 with
    // flags 5 gives 0x0000000200000005.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(flags);
}

// The message-thread end of a post: the session may be gone, and nothing may
// escape into the poster's loop.
void deliverPost(const Handle& handle, ReanalysisHost* host, ReanalysisPost& post) noexcept
{
    // The lock fails once nothing owns the session's handle any more, and the post is then let go
    // without touching host.
    const auto s = handle.lock();
    if (s == nullptr || host == nullptr)
        return;
    MapSession& session = **s;
    try {
        if (post.final)
            session.finishHitReanalysis(*host, post);
        else
            session.applyPartialReanalysis(*host, post);
    } catch (...) {
        // A failed partial post is just counted and the run goes on. A failed final post has to
        // end the run here, as startHitReanalysis turns requests away while reanalysisRunning is
        // set. The generation test keeps a late post from ending a newer run.
        ++session.reanalysisFailures;
        if (post.final && post.generation == session.reanalysisGeneration) {
            session.reanalysisRunning = 0;
            session.abortFlag.reset();
            session.restartFlag.reset();
            session.laneStates = {};
            session.profileCache.clear();
        }
    }
}

// The worker's state while it runs.
struct Worker {
    const ReanalysisJob& job;
    const std::vector<ReanalysisItem>& items;
    std::uint64_t flush;
    std::shared_ptr<std::vector<ReanalysisResult>> results = std::make_shared<std::vector<ReanalysisResult>>();
    std::shared_ptr<std::vector<PolarityDecision>> polarity = std::make_shared<std::vector<PolarityDecision>>();
    LaneStates states;
    std::array<std::int64_t, 6> lastFrame;
    std::array<StoredProfileRef, 6> stateRef;
    std::array<std::uint8_t, 6> decided{};
    std::array<std::uint8_t, 6> inverted{};
    // Window items of all lanes still to be analysed; the drop to zero triggers a post.
    std::uint64_t windowLeft;
    bool earlyPosted = false;
    std::vector<float> scratchA = std::vector<float>(kProfileLength);
    std::vector<float> scratchB = std::vector<float>(kProfileLength);

    explicit Worker(const ReanalysisJob& j)
        : job(j), items(*j.items), flush(reanalysisFlushSize(j.items->size(), j.focusWindows)), states(j.laneStates),
          lastFrame(j.laneLastFrame), stateRef(j.laneStateRef), windowLeft(j.itemsInWindows)
    {
        results->reserve(flush);
    }

    bool inWindow(std::int64_t f) const noexcept { return inSpan(job.window1, f) || inSpan(job.window2, f); }

    bool stopped() const noexcept
    {
        // An abort stops the worker at once. A restart waits until one item is done, so a chain of
        // restarts still moves forward.
        return job.abortFlag->load() || (job.restartFlag->load() && job.progress->processed.load() > 0);
    }

    const float* signed_(const ReanalysisItem& item, bool negate, std::vector<float>& scratch) const noexcept
    {
        // A missing or short profile is analysed as silence. The returned pointer leads into the
        // item or into scratch, so with negate it holds only until that scratch is used again.
        const float* p = item.profile != nullptr && item.profile->size() >= kProfileLength ? item.profile->data() : nullptr;
        if (p == nullptr) {
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            return scratch.data();
        }
        if (!negate)
            return p;
        for (int i = 0; i < kProfileLength; ++i)
            scratch[static_cast<std::size_t>(i)] = -p[i];
        return scratch.data();
    }

    void post(bool final)
    {
        ReanalysisPost p;
        p.generation = job.generation;
        // The vectors' contents move into the post, so the worker goes on filling its own and the
        // message thread never sees a list that is still growing.
        p.results = std::make_shared<std::vector<ReanalysisResult>>(std::move(*results));
        p.polarity = std::make_shared<std::vector<PolarityDecision>>(std::move(*polarity));
        results->clear();
        polarity->clear();
        p.laneInstruments = job.laneInstruments;
        p.abortFlag = job.abortFlag;
        p.restartFlag = job.restartFlag;
        p.final = final;
        // The lane states are handed over only at the end: they are shared pointers, and the
        // worker keeps changing the states behind them until then.
        if (final) {
            p.laneStates = states;
            p.laneLastFrame = lastFrame;
            p.laneStateRef = stateRef;
            p.analysisConfig = job.analysisConfig;
            p.configs = job.configs;
        }
        const Handle handle = job.session;
        ReanalysisHost* host = job.host;
        job.poster([handle, host, p = std::move(p)]() mutable { deliverPost(handle, host, p); });
    }

    // The polarity vote of a lane: the invert it decided (0 when undecided).
    std::uint8_t vote(int lane, const LaneAnalysisConfig& config)
    {
        // Runs the voting profiles through two fresh states, a with the sign the lane uses now and
        // b with the opposite one, and compares the outcomes. The lane's lasting state is not
        // touched, so the vote leaves no trace in the later analysis.
        const auto l = static_cast<std::size_t>(lane);
        const std::shared_ptr<HitAnalysisState> a = config.makeState(job.analysisConfig);
        const std::shared_ptr<HitAnalysisState> b = config.makeState(job.analysisConfig);
        if (a == nullptr || b == nullptr)
            return 0;
        for (HitAnalysisState* s : {a.get(), b.get()}) {
            s->setOption(job.stateOption[l]);
            s->resetContext();
        }
        bool windowItems = false;
        if (job.windowsActive != 0)
            windowItems = std::any_of(items.begin(), items.end(), [&](const ReanalysisItem& it) {
                return it.ref.lane == lane && inWindow(it.ref.hitFrame);
            });
        auto support = std::make_shared<std::vector<StoredProfileRef>>();
        std::int32_t voters = 0, flip = 0, keep = 0;
        bool looked = false;
        const bool current = job.phaseInvert[l] != 0;
        for (const ReanalysisItem& item : items) {
            if (job.abortFlag->load())
                break;
            if (item.ref.lane != lane || (windowItems && !inWindow(item.ref.hitFrame)))
                continue;
            looked = true;
            // The owner of each profile heard is kept, so that applyReanalysisResults can drop the
            // decision if one of them has changed since.
            support->push_back(item.owner);
            const HitAnalysisOutcome ra =
                a->analyse(signed_(item, current, scratchA), kProfileLength, item.ref.row - 1, item.ref.profileFrame);
            a->notePreviousHit();
            const HitAnalysisOutcome rb =
                b->analyse(signed_(item, !current, scratchB), kProfileLength, item.ref.row - 1, item.ref.profileFrame);
            b->notePreviousHit();
            // A profile both reject says nothing. One rejected by a single state votes for the
            // other; otherwise a lead of 0.1 in score is needed, and a closer pair still counts as
            // a voter without adding to either side.
            if (ra.rejected && rb.rejected)
                continue;
            ++voters;
            if (ra.rejected)
                ++flip;
            else if (rb.rejected)
                ++keep;
            else if (rb.score >= ra.score + 0.1f)
                ++flip;
            else if (ra.score >= rb.score + 0.1f)
                ++keep;
        }
        PolarityDecision d;
        d.lane = static_cast<std::uint8_t>(lane);
        d.voters = voters;
        d.flipVotes = flip;
        d.keepVotes = keep;
        d.support = support;
        // Near ties weigh against a flip: of 10 voters, 5 flips to 3 keeps give 1 (10 >= 10),
        // while 4 flips to 1 keep give 0 (8 < 10).
        if (voters >= 4) {
            d.invert = (flip > keep && 2 * flip >= voters) ? 1 : 0;
            polarity->push_back(d);
            return d.invert;
        }
        // Fewer than four voters settle nothing; the record still goes out, with invert at 0, so
        // the lane is known to have been tried.
        if (looked) {
            d.undecided = 1;
            polarity->push_back(d);
        }
        return 0;
    }

    bool postAfter(std::int64_t f) noexcept
    {
        bool now = false;
        const bool win = job.windowsActive != 0 && inWindow(f);
        if (job.windowsActive != 0) {
            if (win && windowLeft > 0)
                --windowLeft;
            // With the focus windows on, the first window hit is posted at once. If some window
            // hit lies at or after the position, earlier ones don't trigger this: with position
            // 5000, a hit at 4000 waits and one at 5200 goes out.
            if (job.focusWindows != 0 && !earlyPosted && win && !(job.itemAfterPosition != 0 && f < job.position)) {
                earlyPosted = true;
                now = true;
            }
        }
        if (results->size() >= flush)
            now = true;
        if (job.itemsInWindows > 0 && win && windowLeft == 0)
            now = true;
        return now;
    }

    void run()
    {
        // With window items, pass 0 covers those of all lanes and pass 1 the rest, so no lane's
        // outside hits delay another lane's window hits.
        const int passes = job.itemsInWindows > 0 ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (int lane = 0; lane < kLaneCount; ++lane) {
                if (stopped())
                    break;
                const auto l = static_cast<std::size_t>(lane);
                const LaneAnalysisConfig* config = job.configs[l].get();
                if (config == nullptr || !config->usable())
                    continue;
                const auto takes = [&](const ReanalysisItem& it) {
                    return it.ref.lane == lane && (passes == 1 || (pass == 0) == inWindow(it.ref.hitFrame));
                };
                if (std::none_of(items.begin(), items.end(), takes))
                    continue;
                // Done once per lane, so hits of both passes share one polarity, and a lane
                // skipped in pass 0 is decided in pass 1.
                if (decided[l] == 0) {
                    std::uint8_t base = job.polarityLocked[l] != 0 ? job.currentPolarity[l] : 0;
                    if (job.voteEnabled == 1 && job.polarityLocked[l] == 0)
                        base = vote(lane, *config);
                    // The vote is relative to the lane's phase invert, so the two cancel when both
                    // are 1 and the profile is fed unchanged.
                    inverted[l] = static_cast<std::uint8_t>((base ^ job.phaseInvert[l]) & 1);
                    decided[l] = 1;
                    if (states[l] == nullptr && lane == job.handoverLane)
                        states[l] = job.handoverState;
                    if (states[l] != nullptr)
                        states[l]->setOption(job.stateOption[l]);
                }
                for (const ReanalysisItem& item : items) {
                    if (!takes(item))
                        continue;
                    if (stopped())
                        break;
                    if (states[l] == nullptr) {
                        states[l] = config->makeState(job.analysisConfig);
                        if (states[l] == nullptr)
                            break;
                        states[l]->setOption(job.stateOption[l]);
                        states[l]->resetContext();
                    }
                    HitAnalysisState& state = *states[l];
                    // The state carries context from hit to hit, which holds only while frames
                    // rise. A second pass or a sorted order that goes back to an earlier frame, or
                    // repeats one, starts the context afresh.
                    if (lastFrame[l] >= item.owner.frame)
                        state.resetContext();
                    lastFrame[l] = item.owner.frame;
                    // Names the last profile the state heard; the next request drops the state if
                    // that profile is no longer valid.
                    stateRef[l] = item.owner;
                    const HitAnalysisOutcome out = state.analyse(signed_(item, inverted[l] != 0, scratchA),
                                                                 kProfileLength, item.ref.row - 1, item.ref.profileFrame);
                    state.notePreviousHit();
                    ReanalysisResult r;
                    r.lane = item.ref.lane;
                    r.hitFrame = item.ref.hitFrame;
                    r.row = item.ref.row;
                    std::uint32_t flags = static_cast<std::uint32_t>(item.ref.flags);
                    // These bits are toggled, not set: a hit whose flags already carry the bit
                    // comes out without it.
                    if (inverted[l] != 0)
                        flags ^= kFlagPolarityInverted;
                    if (job.stateOption[l] != 0)
                        flags ^= kFlagStateOption;
                    r.flags = static_cast<std::int32_t>(flags);
                    r.class1 = out.class1;
                    r.class2 = out.class2;
                    r.owner = item.owner;
                    results->push_back(r);
                    job.progress->processed.fetch_add(1);
                    if (postAfter(item.ref.hitFrame))
                        post(false);
                }
            }
        }
        // Sent even after a stop or without any result, because the session waits for a final post
        // before it starts another run.
        post(true);
    }
};

}  // namespace

void ReanalysisHost::rebuildEngine(MapSession& session, std::uint8_t force, std::uint8_t windows, std::uint8_t mode)
{
    session.rebuildEngine(force, windows, mode);
}

bool sameStateConfig(const AnalysisConfig& a, const AnalysisConfig& b) noexcept
{
    if (!(a.rate == b.rate && a.value == b.value && a.factor == b.factor && a.mode == b.mode))
        return false;
    // Only the lowest bit of each flag counts, so 1 and 3 are equal here.
    for (int i = 0; i < 4; ++i)
        if ((a.flags[static_cast<std::size_t>(i)] & 1) != (b.flags[static_cast<std::size_t>(i)] & 1))
            return false;
    return true;
}

bool ReanalysisOrder::before(const ReanalysisItem& a, const ReanalysisItem& b) const noexcept
{
    // Sorts by lane, then window hits before the rest. With focus on, window1 comes before
    // window2. Outside that case hits from the pivot on come first: with a pivot of 1000, frames
    // 200, 900, 1000 and 1500 are taken as 1000, 1500, 200, 900. It has to stay a strict ordering,
    // as std::stable_sort relies on it.
    if (a.ref.lane != b.ref.lane)
        return a.ref.lane < b.ref.lane;
    const std::int64_t fa = a.ref.hitFrame;
    const std::int64_t fb = b.ref.hitFrame;
    if (windowsActive != 0) {
        const bool ia = inWindow(fa);
        const bool ib = inWindow(fb);
        if (ia != ib)
            return ia;
        if (focusWindows != 0 && ia) {
            const bool wa = inSpan(window1, fa);
            const bool wb = inSpan(window1, fb);
            if (wa != wb)
                return wa;
            return fa < fb;
        }
    }
    const bool ua = fa >= pivot;
    const bool ub = fb >= pivot;
    if (ua != ub)
        return ua;
    return fa < fb;
}

std::uint64_t reanalysisFlushSize(std::uint64_t n, std::uint8_t focusWindows) noexcept
{
    // Aims at no more than 32 batches; focus leaves one of them for the early post. For n = 10000
    // the size is 313, or 323 with focus, and small jobs use 64.
    const std::uint64_t parts = 32 - (focusWindows != 0 ? 1 : 0);
    return std::max<std::uint64_t>(64, (n + parts - 1) / parts);
}

void runHitReanalysis(const ReanalysisJob& job)
{
    // Nothing may escape into the executor: a failed job still ends with one
    // final post (empty when it failed before any result).
    try {
        // Creating the worker allocates and can throw; the outer handler then lets an empty final
        // post be built without it.
        Worker worker(job);
        try {
            worker.run();
            return;
        } catch (...) {
            // Results not yet posted are dropped; earlier partial posts stand. The final post
            // still carries the lane states.
            worker.results->clear();
            worker.polarity->clear();
        }
        worker.post(true);
        return;
    } catch (...) {
    }
    try {
        ReanalysisPost p;
        p.generation = job.generation;
        p.results = std::make_shared<std::vector<ReanalysisResult>>();
        p.polarity = std::make_shared<std::vector<PolarityDecision>>();
        p.laneInstruments = job.laneInstruments;
        p.abortFlag = job.abortFlag;
        p.restartFlag = job.restartFlag;
        p.final = true;
        const Handle handle = job.session;
        ReanalysisHost* host = job.host;
        job.poster([handle, host, p = std::move(p)]() mutable { deliverPost(handle, host, p); });
        return;
    } catch (...) {
    }
    // Not even the final post got out, so this mark is what tells startHitReanalysis that the run
    // is over.
    if (job.progress != nullptr)
        job.progress->lost.store(true);
}

// --- the request ---

bool MapSession::profileRefValid(const StoredProfileRef& ref) const noexcept
{
    // The hit must still carry the same profile and revision, and the slot the same sequence. The
    // sequence catches an id that was handed out again after the ids wrapped round.
    if (!validLane(ref.lane) || ref.variant > 1)
        return false;
    const MapHit* hit = findHit(mapStates[ref.variant].lanes[ref.lane].hits, ref.frame);
    if (hit == nullptr || hit->profileId != ref.profileId || hit->revision != ref.revision)
        return false;
    const ProfileStore::Entry* e = profileStore.entryOf(ref.profileId);
    return e != nullptr && e->id == ref.profileId && e->lane == ref.lane && e->frame == ref.frame &&
           static_cast<std::uint64_t>(e->sequence) == ref.sequence;
}

void MapSession::startHitReanalysis(ReanalysisHost& host, const RebuildInputs& inputs, std::vector<ProfiledHitRef> refs,
                                    int variant)
{
    // A worker that could not report back ended its run.
    if (reanalysisRunning == 1 && reanalysisProgress != nullptr && reanalysisProgress->lost.load())
        reanalysisRunning = 0;
    if (!finishHook || !messageHook || kitChangePending != 0 || reanalysisRunning != 0)
        return;
    const std::uint8_t v = variant == 1 ? 1 : 0;
    bool marked = false;
    try {
        const MapStateRecord& map = mapStates[v];
        auto items = std::make_shared<std::vector<ReanalysisItem>>();
        items->reserve(refs.size());
        std::unordered_map<std::uint64_t, ProfileCacheEntry> cache;
        std::uint64_t copied = 0;
        for (const ProfiledHitRef& ref : refs) {
            if (ref.profileId == 0 || !validLane(ref.lane))
                continue;
            // The worker skips a lane without a usable configuration: a job of
            // such hits would change none of them, and the rebuild its end asks
            // for would hand the same hits out again, round and round.
            if (const LaneAnalysisConfig* config = inputs.configs[ref.lane].get(); config == nullptr || !config->usable())
                continue;
            const ProfileStore::Entry* e = profileStore.entryOf(ref.profileId);
            if (e == nullptr || e->id != ref.profileId || e->lane != ref.lane || e->frame != ref.profileFrame ||
                e->sequence == 0)
                continue;
            const float* samples = profileStore.samplesOf(ref.profileId, ref.lane, ref.profileFrame);
            if (samples == nullptr)
                continue;
            const MapHit* hit = findHit(map.lanes[ref.lane].hits, ref.profileFrame);
            // A hit that is gone gives revision 0; profileRefValid turns such an owner down while
            // no hit is there.
            const StoredProfileRef owner{ref.lane, ref.profileFrame, ref.profileId, hit != nullptr ? hit->revision : 0,
                                   static_cast<std::uint64_t>(e->sequence), v};
            // The key can name a different profile after an id is reused, so a cached copy is
            // taken only if its sequence matches too.
            const std::uint64_t key =
                (static_cast<std::uint64_t>(ref.lane) << 32) + static_cast<std::uint32_t>(ref.profileId);
            std::shared_ptr<const std::vector<float>> profile;
            if (const auto it = cache.find(key); it != cache.end() && it->second.ref.sequence == owner.sequence)
                profile = it->second.profile;
            else if (const auto old = profileCache.find(key);
                     old != profileCache.end() && old->second.ref.sequence == owner.sequence)
                profile = old->second.profile;
            if (profile == nullptr) {
                // The worker gets a copy because the message thread may overwrite the slot in the
                // meantime. Each takes 2304 * 4 = 9216 bytes, and the cache spares it for profiles
                // the last request already copied.
                profile = std::make_shared<const std::vector<float>>(samples, samples + kProfileLength);
                copied += kProfileLength * sizeof(float);
            }
            cache[key] = ProfileCacheEntry{owner, profile};
            items->push_back(ReanalysisItem{ref, owner, profile});
        }
        profileCache = std::move(cache);
        profileBytesCopied += copied;
        if (items->empty())
            return;

        ReanalysisJob job;
        if (windowsActive != 0) {
            ReanalysisOrder probe{1, 0, window1, window2, 0};
            for (const ReanalysisItem& it : *items) {
                if (probe.inWindow(it.ref.hitFrame)) {
                    ++job.itemsInWindows;
                    if (it.ref.hitFrame >= position)
                        job.itemAfterPosition = 1;
                }
            }
            job.focusWindows = focusOff == 0 ? 1 : 0;
        }
        if (pendingWindowRequest != 0 || windowsActive != 0) {
            const ReanalysisOrder order{windowsActive, job.focusWindows, window1, window2, sortPivot};
            std::stable_sort(items->begin(), items->end(),
                             [&order](const ReanalysisItem& a, const ReanalysisItem& b) { return order.before(a, b); });
        }

        reanalysisRunning = 1;
        // Posts of earlier runs carry another number and are ignored from here on.
        ++reanalysisGeneration;
        marked = true;

        job.session = handle();
        job.generation = reanalysisGeneration;
        job.items = items;
        job.configs = inputs.configs;
        job.laneInstruments = inputs.instruments;
        job.analysisConfig = inputs.analysis;
        job.phaseInvert = inputs.phaseInvert;
        job.stateOption = inputs.stateOption;
        job.polarityLocked = inputs.polarityLocked;
        job.currentPolarity = inputs.currentPolarity;
        job.voteEnabled = inputs.voteEnabled;

        // The handed-over state is used up by the first request whose lane still has the same
        // instrument; a request for variant 1 drops it.
        if (handoverInstrument != nullptr && validLane(handoverLane) &&
            handoverInstrument == inputs.instruments[static_cast<std::size_t>(handoverLane)]) {
            std::shared_ptr<HitAnalysisState> state = std::exchange(handoverState, nullptr);
            const std::int32_t lane = std::exchange(handoverLane, -1);
            handoverInstrument = nullptr;
            if (v == 0) {
                job.handoverState = std::move(state);
                job.handoverLane = lane;
            }
        }
        const bool persistent = v == 0;

        abortFlag = std::make_shared<std::atomic<bool>>(false);
        restartFlag = std::make_shared<std::atomic<bool>>(false);
        job.abortFlag = abortFlag;
        job.restartFlag = restartFlag;

        // The states leave the session, so the worker alone changes them while it runs. They carry
        // over only for variant 0 with unchanged lane and analysis configurations.
        LaneStates states = std::exchange(laneStates, {});
        if (!persistent || inputs.configs != laneConfigs || !sameStateConfig(inputs.analysis, analysisConfig))
            states = {};
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const auto l = static_cast<std::size_t>(lane);
            // A state that last heard a profile no longer valid has outdated context, so the lane
            // starts anew. A last frame of -1 lies below frame 0 and so causes no context reset at
            // the first hit.
            if (states[l] != nullptr && !profileRefValid(laneStateRef[l]))
                states[l].reset();
            job.laneLastFrame[l] = states[l] != nullptr ? laneLastFrame[l] : -1;
            job.laneStateRef[l] = laneStateRef[l];
        }
        job.laneStates = std::move(states);

        auto progress = std::make_shared<ReanalysisProgress>();
        progress->total = items->size();
        reanalysisProgress = progress;
        job.progress = progress;

        laneConfigs = inputs.configs;
        requestPhaseInvert = inputs.phaseInvert;
        requestStateOption = inputs.stateOption;
        requestVariant = v;

        job.windowsActive = windowsActive;
        job.window1 = window1;
        job.window2 = window2;
        job.position = position;
        // A bare pointer that deliverPost uses as long as the session lives, so host must last as
        // long as posts can arrive.
        job.host = &host;
        job.poster = messageHook;
        finishHook([job = std::move(job)] { runHitReanalysis(job); });
    } catch (...) {
        // Nothing ran: the request ends here and the map is as it was.
        ++reanalysisFailures;
        if (marked) {
            reanalysisRunning = 0;
            abortFlag.reset();
            restartFlag.reset();
        }
    }
}

void MapSession::drainReanalysisQueue(ReanalysisHost& host)
{
    if (pendingRefs.empty())
        return;
    try {
        std::vector<ProfiledHitRef> refs = std::exchange(pendingRefs, {});
        RebuildInputs inputs;
        host.collectLaneInputs(inputs, *this);
        startHitReanalysis(host, inputs, std::move(refs), reanalysisVariant);
    } catch (...) {
        ++reanalysisFailures;
    }
}

// --- applying results ---

void MapSession::computeLiveWindows() noexcept
{
    const std::int64_t d = mapStates[1].factor();
    const std::int64_t rate = mapStates[1].rate;
    const std::int64_t E = sat::mul(10, rate);
    const std::int64_t F = sat::mul(kProfileLength, d);
    // Caps the position so that adding ten seconds and a profile length can't overflow.
    const std::int64_t top = sat::sub(sat::sub(std::numeric_limits<std::int64_t>::max(), E), F);
    const std::int64_t B = std::clamp<std::int64_t>(requestPosition, 0, std::max<std::int64_t>(top, 0));
    // From two profile lengths before the position to ten seconds and one profile length after it.
    // At a rate of 48000, factor 1 and position 480000 this is 475392 to 962304.
    window1 = {std::max<std::int64_t>(sat::sub(B, sat::mul(4608, d)), 0), sat::add(sat::add(B, E), F)};
    window2 = {0, 0};
    // When the first window reaches the range's end, the second covers the range from its start.
    // With a range of 96000 to 600000 in that example it runs from 91392 to 578304.
    if (rangeStart < rangeEnd && B < rangeEnd && window1.end >= rangeEnd)
        window2 = {std::max<std::int64_t>(sat::sub(rangeStart, sat::mul(4608, d)), 0),
                   sat::add(std::min(sat::add(std::min(rangeStart, top), E), rangeEnd), F)};
    lastRangeStart = rangeStart;
    lastRangeEnd = rangeEnd;
    position = B;
    focusOff = 0;
    secondRequest = 0;
    if (finishHook) {
        pendingWindowRequest = 1;
        pendingWindow1 = window1;
        pendingWindow2 = window2;
        // Outside the windows, hits after window1 thus come before those ahead of it.
        sortPivot = window1.end;
    }
}

void MapSession::applyReanalysisResults(ReanalysisHost& host, const ReanalysisPost& post, bool aborted, bool final)
{
    if (post.generation != reanalysisGeneration)
        return;
    // The run is ended before the rebuild below, which may lead to a new request; that would be
    // refused with reanalysisRunning set.
    if (final) {
        reanalysisRunning = 0;
        abortFlag.reset();
        restartFlag.reset();
    }
    // Results are void if the run was aborted or a lane has another instrument than at the
    // request. A stale partial post ends here, while a stale final one goes on to the rebuild.
    bool stale = aborted;
    for (int lane = 0; lane < kLaneCount && !stale; ++lane)
        stale = host.laneInstrument(lane) != post.laneInstruments[static_cast<std::size_t>(lane)];
    if (stale) {
        laneStates = {};
        profileCache.clear();
        if (!final)
            return;
    } else {
        if (post.polarity != nullptr) {
            for (const PolarityDecision& p : *post.polarity) {
                if (!validLane(p.lane) || p.support == nullptr)
                    continue;
                const bool ok = std::all_of(p.support->begin(), p.support->end(), [this](const StoredProfileRef& r) {
                    return validLane(r.lane) && r.sequence != 0 && profileRefValid(r);
                });
                if (!ok)
                    continue;
                host.setLanePolarity(p.lane, p.invert);
                LanePolarity& lp = polarity[p.lane];
                lp.decided = 1;
                lp.undecided = p.undecided;
                lp.invert = p.invert;
                lp.voters = p.voters;
                lp.flipVotes = p.flipVotes;
                lp.keepVotes = p.keepVotes;
            }
        }
        std::uint64_t count = 0;
        if (post.results != nullptr) {
            for (const ReanalysisResult& r : *post.results) {
                const StoredProfileRef& o = r.owner;
                // The map may have changed since the request, so a result lands only if its
                // profile is still the one analysed and the hit still exists.
                if (!validLane(o.lane) || o.sequence == 0 || !profileRefValid(o) || !validLane(r.lane))
                    continue;
                MapHit* hit = findHit(mapStates[o.variant].lanes[r.lane].hits, r.hitFrame);
                if (hit == nullptr)
                    continue;
                hit->class1 = r.class1;
                hit->class2 = r.class2;
                hit->class3 = packClass3(r.row, r.flags);
                ++count;
            }
        }
        // No result landed, so the next request copies its profiles afresh.
        if (final && count == 0)
            profileCache.clear();
    }
    if (sessionReady != 1)
        return;
    if (windowRequest == 1 && host.blockActive() && holdRuns == 0) {
        computeLiveWindows();
        host.rebuildEngine(*this, 1, 1, 1);
    } else {
        host.rebuildEngine(*this, 1, windowsActive, 1);
    }
}

void MapSession::applyPartialReanalysis(ReanalysisHost& host, const ReanalysisPost& post)
{
    applyReanalysisResults(host, post, post.abortFlag != nullptr && post.abortFlag->load(), false);
}

void MapSession::finishHitReanalysis(ReanalysisHost& host, ReanalysisPost& post)
{
    // Read at delivery, so an abort raised after the worker sent the post still voids it.
    const bool aborted = post.abortFlag != nullptr && post.abortFlag->load();
    const bool restart = post.restartFlag != nullptr && post.restartFlag->load();
    // A restarted run stopped early, so its states are kept for the next request. This comes
    // before applyReanalysisResults, whose rebuild may start that request and take them.
    if (post.generation == reanalysisGeneration && !aborted && restart) {
        laneStates = post.laneStates;
        laneLastFrame = post.laneLastFrame;
        laneStateRef = post.laneStateRef;
        analysisConfig = post.analysisConfig;
        laneInstruments = post.laneInstruments;
    }
    applyReanalysisResults(host, post, aborted, true);
    // No new run took over, so the kept states and profiles are released.
    if (reanalysisRunning == 0) {
        laneStates = {};
        profileCache.clear();
    }
}

}  // namespace kv6::map
