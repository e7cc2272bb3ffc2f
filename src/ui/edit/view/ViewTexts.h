#pragma once
// Small texts and measures the hit editor's page shows: the lanes' names, the sample
// caption of the toolbar, a hit's velocity as typed, the width of the hit badges and
// the velocity dots. Pure functions; message thread (the measures use fonts).
#include "ui/edit/model/EditViewModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"; empty outside 0..5. Any thread.
const char* laneDisplayName(int lane) noexcept;
// The display name in capitals ("HI-HAT"); empty outside 0..5. Any thread.
const char* laneCaption(int lane) noexcept;

// The toolbar's caption of the selected lane's kit.
struct SampleCaption {
    std::string primary, secondary, hoverText;
    bool stackMode = false;
};

// Without stacks the kit name and the suffix (the whole of both as the hover text when
// they do not fit); with stacks "Stack" or "Stack (editing: <name>)" and every stack
// name after " — ", joined with " · ". Any thread; allocates.
SampleCaption composeSampleCaption(const std::string& kitName, const std::string& suffix,
                                   const std::vector<std::string>& stackNames, const std::string& editedStackName,
                                   bool fits);
// " (<active sample name, trimmed>)" for a kit of two or more samples, else empty.
// Any thread; allocates.
std::string sampleCaptionSuffix(const LaneZemInfo& info);

// A velocity 0..1 as the velocity field shows it: v x 127 to the nearest integer, ties
// to even. Any thread.
std::string velocityText(float velocity);

// The width kept for the hit status badges: "REMOVED", "✕", "DETECTED" and "▼" in the
// badge font, each rounded up, plus 18. Message thread.
int statusBadgeWidth();

// At most 128 dots of the velocities: the values themselves up to 128, else the mean
// of each non-empty of 128 equal bins over 0..1, in bin order. Any thread; allocates.
std::vector<float> thinVelocityDots(const std::vector<float>& values);

}  // namespace kv6::ui::edit
