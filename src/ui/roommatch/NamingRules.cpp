// Naming rules: which label the direct names carry where the room names of a
// channel carry another. Inferred from names whose rests agree once a short
// run of tokens is cut out, checked, and applied to the rooms still open.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/Stems.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

using Votes = ArenaMap<std::pair<std::uint32_t, std::uint32_t>, ArenaSet<std::pair<Record, Record>>>;

// Scratch of registerWindows, kept across names for its capacity.
struct WindowScratch {
    // ctx in registerWindows keeps pointers to these two slots, one for each form, so they must
    // stay in place until the last window of the name has been added.
    SpanKeyMap::TokenHashes hashes[2];
    const SpanTokenIds* ids = nullptr;
};

// Registers the empty window and every window of 1..3 tokens shorter than the name.
void registerWindows(const std::vector<Sample>& samples, const TokenList& tokens, Record record, SpanDictionary& labels,
                     SpanKeyMap& keys, bool room, WindowScratch& scratch)
{
    // The two forms are registered side by side under the same token positions. A name without
    // tokens gives no key at all, not even the one for the empty window.
    const std::size_t n = tokens.size();
    if (n == 0)
        return;
    SpanKeyContext ctx{tokens, labels, samples[record].name, record, keys, samples[record].articulation};
    for (int form = 0; form < 2; ++form) {
        scratch.hashes[form].assign(tokens, form);
        ctx.hashes[form] = &scratch.hashes[form];
        ctx.ids[form] = scratch.ids->of(record, form);
    }
    const auto add = room ? addRoomSpanKey : addDirectSpanKey;
    add(ctx, 0, 0);
    // A window never covers the whole name, so some rest is left to compare. With n = 2 the bound
    // is min(2, 4), so k stops at 1; from n = 4 on it stops at 3.
    for (std::size_t k = 1; k + 1 <= std::min<std::size_t>(n, 4); ++k)
        for (std::size_t s = 0; s + k <= n; ++s)
            add(ctx, s, s + k);
}

bool hasMicWordBefore(const Words& label, std::size_t i) { return i > 0 && micWords().contains(label[i - 1]); }

// A number counts as a mic index in two shapes: joined to the mic word in one token, or as a token
// of digits right behind a mic word. A bare number at the start of a label is therefore no mic
// index.
bool isMicIndex(const Words& label, std::size_t i)
{
    return isNumberedMicWord(label[i]) || (allDigits(label[i]) && hasMicWordBefore(label, i));
}

// Two labels that differ only by take, velocity or layer marks of one form.
bool differOnlyByLayerMarks(const Words& a, const Words& b)
{
    // Equal labels answer false here, because they do not differ at all; two empty labels fall
    // under the same test.
    if (a.size() != b.size() || a == b)
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (!isVariationMark(a[i]) || !isVariationMark(b[i]))
            return false;
        bool sameForm;
        // The form is judged by the first test that fits: digit shape if either mark has a digit,
        // else length if either is a single character, else whether both or neither start with rr.
        // One differing token of unlike form is enough to make the labels truly different.
        if (hasDigit(a[i]) || hasDigit(b[i]))
            sameForm = digitShape(a[i]) == digitShape(b[i]);
        else if (a[i].size() == 1 || b[i].size() == 1)
            sameForm = a[i].size() == b[i].size();
        else
            sameForm = (a[i].rfind("rr", 0) == 0) == (b[i].rfind("rr", 0) == 0);
        if (!sameForm)
            return false;
    }
    return true;
}

bool allArticulationWords(const Words& words)
{
    // This is true for an empty list, so acceptRules tests for empty rests before it asks.
    return std::all_of(words.begin(), words.end(), [](const std::string& w) { return isArticulationWord(w); });
}

}  // namespace

void Run::namingRulePasses()
{
    // Proposals, labels and rules are reset together, since proposals name rules by index and
    // rules name labels by id. Each unpaired room gets a blank proposal, which means that no rule
    // has spoken for it yet.
    nameProposals.clear();
    for (auto x : unpairedRooms)
        nameProposals.try_emplace(x);
    labels.intern({});
    for (auto& row : inferredRules)
        for (auto& list : row)
            list.clear();
    // A room counts as open if it has no outcome yet or its outcome found no matching key. Other
    // outcomes keep the room from asking for rules.
    const auto openForNames = [&](Record x) {
        auto o = roomOutcomes.find(x);
        return o == roomOutcomes.end() || o->second.status == NameMatch::NoKeyMatch;
    };
    for (auto x : unpairedRooms)
        if (openForNames(x))
            channelNeedsRules[samples[x].channel] = 1;
    inferNamingRules(0);
    applyNamingRules(0);

    // The second pass works on the other token lists of tokensOfPass and is worth running only
    // while some room has neither a proposal nor rivals from the first.
    if (std::none_of(unpairedRooms.begin(), unpairedRooms.end(), [&](Record x) { return isOpenForSecondPass(x); }))
        return;
    for (std::int32_t c = 1; c <= 3; ++c) {
        const auto& rules = inferredRules[0][c];
        // all_of is true for an empty list, so a channel for which no rule was accepted qualifies
        // for the second pass just like one whose rules were all disabled.
        const bool noUsableRule =
            std::all_of(rules.begin(), rules.end(), [](const InferredRule& r) { return r.disabled != 0; });
        const bool open = std::any_of(unpairedRooms.begin(), unpairedRooms.end(),
                                      [&](Record x) { return samples[x].channel == c && isOpenForSecondPass(x); });
        // A channel goes on only if it needed rules before, still has an open room and has no
        // usable rule. A single working first-pass rule keeps the channel out of the second pass.
        channelNeedsRules[c] = channelNeedsRules[c] == 1 && open && noUsableRule ? 1 : 0;
    }
    inferNamingRules(1);
    applyNamingRules(1);
}

void Run::inferNamingRules(int pass)
{
    if (channelNeedsRules[1] != 1 && channelNeedsRules[2] != 1 && channelNeedsRules[3] != 1)
        return;
    const auto& tokens = tokensOfPass(pass);
    // Each name of n tokens gives at most 2 x (1 + 3n) keys.
    const auto keysOf = [&](std::int32_t channel) {
        // This is an upper bound used for reserving. A name of 4 tokens is counted as 2 x 13 = 26
        // keys, while its real windows are 1 + 4 + 3 + 2 = 10 in each form, so 20.
        std::size_t count = 0;
        for (Record i = 0; i < n; ++i)
            if (samples[i].channel == channel)
                count += 2 * (1 + 3 * tokens[i].size());
        return count;
    };
    SpanTokenIds ids;
    ids.build(tokens);
    WindowScratch scratch;
    scratch.ids = &ids;
    SpanKeyMap directKeys;
    directKeys.reserve(keysOf(0));
    // Every room channel fills the same map, emptied in turn.
    SpanKeyMap roomKeyMap;
    // The direct keys do not depend on the room channel, so they are registered once and looked up
    // by the rounds for channels 1 to 3.
    for (Record i = 0; i < n; ++i)
        if (isDirect(i))
            registerWindows(samples, tokens[i], i, labels, directKeys, false, scratch);
    for (std::int32_t c = 1; c <= 3; ++c) {
        if (channelNeedsRules[c] != 1)
            continue;
        roomKeyMap.clear();
        roomKeyMap.reserve(keysOf(c));
        for (Record i = 0; i < n; ++i)
            if (samples[i].channel == c)
                registerWindows(samples, tokens[i], i, labels, roomKeyMap, true, scratch);
        Votes votes;
        for (const auto& entry : roomKeyMap.entries()) {
            // A rest that came from several samples or several spans does not say which label
            // belongs to which name, so it casts no vote. The same test is made on the direct side
            // below.
            const SpanKey& R = entry.value;
            if (R.severalSamples || R.severalSpans)
                continue;
            // With direct "kick in 03" and room "kick room 03", cutting "in" and "room" leaves the
            // same rest, which votes for the label pair in and room. Equal spans on both sides
            // show no difference in naming and are skipped.
            const auto* D = directKeys.findSame(entry);
            if (D == nullptr || D->value.severalSamples || D->value.severalSpans || D->value.span == R.span)
                continue;
            // The votes are a set of sample pairs, so two names that agree in both forms or
            // through several windows still count as one vote for a label pair.
            votes[{D->value.span, R.span}].insert({D->value.sample, R.sample});
        }
        std::vector<InferredRule> candidates;
        // One agreeing pair may be chance, so a candidate needs at least two different sample
        // pairs.
        for (const auto& [labelPair, pairs] : votes)
            if (pairs.size() >= 2)
                candidates.push_back({labelPair.first, labelPair.second, pairs.size(), 0, 0, {}});
        // The order decides the result: acceptRules takes candidates from the front and drops
        // later ones that clash with those already taken.
        std::sort(candidates.begin(), candidates.end(),
                  [&](const InferredRule& a, const InferredRule& b) { return ruleBefore(labels, a, b); });
        inferredRules[pass][c] = acceptRules(pass, c, std::move(candidates), votes);
    }
}

// Candidates pass a chain of filters, and the survivors keep their sorted order. That position
// becomes the rule index which proposals and rulePairs store, so the list must not be reordered or
// shortened afterwards; a bad rule is marked disabled instead.
std::vector<InferredRule> Run::acceptRules(int pass, std::int32_t channel, std::vector<InferredRule> candidates,
                                           const Votes& votes)
{
    // The rooms of this channel are regrouped by articulation alone, as the span checks below ask
    // by articulation.
    ArenaMap<std::uint64_t, std::vector<Record>> roomsOf;
    for (const auto& [key, rooms] : openRoomsByKey)
        if (key.second == channel)
            roomsOf[key.first] = rooms;
    CommonSpanCache common{labels, directsByArticulation, roomsOf, tokensOfPass(pass)};
    std::vector<InferredRule> accepted;
    for (auto& candidate : candidates) {
        const Words& directLabel = labels.tokens[candidate.directLabel];
        const Words& roomLabel = labels.tokens[candidate.roomLabel];
        if (!isLabelSpan(directLabel) || !isLabelSpan(roomLabel))
            continue;
        // These are the articulations whose samples gave the votes, each listed once however many
        // pairs it gave.
        ArenaSet<std::uint64_t> voting;
        for (const auto& [d, r] : votes.at({candidate.directLabel, candidate.roomLabel}))
            voting.insert(samples[d].articulation);
        const auto commonIn = [&](std::uint64_t a) {
            return isCommonSpan(common, kDirectSide, a, candidate.directLabel)
                   && isCommonSpan(common, kRoomSide, a, candidate.roomLabel);
        };
        // Where a voting articulation has rooms in roomsOf, both labels must be common there, each
        // on its own side. Articulations without such rooms cannot refute the rule and are passed
        // over.
        if (!std::all_of(voting.begin(), voting.end(), [&](std::uint64_t a) { return roomsOf.count(a) == 0 || commonIn(a); }))
            continue;
        // The scope of the rule is wider than its votes: an articulation that cast none is
        // included if both labels are common in it. applyNamingRules ignores records outside this
        // set.
        for (const auto& [a, rooms] : roomsOf)
            if (commonIn(a))
                candidate.articulations.insert(a);
        // Labels must not differ by a take or velocity number, only by a mic index.
        bool numbersAgree = true;
        if (!directLabel.empty() && !roomLabel.empty())
            for (std::size_t i = 0; i < directLabel.size() && numbersAgree; ++i)
                for (std::size_t j = 0; j < roomLabel.size() && numbersAgree; ++j) {
                    // Only unequal tokens of the same non-empty digit shape are in conflict. One
                    // of the two being a mic index is enough to excuse them, as that number tells
                    // microphones apart and not hits.
                    const auto shape = digitShape(directLabel[i]);
                    if (shape.empty() || shape != digitShape(roomLabel[j]) || directLabel[i] == roomLabel[j])
                        continue;
                    numbersAgree = isMicIndex(directLabel, i) || isMicIndex(roomLabel, j);
                }
        if (!numbersAgree)
            continue;
        // Mic tokens are taken out first, so that labels naming different microphones are still
        // caught when what remains differs only by layer marks.
        const Words directRest = stripMicTokens(directLabel);
        const Words roomRest = stripMicTokens(roomLabel);
        if (differOnlyByLayerMarks(directRest, roomRest))
            continue;
        bool compatible = true;
        for (const auto& rule : accepted) {
            // A candidate is held against each accepted rule on both sides. A result of 3 on
            // either side rejects it; a result of 2 rejects it unless the other side gives 4. So 2
            // with 4 passes, while 2 with 1 does not.
            const int cd = compareTokenLists(directLabel, labels.tokens[rule.directLabel]);
            const int cr = compareTokenLists(roomLabel, labels.tokens[rule.roomLabel]);
            if (cd == 3 || cr == 3 || ((cd == 2 || cr == 2) && cd != 4 && cr != 4))
                compatible = false;
        }
        if (!compatible)
            continue;
        // The flag marks a rule that swaps one articulation word for another. applyNamingRules
        // gives it less weight: it proposes a direct only where no rule without the flag does.
        candidate.hitWords = !directRest.empty() && !roomRest.empty() && allArticulationWords(directRest)
                                     && allArticulationWords(roomRest)
                                 ? 1
                                 : 0;
        const auto anyHitWord = [](const Words& w) {
            return std::any_of(w.begin(), w.end(), [](const std::string& t) { return isArticulationWord(t); });
        };
        // Labels that contain an articulation word but do not qualify for the flag are dropped, so
        // a rule with hitWords 0 is known to hold no such word on either side.
        if (candidate.hitWords == 0 && (anyHitWord(directLabel) || anyHitWord(roomLabel)))
            continue;
        accepted.push_back(std::move(candidate));
    }
    return accepted;
}

bool Run::isOpenForSecondPass(Record room)
{
    const auto& p = nameProposals[room];
    // Rivals count as an answer too: a room for which the rules disagreed is not reopened,
    // otherwise a second pass could cover up the conflict.
    if (p.direct != -1 || p.hitWordDirect != -1 || !p.rivals.empty())
        return false;
    const auto o = roomOutcomes.find(room);
    return o == roomOutcomes.end() || o->second.status == NameMatch::NoKeyMatch;
}

// Tells whether the name continues with an index right after the label, which the label itself
// leaves out. Only a label whose last token is a mic word in full can be continued in this way.
bool Run::labelEndsInIndex(const MicWordClasses& classes, const std::vector<TokenList>& tokens, Record record, int side,
                           const Words& label) const
{
    if (label.empty())
        return false;
    const auto w = micWord(label.back());
    if (w.empty() || w != label.back())
        return false;
    const auto info = classes.side[side].find(w);
    const bool flexible = info != classes.side[side].end() && info->second.kind == MicWordKind::Flexible;
    const auto& t = tokens[record];
    for (auto p : findLabelPositions(t, label)) {
        const std::size_t u = p + label.size();
        if (u >= t.size() || t[u].text.empty())
            continue;
        const auto& next = t[u].text;
        // A token of digits or a single letter can be an index. In room1 the 1 begins where room
        // ends, so it counts at once; set apart as in "room 1" it counts only for a mic word of
        // the Flexible kind.
        const bool index = allDigits(next) || (next.size() == 1 && isLetterByte(next[0]));
        if (index && (t[u].begin == t[u - 1].end || flexible))
            return true;
    }
    return false;
}

void Run::applyNamingRules(int pass)
{
    const auto& tokens = tokensOfPass(pass);
    for (std::int32_t c = 1; c <= 3; ++c) {
        auto& rules = inferredRules[pass][c];
        if (rules.empty())
            continue;
        // Second-pass rules stand in for first-pass ones and are not mixed with them, so one rule
        // still enabled from pass 0 blocks them for the channel.
        if (pass == 1 && std::any_of(inferredRules[0][c].begin(), inferredRules[0][c].end(),
                                     [](const InferredRule& r) { return r.disabled == 0; }))
            continue;
        std::vector<Record> channelRooms;
        ArenaHashSet<Record> openRooms;
        for (auto x : unpairedRooms) {
            if (samples[x].channel != c)
                continue;
            // The room is listed before its outcome is looked at, because rooms already paired by
            // name must be voted on too: they are the test cases that expose wrong rules below.
            channelRooms.push_back(x);
            const auto o = roomOutcomes.find(x);
            if (o != roomOutcomes.end() && o->second.status != NameMatch::NoKeyMatch)
                continue;
            if (pass == 0 ? nameProposals[x].direct == -1 : isOpenForSecondPass(x))
                openRooms.insert(x);
        }
        if (openRooms.empty())
            continue;
        ArenaMap<Record, ArenaSet<std::pair<Record, std::uint64_t>>> votes;
        for (std::uint64_t j = 0; j < rules.size(); ++j) {
            const auto& rule = rules[j];
            if (rule.disabled != 0)
                continue;
            const Words& D = labels.tokens[rule.directLabel];
            const Words& R = labels.tokens[rule.roomLabel];
            ArenaHashMap<std::string, std::vector<Record>> index;
            for (Record i = 0; i < n; ++i) {
                if (!isDirect(i) || rule.articulations.count(samples[i].articulation) == 0)
                    continue;
                // A label as long as the whole name would leave an empty rest, which would match
                // any other empty rest of the articulation.
                if (D.size() == tokens[i].size())
                    continue;
                for (auto t : findLabelPositions(tokens[i], D)) {
                    // The index maps the rest of a direct's name to the directs that have it. A
                    // label found at two places in one name can give the same rest twice, hence
                    // the check before the record is added.
                    auto& list = index[stemKey(samples[i].articulation, tokens[i], t, t + D.size())];
                    if (std::find(list.begin(), list.end(), i) == list.end())
                        list.push_back(i);
                }
            }
            for (auto x : channelRooms) {
                if (rule.articulations.count(samples[x].articulation) == 0 || R.size() == tokens[x].size())
                    continue;
                for (auto t : findLabelPositions(tokens[x], R)) {
                    // Room and direct meet when the same articulation and the same rest remain
                    // after each has lost its own label. The vote keeps the rule index, so that it
                    // can be withdrawn if that rule proves wrong.
                    const auto found = index.find(stemKey(samples[x].articulation, tokens[x], t, t + R.size()));
                    if (found != index.end())
                        for (auto d : found->second)
                            votes[x].insert({d, j});
                }
            }
        }
        // A rule that gives a room paired by name another direct is wrong.
        bool disabledAny = false;
        for (const auto& [x, pairs] : votes) {
            const auto o = roomOutcomes.find(x);
            if (o == roomOutcomes.end() || o->second.status != NameMatch::KeyMatched)
                continue;
            for (const auto& [d, j] : pairs)
                if (static_cast<std::int32_t>(d) != o->second.partner && rules[j].disabled == 0) {
                    // One contradiction disables the rule for the whole channel, not just for this
                    // room. rules refers into inferredRules, so the mark stays and is read again
                    // when the second pass is decided.
                    rules[j].disabled = 1;
                    disabledAny = true;
                }
        }
        // Votes are removed only after all paired rooms have been checked, so a rule exposed by a
        // late room also loses the votes it gave to earlier ones.
        if (disabledAny)
            for (auto& [x, pairs] : votes)
                std::erase_if(pairs, [&](const std::pair<Record, std::uint64_t>& v) { return rules[v.second].disabled != 0; });
        for (const auto& [x, pairs] : votes) {
            if (openRooms.count(x) == 0)
                continue;
            // S collects directs from rules without hit words, W those from rules with them. S
            // decides whenever it has an answer, and W is heard alone only when S is empty.
            ArenaSet<Record> S, W;
            std::uint64_t lastS = 0, lastW = 0;
            for (const auto& [d, j] : pairs) {
                if (rules[j].hitWords == 0) {
                    S.insert(d);
                    lastS = j;
                } else {
                    W.insert(d);
                    lastW = j;
                }
            }
            auto& p = nameProposals[x];
            // If S is the single direct 12 from rules 0 and 3, the pairs come sorted, so lastS
            // ends as 3. Directs in W that differ do not overturn the proposal but are noted as
            // rivals.
            if (S.size() == 1) {
                p.direct = static_cast<std::int32_t>(*S.begin());
                p.pass = pass;
                p.rule = lastS;
                if (!W.empty() && W != S)
                    p.rivals.insert(W.begin(), W.end());
            } else if (S.empty()) {
                // If all votes were withdrawn, both sets are empty and the else branch inserts
                // nothing, so the room stays open for the second pass.
                if (W.size() == 1) {
                    p.hitWordDirect = static_cast<std::int32_t>(*W.begin());
                    p.pass = pass;
                    p.rule = lastW;
                } else {
                    p.rivals.insert(W.begin(), W.end());
                }
            } else {
                p.rivals.insert(S.begin(), S.end());
                p.rivals.insert(W.begin(), W.end());
            }
        }
    }
}

void Run::settleRuleOffers()
{
    // Offers are grouped by pass, channel and rule index, the three values needed to find the rule
    // again in inferredRules.
    for (auto x : unpairedRooms) {
        const auto why = whyOf.find(x);
        if (why == whyOf.end() || why->second != WhyCode::InOfferedPattern)
            continue;
        const auto& p = nameProposals[x];
        rulePairs[{p.pass, samples[x].channel, p.rule}].push_back({x, static_cast<Record>(p.direct)});
    }
    // An offer whose label runs on into a mic index (room1) does not say which index.
    for (auto& [key, list] : rulePairs) {
        const auto [pass, channel, index] = key;
        const auto& rule = inferredRules[pass][channel][index];
        const auto& tokens = tokensOfPass(pass);
        const auto& classes = micWordClassesFor(channel);
        // Either side is enough to reject an offer. The reason is rewritten before the pair goes,
        // so the room is reported as Ambiguous; a list may end up empty while its key remains.
        std::erase_if(list, [&](const std::pair<Record, Record>& pr) {
            if (!labelEndsInIndex(classes, tokens, pr.first, 1, labels.tokens[rule.roomLabel])
                && !labelEndsInIndex(classes, tokens, pr.second, 0, labels.tokens[rule.directLabel]))
                return false;
            whyOf[pr.first] = WhyCode::Ambiguous;
            return true;
        });
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
