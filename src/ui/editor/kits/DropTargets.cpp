/*
 * Decides what a dragged kit or audio file does on a lane or class-slot target, and finds the drum
 * type of a path. A drop is refused by returning the default result, so callers need no separate
 * error. The drum type comes from the first source that gives something other than 5, with the
 * sources that need no file access asked first.
 */
#include "ui/editor/kits/DropTargets.h"

#include "audio/sources/AudioFiles.h"
#include "format/instruments/DrumClassGuess.h"
#include "library/core/Names.h"
#include "library/scan/ZemSummary.h"
#include "runtime/Paths.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/shell/Pages.h"

namespace kv6::core {

namespace {

// The lower-cased extension without its dot.
std::string extensionOf(const std::string& path)
{
    std::string ext = pathExtension(path);
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    return ext;
}

}  // namespace

bool isZemOrAudioItem(const ZemDragItem& item)
{
    if (item.path.empty())
        return false;
    const std::string ext = extensionOf(item.path);
    return ext == "zem" || isAudioFileExtension(ext);
}

ZemDropResult resolveZemDropTarget(const ZemDragItem& item, const ZemDropTarget& target)
{
    const ZemDropResult none;
    if (!isZemOrAudioItem(item) || target.lane > 5)
        return none;
    // An articulation outside 1..16 counts as unnamed, which a lane target reports as 0 and a
    // class slot as -1.
    const bool namedArticulation = item.articulation >= 1 && item.articulation <= 16;
    if (target.kind == 2 || target.kind == 3)
        return {2, target.lane, namedArticulation ? item.articulation : 0, -1};
    if (target.kind != 1)
        return none;
    // An audio file cannot go into a class slot.
    if (extensionOf(item.path) != "zem")
        return none;
    // Lanes other than 2 and 3 get zero classes, so the slot test alone refuses them; slot 3 fits
    // lane 3 but not lane 2.
    const int classes = target.lane == 2 ? 3 : target.lane == 3 ? 4 : 0;
    const bool kindMatches = (target.lane == 2 && item.drumKind == 2) || (target.lane == 3 && item.drumKind == 3);
    if (target.slot < 0 || target.slot >= classes || !kindMatches)
        return none;
    return {1, target.lane, namedArticulation ? item.articulation : -1, target.slot};
}

int feedDrumType(const std::array<std::vector<ui::library::ZemEntry>, 6>& feed, const std::string& path)
{
    static constexpr int kTypes[6] = {0, 1, 2, 3, 4, 4};
    if (path.empty())
        return 5;
    for (std::size_t list = 0; list < feed.size(); ++list)
        for (const ui::library::ZemEntry& e : feed[list])
            if (!e.unavailable && !e.path.empty() && e.path == path)
                return kTypes[list];
    return 5;
}

int itemDrumType(const ui::library::LibraryViewModel* model, const std::string& path)
{
    if (model != nullptr) {
        const int fromFeed = feedDrumType(model->rows, path);
        if (fromFeed != 5)
            return fromFeed;
    }
    // Without a feed answer an audio path stays 5, since only a zem has a summary to read.
    if (extensionOf(path) != "zem")
        return 5;
    const auto summary = lib::readZemSummary(path);
    // An unreadable summary, a missing drum word and a word that maps to 5 all lead on to the
    // guess from the path.
    if (summary.ok() && summary.value().metadata.drum_type) {
        const int fromWord = static_cast<int>(lib::drumTypeFromName(*summary.value().metadata.drum_type));
        if (fromWord != 5)
            return fromWord;
    }
    return fmt::guessKitDrumClass(path);
}

}  // namespace kv6::core
