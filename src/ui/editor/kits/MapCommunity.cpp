/*
 * Drives the map's community data as a state machine that sends nothing itself. Each
 * stepMapCommunity call first brings the record in step with the facts, then returns at most one
 * request for the caller to send. The matching apply function takes the answer, frees the
 * in-flight slot and records the outcome, so the next step can move on to another word or to the
 * catalogue rows of the kits found. The generation counter rises when the recorded data changes in
 * a way a reader may need to pick up.
 */
#include "ui/editor/kits/MapCommunity.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace kv6::editor {

namespace cs = core::store::community;
using State = ui::library::CommunityMapState;
using Kind = cs::CommunityStatus::Kind;

namespace {

// Match set ids indexed by lane, 0 to 5. Lanes 4 and 5 share one, which mapCommunityWords has to
// drop.
constexpr const char* kLaneWords[] = {"kick", "snare", "hh", "tom", "cymbal", "cymbal"};

// Activation retries failed words, refreshes loaded ones and resumes the catalogue.
void setActive(State& state, bool now)
{
    // Only the change from inactive to active counts; repeating true does nothing. The revive flag
    // is used up later in the same step.
    if (now && !state.active) {
        state.revive = true;
        if (state.catalogueFailed) {
            state.catalogueFailed = false;
            ++state.generation;
        }
    }
    state.active = now;
}

bool sameWords(const std::vector<State::Request>& a, const std::vector<State::Request>& b)
{
    // The four-iterator form also compares lengths, and order matters.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.matchSetId == y.matchSetId && x.lane == y.lane; });
}

}  // namespace

std::vector<State::Request> mapCommunityWords(int family)
{
    std::vector<int> lanes;
    switch (family) {
    case 0: lanes = {0}; break;
    case 1: lanes = {1}; break;
    case 2: lanes = {3}; break;
    default: lanes = {2, 4, 5}; break;
    }
    std::vector<State::Request> words;
    for (int lane : lanes)
        if (std::none_of(words.begin(), words.end(), [&](const auto& w) { return w.matchSetId == kLaneWords[lane]; }))
            words.push_back({kLaneWords[lane], lane});
    return words;
}

std::optional<MapCommunityRequest> stepMapCommunity(State& state, const MapCommunityFacts& facts)
{
    // Enabled is settled before visible, and setActive needs both. When both turn true in one run,
    // the first call still sees the old visible value and the second one activates.
    const bool enabled = facts.mapFlag && facts.termsAgreed && facts.available;
    if (enabled != state.enabled) {
        state.enabled = enabled;
        setActive(state, enabled && state.visible);
        ++state.generation;
    }
    const bool visible = facts.offered && facts.mapFlag && facts.mapShowing && facts.termsAgreed;
    if (visible != state.visible) {
        state.visible = visible;
        setActive(state, state.enabled && visible);
    }
    auto words = mapCommunityWords(facts.family);
    if (!sameWords(words, state.requests)) {
        state.requests = std::move(words);
        ++state.generation;
    }
    // Null means the ids were not read this run, so the last known set stays. Keys are unique on
    // both sides, so equal sizes plus every id found means equal sets.
    if (facts.installed != nullptr) {
        bool same = facts.installed->size() == state.installed.size();
        for (auto it = facts.installed->begin(); same && it != facts.installed->end(); ++it)
            same = state.installed.count(*it) != 0;
        if (!same) {
            state.installed.clear();
            for (const std::string& id : *facts.installed)
                state.installed.emplace(id, std::string());
            ++state.generation;
        }
    }
    // Request states: 0 not asked, 1 in flight, 2 answered, 3 failed. This covers the words of
    // every family asked so far, not just the current one.
    if (state.revive) {
        state.revive = false;
        for (auto& [word, slot] : state.matchSets) {
            if (slot.requestState == 2)
                slot.refresh = true;
            else if (slot.requestState == 3)
                slot.requestState = 0;
        }
    }
    if (!state.enabled || !state.visible || state.catalogueNotFound || state.inFlight != 0 || !facts.available)
        return std::nullopt;
    for (const auto& w : state.requests) {
        State::Slot& slot = state.matchSets[w.matchSetId];
        // A refresh leaves the state at 2, so the old answer stays in use while the new one is
        // fetched, and keepOnFailure protects it if the request fails.
        if (slot.requestState == 2 && slot.refresh) {
            slot.refresh = false;
            slot.keepOnFailure = true;
        } else if (slot.requestState == 0) {
            slot.refresh = slot.keepOnFailure = false;
            slot.requestState = 1;
        } else {
            continue;
        }
        // Raised before use, because 0 stands for nothing in flight.
        state.inFlight = ++state.requestCounter;
        state.inFlightKind = 0;
        state.inFlightWord = w.matchSetId;
        return MapCommunityRequest{0, state.inFlight, w.matchSetId, {}};
    }
    // A failed catalogue stops only catalogue requests, until the next activation; the match sets
    // above still load.
    if (state.catalogueFailed)
        return std::nullopt;
    std::vector<std::string> ids;
    std::unordered_set<std::string> collected;
    for (const auto& w : state.requests) {
        const auto slot = state.matchSets.find(w.matchSetId);
        if (slot == state.matchSets.end() || !slot->second.answer)
            continue;
        for (const auto& item : slot->second.answer->items) {
            // Leaves only the inner loop, but a full list ends later words at their first item
            // too. With 70 new ids from one word and 50 others from the next, this request takes
            // 100 and a later one the remaining 20.
            if (ids.size() == 100)
                break;
            const std::string& id = item.kitId;
            if (state.installed.count(id) == 0 && state.missingIds.count(id) == 0 && state.catalogue.count(id) == 0
                && collected.insert(id).second)
                ids.push_back(id);
        }
    }
    if (ids.empty())
        return std::nullopt;
    state.inFlight = ++state.requestCounter;
    state.inFlightKind = 1;
    // Kept because the answer lists only what was found; applyMapCatalog compares the two to learn
    // which ids are missing.
    state.pendingIds = ids;
    return MapCommunityRequest{1, state.inFlight, {}, std::move(ids)};
}

void applyMapMatchSet(State& state, std::uint64_t number, const cs::CommunityStatus& status, const cs::MatchSet& set)
{
    if (number == 0 || number != state.inFlight || state.inFlightKind != 0)
        return;
    state.inFlight = 0;
    State::Slot& slot = state.matchSets[state.inFlightWord];
    const bool refresh = slot.keepOnFailure;
    slot.keepOnFailure = false;
    if (status.ok()) {
        // Each kit once, at its first place: the rows and the catalogue requests skip
        // repeats anyway, and the rows need not look for them on every push.
        State::MatchSet mine;
        mine.items.reserve(set.items.size());
        // The views point into `set`, which outlives this call, so the ids need no second copy.
        std::unordered_set<std::string_view> seen;
        seen.reserve(set.items.size());
        for (const cs::MatchSetItem& item : set.items)
            if (seen.insert(item.id).second)
                mine.items.push_back({item.id, item.descriptor});
        slot.answer = std::move(mine);
        slot.distinct = true;
        slot.requestState = 2;
        ++state.generation;
        return;
    }
    // A cancelled first load goes back to not asked and is sent again. A cancelled refresh keeps
    // the old answer and waits for the next activation. Nothing readers use has changed, so the
    // generation stays.
    if (status.kind == Kind::Cancelled) {
        if (!refresh)
            slot.requestState = 0;
        return;
    }
    if (status.kind == Kind::Unavailable)
        state.catalogueNotFound = true;
    if (!refresh)
        slot.requestState = 3;
    ++state.generation;
}

void applyMapCatalog(State& state, std::uint64_t number, const cs::CommunityStatus& status, const cs::CatalogPage& page)
{
    if (number == 0 || number != state.inFlight || state.inFlightKind != 1)
        return;
    state.inFlight = 0;
    const std::vector<std::string> asked = std::move(state.pendingIds);
    state.pendingIds.clear();
    // Nothing is recorded, so the next step can gather the same ids again.
    if (status.kind == Kind::Cancelled)
        return;
    if (!status.ok()) {
        if (status.kind == Kind::Unavailable)
            state.catalogueNotFound = true;
        state.catalogueFailed = true;
        ++state.generation;
        return;
    }
    std::unordered_set<std::string> returned;
    for (const cs::CatalogEntry& row : page.items) {
        if (row.kind != cs::CatalogEntryKind::Kit)
            continue;
        state.catalogue[row.kit.id] = {row.kit.name, row.kit.handle, row.kit.collectionName,
                                       row.kit.preview ? row.kit.preview->url : std::string()};
        returned.insert(row.kit.id);
    }
    bool missing = false;
    // The insert stands left of || so that it runs for each unreturned id; the other way round,
    // the first missing id would keep the rest from being recorded and they would be asked for
    // again.
    for (const std::string& id : asked)
        if (returned.count(id) == 0)
            missing = state.missingIds.insert(id).second || missing;
    ++state.generation;
    // With no new missing id, no row disappears and this raise only fills in catalogue details.
    // The answered ids are appended, so those of several answers can add up.
    if (!missing) {
        ++state.catalogueOnlyRaises;
        state.answeredIds.insert(state.answeredIds.end(), returned.begin(), returned.end());
    }
}

}  // namespace kv6::editor
