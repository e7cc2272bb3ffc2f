#pragma once
// One run of the pairing engine: every working table of one `match` call and
// the phases that fill them, in the order `execute` runs them. Internal to
// the engine; the tests reach the phase results through it.
#include "ui/roommatch/EngineTables.h"
#include "ui/roommatch/LabelAnalysis.h"
#include "ui/roommatch/PairKey.h"
#include "ui/roommatch/Scoring.h"
#include "ui/roommatch/SeriesOps.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// A name's digit-split tokens (numbers without leading zeros) with chained
// hashes of every leading and trailing run of them.
struct TokenInfo {
    Words tokens;
    std::vector<std::uint64_t> prefixHash;
    std::vector<std::uint64_t> suffixHash;
};

class TokenCache {
public:
    // splitTokens: every readable name cut with splitDigits (empty otherwise).
    explicit TokenCache(const std::vector<TokenList>& splitTokens);
    const TokenInfo& get(Record r);

private:
    const std::vector<TokenList>& splitTokens_;
    std::vector<std::uint64_t> filled_;
    std::vector<TokenInfo> entries_;
};

struct NumberEntry {
    std::int32_t wordIndex = 0;
    std::int64_t value = 0;
    std::string text;
    std::string tail;
};

using ContextKey = std::tuple<std::uint64_t, std::int32_t, std::string>;  // (articulation, channel, context)

struct AffixTables {
    ArenaHashMap<std::uint64_t, std::vector<Record>> byPrefix;
    ArenaHashMap<std::uint64_t, std::vector<Record>> bySuffix;
};

// The comparison words of an articulation's directs, posted by word.
struct GroupWordIndex {
    std::vector<Record> directs;
    std::vector<Words> words;
    std::vector<std::vector<std::uint32_t>> wordIds;  // the words as numbers (Run::whyWordIds)
    std::vector<DirectLink> links[4];                 // per room channel, made on first use
    std::vector<std::uint8_t> forced;                 // scratch: the current room's dispute directs
    ArenaHashMap<std::string, std::vector<std::uint64_t>> postings;  // (count << 32) + position
    ArenaHashMap<Record, std::uint32_t> positionOf;
    std::vector<std::uint32_t> rank;
    std::vector<std::uint32_t> hits;
    std::vector<std::uint8_t> touched;
    bool built = false;
};

// Everything one (articulation, room channel) pair of the pair loop keeps
// while its stages run.
struct PairState {
    std::uint64_t articulation = 0;
    std::int32_t channel = 0;
    const std::vector<Record>* directs = nullptr;
    const std::vector<Record>* rooms = nullptr;
    const ArenaSet<std::string>* directVarying = nullptr;
    ArenaSet<std::string> roomVarying;
    const MicWordClasses* classes = nullptr;
    Words flexWords;

    // channel index and common tokens
    const ChannelIndex* index = nullptr;
    TextMap<std::int32_t> commonTokenLevel;
    TextMap<bool> keepWordCache;
    std::vector<std::string> commonTokens[2];
    std::vector<std::string> commonMicWords[2];

    // pairing keys
    std::uint64_t padWidth = 0;

    // affixes and markers
    AffixTables* affixes = nullptr;
    const TextSet* markers = nullptr;

    // word statistics and direct word tables
    TextMap<std::vector<std::uint64_t>> directWordHistogram;
    TextMap<std::string> stemNumberPrefix;
    TextSet pairPlainWords;
    TextMap<std::uint64_t> directTokenCounts;
    const ArenaHashMap<std::uint64_t, std::uint64_t>* directVaryingSlots = nullptr;  // of the articulation
    ArenaHashMap<std::uint64_t, std::uint64_t> roomVaryingSlots;
    ArenaHashMap<std::uint64_t, std::string> numberLeadByLength;
    TextSet numberFragments;
    TextMap<std::vector<Record>> wordIndex;
    TextMap<std::vector<Record>> looseWordIndex;
    TextMap<std::vector<Record>> layerNumberIndex;
    ArenaHashMap<Record, Words> directIdentityWords;
    ArenaHashMap<Record, std::vector<Words>> directWordVariants;
    std::unique_ptr<IdentityContext> identity;

    // the identity words of each room of the pair (read by the sequences and the word search)
    std::vector<Words> roomIdentityWords;

    // mic-free words of the numbered sequences (viewed while the sequence tables are made)
    std::vector<Words> roomMicFreeLists;
    std::vector<Words> directMicFreeLists;
    ArenaHashMap<std::string, std::vector<std::pair<Record, std::int64_t>>> directSequenceKeys;
};

// Reading of one name under one combination of the flexible mic words.
enum class TagMode : std::int32_t { Plain = 0, TagWhole = 1, TagLetterStays = 2 };

// Whether a mic word is in either varying set of a pair, worked out once per
// word: the pair stages that read many names make one, and the pair must not
// change while it lives.
class VaryingMicWords {
public:
    explicit VaryingMicWords(const PairState& pair) : pair_(pair) {}
    bool varies(std::string_view micWord)
    {
        for (const auto& [w, v] : known_)
            if (w == micWord)
                return v;
        const bool v = !inNeitherSet(*pair_.directVarying, pair_.roomVarying, micWord);
        known_.emplace_back(micWord, v);
        return v;
    }

private:
    const PairState& pair_;
    std::vector<std::pair<std::string_view, bool>> known_;
};

class Run {
public:
    Run(const MatchInput& input, Review& review);

    // Runs every phase and fills the Review.
    void execute();

    // ---- phases, in order -------------------------------------------------
    void readNames();             // name limits, tokens, spaced names, pieces
    void settleStoredPairs();     // user choices, stored partners, held, open rooms
    void analyseNumbers();        // labels, digit runs, name words and number words
    void chooseNameKeys();        // skeleton and number per record
    void settleNameNumbers();     // digit statistics and the numbers still missing
    void pairLoop();              // once per (articulation, room channel)
    void prepareGroupSearches();  // inputs of the group searches
    void groupSearchesBefore();   // disputes by series evidence, contested pairs
    void namingRulePasses();      // rule inference and application, two passes
    void releaseHeldDirects();    // held rooms' stored partners take no direct
    void settleOutcomes();        // name pairs and reasons of the open rooms
    void checkRuleOffers();       // withdraw rule pairs that fail or collide
    void groupSearchesAfter();    // withdraw rule pairs a group search flags
    void finalPairs();            // held rooms, recordPair, Review::pairs
    void namingRules();           // Review::rules
    void patternOffers();         // Review::offers
    void whyRecords();            // Review::whys with their candidates
    void lookupMaps();            // alternatives, roomsOfDirect, whyIndex

    // ---- services ---------------------------------------------------------
    void recordPair(Record direct, Record room, PairSource source);
    bool isRoom(Record r) const { return samples[r].channel >= 1 && samples[r].channel <= 3; }
    bool isDirect(Record r) const { return samples[r].channel == 0; }
    bool inPlay(Record r) const { return samples[r].channel >= 0 && samples[r].channel <= 3; }
    Record recordOfId(std::uint64_t id) const;  // idIndex lookup; n when absent

    std::int32_t channelTagAt(Record r, std::size_t position) const;
    MicWordClasses& micWordClassesFor(std::int32_t channel);
    DigitStats& digitStatsFor(std::uint64_t articulation, std::int32_t channel, const std::string& context);
    const ChannelIndex& indexForChannel(std::int32_t channel);
    std::string nameKey(const PairState& pair, Record record, int side, std::uint64_t combination,
                        std::string* label, TagMode tagMode, VaryingMicWords* varying = nullptr) const;
    bool isKeepWord(PairState& pair, std::string_view token);
    std::string pairingKey(PairState& pair, Record record, int side, bool keepFlexible, bool dropNeighbours,
                           bool allMicWords, bool* sawFlexible, bool* sawLooseNeighbour, bool* sawVaryingMicWord,
                           VaryingMicWords* varying = nullptr);
    bool breaksNamingPattern(const PairState& pair, Record record, int side) const;
    Words identityWordsOf(const PairState& pair, Record record, WordSetRef vocabulary, WordSetRef markers,
                          std::vector<Words>* variants, bool retryFlag) const;
    bool hasNarrowingWord(const PairState& pair, Record room, const Words& words) const;
    bool acceptsDirect(const PairState& pair, Record direct, const Words& roomMarkerTokens, bool roomCopy,
                       bool narrow);
    bool numbersDisagree(Record room, Record direct, std::vector<Record>* named);
    Words comparisonWords(Record record, const Words* label) const;

    // group searches
    using ChannelGroups = ArenaMap<std::int32_t, ChannelGroup>;
    using Evidence = ArenaMap<Record, ArenaSet<Record>>;
    bool misplaced(Record record, std::int32_t channel);
    const DocCounts& micWordHistogram(std::int32_t side);
    const std::string& nameShape(Record record);
    bool hasRivalSeries(std::uint64_t articulation, std::int64_t runFlag, const std::vector<Record>& chosen);
    void findSeriesConflicts(ArenaSet<Record>& out, const ChannelGroups& groups);
    void findShiftedSeries(ArenaSet<Record>& out, std::uint64_t articulation, const ChannelGroups& groups,
                           Evidence& sources);
    void findMislabelledSamples(ArenaSet<Record>& out, std::uint64_t articulation, const ChannelGroups& groups,
                                Evidence& sources);
    // Both sides' numbered series of one channel group, as found and cleaned.
    struct SidesOfGroup {
        std::uint64_t articulation;
        const ChannelGroup& group;
        SeriesMap roomSeries, directSeries;
        SeriesMap cleanRoom, cleanDirect;
        bool roomCleanOk = false, directCleanOk = false;
    };
    void alignSeries(const SidesOfGroup& sides, ArenaSet<Record>& out, Evidence& sources);

    // naming rules
    void inferNamingRules(int pass);
    std::vector<InferredRule> acceptRules(int pass, std::int32_t channel, std::vector<InferredRule> candidates,
                                          const ArenaMap<std::pair<std::uint32_t, std::uint32_t>, ArenaSet<std::pair<Record, Record>>>& votes);
    void applyNamingRules(int pass);
    bool isOpenForSecondPass(Record room);
    bool labelEndsInIndex(const MicWordClasses& classes, const std::vector<TokenList>& tokens, Record record, int side,
                          const Words& label) const;
    const std::vector<TokenList>& tokensOfPass(int pass) const { return pass == 0 ? nameTokens : digitSplitTokens; }
    void settleRuleOffers();

    // pair loop stages
    bool preparePair(const GroupKey& key, PairState& pair);
    void pairByNameKeys(PairState& pair);
    void buildCommonTokens(PairState& pair);
    void buildPairingKeys(PairState& pair);
    void buildAffixesAndMarkers(PairState& pair);
    void searchAddedWords(PairState& pair);
    void buildWordStatistics(PairState& pair);
    void buildDirectWordTables(PairState& pair);
    void buildSequenceTables(PairState& pair);
    void searchRoomWords(PairState& pair);
    void checkDisputes(PairState& pair);

    // ---- input ------------------------------------------------------------
    const MatchInput& input;
    const std::vector<Sample>& samples;
    Review& review;
    Record n;
    static constexpr std::uint32_t strategyMask = 0xFF;

    // ---- names ------------------------------------------------------------
    std::vector<std::uint8_t> unread;  // names too long to read
    std::vector<TokenList> nameTokens;
    std::vector<std::string> spacedNames;
    std::vector<Words> tokenPieces;
    std::vector<TokenList> digitSplitTokens;  // of every readable name
    PositionKeyTable positionKeyTable;        // positionKeys of nameTokens
    MicWordTable tokenMics;                   // micWord of every token of nameTokens

    // ---- stored pairs and choices -----------------------------------------
    ArenaHashMap<std::uint64_t, Record> idIndex;
    ArenaMap<DirectChannelKey, Record> assigned;
    ArenaMap<Record, ArenaVector<CandidateRef>> candidates;
    ArenaMap<Record, WhyCode> whyOf;
    ArenaSet<Record> userDecided;
    ArenaHashSet<Record> heldRooms;
    ArenaMap<GroupKey, std::vector<Record>> openRoomsByKey;
    std::vector<Record> unpairedRooms;
    ArenaHashSet<Record> unpairedSet;

    // ---- numbers of names --------------------------------------------------
    ArenaMap<std::uint64_t, std::vector<Record>> directsByArticulation;
    ArenaMap<GroupKey, std::vector<Record>> groupsByKey;
    ArenaMap<std::uint64_t, ArenaHashSet<std::string>> numberedLabels;
    std::vector<std::vector<DigitRun>> digitRuns;
    ArenaMap<ContextKey, ArenaSet<std::string>> numbersByContext;
    ArenaMap<ContextKey, bool> denseNumberCache;
    std::vector<Words> nameWords;
    std::vector<std::vector<NumberEntry>> nameNumbers;
    std::vector<NameKey> nameKeys;
    ArenaMap<ContextKey, DigitStats> digitStats;

    // ---- pair loop ----------------------------------------------------------
    ArenaHashMap<Record, RoomOutcome> roomOutcomes;
    ArenaSet<GroupKey> pairKeys;
    ArenaMap<std::uint64_t, ArenaSet<std::string>> directVaryingByArticulation;
    ArenaMap<std::int32_t, MicWordClasses> micWordClassesCache;
    ArenaMap<std::int32_t, ChannelIndex> channelIndexCache;
    std::unique_ptr<ChannelIndex> directSideIndex;  // side 0 of every channel's index
    ArenaMap<std::uint64_t, ArenaHashMap<std::uint64_t, std::uint64_t>> directVaryingSlotsByArticulation;
    std::unique_ptr<TokenCache> tokenCache;
    ArenaMap<GroupKey, ArenaHashMap<std::string, std::vector<Record>>> directKeyIndex;
    ArenaHashMap<Record, std::string> roomKeys;
    ArenaHashSet<Record> patternBreakers;
    ArenaMap<std::uint64_t, AffixTables> affixIndex;
    TextSet directVocabulary;
    bool directVocabularyBuilt = false;
    ArenaMap<GroupKey, TextSet> roomMarkers;
    ArenaHashMap<Record, std::vector<Record>> candidatesByNewWords;
    ArenaHashMap<Record, std::vector<Record>> candidatesByMarkers;
    ArenaHashMap<Record, WordMatch> wordMatches;

    // numbered sequences
    ArenaMap<std::uint64_t, ArenaMap<std::string, SequenceEntry>> micFreeSequenceCache;
    ArenaMap<std::uint64_t, ArenaMap<std::string, SequenceEntry>> identitySequenceCache;
    ArenaHashMap<Record, ArenaVector<KeyedNumber>> roomIdentityKeys;
    ArenaHashMap<Record, ArenaVector<KeyedNumber>> roomMicFreeKeys;
    ArenaHashMap<Record, ArenaVector<KeyedNumber>> roomSharedKeys;
    ArenaHashMap<Record, ArenaVector<ShiftCandidate>> numberShiftCandidates;

    // disputes
    ArenaMap<Record, Record> tentativePairs;
    ArenaSet<Record> checkFailedRooms;
    ArenaSet<Record> disputedRooms;
    ArenaHashMap<Record, ArenaSet<Record>> disputeSourcesByRoom;
    ArenaMap<std::pair<const DigitStats*, const DigitStats*>, bool> seriesCompatCache;

    // group searches
    ArenaSet<std::int32_t> roomChannels;
    std::vector<std::int8_t> misplacementMemo;
    std::vector<Words> micWordsBySample;
    std::vector<Words> exactMicWordsBySample;
    ArenaMap<std::uint64_t, ArenaSet<std::string>> keysByArticulation;
    ArenaMap<std::int32_t, DocCounts> micWordHistograms;
    std::unique_ptr<NumberSignatures> digitSignatures;
    ArenaMap<std::uint64_t, ArenaHashMap<Record, std::string>> shapeMemo;
    struct ContestedPair {
        DirectChannelKey key;
        Record room;
    };
    std::vector<ContestedPair> contestedPairs;

    // naming rules
    SpanDictionary labels;
    ArenaHashMap<Record, NameProposal> nameProposals;
    std::vector<InferredRule> inferredRules[2][4];
    std::uint8_t channelNeedsRules[4] = {0, 0, 0, 0};

    // outcomes
    struct Pairing {
        Record direct;
        PairSource source;
    };
    ArenaMap<Record, Pairing> pairingOf;
    ArenaMap<Record, ArenaSet<Record>> extraCandidates;
    ArenaMap<std::tuple<std::int32_t, std::int32_t, std::uint64_t>, std::vector<std::pair<Record, Record>>> rulePairs;
    std::vector<std::pair<Record, Record>> positionExceptions;

    // closing
    ArenaMap<std::tuple<std::int32_t, std::string, std::string>, std::uint64_t> ruleTally;
    std::vector<Record> whyRooms;
    ArenaMap<DirectChannelKey, Record> proposedByDirect;
    ArenaMap<std::tuple<std::uint64_t, std::int32_t, std::uint32_t>, GroupWordIndex> wordIndexCache;
    ArenaHashMap<std::string, std::uint32_t> whyWordIds;  // every comparison word of a direct, numbered
};

}  // namespace kv6::ui::zemedit::logic::roommatch
