/*
 * Groups numbered records into series by key, narrows the series to distinctive numbers and
 * compares their keys, so that direct and room series can be paired. Keys are lists of
 * separator-ended parts in which # stands for the number taken out. groupSeries builds the maps
 * that distinctSeries narrows, and noteShiftedMatch uses the key tests to confirm a shifted
 * pairing in its caller's maps. hasForeignMarks judges single samples by their mic words; its two
 * caches assume that samples and word lists stay unchanged.
 */
#include "ui/roommatch/SeriesOps.h"

#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <tuple>

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

bool contains(const Words& list, const std::string& w) { return std::find(list.begin(), list.end(), w) != list.end(); }

// Absent, or held by at most a quarter of the side.
bool rareOn(const ArenaHashMap<std::string, std::uint64_t>& docs, std::uint64_t count, const std::string& w)
{
    auto it = docs.find(w);
    return it == docs.end() || 4 * it->second <= count;
}

// One hit is enough: the sample holds a mic word typical of the other side, or lacks one that most
// of its own side holds. Either way the word must be rare on the side it is not typical of, so
// words common to both sides prove nothing.
bool computeForeignMarks(ForeignMarkContext& ctx, Record sample, std::int32_t channel)
{
    const auto own = ctx.samples[sample].channel;
    if (own >= 1 && own <= 3) {
        const ChannelIndex& x = ctx.indexForChannel(channel);
        for (const auto& t : ctx.exactMicWords[sample]) {
            auto d = x.micWordRecords[0].find(t);
            if (d != x.micWordRecords[0].end() && 2 * d->second >= x.sideCount[0]
                && rareOn(x.micWordRecords[1], x.sideCount[1], t))
                return true;
        }
        // Three quarters of the channel's records must hold the word: 6 of 8 pass (24 >= 24), 5 do
        // not. The sample is looked up in micWords, not exactMicWords, so a token such as rooma
        // also counts as having the word.
        const DocCounts& rooms = channelDocCounts(ctx.docCounts, ctx.samples, ctx.exactMicWords, channel);
        for (const auto& [h, n] : x.micWordRecords[1]) {
            auto d = rooms.docs.find(h);
            if (d != rooms.docs.end() && 4 * d->second >= 3 * rooms.count
                && rareOn(x.micWordRecords[0], x.sideCount[0], h) && !contains(ctx.micWords[sample], h))
                return true;
        }
        return false;
    }
    // A sample outside channels 1 to 3 is tested against every room channel, not just the searched
    // one.
    for (const auto& t : ctx.exactMicWords[sample])
        for (auto c : ctx.roomChannels) {
            const ChannelIndex& xc = ctx.indexForChannel(c);
            auto d = xc.micWordRecords[1].find(t);
            if (d != xc.micWordRecords[1].end() && 2 * d->second >= xc.sideCount[1]
                && rareOn(xc.micWordRecords[0], xc.sideCount[0], t))
                return true;
        }
    if (ctx.roomChannels.count(channel) != 0) {
        const ChannelIndex& x = ctx.indexForChannel(channel);
        const DocCounts& directs = channelDocCounts(ctx.docCounts, ctx.samples, ctx.exactMicWords, 0);
        for (const auto& [h, n] : x.micWordRecords[0]) {
            auto d = directs.docs.find(h);
            if (d != directs.docs.end() && 4 * d->second >= 3 * directs.count
                && rareOn(x.micWordRecords[1], x.sideCount[1], h) && !contains(ctx.micWords[sample], h))
                return true;
        }
    }
    return false;
}

}  // namespace

bool hasForeignMarks(ForeignMarkContext& ctx, Record sample, std::int32_t channel)
{
    // Sample 5 with channel 2 uses slot 22; channels outside 0 to 3 share the end slots. A slot
    // past the end of the cache is computed afresh each time.
    const std::size_t slot = static_cast<std::size_t>(sample) * 4 + static_cast<std::size_t>(std::clamp(channel, 0, 3));
    if (slot < ctx.cache.size() && ctx.cache[slot] >= 0)
        return ctx.cache[slot] == 1;
    const bool answer = computeForeignMarks(ctx, sample, channel);
    if (slot < ctx.cache.size())
        ctx.cache[slot] = answer ? 1 : 0;
    return answer;
}

const DocCounts& channelDocCounts(ArenaMap<std::int32_t, DocCounts>& cache, const std::vector<Sample>& samples,
                                  const std::vector<Words>& exactMicWords, std::int32_t channelClass)
{
    // A class is counted on its first request only, even when no sample has it; later changes to
    // the samples are not seen.
    auto [it, fresh] = cache.try_emplace(channelClass);
    if (!fresh)
        return it->second;
    auto& counts = it->second;
    counts.docs.max_load_factor(1.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].channel != channelClass)
            continue;
        ++counts.count;
        // The set counts a word repeated in one name once, so docs[w] never exceeds count.
        ArenaSet<std::string> seen(exactMicWords[i].begin(), exactMicWords[i].end());
        for (const auto& w : seen)
            ++counts.docs[w];
    }
    return counts;
}

void groupSeries(SeriesMap& out, const std::vector<NameKey>& keys, const std::vector<Record>& listA,
                 const std::vector<Record>& listB, const std::function<bool(Record)>& foreign)
{
    const auto add = [&](Record h, bool testForeign) {
        const auto& k = keys[h];
        if (k.number < 0)
            return;
        if (testForeign && foreign && foreign(h))
            return;
        auto& s = out[k.skeleton];
        // lo and hi default to 0, so the first member must set both, or a series 5 to 9 would
        // start at 0.
        if (s.members.empty())
            s.lo = s.hi = k.number;
        s.lo = std::min(s.lo, k.number);
        s.hi = std::max(s.hi, k.number);
        // members keeps every duplicate of a number, while firstSample keeps the earliest record,
        // so list A wins over list B.
        s.members.emplace_back(k.number, h);
        s.firstSample.try_emplace(k.number, h);
    };
    for (auto h : listA)
        add(h, true);
    for (auto h : listB)
        add(h, false);
}

// Tests all series before writing any, so a refusal leaves out untouched. Counting over
// firstSample makes holders[n] the number of series with n, not of records.
bool distinctSeries(const SeriesMap& in, SeriesMap& out)
{
    ArenaMap<std::int64_t, std::uint64_t> holders;
    for (const auto& [key, s] : in)
        for (const auto& [number, record] : s.firstSample)
            ++holders[number];
    for (const auto& [key, s] : in) {
        const std::uint64_t distinct = s.firstSample.size();
        // One or two numbers are too few to judge. With 4 numbers, 2 must be the series' own; with
        // 1 the whole call is refused.
        if (distinct < 3)
            continue;
        std::uint64_t unique = 0;
        for (const auto& [number, record] : s.firstSample)
            unique += holders[number] == 1 ? 1 : 0;
        if (2 * unique < distinct)
            return false;
    }
    for (const auto& [key, s] : in) {
        Series kept;
        std::vector<std::int64_t> numbers;
        for (const auto& m : s.members) {
            if (holders[m.first] != 1)
                continue;
            kept.members.push_back(m);
            if (kept.firstSample.try_emplace(m.first, m.second).second)
                numbers.push_back(m.first);
        }
        if (numbers.empty())
            continue;
        std::sort(numbers.begin(), numbers.end());
        std::size_t bestStart = 0, bestLength = 0, runStart = 0;
        for (std::size_t i = 1; i <= numbers.size(); ++i) {
            // A gap of 4 or more ends a run, and the end of the list closes the last one. For 1,
            // 2, 9, 10, 11 the longer run starts at 9, which becomes lo; on a tie the earlier run
            // stays.
            if (i == numbers.size() || numbers[i] - numbers[i - 1] >= 4) {
                if (i - runStart > bestLength) {
                    bestLength = i - runStart;
                    bestStart = runStart;
                }
                runStart = i;
            }
        }
        kept.lo = numbers[bestStart];
        kept.hi = numbers.back();
        out.try_emplace(key, std::move(kept));
    }
    return true;
}

// A separator ends a part, so text after the last one is dropped: with | as separator, a|b| gives
// a and b, but a|b gives only a.
std::vector<std::string> keyParts(const std::string& key)
{
    std::vector<std::string> parts;
    parts.reserve(static_cast<std::size_t>(std::count(key.begin(), key.end(), kFieldSep)));
    std::size_t start = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] == kFieldSep) {
            parts.push_back(key.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// Weighs a part by the members behind it: with series of 8 and 2 members, a part found only in the
// larger is common (40 >= 40). Parts with # are never common.
ArenaSet<std::string> commonKeyParts(const SeriesMap& series)
{
    std::uint64_t total = 0;
    ArenaMap<std::string, std::uint64_t> weight;
    for (const auto& [key, s] : series) {
        total += s.members.size();
        // Each distinct part once.
        auto parts = keyParts(key);
        std::sort(parts.begin(), parts.end());
        parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
        for (const auto& part : parts)
            weight[part] += s.members.size();
    }
    ArenaSet<std::string> out;
    for (const auto& [part, w] : weight)
        if (part.find('#') == std::string::npos && 5 * w >= 4 * total)
            out.insert(part);
    return out;
}

std::string withoutCommonParts(const std::string& key, const ArenaSet<std::string>& common)
{
    std::string out;
    for (const auto& part : keyParts(key))
        if (common.count(part) == 0) {
            out += part;
            out.push_back(kFieldSep);
        }
    return out;
}

// Reduces parts to comparable words: # is removed, a bare # vanishes, and a mic label followed
// only by digits leaves just the digits, so oh2 becomes 2.
ArenaSet<std::string> keyPartSet(const std::string& key)
{
    ArenaSet<std::string> out;
    for (auto part : keyParts(key)) {
        part.erase(std::remove(part.begin(), part.end(), '#'), part.end());
        if (part.empty())
            continue;
        const auto label = micWord(part);
        if (!label.empty() && label.size() < part.size() && allDigits(std::string_view(part).substr(label.size())))
            out.insert(part.substr(label.size()));
        else
            out.insert(part);
    }
    return out;
}

// vel12 gives vel and 12, and 12 gives an empty stem. The stem # signals failure and can't be a
// real stem, because parts with # are refused.
std::pair<std::string, std::string> splitStemNumber(const std::string& part)
{
    const auto d = std::find_if(part.begin(), part.end(), [](char c) { return isDigitByte(c); });
    if (d == part.end() || part.find('#') != std::string::npos)
        return {"#", ""};
    const auto at = static_cast<std::size_t>(d - part.begin());
    if (!allDigits(std::string_view(part).substr(at)))
        return {"#", ""};
    return {part.substr(0, at), part.substr(at)};
}

std::pair<ArenaSet<std::string>, ArenaSet<std::string>> splitKeyParts(const std::string& key)
{
    ArenaSet<std::string> plain, stems;
    for (const auto& part : keyParts(key)) {
        if (part.find('#') == std::string::npos) {
            plain.insert(part);
        } else if (part != "#") {
            // The part holds a #, so cut is always found; vel#b4 gives the stem vel.
            const auto cut = part.find_first_of("#0123456789");
            stems.insert(part.substr(0, cut));
        }
    }
    return {plain, stems};
}

std::size_t leadingPlainParts(const std::string& key)
{
    std::size_t n = 0;
    for (const auto& part : keyParts(key)) {
        if (part.find('#') != std::string::npos)
            break;
        ++n;
    }
    return n;
}

// Each plain part found in one key only costs 1 and differing stems cost 2; a total of 3 is too
// much. So kick, soft against kick, hard passes with 2, but fails once the stems differ too. A key
// without stems never pays for them.
bool keysCompatible(const std::string& a, const std::string& b)
{
    const auto [plainA, stemsA] = splitKeyParts(a);
    const auto [plainB, stemsB] = splitKeyParts(b);
    std::size_t d = 0;
    for (const auto& p : plainA)
        d += plainB.count(p) == 0 ? 1 : 0;
    for (const auto& p : plainB)
        d += plainA.count(p) == 0 ? 1 : 0;
    const std::size_t c = (!stemsA.empty() && !stemsB.empty() && stemsA != stemsB) ? 2 : 0;
    return c + d < 3;
}

bool hasNumberedSibling(const ArenaMap<std::uint64_t, ArenaSet<std::string>>& keysByNumber, std::uint64_t number,
                        const std::string& key)
{
    const auto it = keysByNumber.find(number);
    if (it == keysByNumber.end() || it->second.empty())
        return false;
    const auto mine = keyParts(key);
    for (const auto& s : it->second) {
        if (s == key)
            continue;
        const auto theirs = keyParts(s);
        if (theirs.size() != mine.size() || mine.empty())
            continue;
        // A sibling differs in exactly one position, and there only by the digits after the same
        // stem, as tom1 and tom2 do.
        std::size_t differing = 0, last = 0;
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (mine[i] != theirs[i]) {
                ++differing;
                last = i;
            }
        if (differing != 1)
            continue;
        const auto a = splitStemNumber(mine[last]);
        const auto b = splitStemNumber(theirs[last]);
        if (a.first == b.first && a.first != "#")
            return true;
    }
    return false;
}

bool otherRangeOverlaps(const SeriesMap& series, const std::string& key, std::int64_t lo, std::int64_t hi)
{
    for (const auto& [k, s] : series)
        if (k != key && s.lo <= hi && s.hi >= lo)
            return true;
    return false;
}

void noteShiftedMatch(ShiftContext& ctx)
{
    if (!ctx.enabled)
        return;
    std::vector<std::int64_t> shifts{ctx.shiftA};
    if (ctx.shiftB != ctx.shiftA)
        shifts.push_back(ctx.shiftB);
    // The sign of shiftA picks the side whose other series are examined; a is then the low end of
    // the opposite side.
    const bool roomSide = ctx.shiftA <= 0;
    const SeriesMap& examined = roomSide ? ctx.second : ctx.first;
    const std::string& q = roomSide ? ctx.secondKey : ctx.firstKey;
    const std::int64_t lo = roomSide ? ctx.secondLo : ctx.firstLo;
    const std::int64_t hi = roomSide ? ctx.secondHi : ctx.firstHi;
    const std::int64_t a = roomSide ? ctx.firstLo : ctx.secondLo;
    bool match = false;
    for (const auto& [key, d] : examined) {
        if (key == q)
            continue;
        // A series with a single member is weak evidence, so its key must also resemble q.
        const bool eligible = d.members.size() > 1
                              || (d.members.size() == 1 && keysCompatible(key, q)
                                  && leadingPlainParts(key) == leadingPlainParts(q));
        // Looks for a series that starts no later than lo + 2, ends inside the range before hi,
        // and ends between a - 3 and a + 1. With lo 10, hi 20 and a 14, a series 9 to 12 matches.
        if (eligible && d.lo <= lo + 2 && d.hi >= lo && d.hi < hi && d.hi < a + 2 && d.hi + 3 >= a) {
            match = true;
            break;
        }
    }
    if (!match && ctx.fallback)
        match = hasNumberedSibling(ctx.keysByNumber, ctx.number, ctx.secondKey)
                || hasNumberedSibling(ctx.keysByNumber, ctx.number, ctx.firstKey);
    if (!match)
        return;
    auto& record = ctx.out[ctx.outKey];
    record.series = ctx.value;
    record.shifts = shifts;
    ctx.open.erase(ctx.outKey);
    // Two opposite signs merge into 2, which then stays.
    const std::int32_t e = roomSide ? -1 : 1;
    ctx.direction = (ctx.direction == 0 || ctx.direction == e) ? e : 2;
}

bool seriesCandidateLess(const SeriesCandidate& a, const SeriesCandidate& b)
{
    return std::tie(a.kind, a.number, a.key) < std::tie(b.kind, b.number, b.key);
}

}  // namespace kv6::ui::zemedit::logic::roommatch
