#include <cstring>
#include <fstream>
#include <memory>

#include "audio/ir/ReverbState.h"

namespace kv6::reverb {

namespace {

// Reads the bank at path into a bank of its own; the lane's slot is not touched.
// Returns "" with the bank, or the reason and no bank.
std::string readMorphBank(const std::string& path, std::shared_ptr<const MorphBank>& out)
{
    out.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open morph bank: " + path;
    char signature[sizeof kBlobSignature] {};
    in.read(signature, sizeof signature);
    if (in.gcount() != static_cast<std::streamsize>(sizeof signature) ||
        std::memcmp(signature, kBlobSignature, sizeof signature) != 0)
        return "not a morph bank (no KV6B container signature): " + path;
    // The container is recognised, but no layout of the bank inside it is known
    // to this build, so nothing of it is used.
    return "morph bank refused: the layout of its MRPH content is not supported in this build: " + path;
}

}  // namespace

namespace {

// The lane's slot takes `bank` (null: none); the lane reverb takes its impulse again, off
// the audio thread, as every other change of a lane's bank does.
void installMorphBank(ReverbSlots& slots, int lane, std::shared_ptr<const MorphBank> bank)
{
    auto& slot = slots.lanes[static_cast<std::size_t>(lane)];
    const bool changed = slot.morphBank != bank;
    slot.morphBank = std::move(bank);
    slot.morphTexts = {};
    if (changed)
        if (render::ConvolutionReverb* reverb = slots.laneReverbs[static_cast<std::size_t>(lane)])
            selectLaneIr(*reverb, true);
}

// Reads the bank into an object of its own and installs it; on failure the lane keeps its
// bank, or has none when `dropOnFailure`.
std::string loadInto(ReverbSlots& slots, int lane, const std::string& path, bool dropOnFailure)
{
    if (lane < 0 || lane >= kLaneCount)
        return "lane " + std::to_string(lane) + " is outside 0..5";
    std::shared_ptr<const MorphBank> bank;
    if (!path.empty())
        if (std::string error = readMorphBank(path, bank); !error.empty()) {
            if (dropOnFailure)
                installMorphBank(slots, lane, nullptr);
            return error;
        }
    installMorphBank(slots, lane, std::move(bank));
    return {};
}

}  // namespace

std::string loadMorphBank(ReverbSlots& slots, int lane, const std::string& path)
{
    return loadInto(slots, lane, path, false);
}

std::string replaceMorphBank(ReverbSlots& slots, int lane, const std::string& path)
{
    return loadInto(slots, lane, path, true);
}

}  // namespace kv6::reverb
