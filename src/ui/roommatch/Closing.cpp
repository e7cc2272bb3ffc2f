// The closing stage: outcomes of the open rooms, held rooms and the final
// pairs, the Why records with their scored candidates, and the lookup maps.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/Orderings.h"
#include "ui/roommatch/Scoring.h"
#include "ui/roommatch/Stems.h"

#include <algorithm>
#include <limits>
#include <span>

namespace kv6::ui::zemedit::logic::roommatch {

// An unread record yields no words, so it shares none with a direct and its bound in whyRecords is
// 0.
Words Run::comparisonWords(Record record, const Words* label) const
{
    if (unread[record] != 0)
        return {};
    return stemWords(nameTokens, samples, record, label);
}

// Turns each unpaired room's name outcome into either a pairing or a reason. Pairings are
// provisional until the claims below are checked, because two rooms may have reached the same
// direct.
void Run::settleOutcomes()
{
    for (auto x : unpairedRooms) {
        const auto& p = nameProposals[x];
        // Collected for paired rooms too: a room that loses its pairing to a rival claim still has
        // these directs to show in its Why record. The set absorbs a direct named by several
        // sources.
        auto& extra = extraCandidates[x];
        const auto o = roomOutcomes.find(x);
        if (o != roomOutcomes.end())
            extra.insert(o->second.candidates.begin(), o->second.candidates.end());
        if (p.direct >= 0)
            extra.insert(static_cast<Record>(p.direct));
        if (p.hitWordDirect >= 0)
            extra.insert(static_cast<Record>(p.hitWordDirect));
        extra.insert(p.rivals.begin(), p.rivals.end());
        // The key outcome outranks the name proposal. The proposal's direct, its hit-word direct
        // and its rivals are consulted in that order, when the keys gave neither a match nor a
        // conflict.
        const NameMatch status = o == roomOutcomes.end() ? NameMatch::NoKeyMatch : o->second.status;
        if (status == NameMatch::ReadingsConflict) {
            whyOf[x] = WhyCode::ReadingsDisagree;
        } else if (status == NameMatch::SeveralKeyMatches) {
            whyOf[x] = WhyCode::Ambiguous;
        } else if (status == NameMatch::KeyMatched) {
            const auto partner = static_cast<Record>(o->second.partner);
            // The source matters later: finalPairs tallies label pairs for a rule match, but not
            // pairs whose spaced names are equal.
            pairingOf[x] = {partner, spacedNames[x] == spacedNames[partner] ? PairSource::SameName : PairSource::LabelMatch};
        } else if (p.direct >= 0) {
            whyOf[x] = WhyCode::InOfferedPattern;
        } else if (p.hitWordDirect >= 0) {
            whyOf[x] = WhyCode::ArticulationWord;
        } else if (!p.rivals.empty()) {
            whyOf[x] = WhyCode::Ambiguous;
        } else {
            whyOf[x] = WhyCode::NoNameFit;
        }
    }

    // A direct claimed by several rooms of one channel, or already holding one.
    ArenaMap<DirectChannelKey, std::vector<Record>> claims;
    // Grouped by the direct's id and the room's channel, so one direct may serve a room on each
    // channel without a dispute.
    for (const auto& [x, pairing] : pairingOf)
        claims[{samples[pairing.direct].id, samples[x].channel}].push_back(x);
    // Contested rooms join existing claims and open none. A room already in the list is not added
    // twice, which would make a single claimant look like two.
    if (!claims.empty())
        for (const auto& contested : contestedPairs) {
            auto it = claims.find(contested.key);
            if (it != claims.end() && std::find(it->second.begin(), it->second.end(), contested.room) == it->second.end())
                it->second.push_back(contested.room);
        }
    for (const auto& [key, rooms] : claims) {
        // A direct already assigned on this channel refuses even a single claimant. Otherwise it
        // takes two claimants to void the claim, and then all of them lose it.
        const bool taken = assigned.count(key) != 0;
        if (!taken && rooms.size() < 2)
            continue;
        // A contested room may be listed without having a pairing; erase then returns 0 and its
        // earlier reason stands. Example: A is paired and B merely contested, so A becomes
        // SharedDirect and B keeps its code.
        for (auto x : rooms)
            if (pairingOf.erase(x) != 0)
                whyOf[x] = taken ? WhyCode::DirectTaken : WhyCode::SharedDirect;
    }
    // Runs after the claims, when the pairings that were voided are gone.
    settleRuleOffers();
}

// Commits the surviving pairings and appends the rule candidates to the review, then sorts the
// whole list. Held rooms must be removed first, or they would be recorded as pairs.
void Run::finalPairs()
{
    for (auto r : heldRooms) {
        pairingOf.erase(r);
        candidates.erase(r);
        // Overwrites any reason set earlier, so a held room reports Held whatever its name outcome
        // was.
        whyOf[r] = WhyCode::Held;
    }
    // The held rooms' directs were freed before the outcomes were settled.
    for (auto& [key, list] : rulePairs)
        std::erase_if(list, [&](const std::pair<Record, Record>& p) { return heldRooms.count(p.first) != 0; });
    for (const auto& [r, pairing] : pairingOf) {
        recordPair(pairing.direct, r, pairing.source);
        if (pairing.source != PairSource::LabelMatch)
            continue;
        // Counts how often each label pair was confirmed on a channel. A label pairing without a
        // room outcome has no labels to count and is passed over.
        auto o = roomOutcomes.find(r);
        if (o != roomOutcomes.end())
            ++ruleTally[{samples[r].channel, o->second.directLabel, o->second.roomLabel}];
    }
    for (const auto& [r, refs] : candidates)
        for (const auto& ref : refs)
            review.pairs.push_back({samples[r].id, samples[ref.direct].id, samples[r].channel, ref.source});
    // Stable, so pairs that proposalLess ranks equal stay in the order they were added.
    std::stable_sort(review.pairs.begin(), review.pairs.end(), proposalLess);
}

// Writes one Why record for each room left without candidates that has a reason, with the directs
// that come closest by name. It reads the finished pairs, so it has to follow finalPairs.
void Run::whyRecords()
{
    for (Record i = 0; i < n; ++i) {
        // A room with candidates is already represented by its pairs and needs no explanation.
        if (!isRoom(i) || candidates.count(i) != 0)
            continue;
        if (whyOf.count(i) != 0) {
            whyRooms.push_back(i);
        } else if (unpairedSet.count(i) != 0) {
            // An unpaired room that no earlier stage gave a reason falls back to NoNameFit, so it
            // does not drop out of the review silently.
            whyOf[i] = WhyCode::NoNameFit;
            whyRooms.push_back(i);
        }
    }
    // Fixes the order of the records: by channel, then by sample name.
    std::stable_sort(whyRooms.begin(), whyRooms.end(), [&](Record a, Record b) {
        if (samples[a].channel != samples[b].channel)
            return samples[a].channel < samples[b].channel;
        return sampleLess(spacedNames, samples, a, b);
    });
    // Must be complete before the link tables below are built, since they are cached on first use.
    // If several such pairs share a direct and channel, the last in sorted order is kept.
    for (const auto& p : review.pairs)
        if (static_cast<int>(p.source) >= 3)
            proposedByDirect[{p.directId, p.channel}] = recordOfId(p.roomId);

    std::vector<std::uint64_t> rowA, rowB;
    // Scratch lists of one room, kept across rooms for their capacity.
    struct Scored {
        double bound;
        std::uint32_t rank;
        std::uint32_t position;
    };
    struct Kept {
        double score;
        std::uint32_t rank;
        WhyCandidate offer;
    };
    std::vector<std::uint32_t> roomIds, listed, byHits, hitsFill, sortedByHits;
    std::vector<std::string_view> sortedWords;
    std::vector<Record> more;
    std::vector<Scored> heap;
    std::vector<WhyCandidate> offers, preferredOffers, forcedOffers, otherOffers;
    std::vector<Kept> kept;
    ArenaHashMap<std::string, std::uint32_t> alikeRooms;  // position in review.whys
    std::string alikeKey;
    for (auto x : whyRooms) {
        Why why;
        why.roomId = samples[x].id;
        why.channel = samples[x].channel;
        why.articulation = samples[x].articulation;
        why.code = whyOf[x];

        // The room's label, when a naming pattern of the first rule pass explains it.
        const Words* roomLabel = nullptr;
        const Words* directLabel = nullptr;
        // The flag and label id become part of the index key. Removing a rule's label changes the
        // directs' words, so an index built with one label cannot serve rooms that use another or
        // none.
        std::int32_t flag = -1;
        std::uint32_t directLabelId = std::numeric_limits<std::uint32_t>::max();
        if (why.code == WhyCode::InOfferedPattern) {
            const auto& proposal = nameProposals[x];
            const auto c = static_cast<std::size_t>(why.channel);
            // The rule number is checked against the list before use; a proposal that fails the
            // test is compared with no label at all.
            if (proposal.pass == 0 && proposal.rule < inferredRules[0][c].size()) {
                const auto& rule = inferredRules[0][c][proposal.rule];
                roomLabel = &labels.tokens[rule.roomLabel];
                directLabel = &labels.tokens[rule.directLabel];
                flag = 0;
                directLabelId = rule.directLabel;
            }
        }
        // Wider than a record number, so -1 can mean none. A key-matched partner is used even if
        // the pairing was voided above; failing that, a disputed room takes its tentative partner.
        std::int64_t preferred = -1;
        if (auto o = roomOutcomes.find(x); o != roomOutcomes.end() && o->second.status == NameMatch::KeyMatched)
            preferred = o->second.partner;
        else if (auto t = tentativePairs.find(x); disputedRooms.count(x) != 0 && t != tentativePairs.end())
            preferred = t->second;
        const Words roomWords = comparisonWords(x, roomLabel);

        const auto directs = directsByArticulation.find(why.articulation);
        // No direct has this articulation, so the record goes out with its reason and no
        // candidates.
        if (directs == directsByArticulation.end()) {
            review.whys.push_back(std::move(why));
            continue;
        }
        // Built once per key and shared by later rooms. It holds the directs' words, a
        // word-to-direct index and per-direct scratch marks; the marks must be zero whenever a
        // room starts.
        auto& index = wordIndexCache[{why.articulation, flag, directLabelId}];
        const std::size_t count = directs->second.size();
        if (!index.built) {
            index.built = true;
            index.directs = directs->second;
            index.postings.max_load_factor(1.0f);
            index.positionOf.max_load_factor(1.0f);
            index.words.resize(count);
            index.wordIds.resize(count);
            for (std::uint32_t p = 0; p < count; ++p) {
                index.words[p] = comparisonWords(index.directs[p], directLabel);
                index.wordIds[p].reserve(index.words[p].size());
                for (const auto& w : index.words[p])
                    index.wordIds[p].push_back(
                        whyWordIds.try_emplace(w, static_cast<std::uint32_t>(whyWordIds.size())).first->second);
                // Each distinct word with its count, in byte order.
                sortedWords.assign(index.words[p].begin(), index.words[p].end());
                std::sort(sortedWords.begin(), sortedWords.end());
                for (std::size_t i = 0; i < sortedWords.size();) {
                    std::size_t j = i + 1;
                    while (j < sortedWords.size() && sortedWords[j] == sortedWords[i])
                        ++j;
                    // The count sits in the high 32 bits and the direct's position in the low 32.
                    // A word occurring twice in direct 5 is stored as (2 << 32) + 5.
                    index.postings[std::string(sortedWords[i])].push_back((static_cast<std::uint64_t>(j - i) << 32) + p);
                    i = j;
                }
                index.positionOf.emplace(index.directs[p], p);
            }
            index.hits.assign(count, 0);
            index.touched.assign(count, 0);
            index.forced.assign(count, 0);
            // Inverts the name order, so later ties compare two integers instead of two names.
            // With order {2, 0, 1}, rank[2] is 0, rank[0] is 1 and rank[1] is 2.
            std::vector<std::uint32_t> order(count);
            for (std::uint32_t p = 0; p < count; ++p)
                order[p] = p;
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return sampleLess(spacedNames, samples, index.directs[a], index.directs[b]);
            });
            index.rank.assign(count, 0);
            for (std::uint32_t k = 0; k < count; ++k)
                index.rank[order[k]] = k;
        }
        // Whether each direct may be offered on this channel, and who holds it.
        auto& links = index.links[static_cast<std::size_t>(why.channel)];
        // An empty list means this channel has not been worked out yet; it is filled once per
        // index and channel.
        if (links.empty() && count != 0) {
            links.resize(count);
            for (std::uint32_t p = 0; p < count; ++p)
                links[p] = linkOf(samples, why.channel, index.directs[p], assigned, proposedByDirect);
        }

        auto& extra = extraCandidates[x];
        static const ArenaSet<Record> noForced;
        const auto forcedIt = disputeSourcesByRoom.find(x);
        const ArenaSet<Record>& forced = forcedIt == disputeSourcesByRoom.end() ? noForced : forcedIt->second;
        // A room with no direct of its own to offer gets the same offers as an
        // earlier room of the same words against the same directs.
        const bool alike = preferred < 0 && extra.empty() && forced.empty();
        if (alike) {
            alikeKey.clear();
            // The four leading values have a fixed width and each word is preceded by its length.
            // Without the lengths, the words "ab", "c" and "a", "bc" would give the same key.
            // Words keep their original order.
            for (const std::uint64_t v : {why.articulation, static_cast<std::uint64_t>(flag + 1),
                                          static_cast<std::uint64_t>(directLabelId),
                                          static_cast<std::uint64_t>(why.channel)})
                alikeKey.append(reinterpret_cast<const char*>(&v), sizeof v);
            for (const auto& w : roomWords) {
                const std::uint64_t size = w.size();
                alikeKey.append(reinterpret_cast<const char*>(&size), sizeof size);
                alikeKey += w;
            }
            if (const auto it = alikeRooms.find(alikeKey); it != alikeRooms.end()) {
                why.candidates = review.whys[it->second].candidates;
                review.whys.push_back(std::move(why));
                continue;
            }
            // The stored position is where this room's record will land: nothing else is appended
            // to review.whys before the push at the end of this pass.
            alikeRooms.emplace(alikeKey, static_cast<std::uint32_t>(review.whys.size()));
        }

        // The room's words as numbers; a word no direct has matches none.
        constexpr std::uint32_t kNoWord = 0xffffffffu;
        roomIds.clear();
        for (const auto& w : roomWords) {
            const auto it = whyWordIds.find(w);
            roomIds.push_back(it == whyWordIds.end() ? kNoWord : it->second);
        }

        // Directs sharing words with the room, scored by an upper bound.
        const std::uint64_t limit = std::max<std::uint64_t>(16, count / 4);
        // Every position is listed at most once: room for all of them.
        if (listed.size() < count)
            listed.resize(count);
        std::size_t listedCount = 0;
        // The room's distinct words with their counts, in byte order.
        sortedWords.assign(roomWords.begin(), roomWords.end());
        std::sort(sortedWords.begin(), sortedWords.end());
        std::uint64_t shared = 0;
        std::string word;
        for (std::size_t i = 0; i < sortedWords.size();) {
            std::size_t j = i + 1;
            while (j < sortedWords.size() && sortedWords[j] == sortedWords[i])
                ++j;
            const std::uint64_t rc = j - i;
            word.assign(sortedWords[i]);
            i = j;
            auto it = index.postings.find(word);
            if (it == index.postings.end())
                continue;
            if (it->second.size() > limit) {
                // A common word is credited to every direct as if it had matched, which keeps the
                // later bound from being too low. A direct sharing nothing but common words is not
                // listed through them.
                shared += rc;
                continue;
            }
            // Raw pointers: the byte stores below could otherwise alias the vectors.
            std::uint32_t* const hits = index.hits.data();
            std::uint8_t* const touched = index.touched.data();
            std::uint32_t* const list = listed.data();
            for (auto entry : it->second) {
                const auto p = static_cast<std::uint32_t>(entry & 0xffffffffu);
                // Repeated words count as often as both sides have them: "tom tom" against a
                // single "tom" gives one hit.
                hits[p] += static_cast<std::uint32_t>(std::min<std::uint64_t>(entry >> 32, rc));
                if (touched[p] == 0) {
                    touched[p] = 1;
                    list[listedCount++] = p;
                }
            }
        }
        // These directs are listed even if they share no counted word with the room. The touched
        // mark prevents a second entry, and a direct outside this articulation is skipped.
        more.assign(extra.begin(), extra.end());
        if (preferred >= 0)
            more.push_back(static_cast<Record>(preferred));
        for (auto d : more) {
            auto it = index.positionOf.find(d);
            if (it != index.positionOf.end() && index.touched[it->second] == 0) {
                index.touched[it->second] = 1;
                listed[listedCount++] = it->second;
            }
        }
        const std::span<const std::uint32_t> listedNow(listed.data(), listedCount);
        // Offers: the preferred direct and the disputes' directs always, then the best others.
        offers.clear();
        const auto isPreferred = [&](Record d) { return preferred >= 0 && static_cast<Record>(preferred) == d; };
        // Computes the real score of one direct. After a true result the new offer is the last
        // element of offers, which the loop over the others relies on.
        const auto score = [&](std::uint32_t p) {
            const Record d = index.directs[p];
            const auto& link = links[p];
            if (link.refused)
                return false;
            return offerCandidate(samples, d, link, wordRunScore(roomIds, index.wordIds[p], rowA, rowB), isPreferred(d),
                                  extra, offers);
        };
        // The listed ones among them are scored; their order does not matter,
        // each group is sorted below.
        int preferredPassed = 0;
        // The forced mark stops a direct that is both disputed and preferred from being scored
        // twice, and keeps it out of the bounded search below. An unlisted direct is passed over.
        const auto scoreAlways = [&](Record d) {
            const auto it = index.positionOf.find(d);
            if (it == index.positionOf.end() || index.touched[it->second] == 0 || index.forced[it->second] != 0)
                return;
            index.forced[it->second] = 1;
            if (score(it->second) && isPreferred(d))
                preferredPassed = 1;
        };
        for (auto d : forced)
            scoreAlways(d);
        if (preferred >= 0)
            scoreAlways(static_cast<Record>(preferred));

        // The others, scored by an upper bound: 2 x min(R, D, hits + shared) / (R + D).
        // They are taken by their number of hits, most first: a candidate with
        // h hits can reach at most 2M / (R + M), M = min(R, h + shared), so the
        // candidates with fewer hits wait until the bounds above that are done.
        const std::uint64_t R = roomWords.size();
        // For a given M the bound is largest when the direct has exactly M words. With R = 4 and
        // shared = 1, two hits give M = 3 and 6/7, about 0.86; one hit gives M = 2 and 4/6, about
        // 0.67.
        const auto reach = [&](std::uint64_t h) {
            const std::uint64_t M = std::min<std::uint64_t>(R, h + shared);
            return R == 0 ? 0.0 : 2.0 * static_cast<double>(M) / static_cast<double>(R + M);
        };
        // A counting sort by hits. Counts go one slot up, so after the running sum byHits[h] is
        // where bucket h starts and byHits[h + 1] where it ends. Hits {2, 0, 2} with R = 2 give
        // {0, 1, 1, 3}.
        byHits.assign(R + 2, 0);
        std::size_t others = 0;
        std::uint32_t* const hits = index.hits.data();
        std::uint8_t* const touched = index.touched.data();
        std::uint8_t* const forcedMark = index.forced.data();
        for (auto p : listedNow)
            if (forcedMark[p] == 0) {
                ++byHits[std::min<std::uint64_t>(hits[p], R) + 1];
                ++others;
            }
        for (std::size_t h = 1; h < byHits.size(); ++h)
            byHits[h] += byHits[h - 1];
        sortedByHits.resize(others);
        {
            // The marks of the listed directs are read for the last time here
            // (a bucket's candidates all have its number of hits).
            hitsFill.assign(byHits.begin(), byHits.end() - 1);
            std::uint32_t* fill = hitsFill.data();
            std::uint32_t* sorted = sortedByHits.data();
            for (auto p : listedNow) {
                if (forcedMark[p] == 0)
                    sorted[fill[std::min<std::uint64_t>(hits[p], R)]++] = p;
                // Returns the index's scratch marks to zero for the next room. Going through the
                // listed directs is enough, because no other position was marked.
                hits[p] = 0;
                touched[p] = 0;
                forcedMark[p] = 0;
            }
        }
        // Eight places are shared with the preferred direct: seven remain when it passed, eight
        // when it was refused or absent.
        const std::size_t freePlaces = static_cast<std::size_t>(8 - preferredPassed);
        // The best others so far; an offer that leaves this list could never
        // survive the cut below, so only these join the offers.
        kept.clear();
        // The lowest score loses, and among equal scores the one later in name order. Callers must
        // make sure kept is not empty.
        const auto worst = [&]() {
            return std::min_element(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
                if (a.score != b.score)
                    return a.score < b.score;
                return a.rank > b.rank;
            });
        };
        // Candidates in order, best first (higher bound, then lower rank), only
        // as long as they can still beat the offers kept so far.
        const auto beforeInOrder = [](const Scored& a, const Scored& b) {
            if (a.bound != b.bound)
                return a.bound > b.bound;
            return a.rank < b.rank;
        };
        heap.clear();  // the candidates taken in and not yet gone through
        bool stop = false;
        // Runs from R hits down to 0, the greatest and least possible.
        for (std::size_t h = R + 1; h-- > 0 && !stop;) {
            for (std::size_t k = byHits[h]; k < byHits[h + 1]; ++k) {
                const auto p = sortedByHits[k];
                const std::uint64_t D = index.words[p].size();
                // Stays 0 when either side has no words, which also avoids dividing by zero.
                double bound = 0.0;
                if (R != 0 && D != 0)
                    bound = 2.0 * static_cast<double>(std::min({R, D, static_cast<std::uint64_t>(h) + shared}))
                            / static_cast<double>(R + D);
                heap.push_back({bound, index.rank[p], p});
            }
            // Every candidate not taken in yet is bounded by reach(h - 1); the
            // ones above it go first, in order.
            const bool last = h == 0;
            // Candidates equal to the limit wait, since the next bucket may hold one with the same
            // bound and a lower rank. With R = 4 and shared = 0, a three-hit direct of 8 words has
            // bound 0.5, below reach(2) = 0.67, so it is held back. In the last round -1 releases
            // everything.
            const double below = last ? -1.0 : reach(h - 1);
            const auto ready = std::partition(heap.begin(), heap.end(), [&](const Scored& c) { return c.bound > below; });
            std::sort(heap.begin(), ready, beforeInOrder);
            std::size_t done = 0;
            const auto readyCount = static_cast<std::size_t>(ready - heap.begin());
            for (; done < readyCount; ++done) {
                const Scored c = heap[done];
                if (kept.size() >= freePlaces) {
                    const auto w = worst();
                    // The list is full and this candidate cannot displace its worst entry even at
                    // its bound. Those after it in order, and those still waiting, are no better
                    // placed, so the whole search ends.
                    if (w->score > c.bound || (w->score == c.bound && c.rank > w->rank)) {
                        stop = true;
                        break;
                    }
                }
                // A refused direct takes no place.
                if (!score(c.position))
                    continue;
                // Moves the offer out of offers, which until the search ends holds just the forced
                // and preferred ones.
                kept.push_back({offers.back().score, c.rank, offers.back()});
                offers.pop_back();
                // The entry dropped may be the one just added, if its real score fell well short
                // of its bound.
                if (kept.size() > freePlaces)
                    kept.erase(worst());
            }
            // Removes the finished part; the waiting candidates stay at the front and are
            // partitioned again with the next bucket.
            heap.erase(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(readyCount));
        }
        for (const auto& k : kept)
            offers.push_back(k.offer);

        // Order: the preferred direct, then the disputes' directs (at most 32),
        // then the others; each group by score, then by name.
        preferredOffers.clear();
        forcedOffers.clear();
        otherOffers.clear();
        for (auto& offer : offers) {
            // Tested first, so a direct that is both preferred and disputed appears once, at the
            // head of the list.
            if (offer.preferred != 0)
                preferredOffers.push_back(offer);
            else if (forced.count(recordOfId(offer.directId)) != 0)
                forcedOffers.push_back(offer);
            else
                otherOffers.push_back(offer);
        }
        // Score first, then name, the same order that rank expresses in the search; a different
        // tie rule here would disagree with the cut made there.
        const auto better = [&](const WhyCandidate& a, const WhyCandidate& b) {
            if (a.score != b.score)
                return a.score > b.score;
            return sampleLess(spacedNames, samples, recordOfId(a.directId), recordOfId(b.directId));
        };
        constexpr std::size_t kMaxForcedOffers = 32;
        // Sorts just the part that is kept and appends it, so the order of the three calls below
        // is the order of the groups in the record.
        const auto keep = [&](std::vector<WhyCandidate>& group, std::size_t most) {
            const std::size_t n = std::min(most, group.size());
            std::partial_sort(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(n), group.end(), better);
            why.candidates.insert(why.candidates.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(n));
        };
        keep(preferredOffers, preferredOffers.size());
        keep(forcedOffers, kMaxForcedOffers);
        keep(otherOffers, freePlaces);
        review.whys.push_back(std::move(why));
    }
}

// Rebuilds the review's lookups from scratch. They store positions in review.pairs and
// review.whys, so both lists must be final: sorting or inserting afterwards would make the
// positions point at other entries.
void Run::lookupMaps()
{
    review.alternatives.clear();
    review.roomsOfDirect.clear();
    review.whyIndex.clear();
    for (std::size_t k = 0; k < review.pairs.size(); ++k) {
        const auto& p = review.pairs[k];
        review.alternatives[p.roomId].push_back(static_cast<std::uint32_t>(k));
        // Channels 1 to 3 map to slots 0 to 2; other channels are left out to stay within the
        // array. A slot of 0 means no room was entered, and a later pair for the same direct and
        // channel replaces an earlier one.
        if (p.channel >= 1 && p.channel <= 3) {
            auto [it, fresh] = review.roomsOfDirect.try_emplace(p.directId, std::array<std::uint64_t, 3>{0, 0, 0});
            it->second[static_cast<std::size_t>(p.channel - 1)] = p.roomId;
        }
    }
    // Orders a room's alternatives by direct id; pairs with the same direct keep their order from
    // review.pairs.
    for (auto& [room, positions] : review.alternatives)
        std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
            return review.pairs[a].directId < review.pairs[b].directId;
        });
    // Each room listed in the Why records is mapped to the position of its record.
    for (std::size_t j = 0; j < review.whys.size(); ++j)
        review.whyIndex[review.whys[j].roomId] = static_cast<std::uint32_t>(j);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
