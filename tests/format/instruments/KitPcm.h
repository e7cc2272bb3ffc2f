/*
 * Finds each audio chunk of a row in the directory, reads it, parses its payload head and decodes
 * the rest. Each failed step is recorded as a test failure; a missing or unreadable chunk also
 * gives an empty result.
 */
#pragma once
// The plain packed PCM of a kit row, decoded from its payloads (head then tail),
// for round-trip checks.
#include <gtest/gtest.h>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/Payload.h"
#include "format/Reader.h"

namespace kv6::test {

inline fmt::Bytes kitRowPcm(const fmt::Zem6File& file, const fmt::SmplEntry& row)
{
    // The codec has to be registered before a FLAC payload can be decoded.
    fmt::registerFlacCodec();
    fmt::Bytes out;
    // A row without a tail gets uid 0, which is reserved, so the loop skips it.
    const std::pair<std::uint32_t, std::uint64_t> parts[] = {{fmt::chunk::AUDI, row.audi_uid},
                                                             {fmt::chunk::AUDT, row.audt_uid.value_or(0)}};
    for (const auto& [type, uid] : parts) {
        if (uid == 0)
            continue;
        const auto* entry = file.findChunk(type, uid);
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr)
            return {};
        auto payload = file.readChunk(*entry);
        EXPECT_TRUE(payload.ok()) << payload.message();
        if (!payload)
            return {};
        auto head = fmt::PayloadHead::parse(payload->data());
        EXPECT_TRUE(head.ok());
        if (type == fmt::chunk::AUDT) {
            // The tail must start where the head stopped, or the joined PCM would have a gap or
            // overlap.
            EXPECT_EQ(head->first_frame, row.head_frames.value_or(0));
        }
        auto pcm = fmt::decodeCodecBytes(head->codec, fmt::ByteView(*payload).subspan(fmt::kPayloadHeadBytes),
                                         fmt::PayloadGeometry::of(*head));
        EXPECT_TRUE(pcm.ok()) << pcm.message();
        if (pcm)
            out.insert(out.end(), pcm->begin(), pcm->end());
    }
    return out;
}

}  // namespace kv6::test
