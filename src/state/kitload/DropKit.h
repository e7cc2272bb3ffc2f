#pragma once
// Kits built from plain audio files dropped on a lane: the builder, its naming
// and drum-class rules, the per-instance unsaved folder and its id, and the
// repair that rebuilds a dropped kit whose file has gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "format/instruments/DropNaming.h"
#include "format/instruments/WavData.h"

namespace kv6::state {
class KitLoadRoad;
struct UnsavedEdit;
}  // namespace kv6::state

namespace kv6::core {

struct DropZemBuild {
    std::string builtPath;    // empty when nothing was written
    std::string message;      // empty on success
    std::int32_t status = 0;  // 0 written, 2 no readable audio, 4 write I/O error, 5 other writer error
    std::int32_t unreadable = 0;
    std::vector<std::string> sources;  // the files read, in drop order
};

// The id text of a seed: two steps of the 48-bit LCG, bits 16..47 of each as the
// high and low halves, 16 lowercase hex digits. Any thread, allocates.
std::string instanceIdFromSeed(std::uint64_t seed);

// A fresh id seeded from the system's random source, so neither the clock nor an
// address ends up in saved projects or folder names. Any thread, allocates.
std::string makeInstanceId();

// The processor's cached id; a cleared id is made again on the next request.
class InstanceId {
public:
    // Message thread; allocates.
    const std::string& get();
    // Message thread.
    void clear() noexcept { text.clear(); }

private:
    std::string text;
};

// appDataFolder()/Unsaved/<id>, created when missing (a failure is ignored).
// Any thread, allocates.
juce::File unsavedKitFolder(const std::string& id);

// The filter taps resampleDecoded uses from rate to target. Any thread, wait-free.
std::int32_t resampleTaps(std::int32_t rate, std::int32_t target) noexcept;

// Brings a 32-bit float recording to the target rate, channel by channel; does
// nothing for equal or zero rates, other formats or empty recordings.
// Any thread, allocates.
void resampleDecoded(lib::WavData& recording, std::int32_t target);

// Reads the sources, brings them to the highest rate and writes a kit into the
// folder (created when missing). Any thread, allocates.
DropZemBuild buildDropZem(const std::vector<std::string>& sources, const juce::File& folder, bool autoTrim,
                          std::int32_t trimStartDb, std::int32_t trimEndDb);

// What the repair needs of the processor. post runs a job on the kit-load pool.
struct DropRepairHooks {
    std::function<void(std::function<void()>)> post;
    std::function<void(std::uint16_t, const std::vector<std::int64_t>&, const std::string&)> log;
    std::function<state::UnsavedEdit&()> unsaved;
    std::function<void()> unsavedChanged;
    bool autoTrim = true;
    std::int32_t trimStartDb = -60;
    std::int32_t trimEndDb = -90;
};

// Rebuilds a dropped kit from its source files on the kit-load pool and loads the
// result into the lane; success marks the unsaved group present and records the
// sources. A result that arrives after a newer load of the lane, or after the
// road is gone, is dropped. Message thread; allocates.
void selfHealDropZem(state::KitLoadRoad& road, const DropRepairHooks& hooks, const std::string& id, int lane,
                     std::vector<std::string> sources);

}  // namespace kv6::core
