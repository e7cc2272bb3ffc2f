/*
 * Serves float audio for the samples of a kit file, joining each sample's head payload with its
 * optional tail into one run of frames. make opens the file, checks the payload heads against each
 * other and the sample rows, and decodes the heads of non-empty samples before handing the object
 * out. read then splits a request where head and tail meet, and readStep takes head audio from
 * decoded memory and tail audio from the file, through a FLAC cursor for codec 1. One mutex covers
 * the caches, the scratch buffer and the last error during reads.
 */
#include "format/KitSampleSource.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/PcmConversion.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {
namespace {

// Reads are carried out in steps of at most this many frames, so scratch
// memory stays small whatever count a caller asks for.
constexpr std::uint64_t kMaxStepFrames = 65'536;
// This limit applies to heads loaded by later reads; while make runs, the heads it loads are all
// kept.
constexpr std::size_t kMaxCachedHeads = 4;
constexpr std::size_t kMaxCachedTails = 8;
// This also sizes the channel pointer arrays in read and readStep, so checkSample must refuse
// samples with more channels.
constexpr std::uint16_t kEngineChannelLimit = 2;

using detail::dec;

std::string sampleText(std::uint64_t uid) { return "sample uid " + dec(uid); }

// Cache hits renew an entry's stamp, so the smallest stamp marks the entry unused for longest.
// Erasing shifts the entries behind it, so pointers into the cache must not be held across this
// call.
template <typename Entry>
void evictOldest(std::vector<Entry>& cache) {
    auto oldest =
        std::min_element(cache.begin(), cache.end(), [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    if (oldest != cache.end()) cache.erase(oldest);
}

}  // namespace

// ---------------------------------------------------------------- byte source

Result<std::uint32_t> Zem6SampleSource::PayloadByteSource::read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    // Offsets here count from the first codec byte, so offset 0 is read at byte 64 of the payload,
    // just behind the head.
    if (offset >= size()) return std::uint32_t{0};
    return readPayload(range_, kPayloadHeadBytes + offset, bytes.data(), bytes.size());
}

std::uint64_t Zem6SampleSource::PayloadByteSource::size() const {
    // A range shorter than the head counts as empty, where the subtraction would wrap to a huge
    // size.
    return range_.length < kPayloadHeadBytes ? 0 : range_.length - kPayloadHeadBytes;
}

// ---------------------------------------------------------------- making

Zem6SampleSource::Zem6SampleSource(Zem6File file) : file_(std::move(file)) {}

Zem6SampleSource::~Zem6SampleSource() = default;

Result<std::unique_ptr<Zem6SampleSource>> Zem6SampleSource::make(const std::string& path,
                                                                 const Zem6ReaderPolicy& policy) {
    // Codec-1 heads are decoded through the registry while the samples are built, so the decoder
    // has to be there first.
    registerFlacCodec();
    auto file = Zem6File::open(path, policy);
    if (!file) return std::move(file).error();
    return guardAllocation("load the kit's sample heads", "sample head",
                           [&]() -> Result<std::unique_ptr<Zem6SampleSource>> {
                               std::unique_ptr<Zem6SampleSource> source(new Zem6SampleSource(std::move(*file)));
                               // While this is set, loadHead skips eviction, so heads decoded
                               // early are not pushed out by later ones.
                               source->making_ = true;
                               auto built = source->buildSamples();
                               source->making_ = false;
                               if (!built) return std::move(built).error();
                               return source;
                           });
}

// The rows are all checked before any audio is decoded, so a contradiction in the last row is
// found without decoding the first. samples_ keeps the row order, and its index is the sample
// number that read takes.
Result<Unit> Zem6SampleSource::buildSamples() {
    const auto& rows = file_.model.samples;
    samples_.reserve(rows.size());
    for (const auto& row : rows) {
        auto state = checkSample(row);
        if (!state) return std::move(state).error();
        samples_.push_back(std::move(*state));
    }
    // Every head is decoded and verified now, and kept for the first reads.
    for (std::uint32_t i = 0; i < samples_.size(); ++i) {
        // An empty sample has nothing to decode, and read turns down any position in it as out of
        // range.
        if (samples_[i].frames == 0) continue;
        auto head = loadHead(i);
        if (!head) return std::move(head).error();
    }
    return success();
}

// Reads just the 64 head bytes, so a long tail can be checked without loading its audio. The range
// is returned too, for tails that are later read directly.
Result<Zem6SampleSource::LocatedHead> Zem6SampleSource::readHead(const DirEntry& entry, const std::string& who,
                                                                 const char* what) const {
    auto range = file_.checkChunkHeader(entry);
    if (!range) return std::move(range).error();
    std::uint8_t bytes[kPayloadHeadBytes];
    auto got = readPayload(*range, 0, bytes, kPayloadHeadBytes);
    if (!got) return std::move(got).error();
    if (*got < kPayloadHeadBytes)
        return Error(ErrorCode::PayloadHeadInvalid, who + ": " + what + " payload shorter than the 64-byte head");
    auto head = PayloadHead::parse(bytes);
    if (!head) return std::move(head).error();
    return LocatedHead{*range, *head};
}

// Builds the state of one sample and refuses it at the first contradiction. The AUDI head sets the
// geometry; the AUDT head and the fields present in the row must then agree with it.
Result<Zem6SampleSource::SampleState> Zem6SampleSource::checkSample(const SmplEntry& row) {
    SampleState s;
    s.uid = row.uid;
    const std::string who = sampleText(row.uid);

    auto audi = file_.findChunk(chunk::AUDI, row.audi_uid);
    if (!audi) return Error(ErrorCode::ModelInvalid, who + ": AUDI uid " + dec(row.audi_uid) + " not in the directory");
    s.audi_entry = *audi;
    auto audiHead = readHead(s.audi_entry, who, "AUDI");
    if (!audiHead) return std::move(audiHead).error();
    s.audi_head = audiHead->head;
    const PayloadHead& ah = s.audi_head;
    // Codec-0 audio is stored as plain PCM, so the chunk length follows from the head: 100 frames
    // of 16-bit stereo are 400 bytes and need a length of 464. A codec-1 length can't be predicted
    // this way.
    if (ah.codec == 0 && s.audi_entry.length != kPayloadHeadBytes + ah.plain_bytes)
        return Error(ErrorCode::PayloadHeadInvalid, who + ": codec-0 AUDI length " + dec(s.audi_entry.length) +
                                                        " != 64 + plain_bytes " + dec(ah.plain_bytes));
    s.head_frames = ah.frames;
    s.channels = ah.channels;
    s.bits = ah.bits;
    s.sample_rate = ah.sample_rate;
    s.codec = ah.codec;

    std::uint64_t tailFrames = 0;
    if (!row.audt_uid) {
        if (ah.role != 0)
            return Error(ErrorCode::ModelInvalid, who + ": AUDI role must be 'whole' (0) when no AUDT exists");
    } else {
        auto audt = file_.findChunk(chunk::AUDT, *row.audt_uid);
        if (!audt)
            return Error(ErrorCode::ModelInvalid,
                         who + " references AUDT uid " + dec(*row.audt_uid) + " but no such chunk exists");
        s.audt_entry = *audt;
        auto audtHead = readHead(s.audt_entry, who, "AUDT");
        if (!audtHead) return std::move(audtHead).error();
        s.audt_head = audtHead->head;
        s.has_tail = true;
        const PayloadHead& th = s.audt_head;
        if (ah.role != 1)
            return Error(ErrorCode::ModelInvalid, who + ": AUDI role must be 'head' (1) when an AUDT exists");
        if (th.role != 2) return Error(ErrorCode::ModelInvalid, who + ": AUDT role must be 'tail' (2)");
        // The tail must start exactly where the head ends, or joining them would repeat or skip
        // frames. A head of 1000 frames needs a tail whose first_frame is 1000.
        if (th.first_frame != ah.frames)
            return Error(ErrorCode::ModelInvalid,
                         who + ": AUDT first_frame " + dec(th.first_frame) + " != AUDI frames " + dec(ah.frames));
        // readStep uses one frame size and one codec for the whole sample, so both payloads must
        // share them.
        if (th.bits != ah.bits || th.channels != ah.channels || th.sample_rate != ah.sample_rate ||
            th.codec != ah.codec)
            return Error(ErrorCode::ModelInvalid, who + ": AUDT geometry/codec disagrees with its AUDI");
        if (th.codec == 0) {
            if (s.audt_entry.length != kPayloadHeadBytes + th.plain_bytes)
                return Error(ErrorCode::PayloadHeadInvalid, who + ": codec-0 AUDT length " + dec(s.audt_entry.length) +
                                                                " != 64 + plain_bytes " + dec(th.plain_bytes));
            // Keeping the checked range lets codec-0 reads go straight to the wanted bytes.
            s.audt_range = audtHead->range;
            s.has_audt_range = true;
        }
        // A codec-1 tail keeps no location: each cursor re-checks the header when it opens.
        tailFrames = th.frames;
    }
    s.frames = s.head_frames + tailFrames;

    // The row's fields are optional: an absent one is not compared, a present one must match.
    if (row.frames && *row.frames != s.frames)
        return Error(ErrorCode::ModelInvalid,
                     who + ": SMPL frames " + dec(*row.frames) + " != payload frames " + dec(s.frames));
    if (row.head_frames && *row.head_frames != s.head_frames)
        return Error(ErrorCode::ModelInvalid,
                     who + ": SMPL head_frames " + dec(*row.head_frames) + " != " + dec(s.head_frames));
    if (row.rate && *row.rate != s.sample_rate)
        return Error(ErrorCode::ModelInvalid, who + ": SMPL rate disagrees with the payload head");
    if (row.bits && *row.bits != s.bits)
        return Error(ErrorCode::ModelInvalid, who + ": SMPL bits disagrees with the payload head");
    if (row.channels && *row.channels != s.channels)
        return Error(ErrorCode::ModelInvalid, who + ": SMPL channels disagrees with the payload head");
    if (row.codec && *row.codec != s.codec)
        return Error(ErrorCode::ModelInvalid, who + ": SMPL codec disagrees with the payload head");
    if (s.channels > kEngineChannelLimit)
        return Error(ErrorCode::ModelInvalid,
                     who + " declares " + dec(s.channels) + " channels; the engine limit is 2");
    return s;
}

// Decodes one head completely, verifies it and puts it into the cache. The returned pointer is
// good only until heads_ changes again, because adding or erasing entries can move them.
Result<Zem6SampleSource::HeadEntry*> Zem6SampleSource::loadHead(std::uint32_t i) {
    const SampleState& s = samples_[i];
    const std::string who = sampleText(s.uid);
    auto payload = file_.readChunk(s.audi_entry);
    if (!payload) return std::move(payload).error();
    if (payload->size() < kPayloadHeadBytes)
        return Error(ErrorCode::PayloadHeadInvalid, who + ": payload shorter than the 64-byte head");
    const ByteView codecBytes(payload->data() + kPayloadHeadBytes, payload->size() - kPayloadHeadBytes);
    auto plain = decodeCodecBytes(s.codec, codecBytes, PayloadGeometry::of(s.audi_head));
    if (!plain) return std::move(plain).error();
    // Freed before the checks, so the encoded and decoded audio don't both stay in memory for the
    // rest of the load.
    payload = Bytes{};  // the encoded chunk is not needed any more
    // The size is compared before the hash, so a wrong length gets its own error and not a general
    // hash mismatch.
    if (plain->size() != s.audi_head.plain_bytes)
        return Error(ErrorCode::PlainBytesMismatch, who + ": decoded " + dec(plain->size()) +
                                                        " bytes; the head declares " + dec(s.audi_head.plain_bytes));
    if (blake2b128(plain->data(), plain->size()) != s.audi_head.plain_hash)
        return Error(ErrorCode::PlainHashMismatch, who + " AUDI: decoded packed PCM fails the per-chunk plain_hash");
    // One entry makes room for one, and only after the new head has passed its checks, so a failed
    // load costs no cached head.
    if (!making_ && heads_.size() >= kMaxCachedHeads) evictOldest(heads_);
    heads_.push_back(HeadEntry{i, 0, std::move(*plain), nextStamp()});
    return &heads_.back();
}

// ---------------------------------------------------------------- reading

std::uint64_t Zem6SampleSource::frames(std::uint32_t sample) const {
    // Returns 0 for an unknown sample number, which is also the answer for an empty sample.
    return sample < samples_.size() ? samples_[sample].frames : 0;
}

std::uint32_t Zem6SampleSource::channels(std::uint32_t sample) const {
    return sample < samples_.size() ? samples_[sample].channels : 0;
}

// Returns a copy made under the lock. A successful read does not clear the error, so it can stem
// from an earlier call.
Error Zem6SampleSource::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

std::size_t Zem6SampleSource::cachedHeads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_.size();
}

std::size_t Zem6SampleSource::cachedTails() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tails_.size();
}

// Returns an open cursor for the tail, reusing a cached one so that sequential reads continue
// where the last one stopped. The pointer must be used before tails_ changes again.
Result<FlacStreamCursor*> Zem6SampleSource::tailCursor(std::uint32_t i) {
    for (auto& t : tails_) {
        // A failed cursor would repeat its error for good, so it is passed over and a fresh one is
        // opened.
        if (t.sample == i && t.cursor && !t.cursor->failed()) {
            t.stamp = nextStamp();
            return t.cursor.get();
        }
    }
    const SampleState& s = samples_[i];
    auto range = file_.checkChunkHeader(s.audt_entry);
    if (!range) return std::move(range).error();
    // The cursor keeps a pointer to its source. On the heap the source keeps its address when
    // ownership moves into the cache entry.
    auto source = std::make_unique<PayloadByteSource>(*range);
    std::unique_ptr<FlacStreamCursor> cursor;
    auto opened = FlacStreamCursor::open(cursor, *source, s.audt_head);
    if (!opened) return std::move(opened).error();  // the cursor goes before its byte source
    // Eviction waits until the new cursor has opened, so a failed open leaves the cached ones
    // alone.
    if (tails_.size() >= kMaxCachedTails) evictOldest(tails_);
    TailEntry entry;
    entry.sample = i;
    entry.source = std::move(source);
    entry.cursor = std::move(cursor);
    entry.stamp = nextStamp();
    tails_.push_back(std::move(entry));
    return tails_.back().cursor.get();
}

// Converts step frames from position w. The caller must keep the range on one side of the boundary
// between head and tail and within the sample, since w alone picks the branch.
Result<Unit> Zem6SampleSource::readStep(std::uint32_t i, std::uint64_t w, std::uint64_t step, float* const* out,
                                        std::uint32_t outCount) {
    const SampleState& s = samples_[i];
    const std::size_t bpf = std::size_t(s.bits / 8) * s.channels;
    const std::string who = sampleText(s.uid);

    if (w < s.head_frames) {
        const std::uint64_t p = w;
        HeadEntry* head = nullptr;
        for (auto& h : heads_) {
            if (h.sample == i) {
                h.stamp = nextStamp();
                head = &h;
                break;
            }
        }
        if (!head) {
            auto loaded = loadHead(i);
            if (!loaded) return std::move(loaded).error();
            head = *loaded;
        }
        // Head positions equal sample positions, so p * bpf is the byte offset: frame 100 of
        // 24-bit stereo lies at byte 600.
        packedPcmToChannels(head->bytes.data() + p * bpf, s.bits, s.channels, step, out, outCount);
        // A pass that reaches the end of the head releases its decoded audio.
        if (p + step >= s.head_frames) {
            // The index has to be worked out from the pointer before erasing, and head must not be
            // used afterwards. A later read of this head decodes it again.
            heads_.erase(heads_.begin() + (head - heads_.data()));
        }
        return success();
    }

    const std::uint64_t p = w - s.head_frames;
    float* moved[kEngineChannelLimit] = {};
    // A step of 150000 frames is carried out as 65536, 65536 and 18928.
    for (std::uint64_t done = 0; done < step;) {
        const std::uint64_t n = std::min(step - done, kMaxStepFrames);
        const std::size_t bytes = static_cast<std::size_t>(n * bpf);
        if (s.codec == 1) {
            auto cursor = tailCursor(i);
            if (!cursor) return std::move(cursor).error();
            // The cursor resizes packed_ to the frames it delivered, so the conversion below must
            // go by *got and not by n.
            auto got = (*cursor)->read(p + done, static_cast<std::uint32_t>(n), packed_);
            if (!got) return std::move(got).error();
            for (std::uint32_t c = 0; c < outCount; ++c) moved[c] = out[c] + done;
            packedPcmToChannels(packed_.data(), s.bits, s.channels, *got, moved, outCount);
            // The tail head promised these frames, so a short delivery is an error. What did
            // arrive has already been written to the output by then.
            if (*got < n)
                return Error(ErrorCode::FlacError, who + ": FLAC tail ended after " + dec(done + *got) + " of " +
                                                       dec(step) + " requested frames");
        } else {
            // The buffer only grows here, and may be larger than this read; the byte count passed
            // on sets the limit.
            if (packed_.size() < bytes) packed_.resize(bytes);
            // Plain PCM can be addressed directly: tail frame 1000 of 16-bit stereo starts at
            // payload byte 64 + 4000 = 4064.
            auto got = readPayload(s.audt_range, kPayloadHeadBytes + (p + done) * bpf, packed_.data(), bytes);
            if (!got) return std::move(got).error();
            if (*got < bytes) return Error(ErrorCode::ChunkTruncated, who + ": codec-0 tail read came up short");
            for (std::uint32_t c = 0; c < outCount; ++c) moved[c] = out[c] + done;
            packedPcmToChannels(packed_.data(), s.bits, s.channels, n, moved, outCount);
        }
        done += n;
    }
    return success();
}

// Fills the caller's channel buffers from the given frame on. Near the end of the sample the count
// is cut to the frames left, and the result reports that smaller number.
stream::TailReadResult Zem6SampleSource::read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count,
                                              float* const* channels, int channelCount) {
    // Held for the whole read, because readStep works with pointers into the caches and with the
    // shared packed_ buffer.
    std::lock_guard<std::mutex> lock(mutex_);
    if (sample >= samples_.size() || frame >= samples_[sample].frames) return stream::TailReadResult::outOfRange();
    const SampleState& s = samples_[sample];
    const std::uint64_t n = std::min<std::uint64_t>(count, s.frames - frame);
    // Only channels that both the sample and the caller have are filled. A mono sample read into
    // two channels writes the first and leaves the second as it was.
    const std::uint32_t used =
        channelCount > 0 ? std::min<std::uint32_t>(s.channels, static_cast<std::uint32_t>(channelCount)) : 0;

    float* out[kEngineChannelLimit] = {};
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t w = frame + done;
        // Ends the step at the boundary: with a head of 1000 frames, a read of 300 from frame 900
        // takes 100 from the head, then 200 from the tail.
        const std::uint64_t available = w < s.head_frames ? s.head_frames - w : s.frames - w;
        const std::uint64_t step = std::min(available, n - done);
        for (std::uint32_t c = 0; c < used; ++c) out[c] = channels[c] + done;
        auto stepped = guardAllocation("read kit sample audio", "sample read",
                                       [&] { return readStep(sample, w, step, out, used); });
        // Steps finished before the failure have already written their audio, so the buffers may
        // be partly filled.
        if (!stepped) {
            lastError_ = std::move(stepped).error();
            return stream::TailReadResult::failed();
        }
        done += step;
    }
    return stream::TailReadResult::ok(static_cast<std::uint32_t>(n));
}

}  // namespace kv6::fmt
