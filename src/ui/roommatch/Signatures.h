#pragma once
// Group signatures: the words a series key carries, with the number of members
// they stand for; a counter word (vel#, rr#) splits the group by the first
// digit of its members' numbers.
#include "ui/roommatch/Names.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

struct GroupSignature {
    Words fields;  // sorted
    std::uint64_t count = 0;

    bool operator==(const GroupSignature&) const = default;
};

std::vector<GroupSignature> groupSignatures(const std::string& key, const std::vector<std::int64_t>& values);

// True when some signature of `range` is covered by none of `others`.
bool hasUncoveredSignature(std::span<const GroupSignature> range, const std::vector<GroupSignature>& others);

}  // namespace kv6::ui::zemedit::logic::roommatch
