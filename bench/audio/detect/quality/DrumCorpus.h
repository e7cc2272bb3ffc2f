#pragma once
// A multitrack drum corpus rendered from the sample kits of Debian's
// hydrogen-drumkits package: per track a drum pattern (kick, snare with ghost
// notes, flams and rimshots, closed, open and pedal hats, toms in fills, ride
// with bell strokes, crashes and cymbal swells), the six close-mic stems with
// every other drum bleeding into each (-40 to -20 dB, 1 to 10 ms late, full-band
// or low-passed), each mic at its own level (peaks -30 to -1 dBFS), and
// the truth: every hit of each lane with its onset and velocity.
//
// The samples are read from the installed package at run time; nothing of
// them is kept anywhere else.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::quality {

inline constexpr int kLanes = 6;
inline const std::array<const char*, kLanes> kLaneNames{"kick", "snare", "hat", "toms", "ride", "crash"};

// Where Debian installs the kits.
inline constexpr const char* kDrumkitRoot = "/usr/share/hydrogen/data/drumkits";

// What a hit is, for the scores that look at kinds of hits.
enum HitFlag : std::uint32_t {
    kGhost = 1u << 0,     // a snare ghost note (velocity 0.08 to 0.25)
    kFlamGrace = 1u << 1, // the soft note just before a flam's main note
    kRimshot = 1u << 2,   // a back beat on the kit's second snare instrument (a rimshot only where the kit has one)
    kOpenHat = 1u << 3,
    kPedalHat = 1u << 4,
    kBell = 1u << 5,
    kSwell = 1u << 6,     // a stroke of a cymbal swell (soft, rising, 50-70 ms apart)
    kFill = 1u << 7,
};

// One velocity layer of an instrument: mono samples at the kit's rate.
struct Layer {
    float min = 0.0f, max = 1.0f, gain = 1.0f;
    std::vector<float> samples;
    std::int32_t onset = 0;  // first sample reaching 2 % of the layer's peak
    float peak = 0.0f;
};

struct Instrument {
    std::string name;
    int lane = 0;
    std::vector<Layer> layers;  // by ascending velocity range
};

// A kit for the corpus: its folder, its rate and per lane the instruments
// (the first one is the lane's main instrument, the one its kit is built from).
struct KitSpec {
    std::string label;   // "A", "B"
    std::string folder;  // below kDrumkitRoot
    std::array<std::vector<std::string>, kLanes> instruments;
};

// The two kits of the corpus: ForzeeStereo at 48 kHz and The Black Pearl at 44.1 kHz.
std::vector<KitSpec> corpusKits();

// The kits every tuning is made on (the reference's settings, the threshold
// lines, any value chosen for the detector): Millo_MultiLayered2 and
// ColomboAcousticDrumkit, both 44.1 kHz. The two kits above only score.
std::vector<KitSpec> tuningKits();

// Two more open kits of the package (BJA_Pacific, Millo_MultiLayered3), only
// to see whether a change chosen on the tuning kits holds beyond them.
std::vector<KitSpec> checkKits();

struct LoadedKit {
    std::string label;
    std::string folder;
    std::uint32_t rate = 0;
    std::array<std::vector<Instrument>, kLanes> lanes;
    std::string error;  // empty when every instrument was found and read
};

// Reads a kit's drumkit.xml and the samples of the instruments its entry lists
// (stereo mixed to mono). Any thread; allocates.
LoadedKit loadKit(const KitSpec& spec);

// Every tom sample of the kit opened slowly, as a tom whose first half wave
// builds before its head speaks: from its onset (2 % of its peak) a rise
// evenly in dB to 10 % of its peak over `ms`, then its own attack; its
// onset stays. The tuning kits' toms cross that span within 0.1 ms (a few
// of O1's soft layers step there at once); a kit whose toms take 0.5 to 1 ms
// shows where its onsets are placed under the tom mics' bleed. The lane
// kit built from it opens as slowly. Any thread; allocates.
void slowTomOpenings(LoadedKit& kit, float ms);

// Whether the package's kits are installed.
bool corpusInstalled();

struct TruthHit {
    std::int64_t onset = 0;  // frame of the hit's onset in the track
    float velocity = 0.0f;
    int instrument = 0;      // within the lane
    std::uint32_t flags = 0;
};

struct Track {
    std::uint32_t seed = 0;
    double tempo = 0.0;
    std::uint32_t rate = 0;
    std::array<std::vector<float>, kLanes> mics;        // close mics with bleed
    std::array<std::vector<TruthHit>, kLanes> truth;    // sorted by onset
    std::array<std::array<float, kLanes>, kLanes> bleedDb{};    // [mic][source]
    std::array<std::array<float, kLanes>, kLanes> bleedMs{};
    std::array<float, kLanes> bleedCutoffHz{};  // 0: full-band bleed
    std::array<float, kLanes> peakDb{};         // each mic's peak after its level
};

// How a track's mics are levelled and coloured.
struct RenderOptions {
    bool varyLevels = true;     // each mic's peak drawn from [peakLoDb, peakHiDb]
    float peakLoDb = -30.0f, peakHiDb = -1.0f;
    float offsetDb = 0.0f;      // every mic moved by this after the draw
    float bleedLouderDb = 0.0f; // every mic's bleed moved by this after its draw
    bool colourBleed = true;    // about half the mics hear their bleed low-passed
    // Above 0: the ride and crash sound through a low-pass at this frequency
    // (24 dB an octave), as dark cymbals do.
    float darkCymbalsHz = 0.0f;
    // With darkCymbalsHz: each low-passed cymbal keeps its loudness (the same
    // root-mean-square as before the low-pass) beside the other drums' bleed,
    // as a cymbal that is dark of its own does; false, it loses what the
    // low-pass took.
    bool darkKeepsLevel = false;
    // Above 0: an open hat's ring fades out over this many ms from the hat's
    // next stroke, as a hat that closes for that stroke chokes it (a kit's
    // mute group). 0: it rings on under the strokes that follow.
    float hatChokeMs = 0.0f;
    // Above 0: every tom's own ring lasts longer, as toms with loosely tuned
    // heads ring: from 30 ms after its onset the sample falls this many dB a
    // second slower, and swells again to 1.6x and fades to 0.4x as two of
    // its partials a few hertz apart would.
    float ringingTomsDbPerSecond = 0.0f;
    // Above 0: every ride stroke blooms, as a large, dark ride does: its
    // stick sounds 16 dB under the stroke and the stroke swells to its full
    // level over this many ms, its loudest that late.
    float bloomCymbalsMs = 0.0f;
};

// A track of `seconds` from the kit with a pattern drawn from `seed`.
// Any thread; allocates.
Track renderTrack(const LoadedKit& kit, std::uint32_t seed, double seconds, const RenderOptions& options = {});

}  // namespace kv6::quality
