#pragma once
// The lanes' onset streams of a kit model file for the benchmarks: its model 2 parsed as the
// kit classifier parses it, handed to a processor's six-lane pass as the poll hands it, with
// the lanes' live front end and gate switched on (no setting of the product does that yet).
#include "analysis/kitsense/ByteReader.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/ModelFormat.h"
#include "audio/engine/RenderEngine.h"
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"
#include "audio/lane/LaneStreams.h"
#include "audio/pass/LanePass.h"
#include "audio/prepare/PassWiring.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kv6::bench {

// The model 2 of a kit model container, or a bare model-2 file; null with a message on
// stderr when there is none or it is refused.
inline std::shared_ptr<const kitsense::kitmodels::KitModelSet> readStreamSet(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        const std::uint8_t* at = bytes.data();
        std::uint64_t size = bytes.size();
        if (size < 4 || kitsense::loadU32(at) != kitsense::format::kModelSetMagic) {
            const kitsense::KitModelParts parts = kitsense::splitKitModel(at, size);
            at = parts.model2;
            size = parts.model2Size;
        }
        if (at == nullptr) {
            std::fprintf(stderr, "%s: no model 2\n", path.c_str());
            return nullptr;
        }
        auto set = std::make_shared<kitsense::kitmodels::KitModelSet>();
        set->parse(at, size);
        return set;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: refused (%s)\n", path.c_str(), e.what());
        return nullptr;
    }
}

// Offers the set's six streams to the pass and switches the given lanes' live front end
// and gate on; the pass takes the streams at its next block. gateLevel, when not negative,
// replaces the gate's default level (0.188) in those lanes' engines. Empty, or what went wrong.
inline std::string runLaneStreams(render::RenderEngine& engine, const kitsense::kitmodels::KitModelSet& set, double rate,
                                  std::initializer_list<int> lanes, float gateLevel = -1.0f)
{
    render::EngineRecord* pass = engine.engineRecord.get();
    if (pass == nullptr || engine.passWiring == nullptr)
        return "no six-lane pass for the streams";
    std::unique_ptr<render::LaneStreams> streams = render::buildLaneStreams(set, rate, engine.passWiring->maxBlock, 1);
    if (!streams)
        return "the lanes' streams refuse the network";
    render::offerLaneStreams(pass->laneStreams, std::move(streams));
    for (const int lane : lanes) {
        render::LaneFrontEnd& front = pass->fronts[static_cast<std::size_t>(lane)];
        front.liveFrontOn = 1;
        front.gateOn = 1;
        const auto& v = engine.passWiring->lanes[static_cast<std::size_t>(lane)];
        if (gateLevel >= 0.0f && v.engine != nullptr && v.engine->production != nullptr)
            v.engine->production->settings.gateLevel = gateLevel;
    }
    return {};
}

// What became of a lane's stream detections so far: verdicts offered and dropped, scored
// windows queued, missed and full, the gate's refusals by reason and detector B's hits
// the scored windows stood in for.
inline std::string describeLaneStream(render::RenderEngine& engine, int lane)
{
    render::EngineRecord* pass = engine.engineRecord.get();
    if (pass == nullptr || engine.passWiring == nullptr)
        return "no pass";
    const auto l = static_cast<std::size_t>(lane);
    const render::LaneFrontEnd& front = pass->fronts[l];
    const render::LanePassState& state = pass->lanes[l];
    char text[512];
    std::snprintf(text, sizeof text,
                  "stream ready %d lost %llu; verdicts offered %llu dropped %llu; windows queued %lld missed %lld full %lld "
                  "discarded %lld",
                  front.live.onset.ready, static_cast<unsigned long long>(front.live.onset.detectionsLost),
                  static_cast<unsigned long long>(front.verdictsOffered),
                  static_cast<unsigned long long>(front.live.verdictsDropped), static_cast<long long>(state.windowsQueued),
                  static_cast<long long>(state.windowsMissed), static_cast<long long>(state.windowsFull),
                  static_cast<long long>(state.discardedCandidates));
    std::string s = text;
    const auto& v = engine.passWiring->lanes[l];
    if (v.engine != nullptr && v.engine->production != nullptr) {
        const auto& sc = v.engine->production->scoring;
        // While the lane scores windows they stand in for detector B: its hits are dropped.
        std::snprintf(text, sizeof text, "; gate refused level %llu confidence %llu spacing %llu; detector B hits dropped %llu",
                      static_cast<unsigned long long>(sc.gateLevelRefusals),
                      static_cast<unsigned long long>(sc.gateConfidenceRefusals),
                      static_cast<unsigned long long>(sc.gateSpacingRefusals),
                      static_cast<unsigned long long>(v.engine->production->counters.supersededB));
        s += text;
    }
    return s;
}

}  // namespace kv6::bench
