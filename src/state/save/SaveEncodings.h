#pragma once
// The parts of a saved state the processor encodes itself before the state
// writer stores them unchanged: the hit lists with their envelopes (CURV), the
// hit-feature records (HIDN) and the anchor lists (STPT), plus the small
// groups a save derives (reference pitch, similarity references). Pure byte
// work over plain inputs; the caller gathers the inputs from the live session.
#include "state/StateModel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::state {

// One hit of a lane's hit list as the CURV part stores it: four 32-bit fields,
// a 16-bit field and two bytes, 20 bytes in record order.
struct CurveHit {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint16_t e = 0;
    std::uint8_t f = 0, g = 0;
};

// One family of per-lane hit lists; each hit owns 16 envelope samples
// (index hit x 16 + j); a shorter envelope vector reads as 0 past its end.
struct HitListFamily {
    std::array<std::vector<CurveHit>, kLanes> hits;
    std::array<std::vector<std::uint16_t>, kLanes> envelopes;
};

// What the CURV encoding reads. A null family is not used (its lengths count as 0).
struct HitListInput {
    std::array<const HitListFamily*, 2> families{};
    std::uint64_t generation = 0;
    std::int32_t rateValue = 0;
};

inline constexpr std::uint64_t kCurveBudgetBytes = 50331648;  // 48 MiB before compression

// How many hits of each of the twelve lists (family 0 lanes 0-5, then family 1)
// a save keeps, and in which format.
struct CurveBudget {
    std::uint8_t format = 8;  // 8 with envelopes, 0 without
    bool envelopesDropped = false;
    bool capped = false;
    std::array<std::uint64_t, 12> kept{};
};

// Budgets the lists against 48 MiB with saturating arithmetic. Any thread, wait-free.
CurveBudget budgetHitLists(const std::array<std::uint64_t, 12>& lengths) noexcept;

// The envelope byte of a 16-bit sample: round(sqrt(s / 65535) x 255).
// Any thread, wait-free.
std::uint8_t quantiseEnvelope(std::uint16_t sample) noexcept;

// The raw (uncompressed) bytes of one list's first `kept` hits: the records,
// then in format 8 sixteen envelope bytes a hit. Any thread, allocates.
void encodeHitList(Bytes& out, const std::vector<CurveHit>& hits, const std::vector<std::uint16_t>& envelope,
                   std::uint64_t kept, std::uint8_t format);

// The last CURV part a save built and the key it was built for.
struct CurveListCache {
    std::uint64_t generation = ~std::uint64_t{0};
    std::int32_t rateValue = 0;
    std::array<std::uint64_t, 12> lengths{};
    CurveSet part;

    // Generation all ones, rate and lengths 0, an empty part. Any thread, allocates.
    void reset();
    // The next save builds again. Any thread, wait-free; the owner serialises.
    void invalidate() noexcept { generation = ~std::uint64_t{0}; }
};

// Fills cache.part for input, reusing it when the key (generation, rate value,
// twelve lengths) is unchanged; a build without entries leaves an empty part
// (rate 0, as a reader sees it). A build logs event 0x0601 when it made an entry
// or set a flag. Returns true when it built. The caller serialises access to
// the cache. Any thread; locks (the log), allocates.
bool buildCurveSet(CurveListCache& cache, const HitListInput& input);

// One finished hit-feature record of the analysis store.
struct HitFeatureRecord {
    std::uint8_t lane = 0;
    std::uint8_t kind = 0;
    std::uint32_t value = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::array<float, 1726> features{};
};

inline constexpr std::size_t kHitFeatureRecordBytes = 6926;

// HIDN bytes: u32 1, u32 1726, u32 count, then per record lane, kind, value,
// the two positions and the 1,726 values as u32; no records give no bytes.
// Any thread, allocates.
void encodeHitFeatures(Bytes& out, const std::vector<HitFeatureRecord>& records);

// Appends v as an unsigned LEB128 varint. Any thread, allocates.
void putLeb128(Bytes& out, std::uint64_t v);

// Appends the value's low byte and a zero byte. Any thread, allocates.
void putU16Small(Bytes& out, std::uint32_t value);

// FNV-1a over whole 32-bit values: the first then the second field (a, b) of
// each hit with index first..last (0 past the end); first > last hashes to the
// basis 0x811c9dc5. Any thread, wait-free.
std::uint32_t anchorHash(const std::vector<CurveHit>& hits, std::int64_t first, std::int64_t last) noexcept;

struct AnchorRecord {
    std::int64_t position = 0;  // a hit index
    std::uint32_t value = 0;
    std::uint32_t check = 0;
    std::uint16_t word = 0;
    std::uint8_t window = 0;
    std::uint8_t lane = 0;
};

struct AnchorInput {
    std::uint32_t headerWord = 0;
    std::uint8_t headerByte = 0;
    std::uint8_t headerByte2 = 0;
    std::array<std::vector<AnchorRecord>, kLanes> lists;
    const HitListFamily* hits = nullptr;  // family 0: the hits the checks cover
};

// STPT bytes of the anchors whose lane is 0..5 and whose check still matches
// the hits around them; no such anchor gives no bytes. Any thread, allocates.
void encodeAnchorLists(Bytes& out, const AnchorInput& input);

// The reference-pitch group: present for a finite pitch within 68..320 Hz.
// Any thread, wait-free.
KitPitch kitPitchFor(float pitchHz);

// A lane's similarity selection joined with the stored profile it names.
struct SimilarityProfile {
    std::uint8_t valid = 0;  // the selection's flag
    std::int64_t hitId = 0;
    std::int32_t selectionValue = 0;
    float selectionLevel = 0.0f;
    std::uint8_t lane = 0;
    std::int32_t kind = 0;
    std::int32_t rate = 0;
    std::int32_t profileKind = 0;
    std::vector<float> values;
};

// What the session keeps for the similarity references.
struct SimilaritySelection {
    std::uint8_t flag = 0;
    std::int64_t hitId = 0;
    std::int32_t value = 0;
    float level = 0.0f;
};
struct StoredSimilarityProfile {
    std::uint8_t lane = 0;
    std::int64_t hitId = 0;
    std::int32_t kind = 0;
    std::int32_t rate = 0;
    std::int32_t profileKind = 0;
    std::vector<float> values;
};
struct SimilaritySource {
    std::array<std::array<SimilaritySelection, 2>, kLanes> selections{};  // [lane][kind]
    std::vector<StoredSimilarityProfile> stored;
};

// At most six profiles, one per lane in lane order: a lane whose selection of
// this kind has flag 1 and a stored profile (searched from the end) with the
// same lane, hit id and kind. Any thread, allocates.
void collectSelectedProfiles(std::vector<SimilarityProfile>& out, const SimilaritySource& source, int kind);

// group = the references of the valid profiles of this kind that pass the
// entry test; extension 0, tail empty. Any thread, allocates.
void buildSimilarityEntries(SimilarRefSet& group, const SimilarityProfile* profiles, std::size_t count, int kind);

}  // namespace kv6::state
