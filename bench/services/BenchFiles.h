#pragma once
// What the service benchmarks share: a wall clock and a scratch folder under TMPDIR.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv6::bench {

inline double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The benchmark's own folder under TMPDIR (else /tmp), created. Allocates.
inline std::filesystem::path benchFolder(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / name;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace kv6::bench
