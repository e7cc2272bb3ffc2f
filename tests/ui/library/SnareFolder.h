#pragma once
// The feed tests' library on real files: a folder of six generated snare recordings, one
// per drum ("snare 0" .. "snare 5"), and an index hub that reads audio files as the
// application's does. Include after ResamplerInstalled.h (its "physical" is the library's).
#include "SimilarityFixtures.h"

#include "audio/sources/AudioFiles.h"
#include "library/hub/LibraryServices.h"
#include "support/DrumWav.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/stat.h>

namespace kv6::test::library {

// Makes the folder and writes the six recordings into it.
inline ::testing::AssertionResult writeSnareFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0755) != 0)
        return ::testing::AssertionFailure() << "cannot make " << folder;
    for (int family = 0; family < 6; ++family) {
        const auto hit = ::kv6::test::physical::synthHit(1, family, 1);
        juce::AudioBuffer<float> audio(1, static_cast<int>(hit.size()));
        audio.copyFrom(0, 0, hit.data(), static_cast<int>(hit.size()));
        const std::string path = folder + "/snare " + std::to_string(family) + ".wav";
        if (!::kv6::test::writeWav(juce::File(path), audio, 44100.0, 24))
            return ::testing::AssertionFailure() << "cannot write " << path;
    }
    return ::testing::AssertionSuccess();
}

// A hub over the index and favourites files in dir that measures audio files.
inline std::shared_ptr<::kv6::core::LibraryIndexHub> audioReadingHub(const std::string& dir)
{
    return ::kv6::core::acquireLibraryIndexHub(dir + "/library.kvidx", dir + "/favourites", [] {
        ::kv6::core::LibraryAudioHooks hooks;
        hooks.readAudio = [](const std::string& path) { return ::kv6::core::readAudioFile(path); };
        return ::kv6::core::juceLibraryHubEnvWith(std::move(hooks));
    });
}

// The snare folder written to dir/Samples, a hub over dir with a client whose
// location it is, and its scan asked for. Message thread.
struct SnareScan {
    std::string folder;
    std::shared_ptr<::kv6::core::LibraryIndexHub> hub;
    std::shared_ptr<::kv6::core::LibraryIndexHub::Client> client;
};
inline ::testing::AssertionResult startSnareScan(const std::string& dir, SnareScan& out)
{
    out.folder = dir + "/Samples";
    if (auto written = writeSnareFolder(out.folder); !written)
        return written;
    out.hub = audioReadingHub(dir);
    out.client = out.hub->attach();
    out.hub->core->setLibraryLocations({out.folder}, out.client);
    out.hub->core->requestScan(out.folder, false);
    return ::testing::AssertionSuccess();
}

// The hub's published snares that carry a descriptor (measured). Any thread.
inline int measuredSnares(::kv6::core::LibraryIndexHub& hub)
{
    const ::kv6::lib::IndexSnapshot s = hub.latestSnapshot();
    int n = 0;
    if (s.records != nullptr)
        for (const auto& r : *s.records)
            n += r.drumType == ::kv6::lib::DrumType::Snare && r.hasDescriptor ? 1 : 0;
    return n;
}

}  // namespace kv6::test::library
