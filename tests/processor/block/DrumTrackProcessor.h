#pragma once
// A VST3 processor in Drum mode with the rig's kit on lane 0 and a play head the test
// moves; its poll timer is stopped, so the test ticks the poll itself.
#include "processor/block/BlockFixture.h"
#include "processor/block/DrumTrackRig.h"

#include "analysis/map/session/MapSession.h"
#include "support/TestEnv.h"

#include <memory>
#include <string>

namespace kv6::test {

class DrumTrackProcessor : public ProcessorFixture {
protected:
    // tempName names the kit's temporary folder; block is the size prepared.
    DrumTrackProcessor(std::string tempName, int block) : tempName_(std::move(tempName)), block_(block) {}

    std::unique_ptr<Kolvaren6AudioProcessor> p;
    FakePlayHead head;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(drumrig::kRate, block_);
        clickkit::loadIntoLane(*p, 0, drumrig::writeKit(makeTempDir(tempName_)));
        p->setPlayHead(&head);
    }
    void TearDown() override
    {
        p->setPlayHead(nullptr);
        p.reset();
    }

    map::MapSession& session() { return Access::services(*p).trackMap; }
    void tick() { Access::pollRoom(*p).tick(); }

private:
    std::string tempName_;
    int block_;
};

}  // namespace kv6::test
