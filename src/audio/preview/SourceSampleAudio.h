#pragma once
// One sample of a kit file (current or legacy layout) read from disk as interleaved
// floats. "Complete" asks for the whole recorded sample or an error; otherwise the
// read is a best-effort preview: the sample's playback region when it has one, else
// the start of its audio cut at the byte budget.
#include <cstdint>
#include <string>
#include <vector>

#include "format/Model.h"
#include "format/Result.h"

namespace kv6::lib {

// Which sample to read: a 1-based position in the kit's sample table, or (index 0 or
// less) the first fitting sample of an articulation (negative: of none in particular).
struct SourceSampleRef {
    std::int32_t articulation = -1;
    std::int32_t index = 0;
};

struct SourceSampleAudio {
    std::vector<float> samples;  // interleaved
    std::int32_t channels = 1;
    std::int32_t sampleRate = 44100;
};

// The byte budget of a preview read (decoded packed PCM).
inline constexpr std::uint64_t kPreviewReadBudget = 12582912;

// Reads the sample ref names from the kit at path. budgetBytes counts decoded packed
// PCM. Blocking file I/O, no state between calls. Any thread but the audio thread;
// allocates.
fmt::Result<SourceSampleAudio> readCompleteSourceAudio(const std::string& path, const SourceSampleRef& ref,
                                                       std::uint64_t budgetBytes, bool complete);

// Whether the file begins with 64 bytes of which the first 8 are the current layout's
// magic. Any thread but the audio thread; reads the file.
bool startsAsCurrentLayout(const std::string& path);

// The table position (0-based) of the sample a ref picks in a current-layout model,
// or -1 when the table is empty or the index lies past it. Any thread.
int pickSourceSample(const fmt::Zem6Model& model, const SourceSampleRef& ref) noexcept;

}  // namespace kv6::lib
