#pragma once
// The front of a lane's live stage and what it leaves for the stacked engines
// and the lane chain: the live classifier's verdicts offered as candidate
// windows, the input filter chain with its per-window peaks, the late level
// updates of detector B's peaks and the synth pre-triggers. Fixed capacities;
// only `prepare` allocates.
#include "analysis/map/lane/LaneInputChain.h"
#include "analysis/map/lane/LiveClassifier.h"
#include "audio/hits/PretriggerEvents.h"
#include "audio/pass/LaneRoutines.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::render {

struct SynthPretrigger;

inline constexpr std::int32_t kPeakWindowRecords = 4096;

// The lane's peaks per analysis window: the input, the chain's stages and its
// output (channels as map::PeakChannel), one record per completed window. A
// window may span segments: its peaks so far are carried to the next one.
struct PeakWindowRing {
    std::array<std::array<float, map::kPeakChannels>, kPeakWindowRecords> records{};
    std::int64_t written = 0;  // windows ever completed; slot = written mod 4096
    std::int32_t windowLength = 256;  // until the lane's detector sets its own
    std::int32_t openFill = 0;  // samples of the open window already seen
    std::array<float, map::kPeakChannels> carry{};
    // Per segment, one value per touched window and channel.
    std::array<std::array<float, map::kSegmentWindows>, map::kPeakChannels> scratch{};

    // The windows an n-sample segment touches (at most 1024), their scratch
    // cleared and each channel's first window seeded with its carried peak.
    // Audio thread, wait-free.
    map::WindowPeaks begin(std::int32_t n) noexcept;
    // Writes the completed windows (at most the touched ones) into the ring,
    // advances the open fill and carries the open window's peaks, or zeros
    // when it lies past the touched windows. Audio thread, wait-free.
    void finish(const map::WindowPeaks& layout, std::int32_t n) noexcept;
    // Takes the window length the lane detector's timing sets. A new length
    // restarts the open window (its carried peaks belong to the old one); a
    // length not above 0 (a detector without windows) keeps the current one.
    // Audio thread, wait-free.
    void setWindowLength(std::int32_t length) noexcept;
};

// One lane's front-end state, kept in the six-lane pass.
struct LaneFrontEnd {
    // Lane switches (the lane settings set them).
    std::uint8_t liveFrontOn = 0;     // run the live classifier in look-ahead mode
    std::uint8_t kitVerdictsOn = 0;   // score the kit classifier's verdicts
    std::uint8_t gateOn = 0;          // let a ready live front end gate the scoring
    std::uint8_t inputChainOn = 0;    // run the input filter chain before detection
    std::int32_t pretriggerLead = 0;  // samples the lane plays early; 0: no pre-triggers

    map::LiveClassifier live{};
    std::int64_t seenGeneration = -1;  // the model generation last seen
    std::uint8_t frontRan = 0;
    std::uint8_t frontReady = 0;
    std::uint64_t verdictsOffered = 0;

    // The input chain's buffers: the copies of the lane input it works on,
    // its mono output, the focus pair and two gain work buffers.
    std::array<std::vector<float>, 7> buffers{};
    std::int32_t capacity = 0;
    std::uint8_t chainRan = 0;
    std::uint8_t focusActive = 0;
    std::uint64_t chainSkipped = 0;  // segments longer than the buffers
    std::uint64_t nonFinite = 0;     // input samples the chain took as 0
    PeakWindowRing peaks{};

    // Per stacked slot, the level-update slot the next update goes to.
    std::array<std::uint8_t, kHandoverSlots> levelUpdateNext{};
    std::uint64_t levelUpdatesSent = 0;

    // Sizes the chain buffers for segments of up to maxBlock frames.
    // Message thread; allocates.
    void prepare(std::int32_t maxBlock);

    // The lane reset and the kit hand-over: pending verdicts dropped, the
    // onset stream back to its warmed state, the per-segment bytes cleared.
    // The peak windows and the model generation seen run on. Audio thread,
    // wait-free.
    void reset() noexcept;

    // The chain's buffers. Any thread, wait-free.
    float* inputLeft() noexcept { return buffers[0].data(); }
    float* inputRight() noexcept { return buffers[1].data(); }
    float* output() noexcept { return buffers[2].data(); }
    float* focusLeft() noexcept { return buffers[3].data(); }
    float* focusRight() noexcept { return buffers[4].data(); }
};

// Runs the live classifier for the segment when it may (look-ahead mode, the
// lane's input present, a kit, the switch on, an input pointer and the
// front end's low state bit), first clearing the per-model fields when the
// model generation changed; then judges readiness: state 1, a generation
// seen and the front end aligned with this segment. Audio thread, wait-free.
void runLiveFrontEnd(LaneFrontEnd& front, bool lookahead, bool inputPresent, bool hasKit, const float* left,
                     const float* right, std::int32_t n, std::int64_t segmentStart) noexcept;

// The inline engine's scoring switches for the segment: scoring by the kit
// verdicts (their windows played through lane `lane`'s stem gain), or, when
// the live front end ran, gated by its readiness. Audio thread, wait-free.
void setScoringSwitches(HitProduction& production, const LaneFrontEnd& front, bool passKitVerdicts,
                        std::int32_t lane) noexcept;

// What lane `lane`'s separated stem's peak is multiplied by to play in Kit mode
// (0 outside 0..5): the median share of the true stroke's level the stems'
// peaks gave on the tuning mixes, inverted. Any thread, wait-free.
float separatedStemGain(std::int32_t lane) noexcept;

// Offers the pending live verdicts (up to 16, oldest first) as candidate
// windows that begin at the verdicts' onsets when the front end is ready; the
// offers do nothing while the engine does not score. Audio thread, wait-free.
void offerLiveVerdicts(LanePassState& lane, HitProduction& production, LaneFrontEnd& front) noexcept;

// Clears the chain-ran and focus-active bytes at the lane start.
// Audio thread, wait-free.
void startFrontEnd(LaneFrontEnd& front) noexcept;

// Copies the lane input into the chain's buffers, runs the chain on them and
// fills the peak windows; returns the input the inline engine reads (the
// chain's copies), or the lane input when the chain cannot run (no input, a
// segment longer than the buffers). Audio thread, wait-free.
detect::BlockInput runInputChain(LaneFrontEnd& front, dsp::LaneFilterChain& chain, const float* left,
                                 const float* right, std::int32_t n, std::uint8_t focusKind) noexcept;

// Sends each entry of the inline engine's peak log to every stacked engine
// with a kit as a late level update, expiring one second of the engine's
// samples after the segment start. Audio thread, wait-free.
void sendLevelUpdates(LaneFrontEnd& front, LaneHandover& slots, const HitProduction& production,
                      std::int64_t segmentStart) noexcept;

// The lane's synth pre-trigger list and its overflow count.
struct PretriggerList {
    SynthPretrigger* records = nullptr;  // 64
    std::int32_t* count = nullptr;
    std::int64_t* overflow = nullptr;
};

// Appends the pre-trigger events as synth pre-triggers of kind 1 when the
// lane plays early (lead > 0); a full list counts the event and stops.
// Audio thread, wait-free.
void queuePretriggers(const PretriggerEventView& events, std::int32_t lead, const PretriggerList& list) noexcept;

}  // namespace kv6::render
