#pragma once
// The fixed orders of the pairing engine: every sort ends in a total order so
// that the same input always gives the same Review.
#include "ui/roommatch/EngineTables.h"

#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic::roommatch {

// Spaced names byte by byte (a proper prefix first), then raw names, then the lower id.
bool sampleLess(const std::vector<std::string>& spacedNames, const std::vector<Sample>& samples, Record a, Record b);

// Review::pairs: channel (signed), direct id, room id; the source last so that
// a room noted twice with one direct still sorts one way.
bool proposalLess(const PairProposal& a, const PairProposal& b);

// Review::rules (for a stable sort): channel, support descending, direct label, room label.
bool namingRuleLess(const NamingRule& a, const NamingRule& b);

// Review::offers: channel, then key.
bool offerLess(const PatternOffer& a, const PatternOffer& b);

}  // namespace kv6::ui::zemedit::logic::roommatch
