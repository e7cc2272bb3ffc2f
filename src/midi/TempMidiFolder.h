#pragma once
// The folder the MIDI drag export writes into: "Kolvaren6Midi", one sub-folder
// per processor instance, in the product's temporary folder (runtime/Paths.h):
// a per-user place, never the shared /tmp, because its clean-up deletes what it
// finds there.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv6::midi {

std::string tempMidiRoot();

// True for the name form of an instance folder: 32 lowercase hex digits. Any thread.
bool isExportInstanceName(std::string_view name) noexcept;

// Deletes every entry of `root` named like an instance folder, other than
// `keepName`, whose modification time
// lies more than 24 hours before `nowMs` (ms since 1970). Refuses (-1) a root
// that is a symbolic link, not a directory or not the user's own; an entry
// whose time cannot be read is kept. Returns the number of entries deleted,
// 0 when the root does not exist.
int cleanTempMidiFolder(const std::string& root, const std::string& keepName, std::int64_t nowMs);

}  // namespace kv6::midi
