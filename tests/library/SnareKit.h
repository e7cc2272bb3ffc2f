#pragma once
// A snare kit the library tests build from generated tones, and its file.
#include "Pcm16Tone.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::test::library {

// `samples` decaying tones (or noise) of `frames` at 48 kHz, one articulation each.
inline ::kv6::lib::BuiltKit snareKit(int samples, std::uint64_t frames = 4800, bool noise = false)
{
    std::vector<::kv6::lib::NamedRecording> recs;
    for (int s = 0; s < samples; ++s)
        recs.push_back({pcm16(48000, frames, 0.2 + 0.07 * s, 0.05 + 0.01 * s, noise), "hit " + std::to_string(s)});
    ::kv6::lib::ImportOptions options;
    options.kitName = "Snare Kit";
    options.drumClass = 1;
    auto kit = ::kv6::lib::buildZemFromSamples(recs, options);
    EXPECT_TRUE(kit.ok()) << kit.message();
    return std::move(kit).value();
}

inline std::string writeBytes(const std::string& path, const ::kv6::fmt::Bytes& bytes)
{
    ::kv6::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

inline std::string writeKit(const std::string& path, const ::kv6::lib::BuiltKit& kit)
{
    return writeBytes(path, ::kv6::fmt::writeZem6ToBytes(kit.model, kit.blobs).value());
}

}  // namespace kv6::test::library
