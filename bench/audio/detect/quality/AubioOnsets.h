#pragma once
// aubio's onset detector over one close mic: the reference the benchmark
// puts beside the product's detection (bench only; the product never links it).
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::quality {

struct AubioSetting {
    std::string method = "hfc";
    float threshold = 0.3f;
    float minioiMs = 20.0f;
    float silenceDb = -70.0f;
    int window = 1024;
    int hop = 64;
    std::string describe() const;
};

// Whether aubio was found when the bench was built.
bool aubioAvailable();

// Onset frames aubio reports (its own delay already taken off), sorted.
std::vector<std::int64_t> aubioOnsets(const std::vector<float>& mic, double rate, const AubioSetting& setting);

}  // namespace kv6::quality
