/*
 * Checks a finished Review against the input it came from, and turns a Review into text and a hash
 * so that two results can be compared. checkInvariants first indexes samples, pairs and whys by
 * id, then walks the samples whose id is unique, and last holds the lookup maps against the lists
 * they point into. A failed EXPECT lets the check go on, a failed ASSERT ends it early.
 * canonicalText writes the lists in their own order and the hash maps by sorted key, and
 * reviewDigest hashes just that text.
 */
#include "KitGenerator.h"

#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace roommatch_test {

void checkInvariants(const rm::MatchInput& input, const rm::Review& review)
{
    // Uses are counted in a pass of their own, because an id is known to be unique only after
    // every sample has been seen. Two samples with one id may differ in channel, so the checks by
    // id leave them out.
    std::map<std::uint64_t, std::size_t> uses;
    for (const auto& s : input.samples)
        ++uses[s.id];
    std::map<std::uint64_t, const rm::Sample*> byId;  // ids held by one record only
    std::uint64_t rooms = 0;
    for (const auto& s : input.samples) {
        if (uses[s.id] == 1)
            byId[s.id] = &s;
        // Unmatchable rooms and rooms with a duplicated id count too; a stray channel such as -1
        // or 4 does not.
        if (s.channel >= 1 && s.channel <= 3)
            ++rooms;
    }
    EXPECT_EQ(review.roomCount, rooms);

    std::map<std::uint64_t, std::vector<const rm::PairProposal*>> pairsOfRoom;
    for (std::size_t k = 0; k < review.pairs.size(); ++k) {
        const auto& p = review.pairs[k];
        pairsOfRoom[p.roomId].push_back(&p);
        EXPECT_TRUE(p.channel >= 1 && p.channel <= 3);
        if (k > 0) {
            const auto& q = review.pairs[k - 1];
            // Order is by channel, then direct, then room: (1, 7, 3) may stand before (1, 7, 4) or
            // (2, 5, 1). Equal neighbours pass.
            EXPECT_LE(std::make_tuple(q.channel, q.directId, q.roomId), std::make_tuple(p.channel, p.directId, p.roomId));
        }
        if (auto it = byId.find(p.roomId); it != byId.end()) {
            EXPECT_EQ(it->second->channel, p.channel);
        }
        if (auto it = byId.find(p.directId); it != byId.end()) {
            EXPECT_EQ(it->second->channel, 0);
        }
    }
    std::map<std::uint64_t, const rm::Why*> whyOfRoom;
    for (const auto& w : review.whys) {
        // Two records sharing an id may each bring a Why, so uniqueness is asked of unique ids
        // only. For the others the last Why stays in the map.
        if (byId.count(w.roomId) != 0) {
            EXPECT_EQ(whyOfRoom.count(w.roomId), 0u) << "one Why per room";
            EXPECT_EQ(pairsOfRoom.count(w.roomId), 0u) << "a paired room has no Why";
        }
        whyOfRoom[w.roomId] = &w;
        EXPECT_LE(w.candidates.size(), 8u + 32u);
    }
    for (const auto& [id, s] : byId) {
        const bool room = s->channel >= 1 && s->channel <= 3;
        if (!room) {
            // A sample on a stray channel must not appear as a room at all. Directs, channel 0,
            // leave the loop without a check.
            if (s->channel != 0) {
                EXPECT_EQ(pairsOfRoom.count(id), 0u);
                EXPECT_EQ(whyOfRoom.count(id), 0u);
            }
            continue;
        }
        const bool paired = pairsOfRoom.count(id) != 0;
        const auto why = whyOfRoom.find(id);
        // A matchable room needs a pair or a Why. An unmatchable one may have neither, but a Why
        // without a pair is limited to three codes.
        if (s->matchable)
            EXPECT_TRUE(paired || why != whyOfRoom.end()) << "matchable room " << id << " has neither pair nor reason";
        else if (!paired && why != whyOfRoom.end()) {
            const auto code = why->second->code;
            EXPECT_TRUE(code == rm::WhyCode::SharedDirect || code == rm::WhyCode::NoPartner || code == rm::WhyCode::Held)
                << "room " << id << " code " << static_cast<int>(code);
        }
        const auto choice = input.choices.find(id);
        // Choice 0 means the room is to stay without a partner. It outranks held: the held check
        // below skips rooms with a choice. The ASSERT keeps a missing Why from being dereferenced.
        if (choice != input.choices.end() && choice->second == 0) {
            EXPECT_FALSE(paired);
            ASSERT_NE(why, whyOfRoom.end());
            EXPECT_EQ(why->second->code, rm::WhyCode::NoPartner);
        }
        bool storedRoomPartner = false;
        if (paired)
            for (const auto* p : pairsOfRoom[id])
                storedRoomPartner = storedRoomPartner || p->source == rm::PairSource::StoredRoomPartner;
        // Held blocks a room unless a choice was made for it or its pair comes from a partner
        // stored on the direct's side.
        if (input.held.count(id) != 0 && choice == input.choices.end() && !storedRoomPartner) {
            EXPECT_FALSE(paired) << "held room " << id;
            ASSERT_NE(why, whyOfRoom.end());
            EXPECT_EQ(why->second->code, rm::WhyCode::Held);
        }
    }

    // The maps agree with the lists.
    std::size_t positions = 0;
    // Each list holds positions in review.pairs, not ids, so a reordering of pairs without a
    // rebuild of this map would fail here.
    for (const auto& [room, list] : review.alternatives) {
        positions += list.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            ASSERT_LT(list[i], review.pairs.size());
            EXPECT_EQ(review.pairs[list[i]].roomId, room);
            if (i > 0) {
                EXPECT_LE(review.pairs[list[i - 1]].directId, review.pairs[list[i]].directId);
            }
        }
    }
    EXPECT_EQ(positions, review.pairs.size());
    // Slots start at zero, so a channel without a room reads 0. Channel 2 fills slot 1. If one
    // direct has several rooms on a channel, the last pair wins, which in sorted order is the
    // highest room id.
    std::map<std::uint64_t, std::array<std::uint64_t, 3>> expected;
    for (const auto& p : review.pairs)
        expected[p.directId][static_cast<std::size_t>(p.channel - 1)] = p.roomId;
    EXPECT_EQ(review.roomsOfDirect.size(), expected.size());
    for (const auto& [direct, slots] : expected)
        EXPECT_EQ(review.roomsOfDirect.at(direct), slots);
    std::set<std::uint64_t> whyRooms;
    // Several whys may name the same room, so the index is measured against distinct rooms, not
    // against the length of the list.
    for (const auto& w : review.whys)
        whyRooms.insert(w.roomId);
    EXPECT_EQ(review.whyIndex.size(), whyRooms.size());
    for (const auto& [room, j] : review.whyIndex) {
        ASSERT_LT(j, review.whys.size());
        EXPECT_EQ(review.whys[j].roomId, room);
    }
}

namespace {

void put(std::string& out, std::uint64_t v)
{
    // The closing space keeps neighbouring numbers apart: 1 and 23 give "1 23 ", 12 and 3 give "12
    // 3 ".
    out += std::to_string(v);
    out.push_back(' ');
}

void putSigned(std::string& out, std::int64_t v)
{
    out += std::to_string(v);
    out.push_back(' ');
}

// Length first, so no byte of a name can pose as a separator.
void putText(std::string& out, const std::string& text)
{
    // "Kick 1" becomes "6 Kick 1 ".
    put(out, text.size());
    out += text;
    out.push_back(' ');
}

template <typename Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map)
{
    // Hash maps iterate in no fixed order; without the sort, equal reviews could give different
    // texts and digests.
    std::vector<typename Map::key_type> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

std::string canonicalText(const rm::Review& review)
{
    std::string out;
    out += "rooms ";
    put(out, review.roomCount);
    out += "\npairs ";
    // Each list is preceded by its length, so an entry moving from one list to the next changes
    // the text.
    put(out, review.pairs.size());
    for (const auto& p : review.pairs) {
        out += "\n";
        put(out, p.roomId);
        put(out, p.directId);
        putSigned(out, p.channel);
        put(out, static_cast<std::uint64_t>(p.source));
    }
    out += "\nwhys ";
    put(out, review.whys.size());
    for (const auto& w : review.whys) {
        out += "\n";
        put(out, w.roomId);
        putSigned(out, w.channel);
        put(out, w.articulation);
        put(out, static_cast<std::uint64_t>(w.code));
        put(out, w.candidates.size());
        for (const auto& c : w.candidates) {
            char score[32];
            // The longest result, a negative number with a three-digit exponent, still fits the
            // buffer. Scores that differ only past nine significant digits give the same text.
            std::snprintf(score, sizeof score, "%.9g ", c.score);
            out += "[";
            put(out, c.directId);
            out += score;
            put(out, c.holderRoomId);
            put(out, c.preferred);
            out += "]";
        }
    }
    out += "\nrules ";
    put(out, review.rules.size());
    for (const auto& r : review.rules) {
        out += "\n";
        putSigned(out, r.channel);
        putText(out, r.directLabel);
        putText(out, r.roomLabel);
        put(out, r.support);
        put(out, r.paired);
        put(out, r.suggested);
    }
    out += "\noffers ";
    put(out, review.offers.size());
    for (const auto& o : review.offers) {
        out += "\n";
        putText(out, o.key);
        putSigned(out, o.channel);
        putText(out, o.directText);
        putText(out, o.roomText);
        put(out, o.articulations.size());
        for (auto a : o.articulations)
            put(out, a);
        put(out, o.pairs.size());
        for (const auto& [room, direct] : o.pairs) {
            put(out, room);
            put(out, direct);
        }
    }
    out += "\nalternatives ";
    put(out, review.alternatives.size());
    for (auto room : sortedKeys(review.alternatives)) {
        out += "\n";
        put(out, room);
        for (auto k : review.alternatives.at(room))
            put(out, k);
    }
    out += "\nroomsOfDirect ";
    put(out, review.roomsOfDirect.size());
    for (auto direct : sortedKeys(review.roomsOfDirect)) {
        out += "\n";
        put(out, direct);
        for (auto room : review.roomsOfDirect.at(direct))
            put(out, room);
    }
    out += "\nwhyIndex ";
    put(out, review.whyIndex.size());
    for (auto room : sortedKeys(review.whyIndex)) {
        out += "\n";
        put(out, room);
        put(out, review.whyIndex.at(room));
    }
    out += "\n";
    return out;
}

std::uint64_t reviewDigest(const rm::Review& review)
{
    const std::string text = canonicalText(review);
    // Any change to the layout above changes every digest. When two digests differ, comparing the
    // canonical texts shows where.
    return kv6::rt::fnv1a64Bytes(kv6::rt::kFnv1a64Basis, text.data(), text.size());
}

}  // namespace roommatch_test
