#pragma once
// Test doubles of an ARA host's side: a controller whose departed-track
// matching the test scripts, a clock the test steps, and the event values of
// a logged line (the peer link is support/FakeAraLink.h).
#include "ara/AraDocument6.h"
#include "ara/AraHostType.h"
#include "audio/LogLines.h"
#include "processor/poll/PollClock.h"
#include "support/FakeAraLink.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// A controller whose matching answers what the test says (or throws).
struct ScriptedController : ara::AraDocumentController6 {
    std::function<bool(const std::string&, const std::vector<std::string>&, std::int64_t)> match;
    int matchCalls = 0;
    bool matchDepartedTrack(const std::string& name, const std::vector<std::string>& names, std::int64_t order) override
    {
        ++matchCalls;
        return match ? match(name, names, order) : false;
    }
};

// A track-bound host (Studio One) for as long as it lives.
struct StudioOneHost {
    StudioOneHost()
    {
        ara::setAraHostTypeProvider([] {
            ara::AraHostType host;
            host.studioOne = true;
            return host;
        });
    }
    ~StudioOneHost() { ara::setAraHostTypeProvider(nullptr); }
    StudioOneHost(const StudioOneHost&) = delete;
    StudioOneHost& operator=(const StudioOneHost&) = delete;
};

// A clock the test steps.
struct StepClock : poll::PollClock {
    double ms = 1000.0;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return static_cast<std::int64_t>(ms * 1000.0); }
};

// The values of an event line "D 0xCODE v1 v2 ... | text", as text.
inline std::vector<std::string> eventValues(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find(" | ")));
    std::string word;
    in >> word >> word;  // "D" and the code
    while (in >> word)
        out.push_back(word);
    return out;
}

// The text after " | ", empty when none.
inline std::string eventText(const std::string& line)
{
    const auto at = line.find(" | ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

}  // namespace kv6::test
