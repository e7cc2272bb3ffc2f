#include "analysis/map/session/LaneScan.h"

#include "analysis/detect/Decimator.h"
#include "analysis/detect/SpectralOnset.h"
#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/AttackSound.h"
#include "analysis/map/signal/HitMeasure.h"
#include "analysis/map/signal/OnsetRefine.h"
#include "analysis/map/signal/PcmSources.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::map {
namespace {

constexpr std::int64_t kRingLength = 16384;
constexpr std::int64_t kLongestTrack = std::int64_t{1} << 40;  // frames; about 290 days at 44.1 kHz
constexpr std::int64_t kMostFeatureFrames = std::int64_t{1} << 31;

std::int64_t roundHalfUp(double v) noexcept { return static_cast<std::int64_t>(v + 0.5); }

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) noexcept { return -sat::floorDiv(-a, b); }

// A floor that follows the lane's own hits (see scanLaneSource), chosen with
// the detection benchmark: under -60 dBFS a take holds only noise; a snare's
// ghost strokes lie up to 30 dB under its backbeats, and its hits more than
// 6 dB under them are where other drums' bleed lies too; a stroke 2 dB louder
// than the hit before it, rising out of that hit's decay, is the one played.
constexpr float kLaneNoiseFloor = 0.001f;
constexpr float kLaneFloorBelow = 0.0316228f;  // -30 dB
constexpr float kLaneSoundBelow = 0.5f;        // -6 dB
constexpr float kLaneSoundDistance = 8.0f;     // dB, at 6 dB under the level
constexpr float kLaneSoundTightening = 0.1f;   // dB closer for each dB further under
constexpr float kTakeOverLouder = 1.2589254f;  // +2 dB
constexpr int kLaneLevelHits = 8;
constexpr float kLaneLevelWithin = 0.25f;      // the loudest hits within 12 dB of the loudest
// A hit rises out of what sounded before it (its peak against the 10 ms before
// its onset, to 1 ms before it) by this many dB per lane: under it, the lane's
// own ring or decay sounding on (a kick's, a cymbal's); a tom's soft strokes
// rise out of the other toms' ring.
constexpr std::array<float, 6> kLaneRiseDb{4.5f, 4.5f, 3.0f, 0.0f, 4.5f, 4.5f};
constexpr std::size_t kLaneSoundHits = 32;
// A quiet stroke swells when the 10 ms before its refined onset sound at this
// share of its level; it starts where it first reaches that share after the
// foot of its swell, where its level falls 18 dB under the stroke's.
constexpr float kSwellShare = 0.35f;
constexpr float kSwellFoot = 0.125893f;  // -18 dB
// The lane's soft strokes' shape: their mean waveform, each lined up with the
// first by its best match over 30 ms from 6 ms before where it was heard to
// start (within 6 ms either way), from 10 ms before that to 150 ms after (the
// swelling soft layer peaks 120 ms in). Its onset is drawn as a kit sample's
// is (a quarter of its peak), and a quiet stroke that matches it by 0.6 or
// more has its onset where the shape's lies: in a take the bleed under a
// soft stroke moves that line by swings. One that matches it by 0.8 or more
// is a soft stroke of the lane's however slowly it rises (under that, on the
// tuning kits' tracks, other drums' bleed came in too).
constexpr double kShapeLeadMs = 10.0;
constexpr double kShapeSpanMs = 150.0;
constexpr double kShapeMatchBeforeMs = 6.0;
constexpr double kShapeMatchMs = 30.0;
constexpr double kShapeLagMs = 6.0;
constexpr double kShapeMatch = 0.6;
constexpr double kShapeAdmit = 0.8;
// Where that shape is learnt, a stroke more than 12 dB under the lane's level
// is the lane's only when it sounds like its soft strokes (on the tuning kits'
// tracks other drums' bleed passed the loud hits' test there, 18 of their 49
// false hits; no soft stroke needed it).
constexpr float kSoftOnlyBelow = 0.251189f;  // -12 dB
// The lane's soft strokes' sound is the mean of at least 8 quiet strokes
// within 5 dB of its loud hits' sound; a quiet stroke within 5 dB of that is
// the lane's too (a soft layer of a snare sounds unlike its backbeats, and
// like its other soft strokes).
constexpr float kSoftSeedDistance = 5.0f;
constexpr std::size_t kSoftSeedHits = 8;
// The lanes whose quiet strokes are judged so and swells placed so: the
// snare's (its ghost strokes). On the toms the other toms' bleed sounds like a
// tom's own soft strokes: there it added a third more false hits on the
// tuning kits' tracks.
constexpr std::array<bool, 6> kLaneSoftStrokes{false, true, false, false, false, false};
// A kick's stroke more than 18 dB under the lane's level whose attack's power
// lies more than 2 bands (about two thirds of an octave) higher than its loud
// hits' is another drum's bleed: a kick's soft strokes lose their beater's
// click and lie lower, a snare's or tom's bleed is higher and broader (and
// passes the loud hits' test there). On the tuning kits' tracks the soft kicks
// that deep lay at most 1.4 bands above; of the bleed that passed (54 false
// hits), 10 lay more than 2 bands above, up to 5.7; a soft kick less deep lay
// 2.5 above. The kick lane's take is a kick's, and so is another lane's whose
// loud hits lie under 1.5 bands (a kick mic loaded onto the input lane before
// it moves: the tuning kits' kicks lay at 0.1 to 0.8, their snares from 2.6),
// but the toms' (a floor tom lies as low, and its bleed from the other toms).
constexpr std::array<std::int8_t, 6> kLaneDeepCentred{1, -1, -1, 0, -1, -1};  // 1 always, -1 when a kick's, 0 never
// A stroke that comes out of another stroke's decay (a flam's main stroke
// over its grace stroke's: one that took over the hit before it, or whose 2
// to 5 ms before its refined onset sound at an eighth of its level) is placed
// where the lane's loud hits' shape has its onset when its 30 ms from 1 ms
// before that onset match the shape by 0.8 or more within 3 ms of it; the
// decay tests below place it only when it does not. Its first swing, met by
// the decay, may stay under any line drawn from the decay's level (on a snare
// take of 18 flams one reached 1.1 times it, where a line at 1.2 placed it a
// swing late and one at 1.1 another flam 1 ms early), and the sound-start
// walk may run back into the decay's tail (on the tuning kits' tracks a main
// stroke 10 ms early).
// The shape is learnt from loud hits that come out of quiet (the 20 ms before
// them, to 1 ms before, 18 dB under them): a flam's grace stroke in the mean
// moves its onset.
constexpr double kAloneMs = 20.0;
constexpr float kAloneUnder = 0.125893f;  // -18 dB
constexpr double kMainMatchBeforeMs = 1.0;
constexpr double kMainLagMs = 3.0;
constexpr double kMainMatch = 0.8;
constexpr float kKickCentre = 1.5f;  // bands
constexpr float kDeepCentreBelow = 0.125893f;  // -18 dB
constexpr float kDeepCentreAbove = 2.0f;       // bands


// The sum of a[i] b[i] over n values (four float lanes at a time where SSE2 is
// there: a match of two waveforms, not a level).
double dotOf(const float* a, const float* b, std::int64_t n) noexcept
{
    std::int64_t i = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    sum = static_cast<double>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < n; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

double rmsFrom(const float* x, std::int64_t n, std::int64_t from, std::int64_t length) noexcept
{
    if (x == nullptr || from < 0 || from >= n)
        return 0.0;
    const std::int64_t to = std::min(n, from + length);
    double sum = 0.0;
    for (std::int64_t k = from; k < to; ++k)
        sum += static_cast<double>(x[k]) * x[k];
    const double r = std::sqrt(sum / static_cast<double>(std::max<std::int64_t>(1, to - from)));
    return std::max(r, 0.0);
}

// Where a hit's sound begins in its window x: back from the refined onset
// over sound that never falls quiet (each 0.5 ms of it reaching 2 % of the
// hit's level) to the first sample at that level after the quiet before it.
// A kick whose first swing rises slowly, or stays under the quarter line the
// refinement looks for, starts there, as a kit sample's sound does where the
// lane's voices start it; the refined onset when no quiet comes within
// `reach` samples (another sound runs into the hit), or when the sound
// begins less than `least` samples before it (a converted file's band limit
// rings a few samples ahead of an attack: the attack proper is the onset),
// or when the sound before the onset swings faster than 2 kHz or stays 18 dB
// under the hit (another drum's bleed sounding just before the hit, a
// hi-hat's: not its start).
std::int32_t soundStartIndex(const float* x, std::int32_t onset, float level, std::int64_t chunk, std::int64_t reach,
                             std::int64_t least, double rate) noexcept
{
    const float floor = 0.02f * level;
    const std::int64_t limit = std::max<std::int64_t>(0, onset - reach);
    for (std::int64_t i = onset; i > limit;) {
        const std::int64_t lo = std::max(limit, i - chunk);
        float m = 0.0f;
        for (std::int64_t k = lo; k < i; ++k)
            m = std::max(m, std::fabs(x[k]));
        if (m < floor) {
            std::int64_t k = i;
            while (k < onset && !(std::fabs(x[k]) >= floor))
                ++k;
            if (onset - k < least)
                return onset;
            std::int64_t swings = 0;
            float last = 0.0f, top = 0.0f;
            for (std::int64_t j = k; j < onset; ++j) {
                top = std::max(top, std::fabs(x[j]));
                if (!(std::fabs(x[j]) >= 0.25f * floor))
                    continue;
                swings += last != 0.0f && (x[j] > 0.0f) != (last > 0.0f) ? 1 : 0;
                last = x[j];
            }
            const bool other = static_cast<double>(swings) > 4000.0 * static_cast<double>(onset - k) / rate || top < 0.125f * level;
            return other ? onset : static_cast<std::int32_t>(k);
        }
        i = lo;
    }
    return onset;
}

// Where a hit that comes out of another sound's decay starts in its window x:
// with that decay (3 to 5 ms before the refined onset) above an eighth of the
// hit's level and the millisecond from the onset not doubling it, the first
// sample within 3 ms after the onset that does. Under a loud grace note's
// decay the refinement's quarter line may be crossed by the decay itself, a
// flam's main stroke 1 to 2 ms early.
std::int32_t onsetOutOfDecay(const float* x, std::int64_t n, std::int32_t onset, float level, double rate) noexcept
{
    const auto ms = [rate](double m) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(m * 0.001 * rate)); };
    const std::int64_t from = onset - ms(5.0), to = onset - ms(3.0);
    if (from < 0)
        return onset;
    float decay = 0.0f;
    for (std::int64_t k = from; k < to; ++k)
        decay = std::max(decay, std::fabs(x[k]));
    if (!(decay >= 0.125f * level))
        return onset;
    const std::int64_t last = std::min<std::int64_t>(onset + ms(3.0), n - 1);
    float rise = 0.0f;
    for (std::int64_t k = onset; k <= std::min(last, onset + ms(1.0)); ++k)
        rise = std::max(rise, std::fabs(x[k]));
    if (rise >= 1.4125375f * decay)
        return onset;  // the stroke rises out of the decay there
    for (std::int64_t k = onset; k <= last; ++k)
        if (std::fabs(x[k]) >= 2.0f * decay)
            return static_cast<std::int32_t>(k);
    return onset;
}

// Where a stroke that comes out of a loud sound's decay starts in its window x
// (a flam's main stroke over its grace note's): with that decay (2 to 5 ms
// before the refined onset) at a quarter of the stroke's level or more, the
// first sample from 2 ms before the onset to 3 ms after it that rises 1.6 dB
// above the decay, walked back over its rising half swing while it stays above
// half the decay; -1 under a quieter decay or when no sample rises so. Under
// such a decay the refinement's quarter line is crossed by the decay itself
// (the stroke 1 to 2 ms early) or only a swing after the stroke's start.
std::int32_t mainStrokeOnset(const float* x, std::int64_t n, std::int32_t onset, float level, double rate) noexcept
{
    const auto ms = [rate](double m) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(m * 0.001 * rate)); };
    const std::int64_t from = onset - ms(5.0), to = onset - ms(2.0);
    if (from < 0)
        return -1;
    float decay = 0.0f;
    for (std::int64_t k = from; k < to; ++k)
        decay = std::max(decay, std::fabs(x[k]));
    if (!(decay >= 0.25f * level))
        return -1;
    const std::int64_t last = std::min<std::int64_t>(onset + ms(3.0), n - 1);
    std::int64_t k = to;
    while (k <= last && !(std::fabs(x[k]) >= 1.2f * decay))
        ++k;
    if (k > last)
        return -1;
    while (k > to && std::fabs(x[k - 1]) < std::fabs(x[k]) && std::fabs(x[k - 1]) >= 0.5f * decay)
        --k;
    return static_cast<std::int32_t>(k);
}

// Where a quiet stroke that swells starts in its window x (a soft snare layer
// whose sound grows for tens of milliseconds: the refinement's quarter line,
// drawn under its later, larger swings, lies 5 to 10 ms into it). Only a
// stroke whose 10 ms before the refined onset (to 1 ms before it) already
// sound at `share` of its level swells. Back from the onset, 0.5 ms at a time,
// while the level of the 4 ms from there (its RMS) stays above `foot` of the
// stroke's level, to the swell's foot; then the first sample from the foot on
// at `share` of the level (near a quarter of the peak the swell reaches: the
// line a kit sample's onset is drawn at), walked back over its rising half
// swing. -1 when the stroke does not swell,
// when the level grows by 3 dB going back (another sound's decay: a flam's
// grace stroke) or when no foot comes within 20 ms.
std::int32_t swellStartIndex(const float* x, std::int64_t n, std::int32_t onset, float level, double rate, float share,
                             float foot) noexcept
{
    const auto ms = [rate](double m) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(m * 0.001 * rate)); };
    const std::int64_t w = ms(4.0), step = ms(0.5);
    if (onset - ms(10.0) < 0 || onset + w > n || !(level > 0.0f))
        return -1;
    float lead = 0.0f;
    for (std::int64_t k = onset - ms(10.0); k < onset - ms(1.0); ++k)
        lead = std::max(lead, std::fabs(x[k]));
    if (!(lead >= share * level))
        return -1;
    const auto rms = [x, w](std::int64_t from) {
        double sum = 0.0;
        for (std::int64_t k = from; k < from + w; ++k)
            sum += static_cast<double>(x[k]) * x[k];
        return std::sqrt(sum / static_cast<double>(w));
    };
    const double line = static_cast<double>(foot) * level;
    const std::int64_t limit = std::max<std::int64_t>(0, onset - ms(20.0));
    std::int64_t t = onset;
    double low = rms(onset);
    for (;;) {
        if (t - step < limit)
            return -1;
        const double v = rms(t - step);
        if (v < line)
            break;
        if (v > 1.4125375 * low)
            return -1;
        low = std::min(low, v);
        t -= step;
    }
    std::int64_t k = t;
    while (k < onset && !(std::fabs(x[k]) >= share * level))
        ++k;
    while (k > t && std::fabs(x[k - 1]) < std::fabs(x[k]) && std::fabs(x[k - 1]) >= 0.02f * level &&
           (x[k - 1] > 0.0f) == (x[k] > 0.0f))
        --k;
    return static_cast<std::int32_t>(k);
}

// Everything one scan keeps between blocks.
struct Scan {
    LaneScanResult& result;
    PcmSource& source;
    std::uint8_t lane;
    const LaneScanSettings& settings;
    ProfileStore* store;

    std::int64_t L = 0;
    int C = 1;
    std::int64_t B = 256;
    std::int64_t D = 1;
    double rate = 44100.0;
    bool classifier = false;
    bool given = false;
    bool snapshots = false;
    bool measured = false;
    std::int64_t W = 0, P = 0;
    std::int64_t originIndex = 0;  // decimator index of local decimated position 0

    detect::DetectorFrontEnd fe;
    detect::DetectorConfig config;  // the front end's
    HitMeasureSetup measureSetup;
    HitMeasure measure;
    detect::PeakThreshold snapshotPeaks;

    std::vector<float> left, right, measureSamples, measureOther;
    std::vector<GivenHit> pendingGiven;
    std::size_t givenCursor = 0;
    std::vector<float> ring;
    std::int64_t highWater = 0;
    std::array<float, kProfileLength> window{};
    std::array<float, kProfileLength> circular{};
    std::size_t profileCursor = 0;
    std::vector<std::int64_t> snapshotPositions;
    std::size_t snapshotCursor = 0;
    std::vector<std::int64_t> lateFrames;
    std::vector<MapHit> acceptedGiven;

    // The floor that follows the lane's hits.
    bool laneFloor = false;
    bool userFloor = false;  // the user's threshold is the floor; the lane's hits judge the rest
    float laneLevel = 0.0f;
    float floorLevel = 0.0f;
    AttackSound laneSound;
    float laneCentre = std::numeric_limits<float>::quiet_NaN();  // where laneSound's power lies
    AttackSound softSound;  // the lane's own quiet strokes' (used 0: too few of them)
    std::vector<float> softShape, loudShape, shapeSamples;
    std::int64_t softShapeOnset = -1;  // in softShape; -1: none learnt
    std::int64_t loudShapeOnset = -1;  // in loudShape, the loud hits' own
    AttackSoundMeter soundMeter;
    std::vector<float> soundSamples, soundOther, swellSamples;
    std::int64_t holdFrames = 0;
    bool haveKept = false;
    std::int64_t keptOnset = 0;   // source frame of the last hit kept
    std::size_t keptIndex = 0;    // its place in the hits

    Scan(LaneScanResult& r, PcmSource& s, std::uint8_t l, const LaneScanSettings& st, ProfileStore* ps)
        : result(r), source(s), lane(l), settings(st), store(ps)
    {
    }

    std::int64_t anchorOf(std::int64_t f) const noexcept
    {
        return D == 1 ? sat::add(f, 1024) : sat::add(sat::mul(sat::floorDiv(f, D), D), 1024 * D);
    }
    std::int64_t localDecimated(std::int64_t trackFrame) const noexcept
    {
        return sat::floorDiv(sat::sub(trackFrame, settings.startFrame), D);
    }
    std::int64_t framePosition(std::int64_t index) const noexcept { return sat::mul(sat::add(sat::mul(index, 256), 767), D); }

    // lead + W frames from `from` (channels averaged) measured with the hit at `lead`.
    float measureAt(std::int64_t from, std::int64_t lead)
    {
        const std::int64_t count = lead + W;
        measureSamples.resize(static_cast<std::size_t>(count));
        source.read(0, from, count, measureSamples.data());
        if (C == 2) {
            measureOther.resize(static_cast<std::size_t>(count));
            source.read(1, from, count, measureOther.data());
            for (std::size_t k = 0; k < measureSamples.size(); ++k)
                measureSamples[k] = (measureSamples[k] + measureOther[k]) * 0.5f;
        }
        return measure.measure(lane, measureSamples.data(), count, lead);
    }

    // lead + count frames from `from`, the channels averaged, into `out`.
    void readMono(std::int64_t from, std::int64_t count, std::vector<float>& out)
    {
        out.resize(static_cast<std::size_t>(count));
        source.read(0, from, count, out.data());
        if (C == 2) {
            soundOther.resize(static_cast<std::size_t>(count));
            source.read(1, from, count, soundOther.data());
            for (std::size_t k = 0; k < out.size(); ++k)
                out[k] = (out[k] + soundOther[k]) * 0.5f;
        }
    }
    std::int64_t onsetOf(const detect::HitCandidate& c) const noexcept
    {
        return sat::sub(c.position, sat::mul(kProfileLength - 1 - std::clamp(c.onsetIndex, 0, kProfileLength - 1), D));
    }
    // Onsets are the front end's, a sample behind the source (its mono mix
    // delays by one): the reads below take the source's own frames.
    AttackSound soundAt(std::int64_t onset)
    {
        const std::int64_t n = soundMeter.span();
        readMono(onset - 1 - n, 2 * n, soundSamples);
        return soundMeter.measure(soundSamples.data());
    }
    float peakOver(std::int64_t from, std::int64_t to)
    {
        if (to <= from)
            return 0.0f;
        readMono(from - 1, to - from, soundSamples);
        float m = 0.0f;
        for (const float v : soundSamples)
            m = std::max(m, std::fabs(v));
        return m;
    }

    // The candidate's rise (dB) out of the 10 ms before its onset, from its snapshot.
    float riseOf(const detect::HitCandidate& c) const noexcept
    {
        if (c.snapshot == nullptr || c.snapshotLength != static_cast<std::uint64_t>(kProfileLength) || c.onsetIndex < 0)
            return std::numeric_limits<float>::infinity();
        const double r = rate / static_cast<double>(D);
        const std::int64_t to = c.onsetIndex - static_cast<std::int64_t>(0.001 * r);
        const std::int64_t from = std::max<std::int64_t>(0, c.onsetIndex - static_cast<std::int64_t>(0.010 * r));
        float before = 0.0f;
        for (std::int64_t k = from; k < to; ++k)
            before = std::max(before, std::fabs(c.snapshot[k]));
        return before > 0.0f ? 20.0f * std::log10(c.level / before) : std::numeric_limits<float>::infinity();
    }
    float laneRise() const noexcept { return lane < kLaneRiseDb.size() ? kLaneRiseDb[lane] : 0.0f; }
    // A candidate the floor that follows the lane judges: one the gate took, a
    // late one (the front end emits those the gate took), and one the gate
    // refused as masked by a louder hit or as too weak an onset (its onset
    // value swings tenfold between like strokes with where the frames fall):
    // the rise out of what sounded before stands in for those two tests.
    bool judged(const detect::HitCandidate& c) const noexcept
    {
        if (c.accepted == 1 || c.late == 1)
            return true;
        return (c.kind == 3 || c.kind == 4) && c.onsetIndex >= 0 && c.onsetIndex < kProfileLength - 64 && c.level > 0.0f;
    }

    void setUp();
    bool surveyLane(const ScanProgress& progress);
    bool laneHit(const detect::HitCandidate& c, std::int64_t onset, bool softShaped);
    // Where a quiet stroke of a lane with soft strokes at that level with its
    // onset at `onset` starts when it swells (read from the source: the swell's
    // foot may lie before the candidate's snapshot), -1 for any other.
    bool softStrokes() const noexcept { return lane < kLaneSoftStrokes.size() && kLaneSoftStrokes[lane]; }
    bool deepCentred() const noexcept
    {
        return lane < kLaneDeepCentred.size() &&
               (kLaneDeepCentred[lane] == 1 || (kLaneDeepCentred[lane] == -1 && laneCentre <= kKickCentre));
    }
    std::int64_t swellStart(float level, std::int64_t onset)
    {
        if (!softStrokes() || !(level < laneLevel * kLaneSoundBelow))
            return -1;
        const auto before = static_cast<std::int64_t>(0.032 * rate);
        const auto after = static_cast<std::int64_t>(0.006 * rate);
        if (onset - 1 - before < 0)
            return -1;
        readMono(onset - 1 - before, before + after, swellSamples);
        const std::int32_t k = swellStartIndex(swellSamples.data(), before + after, static_cast<std::int32_t>(before), level,
                                               rate, kSwellShare, kSwellFoot);
        return k < 0 ? -1 : onset - (before - k);
    }
    std::int64_t ms(double m) const noexcept { return std::max<std::int64_t>(1, static_cast<std::int64_t>(m * 0.001 * rate)); }
    // The lag (up to `lagMs` either way) at which a shape's 30 ms from
    // `beforeMs` before its lead best match the source's with `start` at the
    // shape's lead, and how well (their normalised correlation; -1 when
    // nothing sounds).
    std::pair<std::int64_t, double> shapeLag(const std::vector<float>& shape, std::int64_t start,
                                             double beforeMs = kShapeMatchBeforeMs, double lagMs = kShapeLagMs);
    // Where the quiet stroke heard from `start` has its onset when it sounds
    // like the lane's soft strokes' shape: that shape's onset where the two
    // line up; -1 with no shape or no match.
    std::int64_t shapeOnset(std::int64_t start, double* matchOut = nullptr)
    {
        if (softShapeOnset < 0)
            return -1;
        const auto [lag, match] = shapeLag(softShape, start);
        if (matchOut != nullptr)
            *matchOut = match;
        return match >= kShapeMatch ? start - ms(kShapeLeadMs) + lag + softShapeOnset : -1;
    }
    // The mean shape of the strokes heard from `starts` and its onset (-1 when
    // fewer than 8 sound alike).
    std::int64_t learnShape(const std::vector<std::int64_t>& starts, std::vector<float>& shape);
    bool takesOver(std::int64_t before, std::int64_t onset);
    // Whether the 2 to 5 ms before the snapshot's onset sound at an eighth of
    // the stroke's level or more: another stroke's decay, which the
    // refinement's quarter line may take for the stroke or pass a swing late.
    static bool overDecay(const detect::HitCandidate& c, std::int32_t onsetIndex, double r) noexcept
    {
        const std::int64_t from = onsetIndex - std::max<std::int64_t>(1, static_cast<std::int64_t>(0.005 * r));
        const std::int64_t to = onsetIndex - std::max<std::int64_t>(1, static_cast<std::int64_t>(0.002 * r));
        if (from < 0)
            return false;
        float decay = 0.0f;
        for (std::int64_t k = from; k < to; ++k)
            decay = std::max(decay, std::fabs(c.snapshot[k]));
        return decay >= 0.125f * c.level;
    }
    // The onset index of a stroke over a loud decay, placed by the loud hits'
    // shape when it matches (see kMainMatch); -1 when it does not.
    std::int32_t loudShaped(const detect::HitCandidate& c, std::int32_t onsetIndex)
    {
        const std::int64_t at = sat::sub(c.position, sat::mul(kProfileLength - 1 - onsetIndex, D));
        const auto [lag, match] = shapeLag(loudShape, at, kMainMatchBeforeMs, kMainLagMs);
        if (match < kMainMatch)
            return -1;
        const std::int64_t placed = at - ms(kShapeLeadMs) + lag + loudShapeOnset;
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(onsetIndex + sat::floorDiv(placed - at, D), 0, kProfileLength - 1));
    }
    std::int32_t strokeOnsetIndex(const detect::HitCandidate& c, std::int64_t before) const noexcept;
    bool run(const ScanProgress& progress);
    void takeGiven();
    void feedProfiles(const float* mono, std::int64_t firstX, std::uint64_t n);
    void feedFrames(const detect::DetectorOutput& out);
    void takeCandidates(const detect::DetectorOutput& out);
    bool collectTails(const ScanProgress& progress);
};

void Scan::setUp()
{
    L = std::max<std::int64_t>(0, source.length());
    C = source.channels() == 2 ? 2 : 1;
    B = settings.blockSize > 0 ? settings.blockSize : 256;
    config = settings.detector;
    laneFloor = settings.floorFromLane != 0 && settings.hitList == nullptr && settings.classIndex < 0;
    userFloor = laneFloor && settings.floorFromLane == 2;
    if (laneFloor) {
        // The gate judges a candidate against the lane's own hits; the level
        // floor comes from the survey or the threshold line.
        config.adaptive = 1;
        config.trackPeakOdf = 1;
        config.quietBeforeCheck = 1;
        config.quietBeforeStrict = 1;
        config.silenceRescue = 1;
        config.lateCandidates = 1;
        config.spanPeakValue = 1;
        // The onset refinement's windows as long in time at any rate: at 48 kHz
        // those of 44.1 kHz miss a soft kick's body and take its third swing.
        config.refineAtDecimatedRate = 1;
        config.minLevel = kLaneNoiseFloor;
    }
    fe.prepare(config, static_cast<std::uint64_t>(B));
    fe.seek(0, settings.alignFrontEnd == 1 ? settings.startFrame : -1);
    D = std::max(1, fe.factor());
    const std::int64_t p = -fe.phaseOffset();
    originIndex = D >= 2 ? ceilDiv(p, D) : p;
    if (settings.seedSilence == 1)
        fe.seedSilence(std::max<std::int64_t>(0, settings.silenceSeed / D), settings.seedFromStart == 1);

    rate = settings.detector.rate > 0.0f ? settings.detector.rate : 44100.0;
    if (laneFloor) {
        soundMeter.prepare(rate);
        holdFrames = static_cast<std::int64_t>(std::max(20.0f, config.holdMs) * 0.001 * rate);
    }
    given = settings.hitList != nullptr;
    classifier = !given && settings.classIndex >= 0;
    snapshots = settings.snapshotOnsets == 1 && !given && !classifier;
    measureSetup.prepare(rate);
    measure.configure(rate, settings.measureThreshold, &measureSetup, given ? settings.treeModels : nullptr);
    measured = lane == 2 || lane == 3;
    if (lane == 2) {
        W = roundHalfUp(0.27 * rate);
        P = roundHalfUp(0.02 * rate);
    } else if (lane == 3) {
        W = std::max<std::int64_t>(1024, roundHalfUp(0.082 * rate)) + roundHalfUp(0.012 * rate);
        P = 0;
    }
    result.hitsGiven = given ? 1 : 0;
    if (given)
        fe.externalGates[0] = 0;
    result.firstFrame = settings.startFrame / (256 * D);

    left.assign(static_cast<std::size_t>(B), 0.0f);
    if (C == 2)
        right.assign(static_cast<std::size_t>(B), 0.0f);
    if (given) {
        pendingGiven.assign(settings.hitList->begin(), settings.hitList->end());
        std::stable_sort(pendingGiven.begin(), pendingGiven.end(),
                         [this](const GivenHit& a, const GivenHit& b) { return anchorOf(a.frame) < anchorOf(b.frame); });
        pendingGiven.erase(std::unique(pendingGiven.begin(), pendingGiven.end(),
                                       [this](const GivenHit& a, const GivenHit& b) {
                                           return anchorOf(a.frame) == anchorOf(b.frame);
                                       }),
                           pendingGiven.end());
        ring.assign(static_cast<std::size_t>(kRingLength), 0.0f);
    }
    if (snapshots) {
        for (std::int64_t i = result.firstFrame - 2; i < result.firstFrame; ++i) {
            const std::int64_t at = framePosition(i);
            if (i >= 0 && at >= settings.startFrame)
                snapshotPositions.push_back(at);
        }
        snapshotPeaks.prepare(0.5);
    }
}

// The lane's level and sound from its own hits over the whole source (the
// front end as the pass runs it, nothing kept but the candidates' onsets and
// levels). False when cancelled.
bool Scan::surveyLane(const ScanProgress& progress)
{
    detect::DetectorFrontEnd survey;
    survey.prepare(config, static_cast<std::uint64_t>(B));
    survey.seek(0, settings.alignFrontEnd == 1 ? settings.startFrame : -1);
    if (settings.seedSilence == 1)
        survey.seedSilence(std::max<std::int64_t>(0, settings.silenceSeed / D), settings.seedFromStart == 1);
    std::vector<std::pair<float, std::int64_t>> found;  // level, onset
    const std::int64_t T = ceilDiv(std::max<std::int64_t>(0, L + settings.tailPad * D), B) * B;
    for (std::int64_t pos = 0; pos < T; pos += B) {
        if (progress && !progress(0.25 * static_cast<double>(pos) / static_cast<double>(std::max<std::int64_t>(T, 1))))
            return false;
        source.read(0, pos, B, left.data());
        if (C == 2)
            source.read(1, pos, B, right.data());
        const detect::DetectorOutput out = survey.process(left.data(), C == 2 ? right.data() : left.data(), static_cast<std::uint64_t>(B));
        for (std::uint64_t c = 0; c < out.candidateCount; ++c) {
            const detect::HitCandidate& cand = out.candidates[c];
            if (judged(cand) && cand.level > 0.0f && riseOf(cand) >= laneRise())
                found.emplace_back(cand.level, onsetOf(cand));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<float> levels(found.size());
    std::transform(found.begin(), found.end(), levels.begin(), [](const auto& f) { return f.first; });
    laneLevel = laneLevelOf(levels);
    floorLevel = userFloor ? std::max(kLaneNoiseFloor, settings.detector.minLevel) : laneFloorUnder(laneLevel);
    std::vector<AttackSound> sounds;
    std::vector<std::int64_t> loudStarts;
    for (const auto& [level, onset] : found) {
        if (level < laneLevel * kLaneSoundBelow || sounds.size() == kLaneSoundHits)
            break;
        sounds.push_back(soundAt(onset));
        if (onset - ms(kAloneMs) >= 1 && peakOver(onset - ms(kAloneMs), onset - ms(1.0)) < kAloneUnder * level)
            loudStarts.push_back(onset);
    }
    laneSound = meanSound(sounds);
    loudShapeOnset = learnShape(loudStarts, loudShape);
    laneCentre = soundCentre(laneSound);
    // The lane's soft strokes: the quiet ones whose sound already lies close to
    // the loud hits', each heard from where it starts.
    std::vector<AttackSound> soft;
    std::vector<std::int64_t> softStarts;
    for (const auto& [level, onset] : found) {
        if (!softStrokes())
            break;
        if (level >= laneLevel * kLaneSoundBelow)
            continue;
        if (level < floorLevel || soft.size() == kLaneSoundHits)
            break;
        const std::int64_t start = swellStart(level, onset);
        const AttackSound sound = soundAt(start >= 0 ? start : onset);
        if (soundDistance(sound, laneSound) <= kSoftSeedDistance) {
            soft.push_back(sound);
            softStarts.push_back(start >= 0 ? start : onset);
        }
    }
    softSound = soft.size() >= kSoftSeedHits ? meanSound(soft) : AttackSound{};
    if (soft.size() >= kSoftSeedHits)
        softShapeOnset = learnShape(softStarts, softShape);
    return true;
}

std::pair<std::int64_t, double> Scan::shapeLag(const std::vector<float>& shape, std::int64_t start, double beforeMs,
                                               double lagMs)
{
    const std::int64_t lag = ms(lagMs), from = ms(kShapeLeadMs) - ms(beforeMs), n = ms(kShapeMatchMs);
    const std::int64_t at = start - ms(kShapeLeadMs) + from;  // the source frame shape[from] stands at, unlagged
    if (at - lag - 1 < 0 || from + n > static_cast<std::int64_t>(shape.size()))
        return {0, -1.0};
    readMono(at - lag - 1, n + 2 * lag, shapeSamples);
    const float* s = shape.data() + from;
    const double shapeEnergy = dotOf(s, s, n);
    double energy = 0.0;  // of the source's n samples at the lag, slid along
    for (std::int64_t i = 0; i < n; ++i)
        energy += static_cast<double>(shapeSamples[static_cast<std::size_t>(i)]) * shapeSamples[static_cast<std::size_t>(i)];
    std::int64_t best = 0;
    double bestMatch = -1.0;
    for (std::int64_t l = -lag; l <= lag; ++l) {
        const float* y = shapeSamples.data() + (l + lag);
        if (l > -lag)
            energy += static_cast<double>(y[n - 1]) * y[n - 1] - static_cast<double>(y[-1]) * y[-1];
        const double dot = dotOf(s, y, n);
        // Under -120 dB a sample is silence (and the slid sum's rounding).
        const double match = energy > 1e-12 && shapeEnergy > 0.0 ? dot / std::sqrt(energy * shapeEnergy) : -1.0;
        if (match > bestMatch) {
            bestMatch = match;
            best = l;
        }
    }
    return {best, bestMatch};
}

// The strokes heard from `starts` (the first the loudest), lined up with the
// first by their best match, each scaled to its peak, summed; none when fewer
// than 8 match the first.
std::int64_t Scan::learnShape(const std::vector<std::int64_t>& starts, std::vector<float>& shape)
{
    const std::int64_t lead = ms(kShapeLeadMs), length = lead + ms(kShapeSpanMs);
    if (starts.empty() || starts.front() - lead - 1 < 0)
        return -1;
    std::vector<float> first;
    readMono(starts.front() - lead - 1, length, first);
    std::vector<double> sum(static_cast<std::size_t>(length), 0.0);
    std::vector<float> one;
    std::size_t summed = 0;
    for (const std::int64_t start : starts) {
        const auto [lag, match] = shapeLag(first, start);
        if (match < kShapeMatch || start - lead + lag - 1 < 0)
            continue;
        readMono(start - lead + lag - 1, length, one);
        float peak = 0.0f;
        for (const float v : one)
            peak = std::max(peak, std::fabs(v));
        if (!(peak > 0.0f))
            continue;
        for (std::size_t i = 0; i < one.size(); ++i)
            sum[i] += one[i] / peak;
        ++summed;
    }
    if (summed < kSoftSeedHits)
        return -1;  // they do not sound alike: no shape
    shape.assign(sum.begin(), sum.end());
    return detect::quarterLineOnset(shape.data(), length, 0);
}

// A hit of the lane's: above its floor, and when well under its level,
// sounding like its own hits.
bool Scan::laneHit(const detect::HitCandidate& c, std::int64_t onset, bool softShaped)
{
    if (!(c.level >= floorLevel))
        return false;
    if (softShaped)
        return true;  // a soft stroke of the lane's by its shape: swelling, it rises slowly
    if (riseOf(c) < laneRise())
        return false;
    if (c.level >= laneLevel * kLaneSoundBelow)
        return true;
    const AttackSound sound = soundAt(onset);
    const float distance = soundDistance(sound, laneSound);
    // The quieter the stroke, the closer its sound must come: bleed lies deepest.
    const float belowDb = 20.0f * std::log10(c.level / (laneLevel * kLaneSoundBelow));
    // With the lane's soft strokes' shape learnt, a stroke deep under its level
    // is judged by them alone: at that depth the other drums' bleed sounds as
    // near the loud hits' attack as a soft stroke does.
    const bool byLoudHits = softShapeOnset < 0 || c.level >= laneLevel * kSoftOnlyBelow;
    if (deepCentred() && c.level < laneLevel * kDeepCentreBelow && std::isfinite(laneCentre) &&
        !(soundCentre(sound) <= laneCentre + kDeepCentreAbove))
        return false;
    return (byLoudHits && distance <= kLaneSoundDistance + kLaneSoundTightening * belowDb) ||
           soundDistance(sound, softSound) <= kSoftSeedDistance;
}

// A stroke at `onset` within the hold of the hit at `before` is played in its
// place when it is louder than that hit was until it came and rises out of
// what sounds over the 10 ms before it (to 1 ms before): by 6 dB within 20 ms
// of that hit, where a kick's own later, larger swings lie, else by 3 dB (a
// kick's body still rings when the next kick comes). A flam's main stroke
// over its grace note's decay.
bool Scan::takesOver(std::int64_t before, std::int64_t onset)
{
    if (onset <= before)
        return false;
    const auto ms = [this](double m) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(m * 0.001 * rate)); };
    const float earlier = peakOver(before, onset);
    const float stroke = peakOver(onset, onset + std::min(onset - before, ms(10.0)));
    const float prior = peakOver(std::max(before, onset - ms(10.0)), std::max(before, onset - ms(1.0)));
    const float rise = onset - before < ms(20.0) ? 2.0f : 1.4125375f;
    return stroke >= kTakeOverLouder * earlier && stroke >= rise * prior;
}

// The onset of a stroke that follows the hit at `before` within its hold: the
// refinement searched from 5 ms after that hit's onset (past its attack).
std::int32_t Scan::strokeOnsetIndex(const detect::HitCandidate& c, std::int64_t before) const noexcept
{
    if (c.snapshot == nullptr || c.snapshotLength != static_cast<std::uint64_t>(kProfileLength))
        return c.onsetIndex;
    const std::int64_t at = kProfileLength - 1 - sat::floorDiv(sat::sub(c.position, before), D);
    const std::int64_t hint = at + static_cast<std::int64_t>(0.005 * rate / static_cast<double>(D));
    if (at < 0 || hint >= c.onsetIndex)
        return c.onsetIndex;
    const double refineRate = config.refineAtDecimatedRate == 1 ? rate / static_cast<double>(D) : 44100.0;
    const std::int64_t o = detect::refineOnset(c.snapshot, kProfileLength, hint, true, refineRate).index;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(o, 0, c.onsetIndex));
}

void Scan::takeGiven()
{
    const double decimatedRate = rate / static_cast<double>(D);
    while (givenCursor < pendingGiven.size()) {
        const GivenHit& g = pendingGiven[givenCursor];
        const std::int64_t anchor = anchorOf(g.frame);
        const std::int64_t xa = sat::floorDiv(anchor, D);
        if (xa >= highWater)
            break;
        ++givenCursor;
        const std::int64_t oldest = std::max<std::int64_t>(0, highWater - kRingLength);
        for (std::int64_t k = 0; k < kProfileLength; ++k) {
            const std::int64_t x = xa - (kProfileLength - 1) + k;
            window[static_cast<std::size_t>(k)] = x < oldest ? 0.0f : ring[static_cast<std::size_t>(x % kRingLength)];
        }
        const auto d = static_cast<std::int64_t>(decimatedRate * 0.012);
        std::int64_t o = detect::refineOnset(window.data(), std::min<std::int64_t>(d, 961) + 1343,
                                             std::max<std::int64_t>(1279 - d, 378), settings.refineFlag == 1,
                                             settings.refineRate)
                             .index;
        o = std::clamp<std::int64_t>(o, 0, kProfileLength - 1);
        float peak = 0.0f;
        for (std::int64_t k = o; k < kProfileLength; ++k)
            peak = std::max(peak, std::fabs(window[static_cast<std::size_t>(k)]));
        const std::int64_t frame = sat::add(settings.startFrame, anchor);
        if (frame < 0)
            continue;
        const std::int64_t index = (frame / D) / 256;
        if (index < kMostFeatureFrames && result.frames.size() <= static_cast<std::size_t>(index))
            result.frames.resize(static_cast<std::size_t>(index) + 1);

        bool accepted = true;
        if (settings.peakFloor > 0.0f && peak < settings.peakFloor) {
            accepted = false;
        } else if (settings.strictness > 0.0f) {
            const double pr = std::clamp(static_cast<double>(g.prior), 0.001, 0.999);
            const double q = std::log(pr / (1.0 - pr));
            const double s = std::min(static_cast<double>(settings.strictness), 1.0);
            const double need = 1.0 / (1.0 + std::exp(-(q + (std::log(999.0) - q) * s)));
            accepted = g.score >= static_cast<float>(need);
        }
        MapHit hit;
        hit.frame = frame;
        hit.level = std::min(peak, 1.0f);
        hit.peak = peak;
        hit.lane = lane;
        hit.rms = static_cast<float>(rmsFrom(window.data(), kProfileLength, o,
                                             std::max<std::int64_t>(1, roundHalfUp(decimatedRate * 0.015))));
        hit.onsetIndex = static_cast<std::int32_t>(o);
        if (store != nullptr && settings.skipProfiles != 1)
            hit.profileId = store->add(lane, frame, window.data());
        if (measured) {
            const std::int64_t a = sat::sub(anchor, sat::mul(kProfileLength - 1 - o, D));
            if (a >= 0 && a < L) {
                const std::int64_t lead = std::min(a, P);
                hit.measure = measureAt(a - lead, lead);
            }
        }
        result.measured.push_back({hit, g.score, g.prior});
        if (accepted)
            acceptedGiven.push_back(hit);
    }
}

void Scan::feedProfiles(const float* mono, std::int64_t firstX, std::uint64_t n)
{
    const bool positions = store != nullptr && !settings.profilePositions.empty();
    if (!positions && !snapshots)
        return;
    const auto& wanted = settings.profilePositions;
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::int64_t x = firstX + static_cast<std::int64_t>(j);
        circular[static_cast<std::size_t>(x - sat::floorDiv(x, kProfileLength) * kProfileLength)] = mono[j];
        const auto takeWindow = [this, x]() {
            for (std::int64_t k = 0; k < kProfileLength; ++k) {
                const std::int64_t at = x - (kProfileLength - 1) + k;
                window[static_cast<std::size_t>(k)] =
                    at < 0 ? 0.0f : circular[static_cast<std::size_t>(at % kProfileLength)];
            }
        };
        if (positions) {
            while (profileCursor < wanted.size() && localDecimated(wanted[profileCursor]) < x)
                ++profileCursor;
            if (profileCursor < wanted.size() && localDecimated(wanted[profileCursor]) == x) {
                const std::int64_t position = wanted[profileCursor];
                takeWindow();
                result.profiles.push_back({position, store->add(lane, position, window.data())});
                while (profileCursor < wanted.size() && wanted[profileCursor] == position)
                    ++profileCursor;
            }
        }
        if (snapshots) {
            while (snapshotCursor < snapshotPositions.size() && localDecimated(snapshotPositions[snapshotCursor]) < x)
                ++snapshotCursor;
            while (snapshotCursor < snapshotPositions.size() && localDecimated(snapshotPositions[snapshotCursor]) == x) {
                if (result.snapshotFrames.size() < settings.maxSnapshots) {
                    takeWindow();
                    result.snapshots.insert(result.snapshots.end(), window.begin(), window.end());
                    result.snapshotFrames.push_back(snapshotPositions[snapshotCursor]);
                }
                ++snapshotCursor;
            }
        }
    }
}

void Scan::feedFrames(const detect::DetectorOutput& out)
{
    // The block's records come in frame order: the lists grow once per block.
    for (std::uint64_t r = out.frameCount; r-- > 0;) {
        const std::int64_t i = result.firstFrame + static_cast<std::int64_t>(out.frames[r].index);
        if (i < 0 || i >= kMostFeatureFrames)
            continue;
        const auto size = static_cast<std::size_t>(i) + 1;
        if (result.frames.size() < size)
            result.frames.resize(size);
        if (result.frameLevels.size() < 16 * size)
            result.frameLevels.resize(16 * size, 0);
        break;
    }
    for (std::uint64_t r = 0; r < out.frameCount; ++r) {
        const detect::FrameRecord& rec = out.frames[r];
        const std::int64_t i = result.firstFrame + static_cast<std::int64_t>(rec.index);
        if (snapshots) {
            const detect::PeakThreshold::Result peak = snapshotPeaks.push(rec.onsetValue);
            if (peak.peak || rec.index < 24)
                snapshotPositions.push_back(framePosition(i));
        }
        if (i < 0 || i >= kMostFeatureFrames)
            continue;
        const auto at = static_cast<std::size_t>(i);
        if (result.frames.size() <= at)
            result.frames.resize(at + 1);
        FrameFeature& f = result.frames[at];
        f.onsetValue = rec.onsetValue;
        f.peak = rec.maxAbs;
        f.rms = rec.rms;
        const auto marks = static_cast<std::uint8_t>(((rec.silenceMark & 1) << 2) | ((rec.checks & 1) << 4) |
                                                     ((rec.checks & 2) << 2) | ((rec.checks & 4) << 3));
        f.flags = static_cast<std::uint8_t>((f.flags & 0xC3) | marks);
        if (result.frameLevels.size() < 16 * (at + 1))
            result.frameLevels.resize(16 * (at + 1), 0);
        quantiseLevels(rec.subMax.data(), result.frameLevels.data() + 16 * at, 16);
    }
}

void Scan::takeCandidates(const detect::DetectorOutput& out)
{
    if (given || classifier)
        return;
    const double decimatedRate = rate / static_cast<double>(D);
    const bool keepLate = settings.keepLateCandidates == 1;
    for (std::uint64_t c = 0; c < out.candidateCount; ++c) {
        const detect::HitCandidate& cand = out.candidates[c];
        bool lateHit = cand.late == 1 && keepLate;
        bool swelled = false, tookOver = false;
        std::int32_t onsetIndex = cand.onsetIndex;
        if (laneFloor && judged(cand)) {
            // A late candidate passed the gate too (the front end emits no other).
            std::int64_t onset = onsetOf(cand);
            const bool inHold =
                haveKept && keptIndex + 1 == result.hits.size() && onset - keptOnset < holdFrames;
            if (inHold) {
                // Within the retrigger hold of the hit kept before it, one of
                // the two is played. The front end searched for its onset from
                // 20 ms after that hit's; a flam's main stroke may come sooner.
                if (onset - keptOnset <= static_cast<std::int64_t>(0.021 * rate)) {
                    onsetIndex = strokeOnsetIndex(cand, keptOnset);
                    onset = sat::sub(cand.position, sat::mul(kProfileLength - 1 - onsetIndex, D));
                }
                if (takesOver(keptOnset, onset)) {
                    result.hits.pop_back();
                    lateHit = false;
                    tookOver = true;
                } else if (!lateHit) {
                    continue;
                } else {
                    onsetIndex = cand.onsetIndex;
                }
            } else {
                // A quiet stroke that swells is judged by the sound from where it
                // starts, and placed there; one shaped as the lane's soft strokes
                // are is placed where their shape has its onset.
                std::int64_t swell = swellStart(cand.level, onset);
                double match = -1.0;
                const std::int64_t placed =
                    softStrokes() && cand.level < laneLevel * kLaneSoundBelow ? shapeOnset(swell >= 0 ? swell : onset, &match) : -1;
                if (!laneHit(cand, swell >= 0 ? swell : onset, placed >= 0 && match >= kShapeAdmit))
                    continue;
                if (placed >= 0)
                    swell = placed;
                if (swell >= 0) {
                    // In the snapshot's frames; a start before the snapshot at its first.
                    onsetIndex = static_cast<std::int32_t>(
                        std::clamp<std::int64_t>(cand.onsetIndex - ceilDiv(onset - swell, D), 0, kProfileLength - 1));
                    onset = swell;
                    swelled = true;
                }
                lateHit = false;
            }
            if (!lateHit) {
                haveKept = true;
                keptOnset = onset;
                keptIndex = result.hits.size();
            }
        } else if (!(cand.accepted == 1 || lateHit)) {
            continue;
        }
        if (laneFloor && !swelled && cand.snapshot != nullptr && cand.snapshotLength == static_cast<std::uint64_t>(kProfileLength) &&
            onsetIndex >= 0 && onsetIndex < kProfileLength) {
            const double r = rate / static_cast<double>(D);
            const std::int64_t halfMs = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.0005 * r));
            const std::int32_t shaped = loudShapeOnset >= 0 && (tookOver || overDecay(cand, onsetIndex, r)) ? loudShaped(cand, onsetIndex) : -1;
            if (shaped >= 0) {
                onsetIndex = shaped;
            } else {
                onsetIndex = soundStartIndex(cand.snapshot, onsetIndex, cand.level, halfMs, static_cast<std::int64_t>(0.01 * r), halfMs, r);
                const std::int32_t stroke = mainStrokeOnset(cand.snapshot, kProfileLength, onsetIndex, cand.level, r);
                onsetIndex = stroke >= 0 ? stroke : onsetOutOfDecay(cand.snapshot, kProfileLength, onsetIndex, cand.level, r);
            }
        }
        MapHit hit;
        hit.frame = sat::add(settings.startFrame, cand.position);
        hit.peak = cand.level;
        hit.level = std::min(cand.level, 1.0f);
        hit.lane = lane;
        const auto n = static_cast<std::int64_t>(cand.snapshotLength);
        if (n > 0 && cand.snapshot != nullptr) {
            std::int64_t k = onsetIndex;
            if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k)) >= static_cast<std::uint64_t>(n) || k < 0)
                k = detect::refineOnset(cand.snapshot, n, 0, false, 44100.0).index;
            hit.rms = static_cast<float>(
                rmsFrom(cand.snapshot, n, k, std::max<std::int64_t>(1, roundHalfUp(decimatedRate * 0.015))));
        }
        if (store != nullptr && n == kProfileLength && cand.snapshot != nullptr && settings.skipProfiles != 1)
            hit.profileId = store->add(lane, hit.frame, cand.snapshot);
        if (measured && n > 0 && cand.snapshot != nullptr) {
            float m = 0.0f;
            for (std::int64_t k = 0; k < n; ++k)
                m = std::max(m, std::fabs(cand.snapshot[k]));
            std::int64_t j = 0;
            if (m > 0.0f) {
                for (std::int64_t k = 0; k < n; ++k) {
                    if (std::fabs(cand.snapshot[k]) >= m / 2.0f) {
                        j = k;
                        break;
                    }
                }
            }
            const std::int64_t a = sat::sub(cand.position, sat::mul(n - 1 - j, D));
            const std::int64_t lead = a >= 0 ? std::min(a, P) : 0;
            hit.measure = measureAt(a - lead, lead);
        }
        hit.flags = static_cast<std::uint8_t>((cand.quietAccepted << 4) | (keepLate ? 8 : 0));
        if (lateHit)
            lateFrames.push_back(hit.frame);
        hit.onsetIndex = onsetIndex;
        result.hits.push_back(hit);
    }
}

bool Scan::run(const ScanProgress& progress)
{
    std::int64_t T = L + settings.tailPad * D + (D > 1 ? detect::decimatorTaps(static_cast<std::int32_t>(D), static_cast<float>(rate)) : 0) +
                     (classifier ? static_cast<std::int64_t>(0.1 * rate) : 0);
    T = std::max<std::int64_t>(0, T);
    T = ceilDiv(T, B) * B;
    result.frames.reserve(static_cast<std::size_t>(T / (256 * D) + 2));
    result.frameLevels.reserve(16 * result.frames.capacity());

    for (std::int64_t pos = 0; pos < T; pos += B) {
        if (progress && !progress(static_cast<double>(pos) / static_cast<double>(T))) {
            result.cancelled = 1;
            return false;
        }
        source.read(0, pos, B, left.data());
        if (C == 2)
            source.read(1, pos, B, right.data());
        // A mono source gives the front end its one channel twice.
        const float* second = C == 2 ? right.data() : left.data();
        const detect::DetectorOutput out = fe.process(left.data(), second, static_cast<std::uint64_t>(B));
        const float* mono = fe.monoBlock();
        const std::uint64_t n = fe.monoBlockCount();
        const std::int64_t firstX = fe.monoBlockStart() - originIndex;
        if (given && n > 0) {
            for (std::uint64_t j = 0; j < n; ++j) {
                const std::int64_t x = firstX + static_cast<std::int64_t>(j);
                if (x >= 0)
                    ring[static_cast<std::size_t>(x % kRingLength)] = mono[j];
            }
            highWater = std::max(highWater, firstX + static_cast<std::int64_t>(n));
            takeGiven();
        }
        feedProfiles(mono, firstX, n);
        feedFrames(out);
        takeCandidates(out);
    }
    return true;
}

bool Scan::collectTails(const ScanProgress& progress)
{
    std::vector<TailReference> refs;
    if (settings.tailRefs.has_value()) {
        refs = *settings.tailRefs;
    } else {
        std::vector<MapHit> kept;
        for (const MapHit& h : result.hits)
            if (std::find(lateFrames.begin(), lateFrames.end(), h.frame) == lateFrames.end())
                kept.push_back(h);
        const auto g = static_cast<std::int64_t>(0.15 * rate);
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const bool nextFar = i + 1 == kept.size() || sat::sub(kept[i + 1].frame, kept[i].frame) >= g;
            const bool prevFar = i == 0 || sat::sub(kept[i].frame, kept[i - 1].frame) >= g;
            if ((i == 0 && nextFar) || (i > 0 && prevFar && nextFar))
                chosen.push_back(i);
        }
        std::stable_sort(chosen.begin(), chosen.end(),
                         [&kept](std::size_t a, std::size_t b) { return kept[a].level > kept[b].level; });
        if (chosen.size() > 16)
            chosen.resize(16);
        for (std::size_t i : chosen) {
            TailReference r;
            r.frame = kept[i].frame;
            if (i + 1 < kept.size()) {
                r.limit = onsetFrameOf(kept[i + 1].frame, std::max(kept[i + 1].onsetIndex, 0), D);
                r.hasLimit = 1;
            }
            refs.push_back(r);
        }
    }
    if (refs.size() > 16)
        refs.resize(16);
    for (const TailReference& ref : refs) {
        if (progress && !progress(1.0)) {
            result.cancelled = 1;
            result.tails.clear();
            return false;
        }
        const std::int64_t r = sat::sub(ref.frame, settings.startFrame);
        if (settings.tailRefs.has_value() && (r < 0 || r >= L))
            continue;
        const std::int64_t begin = sat::add(sat::sub(r, kProfileLength * D), 1);
        std::int64_t end = std::min(L, sat::add(begin, static_cast<std::int64_t>(2.1 * rate)));
        if (ref.hasLimit == 1)
            end = std::min(end, sat::sub(sat::sub(ref.limit, settings.startFrame), static_cast<std::int64_t>(0.002 * rate)));
        if (sat::sub(end, begin) < kProfileLength * D)
            continue;
        ReferenceTail tail;
        tail.lane = lane;
        tail.frame = ref.frame;
        tail.rate = static_cast<std::int32_t>(settings.detector.rate);
        tail.samples.resize(static_cast<std::size_t>(end - begin));
        source.read(0, begin, end - begin, tail.samples.data());
        if (C == 2) {
            std::vector<float> other(tail.samples.size());
            source.read(1, begin, end - begin, other.data());
            for (std::size_t k = 0; k < other.size(); ++k)
                tail.samples[k] = (tail.samples[k] + other[k]) * 0.5f;
        }
        result.tails.push_back(std::move(tail));
    }
    return true;
}

}  // namespace

void quantiseLevels(const float* in, std::uint16_t* out, std::size_t n) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four at a time, the same steps: max(v, 0) is 0 for NaN; the rounded value
    // lies in 0.5..65535.5, where truncation is the floor; the 16-bit pack is
    // signed, so the values are moved down by 32768 and back.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128d scale = _mm_set1_pd(65535.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i shift = _mm_set1_epi32(32768);
    const __m128i back = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 4 <= n; i += 4) {
        const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), zero), one);
        const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(c), scale), half);
        const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), scale), half);
        const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(q, shift), _mm_setzero_si128()), back);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < n; ++i) {
        const float c = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], 0.0f, 1.0f);
        out[i] = static_cast<std::uint16_t>(std::floor(static_cast<double>(c) * 65535.0 + 0.5));
    }
}

bool usableDetectorSettings(const detect::DetectorConfig& c) noexcept
{
    return std::isfinite(c.rate) && c.rate > 0.0f && c.rate <= 768000.0f && std::isfinite(c.minLevel) &&
           std::isfinite(c.holdMs) && std::isfinite(c.sensitivity);
}

const char* scanRefusal(const LaneScanSettings& settings) noexcept
{
    if (!usableDetectorSettings(settings.detector))
        return "the detector settings are not usable (a rate of 0 or a value that is not a number)";
    if (settings.blockSize > (1 << 24))
        return "the block size is beyond 16,777,216 samples";
    return nullptr;
}

float laneLevelOf(std::span<const float> levels) noexcept
{
    std::size_t top = 0;
    while (top < levels.size() && top < kLaneLevelHits && levels[top] >= kLaneLevelWithin * levels.front())
        ++top;
    return top > 0 ? levels[top / 2] : 0.0f;
}

float laneFloorUnder(float laneLevel) noexcept
{
    return std::max(kLaneNoiseFloor, laneLevel * kLaneFloorBelow);
}

void scanLaneSource(LaneScanResult& result, PcmSource& source, std::uint8_t lane, const LaneScanSettings& settings,
                    ProfileStore* store, const ScanProgress& progress)
{
    result = LaneScanResult{};
    if (const char* why = scanRefusal(settings)) {
        result.refused = why;
        return;
    }
    if (source.length() >= kLongestTrack) {
        result.refused = "the source's length is unknown or beyond any track";
        return;
    }
    if (std::llabs(settings.startFrame / 256) >= kMostFeatureFrames) {
        result.refused = "the start frame lies beyond any track";
        return;
    }
    try {
        Scan scan(result, source, lane, settings, store);
        scan.setUp();
        if (scan.laneFloor) {
            if (!scan.surveyLane(progress)) {
                result.cancelled = 1;
                return;
            }
            const ScanProgress rest = [&progress](double done) { return !progress || progress(0.25 + 0.75 * done); };
            if (!scan.run(rest))
                return;
        } else if (!scan.run(progress)) {
            return;
        }
        if (scan.classifier) {
            for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(result.firstFrame, 0));
                 i < result.frames.size(); ++i)
                result.frames[i].flags |= 2;
        }
        if (scan.given || scan.classifier)
            result.hits = std::move(scan.acceptedGiven);
        if (settings.collectTails == 1 && !scan.collectTails(progress))
            return;
        if (progress)
            progress(1.0);
    } catch (...) {
        const std::uint8_t given = result.hitsGiven;
        result = LaneScanResult{};
        result.hitsGiven = given;
        throw;
    }
}

}  // namespace kv6::map
