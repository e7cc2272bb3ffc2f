#pragma once
// Starter kits: Zem6 kits built from the drum samples of hydrogen drumkit folders
// (drumkit.xml beside its samples), one kit per drum, each drumkit's licence beside
// its kits. Any thread may call these functions (each works on its own data); all
// allocate, none locks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/Result.h"
#include "format/instruments/WavData.h"

namespace kv6::kits {

// The lanes a starter kit is made for. Toms are one lane with a kit per tom.
enum class StarterDrum : std::uint8_t { Kick, Snare, Hat, Tom, Ride, Crash, None };

// "Kick", "Snare", "Hat", "Tom", "Ride", "Crash", "None".
const char* starterDrumName(StarterDrum drum) noexcept;

// The drum an instrument name stands for: the drum-class guess from its words, a
// cymbal split into ride or crash by the first of those words it holds (other
// cymbals are None).
StarterDrum starterDrumOf(const std::string& instrumentName);

struct DrumkitLayer {
    std::string file;  // as drumkit.xml names it, relative to the drumkit folder
    double minVelocity = 0.0;
    double maxVelocity = 1.0;
};

struct DrumkitInstrument {
    std::string name;
    std::vector<DrumkitLayer> layers;  // softest first
};

struct Drumkit {
    std::string folder;   // the drumkit folder
    std::string name;     // drumkit.xml's name, else the folder's name
    std::string author;
    std::string licence;  // drumkit.xml's <license> (or <licence>), empty when it has none
    std::vector<DrumkitInstrument> instruments;
};

// Reads folder/drumkit.xml: both the layered form (<layer> elements) and the old
// one-file form (<filename> on the instrument). Layers are sorted by velocity.
// Errors name the file: missing, not XML, not a drumkit.
fmt::Result<Drumkit> readDrumkit(const std::string& folder);

// For each of kick, snare, hat, ride and crash the first instrument of that drum,
// and every tom, in drumkit order; each entry lists that drum's candidates in order
// (a candidate whose samples do not decode gives way to the next; toms have one).
struct DrumChoice {
    StarterDrum drum = StarterDrum::None;
    std::vector<const DrumkitInstrument*> candidates;
};
std::vector<DrumChoice> chooseInstruments(const Drumkit& kit);

// The licence text of a drumkit in a Debian machine-readable copyright file: the
// "Files:" paragraph naming "drumkits/<name>.h2drumkit" for one of the names
// (its '?' and '*' patterns), followed by the stand-alone "License:" paragraph of
// the same licence when the file has one. Nothing when no paragraph names it.
std::optional<std::string> copyrightStanza(const std::string& copyrightText, const std::vector<std::string>& names);

// Decodes a WAV, AIFF or FLAC sample at its own depth: 8- and 16-bit integer
// samples as 16-bit, 24-bit as 24-bit, float and 32-bit integer as 32-bit float;
// mono, or the first two channels. Errors name the file.
fmt::Result<lib::WavData> decodeSample(const std::string& path);

// What the Debian package lists, as `dpkg -L` prints it: the drumkit folder (the
// listed folder named "drumkits" that holds drumkit folders) and the copyright file.
struct PackageFiles {
    std::string drumkits;
    std::string copyright;
};
PackageFiles packageFilesFromListing(const std::string& listing);

struct StarterKitOptions {
    std::string source;     // a folder of drumkit folders
    std::string dest;       // the kit folder; kits go to dest/"Starter kits"/<drumkit>/
    std::string copyright;  // the copyright file the licences come from
    std::vector<std::string> drumkits;  // folder or drumkit names; empty: every drumkit
    bool dryRun = false;
};

struct StarterKitSummary {
    int written = 0;
    int kept = 0;      // up to date, not rebuilt
    int refused = 0;   // instruments and drumkits left out
    int failed = 0;    // writes that failed
    int exitCode = 0;  // 0 when nothing failed and the destination holds kits
};

// Builds the starter kits, one line per kit written, kept or refused and per
// drumkit left out through say, then "N kits in DEST". A drumkit whose licence
// is not found writes nothing. A kit whose SOURCES.txt line matches its sources
// (names and sizes) is kept; every file goes in through a temporary file, so a
// failure leaves no partial one.
StarterKitSummary buildStarterKits(const StarterKitOptions& options, const std::function<void(const std::string&)>& say);

}  // namespace kv6::kits
