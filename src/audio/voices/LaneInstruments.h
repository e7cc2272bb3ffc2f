#pragma once
// Where the lanes' instruments live for the audio thread: one cell per lane and
// 64 per lane for the stack entries. A cell publishes by atomic exchange; the
// instrument it replaces goes onto the cell's retire list with the current
// stamp and is freed off the audio thread once the render worker's epoch has
// moved on by 2. Installs serialise on the engine mutex, which the audio thread
// never takes.
#include "audio/detect/Al6.h"
#include "audio/sources/SlotContracts.h"
#include "audio/sources/StreamingPlan.h"
#include "audio/voices/StackViews.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::render {
struct RenderWorkerContext;
struct StreamRingReserve;
}

namespace kv6::voices {

inline constexpr int kKitLanes = 6;
inline constexpr int kStackEntries = 64;
inline constexpr int kDetectorVoiceRefs = 256;
inline constexpr int kVoicesPerLane = 256;

struct LaneInstrumentCell {
    LaneInstrumentCell() = default;
    LaneInstrumentCell(const LaneInstrumentCell&) = delete;
    LaneInstrumentCell& operator=(const LaneInstrumentCell&) = delete;
    // Frees the current instrument: only when nothing plays any more.
    ~LaneInstrumentCell();

    std::atomic<Instrument*> current{nullptr};
    RetireList retired;  // retired.stamp is the cell's tag

    // The published instrument. Audio thread, wait-free.
    const Instrument* load() const noexcept { return current.load(std::memory_order_acquire); }
};

// Exchanges the cell's instrument for the given one; the old one goes onto the
// retire list with the cell's tag. Any thread, under the engine mutex; allocates.
void publishInstrument(LaneInstrumentCell& cell, std::unique_ptr<Instrument> instrument);

// Empties the cell and hands its instrument to the caller, who must retire or
// park it, never free it. Any thread, under the engine mutex.
std::unique_ptr<Instrument> takeInstrument(LaneInstrumentCell& cell) noexcept;

// The analysis class of a kit's class byte: 0..4 give 2, 3, 1, 4, 0; any
// other byte -1. Any thread, wait-free.
std::int32_t kitClassIndex(std::int32_t classByte) noexcept;

// The instrument's kit key (detect::kitKey); 0 for no instrument or an empty path.
// Any thread, wait-free.
std::uint32_t kitIdentity(const Instrument* instrument) noexcept;

// The class fields of a lane, set for each installed instrument.
struct LaneKitFields {
    std::int32_t detectorClass = 6;
    std::int32_t laneClass = 6;
    std::int32_t classIndex = -1;
    std::uint8_t kick = 0;
    std::array<float, 2> markers{-1.0f, -1.0f};
    std::array<std::int64_t, 2> marks{-1, -1};
    std::int32_t counter = 0;
};

// What the lane's detector keeps of its instrument.
struct DetectorKit {
    struct Pending {
        std::int64_t position = -1;
        float a = 0.0f;
        float b = 0.0f;
    };
    std::array<std::uint32_t, 2> configCounters{};
    std::array<Pending, 7> pending{};
    std::int64_t marker = -1;
    std::uint32_t kitIdentity = 0;
    detect::Al6Key key{};        // the lane's detection settings for its configurations
    bool hasSecondary = false;   // the lane runs a second analysis
    std::unique_ptr<detect::Al6> primary;
    std::unique_ptr<detect::Al6> secondary;
    std::uint32_t changeCount = 0;
    const Instrument* instrument = nullptr;
    std::int32_t sampleCount = 0;
    std::uint64_t longestSpan = 0;
    std::atomic<std::uint64_t> epoch{0};
    std::uint8_t resetMark = 0;
    std::uint32_t resets = 0;
    std::array<std::int32_t, kDetectorVoiceRefs> voices{};
    // The second analysis' state.
    std::int32_t secondaryA = 0, secondaryB = 0, secondaryC = 1;
    std::uint64_t secondaryMarker = 0;
    std::int32_t secondaryD = 0, secondaryE = 0;

    DetectorKit() { voices.fill(-1); }
};

// The lanes' cells, class fields, detectors and streaming plan.
struct LaneInstruments {
    std::array<LaneInstrumentCell, kKitLanes> lanes;
    std::array<std::array<LaneInstrumentCell, kStackEntries>, kKitLanes> stacks;
    std::array<LaneKitFields, kKitLanes> fields{};
    std::array<DetectorKit, kKitLanes> detectors;
    std::uint64_t installStamp = 0;
    core::StreamingPlan plan;
    std::array<LaneStackViews, kKitLanes> stackViews;

    // Every published instrument, lanes first, then each lane's stack entries.
    // Any thread, under the engine mutex; allocates.
    std::vector<const Instrument*> published() const;
};

// Where installs go: the cells, the engine mutex and the render worker (its
// epoch is the current stamp, its semaphore the wake-up, its entries the voices).
struct InstallSite {
    std::mutex& engineMutex;
    render::RenderWorkerContext& worker;
    LaneInstruments& instruments;
    bool prepared = false;
};

// Builds the instrument's detector configuration for the key, from the
// instrument's cache when it holds one; null when the build fails.
// Any thread; locks, allocates.
std::unique_ptr<detect::Al6> buildDetectorConfig(const Instrument& instrument, const detect::Al6Key& key);

// Binds the detector to the instrument: counters, pending markers, kit identity,
// voices released, configurations moved in (or built), longest span.
// Configurations it does not take stay with the caller; one it takes is
// exchanged for the detector's previous one, which the caller frees.
// Message thread, under the engine mutex; allocates.
void setUpDetector(DetectorKit& detector, render::RenderWorkerContext* pool, const Instrument* instrument,
                   std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB);

// The lane's class fields for the instrument, then setUpDetector and the lane markers.
// Message thread, under the engine mutex; allocates.
void resetLaneForInstrument(InstallSite& site, int lane, const Instrument* instrument,
                            std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB);

// The same on the cells and worker directly, for callers that hold the engine mutex.
void resetLaneForInstrument(LaneInstruments& instruments, render::RenderWorkerContext& worker, int lane,
                            const Instrument* instrument, std::unique_ptr<detect::Al6>& configA,
                            std::unique_ptr<detect::Al6>& configB);

// Binds the lane's detector and class fields again to the instrument its cell
// holds (the engine rebuild after a new rate). Under the engine mutex; allocates.
void rebindLane(LaneInstruments& instruments, render::RenderWorkerContext& worker, int lane);

// Publishes the instrument into the lane's cell (the old one is retired), binds
// the lane when prepared and sizes the voice pool; the stamp and the two wake-ups
// follow even when sizing throws (std::bad_alloc passes on). A lane outside 0..5
// does nothing and returns false: the caller keeps all three. Configurations
// the detector takes leave configA/configB holding the detector's previous
// ones, for the caller to free once it holds no lock the audio thread waits on.
// Voice rings come from `rings` while it has some.
// Message thread; locks, allocates.
bool installLaneInstrument(InstallSite& site, int lane, std::unique_ptr<Instrument>& instrument,
                           std::unique_ptr<detect::Al6>& configA, std::unique_ptr<detect::Al6>& configB,
                           render::StreamRingReserve* rings = nullptr);

// The voice rings an install of an instrument into the lane would allocate,
// made ahead so the install itself allocates none (empty when unprepared or
// nothing is missing). Message thread; locks the engine mutex briefly, allocates.
render::StreamRingReserve reserveInstallRings(InstallSite& site, int lane);

// Lanes whose cell holds an instrument. Any thread, wait-free.
int lanesWithInstrument(const LaneInstruments& instruments) noexcept;

// Voices for 256 x loaded lanes (each allocated once, then in the free ring),
// then the streaming plan. Message thread, under the engine mutex; allocates,
// throws std::bad_alloc.
void sizeVoicePool(InstallSite& site);

}  // namespace kv6::voices

namespace kv6::voices {

// Makes sure the instrument's configuration cache holds the configuration for
// the lane's detection key (the engine mutex is held only to copy the key).
// Nothing for null, an instrument without samples or unprepared engines.
// Message thread; locks, allocates.
void warmDetectorConfig(InstallSite& site, int lane, int entry, const Instrument* instrument);

// Puts the instrument into stack entry `entry` of the lane; the previous one is
// retired. Outside lane 0..5 / entry 0..63 nothing happens and the caller keeps
// the instrument (false). Message thread; locks, allocates.
bool setStackInstrument(InstallSite& site, int lane, int entry, std::unique_ptr<Instrument>& instrument);

// Moves entry A's instrument to entry B; B's previous one is retired. Nothing
// unless both lanes are 0..5 and both entries 0..63. Message thread; locks, allocates.
bool moveStackInstrument(InstallSite& site, int laneA, int entryA, int laneB, int entryB);

// Puts the instrument into the entry and hands the previous one back, not
// retired: the caller parks or retires it. Out of range: the given instrument
// comes back. Message thread; locks, allocates.
std::unique_ptr<Instrument> installLayerRecord(InstallSite& site, int lane, int entry,
                                               std::unique_ptr<Instrument> instrument);

// Retires an instrument the caller holds: onto the retire list of the lane's
// first stack-entry cell (lane clamped to 0..5), stamp copied, worker woken twice.
// Message thread; locks, allocates.
void retireInstrument(InstallSite& site, int lane, std::unique_ptr<Instrument> instrument);

}  // namespace kv6::voices
