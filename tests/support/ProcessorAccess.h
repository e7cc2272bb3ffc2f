/*
 * Static accessors that, with one exception, hand a test references to the processor's own
 * members, so a change made through one changes the processor itself. None of them takes a lock,
 * and no reference may be used after the processor is gone.
 */
#pragma once
// The one door through which tests reach the processor's private rooms.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/poll/PollRoom.h"

namespace kv6::test {

struct ProcessorAccess {
    static SharedServices& services(Kolvaren6AudioProcessor& p) { return p.services; }
    static EngineCore& engine(Kolvaren6AudioProcessor& p) { return p.engine; }
    static ProcessorParameters& params(Kolvaren6AudioProcessor& p) { return p.params; }
    static host::HostAdapters& host(Kolvaren6AudioProcessor& p) { return p.host; }
    static block::BlockEngine& blocks(Kolvaren6AudioProcessor& p) { return p.blocks; }
    static block::BlockState& blockState(Kolvaren6AudioProcessor& p) { return p.blocks.state; }
    static prepare::Preparation& preparation(Kolvaren6AudioProcessor& p) { return p.preparation; }
    // Held through a pointer, which must be set before this call, as the dereference checks
    // nothing; laneStacks and exporter need the same.
    static poll::PollRoom& pollRoom(Kolvaren6AudioProcessor& p) { return *p.pollRoom; }
    static poll::PollRooms pollRooms(Kolvaren6AudioProcessor& p)
    {
        // Built anew on each call; the braces pass the six by position, so their order must match
        // what PollRooms takes.
        return {p.engine, p.params, p.host, p.services, p.blocks, p.preparation};
    }
    static state::kit::LaneStackRoom& laneStacks(Kolvaren6AudioProcessor& p) { return *p.preparation.laneStacks; }
    static state::InputMoveRoom& inputMove(Kolvaren6AudioProcessor& p) { return p.preparation.inputMove; }
    static state::StateRoom& stateRoom(Kolvaren6AudioProcessor& p) { return p.stateRoom; }
    // Recursive: a test thread holding it can lock it again, while other threads wait.
    static std::recursive_mutex& hostCallMutex(Kolvaren6AudioProcessor& p) { return p.hostCallMutex; }
    static araside::AraInstanceRoom& araSide(Kolvaren6AudioProcessor& p) { return p.araRoom; }
    static standalone::StandaloneExport& exporter(Kolvaren6AudioProcessor& p) { return *p.exporter; }
};

}  // namespace kv6::test
