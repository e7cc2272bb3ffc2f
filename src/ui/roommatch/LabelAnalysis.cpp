/*
 * Cuts a window of adjacent tokens out of a tokenised name and files the name under what is left,
 * so names that differ only inside the window meet in one entry. addSpanKey interns the window's
 * tokens in a SpanDictionary, then inserts the remaining tokens into a SpanKeyMap in two forms: 0
 * with tokens as written, 1 with leading zeros dropped from numbers. Both containers look records
 * up through a HashIndex that holds only positions, so a position and its record have to be added
 * together. Hashes are built from polynomial prefix values, which lets a window be removed without
 * rehashing the name. The functions at the end order inferred rules and judge or compare the token
 * lists the dictionary hands out.
 */
#include "ui/roommatch/LabelAnalysis.h"

#include "ui/roommatch/Stems.h"
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <tsl/robin_map.h>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Expects first <= last <= token count. An empty window (first == last) is allowed: it interns the
// empty span and files the whole name as the key.
void addSpanKey(SpanKeyContext& ctx, std::size_t first, std::size_t last, bool room)
{
    const auto& t = ctx.tokens;
    // A window may not cut a numbered mark such as vel3 between its prefix and number.
    if (first < last && last < t.size()) {
        const auto& a = t[last - 1];
        const auto& b = t[last];
        if (a.end == b.begin && !a.text.empty() && !b.text.empty() && isLetterByte(a.text.back())
            && isDigitByte(b.text.front()) && isCounterPrefix(a.text))
            return;
    }
    std::uint32_t id;
    // The hash passed on has to equal the one intern would compute from the raw token texts, which
    // is why form 0 is used; form 1 hashes would give the same span a second id.
    if (const auto* h = ctx.hashes[0]) {
        const std::uint64_t spanHash = h->prefix[last] - h->prefix[first] * h->power[last - first];
        id = ctx.dictionary.intern(t, first, last, &spanHash);
    } else {
        id = ctx.dictionary.intern(t, first, last);
    }
    if (first < last) {
        // Clamped because substr throws when its start lies beyond the end of the name.
        const std::size_t b = std::min<std::size_t>(t[first].begin, ctx.name.size());
        const std::size_t e = std::min<std::size_t>(t[last - 1].end, ctx.name.size());
        const std::string_view text = ctx.name.substr(b, e > b ? e - b : 0);
        auto& stored = room ? ctx.dictionary.roomText[id] : ctx.dictionary.directText[id];
        // Keeping the smallest spelling makes the stored text independent of the order in which
        // samples arrive.
        if (stored.empty() || text < stored)
            stored.assign(text);
    }
    for (int form = 0; form < 2; ++form) {
        bool inserted = false;
        auto& entry = ctx.keys.insert(t, ctx.band, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                                      form, inserted, ctx.hashes[form], ctx.ids[form]);
        // The entry keeps the first sample and its span for good. A later sample sets only
        // severalSamples; severalSpans is set when that first sample reaches the same key again
        // with a different window text.
        if (inserted) {
            entry.value.sample = ctx.sample;
            entry.value.span = id;
        } else if (entry.value.sample != ctx.sample) {
            entry.value.severalSamples = true;
        } else if (entry.value.span != id) {
            entry.value.severalSpans = true;
        }
    }
}

// A token as a key of the given form writes it.
std::string_view keyToken(const std::string& text, int form)
{
    // Form 1 turns "007" into "7" and "000" into "0", so differently padded numbers compare equal.
    // The result may view into text, which has to outlive it.
    if (form == 0 || !allDigits(text))
        return text;
    const auto nz = text.find_first_not_of('0');
    return nz == std::string::npos ? std::string_view("0") : std::string_view(text).substr(nz);
}

// Token by token order; when one list is a prefix of the other the shorter comes first, so {"a"}
// sorts before {"a", "b"}.
int compareLists(const Words& a, const Words& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int c = a[i].compare(b[i]);
        if (c != 0)
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool isNumberOrLetter(const std::string& t)
{
    return allDigits(t) || (t.size() == 1 && isLetterByte(t[0]));
}

}  // namespace

// Joins the tokens once per form and remembers where each starts, so keyWithoutSpan can cut a
// window out by copying two pieces. Tokens a, bc, d give a joined text of six bytes with starts 0,
// 2, 5 and a closing 7.
NameKeys buildNameKeys(std::uint64_t bandId, const TokenList& tokens)
{
    NameKeys keys;
    keys.tokenCount = tokens.size();
    for (int form = 0; form < 2; ++form) {
        keys.prefix[form] = (form == 0 ? "x" : "v") + std::to_string(bandId);
        keys.prefix[form].push_back(kSlotMark);
        auto& joined = keys.joined[form];
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0)
                joined.push_back(kWordMark);
            keys.starts[form].push_back(joined.size());
            joined += form == 1 ? strippedView(tokens[i].text) : std::string_view(tokens[i].text);
        }
        // One past the end, as if another separator followed, so that starts[i + 1] - 1 is the end
        // of token i for the last token too.
        keys.starts[form].push_back(joined.size() + 1);
    }
    return keys;
}

// With tokens a, bc, d and the window [1, 2), the head is the first starts[1] - 1 = 1 byte, "a",
// then comes one separator, then everything from starts[2] = 5, "d".
std::string keyWithoutSpan(const NameKeys& keys, std::size_t first, std::size_t last, int form)
{
    std::string key = keys.prefix[form];
    const auto& joined = keys.joined[form];
    // An empty window removes nothing. It needs its own branch because the code below would add a
    // second separator in the middle.
    if (first == last) {
        key += joined;
        return key;
    }
    const bool atEnd = last >= keys.tokenCount;
    if (first > 0) {
        const std::size_t head = keys.starts[form][first] == 0 ? 0 : keys.starts[form][first] - 1;
        key.append(joined, 0, std::min(head, joined.size()));
        // The head was cut before its separator, so one is put back only when a tail follows;
        // otherwise the key would end in a stray mark.
        if (!atEnd)
            key.push_back(kWordMark);
    }
    if (!atEnd)
        key.append(joined, keys.starts[form][last], std::string::npos);
    return key;
}

constexpr std::uint64_t kKeyBase = 0x100000001b3ull;

SpanKeyMap::TokenHashes::TokenHashes(const TokenList& tokens, int form) { assign(tokens, form); }

// prefix[i] is the hash of the first i tokens and power[i] is kKeyBase to the i. The hash of
// tokens [f, l) is then prefix[l] - prefix[f] * power[l - f]; unsigned wraparound keeps this
// exact. SpanDictionary has to use the same base and recurrence, since addSpanKey hands it hashes
// derived this way.
void SpanKeyMap::TokenHashes::assign(const TokenList& tokens, int form)
{
    prefix.assign(tokens.size() + 1, 0);
    power.assign(tokens.size() + 1, 1);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        prefix[i + 1] = prefix[i] * kKeyBase + quickHash(keyToken(tokens[i].text, form));
        power[i + 1] = power[i] * kKeyBase;
    }
}

// Gives equal written tokens equal numbers across all lists and both forms, so sameKey can compare
// integers. Each list contributes its form 0 numbers followed by its form 1 numbers: {"vel",
// "007"} as the first list yields 0, 1, 0, 2. The map's keys are views into the tokens, valid for
// the length of this call.
void SpanTokenIds::build(const std::vector<TokenList>& tokens)
{
    tsl::robin_map<std::string_view, std::uint32_t, QuickTextHash> numbers;
    ids_.clear();
    start_.assign(1, 0);
    for (const auto& list : tokens) {
        for (int form = 0; form < 2; ++form)
            for (const auto& t : list)
                ids_.push_back(numbers.try_emplace(keyToken(t.text, form), static_cast<std::uint32_t>(numbers.size()))
                                   .first->second);
        start_.push_back(ids_.size());
    }
}

// For tokens A B C D and the window [1, 3), tail is 1 and rest becomes A * base + D, exactly the
// hash of the list A D. Two names with different windows therefore hash alike when their
// remainders match. Band, form and the remaining token count are mixed in because they are part of
// the key as well.
std::uint64_t SpanKeyMap::hashOf(const Entry& e, const TokenHashes& h)
{
    // The remaining tokens' polynomial hash: the head's, shifted past the tail, plus the tail's.
    const std::size_t n = e.tokens->size();
    const std::size_t tail = n - e.last;
    const std::uint64_t head = h.prefix[e.first];
    const std::uint64_t tailHash = h.prefix[n] - h.prefix[e.last] * h.power[tail];
    const std::uint64_t rest = head * h.power[tail] + tailHash;
    return (rest ^ (e.band * 0x9e3779b97f4a7c15ull)) * 0xc2b2ae3d27d4eb4full + e.form + ((n - (e.last - e.first)) << 1);
}

bool SpanKeyMap::sameKey(const Entry& a, const Entry& b)
{
    if (a.form != b.form || a.band != b.band)
        return false;
    const auto& ta = *a.tokens;
    const auto& tb = *b.tokens;
    // Comparing the remaining lengths first rejects most mismatches cheaply, and lets both walks
    // below finish together.
    if (ta.size() - (a.last - a.first) != tb.size() - (b.last - b.first))
        return false;
    // Usable only when both sides carry numbers from the same SpanTokenIds build; otherwise the
    // texts are compared below with the same result.
    if (a.ids != nullptr && b.ids != nullptr) {
        // Both sides outside their windows: the head of the shorter head, then the rest.
        std::size_t i = 0, j = 0;
        while (true) {
            if (i == a.first)
                i = a.last;
            if (j == b.first)
                j = b.last;
            if (i >= ta.size() || j >= tb.size())
                return i >= ta.size() && j >= tb.size();
            if (a.ids[i] != b.ids[j])
                return false;
            ++i;
            ++j;
        }
    }
    std::size_t i = 0, j = 0;
    while (true) {
        while (i < ta.size() && i >= a.first && i < a.last)
            ++i;
        while (j < tb.size() && j >= b.first && j < b.last)
            ++j;
        if (i == ta.size() || j == tb.size())
            return i == ta.size() && j == tb.size();
        if (keyToken(ta[i].text, a.form) != keyToken(tb[j].text, b.form))
            return false;
        ++i;
        ++j;
    }
}

SpanKeyMap::Entry& SpanKeyMap::insert(const TokenList& tokens, std::uint64_t band, std::uint32_t first,
                                      std::uint32_t last, int form, bool& inserted, const TokenHashes* hashes,
                                      const std::uint32_t* ids)
{
    // The entry stores pointers to the token list and the ids, not copies, so both must stay alive
    // and in place as long as the map is used.
    Entry probe;
    probe.tokens = &tokens;
    probe.ids = ids;
    probe.band = band;
    probe.first = first;
    probe.last = last;
    probe.form = static_cast<std::uint8_t>(form);
    if (hashes != nullptr) {
        probe.hash = hashOf(probe, *hashes);
    } else {
        const TokenHashes own(tokens, form);
        probe.hash = hashOf(probe, own);
    }
    // On a miss the index records entries_.size() as the new position at once, so the push_back
    // below has to follow with nothing added in between.
    const auto found = index_.findOrInsert(probe.hash, [&](std::uint32_t p) { return sameKey(entries_[p], probe); },
                                           static_cast<std::uint32_t>(entries_.size()));
    inserted = found == HashIndex::npos;
    if (!inserted)
        return entries_[found];
    entries_.push_back(probe);
    return entries_.back();
}

// Relies on other.hash having been filled in the way insert does it; a hash computed differently
// would miss an equal key.
const SpanKeyMap::Entry* SpanKeyMap::findSame(const Entry& other) const
{
    const auto found = index_.find(other.hash, [&](std::uint32_t p) { return sameKey(entries_[p], other); });
    return found == HashIndex::npos ? nullptr : &entries_[found];
}

// The capacity has to be a power of two, because mask_ = capacity - 1 picks the slot. Slots are
// placed again from their stored tag, so the full hashes are not needed.
void HashIndex::grow(std::size_t capacity)
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const auto& slot : old)
        if (slot.position != npos) {
            std::size_t i = slot.tag & mask_;
            while (slots_[i].position != npos)
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
}

// Leaves the table at most half full for count entries: 100 entries lead to 256 slots. It never
// shrinks.
void HashIndex::reserve(std::size_t count)
{
    std::size_t capacity = 16;
    while (capacity < 2 * count)
        capacity *= 2;
    if (capacity > slots_.size())
        grow(capacity);
}

// Keeps the allocated slots for reuse and skips the refill when nothing was stored.
void HashIndex::clear()
{
    if (size_ != 0)
        std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
}

// Does not look for an existing equal entry; the caller must have done so.
void HashIndex::insert(std::uint64_t hash, std::uint32_t position)
{
    // Growing before the table is more than half full guarantees a free slot, without which the
    // probing loop would not end. With 16 slots, the ninth entry triggers the step to 32.
    if (2 * (size_ + 1) > slots_.size())
        grow(slots_.empty() ? 16 : 2 * slots_.size());
    const std::uint32_t tag = tagOf(hash);
    std::size_t i = tag & mask_;
    while (slots_[i].position != npos)
        i = (i + 1) & mask_;
    slots_[i] = Slot{tag, position};
    ++size_;
}

// Writes out the key that insert and sameKey handle only as a window over a token list. The
// separator depends on firstToken rather than on i, since the window may cover the start of the
// name.
std::string SpanKeyMap::text(const Entry& e)
{
    std::string key = (e.form == 0 ? "x" : "v") + std::to_string(e.band);
    key.push_back(kSlotMark);
    bool firstToken = true;
    for (std::size_t i = 0; i < e.tokens->size(); ++i) {
        if (i >= e.first && i < e.last)
            continue;
        if (!firstToken)
            key.push_back(kWordMark);
        key += keyToken((*e.tokens)[i].text, e.form);
        firstToken = false;
    }
    return key;
}

// Renders every entry to text, so the cost grows with the whole map; findSame is the indexed
// lookup.
std::size_t SpanKeyMap::count(std::string_view keyText) const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return text(e) == keyText; }));
}

const SpanKey& SpanKeyMap::at(std::string_view keyText) const
{
    for (const auto& e : entries_)
        if (text(e) == keyText)
            return e.value;
    throw std::out_of_range("no such key");
}

std::uint64_t SpanDictionary::hashOf(const Words& span)
{
    std::uint64_t h = 0;
    for (const auto& t : span)
        h = h * kKeyBase + quickHash(t);
    return h;
}

// The id is the position in tokens, directText and roomText, so all three must grow together.
std::uint32_t SpanDictionary::add(std::uint64_t hash, Words span)
{
    const auto id = static_cast<std::uint32_t>(tokens.size());
    index_.insert(hash, id);
    tokens.push_back(std::move(span));
    directText.emplace_back();
    roomText.emplace_back();
    return id;
}

// A given hash must match what the loop below would compute, or the same span could receive two
// ids.
std::uint32_t SpanDictionary::intern(const TokenList& list, std::size_t first, std::size_t last, const std::uint64_t* hash)
{
    std::uint64_t h = 0;
    if (hash != nullptr) {
        h = *hash;
    } else {
        for (std::size_t i = first; i < last; ++i)
            h = h * kKeyBase + quickHash(list[i].text);
    }
    const auto id = static_cast<std::uint32_t>(tokens.size());
    const auto found = index_.findOrInsert(
        h,
        [&](std::uint32_t known) {
            const auto& span = tokens[known];
            return span.size() == last - first
                   && std::equal(span.begin(), span.end(), list.begin() + static_cast<std::ptrdiff_t>(first),
                                 [](const std::string& a, const Token& b) { return a == b.text; });
        },
        id);
    // Hashes can collide, but the lambda above compared the tokens themselves, so a hit is a true
    // match.
    if (found != HashIndex::npos)
        return found;
    // New: the index already holds its number.
    Words& span = tokens.emplace_back();
    span.reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
        span.push_back(list[i].text);
    directText.emplace_back();
    roomText.emplace_back();
    return id;
}

std::uint32_t SpanDictionary::intern(Words span)
{
    const auto h = hashOf(span);
    const auto found = index_.find(h, [&](std::uint32_t id) { return tokens[id] == span; });
    return found != HashIndex::npos ? found : add(h, std::move(span));
}

void addDirectSpanKey(SpanKeyContext& ctx, std::size_t first, std::size_t last) { addSpanKey(ctx, first, last, false); }
void addRoomSpanKey(SpanKeyContext& ctx, std::size_t first, std::size_t last) { addSpanKey(ctx, first, last, true); }

// Strict ordering for sorting: higher support first, then fewer tokens in both labels together,
// then token text. It compares texts and not ids, because ids depend on the order of interning.
bool ruleBefore(const SpanDictionary& dictionary, const InferredRule& a, const InferredRule& b)
{
    if (a.support != b.support)
        return a.support > b.support;
    const auto& ad = dictionary.tokens[a.directLabel];
    const auto& ar = dictionary.tokens[a.roomLabel];
    const auto& bd = dictionary.tokens[b.directLabel];
    const auto& br = dictionary.tokens[b.roomLabel];
    if (ad.size() + ar.size() != bd.size() + br.size())
        return ad.size() + ar.size() < bd.size() + br.size();
    if (const int c = compareLists(ad, bd); c != 0)
        return c < 0;
    return compareLists(ar, br) < 0;
}

// Answers are cached by side, band and span, so the cache must not be kept when the band lists or
// tokens change. Any side other than kDirectSide reads the room lists.
bool isCommonSpan(CommonSpanCache& cache, std::uint8_t side, std::uint64_t bandId, std::uint32_t span)
{
    const auto key = std::make_tuple(side, bandId, span);
    if (auto it = cache.answers.find(key); it != cache.answers.end())
        return it->second;
    const auto& bands = side == kDirectSide ? cache.directsByBand : cache.roomsByBand;
    bool answer = false;
    if (auto it = bands.find(bandId); it != bands.end() && !it->second.empty()) {
        const auto& spanTokens = cache.dictionary.tokens[span];
        std::uint64_t count = 0;
        for (auto s : it->second)
            if (firstLabelPosition(cache.tokens[s], spanTokens) != kNoPosition)
                ++count;
        // At least three samples and at least four fifths of the band, in whole numbers: 4 of 5
        // passes (20 >= 20), 3 of 4 does not (15 < 16), 3 of 3 does. Bands with fewer than three
        // samples therefore never qualify.
        answer = count >= 3 && 5 * count >= 4 * it->second.size();
    }
    cache.answers.emplace(key, answer);
    return answer;
}

// A number or single letter is accepted only directly after a mic word, and a variation word only
// if it is an articulation word too. An empty span passes.
bool isLabelSpan(const Words& span)
{
    for (std::size_t i = 0; i < span.size(); ++i) {
        const auto& t = span[i];
        if (isNumberOrLetter(t)) {
            if (i == 0 || !micWords().contains(span[i - 1]))
                return false;
            continue;
        }
        if (isVariationWord(t) && !isArticulationWord(t))
            return false;
    }
    return true;
}

Words stripMicTokens(const Words& span)
{
    Words out;
    for (std::size_t i = 0; i < span.size(); ++i) {
        const auto& t = span[i];
        if (micWords().contains(t) || isNumberedMicWord(t))
            continue;
        // Looks at the previous token of the input, not of out, because the mic word it belongs to
        // has already been dropped there.
        if (i > 0 && isNumberOrLetter(t) && micWords().contains(span[i - 1]))
            continue;
        out.push_back(t);
    }
    return out;
}

// Grades the match: 0 identical, 1 same tokens in another order, 2 b wholly contained in a, 3 at
// least one token shared, 4 nothing shared. The order of arguments matters: {"x", "y"} against
// {"x"} gives 2, the reverse gives 3. An empty b against a non-empty a gives 2, an empty a against
// a non-empty b gives 4.
int compareTokenLists(const Words& a, const Words& b)
{
    if (a == b)
        return 0;
    Words sa = a, sb = b;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    if (sa == sb)
        return 1;
    // Repeats count here: a needs each token at least as often as b has it, so {"x"} against {"x",
    // "x"} falls through to 3. Both lists must be sorted for this and for the binary search.
    if (std::includes(sa.begin(), sa.end(), sb.begin(), sb.end()))
        return 2;
    for (const auto& t : sa)
        if (std::binary_search(sb.begin(), sb.end(), t))
            return 3;
    return 4;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
