#pragma once
// A lane render state's detector outside the block pass: the preset table, the
// configuration the reset copies from the lane's LaneConfig, the values derived
// from it, and the two history rings. Two detector kinds exist: the classic
// detector (kind 0, the shared DetectorFrontEnd with the classic constants) and
// the preset-based detector (kind 1, band filters and envelope followers tuned
// per drum). The block pass that runs them belongs to the six-lane pass.
#include "analysis/detect/DetectorFrontEnd.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::render {

struct LaneConfig;

inline constexpr int kDetectorPresetCount = 7;
inline constexpr int kDetectorPresetColumns = 15;
inline constexpr int kGeneralPreset = 6;
inline constexpr std::uint64_t kHistoryMarkerStart = 0xFFFFFF0000000000ull;

// Rows 0..5 tuned for kick, snare, hat, toms, ride and crash; row 6 general.
// Columns (1-based in the comments of the reset): 1 high-pass Hz, 2 low-pass Hz,
// 3/4 a second band's high- and low-pass (0: none), 7 time A ms, 8 time B ms,
// 9 minimum retrigger ms, 10 time D ms, 11 decay E ms, 12 ratio F, 13 decay G ms;
// onset detector B reads its band edges from 1-4, its rise factor from 6 and
// its peak and early-peak weights from 14 and 15.
inline constexpr std::array<std::array<float, kDetectorPresetColumns>, kDetectorPresetCount> kDetectorPresets{{
    {35, 240, 1000, 6000, 9, 2, 1, 8, 25, 10, 60, 0, 1, 1, 0},
    {120, 9000, 0, 0, 9, 1.25f, 0.5f, 3, 2.5f, 2, 30, 0.4f, 150, 1, 0},
    {1500, 14000, 0, 0, 9, 1.25f, 0.5f, 1.5f, 2, 2, 30, 0.15f, 200, 0.9702f, 0.3598f},
    {50, 500, 1000, 6000, 9, 2, 1, 8, 25, 10, 60, 0, 1, 1, 0},
    {1500, 14000, 0, 0, 9, 1.25f, 0.5f, 4, 2, 3, 60, 0.4f, 400, 0.9702f, 0.3598f},
    {1500, 14000, 0, 0, 9, 1.25f, 0.5f, 4, 2, 3, 60, 0.4f, 400, 0.9702f, 0.3598f},
    {30, 12000, 0, 0, 9, 1.25f, 0.5f, 3, 2.5f, 4, 30, 0.2f, 120, 1, 0},
}};

// A preset index outside 0..6 reads the general row. Any thread, wait-free.
const std::array<float, kDetectorPresetColumns>& detectorPresetRow(std::int64_t preset) noexcept;

// The front end's configuration as the reset writes it; -1 in an optional
// value means "from the preset".
struct FrontEndConfig {
    float rate = 44100.0f;
    std::int32_t maxBlock = 0;
    std::int32_t preset = kGeneralPreset;
    float threshold = 0.187928f;
    float retriggerMs = -1.0f;
    std::uint32_t slowFollower = 0;  // 1: the 30/600 ms slow pair
    float gainDb = -1.0f;
    float decayEMs = -1.0f;
    float ratioF = -1.0f;
    float decayGMs = -1.0f;
    float timeDMs = -1.0f;
    float timeBMs = -1.0f;
    std::uint16_t highRateMode = 0;
    std::uint8_t decimate = 0;  // allow 2, 4 or 8 above 50 kHz
    std::int32_t kind = -1;     // -1 none, 0 classic, 1 preset-based
};

struct SecondOrderSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool operator==(const SecondOrderSection&) const = default;
};

// A second-order section (Q given) designed in double precision at rate, the
// frequency limited to 0.45 x rate. Any thread, wait-free.
SecondOrderSection designHighPass(double rate, double frequency, double q) noexcept;
SecondOrderSection designLowPass(double rate, double frequency, double q) noexcept;

// The preset-based detector's derived values and its own state.
struct PresetDetector {
    std::array<SecondOrderSection, 4> bands{};  // high-pass, low-pass, second band's pair
    std::uint8_t secondBand = 0;
    std::array<double, 4> followers{};  // fast pair, slow pair: 1 - exp(-1 / (t x rate))
    double gain = 1.0;
    std::int32_t timeA = 0;
    std::int32_t timeB = 0;
    std::int32_t length15ms = 0;
    std::int32_t length10ms = 0;
    std::int32_t length6ms = 0;
    std::int32_t lengthHalfMs = 0;
    std::int32_t retriggerLength = 0;
    double decayEMs = 0.0;
    double decayE = 0.0;
    double ratioF = 0.0;
    double decayG = 0.0;
    std::int32_t timeD = 0;
    std::int32_t windowLength = 0;
    std::int32_t stepCount = 4;
    std::int32_t factor = 1;
    std::int64_t decimatedLength = 0;
    std::vector<std::int64_t> entryPositions;  // n / 64 + 2 entries
    std::vector<float> entryLevels;            // n / 64 + 10 entries
    std::vector<float> entryBuffers;           // 2304 samples per entry
    std::vector<float> decimatedBuffer;        // 4096 samples while decimating
    kv6::detect::Decimator decimator;
    // Running state the history clear zeroes.
    std::array<double, 4> followerStates{};
    std::array<double, 8> filterStates{};
    std::array<float, 258> historyA{};
    std::array<float, 258> historyB{};
    std::array<std::int64_t, 12> slotRecords{};
    std::array<std::int64_t, 4> counters{};
    std::array<std::uint8_t, 64> workArea{};
};

// The classic detector's constants and working values.
struct ClassicDetector {
    float rate = 44100.0f;
    float threshold = 0.187928f;
    std::array<float, 2> thresholds{23.0f, 0.5f};
    SecondOrderSection lowPass{};
    double peak = -std::numeric_limits<double>::infinity();
    std::array<float, 2> pair{0.187928f, 44100.0f};
    std::array<std::int32_t, 4> lengths{1014, 1014, 5512, 882};
    std::array<std::int64_t, 2> markers{-1, -1};
    std::uint32_t followerMode = 0;
    // What the settings' overrides set: floor, retrigger ms, detail.
    float storedFloor = 0.187928f;
    float storedRetriggerMs = 23.0f;
    float storedDetail = 0.5f;
    float workingFloor = 0.187928f;
    float workingDetail = 0.5f;
    std::array<std::int32_t, 2> retriggerLength{1014, 1014};
    kv6::detect::DetectorFrontEnd frontEnd;
};

// One power-of-two history ring.
struct HistoryRing {
    std::vector<float> data;
    std::uint64_t mask = 0;
    std::int64_t read = 0;
    std::int64_t length = 0;
    std::int64_t window = 0;
    std::int64_t decimatedLength = 0;
};

struct LaneDetector {
    FrontEndConfig config{};
    PresetDetector preset{};
    ClassicDetector classic{};
    std::array<HistoryRing, 2> history{};
    std::int64_t historyCapacity = 0;
    std::int64_t activeLength = 0;
    std::uint64_t historyMarker = kHistoryMarkerStart;
    std::uint8_t ready = 0;
    std::array<std::uint8_t, 9> stateBytes{};
    std::array<std::uint8_t, 6> slotBytes{};
    std::uint8_t lastByte = 0;
    // The preset-based detector's working values set by the lane settings.
    float workingThreshold = 0.187928f;
    float storedRetriggerMs = -1.0f;
    std::uint8_t levelMatch = 0;
    // 1 while the user's "det.floor" replaces the floor; 0 lets the detector
    // follow the lane's own hits.
    std::uint8_t floorGiven = 0;
};

// Sizes both rings: capacity the smallest power of two above length (at least
// 2), zero-filled, read 0, used window min(length, window); negative values
// count as 0. Any thread, allocates.
void resizeHistory(LaneDetector& detector, std::int64_t length, std::int64_t window);

// Zeroes the preset detector's running state and both rings and sets their
// lengths for the maximum block. Audio thread, wait-free.
void clearHistory(LaneDetector& detector) noexcept;

// Clears the running state of a detector of kind `kind` and keeps its
// configuration, derived values and buffers: kind 0 the classic front end with
// its running peak and markers, kind 1 the preset-based detector's followers,
// filters, slots and history rings. Any other kind: nothing.
// Audio thread, wait-free.
void clearDetectorState(LaneDetector& detector, std::int32_t kind) noexcept;

// The rate every derived value uses: 44,100 Hz for a rate that is not a
// positive finite number. Any thread, wait-free.
float usableDetectorRate(float rate) noexcept;

// The decimation factor of a rate when decimating is allowed: 1 up to 50 kHz,
// 2 up to 100 kHz, 4 up to 200 kHz, 8 above. Any thread, wait-free.
std::int32_t detectorDecimation(float rate, bool decimate) noexcept;

// ms x rate / 1000, rounded half away from zero, 0 for a negative or NaN time.
// Any thread, wait-free.
std::int32_t msToSamples(double ms, double rate) noexcept;

// How long the preset-based detector of a lane with this configuration holds
// a trigger before it emits it (its time D), in frames at `rate`: the part of
// a live hit's delay that no onset can shorten. Any thread, wait-free.
std::int32_t triggerHoldLength(const LaneConfig& config, double rate) noexcept;

// Switches the detector to the preset-based kind (kindFlag non-zero) from the
// lane configuration, or back to the classic kind (kindFlag 0, only from kind
// 1). Returns 1 when it rebuilt the classic detector, else the previous kind.
// Preparation thread or a thread owning the lane; allocates.
std::int32_t resetDetector(LaneDetector& detector, const LaneConfig& config, std::int32_t kindFlag);

}  // namespace kv6::render
