#pragma once
// The shared cache that turns kit files and plain audio files into playable
// instruments: Zem6 kits are read directly, plain audio files are converted once
// into kits kept in the "Audio Cache" folder, legacy kits through the legacy
// import. Every entry point is static: the cache is one per process.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "format/Result.h"
#include "format/TailReader.h"
#include "format/instruments/Instrument.h"

namespace juce {
class AudioProcessor;
}
namespace kv6::fmt {
class Zem6File;
}

namespace kv6::core {

// A kit's description as the cache returns it; copied as a whole.
struct SlotKitInfo {
    std::int32_t sampleCount = 0;
    std::uint8_t converted = 0;  // 1: built from a plain audio file or a legacy kit
    std::string instrumentName;
    std::string drumType;        // the kit's drum class word
    std::string collection;
    std::uint16_t status = 38;   // 0 once loaded; ReadIo (38) until then
    std::string kitPath;         // the kit file the instrument was read from

    friend bool operator==(const SlotKitInfo&, const SlotKitInfo&) = default;
};

// The fields of a kit-load build that the cache fills.
struct SourceBuild {
    std::unique_ptr<Instrument> instrument;  // empty on failure
    std::string reportText;
    std::vector<std::string> reportLines;
    std::int32_t reportValue = 0;
    SlotKitInfo kitInfo;
    std::string error;  // empty on success
    std::int32_t failureSource = 0;
    std::int32_t failureCode = 0;
    bool noFile = false;  // the path is empty, missing or a folder
};

class AudioFileCache {
public:
    // Which of the cache's readers failed.
    enum FailureSource : std::int32_t {
        None = 0,
        AudioDecode = 1,      // decoding or converting a plain audio file
        KitReader = 2,        // opening or reading a Zem6 kit
        LegacyReader = 3,     // parsing or converting a legacy kit
        InstrumentBuild = 4,  // building the instrument from a readable kit
    };

    // Error codes of rebuildAtRate.
    enum RebuildError : int {
        RebuildOk = 0,
        RebuildInvalidRate = 1,
        RebuildNoReader = 2,
        RebuildFailed = 3,
        RebuildSourceChanged = 4,
    };

    // Loads a kit (Zem6 or legacy) or a plain audio file into an instrument at the
    // processor's rate (44,100 Hz before it is prepared). Blocks while it decodes;
    // any thread; never throws.
    static SourceBuild acquireSource(const juce::AudioProcessor& processor, const std::string& path);
    static SourceBuild acquireSource(double sessionRate, const std::string& path);

    // A new instrument rebuilt at rate from the reader and kit the old one kept;
    // the old one is not changed. An empty record on failure, errorCode set.
    static SlotInstrument rebuildAtRate(const Instrument& instrument, int rate, int& errorCode);

    // The converted kit kept for an audio file under a trim setting:
    // <app data>/Audio Cache/<legal stem>-<hash>.zem; empty when the file cannot
    // be described (missing, a folder).
    static std::string cacheEntryPath(const std::string& audioPath, bool trim, std::int32_t startDb,
                                      std::int32_t endDb);
    static std::string cacheEntryPath(const std::string& audioPath, bool trim, std::uint64_t packedThresholds);
    static std::uint64_t packThresholds(std::int32_t startDb, std::int32_t endDb) noexcept;

    // "3|" + path + "|" + size + "|" + time + suffix.
    static std::string entryKey(const std::string& path, std::uint64_t size, std::uint64_t mtimeNs,
                                const std::string& suffix);
    // "" when off, else "|trim|s<start>|e<end>".
    static std::string trimSuffix(bool on, std::int32_t startDb, std::int32_t endDb);
    // h = h * 101 + code point over the key's code points (malformed UTF-8 counts
    // as U+FFFD), modulo 2^64, in lower-case hex without leading zeros.
    static std::string keyHash(const std::string& key);

    static std::string cacheFolder();
    static std::string retiredListPath();
    // Hash text -> source path; lines without a TAB or starting with one are skipped.
    static std::map<std::string, std::string> readRetiredList(const std::string& path);

    // One step of the retirement pass over the converted kits of "Audio Cache"
    // (at most one pass an hour): of at most 25 kits it deletes those whose source
    // in the retired list still converts to that very kit; kits with a ".keep"
    // marker or younger than an hour stay. True while kits remain to examine.
    // Any thread (the hub worker); takes the cache's upkeep lock; allocates.
    static bool retire();

    // The converted kit in "Audio Cache" that stands for kitPath (a converted kit
    // that no longer exists) given the audio files a state names; empty for none.
    static std::string retiredSource(const std::string& kitPath, const std::vector<std::string>& audioPaths);

    // The trim setting plain audio files are converted with (process-wide).
    struct TrimSettings {
        bool on = true;
        std::int32_t startDb = -60;
        std::int32_t endDb = -90;
    };
    static void setTrimSettings(const TrimSettings& settings);
    static TrimSettings trimSettings();
};

// The kit's own sample rates: each row's rate, else its AUDI head's.
fmt::Result<std::vector<std::uint32_t>> kitSampleRates(const fmt::Zem6File& file);

}  // namespace kv6::core
