#include "audio/hits/OnsetDetectorB.h"

#include "audio/hits/FloorLead.h"
#include "audio/hits/HoldDeadline.h"
#include "audio/hits/LearntFromBleed.h"
#include "audio/hits/RingStroke.h"
#include "audio/hits/SampleFloor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kv6::detect {
namespace {

constexpr std::int64_t kMask = kBHistory - 1;
// An arm start so old that every arm-age test reads "old".
constexpr std::int64_t kNeverArmed = std::numeric_limits<std::int64_t>::min() / 4;

float clampSample(float x, std::uint64_t& nonFinite) noexcept
{
    if (!std::isfinite(x)) {
        ++nonFinite;
        return 0.0f;
    }
    return std::clamp(x, -1.0f, 1.0f);
}

double flushed(double v) noexcept { return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

DetectorBConfig configureDetectorB(const render::PresetDetector& p, std::int32_t row, double rate, float threshold,
                                   std::int32_t maxBlock, bool decimate) noexcept
{
    DetectorBConfig c;
    const auto& r = render::detectorPresetRow(row);
    c.tableRow = (row >= 0 && row < render::kDetectorPresetCount) ? row : render::kGeneralPreset;
    c.rate = static_cast<double>(render::usableDetectorRate(static_cast<float>(rate)));
    c.factor = render::detectorDecimation(static_cast<float>(c.rate), decimate);
    const double rr = c.rate;
    c.bandA = {render::designHighPass(rr, r[0], 0.7071), render::designLowPass(rr, r[1], 0.7071)};
    c.bandBOn = r[2] > 0.0f && r[3] > 0.0f;
    if (c.bandBOn)
        c.bandB = {render::designHighPass(rr, r[2], 0.7071), render::designLowPass(rr, r[3], 0.7071)};
    c.attack = p.followers[0];
    c.release = p.followers[1];
    c.slowFall = p.followers[2];
    c.slowRise = p.followers[3];
    c.threshold = std::isfinite(threshold) && threshold > 0.0f ? threshold : 0.187928f;
    c.gain = std::isfinite(p.gain) && p.gain > 0.0 ? static_cast<float>(p.gain) : 1.0f;
    c.riseFactor = r[5];
    c.peakWeight = r[13];
    c.earlyWeight = r[14];
    c.lookBackGap = std::max(1, p.timeA);
    c.lookBackLength = std::max(8, p.timeB);
    c.holdLength = std::max(0, p.timeD);
    c.rearm = std::max(0, p.retriggerLength);
    c.settle = std::max(0, p.length10ms);
    c.holdScale = static_cast<float>(p.ratioF);
    c.holdDecay = static_cast<float>(p.decayE);
    c.peakDecay = static_cast<float>(p.decayG);
    c.earlyWindow = std::max(1, p.length6ms);
    c.onsetLookBack = std::min(std::max(1, p.length15ms), 1024);
    c.onsetWindow = std::min(std::max(1, p.lengthHalfMs), 256);
    c.armWindow = std::min(std::max(8, p.length15ms), 2040);
    c.armReferenceLength = std::min(std::max(8, p.length10ms), 2040);
    c.armCheckLength = std::min(std::max(8, p.length6ms), 1000);
    c.refineLength = std::min(std::max(8, p.length15ms), 2040);
    c.trackLength = std::max(1, p.length15ms);
    c.rmsTrackLength = std::max(1, p.length10ms);
    c.maxBlock = std::max(1, maxBlock);
    return c;
}

void holdLaneRing(DetectorBConfig& c, std::int32_t lane) noexcept
{
    // Chosen with kv6_cymbal_ring and the detection benchmark on the tuning
    // kits: on the general row a crash hit alone gave 2.1 triggers, 1.6 with
    // it, and more close pairs came out as two. A rise of 2 lost ride strokes
    // 800 ms apart; on the kick and tom lanes it lost soft hits after loud ones.
    if (lane == 4 || lane == 5) {
        c.ringRise = 1.5f;
        c.ringSpan = 0.3f;
    }
    // A dark ride's strokes that swell out of its ring (see swellBaseMs),
    // chosen on the tuning kits' tracks with the ride low-passed at 3 kHz,
    // keeping its level, and blooming over 12 ms (the benchmark's
    // --dark-cymbals 3000 --dark-keeps-level --bloom-cymbals 12): ride F
    // 0.097, 0.079, 0.084, 0.315 rose to 0.253, 0.212, 0.240, 0.411, the
    // notes a median +0.9, +5.9, +2.8, +0.2 ms off (before, +4.2, +7.4,
    // +7.3, +0.2). The hold level as it stood alone found few (0.127, 0.111,
    // 0.094, 0.307): their holds rose under the shape's 4.5 dB. 8 and 25 ms
    // of swell scored alike. Placed at band A's lowest over 12 ms, the notes
    // came nearer (-0.8, +2.4, +1.4, +0.2 ms) but a stroke's start over a
    // hat's bleed on the ring went to before that bleed; over 15 ms T1's came
    // -2.5 ms early. As rendered and 10 dB either way ride F as it was;
    // blooming over 20 or 60 ms it fell 0.003 at most (O2, 60 ms) and rose
    // up to 0.016 (O1, 20 ms).
    if (lane == 4) {
        c.swellBaseMs = 15.0f;
        c.swellRiseMs = 20.0f;
        c.swellStartMs = 12.0f;
        // A stroke its ring's hold level masks (see pickThreshold), on the
        // same dark ride: ride F 0.253, 0.212, 0.240, 0.411 rose to 0.375,
        // 0.429, 0.297, 0.495 (blooming over 20 ms 0.182, 0.119, 0.189, 0.259
        // to 0.305, 0.248, 0.225, 0.327); as rendered as it was. A threshold
        // of 0.05 or 0.2 scored lower, and without the whitening its peaks took
        // the bleed; gaps of 70 to 160 ms scored alike, so 70 ms follows
        // sixteenths to 214 BPM. Without the 2 dB rise and the 1.3 times
        // stand (0.465, 0.545, 0.408, 0.568) a hat's or kick's bleed on a
        // clean, slowly beating ring opened holds of its own.
        c.pickThreshold = 0.1f;
        c.pickGapMs = 70.0f;
        c.pickSpanMs = 5.0f;
        c.pickRise = 2.0f;
        c.pickStand = 1.3f;
    }
}

void trackLaneFloor(DetectorBConfig& c, std::int32_t lane) noexcept
{
    // Chosen with the detection benchmark on the tuning kits' tracks, each
    // mic at its own level: the distance under the lane's hits that scored
    // best per lane. Toms and cymbals hear the other drums' bleed nearest
    // their own level; the snare and hat play ghost strokes far under their
    // accents. The peak over 150 ms takes in a crash's ring, which grows
    // after its attack.
    constexpr std::array<float, 6> kBelow{15.0f, 18.0f, 18.0f, 10.0f, 12.0f, 9.0f};
    if (lane < 0 || lane >= static_cast<std::int32_t>(kBelow.size()))
        return;
    const auto k = static_cast<std::size_t>(lane);
    c.floorBelow = kBelow[k];
    c.floorWindow = static_cast<std::int32_t>(0.15 * c.rate);
    // The shape tests, chosen the same way from each trigger's rise, brightness
    // and level on those tracks. A kick's, a crash's and a ride's false
    // triggers were mostly its own decay sounding on (under 4.5 dB of rise);
    // the toms' soft hits rise out of the other toms' ring, so they keep
    // the level alone there. The drums bleeding into the cymbal mics are far
    // darker than the cymbals' own strokes (nearly all above 5 kHz there).
    constexpr std::array<float, 6> kRise{4.5f, 4.5f, 3.0f, 0.0f, 4.5f, 4.5f};
    constexpr std::array<float, 6> kMatch{14.0f, 14.0f, 6.0f, 10.0f, 6.0f, 6.0f};
    constexpr std::array<float, 6> kRescue{3.0f, 3.0f, 3.0f, 3.0f, 0.0f, 3.0f};
    c.shapeRise = kRise[k];
    c.shapeMatch = kMatch[k];
    c.shapeRescue = kRescue[k];
    c.shapeLowestHz = lane >= 4 ? 3500.0f : 0.0f;
    // A hat mic's closed, open and pedal strokes lie more than 6 dB apart in
    // brightness; weighed both ways, a hat lane whose mean came from its open
    // strokes or from bleed dropped its closed and pedal strokes, 10 to 16 dB
    // over its floor, as bleed.
    c.shapeDarkerOnly = lane == 2 || lane >= 4;
    // A kick's first half wave peaks after the hold, within 10 ms of the
    // onset. A crash's bloom can peak 12 dB or more over its attack 20 to
    // 120 ms in, and its strokes teach the level by that peak: judged at
    // 10 ms such a crash was under its own floor at every stroke and gave no
    // hit at all. 20 ms finds them; from 30 ms on, a soft swell stroke's
    // trigger waited for the next stroke of the swell and took its rise for
    // its own. On the ride lane a longer wait let more bleed through; on
    // the toms lane any wait let the kick's bleed, whose low wave also peaks
    // late, through as hits.
    c.judgeWindow = lane == 3 ? 0 : static_cast<std::int32_t>((lane == 5 ? 0.02 : 0.01) * c.rate);
    // A jazz snare's softest stroke swells for 80 ms and peaks 18 dB under
    // its hard ones, at the lane's floor: over its first 10 ms it lay 8 dB
    // under it and gave no hit. Waited for, each such stroke on silence is
    // heard; on the tuning kits' tracks T1's snare found 12 more hits (F
    // 0.634 to 0.645, precision unchanged), the others alike.
    if (lane == 1) {
        c.swellWindow = static_cast<std::int32_t>(0.08 * c.rate);
        c.swellQuiet = 24.0f;
    }
    // A tom struck softly opens slower than a hard stroke: on a clean mic
    // Millo_MultiLayered2's low tom's softest stroke peaks 11 dB under its
    // hardest 6 ms in, but 17 dB under over its 4 ms hold, 7 dB darker than
    // the lane's hits at 816 Hz, and gave no hit at all. Waited for 10 ms it
    // lies within the floor's rescue and is heard, in DRUM and LIVE (the
    // wait ends once it reaches the floor). Every trigger that rose so
    // waiting took the other drums' bleed for toms on the tuning kits' tracks
    // (O1's tom precision 1.000 to 0.944), the bleed before a take's first
    // fill most: those brighter than the lane's hits, or before its level is
    // confirmed, or under 690 Hz (as the kick's bleed holds; at 450 Hz, with
    // every mic 10 dB louder, O1's precision fell 0.918 to 0.904) wait no
    // more. The tuning kits' tom figures are then unchanged at the mics' own
    // level, 10 dB quieter and 10 dB louder.
    if (lane == 3) {
        c.swellWindow = static_cast<std::int32_t>(0.01 * c.rate);
        c.swellQuiet = 24.0f;
        c.swellLowestHz = 690.0f;
    }
    // The cymbal lanes' brightness test takes any dark sound for a drum's
    // bleed: a kick or snare played into the lane gave no hit at all. Until
    // the lane has heard a bright hit of its own, a dark trigger over the
    // fixed floor is a hit when it also reaches the learnt floor: taken at the
    // fixed floor alone, a dark crash's ring and the toms' bleed under it gave
    // up to four notes a stroke once the mic was 10 dB louder.
    c.fixedFloorHits = lane >= 4;
    // The toms' first triggers are often all bleed (a take that opens on the
    // kit without them): the floor then settled 10 dB under that bleed, which
    // gave hits until the toms' own hits had raised it 3 dB at a time.
    c.unconfirmedBelow = lane == 3 ? 3.0f : 0.0f;
    // Chosen on the tuning and check kits' tracks at each mic's level, 10 dB
    // quieter and 10 dB louder: 12 dB over the recent triggers' upper quartile
    // (their median let a back beat's bleed through; 10 and 15 scored alike).
    c.ownRise = lane == 3 ? 12.0f : 0.0f;
    // A quiet tom mic's first fills (see quietOver), chosen on the tuning
    // kits' tracks: with every mic 10 dB quieter the clean tom mics lost
    // their first two to five fills (strokes 15 to 25 dB under the fixed
    // floor), and T2 and O1 sent fewer note-ons than half their hits on five
    // tracks. Each mic's first tom stood 12.9 dB or more over every trigger
    // it had heard; after 2 s of listening one mic's next trigger was still
    // another drum's faint bleed, after 4 s none was. Tom F on T1, T2, O1,
    // O2 rose from 0.908, 0.745, 0.780, 0.874 to 0.998, 0.969, 0.871, 0.937
    // there and from 0.958, 0.940, 0.835, 0.897 to 0.984, 0.967, 0.871, 0.941
    // at the mics' own level, precision 0.97 or more; with the toms' ring
    // made longer (--ringing-toms 20) F rose on every kit, T1's precision
    // fell from 0.945 to 0.915 (its ring's swells after a first stroke now
    // heard). Learning the level without confirming it found fewer (T2 and
    // O1 10 dB quieter 0.942 and 0.853) and let more of the ring through.
    // The cymbal lanes too: a ride or crash mic recorded 20 dB under the
    // tuning kits' level peaks under the fixed floor at every stroke, and
    // then no stroke teaches the level: their ride F fell to 0.03-0.05, the
    // crash to 0.46-0.69, at precision 1.0. A cymbal plays on where a tom's
    // fill stops, so its own earlier strokes count as heard a second late
    // (quietLagSeconds): counted at once, a ride's first strokes rising over
    // a bar masked every stroke after them. A take's first crash often comes
    // on its first beat, over nothing heard, so the crash lane listens from
    // the mic's first sound. There the ride rose to 0.862 / 0.975 / 0.901 /
    // 0.956 (T1 / T2 / O1 / O2) at precision 1.0 and the crash to 0.916 /
    // 0.833 / 0.721 / 0.685; at the mics' own level the crash rose 0.916 /
    // 0.908 / 0.727 / 0.810 to 0.924 / 0.924 / 0.732 / 0.820 (O1's precision
    // 1.0 to 0.976: its first crash found, and one soft bleed under the
    // level it taught), the ride as it was or higher, 10 dB louder both
    // unchanged. Lags of 0.5 s left O2's ride at 0.681, 1 and 2 s scored alike.
    c.quietOver = lane >= 3 ? 10.0f : 0.0f;
    if (lane == 5)
        c.quietListenSeconds = 0.0f;
    c.quietLagSeconds = lane >= 4 ? 1.0f : 0.0f;
    // A take may open quiet (the mic's noise, a soft verse) before the kit
    // comes in loud: its first kick bleed then stands as far over what the mic
    // heard as a tom would (12 false notes of 16 in a take opening with 6 s of
    // noise at -70 dBFS). A tom's stick makes its hold bright; the kick's
    // bleed reaches the tom mic as its body. On the tuning kits' tom mics, as
    // rendered and 10 dB quieter, every first tom this rule took held at
    // 690 Hz or over, a quarter of the bleed before them at 280 Hz or under.
    // The snare's and cymbals' bleed can be as bright as a tom (half of that
    // bleed over 500 Hz): this does not tell it apart.
    // A cymbal's first stroke counts when it holds at 2 kHz or over. On the
    // tuning kits' ride mics 20 dB quieter nine in ten of the ride's own
    // triggers held at 5.9 kHz or over, a quarter of the bleed under 530 Hz
    // and half under 2.4 kHz; at 1.5 kHz one bleed trigger taught T2's ride
    // its level (precision 0.880 to 0.837), at 1 and 2 kHz none did.
    c.quietLowestHz = lane == 3 ? 450.0f : lane >= 4 ? 2000.0f : 0.0f;
    // Chosen on the tuning kits' tracks, as rendered and with their toms'
    // ring made longer and beating (the bench's --ringing-toms 20): there
    // the ring's false hits came 6 to 20 dB darker than the lane's hits, and
    // its strokes on the ring mostly as bright. 6 dB took out most of the
    // ring's hits (T2's toms' precision 0.86 to 0.94) and lost at most 0.005
    // of tom recall, with the ring or without; 8 let more of the ring
    // through, 5 lost a few more strokes. Without the ring's peak staying
    // under its stroke's, loud fill strokes found late in a ringing tom were
    // taken for its ring.
    c.ringDarker = lane == 3 ? 6.0f : 0.0f;
    // A tom's ring falls 100 to 200 dB/s on the tuning kits' tracks, the hold
    // level 72 dB/s (decay G): a soft stroke 55-85 ms after a louder one on
    // the same tom lay under the loud one's hold while it rose plainly over
    // its ring. Following 0.7 of the ring's fall over 10-50 ms after each hit
    // heard alone, tom F on T1, T2, O1 and O2 moved 0.963, 0.940, 0.802, 0.886
    // to 0.958, 0.940, 0.824, 0.894, and with the ring made longer
    // (--ringing-toms 20) 0.951, 0.845, 0.732, 0.883 to 0.940, 0.839, 0.747,
    // 0.894. 1.0 found more on O1 (0.861) and took the ring's swells for
    // hits on T1 (precision 0.977 to 0.880); a later span (20-90 ms) changed
    // next to nothing.
    c.ringFollow = lane == 3 ? 0.7f : 0.0f;
    // On the tuning kits' tracks with their toms ringing (--ringing-toms 20)
    // a third of the false tom hits were strokes placed 10 to 20 ms late,
    // found only once their level stood over the ring, and judged by their
    // body, darker than their stick: placed where the high band rises,
    // they were hits in time (toms' F on T2 and O1 0.797 and 0.624 to 0.812
    // and 0.727; as rendered O1's 0.720 to 0.767, the others within 0.001).
    // A tenth of the largest high band keeps a fainter bleed's rise out.
    c.ringStrokeShare = lane == 3 ? 0.1f : 0.0f;
    // A tom that opens slowly (see openingLeastMs): with the tuning kits'
    // toms opened over 1 ms (--slow-toms 1) their strokes over a ring or
    // bleed came +1.02 to +1.04 ms late by the median, with it +0.02 to
    // +0.05 (Drum mode and LIVE). Their own toms mostly open within 0.1 ms,
    // under a quarter millisecond: T1, T2 and O2 as they were; O1, some of
    // whose loud high-tom strokes open over 1 ms, its F as it was.
    c.openingLeastMs = lane == 3 ? 0.25f : 0.0f;
    // A tom's soft strokes are darker than its loud ones (see levelNear):
    // on the tuning kits' multi-layer toms, strokes 8 dB under the loud ones
    // lay 5 to 11 dB darker than them and 3 in 4 were taken for bleed or for
    // the last stroke's ring; held against the strokes within 3 dB of their
    // own level, 5 in 6 were heard. On the tracks tom F moved -0.004 to
    // +0.001 as rendered and rose 0.002 to 0.023 with the toms' ring made
    // longer and beating (--ringing-toms 20), precision with it.
    c.levelNear = lane == 3 ? 3.0f : 0.0f;
    // A tom mic that learnt its level from the other drums' bleed before its
    // own first strokes (see relearnOver): on the tuning kits' tracks tom F on
    // T1 and T2 rose from 0.953 and 0.919 to 0.963 and 0.940, precision with
    // it, O1 and O2 unchanged; 9, 12 and 15 dB scored alike. With the toms'
    // ring made longer (--ringing-toms 20) T1, T2 and O2 rose 0.007, 0.034
    // and 0.002, O1 fell 0.010.
    c.relearnOver = lane == 3 ? 12.0f : 0.0f;
    // Kick, snare and hat mics hear their own drum from a take's first beat:
    // while the level is learnt only triggers at the fixed floor are hits, so
    // a quiet mic lost its first eight hits (10 dB down, 0.01 to 0.02 of F on
    // the tuning kits). Four learn it as well; two took a crash's and a hat's
    // bleed before a snare's first hit for its level. The toms and cymbals
    // often open on bleed alone: four there took more of it for hits (0.005
    // to 0.02 of F at the kits' own levels).
    c.learnCount = lane < 3 ? 4 : 8;
    // A kick's bleed that rings a tom mic for 40 ms can trigger twice, the
    // second 32-36 ms in and barely over the burst before it. A snare 45 ms
    // after a kick can rise as little over the kick's tail and is a stroke:
    // 50 ms lost it. On the tuning kits 40 to 60 ms and 2 to 3 dB scored
    // alike; at 1 dB the second triggers stayed.
    if (lane == 3) {
        c.againWithin = static_cast<std::int32_t>(0.04 * c.rate);
        c.againRise = 2.0f;
    }
    // At the minimum, noise just before a kick's attack began its hold and
    // its note-on came early; 10 dB under the learnt floor its beater's soft
    // opening still starts the hold (at 5 dB it did not, and the kick came
    // late). On the toms the same cost hits. The other lanes' sample tests
    // follow their level 20 dB under the floor: at the minimum, with every
    // mic 10 dB quieter, the snare's and hat's soft strokes fell under it (on
    // the tuning kits' tracks snare F on T1 and O1 0.730 and 0.848 fell to
    // 0.668 and 0.766; at 20 dB 0.717 and 0.826, every lane at the mics' own
    // level within 0.008 of its F; 30 dB scored alike).
    c.sampleBelow = lane == 0 ? 10.0f : 20.0f;
    // The tom and cymbal mics' first seconds may be only the other drums'
    // bleed (the hat's sixteenths in a ride mic, 25 to 32 dB under the fixed
    // floor, bright and rising like a stroke): taught by it, the floor sat
    // under it and it gave hits until the lane's own strokes came, or through
    // a whole take where they never came. 15 dB scored best; a quiet mic's hits
    // 10 dB under the fixed floor still teach it.
    c.teachWithin = lane >= 3 ? 15.0f : -1.0f;
    // A stroke over its own drum's ring (see strokeRise). Chosen on the tuning
    // and check kits' tracks: a rise of 6 (7.8 dB) within a millisecond found
    // the hats' sixteenths on an open hat's ring, the toms' fills and the
    // ride's and crash's strokes on their ring (4 let a check kit's hat bleed
    // through, 8 and over found fewer); the high band's share of the level
    // scored alike from 0.05 to 0.5.
    // A crash's ring keeps much of its high band: a stroke 50 to 190 ms into
    // the last one's ring (a roll, a swell's strokes) raised it only 2 to 4
    // times there, its level under 1.3 times the held ring, and was lost. On
    // the tuning kits' tracks a rise of 3 found 1 to 2 more on T1, T2 and O2
    // at the mics' own level, 10 dB quieter and 10 dB louder, precision as
    // it was or higher (crash F 0.899, 0.899, 0.727, 0.800 to 0.916, 0.908,
    // 0.727, 0.810); 2.5 took T1's own ring for strokes (precision 0.983 to
    // 0.923), 3.5 only T2's and O2's.
    // Measured against the high band from 0.5 ms back, not 1 ms: a ring
    // that swells 12 dB within a few milliseconds (a bloom) rose 3 times
    // over the band 1 ms before it and gave a second hit; a stick rises
    // within a fraction of a millisecond (on the tuning kits F as from 1 ms).
    c.strokeRise = lane == 5 ? 3.0f : 6.0f;
    c.strokeShare = 0.05f;
    if (lane == 5)
        c.strokeGapMs = 0.5f;
    // A dark ride's strokes under its own ring (see noveltyRise): off. On
    // the tuning and check kits' tracks with their ride and crash low-passed
    // at 2.5 kHz it found a share of the strokes lost (ride F 0.10, 0.06,
    // 0.03, 0.11 rose to 0.27, 0.16, 0.08, 0.14 with these values; to 0.31,
    // 0.31, 0.24, 0.38 with a stroke 9 dB under the floor), but on their
    // bright rides as rendered it took the other drums' bleed for strokes
    // wherever their dark triggers opened it (F 0.758, 0.806 fell to 0.757,
    // 0.801; to 0.706, 0.770 at 9 dB under). Its frames cost the lane's
    // detector about 1.2 times its own time (kv6_audio_hits_bench). Opened
    // by the lane's dark colour below in place of its dark triggers' share,
    // it added 0.01 to 0.03 of dark ride F there (a stroke 12 dB under the
    // floor), bright rides unchanged: not worth its frames.
    if (lane == 4) {
        c.noveltyRise = 0.0f;
        c.noveltyShare = 0.1f;
        c.noveltyLowHz = 300.0f;
        c.noveltyUnder = 0.0f;
        c.noveltySince = static_cast<std::int32_t>(8.0 * c.rate);
    }
    // A ride whose own strokes are dark (see darkMargin): judged by its own
    // colour in place of the brightness tests, which took the hats' bleed
    // for its strokes and none of its own. Chosen on the tuning and check
    // kits' tracks, ride and crash low-passed at 2.5 kHz (ride F 0.095,
    // 0.056, 0.028, 0.107 rose to 0.317, 0.208, 0.158, 0.268) and as rendered
    // (unchanged): a margin of 8 dB or 4 triggers near the loudest found
    // more of the dark strokes but took a bright ride for dark once the
    // other drums' bleed stood over the hats' (F down up to 0.012); 12 and
    // 12 never did there. 900 Hz keeps the kick's and toms' bleed out;
    // half or 0.7 of an octave either way lost strokes, 1200 Hz too. On the
    // crash lane it changed little either way (-0.003 to +0.03) and is off.
    // Counting a dark trigger only once the cymbal's own dark ring sounds
    // on after it (darkRing) keeps the snare's and toms' bleed over a bright
    // ride out of the count, so 4 near the loudest suffice: dark ride F 0.317,
    // 0.208, 0.158, 0.268 rose to 0.344, 0.217, 0.188, 0.485, bright rides
    // unchanged (4 without the ring's test took bright rides for dark, F
    // -0.006 to +0.002; within 12 dB of the peak too few counted, 0.274 on the
    // last; 2 near the loudest took a bright ride for dark).
    if (lane == 4) {
        c.darkRing = 24.0f;
        c.darkMargin = 12.0f;
        c.darkCount = 4;
        c.darkFall = 0.5f;
        c.darkLowHz = 900.0f;
        c.darkMatch = 1.0f;
    }
    // A crash whose opening is dark (see openingNear). Chosen on the tuning
    // and check kits' tracks: their main crashes missed were mostly taken for
    // bleed by a hold frequency of 1.5 to 3.5 kHz while they peaked at the
    // lane's own level, the kick's and toms' bleed lying under 1.4 kHz or far
    // under that level. Within 3 dB found 14 more crashes on one check kit
    // (crash F 0.48 to 0.56) and took 2 more bleed notes on one tuning kit;
    // 4.5 and 6 dB took more bleed, 1 kHz a little more.
    // A crash's hold that heard a kick's bleed on its beat, the crash's bloom
    // coming after it, peaked short of that level: waited for within the
    // judge window (20 ms from the onset), crash F on O1 rose from 0.704 to
    // 0.727 (precision 1.000; at -10 dB 0.679 to 0.692, at +10 dB 0.521 to
    // 0.542), T1, T2 and O2 as they were; with the cymbals low-passed at
    // 2.5 kHz T1 0.204 to 0.212, T2 0.036 as it was (13 more bleed notes).
    // Most of the crash lane's bleed notes there came 0 to 3 dB under its
    // floor, rescued by their brightness after waiting 6 to 15 ms for a
    // peak that grew 6 to 16 dB over their hold's; its own soft strokes
    // there mostly peaked within their hold. No rescue past 3 dB of growth:
    // crash F 0.865, 0.778, 0.555, 0.753 rose to 0.895, 0.869, 0.631, 0.760
    // (1.5 and 4.5 dB scored alike; 8 and 10 let more bleed through).
    if (lane == 5) {
        c.openingNear = 3.0f;
        c.openingLowHz = 1500.0f;
        c.rescueGrow = 3.0f;
    }
    // A kick's soft strokes (see ownBelow): in close-mic takes of the tuning
    // drums' layers they peak 23 to 26 dB under the hard ones, 8 to 11 dB
    // under the floor, and gave no hit at all. On the tuning kits' tracks the
    // bleed that reached the kick mic within 12 dB under its floor held 0.1 to
    // 8 dB less of its body's energy under 150 Hz than the kick's hits over
    // the floor, the kick's own strokes there 0.1 to 1.3 dB more. Opened 6 dB
    // over the quiet before them (9.5 dB opened BJA's swelling soft strokes
    // too late to rise over the hard one's ring), Drum mode's kick F on T1,
    // T2, O1 and O2 rose from 0.978, 0.991, 0.955, 0.824 to 0.982, 0.991,
    // 0.982, 0.959, precision unchanged, and 11 of 12 soft strokes of
    // Millo3's and BJA's kicks were heard, in the groove and 1 s apart (none
    // before). LIVE keeps the level tests alone (see fitLookAhead).
    if (lane == 0) {
        c.ownOver = 2.0f;
        c.ownBelow = 12.0f;
        c.ownInWait = true;
    }
    // A snare's ghost strokes (see ownBelow), chosen on the tuning kits' tracks:
    // there the bleed 0 to 12 dB under the snare's floor was mostly the kick's,
    // holding 5 to 9 dB more of its body under 150 Hz than the snare's hits over
    // the floor, the hat's 1 to 16 dB less; the snare's own strokes there lay
    // 2 dB under to 3 dB over. The toms' bleed, as low as the snare, lacks the
    // wires' noise: mostly 5 to 11 dB less of it over 4 kHz (the snare's
    // strokes 3 dB under to 3.5 over). A roll's later strokes are the snare's
    // own sound, each within 1.3 dB of what sounded 50 ms before; the ghost
    // strokes on T1 and O1 rose 3.7 dB or more over it. Snare F on T1, T2,
    // O1 and O2 rose from 0.652, 0.941, 0.702, 0.539 to 0.730, 0.944, 0.848,
    // 0.601, precision within 0.004 (its hits' share within 4 dB found a few
    // more on O1 and let bleed through on T2; 15 or 18 dB under the floor let
    // more through on T2 and O2 and found a few more). LIVE keeps the level
    // tests alone (see fitLookAhead).
    if (lane == 1) {
        c.ownBelow = 12.0f;
        c.ownShareUnder = c.ownShareOver = 3.0f;
        c.ownHighHz = 4000.0f;
        c.ownHighUnder = 3.0f;
        c.ownBodyUnder = 13.0f;
        c.ownQuietRise = 3.0f;
    }
    // A hat's soft strokes between its accents (see recentOver), chosen on the
    // tuning and check kits' tracks: 1.6 (4 dB) over the last 20 ms found them
    // on the ring of an accent 160-250 ms before; without the high band's rise
    // and share the kick's and snare's bleed came through as well. Soft
    // sixteenths 115-170 ms apart that rose 1.4 to 1.6 times over the ring,
    // their high band 2 to 3 times, were lost: at 1.4 and 2 the four kits
    // found 15 more strokes (1, 4, 6, 4) and no false hit more; a high band
    // risen 1.5 times let bleed through on T2, 1.2 and 1.3 over the ring
    // found 2 to 4 more.
    // A hat stroke over bleed (see floorLeadMs): on the tuning and check
    // kits' tracks O1's hat strokes came 0.11 ms late by the median and 112
    // of its 874 found closed strokes more than 0.3 ms late; walked back by
    // the first difference, +0.07 ms and 41, F unchanged on every kit (O2's
    // closed strokes over an open hat's ring +0.16 to +0.07 ms).
    if (lane == 2) {
        c.floorLeadMs = 1.0f;
        c.recentOver = 1.4f;
        c.recentStroke = 2.0f;
        c.recentShare = 0.3f;
    }
}

void fitLookAhead(DetectorBConfig& c, double lookAheadSeconds) noexcept
{
    // Through LIVE (a look-ahead of about 6 ms) such strokes came 30 ms late:
    // kick F on O1 and O2 fell from 0.955 and 0.824 to 0.939 and 0.729.
    // A kick's soft stroke under its floor waits 10 ms for its peak there
    // anyway (judgeWindow: its note comes about 4 ms late, as every kick
    // that waits does); from its onset to then, the share of its energy
    // under 150 Hz told it from the bleed on the tuning kits' tracks as the
    // body from 5 ms on does (the bleed there 0.6 dB or more under the kick's
    // hits' share, O1's and O2's soft strokes mostly 0 to 1 dB over it);
    // over the look-ahead's 6 ms alone, or from 2 ms on, bleed came through.
    // A snare's ghost strokes were told from its bleed by neither stretch
    // (its bleed passed on every kit): LIVE keeps the level tests alone
    // there. The hold the quiet opens (ownOver) stays off: with every mic's
    // bleed 3 dB louder it took O1's bleed (LIVE kick precision 0.941 to 0.926).
    if (c.ownBelow > 0.0f && lookAheadSeconds < static_cast<double>(c.ownToMs) / 1000.0) {
        if (c.ownInWait && c.judgeWindow > 0 && lookAheadSeconds * c.rate < static_cast<double>(c.judgeWindow)) {
            c.ownFromMs = 0.0f;
            c.ownToMs = static_cast<float>(1000.0 * c.judgeWindow / c.rate);
            c.ownOver = 0.0f;
        } else {
            c.ownBelow = c.ownOver = 0.0f;
        }
    }
    // A hold may end up to the onset's look-back and the hold after the
    // onset; under a shorter look-ahead it ends by the look-ahead's end
    // (HoldDeadline.h). On the tuning kits' tracks in LIVE (blocks 16, 64,
    // 1024) T2's kick came +1.18 ms late by the median (p90 +4.58), O1's
    // p90 +3.06; with the deadline +0.02 and +0.02 (p90 +3.15, as in Drum
    // mode, and +0.09), F of every lane as it was or higher (toms on O1 0.803
    // to 0.837). Ending the wait for a trigger's peak (judgeWindow) there too
    // lost O1's kick (F 0.955 to 0.928) and T2's crash (0.899 to 0.864).
    // A dark ride's swelling strokes (see swellBaseMs) wait past LIVE's
    // look-ahead for their rise and are placed before it: on the tuning kits'
    // dark ride (see holdLaneRing; placed at band A's lowest) LIVE's F rose
    // from 0.097, 0.074, 0.084, 0.312 to 0.241, 0.208, 0.266, 0.347, but its
    // notes came a median +3.1, +4.3, +6.0, +1.3 ms late, far from Drum
    // mode's. LIVE keeps the hold level as it stands.
    if (c.swellRiseMs > 0.0f && lookAheadSeconds * 1000.0 < static_cast<double>(c.swellRiseMs))
        c.swellBaseMs = c.swellRiseMs = 0.0f;
    // An onset function's peak comes about 10 ms after its stroke's onset
    // (see pickThreshold): past LIVE's look-ahead with the hold after it.
    if (lookAheadSeconds * 1000.0 < 20.0)
        c.pickThreshold = 0.0f;
    const auto ahead = static_cast<std::int64_t>(std::floor(lookAheadSeconds * c.rate));
    if (c.holdLength > 0 && ahead >= 1 && ahead < static_cast<std::int64_t>(c.onsetLookBack) + c.holdLength)
        c.holdBy = static_cast<std::int32_t>(ahead);
}

bool laneFloorTrackedByDefault(std::int32_t lane) noexcept
{
    // Where the detection benchmark on the tuning kits found the tracked floor
    // better than the fixed one at every input level (each mic as rendered,
    // 10 dB quieter, 10 dB louder): every lane, once a trigger is judged by
    // its peak over its first 10 ms. The fixed floor is an absolute level:
    // a ride or crash mic whose strokes peak under it gives no hit at all.
    return lane >= 0 && lane < 6;
}

void OnsetDetectorB::prepare(const DetectorBConfig& config)
{
    config_ = config;
    config_.factor = std::clamp(config_.factor, 1, 8);
    config_.onsetLookBack = std::clamp(config_.onsetLookBack, 0, 1024);
    config_.onsetWindow = std::clamp(config_.onsetWindow, 1, 256);
    config_.lookBackLength = std::clamp(config_.lookBackLength, 0, 2046);
    config_.lookBackGap = std::clamp(config_.lookBackGap, 0, 2046);
    config_.maxBlock = std::clamp(config_.maxBlock, 1, 1 << 16);
    if (!std::isfinite(config_.gain) || config_.gain <= 0.0f)
        config_.gain = 1.0f;
    floor_ = config_.threshold / config_.gain;
    baseThreshold_ = std::isfinite(config_.threshold) && config_.threshold > 0.0f ? config_.threshold : 0.187928f;
    lineGain_ = 1.0f;
    const auto step = [this](float ms) { return 1.0 - std::exp(-1000.0 / (std::max(0.05, static_cast<double>(ms)) * config_.rate)); };
    strokeFastStep_ = step(config_.strokeFastMs);
    const auto frames = [this](float ms) { return static_cast<std::int32_t>(ms * config_.rate / 8000.0 + 0.5); };
    strokeGapFrames_ = std::clamp(frames(config_.strokeGapMs), 1, 16);
    strokeSpanFrames_ = std::clamp(frames(config_.strokeSpanMs), 1, static_cast<std::int32_t>(strokeFrames_.size()) - 1 - strokeGapFrames_);
    novelty_.prepare(config_.rate, config_.noveltyRise, config_.noveltyShare, config_.noveltyLowHz);
    picked_.prepare(config_.rate, config_.pickThreshold, config_.pickStand);
    pickRiseGain_ = std::pow(10.0f, config_.pickRise / 20.0f);
    pickGap_ = static_cast<std::int64_t>(std::max(0.0, static_cast<double>(config_.pickGapMs)) * config_.rate / 1000.0);
    pickSpan_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::max(0.0, static_cast<double>(config_.pickSpanMs)) * config_.rate / 1000.0),
                                         1, kBHistory / 2);
    colour_.prepare(config_.darkMargin, config_.darkFall, config_.darkLowHz, config_.shapeLowestHz, config_.darkCount);
    tail_.prepare(config_.rate, 60.0f, 80.0f);
    ringDecay_.prepare(config_.rate, config_.ringEarlyMs, config_.ringLateMs, config_.ringSpanMs);
    recentGapFrames_ = std::clamp(frames(config_.recentGapMs), 1, 16);
    recentSpanFrames_ = std::clamp(frames(config_.recentSpanMs), 1, kBFrames - 1 - recentGapFrames_);
    ownGapFrames_ = std::clamp(frames(config_.ownGapMs), 1, kBFrames / 2);
    ownSpanFrames_ = std::clamp(frames(config_.ownSpanMs), 1, kBFrames - 1 - ownGapFrames_);
    ownWait_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(config_.ownWaitMs) * config_.rate / 1000.0));
    swellBase_ = static_cast<std::int64_t>(std::max(0.0, static_cast<double>(config_.swellBaseMs)) * config_.rate / 1000.0);
    swellRise_ = static_cast<std::int64_t>(std::max(0.0, static_cast<double>(config_.swellRiseMs)) * config_.rate / 1000.0);
    swellStart_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::max(0.0, static_cast<double>(config_.swellStartMs)) * config_.rate / 1000.0),
                                           0, config_.onsetLookBack);
    quietAt_ = kNoOnset;
    if (config_.factor > 1)
        decimator_.prepare(config_.factor, static_cast<std::uint64_t>(config_.maxBlock), static_cast<float>(config_.rate));
    // Every list holds what one block can produce.
    const std::size_t perBlock = static_cast<std::size_t>(config_.maxBlock) + 16;
    candidates_.clear();
    candidates_.reserve(perBlock);
    triggers_.clear();
    triggers_.reserve(perBlock);
    peaks_.clear();
    peaks_.reserve(perBlock);
    frames_.clear();
    frames_.reserve(perBlock / 256 + 2);
    block_.assign(perBlock, 0.0f);
    windowCapacity_ = 32;
    windows_.assign(static_cast<std::size_t>(windowCapacity_) * kScoreWindowLength, 0.0f);
    start(0);
}

void OnsetDetectorB::start(std::int64_t origin) noexcept
{
    origin_ = origin;
    counter_ = 0;
    decimatedCounter_ = 0;
    if (config_.factor > 1)
        decimator_.restart(origin);
    prevL_ = prevR_ = prevDL_ = prevDR_ = 0.0f;
    history_.fill(0.0f);
    decimatedHistory_.fill(0.0f);
    zA_ = {};
    zB_ = {};
    envA_ = slowA_ = envB_ = slowB_ = 0.0;
    strokeFast_ = 0.0;
    strokePrevious_ = 0.0f;
    strokeFrames_.fill(0.0f);
    struck_ = novel_ = false;
    novelty_.reset();
    novelUntil_ = kNoOnset;
    picked_.reset();
    lastHitOnset_ = kNoOnset;
    frameA_.fill(0.0f);
    frameB_.fill(0.0f);
    frameCount_ = 0;
    dqHead_ = dqSize_ = 0;
    recheckAt_ = std::numeric_limits<std::int64_t>::min();
    nextPush_ = 0;
    holding_ = false;
    holdCount_ = 0;
    rearmCount_ = settleCount_ = 0;
    holdLevel_ = h_ = 0.0;
    ringing_ = false;
    riseAt_ = kNoOnset;
    forgetHitLevel();
    lastOnset_ = previousOnset_ = lastHitEnd_ = lastHitOnset_ = kNoOnset;
    ownRing_.reset();
    armed_ = weak_ = false;
    armStart_ = kNeverArmed;
    trackers_ = {};
    slots_ = {};
    busySlots_ = activeTrackers_ = 0;
    nextDue_ = std::numeric_limits<std::int64_t>::max();
    sequence_ = 0;
    frameFill_ = 0;
    framePeak_ = 0.0f;
    frameBins_.fill(0.0f);
    frameSum_ = 0.0;
    candidates_.clear();
    triggers_.clear();
    peaks_.clear();
    frames_.clear();
}

void OnsetDetectorB::follow(std::int64_t blockStart) noexcept
{
    if (blockStart == expected())
        return;
    if (config_.factor > 1)
        decimator_.seek(blockStart);
    // Positions stay tied to the block start; the frame history restarts there.
    counter_ = blockStart - origin_;
    frameCount_ = counter_;
    frameA_.fill(0.0f);
    frameB_.fill(0.0f);
    dqHead_ = dqSize_ = 0;
    recheckAt_ = std::numeric_limits<std::int64_t>::min();
    nextPush_ = floorDiv(counter_, 8);
    armed_ = false;
    armStart_ = kNeverArmed;
    lastOnset_ = previousOnset_ = lastHitEnd_ = lastHitOnset_ = kNoOnset;
    ownRing_.reset();
    // A jump starts another playback: it learns the lane's level afresh, so
    // it gives the hits the first playback gave.
    forgetHitLevel();
}

void OnsetDetectorB::forgetHitLevel() noexcept
{
    // A hit still measuring its opening belonged to the playback before.
    waiting_.active = false;
    hitLevelDb_ = 0.0;
    hitsTracked_ = 0;
    untaught_ = 0;
    colour_.reset();
    tail_.reset();
    ringDecay_.reset();
    opening_.reset();
    clearFloor_ = -1.0f;
    holdFall_ = config_.peakDecay;
    levelLearnt_ = false;
    levelConfirmed_ = false;
    ownRise_.reset();
    heardReset_ = true;
    ownBody_.reset();
    bodyOnset_ = bodyAt_ = ownOnset_ = ownAt_ = quietAt_ = kNoOnset;
    risen_ = suspect_ = false;
    brightKnown_ = false;
    brightDb_ = 0.0;
    brightCount_ = 0;
    quietBright_.reset();
    levelBrightSet_ = false;
    levelUntil_ = -1;
    levelPeak_ = 0.0f;
    levelHit_ = false;
    pending_ = false;
    recentCount_ = recentNext_ = 0;
    dynamics_ = 0.0f;
}

void OnsetDetectorB::startPlayback() noexcept
{
    // The trigger test weighs a rise against the slow followers and the hold
    // levels; carried through a stop they hold the last playback's ring, and
    // at a floor near the noise they move the next playback's trigger. From
    // rest, a playback's hits are the first playback's (and the map's).
    slowA_ = slowB_ = 0.0;
    holdLevel_ = h_ = 0.0;
    ringing_ = false;
    riseAt_ = kNoOnset;
    lastOnset_ = previousOnset_ = lastHitEnd_ = lastHitOnset_ = kNoOnset;
    ownRing_.reset();
    forgetHitLevel();
}

void OnsetDetectorB::retune(float threshold, std::int32_t rearm, bool tracked) noexcept
{
    if (std::isfinite(threshold) && threshold >= 0.0f) {
        config_.threshold = threshold;
        // A line is a distance from the lane's own floor, not a level: the same
        // take 10 dB louder with the same line gives the same hits.
        lineGain_ = tracked ? 1.0f : threshold / baseThreshold_;
        if (!floorTracked()) {
            floor_ = threshold / config_.gain;
            hitFloor_ = 0.0f;
        }
    }
    config_.rearm = std::max(0, rearm);
}

void OnsetDetectorB::trackHit(float peak) noexcept
{
    const double p = 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-9));
    const bool atFixedFloor = peak >= config_.threshold / config_.gain;
    const bool confirming = config_.unconfirmedBelow > 0.0f && !levelConfirmed_;
    if (hitsTracked_ < 8) {
        hitLevelDb_ = hitsTracked_ == 0 ? p : std::max(hitLevelDb_, p);
        ++hitsTracked_;
        levelLearnt_ = levelLearnt_ || hitsTracked_ + untaught_ >= config_.learnCount || atFixedFloor;
    } else if (p > hitLevelDb_) {
        hitLevelDb_ = confirming ? p : hitLevelDb_ + std::min(p - hitLevelDb_, static_cast<double>(config_.floorRise));
    }
    levelConfirmed_ = levelConfirmed_ || (atFixedFloor && !suspect_) || risen_;
}

void OnsetDetectorB::learnBrightness(double brightDb) noexcept
{
    // The middle of the first three: one odd trigger (a bleed that opened a
    // hold before the lane's first hit, a hit heard only by its opening) does
    // not set it.
    brightKnown_ = true;
    if (brightCount_ < 3) {
        brightFirst_[static_cast<std::size_t>(brightCount_++)] = brightDb;
        std::array<double, 3> v = brightFirst_;
        std::sort(v.begin(), v.begin() + brightCount_);
        brightDb_ = brightCount_ == 2 ? 0.5 * (v[0] + v[1]) : v[static_cast<std::size_t>(brightCount_ / 2)];
        return;
    }
    brightDb_ += 0.2 * (brightDb - brightDb_);
}

void OnsetDetectorB::teach() noexcept
{
    const float fixed = config_.threshold / config_.gain;
    const bool first = hitsTracked_ == 0;
    if (levelHit_ || config_.teachWithin < 0.0f || levelPeak_ >= fixed * std::pow(10.0f, -config_.teachWithin / 20.0f))
        trackHit(levelPeak_);
    else if (untaught_ < 8)
        ++untaught_;
    // The lane's brightness learns from the triggers whose whole sound comes
    // near the lane's level: a kick's or a crash's hold hears only its opening.
    if (levelBrightSet_ && hitsTracked_ > 0 &&
        (first || hitLevelDb_ - 20.0 * std::log10(std::max(static_cast<double>(levelPeak_), 1e-9)) <= static_cast<double>(config_.shapeNear)))
        learnBrightness(levelBright_);
    levelBrightSet_ = false;
    // A trigger judged in the same block meets the floor this level gives: a
    // bleed 125 ms after a tom's first hit, the tom's window just closed,
    // met the floor of the bleed before it.
    placeFloor();
}

void OnsetDetectorB::refreshFloor(std::int32_t n) noexcept
{
    if (hitsTracked_ > 0)
        hitLevelDb_ -= static_cast<double>(config_.floorFall) * n / config_.rate;
    placeFloor();
}

void OnsetDetectorB::placeFloor() noexcept
{
    if (!floorTracked()) {
        hitFloor_ = 0.0f;
        return;
    }
    // The sample tests run at the minimum, or under the learnt floor by
    // sampleBelow, which a playback learns afresh from its start (a replay
    // gives the first playback's hits); the learnt floor judges the
    // trigger's peak.
    floor_ = config_.floorMinimum;
    if (hitsTracked_ == 0) {
        hitFloor_ = config_.floorMinimum;
        return;
    }
    double below = static_cast<double>(config_.floorBelow);
    if (config_.unconfirmedBelow > 0.0f && !levelConfirmed_)
        below = std::min(below, static_cast<double>(config_.unconfirmedBelow));
    const double f = std::pow(10.0, (hitLevelDb_ - below) / 20.0) * lineGain_;
    hitFloor_ = std::max(config_.floorMinimum, static_cast<float>(f));
    floor_ = sampleFloor(levelLearnt_, hitFloor_, config_.sampleBelow, config_.floorMinimum, config_.noiseMinimum);
}

float OnsetDetectorB::rescue() const noexcept
{
    // A clipped mic's hits measure no louder than full scale, so the learnt
    // level lies under them by what was clipped, and its floor that much
    // nearer their bleed. Where that bleed is as bright as the lane's own
    // strokes (a hat's in a cymbal mic), a trigger under the floor is then no
    // soft stroke; a snare's ghost strokes stay apart from its darker bleed
    // by their brightness (on the tuning kits its soft strokes were lost).
    return config_.shapeDarkerOnly && hitLevelDb_ > -0.5 ? 0.0f : config_.shapeRescue;
}

bool OnsetDetectorB::novelStroke(std::int64_t m) const noexcept
{
    const DetectorBConfig& c = config_;
    if (m > novelUntil_ || !colour_.dark() || !ringing_ || m - lastHitEnd_ >= c.noveltySince)
        return false;
    // The stroke's own level, not the ring's it sounds over, reaches the
    // learnt floor less noveltyUnder (the fixed floor until that is learnt).
    const float need = levelLearnt_ ? hitFloor_ * std::pow(10.0f, -c.noveltyUnder / 20.0f) : c.threshold / c.gain;
    return novelLevel_ >= need;
}

bool OnsetDetectorB::pickedStroke(std::int64_t m, std::int64_t onset) const noexcept
{
    if (holding_ || !ringing_ || rearmCount_ > 0 || !levelLearnt_ || !colour_.dark() || onset - lastHitOnset_ < pickGap_ ||
        onset <= lastHitEnd_)
        return false;
    const auto peakOver = [this, m](std::int64_t from, std::int64_t to) {
        float p = 0.0f;
        for (std::int64_t k = std::max(from, m - (kBHistory - 1)); k < std::min(m + 1, to); ++k)
            p = std::max(p, std::fabs(history(k)));
        return p;
    };
    const float peak = peakOver(onset, onset + pickSpan_);
    return peak >= hitFloor_ && peak >= peakOver(onset - pickSpan_, onset) * pickRiseGain_;
}

float OnsetDetectorB::levelNeeded() const noexcept
{
    const DetectorBConfig& c = config_;
    float need = hitFloor_;
    if (c.shapeMatch > 0.0f && brightKnown_)
        need *= std::pow(10.0f, -rescue() / 20.0f);
    const float fixed = c.threshold / c.gain;
    return levelLearnt_ ? need : std::max(need, fixed);
}

bool OnsetDetectorB::pendingReached() noexcept
{
    if (peak_ < pendingNeed_)
        return false;
    pendingNeed_ = peakAwaited(holdEnd_, pendingNeed_);
    return peak_ >= pendingNeed_;
}

float OnsetDetectorB::peakAwaited(std::int64_t holdEnd, float need) noexcept
{
    // A crash whose hold heard a kick's bleed on the same beat, or only the
    // first milliseconds of its bloom, sounds dark there: judged at once by
    // the peak it has so far, short of the lane's level, it is taken for
    // bleed (see openingNear). It waits for that level within its window.
    const DetectorBConfig& c = config_;
    if (peak_ < need || peak_ < hitFloor_ || c.openingNear <= 0.0f || !levelLearnt_ || !brightKnown_ || novel_ || colour_.dark())
        return need;
    const auto atLevel = static_cast<float>(std::pow(10.0, (hitLevelDb_ - static_cast<double>(c.openingNear)) / 20.0));
    if (peak_ >= atLevel)
        return need;
    // The shape tests measure the hold afresh; they keep what they had.
    const double ratio = holdRatio_;
    const double hz = holdFrequency(holdEnd);
    holdRatio_ = ratio;
    return hz >= static_cast<double>(c.openingLowHz) && hz < static_cast<double>(c.shapeLowestHz) ? atLevel : need;
}

bool OnsetDetectorB::judgeHit(std::int64_t m) noexcept
{
    const double peakDb = 20.0 * std::log10(std::max(static_cast<double>(peak_), 1e-9));
    // A trigger whose onset lies within the last hit's sound, up to where that
    // hit was judged, is that sound rising on: a crash whose swell reaches the
    // floor after its stick's hold and then starts a hold of its own.
    // The shape tests run on every trigger: they learn the lane's brightness.
    // Until the lane has heard a bright hit of its own (fixedFloorHits), a
    // dark trigger is judged by its level and rise alone.
    ownCandidate_ = overFloor_ = false;
    // A quiet mic's own drum before its level is learnt (see quietOver).
    bool quietOwn = floorTracked() && !levelLearnt_ &&
                heard_.standsOver(onset_, peakDb, static_cast<std::int64_t>(config_.quietListenSeconds * config_.rate),
                                  static_cast<double>(config_.quietOver));
    if (quietOwn && config_.quietLowestHz > 0.0f) {
        // The shape tests measure the hold afresh; they keep what they had.
        const double ratio = holdRatio_;
        quietOwn = holdFrequency(m) >= static_cast<double>(config_.quietLowestHz);
        holdRatio_ = ratio;
    }
    if (!levelLearnt_)
        heard_.note(onset_, peakDb);
    bool hit = !(floorTracked() && onset_ <= lastHitEnd_) && judgeShape(m, config_.fixedFloorHits && !brightKnown_, quietOwn);
    // A tom mic that has heard several sources under the fixed floor and none
    // plainly its own: only a trigger far over them is a hit.
    suspect_ = false;
    if (hit && quietOwn)
        levelLearnt_ = risen_ = true;
    if (config_.ownRise > 0.0f && floorTracked() && !levelConfirmed_ && !risen_ && peak_ < config_.threshold / config_.gain &&
        ownRise_.mixed()) {
        const bool rises = ownRise_.rises(peakDb, static_cast<double>(onset_) / config_.rate, static_cast<double>(config_.ownRise));
        suspect_ = !rises;
        hit = hit && rises;
        risen_ = hit;
    }
    ownRise_.note(peakDb, static_cast<double>(onset_) / config_.rate);
    // A tom's own ring sounding on after its last hit (see ringDarker).
    if (hit && config_.ringDarker > 0.0f && brightKnown_ && !struck_ &&
        ownRing_.ringsOn(onset_, peakDb, referenceBrightDb_ - levelBright_, config_.ringDarker, config_.ringOver,
                         static_cast<std::int64_t>(config_.ringSeconds * config_.rate))) {
        hit = false;
        levelBrightSet_ = false;
    }
    // The level and brightness learnt were bleed's (see relearnOver).
    if (hit && relearn_) {
        hitLevelDb_ = peakDb;
        brightCount_ = 0;  // the first of three again
        learnBrightness(triggerBrightDb_);
        quietBright_.reset();
        placeFloor();
    }
    // A quieter hit as bright as the loud ones teaches its level's brightness.
    if (hit && matchedLoud_ && config_.levelNear > 0.0f && hitLevelDb_ - peakDb >= static_cast<double>(config_.levelNear))
        quietBright_.note(peakDb, triggerBrightDb_);
    // A hit over the floor teaches the lane's body; a soft stroke waits for its own.
    if (config_.ownBelow > 0.0f) {
        const auto to = onset_ + static_cast<std::int64_t>(static_cast<double>(config_.ownToMs) * config_.rate / 1000.0);
        if (hit && overFloor_) {
            bodyOnset_ = onset_;
            bodyAt_ = to;
        } else if (!hit && ownCandidate_) {
            ownOnset_ = onset_;
            ownAt_ = to;
            ownPeakDb_ = peakDb;
        }
    }
    return hit;
}

void OnsetDetectorB::judgeOwnDrum(std::int64_t m) noexcept
{
    const DetectorBConfig& c = config_;
    const auto ms = [&c](float t) { return static_cast<std::int64_t>(static_cast<double>(t) * c.rate / 1000.0); };
    const auto x = [this](std::int64_t k) { return history(k); };
    // The low-passes settle over the stroke's first milliseconds, before the body.
    const auto body = [&](std::int64_t onset) {
        return bodyEnergy(x, onset, onset + ms(c.ownFromMs), onset + ms(c.ownToMs), c.rate, static_cast<double>(c.ownCutoffHz), static_cast<double>(c.ownHighHz));
    };
    if (m >= bodyAt_ && bodyAt_ != kNoOnset) {
        bodyAt_ = kNoOnset;
        ownBody_.note(body(bodyOnset_));
    }
    if (m >= ownAt_ && ownAt_ != kNoOnset) {
        ownAt_ = kNoOnset;
        // Only while no later trigger has opened: the hit is still the open one.
        // A burst with no body after it (a click, a noise) rings on in the
        // low-passes alone.
        if (lastOnset_ == ownOnset_ && onset_ == ownOnset_ && !holding_ && !pending_ && ownOnset_ > lastHitEnd_ && ownBody_.known()) {
            const BodyEnergy e = body(ownOnset_);
            const BodyMatch match{static_cast<double>(c.ownShareUnder), static_cast<double>(c.ownShareOver), static_cast<double>(c.ownHighUnder)};
            if (ownBody_.matches(e, match) && e.levelDb >= ownPeakDb_ - static_cast<double>(c.ownBodyUnder) && risesOutOfQuiet(m))
                accept(m);
        }
    }
}

bool OnsetDetectorB::risesOutOfQuiet(std::int64_t m) const noexcept
{
    // A roll's strokes or a buzz sound on the lane's own drum, each as loud as
    // the one before: the soft stroke rises out of what sounded before it.
    const DetectorBConfig& c = config_;
    if (c.ownQuietRise <= 0.0f)
        return true;
    const auto back = static_cast<std::int64_t>(static_cast<double>(c.ownQuietMs) * c.rate / 1000.0);
    const auto x = [this](std::int64_t k) { return history(k); };
    return ownPeakDb_ - peakDb(x, std::max(m - (kBHistory - 1), ownOnset_ - back), ownOnset_) >= static_cast<double>(c.ownQuietRise);
}

double OnsetDetectorB::holdFrequency(std::int64_t m) noexcept
{
    const std::int64_t oldest = m - (kBHistory - 1);
    double energy = 1e-20, change = 1e-20;
    for (std::int64_t k = std::max(oldest + 1, onset_); k <= std::max(m, onset_ + 7); ++k) {
        const double x = history(k), d = x - history(k - 1);
        energy += x * x;
        change += d * d;
    }
    // The first difference's gain is 2 sin(pi f / rate): its mean over the hold
    // gives the hold's root-mean-square frequency.
    holdRatio_ = change / energy;
    return config_.rate / 3.141592653589793 * std::asin(std::min(1.0, 0.5 * std::sqrt(holdRatio_)));
}

bool OnsetDetectorB::swellsAsOwn(std::int64_t m) noexcept
{
    if (config_.swellLowestHz <= 0.0f)
        return true;
    if (!levelConfirmed_ || !brightKnown_)
        return false;
    // The shape tests measure the hold afresh; they keep what they had.
    const double ratio = holdRatio_;
    const double hz = holdFrequency(m);
    const double brightDb = 10.0 * std::log10(holdRatio_);
    holdRatio_ = ratio;
    return hz >= static_cast<double>(config_.swellLowestHz) && brightDb <= brightDb_;
}

float OnsetDetectorB::before(std::int64_t oldest) const noexcept
{
    const auto ms = [this](double t) { return static_cast<std::int64_t>(t * config_.rate / 1000.0); };
    float b = 1e-9f;
    for (std::int64_t k = std::max(oldest, onset_ - ms(10.0)); k < onset_ - ms(1.0); ++k)
        b = std::max(b, std::fabs(history(k)));
    return b;
}

bool OnsetDetectorB::judgeShape(std::int64_t m, bool darkHits, bool quietOwn) noexcept
{
    const DetectorBConfig& c = config_;
    matchedLoud_ = relearn_ = false;
    referenceBrightDb_ = brightDb_;
    const bool bright = c.shapeMatch > 0.0f || c.shapeLowestHz > 0.0f;
    // Before the lane's level is learnt, a trigger the fixed floor would not
    // pass is no hit: it may be bleed heard before any hit of the lane's own.
    if (floorTracked() && !levelLearnt_ && peak_ < c.threshold / c.gain && !quietOwn)
        return false;
    const bool again = c.againWithin > 0 && onset_ - previousOnset_ < c.againWithin;
    // A stroke over the ring needs no rise of its level; a second trigger
    // close after the last still does.
    const bool overRing = struck_ || novel_;
    const float rise = again ? std::max(overRing ? 0.0f : c.shapeRise, c.againRise) : overRing ? 0.0f : c.shapeRise;
    if (!floorTracked() || (rise <= 0.0f && !bright))
        return peak_ >= hitFloor_;
    const double peakDb = 20.0 * std::log10(std::max(static_cast<double>(peak_), 1e-9));
    const double floorDb = 20.0 * std::log10(std::max(static_cast<double>(hitFloor_), 1e-9));
    const bool under = peak_ < hitFloor_;
    overFloor_ = !under;
    const bool rescuable = !under || (c.shapeMatch > 0.0f && peakDb >= floorDb - static_cast<double>(rescue()));
    // Further under, only the lane's own body may yet make it a hit (see ownBelow).
    const bool ownNear = under && c.ownBelow > 0.0f && c.shapeMatch > 0.0f && levelLearnt_ &&
                         peakDb >= floorDb - static_cast<double>(c.ownBelow) && ownBody_.known();
    if (!rescuable && !ownNear)
        return false;
    const std::int64_t oldest = m - (kBHistory - 1);
    const double hz = holdFrequency(m);
    if (!under && c.darkRing > 0.0f && colour_.on() && hz >= static_cast<double>(c.darkLowHz) && hz < static_cast<double>(c.shapeLowestHz))
        tail_.open(m, peakDb, hz, static_cast<double>(onset_) / c.rate);
    else if (!under)
        colour_.note(peakDb, hz, static_cast<double>(onset_) / c.rate);
    const bool darkLane = colour_.dark();
    if (rise > 0.0f && peakDb - 20.0 * std::log10(static_cast<double>(before(oldest))) < static_cast<double>(rise))
        return false;
    if (!bright)
        return !under;
    // A dark cymbal's own strokes are judged by its own colour: the brighter
    // triggers are the hats' bleed, the darker the kick's and toms'.
    if (darkLane)
        return !under && colour_.matches(hz, static_cast<double>(c.darkMatch));
    const double ratio = holdRatio_;
    const bool dark = c.shapeLowestHz > 0.0f && hz < static_cast<double>(c.shapeLowestHz);
    // A dark cymbal on a quiet mic never reaches the fixed floor: its first
    // stroke counts as the quiet rule's (on the tuning kits' rides low-passed
    // at 3 kHz and 20 dB quieter, F 0.013 / 0 / 0 / 0 to 0.551 / 0.371 /
    // 0 / 0.665).
    if (dark && !novel_)
        return (darkHits && (peak_ >= c.threshold / c.gain || quietOwn)) ||
               (levelLearnt_ && darkOpeningAtLevel(peakDb, hitLevelDb_, hz, c.openingNear, c.openingLowHz));
    if (c.shapeMatch <= 0.0f)
        return !under;
    const double brightDb = 10.0 * std::log10(ratio);
    const bool known = brightKnown_;
    const double darker = brightDb_ - brightDb;
    const auto within = [&c](double d) { return (c.shapeDarkerOnly ? d : std::fabs(d)) <= static_cast<double>(c.shapeMatch); };
    matchedLoud_ = known && within(darker);
    triggerBrightDb_ = brightDb;
    referenceBrightDb_ = brightDb_;
    // A quieter trigger is also held against the lane's hits near its level,
    // and so is the ring test (judgeHit).
    const bool quiet = known && c.levelNear > 0.0f && hitLevelDb_ - peakDb >= static_cast<double>(c.levelNear) &&
                       quietBright_.near(peakDb, static_cast<double>(c.levelNear), 2, referenceBrightDb_);
    const bool alike = !known || matchedLoud_ || (quiet && within(referenceBrightDb_ - brightDb));
    relearn_ = !alike && !under && levelLearnt_ && learntFromBleed(peakDb, hitLevelDb_, c.relearnOver);
    const bool matches = alike || relearn_;
    // Over the floor, one trigger's brightness alone turns no other away: the
    // lane's first hit may be its odd one (a kick's hard stroke 16 dB brighter
    // than the soft one after it), as the middle of three allows for. Under
    // the floor only a match rescues a trigger.
    const bool judged = brightCount_ >= 2;
    // A soft stroke sounds darker than the loud ones; bleed from the cymbals brighter.
    if (!rescuable) {
        ownCandidate_ = known && darker >= -static_cast<double>(c.shapeMatch);
        return false;
    }
    // The lane's own brightness, from the triggers near its tracked level:
    // judged by the peak its window reaches (see teach), or here without one.
    if (c.floorWindow > 0) {
        levelBright_ = brightDb;
        levelBrightSet_ = true;
    } else if (hitsTracked_ == 0 || hitLevelDb_ - peakDb <= static_cast<double>(c.shapeNear)) {
        learnBrightness(brightDb);
    }
    return under ? known && matches && rescuedByOpening(peak_, holdPeak_, c.rescueGrow) : matches || !judged;
}

void OnsetDetectorB::rebase() noexcept
{
    history_.fill(0.0f);
    decimatedHistory_.fill(0.0f);
    slots_ = {};
    trackers_ = {};
    busySlots_ = activeTrackers_ = 0;
    nextDue_ = std::numeric_limits<std::int64_t>::max();
    triggers_.clear();
    peaks_.clear();
    // A new timeline is another playback (see follow).
    forgetHitLevel();
}

inline float OnsetDetectorB::runBand(const std::array<render::SecondOrderSection, 2>& s, Section2& first,
                                     Section2& second, float x) noexcept
{
    const auto section = [](const render::SecondOrderSection& c, Section2& z, double v) {
        const double y = c.b0 * v + z.z1;
        z.z1 = flushed(c.b1 * v - c.a1 * y + z.z2);
        z.z2 = flushed(c.b2 * v - c.a2 * y);
        return y;
    };
    return static_cast<float>(section(s[1], second, section(s[0], first, x)));
}

float OnsetDetectorB::literalMaximum(std::int64_t lo, std::int64_t hi) const noexcept
{
    float c = 0.0f;
    for (std::int64_t k = std::max<std::int64_t>(lo, 0); k <= hi; ++k)
        c = std::max(c, frameB_[static_cast<std::size_t>(k & (kBFrames - 1))]);
    return c;
}

// The largest frameB over the look-back range. The range's ends move forward
// by at most one frame per sample, so a monotonic deque over completed frames
// gives the same value as scanning the range. The range itself only moves
// every 8 samples: between moves only the frame being written can change the
// answer.
inline float OnsetDetectorB::lookBackMaximum() noexcept
{
    const std::int64_t count = frameCount_;
    if (!config_.slidingMaximum) {
        const std::int64_t top = std::min(count - 7, count - config_.lookBackGap);
        const std::int64_t currentFrame = floorDiv(count - 1, 8);
        const std::int64_t lo =
            std::max(floorDiv(top - config_.lookBackLength, 8), currentFrame - (kBFrames - 1));
        return literalMaximum(lo, floorDiv(top, 8));
    }
    if (count >= recheckAt_) [[unlikely]]
        refreshLookBack(count);
    return includeCurrent_
               ? std::max(cachedMaximum_, frameB_[static_cast<std::size_t>(cachedFrame_ & (kBFrames - 1))])
               : cachedMaximum_;
}

void OnsetDetectorB::refreshLookBack(std::int64_t count) noexcept
{
    const std::int64_t gap = std::max<std::int64_t>(7, config_.lookBackGap);
    const std::int64_t top = count - gap;
    // Arithmetic shifts: floor division by 8, negative values included.
    const std::int64_t hi = top >> 3;
    const std::int64_t currentFrame = (count - 1) >> 3;
    // The table holds 256 frames: an older frame's slot already holds the
    // frame being written.
    const std::int64_t lo = std::max((top - config_.lookBackLength) >> 3, currentFrame - (kBFrames - 1));
    cachedFrame_ = currentFrame;
    if (hi < 0) {
        cachedMaximum_ = 0.0f;
        includeCurrent_ = false;
    } else {
        cachedMaximum_ = completedMaximum(lo, hi, currentFrame);
        includeCurrent_ = hi >= currentFrame && currentFrame >= std::max<std::int64_t>(lo, 0);
    }
    // The next count at which hi, lo or the current frame moves.
    const auto next = [count](std::int64_t offset) { return count + 8 - ((count - offset) & 7); };
    recheckAt_ = std::min({next(gap), next(1), next(gap + config_.lookBackLength)});
}

float OnsetDetectorB::completedMaximum(std::int64_t lo, std::int64_t hi, std::int64_t currentFrame) noexcept
{
    const auto at = [this](std::int32_t i) -> std::int64_t& {
        return deque_[static_cast<std::size_t>((dqHead_ + i) & 511)];
    };
    const auto value = [this](std::int64_t frame) { return frameB_[static_cast<std::size_t>(frame & (kBFrames - 1))]; };
    while (nextPush_ <= hi && nextPush_ < currentFrame) {
        const float v = value(nextPush_);
        while (dqSize_ > 0 && value(at(dqSize_ - 1)) <= v)
            --dqSize_;
        at(dqSize_) = nextPush_;
        ++dqSize_;
        ++nextPush_;
    }
    while (dqSize_ > 0 && at(0) < lo) {
        dqHead_ = (dqHead_ + 1) & 511;
        --dqSize_;
    }
    return dqSize_ > 0 ? value(at(0)) : 0.0f;
}

float OnsetDetectorB::frameAMaximum(std::int64_t fromSample, std::int64_t toSample) const noexcept
{
    float c = 0.0f;
    const std::int64_t lo = std::max<std::int64_t>(floorDiv(fromSample, 8), std::max<std::int64_t>(0, frameCount_ / 8 - 255));
    for (std::int64_t k = lo; k <= floorDiv(toSample, 8); ++k)
        c = std::max(c, frameA_[static_cast<std::size_t>(k & (kBFrames - 1))]);
    return c;
}

bool OnsetDetectorB::armYoungAndStrong(std::int64_t m) const noexcept
{
    return config_.bandBOn && m - armStart_ < config_.armWindow &&
           !(weak_ && envA_ < 2.0 * floor_);
}

double OnsetDetectorB::strokeLookBack(std::size_t frame) const noexcept
{
    const std::size_t mask = strokeFrames_.size() - 1;
    float c = 1e-30f;
    for (std::int32_t j = strokeGapFrames_; j < strokeGapFrames_ + strokeSpanFrames_; ++j)
        c = std::max(c, strokeFrames_[(frame - static_cast<std::size_t>(j)) & mask]);
    return c;
}

std::int64_t OnsetDetectorB::refineOnFrames(std::int64_t m) const noexcept
{
    const std::int64_t last = m / 8;
    const std::int64_t first = std::max<std::int64_t>({0, last - config_.armWindow / 8, frameCount_ / 8 - 255});
    std::int64_t best = last;
    float top = -1.0f;
    for (std::int64_t k = first; k <= last; ++k) {
        const float v = frameB_[static_cast<std::size_t>(k & (kBFrames - 1))];
        if (v > top) {
            top = v;
            best = k;
        }
    }
    const std::int64_t limit = std::max<std::int64_t>(first, best - config_.refineLength / 8);
    while (best > limit && frameB_[static_cast<std::size_t>((best - 1) & (kBFrames - 1))] > 0.25f * top)
        --best;
    return best * 8;
}

std::int64_t OnsetDetectorB::strokeInRing(std::int64_t m, std::int64_t onset) const noexcept
{
    // Not into the previous trigger's attack. Up to 25 ms before the trigger,
    // past the level walk's look-back: a tom's loudest first half wave can
    // come 20 ms after its stick (on the tuning kits' ringing toms 25 ms
    // found those strokes and lost none).
    const std::int64_t back = std::min<std::int64_t>(2048, static_cast<std::int64_t>(0.025 * config_.rate));
    const std::int64_t from = std::max(m - back, lastOnset_ + static_cast<std::int64_t>(0.001 * config_.rate));
    RingStrokeSearch s;
    s.rate = config_.rate;
    s.rise = config_.strokeRise;
    s.share = config_.ringStrokeShare;
    s.fastMs = config_.strokeFastMs;
    s.gapMs = config_.strokeGapMs;
    s.spanMs = config_.strokeSpanMs;
    s.leadMs = config_.ringStrokeLeadMs;
    // Up to the trigger, past the level walk's onset: a stroke whose click
    // rises too little over the ring is found by its first loud wave, which
    // can come after the walk stopped in the ring.
    const std::int64_t k = ringStrokeOnset([this](std::int64_t at) { return history(at); }, from, m, s);
    return k >= 0 ? std::min(k, onset) : onset;
}

// The stretch before a hit's first quiet window that tells silence from a dip
// of a floor: 20 onset windows (10 ms), half a period of a 50 Hz ring.
constexpr std::int64_t kFloorWindows = 20;

void OnsetDetectorB::startHold(std::int64_t m, bool struck, bool novel, bool novelOnly, std::int64_t atMost) noexcept
{
    if (pending_)
        judgePending(m);
    ringDecay_.trigger(m);
    swellHold_ = riseAt_ != kNoOnset;
    struck_ = struck;
    novel_ = novel;
    if (novel)
        novelUntil_ = kNoOnset;
    holding_ = true;
    holdCount_ = config_.holdLength - 1;
    holdStart_ = m;
    std::int64_t onset = m;
    clearFloor_ = -1.0f;
    if (novelOnly) {
        // The level tests alone would not have begun it: the ring hides the
        // attack from the walk back below.
        onset = std::clamp(novelOnset_, m - config_.onsetLookBack, m);
    } else if (armYoungAndStrong(m)) {
        onset = refineOnFrames(m);
    } else {
        const float peakM = std::max({std::fabs(history(m)), std::fabs(history(m - 1)), std::fabs(history(m - 2))});
        const float loud = 0.15f * peakM;
        const float quiet = 0.02f * peakM;
        const std::int64_t stop = std::max<std::int64_t>(0, m - config_.onsetLookBack);
        // The maximum of the onset window before i, [max(0, i - W), i). The
        // walks back below ask for the same windows several times and only ever
        // one below those they have seen: the window slides down from m once,
        // its maximum kept in a queue of falling values (NaNs never count, as
        // the plain scan's max skips them).
        std::array<float, 1025> maxima;  // maxima[m - i]
        std::int64_t known = 0;          // maxima known for m - i < known
        std::array<std::int64_t, 512> queue;  // indices, highest first; their values fall
        std::int32_t front = 0, size = 0;
        std::int64_t nextIn = m;  // the lowest index taken in so far
        const auto scan = [this](std::int64_t at) {
            float w = 0.0f;
            for (std::int64_t k = std::max<std::int64_t>(0, at - config_.onsetWindow); k < at; ++k)
                w = std::max(w, std::fabs(history(k)));
            return w;
        };
        const auto slideTo = [&](std::int64_t at) {
            const std::int64_t lo = std::max<std::int64_t>(0, at - config_.onsetWindow);
            while (nextIn > lo) {
                --nextIn;
                const float v = std::fabs(history(nextIn));
                if (std::isnan(v))
                    continue;
                while (size > 0 && std::fabs(history(queue[static_cast<std::size_t>((front + size - 1) & 511)])) <= v)
                    --size;
                queue[static_cast<std::size_t>((front + size) & 511)] = nextIn;
                ++size;
            }
            while (size > 0 && queue[static_cast<std::size_t>(front)] >= at) {
                front = (front + 1) & 511;
                --size;
            }
            return size > 0 ? std::max(0.0f, std::fabs(history(queue[static_cast<std::size_t>(front)]))) : 0.0f;
        };
        const auto windowMax = [&](std::int64_t i) {
            const std::int64_t back = m - i;
            if (back < 0 || back >= static_cast<std::int64_t>(maxima.size()))
                return scan(i);
            for (; known <= back; ++known)
                maxima[static_cast<std::size_t>(known)] = slideTo(m - known);
            return maxima[static_cast<std::size_t>(back)];
        };
        const auto stretchMax = [this, m](std::int64_t from, std::int64_t to) {
            float w = 0.0f;
            for (std::int64_t k = std::max<std::int64_t>({0, from, m - (kBHistory - 1)}); k < to; ++k)
                w = std::max(w, std::fabs(history(k)));
            return w;
        };
        std::int64_t i = m;
        // The quietest window on the way back: where this hit's attack rises
        // out of what sounded before it.
        std::int64_t valley = m;
        float valleyLevel = windowMax(m);
        while (i > stop && windowMax(i) > loud) {
            --i;
            if (const float w = windowMax(i); w < valleyLevel) {
                valleyLevel = w;
                valley = i;
            }
        }
        // Where the attack leaves a level that sounded before it: walking back
        // from the trigger, the first window at or below that level, not past `bound`.
        const auto risesOutOf = [&](float level, std::int64_t bound) {
            std::int64_t k = m;
            while (k > bound && windowMax(k) > level)
                --k;
            return k;
        };
        const std::int64_t floorLength = kFloorWindows * config_.onsetWindow;
        const auto leadOver = [&](std::int64_t k) {
            if (config_.floorLeadMs <= 0.0f)
                return k;
            FloorLeadSearch s;
            s.back = std::max<std::int64_t>(1, static_cast<std::int64_t>(config_.floorLeadMs * 0.001 * config_.rate));
            s.floorSpan = floorLength;
            s.quiet = std::max(1, static_cast<std::int32_t>(0.00025 * config_.rate));
            return floorLeadOnset([this](std::int64_t at) { return history(at); }, k, stop, s);
        };
        bool buried = true;  // a floor stopped the walk back
        if (windowMax(i) > loud) {
            // No quiet stretch within the look-back (the previous hit still
            // rings): the attack rises out of that ring at its loudest around
            // the quietest window, not at the look-back's far end.
            i = leadOver(risesOutOf(stretchMax(valley - floorLength, valley), valley));
        } else if (const float under = stretchMax(i - floorLength, i); under > loud) {
            // The quiet window is only a dip of a floor (the previous hit's
            // decay, another drum's bleed where its level falls to zero): the
            // attack begins where it leaves the floor's loudest, not at the
            // dip, which can lie up to the whole look-back early.
            i = leadOver(risesOutOf(under, i));
        } else {
            // Back to where the attack leaves silence (2 % of its level), a
            // floor where the level stops falling, or the level of what sounded
            // before its last millisecond: a lead-in that short belongs to the
            // hit, a floor that long does not.
            const float before = stretchMax(i - floorLength, i - 2 * config_.onsetWindow);
            const float floor = std::max(quiet, before);
            while (i > stop && windowMax(i) > floor && windowMax(i - 1) <= loud && windowMax(i - 1) <= windowMax(i))
                --i;
            i = leadOver(i);
            buried = false;
            clearFloor_ = before;
        }
        if (config_.ringStrokeShare > 0.0f && config_.strokeRise > 0.0f)
            i = strokeInRing(m, i);
        if (buried)
            i = beforeOpening(i, stop);
        onset = i;
    }
    if (swellHold_ && swellRise_ > 0 && colour_.dark()) {
        // A swell's stroke opens its hold milliseconds into its rise, and the
        // walk back above stops in the ring: it began where band A last lay
        // within 2 dB of its lowest before it, after the last hold (the
        // lowest alone can lie before another drum's bleed on the ring).
        const std::int64_t shift = m - (frameCount_ - 1);
        const std::int64_t current = (frameCount_ - 1) >> 3;
        const std::int64_t from = std::max(m - swellStart_, holdEnd_ + 1);
        const std::int64_t lo = std::max({(from - shift) >> 3, current - (kBFrames - 1), std::int64_t{0}});
        std::int64_t low = current;
        for (std::int64_t j = current - 1; j >= lo; --j) {
            if (frameA_[static_cast<std::size_t>(j & (kBFrames - 1))] < frameA_[static_cast<std::size_t>(low & (kBFrames - 1))])
                low = j;
        }
        const float near = 1.26f * frameA_[static_cast<std::size_t>(low & (kBFrames - 1))];
        for (std::int64_t j = current - 1; j > low; --j) {
            if (frameA_[static_cast<std::size_t>(j & (kBFrames - 1))] <= near) {
                low = j;
                break;
            }
        }
        onset = std::min(onset, (low + 1) * 8 + shift);
    }
    onset_ = std::min(onset, atMost);
    peak_ = earlyPeak_ = 0.0f;
    sumSq_ = 0.0;
    count_ = 0;
    for (std::int64_t k = std::max<std::int64_t>(onset_, m - (kBHistory - 1)); k <= m; ++k) {
        const float a = std::fabs(history(k));
        peak_ = std::max(peak_, a);
        if (k - onset_ < config_.earlyWindow)
            earlyPeak_ = std::max(earlyPeak_, a);
        sumSq_ += static_cast<double>(a) * a;
        ++count_;
    }
    if (holdCount_ <= 0 || holdDue(onset_, m, config_.holdBy))
        emit(m);
}

std::int64_t OnsetDetectorB::reachesShareOfPeak(std::int64_t m) const noexcept
{
    // The onset search takes 2 % of the level at the trigger sample. With the
    // tracked floor the sample tests run far under the lane's hits, so a loud
    // hit triggers early in its attack and 2 % of that level lies in the
    // faint lead-in before it: the hit starts where it reaches 2 % of its peak.
    const float quiet = 0.02f * peak_;
    std::int64_t k = std::max(onset_, m - (kBHistory - 1));
    while (k < m && std::fabs(history(k)) <= quiet)
        ++k;
    return std::max(onset_, k);
}

void OnsetDetectorB::claimSlot(std::int64_t onset, float level) noexcept
{
    Slot* slot = nullptr;
    for (Slot& s : slots_)
        if (!s.busy) {
            slot = &s;
            break;
        }
    if (slot != nullptr) {
        ++busySlots_;
    } else {
        slot = &slots_[0];
        for (Slot& s : slots_)
            if (s.due < slot->due)
                slot = &s;
    }
    slot->busy = true;
    slot->onset = onset;
    slot->due = slotDue(onset);
    slot->level = level;
    nextDue_ = std::min(nextDue_, slot->due);
}

std::int64_t OnsetDetectorB::slotDue(std::int64_t onset) const noexcept
{
    const std::int64_t d = config_.factor;
    return d > 1 ? floorDiv(onset + 1024 * d + config_.offset, d) : onset + 1024;
}

std::int64_t OnsetDetectorB::candidatePosition(std::int64_t due, bool decimated) const noexcept
{
    return decimated ? due * config_.factor - config_.offset : due;
}

void OnsetDetectorB::emit(std::int64_t m) noexcept
{
    holding_ = false;
    if (armYoungAndStrong(m))
        onset_ = refineOnFrames(m);
    else if (floorTracked())
        onset_ = reachesShareOfPeak(m);
    rearmCount_ = config_.rearm;
    settleCount_ = config_.settle;
    ringing_ = config_.ringRise > 0.0f;
    const float weighted = std::max(1e-6f, config_.peakWeight * peak_ + config_.earlyWeight * earlyPeak_);
    float level = weighted;
    if (config_.rmsLevel) {
        const double rms = count_ > 0 ? std::sqrt(sumSq_ / static_cast<double>(count_)) : 0.0;
        level = rms < 1e-6 ? 1e-6f : static_cast<float>(rms);
    }
    previousOnset_ = lastOnset_;
    lastOnset_ = onset_;
    holdEnd_ = m;
    holdPeak_ = peak_;
    holdLevelValue_ = level;
    holdWeighted_ = weighted;
    if (config_.floorWindow > 0) {
        if (levelUntil_ >= 0)
            teach();
        levelPeak_ = peak_;
        levelHit_ = false;
        levelUntil_ = m + config_.floorWindow;
    } else {
        trackHit(peak_);
    }
    // A trigger too quiet over its hold may still reach the floor with its
    // peak; the hit waits for it (the hit's sound starts at its onset all the same).
    // One that swells out of silence waits longer (see swellWindow).
    const bool swells = config_.swellWindow > config_.judgeWindow &&
                        peak_ >= before(m - (kBHistory - 1)) * std::pow(10.0f, config_.swellQuiet / 20.0f) && swellsAsOwn(m);
    pendingUntil_ = onset_ + (swells ? config_.swellWindow : config_.judgeWindow);
    if (floorTracked() && (config_.judgeWindow > 0 || swells) && m < pendingUntil_) {
        pendingNeed_ = peakAwaited(m, levelNeeded());
        if (peak_ < pendingNeed_) {
            pending_ = true;
            return;
        }
    }
    // A swell's stroke whose hold peaks short of the shape's rise waits for it
    // (see swellRiseMs).
    if (swellHold_ && swellRise_ > 0 && floorTracked() && config_.shapeRise > 0.0f && colour_.dark() && m < onset_ + swellRise_) {
        const float rise = before(m - (kBHistory - 1)) * std::pow(10.0f, config_.shapeRise / 20.0f);
        if (peak_ < rise) {
            pendingUntil_ = onset_ + swellRise_;
            pendingNeed_ = std::max(levelNeeded(), rise);
            pending_ = true;
            return;
        }
    }
    // Under the learnt floor the trigger's hold and rearm stand, its hit does not.
    if (judgeHit(m))
        accept(m);
}

void OnsetDetectorB::judgePending(std::int64_t m) noexcept
{
    pending_ = false;
    // Until the floor is learnt the sample tests run at the minimum, so a
    // faint lead-in (a sample's near-silence before its attack) can open the
    // hold, which then hears nothing of the hit: its onset and its opening
    // lay in the lead-in (12 dB or more under the level the hit needed),
    // milliseconds early and far too soft. The hit starts
    // where the input leaves the lead-in's level; its shape is judged over
    // its attack up to m.
    const bool leadIn = floorTracked() && !levelLearnt_ && holdPeak_ < 0.25f * std::min(peak_, pendingNeed_);
    if (leadIn) {
        std::int64_t k = std::max(onset_, m - (kBHistory - 1));
        while (k < m && std::fabs(history(k)) <= 2.0f * holdPeak_)
            ++k;
        onset_ = lastOnset_ = k;
    }
    if (judgeHit(leadIn ? m : holdEnd_)) {
        // Its level is what it reached, not its opening's.
        if (!config_.rmsLevel)
            holdLevelValue_ = std::max(holdLevelValue_, peak_);
        holdWeighted_ = std::max(holdWeighted_, peak_);
        accept(m);
    }
}

void OnsetDetectorB::noteDynamics(float level) noexcept
{
    recentLevels_[static_cast<std::size_t>(recentNext_)] = level;
    recentNext_ = (recentNext_ + 1) % static_cast<std::int32_t>(recentLevels_.size());
    recentCount_ = std::min(recentCount_ + 1, static_cast<std::int32_t>(recentLevels_.size()));
    // One stroke far over the rest (a rim shot, a flam's pair) does not set it:
    // over 3 dB above the next loudest of eight or more, the next sets it.
    float first = 0.0f, second = 0.0f;
    for (std::int32_t i = 0; i < recentCount_; ++i) {
        const float v = recentLevels_[static_cast<std::size_t>(i)];
        if (v > first) {
            second = first;
            first = v;
        } else if (v > second) {
            second = v;
        }
    }
    dynamics_ = recentCount_ >= 8 && first > 1.41f * second ? second : first;
}

float OnsetDetectorB::opening(const Opening& o, std::int64_t end) const noexcept
{
    if (levelWindow() <= 0)
        return o.weighted;
    // Over a fixed stretch from the onset, whichever test passed the hit and
    // whenever: the kit's bands are measured over the same. Over what sounded
    // before it: a previous stroke's ring under it is taken out.
    const std::int64_t from = std::max({o.onset - kRingLearnFrames - window_, end - kBHistory + 1, end - kOpeningFramesMax});
    std::array<float, kOpeningFramesMax> x{};
    for (std::int64_t k = from; k < end; ++k)
        x[static_cast<std::size_t>(k - from)] = history(k);
    const auto before = static_cast<std::int32_t>(std::max<std::int64_t>(0, o.onset - from));
    const float peak = openingAbove(x.data(), before, window_, static_cast<std::int32_t>(end - from) - before);
    return std::max(peak, 1e-6f);
}

void OnsetDetectorB::report(const Opening& o, std::int64_t m, std::int64_t end) noexcept
{
    // The level the hit plays by (see placeLevels).
    const bool placing = placement_.count > 0 && !config_.rmsLevel;
    const float measured = placing ? opening(o, end) : o.weighted;
    noteDynamics(measured);
    const bool placed = placing && dynamics_ > 0.0f;
    const float played = placed ? placeLevel(placement_, measured / dynamics_) : o.weighted;
    const float level = placed ? played : o.level;
    TriggerEvent event{o.onset, o.holdStart, m, level, o.holdPeak, o.earlyPeak, o.weighted,
                       candidatePosition(slotDue(o.onset), config_.factor > 1)};
    if (triggers_.size() < triggers_.capacity())
        triggers_.push_back(event);
    else
        ++droppedTriggers_;
    claimSlot(o.onset, played);
}

void OnsetDetectorB::reportWaiting(std::int64_t m) noexcept
{
    // A stroke within the window ends it at the stroke's onset.
    const std::int64_t end = holding_ && onset_ > waiting_.onset ? std::min(waiting_.until, onset_) : waiting_.until;
    if (m + 1 < end)
        return;
    waiting_.active = false;
    report(waiting_, m, end);
}

void OnsetDetectorB::followRing() noexcept
{
    holdFall_ = config_.peakDecay;
    if (!ringDecay_.known(config_.ringLeast))
        return;
    const double perSample = std::pow(10.0, -static_cast<double>(config_.ringFollow) * ringDecay_.dbPerSecond() / (20.0 * config_.rate));
    holdFall_ = std::min(holdFall_, perSample);
}

void OnsetDetectorB::learnOpening(std::int64_t m) noexcept
{
    // Heard clearly: what sounded before it lay under its onset's 2 %.
    if (config_.openingLeastMs <= 0.0f || clearFloor_ < 0.0f || clearFloor_ > 0.02f * holdPeak_)
        return;
    // Where a floor's walk back finds a buried stroke: its attack, the level
    // it rises out of a ring or bleed at. The tuning kits' slowly opened
    // toms (--slow-toms 1) came +0.05 to +0.29 ms late by the median with
    // the opening to 10 %, +0.02 to +0.05 with it to 15 %.
    const float loud = 0.15f * holdPeak_;
    for (std::int64_t k = std::max(onset_, m - (kBHistory - 1)); k <= m; ++k)
        if (std::fabs(history(k)) >= loud) {
            opening_.note(k - onset_);
            return;
        }
}

std::int64_t OnsetDetectorB::beforeOpening(std::int64_t onset, std::int64_t stop) const noexcept
{
    if (config_.openingLeastMs <= 0.0f)
        return onset;
    const std::int64_t lead = opening_.shortest(config_.openingStrokes);
    if (static_cast<double>(lead) < static_cast<double>(config_.openingLeastMs) * 0.001 * config_.rate)
        return onset;
    const auto most = static_cast<std::int64_t>(static_cast<double>(config_.openingMostMs) * 0.001 * config_.rate);
    // Not into the previous trigger's attack (as strokeInRing).
    const std::int64_t bound = std::max(stop, lastOnset_ + static_cast<std::int64_t>(0.001 * config_.rate));
    return std::max(std::min(onset, bound), onset - std::min(lead, most));
}

void OnsetDetectorB::accept(std::int64_t m) noexcept
{
    lastHitEnd_ = m;
    lastHitOnset_ = onset_;
    learnOpening(m);
    ownRing_.hit(onset_, 20.0 * std::log10(std::max(static_cast<double>(holdPeak_), 1e-9)));
    if (config_.ringFollow > 0.0f)
        ringDecay_.hit(onset_);
    levelHit_ = true;
    Opening o;
    o.onset = onset_;
    o.holdStart = holdStart_;
    o.until = onset_ + levelWindow();
    o.holdPeak = holdPeak_;
    o.earlyPeak = earlyPeak_;
    o.weighted = holdWeighted_;
    o.level = holdLevelValue_;
    if (waiting_.active) {
        waiting_.until = std::min(waiting_.until, onset_);
        reportWaiting(m);
    }
    // A hit whose window outlasts its hold is reported when the window ends;
    // one measured over its hold is reported at once, over what it has. So is
    // one whose onset came after its hold's start (a lead-in opened the hold):
    // its window still lies within the look-ahead.
    if (placement_.count > 0 && !config_.rmsLevel && (window_ > config_.holdLength || o.onset > o.holdStart) && m + 1 < o.until) {
        waiting_ = o;
        waiting_.active = true;
    } else {
        report(o, m, std::min(m + 1, o.until));
    }
    const std::int32_t track = config_.rmsLevel ? config_.rmsTrackLength : config_.trackLength;
    if (config_.holdLength < track) {
        for (Tracker& t : trackers_)
            if (!t.active) {
                ++activeTrackers_;
                t.active = true;
                t.end = onset_ + track;
                t.maximum = std::max(peak_, holdPeak_);
                t.sum = sumSq_;
                t.count = count_;
                break;
            }
    } else if (peaks_.size() < peaks_.capacity()) {
        peaks_.push_back({onset_, holdLevelValue_});
    }
}

void OnsetDetectorB::appendFrame(std::int64_t positionAfter) noexcept
{
    if (frames_.size() < frames_.capacity()) {
        FrameSummary s;
        s.sequence = sequence_;
        s.position = positionAfter;
        s.peak = framePeak_;
        s.bins = frameBins_;
        s.rms = static_cast<float>(std::sqrt(frameSum_ / 256.0));
        frames_.push_back(s);
    }
    ++sequence_;
    frameFill_ = 0;
    framePeak_ = 0.0f;
    frameBins_.fill(0.0f);
    frameSum_ = 0.0;
}

void OnsetDetectorB::emitCandidates(std::int64_t now, const float* ring, bool decimated) noexcept
{
    for (Slot& s : slots_) {
        if (!s.busy || s.due > now)
            continue;
        s.busy = false;
        --busySlots_;
        if (candidates_.size() >= candidates_.capacity())
            continue;
        DetectionRecord r;
        r.position = candidatePosition(s.due, decimated);
        r.level = s.level;
        r.triggered = 1;
        r.onsetIndex = kScoreOnsetIndex;
        r.reference = r.position;
        if (windowsUsed_ < windowCapacity_) {
            float* w = windows_.data() + static_cast<std::size_t>(windowsUsed_++) * kScoreWindowLength;
            const std::int64_t first = s.due - (kScoreWindowLength - 1);
            for (std::int32_t k = 0; k < kScoreWindowLength; ++k) {
                const std::int64_t pos = first + k;
                w[k] = pos < 0 ? 0.0f : ring[static_cast<std::size_t>(pos & kMask)];
            }
            r.window = w;
            r.windowLength = kScoreWindowLength;
        }
        candidates_.push_back(r);
    }
    nextDue_ = std::numeric_limits<std::int64_t>::max();
    for (const Slot& s : slots_)
        if (s.busy)
            nextDue_ = std::min(nextDue_, s.due);
}

inline void OnsetDetectorB::feedFrame(float a, std::int64_t positionAfter) noexcept
{
    framePeak_ = std::max(framePeak_, a);
    float& bin = frameBins_[static_cast<std::size_t>(frameFill_ / 16)];
    bin = std::max(bin, a);
    frameSum_ += static_cast<double>(a) * a;
    if (++frameFill_ == 256)
        appendFrame(positionAfter);
}

void OnsetDetectorB::process(const float* __restrict left, const float* __restrict right, std::int32_t n) noexcept
{
    candidates_.clear();
    triggers_.clear();
    peaks_.clear();
    frames_.clear();
    windowsUsed_ = 0;
    n = std::clamp(n, 0, config_.maxBlock);
    if (heardReset_) {
        heardReset_ = false;
        heard_.reset(20.0 * std::log10(static_cast<double>(config_.floorMinimum)),
                     static_cast<std::int64_t>(static_cast<double>(config_.quietLagSeconds) * config_.rate));
    }
    if (config_.quietOver > 0.0f && !heard_.started()) {
        float loudest = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        if (loudest > 0.0f)
            heard_.hear(config_.factor <= 1 ? counter_ : decimatedCounter_, 20.0 * std::log10(static_cast<double>(loudest)));
    }
    refreshFloor(n);
    const DetectorBConfig& c = config_;
    // Every level test compares the input with the threshold less the gain.
    const float levelFloor = floor_;
    // Where a soft stroke of the lane's own drum may open its hold (see ownOver).
    const float ownFloor = c.ownOver > 0.0f && levelLearnt_ && hitsTracked_ > 0
                               ? std::min(levelFloor, hitFloor_ * std::pow(10.0f, -c.ownOpenBelow / 20.0f))
                               : std::numeric_limits<float>::infinity();
    const bool direct = c.factor <= 1;
    blockFirst_ = direct ? counter_ : decimatedCounter_;
    blockCount_ = 0;
    // The filter states stay in registers for the block; only this loop uses them.
    Section2 zA0 = zA_[0], zA1 = zA_[1];
    Section2 zB0 = zB_[0], zB1 = zB_[1];
    // So are the followers and the decaying levels.
    double envA = envA_, slowA = slowA_, envB = envB_, slowB = slowB_, holdLevel = holdLevel_, h = h_;
    double strokeFast = strokeFast_;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t m = counter_ + i;
        // 1. Mono, one sample late.
        const float o = 0.5f * (prevL_ + prevR_);
        prevL_ = clampSample(left[i], nonFinite_);
        prevR_ = clampSample(right[i], nonFinite_);
        history_[static_cast<std::size_t>(m & kMask)] = o;
        // A snare's trigger may be judged after its body's end (see swellWindow).
        if ((m >= bodyAt_ && bodyAt_ != kNoOnset) || (m >= ownAt_ && ownAt_ != kNoOnset)) [[unlikely]]
            judgeOwnDrum(m);
        if (waiting_.active)
            reportWaiting(m);
        const float a = std::fabs(o);
        // The high band's energies (see strokeRise).
        const double difference = static_cast<double>(o) - strokePrevious_;
        strokePrevious_ = o;
        strokeFast = flushed(strokeFast + (difference * difference - strokeFast) * strokeFastStep_);
        if (novelty_.on() && novelty_.push(o)) {
            novelUntil_ = m + novelty_.hop();
            novelOnset_ = m - novelty_.strokeBack();
            novelLevel_ = novelty_.strokeLevel();
        }
        const bool peaked = picked_.on() && picked_.push(o);
        // The open trigger's peak window, sample by sample: on the frame
        // summaries' grid, which runs on through a stop, a playback after a
        // stop would learn another level from the same hits.
        if (tail_.waiting() && tail_.push(m, o, difference) && tail_.tailDb() >= tail_.peakDb() - c.darkRing &&
            tail_.tailHz() >= static_cast<double>(c.darkLowHz) && tail_.tailHz() < static_cast<double>(c.shapeLowestHz))
            colour_.note(tail_.peakDb(), tail_.hz(), tail_.seconds());
        if (levelUntil_ >= 0) {
            levelPeak_ = std::max(levelPeak_, a);
            if (m >= levelUntil_) {
                teach();
                levelUntil_ = -1;
            }
        }
        if (direct) {
            block_[static_cast<std::size_t>(i)] = o;
            feedFrame(a, m + 1);
        }
        // 3. Band A.
        const float bA = std::fabs(runBand(c.bandA, zA0, zA1, o));
        envA += (bA - envA) * (envA < bA ? c.attack : c.release);
        envA = flushed(envA);
        const bool frozen = holding_ || settleCount_ > 0;
        if (!frozen)
            slowA = flushed(slowA + (bA - slowA) * (bA < slowA ? c.slowFall : c.slowRise));
        // 4. Band B, frame tables, arming.
        if (c.bandBOn) {
            const float bB = std::fabs(runBand(c.bandB, zB0, zB1, o));
            envB = flushed(envB + (bB - envB) * (envB < bB ? c.attack : c.release));
            if (!frozen)
                slowB = flushed(slowB + (bB - slowB) * (bB < slowB ? c.slowFall : c.slowRise));
        }
        envA_ = envA;  // read by the hold and refine tests
        if (ringDecay_.measuring()) [[unlikely]] {
            ringDecay_.push(m, bA);
            if (!ringDecay_.measuring())
                followRing();
        }
        const std::size_t k = static_cast<std::size_t>((frameCount_ >> 3) & (kBFrames - 1));
        const float fb = static_cast<float>(c.bandBOn ? envB : envA);
        const float fa = static_cast<float>(envA);
        if ((frameCount_ & 7) == 0) {
            if (c.recentOver > 0.0f)
                recent_ = recentRing(frameA_, frameCount_ >> 3, recentGapFrames_, recentSpanFrames_);
            if (c.ownOver > 0.0f)
                ownQuiet_ = recentRing(frameA_, frameCount_ >> 3, ownGapFrames_, ownSpanFrames_);
            frameB_[k] = fb;
            frameA_[k] = fa;
            strokeFrames_[k & (strokeFrames_.size() - 1)] = static_cast<float>(strokeFast);
        } else {
            frameB_[k] = std::max(frameB_[k], fb);
            frameA_[k] = std::max(frameA_[k], fa);
            float& f = strokeFrames_[k & (strokeFrames_.size() - 1)];
            f = std::max(f, static_cast<float>(strokeFast));
        }
        ++frameCount_;
        const float lookBack = lookBackMaximum();
        lastLookBack_ = lookBack;
        if (c.bandBOn) {
            if (envB > lookBack * c.riseFactor && envB > c.ratio * slowB && (envB > levelFloor || c.quietArming)) {
                if (!armed_) {
                    armed_ = true;
                    armStart_ = m;
                    weak_ = envB <= levelFloor;
                    armReference_ = frameAMaximum(frameCount_ - c.armReferenceLength, frameCount_ - 1);
                } else if (envB > levelFloor) {
                    weak_ = false;
                }
            } else {
                armed_ = false;
            }
        }
        // 5. Decays.
        holdLevel *= holdFall_;
        h *= c.holdDecay;
        if (ringing_ && !holding_ && settleCount_ == 0 && envA < c.ringSpan * holdLevel)
            ringing_ = false;
        // A swell of the ring rises slowly against the frames just before it;
        // a new stroke's attack does not, and is left to the trigger test.
        const bool ringRaise = ringing_ && std::max<double>(bA, envA) <= c.ringRise * lookBack;
        if (riseAt_ != kNoOnset) [[unlikely]] {
            riseBase_ *= holdFall_;
            if (m - riseAt_ > swellBase_)
                riseAt_ = kNoOnset;
        }
        if (holding_ || ((settleCount_ > 0 || ringRaise) && bA > holdLevel)) {
            if (bA > holdLevel) {
                if (holding_ || settleCount_ > 0) {
                    riseAt_ = kNoOnset;
                } else if (swellBase_ > 0 && riseAt_ == kNoOnset) {
                    riseAt_ = m;
                    riseBase_ = holdLevel;
                }
                holdLevel = bA;
                h = std::max(h, static_cast<double>(c.holdScale) * bA);
            }
        }
        if (settleCount_ > 0)
            --settleCount_;
        if (rearmCount_ > 0)
            --rearmCount_;
        // Over the hold level and the slow band: the trigger test's rise, which
        // a soft stroke of the lane's own drum does not need (see ownOver).
        const double heldLevel = riseAt_ != kNoOnset ? std::min(holdLevel, riseBase_) : holdLevel;
        const auto overHoldLevel = [&](double band) { return band >= std::max(1.3 * std::max(heldLevel, h), c.ratio * slowA); };
        // 6. Holding.
        if (holding_) {
            peak_ = std::max(peak_, a);
            if (m - onset_ < c.earlyWindow)
                earlyPeak_ = std::max(earlyPeak_, a);
            sumSq_ += static_cast<double>(a) * a;
            ++count_;
            if (--holdCount_ <= 0 || holdDue(onset_, m, c.holdBy))
                emit(m);
        } else if (c.holdLength > 0 && (a > levelFloor || std::max<double>(bA, envA) > levelFloor)) {
            // 7. Trigger test (nothing can pass while both the sample and the
            // band stay at or below the threshold).
            const double bMax = std::max<double>(bA, envA);
            const double hMax = std::max(holdLevel, h);
            // The retrigger time is a minimum: inside it only a much louder
            // hit of a quiet-arming two-band configuration may start a hold.
            bool pass = false;
            if (rearmCount_ > 0)
                pass = c.bandBOn && 4.0 * hMax <= bMax && a > levelFloor && c.quietArming && bMax > 0.5 * levelFloor;
            else
                pass = (a > levelFloor && (!c.bandBOn || (c.quietArming && bMax > 0.5 * levelFloor))) || bMax > levelFloor;
            // A stroke over its own ring: its high band's rise stands in for
            // the rise over the hold level and the look-back.
            const bool struck = c.strokeRise > 0.0f && pass && strokeFast >= static_cast<double>(c.strokeShare) * envA * envA &&
                                strokeFast >= static_cast<double>(c.strokeRise) * strokeLookBack(k);
            // A stroke found by phase stands in for them as well.
            const bool novel = pass && novelStroke(m);
            const bool overHold = overHoldLevel(bMax);
            const bool overRecent = c.recentOver > 0.0f && pass && bMax >= static_cast<double>(c.recentOver) * recent_ &&
                                    strokeFast >= static_cast<double>(c.recentShare) * envA * envA &&
                                    strokeFast >= static_cast<double>(c.recentStroke) * strokeLookBack(k);
            if (pass && (overHold || ((struck || novel) && bMax >= c.ratio * slowA) || overRecent)) {
                if (c.bandBOn) {
                    // The arm's age decides, not the armed flag: the high band
                    // disarms within a frame or two of its rise, usually before
                    // the low band has grown, so a hit is judged against the
                    // reference of an arm made within the window, else against
                    // its own low band just before.
                    const bool old = m - armStart_ >= c.armWindow;
                    if (old || (weak_ && envA < 2.0 * levelFloor)) {
                        const std::int64_t to = std::min(frameCount_ - 8, frameCount_ - 1 - c.armCheckLength);
                        if (envA >= 12.0 * frameAMaximum(to - c.armCheckLength + 1, to))
                            startHold(m);
                    } else if (envA >= 1.5 * armReference_) {
                        startHold(m);
                    }
                } else if (envA > c.riseFactor * lookBack || struck || novel) {
                    startHold(m, struck, novel, novel && !struck && !(overHold && envA > c.riseFactor * lookBack));
                }
            }
        }
        // A stroke the hold level masks, found by the onset function's peak
        // (see pickThreshold): it begins where the peak places it.
        if (peaked && c.holdLength > 0 && pickedStroke(m, m - picked_.strokeBack())) {
            novelOnset_ = m - picked_.strokeBack();
            startHold(m, false, true, true);
        }
        // A soft stroke of the lane's own drum (see ownOver); the quiet it
        // rises from lies after the last trigger's onset, not in that sound.
        // Only where the trigger test cannot pass (under the sample tests'
        // floor, or under a decayed hold its rise must pass), and only when it
        // has not opened a hold ownWaitMs later: a louder stroke's hold opens
        // where it always did.
        if (holding_) {
            quietAt_ = kNoOnset;
        } else if (quietAt_ == kNoOnset) {
            if (c.holdLength > 0 && rearmCount_ == 0 && a > ownFloor && envA >= static_cast<double>(c.ownOver) * ownQuiet_ &&
                m - lastOnset_ >= 8 * (ownGapFrames_ + ownSpanFrames_) && m > lastHitEnd_ &&
                ((a <= levelFloor && std::max<double>(bA, envA) <= levelFloor) ||
                 !overHoldLevel(std::max<double>(bA, envA))))
                quietAt_ = m + ownWait_;
        } else if (m >= quietAt_) {
            // The stroke began no later than where it rose out of the quiet.
            if (rearmCount_ == 0 && m > lastHitEnd_)
                startHold(m, false, false, false, quietAt_ - ownWait_);
            quietAt_ = kNoOnset;
        }
        // A trigger waiting for its peak, after the trigger test: a new
        // attack that starts a hold judges it without its own first sample.
        if (pending_) {
            peak_ = std::max(peak_, a);
            if (m >= pendingUntil_ || pendingReached())
                judgePending(m);
        }
        // 8. Peak trackers.
        for (Tracker& t : trackers_) {
            if (activeTrackers_ == 0)
                break;
            if (!t.active)
                continue;
            t.maximum = std::max(t.maximum, a);
            if (c.rmsLevel) {
                t.sum += static_cast<double>(a) * a;
                ++t.count;
            }
            if (m >= t.end) {
                float level = t.maximum;
                if (c.rmsLevel && t.count > 0)
                    level = static_cast<float>(std::sqrt(t.sum / static_cast<double>(t.count)));
                if (peaks_.size() < peaks_.capacity())
                    peaks_.push_back({t.end, level});
                t.active = false;
                --activeTrackers_;
            }
        }
        // 9. Due candidates.
        if (direct && m >= nextDue_)
            emitCandidates(m, history_.data(), false);
    }
    slowA_ = slowA;
    envB_ = envB;
    slowB_ = slowB;
    holdLevel_ = holdLevel;
    h_ = h;
    strokeFast_ = strokeFast;
    zA_ = {zA0, zA1};
    zB_ = {zB0, zB1};
    counter_ += n;
    if (!direct && n > 0) {
        const kv6::detect::Decimator::Block block = decimator_.push(left, static_cast<std::uint64_t>(n), right,
                                                                     static_cast<std::uint64_t>(n));
        const std::uint64_t count = std::min(block.countA, block.countB);
        for (std::uint64_t j = 0; j < count; ++j) {
            const std::int64_t dm = decimatedCounter_ + static_cast<std::int64_t>(j);
            const float o = 0.5f * (prevDL_ + prevDR_);
            prevDL_ = clampSample(block.a[j], nonFinite_);
            prevDR_ = clampSample(block.b[j], nonFinite_);
            decimatedHistory_[static_cast<std::size_t>(dm & kMask)] = o;
            if (j < block_.size())
                block_[static_cast<std::size_t>(j)] = o;
            feedFrame(std::fabs(o), (dm + 1) * c.factor - c.offset);
            if (dm >= nextDue_)
                emitCandidates(dm, decimatedHistory_.data(), true);
        }
        decimatedCounter_ += static_cast<std::int64_t>(count);
        blockCount_ = static_cast<std::int32_t>(std::min<std::uint64_t>(count, block_.size()));
    } else {
        blockCount_ = n;
    }
}

}  // namespace kv6::detect
