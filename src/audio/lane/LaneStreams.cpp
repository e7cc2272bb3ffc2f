/*
 * A new model reaches the lanes through two atomic pointers: a set is built whole, offered,
 * swapped into the live front ends by the pass, then sent back through the retired slot to be
 * deleted off the audio thread. Each exchange moves ownership, so a set has one owner at a time.
 * The retired slot must be emptied before the pass accepts another offer.
 */
#include "audio/lane/LaneStreams.h"

#include "analysis/kitsense/KitModelSet.h"
#include "analysis/onset/KitStreamModel.h"
#include "audio/pass/LanePass.h"

#include <type_traits>
#include <utility>

namespace kv6::render {

std::unique_ptr<LaneStreams> buildLaneStreams(const kitsense::kitmodels::KitModelSet& set, double rate,
                                              std::int32_t maxBlock, std::uint64_t generation)
{
    auto model = std::make_shared<kitsense::StreamModel>();
    kitsense::streamModelOf(set, *model);
    auto out = std::make_unique<LaneStreams>();
    out->generation = generation;
    out->model = model;
    for (int l = 0; l < kStreamedLanes; ++l) {
        kitsense::OnsetStream& s = out->streams[static_cast<std::size_t>(l)];
        s.prepare(rate, maxBlock);
        s.laneSlot = l;
        // One lane that fails drops the whole set, so no partly installed set is ever offered.
        if (!kitsense::installOnsetModel(s, *model, kitsense::kernelStreamOps()))
            return nullptr;
    }
    return out;
}

LaneStreamHandover::~LaneStreamHandover()
{
    delete offered.exchange(nullptr);
    delete retired.exchange(nullptr);
}

void freeRetiredLaneStreams(LaneStreamHandover& handover)
{
    delete handover.retired.exchange(nullptr, std::memory_order_acq_rel);
}

void offerLaneStreams(LaneStreamHandover& handover, std::unique_ptr<LaneStreams> streams)
{
    freeRetiredLaneStreams(handover);
    // A set the pass has not taken yet is never touched by it: it goes.
    delete handover.offered.exchange(streams.release(), std::memory_order_acq_rel);
}

// The audio thread swaps streams: moving one must neither allocate nor throw.
static_assert(std::is_nothrow_move_constructible_v<kitsense::OnsetStream> &&
              std::is_nothrow_move_assignable_v<kitsense::OnsetStream>);

void takeLaneStreams(EngineRecord& pass) noexcept
{
    LaneStreamHandover& h = pass.laneStreams;
    // A full retired slot leaves the offer waiting, since the store at the end would overwrite
    // that pointer and leak its set.
    if (h.offered.load(std::memory_order_relaxed) == nullptr || h.retired.load(std::memory_order_acquire) != nullptr)
        return;
    LaneStreams* set = h.offered.exchange(nullptr, std::memory_order_acq_rel);
    // Offering a null pointer between the check and the exchange withdraws the waiting set.
    if (set == nullptr)
        return;
    for (std::size_t l = 0; l < static_cast<std::size_t>(kStreamedLanes); ++l) {
        map::LiveClassifier& live = pass.fronts[l].live;
        std::swap(live.onset, set->streams[l]);
        live.onset.restart();
        live.streamEnd = -1;
        if (set->model != nullptr) {
            live.state |= 1u;
            live.modelGeneration = static_cast<std::int64_t>(set->generation);
        } else {
            // Clears bit 0 alone: a state of 5 becomes 4.
            live.state &= static_cast<std::uint8_t>(~1u);
            live.modelGeneration = -1;
        }
    }
    // The lanes' previous model leaves with their previous streams.
    h.current.swap(set->model);
    ++h.installs;
    // Stored last, with release order, so the thread that deletes the set sees every swap
    // finished.
    h.retired.store(set, std::memory_order_release);
}

}  // namespace kv6::render
