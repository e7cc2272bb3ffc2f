#include "ui/editor/LaneSettingsPayload.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv6::core::favorites {

namespace {

constexpr std::size_t kMaxEntries = 65535;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putFloat(std::vector<std::uint8_t>& out, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, bits);
}

void putList(std::vector<std::uint8_t>& out, const std::vector<state::kit::ParamValue>& values, const char* which)
{
    const std::size_t n = std::min(values.size(), kMaxEntries);
    if (n < values.size())
        diag::appendLine("lane settings: " + std::to_string(values.size() - n) + " " + which +
                         " entries past 65535 left out");
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = values[i].suffix;
        const std::size_t length = std::min<std::size_t>(name.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
        putFloat(out, values[i].value);
    }
}

}  // namespace

std::vector<std::uint8_t> encodeLaneSettings(const LaneSettings& record)
{
    std::vector<std::uint8_t> out;
    out.push_back(1);
    putList(out, record.values, "parameter");
    out.push_back(record.strip.present ? 1 : 0);
    putList(out, record.strip.values, "strip");
    putFloat(out, record.strip.articulationValue);
    out.insert(out.end(), record.strip.articulationBytes.begin(), record.strip.articulationBytes.end());
    return out;
}

bool payloadFitsFavourite(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < kPayloadLimit)
        return true;
    diag::appendLine("favourite lane settings not stored: " + std::to_string(payload.size()) +
                     " bytes, a favourite applies only below 4096");
    return false;
}

}  // namespace kv6::core::favorites
