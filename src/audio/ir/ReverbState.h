#pragma once
// Impulse responses and morph banks: the processor's reverb slots (the IR choice
// of every lane and the factory IR list) and the IR inputs of one convolution
// instance, which the IR loaders fill and the IR preparation hands to the
// convolution engine.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/FloatRegion.h"

namespace kv6::render {
struct ConvolutionReverb;
}

namespace kv6::reverb {

inline constexpr int kLaneCount = 6;
inline constexpr int kIrListSize = 8;

// Selection ids of a lane's IR choice.
inline constexpr int kIrDefault = -1;   // no explicit choice: the lane's default factory IR
inline constexpr int kIrUserFile = -2;  // the lane's user IR file

// Both channels of an IR at the rate it was resampled to.
struct ResampledIr {
    std::vector<float> left;
    std::vector<float> right;
};

// A reverb morph bank: IR items at the rate they were prepared for.
struct MorphBank {
    double preparedRate = 0.0;
    std::vector<std::shared_ptr<const ResampledIr>> items;
};

// The IR inputs of one convolution instance (a lane reverb or a synth morph),
// held by the instance. Written off the audio thread only, under the
// instance's IR lock; the audio thread reads the convolver's slots, never
// these buffers.
struct LaneIrInputs {
    std::vector<std::shared_ptr<const ResampledIr>> irList;  // up to kIrListSize entries
    std::int32_t selection = 0;
    std::uint8_t irEnabled = 1;
    float lengthFraction = 1.0f;  // "verb.size" / 100
    float irGain = 1.0f;
    double rate = 44100.0;
    std::int32_t maxIrLength = 0;  // samples the staging buffers take

    core::ReservedFloats left;
    core::ReservedFloats right;
    std::int32_t length = 0;  // samples staged (the longer channel, capped)
    std::int32_t leftLength = 0;
    std::int32_t rightLength = 0;

    std::uint8_t failed = 0;
    std::uint8_t failureNotice = 0;  // raised with failed; cleared by whoever reported it
    std::atomic<int> failureCount {0};
    std::int32_t preparedSlot = -1;  // the slot the last successful preparation wrote
    std::atomic<std::uint32_t> irChanges {0};

    std::shared_ptr<const ResampledIr> staged;  // the entry last copied in
    std::shared_ptr<const MorphBank> morphBank;

    // Reserves staging for maxLength samples per channel (nothing committed yet)
    // and forgets what was staged.
    void reserve(std::int32_t maxLength, double sampleRate);
};

struct IrLibraryEntry {
    int index = 0;  // position in the list
    std::string name;
    std::string path;
};

struct LaneReverbSlot {
    int irIndex = kIrDefault;
    std::string irName;
    std::string irPath;  // UTF-8, for kIrUserFile
    std::shared_ptr<const ResampledIr> ir;
    std::shared_ptr<const MorphBank> morphBank;
    std::array<std::string, 2> morphTexts;
    std::string morphBankPath;
};

// The processor's IR state.
struct ReverbSlots {
    std::array<LaneReverbSlot, kLaneCount> lanes;
    float irSampleRate = 44100.0f;
    std::uint8_t prepared = 0;
    // The lane reverb of each lane engine; null until the engines exist.
    std::array<render::ConvolutionReverb*, kLaneCount> laneReverbs {};
    std::vector<IrLibraryEntry> library;
    bool libraryScanned = false;
    std::atomic<int> failureCount {0};
};

// ---- IR files ----------------------------------------------------------------

struct IrWav {
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> left;
    std::vector<float> right;  // empty for a mono file
};

struct IrWavResult {
    bool ok = false;
    std::string message;  // why the file was refused
    IrWav wav;
};

// Reads a RIFF/WAVE impulse response: mono or stereo, 16-, 24- or 32-bit PCM or
// 32-bit float (plain or extensible format).
IrWavResult readIrWav(const std::string& path);

// Both channels resampled from one rate to another (64 taps). A missing right
// channel (null or 0 samples) repeats the left one.
void resampleIrPair(ResampledIr& out, const float* left, std::size_t leftCount, const float* right,
                    std::size_t rightCount, int fromRate, int toRate);

// Scales both channels by one factor so that the louder channel holds unit energy
// (its squares add up to 1): a reverb then returns about the level it is fed, whatever
// the file's own loudness and length. A silent IR is left as it is. Any thread.
void normaliseIrEnergy(ResampledIr& ir) noexcept;

// Reads the file, resamples it to the IR rate, normalises it and installs it as the lane's IR,
// staging it in the lane engine's inputs when they exist. Returns "" on success,
// else the reason, and then changes nothing.
std::string loadIrFile(ReverbSlots& slots, int lane, const std::string& path);

// Loads the lane's IR again from its choice (user file, factory entry or the
// lane's default) at the current IR rate. Returns "" or the reason it could not;
// a failed reload keeps the lane's previous IR.
std::string setupLaneReverb(ReverbSlots& slots, int lane);

// ---- Factory IR list -----------------------------------------------------------

struct IrLibrary {
    // Fills the factory IR list once; later calls return at once. An empty list
    // means no factory IR folder was found.
    static void scan(ReverbSlots& slots);

    // Lists the WAV files of one folder, sorted by name (what scan does once it
    // found the folder).
    static void scanFolder(ReverbSlots& slots, const std::string& folder);

    // The installed "IR Files" folder, else a "Media/IR Files" folder found by
    // walking up at most 12 folders from the executable, then from the working
    // folder; empty when none exists.
    static std::string factoryFolder();

    // "Drum Room", "Snare Plate", "Drum Ambience", "Drum Room", "Ambient Hall",
    // "Alive Hall" for lanes 0..5; empty outside.
    static std::string defaultName(int lane);

    // Position of the lane's default entry (its default name, else the first
    // entry); -1 when the list is empty.
    static int defaultIndex(const ReverbSlots& slots, int lane);
};

// A "<name>/<child>" folder found by walking up from start (at most 12 steps);
// empty when none.
std::string findMediaFolder(const std::string& start, const std::string& child);

// ---- Lane IR inputs --------------------------------------------------------------

// Stages an IR in a convolution instance's inputs: length = min(maxIrLength, the
// longer channel), the shorter channel padded with zeros, then prepares it
// (prepareLaneIr). Null stages nothing (length 0). When the buffers cannot be
// committed the length becomes 0, failed and failureNotice are raised and
// failureCount is incremented. True when the IR was staged and prepared.
// Any thread; locks (the instance's IR lock), allocates. Never the audio thread.
bool stageLaneIr(render::ConvolutionReverb& reverb, std::shared_ptr<const ResampledIr> ir);

// When the instance's IR is enabled, stages the selected entry of its IR list
// (none when the selection is outside it) unless that entry is already staged
// and force is not set. Any thread; locks (the instance's IR lock), allocates.
// Never the audio thread.
void selectLaneIr(render::ConvolutionReverb& reverb, bool force);

// What the IR preparation keeps of a staged IR.
struct IrShape {
    std::int32_t usableLength = 0;  // samples per channel
    std::int32_t percent = 100;     // the length percentage used
    bool shortened = false;
    bool fadeTail = false;          // shortened and longer than 256 samples
};

inline constexpr std::int32_t kIrFadeSamples = 256;
inline constexpr double kIrMinimumSeconds = 0.25;

// The shorter staged channel times the whole-percent length fraction; when that
// keeps less than 0.25 s, the percentage that keeps 0.25 s (rounded down, at most 100).
IrShape planIrShape(std::int32_t leftLength, std::int32_t rightLength, float lengthFraction, double rate);

// Copies n samples times the gain, fading the last 256 linearly (256/256 down to
// 1/256) when shape.fadeTail.
void shapeIrChannel(float* out, const float* in, std::int32_t n, float gain, const IrShape& shape);

// Hands the staged IR to the convolution engine: the usable length (planIrShape
// of the staged channels, limited to maxIrLength) times the IR gain, the tail
// fade, into the lowest spare slot, which is then requested. Returns the slot,
// or -1 when the IR has non-finite samples or memory cannot be committed:
// failed, failureNotice and failureCount are raised and the engine keeps the
// IR it has. Any thread; locks (the instance's IR lock, so preparations of one
// instance never overlap), allocates. Never the audio thread.
int prepareLaneIr(render::ConvolutionReverb& reverb);

// ---- Morph banks -------------------------------------------------------------------

inline constexpr char kBlobSignature[8] = {'K', 'V', '6', 'B', '\r', '\n', '\x1A', '\n'};

// Loads a ".morph" bank into the lane (an empty path clears it): the bank is read
// into an object of its own and replaces the lane's only when it loaded, and then the
// lane reverb (when it exists) takes its impulse again. On failure the lane keeps the
// bank and texts it had and the text says why; "" on success. Off the audio thread;
// allocates, reads the file, locks the lane reverb's IR lock when the bank changes.
std::string loadMorphBank(ReverbSlots& slots, int lane, const std::string& path);

// The same for a state that replaces the lane's (a preparation, a restore, a mode switch):
// the lane's bank goes first, so a bank that cannot be loaded leaves none rather than the
// one the lane had before. Same thread and costs as loadMorphBank.
std::string replaceMorphBank(ReverbSlots& slots, int lane, const std::string& path);

}  // namespace kv6::reverb
