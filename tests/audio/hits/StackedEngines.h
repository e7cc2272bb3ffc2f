#pragma once
// A lane with four stacked engines in its hand-over slots 0, 9, 18 and 27, each
// playing one kit and armed for automatic polarity; the first `analysed` carry
// the window analysis of one ramp-shaped sample at the rate. The real-time
// tests of the hand-over and of the lane stage share it.
#include "audio/detect/KitAnalysis.h"
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/voices/LayerEngine.h"
#include "../detect/KitSynth.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::test {

struct StackedEngines {
    std::unique_ptr<Instrument> sample;        // the kit the analysis is built from
    std::unique_ptr<detect::Al6> analysis;
    render::VoiceInstrument kit;               // what the stacked engines play
    std::unique_ptr<LaneEngine> lane = std::make_unique<LaneEngine>();
    std::vector<std::unique_ptr<render::LayerEngine>> engines;

    // Call through ASSERT_NO_FATAL_FAILURE. Allocates: before any probe.
    void make(int rate, int analysed)
    {
        sample = makeInstrument({rampHit(6000, 100, 20, 11)}, rate);
        analysis = std::make_unique<detect::Al6>();
        ASSERT_TRUE(analysis->init(keyAt(static_cast<float>(rate)), 1).ok());
        ASSERT_TRUE(detect::buildAl6(*sample, *analysis).ok());
        kit.sampleCount = 1;
        for (int k = 0; k < 4; ++k) {
            engines.push_back(std::make_unique<render::LayerEngine>());
            render::LayerEngine& e = *engines.back();
            e.instrument = &kit;
            e.handover.analysis = k < analysed ? analysis.get() : nullptr;
            e.handover.autoPolarity = 1;
            e.handover.armed = 1;
            lane->handover.slots[static_cast<std::size_t>(k * 9)].engine.store(&e);
        }
    }
};

}  // namespace kv6::test
