/*
 * Appends lane values, scope samples and master values to fixed rings whose 64-bit counts keep
 * growing, so an item's slot is its index modulo the ring length. Calls from the drain pass
 * through lane(), which clamps the index, to a ring or a tap. The lanes live in one large block
 * that a dying feed leaves in a single spare slot, under a mutex, and the next feed resets and
 * reuses. clear() empties the block in place instead and raises the tap generations.
 */
#include "ui/mix/MixVizFeed.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

namespace kv6::ui::mix {

// changeIndex takes the count before it rises, so it is the index of the changed value itself. An
// empty ring counts as holding 0: pushing 0, 0.5, 0.5 into one leaves changeIndex 1 and count 3.
void ValueRing::push(float x) noexcept
{
    const float prev = newest();
    x = std::isnan(x) ? x : std::max(x, 0.0f);
    // Compared after the clamp, so -3 following 0 is no change, while each NaN notes one, even
    // after another NaN.
    if (x != prev || std::isnan(x) || std::isnan(prev)) {
        changeIndex = count;
        changed = true;
    }
    data[static_cast<std::size_t>(count % kValueRingLength)] = x;
    ++count;
}

// Cuts the block where the ring wraps, so the inner loop indexes without a modulo: with count 8190
// and n 5, the first run fills slots 8190 and 8191, the second 0 to 2. count stays put until the
// end, as the slots are worked out from count + done.
void ValueRing::pushStrided(const float* in, std::size_t stride, std::size_t n) noexcept
{
    float prev = newest();
    std::uint64_t last = 0;  // 1 + the index in the block of the newest change, 0 for none
    std::size_t done = 0;
    while (done < n) {
        const auto slot = static_cast<std::size_t>((count + done) % kValueRingLength);
        const std::size_t run = std::min(n - done, static_cast<std::size_t>(kValueRingLength) - slot);
        float* out = data.data() + slot;
        const float* from = in + done * stride;
        for (std::size_t i = 0; i < run; ++i) {
            float x = from[i * stride];
            x = std::isnan(x) ? x : std::max(x, 0.0f);
            // != is true for a NaN on either side, as push notes it
            if (!(x == prev))
                last = done + i + 1;
            out[i] = x;
            prev = x;
        }
        done += run;
    }
    // With count 100 and the newest change at block index 3, last is 4 and changeIndex becomes
    // 103; a block without a change leaves the older mark.
    if (last != 0) {
        changeIndex = count + last - 1;
        changed = true;
    }
    count += n;
}

float ValueRing::newest() const noexcept
{
    return count == 0 ? 0.0f : data[static_cast<std::size_t>((count - 1) % kValueRingLength)];
}

void ScopeTap::push(const float* in, std::size_t n) noexcept
{
    const std::size_t keep = std::min<std::size_t>(n, kTapLength);
    const float* from = in + (n - keep);
    // Starts where the first kept sample would have landed had the skipped ones been written, so
    // index modulo length still finds it. For n 10000, 1808 samples are skipped and count still
    // grows by 10000.
    std::uint64_t at = count + (n - keep);
    std::size_t done = 0;
    while (done < keep) {
        const auto slot = static_cast<std::size_t>(at % kTapLength);
        const std::size_t run = std::min(keep - done, static_cast<std::size_t>(kTapLength) - slot);
        std::copy_n(from + done, run, samples.begin() + static_cast<std::ptrdiff_t>(slot));
        done += run;
        at += run;
    }
    count += n;
    dirty = true;
}

void LaneScopeSink::pushValueRowsA(int lane, const float* r, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, r += 6)
        pushValuesA(lane, r[0], r[1], r[2], r[3], r[4], r[5]);
}

void LaneScopeSink::pushValueRowsB(int lane, const float* r, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, r += 6)
        pushValuesB(lane, r[0], r[1], r[2], r[3], r[4], r[5]);
}

void LaneScopeSink::pushMasterBlock(const float* values, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        pushMaster(values[i]);
}

namespace {

// The Hann window every tap starts with, computed once per process (each feed copies it).
const std::array<float, kTapWindow>& hannWindow()
{
    static const std::array<float, kTapWindow> window = [] {
        std::array<float, kTapWindow> w{};
        // Dividing by kTapWindow - 1 makes the window symmetric, with 0 at both i = 0 and i =
        // 4095.
        for (int i = 0; i < kTapWindow; ++i)
            w[static_cast<std::size_t>(i)] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(kTapWindow - 1)));
        return w;
    }();
    return window;
}

// A ring's pushes fill slots 0, 1, 2, ... (mod N) from an empty ring, so the slots below
// its count are all that can differ from zero: a reset spares the 2 MB of rings that
// nothing was pushed into.
static_assert(sizeof(ValueRing) == sizeof(ValueRing::data) + 2 * sizeof(std::uint64_t) + alignof(std::uint64_t),
              "empty() resets every field of a ring");

void empty(ValueRing& ring) noexcept
{
    const auto written = std::min<std::uint64_t>(ring.count, kValueRingLength);
    std::fill_n(ring.data.begin(), static_cast<std::size_t>(written), 0.0f);
    ring.count = 0;
    ring.changeIndex = 0;
    ring.changed = false;
}

static_assert(sizeof(ScopeTap) == 2 * sizeof(std::array<float, kTapLength>) + sizeof(std::array<float, kTapWindow>) +
                                      sizeof(std::array<float, kSpectrumBins>) + 2 * sizeof(std::uint64_t) +
                                      sizeof(double) + 2 * sizeof(int),
              "renew() sets every field of a tap");

// A tap as a new feed has it.
void renew(ScopeTap& tap) noexcept
{
    tap.samples.fill(0.0f);
    tap.count = 0;
    // Back to 0, as for a fresh tap, where clear() counts up.
    tap.generation = 0;
    tap.window = hannWindow();
    tap.work.fill(0.0f);
    tap.spectrumDb.fill(kSpectrumFloorDb);
    tap.sampleRate = 44100.0;
    tap.dirty = true;
    tap.analysedTick = -1;
}

// The six lanes (3.4 MB) of the last feed to go, kept for the next one: every editor
// opens a mixer page, and mapping, zeroing and unmapping that block each time was a
// tenth of an editor's open and close. Kept for the process (reachable, never freed).
std::mutex& spareLock()
{
    static std::mutex lock;
    return lock;
}
LaneScope* spareLanes = nullptr;  // under spareLock()

std::unique_ptr<LaneScope[]> takeLanes()
{
    std::unique_ptr<LaneScope[]> lanes;
    {
        // The lock covers just the pointer swap; the slow reset below runs outside it. The
        // exchange leaves null behind, so two live feeds can't get the same block.
        const std::lock_guard<std::mutex> guard(spareLock());
        lanes.reset(std::exchange(spareLanes, nullptr));
    }
    if (lanes == nullptr) {
        lanes.reset(new LaneScope[kMixLanes]());
        for (int k = 0; k < kMixLanes; ++k)
            for (ScopeTap* tap : {&lanes[k].tapA, &lanes[k].tapB}) {
                // The member initialisers leave these two arrays at zero, which a new feed must
                // not have.
                tap->window = hannWindow();
                tap->spectrumDb.fill(kSpectrumFloorDb);
            }
        return lanes;
    }
    for (int k = 0; k < kMixLanes; ++k) {
        for (auto& ring : lanes[k].rings)
            empty(ring);
        renew(lanes[k].tapA);
        renew(lanes[k].tapB);
    }
    return lanes;
}

}  // namespace

MixVizFeed::MixVizFeed() : lanes(takeLanes()) {}

MixVizFeed::~MixVizFeed()
{
    // When a spare is already kept, lanes still owns its block and frees it after this body, once
    // the guard has let go.
    const std::lock_guard<std::mutex> guard(spareLock());
    if (spareLanes == nullptr)
        spareLanes = lanes.release();
}

LaneScope& MixVizFeed::lane(int index) noexcept { return lanes[static_cast<std::size_t>(clampLane(index))]; }
const LaneScope& MixVizFeed::lane(int index) const noexcept
{
    return lanes[static_cast<std::size_t>(clampLane(index))];
}

// This choice of rings must match kColumnsA, or single values and rows of the same lane would land
// in different series.
void MixVizFeed::pushValuesA(int l, float v1, float v2, float v3, float v4, float v5, float v6)
{
    auto& r = lane(l).rings;
    r[0].push(v1), r[1].push(v2), r[2].push(v3), r[6].push(v4), r[7].push(v5), r[8].push(v6);
}

void MixVizFeed::pushValuesB(int l, float v1, float v2, float v3, float v4, float v5, float v6)
{
    auto& r = lane(l).rings;
    r[3].push(v1), r[4].push(v2), r[5].push(v3), r[9].push(v4), r[10].push(v5), r[11].push(v6);
}

namespace {

// Six rings take one column of the rows each.
void pushRows(std::array<ValueRing, 12>& rings, const int (&columns)[6], const float* rows, std::size_t n) noexcept
{
    // Column f starts at rows + f and steps by 6: for A, f = 3 sends rows[3], rows[9] and so on to
    // ring 6.
    for (int f = 0; f < 6; ++f)
        rings[static_cast<std::size_t>(columns[f])].pushStrided(rows + f, 6, n);
}

constexpr int kColumnsA[6] = {0, 1, 2, 6, 7, 8};
constexpr int kColumnsB[6] = {3, 4, 5, 9, 10, 11};

}  // namespace

void MixVizFeed::pushValueRowsA(int l, const float* rows, std::size_t n) { pushRows(lane(l).rings, kColumnsA, rows, n); }
void MixVizFeed::pushValueRowsB(int l, const float* rows, std::size_t n) { pushRows(lane(l).rings, kColumnsB, rows, n); }

void MixVizFeed::pushMasterBlock(const float* values, std::size_t n) { master.pushStrided(values, 1, n); }

void MixVizFeed::pushScopeA(int l, const float* s, std::size_t n) { lane(l).tapA.push(s, n); }
void MixVizFeed::pushScopeB(int l, const float* s, std::size_t n) { lane(l).tapB.push(s, n); }
void MixVizFeed::pushMaster(float value) { master.push(value); }

void MixVizFeed::clear() noexcept
{
    for (auto& h : levelHistory)
        h.fill(0.0f);
    masterLevel = 0.0f;
    for (int k = 0; k < kMixLanes; ++k) {
        for (auto& ring : lanes[k].rings)
            empty(ring);
        for (ScopeTap* tap : {&lanes[k].tapA, &lanes[k].tapB}) {
            tap->samples.fill(0.0f);
            tap->count = 0;
            tap->spectrumDb.fill(kSpectrumFloorDb);
            tap->dirty = true;
            tap->analysedTick = -1;
            // Raised, not zeroed: count restarts at 0 and can grow back to an earlier value, so
            // the generation is what shows that the samples in between were dropped.
            ++tap->generation;
        }
    }
    empty(master);
}

}  // namespace kv6::ui::mix
