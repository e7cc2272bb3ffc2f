#pragma once
// Which articulation of a newly chosen kit a tom or hi-hat class slot plays when
// the user left it open: the kit's present articulations measured from up to five
// representative samples each (decay on the hi-hat lane, pitch elsewhere), then
// the tom ordering or the hi-hat ladder decides. Pure computations over the
// instrument's resident data: any thread; they allocate their working buffers.
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::core {

// One present articulation: its number (1..16), its name and its measure (-1:
// none).
struct ClassSlotCandidate {
    int number = 0;
    std::string name;
    float value = -1.0f;
};

// The hi-hat ladder's split points for the class-slot pick.
inline constexpr float kClassSlotHatSplit1 = 0.465f;
inline constexpr float kClassSlotHatSplit2 = 0.798f;

// The present articulations of the kit in number order, measured: the median of
// the valid measures of their picked samples, -1 when fewer than half are valid
// or the kit has no samples or is not analysable.
std::vector<ClassSlotCandidate> classSlotCandidates(const Instrument& instrument, bool hatLane);

// The pick among measured candidates: 0 for an empty list or a class outside the
// lane (hi-hat 0..2, tom 0..3). Toms: the tom ordering's route of the class.
// Hi-hats: the ladder position of the class (0, between the splits, 1) over the
// closed-to-open order, pedal sounds skipped first while `hatOption` is set; no
// candidates or a first-position pick give the list's first entry.
int pickFromCandidates(const std::vector<ClassSlotCandidate>& list, bool hatLane, int classIndex, bool hatOption,
                       std::uint16_t pedalMask);

// Both together for a built kit.
int pickClassSlotArticulation(const Instrument& instrument, bool hatLane, int classIndex, bool hatOption);

}  // namespace kv6::core
