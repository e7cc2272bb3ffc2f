#pragma once
// Room audio/snapshot: the per-block parameter snapshot, its signature, the lane settings records.
//
// The per-block parameter snapshot: the 1,254 host parameters, with the per-lane
// data the kit loading keeps, turned into six lane settings records and the
// block's globals. Runs on the audio thread; never allocates, locks or waits.
#include "analysis/dsp/LaneFilterChain.h"
#include "audio/params/ParamSlots.h"
#include "audio/snapshot/LaneSettings.h"
#include "runtime/ThreeSlotExchange.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

struct DuckRecord {
    std::uint8_t send = 0;
    std::uint8_t receive = 0;
    std::uint8_t group = 0;
    std::uint8_t zero = 0;
    float window = 6000.0f;
    float depthGain = 0.0f;
    float reserved = 0.0f;

    bool operator==(const DuckRecord&) const = default;
};

struct SnapshotGlobals {
    std::array<DuckRecord, 6> duck{};
    float masterGain = 1.0f;
    std::uint8_t globalsValid = 0;
    std::uint8_t sendActive = 0;
    std::uint8_t duckReceive = 0;
    std::uint8_t duckGroup = 0;
    std::array<std::uint8_t, 6> laneMute{};
    std::array<std::uint8_t, 6> laneSolo{};
    std::uint8_t originalOn = 0;
    std::uint8_t bleedReceive = 0;
    std::array<float, 6> midiVelocityOffset{};
    std::uint8_t midiTrigger = 0;
    std::uint8_t midiChannel = 0;  // 0 any channel, else 1..16

    bool operator==(const SnapshotGlobals&) const = default;
};

// The snapshot's output, handed to the stage driver as one block.
struct SnapshotWorking {
    std::array<LaneSettingsRecord, 6> lanes{};
    SnapshotGlobals globals{};
    std::array<LaneSerials, 6> serials{};  // the builds the lane records hold
};

// Brings `to` to `from`: the globals, and of each lane record the parts whose
// serials differ (takeLaneRecord). A publication copies so into the exchange's
// free slot, which holds an older publication whole. Any thread, wait-free.
void copyChangedParts(SnapshotWorking& to, const SnapshotWorking& from) noexcept;

inline constexpr std::size_t kRowWords = (params::kParamCount + 63) / 64;
using RowSet = std::array<std::uint64_t, kRowWords>;

struct ParamSnapshot {
    std::uint8_t ready = 0;  // set once the caches below are filled
    float sampleRate = 44100.0f;
    params::ParamSlotCache slots{};  // row of each lane and global slot
    params::RawValues rawValues{};   // live value of each row, or null
    std::uint8_t araBound = 0;
    std::array<float, params::kParamCount> values{};
    SnapshotWorking working{};

    std::array<float, 6> autoFloor{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> autoRetrigger{-1, -1, -1, -1, -1, -1};
    std::array<float, 6> autoDetail{-1, -1, -1, -1, -1, -1};
    std::array<std::array<std::uint32_t, kLayerSlots>, 6> layerSlotPacked{};
    // Where the kit loading publishes each lane's packed words (null: none); the
    // signature step copies them into layerSlotPacked.
    std::array<const std::array<std::atomic<std::uint32_t>, kLayerSlots>*, 6> layerSlotWords{};
    std::array<rt::ThreeSlotExchange<TriggerSettings>, 6> triggerExchange{};
    std::array<std::array<float, 6>, 6> layerAttack{};
    std::array<std::array<float, 6>, 6> layerHold{};
    std::array<std::array<float, 6>, 6> layerRelease{};
    std::array<std::array<LayerSlotRecord, kLayerSlots>, 6> layerSlots{};
    std::array<std::uint8_t, 6> layerCount{};
    std::array<std::uint8_t, 6> layerMode{};
    std::array<std::array<float, 13>, 6> layerGains{};

    // Counts the writes to the inputs above: every writer adds one after its
    // writes (noteSettingsChange), so a block that sees the count it saw last
    // need not read them again. The stack entries' words are the exception:
    // the kit loading publishes them without counting, so they are compared
    // on every block.
    std::atomic<std::uint64_t> changes{0};
    // The notes among them that named the parameter row they wrote
    // (noteRowChange), and those rows; a block whose new notes all named a
    // row rebuilds only what reads those rows.
    std::atomic<std::uint64_t> rowNotes{0};
    std::array<std::atomic<std::uint64_t>, kRowWords> changedRows{};
    // The parts that read each row (bits 0-5 the lanes' heads, 6 the globals,
    // 8-13 the lanes' layer slots); made by every full snapshot.
    std::array<std::uint16_t, params::kParamCount> rowParts{};
    std::uint8_t rowPartsValid = 0;

    ParamSnapshot();
};

// Notes a write to the snapshot's inputs; call it after the write. Any thread
// (the host's parameter writes reach it on the audio thread too), wait-free.
inline void noteSettingsChange(ParamSnapshot& snap) noexcept
{
    snap.changes.fetch_add(1, std::memory_order_release);
}

// Notes a write of one parameter row (its raw value already stored): as
// noteSettingsChange, and the row is kept for the next block. Any thread,
// wait-free.
inline void noteRowChange(ParamSnapshot& snap, int row) noexcept
{
    if (row < 0 || row >= params::kParamCount) {
        noteSettingsChange(snap);
        return;
    }
    snap.changedRows[static_cast<std::size_t>(row) / 64].fetch_or(std::uint64_t{1} << (row % 64), std::memory_order_relaxed);
    // The total first: a block that sees this note among the named ones sees it in the total too.
    snap.changes.fetch_add(1, std::memory_order_release);
    snap.rowNotes.fetch_add(1, std::memory_order_release);
}

// Rewrites `values` and `working` from the parameters and the per-lane inputs,
// every part under a new serial. Precondition: `ready` is 1. Audio thread,
// wait-free.
void snapshotParameters(ParamSnapshot& snap) noexcept;

// Rereads only the given rows and rebuilds the parts (lane heads, lane layer
// slots, globals) that read them, each under a new serial: the same `working`
// as snapshotParameters as long as no other input moved since the last one.
// False (nothing done) before the first full snapshot. Audio thread, wait-free.
bool snapshotRows(ParamSnapshot& snap, const RowSet& rows) noexcept;

// x rounded halves away from zero, then limited to lo..hi (NaN gives lo).
int roundClamp(float x, int lo, int hi) noexcept;

}  // namespace kv6::render
