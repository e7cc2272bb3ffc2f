#pragma once
// A prepared processor (48 kHz, blocks of 512) whose own timer is stopped, with a room of
// the test's over its rooms on a stepped clock, and the opt-in log folder on a Desktop
// of the test's own.
#include "PollLines.h"
#include "processor/poll/PollRoom.h"
#include "processor/poll/ProcessorPollCalls.h"

#include "processor/ProcessorFixture.h"
#include "support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kv6::polltest {

class PreparedRoom : public test::ProcessorFixture {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    std::string desktop;
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    SteppedClock clock;
    std::unique_ptr<poll::ProcessorPollCalls> calls;
    std::unique_ptr<poll::PollRoom> room;

    // The log on or off from the start.
    void prepareRoom(bool logging)
    {
        desktop = test::makeTempDir("Desktop");
        setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        logOn(logging);
        p = make();
        p->setPlayConfigDetails(2, 2, kRate, kBlock);
        p->prepareToPlay(kRate, kBlock);
        p->stopTimer();  // only this test's room ticks
        calls = std::make_unique<poll::ProcessorPollCalls>(roomHooks(*p), Access::pollRooms(*p));
        room = std::make_unique<poll::PollRoom>(Access::pollRooms(*p), *calls, clock);
    }

    void TearDown() override
    {
        room.reset();
        calls.reset();
        p.reset();
        unsetenv("XDG_DESKTOP_DIR");
    }

    // The opt-in folder made or removed; the log looks again at once.
    void logOn(bool on)
    {
        const std::filesystem::path folder = std::filesystem::path(desktop) / "kolvaren";
        if (on)
            std::filesystem::create_directories(folder);
        else
            std::filesystem::remove_all(folder);
        diag::testhooks::reset();
        ASSERT_EQ(diag::loggingEnabled(), on);
    }
};

}  // namespace kv6::polltest
