#pragma once
// A shared folder's files: the decoder of one sample file, the walk in natural order and
// the rows a listing gives the folder model.
#include "format/Result.h"
#include "format/instruments/WavData.h"
#include "library/core/DirList.h"
#include "ui/community/logic/ShareModels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::community {

class ShareService;

// The rows a folder share reads at most.
inline constexpr std::size_t kFolderFileLimit = 500;
// No row repeats another.
inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

struct ListedFile {
    std::string path;  // bytes as listed: a file name need not be UTF-8
    std::string rel;
};

struct ScanTarget {
    std::size_t row = 0;
    std::string path;
};

struct ReadOutcome {
    ShareService* service = nullptr;
    std::weak_ptr<int> token;
    int generation = 0;
    std::uint64_t row = 0;
    bool ok = false;
    double seconds = 0.0;
    std::array<std::uint8_t, 16> digest{};
};

// One sample file as decoded audio: PCM 16/24 and float 32 WAV files straight from their
// data chunk, anything else through the general readers (at most 120 s). Only regular
// files (a link is followed) are read, so a FIFO never blocks. Running out of memory is
// "could not read audio". Any thread, no shared state; allocates, reads the file.
fmt::Result<lib::WavData> readWavForShare(const std::string& path);

// True for the audio extensions a folder share reads (wav, wave, aif, aiff, aifc, flac).
bool isFolderAudioName(const std::string& name);

// The sort key of an entry: its name up to the last dot (unless the dot opens the name),
// ASCII letters lowered. Any thread; allocates.
std::string nameSortKey(const core::DirEntry& entry);
// Natural order: digit runs by value, then bytes; equal keys by their raw names. A strict
// weak ordering. Any thread; allocates.
bool naturalNameLess(const core::DirEntry& a, const core::DirEntry& b);

// Appends the files below `directory` (hidden entries left out), a folder's own files before
// its subfolders', at most eight folder levels down, never through a link to a folder.
// Any thread; allocates, reads the file system.
void walkFolderFiles(const std::string& directory, const std::string& prefix, int depth, bool includeSubfolders,
                     std::vector<ListedFile>& out);

// Replaces the model's rows by the listing: names, guessed drums, the audio test and the
// file limit; a new folder also names the collection and sets its drum. A chosen drum
// survives for the same path. Message thread; allocates.
void applyFolderListing(logic::FolderShareModel& model, std::string folder, const std::vector<ListedFile>& files,
                        bool includeSubfolders);

// Applies one read to the model and finds the repeats again; false when the row is gone or
// not audio. Message thread.
bool applyReadOutcome(logic::FolderShareModel& model, const ReadOutcome& outcome);

}  // namespace kv6::ui::community
