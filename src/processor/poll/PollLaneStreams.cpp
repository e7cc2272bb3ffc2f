/*
 * Keeps the lanes' streams matched to the loaded kit model and the engine's current setup. Each
 * call first frees retired streams, then builds and offers new ones only when the model
 * generation, engine record, sample rate or block size differs from the last attempt.
 */
#include "processor/poll/PollRoom.h"

#include "analysis/kitsense/KitClassifier.h"
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneStreams.h"
#include "audio/pass/LanePass.h"
#include "audio/prepare/PassWiring.h"
#include "processor/core/EngineCore.h"
#include "processor/prepare/Preparation.h"

#include <memory>
#include <mutex>

namespace kv6::poll {

void PollRoom::offerLaneStreamsOfKitModel()
{
    kitsense::KitClassifier& classifier = rooms.preparation.kitClassifier;
    render::RenderEngine& engine = rooms.engine.renderEngine;
    if (engine.engineRecord == nullptr || engine.passWiring == nullptr)
        return;
    render::EngineRecord& pass = *engine.engineRecord;
    // Ahead of the model check, so retired streams are freed even while no model is ready.
    render::freeRetiredLaneStreams(pass.laneStreams);
    if (classifier.modelState.load() != kitsense::KitClassifier::Ready)
        return;
    const LaneStreamsFor wanted{classifier.generation.load(), &pass, pass.sampleRate, engine.passWiring->maxBlock};
    if (wanted == laneStreamsFor)
        return;
    // Stored before building, so an attempt that yields nothing is not repeated each tick.
    laneStreamsFor = wanted;
    std::shared_ptr<kitsense::kitmodels::KitModelSet> set;
    {
        // Held only to copy the pointer; the shared copy keeps the set alive through the build.
        const std::lock_guard<std::mutex> lock(classifier.secondStageMutex);
        set = classifier.modelSet;
    }
    std::unique_ptr<render::LaneStreams> streams;
    if (set)
        streams = render::buildLaneStreams(*set, wanted.rate, wanted.maxBlock, wanted.generation);
    if (streams) {
        laneStreamsOffered = true;
    } else if (laneStreamsOffered) {
        // This model brings none: the lanes' previous streams go.
        streams = std::make_unique<render::LaneStreams>();
        streams->generation = wanted.generation;
        laneStreamsOffered = false;
    }
    if (streams)
        render::offerLaneStreams(pass.laneStreams, std::move(streams));
}

}  // namespace kv6::poll
