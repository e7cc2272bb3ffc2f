/*
 * Checks whether a detection window's searches agree on where its attack starts, and keeps a
 * result for a window that passes. MapSession::takeWindowRecord handles one record at a time: it
 * works out how far back the window may look, gathers the onsets that cached windows of the lane
 * found there, and searches the samples from the window's start and from those onsets. The entry
 * is cached whether or not the searches agree, so what a window sees depends on the records taken
 * before it. An agreed result goes into the lane's block-sorted list, which a settings change
 * clears and a cap over the lanes trims.
 */
#include "analysis/map/session/WindowRefine.h"

#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::map {
namespace {

constexpr std::int64_t kWindowLength = kProfileLength;  // nine blocks
constexpr std::int64_t kSearchFloor = 378;              // the onset search never starts below it
constexpr std::int64_t kSearchEnd = 2240;               // offsets from here on are not searched again
constexpr std::int64_t kMaxBack = 255;                  // the look-back a result can carry

// Window sample offset where block b's window starts (it is the seventh of nine blocks).
std::int64_t windowStart(std::int64_t b) noexcept { return sat::sub(sat::mul(b, kWindowBlock), 1536); }

bool pastFloor(std::int64_t offset) noexcept { return offset > 0 && std::min(offset, kWindowLength) > kSearchFloor; }

// The clamp to 0..2303 makes the result index a real sample and fit the 16-bit first onset.
std::int64_t searchFrom(const float* samples, std::int64_t start, double rate) noexcept
{
    return std::clamp<std::int64_t>(detect::refineOnset(samples, kWindowLength, start, true, rate).index, 0,
                                    kWindowLength - 1);
}

// Value A of a block of the first block table, as the block value ring carried
// it: the onset value's bits low, the peak's bits high.
std::uint64_t blockValueA(const FrameFeature& f) noexcept
{
    return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f.onsetValue)) |
           (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f.peak)) << 32);
}

// first is an offset into the window's samples. Its -1 never reaches the 16-bit result, because
// refined and agreed are both required before it is used.
struct Refinement {
    bool refined = false;
    bool agreed = false;
    std::int64_t first = -1;
};

}  // namespace

float windowRms(const float* x, std::int64_t n, std::int64_t start, std::int64_t length) noexcept
{
    // A start before the buffer is cut to 0, and the mean is taken over the samples actually
    // summed, not over the requested length.
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t to = std::min(sat::add(start, length), n);
    if (x == nullptr || from >= to)
        return 0.0f;
    double sum = 0.0;
    for (std::int64_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    return rms > 0.0 ? static_cast<float>(rms) : 0.0f;
}

std::int64_t rmsLength(std::int32_t analysisRate) noexcept
{
    // At 44,100 Hz the span is 661.5 in 32-bit floats and rounds to 662. The negated comparison
    // also sends zero and negative rates to 1.
    const float span = static_cast<float>(analysisRate) * 0.015f;
    if (!(span >= 1.0f))
        return 1;
    return static_cast<std::int64_t>(span + 0.5f);
}

std::int64_t windowPreRoll(std::int32_t sampleRate, std::int32_t decimation) noexcept
{
    const float rate = static_cast<float>(sampleRate) / static_cast<float>(std::max(1, decimation));
    // The 32-bit product matters because the cast drops the fraction: 44,100 times 0.02f rounds to
    // exactly 882, where a wider product would fall just short and give 881.
    return static_cast<std::int64_t>(rate * 0.02f);
}

std::int64_t lookBackBlock(std::int64_t b, std::int64_t preRoll) noexcept
{
    std::int64_t k = b;
    // t is where the search end of block k - 1 lies in b's window, moved on by the pre-roll. With
    // a pre-roll of 882 it starts at 2866 and falls by 256 a step; ten steps on it is 306, not
    // past 378, so the answer is b - 10.
    std::int64_t t = sat::add(preRoll, 1984);
    for (;;) {
        if (k < 1)
            return std::min<std::int64_t>(b, 0);
        if (t < 1)
            return k;
        t -= kWindowBlock;
        --k;
        if (std::min<std::int64_t>(t + kWindowBlock, kWindowLength) <= kSearchFloor)
            return k + 1;
    }
}

void MapSession::takeWindowRecord(const WindowRecordView& record)
{
    if (windowTracking != 1)
        return;
    if (windowResultsWanted && !windowResultsWanted())
        return;
    if (record.lane >= kLaneCount)
        return;
    const int lane = record.lane;
    WindowCache& cache = windowCaches[static_cast<std::size_t>(lane)];
    // A changed key empties the cache, so onsets found under another key never seed a search here.
    if (cache.key != record.key || cache.valid == 0) {
        cache.key = record.key;
        cache.valid = 1;
        cache.entries.clear();
    }

    const std::int64_t b = record.block;
    WindowEntry entry;
    entry.block = b;
    const std::int32_t decimation = std::max(1, analysisFactor);
    const std::int64_t pre = windowPreRoll(sampleRate, decimation);
    const std::int64_t s0 = windowStart(b);
    const std::int64_t k = lookBackBlock(b, pre);

    Refinement refinement;
    if (record.earliestBlock <= k && record.hasSamples != 0 && record.samples != nullptr) {
        // Starts eight blocks before k, not below block 0. Refined neighbours pull it further back
        // in the loop, so a result's reach also covers what those neighbours relied on.
        std::int64_t m0 = std::max<std::int64_t>(k, 8) - 8;
        std::array<std::int64_t, kWindowOnsets> offsets{};
        std::size_t offsetCount = 0;
        bool blocked = false;
        for (const WindowEntry& e : cache.entries) {
            if (e.block < k || e.block >= b)
                continue;
            if (e.refined == 0) {
                // An unrefined neighbour left no onsets to search from, so if its search end lies
                // past the floor here, this window stays unrefined too. With a pre-roll of 882,
                // block b - 10 gives 882 + 2240 - 2560 = 562, which blocks.
                const std::int64_t o =
                    sat::add(sat::sub(sat::add(sat::mul(e.block, kWindowBlock), pre), sat::mul(b, kWindowBlock)), kSearchEnd);
                if (pastFloor(o)) {
                    blocked = true;
                    break;
                }
                continue;
            }
            m0 = std::min(m0, e.earliestBlock);
            for (std::size_t i = 0; i < std::min<std::size_t>(e.onsetCount, kWindowOnsets) && !blocked; ++i) {
                // Stored onsets are absolute; this turns one into an offset in this window, moved
                // on by the pre-roll. With a pre-roll of 882, an onset up to 503 samples before
                // the window still counts.
                const std::int64_t x = sat::add(sat::sub(e.onsets[i], s0), pre);
                if (!pastFloor(x))
                    continue;
                const std::int64_t offset = std::min(x, kWindowLength);
                const auto end = offsets.begin() + static_cast<std::ptrdiff_t>(offsetCount);
                if (std::find(offsets.begin(), end, offset) != end)
                    continue;
                // Eight offsets plus the search from the start make nine, the size of
                // entry.onsets, so the additions below cannot overrun it.
                if (offsetCount == kWindowOnsets - 1)
                    blocked = true;  // a ninth distinct onset: too busy to agree on one
                else
                    offsets[offsetCount++] = offset;
            }
            if (blocked)
                break;
        }
        if (!blocked && sat::sub(b, m0) <= kMaxBack) {
            // With fullRateRefine at 0 the search is told 44,100 Hz whatever the session's rate
            // is.
            const double rate = fullRateRefine == 0 ? 44100.0 : static_cast<double>(sampleRate / decimation);
            const std::int64_t first = searchFrom(record.samples, 0, rate);
            entry.onsets[0] = sat::add(s0, first);
            entry.onsetCount = 1;
            bool agreed = true;
            for (std::size_t i = 0; i < offsetCount; ++i) {
                if (offsets[i] >= kSearchEnd)
                    continue;
                const std::int64_t y = searchFrom(record.samples, offsets[i], rate);
                // One differing onset spoils the agreement, but the searches go on so that the
                // cache holds the distinct onsets for later windows.
                agreed = agreed && y == first;
                const std::int64_t onset = sat::add(s0, y);
                const auto end = entry.onsets.begin() + entry.onsetCount;
                if (std::find(entry.onsets.begin(), end, onset) == end)
                    entry.onsets[entry.onsetCount++] = onset;
            }
            entry.refined = 1;
            entry.earliestBlock = m0;
            refinement = Refinement{true, agreed, first};
        }
    }

    if (cache.entries.size() >= kWindowCacheEntries)
        cache.entries.erase(cache.entries.begin());
    cache.entries.push_back(entry);

    if (!refinement.refined || !refinement.agreed)
        return;
    // A block before the track's start looks back nowhere.
    const auto back = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sat::sub(b, entry.earliestBlock), 0, kMaxBack));
    WindowResult result;
    result.block = b;
    result.back = back;
    result.lane = record.lane;
    result.firstOnset = static_cast<std::uint16_t>(refinement.first);
    // The window spans blocks b - 6 to b + 2, so the hash runs from the look-back to the window's
    // last block.
    result.hash = windowBlockHash(featureSets[0].features[static_cast<std::size_t>(lane)], sat::sub(b, back),
                                  sat::add(b, 2), blockValueA);
    result.rms = windowRms(record.samples, kWindowLength, refinement.first, rmsLength(sampleRate / decimation));

    if (windowTracking != 1 || (windowResultsWanted && !windowResultsWanted()))
        return;
    const WindowResultKey key{sampleRate, analysisFactor, fullRateRefine};
    // Results of different settings must not mix, so the results and caches of all lanes go,
    // including the entry just pushed. This window's result then starts the new set.
    if (!(key == windowResultKey)) {
        for (auto& list : windowResults)
            list.clear();
        for (WindowCache& c : windowCaches) {
            c.valid = 0;
            c.entries.clear();
        }
        windowResultKey = key;
    }
    std::vector<WindowResult>& list = windowResults[static_cast<std::size_t>(lane)];
    // Keeps the list sorted with one result per block: a repeated block overwrites its earlier
    // result. The trimming below relies on back() being the lane's newest.
    const auto at = std::lower_bound(list.begin(), list.end(), b,
                                     [](const WindowResult& r, std::int64_t block) { return r.block < block; });
    if (at != list.end() && at->block == b)
        *at = result;
    else
        list.insert(at, result);

    std::uint64_t total = 0;
    for (const auto& l : windowResults)
        total += l.size();
    // The result just stored can itself be dropped: at the cap, a block newer than those held is
    // the first to go.
    while (total > windowResultCap) {
        // The newest block goes first; on a tie the lower lane gives up its result.
        std::size_t victim = kLaneCount;
        for (std::size_t l = 0; l < windowResults.size(); ++l)
            if (!windowResults[l].empty() &&
                (victim == kLaneCount || windowResults[l].back().block > windowResults[victim].back().block))
                victim = l;
        if (victim == kLaneCount)
            break;
        windowResults[victim].pop_back();
        --total;
    }
}

}  // namespace kv6::map
