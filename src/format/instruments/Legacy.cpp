/*
 * Reads older kit formats and converts them to the Zem6 model. legacyToZem6 takes a kit already in
 * memory, gets plain PCM for each sample through legacySamplePcm, and builds rows, layers,
 * articulations, dynamics and a record of the source with notes on what changed. LegacyTailReader
 * plays from the same kit structure without converting it, using the same bounds and size checks.
 * Compressed samples go through a blob decoder held in one process-wide slot behind a mutex;
 * legacyToZem6 falls back on it when its options name none, so it must be installed before such a
 * kit is converted.
 */
#include "format/instruments/Legacy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/Metadata.h"
#include "format/PcmConversion.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/DrumType.h"
#include "format/instruments/KitAssembly.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

namespace {

// A function-local static is built on first use, so the lock also works when another file's static
// initialiser installs a decoder.
std::mutex& decoderMutex()
{
    static std::mutex m;
    return m;
}

// Hands out a bare reference, so callers must hold decoderMutex() for as long as they use it.
Zem4BlobDecoder& decoderSlot()
{
    static Zem4BlobDecoder slot;
    return slot;
}

std::string hex8(std::uint32_t v)
{
    // The text takes ten characters and a terminator, which fits: 0xABCD prints as 0x0000ABCD.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Takes the number counted from 1, so callers holding an index add 1 first.
std::string sampleText(std::uint32_t number) { return "sample " + std::to_string(number); }

const std::vector<std::string>& legacyTags()
{
    // Each tag is exactly eight characters, the number of bytes parseLegacyZem reads. A tag of
    // another length could never match there.
    static const std::vector<std::string> tags {"Zem_v3.0", "Zem_v3.1", "Zem_v3.2", "Zem_v3.3",
                                                "Zem_v3.4", "Zem_v3.5", "Zem_v4.0"};
    return tags;
}

std::string fileStem(const std::string& path)
{
    // Both separators are accepted on every platform. "kits/Snare.v2.zem" gives "Snare.v2", and a
    // name whose only dot comes first, such as ".zem", stays as it is.
    const auto sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// The stored bytes of a sample (raw PCM or blob), checked against the file.
Result<ByteView> storedBytes(const zem::LegacyZem& kit, std::uint32_t index, std::uint64_t length)
{
    // The index is not checked here; callers make sure it names a sample.
    const auto& s = kit.samples[index];
    const std::uint32_t number = index + 1;
    const std::uint64_t available = kit.data ? kit.data->size() : 0;
    // The smaller of the bytes loaded and the recorded file size sets the bound. A recorded size
    // of 0 means only the loaded bytes count.
    const std::uint64_t limit = std::min(available, kit.fileSize ? kit.fileSize : available);
    if (!kit.data)
        return makeError(ErrorCode::ReadIo, sampleText(number) + ": the kit's bytes are not loaded");
    // The length is compared with what is left after the offset, because offset + length could
    // overflow. With a limit of 1000 and an offset of 900, a length of 200 exceeds the 100 left
    // and is refused. The first test keeps the subtraction from wrapping.
    if (s.payloadOffset > limit || length > limit - s.payloadOffset)
        return makeError(ErrorCode::ModelInvalid, sampleText(number) + ": payload at offset " +
                                                      std::to_string(s.payloadOffset) + " (" +
                                                      std::to_string(length) + " bytes) lies outside the file (" +
                                                      std::to_string(limit) + " bytes)");
    // The view borrows the kit's memory, so it must not outlive kit.data.
    return ByteView(kit.data->data() + s.payloadOffset, static_cast<std::size_t>(length));
}

// The bytes the record's value count needs, and a check of the geometry.
Result<std::uint64_t> expectedBytes(const zem::LegacySample& s, std::uint32_t number)
{
    // Checking the depth first means bits / 8 below gives a whole 2, 3 or 4 bytes.
    if (s.bits != 16 && s.bits != 24 && s.bits != 32)
        return makeError(ErrorCode::ModelInvalid, sampleText(number) + ": unsupported bit depth " +
                                                      std::to_string(s.bits));
    if (s.valueCount < 0)
        return makeError(ErrorCode::ModelInvalid, sampleText(number) + ": negative value count " +
                                                      std::to_string(s.valueCount));
    // valueCount covers both channels together, and the division drops an incomplete last frame.
    // Seven 16-bit stereo values make 3 frames, so 3 * 2 * 2 = 12 bytes.
    const std::uint64_t frames = static_cast<std::uint64_t>(s.valueCount) / s.channels();
    return frames * s.channels() * (s.bits / 8u);
}

}  // namespace

Zem4BlobDecoder legacyBlobDecoder()
{
    // Returns a copy made under the lock, so the caller can decode without holding it and is not
    // affected when the slot is replaced later.
    std::lock_guard lock(decoderMutex());
    return decoderSlot();
}

bool installLegacyBlobDecoderIfEmpty(Zem4BlobDecoder decoder)
{
    // Test and store share one lock, so of two threads installing at once only one succeeds.
    // Passing an empty decoder leaves the slot empty and returns false.
    std::lock_guard lock(decoderMutex());
    if (decoderSlot())
        return false;
    decoderSlot() = std::move(decoder);
    return static_cast<bool>(decoderSlot());
}

void setLegacyBlobDecoder(Zem4BlobDecoder decoder)
{
    // Replaces whatever is installed; an empty decoder clears the slot.
    std::lock_guard lock(decoderMutex());
    decoderSlot() = std::move(decoder);
}

Zem4BlobDecoder makeZem4FlacBlobDecoder()
{
    // The lambda captures nothing and reports failure through out.error, leaving out.pcm empty.
    // legacySamplePcm treats a non-empty error as failure, so each exit that fails must set the
    // text.
    return [](const zem::Zem4Blob& blob) {
        zem::Zem4DecodeOut out;
        const std::string who = sampleText(blob.sampleNumber);
        if (blob.bytes == nullptr && blob.size > 0) {
            out.error = who + ": v4 payload has no bytes";
            return out;
        }
        const std::uint32_t computed = crc32Ieee(blob.bytes, static_cast<std::size_t>(blob.size));
        // A stored value of 0 is taken as no checksum recorded, and the comparison is skipped.
        if (blob.storedCrc != 0 && computed != blob.storedCrc) {
            out.error = who + ": v4 payload CRC-32/IEEE mismatch (stored " + hex8(blob.storedCrc) + ", computed " +
                        hex8(computed) + ")";
            return out;
        }
        // The zero test comes first because the remainder would otherwise divide by zero. An odd
        // value count in a stereo sample is refused here, whereas raw payloads lose just the last
        // value.
        if (blob.channels == 0 || blob.valueCount % blob.channels != 0) {
            out.error = who + ": v4 value count " + std::to_string(blob.valueCount) + " is not a multiple of " +
                        std::to_string(blob.channels) + " channels";
            return out;
        }
        // The FLAC decoder is given a frame count, so the value count is divided by the channels:
        // 2000 stereo values are 1000 frames.
        auto pcm = decodeFlacPayload(blob.bytes, blob.size, blob.bits, blob.channels, blob.rate,
                                     blob.valueCount / blob.channels);
        if (!pcm) {
            out.error = who + ": " + pcm.message();
            return out;
        }
        out.pcm = std::move(*pcm);
        return out;
    };
}

bool isLegacyFormatTag(const std::string& tag) noexcept
{
    const auto& tags = legacyTags();
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

LegacyParseResult parseLegacyZem(const std::string& path, const LegacyParseOptions& options)
{
    static_cast<void>(options);
    LegacyParseResult r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.message = "legacy read refused: cannot open " + path;
        return r;
    }
    char tag[8] {};
    in.read(tag, sizeof tag);
    // A short file also puts the stream in a failed state, so the count of bytes read decides, not
    // the stream.
    if (in.gcount() != static_cast<std::streamsize>(sizeof tag)) {
        r.message = "legacy read refused: " + path + " is shorter than a format tag";
        return r;
    }
    // Tested before the legacy tags so that a current kit gets its own message instead of being
    // called unknown.
    if (std::equal(kSuperblockMagic.begin(), kSuperblockMagic.end(), reinterpret_cast<const std::uint8_t*>(tag))) {
        r.message = "legacy read refused: " + path + " is a Zem6 kit, not a legacy kit";
        return r;
    }
    // The length is given explicitly because the tag array has no terminating zero.
    const std::string text(tag, sizeof tag);
    if (isLegacyFormatTag(text)) {
        // The tag is known; the byte layout behind it is not.
        r.message = "legacy read refused: the layout of " + text + " kit files is not supported in this build";
        return r;
    }
    r.message = "legacy read refused: " + path + " does not start with a known legacy format tag";
    return r;
}

Result<Bytes> legacySamplePcm(const zem::LegacyZem& kit, std::uint32_t index, const Zem4BlobDecoder& decoder)
{
    if (index >= kit.samples.size())
        return makeError(ErrorCode::ModelInvalid, sampleText(index + 1) + ": no such sample");
    const auto& s = kit.samples[index];
    const std::uint32_t number = index + 1;
    // The geometry is checked for both codecs before the payload is touched, so a bad depth or a
    // negative count is reported first.
    auto expected = expectedBytes(s, number);
    if (!expected)
        return std::move(expected).error();
    if (s.codec == 0) {
        // The payload may be longer than the values need but not shorter. Surplus bytes at its end
        // are left out of the copy below.
        if (s.payloadSize < *expected)
            return makeError(ErrorCode::PlainBytesMismatch,
                             sampleText(number) + ": payload holds " + std::to_string(s.payloadSize) + " bytes; " +
                                 std::to_string(s.valueCount) + " values of " + std::to_string(s.bits) +
                                 " bits need " + std::to_string(*expected));
        auto view = storedBytes(kit, index, s.payloadSize);
        if (!view)
            return std::move(view).error();
        return Bytes(view->begin(), view->begin() + static_cast<std::ptrdiff_t>(*expected));
    }
    if (s.codec != 1)
        return makeError(ErrorCode::CodecUnknown, sampleText(number) + ": unknown payload codec " +
                                                      std::to_string(s.codec));
    // Asked for only after the raw branch has returned, so a kit with nothing but raw samples
    // needs no decoder.
    if (!decoder)
        return makeError(ErrorCode::FlacError, sampleText(number) + ": no decoder for v4 FLAC payloads");
    // blobSize is the compressed length in the file, while payloadSize is the length the decoded
    // PCM must have.
    auto blob = storedBytes(kit, index, s.blobSize);
    if (!blob)
        return std::move(blob).error();
    // The blob points into the kit's own bytes, valid during the call below, so a decoder must
    // copy whatever it wants to keep.
    zem::Zem4Blob b;
    b.bytes = blob->data();
    b.size = blob->size();
    b.bits = s.bits;
    b.channels = s.channels();
    b.rate = s.rate();
    b.valueCount = static_cast<std::uint64_t>(s.valueCount);
    b.storedCrc = s.storedCrc;
    b.sampleNumber = number;
    auto out = decoder(b);
    if (!out.error.empty())
        return makeError(ErrorCode::FlacError, out.error);
    // A blob's own size claims are never trusted: the decoded bytes must match the record.
    if (out.pcm.size() != s.payloadSize || out.pcm.size() < *expected)
        return makeError(ErrorCode::PlainBytesMismatch, sampleText(number) + ": v4 payload decoded to " +
                                                            std::to_string(out.pcm.size()) +
                                                            " bytes; the record stores " +
                                                            std::to_string(s.payloadSize));
    // Cuts the PCM to whole frames, as the raw branch does, so callers can divide its size by the
    // frame size without a remainder.
    out.pcm.resize(static_cast<std::size_t>(*expected));
    return std::move(out.pcm);
}

LegacyConversion legacyToZem6(const zem::LegacyZem& kit, const std::string& sourcePath,
                              const LegacyConvertOptions& options)
{
    LegacyConversion result;
    // Returning here also protects the reads of the first and last group value below, which need
    // at least one entry.
    if (kit.samples.empty()) {
        result.message = "legacy kit has no samples";
        return result;
    }
    // One copy serves the whole conversion, so replacing the installed decoder meanwhile cannot
    // mix two decoders in one kit.
    const Zem4BlobDecoder decoder = options.decoder ? *options.decoder : legacyBlobDecoder();
    std::vector<std::string> notes;
    Zem6Model& m = result.model;
    auto& mtad = m.mtad;
    mtad.authoring_tool = "Kolvaren 6 legacy import";
    mtad.instrument_name = fileStem(sourcePath);
    mtad.drum_type = std::string(lib::drumTypeWord(lib::drumTypeFromInt(guessKitDrumClass(sourcePath))));
    const bool knownTag = isLegacyFormatTag(kit.formatTag);
    MtadLegacy legacy;
    // The tag is kept here as stored, even when it is not a known one; the LGCY record further
    // down writes "?" in that case.
    legacy.source_format.assign(kit.formatTag.begin(), kit.formatTag.end());
    legacy.orig_file_hash = kit.fileHash;
    mtad.legacy = legacy;

    // Dynamic groups as stored, renumbered 1..N in ascending order.
    std::set<std::int32_t> groupValues;
    for (const auto& s : kit.samples)
        groupValues.insert(s.dynamicGroup);
    std::map<std::int32_t, std::uint64_t> bandOf;
    // The set runs in ascending order and the map's size counts the groups so far, so stored
    // values 0, 3 and 7 become bands 1, 2 and 3.
    for (const auto v : groupValues)
        bandOf.emplace(v, bandOf.size() + 1);
    // Distinct ascending integers that start at 1 and end at their own count must be exactly 1..N,
    // so nothing was renumbered. Values 1, 2 and 4 end at 4 with a count of 3 and earn the note.
    if (*groupValues.begin() != 1 || *groupValues.rbegin() != static_cast<std::int32_t>(groupValues.size()))
        notes.push_back("dynamic groups renumbered 1.." + std::to_string(groupValues.size()));
    if (kit.dynamicCount != static_cast<std::int32_t>(groupValues.size()))
        notes.push_back("header dynamic count " + std::to_string(kit.dynamicCount) + " differs from the " +
                        std::to_string(groupValues.size()) + " groups used");

    // Ordered sets, so the layers and articulations made from them come out once each and in
    // ascending order.
    std::set<std::uint8_t> rooms;
    std::set<std::uint64_t> articulations;
    std::vector<SampleAudio> audio(kit.samples.size());
    std::vector<double> impulseSum(groupValues.size(), 0.0);
    std::vector<std::size_t> members(groupValues.size(), 0);
    m.samples.resize(kit.samples.size());
    std::vector<float> values;
    for (std::uint32_t i = 0; i < kit.samples.size(); ++i) {
        const auto& s = kit.samples[i];
        const std::uint32_t number = i + 1;
        // One unreadable sample stops the whole conversion. The model and blobs may then be partly
        // filled, so a caller must look at ok before using them.
        auto pcm = legacySamplePcm(kit, i, decoder);
        if (!pcm) {
            result.message = pcm.message();
            return result;
        }
        if (s.valueCount % static_cast<std::int32_t>(s.channels()) != 0)
            notes.push_back(sampleText(number) + ": odd value count " + std::to_string(s.valueCount) +
                            " of a stereo sample, last value dropped");
        auto& a = audio[i];
        a.bits = s.bits;
        a.channels = s.channels();
        a.rate = s.rate();
        a.pcm = std::move(*pcm);
        // Counted from the bytes actually returned, which are already cut to whole frames, so the
        // count and the PCM agree.
        a.frames = a.pcm.size() / (a.channels * (a.bits / 8u));
        if (s.sampleRate <= 0)
            notes.push_back(sampleText(number) + ": sample rate " + std::to_string(s.sampleRate) +
                            " read as 44100");

        values.resize(a.pcm.size() / (a.bits / 8u));
        packedPcmToFloat(a.pcm.data(), a.pcm.size(), a.bits, values.size(), values.data());
        // The peak is taken over both channels and the full length, since this conversion trims
        // nothing. It feeds the group's mean impulse.
        float peak = 0.0f;
        for (const float v : values)
            peak = std::max(peak, std::fabs(v));
        const std::uint64_t band = bandOf.at(s.dynamicGroup);
        impulseSum[band - 1] += peak;
        ++members[band - 1];

        auto& row = m.samples[i];
        row.uid = allocateUid(mtad);
        row.name = "Sample " + std::to_string(number);
        row.band = band;
        // Values 1 to 16 are kept and listed for an entry of their own. Others become 0 and get no
        // entry, only a note with the stored number.
        if (s.articulation >= 1 && s.articulation <= 16) {
            row.articulation = static_cast<std::uint64_t>(s.articulation);
            articulations.insert(*row.articulation);
        } else {
            row.articulation = 0;
            notes.push_back(sampleText(number) + ": articulation " + std::to_string(s.articulation) +
                            " out of range, stored as 0");
        }
        // Slot 0 is the direct sound on layer 1, and slot 2 gives layer 3. The room layers below
        // use the same 1 + slot as their id, so the two must change together.
        row.layer = 1u + s.roomSlot;
        if (s.roomSlot != 0)
            rooms.insert(s.roomSlot);
        row.aux17 = s.aux17 != 0;
        // Widened to 64 bits before multiplying so the product cannot overflow. 250 ms at 44100 Hz
        // gives 250 * 44100 / 1000 = 11025 frames; without splitting, 0 keeps the sample whole.
        const std::uint64_t head = options.split ? static_cast<std::uint64_t>(options.headMs) * a.rate / 1000u : 0u;
        if (auto staged = stageSampleAudio(mtad, row, result.blobs, a, true, head); !staged) {
            result.message = sampleText(number) + ": " + staged.message();
            return result;
        }
    }
    if (!rooms.empty())
        notes.push_back("room links between samples were not kept");

    // The direct layer is added even when each sample sits in a room slot.
    LayerEntry direct;
    direct.id = 1;
    direct.name = "Direct";
    direct.room_channel = 0;
    mtad.layers.push_back(direct);
    for (const auto r : rooms) {
        LayerEntry room;
        room.id = 1u + r;
        // Slot 1 becomes "Room A" and slot 26 "Room Z"; higher slots show "?" and are told apart
        // by id and room_channel. Slot 0 never gets here, as it is not put in the set.
        room.name = std::string("Room ") + static_cast<char>(r <= 26 ? 'A' + r - 1 : '?');
        room.room_channel = r;
        mtad.layers.push_back(room);
    }
    for (const auto id : articulations) {
        ArticulationEntry e;
        e.id = id;
        e.name = articulationName(id);
        e.aux3 = 0;
        mtad.articulations.push_back(e);
    }
    std::vector<double> impulses(groupValues.size());
    // Bands are numbered from 1, so index g holds the mean peak of band g + 1.
    for (std::size_t g = 0; g < impulses.size(); ++g)
        impulses[g] = members[g] ? impulseSum[g] / static_cast<double>(members[g]) : 0.0;
    mtad.dynamics = makeDynamics(impulses);

    LgcyRecord lgcy;
    const std::string format = knownTag ? kit.formatTag : std::string("?");
    lgcy.source_format.assign(format.begin(), format.end());
    lgcy.source_header = kit.header;
    lgcy.source_file_blake2b128 = kit.fileHash;
    // The notes are moved away here, so a step that adds one must come earlier.
    lgcy.notes = std::move(notes);
    m.lgcy = std::move(lgcy);

    std::vector<const SampleAudio*> pointers;
    // The pointers stay valid because audio was given its final size before the loop that filled
    // it.
    for (const auto& a : audio)
        pointers.push_back(&a);
    summarizeKit(m, pointers);
    if (auto valid = validateModel(m); !valid) {
        result.message = valid.message();
        return result;
    }
    // Set only after validation has passed, so ok also vouches that the model met validateModel.
    result.ok = true;
    return result;
}

Result<LegacyImport> importLegacyZemFile(const std::string& path, const LegacyImportOptions& options)
{
    auto parsed = parseLegacyZem(path);
    if (!parsed.ok)
        return makeError(ErrorCode::ModelInvalid, parsed.message);
    // Only the head length and the split flag are carried over; the decoder option keeps its
    // default.
    LegacyConvertOptions convert;
    convert.headMs = options.headMs;
    convert.split = options.split;
    auto converted = legacyToZem6(parsed.kit, path, convert);
    // Conversion failures share one error code here, so the message is what tells them apart.
    if (!converted.ok)
        return makeError(ErrorCode::ModelInvalid, converted.message);
    return LegacyImport {std::move(converted.model), std::move(converted.blobs)};
}

// ---- LegacyTailReader ------------------------------------------------------------

LegacyTailReader::LegacyTailReader(std::shared_ptr<const zem::LegacyZem> kit, Zem4BlobDecoder decoder)
    : kit_(std::move(kit)), decoder_(std::move(decoder))
{
}

std::uint64_t LegacyTailReader::frames(std::uint32_t sample) const
{
    // Without a kit, or with an index past the end, the count is 0, which read() reports as out of
    // range. Nothing is locked, because the kit is held as const.
    if (!kit_ || sample >= kit_->samples.size())
        return 0;
    const auto& s = kit_->samples[sample];
    // Rounds down to whole frames as the conversion does, so 7 stereo values give 3.
    return s.valueCount > 0 ? static_cast<std::uint64_t>(s.valueCount) / s.channels() : 0;
}

std::uint32_t LegacyTailReader::channels(std::uint32_t sample) const
{
    if (!kit_ || sample >= kit_->samples.size())
        return 0;
    return kit_->samples[sample].channels();
}

std::string LegacyTailReader::lastError() const
{
    // Returns a copy under the lock read() holds while it sets the text. A later successful read
    // does not clear it.
    std::lock_guard lock(mutex_);
    return lastError_;
}

Result<const Bytes*> LegacyTailReader::packed(std::uint32_t sample)
{
    // The caller must hold mutex_ and have checked the sample index. The pointer returned is good
    // until the next call, since adding or erasing an entry can move the others.
    for (auto& d : decoded_) {
        if (d.sample == sample) {
            // A fresh stamp marks the entry as the most recently used.
            d.stamp = ++stamp_;
            return &d.pcm;
        }
    }
    auto pcm = legacySamplePcm(*kit_, sample, decoder_);
    if (!pcm)
        return std::move(pcm).error();
    // At most four decoded samples are kept. With stamps 5, 9, 7 and 6, the entry stamped 5 makes
    // room. Decoding has already succeeded by now, so a failure evicts nothing.
    if (decoded_.size() >= 4) {
        auto oldest = std::min_element(decoded_.begin(), decoded_.end(),
                                       [](const Decoded& a, const Decoded& b) { return a.stamp < b.stamp; });
        decoded_.erase(oldest);
    }
    decoded_.push_back({sample, ++stamp_, std::move(*pcm)});
    return &decoded_.back().pcm;
}

stream::TailReadResult LegacyTailReader::read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                              float* const* out, int channelCount)
{
    const std::uint64_t total = frames(sample);
    if (total == 0 || frame >= total)
        return stream::TailReadResult::outOfRange();
    // A read across the end is shortened: with 1000 frames in total, asking for 256 from frame 900
    // gives 100. The caller must use the returned count.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, total - frame));
    if (n == 0)
        return stream::TailReadResult::ok(0);
    // Held until the samples are copied out, because bytes may point into a cache entry that
    // another thread's read could evict. Reads of uncached samples therefore also wait for each
    // other's decoding.
    std::lock_guard lock(mutex_);
    const auto& s = kit_->samples[sample];
    const std::uint32_t ch = s.channels();
    // Bytes per frame turn the frame number into an offset: 24-bit stereo has 6, so frame 100
    // starts at byte 600.
    const std::uint64_t bpf = ch * (s.bits / 8u);
    const std::uint8_t* bytes = nullptr;
    if (s.codec == 0) {
        // Raw samples are read where they lie, after the same checks as a conversion.
        auto expected = expectedBytes(s, sample + 1);
        Result<ByteView> view = expected ? storedBytes(*kit_, sample, s.payloadSize)
                                         : Result<ByteView>(expected.error());
        // A failed expected has already produced a failed view, so testing view first keeps
        // *expected from being read without a value.
        if (view && s.payloadSize < *expected)
            view = makeError(ErrorCode::PlainBytesMismatch, sampleText(sample + 1) + ": payload is shorter than its values");
        if (!view) {
            lastError_ = view.message();
            return stream::TailReadResult::failed();
        }
        // The payload holds at least the expected bytes and n was cut to the frames left, so the
        // copy stays inside it.
        bytes = view->data() + frame * bpf;
    } else {
        auto pcm = packed(sample);
        if (!pcm) {
            lastError_ = pcm.message();
            return stream::TailReadResult::failed();
        }
        bytes = (*pcm)->data() + frame * bpf;
    }
    // At most two output channels are filled. With channelCount 0 nothing is copied, but the
    // sample is still checked or decoded and the frame count returned.
    if (channelCount > 0)
        packedPcmToChannels(bytes, s.bits, ch, n, out, static_cast<std::uint32_t>(std::min<int>(channelCount, 2)));
    return stream::TailReadResult::ok(n);
}

}  // namespace kv6::fmt
