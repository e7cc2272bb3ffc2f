/*
 * Serves sample audio to TailReader callers from memory in two ways. loadKitIntoMemory decodes a
 * kit's payloads into packed PCM, and MemorySampleSource converts the requested slice on each
 * read. ResidentAudioSource wraps another reader: with no pin out it forwards reads, and while
 * pinned it loads a sample in full at its first read and copies from that. Its mutex guards the
 * pin count and the resident table and stays held through a load or a forwarded read, so other
 * readers of the same source wait meanwhile.
 */
#include "audio/sources/MemorySampleSource.h"

#include <algorithm>
#include <cstring>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

MemorySampleSource::MemorySampleSource(std::vector<Sample> samples) : samples_(std::move(samples)) {}

std::uint64_t MemorySampleSource::frames(std::uint32_t sample) const
{
    return sample < samples_.size() ? samples_[sample].frames : 0;
}

std::uint32_t MemorySampleSource::channels(std::uint32_t sample) const
{
    return sample < samples_.size() ? samples_[sample].channels : 0;
}

std::uint32_t MemorySampleSource::rate(std::uint32_t sample) const
{
    return sample < samples_.size() ? samples_[sample].rate : 0;
}

std::uint16_t MemorySampleSource::bits(std::uint32_t sample) const
{
    return sample < samples_.size() ? samples_[sample].bits : 0;
}

stream::TailReadResult MemorySampleSource::read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                                float* const* out, int channelCount)
{
    // The index is tested first, so samples_[sample] is valid in the second test and below. A
    // start before the end also keeps s.frames - frame from wrapping.
    if (sample >= samples_.size() || frame >= samples_[sample].frames)
        return stream::TailReadResult::outOfRange();
    const auto& s = samples_[sample];
    // A read that crosses the end is shortened, not refused: of 1000 frames, a read at frame 900
    // for 256 returns 100.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, s.frames - frame));
    // Bytes per interleaved frame: 2 channels of 24 bits take 2 * 3 = 6.
    const std::uint64_t bpf = static_cast<std::uint64_t>(s.channels) * (s.bits / 8u);
    // The frame count is stored apart from the bytes, so the slice is checked against pcm itself.
    // A sample that declares more audio than it holds fails instead of being read past its end.
    if ((frame + n) * bpf > s.pcm.size())
        return stream::TailReadResult::failed();
    // With no output channels nothing is converted, but the frame count is still reported.
    if (channelCount > 0 && n > 0)
        packedPcmToChannels(s.pcm.data() + frame * bpf, s.bits, s.channels, n, out,
                            static_cast<std::uint32_t>(channelCount));
    return stream::TailReadResult::ok(n);
}

Result<std::unique_ptr<MemorySampleSource>> loadKitIntoMemory(const Zem6File& file)
{
    registerFlacCodec();
    std::vector<MemorySampleSource::Sample> samples;
    for (const auto& row : file.model.samples) {
        MemorySampleSource::Sample s;
        // The head payload comes before the tail because each pass appends to s.pcm. The 0 that
        // stands in for an absent tail uid is not looked up, since its entry is skipped.
        for (const auto& [type, uid, present] : {std::tuple {chunk::AUDI, row.audi_uid, true},
                                                 std::tuple {chunk::AUDT, row.audt_uid.value_or(0), row.audt_uid.has_value()}}) {
            if (!present)
                continue;
            const DirEntry* entry = file.findChunk(type, uid);
            if (entry == nullptr)
                return makeError(ErrorCode::ModelInvalid, "sample uid " + std::to_string(row.uid) + ": " +
                                                              (type == chunk::AUDI ? "AUDI" : "AUDT") + " uid " +
                                                              std::to_string(uid) + " not in the directory");
            auto payload = file.readChunk(*entry);
            if (!payload)
                return std::move(payload).error();
            // PayloadHead::parse gets a bare pointer without a length, so the size is checked
            // before it. The same check keeps the subspan below within the payload.
            if (payload->size() < kPayloadHeadBytes)
                return makeError(ErrorCode::PayloadHeadInvalid,
                                 "sample uid " + std::to_string(row.uid) + ": payload shorter than the 64-byte head");
            auto head = PayloadHead::parse(payload->data());
            if (!head)
                return std::move(head).error();
            auto pcm = decodeCodecBytes(head->codec, ByteView(*payload).subspan(kPayloadHeadBytes),
                                        PayloadGeometry::of(*head));
            if (!pcm)
                return std::move(pcm).error();
            // The hash is taken over the decoded bytes, not the stored ones, so it also catches a
            // decode that went wrong without reporting an error.
            if (blake2b128(pcm->data(), pcm->size()) != head->plain_hash)
                return makeError(ErrorCode::PlainHashMismatch,
                                 "sample uid " + std::to_string(row.uid) + ": decoded packed PCM fails the plain_hash");
            s.rate = head->sample_rate;
            s.channels = head->channels;
            s.bits = head->bits;
            // Head and tail join into one continuous run: payloads of 22050 and 66150 frames give
            // a sample of 88200.
            s.frames += head->frames;
            s.pcm.insert(s.pcm.end(), pcm->begin(), pcm->end());
        }
        if (s.channels < 1 || s.channels > 2)
            return makeError(ErrorCode::ModelInvalid, "sample uid " + std::to_string(row.uid) + " declares " +
                                                          std::to_string(s.channels) +
                                                          " channels; the engine limit is 2");
        // One push per table row keeps the index in the source equal to the row in the kit. Any
        // failure above returns from the whole load, so a partly filled source is not handed out.
        samples.push_back(std::move(s));
    }
    return std::make_unique<MemorySampleSource>(std::move(samples));
}

// ---- ResidentAudioSource --------------------------------------------------------------

ResidentAudioSource::ResidentAudioSource(std::shared_ptr<stream::TailReader> inner) : inner_(std::move(inner)) {}

std::uint64_t ResidentAudioSource::frames(std::uint32_t sample) const { return inner_ ? inner_->frames(sample) : 0; }

std::uint32_t ResidentAudioSource::channels(std::uint32_t sample) const
{
    return inner_ ? inner_->channels(sample) : 0;
}

void ResidentAudioSource::pin()
{
    // Pinning only counts. Nothing is loaded until a read arrives.
    std::lock_guard lock(mutex_);
    ++pins_;
}

void ResidentAudioSource::unpin()
{
    std::lock_guard lock(mutex_);
    // The test for pins_ > 0 makes a surplus unpin harmless to the count. Swapping with an empty
    // vector gives back the table's own storage too, which clear() would keep.
    if (pins_ > 0 && --pins_ == 0)
        std::vector<Resident>().swap(resident_);
}

int ResidentAudioSource::pins() const
{
    std::lock_guard lock(mutex_);
    return pins_;
}

std::size_t ResidentAudioSource::residentSamples() const
{
    std::lock_guard lock(mutex_);
    // The table reaches up to the highest index read, so it can contain blank entries. Only loaded
    // ones count.
    return static_cast<std::size_t>(std::count_if(resident_.begin(), resident_.end(),
                                                  [](const Resident& r) { return r.loaded; }));
}

stream::TailReadResult ResidentAudioSource::read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                                 float* const* out, int channelCount)
{
    if (!inner_)
        return stream::TailReadResult::outOfRange();
    // Held until the copy is done, so the last unpin on another thread cannot free the sample
    // while it is being copied.
    std::lock_guard lock(mutex_);
    if (pins_ == 0)
        return inner_->read(sample, frame, count, out, channelCount);
    const std::uint64_t total = inner_->frames(sample);
    // Tested before the table grows, so a sample without frames adds no entry.
    if (total == 0 || frame >= total)
        return stream::TailReadResult::outOfRange();
    // Grown on demand: a first read of sample 7 makes entries 0 to 7, of which only the last gets
    // filled.
    if (resident_.size() <= sample)
        resident_.resize(static_cast<std::size_t>(sample) + 1);
    auto& r = resident_[sample];
    // There are only two buffers, so channels past the second are not kept.
    const std::uint32_t ch = std::min<std::uint32_t>(inner_->channels(sample), 2);
    // The audio goes into local buffers and moves to r only when complete. A load that fails
    // midway leaves r unloaded, and the next read starts again.
    if (!r.loaded) {
        // Loaded whole, in pieces a 32-bit count can ask for.
        std::vector<float> left(static_cast<std::size_t>(total)), right(ch > 1 ? static_cast<std::size_t>(total) : 0);
        for (std::uint64_t pos = 0; pos < total;) {
            float* dst[2] = {left.data() + pos, ch > 1 ? right.data() + pos : nullptr};
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - pos, 1u << 20));
            const auto got = inner_->read(sample, pos, want, dst, static_cast<int>(ch));
            // The inner reader may return fewer frames than asked, as pos moves on by what came.
            // An Ok with zero frames counts as a failure because the loop would otherwise never
            // end.
            if (got.status != stream::TailReadStatus::Ok || got.frames == 0)
                return stream::TailReadResult::failed();
            pos += got.frames;
        }
        r.left = std::move(left);
        r.right = std::move(right);
        r.loaded = true;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, total - frame));
    if (channelCount > 0)
        std::memcpy(out[0], r.left.data() + frame, sizeof(float) * n);
    if (channelCount > 1 && ch > 1)
        std::memcpy(out[1], r.right.data() + frame, sizeof(float) * n);
    return stream::TailReadResult::ok(n);
}

}  // namespace kv6::fmt
