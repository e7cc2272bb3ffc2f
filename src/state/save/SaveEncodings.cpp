/*
 * Turns hit lists, features, anchors and similarity profiles into the form a save stores. Hit
 * lists pass through buildCurveSet, which fits twelve lists into one byte budget, encodes and
 * compresses those that keep hits, and leaves the result in the caller's cache for the next call.
 * The feature and anchor encoders fill a byte buffer and leave it empty when there is nothing to
 * store. For similarity, collectSelectedProfiles joins selections with stored profiles, and
 * buildSimilarityEntries filters such profiles into entries.
 */
#include "state/save/SaveEncodings.h"

#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"
#include "state/StateChunks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::state {
namespace {

constexpr std::uint16_t kCurveBuiltEvent = 0x0601;

// Overflow yields the largest value instead of wrapping, so a huge hit total cannot appear to fit
// the budget.
std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) noexcept
{
    if (a != 0 && b > ~std::uint64_t{0} / a)
        return ~std::uint64_t{0};
    return a * b;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept
{
    return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

// zlib stream (15-bit window, default level) of the raw list bytes.
Bytes compress(const Bytes& raw)
{
    juce::MemoryOutputStream sink;
    {
        // The compressor can hold back output, so it is flushed and destroyed before the sink's
        // bytes are read.
        juce::GZIPCompressorOutputStream zip(sink, -1, 0);
        zip.write(raw.data(), raw.size());
        zip.flush();
    }
    const auto* p = static_cast<const std::uint8_t*>(sink.getData());
    return Bytes(p, p + sink.getDataSize());
}

}  // namespace

// Tries three sizes in turn: 36 bytes a hit with envelopes, 20 without, then 20 with hits cut off.
// For 30 hits that means 1080 bytes, then 600. The budget counts bytes before compression, and
// dropping envelopes affects all lists alike.
CurveBudget budgetHitLists(const std::array<std::uint64_t, 12>& lengths) noexcept
{
    CurveBudget b;
    std::uint64_t total = 0;
    for (std::uint64_t n : lengths)
        total = saturatingAdd(total, n);
    b.kept = lengths;
    if (saturatingMul(total, 36) <= kCurveBudgetBytes)
        return b;
    b.format = 0;
    b.envelopesDropped = true;
    if (saturatingMul(total, 20) <= kCurveBudgetBytes)
        return b;
    b.capped = true;
    std::uint64_t left = kCurveBudgetBytes;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Lists are served in index order, so early ones can use up the budget. With 100 bytes
        // left, a list of 7 hits keeps 5 and the lists after it keep none.
        b.kept[i] = std::min(lengths[i], left / 20);
        left -= b.kept[i] * 20;
    }
    return b;
}

// The square root gives quiet samples more of the 256 steps: 655 becomes 25, where linear scaling
// would give 3.
std::uint8_t quantiseEnvelope(std::uint16_t sample) noexcept
{
    const double v = std::nearbyint(std::sqrt(static_cast<double>(sample) / 65535.0) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Writes all 20-byte hit records first, then, for format 8, a block of 16 envelope bytes per hit.
// Three hits take 60 + 48 = 108 bytes. An envelope that is too short is filled up with zeros, so
// the size depends only on the hit count and format.
void encodeHitList(Bytes& out, const std::vector<CurveHit>& hits, const std::vector<std::uint16_t>& envelope,
                   std::uint64_t kept, std::uint8_t format)
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kept, hits.size()));
    out.clear();
    out.reserve(n * (format == 8 ? 36 : 20));
    for (std::size_t i = 0; i < n; ++i) {
        const CurveHit& h = hits[i];
        putU32le(out, h.a);
        putU32le(out, h.b);
        putU32le(out, h.c);
        putU32le(out, h.d);
        putU16le(out, h.e);
        putU8(out, h.f);
        putU8(out, h.g);
    }
    if (format != 8)
        return;
    for (std::size_t i = 0; i < n * 16; ++i)
        putU8(out, i < envelope.size() ? quantiseEnvelope(envelope[i]) : std::uint8_t{0});
}

void CurveListCache::reset()
{
    // With generation 0 here, an empty first input of generation 0 and rate 0 would match the
    // reset cache and count as already built.
    generation = ~std::uint64_t{0};
    rateValue = 0;
    lengths = {};
    part = CurveSet{};
}

bool buildCurveSet(CurveListCache& cache, const HitListInput& input)
{
    std::array<std::uint64_t, 12> lengths{};
    for (std::size_t f = 0; f < 2; ++f)
        if (const HitListFamily* family = input.families[f])
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                lengths[f * kLanes + lane] = family->hits[lane].size();
    // The hits themselves are not compared, so an edit that keeps every length must come with a
    // new generation or the old part stays in use.
    if (cache.generation == input.generation && cache.rateValue == input.rateValue && cache.lengths == lengths)
        return false;

    const double started = juce::Time::getMillisecondCounterHiRes();
    const CurveBudget budget = budgetHitLists(lengths);
    CurveSet part;
    part.curveRate = static_cast<std::uint32_t>(std::max(input.rateValue, 0));
    std::uint64_t packedTotal = 0;
    std::uint64_t rawTotal = 0;
    Bytes raw;
    for (std::size_t i = 0; i < 12; ++i) {
        // A missing family has left its lengths at zero, so this check also keeps its null pointer
        // from being dereferenced below.
        if (budget.kept[i] == 0)
            continue;
        const HitListFamily& family = *input.families[i / kLanes];
        encodeHitList(raw, family.hits[i % kLanes], family.envelopes[i % kLanes], budget.kept[i], budget.format);
        CurveEntry e;
        e.mode = static_cast<std::uint8_t>(i / kLanes);
        e.lane = static_cast<std::uint8_t>(i % kLanes);
        e.pointCount = budget.kept[i];
        e.format = budget.format;
        e.packed = 1;
        e.rawSize = static_cast<std::uint32_t>(raw.size());
        e.data = compress(raw);
        rawTotal += raw.size();
        packedTotal += e.data.size();
        part.entries.push_back(std::move(e));
    }

    // A part without entries never travels (the writer leaves CURV out), so it
    // keeps no rate either: what a save holds is what a reader gets back.
    if (part.entries.empty())
        part = CurveSet{};
    cache.generation = input.generation;
    cache.rateValue = input.rateValue;
    cache.lengths = lengths;
    cache.part = std::move(part);

    if (!cache.part.entries.empty() || budget.envelopesDropped || budget.capped) {
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(packedTotal))
            .add(static_cast<std::int64_t>(rawTotal))
            .addReal(juce::Time::getMillisecondCounterHiRes() - started)
            .add(static_cast<std::int64_t>(cache.part.entries.size()))
            .add(input.rateValue)
            .add(static_cast<std::int64_t>(input.generation))
            .add(budget.envelopesDropped ? 1 : 0)
            .add(budget.capped ? 1 : 0);
        diag::dlog(kCurveBuiltEvent, v);
    }
    return true;
}

// Layout is a 12-byte header of version, floats per record and record count, then 22 fixed bytes
// and the floats for each record. The header states 1726 once for all records, so every record
// must hold that many floats.
void encodeHitFeatures(Bytes& out, const std::vector<HitFeatureRecord>& records)
{
    out.clear();
    if (records.empty())
        return;
    out.reserve(12 + records.size() * kHitFeatureRecordBytes);
    putU32le(out, 1);
    putU32le(out, 1726);
    putU32le(out, static_cast<std::uint32_t>(records.size()));
    for (const HitFeatureRecord& r : records) {
        putU8(out, r.lane);
        putU8(out, r.kind);
        putU32le(out, r.value);
        putU64le(out, r.first);
        putU64le(out, r.second);
        for (float f : r.features)
            putF32le(out, f);
    }
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. The loop tests at its end, so zero still takes one byte.
void putLeb128(Bytes& out, std::uint64_t v)
{
    do {
        std::uint8_t byte = static_cast<std::uint8_t>(v & 0x7f);
        v >>= 7;
        if (v != 0)
            byte |= 0x80;
        out.push_back(byte);
    } while (v != 0);
}

// Only the low byte is kept, so the value must not exceed 255.
void putU16Small(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(0);
}

// Both ends are included, and a position outside the list is mixed in as two zeros instead of
// being skipped. With 5 hits, the range 3 to 5 hashes hits 3 and 4 and then zeros, so appending a
// nonzero hit at 5 changes the input.
std::uint32_t anchorHash(const std::vector<CurveHit>& hits, std::int64_t first, std::int64_t last) noexcept
{
    std::uint32_t hash = rt::kFnv1a32Basis;
    const auto mix = [&hash](std::uint32_t v) { hash = rt::fnv1a32Mix(hash, v); };
    for (std::int64_t i = first; i <= last; ++i) {
        const bool inside = i >= 0 && static_cast<std::uint64_t>(i) < hits.size();
        mix(inside ? hits[static_cast<std::size_t>(i)].a : 0u);
        mix(inside ? hits[static_cast<std::size_t>(i)].b : 0u);
    }
    return hash;
}

void encodeAnchorLists(Bytes& out, const AnchorInput& input)
{
    out.clear();
    static const std::vector<CurveHit> none;
    std::array<std::vector<const AnchorRecord*>, kLanes> kept;
    int lanes = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::vector<CurveHit>& hits = input.hits != nullptr ? input.hits->hits[lane] : none;
        for (const AnchorRecord& a : input.lists[lane]) {
            if (a.lane > 5 || a.position < 0)
                continue;
            const std::int64_t from = std::max<std::int64_t>(0, a.position - a.window);
            // An anchor is stored only while the hits around it still give its recorded hash.
            // Position 10 with window 4 covers hits 6 to 12; position 2 with the same window
            // starts at 0. Anchors are filtered before anything is written because the counts
            // precede them.
            if (a.check == anchorHash(hits, from, a.position + 2))
                kept[lane].push_back(&a);
        }
        lanes += kept[lane].empty() ? 0 : 1;
    }
    if (lanes == 0)
        return;
    putU16Small(out, 1);
    putU16Small(out, 0);
    putU32le(out, input.headerWord);
    putU8(out, input.headerByte);
    putU8(out, input.headerByte2);
    putU8(out, static_cast<std::uint8_t>(lanes));
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (kept[lane].empty())
            continue;
        putU8(out, static_cast<std::uint8_t>(lane));
        putU32le(out, static_cast<std::uint32_t>(kept[lane].size()));
        std::uint64_t previous = 0;
        for (const AnchorRecord* a : kept[lane]) {
            // Positions go out as unsigned differences, so each list must be in ascending order:
            // 10 and 300 are written as 10 and 290. The first one in each lane counts from zero.
            putLeb128(out, static_cast<std::uint64_t>(a->position) - previous);
            previous = static_cast<std::uint64_t>(a->position);
            putU16le(out, a->word);
            putU32le(out, a->value);
            putU32le(out, a->check);
            putU8(out, a->window);
        }
    }
}

KitPitch kitPitchFor(float pitchHz)
{
    KitPitch k;
    // Both limits are inclusive; a pitch outside them, or one that is not finite, is stored as
    // absent with 0 Hz.
    k.present = std::isfinite(pitchHz) && pitchHz >= 68.0f && pitchHz <= 320.0f ? 1 : 0;
    k.pitchHz = k.present != 0 ? pitchHz : 0.0f;
    return k;
}

void collectSelectedProfiles(std::vector<SimilarityProfile>& out, const SimilaritySource& source, int kind)
{
    out.clear();
    if (kind < 0 || kind > 1)
        return;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const SimilaritySelection& s = source.selections[lane][static_cast<std::size_t>(kind)];
        if (s.flag != 1)
            continue;
        // The search runs from the back, so of several stored profiles for the same lane, hit and
        // kind the one added last wins. A selection without a stored profile is left out.
        const auto found = std::find_if(source.stored.rbegin(), source.stored.rend(), [&](const StoredSimilarityProfile& p) {
            return p.lane == lane && p.hitId == s.hitId && p.kind == kind;
        });
        if (found == source.stored.rend())
            continue;
        SimilarityProfile p;
        p.valid = s.flag;
        p.hitId = s.hitId;
        p.selectionValue = s.value;
        p.selectionLevel = s.level;
        p.lane = found->lane;
        p.kind = found->kind;
        p.rate = found->rate;
        p.profileKind = found->profileKind;
        p.values = found->values;
        out.push_back(std::move(p));
    }
}

void buildSimilarityEntries(SimilarRefSet& group, const SimilarityProfile* profiles, std::size_t count, int kind)
{
    group = SimilarRefSet{};
    for (std::size_t i = 0; i < count; ++i) {
        const SimilarityProfile& p = profiles[i];
        if (p.valid != 1 || p.kind != kind)
            continue;
        SimilarRef r;
        r.lane = p.lane;
        r.hitId = p.hitId;
        r.selectionValue = p.selectionValue;
        r.selectionLevel = p.selectionLevel;
        r.profileRate = p.rate;
        // The stored field is one byte, so kinds that do not fit become 255: -1 and 300 both do,
        // while 12 stays 12.
        r.profileKind = p.profileKind < 0 || p.profileKind > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(p.profileKind);
        r.profile = p.values;
        if (similarRefValid(r))
            group.refs.push_back(std::move(r));
    }
}

}  // namespace kv6::state
