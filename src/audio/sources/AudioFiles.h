#pragma once
// Plain audio files: extension tests, file status and decoding into WavData.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/instruments/WavData.h"
#include "format/Result.h"

namespace juce {
class File;
}

namespace kv6::core {

// The text after the last '.', ASCII lower-cased, when that dot lies after the
// last '/' and is not the last character; empty otherwise. Only '/' separates.
std::string lowerExtension(std::string_view path);

// True for the extensions the cache imports: wav, aif, mp3, ogg, m4a, aac, caf,
// wave, aiff, aifc, flac (without the dot, any letter case).
bool isAudioFileExtension(std::string_view extension) noexcept;
bool isAudioFileExtension(const char* extension, std::size_t length) noexcept;

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
};

// One stat() call; exists is false when it fails.
FileInfo fileInfo(const std::string& path) noexcept;

// The longest stretch readAudioFile decodes.
inline constexpr std::uint32_t kMaxAudioFileSeconds = 120;

// Decodes a plain audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3) into 32-bit float
// interleaved frames: one channel for a mono source, else the first two; at most
// 120 s. Errors: "unsupported or unreadable audio file: " (ModelInvalid) when no
// reader accepts it, "empty audio file: " (ModelInvalid) for no frames or no rate,
// "could not read: " (ReadIo) when decoding fails, each followed by the path.
fmt::Result<lib::WavData> readAudioFile(const juce::File& file);
fmt::Result<lib::WavData> readAudioFile(const std::string& path);

}  // namespace kv6::core
