#pragma once
// Reading back the diagnostic events a test caused, from the log's memory store.
#include "runtime/DiagLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace kv6::test {

// The event lines ("D 0x...", without the time stamp) of one code, oldest first.
inline std::vector<std::string> eventLines(std::uint16_t code)
{
    auto& store = diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    std::vector<std::string> out;
    for (const auto& e : store.recent) {
        if (e.code != code)
            continue;
        std::string t = e.text;
        const auto at = t.find("D 0x");
        t = at == std::string::npos ? t : t.substr(at);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        out.push_back(t);
    }
    return out;
}

// The stored log lines holding `part`, oldest first.
inline std::vector<std::string> logLinesWith(const std::string& part)
{
    auto& store = diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    std::vector<std::string> out;
    for (const auto& e : store.recent)
        if (e.text.find(part) != std::string::npos)
            out.push_back(e.text);
    return out;
}

}  // namespace kv6::test
