// Numbers in names: numbered mic labels, digit runs with their contexts, name
// words and number words, the numbered name key of every record, and the
// digit statistics that settle the numbers the keys still lack.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Stops at the first byte that is no digit: 2 for 01oh1, 0 for oh1, and the full size for 01.
std::size_t leadingDigits(std::string_view s)
{
    std::size_t d = 0;
    while (d < s.size() && isDigitByte(s[d]))
        ++d;
    return d;
}

// Position of the first digit when every byte from there on is a digit, else npos.
std::size_t trailingNumberStart(std::string_view p)
{
    // The search takes the first digit, not the last run: oh12 gives 2 and 12 gives 0, but a1b2
    // gives npos because b follows the first digit. Callers that need letters in front also ask
    // for a result of at least 1.
    const auto c = std::find_if(p.begin(), p.end(), [](char ch) { return isDigitByte(ch); });
    if (c == p.end())
        return std::string_view::npos;
    const auto at = static_cast<std::size_t>(c - p.begin());
    return allDigits(p.substr(at)) ? at : std::string_view::npos;
}

}  // namespace

// The loops build on each other and their order matters: numbered labels, groups and number
// contexts must be complete for all records before the first name is split into words, since those
// decisions look at the whole group.
void Run::analyseNumbers()
{
    digitRuns.assign(n, {});
    nameWords.assign(n, {});
    nameNumbers.assign(n, {});
    nameKeys.assign(n, {});

    for (Record i = 0; i < n; ++i)
        if (isDirect(i))
            directsByArticulation[samples[i].articulation].push_back(i);

    // A piece of letters and digits followed by a number is a numbered label (oh1 01).
    for (Record i = 0; i < n; ++i) {
        if (!inPlay(i))
            continue;
        const auto& pieces = tokenPieces[i];
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
            // The piece must have something before its number and the next piece must be digits
            // only. A plain pair such as "01 02" starts with a digit, gives c = 0 and registers no
            // label.
            const auto c = trailingNumberStart(pieces[k]);
            if (c != std::string_view::npos && c >= 1 && allDigits(pieces[k + 1]))
                numberedLabels[samples[i].articulation].insert(pieces[k]);
        }
    }
    // A digit-led piece such as 01oh1 carries the label oh1 after its number.
    for (Record i = 0; i < n; ++i) {
        if (!inPlay(i))
            continue;
        for (const auto& p : tokenPieces[i]) {
            const std::size_t r = leadingDigits(p);
            if (r == 0 || r == p.size())
                continue;
            const auto rest = std::string_view(p).substr(r);
            const auto c = trailingNumberStart(rest);
            if (c != std::string_view::npos && c >= 1)
                numberedLabels[samples[i].articulation].insert(std::string(rest));
        }
    }

    for (Record i = 0; i < n; ++i)
        if (inPlay(i))
            groupsByKey[{samples[i].articulation, samples[i].channel}].push_back(i);

    // Digit runs with their numbering contexts.
    for (Record i = 0; i < n; ++i) {
        if (!inPlay(i))
            continue;
        const auto& pieces = tokenPieces[i];
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const auto& p = pieces[k];
            const auto c = trailingNumberStart(p);
            // The stem must not be empty, and at most 9 digits are taken, which keeps the parsed
            // value within 32 bits.
            if (c == std::string_view::npos || c < 1 || p.size() - c > 9)
                continue;
            if (!std::all_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(c), [](char ch) { return isLetterByte(ch); }))
                continue;
            DigitRun run;
            run.stem = p.substr(0, c);
            run.digits = p.substr(c);
            // The context is the stem, a # for the number, and the other pieces that are not plain
            // mic words. For pieces kick, v12 and room, with room a mic word, it holds v# and
            // kick, so kick v13 room falls into the same context and the two numbers can be
            // compared.
            run.context = run.stem + "#" + kFieldSep;
            for (std::size_t j = 0; j < pieces.size(); ++j) {
                if (j == k || micWord(pieces[j]) == pieces[j])
                    continue;
                run.context += pieces[j];
                run.context.push_back(kFieldSep);
            }
            digitRuns[i].push_back(std::move(run));
        }
        // Digits are kept as text, so 1 and 01 remain two entries and the padding can still be
        // judged.
        for (const auto& run : digitRuns[i])
            numbersByContext[{samples[i].articulation, samples[i].channel, run.context}].insert(run.digits);
    }

    // Name words and number words.
    for (Record i = 0; i < n; ++i) {
        if (!inPlay(i))
            continue;
        const auto articulation = samples[i].articulation;
        const auto channel = samples[i].channel;
        auto& words = nameWords[i];
        // Takes the mic word off the front of a piece and keeps the rest. A piece that is nothing
        // but a mic word adds no word, so names differing only in it get equal words.
        const auto addNameWord = [&](const std::string& piece) {
            const auto m = micWord(piece);
            if (m.empty()) {
                words.push_back(piece);
                return;
            }
            if (piece.size() <= m.size())
                return;
            const std::string rest = piece.substr(m.size());
            if (!allDigits(rest)) {
                words.push_back(rest);
                return;
            }
            // Digits behind a mic word may be a hit number or part of the mic label. They count as
            // a number unless the matching run's context says otherwise.
            bool numbered = true;
            for (const auto& run : digitRuns[i]) {
                if (piece.size() != run.stem.size() + run.digits.size() || !piece.starts_with(run.stem)
                    || !piece.ends_with(run.digits))
                    continue;
                const ContextKey key{articulation, channel, run.context};
                // The answer is cached per context, so records that share it are treated alike and
                // the number set is examined once.
                auto cached = denseNumberCache.find(key);
                if (cached == denseNumberCache.end()) {
                    const auto& strings = numbersByContext[key];
                    bool answer = true;
                    if (!strings.empty()) {
                        ArenaSet<std::int64_t> values;
                        for (const auto& s : strings)
                            values.insert(parseDecimal(s));
                        const std::int64_t range = *values.rbegin() - *values.begin() + 1;
                        // Numbers that fill less than four fifths of their range are taken as part
                        // of the label. The values 1 and 5 give 5 x 2 = 10 < 4 x 5 = 20, so the
                        // piece stays whole; 1 to 4 give 20 against 16 and go on to the
                        // zeroPadSplit test.
                        answer = 5 * static_cast<std::int64_t>(values.size()) < 4 * range ? false
                                                                                             : zeroPadSplit(strings) == 0;
                    }
                    cached = denseNumberCache.emplace(key, answer).first;
                }
                numbered = cached->second;
            }
            words.push_back(numbered ? rest : piece);
        };
        auto& labelsOfArticulation = numberedLabels[articulation];
        words.reserve(tokenPieces[i].size() + 2);
        for (const auto& p : tokenPieces[i]) {
            const auto c = trailingNumberStart(p);
            if (c == std::string_view::npos || c < 1) {
                addNameWord(p);
                continue;
            }
            const std::size_t runLength = p.size() - c;
            bool split = false;
            // Looks for a known label with its number attached, trying the longest label first. In
            // oh101, k = 4 is skipped because a lone last digit other than 0 is split off only
            // from a run of two; k = 3 finds oh1 and leaves 01. The lower bound c + 1 leaves the
            // label at least one digit.
            for (std::size_t k = p.size() - 1; k >= c + 1 && !split; --k) {
                if (p[k] != '0' && p.size() - k == 1 && runLength != 2)
                    continue;
                if (labelsOfArticulation.count(p.substr(0, k)) != 0) {
                    addNameWord(p.substr(0, k));
                    words.push_back(p.substr(k));
                    split = true;
                }
            }
            if (!split)
                addNameWord(p);
        }
        for (std::size_t wi = 0; wi < words.size(); ++wi) {
            const auto& w = words[wi];
            // Only words led by 1 to 9 digits can hold a number. 07 gives the value 7 with an
            // empty tail, 01oh1 gives 1 with the tail oh1, and 12a gives none because its rest
            // does not end in a number.
            const std::size_t d = leadingDigits(w);
            if (d < 1 || d > 9)
                continue;
            if (d == w.size()) {
                nameNumbers[i].push_back({static_cast<std::int32_t>(wi), parseDecimal(w), w, ""});
                continue;
            }
            const auto rest = std::string_view(w).substr(d);
            const auto c = trailingNumberStart(rest);
            if (c != std::string_view::npos && c >= 1)
                nameNumbers[i].push_back({static_cast<std::int32_t>(wi), parseDecimal(std::string_view(w).substr(0, d)), w,
                                          std::string(rest)});
        }
    }
}

// Picks for each record the number that tells it apart from its group, and builds a skeleton in
// which that number is replaced by #. Records whose numbers are all shared stay without one and
// are left to settleNameNumbers.
void Run::chooseNameKeys()
{
    for (const auto& [key, group] : groupsByKey) {
        const std::uint64_t m = group.size();
        ArenaMap<std::pair<std::int32_t, std::string>, std::uint64_t> counts;
        for (auto r : group) {
            const auto w = static_cast<std::int32_t>(nameWords[r].size());
            // Each number is counted by its place from the start and from the end, so an extra
            // word on one side does not hide a shared number. Places from the end are negative and
            // cannot mix with the others; the set keeps a record from counting twice.
            ArenaSet<std::pair<std::int32_t, std::string>> formed;
            for (const auto& e : nameNumbers[r]) {
                formed.insert({e.wordIndex, e.text});
                formed.insert({e.wordIndex - w, e.text});
            }
            for (const auto& f : formed)
                ++counts[f];
        }
        for (auto r : group) {
            const auto w = static_cast<std::int32_t>(nameWords[r].size());
            const NumberEntry* chosen = nullptr;
            for (const auto& e : nameNumbers[r]) {
                const auto fromStart = counts[{e.wordIndex, e.text}];
                const auto fromEnd = counts[{e.wordIndex - w, e.text}];
                // A number found at the same place in four fifths of the group or more is a
                // constant. In a group of 10, one shared by all gives 50 against 40 and is passed
                // over, one found once gives 5 and is taken. The last fitting number wins, and a
                // group of one accepts any.
                if (m == 1 || 5 * std::max(fromStart, fromEnd) < 4 * m)
                    chosen = &e;
            }
            if (chosen == nullptr)
                continue;
            auto& nk = nameKeys[r];
            nk.number = chosen->value;
            nk.skeleton.clear();
            for (std::size_t wi = 0; wi < nameWords[r].size(); ++wi) {
                // The tail stays in the skeleton, so 01oh1 and 02oh1 share #oh1 while 01oh2 does
                // not.
                if (static_cast<std::int32_t>(wi) == chosen->wordIndex)
                    nk.skeleton += "#" + chosen->tail;
                else
                    nk.skeleton += nameWords[r][wi];
                nk.skeleton.push_back(kFieldSep);
            }
        }
    }
}

// The analysis runs once, on the first request, and is then reused. The values must be complete by
// then, as later additions would not change the result.
DigitStats& Run::digitStatsFor(std::uint64_t articulation, std::int32_t channel, const std::string& context)
{
    auto& s = digitStats[{articulation, channel, context}];
    if (s.analysed)
        return s;
    s.analysed = true;
    if (s.values.empty())
        return s;
    std::size_t maxLen = 0, minLen = SIZE_MAX;
    for (const auto& v : s.values) {
        maxLen = std::max(maxLen, v.size());
        minLen = std::min(minLen, v.size());
    }
    // Tries to read each value as a lead number followed by k tail digits. For 101, 102, 201 and
    // 202, k = 1 gives leads 10 and 20, which lie too far apart; k = 2 gives leads 1 and 2 with
    // tails 01 and 02 and is accepted.
    for (std::size_t k = 1; k < maxLen; ++k) {
        bool ok = true;
        ArenaMap<std::int64_t, ArenaSet<std::int64_t>> tailsByLead;
        ArenaSet<std::string> tailTexts;
        bool tailWithZero = false;
        for (const auto& v : s.values) {
            if (v.size() <= k) {
                ok = false;
                break;
            }
            const auto lead = std::string_view(v).substr(0, v.size() - k);
            const auto tail = std::string_view(v).substr(v.size() - k);
            // A lead of two or more digits must not start with 0; a single 0 is allowed. One value
            // that breaks this, or is too short to leave a lead, rules out the width for the whole
            // context.
            if (lead.size() >= 2 && lead[0] == '0') {
                ok = false;
                break;
            }
            tailsByLead[parseDecimal(lead)].insert(parseDecimal(tail));
            tailTexts.insert(std::string(tail));
            tailWithZero = tailWithZero || tail[0] == '0';
        }
        // A split needs at least two leads and two tails. Tails wider than one digit must also
        // show a leading zero somewhere, as evidence that they are padded.
        if (!ok || tailsByLead.size() < 2 || tailTexts.size() < 2 || !(k == 1 || tailWithZero))
            continue;
        const std::int64_t leadSpan = tailsByLead.rbegin()->first - tailsByLead.begin()->first;
        // Leads without a gap span one less than their count, so this lets one number be missing:
        // 1, 2, 4 passes with 3 against 3, while 1, 2, 5 fails with 4.
        if (leadSpan > static_cast<std::int64_t>(tailsByLead.size()))
            continue;
        if (*tailsByLead.begin()->second.begin() > 3)
            continue;
        for (const auto& [lead, tails] : tailsByLead) {
            const std::int64_t range = *tails.rbegin() - *tails.begin();
            // Under each lead, the tails must fill at least four fifths of their own range.
            if (5 * static_cast<std::int64_t>(tails.size()) < 4 * range + 4) {
                ok = false;
                break;
            }
        }
        if (ok)
            s.splitWidths.push_back(static_cast<std::int32_t>(k));
    }
    ArenaSet<std::int64_t> numbers;
    for (const auto& v : s.values)
        numbers.insert(parseDecimal(v));
    const std::int64_t span = *numbers.rbegin() - *numbers.begin();
    const auto distinct = static_cast<std::int64_t>(numbers.size());
    // The same four fifths rule, now on the unsplit values: 1, 2, 3, 5 gives 20 against 4 x 4 + 4
    // = 20 and is dense. fairlyDense is content with three fifths but wants at least two digit
    // strings.
    s.dense = 5 * distinct >= 4 * span + 4;
    s.fairlyDense = s.values.size() >= 2 && 5 * distinct >= 3 * span + 3;
    s.zeroSplit = zeroPadSplit(s.values);
    const std::string& first = *s.values.begin();
    std::size_t lead = first.size();
    for (const auto& v : s.values) {
        std::size_t p = 0;
        while (p < lead && p < v.size() && v[p] == first[p])
            ++p;
        lead = p;
    }
    // The shared prefix is capped so that even the shortest value keeps a digit: 12 and 123 share
    // two digits, but commonLead is 1.
    s.commonLead = std::min(lead, minLen - 1);
    return s;
}

void Run::settleNameNumbers()
{
    // All runs are entered before any statistics are asked for, because digitStatsFor analyses a
    // context only once. try_emplace keeps the first record seen with each digit string.
    for (const auto& [key, group] : groupsByKey)
        for (auto r : group)
            for (const auto& u : digitRuns[r]) {
                auto& s = digitStats[{key.first, key.second, u.context}];
                s.values.insert(u.digits);
                s.firstRecord.try_emplace(u.digits, r);
            }
    for (Record i = 0; i < n; ++i) {
        if (nameKeys[i].number >= 0 || digitRuns[i].empty() || !inPlay(i))
            continue;
        // Runs are tried from the back of the name, and the first one that gives a usable number
        // ends the search.
        for (auto u = digitRuns[i].rbegin(); u != digitRuns[i].rend(); ++u) {
            const auto& s = digitStatsFor(samples[i].articulation, samples[i].channel, u->context);
            std::size_t keep = 0;
            // keep is how many leading digits belong to the label and not to the number. A single
            // split width is trusted only if the plain values are not dense; a dense context
            // relies on zeroSplit, and commonLead is the last resort for three or more values
            // without any split.
            if (s.splitWidths.size() == 1 && !s.dense)
                keep = u->digits.size() - static_cast<std::size_t>(s.splitWidths.front());
            else if (s.dense && s.values.size() >= 2)
                keep = s.zeroSplit;
            else if (s.splitWidths.empty() && s.values.size() >= 3)
                keep = s.commonLead;
            if (keep >= u->digits.size())
                continue;
            // With nothing to cut off, the run is used only if its values lie fairly close
            // together; otherwise the next run towards the front is tried.
            if (keep > 0 || s.fairlyDense) {
                // The kept digits go into the skeleton so that different leads stay apart. With a
                // split width of 2, v101 keeps 1, giving a skeleton that starts with v1# and the
                // number 1, while v201 starts with v2#.
                nameKeys[i].skeleton = u->stem + u->digits.substr(0, keep) + "#" + kFieldSep + u->context;
                nameKeys[i].number = parseDecimal(std::string_view(u->digits).substr(keep));
                break;
            }
        }
    }
}

}  // namespace kv6::ui::zemedit::logic::roommatch
