/*
 * Builds sample rows together with the payload blobs they point to, and moves kit bytes to and
 * from disk. addSample links the two sides by uid, taking fresh ones from the model's counter, and
 * fills each blob through pcmPayload.
 */
#pragma once
// Models and staged payloads that the writer turns into test kits.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/Container.h"
#include "format/Metadata.h"
#include "format/Model.h"
#include "format/Payload.h"
#include "format/Writer.h"
#include "runtime/Checksums.h"

namespace kv6::fmt::testing {

// A codec-0 16-bit mono payload of `frames` frames with a recognisable ramp.
inline Bytes pcmPayload(std::uint64_t frames, std::uint8_t role = 0, std::uint64_t firstFrame = 0,
                        std::uint8_t seed = 1) {
    // Two bytes make one 16-bit mono frame. The ramp wraps at 256: seed 1 gives 1, 4, 7 and so on,
    // back to 0 at byte 85.
    Bytes pcm(frames * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::uint8_t(seed + i * 3);
    PayloadHead h;
    h.codec = 0;
    h.bits = 16;
    h.sample_rate = 48000;
    h.channels = 1;
    h.role = role;
    h.first_frame = firstFrame;
    h.frames = frames;
    h.plain_bytes = pcm.size();
    h.plain_hash = blake2b128(pcm.data(), pcm.size());
    return buildPayload(h, pcm).value();
}

// A sample row with its audio staged: whole, or head and tail when tailFrames > 0.
inline void addSample(Zem6Model& m, std::vector<PayloadBlob>& blobs, std::uint64_t frames,
                      std::uint64_t tailFrames = 0) {
    SmplEntry row;
    // The order of these increments fixes the uids: from 1, a split sample takes 1, its AUDI 2 and
    // its AUDT 3.
    row.uid = m.mtad.next_uid++;
    row.audi_uid = m.mtad.next_uid++;
    row.frames = frames + tailFrames;
    row.rate = 48000;
    row.bits = 16;
    row.channels = 1;
    row.codec = 0;
    row.name = "sample " + std::to_string(row.uid);
    if (tailFrames == 0) {
        blobs.push_back({row.audi_uid, chunk::AUDI, pcmPayload(frames, 0, 0, std::uint8_t(row.uid))});
    } else {
        row.audt_uid = m.mtad.next_uid++;
        row.head_frames = frames;
        blobs.push_back({row.audi_uid, chunk::AUDI, pcmPayload(frames, 1, 0, std::uint8_t(row.uid))});
        // The tail starts at the frame where the head stops: 1000 head and 500 tail frames give
        // first_frame 1000 and a row of 1500.
        blobs.push_back({*row.audt_uid, chunk::AUDT, pcmPayload(tailFrames, 2, frames, std::uint8_t(row.uid + 1))});
    }
    m.samples.push_back(std::move(row));
}

inline void writeBytesFile(const std::string& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are flushed before the
    // caller opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
}

inline Bytes readBytesFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kv6::fmt::testing
