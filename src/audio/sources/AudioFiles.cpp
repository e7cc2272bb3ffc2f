/*
 * Recognises audio files by extension, describes files on disk and decodes audio into interleaved
 * 32-bit float samples. Both readAudioFile overloads end in decodeWith, which opens a reader,
 * checks its format, caps the length and copies the samples block by block. Errors return as
 * results with a code and the path to show.
 */
#include "audio/sources/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kv6::core {

namespace {

// Changes A to Z alone, whatever the locale, and leaves the bytes of UTF-8 characters as they are.
char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Entries must be lower case, because the comparison lowers just the caller's text.
constexpr std::array<std::string_view, 11> kAudioExtensions {
    "wav", "aif", "mp3", "ogg", "m4a", "aac", "caf", "wave", "aiff", "aifc", "flac"};

}  // namespace

// "/a/Kick.WAV" gives "wav". "/kits.v2/snare" gives nothing, as its last dot belongs to a folder,
// and so does a name ending in a dot.
std::string lowerExtension(std::string_view path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= path.size())
        return {};
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > dot)
        return {};
    std::string ext(path.substr(dot + 1));
    for (auto& c : ext)
        c = asciiLower(c);
    return ext;
}

bool isAudioFileExtension(std::string_view extension) noexcept
{
    for (const auto known : kAudioExtensions) {
        if (known.size() != extension.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size() && same; ++i)
            same = asciiLower(extension[i]) == known[i];
        if (same)
            return true;
    }
    return false;
}

bool isAudioFileExtension(const char* extension, std::size_t length) noexcept
{
    if (extension == nullptr)
        return false;
    return isAudioFileExtension(std::string_view(extension, length));
}

FileInfo fileInfo(const std::string& path) noexcept
{
    FileInfo info;
    struct stat st {};
    // stat follows symbolic links, so size and time are those of the target. On failure info is
    // returned as constructed.
    if (::stat(path.c_str(), &st) != 0)
        return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return info;
}

namespace {

fmt::Result<lib::WavData> decodeWith(const juce::File& file, const std::string& shownPath)
{
    using fmt::ErrorCode;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(file.existsAsFile() ? formats.createReaderFor(file) : nullptr);
    if (reader == nullptr)
        return fmt::makeError(ErrorCode::ModelInvalid, "unsupported or unreadable audio file: " + shownPath);

    const double rate = reader->sampleRate;
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate >= 1.0) || reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return fmt::makeError(ErrorCode::ModelInvalid, "empty audio file: " + shownPath);

    lib::WavData out;
    out.bitsPerSample = 32;
    // Mono stays mono; a file with more channels gives two.
    out.channels = reader->numChannels == 1 ? 1u : 2u;
    out.sampleRate = static_cast<std::uint32_t>(std::min(rate, 4294967295.0));
    // Longer files are cut at the cap, not refused. The product is formed in 64 bits because it
    // can exceed 32.
    const auto cap = static_cast<std::int64_t>(kMaxAudioFileSeconds) * static_cast<std::int64_t>(out.sampleRate);
    const std::int64_t frames = std::min<std::int64_t>(reader->lengthInSamples, cap);
    out.frames = static_cast<std::uint64_t>(frames);

    const int channels = static_cast<int>(out.channels);
    try {
        // Four bytes per sample: 44100 stereo frames take 352800 bytes.
        out.bytes.resize(static_cast<std::size_t>(frames) * out.channels * sizeof(float));
    } catch (const std::bad_alloc&) {
        return fmt::makeError(ErrorCode::AllocationFailed, "not enough memory to decode " + shownPath);
    }

    constexpr int kChunk = 65536;
    juce::AudioBuffer<float> block(channels, kChunk);
    auto* dest = out.bytes.data();
    for (std::int64_t pos = 0; pos < frames;) {
        // The last block may be shorter: 150000 frames are read as 65536, 65536 and 18928.
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, frames - pos));
        if (!reader->read(&block, 0, n, pos, true, true))
            return fmt::makeError(ErrorCode::ReadIo, "could not read: " + shownPath);
        // Interleave; floats are little-endian on every platform this builds for.
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float v = block.getSample(c, i);
                // memcpy, because dest points into plain bytes with no promise of float alignment.
                std::memcpy(dest, &v, sizeof v);
                dest += sizeof v;
            }
        }
        pos += n;
    }
    return out;
}

}  // namespace

fmt::Result<lib::WavData> readAudioFile(const juce::File& file)
{
    return decodeWith(file, file.getFullPathName().toStdString());
}

fmt::Result<lib::WavData> readAudioFile(const std::string& path)
{
    const auto text = juce::String::fromUTF8(path.c_str());
    const juce::File file = juce::File::isAbsolutePath(text)
        ? juce::File(text)
        : juce::File::getCurrentWorkingDirectory().getChildFile(text);
    // Errors show the path as the caller wrote it, not the resolved one.
    return decodeWith(file, path);
}

}  // namespace kv6::core
