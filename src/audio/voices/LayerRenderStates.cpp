#include "audio/voices/LayerRenderStates.h"

#include "analysis/dsp/InterpolationKernel.h"
#include "audio/engine/LaneEngine.h"
#include "audio/lane/LaneDetector.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>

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
    const auto k = static_cast<std::uint64_t>(outputs);
    if (random.kind == 1 || random.kind == 2) {
        // k steps of x -> 16807 x mod (2^31 - 1) are one multiplication by
        // 16807^k, raised by squaring (the products stay below 2^62).
        constexpr std::uint64_t modulus = 2147483647ull;
        std::uint64_t factor = 1;
        std::uint64_t base = 16807;
        for (std::uint64_t steps = random.kind == 1 ? 2 * k : k; steps != 0; steps >>= 1) {
            if ((steps & 1) != 0)
                factor = factor * base % modulus;
            base = base * base % modulus;
        }
        random.state = random.state % modulus * factor % modulus;
        return;
    }
    // k linear steps s -> a s + c are one step by (a^k, c (a^(k-1) + ... + 1)),
    // composed from the doubled steps of k's bits (all modulo 2^64).
    std::uint64_t multiplier = 1;
    std::uint64_t increment = 0;
    std::uint64_t a = kPcgMultiplier;
    std::uint64_t c = random.increment;
    for (std::uint64_t steps = k; steps != 0; steps >>= 1) {
        if ((steps & 1) != 0) {
            multiplier *= a;
            increment = increment * a + c;
        }
        c *= a + 1;
        a *= a;
    }
    random.state = random.state * multiplier + increment;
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

// ---- The render state ----

namespace {

// Capacity: the smallest power of two above the length, at least 2.
std::uint64_t ringCapacity(std::int64_t length) noexcept
{
    const std::uint64_t n = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    std::uint64_t c = 2;
    while (c <= n)
        c <<= 1;
    return c;
}

void prepareRings(HistoryRings& rings, std::int64_t length, std::int64_t second)
{
    const std::uint64_t capacity = ringCapacity(length);
    for (auto& ring : rings.data)
        ring.assign(capacity, 0.0f);
    rings.mask = capacity - 1;
    const std::int64_t limit = std::max<std::int64_t>(0, std::min(length, second));
    rings.fillLimits = {limit, limit};
}

std::unique_ptr<CorrelationVoice> makeVoice(const RenderSettings& s, const CorrelationSize& size)
{
    auto voice = std::make_unique<CorrelationVoice>();
    CorrelationAligner& a = voice->aligner;
    a.rate = s.rate;
    a.blockSize = s.blockSize;
    a.longSeconds = s.longWindow;
    a.shortSeconds = s.shortWindow;
    a.size = size;
    const auto longW = static_cast<std::size_t>(size.longWindow);
    const auto shortW = static_cast<std::size_t>(size.shortWindow);
    const auto n = static_cast<std::size_t>(size.fftSize);
    const auto count = static_cast<std::size_t>(a.count);
    const std::array<std::size_t, 7> lengths{(longW + shortW + 1) * count, longW * count, longW, n / 2 * count,
                                             std::max(longW, n), longW, longW};
    for (std::size_t i = 0; i < lengths.size(); ++i)
        a.buffers[i].assign(lengths[i], 0.0f);
    a.lagList.assign(longW, 0);
    a.peakList.assign(longW, 0.0f);
    a.correlator = std::make_unique<dsp::FftCorrelator>(size.fftSize);
    a.correlator->setUpWindow(size.quarter, 1);
    a.correlator->setUpWindow(size.shortWindow, 2);
    a.correlator->reset(1.0f);
    a.correlator->reset(0.1f);
    return voice;
}

}  // namespace

}  // namespace kv6::voices

namespace kv6 {

using namespace kv6::voices;

LaneEngine::RenderState::RenderState() noexcept
{
    pickTable.fill(0);
    std::fill_n(pickTable.begin(), kPickTableBytes, std::uint8_t{0xFF});
    voiceSlots.fill(-1);
    machTimebaseRatio(clockRatio);
}

void LaneEngine::RenderState::prepare(const RenderSettings& s)
{
    // 1. Head, a fresh classic front end, the low-pass and the fixed counts.
    // The detector history is the state's and stays as the detector
    // preparation sized it: that preparation skips a block it has seen.
    settings = s;
    {
        render::LaneDetector fresh{};
        fresh.history = std::move(detector.history);
        fresh.historyCapacity = detector.historyCapacity;
        fresh.activeLength = detector.activeLength;
        detector = std::move(fresh);
    }
    detector.config.kind = 0;
    lowPass = render::analysisLowPass();
    lowPassState = {};
    fixedCounts = {1014, 1014, 5512, 882};
    counters = {};
    stageFlags = {};
    stateFlags = 0;

    // 2. The front end for the block size.
    (void)detector.classic.frontEnd.prepare(s.frontEnd, static_cast<std::uint64_t>(std::max(0, s.blockSize)));

    // 3. Analysis window and the ring settings.
    analysisWindow = analysisWindowLength(s.frontEnd.rate, s.frontEnd.decimate != 0);
    ringLength = s.ringLength;
    firstValue = s.fourValues[0];

    // 4. The voice bank: counters 1, markers -1, the rest 0.
    voiceBank.reset();
    if (s.withVoiceBank == 1)
        voiceBank = std::make_unique<VoiceBank>();

    // 5. History rings.
    prepareRings(rings, ringLength, ringLength);
    ringLengthCopy = ringLength;

    // 6. Working lists.
    const auto blockRecords = static_cast<std::size_t>(std::max(0, s.blockSize) / 256 + 10);
    triggerWork.clear();
    triggerWork.reserve(64);
    blockWorkA.clear();
    blockWorkA.reserve(blockRecords);
    blockWorkB.clear();
    blockWorkB.reserve(blockRecords);
    pickWork.clear();
    pickWork.reserve(512);

    // 7. Hit analysis from the detector key. A key the analysis refuses leaves
    // that state unready: it answers no match, which is what an unusable key means.
    for (detect::Al6& state : hitAnalysis)
        (void)state.init(s.detectorKey, 0);

    // 8. Both interpolation tables exist before the first voice reads a sample.
    (void)dsp::interpolationKernel(false);
    (void)dsp::interpolationKernel(true);

    // 9. Derived lengths.
    lengths = renderLengths(s.rate);

    // 10. Correlation voices.
    voiceListA.clear();
    voiceListB.clear();
    voices.clear();
    const std::int32_t n = std::max(s.voiceCount, 0);
    const CorrelationSize size = correlationSize(s.rate, s.longWindow, s.shortWindow);
    voices.reserve(static_cast<std::size_t>(n));
    voiceListA.reserve(static_cast<std::size_t>(n));
    voiceListB.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        voices.push_back(makeVoice(s, size));
        voiceListA.push_back(voices.back().get());
        voiceListB.push_back(voices.back().get());
    }

    // 11. Record table and pick table.
    voiceTable.assign(static_cast<std::size_t>(n / 2 + 1), CorrelationTableRecord{});
    pickTable.fill(0);
    std::fill_n(pickTable.begin(), kPickTableBytes, std::uint8_t{0xFF});

    // 13. Scratch (12, the 0.7 ms length, came with the derived lengths).
    const std::size_t m =
        n == 0 ? 0 : static_cast<std::size_t>(size.longWindow + 8) + 4 * static_cast<std::size_t>(lengths.len20ms);
    scratch.assign(4 * static_cast<std::size_t>(std::max(0, s.blockSize)) + 140 + m, 0.0f);
    scratchCopy.assign(scratch.size(), 0.0f);
    blockAndWindow.assign(static_cast<std::size_t>(std::max(0, s.blockSize)) + kAnalysisWindow, 0.0f);
    voiceSlots.fill(-1);

    // 14.
    reset();

    // 15. The random stream, past its discarded outputs.
    random.kind = s.randomKind;
    random.state = s.randomState;
    random.increment = s.randomIncrement;
    advanceRandom(random, s.discardCount);
    randomSeed = random;
    randomDraws = 0;
}

void LaneEngine::RenderState::reset()
{
    // 1. The detector of the kind in use.
    if (detector.config.kind == 0) {
        detector.classic.frontEnd.reset();
    } else if (detector.config.kind == 1) {
        render::clearHistory(detector);
        detector.stateBytes = {};
        detector.slotBytes = {};
        detector.lastByte = 0;
    } else {
        throw std::bad_variant_access();
    }
    // 2. Hit analysis: running values cleared, no previous hit (the -2^60 marker), polarity flag 1.
    for (detect::Al6& state : hitAnalysis)
        state.clearRunningState();
    // 3. Scratch positions and the voice bank's running word.
    scratchPositions = {};
    if (voiceBank)
        voiceBank->runningWord = 0;
    // 4. Smoothing coefficients follow the rate.
    const float coefficient = smoothingCoefficient(settings.rate);
    const int live = std::clamp(smoothingCount, 0, kSmoothingRecords);
    for (int i = 0; i < live; ++i) {
        SmoothingRecord& r = smoothing[static_cast<std::size_t>(i)];
        if (r.flag == 1)
            r.coefficient = coefficient;
    }
    // 5. Counters and stage flags.
    counters = {};
    stageFlags = {};
    stageFlags[0] = 1;
    lowPassState = {};
}

}  // namespace kv6
