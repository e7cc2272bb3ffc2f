/*
 * Reads one sample of a kit file into interleaved floats, choosing between two file layouts by the
 * first bytes of the file. In the current layout a row of the sample table is picked first, then
 * its AUDI payload and optional AUDT tail are found by uid, decoded to packed PCM, joined and
 * converted. A complete read refuses a gap, a mismatch or an excess over the budget, while a
 * preview read cuts the audio short or does without the tail. The legacy path parses the kit,
 * picks by similar rules and converts the sample's PCM. Nothing is kept here between calls, and
 * failures come back as error results.
 */
#include "audio/preview/SourceSampleAudio.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "format/Container.h"
#include "format/ErrorCode.h"
#include "format/FlacPayload.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "format/Reader.h"
#include "format/instruments/Legacy.h"

namespace kv6::lib {

namespace {

using fmt::ErrorCode;
using fmt::makeError;

// Channel definitions of kind 1..3 are room channels; a definition without a kind
// is neither.
bool namesRoomChannel(const fmt::Zem6Model& model, const fmt::SmplEntry& row)
{
    if (!row.layer)
        return false;
    // The first definition whose id matches decides; a row without a layer, or with a layer id the
    // table lacks, counts as not being a room channel.
    for (const auto& def : model.mtad.layers)
        if (def.id == *row.layer) {
            const std::uint64_t kind = def.room_channel.value_or(6);
            return kind >= 1 && kind <= 3;
        }
    return false;
}

// The head gives the bit depth, channels and rate needed to interpret the packed bytes in pcm.
struct DecodedPayload {
    fmt::PayloadHead head;
    fmt::Bytes pcm;
};

// The whole chunk, proven against its entry, then its body through the codec table;
// nothing when any step fails.
std::optional<DecodedPayload> readSamplePayload(const fmt::Zem6File& file, std::uint32_t type, std::uint64_t uid)
{
    const fmt::DirEntry* entry = file.findChunk(type, uid);
    if (entry == nullptr)
        return std::nullopt;
    // The size test must come before the parse, which gets a bare pointer and no length.
    auto chunk = file.readChunk(*entry);
    if (!chunk || chunk->size() < fmt::kPayloadHeadBytes)
        return std::nullopt;
    auto head = fmt::PayloadHead::parse(chunk->data());
    if (!head)
        return std::nullopt;
    auto pcm = fmt::decodeCodecBytes(head->codec, fmt::ByteView(*chunk).subspan(fmt::kPayloadHeadBytes),
                                     fmt::PayloadGeometry::of(*head));
    if (!pcm)
        return std::nullopt;
    return DecodedPayload{*head, std::move(*pcm)};
}

std::vector<float> pcmBytesToFloat(const fmt::Bytes& bytes, std::uint64_t count, std::uint32_t bits)
{
    // Below 8 bits the division bits / 8 gives 0 and the next line would divide by it. The empty
    // result is turned into an error by finalCheck.
    if (bits < 8)
        return {};
    // count is in bytes, so 12 bytes at 24 bits make 12 / 3 = 4 floats.
    std::vector<float> out(static_cast<std::size_t>(count / (bits / 8)));
    fmt::packedPcmToFloat(bytes.data(), count, bits, out.size(), out.data());
    return out;
}

fmt::Result<SourceSampleAudio> finalCheck(SourceSampleAudio audio)
{
    if (audio.samples.empty() || audio.channels < 1)
        return makeError(ErrorCode::ModelInvalid, "empty preview decode");
    return audio;
}

// The declared sizes of the sample's payloads, checked before any audio is read.
fmt::Result<std::uint64_t> declaredSize(const fmt::Zem6File& file, const fmt::SmplEntry& row, std::uint64_t budget)
{
    std::uint64_t counted = 0;
    // The AUDI uid is there for every row; the tail's uid may be absent, and that part is then
    // skipped.
    const std::pair<std::uint32_t, std::optional<std::uint64_t>> parts[] = {{fmt::chunk::AUDI, row.audi_uid},
                                                                            {fmt::chunk::AUDT, row.audt_uid}};
    for (const auto& [type, uid] : parts) {
        if (!uid)
            continue;
        const fmt::DirEntry* entry = file.findChunk(type, *uid);
        if (entry == nullptr)
            return makeError(ErrorCode::ModelInvalid, "incomplete source audio");
        auto range = file.checkChunkHeader(*entry);
        if (!range)
            return std::move(range).error();
        // Just the payload head is fetched here, so an oversized sample is turned down before its
        // body is decoded.
        std::array<std::uint8_t, fmt::kPayloadHeadBytes> bytes{};
        auto got = fmt::readPayload(*range, 0, bytes.data(), bytes.size());
        if (!got)
            return std::move(got).error();
        if (*got < fmt::kPayloadHeadBytes)
            return makeError(ErrorCode::ChunkTruncated, "source audio header truncated");
        auto head = fmt::PayloadHead::parse(bytes.data());
        if (!head)
            return std::move(head).error();
        // Comparing with the remainder avoids a sum that could overflow, and counted never exceeds
        // budget, so the subtraction cannot wrap. With a budget of 100 and a first part of 60, a
        // second part of 40 passes and one of 41 is refused.
        if (head->plain_bytes > budget - counted)
            return makeError(ErrorCode::ChunkReadPolicyBytes, "complete source audio exceeds the editing budget");
        counted += head->plain_bytes;
    }
    return counted;
}

// The playback region of one sample: only that sample's payloads are decoded (never
// the rest of the kit), then the region is cut from them at the budget.
fmt::Result<SourceSampleAudio> readPlaybackRegion(const fmt::Zem6File& file, const fmt::SmplEntry& row,
                                                  std::uint64_t budget)
{
    auto head = readSamplePayload(file, fmt::chunk::AUDI, row.audi_uid);
    if (!head)
        return makeError(ErrorCode::ReadIo, "cannot read sample playback region");
    const fmt::PayloadHead& h = head->head;
    // Bytes per frame over all channels: 24 bits in stereo gives 3 * 2 = 6.
    const std::uint64_t perFrame = static_cast<std::uint64_t>(h.bits / 8) * h.channels;
    fmt::Bytes pcm = std::move(head->pcm);
    // The bounds may reach into the tail, so it is joined before they are checked. Unlike the
    // plain preview read, a tail that is unreadable or differs in depth or channels fails the
    // whole read.
    if (row.audt_uid) {
        auto tail = readSamplePayload(file, fmt::chunk::AUDT, *row.audt_uid);
        if (!tail || tail->head.bits != h.bits || tail->head.channels != h.channels)
            return makeError(ErrorCode::ReadIo, "cannot read sample playback region");
        pcm.insert(pcm.end(), tail->pcm.begin(), tail->pcm.end());
    }
    const std::uint64_t frames = perFrame != 0 ? pcm.size() / perFrame : 0;
    // Bounds are frame positions in the joined audio with the end exclusive; a missing start means
    // 0 and a missing end means the last frame. With 1000 frames, 200 to 1000 is accepted, while
    // 200 to 1001 or 200 to 200 is refused.
    const std::uint64_t start = row.playback_start.value_or(0);
    const std::uint64_t end = row.playback_end.value_or(frames);
    if (!(start < end && end <= frames && h.channels != 0))
        return makeError(ErrorCode::ModelInvalid, "invalid sample playback bounds");
    if (perFrame == 0)
        return makeError(ErrorCode::ModelInvalid, "invalid sample geometry");
    // Dividing first keeps the cut on a frame boundary. With 6 bytes per frame, a budget of 100
    // allows 16 frames, and a region of 10 frames stays at 10.
    const std::uint64_t count = std::min(budget / perFrame, end - start);
    if (count == 0)
        return makeError(ErrorCode::ModelInvalid, "empty preview decode");
    SourceSampleAudio out;
    out.channels = h.channels;
    out.sampleRate = static_cast<std::int32_t>(h.sample_rate);
    out.samples.resize(static_cast<std::size_t>(count * h.channels));
    fmt::packedPcmToFloat(pcm.data() + start * perFrame, count * perFrame, h.bits, out.samples.size(),
                          out.samples.data());
    return out;
}

fmt::Result<SourceSampleAudio> readCurrentLayout(const std::string& path, const SourceSampleRef& ref,
                                                 std::uint64_t budget, bool complete)
{
    // Comes before any payload is decoded, because decodeCodecBytes looks the codec up by the id
    // in the payload head.
    fmt::registerFlacCodec();
    auto opened = fmt::Zem6File::open(path, fmt::Zem6ReaderPolicy{});
    if (!opened)
        return std::move(opened).error();
    const fmt::Zem6File& file = *opened;
    const int position = pickSourceSample(file.model, ref);
    if (position < 0)
        return makeError(ErrorCode::ModelInvalid, "zem has no such sample");
    const fmt::SmplEntry& row = file.model.samples[static_cast<std::size_t>(position)];

    std::uint64_t declared = 0;
    // The declared total is kept for the end of the read, where the decoded bytes must match it
    // exactly.
    if (complete) {
        auto size = declaredSize(file, row, budget);
        if (!size)
            return std::move(size).error();
        declared = *size;
    }
    // A complete read ignores the playback bounds, since it wants the whole recording and not the
    // part that is played.
    if (!complete && (row.playback_start || row.playback_end))
        return readPlaybackRegion(file, row, budget);

    auto head = readSamplePayload(file, fmt::chunk::AUDI, row.audi_uid);
    if (!head)
        return makeError(ErrorCode::ModelInvalid, "AUDI payload unreadable");
    SourceSampleAudio out;
    out.channels = head->head.channels;
    out.sampleRate = static_cast<std::int32_t>(head->head.sample_rate);
    const std::uint32_t bits = head->head.bits;
    fmt::Bytes running = std::move(head->pcm);
    if (complete && running.size() > budget)
        return makeError(ErrorCode::ChunkReadPolicyBytes, "complete source audio exceeds the editing budget");

    // Once the first payload fills the budget, a preview has no use for the tail and saves
    // decoding it. In a complete read a tail skipped here that declared any bytes shows up later
    // as a difference from declared.
    if (row.audt_uid && running.size() < budget) {
        auto tail = readSamplePayload(file, fmt::chunk::AUDT, *row.audt_uid);
        if (!tail) {
            // A preview goes on with the first payload alone.
            if (complete)
                return makeError(ErrorCode::ReadIo, "complete source tail is unreadable");
        } else {
            const auto& t = tail->head;
            // Equal depth and channels are enough to append the bytes. A complete read also wants
            // the same rate and a tail that begins where the first payload ends: after 48000
            // frames, first_frame must be 48000.
            const bool matches = t.bits == bits && t.channels == head->head.channels &&
                                 (!complete || (t.sample_rate == head->head.sample_rate &&
                                                t.first_frame == head->head.frames));
            if (matches)
                running.insert(running.end(), tail->pcm.begin(), tail->pcm.end());
            else if (complete)
                return makeError(ErrorCode::ModelInvalid, "source tail geometry mismatch");
        }
    }
    if (complete) {
        if (running.size() > budget)
            return makeError(ErrorCode::ChunkReadPolicyBytes, "complete source audio exceeds the editing budget");
        const std::uint64_t perFrame = static_cast<std::uint64_t>(bits / 8) * out.channels;
        // The table's frame count, when present, and the declared byte total must both agree with
        // what was decoded. At 16 bits in stereo, 400 bytes are 100 frames, so a row that says 101
        // fails.
        const bool whole = perFrame != 0 && (!row.frames || *row.frames == running.size() / perFrame) &&
                           running.size() == declared;
        if (!whole)
            return makeError(ErrorCode::ModelInvalid, "incomplete source audio");
    }
    // The budget limits packed bytes, not the size of the result: 12 bytes at 16 bits become 6
    // floats, which take 24 bytes.
    const std::uint64_t count = std::min<std::uint64_t>(running.size(), budget);
    out.samples = pcmBytesToFloat(running, count, bits);
    return finalCheck(std::move(out));
}

fmt::Result<SourceSampleAudio> readLegacyLayout(const std::string& path, const SourceSampleRef& ref)
{
    const fmt::Zem4BlobDecoder decoder = fmt::legacyBlobDecoder();
    fmt::LegacyParseOptions options;
    // The options hold only a pointer, so decoder has to stay alive through the parse; the same
    // decoder then serves legacySamplePcm.
    options.decoder = &decoder;
    auto parsed = fmt::parseLegacyZem(path, options);
    if (!parsed.ok)
        return makeError(ErrorCode::ModelInvalid, parsed.message);
    const auto& kit = parsed.kit;
    const auto count = static_cast<std::int64_t>(kit.samples.size());
    std::int64_t position = 0;
    if (ref.index >= 1) {
        if (ref.index > count)
            return makeError(ErrorCode::ModelInvalid, "zem has no such sample");
        position = ref.index - 1;
    } else if (count < 1) {
        return makeError(ErrorCode::ModelInvalid, "zem has no such sample");
    } else {
        // The first entry with aux17 at 0 that fits wins. When none fits, position is still 0 and
        // the first sample is used, as in pickSourceSample.
        for (std::int64_t i = 0; i < count; ++i) {
            const auto& s = kit.samples[static_cast<std::size_t>(i)];
            const bool fits = ref.articulation >= 0 ? s.articulation == ref.articulation : s.roomSlot == 0;
            if (s.aux17 == 0 && fits) {
                position = i;
                break;
            }
        }
    }
    const auto& s = kit.samples[static_cast<std::size_t>(position)];
    if (s.bits != 16 && s.bits != 24 && s.bits != 32)
        return makeError(ErrorCode::ModelInvalid, "unsupported bit depth");
    auto pcm = fmt::legacySamplePcm(kit, static_cast<std::uint32_t>(position), decoder);
    if (!pcm)
        return makeError(ErrorCode::ModelInvalid, pcm.message());
    // A negative valueCount becomes 0 instead of a huge unsigned size, and finalCheck then reports
    // the empty result.
    const std::size_t values = s.valueCount > 0 ? static_cast<std::size_t>(s.valueCount) : 0;
    SourceSampleAudio out;
    out.samples.assign(values, 0.0f);
    fmt::packedPcmToFloat(pcm->data(), pcm->size(), s.bits, values, out.samples.data());
    out.channels = static_cast<std::int32_t>(s.channels());
    // Even positions left, odd right: interleaved already, an odd last value dropped.
    if (out.channels == 2)
        out.samples.resize(values / 2 * 2);
    out.sampleRate = static_cast<std::int32_t>(s.rate());
    return finalCheck(std::move(out));
}

}  // namespace

// A file that cannot be opened or has fewer than 64 bytes also gives false, so
// readCompleteSourceAudio hands it to the legacy parser, and the error comes from there.
bool startsAsCurrentLayout(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::array<std::uint8_t, 64> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    return got == head.size() && std::equal(fmt::kSuperblockMagic.begin(), fmt::kSuperblockMagic.end(), head.begin());
}

int pickSourceSample(const fmt::Zem6Model& model, const SourceSampleRef& ref) noexcept
{
    const auto count = static_cast<std::int64_t>(model.samples.size());
    // An explicit index is taken as it is, without the aux17 or articulation tests: with 5 rows,
    // index 5 gives position 4 and index 6 gives -1.
    if (ref.index >= 1)
        return ref.index <= count ? ref.index - 1 : -1;
    if (count < 1)
        return -1;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& row = model.samples[static_cast<std::size_t>(i)];
        if (row.aux17.value_or(false))
            continue;
        // A row without an articulation counts as articulation 0. A negative request takes the
        // first row that is not on a room channel.
        const bool fits = ref.articulation >= 0
                              ? static_cast<std::int64_t>(row.articulation.value_or(0)) == ref.articulation
                              : !namesRoomChannel(model, row);
        if (fits)
            return static_cast<int>(i);
    }
    // With no fitting row the first one is returned, even if its aux17 flag is set, so a table
    // with rows gives -1 only for an index past its end.
    return 0;
}

fmt::Result<SourceSampleAudio> readCompleteSourceAudio(const std::string& path, const SourceSampleRef& ref,
                                                       std::uint64_t budgetBytes, bool complete)
{
    return startsAsCurrentLayout(path) ? readCurrentLayout(path, ref, budgetBytes, complete)
                                       : readLegacyLayout(path, ref);
}

}  // namespace kv6::lib
