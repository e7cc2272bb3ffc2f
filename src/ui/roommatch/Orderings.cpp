/*
 * Compares samples, proposals, rules and offers field by field, moving on only when a field ties;
 * the sorts need each function to stay a strict less-than.
 */
#include "ui/roommatch/Orderings.h"

#include <tuple>

namespace kv6::ui::zemedit::logic::roommatch {

bool sampleLess(const std::vector<std::string>& spacedNames, const std::vector<Sample>& samples, Record a, Record b)
{
    if (const int c = spacedNames[a].compare(spacedNames[b]); c != 0)
        return c < 0;
    // Past the longest name the engine reads, raw names no longer order samples.
    const auto rawA = std::string_view(samples[a].name).substr(0, kMaxNameBytes + 1);
    // Names that differ only after the first kMaxNameBytes + 1 bytes tie here and fall through to
    // the id.
    const auto rawB = std::string_view(samples[b].name).substr(0, kMaxNameBytes + 1);
    if (const int c = rawA.compare(rawB); c != 0)
        return c < 0;
    if (samples[a].id != samples[b].id)
        return samples[a].id < samples[b].id;
    // The record number comes last, so two different records never tie.
    return a < b;
}

bool proposalLess(const PairProposal& a, const PairProposal& b)
{
    return std::make_tuple(a.channel, a.directId, a.roomId, static_cast<int>(a.source))
           < std::make_tuple(b.channel, b.directId, b.roomId, static_cast<int>(b.source));
}

bool namingRuleLess(const NamingRule& a, const NamingRule& b)
{
    if (a.channel != b.channel)
        return a.channel < b.channel;
    // Greater support comes first, the reverse of the other fields.
    if (a.support != b.support)
        return a.support > b.support;
    if (const int c = a.directLabel.compare(b.directLabel); c != 0)
        return c < 0;
    return a.roomLabel < b.roomLabel;
}

bool offerLess(const PatternOffer& a, const PatternOffer& b)
{
    if (a.channel != b.channel)
        return a.channel < b.channel;
    return a.key < b.key;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
