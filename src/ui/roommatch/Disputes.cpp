// The last stage of a pair: every name pair is tried against the other
// evidence of the pair loop, and a pair that any of it contradicts is disputed.
#include "ui/roommatch/Engine.h"
#include "ui/roommatch/Withdrawal.h"
#include "ui/roommatch/WordSets.h"


namespace kv6::ui::zemedit::logic::roommatch {

namespace {

// Takes each room of a pair that already has a partner by key and looks for evidence against that
// partner. Each check that objects sets a bit and adds the directs that speak for another choice,
// and the results land in the shared run tables once the last check is done. The partner itself is
// never replaced here. The number check works on digit runs and on per-context digit statistics,
// whose comparison is cached for the whole run.
constexpr std::uint32_t kPatternCheck = 1;
// Each code is a single bit, so failures combine: pattern and direct key together give 1 | 16 =
// 17. A code outside strategyMask (0xFF) would mark the room as failed without disputing it.
constexpr std::uint32_t kAddedWordCheck = 2;
constexpr std::uint32_t kKeptWordCheck = 4;
constexpr std::uint32_t kVariantAndNumberCheck = 8;
constexpr std::uint32_t kDirectKeyCheck = 16;

// Digits are compared as text, so "07" and "7" are different runs; the context is not compared.
bool sameRun(const DigitRun& a, const DigitRun& b) { return a.stem == b.stem && a.digits == b.digits; }

}  // namespace

void Run::checkDisputes(PairState& pair)
{
    const auto keys = directKeyIndex.find({pair.articulation, pair.channel});
    for (auto r : *pair.rooms) {
        auto& o = roomOutcomes[r];
        if (o.status != NameMatch::KeyMatched)
            continue;
        const auto d = static_cast<Record>(o.partner);
        // try_emplace keeps an entry that is already there, so the first partner noted for a room
        // stays.
        tentativePairs.try_emplace(r, d);
        ArenaSet<Record> sources;
        std::uint32_t failures = 0;
        const auto fail = [&](std::uint32_t code, std::initializer_list<Record> named) {
            failures |= code;
            if ((code & strategyMask) != 0)
                sources.insert(named.begin(), named.end());
        };
        // A direct that breaks the pattern is held against the pair only when the room keeps to
        // it; if both break it, they still agree.
        if (patternBreakers.count(d) != 0 && patternBreakers.count(r) == 0)
            fail(kPatternCheck, {d});
        if (!isSoleKeyCandidate(candidatesByNewWords, candidatesByMarkers, patternBreakers, r, d)) {
            fail(kAddedWordCheck, {});
            for (const auto* table : {&candidatesByNewWords, &candidatesByMarkers})
                if (auto it = table->find(r); it != table->end())
                    sources.insert(it->second.begin(), it->second.end());
        }
        // No entry for the room means no objection.
        if (auto e = wordMatches.find(r); e != wordMatches.end() && wordMatchDisputes(e->second, d))
            fail(kKeptWordCheck, {d});
        // The same table holds a second result per room under the record number shifted by
        // kVariantFlag.
        if (auto e = wordMatches.find(r + kVariantFlag); e != wordMatches.end() && wordMatchDisputes(e->second, d))
            fail(kVariantAndNumberCheck, {d});
        std::vector<Record> named;
        if (numbersDisagree(r, d, &named)) {
            // The partner joins the records found, so sources is not empty even when the number
            // check could name no other direct.
            named.push_back(d);
            fail(kVariantAndNumberCheck, {});
            sources.insert(named.begin(), named.end());
        }
        const auto& roomKey = roomKeys[r];
        // A key list of just {d} passes; {d, x} fails, and both become sources because the key
        // alone cannot tell them apart.
        if (keys != directKeyIndex.end())
            if (auto list = keys->second.find(roomKey); list != keys->second.end()
                                                        && std::any_of(list->second.begin(), list->second.end(),
                                                                       [&](Record x) { return x != d; })) {
                fail(kDirectKeyCheck, {});
                sources.insert(list->second.begin(), list->second.end());
            }
        if (failures != 0)
            checkFailedRooms.insert(r);
        if ((failures & strategyMask) != 0) {
            o.candidates.insert(sources.begin(), sources.end());
            disputeSourcesByRoom[r].insert(sources.begin(), sources.end());
            disputedRooms.insert(r);
        }
    }
}

// Returns whether the numbers of the two names contradict each other. named may be null when only
// the verdict is wanted; otherwise it receives directs that fit the room's number better. There is
// no early return, since later runs may still add to it.
bool Run::numbersDisagree(Record room, Record direct, std::vector<Record>* named)
{
    const auto& roomRuns = digitRuns[room];
    const auto& directRuns = digitRuns[direct];
    const auto roomArticulation = samples[room].articulation;
    const auto roomChannel = samples[room].channel;
    const auto directArticulation = samples[direct].articulation;
    bool c = false;

    // The same number in the same place, counted differently by the two series.
    for (const auto& X : roomRuns)
        for (const auto& Y : directRuns) {
            if (!sameRun(X, Y) || X.digits.size() < 2)
                continue;
            const DigitStats& h = digitStatsFor(roomArticulation, roomChannel, X.context);
            const DigitStats& l = digitStatsFor(directArticulation, 0, Y.context);
            // The cache is keyed by the addresses of the statistics, so these entries must stay in
            // place while the cache is in use.
            auto cached = seriesCompatCache.find({&h, &l});
            if (cached == seriesCompatCache.end()) {
                // Compatible means the smaller value set lies wholly inside the larger: {01, 02}
                // fits {01, 02, 03}, {01, 04} does not.
                const auto& small = h.values.size() <= l.values.size() ? h.values : l.values;
                const auto& large = h.values.size() <= l.values.size() ? l.values : h.values;
                const bool compatible = std::all_of(small.begin(), small.end(),
                                                    [&](const std::string& v) { return large.count(v) != 0; });
                cached = seriesCompatCache.emplace(std::make_pair(&h, &l), compatible).first;
            }
            // Differing sets prove nothing when both are dense, or when neither has a split width
            // and the smaller holds fewer than 4 values.
            if (cached->second || (h.dense && l.dense)
                || (h.splitWidths.empty() && l.splitWidths.empty() && std::min(h.values.size(), l.values.size()) < 4))
                continue;
            if (h.splitWidths.size() != 1 || l.splitWidths.size() != 1) {
                c = true;
                continue;
            }
            const auto wh = static_cast<std::size_t>(h.splitWidths.front());
            const auto wl = static_cast<std::size_t>(l.splitWidths.front());
            if (wh == wl)
                continue;
            c = true;
            // The length test also keeps the subtraction below from wrapping around.
            if (named == nullptr || X.digits.size() < wh)
                continue;
            // Rewrites the room's number in the direct's widths. With wh 2 and wl 3, "0112" splits
            // into "01" and 12, which is padded to "012" and looked up as "01012".
            const std::string lead = X.digits.substr(0, X.digits.size() - wh);
            std::string t = std::to_string(parseDecimal(std::string_view(X.digits).substr(X.digits.size() - wh)));
            // A tail too long for the direct's width, such as 123 for width 2, has no counterpart
            // there; the disagreement still stands.
            if (t.size() > wl)
                continue;
            t.insert(0, wl - t.size(), '0');
            if (auto it = l.firstRecord.find(lead + t); it != l.firstRecord.end())
                named->push_back(it->second);
        }

    // A number of one name that the other carries only as a plain number word.
    const auto againstWords = [&](const std::vector<DigitRun>& runs, std::uint64_t articulation, std::int32_t channel,
                                  const std::vector<DigitRun>& otherRuns, const Words& otherWords) {
        for (const auto& X : runs) {
            if (X.digits.size() < 2 || digitStatsFor(articulation, channel, X.context).dense)
                continue;
            if (std::any_of(otherRuns.begin(), otherRuns.end(), [&](const DigitRun& Y) { return sameRun(X, Y); }))
                continue;
            const std::int64_t v = parseDecimal(X.digits);
            // Compares by value, so the run "07" meets the word "7". The length limit is tested
            // before parsing and keeps the word's value below one billion.
            for (const auto& w : otherWords)
                if (allDigits(w) && w.size() <= 9 && parseDecimal(w) == v)
                    c = true;
        }
    };
    // Run in both directions, because either name may be the one that carries the number as a
    // plain word.
    againstWords(roomRuns, roomArticulation, roomChannel, directRuns, nameWords[direct]);
    againstWords(directRuns, directArticulation, samples[direct].channel, roomRuns, nameWords[room]);
    return c;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
