/*
 * Hands out the pad's pictures from one table that is built by decoding the embedded image bytes
 * on first request and kept until the process exits, so the returned references stay valid.
 */
#include "ui/synthed/PadArt.h"

#include <array>

namespace kv6::ui::synthed {

namespace padart {
// The sizes are separate symbols because sizeof cannot be applied to an extern array of unknown
// length.
extern const unsigned char base0[], base1[], base2[];
extern const int base0Size, base1Size, base2Size;
extern const unsigned char marker1[], marker2[], marker3[], marker4[], marker5[], marker6[], marker7[], marker8[];
extern const int marker1Size, marker2Size, marker3Size, marker4Size, marker5Size, marker6Size, marker7Size, marker8Size;
}  // namespace padart

namespace {

struct Art {
    std::array<juce::Image, 3> bases;
    std::array<juce::Image, 8> markers;
    Art()
    {
        using namespace padart;
        const unsigned char* b[] = {base0, base1, base2};
        const int bs[] = {base0Size, base1Size, base2Size};
        for (int i = 0; i < 3; ++i)
            bases[static_cast<std::size_t>(i)] = juce::ImageFileFormat::loadFrom(b[i], static_cast<std::size_t>(bs[i]));
        const unsigned char* m[] = {marker1, marker2, marker3, marker4, marker5, marker6, marker7, marker8};
        const int ms[] = {marker1Size, marker2Size, marker3Size, marker4Size,
                          marker5Size, marker6Size, marker7Size, marker8Size};
        for (int i = 0; i < 8; ++i)
            markers[static_cast<std::size_t>(i)] = juce::ImageFileFormat::loadFrom(m[i], static_cast<std::size_t>(ms[i]));
    }
};

const Art& art()
{
    // C++ initialises a local static once, on the first call, so no image is decoded before one is
    // needed.
    static const Art a;
    return a;
}

}  // namespace

const juce::Image& padBaseImage(int which) { return art().bases[static_cast<std::size_t>(juce::jlimit(0, 2, which))]; }

// Markers count from 1 but the array from 0. Out-of-range numbers are clamped: 0 gives marker 1
// and 9 gives marker 8.
const juce::Image& padMarkerImage(int number) { return art().markers[static_cast<std::size_t>(juce::jlimit(1, 8, number) - 1)]; }

}  // namespace kv6::ui::synthed
