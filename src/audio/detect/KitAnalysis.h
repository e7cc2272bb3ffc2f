#pragma once
// The kit analysis of an instrument for one lane's detector configuration: every
// kit sample is read, brought to the analysis rate and measured (onset, length,
// first 6000 samples, attack data). The result is cached in the instrument, up
// to four configurations keyed by the Al6 key and the sample count, so engine
// rebuilds and kit reloads copy a cached record instead of measuring again.
//
// Builds run on the kit-load pool, the message thread and analysis workers, often
// for the same instrument at once; each shares its samples out to a few helper
// threads and waits for its own samples only. The cache mutex guards only the entry list:
// the analysis runs outside it and its result is inserted under it; of two
// threads that analysed the same key, the second to insert drops its copy.
#include "audio/detect/Al6.h"
#include "format/instruments/Instrument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::detect {

inline constexpr std::size_t kAl6CacheEntries = 4;
inline constexpr std::uint32_t kMaxNativeRate = 768000;  // Hz; a sample above it is not analysed

struct Al6BuildResult {
    std::uint32_t analysed = 0;  // samples measured (or the cached entry's count)
    bool fromCache = false;
    Al6Error error = Al6Error::none;
    std::string message;  // a whole sentence for the user when not ok, or when samples were left out
    // Samples left out of the analysis because their native rate is 0 or above
    // 768 kHz; their records keep the values of init.
    std::vector<std::int32_t> badRateSamples;

    bool ok() const noexcept { return error == Al6Error::none; }
};

// Fills the record's heads, records and sample store for the instrument's
// samples, from the cache when it can: a fresh record is looked up (and, when
// analysed, inserted); a record that was already used is measured again and the
// cache is untouched. The record must have been initialised for the instrument's
// sample count. On a failure (a refused key, a record that is not initialised,
// memory) the result says why, the record is left not ready and nothing was
// inserted; the function never throws.
// Any thread but a kit analysis helper (never the audio thread); locks, blocks, allocates.
Al6BuildResult buildAl6(const Instrument& instrument, Al6& config) noexcept;

// Who measures the samples: the caller and the kit analysis helpers ("kv6-t44",
// a few threads started once per process), or the caller alone. Both give the
// same record, byte for byte: the helpers measure under the caller's
// floating-point control word (flush-to-zero, denormals-are-zero, rounding).
enum class KitAnalysisThreads : std::uint8_t { helpers, callerOnly };

// The measurement itself, without the cache. With helpers the caller measures
// its share and waits for the samples the helpers took (only those). Never
// throws; a failure is in the result and leaves the record not ready.
// Any thread but a kit analysis helper (never the audio thread); locks, blocks, allocates.
Al6BuildResult analyseKitSamples(const Instrument& instrument, Al6& config,
                                 KitAnalysisThreads threads = KitAnalysisThreads::helpers) noexcept;

// How many helper threads share the kit analyses: up to three, fewer when the
// process may run on fewer than four processors, none on one. Starts them on
// first use. Any thread; locks on first use, allocates.
int kitAnalysisHelperCount();

// When the cache holds the key with the instrument's sample count, copies the
// cached record into the config as buildAl6 does on a hit; otherwise initialises
// the config for the key and the instrument's sample count and builds it.
// Any thread but a kit analysis helper (never the audio thread); locks, blocks, allocates.
Al6BuildResult acquireAl6(const Instrument& instrument, Al6& config, const Al6Key& key) noexcept;

}  // namespace kv6::detect
