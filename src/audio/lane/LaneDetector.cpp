/*
 * Sets up a lane's hit detector as one of two kinds, the preset detector (kind 1) or the classic
 * one (kind 0), and clears its running state. resetDetector picks the kind and rebuilds the
 * detector from the LaneConfig. For the preset kind, a table row supplies filter edges, times and
 * decays, and the lane's optional values override some of them. All lengths and coefficients are
 * derived from the sample rate, so a new rate needs a new switch. Switching assigns vectors and
 * may allocate, while clearHistory only refills what is there.
 */
#include "audio/lane/LaneDetector.h"

#include "audio/engine/LaneEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::render {

namespace {

// About 1/sqrt(2), the Q at which a second-order section passes its band without a resonant peak.
constexpr double kBandQ = 0.7071;

// Coefficient of a one-pole follower that covers about 63 % of a step in the given time: 5 ms at
// 44100 Hz is 220.5 samples and gives about 0.0045.
double follower(double seconds, double rate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

SecondOrderSection design(double rate, double frequency, double q, bool highPass) noexcept
{
    // Keeps the edge clear of 0 and of half the rate, where sin(w) and with it alpha would vanish:
    // 30000 Hz at a rate of 44100 becomes 19845 Hz.
    const double f = std::clamp(frequency, 1.0, 0.45 * rate);
    const double w = 2.0 * 3.14159265358979323846 * f / rate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    SecondOrderSection s;
    if (highPass) {
        s.b0 = (1.0 + cw) / 2.0 / a0;
        s.b1 = -(1.0 + cw) / a0;
    } else {
        s.b0 = (1.0 - cw) / 2.0 / a0;
        s.b1 = (1.0 - cw) / a0;
    }
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// A power of two lets a ring wrap its index with a mask: 1000 gives 1024, and 0 gives 2.
std::uint64_t ringCapacity(std::int64_t length) noexcept
{
    return std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(2, length)));
}

// The classic detector's fixed low-pass: 7.5 kHz at 44.1 kHz, 1.5 octaves.
SecondOrderSection classicLowPass() noexcept
{
    // The first constant is sin(w) for w = 2 pi 7500 / 44100, and the sinh term turns the
    // bandwidth in octaves into alpha. The result does not follow the lane's rate.
    const double alpha = 0.87651252746582031 * std::sinh(0.63376922308883521);
    SecondOrderSection s;
    s.b0 = 0.259310484 / (1.0 + alpha);
    s.b1 = 0.518620968 / (1.0 + alpha);
    s.b2 = s.b0;
    s.a1 = -0.962758124 / (1.0 + alpha);
    s.a2 = (1.0 - alpha) / (1.0 + alpha);
    return s;
}

void switchToPreset(LaneDetector& d, const LaneConfig& lc)
{
    // 1. Forget the previous kind's state.
    d.config.kind = -1;
    d.preset = PresetDetector{};
    d.historyMarker = kHistoryMarkerStart;

    // 2. Configuration from the lane's LaneConfig.
    FrontEndConfig& c = d.config;
    c.kind = 1;
    c.rate = lc.sampleRate;
    c.maxBlock = static_cast<std::int32_t>(std::clamp<std::int64_t>(lc.maximumBlock, 0, 0x7fffffff));
    // A mode outside 0..kGeneralPreset falls back to the general preset.
    c.preset = lc.mode < 0 || lc.mode > kGeneralPreset ? kGeneralPreset : static_cast<std::int32_t>(lc.mode);
    c.threshold = lc.thresholds[0];
    c.retriggerMs = -1.0f;
    c.slowFollower = lc.word32;
    // Unset optional values are recognised by sign, not all alike: 0 is a real choice for the
    // gain, ratioF and timeDMs, but means unset for decayEMs, decayGMs and timeBMs. An unset gain
    // becomes 10^0.45, about 2.82 (9 dB); the others come from the preset row.
    c.gainDb = lc.optional[0];
    c.decayEMs = lc.optional[1];
    c.ratioF = lc.optional[2];
    c.decayGMs = lc.optional[3];
    c.timeDMs = lc.optional[4];
    c.timeBMs = lc.optional[5];
    c.highRateMode = lc.word16c;
    c.decimate = lc.byteB;

    const double rate = usableDetectorRate(c.rate);
    const auto& row = detectorPresetRow(c.preset);
    PresetDetector& p = d.preset;

    // 3. Band filters.
    p.bands[0] = design(rate, row[0], kBandQ, true);
    p.bands[1] = design(rate, row[1], kBandQ, false);
    // The second band needs both edges; if either is 0, its filters stay at their defaults and
    // secondBand is 0.
    p.secondBand = row[2] > 0.0f && row[3] > 0.0f ? 1 : 0;
    if (p.secondBand != 0) {
        p.bands[2] = design(rate, row[2], kBandQ, true);
        p.bands[3] = design(rate, row[3], kBandQ, false);
    }

    // 4. Envelope followers.
    p.followers[0] = follower(0.00025, rate);
    p.followers[1] = follower(0.005, rate);
    // The last two followers either split into 30 ms and 600 ms or share 150 ms.
    if (c.slowFollower == 1) {
        p.followers[2] = follower(0.030, rate);
        p.followers[3] = follower(0.600, rate);
    } else {
        p.followers[2] = p.followers[3] = follower(0.150, rate);
    }

    // 5. Gain.
    p.gain = c.gainDb >= 0.0f ? std::pow(10.0, c.gainDb / 20.0) : std::pow(10.0, 0.45);

    // 6. Times A and B.
    p.timeA = std::max(1, msToSamples(row[6], rate));
    p.timeB = msToSamples(c.timeBMs > 0.0f ? c.timeBMs : row[7], rate);
    if (p.timeB < 9)
        p.timeB = 8;
    // Keeps A and B together within 2046 samples, cutting A to 512 at most and giving B the rest:
    // 900 and 1500 become 512 and 1534, while 300 and 2000 become 300 and 1746.
    if (p.timeA + p.timeB > 2046) {
        p.timeA = std::min(p.timeA, 512);
        p.timeB = 2046 - p.timeA;
    }

    // 7. Further lengths.
    p.length15ms = msToSamples(15.0, rate);
    p.length10ms = msToSamples(10.0, rate);
    p.length6ms = msToSamples(6.0, rate);
    p.lengthHalfMs = msToSamples(0.5, rate);
    p.retriggerLength = msToSamples(std::max<double>(c.retriggerMs, row[8]), rate);

    // 8. Decays, ratio and D.
    p.decayEMs = c.decayEMs > 0.0f ? c.decayEMs : row[10];
    // Factor per sample that decays to 1/e in decayEMs: 100 ms at 44100 Hz is 4410 samples, giving
    // about 0.99977.
    p.decayE = std::exp(-1.0 / (p.decayEMs * rate / 1000.0));
    p.ratioF = c.ratioF >= 0.0f ? c.ratioF : row[11];
    const double g = c.decayGMs > 0.0f ? c.decayGMs : row[12];
    p.decayG = std::exp(-1.0 / (std::max(g, 1.0) * rate / 1000.0));
    p.timeD = triggerHoldLength(lc, rate);

    // 9. Window length and step count.
    p.windowLength = std::min(2 * std::max(c.maxBlock, 44), c.highRateMode != 0 ? 1024 : 352);
    p.stepCount = 4;
    if (rate > 44100.0 && c.highRateMode == 1) {
        // Scales the three steps of 44100 Hz with the rate, then adds one: 96000 Hz gives 6.53,
        // rounded to 7, so 8. The cap of 63 limits the count to 64.
        const long steps = std::lround(3.0 * rate / 44100.0);
        p.stepCount = static_cast<std::int32_t>(std::max(3L, std::min(steps, 63L))) + 1;
    }

    // 10. History sized from the configuration's block.
    const std::int64_t n = std::max<std::int32_t>(0, lc.block);
    // One position and one snapshot for every 64 samples of the block, plus spares: a block of 512
    // gives 10 of each and 18 levels.
    p.entryPositions.assign(static_cast<std::size_t>(n / 64 + 2), 0);
    p.entryLevels.assign(static_cast<std::size_t>(n / 64 + 10), 0.0f);
    p.entryBuffers.assign(static_cast<std::size_t>(n / 64 + 2) * kv6::detect::kSnapshotLength, 0.0f);
    p.factor = detectorDecimation(static_cast<float>(rate), c.decimate != 0);
    if (p.factor > 1)
        p.decimator.prepare(p.factor, static_cast<std::uint64_t>(std::max<std::int64_t>(n, 1)), static_cast<float>(rate));
    p.decimatedLength = n / p.factor + 2;
    p.decimatedBuffer.assign(p.factor > 1 ? 4096 : 0, 0.0f);

    // 11. Cleared and ready.
    clearHistory(d);
    d.ready = 1;
    d.stateBytes = {};
    d.slotBytes = {};
    d.lastByte = 0;
    d.workingThreshold = c.threshold;
    d.storedRetriggerMs = -1.0f;
}

// Returns 1, the kind being left, since resetDetector calls this only for a preset detector.
std::int32_t switchToClassic(LaneDetector& d, const LaneConfig& lc)
{
    // 1. The preset detector's buffers go.
    d.preset = PresetDetector{};

    // 2. The classic start values.
    ClassicDetector& k = d.classic;
    k.rate = 44100.0f;
    k.threshold = 0.187928f;
    k.thresholds = {23.0f, 0.5f};
    k.lowPass = classicLowPass();
    // Minus infinity lets any finite level become the first peak.
    k.peak = -std::numeric_limits<double>::infinity();
    k.pair = {0.187928f, 44100.0f};
    k.lengths = {1014, 1014, 5512, 882};
    k.markers = {-1, -1};

    // 3. Prepared with the lane's thresholds and block.
    d.config.kind = 0;
    kv6::detect::DetectorConfig fc;
    fc.rate = usableDetectorRate(lc.sampleRate);
    fc.minLevel = lc.thresholds[0];
    fc.holdMs = lc.thresholds[1];
    fc.sensitivity = lc.thresholds[2];
    fc.decimate = lc.byteB;
    k.frontEnd.prepare(fc, static_cast<std::uint64_t>(std::max<std::int32_t>(1, lc.block)));
    k.storedFloor = lc.thresholds[0];
    k.storedRetriggerMs = lc.thresholds[1];
    k.storedDetail = lc.thresholds[2];
    k.workingFloor = k.storedFloor;
    k.workingDetail = k.storedDetail;
    // The hold is counted in samples after decimation: 96000 Hz decimated by 2 is 48000 Hz, and a
    // retrigger time of 10 ms, raised to the 20 ms minimum, gives 960.
    const double rate = fc.rate / detectorDecimation(fc.rate, fc.decimate != 0);
    const auto hold = static_cast<std::int32_t>(std::max(20.0, static_cast<double>(k.storedRetriggerMs)) * rate / 1000.0);
    k.retriggerLength = {hold, hold};
    d.ready = 1;
    return 1;
}

}  // namespace

const std::array<float, kDetectorPresetColumns>& detectorPresetRow(std::int64_t preset) noexcept
{
    if (preset < 0 || preset >= kDetectorPresetCount)
        preset = kGeneralPreset;
    return kDetectorPresets[static_cast<std::size_t>(preset)];
}

SecondOrderSection designHighPass(double rate, double frequency, double q) noexcept
{
    return design(rate, frequency, q, true);
}

SecondOrderSection designLowPass(double rate, double frequency, double q) noexcept
{
    return design(rate, frequency, q, false);
}

// Zero, negative, infinite and NaN rates become 44100, so the divisions by the rate stay defined.
float usableDetectorRate(float rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0f ? rate : 44100.0f;
}

// Brings rates up to 400000 Hz down to 50000 Hz or less: 48000 stays, 96000 is divided by 2,
// 192000 by 4 and 384000 by 8. A NaN rate gives 1.
std::int32_t detectorDecimation(float rate, bool decimate) noexcept
{
    if (!decimate || !(rate > 50000.0f))
        return 1;
    if (rate <= 100000.0f)
        return 2;
    return rate <= 200000.0f ? 4 : 8;
}

std::int32_t triggerHoldLength(const LaneConfig& lc, double rate) noexcept
{
    const std::int64_t preset = lc.mode < 0 || lc.mode > kGeneralPreset ? kGeneralPreset : lc.mode;
    const float timeD = lc.optional[4];
    // A time of 0 is a valid choice and gives no hold; only a negative one takes the preset's.
    return msToSamples(timeD >= 0.0f ? timeD : detectorPresetRow(preset)[9], rate);
}

std::int32_t msToSamples(double ms, double rate) noexcept
{
    // Rounds to the nearest sample: 0.5 ms at 44100 Hz is 22.05, so 22. Negative and NaN products
    // give 0, and large ones stop at the int32 maximum.
    const double v = ms * rate / 1000.0;
    if (!(v > 0.0))
        return 0;
    return static_cast<std::int32_t>(std::min(std::round(v), 2147483647.0));
}

// Gives each ring zeroed storage and a window no longer than its length: a length of 3000 takes
// 4096 slots with mask 4095. The marker and activeLength are left to clearHistory.
void resizeHistory(LaneDetector& detector, std::int64_t length, std::int64_t window)
{
    length = std::max<std::int64_t>(0, length);
    window = std::max<std::int64_t>(0, window);
    for (HistoryRing& ring : detector.history) {
        const std::uint64_t cap = ringCapacity(length);
        ring.data.assign(static_cast<std::size_t>(cap), 0.0f);
        ring.mask = cap - 1;
        ring.read = 0;
        ring.length = length;
        ring.window = std::min(length, window);
    }
}

// Reads config.maxBlock, config.decimate and the preset's factor, so these must be set first. Ring
// storage keeps its size, and a ring without storage gets length 0.
void clearHistory(LaneDetector& detector) noexcept
{
    PresetDetector& p = detector.preset;
    p.followerStates = {};
    p.historyA.fill(0.0f);
    p.historyB.fill(0.0f);
    p.counters = {};
    p.workArea = {};
    p.filterStates = {};
    p.slotRecords = {};
    detector.historyMarker = kHistoryMarkerStart;
    const std::int64_t block = std::max<std::int32_t>(0, detector.config.maxBlock);
    const std::int32_t factor = std::max(1, p.factor);
    for (HistoryRing& ring : detector.history) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0f);
        ring.read = 0;
        ring.length = std::min<std::int64_t>(block, static_cast<std::int64_t>(ring.data.size()));
    }
    // Rounded up so that a partial group still counts: a block of 513 with factor 2 gives 257.
    detector.history[1].decimatedLength = (block + factor - 1) / factor;
    detector.activeLength = detector.config.decimate != 0 ? detector.history[1].decimatedLength : detector.history[0].length;
    detector.ready = 1;
}

// Clears running state only; thresholds and lengths stay. Kinds other than 0 and 1 do nothing.
void clearDetectorState(LaneDetector& detector, std::int32_t kind) noexcept
{
    if (kind == 0) {
        ClassicDetector& k = detector.classic;
        k.frontEnd.reset();
        k.peak = -std::numeric_limits<double>::infinity();
        k.markers = {-1, -1};
    } else if (kind == 1) {
        clearHistory(detector);
    }
}

// Returns the kind held before the call. A nonzero flag rebuilds the preset detector even when it
// is already in use; flag 0 switches only away from kind 1 and otherwise leaves the detector as it
// is, without reading config.
std::int32_t resetDetector(LaneDetector& detector, const LaneConfig& config, std::int32_t kindFlag)
{
    if (kindFlag != 0) {
        const std::int32_t previous = detector.config.kind;
        switchToPreset(detector, config);
        return previous;
    }
    if (detector.config.kind == 1)
        return switchToClassic(detector, config);
    return detector.config.kind;
}

}  // namespace kv6::render
