#pragma once
// The sizes, seeds, records and peer look-ups of a lane's render states: the
// lane's own state and one per stack entry. The render state itself is
// `LaneEngine::RenderState` (audio/engine/LaneEngine.h); what it derives from a
// rate and block size, how an entry state gets a random stream of its own and
// how the states of one lane consult each other for the same hit are here.
#include "analysis/detect/DetectorFrontEnd.h"
#include "audio/detect/Al6.h"
#include "audio/engine/EngineDerived.h"
#include "audio/voices/FftCorrelator.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv6::render {
struct RenderWorkerContext;
}

namespace kv6::voices {

inline constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ull;
inline constexpr std::uint64_t kDefaultRandomState = 0xb0a3e85a992afe5bull;  // PCG32 seeded with state 1, stream 0
inline constexpr std::int32_t kAnalysisWindow = 2304;

struct RenderLengths {
    std::int32_t len20ms = 882;
    std::int32_t len5ms = 221;
    std::int32_t len07ms = 31;
};

// The derived lengths at rate r: int(0.02 r), max(8, int(0.005 r + 0.5)),
// max(8, int(0.0007 r + 0.5)). Any thread, wait-free.
RenderLengths renderLengths(float rate) noexcept;

// 2304, or with decimation above 50 kHz 4608 / 9216 / 18432 by the factor that
// brings the rate to 50 kHz or below. Any thread, wait-free.
std::int32_t analysisWindowLength(float rate, bool decimate) noexcept;

// A correlation voice's windows and FFT size.
struct CorrelationSize {
    std::int32_t longWindow = 0;
    std::int32_t shortWindow = 0;
    std::int32_t quarter = 0;
    std::int32_t u = 0;
    std::int32_t v = 0;
    std::int32_t fftSize = 0;  // 4 u v: a power of two times 1, 3 or 5
};
// Any thread, wait-free.
CorrelationSize correlationSize(float rate, float longSeconds, float shortSeconds) noexcept;

// The smoothing coefficient 1 / d, d = int(0.02 rate) when at least 2, else 1.
// Any thread, wait-free.
float smoothingCoefficient(float rate) noexcept;

struct RandomStream3 {
    std::uint8_t kind = 0;  // 0 PCG32, 1 MINSTD two draws per output, 2 MINSTD one
    std::uint64_t state = kDefaultRandomState;
    std::uint64_t increment = 1;
};

// Stack entry e's stream from the lane seed: kind 0, increment 2e + 203, state
// (seed + inc) x multiplier + inc. Any thread, wait-free.
RandomStream3 entryRandomStream(std::uint64_t laneSeed, int entry) noexcept;

// Skips `outputs` outputs of the generator: kind 1 two minimal-standard steps
// each, kind 2 one, any other kind one linear step; in time logarithmic in the
// count (a jump, the same state as the steps one by one). Any thread, wait-free.
void advanceRandom(RandomStream3& random, std::int64_t outputs) noexcept;

// The render states' fixed low-pass is the engine's `analysisLowPass`.

// Seconds per tick of the monotonic clock (1 ns ticks); reads the clock once.
// Any thread, wait-free.
void machTimebaseRatio(long double& out) noexcept;

// What a render state shows its peers of the same lane.
struct PickRecord {
    std::int64_t hitKeyA = -1;
    std::int64_t hitKeyB = -1;
    std::int32_t pick = 0;
};
struct PeerState {
    const Instrument* instrument = nullptr;  // bound instrument, null when unbound
    std::uint32_t kitIdentity = 0;
    std::uint8_t toggleBit = 0;
    std::uint8_t toggleValid = 0;
    std::array<PickRecord, 8> history{};  // newest at historyHead - 1
    std::uint32_t historyHead = 0;
};
struct PeerHit {
    std::int64_t keyA = -1;
    std::int64_t keyB = -1;
    std::int32_t pick = 0;
};

// The toggle bit of the lane's own state, else of the first bound entry state,
// that plays the same kit as `asking`. Audio thread, wait-free.
bool peerToggleBit(const PeerState& own, std::span<const PeerState* const> entries, const PeerState& asking,
                   std::uint8_t& bit) noexcept;

// Which sample another state of the lane picked for the hit, and its place
// (from 1) in the asking state's row a, band b; position 0 when not there.
// Audio thread, wait-free.
bool peerPick(const PeerState& own, std::span<const PeerState* const> entries, const PeerState& asking,
              const PeerHit& hit, int articulation, int band, std::int32_t& pick, std::int32_t& position) noexcept;

// ---- The render state itself ----

// What a render state is prepared from; every state begins with its own copy.
struct RenderSettings {
    float rate = 44100.0f;
    std::int32_t blockSize = 4096;
    std::int64_t ringLength = 3528;  // of the two history rings
    std::array<std::int32_t, 4> fourValues{0, 1, 1, 0};  // the first is stored with ringLength
    detect::Al6Key detectorKey{};     // also the hit-analysis states' settings
    detect::DetectorConfig frontEnd{};  // its `decimate` byte enables decimation
    std::uint8_t randomKind = 0;
    std::uint64_t randomState = kDefaultRandomState;
    std::uint64_t randomIncrement = 1;
    std::int32_t discardCount = 0;  // outputs skipped at preparation
    std::array<std::int32_t, 3> threeValues{0, 6, 0};
    std::array<float, 6> sixValues{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    std::array<std::int32_t, 2> twoValues{};
    std::int32_t voiceCount = 0;  // correlation voices
    float longWindow = 0.12f;     // seconds
    float shortWindow = 0.03f;    // seconds
    std::uint8_t withVoiceBank = 0;
};

// A correlation voice's record: two values of 1, the rest the render engine's.
struct CorrelationRecord {
    std::array<float, 2> unity{1.0f, 1.0f};
    std::array<float, 6> values{};
    std::array<std::int64_t, 2> positions{};
};

// Aligns a voice against the lane's input with an FFT correlator.
struct CorrelationAligner {
    float rate = 0.0f;
    std::int32_t blockSize = 0;
    float longSeconds = 0.0f;
    float shortSeconds = 0.0f;
    std::int32_t count = 2;  // multiplies the sizes of the doubled buffers
    CorrelationSize size{};
    std::unique_ptr<dsp::FftCorrelator> correlator;
    // (long + short + 1) x count, long x count, long, N/2 x count, max(long, N), long, long.
    std::array<std::vector<float>, 7> buffers{};
    std::vector<std::int32_t> lagList;  // long entries
    std::vector<float> peakList;         // long entries
};

struct CorrelationVoice {
    CorrelationRecord record{};
    CorrelationAligner aligner{};
};

// One record of the correlation table (n / 2 + 1 of them, zeroed).
struct CorrelationTableRecord {
    std::array<std::int64_t, 2> words{};
    std::array<float, 4> values{};
};

struct VoiceBankRecord {
    std::int32_t counter = 1;
    std::int64_t marker = -1;
    std::array<float, 4> values{};
    std::int32_t state = 0;
};
inline constexpr int kVoiceBankRecords = 256;
struct VoiceBank {
    std::array<VoiceBankRecord, kVoiceBankRecords> records{};
    std::uint64_t runningWord = 0;
};

// The state's two history rings: power-of-two capacity above the length.
struct HistoryRings {
    std::array<std::vector<float>, 2> data{};
    std::uint64_t mask = 0;
    std::array<std::int64_t, 2> fillLimits{};
};

// A smoothing record whose coefficient follows the rate while its flag is 1.
struct SmoothingRecord {
    std::uint8_t flag = 0;
    float coefficient = 1.0f;
    float value = 0.0f;
};
inline constexpr int kSmoothingRecords = 4;

// The working lists' records (their contents are the render engine's).
struct TriggerWork {
    std::int64_t position = 0;
    std::int32_t sample = 0;
    float level = 0.0f;
};
struct BlockWork {
    std::int64_t start = 0;
    std::int64_t length = 0;
};
struct PickWork {
    std::int32_t pick = 0;
    std::int32_t position = 0;
};

inline constexpr int kPickTableBytes = 512;
inline constexpr int kPickTableTail = 256;
inline constexpr int kRenderVoiceSlots = 256;

}  // namespace kv6::voices
