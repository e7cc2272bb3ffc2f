#pragma once
// Records that several phases of the pairing engine share.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

using Record = std::uint32_t;

// Hash maps keyed by text that take a view for lookups. The hash is the
// standard one, so a map keeps the layout (and order) it had with std::hash.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename Value>
using TextMap = ArenaHashMap<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = ArenaHashSet<std::string, TextHash, std::equal_to<>>;
using DirectChannelKey = std::pair<std::uint64_t, std::int32_t>;  // (direct id, room channel)
using GroupKey = std::pair<std::uint64_t, std::int32_t>;          // (articulation, channel)

// How a mic word is used on one side of a room channel.
enum class MicWordKind : std::int32_t { Bare = 0, Labelled = 1, Numbered = 2, Flexible = 3 };

struct MicWordInfo {
    MicWordKind kind = MicWordKind::Bare;
    std::string suffix;             // the most frequent suffix, "" when it mostly stands alone
    std::uint64_t suffixCount = 0;
    bool attached = false;          // some name glues the suffix to the word (oh1)
    bool digitSuffix = false;
    bool letterSuffix = false;
};

// Side 0: all direct records of the kit; side 1: the records of one room channel.
struct MicWordClasses {
    ArenaMap<std::string, MicWordInfo, std::less<>> side[2];
};

// One letters-then-digits piece of a name, with the rest of the name as its
// numbering context.
struct DigitRun {
    std::string stem;
    std::string digits;   // as written, 1..9 digits
    std::string context;  // stem "#" 0x1D, then the other non-mic pieces each + 0x1D

    bool operator==(const DigitRun&) const = default;
};

// A name's skeleton (its words, the counted one written as "#") and number.
struct NameKey {
    std::string skeleton;
    std::int64_t number = -1;
};

enum class NameMatch : std::int32_t { NoKeyMatch = 0, KeyMatched = 1, SeveralKeyMatches = 2, ReadingsConflict = 3 };

struct RoomOutcome {
    std::int32_t partner = -1;
    NameMatch status = NameMatch::NoKeyMatch;
    ArenaSet<Record> candidates;
    std::string directLabel;
    std::string roomLabel;
};

struct CandidateRef {
    Record direct = 0;
    PairSource source = PairSource::UserChoice;
};

// Result of one word search of a room: directs on which every word matched
// (stops at two) and directs on which the plain words matched.
struct WordMatch {
    ArenaVector<Record> exact;
    ArenaVector<Record> plain;
};
inline constexpr Record kVariantFlag = 0x80000000u;

// What the naming rules proposed for one room record.
struct NameProposal {
    std::int32_t direct = -1;
    std::int32_t hitWordDirect = -1;
    std::int32_t pass = -1;
    std::uint64_t rule = 0;
    ArenaSet<Record> rivals;
};

// Token statistics of the direct side (0) and of one room channel (1).
struct ChannelIndex {
    ArenaHashMap<std::string, std::int32_t> stableTokens[2];
    ArenaHashMap<std::string, std::uint64_t> micWordRecords[2];
    std::uint64_t sideCount[2] = {0, 0};
    ArenaSet<std::string> varying[2];
    ArenaHashSet<std::string> vocabulary[2];
};

// Statistics of the digit strings seen in one numbering context.
struct DigitStats {
    ArenaSet<std::string> values;
    ArenaMap<std::string, Record> firstRecord;
    std::vector<std::int32_t> splitWidths;
    bool dense = false;
    bool analysed = false;
    std::uint64_t zeroSplit = 0;
    std::uint64_t commonLead = 0;
    bool fairlyDense = false;
};

// The room records of one (articulation, channel) and the pairs they hold now.
struct ChannelGroup {
    std::vector<Record> members;
    ArenaMap<Record, Record> pairs;
};

struct SequenceEntry {
    std::vector<Record> records;
    ArenaHashMap<std::int64_t, Record> byNumber;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
};

struct KeyedNumber {
    std::string key;
    std::int64_t number = 0;
};

struct ShiftCandidate {
    std::string key;
    Record direct = 0;
    std::int64_t shift = 0;
};

}  // namespace kv6::ui::zemedit::logic::roommatch
