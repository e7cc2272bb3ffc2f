/*
 * Apart from its KV6_PENDING marker, each function here only returns zero, false, an empty clock
 * or nothing; no argument is read, so these bodies neither wait nor sleep and move no samples to
 * or from the model.
 */
#include "audio/render/ModelBlockLink.h"

#include "runtime/Pending.h"

namespace kv6::render {

std::uint64_t ModelClock::now() const noexcept { KV6_PENDING("audio/render"); return 0; }
void ModelClock::sleep(std::uint64_t) const noexcept { KV6_PENDING("audio/render"); }
ModelClock systemModelClock() noexcept { KV6_PENDING("audio/render"); return {}; }
bool pushModelInputWaiting(Rsc6&, const juce::AudioBuffer<float>&, std::int32_t, const ModelWait&) noexcept { KV6_PENDING("audio/render"); return false; }
bool awaitModelOutput(Rsc6&, std::int32_t, const ModelWait&) noexcept { KV6_PENDING("audio/render"); return false; }
std::int32_t fetchModelStems(Rsc6&, const StemBuffers&, std::int32_t) noexcept { KV6_PENDING("audio/render"); return 0; }

}  // namespace kv6::render
