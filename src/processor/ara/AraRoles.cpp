#include "processor/ara/AraRoles.h"

#include <array>
#include <climits>

namespace kv6::araside {

std::uint8_t araRoleFor(bool p, bool e, bool t, bool g, bool work) noexcept
{
    if (t && p)
        return 3;
    if (t && e)
        return 4;
    if (p)
        return 1;
    if (work && g)
        return 2;
    return 0;
}

bool isTrackBoundHost(const juce::String& description, juce::AudioProcessor::WrapperType wrapper)
{
    if (wrapper == juce::AudioProcessor::wrapperType_AAX)
        return true;
    // JUCE names every Cubase and Nuendo type with these prefixes; the others are whole names.
    if (description.startsWith("Steinberg Cubase") || description.startsWith("Steinberg Nuendo"))
        return true;
    static const std::array<const char*, 4> exact{"Magix Samplitude", "Magix Sequoia", "Studio One", "Fender Studio Pro"};
    for (const char* name : exact)
        if (description == name)
            return true;
    return false;
}

int leadingVersion(const char* text) noexcept
{
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (*text - '0');
        if (v > INT_MAX)
            return -1;
    }
    return v > 0 ? static_cast<int>(v) : -1;
}

BoundRoles boundRoles(bool p, bool e, bool v, bool t, bool g, bool work) noexcept
{
    BoundRoles r;
    r.araRole = araRoleFor(p, e, t, g, work);
    r.editorPair = r.araRole == 3;
    r.rendersForAra = p || (t && e);
    r.alignEnabled = v && t && p;
    return r;
}

}  // namespace kv6::araside
