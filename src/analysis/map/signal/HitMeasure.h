#pragma once
// One number per detected hit that chooses an articulation: the openness of a
// hi-hat hit in 0..1 (lane kind 2) or the pitch of a tom hit in Hz (kind 3).
// The whole-track pass, the render engine's lane pass, the kit loading and the
// hit editor all measure through `HitMeasure`, pointed at a `HitMeasureSetup`
// prepared for the rate of the samples they hand over.
//
// Hat openness comes from a two-stage tree ensemble over 70 or 123 envelope and
// spectral features when the kit classifier's model set supplies the trees, and
// from the decay rate of the hit alone otherwise.
#include <array>
#include <cstdint>

namespace kv6::map {

struct DecaySettings {
    double rate = 44100.0;
    std::uint8_t enabled = 1;
    std::int32_t frame = 110;       // frame length in samples (2.5 ms)
    std::int32_t peakFrames = 8;    // frames searched for the peak
    std::int32_t skipFrames = 16;   // frames skipped after the peak
    std::int32_t maxFrames = 108;
    std::int32_t tailFrames = 4;    // frames averaged at the end of the decay
    std::int32_t preWindow = 882;   // samples before the hit for the pre-hit level (20 ms)
    float threshold = 0.15f;        // decay scale
};

// The decay settings of a rate (44,100 when not positive) with a threshold.
// Any thread, wait-free.
DecaySettings decaySettingsFor(double rate, float threshold) noexcept;

struct HitMeasureSetup {
    double rate = 44100.0;
    std::int32_t frame = 110;         // 2.5 ms, at least 1
    std::int32_t preWindow = 882;     // 20 ms
    std::int32_t shortWindow = 2646;  // 60 ms
    std::int32_t longWindow = 11907;  // 270 ms
    std::uint8_t prepared = 0;
    DecaySettings decay{};
    std::array<double, 256> window{};     // Hann 0.5 - 0.5 cos(2 pi i / 255)
    std::array<double, 128> cosTable{};   // cos(-2 pi k / 256)
    std::array<double, 128> sinTable{};   // sin(-2 pi k / 256)
    std::array<double, 129> binHz{};      // k x rate / 256
    std::array<std::uint16_t, 256> bitReverse{};
    // The Hann window of the tom pitch's first stage for its usual length at this
    // rate (max(82 ms, 1024) samples), when that fits; length 0 otherwise.
    std::array<float, 4096> tomWindow{};
    std::uint32_t tomWindowLength = 0;
    // The refinement's Hann window 0.5 - 0.5 cos(2 pi i / (L - 1)) over
    // L = tomRefinementLength(tomWindowLength, rate) samples, when L is at least
    // 256 and fits; length 0 otherwise.
    std::array<double, 4096> tomRefineWindow{};
    std::uint32_t tomRefineLength = 0;
    // The tom pitch's Goertzel coefficients at this rate, 2 cos(2 pi f / rate) for its
    // 127 frequencies f = 68 + 2k Hz: the first stage's in float, the refinement's in double.
    std::array<float, 128> tomCoef{};
    std::array<double, 127> tomRefineCoef{};

    // Fills every table for the rate. A rate that is not a positive finite number is
    // taken as 44,100 (and reported with false). Any thread, wait-free.
    bool prepare(double rate) noexcept;
};

// A node of a decision tree as the model set lays it out.
struct TreeNode {
    double split = 0.0;
    double leafValue = 0.0;
    std::int16_t feature = 0;
    std::int16_t left = 0;
    std::int16_t right = 0;
    std::uint8_t isLeaf = 0;
    std::uint8_t missingLeft = 0;
};

// One tree: its node array (entries are 16 bytes apart).
struct TreeRef {
    const TreeNode* nodes = nullptr;
    std::int64_t nodeCount = 0;
};
static_assert(sizeof(TreeRef) == 16, "tree entries are 16 bytes apart");

inline constexpr int kTreeFeatureSlots = 126;

struct TreeModel {
    double bias1 = 0.0;
    const TreeRef* trees1 = nullptr;
    std::int32_t count1 = 0;
    double bias2 = 0.0;
    const TreeRef* trees2 = nullptr;
    std::int32_t count2 = 0;
    float threshold = 0.5f;
    const std::uint8_t* remap = nullptr;  // slot of each input feature in a 126-slot vector, or null

    // The openness in 0..1 of a feature vector: a logistic first stage, then below
    // the threshold 0.465 (p / threshold)^4, above it 0.465 + 0.535 x the second
    // stage. Missing features (NaN) follow each node's missing branch; a malformed
    // tree contributes nothing. Any thread, wait-free.
    float evaluate(const float* features, std::int32_t count) const noexcept;
};

// The user's threshold Y applied to a tree result p: p itself at Y = 0.15, else
// clamp(1 - 0.15 (1 - p) / Y, 0, 1). Any thread, wait-free.
float applyOpennessThreshold(float p, float threshold) noexcept;

// Openness from the decay rate of the hit alone; -1 when not measurable.
// Any thread, wait-free.
float decayOpenness(const DecaySettings& s, const float* samples, std::int64_t length, std::int64_t hit) noexcept;

// Six band energies, the total, the log centroid and the flatness of the 256
// samples centred at `centre`; false when the window does not fit.
// Any thread, wait-free.
bool bandFeatures(const HitMeasureSetup& setup, const float* samples, std::int64_t length, std::int64_t centre,
                  float* out9) noexcept;

// The fundamental of a tom hit, 68..320 Hz on a 2 Hz grid, or 0 when there is no
// clear pitch. n is the analysis length after a 12 ms skip; window, when given,
// holds the n-point Hann window the first stage uses (as HitMeasureSetup keeps
// it), else it is computed; refineWindow likewise the refinement's window over
// tomRefinementLength(n, rate) samples; coef and refineCoef, when given, the
// coefficients HitMeasureSetup keeps for this rate. Any thread, wait-free.
float tomPitch(const float* samples, std::int64_t length, std::int64_t hit, std::uint32_t n, double rate,
               const float* window = nullptr, const double* refineWindow = nullptr, const float* coef = nullptr,
               const double* refineCoef = nullptr) noexcept;

// The tom pitch's first-stage bank: kTomLanes Goertzel recurrences, each
// s0 = coef s1 - s2 + x, run over count input values from the state in s1
// (newest) and s2, which hold the state after the last value on return.
// Arrays of kTomLanes floats. Width 4 keeps to four lanes at a time even where
// the processor has eight (the results are the same bits); any other width
// takes the widest there is. Any thread, wait-free.
inline constexpr int kTomLanes = 128;
void tomGoertzelRun(const float* coef, const float* xw, std::uint32_t count, float* s1, float* s2,
                    int width = 0) noexcept;

// Points from .. from + count - 1 of the tom pitch's n-point first-stage Hann
// window, float(0.5 - 0.5 cos(2 pi i / (n - 1))), into out: the bits that
// expression gives, for a fraction of the cosines. n at least 2.
// Any thread, wait-free.
void tomWindowRun(std::uint32_t from, std::uint32_t count, std::uint32_t n, float* out) noexcept;

// The tom pitch's refinement bank: kTomNear recurrences a0 = c a1 - a2 + y w,
// one per coefficient, from a zero state over `length` samples y, windowed by
// window or, when null, the Hann window 0.5 - 0.5 cos(2 pi i / (length - 1));
// the state after the last sample in a1 (newest) and a2. The bits of each
// recurrence run alone. Arrays of kTomNear. Any thread, wait-free.
inline constexpr int kTomNear = 9;
void tomRefineRun(const double* c, const float* y, const double* window, std::int64_t length, double* a1,
                  double* a2) noexcept;

// The length of the tom pitch's refinement window (12 ms + n - 46 ms).
// Any thread, wait-free.
std::int64_t tomRefinementLength(std::uint32_t n, double rate) noexcept;

inline constexpr int kHatFeaturesShort = 70;
inline constexpr int kHatFeaturesLong = 123;

struct HitMeasure {
    double rate = 44100.0;
    DecaySettings decay{};
    const HitMeasureSetup* setup = nullptr;
    const TreeModel* trees = nullptr;  // two consecutive models (70 and 123 features), or null
    std::uint64_t treeRuns = 0;

    // For a rate and the user's threshold (clamped to 0.01..0.99), pointing at a
    // setup and optional trees. Any thread, wait-free.
    void configure(double measureRate, float threshold, const HitMeasureSetup* useSetup,
                   const TreeModel* useTrees) noexcept;

    // Kind 2: hat openness; kind 3: tom pitch in Hz; -1 when the hit cannot be
    // measured (too little audio, a negative hit, any other kind). samples[hit] is
    // the hit's first sample; length counts the samples available.
    // Any thread, wait-free.
    float measure(int kind, const float* samples, std::int64_t length, std::int64_t hit) noexcept;

    // The hat features of the tree path (70 or 123 written); 0 when the hit cannot be
    // measured. Any thread, wait-free.
    int hatFeatures(const float* samples, std::int64_t length, std::int64_t hit, float* out123) const noexcept;
};

}  // namespace kv6::map
