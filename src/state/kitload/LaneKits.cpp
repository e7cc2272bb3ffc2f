/*
 * Carries kits between lane cells and parked slots, along with the state that has to travel with
 * them. A slot gives up its instrument through releaseInstrument, which move assignment and the
 * destructor also use, so a bound slot passes it to its site's retire lists. A lane exchange swaps
 * the cell under the engine mutex and leaves the old instrument to the caller, while an unload
 * goes through the ordinary install. The reverb copy and the lane swap do nothing for a lane
 * outside 0..5.
 */
#include "state/kitload/LaneKits.h"
#include "state/kitload/EditorKitOps.h"

#include "audio/chain/ConvolutionReverb.h"
#include "audio/sources/AudioFiles.h"
#include "runtime/AppDataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv6::state {

// The source keeps its site binding and load numbers, but its instrument pointer is now null, so
// its destructor retires nothing.
StripSlot::StripSlot(StripSlot&& o) noexcept
    : instrument(std::move(o.instrument)),
      path(std::move(o.path)),
      kitInfo(std::move(o.kitInfo)),
      analysis(std::move(o.analysis)),
      loadPending(o.loadPending),
      loadToken(o.loadToken),
      loadFlag(o.loadFlag),
      retireSite(o.retireSite),
      retireLane(o.retireLane)
{
}

StripSlot& StripSlot::operator=(StripSlot&& o)
{
    if (this == &o)
        return *this;
    // This comes first, while the site and lane still describe the instrument being replaced. A
    // plain pointer assignment would free it at once, even if the audio thread were still reading
    // it.
    releaseInstrument();
    instrument = std::move(o.instrument);
    path = std::move(o.path);
    o.path.clear();
    // The numbers are copied and stay in the source; the texts move.
    kitInfo.sampleCount = o.kitInfo.sampleCount;
    kitInfo.converted = o.kitInfo.converted;
    kitInfo.status = o.kitInfo.status;
    kitInfo.instrumentName = std::move(o.kitInfo.instrumentName);
    kitInfo.drumType = std::move(o.kitInfo.drumType);
    kitInfo.collection = std::move(o.kitInfo.collection);
    kitInfo.kitPath = std::move(o.kitInfo.kitPath);
    // A moved-from string has an unspecified value, so clearing is what makes the source's texts
    // reliably empty.
    o.kitInfo.instrumentName.clear();
    o.kitInfo.drumType.clear();
    o.kitInfo.collection.clear();
    o.kitInfo.kitPath.clear();
    analysis = std::move(o.analysis);
    loadPending = o.loadPending;
    loadToken = o.loadToken;
    loadFlag = o.loadFlag;
    // A source bound to no site leaves this slot's binding alone, so the instrument just taken
    // over is still retired through the site known here.
    if (o.retireSite != nullptr) {
        retireSite = o.retireSite;
        retireLane = o.retireLane;
    }
    return *this;
}

StripSlot::~StripSlot()
{
    releaseInstrument();
}

void StripSlot::releaseInstrument()
{
    if (instrument == nullptr)
        return;
    if (retireSite != nullptr)
        voices::retireInstrument(*retireSite, retireLane, std::move(instrument));
    // Frees the instrument of a slot without a site; after a retire, ownership has already been
    // passed on.
    instrument.reset();
}

std::unique_ptr<Instrument> exchangeLaneInstrument(voices::InstallSite& site, unsigned lane,
                                                   std::unique_ptr<Instrument> instrument)
{
    if (lane > 5u)
        return instrument;
    const int l = static_cast<int>(lane);
    // Done before the engine mutex is taken, so the configuration is not prepared while others
    // wait for that mutex.
    voices::warmDetectorConfig(site, l, -1, instrument.get());
    const std::lock_guard<std::mutex> lock(site.engineMutex);
    voices::LaneInstrumentCell& cell = site.instruments.lanes[lane];
    // The cell takes over the raw pointer and gives up the old one in a single step, so a reader
    // finds either the old or the new instrument. The old one is owned by the returned pointer
    // from here on.
    std::unique_ptr<Instrument> previous(cell.current.exchange(instrument.release()));
    // Lane state and voice pool are brought into line with the new instrument under the same lock,
    // and only when the engines have been prepared.
    if (site.prepared) {
        std::unique_ptr<detect::Al6> none;
        std::unique_ptr<detect::Al6> noneAlt;
        voices::resetLaneForInstrument(site, l, cell.load(), none, noneAlt);
        voices::sizeVoicePool(site);
    }
    return previous;
}

void unloadLaneInstrument(voices::InstallSite& site, int lane)
{
    std::unique_ptr<Instrument> none;
    std::unique_ptr<detect::Al6> a;
    std::unique_ptr<detect::Al6> b;
    voices::installLaneInstrument(site, lane, none, a, b);
}

// The source byte, preview path, articulation, applied generation and unsaved-edits flag are left
// as they are.
void forgetLaneKit(LaneKitRecord& r)
{
    r.hasPath = false;
    r.path.clear();
    r.keptPath.clear();
    r.kitInfo = core::SlotKitInfo{};
    r.status = 0;
    r.analysis.reset();
    r.changed = 0;
}

bool isUnsavedKitPath(const std::string& path)
{
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // Resolved, links included: a planted link must not pass for an unsaved kit.
    return core::liesWithin(path, appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString(), false);
}

bool isUnsavedKitForAudio(const std::string& audioPath, const std::string& kitPath)
{
    // juce::File takes absolute paths only; anything else cannot be inside "Unsaved".
    if (kitPath.empty() || kitPath.front() != '/' || audioPath.empty() || audioPath.front() != '/')
        return false;
    if (!core::isAudioFileExtension(core::lowerExtension(audioPath)))
        return false;
    const juce::File kit(juce::String::fromUTF8(kitPath.c_str()));
    if (!kit.isAChildOf(appDataFolder().getChildFile("Unsaved")))
        return false;
    // The cache entry's path depends on the trim setting as well as the audio path, so the current
    // setting is read first.
    const core::AudioFileCache::TrimSettings trim = core::AudioFileCache::trimSettings();
    const std::string entry = core::AudioFileCache::cacheEntryPath(audioPath, trim.on, trim.startDb, trim.endDb);
    if (entry.empty())
        return false;
    const juce::File converted(juce::String::fromUTF8(entry.c_str()));
    // For example, an entry x.kit in the cache folder matches x.kit in a subfolder of "Unsaved" by
    // name, though their full paths differ.
    return converted.getFullPathName() == kit.getFullPathName() || converted.getFileName() == kit.getFileName();
}

void copyLaneReverb(reverb::ReverbSlots& slots, int from, int to)
{
    if (static_cast<unsigned>(from) > 5u || static_cast<unsigned>(to) > 5u || from == to)
        return;
    reverb::LaneReverbSlot& src = slots.lanes[static_cast<std::size_t>(from)];
    reverb::LaneReverbSlot& dst = slots.lanes[static_cast<std::size_t>(to)];
    int index = src.irIndex;
    // The default is looked up per lane, so it is turned into the source lane's actual entry;
    // copied as it stands, it could mean another entry for the target. With an empty library the
    // default marker itself is copied.
    if (index == reverb::kIrDefault) {
        reverb::IrLibrary::scan(slots);
        if (!slots.library.empty())
            index = reverb::IrLibrary::defaultIndex(slots, from);
    }
    dst.irIndex = index;
    dst.irName = src.irName;
    dst.irPath = src.irPath;
    render::ConvolutionReverb* target = slots.laneReverbs[static_cast<std::size_t>(to)];
    // A buffer the target already shares is not staged again. Without a lane reverb the slot still
    // records the new buffer.
    if (dst.ir != src.ir) {
        dst.ir = src.ir;
        if (target != nullptr)
            reverb::stageLaneIr(*target, dst.ir);
    }
    dst.morphTexts = src.morphTexts;
    if (dst.morphBank != src.morphBank) {
        dst.morphBank = src.morphBank;
        if (target != nullptr)
            reverb::selectLaneIr(*target, true);
    }
}

void swapLaneKitState(map::MapStateRecord& m, int a, int b)
{
    if (a == b || static_cast<unsigned>(a) > 5u || static_cast<unsigned>(b) > 5u)
        return;
    const auto ua = static_cast<std::size_t>(a);
    const auto ub = static_cast<std::size_t>(b);
    std::swap(m.lanes[ua], m.lanes[ub]);
    std::swap(m.lanePresent[ua], m.lanePresent[ub]);
    for (map::HitEditEvent& e : m.events) {
        if (e.lane != a && e.lane != b)
            continue;
        // The event is renumbered before the test, and presence was swapped above, so it is
        // checked against its new lane. With lanes 1 and 4, an event of lane 1 becomes 4 and reads
        // the presence that came from lane 1. It loses its resolved frame if that lane is absent,
        // its frame lies outside 0..length-1 or it is flagged as ignored.
        e.lane = static_cast<std::uint8_t>(e.lane == a ? b : a);
        if (m.lanePresent[e.lane] == 0 || e.frame < 0 || e.frame >= m.length || (e.flags & map::kEventIgnore) != 0) {
            e.unresolved = 1;
            e.resolvedFrame = -1;
        }
    }
    // Each hit also stores its lane number, which the swap of the lane records did not change.
    for (map::MapHit& h : m.lanes[ub].hits)
        h.lane = static_cast<std::uint8_t>(b);
    for (map::MapHit& h : m.lanes[ua].hits)
        h.lane = static_cast<std::uint8_t>(a);
}

void clearUnsavedCopyRecord(UnsavedCopyRecord& r)
{
    r.lane = 0;
    r.flagA = 0;
    r.flagB = 0;
    r.value = 0;
    r.sourcePath.clear();
    r.copyPath.clear();
}

std::string kitFileName(const std::string& path)
{
    // Both separators count on every platform: "/kits/Rock.kit" gives "Rock.kit", and a path
    // ending in a separator gives an empty name.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace kv6::state
