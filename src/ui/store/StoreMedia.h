#pragma once
// Store media (previews, demos, cover art) come only from the configured store hosts,
// over the store transport, with a cap on the bytes kept.
#include "services/store/StoreBackend.h"
#include "services/store/StoreTransport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace kv6::ui::store {

// An https address on one of the content hosts whose query is plain and whose every
// "/"-separated key segment is a plain name. Any thread.
bool isStoreMediaAddress(const std::string& address, const core::store::StoreAddresses& hosts);

// GETs an accepted address (no redirect followed) into `bytes`, keeping at most `cap`
// bytes; a longer body is cut there. True for a 200 answer with at least one byte; an
// address that is not accepted is never requested. Pool thread; blocks, allocates.
bool fetchStoreMedia(core::store::StoreTransport& transport, const std::string& address,
                     const core::store::StoreAddresses& hosts, std::atomic<bool>* cancel, std::size_t cap,
                     juce::MemoryBlock& bytes);

}  // namespace kv6::ui::store
