#pragma once
// The MIDI file of the detected hits: a Standard MIDI File (format 1, 480
// ticks per quarter note) with a conductor track and one note track per lane,
// or one combined track. Files live in this processor's folder under the
// private MIDI folder, in a sub-folder named by a fingerprint of everything
// the file holds, so an unchanged export hands back the file already written.
#include "midi/MidiExportSnapshot.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv6::midi {

inline constexpr int kTicksPerQuarter = 480;

// One processor's export folder and its newest files. Message thread only.
struct MidiExportCache {
    std::string instanceId;  // 32 lowercase hex digits of a version-4 UUID
    std::uint32_t lastFingerprint = 0;
    std::string lastPath;
    std::deque<std::pair<std::uint32_t, double>> recentFolders;  // fingerprint, monotonic ms; oldest first
    std::string root;                 // the "Kolvaren6Midi" folder; empty: tempMidiRoot()
    std::function<double()> clockMs;  // empty: the monotonic millisecond clock
};

// A fresh instance id, empty lastFingerprint/lastPath/recentFolders.
// Any thread; allocates.
void resetMidiExportCache(MidiExportCache& cache);

// 32 lowercase hex digits of a random version-4 UUID. Any thread; allocates.
std::string makeExportInstanceId();

// True for names of the instance form (32 lowercase hex digits). Any thread.
bool isExportInstanceName(std::string_view name) noexcept;

// "Kick" .. "Crash" (lane clamped to 0..5); "Kit" for all lanes; then ".mid".
// Any thread; allocates.
std::string exportFileName(const MidiExportSnapshot& snapshot);

// The state token: (passCounter x 0x9E3779B9) XOR the low 32 bits of the map revision.
// Any thread, wait-free.
std::uint32_t exportStateToken(std::uint32_t passCounter, std::int64_t mapRevision) noexcept;

// CRC-32C over the token, the note map, offsets, flags, tempo, meter, time
// map and every hit. Any thread; allocates.
std::uint32_t exportFingerprint(const MidiExportSnapshot& snapshot, std::uint32_t stateToken);

// A note's length when the hit has none: 20 ms, in single precision as the
// analysis computes it, truncated (882 at 44.1 kHz). Any thread, wait-free.
std::int64_t exportDefaultLength(double sampleRate) noexcept;

// The file's bytes (empty when no exported lane has a hit). Any thread; allocates.
std::vector<std::uint8_t> buildExportBytes(const MidiExportSnapshot& snapshot);

// Writes (or reuses) the file for the snapshot; returns its full path, or ""
// when no exported lane has a hit or the folder or file cannot be made. Retires folders
// of earlier exports older than 30 s (never the newest). The cache changes
// only on success. Message thread; allocates, writes files.
std::string writeExportFile(MidiExportCache& cache, const MidiExportSnapshot& snapshot, std::uint32_t stateToken,
                            const std::string& fileName);

// The construction sweep: deletes the other instances' folders last modified
// more than 24 hours before nowMs (ms since 1970). Returns the number deleted.
// Message thread; writes files.
int sweepMidiExportFolders(const MidiExportCache& cache, std::int64_t nowMs);

}  // namespace kv6::midi
