#include "audio/snapshot/DefaultSettings.h"

namespace kv6::render {
namespace {

// Constant-initialised: no first-use guard and no construction on the audio
// thread. The compiler emits them with zero padding; the byte test holds it to that.
constexpr DetectorSettingsRecord kDefaultDetector{};
constexpr SynthSettings kDefaultAux{};

}  // namespace

const DetectorSettingsRecord& defaultDetectorSettings() noexcept { return kDefaultDetector; }

const SynthSettings& defaultAuxSettings() noexcept { return kDefaultAux; }

}  // namespace kv6::render
