#pragma once
// Kit files with sample audio for the sample-source tests: each sample whole
// or split into head and tail, raw or FLAC, written with the kit writer.
#include <optional>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/Model.h"
#include "format/Payload.h"
#include "format/Writer.h"
#include "runtime/Checksums.h"
#include "support/TestEnv.h"

namespace kv6::fmt::testing {

struct SampleSpec {
    std::uint16_t bits = 16;
    std::uint16_t channels = 1;
    std::uint16_t codec = 0;
    std::uint32_t rate = 48000;
    std::uint64_t headFrames = 0;
    std::optional<std::uint64_t> tailFrames;  // none: a whole sample
    std::uint32_t seed = 1;
};

// One sample as the kit stores it, with every field a test may want to spoil
// before the kit is written.
struct SampleParts {
    SampleSpec spec;
    Bytes pcm;  // the whole sample's plain packed PCM
    PayloadHead audiHead, audtHead;
    Bytes audiCodec, audtCodec;  // codec bytes behind the heads
    SmplEntry row;
    // Applied to the payload bytes just before staging, to break them.
    Bytes audiExtra, audtExtra;
    std::optional<std::size_t> audiCut, audtCut;
};

inline Bytes encodeFor(const SampleSpec& s, const Bytes& pcm, std::uint64_t frames) {
    if (s.codec == 0) return pcm;
    auto r = encodeFlacPayload(pcm.data(), pcm.size(), s.bits, s.channels, s.rate, frames);
    return r.ok() ? std::move(*r) : Bytes{};
}

inline PayloadHead headFor(const SampleSpec& s, std::uint8_t role, std::uint64_t first, std::uint64_t frames,
                           const Bytes& pcm) {
    PayloadHead h;
    h.codec = s.codec;
    h.bits = s.bits;
    h.sample_rate = s.rate;
    h.channels = s.channels;
    h.role = role;
    h.flags = 1;
    h.first_frame = first;
    h.frames = frames;
    h.plain_bytes = pcm.size();
    h.plain_hash = blake2b128(pcm.data(), pcm.size());
    h.max_blocksize = s.codec == 1 ? 4096 : 0;
    return h;
}

inline SampleParts makeSample(const SampleSpec& s, std::uint64_t uid) {
    SampleParts p;
    p.spec = s;
    const std::uint64_t total = s.headFrames + s.tailFrames.value_or(0);
    p.pcm = s.bits == 32 ? makeFloatPcm(s.channels, total) : makePcm(s.bits, s.channels, total, s.seed);
    const std::size_t bpf = std::size_t(s.bits / 8) * s.channels;
    const Bytes headPcm(p.pcm.begin(), p.pcm.begin() + s.headFrames * bpf);
    const Bytes tailPcm(p.pcm.begin() + s.headFrames * bpf, p.pcm.end());
    p.audiHead = headFor(s, s.tailFrames ? 1 : 0, 0, s.headFrames, headPcm);
    p.audiCodec = encodeFor(s, headPcm, s.headFrames);
    p.row.uid = uid;
    p.row.audi_uid = uid + 1;
    if (s.tailFrames) {
        p.audtHead = headFor(s, 2, s.headFrames, *s.tailFrames, tailPcm);
        p.audtCodec = encodeFor(s, tailPcm, *s.tailFrames);
        p.row.audt_uid = uid + 2;
    }
    p.row.frames = total;
    p.row.head_frames = s.headFrames;
    p.row.rate = s.rate;
    p.row.bits = s.bits;
    p.row.channels = s.channels;
    p.row.codec = s.codec;
    return p;
}

// The payload bytes as the kit stores them: the 64 head bytes, then the codec bytes.
inline Bytes payloadOf(const PayloadHead& h, const Bytes& codec, const Bytes& extra, std::optional<std::size_t> cut) {
    const auto head = PayloadHead::write(h);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), codec.begin(), codec.end());
    out.insert(out.end(), extra.begin(), extra.end());
    if (cut) out.resize(*cut);
    return out;
}

// Sample k gets uid 3k+1, its AUDI 3k+2 and its AUDT 3k+3.
inline std::vector<SampleParts> makeSamples(const std::vector<SampleSpec>& specs) {
    std::vector<SampleParts> parts;
    for (std::size_t k = 0; k < specs.size(); ++k) parts.push_back(makeSample(specs[k], 3 * k + 1));
    return parts;
}

inline Result<Bytes> kitBytes(const std::vector<SampleParts>& parts) {
    Zem6Model model;
    std::vector<PayloadBlob> blobs;
    for (const auto& p : parts) {
        model.samples.push_back(p.row);
        blobs.push_back({p.row.audi_uid, chunk::AUDI, payloadOf(p.audiHead, p.audiCodec, p.audiExtra, p.audiCut)});
        if (p.row.audt_uid)
            blobs.push_back({*p.row.audt_uid, chunk::AUDT, payloadOf(p.audtHead, p.audtCodec, p.audtExtra, p.audtCut)});
    }
    model.mtad.next_uid = 3 * parts.size() + 1;
    return writeZem6ToBytes(model, blobs);
}

// Writes the kit to a new file and returns its path ("" when the writer refused it).
inline std::string writeKit(const std::vector<SampleParts>& parts, const std::string& name = "kit.zem") {
    auto bytes = kitBytes(parts);
    if (!bytes.ok()) return {};
    const std::string path = kv6::test::makeTempDir("kit") + "/" + name;
    kv6::test::writeFile(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

}  // namespace kv6::fmt::testing
