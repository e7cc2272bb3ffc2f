#pragma once
// What the detection edits of the threshold lines and the retrigger slider keep between
// calls: the live preview and its base, the window it re-detects, the last re-detection,
// the two 70 ms throttles and the lock mask. A member of the view model, so that the
// detection command reaches it on undo. Message thread only.
#include "ui/edit/model/EditBackend.h"

#include <cstdint>
#include <functional>

namespace kv6::ui::edit {

// A span of samples a re-detection covers; invalid means the whole timeline.
struct DetectionWindow {
    std::int64_t start = 0, end = 0;
    bool valid = false;
    bool operator==(const DetectionWindow&) const = default;
};

struct DetectionEditState {
    bool previewActive = false;
    DetectionParams previewBase;
    bool analysisHeld = false;
    DetectionWindow previewWindow;
    // The last re-detection: its window (ranged when valid) and settings.
    DetectionWindow lastWindow;
    DetectSettings settings;
    bool settingsValid = false;
    bool redetectThrottled = false;
    double lastRedetectMs = 0.0;
    bool retriggerApplied = false;
    double lastRetriggerMs = 0.0;
    std::int64_t retriggerSamples = 0;
    // Bit 0 track-map detection, bit 1 live detection, bit 2 + n the kit threshold of
    // lane n. The hooks (may be empty) are the processor's copy.
    std::uint8_t lockMask = 0;
    std::function<std::uint8_t()> readLocks;
    std::function<void(std::uint8_t)> writeLocks;

    bool lastRanged() const { return lastWindow.valid; }
    std::uint8_t locks() const { return readLocks ? readLocks() : lockMask; }
};

}  // namespace kv6::ui::edit
