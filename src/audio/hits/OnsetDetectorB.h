#pragma once
// The second onset detector of a layer engine: one or two band-limited
// envelope followers, a frame-maximum history and a hold-then-refine scheme,
// run sample by sample over the lane's two input channels. Per block it gives
// candidates (2304-sample windows with the onset at 1279), trigger events,
// peak records and frame summaries.
#include "analysis/detect/Decimator.h"
#include "audio/detect/LevelPlacement.h"
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/CymbalNovelty.h"
#include "audio/hits/DrumOpening.h"
#include "audio/hits/HeardSoFar.h"
#include "audio/hits/LevelBrightness.h"
#include "audio/hits/TriggerOpening.h"
#include "audio/hits/OwnDrumBody.h"
#include "audio/hits/OwnDrumRise.h"
#include "audio/hits/PickedOnsets.h"
#include "audio/hits/RecentRing.h"
#include "audio/hits/RingDecay.h"
#include "audio/hits/RingTail.h"
#include "audio/lane/LaneDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::detect {

inline constexpr std::int32_t kBHistory = 4096;
inline constexpr std::int32_t kBFrames = 256;
inline constexpr std::int32_t kBSlots = 12;
inline constexpr std::int32_t kBTrackers = 8;

struct DetectorBConfig {
    std::int32_t holdLength = 0;  // 0: never triggers
    std::int32_t tableRow = render::kGeneralPreset;
    bool quietArming = false;
    std::array<render::SecondOrderSection, 2> bandA{};
    bool bandBOn = false;
    std::array<render::SecondOrderSection, 2> bandB{};
    double attack = 0.0, release = 0.0, slowFall = 0.0, slowRise = 0.0;
    float ratio = 1.5f;
    float threshold = 0.187928f;
    // The reset's detector gain (linear): the level tests hear the input this
    // much louder, so a hit reaches the threshold at threshold / gain.
    // Levels, windows and frames stay those of the input.
    float gain = 1.0f;
    std::int32_t lookBackGap = 8, lookBackLength = 8;
    std::int32_t earlyWindow = 0;
    std::int32_t rearm = 0, settle = 0;
    float holdScale = 0.0f, holdDecay = 0.0f, peakDecay = 0.0f;
    // A cymbal's ring: after a trigger, while band A's follower stays above
    // ringSpan x the decaying hold level, band A and its follower keep raising
    // the hold level as long as both stay within ringRise x the look-back
    // frames, so the ring's own swells do not trigger again and a stroke's
    // sharper attack does. 0 leaves the hold level to the hold and settle.
    float ringRise = 0.0f, ringSpan = 0.5f;
    // A stroke that swells out of that ring rises slowly too, and raises the
    // hold level with it: for swellBaseMs after the ring began raising it,
    // the trigger test weighs a rise against the hold level as it stood
    // before (decayed to now). Raised by a hold or its settle, the hold level
    // is weighed as it stands. 0: off.
    float swellBaseMs = 0.0f;
    // On a lane whose own sound is dark (see darkMargin), a trigger opened
    // within such a swell whose hold peaks short of the shape test's rise
    // waits up to swellRiseMs from its onset for it (the swell peaks after
    // the hold), and its onset lies no later than where band A last lay
    // within 2 dB of its lowest over the swellStartMs before the trigger.
    // swellRiseMs 0: off.
    float swellRiseMs = 0.0f, swellStartMs = 12.0f;
    // A floor that follows the lane's own hits while the user sets none: a
    // trigger's peak must reach floorBelow dB under a level tracked from the
    // triggers' peaks. The first eight raise it to the loudest of them; after
    // that a louder trigger raises it at most floorRise dB, so one loud hit
    // never mutes the quiet ones after it, and it falls floorFall dB a second
    // (quieter triggers, bleed among them, never pull it down). Never under
    // floorMinimum (linear). Until the level is learnt (see learnCount, or a
    // trigger at the fixed floor, the threshold less the gain) a hit must also
    // reach the fixed floor: a playback's first sounds may all be another
    // drum's bleed, which only the lane's own louder hits tell apart.
    // 0: the fixed floor.
    float floorBelow = 0.0f;
    float floorRise = 3.0f, floorFall = 0.1f;
    // A trigger's peak is the input's over this many samples from the trigger
    // (a cymbal's ring grows after its attack); 0: over the hold.
    std::int32_t floorWindow = 0;
    float floorMinimum = 0.0014f;  // -57 dBFS: a recording's noise, never a hit
    // The bound under sample tests that follow the lane's level (see
    // sampleBelow), -72 dBFS: a recording's noise, never a hit, while a
    // quiet mic's soft strokes lie under floorMinimum.
    float noiseMinimum = 0.00025f;
    // Eight triggers learn the level even when all eight are another drum's
    // bleed. Until the lane has heard a trigger at the fixed floor, its own
    // hit for certain, the floor lies at most unconfirmedBelow dB under the
    // level and a louder trigger raises the level to its peak. 0: floorBelow
    // from the eighth trigger on.
    float unconfirmedBelow = 0.0f;
    // While the lane's level is not confirmed (see unconfirmedBelow) and its
    // recent triggers come from several sources (OwnDrumRise::mixed), a
    // trigger is a hit only when its peak rises at least ownRise dB over their
    // loud ones, and the first that does confirms the level at its peak; the
    // fixed floor confirms it only where they do not. 0: off.
    float ownRise = 0.0f;
    // While the lane's level is not learnt, a trigger under the fixed floor
    // is a hit all the same when it stands at least quietOver dB over every
    // trigger heard since the playback began (and over floorMinimum), once
    // quietListenSeconds have passed since the mic first heard sound over
    // -90 dBFS (HeardSoFar), and, quietLowestHz over 0, its hold's frequency
    // (holdFrequency) reaches quietLowestHz; it learns and confirms the
    // level. 0: off.
    // A trigger counts among those heard quietLagSeconds after it (see
    // HeardSoFar; 0: at once).
    float quietOver = 0.0f, quietListenSeconds = 4.0f, quietLowestHz = 0.0f, quietLagSeconds = 0.0f;
    // A trigger within ringSeconds of the lane's last hit, found without a
    // stroke's high band (see strokeRise), more than ringDarker dB darker
    // than the lane's own hits (see shapeMatch) and peaking under ringOver dB
    // over that hit's hold, is that hit's drum ringing on (OwnDrumRing): no
    // hit, and it teaches no brightness. 0: off.
    float ringDarker = 0.0f, ringSeconds = 1.0f, ringOver = 0.0f;
    // The hold level falls at least ringFollow times as fast as the lane's
    // own ring, learnt from its hits heard alone (RingDecay: the band's
    // largest over ringSpanMs from ringEarlyMs and from ringLateMs after each
    // onset, once ringLeast are kept). 0: off, the hold falls at decay G alone.
    float ringFollow = 0.0f, ringEarlyMs = 10.0f, ringLateMs = 40.0f, ringSpanMs = 10.0f;
    std::int32_t ringLeast = 3;
    // A stroke on its own tom's ring is placed where its high band rises at
    // least strokeRise times, to at least ringStrokeShare of the largest it
    // reaches up to the trigger, up to 25 ms before it and after the
    // previous trigger's onset (RingStroke.h): its level may stand over the
    // ring only 10 ms or more into its attack. 0: off. The rise is measured
    // over the ring before the stroke's click, which can lead its first loud
    // wave by ringStrokeLeadMs, and the onset walks back over that click
    // (on the tuning kits' ringing toms, --ringing-toms 20, the note came
    // more than 1 ms late on 79 of T1's 202 found strokes; with a 2 ms lead
    // on 17, the toms' mean error on T1, O1 and O2 +0.63, +0.41 and
    // +0.37 to +0.17, +0.28 and +0.15 ms, F as it was or up to 0.004).
    float ringStrokeShare = 0.0f, ringStrokeLeadMs = 2.0f;
    // How many triggers learn the level (the fixed floor judges hits until
    // then); the first eight still raise it to the loudest of them.
    std::int32_t learnCount = 8;
    // A trigger that is no hit teaches the level only when its peak lies at
    // most teachWithin dB under the fixed floor: a mic that hears only
    // another drum's bleed for its first seconds would otherwise learn a
    // floor under that bleed. Such a trigger still counts toward the eight,
    // so the lane's first trigger that teaches learns the level. Negative:
    // every trigger teaches.
    float teachWithin = -1.0f;
    // Once the level is learnt, the sample tests run this many dB under the
    // learnt floor, never under noiseMinimum (sampleFloor): at floorMinimum,
    // noise or bleed just before an attack starts a hold early (an early
    // note-on, or two for one hit), and a quieter recording's soft strokes
    // open none. 0: at floorMinimum throughout.
    float sampleBelow = 0.0f;
    // With the tracked floor, a trigger's shape beside its level. Its rise: the
    // peak over the hold against the input's over the 10 ms before its onset
    // (to 1 ms before it); under shapeRise dB it is the lane's own ring or
    // decay sounding on, never a hit. Its brightness: the first difference's
    // energy against the signal's over the hold, in dB, held against the
    // lane's own, a running mean over the triggers within shapeNear dB of the
    // tracked level; further than shapeMatch dB from it, another drum's bleed.
    // A trigger under the learnt floor by at most shapeRescue dB is a hit when
    // its brightness matches. A cymbal's own hits are bright: under a root-mean-
    // square frequency of shapeLowestHz over the hold, a trigger is a drum's
    // bleed. 0: that test is off.
    float shapeRise = 0.0f, shapeMatch = 0.0f, shapeRescue = 0.0f, shapeNear = 3.0f;
    float shapeLowestHz = 0.0f;
    // Whether only a trigger darker than the lane's own by more than shapeMatch
    // is bleed: the drums that bleed into a hat or cymbal mic are darker than
    // its strokes, while its own strokes differ in brightness both ways (a
    // pedal chick, a closed stroke after open ones). false: both ways.
    bool shapeDarkerOnly = false;
    // A trigger levelNear dB or more under the tracked level is also weighed
    // against the lane's hits within levelNear dB of its own peak (at least
    // two, see LevelBrightness), and the ring test (ringDarker) then against
    // them too. 0: the loud hits' brightness alone.
    float levelNear = 0.0f;
    // A trigger over the floor that the brightness test would turn away,
    // peaking at least relearnOver dB over the tracked level, shows that
    // level was learnt from bleed: it is a hit, and the level and brightness
    // start again from it (LearntFromBleed.h). 0: off.
    float relearnOver = 0.0f;
    // A trigger within againWithin samples of the previous trigger's onset
    // must rise at least againRise dB as above, whatever shapeRise asks: a
    // second trigger on one sound that barely rises over it. 0: off.
    std::int32_t againWithin = 0;
    float againRise = 0.0f;
    // With the tracked floor, a trigger too quiet over its hold is judged
    // again when its peak reaches the floor or this many samples after its
    // onset: a kick's or a crash's loudest comes after the hold, and its
    // learnt level is the peak over floorWindow. 0: judged at the hold's end.
    std::int32_t judgeWindow = 0;
    // A trigger that rose at least swellQuiet dB over the input in the 10 ms
    // before its onset (a clean mic's silence) waits up to swellWindow samples
    // from its onset for that peak instead: a soft stroke that swells for
    // tens of milliseconds reaches its level long after its hold. 0: off.
    std::int32_t swellWindow = 0;
    float swellQuiet = 0.0f;
    // Over 0, only a trigger that sounds like the lane's own drum struck
    // softly waits so: its hold no brighter than the lane's own hits, at a
    // root-mean-square frequency of swellLowestHz or over (a stick's attack,
    // where a kick's bleed holds far lower), once the lane's level is
    // confirmed (see unconfirmedBelow). 0: any that rose so.
    float swellLowestHz = 0.0f;
    // A stroke on its own drum's ring. The energy of the input's first
    // difference (its high band) over about strokeFastMs, against its largest
    // over the strokeSpanMs that ended strokeGapMs before: a cymbal's or a
    // tom's ring loses its high band within milliseconds of its stroke while
    // its level hardly falls, so the next stroke's stick raises the high band
    // many times over within a millisecond, even where the level rises under
    // 1 dB over the ring. A rise of at least strokeRise (a power ratio) to a
    // high band of at least strokeShare times the band's level squared (a
    // bleed's high band is small beside a ring it sounds over) stands in for
    // the trigger test's rise over the decayed hold level and the look-back,
    // and for the shape tests' rise of the level. 0: off.
    float strokeRise = 0.0f, strokeShare = 0.0f;
    // A stroke after its drum's ring has died: band A at least recentOver
    // times its largest over the recentSpanMs that ended recentGapMs before
    // (see recentRing), with the high band risen recentStroke times as above
    // to at least recentShare times the band's level squared (another drum's
    // bleed is darker), stands in for the rise over the decayed hold level
    // and the slow follower. 0: off.
    float recentOver = 0.0f, recentStroke = 0.0f, recentShare = 0.0f;
    float recentSpanMs = 20.0f, recentGapMs = 1.0f;
    float strokeFastMs = 0.5f, strokeGapMs = 1.0f, strokeSpanMs = 8.0f;
    // With the tracked floor, until the lane has heard a hit as bright as
    // shapeLowestHz asks, a darker trigger is a hit when it reaches both the
    // fixed floor (the threshold less the gain) and the learnt one (less
    // shapeRescue) and rises as shapeRise asks: some cymbals sound dark in their first milliseconds,
    // and their strokes would teach no brightness. false: a dark trigger is
    // no hit.
    bool fixedFloorHits = false;
    // A stroke on its own cymbal's ring told by phase (CymbalNovelty, its
    // rise, share and lowest frequency): where a dark cymbal's stroke neither
    // rises in level nor shows a bright attack. Within a frame of one, while
    // the lane's own sound is dark (darkMargin), its ring sounds and its last hit lies
    // under noveltySince samples back, a stroke whose own level reaches
    // noveltyUnder dB under the learnt floor stands in for the rise over the
    // hold level and the look-back, as a stroke's high band does; its onset
    // is where the novelty places it. A trigger within a frame of one needs
    // no rise of its level and no brightness. noveltyRise 0: off.
    float noveltyRise = 0.0f, noveltyShare = 0.0f, noveltyLowHz = 0.0f, noveltyUnder = 0.0f;
    std::int32_t noveltySince = 0;
    // A stroke the hold level masks, found by an onset function's peak
    // (PickedOnsets, its threshold and stand): while the lane's own sound is
    // dark and no hold is open, a peak whose input over the pickSpanMs from
    // its onset reaches the learnt floor and rises pickRise dB over the
    // pickSpanMs before it, pickGapMs or more after the lane's last hit's
    // onset, opens a hold at that onset; it needs no rise of its level and
    // no brightness, as a stroke the novelty found. pickThreshold 0: off.
    float pickThreshold = 0.0f, pickStand = 0.0f, pickGapMs = 0.0f, pickSpanMs = 5.0f, pickRise = 0.0f;
    // A cymbal lane whose own sound is dark (CymbalColour: its loudest
    // triggers lie between darkLowHz and shapeLowestHz, darkMargin dB over
    // the loudest brighter one, each falling darkFall dB a second, darkCount
    // of them near the loudest): a trigger is then a hit by its level, its
    // rise and its frequency within darkMatch octaves of the lane's own, in
    // place of the brightness tests. darkMargin 0: off.
    float darkMargin = 0.0f, darkFall = 0.0f, darkLowHz = 0.0f, darkMatch = 1.0f;
    std::int32_t darkCount = 1;
    // A trigger whose opening is darker than shapeLowestHz but not under
    // openingLowHz, peaking within openingNear dB of the lane's tracked hit
    // level once that is learnt, is a hit all the same (TriggerOpening.h);
    // one over the floor waits for that peak up to judgeWindow after its
    // onset (see peakAwaited). openingNear 0: off.
    float openingNear = 0.0f, openingLowHz = 0.0f;
    // Under the floor, a trigger whose peak grew more than rescueGrow dB
    // over its hold's while it waited (see judgeWindow) is rescued by no
    // brightness match (TriggerOpening.h). 0: off.
    float rescueGrow = 0.0f;
    // Above 0: a trigger between darkLowHz and shapeLowestHz counts toward
    // that colour only once what rings on 60 to 80 ms after it (RingTail)
    // lies within darkRing dB of its peak at a colour in that band too: the
    // cymbal's own ring, not another drum's bleed over a bright cymbal.
    float darkRing = 0.0f;
    // A stroke of the lane's own drum under its floor (OwnDrumBody.h): a
    // trigger the level tests turn away, within ownBelow dB under the learnt
    // floor, rising as shapeRise asks and no brighter than the lane's own by
    // more than shapeMatch, is a hit when the share of its energy under
    // ownCutoffHz from ownFromMs to ownToMs after its onset reaches that of
    // the lane's hits over the floor (the median of the last eight) less
    // ownShareUnder dB and exceeds it by at most ownShareOver dB, its share
    // over ownHighHz (0: none) reaches the lane's less ownHighUnder dB, and
    // that stretch's mean square lies at most ownBodyUnder dB under the
    // trigger's peak (a click or a burst of noise has no body), and its peak
    // rises at least ownQuietRise dB (0: any) over the ownQuietMs before its
    // onset, as much of them as the history holds (a roll's strokes rise out
    // of each other). It is judged ownToMs after its onset, or when the
    // trigger is judged if that comes later (see swellWindow).
    // Such a stroke lies under the sample tests' floor, 250 ms after a hard
    // one under that one's decayed hold level too, and a soft kick swells
    // for 5 to 15 ms: where the trigger test cannot pass, a sample within
    // ownOpenBelow dB under the learnt floor with band A at least ownOver
    // times its largest over
    // the ownSpanMs that ended ownGapMs before (the span ends before the
    // stroke's own rise) opens its hold ownWaitMs later, unless the trigger
    // test has opened one by then (a loud stroke after a little noise keeps
    // its own onset); its onset lies no later than that sample. Only at least
    // that span and gap after the last trigger's onset: the quiet then lies
    // after that sound. ownBelow 0: off.
    float ownBelow = 0.0f, ownCutoffHz = 150.0f, ownShareUnder = 0.0f, ownBodyUnder = 20.0f, ownFromMs = 5.0f, ownToMs = 35.0f;
    float ownShareOver = 100.0f, ownHighHz = 0.0f, ownHighUnder = 0.0f, ownQuietRise = 0.0f, ownQuietMs = 50.0f;
    float ownOver = 0.0f, ownOpenBelow = 20.0f, ownGapMs = 10.0f, ownSpanMs = 20.0f, ownWaitMs = 6.0f;
    // Under a look-ahead shorter than ownToMs (see fitLookAhead): true, the
    // body is judged from the onset to the end of the trigger's wait for its
    // peak (judgeWindow), which such a stroke waits out anyway; false, no
    // soft stroke is judged by its body.
    bool ownInWait = false;
    // A stroke whose level leaves a floor (bleed, a ring) starts up to
    // floorLeadMs before that, where its first difference rises over the
    // floor's (FloorLead.h). 0: where its level leaves the floor.
    float floorLeadMs = 0.0f;
    // A stroke whose walk back a floor stopped starts the lane's opening
    // earlier (DrumOpening.h: the shortest of its clear strokes' openings,
    // once openingStrokes are heard), when that opening lasts at least
    // openingLeastMs, never more than openingMostMs. openingLeastMs 0: off.
    float openingLeastMs = 0.0f, openingMostMs = 3.0f;
    std::int32_t openingStrokes = 3;
    // Under a short look-ahead a trigger's hold ends no later than holdBy
    // samples after its onset, judged on what it has heard so far
    // (HoldDeadline.h, set by fitLookAhead). 0: the hold in full.
    std::int32_t holdBy = 0;
    std::int32_t onsetLookBack = 0, onsetWindow = 1;
    std::int32_t armWindow = 0, armReferenceLength = 0, armCheckLength = 0, refineLength = 0;
    bool rmsLevel = false;
    std::int32_t trackLength = 0, rmsTrackLength = 0;
    float riseFactor = 1.25f;    // band table c5
    float peakWeight = 1.0f;     // c13
    float earlyWeight = 0.0f;    // c14
    std::int32_t factor = 1;
    std::int32_t offset = 0;
    double rate = 44100.0;
    std::int32_t maxBlock = 4096;
    bool slidingMaximum = true;  // false: the literal look-back scan every sample
};

// The configuration for band-table row `row` at `rate`: band edges c0..c3,
// the rise factor c5 and the level weights c13/c14 from the shared table; the
// followers, look-back and time lengths from the lane detector's derived values.
// Any thread, wait-free.
DetectorBConfig configureDetectorB(const render::PresetDetector& derived, std::int32_t row, double rate,
                                   float threshold, std::int32_t maxBlock, bool decimate) noexcept;

// The ring hold of the cymbal lanes (ride 4, crash 5), whose ring swells
// long after the hold; other lanes keep the hold alone. Any thread, wait-free.
void holdLaneRing(DetectorBConfig& c, std::int32_t lane) noexcept;

// The tracked floor of each lane (its distance under the lane's hits) and
// its shape tests. Any thread, wait-free.
void trackLaneFloor(DetectorBConfig& c, std::int32_t lane) noexcept;

// Turns off what decides a hit later after its onset than a look-ahead of
// lookAheadSeconds allows, its note then coming late: a soft stroke judged by
// its body (ownToMs, see ownBelow) under LIVE's short look-ahead, or with
// ownInWait judged over the trigger's wait for its peak instead; there every
// trigger's hold ends by the look-ahead's end (holdBy).
// Any thread, wait-free.
void fitLookAhead(DetectorBConfig& c, double lookAheadSeconds) noexcept;

// Whether lane k's detector tracks its floor by default (every lane).
// Any thread, wait-free.
bool laneFloorTrackedByDefault(std::int32_t lane) noexcept;

struct TriggerEvent {
    std::int64_t onset = 0;
    std::int64_t holdStart = 0;
    std::int64_t end = 0;
    float level = 0.0f;
    float peak = 0.0f;
    float earlyPeak = 0.0f;
    float weightedLevel = 0.0f;
    // Where the hit's candidate window ends: the position its candidate
    // record (the analysis feed's live hit) carries.
    std::int64_t window = 0;
};

struct PeakRecord {
    std::int64_t position = 0;
    float level = 0.0f;
};

struct FrameSummary {
    std::int64_t sequence = 0;
    std::int64_t position = 0;
    float firstLevel = 0.0f;
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    float peak = 0.0f;
    std::array<float, 16> bins{};
    float rms = 0.0f;
};

class OnsetDetectorB {
public:
    static constexpr std::int64_t kNoOnset = std::numeric_limits<std::int64_t>::min() / 4;

    // Sizes every list and buffer. Preparation thread; allocates.
    void prepare(const DetectorBConfig& config);

    // Starts at an origin (positions count from it); clears every state.
    // Audio thread, wait-free.
    void start(std::int64_t origin) noexcept;

    // Follows the block start: the decimator seeks when it does not follow on.
    // Audio thread, wait-free.
    void follow(std::int64_t blockStart) noexcept;

    // Clears the tail buffers, the trigger trace, the tracked hit level and
    // the lane's loud-hit level (see hitDynamics);
    // keeps the followers. Audio thread, wait-free.
    // Callers outside the hit production name this Detector::clearTails; it keeps the
    // rebase name detector A's own operation table uses for the same step.
    void rebase() noexcept;

    // Forgets the tracked hit level (the floor learns it again from the next
    // triggers); keeps every other state. Audio thread, wait-free.
    void forgetHitLevel() noexcept;

    // A playback's start (the detector runs on through a stop): the slow
    // followers, the hold levels and the tracked hit level back at rest, as
    // a fresh detector's; the filters, history and positions stay.
    // Audio thread, wait-free.
    void startPlayback() noexcept;

    // Takes the lane's working threshold (finite, not negative; tested against
    // the input raised by the gain) and retrigger length (samples, not
    // negative) for the blocks that follow; keeps every running state. With a
    // configured floorBelow the floor follows the lane's hits; without
    // `tracked` (the user set a line) the threshold moves that floor by its
    // ratio to the configured threshold (see lineGain), so a line keeps its
    // place against the lane's hits at any recording level. Without
    // floorBelow the threshold is the floor. Audio thread, wait-free.
    void retune(float threshold, std::int32_t rearm, bool tracked = true) noexcept;

    // Runs one block (n <= maxBlock; longer blocks are cut). NaN input counts
    // as 0. Audio thread, wait-free.
    void process(const float* left, const float* right, std::int32_t n) noexcept;

    const std::vector<DetectionRecord>& candidates() const noexcept { return candidates_; }
    const std::vector<TriggerEvent>& triggers() const noexcept { return triggers_; }
    const std::vector<PeakRecord>& peaks() const noexcept { return peaks_; }
    const std::vector<FrameSummary>& frames() const noexcept { return frames_; }
    const DetectorBConfig& config() const noexcept { return config_; }
    std::int64_t counter() const noexcept { return counter_; }
    // The mono history value at position m (relative to the origin).
    float history(std::int64_t m) const noexcept { return history_[static_cast<std::size_t>(m & (kBHistory - 1))]; }
    std::int64_t expected() const noexcept { return origin_ + counter_; }
    std::uint64_t nonFinite() const noexcept { return nonFinite_; }
    std::uint64_t droppedTriggers() const noexcept { return droppedTriggers_; }
    // The look-back maximum of the last sample processed.
    float lastLookBack() const noexcept { return lastLookBack_; }
    // The level of the lane's loud hits (their openings, see levelWindow, or
    // without a placement their weighted levels): the loudest of the last 32
    // hits, the next loudest when that one lies over 3 dB above it and eight
    // or more were heard; 0 before the first. A playback learns it afresh
    // from its start, as it learns its floor.
    float hitDynamics() const noexcept { return dynamics_; }

    // With a placement (count above 0), the hits that follow give as their
    // level (the trigger event's level, the candidate's) their opening against
    // hitDynamics, placed (placeLevel); count 0: the level as measured. The
    // event's weighted level stays as measured. A hit's opening is the
    // input's peak over `window` frames from its onset (at least the hold; a
    // stroke's onset within it ends it there): a hit whose window outlasts its
    // hold waits for it, its event reported at the window's end.
    // Audio thread, wait-free.
    void placeLevels(const LevelPlacement& placement, std::int32_t window) noexcept
    {
        placement_ = placement;
        window_ = std::max(window, config_.holdLength);
    }
    // The frames from a hit's onset its opening is measured over; 0 when the
    // detector runs decimated (the weighted level stands for it).
    // Any thread, wait-free.
    std::int32_t levelWindow() const noexcept { return config_.factor > 1 ? 0 : window_; }
    // The input level a hit must reach in the current block.
    float levelFloor() const noexcept { return std::max(floor_, hitFloor_); }
    // Whether that floor follows the lane's hits.
    bool floorTracked() const noexcept { return config_.floorBelow > 0.0f; }
    // What the user's line moves the tracked floor by (linear): the line's
    // threshold against the configured one; 1 with no line set. Until the
    // lane's level is learnt the line's threshold less the gain is the fixed
    // floor, the level a line meant before it followed the lane.
    float lineGain() const noexcept { return lineGain_; }
    // The block's mono signal at the analysis rate (one sample late, as the
    // history holds it), its count, and the detector's own sample count before
    // the block (decimated samples when decimating).
    const float* analysisBlock() const noexcept { return block_.data(); }
    std::int32_t analysisCount() const noexcept { return blockCount_; }
    std::int64_t analysisFirst() const noexcept { return blockFirst_; }
    // The input position of analysis sample 0, relative to the origin.
    std::int64_t analysisBase() const noexcept { return config_.factor > 1 ? -config_.offset : 0; }

private:
    struct Section2 {
        double z1 = 0.0, z2 = 0.0;
    };
    struct Slot {
        bool busy = false;
        std::int64_t onset = 0;
        std::int64_t due = 0;
        float level = 0.0f;
    };
    struct Tracker {
        bool active = false;
        std::int64_t end = 0;
        float maximum = 0.0f;
        double sum = 0.0;
        std::int64_t count = 0;
    };

    // The states come by reference to the caller's locals, one per section, so
    // they stay in registers over the block instead of an array in memory.
    [[gnu::always_inline]] inline float runBand(const std::array<render::SecondOrderSection, 2>& s, Section2& first,
                                                Section2& second, float x) noexcept;
    [[gnu::always_inline]] inline float lookBackMaximum() noexcept;
    void refreshLookBack(std::int64_t count) noexcept;
    float completedMaximum(std::int64_t lo, std::int64_t hi, std::int64_t currentFrame) noexcept;
    float literalMaximum(std::int64_t lo, std::int64_t hi) const noexcept;
    float frameAMaximum(std::int64_t fromSample, std::int64_t toSample) const noexcept;
    // novel: within a frame of a stroke the novelty found; novelOnly: only
    // that stroke began the hold, at its own onset; its onset no later than atMost.
    void startHold(std::int64_t m, bool struck = false, bool novel = false, bool novelOnly = false,
                   std::int64_t atMost = std::numeric_limits<std::int64_t>::max()) noexcept;
    void emit(std::int64_t m) noexcept;
    std::int64_t refineOnFrames(std::int64_t m) const noexcept;
    // A stroke on its own tom's ring triggered at m: where its high band
    // rises (searched up to m), not after onset (see RingStroke.h). Audio
    // thread, wait-free, no allocation.
    std::int64_t strokeInRing(std::int64_t m, std::int64_t onset) const noexcept;
    // The high band's largest energy over the stroke look-back; `frame`: the
    // frame being written.
    double strokeLookBack(std::size_t frame) const noexcept;
    // A hit whose onset walked back to silence, accepted at m: its opening
    // into the lane's (see openingLeastMs). Audio thread, wait-free.
    void learnOpening(std::int64_t m) noexcept;
    // A stroke whose walk back a floor stopped at `onset`: where its opening
    // began, not before `stop` nor into the previous trigger's attack.
    // Audio thread, wait-free.
    std::int64_t beforeOpening(std::int64_t onset, std::int64_t stop) const noexcept;
    // The first sample from the onset to m that reaches 2 % of the hold's peak.
    std::int64_t reachesShareOfPeak(std::int64_t m) const noexcept;
    bool armYoungAndStrong(std::int64_t m) const noexcept;
    void claimSlot(std::int64_t onset, float level) noexcept;
    // When the candidate of a hit at `onset` is due (at the detector's rate),
    // and the position its record then carries.
    std::int64_t slotDue(std::int64_t onset) const noexcept;
    std::int64_t candidatePosition(std::int64_t due, bool decimated) const noexcept;
    void emitCandidates(std::int64_t now, const float* ring, bool decimated) noexcept;
    [[gnu::always_inline]] inline void feedFrame(float a, std::int64_t positionAfter) noexcept;
    void appendFrame(std::int64_t positionAfter) noexcept;
    // A trigger's peak into the tracked hit level.
    void trackHit(float peak) noexcept;
    // The open trigger's peak window has closed: its peak teaches the level
    // (see teachWithin).
    void teach() noexcept;
    // The tracked floor for the block about to run, n samples long.
    void refreshFloor(std::int32_t n) noexcept;
    // The floors from the tracked level as it stands.
    void placeFloor() noexcept;
    // One trigger's brightness into the lane's own.
    void learnBrightness(double brightDb) noexcept;
    // The input's largest over the 10 ms before the trigger's onset, to 1 ms
    // before it (at least 1e-9); `oldest`: the oldest sample the history holds.
    float before(std::int64_t oldest) const noexcept;
    // Whether the trigger ending at m is a hit, by its level and shape.
    bool judgeHit(std::int64_t m) noexcept;
    // How far under the learnt floor a trigger of the lane's brightness is
    // still a hit (see shapeRescue), dB.
    float rescue() const noexcept;
    // The peak the level tests ask of a trigger.
    float levelNeeded() const noexcept;
    // The peak the trigger whose hold ended at holdEnd waits for, up to its
    // judge window's end, before it is judged: `need`, what the level tests
    // ask, or the level a crash's dark opening must reach (see openingNear).
    // Audio thread, wait-free.
    float peakAwaited(std::int64_t holdEnd, float need) noexcept;
    // Whether the pending trigger's peak reached what it waits for, raising
    // that first where peakAwaited asks more. Audio thread, wait-free.
    bool pendingReached() noexcept;
    // Whether a stroke the novelty found may start a hold at m (see noveltyRise).
    bool novelStroke(std::int64_t m) const noexcept;
    // Whether the stroke an onset function's peak places at `onset` may start
    // a hold at m (see pickThreshold). Audio thread, wait-free.
    bool pickedStroke(std::int64_t m, std::int64_t onset) const noexcept;
    // The root-mean-square frequency of the trigger ending at m, from its onset.
    double holdFrequency(std::int64_t m) noexcept;
    // Whether the trigger whose hold ended at m may wait for its peak as a
    // soft stroke swelling out of silence (see swellLowestHz). Audio thread,
    // wait-free.
    bool swellsAsOwn(std::int64_t m) noexcept;
    // Whether the trigger ending at m is a hit by its shape and the learnt floor;
    // with darkHits, one darker than shapeLowestHz asks is judged by its level
    // and rise alone (and teaches no brightness); with quietOwn, one under the
    // fixed floor before the level is learnt is judged all the same (quietOver).
    bool judgeShape(std::int64_t m, bool darkHits = false, bool quietOwn = false) noexcept;
    // An accepted hit's level into hitDynamics.
    void noteDynamics(float level) noexcept;
    // At m, the body of the last hit over the floor into the lane's, or the
    // soft stroke waiting for its body judged (see ownBelow).
    void judgeOwnDrum(std::int64_t m) noexcept;
    // Whether the soft stroke waiting at ownAt_ rises ownQuietRise dB over the
    // ownQuietMs before its onset (see ownQuietRise), judged at m.
    bool risesOutOfQuiet(std::int64_t m) const noexcept;
    // An accepted hit until its level is reported.
    struct Opening {
        bool active = false;
        std::int64_t onset = 0, holdStart = 0, until = 0;  // until: the window's end
        float holdPeak = 0.0f, earlyPeak = 0.0f, weighted = 0.0f, level = 0.0f;
    };
    // The input's peak from the hit's onset to `end` (see levelWindow).
    float opening(const Opening& o, std::int64_t end) const noexcept;
    // The hit's event and candidate slot, its opening measured to `end`, reported at m.
    void report(const Opening& o, std::int64_t m, std::int64_t end) noexcept;
    // Reports the waiting hit at m when its window has ended.
    void reportWaiting(std::int64_t m) noexcept;
    // The trigger whose hold ended at holdEnd_ is a hit: its event, slot and
    // peak tracking, reported at m.
    void accept(std::int64_t m) noexcept;
    // The hold level's fall from the lane's ring (see ringFollow). Audio thread, wait-free.
    void followRing() noexcept;
    // The pending trigger judged at m with the peak it reached.
    void judgePending(std::int64_t m) noexcept;

    DetectorBConfig config_{};
    float floor_ = 0.187928f;  // the threshold less the gain: what the input's levels are tested against
    // The configured threshold a user's line is weighed against (see lineGain):
    // a copy that never takes the lane's settings detects as the lane.
    float baseThreshold_ = 0.187928f;
    float lineGain_ = 1.0f;
    float hitFloor_ = 0.0f;    // the learnt floor a trigger's peak must reach
    double hitLevelDb_ = 0.0;  // the tracked level of the lane's hits
    std::int32_t hitsTracked_ = 0;
    std::int32_t untaught_ = 0;  // triggers heard that taught no level (see teachWithin)
    bool levelLearnt_ = false;  // see floorMinimum
    bool levelConfirmed_ = false;  // see unconfirmedBelow
    OwnDrumRise ownRise_;  // see ownRise
    HeardSoFar heard_;     // see quietOver
    bool heardReset_ = true;  // heard_ listens afresh from the next block
    OwnDrumRing ownRing_;  // see ringDarker
    RingDecay ringDecay_;  // see ringFollow
    DrumOpening opening_;  // see openingLeastMs
    // The open trigger's floor where its walk back reached silence (see
    // openingLeastMs); negative when a floor stopped it.
    float clearFloor_ = -1.0f;
    double holdFall_ = 1.0;  // the hold level's factor per sample
    OwnDrumBody ownBody_;  // see ownBelow
    // The last hit over the floor, its body measured at bodyAt_; the trigger
    // under the floor judged by its body at ownAt_ (kNoOnset: none).
    std::int64_t bodyOnset_ = kNoOnset, bodyAt_ = kNoOnset, ownOnset_ = kNoOnset, ownAt_ = kNoOnset;
    bool ownCandidate_ = false;  // the judged trigger may be a soft stroke of the lane's own drum
    double ownPeakDb_ = 0.0;     // the peak of the one waiting at ownAt_
    bool overFloor_ = false;     // the judged trigger reached the learnt floor
    bool risen_ = false;   // a trigger rose as ownRise asks; its peak confirms the level
    bool suspect_ = false;  // the last trigger judged came among several sources and did not rise (see ownRise)
    double brightDb_ = 0.0;  // the lane's own hits' brightness (see shapeMatch)
    bool brightKnown_ = false;
    std::int32_t brightCount_ = 0;
    std::array<double, 3> brightFirst_{};
    double levelBright_ = 0.0;  // the open trigger's brightness, learnt when its peak window closes
    bool levelBrightSet_ = false;
    bool relearn_ = false;  // the trigger judged lies far over the tracked level (see relearnOver)
    LevelBrightness quietBright_;  // see levelNear
    // The judged trigger's brightness and the lane's it was held against (see
    // levelNear); whether it matched the loud hits'.
    double triggerBrightDb_ = 0.0, referenceBrightDb_ = 0.0;
    bool matchedLoud_ = false;
    std::int64_t levelUntil_ = -1;  // where the open trigger's peak window ends, -1 none
    float levelPeak_ = 0.0f;
    bool levelHit_ = false;  // whether the open trigger was a hit (see teachWithin)
    std::array<float, 32> recentLevels_{};  // the last hits' levels (see hitDynamics)
    std::int32_t recentCount_ = 0, recentNext_ = 0;
    float dynamics_ = 0.0f;
    LevelPlacement placement_{};  // see placeLevels
    std::int32_t window_ = 0;
    Opening waiting_{};
    kv6::detect::Decimator decimator_;
    std::int64_t origin_ = 0;
    std::int64_t counter_ = 0;
    std::int64_t decimatedCounter_ = 0;
    std::vector<float> block_;  // the analysis block, reserved at preparation
    std::int32_t blockCount_ = 0;
    std::int64_t blockFirst_ = 0;
    float prevL_ = 0.0f, prevR_ = 0.0f, prevDL_ = 0.0f, prevDR_ = 0.0f;
    std::array<float, kBHistory> history_{};
    std::array<float, kBHistory> decimatedHistory_{};
    std::array<Section2, 2> zA_{}, zB_{};
    double envA_ = 0.0, slowA_ = 0.0, envB_ = 0.0, slowB_ = 0.0;
    // The high band's energy (see strokeRise) and its largest a frame at a time.
    double strokeFast_ = 0.0;
    float strokePrevious_ = 0.0f;
    std::array<float, 64> strokeFrames_{};
    bool struck_ = false;  // the open hold began at a stroke over the ring
    CymbalNovelty novelty_;
    PickedOnsets picked_;  // see pickThreshold
    std::int64_t pickGap_ = 0, pickSpan_ = 0;  // pickGapMs and pickSpanMs in samples
    float pickRiseGain_ = 1.0f;                 // pickRise as a gain
    std::int64_t lastHitOnset_ = kNoOnset;  // the onset of the last hit (see pickGapMs)
    std::int64_t novelUntil_ = kNoOnset;  // the last sample a found stroke may start a hold
    std::int64_t novelOnset_ = 0;  // where that stroke began
    float novelLevel_ = 0.0f;      // and its own level
    CymbalColour colour_;
    RingTail tail_;  // see darkRing
    double holdRatio_ = 0.0;  // the last trigger's first difference's energy over its own (holdFrequency)
    bool novel_ = false;  // the open hold began within a frame of a stroke the novelty found
    float recent_ = 0.0f;  // band A's recent level (see recentOver), a frame at a time
    std::int32_t recentGapFrames_ = 1, recentSpanFrames_ = 1;
    float ownQuiet_ = 0.0f;  // band A before a soft stroke's rise (see ownOver), a frame at a time
    std::int32_t ownGapFrames_ = 1, ownSpanFrames_ = 1;
    std::int64_t ownWait_ = 1, quietAt_ = kNoOnset;  // where a soft stroke's hold opens unless the trigger test opened one
    double strokeFastStep_ = 0.0;
    std::int32_t strokeGapFrames_ = 1, strokeSpanFrames_ = 1;
    std::array<float, kBFrames> frameA_{}, frameB_{};
    std::int64_t frameCount_ = 0;
    // Sliding maximum over completed frames of frameB: frame indices.
    std::array<std::int64_t, 512> deque_{};
    std::int32_t dqHead_ = 0, dqSize_ = 0;
    std::int64_t nextPush_ = 0;
    bool holding_ = false;
    std::int32_t holdCount_ = 0;
    std::int64_t holdStart_ = 0;
    std::int32_t rearmCount_ = 0, settleCount_ = 0;
    double holdLevel_ = 0.0, h_ = 0.0;
    bool ringing_ = false;  // a trigger's ring still follows its hold level
    // Where the ring last began raising the hold level and that level just
    // before, decayed as it (see swellBaseMs); kNoOnset: none open.
    std::int64_t riseAt_ = kNoOnset;
    double riseBase_ = 0.0;
    std::int64_t swellBase_ = 0;  // swellBaseMs in samples
    std::int64_t swellRise_ = 0, swellStart_ = 0;  // swellRiseMs and swellStartMs in samples
    bool swellHold_ = false;  // the open hold began within a swell (see swellBaseMs)
    bool armed_ = false, weak_ = false;
    std::int64_t armStart_ = std::numeric_limits<std::int64_t>::min() / 4;
    float armReference_ = 0.0f;
    std::int64_t onset_ = 0;
    float peak_ = 0.0f, earlyPeak_ = 0.0f;
    // A trigger waiting for its peak (see judgeWindow): its hold's end and
    // what the hold measured, kept for its event.
    bool pending_ = false;
    // The onsets of the last two triggers, hits or not (see againWithin).
    std::int64_t lastOnset_ = kNoOnset, previousOnset_ = kNoOnset;
    std::int64_t holdEnd_ = 0;
    std::int64_t pendingUntil_ = 0;  // the last sample the pending trigger waits to (see judgeWindow, swellWindow)
    std::int64_t lastHitEnd_ = kNoOnset;  // where the last hit was judged (see judgeHit)
    float holdPeak_ = 0.0f, holdLevelValue_ = 0.0f, holdWeighted_ = 0.0f, pendingNeed_ = 0.0f;
    double sumSq_ = 0.0;
    std::int64_t count_ = 0;
    std::array<Tracker, kBTrackers> trackers_{};
    std::array<Slot, kBSlots> slots_{};
    std::int32_t busySlots_ = 0;
    std::int64_t nextDue_ = std::numeric_limits<std::int64_t>::max();  // the earliest due of a busy slot
    // The maximum over the completed frames of the look-back range, the frame
    // being written and whether it lies in the range, valid until the count
    // reaches recheckAt_ (the range moves at most three times in 8 samples).
    std::int64_t recheckAt_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t cachedFrame_ = 0;
    float cachedMaximum_ = 0.0f;
    bool includeCurrent_ = false;
    std::int32_t activeTrackers_ = 0;
    // Frame summary accumulation.
    std::int64_t sequence_ = 0;
    std::int32_t frameFill_ = 0;
    float framePeak_ = 0.0f;
    std::array<float, 16> frameBins_{};
    double frameSum_ = 0.0;
    std::vector<DetectionRecord> candidates_;
    std::vector<TriggerEvent> triggers_;
    std::vector<PeakRecord> peaks_;
    std::vector<FrameSummary> frames_;
    std::vector<float> windows_;
    std::int32_t windowsUsed_ = 0;
    std::int32_t windowCapacity_ = 0;
    std::uint64_t nonFinite_ = 0;
    std::uint64_t droppedTriggers_ = 0;
    float lastLookBack_ = 0.0f;
};

}  // namespace kv6::detect
