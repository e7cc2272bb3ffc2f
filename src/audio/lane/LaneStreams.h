#pragma once
// The lanes' streaming onset networks of one kit model: the stream network of its model 2
// and one warmed stream a lane, built off the audio thread and handed to the six-lane pass
// whole, so the audio thread only swaps them in.
#include "analysis/onset/OnsetStream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kv6::kitsense::kitmodels {
struct KitModelSet;
}

namespace kv6::render {

struct EngineRecord;

inline constexpr int kStreamedLanes = 6;

// Without a model: the lanes' streams go (a kit model without model 2 replaced one with it).
struct LaneStreams {
    std::uint64_t generation = 0;  // the kit model load it came from
    std::shared_ptr<const kitsense::StreamModel> model;
    std::array<kitsense::OnsetStream, kStreamedLanes> streams;
};

// Builds the six lanes' streams of a parsed model 2 for blocks of up to maxBlock samples at
// rate, lane l watching its own class; null when the network does not fit a stream. The
// message thread (never the audio thread); allocates.
std::unique_ptr<LaneStreams> buildLaneStreams(const kitsense::kitmodels::KitModelSet& set, double rate,
                                              std::int32_t maxBlock, std::uint64_t generation);

// The hand-over between the message thread and the pass: a set offered and not yet taken,
// and the set the pass swapped out (the lanes' previous streams), which the message thread
// frees. The pass keeps the model its lanes run in `current`.
struct LaneStreamHandover {
    std::atomic<LaneStreams*> offered{nullptr};
    std::atomic<LaneStreams*> retired{nullptr};
    std::shared_ptr<const kitsense::StreamModel> current;  // the audio thread's
    std::uint64_t installs = 0;                            // sets the pass took (the audio thread's)

    LaneStreamHandover() = default;
    LaneStreamHandover(const LaneStreamHandover&) = delete;
    LaneStreamHandover& operator=(const LaneStreamHandover&) = delete;
    // The owner's thread, with the pass stopped; frees both slots.
    ~LaneStreamHandover();
};

// Frees the retired set, then offers streams in place of a set still waiting (freed). The
// message thread; no lock; frees and takes ownership.
void offerLaneStreams(LaneStreamHandover& handover, std::unique_ptr<LaneStreams> streams);
// Frees the set the pass swapped out, if any. The message thread; no lock.
void freeRetiredLaneStreams(LaneStreamHandover& handover);

// At the start of a pass: when a set is offered and the retired slot is free, swaps its
// streams into the lanes' live front ends (each lane's state gets its low bit and the set's
// generation; a set without a model clears them) and retires the set holding the previous ones. The audio thread; no lock, no
// allocation, frees nothing.
void takeLaneStreams(EngineRecord& pass) noexcept;

}  // namespace kv6::render
