/*
 * Gives the full-kit exchange functions bodies that invoke KV6_PENDING and, where a value is due,
 * return a fixed one: false, 0 or 0.0f. The parameters are unnamed, so no body reads its arguments
 * or writes to the buffers, statistics or exchange state passed in.
 */
#include "audio/render/FullKitExchange.h"

#include "runtime/Pending.h"

namespace kv6::render {

bool FullKitBuffers::ready() const noexcept { KV6_PENDING("audio/render"); return false; }
bool FullKitBuffers::holdsStems(std::int32_t) const noexcept { KV6_PENDING("audio/render"); return false; }
void clearStems(const FullKitBuffers&) noexcept { KV6_PENDING("audio/render"); }
void delayDry(FullKitBuffers&, std::int64_t, const juce::AudioBuffer<float>&, std::int32_t) noexcept { KV6_PENDING("audio/render"); }
void clearDryDelay(FullKitBuffers&) noexcept { KV6_PENDING("audio/render"); }
bool checkTransportJump(FullKitExchange&, bool, std::int64_t, std::int32_t, float) noexcept { KV6_PENDING("audio/render"); return false; }
float copyFullKitInput(FullKitBuffers&, FullKitExchangeStats&, const juce::AudioBuffer<float>&, std::int32_t) noexcept { KV6_PENDING("audio/render"); return 0.0f; }
bool exchangeWithModel(FullKitExchange&, FullKitBuffers&, const FullKitExchangeCall&) noexcept { KV6_PENDING("audio/render"); return false; }
// The result is 0 whatever the call or flag.
std::uint64_t fullKitWaitBudget(FullKitExchange&, const FullKitExchangeCall&, bool) noexcept { KV6_PENDING("audio/render"); return 0; }
void copyStemsAside(FullKitBuffers&, std::int32_t) noexcept { KV6_PENDING("audio/render"); }
// The exchange and the Rsc6 object are left as they were, however often this is called.
void askRestartOnce(FullKitExchange&, Rsc6&) noexcept { KV6_PENDING("audio/render"); }
void drainModelOffline(FullKitExchange&, FullKitBuffers&, const FullKitExchangeCall&, const juce::AudioBuffer<float>&) noexcept { KV6_PENDING("audio/render"); }

}  // namespace kv6::render
