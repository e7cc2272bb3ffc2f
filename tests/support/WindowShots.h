#pragma once
// Pictures of real windows on the test's X display (ImageMagick's import), and what
// display tests look for in them: where the editor's shell sits, and how much of a
// rectangle differs from the background of its rows.
#include "support/RunningApp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kv6::test {

// Photographs the window into `file` and loads it (invalid when that failed).
inline juce::Image shootWindow(const juce::String& wid, const juce::File& file)
{
    file.deleteFile();
    runCommand({"import", "-window", wid, file.getFullPathName()});
    return juce::ImageFileFormat::loadFrom(file);
}

// The shell's top-left corner in a window shot, found by the title bar's line and the
// view bar's 40 px below it (y = 75 and 115 of the shell, both in `line`); {-1, -1}
// when not found.
inline juce::Point<int> findShellWithLine(const juce::Image& image, juce::Colour line)
{
    const int x = image.getWidth() / 2;
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(x, y).withAlpha(1.0f) == line)
            rows.push_back(y);
    int top = -1;
    for (size_t i = 0; i + 1 < rows.size() && top < 0; ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (rows[j] - rows[i] == 40) {
                top = rows[i] - 75;
                break;
            }
    if (top < 0)
        return {-1, -1};
    int left = 0;
    while (left < image.getWidth() && image.getPixelAt(left, top + 75).withAlpha(1.0f) != line)
        ++left;
    return {left, top};
}

// The pixels of `area` that differ from their row's pixel at x = backgroundX (the
// shell's background runs as a vertical gradient: one colour per row).
inline int pixelsOffBackground(const juce::Image& image, juce::Rectangle<int> area, int backgroundX)
{
    int off = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y) {
        const juce::Colour background = image.getPixelAt(backgroundX, y);
        for (int x = area.getX(); x < area.getRight(); ++x)
            off += image.getPixelAt(x, y) != background ? 1 : 0;
    }
    return off;
}

}  // namespace kv6::test
