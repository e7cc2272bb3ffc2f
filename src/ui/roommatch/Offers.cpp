// What the naming rules leave for the Review: the rule pairs that survive the
// single-pair checks and the claims on their directs, the naming rules list
// and the patterns offered for the user to accept.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/Orderings.h"
#include "ui/roommatch/Withdrawal.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

// Thins rulePairs in two rounds that must keep this order. The first drops the pairs that fail a
// check by themselves; the second gathers the survivors' claims on directs and drops the pairs
// directContested rejects. Claims gathered earlier would still include pairs about to go. A rule
// that loses all its pairs keeps an empty list.
void Run::checkRuleOffers()
{
    ArenaMap<std::uint64_t, ArenaHashMap<std::string, std::uint64_t>> directWordCounts;
    RuleCheckContext checks{samples,
                            nameTokens,
                            directsByArticulation,
                            directWordCounts,
                            patternBreakers,
                            candidatesByNewWords,
                            candidatesByMarkers,
                            wordMatches,
                            [this](Record room, Record direct) { return numbersDisagree(room, direct, nullptr); },
                            directKeyIndex,
                            roomKeys,
                            whyOf,
                            positionExceptions};
    for (auto& [key, list] : rulePairs) {
        const auto& rule = inferredRules[std::get<0>(key)][std::get<1>(key)][std::get<2>(key)];
        const Words& roomLabel = labels.tokens[rule.roomLabel];
        const Words labelWords = ruleLabelWords(roomLabel);
        // The marks are worked out from the whole list, so this has to stand before the erase
        // below shrinks it.
        const auto marks = oddOneOutMarks(tokensOfPass(std::get<0>(key)), roomLabel, list);
        std::erase_if(list, [&](const std::pair<Record, Record>& p) { return ruleCheckFails(checks, labelWords, marks, p); });
    }

    ArenaMap<DirectChannelKey, std::vector<Record>> offerClaims;
    ArenaSet<DirectChannelKey> claimedKeys;
    // One entry per pair: a room that reaches the same direct through two rules is listed twice
    // under that key.
    for (const auto& [key, list] : rulePairs)
        for (const auto& [x, d] : list)
            offerClaims[{samples[d].id, samples[x].channel}].push_back(x);
    for (const auto& [x, d] : positionExceptions)
        offerClaims[{samples[d].id, samples[x].channel}].push_back(x);
    // Directs already paired or contested go in under the same form of key, direct id and room
    // channel, as the claims above.
    for (const auto& [x, pairing] : pairingOf)
        claimedKeys.insert({samples[pairing.direct].id, samples[x].channel});
    for (const auto& contested : contestedPairs)
        claimedKeys.insert(contested.key);
    ClaimContext claims{samples, claimedKeys, assigned, offerClaims, whyOf};
    for (auto& [key, list] : rulePairs)
        std::erase_if(list, [&](const std::pair<Record, Record>& p) { return directContested(claims, p); });
}

void Run::namingRules()
{
    for (const auto& [key, count] : ruleTally) {
        const auto& [channel, directText, roomText] = key;
        // A tally key with both texts empty names no label and gives no row; with one side empty
        // it is still listed.
        if (directText.empty() && roomText.empty())
            continue;
        review.rules.push_back({channel, directText, roomText, count, count, 0});
    }
    for (int pass = 0; pass < 2; ++pass)
        for (std::int32_t c = 1; c <= 3; ++c)
            for (const auto& rule : inferredRules[pass][c]) {
                if (rule.hitWords != 1 || rule.disabled != 0)
                    continue;
                NamingRule candidate{c, labels.directText[rule.directLabel], labels.roomText[rule.roomLabel],
                                     rule.support, 0, 1};
                const auto spacedDirect = spacedName(candidate.directLabel);
                const auto spacedRoom = spacedName(candidate.roomLabel);
                // Labels are compared in their spaced form, and only against rows marked
                // suggested. The first rule met stays, so pass 0 wins over pass 1 when both give
                // the same two labels.
                const bool known = std::any_of(review.rules.begin(), review.rules.end(), [&](const NamingRule& r) {
                    return r.channel == c && r.suggested == 1 && spacedName(r.directLabel) == spacedDirect
                           && spacedName(r.roomLabel) == spacedRoom;
                });
                if (!known)
                    review.rules.push_back(std::move(candidate));
            }
    // The sort is stable because namingRuleLess can tie: rows equal in channel, support and both
    // labels stay in the order pushed, tallied before inferred.
    std::stable_sort(review.rules.begin(), review.rules.end(), namingRuleLess);
}

// Turns the lists left by checkRuleOffers into offers, one per key. Rules of another pass or index
// with the same channel and label texts are merged into the first offer.
void Run::patternOffers()
{
    for (const auto& [key, list] : rulePairs) {
        if (list.empty())
            continue;
        const auto& [pass, channel, index] = key;
        const auto& rule = inferredRules[pass][channel][index];
        PatternOffer offer;
        offer.channel = channel;
        offer.directText = labels.directText[rule.directLabel];
        offer.roomText = labels.roomText[rule.roomLabel];
        // 64 + channel is the code of a capital letter: channel 1 gives 65, 'A', so the key reads
        // "A:direct>room".
        offer.key = std::string(1, static_cast<char>(64 + channel)) + ":" + offer.directText + ">" + offer.roomText;
        offer.articulations.assign(rule.articulations.begin(), rule.articulations.end());
        for (const auto& [x, d] : list)
            offer.pairs.emplace_back(samples[x].id, samples[d].id);
        std::sort(offer.pairs.begin(), offer.pairs.end());
        auto same = std::find_if(review.offers.begin(), review.offers.end(),
                                 [&](const PatternOffer& o) { return o.key == offer.key; });
        if (same == review.offers.end()) {
            review.offers.push_back(std::move(offer));
            continue;
        }
        // The lists are joined, then sorted, because unique drops only repeats that stand next to
        // each other.
        same->pairs.insert(same->pairs.end(), offer.pairs.begin(), offer.pairs.end());
        std::sort(same->pairs.begin(), same->pairs.end());
        same->pairs.erase(std::unique(same->pairs.begin(), same->pairs.end()), same->pairs.end());
        same->articulations.insert(same->articulations.end(), offer.articulations.begin(), offer.articulations.end());
        std::sort(same->articulations.begin(), same->articulations.end());
        same->articulations.erase(std::unique(same->articulations.begin(), same->articulations.end()),
                                  same->articulations.end());
    }
    // Merging leaves each key once, so channel and key settle the order and a plain sort is
    // enough.
    std::sort(review.offers.begin(), review.offers.end(), offerLess);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
