#pragma once
// What the poll tests share: a clock the test steps, and the values of a log line.
#include "processor/poll/PollClock.h"

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kv6::polltest {

struct SteppedClock final : poll::PollClock {
    double ms = 10000.0;
    std::int64_t micros = 10000000;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return micros; }
};

// The words of a line after its code ("D 0x0510 1 2" gives {"1", "2"}).
inline std::vector<std::string> valuesOf(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find(" | ")));
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    return words.size() < 2 ? std::vector<std::string>{} : std::vector<std::string>(words.begin() + 2, words.end());
}

}  // namespace kv6::polltest
