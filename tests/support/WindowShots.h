#pragma once
// Pictures of real windows on the test's X display (ImageMagick's import), and what
// display tests look for in them: where the editor's shell sits, and how much of a
// rectangle differs from the background of its rows.
#include "support/MessagePump.h"
#include "support/RunningApp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace kv6::test {

// Photographs the window into `file` and loads it (invalid when that failed).
inline juce::Image shootWindow(const juce::String& wid, const juce::File& file)
{
    file.deleteFile();
    runCommand({"import", "-window", wid, file.getFullPathName()});
    return juce::ImageFileFormat::loadFrom(file);
}

// Writes `image` as a PNG to `file` (its folder made), replacing an older one, and says
// where in the test's output; false when the file cannot be written.
inline bool keepPng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
        return false;
    std::cout << "picture: " << file.getFullPathName() << "\n";
    return true;
}

// The X window id of the component's peer, as xdotool and import take it. Message thread.
inline juce::String windowIdOf(juce::Component& shown)
{
    return juce::String(
        static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(shown.getPeer()->getNativeHandle())));
}

// The shown component's window once its pending repaints are on screen, kept in `file`
// and, in display tests, in the screenshot folder under the same name. Message thread.
inline juce::Image shootShownWindow(juce::Component& shown, const juce::File& file)
{
    shown.repaint();
    if (auto* peer = shown.getPeer())
        peer->performAnyPendingRepaintsNow();
    pumpFor(250);
    const juce::Image image = shootWindow(windowIdOf(shown), file);
#ifdef KV6_SCREENSHOT_DIR
    file.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(file.getFileName()));
#endif
    return image;
}

// The same, taken again every 100 ms for up to `timeoutMs` until `ready(picture)` holds:
// on a loaded machine a frame can reach the X server well after its repaint. Returns the
// last picture, which the caller's checks then read. Message thread.
template <typename Ready>
juce::Image shootShownWindowUntil(juce::Component& shown, const juce::File& file, Ready&& ready,
                                  int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    juce::Image image = shootShownWindow(shown, file);
    while (!(image.isValid() && ready(image)) && juce::Time::getMillisecondCounter() < deadline) {
        pumpFor(100);
        image = shootShownWindow(shown, file);
    }
    return image;
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool nearColour(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The shell's top-left corner in a window shot, found by the title bar's line and the
// view bar's 40 px below it (y = 75 and 115 of the shell, both in `line`), for a shell
// drawn at `scale` (its lines then blend into their neighbours: `tolerance` per
// channel); {-1, -1} when not found.
inline juce::Point<int> findShellWithLine(const juce::Image& image, juce::Colour line, float scale = 1.0f,
                                          int tolerance = 0)
{
    const int gap = juce::roundToInt(40.0f * scale);
    const int lineY = juce::roundToInt(75.0f * scale);
    const int x = image.getWidth() / 2;
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (nearColour(image.getPixelAt(x, y), line, tolerance))
            rows.push_back(y);
    int top = -1;
    for (size_t i = 0; i + 1 < rows.size() && top < 0; ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (std::abs(rows[j] - rows[i] - gap) <= (scale == 1.0f ? 0 : 1)) {
                top = std::max(rows[i] - lineY, 0);
                break;
            }
    if (top < 0)
        return {-1, -1};
    int left = 0;
    while (left < image.getWidth() && !nearColour(image.getPixelAt(left, top + lineY), line, tolerance))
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

// The smallest rectangle holding every pixel that differs from `background`
// (empty when none).
inline juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Colour background)
{
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace kv6::test
