/*
 * Drives one match from start to end and holds its first stages. A Run reads the input by
 * reference, and each stage leaves its findings in the Run's shared tables for the stages after
 * it. The stages here read the names, then settle the pairs that come from user choices and stored
 * ids, so that name matching gets just the rooms still without a partner or a reason. A Record is
 * an index into samples, and the value n stands for "no record".
 */
#include "ui/roommatch/Engine.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

std::string_view whyText(WhyCode code)
{
    switch (code) {
    case WhyCode::NoNameFit: return "no direct sample's name fits";
    case WhyCode::Ambiguous: return "more than one direct sample fits";
    case WhyCode::SharedDirect: return "another room sample fits the same direct sample";
    case WhyCode::DirectTaken: return "its direct sample already has a room sample on this channel";
    case WhyCode::ReadingsDisagree:
        return "its name reads more than one way, and the readings don\xE2\x80\x99t name the same direct sample";
    case WhyCode::NoPartner: return "set to no partner";
    case WhyCode::RecordingMismatch: return "the recordings don\xE2\x80\x99t match";
    case WhyCode::ArticulationWord:
        return "its name differs from its direct sample\xE2\x80\x99s by an articulation word, so check it";
    case WhyCode::InOfferedPattern:
        return "its name fits a naming pattern you can accept in the Match room samples list";
    case WhyCode::Held: return "held for you to check, so pick its direct sample";
    case WhyCode::NameTooLong: return "its name is too long to compare";
    }
    // Reached only by a value outside the enumerators, for instance one cast from a number; it
    // then reads like NoNameFit.
    return "no direct sample's name fits";
}

Review::Review()
{
    alternatives.max_load_factor(1.0f);
    roomsOfDirect.max_load_factor(1.0f);
    whyIndex.max_load_factor(1.0f);
}

Review match(const MatchInput& input)
{
    Review review;
    {
        // The run's tables live in the call's arena, so the run must end first.
        CallArena arena;
        const CallArenaScope scope(arena);
        Run run(input, review);
        run.execute();
    }
    return review;
}

Run::Run(const MatchInput& in, Review& out)
    : input(in), samples(in.samples), review(out), n(static_cast<Record>(in.samples.size()))
{
    idIndex.max_load_factor(1.0f);
    roomOutcomes.max_load_factor(1.0f);
    roomKeys.max_load_factor(1.0f);
    patternBreakers.max_load_factor(1.0f);
    directVocabulary.max_load_factor(1.0f);
    candidatesByNewWords.max_load_factor(1.0f);
    candidatesByMarkers.max_load_factor(1.0f);
    wordMatches.max_load_factor(1.0f);
    disputeSourcesByRoom.max_load_factor(1.0f);
    nameProposals.max_load_factor(1.0f);
    unpairedSet.max_load_factor(1.0f);
    heldRooms.max_load_factor(1.0f);
}

// The order matters: settleStoredPairs compares the spacedNames and reads the unread flags that
// readNames fills, and releaseHeldDirects comes after namingRulePasses, so until then a direct
// stored on a held room still counts as assigned.
void Run::execute()
{
    review = Review{};
    readNames();
    settleStoredPairs();
    analyseNumbers();
    chooseNameKeys();
    settleNameNumbers();
    pairLoop();
    prepareGroupSearches();
    groupSearchesBefore();
    namingRulePasses();
    releaseHeldDirects();
    settleOutcomes();
    checkRuleOffers();
    groupSearchesAfter();
    finalPairs();
    namingRules();
    patternOffers();
    whyRecords();
    lookupMaps();
}

// Returns n for an unknown id, so callers must test for n before they index samples with the
// result.
Record Run::recordOfId(std::uint64_t id) const
{
    auto it = idIndex.find(id);
    return it == idIndex.end() ? n : it->second;
}

// Records the pair from both sides: assigned answers which room a direct holds on a channel,
// candidates which directs a room has. Writing to assigned replaces an earlier holder, so callers
// make sure the slot is free first. A room can collect several refs, one from each direct that
// stores it.
void Run::recordPair(Record direct, Record room, PairSource source)
{
    assigned[{samples[direct].id, samples[room].channel}] = room;
    candidates[room].push_back({direct, source});
}

void Run::readNames()
{
    // Each table gets n entries up front, so a record that is skipped below still has an empty
    // entry under its own index.
    unread.assign(n, 0);
    nameTokens.assign(n, {});
    spacedNames.assign(n, {});
    tokenPieces.assign(n, {});
    digitSplitTokens.assign(n, {});
    for (Record i = 0; i < n; ++i) {
        if (!inPlay(i))
            continue;
        const auto& name = samples[i].name;
        // A name longer than any file name, or cut into more words than any
        // real name has, is not read: its cost would grow with the input.
        if (name.size() > kMaxNameBytes) {
            unread[i] = 1;
            continue;
        }
        digitSplitTokens[i] = tokenize(name, true);
        // Splitting digits can only add tokens, so this one test bounds the unsplit list too.
        // "Snare12" counts as two here but is one token in nameTokens.
        if (digitSplitTokens[i].size() > kMaxNameTokens) {
            digitSplitTokens[i] = {};
            unread[i] = 1;
            continue;
        }
        nameTokens[i] = tokenize(name, false);
        auto& spaced = spacedNames[i];
        spaced.reserve(name.size());
        tokenPieces[i].reserve(nameTokens[i].size() + 2);
        for (const auto& t : nameTokens[i]) {
            if (!spaced.empty())
                spaced.push_back(' ');
            spaced += t.text;
            appendTokenPieces(t.text, tokenPieces[i]);
        }
    }
    positionKeyTable.build(nameTokens);
    tokenMics.build(nameTokens);
}

// Sources are taken by rank: user choices, then partners stored on directs, then partners stored
// on rooms. Each later source skips the rooms and direct slots that an earlier one has settled.
void Run::settleStoredPairs()
{
    for (Record i = 0; i < n; ++i)
        if (isRoom(i))
            ++review.roomCount;

    idIndex.reserve(n);
    // With duplicate ids the first record wins, and lookups by id reach only that one.
    for (Record i = 0; i < n; ++i)
        idIndex.try_emplace(samples[i].id, i);

    // User choices.
    ArenaMap<DirectChannelKey, std::vector<Record>> choicesByDirect;
    for (const auto& [roomId, directId] : input.choices) {
        const Record r = recordOfId(roomId);
        if (r == n || !isRoom(r))
            continue;
        if (directId == 0) {
            userDecided.insert(r);
            whyOf[r] = WhyCode::NoPartner;
            continue;
        }
        const Record d = recordOfId(directId);
        // A choice that can't apply is dropped without marking the room as decided, so its stored
        // partner or its name may still pair it.
        if (d == n || !isDirect(d) || samples[d].articulation != samples[r].articulation)
            continue;
        userDecided.insert(r);
        // Choices are grouped before any is recorded, so that a clash favours no room. If rooms 10
        // and 11, both on channel 1, choose direct 5, both get SharedDirect; with 11 on channel 2
        // the keys differ and both are paired.
        choicesByDirect[{directId, samples[r].channel}].push_back(r);
    }
    for (const auto& [key, rooms] : choicesByDirect) {
        if (rooms.size() == 1) {
            recordPair(recordOfId(key.first), rooms.front(), PairSource::UserChoice);
        } else {
            for (auto r : rooms)
                whyOf[r] = WhyCode::SharedDirect;
        }
    }

    // Partners stored on direct samples, directs in ascending id.
    std::vector<Record> directs;
    for (Record i = 0; i < n; ++i)
        if (isDirect(i))
            directs.push_back(i);
    // Ascending id makes the order of a room's refs independent of the input order when several
    // directs store it.
    std::stable_sort(directs.begin(), directs.end(), [&](Record a, Record b) { return samples[a].id < samples[b].id; });
    for (auto d : directs)
        for (int k = 0; k < 3; ++k) {
            const auto p = samples[d].roomPartners[static_cast<std::size_t>(k)];
            if (p == 0)
                continue;
            const Record r = recordOfId(p);
            // Slot k belongs to channel k + 1: a partner in roomPartners[1] counts only if that
            // sample is on channel 2.
            if (r == n || samples[r].channel != k + 1 || userDecided.count(r) != 0
                || assigned.count({samples[d].id, k + 1}) != 0)
                continue;
            recordPair(d, r, PairSource::StoredRoomPartner);
        }

    // Held samples.
    for (auto id : input.held) {
        const Record r = recordOfId(id);
        // A partner stored on the room itself doesn't stop the hold, because those are read only
        // in the next step.
        if (r != n && isRoom(r) && candidates.count(r) == 0 && userDecided.count(r) == 0)
            heldRooms.insert(r);
    }

    // Partners stored on room samples.
    ArenaMap<DirectChannelKey, std::vector<Record>> storedByDirect;
    for (Record i = 0; i < n; ++i) {
        if (!isRoom(i) || samples[i].directPartner == 0 || candidates.count(i) != 0 || userDecided.count(i) != 0)
            continue;
        Record d = recordOfId(samples[i].directPartner);
        if (d == n || !isDirect(d))
            continue;
        // When the stored partner lies in another articulation, a direct of the room's own
        // articulation with the same spaced name stands in for it. It must be the only one: with
        // two "kick 01" there, the search stops at the second and the room is left open.
        if (samples[d].articulation != samples[i].articulation) {
            const std::string& s = spacedNames[d];
            // An unread name is empty here, and would otherwise equal every other empty name.
            if (s.empty())
                continue;
            Record match = n;
            int found = 0;
            for (Record j = 0; j < n && found < 2; ++j)
                if (isDirect(j) && samples[j].articulation == samples[i].articulation && spacedNames[j] == s) {
                    match = j;
                    ++found;
                }
            if (found != 1)
                continue;
            d = match;
        }
        const DirectChannelKey key{samples[d].id, samples[i].channel};
        if (assigned.count(key) != 0)
            continue;
        storedByDirect[key].push_back(i);
    }
    // Rooms that share a stored direct all stay unpaired, but unlike clashing user choices they
    // get no reason here and can go on to name matching.
    for (const auto& [key, rooms] : storedByDirect)
        if (rooms.size() == 1)
            recordPair(recordOfId(key.first), rooms.front(), PairSource::StoredDirectPartner);

    // Open rooms by key.
    for (Record i = 0; i < n; ++i) {
        if (!isRoom(i))
            continue;
        auto c = candidates.find(i);
        // Only a partner stored on the direct closes a room for this table; rooms paired by choice
        // or by their own stored partner are still listed.
        if (c != candidates.end()
            && std::any_of(c->second.begin(), c->second.end(),
                           [](const CandidateRef& ref) { return ref.source == PairSource::StoredRoomPartner; }))
            continue;
        openRoomsByKey[{samples[i].articulation, samples[i].channel}].push_back(i);
    }

    // Rooms left for name matching; a name too long to read gets its reason here.
    for (Record i = 0; i < n; ++i) {
        if (!isRoom(i) || !samples[i].matchable || candidates.count(i) != 0 || userDecided.count(i) != 0
            || whyOf.count(i) != 0)
            continue;
        // Tested only now, so a room with an overlong name still keeps a chosen or stored partner.
        if (unread[i] != 0) {
            whyOf[i] = WhyCode::NameTooLong;
            continue;
        }
        unpairedRooms.push_back(i);
    }
    unpairedSet.insert(unpairedRooms.begin(), unpairedRooms.end());
}

void Run::releaseHeldDirects()
{
    // A held room keeps no partner, so the direct its stored partner named is
    // free for the other rooms of the channel before their claims are weighed.
    if (heldRooms.empty())
        return;
    // Only assigned is changed; the held room's refs in candidates stay.
    for (auto it = assigned.begin(); it != assigned.end();)
        it = heldRooms.count(it->second) != 0 ? assigned.erase(it) : std::next(it);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
