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

// Every onset function aubio offers.
inline const std::vector<std::string>& aubioMethods()
{
    static const std::vector<std::string> m{"hfc", "complex", "phase", "specdiff", "specflux", "kl", "mkl", "energy"};
    return m;
}

// Whether aubio was found when the bench was built.
bool aubioAvailable();

// Onset frames aubio reports (its own delay already taken off), sorted.
std::vector<std::int64_t> aubioOnsets(const std::vector<float>& mic, double rate, const AubioSetting& setting);

// What aubio's peak picker proposes for one method, threshold, window and hop,
// before its silence gate and minimum inter-onset interval: those two act on
// each proposal in turn and keep no other state, so one run serves every
// silence and interval (a tuning grid's inner axes).
struct AubioProposal {
    std::int64_t onset = 0;   // as aubioOnsets reports it
    std::int64_t raw = 0;     // aubio's own onset position, the interval's clock
    float hopDb = 0.0f;       // the hop's level as aubio's silence test measures it
};
std::vector<AubioProposal> aubioProposals(const std::vector<float>& mic, double rate, const AubioSetting& setting);

// The onsets the silence gate and the interval of `setting` keep of `proposals`.
std::vector<std::int64_t> aubioKept(const std::vector<AubioProposal>& proposals, double rate, const AubioSetting& setting);

}  // namespace kv6::quality
