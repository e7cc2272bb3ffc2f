/*
 * Rebuilds an instrument for another sample rate and logs a failed rebuild with its code and the
 * kit's file name.
 */
#include "state/kitload/LaneSampleHolders.h"

#include "audio/Diag.h"
#include "audio/sources/AudioFileCache.h"

namespace kv6::prepare {

std::string instrumentFileName(const Instrument& instrument)
{
    const std::string& path = instrument.kitSource != nullptr && !instrument.kitSource->path.empty()
        ? instrument.kitSource->path
        : instrument.name;
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

SlotInstrument rebuildInstrumentAtRate(int rate, const Instrument* instrument)
{
    // An empty result means either that nothing had to be done or that the rebuild failed; only
    // the failure is logged.
    if (instrument == nullptr || instrument->builtFor(rate))
        return {};
    int code = 0;
    SlotInstrument rebuilt = core::AudioFileCache::rebuildAtRate(*instrument, rate, code);
    if (!rebuilt)
        audio::logEvent(audio::event::instrumentRebuildFailed, {code}, instrumentFileName(*instrument).c_str());
    return rebuilt;
}

}  // namespace kv6::prepare
