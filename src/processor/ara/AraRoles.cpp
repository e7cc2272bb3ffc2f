/*
 * Reduces the host kind and the ARA roles of a bound instance to one role number and a few flags.
 * boundRoles calls araRoleFor first, because editorPair is read off its result.
 */
#include "processor/ara/AraRoles.h"

#include <climits>

namespace kv6::araside {

std::uint8_t araRoleFor(bool p, bool e, bool t, bool g, bool work) noexcept
{
    if (t && p)
        return 3;
    if (t && e)
        return 4;
    // P on a track-bound host has already returned 3, so this is P on other hosts.
    if (p)
        return 1;
    if (work && g)
        return 2;
    return 0;
}

bool isTrackBoundHost(const ara::AraHostType& host, juce::AudioProcessor::WrapperType wrapper) noexcept
{
    constexpr auto aax = juce::AudioProcessor::wrapperType_AAX;
    return wrapper == aax || host.wrapper == aax || host.cubaseOrNuendo || host.studioOne || host.samplitudeOrSequoia;
}

int leadingVersion(const char* text) noexcept
{
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (*text - '0');
        // Checked after each digit, so v cannot overflow however long the text is: "2147483648"
        // gives -1.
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
