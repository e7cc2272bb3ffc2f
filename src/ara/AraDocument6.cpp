/*
 * Keeps the message-thread records of an ARA document: which instances are registered, which
 * regions a scope covers, what the host changed and which departed tracks are stored. Host changes
 * go through notify, which queues a token and moves the counters that tell other code its cached
 * results are out of date. Registration numbers decide which instance is primary for a track.
 * Objects are identified by address throughout, so the maps and lists here own none of them.
 */
#include "ara/AraDocument6.h"
#include "ara/DepartedClaim.h"

#include <iterator>

namespace kv6::ara {

bool AraDocumentController6::registerInstance(AraInstanceLink* link)
{
    if (link == nullptr || std::find(instances.begin(), instances.end(), link) != instances.end())
        return false;
    instances.push_back(link);
    // The counter is never lowered, so a link that leaves and returns counts as newer. If A and B
    // hold 0 and 1 on one track and A registers again, A gets 2 and B becomes primary.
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
    // Erasing invalidates the current iterator, so the loop continues from the one that erase
    // returns.
    for (auto it = windowOwners.begin(); it != windowOwners.end();)
        it = it->second == link ? windowOwners.erase(it) : std::next(it);
}

bool isPrimaryInstance(const AraDocumentController6& controller, AraInstanceLink* link)
{
    if (link == nullptr)
        return false;
    const auto& registrationNumbers = controller.registrationNumbers;
    const auto own = registrationNumbers.find(link);
    if (own == registrationNumbers.end() || !link->hasTrackRole())
        return false;
    const AraRegionSequence6* track = link->boundTrack();
    // Any registered rival on the same track with a lower number settles the answer. Tracks are
    // compared by address, so two links that both report a null track compete with each other too.
    for (AraInstanceLink* other : controller.instances) {
        if (other == link || !other->hasTrackRole() || other->boundTrack() != track)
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
    // The claim's matching without a claimant instance: nothing is claimed.
    const TrackDescriptor track{name, order, names};
    return matchDepartedEntries(*this, track, {}, nullptr).v.found;
}

bool AraScope::admits(const AraPlaybackRegion6& region) const noexcept
{
    if (focusSet)
        return std::find(regions.begin(), regions.end(), &region) != regions.end();
    // Once tracks are listed, a region without a sequence is refused, although an unrestricted
    // scope admits it.
    if (!tracks.empty())
        return region.sequence != nullptr && std::find(tracks.begin(), tracks.end(), region.sequence) != tracks.end();
    return true;
}

const AraMusicalContext6* scopedMusicalContext(const AraDocumentController6& controller, const AraScope& scope) noexcept
{
    // Here a region belongs to the instance only through a focus or a track:
    // without either the caller takes the document's first context.
    if (!scope.focusSet && scope.tracks.empty())
        return nullptr;
    for (const AraAudioSource6* source : controller.audioSources) {
        if (source == nullptr)
            continue;
        for (const AraAudioModification6* edit : source->modifications) {
            if (edit == nullptr)
                continue;
            // The first admitted region decides alone: if it has no sequence the result is null,
            // and later regions are not tried.
            for (const AraPlaybackRegion6* region : edit->playbackRegions)
                if (region != nullptr && scope.admits(*region))
                    return region->sequence != nullptr ? region->sequence->musicalContext : nullptr;
        }
    }
    return nullptr;
}

void AraDocumentController6::notify(AraNotification kind, const void* object)
{
    changeTokens.push_back({kind, object});
    ++editCount;
    if (kind != AraNotification::musicalContextChanged)
        ++presenceGeneration;  // the document's modifications may have changed
    // The cast is made for every kind, though the object may be a region or a context. The pointer
    // is used only in the source cases, and there only as a key, so it is never read through, even
    // for a destroyed source.
    const auto* source = static_cast<const AraAudioSource6*>(object);
    switch (kind) {
    case AraNotification::sourceAdded:
    case AraNotification::sourceRemoved:
    case AraNotification::sourceDestroyed:
    case AraNotification::sourceUpdated:
    case AraNotification::sourceDeactivated:
    case AraNotification::sourceReactivated:
        ++sourceStamp;
        if (kind == AraNotification::sourceRemoved || kind == AraNotification::sourceDestroyed)
            sourceReaderStamps.erase(source);
        break;
    case AraNotification::contentChanged:
        ++sourceStamp;
        // A source without an entry starts at 0, so its first content change makes the stamp 1.
        // Removal erases the entry, and the stamp reads as 0 again.
        ++sourceReaderStamps[source];
        if (std::find(touchedSources.begin(), touchedSources.end(), source) == touchedSources.end())
            touchedSources.push_back(source);
        break;
    case AraNotification::regionAdded:
    case AraNotification::regionRemoved:
    case AraNotification::regionDestroyed:
    case AraNotification::regionUpdated:
        ++trackCounter;
        break;
    case AraNotification::musicalContextChanged:
        break;
    }
}

void AraDocumentController6::musicalContextChanged(const AraMusicalContext6* context, AraMusicalContent6 content)
{
    // A context is listed once, at the place of its first report. Later reports replace its cached
    // content, but the content count moves each time, even if the content is equal.
    if (std::find(documentMusicalContexts.begin(), documentMusicalContexts.end(), context)
        == documentMusicalContexts.end())
        documentMusicalContexts.push_back(context);
    musicalContexts[context] = std::move(content);
    ++musicalContentCount;
    notify(AraNotification::musicalContextChanged, context);
}

std::size_t AraDocumentController6::keepDepartedTrack(DepartedTrack entry, DepartedTrackInfo info)
{
    // Room first, so the three lists never differ in length.
    departed.reserve(departed.size() + 1);
    departedInfo.reserve(departed.size() + 1);
    departedClaimed.reserve(departed.size() + 1);
    departed.push_back(std::move(entry));
    departedInfo.push_back(std::move(info));
    departedClaimed.push_back(false);
    ++departedOpen;
    ++departedGeneration;
    // The new entry's index is one less than the returned number.
    return departed.size();
}

void AraDocumentController6::modificationMadeFrom(const AraAudioModification6* made,
                                                 const AraAudioModification6* origin)
{
    // Null pointers and a modification made from itself are ignored, so the map holds no
    // self-links; a later notice for the same modification replaces its origin.
    if (made != nullptr && origin != nullptr && made != origin)
        modificationOrigins[made] = origin;
}

void AraDocumentController6::notifyModificationContentChanged(const AraAudioModification6*, std::uint32_t, bool) {}

void AraDocumentController6::notifyPlaybackRegionContentChanged(const AraPlaybackRegion6*, std::uint32_t, bool) {}

}  // namespace kv6::ara
