/*
 * Lays out a model and its staged audio as one kit and streams it to a sink: a zeroed superblock,
 * the chunks, the directory, the footer, and last the real superblock over the zeros.
 * writeZem6Core first validates, encodes the metadata in memory and settles the layout, so a
 * refusal up to there leaves the sink untouched; a later error leaves partial output whose head is
 * still zero. Audio is fetched one payload at a time through the supplier, by its index in the
 * staged list. writeZem6ToBytes runs the same path into memory.
 */
#include "format/Writer.h"

#include <algorithm>
#include <map>

#include "format/Container.h"
#include "format/Directory.h"
#include "format/Metadata.h"
#include "format/ReaderPolicy.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

namespace {

using detail::dec;

using Pair = std::pair<std::uint32_t, std::uint64_t>;  // (type, uid), ordered as the directory index

constexpr std::uint64_t kFirstWindow = 65536;
// Bounds the search for head_bytes, so a layout that never settles ends in an error instead of a
// loop.
constexpr int kMaxLayoutPasses = 8;
// Largest framing buffer, 1 MiB, that is kept for reuse after an audio chunk.
constexpr std::size_t kKeepFramingCapacity = 1 << 20;

std::uint64_t padded(std::uint64_t payloadLength) { return paddedChunkBytes(payloadLength); }

// One chunk in file order. bytes points into the model or into locals of writeZem6Core, so a plan
// must not outlive them. When bytes is set, stagedIndex is a filler 0.
struct PlanEntry {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t uid;
    const Bytes* bytes;      // metadata and preserved chunks
    std::size_t stagedIndex; // audio chunks when bytes is null
};

// Chunk types the writer lays out itself; a preserved chunk of one of these
// would be read back as something else, or clash with the writer's own.
bool writtenByWriter(std::uint32_t type) {
    switch (type) {
        case chunk::MTAD: case chunk::SUMM: case chunk::SMPL: case chunk::PEAK: case chunk::LGCY:
        case chunk::AUDI: case chunk::AUDT: case chunk::DIRC: case chunk::SIGN:
            return true;
        default:
            return false;
    }
}

// Proves that staged payloads and sample rows match one to one. Each staged (type, uid) starts at
// count 0, each row adds one to what it names, and every count must end at 1: two rows naming AUDI
// 7 give 2 and are refused, as is a payload left at 0. The type is part of the key, so AUDI 7 and
// AUDT 7 may both exist.
Result<Unit> checkStaged(const Zem6Model& model, const std::vector<StagedPayload>& staged) {
    const std::uint64_t next = model.mtad.next_uid;
    std::map<Pair, int> references;
    for (const auto& s : staged) {
        if (s.type != chunk::AUDI && s.type != chunk::AUDT)
            return Error(ErrorCode::ModelInvalid,
                         "payload blob type must be AUDI or AUDT (got '" + fourccText(s.type) + "')");
        if (s.uid == 0) return Error(ErrorCode::UidLaw, "payload blob uid 0 is reserved");
        if (s.uid >= next)
            return Error(ErrorCode::UidLaw, "payload blob uid " + dec(s.uid) + " >= MTAD.next_uid " + dec(next));
        if (!references.emplace(Pair{s.type, s.uid}, 0).second)
            return Error(ErrorCode::ModelInvalid,
                         "duplicate payload blob ('" + fourccText(s.type) + "', uid " + dec(s.uid) + ")");
    }
    for (const auto& row : model.samples) {
        auto audi = references.find(Pair{chunk::AUDI, row.audi_uid});
        if (audi == references.end())
            return Error(ErrorCode::ModelInvalid, "sample uid " + dec(row.uid) + " references AUDI uid " +
                                                      dec(row.audi_uid) + " but no such payload blob was staged");
        ++audi->second;
        if (row.audt_uid) {
            auto audt = references.find(Pair{chunk::AUDT, *row.audt_uid});
            if (audt == references.end())
                return Error(ErrorCode::ModelInvalid, "sample uid " + dec(row.uid) + " references AUDT uid " +
                                                          dec(*row.audt_uid) +
                                                          " but no such payload blob was staged");
            ++audt->second;
        }
    }
    // A full pass of its own, so that a payload used twice is reported ahead of one not used at
    // all, wherever they stand in the map.
    for (const auto& [pair, count] : references)
        if (count >= 2)
            return Error(ErrorCode::ModelInvalid, "payload ('" + fourccText(pair.first) + "', uid " +
                                                      dec(pair.second) + ") referenced by more than one sample");
    for (const auto& [pair, count] : references)
        if (count == 0)
            return Error(ErrorCode::ModelInvalid, "staged payload ('" + fourccText(pair.first) + "', uid " +
                                                      dec(pair.second) + ") is referenced by no sample");
    return Unit{};
}

// What the writer's own reader would refuse in the preserved chunks: a type
// the writer lays out itself, or a (type, uid) pair used twice.
Result<Unit> checkPreserved(const Zem6Model& model) {
    // The key is the pair, so several preserved chunks may share a type if their uids differ.
    std::map<Pair, int> seen;
    for (const auto& c : model.preserved_chunks) {
        if (writtenByWriter(c.type))
            return Error(ErrorCode::ModelInvalid,
                         "preserved chunk '" + fourccText(c.type) + "' has a type the writer lays out itself");
        if (!seen.emplace(Pair{c.type, c.uid}, 0).second)
            return Error(ErrorCode::ModelInvalid, "duplicate (type, uid) among preserved chunks: '" +
                                                      fourccText(c.type) + "' uid " + dec(c.uid));
    }
    return Unit{};
}

}  // namespace

Result<Unit> MemorySink::append(const std::uint8_t* bytes, std::size_t length) {
    out_.insert(out_.end(), bytes, bytes + length);
    return Unit{};
}

// Replaces bytes in place and never grows the output, so the head must have been appended before;
// writeZem6Core does that with its zeros.
Result<Unit> MemorySink::overwriteHead(const std::uint8_t* bytes, std::size_t length) {
    if (length > out_.size()) return Error(ErrorCode::WriteIo, "head overwrite beyond the written bytes");
    std::copy(bytes, bytes + length, out_.begin());
    return Unit{};
}

// The supplier holds a reference, so blobs must outlive it and stay unchanged. It hands out the
// blob's own bytes and leaves the scratch buffer unused. The index is a position in the same
// vector that stagedOf was given.
PayloadSupplier fetchFrom(const std::vector<PayloadBlob>& blobs) {
    return [&blobs](std::size_t index, Bytes&) -> Result<ByteView> { return ByteView(blobs[index].bytes); };
}

std::vector<StagedPayload> stagedOf(const std::vector<PayloadBlob>& blobs) {
    std::vector<StagedPayload> staged;
    staged.reserve(blobs.size());
    for (const auto& b : blobs) staged.push_back(StagedPayload{b.type, b.uid, b.framedHash});
    return staged;
}

// The supplier may fill the scratch buffer and return a view into it, or return a view of storage
// it owns; the view has to stay valid only until that chunk is appended. Payloads are asked for
// with AUDI first and then AUDT, so the indexes need not arrive in rising order.
Result<Unit> writeZem6Core(const Zem6Model& model, const std::vector<StagedPayload>& staged,
                           const PayloadSupplier& supplier, const Zem6WriteOptions& options, Zem6Sink& sink) {
    // 1-3: the model and its payloads fit together.
    if (auto valid = validateModel(model); !valid) return valid;
    if (auto ok = checkStaged(model, staged); !ok) return ok;
    if (auto ok = checkPreserved(model); !ok) return ok;

    // 4: metadata payloads.
    auto smpl = encodeSmpl(model.samples);
    if (!smpl) return std::move(smpl).error();
    Bytes peak;
    if (!model.peak.data.empty()) {
        auto p = encodePeak(model.peak);
        if (!p) return std::move(p).error();
        peak = std::move(*p);
    }
    const bool hasSumm = model.summ.present;
    Bytes summ;
    if (hasSumm) {
        auto s = encodeSumm(model.summ);
        if (!s) return std::move(s).error();
        // The size is known only after encoding; a payload of exactly kMaxSummBytes still passes.
        if (s->size() > kMaxSummBytes)
            return Error(ErrorCode::SummTooLarge, "SUMM payload is " + dec(s->size()) +
                                                      " bytes; the hard cap is 65536 (SUMM is bounded regardless "
                                                      "of sample count)");
        summ = std::move(*s);
    }
    Bytes lgcy;
    if (model.lgcy) {
        auto l = encodeLgcy(*model.lgcy);
        if (!l) return std::move(l).error();
        lgcy = std::move(*l);
    }

    // 5: audio in staging order per type; preserved chunks on their side of the audio.
    std::vector<std::size_t> audi, audt;
    // checkStaged has let only two types through, so whatever is not AUDI is AUDT. Indexes are
    // stored because the supplier is asked by staging index.
    for (std::size_t i = 0; i < staged.size(); ++i) (staged[i].type == chunk::AUDI ? audi : audt).push_back(i);
    std::vector<const PreservedChunk*> headChunks, trailingChunks;
    for (const auto& c : model.preserved_chunks) (c.after_head ? trailingChunks : headChunks).push_back(&c);

    // 6: head_bytes names the offset of the first AUDI chunk, and is written
    // inside MTAD, whose length depends on it.
    std::uint64_t headBytes = 0;
    Bytes mtad;
    bool fixed = false;
    // Repeats until the guess confirms itself: encode MTAD with the current guess, add up what
    // stands before the audio, and take the sum as the next guess. If guess 0 gives 4096 and
    // encoding with 4096 gives 4096 again, the second pass stops, and mtad then holds the bytes
    // that carry the final value.
    for (int pass = 0; pass < kMaxLayoutPasses && !fixed; ++pass) {
        MtadRecord copy = model.mtad;
        copy.head_bytes = headBytes;
        auto m = encodeMtad(copy);
        if (!m) return std::move(m).error();
        mtad = std::move(*m);
        // This sum must cover the same chunks that the plan below puts ahead of the audio. LGCY
        // and the trailing chunks are missing because they come after it.
        std::uint64_t end = kSuperblockBytes + padded(mtad.size());
        if (hasSumm) end += padded(summ.size());
        end += padded(smpl->size());
        if (!peak.empty()) end += padded(peak.size());
        for (const auto* c : headChunks) end += padded(c->payload.size());
        if (end == headBytes)
            fixed = true;
        else
            headBytes = end;
    }
    if (!fixed) return Error(ErrorCode::ModelInvalid, "layout fixpoint did not converge (internal)");

    // 7: superblock and MTAD within the first window.
    if (mtad.size() + 92 > kFirstWindow)
        return Error(ErrorCode::MtadTooLarge, "superblock+MTAD end at byte " + dec(mtad.size() + 92) +
                                                  " \xE2\x80\x94 they must end within the first 65536 bytes (the "
                                                  "two-step range read law)");

    // The reader's metadata budget: never write a kit that the default reader refuses.
    {
        const Zem6ReaderPolicy policy;
        std::uint64_t total = 0;
        // Counts payload and framing but no alignment padding, and takes in the metadata that
        // stands after the audio as well.
        auto add = [&](std::uint64_t length) { total += length + kChunkFramingBytes; };
        add(mtad.size());
        if (hasSumm) add(summ.size());
        add(smpl->size());
        if (!peak.empty()) add(peak.size());
        if (model.lgcy) add(lgcy.size());
        for (const auto& c : model.preserved_chunks) add(c.payload.size());
        if (total > policy.max_metadata_bytes)
            return Error(ErrorCode::MetadataPolicyBytes, "metadata requires " + dec(total) +
                                                             " bytes; readers accept at most " +
                                                             dec(policy.max_metadata_bytes) + " bytes");
    }

    // 8: the chunk plan.
    std::vector<PlanEntry> plan;
    // The 5 is the most that MTAD, SUMM, SMPL, PEAK and LGCY can add.
    plan.reserve(5 + headChunks.size() + staged.size() + trailingChunks.size());
    plan.push_back({chunk::MTAD, kChunkCritical, 0, &mtad, 0});
    if (hasSumm) plan.push_back({chunk::SUMM, 0, 0, &summ, 0});
    plan.push_back({chunk::SMPL, kChunkCritical, 0, &*smpl, 0});
    if (!peak.empty()) plan.push_back({chunk::PEAK, 0, 0, &peak, 0});
    for (const auto* c : headChunks) plan.push_back({c->type, c->flags, c->uid, &c->payload, 0});
    for (auto i : audi) plan.push_back({chunk::AUDI, kChunkCritical, staged[i].uid, nullptr, i});
    for (auto i : audt) plan.push_back({chunk::AUDT, kChunkCritical, staged[i].uid, nullptr, i});
    if (model.lgcy) plan.push_back({chunk::LGCY, 0, 0, &lgcy, 0});
    for (const auto* c : trailingChunks) plan.push_back({c->type, c->flags, c->uid, &c->payload, 0});

    // 9: chunks, one at a time.
    const Bytes zeros(kSuperblockBytes, 0);
    // Holds the place of the superblock, whose directory offset, hash and file size are known only
    // at the end.
    if (auto ok = sink.append(zeros.data(), zeros.size()); !ok) return ok;
    std::uint64_t offset = kSuperblockBytes;
    std::vector<DirEntry> entries;
    entries.reserve(plan.size());
    Bytes framing;
    Bytes scratch;
    static constexpr std::uint8_t kPadding[kChunkAlignment] = {};
    for (const auto& p : plan) {
        ByteView payload;
        const StagedPayload* supplied = p.bytes ? nullptr : &staged[p.stagedIndex];
        if (p.bytes) {
            payload = *p.bytes;
        } else {
            auto got = supplier(p.stagedIndex, scratch);
            if (!got) return std::move(got).error();
            payload = *got;
        }
        DirEntry e;
        e.type = p.type;
        e.uid = p.uid;
        e.offset = offset;
        e.flags = p.flags;
        if (supplied && supplied->framed) {
            // A proven chunk of another kit, written as it came: its header must be the one
            // this writer would give it.
            if (payload.size() < kChunkFramingBytes || !supplied->framedHash)
                return Error(ErrorCode::ModelInvalid, "internal: a framed payload without its framing");
            // Must follow the size test above, since the unsigned subtraction would wrap on a
            // shorter payload.
            e.length = payload.size() - kChunkFramingBytes;
            // The framed bytes are copied as they are, so the header is rebuilt and compared; a
            // difference in type, flags, length or uid would make the chunk contradict its
            // directory entry.
            const auto header = ChunkHeader::write(ChunkHeader{p.type, p.flags, e.length, p.uid});
            if (!std::equal(header.begin(), header.end(), payload.begin()))
                return Error(ErrorCode::ModelInvalid, "internal: framed payload ('" + fourccText(p.type) + "', uid " +
                                                          dec(p.uid) + ") has another header");
            // The checksum sits right behind header and payload. It and the hash are taken over,
            // not computed again.
            e.crc32c = readLe32(payload.data() + kChunkHeaderBytes + e.length);
            e.hash = *supplied->framedHash;
            if (auto ok = sink.append(payload.data(), payload.size()); !ok) return ok;
            // Framed bytes come without their padding, so zeros fill the gap and the chunk takes
            // the same room as the layout sum reckons with.
            const std::uint64_t padding = paddedChunkBytes(e.length) - payload.size();
            if (auto ok = sink.append(kPadding, padding); !ok) return ok;
            offset += paddedChunkBytes(e.length);
        } else {
            framing.clear();
            e.length = payload.size();
            e.crc32c = writeChunk(framing, p.type, p.flags, p.uid, payload);
            // The hash covers header and payload but neither checksum nor padding. A hash supplied
            // with the payload is used as given and saves the computation.
            e.hash = supplied && supplied->framedHash ? *supplied->framedHash
                                                      : blake2b128(framing.data(), kChunkHeaderBytes + payload.size());
            if (auto ok = sink.append(framing.data(), framing.size()); !ok) return ok;
            offset += framing.size();
        }
        entries.push_back(e);
        if (supplied) {
            // Swapping with an empty buffer gives the memory back, which clear would not. It has
            // to wait until the append is done, because payload may point into scratch.
            Bytes().swap(scratch);
            if (framing.capacity() > kKeepFramingCapacity) Bytes().swap(framing);
        }
    }

    // 10: the first AUDI chunk sits at head_bytes.
    for (const auto& e : entries) {
        // Only the first AUDI chunk is compared. A kit without audio has none, and the loop then
        // ends without a verdict.
        if (e.type != chunk::AUDI) continue;
        if (e.offset != headBytes)
            return Error(ErrorCode::ModelInvalid,
                         "internal: head_bytes " + dec(headBytes) + " != first AUDI offset " + dec(e.offset));
        break;
    }

    // 11-12: directory and footer.
    const Bytes dirPayload = encodeDirectory(entries);
    framing.clear();
    writeChunk(framing, chunk::DIRC, kChunkCritical, 0, dirPayload);
    Superblock sb;
    sb.dir_offset = offset;
    // Header, payload and checksum only; padding counts towards file_bytes but not here.
    sb.dir_length = kChunkFramingBytes + dirPayload.size();
    sb.dir_hash = blake2b128(framing.data(), kChunkHeaderBytes + dirPayload.size());
    if (auto ok = sink.append(framing.data(), framing.size()); !ok) return ok;
    // offset still points at the start of the directory, so its framed size is added: 10000 and
    // 512 give 10512 plus the footer. This must be set before the footer is built, which repeats
    // the value.
    sb.file_bytes = offset + framing.size() + kFooterBytes;
    const auto footer = Footer::write(Footer{sb.dir_offset, sb.dir_length, sb.file_bytes});
    if (auto ok = sink.append(footer.data(), footer.size()); !ok) return ok;

    // 13: superblock last.
    const bool hasTail = !audt.empty();
    // The legacy mark follows from an LGCY record or from the option alone, so a kit can carry it
    // without that chunk.
    sb.flags = (hasTail ? kSuperblockHasTail : 0) |
               ((model.lgcy || options.legacyMark) ? kSuperblockLegacyMark : 0);
    const auto head = Superblock::write(sb);
    // Comes after the last append, so a real head appears only once everything behind it has been
    // accepted by the sink.
    return sink.overwriteHead(head.data(), head.size());
}

// Builds the staged list and the supplier from the same vector, which keeps their indexes in step.
// On an error the partial output is dropped with the local sink.
Result<Bytes> writeZem6ToBytes(const Zem6Model& model, const std::vector<PayloadBlob>& blobs,
                               const Zem6WriteOptions& options) {
    MemorySink sink;
    auto ok = writeZem6Core(model, stagedOf(blobs), fetchFrom(blobs), options, sink);
    if (!ok) return std::move(ok).error();
    return sink.take();
}

}  // namespace kv6::fmt
