#pragma once
// Stem-model files for the real-time model worker's tests: the designed identity model
// (every source gives the input back) with the worker's seven sources in the worker's
// row order, written where the worker looks for it (core::modelsFolder(), inside the
// test's own XDG data folder). Nothing here separates anything: the stems are known exactly.
#include "analysis/rtworker/Rsc6.h"
#include "runtime/Paths.h"
#include "support/StemModelBuilder.h"
#include "support/TestEnv.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv6::test {

// The identity model's shape for the worker: two channels, seven sources, frames of
// frameLength with the given hop; its output lags its input by delayFrames hops.
inline StemModelBuilder workerIdentityModel(std::int32_t frameLength = 256, std::int32_t hop = 128,
                                            std::int32_t delayFrames = 1)
{
    ModelShape shape;
    shape.channels = 2;
    shape.frameLength = frameLength;
    shape.sources = Rsc6::kStemRows;
    shape.bands = 4;
    nnrt::StreamSettings stream = hannStream(frameLength, hop, delayFrames, Rsc6::kStemRows);
    stream.sourceOrder.assign(Rsc6::kSourceRows.begin(), Rsc6::kSourceRows.end());
    return StemModelBuilder::identity(describe(shape), stream);
}

inline std::string modelsFolderPath() { return core::modelsFolder(); }
inline std::string stemModelPath() { return core::pathJoin(core::modelsFolder(), Rsc6::kStemModelFile); }
inline std::string kitModelPath() { return core::pathJoin(core::modelsFolder(), Rsc6::kKitModelFile); }

// Writes bytes as the file of that name in the models folder (made when missing).
inline void installModelFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(core::modelsFolder());
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The identity model installed as "stems.model".
inline void installIdentityStemModel(std::int32_t frameLength = 256, std::int32_t hop = 128, std::int32_t delayFrames = 1)
{
    installModelFile(stemModelPath(), workerIdentityModel(frameLength, hop, delayFrames).bytes());
}

}  // namespace kv6::test
