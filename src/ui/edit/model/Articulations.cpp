/*
 * Proposes which articulation plays each hi-hat rung and each tom band. Both analyses first reduce
 * the input to one row per number, then try evidence in a fixed order: names, measures, bare
 * numbers. The first kind that covers the whole list and yields a usable order wins, and its code
 * goes into source. Names are cut into tokens, and hatScore and tomFacts turn those tokens into
 * sortable values. Tom work has two steps: orderTomArticulations fills order and count, then
 * assignTomRoutes spreads that order over four bands, so it must run second. No state is kept
 * between calls.
 */
#include "ui/edit/model/Articulations.h"

#include "format/instruments/DrumClassGuess.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kv6::ui::edit {

namespace {

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Folds ASCII A to Z and nothing else; bytes of accented letters must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool isWord(const NameToken& t, std::initializer_list<std::string_view> words)
{
    if (t.kind != NameToken::word)
        return false;
    for (const auto w : words)
        if (equalsIgnoringCase(t.text, w))
            return true;
    return false;
}

// The finite test matters because infinity equals its own floor, and a very long digit run can
// overflow to infinity in the tokenizer.
bool whole(double v) { return std::isfinite(v) && v == std::floor(v); }

// The first entry of each number 1..16, sorted by number.
std::vector<ArticulationEntry> collectByNumber(const ArticulationEntry* entries, std::size_t count)
{
    std::vector<ArticulationEntry> out;
    // Seventeen places let a number 1 to 16 index directly; place 0 stays unused.
    std::array<bool, 17> seen{};
    for (std::size_t i = 0; entries != nullptr && i < count && out.size() < kMaxArticulations; ++i) {
        const std::int32_t n = entries[i].number;
        // The range test must come first, since it guards the index into seen. For a repeated
        // number the earlier row wins, whatever its name or measure.
        if (n < 1 || n > 16 || seen[static_cast<std::size_t>(n)])
            continue;
        seen[static_cast<std::size_t>(n)] = true;
        out.push_back(entries[i]);
    }
    std::sort(out.begin(), out.end(),
              [](const ArticulationEntry& a, const ArticulationEntry& b) { return a.number < b.number; });
    return out;
}

// One unmeasured row (-1), NaN or infinity disqualifies the measures of the whole list, because a
// partial set can't be ranked.
bool measured(const std::vector<ArticulationEntry>& list)
{
    return std::all_of(list.begin(), list.end(),
                       [](const ArticulationEntry& e) { return std::isfinite(e.measure) && e.measure >= 0.0f; });
}

// Expects list sorted by number, as collectByNumber leaves it, so equality means the proposal kept
// the plain numeric order.
template <std::size_t N>
bool ascendingNumbers(const std::array<std::uint8_t, N>& order, const std::vector<ArticulationEntry>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (order[i] != list[i].number)
            return false;
    return true;
}

// The hi-hat openness a name says, or none.
std::optional<double> hatScore(std::string_view name)
{
    const NameTokens t = tokenizeArticulationName(name);
    bool pedal = false, closed = false, half = false, open = false;
    std::optional<double> fraction, quarter;
    for (std::size_t i = 0; i < t.count; ++i) {
        const NameToken& k = t.tokens[i];
        if (k.kind == NameToken::word) {
            // The flags gather over the whole name and are ranked after the loop, so word order is
            // irrelevant: "Open Half" and "Half Open" score the same.
            pedal = pedal || isWord(k, {"foot", "pedal", "chick"});
            closed = closed || isWord(k, {"closed", "close", "tight"});
            half = half || isWord(k, {"half", "semi", "loose"});
            open = open || isWord(k, {"open", "wash", "sizzle"});
            // "Quarter" scores 1.5 and "three quarter" 2.5, the same values that 1/4 and 3/4 get
            // below.
            if (!fraction && !quarter && isWord(k, {"qtr", "quarter"}))
                quarter = i > 0 && isWord(t.tokens[i - 1], {"three"}) ? 2.5 : 1.5;
        }
        if (!fraction && i + 2 < t.count && k.kind == NameToken::number && t.tokens[i + 1].kind == NameToken::slash &&
            t.tokens[i + 2].kind == NameToken::number) {
            const double a = k.value, b = t.tokens[i + 2].value;
            // Places a fraction between closed (1) and open (3): 1/4 gives 1.5, 1/2 gives 2.0 and
            // 3/4 gives 2.5. Requiring a proper fraction with one of these denominators keeps
            // other number pairs, such as 4/4, from counting as openness.
            if (a > 0.0 && whole(a) && a < b && (b == 2.0 || b == 3.0 || b == 4.0 || b == 8.0))
                fraction = 2.0 * a / b + 1.0;
        }
    }
    // The order of these tests decides names that match several words. "1/4 Open" must return its
    // fraction and "Half Open" 2.0 before the plain open test can claim them as 3.0. A pedal word
    // beats everything and sorts lowest.
    if (pedal)
        return 0.0;
    if (fraction)
        return fraction;
    if (quarter)
        return quarter;
    if (half)
        return 2.0;
    if (closed)
        return 1.0;
    if (open)
        return 3.0;
    return std::nullopt;
}

// What a tom's name says: its size, its class key, whether the key came from a
// "Tom N" number, and whether it is a rack or position-only name.
struct TomFacts {
    std::optional<double> size;
    std::optional<double> key;
    bool numbered = false;
    bool rackOrPosition = false;
};

// Reads a size and a pitch key separately; the caller decides which one the whole list can be
// sorted by. A larger key means a higher tom. Floor keys stay at 12 or below and all others above
// 20 minus a fraction, so floor toms sort under the rest.
TomFacts tomFacts(std::string_view name)
{
    const NameTokens t = tokenizeArticulationName(name);
    const auto& k = t.tokens;
    // Marks numbers consumed as a size, so that the 8 in an 8 inch floor tom isn't read again as
    // tom number 8.
    std::array<bool, kMaxNameTokens> used{};
    TomFacts f;
    for (std::size_t i = 0; i < t.count && !f.size; ++i) {
        if (k[i].kind != NameToken::number)
            continue;
        const double n = k[i].value;
        if (i + 2 < t.count && isWord(k[i + 1], {"x"}) && k[i + 2].kind == NameToken::number && n >= 6 && n <= 28 &&
            k[i + 2].value >= 4 && k[i + 2].value <= 28) {
            // Takes the larger side, so "16x14" and "14x16" both give 16. Both numbers are marked
            // as used.
            f.size = std::max(n, k[i + 2].value);
            used[i] = used[i + 2] = true;
        } else if (i + 1 < t.count && n >= 6 && n <= 28 &&
                   (k[i + 1].kind == NameToken::inchMark || isWord(k[i + 1], {"in", "inch", "inches"}))) {
            f.size = n;
            used[i] = true;
        }
    }
    int cls = 0;  // 1 floor, 2 rack
    double index = 0.0;
    // A tom number must be a whole 1 to 9 that isn't part of a size; an index past the last token
    // gives none.
    const auto indexAt = [&](std::size_t j) -> std::optional<double> {
        if (j < t.count && k[j].kind == NameToken::number && !used[j] && whole(k[j].value) && k[j].value >= 1 &&
            k[j].value <= 9)
            return k[j].value;
        return std::nullopt;
    };
    std::optional<double> position;
    for (std::size_t i = 0; i < t.count; ++i) {
        const bool floorWord = isWord(k[i], {"ft", "flr", "floor"});
        const bool rackWord = isWord(k[i], {"rt", "rack"});
        // The first floor or rack word fixes the class. Its number may follow directly ("Rack 2")
        // or after the word tom ("Floor Tom 2"); without one, index stays 0.
        if (cls == 0 && (floorWord || rackWord)) {
            cls = floorWord ? 1 : 2;
            if (auto v = indexAt(i + 1))
                index = *v;
            else if (i + 1 < t.count && isWord(k[i + 1], {"tom", "toms"}))
                if (auto w = indexAt(i + 2))
                    index = *w;
            continue;
        }
        if (floorWord || rackWord || position || k[i].kind != NameToken::word)
            continue;
        const int p = tomPositionWord(k[i].text);
        // 2 is the "no position" result of tomPositionWord and must not enter the arithmetic
        // below.
        if (p == 2)
            continue;
        position = p;
        if (i + 1 < t.count && k[i + 1].kind == NameToken::word) {
            const int q = tomPositionWord(k[i + 1].text);
            // Two different neighbouring position words are averaged: "Hi Mid" gives (1 + 0) / 2 =
            // 0.5, between mid and high.
            if (q != 2 && q != p)
                position = (p + q) / 2.0;
        }
    }
    if (cls == 1) {
        // Higher tom numbers count as lower drums, hence the small subtraction: "Floor Tom 2" gets
        // 10 - 0.2 = 9.8, under "Floor Tom 1" at 9.9. A step of 0.1 can't outweigh a position
        // word, which moves the key by 2.
        f.key = 10.0 + 2.0 * position.value_or(0.0) - 0.1 * index;
    } else if (cls == 2) {
        f.key = 30.0 + 5.0 * position.value_or(0.0) - 0.1 * index;
        f.rackOrPosition = true;
    } else if (position) {
        // Without a class word the position alone gives 20 for low, 30 for mid and 40 for high.
        f.key = 30.0 + 10.0 * *position;
        f.rackOrPosition = true;
    } else if (t.count > 1) {
        for (std::size_t i = 0; i + 1 < t.count; ++i)
            if (isWord(k[i], {"t", "tom"}) && k[i + 1].kind == NameToken::number && !used[i + 1]) {
                const double n = k[i + 1].value;
                if (whole(n) && n >= 1 && n <= 9) {
                    // "Tom 1" gives 29.9 and "Tom 2" 29.8, so Tom 1 sorts as the higher drum. The
                    // search ends at the first such pair, even when its number is out of range.
                    f.key = 30.0 - 0.1 * n;
                    f.numbered = true;
                }
                break;
            }
    }
    return f;
}

}  // namespace

// Word tokens are views into text, so the caller's string must outlive the result. Each pass of
// the loop consumes at least one byte. Letters and digits split without a separator: "T2" becomes
// the word T and the number 2.
NameTokens tokenizeArticulationName(std::string_view text)
{
    NameTokens out;
    const auto push = [&out](const NameToken& t) {
        // Tokens beyond the capacity are dropped silently, while the scan still runs to the end.
        if (out.count < kMaxNameTokens)
            out.tokens[out.count++] = t;
    };
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = byte(i);
        if (isLetter(c)) {
            const std::size_t start = i;
            while (i < text.size() && isLetter(byte(i)))
                ++i;
            push({NameToken::word, text.substr(start, i - start), 0.0});
        } else if (isDigit(c)) {
            double value = 0.0;
            while (i < text.size() && isDigit(byte(i)))
                value = value * 10.0 + (byte(i++) - '0');
            // The point belongs to the number when a digit follows it; otherwise it is a
            // separator. "1.5.2" therefore gives 1.5 and then 2.
            if (i + 1 < text.size() && text[i] == '.' && isDigit(byte(i + 1))) {
                ++i;
                double scale = 0.1;
                while (i < text.size() && isDigit(byte(i))) {
                    value += (byte(i++) - '0') * scale;
                    scale *= 0.1;
                }
            }
            push({NameToken::number, {}, value});
        } else if (c == '"') {
            push({NameToken::inchMark, {}, 0.0});
            ++i;
        } else if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
            push({NameToken::inchMark, {}, 0.0});
            // Two apostrophes form one mark, so both bytes must be skipped; a single apostrophe
            // falls through to the separators.
            i += 2;
        } else if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xB3 || byte(i + 2) == 0x9D)) {
            push({NameToken::inchMark, {}, 0.0});
            i += 3;
        } else if (c == '/') {
            push({NameToken::slash, {}, 0.0});
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// Unlike isWord this is case-sensitive, so capitalised words don't match.
bool isPedalWord(std::string_view word) noexcept
{
    for (const std::string_view w : {"foot", "feet", "stomp", "pedal", "chick", "stomps", "pedals", "chicks"})
        if (word == w)
            return true;
    return false;
}

int tomPositionWord(std::string_view word) noexcept
{
    NameToken t{NameToken::word, word, 0.0};
    if (isWord(t, {"lo", "low"}))
        return -1;
    if (isWord(t, {"mid", "med", "middle", "medium"}))
        return 0;
    if (isWord(t, {"hi", "high"}))
        return 1;
    return 2;
}

HatLadderOrder assignHatArticulations(const ArticulationEntry* entries, std::size_t count, bool excludeClaimed,
                                      std::uint16_t claimedMask)
{
    // Leaves out pedal sounds and numbers whose bit is set in claimedMask, where bit n - 1 stands
    // for number n. The filtered list is used when something was dropped and something remains;
    // otherwise the full list is ranked. The recursive call passes false, so it goes one level
    // deep.
    if (excludeClaimed && count > 0 && entries != nullptr) {
        std::vector<ArticulationEntry> kept;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& e = entries[i];
            const auto words = core::splitNameWords(e.name, true);
            const bool pedal = std::any_of(words.begin(), words.end(), [](const std::string& w) { return isPedalWord(w); });
            // The range test precedes the shift, which would be undefined for a number below 1.
            const bool claimed = e.number >= 1 && e.number <= 16 && (claimedMask & (1u << (e.number - 1))) != 0;
            if (!pedal && !claimed)
                kept.push_back(e);
        }
        if (!kept.empty() && kept.size() < count)
            return assignHatArticulations(kept.data(), kept.size(), false, 0);
    }
    HatLadderOrder out;
    const auto list = collectByNumber(entries, count);
    out.count = static_cast<std::uint32_t>(list.size());
    if (list.empty())
        return out;

    std::vector<double> scores;
    for (const auto& e : list) {
        const auto s = hatScore(e.name);
        // A single name without a score leaves scores shorter than list, which rules out the name
        // order below.
        if (!s)
            break;
        scores.push_back(*s);
    }
    if (list.size() >= 2 && scores.size() == list.size()) {
        std::vector<std::size_t> idx(list.size());
        for (std::size_t i = 0; i < idx.size(); ++i)
            idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
        // Scores must rise strictly. Two names that both say "Open" tie at 3.0, so the names can't
        // separate them and the measures get their turn.
        bool increasing = true;
        for (std::size_t i = 1; i < idx.size(); ++i)
            increasing = increasing && scores[idx[i - 1]] < scores[idx[i]];
        if (increasing) {
            for (std::size_t i = 0; i < idx.size(); ++i)
                out.order[i] = static_cast<std::uint8_t>(list[idx[i]].number);
            out.source = 1;
            out.reordered = ascendingNumbers(out.order, list) ? 0 : 1;
            return out;
        }
    }
    if (list.size() >= 2 && measured(list)) {
        std::vector<std::pair<double, std::int32_t>> keyed;
        for (const auto& e : list) {
            // Stretches the scale near 1: 0.5 becomes 0.69 and 0.9 becomes 2.30. The floor of
            // 0.0001 keeps the logarithm finite when the measure reaches or exceeds 1.
            const double key = -std::log(std::max(1.0 - static_cast<double>(e.measure), 0.0001));
            std::size_t j = keyed.size();
            // An entry moves ahead of its predecessor when that key is larger by more than 0.38;
            // smaller gaps keep number order. After a first measure of 0.5 (0.69), a second of 0.4
            // (0.51) stays behind, while 0.2 (0.22) moves in front. A plain sort would lose this
            // tolerance.
            while (j > 0 && keyed[j - 1].first > key + 0.38)
                --j;
            keyed.insert(keyed.begin() + static_cast<std::ptrdiff_t>(j), {key, e.number});
        }
        for (std::size_t i = 0; i < keyed.size(); ++i)
            out.order[i] = static_cast<std::uint8_t>(keyed[i].second);
        out.source = 2;
        out.reordered = ascendingNumbers(out.order, list) ? 0 : 1;
        return out;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        out.order[i] = static_cast<std::uint8_t>(list[i].number);
    out.source = 3;
    return out;
}

TomRouteOrder orderTomArticulations(const ArticulationEntry* entries, std::size_t count)
{
    TomRouteOrder out;
    const auto list = collectByNumber(entries, count);
    out.count = static_cast<std::uint32_t>(list.size());
    if (list.empty())
        return out;

    std::vector<TomFacts> facts;
    for (const auto& e : list)
        facts.push_back(tomFacts(e.name));
    const auto all = [&](auto pred) { return std::all_of(facts.begin(), facts.end(), pred); };
    const auto any = [&](auto pred) { return std::any_of(facts.begin(), facts.end(), pred); };
    const bool allSize = all([](const TomFacts& f) { return f.size.has_value(); });
    const bool allKey = all([](const TomFacts& f) { return f.key.has_value(); });
    // "Tom 1" and "Rack 1" both get 29.9, so keys from bare numbers and from rack or position
    // names can't be compared. Floor names may mix with either kind.
    const bool mixedKinds = any([](const TomFacts& f) { return f.numbered; }) &&
                            any([](const TomFacts& f) { return f.rackOrPosition; });
    if (allSize || (allKey && !mixedKinds)) {
        std::vector<std::pair<double, std::int32_t>> kept;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Sizes are negated because the biggest drum is the lowest: 16 becomes -16 and sorts
            // before -12.
            const double k = allSize ? -*facts[i].size : *facts[i].key;
            // Entries with an equal key count as the same drum, and the lowest number stays. Two
            // rows called "Floor Tom" thus yield one place, and count shrinks below the number of
            // rows.
            if (std::none_of(kept.begin(), kept.end(), [k](const auto& p) { return p.first == k; }))
                kept.push_back({k, list[i].number});
        }
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // A single row falls through, since there is nothing to order; it ends with source 3.
        if (kept.size() < list.size() || list.size() >= 2) {
            for (std::size_t i = 0; i < kept.size(); ++i)
                out.order[i] = static_cast<std::uint8_t>(kept[i].second);
            out.count = static_cast<std::uint32_t>(kept.size());
            out.source = 1;
            return out;
        }
    }
    if (measured(list)) {
        if (list.size() == 1) {
            out.order[0] = static_cast<std::uint8_t>(list[0].number);
            out.source = 3;
            return out;
        }
        auto sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ArticulationEntry& a, const ArticulationEntry& b) { return a.measure < b.measure; });
        // Equal measures don't settle an order, so any tie hands over to the number fallback.
        bool increasing = true;
        for (std::size_t i = 1; i < sorted.size(); ++i)
            increasing = increasing && sorted[i - 1].measure < sorted[i].measure;
        if (increasing) {
            for (std::size_t i = 0; i < sorted.size(); ++i)
                out.order[i] = static_cast<std::uint8_t>(sorted[i].number);
            out.source = 2;
            return out;
        }
    }
    // The last resort reverses the numbers, treating the highest as the lowest drum: 1, 2, 3
    // becomes 3, 2, 1.
    for (std::size_t i = 0; i < list.size(); ++i)
        out.order[i] = static_cast<std::uint8_t>(list[list.size() - 1 - i].number);
    out.source = 3;
    return out;
}

// Reads order and count, which must already be filled lowest first, and overwrites routes and
// byCounts. With no toms all four routes stay 0.
void assignTomRoutes(TomRouteOrder& result, const std::array<std::int32_t, 4>& bandCounts)
{
    result.routes = {};
    result.byCounts = 0;
    const std::uint32_t count = std::min<std::uint32_t>(result.count, 16);
    if (count == 0)
        return;
    std::int64_t sum = 0;
    for (const auto c : bandCounts)
        sum += c > 0 ? c : 0;
    // A band counts as played from 5 percent of all hits, rounded up, and at least 2: 90 hits need
    // 5, 20 hits need 2. The minimum keeps empty bands out when there are no hits.
    const std::int64_t threshold = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil(0.05 * static_cast<double>(sum))));
    std::vector<int> populated;
    for (int b = 0; b < 4; ++b)
        if (bandCounts[static_cast<std::size_t>(b)] >= threshold)
            populated.push_back(b);
    const auto& o = result.order;
    if (count == 1) {
        result.routes.fill(o[0]);
        return;
    }
    // With as many toms as played bands, each played band gets its own tom in pitch order. Other
    // bands borrow from the nearest played one, and the strict comparison gives ties to the lower.
    // With bands 0 and 2 played, the routes are o[0], o[0], o[1], o[1].
    if (count == populated.size()) {
        result.byCounts = 1;
        for (int b = 0; b < 4; ++b) {
            std::size_t best = 0;
            for (std::size_t i = 1; i < populated.size(); ++i)
                if (std::abs(populated[i] - b) < std::abs(populated[best] - b))
                    best = i;
            result.routes[static_cast<std::size_t>(b)] = o[best];
        }
        return;
    }
    // Spreads the order evenly, with the lowest and highest toms at the ends. Two toms give
    // indices 0, 0, 1, 1, three give 0, 1, 1, 2 and five give 0, 1, 3, 4; count is at least 2
    // here, so each index stays within it.
    result.routes = {o[0], o[count / 3], o[(4 * count - 2) / 6], o[count - 1]};
}

// The two outcomes are independent: either, both or neither may produce an event.
void logAutoRouteOutcome(const AutoRouteOutcome& tom, const AutoRouteOutcome& hat)
{
    if (tom.applied) {
        diag::EventValues v;
        v.add(tom.tom.source).add(tom.reason).add(tom.tom.count).add(tom.tom.byCounts);
        for (const auto r : tom.tom.routes)
            v.add(r);
        diag::dlog(0x0822, v);
    }
    if (hat.applied) {
        diag::EventValues v;
        v.add(hat.hat.source).add(hat.reason).add(hat.hat.count);
        for (std::uint32_t i = 0; i < hat.hat.count && i < hat.hat.order.size(); ++i)
            v.add(hat.hat.order[i]);
        diag::dlog(0x0823, v);
    }
}

}  // namespace kv6::ui::edit
