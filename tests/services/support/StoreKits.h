#pragma once
// Small real kit files for the install tests, built from generated tones by the format's
// own writer; two gains give two different kits.
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {

inline std::string storeKitBytes(double gain)
{
    std::vector<lib::NamedRecording> recs{{library::pcm16(48000, 2400, gain), "hit 1"},
                                          {library::pcm16(48000, 2400, gain * 0.5), "hit 2"}};
    lib::ImportOptions options;
    options.kitName = "Store Kit";
    options.drumClass = 0;
    auto kit = lib::buildZemFromSamples(recs, options);
    EXPECT_TRUE(kit.ok()) << kit.message();
    const fmt::Bytes bytes = fmt::writeZem6ToBytes(kit.value().model, kit.value().blobs).value();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace kv6::test
