#include "ara/AraDocument6.h"

#include <iterator>

namespace kv6::ara {

bool AraDocumentController6::registerInstance(AraInstanceLink* link)
{
    if (link == nullptr || std::find(instances.begin(), instances.end(), link) != instances.end())
        return false;
    instances.push_back(link);
    registrationNumbers[link] = registrationCounter++;
    return true;
}

void AraDocumentController6::unregisterInstance(const AraInstanceLink* link)
{
    registrationNumbers.erase(link);
    instances.erase(std::remove(instances.begin(), instances.end(), link), instances.end());
}

void AraDocumentController6::forgetWindowsOf(const AraInstanceLink* link)
{
    for (auto it = windowOwners.begin(); it != windowOwners.end();)
        it = it->second == link ? windowOwners.erase(it) : std::next(it);
}

bool AraDocumentController6::isFirstOnTrack(AraInstanceLink& link) const
{
    const auto own = registrationNumbers.find(&link);
    if (own == registrationNumbers.end() || !link.hasTrackRole())
        return false;
    const AraRegionSequence6* track = link.boundTrack();
    for (AraInstanceLink* other : instances) {
        if (other == &link || !other->hasTrackRole() || other->boundTrack() != track)
            continue;
        const auto number = registrationNumbers.find(other);
        if (number != registrationNumbers.end() && number->second < own->second)
            return false;
    }
    return true;
}

bool AraDocumentController6::matchDepartedTrack(const std::string& name, const std::vector<std::string>& names,
                                                std::int64_t order)
{
    juce::ignoreUnused(name, names, order);
    KV6_PENDING("ara");
    return false;
}

std::size_t AraDocumentController6::keepDepartedTrack(DepartedTrack entry, DepartedTrackInfo info)
{
    // Room first, so the three lists never differ in length.
    departed.reserve(departed.size() + 1);
    departedInfo.reserve(departed.size() + 1);
    departedBits.reserve(departed.size() + 1);
    departed.push_back(std::move(entry));
    departedInfo.push_back(std::move(info));
    departedBits.push_back(false);
    ++departedGeneration;
    return departed.size();
}

}  // namespace kv6::ara
