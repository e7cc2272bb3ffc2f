#pragma once
// Interfaces the processor implements for hosts that JUCE 7.0.5 has no class
// for: the AAX host's loop notification, and the gate that lets a deferred
// state restore hold the render off.
#include <cstdint>

namespace kv6::compat {

class AAXLoopListener {
public:
    virtual ~AAXLoopListener() = default;
    // The host's loop range changed; start and end in samples, end exclusive.
    virtual void hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end) = 0;
};

}  // namespace kv6::compat

namespace kv6::core::offthreadrestore {

class RenderGate {
public:
    virtual ~RenderGate() = default;
    virtual bool isRenderGateOpen() const = 0;
    virtual void noteDeferredRestore() = 0;
};

}  // namespace kv6::core::offthreadrestore
