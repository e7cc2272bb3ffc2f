#pragma once
// The room links written into a kit built from the editor: key 21 of a room sample
// names its direct sample, key 26 of a direct sample holds its room samples on room
// slots 1..3. New links come from the pairing engine and the user's manual partners;
// links between samples unchanged since the opened kit are never rewritten.
#include "format/Model.h"
#include "ui/roommatch/RoomMatch.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// The key-26 item: 0x83 and three unsigned integers in their shortest form. Any thread;
// allocates.
std::vector<std::uint8_t> partnerTripleBytes(const std::array<std::uint64_t, 3>& ids);

// Links the new or moved room samples of model (against base, the kit as opened) and
// the rooms the user paired by hand (choices: room id to direct id, 0 "No partner");
// the names of the new or moved room samples left unpaired, in model order, with the
// engine's reason for each in whys and its naming-rule sentences in ruleText when given.
// Runs the engine twice, or not at all when nothing changed. Any thread; allocates.
std::vector<std::string> linkPluginRoomSamples(fmt::Zem6Model& model, const fmt::Zem6Model& base,
                                               std::vector<roommatch::WhyCode>* whys, std::string* ruleText,
                                               const std::map<std::uint64_t, std::uint64_t>& choices = {});

}  // namespace kv6::ui::zemedit::logic
