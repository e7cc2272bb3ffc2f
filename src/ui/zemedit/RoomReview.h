#pragma once
// The room review's model: one row per room sample that waits for a direct sample, one
// line per naming rule the user can accept at once, and the paragraph that explains
// them; built from the pairing engine's review, re-worded when a choice changes.
#include "ui/roommatch/RoomMatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic {

struct ReviewRow {
    std::uint64_t roomId = 0;
    std::int32_t channel = 0;
    std::uint64_t articulationKey = 0;
    std::uint8_t reason = 0;
    std::string name;
    std::vector<std::uint64_t> options;  // the engine's candidates first, then the other direct samples
    std::uint64_t fitCount = 0;
    std::uint64_t chosen = 0;  // 0: none
    bool noPartner = false;
    bool userSet = false;
};

struct RuleLine {
    std::string key;
    std::int32_t channel = 0;
    std::string question;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (room id, direct id)
};

struct ReviewModel {
    std::vector<ReviewRow> rows;
    std::vector<RuleLine> ruleLines;
    std::string explanation;
    std::string confirmLabel = "PAIR";
    std::string summary;
};

// "Room A".."Room C" for slots 1..3, else "Direct". Any thread; allocates.
std::string channelLabel(std::int32_t slot);
// The naming-rule sentences of the engine's review, joined by spaces. Any thread; allocates.
std::string namingRuleText(const roommatch::Review& review);
// The explanation from the summary, the rows' choices and the confirm label. Any thread;
// allocates.
void explainChoices(ReviewModel& review);

}  // namespace kv6::ui::zemedit::logic
