#pragma once
// Operations of the numbered-series searches: which samples carry marks of the
// other side, series of names that differ only by a number, their narrowing
// to distinctive numbers, tests on series keys, and the shift bookkeeping.
#include "ui/roommatch/EngineTables.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// Records of one side of one class: their number and, per word, how many hold it.
struct DocCounts {
    std::uint64_t count = 0;
    ArenaHashMap<std::string, std::uint64_t> docs;
};

struct ForeignMarkContext {
    const std::vector<Sample>& samples;
    const std::vector<Words>& exactMicWords;  // tokens that are mic words themselves
    const std::vector<Words>& micWords;       // the mic word of every token that has one
    const ArenaSet<std::int32_t>& roomChannels;
    std::function<const ChannelIndex&(std::int32_t)> indexForChannel;
    ArenaMap<std::int32_t, DocCounts>& docCounts;
    std::vector<std::int8_t>& cache;  // four slots per record, -1 unknown
};

// Whether the sample's mic words put it on the other side of the channel under
// search (a room sample that reads like a direct one, or the reverse).
bool hasForeignMarks(ForeignMarkContext& ctx, Record sample, std::int32_t channel);

const DocCounts& channelDocCounts(ArenaMap<std::int32_t, DocCounts>& cache, const std::vector<Sample>& samples,
                                  const std::vector<Words>& exactMicWords, std::int32_t channelClass);

// The numbered records of one key on one side.
struct Series {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::vector<std::pair<std::int64_t, Record>> members;
    ArenaHashMap<std::int64_t, Record> firstSample;
};
using SeriesMap = ArenaMap<std::string, Series>;

// Groups list A (without the records `foreign` rejects), then list B, by key.
void groupSeries(SeriesMap& out, const std::vector<NameKey>& keys, const std::vector<Record>& listA,
                 const std::vector<Record>& listB, const std::function<bool(Record)>& foreign);

// Keeps per series the numbers only it holds; false when the numbers are not
// distinctive (a series of three or more numbers shares most of them).
bool distinctSeries(const SeriesMap& in, SeriesMap& out);

std::vector<std::string> keyParts(const std::string& key);
ArenaSet<std::string> commonKeyParts(const SeriesMap& series);
std::string withoutCommonParts(const std::string& key, const ArenaSet<std::string>& common);
ArenaSet<std::string> keyPartSet(const std::string& key);
std::pair<std::string, std::string> splitStemNumber(const std::string& part);
std::pair<ArenaSet<std::string>, ArenaSet<std::string>> splitKeyParts(const std::string& key);
std::size_t leadingPlainParts(const std::string& key);
bool keysCompatible(const std::string& a, const std::string& b);
bool hasNumberedSibling(const ArenaMap<std::uint64_t, ArenaSet<std::string>>& keysByNumber, std::uint64_t number,
                        const std::string& key);
bool otherRangeOverlaps(const SeriesMap& series, const std::string& key, std::int64_t lo, std::int64_t hi);

struct ShiftRecord {
    std::string series;  // the direct series the room series maps onto
    std::vector<std::int64_t> shifts;
};

struct ShiftContext {
    bool enabled;
    std::int64_t shiftA;
    std::int64_t shiftB;
    const SeriesMap& first;
    const SeriesMap& second;
    const std::string& firstKey;
    const std::string& secondKey;
    std::int64_t firstLo, firstHi;
    std::int64_t secondLo, secondHi;
    ArenaMap<std::string, ShiftRecord>& out;
    const std::string& outKey;
    const std::string& value;
    ArenaMap<std::string, ShiftRecord>& open;
    std::int32_t& direction;  // 0 none, 1 positive shifts, -1 shifts of 0 or less, 2 both
    bool fallback;
    const ArenaMap<std::uint64_t, ArenaSet<std::string>>& keysByNumber;
    std::uint64_t number;
};
void noteShiftedMatch(ShiftContext& ctx);

struct SeriesCandidate {
    std::uint8_t kind = 0;
    std::uint64_t number = 0;
    std::string key;
};
bool seriesCandidateLess(const SeriesCandidate& a, const SeriesCandidate& b);

}  // namespace kv6::ui::zemedit::logic::roommatch
