#include "ui/shell/XEventWake.h"

// JUCE's X11 declarations (its window system and symbol table) come with its X headers;
// this file is compiled on its own, outside the precompiled JUCE headers and the batches.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
namespace juce {
extern ::Window juce_messageWindowHandle;
}
#endif

namespace kv6::ui::shell {

void wakeForQueuedXEvents() noexcept
{
#if JUCE_LINUX || JUCE_BSD
    juce::XWindowSystem* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr)
        return;
    ::Display* display = system->getDisplay();
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return;
    juce::X11Symbols* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = XA_INTEGER;
    wake.xclient.format = 32;
    x->xSendEvent(display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    x->xFlush(display);
#endif
}

}  // namespace kv6::ui::shell
