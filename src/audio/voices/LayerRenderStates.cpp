#include "audio/voices/LayerRenderStates.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::voices {

RenderLengths renderLengths(float rate) noexcept
{
    const double r = rate;
    RenderLengths l;
    l.len20ms = static_cast<std::int32_t>(0.02 * r);
    l.len5ms = std::max(8, static_cast<std::int32_t>(0.005 * r + 0.5));
    l.len07ms = std::max(8, static_cast<std::int32_t>(0.0007 * r + 0.5));
    return l;
}

std::int32_t analysisWindowLength(float rate, bool decimate) noexcept
{
    if (!decimate || !(rate > 50000.0f))
        return kAnalysisWindow;
    if (rate / 2.0f <= 50000.0f)
        return 4608;
    if (rate / 4.0f <= 50000.0f)
        return 9216;
    return 18432;
}

CorrelationSize correlationSize(float rate, float longSeconds, float shortSeconds) noexcept
{
    CorrelationSize c;
    c.longWindow = std::max(256, static_cast<std::int32_t>(longSeconds * rate));
    c.shortWindow = std::max(64, static_cast<std::int32_t>(shortSeconds * rate));
    c.quarter = ((c.longWindow + 1) / 2 + 1) / 2;
    c.u = 16;
    while (8 * c.u < c.quarter)
        c.u *= 2;
    c.v = (c.quarter + c.u - 1) / c.u;
    if (c.v == 7)
        c.v = 8;
    c.fftSize = 4 * c.u * c.v;
    return c;
}

float smoothingCoefficient(float rate) noexcept
{
    const auto d = static_cast<std::int32_t>(0.02 * static_cast<double>(rate));
    return 1.0f / static_cast<float>(d >= 2 ? d : 1);
}

RandomStream3 entryRandomStream(std::uint64_t laneSeed, int entry) noexcept
{
    RandomStream3 r;
    r.kind = 0;
    r.increment = 2ull * static_cast<std::uint64_t>(entry) + 203ull;
    r.state = (laneSeed + r.increment) * kPcgMultiplier + r.increment;
    return r;
}

void advanceRandom(RandomStream3& random, std::int64_t outputs) noexcept
{
    if (outputs <= 0)
        return;
    if (random.kind == 1 || random.kind == 2) {
        const std::int64_t draws = random.kind == 1 ? 2 * outputs : outputs;
        std::uint64_t x = random.state % 2147483647ull;
        for (std::int64_t i = 0; i < draws; ++i)
            x = (x * 16807ull) % 2147483647ull;
        random.state = x;
        return;
    }
    std::int64_t left = outputs;
    const std::uint64_t jumpIncrement = random.increment * kPcgJump8IncrementFactor;
    while (left >= 8) {
        random.state = random.state * kPcgJump8Multiplier + jumpIncrement;
        left -= 8;
    }
    while (left-- > 0)
        random.state = random.state * kPcgMultiplier + random.increment;
}

void machTimebaseRatio(long double& out) noexcept
{
    out = 1.0e-9L;
    (void)platform::monotonicNanos();
}

namespace {

bool bound(const PeerState* s) noexcept
{
    return s != nullptr && s->instrument != nullptr;
}

// Place (from 1) of pick p among the ids of row a, band b of the asking state's table; 0 when absent.
std::int32_t placeInRow(const PeerState& asking, std::int32_t p, int a, int b) noexcept
{
    if (asking.instrument == nullptr || a <= 0 || p <= 0 || b < 1 || b > kArticulationColumns)
        return 0;
    const SelectionTable& t = asking.instrument->selection;
    if (t.valid == 0 || t.bandCount < a)
        return 0;
    const std::size_t at = static_cast<std::size_t>(a - 1) * kArticulationColumns + static_cast<std::size_t>(b - 1);
    if (at + 1 >= t.index.size())
        return 0;
    const std::int32_t lo = t.index[at];
    const std::int32_t hi = t.index[at + 1];
    for (std::int32_t i = lo; i < hi && i >= 0 && static_cast<std::size_t>(i) < t.sampleIds.size(); ++i)
        if (t.sampleIds[static_cast<std::size_t>(i)] == p)
            return i - lo + 1;
    return 0;
}

}  // namespace

bool peerToggleBit(const PeerState& own, std::span<const PeerState* const> entries, const PeerState& asking,
                   std::uint8_t& bit) noexcept
{
    const std::uint32_t id = asking.kitIdentity;
    if (id == 0)
        return false;
    if (own.kitIdentity == id && own.toggleValid != 0) {
        bit = own.toggleBit;
        return true;
    }
    for (const PeerState* e : entries)
        if (bound(e) && e->kitIdentity == id && e->toggleValid != 0) {
            bit = e->toggleBit;
            return true;
        }
    return false;
}

bool peerPick(const PeerState& own, std::span<const PeerState* const> entries, const PeerState& asking,
              const PeerHit& hit, int articulation, int band, std::int32_t& pick, std::int32_t& position) noexcept
{
    if (asking.instrument == nullptr || asking.kitIdentity == 0)
        return false;
    if (own.kitIdentity == asking.kitIdentity) {
        const std::int32_t place = placeInRow(asking, hit.pick, articulation, band);
        if (place > 0) {
            pick = hit.pick;
            position = place;
            return true;
        }
        position = 0;
    }
    for (const PeerState* e : entries) {
        if (!bound(e) || e == &asking || e->kitIdentity != asking.kitIdentity)
            continue;
        for (std::uint32_t k = 0; k < e->history.size(); ++k) {
            const PickRecord& r = e->history[(e->historyHead + e->history.size() - 1 - k) % e->history.size()];
            if (r.hitKeyA != hit.keyA || r.hitKeyB != hit.keyB)
                continue;
            pick = r.pick;
            const std::int32_t place = placeInRow(asking, r.pick, articulation, band);
            if (place > 0) {
                position = place;
                return true;
            }
            position = 0;
            break;
        }
    }
    return false;
}

}  // namespace kv6::voices
