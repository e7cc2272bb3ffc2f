#pragma once
// The lane chain's side of the sample voices: how a block's hits become the
// voice lists of the primary and stack layer engines, the chokes they post and
// the queued starts kept for later playback.
#include "audio/engine/LaneEngine.h"
#include "audio/voices/LayerEngine.h"

#include <cstdint>

namespace kv6::render {

// What the voices read of a block hit: its offset, positions, levels, sample,
// sub-sample onset, voice layer and the fields the layer choice reads.
// Any thread, wait-free.
VoiceHit voiceHitOf(const detect::HitEntry& entry) noexcept;

// Inserts a choke after every entry whose offset is not above its own, so
// equal offsets keep their order; false (dropped) when the list holds 64.
// Audio thread, wait-free.
bool insertChoke(LayerEngine& engine, const ChokeEntry& choke) noexcept;

// The primary engine's hits after the queued-start split, as a list of hit
// entries: the block's list unchanged when no articulation is queued; else
// the hits not queued (in chain.filtered; none when every hit is queued), the
// queued ones with a host position going into the start ring.
struct PrimaryList {
    const detect::HitEntry* entries = nullptr;
    std::int32_t count = 0;
};
// Audio thread, wait-free.
PrimaryList splitQueuedStarts(LaneChainState& chain, std::uint64_t instrumentIdentity) noexcept;

// Whether a stack layer takes a block hit directly: external triggers only,
// inside its velocity window, then by articulation, mask and layer mode
// against the lane's queued articulations and layer choice mode.
// Any thread, wait-free.
bool stackLayerTakes(const detect::HitRecord& hit, const StackLayerSelect& select, std::uint8_t queuedArticulations,
                     std::uint8_t layerChoiceMode) noexcept;

// Adopts the layer's current instrument when it changed: voices stopped, fade
// tail begun, and the hits queued for the old kit dropped. True when it
// adopted. Audio thread, wait-free.
bool adoptLayerInstrument(LayerEngine& engine) noexcept;

// Fills chain.layerTriggers for one stack layer engine with an instrument
// (first adopting a new one: voices stopped, queue emptied, fade tail begun):
// its queue's due triggers of the block merged in offset order with the block
// hits it takes (each given the layer's own layer and sample choice; hits
// without a playable sample are left out). At most 128; the rest are dropped
// and counted. Audio thread, wait-free.
void buildStackTriggers(LaneChainState& chain, LayerEngine& engine, const StackLayerSelect& select,
                        std::uint8_t layerChoiceMode, std::int64_t blockStart, std::int32_t frames) noexcept;

}  // namespace kv6::render
