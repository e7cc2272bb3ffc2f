// The main render's path switches: into the direct path or the hold state,
// and the forced switch, with their flags, ramps and counters.
#include "audio/block/PathState.h"

#include <gtest/gtest.h>

namespace kv6::render {
namespace {

// Drives enterDirect and forceDirect from a table of starting states and compares the whole
// resulting state with the expected row. Each row gets a fresh PathState filled with non-default
// values and a fresh set of block flags, so rows cannot affect each other. The position counters
// are cleared on each switch, while the gains and ramps depend on the target.
TEST(PathState, SwitchesSetTheStateRampsFlagsAndCounters)
{
    enum class Op { direct, directNoSource, hold, force };
    struct Case {
        const char* what;
        std::int32_t from;
        Op op;
        std::int32_t state;
        std::uint8_t directFlag;
        PathBlockFlags flags;
        std::uint64_t switches, holds, forced;
        bool unityGains;
    };
    // State 3 is the direct path and 2 the hold. A forced switch raises the forced count each
    // time, but the switch count only when it does not come from the hold: 0 from state 2, 1 from
    // state 4.
    const Case cases[] = {
        {"direct with a source", 0, Op::direct, 3, 1, {1, 0, 1}, 1, 0, 0, true},
        {"direct without a source", 5, Op::directNoSource, 3, 1, {1, 0, 0}, 1, 0, 0, true},
        {"hold keeps the ramps", 3, Op::hold, 2, 0, {1, 1, 0}, 1, 1, 0, false},
        {"forced from hold is no new switch", 2, Op::force, 3, 1, {1, 1, 0}, 0, 0, 1, true},
        {"forced from another state", 4, Op::force, 3, 1, {1, 1, 0}, 1, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathState p;
        p.state = c.from;
        p.elapsed = 500;
        p.pending = 7;
        // Starts opposite to the expected result, so a switch that leaves the flag alone fails.
        p.directFlag = c.op == Op::hold ? 1 : 0;
        p.holdCount = 9;
        p.gainPair = {0.2f, 0.4f};
        p.gain = 0.3f;
        p.rampFloats = {0.5f, 0.6f};
        PathBlockFlags flags;
        switch (c.op) {
        case Op::direct: p.enterDirect(flags, false, true); break;
        case Op::directNoSource: p.enterDirect(flags, true, true); break;
        case Op::hold: p.enterDirect(flags, false, false); break;
        case Op::force: p.forceDirect(flags); break;
        }
        EXPECT_EQ(p.state, c.state);
        EXPECT_EQ(p.elapsed, 0);
        EXPECT_EQ(p.pending, 0);
        EXPECT_EQ(p.holdCount, 0);
        EXPECT_EQ(p.directFlag, c.directFlag);
        EXPECT_EQ(flags.changed, c.flags.changed);
        EXPECT_EQ(flags.holdFlag, c.flags.holdFlag);
        EXPECT_EQ(flags.directFromNone, c.flags.directFromNone);
        EXPECT_EQ(p.switches, c.switches);
        EXPECT_EQ(p.holds, c.holds);
        EXPECT_EQ(p.forced, c.forced);
        // Going direct resets the gains to 1 and the ramps to 0, while entering the hold has to
        // leave the values set above untouched.
        if (c.unityGains) {
            EXPECT_EQ(p.gain, 1.0f);
            EXPECT_EQ(p.gainPair, (std::array<float, 2>{1.0f, 1.0f}));
            EXPECT_EQ(p.rampFloats, (std::array<float, 2>{0.0f, 0.0f}));
        } else {
            EXPECT_EQ(p.gain, 0.3f);
            EXPECT_EQ(p.gainPair, (std::array<float, 2>{0.2f, 0.4f}));
            EXPECT_EQ(p.rampFloats, (std::array<float, 2>{0.5f, 0.6f}));
        }
    }
}

}  // namespace
}  // namespace kv6::render
