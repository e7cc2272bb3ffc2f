// A drag source for the display tests: a small window at (x, y) that offers the files
// named on its command line by XDND when the mouse is pressed on it, the way a file
// manager does. It prints "drag started" or "drag refused", and ends after 60 s or
// when the test stops it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace {

class DragSource : public juce::Component, private juce::Timer {
public:
    explicit DragSource(juce::StringArray f) : files(std::move(f)) { startTimer(60000); }
    // Like a file manager, the drag starts once the pointer has moved off the press.
    void mouseDown(const juce::MouseEvent&) override { dragging = false; }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (dragging || e.getDistanceFromDragStart() < 8)
            return;
        dragging = true;
        const bool started = juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, this);
        std::printf(started ? "drag started\n" : "drag refused\n");
        std::fflush(stdout);
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::darkslategrey);
        g.setColour(juce::Colours::white);
        g.drawText(juce::String(files.size()) + " files", getLocalBounds(), juce::Justification::centred);
    }

private:
    void timerCallback() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
    juce::StringArray files;
    bool dragging = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s x y file...\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    XSetErrorHandler(kv6::test::xserver::reportXError);
    juce::StringArray files;
    for (int i = 3; i < argc; ++i)
        files.add(juce::String::fromUTF8(argv[i]));
    DragSource source(files);
    source.setName("Kv6 drag source");
    source.setBounds(juce::String(argv[1]).getIntValue(), juce::String(argv[2]).getIntValue(), 240, 160);
    source.addToDesktop(0);
    source.setVisible(true);
    if (auto* peer = source.getPeer())
        peer->setTitle("Kv6 drag source");
    std::printf("ready\n");
    std::fflush(stdout);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
