#pragma once
// Pairing of room-microphone samples with their direct (close-mic) samples by
// name. One pure function: `match` reads a kit's sample list, the user's own
// choices and the held set, and returns a Review with the pairs it keeps, the
// naming rules it found, the patterns it offers, and a reason for every room
// sample it leaves unpaired. No files, threads, locks or state between calls.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

struct Sample {
    std::uint64_t id = 0;
    std::string name;                    // bytes as stored, usually a file name
    std::uint64_t articulation = 1;      // a room sample pairs only within its articulation
    std::int32_t channel = -1;           // 0 direct, 1..3 room A..C, anything else: not paired
    std::array<std::uint64_t, 3> roomPartners{};  // direct samples: stored partners on rooms 1..3
    std::uint64_t directPartner = 0;     // room samples: stored direct partner
    bool matchable = false;              // room samples: may be paired from the name

    bool operator==(const Sample&) const = default;
};

struct MatchInput {
    std::vector<Sample> samples;
    std::map<std::uint64_t, std::uint64_t> choices;  // room id -> direct id, 0 = "No partner"
    std::set<std::uint64_t> held;                    // room ids held for the user to pick

    bool operator==(const MatchInput&) const = default;
};

enum class PairSource : std::uint8_t {
    UserChoice = 0,
    StoredRoomPartner = 1,
    StoredDirectPartner = 2,
    SameName = 3,
    LabelMatch = 5,
};

enum class WhyCode : std::uint8_t {
    NoNameFit = 0,
    Ambiguous = 1,
    SharedDirect = 2,
    DirectTaken = 3,
    ReadingsDisagree = 4,
    NoPartner = 5,
    RecordingMismatch = 6,
    ArticulationWord = 7,
    InOfferedPattern = 8,
    Held = 9,
    // The name is longer than any file name can be (or cut into too many
    // words), so it is not compared at all. Readers that know only codes 0..9
    // show it like code 0.
    NameTooLong = 10,
};

// The text shown behind "Not paired yet: ".
std::string_view whyText(WhyCode code);
inline constexpr std::string_view kNotPairedPrefix = "Not paired yet: ";
inline constexpr std::string_view kNoReasonText = "no direct sample fits its name";
inline constexpr std::string_view kUserChoiceMark = " (your choice)";

struct PairProposal {
    std::uint64_t roomId = 0;
    std::uint64_t directId = 0;
    std::int32_t channel = 0;
    PairSource source = PairSource::UserChoice;

    bool operator==(const PairProposal&) const = default;
};

struct WhyCandidate {
    std::uint64_t directId = 0;
    double score = 0.0;              // word likeness of the two names, 0..1
    std::uint64_t holderRoomId = 0;  // room the engine pairs with this direct on the channel
    std::uint8_t preferred = 0;      // 1 for the direct the engine itself would pick

    bool operator==(const WhyCandidate&) const = default;
};

struct Why {
    std::uint64_t roomId = 0;
    std::int32_t channel = 0;
    std::uint64_t articulation = 0;
    WhyCode code = WhyCode::NoNameFit;
    std::vector<WhyCandidate> candidates;

    bool operator==(const Why&) const = default;
};

struct NamingRule {
    std::int32_t channel = 0;
    std::string directLabel;
    std::string roomLabel;
    std::uint64_t support = 0;
    std::uint64_t paired = 0;
    std::uint8_t suggested = 0;

    bool operator==(const NamingRule&) const = default;
};

struct PatternOffer {
    std::string key;  // "A:dir>room"
    std::int32_t channel = 0;
    std::string directText;
    std::string roomText;
    std::vector<std::uint64_t> articulations;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (room id, direct id)

    bool operator==(const PatternOffer&) const = default;
};

struct Review {
    std::vector<PairProposal> pairs;
    std::vector<Why> whys;
    std::vector<NamingRule> rules;
    std::vector<PatternOffer> offers;
    std::uint64_t roomCount = 0;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> alternatives;
    std::unordered_map<std::uint64_t, std::array<std::uint64_t, 3>> roomsOfDirect;
    std::unordered_map<std::uint64_t, std::uint32_t> whyIndex;

    Review();
    bool operator==(const Review&) const = default;
};

// Longest name, in bytes, that the engine reads (no file name is longer), and
// the most words it reads in one name once letters and digits are split.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxNameTokens = 32;

Review match(const MatchInput& input);

// One word or number of a name, lower-cased (ASCII only), with its byte offsets.
struct Token {
    std::string text;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    bool operator==(const Token&) const = default;
};

// Cuts a name into tokens: the audio extension is dropped, every byte that is
// not a letter, digit or byte >= 0x80 separates, a lower-case letter followed
// by a capital starts a new token, and with splitDigits letters and digits part.
std::vector<Token> tokenize(std::string_view name, bool splitDigits);

// The name's tokens joined by single spaces.
std::string spacedName(std::string_view name);

}  // namespace kv6::ui::zemedit::logic::roommatch
