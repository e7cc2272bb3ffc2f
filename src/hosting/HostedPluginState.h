#pragma once
// The record of one hosted plug-in as a saved state keeps it: its identity, the
// gain of each routed output channel, its own state bytes and an opaque tail.
// A plain value type; the state block's HOST chunk stores it field by field.
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::state {

struct HostedPluginState {
    std::uint8_t present = 0;      // 1: a plug-in is hosted
    std::uint8_t enabled = 0;      // the hosting switch at the time of capture
    std::uint8_t isAudioUnit = 0;  // 1: "AudioUnit", 0: "VST3"
    std::string identifier;        // the file or identifier: the VST3 bundle path here
    std::int32_t uid = 0;
    std::string name;
    std::vector<float> pmixGainsDb;  // per routed output channel, in channel order; at most 24 are used
    std::vector<std::uint8_t> stateBlob;  // what the plug-in's getStateInformation gave
    // 0: no tail. Otherwise tailBytes followed the blob in the chunk and are
    // written back unchanged; a capture from a live instance never has one.
    std::uint16_t tailFormat = 0;
    std::vector<std::uint8_t> tailBytes;
    bool operator==(const HostedPluginState&) const = default;
};

}  // namespace kv6::state
