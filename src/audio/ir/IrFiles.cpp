/*
 * Turns an impulse response on disk into what a lane's reverb convolves with, and finds the
 * factory files to choose from. A WAV is read whole, decoded to floats, resampled to the slots' IR
 * rate, scaled to unit energy, kept in the lane's slot and, where the lane has a reverb, staged
 * there. That chain starts from a caller's path or from the slot's own choice: a user file, a
 * position in the sorted factory list, or the lane's default. Errors come back as text, and a file
 * that cannot be read leaves the slot's IR as it was.
 */
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"

namespace kv6::reverb {

namespace {

// 268435456 bytes. The size is tested against this before the buffer is allocated, so an oversized
// file costs no memory.
constexpr std::uint64_t kMaxIrFileBytes = 256ull << 20;
constexpr int kIrResampleTaps = 64;

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a top byte of 0x80 or more, shifted by 24 as an int, would run
// into the sign bit.
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

IrWavResult refuse(std::string message)
{
    IrWavResult r;
    r.message = std::move(message);
    return r;
}

bool validLane(int lane) { return lane >= 0 && lane < kLaneCount; }

// Reads and resamples an IR file to the slots' IR rate.
IrWavResult readResampled(const ReverbSlots& slots, const std::string& path, std::shared_ptr<ResampledIr>& out)
{
    auto read = readIrWav(path);
    if (!read.ok)
        return read;
    // The rate is cut to a whole number, so anything under 1 Hz counts as not set.
    const int to = static_cast<int>(slots.irSampleRate);
    if (to < 1)
        return refuse("IR sample rate is not set");
    auto ir = std::make_shared<ResampledIr>();
    const auto& w = read.wav;
    resampleIrPair(*ir, w.left.data(), w.left.size(), w.right.data(), w.right.size(), w.sampleRate, to);
    // After the resampling, since the sum of squares grows with the number of samples: doubling
    // the rate about doubles it.
    normaliseIrEnergy(*ir);
    // Set only here, so a refused file leaves the caller's pointer untouched.
    out = std::move(ir);
    return read;
}

}  // namespace

// Walks the file's chunks first and checks what it found afterwards, so fmt and data may come in
// either order. On failure ok stays unset and message holds the reason; a mono file leaves right
// empty.
IrWavResult readIrWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return refuse("cannot open IR file: " + path);
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0)
        return refuse("cannot read IR file: " + path);
    const auto size = static_cast<std::uint64_t>(end);
    if (size > kMaxIrFileBytes)
        return refuse("IR file too large (" + std::to_string(size) + " bytes; the limit is " +
                      std::to_string(kMaxIrFileBytes) + ")");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return refuse("cannot read IR file: " + path);

    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return refuse("not a WAV file: " + path);

    bool haveFormat = false, haveData = false;
    std::uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    // The positions are 64-bit, so a chunk size near 4 GiB moves pos past the end and stops the
    // walk instead of wrapping. The condition keeps body at or under size, so size - body cannot
    // go below zero.
    for (std::uint64_t pos = 12; pos + 8 <= size;) {
        const unsigned char* h = bytes.data() + pos;
        const std::uint64_t chunkSize = le32(h + 4);
        const std::uint64_t body = pos + 8;
        const std::uint64_t available = std::min<std::uint64_t>(chunkSize, size - body);
        // Needs the 16 bytes that the fields below reach into. An extensible header shorter than
        // 40 bytes keeps 0xFFFE as its tag and is refused after the walk.
        if (std::memcmp(h, "fmt ", 4) == 0 && available >= 16) {
            const unsigned char* f = bytes.data() + body;
            tag = le16(f);
            channels = le16(f + 2);
            rate = le32(f + 4);
            bits = le16(f + 14);
            if (tag == 0xFFFE && available >= 40)
                tag = le16(f + 24);  // the sub-format GUID starts with the plain tag
            haveFormat = true;
        } else if (std::memcmp(h, "data", 4) == 0 && !haveData) {
            dataOffset = body;
            dataSize = available;  // a truncated file keeps the frames it holds
            haveData = true;
        }
        // RIFF pads odd chunks to an even length without counting the pad: a 5-byte chunk at 12
        // has its body at 20, and the next header is at 26, not 25.
        pos = body + chunkSize + (chunkSize & 1);
    }

    if (!haveFormat)
        return refuse("WAV has no fmt chunk: " + path);
    if (tag != 1 && tag != 3)
        return refuse("unsupported WAV format tag " + std::to_string(tag));
    if (channels != 1 && channels != 2)
        return refuse("IR files must be mono or stereo (found " + std::to_string(channels) + " channels)");
    if (tag == 3 && bits != 32)
        return refuse("float WAV must be 32-bit");
    if (tag == 1 && bits != 16 && bits != 24 && bits != 32)
        return refuse("unsupported PCM bit depth " + std::to_string(bits));
    if (!haveData)
        return refuse("WAV has no data chunk: " + path);
    // The upper bound is the largest int, which the rate is cast to below.
    if (rate < 1 || rate > 0x7FFFFFFFu)
        return refuse("WAV sample rate must be positive: " + path);
    // Cannot be zero after the checks above. 16-bit stereo gives 4 bytes a frame, so 10 bytes of
    // data make 2 frames and the last 2 bytes are dropped.
    const std::uint64_t frameBytes = bits / 8 * channels;
    const std::uint64_t frames = dataSize / frameBytes;
    if (frames == 0)
        return refuse("IR file has no samples: " + path);

    IrWavResult r;
    r.ok = true;
    r.wav.channels = static_cast<int>(channels);
    r.wav.sampleRate = static_cast<int>(rate);
    r.wav.left.resize(frames);
    if (channels == 2)
        r.wav.right.resize(frames);
    const unsigned char* p = bytes.data() + dataOffset;
    // Samples are interleaved, so p moves on by one sample per channel and is never computed from
    // i.
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            float v;
            if (tag == 3) {
                const std::uint32_t u = le32(p);
                std::memcpy(&v, &u, 4);
            } else if (bits == 16) {
                v = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
            } else if (bits == 24) {
                // The three bytes go to the top of the word so that bit 23 becomes the sign and
                // full scale is 2^31, as for 32-bit samples. Bytes 00 00 40 give 0x40000000, which
                // is 0.5.
                const auto s = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                         (static_cast<std::uint32_t>(p[1]) << 16) |
                                                         (static_cast<std::uint32_t>(p[2]) << 24));
                v = static_cast<float>(s / 2147483648.0);
            } else {
                v = static_cast<float>(static_cast<std::int32_t>(le32(p)) / 2147483648.0);
            }
            (c == 0 ? r.wav.left : r.wav.right)[i] = v;
            p += bits / 8;
        }
    }
    return r;
}

// A missing or empty right channel becomes a copy of the resampled left, so a mono IR sounds alike
// on both sides and planIrShape, which goes by the shorter channel, does not see a length of zero.
void resampleIrPair(ResampledIr& out, const float* left, std::size_t leftCount, const float* right,
                    std::size_t rightCount, int fromRate, int toRate)
{
    core::resampleSamples(out.left, left, leftCount, fromRate, toRate, kIrResampleTaps);
    if (right == nullptr || rightCount == 0)
        out.right = out.left;
    else
        core::resampleSamples(out.right, right, rightCount, fromRate, toRate, kIrResampleTaps);
}

// Scales both channels by one gain, so that the louder has a sum of squares of 1 and the balance
// between them stays. Sums of 4 and 1 give a gain of 0.5 and end as 1 and 0.25.
void normaliseIrEnergy(ResampledIr& ir) noexcept
{
    // Energy at the IR rate: the same response sampled faster has more samples to add up.
    const auto energy = [](const std::vector<float>& x) {
        double sum = 0.0;
        for (const float v : x)
            sum += static_cast<double>(v) * static_cast<double>(v);
        return sum;
    };
    const double loudest = std::max(energy(ir.left), energy(ir.right));
    // Near silence would ask for an enormous gain, so it is left as it is. The comparison is
    // negated because a NaN sum fails it and must return too.
    if (!(loudest > 1e-12) || !std::isfinite(loudest))
        return;
    const auto gain = static_cast<float>(1.0 / std::sqrt(loudest));
    for (float& v : ir.left)
        v *= gain;
    for (float& v : ir.right)
        v *= gain;
}

// Leaves the slot's irIndex and irPath alone, so a later setupLaneReverb goes back to the choice
// they hold. An empty result means the file was read; how the staging went is recorded in the
// reverb's irInputs.
std::string loadIrFile(ReverbSlots& slots, int lane, const std::string& path)
{
    if (!validLane(lane))
        return "lane " + std::to_string(lane) + " is outside 0..5";
    std::shared_ptr<ResampledIr> ir;
    auto read = readResampled(slots, path, ir);
    if (!read.ok)
        return read.message;
    slots.lanes[static_cast<std::size_t>(lane)].ir = ir;
    if (auto* reverb = slots.laneReverbs[static_cast<std::size_t>(lane)])
        stageLaneIr(*reverb, ir);
    return {};
}

std::string setupLaneReverb(ReverbSlots& slots, int lane)
{
    if (!validLane(lane))
        return "lane " + std::to_string(lane) + " is outside 0..5";
    auto& slot = slots.lanes[static_cast<std::size_t>(lane)];
    std::string path;
    std::string name;
    if (slot.irIndex == kIrUserFile) {
        if (slot.irPath.empty())
            return "IR select: no user IR file chosen";
        path = slot.irPath;
    } else {
        // Costs a folder search on the first call only, as scan remembers that it ran.
        IrLibrary::scan(slots);
        if (slots.library.empty())
            return "IR select: no factory IR directory (installed IR Files / Media/IR Files not found)";
        // A negative position means no choice was made, and the lane's default is looked up by
        // name. A stored position can lie past the end of the list, hence the range test.
        const int index = slot.irIndex >= 0 ? slot.irIndex : IrLibrary::defaultIndex(slots, lane);
        if (index < 0 || index >= static_cast<int>(slots.library.size()))
            return "IR select: no factory IR at position " + std::to_string(index);
        path = slots.library[static_cast<std::size_t>(index)].path;
        name = slots.library[static_cast<std::size_t>(index)].name;
    }
    std::shared_ptr<ResampledIr> ir;
    auto read = readResampled(slots, path, ir);
    if (!read.ok)
        return read.message;
    slot.ir = ir;
    // A default is not written as the slot's name, so irName changes here only for a position that
    // was chosen.
    if (slot.irIndex >= 0)
        slot.irName = name;
    if (auto* reverb = slots.laneReverbs[static_cast<std::size_t>(lane)])
        stageLaneIr(*reverb, ir);
    return {};
}

// ---- factory list ------------------------------------------------------------

namespace {
// The Linux counterpart of the installed application's media folder.
constexpr const char* kInstalledMediaFolder = "/opt/Kolvaren 6";
}  // namespace

// Tries Media/child under start, then under each parent, 12 folders at most, and returns the
// nearest match or an empty string. start may be a file: nothing lies under it, and the search
// goes on from its folder.
std::string findMediaFolder(const std::string& start, const std::string& child)
{
    juce::File p(juce::String::fromUTF8(start.c_str()));
    for (int step = 0; step < 12; ++step) {
        const auto candidate = p.getChildFile("Media").getChildFile(juce::String::fromUTF8(child.c_str()));
        if (candidate.isDirectory())
            return candidate.getFullPathName().toStdString();
        const auto parent = p.getParentDirectory();
        // The root is its own parent, which ends the climb early.
        if (parent == p)
            break;
        p = parent;
    }
    return {};
}

// The installed folder wins over one near the executable, and that over one near the working
// directory; empty when none exists.
std::string IrLibrary::factoryFolder()
{
    const juce::File installed(juce::String(kInstalledMediaFolder) + "/IR Files");
    if (installed.isDirectory())
        return installed.getFullPathName().toStdString();
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    auto found = findMediaFolder(exe, "IR Files");
    if (found.empty())
        found = findMediaFolder(juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString(), "IR Files");
    return found;
}

void IrLibrary::scan(ReverbSlots& slots)
{
    if (slots.libraryScanned)
        return;
    // Set before the search, so a missing folder is remembered as well and not looked for on every
    // setup.
    slots.libraryScanned = true;
    const auto folder = factoryFolder();
    if (!folder.empty())
        scanFolder(slots, folder);
}

void IrLibrary::scanFolder(ReverbSlots& slots, const std::string& folder)
{
    slots.library.clear();
    const juce::File dir(juce::String::fromUTF8(folder.c_str()));
    for (const auto& f : dir.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no)) {
        const auto path = f.getFullPathName().toStdString();
        const auto ext = core::lowerExtension(path);
        if ((ext != "wav" && ext != "wave") || f.getFileName().startsWithChar('.'))
            continue;
        slots.library.push_back({0, f.getFileNameWithoutExtension().toStdString(), path});
    }
    std::sort(slots.library.begin(), slots.library.end(), [](const IrLibraryEntry& a, const IrLibraryEntry& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    // Numbered after the sort: an index is a position by name, not an identity, and adding a file
    // that sorts earlier shifts those behind it.
    for (std::size_t i = 0; i < slots.library.size(); ++i)
        slots.library[i].index = static_cast<int>(i);
}

std::string IrLibrary::defaultName(int lane)
{
    static const char* const names[kLaneCount] = {"Drum Room",  "Snare Plate",  "Drum Ambience",
                                                  "Drum Room",  "Ambient Hall", "Alive Hall"};
    return validLane(lane) ? names[lane] : std::string {};
}

// Matches the whole name, case included, and falls back to the first entry when the lane's default
// is not in the folder. -1 means an empty list.
int IrLibrary::defaultIndex(const ReverbSlots& slots, int lane)
{
    if (slots.library.empty())
        return -1;
    const auto name = defaultName(lane);
    for (const auto& e : slots.library)
        if (e.name == name)
            return e.index;
    return 0;
}

}  // namespace kv6::reverb
