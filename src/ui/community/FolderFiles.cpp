/*
 * Reads sample files into WavData and turns a folder into the rows of a share model.
 * readWavForShare tries the direct WAV reader first and falls back to the JUCE-based one, which
 * cuts long 16- and 24-bit files short. walkFolderFiles lists files in natural name order,
 * applyFolderListing rebuilds the model's rows from such a list while keeping the drums already
 * set, and applyReadOutcome then fills in one row at a time and marks duplicates.
 */
#include "ui/community/FolderFiles.h"

#include "audio/sources/AudioFiles.h"
#include "format/instruments/DrumClassGuess.h"
#include "runtime/Checksums.h"
#include "runtime/Paths.h"
#include "ui/community/logic/ShareRules.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

namespace kv6::ui::community {

namespace {

// An empty chunk moves the reader on by just 8 bytes, so a file full of them is given up after
// this many headers, about 8 MiB in.
constexpr std::uint64_t kMostChunkHeaders = 1048576;
constexpr std::uint64_t kMostDirectFrames = 67108864;
constexpr double kGeneralSeconds = 120.0;
constexpr int kDeepestFolder = 7;  // depth of the last folder whose subfolders are walked

std::uint32_t u32At(const std::uint8_t* p) noexcept
{
    // Little-endian, whatever the machine: 44 AC 00 00 gives 44100. The casts come before the
    // shifts so that a high top byte is not shifted into the sign bit of an int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t u16At(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

bool readAt(std::FILE* f, std::uint64_t offset, std::uint64_t size, std::uint64_t length, void* out)
{
    // Testing the offset first keeps size - offset from wrapping, and subtracting avoids an offset
    // + length that could overflow.
    if (offset > size || length > size - offset)
        return false;
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, length, f) == length;
}

// The RIFF/WAVE reader of plain PCM 16/24 and float 32; none for anything else.
std::optional<lib::WavData> readDirect(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || ::fseeko(file.get(), 0, SEEK_END) != 0)
        return std::nullopt;
    const off_t end = ::ftello(file.get());
    // Also catches the -1 that ftello gives on failure, before the cast to unsigned.
    if (end < 12)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(end);
    std::uint8_t head[12];
    if (!readAt(file.get(), 0, size, 12, head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool haveFormat = false, haveData = false;
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataSize = 0, dataOffset = 0, headers = 0;
    std::uint64_t offset = 12;
    while (offset <= size && size - offset >= 8) {
        if (++headers > kMostChunkHeaders)
            return std::nullopt;
        std::uint8_t chunk[8];
        if (!readAt(file.get(), offset, size, 8, chunk))
            return std::nullopt;
        offset += 8;
        const std::uint64_t chunkSize = u32At(chunk + 4);
        // A chunk that claims more than the file holds ends the walk with what was found so far. A
        // file whose sole data chunk is cut off like this therefore goes to the general reader.
        if (chunkSize > size - offset)
            break;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && chunkSize >= 16) {
            std::uint8_t body[40];
            // The extensible form keeps its real tag at byte 24, so 40 bytes are read when the
            // chunk has them. An extensible header shorter than that keeps 0xFFFE and is refused
            // below.
            const std::uint64_t take = chunkSize >= 40 ? 40 : 16;
            if (!readAt(file.get(), offset, size, take, body))
                return std::nullopt;
            tag = u16At(body);
            channels = u16At(body + 2);
            rate = u32At(body + 4);
            bits = u16At(body + 14);
            if (tag == 0xFFFE && take == 40)
                tag = static_cast<std::uint16_t>(u32At(body + 24) & 0xFFFFu);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            dataSize = chunkSize;
            dataOffset = offset;
            haveData = true;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. The pad can take offset
        // one past size, which is why the loop condition compares the two before it subtracts.
        offset += chunkSize + (chunkSize & 1u);
    }
    if (!haveFormat || !haveData || channels < 1 || channels > 2 || rate < 8000 || rate > 384000)
        return std::nullopt;
    if (!((tag == 1 && (bits == 16 || bits == 24)) || (tag == 3 && bits == 32)))
        return std::nullopt;
    const std::uint64_t frameBytes = std::uint64_t(bits / 8) * channels;
    // The format check above keeps frameBytes at 2 or more. A partial last frame is dropped: 1001
    // bytes of 16-bit stereo give 250 frames.
    const std::uint64_t frames = dataSize / frameBytes;
    if (frames == 0 || frames > kMostDirectFrames)
        return std::nullopt;
    lib::WavData wav;
    wav.bitsPerSample = bits;
    wav.channels = channels;
    wav.sampleRate = rate;
    wav.frames = frames;
    wav.bytes.resize(frames * frameBytes);
    if (!readAt(file.get(), dataOffset, size, wav.bytes.size(), wav.bytes.data()))
        return std::nullopt;
    return wav;
}

fmt::Result<lib::WavData> readGeneral(const std::string& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples < 1)
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "unreadable audio");
    const unsigned bits = reader->bitsPerSample;
    // Floating point and other depths go to the core reader, so the 120-second cut below applies
    // to 16- and 24-bit integer audio.
    if ((bits != 16 && bits != 24) || reader->usesFloatingPointData)
        return core::readAudioFile(path);
    const auto cap = static_cast<std::int64_t>(reader->sampleRate * kGeneralSeconds);
    const int frames = static_cast<int>(std::min<std::int64_t>(reader->lengthInSamples, cap));
    const int channels = reader->numChannels >= 2 ? 2 : 1;
    std::vector<int> left(static_cast<std::size_t>(frames)), right(channels == 2 ? left.size() : 0);
    int* destinations[2] = {left.data(), channels == 2 ? right.data() : nullptr};
    if (!reader->readSamples(destinations, channels, 0, 0, frames))
        return fmt::makeError(fmt::ErrorCode::ReadIo, "could not read audio");
    lib::WavData wav;
    wav.bitsPerSample = bits;
    wav.channels = static_cast<std::uint32_t>(channels);
    wav.sampleRate = static_cast<std::uint32_t>(reader->sampleRate);
    wav.frames = static_cast<std::uint64_t>(frames);
    const unsigned width = bits / 8;
    wav.bytes.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * width);
    std::uint8_t* out = wav.bytes.data();
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // JUCE gives integer samples in the top bits of 32: a 16-bit 0x1234 arrives as
            // 0x12340000, is shifted back by 16 and is written as the bytes 34 12.
            const std::int32_t value = destinations[c][i] >> (32 - bits);
            for (unsigned b = 0; b < width; ++b)
                *out++ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * b));
        }
    return wav;
}

bool isWhite(unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// The bytes before the (count + 1)th code point.
std::string cutCodePoints(std::string text, std::size_t count)
{
    std::size_t starts = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes 80 to BF continue a code point and are not counted, so the cut falls before a
        // start byte: 61 C3 A9 62 with a count of 2 becomes 61 C3 A9.
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        if (++starts > count) {
            text.resize(i);
            break;
        }
    }
    return text;
}

std::string rightTrimmed(std::string text)
{
    while (!text.empty() && isWhite(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

const char* drumWordOfClass(int drumClass, const char* none) noexcept
{
    static constexpr const char* kWords[5] = {"kick", "snare", "hh", "tom", "cymbal"};
    return drumClass >= 0 && drumClass <= 4 ? kWords[drumClass] : none;
}

std::string lastComponent(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

fmt::Result<lib::WavData> readWavForShare(const std::string& path)
{
    try {
        // A FIFO or a device would block the pool thread; only plain files are decoded.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fmt::makeError(fmt::ErrorCode::ModelInvalid, "unreadable audio");
        const std::string extension = core::lowerExtension(lastComponent(path));
        if (extension == "wav" || extension == "wave") {
            std::optional<lib::WavData> direct;
            // If the whole file does not fit in memory, the general reader still gets a chance, as
            // it may need far less after its cut.
            try {
                direct = readDirect(path);
            } catch (const std::bad_alloc&) {
                direct.reset();
            }
            if (direct)
                return std::move(*direct);
        }
        return readGeneral(path);
    } catch (const std::bad_alloc&) {
        return fmt::makeError(fmt::ErrorCode::ReadIo, "could not read audio");
    }
}

bool isFolderAudioName(const std::string& name)
{
    const std::string extension = core::lowerExtension(lastComponent(name));
    return extension == "wav" || extension == "wave" || extension == "aif" || extension == "aiff"
           || extension == "aifc" || extension == "flac";
}

std::string nameSortKey(const core::DirEntry& entry)
{
    const std::size_t dot = entry.name.find_last_of('.');
    // A dot in first place belongs to the name, so a file called .wav keeps its whole name as the
    // key, while Kick.2.WAV gives kick.2.
    std::string key = dot == std::string::npos || dot == 0 ? entry.name : entry.name.substr(0, dot);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// Compares digit runs as numbers and the rest byte by byte, on keys without case or extension:
// Kick 2.wav comes before kick 10.wav. The runs stay text throughout, so a long one cannot
// overflow an integer.
bool naturalNameLess(const core::DirEntry& a, const core::DirEntry& b)
{
    const std::string x = nameSortKey(a), y = nameSortKey(b);
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        const auto p = static_cast<unsigned char>(x[i]), q = static_cast<unsigned char>(y[j]);
        if (isDigit(p) && isDigit(q)) {
            std::size_t ei = i, ej = j;
            while (ei < x.size() && isDigit(static_cast<unsigned char>(x[ei])))
                ++ei;
            while (ej < y.size() && isDigit(static_cast<unsigned char>(y[ej])))
                ++ej;
            std::size_t si = i, sj = j;
            // Leading zeros are skipped but the last digit is kept, so 000 compares as 0. After
            // that the shorter run is the smaller number: 007 against 12 is length 1 against 2.
            while (si + 1 < ei && x[si] == '0')
                ++si;
            while (sj + 1 < ej && y[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int order = x.compare(si, ei - si, y, sj, ej - sj);
            if (order != 0)
                return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (p != q)
            return p < q;
        ++i;
        ++j;
    }
    const std::size_t leftX = x.size() - i, leftY = y.size() - j;
    // Equal leftovers mean that both keys are used up, as with Tom 02.wav and Tom 2.wav. The raw
    // names then decide, so two different names do not tie and the order is the same on each
    // listing.
    if (leftX == leftY)
        return a.name < b.name;
    return leftX < leftY;
}

void walkFolderFiles(const std::string& directory, const std::string& prefix, int depth, bool includeSubfolders,
                     std::vector<ListedFile>& out)
{
    std::vector<core::DirEntry> entries = core::listDirectory(directory);
    std::sort(entries.begin(), entries.end(), naturalNameLess);
    // Subfolders wait until the files beside them are listed, so a folder's own files come before
    // those further down.
    std::vector<std::pair<std::string, std::string>> later;
    for (const auto& entry : entries) {
        if (entry.name.empty() || entry.name.front() == '.')
            continue;
        std::string full = core::pathJoin(directory, entry.name);
        std::string rel = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        // A link is a file row, whatever it points at: the walk never follows one.
        if (!entry.isDirectory || entry.isSymlink)
            out.push_back({std::move(full), std::move(rel)});
        else if (includeSubfolders && depth <= kDeepestFolder)
            later.emplace_back(std::move(full), std::move(rel));
    }
    for (const auto& [full, rel] : later)
        walkFolderFiles(full, rel, depth + 1, includeSubfolders, out);
}

void applyFolderListing(logic::FolderShareModel& model, std::string folder, const std::vector<ListedFile>& files,
                        bool includeSubfolders)
{
    // Decided before the model is overwritten. Listing the same folder again keeps the share's
    // name and drum, while another folder, or a model with neither rows nor a name, gets them from
    // the folder name.
    const bool fresh = folder != model.folder || (model.rows.empty() && model.name.empty());
    std::map<std::string, std::string> chosen;
    for (const auto& row : model.rows)
        if (!row.drum.empty())
            chosen.emplace(row.path, row.drum);
    model.folder = std::move(folder);
    model.includeSubfolders = includeSubfolders;
    model.phase = 0;
    if (fresh) {
        const std::string last = lastComponent(model.folder);
        model.name = cutCodePoints(collapseWhiteSpace(last), 64);
        model.drum = drumWordOfClass(core::guessDrumClassFromName(last), "other");
    }
    model.rows.clear();
    model.rows.reserve(files.size());
    std::size_t audioRows = 0;
    for (const auto& file : files) {
        logic::FolderShareRow row;
        row.path = file.path;
        row.rel = file.rel;
        row.sameAs = kNoRow;
        const std::string fileName = lastComponent(file.path);
        row.audio = isFolderAudioName(fileName);
        const std::string stem = core::pathStem(fileName);
        std::string spaced = stem;
        std::replace(spaced.begin(), spaced.end(), '_', ' ');
        // The cut at 64 code points can leave a space at the end, so trimming comes last.
        row.name = rightTrimmed(cutCodePoints(collapseWhiteSpace(spaced), 64));
        if (row.name.empty())
            row.name = "Sample";
        if (row.audio) {
            row.guessedDrum = drumWordOfClass(core::guessDrumClassFromName(stem), "");
            // Skip 4 marks an audio file past the limit, counted over audio rows alone in list
            // order; 1 below marks a file that is not audio, and 0 leaves the row in.
            row.skip = ++audioRows > kFolderFileLimit ? 4 : 0;
        } else {
            row.skip = 1;
        }
        if (const auto it = chosen.find(row.path); it != chosen.end())
            row.drum = it->second;
        model.rows.push_back(std::move(row));
    }
}

bool applyReadOutcome(logic::FolderShareModel& model, const ReadOutcome& outcome)
{
    // The index is checked just against the current rows, so the caller must pass outcomes that
    // belong to the current listing.
    if (outcome.row >= model.rows.size() || !model.rows[outcome.row].audio)
        return false;
    auto& row = model.rows[outcome.row];
    row.read = true;
    row.seconds = outcome.ok ? outcome.seconds : 0.0;
    row.contentHash = outcome.ok ? outcome.digest : std::array<std::uint8_t, 16>{};
    if (!outcome.ok)
        row.skip = 2;
    // Duplicates are worked out afresh over all rows, because an earlier row may be read after a
    // later one. If rows 0 and 5 hold the same content and 5 is read first, it stands; once 0 is
    // read, 5 gets skip 3 and sameAs 0.
    std::map<std::array<std::uint8_t, 16>, std::size_t> first;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        auto& r = model.rows[i];
        if (r.skip == 3) {
            r.skip = 0;
            r.sameAs = kNoRow;
        }
        // Unreadable rows and rows past the limit are left out, so neither can become the copy
        // that others point to.
        if (!r.audio || !r.read || r.skip != 0)
            continue;
        const auto [it, added] = first.emplace(r.contentHash, i);
        if (!added) {
            r.skip = 3;
            r.sameAs = it->second;
        }
    }
    return true;
}

}  // namespace kv6::ui::community
