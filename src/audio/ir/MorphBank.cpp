#include <cstring>
#include <fstream>

#include "audio/ir/ReverbState.h"

namespace kv6::reverb {

std::string loadMorphBank(ReverbSlots& slots, int lane, const std::string& path)
{
    if (lane < 0 || lane >= kLaneCount)
        return "lane " + std::to_string(lane) + " is outside 0..5";
    auto& slot = slots.lanes[static_cast<std::size_t>(lane)];
    // Whatever happens below, the lane's previous bank is gone: on failure the
    // lane keeps no bank.
    slot.morphBank.reset();
    slot.morphTexts = {};
    if (path.empty())
        return {};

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

}  // namespace kv6::reverb
