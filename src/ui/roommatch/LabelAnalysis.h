#pragma once
// Operations of the per-channel label analysis: a name with one short run of
// tokens (a span) cut out becomes a key; a direct and a room name that share
// such a key differ only by their two spans, which may be their mic labels.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// A name's token texts joined by 0x1F, in two forms: 0 as written ("x" prefix),
// 1 with all-digit tokens without leading zeros ("v" prefix).
struct NameKeys {
    std::string prefix[2];
    std::string joined[2];
    std::vector<std::size_t> starts[2];  // token starts, then joined length + 1
    std::size_t tokenCount = 0;
};

NameKeys buildNameKeys(std::uint64_t bandId, const TokenList& tokens);

// The key of the name with tokens first .. last-1 removed.
std::string keyWithoutSpan(const NameKeys& keys, std::size_t first, std::size_t last, int form);

// Open-addressing index from a 64-bit hash to positions in a caller's list;
// equal hashes are told apart by the caller's own comparison. A slot keeps
// 32 bits of the hash beside the position: half the bytes of the whole hash,
// so that the large key tables miss the cache less; a tag that two hashes
// share only costs one more comparison.
class HashIndex {
public:
    static constexpr std::uint32_t npos = 0xffffffffu;

    template <typename Same>
    std::uint32_t find(std::uint64_t hash, Same same) const
    {
        if (slots_.empty())
            return npos;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
            const auto& slot = slots_[i];
            if (slot.position == npos)
                return npos;
            if (slot.tag == tag && same(slot.position))
                return slot.position;
        }
    }
    // The position of an equal entry, or npos after taking `position` for the
    // hash: one walk of the probe sequence for both.
    template <typename Same>
    std::uint32_t findOrInsert(std::uint64_t hash, Same same, std::uint32_t position)
    {
        if (2 * (size_ + 1) > slots_.size())
            grow(slots_.empty() ? 16 : 2 * slots_.size());
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
            auto& slot = slots_[i];
            if (slot.position == npos) {
                slot = Slot{tag, position};
                ++size_;
                return npos;
            }
            if (slot.tag == tag && same(slot.position))
                return slot.position;
        }
    }
    void insert(std::uint64_t hash, std::uint32_t position);
    void reserve(std::size_t count);
    void clear();  // keeps the table's capacity

private:
    struct Slot {
        std::uint32_t tag = 0;  // also places the slot: tables stay far below 2^32 slots
        std::uint32_t position = npos;
    };
    // Every bit of the hash reaches the tag.
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> 32); }
    void grow(std::size_t capacity);
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// Numbers every distinct token list once per run; keeps the smallest text
// each span had in a direct name and in a room name.
struct SpanDictionary {
    std::vector<Words> tokens;
    std::vector<std::string> directText;
    std::vector<std::string> roomText;

    std::uint32_t intern(Words span);
    // The same for the texts of tokens[first, last), copied only when new;
    // `hash` is the run's chained hash (as-written form) when the caller has it.
    std::uint32_t intern(const TokenList& list, std::size_t first, std::size_t last, const std::uint64_t* hash = nullptr);
    static std::uint64_t hashOf(const Words& span);

private:
    std::uint32_t add(std::uint64_t hash, Words span);
    HashIndex index_;  // span hash -> number
};

struct SpanKey {
    std::uint32_t sample = 0;
    std::uint32_t span = 0;
    bool severalSamples = false;  // another sample produced the key
    bool severalSpans = false;    // the same sample produced it with another span
};

// The key map of one side: every key text a name gives with one span cut out.
// A key is held as the name's tokens and the window, not as text, so that a
// name of n tokens costs O(n) bytes per key whatever its length; two keys are
// equal when their texts would be.
class SpanKeyMap {
public:
    struct Entry {
        SpanKey value;
        const TokenList* tokens = nullptr;
        // The tokens as written in the entry's form, numbered by one table for
        // both maps compared (equal numbers for equal texts); null to compare texts.
        const std::uint32_t* ids = nullptr;
        std::uint64_t band = 0;
        std::uint64_t hash = 0;
        std::uint32_t first = 0;  // the window cut out: tokens [first, last)
        std::uint32_t last = 0;
        std::uint8_t form = 0;
    };

    // Chained hashes of one name's tokens in one form, so that the hash of
    // every key of the name costs O(1).
    struct TokenHashes {
        std::vector<std::uint64_t> prefix;  // prefix[k]: the first k tokens
        std::vector<std::uint64_t> power;   // power[k]: the base to the k-th
        TokenHashes() = default;
        TokenHashes(const TokenList& tokens, int form);
        void assign(const TokenList& tokens, int form);  // keeps the capacity
    };

    // The entry of the key, added (and `inserted` set) when the map does not hold it yet.
    Entry& insert(const TokenList& tokens, std::uint64_t band, std::uint32_t first, std::uint32_t last, int form,
                  bool& inserted, const TokenHashes* hashes = nullptr, const std::uint32_t* ids = nullptr);
    // This map's entry whose key text equals that of another map's entry.
    const Entry* findSame(const Entry& other) const;

    void reserve(std::size_t keys)
    {
        entries_.reserve(keys);
        index_.reserve(keys);
    }
    // Empties the map and keeps its capacity, for the next side or pass.
    void clear()
    {
        entries_.clear();
        index_.clear();
    }
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Lookups by key text, as keyWithoutSpan writes it.
    std::size_t count(std::string_view keyText) const;
    const SpanKey& at(std::string_view keyText) const;
    static std::string text(const Entry& entry);

private:
    static std::uint64_t hashOf(const Entry& entry, const TokenHashes& hashes);
    static bool sameKey(const Entry& a, const Entry& b);

    std::vector<Entry> entries_;
    HashIndex index_;
};

struct SpanKeyContext {
    const TokenList& tokens;
    SpanDictionary& dictionary;
    std::string_view name;  // the sample's name as written
    std::uint32_t sample;
    SpanKeyMap& keys;
    std::uint64_t band;
    const SpanKeyMap::TokenHashes* hashes[2] = {nullptr, nullptr};  // per form; made on demand when absent
    const std::uint32_t* ids[2] = {nullptr, nullptr};               // per form; see SpanKeyMap::Entry::ids
};

// Numbers for the tokens of every name, one list per key form, equal numbers
// for equal key texts: what SpanKeyMap compares when both entries have them.
class SpanTokenIds {
public:
    void build(const std::vector<TokenList>& tokens);
    const std::uint32_t* of(std::uint32_t record, int form) const
    {
        return ids_.data() + start_[record] + (form == 0 ? 0 : (start_[record + 1] - start_[record]) / 2);
    }

private:
    std::vector<std::uint32_t> ids_;
    std::vector<std::size_t> start_;
};

void addDirectSpanKey(SpanKeyContext& ctx, std::size_t first, std::size_t last);
void addRoomSpanKey(SpanKeyContext& ctx, std::size_t first, std::size_t last);

// A naming rule of one room channel: the direct names carry one span where
// the room names carry the other.
struct InferredRule {
    std::uint32_t directLabel = 0;
    std::uint32_t roomLabel = 0;
    std::uint64_t support = 0;
    std::uint8_t hitWords = 0;  // both labels reduce to articulation words
    std::uint8_t disabled = 0;  // it contradicted a pair made by name
    ArenaSet<std::uint64_t> articulations;
};

// Stronger rules first: more support, fewer tokens, then the spans' tokens.
bool ruleBefore(const SpanDictionary& dictionary, const InferredRule& a, const InferredRule& b);

// Whether a span occurs (as consecutive tokens, in order) in nearly all names
// of one side of one band: at least 3 names and four fifths of them.
struct CommonSpanCache {
    const SpanDictionary& dictionary;
    const ArenaMap<std::uint64_t, std::vector<std::uint32_t>>& directsByBand;
    const ArenaMap<std::uint64_t, std::vector<std::uint32_t>>& roomsByBand;
    const std::vector<TokenList>& tokens;
    ArenaMap<std::tuple<std::uint8_t, std::uint64_t, std::uint32_t>, bool> answers{};
};
inline constexpr std::uint8_t kDirectSide = 1;
inline constexpr std::uint8_t kRoomSide = 0;
bool isCommonSpan(CommonSpanCache& cache, std::uint8_t side, std::uint64_t bandId, std::uint32_t span);

// Can the token list be a mic label?
bool isLabelSpan(const Words& span);

// The list without the tokens of its mic label (mic words, numbered mic words,
// and numbers or single letters right after a mic word).
Words stripMicTokens(const Words& span);

// 0 equal, 1 same tokens in another order, 2 a contains b, 3 they share a
// token, 4 nothing in common.
int compareTokenLists(const Words& a, const Words& b);

}  // namespace kv6::ui::zemedit::logic::roommatch
